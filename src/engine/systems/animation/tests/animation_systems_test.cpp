// Script requests reaching the players in the fixed step, playback time, and the bone poses
// sampled into skeletons.

#include <cmath>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <ecs/schedule.hpp>
#include <ecs/system.hpp>
#include <ecs/world.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/quaternion.hpp>

#include "vorn_engine/animation_systems.hpp"

#include <ecs/hierarchy.hpp>
#include <ecs/transform.hpp>
#include <nlohmann/json.hpp>
#include <vorn_animation/anim_graph.hpp>
#include <vorn_animation/animation_library.hpp>
#include <vorn_animation/pose_buffer.hpp>
#include <vorn_animation/skeleton_cache.hpp>
#include <vorn_components/anim_graph.hpp>
#include <vorn_components/transform.hpp>
#include <vorn_log/ring.hpp>

namespace vorn::engine {
namespace {

using components::animation::AnimationPlayerComponent;
using components::animation::AnimationState;
using components::animation::CachedBoneTransforms;
using components::animation::Skeleton;
using components::identity::EntityId;
using vorn::animation::AnimationModel;
using vorn::animation::AnimationPlayer;
using vorn::animation::ChannelPath;
using vorn::animation::Interpolation;
using vorn::animation::NodeAnimation;
using vorn::animation::NodeChannel;

// The clip is optional so that a component with no animation can be built by passing std::nullopt.
// The time and the previous clip name keep the component's own defaults; a test that depends on a
// start time sets it afterwards.
AnimationPlayerComponent component(std::optional<std::string> clip, AnimationState state,
                                   bool looping = false, float speed = 1.0f) {
    AnimationPlayerComponent c;
    c.animation_name = std::move(clip);
    c.state = state;
    c.looping = looping;
    c.speed = speed;
    return c;
}

// A clip of `duration` seconds that swings node 1 a quarter turn about z.
AnimationPlayer bend_player(float duration = 1.0f) {
    // A quarter turn about z has x and y zero and z and w both about 0.7071. The second key below
    // spells it out in x, y, z, w order, the same order as the identity key 0, 0, 0, 1 before it.
    const glm::quat bent = glm::angleAxis(glm::radians(90.0f), glm::vec3(0, 0, 1));
    // Key values lie flat in one array, four floats for each time, so two times need eight values.
    // Interpolating halfway through the duration gives an eighth of a turn, which the pose tests
    // rely on.
    return AnimationPlayer::create(
        {NodeAnimation{"bend",
                       {NodeChannel{{0, duration},
                                    {0, 0, 0, 1, bent.x, bent.y, bent.z, bent.w},
                                    1,
                                    ChannelPath::Rotation,
                                    Interpolation::Linear}},
                       duration}});
}

// Requests are gathered first and carried out together by process_animation_commands, plays before
// stops, with entities found by their string id.
TEST(AnimationCommands, PlaysApplyBeforeStopsAndUnknownIdsAreDropped) {
    ecs::World world;
    world.insert_resource(AnimationCommandQueue{});
    ecs::Entity hero = world.spawn(EntityId{"hero"}, component("idle", AnimationState::Paused));
    // The guard already owns a renderer player, so the test can see that a stop removes that
    // component as well as changing the state.
    ecs::Entity guard =
        world.spawn(EntityId{"guard"}, component("idle", AnimationState::Playing), bend_player());
    // A start time other than zero makes the rewind visible: the new clip has to begin at 0, not
    // at 3 seconds.
    world.get_mut<AnimationPlayerComponent>(hero)->time = 3.0f;
    auto& queue = *world.resource_mut<AnimationCommandQueue>();
    queue.play("hero", "walk");
    // No entity carries this id. The request must vanish without disturbing the others, and must
    // not stay in the queue for a later step.
    queue.play("nobody", "walk");
    queue.set("guard", "run");
    queue.stop("guard");  // after its play: the guard ends stopped
    process_animation_commands(world);

    // Starting a clip moves the old name into previous_animation_name, rewinds the time and
    // overrides the paused state.
    const auto& played = *world.get<AnimationPlayerComponent>(hero);
    EXPECT_EQ(played.animation_name, "walk");
    EXPECT_EQ(played.previous_animation_name, "idle");
    EXPECT_EQ(played.time, 0.0f);
    EXPECT_EQ(played.state, AnimationState::Playing);

    const auto& stopped = *world.get<AnimationPlayerComponent>(guard);
    EXPECT_EQ(stopped.state, AnimationState::Stopped);
    // A stop clears both names. Although set asked for "run" in the same batch, nothing of that
    // request survives in the component.
    EXPECT_FALSE(stopped.animation_name);
    EXPECT_FALSE(stopped.previous_animation_name);
    EXPECT_FALSE(world.has<AnimationPlayer>(guard));
    const auto& after = *world.resource<AnimationCommandQueue>();
    EXPECT_TRUE(after.play_requests.empty());
    EXPECT_TRUE(after.stop_requests.empty());
    // The active record goes too, while the id is put on the reset list.
    // reset_bind_pose_transforms later works through that list, so stopping and restoring the
    // skeleton are two separate steps.
    EXPECT_EQ(after.active_animations.count("guard"), 0u);
    EXPECT_EQ(after.bind_pose_resets, std::vector<std::string>{"guard"});
}

TEST(AnimationTime, AdvancesPlayingPlayersAtTheirSpeed) {
    // The fields up to dt describe the input. The last two, time and after, are the playback time
    // and state expected after a single update.
    struct Case {
        bool with_player;
        AnimationState state;
        bool looping;
        float speed, start, dt;
        float time;
        AnimationState after;
    };
    // The clip lasts 1 second. From 0.5, a step of 1 reaches 1.5: without looping it is held at
    // 1.0 and stopped, with looping it wraps to 0.5. At speed -1 it reaches -0.5, is held at 0 and
    // stops too. Zero speed leaves the time alone but keeps the state at Playing, even for a step
    // of 9.
    const Case cases[] = {
        {true, AnimationState::Playing, false, 1.0f, 0.5f, 0.25f, 0.75f, AnimationState::Playing},
        {true, AnimationState::Playing, false, 1.0f, 0.5f, 1.0f, 1.0f, AnimationState::Stopped},
        {true, AnimationState::Playing, false, -1.0f, 0.5f, 1.0f, 0.0f, AnimationState::Stopped},
        {true, AnimationState::Playing, true, 1.0f, 0.5f, 1.0f, 0.5f, AnimationState::Playing},
        {true, AnimationState::Playing, false, 0.0f, 0.5f, 9.0f, 0.5f, AnimationState::Playing},
        {true, AnimationState::Paused, false, 1.0f, 0.5f, 1.0f, 0.5f, AnimationState::Paused},
        // Without its renderer player yet: no wrapping, no end.
        {false, AnimationState::Playing, false, 2.0f, 0.5f, 1.0f, 2.5f, AnimationState::Playing},
    };
    for (const Case& c : cases) {
        ecs::World world;
        auto settings = component("bend", c.state, c.looping, c.speed);
        settings.time = c.start;
        ecs::Entity entity = world.spawn(settings);
        // The clip's length comes from the renderer player, not from the component. Without the
        // player there is no end to compare with, so 0.5 + 2 * 1 gives 2.5 and playback goes on.
        if (c.with_player) (void)world.insert(entity, bend_player());
        update_animation_time(world, c.dt);
        const auto& after = *world.get<AnimationPlayerComponent>(entity);
        EXPECT_FLOAT_EQ(after.time, c.time) << c.speed << " " << c.dt;
        EXPECT_EQ(after.state, c.after) << c.speed << " " << c.dt;
        // A playing entity holds its time in two places, the component and the renderer player,
        // and the update must leave both equal. Paused rows check only the component.
        if (c.with_player && c.state == AnimationState::Playing) {
            EXPECT_FLOAT_EQ(world.get<AnimationPlayer>(entity)->time, c.time);
        }
    }
}

// ChangedAnimationPlayers is a system parameter that yields the players changed since the system
// last ran. The functions are therefore wrapped in systems and run through schedules, which keep
// that memory from one run to the next.
TEST(ActiveAnimations, FollowTheChangedPlayers) {
    ecs::World world;
    world.insert_resource(AnimationCommandQueue{});
    ecs::Entity hero = world.spawn(EntityId{"hero"}, component("walk", AnimationState::Playing));
    // A player without a clip must leave no record, so the size checked below stays at one
    // although two players were spawned.
    world.spawn(EntityId{"idle"}, component(std::nullopt, AnimationState::Stopped));
    ecs::Schedule post_logic("post_logic");
    post_logic.add(
        ecs::system("sync_active_animations",
                    [](ChangedAnimationPlayers players, ecs::ResMut<AnimationCommandQueue> queue) {
                        sync_active_animations(players, queue.get());
                    }));
    ecs::Schedule post_render("post_render");
    post_render.add(
        ecs::system("cleanup_stopped_animations",
                    [](ChangedAnimationPlayers players, ecs::ResMut<AnimationCommandQueue> queue) {
                        cleanup_stopped_animations(players, queue.get());
                    }));
    // The map is returned by value through the read-only accessor, so each check looks at a fresh
    // copy of the records.
    auto active = [&] { return world.resource<AnimationCommandQueue>()->active_animations; };

    ASSERT_TRUE(post_logic.run(world).ok());
    ASSERT_TRUE(post_render.run(world).ok());
    EXPECT_EQ(active().size(), 1u);
    EXPECT_EQ(active().at("hero"), "walk");

    // An unchanged player leaves a newer record alone.
    world.resource_mut<AnimationCommandQueue>()->active_animations["hero"] = "run";
    // Nothing touched the hero's component since the last run, so the sync passes over it. If it
    // visited unchanged players, "run" would be overwritten with the component's "walk".
    ASSERT_TRUE(post_logic.run(world).ok());
    EXPECT_EQ(active().at("hero"), "run");

    // Taking the component through get_mut is what marks it as changed, so both systems visit the
    // hero again. After the two passes no record is left.
    world.get_mut<AnimationPlayerComponent>(hero)->state = AnimationState::Stopped;
    ASSERT_TRUE(post_logic.run(world).ok());
    ASSERT_TRUE(post_render.run(world).ok());
    EXPECT_TRUE(active().empty());
}

TEST(BoneTransforms, StoredMatricesAreCheckedAndVersioned) {
    CachedBoneTransforms cached;
    // Five old matrices against three new ones: the store has to shrink the array to the incoming
    // size, not overwrite its front and keep a stale tail.
    cached.transforms.assign(5, glm::translate(glm::mat4(1.0f), {1, 1, 1}));
    const glm::mat4 moved = glm::translate(glm::mat4(1.0f), {0, 2, 0});
    // Scaling x by 0 gives a determinant of 0 and scaling it by -1 gives -1. Neither is accepted
    // as a bone matrix, and each is replaced by the identity in its own slot.
    std::vector<glm::mat4> three{moved, glm::scale(glm::mat4(1.0f), {0, 1, 1}),
                                 glm::scale(glm::mat4(1.0f), {-1, 1, 1})};
    store_bone_transforms(cached, three);
    ASSERT_EQ(cached.transforms.size(), 3u);
    EXPECT_EQ(cached.transforms[0], moved);
    EXPECT_EQ(cached.transforms[1], glm::mat4(1.0f));  // zero scale
    EXPECT_EQ(cached.transforms[2], glm::mat4(1.0f));  // mirrored
    // The version goes up once for each store, not once for each matrix, and replaced matrices do
    // not hold it back.
    EXPECT_EQ(cached.version, 1u);

    std::vector<glm::mat4> seven(7, moved);
    // Two more kinds of bad input: a translation far out of range here, and a NaN in the x
    // translation below, where [3] is the fourth column of a column-major matrix.
    seven[4] = glm::translate(glm::mat4(1.0f), {100000, 0, 0});
    seven[5][3][0] = std::nanf("");
    store_bone_transforms(cached, seven);
    ASSERT_EQ(cached.transforms.size(), 7u);
    // The slot after the two bad ones still holds its own matrix, so a rejected entry neither
    // shifts its neighbours nor ends the copy.
    EXPECT_EQ(cached.transforms[6], moved);
    EXPECT_EQ(cached.transforms[4], glm::mat4(1.0f));
    EXPECT_EQ(cached.transforms[5], glm::mat4(1.0f));
    EXPECT_EQ(cached.version, 2u);
}

TEST(BoneTransforms, JointMatricesFallBackOnBindPoses) {
    vorn::animation::SkeletonData data;
    // The second joint refers to node 7, but only one node matrix is supplied. That forces the
    // fallback for a joint whose node lies outside the array.
    data.node_indices = {0, 7};
    const glm::mat4 inverse_bind = glm::translate(glm::mat4(1.0f), {0, -1, 0});
    data.inverse_binds = {glm::mat4(1.0f), inverse_bind};
    const std::vector<glm::mat4> nodes{glm::translate(glm::mat4(1.0f), {3, 0, 0})};
    auto joints = skin_joint_matrices(nodes, data);
    ASSERT_EQ(joints.joints.size(), 2u);
    EXPECT_EQ(joints.joint_globals[0], nodes[0]);
    EXPECT_EQ(joints.joint_globals[1], glm::mat4(1.0f));  // past the nodes, no bind poses
    // A joint matrix is the joint's global times its inverse bind. With the identity as the
    // fallback global, the inverse bind alone remains.
    EXPECT_EQ(joints.joints[1], inverse_bind);
    // Bind globals are indexed by joint, not by node: the joint on node 7 takes element 1. The
    // matrix with 2 on its diagonal cannot be mistaken for the identity fallback.
    data.bind_globals = std::vector<glm::mat4>{glm::mat4(1.0f), glm::mat4(2.0f)};
    EXPECT_EQ(skin_joint_matrices(nodes, data).joint_globals[1], glm::mat4(2.0f));

    Skeleton skeleton;
    skeleton.data = data;
    // Without stored bind globals, the bind matrix is recovered by inverting the inverse bind,
    // here a move of one unit up. Index 2 lies past the two joints and gives no value.
    skeleton.data.bind_globals.reset();
    EXPECT_EQ(joint_bind_world_matrix(skeleton, 1), glm::inverse(inverse_bind));
    EXPECT_FALSE(joint_bind_world_matrix(skeleton, 2));
}

// The three-node chain of a skinned rig: a root, a joint one unit up, and one more above it.
std::shared_ptr<AnimationModel> chain_model() {
    // The rest locals add up along the chain, so node 1 rests at y = 1 and node 2 at y = 2. The
    // inverse binds below move by -1 and -2, which makes both joint matrices the identity at rest.
    auto model = std::make_shared<AnimationModel>();
    model->rest_locals = {glm::mat4(1.0f), glm::translate(glm::mat4(1.0f), {0, 1, 0}),
                          glm::translate(glm::mat4(1.0f), {0, 1, 0})};
    model->parents = {std::nullopt, 0, 1};
    // The order lists a parent before its children, so that a parent's global matrix is known by
    // the time a child needs it.
    model->order = {0, 1, 2};
    model->order_valid = true;
    vorn::animation::ModelSkin skin;
    skin.joints = {1, 2};
    skin.inverse_binds = {glm::translate(glm::mat4(1.0f), {0, -1, 0}),
                          glm::translate(glm::mat4(1.0f), {0, -2, 0})};
    model->skins = {skin};
    return model;
}

// One entity holds a bend player and an empty Skeleton, and each test drives it through the update
// or reset functions. The skeleton's version tells how many poses have been stored so far.
class BonePoses : public ::testing::Test {
  protected:
    void SetUp() override {
        world_.insert_resource(AnimationCommandQueue{});
        AnimationModelSource source;
        auto model = chain_model();
        source.model_key = [](ecs::Entity) { return std::optional<std::string>("rig.glb"); };
        // The lambda keeps its own shared pointer, so the model outlives SetUp. A key other than
        // "rig.glb" gives null, which the tests use for a model that is not available.
        source.model = [model](std::string_view key) { return key == "rig.glb" ? model : nullptr; };
        world_.insert_resource(std::move(source));
        rig_ = world_.spawn(EntityId{"rig"}, bend_player(), Skeleton{});
    }
    // The component is looked up afresh on each call, so a test reads the current pose and version
    // after each update.
    const CachedBoneTransforms& cached() { return world_.get<Skeleton>(rig_)->cached_transforms; }
    ecs::World world_;
    ecs::Entity rig_;
};

TEST_F(BonePoses, ThePlayingClipMovesTheSkeletonOverTime) {
    // A null filter means that each entity counts as active.
    auto poses = update_animation_bone_transforms(world_, nullptr);
    ASSERT_EQ(poses.size(), 1u);
    ASSERT_TRUE(poses[0].joint_matrices);
    // Joint matrices follow the skin's joint list, so index 1 is node 2. The cached transforms
    // below are indexed by node and have three entries, the root included.
    EXPECT_EQ((*poses[0].joint_matrices)[1], glm::mat4(1.0f));  // time 0 is the rest pose
    ASSERT_EQ(cached().transforms.size(), 3u);
    // This must be a copy. A reference would follow the next update and the comparison with the
    // later pose would mean nothing.
    const glm::mat4 at_start = cached().transforms[2];
    EXPECT_EQ(cached().version, 1u);

    world_.get_mut<AnimationPlayer>(rig_)->time = 0.5f;
    poses = update_animation_bone_transforms(world_, nullptr);
    ASSERT_EQ(poses.size(), 1u);
    EXPECT_NE((*poses[0].joint_matrices)[1], glm::mat4(1.0f));
    EXPECT_NE(cached().transforms[2], at_start);
    // Half a second into the clip, node 1 has turned 45 degrees about z. Node 2 sits one unit
    // above it, so it swings to x = -sin(45°), about -0.7071, and y = 1 + cos(45°), about 1.7071.
    const float s = std::sin(glm::radians(45.0f));
    EXPECT_NEAR(cached().transforms[2][3][0], -s, 1e-5f);
    EXPECT_EQ(cached().version, 2u);

    // Paused, switched off or without a model: the skeleton keeps its last pose.
    world_.get_mut<AnimationPlayer>(rig_)->playing = false;
    EXPECT_TRUE(update_animation_bone_transforms(world_, nullptr).empty());
    world_.get_mut<AnimationPlayer>(rig_)->playing = true;
    // Here the filter refuses the entity. Playback is switched on again first, so the empty result
    // comes from the filter and not from the pause.
    EXPECT_TRUE(
        update_animation_bone_transforms(world_, [](std::string_view) { return false; }).empty());
    world_.resource_mut<AnimationModelSource>()->model_key = [](ecs::Entity) {
        return std::optional<std::string>("other.glb");
    };
    EXPECT_TRUE(update_animation_bone_transforms(world_, nullptr).empty());
    // None of the three skipped updates stored a pose, so the version is still that of the
    // half-second pose.
    EXPECT_EQ(cached().version, 2u);
}

TEST_F(BonePoses, AStoppedPlayerPutsTheSkeletonBackAtRest) {
    // The skeleton is bent first, so the reset has something to undo. That pose takes version 1.
    world_.get_mut<AnimationPlayer>(rig_)->time = 0.5f;
    (void)update_animation_bone_transforms(world_, nullptr);
    // The unknown id must neither stop the reset of the rig nor remain on the list, which is
    // expected to be empty afterwards.
    world_.resource_mut<AnimationCommandQueue>()->bind_pose_resets = {"rig", "nobody"};
    reset_bind_pose_transforms(world_);
    EXPECT_TRUE(world_.resource<AnimationCommandQueue>()->bind_pose_resets.empty());
    ASSERT_EQ(cached().transforms.size(), 3u);
    // Node 2 is back at its rest position, 1 + 1 = 2 units up. The rest pose is stored like any
    // other pose, which raises the version to 2, so readers that compare versions notice it.
    EXPECT_EQ(glm::vec3(cached().transforms[2][3]), glm::vec3(0, 2, 0));
    EXPECT_EQ(cached().version, 2u);
}

// A skin with two top-level joints under a scene node: node 1 and node 2 (named by `names`), and
// node 3 above node 2. Node 2 rests three units up.
std::shared_ptr<AnimationModel> two_rooted_model(std::vector<std::string> names) {
    auto model = std::make_shared<AnimationModel>();
    model->rest_locals = {glm::mat4(1.0f), glm::translate(glm::mat4(1.0f), {0, 1, 0}),
                          glm::translate(glm::mat4(1.0f), {0, 3, 0}),
                          glm::translate(glm::mat4(1.0f), {0, 1, 0})};
    // Nodes 1 and 2 both hang from node 0, which is not among the skin's joints. That makes both
    // of them top-level joints and leaves the choice of root open.
    model->parents = {std::nullopt, 0, 0, 2};
    model->order = {0, 1, 2, 3};
    model->order_valid = true;
    model->node_names = std::move(names);
    vorn::animation::ModelSkin skin;
    skin.joints = {1, 2, 3};
    skin.inverse_binds = {glm::mat4(1.0f), glm::mat4(1.0f), glm::mat4(1.0f)};
    model->skins = {skin};
    return model;
}

TEST(ModelRootHints, AModelWithoutSkeletonIsRootedAtItsRootJointOncePerModel) {
    ecs::World world;
    world.insert_resource(AnimationRootCache{});
    // "Root.X" comes first in node order and "root" second, so picking the first top-level joint
    // would give node 1. The warning's lower-case 'root.x' shows that letter case is ignored when
    // names are compared.
    auto dotted = two_rooted_model({"scene", "Root.X", "root", "tip"});
    auto plain = two_rooted_model({"scene", "hips", "spine", "tip"});
    AnimationModelSource source;
    // Each entity gets a key of its own, made from its id, so the two models are cached separately
    // under "dotted.glb" and "plain.glb".
    source.model_key = [&world](ecs::Entity entity) {
        return std::optional<std::string>(world.get<EntityId>(entity)->id + ".glb");
    };
    source.model = [=](std::string_view key) {
        return key == "dotted.glb" ? dotted : key == "plain.glb" ? plain : nullptr;
    };
    world.insert_resource(std::move(source));
    world.spawn(EntityId{"dotted"}, bend_player());
    world.spawn(EntityId{"plain"}, bend_player());

    std::vector<std::string> warnings;
    // The listener also receives unrelated messages, so only the one about both root names is
    // kept.
    log::set_log_listener([&](const log::LogEntry& e) {
        if (e.message.find("Both 'root'") != std::string::npos) warnings.push_back(e.message);
    });
    // Three frames over the same two models: the poses are produced each time, but the root is
    // chosen only once for each model, so the warning must not repeat.
    for (int frame = 0; frame < 3; ++frame)
        EXPECT_EQ(update_animation_bone_transforms(world, nullptr).size(), 2u);
    // The listener refers to a local vector and has to be removed before that vector goes out of
    // scope.
    log::set_log_listener(nullptr);

    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0],
              "warning: Both 'root' and 'root.x' bones exist in skeleton. Selected 'root' as root "
              "bone (node index 2)");
    const auto& hints = world.resource<AnimationRootCache>()->hints;
    ASSERT_EQ(hints.size(), 2u);
    // The joint named "root" wins over an earlier top-level joint, held at its rest height.
    EXPECT_EQ(hints.at("dotted.glb").node, 2u);
    // The reference height is the joint's rest height: node 2 rests 0 + 3 units up. For the plain
    // model, node 1 gives 0 + 1.
    EXPECT_EQ(hints.at("dotted.glb").reference_y, 3.0f);
    // Without one, the first top-level joint.
    EXPECT_EQ(hints.at("plain.glb").node, 1u);
    EXPECT_EQ(hints.at("plain.glb").reference_y, 1.0f);
}

// The clip library's "bend": authored on a rig whose joints sit on nodes 10 and 11.
vorn::animation::SkeletonCacheEntry bend_entry() {
    vorn::animation::SkeletonCacheEntry entry;
    vorn::animation::AnimationClip clip;
    clip.name = "bend";
    clip.duration = 1.0f;
    vorn::animation::AnimationChannel channel;
    // The channel targets node 10, the bone "upper" on the source rig. Mapping has to replace this
    // number, since the model that plays the clip has "upper" on another node.
    channel.target_node = 10;
    channel.path = "rotation";
    channel.times = {0, 1};
    // Two rotations in x, y, z, w order, one for each time: the identity, then a quarter turn
    // about z.
    channel.values = {0, 0, 0, 1, 0, 0, 0.7071068f, 0.7071068f};
    clip.channels = {channel};
    entry.clip = clip;
    vorn::animation::SkeletonData source;
    source.bone_names = {"upper", "tip"};
    source.node_indices = {10, 11};
    // A parent of -1 marks a bone without a parent, so "tip" hangs from "upper".
    source.parent_indices = {-1, 0};
    source.bone_by_node = {{10, 0}, {11, 1}};
    entry.skeleton = source;
    // This flag separates a loaded clip from an entry that is merely listed. Without it no player
    // would be built from the entry.
    entry.ready = true;
    return entry;
}

// Every entity shows "rig.glb": the chain with named nodes.
void insert_rig_source(ecs::World& world) {
    auto model = chain_model();
    // The names "upper" and "tip" match the clip's skeleton although the node numbers differ, 1
    // and 2 here against 10 and 11 there. The name is the link between the two rigs.
    model->node_names = {"root", "upper", "tip"};
    AnimationModelSource source;
    source.model_key = [](ecs::Entity) { return std::optional<std::string>("rig.glb"); };
    source.model = [model](std::string_view key) { return key == "rig.glb" ? model : nullptr; };
    world.insert_resource(std::move(source));
}

TEST(AnimationPlayers, ALoadedClipIsMappedOntoTheModelsSkinAndPlayed) {
    ecs::World world;
    insert_rig_source(world);
    vorn::animation::SkeletonCache library;
    // A default entry is not ready, so the clip is known but cannot be played. The lock is a
    // temporary that ends with this statement, before the library is used by the call under test.
    library.lock().entries()["walk"] = {};  // listed, not loaded yet
    // The world receives a copy of the handle, yet entries written later through the local
    // variable are seen by the players' update. Copies of the cache share their contents.
    world.insert_resource(library);
    world.insert_resource(AnimationRetargetCaches{});
    world.insert_resource(AnimationWarningThrottle{});

    auto looping = component("walk", AnimationState::Playing, true);
    ecs::Entity first = world.spawn(EntityId{"first"}, looping);
    ecs::Entity second = world.spawn(EntityId{"second"}, looping);
    std::vector<std::string> requests;
    auto request = [&](const std::string& clip) { requests.push_back(clip); };
    // The result counts players built in this call. With the clip still unloaded that is none, and
    // the load is asked for through the callback.
    EXPECT_EQ(create_and_update_animation_players(world, nullptr, 0.0f, request), 0u);
    EXPECT_EQ(requests, std::vector<std::string>{"walk"});  // once for both entities
    EXPECT_FALSE(world.has<AnimationPlayer>(first));

    library.lock().entries()["walk"] = bend_entry();
    EXPECT_EQ(create_and_update_animation_players(world, nullptr, 0.0f, request), 2u);
    const auto* player = world.get<AnimationPlayer>(first);
    ASSERT_NE(player, nullptr);
    ASSERT_EQ(player->animations.size(), 1u);
    ASSERT_EQ(player->animations[0].channels.size(), 1u);
    // The source's node 10 is "upper", and the model has "upper" at node 1, so the channel now
    // drives node 1. Keeping the number 10 would point outside the model's three nodes.
    EXPECT_EQ(player->animations[0].channels[0].node, 1u);  // the model's "upper"
    EXPECT_TRUE(player->looping);
    EXPECT_EQ(player->root_node, 1u);  // the skin's top-level joint
    // Building a player records its clip as the previous one. On the next call the two names agree
    // and nothing is built again.
    EXPECT_EQ(world.get<AnimationPlayerComponent>(first)->previous_animation_name, "walk");
    // The two skeletons are alike: one mapping and one retargeting serve both entities.
    EXPECT_EQ(world.resource<AnimationRetargetCaches>()->mappings.size(), 1u);
    EXPECT_EQ(world.resource<AnimationRetargetCaches>()->clips.size(), 1u);
    // The entry was ready this time, so no second load was asked for.
    EXPECT_EQ(requests.size(), 1u);

    // Built once; afterwards the player follows the component's flags.
    world.get_mut<AnimationPlayerComponent>(second)->state = AnimationState::Paused;
    // No player is built, yet the existing ones are brought in line: the pause reaches the second
    // entity and leaves the first one playing.
    EXPECT_EQ(create_and_update_animation_players(world, nullptr, 0.0f, request), 0u);
    EXPECT_FALSE(world.get<AnimationPlayer>(second)->playing);
    EXPECT_TRUE(world.get<AnimationPlayer>(first)->playing);

    // A clip the library does not list is passed over without a request.
    world.get_mut<AnimationPlayerComponent>(first)->animation_name = "fly";
    EXPECT_EQ(create_and_update_animation_players(world, nullptr, 0.0f, request), 0u);
    EXPECT_EQ(requests.size(), 1u);
}

// The manifest's clips get their library entries when a player first wants them, so the load
// that answers the request has an entry to fill; a clip the manifest does not list gets none.
TEST(AnimationPlayers, AClipTheManifestListsIsRequestedAndPlayedOnceLoaded) {
    ecs::World world;
    insert_rig_source(world);
    vorn::animation::SkeletonCache library;
    world.insert_resource(library);
    vorn::animation::AnimationLibraryResource manifest;
    // reload returns something that tests true on failure, so a false result means the manifest
    // was read.
    ASSERT_FALSE(manifest.shared->library.reload(
        nlohmann::json::parse(R"([{"id": "walk", "name": "Walk"}])")));
    world.insert_resource(manifest);

    const ecs::Entity walker =
        world.spawn(EntityId{"walker"}, component("walk", AnimationState::Playing, true));
    // This clip is in neither the manifest nor the library, so the flyer must never cause a
    // request, an entry or a player.
    const ecs::Entity flyer =
        world.spawn(EntityId{"flyer"}, component("fly", AnimationState::Playing, true));
    std::vector<std::string> requests;
    auto request = [&](const std::string& clip) { requests.push_back(clip); };
    EXPECT_EQ(create_and_update_animation_players(world, nullptr, 0.0f, request), 0u);
    EXPECT_EQ(requests, std::vector<std::string>{"walk"});
    {
        // The block limits how long the lock is held. It must be released before the library is
        // locked again below and before the next update reads it.
        auto locked = library.lock();
        ASSERT_EQ(locked.entries().count("walk"), 1u);
        EXPECT_FALSE(locked.entries().at("walk").ready);
        EXPECT_EQ(locked.entries().count("fly"), 0u);
    }

    library.lock().entries()["walk"] = bend_entry();  // what the load stores
    // Only the walker gets a player. The flyer is looked at again on this call and still gives
    // rise to no request.
    EXPECT_EQ(create_and_update_animation_players(world, nullptr, 0.0f, request), 1u);
    EXPECT_TRUE(world.has<AnimationPlayer>(walker));
    EXPECT_FALSE(world.has<AnimationPlayer>(flyer));
    EXPECT_EQ(requests.size(), 1u);
}

TEST(AnimationPlayers, RepeatingWarningsAreThrottledPerEntityAndKind) {
    AnimationWarningThrottle throttle;
    ecs::World world;
    ecs::Entity a = world.spawn(EntityId{"a"});
    ecs::Entity b = world.spawn(EntityId{"b"});
    // The first warning starts the interval for this entity and kind. At 10.9 only 9.9 has passed
    // and the repeat is refused; at 11.0 the full 10 has passed and it is allowed. The refused
    // attempt in between did not restart the interval.
    EXPECT_TRUE(throttle.should_warn(1.0f, a, AnimationWarningThrottle::NoSkeleton));
    EXPECT_FALSE(throttle.should_warn(10.9f, a, AnimationWarningThrottle::NoSkeleton));
    EXPECT_TRUE(throttle.should_warn(10.9f, a, AnimationWarningThrottle::ModelNotLoaded));
    EXPECT_TRUE(throttle.should_warn(10.9f, b, AnimationWarningThrottle::NoSkeleton));
    EXPECT_TRUE(throttle.should_warn(11.0f, a, AnimationWarningThrottle::NoSkeleton));
    // Counting now starts from the warning at 11.0, so 20.5 is just 9.5 later and is refused.
    EXPECT_FALSE(throttle.should_warn(20.5f, a, AnimationWarningThrottle::NoSkeleton));
}

// Ten floats per bone, the bone's number in every translation component so a pose names itself.
std::vector<float> numbered_pose(std::size_t bones) {
    std::vector<float> floats;
    for (std::size_t j = 0; j < bones; ++j) {
        // Numbering starts at one, so even the first bone's translation differs from the zero of
        // an untouched transform.
        const float n = static_cast<float>(j + 1);
        // The layout is three floats of translation, four of rotation in x, y, z, w order, and
        // three of scale. The scale of 2 differs from a default, so a pose that sets only the
        // translation would be noticed.
        for (float f : {n, n, n, 0.0f, 0.0f, 0.0f, 1.0f, 2.0f, 2.0f, 2.0f})
            floats.push_back(f);
    }
    return floats;
}

// Queued poses live outside the world and are shared by the whole process. The test therefore
// empties the queue first, so that poses left by an earlier test are not counted.
TEST(PoseSinkDrain, QueuedPosesLandOnTheNamedBonesUnderTheSkeletonRoot) {
    using components::identity::Name;
    (void)vorn::animation::take_pending_poses();
    ecs::World world;
    // hero's skeleton roots at "rig": rig -> { arm, hips }, hips -> { spine, deep }. Children are
    // walked last to first, so the deeper "hips" is met after rig's own and loses the name.
    const ecs::Entity rig = world.spawn(EntityId{"rig"});
    // The arm can be found by name but has no Transform to write to, so its part of the pose is
    // skipped and not counted.
    const ecs::Entity arm = world.spawn(EntityId{"arm"}, Name{"arm"}, ecs::ChildOf{rig});
    const ecs::Entity hips =
        world.spawn(EntityId{"hips"}, Name{"hips"}, ecs::Transform{}, ecs::ChildOf{rig});
    const ecs::Entity spine =
        world.spawn(EntityId{"spine"}, Name{"spine"}, ecs::Transform{}, ecs::ChildOf{hips});
    const ecs::Entity deep =
        world.spawn(EntityId{"deep"}, Name{"hips"}, ecs::Transform{}, ecs::ChildOf{hips});
    (void)arm;
    Skeleton skeleton;
    skeleton.root_entity_id = "rig";
    world.spawn(EntityId{"hero"}, skeleton);
    // This skeleton names a root id that no entity has, so there is no hierarchy to search for
    // bones.
    world.spawn(EntityId{"lost"}, [] {
        Skeleton s;
        s.root_entity_id = "nowhere";
        return s;
    }());
    world.spawn(EntityId{"plain"}, Name{"hips"}, ecs::Transform{});  // no Skeleton

    // The stride is the number of floats for one bone. The poses built by numbered_pose use 10.
    auto bind = [](const char* entity, std::vector<std::string> bones, std::uint32_t stride) {
        return vorn::animation::bind_pose_sink({entity, std::move(bones), stride});
    };
    // The order of the names decides which floats a bone gets: hips takes number 1, arm 2, ghost 3
    // and spine 4. The spine's expected 4 shows that skipped bones still use up their place.
    const auto hero = bind("hero", {"hips", "arm", "ghost", "spine"}, 10);
    ASSERT_TRUE(vorn::animation::queue_pose_apply(hero, numbered_pose(4)));
    // These five are accepted by the queue and dropped only while draining. The second pose for
    // hero would give the hips the same translation as the first, so it is the count of posed
    // bones that shows its stride of 20 was refused.
    for (auto sink :
         {bind("lost", {"hips"}, 10), bind("plain", {"hips"}, 10), bind("gone", {"hips"}, 10),
          bind("hero", {"hips"}, 20), bind("switched_off", {"hips"}, 10)})
        ASSERT_TRUE(vorn::animation::queue_pose_apply(sink, numbered_pose(2)));

    const auto posed =
        drain_pose_buffer_sinks(world, [](std::string_view id) { return id != "switched_off"; });
    EXPECT_EQ(posed, 2u);  // hips and spine; arm has no transform, ghost no entity
    const auto* hips_t = world.get<ecs::Transform>(hips);
    EXPECT_EQ(hips_t->translation, glm::vec3(1.0f));
    EXPECT_EQ(hips_t->scale, glm::vec3(2.0f));
    // glm::quat takes w first, so this is the same rotation as the 0, 0, 0, 1 in the pose.
    EXPECT_EQ(hips_t->rotation, glm::quat(1, 0, 0, 0));
    EXPECT_EQ(world.get<ecs::Transform>(spine)->translation, glm::vec3(4.0f));
    // The lower bone named "hips" stays where it was. Had it won the name, it would stand at 1.
    EXPECT_EQ(world.get<ecs::Transform>(deep)->translation, glm::vec3(0.0f));
    // Draining takes the dropped poses out of the queue as well, so none of them is tried again in
    // a later frame.
    EXPECT_TRUE(vorn::animation::take_pending_poses().empty());
    EXPECT_EQ(drain_pose_buffer_sinks(world, nullptr), 0u);
}

}  // namespace

}  // namespace vorn::engine

namespace vorn::engine {
namespace {

using components::animation::BoneAttachment;

// A two-bone skeleton on an entity at x = 10: node 3 ("mixamorig:Hips") at y = 1, node 7
// ("Head") at y = 2 in the skeleton's space.
struct AttachmentWorld {
    ecs::World world;
    ecs::Entity rig;
    AttachmentWorld() {
        Skeleton skeleton;
        // The prefix on the first bone lets the tests tell an exact name match from a match on the
        // canonical form.
        skeleton.data.bone_names = {"mixamorig:Hips", "Head"};
        skeleton.data.node_indices = {3, 7};
        skeleton.data.parent_indices = {-1, 0};
        // Cached transforms are indexed by node number, not by bone, so reaching node 7 takes
        // eight slots. The unused ones stay at the identity.
        skeleton.cached_transforms.transforms.assign(8, glm::mat4(1.0f));
        skeleton.cached_transforms.transforms[3] = glm::translate(glm::mat4(1.0f), {0, 1, 0});
        skeleton.cached_transforms.transforms[7] = glm::translate(glm::mat4(1.0f), {0, 2, 0});
        components::transform::ObjectTransform object;
        object.matrix = glm::translate(glm::mat4(1.0f), {10, 0, 0});
        rig = world.spawn(EntityId{"rig"}, std::move(skeleton), object);
    }
    ecs::Entity attach(const std::string& parent, const std::string& bone) {
        BoneAttachment attachment;
        attachment.parent_id = parent;
        attachment.bone_name = bone;
        // The offset lies along z, which neither the rig's placement nor the bones use, so each
        // part of the final position can be told apart.
        attachment.local_offset = {0, 0, 0.5f};
        // The transform starts at the origin, and an attachment that cannot be placed is expected
        // to stay there.
        return world.spawn(EntityId{"item"}, ecs::Transform{}, attachment);
    }
};

TEST(BoneAttachments, AnAttachmentFollowsItsBoneFoundByNameOrCanonicalForm) {
    struct Case {
        const char* what;
        const char* parent;
        const char* bone;
        bool placed;
        glm::vec3 position;
        std::optional<std::size_t> node;
    };
    // The position adds up the rig, the bone and the offset: for "Head", (10, 0, 0) + (0, 2, 0) +
    // (0, 0, 0.5) = (10, 2, 0.5). "Hips" has no exact match and is found in "mixamorig:Hips" by
    // its canonical form.
    const Case cases[] = {
        {"exact name", "rig", "Head", true, {10, 2, 0.5f}, 7},
        {"canonical form", "rig", "Hips", true, {10, 1, 0.5f}, 3},
        {"no such bone", "rig", "Tail", false, {0, 0, 0}, std::nullopt},
        {"parent without a skeleton", "nobody", "Head", false, {0, 0, 0}, std::nullopt},
    };
    for (const Case& c : cases) {
        // A new world for each case keeps a node resolved in one case from leaking into the next.
        AttachmentWorld w;
        ecs::Entity item = w.attach(c.parent, c.bone);
        EXPECT_EQ(apply_bone_attachments(w.world), c.placed ? 1u : 0u) << c.what;
        const glm::vec3 position = w.world.get<ecs::Transform>(item)->translation;
        EXPECT_NEAR(glm::length(position - c.position), 0.0f, 1e-5f) << c.what;
        EXPECT_EQ(w.world.get<BoneAttachment>(item)->resolved_node_index, c.node) << c.what;
    }
}

TEST(BoneAttachments, AChangedSkeletonIsResolvedAgainAndTheAttachmentMoves) {
    AttachmentWorld w;
    ecs::Entity item = w.attach("rig", "Head");
    ASSERT_EQ(apply_bone_attachments(w.world), 1u);
    // The hash is copied out now, because the next call replaces it in the component. It records
    // the skeleton for which the resolved node is valid.
    const auto first_hash = w.world.get<BoneAttachment>(item)->resolved_skeleton_hash;
    ASSERT_TRUE(first_hash.has_value());

    // The bones renamed and renumbered: the stale node is dropped for the new one.
    auto* skeleton = w.world.get_mut<Skeleton>(w.rig);
    skeleton->data.bone_names = {"Head", "Neck"};
    skeleton->data.node_indices = {5, 6};
    // Node 5 gets a height of its own. Using the stale node 7 would give y = 2, and a slot left at
    // the identity would give 0.
    skeleton->cached_transforms.transforms[5] = glm::translate(glm::mat4(1.0f), {0, 4, 0});
    ASSERT_EQ(apply_bone_attachments(w.world), 1u);
    EXPECT_EQ(w.world.get<BoneAttachment>(item)->resolved_node_index, std::optional<std::size_t>(5));
    EXPECT_NE(w.world.get<BoneAttachment>(item)->resolved_skeleton_hash, first_hash);
    EXPECT_NEAR(w.world.get<ecs::Transform>(item)->translation.y, 4.0f, 1e-5f);
}

// What the entity projection's animation_state file shows: the state each evaluation leaves,
// kept while the graph is not advanced, gone with the graph, and only on the frame's thread.
TEST(AnimGraphSnapshots, FollowTheEvaluatedGraphsOnTheirThread) {
    using components::anim_graph::AnimGraphComponent;
    ecs::World world;
    auto graph = std::make_shared<vorn::animation::AnimGraph>();
    vorn::animation::AnimClipNode walk;
    walk.clip.name = "walk";
    walk.clip.duration = 2.0f;
    // A clip that does not loop can reach its end, which the later check of the finished flag
    // depends on.
    walk.looping = false;
    // The value returned by add is the node's index, 0 for the first one, and the snapshot reports
    // it as the output node.
    graph->output = graph->add(walk);
    const ecs::Entity driven = world.spawn(EntityId{"ent_walker"}, AnimGraphComponent{graph});
    (void)world.insert(driven, Skeleton{});
    // No skeleton to drive yet: the graph is not advanced and has no state to show.
    (void)world.spawn(EntityId{"ent_waiting"},
                      AnimGraphComponent{std::make_shared<vorn::animation::AnimGraph>()});

    // An empty filter makes each graph active. The clip moves from 0 to 0.5 seconds.
    evaluate_anim_graphs(world, 0.5f, {});
    auto state = anim_graph_snapshot("ent_walker");
    ASSERT_TRUE(state.has_value());
    EXPECT_EQ(state->node_count, 1u);
    EXPECT_EQ(state->output_node, std::optional<std::size_t>(0));
    ASSERT_EQ(state->clips.size(), 1u);
    EXPECT_EQ(state->clips[0].name, "walk");
    EXPECT_FLOAT_EQ(static_cast<float>(state->clips[0].time), 0.5f);
    EXPECT_FALSE(anim_graph_snapshot("ent_waiting").has_value());

    // Inactive this frame: the last state stands.
    evaluate_anim_graphs(world, 0.5f, [](std::string_view) { return false; });
    // The graph was not advanced: its time is still 0.5 and not 1.0, but the snapshot can still be
    // read.
    EXPECT_FLOAT_EQ(static_cast<float>(anim_graph_snapshot("ent_walker")->clips[0].time), 0.5f);
    // From 0.5 a step of 2 would reach 2.5. The clip is 2 seconds long, so its time is held at 2.0
    // and it is reported as finished.
    evaluate_anim_graphs(world, 2.0f, {});
    state = anim_graph_snapshot("ent_walker");
    EXPECT_TRUE(state->clips[0].finished);
    EXPECT_FLOAT_EQ(static_cast<float>(state->clips[0].time), 2.0f);

    // The flag starts as true, so only the other thread's lookup can turn it false. The join makes
    // sure that has happened before the flag is read.
    bool seen_elsewhere = true;
    std::thread([&] { seen_elsewhere = anim_graph_snapshot("ent_walker").has_value(); }).join();
    EXPECT_FALSE(seen_elsewhere);

    (void)world.remove<AnimGraphComponent>(driven);
    // The snapshot is looked up after another evaluation has run without the component, and by
    // then the old state must be gone.
    evaluate_anim_graphs(world, 0.1f, {});
    EXPECT_FALSE(anim_graph_snapshot("ent_walker").has_value());
}

}  // namespace
}  // namespace vorn::engine
