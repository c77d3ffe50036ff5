#include "public_content.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <vorn_persistence_core/ids.hpp>

#include <chrono>
#include <optional>

namespace vorn::engine {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

constexpr auto kTimeout = std::chrono::seconds(30);
// No single library file comes near this; a larger answer is not a blob of ours.
constexpr std::uint64_t kMaxBlobBytes = std::uint64_t{1} << 30;

struct Target {
    bool tls = false;
    std::string host, port, path;
};

std::optional<Target> parse_base(const std::string& url) {
    Target t;
    std::string rest;
    if (url.rfind("https://", 0) == 0) {
        t.tls = true;
        rest = url.substr(8);
    } else if (url.rfind("http://", 0) == 0) {
        rest = url.substr(7);
    } else {
        return std::nullopt;
    }
    const auto slash = rest.find('/');
    const std::string authority = rest.substr(0, slash);
    t.path = slash == std::string::npos ? "" : rest.substr(slash);
    if (authority.empty() || authority.find('@') != std::string::npos) return std::nullopt;
    const auto colon = authority.rfind(':');
    if (colon != std::string::npos && authority.find(']') == std::string::npos) {
        t.host = authority.substr(0, colon);
        t.port = authority.substr(colon + 1);
    } else {
        t.host = authority;
        t.port = t.tls ? "443" : "80";
    }
    if (t.host.empty() || t.port.empty()) return std::nullopt;
    return t;
}

// The answer's head, and its body or why the body could not be read.
struct Exchange {
    http::response<http::vector_body<std::uint8_t>> response;
    std::optional<std::string> body_error;
};

template <class Stream>
Result<Exchange> exchange(Stream& stream, const Target& target, const std::string& path) {
    http::request<http::empty_body> request{http::verb::get, path, 11};
    request.set(http::field::host, target.host);
    request.set(http::field::user_agent, "vorn-native");
    beast::error_code error;
    http::write(stream, request, error);
    if (error) return make_error(error.message());
    beast::flat_buffer buffer;
    http::response_parser<http::vector_body<std::uint8_t>> parser;
    parser.body_limit(kMaxBlobBytes);
    http::read_header(stream, buffer, parser, error);
    if (error) return make_error(error.message());
    Exchange out;
    http::read(stream, buffer, parser, error);
    if (error) out.body_error = error.message();
    out.response = parser.release();
    return out;
}

// One GET over a fresh connection; the peer and its host name are checked over HTTPS.
Result<Exchange> get_once(const Target& target, const std::string& path) {
    asio::io_context io;
    asio::ip::tcp::resolver resolver(io);
    beast::error_code error;
    auto endpoints = resolver.resolve(target.host, target.port, error);
    if (error) return make_error(error.message());
    if (target.tls) {
        asio::ssl::context tls(asio::ssl::context::tls_client);
        tls.set_default_verify_paths();
        tls.set_verify_mode(asio::ssl::verify_peer);
        beast::ssl_stream<beast::tcp_stream> stream(io, tls);
        SSL_set_tlsext_host_name(stream.native_handle(), target.host.c_str());
        stream.set_verify_callback(asio::ssl::host_name_verification(target.host));
        beast::get_lowest_layer(stream).expires_after(kTimeout);
        beast::get_lowest_layer(stream).connect(endpoints, error);
        if (!error) stream.handshake(asio::ssl::stream_base::client, error);
        if (error) return make_error(error.message());
        return exchange(stream, target, path);
    }
    beast::tcp_stream stream(io);
    stream.expires_after(kTimeout);
    stream.connect(endpoints, error);
    if (error) return make_error(error.message());
    return exchange(stream, target, path);
}

class PublicContentProvider final : public persistence::BlobProvider {
  public:
    explicit PublicContentProvider(std::string base) : base_(std::move(base)) {}

    std::future<persistence::BlobAnswer> fetch(std::string sha) const override {
        return std::async(std::launch::deferred, [this, sha]() { return get(sha); });
    }

  private:
    persistence::BlobAnswer get(const std::string& sha) const {
        using persistence::BlobProviderError;
        if (!persistence::is_sha256_hex(sha))
            return BlobProviderError::failed(sha, "invalid digest");
        auto target = parse_base(base_);
        if (!target)
            return BlobProviderError::failed(sha, "content service URL is not http(s): " + base_);
        try {
            auto answer = get_once(*target, target->path + "/v1/content/" + sha);
            if (!answer) return BlobProviderError::failed(sha, answer.error());
            auto* response = &answer->response;
            if (response->result() == http::status::not_found)
                return BlobProviderError::not_found(sha);
            if (response->result() != http::status::ok)
                return BlobProviderError::failed(
                    sha, "content service answered " + std::to_string(response->result_int()));
            if (answer->body_error) return BlobProviderError::failed(sha, *answer->body_error);
            return std::move(response->body());
        } catch (const std::exception& e) {
            return BlobProviderError::failed(sha, e.what());
        }
    }

    std::string base_;
};

}  // namespace

Result<HttpAnswer> http_get(const std::string& url) {
    // Asset paths end up in the request line: a space or line break would split it.
    for (char c : url)
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f)
            return make_error("the URL holds a space or control character");
    auto target = parse_base(url);
    if (!target) return make_error("not an http(s) URL with a host: " + url);
    try {
        auto exchanged = get_once(*target, target->path.empty() ? "/" : target->path);
        if (!exchanged) return make_error(exchanged.error());
        auto* response = &exchanged->response;
        HttpAnswer answer;
        answer.status = response->result_int();
        const http::status status = http::int_to_status(answer.status);
        answer.reason = status == http::status::unknown
                            ? "Unknown"
                            : std::string(http::obsolete_reason(status));
        answer.body = std::move(response->body());
        answer.body_error = std::move(exchanged->body_error);
        return answer;
    } catch (const std::exception& e) {
        return make_error(e.what());
    }
}

persistence::SharedBlobProvider make_public_content_provider(std::string base_url) {
    while (!base_url.empty() && base_url.back() == '/')
        base_url.pop_back();
    return std::make_shared<const PublicContentProvider>(std::move(base_url));
}

}  // namespace vorn::engine
