/*
 * Checks how YAML folder rules are parsed, matched against asset folders and turned into
 * dependencies and problems. The plain tests feed rule text, item lists or file contents straight
 * to the functions. The fixture tests write types and assets into a virtual file system, then look
 * at computed results, at the side file stored next to a folder, or at both. Several tests share
 * one rule text and index its entries by position, so changing the order of its entries changes
 * their expectations. In the stored-result tests, types and referenced assets are written before
 * the assets that depend on them.
 */
#include "vorn_vfs/structure_rules.hpp"

#include "scene_vfs_fixture.hpp"

namespace vorn::vfs {
namespace {

// Besides valid entries, this text holds two that the parser must skip: the `mystery` check and
// the `symlink` kind. Its last section is `optional`, and AssetValidation relies on that when it
// appends another list entry to the end.
const char* kComponentRules =
    "suffix: .component\n"
    "allow_unlisted: false\n"
    "files:\n"
    "  required:\n"
    "    - { path: \"init.luau\", kind: \"file\", one_of_group: \"entrypoint\" }\n"
    "    - path: README.md\n"
    "      kind: file\n"
    "      content:\n"
    "        - { check: mystery, anything: [1] }\n"
    "        - { check: non_empty, message: \"Say what it does.\" }\n"
    "    - { path: .metadata, kind: file }\n"
    "    - { path: odd, kind: symlink }\n"
    "  optional:\n"
    "    - { path: init.lua, kind: file, one_of_group: entrypoint }\n"
    "    - { path: \"shot*\", kind: file }\n"
    "    - { path: textures, kind: folder }\n";

TEST(StructureRules, Reading) {
    const auto rules = parse_structure_rules(kComponentRules);
    ASSERT_TRUE(rules);
    EXPECT_EQ(rules->suffix, ".component");
    // Four entries are declared and `odd` is dropped, so the survivors keep their order: index 0
    // is init.luau, 1 is README.md and 2 is .metadata.
    ASSERT_EQ(rules->required.size(), 3u) << "an entry of unknown kind is dropped";
    // The unknown check comes first in the text, so index 0 now holds the `non_empty` check that
    // followed it.
    ASSERT_EQ(rules->required[1].checks.size(), 1u) << "an unknown check is dropped";
    EXPECT_EQ(rules->required[1].checks[0].message, "Say what it does.");
    EXPECT_TRUE(rules->optional[2].is_folder);
    // Unknown kinds and checks are tolerated, but malformed input makes the whole parse fail: an
    // empty text, a second document, a flag that is not a boolean, an entry without a path, a map
    // where a list is needed, a repeated key, and a `json_field` check that names no key.
    const char* refused[] = {
        "",
        "a: 1\n---\nb: 2\n",
        "allow_unlisted: yes please\n",
        "files:\n  required:\n    - { kind: file }\n",
        "files:\n  required: { path: a }\n",
        "suffix: a\nsuffix: b\n",
        "files:\n  required:\n    - { path: a, kind: file, content: [ { check: json_field } ] }\n",
    };
    for (const char* text : refused)
        EXPECT_FALSE(parse_structure_rules(text)) << text;
    // A null `files` section counts as having no entries, and a top-level key the parser does not
    // know is ignored, so neither makes the parse fail.
    EXPECT_TRUE(parse_structure_rules("files: ~\nother: [1, 2]\n"));
}

TEST(StructureRules, IdentityAndGlob) {
    // The identity is the name without its last extension: `a.b.c` gives `a.b`. A leading dot does
    // not start an extension, so `.metadata` stays whole, while `.a.b` still loses `.b`.
    const std::pair<const char*, const char*> identities[] = {
        {".metadata", ".metadata"}, {"init.luau", "init"}, {"README.md", "README"},
        {"a.b.c", "a.b"},           {".a.b", ".a"},        {"entity_template", "entity_template"},
    };
    for (const auto& [name, identity] : identities)
        EXPECT_EQ(structure_identity(name), identity) << name;
    EXPECT_TRUE(structure_glob_match("shot*", "shot1"));
    // A star also matches nothing at all, so `shot*` accepts the bare `shot`.
    EXPECT_TRUE(structure_glob_match("shot*", "shot"));
    // A star does not cross a slash: matching `a/bc` with `a*c` would need it to cover `/b`.
    EXPECT_FALSE(structure_glob_match("a*c", "a/bc"));
    // With several stars each must take its own stretch; here the first covers `xx` and the second
    // `yy`.
    EXPECT_TRUE(structure_glob_match("a*b*c", "axxbyyc"));
    EXPECT_TRUE(structure_glob_match("*", "anything"));
    EXPECT_FALSE(structure_glob_match("x", "y"));
}

TEST(StructureRules, FolderChecks) {
    const auto rules = *parse_structure_rules(kComponentRules);
    using Items = std::vector<FolderItem>;
    struct Case {
        const char* name;
        Items items;
        std::vector<StructureProblem> problems;
    };
    const std::string missing = "structure.missing_required_file";
    // Names are compared by identity, so README.txt fulfils README.md and shot1.png matches
    // `shot*` as `shot1`. A folder does not fulfil a file entry: the README.md folder leaves the
    // readme missing, yet is not itself reported as unexpected. Problems come in a fixed order:
    // single required files, then unsatisfied groups, then unlisted items. That is why init.luau
    // follows README.md although it is declared first.
    const Case cases[] = {
        {"init.lua satisfies the group",
         {{"init.lua", false}, {"README.md", false}, {".metadata", false}},
         {}},
        {"missing metadata",
         {{"init.luau", false}, {"README.txt", false}, {"shot1.png", false}},
         {{missing, "error", ".metadata", "required file `.metadata` is missing"}}},
        {"missing readme with hint, missing entry point, stray file and folder named like the "
         "readme",
         {{".metadata", false}, {"README.md", true}, {"notes.txt", false}},
         {{missing, "error", "README.md",
           "required file `README.md` is missing — Say what it does."},
          {missing, "error", "init.luau",
           "required `one_of_group: entrypoint` not satisfied; expected one of: init.luau, "
           "init.lua"},
          {"structure.unexpected_file", "error", "notes.txt",
           "`notes.txt` is not declared in this asset type's `type.yaml`"}}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(validate_structure(rules, c.items), c.problems) << c.name;
    // These rules require nothing, so the only problem `x` could raise is being unlisted, which
    // the flag turns off.
    StructureRules open;
    open.allow_unlisted = true;
    EXPECT_TRUE(validate_structure(open, {{"x", false}}).empty());
}

class AssetFolderRefs : public testing::SceneVfsTest {
  protected:
    // Reads the table back from the path formed by adding `.refs` to the folder's own path, so the
    // argument must not end in a slash. An absent side file gives an empty optional.
    std::optional<RefsFile> stored(const std::string& folder) {
        auto bytes = vfs->memfs().read(folder + ".refs");
        if (!bytes) return std::nullopt;
        return RefsFile::from_json(fs::to_string(*bytes));
    }
};

TEST_F(AssetFolderRefs, TypeDependencyAndMissingFiles) {
    // No table is made for a path under `/vorn/runtime` or for a folder whose name carries no type
    // suffix.
    EXPECT_FALSE(compute_asset_folder_refs(*vfs, "/vorn/runtime/x.component"));
    EXPECT_FALSE(compute_asset_folder_refs(*vfs, "/vorn/source/plain"));
    // An unknown type does not make the call fail: the table is still returned, with the type's
    // bare name listed as unresolved.
    auto unresolved = compute_asset_folder_refs(*vfs, "/vorn/source/Hero.component");
    ASSERT_TRUE(unresolved);
    EXPECT_TRUE(unresolved->deps.empty());
    EXPECT_EQ(unresolved->unresolved_deps,
              (std::vector<UnresolvedDep>{{"component", std::nullopt, "asset_type"}}));

    const std::string type_folder = "/vorn/source/component.assetType";
    // The type has to exist before the write into Hero.component, because the table stored by that
    // write is expected to have the type already resolved.
    ASSERT_TRUE(write(type_folder + "/type.yaml", kComponentRules));
    ASSERT_TRUE(write("/vorn/source/Hero.component/notes.txt", "n"));
    auto refs = stored("/vorn/source/Hero.component");
    ASSERT_TRUE(refs) << "the folder's table is kept as its side file";
    ASSERT_EQ(refs->deps.size(), 1u);
    EXPECT_EQ(refs->deps[0].via, "asset_type");
    EXPECT_EQ(refs->deps[0].literal, "component");
    EXPECT_EQ(refs->deps[0].origin.kind, DepOrigin::Kind::Local);
    // The dependency carries the checksum of the whole type folder, not of type.yaml alone.
    EXPECT_EQ(refs->deps[0].checksum, vfs->asset_folder_checksum(type_folder));
    EXPECT_FALSE(refs->deps[0].line);
    // A top-level asset keeps the full demand; the stray file is never recorded.
    ASSERT_EQ(refs->problems.size(), 3u);
    EXPECT_EQ(refs->problems[0].category, "structure.missing_required_file");
    EXPECT_EQ(refs->problems[0].message,
              "required file `README.md` is missing — Say what it does.");
    // The path is stored as a small JSON object. For the unsatisfied group it names the group's
    // required file, init.luau, while the alternative init.lua appears only in the message.
    EXPECT_EQ(refs->problems[0].details_json, "{\"path\":\"README.md\"}");
    EXPECT_EQ(refs->problems[1].details_json, "{\"path\":\".metadata\"}");
    EXPECT_EQ(refs->problems[2].details_json, "{\"path\":\"init.luau\"}");
    EXPECT_FALSE(refs->problems[2].line) << "the side file records no position";

    ASSERT_TRUE(write("/vorn/source/Hero.component/init.luau", "return {}"));
    ASSERT_TRUE(write("/vorn/source/Hero.component/README.md", "Hero."));
    ASSERT_TRUE(write("/vorn/source/Hero.component/.metadata", "{}"));
    // The side file must be read again, since `refs` is a parsed copy from before the three
    // writes. The list is now empty although notes.txt is still there, which shows that unlisted
    // files stay out of the table.
    refs = stored("/vorn/source/Hero.component");
    ASSERT_TRUE(refs);
    EXPECT_TRUE(refs->problems.empty());

    // Nested in a bundle (which does not broadcast its parts) the documentation files are waived.
    ASSERT_TRUE(write("/vorn/source/Kit.bundle/Inner.component/notes.txt", "n"));
    // Of the three problems Hero.component had, the waiver removes README.md and .metadata. The
    // missing entry point is still reported.
    refs = compute_asset_folder_refs(*vfs, "/vorn/source/Kit.bundle/Inner.component");
    ASSERT_TRUE(refs);
    ASSERT_EQ(refs->problems.size(), 1u);
    EXPECT_EQ(refs->problems[0].details_json, "{\"path\":\"init.luau\"}");

    ASSERT_TRUE(vfs->mkdir("/vorn/source/libs/@kit"));
    ASSERT_TRUE(write("/vorn/source/libs/@kit/W.component/notes.txt", "n"));
    // The folder lacks an entry point just as Inner.component did, but a table is still returned,
    // only without problems.
    auto library = compute_asset_folder_refs(*vfs, "/vorn/source/libs/@kit/W.component");
    ASSERT_TRUE(library);
    EXPECT_TRUE(library->problems.empty()) << "library assets are never checked";
}

// A type of the compiled-in library is found by its bare name, and a type of the world
// with the same name wins over it.
TEST_F(AssetFolderRefs, BuiltinTypesAnswerTheirBareName) {
    const std::string builtin = "/vorn/source/libs/@builtin/assetTypes/component.assetType";
    ASSERT_TRUE(vfs->mkdir(builtin));
    ASSERT_TRUE(write(builtin + "/type.yaml", kComponentRules));
    auto refs = compute_asset_folder_refs(*vfs, "/vorn/source/Hero.component");
    ASSERT_TRUE(refs);
    ASSERT_EQ(refs->deps.size(), 1u);
    EXPECT_EQ(refs->deps[0].literal, "component");
    // A builtin type is recorded with the Engine origin and no checksum, unlike a type from the
    // world, which is Local and has one.
    EXPECT_EQ(refs->deps[0].origin.kind, DepOrigin::Kind::Engine);
    EXPECT_FALSE(refs->deps[0].checksum);
    EXPECT_TRUE(refs->unresolved_deps.empty());
    ASSERT_EQ(refs->problems.size(), 3u) << "the builtin rules apply";
    // The last problem is the entry point group, so group rules are applied from a builtin type as
    // well.
    EXPECT_EQ(refs->problems[2].category, "structure.missing_required_file");

    // The builtin type stays in place, so both candidates exist and the origin shows which one was
    // chosen.
    ASSERT_TRUE(write("/vorn/source/component.assetType/type.yaml", kComponentRules));
    refs = compute_asset_folder_refs(*vfs, "/vorn/source/Hero.component");
    ASSERT_TRUE(refs);
    ASSERT_EQ(refs->deps.size(), 1u);
    EXPECT_EQ(refs->deps[0].origin.kind, DepOrigin::Kind::Local);
}

// The type a folder declares, resolved on its own as a parked publish asks for it.
TEST_F(AssetFolderRefs, TheDeclaredTypeResolvesAloneOnceItExists) {
    EXPECT_FALSE(resolve_asset_type_dep(*vfs, "/vorn/runtime/Hero.component"));
    // An unknown type gives an empty result here, whereas compute_asset_folder_refs returns a
    // table with an unresolved entry.
    EXPECT_FALSE(resolve_asset_type_dep(*vfs, "/vorn/source/Hero.component"));
    const std::string type_folder = "/vorn/source/component.assetType";
    ASSERT_TRUE(write(type_folder + "/type.yaml", kComponentRules));
    // The trailing slash is deliberate: the type is still read from the last folder name.
    auto dep = resolve_asset_type_dep(*vfs, "/vorn/source/Hero.component/");
    ASSERT_TRUE(dep);
    EXPECT_EQ(dep->via, "asset_type");
    EXPECT_EQ(dep->literal, "component");
    EXPECT_EQ(dep->checksum, vfs->asset_folder_checksum(type_folder));
}

TEST_F(AssetFolderRefs, NestedAssetExemption) {
    struct Case {
        const char* path;
        bool exempt;
    };
    // The nearest enclosing asset decides, and the asset itself does not count. In
    // `Kit.package/Kit.bundle/deep/Stone.material` the plain folder `deep` is passed over and the
    // bundle exempts the asset. In `Kit.bundle/Pack.package/Stone.material` the package is nearer,
    // so the outer bundle has no effect.
    const Case cases[] = {
        {"/vorn/source/Kit.bundle/Stone.material", true},
        {"/vorn/source/Kit.bundle/Stone.material/", true},
        {"/vorn/source/Kit.package/Stone.material", false},
        {"/vorn/source/Stone.material", false},
        {"Stone.material", false},
        {"/vorn/source/Kit.package/Kit.bundle/deep/Stone.material", true},
        {"/vorn/source/Kit.bundle/Pack.package/Stone.material", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(in_non_broadcasting_asset(c.path), c.exempt) << c.path;

    const std::string missing = "structure.missing_required_file";
    // preview.png appears under two codes because the waiver looks at both code and path: its
    // missing-file problem is dropped, its unexpected-file problem is kept. mat.yaml is not a
    // documentation file, so its absence still counts.
    std::vector<StructureProblem> problems = {
        {missing, "error", "README.md", "m"},
        {missing, "error", "mat.yaml", "m"},
        {"structure.unexpected_file", "error", "preview.png", "m"},
        {missing, "error", "preview.png", "m"},
        {missing, "error", ".metadata", "m"}};
    auto kept = problems;
    // For a top-level asset the call leaves the list untouched, so the same copy can go on to the
    // bundle case.
    drop_exempt_structure_problems("/vorn/source/Stone.material", kept);
    EXPECT_EQ(kept, problems);
    drop_exempt_structure_problems("/vorn/source/Kit.bundle/Stone.material", kept);
    // What remains keeps its original order.
    EXPECT_EQ(kept, (std::vector<StructureProblem>{problems[1], problems[2]}));
}

// The content checks an asset validation runs, each with its own message or the default one.
TEST(StructureRules, ContentChecks) {
    const auto rules = parse_structure_rules(
        "files:\n"
        "  required:\n"
        "    - path: README.md\n"
        "      kind: file\n"
        "      content: [ { check: non_empty } ]\n"
        "    - path: .metadata\n"
        "      kind: file\n"
        "      content:\n"
        "        - { check: json_field, key: tags, type: array, non_empty: true }\n"
        "        - { check: json_field, key: description, type: string, non_empty: true, message: "
        "\"Describe it.\" }\n"
        "        - { check: json_field, key: id }\n"
        "        - { check: json_field, key: count, type: number }\n"
        "        - { check: json_field, key: note, non_empty: true }\n"
        "        - { check: json_field, key: any, type: whatever }\n");
    ASSERT_TRUE(rules);
    const std::string tags_empty =
        "`.metadata` field `tags` must not be empty — fill it in so the asset is findable";
    const std::string tags_type = "`.metadata` field `tags` must be a array";
    // The words in brackets are built from the check: type and `non_empty` give `a non-empty
    // array`, a type alone gives `number`, `non_empty` alone gives `non-empty`. With neither, or
    // with an unknown type such as `whatever`, it is `present`.
    const std::string tags_missing = "`.metadata` needs a `tags` field (a non-empty array)";
    // A message in the rules replaces the default text whatever the failure, so a missing
    // description and a blank one read the same. Only the file name is put in front.
    const std::string described = "`.metadata` Describe it.";
    const std::string id_missing = "`.metadata` needs a `id` field (present)";
    const std::string count_missing = "`.metadata` needs a `count` field (number)";
    const std::string note_missing = "`.metadata` needs a `note` field (non-empty)";
    const std::string any_missing = "`.metadata` needs a `any` field (present)";
    // The values probe the limits: a null `id` counts as present, the number 0 in `note` counts as
    // not empty, and `any` accepts a number because its declared type is unknown.
    const std::string full_rest =
        R"("description": "d", "id": null, "count": 2, "note": 0, "any": 1)";
    struct Case {
        const char* name;
        std::optional<std::string> readme;
        std::optional<std::string> metadata;
        std::vector<std::string> messages;
    };
    // Whitespace alone is empty, both in a file and in a string field, while bytes that are not
    // valid text are content. If the metadata is not a JSON object, every checked field is
    // reported as missing, in rule order. In the last case `count` holds the string "2" and fails
    // on type, `note` is an empty object and fails on `non_empty`, and the empty array in `any`
    // passes because nothing forbids it.
    const Case cases[] = {
        {"all satisfied", "Text.", R"({"tags": ["a"], )" + full_rest + "}", {}},
        {"absent files are skipped", std::nullopt, std::nullopt, {}},
        {"blank readme",
         " \n\t ",
         std::nullopt,
         {"`README.md` is empty — write real content here"}},
        {"binary bytes count as content", std::string("\xff\xfe", 2), std::nullopt, {}},
        {"empty tags", std::nullopt, R"({"tags": [], )" + full_rest + "}", {tags_empty}},
        {"tags of the wrong type",
         std::nullopt,
         R"({"tags": "a", )" + full_rest + "}",
         {tags_type}},
        {"metadata that is not JSON",
         std::nullopt,
         "tags: [a]",
         {tags_missing, described, id_missing, count_missing, note_missing, any_missing}},
        {"a JSON array is not an object",
         std::nullopt,
         "[1]",
         {tags_missing, described, id_missing, count_missing, note_missing, any_missing}},
        {"blank and empty values",
         std::nullopt,
         R"({"tags": ["a"], "description": "  ", "id": 1, "count": "2", "note": {}, "any": []})",
         {described, "`.metadata` field `count` must be a number",
          "`.metadata` field `note` must not be empty — fill it in so the asset is findable"}},
    };
    for (const auto& c : cases) {
        const auto problems =
            check_structure_contents(*rules, [&](const std::string& path) -> std::optional<Bytes> {
                // Every path other than README.md gets the metadata text, which works only while
                // the rules above check just these two files.
                const auto& text = path == "README.md" ? c.readme : c.metadata;
                // An empty optional tells the checker that the file is absent. It then skips that
                // file's checks without a message, as the second case expects.
                if (!text) return std::nullopt;
                return fs::to_bytes(*text);
            });
        std::vector<std::string> messages;
        for (const auto& p : problems) {
            EXPECT_EQ(p.code, "structure.content_constraint");
            EXPECT_EQ(p.severity, "error");
            messages.push_back(p.message);
        }
        EXPECT_EQ(messages, c.messages) << c.name;
    }
}

TEST_F(AssetFolderRefs, AssetValidation) {
    // The added entry continues the list that ends kComponentRules, so tags.json becomes an
    // optional file. Its content check applies only when the file exists.
    const std::string rules =
        std::string(kComponentRules) +
        "    - path: tags.json\n"
        "      kind: file\n"
        "      content: [ { check: json_field, key: tags, type: array, non_empty: true } ]\n";
    const std::string builtin = "/vorn/source/libs/@builtin/assetTypes/component.assetType";
    ASSERT_TRUE(vfs->mkdir(builtin));
    ASSERT_TRUE(write(builtin + "/type.yaml", rules));

    auto result = validate_asset(*vfs, "/vorn/source/Ghost.component");
    // `validated` says that rules were found and applied, `ok` that no problem came up. A folder
    // that cannot be listed therefore counts as validated but not ok, and gives this single
    // problem instead of one for each required file.
    EXPECT_TRUE(result.validated);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.type_name, "component");
    EXPECT_EQ(result.problems,
              (std::vector<StructureProblem>{
                  {"structure.asset_unreadable", "error", "/vorn/source/Ghost.component",
                   "could not list asset folder `/vorn/source/Ghost.component` — asset may "
                   "be missing or not a folder"}}));

    // init.lua fulfils the entry point group, and the bare `{}` is enough for .metadata because
    // these rules put no content check on it. That leaves three faults: a blank readme, a stray
    // file and an empty tag list.
    ASSERT_TRUE(write("/vorn/source/Hero.component/init.lua", "return {}"));
    ASSERT_TRUE(write("/vorn/source/Hero.component/README.md", " "));
    ASSERT_TRUE(write("/vorn/source/Hero.component/.metadata", "{}"));
    ASSERT_TRUE(write("/vorn/source/Hero.component/stray.txt", "x"));
    ASSERT_TRUE(write("/vorn/source/Hero.component/tags.json", R"({"tags": []})"));
    result = validate_asset(*vfs, "/vorn/source/Hero.component");
    EXPECT_TRUE(result.validated);
    EXPECT_FALSE(result.ok);
    std::vector<std::string> codes;
    for (const auto& p : result.problems)
        codes.push_back(p.code + " " + p.path);
    // Structure problems come before content problems, and the content problems follow rule order,
    // with required files ahead of optional ones. Unlike the stored table, this result does
    // include the stray file.
    EXPECT_EQ(codes, (std::vector<std::string>{"structure.unexpected_file stray.txt",
                                               "structure.content_constraint README.md",
                                               "structure.content_constraint tags.json"}));
    // The same rule message is used in two ways: here it replaces the default text, while for a
    // missing readme it is appended after a dash as a hint.
    EXPECT_EQ(result.problems[1].message, "`README.md` Say what it does.");

    // Inside a bundle the content checks do not run and the documentation files are waived.
    ASSERT_TRUE(write("/vorn/source/Kit.bundle/Inner.component/init.luau", "return {}"));
    // The same empty tag list was reported for Hero.component, so a clean result here depends on
    // the content checks being skipped.
    ASSERT_TRUE(write("/vorn/source/Kit.bundle/Inner.component/tags.json", R"({"tags": []})"));
    result = validate_asset(*vfs, "/vorn/source/Kit.bundle/Inner.component");
    EXPECT_TRUE(result.ok);
    EXPECT_TRUE(result.problems.empty());

    // A type whose rules cannot be read validates nothing.
    ASSERT_TRUE(write("/vorn/source/Odd.shader/shader.wgsl", "x"));
    result = validate_asset(*vfs, "/vorn/source/Odd.shader");
    // `ok` is true here merely because nothing was checked, so a caller has to read `validated` as
    // well to tell this from an asset that passed.
    EXPECT_FALSE(result.validated);
    EXPECT_TRUE(result.problems.empty());
    EXPECT_TRUE(result.ok);
}

}  // namespace
}  // namespace vorn::vfs

namespace vorn::vfs {
namespace {

// Extends the shared test categories with a data asset, the type that describes it, and a texture
// that values can point to. A contract is the link from a data asset to its type, or from one type
// to the type it extends.
class DataContracts : public testing::SceneVfsTest {
  protected:
    void SetUp() override {
        SceneVfsTest::SetUp();
        auto categories = testing::test_categories();
        AssetCategory data;
        data.name = "data";
        data.suffix = ".data";
        data.primary_files = {"values.yaml"};
        data.contract_field = "contract";
        data.contract_category = "dataType";
        // Copying `data` keeps `contract_category` as `dataType`, so the `extends` field of a type
        // names another type. This is what makes inheritance chains possible.
        AssetCategory type = data;
        type.name = "dataType";
        type.suffix = ".dataType";
        type.primary_files = {"schema.yaml"};
        type.contract_field = "extends";
        AssetCategory texture;
        texture.name = "texture";
        texture.suffix = ".texture";
        categories.insert(categories.end(), {data, type, texture});
        set_asset_categories(categories);
    }
    // Joins each name with the way it was referenced, as in `blade/asset_ref`, and keeps the
    // order, so one comparison covers names, kinds and sequence.
    std::vector<std::string> literals(const std::vector<Dep>& deps) {
        std::vector<std::string> out;
        for (const auto& d : deps)
            out.push_back(d.literal + "/" + d.via);
        return out;
    }
};

TEST_F(DataContracts, ContractAndValueReferences) {
    // Base and Weapon extend each other on purpose, so reading the chain has to stop at a type it
    // has already visited. Both declare `icon` with different types, and only Base declares
    // `owner`.
    ASSERT_TRUE(write("/vorn/source/Base.dataType/schema.yaml",
                      "extends: Weapon\nfields:\n  icon: { type: dataRef }\n  owner: { type: "
                      "assetRef, assetType: texture }\n"));
    ASSERT_TRUE(
        write("/vorn/source/Weapon.dataType/schema.yaml",
              "extends: Base\nfields:\n  icon: { type: assetRef, assetType: texture }\n"
              "  parts: { type: array, items: { type: dataRef } }\n  power: { type: number }\n"));
    ASSERT_TRUE(write("/vorn/source/sword_icon.texture/source.png.txt", "x"));
    ASSERT_TRUE(write("/vorn/source/blade.data/values.yaml", "contract: Base\nvalues: {}\n"));
    // `icon` uses Weapon's own declaration and `owner` the one inherited from Base. Both name
    // sword_icon, which yields a single dependency. `power` is a number and `stray` is not
    // declared by either type, so neither yields a reference.
    ASSERT_TRUE(write("/vorn/source/sword.data/values.yaml",
                      "contract: Weapon\nvalues:\n  icon: sword_icon\n  owner: sword_icon\n"
                      "  parts: [blade, blade, ghost, ghost]\n  power: 3\n  stray: x\n"));
    auto refs = data_contract_refs(*vfs, "/vorn/source/sword.data");
    ASSERT_TRUE(refs);
    EXPECT_EQ(literals(refs->deps),
              (std::vector<std::string>{"Weapon/data_contract", "sword_icon/asset_ref",
                                        "blade/asset_ref"}))
        << "the child's declaration of icon wins; a chain that loops back is read once";
    // Resolved references are merged, so blade appears once, but unresolved ones are kept for each
    // occurrence, so ghost appears twice.
    EXPECT_EQ(refs->unresolved, (std::vector<UnresolvedDep>{{"ghost", std::nullopt, "asset_ref"},
                                                            {"ghost", std::nullopt, "asset_ref"}}));
    auto stored = RefsFile::from_json(memfs_text("/vorn/source/sword.data.refs"));
    ASSERT_TRUE(stored);
    EXPECT_EQ(literals(stored->deps), literals(refs->deps)) << "the folder's .refs carries them";

    ASSERT_TRUE(write("/vorn/source/axe.data/values.yaml",
                      "contract: Missing\nvalues: { icon: sword_icon }\n"));
    // Without its type, the fields of axe.data have no known meaning. The existing texture named
    // by `icon` is therefore listed neither as a dependency nor as unresolved, and only the
    // contract is reported.
    refs = data_contract_refs(*vfs, "/vorn/source/axe.data");
    ASSERT_TRUE(refs);
    EXPECT_TRUE(refs->deps.empty());
    EXPECT_EQ(refs->unresolved,
              (std::vector<UnresolvedDep>{{"Missing", std::nullopt, "data_contract"}}));
    // A category without a contract field gives no result at all, which differs from a result with
    // empty lists.
    EXPECT_FALSE(data_contract_refs(*vfs, "/vorn/source/Hero.component"));
}

}  // namespace
}  // namespace vorn::vfs
