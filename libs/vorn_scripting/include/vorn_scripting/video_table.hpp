#pragma once
// The `__video` namespace: scripts create video players for files, control them, read their
// state and destroy them. The players themselves are the media library's.

#include <result/result.hpp>

struct lua_State;

namespace vorn::scripting {

Result<void> install_video_module(lua_State* L);

}  // namespace vorn::scripting
