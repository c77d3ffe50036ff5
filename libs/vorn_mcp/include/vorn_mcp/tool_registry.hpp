#pragma once
// The registry of the engine's MCP tools: name, description, input schema and handler per
// tool, behind a read-write lock. Shared by the MCP HTTP server, the IDE server and the
// script MCP calls; every tool call of the engine goes through `call`. A tool takes its
// arguments parsed, as the server read them; results cross as JSON text.

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

namespace vorn::mcp {

struct ToolInfo {
    std::string name;
    std::string description;
    std::string input_schema;  // JSON text
};

// The outcome of one tool call. `content` is JSON text: a string for text answers, an object
// whose "type" is "image" for pictures, anything else as its compact JSON.
struct ToolResult {
    std::string content = "null";
    bool is_error = false;
};

// Runs on the calling thread (a server connection's), never on the main thread; a handler
// that needs the world queues work for the frame and waits for it.
using ToolHandler = std::function<ToolResult(const nlohmann::json& arguments)>;

class ToolRegistry {
  public:
    // Replaces a tool registered under the same name.
    void register_tool(ToolInfo info, ToolHandler handler);
    std::size_t count() const;
    std::vector<ToolInfo> list() const;  // in the registry's order (by name)
    std::vector<std::string> names() const;
    bool contains(std::string_view name) const;

    // Looks the tool up by exact name under the read lock, releases it and runs the handler.
    // An unknown name is an error result "Unknown tool: <name>" after a WARN record.
    ToolResult call(std::string_view name, const nlohmann::json& arguments) const;
    // Text goes through call_text: here it would reach the tool as one JSON string.
    ToolResult call(std::string_view name, const std::string& arguments_json) const = delete;
    // The same for callers that hold the arguments as JSON text (scripts, plugins); text that
    // is not JSON reaches the tool as null.
    ToolResult call_text(std::string_view name, std::string_view arguments_json) const;

  private:
    struct Entry {
        ToolInfo info;
        std::shared_ptr<const ToolHandler> handler;
    };
    mutable std::shared_mutex mutex_;
    std::map<std::string, Entry, std::less<>> tools_;
};

using SharedToolRegistry = std::shared_ptr<ToolRegistry>;

// An error result whose content is the message as a JSON string.
ToolResult tool_result_error(std::string_view message);
// A successful result whose content is the text as a JSON string.
ToolResult tool_result_text(std::string_view text);

// The JSON text of a string value (quotes and escapes), for results built without a JSON
// library at hand.
std::string json_string_literal(std::string_view text);

}  // namespace vorn::mcp
