#pragma once
// `input` (and its internal twin `__vorn_input`): the frame's published input, and the writers
// that queue synthetic input and pointer-lock requests for the engine.

#include "result/result.hpp"

struct lua_State;

namespace vorn::scripting {

// Publishes the 21 functions as `input` and again as `__vorn_input`.
Result<void> install_input_module(lua_State* L);

}  // namespace vorn::scripting
