#include <gtest/gtest.h>

#include <algorithm>
#include <future>

#include "standin_fixture.hpp"
#include "vorn_world_module/manifest_index.hpp"
#include "vorn_world_module/tables.hpp"
#include "vorn_world_module/update.hpp"

namespace vorn::world_module {
namespace {

namespace standin = dbclient::standin;
using dbclient::test::await;
using namespace std::chrono_literals;

TEST(TableRegistry, ListsEveryTableInNameOrderWithItsUniqueColumns) {
    std::vector<std::string> names;
// Each entry of the module's table list expands to one push_back of the table's name as text. This
// gives the list's own order, against which the registry is compared position by position.
#define VORN_NAME(table, Record, module) names.push_back(#table);
    VORN_MODULE_TABLES(VORN_NAME)
#undef VORN_NAME
    auto registry = table_registry();
    ASSERT_EQ(registry.size(), 22u);
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
    for (std::size_t i = 0; i < registry.size(); ++i)
        EXPECT_EQ(registry[i].name, names[i]);
    // Collects the unique columns in the order the registry holds them, so the expected lists
    // below fix that order too: row_id before token. An unknown table name gives an empty list and
    // fails the comparison.
    auto columns = [&](std::string_view table) {
        std::vector<std::string> out;
        for (const auto& spec : registry)
            if (spec.name == table)
                for (const auto& [name, read] : spec.unique_columns)
                    out.push_back(name);
        return out;
    };
    EXPECT_EQ(columns("pending_destructive_ops"), (std::vector<std::string>{"row_id", "token"}));
    EXPECT_EQ(columns("world_meta_mirror"), (std::vector<std::string>{"world_guid"}));
    EXPECT_EQ(columns("module_config"), (std::vector<std::string>{"id"}));
    EXPECT_EQ(columns("commits"), (std::vector<std::string>{"commit_id"}));
}

TEST(ProcedureReplies, DecodeTheResultSum) {
    // Runs the given callback on a fresh writer and returns the raw bytes, so each reply below is
    // spelled out field by field in wire order.
    auto bytes = [](auto write) {
        dbclient::Writer w;
        write(w);
        return w.bytes;
    };
    // The first byte picks the arm of the result: 0 is success, followed here by the URL string
    // and a u64, and 1 is the module's refusal, followed by its error text.
    auto url = decode_blob_url_reply(bytes([](auto& w) {
        dbclient::write_u8(w, 0);
        dbclient::write_string(w, "http://b/x");
        dbclient::write_u64(w, 3600);
    }));
    ASSERT_TRUE(url);
    EXPECT_EQ(*url, (BlobUrlResult{"http://b/x", 3600}));
    auto refused = decode_blob_url_reply(bytes([](auto& w) {
        dbclient::write_u8(w, 1);
        dbclient::write_string(w, "no such blob");
    }));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), (ProcedureFailure{ProcedureFailure::Kind::Module, "no such blob"}));

    // Two nested tags: 0 says the call succeeded, 1 says the optional text is absent. A missing
    // blob is therefore a success holding nullopt, not a failure.
    auto absent = decode_text_blob_reply(Bytes{0, 1});
    ASSERT_TRUE(absent);
    EXPECT_EQ(*absent, std::nullopt);
    // A unit reply has no payload, so the success tag alone is a whole message.
    EXPECT_TRUE(decode_unit_reply(Bytes{0}));

    // Three ways to be malformed: a result tag that is neither 0 nor 1, no tag at all, and a
    // success whose option tag is 3. Each must be reported as Client, which keeps undecodable
    // replies apart from errors the module itself sent.
    for (const Bytes& bad : {Bytes{2}, Bytes{}, Bytes{0, 3}}) {
        auto text = decode_text_blob_reply(bad);
        ASSERT_FALSE(text);
        EXPECT_EQ(text.error().kind, ProcedureFailure::Kind::Client);
        EXPECT_TRUE(
            text.error().text.starts_with("Failed to BSATN deserialize procedure return value"))
            << text.error().text;
    }
}

// Every row gets row_id 1 and world "w", so rows in these tests differ only by branch, path and
// flags. The indexes have to keep such rows apart without relying on the id.
ManifestEntryRow manifest(std::string path, bool dirty, std::string branch = "main") {
    ManifestEntryRow row;
    row.row_id = 1;
    row.world_guid = "w";
    row.branch = std::move(branch);
    row.path = std::move(path);
    row.checksum_sha_256 = "c1";
    row.kind = "file";
    row.dirty = dirty;
    return row;
}

// Sorted so that the tests don't depend on the order inside the index. A branch without entries
// comes back as an empty list here, so tests that care about nullopt ask the index directly.
std::vector<std::string> dirty_paths(const ManifestIndexes& ix, const std::string& branch) {
    std::vector<std::string> out;
    if (auto entries = ix.dirty->entries("w", branch))
        for (const auto& e : *entries)
            out.push_back(e.path);
    std::sort(out.begin(), out.end());
    return out;
}

TEST(ManifestIndexes, DirtyEntriesFollowInsertsUpdatesAndDeletes) {
    ManifestIndexes ix;
    auto a = manifest("/vorn/source/a.lua", true);
    a.dirty_by = Identity{};
    // The identity is stored with its lowest byte first, so byte 31 is the most significant one
    // and comes first in the hex text: "ff" and then 62 zeros, 64 digits in all.
    a.dirty_by->le[31] = 0xff;
    ix.on_insert(a);
    ix.on_insert(manifest("/vorn/source/a.lua", true, "dev"));
    ix.on_insert(manifest("/vorn/source/clean.lua", false));
    EXPECT_EQ(dirty_paths(ix, "main"), (std::vector<std::string>{"/vorn/source/a.lua"}));
    EXPECT_EQ(dirty_paths(ix, "dev"), (std::vector<std::string>{"/vorn/source/a.lua"}));
    auto entry = (*ix.dirty->entries("w", "main"))[0];
    EXPECT_EQ(entry.dirty_by, "ff" + std::string(62, '0'));

    auto moved = a;
    moved.path = "/vorn/source/b.lua";
    moved.checksum_sha_256 = "c2";
    moved.dirty_by.reset();
    // The path itself changes, so the index needs the old row to find the entry to drop and the
    // new row to add its replacement. The cleared dirty_by must not survive from the old entry.
    ix.on_update(a, moved);
    entry = (*ix.dirty->entries("w", "main"))[0];
    EXPECT_EQ(entry.path, "/vorn/source/b.lua");
    EXPECT_EQ(entry.checksum_sha_256, "c2");
    EXPECT_EQ(entry.dirty_by, std::nullopt);

    auto cleaned = moved;
    cleaned.dirty = false;
    // Turning the flag off counts as a removal. When a branch loses its last entry the lookup
    // answers nullopt, not an empty list.
    ix.on_update(moved, cleaned);
    EXPECT_EQ(ix.dirty->entries("w", "main"), std::nullopt);     // the branch's last one
    ix.on_delete(manifest("/vorn/source/x.lua", true, "gone"));  // nothing there: no change
    ix.on_delete(manifest("/vorn/source/a.lua", false, "dev"));  // whatever its flag
    EXPECT_EQ(ix.dirty->entries("w", "dev"), std::nullopt);
}

// The file name has to match as a whole: my.gitignore merely ends in .gitignore and is left out,
// while deep/.gitignore counts in any directory. A tombstone is left out even though its path
// fits.
TEST(ManifestIndexes, IgnoreFilesAreLiveIgnorePathsOnly) {
    ManifestIndexes ix;
    auto tomb = manifest("/vorn/source/.pdignore", false);
    tomb.kind = "tombstone";
    ix.on_insert(tomb);
    ix.on_insert(manifest("/vorn/source/my.gitignore", false));
    ix.on_insert(manifest("/vorn/source/deep/.gitignore", false));
    auto paths = ix.ignore_files->paths("w", "main");
    ASSERT_TRUE(paths);
    EXPECT_EQ(*paths, (std::vector<std::string>{"/vorn/source/deep/.gitignore"}));
    auto revived = tomb;
    revived.kind = "file";
    // Only the kind changes, from tombstone to file, and that alone brings the path in: one path
    // before, two after.
    ix.on_update(tomb, revived);
    EXPECT_EQ(ix.ignore_files->paths("w", "main")->size(), 2u);
    ix.on_delete(revived);
    ix.on_delete(manifest("/vorn/source/deep/.gitignore", false));
    EXPECT_EQ(ix.ignore_files->paths("w", "main"), std::nullopt);
}

// Fixture for the tests that need a live connection with this module's tables and row checks.
class ModuleTables : public dbclient::test::StandinTest {
  protected:
    // Opens a connection that knows every registered table. Any check_message the caller set in
    // the events is replaced by the full row decoding, whose chain of errors is flattened into one
    // text.
    std::shared_ptr<dbclient::Connection> open(dbclient::ConnectionEvents events = {}) {
        auto o = options();
        o.tables = table_registry();
        events.check_message = [](const dbclient::ServerMessage& m) -> vorn::Result<void> {
            auto checked = check_message_rows(m);
            if (!checked) return vorn::make_error(checked.error().full_text());
            return {};
        };
        return connect(std::move(o), std::move(events));
    }
};

TEST_F(ModuleTables, HandlesReadCopiesAndFindByEveryUniqueColumn) {
    ASSERT_TRUE(service->transact([](standin::Database& db) -> vorn::Result<void> {
        // Values are given in column order. A failed insert is returned at once, so the assertion
        // around the transaction reports it.
        auto ok = db.insert(
            "pending_destructive_ops",
            {std::uint64_t{4}, std::string("abc-def-ghi"), dbclient::U256{}, std::string("reset"),
             std::string("{}"), std::string("w"), std::int64_t{1}, std::int64_t{2}});
        if (!ok) return ok;
        return db.insert("world_meta_mirror", {std::string("w"), std::string("owner"),
                                               std::string("public"), std::int64_t{3}, true});
    }));
    auto conn = open();
    ASSERT_TRUE(conn);
    // The handles below are read without waiting, so the rows must already be in the cache when
    // subscribe returns.
    ASSERT_TRUE(subscribe(*conn, {"SELECT * FROM pending_destructive_ops",
                                  "SELECT * FROM world_meta_mirror WHERE world_guid = 'w'"}));
    TableHandle<PendingDestructiveOp> ops(conn);
    auto by_token = ops.find("token", std::string_view("abc-def-ghi"));
    auto by_id = ops.find("row_id", std::uint64_t{4});
    ASSERT_TRUE(by_token && by_id);
    EXPECT_EQ(*by_token, *by_id);
    // A key that matches no row gives nullopt.
    EXPECT_EQ(ops.find("row_id", std::uint64_t{5}), std::nullopt);
    TableHandle<WorldMetaMirror> meta(conn);
    ASSERT_EQ(meta.rows().size(), 1u);
    EXPECT_EQ(meta.find("world_guid", std::string_view("w"))->owner_user_id, "owner");
    EXPECT_TRUE(TableHandle<TrashEntry>(conn).rows().empty());  // never subscribed
}

TEST_F(ModuleTables, ManifestCallbacksKeepTheIndexesOfTheCache) {
    auto conn = open();
    ASSERT_TRUE(conn);
    ManifestIndexes ix;
    // Attached before subscribing, so that no row can enter the cache ahead of the callbacks that
    // feed the indexes.
    ix.attach(TableHandle<ManifestEntryRow>(conn));
    ASSERT_TRUE(subscribe(*conn, {"SELECT * FROM manifest_entries WHERE world_guid = 'w'"}));
    const auto* schema = standin::find_table(standin::world_module_tables(), "manifest_entries");
    // Sized from the schema, so the columns not set below keep a default Value. Column 11 is the
    // dirty flag, the only one changed between the insert and the update.
    standin::Row row(schema->columns.size(), standin::Value{});
    row[0] = std::uint64_t{1};
    row[1] = std::string("w");
    row[2] = std::string("main");
    row[3] = std::string("/vorn/source/a.lua");
    row[4] = std::string("g");
    row[6] = std::string("c");
    row[7] = std::string("file");
    row[10] = true;
    row[11] = true;
    row[16] = std::string("local");
    row[22] = false;
    row[24] = false;
    ASSERT_TRUE(service->transact(
        [&](standin::Database& db) { return db.insert("manifest_entries", row); }));
    // The transaction may return before the change has reached the indexes, so this looks every 10
    // ms, up to 200 times or about 2 seconds, and stops as soon as the entry shows up.
    for (int i = 0; i < 200 && !ix.dirty->entries("w", "main"); ++i)
        std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(ix.dirty->entries("w", "main"));
    row[11] = false;
    ASSERT_TRUE(service->transact(
        [&](standin::Database& db) { return db.update("manifest_entries", row); }));
    // The same wait the other way round, until the entry is gone.
    for (int i = 0; i < 200 && ix.dirty->entries("w", "main"); ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(ix.dirty->entries("w", "main"), std::nullopt);
}

TEST_F(ModuleTables, TheGeneratedProceduresAnswerTypedOutcomes) {
    standin::add_blob_calls(*service);
    auto conn = open();
    ASSERT_TRUE(conn);
    // Shared with the callback, so the promise stays alive even if the reply comes after the test
    // has given up and returned.
    auto text = std::make_shared<std::promise<ProcedureOutcome<std::optional<std::string>>>>();
    get_text_blob(*conn, std::string(64, 'a'),
                  [text](auto outcome) { text->set_value(std::move(outcome)); });
    auto text_future = text->get_future();
    auto missing = await(text_future, "get_text_blob");
    ASSERT_TRUE(missing) << missing.error().text;
    EXPECT_EQ(*missing, std::nullopt);

    auto url = std::make_shared<std::promise<ProcedureOutcome<BlobUrlResult>>>();
    get_blob_url(*conn, "world", std::string(64, 'b'),
                 [url](auto outcome) { url->set_value(std::move(outcome)); });
    auto url_future = url->get_future();
    auto refused = await(url_future, "get_blob_url");  // the module holds no such blob
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, ProcedureFailure::Kind::Module);
    // The refusal has to name the hash that was asked for.
    EXPECT_NE(refused.error().text.find(std::string(64, 'b')), std::string::npos);
}

TEST_F(ModuleTables, ARowThatDoesNotDecodeEndsTheConnectionAndStaysOutOfTheCache) {
    auto conn = open();
    ASSERT_TRUE(conn);
    ASSERT_TRUE(subscribe(*conn, {"SELECT * FROM stages"}));
    // The cache's own checks read only the key; the row decoding finds the short row.
    dbclient::Writer w;
    dbclient::write_u64(w, 9);
    dbclient::write_string(w, "w");
    service->send_message(dbclient::TransactionUpdate{
        {{1,
          {{"stages", {dbclient::PersistentTableRows{dbclient::make_row_list({w.bytes}), {}}}}}}}});
    ASSERT_TRUE(conn->wait_for_exit(10s));
    EXPECT_NE(conn->pump_exit()->reason.find("TableUpdate<Stage>"), std::string::npos)
        << conn->pump_exit()->reason;
    // The good key must not be enough to store the row: the message is refused before anything
    // from it is applied.
    EXPECT_TRUE(TableHandle<Stage>(conn).rows().empty());
}

}  // namespace
}  // namespace vorn::world_module
