#include "vorn_engine/mcp_http.hpp"

#include "vorn_engine/async_runtime_asio.hpp"

#include <vorn_log/crash.hpp>
#include <vorn_log/log.hpp>

#include <boost/asio/ip/tcp.hpp>

namespace vorn::engine {
namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

std::mutex g_ide_state_mutex;
std::shared_ptr<McpServerState> g_ide_state;

// Keeps the listening socket alive and accepting. Requests are answered by the MCP server
// proper; until it is wired here connections are closed as they arrive.
void accept_forever(std::shared_ptr<tcp::acceptor> acceptor) {
    auto socket = std::make_shared<tcp::socket>(acceptor->get_executor());
    acceptor->async_accept(*socket, [acceptor, socket](const boost::system::error_code& error) {
        if (error == asio::error::operation_aborted) return;
        boost::system::error_code ignored;
        socket->shutdown(tcp::socket::shutdown_both, ignored);
        socket->close(ignored);
        accept_forever(acceptor);
    });
}

// Opens, binds and listens; the error text when any step fails.
std::optional<std::string> listen_on(tcp::acceptor& acceptor, const tcp::endpoint& endpoint) {
    boost::system::error_code error;
    acceptor.open(endpoint.protocol(), error);
    if (!error) acceptor.set_option(tcp::acceptor::reuse_address(true), error);
    if (!error) acceptor.bind(endpoint, error);
    if (!error) acceptor.listen(asio::socket_base::max_listen_connections, error);
    if (error) return error.message();
    return std::nullopt;
}

void run_mcp_server(AsyncRuntimeHandle& runtime, std::uint16_t port, std::size_t tool_count) {
    auto acceptor = std::make_shared<tcp::acceptor>(io_context_of(runtime));
    tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), port);
    if (auto error = listen_on(*acceptor, endpoint)) {
        VORN_ERROR("MCP server: failed to bind 127.0.0.1:{}: {}", port, *error);
        return;
    }
    VORN_INFO("MCP server: http://127.0.0.1:{}/engine/mcp ({} tools)", port, tool_count);
    accept_forever(acceptor);
}

void run_ide_server(AsyncRuntimeHandle& runtime) {
    auto acceptor = std::make_shared<tcp::acceptor>(io_context_of(runtime));
    tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), 0);
    if (auto error = listen_on(*acceptor, endpoint)) {
        VORN_ERROR("IDE server: failed to bind 127.0.0.1: {}", *error);
        return;
    }
    boost::system::error_code ignored;
    VORN_INFO("IDE server: listening on 127.0.0.1:{}", acceptor->local_endpoint(ignored).port());
    accept_forever(acceptor);
}

}  // namespace

LiveStreamSlot new_live_stream_slot() {
    return std::make_shared<LiveStreamState>();
}

std::shared_ptr<McpServerState> ide_mcp_server_state() {
    std::lock_guard<std::mutex> lock(g_ide_state_mutex);
    return g_ide_state;
}

void start_mcp_http(const std::shared_ptr<AsyncRuntimeHandle>& runtime, EcsWorld& world,
                    std::uint16_t port, bool ide_wanted, LiveStreamSlot live_stream,
                    std::shared_ptr<InjectedInputQueue> injected_input) {
    if (port == 0) return;
    auto* server = world.resource<VornMcpServer>();
    if (server == nullptr || !server->state)
        log::panic("VornMcpServer should be inserted by EcsWorld::new()");
    std::shared_ptr<McpServerState> state = server->state;
    std::size_t tool_count = state->registry.tool_count();
    if (world.resource<VfsResource>() == nullptr)
        log::panic("VfsResource should be inserted by EcsWorld::new()");

    std::shared_ptr<AsyncRuntimeHandle> shared_runtime = runtime;
    runtime->spawn([shared_runtime, port, tool_count, state, live_stream, injected_input] {
        run_mcp_server(*shared_runtime, port, tool_count);
    });
    if (!ide_wanted) return;
    {
        std::lock_guard<std::mutex> lock(g_ide_state_mutex);
        if (!g_ide_state) g_ide_state = state;
    }
    runtime->spawn([shared_runtime] { run_ide_server(*shared_runtime); });
}

}  // namespace vorn::engine
