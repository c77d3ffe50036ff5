#include <vorn_startup/startup_resources.hpp>

#include "vcs_session_fixture.hpp"

namespace vorn::engine {
namespace {

namespace vcs = scripting::vcs;
namespace standin = dbclient::standin;
using namespace std::chrono_literals;
using namespace live_session::test_rows;

using ModuleCommands = testing::VcsSession;

TEST_F(ModuleCommands, AStageCollectsPathsAndCommitsThemUnderTheCallersId) {
    // An empty world and branch take the session's, which are `w` and `main`: the second open
    // names them outright and gets the same stage.
    const std::string stage = reply(vcs::Open{"", "", "default"});
    ASSERT_FALSE(stage.starts_with("ERR:")) << stage;
    // opening again finds the same stage
    EXPECT_EQ(reply(vcs::Open{"w", "main", "default"}), stage);
    // A successful open answers with the stage's row id in decimal, which the later commands take
    // as a number.
    const std::uint64_t id = std::stoull(stage);
    EXPECT_EQ(reply(vcs::Add{id, "/vorn/a.luau", false}), "ok");
    EXPECT_EQ(reply(vcs::Add{id, "/vorn/b.luau", true}), "ok");
    EXPECT_EQ(reply(vcs::Add{id, "/vorn/none.luau", false}),
              "ERR:stage_add: procedure error: nothing to stage at /vorn/none.luau: the path has "
              "no unsynced edit");
    EXPECT_EQ(reply(vcs::SetMessage{id, "two files"}), "ok");
    // The caller chooses the commit id and gets the same one back; the empty branch is filled from
    // the session.
    EXPECT_EQ(reply(vcs::Commit{id, "01HCOMMIT", "", std::nullopt}), "01HCOMMIT");
    // The reply can come before the commit's row is in the cache. Without this wait, the lines
    // below could dereference an empty optional.
    ASSERT_TRUE(cache_shows([&] { return client->find_commit("01HCOMMIT").has_value(); }));
    EXPECT_EQ(client->find_commit("01HCOMMIT")->message, "two files");
    // Two files and not three, because the refused add of none.luau left nothing in the stage.
    EXPECT_EQ(client->commit_files("01HCOMMIT").size(), 2u);
    EXPECT_EQ(reply(vcs::Head{"", ""}), "01HCOMMIT");
    // the stage is gone with its commit
    EXPECT_EQ(reply(vcs::Close{id}),
              "ERR:stage_close: procedure error: no stage with row id " + stage);
}

TEST_F(ModuleCommands, DefaultsAndRefusalsComeBeforeAnyCall) {
    // The world is given here, so the branch is all that is missing.
    EXPECT_EQ(reply(vcs::Open{"w", "", "default"}, false),
              "ERR:stage_open: branch is empty and no WorldInitConfig session is active");
    EXPECT_EQ(reply(vcs::Commit{1, "c", "", "v1"}, false),
              "ERR:stage_commit: branch is empty and no WorldInitConfig session is active");
    // An empty target would become `main`, which leaves the world as the one thing to refuse, in
    // the short wording.
    EXPECT_EQ(reply(vcs::MergeAbort{"", ""}, false), "ERR:merge_abort: no world");
    EXPECT_EQ(reply(vcs::CreateBranch{"dev", "c", ""}, false), "ERR:create_branch: no world");
    // The counts are unsigned, so their sum is 0 only when each of the four is 0.
    EXPECT_EQ(service->call_count("stage_open") + service->call_count("stage_commit") +
                  service->call_count("merge_abort") + service->call_count("create_branch"),
              0u);
    // a refused reducer is the module's own text behind the label
    EXPECT_EQ(reply(vcs::Commit{99, "c", "main", std::nullopt}),
              "ERR:stage_commit: procedure error: no stage with row id 99");
    // The empty fields are filled from the session and with `main`, so this one does reach the
    // module, and the refusal is the module's.
    EXPECT_EQ(reply(vcs::MergeBranch{"dev", "", "m1", ""}),
              "ERR:merge_branch: procedure error: merges are not served by this module");
    // fastForward is labelled after the command; an empty branch is "main"
    EXPECT_EQ(reply(vcs::FastForward{"", "nowhere", ""}),
              "ERR:fast_forward: procedure error: main has commits that nowhere does not descend "
              "from");
}

// The two refusals are kept apart: the repeated `dev` names a known commit, while `x` is an unused
// name on an unknown commit.
TEST_F(ModuleCommands, ABranchStartsAtACommit) {
    const std::uint64_t id = std::stoull(reply(vcs::Open{"", "", "default"}));
    ASSERT_EQ(reply(vcs::AddAll{id}), "ok");
    ASSERT_EQ(reply(vcs::Commit{id, "c1", "", std::nullopt}), "c1");
    EXPECT_EQ(reply(vcs::CreateBranch{"dev", "c1", ""}), "ok");
    EXPECT_EQ(reply(vcs::CreateBranch{"dev", "c1", ""}),
              "ERR:create_branch: procedure error: branch dev exists already");
    EXPECT_EQ(reply(vcs::CreateBranch{"x", "nope", "w"}),
              "ERR:create_branch: procedure error: unknown commit nope");
}

TEST_F(ModuleCommands, AStageRowTheCacheNeverShowsFailsTheOpen) {
    // The module opens the stage, but the subscription holds no stages of this world.
    EXPECT_EQ(reply(vcs::Open{"elsewhere", "main", "default"}),
              "ERR:stage_open: row never landed in SDK cache (subscription stalled?)");
    // One call shows that the open did reach the module, so the failure lies in the wait for the
    // row and is no refusal made beforehand.
    EXPECT_EQ(service->call_count("stage_open"), 1u);
}

TEST_F(ModuleCommands, ADeadPumpFailsTheCallAtOnceUnderTheReducersName) {
    service->close_connections(true);
    // The pump must have stopped before the command is sent; otherwise the call could race with
    // the closing connection and fail in another way.
    ASSERT_TRUE(client->wait_for_pump_exit(5s));
    const std::string text = reply(vcs::FastForward{"", "c", ""});
    // Two names appear in the text: the command's label `fast_forward` and the reducer's
    // `fast_forward_branch`. What follows the last colon is left open.
    EXPECT_TRUE(text.starts_with(
        "ERR:fast_forward: SDK error: fast_forward_branch: SDK pump dead before callback could "
        "fire: "))
        << text;
}

TEST_F(ModuleCommands, AStashIsSavedListedAndDroppedOnlyAfterAffirmation) {
    EXPECT_EQ(reply(vcs::StashSave{"", "", ""}), "ok");
    const std::string listed = reply(vcs::StashList{""});
    // The author's value is not compared; only the text on either side of it is fixed.
    EXPECT_TRUE(listed.starts_with(R"([{"author_hex":")")) << listed;
    EXPECT_NE(listed.find(R"("branch":"main","label":"","row_id":1)"), std::string::npos) << listed;
    // A drop takes two steps. This one only hands out a token, and the row goes when Affirm is
    // called with it.
    EXPECT_EQ(reply(vcs::StashDrop{"", 1}), "ERR:affirmation required: pd affirm affirm-1");
    EXPECT_EQ(service->rows("stashes").size(), 1u) << "dropped only once affirmed";
    EXPECT_EQ(reply(vcs::Affirm{""}), "ERR:affirm: token must be non-empty");
    EXPECT_EQ(reply(vcs::Affirm{"affirm-1"}), "ok");
    EXPECT_EQ(service->rows("stashes").size(), 0u);
    // The token was spent by the call above, so a repeat cannot carry out the drop again.
    EXPECT_EQ(reply(vcs::Affirm{"affirm-1"}),
              "ERR:affirm: procedure error: unknown or already used affirmation token");
    EXPECT_EQ(reply(vcs::StashPop{1}), "ERR:stash pop: procedure error: no stash 1");
    // `stash` follows the rule with the fuller text, where `merge_abort` answers just `no world`.
    EXPECT_EQ(reply(vcs::StashSave{"", "", "wip"}, false),
              "ERR:stash: no WorldSession is active \u2014 no world is bound to this engine");
}

TEST_F(ModuleCommands, AResetRewindsPastItsCommitsAndADiscardRevertsAnEdit) {
    standin::add_conformance_calls(*service);
    std::uint64_t stage = std::stoull(reply(vcs::Open{"", "", "default"}));
    ASSERT_EQ(reply(vcs::Add{stage, "/vorn/a.luau", false}), "ok");
    ASSERT_EQ(reply(vcs::SetMessage{stage, "first\r\nmore"}), "ok");
    ASSERT_EQ(reply(vcs::Commit{stage, "c1-0123456789", "", std::nullopt}), "c1-0123456789");
    // A stage goes with its commit, so the second commit needs a newly opened one.
    stage = std::stoull(reply(vcs::Open{"", "", "second"}));
    ASSERT_EQ(reply(vcs::Add{stage, "/vorn/b.luau", false}), "ok");
    ASSERT_EQ(reply(vcs::Commit{stage, "c2-0123456789", "", std::nullopt}), "c2-0123456789");
    // The resets below work from the commits in the cache, so c2 has to be there first.
    ASSERT_TRUE(cache_shows([&] { return client->find_commit("c2-0123456789").has_value(); }));

    EXPECT_EQ(reply(vcs::Reset{"", "", ""}), "ERR:reset: target_commit_id must be non-empty");
    EXPECT_EQ(reply(vcs::Reset{"", "dev", "c1"}), "ERR:reset: no commits found for (w, dev)");
    EXPECT_EQ(reply(vcs::Reset{"", "", "c2-0123456789"}), "ok (HEAD already at target)");
    EXPECT_EQ(reply(vcs::Reset{"", "", "elsewhere"}),
              "ERR:reset: target elsewhere is not an ancestor of branch HEAD c2-0123456789");
    // No token was minted by the resets above: an empty target, a branch without commits, the head
    // itself and a commit that is not an ancestor all end sooner.
    EXPECT_EQ(service->call_count("mint_destructive_token"), 0u);
    // The target's id is cut to 12 characters and the rewound one's to 10; the ids here have 13,
    // so both cuts show. c2 was committed without a message, so nothing follows the two spaces at
    // the end.
    EXPECT_EQ(reply(vcs::Reset{"", "", "c1-0123456789"}),
              "reset to c1-012345678; 1 commit(s) rewound past (restore via `pd trash` + `pd "
              "restore <handle>`):\n  c2-0123456  ");
    // The head is read from the cache, which may still show c2 just after the reset.
    EXPECT_TRUE(cache_shows([&] { return reply(vcs::Head{"", ""}) == "c1-0123456789"; }));

    // a.luau's committed text, then an edit that is discarded
    ASSERT_TRUE(service->transact([](standin::Database& db) -> vorn::Result<void> {
        // The text is stored under `a1`, the key by which ContentAt then finds the content of
        // a.luau; 11 is its length in bytes.
        return db.insert("text_blobs", {text("a1"), text("local a = 1"), std::uint64_t{11},
                                        std::uint64_t{1}, std::int64_t{0}});
    }));
    EXPECT_EQ(reply(vcs::ContentAt{"c1-0123456789", "/vorn/a.luau"}), "local a = 1");
    // c2 committed only b.luau, so a.luau is found through the parent c1. It also shows that c2
    // can still be read after the reset went past it.
    EXPECT_EQ(reply(vcs::ContentAt{"c2-0123456789", "/vorn/a.luau"}), "local a = 1");
    // b.luau was first committed in c2, so it is not there at c1.
    EXPECT_EQ(reply(vcs::ContentAt{"c1-0123456789", "/vorn/b.luau"}),
              "ERR:contentAt: not found or not text (c1-0123456789 /vorn/b.luau)");
    EXPECT_EQ(reply(vcs::ContentAt{"", ""}), "ERR:contentAt: commitId must be non-empty");
    EXPECT_EQ(reply(vcs::DiscardUnstaged{"", "", "/vorn/a.luau"}),
              "ERR:discardUnstaged: procedure error: /vorn/a.luau has no unstaged edit to discard");
    EXPECT_EQ(reply(vcs::DiscardUnstaged{"", "", ""}),
              "ERR:discardUnstaged: path must be non-empty");
}

TEST_F(ModuleCommands, StagedContentReadsTheDefaultStagesText) {
    standin::add_conformance_calls(*service);
    ASSERT_TRUE(service->transact([](standin::Database& db) -> vorn::Result<void> {
        return db.insert("text_blobs", {text("b1"), text("return 2"), std::uint64_t{8},
                                        std::uint64_t{1}, std::int64_t{0}});
    }));
    const std::uint64_t other = std::stoull(reply(vcs::Open{"", "", "other"}));
    ASSERT_EQ(reply(vcs::Add{other, "/vorn/b.luau", false}), "ok");
    // The path is staged, but in `other`; the command looks only at the stage named `default`.
    EXPECT_EQ(reply(vcs::StagedContent{"", "", "/vorn/b.luau"}),
              "ERR:stagedContent: not staged or not text (/vorn/b.luau)");
    const std::uint64_t stage = std::stoull(reply(vcs::Open{"", "", "default"}));
    ASSERT_EQ(reply(vcs::Add{stage, "/vorn/b.luau", false}), "ok");
    std::string staged;
    // Asks again until the added row has reached the cache. The last answer is kept outside the
    // lambda so that a failure can print it.
    ASSERT_TRUE(cache_shows([&] {
        staged = reply(vcs::StagedContent{"", "", "/vorn/b.luau"});
        return staged == "return 2";
    })) << staged;
}

TEST_F(ModuleCommands, ATextBlobComesFromTheInlineTableElseTheBucket) {
    standin::add_conformance_calls(*service);
    standin::add_blob_calls(*service);
    // The bytes 0xff and 0xfe do not occur in UTF-8, so `broken` cannot pass as text.
    const std::string inline_text = "inline", bucket_text = "from the bucket", broken = "\xff\xfe";
    const std::string in_table = standin::sha256_hex(inline_text);
    const std::string in_bucket = standin::sha256_hex(bucket_text);
    const std::string not_text = standin::sha256_hex(broken);
    const std::string nowhere = standin::sha256_hex("nowhere");
    ASSERT_TRUE(service->transact([&](standin::Database& db) -> vorn::Result<void> {
        if (auto ok = db.insert("text_blobs", {in_table, inline_text, std::uint64_t{6},
                                               std::uint64_t{1}, std::int64_t{0}});
            !ok)
            return ok;
        // These three get a record but no inline text, which sends the lookup on to the bucket.
        // `nowhere` is recorded with 7 bytes, the length of the word.
        for (const auto& [sha, size] :
             {std::pair{in_bucket, bucket_text.size()}, std::pair{not_text, broken.size()},
              std::pair{nowhere, std::size_t{7}}})
            if (auto ok = db.insert("blob_records", {sha, std::uint64_t{size}, text("text/plain"),
                                                     true, std::uint64_t{1}, std::int64_t{0}});
                !ok)
                return ok;
        return {};
    }));
    // `nowhere` is left out of the uploads on purpose: its record exists and its bytes do not.
    for (const auto& [sha, body] : {std::pair{in_bucket, bucket_text}, std::pair{not_text, broken}})
        ASSERT_TRUE(
            standin::http_fetch(service->port(), "PUT", "/bucket/" + sha, std::nullopt, body));

    EXPECT_EQ(reply(vcs::GetTextBlob{in_table}), inline_text);
    EXPECT_EQ(reply(vcs::GetTextBlob{in_bucket}), bucket_text);
    EXPECT_EQ(reply(vcs::GetTextBlob{not_text}), "ERR:getTextBlob: sha not found or not text");
    // The label changes here: a blob missing from the bucket or refused by the module comes under
    // `get_text_blob`, while the checks on world, sha and text use `getTextBlob`.
    EXPECT_EQ(reply(vcs::GetTextBlob{nowhere}),
              "ERR:get_text_blob: blob " + nowhere + " not found in bucket");
    EXPECT_EQ(reply(vcs::GetTextBlob{std::string(63, 'a')}),
              "ERR:getTextBlob: invalid sha: invalid SHA-256 hex: expected 64 hex chars, got 63");
    // This one has the right length of 64, so the check gets as far as the characters; an
    // uppercase digit is refused and not folded to lowercase.
    EXPECT_EQ(
        reply(vcs::GetTextBlob{"A" + std::string(63, 'a')}),
        "ERR:getTextBlob: invalid sha: invalid SHA-256 hex: non-lowercase-hex character: 'A'");
    // `bad` is malformed as well, yet the answer is about the world, so the world is checked
    // before the sha.
    EXPECT_EQ(reply(vcs::GetTextBlob{"bad"}, false), "ERR:getTextBlob: no world");
    EXPECT_EQ(reply(vcs::GetTextBlob{standin::sha256_hex("unknown")}),
              "ERR:get_text_blob: procedure error: no blob " + standin::sha256_hex("unknown"));
}

TEST_F(ModuleCommands, CommandsForTheUserSendTheirTokenLast) {
    credential = UserCredential::create();
    {
        std::lock_guard lock(credential->mutex);
        credential->token = service->mint_jwt("user-9", "pondrake", std::chrono::hours(1));
        // Unix time in seconds, 3600 ahead to match the one-hour life given to the token.
        credential->expires_at_unix = std::chrono::duration_cast<std::chrono::seconds>(
                                          std::chrono::system_clock::now().time_since_epoch())
                                          .count() +
                                      3600;
    }
    // The answer names `user-9`, the user the token was minted for, which shows that the token
    // went along with the call. Number 0 asks for the list and 4 for that one pull request.
    EXPECT_EQ(reply(vcs::PrList{"w", 0}), "[] for w as user-9");
    EXPECT_EQ(reply(vcs::PrList{"w", 4}), "pull request 4");
    // a procedure the module does not have
    EXPECT_EQ(reply(vcs::WarmContent{"[]"}),
              "ERR:warm_content: procedure error: no such procedure: warm_content");
}

}  // namespace
}  // namespace vorn::engine
