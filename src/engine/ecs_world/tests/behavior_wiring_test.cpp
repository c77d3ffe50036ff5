// The engine world runs the behaviour systems and the despawn check in its post_logic stage.

#include "vorn_engine/ecs_world.hpp"
#include "vorn_engine/frame_schedule.hpp"
#include "vorn_engine/world_resources.hpp"

#include <vorn_components/identity.hpp>
#include <vorn_components/scripting.hpp>
#include <vorn_log/ring.hpp>
#include <vorn_scripting/component_runtime.hpp>
#include <vorn_scripting/script_env.hpp>
#include <vorn_scripting/world_context.hpp>

#include <gtest/gtest.h>

#include <string>

namespace vorn::engine {
namespace {

std::size_t log_count(std::string_view needle) {
    std::size_t count = 0;
    for (const auto& entry : log::log_ring_snapshot())
        if (entry.message.find(needle) != std::string::npos) ++count;
    return count;
}

TEST(EngineWorldBehaviors, ABehaviourSpawnedBeforeStartUpIsRegisteredInTheFirstFrame) {
    auto world = EcsWorld::create();
    components::scripting::ScriptBehavior behavior;
    behavior.script_id = "mover";
    behavior.script_source = "function update() end";
    world->ecs().spawn(components::identity::EntityId{"ent_b"}, behavior);
    update_frame(*world, 0.0f);
    auto* context = world->resource<scripting::ScriptingResource>()->context();
    ASSERT_NE(context, nullptr);
    const auto* record = scripting::find_instance_record(context->instances.records, "ent_b");
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->name, "mover");
}

TEST(EngineWorldBehaviors, AnEntityThatOutlivesItsDispatchedDespawnIsReported) {
    auto world = EcsWorld::create();
    log::log_ring_clear();
    world->ecs().spawn(components::identity::EntityId{"ent_d"});
    world->resource<DespawnVerificationSet>()->ids.insert("ent_d");
    update_frame(*world, 0.0f);
    EXPECT_EQ(log_count("[DESPAWN VERIFICATION FAILED] Entity 'ent_d'"), 1u);
    EXPECT_TRUE(world->resource<DespawnVerificationSet>()->ids.empty());
}

}  // namespace
}  // namespace vorn::engine
