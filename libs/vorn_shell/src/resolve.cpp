// What a command name stands for when it is no builtin the dispatcher runs by name and no
// function: the shell starts no programs, so a name on the search path is either a stub file
// standing for a builtin or a script this shell (or the code runtime) runs itself.

#include <algorithm>
#include <array>
#include <cctype>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal.hpp"
#include "text.hpp"

namespace vorn::shell {
namespace {

using Words = std::vector<std::string>;

// A link that leads back to itself would be followed forever; past this many hops the name
// answers to nothing.
constexpr int kMaxLinkHops = 16;

struct Resolution {
    enum class Kind { builtin, script, not_found };
    Kind kind = Kind::not_found;
    std::string value;  // the builtin's name or the script's path
};

Words split_path_variable(std::string_view path, bool keep_empty) {
    Words dirs;
    std::size_t start = 0;
    while (true) {
        const std::size_t colon = path.find(':', start);
        const std::string_view part = path.substr(
            start, colon == std::string_view::npos ? std::string_view::npos : colon - start);
        if (keep_empty || !part.empty()) dirs.emplace_back(part);
        if (colon == std::string_view::npos) break;
        start = colon + 1;
    }
    return dirs;
}

std::string path_variable(RunContext& ctx) {
    return ctx.store().get("PATH").value_or("");
}

bool exists(RunContext& ctx, const std::string& path) {
    return ctx.fs() && ctx.fs()->exists(path).get();
}

Resolution classify_file(fs::FileSystem& files, std::string path) {
    for (int hop = 0; hop <= kMaxLinkHops; ++hop) {
        if (auto text = files.read_to_string(path).get()) {
            constexpr std::string_view kStub = "# builtin: ";
            std::string_view rest = *text;
            while (!rest.empty()) {
                const std::size_t end = rest.find('\n');
                const std::string_view line = rest.substr(0, end);
                if (line.starts_with(kStub)) {
                    std::string name = trim(line.substr(kStub.size()));
                    if (!name.empty()) return {Resolution::Kind::builtin, std::move(name)};
                }
                if (end == std::string_view::npos) break;
                rest.remove_prefix(end + 1);
            }
            return {Resolution::Kind::script, path};
        }
        auto target = files.read_link(path).get();
        if (!target) return {};
        constexpr std::string_view kLinkStub = "builtin:";
        if (target->starts_with(kLinkStub))
            return {Resolution::Kind::builtin, target->substr(kLinkStub.size())};
        path = *target;
    }
    return {};
}

Resolution resolve_command(const std::string& name, const std::string& cwd, RunContext& ctx) {
    if (is_builtin_name(name)) return {Resolution::Kind::builtin, name};
    if (!ctx.fs()) return {};
    if (name.find('/') != std::string::npos)
        return classify_file(*ctx.fs(), resolve_path(cwd, name));
    for (const std::string& dir : split_path_variable(path_variable(ctx), false)) {
        const std::string candidate = dir + "/" + name;
        if (exists(ctx, candidate)) return classify_file(*ctx.fs(), candidate);
    }
    return {};
}

// The last word of a "#!" line names the interpreter; its file name picks the code runtime's
// language, and an interpreter the runtime does not list leaves the text to this shell.
std::string interpreter_language(std::string_view text) {
    if (!text.starts_with("#!")) return {};
    const std::size_t end = text.find('\n');
    const std::string trimmed =
        trim(text.substr(2, end == std::string_view::npos ? std::string_view::npos : end - 2));
    const std::string_view line = trimmed;
    const std::size_t blank = line.find_last_of(" \t");
    std::string_view word = blank == std::string_view::npos ? line : line.substr(blank + 1);
    if (word == "bash" || word == "sh" || word == "/bin/bash" || word == "/bin/sh") return {};
    if (const std::size_t slash = word.rfind('/'); slash != std::string_view::npos)
        word.remove_prefix(slash + 1);
    const std::string lower = ascii_lower(word);
    if (lower == "lua" || lower == "luau") return "luau";
    if (lower == "js" || lower == "mjs") return "javascript";
    if (lower == "py") return "python";
    return {};
}

ShellResult run_script_file(const std::string& name, const std::string& path, const Words& args,
                            const std::string& cwd, RunContext& ctx) {
    auto text = ctx.fs()->read_to_string(path).get();
    if (!text) return ShellResult::failure(name + ": " + fs_error_text(text.error()), 126);
    set_positional(ctx.store(), name, args);
    const std::string language = interpreter_language(*text);
    const CodeRuntime* runtime = ctx.session.code_runtime.get();
    if (!language.empty() && runtime && runtime->languages && runtime->run) {
        const Words languages = runtime->languages();
        if (std::find(languages.begin(), languages.end(), language) != languages.end())
            return runtime->run(language, *text, cwd);
    }
    return run_line(*text, cwd, ctx);
}

// which and type: the first existing candidate per name, a builtin's conventional place when
// none exists, and nothing at all once one name answers to nothing.
ShellResult which(const Words& args, RunContext& ctx) {
    const Words dirs = split_path_variable(path_variable(ctx), true);
    std::string out;
    for (const std::string& name : args) {
        if (name.starts_with("-")) continue;
        bool found = false;
        for (const std::string& dir : dirs) {
            const std::string candidate = dir + "/" + name;
            if (exists(ctx, candidate)) {
                out += candidate + "\n";
                found = true;
                break;
            }
        }
        if (found) continue;
        if (!is_builtin_name(name)) return ShellResult::error(name + ": not found");
        out += "/usr/bin/" + name + "\n";
    }
    return ShellResult::success(out);
}

ShellResult whereis(const Words& args, RunContext& ctx) {
    Words dirs = split_path_variable(path_variable(ctx), true);
    for (const char* standard : {"/usr/bin", "/bin"})
        if (std::find(dirs.begin(), dirs.end(), standard) == dirs.end())
            dirs.emplace_back(standard);
    std::string out;
    for (const std::string& name : args) {
        if (name.starts_with("-")) continue;
        Words found;
        for (const std::string& dir : dirs)
            if (exists(ctx, dir + "/" + name)) found.push_back(dir + "/" + name);
        if (found.empty() && is_builtin_name(name)) found.push_back("/usr/bin/" + name);
        out += name + ":";
        for (const std::string& place : found)
            out += " " + place;
        out += "\n";
    }
    return ShellResult::success(out);
}

}  // namespace

std::optional<ShellResult> run_resolution_builtin(const Words& words, RunContext& ctx) {
    const Words args(words.begin() + 1, words.end());
    if (words[0] == "which" || words[0] == "type") return which(args, ctx);
    if (words[0] == "whereis") return whereis(args, ctx);
    return std::nullopt;
}

ShellResult run_unknown_command(const Words& words, const std::string& cwd, RunContext& ctx) {
    const std::string& name = words[0];
    const Words args(words.begin() + 1, words.end());
    const Resolution found = resolve_command(name, cwd, ctx);
    switch (found.kind) {
        case Resolution::Kind::builtin: {
            // A stub naming something that is no builtin would resolve again and again.
            if (!is_builtin_name(found.value)) break;
            Words command{found.value};
            command.insert(command.end(), args.begin(), args.end());
            return dispatch_builtin(command, cwd, ctx);
        }
        case Resolution::Kind::script:
            return run_script_file(name, found.value, args, cwd, ctx);
        case Resolution::Kind::not_found:
            break;
    }
    return ShellResult::failure("command not found: " + name, 127);
}

}  // namespace vorn::shell
