#include "entity_world_fixture.hpp"

#include "vorn_scripting/api_binding/api_docs.hpp"
#include "vorn_scripting/engine_callbacks.hpp"
#include "vorn_scripting/ffi_callbacks/entity_table.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <cstring>
#include <map>

namespace vorn::scripting {
namespace {

// Field storage behind a reflect table, keyed "<id>/<component>/<field>".
std::map<std::string, nlohmann::json>& fields() {
    static std::map<std::string, nlohmann::json> f;
    return f;
}

std::optional<vorn_reflect::JsonValue> get_field(void*, std::string_view id, std::string_view c, std::string_view f) {
    auto found = fields().find(fmt::format("{}/{}/{}", id, c, f));
    if (found == fields().end()) return std::nullopt;
    return vorn_reflect::JsonValue(found->second);
}

bool set_field(void*, std::string_view id, std::string_view c, std::string_view f, const vorn_reflect::JsonValue* v) {
    fields()[fmt::format("{}/{}/{}", id, c, f)] = v->get();
    return true;
}

class EntityTable : public testing::EntityWorldVm {
protected:
    void SetUp() override {
        EntityWorldVm::SetUp();
        load({row("ent_a", "Crate"), row("ent_b", "Crate", "ent_a"), row("ent_c", "Barrel", "ent_b"),
              row("ent_d", "Lamp", "", {{"components", ScriptObject{{"Light", ScriptObject{{"range", 4.0}}}}}})});
    }
    void TearDown() override {
        clear_reflect_callbacks();
        install_cpu_buffer_resolver(nullptr);
        reset_entity_table();
        fields().clear();
        EntityWorldVm::TearDown();
    }
    void install_fields() {
        ReflectCallbackTable table;
        table.get_field = get_field;
        table.set_field = set_field;
        static int context = 0;
        table.context = &context;
        install_reflect_callbacks(table);
    }
};

TEST_F(EntityTable, LookupsSeeTheSnapshotAndTheFramesSpawnsAndDespawns) {
    EXPECT_EQ(run(R"lua(
        assert(entity.find("Barrel").id == "ent_c")
        assert(entity.find("ent_d").id == "ent_d", "ids match too")
        assert(#entity.findAll("Crate") == 2)
        assert(#entity.findAll("C*") == 2 and #entity.findAll("?amp") == 1)
        assert(#entity.findAll() == 4)
        assert(#entity.findAll("") == 0)
        local fresh = entity.spawn("Fresh")
        assert(entity.find("Fresh").id == fresh.id and entity.exists(fresh.id))
        entity.despawn("ent_d")
        assert(entity.find("Lamp") == nil and not entity.exists("ent_d"))
        assert(entity.exists({ id = "ent_a" }) and not entity.exists("ent_zzz"))
        local ok, err = pcall(entity.exists, "Barrel")
        assert(not ok and string.find(err, "name of a live entity", 1, true), err)
    )lua"), std::nullopt);
}

TEST_F(EntityTable, HierarchyQueries) {
    EXPECT_EQ(run(R"lua(
        assert(entity.getParent("ent_b") == "ent_a" and entity.getParent("ent_a") == nil)
        local kids = entity.getChildren({ id = "ent_a" })
        assert(#kids == 1 and kids[1] == "ent_b")
        local all = entity.getDescendants("ent_a")
        assert(#all == 2 and all[1] == "ent_b" and all[2] == "ent_c")
        assert(#entity.getDescendants("ent_c") == 0)
    )lua"), std::nullopt);
}

TEST_F(EntityTable, BatchSpawnDespawnAndDuplicateQueueTheRouter) {
    lock_table()["ent_b"].destroy = true;
    EXPECT_EQ(run(R"lua(
        local ids = entity.batchSpawn(3, "tree")
        assert(#ids == 3 and entity.find("tree3").id == ids[3])
        assert(#entity.batchSpawn(0) == 0)
        assert(not pcall(entity.batchSpawn, -1))
        assert(entity.batchDespawn({ "Crate", { id = "ent_c" }, "nobody" }) == 2, "the locked crate is skipped")
        local copy = entity.duplicate("ent_d")
        assert(entity.find("Lamp (copy)").id == copy)
        assert(entity.duplicate("ent_gone") == nil)
        assert(entity.duplicate("ent_d", "Lamp 2") ~= nil)
    )lua"), std::nullopt);
    auto commands = taken();
    EXPECT_EQ(taken_of<EntitySpawn>(commands).size(), 3u);
    auto despawns = taken_of<EntityDespawn>(commands);
    ASSERT_EQ(despawns.size(), 2u);
    EXPECT_EQ(despawns[0].id, "ent_a");
    EXPECT_EQ(despawns[1].id, "ent_c");
    auto dups = taken_of<EntityDuplicate>(commands);
    ASSERT_EQ(dups.size(), 2u);
    EXPECT_EQ(dups[0].new_name, "Lamp (copy)");
}

TEST_F(EntityTable, SpawnSyncedMarksTheRootSynced) {
    EXPECT_EQ(run("shared = entity.spawnSynced('Shared')"), std::nullopt);
    auto inserts = taken_of<NativeInsert>(taken());
    ASSERT_EQ(inserts.size(), 1u);
    EXPECT_EQ(inserts[0].component, "SyncEntity");
}

TEST_F(EntityTable, BatchAddComponentSkipsCarriersAndUnknownTargets) {
    EXPECT_EQ(run("assert(entity.batchAddComponent({ 'ent_a', 'ent_d', 'ent_gone', 'ent_a' }, 'Light', { range = 2 }) == 1)"),
              std::nullopt);
    auto adds = taken_of<ScriptComponentBatchAdd>(taken());
    ASSERT_EQ(adds.size(), 1u);
    EXPECT_EQ(adds[0].targets, std::vector<std::string>{"ent_a"});
}

TEST_F(EntityTable, TemplatesAreCapturedByValueAndInstancesMergeOverrides) {
    EXPECT_EQ(run(R"lua(
        local def = { components = { Spinner = { speed = 1, axis = "y" } }, attributes = { team = "red" } }
        local t = entity.template(def)
        def.components.Spinner.speed = 99
        ids = entity.instantiate(t, 2, function(i)
            if i == 2 then return { name = "Second", position = { 1, 2, 3 }, components = { Spinner = { speed = 5 } } } end
        end)
        assert(#ids == 2 and entity.find("Second").id == ids[2])
        assert(not pcall(entity.template, { colour = "red" }))
        assert(not pcall(entity.instantiate, 999, 1))
        assert(not pcall(entity.instantiate, t, 2, function(i) if i == 2 then error("boom") end end))
        assert(not pcall(entity.instantiate, t, 1, function() return { rotation = { 0, 0, 0, 0 } } end))
    )lua"), std::nullopt);
    auto commands = taken();
    EXPECT_EQ(taken_of<EntitySpawn>(commands).size(), 2u) << "failed batches leave nothing queued";
    auto adds = taken_of<ScriptComponentAdd>(commands);
    ASSERT_EQ(adds.size(), 2u);
    EXPECT_EQ(adds[0].data->get().dump(), R"({"axis":"y","speed":1.0})");
    EXPECT_EQ(adds[1].data->get().dump(), R"({"axis":"y","speed":5.0})");
    auto positions = taken_of<TransformSetPosition>(commands);
    ASSERT_EQ(positions.size(), 1u);
    EXPECT_EQ(positions[0].position, (MutationVec3{1, 2, 3}));
    EXPECT_EQ(taken_of<EntityAttributeSet>(commands).size(), 2u);
}

TEST_F(EntityTable, BatchReadAndWriteFieldsAcrossEntities) {
    install_fields();
    fields()["ent_a/Transform/translation"] = {{"x", 1.0}, {"y", 2.0}, {"z", 3.0}};
    EXPECT_EQ(run(R"lua(
        local v = entity.batchRead({ "ent_a", "ent_gone" }, "Transform", "translation")
        assert(v[1].x == 1 and v[2] == nil)
        local comps = entity.batchRead({ "ent_d" }, "Light")
        assert(comps[1].range == 4)
        local snap = entity.batchRead({ "ent_b" })
        assert(snap[1].id == "ent_b" and snap[1].parentId == "ent_a")
        assert(entity.batchWrite({ "ent_a", "ent_b" }, "Health", "hp", { 10, nil }) == 1)
        assert(not pcall(entity.batchWrite, { "ent_a" }, "Health", "hp", { 1, 2 }), "more values than targets")
        assert(not pcall(entity.batchRead, { "ent_a" }, "T", "f", buffer.create(12)), "buffer sink needs a binding")
    )lua"), std::nullopt);
    EXPECT_EQ(fields()["ent_a/Health/hp"], 10.0);
    EXPECT_FALSE(fields().contains("ent_b/Health/hp"));
}

TEST_F(EntityTable, BindingsMoveVectorsThroughBuffers) {
    install_fields();
    fields()["ent_a/Transform/translation"] = {{"x", 1.0}, {"y", 2.0}, {"z", 3.0}};
    fields()["ent_b/Transform/translation"] = {{"x", 4.0}, {"y", 5.0}, {"z", 6.0}};
    fields()["ent_c/Transform/rotation"] = {{"x", 0.0}, {"y", 0.0}, {"z", 0.0}, {"w", 1.0}};
    const auto binding = bind_entity_ids({"ent_a", "ent_b"});
    float cpu[6] = {9, 9, 9, 8, 8, 8};
    install_cpu_buffer_resolver([&](std::uint64_t id) -> std::optional<CpuBufferView> {
        if (id != 7) return std::nullopt;
        return CpuBufferView{reinterpret_cast<std::byte*>(cpu), sizeof(cpu)};
    });
    lua_pushnumber(L(), binding);
    lua_setglobal(L(), "B");
    EXPECT_EQ(run(R"lua(
        local sink = buffer.create(24)
        assert(entity.batchRead(B, "Transform", "translation", sink) == 2)
        assert(buffer.readf32(sink, 12) == 4)
        assert(entity.__batchReadIds(B, "Transform", "translation", sink) == 2)
        assert(entity.batchWriteFromBuffer(B, "Transform", "translation", 7) == 2)
        assert(entity.batchWriteBound(B, "Health", "hp", { 1, 2 }) == 2)
        assert(not pcall(entity.batchWriteBound, B, "Health", "hp", { 1 }))
        assert(not pcall(entity.batchWriteFromBuffer, B, "Transform", "translation", 8), "unknown buffer")
        assert(not pcall(entity.batchWriteBound, 4242, "Health", "hp", {}), "unknown binding")
    )lua"), std::nullopt);
    EXPECT_EQ(fields()["ent_b/Transform/translation"], (nlohmann::json{{"x", 8.0}, {"y", 8.0}, {"z", 8.0}}));
    EXPECT_EQ(fields()["ent_b/Health/hp"], 2.0);
    const auto quat_binding = bind_entity_ids({"ent_c"});
    float quat[4] = {};
    install_cpu_buffer_resolver([&](std::uint64_t) -> std::optional<CpuBufferView> {
        return CpuBufferView{reinterpret_cast<std::byte*>(quat), sizeof(quat)};
    });
    lua_pushnumber(L(), quat_binding);
    lua_setglobal(L(), "Q");
    EXPECT_EQ(run("assert(entity.batchReadToBuffer(Q, 'Transform', 'rotation', 1) == 1)"), std::nullopt);
    EXPECT_EQ(quat[3], 1.0f);
}

TEST_F(EntityTable, CallBuildsProxiesAndMisspeltMembersWarn) {
    log::log_ring_clear();
    EXPECT_EQ(run(R"lua(
        assert(entity.spwan == nil)
        local ok, err = pcall(entity, 5)
        assert(not ok and string.find(err, "expects an entity id or proxy", 1, true), err)
        local proxies = entity.batchProxy({ "ent_a", "ent_gone", "ent_c" })
        assert(proxies[1].id == "ent_a" and proxies[2] == nil and proxies[3].id == "ent_c")
    )lua"), std::nullopt);
    EXPECT_TRUE(logged("WARN", "[API] 'entity' has no method or property 'spwan' — returning nil"));
    auto alias = api_doc_for("entity/__batchWriteBound");
    auto original = api_doc_for("entity/batchWriteBound");
    ASSERT_TRUE(alias && original);
    EXPECT_EQ(alias->signature, "entity.__batchWriteBound(binding, component, field, values) -> number");
    EXPECT_FALSE(original->internal);
    EXPECT_EQ(run("assert(entity.__batchWriteBound ~= entity.batchWriteBound)"), std::nullopt);
}

}  // namespace
}  // namespace vorn::scripting
