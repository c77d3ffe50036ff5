#include "callback_fixture.hpp"
#include "execution/world_support.hpp"

#include <vorn_engine/script_mutations.hpp>
#include <vorn_scripting/engine_callbacks/spawn_callbacks.hpp>

namespace vorn::engine {
namespace {

using testing::CallbackTest;

TEST_F(CallbackTest, SpawnedEntitiesCarryARecordWithTheirParentUntilDespawned) {
    auto parent = detail::spawn_entity_record(
        world, detail::SpawnFields{"ent_parent", "Parent", std::nullopt, "scene", false, true});
    detail::spawn_entity_record(
        world, detail::SpawnFields{"ent_child", "Child", parent, "scene", false, true});
    EXPECT_EQ(record("ent_parent").parent_id, "");
    EXPECT_EQ(record("ent_child").parent_id, "ent_parent");

    ASSERT_TRUE(despawn_entity_now(world, "ent_parent"));
    const auto& records = world.resource<ScriptEntityRecords>()->shared->records;
    EXPECT_FALSE(records.contains("ent_parent"));
    EXPECT_FALSE(records.contains("ent_child"));
}

}  // namespace
}  // namespace vorn::engine
