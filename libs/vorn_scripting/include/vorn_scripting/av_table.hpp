#pragma once
// The `av` namespace (also `__av`): recording requests and status for scripts.

#include <result/result.hpp>

struct lua_State;

namespace vorn::scripting {

Result<void> install_av_module(lua_State* L);

}  // namespace vorn::scripting
