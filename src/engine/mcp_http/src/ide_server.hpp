#pragma once
// The IDE server's sockets and threads, started by the MCP server's start.

#include <vorn_mcp/jsonrpc_endpoint.hpp>
#include <vorn_mcp/tool_registry.hpp>

#include <utility>  // Boost 1.74 with g++ 12 in C++20 needs it before Asio

#include <boost/asio/ip/tcp.hpp>

#include <memory>
#include <optional>
#include <string>

namespace vorn::vfs {
class SceneVfs;
}

namespace vorn::engine {

// What the servers read of the world's VFS: bytes in memory and listings, never waiting.
mcp::McpResourceSource resource_source(std::shared_ptr<vfs::SceneVfs> vfs);

// Opens, binds and listens (an IPv6 address only for IPv6); the error text when a step fails.
std::optional<std::string> listen_on(boost::asio::ip::tcp::acceptor& acceptor,
                                     const boost::asio::ip::tcp::endpoint& endpoint);

// Returns at once. On its own thread: the lockfile folder, the listeners, the token and the
// lockfile, the `ide_port` setting, then the findings push and the accept loops. A failure is
// one ERROR record, and the engine runs on without the IDE server.
void start_ide_server(std::shared_ptr<vfs::SceneVfs> vfs, mcp::SharedToolRegistry registry);

}  // namespace vorn::engine
