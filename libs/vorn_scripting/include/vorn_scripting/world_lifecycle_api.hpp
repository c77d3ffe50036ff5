#pragma once
// The world's lifecycle as scripts see it: the trusted VM declares the bound world ready or
// unloading (`__world.markReady`, `__world.markUnloading`), the world VM subscribes to those
// events (`__mode.onWorldReady`, `__mode.onWorldUnloading`, with the rest of the `mode`
// namespace in engine_mode_api.hpp), and the non-yielding file reads
// through which the trusted VM reaches its templates and the world loader its entrypoint
// (`__vfs.read`, `__vfs.exists`, `__vfs.write`, whose rows the vfs table describes).

#include <string>
#include <string_view>
#include <vector>

#include "vorn_scripting/api_binding/api_function.hpp"

namespace vorn::scripting {

// world.markReady() and world.markUnloading(): the trusted VM's signals to the world VM (their
// rows are the world table's).
int world_mark_ready(lua_State* L);
int world_mark_unloading(lua_State* L);

// vfs.read(path, opts?), vfs.write(path, content, opts?) and vfs.exists(path, opts?).
int vfs_read(lua_State* L);
int vfs_write(lua_State* L);
int vfs_exists(lua_State* L);

// A script's path argument as a canonical VFS path: text starting with "/" or "@" is
// absolute; anything else lies under `root` ("/source/" unless the caller says otherwise).
std::string resolve_vfs_path_arg(std::string_view text, std::string_view root = "/source/");

}  // namespace vorn::scripting
