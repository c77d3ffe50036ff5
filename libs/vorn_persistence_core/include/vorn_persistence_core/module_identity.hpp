#pragma once
// Dotted module identities of VFS paths ("scripts.player", "@builtin::materials.gold")
// and the small path functions built on the same asset-category facts. Purely textual:
// the caller passes a snapshot of the asset-category table, in table order.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vorn_persistence_core/manifest.hpp"

namespace vorn::persistence {

// The facts of one asset category that identities depend on.
struct AssetCategoryFacts {
    std::string name;                          // "material"
    std::string suffix;                        // folder suffix, ".material"; may be empty
    std::vector<std::string> primary_aliases;  // entry files standing for the folder ("mat.yaml")
    bool is_container = false;  // the bundle category: its suffix stays in identities
};

using AssetCategories = std::span<const AssetCategoryFacts>;

// The first category, in table order, whose suffix `text` ends with (an empty suffix
// matches any text).
const AssetCategoryFacts* asset_category_for_text(std::string_view text,
                                                  AssetCategories categories);

// The identity of a path; empty when the path names nothing (a file named exactly like
// a category suffix at the top).
std::string module_identity_for_path(std::string_view path, AssetCategories categories);

// The identity of the first path whose identity is not empty.
std::optional<std::string> first_path_identity(std::span<const std::string> paths,
                                               AssetCategories categories);

// The innermost enclosing folder whose name ends with a category suffix; the last
// segment itself never counts.
std::optional<std::string> composite_root_for_path(std::string_view path,
                                                   AssetCategories categories);

// `entries`: manifest entries from a start position in ascending path order. The walk
// stops at the first path outside `prefix`; composite entries are skipped; the answer is
// the first file whose enclosing asset folder is exactly `folder`.
std::optional<std::string> first_file_in_asset_folder(std::span<const ManifestEntry> entries,
                                                      std::string_view prefix,
                                                      std::string_view folder,
                                                      AssetCategories categories);

inline constexpr std::string_view kBuiltinLibraryPrefix = "/vorn/source/libs/@builtin/";

// The paths that do not lie in the built-in library, in their order.
std::vector<std::string> paths_outside_builtin(std::span<const std::string> paths);

}  // namespace vorn::persistence
