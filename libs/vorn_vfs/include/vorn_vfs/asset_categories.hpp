#pragma once
// The asset-category table as the VFS reads it. The asset classification owns the table and
// installs it here at start and whenever a type definition registers; the VFS only takes
// snapshots. Until a table is installed there are no categories.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorn::vfs {

struct AssetCategory {
    std::string name;                          // "material"
    std::string suffix;                        // ".material"; may be empty (matches anything)
    std::vector<std::string> primary_aliases;  // file names that stand for the whole folder asset
    std::vector<std::string> entry_files;      // entry files of the folder
    std::vector<std::string> primary_files;    // names or "*.ext" patterns, in preference order
    bool is_container = false;                 // holds other assets (the bundle category)
    bool broadcasts_subassets = false;         // members get package keys (packages)
    std::string plural;                        // plural directory name, may be empty
    // The field of the primary file that names the bound data contract ("contract" for data
    // instances, "extends" for data types) and the category of that contract ("dataType").
    std::optional<std::string> contract_field;
    std::optional<std::string> contract_category;
};

// Replaces the whole table (the classification's registration point).
void set_asset_categories(std::vector<AssetCategory> categories);
// Appends a row, or replaces the row of the same name in place.
void upsert_asset_category(AssetCategory category);
std::vector<AssetCategory> asset_categories_snapshot();
// The first row, in table order, whose suffix the name ends with.
std::optional<AssetCategory> asset_category_for_path(std::string_view name);
std::optional<AssetCategory> asset_category_by_name(std::string_view name);

}  // namespace vorn::vfs
