#pragma once
// The MCP method layer behind "/mcp" and "/engine/mcp": one JSON-RPC 2.0 request in, one
// response (or none, for a notification) out, through the dispatcher of vorn_jsonrpc. It keeps no
// state between requests; resources come from the world's VFS through `McpResourceSource`, tools
// from the `ToolRegistry`.

#include "vorn_mcp/tool_registry.hpp"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vorn::mcp {

struct McpDirectoryEntry {
    std::string name;
    bool is_directory = false;
};

// What the endpoint reads of the world's VFS: only bytes already in memory, never waiting.
struct McpResourceSource {
    std::function<std::optional<std::string>(const std::string& path)> try_read;
    std::function<std::optional<std::vector<McpDirectoryEntry>>(const std::string& path)> list;
};

inline constexpr char kMcpProtocolVersion[] = "2025-06-18";

// A tool call that its client may give up on with "notifications/cancelled". The endpoint makes
// one for every "tools/call" and answers nothing for a call cancelled before it returned; a tool
// that can stop early registers what stops it.
class ToolCallCancellation {
  public:
    bool cancelled() const;
    // Runs `action` on the cancelling thread when the call is cancelled, or at once when it
    // already is.
    void on_cancel(std::function<void()> action);
    void cancel();

  private:
    mutable std::mutex lock_;
    bool cancelled_ = false;
    std::vector<std::function<void()>> actions_;
};

// The cancellation of the tool call that runs on this thread, if any.
std::shared_ptr<ToolCallCancellation> current_tool_call_cancellation();

// The response JSON text, or nothing when the request was a notification (or had no id).
// `body_replaced` tells that invalid UTF-8 in the bytes received was replaced to make `body`:
// an id that went through that replacement cannot be echoed unchanged, so it is not answered.
std::optional<std::string> handle_mcp_jsonrpc(std::string_view body,
                                              const std::optional<std::string>& actor,
                                              const ToolRegistry& registry,
                                              const McpResourceSource& vfs,
                                              bool body_replaced = false);

// The arguments a tool sees: an object loses any "__actor" a client put in, and carries the
// request's actor when there is one; other values pass unchanged.
void prepare_tool_arguments(nlohmann::json& arguments, const std::optional<std::string>& actor);

// The MCP "tools/call" result object for a tool's outcome (text, annotated error text, or
// image parts).
std::string shape_tool_call_result(const ToolResult& result);

// The MIME type of a VFS path by its extension.
std::string mime_type_for_path(std::string_view path);

// The generated orientation document of "vorn://world".
std::string world_orientation_document(const McpResourceSource& vfs);

}  // namespace vorn::mcp
