/*
 * Turns animation requests and graph state into node matrices held in each entity's Skeleton.
 * Commands rewrite the AnimationPlayerComponent; a difference between its current and previous
 * clip names makes the player builder create an AnimationPlayer, retargeted where a skeleton or
 * skin exists. Time is then copied from component to player, advanced and copied back, and
 * sampling turns playing players into matrices. Sampling, graph evaluation and rest-pose resets
 * write the same cached transforms, indexed by model node, and bone attachments read them, so
 * attachments follow a pose once its writer has run. Requests, caches and model access are shared
 * as world resources.
 */
#include "vorn_engine/animation_systems.hpp"

#include <cmath>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>
#include <ecs/hierarchy.hpp>
#include <ecs/transform.hpp>
#include <glm/matrix.hpp>
#include <transform_checks/transform_checks.hpp>
#include <ecs/world.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/quaternion.hpp>
#include <vorn_animation/anim_graph.hpp>
#include <vorn_animation/animation_library.hpp>
#include <vorn_animation/bone_mapping.hpp>
#include <vorn_animation/bone_names.hpp>
#include <vorn_components/anim_graph.hpp>
#include <vorn_components/identity.hpp>
#include <vorn_animation/pose_buffer.hpp>
#include <vorn_animation/skeleton_cache.hpp>
#include <vorn_components/transform.hpp>
#include <vorn_log/log.hpp>

namespace vorn::engine {
namespace {

using components::animation::AnimationPlayerComponent;
using components::animation::AnimationState;
using components::animation::CachedBoneTransforms;
using components::animation::Skeleton;
using components::identity::EntityId;
using vorn::animation::AnimationModel;
using vorn::animation::AnimationPlayer;
using vorn::log::RecordLevel;

// Where the root of an animated entity's model is, and the height it is held at.
struct RootHint {
    // Counts the model's nodes, not the skeleton's joints. It stays 0 when no root can be found.
    std::size_t node = 0;
    // Absent when there is neither a stored reference nor a rest matrix to read a height from.
    std::optional<float> reference_y;
};

// The Skeleton's own root: its root bone when set, else its first top-level joint, else its
// first joint; the height its stored reference, else the joint's rest height.
RootHint skeleton_root_hint(const Skeleton& skeleton) {
    const auto& data = skeleton.data;
    RootHint hint;
    // The top-level joint named "root", else the first top-level joint.
    std::optional<std::size_t> joint;
    // A negative parent marks a top-level joint. The first one is remembered while the search goes
    // on for one named "root": with top-level joints "hips" and "root", `joint` is first 0, then
    // 1, and the loop ends. The two lists may differ in length, so the walk stops with the
    // shorter.
    for (std::size_t j = 0; j < data.parent_indices.size() && j < data.node_indices.size(); ++j) {
        if (data.parent_indices[j] >= 0) continue;
        if (j < data.bone_names.size() &&
            vorn::animation::normalize_bone_name(data.bone_names[j]) == "root") {
            joint = j;
            break;
        }
        if (!joint) joint = j;
    }
    // Reached without a joint when no entry had a negative parent, for instance when the parent
    // list is empty.
    if (!joint && !data.node_indices.empty()) joint = 0;
    // The stored root bone is a node index, so the matching joint has to be looked up by node
    // before its rest height can be read. A node that is no joint clears `joint`, which keeps the
    // height of the unrelated joint found above from being used for it.
    if (skeleton.root_bone_index) {
        hint.node = *skeleton.root_bone_index;
        auto found = data.bone_by_node.find(hint.node);
        joint = found == data.bone_by_node.end() ? std::nullopt
                                                 : std::optional<std::size_t>(found->second);
    } else if (joint) {
        hint.node = data.node_indices[*joint];
    }
    if (skeleton.root_bone_reference_y) {
        hint.reference_y = skeleton.root_bone_reference_y;
    } else if (joint) {
        // glm matrices are column-major: column 3 holds the translation, and its element 1 is y. A
        // joint with neither a bind matrix nor an inverse bind leaves the height absent.
        if (auto rest = joint_bind_world_matrix(skeleton, *joint)) hint.reference_y = (*rest)[3][1];
    }
    return hint;
}

// The skin's root: its first top-level joint named "root", else its first top-level joint,
// else its first joint.
std::optional<std::size_t> skin_root(const AnimationModel& model) {
    // The model must have at least one skin; callers check this first, since front() on an empty
    // list is undefined.
    const auto& joints = model.skins.front().joints;
    if (joints.empty()) return std::nullopt;
    const std::unordered_set<std::size_t> in_skin(joints.begin(), joints.end());
    std::optional<std::size_t> first_top;
    for (std::size_t node : joints) {
        const auto parent = node < model.parents.size() ? model.parents[node] : std::nullopt;
        // A joint is top-level when its node has no parent or its parent lies outside the skin.
        // With joints 4 and 5, where 4 hangs under node 2 and 5 under 4, only node 4 qualifies.
        if (parent && in_skin.count(*parent)) continue;
        if (node < model.node_names.size() &&
            vorn::animation::normalize_bone_name(model.node_names[node]) == "root")
            return node;
        if (!first_top) first_top = node;
    }
    // There is no top-level joint only when each joint's parent is itself in the skin, which takes
    // a loop in the parent links. The first joint then serves, so a skin that has joints yields a
    // root.
    return first_top ? first_top : std::optional<std::size_t>(joints.front());
}

// A model's root without a Skeleton: its first skin's root, else node 0, held at that node's rest
// height. A skin holding both a "root" and a "root.x" joint is ambiguous, which is worth a warning
// since the pick decides where root motion is read.
RootHint model_root_hint(const AnimationModel& model) {
    RootHint hint;
    if (!model.skins.empty()) {
        if (auto root = skin_root(model)) {
            hint.node = *root;
            // These two flags serve the message alone; the root was already chosen above and is
            // not changed by them.
            bool plain = false;
            bool dotted = false;
            for (std::size_t node : model.skins.front().joints) {
                if (node >= model.node_names.size()) continue;
                const std::string name = vorn::animation::normalize_bone_name(model.node_names[node]);
                plain = plain || name == "root";
                dotted = dotted || name.starts_with("rootx");
            }
            const std::string_view chosen = hint.node < model.node_names.size()
                                                ? std::string_view(model.node_names[hint.node])
                                                : std::string_view();
            if (plain && dotted)
                VORN_LOG_TYPED(RecordLevel::Warn, "ANIMATION",
                               "warning: Both 'root' and 'root.x' bones exist in skeleton. "
                               "Selected '{}' as root bone (node index {})",
                               chosen, hint.node);
            else
                VORN_LOG_TYPED(RecordLevel::Debug, "ANIMATION",
                               "Selected root bone: '{}' (node index {})", chosen, hint.node);
        }
    }
    // The height is read from the node's local rest matrix, so it is measured relative to the
    // node's parent. This also runs for a model without skins, where node 0 is used, and leaves
    // the height absent when the model has no rest matrix for the node.
    if (hint.node < model.rest_locals.size()) hint.reference_y = model.rest_locals[hint.node][3][1];
    return hint;
}

// The root hint of a model shown without a Skeleton is worked out once per model key.
RootHint cached_model_root_hint(AnimationRootCache* cache, const std::string& key,
                                const AnimationModel& model) {
    // Without the cache resource the hint is computed on each call, with the same result but
    // repeated log messages. With it, the model is searched, and the choice logged, on the first
    // call for a key alone; later calls return the stored hint without looking at the model.
    if (!cache) return model_root_hint(model);
    auto found = cache->hints.find(key);
    if (found == cache->hints.end()) {
        const RootHint hint = model_root_hint(model);
        found = cache->hints.emplace(key, AnimationRootCache::Hint{hint.node, hint.reference_y})
                    .first;
    }
    return RootHint{found->second.node, found->second.reference_y};
}

}  // namespace

void AnimationCommandQueue::play(std::string entity_id, std::string clip_id) {
    play_requests.emplace_back(std::move(entity_id), std::move(clip_id));
}

void AnimationCommandQueue::set(std::string entity_id, std::string clip_id) {
    // The record must be made before the next line moves both strings away.
    active_animations[entity_id] = clip_id;
    play(std::move(entity_id), std::move(clip_id));
}

void AnimationCommandQueue::stop(std::string entity_id) {
    stop_requests.push_back(std::move(entity_id));
}

// Works on entities that have an AnimationPlayerComponent, found by id. The player itself is not
// created here: changing the clip name is what makes create_and_update_animation_players build one
// later.
void process_animation_commands(ecs::World& world) {
    auto* queue = world.resource_mut<AnimationCommandQueue>();
    if (!queue) return;
    // Both lists are taken out and left empty before anything is applied, so a request is handled
    // in one run and not again, even when its entity is not found.
    auto plays = std::exchange(queue->play_requests, {});
    auto stops = std::exchange(queue->stop_requests, {});
    if (plays.empty() && stops.empty()) return;

    std::unordered_map<std::string, ecs::Entity> by_id;
    // Maps ids to entities once for both lists. emplace keeps the first entity met if two share an
    // id.
    world.query<ecs::Entity, ecs::Read<EntityId>, ecs::With<AnimationPlayerComponent>>().each(
        [&](ecs::Entity entity, const EntityId& id) { by_id.emplace(id.id, entity); });

    for (auto& [entity_id, clip] : plays) {
        auto found = by_id.find(entity_id);
        if (found == by_id.end()) {
            VORN_WARN(
                "[process_animation_commands] Entity '{}' not found or missing "
                "AnimationPlayerComponent",
                entity_id);
            continue;
        }
        auto* player = world.get_mut<AnimationPlayerComponent>(found->second);
        // The old name is kept so that the player builder can see a change. From "idle", a play of
        // "walk" leaves previous "idle" and current "walk", which differ, so a new player is
        // built. A play of the clip already named leaves both equal: an existing player is kept
        // and simply starts again from time 0.
        player->previous_animation_name = player->animation_name;
        player->animation_name = std::move(clip);
        player->time = 0.0f;
        player->state = AnimationState::Playing;
    }
    // Stops run after all plays, so an entity named in both lists ends up stopped, whichever
    // request was queued first.
    for (auto& entity_id : stops) {
        auto found = by_id.find(entity_id);
        if (found == by_id.end()) continue;
        auto* player = world.get_mut<AnimationPlayerComponent>(found->second);
        player->state = AnimationState::Stopped;
        player->time = 0.0f;
        // With the name gone, the player builder passes this entity over; otherwise it would find
        // a named clip without a player and build one again.
        player->animation_name.reset();
        player->previous_animation_name.reset();
        if (world.has<AnimationPlayer>(found->second))
            (void)world.remove<AnimationPlayer>(found->second);
        // The record goes now rather than waiting for cleanup_stopped_animations. The rest-pose
        // request stays queued until reset_bind_pose_transforms takes it.
        queue->active_animations.erase(entity_id);
        queue->bind_pose_resets.push_back(entity_id);
    }
}

void update_animation_time(ecs::World& world, float dt) {
    // The playing entities are gathered from a read-only query first, so stopped and paused ones
    // are not fetched for writing.
    std::vector<ecs::Entity> playing;
    world.query<ecs::Entity, ecs::Read<AnimationPlayerComponent>>().each(
        [&](ecs::Entity entity, const AnimationPlayerComponent& component) {
            if (component.state == AnimationState::Playing) playing.push_back(entity);
        });
    for (ecs::Entity entity : playing) {
        auto* component = world.get_mut<AnimationPlayerComponent>(entity);
        auto* player = world.get_mut<AnimationPlayer>(entity);
        if (!player) {
            // Without a player there is no clip length to wrap or stop at. With dt 0.5, speed 2
            // and time 1, the new time is 0.5 x 2 + 1 = 2; a negative speed runs it backwards.
            component->time = std::fma(dt, component->speed, component->time);
            continue;
        }
        // The component is the authority for speed, looping and time, so a seek or restart made
        // there reaches the player before it advances. Copying these after advance would throw
        // such changes away.
        player->speed = component->speed;
        player->looping = component->looping;
        player->playing = true;
        player->time = component->time;
        player->advance(dt);
        component->time = player->time;
        // A clip that ran out is reported by advance through `playing`; passing it on as Stopped
        // keeps the entity out of the next step's list. The clip name stays on the component,
        // unlike after a stop request.
        component->state = player->playing ? AnimationState::Playing : AnimationState::Stopped;
    }
}

void sync_active_animations(ChangedAnimationPlayers& players, AnimationCommandQueue& queue) {
    players.each([&](const EntityId& id, const AnimationPlayerComponent& player) {
        // A clip that ran out still has its name, so it is recorded here even though it has
        // stopped. Running cleanup_stopped_animations afterwards on the same changes takes that
        // record away; in the opposite order it would come back.
        if (player.animation_name) queue.active_animations[id.id] = *player.animation_name;
    });
}

void cleanup_stopped_animations(ChangedAnimationPlayers& players, AnimationCommandQueue& queue) {
    players.each([&](const EntityId& id, const AnimationPlayerComponent& player) {
        if (player.state == AnimationState::Stopped) queue.active_animations.erase(id.id);
    });
}

// The result has exactly one matrix per input, in the same order, whatever the cache held before.
// Replacing a bad matrix instead of skipping it keeps the later indices matched to their nodes.
void store_bone_transforms(CachedBoneTransforms& cached, std::span<const glm::mat4> matrices) {
    cached.transforms.resize(matrices.size(), glm::mat4(1.0f));
    for (std::size_t i = 0; i < matrices.size(); ++i) {
        if (transform_checks::is_valid_transform_matrix(matrices[i])) {
            cached.transforms[i] = matrices[i];
            continue;
        }
        const auto parts = transform_checks::decompose_transform_matrix(matrices[i]);
        VORN_LOG_TYPED(RecordLevel::Warn, "ANIMATION",
                       "⚠️ [CachedBoneTransforms] Invalid transform for bone {}: "
                       "translation=[{:.3f}, {:.3f}, {:.3f}], scale=[{:.3f}, {:.3f}, {:.3f}], "
                       "using identity",
                       i, parts.translation.x, parts.translation.y, parts.translation.z,
                       parts.scale.x, parts.scale.y, parts.scale.z);
        cached.transforms[i] = glm::mat4(1.0f);
    }
    // Raised even when the matrices equal the old ones or the input is empty, so the version
    // counts writes, not differences.
    ++cached.version;
}

SkinJointMatrices skin_joint_matrices(std::span<const glm::mat4> nodes,
                                      const vorn::animation::SkeletonData& skeleton) {
    SkinJointMatrices out;
    const std::size_t joints = skeleton.node_indices.size();
    out.joints.reserve(joints);
    out.joint_globals.reserve(joints);
    for (std::size_t i = 0; i < joints; ++i) {
        // Joints are numbered by the skin, `nodes` by the model. If joint 1 refers to node 5 and
        // only 3 node matrices are given, the joint falls back to its own bind matrix at index 1,
        // not 5.
        const auto node = skeleton.node_indices[i];
        glm::mat4 m(1.0f);
        if (node < nodes.size())
            m = nodes[node];
        else if (skeleton.bind_globals && i < skeleton.bind_globals->size())
            m = (*skeleton.bind_globals)[i];
        const glm::mat4 inverse_bind =
            i < skeleton.inverse_binds.size() ? skeleton.inverse_binds[i] : glm::mat4(1.0f);
        out.joint_globals.push_back(m);
        // The inverse bind is applied first: it takes a vertex from the bind pose into the joint's
        // space, and the world matrix then carries it to the current pose. For a joint still in
        // its bind pose the two cancel out and the vertex stays where it was.
        out.joints.push_back(m * inverse_bind);
    }
    return out;
}

std::optional<glm::mat4> joint_bind_world_matrix(const Skeleton& skeleton, std::size_t joint) {
    const auto& data = skeleton.data;
    // The stored bind matrix is preferred because it needs no inversion. The fallback relies on an
    // inverse bind being the inverse of the joint's world matrix in the bind pose.
    if (data.bind_globals && joint < data.bind_globals->size()) return (*data.bind_globals)[joint];
    if (joint < data.inverse_binds.size()) return glm::inverse(data.inverse_binds[joint]);
    return std::nullopt;
}

// Works in three passes: it collects jobs from the world, has the sampler process them together,
// then writes the results back. The world is not written to while the first pass reads from it,
// apart from the root cache resource.
std::vector<AnimatedPose> update_animation_bone_transforms(
    ecs::World& world, const std::function<bool(std::string_view entity_id)>& is_active) {
    std::vector<AnimatedPose> poses;
    const auto* source = world.resource<AnimationModelSource>();
    if (!source || !source->model_key || !source->model) return poses;

    struct Job {
        ecs::Entity entity;
        std::string model_key;
        // Shared ownership keeps the model alive through sampling, which sees it as a plain
        // pointer.
        std::shared_ptr<const AnimationModel> model;
        vorn::animation::AnimatedObject object;
    };
    std::vector<Job> jobs;
    auto* root_cache = world.resource_mut<AnimationRootCache>();
    world
        .query<ecs::Entity, ecs::Read<EntityId>, ecs::Read<AnimationPlayer>, ecs::Maybe<Skeleton>>()
        .each([&](ecs::Entity entity, const EntityId& id, const AnimationPlayer& player,
                  const Skeleton* skeleton) {
            if ((is_active && !is_active(id.id)) || !player.playing || player.animations.empty())
                return;
            auto key = source->model_key(entity);
            if (!key) return;
            auto model = source->model(*key);
            if (!model) return;
            // The hint must be taken before the job is built, since building it moves the key and
            // the model out of these variables.
            const RootHint hint = skeleton ? skeleton_root_hint(*skeleton)
                                           : cached_model_root_hint(root_cache, *key, *model);
            Job job{entity, std::move(*key), std::move(model), {}};
            job.object.root = hint.node;
            job.object.model_name = job.model_key;
            job.object.player = player;
            job.object.root_y_override = hint.reference_y;
            jobs.push_back(std::move(job));
        });
    if (jobs.empty()) return poses;

    std::vector<vorn::animation::AnimatedObject> objects;
    // The keys are views into the jobs' strings and the values point at the models the jobs hold,
    // so `jobs` must not grow or be reordered from here until sampling is done. Entities showing
    // the same model share one entry.
    std::unordered_map<std::string_view, const AnimationModel*> models;
    objects.reserve(jobs.size());
    for (const Job& job : jobs) {
        objects.push_back(job.object);
        models.emplace(job.model_key, job.model.get());
    }
    auto results = vorn::animation::update_animated_objects(objects, {}, [&](std::string_view key) {
        auto found = models.find(key);
        return found == models.end() ? nullptr : found->second;
    });

    for (auto& result : results) {
        // Objects were added in job order, so the object index in a result is also the index of
        // its job.
        const Job& job = jobs[result.object_index];
        if (result.invalid_globals > 0)
            VORN_LOG_TYPED(RecordLevel::Warn, "ANIMATION",
                           "warning: {} invalid global node transforms detected (replaced with "
                           "identity) for object_index={}",
                           result.invalid_globals, result.object_index);
        if (result.invalid_joints > 0)
            VORN_LOG_TYPED(RecordLevel::Warn, "ANIMATION",
                           "warning: {} invalid joint matrices detected (replaced with identity) "
                           "for object_index={}",
                           result.invalid_joints, result.object_index);
        // The cache takes its copy first, because the next statement moves the matrices into the
        // returned pose. An entity without a Skeleton still gets a pose for the renderer, but
        // nothing is stored for it.
        if (auto* skeleton = world.get_mut<Skeleton>(job.entity))
            store_bone_transforms(skeleton->cached_transforms, result.globals);
        poses.push_back(AnimatedPose{job.entity, job.model_key, std::move(result.globals),
                                     std::move(result.joint_matrices),
                                     std::move(result.joint_globals)});
    }
    return poses;
}

std::size_t drain_pose_buffer_sinks(
    ecs::World& world, const std::function<bool(std::string_view entity_id)>& is_active) {
    // Taking the poses empties the queue at once, so one that is passed over below is not tried
    // again in a later run.
    const std::vector<vorn::animation::PendingPose> pending = vorn::animation::take_pending_poses();
    if (pending.empty()) return 0;
    std::unordered_map<std::string, ecs::Entity> by_id;
    world.query<ecs::Entity, ecs::Read<EntityId>>().each(
        [&](ecs::Entity entity, const EntityId& id) { by_id.emplace(id.id, entity); });
    std::size_t posed = 0;
    for (const auto& pose : pending) {
        if ((is_active && !is_active(pose.entity_id)) ||
            pose.stride != vorn::animation::kPoseRecordFloats)
            continue;
        auto target = by_id.find(pose.entity_id);
        if (target == by_id.end()) continue;
        const auto* skeleton = world.get<Skeleton>(target->second);
        if (!skeleton) continue;
        // An empty root id means that the bones hang under the entity itself. A root id that
        // matches no entity drops the pose instead of falling back to the entity.
        ecs::Entity root = target->second;
        if (!skeleton->root_entity_id.empty()) {
            auto found = by_id.find(skeleton->root_entity_id);
            if (found == by_id.end()) continue;
            root = found->second;
        }
        // Depth first from the root; the first entity met under a name keeps it. Children go on
        // the stack in their stored order, so they are visited last to first.
        std::unordered_map<std::string_view, ecs::Entity> bones;
        // Since the last stored child is visited first, it is the one kept when two siblings share
        // a name. The root entity's own name counts as a bone too.
        std::vector<ecs::Entity> stack{root};
        while (!stack.empty()) {
            const ecs::Entity entity = stack.back();
            stack.pop_back();
            if (const auto* name = world.get<components::identity::Name>(entity))
                bones.emplace(name->name, entity);
            if (const auto* children = world.get<ecs::Children>(entity))
                for (ecs::Entity child : children->entities)
                    if (world.contains(child)) stack.push_back(child);
        }
        for (std::size_t j = 0; j < pose.bone_order.size(); ++j) {
            // A record is read only when it is there in full. With 25 floats and three bones, the
            // first two need 10 and 20 and are applied; the third needs 30, so the loop ends.
            if (pose.floats.size() < 10 * (j + 1)) break;
            auto bone = bones.find(pose.bone_order[j]);
            if (bone == bones.end()) continue;
            auto* transform = world.get_mut<ecs::Transform>(bone->second);
            if (!transform) continue;
            const float* f = pose.floats.data() + 10 * j;
            transform->translation = glm::vec3(f[0], f[1], f[2]);
            // The record holds the rotation as x, y, z, w in floats 3 to 6, while this glm
            // constructor takes w first. Floats 0 to 2 are the translation and 7 to 9 the scale.
            transform->rotation = glm::quat(f[6], f[3], f[4], f[5]);
            transform->scale = glm::vec3(f[7], f[8], f[9]);
            // Counts writes, so a bone posed by two queued applies counts twice, and the later one
            // is what remains.
            ++posed;
        }
    }
    return posed;
}

void reset_bind_pose_transforms(ecs::World& world) {
    auto* queue = world.resource_mut<AnimationCommandQueue>();
    if (!queue || queue->bind_pose_resets.empty()) return;
    // The requests are taken before the model source is looked at, so each gets one attempt: an
    // entity whose model is not available in this run is not reset by a later one.
    const auto resets = std::exchange(queue->bind_pose_resets, {});
    // A set, so several stops of one entity reset it once and raise its version once.
    const std::unordered_set<std::string> ids(resets.begin(), resets.end());
    const auto* source = world.resource<AnimationModelSource>();
    if (!source || !source->model_key || !source->model) return;
    std::vector<ecs::Entity> targets;
    world.query<ecs::Entity, ecs::Read<EntityId>, ecs::With<Skeleton>>().each(
        [&](ecs::Entity entity, const EntityId& id) {
            if (ids.count(id.id)) targets.push_back(entity);
        });
    for (ecs::Entity entity : targets) {
        const auto key = source->model_key(entity);
        if (!key) continue;
        const auto model = source->model(*key);
        if (!model || model->rest_locals.empty()) continue;
        std::vector<glm::mat4> rest(model->rest_locals.size(), glm::mat4(1.0f));
        // The ordered computation is used only when the model marks its order valid and it has one
        // entry per node; otherwise the general one works from the parent links alone.
        if (model->order_valid && model->order.size() == rest.size())
            vorn::animation::compute_global_transforms_ordered(model->rest_locals, model->parents,
                                                               model->order, rest);
        else
            vorn::animation::compute_global_transforms(model->rest_locals, model->parents, rest);
        // The entity was found through a query requiring a Skeleton and nothing has removed it
        // since, so the pointer is not null.
        auto& cached = world.get_mut<Skeleton>(entity)->cached_transforms;
        cached.transforms = std::move(rest);
        ++cached.version;
    }
}

}  // namespace vorn::engine

namespace vorn::engine {
namespace {

using vorn::animation::SkeletonCacheEntry;
using vorn::animation::SkeletonData;

// Whether the library manifest ("animations.json") lists the clip id.
bool manifest_lists(const vorn::animation::AnimationLibraryResource* manifest,
                    const std::string& clip_id) {
    if (manifest == nullptr || !manifest->shared) return false;
    // The lock covers just this lookup and is released on return, before the caller locks the clip
    // library.
    std::lock_guard lock(manifest->shared->mutex);
    return manifest->shared->library.find(clip_id) != nullptr;
}

// The model's first skin as a skeleton: its joints in order, each joint's parent its nearest
// ancestor among them.
SkeletonData skin_skeleton(const AnimationModel& model) {
    // The model must have a skin. The result has equally long lists for names, nodes, parents and
    // inverse binds, all indexed by joint; bind_globals is left unset, so rest matrices come from
    // the inverse binds.
    SkeletonData data;
    const auto& joints = model.skins.front().joints;
    std::unordered_map<std::size_t, std::size_t> joint_of_node;
    for (std::size_t j = 0; j < joints.size(); ++j)
        joint_of_node.emplace(joints[j], j);
    for (std::size_t j = 0; j < joints.size(); ++j) {
        const std::size_t node = joints[j];
        // An unnamed node gets a name made from its index, such as "node_7", so that each joint
        // has a non-empty name to be looked up by.
        std::string name = node < model.node_names.size() && !model.node_names[node].empty()
                               ? model.node_names[node]
                               : fmt::format("node_{}", node);
        std::int32_t parent = -1;
        std::size_t steps = 0;
        // Climbs until an ancestor is a joint, skipping nodes outside the skin. For a chain of
        // nodes 0, 1, 2 with joints at 0 and 2, the joint of node 2 passes node 1 and gets joint 0
        // as parent. The step count ends the climb if the parent links form a loop; -1 then
        // stands, marking a top-level joint.
        for (auto at = node < model.parents.size() ? model.parents[node] : std::nullopt;
             at && steps++ < model.parents.size();
             at = *at < model.parents.size() ? model.parents[*at] : std::nullopt) {
            if (auto found = joint_of_node.find(*at); found != joint_of_node.end()) {
                parent = static_cast<std::int32_t>(found->second);
                break;
            }
        }
        // The name is copied here before the next line moves it. If two joints share a name, the
        // lookup keeps the first.
        data.bone_by_name.emplace(name, j);
        data.bone_names.push_back(std::move(name));
        data.node_indices.push_back(node);
        data.parent_indices.push_back(parent);
        data.bone_by_node.emplace(node, j);
        const auto& binds = model.skins.front().inverse_binds;
        data.inverse_binds.push_back(j < binds.size() ? binds[j] : glm::mat4(1.0f));
    }
    return data;
}

// What is needed to build one player, copied out of the query so that players can be inserted
// after the iteration has ended. The first three fields are filled by position, so their order
// matters.
struct PlayerRecord {
    std::string entity_id;
    std::string model_key;
    std::string clip_id;
    // Present only for an entity with its own Skeleton. Its absence makes the builder turn to the
    // model's first skin instead.
    std::optional<SkeletonData> target;
    std::optional<std::size_t> root_node;
    std::optional<float> root_reference_y;
    ecs::Entity entity;
    float time = 0.0f;
    bool playing = false;
    bool looping = false;
};

// Gives the clip mapped onto `target`, using the caches at two levels: ten clips made for one
// source skeleton and played on one target need a single bone mapping but ten stored clips.
// Without a source skeleton there is nothing to map from, and the result is empty.
std::optional<vorn::animation::NodeAnimation> clip_for(AnimationRetargetCaches& caches,
                                                       const std::string& clip_id,
                                                       const vorn::animation::AnimationClip& clip,
                                                       const std::optional<SkeletonData>& source,
                                                       const SkeletonData& target) {
    if (!source) return std::nullopt;
    const std::uint64_t target_hash = vorn::animation::skeleton_hash(target);
    if (auto cached = caches.clips.find({clip_id, target_hash}); cached != caches.clips.end())
        return cached->second;
    const std::uint64_t source_hash = vorn::animation::skeleton_hash(*source);
    auto mapping = caches.mappings.find({source_hash, target_hash});
    if (mapping == caches.mappings.end())
        mapping = caches.mappings
                      .emplace(std::pair(source_hash, target_hash),
                               vorn::animation::map_bones(*source, target))
                      .first;
    auto retargeted = vorn::animation::retarget_anim_asset(vorn::animation::node_animation(clip),
                                                           mapping->second, *source, target);
    // A failure is not stored, so a later call tries again; the bone mapping made above is kept.
    if (!retargeted) {
        VORN_LOG_TYPED(RecordLevel::Warn, "ANIMATION",
                       "[Animation] Failed to retarget animation '{}': {}", clip_id,
                       retargeted.error());
        return std::nullopt;
    }
    caches.clips[{clip_id, target_hash}] = *retargeted;
    return std::move(*retargeted);
}

}  // namespace

bool AnimationWarningThrottle::should_warn(float now, ecs::Entity entity, Kind kind) {
    // try_emplace leaves an existing time alone, so the first call for a pair warns and later ones
    // compare with the last warning given. After a warning at 100 s, a call at 105 s is refused
    // without moving the time, and one at 110 s warns again because 10 is not less than 10.
    auto [at, fresh] = last.try_emplace({entity, kind}, now);
    if (fresh) return true;
    if (now - at->second < 10.0f) return false;
    at->second = now;
    return true;
}

void validate_animation_requires_skeleton(ecs::World& world, float now) {
    auto* throttle = world.resource_mut<AnimationWarningThrottle>();
    if (!throttle) return;
    world.query<ecs::Entity, ecs::With<AnimationPlayerComponent>, ecs::Without<Skeleton>>().each(
        [&](ecs::Entity entity) {
            if (throttle->should_warn(now, entity, AnimationWarningThrottle::NoSkeleton))
                VORN_LOG_TYPED(RecordLevel::Warn, "ANIMATION",
                               "⚠️ Entity {} has AnimationPlayerComponent but no Skeleton "
                               "component. Animation requires Skeleton.",
                               ecs::to_string(entity));
        });
}

// Picks the entities first, then updates the flags of the remaining players, then builds. An
// entity that cannot be served yet, because its model or clip is still missing, is simply passed
// over and comes up again in the next run.
std::size_t create_and_update_animation_players(
    ecs::World& world, const std::function<bool(std::string_view entity_id)>& is_active, float now,
    const std::function<void(const std::string& clip_id)>& request_clip) {
    const auto* source = world.resource<AnimationModelSource>();
    std::vector<PlayerRecord> records;
    std::unordered_set<ecs::Entity> queued;
    world
        .query<ecs::Entity, ecs::Read<EntityId>, ecs::Read<AnimationPlayerComponent>,
               ecs::Maybe<Skeleton>>()
        .each([&](ecs::Entity entity, const EntityId& id, const AnimationPlayerComponent& settings,
                  const Skeleton* skeleton) {
            if (is_active && !is_active(id.id)) return;
            if (!settings.animation_name) return;
            // Both are optional: a component that names its first clip has no previous name, which
            // counts as a change.
            const bool changed = settings.animation_name != settings.previous_animation_name;
            const bool has_player = world.has<AnimationPlayer>(entity);
            // An unchanged name still goes on when there is no player, which covers a player that
            // was removed or not built yet.
            if (!changed && (has_player || queued.count(entity))) return;
            std::optional<std::string> key;
            if (source && source->model_key) key = source->model_key(entity);
            if (!key) {
                VORN_LOG_TYPED(RecordLevel::Warn, "ANIMATION",
                               "[create_and_update_animation_players] Entity '{}' has animation "
                               "'{}' but no model URL in ComponentRenderables",
                               id.id, *settings.animation_name);
                return;
            }
            PlayerRecord record{id.id, std::move(*key), *settings.animation_name};
            record.entity = entity;
            record.time = settings.time;
            record.playing = settings.state == AnimationState::Playing;
            record.looping = settings.looping;
            if (skeleton) {
                // The skeleton data is copied, as the record outlives the query that lends the
                // pointer.
                record.target = skeleton->data;
                const RootHint hint = skeleton_root_hint(*skeleton);
                record.root_node = hint.node;
                record.root_reference_y = hint.reference_y;
            }
            records.push_back(std::move(record));
            queued.insert(entity);
        });

    // Players already built follow the component's flags.
    world
        .query<ecs::Entity, ecs::Read<EntityId>, ecs::Read<AnimationPlayerComponent>,
               ecs::Write<AnimationPlayer>>()
        .each([&](ecs::Entity entity, const EntityId&, const AnimationPlayerComponent& settings,
                  AnimationPlayer& player) {
            // An entity picked for building gets these flags from its record along with the new
            // player.
            if (queued.count(entity)) return;
            player.playing = settings.state == AnimationState::Playing;
            player.looping = settings.looping;
        });

    const auto* library = world.resource<vorn::animation::SkeletonCache>();
    const auto* manifest = world.resource<vorn::animation::AnimationLibraryResource>();
    auto* caches = world.resource_mut<AnimationRetargetCaches>();
    auto* throttle = world.resource_mut<AnimationWarningThrottle>();
    // Several entities waiting for the same clip lead to one request in this run; the next run
    // starts with an empty set and asks again if the clip is still not ready.
    std::unordered_set<std::string> requested;
    std::size_t built = 0;
    for (PlayerRecord& record : records) {
        auto model = source && source->model ? source->model(record.model_key) : nullptr;
        if (!model) {
            if (!throttle ||
                throttle->should_warn(now, record.entity, AnimationWarningThrottle::ModelNotLoaded))
                VORN_LOG_TYPED(RecordLevel::Warn, "ANIMATION",
                               "[create_and_update_animation_players] Model '{}' not found for "
                               "entity '{}'",
                               record.model_key, record.entity_id);
            continue;
        }
        if (!library) continue;
        std::optional<vorn::animation::SkeletonCacheEntry> entry;
        // A clip the manifest lists gets its entry here, so the load keeps what it reads (the
        // manifest is asked before the library is locked: one lock at a time).
        const bool listed = manifest_lists(manifest, record.clip_id);
        {
            auto locked = library->lock();
            auto found = locked.entries().find(record.clip_id);
            // The new entry is neither ready nor filled, so it leads straight to the load request
            // below. A clip id found neither in the library nor in the manifest gets no entry and
            // is not requested.
            if (found == locked.entries().end() && listed)
                found = locked.entries().emplace(record.clip_id, SkeletonCacheEntry{}).first;
            // The entry is copied so that the lock can be released before retargeting.
            if (found != locked.entries().end()) entry = found->second;
        }
        if (!entry) continue;
        if (!entry->ready || !entry->clip) {
            if (request_clip && requested.insert(record.clip_id).second)
                request_clip(record.clip_id);
            continue;
        }

        std::optional<vorn::animation::NodeAnimation> clip;
        // Stands in when the world has no cache resource. It lasts for one record, so nothing is
        // reused between entities then.
        AnimationRetargetCaches scratch;
        AnimationRetargetCaches& cache = caches ? *caches : scratch;
        if (record.target) {
            clip = clip_for(cache, record.clip_id, *entry->clip, entry->skeleton, *record.target);
        } else if (!model->skins.empty()) {
            clip = clip_for(cache, record.clip_id, *entry->clip, entry->skeleton,
                            skin_skeleton(*model));
        } else {
            // A model without skins has no joints to map onto, so the clip's node animation is
            // used unchanged and needs no source skeleton.
            clip = vorn::animation::node_animation(*entry->clip);
        }
        if (!clip) {
            VORN_LOG_TYPED(RecordLevel::Warn, "ANIMATION",
                           "[create_and_update_animation_players] Failed to create "
                           "AnimationPlayer for '{}' animation '{}'",
                           record.entity_id, record.clip_id);
            continue;
        }
        AnimationPlayer player = AnimationPlayer::create({std::move(*clip)});
        player.time = record.time;
        player.playing = record.playing;
        player.looping = record.looping;
        // The root is the Skeleton's when the entity has one, else the first skin's. With neither
        // it stays absent and the player gets no root node.
        std::optional<std::size_t> root = record.root_node;
        if (!record.target && !model->skins.empty()) root = skin_root(*model);
        if (root && *root < model->rest_locals.size()) {
            glm::vec3 reference =
                transform_checks::decompose_transform_matrix(model->rest_locals[*root]).translation;
            // The Skeleton's reference replaces the height alone. A rest translation of (0, 0.9,
            // 0) with a reference of 1.0 gives (0, 1.0, 0).
            if (record.target && record.root_reference_y) reference.y = *record.root_reference_y;
            player.set_root_node(reference, *root);
        }
        (void)world.insert(record.entity, std::move(player));
        // Marks the clip as built. It must come after the steps that can fail: each `continue`
        // above leaves the names as they were, and that is what brings the entity back in the next
        // run.
        if (auto* settings = world.get_mut<AnimationPlayerComponent>(record.entity))
            settings->previous_animation_name = settings->animation_name;
        ++built;
    }
    return built;
}

namespace {

// A name without a canonical form stands for itself, so such names still match when they are
// equal.
std::string bone_key(std::string_view name) {
    if (auto canonical = vorn::animation::canonical_bone_name(name)) return *canonical;
    return std::string(name);
}

std::optional<std::size_t> attachment_node(const vorn::animation::SkeletonData& data,
                                           const std::string& bone_name) {
    // The exact names are all tried before the canonical ones, so an exact match late in the list
    // wins over a canonical match earlier. The result is a node index, which is how the cached
    // transforms are numbered.
    const std::size_t count = std::min(data.bone_names.size(), data.node_indices.size());
    for (std::size_t i = 0; i < count; ++i)
        if (data.bone_names[i] == bone_name) return data.node_indices[i];
    const std::string wanted = bone_key(bone_name);
    for (std::size_t i = 0; i < count; ++i)
        if (bone_key(data.bone_names[i]) == wanted) return data.node_indices[i];
    return std::nullopt;
}

glm::mat4 trs(const glm::vec3& t, const glm::quat& r, const glm::vec3& s) {
    // Scale is applied first, then rotation, then translation. The point (1, 0, 0) with scale 2, a
    // quarter turn about z and translation (0, 0, 5) becomes (2, 0, 0), then (0, 2, 0), then (0,
    // 2, 5).
    return glm::translate(glm::mat4(1.0f), t) * glm::mat4_cast(r) * glm::scale(glm::mat4(1.0f), s);
}

}  // namespace

// Reads the cached transforms as they stand at the call, so the pass that poses the parent has to
// run first for the attachment to follow in the same frame.
std::size_t apply_bone_attachments(ecs::World& world) {
    using components::animation::BoneAttachment;
    std::unordered_map<std::string, ecs::Entity> skeletons;
    world.query<ecs::Entity, ecs::Read<EntityId>, ecs::With<Skeleton>>().each(
        [&](ecs::Entity entity, const EntityId& id) { skeletons.emplace(id.id, entity); });
    if (skeletons.empty()) return 0;
    std::vector<ecs::Entity> attached;
    world.query<ecs::Entity, ecs::Read<BoneAttachment>>().each(
        [&](ecs::Entity entity, const BoneAttachment&) { attached.push_back(entity); });

    std::size_t placed = 0;
    for (ecs::Entity entity : attached) {
        auto* attachment = world.get_mut<BoneAttachment>(entity);
        const auto parent = skeletons.find(attachment->parent_id);
        // An entity attached to itself is passed over, since its placement would feed back into
        // its own next placement.
        if (parent == skeletons.end() || parent->second == entity) continue;
        const Skeleton& skeleton = *world.get<Skeleton>(parent->second);
        const std::uint64_t hash = vorn::animation::skeleton_hash(skeleton.data);
        // The resolved node is trusted only for the skeleton it was found in; another skeleton may
        // number its nodes differently. A failed lookup leaves the index absent, so it is tried
        // again in each run.
        if (!attachment->resolved_node_index || attachment->resolved_skeleton_hash != hash) {
            attachment->resolved_node_index = attachment_node(skeleton.data, attachment->bone_name);
            attachment->resolved_skeleton_hash = hash;
        }
        if (!attachment->resolved_node_index) continue;
        const std::size_t node = *attachment->resolved_node_index;
        const auto& cached = skeleton.cached_transforms.transforms;
        // A Skeleton that has not been posed yet, or has too few matrices, puts the attachment at
        // the parent's own origin plus the local offset.
        const glm::mat4 bone = node < cached.size() ? cached[node] : glm::mat4(1.0f);
        glm::mat4 parent_matrix(1.0f);
        if (const auto* object = world.get<components::transform::ObjectTransform>(parent->second))
            parent_matrix = object->matrix;
        else if (const auto* local = world.get<ecs::Transform>(parent->second))
            parent_matrix = trs(local->translation, local->rotation, local->scale);
        // Read from the right: local offset, then bone, then parent. Without rotation or scale, an
        // offset of (0, 0, 0.5) on a bone at (0, 1, 0) of a parent at (10, 0, 0) lands at (10, 1,
        // 0.5).
        const glm::mat4 placed_matrix =
            parent_matrix * bone *
            trs(attachment->local_offset, attachment->local_rotation, attachment->local_scale);
        const auto parts = transform_checks::decompose_transform_matrix(placed_matrix);
        // An unusable matrix leaves the entity's transform as it was, and it is not counted as
        // placed.
        if (!transform_checks::is_valid_transform_matrix(placed_matrix)) continue;
        ecs::Transform next;
        next.translation = parts.translation;
        next.rotation = parts.rotation;
        next.scale = parts.scale;
        const auto* current = world.get<ecs::Transform>(entity);
        // Unchanged poses are not written, so a still skeleton leaves its attachments' ticks.
        if (current == nullptr || current->translation != next.translation ||
            current->rotation != next.rotation || current->scale != next.scale) {
            if (current == nullptr)
                (void)world.insert(entity, next);
            else
                *world.get_mut<ecs::Transform>(entity) = next;
        }
        // Counts attachments whose transform was already right as well as those written.
        ++placed;
    }
    return placed;
}

}  // namespace vorn::engine

namespace vorn::engine {

using components::anim_graph::AnimGraphComponent;

std::size_t add_skeleton_for_anim_graphs(ecs::World& world) {
    const auto* source = world.resource<AnimationModelSource>();
    if (!source || !source->model_key || !source->model) return 0;
    std::vector<std::pair<ecs::Entity, Skeleton>> built;
    world.query<ecs::Entity, ecs::With<AnimGraphComponent>, ecs::Maybe<Skeleton>>().each(
        [&](ecs::Entity entity, const Skeleton* old) {
            // A Skeleton that already has bones is left alone, which makes repeated calls cheap
            // and keeps its cached pose.
            if (old && !old->data.bone_names.empty()) return;
            const auto key = source->model_key(entity);
            if (!key) return;
            const auto model = source->model(*key);
            if (!model || model->skins.empty()) return;
            Skeleton skeleton = Skeleton::from_skeleton_data(skin_skeleton(*model));
            const auto& data = skeleton.data;
            std::optional<std::size_t> root;
            // The same choice as in skeleton_root_hint, so the root stored here agrees with the
            // one that function would find by itself.
            for (std::size_t j = 0; j < data.parent_indices.size(); ++j) {
                if (data.parent_indices[j] >= 0) continue;
                if (j < data.bone_names.size() &&
                    vorn::animation::normalize_bone_name(data.bone_names[j]) == "root") {
                    root = j;
                    break;
                }
                if (!root) root = j;
            }
            if (!root && !data.node_indices.empty()) root = 0;
            // Stored as a node index, not a joint index, because skeleton_root_hint looks it up by
            // node.
            skeleton.root_bone_index = root && *root < data.node_indices.size()
                                           ? data.node_indices[*root]
                                           : vorn::reflect::usize{0};
            float reference_y = 0.0f;
            if (root)
                if (auto rest = joint_bind_world_matrix(skeleton, *root)) reference_y = (*rest)[3][1];
            // Inverting a singular inverse bind can give a height that is not finite; 0 is stored
            // then, so that it does not spread into later poses.
            skeleton.root_bone_reference_y = std::isfinite(reference_y) ? reference_y : 0.0f;
            if (old) skeleton.root_entity_id = old->root_entity_id;
            built.emplace_back(entity, std::move(skeleton));
        });
    // Inserted after the query has ended, since adding a component changes what the query is
    // iterating over.
    for (auto& [entity, skeleton] : built)
        (void)world.insert(entity, std::move(skeleton));
    return built.size();
}

namespace {

// Entity id -> the state of its graph after the frame that last advanced it.
using GraphSnapshots = std::unordered_map<std::string, vorn::animation::AnimGraphSnapshot>;
GraphSnapshots& graph_snapshots() {
    // One map per thread, so no lock is needed; a reader on another thread sees its own empty map.
    thread_local GraphSnapshots snapshots;
    return snapshots;
}

}  // namespace

std::optional<vorn::animation::AnimGraphSnapshot> anim_graph_snapshot(std::string_view entity_id) {
    const GraphSnapshots& snapshots = graph_snapshots();
    // The map is keyed by std::string without transparent lookup, so the view has to be copied
    // into a string. The state is returned by copy and stays valid after later evaluations.
    auto found = snapshots.find(std::string(entity_id));
    if (found == snapshots.end()) return std::nullopt;
    return found->second;
}

std::size_t evaluate_anim_graphs(ecs::World& world, float dt,
                                 const std::function<bool(std::string_view entity_id)>& is_active) {
    const auto* source = world.resource<AnimationModelSource>();
    std::vector<std::pair<ecs::Entity, std::string>> driven;
    // Holds the ids of all entities with a graph, switched off or without a Skeleton included,
    // whereas `driven` holds those to be advanced. Pruning the snapshots by `driven` would lose
    // the state of a graph that is merely switched off.
    std::unordered_set<std::string> holders;
    world
        .query<ecs::Entity, ecs::Read<EntityId>, ecs::Read<AnimGraphComponent>,
               ecs::Maybe<Skeleton>>()
        .each([&](ecs::Entity entity, const EntityId& id, const AnimGraphComponent& component,
                  const Skeleton* skeleton) {
            if (!component.graph) return;
            holders.insert(id.id);
            if (skeleton != nullptr && (!is_active || is_active(id.id)))
                driven.emplace_back(entity, id.id);
        });
    // A graph that is gone (its component removed, its entity despawned) has no state to show;
    // one that was not advanced this frame keeps the state it had.
    GraphSnapshots& snapshots = graph_snapshots();
    std::erase_if(snapshots, [&](const auto& entry) { return !holders.contains(entry.first); });
    std::size_t posed = 0;
    for (const auto& [entity, id] : driven) {
        vorn::animation::AnimGraph& graph = *world.get_mut<AnimGraphComponent>(entity)->graph;
        // A zero, negative or non-finite step leaves the graph's time alone, but the pose is still
        // evaluated and stored.
        if (std::isfinite(dt) && dt > 0.0f) graph.advance(dt);
        // Taken before the model is looked up, so scripts can see the graph's state while the
        // model is still loading.
        snapshots[id] = graph.snapshot();
        if (!source || !source->model_key || !source->model) continue;
        const auto key = source->model_key(entity);
        if (!key) continue;
        const auto model = source->model(*key);
        if (!model || model->rest_locals.empty() || model->node_names.empty()) continue;
        const std::size_t n = model->rest_locals.size();
        // Starts from a copy of the rest pose, so nodes the graph does not mention, or the whole
        // model when the graph has no output, stay at rest.
        std::vector<glm::mat4> locals = model->rest_locals;
        if (graph.output) {
            std::unordered_map<std::string_view, std::size_t> index;
            for (std::size_t i = 0; i < model->node_names.size() && i < n; ++i)
                if (!model->node_names[i].empty()) index[model->node_names[i]] = i;
            for (const auto& [bone, part] : graph.evaluate(*graph.output)) {
                auto found = index.find(bone);
                if (found == index.end()) continue;
                glm::mat4& local = locals[found->second];
                // Splitting the rest matrix lets a part be replaced on its own: a bone for which
                // the graph gives only a rotation keeps its rest translation and scale.
                auto rest = transform_checks::decompose_transform_matrix(local);
                if (part.translation) rest.translation = *part.translation;
                if (part.rotation) rest.rotation = *part.rotation;
                if (part.scale) rest.scale = *part.scale;
                local = glm::translate(glm::mat4(1.0f), rest.translation) *
                        glm::mat4_cast(rest.rotation) * glm::scale(glm::mat4(1.0f), rest.scale);
            }
        }
        std::vector<glm::mat4> globals(n, glm::mat4(1.0f));
        if (model->order_valid && model->order.size() == n)
            vorn::animation::compute_global_transforms_ordered(locals, model->parents, model->order,
                                                               globals);
        else
            vorn::animation::compute_global_transforms(locals, model->parents, globals);
        // Stores one matrix per model node, the same numbering that apply_bone_attachments uses,
        // with unusable matrices replaced on the way.
        store_bone_transforms(world.get_mut<Skeleton>(entity)->cached_transforms, globals);
        ++posed;
    }
    return posed;
}

}  // namespace vorn::engine
