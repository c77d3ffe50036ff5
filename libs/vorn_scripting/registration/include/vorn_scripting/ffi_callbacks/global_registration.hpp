#pragma once
// Fills one new Luau VM with the documented script API: the global functions and the engine's
// namespace tables, in one fixed order that every VM shares (it decides the documentation
// order too). Runs once per VM on its own thread, right after the VM is made; world VMs run it
// outside the trusted registration scope, the trusted VM inside it, so that trusted-only
// functions and tables exist in the trusted VM alone.

#include "vorn_scripting/api_binding/api_function.hpp"

#include "result/result.hpp"

#include <string>

struct lua_State;

namespace vorn::luau {
struct LuauVm;
}

namespace vorn::scripting {

// The first failing step ends the registration with its message; what was registered before
// stays in the VM, which the caller then drops.
Result<void> register_all_globals(luau::LuauVm& vm);

// One documented global function: "globals/<name>" in the documentation.
Result<void> register_global(ApiFunctionDescriptor descriptor, lua_State* L);

// True once a registration ran to its end in this process.
bool core_api_registered();

}  // namespace vorn::scripting
