// The scripts' WebSocket client. Each connection has a thread of its own that opens it and then
// runs its reads and writes on one I/O context, so the main thread only moves records between
// queues: a receive is answered from what arrived, and what arrives later is handed to the
// script thread by the frame's request system, which owns the promises.

#include "script_websocket.hpp"

#include "script_services.hpp"

#include "vorn_profiling/profiling.hpp"

#include <ecs/system.hpp>
#include <ecs/world.hpp>
#include <vorn_scripting/ffi_callbacks/world_tables.hpp>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <openssl/ssl.h>

#include <atomic>
#include <cctype>
#include <functional>
#include <variant>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

namespace vorn::engine {
namespace {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace net = boost::asio;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;

using scripting::ScriptObject;

struct Outcome {
    std::string promise;
    ScriptObject table;
};

// One open connection as the script side sees it. `io` runs its socket operations; everything
// else is guarded by the table's mutex.
struct Connection {
    std::deque<ScriptObject> inbound;
    std::deque<std::string> waiters;
    std::string reason;
    bool closed = false;
    std::function<void(std::string)> send;
    std::function<void()> close;
};

struct WsState {
    std::mutex mutex;
    std::map<std::int64_t, std::shared_ptr<Connection>> connections;
    std::deque<Outcome> outcomes;  // for the script thread
    std::atomic<std::int64_t> next_handle{0};
};
// Never destroyed: connection threads may still be finishing while the process exits.
WsState& ws_state() {
    static auto* state = new WsState();
    return *state;
}

void post_outcome(std::string promise, ScriptObject table) {
    auto& state = ws_state();
    std::lock_guard lock(state.mutex);
    state.outcomes.push_back({std::move(promise), std::move(table)});
}

// ---- What a connection's thread reports -------------------------------------------------------

void deliver(std::int64_t handle, ScriptObject frame) {
    auto& state = ws_state();
    std::lock_guard lock(state.mutex);
    auto found = state.connections.find(handle);
    if (found == state.connections.end()) return;
    Connection& connection = *found->second;
    if (!connection.waiters.empty()) {
        state.outcomes.push_back({connection.waiters.front(), std::move(frame)});
        connection.waiters.pop_front();
    } else {
        connection.inbound.push_back(std::move(frame));
    }
}

// The connection ends; its waiters hear `kind` with the text, later receives hear "closed".
void end_connection(std::int64_t handle, const std::string& reason, bool failed) {
    auto& state = ws_state();
    std::lock_guard lock(state.mutex);
    auto found = state.connections.find(handle);
    if (found == state.connections.end()) return;
    Connection& connection = *found->second;
    connection.closed = true;
    connection.reason = reason;
    while (!connection.waiters.empty()) {
        ScriptObject table = failed ? ScriptObject{{"kind", "recv_failed"}, {"error", reason}}
                                    : ScriptObject{{"kind", "closed"}, {"reason", reason}};
        state.outcomes.push_back({connection.waiters.front(), std::move(table)});
        connection.waiters.pop_front();
    }
}

// ---- URLs and headers -----------------------------------------------------------------------

struct Target {
    bool secure = false;
    std::string host, port, path;
};

std::variant<Target, std::string> parse_url(const std::string& url) {
    Target target;
    std::string_view rest = url;
    if (rest.starts_with("ws://")) {
        rest.remove_prefix(5);
    } else if (rest.starts_with("wss://")) {
        target.secure = true;
        rest.remove_prefix(6);
    } else {
        return std::string("the scheme must be ws or wss");
    }
    const auto path_at = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, path_at);
    target.path = path_at == std::string_view::npos ? "/" : std::string(rest.substr(path_at));
    if (const auto hash = target.path.find('#'); hash != std::string::npos)
        target.path.erase(hash);
    if (target.path.empty() || target.path.front() != '/') target.path.insert(0, "/");
    if (const auto at = authority.rfind('@'); at != std::string_view::npos)
        authority.remove_prefix(at + 1);
    std::string_view host = authority;
    std::string_view port;
    if (authority.starts_with("[")) {
        const auto close = authority.find(']');
        if (close == std::string_view::npos) return std::string("unterminated IPv6 address");
        host = authority.substr(1, close - 1);
        if (close + 1 < authority.size()) {
            if (authority[close + 1] != ':') return std::string("junk after the IPv6 address");
            port = authority.substr(close + 2);
        }
    } else if (const auto colon = authority.rfind(':'); colon != std::string_view::npos) {
        host = authority.substr(0, colon);
        port = authority.substr(colon + 1);
    }
    if (host.empty()) return std::string("empty host");
    for (char c : host)
        if (static_cast<unsigned char>(c) <= 0x20 || c == '/' || c == '\\')
            return std::string("invalid character in the host");
    if (!port.empty()) {
        if (port.size() > 5) return std::string("invalid port");
        unsigned value = 0;
        for (char c : port) {
            if (c < '0' || c > '9') return std::string("invalid port");
            value = value * 10 + static_cast<unsigned>(c - '0');
        }
        if (value == 0 || value > 65535) return std::string("invalid port");
    }
    target.host = std::string(host);
    target.port = port.empty() ? (target.secure ? "443" : "80") : std::string(port);
    return target;
}

bool header_token(std::string_view name) {
    if (name.empty()) return false;
    for (char c : name) {
        const auto u = static_cast<unsigned char>(c);
        const bool ok = std::isalnum(u) != 0 || std::string_view("!#$%&'*+-.^_`|~").find(c) !=
                                                    std::string_view::npos;
        if (!ok) return false;
    }
    return true;
}

bool header_value_ok(std::string_view value) {
    for (char c : value) {
        const auto u = static_cast<unsigned char>(c);
        if ((u < 0x20 && c != '\t') || u == 0x7f) return false;
    }
    return true;
}

// ---- A connection's thread ----------------------------------------------------------------

template <class Stream>
class Session : public std::enable_shared_from_this<Session<Stream>> {
  public:
    template <class... Args>
    explicit Session(net::io_context& io, Args&&... args)
        : io_(io), ws_(std::forward<Args>(args)...) {}

    websocket::stream<Stream>& ws() { return ws_; }
    void start(std::int64_t handle) {
        handle_ = handle;
        ws_.binary(false);
        read();
    }
    void send(std::string text) {
        net::post(io_, [self = this->shared_from_this(), text = std::move(text)]() mutable {
            self->queue_.push_back(std::move(text));
            if (self->queue_.size() == 1) self->write();
        });
    }
    void close() {
        net::post(io_, [self = this->shared_from_this()] {
            if (self->closing_) return;
            self->closing_ = true;
            if (self->queue_.empty()) self->send_close();
        });
    }

  private:
    void read() {
        ws_.async_read(buffer_, [self = this->shared_from_this()](beast::error_code error,
                                                                  std::size_t) {
            if (error == websocket::error::closed) {
                const auto& why = self->ws_.reason();
                std::string reason = "peer closed";
                if (why.code != websocket::close_code::none)
                    reason += " (" + std::to_string(static_cast<int>(why.code)) + ": " +
                              std::string(why.reason.data(), why.reason.size()) + ")";
                end_connection(self->handle_, reason, false);
                return;
            }
            if (error == net::error::eof || error == beast::http::error::end_of_stream) {
                end_connection(self->handle_, "stream ended", false);
                return;
            }
            if (error) {
                end_connection(self->handle_, "read failed: " + error.message(), true);
                return;
            }
            std::string payload = beast::buffers_to_string(self->buffer_.data());
            self->buffer_.consume(self->buffer_.size());
            deliver(self->handle_,
                    self->ws_.got_text() ? ScriptObject{{"kind", "frame"}, {"text", payload}}
                                         : ScriptObject{{"kind", "frame"}, {"bytes", payload}});
            self->read();
        });
    }
    void write() {
        ws_.async_write(net::buffer(queue_.front()),
                        [self = this->shared_from_this()](beast::error_code error, std::size_t) {
                            if (error) {
                                end_connection(self->handle_, "write failed: " + error.message(),
                                               true);
                                self->queue_.clear();
                                return;
                            }
                            self->queue_.pop_front();
                            if (!self->queue_.empty())
                                self->write();
                            else if (self->closing_)
                                self->send_close();
                        });
    }
    void send_close() {
        ws_.async_close(websocket::close_code::none,
                        [self = this->shared_from_this()](beast::error_code) {});
    }

    net::io_context& io_;
    websocket::stream<Stream> ws_;
    std::int64_t handle_ = 0;
    beast::flat_buffer buffer_;
    std::deque<std::string> queue_;
    bool closing_ = false;
};

using Headers = std::vector<std::pair<std::string, std::string>>;

template <class Stream>
void handshake(websocket::stream<Stream>& ws, const Target& target, const Headers& headers) {
    const bool default_port = target.port == (target.secure ? "443" : "80");
    const std::string host =
        (target.host.find(':') != std::string::npos ? "[" + target.host + "]" : target.host) +
        (default_port ? "" : ":" + target.port);
    ws.set_option(websocket::stream_base::decorator([headers](websocket::request_type& request) {
        for (const auto& [name, value] : headers)
            request.set(name, value);
    }));
    ws.handshake(host, target.path);
}

// Registers the open connection, answers the connect and serves the connection until it ends.
template <class Stream>
void serve(net::io_context& io, const std::shared_ptr<Session<Stream>>& session,
           const std::string& promise) {
    auto connection = std::make_shared<Connection>();
    connection->send = [session](std::string text) { session->send(std::move(text)); };
    connection->close = [session] { session->close(); };
    auto& state = ws_state();
    const std::int64_t handle = state.next_handle.fetch_add(1) + 1;
    {
        std::lock_guard lock(state.mutex);
        state.connections[handle] = connection;
        state.outcomes.push_back(
            {promise, {{"kind", "connected"}, {"handle", static_cast<double>(handle)}}});
    }
    session->start(handle);
    io.run();
    // The connection's socket goes with this thread; the record stays, closed, for later
    // receives.
    end_connection(handle, "stream ended", false);
    std::lock_guard lock(state.mutex);
    connection->send = nullptr;
    connection->close = nullptr;
}

void run_connection(std::string promise, Target target, Headers headers) {
    net::io_context io;
    try {
        tcp::resolver resolver(io);
        auto endpoints = resolver.resolve(target.host, target.port);
        if (target.secure) {
            ssl::context context(ssl::context::tls_client);
            context.set_default_verify_paths();
            context.set_verify_mode(ssl::verify_peer);
            context.set_verify_callback(ssl::host_name_verification(target.host));
            using Stream = beast::ssl_stream<beast::tcp_stream>;
            auto session = std::make_shared<Session<Stream>>(io, io, context);
            auto& ws = session->ws();
            if (!SSL_set_tlsext_host_name(ws.next_layer().native_handle(), target.host.c_str()))
                throw std::runtime_error("the server name cannot be sent");
            beast::get_lowest_layer(ws).connect(endpoints);
            ws.next_layer().handshake(ssl::stream_base::client);
            handshake(ws, target, headers);
            serve(io, session, promise);
        } else {
            auto session = std::make_shared<Session<beast::tcp_stream>>(io, io);
            auto& ws = session->ws();
            beast::get_lowest_layer(ws).connect(endpoints);
            handshake(ws, target, headers);
            serve(io, session, promise);
        }
    } catch (const std::exception& error) {
        post_outcome(promise,
                     {{"kind", "connect_failed"},
                      {"error", std::string("handshake failed: ") + error.what()}});
    }
}

void connect(const std::string& promise, const std::string& url, const Headers& headers) {
    auto parsed = parse_url(url);
    if (auto* problem = std::get_if<std::string>(&parsed)) {
        scripting::settle_ws_promise(
            promise, {{"kind", "connect_failed"}, {"error", "invalid url '" + url + "': " + *problem}});
        return;
    }
    for (const auto& [name, value] : headers) {
        if (!header_token(name)) {
            scripting::settle_ws_promise(promise, {{"kind", "connect_failed"},
                                                   {"error", "invalid header name '" + name +
                                                                 "': not an HTTP token"}});
            return;
        }
        if (!header_value_ok(value)) {
            scripting::settle_ws_promise(
                promise, {{"kind", "connect_failed"},
                          {"error", "invalid header value for '" + name +
                                        "': control characters are not allowed"}});
            return;
        }
    }
    // Name resolution and the handshake block, so they run on the connection's own thread.
    std::thread(run_connection, promise, std::get<Target>(std::move(parsed)), headers).detach();
}

void receive(const std::string& promise, std::int64_t handle) {
    auto& state = ws_state();
    std::lock_guard lock(state.mutex);
    auto found = state.connections.find(handle);
    if (found == state.connections.end()) {
        state.outcomes.push_back({promise,
                                  {{"kind", "recv_failed"},
                                   {"error", "unknown handle " + std::to_string(handle)}}});
        return;
    }
    Connection& connection = *found->second;
    if (!connection.inbound.empty()) {
        state.outcomes.push_back({promise, std::move(connection.inbound.front())});
        connection.inbound.pop_front();
    } else if (connection.closed) {
        state.outcomes.push_back({promise, {{"kind", "closed"}, {"reason", connection.reason}}});
    } else {
        connection.waiters.push_back(promise);
    }
}

void send(std::int64_t handle, const std::string& text) {
    auto& state = ws_state();
    std::lock_guard lock(state.mutex);
    auto found = state.connections.find(handle);
    if (found == state.connections.end() || found->second->closed || !found->second->send) return;
    found->second->send(text);
}

void close(std::int64_t handle) {
    auto& state = ws_state();
    std::lock_guard lock(state.mutex);
    auto found = state.connections.find(handle);
    if (found == state.connections.end() || found->second->closed) return;
    Connection& connection = *found->second;
    connection.closed = true;
    connection.reason = "closed by client";
    while (!connection.waiters.empty()) {
        state.outcomes.push_back(
            {connection.waiters.front(), {{"kind", "closed"}, {"reason", "closed by client"}}});
        connection.waiters.pop_front();
    }
    if (connection.close) connection.close();
}

}  // namespace

void install_engine_websocket_service() {
    scripting::install_websocket_service({connect, receive, send, close});
}

void deliver_websocket_outcomes() {
    std::deque<Outcome> outcomes;
    {
        auto& state = ws_state();
        std::lock_guard lock(state.mutex);
        outcomes.swap(state.outcomes);
    }
    for (Outcome& outcome : outcomes)
        scripting::settle_ws_promise(outcome.promise, std::move(outcome.table));
}

ecs::Entry process_ws_requests_entry(std::string label) {
    return ecs::system("process_ws_requests", [label](ecs::World& world) {
        const double start = engine_clock_ms();
        deliver_websocket_outcomes();
        run_script_thread_tasks();
        if (const auto* profiler = world.resource<SystemProfiler>())
            warn_slow_system(*profiler, label, start);
    });
}

}  // namespace vorn::engine
