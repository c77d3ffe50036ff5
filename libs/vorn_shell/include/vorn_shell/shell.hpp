#pragma once
// The engine's embedded shell as far as it exists: one command line is split into words
// (single and double quotes, backslash escapes) and run by a builtin over a file system given
// as two operations. Pipelines, redirects, control flow and expansion are refused with a
// message rather than misread.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

struct ShellResult {
    std::string out;
    std::string err;
    int exit_code = 0;
};

// Words of a command line; nothing when a quote is left open.
std::optional<std::vector<std::string>> split_words(std::string_view line);

// Runs the line with `cwd` as the working directory (relative paths resolve against it).
ShellResult run_command_line(std::string_view line, const ShellFileSystem& files,
                             const std::string& cwd = "/vorn");

}  // namespace vorn::shell
