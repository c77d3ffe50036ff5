#include <gtest/gtest.h>

#include "schema.hpp"
#include "service.hpp"

namespace dbclient::standin {
namespace {

TEST(StandinSchema, HasTheTwentyTwoTablesEachWithAPrimaryKey) {
    const auto& tables = world_module_tables();
    ASSERT_EQ(tables.size(), 22u);
    for (const TableSchema& t : tables) {
        SCOPED_TRACE(t.name);
        ASSERT_FALSE(t.unique_columns.empty());
        // A unique column is given by name, so a misspelt one would otherwise go unnoticed until a
        // lookup used it.
        for (const std::string& c : t.unique_columns)
            EXPECT_TRUE(t.column(c));
    }
}

TEST(StandinSchema, RowsRoundTripAndMisfitsAreRefused) {
    const TableSchema* commits = find_table(world_module_tables(), "commits");
    ASSERT_NE(commits, nullptr);
    Row row;
    // The row is built from the schema's column kinds, so it follows the table when columns are
    // added or reordered.
    for (const Column& c : commits->columns) {
        switch (c.kind) {
            case ColumnKind::U32:
            case ColumnKind::U64:
                // Both integer widths are held as 64-bit values in a Row; 7 fits either.
                row.emplace_back(std::uint64_t{7});
                break;
            case ColumnKind::Bool:
                row.emplace_back(true);
                break;
            case ColumnKind::String:
                row.emplace_back(std::string("s"));
                break;
            case ColumnKind::Bytes:
                row.emplace_back(Bytes{1, 2});
                break;
            case ColumnKind::Identity:
                row.emplace_back(U256{});
                break;
            case ColumnKind::Timestamp:
                // Negative on purpose, to show that the sign survives the round trip.
                row.emplace_back(std::int64_t{-5});
                break;
            case ColumnKind::U64Array:
                row.emplace_back(std::vector<std::uint64_t>{1, 2, 3});
                break;
        }
        // The size already counts the value just added, so optional columns in 2nd, 4th and later
        // even places become null while those in odd places keep a value.
        if (c.optional && row.size() % 2 == 0) row.back() = std::monostate{};
    }
    auto encoded = encode_row(*commits, row);
    ASSERT_TRUE(encoded) << encoded.error();
    auto decoded = decode_row(*commits, *encoded);
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(*decoded, row);

    // One byte left over after the last column is enough for a refusal: decoding has to use up the
    // whole input.
    Bytes longer = *encoded;
    longer.push_back(0);
    EXPECT_FALSE(decode_row(*commits, longer));
    Row wrong = row;
    wrong[0] = std::uint64_t{1};  // commit_id is a string
    EXPECT_FALSE(encode_row(*commits, wrong));
    wrong.pop_back();
    EXPECT_FALSE(encode_row(*commits, wrong));
}

TEST(StandinSql, ParsesTheSubsetAndRefusesTheRest) {
    struct Case {
        const char* sql;
        bool ok;
        std::vector<std::pair<std::string, std::string>> conditions;
    };
    // A doubled quote stands for one quote, so 'a''b' yields a'b, and '' is an empty value.
    // Keywords work in lower case and a closing semicolon is accepted. Two equalities joined by
    // AND parse, while the line with three is refused.
    const Case cases[] = {
        {"SELECT * FROM world_data", true, {}},
        {"select * from world_data where world_guid = 'w'", true, {{"world_guid", "w"}}},
        {"SELECT * FROM world_data WHERE world_guid = 'a''b' AND key = ''",
         true,
         {{"world_guid", "a'b"}, {"key", ""}}},
        {"SELECT * FROM world_data WHERE world_guid = 'w';", true, {{"world_guid", "w"}}},
        {"SELECT * FROM nowhere", false, {}},
        {"SELECT * FROM world_data WHERE nope = 'x'", false, {}},
        {"SELECT * FROM world_data WHERE world_guid = 'open", false, {}},
        {"SELECT * FROM world_data WHERE world_guid = w", false, {}},
        {"SELECT * FROM world_data WHERE key = 'a' AND key = 'b' AND key = 'c'", false, {}},
        {"SELECT * FROM world_data WHERE key = 'a' OR key = 'b'", false, {}},
        {"SELECT row_id FROM world_data", false, {}},
        {"DELETE FROM world_data", false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sql);
        auto q = parse_query(c.sql, world_module_tables());
        // Fatal, because the conditions below can only be read from a successful parse.
        ASSERT_EQ(q.ok(), c.ok) << (q ? "" : q.error());
        if (c.ok) {
            EXPECT_EQ(q->conditions, c.conditions);
        }
    }
}

// The module's lookups go through indexes; what they answer must stay what a scan of the
// rows in order would answer, through updates, removals and rolled-back transactions.
TEST(StandinDatabase, IndexedLookupsAgreeWithTheRowsThroughChanges) {
    Database db(world_module_tables());
    const std::string digest(64, 'a');
    // Branch and digest are the same throughout, so entries differ only in row id, world and path.
    auto entry = [&](std::uint64_t id, const std::string& world, const std::string& path) {
        return dirty_manifest_row(id, world, "main", path, digest, 1);
    };
    ASSERT_TRUE(db.insert("manifest_entries", entry(1, "w", "/a/x")));
    ASSERT_TRUE(db.insert("manifest_entries", entry(2, "w", "/a/y")));
    ASSERT_TRUE(db.insert("manifest_entries", entry(3, "w", "/ab")));
    ASSERT_TRUE(db.insert("manifest_entries", entry(4, "v", "/a/z")));
    // Settles the four inserts, so that the roll_back further down returns to this state and not
    // to an empty table.
    db.take_changes();
    const std::vector<std::string> key = {"world_guid", "branch", "path"};
    // With prefix set, the path matches by its beginning: in world w, "/a/" finds 1 and 2, and
    // "/a" also finds 3, whose path is "/ab". Entry 4 never shows up there because it belongs to
    // world v.
    auto ids = [&](const std::string& world, const std::string& path, bool prefix) {
        std::vector<std::uint64_t> out;
        for (const Row& row : db.find_all("manifest_entries", key, {world, "main", path}, prefix))
            out.push_back(std::get<std::uint64_t>(row[0]));
        return out;
    };
    using Ids = std::vector<std::uint64_t>;
    EXPECT_EQ(ids("w", "/a/y", false), Ids{2});
    // The parentheses keep the macro from splitting its arguments at the comma inside the braces.
    EXPECT_EQ(ids("w", "/a/", true), (Ids{1, 2}));
    EXPECT_EQ(ids("w", "/a", true), (Ids{1, 2, 3}));
    EXPECT_EQ(ids("w", "/a/", false), Ids{});
    EXPECT_EQ(ids("u", "/", true), Ids{});
    // A column set without an index is scanned, with the same answer.
    EXPECT_EQ(db.find_all("manifest_entries", {"world_guid"}, {std::string("v")}).size(), 1u);

    // The path is free and only the row id is taken, so the refusal must come from the primary
    // key.
    auto duplicate = db.insert("manifest_entries", entry(2, "w", "/other"));
    ASSERT_FALSE(duplicate);
    EXPECT_EQ(duplicate.error(), "table manifest_entries: duplicate row_id 2");
    // A key of another kind is another value.
    EXPECT_FALSE(db.find("manifest_entries", "row_id", std::string("2")));

    // Moves row 1 from "/a/x" to "/b/x". With row 2 removed and row 5 added at "/a/q", the prefix
    // "/a/" must find 5 alone; a stale index entry would still bring up 1 or 2.
    Row moved = entry(1, "w", "/b/x");
    ASSERT_TRUE(db.update("manifest_entries", moved));
    EXPECT_TRUE(db.remove("manifest_entries", "row_id", std::uint64_t{2}));
    ASSERT_TRUE(db.insert("manifest_entries", entry(5, "w", "/a/q")));
    EXPECT_EQ(ids("w", "/a/", true), Ids{5});
    EXPECT_EQ(ids("w", "/b/x", false), Ids{1});

    // Rolled back, every row is where it was and the indexes find it there again.
    db.roll_back();
    EXPECT_EQ(ids("w", "/a/", true), (Ids{1, 2}));
    EXPECT_EQ(ids("w", "/b/", true), Ids{});
    EXPECT_FALSE(db.find("manifest_entries", "row_id", std::uint64_t{5}));
    // Checks position as well as presence: the removed row 2 has to return between 1 and 3, not at
    // the end.
    std::vector<std::uint64_t> order;
    for (const Row& row : db.rows("manifest_entries"))
        order.push_back(std::get<std::uint64_t>(row[0]));
    EXPECT_EQ(order, (Ids{1, 2, 3, 4}));
}

}  // namespace
}  // namespace dbclient::standin
