// The world module's tables in the client cache: the catalogue, the keys read from encoded
// rows, update pairing by primary key and the second unique column of the destructive-op
// tokens. Refusals come back as errors for the message loop to record, never as exceptions.

#include <gtest/gtest.h>

#include <algorithm>

#include "dbclient/module_tables.hpp"

namespace dbclient {
namespace {

// Builds one encoded row of branch_heads. A row is just its column values in order, so the order
// and the types of these writes must follow the table's spec. Only the three arguments vary: equal
// arguments give equal bytes, and two calls with the same row_id give two versions of one row.
Bytes branch_head(std::uint64_t row_id, std::string_view branch, std::string_view commit) {
    Writer w;
    write_u64(w, row_id);
    write_string(w, "world-1");
    write_string(w, branch);
    write_string(w, commit);
    write_i64(w, 1'700'000'000'000'000);
    return w.bytes;
}

// Builds one encoded row of pending_destructive_ops. Its first two columns, row_id and token, are
// the two unique ones, so a test can vary one and hold the other to choose which index is hit.
Bytes destructive_op(std::uint64_t row_id, std::string_view token) {
    Writer w;
    write_u64(w, row_id);
    write_string(w, token);
    write_u256(w, U256{});
    write_string(w, "vfs.remove");
    write_string(w, "{}");
    write_string(w, "world-1");
    write_i64(w, 0);
    write_i64(w, 300'000'000);
    return w.bytes;
}

// Builds one row of world_meta_mirror, which has no row_id: the world's guid comes first and is
// the key.
Bytes world_meta(std::string_view guid, std::string_view visibility) {
    Writer w;
    write_string(w, guid);
    write_string(w, "owner");
    write_string(w, visibility);
    write_i64(w, 0);
    write_i64(w, 0);
    return w.bytes;
}

// Copies the encoded bytes, undecoded, into a string, so that a comparison covers the whole row
// and not only its key.
std::string text(ByteView row) {
    return std::string(row.begin(), row.end());
}

TEST(ModuleTables, CatalogueInNameOrderWithTheirKeys) {
    const auto& tables = module_tables();
    // An assertion rather than an expectation, since front() and back() below need a list that is
    // not empty.
    ASSERT_EQ(tables.size(), 22u);
    EXPECT_TRUE(std::is_sorted(tables.begin(), tables.end(),
                               [](const auto& a, const auto& b) { return a.name < b.name; }));
    EXPECT_EQ(tables.front().name, "blob_records");
    EXPECT_EQ(tables.back().name, "world_user_data");
    for (const ModuleTable& t : tables) {
        // The first unique column is the table's primary key. The last branch expects row_id, so a
        // new table with another key needs a branch of its own here, and the count of 22 must
        // change with it.
        const std::string_view key = t.unique_columns.front().column;
        if (t.name == "commits")
            EXPECT_EQ(key, "commit_id");
        else if (t.name == "blob_records" || t.name == "text_blobs")
            EXPECT_EQ(key, "sha_256");
        else if (t.name == "checkout_state" || t.name == "world_meta_mirror")
            EXPECT_EQ(key, "world_guid");
        else if (t.name == "module_config")
            EXPECT_EQ(key, "id");
        else
            EXPECT_EQ(key, "row_id") << t.name;
        EXPECT_EQ(t.unique_columns.size(), t.name == "pending_destructive_ops" ? 2u : 1u) << t.name;
    }
    auto cache = ClientCache::create(module_table_specs());
    ASSERT_TRUE(cache);
    EXPECT_EQ(cache->table_names().size(), 22u);
}

TEST(ModuleTables, UpdatesPairByPrimaryKey) {
    auto cache = ClientCache::create(module_table_specs());
    ASSERT_TRUE(cache);
    TableCache& heads = *cache->table("branch_heads");
    const Bytes v1 = branch_head(7, "main", "c1"), v2 = branch_head(7, "main", "c2");
    const Bytes other = branch_head(8, "dev", "c9");
    // The first list holds inserted rows and the second deleted ones. v1 has to be cached first,
    // because deleting a row the cache does not hold is refused.
    ASSERT_TRUE(apply_table_update(heads, {v1}, {}));
    // v1 leaves and v2 arrives under the same row_id 7, so the two become one update, old row
    // first. Row 8 has no deleted partner and stays an insert.
    auto changes = apply_table_update(heads, {v2, other}, {v1});
    ASSERT_TRUE(changes) << changes.error();
    ASSERT_EQ(changes->updates.size(), 1u);
    EXPECT_EQ(text(changes->updates[0].first), text(v1));
    EXPECT_EQ(text(changes->updates[0].second), text(v2));
    ASSERT_EQ(changes->inserts.size(), 1u);
    EXPECT_EQ(text(changes->inserts[0]), text(other));
    auto found = heads.find_unique("row_id", u64_key(7));
    ASSERT_TRUE(found);
    EXPECT_EQ(text(*found), text(v2));
    EXPECT_FALSE(heads.find_unique("row_id", u64_key(9)));

    RowCallbacks callbacks;
    std::vector<std::string> seen;
    // The update callback is registered first but expected last: dispatch goes by the kind of
    // change, inserts before updates, not by the order of registration.
    callbacks.on_update("branch_heads", [&](ByteView, ByteView) { seen.push_back("update"); });
    callbacks.on_insert("branch_heads", [&](ByteView) { seen.push_back("insert"); });
    callbacks.dispatch("branch_heads", *changes);
    EXPECT_EQ(seen, (std::vector<std::string>{"insert", "update"}));
}

TEST(ModuleTables, RefusalsAreErrorsNotCrashes) {
    auto cache = ClientCache::create(module_table_specs());
    ASSERT_TRUE(cache);
    TableCache& ops = *cache->table("pending_destructive_ops");
    ASSERT_TRUE(apply_table_update(ops, {destructive_op(1, "K7Q-2MX-9PL")}, {}));
    EXPECT_TRUE(ops.find_unique("token", string_key("K7Q-2MX-9PL")));
    // a second row under one token is a broken promise of the service
    auto twice = apply_table_update(ops, {destructive_op(2, "K7Q-2MX-9PL")}, {});
    ASSERT_FALSE(twice);
    // The two rows have row_ids 1 and 2, so the primary key accepts both and only the index on
    // token can refuse; the message has to name that index.
    EXPECT_NE(twice.error().find("duplicated entry in unique index token"), std::string::npos);

    TableCache& meta = *cache->table("world_meta_mirror");
    ASSERT_TRUE(apply_table_update(meta, {world_meta("w1", "public")}, {}));
    auto found = meta.find_unique("world_guid", string_key("w1"));
    ASSERT_TRUE(found);
    // Only w1 was inserted, so the delete of w2 names a row the cache has never held.
    auto uncached = apply_table_update(meta, {}, {world_meta("w2", "public")});
    ASSERT_FALSE(uncached);
    EXPECT_NE(uncached.error().find("a delete of a row that is not cached"), std::string::npos);

    // Three bytes cannot fill the eight of a u64, so reading already fails at row_id, the first
    // column, and the error names it.
    const Bytes short_row{1, 2, 3};
    auto unreadable = apply_table_update(*cache->table("stages"), {short_row}, {});
    ASSERT_FALSE(unreadable);
    EXPECT_NE(unreadable.error().find("column row_id cannot be read"), std::string::npos);
}

}  // namespace
}  // namespace dbclient
