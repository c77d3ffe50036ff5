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

std::string luau_literal(const std::string& json) {
    std::string out;
    append_luau_literal(Json::parse(json, nullptr, false), out, 0);
    return out;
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

mcp::ToolResult execute_tool(const std::string& arguments_json, const ToolContext& context,
                             const std::shared_ptr<vfs::SceneVfs>& scene_vfs,
                             const SharedToolboxRegistry& toolboxes) {
    if (auto refused = agent_gate_check("execute")) return *refused;
    Json args = Json::parse(arguments_json, nullptr, false);
    if (!args.is_object()) args = Json::object();

    std::string source;
    auto file = args.find("file");
    auto code = args.find("code");
    if (file != args.end() && file->is_string()) {
        const std::string path = file->get<std::string>();
        if (!scene_vfs) return failure("VFS not available \u2014 cannot read file");
        auto bytes = scene_vfs->read(path);
        if (!bytes) return failure("Failed to read '" + path + "': " + bytes.error().message);
        source.assign(bytes->begin(), bytes->end());
    } else if (code != args.end() && code->is_string()) {
        if (trim_ascii(code->get_ref<const std::string&>()).empty())
            return failure("Code cannot be empty");
        source = normalize_quoted_newlines(code->get_ref<const std::string&>());
    } else {
        return failure("Either 'code' or 'file' parameter is required");
    }
    std::string run = source;
    if (auto script_args = args.find("args"); script_args != args.end())
        run = "SCRIPT_ARGS = " + luau_literal(script_args->dump()) + "; " + source;

    std::optional<ActorClaims> actor;
    if (auto bearer = args.find("__actor"); bearer != args.end() && bearer->is_string())
        actor = actor_claims_from_bearer(bearer->get_ref<const std::string&>());

    // The code is logged whole, on one line; the caller's token is never part of the line.
    std::string logged = run;
    for (char& c : logged)
        if (c == '\n') c = ' ';
    VORN_INFO("[MCP] execute{}: {}", actor ? " [actor " + actor_label(*actor) + "]" : "", logged);

    // The analyzer gate: the findings are reported with the result, and at the world's strict
    // level the ones that block keep the code from running at all.
    std::vector<lsp::Diagnostic> diagnostics;
    auto strict = args.find("strict");
    const bool skip_gate = strict != args.end() && strict->is_boolean() && !strict->get<bool>();
    if (!skip_gate && scene_vfs) {
        const vfs::WorldSettings settings = scene_vfs->settings();
        diagnostics = lsp_diagnostics_for_source(scene_vfs, {}, source)
                          .value_or(std::vector<lsp::Diagnostic>{});
        const GateLevel level = gate_level(settings);
        if (const std::size_t blocking = blocking_count(diagnostics, level); blocking > 0) {
            std::string text =
                "Script error: lsp.strict (" +
                std::string(level == GateLevel::Soft ? "soft" : "strict") +
                "): refusing to execute \u2014 " + std::to_string(blocking) +
                " blocking diagnostic(s) below. Fix them, or pass `strict = false` to bypass this "
                "one call (`lsp.setStrictMode(\"soft\")` / `\"off\"` changes it world-wide).\n";
            append_pre_execute_diagnostics(text, diagnostics);
            return failure(std::move(text));
        }
    }

    const int level = logs_level_arg(args);
    const std::uint64_t log_cursor = log_cursor_now();
    CodeExecRequest request;
    request.language = "luau";
    request.code = task_spawn_wrapper(run);
    request.finalize_frames = kExecuteFinalizeFrames;
    request.actor = std::move(actor);
    const std::uint64_t id = enqueue_code_exec(context, std::move(request));
    // A client that gives the call up stops the code where it runs, at its next interrupt, and
    // waits for nothing more; the frame forgets the request once the run has ended.
    const std::shared_ptr<mcp::ToolCallCancellation> cancellation =
        mcp::current_tool_call_cancellation();
    if (cancellation) {
        cancellation->on_cancel([id] {
            VORN_INFO("[MCP] execute cancelled by its client");
            luau::request_run_break(id);
        });
    }
    const auto given_up = [&] { return cancellation && cancellation->cancelled(); };
    const auto cancelled = [] { return failure("Execution cancelled by the client"); };

    // One inline budget covers the wait for the frame to take the code and the wait for its
    // task. A first stretch that never yields holds the frame until the watchdog stops it,
    // and its error is worth the wait, so the kick-off may take the watchdog's budget more.
    const auto started = std::chrono::steady_clock::now();
    const std::uint64_t budget_ms = inline_budget_ms();
    const auto kickoff_deadline =
        started + std::chrono::milliseconds(budget_ms + luau::execute_deadline_budget_ms());
    std::optional<CodeExecResult> result;
    while (!result && !given_up() && std::chrono::steady_clock::now() < kickoff_deadline)
        result = wait_code_exec_result(context, id, 50);
    if (given_up()) return cancelled();
    if (!result) return failure("Execution kick-off timed out");
    // The run has ended: a cancellation that comes after this has nothing left to stop.
    struct ForgetBreak {
        std::uint64_t id;
        ~ForgetBreak() { luau::forget_run_break(id); }
    } forget_break{id};

    const auto complete = [&](Json answer) {
        attach_engine_load(answer);
        Json listed = answer.contains("diagnostics") ? answer["diagnostics"] : Json::array();
        const std::size_t before = listed.size();
        new_shader_problems(listed);
        if (listed.size() > before || before > 0)
            answer["diagnostics"] = consolidate_diagnostics(listed);
        insert_engine_state_json(answer);
        insert_notices(answer, scene_vfs);
        return success(std::move(answer));
    };
    if (!result->ok) {
        std::string text;
        if (result->error) text += "Script error: " + *result->error + "\n";
        if (!result->logs.empty()) {
            text += "\nLogs:\n";
            for (const std::string& line : result->logs)
                text += line + "\n";
        }
        text = with_error_hints(std::move(text));
        append_pre_execute_diagnostics(text, diagnostics);
        if (text.empty()) text = "Execution failed";
        text += suggestion_hint(toolboxes, source);
        return failure(std::move(text));
    }
    Json value = Json::parse(result->value_json, nullptr, false);
    if (value.is_discarded()) value = nullptr;
    const std::optional<std::uint64_t> task_id = task_handle_of(value);
    if (!task_id) return complete(Json{{"result", std::move(value)}});

    const auto deadline = started + std::chrono::milliseconds(budget_ms);
    std::optional<TaskRecord> record;
    while (true) {
        record = lookup_task_result(static_cast<std::uint32_t>(*task_id));
        if (record && (record->status == "finished" || record->status == "failed" ||
                       record->status == "cancelled"))
            break;
        if (given_up()) {
            cancel_task(context, *task_id);
            return cancelled();
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return complete(running_task_object(*task_id));
        std::this_thread::sleep_for(
            std::min<std::chrono::steady_clock::duration>(kPollStep, deadline - now));
    }
    if (record->status == "cancelled")
        return failure("Execution cancelled (task " + std::to_string(*task_id) + ")");
    release_task(context, *task_id);
    if (record->status == "failed") {
        std::string text = with_error_hints(failed_task_text(*record, level, log_cursor));
        append_pre_execute_diagnostics(text, diagnostics);
        text += suggestion_hint(toolboxes, source);
        return failure(std::move(text));
    }
    Json answer = finished_task_object(*record, level, log_cursor);
    if (!diagnostics.empty()) {
        Json listed = Json::array();
        for (const lsp::Diagnostic& d : diagnostics)
            listed.push_back(diagnostic_json(d));
        answer["diagnostics"] = std::move(listed);
    }
    for (const code_mode::ToolSuggestion& s : suggestions_for(toolboxes, source))
        answer["toolSuggestions"].push_back(
            {{"name", s.call}, {"signature", s.signature}, {"oneLiner", s.one_liner}});
    return complete(std::move(answer));
}

}  // namespace vorn::engine
