#pragma once
// What the immediate applier and the router share: entity lookups, the spawn of one entity
// record, subtree walks, edit tracking of one command and the conversions of payload values.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <ecs/world.hpp>
#include <glm/gtc/quaternion.hpp>
#include <glm/vec3.hpp>
#include <nlohmann/json.hpp>
#include <vorn_components/identity.hpp>
#include <vorn_components/transform.hpp>
#include <vorn_engine/id_table.hpp>
#include <vorn_scripting/component_runtime.hpp>
#include <vorn_scripting/mutation.hpp>

namespace vorn::engine {
struct EntityIdIndex;
struct SceneLayers;
}

namespace vorn::engine::detail {

// The world's component runtime; null without ScriptingResource.
scripting::ComponentRuntime* runtime_of(ecs::World& world);
// Same, and only when it holds a scripting context.
scripting::ComponentRuntime* context_runtime_of(ecs::World& world);

std::optional<std::string> entity_id_of(const ecs::World& world, ecs::Entity entity);
// find_entity_by_id, then alive.
std::optional<ecs::Entity> live_entity_by_id(const ecs::World& world, std::string_view id);
std::optional<std::string> root_layer_guid(const ecs::World& world);
std::optional<std::string> scene_of_entity(const ecs::World& world, ecs::Entity entity);

// A fresh id "ent_" + 16 lower-case hex digits.
std::string new_entity_id();

struct SpawnFields {
    std::string id;
    std::string name;
    std::optional<ecs::Entity> parent;
    std::string scene_owner;
    bool hidden = false;
    bool active = true;
};
// Spawns one entity with the components every new entity carries and binds its id.
ecs::Entity spawn_entity_record(ecs::World& world, const SpawnFields& fields);

// The immediate applier's spawn of an id it has claimed in the index (EntityIdIndex::claim,
// with no change to the index since): the same entity record, bound at the claim, and the
// query cache told as cache_spawned_entity tells it. The entity's EntityId takes the fields'
// id text. `layers`: the world's SceneLayers as the caller has fetched them, or null.
ecs::Entity spawn_claimed_entity(ecs::World& world, SpawnFields&& fields, EntityIdIndex& index,
                                 std::uint32_t claim, scripting::ComponentRuntime* runtime,
                                 const std::optional<std::string>& parent_id,
                                 const SceneLayers* layers);

// The scene a new entity is attributed to: the requested scene when not empty, else its
// parent's non-empty SceneOwner, else the attribution scene of the pass (empty counts), else
// the empty text.
std::string spawn_attribution(const ecs::World& world, const std::optional<std::string>& requested,
                              std::optional<ecs::Entity> parent,
                              const std::optional<std::string>& attribution);

// The entity query cache learns of a spawn (its record replaced) or a despawn at once, so
// that readers between two reconciliations see it. `parent_id` is the id the spawn asked for,
// resolved or not. A poisoned or missing cache is left alone. The record takes the fields'
// texts: a caller done with them hands them over instead of a copy.
void cache_spawned_entity(ecs::World& world, SpawnFields fields,
                          const std::optional<std::string>& parent_id);
// The same for an entity spawned in the world at once: its record is held back until the
// cache is next reconciled, so that a despawn in the same script run drops it unseen.
void cache_spawned_entity(ecs::World& world, ecs::Entity spawned, SpawnFields fields,
                          const std::optional<std::string>& parent_id);
// The same, with the id's text given apart from the fields (whose id is not read).
void cache_spawned_entity(ecs::World& world, ecs::Entity spawned, std::string_view id,
                          SpawnFields&& fields, const std::optional<std::string>& parent_id);
// `entity`: what the id named before its despawn, when known; a record held back for it goes.
void uncache_entity(ecs::World& world, const std::string& id,
                    std::optional<ecs::Entity> entity = std::nullopt);
// The transform and parent setters keep an existing record's pose (all three parts at once)
// and parent in step; the once-a-frame reconciliation never refreshes the pose.
void cache_entity_pose(ecs::World& world, std::string_view id,
                       const components::transform::Transform& pose);
void cache_entity_parent(ecs::World& world, std::string_view id, const std::string& parent_id);
// The scripts' entity rows after a parent change: the child's row takes its new parentId at
// once; the rows listing children are refreshed from the world on their next read.
void rows_parent_changed(const std::string& child, const std::optional<std::string>& old_parent,
                         const std::optional<std::string>& new_parent);

// despawn_entity_now for a caller that holds the id as a string already; `known`, when given,
// is what the caller has just found the id live as, with no script run since.
bool despawn_entity_id(ecs::World& world, const std::string& id,
                       std::optional<ecs::Entity> known = std::nullopt);
// What a despawn's caller found while looking the id up: the world's id index and the id's
// key there, good until a script runs.
struct DespawnLookup {
    EntityIdIndex* index = nullptr;
    IdSlots::Key key;
};
// The immediate applier's despawn of one id: the entity and its subtree leave the world and
// the query cache; an id naming no live entity is still reported to the runtime as despawned.
// `lookup`, when given, is how `known` was found.
void despawn_entity_direct(ecs::World& world, const std::string& id,
                           std::optional<ecs::Entity> known = std::nullopt,
                           const DespawnLookup* lookup = nullptr);

// Ids of `root` and its descendants in pre-order, children in Children order; a child
// without EntityId is left out and not descended into.
std::vector<std::string> collect_subtree_ids(const ecs::World& world, ecs::Entity root);

// The entity id a command names in its first field, if any.
std::optional<std::string_view> command_entity_id(const scripting::ScriptMutationCommand& command);

// Edit tracking of one command before its arm. `scene_of_id` answers an entity id's scene;
// `subtree_of_id` the ids of a despawned entity and its descendants (the id alone when it
// cannot be walked).
template <class SceneOf, class SubtreeOf>
void track_command_edits(const scripting::ScriptMutationCommand& command,
                         const std::optional<std::string>& active_layer, SceneOf&& scene_of_id,
                         SubtreeOf&& subtree_of_id);

glm::vec3 to_glm(const scripting::MutationVec3& v);
glm::quat to_glm(const scripting::MutationQuat& q);

// Every string equal to a key of `ids` replaced by its value; object keys come out sorted.
nlohmann::json remap_entity_ids(const nlohmann::json& value,
                                const std::map<std::string, std::string>& ids);

}  // namespace vorn::engine::detail

#include "execution/world_support_impl.hpp"
