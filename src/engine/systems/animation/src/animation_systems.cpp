#include "vorn_engine/animation_systems.hpp"

#include <cmath>
#include <unordered_set>

#include <fmt/format.h>
#include <ecs/world.hpp>
#include <glm/matrix.hpp>
#include <transform_checks/transform_checks.hpp>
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
    std::size_t node = 0;
    std::optional<float> reference_y;
};

// The Skeleton's own root: its root bone when set, else its first top-level joint, else its
// first joint; the height its stored reference, else the joint's rest height.
RootHint skeleton_root_hint(const Skeleton& skeleton) {
    const auto& data = skeleton.data;
    RootHint hint;
    std::optional<std::size_t> joint;
    for (std::size_t j = 0; j < data.parent_indices.size() && j < data.node_indices.size(); ++j)
        if (data.parent_indices[j] < 0) {
            joint = j;
            break;
        }
    if (!joint && !data.node_indices.empty()) joint = 0;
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
        if (auto rest = joint_bind_world_matrix(skeleton, *joint)) hint.reference_y = (*rest)[3][1];
    }
    return hint;
}

// A model's root without a Skeleton: its first skin's first top-level joint, else node 0, held
// at that node's rest height.
RootHint model_root_hint(const AnimationModel* model) {
    RootHint hint;
    if (!model) return hint;
    if (!model->skins.empty() && !model->skins.front().joints.empty()) {
        const auto& joints = model->skins.front().joints;
        hint.node = joints.front();
        const std::unordered_set<std::size_t> in_skin(joints.begin(), joints.end());
        for (std::size_t node : joints) {
            const auto parent = node < model->parents.size() ? model->parents[node] : std::nullopt;
            if (!parent || !in_skin.count(*parent)) {
                hint.node = node;
                break;
            }
        }
    }
    if (hint.node < model->rest_locals.size())
        hint.reference_y = model->rest_locals[hint.node][3][1];
    return hint;
}

}  // namespace

void AnimationCommandQueue::play(std::string entity_id, std::string clip_id) {
    play_requests.emplace_back(std::move(entity_id), std::move(clip_id));
}

void AnimationCommandQueue::set(std::string entity_id, std::string clip_id) {
    active_animations[entity_id] = clip_id;
    play(std::move(entity_id), std::move(clip_id));
}

void AnimationCommandQueue::stop(std::string entity_id) {
    stop_requests.push_back(std::move(entity_id));
}

void process_animation_commands(ecs::World& world) {
    auto* queue = world.resource_mut<AnimationCommandQueue>();
    if (!queue) return;
    auto plays = std::exchange(queue->play_requests, {});
    auto stops = std::exchange(queue->stop_requests, {});
    if (plays.empty() && stops.empty()) return;

    std::unordered_map<std::string, ecs::Entity> by_id;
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
        player->previous_animation_name = player->animation_name;
        player->animation_name = std::move(clip);
        player->time = 0.0f;
        player->state = AnimationState::Playing;
    }
    for (auto& entity_id : stops) {
        auto found = by_id.find(entity_id);
        if (found == by_id.end()) continue;
        auto* player = world.get_mut<AnimationPlayerComponent>(found->second);
        player->state = AnimationState::Stopped;
        player->time = 0.0f;
        player->animation_name.reset();
        player->previous_animation_name.reset();
        if (world.has<AnimationPlayer>(found->second))
            (void)world.remove<AnimationPlayer>(found->second);
        queue->active_animations.erase(entity_id);
        queue->bind_pose_resets.push_back(entity_id);
    }
}

void update_animation_time(ecs::World& world, float dt) {
    std::vector<ecs::Entity> playing;
    world.query<ecs::Entity, ecs::Read<AnimationPlayerComponent>>().each(
        [&](ecs::Entity entity, const AnimationPlayerComponent& component) {
            if (component.state == AnimationState::Playing) playing.push_back(entity);
        });
    for (ecs::Entity entity : playing) {
        auto* component = world.get_mut<AnimationPlayerComponent>(entity);
        auto* player = world.get_mut<AnimationPlayer>(entity);
        if (!player) {
            component->time = std::fma(dt, component->speed, component->time);
            continue;
        }
        player->speed = component->speed;
        player->looping = component->looping;
        player->playing = true;
        player->time = component->time;
        player->advance(dt);
        component->time = player->time;
        component->state = player->playing ? AnimationState::Playing : AnimationState::Stopped;
    }
}

void sync_active_animations(ChangedAnimationPlayers& players, AnimationCommandQueue& queue) {
    players.each([&](const EntityId& id, const AnimationPlayerComponent& player) {
        if (player.animation_name) queue.active_animations[id.id] = *player.animation_name;
    });
}

void cleanup_stopped_animations(ChangedAnimationPlayers& players, AnimationCommandQueue& queue) {
    players.each([&](const EntityId& id, const AnimationPlayerComponent& player) {
        if (player.state == AnimationState::Stopped) queue.active_animations.erase(id.id);
    });
}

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
    ++cached.version;
}

SkinJointMatrices skin_joint_matrices(std::span<const glm::mat4> nodes,
                                      const vorn::animation::SkeletonData& skeleton) {
    SkinJointMatrices out;
    const std::size_t joints = skeleton.node_indices.size();
    out.joints.reserve(joints);
    out.joint_globals.reserve(joints);
    for (std::size_t i = 0; i < joints; ++i) {
        const auto node = skeleton.node_indices[i];
        glm::mat4 m(1.0f);
        if (node < nodes.size())
            m = nodes[node];
        else if (skeleton.bind_globals && i < skeleton.bind_globals->size())
            m = (*skeleton.bind_globals)[i];
        const glm::mat4 inverse_bind =
            i < skeleton.inverse_binds.size() ? skeleton.inverse_binds[i] : glm::mat4(1.0f);
        out.joint_globals.push_back(m);
        out.joints.push_back(m * inverse_bind);
    }
    return out;
}

std::optional<glm::mat4> joint_bind_world_matrix(const Skeleton& skeleton, std::size_t joint) {
    const auto& data = skeleton.data;
    if (data.bind_globals && joint < data.bind_globals->size()) return (*data.bind_globals)[joint];
    if (joint < data.inverse_binds.size()) return glm::inverse(data.inverse_binds[joint]);
    return std::nullopt;
}

std::vector<AnimatedPose> update_animation_bone_transforms(
    ecs::World& world, const std::function<bool(std::string_view entity_id)>& is_active) {
    std::vector<AnimatedPose> poses;
    const auto* source = world.resource<AnimationModelSource>();
    if (!source || !source->model_key || !source->model) return poses;

    struct Job {
        ecs::Entity entity;
        std::string model_key;
        std::shared_ptr<const AnimationModel> model;
        vorn::animation::AnimatedObject object;
    };
    std::vector<Job> jobs;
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
            const RootHint hint =
                skeleton ? skeleton_root_hint(*skeleton) : model_root_hint(&*model);
            Job job{entity, std::move(*key), std::move(model), {}};
            job.object.root = hint.node;
            job.object.model_name = job.model_key;
            job.object.player = player;
            job.object.root_y_override = hint.reference_y;
            jobs.push_back(std::move(job));
        });
    if (jobs.empty()) return poses;

    std::vector<vorn::animation::AnimatedObject> objects;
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
        if (auto* skeleton = world.get_mut<Skeleton>(job.entity))
            store_bone_transforms(skeleton->cached_transforms, result.globals);
        poses.push_back(AnimatedPose{job.entity, job.model_key, std::move(result.globals),
                                     std::move(result.joint_matrices),
                                     std::move(result.joint_globals)});
    }
    return poses;
}

void reset_bind_pose_transforms(ecs::World& world) {
    auto* queue = world.resource_mut<AnimationCommandQueue>();
    if (!queue || queue->bind_pose_resets.empty()) return;
    const auto resets = std::exchange(queue->bind_pose_resets, {});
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
        if (model->order_valid && model->order.size() == rest.size())
            vorn::animation::compute_global_transforms_ordered(model->rest_locals, model->parents,
                                                               model->order, rest);
        else
            vorn::animation::compute_global_transforms(model->rest_locals, model->parents, rest);
        auto& cached = world.get_mut<Skeleton>(entity)->cached_transforms;
        cached.transforms = std::move(rest);
        ++cached.version;
    }
}

}  // namespace vorn::engine
