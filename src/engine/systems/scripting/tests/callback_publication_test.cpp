#include "callback_fixture.hpp"
#include "execution/world_support.hpp"

#include <vorn_engine/script_mutations.hpp>
#include <vorn_scripting/engine_callbacks.hpp>

namespace vorn::engine {
namespace {

using testing::CallbackTest;

TEST_F(CallbackTest, SpawnedEntitiesCarryARecordWithTheirParentUntilDespawned) {
  auto parent = detail::spawn_entity_record(world, detail::SpawnFields{"ent_parent", "Parent", std::nullopt, "scene", false, true});
  detail::spawn_entity_record(world, detail::SpawnFields{"ent_child", "Child", parent, "scene", false, true});
  EXPECT_EQ(record("ent_parent").parent_id, "");
  EXPECT_EQ(record("ent_child").parent_id, "ent_parent");

  ASSERT_TRUE(despawn_entity_now(world, "ent_parent"));
  const auto& records = world.resource<ScriptEntityRecords>()->shared->records;
  EXPECT_FALSE(records.contains("ent_parent"));
  EXPECT_FALSE(records.contains("ent_child"));
}

TEST_F(CallbackTest, PublishedTablesReadTheWorldAndGoAwayWithIt) {
  add("ent_a", components::transform::Transform{});
  {
    ecs::World other;
    other.insert_resource(EntityIdIndex{});
    publish_engine_callback_tables(world);
    const auto* transforms = scripting::transform_callbacks();
    ASSERT_NE(transforms, nullptr);
    ASSERT_NE(scripting::reflect_callbacks(), nullptr);
    EXPECT_TRUE(transforms->get_position(transforms->context, "ent_a").found);
    // Every frame brings a new context; the tables follow it.
    publish_engine_callback_tables(world);
    EXPECT_TRUE(scripting::transform_callbacks()->get_position(scripting::transform_callbacks()->context, "ent_a").found);

    publish_engine_callback_tables(other);
    EXPECT_FALSE(
        scripting::transform_callbacks()->get_position(scripting::transform_callbacks()->context, "ent_a").found);
  }
  // The other world (and its context) is gone: so are the tables.
  EXPECT_EQ(scripting::transform_callbacks(), nullptr);
  EXPECT_EQ(scripting::reflect_callbacks(), nullptr);
}

}  // namespace
}  // namespace vorn::engine
