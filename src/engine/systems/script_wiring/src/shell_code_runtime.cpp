#include "shell_code_runtime.hpp"

#include "vorn_engine/code_exec_channel.hpp"
#include "vorn_engine/world_scope.hpp"

#include <ecs/world.hpp>
#include <luau/api.hpp>
#include <vorn_luau/luau_vm.hpp>
#include <vorn_reflect/json_value.hpp>
#include <vorn_scripting/component_runtime.hpp>
#include <vorn_scripting/ffi_callbacks/sync_capture.hpp>
#include <vorn_scripting/lua_pull.hpp>
#include <vorn_scripting/script_host.hpp>
#include <vorn_scripting/task_scheduler_log.hpp>
#include <vorn_scripting/thread_state.hpp>
#include <vorn_scripting/world_context.hpp>

#include <nlohmann/json.hpp>

#include <atomic>
#include <thread>

namespace vorn::engine {

namespace {

// How long a caller off the frame's thread waits for the frame to run its code.
constexpr std::uint64_t kQueuedRunTimeoutMs = 10'000;

std::atomic<std::uint64_t> g_shell_chunk_counter{0};

// What a yielding run tells the user: the answer needs a later frame, which this caller cannot
// wait for, while the asynchronous entry can.
constexpr std::string_view kYieldHint =
    ": the code waits for a later frame, which a shell command run on the frame's thread "
    "(shell.run) cannot wait for; run it through shell.runAsync";

// The records the thread's log ring gained between two snapshots. The ring only appends and
// drops from the front, so the older snapshot minus what was dropped is a prefix of the newer.
std::vector<std::string> lines_added(const std::vector<scripting::ScriptLogRecord>& before,
                                     const std::vector<scripting::ScriptLogRecord>& after) {
    std::size_t dropped = 0;
    while (dropped < before.size()) {
        const std::size_t kept = before.size() - dropped;
        if (kept <= after.size() &&
            std::equal(before.begin() + static_cast<std::ptrdiff_t>(dropped), before.end(),
                       after.begin()))
            break;
        ++dropped;
    }
    std::vector<std::string> lines;
    for (std::size_t i = before.size() - dropped; i < after.size(); ++i)
        lines.push_back("[" + after[i].level + "] " + after[i].message);
    return lines;
}

struct CodeOutcome {
    bool ok = false;
    std::string error;
    std::vector<std::string> logs;
    std::string value_json = "null";
};

// Runs the code to its end on a fresh thread of the context, inside the world's script scope;
// a run that yields fails, since nothing would resume it before the shell needs the result.
CodeOutcome run_in_context(ecs::World* world, scripting::WorldScriptingContext& context,
                           const std::string& code) {
    CodeOutcome outcome;
    const std::vector<scripting::ScriptLogRecord> logged = scripting::thread_script_log();
    WorldScriptScope scope(world, &context);
    const std::string chunk_name = "__shell_exec_" + std::to_string(++g_shell_chunk_counter);
    lua_State* main = context.main_state();
    const int top = lua_gettop(main);
    auto bytecode = scripting::compile_chunk_cached(context, chunk_name, code);
    if (!bytecode) {
        outcome.error = bytecode.error();
    } else if (!lua_checkstack(main, 2)) {
        outcome.error = "stack overflow";
    } else if (auto loaded = luau::load_bytecode(context.vm.state, chunk_name, *bytecode);
               !loaded) {
        outcome.error = loaded.error().display();
    } else {
        lua_State* thread = lua_newthread(main);
        lua_pushvalue(main, -2);
        lua_xmove(main, thread, 1);
        auto finished = luau::resume_status(thread, main, 0);
        if (!finished) {
            outcome.error = finished.error().display();
        } else if (!*finished) {
            outcome.error = luau::LuauError::of(luau::LuauErrorKind::UnexpectedYield).display() +
                            std::string(kYieldHint);
        } else {
            outcome.ok = true;
            if (lua_gettop(thread) >= 1) {
                scripting::ScriptValue value =
                    scripting::pull_script_value_with_cap(thread, 1, scripting::LARGE_STRING_CAP);
                reflect::JsonValue json = scripting::script_value_to_json_value(value);
                integral_numbers(json);
                outcome.value_json =
                    json.get().dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
            }
        }
    }
    lua_settop(main, top);
    outcome.logs = lines_added(logged, scripting::thread_script_log());
    return outcome;
}

// Hands the code to the frame's code-execution queue and waits for its result.
CodeOutcome run_queued(const ToolContext& tools, const std::string& language,
                       const std::string& code) {
    CodeExecRequest request;
    request.language = language;
    request.code = code;
    // The run's own log lines are collected by the frame it ran in.
    request.finalize_frames = 1;
    const std::uint64_t id = enqueue_code_exec(tools, std::move(request));
    CodeOutcome outcome;
    std::optional<CodeExecResult> result = wait_code_exec_result(tools, id, kQueuedRunTimeoutMs);
    if (!result) {
        outcome.error = "execution timed out after 10 seconds";
        return outcome;
    }
    outcome.ok = result->ok;
    outcome.error = result->error.value_or(std::string());
    outcome.logs = std::move(result->logs);
    // the frame logs a failed run's error as well; the error is already the message
    std::erase(outcome.logs, "[error] " + outcome.error);
    outcome.value_json = result->value_json;
    return outcome;
}

}  // namespace

shell::ShellResult code_outcome_result(bool ok, const std::string& error,
                                       const std::vector<std::string>& logs,
                                       const std::string& value_json) {
    shell::ShellResult result;
    if (!ok) {
        result.err = error.empty() ? "execution failed" : error;
        if (!logs.empty()) {
            result.err += "\n\nLogs:\n";
            for (const std::string& line : logs)
                result.err += line + "\n";
        }
        result.exit_code = 1;
        return result;
    }
    for (const std::string& line : logs)
        result.out += line + "\n";
    nlohmann::json value = nlohmann::json::parse(value_json, nullptr, false);
    if (!value.is_discarded() && !value.is_null())
        result.out += value.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    return result;
}

shell::CodeRuntime world_code_runtime(ecs::World& world) {
    shell::CodeRuntime runtime;
    runtime.languages = [] { return std::vector<std::string>{"luau", "lua"}; };
    runtime.supports = [](const std::string& language) {
        return language == "luau" || language == "lua";
    };
    std::optional<ToolContext> tools;
    if (const auto* context = world.resource<ToolContext>()) tools = *context;
    const std::thread::id frame_thread = std::this_thread::get_id();
    ecs::World* owner = &world;
    runtime.run = [owner, tools, frame_thread](const std::string& language,
                                               const std::string& program,
                                               const std::string&) -> shell::ShellResult {
        if (language != "luau" && language != "lua")
            return {"", "Unsupported language: " + language, 1};
        CodeOutcome outcome;
        // The frame's thread (a script calling the shell, or a tool the frame runs) cannot
        // wait for a later frame: the code runs here, in the world's context, at once.
        scripting::ScriptHost* host = scripting::world_script_host(*owner);
        if (host && host->context() && scripting::scripts_active_on_this_thread(host->run())) {
            outcome = run_in_context(owner, *host->context(), program);
        } else if (std::this_thread::get_id() == frame_thread) {
            const auto* scripting = owner->resource<scripting::ScriptingResource>();
            scripting::WorldScriptingContext* context = scripting ? scripting->context() : nullptr;
            if (context == nullptr)
                outcome.error = "no world script context is running";
            else
                outcome = run_in_context(owner, *context, program);
        } else if (tools) {
            outcome = run_queued(*tools, language, program);
        } else {
            outcome.error = "no code execution queue in this world";
        }
        return code_outcome_result(outcome.ok, outcome.error, outcome.logs, outcome.value_json);
    };
    return runtime;
}

}  // namespace vorn::engine
