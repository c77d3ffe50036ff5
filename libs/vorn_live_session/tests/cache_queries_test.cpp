#include <gtest/gtest.h>

#include <algorithm>
#include <future>

#include <nlohmann/json.hpp>

#include "cache_rows.hpp"
#include "service.hpp"
#include "vorn_live_session/spacetime_client.hpp"

namespace vorn::live_session {
namespace {

namespace standin = dbclient::standin;
using standin::Row;
using standin::Value;
using namespace test_rows;
using namespace std::chrono_literals;

Row commit_file(std::uint64_t id, const char* commit_id, const char* path, const char* checksum,
                const char* kind, bool is_text) {
    return {id,         text(commit_id), text("w"),      text("main"), std::uint64_t{0},
            text(path), text("g"),       text(checksum), none(),       text(kind),
            none(),     is_text,         none(),         none(),       none(),
            none(),     none(),          none(),         none(),       false};
}

class CacheQueries : public ::testing::Test {
  protected:
    void SetUp() override {
        auto started = standin::Service::start();
        ASSERT_TRUE(started) << started.error();
        service = std::move(*started);
        token = service->issue_token();
    }

    std::shared_ptr<SpacetimeClient> connect_and_subscribe(std::vector<std::string> queries) {
        auto client = SpacetimeClient::connect({service->uri(), "vorn-vfs", token, {}, {}, 5s});
        if (!client) {
            ADD_FAILURE() << client.error().display();
            return nullptr;
        }
        auto done = std::make_shared<std::promise<void>>();
        (*client)->connection().subscribe(
            std::move(queries),
            {[done] { done->set_value(); }, [done](const std::string&) { done->set_value(); }});
        EXPECT_EQ(done->get_future().wait_for(10s), std::future_status::ready);
        for (int i = 0; i < 500 && !(*client)->identity(); ++i)
            std::this_thread::sleep_for(10ms);
        return *client;
    }

    void insert(const char* table, std::vector<Row> rows) {
        ASSERT_TRUE(service->transact([&](standin::Database& db) -> vorn::Result<void> {
            for (auto& row : rows)
                if (auto ok = db.insert(table, row); !ok) return ok;
            return {};
        }));
    }

    std::unique_ptr<standin::Service> service;
    std::string token;
};

TEST_F(CacheQueries, AnEmptyCacheAnswersNothing) {
    auto client = connect_and_subscribe({"SELECT * FROM commits"});
    ASSERT_TRUE(client);
    EXPECT_EQ(client->count_manifest_entries("w", "main"), 0u);
    EXPECT_EQ(client->cache_diagnostics("w", "main"),
              "manifest=0 acl=0 meta_total=0 meta_world=0 module_config=0 branch_heads=0 "
              "stages=0");
    EXPECT_TRUE(client->list_commits("w", "main", 0).empty());
    EXPECT_EQ(client->find_commit("A"), std::nullopt);
    EXPECT_TRUE(client->commit_ancestry("").empty());
    EXPECT_EQ(client->commit_ancestry("unknown"), std::vector<std::string>{"unknown"});
    EXPECT_EQ(client->text_checksum_at("", "/p"), std::nullopt);
    EXPECT_EQ(client->blob_is_text("b"), std::nullopt);
}

TEST_F(CacheQueries, CommitsListNewestFirstAndWalkTheirParents) {
    insert("commits",
           {commit("A", {}, "main", 1), commit("B", "A", "main", 3), commit("C", "B", "main", 3),
            commit("D", "A", "dev", 9), commit("X", "Y", "main", 0), commit("Y", "X", "main", 0)});
    auto client = connect_and_subscribe({"SELECT * FROM commits"});
    ASSERT_TRUE(client);
    auto ids = [](const std::vector<CommitInfo>& list) {
        std::vector<std::string> out;
        for (const auto& c : list)
            out.push_back(c.commit_id);
        return out;
    };
    auto all = client->list_commits("w", "main", 0);
    ASSERT_EQ(all.size(), 5u);
    EXPECT_EQ(all[0].created_at_micros, 3);
    EXPECT_EQ(all[2].commit_id, "A");
    EXPECT_EQ(ids(client->list_commits("w", "main", 1)).size(), 1u);
    EXPECT_EQ(client->find_commit("D")->branch, "dev");
    EXPECT_EQ(client->find_commit("B")->parent_commit_id, "A");
    EXPECT_EQ(client->commit_ancestry("C"), (std::vector<std::string>{"C", "B", "A"}));
    EXPECT_EQ(client->commit_ancestry("X"), (std::vector<std::string>{"X", "Y"}));
}

TEST_F(CacheQueries, TheNearestAncestorDecidesATextChecksum) {
    insert("commits", {commit("A", {}, "main", 1), commit("B", "A", "main", 2),
                       commit("C", "B", "main", 3), commit("D", "A", "dev", 4)});
    insert("commit_manifest_entries", {commit_file(1, "A", "/t.lua", "old", "file", true),
                                       commit_file(2, "B", "/t.lua", "new", "file", true),
                                       commit_file(3, "C", "/gone.lua", "x", "file", true),
                                       commit_file(4, "A", "/gone.lua", "y", "file", true),
                                       commit_file(5, "C", "/gone.lua.bak", "z", "tombstone", true),
                                       commit_file(6, "B", "/bin", "b", "file", false),
                                       commit_file(7, "D", "/dev.lua", "d", "file", true)});
    auto client =
        connect_and_subscribe({"SELECT * FROM commits", "SELECT * FROM commit_manifest_entries"});
    ASSERT_TRUE(client);
    EXPECT_EQ(client->text_checksum_at("C", "/t.lua"), "new");
    EXPECT_EQ(client->text_checksum_at("A", "/t.lua"), "old");
    EXPECT_EQ(client->text_checksum_at("C", "/gone.lua.bak"), std::nullopt);
    EXPECT_EQ(client->text_checksum_at("C", "/bin"), std::nullopt);
    EXPECT_EQ(client->text_checksum_at("C", "/dev.lua"), std::nullopt);  // another branch
    EXPECT_EQ(client->commit_files("B").size(), 2u);
}

TEST_F(CacheQueries, OwnStagesAreThoseOfThisClientsIdentity) {
    const dbclient::U256 mine = *service->identity_of(token);
    insert("stages", {stage(1, dbclient::U256{}, "default"), stage(2, mine, "default")});
    auto client = connect_and_subscribe({"SELECT * FROM stages"});
    ASSERT_TRUE(client);
    EXPECT_EQ(client->find_own_stage("w", "main", "default"), 2u);
    EXPECT_EQ(client->find_own_stage("w", "main", "other"), std::nullopt);
    EXPECT_EQ(client->cache_diagnostics("w", "main"),
              "manifest=0 acl=0 meta_total=0 meta_world=0 module_config=0 branch_heads=0 "
              "stages=2");
}

// A manifest row of world "w" with its origin; every optional column absent.
Row manifest_row(std::uint64_t id, const char* branch, const char* path, const char* origin_kind) {
    Row row{id,           text("w"), text(branch),     text(path), text("g"), none(), text("c1"),
            text("file"), none(),    none(),           true,       false,     none(), none(),
            none(),       none(),    text(origin_kind)};
    for (int i = 0; i < 5; ++i)
        row.push_back(none());
    row.push_back(false);   // is_override
    row.push_back(none());  // refs_json
    row.push_back(false);   // conflicted
    for (int i = 0; i < 5; ++i)
        row.push_back(none());
    return row;
}

std::vector<std::string> pulled_texts(const SpacetimeClient& client, const char* branch) {
    std::vector<std::string> out;
    auto entries = client.pulled_manifest_entries("w", branch);
    for (nlohmann::json entry; entries.next(entry);)
        out.push_back(entry.dump());
    return out;
}

TEST_F(CacheQueries, PulledEntriesAreTheBranchsRowsPulledFromElsewhere) {
    Row pinned = manifest_row(4, "main", "/lib/pinned", "pulled");
    pinned[8] = text("b1");
    pinned[9] = std::uint64_t{12};
    pinned[17] = text("w2");
    pinned[21] = text("oc");
    insert("manifest_entries",
           {manifest_row(1, "main", "/lib/a", "pulled"), manifest_row(2, "dev", "/lib/b", "pulled"),
            manifest_row(3, "main", "/lib/c", "Pulled"), manifest_row(5, "main", "/own", "local"),
            pinned});
    auto client = connect_and_subscribe({"SELECT * FROM manifest_entries"});
    ASSERT_TRUE(client);
    std::vector<std::string> expected{
        R"({"blob_sha256":null,"checksum":"c1","conflict_base_checksum":null,)"
        R"("conflict_theirs_blob_sha256":null,"conflict_theirs_checksum":null,)"
        R"("conflict_theirs_commit_id":null,"conflict_theirs_path":null,"conflicted":false,)"
        R"("dirty":false,"is_override":false,"kind":"file","origin_asset_guid":null,)"
        R"("origin_checksum":null,"origin_commit_id":null,"origin_path":null,)"
        R"("origin_world_guid":null,"path":"/lib/a","size_bytes":null})",
        R"({"blob_sha256":"b1","checksum":"c1","conflict_base_checksum":null,)"
        R"("conflict_theirs_blob_sha256":null,"conflict_theirs_checksum":null,)"
        R"("conflict_theirs_commit_id":null,"conflict_theirs_path":null,"conflicted":false,)"
        R"("dirty":false,"is_override":false,"kind":"file","origin_asset_guid":null,)"
        R"("origin_checksum":"oc","origin_commit_id":null,"origin_path":null,)"
        R"("origin_world_guid":"w2","path":"/lib/pinned","size_bytes":12})"};
    // Another branch, a differently cased origin and a local row stay out; the cache decides
    // the order.
    auto listed = pulled_texts(*client, "main");
    std::sort(listed.begin(), listed.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(listed, expected);
    EXPECT_EQ(pulled_texts(*client, "dev").size(), 1u);
    EXPECT_TRUE(pulled_texts(*client, "nowhere").empty());
}

TEST(SqlQuotes, AreDoubled) {
    EXPECT_EQ(escape_sql_quotes("it's"), "it''s");
    EXPECT_EQ(escape_sql_quotes("plain"), "plain");
    EXPECT_EQ(escape_sql_quotes(""), "");
}

TEST(CompactJson, KeysInByteOrderNoWhiteSpaceAndBrokenBytesShown) {
    struct Case {
        nlohmann::json value;
        const char* text;
    };
    const Case cases[] = {
        {nlohmann::json::parse(R"({ "b": 1, "a": [ true, null ], "B": { "z": "", "y": 2.5 } })"),
         R"({"B":{"y":2.5,"z":""},"a":[true,null],"b":1})"},
        {nlohmann::json("line\nbreak \"quoted\""), R"("line\nbreak \"quoted\"")"},
        {nlohmann::json(std::string("bad \xff byte")), "\"bad \xef\xbf\xbd byte\""},
        {nlohmann::json::array(), "[]"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(json_to_compact_text(c.value), c.text);
}

}  // namespace
}  // namespace vorn::live_session
