#pragma once
// The world's lifecycle as scripts see it: the trusted VM declares the bound world ready or
// unloading (`__world.markReady`, `__world.markUnloading`), the world VM subscribes to those
// events (`__mode.onWorldReady`, `__mode.onWorldUnloading`, with the rest of the `mode`
// namespace in engine_mode_api.hpp), and the non-yielding file reads
// through which the trusted VM reaches its templates and the world loader its entrypoint
// (`__vfs.read`, `__vfs.exists`).

#include <string>
#include <string_view>
#include <vector>

#include "vorn_scripting/api_binding/api_function.hpp"

namespace vorn::scripting {

std::vector<ApiFunctionBuilder> world_lifecycle_functions();
std::vector<ApiFunctionBuilder> vfs_read_functions();

// A script's path argument as a canonical VFS path: text starting with "/" or "@" is
// absolute; anything else lies under `root` ("/source/" unless the caller says otherwise).
std::string resolve_vfs_path_arg(std::string_view text, std::string_view root = "/source/");

}  // namespace vorn::scripting
