#include "vorn_vfs/module_identity.hpp"

#include "vorn_persistence_core/module_identity.hpp"
#include "vorn_vfs/asset_categories.hpp"

namespace vorn::vfs {
namespace {

// The identity rules live with the manifest; the VFS only supplies its current table.
std::vector<persistence::AssetCategoryFacts> category_facts() {
    std::vector<persistence::AssetCategoryFacts> facts;
    for (auto& row : asset_categories_snapshot()) {
        facts.push_back({std::move(row.name), std::move(row.suffix), std::move(row.primary_aliases),
                         row.is_container});
    }
    return facts;
}

}  // namespace

std::string module_identity_for_path(std::string_view path) {
    return persistence::module_identity_for_path(path, category_facts());
}

std::optional<std::string> first_path_identity(const std::vector<std::string>& paths) {
    return persistence::first_path_identity(paths, category_facts());
}

std::optional<std::string> composite_root_for_path(std::string_view path) {
    return persistence::composite_root_for_path(path, category_facts());
}

}  // namespace vorn::vfs
