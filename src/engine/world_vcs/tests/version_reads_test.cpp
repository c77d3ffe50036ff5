/*
 * Checks the read-only version-control commands, which answer from the client's cache. Each test
 * inserts rows into the service first and connects afterwards, so the first subscription already
 * delivers them and no polling for rows is needed. `reply` then runs one command and returns its
 * text, which is compared with exact JSON or searched for fragments. The free functions at the top
 * build full table rows by column position, with only the columns that matter to these tests as
 * parameters.
 */
#include <vorn_live_session/spacetime_client.hpp>
#include <vorn_scripting/promises.hpp>
#include <vorn_scripting/task_runner.hpp>

#include <gtest/gtest.h>

#include <future>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "cache_rows.hpp"
#include "service.hpp"
#include "vorn_engine/world_vcs.hpp"

namespace vorn::engine {
namespace {

namespace standin = dbclient::standin;
namespace vcs = scripting::vcs;
using standin::Row;
using standin::Value;
using namespace live_session::test_rows;
using namespace std::chrono_literals;

// Values are matched to columns by position, so none may be left out or moved. `kind` is "file"
// for a path that the commit holds and "tombstone" for one it removes.
Row commit_file(std::uint64_t id, const char* commit_id, const char* path, const char* kind) {
    return {id,
            text(commit_id),
            text("w"),
            text("main"),
            std::uint64_t{0},
            text(path),
            text("g"),
            text("c"),
            none(),
            text(kind),
            none(),
            true,
            none(),
            none(),
            none(),
            none(),
            none(),
            none(),
            none(),
            false};
}

// Builds a row of 30 columns: 17 listed here and 13 appended. A dirty row also gets the time 7,
// which the status reply shows as `dirty_since_micros`; a clean one has none.
Row manifest(std::uint64_t id, const char* path, const char* checksum, bool dirty) {
    Row row{id,
            text("w"),
            text("main"),
            text(path),
            text("g"),
            none(),
            text(checksum),
            text("file"),
            none(),
            none(),
            true,
            dirty,
            dirty ? Value{std::int64_t{7}} : none(),
            none(),
            none(),
            none(),
            text("local")};
    // Columns 17 to 21. The first of them is the origin world, which the test of pulled rows fills
    // in.
    for (int i = 0; i < 5; ++i)
        row.push_back(none());
    row.push_back(false);
    row.push_back(none());
    row.push_back(false);
    for (int i = 0; i < 5; ++i)
        row.push_back(none());
    return row;
}

// `manifest_id` is the only link to a path, so an entry without its manifest row has no path to
// show.
Row stage_entry(std::uint64_t id, std::uint64_t stage_id, std::uint64_t manifest_id,
                const char* checksum) {
    return {id,           stage_id,       manifest_id, text(checksum), none(),
            text("file"), text("modify"), none(),      std::int64_t{0}};
}

Row branch_head(std::uint64_t id, const char* branch, const char* commit_id) {
    return {id, text("w"), text(branch), text(commit_id), std::int64_t{0}};
}

// Unlike a fixture that connects in `SetUp`, this one leaves `insert` and `connect` to each test,
// because the rows must be there before the client subscribes.
class VersionReads : public ::testing::Test {
  protected:
    void SetUp() override {
        auto started = standin::Service::start();
        ASSERT_TRUE(started) << started.error();
        service = std::move(*started);
        token = service->issue_token();
        // The identity is taken from the token before any connection exists, so a test can insert
        // stages owned by the user it will connect as. `connect` uses the same token for that
        // reason.
        me = *service->identity_of(token);
    }

    // All rows go into one transaction, and the first failing insert ends it with its error.
    void insert(const char* table, std::vector<Row> rows) {
        ASSERT_TRUE(service->transact([&](standin::Database& db) -> vorn::Result<void> {
            for (auto& row : rows)
                if (auto ok = db.insert(table, row); !ok) return ok;
            return {};
        }));
    }

    void connect() {
        auto opened =
            live_session::SpacetimeClient::connect({service->uri(), "vorn-vfs", token, {}, {}, 5s});
        ASSERT_TRUE(opened) << opened.error().display();
        client = *opened;
        auto done = std::make_shared<std::promise<void>>();
        // Whole tables, without a world filter; choosing the right world and branch is left to the
        // commands under test.
        std::vector<std::string> queries;
        for (const char* table :
             {"stages", "stage_entries", "manifest_entries", "commits", "commit_manifest_entries",
              "branch_heads", "merge_conflicts", "remote_refs"})
            queries.push_back(std::string("SELECT * FROM ") + table);
        // The callbacks hold the promise through a shared pointer, so it lives on if `connect`
        // returns first.
        client->connection().subscribe(
            std::move(queries),
            {[done] { done->set_value(); }, [done](const std::string&) { done->set_value(); }});
        ASSERT_EQ(done->get_future().wait_for(10s), std::future_status::ready);
        // The identity can come later than the rows, and `Status` needs it to find the user's own
        // stage.
        for (int i = 0; i < 500 && !client->identity(); ++i)
            std::this_thread::sleep_for(10ms);
        ASSERT_TRUE(client->identity());
    }

    // The command as the task runs it, with the session's world "w" and branch "main".
    std::string reply(scripting::VcsCommand command) {
        // Static, so that promise names stay unique across all tests of the process.
        static int n = 0;
        const std::string promise = "promise_read" + std::to_string(++n);
        scripting::register_pending_promise(promise);
        // Credential and scene file system stay unset, as these reads use neither.
        VcsTaskHandles handles;
        handles.default_world = "w";
        handles.default_branch = "main";
        handles.db_client = client;
        run_world_vcs_command(std::move(command), promise, std::move(handles));
        scripting::drain_async_completions();
        auto settled = scripting::take_settled_promise(promise);
        if (!settled) return "<not settled>";
        const auto* text = std::get_if<std::string>(&settled->data);
        return text ? *text : "<not a string>";
    }

    std::unique_ptr<standin::Service> service;
    std::string token;
    dbclient::U256 me;
    std::shared_ptr<live_session::SpacetimeClient> client;
};

// A dirty path is left out of `dirty` only when it is staged with the same checksum. "/same" (s1
// and s1) is just staged, "/again" (a2 now, a1 staged) is in both lists, and "/new" is just dirty.
TEST_F(VersionReads, StatusSplitsDirtyAndStagedPathsByTheirChecksums) {
    // An owner different from `me`, for a stage that has the same name.
    dbclient::U256 other{};
    other.le[0] = 9;
    // The ignore file is clean on purpose: it is listed by its name, whether or not it has
    // changed.
    insert("manifest_entries", {manifest(1, "/same", "s1", true), manifest(2, "/again", "a2", true),
                                manifest(3, "/new", "n1", true), manifest(4, "/clean", "c1", false),
                                manifest(5, "/x/.pdignore", "i1", false)});
    insert("stages", {stage(10, other, "default"), stage(11, me, "default")});
    // another user's stage of that name, and an entry whose manifest row never arrived
    insert("stage_entries", {stage_entry(20, 10, 3, "n1"), stage_entry(21, 11, 1, "s1"),
                             stage_entry(22, 11, 2, "a1"), stage_entry(23, 11, 99, "z")});
    connect();
    const std::string id = standin::identity_hex(me);
    // Stage 10 belongs to the other user, so its entry for "/new" does not count as staged. Entry
    // 23 points to manifest row 99, which does not exist, and is dropped without an error.
    EXPECT_EQ(reply(vcs::Status{"", "", "default"}),
              R"({"dirty":[{"checksum_sha256":"a2","dirtied_by":null,"dirty_since_micros":7,)"
              R"("path":"/again"},{"checksum_sha256":"n1","dirtied_by":null,)"
              R"("dirty_since_micros":7,"path":"/new"}],"ignore_files":["/x/.pdignore"],)"
              R"("local_identity":")" +
                  id +
                  R"(","staged":[{"path":"/same","staged_action":"modify",)"
                  R"("staged_checksum":"s1"},{"path":"/again","staged_action":"modify",)"
                  R"("staged_checksum":"a1"}]})");
    // no stage of that name: every dirty path is listed
    const std::string none_staged = reply(vcs::Status{"w", "main", "elsewhere"});
    // "/same" is back among the dirty paths, as there is no longer a staged checksum that equals
    // its own.
    EXPECT_NE(none_staged.find(R"("path":"/same")"), std::string::npos) << none_staged;
    EXPECT_NE(none_staged.find(R"("staged":[])"), std::string::npos) << none_staged;
    // a branch the cache knows nothing of
    EXPECT_EQ(reply(vcs::Status{"w", "dev", "default"}),
              R"({"dirty":[],"ignore_files":[],"local_identity":")" + id + R"(","staged":[]})");
}

TEST_F(VersionReads, LogAndHeadReadTheBranchFromTheCache) {
    // The arguments are id, parent, branch and time. "D" is the newest but lies on "dev", so it
    // must not appear in the log of "main".
    insert("commits", {commit("A", {}, "main", 1), commit("B", "A", "main", 5),
                       commit("C", "B", "main", 5), commit("D", "C", "dev", 9)});
    insert("branch_heads", {branch_head(1, "main", "C")});
    connect();
    // B and C share a time: they keep the cache's order
    std::vector<std::string> tied;
    // The order of the tied commits is taken from the cache and not assumed, and the expectations
    // below are built from it.
    for (const auto& row : client->all_commits())
        if (row.commit_id == "B" || row.commit_id == "C") tied.push_back(row.commit_id);
    ASSERT_EQ(tied.size(), 2u);
    const std::string first = tied[0];
    // The parent depends on which commit came first: "A" for "B", "B" for "C".
    EXPECT_EQ(reply(vcs::Log{"", "", 1}),
              R"([{"commit_id":")" + first + R"(","parent_commit_id":")" +
                  (first == "B" ? "A" : "B") +
                  R"(","branch":"main","tag":null,"message":"m","created_at_micros":5,)"
                  R"("tessaloy_pushed":false,"tessaloy_commit_id":null}])");
    // Limit 0 means no limit, 2 cuts off the oldest commit, and 10 is more than the three there
    // are.
    struct Case {
        std::uint32_t limit;
        std::vector<std::string> ids;
    } cases[] = {
        {0, {tied[0], tied[1], "A"}}, {2, {tied[0], tied[1]}}, {10, {tied[0], tied[1], "A"}}};
    for (const auto& c : cases) {
        const std::string log = reply(vcs::Log{"w", "main", c.limit});
        std::vector<std::string> ids;
        // The search text is 13 characters long, so the one-letter id starts at `at + 13`. Its
        // leading quote keeps it from matching inside "parent_commit_id" or "tessaloy_commit_id".
        for (auto at = log.find("\"commit_id\":\""); at != std::string::npos;
             at = log.find("\"commit_id\":\"", at + 1))
            ids.push_back(log.substr(at + 13, 1));
        EXPECT_EQ(ids, c.ids) << log;
    }
    EXPECT_EQ(reply(vcs::Log{"w", "nowhere", 0}), "[]");
    // The head comes from its own table and not from the newest commit: "dev" has commit "D" but
    // no head row, so the reply for it is empty.
    EXPECT_EQ(reply(vcs::Head{"", ""}), "C");
    EXPECT_EQ(reply(vcs::Head{"w", "dev"}), "");  // no head row: no commits, no failure
}

// Covers a path that is kept, one that is removed and one that is removed and comes back, along
// the chain A, B, C, E.
TEST_F(VersionReads, ShowListsACommitsOwnChangesAndTreeItsWholeFileSet) {
    insert("commits", {commit("A", {}, "main", 1), commit("B", "A", "main", 2),
                       commit("C", "B", "main", 3), commit("E", "C", "main", 4)});
    // `Tree` combines the entries of a commit and its ancestors, and for each path the nearest one
    // counts. Seen from "C", "/kept" comes from "A" and "/back" from "C", while the tombstone in
    // "B" hides "/gone".
    insert("commit_manifest_entries",
           {commit_file(1, "A", "/kept", "file"), commit_file(2, "A", "/gone", "file"),
            commit_file(3, "A", "/back", "file"), commit_file(4, "B", "/gone", "tombstone"),
            commit_file(5, "B", "/back", "tombstone"), commit_file(6, "C", "/back", "file")});
    connect();
    const std::string shown = reply(vcs::Show{"B"});
    // `rfind` with position 0 matches only at the start, which makes this a prefix test.
    EXPECT_EQ(shown.rfind(R"({"commit":{"branch":"main","commit_id":"B",)", 0), 0u) << shown;
    EXPECT_NE(shown.find(R"("kind":"tombstone","path":"/gone")"), std::string::npos) << shown;
    // "E" changed nothing itself. Its list is empty although its tree is not.
    EXPECT_NE(reply(vcs::Show{"E"}).find(R"("entries":[])"), std::string::npos);
    const std::string tree = reply(vcs::Tree{"C"});
    EXPECT_NE(tree.find(R"("path":"/kept")"), std::string::npos) << tree;
    EXPECT_NE(tree.find(R"("path":"/back")"), std::string::npos) << tree;
    EXPECT_EQ(tree.find(R"("path":"/gone")"), std::string::npos) << tree;
    // Seen from "B" the path is still removed; the entry in the later "C" must not count.
    EXPECT_EQ(reply(vcs::Tree{"B"}).find(R"("path":"/back")"), std::string::npos);
    EXPECT_EQ(reply(vcs::Show{"nope"}), "ERR:show: commit nope not found");
    EXPECT_EQ(reply(vcs::Tree{"nope"}), "ERR:tree: commit nope not found");
}

TEST_F(VersionReads, MergeConflictsRemoteRefsAndPulledRowsReadTheCache) {
    // The third column is the target branch and the fourth the source. The second row is the
    // reverse merge, so asking for the default "main" must return the first row only.
    insert("merge_conflicts",
           {{std::uint64_t{1}, text("w"), text("main"), text("dev"), text("s1"), text("t1"),
             text("/a"), text("both_modified"), none(), text("sa"), text("ta")},
            {std::uint64_t{2}, text("w"), text("dev"), text("main"), text("s2"), text("t2"),
             text("/b"), text("both_added"), none(), none(), none()}});
    // "upstream" is inserted first and has the larger numbers, so neither row order nor values
    // could lead to "origin" by accident.
    insert("remote_refs", {{std::uint64_t{1}, text("w"), text("upstream"), text("main"), text("p0"),
                            text("l0"), std::uint64_t{9}, std::int64_t{1}},
                           {std::uint64_t{2}, text("w"), text("origin"), text("main"), text("p1"),
                            text("l1"), std::uint64_t{3}, std::int64_t{-5}}});
    // The index numbers follow the layout in `manifest`: 16 is the origin kind, "local" by
    // default, and 17 the world it came from.
    Row pulled = manifest(1, "/lib/x", "x1", false);
    pulled[16] = text("pulled");
    pulled[17] = text("other-world");
    insert("manifest_entries", {pulled, manifest(2, "/mine", "m1", false)});
    connect();
    // The missing base checksum appears as null and is not left out.
    EXPECT_EQ(reply(vcs::MergeConflicts{"", ""}),
              R"([{"base_sha":null,"kind":"both_modified","path":"/a","source_branch":"dev",)"
              R"("source_commit_id":"s1","source_sha":"sa","target_commit_id":"t1",)"
              R"("target_sha":"ta"}])");
    EXPECT_EQ(reply(vcs::MergeConflicts{"other", ""}), "[]");
    // An empty remote name selects "origin", and the negative time is passed on unchanged.
    EXPECT_EQ(reply(vcs::RemoteRef{"", ""}),
              R"({"behind_count":3,"branch":"main","fetched_at_micros":-5,"local_commit_id":"l1",)"
              R"("pondrake_commit_id":"p1","remote":"origin"})");
    // No matching row is an answer and not an error: the text is the JSON literal null.
    EXPECT_EQ(reply(vcs::RemoteRef{"dev", ""}), "null");
    const std::string rows = reply(vcs::PulledManifest{"", ""});
    EXPECT_TRUE(rows.starts_with(R"([{"blob_sha256":null,"checksum":"x1",)")) << rows;
    EXPECT_NE(rows.find(R"("origin_world_guid":"other-world","path":"/lib/x")"), std::string::npos)
        << rows;
    // "/mine" has the origin "local", so it is not a pulled row.
    EXPECT_EQ(rows.find("/mine"), std::string::npos) << rows;
}

// Guards against a command kind that was added to the variant but not to the dispatch. The index
// sequence goes through all the alternatives at compile time, so a new kind is covered without a
// change here.
TEST_F(VersionReads, EveryKindIsCarriedWithAClient) {
    connect();
    // Default fields: each kind is refused or answered in its own words, none is left out.
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        (
            [&] {
                // The payload has default fields, so an "ERR:" reply is fine; only the text for an
                // unhandled kind fails the test.
                const std::string text = reply(std::variant_alternative_t<I, vcs::VcsPayload>{});
                EXPECT_EQ(text.find("does not carry"), std::string::npos)
                    << vcs::command_kind_name(I) << ": " << text;
            }(),
            ...);
    }
    (std::make_index_sequence<vcs::kCommandKinds>{});
}

}  // namespace
}  // namespace vorn::engine
