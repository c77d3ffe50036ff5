#include "vorn_scripting/ffi_callbacks/auth_table.hpp"

#include "registered_vm_fixture.hpp"

#include "vorn_scripting/api_binding/api_docs.hpp"
#include "vorn_scripting/mutation.hpp"
#include "vorn_scripting/mutation_queue.hpp"
#include <vorn_scripting/commands/world.hpp>
#include "vorn_scripting/promises.hpp"

#include "vorn_startup/startup_resources.hpp"

#include <filesystem>
#include <fstream>

#include <sys/stat.h>
#include <unistd.h>

namespace vorn::scripting {
namespace {

namespace auth_fs = std::filesystem;

class AuthTable : public testing::RegisteredVmTest {
  protected:
    void SetUp() override {
        dir = auth_fs::temp_directory_path() / ("vorn_auth_" + std::to_string(::getpid()));
        auth_fs::remove_all(dir);
        set_auth_cache_path((dir / "session.json").string());
        if (!engine::global_credential())
            engine::install_global_credential(engine::UserCredential::create());
        auto credential = engine::global_credential();
        std::lock_guard lock(credential->mutex);
        credential->token.reset();
        credential->expires_at_unix.reset();
        credential->session_token.reset();
    }
    void TearDown() override {
        clear_auth_service();
        set_auth_cache_path("");
        auth_fs::remove_all(dir);
        RegisteredVmTest::TearDown();
    }
    auth_fs::path dir;
};

TEST_F(AuthTable, AWorldVmSeesAuthWithoutFunctionsAndNoCache) {
    register_vm(false);
    EXPECT_EQ(run(R"lua(
        assert(type(auth) == "table" and next(auth) == nil)
        assert(rawget(auth, "cache") == nil and authCache == nil)
    )lua"),
              std::nullopt);
}

TEST_F(AuthTable, TheCacheIsOneTableUnderTwoNamesAndUndocumented) {
    register_vm(true);
    EXPECT_EQ(run(R"lua(
        assert(auth.cache == authCache)
        assert(auth.cache.load() == nil, "no file yet")
    )lua"),
              std::nullopt);
    for (const char* key : {"auth/bindToken", "auth/snapshot", "authCache/load", "authCache/clear"})
        EXPECT_FALSE(api_doc_for(key)) << key;
}

TEST_F(AuthTable, TheCacheFileKeepsSecretsInsideAndFieldsAcrossUpdates) {
    register_vm(true);
    EXPECT_EQ(run(R"lua(
        local ok, message = pcall(auth.cache.saveInstall, { installId = "i1", installSecret = "s", installName = "n" })
        assert(not ok and string.find(message, "installPrivateKey", 1, true), message)
        auth.cache.save({ issuer = "https://issuer.example" })
        auth.cache.saveInstall({ installId = "i1", installSecret = "secret", installPrivateKey = "KEY", installName = "desk" })
        auth.cache.setUserId("u7")
        auth.cache.save({ sessionToken = "fresh" })
        local cached = auth.cache.load()
        assert(cached.issuer == "https://issuer.example" and cached.installId == "i1", cached.issuer)
        assert(cached.installName == "desk" and cached.userId == "u7" and cached.sessionToken == "fresh")
        assert(cached.installPrivateKey == nil and cached.installSecret == nil)
    )lua"),
              std::nullopt);
    struct stat info {};
    ASSERT_EQ(::stat((dir / "session.json").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_FALSE(auth_fs::exists(dir / "session.json.tmp"));

    // A field whose text holds a NUL is left out rather than cut short or emptied.
    std::ofstream(dir / "session.json")
        << R"({"sessionToken": "fre\u0000sh", "issuer": "https://issuer.example"})";
    EXPECT_EQ(run(R"lua(
        local cached = auth.cache.load()
        assert(cached.sessionToken == nil, cached.sessionToken)
        assert(cached.issuer == "https://issuer.example")
    )lua"),
              std::nullopt);

    std::ofstream(dir / "session.json") << "{ not json";
    EXPECT_EQ(run(R"lua(
        local ok, message = pcall(auth.cache.load)
        assert(not ok and string.find(message, "corrupt", 1, true), message)
        auth.cache.clear()
        auth.cache.clear()
        assert(auth.cache.load() == nil)
    )lua"),
              std::nullopt);
}

TEST_F(AuthTable, TheCredentialIsSharedWithTheEngineAndReadBack) {
    std::vector<std::string> forwarded;
    install_auth_service(
        AuthService{[&](const std::string& token) { forwarded.push_back(token); }});
    register_vm(true);
    EXPECT_EQ(run(R"lua(
        assert(next(auth.snapshot()) == nil, "anonymous")
        auth.installJwt("header.payload.sig", 900)
        auth.installSession("durable")
        local view = auth.snapshot()
        assert(view.jwt == "header.payload.sig" and view.session == "durable")
        assert(view.expiresInSeconds > 890 and view.expiresInSeconds <= 900, view.expiresInSeconds)
        assert(auth.bindFromEnv() == true)
        auth.installJwt("stale", 10)
        view = auth.snapshot()
        assert(view.jwt == nil, "inside the safety margin")
        auth.installJwt("gone", -5)
        assert(auth.snapshot().expiresInSeconds < 0)
    )lua"),
              std::nullopt);
    ASSERT_FALSE(forwarded.empty());
    EXPECT_EQ(forwarded.back(), "header.payload.sig");
    auto credential = engine::global_credential();
    EXPECT_EQ(credential->session_token, "durable");
}

TEST_F(AuthTable, VerifyClaimsQueuesBothInputsAsGiven) {
    register_vm(true);
    reset_mutation_queues(host());
    // Only a missing or non-string argument is refused here, with a text instead of a promise.
    EXPECT_EQ(run(R"lua(
        local refusal = "ERR:auth.verifyClaims(jwt, issuer) requires the bearer and the issuer " ..
            "origin as strings"
        assert(auth.verifyClaims("a.b.c") == refusal)
        assert(auth.verifyClaims(12, "https://issuer.example") == refusal)
        assert(auth.verifyClaims("a.b.c", {}) == refusal)
        first = auth.verifyClaims("a.b.c", "https://issuer.example//")
        second = auth.verifyClaims("", "")
        assert(string.sub(first, 1, 8) == "promise_" and first ~= second)
    )lua"),
              std::nullopt);
    auto queued = take_pending_mutations(host());
    ASSERT_EQ(queued.size(), 2u);
    const auto* first = queued[0].command.as<AuthVerifyClaims>();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->jwt, "a.b.c");
    EXPECT_EQ(first->issuer, "https://issuer.example//");  // the router trims the slashes
    lua_getglobal(L(), "first");
    EXPECT_EQ(first->promise_id, lua_tostring(L(), -1));
    lua_pop(L(), 1);
    const auto* second = queued[1].command.as<AuthVerifyClaims>();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->jwt, "");
    EXPECT_EQ(second->issuer, "");
}

TEST_F(AuthTable, InstallKeyPairsAreFreshPemTexts) {
    register_vm(true);
    EXPECT_EQ(run(R"lua(
        local a = auth.generateInstallKeypair()
        local b = auth.generateInstallKeypair()
        assert(string.find(a.publicKeySpkiPem, "-----BEGIN PUBLIC KEY-----", 1, true))
        assert(string.find(a.privateKeyPkcs8Pem, "-----BEGIN PRIVATE KEY-----", 1, true))
        assert(a.publicKeySpkiPem ~= b.publicKeySpkiPem)
    )lua"),
              std::nullopt);
}

}  // namespace
}  // namespace vorn::scripting
