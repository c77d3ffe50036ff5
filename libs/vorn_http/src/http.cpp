#include "vorn_http/http.hpp"

#include "asio_erasure/erasure.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include <atomic>
#include <memory>

namespace vorn::http {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
using tcp = asio::ip::tcp;

Error network(std::string text) {
    return {Error::Kind::Network, 0, std::move(text)};
}

// Runs one asynchronous step to its end: the stream's expiry bounds only asynchronous
// operations, so every step of the exchange is one.
template <class Start>
beast::error_code run_step(asio::io_context& io, Start start) {
    beast::error_code result = asio::error::operation_aborted;
    start([&result](beast::error_code ec, auto&&...) { result = ec; });
    io.restart();
    io.run();
    return result;
}

using asio_erasure::BufferList;
using IoDone = asio_erasure::Completion<beast::error_code, std::size_t>;

struct Connection;

// The connection's bytes, plain or over TLS, as one stream type: each HTTP operation is then
// generated once rather than once per transport, and the timed socket's and TLS's own
// operations once per direction rather than once per HTTP operation.
class AnyStream {
  public:
    using executor_type = beast::tcp_stream::executor_type;
    explicit AnyStream(Connection& c) : c_(c) {}
    executor_type get_executor();
    template <class MutableBuffers, class Handler>
    void async_read_some(const MutableBuffers& buffers, Handler&& handler) {
        read_some(BufferList<asio::mutable_buffer>(buffers),
                  IoDone(std::forward<Handler>(handler)));
    }
    template <class ConstBuffers, class Handler>
    void async_write_some(const ConstBuffers& buffers, Handler&& handler) {
        write_some(BufferList<asio::const_buffer>(buffers), IoDone(std::forward<Handler>(handler)));
    }

  private:
    void read_some(BufferList<asio::mutable_buffer> buffers, IoDone done);
    void write_some(BufferList<asio::const_buffer> buffers, IoDone done);
    Connection& c_;
};

// One connection, plain or secure, with the request written and its answer's head read.
struct Connection {
    asio::io_context io;
    asio::ssl::context tls{asio::ssl::context::tls_client};
    std::optional<beast::tcp_stream> plain;
    std::optional<beast::ssl_stream<beast::tcp_stream>> secure;
    beast::flat_buffer buffer;
    AnyStream stream{*this};

    beast::tcp_stream& lowest() { return secure ? beast::get_lowest_layer(*secure) : *plain; }
    void close() {
        beast::error_code ec;
        lowest().socket().shutdown(tcp::socket::shutdown_both, ec);
        lowest().socket().close(ec);
    }
};

AnyStream::executor_type AnyStream::get_executor() {
    return c_.lowest().get_executor();
}

void AnyStream::read_some(BufferList<asio::mutable_buffer> buffers, IoDone done) {
    if (c_.secure) return c_.secure->async_read_some(buffers, std::move(done));
    c_.plain->async_read_some(buffers, std::move(done));
}

void AnyStream::write_some(BufferList<asio::const_buffer> buffers, IoDone done) {
    if (c_.secure) return c_.secure->async_write_some(buffers, std::move(done));
    c_.plain->async_write_some(buffers, std::move(done));
}

vorn::Result<void, Error> connect(Connection& c, const Url& url, const Request& request,
                                  std::chrono::steady_clock::time_point deadline) {
    beast::error_code ec;
    tcp::resolver resolver(c.io);
    auto endpoints = resolver.resolve(url.host, url.port, ec);
    if (ec) return vorn::err(network(ec.message()));
    c.plain.emplace(c.io);
    c.plain->expires_at(deadline);
    ec = run_step(c.io, [&](auto done) { c.plain->async_connect(endpoints, done); });
    if (ec) return vorn::err(network(ec.message()));
    if (url.scheme == "http") return {};
    c.tls.set_default_verify_paths(ec);
    if (!request.ca_file.empty()) {
        c.tls.load_verify_file(request.ca_file, ec);
        if (ec) return vorn::err(network("trusted authorities: " + ec.message()));
    }
    c.tls.set_verify_mode(asio::ssl::verify_peer);
    c.secure.emplace(std::move(*c.plain), c.tls);
    c.plain.reset();
    if (!SSL_set_tlsext_host_name(c.secure->native_handle(), url.host.c_str()))
        return vorn::err(network("TLS server name could not be set"));
    c.secure->set_verify_callback(asio::ssl::host_name_verification(url.host));
    c.lowest().expires_at(deadline);
    ec = run_step(
        c.io, [&](auto done) { c.secure->async_handshake(asio::ssl::stream_base::client, done); });
    if (ec) return vorn::err(network(ec.message()));
    return {};
}

Error read_failure(const beast::error_code& ec) {
    if (ec == beast::error::timeout || ec == asio::error::connection_reset ||
        ec == asio::error::eof || ec == bhttp::error::end_of_stream ||
        ec == asio::error::operation_aborted)
        return network(ec.message());
    return Error{Error::Kind::InvalidResponse, 0, ec.message()};
}

// Connects and writes the request; the connection is then ready for the answer.
vorn::Result<std::unique_ptr<Connection>, Error> send_request(
    bhttp::verb verb, const Request& request, std::chrono::steady_clock::time_point deadline) {
    auto url = parse_url(request.url);
    if (!url) return vorn::err(network(url.error()));
    auto c = std::make_unique<Connection>();
    if (auto connected = connect(*c, *url, request, deadline); !connected)
        return vorn::err(connected.error());
    bhttp::request<bhttp::string_body> req{verb, url->target, 11};
    // The authority as the address gave it: a port other than the scheme's is part of it (a
    // signed storage address covers it), and an IPv6 literal keeps its brackets.
    std::string host = url->host.find(':') != std::string::npos ? "[" + url->host + "]" : url->host;
    if (url->port != (url->scheme == "https" ? "443" : "80")) host += ":" + url->port;
    req.set(bhttp::field::host, host);
    if (request.send_user_agent) req.set(bhttp::field::user_agent, "vorn-native");
    for (const auto& [name, value] : request.headers) {
        // a line break in a value would start a header or a request of its own
        if (name.empty() || name.find_first_of(":\r\n", 0) != std::string::npos ||
            value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
            return vorn::err(network("the header '" + name + "' cannot be sent as given"));
        req.set(name, value);
    }
    if (verb != bhttp::verb::get || !request.body.empty()) {
        req.body() = request.body;
        req.prepare_payload();
    }
    c->lowest().expires_at(deadline);
    auto ec = run_step(c->io, [&](auto done) { bhttp::async_write(c->stream, req, done); });
    if (ec) return vorn::err(network(ec.message()));
    return c;
}

vorn::Result<RawAnswer, Error> send(bhttp::verb verb, const Request& request) {
    const auto deadline = std::chrono::steady_clock::now() + request.timeout;
    auto c = send_request(verb, request, deadline);
    if (!c) return vorn::err(c.error());
    auto& conn = **c;
    bhttp::response_parser<bhttp::string_body> parser;
    parser.body_limit(request.max_body);
    auto ec = run_step(
        conn.io, [&](auto done) { bhttp::async_read(conn.stream, conn.buffer, parser, done); });
    if (ec) return vorn::err(read_failure(ec));
    auto response = parser.release();
    if (!conn.secure) conn.close();
    return RawAnswer{response.result_int(), std::string(response.reason()),
                     std::move(response.body())};
}

class ConnectionBody final : public BodyStream {
  public:
    ConnectionBody(std::unique_ptr<Connection> c, const StreamLimits& limits)
        : c_(std::move(c)), limits_(limits) {
        parser_.body_limit(boost::none);
    }
    ~ConnectionBody() override {
        if (c_) c_->close();
    }

    vorn::Result<void, Error> read_head(std::chrono::steady_clock::time_point deadline) {
        c_->lowest().expires_at(deadline);
        auto ec = run_step(c_->io, [&](auto done) {
            bhttp::async_read_header(c_->stream, c_->buffer, parser_, done);
        });
        if (ec) return vorn::err(read_failure(ec));
        status_ = parser_.get().result_int();
        reason_ = std::string(parser_.get().reason());
        whole_deadline_ = std::chrono::steady_clock::now() + limits_.whole;
        return {};
    }

    unsigned status() const override { return status_; }
    const std::string& reason() const override { return reason_; }

    vorn::Result<std::optional<std::string>, Error> next() override {
        // a read may end on chunk framing alone; such empty pieces are not handed out
        for (;;) {
            if (cancelled_) return vorn::err(network("cancelled"));
            if (parser_.is_done()) return std::optional<std::string>();
            const auto now = std::chrono::steady_clock::now();
            if (now >= whole_deadline_) return vorn::err(network(whole_text()));
            const bool idle_first = now + limits_.idle < whole_deadline_;
            c_->lowest().expires_at(idle_first ? now + limits_.idle : whole_deadline_);
            char piece[16 * 1024];
            auto& body = parser_.get().body();
            body.data = piece;
            body.size = sizeof piece;
            auto ec = run_step(c_->io, [&](auto done) {
                bhttp::async_read_some(c_->stream, c_->buffer, parser_, done);
            });
            if (ec == bhttp::error::need_buffer) ec = {};
            if (cancelled_) return vorn::err(network("cancelled"));
            if (ec == beast::error::timeout)
                return vorn::err(
                    network(idle_first ? fmt_ms("no data for ", limits_.idle) : whole_text()));
            if (ec) return vorn::err(read_failure(ec));
            const std::size_t n = sizeof piece - body.size;
            received_ += n;
            if (received_ > limits_.max_bytes)
                return vorn::err(network("the body passed its limit of " +
                                         std::to_string(limits_.max_bytes) + " bytes"));
            if (n > 0) return std::optional<std::string>(std::string(piece, n));
        }
    }

    void cancel() override {
        cancelled_ = true;
        asio::post(c_->io, [c = c_.get()] {
            beast::error_code ec;
            c->lowest().socket().cancel(ec);
        });
    }

  private:
    static std::string fmt_ms(const char* what, std::chrono::milliseconds ms) {
        return what + std::to_string(ms.count()) + " ms";
    }
    std::string whole_text() const {
        return fmt_ms("the body ran past its limit of ", limits_.whole);
    }

    std::unique_ptr<Connection> c_;
    StreamLimits limits_;
    bhttp::response_parser<bhttp::buffer_body> parser_;
    unsigned status_ = 0;
    std::string reason_;
    std::chrono::steady_clock::time_point whole_deadline_;
    std::size_t received_ = 0;
    std::atomic<bool> cancelled_{false};
};

}  // namespace

std::string Error::display() const {
    switch (kind) {
        case Kind::Network:
            return "Network error: " + text;
        case Kind::InvalidResponse:
            return "Invalid response: " + text;
        case Kind::Status:
            return "HTTP " + std::to_string(status) + ": " + text;
    }
    return text;
}

vorn::Result<Answer, Error> post(const Request& request) {
    auto answer = send(bhttp::verb::post, request);
    if (!answer) return vorn::err(answer.error());
    if (answer->status < 200 || answer->status > 299)
        return vorn::err(Error{Error::Kind::Status, answer->status, std::move(answer->body)});
    return Answer{answer->status, std::move(answer->body)};
}

std::string canonical_reason(unsigned status) {
    const auto known = bhttp::int_to_status(status);
    if (known == bhttp::status::unknown) return "<unknown status code>";
    return std::string(bhttp::obsolete_reason(known));
}

vorn::Result<RawAnswer, Error> get(const Request& request) {
    return send(bhttp::verb::get, request);
}

vorn::Result<RawAnswer, Error> put(const Request& request) {
    return send(bhttp::verb::put, request);
}

vorn::Result<std::shared_ptr<BodyStream>, Error> open_stream(std::string_view method,
                                                             const Request& request,
                                                             const StreamLimits& limits) {
    const auto verb = bhttp::string_to_verb(beast::string_view(method.data(), method.size()));
    if (verb != bhttp::verb::get && verb != bhttp::verb::post)
        return vorn::err(network("unsupported method " + std::string(method)));
    const auto deadline = std::chrono::steady_clock::now() + request.timeout;
    auto c = send_request(verb, request, deadline);
    if (!c) return vorn::err(c.error());
    auto body = std::make_shared<ConnectionBody>(std::move(*c), limits);
    if (auto head = body->read_head(deadline); !head) return vorn::err(head.error());
    return std::shared_ptr<BodyStream>(std::move(body));
}

}  // namespace vorn::http
