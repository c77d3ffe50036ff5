#pragma once
// The animation systems as plain functions over the world. Script play, set and stop requests
// wait in AnimationCommandQueue for the next fixed step; playback time advances there too; in
// the render stage the playing clips are sampled into node and joint matrices, stored in the
// entities' skeletons.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <ecs/entity.hpp>
#include <ecs/query.hpp>
#include <glm/mat4x4.hpp>
#include <vorn_animation/animation_player.hpp>
#include <vorn_animation/bone_mapping.hpp>
#include <vorn_animation/skeleton_data.hpp>
#include <vorn_components/animation.hpp>
#include <vorn_components/identity.hpp>

namespace ecs {
class World;
}

namespace vorn::animation {
struct AnimGraphSnapshot;
}

namespace vorn::engine {

struct AnimationCommandQueue {
    std::vector<std::pair<std::string, std::string>> play_requests;  // (entity id, clip id)
    std::vector<std::string> stop_requests;                          // entity ids
    std::vector<std::string> bind_pose_resets;                       // entity ids
    // The clip each entity was last seen playing, until its player stops.
    std::unordered_map<std::string, std::string> active_animations;

    void play(std::string entity_id, std::string clip_id);
    // As play, recording the clip as the entity's active one at once.
    void set(std::string entity_id, std::string clip_id);
    void stop(std::string entity_id);
};

// Applies the queued play requests, then the stop requests, to the entities' players. A stop
// also removes the entity's AnimationPlayer and queues its bones for the rest pose.
void process_animation_commands(ecs::World& world);

// Advances every playing player by `dt` seconds at its speed: through its AnimationPlayer when
// it has one (wrapping when looping, stopping at either end otherwise), else without limits.
void update_animation_time(ecs::World& world, float dt);

using ChangedAnimationPlayers =
    ecs::Query<ecs::Read<components::identity::EntityId>,
               ecs::Read<components::animation::AnimationPlayerComponent>,
               ecs::Changed<components::animation::AnimationPlayerComponent>>;
// Records the clip of every changed player that names one.
void sync_active_animations(ChangedAnimationPlayers& players, AnimationCommandQueue& queue);
// Forgets the record of every changed player that stopped.
void cleanup_stopped_animations(ChangedAnimationPlayers& players, AnimationCommandQueue& queue);

// Replaces the cached transforms by `matrices` (an unusable matrix becomes the identity, with
// a warning) and raises the version by one.
void store_bone_transforms(components::animation::CachedBoneTransforms& cached,
                           std::span<const glm::mat4> matrices);

struct SkinJointMatrices {
    std::vector<glm::mat4> joints;         // node world matrix x inverse bind, per joint
    std::vector<glm::mat4> joint_globals;  // node world matrix, per joint
};
// A joint whose node is past `nodes` takes its bind-pose world matrix, else the identity.
SkinJointMatrices skin_joint_matrices(std::span<const glm::mat4> nodes,
                                      const vorn::animation::SkeletonData& skeleton);
// The joint's bind-pose world matrix, or the inverse of its inverse bind; none past both.
std::optional<glm::mat4> joint_bind_world_matrix(const components::animation::Skeleton& skeleton,
                                                 std::size_t joint);

// World resource through which the bone-pose system reaches models: the model key of the model
// an entity shows (itself or its first descendant that shows one), and the loaded model under
// a key (null while it loads).
struct AnimationModelSource {
    std::function<std::optional<std::string>(ecs::Entity entity)> model_key;
    std::function<std::shared_ptr<const vorn::animation::AnimationModel>(std::string_view key)>
        model;
};

// World resource: the root node (and the height it is held at) of each model key shown by an
// animated entity without a Skeleton, kept from the first frame the model was loaded.
struct AnimationRootCache {
    struct Hint {
        std::size_t node = 0;
        std::optional<float> reference_y;
    };
    std::unordered_map<std::string, Hint> hints;
};

// One sampled pose, for the renderer's upload.
struct AnimatedPose {
    ecs::Entity entity;
    std::string model_key;
    std::vector<glm::mat4> node_globals;
    std::optional<std::vector<glm::mat4>> joint_matrices;
    std::optional<std::vector<glm::mat4>> joint_globals;
};

// Samples every playing AnimationPlayer at its time into node and joint matrices, stores the
// node world matrices in the entity's Skeleton and returns the poses. Entities that are
// switched off (`is_active` false for their id), whose player is not playing or has no clip,
// or whose model is not found or not loaded are passed over.
std::vector<AnimatedPose> update_animation_bone_transforms(
    ecs::World& world, const std::function<bool(std::string_view entity_id)>& is_active);

// The time of the last warning of a kind for an entity: warnings that could repeat every frame
// are given at most once per 10 s of elapsed time per entity and kind.
struct AnimationWarningThrottle {
    enum Kind : std::uint8_t { NoSkeleton = 0, ModelNotLoaded = 1 };
    std::map<std::pair<ecs::Entity, std::uint8_t>, float> last;
    bool should_warn(float now, ecs::Entity entity, Kind kind);
};

// The mappings and retargeted clips met so far: one mapping per pair of skeleton hashes, one
// clip per clip id and target skeleton hash. They only grow.
struct AnimationRetargetCaches {
    std::map<std::pair<std::uint64_t, std::uint64_t>, vorn::animation::BoneMapping> mappings;
    std::map<std::pair<std::string, std::uint64_t>, vorn::animation::NodeAnimation> clips;
};

// Warns (throttled) about every entity with an AnimationPlayerComponent and no Skeleton.
void validate_animation_requires_skeleton(ecs::World& world, float now);

// Builds an AnimationPlayer for every active entity whose AnimationPlayerComponent names a clip
// it has no player for yet (or a clip other than the one its player was built for): the clip
// comes from the clip library (SkeletonCache) mapped onto the entity's Skeleton, else onto its
// model's first skin, else as it is. A clip that is not loaded yet is asked for through
// `request_clip`, once per run. Every other player follows the component's playing and looping
// flags. Returns the number of players built.
std::size_t create_and_update_animation_players(
    ecs::World& world, const std::function<bool(std::string_view entity_id)>& is_active, float now,
    const std::function<void(const std::string& clip_id)>& request_clip);

// Applies the poses scripts queued through pose sinks, in the order they were queued, onto the
// local transforms of the named bones under each target's skeleton root. An apply whose target
// is switched off, missing, without a Skeleton or with a stride other than 10 is dropped, and a
// bone name that matches no bone is left alone, without a message: the script was told only
// that its pose was queued. Returns the number of bones posed.
std::size_t drain_pose_buffer_sinks(
    ecs::World& world, const std::function<bool(std::string_view entity_id)>& is_active);

// Puts the skeleton of every entity named in the queue's bind_pose_resets back into its model's
// rest pose.
// Places every entity with a BoneAttachment on its bone: the parent (by EntityId) must carry
// a Skeleton; the bone is looked up by name (exact, else in canonical form) whenever the
// resolved node or the skeleton's hash is missing or stale, and the attached entity's
// transform becomes parent object matrix x bone's cached transform x the local offset.
// Attachments whose parent or bone is not found are left where they are. Returns how many
// were placed.
std::size_t apply_bone_attachments(ecs::World& world);

void reset_bind_pose_transforms(ecs::World& world);

// Gives every entity driven by an animation graph whose Skeleton has no joints (or that has
// none) the Skeleton of the first skin of the model it shows, with its root bone (the first
// top-level joint named "root", else the first top-level joint, else the first joint) and that
// bone's rest height, keeping an earlier Skeleton's root entity. An entity whose model is not
// loaded yet, or has no skin, is tried again next frame. Returns the number of skeletons added.
std::size_t add_skeleton_for_anim_graphs(ecs::World& world);

// Advances the graph of every active entity with an AnimGraphComponent and a Skeleton by `dt`
// (while the graph plays), evaluates its output node into a pose by bone name, applies that to
// the rest pose of the model's nodes of the same names and stores the node world matrices in
// the Skeleton's cached transforms. Returns the number of entities posed.
std::size_t evaluate_anim_graphs(ecs::World& world, float dt,
                                 const std::function<bool(std::string_view entity_id)>& is_active);

// The state of the graph of the entity with this id as the last evaluation on this thread left
// it (the graphs live with the frame on the main thread; other threads find none). Absent for
// an entity without a graph.
std::optional<vorn::animation::AnimGraphSnapshot> anim_graph_snapshot(std::string_view entity_id);

}  // namespace vorn::engine
