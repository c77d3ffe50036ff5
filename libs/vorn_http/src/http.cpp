#include "vorn_http/http.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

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

template <class Stream>
vorn::Result<RawAnswer, Error> exchange(asio::io_context& io, Stream& stream,
                                        beast::tcp_stream& lowest,
                                        bhttp::request<bhttp::string_body>& request,
                                        std::chrono::steady_clock::time_point deadline) {
    lowest.expires_at(deadline);
    if (auto ec = run_step(io, [&](auto done) { bhttp::async_write(stream, request, done); }))
        return vorn::err(network(ec.message()));
    beast::flat_buffer buffer;
    bhttp::response_parser<bhttp::string_body> parser;
    parser.body_limit(64u * 1024u * 1024u);
    auto ec = run_step(io, [&](auto done) { bhttp::async_read(stream, buffer, parser, done); });
    if (ec == beast::error::timeout || ec == asio::error::connection_reset ||
        ec == asio::error::eof || ec == bhttp::error::end_of_stream)
        return vorn::err(network(ec.message()));
    if (ec) return vorn::err(Error{Error::Kind::InvalidResponse, 0, ec.message()});
    auto response = parser.release();
    return RawAnswer{response.result_int(), std::string(response.reason()),
                     std::move(response.body())};
}

vorn::Result<RawAnswer, Error> send(bhttp::verb verb, const Request& request) {
    auto url = parse_url(request.url);
    if (!url) return vorn::err(network(url.error()));
    const auto deadline = std::chrono::steady_clock::now() + request.timeout;
    asio::io_context io;
    beast::error_code ec;
    tcp::resolver resolver(io);
    auto endpoints = resolver.resolve(url->host, url->port, ec);
    if (ec) return vorn::err(network(ec.message()));
    beast::tcp_stream stream(io);
    stream.expires_at(deadline);
    ec = run_step(io, [&](auto done) { stream.async_connect(endpoints, done); });
    if (ec) return vorn::err(network(ec.message()));

    bhttp::request<bhttp::string_body> req{verb, url->target, 11};
    req.set(bhttp::field::host, url->host);
    req.set(bhttp::field::user_agent, "vorn-native");
    for (const auto& [name, value] : request.headers)
        req.set(name, value);
    if (verb != bhttp::verb::get || !request.body.empty()) {
        req.body() = request.body;
        req.prepare_payload();
    }

    if (url->scheme == "http") {
        auto answer = exchange(io, stream, stream, req, deadline);
        stream.socket().shutdown(tcp::socket::shutdown_both, ec);
        return answer;
    }
    asio::ssl::context tls(asio::ssl::context::tls_client);
    tls.set_default_verify_paths(ec);
    if (!request.ca_file.empty()) {
        tls.load_verify_file(request.ca_file, ec);
        if (ec) return vorn::err(network("trusted authorities: " + ec.message()));
    }
    tls.set_verify_mode(asio::ssl::verify_peer);
    beast::ssl_stream<beast::tcp_stream> secure(std::move(stream), tls);
    if (!SSL_set_tlsext_host_name(secure.native_handle(), url->host.c_str()))
        return vorn::err(network("TLS server name could not be set"));
    secure.set_verify_callback(asio::ssl::host_name_verification(url->host));
    beast::get_lowest_layer(secure).expires_at(deadline);
    ec = run_step(io,
                  [&](auto done) { secure.async_handshake(asio::ssl::stream_base::client, done); });
    if (ec) return vorn::err(network(ec.message()));
    return exchange(io, secure, beast::get_lowest_layer(secure), req, deadline);
}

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

}  // namespace vorn::http
