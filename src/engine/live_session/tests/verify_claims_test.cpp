#include "live_session_fixture.hpp"

#include <nlohmann/json.hpp>

namespace vorn::engine {
namespace {

using testing::LiveSession;

// The process's runtime outlives every test, as the engine's does.
void publish_process_runtime() {
    static AsyncRuntime* process_runtime = [] {
        auto built = AsyncRuntime::build();
        return built ? built->release() : nullptr;
    }();
    ASSERT_TRUE(process_runtime);
    publish_native_runtime_handle(process_runtime->handle());
}

class VerifyClaims : public LiveSession {
  protected:
    void SetUp() override {
        LiveSession::SetUp();
        publish_process_runtime();
    }
    std::string verify(const std::string& jwt, const std::string& issuer) {
        return await_from_script("promise = auth.verifyClaims('" + jwt + "', '" + issuer + "')");
    }
};

TEST_F(VerifyClaims, AScriptGetsTheClaimsTheIssuersKeySetVouchesFor) {
    const std::string jwt = service->mint_jwt("user-7", "pondrake", std::chrono::seconds(900));
    // The issuer's trailing slashes are not part of its origin.
    const std::string answer = verify(jwt, service->issuer() + "//");
    ASSERT_FALSE(answer.starts_with("ERR:")) << answer;
    const auto claims = nlohmann::json::parse(answer);
    EXPECT_EQ(claims.value("sub", ""), "user-7");
    EXPECT_TRUE(claims["username"].is_null() && claims["parentUser"].is_null() &&
                claims["authMethod"].is_null());
    EXPECT_EQ(claims["scopes"], nlohmann::json::array());
    EXPECT_FALSE(claims["isAdmin"].get<bool>() || claims["isAgent"].get<bool>() ||
                 claims["parentIsAdmin"].get<bool>());
    const auto expires = claims["expiresInSeconds"].get<std::int64_t>();
    EXPECT_TRUE(expires == 900 || expires == 899) << expires;
    // Compact, with the members in byte order.
    EXPECT_TRUE(answer.starts_with(R"({"authMethod":null,"expiresInSeconds":)")) << answer;
    EXPECT_NE(answer.find(R"("scopes":[],"sub":"user-7","username":null})"), std::string::npos)
        << answer;
}

TEST_F(VerifyClaims, EveryFailureSettlesWithItsReason) {
    struct Case {
        const char* name;
        std::string jwt;
        std::string issuer;
        std::string starts;
    };
    const std::vector<Case> cases{
        {"another audience", service->mint_jwt("user-7", "elsewhere", std::chrono::seconds(900)),
         service->issuer(), "ERR:JWT decode failed: "},
        {"expired", service->mint_jwt("user-7", "pondrake", std::chrono::seconds(-120)),
         service->issuer(), "ERR:JWT decode failed: "},
        {"not a token", "", service->issuer(), "ERR:JWT header invalid: "},
        {"nobody there", service->mint_jwt("user-7", "pondrake", std::chrono::seconds(900)),
         "http://127.0.0.1:1",
         "ERR:JWKS fetch failed: GET http://127.0.0.1:1/.well-known/jwks.json: "},
    };
    for (const Case& c : cases) {
        const std::string answer = verify(c.jwt, c.issuer);
        EXPECT_TRUE(answer.starts_with(c.starts)) << c.name << ": " << answer;
    }
}

}  // namespace
}  // namespace vorn::engine
