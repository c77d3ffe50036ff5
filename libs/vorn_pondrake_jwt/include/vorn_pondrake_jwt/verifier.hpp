#pragma once
// The online service's bearer tokens are JSON Web Tokens signed with keys it publishes at its
// issuer origin + "/.well-known/jwks.json". Nothing a token claims is believed before its
// signature has been checked against that key set: PondrakeJwtVerifier finds the signing key
// by the token's key id (through its key-set cache), checks the algorithm, the signature and
// the standard claims, and decodes the service's claims.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "result/result.hpp"

namespace vorn::pondrake_jwt {

struct JwtVerifyError {
    enum class Kind {
        JwksFetch,
        JwksParse,
        UnknownKid,
        HeaderInvalid,
        Decode,
        DisallowedAlgorithm
    };
    Kind kind = Kind::Decode;
    std::string text;
    // The kind's fixed prefix followed by the text, e.g. "JWT header invalid: missing `kid`".
    std::string display() const;
};

// One key of a key set as published: its id and its key type's parameters, base64url text.
struct Jwk {
    std::optional<std::string> kid;
    std::string kty;   // "RSA", "EC", "OKP" or "oct"
    std::string n, e;  // RSA
    std::string crv;   // EC and OKP
    std::string x, y;  // EC (x, y), OKP (x)
    std::string k;     // oct
};
struct JwkSet {
    std::vector<Jwk> keys;  // in document order
};
// A key-set document: an object whose "keys" member lists the keys. The error is the parser's.
vorn::Result<JwkSet> parse_jwk_set(const std::string& body);

// A key built from a JWK, its components decoded: RSA modulus and exponent, the elliptic
// curve's uncompressed point (0x04, x, y), the key pair's public key, or the shared secret.
struct VerificationKey {
    enum class Type { Rsa, Ec, Okp, Oct };
    Type type = Type::Rsa;
    std::string curve;   // EC and OKP
    std::string first;   // n, the point, x or k
    std::string second;  // e (RSA only)
};
// Fails with the reason when a component is not valid base64url.
vorn::Result<VerificationKey> build_key(const Jwk& jwk);

// One answer of an HTTP GET, or the client's error text.
struct HttpAnswer {
    unsigned status = 0;
    std::string body;
};
using HttpGet = std::function<vorn::Result<HttpAnswer>(const std::string& url)>;
// The engine's HTTP client with its default settings.
HttpGet default_http_get();

// Downloads and parses a key set over the HTTP client it is given.
class JwksFetcher {
  public:
    explicit JwksFetcher(HttpGet get) : get_(std::move(get)) {}
    vorn::Result<JwkSet, JwtVerifyError> fetch(const std::string& url) const;

  private:
    HttpGet get_;
};

struct VerifierConfig {
    std::string jwks_url;
    std::string issuer;                   // the one accepted `iss`
    std::vector<std::string> audiences;   // empty: the audience is not tested
    std::vector<std::string> algorithms;  // accepted header `alg` names
    std::chrono::seconds jwks_cache_ttl{3600};
    std::uint64_t leeway = 60;  // seconds of tolerance for `exp`
};

// The keys of the last downloaded key set, used until they are `ttl` old. A key id the set
// lacks is not remembered: each lookup of one downloads again.
class JwksCache {
  public:
    JwksCache(std::string url, std::chrono::seconds ttl, std::shared_ptr<JwksFetcher> fetcher);
    vorn::Result<VerificationKey, JwtVerifyError> get(const std::string& kid);

  private:
    struct State {
        std::unordered_map<std::string, VerificationKey> keys;
        std::optional<std::chrono::steady_clock::time_point> fetched_at;
    };
    std::optional<VerificationKey> current(const std::string& kid) const;  // lock held
    std::string url_;
    std::chrono::seconds ttl_;
    std::shared_ptr<JwksFetcher> fetcher_;
    mutable std::shared_mutex mutex_;
    State state_;
};

struct PondrakeClaims {
    std::string iss;
    std::string sub;
    std::vector<std::string> aud;
    std::uint64_t exp = 0;
    std::uint64_t iat = 0;
    std::optional<std::uint64_t> nbf;
    std::optional<std::string> jti;
    std::optional<std::string> username;
    bool is_agent = false;
    std::optional<std::string> parent_user;
    bool parent_is_admin = false;
    std::vector<std::string> scopes;
    bool is_admin = false;
    std::optional<std::string> auth_method;
};
// The payload's JSON text as claims: a member twice, of the wrong type or null where it may
// not be, and a missing iss, sub or exp each refuse it. `has_aud` tells whether `aud` was given.
vorn::Result<PondrakeClaims> decode_claims(const std::string& payload, bool* has_aud = nullptr);

class PondrakeJwtVerifier {
  public:
    // `now` answers the current time in whole seconds since the Unix epoch; unset, the system
    // clock's (0 before 1970).
    PondrakeJwtVerifier(VerifierConfig config, std::shared_ptr<JwksFetcher> fetcher,
                        std::function<std::uint64_t()> now = {});
    // Blocking: may download the key set.
    vorn::Result<PondrakeClaims, JwtVerifyError> verify(const std::string& token);

  private:
    VerifierConfig config_;
    std::function<std::uint64_t()> now_;
    JwksCache cache_;
};

}  // namespace vorn::pondrake_jwt
