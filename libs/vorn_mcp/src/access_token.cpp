#include "vorn_mcp/access_token.hpp"

#include <shared_mutex>

#include <nlohmann/json.hpp>
#include <result/base64.hpp>

#include <openssl/rand.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>
#include <mutex>

namespace vorn::mcp {
namespace {

std::mutex g_access_mutex;
std::shared_ptr<const McpAccess> g_access;

}  // namespace

Result<std::string> generate_access_token() {
    unsigned char bytes[32];
    if (RAND_bytes(bytes, sizeof bytes) != 1)
        return make_error("the secure random source is not available");
    static constexpr char kHex[] = "0123456789abcdef";
    std::string token;
    token.reserve(64);
    for (unsigned char byte : bytes) {
        token.push_back(kHex[byte >> 4]);
        token.push_back(kHex[byte & 15]);
    }
    return token;
}

std::filesystem::path access_token_path(const std::filesystem::path& data_root,
                                        std::uint16_t port) {
    return data_root / ("mcp-token-" + std::to_string(port));
}

Result<void> write_access_token_file(const std::filesystem::path& path, const std::string& token) {
    return write_private_file(path, token + "\n");
}

Result<void> write_private_file(const std::filesystem::path& path, const std::string& text) {
    std::error_code error;
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), error);
    if (error)
        return make_error("cannot create " + path.parent_path().string() + ": " + error.message());
    // A fresh file each run: unlinking first means a file another user left, or a link to
    // somewhere else, is replaced rather than written through.
    ::unlink(path.c_str());
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return make_error("cannot create " + path.string() + ": " + std::strerror(errno));
    ::fchmod(fd, 0600);
    std::size_t written = 0;
    while (written < text.size()) {
        const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            const std::string reason = std::strerror(errno);
            ::close(fd);
            return make_error("cannot write " + path.string() + ": " + reason);
        }
        written += static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0) return make_error("cannot write " + path.string());
    return {};
}

void publish_mcp_access(std::shared_ptr<const McpAccess> access) {
    std::lock_guard lock(g_access_mutex);
    g_access = std::move(access);
}

std::shared_ptr<const McpAccess> mcp_access() {
    std::lock_guard lock(g_access_mutex);
    return g_access;
}

std::map<std::string, std::string> agent_mcp_environment() {
    std::shared_ptr<const McpAccess> access = mcp_access();
    if (!access) return {};
    return {
        {"VORN_MCP_URL", "http://127.0.0.1:" + std::to_string(access->port) + "/mcp"},
        {"VORN_MCP_TOKEN", access->token},
        {"VORN_MCP_TOKEN_FILE", access->token_file.string()},
    };
}

namespace {

std::shared_mutex g_verifier_lock;
ActorTokenVerifier& actor_token_verifier() {
    static ActorTokenVerifier verifier;
    return verifier;
}

}  // namespace

void set_actor_token_verifier(ActorTokenVerifier verifier) {
    std::unique_lock guard(g_verifier_lock);
    actor_token_verifier() = std::move(verifier);
}

bool verify_actor_token(const std::string& token) {
    std::shared_lock guard(g_verifier_lock);
    const ActorTokenVerifier& verify = actor_token_verifier();
    return verify && verify(token);
}

namespace {

std::string_view trimmed(std::string_view text) {
    const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && space(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && space(text.back()))
        text.remove_suffix(1);
    return text;
}

std::optional<std::string> json_text(const nlohmann::json& object, const char* key) {
    auto found = object.find(key);
    if (found == object.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

}  // namespace

std::optional<BearerClaims> decode_bearer_claims(std::string_view text) {
    std::string_view token = trimmed(text);
    for (std::string_view scheme : {"Bearer ", "bearer "}) {
        if (token.substr(0, scheme.size()) == scheme) {
            token = trimmed(token.substr(scheme.size()));
            break;
        }
    }
    const std::size_t first = token.find('.');
    if (first == std::string_view::npos) return std::nullopt;
    const std::size_t second = token.find('.', first + 1);
    // Spare bits are not checked: the verifier, not this reader, decides whether a token is sound.
    const std::optional<std::string> bytes = decode_base64url(
        token.substr(first + 1, second == std::string_view::npos ? std::string_view::npos
                                                                 : second - first - 1),
        /*canonical=*/false);
    if (!bytes) return std::nullopt;
    const nlohmann::json claims = nlohmann::json::parse(*bytes, nullptr, false);
    if (!claims.is_object()) return std::nullopt;
    BearerClaims out;
    out.token = std::string(token);
    out.sub = json_text(claims, "sub").value_or("");
    if (out.sub.empty()) return std::nullopt;
    out.username = json_text(claims, "username");
    out.parent_user = json_text(claims, "parent_user");
    const auto agent = claims.find("is_agent");
    out.is_agent = agent != claims.end() && agent->is_boolean() && agent->get<bool>();
    return out;
}

}  // namespace vorn::mcp
