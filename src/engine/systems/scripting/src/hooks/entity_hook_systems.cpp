/*
 * Calls functions in entities' script environments for two sources: queued hook events and entity
 * attributes. Both go through call_entity_script_function, which finds the instance by entity id,
 * pushes the argument and runs the handler as a task that may wait. An entity without an instance
 * or without the named function is passed over silently, so handlers are optional. The world is
 * opened to scripts for the duration of each batch, and attribute data is copied before the first
 * handler runs. The system wrappers add timing and the frame's delta.
 */
#include "vorn_engine/entity_hook_systems.hpp"

#include <ecs/query.hpp>
#include <ecs/system.hpp>
#include <ecs/transform.hpp>
#include <luau/api.hpp>
#include <nlohmann/json.hpp>
#include <vorn_components/hooks.hpp>
#include <vorn_components/identity.hpp>
#include <vorn_components/scripting.hpp>
#include <vorn_engine/world_scope.hpp>
#include <vorn_log/log.hpp>
#include <vorn_profiling/profiling.hpp>
#include <vorn_reflect/json_value.hpp>
#include <vorn_scripting/component_runtime.hpp>
#include <vorn_scripting/context_queries.hpp>
#include <vorn_scripting/ffi_callbacks/entity_cache.hpp>
#include <vorn_scripting/lua_push.hpp>
#include <vorn_scripting/script_env.hpp>
#include <vorn_scripting/task_runner.hpp>
#include <vorn_scripting/thread_state.hpp>
#include <vorn_scripting/world_context.hpp>

#include <utility>
#include <vector>

namespace vorn::engine {
namespace {

using components::identity::EntityId;
using components::scripting::Attributes;
using components::scripting::ScriptBehavior;
using nlohmann::json;

// Null both without the resource and without a context in it.
scripting::WorldScriptingContext* context_of(const ecs::World& world) {
    const auto* scripting = world.resource<scripting::ScriptingResource>();
    return scripting ? scripting->context() : nullptr;
}

void report_time(const ecs::World& world, const std::string& label, double start) {
    if (const auto* profiler = world.resource<SystemProfiler>())
        warn_slow_system(*profiler, label, start);
}

// What one entity's attribute calls need, copied out of the query before any script runs:
// a handler may spawn or despawn at once, which must not happen under a running query.
struct AttributeCalls {
    // Handlers are looked up by this id and not by an entity handle, so the entry stays usable
    // when an earlier handler has changed the world.
    std::string entity_id;
    // Attribute names without the "on_" prefix, each with its own copy of the value.
    std::vector<std::pair<std::string, json>> attributes;
    // The translation as a JSON array, or null for an entity without a Transform. Taken once,
    // before the first handler, so handlers see the position from the start of the batch.
    json position;
};

}  // namespace

// Returns text only when a call was attempted and failed. No context, no instance, no such
// function and success all give nullopt, so a caller cannot tell a missing handler from one that
// ran.
std::optional<std::string> call_entity_script_function(
    const scripting::ScriptingResource& scripting, const std::string& entity_id,
    const std::string& function, const vorn::reflect::JsonValue& argument) {
    auto* context = scripting.context();
    if (!context) return std::nullopt;
    // Behaviour instances are keyed by their entity's id.
    const auto* record = scripting::find_instance_record(context->instances.records, entity_id);
    if (!record) return std::nullopt;
    // The reference is copied out because the script may register or remove instances, which could
    // move or free the record.
    const std::int32_t env_ref = record->env_ref;
    lua_State* L = context->main_state();
    if (!scripting::instance_has_function(L, env_ref, function)) return std::nullopt;
    // Luau does not grow the stack by itself for pushes from C++, so room is reserved before the
    // environment, the function and their temporaries go on.
    if (!lua_checkstack(L, 4))
        return "Failed to get function '" + function + "': Memory allocation error";

    scripting::ActiveContextScope active(context);
    // Remembered so that the stack can be put back to this height whatever the dispatch leaves on
    // it.
    const int top = lua_gettop(L);
    lua_getref(L, env_ref);
    lua_getfield(L, -1, function.c_str());  // no NUL inside: instance_has_function found it
    // Drops the environment from below the function, leaving the function on top for the dispatch.
    lua_remove(L, -2);
    const scripting::ScriptValue value = scripting::script_value_from_json(argument);
    // The entity's id serves as both arguments. It is cleared right after the dispatch, before the
    // outcome is examined, so a failed call does not leave it set for the next script.
    scripting::set_current_instance(entity_id, entity_id, L);
    // Run as a task so that a handler may wait; what stays suspended finishes in later frames.
    auto outcome = scripting::dispatch_function_yieldable_with(
        L, function, [&value](lua_State* co) -> Result<int> {
            // The argument goes onto the task's own stack, not the main state's. Returning 1 tells
            // the dispatch that one argument was pushed; an error here ends the call before the
            // handler starts.
            auto pushed = scripting::push_script_value(co, value);
            if (!pushed.ok()) {
                VORN_ERROR("[Scripting] call_instance_function push_script_value error: {}",
                           pushed.error());
                return make_error(pushed.error());
            }
            return 1;
        });
    scripting::clear_current_instance(L);
    lua_settop(L, top);
    // Two kinds of failure become the returned text: the dispatch itself could not be carried out,
    // or the handler was started and failed. A handler that is waiting counts as success here.
    if (!outcome.ok()) return outcome.error();
    if (outcome->kind == scripting::DispatchOutcome::Kind::Failed) return outcome->error;
    return std::nullopt;
}

void process_hook_events(ecs::World& world) {
    auto* pending = world.resource_mut<components::hooks::PendingHookEvents>();
    // Leaves before the context lookup and the scope when there is nothing to deliver.
    if (!pending || pending->events.empty()) return;
    const auto* scripting = world.resource<scripting::ScriptingResource>();
    auto* context = scripting ? scripting->context() : nullptr;
    if (!context) {
        // Dropped, not delayed: an event is about this frame's pointer and would mislead later.
        pending->events.clear();
        return;
    }
    WorldScriptScope scope(&world, context);
    components::hooks::process_hook_events(
        world, [scripting](const std::string& entity_id, const std::string& handler,
                           const json& argument) {
            return call_entity_script_function(*scripting, entity_id, handler,
                                               vorn::reflect::JsonValue(argument));
        });
}

// Runs in two phases: the query gathers the work, then the handlers are called with the query
// finished. For an entity with the attribute "speed" the function "on_speed" is called, with dt
// handed through unchanged.
void process_attribute_behaviors(ecs::World& world, double dt) {
    const auto* scripting = world.resource<scripting::ScriptingResource>();
    auto* context = scripting ? scripting->context() : nullptr;
    if (!context) return;
    std::vector<AttributeCalls> work;
    world
        .query<ecs::Read<EntityId>, ecs::Read<Attributes>, ecs::Read<ScriptBehavior>,
               ecs::Maybe<ecs::Transform>>()
        .each([&](const EntityId& id, const Attributes& attributes, const ScriptBehavior& behavior,
                  const ecs::Transform* transform) {
            if (!behavior.enabled || attributes.data.empty()) return;
            AttributeCalls calls;
            calls.entity_id = id.id;
            for (const auto& [key, value] : attributes.data) {
                // "on_" keys name handlers themselves; calling on_on_<x> would never be meant.
                if (key.compare(0, 3, "on_") == 0) continue;
                calls.attributes.emplace_back(key, value.get());
            }
            // An entity whose attributes were all handler names has nothing to call and gets no
            // entry.
            if (calls.attributes.empty()) return;
            calls.position = transform
                                 ? components::hooks::vec3_to_json_array(transform->translation)
                                 : json(nullptr);
            work.push_back(std::move(calls));
        });
    if (work.empty()) return;
    WorldScriptScope scope(&world, context);
    for (auto& calls : work) {
        for (auto& [key, value] : calls.attributes) {
            const std::string handler = "on_" + key;
            // The value is moved, since it is used for this one call; the position is copied,
            // because the entity's other attributes need it too.
            json argument{{"hook_type", "attribute"},
                          {"data", json{{"attribute", key},
                                        {"value", std::move(value)},
                                        {"dt", dt},
                                        {"position", calls.position}}}};
            if (auto error =
                    call_entity_script_function(*scripting, calls.entity_id, handler,
                                                vorn::reflect::JsonValue(std::move(argument)))) {
                // A failing handler is logged and the loop goes on, so it does not keep other
                // attributes or entities from being served.
                VORN_WARN("[process_attribute_behaviors] Failed to call {} for {}: {}", handler,
                          calls.entity_id, *error);
            }
        }
    }
}

ecs::Entry process_hook_events_system(std::string name, std::string label) {
    return ecs::system(std::move(name), [label = std::move(label)](ecs::World& world) {
        const double start = engine_clock_ms();
        process_hook_events(world);
        report_time(world, label, start);
    });
}

ecs::Entry process_attribute_behaviors_system(
    std::string name, std::string label, std::function<double(const ecs::World&)> delta_seconds) {
    return ecs::system(
        std::move(name),
        [label = std::move(label), delta_seconds = std::move(delta_seconds)](ecs::World& world) {
            const double start = engine_clock_ms();
            // The context is tested first so that the delta callback is not called for nothing.
            // Without a callback, handlers receive a dt of 0.
            if (context_of(world))
                process_attribute_behaviors(world, delta_seconds ? delta_seconds(world) : 0.0);
            report_time(world, label, start);
        });
}

}  // namespace vorn::engine
