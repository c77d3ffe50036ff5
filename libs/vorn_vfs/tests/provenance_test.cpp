// The first-write base of edited paths and the line diff of their current text against it.

#include "vorn_vfs/provenance.hpp"

#include <gtest/gtest.h>

#include "scene_vfs_fixture.hpp"

namespace vorn::vfs {
namespace {

using K = LineOp::Kind;

LineOp keep() {
    return {K::Keep, {}};
}
LineOp del() {
    return {K::Delete, {}};
}
LineOp ins(std::vector<std::string> lines) {
    return {K::Insert, std::move(lines)};
}

TEST(LineDiff, OpsInFileOrderWithInsertionsGrouped) {
    struct Case {
        const char* base;
        const char* current;
        std::vector<LineOp> ops;
    } cases[] = {
        {"a\nb\nc\n", "a\nx\nc\n", {keep(), del(), ins({"x"}), keep()}},
        {"", "p\nq\nr", {ins({"p", "q", "r"})}},
        {"a\nb\n", "", {del(), del()}},
        {"a\r\nb\n", "a\nb", {keep(), keep()}},
        {"a\n", "a\nb\nc\nd\n", {keep(), ins({"b", "c", "d"})}},
        {"a\nb\nc\n", "c\n", {del(), del(), keep()}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(line_diff(c.base, c.current), c.ops) << c.base << " -> " << c.current;
}

TEST(ProvenanceStore, DiffKindsAndTheFirstBaseWins) {
    ProvenanceStore store;
    EXPECT_EQ(store.diff("/vorn/source/a.json", "{\"x\": 1}").content, "{\"x\":1}");
    EXPECT_EQ(store.diff("/vorn/source/a.txt", "plain").content, "\"plain\"");
    store.record_absent("/vorn/source/b.txt");
    EXPECT_EQ(store.diff("/vorn/source/b.txt", "b").kind, ProvenanceDiff::Kind::New);

    const std::string lib = "/vorn/source/libs/@builtin/ui/p.luau";
    store.record(lib, provenance_label(lib), "a\nb\n");
    store.record_absent(lib);  // an existing base stays
    auto same = store.diff(lib, "a\nb\n");
    EXPECT_EQ(same.kind, ProvenanceDiff::Kind::Unchanged);
    EXPECT_EQ(same.label, "@builtin/ui/p.luau");
    auto changed = store.diff(lib, "a\nc\n");
    EXPECT_EQ(changed.kind, ProvenanceDiff::Kind::Changed);
    EXPECT_EQ(changed.ops, (std::vector<LineOp>{keep(), del(), ins({"c"})}));

    auto taken = store.take(lib);
    ASSERT_TRUE(taken && *taken);
    EXPECT_EQ((*taken)->text, "a\nb\n");
    EXPECT_FALSE(store.take(lib));
    store.record_absent("/vorn/source/d/x");
    store.record_absent("/vorn/source/dx");
    store.forget_tree("/vorn/source/d");
    EXPECT_EQ(store.paths(), (std::vector<std::string>{"/vorn/source/b.txt", "/vorn/source/dx"}));
}

using testing::SceneVfsTest;

// The write pipeline records the library text a customised file had before its first write.
TEST_F(SceneVfsTest, WritesRecordTheBaseTheyReplaced) {
    const std::string lib = "/vorn/source/libs/@builtin/ui/panel.luau";
    vfs->resolver().set_library_entry("@builtin/ui/panel.luau", fs::to_bytes("a\nb\n"));
    ASSERT_TRUE(write(lib, "a\nx\n"));
    ASSERT_TRUE(write(lib, "a\nb\n"));
    auto back = vfs->provenance().diff(lib, "a\nb\n");
    EXPECT_EQ(back.kind, ProvenanceDiff::Kind::Unchanged) << "the base is the first write's";
    EXPECT_EQ(back.label, "@builtin/ui/panel.luau");

    ASSERT_TRUE(write("/vorn/source/own.json", "{\"k\":true}"));
    auto own = vfs->provenance().diff("/vorn/source/own.json", "{\"k\":true}");
    EXPECT_EQ(own.kind, ProvenanceDiff::Kind::New);
    EXPECT_EQ(own.content, "{\"k\":true}");
    ASSERT_TRUE(vfs->remove("/vorn/source/own.json"));
    EXPECT_FALSE(vfs->provenance().has("/vorn/source/own.json"));
}

}  // namespace
}  // namespace vorn::vfs
