// Builtins over paths rather than contents: ln, readlink, realpath, mktemp, du and stat.

#include <algorithm>
#include <atomic>
#include <cstdio>

#include "internal.hpp"
#include "text.hpp"

namespace vorn::shell {
namespace {

using Words = std::vector<std::string>;

// Compares whole words, so a bundled flag such as "-sf" does not count as "-s".
bool has_word(const Words& args, std::initializer_list<std::string_view> forms) {
    return std::any_of(args.begin(), args.end(), [&](const std::string& a) {
        return std::find(forms.begin(), forms.end(), a) != forms.end();
    });
}

ShellResult ln(const Words& args, const std::string& cwd, fs::FileSystem& files) {
    const Words paths = non_option_words(args);
    if (paths.size() != 2) return ShellResult::error("ln: missing operand");
    // Both operands are resolved against cwd first, so a symlink is given the resolved target, not
    // the text as typed.
    const std::string target = resolve_path(cwd, paths[0]), link = resolve_path(cwd, paths[1]);
    // Without links in the file system a plain ln makes an independent copy.
    auto done = has_word(args, {"-s", "--symbolic"}) ? files.symlink(target, link).get()
                                                     : files.copy(target, link).get();
    if (!done) return ShellResult::error("ln: " + fs_error_text(done.error()));
    return {};
}

ShellResult readlink(const Words& args, const std::string& cwd, fs::FileSystem& files) {
    const Words paths = non_option_words(args);
    if (paths.empty()) return ShellResult::error("readlink: missing operand");
    const bool canonical = has_word(args, {"-f", "--canonicalize"});
    std::string out;
    for (const std::string& operand : paths) {
        const std::string path = resolve_path(cwd, operand);
        if (canonical) {
            out += path + "\n";
            continue;
        }
        auto target = files.read_link(path).get();
        // The first operand that is not a link ends the command, and the lines already gathered in
        // out are dropped.
        if (!target) return ShellResult::error("readlink: " + operand + ": Not a symbolic link");
        out += *target + "\n";
    }
    return ShellResult::success(out);
}

ShellResult realpath(const Words& args, const std::string& cwd, fs::FileSystem& files) {
    const Words paths = non_option_words(args);
    if (paths.empty()) return ShellResult::error("realpath: missing operand");
    std::string out;
    for (const std::string& operand : paths) {
        const std::string path = resolve_path(cwd, operand);
        auto target = files.read_link(path).get();
        out += (target ? resolve_path(cwd, *target) : path) + "\n";
    }
    return ShellResult::success(out);
}

// Shared by the whole process and atomic, so concurrent mktemp calls draw different numbers. It
// starts again at 1 with each process.
std::atomic<std::uint64_t> temp_counter{1};

ShellResult mktemp(const Words& args, fs::FileSystem& files) {
    const std::uint64_t n = temp_counter.fetch_add(1);
    char hex[24];
    // The odd multiplier keeps products distinct modulo 2^64 for distinct n. Eight digits is a
    // minimum width: n = 1 gives "9e3779b1", n = 2 gives "13c6ef362". At most 16 digits and the
    // terminator fit easily in hex.
    std::snprintf(hex, sizeof hex, "%08llx", static_cast<unsigned long long>(n * 0x9E3779B1ull));
    const std::string path = std::string("/tmp/tmp.") + hex;
    auto made =
        has_word(args, {"-d"}) ? files.create_dir(path).get() : files.write_str(path, "").get();
    if (!made) return ShellResult::error("mktemp: " + fs_error_text(made.error()));
    return ShellResult::success(path + "\n");
}

// Plain mode gives whole KiB rounded up: 0 stays 0, 1 and 1024 give 1, 1025 gives 2. Human mode
// gives 1536 as "1.5K".
std::string size_text(std::uint64_t bytes, bool human) {
    if (!human) return std::to_string(bytes / 1024 + (bytes % 1024 ? 1 : 0));
    if (bytes < 1024) return std::to_string(bytes) + "B";
    static constexpr std::pair<double, char> kUnits[] = {
        {1073741824.0, 'G'}, {1048576.0, 'M'}, {1024.0, 'K'}};
    // Units run from largest to smallest, so the first that fits wins. The choice is made before
    // rounding, so 1048575 prints as "1024.0K".
    for (const auto& [unit, letter] : kUnits) {
        if (static_cast<double>(bytes) < unit) continue;
        char text[48];
        std::snprintf(text, sizeof text, "%.1f%c", static_cast<double>(bytes) / unit, letter);
        return text;
    }
    return {};
}

struct DiskUsage {
    fs::FileSystem& files;
    bool human = false, summary = false;
    std::string out;

    // Returns the bytes below path and appends a directory's line after its children's. Entries
    // whose metadata or listing can't be read count as 0 and do not fail the command.
    std::uint64_t walk(const std::string& path, int depth) {
        // Bounds the recursion: the operand is depth 0, and anything deeper than 20 adds nothing
        // to the total.
        if (depth > 20) return 0;
        auto meta = files.metadata(path).get();
        if (!meta) return 0;
        if (meta->is_file) return meta->len;
        auto entries = files.read_dir(path).get();
        if (!entries) return 0;
        std::uint64_t total = 0;
        for (const std::string& name : *entries)
            total += walk(path + (ends_with(path, "/") ? "" : "/") + name, depth + 1);
        if (!summary) out += size_text(total, human) + "\t" + path + "\n";
        return total;
    }
};

ShellResult du(const Words& args, const std::string& cwd, fs::FileSystem& files) {
    // The initializers are positional and must follow the member order of DiskUsage.
    DiskUsage usage{files,
                    has_word(args, {"-h", "--human-readable"}),
                    has_word(args, {"-s", "--summarize"}),
                    {}};
    Words paths = non_option_words(args);
    if (paths.empty()) paths.push_back(cwd);
    for (const std::string& operand : paths) {
        const std::uint64_t total = usage.walk(resolve_path(cwd, operand), 0);
        // In summary mode walk writes no lines, so the single total is added here, labelled with
        // the operand as typed.
        if (usage.summary) usage.out += size_text(total, usage.human) + "\t" + operand + "\n";
    }
    return ShellResult::success(usage.out);
}

ShellResult stat(const Words& args, const std::string& cwd, fs::FileSystem& files) {
    if (args.empty()) return ShellResult::error("stat: missing file operand");
    std::string out;
    for (const std::string& operand : non_option_words(args)) {
        auto meta = files.metadata(resolve_path(cwd, operand)).get();
        if (!meta)
            return ShellResult::error("stat: " + operand + ": " + fs_error_text(meta.error()));
        out += "  File: " + operand + "\n  Size: " + std::to_string(meta->len) +
               "\t\tType: " + (meta->is_dir ? "directory" : "file") +
               "\nModify: (not tracked in VFS)\n";
    }
    return ShellResult::success(out);
}

}  // namespace

// Returns nullopt when the name is not one of these commands, which a caller can tell from a
// command that ran and failed. words must not be empty, since words[0] is read at once.
std::optional<ShellResult> run_path_builtin(const Words& words, const std::string& cwd,
                                            RunContext& ctx) {
    const std::string& name = words[0];
    if (name != "ln" && name != "readlink" && name != "realpath" && name != "mktemp" &&
        name != "du" && name != "stat")
        return std::nullopt;
    // Checked after the name test, so other commands are still passed over when there is no file
    // system.
    if (!ctx.fs()) return ShellResult::error(name + ": no file system");
    fs::FileSystem& files = *ctx.fs();
    const Words args(words.begin() + 1, words.end());
    if (name == "ln") return ln(args, cwd, files);
    if (name == "readlink") return readlink(args, cwd, files);
    if (name == "realpath") return realpath(args, cwd, files);
    if (name == "mktemp") return mktemp(args, files);
    if (name == "stat") return stat(args, cwd, files);
    // du is what remains of the names let through above. A name added there without its own branch
    // would run du.
    return du(args, cwd, files);
}

}  // namespace vorn::shell
