#pragma once
// The MCP call log: clients post one event when a tool call starts and one when it ends, and
// the engine keeps the latest calls in a ring that agents and scripts read back. Arguments
// are stored with every caller credential in them redacted: a call log is read by anyone who
// can query the engine's logs.

#include <result/result.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vorn::mcp {

struct McpLogStart {
    std::uint64_t call_id = 0;
    std::uint64_t timestamp_ms = 0;
    std::string tool_name;
    std::optional<std::string> instance;
    std::optional<std::string> comment;
    std::string arguments_json;
};
struct McpLogEnd {
    std::uint64_t call_id = 0;
    std::uint64_t timestamp_ms = 0;
    std::uint64_t duration_ms = 0;
    bool is_error = false;
    std::string result_summary;
};
using McpLogEvent = std::variant<McpLogStart, McpLogEnd>;

// One JSON object tagged by "kind" ("start" or "end"), or the array form whose first element
// is the kind and the rest the fields in order.
Result<McpLogEvent> parse_mcp_log_event(std::string_view body);

enum class McpCallState { Pending, Succeeded, Failed };
struct McpCallEntry {
    std::uint64_t call_id = 0;
    std::uint64_t timestamp_ms = 0;
    std::string tool_name;
    std::optional<std::string> comment;
    std::string arguments;  // redacted
    std::optional<std::string> instance;
    McpCallState state = McpCallState::Pending;
    std::optional<std::uint64_t> duration_ms;
    std::optional<std::string> result_summary;
};

inline constexpr std::size_t kMcpLogCapacity = 500;

// Files the event: a start adds a pending entry, an end completes the oldest entry of its
// call id (or adds a finished one for an unknown id) and writes one record to the log ring.
void record_mcp_log_event(const McpLogEvent& event);
std::vector<McpCallEntry> mcp_call_log();  // oldest first
void clear_mcp_call_log();

// The arguments JSON text with every "__actor" member, every "Authorization" member and every
// string that starts with a bearer scheme replaced by "[redacted]"; text that is not JSON is
// replaced whole when it mentions a bearer token.
std::string redact_tool_arguments(std::string_view arguments_json);

}  // namespace vorn::mcp
