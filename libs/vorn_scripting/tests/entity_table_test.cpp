/*
 * Drives the entity script table from Luau and checks both what a script sees at once and which
 * commands are left for the host. The fixture fills the entity cache with rows, run() executes a
 * script and answers nullopt or the raised message, and taken() empties the command queue, from
 * which taken_of picks one command type. A sink or callback installed on the host takes commands
 * before they reach that queue, so tests that install one clear it again. The batch read and write
 * tests use a fake substrate table whose callbacks record their calls in one shared object.
 */
#include "entity_world_fixture.hpp"

#include "ffi_callbacks/entity_handles.hpp"
#include "vorn_scripting/api_binding/api_docs.hpp"
#include "vorn_scripting/edit_tracking.hpp"
#include "vorn_scripting/engine_callbacks/spawn_callbacks.hpp"
#include "vorn_scripting/engine_callbacks/substrate_callbacks.hpp"
#include "vorn_scripting/entity_marks.hpp"
#include "vorn_scripting/ffi_callbacks/component_source.hpp"
#include "vorn_scripting/ffi_callbacks/entity_table.hpp"
#include <vorn_scripting/commands/components.hpp>
#include <vorn_scripting/commands/entity.hpp>
#include <vorn_scripting/commands/transform.hpp>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <cstring>
#include <map>

namespace vorn::scripting {
namespace {

// The rows form a chain ent_a > ent_b > ent_c, whose first two entities share the name Crate, plus
// a root Lamp that already carries a Light. Counts in the tests rest on this: two matches for
// "Crate", two descendants of ent_a, and ent_d skipped when a Light is added in a batch.
class EntityTable : public testing::EntityWorldVm {
  protected:
    void SetUp() override {
        EntityWorldVm::SetUp();
        load({row("ent_a", "Crate"), row("ent_b", "Crate", "ent_a"),
              row("ent_c", "Barrel", "ent_b"),
              row("ent_d", "Lamp", "",
                  {{"components", ScriptObject{{"Light", ScriptObject{{"range", 4.0}}}}}})});
    }
    // The base goes last because host() is still needed here. Clearing the substrate table again
    // covers a test that returned early from a failed ASSERT before reaching its own clear.
    void TearDown() override {
        clear_substrate_callbacks(host());
        reset_entity_table();
        EntityWorldVm::TearDown();
    }
};

// find and findAll accept names as well as ids, and findAll also takes the wildcards * and ?. No
// argument means every row, whereas an empty pattern matches nothing. exists takes ids or proxies,
// and it raises when given the name of a live entity instead of quietly answering false.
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
    )lua"),
              std::nullopt);
}

// Every spawn, alone or in a batch, records where it came from and leaves its cache row to be
// fetched again; an id that had left the world this frame is no longer on its way out.
TEST_F(EntityTable, SpawnsRecordTheirOriginAndAStaleCacheRow) {
    // The id is marked as gone beforehand, and the ASSERT proves the mark is there. Without that,
    // the last check would pass even if spawning did not remove it.
    forget_entity_marks_at_frame_end("ent_back");
    ASSERT_TRUE(entity_handles::has("ent_back", entity_handles::Mark::Gone));
    EXPECT_EQ(run(R"lua(
        entity.spawn("One")
        entity.spawn({ name = "Back", id = "ent_back" })
        entity.batchSpawn(2, "Two")
    )lua"),
              std::nullopt);
    const auto spawns = taken_of<EntitySpawn>(taken());
    // One from the plain spawn, one with the given id and two from the batch.
    ASSERT_EQ(spawns.size(), 4u);
    for (const auto& spawn : spawns) {
        ASSERT_TRUE(spawn.id);
        EXPECT_EQ(entity_origin(*spawn.id), "engine") << *spawn.id;
        EXPECT_TRUE(entity_handles::has(*spawn.id, entity_handles::Mark::CacheDirty)) << *spawn.id;
    }
    EXPECT_FALSE(entity_handles::has("ent_back", entity_handles::Mark::Gone));
}

// getChildren stops at direct children and getDescendants lists a parent before what hangs below
// it. The functions answer id strings here, not proxies, and an entity without a parent gives nil.
TEST_F(EntityTable, HierarchyQueries) {
    EXPECT_EQ(run(R"lua(
        assert(entity.getParent("ent_b") == "ent_a" and entity.getParent("ent_a") == nil)
        local kids = entity.getChildren({ id = "ent_a" })
        assert(#kids == 1 and kids[1] == "ent_b")
        local all = entity.getDescendants("ent_a")
        assert(#all == 2 and all[1] == "ent_b" and all[2] == "ent_c")
        assert(#entity.getDescendants("ent_c") == 0)
    )lua"),
              std::nullopt);
}

// A despawn hides the entity and everything below it at once, and a loop in the parent links
// still ends the walk.
TEST_F(EntityTable, DespawnHidesTheWholeSubtreeAtOnce) {
    // ent_x and ent_y name each other as parent. Despawning ent_x has to hide ent_y too and then
    // stop on coming back to ent_x, otherwise the script would not return.
    load({row("ent_a", "Crate"), row("ent_b", "Crate", "ent_a"), row("ent_c", "Barrel", "ent_b"),
          row("ent_d", "Lamp"), row("ent_x", "Ring", "ent_y"), row("ent_y", "Ring", "ent_x")});
    EXPECT_EQ(run(R"lua(
        entity.despawn("ent_a")
        assert(not entity.exists("ent_a") and not entity.exists("ent_b"))
        assert(not entity.exists("ent_c") and entity.find("Barrel") == nil)
        assert(entity.exists("ent_d"))
        entity.despawn("ent_x")
        assert(not entity.exists("ent_x") and not entity.exists("ent_y"))
    )lua"),
              std::nullopt);
}

TEST_F(EntityTable, BatchSpawnDespawnAndDuplicateQueueTheRouter) {
    // The lock on ent_b decides the batchDespawn count: "Crate" matches ent_a and ent_b, of which
    // the locked one is skipped, ent_c adds one and "nobody" adds nothing, which makes 2.
    lock_table()["ent_b"].destroy = true;
    EXPECT_EQ(run(R"lua(
        local ids = entity.batchSpawn(3, "tree")
        assert(#ids == 3 and entity.find("tree3").id == ids[3])
        assert(#entity.batchSpawn(0) == 0)
        assert(#entity.batchSpawn(-1) == 0)
        assert(entity.batchDespawn({ "Crate", { id = "ent_c" }, "nobody" }) == 2, "the locked crate is skipped")
        local copy = entity.duplicate("ent_d")
        assert(entity.find("Lamp (copy)").id == copy)
        assert(entity.duplicate("ent_gone") == nil)
        assert(entity.duplicate("ent_d", "Lamp 2") ~= nil)
        assert(entity.duplicate("ent_d", "") ~= nil, "an empty name counts as none")
        __native_transform.position("ent_d", 1, 2, 3)
        local moved = entity.duplicate("ent_d")
        local x, y, z = __native_transform.position(moved)
        assert(x == 1 and y == 2 and z == 3, "the copy stands where its source stands")
    )lua"),
              std::nullopt);
    // Taken once and filtered three times, since another taken() would find the queue already
    // emptied.
    auto commands = taken();
    EXPECT_EQ(taken_of<EntitySpawn>(commands).size(), 3u);
    auto despawns = taken_of<EntityDespawn>(commands);
    ASSERT_EQ(despawns.size(), 2u);
    EXPECT_EQ(despawns[0].id, "ent_a");
    EXPECT_EQ(despawns[1].id, "ent_c");
    auto dups = taken_of<EntityDuplicate>(commands);
    // The call for ent_gone queues nothing, so four of the five duplicate calls leave a command.
    // Index 2 is the call with the empty name, which falls back to the "(copy)" form just as a
    // missing name does.
    ASSERT_EQ(dups.size(), 4u);
    EXPECT_EQ(dups[0].new_name, "Lamp (copy)");
    EXPECT_EQ(dups[2].new_name, "Lamp (copy)");
}

// A name despawns every entity that carries it, skipping the locked ones; an id or proxy is
// one entity; whatever goes, its subtree is gone for the rest of the frame.
TEST_F(EntityTable, DespawnByNameByIdAndUnderLocks) {
    // Three entities are called Crate, one of them below another, with the Lamp at the end of that
    // branch. Two are called Box, so a case can lock every match of a name.
    load({row("ent_a", "Crate"), row("ent_b", "Crate"), row("ent_c", "Crate", "ent_a"),
          row("ent_d", "Lamp", "ent_c"), row("ent_e", "Box"), row("ent_f", "Box")});
    // Without an error, a case must run through and queue exactly the listed ids in that order.
    // With one, the list is left empty, so a refused call must queue nothing either. An id without
    // a row, such as ent_unknown, is still queued, while an unknown name raises. An id with an
    // embedded zero byte ends at that byte: 'ent_a\0tail' despawns ent_a.
    struct Case {
        const char* script;
        std::vector<std::string> locked;
        std::optional<std::string> error;  // the raised message, when the call raises
        std::vector<std::string> despawned;
        // Searched for in the captured stderr. Null leaves the log unchecked for that case.
        const char* warning = nullptr;
    } cases[] = {
        {"entity.despawn('Crate')",
         {"ent_b"},
         std::nullopt,
         {"ent_a", "ent_c"},
         "entity.despawn('Crate'): despawned 2 of 3 match(es); skipped 1 locked (unlock() to "
         "remove)"},
        {"entity.despawn('Box')",
         {"ent_e", "ent_f"},
         "entity.despawn('Box') \u2014 all 2 matching entities are locked; unlock() first"},
        {"entity.despawn('Lamp')",
         {"ent_d"},
         "entity.despawn('Lamp') \u2014 all 1 matching entity is locked; unlock() first"},
        {"entity.despawn({ id = 'ent_e' })",
         {"ent_e"},
         "entity.destroy('ent_e') refused \u2014 entity has destroy-lock set. Call "
         "entity(\"ent_e\"):unlock() first."},
        {"entity.despawn('Nobody')",
         {},
         "entity.despawn('Nobody') \u2014 no entity found with this name"},
        {"entity.despawn(nil)",
         {},
         "entity.despawn() requires a string entity ID, name, or entity proxy"},
        {"entity.despawn('ent_unknown')", {}, std::nullopt, {"ent_unknown"}},
        {"entity.despawn('ent_a')", {}, std::nullopt, {"ent_a"}},
        {"entity.despawn('ent_e')",
         {"ent_e"},
         "entity.destroy('ent_e') refused \u2014 entity has destroy-lock set."},
        {"entity.despawn('ent_a\\0tail'); entity.despawn('ent_b')",
         {},
         std::nullopt,
         {"ent_a", "ent_b"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        // Brings back the entities that the previous case despawned. The locks sit in a table of
        // their own and have to be cleared separately, before this case sets its own.
        reset_entity_world();
        lock_table().clear();
        for (const auto& id : c.locked)
            lock_table()[id].destroy = true;
        ::testing::internal::CaptureStderr();
        // The capture spans just the script and ends before the first ASSERT, so a failing case
        // cannot return with stderr still redirected.
        auto error = run(std::string(c.script));
        const std::string log = ::testing::internal::GetCapturedStderr();
        if (c.error) {
            ASSERT_TRUE(error);
            EXPECT_NE(error->find(*c.error), std::string::npos) << *error;
        } else {
            EXPECT_EQ(error, std::nullopt);
        }
        // Collected in queue order, because the comparison below checks the order of the despawns
        // as well as their ids.
        std::vector<std::string> despawned;
        for (const auto& d : taken_of<EntityDespawn>(taken()))
            despawned.push_back(d.id);
        EXPECT_EQ(despawned, c.despawned);
        if (c.warning) {
            EXPECT_NE(log.find(c.warning), std::string::npos) << log;
        }
    }
    // Despawning a parent hides its subtree from this frame's lookups at once.
    reset_entity_world();
    lock_table().clear();
    EXPECT_EQ(run(R"lua(
        entity.despawn("ent_a")
        assert(entity.find("Lamp") == nil and not entity.exists("ent_c"), "the subtree is gone")
        assert(entity.find("ent_b") ~= nil, "its sibling is not")
    )lua"),
              std::nullopt);
}

// A despawn the sink applies at once leaves its command with the binding, to be filled again
// for the next one; a despawn made while the sink applies another (a handler despawning more)
// must not write over the id the sink is reading.
TEST_F(EntityTable, DespawnsTheSinkAppliesAtOnceKeepTheirIds) {
    std::vector<std::string> applied;
    // Returning true tells the binding that the command has been applied, and false leaves it for
    // the queue.
    install_mutation_sink(host(), [&](ScriptMutationCommand& c) {
        const auto* despawn = c.as<EntityDespawn>();
        if (despawn == nullptr) return false;
        // Runs a second despawn while the first command is still being read. The id is pushed
        // after that nested call, so if both shared one command object, ent_d would be recorded
        // twice and ent_a not at all.
        if (despawn->id == "ent_a") {
            EXPECT_EQ(run("entity.despawn('ent_d')"), std::nullopt);
        }
        applied.push_back(despawn->id);
        return true;
    });
    // ent_b and ent_c lie below ent_a and are hidden once it goes, yet despawning them by id still
    // reaches the sink. The nested ent_d comes first in the result because the handler for ent_a
    // finishes after it.
    EXPECT_EQ(run("entity.despawn('ent_a'); entity.despawn('ent_c'); entity.despawn('ent_b')"),
              std::nullopt);
    clear_mutation_sink(host());
    EXPECT_EQ(applied, (std::vector<std::string>{"ent_d", "ent_a", "ent_c", "ent_b"}));
    EXPECT_TRUE(taken().empty());
}

// The child index answers in row order, skips rows without a string id or parent and follows
// the rows once they change.
TEST_F(EntityTable, TheChildIndexFollowsTheRows) {
    // The ghost names ent_p as its parent but has no id, and ent_n has an id but a null parent, so
    // neither may show up among the children. The real children are loaded as c, a, b to tell row
    // order from sorted order.
    ScriptObject no_id{{"name", std::string("Ghost")}, {"parentId", std::string("ent_p")}};
    load({row("ent_p", "Parent"), row("ent_c", "C", "ent_p"), row("ent_a", "A", "ent_p"),
          ScriptValue(std::move(no_id)), row("ent_b", "B", "ent_p"),
          ScriptValue(ScriptObject{{"id", std::string("ent_n")}, {"parentId", ScriptValue()}})});
    EXPECT_EQ(get_children_ids("ent_p"), (std::vector<std::string>{"ent_c", "ent_a", "ent_b"}));
    EXPECT_TRUE(get_children_ids("ent_a").empty());
    EXPECT_TRUE(get_children_ids("ent_unknown").empty());
    // Moves ent_a from ent_p to ent_b after the index has been used, so answers kept from the
    // earlier lookups would now be wrong for both parents.
    ASSERT_TRUE(set_entity_cache_field("ent_a", "parentId", std::string("ent_b")));
    EXPECT_EQ(get_children_ids("ent_p"), (std::vector<std::string>{"ent_c", "ent_b"}));
    EXPECT_EQ(get_children_ids("ent_b"), std::vector<std::string>{"ent_a"});
}

// In edit mode an entity that entity.batchSpawn made and that left before the edit writes were
// taken never reached a scene's files, whichever way it was made; an entity the scene already
// had is still reported.
TEST_F(EntityTable, BatchSpawnedEntitiesGoneBeforeTheTakeLeaveNoEditWrites) {
    // The take that follows discards writes recorded earlier, so that the final set holds just
    // what this test tracks.
    set_current_engine_mode("edit");
    take_edit_mode_writes();
    // Spawns three entities, records an edit write for each and removes their rows again, all
    // before the writes are taken. The route appears in the failure message alone; which path the
    // spawn takes depends on the callbacks installed at the time of the call.
    const auto spawn_write_and_remove = [&](const char* route) {
        std::optional<std::string> failed = run(R"lua(
            __batch = entity.batchSpawn(3, "B")
            assert(#__batch == 3)
        )lua");
        ASSERT_EQ(failed, std::nullopt) << route;
        lua_State* state = L();
        // The table stays on the stack for the whole loop. Each id is pushed above it, copied into
        // a std::string while Lua still holds the value, and popped, so index -1 is the table
        // again for the next round. The pop after the loop removes the table.
        lua_getglobal(state, "__batch");
        for (int i = 1; i <= 3; ++i) {
            lua_rawgeti(state, -1, i);
            const std::string id = lua_tostring(state, -1);
            lua_pop(state, 1);
            // What the engine records as it applies the spawn, then the entity's removal.
            track_edit_mode_write("scene-1", id);
            entity_cache_remove_row(id);
        }
        lua_pop(state, 1);
    };
    spawn_write_and_remove("queued");
    // Accepts spawns and nothing else, so without a batch callback the three entities are applied
    // one command at a time.
    install_mutation_sink(host(), [](ScriptMutationCommand& c) { return c.is<EntitySpawn>(); });
    spawn_write_and_remove("one at a time");
    // The sink stays installed next to this callback, which is asked first and answers with ids of
    // its own.
    install_batch_spawn_callback(host(),
                                 [](std::string_view, std::uint64_t count, std::string_view) {
                                     std::vector<std::string> ids;
                                     for (std::uint64_t i = 1; i <= count; ++i)
                                         ids.push_back(fmt::format("ent_batch_{}", i));
                                     return ids;
                                 });
    spawn_write_and_remove("all at once");
    clear_batch_spawn_callback(host());
    clear_mutation_sink(host());
    // ent_a was loaded with the scene and not made by a batch, so its write has to survive the
    // take.
    track_edit_mode_write("scene-1", "ent_a");
    // Ends the frame's overlay before the take, so leaving out the batch ids must not depend on
    // the overlay still knowing them.
    clear_entity_frame_overlay();
    auto writes = take_edit_mode_writes();
    EXPECT_EQ(writes.entities_by_scene["scene-1"], (std::set<std::string>{"ent_a"}));
    // The mode is set without naming a host, so it is put back by hand for the tests that follow.
    set_current_engine_mode("play");
}

// Goes through three routes in turn: the engine's batch callback, single spawn commands applied by
// the sink, and the plain queue. The vectors record which route was used, and a route that should
// stay idle is checked by its count not moving.
TEST_F(EntityTable, BatchSpawnTakesTheEnginesBatchThenOneSpawnCommandEach) {
    struct Spawned {
        std::string name, id;
    };
    std::vector<std::pair<std::string, std::uint64_t>> batches;
    std::vector<Spawned> singles;
    auto install_batch = [&] {
        // Hands back one id per requested entity. The binding must give these same ids to the
        // script in order and put them under the numbered names, so that P2 finds ent_batch_2.
        install_batch_spawn_callback(
            host(), [&](std::string_view prefix, std::uint64_t count, std::string_view) {
                batches.emplace_back(std::string(prefix), count);
                std::vector<std::string> ids;
                for (std::uint64_t i = 1; i <= count; ++i)
                    ids.push_back(fmt::format("ent_batch_{}", i));
                return ids;
            });
    };
    // The host's immediate sink, taking the spawns.
    auto install_single = [&] {
        // Declines anything that is not a spawn, which then stays in the queue where taken() would
        // show it.
        install_mutation_sink(host(), [&](ScriptMutationCommand& c) {
            const auto* spawn = c.as<EntitySpawn>();
            if (spawn) singles.push_back({spawn->name, spawn->id.value_or("")});
            return spawn != nullptr;
        });
    };

    install_batch();
    install_single();
    // A count of zero, a negative one, the text "10" and NaN give an empty table without reaching
    // the engine, so these four add nothing to batches. 2.9 is cut down to 2, and that call has no
    // prefix, so its batch arrives under "entity".
    EXPECT_EQ(run(R"lua(
        local ids = entity.batchSpawn(3, "P")
        assert(#ids == 3 and ids[1] == "ent_batch_1" and ids[3] == "ent_batch_3", "the engine's ids in order")
        assert(entity.find("P2").id == "ent_batch_2", "names are the prefix and the number")
        for _, bad in { 0, -5, "10", 0/0 } do assert(#entity.batchSpawn(bad) == 0, tostring(bad)) end
        assert(#entity.batchSpawn(2.9) == 2)
    )lua"),
              std::nullopt);
    ASSERT_EQ(batches.size(), 2u);
    EXPECT_EQ(batches[0], (std::pair<std::string, std::uint64_t>{"P", 3}));
    EXPECT_EQ(batches[1], (std::pair<std::string, std::uint64_t>{"entity", 2}));
    EXPECT_TRUE(singles.empty());
    EXPECT_TRUE(taken().empty()) << "nothing left for the router";

    // Without the batch callback each entity is a spawn command, which the sink applies at once.
    clear_batch_spawn_callback(host());
    // No id comes from the engine on this route, so the binding has to make them itself; the two
    // must differ.
    EXPECT_EQ(run("assert(#entity.batchSpawn(2, 'Q') == 2)"), std::nullopt);
    ASSERT_EQ(singles.size(), 2u);
    EXPECT_EQ(singles[0].name, "Q1");
    EXPECT_EQ(singles[1].name, "Q2");
    EXPECT_NE(singles[0].id, singles[1].id);
    EXPECT_TRUE(taken().empty());

    // Inside queue() the writes wait, even with both callbacks installed.
    install_batch();
    // Raises the depth by hand instead of running the script inside queue(), and sets it back to
    // zero before the checks.
    mutation_scopes(host()).in_queue_depth = 1;
    EXPECT_EQ(run("assert(#entity.batchSpawn(2, 'R') == 2)"), std::nullopt);
    mutation_scopes(host()).in_queue_depth = 0;
    // Both counts are the ones reached before the queued call, so neither callback saw the two R
    // entities.
    EXPECT_EQ(batches.size(), 2u);
    EXPECT_EQ(singles.size(), 2u);
    // Both lambdas refer to vectors local to this test, so they have to be removed before it
    // returns.
    clear_batch_spawn_callback(host());
    clear_mutation_sink(host());
}

TEST_F(EntityTable, SpawnSyncedMarksTheRootSynced) {
    // spawnSynced forces the flag whatever the option says; spawn takes it from the option.
    for (const char* code :
         {"entity.spawnSynced('Shared')", "entity.spawnSynced('Shared', { synced = false })",
          "entity.spawn('Shared', { synced = true })"}) {
        EXPECT_EQ(run(code), std::nullopt) << code;
        auto commands = taken();
        // Being synced takes two commands: SyncEntity is added and SyncExclude is removed.
        // Checking one without the other would miss an entity that carries both.
        auto inserts = taken_of<NativeInsert>(commands);
        ASSERT_EQ(inserts.size(), 1u) << code;
        EXPECT_EQ(inserts[0].component, "SyncEntity");
        auto removes = taken_of<NativeRemove>(commands);
        ASSERT_EQ(removes.size(), 1u) << code;
        EXPECT_EQ(removes[0].component, "SyncExclude");
    }
    // The counterpart: a spawn without the option inserts no component at all.
    EXPECT_EQ(run("entity.spawn('Local')"), std::nullopt);
    EXPECT_TRUE(taken_of<NativeInsert>(taken()).empty());
}

TEST_F(EntityTable, SpawnOptionsReachTheWorldWrites) {
    // Both functions read the same options: what the parameter documents is what is applied.
    for (const char* function : {"spawn", "spawnSynced"}) {
        // The script is an fmt format string, so doubled braces stand for Lua's own and the single
        // pair takes the function name. Vectors are given as a list in one place and by key in
        // another, and the parent as a table with an id, to cover the accepted forms.
        EXPECT_EQ(run(fmt::format(R"lua(
            entity.{}({{ name = 't', position = {{ 1, 2, 3 }}, rotation = {{ x = 0, y = 0, z = 0, w = 2 }}, scale = 2,
                         hidden = true, active = false, temporary = true, parent = {{ id = 'ent_a' }},
                         scene_owner = 'scene_1', id = 'ent_restored' }})
        )lua",
                                  function)),
                  std::nullopt)
            << function;
        auto commands = taken();
        auto spawns = taken_of<EntitySpawn>(commands);
        ASSERT_EQ(spawns.size(), 1u) << function;
        EXPECT_EQ(spawns[0].name, "t");
        EXPECT_EQ(spawns[0].id, "ent_restored");
        EXPECT_EQ(spawns[0].parent, "ent_a");
        EXPECT_EQ(spawns[0].scene_owner, "scene_1");
        EXPECT_TRUE(spawns[0].hidden);
        EXPECT_FALSE(spawns[0].active);
        auto positions = taken_of<TransformSetPosition>(commands);
        ASSERT_EQ(positions.size(), 1u);
        EXPECT_EQ(positions[0].position, (MutationVec3{1, 2, 3}));
        auto rotations = taken_of<TransformSetRotation>(commands);
        ASSERT_EQ(rotations.size(), 1u);
        // The rotation is normalised on the way: (0, 0, 0, 2) has length 2, so w becomes 2 / 2 =
        // 1.
        EXPECT_EQ(rotations[0].rotation, (MutationQuat{0, 0, 0, 1}));
        auto scales = taken_of<TransformSetScale>(commands);
        ASSERT_EQ(scales.size(), 1u);
        // A single number scales the three axes alike, so 2 becomes (2, 2, 2).
        EXPECT_EQ(scales[0].scale, (MutationVec3{2, 2, 2}));
        bool temporary = false;
        // Looks through all inserts instead of expecting exactly one, because spawnSynced adds
        // SyncEntity as well.
        for (const auto& insert : taken_of<NativeInsert>(commands))
            temporary |= insert.component == "Temporary";
        EXPECT_TRUE(temporary) << function;
    }
}

// Code running in an environment that names a scene owner or asks for temporary or synced
// spawns passes that on to what it spawns: each value from the nearest calling function whose
// environment has it (spawn_here's own for the owner and the temporary flag, its caller's for
// the synced flag); an explicit option wins.
TEST_F(EntityTable, SpawnsTakeTheirDefaultsFromTheCallersEnvironments) {
    struct Case {
        const char* call;
        const char* owner;
        bool temporary;
        bool synced;
    };
    const Case cases[] = {
        {"entity.spawn('a')", "scene_inner", true, true},
        {"entity.spawn('b', { temporary = false, synced = false, scene_owner = 'mine' })", "mine",
         false, false},
        {"entity.spawnSynced('c')", "scene_inner", true, true},
        {"outer_spawn()", "scene_outer", true, true},
    };
    // In the first case the owner and the temporary flag come from spawn_here's environment, and
    // the synced flag from its caller's. outer_spawn adds a function that runs in the outer
    // environment: the owner and the synced flag are found there, and the temporary flag one call
    // further up, in spawn_here.
    for (const Case& c : cases) {
        // Both environments fall back to _G through __index; otherwise the functions running in
        // them would find neither entity nor outer_spawn.
        EXPECT_EQ(run(fmt::format(R"lua(
            local outer = setmetatable({{ __scene_owner = 'scene_outer', __spawn_synced = true }},
                                       {{ __index = _G }})
            local inner = setmetatable({{ __scene_owner = 'scene_inner', __spawn_temporary = true }},
                                       {{ __index = _G }})
            local function spawn_here() {} end
            setfenv(spawn_here, inner)
            outer_spawn = setfenv(function() return entity.spawn('d') end, outer)
            local function caller() spawn_here() end
            setfenv(caller, outer)
            caller()
        )lua",
                                  c.call)),
                  std::nullopt)
            << c.call;
        auto commands = taken();
        auto spawns = taken_of<EntitySpawn>(commands);
        ASSERT_EQ(spawns.size(), 1u) << c.call;
        EXPECT_EQ(spawns[0].scene_owner, std::optional<std::string>(c.owner)) << c.call;
        bool temporary = false, synced = false;
        for (const auto& insert : taken_of<NativeInsert>(commands)) {
            temporary |= insert.component == "Temporary";
            synced |= insert.component == "SyncEntity";
        }
        EXPECT_EQ(temporary, c.temporary) << c.call;
        EXPECT_EQ(synced, c.synced) << c.call;
    }
    // The same call outside those environments has no owner, so the defaults do not carry over
    // from earlier scripts.
    EXPECT_EQ(run("entity.spawn('plain')"), std::nullopt);
    auto plain = taken_of<EntitySpawn>(taken());
    ASSERT_EQ(plain.size(), 1u);
    EXPECT_EQ(plain[0].scene_owner, std::nullopt);
}

TEST_F(EntityTable, BadSpawnOptionsAreRefusedBeforeAnythingIsQueued) {
    struct Case {
        const char* code;
        const char* message;
    };
    // Numbers have to be real and finite: the text '3' and 1/0 are refused inside a vector, and
    // 0/0 as a scale. A quaternion of length 0.001 is too short to be normalised, while one of
    // length 2 is accepted elsewhere and scaled. A name passed both as argument and as option is
    // an error, not a matter of precedence.
    const Case cases[] = {
        {"entity.spawn('a', { name = 'b' })", "name given twice"},
        {"entity.spawn({ position = { x = 1, y = 2 } })", "`position` must be a vec3"},
        {"entity.spawn({ position = { x = 1, y = 2, z = '3' } })", "`position` must be a vec3"},
        {"entity.spawn({ position = { 1, 2, 1/0 } })", "`position` must be a vec3"},
        {"entity.spawn({ scale = 0/0 })", "`scale` must be a finite number or a vec3"},
        {"entity.spawn({ scale = 'big' })", "`scale` must be a finite number or a vec3 ({"},
        {"entity.spawn({ rotation = { 0, 0, 0, 0.001 } })", "`rotation` must be a quaternion"},
        {"entity.spawn({ rotation = 1 })", "`rotation` must be a quaternion"},
        {"entity.spawnSynced({ colour = 1 })",
         "unknown option 'colour'. Valid options: name, hidden, temporary"},
        // The value checks come before the key check.
        {"entity.spawn({ colour = 1, position = 'here' })", "`position` must be a vec3"},
    };
    for (const Case& c : cases) {
        auto failure = run(c.code);
        ASSERT_TRUE(failure.has_value()) << c.code;
        EXPECT_NE(failure->find(c.message), std::string::npos) << c.code << ": " << *failure;
        // The options are checked before the spawn is queued, so a refusal must leave no
        // half-configured entity behind.
        EXPECT_TRUE(taken().empty()) << c.code;
    }
    // An empty first argument counts as absent.
    EXPECT_EQ(run("entity.spawn('', { name = 'a' })"), std::nullopt);
    auto spawns = taken_of<EntitySpawn>(taken());
    ASSERT_EQ(spawns.size(), 1u);
    EXPECT_EQ(spawns[0].name, "a");
}

// A named spawn between two unnamed ones takes no number from them.
TEST_F(EntityTable, UnnamedSpawnsCountUp) {
    EXPECT_EQ(run("entity.spawn(); entity.spawn('named'); entity.spawn({})"), std::nullopt);
    auto spawns = taken_of<EntitySpawn>(taken());
    ASSERT_EQ(spawns.size(), 3u);
    ASSERT_EQ(spawns[0].name.rfind("entity_", 0), 0u) << spawns[0].name;
    // Skips the seven characters of "entity_" to read the number. The test compares it with the
    // later one and assumes no starting value, since earlier spawns may have moved the counter on.
    const auto first = std::stoull(spawns[0].name.substr(7));
    EXPECT_EQ(spawns[1].name, "named");
    EXPECT_EQ(spawns[2].name, fmt::format("entity_{}", first + 1));
    EXPECT_NE(spawns[0].id, spawns[2].id);
}

TEST_F(EntityTable, SpawnComponentsAttachInTypeOrderThroughTheProxy) {
    // Replaces the global proxy builder with a stub that notes the attached types. The components
    // are written as b, a and must arrive as a, b: Lua promises no order for table keys, so
    // sorting the types is what makes the result repeatable. The stub raises with level 0, which
    // keeps a source position out of the message.
    EXPECT_EQ(run(R"lua(
        attached = {}
        function __build_entity_proxy(id)
            return { id = id, component = { add = function(t, data)
                if t == "bad" then error("bad refuses to attach", 0) end
                table.insert(attached, t)
            end } }
        end
        entity.spawn({ name = 'c', components = { b = { v = 1 }, a = {} } })
        assert(#attached == 2 and attached[1] == "a" and attached[2] == "b")
        attached = {}
    )lua"),
              std::nullopt);

    // A failing add raises after the entity was queued and the types before it attached.
    auto failure = run("entity.spawn({ name = 'd', components = { bad = {}, a = {} } })");
    ASSERT_TRUE(failure.has_value());
    EXPECT_NE(failure->find("bad refuses to attach"), std::string::npos) << *failure;
    // Also removes the stub, so that no later script in this VM builds its proxies with it.
    EXPECT_EQ(run("assert(#attached == 1 and attached[1] == 'a'); __build_entity_proxy = nil"),
              std::nullopt);
    // Counts 'c' and 'd': the spawn of 'd' stays queued although its script failed.
    EXPECT_EQ(taken_of<EntitySpawn>(taken()).size(), 2u);
}

TEST_F(EntityTable, BatchAddComponentSkipsCarriersAndUnknownTargets) {
    // Four targets come down to one: ent_d already has a Light, ent_gone does not exist and the
    // second ent_a repeats the first. The return value counts the entities that get the component,
    // and they share a single command.
    EXPECT_EQ(run("assert(entity.batchAddComponent({ 'ent_a', 'ent_d', 'ent_gone', 'ent_a' }, "
                  "'Light', { range = 2 }) == 1)"),
              std::nullopt);
    auto adds = taken_of<ScriptComponentBatchAdd>(taken());
    ASSERT_EQ(adds.size(), 1u);
    EXPECT_EQ(adds[0].targets, std::vector<std::string>{"ent_a"});
}

TEST_F(EntityTable, TemplatesAreCapturedByValueAndInstancesMergeOverrides) {
    // entity.template refuses component types it does not know, so the type has to be registered
    // before the script runs.
    register_component_source("Spinner", "return {}");
    // The definition is changed to speed 99 after the template was made, and the instances must
    // not see it. The callback returns nothing for the first instance, which keeps the template's
    // values. For the second it overrides speed alone, so axis must survive the merge. The failing
    // calls at the end include one whose callback raises on the second instance, when the first
    // has already been worked out.
    EXPECT_EQ(run(R"lua(
        -- A type nothing could attach is refused before any id is handed out.
        local ok, message = pcall(entity.template, { components = { Nowhere = {} } })
        assert(not ok and string.find(message, "entity.template: 'Nowhere' is not a registered component type. Use asset.list(\"component\") to see available types.", 1, true), message)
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
    )lua"),
              std::nullopt);
    auto commands = taken();
    EXPECT_EQ(taken_of<EntitySpawn>(commands).size(), 2u) << "failed batches leave nothing queued";
    auto adds = taken_of<ScriptComponentAdd>(commands);
    ASSERT_EQ(adds.size(), 2u);
    // The dump lists keys alphabetically, and numbers from Lua arrive as doubles, hence 1.0 and
    // not 1. The second instance shows the merge: speed is replaced and axis is kept.
    EXPECT_EQ(adds[0].data->get().dump(), R"({"axis":"y","speed":1.0})");
    EXPECT_EQ(adds[1].data->get().dump(), R"({"axis":"y","speed":5.0})");
    auto positions = taken_of<TransformSetPosition>(commands);
    // The callback gave a position to the second instance alone.
    ASSERT_EQ(positions.size(), 1u);
    EXPECT_EQ(positions[0].position, (MutationVec3{1, 2, 3}));
    // The template's one attribute is set on both instances.
    EXPECT_EQ(taken_of<EntityAttributeSet>(commands).size(), 2u);
    remove_component_source("Spinner");
}

// What the batch functions handed the substrate table, slot by slot.
struct BatchCalls {
    // Grows with each stub call, so it shows the order of the calls and whether a call got as far
    // as the substrate at all.
    std::vector<std::string> slots;
    std::vector<std::string> ids;
    std::vector<BatchVec3Value> vectors;
    std::vector<BatchQuatValue> quaternions;
    std::vector<BatchF32Value> floats;
    // One entry per value passed in, with nullopt where the caller had none, so positions still
    // match the ids.
    std::vector<std::optional<nlohmann::json>> json;
    std::uint64_t binding = 0, buffer = 0;
};
// The stub callbacks capture nothing, so they share their record through this function's static.
// It outlives a test, which is why tests that read it first assign an empty one.
BatchCalls& calls() {
    static BatchCalls c;
    return c;
}

void note(const char* slot, const std::string_view* ids, std::size_t count) {
    calls().slots.push_back(slot);
    // Replaces the ids of the previous call, unlike the slot list, which grows. The views are
    // copied into strings because the record is read after the call has returned.
    calls().ids.assign(ids, ids + count);
}

// Answers as many results as there were ids but fills just the first, so a script reading two
// entities sees a value and then nil. The check on count keeps an empty id list from writing past
// the vector.
std::vector<std::optional<vorn::reflect::JsonValue>> two_results(const std::string_view*,
                                                                 std::size_t count) {
    std::vector<std::optional<vorn::reflect::JsonValue>> out(count);
    if (count > 0) out[0] = vorn::reflect::JsonValue(nlohmann::json{{"x", 1.0}});
    return out;
}

// Kinds by field name: "pos" a vector, "rot" a quaternion, "speed" a float, anything else none.
SubstrateCallbackTable fake_substrate() {
    SubstrateCallbackTable t;
    // Static, so the pointer stays valid once the table has been returned. The stubs themselves
    // ignore it.
    static int context = 0;
    t.context = &context;
    t.batch_field_kind = [](void*, std::string_view, std::string_view field) -> std::uint8_t {
        return field == "pos" ? 13 : field == "rot" ? 15 : field == "speed" ? 1 : 255;
    };
    // Binding 5 stands for two entities and any other number is unknown. The bound write test
    // relies on the two to see how many records are passed on.
    t.entity_binding_len = [](void*, std::uint64_t binding) -> std::optional<std::uint32_t> {
        return binding == 5 ? std::optional<std::uint32_t>(2) : std::nullopt;
    };
    t.batch_read_ids = [](void*, const std::string_view* ids, std::size_t n) {
        note("46", ids, n);
        return two_results(ids, n);
    };
    t.batch_read_ids_component = [](void*, const std::string_view* ids, std::size_t n,
                                    std::string_view) {
        note("47", ids, n);
        return two_results(ids, n);
    };
    t.batch_read_ids_field = [](void*, const std::string_view* ids, std::size_t n, std::string_view,
                                std::string_view) {
        note("48", ids, n);
        return two_results(ids, n);
    };
    // From here on the stubs return the fixed numbers 1 to 8, one per slot, so the number a script
    // gets back tells which slot was reached.
    t.batch_write_ids = [](void*, const std::string_view* ids, std::size_t n, std::string_view,
                           std::string_view, const std::optional<vorn::reflect::JsonValue>* values,
                           std::size_t count) -> std::uint32_t {
        note("49", ids, n);
        // Emptied first, so the record holds the values of the latest write alone.
        calls().json.clear();
        for (std::size_t i = 0; i < count; ++i)
            calls().json.push_back(values[i] ? std::optional(values[i]->get()) : std::nullopt);
        return 1;
    };
    t.batch_write_vec3_typed = [](void*, const std::string_view* ids, std::size_t n,
                                  std::string_view, std::string_view, const BatchVec3Value* values,
                                  std::size_t count) -> std::uint32_t {
        note("50", ids, n);
        calls().vectors.assign(values, values + count);
        return 2;
    };
    t.batch_write_quat_typed = [](void*, const std::string_view* ids, std::size_t n,
                                  std::string_view, std::string_view, const BatchQuatValue* values,
                                  std::size_t count) -> std::uint32_t {
        note("51", ids, n);
        calls().quaternions.assign(values, values + count);
        return 3;
    };
    // Bound slots receive a binding number instead of ids, so they record their slot directly and
    // leave the ids of the last call as they were.
    t.batch_write_f32_bound = [](void*, std::uint64_t binding, std::string_view, std::string_view,
                                 const BatchF32Value* values, std::size_t count) -> std::uint32_t {
        calls().slots.push_back("57");
        calls().binding = binding;
        calls().floats.assign(values, values + count);
        return 4;
    };
    // Keeps the buffer number too, which lets a test check that it was read out of a buffer table.
    // The quaternion stub below does not keep it.
    t.batch_write_vec3_bound_from_buffer = [](void*, std::uint64_t binding, std::string_view,
                                              std::string_view,
                                              std::uint64_t buffer) -> std::uint32_t {
        calls().slots.push_back("54");
        calls().binding = binding;
        calls().buffer = buffer;
        return 5;
    };
    t.batch_write_quat_bound_from_buffer = [](void*, std::uint64_t, std::string_view,
                                              std::string_view, std::uint64_t) -> std::uint32_t {
        calls().slots.push_back("55");
        return 6;
    };
    t.batch_read_vec3_bound = [](void*, std::uint64_t, std::string_view, std::string_view,
                                 std::uint64_t) -> std::uint32_t {
        calls().slots.push_back("58");
        return 7;
    };
    t.batch_read_quat_bound = [](void*, std::uint64_t, std::string_view, std::string_view,
                                 std::uint64_t) -> std::uint32_t {
        calls().slots.push_back("59");
        return 8;
    };
    return t;
}

TEST_F(EntityTable, BatchFunctionsAnswerDefaultsWithoutTheSubstrateTable) {
    // Makes the missing table explicit instead of relying on what the fixture leaves. Reads then
    // give an empty table and writes give 0, without an error. A malformed id list still raises,
    // so the arguments are checked even when there is nothing to call.
    clear_substrate_callbacks(host());
    EXPECT_EQ(run(R"lua(
        local v = entity.batchRead({ "ent_a", "ent_b" }, "Transform", "translation")
        assert(type(v) == "table" and v[1] == nil and v[2] == nil)
        assert(entity.batchWrite({ "ent_a" }, "Transform", "translation", { { 1, 2, 3 } }) == 0)
        assert(entity.batchWriteBound(5, "Transform", "translation", { { 1, 2, 3 } }) == 0)
        assert(entity.batchWriteFromBuffer(5, "Transform", "translation", 7) == 0)
        assert(entity.batchReadToBuffer(5, "Transform", "translation", 7) == 0)
        assert(not pcall(entity.batchWrite, "ent_a", "Transform", "translation", {}), "a malformed id list")
    )lua"),
              std::nullopt);
}

TEST_F(EntityTable, BatchReadsPickTheSlotByTheirArguments) {
    install_substrate_callbacks(host(), fake_substrate());
    calls() = {};
    // With an id list, the number of further arguments selects the read: none, a component, or a
    // component and a field. With a binding number and a buffer, the field's kind selects it, pos
    // going to the vector slot and rot to the quaternion slot. The buffer can be a plain number or
    // a table holding its id.
    EXPECT_EQ(run(R"lua(
        local all = entity.batchRead({ "ent_a", { id = "ent_b" } })
        assert(all[1].x == 1 and all[2] == nil)
        entity.batchRead({ "ent_a" }, "Light")
        entity.batchRead({ "ent_a" }, "Transform", "translation")
        assert(entity.batchRead(5, "T", "pos", 7) == 7)
        assert(entity.batchRead(5, "T", "rot", { __kind = "cpu", id = 7 }) == 8)
        assert(entity.batchReadToBuffer(5, "T", "speed", 7) == 0)
    )lua"),
              std::nullopt);
    // Five slots for six calls: the speed field has no buffer read, so that call answers 0 and
    // logs an error before any stub runs.
    EXPECT_EQ(calls().slots, (std::vector<std::string>{"46", "47", "48", "58", "59"}));
    EXPECT_TRUE(logged(
        "ERROR", "[entity.batchReadToBuffer] field T.speed doesn't have a typed buffer-read path"));
    clear_substrate_callbacks(host());
}

TEST_F(EntityTable, BatchWritesTurnValuesIntoTheFieldsRecords) {
    install_substrate_callbacks(host(), fake_substrate());
    calls() = {};
    // The value 'skip' is no vector, but it still takes up a record marked as absent. Dropping it
    // would shift the third value onto ent_b.
    EXPECT_EQ(run("assert(entity.batchWrite({ 'ent_a', 'ent_b', 'ent_c' }, 'T', 'pos', { { 1, 2, 3 "
                  "}, 'skip', { x = '4', y = 5, z = 'no' } }) == 2)"),
              std::nullopt);
    ASSERT_EQ(calls().vectors.size(), 3u);
    EXPECT_EQ(calls().ids, (std::vector<std::string>{"ent_a", "ent_b", "ent_c"}));
    const auto& v = calls().vectors;
    EXPECT_TRUE(v[0].present == 1 && v[0].x == 1 && v[0].y == 2 && v[0].z == 3);
    EXPECT_NE(v[1].present, 1);
    EXPECT_TRUE(v[2].present == 1 && v[2].x == 4 && v[2].y == 5 && v[2].z == 0)
        << "numeric text converts; z must be a number";

    // A missing or non-numeric w becomes 1, as in the identity rotation, whereas a vector
    // component that is not a number becomes 0.
    EXPECT_EQ(run("assert(entity.batchWrite({ 'ent_a', 'ent_b' }, 'T', 'rot', { { 0, 1, 0 }, { x = "
                  "1, w = 'w' } }) == 3)"),
              std::nullopt);
    ASSERT_EQ(calls().quaternions.size(), 2u);
    EXPECT_EQ(calls().quaternions[0].w, 1.0f);
    EXPECT_EQ(calls().quaternions[0].y, 1.0f);
    EXPECT_EQ(calls().quaternions[1].x, 1.0f);
    EXPECT_EQ(calls().quaternions[1].w, 1.0f);

    // hp has none of the typed kinds, so the values travel as JSON. The Lua list { 10, nil } has
    // one element, yet two records arrive: the number of ids sets the count, and the gap is passed
    // on as no value.
    EXPECT_EQ(
        run("assert(entity.batchWrite({ 'ent_a', 'ent_b' }, 'Health', 'hp', { 10, nil }) == 1)"),
        std::nullopt);
    ASSERT_EQ(calls().json.size(), 2u);
    EXPECT_EQ(calls().json[0], nlohmann::json(10.0));
    EXPECT_FALSE(calls().json[1]);

    // Binding 5 covers two entities, so the third value, 3, is dropped and "x" becomes an absent
    // record. Bound writes have no JSON route: hp answers 0 and logs an error. Given a buffer
    // table, batchWrite takes the same path as batchWriteFromBuffer.
    EXPECT_EQ(run(R"lua(
        assert(entity.batchWriteBound(5, "T", "speed", { 1.5, "x", 3 }) == 4)
        assert(entity.batchWriteBound(5, "T", "hp", { 1 }) == 0)
        assert(entity.batchWrite(5, "T", "pos", { __kind = "cpu", id = 9 }) == 5)
        assert(entity.batchWriteFromBuffer(5, "T", "rot", 9) == 6)
        assert(entity.batchWriteFromBuffer(5, "T", "hp", 9) == 0)
    )lua"),
              std::nullopt);
    ASSERT_EQ(calls().floats.size(), 2u) << "one record per bound entity";
    EXPECT_TRUE(calls().floats[0].present == 1 && calls().floats[0].value == 1.5f);
    EXPECT_NE(calls().floats[1].present, 1);
    // Comes from the id field of the table passed for pos, since the rot stub does not record its
    // buffer.
    EXPECT_EQ(calls().buffer, 9u);
    EXPECT_TRUE(logged(
        "ERROR",
        "[entity.batchWrite] bound-path JSON fallback not supported — component=T field=hp"));
    EXPECT_TRUE(logged(
        "ERROR", "[entity.batchWriteFromBuffer] field T.hp doesn't have a buffer-source path"));
    clear_substrate_callbacks(host());
}

TEST_F(EntityTable, CallBuildsProxiesAndMisspeltMembersWarn) {
    // Empties the log first, so a matching line must come from the script below.
    log::log_ring_clear();
    // batchProxy leaves a nil in place of an unknown id and does not close the gap, so the third
    // proxy still belongs to the third id. A misspelt member reads as nil and raises nothing; the
    // warning is the only sign of it.
    EXPECT_EQ(run(R"lua(
        assert(entity.spwan == nil)
        local proxies = entity.batchProxy({ "ent_a", "ent_gone", "ent_c" })
        assert(proxies[1].id == "ent_a" and proxies[2] == nil and proxies[3].id == "ent_c")
    )lua"),
              std::nullopt);
    EXPECT_TRUE(logged("WARN", "[API] 'entity' has no method or property 'spwan' — returning nil"));
    // The underscored name has a documentation record of its own with its own signature, and the
    // last check shows that it is also a separate function value.
    auto alias = api_doc_for("entity/__batchWriteBound");
    auto original = api_doc_for("entity/batchWriteBound");
    ASSERT_TRUE(alias && original);
    EXPECT_EQ(alias->signature,
              "entity.__batchWriteBound(binding, component, field, values) -> number");
    EXPECT_FALSE(original->internal);
    EXPECT_EQ(run("assert(entity.__batchWriteBound ~= entity.batchWriteBound)"), std::nullopt);
}

TEST_F(EntityTable, CallAnswersAProxyForAKnownIdAndNilWithTheCauseLoggedOtherwise) {
    log::log_ring_clear();
    // Accepts ids and proxies of rows in the cache, the engine id __world, and entities spawned
    // this frame. Other input gives nil without raising, and the log carries the cause: a name, an
    // id-shaped string and a number turned into text are reported with the value in question.
    EXPECT_EQ(run(R"lua(
        assert(entity("ent_a").id == "ent_a")
        assert(entity({ id = "ent_c" }).id == "ent_c")
        assert(entity("__world").id == "__world", "engine ids are the world's own")
        local fresh = entity.spawn("Fresh")
        assert(entity(fresh.id).id == fresh.id, "a spawn of this frame")
        entity.despawn("ent_d")
        assert(entity("ent_d").id == "ent_d", "a despawn of this frame keeps its row until the cache moves")
        for _, bad in { "Crate", "ent_0123456789abcdef", 5 } do
            assert(entity(bad) == nil, tostring(bad))
        end
        assert(entity(nil) == nil and entity({}) == nil)
    )lua"),
              std::nullopt);
    EXPECT_TRUE(logged("ERROR",
                       "[entity] entity('Crate') -- no entity with this id exists. entity() takes "
                       "an id or proxy, NOT a name"));
    EXPECT_TRUE(logged(
        "ERROR", "[entity] entity('ent_0123456789abcdef') returned nil — id format indicates"));
    EXPECT_TRUE(logged("ERROR", "[entity] entity('5') -- no entity with this id exists."));
    EXPECT_TRUE(logged("ERROR",
                       "[entity] entity() requires a string entity ID or entity proxy (received "
                       "nil — entity.find(name) returns nil when no entity matches"));
    // entity({}) logs the bare sentence, while the message for nil starts with the same words and
    // goes on. Only comparing the whole message tells the two apart.
    bool plain = false;
    for (const auto& entry : log::log_ring_snapshot())
        plain = plain ||
                entry.message == "[entity] entity() requires a string entity ID or entity proxy";
    EXPECT_TRUE(plain) << "a table without an id has no nil hint";
}

}  // namespace
}  // namespace vorn::scripting
