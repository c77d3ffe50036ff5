#pragma once
// The text-level rules of names written in scripts: classification of require literals,
// module keys relative to the requiring module, asset types of paths, kind aliases and the
// asset filters of asset-list queries. Pure functions over their arguments and the
// asset-category table.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorn::vfs {

struct RequireSpec {
    enum class Kind {
        Identity,
        Guid,
        DottedRelative,
        RelativePath,
        AbsolutePath,
        LibraryPath,
        Invalid
    };
    Kind kind = Kind::Invalid;
    std::string text;      // the literal (Identity, Guid, RelativePath, AbsolutePath), the rest
                           // (DottedRelative), the sub-path (LibraryPath), the message (Invalid)
    std::string package;   // LibraryPath
    std::uint32_t up = 0;  // DottedRelative: leading dots minus one
};

RequireSpec parse_require_literal(std::string_view literal);
std::string normalize_module_key(std::string_view spec);
std::string parent_module_identity(std::string_view path, std::string_view identity);
std::string resolve_relative_identity(std::string_view literal, std::string_view from);

// A category name, the text after the last "." of the file name, or "file".
std::string asset_type_for_path(std::string_view path);
const std::vector<std::string>& kind_aliases(std::string_view kind);
bool type_matches_kind(std::string_view type, std::string_view kind);

bool is_guid_text(std::string_view text);
bool is_script_path(std::string_view path);
bool has_type_suffix_segment(std::string_view path);

}  // namespace vorn::vfs
