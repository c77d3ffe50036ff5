#include <gtest/gtest.h>

#include "vorn_vfs/route.hpp"

namespace vorn::vfs {
namespace {

TEST(NormalizeVfsPath, CanonicalForms) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"", "/vorn"},
        {"/", "/vorn"},
        {".", "/vorn"},
        {"a/..", "/vorn"},
        {"vorn", "/vorn"},
        {"vorn/", "/vorn"},
        {"/vorn/source/", "/vorn/source"},
        {"source//main.luau", "/vorn/source/main.luau"},
        {"../vorn/source/x", "/vorn/source/x"},
        {"/x/../../vorn/a", "/vorn/a"},
        {"vornish/file", "/vorn/vornish/file"},
        {"@builtin", "/vorn/source/libs/@builtin"},
        {"/@lib/x", "/vorn/source/libs/@lib/x"},
        {" source/a", "/vorn/ source/a"},
        {"/vorn/source/a/../../runtime/STATE", "/vorn/runtime/STATE"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(normalize_vfs_path(c.in), c.out) << '"' << c.in << '"';
}

TEST(VfsRouteParse, KindsAndRemainders) {
    using K = VfsRouteKind;
    struct Case {
        const char* path;
        K kind;
        const char* remainder;
    } cases[] = {
        {"", K::Root, ""},
        {"/vorn", K::Top, ""},
        {"/vorn/source", K::Source, ""},
        {"/vorn/source/", K::Source, ""},
        {"/vorn/source/a/b.luau", K::SourceFile, "a/b.luau"},
        {"/vorn/source/libs", K::SourceLib, ""},
        {"/vorn/source/libs/", K::SourceLib, ""},
        {"/vorn/source/libs/@x/y", K::SourceLib, "@x/y"},
        {"/vorn/source/libsx/a", K::SourceFile, "libsx/a"},
        {"/vorn/runtime", K::Runtime, ""},
        {"/vorn/runtime/STATE", K::RuntimeState, ""},
        {"/vorn/runtime/STATE/x", K::Other, ""},
        {"/vorn/runtime/logs", K::RuntimeLogs, ""},
        {"/vorn/runtime/sync/conflicts", K::RuntimeSync, "conflicts"},
        {"/vorn/runtime/events/a", K::RuntimeEvents, "a"},
        {"/vorn/runtime/nope", K::Other, ""},
        {"/vorn/docs", K::Docs, ""},
        {"/vorn/docs/api/x/y", K::DocsApi, "x/y"},
        {"/vorn/docs/components", K::DocsComponents, ""},
        {"/vorn/docs/other", K::Other, ""},
        {"/vorn/README", K::Readme, ""},
        {"/vorn/README.md", K::Readme, ""},
        {"/vorn/README.md/x", K::Other, ""},
        {"/vorn/readme", K::Other, ""},
        {"//vorn", K::Other, ""},
        {"/elsewhere", K::Other, ""},
    };
    for (const auto& c : cases) {
        const VfsRoute route = VfsRoute::parse(c.path);
        EXPECT_EQ(route.kind, c.kind) << c.path;
        EXPECT_EQ(route.remainder, c.remainder) << c.path;
    }
}

TEST(PathPredicates, TmpAndSideFiles) {
    EXPECT_TRUE(is_tmp_path("/vorn/source/tmp"));
    EXPECT_TRUE(is_tmp_path("/vorn/source/tmp/a"));
    EXPECT_FALSE(is_tmp_path("/vorn/source/tmpfile"));
    EXPECT_FALSE(is_tmp_path("/vorn/source/a/tmp"));
    for (const char* p : {"a.meta", "a.refs", "x.meta/y", "x.refs/y", ".meta"}) {
        EXPECT_TRUE(is_managed_sidecar_path(p)) << p;
    }
    for (const char* p : {"a.metadata", "a.meta.txt", "refs"}) {
        EXPECT_FALSE(is_managed_sidecar_path(p)) << p;
    }
    EXPECT_EQ(meta_sidecar_stems({"a.meta", ".meta", "b.luau", "c.luau.meta"}),
              (std::vector<std::string>{"a", "c.luau"}));
}

TEST(ClassifySourceFile, ByNameThenContent) {
    using K = SourceFileKind;
    struct Case {
        const char* name;
        const char* content;
        std::optional<K> kind;
    } cases[] = {
        {".world_settings", "", K::WorldSettings},
        {"x.lua", "", K::Luau},
        {"x.yml", "", K::Yaml},
        {"x.json", "not json", K::Json},
        {"x.wesl", "", K::Shader},
        {"Makefile", "  \n {\"a\": [1]}  ", K::Json},
        {"Makefile", "{\"a\": ", std::nullopt},
        {"Makefile", "", std::nullopt},
        {"Makefile", "plain", std::nullopt},
        {"x.txt", "{}", std::nullopt},
        {".hidden", "{}", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(classify_source_file(c.name, c.content), c.kind) << c.name;
    // A hostile document nested beyond the limit is refused, not a stack overflow.
    EXPECT_EQ(classify_source_file("deep", std::string(100000, '[')), std::nullopt);
}

TEST(LibMountForPath, OwnersAndKeys) {
    using O = LibraryPathKey::Owner;
    auto excluded = lib_mount_for_path("/vorn/source/libs/@builtin/ui/a.luau", {"ui/"});
    EXPECT_EQ(excluded.key, "@builtin/ui/a.luau");
    EXPECT_EQ(excluded.owner, O::ExcludedBuiltin);
    auto builtin = lib_mount_for_path("/vorn/source/libs/@builtin/ui/a.luau", {});
    EXPECT_EQ(builtin.owner, O::Library);
    EXPECT_EQ(builtin.library, "@builtin");
    auto world = lib_mount_for_path("/vorn/source/scripts/a.luau", {});
    EXPECT_EQ(world.key, "scripts/a.luau");
    EXPECT_EQ(world.owner, O::NotLibrary);
    auto mount = lib_mount_for_path("/vorn/source/libs/@x", {});
    EXPECT_EQ(mount.key, "libs/@x");
    auto outside = lib_mount_for_path("/vorn/runtime/logs", {});
    EXPECT_FALSE(outside.key.has_value());
    EXPECT_EQ(path_to_module_key("a/b/c"), "a::b::c");
}

}  // namespace
}  // namespace vorn::vfs
