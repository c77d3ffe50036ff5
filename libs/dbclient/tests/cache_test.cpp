#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "dbclient/cache.hpp"

namespace dbclient {
namespace {

// Rows are two ASCII bytes, written as text: the primary key `id`, then a unique `name`.
// "a1" is the row with id 'a' and name '1'; "a2" is another version of row 'a'.
ByteView bytes_of(const std::string& s) {
    return ByteView(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
}
std::string text_of(ByteView b) {
    return std::string(b.begin(), b.end());
}

ColumnReader column_at(std::size_t at) {
    return [at](ByteView row) -> std::optional<Bytes> {
        if (row.size() <= at) return std::nullopt;
        return Bytes{row[at]};
    };
}

TableCache make_table() {
    TableCache table("things");
    EXPECT_TRUE(table.add_unique_column("id", column_at(0)));
    EXPECT_TRUE(table.add_unique_column("name", column_at(1)));
    return table;
}

struct Update {
    std::vector<std::string> inserts;
    std::vector<std::string> deletes;
};

struct Report {
    std::vector<std::string> inserts, deletes, updates;  // sorted; updates as "old>new"
    bool operator==(const Report&) const = default;
};

Report report_of(const TableChanges& c) {
    Report r;
    for (ByteView row : c.inserts)
        r.inserts.push_back(text_of(row));
    for (ByteView row : c.deletes)
        r.deletes.push_back(text_of(row));
    for (auto [o, n] : c.updates)
        r.updates.push_back(text_of(o) + ">" + text_of(n));
    std::sort(r.inserts.begin(), r.inserts.end());
    std::sort(r.deletes.begin(), r.deletes.end());
    std::sort(r.updates.begin(), r.updates.end());
    return r;
}

void PrintTo(const Report& r, std::ostream* os) {
    auto list = [os](const char* name, const std::vector<std::string>& v) {
        *os << name << "{";
        for (const auto& s : v)
            *os << s << " ";
        *os << "} ";
    };
    list("inserts", r.inserts);
    list("deletes", r.deletes);
    list("updates", r.updates);
}

vorn::Result<TableChanges> apply(TableCache& table, const Update& u) {
    std::vector<ByteView> ins, del;
    for (const auto& s : u.inserts)
        ins.push_back(bytes_of(s));
    for (const auto& s : u.deletes)
        del.push_back(bytes_of(s));
    return apply_table_update(table, ins, del);
}

struct CacheCase {
    const char* name;
    std::vector<Update> updates;                  // applied in order; the last one is reported
    Report report;                                // of the last update
    std::map<std::string, std::uint64_t> cached;  // row -> count, after the last update
    const char* error = nullptr;                  // the last update fails with this
};

TEST(Cache, UpdatesCountRowsAndReportWhatChanged) {
    const CacheCase cases[] = {
        {"a new row is reported inserted", {{{"a1"}, {}}}, {{"a1"}, {}, {}}, {{"a1", 1}}},
        {"a row sent by two query sets is counted twice and reported once",
         {{{"a1", "a1"}, {}}},
         {{"a1"}, {}, {}},
         {{"a1", 2}}},
        {"a row already cached is not reported again",
         {{{"a1"}, {}}, {{"a1"}, {}}},
         {},
         {{"a1", 2}}},
        {"the first of two holders letting go reports nothing",
         {{{"a1", "a1"}, {}}, {{}, {"a1"}}},
         {},
         {{"a1", 1}}},
        {"the last holder letting go reports the delete",
         {{{"a1", "a1"}, {}}, {{}, {"a1"}}, {{}, {"a1"}}},
         {{}, {"a1"}, {}},
         {}},
        {"an insert and a delete of a cached row cancel out",
         {{{"a1"}, {}}, {{"a1"}, {"a1"}}},
         {},
         {{"a1", 1}}},
        {"a row that enters and leaves in one update is not reported",
         {{{"a1", "b2"}, {"a1"}}},
         {{"b2"}, {}, {}},
         {{"b2", 1}}},
        {"a new version under the same id is one update",
         {{{"a1"}, {}}, {{"a2"}, {"a1"}}},
         {{}, {}, {"a1>a2"}},
         {{"a2", 1}}},
        {"a delete and an insert under different ids stay apart",
         {{{"a1"}, {}}, {{"b2"}, {"a1"}}},
         {{"b2"}, {"a1"}, {}},
         {{"b2", 1}}},
        {"two rows swapping their unique names are two updates",
         {{{"a1", "b2"}, {}}, {{"a2", "b1"}, {"a1", "b2"}}},
         {{}, {}, {"a1>a2", "b2>b1"}},
         {{"a2", 1}, {"b1", 1}}},
        {"an empty update changes nothing", {{{"a1"}, {}}, {{}, {}}}, {}, {{"a1", 1}}},
        {"a delete of a row never cached is refused",
         {{{"a1"}, {}}, {{}, {"b1"}}},
         {},
         {},
         "delete of a row that is not cached: 6231"},
        {"a second row under a cached id is refused",
         {{{"a1"}, {}}, {{"a2"}, {}}},
         {},
         {},
         "duplicated entry in unique index id at key 61"},
        {"a second row under a cached name is refused",
         {{{"a1"}, {}}, {{"b1"}, {}}},
         {},
         {},
         "duplicated entry in unique index name at key 31"},
        {"a row too short for its unique column is refused",
         {{{"a"}, {}}},
         {},
         {},
         "column name cannot be read from row 61"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TableCache table = make_table();
        for (std::size_t i = 0; i + 1 < c.updates.size(); ++i)
            ASSERT_TRUE(apply(table, c.updates[i]));
        auto changes = apply(table, c.updates.back());
        if (c.error) {
            ASSERT_FALSE(changes);
            EXPECT_NE(changes.error().find(c.error), std::string::npos) << changes.error();
            continue;
        }
        ASSERT_TRUE(changes) << changes.error();
        EXPECT_EQ(report_of(*changes), c.report);
        std::map<std::string, std::uint64_t> cached;
        for (ByteView row : table.rows())
            cached[text_of(row)] = table.count(row);
        EXPECT_EQ(cached, c.cached);
        // Every cached row, and nothing else, is found by each of its unique columns.
        for (const auto& [row, count] : cached) {
            for (std::size_t at : {0u, 1u}) {
                auto found =
                    table.find_unique(at == 0 ? "id" : "name", bytes_of(row.substr(at, 1)));
                ASSERT_TRUE(found) << row;
                EXPECT_EQ(text_of(*found), row);
            }
        }
    }
}

TEST(Cache, UniqueColumnsAreFixedBeforeRowsArrive) {
    TableCache table("things");
    ASSERT_TRUE(table.add_unique_column("id", column_at(0)));
    auto twice = table.add_unique_column("id", column_at(0));
    ASSERT_FALSE(twice);
    EXPECT_NE(twice.error().find("already has a unique column id"), std::string::npos);
    ASSERT_TRUE(apply(table, {{"a1"}, {}}));
    auto late = table.add_unique_column("name", column_at(1));
    ASSERT_FALSE(late);
    EXPECT_NE(late.error().find("already holds rows"), std::string::npos);
}

TEST(Cache, CallbacksRunPerTableInsertsThenDeletesThenUpdates) {
    RowCallbacks callbacks;
    std::vector<std::string> calls;
    callbacks.on_update("things", [&](ByteView o, ByteView n) {
        calls.push_back("update " + text_of(o) + ">" + text_of(n));
    });
    callbacks.on_delete("things", [&](ByteView row) { calls.push_back("delete " + text_of(row)); });
    auto insert_id = callbacks.on_insert("things", [&](ByteView row) {
        calls.push_back("insert " + text_of(row));
        // Registered mid-dispatch: runs from the next dispatch on.
        callbacks.on_insert("things", [&](ByteView r) { calls.push_back("late " + text_of(r)); });
    });
    callbacks.on_insert("other", [&](ByteView row) { calls.push_back("other " + text_of(row)); });

    TableCache table = make_table();
    ASSERT_TRUE(apply(table, {{"a1", "b2"}, {}}));
    // Reports view the update's rows, so the update outlives them.
    const Update replace{{"a3", "c4"}, {"a1", "b2"}};
    auto changes = apply(table, replace);
    ASSERT_TRUE(changes);
    callbacks.dispatch("things", *changes);
    EXPECT_EQ(calls, (std::vector<std::string>{"insert c4", "delete b2", "update a1>a3"}));

    calls.clear();
    EXPECT_TRUE(callbacks.remove(insert_id));
    EXPECT_FALSE(callbacks.remove(insert_id));
    const Update add{{"d5"}, {}};
    auto more = apply(table, add);
    ASSERT_TRUE(more);
    callbacks.dispatch("things", *more);
    EXPECT_EQ(calls, (std::vector<std::string>{"late d5"}));
}

}  // namespace
}  // namespace dbclient
