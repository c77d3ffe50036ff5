/*
 * Tests the JWT verifier with keys and tokens made on the spot through OpenSSL; a lambda stands
 * for the network and the clock is fixed at kNow. A test puts a key set into `answer`, usually
 * through serve(), signs a token whose header names a key by `kid`, and compares the outcome or
 * the displayed error. The fixture counts downloads, which is how the tests tell a cached key set
 * from a fetched one. The last test builds its own verifier, because the fixture's accepts RS256
 * alone.
 */
#include <gtest/gtest.h>

#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rsa.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "vorn_log/ring.hpp"
#include "vorn_pondrake_jwt/verifier.hpp"

namespace vorn::pondrake_jwt {
namespace {

using Json = nlohmann::json;
using Kind = JwtVerifyError::Kind;

std::string b64url(std::string_view bytes) {
    static const char* alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    unsigned value = 0;
    int bits = 0;
    for (unsigned char c : bytes) {
        // At most 12 bits are pending here (4 left over plus 8 new), so the older bits that shift
        // out of the top of `value` have already been written.
        value = (value << 8) | c;
        bits += 8;
        while (bits >= 6) {
            bits -= 6;
            out += alphabet[(value >> bits) & 63];
        }
    }
    // One or two leftover bytes end in a partial group, which is filled with zero bits, and no `=`
    // is added because JWS forbids padding. The single byte 'M' (77) gives 77 >> 2 = 19, 'T', and
    // then its last two bits shifted left by 4, 16, 'Q': "TQ".
    if (bits > 0) out += alphabet[(value << (6 - bits)) & 63];
    return out;
}

// A signing key of the issuer, with its key-set entry.
struct RsaKey {
    // Owned by the struct and freed in its destructor. Pass RsaKey by reference, as the helpers
    // here do, since a copied struct would free the same key a second time.
    EVP_PKEY* key = EVP_RSA_gen(2048);
    ~RsaKey() { EVP_PKEY_free(key); }
    std::string param(const char* name) const {
        // Has to start as null: OpenSSL then allocates the number itself, and BN_free below
        // releases it.
        BIGNUM* bn = nullptr;
        EVP_PKEY_get_bn_param(key, name, &bn);
        // The length is the number's own, without leading zero bytes, which is the form a JWK
        // wants for `n` and `e`. An exponent of 65537 becomes the bytes 1, 0, 1 and so "AQAB".
        std::string bytes(static_cast<std::size_t>(BN_num_bytes(bn)), '\0');
        BN_bn2bin(bn, reinterpret_cast<unsigned char*>(bytes.data()));
        BN_free(bn);
        return b64url(bytes);
    }
    Json jwk(const std::string& kid) const {
        return {{"kty", "RSA"},
                {"kid", kid},
                {"n", param(OSSL_PKEY_PARAM_RSA_N)},
                {"e", param(OSSL_PKEY_PARAM_RSA_E)}};
    }
    std::string sign(const std::string& input) const {
        std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(),
                                                                    EVP_MD_CTX_free);
        std::size_t size = 0;
        // With an RSA key and no further settings OpenSSL uses PKCS#1 v1.5 padding, which together
        // with SHA-256 is what RS256 means.
        EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key);
        const auto* data = reinterpret_cast<const unsigned char*>(input.data());
        // Without an output buffer the call only reports the largest size a signature can take;
        // the second call signs and sets `size` to the length really written.
        EVP_DigestSign(ctx.get(), nullptr, &size, data, input.size());
        std::string signature(size, '\0');
        EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &size, data,
                       input.size());
        signature.resize(size);
        return b64url(signature);
    }
};

// Generated at the first call and shared by all later ones in the process, as making a 2048-bit
// key is slow. key_b() has its own static and so a different key.
const RsaKey& key_a() {
    static RsaKey key;
    return key;
}
const RsaKey& key_b() {
    static RsaKey key;
    return key;
}

constexpr const char* kIssuer = "https://online.example";
constexpr const char* kUrl = "https://online.example/.well-known/jwks.json";

// The verifier's clock in these tests: fixed, so that a second boundary cannot pass.
constexpr std::int64_t kNow = 1'900'000'000;
std::int64_t now() {
    return kNow;
}

// The smallest set of claims the tests expect to be accepted. `exp_offset` is in seconds from
// kNow, so a negative one makes an expired token. The inner braces around "pondrake" make `aud` an
// array of one text, not a plain text.
Json claims(std::int64_t exp_offset = 900) {
    return {
        {"iss", kIssuer}, {"sub", "user-1"}, {"aud", {"pondrake"}}, {"exp", now() + exp_offset}};
}

// Takes the payload as text, not as Json, so that a test can sign something a Json object cannot
// hold, such as the same member twice. The signature covers the encoded header and payload with
// the dot between them, and is always made with RSA and SHA-256 whatever `alg` the header claims.
std::string token(const std::string& payload, const Json& header, const RsaKey& key = key_a()) {
    const std::string input = b64url(header.dump()) + "." + b64url(payload);
    return input + "." + key.sign(input);
}
std::string token(const Json& payload, const std::string& kid = "a") {
    return token(payload.dump(), Json{{"alg", "RS256"}, {"kid", kid}});
}

// Holds the answer the next download will get and what the downloads left behind. The verifiers it
// hands out keep a pointer to the fixture through their fetcher, so they must not outlive the
// test.
class PondrakeJwt : public ::testing::Test {
  protected:
    // The log ring is shared by the whole process; without this, warnings of earlier tests would
    // be counted too.
    void SetUp() override { log::log_ring_clear(); }

    PondrakeJwtVerifier verifier(std::chrono::seconds ttl = std::chrono::seconds(3600)) {
        auto fetcher = std::make_shared<JwksFetcher>([this](const std::string& url) {
            ++downloads;
            // `answer` is read at the time of the download, not when the verifier is made, so a
            // test may change it between two calls to the same verifier.
            last_url = url;
            return answer;
        });
        // The 60 shows in the claim checks below: a token that expired 60 s ago still passes and
        // one of 61 s does not.
        return PondrakeJwtVerifier(VerifierConfig{kUrl, kIssuer, {"pondrake"}, {"RS256"}, ttl, 60},
                                   fetcher, [] { return static_cast<std::uint64_t>(kNow); });
    }
    void serve(const Json& keys) { answer = HttpAnswer{200, Json{{"keys", keys}}.dump()}; }
    // "ok" or the displayed error.
    std::string verdict(const std::string& jwt) {
        // A new verifier for each call means an empty cache, so every verdict that gets past the
        // header checks costs one download. Tests about caching keep a verifier of their own
        // instead.
        auto v = verifier();
        auto verified = v.verify(jwt);
        return verified ? std::string("ok") : verified.error().display();
    }

    vorn::Result<HttpAnswer> answer = HttpAnswer{200, R"({"keys":[]})"};
    int downloads = 0;
    std::string last_url;
};

TEST_F(PondrakeJwt, HeaderFaultsAreRefusedBeforeAnyDownload) {
    // A good key set is on offer, and the cases made by token() carry a real signature, so the
    // refusals can only come from the header.
    serve(Json::array({key_a().jwk("a")}));
    struct Case {
        const char* name;
        std::string jwt;
        std::string starts;
    };
    const std::vector<Case> cases{
        {"one dot", "abc.def", "JWT header invalid: "},
        {"no dot", "abc", "JWT header invalid: "},
        {"not base64", "!!.e30.sig", "JWT header invalid: "},
        {"alg none", token("{}", Json{{"alg", "none"}, {"kid", "a"}}), "JWT header invalid: "},
        {"HS256", token("{}", Json{{"alg", "HS256"}, {"kid", "a"}}),
         "JWT uses disallowed algorithm: HS256"},
        {"no kid", token("{}", Json{{"alg", "RS256"}}), "JWT header invalid: missing `kid`"},
    };
    for (const Case& c : cases) {
        const std::string seen = verdict(c.jwt);
        EXPECT_TRUE(seen.starts_with(c.starts)) << c.name << ": " << seen;
    }
    EXPECT_EQ(verdict(token("{}", Json{{"alg", "RS256"}})), "JWT header invalid: missing `kid`");
    // Seven verdicts, each from a verifier with an empty cache, and still no fetch: the algorithm
    // and the presence of `kid` are checked before any key is looked up.
    EXPECT_EQ(downloads, 0);
}

TEST_F(PondrakeJwt, AKeyIdTheSetLacksDownloadsEachTime) {
    serve(Json::array({key_a().jwk("a")}));
    auto v = verifier();
    // The token is properly signed by key_a; only its `kid` is not in the set.
    auto first = v.verify(token(claims(), "zz"));
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error().display(), "JWT header references unknown kid: zz");
    EXPECT_EQ(downloads, 1);
    EXPECT_EQ(last_url, kUrl);
    EXPECT_FALSE(v.verify(token(claims(), "zz")));
    EXPECT_EQ(downloads, 2);
    // The set those downloads installed serves its known keys while it is current.
    EXPECT_TRUE(v.verify(token(claims())));
    EXPECT_TRUE(v.verify(token(claims())));
    EXPECT_EQ(downloads, 2);
    // A stale cache downloads again.
    auto stale = verifier(std::chrono::seconds(0));
    EXPECT_TRUE(stale.verify(token(claims())));
    EXPECT_TRUE(stale.verify(token(claims())));
    EXPECT_EQ(downloads, 4);
}

TEST_F(PondrakeJwt, UnusableKeysAreDroppedWithAWarningAndTheLaterOfTwoIdsWins) {
    Json no_kid = key_a().jwk("x");
    no_kid.erase("kid");
    Json bad = key_a().jwk("bad");
    bad["n"] = "not base64url!";
    // The order matters for "dup": key_a comes first and key_b second, so the entry that stays
    // must be key_b's. The two broken entries stand in front to show that they don't stop the rest
    // from loading.
    serve(Json::array({no_kid, bad, key_a().jwk("a"), key_a().jwk("dup"), key_b().jwk("dup")}));
    EXPECT_EQ(verdict(token(claims())), "ok");
    EXPECT_EQ(verdict(token(claims().dump(), Json{{"alg", "RS256"}, {"kid", "dup"}}, key_b())),
              "ok");
    // Signed by key_a while "dup" now means key_b, so the key is found and the signature check
    // fails. Had the first entry won, this would pass and the verdict before it would fail.
    EXPECT_TRUE(verdict(token(claims(), "dup")).starts_with("JWT decode failed: "));
    EXPECT_EQ(verdict(token(claims(), "bad")), "JWT header references unknown kid: bad");
    std::size_t without_kid = 0, unusable = 0;
    for (const auto& entry : log::log_ring_snapshot()) {
        if (entry.message.find("JWKS contains key without `kid`; dropping") != std::string::npos)
            ++without_kid;
        if (entry.message.find("JWKS key unusable; dropping kid=bad") != std::string::npos)
            ++unusable;
    }
    // Four verdicts above, each with its own verifier, load the set four times and warn anew each
    // time.
    EXPECT_EQ(without_kid, 4u);  // one per download
    EXPECT_EQ(unusable, 4u);
}

TEST_F(PondrakeJwt, TheClaimChecksFollowTheServicesRules) {
    // The coordinates are one byte each and no real point. The entry is only there to be found by
    // its `kid` and then refused for an RS256 token.
    Json ec{{"kty", "EC"}, {"kid", "ec"}, {"crv", "P-256"}, {"x", b64url("x")}, {"y", b64url("y")}};
    serve(Json::array({key_a().jwk("a"), ec}));
    auto with = [](const char* name, Json value) {
        // Starts from fresh valid claims each time, so that a case differs from an accepted token
        // in this one member.
        Json c = claims();
        c[name] = std::move(value);
        return c;
    };
    auto without = [](const char* name) {
        Json c = claims();
        c.erase(name);
        return c;
    };
    struct Case {
        const char* name;
        std::string jwt;
        bool accepted;
    };
    // At 60 s the sum exp + 60 equals kNow and is still accepted; at 61 s it falls one second
    // short. A missing `aud` passes while an empty list does not, and an `nbf` in the future is
    // not held against the token.
    const std::vector<Case> cases{
        {"exp 60 s ago", token(claims(-60)), true},
        {"exp 61 s ago", token(claims(-61)), false},
        {"nbf ahead", token(with("nbf", now() + 3600)), true},
        {"aud with pondrake and more", token(with("aud", {"x", "pondrake"})), true},
        {"aud without pondrake", token(with("aud", {"x"})), false},
        {"aud empty", token(with("aud", Json::array())), false},
        {"aud as a string", token(with("aud", "pondrake")), false},
        {"no aud", token(without("aud")), true},
        {"iss with a slash", token(with("iss", std::string(kIssuer) + "/")), false},
        {"no sub", token(without("sub")), false},
        {"no exp", token(without("exp")), false},
        {"is_admin null", token(with("is_admin", nullptr)), false},
        {"exp as a float", token(with("exp", 1.7e9)), false},
        {"exp negative", token(with("exp", -5)), false},
        {"a member twice",
         token(R"({"iss":"https://online.example","sub":"a","sub":"b","exp":)" +
                   std::to_string(now() + 900) + "}",
               Json{{"alg", "RS256"}, {"kid", "a"}}),
         false},
        {"signed by another key",
         token(claims().dump(), Json{{"alg", "RS256"}, {"kid", "a"}}, key_b()), false},
        {"an EC key for RS256", token(claims(), "ec"), false},
    };
    for (const Case& c : cases) {
        const std::string seen = verdict(c.jwt);
        // Refusals must come from the decoding step. Any other prefix would mean that the header
        // or the download failed and the claim was never looked at.
        if (c.accepted)
            EXPECT_EQ(seen, "ok") << c.name;
        else
            EXPECT_TRUE(seen.starts_with("JWT decode failed: ")) << c.name << ": " << seen;
    }
}

TEST_F(PondrakeJwt, AbsentClaimsDecodeToTheirDefaults) {
    serve(Json::array({key_a().jwk("a")}));
    auto v = verifier();
    auto plain = v.verify(token(claims()));
    ASSERT_TRUE(plain) << plain.error().display();
    EXPECT_EQ(plain->sub, "user-1");
    EXPECT_EQ(plain->username, std::nullopt);
    EXPECT_TRUE(plain->scopes.empty());
    EXPECT_FALSE(plain->is_admin);
    EXPECT_EQ(plain->iat, 0u);
    Json full = claims();
    full["username"] = "ann";
    full["scopes"] = {"a", "b"};
    full["is_agent"] = true;
    // An explicit null counts as absent for this claim, unlike `is_admin`, where the test above
    // expects null to be refused.
    full["parent_user"] = nullptr;
    full["auth_method"] = "device";
    full["extra"] = {{"ignored", true}};
    auto rich = v.verify(token(full));
    ASSERT_TRUE(rich) << rich.error().display();
    EXPECT_EQ(rich->username, "ann");
    EXPECT_EQ(rich->scopes, (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(rich->is_agent);
    EXPECT_EQ(rich->parent_user, std::nullopt);
    EXPECT_EQ(rich->auth_method, "device");
}

TEST_F(PondrakeJwt, AFailedDownloadLeavesTheCacheEmpty) {
    struct Case {
        const char* name;
        vorn::Result<HttpAnswer> answer;
        std::string error;
    };
    const std::vector<Case> cases{
        {"network", vorn::make_error("Network error: refused"),
         std::string("JWKS fetch failed: GET ") + kUrl + ": Network error: refused"},
        {"status", HttpAnswer{404, "nope"},
         std::string("JWKS fetch failed: GET ") + kUrl + " returned HTTP 404"},
        {"no keys", HttpAnswer{200, "{}"},
         "JWKS parse failed: decode JwkSet: missing field `keys`; body: {}"},
        {"not JSON", HttpAnswer{200, "<html>"}, "JWKS parse failed: decode JwkSet: "},
    };
    for (const Case& c : cases) {
        answer = c.answer;
        auto v = verifier();
        // The counter belongs to the fixture and runs on across cases, so it starts over for each
        // one.
        downloads = 0;
        auto first = v.verify(token(claims()));
        ASSERT_FALSE(first) << c.name;
        EXPECT_TRUE(first.error().display().starts_with(c.error))
            << c.name << ": " << first.error().display();
        // The same verifier is asked again and must fetch again, which shows that a failed
        // download is not remembered as an empty key set.
        EXPECT_FALSE(v.verify(token(claims()))) << c.name;
        EXPECT_EQ(downloads, 2) << c.name;
    }
    serve(Json::array({key_a().jwk("a")}));
    EXPECT_EQ(verdict(token(claims())), "ok");
}

// Signs with any key: the DER ECDSA signature becomes the JWS form, r and s side by side.
std::string sign_with(EVP_PKEY* key, const EVP_MD* md, const std::string& input, bool ecdsa) {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    std::size_t size = 0;
    const auto* data = reinterpret_cast<const unsigned char*>(input.data());
    // For Ed25519 `md` has to be null, as the scheme does its own hashing; ECDSA gets SHA-256
    // here.
    EVP_DigestSignInit(ctx.get(), nullptr, md, nullptr, key);
    EVP_DigestSign(ctx.get(), nullptr, &size, data, input.size());
    std::string signature(size, '\0');
    EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &size, data,
                   input.size());
    signature.resize(size);
    // HMAC aside, the result is raw bytes, unlike RsaKey::sign(), so the caller does the encoding.
    if (!ecdsa) return signature;
    const auto* der = reinterpret_cast<const unsigned char*>(signature.data());
    ECDSA_SIG* sig = d2i_ECDSA_SIG(nullptr, &der, static_cast<long>(signature.size()));
    // DER drops leading zeros and varies in length, while ES256 wants exactly 32 bytes for each
    // number. BN_bn2binpad pads on the left, so an `r` of 31 bytes gets one zero in front and `s`
    // still begins at byte 32.
    std::string raw(64, '\0');
    BN_bn2binpad(ECDSA_SIG_get0_r(sig), reinterpret_cast<unsigned char*>(raw.data()), 32);
    BN_bn2binpad(ECDSA_SIG_get0_s(sig), reinterpret_cast<unsigned char*>(raw.data()) + 32, 32);
    ECDSA_SIG_free(sig);
    return raw;
}

TEST_F(PondrakeJwt, EachAlgorithmVerifiesOnlyWithItsKeyType) {
    const std::string secret = "a shared secret of the issuer...";
    EVP_PKEY* ed = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
    EVP_PKEY* ec = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
    ASSERT_TRUE(ed && ec);
    std::string ed_public(32, '\0');
    std::size_t ed_size = ed_public.size();
    EVP_PKEY_get_raw_public_key(ed, reinterpret_cast<unsigned char*>(ed_public.data()), &ed_size);
    // An uncompressed P-256 point is one marker byte, then x and y of 32 bytes each: 1 + 32 + 32 =
    // 65. That is why x is cut out at offset 1 and y at 33 below.
    std::string point(65, '\0');
    std::size_t point_size = 0;
    EVP_PKEY_get_octet_string_param(ec, OSSL_PKEY_PARAM_PUB_KEY,
                                    reinterpret_cast<unsigned char*>(point.data()), point.size(),
                                    &point_size);
    serve(Json::array(
        {Json{{"kty", "oct"}, {"kid", "hs"}, {"k", b64url(secret)}},
         Json{{"kty", "OKP"}, {"kid", "ed"}, {"crv", "Ed25519"}, {"x", b64url(ed_public)}},
         Json{{"kty", "EC"},
              {"kid", "ec"},
              {"crv", "P-256"},
              {"x", b64url(point.substr(1, 32))},
              {"y", b64url(point.substr(33, 32))}}}));
    // `alg` and `kid` are set separately from the function that signs, so a token can be signed
    // correctly for its algorithm and yet name a key of another type.
    auto signed_token = [&](const char* alg, const char* kid, auto sign) {
        const std::string input =
            b64url(Json{{"alg", alg}, {"kid", kid}}.dump()) + "." + b64url(claims().dump());
        return input + "." + b64url(sign(input));
    };
    auto hmac = [&](const std::string& input) {
        unsigned char mac[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()),
             reinterpret_cast<const unsigned char*>(input.data()), input.size(), mac, &length);
        return std::string(reinterpret_cast<char*>(mac), length);
    };
    auto eddsa = [&](const std::string& input) { return sign_with(ed, nullptr, input, false); };
    auto ecdsa = [&](const std::string& input) { return sign_with(ec, EVP_sha256(), input, true); };
    auto fetcher = std::make_shared<JwksFetcher>([this](const std::string&) { return answer; });
    PondrakeJwtVerifier v(VerifierConfig{kUrl,
                                         kIssuer,
                                         {"pondrake"},
                                         {"HS256", "EdDSA", "ES256"},
                                         std::chrono::seconds(3600),
                                         60},
                          fetcher, [] { return static_cast<std::uint64_t>(kNow); });
    EXPECT_TRUE(v.verify(signed_token("HS256", "hs", hmac)));
    EXPECT_TRUE(v.verify(signed_token("EdDSA", "ed", eddsa)));
    EXPECT_TRUE(v.verify(signed_token("ES256", "ec", ecdsa)));
    // Each algorithm is on the allowed list and each `kid` exists, so only the mismatch of key
    // type and algorithm is left to refuse. It matters most for HS256, where the bytes of a public
    // key must not be taken for a shared secret.
    for (const std::string& wrong :
         {signed_token("HS256", "ed", hmac), signed_token("EdDSA", "ec", eddsa),
          signed_token("ES256", "hs", ecdsa)}) {
        auto refused = v.verify(wrong);
        ASSERT_FALSE(refused);
        EXPECT_TRUE(
            refused.error().display().starts_with("JWT decode failed: the key does not fit"))
            << refused.error().display();
    }
    EVP_PKEY_free(ed);
    EVP_PKEY_free(ec);
}

}  // namespace
}  // namespace vorn::pondrake_jwt
