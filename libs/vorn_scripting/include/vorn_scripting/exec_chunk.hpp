#pragma once
// Running source from outside the scripts inside a world's scripting context: an agent's chunk
// on a coroutine of its own (which may wait across frames), source run to completion, and the
// Luau-side tool registry. Each chunk gets a fresh environment over the VM's globals, so what
// one chunk assigns is invisible to the next; `_SCRATCH`, one table per context, is what agent
// chunks share. Main thread only, with the world's access installed by the caller.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "result/result.hpp"
#include "vorn_scripting/script_value.hpp"

struct lua_State;

namespace vorn::scripting {

struct WorldScriptingContext;

// A chunk that yielded. Its caller owns both registry references until a step finishes or
// fails the run (which releases them) or `release_pending_exec` drops it.
struct PendingExec {
    std::string chunk_name;
    std::int32_t env_ref = 0;
    std::int32_t thread_ref = 0;
};

struct ExecOutcome {
    enum class Kind { Value, Pending, Failed };
    Kind kind = Kind::Value;
    ScriptValue value;     // Value
    PendingExec pending;   // Pending
    std::string error;     // Failed

    static ExecOutcome of_value(ScriptValue value);
    static ExecOutcome of_pending(PendingExec pending);
    static ExecOutcome failed(std::string text);
    bool is_value() const { return kind == Kind::Value; }
    bool is_pending() const { return kind == Kind::Pending; }
    bool is_failed() const { return kind == Kind::Failed; }
};

// Runs the source as the chunk `chunk_name` (or "__exec_<n>") on a new coroutine; the last
// value returned, a pending run, or the error rewritten to name the source's lines.
ExecOutcome exec_chunk(WorldScriptingContext& context, std::string_view source,
                       const std::optional<std::string>& chunk_name = std::nullopt);
// Runs the source to completion on the main state as "__exec_sync_<n>"; its first value.
Result<ScriptValue> exec_chunk_sync(WorldScriptingContext& context, std::string_view source);
// `tools.call(name, args)`: a tool whose handler is written in Luau.
Result<ScriptValue> call_script_tool(WorldScriptingContext& context, std::string_view name,
                                     const ScriptValue& args);

// One step of a pending run: a "__wait" yield resumes once its time has passed, an "__await"
// (or a bare promise id) once the promise is settled, anything else at once.
ExecOutcome step_exec_coroutine(WorldScriptingContext& context, const PendingExec& pending,
                                std::string_view source);
// Resumes the coroutine with the `arguments` values on its stack and reads what it did.
ExecOutcome resume_exec_coroutine(WorldScriptingContext& context, std::int32_t env_ref,
                                  std::int32_t thread_ref, lua_State* coroutine, int arguments,
                                  const std::string& chunk_name, std::string_view source);
// Drops a pending run without resuming it (its requester went away).
void release_pending_exec(WorldScriptingContext& context, const PendingExec& pending);

// The error of an executed chunk with its positions named as source lines, the first one
// quoted, the engine's own wrapper frames left out and the execute hints appended.
std::string format_exec_error(std::string_view error, std::string_view source,
                              std::string_view chunk_name);

}  // namespace vorn::scripting
