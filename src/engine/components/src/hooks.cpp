/*
 * Turns pick events into script handler calls in two stages. The observers set up by
 * register_hook_observers build a JSON payload and append it, with the handler's name, to
 * PendingHookEvents; process_hook_events later drains that queue through the supplied callback.
 * Registration must come first, because a pick is dropped when the queue resource is absent.
 */
#include "vorn_components/hooks.hpp"

#include <cmath>

#include <nlohmann/json.hpp>

#include "vorn_components/identity.hpp"
#include "vorn_log/log.hpp"

namespace vorn::engine::components::hooks {

using nlohmann::json;

// JSON has no NaN or infinity, so those become null. Finite values widen to double exactly, which
// means 0.1f prints as about 0.100000001.
json json_from_f32(float value) {
    return std::isfinite(value) ? json(static_cast<double>(value)) : json(nullptr);
}

void json_array_push_f32(json& array, float value) {
    array.push_back(json_from_f32(value));
}

json vec2_to_json_array(glm::vec2 value) {
    json out = json::array();
    json_array_push_f32(out, value.x);
    json_array_push_f32(out, value.y);
    return out;
}

json vec3_to_json_array(glm::vec3 value) {
    json out = json::array();
    json_array_push_f32(out, value.x);
    json_array_push_f32(out, value.y);
    json_array_push_f32(out, value.z);
    return out;
}

json optional_vec3_to_json(const std::optional<glm::vec3>& value) {
    return value ? vec3_to_json_array(*value) : json(nullptr);
}

json option_str_to_json(const std::optional<std::string>& value) {
    return value ? json(*value) : json(nullptr);
}

// Every key is present in every payload; a missing optional becomes null, so handlers can test the
// value rather than the key.
json pick_payload(const PickEvent& pick, const std::string& entity_id) {
    return json{
        {"entity_id", entity_id},
        {"screen_pos", vec2_to_json_array(pick.screen_pos)},
        {"hit_point", optional_vec3_to_json(pick.hit_point)},
        {"hit_distance", pick.hit_distance ? json_from_f32(*pick.hit_distance) : json(nullptr)},
        {"bone_name", option_str_to_json(pick.bone_name)},
        {"bone_index", pick.bone_index ? json(*pick.bone_index) : json(nullptr)},
        {"object_index", pick.object_index ? json(*pick.object_index) : json(nullptr)},
    };
}

namespace {

using scripting::EntityHooks;
using scripting::HookType;

// handler_field selects which EntityHooks member to read, letting select and hover share this
// path. An entity without an id, hooks or that handler is skipped silently.
void queue_hook(ecs::World& world, const PickEvent& pick,
                std::optional<std::string> EntityHooks::*handler_field, HookType kind) {
    const auto* id = world.get<identity::EntityId>(pick.entity);
    const auto* hooks = world.get<EntityHooks>(pick.entity);
    if (id == nullptr || hooks == nullptr) return;
    const std::optional<std::string>& handler = hooks->*handler_field;
    if (!handler) return;
    scripting::HookEvent event;
    event.entity_id = id->id;
    event.hook_type = kind;
    event.data = vorn::reflect::JsonValue(pick_payload(pick, id->id));
    if (auto* pending = world.resource_mut<PendingHookEvents>()) {
        pending->events.emplace_back(std::move(event), *handler);
    }
}

}  // namespace

void queue_select_hook_event(ecs::World& world, const PickSelect& pick) {
    queue_hook(world, pick, &EntityHooks::on_select, HookType::Select);
}

void queue_hover_hook_event(ecs::World& world, const PickHover& pick) {
    queue_hook(world, pick, &EntityHooks::on_hover, HookType::Hover);
}

void register_hook_observers(ecs::World& world) {
    // Inserting only when absent keeps events that are already queued.
    if (!world.contains_resource<PendingHookEvents>()) world.insert_resource(PendingHookEvents{});
    world.observe<PickSelect>("queue_select_hook_event",
                              [](ecs::World& w, const PickSelect& pick, ecs::Entity) {
                                  queue_select_hook_event(w, pick);
                              });
    world.observe<PickHover>(
        "queue_hover_hook_event",
        [](ecs::World& w, const PickHover& pick, ecs::Entity) { queue_hover_hook_event(w, pick); });
}

void process_hook_events(ecs::World& world, const HookHandlerCall& call) {
    auto* pending = world.resource_mut<PendingHookEvents>();
    if (!pending || pending->events.empty()) return;
    // The batch is moved out before any handler runs, so picks queued by a handler land in the
    // resource for the next call and cannot invalidate this loop.
    const auto taken = std::move(pending->events);
    pending->events.clear();
    // With an empty callback the batch just taken is discarded, not kept for later.
    if (!call) return;
    for (const auto& [event, handler] : taken) {
        const json argument{
            {"hook_type", std::string(scripting::hook_type_handler_name(event.hook_type))},
            {"data", event.data.get()}};
        // A returned error is logged and the loop goes on to the next event.
        if (auto error = call(event.entity_id, handler, argument)) {
            VORN_WARN("[process_pending_hook_events] Failed to call {} for {}: {}", handler,
                      event.entity_id, *error);
        }
    }
}

}  // namespace vorn::engine::components::hooks
