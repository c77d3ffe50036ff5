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

// The pending notices' block, spilling to the world's VFS; nothing without a VFS or notices.
std::optional<std::string> drain_notices(const std::shared_ptr<vfs::SceneVfs>& scene_vfs);
// A text answer gets the block after it, an object a "notices" member, anything else becomes
// {"result", "notices"}.
mcp::ToolResult attach_notices(mcp::ToolResult result,
                               const std::shared_ptr<vfs::SceneVfs>& scene_vfs);
void insert_notices(Json& object, const std::shared_ptr<vfs::SceneVfs>& scene_vfs);

}  // namespace vorn::engine
