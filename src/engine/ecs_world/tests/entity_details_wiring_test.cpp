// The engine world answers a script's entity details request in the same frame's post_logic.

#include "vorn_engine/ecs_world.hpp"
#include "vorn_engine/frame_schedule.hpp"

#include <vorn_components/identity.hpp>
#include <vorn_scripting/ffi_callbacks/runtime_globals.hpp>

#include <gtest/gtest.h>

namespace vorn::engine {
namespace {

TEST(EngineWorldEntityDetails, APendingRequestIsAnsweredByTheFrame) {
    auto world = EcsWorld::create();
    world->ecs().spawn(components::identity::EntityId{"ent_e"});
    scripting::request_entity_details("ent_e");
    update_frame(*world, 0.0f);
    EXPECT_FALSE(scripting::take_entity_details_request());
    const auto& details = scripting::entity_details();
    ASSERT_TRUE(details);
    const auto* object = details->as_object();
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(*object->at("id").as_string(), "ent_e");
    EXPECT_EQ(object->count("error"), 0u);
    scripting::clear_runtime_data_providers();
}

}  // namespace
}  // namespace vorn::engine
