#include "vorn_engine/agent_tools.hpp"

#include "vorn_engine/code_exec_channel.hpp"

#include "diagnostics_json.hpp"
#include "engine_code.hpp"

#include <vorn_llm/blocking.hpp>
#include <vorn_log/log.hpp>
#include <vorn_luau/luau_vm.hpp>
#include <vorn_mcp/jsonrpc_endpoint.hpp>
#include <vorn_vfs/scene_vfs.hpp>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <set>
#include <thread>

namespace vorn::engine {
namespace {

using Json = nlohmann::json;

constexpr std::uint64_t kDefaultInlineBudgetMs = 20'000;
constexpr std::uint32_t kExecuteFinalizeFrames = 3;
constexpr std::chrono::milliseconds kPollStep{15};

std::uint64_t inline_budget_ms() {
    return budget_from_env("VORN_EXECUTE_INLINE_BUDGET_MS", kDefaultInlineBudgetMs);
}

// Every failure of execute ends with the engine's state.
mcp::ToolResult failure(std::string text) {
    return mcp::tool_result_error(with_engine_state_text(std::move(text)));
}

mcp::ToolResult success(Json object) {
    return mcp::ToolResult{object.dump(-1, ' ', false, Json::error_handler_t::replace), false};
}

void append_luau_literal(const Json& value, std::string& out, int depth) {
    if (depth > 64) {
        out += "nil";
        return;
    }
    switch (value.type()) {
        case Json::value_t::null:
        case Json::value_t::discarded:
            out += "nil";
            return;
        case Json::value_t::boolean:
            out += value.get<bool>() ? "true" : "false";
            return;
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned:
            out += value.dump();
            return;
        case Json::value_t::number_float: {
            const double number = value.get<double>();
            out += std::isfinite(number) ? value.dump() : "0";
            return;
        }
        case Json::value_t::string: {
            out.push_back('"');
            for (unsigned char c : value.get_ref<const std::string&>()) {
                if (c == '"' || c == '\\') {
                    out.push_back('\\');
                    out.push_back(static_cast<char>(c));
                } else if (c < 0x20 || c == 0x7f) {
                    // Three digits always, so a digit after the escape stays a digit.
                    out.push_back('\\');
                    out.push_back(static_cast<char>('0' + c / 100));
                    out.push_back(static_cast<char>('0' + c / 10 % 10));
                    out.push_back(static_cast<char>('0' + c % 10));
                } else {
                    out.push_back(static_cast<char>(c));
                }
            }
            out.push_back('"');
            return;
        }
        case Json::value_t::array: {
            out.push_back('{');
            bool first = true;
            for (const Json& element : value) {
                if (!first) out += ", ";
                first = false;
                append_luau_literal(element, out, depth + 1);
            }
            out.push_back('}');
            return;
        }
        case Json::value_t::object: {
            out.push_back('{');
            bool first = true;
            for (auto it = value.begin(); it != value.end(); ++it) {
                if (!first) out += ", ";
                first = false;
                out.push_back('[');
                append_luau_literal(Json(it.key()), out, depth + 1);
                out += "] = ";
                append_luau_literal(it.value(), out, depth + 1);
            }
            out.push_back('}');
            return;
        }
        case Json::value_t::binary:
            out += "nil";
            return;
    }
}

bool truthy(const std::optional<std::string>& value) {
    return value && (*value == "true" || *value == "1" || *value == "yes" || *value == "on");
}

enum class GateLevel { Off, Soft, Strict };

// The world's strict gate: lsp.strict_mode when set, else lsp.strict; strict by default.
GateLevel gate_level(const vfs::WorldSettings& settings) {
    if (std::optional<std::string> mode = settings.get("lsp.strict_mode")) {
        std::string lower = *mode;
        for (char& c : lower)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (lower == "off" || lower == "false") return GateLevel::Off;
        if (lower == "soft") return GateLevel::Soft;
        return GateLevel::Strict;
    }
    std::optional<std::string> strict = settings.get("lsp.strict");
    if (strict && !truthy(strict)) return GateLevel::Off;
    return GateLevel::Strict;
}

std::size_t blocking_count(const std::vector<lsp::Diagnostic>& diagnostics, GateLevel level) {
    std::size_t count = 0;
    for (const lsp::Diagnostic& d : diagnostics) {
        if (d.severity != lsp::DiagnosticSeverity::Error || level == GateLevel::Off) continue;
        if (level == GateLevel::Strict || (d.code && llm::is_blocking_diagnostic_code(*d.code)))
            ++count;
    }
    return count;
}

void append_pre_execute_diagnostics(std::string& text,
                                    const std::vector<lsp::Diagnostic>& diagnostics) {
    bool first = true;
    for (const lsp::Diagnostic& d : diagnostics) {
        if (d.severity == lsp::DiagnosticSeverity::Hint &&
            text.find(d.message) != std::string::npos)
            continue;
        if (first) text += "\nLSP diagnostics (pre-execute):\n";
        first = false;
        text += "  [" + std::string(lsp::severity_name(d.severity)) + "] " +
                std::to_string(d.line) + ":" + std::to_string(d.col) + ": " + d.message;
        if (d.code && !d.code->empty()) text += " (" + *d.code + ")";
        if (d.suggestion) text += " \u2014 suggestion: " + *d.suggestion;
        text += "\n";
    }
}

// When a long bracket ("[[" or "[=*[") opens at `open`, the offset just past its closing
// bracket (the end of the code when it never closes); npos when none opens there.
std::size_t long_bracket_end(std::string_view code, std::size_t open) {
    if (open >= code.size() || code[open] != '[') return std::string_view::npos;
    std::size_t j = open + 1;
    while (j < code.size() && code[j] == '=')
        ++j;
    if (j >= code.size() || code[j] != '[') return std::string_view::npos;
    const std::string close = "]" + std::string(j - open - 1, '=') + "]";
    const std::size_t at = code.find(close, j + 1);
    return at == std::string_view::npos ? code.size() : at + close.size();
}

}  // namespace

std::string luau_literal_of(const Json& value) {
    std::string out;
    append_luau_literal(value, out, 0);
    return out;
}

std::string luau_literal(const std::string& json) {
    return luau_literal_of(Json::parse(json, nullptr, false));
}

std::string normalize_quoted_newlines(std::string_view code) {
    std::string out;
    out.reserve(code.size());
    std::size_t i = 0;
    const std::size_t n = code.size();
    while (i < n) {
        const char c = code[i];
        if (c == '"' || c == '\'') {
            out.push_back(c);
            ++i;
            while (i < n) {
                const char d = code[i];
                if (d == '\\' && i + 1 < n) {
                    out.push_back(d);
                    out.push_back(code[i + 1]);
                    i += 2;
                    continue;
                }
                ++i;
                if (d == c) {
                    out.push_back(d);
                    break;
                }
                if (d == '\n')
                    out += "\\n";
                else if (d != '\r')
                    out.push_back(d);
            }
            continue;
        }
        if (c == '-' && i + 1 < n && code[i + 1] == '-') {
            // A comment, long or not, is copied as it is; no quote in it opens a string.
            std::size_t end = long_bracket_end(code, i + 2);
            if (end == std::string_view::npos) end = code.find('\n', i);
            if (end == std::string_view::npos) end = n;
            out.append(code.substr(i, end - i));
            i = end;
            continue;
        }
        if (c == '[') {
            if (std::size_t end = long_bracket_end(code, i); end != std::string_view::npos) {
                out.append(code.substr(i, end - i));
                i = end;
                continue;
            }
        }
        out.push_back(c);
        ++i;
    }
    return out;
}

namespace {

// Every tool offered to any agent of this process; a tool is offered once.
std::mutex g_suggested_mutex;
std::set<std::string> g_suggested;

std::vector<code_mode::ToolSuggestion> suggestions_for(const SharedToolboxRegistry& toolboxes,
                                                       const std::string& code) {
    if (!toolboxes) return {};
    std::lock_guard registry_lock(toolboxes->mutex);
    std::lock_guard lock(g_suggested_mutex);
    return code_mode::suggest_workflow_tools(toolboxes->value, g_suggested, code);
}

std::string suggestion_hint(const SharedToolboxRegistry& toolboxes, const std::string& code) {
    if (!toolboxes) return "";
    std::lock_guard registry_lock(toolboxes->mutex);
    std::lock_guard lock(g_suggested_mutex);
    return code_mode::workflow_tool_hint(toolboxes->value, g_suggested, code).value_or("");
}

}  // namespace

std::optional<std::vector<lsp::Diagnostic>> lsp_diagnostics_for_source(
    const std::shared_ptr<vfs::SceneVfs>& scene_vfs, const std::string& path,
    std::string_view text) {
    auto luau = [&](std::string_view suffix) {
        return path.size() >= suffix.size() &&
               path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0;
    };
    if (!path.empty() && !luau(".luau") && !luau(".lua")) return std::vector<lsp::Diagnostic>{};
    if (scene_vfs) {
        const std::optional<std::string> enabled = scene_vfs->settings().get("lsp.enabled");
        if (enabled && !truthy(enabled)) return std::vector<lsp::Diagnostic>{};
    }
    return lsp::check_syntax(text, path);
}

namespace {

// What one execute call asks for, read from its arguments.
struct ExecuteCall {
    std::string source;  // the code as written, or as read from the file
    std::string run;     // what runs: the source after its SCRIPT_ARGS
    std::optional<ActorClaims> actor;
    bool gated = true;  // `strict = false` skips the analyzer gate for this call
    int log_level = 0;
};

// The code to run, or the refusal to answer: a file of the VFS, else non-empty inline code.
std::optional<mcp::ToolResult> read_source(const Json& args,
                                           const std::shared_ptr<vfs::SceneVfs>& scene_vfs,
                                           std::string& source) {
    auto file = args.find("file");
    auto code = args.find("code");
    if (file != args.end() && file->is_string()) {
        const std::string path = file->get<std::string>();
        if (!scene_vfs) return failure("VFS not available \u2014 cannot read file");
        auto bytes = scene_vfs->read(path);
        if (!bytes) return failure("Failed to read '" + path + "': " + bytes.error().message);
        source.assign(bytes->begin(), bytes->end());
        return std::nullopt;
    }
    if (code != args.end() && code->is_string()) {
        if (trim_ascii(code->get_ref<const std::string&>()).empty())
            return failure("Code cannot be empty");
        source = normalize_quoted_newlines(code->get_ref<const std::string&>());
        return std::nullopt;
    }
    return failure("Either 'code' or 'file' parameter is required");
}

std::optional<mcp::ToolResult> read_call(const Json& args,
                                         const std::shared_ptr<vfs::SceneVfs>& scene_vfs,
                                         ExecuteCall& call) {
    if (auto refused = read_source(args, scene_vfs, call.source)) return refused;
    call.run = call.source;
    if (auto script_args = args.find("args"); script_args != args.end()) {
        call.run = "SCRIPT_ARGS = " + luau_literal_of(*script_args) + "; " + call.source;
    }
    if (auto bearer = args.find("__actor"); bearer != args.end() && bearer->is_string())
        call.actor = actor_claims_from_bearer(bearer->get_ref<const std::string&>());
    auto strict = args.find("strict");
    call.gated = !(strict != args.end() && strict->is_boolean() && !strict->get<bool>());
    call.log_level = logs_level_arg(args);
    return std::nullopt;
}

// The code is logged whole, on one line; the caller's token is never part of the line.
void log_call(const ExecuteCall& call) {
    std::string logged = call.run;
    for (char& c : logged)
        if (c == '\n') c = ' ';
    VORN_INFO("[MCP] execute{}: {}", call.actor ? " [actor " + actor_label(*call.actor) + "]" : "",
              logged);
}

// The analyzer gate: the findings are reported with the result, and at the world's strict
// level the ones that block keep the code from running at all.
std::optional<mcp::ToolResult> check_source(const ExecuteCall& call,
                                            const std::shared_ptr<vfs::SceneVfs>& scene_vfs,
                                            std::vector<lsp::Diagnostic>& diagnostics) {
    if (!call.gated || !scene_vfs) return std::nullopt;
    const vfs::WorldSettings settings = scene_vfs->settings();
    diagnostics = lsp_diagnostics_for_source(scene_vfs, {}, call.source)
                      .value_or(std::vector<lsp::Diagnostic>{});
    const GateLevel level = gate_level(settings);
    const std::size_t blocking = blocking_count(diagnostics, level);
    if (blocking == 0) return std::nullopt;
    std::string text =
        "Script error: lsp.strict (" + std::string(level == GateLevel::Soft ? "soft" : "strict") +
        "): refusing to execute \u2014 " + std::to_string(blocking) +
        " blocking diagnostic(s) below. Fix them, or pass `strict = false` to bypass this "
        "one call (`lsp.setStrictMode(\"soft\")` / `\"off\"` changes it world-wide).\n";
    append_pre_execute_diagnostics(text, diagnostics);
    return failure(std::move(text));
}

// Hands the code to the frame. A client that gives the call up stops the code where it runs,
// at its next interrupt, and waits for nothing more; the frame forgets the request once the
// run has ended.
std::uint64_t queue_run(const ToolContext& context, ExecuteCall& call,
                        const std::shared_ptr<mcp::ToolCallCancellation>& cancellation) {
    CodeExecRequest request;
    request.language = "luau";
    request.code = task_spawn_wrapper(call.run);
    request.finalize_frames = kExecuteFinalizeFrames;
    request.actor = std::move(call.actor);
    const std::uint64_t id = enqueue_code_exec(context, std::move(request));
    if (cancellation) {
        cancellation->on_cancel([id] {
            VORN_INFO("[MCP] execute cancelled by its client");
            luau::request_run_break(id);
        });
    }
    return id;
}

// The cancellation of the running call, asked between waits.
struct GiveUp {
    std::shared_ptr<mcp::ToolCallCancellation> cancellation;
    bool operator()() const { return cancellation && cancellation->cancelled(); }
};

mcp::ToolResult cancelled_by_client() {
    return failure("Execution cancelled by the client");
}

// The wait for the frame to take the code and run its first stretch. A first stretch that
// never yields holds the frame until the watchdog stops it, and its error is worth the wait,
// so the kick-off may take the watchdog's budget on top of the inline budget.
std::optional<CodeExecResult> wait_kickoff(const ToolContext& context, std::uint64_t id,
                                           std::chrono::steady_clock::time_point started,
                                           std::uint64_t budget_ms, const GiveUp& given_up) {
    const auto deadline =
        started + std::chrono::milliseconds(budget_ms + luau::execute_deadline_budget_ms());
    std::optional<CodeExecResult> result;
    while (!result && !given_up() && std::chrono::steady_clock::now() < deadline)
        result = wait_code_exec_result(context, id, 50);
    return result;
}

// The wait for a task the code spawned: its record once it ended, or nothing when the
// deadline came first or the client gave up.
std::optional<TaskRecord> wait_task(std::uint64_t task_id,
                                    std::chrono::steady_clock::time_point deadline,
                                    const GiveUp& given_up) {
    while (true) {
        std::optional<TaskRecord> record = lookup_task_result(static_cast<std::uint32_t>(task_id));
        if (record && (record->status == "finished" || record->status == "failed" ||
                       record->status == "cancelled"))
            return record;
        if (given_up()) return std::nullopt;
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return std::nullopt;
        std::this_thread::sleep_for(
            std::min<std::chrono::steady_clock::duration>(kPollStep, deadline - now));
    }
}

// What every successful answer carries besides its value: the engine's load, shader problems
// that appeared meanwhile, the engine state and the agent notices.
mcp::ToolResult complete(Json answer, const std::shared_ptr<vfs::SceneVfs>& scene_vfs) {
    attach_engine_load(answer);
    Json listed = answer.contains("diagnostics") ? answer["diagnostics"] : Json::array();
    const std::size_t before = listed.size();
    new_shader_problems(listed);
    if (listed.size() > before || before > 0) answer["diagnostics"] = consolidate_diagnostics(listed);
    insert_engine_state_json(answer);
    insert_notices(answer, scene_vfs);
    return success(std::move(answer));
}

// A failure text's tail: the hints its error suggests, the gate's findings and a tool that
// would have done the job.
mcp::ToolResult failed_run(std::string text, const ExecuteCall& call,
                           const std::vector<lsp::Diagnostic>& diagnostics,
                           const SharedToolboxRegistry& toolboxes) {
    text = with_error_hints(std::move(text));
    append_pre_execute_diagnostics(text, diagnostics);
    if (text.empty()) text = "Execution failed";
    text += suggestion_hint(toolboxes, call.source);
    return failure(std::move(text));
}

mcp::ToolResult first_stretch_failed(const CodeExecResult& result, const ExecuteCall& call,
                                     const std::vector<lsp::Diagnostic>& diagnostics,
                                     const SharedToolboxRegistry& toolboxes) {
    std::string text;
    if (result.error) text += "Script error: " + *result.error + "\n";
    if (!result.logs.empty()) {
        text += "\nLogs:\n";
        for (const std::string& line : result.logs)
            text += line + "\n";
    }
    return failed_run(std::move(text), call, diagnostics, toolboxes);
}

mcp::ToolResult task_ended(const ToolContext& context, std::uint64_t task_id,
                           const TaskRecord& record, const ExecuteCall& call,
                           std::uint64_t log_cursor,
                           const std::vector<lsp::Diagnostic>& diagnostics,
                           const std::shared_ptr<vfs::SceneVfs>& scene_vfs,
                           const SharedToolboxRegistry& toolboxes) {
    if (record.status == "cancelled")
        return failure("Execution cancelled (task " + std::to_string(task_id) + ")");
    release_task(context, task_id);
    if (record.status == "failed")
        return failed_run(failed_task_text(record, call.log_level, log_cursor), call, diagnostics,
                          toolboxes);
    Json answer = finished_task_object(record, call.log_level, log_cursor);
    if (!diagnostics.empty()) {
        Json listed = Json::array();
        for (const lsp::Diagnostic& d : diagnostics)
            listed.push_back(diagnostic_json(d));
        answer["diagnostics"] = std::move(listed);
    }
    for (const code_mode::ToolSuggestion& s : suggestions_for(toolboxes, call.source))
        answer["toolSuggestions"].push_back(
            {{"name", s.call}, {"signature", s.signature}, {"oneLiner", s.one_liner}});
    return complete(std::move(answer), scene_vfs);
}

}  // namespace

mcp::ToolResult execute_tool(const nlohmann::json& arguments, const ToolContext& context,
                             const std::shared_ptr<vfs::SceneVfs>& scene_vfs,
                             const SharedToolboxRegistry& toolboxes) {
    if (auto refused = agent_gate_check("execute")) return *refused;
    const Json& args = object_arguments(arguments);
    ExecuteCall call;
    if (auto refused = read_call(args, scene_vfs, call)) return *refused;
    log_call(call);
    std::vector<lsp::Diagnostic> diagnostics;
    if (auto refused = check_source(call, scene_vfs, diagnostics)) return *refused;

    const std::uint64_t log_cursor = log_cursor_now();
    const GiveUp given_up{mcp::current_tool_call_cancellation()};
    const std::uint64_t id = queue_run(context, call, given_up.cancellation);
    // One inline budget covers the wait for the frame to take the code and the wait for its
    // task.
    const auto started = std::chrono::steady_clock::now();
    const std::uint64_t budget_ms = inline_budget_ms();
    std::optional<CodeExecResult> result = wait_kickoff(context, id, started, budget_ms, given_up);
    if (given_up()) return cancelled_by_client();
    if (!result) return failure("Execution kick-off timed out");
    // The run has ended: a cancellation that comes after this has nothing left to stop.
    struct ForgetBreak {
        std::uint64_t id;
        ~ForgetBreak() { luau::forget_run_break(id); }
    } forget_break{id};

    if (!result->ok) return first_stretch_failed(*result, call, diagnostics, toolboxes);
    Json value = Json::parse(result->value_json, nullptr, false);
    if (value.is_discarded()) value = nullptr;
    const std::optional<std::uint64_t> task_id = task_handle_of(value);
    if (!task_id) return complete(Json{{"result", std::move(value)}}, scene_vfs);

    const auto deadline = started + std::chrono::milliseconds(budget_ms);
    std::optional<TaskRecord> record = wait_task(*task_id, deadline, given_up);
    if (!record && given_up()) {
        cancel_task(context, *task_id);
        return cancelled_by_client();
    }
    if (!record) return complete(running_task_object(*task_id), scene_vfs);
    return task_ended(context, *task_id, *record, call, log_cursor, diagnostics, scene_vfs,
                      toolboxes);
}

}  // namespace vorn::engine
