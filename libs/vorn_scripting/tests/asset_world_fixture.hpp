#pragma once
// A world VFS carried by the test VM's host as a world's would be, with a category table shaped
// like the built-in one, and the asset registries and tracking tables emptied around each test.

#include "luau_fixture.hpp"
#include "vorn_scripting/ffi/asset_lookup.hpp"
#include "vorn_scripting/ffi_callbacks/component_source.hpp"
#include "vorn_scripting/script_host.hpp"

#include "vorn_fs/file_system.hpp"
#include "vorn_vfs/asset_categories.hpp"
#include "vorn_vfs/asset_lookup.hpp"
#include "vorn_vfs/scene_vfs.hpp"

namespace vorn::scripting::testing {

inline std::vector<vfs::AssetCategory> asset_test_categories() {
    auto row = [](std::string name, std::vector<std::string> aliases, bool container = false) {
        vfs::AssetCategory c;
        c.suffix = "." + name;
        c.name = std::move(name);
        c.primary_aliases = aliases;
        c.entry_files = aliases;
        c.primary_files = aliases;
        c.is_container = container;
        return c;
    };
    return {
        row("bundle", {"init.luau", "init.lua"}, true),
        row("component", {"init.luau", "init.lua"}),
        row("material", {"mat.yaml"}),
        row("mesh", {"data.vmsh"}),
        row("module", {"init.luau", "init.lua"}),
        row("shader", {"shader.wgsl"}),
    };
}

class AssetWorldTest : public LuauFixture {
  protected:
    void SetUp() override {
        LuauFixture::SetUp();
        vfs::set_asset_categories(asset_test_categories());
        world = std::make_shared<vfs::SceneVfs>();
        script_host(L).set_vfs(world);
        clear_asset_tracking();
    }
    void TearDown() override {
        clear_asset_tracking();
        clear_module_sources();
        vfs::set_asset_categories({});
        LuauFixture::TearDown();
    }
    void write(const std::string& path, std::string_view text) {
        ASSERT_TRUE(world->write(path, fs::to_bytes(text))) << path;
    }
    std::string guid_of(const std::string& path) {
        return world->with_index([&](const vfs::AssetIndex& i) {
            return i.module_by_path_get(path).value_or("<none>");
        });
    }

    // What the engine's lookups are handed: the world's VFS until the test drops it.
    vfs::SceneVfs* bound() const { return script_host(L).vfs().get(); }
    void drop_world() { script_host(L).set_vfs(nullptr); }

    std::shared_ptr<vfs::SceneVfs> world;
};

}  // namespace vorn::scripting::testing
