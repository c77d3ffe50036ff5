#pragma once
// Folders on the host disk that untrusted content comes from (a world's library read in
// development mode) may hold symbolic links; following one out of the folder would let the
// content read or overwrite any file the user can reach.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace vorn::fs {

// Whether `path` (absolute below `root`, or relative to it) stays inside `root` on the disk:
// every component that exists, once its links are followed, lies inside the real folder of
// `root`; components that do not exist yet would be created inside. A ".." component, a link
// that dangles or loops, and a path that names no place below `root` do not stay inside.
bool host_path_stays_inside(const std::filesystem::path& root, const std::filesystem::path& path);

// Replaces (or creates) the file with `size` bytes so that a crash at any moment leaves either
// the old file or the new one whole: the bytes go to a hidden temporary beside it, reach the
// device, and the temporary is renamed over the file. The error text on failure, when the old
// file is untouched and the temporary gone.
std::optional<std::string> replace_host_file(const std::filesystem::path& file,
                                             const unsigned char* data, std::size_t size);

}  // namespace vorn::fs
