/*
 * Spawns entities that carry select and hover handler names, triggers picks on them and checks
 * what the registered observers put in PendingHookEvents. Each queued pair holds the event with
 * its JSON payload and the handler name to call. The last test then drains that list through
 * process_hook_events. Observers have to be registered on the world before a pick is triggered, so
 * the fixture does it in SetUp.
 */
#include <limits>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "vorn_components/hooks.hpp"
#include "vorn_components/identity.hpp"

using namespace vorn::engine::components;
using hooks::PendingHookEvents;
using hooks::PickHover;
using hooks::PickSelect;
using nlohmann::json;

namespace {

class HookEvents : public ::testing::Test {
  protected:
    void SetUp() override { hooks::register_hook_observers(world); }

    // A nullopt leaves that handler unset, so one helper builds entities with either hook, both or
    // none. The fixed id e-7 is what the payload checks look for.
    ecs::Entity hooked(std::optional<std::string> on_select, std::optional<std::string> on_hover) {
        scripting::EntityHooks entity_hooks;
        entity_hooks.on_select = std::move(on_select);
        entity_hooks.on_hover = std::move(on_hover);
        return world.spawn(identity::EntityId{"e-7"}, std::move(entity_hooks));
    }
    // Reference to the live list in the world's resource: later triggers and deliveries change
    // what it shows.
    const std::vector<std::pair<scripting::HookEvent, std::string>>& pending() {
        return world.resource<PendingHookEvents>()->events;
    }

    ecs::World world;
};

TEST_F(HookEvents, SelectQueuesTheHandlerWithThePickPayload) {
    ecs::Entity entity = hooked("onSelect", std::nullopt);
    PickSelect pick;
    pick.entity = entity;
    pick.screen_pos = {10, 20};
    // JSON has no NaN, so the y of this point has to come out as null while x and z stay numbers.
    pick.hit_point = glm::vec3(1, std::numeric_limits<float>::quiet_NaN(), 3);
    pick.hit_distance = 4.5f;
    pick.bone_name = "Hand";
    pick.bone_index = 3;
    ASSERT_TRUE(world.trigger(pick, entity));
    ASSERT_EQ(pending().size(), 1u);
    const auto& [event, handler] = pending()[0];
    EXPECT_EQ(handler, "onSelect");
    EXPECT_EQ(event.entity_id, "e-7");
    EXPECT_EQ(event.hook_type, scripting::HookType::Select);
    EXPECT_EQ(event.data.get(),
              json::parse(R"({"entity_id":"e-7","screen_pos":[10.0,20.0],"hit_point":[1.0,null,3.0],
      "hit_distance":4.5,"bone_name":"Hand","bone_index":3,"object_index":null})"));
}

TEST_F(HookEvents, AbsentHandlersAndComponentsQueueNothing) {
    ecs::Entity hover_only = hooked(std::nullopt, "onHover");
    PickSelect select;
    select.entity = hover_only;
    ASSERT_TRUE(world.trigger(select, hover_only));
    EXPECT_TRUE(pending().empty());

    // Unlike hover_only, which has hooks but no select handler, this entity carries no EntityHooks
    // component.
    ecs::Entity bare = world.spawn(identity::EntityId{"e-8"});
    PickHover hover;
    hover.entity = bare;
    ASSERT_TRUE(world.trigger(hover, bare));
    EXPECT_TRUE(pending().empty());
}

TEST_F(HookEvents, MissingValuesAndNonFiniteFloatsAreNull) {
    ecs::Entity entity = hooked(std::nullopt, "onHover");
    PickHover hover;
    hover.entity = entity;
    hover.screen_pos = {std::numeric_limits<float>::infinity(), 2};
    hover.hit_distance = std::numeric_limits<float>::infinity();
    ASSERT_TRUE(world.trigger(hover, entity));
    // The same pick again: repeats are not merged, so two triggers give two pairs.
    ASSERT_TRUE(world.trigger(hover, entity));
    ASSERT_EQ(pending().size(), 2u);
    const json& data = pending()[1].first.data.get();
    EXPECT_EQ(data["screen_pos"], json::parse("[null, 2.0]"));
    // hit_distance was set to infinity and the other four were left unset; both cases have to give
    // null.
    for (const char* key :
         {"hit_point", "hit_distance", "bone_name", "bone_index", "object_index"}) {
        EXPECT_TRUE(data[key].is_null()) << key;
    }
    EXPECT_EQ(pending()[1].first.hook_type, scripting::HookType::Hover);
}

// Delivery takes the whole list first: calls run in queue order, a failure does not stop the
// rest, picks a handler causes wait for the next run, and without a scripting context the
// pairs are dropped.
TEST_F(HookEvents, DeliveryTakesTheListAndCallsInOrder) {
    ecs::Entity entity = hooked("onSelect", "onHover");
    PickSelect select;
    select.entity = entity;
    PickHover hover;
    hover.entity = entity;
    ASSERT_TRUE(world.trigger(select, entity));
    ASSERT_TRUE(world.trigger(hover, entity));

    std::vector<std::string> calls;
    hooks::process_hook_events(
        world, [&](const std::string& id, const std::string& handler, const json& argument) {
            calls.push_back(id + " " + handler + " " + argument["hook_type"].get<std::string>());
            EXPECT_EQ(argument["data"]["entity_id"], "e-7");
            if (handler == "onSelect") {
                // Triggered while the select call is still running, so it lands in the list that
                // was already emptied for this run.
                EXPECT_TRUE(world.trigger(hover, entity));
                // A returned string reports a failure, nullopt a success.
                return std::optional<std::string>("boom");
            }
            return std::optional<std::string>();
        });
    EXPECT_EQ(calls, (std::vector<std::string>{"e-7 onSelect select", "e-7 onHover hover"}));
    ASSERT_EQ(pending().size(), 1u) << "the pick queued during delivery waits for the next run";

    hooks::process_hook_events(world, {});
    EXPECT_TRUE(pending().empty()) << "without a scripting context the pairs are dropped";
}

}  // namespace
