#pragma once
// The MCP tools the engine offers agents, registered once while the world is built. Each
// handler runs on a server thread: work that needs the world is queued for the frame through
// the ToolContext and waited for; files are read and written through the world's VFS.

#include "vorn_engine/world_resources.hpp"

#include <vorn_mcp/tool_registry.hpp>

#include <memory>
#include <string>
#include <string_view>

namespace vorn::vfs {
class SceneVfs;
}

namespace vorn::engine {

void register_mcp_tools(mcp::ToolRegistry& registry, const ToolContext& context,
                        std::shared_ptr<vfs::SceneVfs> scene_vfs);

// ---- execute --------------------------------------------------------------------------------

// Runs the call's Luau through the frame and answers its value, logs and errors.
mcp::ToolResult execute_tool(const std::string& arguments_json, const ToolContext& context,
                             const std::shared_ptr<vfs::SceneVfs>& scene_vfs);

// Line breaks inside quoted strings become "\n" escapes; comments and long strings are kept.
std::string normalize_quoted_newlines(std::string_view code);
// The Luau literal of a JSON value (null is nil, objects are keyed tables).
std::string luau_literal(const std::string& json);

// ---- Files of the world's VFS --------------------------------------------------------------

// A file's text (or a window of its lines) with the analyzer's findings, a picture, a
// directory listing, or a short note for other bytes.
mcp::ToolResult read_file_tool(const std::string& arguments_json,
                               const std::shared_ptr<vfs::SceneVfs>& scene_vfs);
// Writes a whole file from text or base64; answers what was written and its findings.
mcp::ToolResult write_file_tool(const std::string& arguments_json,
                                const std::shared_ptr<vfs::SceneVfs>& scene_vfs);
// Replaces an exact, unique substring (or every one) and answers the findings.
mcp::ToolResult edit_file_tool(const std::string& arguments_json,
                               const std::shared_ptr<vfs::SceneVfs>& scene_vfs);

// ---- Shell ----------------------------------------------------------------------------------

// Runs one command line of the embedded shell over the world's VFS.
mcp::ToolResult bash_tool(const std::string& arguments_json,
                          const std::shared_ptr<vfs::SceneVfs>& scene_vfs);

}  // namespace vorn::engine
