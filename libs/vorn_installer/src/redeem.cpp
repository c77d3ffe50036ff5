// The launch-token redemption: one blocking HTTP(S) exchange before anything else runs.

#include "vorn_installer/launch_url.hpp"

#include <nlohmann/json.hpp>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <utility>  // Boost 1.74 with g++ 12 in C++20 needs it before Asio

#include <chrono>

namespace vorn::installer {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

constexpr auto kTimeout = std::chrono::seconds(20);

struct Target {
    bool tls = false;
    std::string host;
    std::string port;
    std::string path;
};

std::optional<Target> split_url(const std::string& url) {
    Target target;
    std::string rest;
    if (url.rfind("https://", 0) == 0) {
        target.tls = true;
        rest = url.substr(8);
    } else if (url.rfind("http://", 0) == 0) {
        rest = url.substr(7);
    } else {
        return std::nullopt;
    }
    auto slash = rest.find('/');
    std::string authority = rest.substr(0, slash);
    target.path = slash == std::string::npos ? "/" : rest.substr(slash);
    if (authority.empty() || authority.find('@') != std::string::npos) return std::nullopt;
    auto colon = authority.rfind(':');
    if (colon != std::string::npos && authority.find(']') == std::string::npos) {
        target.host = authority.substr(0, colon);
        target.port = authority.substr(colon + 1);
    } else {
        target.host = authority;
        target.port = target.tls ? "443" : "80";
    }
    if (target.host.size() > 2 && target.host.front() == '[')
        target.host = target.host.substr(1, target.host.size() - 2);
    if (target.host.empty() || target.port.empty()) return std::nullopt;
    return target;
}

// Sends the request and reads the answer on an already connected stream.
template <typename Stream>
RedeemResult exchange(Stream& stream, beast::tcp_stream& lowest, const std::string& issuer,
                      http::request<http::string_body>& request) {
    beast::error_code error;
    lowest.expires_after(kTimeout);
    http::write(stream, request, error);
    if (error) return RedeemError{RedeemError::Kind::Network, issuer, 0, error.message()};
    beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    parser.body_limit(1 << 20);
    http::read_header(stream, buffer, parser, error);
    if (error) return RedeemError{RedeemError::Kind::Network, issuer, 0, error.message()};
    int status = static_cast<int>(parser.get().result_int());
    http::read(stream, buffer, parser, error);
    bool body_ok = !error;
    std::string body = body_ok ? parser.get().body() : std::string();
    if (status >= 200 && status <= 299) {
        if (!body_ok)
            return RedeemError{RedeemError::Kind::MalformedJson, issuer, status, error.message()};
        auto decoded = decode_redeem_response(body);
        if (!decoded)
            return RedeemError{RedeemError::Kind::MalformedJson, issuer, status, decoded.error()};
        return decoded.value();
    }
    if (status == 404 || status == 410)
        return RedeemError{RedeemError::Kind::Rejected, issuer, status, ""};
    return RedeemError{RedeemError::Kind::Unexpected, issuer, status, body};
}

}  // namespace

RedeemResult redeem_launch_token(const std::string& issuer, const std::string& token) {
    const std::string url = issuer + "/v1/auth/redeem-launch-token";
    auto target = split_url(url);
    if (!target) return RedeemError{RedeemError::Kind::Network, issuer, 0, "invalid URL: " + url};

    http::request<http::string_body> request{http::verb::post, target->path, 11};
    request.set(http::field::host, target->host);
    request.set(http::field::content_type, "application/json");
    request.set(http::field::user_agent, "vorn-native");
    request.body() = nlohmann::json{{"token", token}}.dump();
    request.prepare_payload();

    try {
        asio::io_context io;
        asio::ip::tcp::resolver resolver(io);
        beast::error_code error;
        auto endpoints = resolver.resolve(target->host, target->port, error);
        if (error) return RedeemError{RedeemError::Kind::Network, issuer, 0, error.message()};
        if (!target->tls) {
            beast::tcp_stream stream(io);
            stream.expires_after(kTimeout);
            stream.connect(endpoints, error);
            if (error) return RedeemError{RedeemError::Kind::Network, issuer, 0, error.message()};
            return exchange(stream, stream, issuer, request);
        }
        // The issuer's certificate is checked against the system's trust store and its name.
        asio::ssl::context tls(asio::ssl::context::tls_client);
        tls.set_default_verify_paths();
        tls.set_verify_mode(asio::ssl::verify_peer);
        beast::ssl_stream<beast::tcp_stream> stream(io, tls);
        stream.set_verify_callback(asio::ssl::host_name_verification(target->host));
        if (!SSL_set_tlsext_host_name(stream.native_handle(), target->host.c_str()))
            return RedeemError{RedeemError::Kind::Network, issuer, 0,
                               "could not set the TLS server name"};
        beast::get_lowest_layer(stream).expires_after(kTimeout);
        beast::get_lowest_layer(stream).connect(endpoints, error);
        if (!error) stream.handshake(asio::ssl::stream_base::client, error);
        if (error) return RedeemError{RedeemError::Kind::Network, issuer, 0, error.message()};
        return exchange(stream, beast::get_lowest_layer(stream), issuer, request);
    } catch (const std::exception& failure) {
        return RedeemError{RedeemError::Kind::Network, issuer, 0, failure.what()};
    }
}

}  // namespace vorn::installer
