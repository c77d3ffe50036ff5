/*
 * Stores a debris list, a garbage collection mode and an active camera per VM, found through the
 * main thread so that coroutines share them.
 */
#include "vorn_scripting/script_frame_state.hpp"

#include "vorn_scripting/vm_context.hpp"

#include <luau/api.hpp>

#include <utility>

namespace vorn::scripting {

namespace {
VmContext& of(lua_State* L) {
    return vm_context(lua_mainthread(L));
}
}  // namespace

std::vector<DebrisEntry>& debris_list(lua_State* L) {
    return of(L).debris;
}

// Looks the context up with find_vm_context and answers Incremental when there is none.
ScriptGcMode script_gc_mode(lua_State* L) {
    const auto* vm = find_vm_context(lua_mainthread(L));
    return vm ? vm->gc_mode : ScriptGcMode::Incremental;
}
void set_script_gc_mode(lua_State* L, ScriptGcMode mode) {
    of(L).gc_mode = mode;
}

// Empty both when no camera is set and when the VM has no context.
std::optional<std::string> active_camera_id(lua_State* L) {
    const auto* vm = find_vm_context(lua_mainthread(L));
    return vm ? vm->active_camera : std::nullopt;
}
void set_active_camera_id(lua_State* L, std::optional<std::string> id) {
    of(L).active_camera = std::move(id);
}

}  // namespace vorn::scripting
