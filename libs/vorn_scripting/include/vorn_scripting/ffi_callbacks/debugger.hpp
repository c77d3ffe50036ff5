#pragma once
// The in-process script debugger: breakpoints written into loaded chunks, stepping, the stack
// and locals of a paused coroutine, evaluation against the paused frame, watches, and callbacks
// on pause and resume. A pause never blocks the engine: the coroutine yields with the tag
// "__debugger_paused", the scheduler parks it, and continue or a step queues it for the VM's
// next frame. Breakpoints and watches are shared by every VM of the process; pauses, step
// requests, pause-on-error and callbacks belong to one VM.

#include "vorn_scripting/api_binding/api_function.hpp"

#include <string_view>
#include <vector>

struct lua_State;
struct lua_Debug;

namespace vorn::scripting {

// The `__debugger` table's functions.
std::vector<ApiFunctionBuilder> debugger_functions();

// The module loader calls this right after loading a chunk under "=" + path, with the loaded
// function on top of the stack (left there): breakpoints set before the module loaded are
// written into it.
void debugger_register_chunk(lua_State* L, std::string_view path);

// Drops what the debugger keeps for a VM that is going away (its pause, step request,
// pause-on-error flag and callbacks), so that a VM created later at the same address starts
// clean. Breakpoints and watches are shared and stay.
void forget_debugger_vm(lua_State* vm);

// The VM debug callbacks the global registration installs.
void debugger_debugbreak(lua_State* L, lua_Debug* ar);
void debugger_debugstep(lua_State* L, lua_Debug* ar);
void debugger_on_error(lua_State* L);

}  // namespace vorn::scripting
