#include <gtest/gtest.h>

#include "vorn_live_session/client_error.hpp"
#include "vorn_live_session/error_class.hpp"
#include "vorn_live_session/spacetime_client.hpp"

namespace vorn::live_session {
namespace {

TEST(ConnectionErrorClass, TheFirstKeywordGroupFoundDecides) {
    using K = ConnectFailureKind;
    const std::vector<std::pair<std::string, K>> cases = {
        {"WebSocket upgrade refused: HTTP 401 Unauthorized", K::AuthRejected},
        {"timed out reading the Jwt", K::AuthRejected},
        {"HTTP 504 from the proxy", K::BackendUnreachable},
        {"Gateway Timeout", K::BackendUnreachable},
        {"connect: Connection refused (os error 111)", K::BackendUnreachable},
        {"database not found", K::ModuleNotPublished},
        {"404", K::ModuleNotPublished},
        {"service unavailable: not found", K::BackendUnreachable},
        {"", K::Unrecognized},
        {"connect: wobble", K::Unrecognized},
        {"took 1500 ms", K::BackendUnreachable},
        {"CERTIFICATE verify failed", K::BackendUnreachable},
    };
    for (const auto& [text, kind] : cases)
        EXPECT_EQ(connection_error_class(text), kind) << text;
    EXPECT_EQ(label(K::AuthRejected),
              "JWT REJECTED — the backend refused the credential (expired/invalid token, or "
              "wrong issuer/audience)");
    EXPECT_EQ(label(K::ModuleNotPublished),
              "MODULE NOT PUBLISHED — the database/module name is not deployed on the backend");
}

TEST(ClientErrors, DisplayTheirKind) {
    EXPECT_EQ(SpacetimeClientError::connect("x").display(), "connect: x");
    EXPECT_EQ(SpacetimeClientError::procedure("x").display(), "procedure error: x");
    EXPECT_EQ(SpacetimeClientError::sdk("x").display(), "SDK error: x");
    EXPECT_EQ((SpacetimeClientError{SpacetimeClientError::Kind::BlobNotFound, "ab"}).display(),
              "blob ab not found in bucket");
}

TEST(ServiceAddress, WebSocketSchemesBecomeTheirHttpForm) {
    EXPECT_EQ(http_address("  wss://db.example/base "), "https://db.example/base");
    EXPECT_EQ(http_address("ws://127.0.0.1:3000"), "http://127.0.0.1:3000");
    EXPECT_EQ(http_address("https://db.example"), "https://db.example");
    EXPECT_EQ(http_address("WS://db.example"), "WS://db.example");
}

}  // namespace
}  // namespace vorn::live_session
