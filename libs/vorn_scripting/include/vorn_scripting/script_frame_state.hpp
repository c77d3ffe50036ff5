#pragma once
// The state of one VM that the per-frame script update reads and the script API writes: the
// debris list (entities that despawn themselves after a delay), the collector mode and the
// entity id of the camera scripts made active. Held in the VM's record (vm_context.hpp); each
// call names the VM by any of its states.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct lua_State;

namespace vorn::scripting {

struct DebrisEntry {
    std::string entity_id;
    double remaining_seconds = 0;
    std::uint64_t handle = 0;
};
std::vector<DebrisEntry>& debris_list(lua_State* L);

// 0 incremental (the VM collects as it allocates), 1 deferred (the collector is stopped
// during updates and stepped once a frame within a budget), 2 manual.
enum class ScriptGcMode : std::uint8_t { Incremental = 0, Deferred = 1, Manual = 2 };
ScriptGcMode script_gc_mode(lua_State* L);
void set_script_gc_mode(lua_State* L, ScriptGcMode mode);

// None until a script picks a camera; the camera controller then follows that entity.
std::optional<std::string> active_camera_id(lua_State* L);
void set_active_camera_id(lua_State* L, std::optional<std::string> id);

}  // namespace vorn::scripting
