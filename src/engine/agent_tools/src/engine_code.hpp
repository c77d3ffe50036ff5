#pragma once
// What the tool bodies share to reach the engine's main thread and to shape their answers:
// the code runner and the snippet runner over the frame's code queue, the agent-mutation
// gate's refusal, the engine-state report and the small writers of Luau text.

#include "vorn_engine/agent_tools.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace vorn::engine {

using Json = nlohmann::json;

// The Luau literal of a parsed JSON value (null is nil, objects are keyed tables).
std::string luau_literal_of(const Json& value);

// A whole number not below zero. Arguments read from text hold one as unsigned, arguments
// built in C++ as signed; both count.
std::optional<std::uint64_t> count_value(const Json& value);

// A tool's arguments as the object it reads: anything that is not an object reads as {}.
const Json& object_arguments(const Json& arguments);

// How a run of engine code ended.
struct CodeRunDone {
    std::optional<std::string> value_json;
};
struct CodeRunFailed {
    std::string message;
};
struct CodeRunTaskFailed {
    std::string message;
};
struct CodeRunRunning {
    std::string location;
    std::uint64_t task_id = 0;
};
using CodeRunOutcome = std::variant<CodeRunDone, CodeRunFailed, CodeRunTaskFailed, CodeRunRunning>;

// Runs the code in the world within the budget (the frame's pick-up and the run together).
CodeRunOutcome run_engine_code(const ToolContext& context, const std::string& code,
                               std::uint64_t budget_ms);
// A short snippet: its value as JSON text, or the error ("engine snippet timed out" when the
// budget runs out).
Result<std::string> run_engine_snippet(const ToolContext& context, const std::string& code,
                                       std::uint64_t budget_ms);
// run_engine_snippet within 5 s; errors read "<label>: <message>".
Result<std::string> run_mode_snippet(const ToolContext& context, const std::string& code,
                                     std::string_view label);

// The text without white space at either end.
std::string trim_ascii(std::string_view text);
// A budget in ms from the environment variable, trimmed; the fallback when it is unset,
// unparsable or 0.
std::uint64_t budget_from_env(const char* name, std::uint64_t fallback);
// VORN_TOOL_INLINE_BUDGET_MS, trimmed; 20000 when unset, unparsable or 0.
std::uint64_t tool_inline_budget_ms();
// The brackets that quote `text` as one Luau string without escapes.
std::pair<std::string, std::string> luau_long_brackets(std::string_view text);
std::string long_quoted(std::string_view text);
// "key = value", or ["key"] = value when the key is no identifier.
std::string luau_table_field(std::string_view key, std::string_view value);
// The text a still-running answer carries for following the task.
std::string still_running_hint(std::uint64_t task_id, std::string_view done,
                               std::string_view location);
Json still_running_answer(const CodeRunRunning& running, std::string_view done);

// The refusal of a mutating tool while the agent-mutation gate is armed.
std::optional<mcp::ToolResult> agent_gate_check(std::string_view tool);
// The text with "\nEngine state: <json>\n" appended once a snapshot was published.
std::string with_engine_state_text(std::string text);
// Adds "state" to an answer object once a snapshot was published.
void insert_engine_state_json(Json& object);
Json engine_state_json();

mcp::ToolResult json_result(const Json& value, bool is_error = false);

// Bytes of the value's compact JSON text; 0 when it cannot be written.
std::size_t json_text_length(const Json& value);
// The value cut to about `budget` bytes: arrays keep a prefix and gain {"__of", "__omitted"},
// objects keep their first keys and gain "__omittedKeys"; scalars are never cut.
Json truncate_json(const Json& value, std::size_t budget);
// Cuts an object's "value" entry to 4096 bytes.
void truncate_value_entry(Json& object);
// truncate_value_entry on a tool-call record and on its "first" and "last" records.
void shrink_tool_result(Json& record);
// Runs of four or more consecutive calls to one tool fold into one summary record.
std::vector<Json> summarise_tool_results(const std::vector<Json>& records);
// Two-space indented JSON; empty when it cannot be written.
std::string pretty_json_text(const Json& value);

// ---- Tasks the agents' code became ----

// What the task-result registry holds of one task.
struct TaskRecord {
    std::string status;  // "running", "waiting", ..., "finished", "failed", "cancelled", "dead"
    std::vector<std::string> logs;
    std::vector<Json> tool_results;
    std::optional<std::string> result;  // JSON text of the returned value
    std::optional<std::string> error;
    bool background = false;
};
// A copy of the task's stored record; none when no scheduler holds one.
std::optional<TaskRecord> lookup_task_result(std::uint32_t handle);
// A returned value as a task handle: integers as they are, other numbers cut toward zero
// (saturating); none for anything that is not a number.
std::optional<std::uint64_t> task_handle_of(const Json& value);
// Code whose run answers the handle of a task that runs `code`.
std::string task_spawn_wrapper(std::string_view code);
// Queues the release of an ended task's stored result; its answer is never read.
void release_task(const ToolContext& context, std::uint64_t task_id);
// Queues the cancellation of a task its caller gave up on, and the release of its record.
void cancel_task(const ToolContext& context, std::uint64_t task_id);
std::string task_location(std::uint64_t task_id);
// {"status": "running", "taskId", "location", "hint"}.
Json running_task_object(std::uint64_t task_id);
// {"result"} with "logs" and "toolResults" when they have content.
Json finished_task_object(const TaskRecord& record, int log_level, std::uint64_t log_cursor);
// A task's error as the code raised it, without the interpreter's stack trace.
std::string task_error_text(std::optional<std::string> error);
// "Script error: ..." with the logs (warnings always) and the tool calls made before it.
std::string failed_task_text(const TaskRecord& record, int log_level, std::uint64_t log_cursor);

// "debug" 0, "info" 1, "warn" 2, anything else 3.
int log_line_level(std::string_view name);
// The rank of the "logs" argument; 3 when it is absent or not a text.
int logs_level_arg(const Json& args);
// The lines whose "[level]" ranks at least `minimum` (lines without one always), condensed.
std::vector<std::string> filter_script_logs(const std::vector<std::string>& lines, int minimum);
// The log ring's newest sequence number: where a call's engine lines begin.
std::uint64_t log_cursor_now();
// The engine's errors logged after `since` (50 at most) that the script's lines do not
// already show, as "[engine] [<LEVEL>] <message>", condensed. A record ending with the
// task's error only restates it and is left out.
std::vector<std::string> engine_log_lines(std::uint64_t since,
                                          const std::vector<std::string>& script_lines,
                                          const std::optional<std::string>& task_error = {});
// The watchdog's kills of the last 120 s; none without any.
std::optional<Json> watchdog_kills_report();
// The text with a "\nhint: ..." line for every hint its error matches and does not yet hold.
std::string with_error_hints(std::string text);

// The pending notices' block, spilling to the world's VFS; nothing without a VFS or notices.
std::optional<std::string> drain_notices(const std::shared_ptr<vfs::SceneVfs>& scene_vfs);
// A text answer gets the block after it, an object a "notices" member, anything else becomes
// {"result", "notices"}.
mcp::ToolResult attach_notices(mcp::ToolResult result,
                               const std::shared_ptr<vfs::SceneVfs>& scene_vfs);
void insert_notices(Json& object, const std::shared_ptr<vfs::SceneVfs>& scene_vfs);

}  // namespace vorn::engine
