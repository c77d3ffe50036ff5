#include <nlohmann/json.hpp>

#include <chrono>

#include "vorn_engine/async_runtime.hpp"
#include "vorn_engine/live_session.hpp"
#include "vorn_scripting/task_runner.hpp"

namespace vorn::engine {

namespace {

std::int64_t unix_now() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
    return seconds < 0 ? 0 : seconds;
}

nlohmann::json or_null(const std::optional<std::string>& text) {
    return text ? nlohmann::json(*text) : nlohmann::json(nullptr);
}

}  // namespace

std::string verify_claims_answer(const std::string& issuer, const std::string& jwt,
                                 const pondrake_jwt::HttpGet& get) {
    pondrake_jwt::VerifierConfig config;
    config.jwks_url = issuer + "/.well-known/jwks.json";
    config.issuer = issuer;
    config.audiences = {"pondrake"};
    config.algorithms = {"RS256"};
    config.jwks_cache_ttl = std::chrono::seconds(3600);
    config.leeway = 60;
    // A verifier of its own: each request downloads the key set once and keeps nothing.
    pondrake_jwt::PondrakeJwtVerifier verifier(std::move(config),
                                               std::make_shared<pondrake_jwt::JwksFetcher>(get));
    auto claims = verifier.verify(jwt);
    if (!claims) return "ERR:" + claims.error().display();
    const std::int64_t expires_in = static_cast<std::int64_t>(claims->exp) - unix_now();
    // The object's keys are kept in byte order, which is the order the scripts read.
    const nlohmann::json object{{"sub", claims->sub},
                                {"username", or_null(claims->username)},
                                {"isAgent", claims->is_agent},
                                {"parentUser", or_null(claims->parent_user)},
                                {"parentIsAdmin", claims->parent_is_admin},
                                {"scopes", claims->scopes},
                                {"isAdmin", claims->is_admin},
                                {"authMethod", or_null(claims->auth_method)},
                                {"expiresInSeconds", expires_in}};
    return object.dump();
}

void request_verify_claims(const std::string& promise, const std::string& jwt,
                           const std::string& issuer) {
    auto runtime = native_runtime_handle();
    if (!runtime) {
        scripting::post_async_success(
            promise, "ERR:no async runtime is available to fetch the issuer's JWKS");
        return;
    }
    std::string origin = issuer;
    while (!origin.empty() && origin.back() == '/')
        origin.pop_back();
    runtime->spawn([promise, jwt, origin] {
        scripting::post_async_success(
            promise, verify_claims_answer(origin, jwt, pondrake_jwt::default_http_get()));
    });
}

}  // namespace vorn::engine
