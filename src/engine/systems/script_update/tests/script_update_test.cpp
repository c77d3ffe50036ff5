#include "vorn_engine/script_update.hpp"

#include <ecs/schedule.h>
#include <ecs/world.h>
#include <luau/api.h>
#include <nlohmann/json.hpp>
#include <vorn_components/identity.h>
#include <vorn_log/ring.hpp>
#include <vorn_scripting/component_instances.hpp>
#include <vorn_scripting/world_access.hpp>
#include <vorn_scripting/world_args.hpp>
#include <vorn_scripting/thread_state.hpp>
#include <vorn_scripting/world_context.hpp>
#include <vorn_vfs/scene_vfs.hpp>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vorn_engine/entity_id_index.hpp"
#include "vorn_engine/script_modules.hpp"
#include "vorn_engine/trusted_vm.hpp"
#include "vorn_engine/world_init_config.hpp"

namespace vorn::engine {
namespace {

std::vector<std::string> records_containing(std::string_view needle) {
  std::vector<std::string> out;
  for (const auto& e : log::log_ring_snapshot())
    if (e.message.find(needle) != std::string::npos) out.push_back(e.level + " " + e.message);
  return out;
}

// A world as the engine builds it, with the resources the start-up reads and writes.
class ScriptStartupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    log::log_ring_clear();
    world_.insert_resource(scripting::ScriptingResource{});
    world_.insert_resource(PendingScriptingInit{});
    world_.insert_resource(WorldBootStage{});
    WorldInitConfigResource init;
    init.config.bootstrap_phase = BootstrapPhase::WaitingForWorldData;
    world_.insert_resource(std::move(init));
  }
  scripting::WorldScriptingContext* context() {
    return world_.resource<scripting::ScriptingResource>()->context();
  }
  // Runs Luau in the world context and gives its first result as JSON text.
  std::string eval(const std::string& source) {
    auto result = exec_sync_in_context(context(), source, &world_);
    if (!result) return "error: " + result.error();
    return result->get().dump();
  }

  ecs::World world_;
};

TEST_F(ScriptStartupTest, StartUpCreatesSealsAndMarksReadyOnce) {
  scripting::set_world_args({{"player_entity_id", "ent_old"}});
  process_pending_scripting_init(world_, nullptr);

  ASSERT_NE(context(), nullptr);
  EXPECT_EQ(world_.resource<WorldBootStage>()->value, 1);
  EXPECT_EQ(world_.resource<WorldInitConfigResource>()->config.bootstrap_phase, BootstrapPhase::Ready);
  EXPECT_FALSE(world_.resource<PendingScriptingInit>()->request.has_value());
  // Without WorldArgs the previous world's arguments are gone.
  EXPECT_FALSE(scripting::world_arg("player_entity_id").has_value());
  EXPECT_EQ(records_containing("[boot] bootstrap phase"),
            std::vector<std::string>{"INFO [boot] bootstrap phase WaitingForWorldData -> Ready"});
  EXPECT_EQ(records_containing("_G sealed"), std::vector<std::string>{"INFO [Scripting] _G sealed read-only for: default"});
  EXPECT_EQ(records_containing("Scripting engine initialized successfully").size(), 1u);

  // Sealed: the global table and the standard libraries refuse writes, globals still read.
  EXPECT_EQ(eval("return pcall(function() rawset(_G, 'x', 1) end)"), "false");
  EXPECT_EQ(eval("return pcall(function() string.foo = 1 end)"), "false");
  EXPECT_EQ(eval("return type(print)"), "\"function\"");

  // The second frame finds no request.
  log::log_ring_clear();
  process_pending_scripting_init(world_, nullptr);
  EXPECT_TRUE(records_containing("Initializing scripting engine").empty());
  EXPECT_EQ(world_.resource<WorldBootStage>()->value, 1);
}

TEST_F(ScriptStartupTest, FailedContextCreationEndsInFailedAndIsNotRetried) {
  scripting::ScriptingEngineServices failing;
  failing.register_all_globals = [](scripting::WorldScriptingContext&) -> Result<void> {
    return make_error("no globals today");
  };
  world_.resource_mut<scripting::ScriptingResource>()->runtime = std::make_shared<WorldComponentRuntime>(failing);
  process_pending_scripting_init(world_, nullptr);

  EXPECT_EQ(context(), nullptr);
  EXPECT_EQ(world_.resource<WorldBootStage>()->value, 0);
  EXPECT_EQ(world_.resource<WorldInitConfigResource>()->config.bootstrap_phase, BootstrapPhase::Failed);
  EXPECT_EQ(records_containing("bootstrap"),
            (std::vector<std::string>{
                "INFO [boot] bootstrap phase WaitingForWorldData -> Failed",
                "ERROR Scripting engine bootstrap failed: failed to create world context: no globals today"}));
  log::log_ring_clear();
  process_pending_scripting_init(world_, nullptr);
  EXPECT_TRUE(records_containing("bootstrap").empty());
}

TEST_F(ScriptStartupTest, WorldArgsAreMirroredForScripts) {
  world_.insert_resource(WorldArgs{{{"player_entity_id", "ent_7"}}});
  process_pending_scripting_init(world_, nullptr);
  EXPECT_EQ(scripting::world_arg("player_entity_id"), "ent_7");
}

TEST_F(ScriptStartupTest, WorldSettingsFileReplacesTheSettingsOnlyWhenNotEmpty) {
  auto vfs = std::make_shared<vfs::SceneVfs>();
  vfs::WorldSettings seeded;
  seeded.set("physics.tick_rate", "30");
  vfs->replace_settings(seeded);
  process_pending_scripting_init(world_, vfs.get());
  EXPECT_EQ(vfs->settings().get("physics.tick_rate"), "30");
}

TEST_F(ScriptStartupTest, PreludeRunsFromTheModuleTableBeforeTheSeal) {
  register_module_sources({{"@builtin::modules.prelude", "rawset(_G, 'preluded', 42)"}});
  process_pending_scripting_init(world_, nullptr);
  register_module_sources({{"@builtin::modules.prelude", ""}});
  EXPECT_TRUE(prelude_loaded());
  EXPECT_EQ(eval("return preluded"), "42.0");
}

TEST_F(ScriptStartupTest, FailingPreludeIsLoggedAndTheStartUpGoesOn) {
  register_module_sources({{"@builtin::modules.prelude", "error('prelude broke', 0)"}});
  process_pending_scripting_init(world_, nullptr);
  register_module_sources({{"@builtin::modules.prelude", ""}});
  auto failures = records_containing("[Scripting] Prelude failed");
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_NE(failures[0].find("prelude broke"), std::string::npos);
  EXPECT_EQ(world_.resource<WorldBootStage>()->value, 1);
}

TEST_F(ScriptStartupTest, CodeModeSetsApiSpecAndToolsTable) {
  CodeModeData code_mode;
  code_mode.api_spec = "return { version = 3 }";
  world_.insert_resource(std::move(code_mode));
  process_pending_scripting_init(world_, nullptr);
  EXPECT_EQ(eval("return api_spec.version"), "3.0");
  EXPECT_EQ(eval("return type(tools)"), "\"table\"");
  EXPECT_EQ(records_containing("code_mode_data is"), std::vector<std::string>{"INFO [integration] code_mode_data is Some"});
}

TEST_F(ScriptStartupTest, EmptyApiSpecStillEnsuresTools) {
  world_.insert_resource(CodeModeData{});
  process_pending_scripting_init(world_, nullptr);
  EXPECT_EQ(eval("return api_spec"), "null");
  EXPECT_EQ(eval("return type(tools)"), "\"table\"");
}

// ---- Synchronous execution ----------------------------------------------------------------------

TEST(ExecSync, WithoutAContextNothingRuns) {
  auto result = exec_sync_in_context(nullptr, "error('ran')", nullptr);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "No active context");
}

TEST_F(ScriptStartupTest, ExecSyncScopesWorldAccessAndKeepsAnInstalledOne) {
  process_pending_scripting_init(world_, nullptr);
  EXPECT_FALSE(scripting::world_access_installed());
  EXPECT_EQ(eval("return {b = 'x', a = {1, 2}}"), R"({"a":[1.0,2.0],"b":"x"})");
  EXPECT_FALSE(scripting::world_access_installed());
  EXPECT_EQ(scripting::active_context(), nullptr);

  ecs::World other;
  scripting::WorldAccessScope outer(&other);
  EXPECT_EQ(eval("return 1"), "1.0");
  EXPECT_EQ(scripting::world_access(), &other);
  EXPECT_EQ(scripting::active_context(), nullptr);

  auto failed = exec_sync_in_context(context(), "error('bad', 0)", &world_);
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().find("bad"), std::string::npos);
  EXPECT_NE(exec_sync_in_context(context(), "coroutine.yield()", &world_).error().find("yield"), std::string::npos);
}

// ---- Per frame ----------------------------------------------------------------------------------

TEST_F(ScriptStartupTest, FixedUpdateRunsTheInstancesWithTheFixedStep) {
  run_fixed_update_scripts(*world_.resource<scripting::ScriptingResource>(), 0.5, &world_);  // no context: no-op
  process_pending_scripting_init(world_, nullptr);
  // The library prelude normally supplies the entity proxy builder; this world has no prelude.
  ASSERT_EQ(eval("__build_entity_proxy = function(id) return { id = id } end\ncalls = {}\nreturn #calls"), "0.0");
  auto registered = scripting::register_component_instance(
      *context(), scripting::generate_component_instance_id(), "ent_1", "@local::components.Probe", std::nullopt,
      "function fixedUpdate(dt) table.insert(calls, 'fixed:' .. dt) end", std::nullopt, "", std::nullopt);
  ASSERT_TRUE(registered.ok()) << registered.error();
  run_fixed_update_scripts(*world_.resource<scripting::ScriptingResource>(), 1.0 / 64, &world_);
  EXPECT_EQ(eval("return table.concat(calls, ',')"), "\"fixed:0.015625\"");
  EXPECT_FALSE(scripting::world_access_installed());
}

TEST_F(ScriptStartupTest, UpdatePublishesTheScriptClockAndIsInertWithoutAContext) {
  lua_update(world_, 0.016);  // no context yet: nothing runs
  process_pending_scripting_init(world_, nullptr);
  lua_update(world_, 0.016);
  std::string first = eval("return getTime()");
  EXPECT_NE(first, "0.0");
  EXPECT_EQ(eval("return getTime()"), first) << "the clock moves only with the frame";
}

TEST_F(ScriptStartupTest, LuaStateIsPublishedOnlyWithAContextAndForgottenWithIt) {
  publish_lua_state(*world_.resource<scripting::ScriptingResource>());
  EXPECT_EQ(current_world_state(), nullptr);
  process_pending_scripting_init(world_, nullptr);
  publish_lua_state(*world_.resource<scripting::ScriptingResource>());
  EXPECT_EQ(current_world_state(), context()->main_state());
  world_.resource_mut<scripting::ScriptingResource>()->runtime.reset();
  EXPECT_EQ(current_world_state(), nullptr);
}

TEST_F(ScriptStartupTest, EntityIdMapsRebuildWhenEmptyThenFollowChanges) {
  using components::identity::EntityId;
  world_.insert_resource(EntityIdIndex{});
  ecs::Entity a = world_.spawn(EntityId{"ent_a"});
  ecs::Entity b = world_.spawn(EntityId{"ent_b"});
  ecs::Schedule schedule("post_logic");
  schedule.add(update_entity_id_maps_system("lua_update.entity_id_maps"));

  // Inert until the world's context exists.
  ASSERT_TRUE(schedule.run(world_).ok());
  EXPECT_TRUE(world_.resource<EntityIdIndex>()->id_to_entity.empty());

  process_pending_scripting_init(world_, nullptr);
  ASSERT_TRUE(schedule.run(world_).ok());
  EXPECT_EQ(world_.resource<EntityIdIndex>()->lookup("ent_a"), a);
  EXPECT_EQ(world_.resource<EntityIdIndex>()->lookup("ent_b"), b);

  ecs::Entity c = world_.spawn(EntityId{"ent_c"});
  ASSERT_TRUE(world_.despawn(a).ok());
  ASSERT_TRUE(schedule.run(world_).ok());
  const EntityIdIndex& index = *world_.resource<EntityIdIndex>();
  EXPECT_EQ(index.lookup("ent_c"), c);
  EXPECT_FALSE(index.lookup("ent_a").has_value());
  EXPECT_TRUE(index.removed);
}

}  // namespace
}  // namespace vorn::engine
