#pragma once
// The `task` table: the scripts' interface to the VM's task scheduler, and the chunk that adds
// the Luau-written task functions (wait, waitFrames, delay, await, batched, loop) to it.

#include "vorn_scripting/api_binding/api_function.hpp"

#include "result/result.hpp"

#include <vector>

struct lua_State;

namespace vorn::scripting {

std::vector<ApiFunctionBuilder> task_functions();

// Runs the task library chunk into the published `task` table and documents its functions;
// "Failed to load task library Lua wrappers: <error>" on failure.
Result<void> load_task_library(lua_State* L);

}  // namespace vorn::scripting
