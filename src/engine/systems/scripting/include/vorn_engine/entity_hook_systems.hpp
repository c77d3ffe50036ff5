#pragma once
// Engine-side events and data turned into calls on an entity's behaviour script, two
// post_logic systems that run after register_behavior_scripts, so a behaviour registered in
// a frame already hears that frame's events:
//
//   process_hook_events          empties the pending hook events and calls each event's
//                                handler with {"hook_type": <kind>, "data": <payload>}
//   process_attribute_behaviors  for every attribute "<key>" of an entity with an enabled
//                                ScriptBehavior calls on_<key> with {"hook_type": "attribute",
//                                "data": {"attribute", "value", "dt", "position"}}
//
// A failing handler is logged and the next one runs; a missing instance or function is not an
// error. Without a scripting context hook events are dropped and attributes call nothing.

#include <ecs/schedule.hpp>

#include <functional>
#include <optional>
#include <string>

namespace ecs {
class World;
}
namespace vorn::reflect {
class JsonValue;
}
namespace vorn::scripting {
struct ScriptingResource;
}

namespace vorn::engine {

// Calls `function` on the script instance of the entity with `argument` turned into a script
// value, with the world's context active for the call. Success without a call when there is
// no context, no instance for the entity or no such function; otherwise the error text of a
// failed call.
std::optional<std::string> call_entity_script_function(
    const scripting::ScriptingResource& scripting, const std::string& entity_id,
    const std::string& function, const vorn::reflect::JsonValue& argument);

// One delivery of the pending hook events (the queue is left empty in every case).
void process_hook_events(ecs::World& world);
// One pass of the attribute behaviours with the frame's delta time in seconds.
void process_attribute_behaviors(ecs::World& world, double dt);

// The systems; each reports its time under `label`. The attribute system reads its delta time
// from `delta_seconds` so that it does not depend on where the frame clock lives.
ecs::Entry process_hook_events_system(std::string name, std::string label);
ecs::Entry process_attribute_behaviors_system(
    std::string name, std::string label, std::function<double(const ecs::World&)> delta_seconds);

}  // namespace vorn::engine
