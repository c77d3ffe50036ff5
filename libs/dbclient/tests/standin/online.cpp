/*
 * Builds, publishes and checks signed JSON Web Tokens. A token is three base64url pieces joined by
 * dots (header, claims, signature), and the signature covers the first two pieces together with
 * the dot between them. verify takes the same pieces apart again and reads the claims only once
 * the signature holds. All TokenIssuer objects share one key made on first use, so two issuers
 * differ only in the iss claim, which verify compares with its own name.
 */
#include "online.hpp"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <random>
#include <vector>

namespace dbclient::standin {

namespace {

// One key for the whole test process: generating RSA keys is slow, and every service of a
// run signs with the same one (its key id says which run made it).
struct SigningKey {
    // Owned by the static in signing_key() and not freed, so callers borrow it and must not free
    // it.
    EVP_PKEY* key = nullptr;
    // Written into token headers and the key set; verify refuses a token whose kid differs from
    // it.
    std::string kid;
};

// The static runs its initialiser once, on the first call, even when several threads arrive
// together. The first caller pays for the key generation, and later callers get a reference to the
// same object.
const SigningKey& signing_key() {
    static const SigningKey key = [] {
        SigningKey k;
        k.key = EVP_RSA_gen(2048);
        unsigned char id[8];
        std::random_device rd;
        for (unsigned char& b : id)
            b = static_cast<unsigned char>(rd());
        static const char* digits = "0123456789abcdef";
        k.kid = "standin-";
        // High nibble first, so byte 0x3f becomes "3f" and the eight bytes add 16 digits after the
        // prefix.
        for (unsigned char b : id) {
            k.kid += digits[b >> 4];
            k.kid += digits[b & 15];
        }
        return k;
    }();
    return key;
}

// Encodes without '=' padding, as JWTs need: 3 bytes give 4 characters, a last pair gives 3 and a
// last single byte gives 2.
std::string base64url(const unsigned char* data, std::size_t size) {
    static const char* alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    std::size_t i = 0;
    // Written as i + 2 < size because size - 2 would wrap around for inputs shorter than two
    // bytes.
    for (; i + 2 < size; i += 3) {
        unsigned v = (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
        out += alphabet[v & 63];
    }
    // One byte left over: its 8 bits fill two characters, with four zero bits at the end. Byte
    // 0xff gives indices 63 and 48, so "_w".
    if (i + 1 == size) {
        unsigned v = data[i] << 16;
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
    } else if (i + 2 == size) {
        unsigned v = (data[i] << 16) | (data[i + 1] << 8);
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
    }
    return out;
}

std::string base64url(const std::string& text) {
    return base64url(reinterpret_cast<const unsigned char*>(text.data()), text.size());
}

// Inverse of base64url. Any character outside the alphabet, '=' included, gives nullopt; empty
// text gives an empty string.
std::optional<std::string> unbase64url(const std::string& text) {
    std::string out;
    unsigned v = 0;
    int bits = 0;
    for (char c : text) {
        int d;
        if (c >= 'A' && c <= 'Z')
            d = c - 'A';
        else if (c >= 'a' && c <= 'z')
            d = c - 'a' + 26;
        else if (c >= '0' && c <= '9')
            d = c - '0' + 52;
        else if (c == '-')
            d = 62;
        else if (c == '_')
            d = 63;
        else
            return std::nullopt;
        // At most 6 bits are pending here, so 12 are in use after the shift. Older bits that run
        // off the top of v have already been written out.
        v = (v << 6) | static_cast<unsigned>(d);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((v >> bits) & 0xff);
        }
    }
    return out;
}

// Passing a null BIGNUM makes OpenSSL allocate one, which is freed here. The bytes come out
// big-endian without leading zeros, the form a JWK expects: exponent 65537 is 01 00 01 and encodes
// to "AQAB".
std::string bignum_param(const char* name) {
    BIGNUM* bn = nullptr;
    EVP_PKEY_get_bn_param(signing_key().key, name, &bn);
    std::vector<unsigned char> bytes(BN_num_bytes(bn));
    BN_bn2bin(bn, bytes.data());
    BN_free(bn);
    return base64url(bytes.data(), bytes.size());
}

std::int64_t now_seconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

TokenIssuer::TokenIssuer(std::string issuer) : issuer_(std::move(issuer)) {}

std::string TokenIssuer::mint(const std::string& subject, const std::string& audience,
                              std::chrono::seconds lifetime,
                              const std::optional<std::string>& username) const {
    const SigningKey& key = signing_key();
    nlohmann::json header = {{"alg", "RS256"}, {"typ", "JWT"}, {"kid", key.kid}};
    // Read once, so exp minus iat is exactly the lifetime.
    std::int64_t now = now_seconds();
    nlohmann::json claims = {{"iss", issuer_},
                             {"sub", subject},
                             {"aud", nlohmann::json::array({audience})},
                             {"iat", now},
                             {"exp", now + lifetime.count()}};
    // Left out when absent instead of written as null, so verify leaves the optional empty.
    if (username) claims["username"] = *username;
    // The signature is made over this encoded text, and verify checks the text as received, so the
    // order of the JSON keys does not matter.
    std::string input = base64url(header.dump()) + "." + base64url(claims.dump());
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    std::size_t size = 0;
    EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key.key);
    // With a null buffer this call only reports the largest signature size, 256 bytes for a
    // 2048-bit key. The second call signs and sets size to the length really used.
    EVP_DigestSign(ctx.get(), nullptr, &size, reinterpret_cast<const unsigned char*>(input.data()),
                   input.size());
    std::vector<unsigned char> signature(size);
    EVP_DigestSign(ctx.get(), signature.data(), &size,
                   reinterpret_cast<const unsigned char*>(input.data()), input.size());
    return input + "." + base64url(signature.data(), size);
}

std::string TokenIssuer::jwks_json() const {
    nlohmann::json jwk = {{"kty", "RSA"},
                          {"use", "sig"},
                          {"alg", "RS256"},
                          {"kid", signing_key().kid},
                          {"n", bignum_param(OSSL_PKEY_PARAM_RSA_N)},
                          {"e", bignum_param(OSSL_PKEY_PARAM_RSA_E)}};
    return nlohmann::json{{"keys", nlohmann::json::array({jwk})}}.dump();
}

vorn::Result<TokenClaims> TokenIssuer::verify(const std::string& token) const {
    auto first = token.find('.');
    auto last = token.rfind('.');
    // Fewer than two dots. With more than two, the middle piece contains a dot, which unbase64url
    // rejects below.
    if (first == std::string::npos || first == last) return vorn::make_error("not a JWT");
    std::string input = token.substr(0, last);
    auto header = unbase64url(token.substr(0, first));
    auto payload = unbase64url(token.substr(first + 1, last - first - 1));
    auto signature = unbase64url(token.substr(last + 1));
    if (!header || !payload || !signature) return vorn::make_error("malformed JWT");
    // With exceptions switched off, bad JSON yields a discarded value, for which is_object() is
    // false.
    auto h = nlohmann::json::parse(*header, nullptr, false);
    if (!h.is_object() || h.value("alg", "") != "RS256" ||
        h.value("kid", "") != signing_key().kid) {
        return vorn::make_error("JWT not signed by this issuer's key");
    }
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, signing_key().key);
    // Only 1 means a valid signature; a mismatch gives 0 and other errors may be negative, so both
    // end up here.
    if (EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature->data()),
                         signature->size(), reinterpret_cast<const unsigned char*>(input.data()),
                         input.size()) != 1) {
        return vorn::make_error("bad JWT signature");
    }
    auto c = nlohmann::json::parse(*payload, nullptr, false);
    if (!c.is_object() || !c.contains("sub") || !c["sub"].is_string() || !c.contains("exp") ||
        !c["exp"].is_number_integer()) {
        return vorn::make_error("JWT claims incomplete");
    }
    TokenClaims claims;
    claims.issuer = c.value("iss", "");
    claims.subject = c["sub"].get<std::string>();
    claims.expires_at = c["exp"].get<std::int64_t>();
    // Only the first entry is kept, matching the one-element array mint writes. The audience is
    // handed back for the caller to compare.
    if (c.contains("aud") && c["aud"].is_array() && !c["aud"].empty() && c["aud"][0].is_string()) {
        claims.audience = c["aud"][0].get<std::string>();
    }
    if (c.contains("username") && c["username"].is_string()) {
        claims.username = c["username"].get<std::string>();
    }
    if (claims.issuer != issuer_) return vorn::make_error("JWT from another issuer");
    // The expiry second itself still counts as valid: at time 1000 a token with exp 1000 passes
    // and one with exp 999 fails.
    if (claims.expires_at < now_seconds()) return vorn::make_error("JWT expired");
    return claims;
}

}  // namespace dbclient::standin
