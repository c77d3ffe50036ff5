#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>
#include <nlohmann/json.hpp>
#include <result/base64.hpp>

#include <algorithm>
#include <array>
#include <memory>
#include <set>

#include "vorn_pondrake_jwt/verifier.hpp"

namespace vorn::pondrake_jwt {

namespace {

using Json = nlohmann::json;
using Kind = JwtVerifyError::Kind;

constexpr std::array<const char*, 12> kAlgorithms = {"HS256", "HS384", "HS512", "ES256",
                                                     "ES384", "RS256", "RS384", "RS512",
                                                     "PS256", "PS384", "PS512", "EdDSA"};

// Parses JSON text, refusing an object that names one member twice.
vorn::Result<Json> parse_strict(const std::string& text) {
    std::vector<std::set<std::string>> seen;
    bool duplicate = false;
    std::string duplicated;
    auto watch = [&](int, Json::parse_event_t event, Json& parsed) {
        if (event == Json::parse_event_t::object_start) {
            seen.emplace_back();
        } else if (event == Json::parse_event_t::object_end) {
            if (!seen.empty()) seen.pop_back();
        } else if (event == Json::parse_event_t::key && !seen.empty()) {
            const std::string name = parsed.get<std::string>();
            if (!seen.back().insert(name).second && !duplicate) {
                duplicate = true;
                duplicated = name;
            }
        }
        return true;
    };
    try {
        Json value = Json::parse(text, watch);
        if (duplicate) return vorn::make_error("duplicate field `" + duplicated + "`");
        return value;
    } catch (const Json::exception& e) {
        return vorn::make_error(e.what());
    }
}

struct Header {
    std::string alg;
    std::optional<std::string> kid;
};

vorn::Result<Header> decode_header(std::string_view part) {
    auto bytes = vorn::decode_base64url(part, /*canonical=*/true);
    if (!bytes) return vorn::make_error("the header is not valid base64url");
    auto json = parse_strict(*bytes);
    if (!json) return vorn::make_error(json.error());
    if (!json->is_object()) return vorn::make_error("the header is not a JSON object");
    Header header;
    auto alg = json->find("alg");
    if (alg == json->end()) return vorn::make_error("missing field `alg`");
    if (!alg->is_string()) return vorn::make_error("invalid type for field `alg`");
    header.alg = alg->get<std::string>();
    if (std::find(kAlgorithms.begin(), kAlgorithms.end(), header.alg) == kAlgorithms.end())
        return vorn::make_error("unknown algorithm `" + header.alg + "`");
    if (auto kid = json->find("kid"); kid != json->end() && !kid->is_null()) {
        if (!kid->is_string()) return vorn::make_error("invalid type for field `kid`");
        header.kid = kid->get<std::string>();
    }
    return header;
}

const EVP_MD* digest_of(std::string_view alg) {
    if (alg.ends_with("256")) return EVP_sha256();
    if (alg.ends_with("384")) return EVP_sha384();
    if (alg.ends_with("512")) return EVP_sha512();
    return nullptr;
}

using PkeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

PkeyPtr key_from_params(const char* type, OSSL_PARAM_BLD* build) {
    PkeyPtr key(nullptr, EVP_PKEY_free);
    OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(build);
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, type, nullptr);
    EVP_PKEY* made = nullptr;
    if (params && ctx && EVP_PKEY_fromdata_init(ctx) > 0 &&
        EVP_PKEY_fromdata(ctx, &made, EVP_PKEY_PUBLIC_KEY, params) > 0)
        key.reset(made);
    EVP_PKEY_CTX_free(ctx);
    OSSL_PARAM_free(params);
    return key;
}

PkeyPtr rsa_key(const VerificationKey& key) {
    auto as_bn = [](const std::string& bytes) {
        return BN_bin2bn(reinterpret_cast<const unsigned char*>(bytes.data()),
                         static_cast<int>(bytes.size()), nullptr);
    };
    BIGNUM* n = as_bn(key.first);
    BIGNUM* e = as_bn(key.second);
    OSSL_PARAM_BLD* build = OSSL_PARAM_BLD_new();
    PkeyPtr out(nullptr, EVP_PKEY_free);
    if (n && e && build && OSSL_PARAM_BLD_push_BN(build, OSSL_PKEY_PARAM_RSA_N, n) &&
        OSSL_PARAM_BLD_push_BN(build, OSSL_PKEY_PARAM_RSA_E, e))
        out = key_from_params("RSA", build);
    OSSL_PARAM_BLD_free(build);
    BN_free(n);
    BN_free(e);
    return out;
}

PkeyPtr ec_key(const VerificationKey& key, const char* group) {
    OSSL_PARAM_BLD* build = OSSL_PARAM_BLD_new();
    PkeyPtr out(nullptr, EVP_PKEY_free);
    if (build && OSSL_PARAM_BLD_push_utf8_string(build, OSSL_PKEY_PARAM_GROUP_NAME, group, 0) &&
        OSSL_PARAM_BLD_push_octet_string(build, OSSL_PKEY_PARAM_PUB_KEY, key.first.data(),
                                         key.first.size()))
        out = key_from_params("EC", build);
    OSSL_PARAM_BLD_free(build);
    return out;
}

bool digest_verify(EVP_PKEY* key, const EVP_MD* md, bool pss, std::string_view input,
                   const std::string& signature) {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    EVP_PKEY_CTX* pctx = nullptr;
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), &pctx, md, nullptr, key) <= 0) return false;
    if (pss && (EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PSS_PADDING) <= 0 ||
                EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, RSA_PSS_SALTLEN_DIGEST) <= 0))
        return false;
    return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                            signature.size(), reinterpret_cast<const unsigned char*>(input.data()),
                            input.size()) == 1;
}

// JWS carries r and s side by side; OpenSSL wants them DER-encoded.
std::optional<std::string> ecdsa_der(const std::string& raw) {
    if (raw.empty() || raw.size() % 2 != 0) return std::nullopt;
    const std::size_t half = raw.size() / 2;
    const auto* bytes = reinterpret_cast<const unsigned char*>(raw.data());
    ECDSA_SIG* sig = ECDSA_SIG_new();
    BIGNUM* r = BN_bin2bn(bytes, static_cast<int>(half), nullptr);
    BIGNUM* s = BN_bin2bn(bytes + half, static_cast<int>(half), nullptr);
    if (!sig || !r || !s || ECDSA_SIG_set0(sig, r, s) != 1) {
        BN_free(r);
        BN_free(s);
        ECDSA_SIG_free(sig);
        return std::nullopt;
    }
    unsigned char* der = nullptr;
    const int length = i2d_ECDSA_SIG(sig, &der);
    ECDSA_SIG_free(sig);
    if (length <= 0) return std::nullopt;
    std::string out(reinterpret_cast<char*>(der), static_cast<std::size_t>(length));
    OPENSSL_free(der);
    return out;
}

// Empty when the signature holds; else the reason.
std::optional<std::string> check_signature(const std::string& alg, const VerificationKey& key,
                                           std::string_view input, const std::string& signature) {
    using Type = VerificationKey::Type;
    const std::string mismatch = "the key does not fit the algorithm " + alg;
    const std::string invalid = "invalid signature";
    const EVP_MD* md = digest_of(alg);
    if (alg.starts_with("RS") || alg.starts_with("PS")) {
        if (key.type != Type::Rsa) return mismatch;
        auto pkey = rsa_key(key);
        if (!pkey) return std::string("the RSA key cannot be used");
        return digest_verify(pkey.get(), md, alg.starts_with("PS"), input, signature)
                   ? std::nullopt
                   : std::optional(invalid);
    }
    if (alg.starts_with("HS")) {
        if (key.type != Type::Oct) return mismatch;
        unsigned char mac[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        if (!HMAC(md, key.first.data(), static_cast<int>(key.first.size()),
                  reinterpret_cast<const unsigned char*>(input.data()), input.size(), mac, &length))
            return invalid;
        if (length != signature.size() || CRYPTO_memcmp(mac, signature.data(), length) != 0)
            return invalid;
        return std::nullopt;
    }
    if (alg.starts_with("ES")) {
        const char* group = alg == "ES256" ? "P-256" : "P-384";
        const std::string wanted = alg == "ES256" ? "P-256" : "P-384";
        if (key.type != Type::Ec || key.curve != wanted) return mismatch;
        auto pkey = ec_key(key, group);
        auto der = ecdsa_der(signature);
        if (!pkey) return std::string("the EC key cannot be used");
        if (!der) return invalid;
        return digest_verify(pkey.get(), md, false, input, *der) ? std::nullopt
                                                                 : std::optional(invalid);
    }
    // EdDSA
    if (key.type != Type::Okp || key.curve != "Ed25519") return mismatch;
    PkeyPtr pkey(EVP_PKEY_new_raw_public_key(
                     EVP_PKEY_ED25519, nullptr,
                     reinterpret_cast<const unsigned char*>(key.first.data()), key.first.size()),
                 EVP_PKEY_free);
    if (!pkey) return std::string("the Ed25519 key cannot be used");
    return digest_verify(pkey.get(), nullptr, false, input, signature) ? std::nullopt
                                                                       : std::optional(invalid);
}

std::uint64_t now_seconds() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
    return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

}  // namespace

vorn::Result<PondrakeClaims> decode_claims(const std::string& payload, bool* has_aud) {
    auto parsed = parse_strict(payload);
    if (!parsed) return vorn::make_error(parsed.error());
    const Json& json = *parsed;
    if (!json.is_object()) return vorn::make_error("the claims are not a JSON object");
    std::string error;
    // Each reader leaves its field as it is when the member is absent.
    auto member = [&](const char* name) -> const Json* {
        auto found = json.find(name);
        return found == json.end() ? nullptr : &*found;
    };
    auto wrong = [&](const char* name, const char* expected) {
        error = std::string("invalid type for field `") + name + "`, expected " + expected;
        return false;
    };
    auto text = [&](const char* name, std::string& into, bool required) {
        const Json* m = member(name);
        if (!m) {
            if (required) error = std::string("missing field `") + name + "`";
            return !required;
        }
        if (!m->is_string()) return wrong(name, "a string");
        into = m->get<std::string>();
        return true;
    };
    auto optional_text = [&](const char* name, std::optional<std::string>& into) {
        const Json* m = member(name);
        if (!m || m->is_null()) return true;
        if (!m->is_string()) return wrong(name, "a string or null");
        into = m->get<std::string>();
        return true;
    };
    auto number = [&](const char* name, std::uint64_t& into, bool required) {
        const Json* m = member(name);
        if (!m) {
            if (required) error = std::string("missing field `") + name + "`";
            return !required;
        }
        if (!m->is_number_unsigned()) return wrong(name, "a non-negative integer");
        into = m->get<std::uint64_t>();
        return true;
    };
    auto optional_number = [&](const char* name, std::optional<std::uint64_t>& into) {
        const Json* m = member(name);
        if (!m || m->is_null()) return true;
        if (!m->is_number_unsigned()) return wrong(name, "a non-negative integer or null");
        into = m->get<std::uint64_t>();
        return true;
    };
    auto flag = [&](const char* name, bool& into) {
        const Json* m = member(name);
        if (!m) return true;
        if (!m->is_boolean()) return wrong(name, "a boolean");
        into = m->get<bool>();
        return true;
    };
    auto list = [&](const char* name, std::vector<std::string>& into) {
        const Json* m = member(name);
        if (!m) return true;
        if (!m->is_array()) return wrong(name, "a list of strings");
        for (const Json& item : *m) {
            if (!item.is_string()) return wrong(name, "a list of strings");
            into.push_back(item.get<std::string>());
        }
        return true;
    };
    PondrakeClaims c;
    const bool ok = text("iss", c.iss, true) && text("sub", c.sub, true) && list("aud", c.aud) &&
                    number("exp", c.exp, true) && number("iat", c.iat, false) &&
                    optional_number("nbf", c.nbf) && optional_text("jti", c.jti) &&
                    optional_text("username", c.username) && flag("is_agent", c.is_agent) &&
                    optional_text("parent_user", c.parent_user) &&
                    flag("parent_is_admin", c.parent_is_admin) && list("scopes", c.scopes) &&
                    flag("is_admin", c.is_admin) && optional_text("auth_method", c.auth_method);
    if (!ok) return vorn::make_error(error);
    if (has_aud) *has_aud = member("aud") != nullptr;
    return c;
}

PondrakeJwtVerifier::PondrakeJwtVerifier(VerifierConfig config,
                                         std::shared_ptr<JwksFetcher> fetcher,
                                         std::function<std::uint64_t()> now)
    : config_(std::move(config)),
      now_(now ? std::move(now) : std::function<std::uint64_t()>(now_seconds)),
      cache_(config_.jwks_url, config_.jwks_cache_ttl, std::move(fetcher)) {}

vorn::Result<PondrakeClaims, JwtVerifyError> PondrakeJwtVerifier::verify(const std::string& token) {
    const std::size_t last = token.rfind('.');
    const std::size_t middle = last == std::string::npos ? last : token.rfind('.', last - 1);
    if (last == std::string::npos || middle == std::string::npos || last == 0)
        return JwtVerifyError{Kind::HeaderInvalid, "the token is not three dot-separated parts"};
    const std::string_view signing_input = std::string_view(token).substr(0, last);
    auto header = decode_header(signing_input.substr(0, middle));
    if (!header) return JwtVerifyError{Kind::HeaderInvalid, header.error()};
    const auto& allowed = config_.algorithms;
    if (std::find(allowed.begin(), allowed.end(), header->alg) == allowed.end())
        return JwtVerifyError{Kind::DisallowedAlgorithm, header->alg};
    if (!header->kid) return JwtVerifyError{Kind::HeaderInvalid, "missing `kid`"};

    auto key = cache_.get(*header->kid);
    if (!key) return key.error();

    auto signature =
        vorn::decode_base64url(std::string_view(token).substr(last + 1), /*canonical=*/true);
    if (!signature) return JwtVerifyError{Kind::Decode, "the signature is not valid base64url"};
    if (auto refused = check_signature(header->alg, *key, signing_input, *signature))
        return JwtVerifyError{Kind::Decode, *refused};

    auto payload = vorn::decode_base64url(signing_input.substr(middle + 1), /*canonical=*/true);
    if (!payload) return JwtVerifyError{Kind::Decode, "the payload is not valid base64url"};
    bool has_aud = false;
    auto claims = decode_claims(*payload, &has_aud);
    if (!claims) return JwtVerifyError{Kind::Decode, claims.error()};

    // The leeway is added rather than subtracted so that a small `exp` cannot wrap around.
    if (claims->exp + config_.leeway < now_())
        return JwtVerifyError{Kind::Decode, "the token has expired"};
    if (claims->iss != config_.issuer) return JwtVerifyError{Kind::Decode, "invalid issuer"};
    if (!config_.audiences.empty() && has_aud) {
        const bool accepted = std::any_of(claims->aud.begin(), claims->aud.end(), [&](auto& a) {
            return std::find(config_.audiences.begin(), config_.audiences.end(), a) !=
                   config_.audiences.end();
        });
        if (!accepted) return JwtVerifyError{Kind::Decode, "invalid audience"};
    }
    return std::move(*claims);
}

}  // namespace vorn::pondrake_jwt
