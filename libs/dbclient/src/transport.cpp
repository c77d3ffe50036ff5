// The connection's network side: Boost.Beast WebSocket over TCP or TLS (one Link either
// way), the token exchange, and the message loop on its own thread. Beast and OpenSSL stay in
// this file and link.cpp.
#include <utility>

#include <openssl/x509_vfy.h>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "address.hpp"
#include "dbclient/connection.hpp"
#include "link.hpp"
#include "session.hpp"
#include "websocket_link.hpp"

// The WebSocket operations shared with the stand-in service (websocket_link.hpp), defined
// before their first use here: a use deduces their return types, which the definitions
// would then no longer match.
template auto dbclient::WebSocket::async_read<boost::beast::flat_buffer, dbclient::IoDone>(
    boost::beast::flat_buffer& buffer, dbclient::IoDone&& handler);
template auto dbclient::WebSocket::async_write<boost::asio::const_buffer, dbclient::IoDone>(
    const boost::asio::const_buffer& buffers, dbclient::IoDone&& handler);
template auto dbclient::WebSocket::async_close<dbclient::Done>(
    const boost::beast::websocket::close_reason& reason, dbclient::Done&& handler);

namespace dbclient {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using error_code = beast::error_code;
using Clock = std::chrono::steady_clock;

namespace {

std::string ms_text(std::chrono::milliseconds d) {
    return std::to_string(d.count()) + " ms";
}

// Runs `io` until `done` is set. When `deadline` passes first, `cancel` is called and the
// context runs on until the cancelled operations have reported, so that nothing still refers
// to the caller's frame; the result is then false.
bool run_until(asio::io_context& io, Clock::time_point deadline, const bool& done,
               const std::function<void()>& cancel) {
    io.restart();
    while (!done) {
        if (io.run_one_until(deadline) > 0) continue;
        if (done) break;
        if (Clock::now() < deadline && io.stopped()) {
            io.restart();
            if (io.run_one_until(deadline) > 0) continue;
        }
        cancel();
        io.restart();
        while (!done && io.run_one() > 0) {
        }
        return false;
    }
    return true;
}

// Plain sockets below the TLS and WebSocket layers: every deadline here is the loop's own
// (run_until and the timers), so the timed stream's extra layer of operations would only be
// compiled, never used.
using TlsStream = beast::ssl_stream<tcp::socket>;

// Cancels what is pending on the socket; a socket already closed is no error here.
void close_quietly(tcp::socket& socket) {
    error_code ignored;
    socket.close(ignored);
}

std::string error_text(const error_code& ec) {
    return ec.message() + " [" + std::string(ec.category().name()) + ":" +
           std::to_string(ec.value()) + "]";
}

std::string refused_text(const http::response<http::string_body>& res) {
    std::string text = "HTTP " + std::to_string(res.result_int()) + " " +
                       std::string(res.reason().data(), res.reason().size());
    std::string body = res.body().substr(0, 512);
    if (!body.empty()) text += ": " + body;
    return text;
}

}  // namespace

// Every handler runs on the loop's thread, which holds a reference to the Impl for as long as
// it runs, so handlers refer to it plainly; handlers never run leave with the io context.
struct Connection::Impl {
    Impl(ConnectOptions o, ClientCache cache, ConnectionEvents events)
        : options(std::move(o)),
          read_timer(io),
          handshake_timer(io),
          close_timer(io),
          session(std::move(cache), std::move(options.row_callbacks), std::move(events)) {}

    ConnectOptions options;
    ServiceAddress address;
    asio::io_context io;
    std::optional<ssl::context> tls;
    std::unique_ptr<WebSocket> ws;
    beast::flat_buffer buffer;
    asio::steady_timer read_timer;
    asio::steady_timer handshake_timer;
    asio::steady_timer close_timer;
    std::map<std::uint32_t, std::shared_ptr<asio::steady_timer>> call_timers;
    std::deque<Bytes> outgoing;
    bool writing = false;
    bool closing = false;
    bool finished = false;  // loop thread only

    mutable std::recursive_mutex session_mutex;
    Session session;

    mutable std::mutex exit_mutex;
    mutable std::condition_variable exit_cv;
    std::optional<PumpExit> exit;

    std::thread thread;

    // ---- connecting (on the caller's thread, before the loop starts) ----

    vorn::Result<void> connect_tcp(tcp::socket& lowest, Clock::time_point deadline) {
        tcp::resolver resolver(io);
        bool done = false;
        error_code result;
        tcp::resolver::results_type endpoints;
        resolver.async_resolve(address.host, std::to_string(address.port),
                               [&](error_code ec, tcp::resolver::results_type r) {
                                   result = ec;
                                   endpoints = std::move(r);
                                   done = true;
                               });
        if (!run_until(io, deadline, done, [&] { resolver.cancel(); })) {
            return vorn::make_error("resolve " + address.host + ": timed out");
        }
        if (result) return vorn::make_error("resolve " + address.host + ": " + error_text(result));
        done = false;
        asio::async_connect(lowest, endpoints, [&](error_code ec, const tcp::endpoint&) {
            result = ec;
            done = true;
        });
        if (!run_until(io, deadline, done, [&] { close_quietly(lowest); })) {
            return vorn::make_error("TCP connect to " + address.host + ":" +
                                    std::to_string(address.port) + " timed out");
        }
        if (result) {
            return vorn::make_error("TCP connect to " + address.host + ":" +
                                    std::to_string(address.port) + ": " + error_text(result));
        }
        // Calls and their replies are small frames: waiting to coalesce them with later
        // bytes only adds the peer's delayed acknowledgement to every round trip.
        error_code ignored;
        lowest.set_option(tcp::no_delay(true), ignored);
        return {};
    }

    vorn::Result<void> tls_handshake(TlsStream& stream, Clock::time_point deadline) {
        if (!SSL_set_tlsext_host_name(stream.native_handle(), address.host.c_str())) {
            return vorn::make_error("TLS: cannot set the server name " + address.host);
        }
        // OpenSSL checks the name itself, so a mismatch is reported as one (not as a bare
        // verification failure).
        X509_VERIFY_PARAM* param = SSL_get0_param(stream.native_handle());
        X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        error_code not_ip;
        asio::ip::make_address(address.host, not_ip);
        int named = not_ip ? X509_VERIFY_PARAM_set1_host(param, address.host.c_str(), 0)
                           : X509_VERIFY_PARAM_set1_ip_asc(param, address.host.c_str());
        if (named != 1) return vorn::make_error("TLS: cannot check the name " + address.host);
        bool done = false;
        error_code result;
        stream.async_handshake(ssl::stream_base::client, [&](error_code ec) {
            result = ec;
            done = true;
        });
        if (!run_until(io, deadline, done,
                       [&] { close_quietly(beast::get_lowest_layer(stream)); })) {
            return vorn::make_error("TLS handshake with " + address.host + " timed out");
        }
        if (result) {
            std::string text = "TLS handshake with " + address.host + ": " + error_text(result);
            long verified = SSL_get_verify_result(stream.native_handle());
            if (verified != X509_V_OK) {
                text += ": the certificate is not accepted: ";
                text += X509_verify_cert_error_string(verified);
            }
            return vorn::make_error(text);
        }
        return {};
    }

    vorn::Result<void> make_tls_context() {
        if (tls || !address.tls) return {};
        tls.emplace(ssl::context::tls_client);
        error_code ec;
        tls->set_default_verify_paths(ec);
        if (!options.ca_file.empty()) {
            tls->load_verify_file(options.ca_file, ec);
            if (ec) {
                return vorn::make_error("TLS: cannot load " + options.ca_file + ": " +
                                        error_text(ec));
            }
        }
        tls->set_verify_mode(ssl::verify_peer);
        return {};
    }

    std::string host_header() const {
        std::string host =
            address.host.find(':') != std::string::npos ? "[" + address.host + "]" : address.host;
        bool default_port = address.port == (address.tls ? 443 : 80);
        return default_port ? host : host + ":" + std::to_string(address.port);
    }

    // POST /v1/identity/websocket-token: the long-lived token buys a short-lived one that may
    // travel in the address.
    vorn::Result<std::string> exchange_token_on(Link& stream, Clock::time_point deadline) {
        http::request<http::string_body> req{
            http::verb::post, address.base_path + "/v1/identity/websocket-token", 11};
        req.set(http::field::host, host_header());
        req.set(http::field::authorization, "Bearer " + *options.token);
        req.set(http::field::connection, "close");
        req.prepare_payload();
        http::response<http::string_body> res;
        beast::flat_buffer buf;
        bool done = false;
        error_code result;
        http::async_write(stream, req, [&](error_code ec, std::size_t) {
            result = ec;
            if (ec) {
                done = true;
                return;
            }
            http::async_read(stream, buf, res, [&](error_code ec2, std::size_t) {
                result = ec2;
                done = true;
            });
        });
        if (!run_until(io, deadline, done, [&] { close_quietly(stream.socket()); })) {
            return vorn::make_error("token exchange timed out");
        }
        if (result) return vorn::make_error("token exchange: " + error_text(result));
        if (res.result_int() < 200 || res.result_int() > 299) {
            return vorn::make_error("token exchange refused: " + refused_text(res));
        }
        auto json = nlohmann::json::parse(res.body(), nullptr, false);
        if (!json.is_object() || !json.contains("token") || !json["token"].is_string()) {
            return vorn::make_error("token exchange: the reply carries no token");
        }
        return json["token"].get<std::string>();
    }

    // A connected link to the service, its TLS handshake done when the address asks for TLS.
    vorn::Result<Link> connect_link(Clock::time_point deadline) {
        if (address.tls) {
            auto stream = std::make_unique<TlsStream>(io, *tls);
            auto connected = connect_tcp(beast::get_lowest_layer(*stream), deadline);
            if (!connected) return vorn::make_error(connected.error());
            auto handshake = tls_handshake(*stream, deadline);
            if (!handshake) return vorn::make_error(handshake.error());
            return Link::tls(std::move(stream));
        }
        tcp::socket socket(io);
        auto connected = connect_tcp(socket, deadline);
        if (!connected) return vorn::make_error(connected.error());
        return Link::plain(std::move(socket));
    }

    vorn::Result<std::string> exchange_token(Clock::time_point deadline) {
        auto link = connect_link(deadline);
        if (!link) return vorn::make_error(link.error());
        return exchange_token_on(*link, deadline);
    }

    vorn::Result<void> upgrade(std::unique_ptr<WebSocket> stream, const std::string& target,
                               bool token_in_header, Clock::time_point deadline) {
        stream->set_option(websocket::stream_base::decorator([&](websocket::request_type& req) {
            req.set(http::field::sec_websocket_protocol, protocol_v2);
            if (token_in_header) req.set(http::field::authorization, "Bearer " + *options.token);
        }));
        stream->read_message_max(options.max_message_size + 1);
        websocket::response_type res;
        bool done = false;
        error_code result;
        stream->async_handshake(res, host_header(), target, [&](error_code ec) {
            result = ec;
            done = true;
        });
        if (!run_until(io, deadline, done, [&] { close_quietly(stream->next_layer().socket()); })) {
            return vorn::make_error("WebSocket upgrade timed out");
        }
        if (result == websocket::error::upgrade_declined ||
            (result && res.result_int() != 0 &&
             res.result() != http::status::switching_protocols)) {
            return vorn::make_error("WebSocket upgrade refused: " + refused_text(res));
        }
        if (result) return vorn::make_error("WebSocket upgrade: " + error_text(result));
        if (res[http::field::sec_websocket_protocol] != protocol_v2) {
            return vorn::make_error(std::string("the service did not select the subprotocol ") +
                                    protocol_v2);
        }
        stream->binary(true);
        // Our own limits govern from here on; Beast's idle pings would close a quiet link.
        websocket::stream_base::timeout timeouts{};
        timeouts.handshake_timeout = std::chrono::seconds(30);
        timeouts.idle_timeout = websocket::stream_base::none();
        timeouts.keep_alive_pings = false;
        stream->set_option(timeouts);
        ws = std::move(stream);
        return {};
    }

    vorn::Result<void> open() {
        auto parsed = parse_service_address(options.uri);
        if (!parsed) return vorn::make_error(parsed.error());
        address = std::move(*parsed);
        if (options.database.empty()) return vorn::make_error("no database name given");
        if (auto made = make_tls_context(); !made) return made;
        const auto deadline = Clock::now() + options.connect_timeout;

        std::string target = address.base_path + "/v1/database/" +
                             percent_encode(options.database) + "/subscribe?compression=None";
        bool token_in_header = options.token.has_value();
        if (options.token && options.exchange_token) {
            auto exchanged = exchange_token(deadline);
            if (!exchanged) return vorn::make_error(exchanged.error());
            target += "&token=" + percent_encode(*exchanged);
            token_in_header = false;
        }

        auto link = connect_link(deadline);
        if (!link) return vorn::make_error(link.error());
        return upgrade(std::make_unique<WebSocket>(std::move(*link)), target, token_in_header,
                       deadline);
    }

    // ---- the loop (on its own thread) ----

    void run() {
        auto* self = this;
        if (options.handshake_timeout.count() > 0) {
            handshake_timer.expires_after(options.handshake_timeout);
            handshake_timer.async_wait([self](error_code ec) {
                if (ec) return;
                std::lock_guard lock(self->session_mutex);
                if (self->session.has_identity()) return;
                self->finish(false, "the service sent no InitialConnection within " +
                                        ms_text(self->options.handshake_timeout));
            });
        }
        arm_read_timer();
        read_next();
        io.restart();
        io.run();
        if (!finished) finish(false, "the message loop stopped");
    }

    void arm_read_timer() {
        if (options.idle_timeout.count() <= 0) return;
        read_timer.expires_after(options.idle_timeout);
        read_timer.async_wait([self = this](error_code ec) {
            if (ec) return;
            self->finish(
                false, "no message from the service within " + ms_text(self->options.idle_timeout));
        });
    }

    void read_next() {
        ws->async_read(buffer,
                       IoDone([self = this](error_code ec, std::size_t) { self->on_read(ec); }));
    }

    void on_read(error_code ec) {
        if (finished) return;
        // Our own close cancels the read; the close's completion ends the loop.
        if (closing && ec == asio::error::operation_aborted) return;
        if (ec == websocket::error::closed) {
            finish(true, "the connection closed normally: " + close_reason());
            return;
        }
        if (ec == websocket::error::message_too_big) {
            finish(false, "a message from the service exceeds " +
                              std::to_string(options.max_message_size) + " bytes");
            return;
        }
        if (ec) {
            finish(false, "the connection was lost: " + error_text(ec));
            return;
        }
        arm_read_timer();
        {
            std::lock_guard lock(session_mutex);
            auto data = buffer.cdata();
            ByteView frame(static_cast<const std::uint8_t*>(data.data()), data.size());
            auto handled = session.handle_frame(frame, options.max_message_size);
            buffer.consume(buffer.size());
            if (!handled) {
                finish(false, handled.error());
                return;
            }
            if (session.has_identity()) handshake_timer.cancel();
        }
        if (!finished) read_next();
    }

    void send(Bytes bytes) {
        asio::post(io, [self = this, bytes = std::move(bytes)]() mutable {
            if (self->finished || self->closing) return;
            self->outgoing.push_back(std::move(bytes));
            if (!self->writing) self->write_next();
        });
    }

    void write_next() {
        if (outgoing.empty() || finished) {
            writing = false;
            return;
        }
        writing = true;
        const asio::const_buffer data = asio::buffer(outgoing.front());
        ws->async_write(data, IoDone([self = this](error_code ec, std::size_t) {
                            if (self->finished) return;
                            if (ec) {
                                self->finish(false,
                                             "sending to the service failed: " + error_text(ec));
                                return;
                            }
                            self->outgoing.pop_front();
                            self->write_next();
                        }));
    }

    void watch_call(std::uint32_t request_id, const std::string& what) {
        if (options.call_timeout.count() <= 0) return;
        asio::post(io, [self = this, request_id, what] {
            if (self->finished) return;
            auto timer = std::make_shared<asio::steady_timer>(self->io);
            timer->expires_after(self->options.call_timeout);
            self->call_timers[request_id] = timer;
            timer->async_wait([self, request_id, what, timer](error_code ec) {
                self->call_timers.erase(request_id);
                if (ec || self->finished) return;
                std::lock_guard lock(self->session_mutex);
                self->session.fail_call(request_id, "no reply to " + what + " within " +
                                                        ms_text(self->options.call_timeout));
            });
        });
    }

    void start_close() {
        asio::post(io, [self = this] {
            if (self->finished || self->closing) return;
            self->closing = true;
            self->close_timer.expires_after(self->options.close_timeout);
            self->close_timer.async_wait([self](error_code ec) {
                if (ec || self->finished) return;
                self->finish(false, "the service did not answer the close within " +
                                        ms_text(self->options.close_timeout));
            });
            self->ws->async_close(
                websocket::close_code::normal, Done([self](error_code ec) {
                    if (self->finished) return;
                    // The close frames were exchanged; a TLS peer that then drops the connection
                    // without its own TLS close has lost nothing.
                    if (ec && ec != ssl::error::stream_truncated) {
                        self->finish(false, "closing the connection failed: " + error_text(ec));
                    } else {
                        self->finish(true,
                                     "the connection closed normally: " + self->close_reason());
                    }
                }));
        });
    }

    std::string close_reason() const {
        const auto& r = ws->reason();
        std::string text = "close code " + std::to_string(r.code);
        if (!r.reason.empty()) text += " (" + std::string(r.reason.data(), r.reason.size()) + ")";
        return text;
    }

    // Ends the loop once: the socket goes, the owner hears of it, waiting calls fail.
    void finish(bool clean, const std::string& reason) {
        if (finished) return;
        finished = true;
        read_timer.cancel();
        handshake_timer.cancel();
        close_timer.cancel();
        for (auto& [id, timer] : call_timers)
            timer->cancel();
        if (ws) {
            error_code ignored;
            ws->next_layer().socket().shutdown(tcp::socket::shutdown_both, ignored);
            ws->next_layer().socket().close(ignored);
        }
        {
            std::lock_guard lock(session_mutex);
            const auto& on_disconnect = session.events().on_disconnect;
            if (on_disconnect) on_disconnect(clean ? std::nullopt : std::optional(reason));
            session.end(reason);
        }
        {
            std::lock_guard lock(exit_mutex);
            exit = PumpExit{clean, reason};
        }
        exit_cv.notify_all();
        io.stop();
    }
};

vorn::Result<std::shared_ptr<Connection>> Connection::connect(ConnectOptions options,
                                                              ConnectionEvents events) {
    auto cache = ClientCache::create(std::move(options.tables));
    if (!cache) return vorn::make_error(cache.error());
    auto impl = std::make_shared<Impl>(std::move(options), std::move(*cache), std::move(events));
    auto opened = impl->open();
    if (!opened) return vorn::make_error(opened.error());
    try {
        impl->thread = std::thread([impl] { impl->run(); });
    } catch (const std::system_error& e) {
        return vorn::make_error(std::string("cannot start the message loop: ") + e.what());
    }
    return std::shared_ptr<Connection>(new Connection(impl));
}

Connection::Connection(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

Connection::~Connection() {
    impl_->start_close();
    if (impl_->thread.get_id() == std::this_thread::get_id()) {
        impl_->thread.detach();  // the loop holds its own reference and ends by itself
        return;
    }
    if (!wait_for_exit(impl_->options.close_timeout + std::chrono::seconds(1))) {
        asio::post(impl_->io,
                   [impl = impl_.get()] { impl->finish(false, "the connection was dropped"); });
    }
    if (impl_->thread.joinable()) impl_->thread.join();
}

std::optional<U256> Connection::identity() const {
    std::lock_guard lock(impl_->session_mutex);
    const auto& initial = impl_->session.initial();
    return initial ? std::optional(initial->identity) : std::nullopt;
}

std::optional<U128> Connection::connection_id() const {
    std::lock_guard lock(impl_->session_mutex);
    const auto& initial = impl_->session.initial();
    return initial ? std::optional(initial->connection_id) : std::nullopt;
}

std::optional<std::string> Connection::token() const {
    std::lock_guard lock(impl_->session_mutex);
    const auto& initial = impl_->session.initial();
    return initial ? std::optional(initial->token) : std::nullopt;
}

std::optional<PumpExit> Connection::pump_exit() const {
    std::lock_guard lock(impl_->exit_mutex);
    return impl_->exit;
}

bool Connection::wait_for_exit(std::chrono::milliseconds limit) const {
    std::unique_lock lock(impl_->exit_mutex);
    return impl_->exit_cv.wait_for(lock, limit, [&] { return impl_->exit.has_value(); });
}

bool Connection::on_message_thread() const {
    return impl_->thread.get_id() == std::this_thread::get_id();
}

std::uint32_t Connection::subscribe(std::vector<std::string> queries,
                                    SubscriptionCallbacks callbacks) {
    std::unique_lock lock(impl_->session_mutex);
    std::uint32_t query_set_id = 0;
    auto on_error = callbacks.on_error;
    auto bytes = impl_->session.subscribe(std::move(queries), std::move(callbacks), query_set_id);
    if (!bytes) {
        lock.unlock();
        if (on_error) on_error(bytes.error());
        return query_set_id;
    }
    impl_->send(std::move(*bytes));
    return query_set_id;
}

void Connection::unsubscribe(std::uint32_t query_set_id) {
    std::lock_guard lock(impl_->session_mutex);
    auto bytes = impl_->session.unsubscribe(query_set_id);
    if (bytes) impl_->send(std::move(*bytes));
}

namespace {

template <class Callback, class Register>
void place_call(Connection::Impl& impl, const std::string& what, Callback callback, Register reg) {
    std::unique_lock lock(impl.session_mutex);
    auto shared = std::make_shared<Callback>(std::move(callback));
    auto bytes = reg(impl.session, [shared](auto result) { (*shared)(std::move(result)); });
    if (!bytes) {
        lock.unlock();
        (*shared)(vorn::make_error(what + ": " + bytes.error()));
        return;
    }
    impl.watch_call(impl.session.last_request_id(), what);
    impl.send(std::move(*bytes));
}

}  // namespace

void Connection::call_reducer(std::string reducer, Bytes args, ReducerCallback callback) {
    std::string what = "reducer " + reducer;
    place_call(*impl_, what, std::move(callback), [&](Session& s, ReducerCallback cb) {
        return s.call_reducer(std::move(reducer), std::move(args), std::move(cb));
    });
}

void Connection::call_procedure(std::string procedure, Bytes args, ProcedureCallback callback) {
    std::string what = "procedure " + procedure;
    place_call(*impl_, what, std::move(callback), [&](Session& s, ProcedureCallback cb) {
        return s.call_procedure(std::move(procedure), std::move(args), std::move(cb));
    });
}

void Connection::one_off_query(std::string query, QueryCallback callback) {
    place_call(*impl_, "one-off query", std::move(callback), [&](Session& s, QueryCallback cb) {
        return s.one_off_query(std::move(query), std::move(cb));
    });
}

RowCallbacks::CallbackId Connection::on_insert(const std::string& table,
                                               RowCallbacks::RowCallback cb) {
    std::lock_guard lock(impl_->session_mutex);
    return impl_->session.callbacks().on_insert(table, std::move(cb));
}

RowCallbacks::CallbackId Connection::on_delete(const std::string& table,
                                               RowCallbacks::RowCallback cb) {
    std::lock_guard lock(impl_->session_mutex);
    return impl_->session.callbacks().on_delete(table, std::move(cb));
}

RowCallbacks::CallbackId Connection::on_update(const std::string& table,
                                               RowCallbacks::UpdateCallback cb) {
    std::lock_guard lock(impl_->session_mutex);
    return impl_->session.callbacks().on_update(table, std::move(cb));
}

bool Connection::remove_callback(RowCallbacks::CallbackId id) {
    std::lock_guard lock(impl_->session_mutex);
    return impl_->session.callbacks().remove(id);
}

void Connection::read_cache(const std::function<void(const ClientCache&)>& read) const {
    std::lock_guard lock(impl_->session_mutex);
    read(impl_->session.cache());
}

void Connection::close() {
    impl_->start_close();
}

}  // namespace dbclient
