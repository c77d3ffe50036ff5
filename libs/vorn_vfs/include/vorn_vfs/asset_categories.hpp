#pragma once
// The process-wide asset-category table: one row per asset type, built from the compiled-in
// type documents on first use and extended when a world defines a new asset type. Rows are
// only replaced in place or appended, never removed.

#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>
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
    // A folder with this suffix is one asset represented by its primary file; its other files
    // are not classified on their own.
    bool is_opaque_walker = false;
    std::vector<std::string> classify_exts;  // extensions of loose files under `plural`
    bool is_text_default = true;             // files of the type are text whatever their extension
    bool runtime_copy = false;               // forked into a private copy on first edit in play
};

// Exclusive access to the ordered rows, for replacing one in place or appending one.
class AssetCategoriesWrite {
  public:
    AssetCategoriesWrite();
    std::vector<AssetCategory>& rows() { return *rows_; }

  private:
    std::unique_lock<std::shared_mutex> guard_;
    std::vector<AssetCategory>* rows_;
};
AssetCategoriesWrite asset_categories_write();
// Builds the table from the built-in documents if that has not happened yet.
void asset_category_table();

// Replaces the whole table (tests install small tables of their own).
void set_asset_categories(std::vector<AssetCategory> categories);
// Appends a row, or replaces the row of the same name in place.
void upsert_asset_category(AssetCategory category);
std::vector<AssetCategory> asset_categories_snapshot();
// The first row, in table order, whose suffix the name ends with.
std::optional<AssetCategory> asset_category_for_path(std::string_view name);
std::optional<AssetCategory> asset_category_by_name(std::string_view name);
// (suffix, name) in table order.
std::vector<std::pair<std::string, std::string>> asset_category_suffixes();
// Every name, ascending by bytes, without duplicates.
std::vector<std::string> asset_category_names();
// The union of every row's primary aliases, in first-seen order.
std::vector<std::string> asset_primary_aliases();

}  // namespace vorn::vfs
