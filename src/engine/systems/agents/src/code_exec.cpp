#include "vorn_engine/code_exec.hpp"

#include "vorn_engine/script_update.hpp"
#include "vorn_engine/world_scope.hpp"

#include <ecs/world.hpp>
#include <luau/api.hpp>
#include <vorn_log/log.hpp>
#include <vorn_luau/luau_vm.hpp>
#include <vorn_reflect/json_value.hpp>
#include <vorn_scripting/component_runtime.hpp>
#include <vorn_scripting/exec_chunk.hpp>
#include <vorn_scripting/ffi_callbacks/execute_hints.hpp>
#include <vorn_scripting/ffi_callbacks/sync_capture.hpp>
#include <vorn_scripting/lua_pull.hpp>
#include <vorn_scripting/spawn_context.hpp>
#include <vorn_scripting/task_scheduler_log.hpp>
#include <vorn_scripting/undo_operations.hpp>
#include <vorn_scripting/world_context.hpp>
#include <vorn_vfs/scene_vfs.hpp>

#include <nlohmann/json.hpp>

#include <cmath>

namespace vorn::engine {
namespace {

// A run that yielded and is stepped by later frames. Its chunk's environment and coroutine are
// held by the registry references of `pending` until a step finishes or fails it.
struct InFlightExec {
    std::uint64_t id = 0;
    scripting::PendingExec pending;
    std::string source;
    // The VM the references belong to: a run outlived by its world fails instead of reading
    // another VM's registry.
    lua_State* vm = nullptr;
    std::uint32_t finalize_frames = 4;
};

struct PendingExecResult {
    CodeExecResult result;
    std::uint32_t frames_left = 1;
};

// Between frames: the suspended runs and the finished results waiting their frames.
struct CodeExecState {
    std::vector<InFlightExec> in_flight;
    std::vector<PendingExecResult> pending;
};

CodeExecState& exec_state(ecs::World& world) {
    if (!world.contains_resource<CodeExecState>()) world.insert_resource(CodeExecState{});
    return *world.resource_mut<CodeExecState>();
}

std::vector<std::string> drain_script_logs() {
    std::vector<std::string> lines;
    for (const scripting::ScriptLogRecord& record : scripting::thread_script_log())
        lines.push_back("[" + record.level + "] " + record.message);
    scripting::clear_script_logs();
    return lines;
}

// `text` already carries its hints when the chunk's own error rewriting made it.
void fail(const ToolContext& context, std::uint64_t id, const std::string& message,
          const char* log_prefix) {
    const std::string text = scripting::append_error_hints(message);
    VORN_ERROR("{}{}", log_prefix, text);
    scripting::emit_script_log("error", text);
    CodeExecResult result;
    result.id = id;
    result.ok = false;
    result.error = text;
    result.output = text;
    result.logs = drain_script_logs();
    deliver_code_exec_result(context, std::move(result));
}

std::string value_json(const scripting::ScriptValue& value) {
    reflect::JsonValue json = scripting::script_value_to_json_value(value);
    integral_numbers(json);
    return json.get().dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string value_output(const std::string& json) {
    nlohmann::json value = nlohmann::json::parse(json, nullptr, false);
    if (value.is_string()) return value.get<std::string>();
    return json;
}

void finish(CodeExecState& state, std::uint64_t id, std::uint32_t finalize_frames,
            const scripting::ScriptValue& value) {
    CodeExecResult result;
    result.id = id;
    result.ok = true;
    result.value_json = value_json(value);
    result.output = value_output(result.value_json);
    state.pending.push_back({std::move(result), finalize_frames == 0 ? 1 : finalize_frames});
}

// Where a start or a step left a run: finished, failed, or still waiting for a later frame.
void settle(CodeExecState& state, const ToolContext& context, InFlightExec run,
            scripting::ExecOutcome outcome, const char* failure_prefix) {
    switch (outcome.kind) {
        case scripting::ExecOutcome::Kind::Pending:
            run.pending = std::move(outcome.pending);
            state.in_flight.push_back(std::move(run));
            return;
        case scripting::ExecOutcome::Kind::Value:
            finish(state, run.id, run.finalize_frames, outcome.value);
            break;
        case scripting::ExecOutcome::Kind::Failed:
            fail(context, run.id, outcome.error, failure_prefix);
            break;
    }
    luau::forget_run_break(run.id);
}

void resume_suspended(ecs::World& world, CodeExecState& state, const ToolContext& context,
                      scripting::WorldScriptingContext& scripting) {
    std::vector<InFlightExec> runs = std::exchange(state.in_flight, {});
    for (InFlightExec& run : runs) {
        if (run.vm != scripting.main_state() ||
            !scripting.vm.state.is_live_ref(run.pending.thread_ref)) {
            fail(context, run.id, "the world it ran in was unloaded", "[execute] ");
            luau::forget_run_break(run.id);
            continue;
        }
        WorldScriptScope scope(&world, &scripting);
        luau::RunTagScope tag(run.id);
        // What the code does is the agent's: its writes, log lines and tasks carry "execute".
        scripting::ExecuteScope executing(scripting::script_run_state(scripting.main_state()));
        scripting::ExecOutcome outcome =
            scripting::step_exec_coroutine(scripting, run.pending, run.source);
        settle(state, context, std::move(run), std::move(outcome),
               "[execute] Luau coroutine error: ");
    }
}

void start_request(ecs::World& world, CodeExecState& state, const ToolContext& context,
                   scripting::WorldScriptingContext& scripting, CodeExecRequest request) {
    // Its caller gave up on it before the frame took it: nothing of it runs.
    if (luau::run_break_requested(request.id)) {
        luau::forget_run_break(request.id);
        return fail(context, request.id, "cancelled before it started", "[execute] ");
    }
    scripting::clear_script_logs();
    WorldScriptScope scope(&world, &scripting);
    luau::ExecuteMemoryReserve reserve(scripting.vm);
    // The undo entry covers the first start only: a run that suspends commits here, so what it
    // changes after a resume is not undone by a later failure.
    scripting::push_undo_operation_command(
        {scripting::UndoOperationKind::Begin, exec_label(request.code)});
    scripting::set_pending_task_owner(request.actor ? std::optional<std::string>(request.actor->sub)
                                                    : std::nullopt);
    scripting::ExecOutcome outcome;
    {
        luau::RunTagScope tag(request.id);
        scripting::ExecuteScope executing(scripting::script_run_state(scripting.main_state()));
        outcome = scripting::exec_chunk(scripting, request.code, request.chunk_name);
    }
    scripting::set_pending_task_owner(std::nullopt);
    scripting::push_undo_operation_command({outcome.is_failed()
                                                ? scripting::UndoOperationKind::Cancel
                                                : scripting::UndoOperationKind::Commit,
                                            ""});
    InFlightExec run;
    run.id = request.id;
    run.source = std::move(request.code);
    run.vm = scripting.main_state();
    run.finalize_frames = request.finalize_frames;
    settle(state, context, std::move(run), std::move(outcome), "[execute] Luau error: ");
}

}  // namespace

std::string exec_label(std::string_view code) {
    std::string_view line = code.substr(0, code.find('\n'));
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.empty()) return "execute";
    // Counted in characters, and cut only between them.
    std::size_t characters = 0, cut = line.size();
    for (std::size_t i = 0; i < line.size(); ++i) {
        if ((static_cast<unsigned char>(line[i]) & 0xC0) == 0x80) continue;
        if (characters == 57) cut = i;
        ++characters;
    }
    if (characters <= 60) return std::string(line);
    return std::string(line.substr(0, cut)) + "...";
}

// A scene can leave one script for the first frame that has a world context: it is taken out
// of the world settings whether or not it can run, so it never runs twice.
void run_pending_init_script(ecs::World& world, const std::shared_ptr<vfs::SceneVfs>& vfs) {
    if (!vfs) return;
    auto* scripting_resource = world.resource_mut<scripting::ScriptingResource>();
    scripting::WorldScriptingContext* scripting =
        scripting_resource ? scripting_resource->context() : nullptr;
    vfs::WorldSettings settings = vfs->settings();
    auto pending = settings.values.find("scene.__pending_init_source");
    if (pending == settings.values.end()) return;
    const std::string text = pending->second;
    settings.values.erase(pending);
    settings.source_text.reset();
    vfs->replace_settings(std::move(settings));
    if (scripting == nullptr) return;
    VORN_INFO("[init] Executing pending init script ({} bytes)", text.size());
    if (auto ran = exec_sync_in_context(scripting, text, &world); !ran)
        VORN_ERROR("[init] Pending init script error: {}", ran.error());
}

void process_code_exec_requests(ecs::World& world) {
    const auto* tools = world.resource<ToolContext>();
    auto* scripting_resource = world.resource_mut<scripting::ScriptingResource>();
    if (tools == nullptr || scripting_resource == nullptr) return;
    scripting::WorldScriptingContext* scripting = scripting_resource->context();
    if (scripting == nullptr) return;  // requests and suspended runs wait for a world
    const ToolContext context = *tools;
    CodeExecState& state = exec_state(world);
    resume_suspended(world, state, context, *scripting);
    if (!prelude_loaded()) return;
    std::deque<CodeExecRequest> requests;
    {
        std::lock_guard lock(context.requests->mutex);
        requests.swap(context.requests->value);
    }
    for (CodeExecRequest& request : requests) {
        // The world may have gone with a run that ended it; what is left waits for the next.
        scripting = scripting_resource->context();
        if (scripting == nullptr) {
            std::lock_guard lock(context.requests->mutex);
            context.requests->value.push_front(std::move(request));
            continue;
        }
        start_request(world, exec_state(world), context, *scripting, std::move(request));
    }
}

bool code_exec_results_waiting(const ecs::World& world) {
    const auto* state = world.resource<CodeExecState>();
    return state != nullptr && !state->pending.empty();
}

void finalize_code_exec_results(ecs::World& world) {
    const auto* tools = world.resource<ToolContext>();
    if (tools == nullptr || !world.contains_resource<CodeExecState>()) return;
    CodeExecState& state = exec_state(world);
    if (state.pending.empty()) return;
    const std::vector<std::string> lines = drain_script_logs();
    std::vector<PendingExecResult> waiting;
    std::vector<CodeExecResult> due;
    for (PendingExecResult& entry : state.pending) {
        entry.result.logs.insert(entry.result.logs.end(), lines.begin(), lines.end());
        if (entry.frames_left > 1) {
            --entry.frames_left;
            waiting.push_back(std::move(entry));
        } else {
            due.push_back(std::move(entry.result));
        }
    }
    state.pending = std::move(waiting);
    for (CodeExecResult& result : due)
        deliver_code_exec_result(*tools, std::move(result));
}

}  // namespace vorn::engine
