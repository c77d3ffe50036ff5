/*
 * Turns a published key set into verification keys and keeps them for lookup by key id. On a cache
 * miss, a lookup downloads the document, parses it into text parameters, decodes each key and
 * replaces the cached map as a whole. Parsing is strict, so one malformed entry refuses the set,
 * while a key that parses but cannot be decoded is merely dropped. The cache's map and its
 * download time are one shared state, read and replaced under a reader-writer lock that is not
 * held during the download.
 */
#include <nlohmann/json.hpp>
#include <result/base64.hpp>

#include "vorn_http/http.hpp"
#include "vorn_log/log.hpp"
#include "vorn_pondrake_jwt/verifier.hpp"

namespace vorn::pondrake_jwt {

namespace {

using Json = nlohmann::json;

// Writes `error` only on failure, so callers may read it only after an empty result. A JSON null
// counts as a wrong type here, not as a missing field.
std::optional<std::string> text_member(const Json& object, const char* name, std::string& error) {
    auto found = object.find(name);
    if (found == object.end()) {
        error = std::string("missing field `") + name + "`";
        return std::nullopt;
    }
    if (!found->is_string()) {
        error = std::string("invalid type for field `") + name + "`, expected a string";
        return std::nullopt;
    }
    return found->get<std::string>();
}

// Checks presence and JSON type only; whether the text is valid base64url is left to build_key.
vorn::Result<Jwk> parse_jwk(const Json& value) {
    if (!value.is_object()) return vorn::make_error("invalid type for a key, expected an object");
    Jwk jwk;
    std::string error;
    // A null `kid` is treated like an absent one, and neither is an error here. JwksCache::get
    // later skips such a key, since it could not be looked up.
    if (auto kid = value.find("kid"); kid != value.end() && !kid->is_null()) {
        if (!kid->is_string()) return vorn::make_error("invalid type for field `kid`");
        jwk.kid = kid->get<std::string>();
    }
    auto kty = text_member(value, "kty", error);
    if (!kty) return vorn::make_error(error);
    jwk.kty = *kty;
    // Each `&&` chain below stops at the first failing member, so `error` describes that one: an
    // RSA key lacking both `n` and `e` reports `n`.
    auto take = [&](const char* name, std::string& into) {
        auto text = text_member(value, name, error);
        if (text) into = std::move(*text);
        return text.has_value();
    };
    bool ok = false;
    if (jwk.kty == "RSA")
        ok = take("n", jwk.n) && take("e", jwk.e);
    else if (jwk.kty == "EC")
        ok = take("crv", jwk.crv) && take("x", jwk.x) && take("y", jwk.y);
    else if (jwk.kty == "OKP")
        ok = take("crv", jwk.crv) && take("x", jwk.x);
    else if (jwk.kty == "oct")
        ok = take("k", jwk.k);
    else
        error = "unknown key type `" + jwk.kty + "`, expected one of `RSA`, `EC`, `OKP`, `oct`";
    if (!ok) return vorn::make_error(error);
    return jwk;
}

}  // namespace

std::string JwtVerifyError::display() const {
    const char* prefix = "";
    switch (kind) {
        case Kind::JwksFetch:
            prefix = "JWKS fetch failed: ";
            break;
        case Kind::JwksParse:
            prefix = "JWKS parse failed: ";
            break;
        case Kind::UnknownKid:
            prefix = "JWT header references unknown kid: ";
            break;
        case Kind::HeaderInvalid:
            prefix = "JWT header invalid: ";
            break;
        case Kind::Decode:
            prefix = "JWT decode failed: ";
            break;
        case Kind::DisallowedAlgorithm:
            prefix = "JWT uses disallowed algorithm: ";
            break;
    }
    return prefix + text;
}

// An empty `keys` list is a valid, empty set. Members other than `keys` are ignored.
vorn::Result<JwkSet> parse_jwk_set(const std::string& body) {
    Json document;
    try {
        document = Json::parse(body);
    } catch (const Json::exception& e) {
        return vorn::make_error(e.what());
    }
    if (!document.is_object()) return vorn::make_error("invalid type: expected a key set object");
    auto keys = document.find("keys");
    if (keys == document.end()) return vorn::make_error("missing field `keys`");
    if (!keys->is_array())
        return vorn::make_error("invalid type for field `keys`, expected a list");
    JwkSet set;
    // The first bad entry fails the whole set, including an entry of an unknown key type, so no
    // partial set is returned.
    for (const Json& value : *keys) {
        auto jwk = parse_jwk(value);
        if (!jwk) return vorn::make_error(jwk.error());
        set.keys.push_back(std::move(*jwk));
    }
    return set;
}

vorn::Result<VerificationKey> build_key(const Jwk& jwk) {
    auto decode = [](const std::string& text, const char* name) -> vorn::Result<std::string> {
        auto bytes = vorn::decode_base64url(text, /*canonical=*/true);
        // Empty text is refused too, with the same message, so a built key has no empty component.
        if (!bytes || bytes->empty())
            return vorn::make_error(std::string("`") + name + "` is not valid base64url");
        return std::move(*bytes);
    };
    VerificationKey key;
    key.curve = jwk.crv;
    if (jwk.kty == "RSA") {
        auto n = decode(jwk.n, "n");
        if (!n) return vorn::make_error(n.error());
        auto e = decode(jwk.e, "e");
        if (!e) return vorn::make_error(e.error());
        key.type = VerificationKey::Type::Rsa;
        key.first = std::move(*n);
        key.second = std::move(*e);
    } else if (jwk.kty == "EC") {
        auto x = decode(jwk.x, "x");
        if (!x) return vorn::make_error(x.error());
        auto y = decode(jwk.y, "y");
        if (!y) return vorn::make_error(y.error());
        key.type = VerificationKey::Type::Ec;
        // The leading 0x04 marks an uncompressed point. With 32-byte coordinates, as on P-256, the
        // result is 1 + 32 + 32 = 65 bytes.
        key.first = "\x04" + *x + *y;
    } else if (jwk.kty == "OKP") {
        auto x = decode(jwk.x, "x");
        if (!x) return vorn::make_error(x.error());
        key.type = VerificationKey::Type::Okp;
        key.first = std::move(*x);
    } else {
        // Takes whatever is not RSA, EC or OKP as a shared secret. That relies on parse_jwk having
        // admitted only the four known types, so a type added there needs its own branch here.
        auto k = decode(jwk.k, "k");
        if (!k) return vorn::make_error(k.error());
        key.type = VerificationKey::Type::Oct;
        key.first = std::move(*k);
    }
    return key;
}

HttpGet default_http_get() {
    // The status is passed on without judging it; JwksFetcher::fetch decides which ones count as
    // success.
    return [](const std::string& url) -> vorn::Result<HttpAnswer> {
        auto answer = http::get(http::Request{url, {}, {}});
        if (!answer) return vorn::make_error(answer.error().display());
        return HttpAnswer{answer->status, std::move(answer->body)};
    };
}

vorn::Result<JwkSet, JwtVerifyError> JwksFetcher::fetch(const std::string& url) const {
    using Kind = JwtVerifyError::Kind;
    auto answer = get_(url);
    if (!answer) return JwtVerifyError{Kind::JwksFetch, "GET " + url + ": " + answer.error()};
    // Only 2xx passes, so a 304 is a fetch error. A 204 with an empty body gets through here but
    // fails as JwksParse, because empty text is not JSON.
    if (answer->status < 200 || answer->status > 299)
        return JwtVerifyError{Kind::JwksFetch,
                              "GET " + url + " returned HTTP " + std::to_string(answer->status)};
    auto set = parse_jwk_set(answer->body);
    if (!set)
        return JwtVerifyError{Kind::JwksParse,
                              "decode JwkSet: " + set.error() + "; body: " + answer->body};
    return std::move(*set);
}

JwksCache::JwksCache(std::string url, std::chrono::seconds ttl,
                     std::shared_ptr<JwksFetcher> fetcher)
    : url_(std::move(url)), ttl_(ttl), fetcher_(std::move(fetcher)) {}

// Answers nothing in three cases the caller cannot tell apart: no download yet, an expired set, or
// an id the set lacks. All three lead get to download. The key is returned by copy, so it stays
// usable after the lock is released and the map replaced.
std::optional<VerificationKey> JwksCache::current(const std::string& kid) const {
    if (!state_.fetched_at) return std::nullopt;
    // The age limit is exclusive: with a ttl of 3600 s, a set 3599 s old still serves and one
    // exactly 3600 s old does not. The steady clock keeps changes to the system time from
    // affecting the age.
    if (std::chrono::steady_clock::now() - *state_.fetched_at >= ttl_) return std::nullopt;
    auto found = state_.keys.find(kid);
    if (found == state_.keys.end()) return std::nullopt;
    return found->second;
}

vorn::Result<VerificationKey, JwtVerifyError> JwksCache::get(const std::string& kid) {
    {
        // A shared lock lets lookups that hit the cache run side by side.
        std::shared_lock lock(mutex_);
        if (auto key = current(kid)) return std::move(*key);
    }
    std::string url;
    {
        // Another verification may have installed a fresh set meanwhile.
        std::unique_lock lock(mutex_);
        if (auto key = current(kid)) return std::move(*key);
        url = url_;
    }
    // Not under the lock: a slow download must not hold up lookups served from the cache.
    auto set = fetcher_->fetch(url);
    // A failed download returns before the state is touched, so the earlier keys and their age
    // stay as they were, and other ids keep being served until the ttl runs out.
    if (!set) return set.error();
    // Built in a local map without the lock, so the exclusive section below only has to swap in
    // the finished result.
    std::unordered_map<std::string, VerificationKey> keys;
    for (const Jwk& jwk : set->keys) {
        if (!jwk.kid) {
            VORN_WARN("[vorn_pondrake_jwt::jwks] JWKS contains key without `kid`; dropping");
            continue;
        }
        auto key = build_key(jwk);
        if (!key) {
            VORN_WARN("[vorn_pondrake_jwt::jwks] JWKS key unusable; dropping kid={} error={}",
                      *jwk.kid, key.error());
            continue;
        }
        // When two usable keys share an id, the later one in the document wins.
        keys.insert_or_assign(*jwk.kid, std::move(*key));
    }
    std::unique_lock lock(mutex_);
    // Keys and time change under the same lock, so no reader can pair new keys with an old time.
    // Replacing the map also retires keys the service no longer publishes.
    state_.keys = std::move(keys);
    state_.fetched_at = std::chrono::steady_clock::now();
    // Searches the map directly rather than through current, whose age test would reject even a
    // just-installed set if the ttl were zero. The new set stays cached even when `kid` is not in
    // it.
    auto found = state_.keys.find(kid);
    if (found == state_.keys.end()) return JwtVerifyError{JwtVerifyError::Kind::UnknownKid, kid};
    return found->second;
}

}  // namespace vorn::pondrake_jwt
