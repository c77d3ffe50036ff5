#pragma once
// The MCP method layer behind "/mcp" and "/engine/mcp": one JSON-RPC 2.0 request in, one
// response (or none, for a notification) out. It keeps no state between requests; resources
// come from the world's VFS through `McpResourceSource`, tools from the `ToolRegistry`.

#include "vorn_mcp/tool_registry.hpp"

#include <functional>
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
std::string prepare_tool_arguments(const std::string& arguments_json,
                                   const std::optional<std::string>& actor);

// The MCP "tools/call" result object for a tool's outcome (text, annotated error text, or
// image parts).
std::string shape_tool_call_result(const ToolResult& result);

// The MIME type of a VFS path by its extension.
std::string mime_type_for_path(std::string_view path);

// The generated orientation document of "vorn://world".
std::string world_orientation_document(const McpResourceSource& vfs);

}  // namespace vorn::mcp
