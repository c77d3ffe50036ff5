#include "entity_world_fixture.hpp"

#include "vorn_scripting/api_binding/api_docs.hpp"
#include "vorn_scripting/ffi_callbacks/component_modules.hpp"
#include "vorn_scripting/ffi_callbacks/component_tables.hpp"
#include "vorn_scripting/ffi_callbacks/module_loader.hpp"
#include "vorn_scripting/ffi_callbacks/world_tables.hpp"

#include <gtest/gtest.h>

namespace vorn::scripting {
namespace {

class ComponentTables : public testing::EntityWorldVm {
  protected:
    void TearDown() override {
        install_component_registration_hooks({});
        install_library_catalog({});
        clear_module_source_provider();
        reset_world_tables();
        remove_component_type_source("Door");
        EntityWorldVm::TearDown();
    }
};

TEST_F(ComponentTables, RegisterAndUnregisterKeepSourceAndQueueTheRegistryChange) {
    std::vector<std::string> events;
    install_component_registration_hooks(
        {[&](lua_State*, const std::string& name, const std::string& path) {
             events.push_back("+" + name + "@" + path);
         },
         [&](const std::string& name) { events.push_back("-" + name); }, nullptr});
    EXPECT_EQ(run(R"lua(
        local src = "local Door = {} return Door"
        assert(__components.register("Door", src, "/vorn/source/Door.component/init.luau") == true)
        assert(__components.getSource("Door") == src)
        local info = __components.getInfo("Door")
        assert(info.builtin == false and info.executionOrder == 0 and #info.hooks == 0)
        assert(__components.getAssetFields("Door") == nil)
        assert(__components.getEventSchema("Door") == nil)
        assert(__components.unregister("Door") == true)
        assert(__components.getSource("Door") == nil and __components.getInfo("Door") == nil)
    )lua"),
              std::nullopt);
    EXPECT_EQ(events,
              (std::vector<std::string>{"+Door@/vorn/source/Door.component/init.luau", "-Door"}));
    auto commands = taken();
    ASSERT_EQ(taken_of<ComponentTypeRegister>(commands).size(), 1u);
    EXPECT_EQ(taken_of<ComponentTypeRegister>(commands)[0].name, "Door");
    ASSERT_EQ(taken_of<ComponentTypeUnregister>(commands).size(), 1u);
    EXPECT_TRUE(run("__components.register('', 'x', 'p')").has_value());
}

TEST_F(ComponentTables, FindAllNamesTheEntitiesCarryingTheType) {
    load({row("a", "A", "", {{"components", ScriptArray{"Door", "Visible"}}}),
          row("b", "B", "", {{"components", ScriptObject{{"Door", ScriptObject{}}}}}),
          row("c", "C")});
    EXPECT_EQ(run(R"lua(
        local ids = __components.findAll("Door")
        assert(#ids == 2 and ids[1] == "a" and ids[2] == "b")
        assert(#__components.findAll("Nothing") == 0)
    )lua"),
              std::nullopt);
}

TEST_F(ComponentTables, ReloadDropsTheRequireCacheAndFiresWatchers) {
    std::string version = "1";
    install_module_source_provider([&](std::string_view path) -> std::optional<std::string> {
        if (path == "@libs/counter") return "return { v = " + version + " }";
        return std::nullopt;
    });
    ASSERT_EQ(run(R"lua(
        assert(require("@libs/counter").v == 1)
        fired = nil
        modules.watch("@libs/counter", function(p) fired = p end)
    )lua"),
              std::nullopt);
    version = "2";
    EXPECT_EQ(run("assert(require('@libs/counter').v == 1, 'cached until reloaded')"),
              std::nullopt);
    EXPECT_EQ(run(R"lua(
        assert(__modules.reload("@libs/counter.module/init.luau", "return { v = 2 }") == true)
        assert(fired == "@libs/counter")
        assert(require("@libs/counter").v == 2)
    )lua"),
              std::nullopt);
}

TEST_F(ComponentTables, PlainModulesAndInternalModulesAreTwoTables) {
    log::log_ring_clear();
    EXPECT_EQ(run("assert(modules.reload == nil) assert(type(__modules.reload) == 'function')"),
              std::nullopt);
    EXPECT_TRUE(
        logged("WARN", "[API] 'modules' has no method or property 'reload' — returning nil"));
    EXPECT_FALSE(api_doc_for("modules/watch")->internal);
    EXPECT_FALSE(api_doc_for("modules/unwatch")->internal);
    EXPECT_TRUE(api_doc_for("modules/reload")->internal);
    for (const auto& builder : components_functions())
        EXPECT_TRUE(api_doc_for("components/" + builder.descriptor.name)->internal);
    EXPECT_TRUE(api_doc_for("library/list")->returns);
}

TEST(ModuleIdentityOfFile, CollapsesModuleFoldersAndExtensions) {
    struct Case {
        const char* path;
        const char* identity;
    };
    const Case cases[] = {
        {"@libs/terminal.module/init.luau", "@libs/terminal"},
        {"@libs/terminal.module/helpers/util.lua", "@libs/terminal"},
        {"@libs/plain.luau", "@libs/plain"},
        {"@libs/plain.lua", "@libs/plain"},
        {"@libs/noext", "@libs/noext"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(module_identity_of_file(c.path), c.identity) << c.path;
}

TEST_F(ComponentTables, LibraryListsAndProbesTheCatalogue) {
    EXPECT_EQ(
        run("assert(#__library.list() == 0 and __library.has('@builtin::meshes.cube') == false)"),
        std::nullopt);
    install_library_catalog({[] {
        return std::vector<LibraryAsset>{{"@builtin::meshes.cube", "mesh", "glb"},
                                         {"@builtin::shaders.pbr", "shader", "wgsl"}};
    }});
    EXPECT_EQ(run(R"lua(
        assert(#__library.list() == 2)
        local shaders = __library.list("shader")
        assert(#shaders == 1 and shaders[1].path == "@builtin::shaders.pbr" and shaders[1].format == "wgsl")
        assert(__library.has("@builtin::meshes.cube") and not __library.has("@builtin::meshes.sphere"))
    )lua"),
              std::nullopt);
}

}  // namespace
}  // namespace vorn::scripting
