#pragma once
// The engine's own relative paths ("data/logs", "data/worlds", "data/plugins", ...) name the
// folder called data beside the executable, whichever directory the process was started from:
// a start from a source checkout or a home folder must leave that folder as it was.

#include <filesystem>

namespace vorn::log {

// <directory of the running executable>/data; the working directory's "data" only when the
// executable's own path cannot be read.
std::filesystem::path executable_data_dir();

// A relative path whose first component is "data" is taken under executable_data_dir(); any
// other path, absolute or relative, comes back unchanged.
std::filesystem::path resolve_data_path(const std::filesystem::path& path);

}  // namespace vorn::log
