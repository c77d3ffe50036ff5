#pragma once
// The reference table of one source file, kept beside it as its ".refs" side file: the assets
// it depends on, the references that did not resolve, problems found in it and whether it
// resolves names at run time. The text form is canonical: one table, one byte sequence.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorn::vfs {

inline constexpr std::string_view kRefsSchema = "vorn/refs/v1";

// Where a referenced asset comes from.
struct DepOrigin {
    enum class Kind : std::uint8_t { Engine, Local, Foreign };
    Kind kind = Kind::Local;
    std::string world_guid;  // Foreign only
    std::string commit_id;   // Foreign only
    bool operator==(const DepOrigin&) const = default;
};

// One resolved reference.
struct Dep {
    std::string asset_guid;
    DepOrigin origin;
    std::optional<std::string> asset_version_id;
    std::optional<std::string> checksum;
    std::string literal;  // exactly as written in the source
    std::optional<std::uint32_t> line;
    std::string via;  // the form: "require", "asset_ref", "asset_list", "component", ...
    bool operator==(const Dep&) const = default;
};

struct UnresolvedDep {
    std::string literal;
    std::optional<std::uint32_t> line;
    std::string via;
    bool operator==(const UnresolvedDep&) const = default;
};

struct AssetProblem {
    std::string severity;
    std::string category;
    std::string message;
    std::optional<std::uint32_t> line;
    std::optional<std::uint32_t> column;
    std::optional<std::string> details_json;  // any JSON value, as JSON text
    bool operator==(const AssetProblem&) const = default;
};

struct RefsFile {
    std::string schema = std::string(kRefsSchema);
    std::vector<Dep> deps;
    std::vector<UnresolvedDep> unresolved_deps;
    std::vector<AssetProblem> problems;
    bool dynamic = false;

    bool operator==(const RefsFile&) const = default;

    // The empty table.
    static RefsFile empty() { return RefsFile{}; }
    // The side-file text: two-space indented JSON ending in one line feed.
    std::string to_json() const;
    // The strict reader; none with the reason in *error on any fault of the document.
    static std::optional<RefsFile> from_json(std::string_view text, std::string* error = nullptr);
};

// One source's dependency on a local asset, as the reverse-dependency map keeps it.
struct DependentRecord {
    std::string target;  // the asset guid depended on
    std::string source_path;
    std::string via;
    std::string literal;
    std::optional<std::uint32_t> line;
    bool operator==(const DependentRecord&) const = default;
};

// The records of the local dependencies of a table, in table order.
std::vector<DependentRecord> local_dependent_records(const std::vector<Dep>& deps,
                                                     std::string_view source_path);

// True when the literal contains "::", "." or "/".
bool literal_is_path_like(std::string_view literal);

}  // namespace vorn::vfs
