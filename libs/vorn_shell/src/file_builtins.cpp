// mkdir, touch, cp, mv and rm: they change the tree and print nothing on success.

#include "internal.hpp"
#include "text.hpp"

namespace vorn::shell {
namespace {

using Words = std::vector<std::string>;

ShellResult mkdir(const Words& args, const std::string& cwd, fs::FileSystem& files) {
    bool parents = false;
    Words paths;
    for (const std::string& a : args) {
        if (a == "-p" || a == "--parents")
            parents = true;
        else if (!starts_with(a, "-"))
            paths.push_back(a);
    }
    if (paths.empty()) return ShellResult::error("mkdir: missing operand");
    for (const std::string& operand : paths) {
        const std::string path = resolve_path(cwd, operand);
        auto create = [&](const std::string& dir) -> std::optional<ShellResult> {
            auto made = files.create_dir(dir).get();
            if (!made)
                return ShellResult::error("mkdir: " + operand + ": " + fs_error_text(made.error()));
            return std::nullopt;
        };
        if (parents) {
            std::string prefix;
            for (std::size_t start = 0; start <= path.size();) {
                std::size_t slash = path.find('/', start);
                if (slash == std::string::npos) slash = path.size();
                if (slash > start) {
                    prefix += "/" + path.substr(start, slash - start);
                    if (!files.exists(prefix).get())
                        if (auto failed = create(prefix)) return *failed;
                }
                start = slash + 1;
            }
            continue;
        }
        if (files.exists(path).get())
            return ShellResult::error("mkdir: cannot create directory '" + operand +
                                      "': File exists");
        const std::string parent = path.substr(0, path.rfind('/'));
        if (!parent.empty() && !files.exists(parent).get())
            return ShellResult::error("mkdir: cannot create directory '" + operand +
                                      "': No such file or directory");
        if (auto failed = create(path)) return *failed;
    }
    return {};
}

ShellResult touch(const Words& args, const std::string& cwd, fs::FileSystem& files) {
    bool no_create = false, rest_operands = false;
    Words paths;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (rest_operands || a == "-" || !starts_with(a, "-")) {
            paths.push_back(a);
        } else if (a == "--") {
            rest_operands = true;
        } else if (a == "--no-create") {
            no_create = true;
        } else if (a == "--reference" || a == "--date") {
            ++i;
        } else if (a == "--no-dereference" || starts_with(a, "--time=") ||
                   starts_with(a, "--date=") || starts_with(a, "--reference=")) {
            continue;
        } else if (starts_with(a, "--")) {
            return ShellResult::error("touch: unrecognized option '" + a + "'");
        } else {
            for (char c : a.substr(1)) {
                if (c == 'c')
                    no_create = true;
                else if (c == 'd' || c == 'r' || c == 't')
                    ++i;  // the option's value word
                else if (c != 'a' && c != 'h' && c != 'm')
                    return ShellResult::error(std::string("touch: invalid option -- '") + c + "'");
            }
        }
    }
    if (paths.empty()) return ShellResult::error("touch: missing file operand");
    for (const std::string& operand : paths) {
        const std::string path = resolve_path(cwd, operand);
        if (no_create || files.metadata(path).get()) continue;
        auto written = files.write(path, {}).get();
        if (!written)
            return ShellResult::error("touch: cannot touch '" + operand +
                                      "': " + written.error().message);
    }
    return {};
}

ShellResult cp(const Words& args, const std::string& cwd, fs::FileSystem& files) {
    const Words paths = non_option_words(args);
    if (paths.size() < 2) return ShellResult::error("cp: missing destination");
    const std::string destination = resolve_path(cwd, paths.back());
    for (std::size_t i = 0; i + 1 < paths.size(); ++i) {
        auto copied = files.copy(resolve_path(cwd, paths[i]), destination).get();
        if (!copied)
            return ShellResult::error("cp: " + paths[i] + ": " + fs_error_text(copied.error()));
    }
    return {};
}

ShellResult mv(const Words& args, const std::string& cwd, fs::FileSystem& files) {
    const Words paths = non_option_words(args);
    if (paths.size() < 2) return ShellResult::error("mv: missing destination");
    auto moved = files.rename(resolve_path(cwd, paths[0]), resolve_path(cwd, paths[1])).get();
    if (!moved) return ShellResult::error("mv: " + paths[0] + ": " + fs_error_text(moved.error()));
    return {};
}

ShellResult rm(const Words& args, const std::string& cwd, fs::FileSystem& files) {
    bool recursive = false, force = false, rest_operands = false;
    Words paths;
    for (const std::string& a : args) {
        if (rest_operands || a == "-" || !starts_with(a, "-")) {
            paths.push_back(a);
        } else if (a == "--") {
            rest_operands = true;
        } else if (a == "--recursive") {
            recursive = true;
        } else if (a == "--force") {
            force = true;
        } else if (!starts_with(a, "--")) {
            for (char c : a.substr(1)) {
                if (c == 'r' || c == 'R')
                    recursive = true;
                else if (c == 'f')
                    force = true;
                else if (c != 'v' && c != 'i' && c != 'I' && c != 'd')
                    return ShellResult::failure(std::string("rm: invalid option -- '") + c + "'",
                                                2);
            }
        }
    }
    if (paths.empty()) return force ? ShellResult{} : ShellResult::error("rm: missing operand");
    std::string errors;
    for (const std::string& operand : paths) {
        const std::string path = resolve_path(cwd, operand);
        auto meta = files.metadata(path).get();
        if (!meta) {
            if (!force)
                errors += "rm: cannot remove '" + operand + "': No such file or directory\n";
            continue;
        }
        if (meta->is_dir && !recursive) {
            errors += "rm: cannot remove '" + operand + "': Is a directory\n";
            continue;
        }
        auto removed = meta->is_dir ? files.remove_dir(path).get() : files.remove_file(path).get();
        if (!removed && !(force && removed.error().kind == fs::FsErrorKind::NotFound))
            errors += "rm: cannot remove '" + operand + "': " + removed.error().message + "\n";
    }
    if (errors.empty()) return {};
    return ShellResult::error(rtrim(errors));
}

}  // namespace

std::optional<ShellResult> run_file_builtin(const Words& words, const std::string& cwd,
                                            RunContext& ctx) {
    const std::string& name = words[0];
    if (name != "mkdir" && name != "touch" && name != "cp" && name != "mv" && name != "rm")
        return std::nullopt;
    if (!ctx.fs()) return ShellResult::error(name + ": no file system");
    const Words args(words.begin() + 1, words.end());
    if (name == "mkdir") return mkdir(args, cwd, *ctx.fs());
    if (name == "touch") return touch(args, cwd, *ctx.fs());
    if (name == "cp") return cp(args, cwd, *ctx.fs());
    if (name == "mv") return mv(args, cwd, *ctx.fs());
    return rm(args, cwd, *ctx.fs());
}

}  // namespace vorn::shell
