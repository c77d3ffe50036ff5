#include "vorn_engine/agent_tools.hpp"

#include "diagnostics_json.hpp"
#include "engine_code.hpp"

#include <vorn_log/log.hpp>
#include <vorn_scripting/cstr.hpp>

#include <vorn_scripting/ffi_callbacks/shell_tables.hpp>
#include <vorn_shell/shell.hpp>
#include <vorn_vfs/route.hpp>
#include <vorn_vfs/scene_vfs.hpp>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <set>

namespace vorn::engine {
namespace {

std::string trimmed(std::string text) {
    text.erase(0, text.find_first_not_of(" \t\r\n"));
    text.erase(text.find_last_not_of(" \t\r\n") + 1);
    return text;
}

shell::ShellResult read_only_shell(const std::string& command,
                                   const std::shared_ptr<vfs::SceneVfs>& scene_vfs) {
    shell::ShellFileSystem files;
    files.list =
        [scene_vfs](const std::string& path) -> std::optional<std::vector<shell::ShellEntry>> {
        const std::string normalized = vfs::normalize_vfs_path(path);
        if (!scene_vfs->exists(normalized) && normalized != "/vorn") return std::nullopt;
        auto entries = scene_vfs->list(normalized);
        if (!entries) return std::nullopt;
        std::vector<shell::ShellEntry> out;
        for (const vfs::VfsEntry& entry : *entries)
            out.push_back({entry.name, entry.is_directory});
        // A file lists as nothing; only a directory has entries or exists without bytes.
        if (out.empty() && scene_vfs->read(normalized)) return std::nullopt;
        return out;
    };
    files.read = [scene_vfs](const std::string& path) -> std::optional<std::string> {
        auto bytes = scene_vfs->read(vfs::normalize_vfs_path(path));
        if (!bytes) return std::nullopt;
        return std::string(bytes->begin(), bytes->end());
    };
    return shell::run_command_line(command, files);
}

// ---- Written files -------------------------------------------------------------------------

struct CommandToken {
    enum class Kind : std::uint8_t { Word, Redirect, Separator };
    Kind kind = Kind::Word;
    std::string text;
};

std::vector<CommandToken> tokenize_command(std::string_view command) {
    std::vector<CommandToken> out;
    std::string word;
    char quote = 0;
    bool escaped = false;
    const auto emit_word = [&] {
        if (!word.empty()) out.push_back({CommandToken::Kind::Word, std::exchange(word, {})});
    };
    const auto skip_run = [&](std::size_t& i, std::string_view set) {
        while (i + 1 < command.size() && set.find(command[i + 1]) != std::string_view::npos)
            ++i;
    };
    for (std::size_t i = 0; i < command.size(); ++i) {
        const char c = command[i];
        if (escaped) {
            word.push_back(c);
            escaped = false;
        } else if (quote != 0) {
            if (c == quote)
                quote = 0;
            else
                word.push_back(c);
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '\\') {
            escaped = true;
        } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') {
            emit_word();
        } else if (c == '<') {
            emit_word();
            skip_run(i, "<");
        } else if (c == '>') {
            emit_word();
            skip_run(i, ">|");
            out.push_back({CommandToken::Kind::Redirect, {}});
        } else if (c == '&' && i + 1 < command.size() && command[i + 1] == '>') {
            emit_word();
            ++i;
            out.push_back({CommandToken::Kind::Redirect, {}});
        } else if (c == ';' || c == '|' || c == '&') {
            emit_word();
            skip_run(i, ";|&");
            out.push_back({CommandToken::Kind::Separator, {}});
        } else {
            word.push_back(c);
        }
    }
    emit_word();
    return out;
}

std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::optional<std::string> tracked_path(const std::string& word, std::string_view cwd) {
    static constexpr std::string_view kTracked[] = {".luau",  ".lua",     ".component", ".module",
                                                    ".tool",  ".toolbox", ".importer",  ".service",
                                                    ".scene", ".yaml",    ".yml"};
    const std::string folded = lower(word);
    bool tracked = false;
    for (std::string_view kind : kTracked)
        tracked = tracked || folded.ends_with(kind);
    if (!tracked) return std::nullopt;
    std::string base(cwd);
    while (base.size() > 1 && base.back() == '/')
        base.pop_back();
    return vfs::normalize_vfs_path(word.starts_with('/') ? word : base + "/" + word);
}

constexpr std::string_view kShellFolder = "/vorn";

std::vector<std::string> command_writes(const std::vector<std::string>& words) {
    std::vector<std::string> candidates;
    if (words.empty()) return {};
    const std::string& program = words.front();
    const std::string name = lower(program.substr(program.rfind('/') + 1));
    const std::vector<std::string> args(words.begin() + 1, words.end());
    const auto is_flag = [](const std::string& arg) { return arg.starts_with('-'); };
    if (name == "tee" || name == "truncate") {
        for (const std::string& arg : args)
            if (!is_flag(arg)) candidates.push_back(arg);
    } else if (name == "sed") {
        const bool in_place = std::any_of(args.begin(), args.end(), [](const std::string& arg) {
            return arg == "--in-place" || arg.starts_with("-i");
        });
        if (in_place)
            for (const std::string& arg : args)
                if (!is_flag(arg)) candidates.push_back(arg);
    } else if (name == "dd") {
        for (const std::string& arg : args)
            if (arg.starts_with("of=")) candidates.push_back(arg.substr(3));
    } else if (name == "cp" || name == "mv" || name == "install") {
        for (auto it = args.rbegin(); it != args.rend(); ++it)
            if (!is_flag(*it)) {
                candidates.push_back(*it);
                break;
            }
    }
    std::vector<std::string> out;
    for (const std::string& candidate : candidates)
        if (auto path = tracked_path(candidate, kShellFolder)) out.push_back(std::move(*path));
    return out;
}

// The analyzer's findings in the files the command wrote, each file once, folded.
Json written_file_findings(std::string_view command,
                           const std::shared_ptr<vfs::SceneVfs>& scene_vfs) {
    Json findings = Json::array();
    std::set<std::string> seen;
    for (const std::string& path : shell_written_files(command)) {
        if (!seen.insert(path).second) continue;
        auto bytes = scene_vfs->read(path);
        if (!bytes) continue;
        const std::string text = scripting::utf8_lossy(
            std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
        for (Json& finding : analyzer_findings(path, text))
            findings.push_back(std::move(finding));
    }
    return consolidate_diagnostics(findings);
}

}  // namespace

std::vector<std::string> shell_written_files(std::string_view command) {
    std::vector<std::string> out;
    std::vector<std::string> words;
    bool redirect_target = false;
    const auto end_command = [&] {
        for (std::string& path : command_writes(words))
            out.push_back(std::move(path));
        words.clear();
    };
    for (CommandToken& token : tokenize_command(command)) {
        switch (token.kind) {
            case CommandToken::Kind::Redirect:
                redirect_target = true;
                break;
            case CommandToken::Kind::Separator:
                redirect_target = false;
                end_command();
                break;
            case CommandToken::Kind::Word:
                if (redirect_target) {
                    redirect_target = false;
                    if (auto path = tracked_path(token.text, kShellFolder))
                        out.push_back(std::move(*path));
                } else {
                    words.push_back(std::move(token.text));
                }
                break;
        }
    }
    end_command();
    return out;
}

bool is_read_only_command(std::string_view command) {
    static constexpr std::string_view kMeta[] = {">", "<", ";", "&", "`", "$(", "${", "\n", "\r"};
    static const std::set<std::string, std::less<>> kReaders = {
        "basename", "cat",  "cmp",  "cut",  "diff", "dirname", "du",
        "file",     "find", "grep", "head", "ls",   "nl",      "realpath",
        "rg",       "sort", "stat", "tail", "tree", "uniq",    "wc"};
    static const std::set<std::string, std::less<>> kWriteFlags = {
        "-delete", "-exec", "-execdir", "-fls",         "-fprint",   "-fprint0", "-fprintf",  "-ok",
        "-okdir",  "-o",    "--output", "--output-dir", "-in-place", "-i",       "--in-place"};
    for (std::string_view meta : kMeta)
        if (command.find(meta) != std::string_view::npos) return false;
    std::size_t start = 0;
    while (true) {
        const std::size_t bar = command.find('|', start);
        const std::string_view piece = command.substr(
            start, bar == std::string_view::npos ? std::string_view::npos : bar - start);
        std::vector<std::string> words;
        std::string word;
        for (char c : piece) {
            if (std::isspace(static_cast<unsigned char>(c))) {
                if (!word.empty()) words.push_back(std::exchange(word, {}));
            } else {
                word.push_back(c);
            }
        }
        if (!word.empty()) words.push_back(word);
        if (words.empty() || !kReaders.contains(words.front())) return false;
        for (std::size_t i = 1; i < words.size(); ++i)
            if (kWriteFlags.contains(words[i])) return false;
        if (bar == std::string_view::npos) return true;
        start = bar + 1;
    }
}

mcp::ToolResult bash_tool(const nlohmann::json& arguments,
                          const std::shared_ptr<vfs::SceneVfs>& scene_vfs) {
    const nlohmann::json& args = arguments;
    auto command = args.is_object() ? args.find("command") : args.end();
    if (!args.is_object() || command == args.end() || !command->is_string())
        return mcp::tool_result_error("missing 'command' parameter");
    if (!is_read_only_command(command->get<std::string>()))
        if (auto refused = agent_gate_check("bash")) return *refused;
    std::optional<ActorClaims> actor;
    if (auto bearer = args.find("__actor"); bearer != args.end() && bearer->is_string())
        actor = actor_claims_from_bearer(bearer->get_ref<const std::string&>());
    // One record per call: a line break in the command cannot start a record of its own.
    std::string logged = command->get<std::string>();
    std::replace(logged.begin(), logged.end(), '\n', ' ');
    std::replace(logged.begin(), logged.end(), '\r', ' ');
    VORN_INFO("[MCP] bash{}: {}", actor ? " [actor " + actor_label(*actor) + "]" : "", logged);
    // The engine's shell session when the world installed one: it writes through the world's
    // files and keeps its state between calls. Without it, a read-only shell over the VFS.
    shell::ShellResult result;
    if (auto ran = scripting::run_shell_command(command->get<std::string>())) {
        result = {ran->stdout_text, ran->stderr_text, ran->exit_code};
    } else {
        if (!scene_vfs) return mcp::tool_result_error("bash: VFS not available");
        result = read_only_shell(command->get<std::string>(), scene_vfs);
    }
    if (result.exit_code != 0) {
        const std::string output = result.err.empty() ? result.out : result.out + "\n" + result.err;
        return mcp::tool_result_error("exit code " + std::to_string(result.exit_code) + ": " +
                                      trimmed(output));
    }
    const std::string text = result.err.empty()   ? result.out
                             : result.out.empty() ? result.err
                                                  : result.out + "\n" + result.err;
    if (!scene_vfs) return mcp::tool_result_text(text);
    Json findings = written_file_findings(command->get<std::string>(), scene_vfs);
    if (findings.empty()) return attach_notices(mcp::tool_result_text(text), scene_vfs);
    return attach_notices(json_result(Json{{"stdout", text}, {"diagnostics", std::move(findings)}}),
                          scene_vfs);
}
}  // namespace vorn::engine
