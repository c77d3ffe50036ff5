/*
 * Checks how asset paths become identities, categories and extensions, and how the YAML documents
 * behind those rules are read. The parser tests work on literal texts, while the tests on
 * BuiltinCategories read or change one category table shared by the whole process. Registration
 * adds or replaces rows in that table, and path classification and default extensions then follow
 * from it. The fixture therefore puts the built-in table back around each of its tests, so row
 * counts and positions can be stated as fixed numbers.
 */
#include <gtest/gtest.h>

#include <thread>

#include "vorn_vfs/asset_classification.hpp"
#include "vorn_vfs/asset_types.hpp"

namespace vorn::vfs {
namespace {

// Other tests install small tables of their own; these run against the built-in one.
class BuiltinCategories : public ::testing::Test {
  protected:
    void SetUp() override { set_asset_categories(builtin_asset_categories()); }
    // Drops rows a test has added, such as spell or t0 to t49, so that later tests in the same
    // process do not meet them.
    void TearDown() override { set_asset_categories(builtin_asset_categories()); }
};

TEST(ClassifyConfig, TheCompiledInDocumentHoldsTheTextExtensionsAndPluralFolders) {
    const auto& config = classify_config();
    // Fatal on a mismatch, because front() and back() below need a non-empty list.
    ASSERT_EQ(config.text_extensions.size(), 24u);
    EXPECT_EQ(config.text_extensions.front(), "luau");
    EXPECT_EQ(config.text_extensions.back(), "svg");
    std::vector<std::string> names;
    for (const auto& plural : plural_category_table())
        names.push_back(plural.name);
    EXPECT_EQ(names, (std::vector<std::string>{"model", "font", "audio", "video", "theme"}));
    // The indexes rest on the name order checked just above: 2 is audio and 4 is theme.
    EXPECT_EQ(plural_category_table()[2].dirs, (std::vector<std::string>{"audio", "sounds"}));
    EXPECT_TRUE(plural_category_table()[4].is_text);
    EXPECT_TRUE(is_text_extension("svg"));
    // Extensions compare with case, which is why init.LUAU further down classifies as not text.
    EXPECT_FALSE(is_text_extension("LUAU"));
    EXPECT_FALSE(is_text_extension("png"));
}

TEST(ClassifyConfig, ReaderRefusesRepeatedKeysAndWrongShapes) {
    struct Case {
        const char* text;
        bool parses;
    };
    // Unknown top-level keys and an empty text are accepted. A repeated key is refused at the top
    // level and inside a plural entry, and so are an entry without extensions, an is_text that is
    // not a boolean, a top-level list and an unclosed bracket.
    const Case cases[] = {
        {"$schema: x\nother: 1\ntext_extensions: [a]\n", true},
        {"", true},
        {"text_extensions: [a]\ntext_extensions: [b]\n", false},
        {"text_extensions: a\n", false},
        {"plural_categories:\n  - name: m\n    dirs: [d]\n", false},
        {"plural_categories:\n  - name: m\n    dirs: [d]\n    extensions: [x]\n    name: n\n",
         false},
        {"plural_categories:\n  - name: m\n    dirs: [d]\n    extensions: [x]\n    is_text: 7\n",
         false},
        {"[1, 2]", false},
        {"text_extensions: [a", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parse_classify_yaml(c.text).has_value(), c.parses) << c.text;
    // An unknown key inside an entry is ignored too, and is_text falls back to false when it is
    // left out.
    const auto config = parse_classify_yaml(
        "plural_categories:\n  - name: m\n    dirs: [d]\n    extensions: [x]\n    extra: 1\n");
    ASSERT_TRUE(config);
    EXPECT_FALSE(config->plural_categories.at(0).is_text);
}

TEST(ParseTypeYaml, DefaultsAndRefusals) {
    // An empty mapping is a full definition: the suffix is a dot plus the type name passed in, so
    // spell gives .spell.
    const auto empty = parse_type_yaml("spell", "{}");
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->suffix, ".spell");
    EXPECT_TRUE(empty->is_text_default);
    EXPECT_FALSE(empty->is_container || empty->is_opaque_walker || empty->runtime_copy ||
                 empty->broadcasts_subassets);
    EXPECT_TRUE(empty->primary_files.empty() && empty->primary_aliases.empty() &&
                empty->entry_files.empty() && empty->classify_exts.empty());
    EXPECT_TRUE(empty->plural.empty());
    EXPECT_FALSE(empty->contract_field || empty->contract_category);

    // A written suffix is taken as it stands; no dot is put in front of spl.
    EXPECT_EQ(parse_type_yaml("spell", "suffix: spl\n")->suffix, "spl");
    // An explicit null counts as no reference at all, whereas a mapping with only one of field and
    // category is refused below.
    const auto null_ref = parse_type_yaml("spell", "contract_ref: null\nfiles: [a]\n");
    ASSERT_TRUE(null_ref);
    EXPECT_FALSE(null_ref->contract_field);
    const auto ref = parse_type_yaml("spell", "contract_ref: {field: f, category: c}\n");
    ASSERT_TRUE(ref);
    EXPECT_EQ(ref->contract_field, "f");
    EXPECT_EQ(ref->contract_category, "c");

    // Each text must make the parser return nothing. The shapes cover repeated keys, also in a
    // nested mapping, a scalar where a list is expected, a list inside the primary list, and
    // broken syntax. The last text opens dozens of brackets and closes none, so deep nesting has
    // to end in a refusal as well.
    const char* refused[] = {
        "suffix: .a\nsuffix: .b\n",
        "is_container: maybe\n",
        "primary: init.luau\n",
        "primary: [[a]]\n",
        "contract_ref: {field: f}\n",
        "contract_ref: {field: f, category: c, field: g}\n",
        "suffix: [x]\n",
        "- a\n- b\n",
        "{suffix: .a",
        "a: [[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[1",
    };
    for (const char* text : refused)
        EXPECT_FALSE(parse_type_yaml("spell", text)) << text;
}

TEST_F(BuiltinCategories, TheTableStartsWithTheBuiltInTypesInOrder) {
    const auto rows = asset_categories_snapshot();
    ASSERT_EQ(rows.size(), 35u);
    EXPECT_EQ(rows.front().name, "agentSkill");
    EXPECT_EQ(rows.back().name, "toolbox");
    // Holds for the built-in rows only; a type document may choose a suffix unrelated to its name.
    for (const auto& row : rows)
        EXPECT_EQ(row.suffix, "." + row.name);
    // Names come back sorted, so a position in this list need not be a position in the table.
    const auto names = asset_category_names();
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));

    const auto data = asset_category_by_name("data");
    ASSERT_TRUE(data);
    EXPECT_TRUE(data->is_opaque_walker && data->runtime_copy && data->is_text_default);
    EXPECT_EQ(data->contract_field, "contract");
    EXPECT_EQ(data->contract_category, "dataType");
    EXPECT_EQ(data->plural, "data");
    EXPECT_TRUE(data->classify_exts.empty());
    const auto bundle = asset_category_by_name("bundle");
    EXPECT_TRUE(bundle->is_container && bundle->is_opaque_walker);
    EXPECT_FALSE(asset_category_by_name("texture")->is_text_default);
    EXPECT_EQ(asset_category_by_name("texture")->primary_files.size(), 13u);
    EXPECT_TRUE(asset_category_by_name("material")->primary_aliases.empty());
    EXPECT_TRUE(asset_category_by_name("package")->broadcasts_subassets);
    EXPECT_EQ(asset_category_by_name("shader")->classify_exts,
              (std::vector<std::string>{"wgsl", "wesl", "frag", "vert", "shader"}));

    EXPECT_EQ(asset_category_for_path("foo.computeShader")->name, "computeShader");
    EXPECT_EQ(asset_category_for_path("foo.toolbox")->name, "toolbox");
    // Suffixes match with case: .toolbox is a type and .Toolbox is not.
    EXPECT_FALSE(asset_category_for_path("foo.Toolbox"));
    const auto suffixes = asset_category_suffixes();
    // The pair holds the suffix first and the type name second.
    EXPECT_EQ(suffixes.at(1), (std::pair<std::string, std::string>{".animation", "animation"}));
}

TEST_F(BuiltinCategories, PrimaryAliasesAreTheUnionInFirstSeenOrder) {
    // Comparing whole vectors checks order and absence of repeats together, so moving a built-in
    // row or its primary files can change the expected list.
    EXPECT_EQ(asset_primary_aliases(),
              (std::vector<std::string>{"skill.yaml", "instructions.md", "type.yaml",
                                        "behavior.luau", "init.luau", "init.lua", "entity_template",
                                        "shader.wgsl", "values.yaml", "schema.yaml", "prompt.json",
                                        "guide.md", "events.json", "manifest.yaml", "package.yaml",
                                        "preset.yaml", "shader.glsl", "module.wgsl", "tool.yaml"}));
}

TEST_F(BuiltinCategories, RegistrationReplacesInPlaceOrAppends) {
    // The type name is taken from the folder, mesh.assetType. A mesh row already exists, so it is
    // replaced where it stands: the count stays at 35 and the index at 19.
    apply_asset_type_definition("/vorn/source/types/mesh.assetType/type.yaml",
                                "suffix: .mesh\nplural_dir: meshes\nclassify_exts: [vmsh]\n");
    auto rows = asset_categories_snapshot();
    ASSERT_EQ(rows.size(), 35u);
    EXPECT_EQ(rows[19].name, "mesh");
    EXPECT_EQ(rows[19].plural, "meshes");
    // Both values come from the document just applied: plural_dir maps meshes to the type, and
    // classify_exts supplies vmsh.
    EXPECT_EQ(default_extension_for_identity("meshes.cube"), "vmsh");

    // An unknown name is appended even when its document is empty, while a text that does not
    // parse leaves the table as it was: 35 + 1 = 36.
    apply_asset_type_definition("/vorn/source/types/spell.assetType/type.yaml", "{}\n");
    apply_asset_type_definition("/vorn/source/types/broken.assetType/type.yaml", "a: [\n");
    rows = asset_categories_snapshot();
    ASSERT_EQ(rows.size(), 36u);
    EXPECT_EQ(rows.back().name, "spell");
    EXPECT_FALSE(asset_category_by_name("broken"));
}

TEST_F(BuiltinCategories, LookupsAndRegistrationsMayRunConcurrently) {
    std::thread writer([] {
        for (int i = 0; i < 50; ++i) {
            // Taken anew in each round and released at its end, so lookups on the main thread can
            // run between two pushes.
            auto write = asset_categories_write();
            AssetCategory row;
            row.name = "t" + std::to_string(i);
            row.suffix = "." + row.name;
            write.rows().push_back(std::move(row));
        }
    });
    // The check must not be a fatal one: an ASSERT would return before join(), and destroying a
    // joinable std::thread ends the process.
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(asset_category_for_path("x.material")->name, "material");
    // Joining first makes the count exact: 35 built-in rows plus 50 pushed ones give 85.
    writer.join();
    EXPECT_EQ(asset_categories_snapshot().size(), 85u);
}

TEST_F(BuiltinCategories, PathsClassifyIntoIdentitiesAndCategories) {
    struct Case {
        const char* path;
        const char* identity;  // nullptr: the path yields nothing
        // Without a type folder or plural folder that fits, the extension itself serves as the
        // category, or data when there is no extension.
        const char* category;
        // Written without the dot and in the case of the path; empty for names such as LICENSE or
        // a trailing dot.
        const char* extension;
        bool text;
    };
    // The primary file of a typed folder takes the folder's identity, so
    // lib/foo.component/init.luau is lib.foo, while its neighbour README.md is lib.foo.README.
    // Files beside the primary of an opaque folder yield nothing, as preview.png next to mat.yaml
    // shows. A plural folder counts at any depth above the file but only as a whole name:
    // models/sub/tree.glb is a model, mymodels/tree.glb is not. The extension has to fit too, so
    // themes/dark.png stays png.
    const Case cases[] = {
        {"lib/foo.component/init.luau", "lib.foo", "component", "luau", true},
        {"lib/foo.component/README.md", "lib.foo.README", "md", "md", true},
        {"lib/foo.component/init.LUAU", "lib.foo", "component", "LUAU", false},
        {"lib/bar.component/init.lua", "lib.bar", "lua", "lua", true},
        {"models/tree.glb", "models.tree", "model", "glb", false},
        {"models/sub/tree.glb", "models.sub.tree", "model", "glb", false},
        {"mymodels/tree.glb", "mymodels.tree", "glb", "glb", false},
        {"x/lit.material/mat.yaml", "x.lit", "material", "yaml", true},
        {"x/lit.material/preview.png", nullptr, "", "", false},
        {"x/lit.material/extra.yaml", nullptr, "", "", false},
        {"y/dark.material/extra.yaml", nullptr, "", "", false},
        {"a/b.bundle/entity_template", "a.b", "bundle", "json", true},
        {"a/b.scene/entrypoint.luau", "a.b.entrypoint", "script", "luau", true},
        {"a/b.scene/sub/x.json", nullptr, "", "", false},
        {"assetTypes/mesh.assetType/type.yaml", "assetTypes.mesh.type", "yaml", "yaml", true},
        {"themes/dark.yaml", "themes.dark", "theme", "yaml", true},
        {"themes/dark.png", "themes.dark", "png", "png", false},
        {"components/x.luau", "components.x", "component", "luau", true},
        {"data/x.json", "data.x", "json", "json", true},
        {"sounds/hit.wav", "sounds.hit", "audio", "wav", false},
        {"textures/wood.png", "textures.wood", "png", "png", false},
        {"shaders/tint.wgsl", "shaders.tint", "shader", "wgsl", true},
        {"docs/foo.", "docs.foo.", "data", "", true},
        {"LICENSE", "LICENSE", "data", "", true},
        {"init.luau", "init", "luau", "luau", true},
        {"mod/init.luau", "mod", "luau", "luau", true},
        {".hidden/x.md", ".hidden.x", "md", "md", true},
        {"a/.gitignore", nullptr, "", "", false},
        {"a/foo.meta", nullptr, "", "", false},
        {"a/foo.luau.meta", nullptr, "", "", false},
        {"a/", nullptr, "", "", false},
        {"a/.luau", nullptr, "", "", false},
    };
    std::vector<std::string> paths;
    for (const auto& c : cases)
        paths.emplace_back(c.path);
    paths.emplace_back("x/lit.material/mat.yaml");  // a repeat classifies again
    const auto out = classify_asset_paths(paths);
    // Results keep the order of the input with the skipped paths left out, so one cursor can walk
    // them beside the table.
    std::size_t at = 0;
    for (const auto& c : cases) {
        if (c.identity == nullptr) {
            // A record wrongly made for this path would be the next one in the output, which is
            // exactly where the cursor stands.
            EXPECT_TRUE(at == out.size() || out[at].path != c.path) << c.path;
            continue;
        }
        ASSERT_LT(at, out.size()) << c.path;
        const auto& got = out[at++];
        EXPECT_EQ(got.path, c.path);
        EXPECT_EQ(got.identity, c.identity) << c.path;
        EXPECT_EQ(got.category, c.category) << c.path;
        EXPECT_EQ(got.extension, c.extension) << c.path;
        EXPECT_EQ(got.is_text, c.text) << c.path;
    }
    // One record remains beyond the table, the one for the repeated mat.yaml path.
    ASSERT_EQ(out.size(), at + 1);
    EXPECT_EQ(out.back().identity, "x.lit");
}

TEST_F(BuiltinCategories, ThePrimaryFileDecidesWhichFileOfAnOpaqueFolderYieldsARecord) {
    // Without mat.yaml in the batch no file of the folder stands for it.
    EXPECT_TRUE(classify_asset_paths({"x/lit.material/extra.yaml"}).empty());
    // A texture folder is not opaque: its files classify as files inside a folder asset.
    const auto tex = classify_asset_paths({"t/wood.texture/a.png"});
    ASSERT_EQ(tex.size(), 1u);
    EXPECT_EQ(tex[0].identity, "t.wood.a");
    EXPECT_EQ(tex[0].category, "png");
    const auto shader =
        classify_asset_paths({"fx/glow.shader/shader.glsl", "fx/glow.shader/shader.wgsl"});
    // Both files lie in the same opaque folder, so only one record may come out. The wgsl file
    // wins although the glsl file comes first in the batch, so batch order does not decide.
    ASSERT_EQ(shader.size(), 1u);
    EXPECT_EQ(shader[0].path, "fx/glow.shader/shader.wgsl");
    EXPECT_EQ(shader[0].category, "shader");
}

TEST_F(BuiltinCategories, DefaultExtensionsFollowThePluralFolders) {
    // A leading scope such as lib:: or a lone @ is set aside, then the first segment is looked up
    // as a plural folder. It must match as a whole, so modelsx falls back to luau, as does the
    // unknown misc. A folder name alone is enough, as fonts shows.
    const std::pair<const char*, const char*> cases[] = {
        {"@builtin::components.foo", "luau"},
        {"materials.red", "mat"},
        {"models.tree", "glb"},
        {"fonts", "ttf"},
        {"data.x", "luau"},
        {"misc.x", "luau"},
        {"@scenes.intro", "scene"},
        {"lib::sounds.hit", "wav"},
        {"modelsx.tree", "luau"},
    };
    for (const auto& [identity, extension] : cases)
        EXPECT_EQ(default_extension_for_identity(identity), extension) << identity;
}

}  // namespace
}  // namespace vorn::vfs
