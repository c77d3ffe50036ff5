#pragma once
// Script components: the ECS-side record of the script component instances an entity
// carries, plain JSON component data, behaviour scripts, attributes and entity hooks.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <vorn_reflect/json_value.hpp>
#include <vorn_reflect/record.hpp>

namespace vorn::engine::components::scripting {

struct LuaComponent {
    std::string type_name;
    vorn::reflect::JsonValue data;  // kept out of reflection
};

struct ScriptComponentEntry {
    std::string instance_id;  // unique within the entity's list
    std::string type_name;
    std::optional<std::string> instance_name;
    bool enabled = true;
    bool dirty = false;
    int32_t execution_order = 0;                        // lower runs earlier
    std::optional<vorn::reflect::JsonValue> init_data;  // kept out of reflection
};

struct ScriptComponents {
    std::vector<ScriptComponentEntry> instances;

    // Adds an entry under `instance_id` unless one already has it; the data is then dropped.
    void add_with_instance_id(std::string type_name, std::optional<std::string> instance_name,
                              std::string instance_id,
                              std::optional<vorn::reflect::JsonValue> init_data);
    // Adds an entry of a type not yet present under a new "sc_" id and returns the id; for
    // a type already present returns that entry's id and adds nothing.
    std::string add_with_data(std::string type_name, std::optional<std::string> instance_name,
                              std::optional<vorn::reflect::JsonValue> init_data);
    ScriptComponentEntry* find_by_type(
        std::string_view type_name, std::optional<std::string_view> instance_name = std::nullopt);
    std::optional<ScriptComponentEntry> remove_by_type(
        std::string_view type_name, std::optional<std::string_view> instance_name = std::nullopt);
    bool has_instance_id(std::string_view instance_id) const;
};

// "sc_" and 16 lower-case hexadecimal digits, from a per-process keyed hash of a counter.
std::string generate_instance_id();

struct LuaComponents {
    std::unordered_map<std::string, vorn::reflect::JsonValue> components;  // kept out of reflection
};

struct ScriptBehavior {
    std::string script_id;
    std::optional<std::string> script_path;
    std::optional<std::string> script_source;
    vorn::reflect::JsonValue state;  // kept out of reflection
    std::optional<std::string> last_error;
    bool enabled = true;
};

struct Attributes {
    std::unordered_map<std::string, vorn::reflect::JsonValue> data;  // kept out of reflection
};

struct EntityHooks {
    std::optional<std::string> on_select;
    std::optional<std::string> on_hover;
    std::optional<std::string> on_target;
    std::optional<std::string> on_action;
    std::optional<std::string> on_bind;
    std::optional<std::string> on_spawn;
    std::optional<std::string> on_despawn;
    std::optional<std::string> on_collision_start;
    std::optional<std::string> on_collision_end;
};

enum class HookType : uint8_t {
    Select,
    Hover,
    Target,
    Action,
    Bind,
    Spawn,
    Despawn,
    CollisionStart,
    CollisionEnd
};

// The name handlers see: "select", ..., "collision_start".
std::string_view hook_type_handler_name(HookType type);

struct HookEvent {
    std::string entity_id;
    HookType hook_type = HookType::Select;
    vorn::reflect::JsonValue data;  // kept out of reflection
};

}  // namespace vorn::engine::components::scripting

// The instances list refuses an entry whose instance id it already holds, whichever way
// the entry arrives (reflected push, JSON write).
template <>
struct vorn::reflect::Reflect<
    std::vector<vorn::engine::components::scripting::ScriptComponentEntry>> {
    static const TypeInfo& info();
};

VORN_REFLECT_DECLARE(vorn::engine::components::scripting::LuaComponent);
VORN_REFLECT_DECLARE(vorn::engine::components::scripting::ScriptComponentEntry);
VORN_REFLECT_DECLARE(vorn::engine::components::scripting::ScriptComponents);
VORN_REFLECT_DECLARE(vorn::engine::components::scripting::LuaComponents);
VORN_REFLECT_DECLARE(vorn::engine::components::scripting::ScriptBehavior);
VORN_REFLECT_DECLARE(vorn::engine::components::scripting::Attributes);
VORN_REFLECT_DECLARE(vorn::engine::components::scripting::EntityHooks);
VORN_REFLECT_DECLARE(vorn::engine::components::scripting::HookType);
VORN_REFLECT_DECLARE(vorn::engine::components::scripting::HookEvent);
