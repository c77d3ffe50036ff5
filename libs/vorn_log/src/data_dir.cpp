#include "vorn_log/data_dir.hpp"

#include <system_error>

namespace vorn::log {
namespace fs = std::filesystem;

fs::path executable_data_dir() {
    std::error_code error;
    const fs::path exe = fs::read_symlink("/proc/self/exe", error);
    if (error || !exe.has_parent_path()) return "data";
    return exe.parent_path() / "data";
}

fs::path resolve_data_path(const fs::path& path) {
    if (path.is_absolute() || path.empty()) return path;
    auto part = path.begin();
    if (*part != "data") return path;
    fs::path resolved = executable_data_dir();
    for (++part; part != path.end(); ++part)
        if (!part->empty()) resolved /= *part;
    return resolved;
}

}  // namespace vorn::log
