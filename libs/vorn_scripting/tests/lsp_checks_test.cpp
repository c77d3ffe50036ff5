// The engine side of script checks: module identities and relative require texts, and the
// project walk with its caps.

#include "vorn_scripting/ffi_callbacks/lsp_checks.hpp"

#include "vorn_fs/file_system.hpp"
#include "vorn_log/record_hook.hpp"
#include "vorn_vfs/asset_index.hpp"
#include "vorn_vfs/asset_lookup.hpp"
#include "vorn_vfs/module_identity.hpp"
#include "vorn_vfs/scene_vfs.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace vorn::scripting {
namespace {

TEST(LspChecks, ModuleIdentitiesOfSourceFiles) {
    struct Case {
        const char* path;
        const char* identity;
    };
    // The source root and the extension go, and slashes become dots. A folder under libs that
    // starts with @ becomes the library, set off by "::". A trailing init stands for its folder,
    // so button/init gives widgets.button, but it stays when nothing else is left. Doubled slashes
    // count as one, and the bare root gives an empty identity.
    const Case cases[] = {
        {"/vorn/source/systems/player.luau", "systems.player"},
        {"/vorn/source/libs/@ui/widgets/button/init.luau", "@ui::widgets.button"},
        {"/vorn/source/libs/@ui.luau", "@ui"},
        {"/source/a//b.lua", "a.b"},
        {"/vorn/source/init.luau", "init"},
        {"/vorn/source/", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(module_identity_of_source(c.path), c.identity) << c.path;
    EXPECT_EQ(library_of_source("/vorn/source/libs/@ui/x.luau"), "@ui");
    // A lone @ has no name after it and is not a library.
    EXPECT_EQ(library_of_source("/vorn/source/libs/@/x.luau"), std::nullopt);
    EXPECT_EQ(library_of_source("/vorn/source/x.luau"), std::nullopt);
}

TEST(LspChecks, RequireTextsRelativeToAModule) {
    struct Case {
        const char* identity;
        const char* text;
        const char* expected;
    };
    // One dot starts at the module's own folder and a second dot goes one level up: from
    // @ui::widgets.button, ".theme" gives @ui::widgets.theme and "..core" gives @ui::core. Text
    // without a dot starts at the library root, or at @local.source for a module outside a
    // library. A lone "." names the folder itself, here the library.
    const Case cases[] = {
        {"@ui::widgets.button", ".theme", "@ui::widgets.theme"},
        {"@ui::widgets.button", "..core", "@ui::core"},
        {"@ui::widgets.button", "util", "@ui::util"},
        {"systems.player", "util", "@local.source.util"},
        {"systems.player", ".util", "systems.util"},
        {"@local::systems.player", ".util", "@local.source.systems.util"},
        {"@ui::button", ".", "@ui"},
        {"@ui/widgets/button", ".x", "@ui::widgets.x"},
        {"@net", "sock", "@net::sock"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(resolve_relative_require(c.identity, c.text), c.expected)
            << c.identity << " " << c.text;
    // Both spellings, with and without the source segment, give the same require form, so the
    // segment is not doubled.
    EXPECT_EQ(local_identity_require_form("@local::source.a"), "@local.source.a");
    EXPECT_EQ(local_identity_require_form("@local::a"), "@local.source.a");
    EXPECT_EQ(local_identity_require_form("@ui::a"), std::nullopt);
    // A chunk name with a leading "=" and a full path is accepted as well as an identity.
    EXPECT_EQ(require_prefix_of_identity("=/vorn/source/libs/@ui/x"), "@ui::");
    EXPECT_EQ(require_prefix_of_identity("@local.thing"), "@local.source.");
}

class ProjectWalk : public ::testing::Test {
  protected:
    void SetUp() override {
        world = std::make_shared<vfs::SceneVfs>();
        // The hook is global and captures this, so TearDown must replace it before the fixture
        // goes away.
        log::set_log_record_hook([this](const log::LogEntry& e) {
            if (e.level == "WARN") warnings.push_back(e.message);
        });
    }
    void TearDown() override {
        log::set_log_record_hook({});
    }
    std::vector<std::string> paths(bool user_scope) {
        std::vector<std::string> out;
        for (auto& [path, text] : enumerate_project_sources(world.get(), user_scope))
            out.push_back(path);
        // Sorted so that the comparisons do not depend on the order of the walk.
        std::sort(out.begin(), out.end());
        return out;
    }
    std::shared_ptr<vfs::SceneVfs> world;
    std::vector<std::string> warnings;
};

TEST_F(ProjectWalk, ListsScriptsSkipsLargeFilesAndStopsDeep) {
    ASSERT_TRUE(world->write("/vorn/source/a.luau", fs::to_bytes("return 1")));
    ASSERT_TRUE(world->write("/vorn/source/ui/b.lua", fs::to_bytes("return 2")));
    ASSERT_TRUE(world->write("/vorn/source/notes.txt", fs::to_bytes("text")));
    // 300000 bytes is over the 262144-byte budget, so this file is left out of the list and
    // reported in one warning, while notes.txt is left out without one.
    ASSERT_TRUE(world->write("/vorn/source/big.luau", fs::to_bytes(std::string(300000, '-'))));
    EXPECT_EQ(paths(true),
              (std::vector<std::string>{"/vorn/source/a.luau", "/vorn/source/ui/b.lua"}));
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("skipping '/vorn/source/big.luau' — 300000 bytes exceeds the "
                               "262144-byte type-check budget"),
              std::string::npos)
        << warnings[0];

    // The oversized file is still there and can warn again in the second walk, so the check below
    // searches the warnings instead of expecting exactly one.
    warnings.clear();
    std::string deep = "/vorn/source";
    // Eighteen nested folders go past the depth cap of 16, so the script at the bottom must be
    // missing from the list.
    for (int i = 0; i < 18; ++i)
        deep += "/d" + std::to_string(i);
    ASSERT_TRUE(world->write(deep + "/x.luau", fs::to_bytes("return 3")));
    std::vector<std::string> listed = paths(true);
    EXPECT_EQ(std::count(listed.begin(), listed.end(), deep + "/x.luau"), 0);
    EXPECT_TRUE(std::any_of(warnings.begin(), warnings.end(), [](const std::string& w) {
        return w.starts_with(
            "[lsp.checkAll] project walk stopped short of /vorn/source (cap: "
            "4096 files / depth 16)");
    }));
    EXPECT_TRUE(enumerate_project_sources(nullptr, true).empty());
}

}  // namespace
}  // namespace vorn::scripting

namespace vorn::scripting {
namespace {

TEST(LspChecks, SignaturesWidenTheDocumentedParameters) {
    // Flattens a list to "name:type" with "?" for optional and a space after each entry, so
    // "a:number b:string? " is a required a and an optional b.
    auto shape = [](const std::vector<ParamSpec>& params) {
        std::string out;
        for (const ParamSpec& p : params)
            out += p.name + ":" + p.type + (p.optional ? "?" : "") + " ";
        return out;
    };
    const ParamSpec a{"a", "number", "", false};
    const ParamSpec b{"b", "string", "", false};
    struct Case {
        std::vector<ParamSpec> documented;
        const char* signature;
        const char* expected;
    };
    // With nothing documented, parameters become untyped optional _altN entries. In "f(a, b) |
    // f(a)" the shorter form lacks b, so b turns optional, and "..." makes both optional. A
    // parenthesised return type adds no parameters. Commas inside braces do not split, so "a, { x,
    // y }, (p) -> ()" counts as three; a then stays required but loses its type. A signature
    // without a closed list leaves the documented parameters as they are.
    const Case cases[] = {
        {{}, "f(a: number, b: string?) -> nil", "_alt1:? _alt2:? "},
        {{a, b}, "f(a, b) | f(a)", "a:number b:string? "},
        {{a, b}, "f(...)", "a:number? b:string? "},
        {{}, "f() -> (number, string)", ""},
        {{a}, "f(a, { x, y }, (p) -> ())", "a: _alt2:? _alt3:? "},
        {{a}, "no list here", "a:number "},
        {{a}, "f(a", "a:number "},
        {{a, b}, "f(a, b)", "a:number b:string "},
    };
    for (const Case& c : cases)
        EXPECT_EQ(shape(analyzer_params(c.documented, c.signature)), c.expected) << c.signature;
}

}  // namespace
}  // namespace vorn::scripting

namespace vorn::scripting {
namespace {

TEST_F(ProjectWalk, ARequireOfAContestedPackageNamesTheCandidates) {
    // Two libraries present the same package net, which makes a "~net" require ambiguous. The
    // entry goes straight into the index, so no package files have to be written.
    world->with_index_mut([](vfs::AssetIndex& index) {
        index.contested_packages.push_back({"origin",
                                            "net",
                                            {"/vorn/source/libs/@a/net/init.luau"},
                                            {"/vorn/source/libs/@b/net/init.luau"}});
        return 0;
    });
    const std::string source =
        "local a = 1\n"
        "local s = require(\"~net.sock\") -- and require('~net')\n"
        "local t = require(\"~other\")\n"
        "local u = require(\"~net";
    std::vector<lsp::Diagnostic> found = contested_package_diagnostics(world.get(), "", source);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].line, 2u);
    // Columns count from 1 and point just past the opening quote: "local s = require(" takes 18
    // characters, the quote is the 19th and the "~" the 20th.
    EXPECT_EQ(found[0].col, 20u);
    EXPECT_EQ(found[0].code, "engine-contested-package-reference");
    EXPECT_EQ(found[0].severity, lsp::Severity::Error);
    // The expected names come from the same identity function instead of being spelled out, so the
    // test follows its naming rules.
    const std::string a = vfs::module_identity_for_path("/vorn/source/libs/@a/net/init.luau");
    const std::string b = vfs::module_identity_for_path("/vorn/source/libs/@b/net/init.luau");
    EXPECT_EQ(found[0].message,
              "`~net.sock` names a package `net` that 2 installed packages "
              "present, so it resolves to neither. Name the one you mean:\n"
              "  require(\"" +
                  a + ".sock\")\n  require(\"" + b + ".sock\")");
    // The suggestion uses the first candidate and carries over the ".sock" after the package name;
    // the plain "~net" below gets no suffix.
    EXPECT_EQ(found[0].suggestion, "require(\"" + a + ".sock\")");
    EXPECT_EQ(found[1].line, 2u) << "the scan is textual: a comment counts too";
    EXPECT_EQ(found[1].suggestion, "require(\"" + a + "\")");
    // Without the "~" the text is no package reference, even though the name is the same.
    EXPECT_TRUE(contested_package_diagnostics(world.get(), "", "local x = require(\"net\")").empty());
}

}  // namespace
}  // namespace vorn::scripting
