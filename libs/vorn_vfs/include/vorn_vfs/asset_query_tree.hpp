#pragma once
// The reading of an asset.list filter table as a query tree: `type` (or its older name
// `category`) keeps asset types, `path` keeps subtrees, and `all`, `any`, `none` group whole
// sub-filters. Other keys belong to the binding. The narrowed query keeps only what every match
// must satisfy, so that a source's static enumeration can be recorded as a dependency.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vorn_vfs/luau_value.hpp"

namespace vorn::vfs {

struct AssetQuery {
    enum class Kind { Category, Path, AllOf, AnyOf, NoneOf };
    Kind kind = Kind::AllOf;
    std::vector<std::string> names;     // Category: type names; Path: VFS paths
    std::vector<AssetQuery> children;   // AllOf, AnyOf, NoneOf
    bool operator==(const AssetQuery&) const = default;
};

// A non-empty string, or a non-empty array of non-empty strings.
std::optional<std::vector<std::string>> query_string_list(const LuauValue& value);
// None when the value is no table or selects by nothing.
std::optional<AssetQuery> parse_asset_query(const LuauValue& value);
// A necessary condition of the query in terms of type and path only; none when the query does
// not limit where its matches lie.
std::optional<AssetQuery> narrow_asset_query(const AssetQuery& query);
// Whether an asset of the type at the path matches (type names by their kind aliases too).
bool asset_query_matches(const AssetQuery& query, std::string_view path, std::string_view type);
// The text a recorded enumeration names its query by: its first type name, else its first path.
std::string asset_query_label(const AssetQuery& query);

}  // namespace vorn::vfs
