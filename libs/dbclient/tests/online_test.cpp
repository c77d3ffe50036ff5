// The online service's stub: session tokens buy RS256 tokens that the stand-in database
// service accepts, with their key set and the live target published beside them.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "standin_fixture.hpp"

namespace dbclient::test {
namespace {

using standin::http_fetch;

class OnlineTest : public StandinTest {
  protected:
    // Gives an empty string when the exchange fails. The checks are expectations because an
    // assertion cannot return from a function with a value, so callers must test the result for
    // emptiness themselves.
    std::string jwt_for(const std::string& session) {
        auto reply =
            http_fetch(service->port(), "POST", "/v1/auth/jwt?audience=spacetime", session);
        EXPECT_TRUE(reply) << reply.error();
        if (!reply) return {};
        EXPECT_EQ(reply->status, 200u) << reply->body;
        // With exceptions turned off, a body that is not JSON gives a discarded value, which is no
        // object, and the function ends with an empty string.
        auto body = nlohmann::json::parse(reply->body, nullptr, false);
        EXPECT_TRUE(body.is_object() && body.contains("jwt")) << reply->body;
        return body.is_object() ? body.value("jwt", "") : "";
    }
};

TEST_F(OnlineTest, SessionTokenBuysATokenTheDatabaseAcceptsUnderOneIdentity) {
    std::string session = service->add_user("user-7", "seven");
    std::string first = jwt_for(session);
    // Minted directly, without a session, for the same user: the two tokens differ in origin but
    // must lead to one identity, while user-8 must get another.
    std::string second = service->mint_jwt("user-7", "spacetime", std::chrono::seconds(60));
    ASSERT_FALSE(first.empty());
    auto identity = service->identity_of(first);
    ASSERT_TRUE(identity);
    EXPECT_EQ(service->identity_of(second), identity);
    EXPECT_NE(service->identity_of(service->mint_jwt("user-8", "spacetime", 60s)), identity);
    // Each way of presenting a token gets a different one: the first goes in the header, the
    // second is exchanged before connecting. Both connections must report the same identity.
    for (bool exchange : {false, true}) {
        SCOPED_TRACE(exchange ? "exchanged" : "header");
        auto o = options(exchange ? second : first);
        o.exchange_token = exchange;
        auto conn = connect(std::move(o));
        ASSERT_TRUE(conn);
        EXPECT_EQ(conn->identity(), identity);
    }
}

TEST_F(OnlineTest, ForgedExpiredOrMissingCredentialsAreRefused) {
    std::string good = service->mint_jwt("user-1", "spacetime", 60s);
    std::string tampered = good;
    // The first dot ends the header, so the third character after it lies in the payload. Flipping
    // its lowest bit changes the signed text while the signature stays as it was.
    tampered[good.find('.') + 3] ^= 1;
    struct Case {
        const char* name;
        std::string token;
    };
    // The expired token ended two minutes ago. The one without a signature keeps its last dot, so
    // it still has three parts, the third of them empty.
    const Case tokens[] = {
        {"expired", service->mint_jwt("user-1", "spacetime", -120s)},
        {"tampered payload", tampered},
        {"no signature", good.substr(0, good.rfind('.') + 1)},
        {"not a token", "a.b.c"},
    };
    for (const Case& c : tokens) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(service->identity_of(c.token));
        // Connects directly rather than through the fixture's connect, since the error itself is
        // wanted here.
        auto conn = Connection::connect(options(c.token));
        ASSERT_FALSE(conn);
        EXPECT_NE(conn.error().find("401"), std::string::npos) << conn.error();
    }
    // First no session at all, then one the service never issued. Both are answered with a status,
    // so the fetch itself must succeed.
    for (const std::optional<std::string>& session :
         {std::optional<std::string>{}, std::optional<std::string>{"pds_unknown"}}) {
        auto reply =
            http_fetch(service->port(), "POST", "/v1/auth/jwt?audience=spacetime", session);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, 401u);
    }
}

TEST_F(OnlineTest, KeySetAndLiveTargetArePublished) {
    auto jwks = http_fetch(service->port(), "GET", "/.well-known/jwks.json");
    ASSERT_TRUE(jwks);
    ASSERT_EQ(jwks->status, 200u);
    auto keys = nlohmann::json::parse(jwks->body, nullptr, false);
    ASSERT_TRUE(keys.is_object() && keys["keys"].is_array() && keys["keys"].size() == 1)
        << jwks->body;
    const auto& key = keys["keys"][0];
    EXPECT_EQ(key.value("kty", ""), "RSA");
    EXPECT_EQ(key.value("alg", ""), "RS256");
    EXPECT_EQ(key.value("e", ""), "AQAB");
    // 2048 bits are 256 bytes, or 342 characters of unpadded base64url; a 1024-bit modulus would
    // have only 171 and fail.
    EXPECT_GT(key.value("n", "").size(), 300u);  // a 2048-bit modulus
    EXPECT_FALSE(key.value("kid", "").empty());

    auto config = http_fetch(service->port(), "GET", "/v1/spacetime-config");
    ASSERT_TRUE(config);
    auto body = nlohmann::json::parse(config->body, nullptr, false);
    EXPECT_EQ(body.value("spacetimeUri", ""), service->uri());
    EXPECT_EQ(body.value("spacetimeDatabase", ""), "vorn-vfs");
    EXPECT_EQ(service->issuer(), "http://127.0.0.1:" + std::to_string(service->port()));
}

}  // namespace
}  // namespace dbclient::test
