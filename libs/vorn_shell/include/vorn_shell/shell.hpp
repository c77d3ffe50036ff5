#pragma once
// The engine's embedded shell: a POSIX-like command interpreter that runs inside the engine,
// starts no processes and reaches files only through a FileSystem. ShellSession (session.hpp)
// is the entry; what follows is the older two-callback form of a read-only file tree.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <vorn_fs/mem_fs.hpp>

#include "vorn_shell/session.hpp"

namespace vorn::shell {

struct ShellEntry {
    std::string name;
    bool is_directory = false;
};

struct ShellFileSystem {
    // The entries of a directory; nothing when the path is not one.
    std::function<std::optional<std::vector<ShellEntry>>(const std::string& path)> list;
    // The bytes of a file; nothing when the path is not one.
    std::function<std::optional<std::string>(const std::string& path)> read;
};

// A FileSystem over MemFs whose operations run on the calling thread: the shell's writable
// layer for tests, benchmarks and sessions without a world.
std::shared_ptr<fs::FileSystem> make_mem_file_system(std::shared_ptr<fs::MemFs> files = {});

// A read-only FileSystem over the two callbacks; writes fail.
std::shared_ptr<fs::FileSystem> make_callback_file_system(ShellFileSystem files);

// Runs the line with `cwd` as the working directory in a fresh session over the callbacks.
ShellResult run_command_line(std::string_view line, const ShellFileSystem& files,
                             const std::string& cwd = "/vorn");

}  // namespace vorn::shell
