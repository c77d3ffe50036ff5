#include "vorn_engine/engine_services.hpp"

#include "vorn_engine/code_exec_channel.hpp"

#include <vorn_log/log.hpp>

namespace vorn::engine {

std::optional<std::uint64_t> CodeRuntime::run(const std::string& language, std::string code) const {
    if (language != "luau" && language != "lua") return std::nullopt;
    CodeExecRequest request;
    request.language = language;
    request.code = std::move(code);
    return enqueue_code_exec(context_, std::move(request));
}

std::optional<CodeExecResult> CodeRuntime::take_result(std::uint64_t id) const {
    return take_code_exec_result(context_, id);
}

OnceCell<ShellServices>& shared_shell() {
    static OnceCell<ShellServices> cell;
    return cell;
}

OnceCell<TerminalSessionTable>& terminal_sessions() {
    static OnceCell<TerminalSessionTable> cell;
    return cell;
}

OnceCell<Guarded<ScriptSkyStateData>>& sky_state_slot() {
    static OnceCell<Guarded<ScriptSkyStateData>> cell;
    return cell;
}

OnceCell<Guarded<SkyListData>>& sky_list_slot() {
    static OnceCell<Guarded<SkyListData>> cell;
    return cell;
}

OnceCell<ShadowConfig>& shadow_config_slot() {
    static OnceCell<ShadowConfig> cell;
    return cell;
}

OnceCell<ProfilerHooks>& profiler_hooks() {
    static OnceCell<ProfilerHooks> cell;
    return cell;
}

namespace {
std::mutex g_tool_names_mutex;
std::vector<std::string> g_tool_names;
}  // namespace

void replace_mcp_tool_names(std::vector<std::string> names) {
    std::lock_guard lock(g_tool_names_mutex);
    g_tool_names = std::move(names);
}

std::vector<std::string> mcp_tool_names() {
    std::lock_guard lock(g_tool_names_mutex);
    return g_tool_names;
}

}  // namespace vorn::engine
