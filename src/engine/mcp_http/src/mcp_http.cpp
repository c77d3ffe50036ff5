#include "vorn_engine/mcp_http.hpp"

#include "ide_server.hpp"

#include <vorn_installer/data_root.hpp>
#include <vorn_log/crash.hpp>
#include <vorn_log/log.hpp>
#include <vorn_mcp/access_token.hpp>
#include <vorn_mcp/http_routes.hpp>
#include <vorn_pondrake_jwt/verifier.hpp>
#include <vorn_scripting/ffi_callbacks/shell_tables.hpp>
#include <vorn_vfs/scene_vfs.hpp>

#include <utility>  // Boost 1.74 with g++ 12 in C++20 needs it before Asio

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/tcp_stream.hpp>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <list>
#include <mutex>
#include <system_error>
#include <thread>

namespace vorn::engine {
namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;

namespace {

// The whole request, head and body, must arrive within this time of the accept: a client that
// sends a byte now and then would otherwise hold its connection for as long as it likes. Local
// agents send a request in one go. A response the peer does not take is dropped after the write
// limit. Tool calls themselves have no limit here: the tools keep their own.
constexpr std::chrono::seconds kRequestDeadline{10};
constexpr std::chrono::seconds kWriteTimeout{30};
// Connections whose request is still arriving. Past the cap the oldest of them is closed to make
// room, so clients that never finish cannot keep a new one, the run's own agent included, out.
constexpr std::size_t kMaxArrivingConnections = 64;
// Requests being handled at once; each holds a thread while its tool waits for the frame.
constexpr int kMaxServedRequests = 64;

std::mutex g_ide_state_mutex;
std::shared_ptr<McpServerState> g_ide_state;

// The server's own I/O context and threads. They live until the process ends: tool calls
// finish on threads of their own and hand their answers back here, which must stay valid
// however late a call ends.
struct ServerIo {
    asio::io_context context;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;

    ServerIo() : work(asio::make_work_guard(context)) {
        for (int i = 0; i < 2; ++i)
            std::thread([this] { context.run(); }).detach();
    }
};

ServerIo& server_io() {
    static ServerIo* io = new ServerIo();  // never destroyed, see above
    return *io;
}

class Connection;

struct ServerShared {
    mcp::McpRouteContext routes;
    std::atomic<int> served{0};
    std::mutex arriving_mutex;
    std::list<std::weak_ptr<Connection>> arriving;  // oldest first
};

class Connection : public std::enable_shared_from_this<Connection> {
  public:
    Connection(tcp::socket socket, std::shared_ptr<ServerShared> shared)
        : stream_(std::move(socket)), shared_(std::move(shared)) {}
    ~Connection() {
        leave_arriving();
        if (admitted_) shared_->served.fetch_sub(1);
    }

    void start() {
        deadline_ = std::chrono::steady_clock::now() + kRequestDeadline;
        std::shared_ptr<Connection> evicted;
        {
            std::lock_guard lock(shared_->arriving_mutex);
            if (shared_->arriving.size() >= kMaxArrivingConnections) {
                evicted = shared_->arriving.front().lock();
                if (evicted) evicted->listed_ = false;
                shared_->arriving.pop_front();
            }
            place_ = shared_->arriving.insert(shared_->arriving.end(), weak_from_this());
            listed_ = true;
        }
        if (evicted) asio::post(evicted->stream_.get_executor(), [evicted] { evicted->close(); });
        read_head();
    }

  private:
    void leave_arriving() {
        std::lock_guard lock(shared_->arriving_mutex);
        if (!listed_) return;
        shared_->arriving.erase(place_);
        listed_ = false;
    }

    // A place among the requests being handled; false when all are taken.
    bool admit() {
        if (admitted_) return true;
        if (shared_->served.fetch_add(1) >= kMaxServedRequests) {
            shared_->served.fetch_sub(1);
            return false;
        }
        admitted_ = true;
        return true;
    }

    void read_head() {
        stream_.expires_at(deadline_);
        stream_.async_read_some(asio::buffer(chunk_), [self = shared_from_this()](
                                                          beast::error_code error, std::size_t n) {
            self->on_head(error, n);
        });
    }

    void on_head(beast::error_code error, std::size_t n) {
        if (error) {
            if (error != asio::error::eof && error != beast::error::timeout &&
                error != asio::error::operation_aborted)
                VORN_WARN("MCP HTTP read error: {}", error.message());
            return close();
        }
        buffer_.append(chunk_.data(), n);
        const std::size_t end = mcp::find_head_end(buffer_);
        if (end == std::string::npos) {
            if (buffer_.size() > mcp::kMaxHeadBytes) return close();
            return read_head();
        }
        std::optional<mcp::McpHttpRequest> request =
            mcp::parse_request_head(std::string_view(buffer_).substr(0, end));
        if (!request) return close();
        request_ = std::move(*request);
        if (auto refusal = mcp::screen_request_head(request_, shared_->routes.policy))
            return respond(std::move(*refusal));
        // The run's own agent no longer competes with strangers for a place to arrive in.
        if (mcp::request_carries_token(request_, shared_->routes.policy)) {
            leave_arriving();
            if (!admit()) return respond(mcp::service_unavailable_response());
        }
        buffer_.erase(0, end);
        read_body();
    }

    void read_body() {
        if (buffer_.size() >= request_.content_length) return serve();
        const std::size_t want = static_cast<std::size_t>(
            std::min<std::uint64_t>(request_.content_length - buffer_.size(), mcp::kBodyReadBytes));
        body_chunk_.resize(want);
        stream_.expires_at(deadline_);
        stream_.async_read_some(
            asio::buffer(body_chunk_),
            [self = shared_from_this()](beast::error_code error, std::size_t n) {
                // A body cut short is served as it came; the endpoint
                // answers a broken JSON text with a parse error.
                if (error) return self->serve();
                self->buffer_.append(self->body_chunk_.data(), n);
                self->read_body();
            });
    }

    void serve() {
        leave_arriving();
        if (!admit()) return respond(mcp::service_unavailable_response());
        request_.body = mcp::replace_invalid_utf8(buffer_);
        request_.body_replaced = request_.body != buffer_;
        buffer_.clear();
        stream_.expires_never();
        // Tool calls wait for frames: they run on a thread of their own, never on the
        // server's I/O threads.
        auto self = shared_from_this();
        try {
            std::thread([self] {
                mcp::HttpResponse response;
                try {
                    response = mcp::serve_mcp_request(self->request_, self->shared_->routes);
                } catch (const std::exception& error) {
                    VORN_ERROR("MCP server: request failed: {}", error.what());
                    response = mcp::internal_error_response();
                }
                asio::post(self->stream_.get_executor(),
                           [self, response = std::move(response)]() mutable {
                               self->respond(std::move(response));
                           });
            }).detach();
        } catch (const std::system_error&) {
            // No thread to be had: the request is turned away, the server goes on.
            respond(mcp::service_unavailable_response());
        }
    }

    void respond(mcp::HttpResponse response) {
        out_ = mcp::serialize_http_response(response);
        stream_.expires_after(kWriteTimeout);
        asio::async_write(
            stream_, asio::buffer(out_),
            [self = shared_from_this()](beast::error_code, std::size_t) { self->close(); });
    }

    void close() {
        beast::error_code ignored;
        stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
        stream_.close();
    }

    beast::tcp_stream stream_;
    std::shared_ptr<ServerShared> shared_;
    std::chrono::steady_clock::time_point deadline_;
    std::list<std::weak_ptr<Connection>>::iterator place_;  // in `arriving`, while listed
    bool listed_ = false;    // guarded by the shared arriving mutex
    bool admitted_ = false;  // holds one of the served places
    std::array<char, 4096> chunk_{};
    std::vector<char> body_chunk_;
    std::string buffer_;
    mcp::McpHttpRequest request_;
    std::string out_;
};

void accept_forever(std::shared_ptr<tcp::acceptor> acceptor, std::shared_ptr<ServerShared> shared) {
    acceptor->async_accept(
        asio::make_strand(server_io().context),
        [acceptor, shared](const boost::system::error_code& error, tcp::socket socket) {
            if (error) {
                if (error != asio::error::operation_aborted)
                    VORN_ERROR("MCP HTTP server error: {}", error.message());
                return;
            }
            boost::system::error_code ignored;
            socket.set_option(tcp::no_delay(true), ignored);
            std::make_shared<Connection>(std::move(socket), shared)->start();
            accept_forever(acceptor, shared);
        });
}

}  // namespace

// Opens, binds and listens; the error text when any step fails.
std::optional<std::string> listen_on(tcp::acceptor& acceptor, const tcp::endpoint& endpoint) {
    boost::system::error_code error;
    acceptor.open(endpoint.protocol(), error);
    if (!error && endpoint.address().is_v6()) acceptor.set_option(asio::ip::v6_only(true), error);
    if (!error) acceptor.set_option(tcp::acceptor::reuse_address(true), error);
    if (!error) acceptor.bind(endpoint, error);
    if (!error) acceptor.listen(asio::socket_base::max_listen_connections, error);
    if (error) return error.message();
    return std::nullopt;
}

mcp::McpResourceSource resource_source(std::shared_ptr<vfs::SceneVfs> vfs) {
    mcp::McpResourceSource source;
    source.try_read = [vfs](const std::string& path) -> std::optional<std::string> {
        if (!vfs) return std::nullopt;
        auto bytes = vfs->try_read(path);
        if (!bytes) return std::nullopt;
        return std::string(bytes->begin(), bytes->end());
    };
    source.list =
        [vfs](const std::string& path) -> std::optional<std::vector<mcp::McpDirectoryEntry>> {
        if (!vfs) return std::nullopt;
        auto entries = vfs->list(path);
        if (!entries) return std::nullopt;
        std::vector<mcp::McpDirectoryEntry> out;
        out.reserve(entries->size());
        for (const vfs::VfsEntry& entry : *entries)
            out.push_back({entry.name, entry.is_directory});
        return out;
    };
    return source;
}

namespace {

// The token is written where the user's other engine data lives; without a data folder the
// server would be open to every local process, so it does not start.
std::optional<mcp::McpAccess> prepare_access(std::uint16_t port) {
    auto token = mcp::generate_access_token();
    if (!token) {
        VORN_ERROR("MCP server: no access token: {}", token.error());
        return std::nullopt;
    }
    std::optional<std::filesystem::path> path = mcp_token_file_path(port);
    if (!path) {
        VORN_ERROR("MCP server: no data folder for the access token file");
        return std::nullopt;
    }
    if (auto written = mcp::write_access_token_file(*path, *token); !written) {
        VORN_ERROR("MCP server: {}", written.error());
        return std::nullopt;
    }
    return mcp::McpAccess{port, std::move(*token), std::move(*path)};
}

}  // namespace

std::optional<std::filesystem::path> mcp_token_file_path(std::uint16_t port) {
    auto dirs = installer::resolve_data_dirs();
    if (!dirs) return std::nullopt;
    return mcp::access_token_path(dirs->data_root, port);
}

LiveStreamSlot new_live_stream_slot() {
    return std::make_shared<LiveStreamState>();
}

std::shared_ptr<McpServerState> ide_mcp_server_state() {
    std::lock_guard<std::mutex> lock(g_ide_state_mutex);
    return g_ide_state;
}

namespace {

// Callers' tokens are believed only as the configured online service's: checked against the
// key set it publishes. Without a configured service no token names a caller.
void install_actor_token_verifier() {
    const char* issuer_env = std::getenv("PONDRAKE_ISSUER");
    std::string issuer = issuer_env ? issuer_env : "";
    while (!issuer.empty() && issuer.back() == '/')
        issuer.pop_back();
    if (issuer.empty()) return;
    pondrake_jwt::VerifierConfig config;
    config.jwks_url = issuer + "/.well-known/jwks.json";
    config.issuer = issuer;
    config.audiences = {"pondrake"};
    config.algorithms = {"RS256"};
    auto verifier = std::make_shared<pondrake_jwt::PondrakeJwtVerifier>(
        std::move(config),
        std::make_shared<pondrake_jwt::JwksFetcher>(pondrake_jwt::default_http_get()));
    auto lock = std::make_shared<std::mutex>();
    mcp::set_actor_token_verifier([verifier, lock](const std::string& token) {
        std::lock_guard<std::mutex> guard(*lock);
        return static_cast<bool>(verifier->verify(token));
    });
}

}  // namespace

void start_mcp_http(const std::shared_ptr<AsyncRuntimeHandle>& runtime, EcsWorld& world,
                    std::uint16_t port, bool ide_wanted, LiveStreamSlot live_stream,
                    std::shared_ptr<InjectedInputQueue> injected_input) {
    (void)runtime;
    (void)live_stream;
    (void)injected_input;
    if (port == 0) return;
    auto* server = world.resource<VornMcpServer>();
    if (server == nullptr || !server->state)
        log::panic("VornMcpServer should be inserted by EcsWorld::new()");
    std::shared_ptr<McpServerState> state = server->state;
    auto* vfs = world.resource<VfsResource>();
    if (vfs == nullptr) log::panic("VfsResource should be inserted by EcsWorld::new()");
    const std::size_t tool_count = state->registry->count();

    std::optional<mcp::McpAccess> access = prepare_access(port);
    if (!access) return;
    install_actor_token_verifier();

    auto shared = std::make_shared<ServerShared>();
    shared->routes.registry = state->registry;
    shared->routes.vfs = resource_source(vfs->vfs);
    shared->routes.policy.port = port;
    shared->routes.policy.token = access->token;
    auto acceptor = std::make_shared<tcp::acceptor>(server_io().context);
    tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), port);
    if (auto error = listen_on(*acceptor, endpoint)) {
        VORN_ERROR("MCP server: failed to bind 127.0.0.1:{}: {}", port, *error);
        return;
    }
    // Agents and tests wait for this line: the port accepts from here on.
    VORN_INFO("MCP server: http://127.0.0.1:{}/engine/mcp ({} tools)", port, tool_count);
    mcp::publish_mcp_access(std::make_shared<mcp::McpAccess>(std::move(*access)));
    // The agents the engine launches in its terminals get the address and the token.
    scripting::set_terminal_launch_environment([] {
        const std::map<std::string, std::string> env = mcp::agent_mcp_environment();
        return std::vector<std::pair<std::string, std::string>>(env.begin(), env.end());
    });
    accept_forever(acceptor, shared);

    if (!ide_wanted) return;
    {
        std::lock_guard<std::mutex> lock(g_ide_state_mutex);
        if (!g_ide_state) g_ide_state = state;
    }
    start_ide_server(vfs->vfs, state->registry);
}

}  // namespace vorn::engine
