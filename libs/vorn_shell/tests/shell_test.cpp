// Command lines over a small tree: words and quotes, the reading builtins, and a clear
// refusal of what the shell cannot run yet.

#include "vorn_shell/shell.hpp"

#include <gtest/gtest.h>

#include <map>

namespace vorn::shell {
namespace {

// Directories exist only as prefixes of the file paths, so the tree cannot hold an empty one. The
// map is static, which lets the returned functions use it after this call has ended.
ShellFileSystem tree() {
    static const std::map<std::string, std::string> files = {
        {"/vorn/source/main.luau", "print(1)\n"},
        {"/vorn/source/scenes/a.scene", "{}"},
        {"/vorn/source/.hidden", ""},
        {"/vorn/source/with space.txt", "x"},
    };
    ShellFileSystem fs;
    fs.read = [](const std::string& path) -> std::optional<std::string> {
        auto found = files.find(path);
        if (found == files.end()) return std::nullopt;
        return found->second;
    };
    fs.list = [](const std::string& path) -> std::optional<std::vector<ShellEntry>> {
        std::vector<ShellEntry> out;
        bool any = false;
        for (const auto& [file, bytes] : files) {
            if (file.rfind(path + "/", 0) != 0) continue;
            any = true;
            std::string rest = file.substr(path.size() + 1);
            std::size_t slash = rest.find('/');
            // With no slash, `substr` takes the whole rest and the entry is a file. For
            // `scenes/a.scene` the name is `scenes` and the entry is a directory.
            ShellEntry entry{rest.substr(0, slash), slash != std::string::npos};
            // Comparing with the last entry is enough to drop duplicates, because the sorted map
            // keeps all files of one directory next to each other.
            if (out.empty() || out.back().name != entry.name) out.push_back(entry);
        }
        // A file path ends here too, since no key continues it with a slash.
        if (!any) return std::nullopt;
        return out;
    };
    return fs;
}

// No working directory is passed, so relative names resolve against `/vorn`, as the `pwd` row
// shows. `.hidden` is absent from both plain listings of its directory. The line with a pipe is
// refused as a whole, before `ls` prints anything, while the same character inside quotes is
// ordinary text.
TEST(Shell, CommandLines) {
    struct Case {
        const char* line;
        const char* out;
        const char* err;
        int code;
    } cases[] = {
        {"ls /vorn/source", "main.luau  scenes  with space.txt\n", "", 0},
        {"ls -1F source", "main.luau\nscenes/\nwith space.txt\n", "", 0},
        {"ls -a /vorn/source/scenes", "a.scene\n", "", 0},
        {"ls /vorn/source/../source/scenes/", "a.scene\n", "", 0},
        {"ls /nope", "", "ls: cannot access '/nope': No such file or directory\n", 2},
        {"cat 'source/with space.txt' source/main.luau", "xprint(1)\n", "", 0},
        {"cat source", "", "cat: source: Is a directory\n", 1},
        {"echo \"a  b\" c\\ d", "a  b c d\n", "", 0},
        {"pwd", "/vorn\n", "", 0},
        {"", "", "", 0},
        {"rm -rf /", "", "vorn-shell: rm: command not found\n", 127},
        {"ls | wc", "",
         "vorn-shell: pipelines, redirects, lists and expansions are not supported yet\n", 2},
        {"echo 'a|b'", "a|b\n", "", 0},
        {"echo 'open", "", "vorn-shell: unexpected end of input: unterminated quote\n", 2},
    };
    for (const Case& c : cases) {
        ShellResult result = run_command_line(c.line, tree());
        EXPECT_EQ(result.out, c.out) << c.line;
        EXPECT_EQ(result.err, c.err) << c.line;
        EXPECT_EQ(result.exit_code, c.code) << c.line;
    }
}

}  // namespace
}  // namespace vorn::shell
