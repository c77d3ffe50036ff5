/*
 * Checks how a require text turns into a module file. The path helpers and `resolve_require_path`
 * work on text alone, while `resolve_require_module` and `find_module_by_segments` run against
 * FakeHost, whose file map, suffix list and own answers decide the outcome. The last test covers
 * the cross-file context, which lives as long as its scope, gives way to an inner scope for a
 * while, and can be borrowed by one holder at a time.
 */
#include <gtest/gtest.h>

#include <map>
#include <stdexcept>

#include "vorn_analyzer/module_resolution.hpp"

namespace vorn::analyzer {
namespace {

TEST(ModulePaths, SmallOperations) {
    EXPECT_EQ(parent_dir("/vorn/source/a.luau"), "/vorn/source");
    EXPECT_EQ(parent_dir("/a"), "/");
    // A bare name has no parent and gives an empty string, unlike "/a", whose parent is the root
    // itself.
    EXPECT_EQ(parent_dir("a"), "");
    EXPECT_TRUE(is_init_file("/x/init.luau"));
    EXPECT_TRUE(is_init_file("/x/init.lua"));
    EXPECT_FALSE(is_init_file("/x/init.luau.bak"));
    EXPECT_EQ(dots_to_slashes("a.b.c"), "a/b/c");
    // One slash in the text is enough to leave its dots alone, so a file name with a dot in it
    // survives.
    EXPECT_EQ(dots_to_slashes("a/b.c"), "a/b.c");
    EXPECT_EQ(normalize_module_path("/vorn/source/./x/../y"), "/vorn/source/y");
    // A `..` that would climb above the root is dropped, not kept or reported.
    EXPECT_EQ(normalize_module_path("/../x"), "/x");
    EXPECT_EQ(normalize_module_path("a//b/"), "a/b");
    EXPECT_EQ(join_module_path("/vorn/source/", "x"), "/vorn/source/x");
    EXPECT_EQ(join_module_path("/vorn/source", "/x"), "/vorn/source/x");
    EXPECT_EQ(current_library_root("/vorn/source/libs/@ui/w/z.luau"), "/vorn/source/libs/@ui");
    // An `@` with nothing after it does not name a library, so the path counts as outside one.
    EXPECT_EQ(current_library_root("/vorn/source/libs/@/z.luau"), std::nullopt);
    EXPECT_EQ(current_library_root("/vorn/source/s.luau"), std::nullopt);
    // A library the file already sits in wins over the top-level one of the same name; the next
    // check shows the fallback to `/vorn/source/libs`.
    EXPECT_EQ(library_root("/vorn/source/deps/x/libs/@ui/a.luau", "ui"),
              "/vorn/source/deps/x/libs/@ui");
    EXPECT_EQ(library_root("/vorn/source/a.luau", "ui"), "/vorn/source/libs/@ui");
    // An init file in a `.package` directory stands for the package, so its relative paths start
    // beside the package; in a plain directory they start inside it.
    EXPECT_EQ(relative_base_dir("/vorn/source/a.package/init.luau"), "/vorn/source");
    EXPECT_EQ(relative_base_dir("/vorn/source/a/init.luau"), "/vorn/source/a");
}

TEST(ModulePaths, RequireTexts) {
    struct Case {
        std::string_view from;
        std::string_view text;
        std::optional<std::string> expected;
    };
    const std::string ui = "/vorn/source/libs/@ui";
    // With leading dots, one dot is the file's directory and each further dot climbs one level:
    // from `a/x/b.luau`, `...a.b` climbs from `a/x` to `/vorn/source` and gives
    // `/vorn/source/a/b`. From an init file a single dot already means the parent. `@root` is the
    // enclosing library, or `/vorn/source` outside one. After a library name, `::` and `.` split
    // the rest at dots, but `/` keeps them, so `@ui/a.b` ends in `a.b`. A plain `util` or `a/b`
    // has no path, while `a.b` starts at the library or source root.
    const Case cases[] = {
        {"/vorn/source/a/b.luau", "./c", "/vorn/source/a/c"},
        {"/vorn/source/a/b.luau", "../c", "/vorn/source/c"},
        {"/vorn/source/a.package/init.luau", "./c", "/vorn/source/c"},
        {"/vorn/source/a/b.luau", ".c.d", "/vorn/source/a/c/d"},
        {"/vorn/source/a/b.luau", "..c", "/vorn/source/c"},
        {"/vorn/source/a/x/b.luau", "...a.b", "/vorn/source/a/b"},
        {"/vorn/source/a/init.luau", ".c", "/vorn/source/c"},
        {"/vorn/source/libs/@ui/w/z.luau", "@root::x.y", ui + "/x/y"},
        {"/vorn/source/s.luau", "@root::x.y", "/vorn/source/x/y"},
        {"/vorn/source/s.luau", "@root/x/../y", "/vorn/source/y"},
        {"/vorn/source/libs/@ui/w/z.luau", "@root", ui},
        {"/vorn/source/s.luau", "@builtin::modules.json",
         "/vorn/source/libs/@builtin/modules/json"},
        {"/vorn/source/s.luau", "@builtin/modules/json", "/vorn/source/libs/@builtin/modules/json"},
        {"/vorn/source/s.luau", "@builtin", "/vorn/source/libs/@builtin"},
        {"/vorn/source/s.luau", "@ui::a.b", ui + "/a/b"},
        {"/vorn/source/s.luau", "@ui/a.b", ui + "/a.b"},
        {"/vorn/source/s.luau", "@ui.a.b", ui + "/a/b"},
        {"/vorn/source/s.luau", "@ui", ui},
        {"/vorn/source/deps/x/libs/@ui/m.luau", "@ui::a", "/vorn/source/deps/x/libs/@ui/a"},
        {"/vorn/source/s.luau", "util", std::nullopt},
        {"/vorn/source/s.luau", "a/b", std::nullopt},
        {"/vorn/source/s.luau", "", std::nullopt},
        {"/vorn/source/s.luau", "a.b", "/vorn/source/a/b"},
        {"/vorn/source/libs/@ui/s.luau", "a.b", ui + "/a/b"},
        {"/vorn/source/s.luau", "/vorn/source/./x/../y", "/vorn/source/y"},
        {"/vorn/source/tools/p.package/sub/f.luau", "~.lib.m",
         "/vorn/source/tools/p.package/lib/m"},
        // Without an enclosing package the text goes on to the later rules.
        {"/vorn/source/tools/f.luau", "~.lib.m", "/vorn/source/~/lib/m"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(resolve_require_path(c.from, c.text), c.expected) << c.from << " " << c.text;
}

TEST(ModulePaths, Candidates) {
    // The array is compared position by position, so this fixes the order too: the exact path,
    // then the two extensions, then the two init files, with `.luau` before `.lua`.
    auto c = module_path_candidates("/vorn/source/m");
    EXPECT_EQ(c, (std::array<std::string, 5>{"/vorn/source/m", "/vorn/source/m.luau",
                                             "/vorn/source/m.lua", "/vorn/source/m/init.luau",
                                             "/vorn/source/m/init.lua"}));
}

// A host over a fixed set of files; directories are implied by the paths.
class FakeHost : public ModuleHost {
  public:
    std::map<std::string, std::string> files;
    std::vector<std::string> suffixes;
    std::map<std::string, std::string> own;  // require text to the host's own answer

    bool is_file(const std::string& path) const override { return files.count(path) > 0; }
    bool module_exists(const std::string&) const override { return false; }
    bool require_resolves(const std::string&, const std::string&) const override { return false; }
    std::optional<std::string> read_source(const std::string& path) const override {
        auto it = files.find(path);
        if (it == files.end()) return std::nullopt;
        return it->second;
    }
    std::optional<std::string> resolve_require(const std::string& text,
                                               const std::string&) const override {
        auto it = own.find(text);
        if (it == own.end()) return std::nullopt;
        return it->second;
    }
    std::vector<std::optional<std::string>> list_dir(const std::string& dir) const override {
        std::vector<std::optional<std::string>> out;
        out.push_back(std::nullopt);  // entries without a name are skipped
        // The closing slash keeps a sibling such as `/a/bc` out of the listing of `/a/b`.
        std::string prefix = dir + "/";
        for (const auto& [path, _] : files) {
            if (path.rfind(prefix, 0) != 0) continue;
            std::string rest = path.substr(prefix.size());
            // For `/vorn/source`, the path `/vorn/source/pkg/init.lua` leaves `pkg/init.lua` and
            // yields `pkg`; with no slash left, `find` returns npos and the whole rest is the
            // name.
            std::string name = rest.substr(0, rest.find('/'));
            // The map is sorted, so paths under one subdirectory are neighbours and comparing with
            // the last name is enough to list it once.
            if (out.empty() || out.back() != name) out.push_back(name);
        }
        return out;
    }
    std::vector<std::string> module_suffixes() const override { return suffixes; }
    bool module_is_dynamic(const std::string&, const std::string&) const override { return false; }
};

TEST(ModuleResolution, CandidatesThenWalk) {
    FakeHost host;
    host.files = {{"/vorn/source/m.luau", ""},
                  {"/vorn/source/pkg/init.lua", ""},
                  {"/vorn/source/tools/ui.tool/init.luau", ""},
                  {"/vorn/source/a/b.lua", ""}};
    // This target is absent from `files`, so the check below shows that the host's own answer is
    // returned without looking for the file.
    host.own = {{"special", "/vorn/source/elsewhere.luau"}};
    const std::string from = "/vorn/source/main.luau";
    EXPECT_EQ(resolve_require_module(host, from, "special"), "/vorn/source/elsewhere.luau");
    EXPECT_EQ(resolve_require_module(host, from, "./m"), "/vorn/source/m.luau");
    EXPECT_EQ(resolve_require_module(host, from, "./pkg"), "/vorn/source/pkg/init.lua");
    EXPECT_EQ(resolve_require_module(host, from, "./missing"), std::nullopt);
    EXPECT_EQ(resolve_require_module(host, from, "util"), std::nullopt);
    // The walk strips the host's suffixes from both sides.
    EXPECT_EQ(resolve_require_module(host, from, "./tools/ui"), std::nullopt);
    // Once `.tool` is stripped, the directory `ui.tool` matches the segment `ui`, and the init
    // file inside it is the result.
    host.suffixes = {".tool"};
    EXPECT_EQ(resolve_require_module(host, from, "./tools/ui"),
              "/vorn/source/tools/ui.tool/init.luau");
    host.suffixes = {".lua"};
    EXPECT_EQ(find_module_by_segments(host, "/vorn/source/a/b"), "/vorn/source/a/b.lua");
    EXPECT_EQ(find_module_by_segments(host, "/elsewhere/a/b"), std::nullopt);
    // Nothing follows the source root here, so there is no segment to look up.
    EXPECT_EQ(find_module_by_segments(host, "/vorn/source/"), std::nullopt);
}

TEST(ModuleResolution, LongRequireTextsDoNotRecurse) {
    FakeHost host;
    std::string deep = "/vorn/source";
    // A walk that called itself once per segment would need 20000 nested calls for this path.
    for (int i = 0; i < 20000; ++i)
        deep += "/d";
    host.files = {{deep + "/m.luau", ""}};
    host.suffixes = {".luau"};
    EXPECT_EQ(find_module_by_segments(host, deep + "/m"), deep + "/m.luau");
}

TEST(CrossFileContext, ScopedAndBorrowedOnce) {
    EXPECT_EQ(borrow_cross_file_context().get(), nullptr);
    FakeHost host;
    {
        // The last member is the set of modules in progress, which the checks below read back.
        CrossFileScope outer(CrossFileContext{"/vorn/source/a.luau", &host, {}, {"/x", "/y"}});
        {
            CrossFileScope inner(CrossFileContext{"/vorn/source/b.luau", &host, {}, {}});
            // The borrow is a temporary that ends with this statement, so the later one does not
            // clash with it.
            EXPECT_EQ(borrow_cross_file_context().get()->current_path, "/vorn/source/b.luau");
        }
        // The inner scope has ended, so this takes `/x` out of the outer context's set and leaves
        // `/y`.
        finish_module_check("/x");
        auto borrow = borrow_cross_file_context();
        ASSERT_NE(borrow.get(), nullptr);
        EXPECT_EQ(borrow.get()->current_path, "/vorn/source/a.luau");
        EXPECT_EQ(borrow.get()->in_progress, (std::set<std::string>{"/y"}));
        // `borrow` is still held here, so a second borrow throws instead of sharing the context.
        EXPECT_THROW(borrow_cross_file_context(), std::logic_error);
    }
    EXPECT_EQ(borrow_cross_file_context().get(), nullptr);
}

}  // namespace
}  // namespace vorn::analyzer
