// The callback tables scripts read synchronously: filled every frame after the id index has
// caught up, and never left naming a world that is gone.

#include "vorn_engine/callback_tables.hpp"

#include <ecs/schedule.h>
#include <ecs/world.h>
#include <vorn_components/identity.h>
#include <vorn_components/transform.h>
#include <vorn_reflect/component_registry.h>
#include <vorn_scripting/engine_callbacks.hpp>
#include <vorn_scripting/mutation_queue.hpp>

#include <gtest/gtest.h>

#include <memory>

#include "vorn_engine/entity_id_index.hpp"

namespace vorn::engine {
namespace {

using components::identity::EntityId;

class CallbackTablesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    scripting::clear_transform_callbacks();
    scripting::clear_reflect_callbacks();
    scripting::reset_mutation_queues();
    world_ = std::make_unique<ecs::World>();
    world_->insert_resource(EntityIdIndex{});
    schedule_.add(publish_all_vtables_system("publish_all_vtables", "system.schedule.post_logic.publish_all_vtables"));
  }
  void TearDown() override { world_.reset(); }

  void run() { ASSERT_TRUE(schedule_.run(*world_).ok()); }
  const EntityIdIndex& index() { return *world_->resource<EntityIdIndex>(); }

  std::unique_ptr<ecs::World> world_;
  ecs::Schedule schedule_{"post_logic"};
};

TEST_F(CallbackTablesTest, TablesAreEmptyUntilTheFirstPublicationThenAnswerFromTheWorld) {
  ecs::Entity a = world_->spawn(EntityId{"ent_a"}, components::transform::Transform{});
  world_->get_mut<components::transform::Transform>(a)->translation = {1, 2, 3};
  // A fixed-update script in the first frame gets the defaults.
  EXPECT_EQ(scripting::transform_callbacks(), nullptr);

  run();
  const auto* table = scripting::transform_callbacks();
  ASSERT_NE(table, nullptr);
  auto position = table->get_position(table->context, "ent_a");
  EXPECT_TRUE(position.found);
  EXPECT_EQ(position.y, 2.0f);
  EXPECT_TRUE(scripting::mutation_sink_installed());
  // Without a ReflectRegistry the reflect table is skipped.
  EXPECT_EQ(scripting::reflect_callbacks(), nullptr);
}

TEST_F(CallbackTablesTest, IndexRebuildsWhenEmptyThenFollowsSpawnsRebindsAndDeaths) {
  ecs::Entity a = world_->spawn(EntityId{"ent_a"});
  ecs::Entity b = world_->spawn(EntityId{"ent_b"});
  run();
  EXPECT_EQ(index().lookup("ent_a"), a);
  EXPECT_EQ(index().lookup("ent_b"), b);

  // An entity spawned with an id another live entity has takes the id over.
  ecs::Entity a2 = world_->spawn(EntityId{"ent_a"});
  ASSERT_TRUE(world_->despawn(b).ok());
  run();
  EXPECT_EQ(index().lookup("ent_a"), a2);
  EXPECT_EQ(index().entity_to_id.count(a), 0u);
  EXPECT_FALSE(index().lookup("ent_b").has_value());
  EXPECT_EQ(index().entity_to_id.count(b), 0u);
  EXPECT_TRUE(index().removed);

  // A value replaced in place is not re-indexed by the incremental refresh.
  world_->get_mut<EntityId>(a2)->id = "ent_renamed";
  run();
  EXPECT_EQ(index().lookup("ent_a"), a2);
  EXPECT_FALSE(index().lookup("ent_renamed").has_value());
}

TEST_F(CallbackTablesTest, TablesAndSinkOfAWorldThatIsGoneAreEmptied) {
  world_->spawn(EntityId{"ent_a"}, components::transform::Transform{});
  world_->insert_resource(vorn_reflect::ReflectRegistry{});
  run();
  ASSERT_NE(scripting::transform_callbacks(), nullptr);
  ASSERT_NE(scripting::reflect_callbacks(), nullptr);

  // The resource removed: nothing may call into the records it held.
  world_->remove_resource<PublishedCallbackTables>();
  EXPECT_EQ(scripting::transform_callbacks(), nullptr);
  EXPECT_EQ(scripting::reflect_callbacks(), nullptr);
  EXPECT_FALSE(scripting::mutation_sink_installed());

  // Published again, then the whole world dropped.
  run();
  ASSERT_NE(scripting::transform_callbacks(), nullptr);
  world_.reset();
  EXPECT_EQ(scripting::transform_callbacks(), nullptr);
  EXPECT_EQ(scripting::reflect_callbacks(), nullptr);
  EXPECT_FALSE(scripting::mutation_sink_installed());
}

TEST_F(CallbackTablesTest, ALaterWorldsTablesSurviveAnEarlierWorldsTeardown) {
  run();
  auto second = std::make_unique<ecs::World>();
  ecs::Schedule schedule{"post_logic"};
  schedule.add(publish_all_vtables_system("publish_all_vtables", "system.schedule.post_logic.publish_all_vtables"));
  ASSERT_TRUE(schedule.run(*second).ok());
  const void* second_context = scripting::transform_callbacks()->context;

  world_.reset();
  ASSERT_NE(scripting::transform_callbacks(), nullptr);
  EXPECT_EQ(scripting::transform_callbacks()->context, second_context);
  EXPECT_TRUE(scripting::mutation_sink_installed());
  second.reset();
  EXPECT_EQ(scripting::transform_callbacks(), nullptr);
}

}  // namespace
}  // namespace vorn::engine
