// The VFS changes the world's scripts take: asset notifications that wait for the globals the
// scripts install at boot, lazily requested compilations, component types and module sources.

#include "vorn_engine/apply_vfs_mutations.hpp"
#include "vorn_engine/shader_registry.hpp"

#include "vorn_engine/renderer.hpp"
#include "vorn_engine/world_resources.hpp"

#include <gtest/gtest.h>

#include <vorn_lsp/driver.hpp>

#include <luau/api.hpp>
#include <vorn_fs/file_system.hpp>
#include <vorn_log/ring.hpp>
#include <vorn_luau/luau_vm.hpp>
#include <vorn_scripting/api_binding/api_docs.hpp>
#include <vorn_scripting/component_instances.hpp>
#include <vorn_scripting/component_registry.hpp>
#include <vorn_scripting/component_runtime.hpp>
#include <vorn_scripting/engine_api.hpp>
#include <vorn_scripting/ffi/asset_lookup.hpp>
#include <vorn_scripting/ffi_callbacks/component_modules.hpp>
#include <vorn_scripting/ffi_callbacks/component_source.hpp>
#include <vorn_scripting/ffi_callbacks/module_loader.hpp>
#include <vorn_scripting/ffi_callbacks/world_tables.hpp>
#include <vorn_scripting/script_env.hpp>
#include <vorn_scripting/world_context.hpp>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace vorn::engine {
namespace {

using vfs::VfsMutation;

class ContextRuntime : public scripting::ComponentRuntime {
  public:
    ContextRuntime() { EXPECT_TRUE(engine_.create_context("default")); }
    bool has_context() const override { return true; }
    scripting::WorldScriptingContext* world_context() override { return engine_.context(); }

  private:
    scripting::ScriptingEngine engine_;
};

class ScriptNotifications : public ::testing::Test {
  protected:
    void SetUp() override {
        log::set_log_listener(
            [this](const log::LogEntry& entry) { logs.push_back(entry.message); });
    }
    void TearDown() override { log::set_log_listener(nullptr); }

    void with_scripts() {
        world.insert_resource(scripting::ScriptingResource{std::make_shared<ContextRuntime>()});
    }
    void run(const std::string& luau) {
        auto* context = world.resource<scripting::ScriptingResource>()->context();
        ASSERT_TRUE(luau::exec_string(context->vm, luau));
    }
    std::string global_text(const char* name) {
        lua_State* L = world.resource<scripting::ScriptingResource>()->context()->main_state();
        lua_getglobal(L, name);
        std::string text = lua_isstring(L, -1) ? lua_tostring(L, -1) : "<none>";
        lua_pop(L, 1);
        return text;
    }
    bool logged(const std::string& line) const {
        return std::find(logs.begin(), logs.end(), line) != logs.end();
    }
    void frame() { apply_vfs_mutations(world, vfs, appliers); }

    ecs::World world;
    vfs::SceneVfs vfs;
    const VfsMutationAppliers appliers = default_vfs_mutation_appliers();
    std::vector<std::string> logs;
};

TEST_F(ScriptNotifications, AssetNotificationsWaitForTheirGlobalAndAreDeliveredOnce) {
    vfs.queue_mutation({VfsMutation::Kind::AssetSourceWritten, true, "/vorn/source/a.luau"});
    vfs.queue_mutation({VfsMutation::Kind::AssetSeedCompleted, false, "/vorn/source/b.luau"});
    frame();  // no scripting context: both go back to the queue
    EXPECT_EQ(vfs.queued_mutation_count(), 2u);
    with_scripts();
    frame();  // no globals yet
    EXPECT_EQ(vfs.queued_mutation_count(), 2u);

    run("got = ''\n"
        "function __vorn_dispatch_asset_change(p, how, origin) got = got .. p .. ',' .. how .. "
        "',' .. origin .. ';' end\n"
        "function __vorn_fire_asset_on_register(p) got = got .. 'reg:' .. p .. ';' end\n"
        "function __vorn_dispatch_asset_delete(p) error('no delete today') end\n");
    vfs.queue_mutation({VfsMutation::Kind::AssetSourceWritten, false, "/vorn/source/c.luau"});
    vfs.queue_mutation({VfsMutation::Kind::AssetSourceDeleted, false, "/vorn/source/d.luau"});
    frame();
    EXPECT_EQ(global_text("got"),
              "/vorn/source/a.luau,edited,remote;reg:/vorn/source/b.luau;"
              "/vorn/source/c.luau,edited,local;");
    // A dispatcher that raises counts as delivered: reported once, never queued again.
    EXPECT_EQ(vfs.queued_mutation_count(), 0u);
    EXPECT_EQ(std::count_if(logs.begin(), logs.end(),
                            [](const std::string& line) {
                                return line.starts_with(
                                    "[asset.onDelete] dispatcher error for '/vorn/source/d.luau'");
                            }),
              1);
    frame();
    EXPECT_EQ(vfs.queued_mutation_count(), 0u);
}

TEST_F(ScriptNotifications, LazyCompileRequestsWaitForTheScriptsHook) {
    world.insert_resource(ShaderRegistry{});
    auto renderer = std::make_shared<Renderer>();
    renderer->lazy_compute_requests = std::make_shared<LazyCompileRequests>();
    world.insert_resource(RendererResource{renderer});
    auto& shaders = *world.resource_mut<ShaderRegistry>();
    auto& computes = *renderer->lazy_compute_requests;
    request_shader(shaders, "water");
    computes.request("blur");
    frame();  // no scripting context
    EXPECT_TRUE(shaders.is_requested("water"));
    EXPECT_EQ(computes.pending, std::set<std::string>{"blur"});
    EXPECT_TRUE(computes.in_flight.empty());

    with_scripts();
    frame();  // context, no hooks yet
    EXPECT_TRUE(shaders.is_requested("water"));
    EXPECT_EQ(computes.pending.size(), 1u);

    run("asked = ''\n"
        "function __vorn_request_shader_compile(n) asked = asked .. 's:' .. n .. ';' end\n"
        "function __vorn_request_compute_compile(n) asked = asked .. 'c:' .. n .. ';' end\n");
    frame();
    frame();
    EXPECT_EQ(global_text("asked"), "s:water;c:blur;");  // each exactly once
    EXPECT_FALSE(shaders.is_requested("water"));
    EXPECT_TRUE(computes.pending.empty());
    EXPECT_EQ(computes.in_flight, std::set<std::string>{"blur"});
    computes.request("blur");  // already in flight: not asked again
    frame();
    EXPECT_EQ(global_text("asked"), "s:water;c:blur;");
}

TEST(RequireKeys, ALibrarySourceIsRequiredByItsPathStemAndDottedNames) {
    const std::vector<std::string> keys = require_keys_of_path("/vorn/source/libs/ui/button.luau");
    const std::vector<std::string> first_six = {
        "/vorn/source/libs/ui/button.luau", "/vorn/source/libs/ui/button", "ui/button", "ui.button",
        "@local/source/libs/ui/button",     "@local.source.libs.ui.button"};
    ASSERT_GE(keys.size(), 6u);
    EXPECT_EQ(std::vector<std::string>(keys.begin(), keys.begin() + 6), first_six);
}

TEST_F(ScriptNotifications, ComponentTypesAreRegisteredAndBuiltInOnesNeverUnregistered) {
    scripting::ComponentRegistry registry;
    registry.register_type_with_path("Door", "return {}", true, "/builtin/door.luau");
    world.insert_resource(registry);
    vfs::VfsMutation add{VfsMutation::Kind::RegisterComponentType, false, "Spinner", ""};
    add.content = fs::to_bytes("return {speed = 1}");
    vfs.queue_mutation(add);
    vfs.queue_mutation({VfsMutation::Kind::UnregisterComponentType, false, "Door"});
    frame();
    const auto& types = world.resource<scripting::ComponentRegistry>()->types;
    ASSERT_TRUE(types.contains("Spinner"));
    EXPECT_EQ(types.find("Spinner")->second.source, "return {speed = 1}");
    EXPECT_EQ(scripting::lookup_component_source("Spinner"), "return {speed = 1}");
    EXPECT_TRUE(logged("[VFS] Registered new component type 'Spinner'"));
    EXPECT_TRUE(types.contains("Door"));
    EXPECT_TRUE(std::any_of(logs.begin(), logs.end(), [](const std::string& line) {
        return line.starts_with("[VFS] Unregister component type 'Door' skipped: ");
    }));

    logs.clear();
    vfs.queue_mutation(add);
    vfs.queue_mutation({VfsMutation::Kind::UnregisterComponentType, false, "Spinner"});
    frame();
    EXPECT_FALSE(logged("[VFS] Registered new component type 'Spinner'"));  // known already
    EXPECT_TRUE(logged("[VFS] Unregistered component type 'Spinner'"));
    EXPECT_FALSE(world.resource<scripting::ComponentRegistry>()->types.contains("Spinner"));
    EXPECT_EQ(scripting::lookup_component_source("Spinner"), std::nullopt);
}

TEST_F(ScriptNotifications, ModulesLoadedUnderAKeyOfTheSourceAreRequiredAgain) {
    with_scripts();
    int version = 1;
    scripting::install_module_source_provider([&version](std::string_view path) {
        // World code's bare names resolve in the world's sources.
        return path == "@local.source.ui.button" || path == "@local.source.ui.other"
                   ? std::optional<std::string>("builds = (builds or 0) + 1\nreturn {}\n-- " +
                                                std::to_string(version))
                   : std::nullopt;
    });
    lua_State* L = world.resource<scripting::ScriptingResource>()->context()->main_state();
    lua_pushcfunction(L, scripting::core_require, "require");
    lua_setglobal(L, "require");
    run("require('ui.button')\nrequire('ui.other')\nrequire('ui.button')");
    EXPECT_EQ(global_text("builds"), "2");
    vfs.queue_mutation(
        {VfsMutation::Kind::UpdateModuleSource, false, "/vorn/source/ui/button.luau"});
    frame();
    EXPECT_EQ(global_text("builds"), "2");  // the same source again: nothing to rebuild
    version = 2;
    vfs.queue_mutation(
        {VfsMutation::Kind::UpdateModuleSource, false, "/vorn/source/ui/button.luau"});
    frame();
    EXPECT_EQ(global_text("builds"), "3");  // ui.button built again, ui.other left cached
    vfs.queue_mutation(
        {VfsMutation::Kind::AssetSourceDeleted, false, "/vorn/source/ui/button.luau"});
    frame();
    run("require('ui.button')");
    EXPECT_EQ(global_text("builds"), "4");  // a deleted module is not served from the cache
    scripting::clear_module_source_provider();
}

TEST_F(ScriptNotifications, AChangedModuleSourceReplacesItsDocumentation) {
    const auto update = [&](const std::string& source) {
        VfsMutation mutation{VfsMutation::Kind::UpdateModuleSource, false,
                             "/vorn/source/tools/dice.luau"};
        mutation.content = fs::to_bytes(source);
        vfs.queue_mutation(mutation);
        frame();
    };
    update(
        "--!module dice\n--!desc Rolls dice.\nlocal dice = {}\n"
        "--!desc Roll one die.\n--!arg sides How many sides.\nfunction dice.roll(sides)\nend\n"
        "--!desc Roll two.\nfunction dice.pair()\nend\nreturn dice\n");
    auto roll = scripting::api_doc_for("modules/dice/roll");
    ASSERT_TRUE(roll);
    EXPECT_EQ(roll->description, "Roll one die.");
    ASSERT_EQ(roll->params.size(), 1u);
    EXPECT_EQ(roll->params[0].name, "sides");
    EXPECT_EQ(scripting::api_doc_kind_for("modules/dice/roll"), 2u) << "documented as a module";
    EXPECT_TRUE(scripting::api_doc_for("modules/dice/README"));
    EXPECT_TRUE(scripting::has_module_source("/vorn/source/tools/dice.luau"));

    const std::uint64_t before = scripting::api_docs_generation();
    update(
        "--!module dice\n--!desc Rolls dice.\nlocal dice = {}\n"
        "--!desc Roll one die.\nfunction dice.roll(sides)\nend\nreturn dice\n");
    EXPECT_FALSE(scripting::api_doc_for("modules/dice/pair")) << "a removed method leaves";
    EXPECT_FALSE(scripting::api_doc_kind_for("modules/dice/pair"));
    EXPECT_TRUE(scripting::api_doc_for("modules/dice/roll"));
    EXPECT_GT(scripting::api_docs_generation(), before);

    update("return {}\n");
    EXPECT_TRUE(scripting::api_doc_for("modules/dice/roll"))
        << "a source without module documentation leaves the documentation alone";
}

TEST_F(ScriptNotifications, WorldModuleFilesEnterTheModuleIndex) {
    struct Case {
        const char* path;
        std::optional<vfs::ModuleRecord> record;
    };
    const std::vector<Case> cases = {
        {"/vorn/source/shared/math.module",
         vfs::ModuleRecord{"world/shared/math.module", "math", "shared.math",
                           "/vorn/source/shared/math.module", "return 1", "world"}},
        {"/vorn/source/top.module",
         vfs::ModuleRecord{"world/top.module", "top", "top", "/vorn/source/top.module", "return 1",
                           "world"}},
        {"/vorn/source/libs/ui/kit.module", std::nullopt},  // a library's, not the world's
        {"/vorn/scenes/a.module", std::nullopt},
        {"/vorn/source/shared/math.luau", std::nullopt},
    };
    for (const Case& c : cases) {
        VfsMutation update{VfsMutation::Kind::UpdateModuleSource, false, c.path};
        update.content = fs::to_bytes("return 1");
        vfs.queue_mutation(update);
    }
    frame();
    for (const Case& c : cases) {
        if (!c.record) continue;
        EXPECT_EQ(vfs.module_record(c.record->key), c.record) << c.path;
    }
    EXPECT_EQ(vfs.module_record("world/libs/ui/kit.module"), std::nullopt);
    EXPECT_EQ(vfs.module_record("world/a.module"), std::nullopt);

    // A later source replaces the record under its key.
    VfsMutation again{VfsMutation::Kind::UpdateModuleSource, false, "/vorn/source/top.module"};
    again.content = fs::to_bytes("return 2");
    vfs.queue_mutation(again);
    frame();
    EXPECT_EQ(vfs.module_record("world/top.module")->source, "return 2");
}

TEST_F(ScriptNotifications, AChangedScriptIsCheckedAgainByTheAnalyzer) {
    with_scripts();
    vfs.queue_mutation(
        {VfsMutation::Kind::UpdateModuleSource, false, "/vorn/source/ui/changed.luau"});
    frame();
    auto read = [](std::string_view path) -> std::optional<std::string> {
        if (path == "/vorn/source/ui/changed.luau") return std::string("return (\n");
        return std::nullopt;
    };
    std::vector<lsp::Diagnostic> found = lsp::check_dirty(lsp::AnalysisContext{}, read);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].path, "/vorn/source/ui/changed.luau");
    EXPECT_EQ(found[0].code, "syntax");
    EXPECT_TRUE(lsp::check_dirty(lsp::AnalysisContext{}, read).empty());
}

TEST_F(ScriptNotifications, TheFileEachRequireNameResolvesToIsAnalysedAgain) {
    with_scripts();
    // A world module file: not a script the analyzer would be told about by its extension.
    const std::string path = "/vorn/source/shared/math.module";
    ASSERT_TRUE(vfs.write(path, fs::to_bytes("return {}")));
    lsp::analyze_file(lsp::AnalysisContext{}, path, "return {}");
    auto cached = [&path] {
        for (const auto& [file, findings] : lsp::cache_snapshot())
            if (file == path) return true;
        return false;
    };
    ASSERT_TRUE(cached());
    vfs.queue_mutation({VfsMutation::Kind::UpdateModuleSource, false, path});
    frame();
    EXPECT_FALSE(cached()) << "the analyzer's finding for the resolved file is dropped";
}

TEST_F(ScriptNotifications, ModuleWatchersFireOncePerUpdateAfterTheModuleIsRebuilt) {
    with_scripts();
    int version = 1;
    scripting::install_module_source_provider([&version](std::string_view path) {
        return path == "@local.source.ui.button"
                   ? std::optional<std::string>("builds = (builds or 0) + 1\nreturn {}\n-- " +
                                                std::to_string(version))
                   : std::nullopt;
    });
    lua_State* L = world.resource<scripting::ScriptingResource>()->context()->main_state();
    lua_pushcfunction(L, scripting::core_require, "require");
    lua_setglobal(L, "require");
    lua_newtable(L);
    for (auto& row : scripting::module_watch_functions())
        ASSERT_TRUE(row.register_in(L));
    lua_setglobal(L, "modules");
    run("require('ui.button')\n"
        "seen = ''\n"
        "local key = '@local.source.ui.button'\n"
        "modules.watch(key, function(k) error('watcher broke') end)\n"
        "modules.watch(key, function(k) seen = seen .. k .. '@' .. builds .. ';' end)\n"
        "modules.watch('@local.source.ui.other', function(k) seen = seen .. 'other;' end)\n");
    version = 2;
    vfs.queue_mutation(
        {VfsMutation::Kind::UpdateModuleSource, false, "/vorn/source/ui/button.luau"});
    frame();
    // The failing watcher is reported and the next one still runs, after the rebuild.
    EXPECT_EQ(global_text("seen"), "@local.source.ui.button@2;");
    EXPECT_TRUE(logged("[modules.watch] Fired 2 watchers for '@local.source.ui.button'"));
    EXPECT_TRUE(std::any_of(logs.begin(), logs.end(), [](const std::string& line) {
        return line.starts_with("[modules.watch] Callback error") &&
               line.find("watcher broke") != std::string::npos;
    }));
    frame();  // nothing queued: no watcher runs
    EXPECT_EQ(global_text("seen"), "@local.source.ui.button@2;");
    scripting::clear_module_source_provider();
}

TEST_F(ScriptNotifications, ARewrittenComponentTypeReloadsItsLiveInstances) {
    scripting::ComponentRegistry registry;
    world.insert_resource(registry);
    vfs::VfsMutation write{VfsMutation::Kind::RegisterComponentType, false, "Spinner", ""};
    write.content = fs::to_bytes("function version() return 'v1' end");
    vfs.queue_mutation(write);
    frame();  // without scripts: registered, nothing to reload
    EXPECT_TRUE(logged("[VFS] Registered new component type 'Spinner'"));
    vfs.queue_mutation(write);
    frame();
    EXPECT_FALSE(std::any_of(logs.begin(), logs.end(), [](const std::string& line) {
        return line.starts_with("[VFS] Hot-reload");
    }));

    with_scripts();
    auto* context = world.resource<scripting::ScriptingResource>()->context();
    run("__build_entity_proxy = function(id) return { id = id } end");  // the prelude's, in short
    auto created = scripting::register_component_instance(
        *context, "sc_1", "ent_1", "Spinner", std::nullopt, "function version() return 'v1' end",
        std::nullopt, "", std::nullopt);
    ASSERT_TRUE(created) << created.error();
    write.content = fs::to_bytes("function version() return 'v2' end");
    vfs.queue_mutation(write);
    frame();
    EXPECT_TRUE(logged("[VFS] Hot-reloaded 'Spinner' (1 instances)"));
    logs.clear();
    vfs.queue_mutation(write);  // the same text again: nothing restarts
    frame();
    EXPECT_FALSE(std::any_of(logs.begin(), logs.end(), [](const std::string& line) {
        return line.starts_with("[VFS] Hot-reload");
    }));
    const auto* record = scripting::find_instance_record(context->instances.records, "sc_1");
    ASSERT_NE(record, nullptr);
    lua_State* L = context->main_state();
    lua_getref(L, record->env_ref);
    lua_getfield(L, -1, "version");
    ASSERT_EQ(lua_pcall(L, 0, 1, 0), 0);
    EXPECT_STREQ(lua_tostring(L, -1), "v2");
    lua_pop(L, 2);
}

TEST_F(ScriptNotifications, ADeletedModuleIsNoLongerKnownUnderItsNames) {
    scripting::register_module_sources({{"ui.button", ""}, {"ui/button", ""}, {"ui.other", ""}});
    vfs.queue_mutation(
        {VfsMutation::Kind::AssetSourceDeleted, false, "/vorn/source/libs/ui/button.luau"});
    frame();  // without scripts the caches are cleared all the same; the notification waits
    EXPECT_FALSE(scripting::has_module_source("ui.button"));
    EXPECT_FALSE(scripting::has_module_source("ui/button"));
    EXPECT_FALSE(scripting::is_known_require_path("ui.button"));
    EXPECT_TRUE(scripting::has_module_source("ui.other"));
    EXPECT_EQ(vfs.queued_mutation_count(), 1u);
    scripting::clear_module_sources();
}

}  // namespace
}  // namespace vorn::engine
