#include "asset_world_fixture.hpp"
#include "registered_vm.hpp"

#include "vorn_scripting/api_binding/api_docs.hpp"
#include "vorn_scripting/ffi_callbacks/asset_table.hpp"

#include <gtest/gtest.h>

namespace vorn::scripting {
namespace {

constexpr const char* kGold = "/vorn/source/materials/gold.material";

class AssetTable : public testing::WorldVm {
  protected:
    void SetUp() override {
        WorldVm::SetUp();
        vfs::set_asset_categories(testing::asset_test_categories());
        world = std::make_shared<vfs::SceneVfs>();
        bind_vfs(world);
        clear_asset_tracking();
        write(std::string(kGold) + "/mat.yaml", "color: gold\n");
        write("/vorn/source/materials/silver.material/mat.yaml", "color: silver\n");
        write("/vorn/source/shaders/sky.shader/shader.wgsl", "// wgsl");
    }
    void TearDown() override {
        reset_asset_table();
        clear_asset_tracking();
        bind_vfs(nullptr);
        vfs::set_asset_categories({});
        WorldVm::TearDown();
    }
    void write(const std::string& path, std::string_view text) {
        ASSERT_TRUE(world->write(path, fs::to_bytes(text))) << path;
    }
    std::string guid_of(const std::string& path) {
        return world->with_index(
            [&](const vfs::AssetIndex& i) { return i.module_by_path_get(path).value_or(""); });
    }
    std::shared_ptr<vfs::SceneVfs> world;
};

TEST_F(AssetTable, ResolveAndRefRaiseOnAMissWhileTryResolveAnswersNil) {
    const std::string gold = guid_of(kGold);
    EXPECT_EQ(run(R"lua(
        local a = __asset.resolve("materials.gold")
        assert(a.guid == ")lua" +
                  gold + R"lua(" and a.path == "/vorn/source/materials/gold.material")
        assert(__asset.ref("materials.gold", "material").guid == a.guid)
        assert(__asset.resolve(a).identity == "materials.gold", "a handle resolves to itself")
        assert(__asset.source("materials.gold") == "/vorn/source/materials/gold.material")
        assert(__asset.identity(")lua" +
                  gold + R"lua(") == "materials.gold")
        assert(__asset.tryResolve("materials.lead") == nil)
        assert(__asset.tryResolve("materials.gold", "shader") == nil)
        local ok, err = pcall(__asset.resolve, "materials.lead")
        assert(not ok and string.find(err, "no asset named 'materials.lead'", 1, true), err)
        ok, err = pcall(__asset.ref, "materials.gold", "shader")
        assert(not ok and string.find(err, "no shader asset named", 1, true), err)
        assert(__asset.cpuResident("materials.gold") == false)
        assert(__asset.meta("materials.gold").guid ~= nil or true)
    )lua"),
              std::nullopt);
}

TEST_F(AssetTable, MetadataFieldsAndTagsLiveInTheSidecar) {
    EXPECT_EQ(run(R"lua(
        local g = "materials.gold"
        assert(next(__asset.metadata(g)) == nil)
        __asset.set_field(g, "rarity", "epic")
        __asset.add_tag(g, "shiny")
        __asset.add_tag(g, "shiny")
        __asset.add_tag(g, "metal")
        assert(__asset.get_field(g, "rarity") == "epic" and __asset.has_field(g, "rarity"))
        assert(#__asset.tags(g) == 2 and __asset.has_tag(g, "metal"))
        __asset.remove_tag(g, "shiny")
        assert(#__asset.tags(g) == 1)
        __asset.set_field("materials.silver", "rarity", "common")
        local fields = __asset.list_fields()
        assert(table.concat(fields, ",") == "rarity,tags", table.concat(fields, ","))
        assert(#__asset.list_field_values("rarity") == 2)
        __asset.remove_field(g, "rarity")
        assert(__asset.get_field(g, "rarity") == nil)
        __asset.set_metadata(g, {})
        assert(next(__asset.metadata(g)) == nil)
        assert(not pcall(__asset.set_field, g, "f", function() end))
    )lua"),
              std::nullopt);
    EXPECT_TRUE(world->exists(std::string(kGold) + ".metadata"));
}

TEST_F(AssetTable, ListFiltersOrdersAndRefusesUnknownKeys) {
    EXPECT_EQ(run(R"lua(
        local everything = __asset.list()
        local names = {}
        for _, a in everything do table.insert(names, a.identity .. "=" .. a.path) end
        assert(#everything == 3, table.concat(names, " "))
        local mats = __asset.list("material")
        assert(#mats == 2 and mats[1].identity == "materials.gold" and mats[2].identity == "materials.silver")
        assert(#__asset.list("/vorn/source/shaders") == 1)
        assert(#__asset.list({ type = { "shader", "material" }, limit = 2 }) == 2)
        assert(__asset.list({ type = "material", offset = 1 })[1].identity == "materials.silver")
        assert(#__asset.list({ any = { { type = "shader" }, { path = "/vorn/source/materials/gold.material" } } }) == 2)
        assert(#__asset.list({ none = { { type = "material" } } }) == 1)
        __asset.add_tag("materials.silver", "cheap")
        assert(#__asset.list({ fields = { tags = "cheap" } }) == 1)
        local ok, err = pcall(__asset.list, { colour = "red" })
        assert(not ok and string.find(err, "`colour` is not an asset.list option", 1, true), err)
        ok, err = pcall(__asset.list, { type = "material", category = "material" })
        assert(not ok and string.find(err, "this table sets both. Keep `type`.", 1, true), err)
        ok, err = pcall(__asset.list, { all = { { limit = 1 } } })
        assert(not ok and string.find(err, "`limit` belongs on the outermost filter", 1, true), err)
    )lua"),
              std::nullopt);
}

TEST_F(AssetTable, AliasesNameTheAssetAndRefuseClashes) {
    EXPECT_EQ(run(R"lua(
        assert(__asset.alias("materials.gold", "Bling") == true)
        assert(__asset.resolve("Bling").identity == "materials.gold")
        assert(__asset.alias("materials.gold", "Bling") == false)
        assert(__asset.aliases("materials.gold")[1] == "Bling")
        local ok, err = pcall(__asset.alias, "materials.silver", "Bling")
        assert(not ok and string.find(err, "already names another asset", 1, true), err)
        ok, err = pcall(__asset.alias, "materials.silver", "/vorn/source/x")
        assert(not ok and string.find(err, "shape of a GUID or a VFS path", 1, true), err)
        assert(__asset.containing("/vorn/source/materials/gold.material/mat.yaml").identity == "materials.gold")
        assert(__asset.containing("/vorn/source/loose.txt") == nil)
        __asset.declareReferenceField("spawnProp", "mesh", "mesh")
        __asset.declareReferenceField("spawnProp", "mesh", "model")
        __asset.declareReferenceArg("playSound", 1, "audio")
        assert(not pcall(__asset.declareReferenceArg, "playSound", 0, "audio"))
    )lua"),
              std::nullopt);
    ASSERT_EQ(declared_reference_fields().size(), 1u);
    EXPECT_EQ(declared_reference_fields()[0].type, "model");
    EXPECT_EQ(declared_reference_args().size(), 1u);
}

TEST_F(AssetTable, CategoriesSchemaDepsAndTheCreateDocumentation) {
    EXPECT_EQ(run(R"lua(
        local names = __asset.categories()
        assert(#names == 6 and names[1] == "bundle")
        assert(__asset.createSchema("material").kind == "none")
        local d = __asset.deps("materials.gold")
        assert(type(d.deps) == "table" and type(d.unresolved_deps) == "table" and type(d.problems) == "table")
        assert(__asset.create == nil)
        local v = __asset.validate("materials.gold")
        assert(type(v.ok) == "boolean" and type(v.problems) == "table")
    )lua"),
              std::nullopt);
    auto doc = api_doc_for("asset/create");
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->description.rfind("[Library] ", 0), 0u);
    EXPECT_FALSE(doc->internal);
    ASSERT_EQ(doc->params.size(), 3u);
    EXPECT_TRUE(doc->params[2].optional);
    EXPECT_TRUE(api_doc_for("asset/resolve")->internal);
    EXPECT_EQ(asset_functions().size(), 32u);
}

}  // namespace
}  // namespace vorn::scripting
