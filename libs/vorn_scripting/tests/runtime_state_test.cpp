// The small thread-local records the proxies consult: save marks, the entity cache, locks,
// execution context queries, the multiplayer status record and the asset field marker scan.

#include "luau_fixture.hpp"
#include "vorn_scripting/context_queries.hpp"
#include "vorn_scripting/edit_tracking.hpp"
#include "vorn_scripting/ffi_callbacks/asset_field_markers.hpp"
#include "vorn_scripting/ffi_callbacks/entity_cache.hpp"
#include "vorn_scripting/ffi_callbacks/save_marks.hpp"
#include "vorn_scripting/locks.hpp"
#include "vorn_scripting/mutation_queue.hpp"
#include "vorn_scripting/spawn_context.hpp"
#include "vorn_scripting/thread_state.hpp"

#include <vorn_reflect/json_value.hpp>

#include <nlohmann/json.hpp>

#include <map>
#include <thread>

namespace vorn::scripting {
namespace {

// Mark records outlive a single test, so SetUp empties them through the same take and clear calls
// that consumers use. It also selects "edit" mode, because marks are ignored in "play".
class SaveMarks : public ::testing::Test {
  protected:
    void SetUp() override {
        set_current_engine_mode("edit");
        take_dirty_entities();
        take_dirty_manifests();
        clear_marks_landed();
        take_entity_change_batch();
        set_entity_change_watcher_count(0);
    }
    void TearDown() override { set_current_engine_mode("play"); }
};

TEST_F(SaveMarks, GatesSilenceMarks) {
    // Each step below closes one gate and expects the mark to vanish: play mode, a scene load in
    // progress, an empty layer name and a running component instance. The last mark has the gates
    // open and must land, which shows that the earlier silence came from them.
    set_current_engine_mode("play");
    mark_entity_dirty("layer", "e1");
    EXPECT_TRUE(take_dirty_entities().empty());
    EXPECT_FALSE(marks_landed());

    set_current_engine_mode("edit");
    // Scene loads nest. Two begins and one finish leave one load open, so the mark is still
    // ignored.
    scene_load_begin();
    scene_load_begin();
    scene_load_finish();
    mark_entity_dirty("layer", "e1");
    EXPECT_TRUE(take_dirty_entities().empty());
    scene_load_finish();
    scene_load_finish();  // a finish without a begin stays at 0
    mark_entity_dirty("", "e1");
    EXPECT_TRUE(take_dirty_entities().empty());

    {
        auto vm = luau::LuauVm::create(0).value();
        // While an instance is current on a VM, the mark counts as made by component code and is
        // dropped. The instance is cleared before the VM leaves this scope.
        set_current_instance("sc_1", "ent_1", vm.main_state());
        mark_entity_dirty("layer", "e1");
        clear_current_instance(vm.main_state());
    }
    EXPECT_TRUE(take_dirty_entities().empty());

    mark_entity_dirty("layer", "e1");
    EXPECT_EQ(take_dirty_entities(), (DirtyEntities{{"layer", {"e1"}}}));
    EXPECT_TRUE(take_entity_change_batch().empty()) << "no watcher, no batch";
}

TEST_F(SaveMarks, MarksLandedOnlyOnTheEmptyToNonEmptyTransition) {
    // The flag reports that something became dirty after nothing was. It is cleared by hand here
    // while the manifest stays dirty, so the entity mark that follows does not raise it again.
    mark_manifest_dirty("layer");
    EXPECT_TRUE(marks_landed());
    clear_marks_landed();
    mark_entity_dirty("layer", "e1");
    EXPECT_FALSE(marks_landed()) << "the manifests were already dirty";
    // Changes are batched only while someone watches, so the batch holds "e2" but not the earlier
    // "e1".
    set_entity_change_watcher_count(1);
    mark_entity_dirty("layer", "e2");
    EXPECT_EQ(take_entity_change_batch(), (DirtyEntities{{"layer", {"e2"}}}));
}

class EntityCache : public ::testing::Test {
  protected:
    // The callbacks installed by tests capture their locals by reference and have to go before
    // another test can trigger a sync.
    void TearDown() override {
        clear_entity_cache_callbacks();
        entity_cache_replace({});
    }
    static vorn::reflect::JsonValue row(const std::string& id, const std::string& layer,
                                        const std::string& name) {
        return vorn::reflect::JsonValue(
            nlohmann::json{{"id", id}, {"sceneLayer", layer}, {"name", name}});
    }
};

TEST_F(EntityCache, PatchesAppendAndRepoint) {
    // Replacing the rows, even with none, makes the cache count as loaded; a patch before that
    // would be dropped.
    entity_cache_replace({});
    auto before = entity_cache_generation();
    entity_cache_patch_row("e1", row("e1", "main", "Door"));
    EXPECT_EQ(entity_cache_generation(), before + 1);
    EXPECT_EQ(entity_scene_layer("e1"), "main");
    EXPECT_EQ(entity_cache_name_of("e1"), "Door");
    // Patching an id that already has a row replaces it, so the old layer "main" must not remain
    // findable.
    entity_cache_patch_row("e1", row("e1", "", "Door"));
    EXPECT_EQ(entity_scene_layer("e1"), std::nullopt) << "an empty layer reads as none";
    EXPECT_EQ(entity_cache_name_of("nobody"), std::nullopt);
}

TEST_F(EntityCache, SyncFetchesOnlyDirtyRowsAndKeepsMarksMadeDuringTheFetch) {
    int reloads = 0, fetches = 0;
    // The first callback refills the whole cache and the second fetches one row, or nullopt for an
    // entity that is gone. The fetch marks "again" on purpose, to imitate changes arriving in the
    // middle of a sync.
    install_entity_cache_callbacks(
        [&] {
            ++reloads;
            entity_cache_replace({});
        },
        [&](std::string_view id) -> std::optional<vorn::reflect::JsonValue> {
            ++fetches;
            entity_cache_mark_dirty("again");
            if (id == "gone") return std::nullopt;
            return row(std::string(id), "main", "n");
        });
    entity_cache_replace({});
    auto generation = entity_cache_generation();
    sync_entity_cache();
    EXPECT_EQ(entity_cache_generation(), generation) << "nothing dirty, nothing changes";
    entity_cache_mark_dirty("e1");
    entity_cache_mark_dirty("gone");
    sync_entity_cache();
    // Two fetches, for "e1" and "gone". The mark on "again" made inside them is not served in the
    // same pass, which could otherwise go on without end, as each fetch makes a new mark.
    EXPECT_EQ(fetches, 2);
    EXPECT_EQ(reloads, 0);
    EXPECT_EQ(entity_cache_name_of("e1"), "n");
    sync_entity_cache();
    // "again" was marked twice but is fetched once, which takes the count from 2 to 3.
    EXPECT_EQ(fetches, 3) << "the id marked during the fetch waited for the next sync";
}

// A script that spawns and despawns without ever looking an entity up leaves no marks behind:
// the entity's mark leaves the cache with its row, and a spawn after that marks it anew.
TEST_F(EntityCache, AnEntityThatLeftTheWorldTakesItsMarkWithIt) {
    reset_entity_cache();  // no marks of earlier tests
    std::vector<std::string> fetched;
    install_entity_cache_callbacks(
        [] { entity_cache_replace({}); },
        [&](std::string_view id) -> std::optional<vorn::reflect::JsonValue> {
            fetched.emplace_back(id);
            return row(std::string(id), "main", "n");
        });
    entity_cache_replace({});
    entity_cache_patch_row("ent_kept", row("ent_kept", "main", "Kept"));
    for (const char* id : {"ent_flash", "ent_back", "ent_kept"})
        entity_cache_mark_dirty(id);
    // Removal drops the mark even when no row exists, so nothing is fetched for "ent_flash".
    // "ent_back" loses its mark in the same way and is fetched only because it is marked again
    // afterwards.
    entity_cache_remove_row("ent_flash");  // never had a row
    entity_cache_remove_row("ent_back");
    entity_cache_mark_dirty("ent_back");  // spawned again with the same id
    sync_entity_cache();
    // The ids come in sorted order, not in the order of marking, where "ent_kept" would stand
    // first.
    EXPECT_EQ(fetched, (std::vector<std::string>{"ent_back", "ent_kept"}));
    EXPECT_EQ(entity_cache_name_of("ent_kept"), "n");
}

// Removing rows keeps the child lists as a rebuild from the remaining rows would give them
// (cache order, the last row moving into the gap), whatever the order of removals.
TEST_F(EntityCache, ChildListsStayTrueAsRowsLeave) {
    // Each pair is an id and its parent, with an empty parent for a root. The order matters, as
    // child lists follow the order of rows.
    const std::vector<std::pair<std::string, std::string>> tree = {
        {"p", ""},  {"a", "p"}, {"b", "p"}, {"r", ""}, {"c", "p"},
        {"d", "r"}, {"e", "b"}, {"f", "p"}, {"g", "r"}};
    // Each list starts again from the full tree. Some take the last row "g", some a parent before
    // its children, and some a parent together with its children.
    const std::vector<std::vector<std::string>> removals = {
        {"a"}, {"b", "f"}, {"g", "a", "c"}, {"r", "p"}, {"f", "e", "d"}, {"p", "a", "b", "c"}};
    for (const auto& removal : removals) {
        ScriptArray rows;
        for (const auto& [id, parent] : tree) {
            nlohmann::json row{{"id", id}, {"name", id}};
            if (!parent.empty()) row["parentId"] = parent;
            rows.push_back(script_value_from_json(vorn::reflect::JsonValue(row)));
        }
        entity_cache_replace(std::move(rows));
        // Without this call the index would first be built after the removals, and the comparison
        // below would set one fresh build against another.
        get_children_ids("p");  // the index is built, and kept through the removals
        for (const auto& id : removal)
            entity_cache_remove_row(id);
        std::map<std::string, std::vector<std::string>> kept;
        for (const char* parent : {"p", "r", "b"})
            kept[parent] = get_children_ids(parent);
        // Changing the generation makes the next lookup build the index anew. After removing "a",
        // for example, "g" moves into its place ahead of "d", so the children of "r" read g, d in
        // both versions.
        bump_entity_cache_generation();  // a rebuild from the rows
        for (const char* parent : {"p", "r", "b"})
            EXPECT_EQ(kept[parent], get_children_ids(parent))
                << parent << " after removing " << removal.size() << " from " << removal[0];
    }
}

TEST_F(EntityCache, BeforeTheFirstReloadRowsAreDroppedAndMarksForgotten) {
    // The cache is per thread: a new thread starts with it not loaded.
    std::thread([] {
        EXPECT_FALSE(entity_cache_loaded());
        entity_cache_patch_row("e1", row("e1", "main", "Door"));
        // The generation rises although the row itself is dropped, so a changed generation does
        // not prove that the cache is loaded.
        EXPECT_EQ(entity_cache_generation(), 1u) << "the patch reached the cache cell";
        EXPECT_FALSE(entity_cache_loaded());
        EXPECT_EQ(entity_cache_name_of("e1"), std::nullopt);

        // With no reload callback a sync cannot load the cache, and it simply returns.
        entity_cache_mark_dirty("e1");
        sync_entity_cache();
        EXPECT_FALSE(entity_cache_loaded()) << "no reload callback";

        int reloads = 0, fetches = 0;
        install_entity_cache_callbacks(
            [&] {
                ++reloads;
                ScriptArray rows;
                // The name is a number on purpose: the row is kept and its layer is readable, but
                // the name reads as missing.
                rows.push_back(script_value_from_json(vorn::reflect::JsonValue(
                    nlohmann::json{{"id", "e2"}, {"name", 5}, {"sceneLayer", "main"}})));
                entity_cache_replace(std::move(rows));
            },
            [&](std::string_view) -> std::optional<vorn::reflect::JsonValue> {
                ++fetches;
                return std::nullopt;
            });
        // The first sync reloads everything and throws away the waiting marks, since the fresh
        // rows already cover them. The second sync then has nothing to fetch, so the fetch count
        // stays at 0.
        entity_cache_mark_dirty("e2");
        sync_entity_cache();
        EXPECT_EQ(reloads, 1);
        EXPECT_TRUE(entity_cache_loaded());
        sync_entity_cache();
        EXPECT_EQ(fetches, 0) << "marks made before the reload were dropped with it";
        EXPECT_EQ(entity_cache_name_of("e2"), std::nullopt) << "a name that is no string";
        EXPECT_EQ(entity_scene_layer("e2"), "main");
        // Done inside the thread, before the counters captured by the callbacks go out of scope.
        clear_entity_cache_callbacks();
    }).join();
}

TEST(Locks, RefusalMessagesNameTheCallThatLiftsTheLock) {
    // The table is not owned by a fixture, so the test clears it at both ends.
    lock_table().clear();
    lock_table()["a\"b"].destroy = true;
    // The first flag blocks removal and the second writing, as the checks below tell apart.
    lock_table()["e1"].components["Health"] = ComponentLockFlags{true, false};
    EXPECT_TRUE(lock_is_set(lock_target::EntityDestroy{"a\"b"}));
    EXPECT_TRUE(lock_is_set(lock_target::ComponentRemove{"e1", "Health"}));
    EXPECT_FALSE(lock_is_set(lock_target::ComponentWrite{"e1", "Health"}));
    // An entity with no entry reads as unlocked.
    EXPECT_FALSE(lock_is_set(lock_target::ComponentWrite{"e2", "Health"}));
    // The quote in the id appears raw in the refused call but escaped in the call to make next, so
    // that this second part is valid Luau to paste.
    EXPECT_EQ(lock_refusal_message(lock_target::EntityDestroy{"a\"b"}),
              "entity.destroy('a\"b') refused — entity has destroy-lock set. Call "
              "entity(\"a\\\"b\"):unlock() first.");
    EXPECT_EQ(
        lock_refusal_message(lock_target::ComponentRemove{"e1", "Health"}),
        "entity('e1').component.remove('Health') refused — component has remove-lock set. Call "
        "entity(\"e1\").component.unlock('Health', { remove = true }) first.");
    lock_table().clear();
}

class ContextQueries : public testing::LuauFixture {};

TEST_F(ContextQueries, OriginQueueDepthModeAndPeer) {
    // A current instance wins over a positive execute depth, and with neither the origin is
    // "engine".
    EXPECT_EQ(current_script_origin(L).label, "engine");
    execute_depth(L) = 1;
    EXPECT_EQ(current_script_origin(L).label, "execute");
    set_current_instance("sc_9", "ent_1", L);
    EXPECT_EQ(current_script_origin(L).label, "component");
    EXPECT_EQ(current_script_origin(L).component, "sc_9");
    clear_current_instance(L);
    execute_depth(L) = 0;

    // Any depth above 0 counts as being in a queue scope; it is set back so the later checks start
    // outside one.
    mutation_scopes(script_host(L)).in_queue_depth = 2;
    EXPECT_EQ(queue_scope_depth(L), 2u);
    EXPECT_TRUE(in_queue_scope(L));
    mutation_scopes(script_host(L)).in_queue_depth = 0;
    EXPECT_FALSE(in_queue_scope(L));

    SyncSession fresh;
    EXPECT_FALSE(fresh.connected);
    EXPECT_EQ(fresh.tick_rate, 20.0);
    EXPECT_EQ(local_peer_identity(), sync_session_tls().local_peer_id);

    // `update` is a table that can be called through its metatable, yet it does not count as a
    // function.
    push("{update = setmetatable({}, {__call = function() end}), start = function() end}");
    int ref = lua_ref(L, -1);
    EXPECT_FALSE(instance_has_function(L, ref, "update"));
    EXPECT_TRUE(instance_has_function(L, ref, "start"));
    // The explicit length of 7 keeps the zero byte and the "x"; a lookup that stopped at the zero
    // would wrongly find "start".
    EXPECT_FALSE(instance_has_function(L, ref, std::string("start\0x", 7)));
    lua_unref(L, ref);
}

TEST(AssetFieldMarkers, ScanFindsDeclaredAssetFields) {
    // The scan reads plain text, not parsed Luau, so the declaration in the comment line is found
    // as well. Spaces before the bracket and either kind of quote are fine, while an unquoted
    // argument, a name without a call and a comparison with == are skipped.
    const std::string text = R"(
        mesh = Field.assetRef ( 'texture', nil, Sync),
        self.cfg = Field.dataRef(),
        bad = Field.assetRef(texture),
        nocall = Field.assetRef,
        x == Field.assetRef("mesh"),
        gpu = Field.resource("mesh"),
        mesh = Field.assetRef("model"),
        -- hidden = Field.assetRef("font")
    )";
    std::map<std::string, std::string> fields;
    // The three scans add to one map. "mesh" is declared twice and the later "model" replaces
    // "texture".
    scan_asset_field_markers(text, "Field.assetRef", std::nullopt, "AssetRef", fields);
    // Field.dataRef takes no type in the text, so the fixed "data" passed here fills it in; the
    // other two scans read the type from the quoted argument.
    scan_asset_field_markers(text, "Field.dataRef", "data", "AssetRef", fields);
    scan_asset_field_markers(text, "Field.resource", std::nullopt, "Resource", fields);
    EXPECT_EQ(fields, (std::map<std::string, std::string>{{"mesh", "AssetRef<model>"},
                                                          {"cfg", "AssetRef<data>"},
                                                          {"gpu", "Resource<mesh>"},
                                                          {"hidden", "AssetRef<font>"}}));
}

}  // namespace
}  // namespace vorn::scripting
