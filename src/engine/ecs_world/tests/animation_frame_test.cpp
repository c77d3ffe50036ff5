// The animation systems driven by the engine's own frame: a play request reaches the player in
// the next fixed step, its time advances there, and every frame the clip is sampled into the
// skeleton of the model the entity shows; a stop puts the skeleton back at rest.

#include "vorn_engine/animation_systems.hpp"
#include "vorn_engine/ecs_world.hpp"
#include "vorn_engine/frame_schedule.hpp"
#include "vorn_engine/model_store.hpp"
#include "vorn_engine/render_scene.hpp"
#include "vorn_engine/script_update.hpp"
#include "vorn_startup/world_init_config.hpp"
#include "world_test_support.hpp"

#include <vorn_animation/anim_graph.hpp>
#include <vorn_components/anim_graph.hpp>
#include <vorn_components/animation.hpp>
#include <vorn_components/identity.hpp>
#include <vorn_scripting/edit_tracking.hpp>
#include <vorn_scripting/world_context.hpp>

#include <gtest/gtest.h>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/quaternion.hpp>
#include <nlohmann/json.hpp>

namespace vorn::engine {
namespace {

using components::animation::AnimationPlayerComponent;
using components::animation::AnimationState;
using components::animation::Skeleton;
using components::identity::EntityId;
using vorn::animation::AnimationPlayer;

// A skinned chain: a root node, a joint one unit up, and a second joint above that.
Model chain_model() {
    Model model;
    model.nodes = {{"root", glm::mat4(1.0f), std::nullopt},
                   {"upper", glm::translate(glm::mat4(1.0f), {0, 1, 0}), 0},
                   {"tip", glm::translate(glm::mat4(1.0f), {0, 1, 0}), 1}};
    model.node_order = std::vector<std::size_t>{0, 1, 2};
    ModelSkin skin;
    skin.joints = {1, 2};
    skin.bind_matrices = {glm::translate(glm::mat4(1.0f), {0, 1, 0}),
                          glm::translate(glm::mat4(1.0f), {0, 2, 0})};
    skin.joint_names = {"upper", "tip"};
    skin.joint_parents = {-1, 0};
    model.skins = {skin};
    return model;
}

// Swings the upper joint a quarter turn about z over two seconds, looping.
AnimationPlayer bend_player() {
    const glm::quat bent = glm::angleAxis(glm::radians(90.0f), glm::vec3(0, 0, 1));
    return AnimationPlayer::create({vorn::animation::NodeAnimation{
        "bend",
        {vorn::animation::NodeChannel{{0, 2},
                                      {0, 0, 0, 1, bent.x, bent.y, bent.z, bent.w},
                                      1,
                                      vorn::animation::ChannelPath::Rotation,
                                      vorn::animation::Interpolation::Linear}},
        2.0f}});
}

// A playing world whose entity "hero" shows the chain model and holds the bend clip.
struct HeroWorld {
    std::unique_ptr<EcsWorld> world;
    ecs::Entity hero;

    HeroWorld() {
        // The engine mode is process-wide: back to its start, or an earlier world's mode leaks in.
        scripting::set_current_engine_mode("edit");
        world = EcsWorld::create();
        world->resource<WorldInitConfigResource>()->config.mode = LaunchMode::Play;
        (*world->resource<ModelStore>()->lock())["rig.glb"] = chain_model();
        RenderInstanceState instance;
        instance.owner = "hero";
        instance.instance_name = "model:hero";
        instance.model = "rig.glb";
        world->resource<ComponentRenderables>()->register_instance(instance);
        AnimationPlayerComponent settings;
        settings.looping = true;
        hero = world->ecs().spawn(EntityId{"hero"}, settings, bend_player(), Skeleton{});
    }

    void frames(int count) {
        for (int i = 0; i < count; ++i)
            update_frame(*world, kFrame);
    }
    const Skeleton& skeleton() const { return *world->ecs().get<Skeleton>(hero); }
};

TEST(AnimationFrame, APlayedClipMovesTheSkeletonAndAStopPutsItAtRest) {
    HeroWorld scene;
    auto& world = scene.world;
    ecs::Entity hero = scene.hero;
    world->resource<AnimationCommandQueue>()->play("hero", "bend");
    // The request waits for a fixed step; the first frames of a world may run none.
    for (int i = 0; i < 3; ++i)
        update_frame(*world, kFrame);

    const auto* player = world->ecs().get<AnimationPlayerComponent>(hero);
    EXPECT_EQ(player->state, AnimationState::Playing);
    EXPECT_EQ(player->animation_name, "bend");
    EXPECT_GT(player->time, 0.0f);
    EXPECT_LT(player->time, 4 * kFrame);
    const auto& cached = world->ecs().get<Skeleton>(hero)->cached_transforms;
    ASSERT_EQ(cached.transforms.size(), 3u);
    const glm::vec3 early = cached.transforms[2][3];
    const auto early_version = cached.version;

    for (int i = 0; i < 60; ++i)
        update_frame(*world, kFrame);
    const float time = world->ecs().get<AnimationPlayerComponent>(hero)->time;
    EXPECT_NEAR(time, 1.0f, 0.1f);
    const auto& later = world->ecs().get<Skeleton>(hero)->cached_transforms;
    EXPECT_GT(later.version, early_version);
    // The upper joint has swung by the clip's angle at that time: the tip leans to -x.
    const float s = std::sin(glm::radians(90.0f * time / 2.0f));
    EXPECT_NEAR(later.transforms[2][3][0], -s, 1e-3f);
    EXPECT_NE(glm::vec3(later.transforms[2][3]), early);
    EXPECT_EQ(world->resource<AnimationCommandQueue>()->active_animations.at("hero"), "bend");

    world->resource<AnimationCommandQueue>()->stop("hero");
    for (int i = 0; i < 3; ++i)
        update_frame(*world, kFrame);
    EXPECT_EQ(world->ecs().get<AnimationPlayerComponent>(hero)->state, AnimationState::Stopped);
    EXPECT_FALSE(world->ecs().has<AnimationPlayer>(hero));
    const auto& rest = world->ecs().get<Skeleton>(hero)->cached_transforms;
    EXPECT_EQ(glm::vec3(rest.transforms[2][3]), glm::vec3(0, 2, 0));
    EXPECT_TRUE(world->resource<AnimationCommandQueue>()->active_animations.empty());
}

// An entity driven by its own graph: the frame gives it the Skeleton of its model's skin, with
// its root bone, and poses that skeleton from the graph's clip as the frames go by.
TEST(AnimationFrame, AGraphGetsItsModelsSkeletonAndPosesIt) {
    HeroWorld scene;
    auto& world = scene.world;
    RenderInstanceState instance;
    instance.owner = "dancer";
    instance.instance_name = "model:dancer";
    instance.model = "rig.glb";
    world->resource<ComponentRenderables>()->register_instance(instance);
    auto graph = std::make_shared<vorn::animation::AnimGraph>();
    vorn::animation::AnimClipNode bend;
    bend.clip = bend_player().animations.front();
    bend.node_names = {"root", "upper", "tip"};
    graph->output = graph->add(bend);
    const ecs::Entity dancer = world->ecs().spawn(
        EntityId{"dancer"}, components::anim_graph::AnimGraphComponent{graph});

    scene.frames(2);
    const Skeleton* skeleton = world->ecs().get<Skeleton>(dancer);
    ASSERT_NE(skeleton, nullptr);
    EXPECT_EQ(skeleton->data.bone_names, (std::vector<std::string>{"upper", "tip"}));
    EXPECT_EQ(skeleton->root_bone_index, std::optional<vorn::reflect::usize>(1));
    EXPECT_EQ(skeleton->root_bone_reference_y, std::optional<float>(1.0f));

    scene.frames(60);
    const float time = std::get<vorn::animation::AnimClipNode>(graph->nodes[0]).time;
    EXPECT_GT(time, 0.8f);
    const auto& cached = world->ecs().get<Skeleton>(dancer)->cached_transforms;
    ASSERT_EQ(cached.transforms.size(), 3u);
    const float s = std::sin(glm::radians(90.0f * time / 2.0f));
    EXPECT_NEAR(cached.transforms[2][3][0], -s, 1e-3f);
}

// The same road from a script: its calls reach the queue through the mutation pass.
TEST(AnimationFrame, AScriptPlaysAndStopsTheClipOfAnEntity) {
    HeroWorld scene;
    scene.frames(1);  // the world's script context comes up
    auto* context = scene.world->resource<scripting::ScriptingResource>()->context();
    ASSERT_NE(context, nullptr);
    auto eval = [&](const std::string& source) {
        auto result = exec_sync_in_context(context, source, &scene.world->ecs());
        return result ? result->get().dump() : "error: " + result.error();
    };
    EXPECT_EQ(eval("local ok, id = __animation.play('hero', 'bend') return { ok, id }"),
              R"([true,"hero"])");
    scene.frames(40);
    const auto* player = scene.world->ecs().get<AnimationPlayerComponent>(scene.hero);
    EXPECT_EQ(player->state, AnimationState::Playing);
    EXPECT_EQ(player->animation_name, "bend");
    ASSERT_EQ(scene.skeleton().cached_transforms.transforms.size(), 3u);
    const glm::vec3 tip = scene.skeleton().cached_transforms.transforms[2][3];
    EXPECT_LT(tip.x, -0.1f) << "the upper joint has swung the tip toward -x";

    EXPECT_EQ(eval("local ok, id = __animation.stop('hero') return { ok, id }"),
              R"([true,"hero"])");
    scene.frames(3);
    EXPECT_EQ(scene.world->ecs().get<AnimationPlayerComponent>(scene.hero)->state,
              AnimationState::Stopped);
    EXPECT_EQ(glm::vec3(scene.skeleton().cached_transforms.transforms[2][3]), glm::vec3(0, 2, 0));

    // A set records the clip as the entity's active one and starts it again.
    EXPECT_EQ(eval("local ok, id = __animation.set('hero', 'bend') return ok"), "true");
    scene.frames(3);
    EXPECT_EQ(scene.world->ecs().get<AnimationPlayerComponent>(scene.hero)->state,
              AnimationState::Playing);
    EXPECT_EQ(scene.world->resource<AnimationCommandQueue>()->active_animations.at("hero"), "bend");
}

}  // namespace
}  // namespace vorn::engine
