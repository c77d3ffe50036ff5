// Reference tables that arrive with content from the service: read leniently, stored in the
// canonical layout, and an empty or missing table removes the side file.

#include "vorn_vfs/synced_refs.hpp"

#include <gtest/gtest.h>

#include "scene_vfs_fixture.hpp"

namespace vorn::vfs {
namespace {

// Two of the six dependency records are unusable, one without a guid and one that is a plain
// string. They drop out without failing the table, so four remain in input order.
TEST(SyncedRefs, EntriesThatDoNotFitAreSkippedOneByOne) {
    const auto refs = refs_from_synced_table(R"({
        "$schema": "something else",
        "dynamic": "yes",
        "deps": [
            {"asset_guid": "a", "origin": "engine", "checksum": "c", "literal": "x",
             "line": 4294967297},
            {"asset_guid": "b", "origin": "Engine", "checksum": "c", "line": -1},
            {"asset_guid": "c", "origin": {"kind": "foreign", "world_guid": "w"}, "line": 2.0},
            {"asset_guid": "d", "origin": {"kind": "foreign", "world_guid": "w",
             "commit_id": "k"}, "via": "require", "line": "3"},
            {"literal": "no guid"},
            "not an object"
        ],
        "unresolved_deps": [{"literal": "u", "via": "require"}, {"literal": "no via"}],
        "problems": [{"severity": "error", "category": "c", "message": "m"}, {"severity": 1}]
    })");
    ASSERT_TRUE(refs);
    // The schema text in the input is replaced by the fixed identifier. The string "yes" is not a
    // boolean, so dynamic falls back to false.
    EXPECT_EQ(refs->schema, "vorn/refs/v1");
    EXPECT_FALSE(refs->dynamic);
    ASSERT_EQ(refs->deps.size(), 4u);
    EXPECT_EQ(refs->deps[0].origin.kind, DepOrigin::Kind::Engine);
    EXPECT_FALSE(refs->deps[0].checksum) << "engine deps carry no checksum";
    // 4294967297 is 2^32 + 1, so cutting it to 32 bits leaves 1. The values -1 and 2.0 further
    // down give no line at all instead of a converted one.
    EXPECT_EQ(refs->deps[0].line, 1u) << "the low 32 bits";
    EXPECT_EQ(refs->deps[0].via, "asset_ref");
    // Origin names are case-sensitive: "Engine" does not match "engine", so the record is taken as
    // local, and a local record keeps its checksum.
    EXPECT_EQ(refs->deps[1].origin.kind, DepOrigin::Kind::Local);
    EXPECT_EQ(refs->deps[1].checksum, "c");
    EXPECT_FALSE(refs->deps[1].line);
    EXPECT_EQ(refs->deps[2].origin.kind, DepOrigin::Kind::Local) << "a foreign origin needs both";
    EXPECT_FALSE(refs->deps[2].line);
    EXPECT_EQ(refs->deps[3].origin.kind, DepOrigin::Kind::Foreign);
    EXPECT_EQ(refs->deps[3].via, "require");
    EXPECT_EQ(refs->deps[3].literal, "");
    // The second unresolved record lacks its via and the second problem has a numeric severity, so
    // each list keeps one element.
    EXPECT_EQ(refs->unresolved_deps.size(), 1u);
    EXPECT_EQ(refs->problems.size(), 1u);

    std::string error;
    EXPECT_FALSE(refs_from_synced_table("", &error));
    EXPECT_FALSE(error.empty());
    // Valid JSON of the wrong shape counts as an empty table, while empty text above is a parse
    // failure that fills the error string.
    for (const char* empty : {"null", "[]", "{}", R"({"deps": {}, "dynamic": false})"}) {
        auto table = refs_from_synced_table(empty);
        ASSERT_TRUE(table) << empty;
        EXPECT_EQ(*table, RefsFile::empty()) << empty;
    }
}

using testing::SceneVfsTest;

TEST_F(SceneVfsTest, SyncedTablesBecomeTheCanonicalSideFile) {
    const std::string asset = "/vorn/source/r.luau";
    ASSERT_TRUE(vfs->write_with_origin(asset, fs::to_bytes("return 1"), WriteOrigin::Remote));
    const std::string table =
        R"({"deps":[{"via":"require","literal":"ui.a","asset_guid":"g","origin":"local"}]})";
    ASSERT_TRUE(compute_refs_for_write(*vfs, asset, table));
    auto stored = refs_from_synced_table(table);
    ASSERT_TRUE(stored);
    // The side file holds the re-serialised table, not the bytes that came in, so key order and
    // defaults are those of to_json().
    EXPECT_EQ(memfs_text(asset + ".refs"), stored->to_json());
    EXPECT_TRUE(RefsFile::from_json(memfs_text(asset + ".refs"))) << "strictly readable";
    EXPECT_EQ(memfs_text(asset + ".refs.meta"), "<absent>");

    auto bad = compute_refs_for_write(*vfs, asset, std::string("{oops"));
    ASSERT_FALSE(bad);
    // Searching backwards from position 0 makes this a prefix test, which leaves the parser's own
    // wording after the colon free to vary.
    EXPECT_EQ(bad.error().message.rfind("malformed refs table for /vorn/source/r.luau: ", 0), 0u)
        << bad.error().message;
    EXPECT_EQ(memfs_text(asset + ".refs"), stored->to_json()) << "nothing changed";

    // An empty table deletes the side file written above, so the last call runs with no side file
    // present and must still succeed.
    ASSERT_TRUE(compute_refs_for_write(*vfs, asset, std::string("{}")));
    EXPECT_EQ(memfs_text(asset + ".refs"), "<absent>");
    EXPECT_EQ(memfs_text(asset), "return 1") << "the asset itself stays";
    ASSERT_TRUE(compute_refs_for_write(*vfs, asset, std::nullopt)) << "nothing to remove";
}

}  // namespace
}  // namespace vorn::vfs
