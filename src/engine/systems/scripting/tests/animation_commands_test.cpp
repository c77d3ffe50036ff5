// The clip requests of scripts: recorded in the animation command queue in the order queued,
// by the router and at once alike; a world without the queue drops them.

#include <vorn_components/ragdoll.hpp>
#include <vorn_engine/animation_systems.hpp>

#include "mutation_fixture.hpp"
#include "mutations/appliers.hpp"
#include <vorn_scripting/commands/animation.hpp>

namespace vorn::engine::testing {
namespace {

using Requests = std::vector<std::pair<std::string, std::string>>;

class AnimationCommandTest : public MutationTest {};

TEST_F(AnimationCommandTest, TheRouterRecordsRequestsInTheOrderQueued) {
    world.insert_resource(AnimationCommandQueue{});
    queue(sc::AnimationSet{"hero", "idle"});
    queue(sc::AnimationPlay{"hero", "walk"});
    queue(sc::AnimationStop{"npc"});
    queue(sc::AnimationPlay{"ghost", ""});  // neither entity nor clip is checked
    frame();
    const auto* commands = world.resource<AnimationCommandQueue>();
    EXPECT_EQ(commands->play_requests,
              (Requests{{"hero", "idle"}, {"hero", "walk"}, {"ghost", ""}}));
    EXPECT_EQ(commands->active_animations.at("hero"), "idle") << "only a set records the clip";
    EXPECT_EQ(commands->active_animations.count("ghost"), 0u);
    EXPECT_EQ(commands->stop_requests, std::vector<std::string>{"npc"});
    EXPECT_EQ(count_logs("AnimationResource not found"), 0u);
}

TEST_F(AnimationCommandTest, WithoutTheQueueTheRouterWarnsAndTheImmediateRoadIsSilent) {
    queue(sc::AnimationPlay{"hero", "walk"});
    queue(sc::AnimationStop{"hero"});
    frame();
    EXPECT_EQ(count_logs("[process_script_mutations_router] AnimationResource not found in ECS"),
              2u);

    logs.clear();
    MutationContext direct(world);
    sc::AnimationSet set{"hero", "idle"};
    EXPECT_TRUE(apply_mutation(direct, set)) << "counts as applied, so it does not wait";
    EXPECT_TRUE(logs.empty());

    world.insert_resource(AnimationCommandQueue{});
    sc::AnimationStop stop{"hero"};
    EXPECT_TRUE(apply_mutation(direct, stop));
    EXPECT_EQ(world.resource<AnimationCommandQueue>()->stop_requests,
              std::vector<std::string>{"hero"});
}

// A ragdoll request gives an entity without a ragdoll the request for one, and makes an
// existing ragdoll active; an id of no entity changes nothing.
TEST_F(AnimationCommandTest, ARagdollRequestMarksTheEntityForTheRagdollSystems) {
    namespace physics = components::physics;
    queue(spawn("hero"));
    queue(spawn("fallen"));
    frame();
    ASSERT_TRUE(entity("hero") && entity("fallen"));
    (void)world.insert(*entity("fallen"), physics::Ragdoll{});
    queue(sc::AnimationRagdoll{"hero"});
    queue(sc::AnimationRagdoll{"fallen"});
    queue(sc::AnimationRagdoll{"ghost"});
    frame();
    EXPECT_TRUE(world.has<physics::NeedsRagdoll>(*entity("hero")));
    EXPECT_FALSE(world.has<physics::RagdollActive>(*entity("hero")));
    EXPECT_FALSE(world.has<physics::NeedsRagdoll>(*entity("fallen")));
    ASSERT_TRUE(world.has<physics::RagdollActive>(*entity("fallen")));
    EXPECT_TRUE(world.get<physics::RagdollActive>(*entity("fallen"))->active);
    EXPECT_FALSE(entity("ghost").has_value());
}

}  // namespace
}  // namespace vorn::engine::testing
