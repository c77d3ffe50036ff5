// The problems of asset.list option tables, read as literals.

#include "vorn_vfs/asset_query.hpp"

#include <gtest/gtest.h>

namespace vorn::vfs {
namespace {

using Kind = AssetQueryProblem::Kind;

TEST(AssetQueryProblems, EachKindWithItsKeyAndText) {
    struct Case {
        const char* table;
        std::vector<std::pair<Kind, std::string>> expected;  // kind, message
    };
    const Case cases[] = {
        {"{ type = 'mesh', limit = 3, order = 'name', fields = {} }", {}},
        {"{ type = { 'a', 'b' }, path = '/x', scope = 'world', offset = 1 }", {}},
        {"{ type = someVariable, limit = n }", {}},
        {"{ kind = 'mesh' }",
         {{Kind::UnknownKey,
           "`kind` is not an asset.list option — accepted keys are `type`, `path`, `scope`, "
           "`fields`, `all`, `any`, `none`, `order`, `limit`, `offset`"}}},
        {"{ type = 'a', category = 'a' }",
         {{Kind::TypeAndCategory,
           "`type` and `category` name the same filter and this table sets both. Keep `type`."}}},
        {"{ any = { { limit = 1 } } }",
         {{Kind::OptionInsideGroup,
           "`limit` belongs on the outermost filter, not inside an `all` / `any` / `none` group "
           "— the group selects assets, and `limit` applies to the whole query"}}},
        {"{ limit = 'ten', type = 3 }",
         {{Kind::WrongValue, "`limit` takes a number, got a string"},
          {Kind::WrongValue, "`type` takes a string or a list of strings, got a number"}}},
        {"{ type = { 'a', 1 } }",
         {{Kind::WrongValue, "`type` takes a string or a list of strings, got a list"}}},
        {"{ all = { 'x' }, none = true }",
         {{Kind::WrongValue, "`all` takes filter tables, got a string"},
          {Kind::WrongValue, "`none` takes a filter table or a list of them, got a boolean"}}},
        {"{ order = 'size', scope = 1, fields = 2 }",
         {{Kind::WrongValue, "`fields` takes a table of field matches, got a number"},
          {Kind::WrongValue,
           "`order` takes one of \"identity\", \"name\", \"path\", \"type\", \"guid\", got a "
           "string"},
          {Kind::WrongValue, "`scope` takes a string, got a number"}}},
        {"{ all = { kind = 1 } }",
         {{Kind::UnknownKey,
           "`kind` is not an asset.list option — accepted keys are `type`, `path`, `scope`, "
           "`fields`, `all`, `any`, `none`, `order`, `limit`, `offset`"}}},
    };
    for (const Case& c : cases) {
        const auto parsed = parse_luau_table(c.table);
        ASSERT_TRUE(parsed) << c.table;
        std::vector<std::pair<Kind, std::string>> found;
        for (const AssetQueryProblem& p : asset_query_problems(parsed->value, true)) {
            found.emplace_back(p.kind, p.message);
            EXPECT_EQ(p.key.has_value(), p.kind != Kind::TypeAndCategory) << c.table;
        }
        EXPECT_EQ(found, c.expected) << c.table;
    }
    // Inside a group the same options are misplaced.
    const auto inner = parse_luau_table("{ order = 'name' }");
    ASSERT_TRUE(inner);
    const auto problems = asset_query_problems(inner->value, false);
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_EQ(problems[0].kind, Kind::OptionInsideGroup);
    EXPECT_EQ(problems[0].key, "order");
}

}  // namespace
}  // namespace vorn::vfs
