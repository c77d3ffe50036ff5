// What a freshly built engine world holds.

#include "vorn_engine/ecs_world.hpp"
#include "vorn_engine/frame_time.hpp"
#include "vorn_engine/input.hpp"
#include "vorn_engine/physics_world.hpp"
#include "vorn_engine/profiling.hpp"
#include "vorn_engine/world_error_handler.hpp"
#include "vorn_engine/world_init_config.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace vorn::engine {
namespace {

TEST(EngineWorld, BuiltWithItsResourcesAndSettings) {
  auto world = EcsWorld::create();
  EXPECT_TRUE(world->has_resource<FrameTime>());
  EXPECT_TRUE(world->has_resource<InputResource>());
  EXPECT_TRUE(world->has_resource<PhysicsWorld>());
  EXPECT_TRUE(world->has_resource<SystemProfiler>());
  EXPECT_TRUE(world->has_resource<VfsResource>());
  EXPECT_TRUE(world->has_resource<VornMcpServer>());
  ASSERT_TRUE(world->has_resource<WorldInitConfigResource>());
  const WorldInitConfig& init = world->resource<WorldInitConfigResource>()->config;
  EXPECT_EQ(init.bootstrap_phase, BootstrapPhase::Idle);

  const std::pair<const char*, const char*> settings[] = {
      {"physics.tick_rate", "30"},  {"physics.max_substeps", "8"}, {"physics.solver_iterations", "4"},
      {"render.debug_channel", "0"}, {"world.startup_scene", ""},  {"edit_mode.custom_scene", ""}};
  for (const auto& [key, value] : settings) EXPECT_EQ(world->setting(key), value) << key;
  EXPECT_EQ(world->settings().size(), 27u);
  EXPECT_EQ(world->resource<PhysicsWorld>()->gravity[1], -9.81f);
  EXPECT_TRUE(world->library_components().empty());
}

TEST(EngineWorld, MetricsFlagFollowsThePresenceOfTheVariable) {
  const std::pair<const char*, bool> cases[] = {{nullptr, false}, {"", true}, {"0", true}, {"1", true}};
  for (const auto& [value, expected] : cases) {
    if (value == nullptr)
      unsetenv("VORN_EMIT_ENGINE_METRICS");
    else
      setenv("VORN_EMIT_ENGINE_METRICS", value, 1);
    EXPECT_EQ(EcsWorld::create()->emit_metrics(), expected) << (value ? value : "(unset)");
  }
  unsetenv("VORN_EMIT_ENGINE_METRICS");
}

TEST(EngineWorld, VanishedEntityCommandsAreOnlyDebugNoise) {
  struct Case {
    ecs::ErrorKind kind;
    const char* message;
    bool vanished;
  };
  const Case cases[] = {
      {ecs::ErrorKind::Command, "entity 3v1 does not exist", true},
      {ecs::ErrorKind::Command, "entity handle is invalid", true},
      {ecs::ErrorKind::Command, "target was despawned", true},
      {ecs::ErrorKind::Command, "hierarchy would break", false},
      {ecs::ErrorKind::System, "target was despawned", false},
      {ecs::ErrorKind::Observer, "does not exist", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_vanished_entity_error(c.kind, c.message), c.vanished) << c.message;
}

TEST(EngineWorld, FailingSystemsNeverEndTheProcess) {
  auto world = EcsWorld::create();
  world->schedules().post_render.add(ecs::system("always_fails", []() -> ecs::Status {
    return ecs::make_error("deliberate");
  }));
  update_frame(*world, 0.1f);
  update_frame(*world, 0.1f);
  EXPECT_EQ(world->frame_count(), 2u);
}

}  // namespace
}  // namespace vorn::engine
