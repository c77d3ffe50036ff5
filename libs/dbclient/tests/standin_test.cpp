#include <gtest/gtest.h>

#include "schema.hpp"

namespace dbclient::standin {
namespace {

TEST(StandinSchema, HasTheTwentyTwoTablesEachWithAPrimaryKey) {
    const auto& tables = world_module_tables();
    ASSERT_EQ(tables.size(), 22u);
    for (const TableSchema& t : tables) {
        SCOPED_TRACE(t.name);
        ASSERT_FALSE(t.unique_columns.empty());
        for (const std::string& c : t.unique_columns)
            EXPECT_TRUE(t.column(c));
    }
}

TEST(StandinSchema, RowsRoundTripAndMisfitsAreRefused) {
    const TableSchema* commits = find_table(world_module_tables(), "commits");
    ASSERT_NE(commits, nullptr);
    Row row;
    for (const Column& c : commits->columns) {
        switch (c.kind) {
            case ColumnKind::U32:
            case ColumnKind::U64:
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
                row.emplace_back(std::int64_t{-5});
                break;
            case ColumnKind::U64Array:
                row.emplace_back(std::vector<std::uint64_t>{1, 2, 3});
                break;
        }
        if (c.optional && row.size() % 2 == 0) row.back() = std::monostate{};
    }
    auto encoded = encode_row(*commits, row);
    ASSERT_TRUE(encoded) << encoded.error();
    auto decoded = decode_row(*commits, *encoded);
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(*decoded, row);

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
        ASSERT_EQ(q.ok(), c.ok) << (q ? "" : q.error());
        if (c.ok) {
            EXPECT_EQ(q->conditions, c.conditions);
        }
    }
}

}  // namespace
}  // namespace dbclient::standin
