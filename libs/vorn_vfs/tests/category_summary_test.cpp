/*
 * Checks the text summary that an asset folder gives when it is read. The first tests call the
 * section builders on files held in memory; the FolderSummary tests write folders into a test file
 * system and look at the assembled text. There the identity and guid are looked up at run time,
 * while the rest is compared with literal text, so a change of layout or section order shows up
 * here.
 */
#include "vorn_vfs/category_summary.hpp"

#include "scene_vfs_fixture.hpp"
#include "vorn_vfs/module_identity.hpp"

namespace vorn::vfs {
namespace {

// Keeps the given order and touches no file system.
std::vector<FolderFile> files_of(std::vector<std::pair<std::string, std::string>> named) {
    std::vector<FolderFile> out;
    for (auto& [name, text] : named)
        out.push_back({name, fs::to_bytes(text)});
    return out;
}

TEST(SummarySections, ModuleFunctions) {
    // Functions on `Builder` and `M` are listed without their prefix; those on `helpers` and the
    // colon method are left out. Comment lines directly above a function go with it, `---`
    // becoming `--`, but a blank line in between drops them. The trailing comment after the
    // signature is cut off.
    const auto files = files_of({{"init.luau",
                                  "local Builder = {\n"
                                  "local helpers = {}\n"
                                  "--- Makes a thing.\n"
                                  "-- Second line\n"
                                  "function Builder.make(a, b) -- trailing\n"
                                  "end\n"
                                  "-- dropped by the blank line\n"
                                  "\n"
                                  "function M.plain\n"
                                  "function helpers.hidden()\n"
                                  "function Builder:method()\n"}});
    EXPECT_EQ(module_functions_section(files),
              "exposes:\n  public functions:\n    -- Makes a thing.\n    -- Second line\n    "
              "make(a, b)\n    plain\n");
    EXPECT_FALSE(module_functions_section(files_of({{"init.luau", "local x = 1\n"}})));
    // The function is public, but the file is not init.luau, so there is no section.
    EXPECT_FALSE(module_functions_section(files_of({{"other.luau", "function M.f() end\n"}})));
}

TEST(SummarySections, ReadersAndPrimaryBody) {
    // Empty values and indented lines are passed over, so the last line wins and loses its quotes.
    EXPECT_EQ(
        line_value("summary: no\ndescription: \"\"\n description: indented\ndescription: 'Yes'\n",
                   "description"),
        "Yes");
    EXPECT_FALSE(line_value("name: x\n", "description"));
    const auto files = files_of(
        {{"a.lua", ""}, {"a.luau", ""}, {"b.lua", ""}, {"sub", ""}, {"sub/x", ""}, {"c", ""}});
    // a.lua is hidden by its .luau twin, while b.lua has none and stays. The listed folder `sub`
    // and the nested sub/x are left out.
    EXPECT_EQ(visible_file_names(files, {"sub"}),
              (std::vector<std::string>{"a.luau", "b.lua", "c"}));
    // The byte 0xFF never occurs in valid UTF-8, so init.luau is not text and the search moves on
    // to init.lua.
    std::vector<FolderFile> binary = {{"init.luau", Bytes{0xFF}}, {"init.lua", fs::to_bytes("x")}};
    EXPECT_EQ(first_text_file(binary, {"init.luau", "init.lua"}),
              std::make_pair(std::string("init.lua"), std::string("x")));
    // Body lines are indented by four spaces, but the blank line stays empty.
    EXPECT_EQ(primary_body_section(files_of({{"mat.yaml", "a: 1\n\nb: 2\n"}}), "mat.yaml"),
              "exposes:\n  primary: mat.yaml\n  body:\n    a: 1\n\n    b: 2\n");
    // A body of nothing but white space gives no section.
    EXPECT_FALSE(primary_body_section(files_of({{"mat.yaml", "  \n"}}), "mat.yaml"));
}

class FolderSummary : public testing::SceneVfsTest {
  protected:
    // A missing summary becomes a marker string, so tests can compare it as text and a failure
    // prints it.
    std::string summary(const std::string& path) {
        auto bytes = asset_folder_summary(*vfs, path);
        return bytes ? fs::to_string(*bytes) : "<none>";
    }
    // The guid is not known in advance, so it is read from the index; it is returned as a copy and
    // stays valid after the callback.
    std::string guid_of(const std::string& path) {
        return vfs->with_index([&](const AssetIndex& index) {
            auto it = index.guid_by_path.find(path);
            return it == index.guid_by_path.end() ? std::string("<no guid>") : it->second;
        });
    }
};

TEST_F(FolderSummary, ComponentFolder) {
    const std::string f = "/vorn/source/Hero.component";
    ASSERT_TRUE(write(
        f + "/init.luau",
        "-- Hero\n-- Walks the player around the level.\npublic.speed = 5\npublic.name = 'hero'\n"
        "function update(self, dt)\nend\n"));
    ASSERT_TRUE(write(f + "/README.md", "# Hero\n\nThe player.\n"));
    ASSERT_TRUE(write(f + "/.metadata", "{}"));
    const std::string identity = module_identity_for_path(f);
    // The description is the second comment line, since the first holds just the title. Field
    // types follow the literals: 5 gives number, 'hero' gives string. Files are listed in byte
    // order, with capitals before small letters, not in the order written.
    const std::string expected =
        "name: " + identity + "\nidentity: " + identity +
        "\ntype: component\nscope: world\nsource: " + f + "\nguid: " + guid_of(f) +
        "\n"
        "\ndescription:\n  Walks the player around the level.\n"
        "\ncontents:\n  files:\n    .metadata\n    README.md\n    init.luau\n"
        "\nexposes:\n  public fields:\n    speed : number = 5\n    name : string = 'hero'\n"
        "  lifecycle callbacks:\n    update(self, dt)\n"
        "\nreadme:\n  # Hero\n\n  The player.\n";
    EXPECT_EQ(summary(f), expected);
    EXPECT_EQ(read_text(f), expected) << "a read of the folder answers with its summary";
    EXPECT_EQ(summary(f + "/init.luau"), "<none>") << "a file is no asset folder";
}

TEST_F(FolderSummary, ToolFolderAndTypeDocumentation) {
    const std::string f = "/vorn/source/fx.toolbox/zap.tool";
    ASSERT_TRUE(write(
        f + "/tool.yaml",
        "functions:\n  - name: fx.zap\n    signature: fx.zap(t)\n    parameters:\n      - name: t\n"
        "        type: string\n        required: true\n        description: target\n"));
    ASSERT_TRUE(write(f + "/init.luau", "return 1\n"));
    // The type documentation is found through this folder's README, not through anything in the
    // tool's own folder.
    ASSERT_TRUE(vfs->mkdir("/vorn/source/libs/@builtin/assetTypes/tool.assetType"));
    ASSERT_TRUE(write("/vorn/source/libs/@builtin/assetTypes/tool.assetType/README.md",
                      "Tools do things.\n"));
    const std::string text = summary(f);
    // The parameter's four YAML lines are folded into one, and the body of init.luau follows as
    // the implementation.
    EXPECT_NE(
        text.find("\nexposes:\n  - name: fx.zap\n    signature: fx.zap(t)\n    parameters:\n"
                  "      - t : string (required) — target\n  implementation:\n    return 1\n"),
        std::string::npos)
        << text;
    EXPECT_NE(text.find("\ntype-documentation:\n  source: "
                        "/vorn/source/libs/@builtin/assetTypes/tool.assetType/README.md\n"
                        "  Tools do things.\n"),
              std::string::npos)
        << text;
    // init.luau is still there, but its body alone does not bring the section back.
    ASSERT_TRUE(write(f + "/tool.yaml", "name: nothing\n"));
    EXPECT_EQ(summary(f).find("exposes:"), std::string::npos)
        << "no declared function, no exposes section";
}

TEST_F(FolderSummary, PlainFoldersAndContainers) {
    ASSERT_TRUE(write("/vorn/source/plain/x.txt", "x"));
    // The folder name has no category suffix, so there is no summary.
    EXPECT_EQ(summary("/vorn/source/plain"), "<none>");
    const std::string b = "/vorn/source/crate.bundle";
    ASSERT_TRUE(write(b + "/init.luau", "return {}"));
    // Written as b, then a, but listed sorted. Names are cut at the first dot, so a.glb.txt
    // appears as a, and the subfolder becomes the heading.
    ASSERT_TRUE(write(b + "/models/b.glb.txt", "b"));
    ASSERT_TRUE(write(b + "/models/a.glb.txt", "a"));
    const std::string text = summary(b);
    EXPECT_NE(text.find("\ncontents:\n  models:\n    a\n    b\n"), std::string::npos) << text;
}

}  // namespace
}  // namespace vorn::vfs
