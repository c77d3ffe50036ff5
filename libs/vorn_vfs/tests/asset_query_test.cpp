// The problems of asset.list option tables, read as literals.

#include "vorn_vfs/asset_query.hpp"

#include <gtest/gtest.h>

namespace vorn::vfs {
namespace {

using Kind = AssetListOptionError::Kind;

// A row's table literal is parsed and validated as the outermost filter, and the problems found
// must equal the expected list. A row with an empty list covers tables that pass, among them
// values the source alone cannot settle: `someVariable`, `n` and `f()` have no known type, so they
// raise no WrongType.
TEST(AssetQueryValidation, EachKindWithItsKeyAndText) {
    struct Case {
        const char* table;
        std::vector<std::pair<Kind, std::string>> expected;  // kind, message
    };
    // The wording after "got" depends on where the bad value sits. In `{ type = { 'a', 1 } }` the
    // message names the whole value, a list, and not the number inside it. In `{ all = { 'x' } }`
    // it names the element, a string, because `all` is read as a list of filters, and `{ any = { {
    // 'a' } } }` says a list because its single element is one.
    const Case cases[] = {
        {"{ type = 'mesh', limit = 3, order = 'name', fields = {} }", {}},
        {"{ type = { 'a', 'b' }, path = '/x', scope = 'world', offset = 1 }", {}},
        {"{ type = someVariable, limit = n }", {}},
        {"{ kind = 'mesh' }",
         {{Kind::NotAnOption,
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
         {{Kind::WrongType, "`limit` takes a number, got a string"},
          {Kind::WrongType, "`type` takes a string or a list of strings, got a number"}}},
        {"{ type = { 'a', 1 } }",
         {{Kind::WrongType, "`type` takes a string or a list of strings, got a list"}}},
        {"{ all = { 'x' }, none = true }",
         {{Kind::WrongType, "`all` takes filter tables, got a string"},
          {Kind::WrongType, "`none` takes a filter table or a list of them, got a boolean"}}},
        {"{ order = 'size', scope = 1, fields = 2 }",
         {{Kind::WrongType,
           "`order` takes one of \"identity\", \"name\", \"path\", \"type\", \"guid\", got a "
           "string"},
          {Kind::WrongType, "`scope` takes a string, got a number"},
          {Kind::WrongType, "`fields` takes a table of field matches, got a number"}}},
        // Source order, not key order; the pair check comes first.
        {"{ type = 'material', category = 'texture' }",
         {{Kind::TypeAndCategory,
           "`type` and `category` name the same filter and this table sets both. Keep `type`."}}},
        {"{ colour = 'red', limit = {}, type = 1 }",
         {{Kind::NotAnOption,
           "`colour` is not an asset.list option — accepted keys are `type`, `path`, `scope`, "
           "`fields`, `all`, `any`, `none`, `order`, `limit`, `offset`"},
          {Kind::WrongType, "`limit` takes a number, got a list"},
          {Kind::WrongType, "`type` takes a string or a list of strings, got a number"}}},
        {"{ any = { { type = 'a' }, 'b' } }",
         {{Kind::WrongType, "`any` takes filter tables, got a string"}}},
        {"{ any = { { 'a' } } }", {{Kind::WrongType, "`any` takes filter tables, got a list"}}},
        {"{ all = { limit = 3 } }",
         {{Kind::OptionInsideGroup,
           "`limit` belongs on the outermost filter, not inside an `all` / `any` / `none` group "
           "— the group selects assets, and `limit` applies to the whole query"}}},
        {"{ order = someVariable, any = f(), fields = { name = 'x' } }", {}},
        {"{ all = { kind = 1 } }",
         {{Kind::NotAnOption,
           "`kind` is not an asset.list option — accepted keys are `type`, `path`, `scope`, "
           "`fields`, `all`, `any`, `none`, `order`, `limit`, `offset`"}}},
    };
    for (const Case& c : cases) {
        // parse_luau_table can fail, so the result is checked before parsed->value is read. A
        // failed ASSERT leaves the whole test, and the rows after it do not run.
        const auto parsed = parse_luau_table(c.table);
        ASSERT_TRUE(parsed) << c.table;
        std::vector<std::pair<Kind, std::string>> found;
        // The flag `true` says this table is the outermost filter. The validator has to go down
        // into `all`, `any` and `none` by itself, since the rows with a misplaced `limit` pass the
        // outer table alone.
        for (const AssetListOptionError& p : validate_asset_query(parsed->value, true)) {
            found.emplace_back(p.kind, p.message);
            // TypeAndCategory concerns two keys at once, so it carries no single key; the other
            // kinds must carry one.
            EXPECT_EQ(p.key.has_value(), p.kind != Kind::TypeAndCategory) << c.table;
        }
        // Comparing whole vectors checks the number and order of the problems as well as their
        // kinds and messages, so an extra problem fails the row too.
        EXPECT_EQ(found, c.expected) << c.table;
    }
    // Inside a group the same options are misplaced.
    const auto inner = parse_luau_table("{ order = 'name' }");
    ASSERT_TRUE(inner);
    // With `false` the table counts as a group member. The first row accepts `order = 'name'` at
    // the outermost level, and here the same option is one problem.
    const auto problems = validate_asset_query(inner->value, false);
    // The size is asserted first because problems[0] is read next.
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_EQ(problems[0].kind, Kind::OptionInsideGroup);
    EXPECT_EQ(problems[0].key, "order");
}

}  // namespace
}  // namespace vorn::vfs

namespace vorn::vfs {
namespace {

TEST(AssetQueryValidation, WrongTypeCarriesTheShapesItNames) {
    // The expected shape is passed with its article and the actual one without: "string" stays
    // bare in `actual` and becomes "a string" in the message. Likewise the key gets its backticks
    // in the message and not in the field.
    const AssetListOptionError e = wrong_type("limit", "a number", "string");
    EXPECT_EQ(e.key, "limit");
    EXPECT_EQ(e.expected, "a number");
    EXPECT_EQ(e.actual, "string");
    EXPECT_EQ(e.message, "`limit` takes a number, got a string");
}

}  // namespace
}  // namespace vorn::vfs
