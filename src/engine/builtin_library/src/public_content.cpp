#include "public_content.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <vorn_log/log.hpp>
#include <vorn_persistence_core/ids.hpp>

#include <chrono>
#include <optional>
#include <semaphore>

namespace vorn::engine {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

constexpr auto kTimeout = std::chrono::seconds(30);
// No single library file comes near this; a larger answer is not a blob of ours.
constexpr std::uint64_t kMaxBlobBytes = std::uint64_t{1} << 30;

// At most this many requests to the content service are in flight in the whole process; a
// permit is held from before a request until its body is read.
std::counting_semaphore<32>& fetch_gate() {
    static auto* gate = new std::counting_semaphore<32>(32);
    return *gate;
}
struct GatePermit {
    GatePermit() { fetch_gate().acquire(); }
    ~GatePermit() { fetch_gate().release(); }
    GatePermit(const GatePermit&) = delete;
    GatePermit& operator=(const GatePermit&) = delete;
};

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

// A GET, or a POST of a JSON body when `json` is given.
struct Outgoing {
    std::string path;
    std::optional<std::string> json;
};

template <class Stream>
Result<Exchange> exchange(Stream& stream, const Target& target, const Outgoing& outgoing) {
    http::request<http::string_body> request{outgoing.json ? http::verb::post : http::verb::get,
                                             outgoing.path, 11};
    request.set(http::field::host, target.host);
    request.set(http::field::user_agent, "vorn-native");
    if (outgoing.json) {
        request.set(http::field::content_type, "application/json");
        request.body() = *outgoing.json;
        request.prepare_payload();
    }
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

// One request over a fresh connection; the peer and its host name are checked over HTTPS.
Result<Exchange> send_once(const Target& target, const Outgoing& path) {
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

// The status's canonical phrase, whatever the peer wrote after the code.
std::string status_reason(unsigned code) {
    const http::status status = http::int_to_status(code);
    return status == http::status::unknown ? "Unknown" : std::string(http::obsolete_reason(status));
}

class PublicContentProvider final : public persistence::BlobProvider {
  public:
    explicit PublicContentProvider(std::string base) : base_(std::move(base)) {}

    std::future<persistence::BlobAnswer> fetch(std::string sha) const override {
        return std::async(std::launch::deferred, [this, sha]() { return get(sha); });
    }

    // One POST per chunk of digests instead of one GET per digest; a chunk the batch endpoint
    // cannot answer is fetched digest by digest.
    std::future<std::vector<persistence::BlobAnswer>> fetch_many(
        std::vector<std::string> shas) const override {
        return std::async(std::launch::deferred, [this, shas = std::move(shas)]() {
            std::vector<persistence::BlobAnswer> answers;
            answers.reserve(shas.size());
            for (std::size_t first = 0; first < shas.size(); first += kBatchChunk) {
                const std::vector<std::string> chunk(
                    shas.begin() + static_cast<std::ptrdiff_t>(first),
                    shas.begin() +
                        static_cast<std::ptrdiff_t>(std::min(shas.size(), first + kBatchChunk)));
                auto batch = post_batch(chunk);
                if (batch) {
                    for (auto& answer : *batch)
                        answers.push_back(std::move(answer));
                    continue;
                }
                log::log_at(log::RecordLevel::Warn, "UNKNOWN",
                            "[public-content] batch fetch of " + std::to_string(chunk.size()) +
                                " blobs failed (" + batch.error() +
                                "); falling back to per-sha GET");
                for (const std::string& sha : chunk)
                    answers.push_back(get(sha));
            }
            return answers;
        });
    }

  private:
    static constexpr std::size_t kBatchChunk = 256;

    Result<std::vector<persistence::BlobAnswer>> post_batch(
        const std::vector<std::string>& shas) const {
        auto target = parse_base(base_);
        if (!target) return make_error("content service URL is not http(s): " + base_);
        const std::string url = base_ + "/v1/content/batch";
        // Only well-formed digests go into the body, so none can change its JSON.
        std::string body = "{\"shas\":[";
        body.reserve(shas.size() * 68 + 16);
        for (std::size_t i = 0; i < shas.size(); ++i) {
            if (!persistence::is_sha256_hex(shas[i]))
                return make_error("invalid digest in batch: " + shas[i].substr(0, 80));
            if (i) body += ',';
            body += '"' + shas[i] + '"';
        }
        body += "]}";
        try {
            // Released before any fallback GETs, which take permits of their own.
            GatePermit permit;
            auto answer = send_once(*target, {target->path + "/v1/content/batch", body});
            if (!answer) return make_error("POST " + url + " failed: " + answer.error());
            auto& response = answer->response;
            const unsigned status = response.result_int();
            const std::string phrase = std::to_string(status) + " " + status_reason(status);
            if (status == 404 || status == 405)
                return make_error("batch endpoint unavailable (HTTP " + phrase + ")");
            if (status < 200 || status > 299)
                return make_error("POST " + url + " \u2192 HTTP " + phrase);
            if (answer->body_error)
                return make_error("reading batch body of " + url + ": " + *answer->body_error);
            return parse_content_batch_reply(response.body(), shas);
        } catch (const std::exception& e) {
            return make_error("POST " + url + " failed: " + e.what());
        }
    }

    persistence::BlobAnswer get(const std::string& sha) const {
        using persistence::BlobProviderError;
        if (!persistence::is_sha256_hex(sha))
            return BlobProviderError::failed(sha, "invalid digest");
        auto target = parse_base(base_);
        if (!target)
            return BlobProviderError::failed(sha, "content service URL is not http(s): " + base_);
        try {
            GatePermit permit;
            auto answer = send_once(*target, {target->path + "/v1/content/" + sha, std::nullopt});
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
        auto exchanged =
            send_once(*target, {target->path.empty() ? "/" : target->path, std::nullopt});
        if (!exchanged) return make_error(exchanged.error());
        auto* response = &exchanged->response;
        HttpAnswer answer;
        answer.status = response->result_int();
        answer.reason = status_reason(answer.status);
        answer.body = std::move(response->body());
        answer.body_error = std::move(exchanged->body_error);
        return answer;
    } catch (const std::exception& e) {
        return make_error(e.what());
    }
}

Result<std::vector<persistence::BlobAnswer>> parse_content_batch_reply(
    const std::vector<std::uint8_t>& body, const std::vector<std::string>& shas) {
    const std::size_t len = body.size();
    if (len < 4) return make_error("batch response too short: " + std::to_string(len) + " bytes");
    const auto big_endian = [&](std::size_t at, int width) {
        std::uint64_t value = 0;
        for (int i = 0; i < width; ++i)
            value = (value << 8) | body[at + static_cast<std::size_t>(i)];
        return value;
    };
    const std::uint64_t count = big_endian(0, 4);
    if (count != shas.size())
        return make_error("batch response count " + std::to_string(count) + " != requested " +
                          std::to_string(shas.size()));
    std::vector<persistence::BlobAnswer> answers;
    answers.reserve(shas.size());
    std::size_t pos = 4;
    for (const std::string& sha : shas) {
        if (len - pos < 9)
            return make_error("batch response truncated in header at byte " + std::to_string(pos));
        const std::uint8_t flag = body[pos];
        const std::uint64_t length = big_endian(pos + 1, 8);
        const std::size_t start = pos + 9;
        // Compared without adding, so a huge length cannot wrap around.
        if (length > len - start)
            return make_error("batch response truncated in body at byte " + std::to_string(start) +
                              " (need " + std::to_string(length) + ", have " + std::to_string(len) +
                              ")");
        const auto begin = body.begin() + static_cast<std::ptrdiff_t>(start);
        if (flag == 1)
            answers.emplace_back(
                persistence::Bytes(begin, begin + static_cast<std::ptrdiff_t>(length)));
        else
            answers.emplace_back(persistence::BlobProviderError::not_found(sha));
        pos = start + static_cast<std::size_t>(length);
    }
    return answers;
}

persistence::SharedBlobProvider make_public_content_provider(std::string base_url) {
    while (!base_url.empty() && base_url.back() == '/')
        base_url.pop_back();
    return std::make_shared<const PublicContentProvider>(std::move(base_url));
}

}  // namespace vorn::engine
