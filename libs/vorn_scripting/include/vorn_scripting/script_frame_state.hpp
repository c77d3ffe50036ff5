#pragma once
// Per-thread state of the main thread that the per-frame script update reads and the script
// API writes: the debris list (entities that despawn themselves after a delay), the collector
// mode of the world VM and the entity id of the camera scripts made active.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vorn::scripting {

struct DebrisEntry {
    std::string entity_id;
    double remaining_seconds = 0;
    std::uint64_t handle = 0;
};
std::vector<DebrisEntry>& debris_list();

// 0 incremental (the VM collects as it allocates), 1 deferred (the collector is stopped
// during updates and stepped once a frame within a budget), 2 manual.
enum class ScriptGcMode : std::uint8_t { Incremental = 0, Deferred = 1, Manual = 2 };
ScriptGcMode script_gc_mode();
void set_script_gc_mode(ScriptGcMode mode);

// None until a script picks a camera; the camera controller then follows that entity.
std::optional<std::string> active_camera_id();
void set_active_camera_id(std::optional<std::string> id);

}  // namespace vorn::scripting
