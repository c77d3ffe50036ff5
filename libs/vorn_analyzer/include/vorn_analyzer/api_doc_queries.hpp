#pragma once
// Read-only queries over the script API's documentation registry: namespaces, the entries of a
// namespace, one entry by path, ranked text search, library modules and registration kinds,
// plus the tool documents kept under "/vorn/docs/tools". The registry itself lives with the
// binding framework; callers hand in views of its records taken under its lock and get back
// indices into that list, so they copy only what they return.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vorn::analyzer {

struct ApiDocView {
    std::string_view path;
    std::string_view signature;
    std::string_view description;
    bool internal = false;
    // The registration-kind number, when the kind map has one for the path.
    std::optional<std::uint8_t> kind;
};

struct ApiNamespaceSummary {
    std::string name;
    std::size_t method_count = 0;
    bool has_public = false;
    bool has_internal = false;

    bool operator==(const ApiNamespaceSummary&) const = default;
};

struct ApiModuleSummary {
    std::string name;
    std::string path;
    std::string description;
    std::size_t method_count = 0;
    std::optional<std::string> global;
    std::optional<std::string> require_path;

    bool operator==(const ApiModuleSummary&) const = default;
};

struct ToolDocSummary {
    std::string category;
    std::string name;
    std::string path;

    bool operator==(const ToolDocSummary&) const = default;
};

struct ToolDirEntry {
    std::string name;
    bool is_dir = false;
};

inline constexpr std::size_t api_search_default_limit = 50;
inline constexpr std::size_t api_search_char_budget = 60000;
inline constexpr std::string_view tool_docs_root = "/vorn/docs/tools";

// The text after the path's last "/", or the whole path.
std::string_view api_doc_entry_name(std::string_view path);

// One summary per namespace key, in ascending byte order of name.
std::vector<ApiNamespaceSummary> api_doc_namespaces(std::span<const ApiDocView> docs);

// Records under "<ns>/" or "globals/<ns>/" (trailing "/" of ns ignored), sorted by path;
// nothing for an empty namespace.
std::vector<std::size_t> docs_under_namespace(std::span<const ApiDocView> docs,
                                              std::string_view ns);

// The record a path names: exact, then ignoring ASCII case, then "__ns/x" as an internal
// "ns/x", then "native_ns/x".
std::optional<std::size_t> describe_api_doc(std::span<const ApiDocView> docs,
                                            std::string_view path);

// The result count a search's `limit` option asks for (0: no limit); absent, negative, infinite
// or NaN give the default.
std::size_t api_search_limit(std::optional<double> limit);

// Matches ranked by how closely path, signature and description contain the query, cut to the
// limit and to the character budget. A blank query and a cut list are reported at WARN.
std::vector<std::size_t> search_api_docs(std::span<const ApiDocView> docs, std::string_view query,
                                         std::size_t limit);

// The "modules/<name>/..." records grouped by module, in ascending byte order of name.
std::vector<ApiModuleSummary> api_doc_modules(std::span<const ApiDocView> docs);

// Records registered with that kind number, in registry order.
std::vector<std::size_t> docs_by_kind(std::span<const ApiDocView> docs, std::uint8_t kind);

// Every file under the tool documentation root, sorted by path relative to it. `list` gives a
// directory's entries, or nothing when it cannot be listed (that directory is skipped).
using ListToolDir = std::function<std::optional<std::vector<ToolDirEntry>>(const std::string& dir)>;
std::vector<ToolDocSummary> list_tool_docs(const ListToolDir& list);

// The VFS path of a tool's document ("/scene/spawnLight" reads
// "/vorn/docs/tools/scene/spawnLight"); none for an empty text or one that steps out of the
// tool tree with "..".
std::optional<std::string> tool_doc_path(std::string_view tool);

}  // namespace vorn::analyzer
