#pragma once
// The online service's token issuer, as the stand-in serves it: a per-process RSA key,
// RS256 tokens signed with it, and its key set.

#include <chrono>
#include <optional>
#include <string>

#include "result/result.hpp"

namespace dbclient::standin {

struct TokenClaims {
    std::string issuer;
    std::string subject;
    std::string audience;
    std::optional<std::string> username;
    std::int64_t expires_at = 0;  // seconds since the Unix epoch
};

class TokenIssuer {
  public:
    explicit TokenIssuer(std::string issuer);
    const std::string& issuer() const { return issuer_; }

    // An RS256 token with the given claims (iss is this issuer), valid for `lifetime`; a
    // negative lifetime gives one that has already expired.
    std::string mint(const std::string& subject, const std::string& audience,
                     std::chrono::seconds lifetime,
                     const std::optional<std::string>& username = std::nullopt) const;
    // The key set document of /.well-known/jwks.json.
    std::string jwks_json() const;
    // The claims of a token this issuer signed that has not expired.
    vorn::Result<TokenClaims> verify(const std::string& token) const;

  private:
    std::string issuer_;
};

}  // namespace dbclient::standin
