#pragma once
// A category table shaped like the built-in one, installed for the tests that need it.

#include <gtest/gtest.h>

#include "vorn_vfs/asset_categories.hpp"

namespace vorn::vfs::testing {

inline std::vector<AssetCategory> test_categories() {
    auto row = [](std::string name, std::vector<std::string> aliases, bool container = false,
                  bool broadcasts = false, std::vector<std::string> primary = {}) {
        AssetCategory c;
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

class WithCategories : public ::testing::Test {
  protected:
    void SetUp() override { set_asset_categories(test_categories()); }
    void TearDown() override { set_asset_categories({}); }
};

}  // namespace vorn::vfs::testing
