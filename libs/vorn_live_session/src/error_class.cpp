#include "vorn_live_session/error_class.hpp"

#include <array>
#include <string>
#include <utility>
#include <vector>

namespace vorn::live_session {

ConnectFailureKind connection_error_class(std::string_view error_text) {
    std::string lower(error_text);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    // The first group with a keyword in the text decides: a credential word beats a server
    // error, a server error beats "not found", and "not found" beats network words.
    static const std::vector<std::pair<ConnectFailureKind, std::vector<std::string_view>>> groups =
        {
            {ConnectFailureKind::AuthRejected,
             {"401", "403", "unauthorized", "forbidden", "invalid token", "invalid jwt", "jwt",
              "bearer", "signature", "audience", "issuer", "authenticat"}},
            {ConnectFailureKind::BackendUnreachable,
             {"500", "502", "503", "504", "internal server error", "bad gateway",
              "service unavailable", "gateway timeout"}},
            {ConnectFailureKind::ModuleNotPublished,
             {"404", "not found", "no such", "does not exist", "unknown database", "no database",
              "not published", "not deployed"}},
            {ConnectFailureKind::BackendUnreachable,
             {"failed to fetch",
              "cors",
              "access-control",
              "preflight",
              "not allowed by",
              "blocked by",
              "refused",
              "reset",
              "dns",
              "resolve",
              "unreachable",
              "timed out",
              "timeout",
              "os error",
              "tcp",
              "io error",
              "network",
              "connection",
              "handshake",
              "websocket",
              "closed before",
              "broken pipe",
              "tls",
              "certificate",
              "fetch"}},
        };
    for (const auto& [kind, keywords] : groups)
        for (std::string_view keyword : keywords)
            if (lower.find(keyword) != std::string::npos) return kind;
    return ConnectFailureKind::Unrecognized;
}

std::string_view label(ConnectFailureKind kind) {
    static constexpr std::array<std::string_view, 4> labels = {
        "BACKEND UNREACHABLE — no SpacetimeDB server answered at the configured URI",
        "JWT REJECTED — the backend refused the credential (expired/invalid token, or wrong "
        "issuer/audience)",
        "MODULE NOT PUBLISHED — the database/module name is not deployed on the backend",
        "CONNECT FAILED — the backend returned an unrecognized error",
    };
    return labels[static_cast<std::size_t>(kind)];
}

}  // namespace vorn::live_session
