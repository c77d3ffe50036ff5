/*
 * Builds a fixed table of asset categories, which the fixture installs before a test and replaces
 * with an empty one afterwards, so that no rows are left for tests that do not use it.
 */
#include "category_fixture.hpp"

namespace vorn::vfs::testing {

std::vector<AssetCategory> test_categories() {
    // One alias list also serves as the entry files, and as the primary files unless `primary` is
    // given: material uses mat.yaml for all three, while mesh has no aliases and its own
    // primaries.
    auto row = [](std::string name, std::vector<std::string> aliases, bool container = false,
                  bool broadcasts = false, std::vector<std::string> primary = {}) {
        AssetCategory c;
        // Must come before the next line, which moves `name` away.
        c.suffix = "." + name;
        c.name = std::move(name);
        c.primary_aliases = aliases;
        c.entry_files = aliases;
        c.primary_files = primary.empty() ? aliases : primary;
        c.is_container = container;
        c.broadcasts_subassets = broadcasts;
        return c;
    };
    return {
        row("assetType", {"type.yaml"}),
        row("bundle", {"init.luau", "init.lua", "entity_template"}, true),
        row("component", {"init.luau", "init.lua"}),
        row("gaussianSplat", {}, false, false, {"source.spz", "*.spz", "*.ply"}),
        row("material", {"mat.yaml"}),
        row("mesh", {}, false, false, {"data.vmsh", "init.luau"}),
        row("module", {"init.luau", "init.lua"}),
        row("package", {"package.yaml"}, false, true),
        row("scene", {"scene.json"}),
        row("shader", {"shader.wgsl"}),
        row("tool", {"init.luau", "init.lua"}),
        row("toolbox", {"init.luau", "init.lua"}),
    };
}

void WithCategories::SetUp() {
    set_asset_categories(test_categories());
}
void WithCategories::TearDown() {
    set_asset_categories({});
}

}  // namespace vorn::vfs::testing
