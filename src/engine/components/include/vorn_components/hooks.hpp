#pragma once
// Hook events: when the pointer selects or hovers an entity whose `EntityHooks` names a
// handler for that kind, a `HookEvent` with the pick's payload is queued with the handler
// name, for the scripting systems to deliver once per frame.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <ecs/entity.hpp>
#include <ecs/world.hpp>
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>
#include <nlohmann/json_fwd.hpp>

#include "vorn_components/scripting.hpp"

namespace vorn::engine::components::hooks {

// The events the picking code triggers on the picked entity.
struct PickEvent {
    ecs::Entity entity;
    glm::vec2 screen_pos{0.0f};
    std::optional<glm::vec3> hit_point;
    std::optional<float> hit_distance;
    std::optional<std::string> bone_name;
    std::optional<uint64_t> bone_index;
    std::optional<uint64_t> object_index;
};
struct PickSelect : PickEvent {};
struct PickHover : PickEvent {};

// World resource: the queued events with the handler to call, in trigger order.
struct PendingHookEvents {
    std::vector<std::pair<scripting::HookEvent, std::string>> events;
};

// The payload object of a pick: "entity_id", "screen_pos", "hit_point", "hit_distance",
// "bone_name", "bone_index", "object_index"; non-finite floats become null.
nlohmann::json pick_payload(const PickEvent& pick, const std::string& entity_id);

// Queues the hook for a pick on its entity; nothing when the entity lacks `EntityId`,
// `EntityHooks` or a handler for the kind.
void queue_select_hook_event(ecs::World& world, const PickSelect& pick);
void queue_hover_hook_event(ecs::World& world, const PickHover& pick);

// Inserts `PendingHookEvents` when missing and registers both producers as observers.
void register_hook_observers(ecs::World& world);

// Calls the named handler of an entity's script with its argument object; the error text
// when the call failed.
using HookHandlerCall = std::function<std::optional<std::string>(
    const std::string& entity_id, const std::string& handler, const nlohmann::json& argument)>;

// The post-logic delivery: takes the whole pending list, then calls each handler in queue
// order with {"hook_type": <kind name>, "data": <payload>}. Without a scripting context (an
// empty `call`) the taken pairs are dropped. A failed call is logged and the next one runs;
// events queued by a handler wait for the next delivery.
void process_hook_events(ecs::World& world, const HookHandlerCall& call);

// Payload conversions shared with other systems.
void json_array_push_f32(nlohmann::json& array, float value);
nlohmann::json json_from_f32(float value);
nlohmann::json vec2_to_json_array(glm::vec2 value);
nlohmann::json vec3_to_json_array(glm::vec3 value);
nlohmann::json optional_vec3_to_json(const std::optional<glm::vec3>& value);
nlohmann::json option_str_to_json(const std::optional<std::string>& value);

}  // namespace vorn::engine::components::hooks
