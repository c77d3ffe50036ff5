/*
 * Runs asset lookup, usage tracking and AssetRef coercion against a test world with a virtual file
 * system. A name, GUID or path is first resolved to one record; field bindings and dependency
 * walks then count which component instances use it, and coercion turns a Luau value in a stack
 * slot into an envelope built from the same record. The fixtures build on one another: the base
 * supplies the world and Luau state, `AssetResolution` adds a few assets, and `AssetEnvelopes`
 * adds helpers for reading results from Luau. Files have to be written before their GUIDs are
 * requested or they are resolved.
 */
#include "asset_world_fixture.hpp"

#include "vorn_scripting/engine_callbacks/mesh_callbacks.hpp"
#include "vorn_scripting/ffi_callbacks/asset_ref.hpp"
#include "vorn_scripting/thread_state.hpp"

#include "vorn_vfs/refs.hpp"
#include "vorn_vfs/sidecar.hpp"

#include <functional>

namespace vorn::scripting::testing {
namespace {

// Both constants name folders. The folder itself is the asset, and its extension gives the type
// `material`.
constexpr std::string_view kGold = "/vorn/source/materials/gold.material";
constexpr std::string_view kSilver = "/vorn/source/materials/silver.material";

// Holds the shared assets: two material folders, a binary model and a script. The GUIDs are kept
// as text because the tests pass them both as lookup input and as expected output.
class AssetResolution : public AssetWorldTest {
  protected:
    void SetUp() override {
        // The base set-up comes first, since the writes below need the world it creates.
        AssetWorldTest::SetUp();
        write(std::string(kGold) + "/mat.yaml", "color: gold\n");
        write(std::string(kSilver) + "/mat.yaml", "color: silver\n");
        write("/vorn/source/models/tree.glb", "glTF");
        write("/vorn/source/scripts/util.luau", "return {}");
        gold = guid_of(std::string(kGold));
        silver = guid_of(std::string(kSilver));
    }
    std::string gold, silver;
};

TEST_F(AssetResolution, EveryFormOfANameResolvesToOneRecord) {
    // The fields are GUID, identity, path and type. The dotted identity is the path below the
    // source folder without its extension, so materials/gold.material becomes "materials.gold".
    const ResolvedAsset gold_record{gold, "materials.gold", std::string(kGold), "material"};
    struct Case {
        std::string text;
        std::optional<std::string> type;
        std::optional<ResolvedAsset> expected;
    };
    // A file inside an asset folder keeps its own GUID but reports the identity, path and type of
    // the folder. A requested type may be a wider group, as `model` accepts a `glb`, and a
    // mismatch gives no result even when the asset exists.
    const Case cases[] = {
        {"materials.gold", std::nullopt, gold_record},
        {"@local.source.materials.gold", std::nullopt, gold_record},
        {"materials.gold", "material", gold_record},
        {gold, std::nullopt, gold_record},
        {std::string(kGold), std::nullopt,
         gold_record},  // a folder exists through the file its type lists
        {std::string(kGold) + "/mat.yaml", "material",
         ResolvedAsset{guid_of(std::string(kGold) + "/mat.yaml"), "materials.gold",
                       std::string(kGold), "material"}},
        {"/vorn/source/models/tree.glb", "model",
         ResolvedAsset{guid_of("/vorn/source/models/tree.glb"), "models.tree",
                       "/vorn/source/models/tree.glb", "glb"}},
        {"/vorn/source/models/tree.glb", "material", std::nullopt},
        {std::string(kGold), "mesh", std::nullopt},
        {"materials.gold", "mesh", std::nullopt},
        {gold, "mesh", std::nullopt},
        {"/vorn/source/materials/lead.material", std::nullopt, std::nullopt},
        {"00000000-0000-0000-0000-000000000000", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        // The view borrows the string held in the case, which outlives the call. The conversion is
        // spelled out because the case stores an owning string.
        auto type = c.type ? std::optional<std::string_view>(*c.type) : std::nullopt;
        EXPECT_EQ(resolve_asset_source_path(bound(), c.text, type), c.expected)
            << c.text << " as " << c.type.value_or("-");
    }
}

TEST_F(AssetResolution, IdentityAnswersAreKeptUntilTheVfsChanges) {
    // This first miss fills the cache for the name without a type, which is what the next lookup
    // of the same key runs into.
    EXPECT_EQ(resolve_asset_source_path(bound(), "CachedDoor", std::nullopt), std::nullopt);
    register_component_source("CachedDoor", "return {}");
    EXPECT_EQ(resolve_asset_source_path(bound(), "CachedDoor", std::nullopt), std::nullopt)
        << "a miss is remembered while the VFS stays the same";
    EXPECT_TRUE(resolve_asset_source_path(bound(), "CachedDoor", std::string_view("component")))
        << "the required type is part of the key";
    // The content of this file is irrelevant: a change to the VFS is what discards the remembered
    // miss, so the component registered earlier becomes visible.
    write("/vorn/source/notes.txt", "touch");
    EXPECT_EQ(resolve_asset_source_path(bound(), "CachedDoor", std::nullopt),
              (ResolvedAsset{vfs::asset_guid_text_from_path("CachedDoor"), "CachedDoor", "",
                             "component"}));
}

TEST_F(AssetResolution, WithoutAWorldOnlyTheKindTablesAnswer) {
    // With the world gone, paths and source identities cannot be resolved, while names from
    // registered sources still can. Such records have an empty path, because no file backs them.
    drop_world();
    register_component_source("Lamp", "return {}");
    EXPECT_EQ(resolve_asset_source_path(bound(), std::string(kGold), std::nullopt), std::nullopt);
    EXPECT_EQ(resolve_asset_source_path(bound(), "materials.gold", std::nullopt), std::nullopt);
    EXPECT_EQ(resolve_asset_source_path(bound(), "Lamp", std::nullopt),
              (ResolvedAsset{vfs::asset_guid_text_from_path("Lamp"), "Lamp", "", "component"}));
    EXPECT_EQ(resolve_asset_source_path(bound(), "Lamp", std::string_view("material")), std::nullopt);
    // The run-time mesh name is recognised by its form, without being registered in this test. The
    // result is dereferenced directly, so the lookup has to succeed.
    EXPECT_EQ(resolve_asset_source_path(bound(), "runtime::generated_meshes.box", std::nullopt)->type,
              "mesh");
}

TEST_F(AssetResolution, LookupByKind) {
    write("/vorn/source/kits/starter.bundle/init.luau", "return {}");
    register_asset_registration("crate");
    register_module_sources({{"lib.util", "return {}"}});
    const std::string starter = guid_of("/vorn/source/kits/starter.bundle");
    struct Case {
        std::string name, kind;
        std::optional<AssetByKind> expected;
    };
    // Kinds are matched strictly: "crate" is found as a model but not as a texture, and the gold
    // material is not found as a bundle. Names known from registrations get a GUID derived from
    // the name, while file assets report the GUID of their file.
    const Case cases[] = {
        {"runtime::generated_meshes.a", "mesh",
         AssetByKind{"runtime::generated_meshes.a",
                     vfs::asset_guid_text_from_path("runtime::generated_meshes.a")}},
        {"crate", "model", AssetByKind{"crate", vfs::asset_guid_text_from_path("crate")}},
        {"barrel", "mesh", std::nullopt},
        {"materials.gold", "material", AssetByKind{"materials.gold", gold}},
        {"gold_leaf", "material", std::nullopt},
        {"lib.util", "module", AssetByKind{"lib.util", vfs::asset_guid_text_from_path("lib.util")}},
        {"kits.starter", "bundle", AssetByKind{"kits.starter", starter}},
        {"materials.gold", "bundle", std::nullopt},
        {"crate", "texture", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(resolve_asset_by_kind(bound(), c.name, c.kind), c.expected) << c.name << " as " << c.kind;
    // Removing the registration takes effect on the next lookup, without a VFS change in between.
    remove_asset_registration("crate");
    EXPECT_EQ(resolve_asset_by_kind(bound(), "crate", "model"), std::nullopt);

    drop_world();
    EXPECT_EQ(resolve_asset_by_kind(bound(), "kits.starter", "bundle"), std::nullopt)
        << "no bundle without the VFS";
    EXPECT_EQ(resolve_asset_by_kind(bound(), "materials.gold", "material"), std::nullopt);
}

TEST_F(AssetResolution, ShaderSourcesPreferWgslAndSkipEmptyFiles) {
    write("/vorn/source/shaders/sky.shader/shader.wgsl", "// wgsl");
    write("/vorn/source/shaders/sky.shader/shader.glsl", "// glsl");
    // An empty WGSL file counts as absent, so the lookup for this folder goes on to the GLSL file.
    // In the sky folder both have content and WGSL wins.
    write("/vorn/source/shaders/fog.shader/shader.wgsl", "");
    write("/vorn/source/shaders/fog.shader/shader.glsl", "// fog glsl");
    write("/vorn/source/fx/glow.wgsl", "// glow");
    EXPECT_EQ(lookup_shader_source(bound(), "/vorn/source/shaders/sky.shader"), "// wgsl");
    // A trailing slash is tolerated on folder paths and, as the next line shows, on single-file
    // shaders too.
    EXPECT_EQ(lookup_shader_source(bound(), "/vorn/source/shaders/fog.shader/"), "// fog glsl");
    EXPECT_EQ(lookup_shader_source(bound(), "/vorn/source/fx/glow.wgsl/"), "// glow");
    EXPECT_EQ(lookup_shader_source(bound(), "shaders.sky"), "// wgsl")
        << "by asset name through the shader-typed lookup";
    EXPECT_EQ(lookup_shader_source(bound(), "/vorn/source/fx/none.wgsl"), std::nullopt);
    // A shader requested by path keeps that path as its identity and is not renamed to a dotted
    // form.
    EXPECT_EQ(resolve_asset_by_kind(bound(), "/vorn/source/fx/glow.wgsl", "shader")->identity,
              "/vorn/source/fx/glow.wgsl");
}

TEST_F(AssetResolution, FieldBindingsFollowRebindsAndClears) {
    bind_asset_field(bound(), "sc_1", "skin", "materials.gold");
    // Binding the same asset to the same field again must change nothing: the field is listed once
    // and the instance counts as one user.
    bind_asset_field(bound(), "sc_1", "skin", "materials.gold");
    EXPECT_EQ(asset_field_users("materials.gold"), (std::vector<InstanceField>{{"sc_1", "skin"}}));
    EXPECT_EQ(runtime_asset_usage(gold)->users, 1u);

    // Rebinding moves the field from the user list of gold to that of silver. The usage count of
    // gold is a separate matter and still reads 1 at the end of the test.
    bind_asset_field(bound(), "sc_1", "skin", "materials.silver");
    EXPECT_TRUE(asset_field_users("materials.gold").empty());
    bind_asset_field(bound(), "sc_2", "skin", "materials.silver");
    EXPECT_EQ(asset_field_users("materials.silver"),
              (std::vector<InstanceField>{{"sc_1", "skin"}, {"sc_2", "skin"}}));
    EXPECT_EQ(runtime_asset_usage(silver)->users, 2u);

    // An empty name clears the binding and removes the field from the list of users.
    bind_asset_field(bound(), "sc_1", "skin", "");
    EXPECT_EQ(asset_field_binding("sc_1", "skin"), std::nullopt);
    EXPECT_EQ(asset_field_users("materials.silver"),
              (std::vector<InstanceField>{{"sc_2", "skin"}}));
    EXPECT_EQ(runtime_asset_usage(silver)->users, 2u)
        << "clearing a field keeps what the instance depends on";
    EXPECT_EQ(runtime_asset_usage(gold)->users, 1u);
}

TEST_F(AssetResolution, DependenciesFollowAssetAndComponentReferencesOnly) {
    const std::string util = guid_of("/vorn/source/scripts/util.luau");
    // Builds the text of a references side file from pairs of target GUID and reference kind. The
    // kind goes into the last member, which decides whether the dependency walk follows the entry.
    auto refs = [](std::vector<std::pair<std::string, std::string>> deps) {
        vfs::RefsFile file;
        for (auto& [guid, via] : deps)
            file.deps.push_back({guid, {}, {}, {}, "x", std::nullopt, via});
        return file.to_json();
    };
    // gold references silver and requires the script; silver refers back to gold.
    world->memfs().write(vfs::refs_sidecar_path(kGold),
                         fs::to_bytes(refs({{silver, "asset_ref"}, {util, "require"}})));
    world->memfs().write(vfs::refs_sidecar_path(kSilver),
                         fs::to_bytes(refs({{gold, "component"}})));
    // Clears whatever the set-up left in the flag, so that the later reading reflects this
    // tracking call alone.
    take_runtime_assets_dirty();

    // The walk starts at gold, follows the asset reference to silver and skips the script, which
    // is merely required. Silver points back to gold, so assets already visited have to be
    // recognised or the walk would not end.
    track_asset_dependencies(bound(), "sc_1", "material", "materials.gold", gold);
    auto owned = instance_asset_guids("sc_1");
    // Both lists are sorted because the comparison is about which GUIDs are owned, not about their
    // order.
    std::sort(owned.begin(), owned.end());
    std::vector<std::string> expected{gold, silver};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(owned, expected);
    EXPECT_EQ(runtime_asset_usage(util), std::nullopt);
    EXPECT_EQ(runtime_asset_usage(silver)->path, kSilver);
    // Taking the flag also resets it, which is what lets the check after the second instance read
    // false.
    EXPECT_TRUE(take_runtime_assets_dirty());

    track_asset_dependencies(bound(), "sc_2", "material", "materials.gold", gold);
    EXPECT_EQ(runtime_asset_usage(gold)->users, 2u);
    EXPECT_FALSE(take_runtime_assets_dirty()) << "a second user is no first use";

    // An asset that cannot be resolved is still tracked under the given GUID, with an empty path
    // and the type supplied by the caller.
    track_asset_dependencies(bound(), "sc_3", "mesh", "gone", "not-an-asset");
    EXPECT_EQ(instance_asset_guids("sc_3"), (std::vector<std::string>{"not-an-asset"}));
    auto unresolved = runtime_asset_usage("not-an-asset");
    ASSERT_TRUE(unresolved);
    EXPECT_EQ(unresolved->path, "");
    EXPECT_EQ(unresolved->type, "mesh");
}

TEST_F(AssetResolution, OnlyNonTextAssetsAreCopiedIntoTheMemoryLayer) {
    // Binding has a side effect: the bytes of a non-text asset are copied into the memory layer
    // and the path is recorded. For the script bound next, no such path is set.
    bind_asset_field(bound(), "sc_1", "model", "/vorn/source/models/tree.glb");
    bind_asset_field(bound(), "sc_1", "script", "/vorn/source/scripts/util.luau");
    EXPECT_EQ(runtime_asset_usage(guid_of("/vorn/source/models/tree.glb"))->materialized_path,
              "/vorn/source/models/tree.glb");
    EXPECT_EQ(runtime_asset_usage(guid_of("/vorn/source/scripts/util.luau"))->materialized_path,
              std::nullopt);
    EXPECT_TRUE(world->memfs().read("/vorn/source/models/tree.glb"));
}

TEST_F(AssetResolution, FolderAssetsWithoutAnInitFileMaterialiseTheirContentFile) {
    // A mesh folder holds its bytes in the file its type lists, not in an init module.
    write("/vorn/source/models/rock.mesh/data.vmsh", std::string("\x01\x00mesh", 6));
    // The folder is bound, but the path that gets materialised is the data file inside it, so
    // usage reports two different paths.
    bind_asset_field(bound(), "sc_1", "mesh", "/vorn/source/models/rock.mesh");
    auto usage = runtime_asset_usage(guid_of("/vorn/source/models/rock.mesh"));
    ASSERT_TRUE(usage);
    EXPECT_EQ(usage->path, "/vorn/source/models/rock.mesh");
    EXPECT_EQ(usage->materialized_path, "/vorn/source/models/rock.mesh/data.vmsh");
    // Bytes the memory layer already holds stay exactly as stored.
    EXPECT_EQ(fs::to_string(*world->memfs().read("/vorn/source/models/rock.mesh/data.vmsh")),
              std::string("\x01\x00mesh", 6));
}

// ---- AssetRef envelopes over the world ----

class AssetEnvelopes : public AssetResolution {
  protected:
    // Coerces the expression's value and stores the envelope (or the message) in the global "ref".
    std::optional<std::string> coerce(const std::string& expression,
                                      std::optional<std::string_view> kind) {
        push(expression);
        // Coercion replaces the value in its slot on success and leaves it alone on failure, so
        // the global set next holds either the envelope or the original value.
        auto coerced = coerce_asset_ref(L, -1, kind);
        // Setting the global also pops the slot, which leaves the stack balanced on both outcomes.
        lua_setglobal(L, "ref");
        return coerced ? std::nullopt : std::optional<std::string>(coerced.error());
    }
    // Evaluates an expression to text. A result that is not a string comes back as its type name,
    // so tests wrap booleans and nil in `tostring` to see the value itself.
    std::string text(const std::string& expression) {
        push(expression);
        // The length is passed explicitly so that bytes after an embedded NUL survive.
        std::string out = lua_type(L, -1) == LUA_TSTRING
                              ? std::string(lua_tostring(L, -1), lua_objlen(L, -1))
                              : lua_typename(L, lua_type(L, -1));
        // The pop has to follow the copy, because the pointer from `lua_tostring` is valid only
        // while the string stays reachable.
        lua_pop(L, 1);
        return out;
    }
};

TEST_F(AssetEnvelopes, EnvelopesCarryTheRecordAndReadThroughTheVfs) {
    write("/vorn/source/components/door.component/init.luau", "return {}");
    // These three bytes include a NUL in the middle, so the explicit length matters here, and a
    // reader that treats the content as a C string would return one byte.
    world->memfs().write("/vorn/source/models/raw.glb", fs::to_bytes(std::string("a\0b", 3)));
    ASSERT_FALSE(coerce("'components.door'", std::string_view("component")));
    EXPECT_EQ(text("ref.name"), "door");
    // For a folder asset, `path` names the folder and `primary` the file inside it that holds the
    // content.
    EXPECT_EQ(text("ref.path"), "/vorn/source/components/door.component");
    EXPECT_EQ(text("ref.primary"), "/vorn/source/components/door.component/init.luau");
    EXPECT_EQ(text("tostring(ref.exists(ref))"), "true");
    EXPECT_EQ(text("ref.meta.guid"),
              vfs::parse_meta_sidecar(fs::to_string(*world->memfs().read(
                                          "/vorn/source/components/door.component.meta")))
                  ->guid);

    ASSERT_FALSE(
        coerce("{guid = '', __ref = '', path = '/vorn/source/models/raw.glb'}", std::nullopt));
    EXPECT_EQ(text("ref.getBytes(ref)"), std::string("a\0b", 3)) << "bytes unchanged, NUL included";
    EXPECT_EQ(text("ref.getText(ref) == ref.getBytes(ref) and 'same' or 'different'"), "same");
    // The method works on the table it is given, so a bare table with a missing path answers false
    // even though `ref` itself exists.
    EXPECT_EQ(text("tostring(ref.exists({path = '/vorn/source/models/none.glb'}))"), "false");
    EXPECT_EQ(text("tostring(ref.unknownKey)"), "nil");
}

TEST_F(AssetEnvelopes, RefusedValuesKeepTheirSlotAndNameTheProblem) {
    struct Case {
        std::string value;
        std::optional<std::string> kind;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"{}", {}, "AssetRef coercion: handle table lacks guid/identity/path"},
        {"{__ref = '', guid = ''}", {}, "AssetRef coercion: handle table lacks guid/identity/path"},
        {"5", {}, "AssetRef coercion: value must be a string or AssetRef handle"},
        {"true", std::string("mesh"),
         "AssetRef coercion: value must be a string or AssetRef handle"},
        {"'materials.copper'",
         {},
         "asset: 'materials.copper' does not resolve to any registered asset"},
        {"'materials.gold'", std::string("shader"),
         "asset: 'materials.gold' not found as type 'shader'"},
        {"'/vorn/source/models/tree.glb'", std::string("material"),
         "asset: '/vorn/source/models/tree.glb' not found as type 'material'"},
    };
    for (const auto& c : cases) {
        // An absent kind has to stay an empty optional, because the wording of the message depends
        // on whether a type was requested.
        std::optional<std::string_view> kind;
        if (c.kind) kind = *c.kind;
        EXPECT_EQ(coerce(c.value, kind), c.message) << c.value;
        // The same question is asked of the global and of a fresh copy of the input. A scalar must
        // print identically and a table must still have no metatable: if coercion had attached
        // one, the expression would give false and `text` would return "boolean" instead of
        // "plain".
        EXPECT_EQ(
            text("type(ref) ~= 'table' and tostring(ref) or getmetatable(ref) == nil and 'plain'"),
            text("type(" + c.value + ") ~= 'table' and tostring(" + c.value + ") or 'plain'"))
            << "the slot keeps " << c.value;
    }
}

TEST_F(AssetEnvelopes, HandleTablesCoerceThroughTheirFirstNonEmptyName) {
    // The GUID is tried before the path, so a path that leads nowhere does no harm once the GUID
    // resolves.
    ASSERT_FALSE(
        coerce("{__ref = '', guid = '" + gold + "', path = '/nowhere/x.glb'}", std::nullopt));
    EXPECT_EQ(text("ref.guid .. '|' .. ref.type .. '|' .. ref.name"), gold + "|material|gold");
    ASSERT_FALSE(coerce("{identity = 'materials.silver'}", std::string_view("material")));
    // The reference inside the envelope is the GUID, even though the handle was given by identity.
    EXPECT_EQ(text("ref.__ref"), silver);
    EXPECT_EQ(text("tostring(ref.meta ~= nil)"), "true");
}

TEST_F(AssetEnvelopes, RunTimeMeshesNeedAWellFormedGuid) {
    const std::string mesh = "a1b2c3d4-0000-4000-8000-00000000000f";
    // Differs from the GUID above in its last character: g is not a hexadecimal digit. Both are
    // put in the registry, so the refusal below comes from the form and not from a missing entry.
    const std::string bent = "a1b2c3d4-0000-4000-8000-00000000000g";
    runtime_mesh_insert(mesh);
    runtime_mesh_insert(bent);
    EXPECT_FALSE(coerce("'" + mesh + "'", std::string_view("mesh")));
    // A run-time mesh has no file, so its identity is the GUID itself, and both `path` and
    // `primary` are empty, which leaves the two bars at the end.
    EXPECT_EQ(text("ref.type .. '|' .. ref.identity .. '|' .. ref.path .. '|' .. ref.primary"),
              "mesh|" + mesh + "||");
    // The two answers are joined without a separator: "false" from `exists` and "nil" from
    // `getBytes`.
    EXPECT_EQ(text("tostring(ref.exists(ref)) .. tostring(ref.getBytes(ref))"), "falsenil");
    EXPECT_EQ(coerce("'" + bent + "'", std::nullopt),
              "asset: '" + bent + "' does not resolve to any registered asset");
    runtime_mesh_remove(mesh);
    runtime_mesh_remove(bent);
    // `coerce` returns the message on failure, so a true value here means that the removed mesh is
    // refused.
    EXPECT_TRUE(coerce("'" + mesh + "'", std::nullopt));
}

TEST_F(AssetEnvelopes, TheLibraryBuilderReplacesTheEnvelopeUnlessItFails) {
    // When this global function exists, it receives the finished envelope, and whatever table it
    // returns takes the place of that envelope.
    ASSERT_FALSE(run("function __build_asset_ref_proxy(e) return {wrapped = e.guid} end"));
    ASSERT_FALSE(coerce("'materials.gold'", std::nullopt));
    EXPECT_EQ(text("ref.wrapped"), gold);

    // The builder raises a table and not a string, so the fallback must not depend on a readable
    // error message. The plain envelope is used and coercion still succeeds.
    ASSERT_FALSE(run("function __build_asset_ref_proxy(e) error({}) end"));
    ASSERT_FALSE(coerce("'materials.gold'", std::nullopt));
    EXPECT_EQ(text("ref.guid .. '|' .. tostring(ref.meta ~= nil) .. '|' .. tostring(ref.anything)"),
              gold + "|true|nil");

    // A global of the wrong type is ignored, and the envelope keeps its own `__index` function.
    ASSERT_FALSE(run("__build_asset_ref_proxy = 'not a function'"));
    ASSERT_FALSE(coerce("'materials.gold'", std::nullopt));
    EXPECT_EQ(text("type(getmetatable(ref).__index)"), "function");
    ASSERT_FALSE(run("__build_asset_ref_proxy = nil"));
    // A missing side file leaves "meta" nil.
    ASSERT_FALSE(coerce("'/vorn/source/models/tree.glb'", std::nullopt));
    // The side file is removed after coercion and before `meta` is read, so the nil shows that the
    // field is looked up on access and not stored when the envelope is built.
    ASSERT_TRUE(world->memfs().remove("/vorn/source/models/tree.glb.meta"));
    EXPECT_EQ(text("tostring(ref.meta)"), "nil");
}

TEST_F(AssetEnvelopes, TypeExpressions) {
    struct Case {
        std::string value, expression;
        bool allow_nil;
        std::string message;  // empty: accepted
    };
    const std::string tree = "'/vorn/source/models/tree.glb'";
    // A trailing question mark does not admit nil; the `allow_nil` flag does, and it excuses
    // nothing but nil. With several kinds, each is tried and the message names the last one, as
    // 'mesh' for texture|mesh. `model` stands for glb, gltf, fbx and obj when an envelope type is
    // compared. `assetref` matches in either case, while lower-case `resource<material>` lets the
    // tree model through.
    const std::vector<Case> cases = {
        {"{kind = 'MeshHandle', category = 'mesh'}", "Resource<mesh>", false, ""},
        {"{kind = 'MaterialHandle', category = 'material'}", "Resource<mesh>", false,
         "f: expected a [mesh] resource, got a 'material' GPU handle"},
        {"{kind = 'MaterialHandle', category = 'material'}", "Resource< texture | mesh >", false,
         "f: expected a [texture, mesh] resource, got a 'material' GPU handle"},
        {"'materials.gold'", "Resource<texture|material>", false, ""},
        {"'nowhere'", "Resource<texture|mesh>", false, "asset: 'nowhere' not found as type 'mesh'"},
        {"'nowhere'", "AssetRef<texture|mesh>", false, "asset: 'nowhere' not found as type 'mesh'"},
        {"'materials.gold'", "assetref<material>", false, ""},
        {tree, "ASSETREF<material>", false,
         "asset: '/vorn/source/models/tree.glb' not found as type 'material'"},
        {tree, "resource<material>", false, ""},
        {tree, " AssetRef< model >? ", false, ""},
        {"nil", "AssetRef<model>?", false, "f: expected AssetRef value, got nil"},
        {"nil", "AssetRef<model>", true, ""},
        {"{}", "AssetRef<*>", false, ""},
        {"'nowhere'", "AssetRef<*>", false,
         "f: asset: 'nowhere' does not resolve to any registered asset"},
        {"'nowhere'", "AssetRef<>", false,
         "asset: 'nowhere' does not resolve to any registered asset"},
        {"{__ref = 'x', type = 'material'}", "AssetRef<mesh>", false,
         "f: AssetRef envelope type 'material' is not one of [mesh]"},
        {"{__asset_ref = true, type = 'mesh'}", "AssetRef<model>", false,
         "f: AssetRef envelope type 'mesh' is not one of [glb, gltf, fbx, obj]"},
        {"{__ref = 'unresolved', type = 'glb'}", "AssetRef<model>", false, ""},
        {"{}", "AssetRef<material>", false,
         "AssetRef coercion: handle table lacks guid/identity/path"},
        {"5", "AssetRef<material>", false,
         "f: expected string identity or AssetRef table, got number"},
        {"vector.create(1, 2, 3)", "AssetRef<material>", true,
         "f: expected string identity or AssetRef table, got vector"},
    };
    for (const auto& c : cases) {
        push(c.value);
        auto checked = check_asset_type_expr(L, -1, c.expression, "f", c.allow_nil);
        EXPECT_EQ(checked ? std::string() : checked.error(), c.message)
            << c.value << " : " << c.expression;
        // The slot may now hold an envelope in place of the original value, so the stack is
        // emptied before the next row.
        lua_settop(L, 0);
    }

    // An accepted name leaves its envelope in the slot; a handle or an unresolvable envelope stays
    // as it was.
    push("'materials.gold'");
    // Index 1 is the value just pushed, because the loop above left the stack empty. Setting the
    // global afterwards pops it, so the second push lands at index 1 again.
    ASSERT_TRUE(check_asset_type_expr(L, 1, "AssetRef<material>", "f", false));
    lua_setglobal(L, "ref");
    EXPECT_EQ(text("ref.guid .. '|' .. ref.type"), gold + "|material");
    push("{__ref = 'unresolved', type = 'glb'}");
    ASSERT_TRUE(check_asset_type_expr(L, 1, "AssetRef<model>", "f", false));
    lua_setglobal(L, "ref");
    EXPECT_EQ(text("ref.__ref .. '|' .. tostring(getmetatable(ref))"), "unresolved|nil");
    // The stack is empty here, so index 5 refers to no value at all. This is accepted even with
    // `allow_nil` false, unlike an explicit nil.
    EXPECT_TRUE(check_asset_type_expr(L, 5, "AssetRef<material>", "f", false))
        << "an index above the top";
}

TEST(AssetNames, LastNonEmptySegmentOfTheIdentity) {
    // Dots, colons and slashes all separate segments, and trailing ones are skipped:
    // "@lib::a/b:c//" gives "c". A text made up of separators alone gives an empty name.
    for (auto [identity, name] : std::vector<std::pair<std::string, std::string>>{
             {"@builtin::shaders.procedural_sky", "procedural_sky"},
             {"materials.gold.", "gold"},
             {"@lib::a/b:c//", "c"},
             {"plain", "plain"},
             {"", ""},
             {"...", ""}}) {
        EXPECT_EQ(asset_name_from_identity(identity), name) << identity;
    }
}

TEST_F(AssetEnvelopes, GpuMeshesCountAsRunTimeMeshes) {
    const std::string mesh = "0f0e0d0c-0b0a-4908-8706-050403020100";
    // The callback is a plain function pointer, so its lambda cannot capture the local `mesh`. The
    // static variable carries the expected GUID to it.
    static std::string known;
    known = mesh;
    install_mesh_callbacks(script_host(L), {.gpu_mesh_exists =
                                                [](void*, const char* guid, std::size_t length) {
                                                    // The GUID arrives as a pointer and a length, so the
                                                    // comparison uses both and does not rely on a
                                                    // terminating NUL.
                                                    return std::string_view(guid, length) == known;
                                                },
                                            .context = reinterpret_cast<void*>(1)});
    // The GUID was not inserted as a run-time mesh in this test, so the callback alone makes it
    // resolve. It still counts as a mesh, and a request for a material is refused.
    EXPECT_FALSE(coerce("'" + mesh + "'", std::nullopt));
    EXPECT_EQ(text("ref.type .. '|' .. ref.path .. '|' .. tostring(ref.meta)"), "mesh||nil");
    EXPECT_EQ(coerce("'" + mesh + "'", std::string_view("material")),
              "asset: '" + mesh + "' not found as type 'material'");
    // After clearing, the same GUID is unknown again, which shows that the callback is asked anew
    // and its earlier answer is not kept.
    clear_mesh_callbacks(script_host(L));
    EXPECT_EQ(coerce("'" + mesh + "'", std::string_view("mesh")),
              "asset: '" + mesh + "' not found as type 'mesh'");
}

TEST_F(AssetEnvelopes, CoercionInsideComponentCodeCountsTheAssetAsUsed) {
    // Marks component `sc_7` as the code now running on this state, and the coercion below charges
    // the asset to it.
    set_current_instance("sc_7", "e7", L);
    EXPECT_FALSE(coerce("'materials.gold'", std::string_view("material")));
    // The instance is cleared before the second coercion, which therefore resolves silver without
    // recording a user for it.
    clear_current_instance(L);
    EXPECT_EQ(instance_asset_guids("sc_7"), (std::vector<std::string>{gold}));
    EXPECT_FALSE(coerce("'materials.silver'", std::nullopt));
    EXPECT_EQ(runtime_asset_usage(silver), std::nullopt) << "no owner outside component code";
}

}  // namespace
}  // namespace vorn::scripting::testing
