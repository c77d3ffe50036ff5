#pragma once
// The reference scan of Luau sources: which call forms name other assets, read from the text
// alone (never by running or parsing the script). A computed argument is no reference; it
// marks the source as resolving names at run time instead.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vorn_vfs/luau_value.hpp"

namespace vorn::vfs {

struct ScannedRef {
    std::string literal;  // exactly as written between the quotes
    std::optional<std::string> type;
    std::optional<std::uint32_t> line;
    std::string via;  // "require", "component", "editorTools", "tools.use", "asset_ref", "vfs_read"
    bool operator==(const ScannedRef&) const = default;
};

struct LuauScan {
    std::vector<ScannedRef> refs;
    bool dynamic = false;
};

// ---- Reference declaration registries (process-wide; filled through the script API) ----

struct ReferenceFieldDecl {
    std::string call;  // the call pattern, ending in one "("
    std::string field;
    std::string type;
};
struct ReferenceArgDecl {
    std::string call;
    std::uint32_t position = 1;  // 1-based
    std::string type;
};
struct ReferenceKeyDecl {
    std::string asset_type;
    std::string key;
    std::string type;
};

// Declaring the same pattern and field (position, key) again replaces the type.
void declare_reference_field(std::string_view call, std::string_view field, std::string_view type);
void declare_reference_arg(std::string_view call, std::uint32_t position, std::string_view type);
void declare_reference_key(std::string_view asset_type, std::string_view key,
                           std::string_view type);
std::vector<ReferenceFieldDecl> declared_reference_fields();
std::vector<ReferenceArgDecl> declared_reference_args();
std::vector<ReferenceKeyDecl> declared_reference_keys();
void clear_reference_declarations();

// ---- The scan ----

LuauScan scan_luau_refs(std::string_view source);

// ---- Text functions of the scan ----

// Comments blanked (line breaks kept), strings copied.
std::string mask_comments(std::string_view source);
// Comments and strings blanked, line breaks kept.
std::string mask_strings_and_comments(std::string_view source);
bool is_call_boundary(std::string_view text, std::size_t pos);
std::vector<std::string> split_call_args(std::string_view text, std::size_t max);

struct CallMatch {
    std::vector<std::string> args;
    std::uint32_t line = 1;
};
std::vector<CallMatch> find_calls(std::string_view source, std::string_view pattern,
                                  std::size_t max);

std::optional<std::string> quoted_prefix(std::string_view text);
bool is_plain_literal(std::string_view text);
std::optional<std::string> literal_value(std::string_view text);
std::string first_item_text(std::string_view text);
bool is_asset_ref_literal(std::string_view text);
std::string vfs_read_target(std::string_view literal);

// ---- asset.list calls ----

struct AssetListCall {
    LuauValue query;
    std::size_t offset = 0;
    std::size_t length = 0;
    std::uint32_t line = 1;
    bool is_table = false;
};
std::vector<AssetListCall> scan_asset_list_calls(std::string_view source);

}  // namespace vorn::vfs
