#include "vorn_vfs/asset_categories.hpp"

#include <mutex>
#include <shared_mutex>

#include "vorn_fs/path.hpp"

namespace vorn::vfs {
namespace {

std::shared_mutex g_lock;
std::vector<AssetCategory>& table() {
    static std::vector<AssetCategory> rows;
    return rows;
}

}  // namespace

void set_asset_categories(std::vector<AssetCategory> categories) {
    std::unique_lock guard(g_lock);
    table() = std::move(categories);
}

void upsert_asset_category(AssetCategory category) {
    std::unique_lock guard(g_lock);
    for (auto& row : table()) {
        if (row.name == category.name) {
            row = std::move(category);
            return;
        }
    }
    table().push_back(std::move(category));
}

std::vector<AssetCategory> asset_categories_snapshot() {
    std::shared_lock guard(g_lock);
    return table();
}

std::optional<AssetCategory> asset_category_for_path(std::string_view name) {
    std::shared_lock guard(g_lock);
    for (const auto& row : table()) {
        if (fs::ends_with(name, row.suffix)) return row;
    }
    return std::nullopt;
}

std::optional<AssetCategory> asset_category_by_name(std::string_view name) {
    std::shared_lock guard(g_lock);
    for (const auto& row : table()) {
        if (row.name == name) return row;
    }
    return std::nullopt;
}

}  // namespace vorn::vfs
