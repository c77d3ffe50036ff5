#include "ide_server.hpp"

#include "vorn_engine/agent_tools.hpp"
#include "vorn_engine/agent_workspace.hpp"

#include <vorn_log/log.hpp>
#include <vorn_mcp/http_request.hpp>
#include <vorn_mcp/ide_lockfile.hpp>
#include <vorn_mcp/ide_server.hpp>
#include <vorn_startup/world_init_config.hpp>
#include <vorn_vfs/scene_vfs.hpp>
#include <vorn_vfs/write_notifier.hpp>

#include <utility>  // Boost 1.74 with g++ 12 in C++20 needs it before Asio

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

#include <poll.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <system_error>
#include <thread>

namespace vorn::engine {
namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

constexpr std::chrono::seconds kDiagnosticsPushInterval{2};
// Each connection holds a thread (a stream for as long as the agent stays attached), so their
// number is bounded; an attached agent needs one stream and a post at a time.
constexpr int kMaxConnections = 64;
// A request whose head or body stalls this long is dropped; an open stream reads nothing.
constexpr int kReadTimeoutMs = 30'000;

// Sockets are used synchronously on threads of their own; the context is never run. It lives
// until the process ends, like the threads that use it.
asio::io_context& ide_io() {
    static asio::io_context* io = new asio::io_context();
    return *io;
}

struct IdeShared {
    std::shared_ptr<mcp::IdeSessionTable> table;
    mcp::IdeWorldAccess world;
    mcp::SharedToolRegistry registry;
    std::string token;
    std::atomic<int> connections{0};
};

mcp::IdeWorldAccess world_access(const std::shared_ptr<vfs::SceneVfs>& vfs) {
    mcp::McpResourceSource source = resource_source(vfs);
    mcp::IdeWorldAccess world;
    world.try_read = std::move(source.try_read);
    world.list = std::move(source.list);
    world.diagnose = [vfs](const std::string& path, const std::string& text) {
        return lsp_diagnostics_for_source(vfs, path, text);
    };
    return world;
}

// Reads what is there, after waiting at most the read timeout for it; 0 on a stall or an error.
std::size_t read_some(tcp::socket& socket, char* out, std::size_t size) {
    pollfd ready{socket.native_handle(), POLLIN, 0};
    if (::poll(&ready, 1, kReadTimeoutMs) <= 0) return 0;
    boost::system::error_code error;
    const std::size_t n = socket.read_some(asio::buffer(out, size), error);
    return error ? 0 : n;
}

bool write_all(tcp::socket& socket, std::string_view bytes) {
    boost::system::error_code error;
    asio::write(socket, asio::buffer(bytes.data(), bytes.size()), error);
    return !error;
}

void close(tcp::socket& socket) {
    boost::system::error_code ignored;
    socket.shutdown(tcp::socket::shutdown_both, ignored);
    socket.close(ignored);
}

// The head, and whatever of the body came with it; none when the head never completed.
std::optional<std::pair<mcp::IdeHttpRequest, std::string>> read_head(tcp::socket& socket) {
    std::string buffer;
    std::array<char, 4096> chunk{};
    std::size_t end = std::string::npos;
    while ((end = mcp::find_head_end(buffer)) == std::string::npos) {
        if (buffer.size() > mcp::kMaxHeadBytes) return std::nullopt;
        const std::size_t n = read_some(socket, chunk.data(), chunk.size());
        if (n == 0) return std::nullopt;
        buffer.append(chunk.data(), n);
    }
    mcp::IdeHttpRequest request =
        mcp::parse_ide_request_head(std::string_view(buffer).substr(0, end));
    buffer.erase(0, end);
    return std::make_pair(std::move(request), std::move(buffer));
}

// A body cut short by the peer is handed on as it came.
void read_body(tcp::socket& socket, std::uint64_t length, std::string& body) {
    std::vector<char> chunk;
    while (body.size() < length) {
        chunk.resize(static_cast<std::size_t>(
            std::min<std::uint64_t>(length - body.size(), mcp::kBodyReadBytes)));
        const std::size_t n = read_some(socket, chunk.data(), chunk.size());
        if (n == 0) return;
        body.append(chunk.data(), n);
    }
    body.resize(static_cast<std::size_t>(length));
}

void serve_stream(tcp::socket& socket, IdeShared& shared) {
    Result<std::string> id = mcp::ide_auth_token();
    if (!id) return;
    auto queue = std::make_shared<mcp::IdeSessionQueue>();
    shared.table->insert(*id, queue);
    if (!write_all(socket, mcp::kIdeStreamHead) ||
        !write_all(socket, mcp::sse_chunk(mcp::ide_endpoint_event(*id)))) {
        queue->close();
        shared.table->remove(*id, queue);
        return;
    }
    VORN_INFO("IDE server: client attached (session {})", *id);
    for (;;) {
        std::optional<std::string> text = queue->pop_for(mcp::kSseKeepAlive);
        std::string chunk;
        if (text)
            chunk = mcp::sse_chunk(mcp::ide_message_event(*text));
        else if (queue->closed())
            break;
        else
            chunk = mcp::sse_chunk(mcp::kIdeKeepAliveEvent);
        if (!write_all(socket, chunk)) break;
    }
    write_all(socket, mcp::kIdeStreamEnd);
    queue->close();
    shared.table->remove(*id, queue);
    VORN_INFO("IDE server: client left (session {})", *id);
}

void serve_message(tcp::socket& socket, IdeShared& shared, const mcp::IdeHttpRequest& request,
                   std::string body) {
    read_body(socket, request.content_length, body);
    const std::string session = mcp::ide_session_id_from_query(request.query);
    std::optional<std::string> answer;
    try {
        answer = mcp::handle_ide_rpc(body, shared.world, shared.registry.get());
    } catch (const std::exception& error) {
        VORN_ERROR("IDE server: message failed: {}", error.what());
    }
    // The answer travels on the session's stream, queued before the post itself is answered.
    if (answer) {
        if (std::shared_ptr<mcp::IdeSessionQueue> queue = shared.table->find(session))
            queue->push(std::move(*answer));
        else
            VORN_WARN("IDE server: POST for unknown session {}", session);
    }
    write_all(socket, mcp::kIdeAcceptedReply);
}

void serve_ide_connection(tcp::socket socket, IdeShared& shared) {
    auto received = read_head(socket);
    if (!received) return close(socket);
    auto& [request, rest] = *received;
    const mcp::IdeRoute route = mcp::route_ide_request(request);
    if (route == mcp::IdeRoute::Preflight) {
        write_all(socket, mcp::kIdeNoContentReply);
    } else if (route == mcp::IdeRoute::NotFound) {
        write_all(socket, mcp::kIdeNotFoundReply);
    } else if (!mcp::ide_request_authorized(request, shared.token)) {
        write_all(socket, mcp::kIdeUnauthorizedReply);
    } else if (route == mcp::IdeRoute::EventStream) {
        serve_stream(socket, shared);
    } else if (request.content_length > mcp::kMaxBodyBytes) {
        write_all(socket, mcp::kIdePayloadTooLargeReply);
    } else {
        serve_message(socket, shared, request, std::move(rest));
    }
    close(socket);
}

void accept_ide_connections(std::shared_ptr<tcp::acceptor> acceptor,
                            std::shared_ptr<IdeShared> shared) {
    for (;;) {
        tcp::socket socket(ide_io());
        boost::system::error_code error;
        acceptor->accept(socket, error);
        if (error) {
            VORN_WARN("IDE server accept error: {}", error.message());
            return;
        }
        if (shared->connections.fetch_add(1) >= kMaxConnections) {
            shared->connections.fetch_sub(1);
            close(socket);
            continue;
        }
        try {
            std::thread([socket = std::move(socket), shared]() mutable {
                serve_ide_connection(std::move(socket), *shared);
                shared->connections.fetch_sub(1);
            }).detach();
        } catch (const std::system_error&) {
            shared->connections.fetch_sub(1);  // no thread to be had: the socket closes
        }
    }
}

[[noreturn]] void publish_diagnostics_loop(mcp::IdeWorldAccess world) {
    mcp::IdeDiagnosticsPublisher publisher;
    for (;;) {
        vfs::vfs_write_notifier().wait_for(kDiagnosticsPushInterval);
        std::shared_ptr<mcp::IdeSessionTable> table = mcp::ide_session_table();
        if (!table || table->size() == 0) continue;
        publisher.scan(world,
                       [](const std::string& text) { mcp::broadcast_to_ide_sessions(text); });
    }
}

void run_ide_server(const std::shared_ptr<vfs::SceneVfs>& vfs, mcp::SharedToolRegistry registry) {
    auto fail = [](const std::string& error) {
        VORN_ERROR("IDE server failed to start: {}", error);
    };
    Result<std::filesystem::path> folder = mcp::ide_lockfile_folder();
    if (!folder) return fail(folder.error());
    std::error_code made;
    std::filesystem::create_directories(*folder, made);
    if (made) return fail(made.message());
    mcp::reap_stale_ide_lockfiles(*folder);

    auto v4 = std::make_shared<tcp::acceptor>(ide_io());
    if (auto error = listen_on(*v4, {asio::ip::make_address_v4("127.0.0.1"), 0}))
        return fail(*error);
    boost::system::error_code local_error;
    const std::uint16_t port = v4->local_endpoint(local_error).port();
    if (local_error) return fail(local_error.message());
    // The IPv6 loopback on the same port when it can be had; without it the server runs on
    // 127.0.0.1 alone.
    auto v6 = std::make_shared<tcp::acceptor>(ide_io());
    if (listen_on(*v6, {asio::ip::make_address_v6("::1"), port})) v6.reset();

    Result<std::string> token = mcp::ide_auth_token();
    if (!token) return fail(token.error());
    Result<std::filesystem::path> lockfile =
        mcp::write_ide_lockfile(*folder, port, static_cast<std::uint32_t>(::getpid()), *token);
    if (!lockfile) return fail(lockfile.error());
    set_ide_lockfile(*lockfile);
    set_engine_setting("ide_port", std::to_string(port));
    VORN_INFO("IDE server: claude --ide can attach (port {}, lockfile {})", port,
              lockfile->string());

    auto shared = std::make_shared<IdeShared>();
    shared->table = std::make_shared<mcp::IdeSessionTable>();
    shared->world = world_access(vfs);
    shared->registry = std::move(registry);
    shared->token = std::move(*token);
    mcp::set_ide_session_table(shared->table);
    std::thread([world = world_access(vfs)] { publish_diagnostics_loop(world); }).detach();

    std::vector<std::thread> loops;
    loops.emplace_back(accept_ide_connections, v4, shared);
    if (v6) loops.emplace_back(accept_ide_connections, v6, shared);
    for (std::thread& loop : loops)
        loop.join();
}

}  // namespace

void start_ide_server(std::shared_ptr<vfs::SceneVfs> vfs, mcp::SharedToolRegistry registry) {
    try {
        std::thread([vfs = std::move(vfs), registry = std::move(registry)]() mutable {
            run_ide_server(vfs, std::move(registry));
        }).detach();
    } catch (const std::system_error& error) {
        VORN_ERROR("IDE server failed to start: {}", error.what());
    }
}

}  // namespace vorn::engine
