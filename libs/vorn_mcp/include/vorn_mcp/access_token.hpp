#pragma once
// The per-run bearer token of the MCP HTTP server: drawn from the system's secure random
// source at start-up, kept in a file only the user can read, and handed to the agents the
// engine launches through their environment. It is never logged.

#include "result/result.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vorn::mcp {

// 32 random bytes as 64 lower-case hexadecimal digits.
Result<std::string> generate_access_token();

// "<data root>/mcp-token-<port>".
std::filesystem::path access_token_path(const std::filesystem::path& data_root, std::uint16_t port);

// Writes the token to the path with mode 0600, replacing an older file (never following a
// symbolic link put in its place); creates the folder when missing.
Result<void> write_access_token_file(const std::filesystem::path& path, const std::string& token);
// A fresh file only its owner may read or write (0600), replacing whatever had the name.
Result<void> write_private_file(const std::filesystem::path& path, const std::string& text);

struct McpAccess {
    std::uint16_t port = 0;
    std::string token;
    std::filesystem::path token_file;
};

// The running server's access, published once it has started; none before.
void publish_mcp_access(std::shared_ptr<const McpAccess> access);
std::shared_ptr<const McpAccess> mcp_access();

// What an agent process started by the engine gets in its environment to reach the server:
// VORN_MCP_URL, VORN_MCP_TOKEN and VORN_MCP_TOKEN_FILE; empty while no server runs.
std::map<std::string, std::string> agent_mcp_environment();

// Whether a caller's bearer token verifies as one of the online service's (signature and
// expiry). The process has one verifier; without it no token is believed.
using ActorTokenVerifier = std::function<bool(const std::string& token)>;
void set_actor_token_verifier(ActorTokenVerifier verifier);
bool verify_actor_token(const std::string& token);

// What a bearer token's payload claims, before anything is believed: the token without its
// scheme word, and the service's claims about the caller.
struct BearerClaims {
    std::string token;
    std::string sub;  // never empty
    std::optional<std::string> username;
    std::optional<std::string> parent_user;
    bool is_agent = false;
};
// Nothing for a token whose payload is not base64url JSON naming a subject.
std::optional<BearerClaims> decode_bearer_claims(std::string_view text);

}  // namespace vorn::mcp
