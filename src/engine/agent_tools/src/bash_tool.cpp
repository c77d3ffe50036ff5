#include "vorn_engine/agent_tools.hpp"

#include "engine_code.hpp"

#include <vorn_scripting/ffi_callbacks/shell_tables.hpp>
#include <vorn_shell/shell.hpp>
#include <vorn_vfs/route.hpp>
#include <vorn_vfs/scene_vfs.hpp>

#include <nlohmann/json.hpp>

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

}  // namespace

mcp::ToolResult bash_tool(const std::string& arguments_json,
                          const std::shared_ptr<vfs::SceneVfs>& scene_vfs) {
    nlohmann::json args = nlohmann::json::parse(arguments_json, nullptr, false);
    auto command = args.is_object() ? args.find("command") : args.end();
    if (!args.is_object() || command == args.end() || !command->is_string())
        return mcp::tool_result_error("missing 'command' parameter");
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
    return attach_notices(mcp::tool_result_text(text), scene_vfs);
}
}  // namespace vorn::engine
