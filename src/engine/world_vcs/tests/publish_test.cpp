#include <vorn_live_session/procedures.hpp>
#include <vorn_startup/startup_resources.hpp>
#include <vorn_vfs/scene_vfs.hpp>

#include <cstdlib>
#include <map>

#include "vcs_session_fixture.hpp"
#include "vorn_engine/world_vcs_publish.hpp"

namespace vorn::engine {
namespace {

namespace vcs = scripting::vcs;
namespace standin = dbclient::standin;
using namespace std::chrono_literals;
using namespace live_session::test_rows;
using testing::VcsSession;

// Blob bytes by digest.
class MapProvider final : public persistence::BlobProvider {
  public:
    // The promise is settled before the function returns, so the future is ready at once and no
    // thread is involved. A digest that is absent and a spent read budget give the same not-found
    // answer.
    std::future<persistence::BlobAnswer> fetch(std::string sha) const override {
        std::promise<persistence::BlobAnswer> p;
        auto it = blobs.find(sha);
        // The order of the tests matters: the counter goes down only for a digest that is present,
        // and an unset counter means no limit. With `reads_left` at 2, two reads succeed (2 to 1,
        // 1 to 0) and the third finds 0 and is refused.
        if (it == blobs.end() || (reads_left && (*reads_left)-- <= 0))
            p.set_value(vorn::err(persistence::BlobProviderError::not_found(sha)));
        else
            p.set_value(persistence::Bytes(it->second.begin(), it->second.end()));
        return p.get_future();
    }
    // Tests change this map through the shared `provider` pointer to make a blob disappear.
    std::map<std::string, std::string> blobs;
    // Set: the bytes are served this many times in all, then no more.
    mutable std::optional<int> reads_left;
};

// URL-safe base64 without padding, the form that the parts of a JWT use. For "a" (97) the loop
// emits 97 >> 2 = 24, "Y", and the two bits left over become (97 << 4) & 63 = 16, "Q", so the
// result is "YQ".
std::string base64_url(std::string_view in) {
    static constexpr char alphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    unsigned value = 0;
    int bits = 0;
    for (unsigned char c : in) {
        // Old bits are never cleared. They drift upwards and out of the unsigned value, which is
        // well defined, and the mask with 63 keeps them out of the output.
        value = (value << 8) | c;
        bits += 8;
        // One byte can yield two characters: with 4 bits waiting, 8 more make 12.
        while (bits >= 6) {
            out.push_back(alphabet[(value >> (bits - 6)) & 63]);
            bits -= 6;
        }
    }
    // Two or four bits can remain here; they are moved to the top of a last 6-bit group and filled
    // up with zeros.
    if (bits > 0) out.push_back(alphabet[(value << (6 - bits)) & 63]);
    return out;
}
// An unsigned token whose payload is this JSON.
std::string token_with(std::string_view payload) {
    // The signature part is plain text, so such a token suits only code that reads the payload
    // without verifying it.
    return base64_url(R"({"alg":"RS256"})") + "." + base64_url(payload) + ".sig";
}

// Adds to the session a signed-in user and a blob store whose contents match the manifest. `SetUp`
// replaces the base version and calls `start` itself, because the manifest rows need real digests
// as checksums.
class Publish : public VcsSession {
  protected:
    void SetUp() override {
        const std::string a = "local a = 1", b = "return 2";
        // The same digest serves as manifest checksum and as provider key; that match is what lets
        // a push find the bytes for a path.
        sha_a = standin::sha256_hex(a);
        sha_b = standin::sha256_hex(b);
        start({{1, "/vorn/a.luau", sha_a}, {2, "/vorn/b.luau", sha_b}});
        provider = std::make_shared<MapProvider>();
        provider->blobs = {{sha_a, a}, {sha_b, b}};
        scene_vfs = std::make_shared<vfs::SceneVfs>();
        scene_vfs->set_blob_store(vfs::BlobStore::without_backend(provider));
        // Must come before `sign_in`, which locks the mutex inside this object.
        credential = UserCredential::create();
        sign_in(service->mint_jwt("user-1", "pondrake", std::chrono::hours(1)));
        // A token in the environment of the machine running the tests would otherwise be one more
        // source of sign-in.
        unsetenv("VORN_USER_TOKEN");
    }
    void sign_in(std::optional<std::string> token) {
        // Token and expiry change under one lock, so a reader that takes the mutex cannot see a
        // new token with an old expiry. Passing nullopt signs out; the expiry is still moved, with
        // no token for it to apply to.
        std::lock_guard lock(credential->mutex);
        credential->token = std::move(token);
        credential->expires_at_unix = std::chrono::duration_cast<std::chrono::seconds>(
                                          std::chrono::system_clock::now().time_since_epoch())
                                          .count() +
                                      3600;
    }
    // Stages both files and commits them as `id`.
    void commit_all(const std::string& id) {
        // The reply to `Open` is the stage id in decimal. An "ERR:" reply would make `stoull`
        // throw and so end the test here.
        const std::uint64_t stage = std::stoull(reply(vcs::Open{"", "", "default"}));
        ASSERT_EQ(reply(vcs::AddAll{stage}), "ok");
        ASSERT_EQ(reply(vcs::Commit{stage, id, "", std::nullopt}), id);
    }

    std::string sha_a, sha_b;
    std::shared_ptr<MapProvider> provider;
};

// The reply is the id given by the service, not the local "c1". Pushing the same commit again is
// allowed and yields a new id.
TEST_F(Publish, APushUploadsTheBlobsFinalizesAndStampsTheCommitId) {
    commit_all("c1");
    EXPECT_EQ(reply(vcs::Push{"c1", std::nullopt}), "commit-1");
    EXPECT_EQ(service->published_blob(sha_a), "local a = 1");
    EXPECT_EQ(service->published_blob(sha_b), "return 2");
    // Two blobs, one call: the uploads are marked as a batch.
    EXPECT_EQ(service->call_count("mark_blobs_uploaded"), 1u);
    // The reply can come before the stamped row has reached the client's cache, hence the wait.
    ASSERT_TRUE(cache_shows([&] {
        auto c = client->find_commit("c1");
        return c && c->tessaloy_commit_id == "commit-1";
    }));
    // Needs no wait of its own, since the flag sits in the same commit record as the id just seen.
    EXPECT_TRUE(client->find_commit("c1")->tessaloy_pushed);
    // nothing left to upload: the plan is empty and the blobs are not marked again
    EXPECT_EQ(reply(vcs::Push{"c1", std::nullopt}), "commit-2");
    EXPECT_EQ(service->call_count("mark_blobs_uploaded"), 1u);
}

// Empty world and branch fall back to the session's "w" and "main". The three calls cover a
// default that works, a named branch without commits, which the procedure refuses, and no session
// at all, where there is nothing to fall back on.
TEST_F(Publish, ABranchPublishUsesTheSessionsWorldAndBranch) {
    commit_all("c1");
    EXPECT_EQ(reply(vcs::PushBranch{"", "", std::nullopt}), "commit-1");
    EXPECT_EQ(reply(vcs::PushBranch{"w", "dev", std::nullopt}),
              "ERR:publish_branch: procedure error: branch dev of world w has no commits");
    EXPECT_EQ(reply(vcs::PushBranch{"", "", std::nullopt}, false),
              "ERR:publish_branch: no WorldSession is active \u2014 no world is bound to this "
              "engine");
}

// An open task in `client_tasks` holds the publish until its literals are answered. A literal that
// cannot be resolved is reported under `still_broken` and does not stop the publish, which still
// returns "commit-1".
TEST_F(Publish, AParkedBranchPublishAnswersItsLiteralsThenPublishes) {
    commit_all("c1");
    const std::string request =
        R"({"merged_state_digest":"m1","pending":[{"source_path":"/vorn/source/a.luau",)"
        R"("literal":"NoSuchTool","via":"tools.use","line":4}]})";
    // Rows are positional. Column 2 is the kind, 3 the request, 4 the state and 6 the response;
    // the steps below use these indexes.
    ASSERT_TRUE(service->transact([&](standin::Database& db) -> vorn::Result<void> {
        return db.insert("client_tasks", {std::uint64_t{5}, text("w"), text("resolve_literals"),
                                          text(request.c_str()), text("open"), none(), none(),
                                          none(), std::uint64_t{0}, text("d"), std::int64_t{0},
                                          std::int64_t{0}, std::int64_t{0}});
    }));
    EXPECT_EQ(reply(vcs::PushBranch{"", "", std::nullopt}), "commit-1");
    // Read from the service itself, so no wait for the cache is needed. It is a copy, which is
    // edited further down and written back as a whole row.
    auto task = service->rows("client_tasks").at(0);
    EXPECT_EQ(std::get<std::string>(task[6]),
              R"({"merged_state_digest":"m1","overrides":[],"still_broken":[{"source_path":)"
              R"("/vorn/source/a.luau","literal":"NoSuchTool","via":"tools.use","line":4,)"
              R"("reason":"no toolbox of this name is registered in this engine"}]})");
    // a task of another kind is refused before anything is submitted
    ASSERT_TRUE(service->transact([&](standin::Database& db) -> vorn::Result<void> {
        task[2] = text("other");
        task[4] = text("open");
        return db.update("client_tasks", task);
    }));
    // Without this wait the command could still meet the old kind in the cache.
    ASSERT_TRUE(cache_shows([&] {
        auto tasks = client->all_client_tasks();
        return !tasks.empty() && tasks[0].kind == "other";
    }));
    EXPECT_EQ(reply(vcs::PushBranch{"", "", std::nullopt}),
              R"(ERR:publish_branch: client task 5 has kind "other", expected "resolve_literals")");
    // The single call belongs to the first publish, so the refused one submitted nothing.
    EXPECT_EQ(service->call_count("submit_resolve_literals_task_begin"), 1u);
}

TEST_F(Publish, RefusalsOfTheModuleAndMissingPiecesKeepTheirTexts) {
    commit_all("c1");
    // a commit on top of an unpublished one
    ASSERT_TRUE(service->transact([](standin::Database& db) -> vorn::Result<void> {
        // "c1" exists locally but was never pushed, so its child has no published parent.
        return db.insert("commits", commit("c2", "c1", "main", 9));
    }));
    EXPECT_EQ(reply(vcs::Push{"c2", std::nullopt}),
              "ERR:publish_commit: procedure error: parent commit c1 has not been published yet");
    // blobs to upload but no store to read them from
    scene_vfs.reset();
    // The message names audit row 1, so the refused push of "c2" took no row number.
    EXPECT_EQ(reply(vcs::Push{"c1", std::nullopt}),
              "ERR:publish_commit: publish: 2 blob(s) to upload for audit row 1, but no local "
              "blob store is available to source their bytes");
    // a store that lacks one of them: the other still goes up, nothing is marked
    scene_vfs = std::make_shared<vfs::SceneVfs>();
    provider->blobs.erase(sha_b);
    scene_vfs->set_blob_store(vfs::BlobStore::without_backend(provider));
    // Only the start of the message is compared, because the rest is the store's own wording.
    const std::string lacking = reply(vcs::Push{"c1", std::nullopt});
    EXPECT_TRUE(
        lacking.starts_with("ERR:publish_commit: read blob " + sha_b + " from local store: "))
        << lacking;
    // One unreadable blob does not hold back the other upload, but marking waits until all of them
    // have succeeded.
    EXPECT_EQ(service->published_blob(sha_a), "local a = 1");
    EXPECT_EQ(service->call_count("mark_blobs_uploaded"), 0u);
}

TEST_F(Publish, BlobsTheServiceStillLacksAreReuploadedOnceThenReported) {
    commit_all("c1");
    // The service acknowledges uploads but keeps nothing.
    service->fail_uploads(201);
    // Reports show the first 12 characters of a digest followed by an ellipsis, one line for each
    // path.
    const std::string lines = "  /vorn/a.luau (blob " + sha_a.substr(0, 12) + "\u2026)\n" +
                              "  /vorn/b.luau (blob " + sha_b.substr(0, 12) + "\u2026)";
    // Both reads succeed in both rounds here, so the failure is put down to the service and not to
    // local bytes.
    EXPECT_EQ(reply(vcs::Push{"c1", std::nullopt}),
              "ERR:publish_commit: publish: Pondrake still reports 2 blob(s) missing after "
              "re-upload:\n" +
                  lines);
    EXPECT_EQ(service->call_count("publish_finalize_stamp"), 0u);
    // Bytes that are gone from the local store by the time of the second round.
    provider->reads_left = 2;
    EXPECT_EQ(reply(vcs::Push{"c1", std::nullopt}),
              "ERR:publish_commit: publish: 2 blob(s) referenced by the commit are missing on "
              "Pondrake and have no local bytes to re-upload. Re-save or re-import these assets, "
              "then push again:\n" +
                  lines);
}

// All three token sources are empty: the call's own token, the credential and the environment
// variable. An empty string counts as no token, both in the variable and in the call.
TEST_F(Publish, WithoutATokenNothingIsSent) {
    commit_all("c1");
    sign_in(std::nullopt);
    setenv("VORN_USER_TOKEN", "", 1);
    EXPECT_EQ(reply(vcs::Push{"c1", ""}),
              "ERR:publish_commit: not signed in to Pondrake \u2014 the engine has no signed-in "
              "Pondrake user. Re-link this machine to your Pondrake account (`pd_link`, or "
              "`auth_status` to inspect the link), then restart the engine and retry. Agent "
              "sessions can instead re-link their own credential (`pd_link` on the agent's proxy; "
              "`auth_status` to inspect it). (Checked: per-call agent actor JWT, engine "
              "UserCredential, VORN_USER_TOKEN.) Your commits are saved locally and will publish "
              "once you are signed in again.");
    // The refusal comes before the first procedure call, so the service holds no half-begun
    // publication.
    EXPECT_EQ(service->call_count("publish_commit_begin"), 0u);
    // the agent's own token serves when the engine has none
    EXPECT_EQ(reply(vcs::Push{"c1", service->mint_jwt("agent-1", "pondrake", 1h)}), "commit-1");
    // The environment belongs to the whole process and would carry over into later tests.
    unsetenv("VORN_USER_TOKEN");
}

TEST_F(Publish, TheTokenGoesOnlyToTheServiceThatIssuedIt) {
    commit_all("c1");
    // Begins the publication with the valid token to get a real audit row. The pipeline can then
    // be run on that row with tokens the service did not issue.
    auto begun = live_session::call_record_procedure<live_session::PublishCommitResult>(
        *client, "publish_commit_begin",
        std::move(live_session::CallArgs().text(*credential->current_jwt()).text("c1")),
        &live_session::decode_publish_commit_result);
    ASSERT_TRUE(begun) << begun.error().display();
    const std::string foreign = token_with(R"({"iss":"https://elsewhere.example","sub":"x"})");
    // A fresh credential holds no token, so the one from `SetUp` cannot take the place of the
    // foreign one.
    credential = UserCredential::create();
    ModuleCommandLimits fast;
    fast.token_retries = 0;
    PublishLimits limits;
    limits.command = fast;
    auto refused = run_publish_pipeline(
        {foreign, client, credential, foreign, scene_vfs, begun->audit_row_id}, limits);
    ASSERT_FALSE(refused);
    // The upload address named by the module is compared with the token's `iss` claim, and the
    // text shows both sides of the mismatch.
    EXPECT_EQ(refused.error(), "publish: the module named " + service->issuer() +
                                   "/v1/blobs as the online service, but the sign-in token was "
                                   "issued by https://elsewhere.example; the token is not sent "
                                   "there");
    EXPECT_FALSE(service->published_blob(sha_a));
    // "opaque" has no payload to read an issuer from. An unknown issuer is refused just like a
    // wrong one.
    auto anonymous = run_publish_pipeline(
        {"opaque", client, credential, "opaque", scene_vfs, begun->audit_row_id}, limits);
    ASSERT_FALSE(anonymous);
    EXPECT_TRUE(anonymous.error().starts_with("publish: the sign-in token names no issuer"))
        << anonymous.error();
}

// These helpers read replies from elsewhere, so odd input leads to fewer results and not to a
// failure.
TEST(PublishHelpers, MissingBlobReportsAreReadLeniently) {
    struct Case {
        const char* text;
        std::vector<std::string> digests;
    };
    // Text before the JSON is skipped, but text after it gives an empty result. The code must be
    // BLOB_MISSING and `missing` must be an array; the number 7 inside the array is dropped while
    // "a" and "b" stay.
    for (const Case& c : std::initializer_list<Case>{
             {R"(HTTP 409: {"error":{"code":"BLOB_MISSING","details":{"missing":["a",7,"b"]}}})",
              {"a", "b"}},
             {"no json here", {}},
             {R"(x {"error": broken)", {}},
             {R"({"error":{"code":"OTHER","details":{"missing":["a"]}}})", {}},
             {R"({"error":{"code":"BLOB_MISSING","details":{"missing":"a"}}})", {}},
             {R"({"error":{"code":"BLOB_MISSING","details":{"missing":["a"]}}} trailing)", {}},
         })
        EXPECT_EQ(missing_digests_from_error(c.text), c.digests) << c.text;

    // "/a" and "/b" share a checksum, so both are listed under it. "/c" has a checksum nobody
    // asked for, and the last two entries lack a usable path.
    const std::string body =
        R"({"changed_entries":[{"path":"/a","checksum":"s1"},{"path":"/b","checksum":"s1"},)"
        R"({"path":"/c","checksum":"s2"},{"path":7,"checksum":"s1"},{"checksum":"s1"}]})";
    const auto paths = paths_by_checksum(body, {"s1"});
    EXPECT_EQ(paths, (PathsByChecksum{{"s1", {"/a", "/b"}}}));
    // 16 + 48 characters make the 64 of a SHA-256 in hex.
    const std::string digest = "0123456789abcdef" + std::string(48, '0');
    EXPECT_EQ(describe_blob(digest, {{digest, {"/a", "/b"}}}), "/a, /b (blob 0123456789ab\u2026)");
    EXPECT_EQ(describe_blob(digest, {{digest, {}}}), "<unknown asset> (blob 0123456789ab\u2026)");
}

// Checks which of two tokens wins. An actor token is given up only if the engine holds a token and
// the two name different issuers; nullopt means that the actor token is not to be used.
TEST(PublishHelpers, AnActorTokenYieldsOnlyToAnotherIssuer) {
    // The spaces around the issuer are deliberate: it is trimmed before comparison, so `mine` and
    // `same` count as one issuer.
    const std::string mine = token_with(R"({"iss":" https://a.example ","sub":"x"})");
    const std::string same = token_with(R"({"iss":"https://a.example","sub":"agent"})");
    const std::string other = token_with(R"({"iss":"https://b.example","sub":"agent"})");
    EXPECT_EQ(issuer_from_bearer(mine), "https://a.example");
    EXPECT_EQ(issuer_from_bearer("not.a-json.token"), std::nullopt);
    EXPECT_EQ(issuer_from_bearer(token_with(R"({"iss":"  "})")), std::nullopt);

    auto credential = UserCredential::create();
    EXPECT_EQ(check_actor_token(other, credential), other) << "no engine token";
    EXPECT_EQ(check_actor_token(std::string(), credential), std::nullopt);
    {
        std::lock_guard lock(credential->mutex);
        credential->token = mine;
        // An hour ahead, so the token is current during the checks below.
        credential->expires_at_unix = std::chrono::duration_cast<std::chrono::seconds>(
                                          std::chrono::system_clock::now().time_since_epoch())
                                          .count() +
                                      3600;
    }
    EXPECT_EQ(check_actor_token(same, credential), same);
    EXPECT_EQ(check_actor_token(other, credential), std::nullopt);
    // With no readable issuer there is no proof of a mismatch, so the actor token is kept.
    EXPECT_EQ(check_actor_token("opaque", credential), "opaque");
}

}  // namespace
}  // namespace vorn::engine
