#pragma once
// Operations shared by the world operations, the scene snapshot and the mutation router:
// widening an id set to descendants, diffing a spawned child's components against its
// template, filtering component data for saving, enabled flags, scene ids and lookups of
// entities by their owning scene.

#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <memory>
#include <tuple>

#include <ecs/commands.hpp>
#include <glm/gtc/quaternion.hpp>
#include <glm/vec3.hpp>
#include <vorn_reflect/json_value.hpp>

#include "vorn_engine/compute_command.hpp"

namespace vorn::engine {

struct EntityQueryCache;
struct ComputeCommandQueue;

// Adds every cached entity that has an ancestor in `ids` (looking at most 65 ancestors up).
// Ids added earlier in the pass count for later ones. Without a cache the set is unchanged.
std::set<std::string> extend_with_descendants(std::set<std::string> ids,
                                              const EntityQueryCache* cache);

// The resources a queued compute command writes, then those it reads. Commands whose names
// overlap must keep their submission order; the feature texture array takes part under its
// fixed name.
std::vector<std::string> compute_command_resource_names(const compute::ComputeCommand& command);

// Appends the command to the ready list, or, while the hold gate is closed and the command
// shares a name with a held-back one, to the held-back list, whose names then grow by all of
// the command's, so that later commands on any of them wait too.
void queue_compute_command(ComputeCommandQueue& queue, compute::ComputeCommand command);

// True for an object holding "idMap" or "diff".
bool has_bundle_state_keys(const vorn::reflect::JsonValue* value);

struct LiveComponent {
    std::string type;
    std::optional<std::string> name;
    std::optional<vorn::reflect::JsonValue> data;
};
// The template side of a component diff (not the entity template's own component record).
struct DiffTemplateComponent {
    std::string type;
    std::optional<vorn::reflect::JsonValue> data;
};

// Diff records {type, name?, data?} of the live components the template does not have, in
// live order.
std::vector<vorn::reflect::JsonValue> added_components(const std::vector<LiveComponent>& live,
                                                       const std::vector<DiffTemplateComponent>& templ);
// Template types (one per template component) that no live component has.
std::vector<std::string> removed_components(const std::vector<DiffTemplateComponent>& templ,
                                            const std::vector<LiveComponent>& live);
// Diff records of live components whose data differs from the first template component of
// their type; 1 and 1.0 differ.
std::vector<vorn::reflect::JsonValue> modified_components(
    const std::vector<LiveComponent>& live, const std::vector<DiffTemplateComponent>& templ);

// Structural JSON equality in which an integer never equals a floating-point number.
bool json_equal_strict(const vorn::reflect::JsonValue& a, const vorn::reflect::JsonValue& b);

bool json_is_not_null(const vorn::reflect::JsonValue& value);
// The entries of an object worth saving: keys not starting with "__", values not null.
std::vector<std::pair<std::string, vorn::reflect::JsonValue>> kept_fields(
    const vorn::reflect::JsonValue& object);
// An object's boolean `enabled`, else its boolean `value`, else true; a boolean itself; else true.
bool json_enabled_flag(const vorn::reflect::JsonValue& value);

// "scn_" + 16 lower-case hex digits; two calls never give the same id in one process.
std::string new_scene_id();

// Entity ids whose SceneOwner equals `scene` (or is empty, when `accept_empty`), in query
// order. Entities without SceneOwner never match.
std::vector<std::string> find_entity_ids_by_scene(ecs::World& world, const std::string& scene,
                                                  bool accept_empty);
// Entity ids owned by one of `scenes`, skipping `excluded` ids and ids starting with "__".
std::vector<std::string> find_entity_ids_in_scenes(ecs::World& world,
                                                   const std::set<std::string>& excluded,
                                                   const std::vector<std::string>& scenes);

template <class V>
std::set<std::string> map_keys_to_set(const std::map<std::string, V>& map) {
    std::set<std::string> keys;
    for (const auto& entry : map)
        keys.insert(entry.first);
    return keys;
}

// ---- Camera rig --------------------------------------------------------------------------------

// What the camera controller wants the active camera to show.
struct CameraRig {
    glm::quat rotation{1.0f, 0.0f, 0.0f, 0.0f};
    glm::vec3 position{0.0f};
    std::string mode =
        "third_person";  // third_person, first_person, rts, isometric or a custom name
    std::optional<std::string> target;
    float fov = 60.0f;
    float near = 0.1f;
    float far = 1000.0f;
    float distance = 5.0f;
    float height = 2.0f;
};

// Writes the rig onto the camera entity whose EntityId is `active_camera_id` ("__player_local"
// when none is set): its pose (and its previous pose, when it has one, so nothing is
// interpolated across the jump) and its camera record. No such camera: nothing is written.
void apply_camera_rig_to_entity(ecs::World& world, const CameraRig& rig,
                                const std::optional<std::string>& active_camera_id);

// ---- Entity commands ---------------------------------------------------------------------------

// Inserts the values into one entity when the queue is applied, replacing components of the
// same types. An entity that is gone by then gets nothing, and the world's error hook hears of
// it as a failed command.
template <class... C>
class InsertValuesCommand final : public ecs::Command {
  public:
    InsertValuesCommand(ecs::Entity entity, C... values)
        : entity_(entity), values_(std::move(values)...) {}
    ecs::Status apply(ecs::World& world) override {
        ecs::Status status;
        std::apply(
            [&](auto&... value) {
                ((status = status.ok() ? world.insert(entity_, std::move(value)) : status), ...);
            },
            values_);
        return status;
    }
    std::string name() const override { return "insert values"; }

  private:
    ecs::Entity entity_;
    std::tuple<C...> values_;
};

template <class First, class... Rest>
void push_entity_command(ecs::Commands& commands, ecs::Entity entity, First first, Rest... rest) {
    commands.push(std::make_unique<InsertValuesCommand<First, Rest...>>(entity, std::move(first),
                                                                        std::move(rest)...));
}

}  // namespace vorn::engine
