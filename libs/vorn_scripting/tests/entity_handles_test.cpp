// The per-entity handles behind the scripts' entity marks, and the records kept through them:
// ids must keep finding their own handle while thousands come and go, and a spawned entity
// that leaves the world must leave nothing behind at the frame's end.

#include "ffi_callbacks/entity_handles.hpp"
#include "vorn_scripting/edit_tracking.hpp"
#include "vorn_scripting/entity_marks.hpp"
#include "vorn_scripting/ffi_callbacks/entity_cache.hpp"
#include "vorn_scripting/ffi_callbacks/entity_world.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vorn::scripting {
namespace {

namespace handles = entity_handles;

class EntityHandles : public ::testing::Test {
  protected:
    void SetUp() override { reset(); }
    void TearDown() override {
        reset();
        set_current_engine_mode("play");
    }
    static void reset() {
        reset_entity_world();
        reset_entity_cache();
        take_edit_mode_writes();
    }
};

// Removing from an open-addressed table must not cut a probe chain: after every round of
// releases each id still marked finds its own handle, every released one finds none, and a
// handle is never shared by two live ids. Some ids are scene ids of other lengths, some too long
// to be kept in their record, so handed-on handles take texts both of their old id's length and
// of others, in place and aside.
TEST_F(EntityHandles, IdsFindTheirOwnHandleWhileManyComeAndGo) {
    std::map<std::string, handles::Handle> live;
    int next = 0;
    for (int round = 0; round < 6; ++round) {
        for (int i = 0; i < 1500; ++i) {
            const int n = next++;
            std::string id = n % 5 == 0   ? fmt::format("crate_{}", n)
                             : n % 7 == 0 ? fmt::format("scene/{:032x}/crate_{}", n, n)
                                          : fmt::format("ent_{:016x}", n * 0x9e3779b97f4aULL);
            live[id] = handles::insert(id, handles::Mark::Removed);
        }
        int k = 0;
        for (auto it = live.begin(); it != live.end();) {
            if (k++ % 3 == round % 3) {
                handles::erase(it->first, handles::Mark::Removed);
                EXPECT_EQ(handles::find(it->first), handles::kNoHandle) << it->first;
                it = live.erase(it);
            } else {
                ++it;
            }
        }
        std::map<handles::Handle, std::string> owners;
        for (const auto& [id, handle] : live) {
            ASSERT_EQ(handles::find(id), handle) << id << " in round " << round;
            EXPECT_EQ(handles::id_of(handle), id);
            EXPECT_TRUE(owners.emplace(handle, id).second) << "handle shared by " << id;
        }
        EXPECT_EQ(handles::live_count(), live.size());
    }
    handles::clear_set(handles::Mark::Removed);
    EXPECT_EQ(handles::live_count(), 0u);
}

// A despawn compares the record after the one found last before it hashes the id: in spawn
// order, in reverse and skipping about, each despawn marks its own entity and no other, and a
// record released since, its text still in place, is never taken for the id it held.
TEST_F(EntityHandles, DespawnsMarkTheirOwnEntityInAnyOrder) {
    struct Case {
        const char* order;
        std::vector<int> despawned;
    };
    const std::vector<Case> cases = {
        {"spawn order", {0, 1, 2, 3, 4, 5}},
        {"reverse", {5, 4, 3, 2, 1, 0}},
        {"skipping about", {0, 2, 1, 5, 3}},
    };
    for (const auto& c : cases) {
        reset();
        std::vector<std::string> ids;
        for (int i = 0; i < 6; ++i) {
            ids.push_back(fmt::format("ent_{:016x}", i * 7919 + 1));
            note_pending_spawn(ids.back(), "b", std::nullopt);
        }
        for (int i : c.despawned)
            note_script_despawn(ids[i]);
        for (int i = 0; i < 6; ++i) {
            const bool despawned =
                std::find(c.despawned.begin(), c.despawned.end(), i) != c.despawned.end();
            EXPECT_EQ(entity_removed(ids[i]), despawned) << c.order << ": " << ids[i];
            EXPECT_EQ(handles::id_of(handles::find(ids[i])), ids[i]) << c.order;
        }
        EXPECT_EQ(handles::live_count(), ids.size()) << c.order;
    }

    // Two ids whose handles follow each other (handles come back from earlier releases in any
    // order; fresh ones are made in order), the second released with its text left in its
    // record, and the handle handed out next another one.
    reset();
    std::vector<std::string> held;
    for (int i = 0; i < 50000; ++i) {
        held.push_back(fmt::format("ent_held_{}", i));
        const handles::Handle h = handles::insert(held.back(), handles::Mark::Removed);
        if (i >= 2 && h == handles::find(held[held.size() - 2]) + 1) break;
    }
    const std::string before = held[held.size() - 2];
    const std::string released = held.back();
    ASSERT_EQ(handles::find(released), handles::find(before) + 1);
    handles::erase(released, handles::Mark::Removed);
    handles::erase(held.front(), handles::Mark::Removed);
    ASSERT_NE(handles::find(before), handles::kNoHandle);  // the one found last
    note_script_despawn(released);
    EXPECT_TRUE(entity_removed(released));
    EXPECT_EQ(handles::id_of(handles::find(released)), released);
    EXPECT_EQ(handles::live_count(), held.size() - 1) << released << " is in the table again";
}

// Spawned, marked, despawned and gone within one frame: the marks answer as before the frame
// ends, and after it nothing of the entities is kept; an id spawned again after it left keeps
// its new records.
TEST_F(EntityHandles, ASpawnedAndDespawnedEntityLeavesNothingAtTheFrameEnd) {
    for (int i = 0; i < 200; ++i) {
        const std::string id = fmt::format("ent_{:016x}", i);
        note_pending_spawn(id, "b", std::nullopt);
        set_entity_origin(id, "execute");
        entity_cache_mark_dirty(id);
        ASSERT_TRUE(entity_is_pending_spawn(id));
        note_script_despawn(id);
        entity_cache_remove_row(id);
        EXPECT_FALSE(entity_is_live(id));
        EXPECT_TRUE(entity_removed(id));
        EXPECT_EQ(entity_origin(id), "execute") << "destroyed handlers may still ask";
    }
    const std::string back = "ent_back";
    note_pending_spawn(back, "b", std::nullopt);
    note_script_despawn(back);
    entity_cache_remove_row(back);
    tls_entity_set_remove(back);  // spawned again under the same id
    set_entity_origin(back, "component");
    clear_entity_frame_overlay();

    EXPECT_FALSE(entity_removed("ent_0000000000000001"));
    EXPECT_EQ(entity_origin("ent_0000000000000001"), std::nullopt);
    EXPECT_EQ(entity_origin(back), "component");
    EXPECT_EQ(handles::live_count(), 1u) << "only the entity that came back";
}

// The pending spawns of a frame keep their names and parents in one buffer, a name shared with
// the spawn before kept once: each entity reads back its own, through runs of one name, a name
// that changes and comes back, an empty name and parents given or not, in this frame and in the
// next, once the buffer was emptied.
TEST_F(EntityHandles, PendingSpawnsReadBackTheirOwnNameAndParent) {
    struct Case {
        const char* name;
        std::optional<std::string> parent;
    };
    const std::vector<Case> cases = {
        {"b", std::nullopt},
        {"b", std::nullopt},
        {"b", std::string("ent_parent")},
        {"bb", std::nullopt},
        {"b", std::nullopt},
        {"", std::string("")},
        {"a much longer name than a short text holds", std::string("scene/root/holder")},
        {"a much longer name than a short text holds", std::nullopt},
        {"b", std::string("ent_other")},
    };
    for (int frame = 0; frame < 2; ++frame) {
        std::vector<std::string> ids;
        for (std::size_t i = 0; i < cases.size(); ++i) {
            ids.push_back(fmt::format("ent_{:08x}{:08x}", frame, i));
            note_pending_spawn(ids.back(), cases[i].name, cases[i].parent);
        }
        for (std::size_t i = 0; i < cases.size(); ++i) {
            EXPECT_EQ(entity_display_name(ids[i]), cases[i].name) << "frame " << frame << ", " << i;
            EXPECT_EQ(scripted_parent_id(ids[i]), cases[i].parent)
                << "frame " << frame << ", " << i;
        }
        clear_entity_frame_overlay();
        for (const std::string& id : ids)
            EXPECT_FALSE(entity_is_pending_spawn(id)) << id;
    }
}

// Origins are kept by kind: every entity reads back its own, however many kinds there are, a
// later origin replaces an earlier one, and at the frame's end a gone entity's origin goes with
// its handle whichever way its kind was kept.
TEST_F(EntityHandles, EveryEntityKeepsItsOwnOriginHoweverManyKindsThereAre) {
    const int count = 600;
    auto id_of = [](int i) { return fmt::format("ent_{:016x}", i); };
    auto kind_of = [](int i) { return fmt::format("kind_{}", i % 300); };
    for (int i = 0; i < count; ++i)
        set_entity_origin(id_of(i), kind_of(i));
    for (int i = 0; i < count; i += 2)
        set_entity_origin(id_of(i), "execute");
    for (int i = 0; i < count; ++i)
        ASSERT_EQ(entity_origin(id_of(i)), i % 2 == 0 ? "execute" : kind_of(i)) << id_of(i);
    for (int i = 0; i < count; ++i)
        forget_entity_marks_at_frame_end(id_of(i));
    clear_entity_frame_overlay();
    for (int i = 0; i < count; ++i)
        EXPECT_EQ(entity_origin(id_of(i)), std::nullopt) << id_of(i);
    EXPECT_EQ(handles::live_count(), 0u);
}

// In edit mode an entity minted and gone between two takes never reached a scene, so its
// writes are dropped; an entity the scene already had, one still alive, and one whose writes
// were taken before it left are all reported.
TEST_F(EntityHandles, EditWritesOfAnEntityMintedAndGoneBeforeTheTakeAreDropped) {
    set_current_engine_mode("edit");
    for (const char* id : {"ent_flash", "ent_stays"}) {
        note_minted_entity(id);
        track_edit_mode_write("scene-1", id);
    }
    track_edit_mode_write("scene-1", "loaded");
    for (const char* id : {"ent_flash", "loaded"}) {
        track_edit_mode_write("scene-1", id);
        entity_cache_remove_row(id);
    }
    clear_entity_frame_overlay();
    auto first = take_edit_mode_writes();
    EXPECT_EQ(first.scenes, (std::set<std::string>{"scene-1"}));
    EXPECT_EQ(first.entities_by_scene["scene-1"],
              (std::set<std::string>{"ent_stays", "loaded"}));

    // Taken while alive, then despawned: the despawn is a write the next take reports.
    track_edit_mode_write("scene-1", "ent_stays");
    entity_cache_remove_row("ent_stays");
    clear_entity_frame_overlay();
    // A minted entity written last, gone, then written again under the same id.
    note_minted_entity("ent_again");
    track_edit_mode_write("scene-2", "ent_again");
    entity_cache_remove_row("ent_again");
    clear_entity_frame_overlay();
    track_edit_mode_write("scene-2", "ent_again");
    auto second = take_edit_mode_writes();
    EXPECT_EQ(second.entities_by_scene["scene-1"], (std::set<std::string>{"ent_stays"}));
    EXPECT_EQ(second.entities_by_scene["scene-2"], (std::set<std::string>{"ent_again"}));
    EXPECT_EQ(handles::live_count(), 0u);
}

// A minted entity written under a second scene is reported under both.
TEST_F(EntityHandles, AMintedEntityWrittenUnderTwoScenesIsReportedUnderBoth) {
    set_current_engine_mode("edit");
    note_minted_entity("ent_moved");
    track_edit_mode_write("scene-1", "ent_moved");
    track_edit_mode_write("scene-2", "ent_moved");
    auto writes = take_edit_mode_writes();
    EXPECT_EQ(writes.scenes, (std::set<std::string>{"scene-1", "scene-2"}));
    EXPECT_EQ(writes.entities_by_scene["scene-1"], (std::set<std::string>{"ent_moved"}));
    EXPECT_EQ(writes.entities_by_scene["scene-2"], (std::set<std::string>{"ent_moved"}));
}

}  // namespace
}  // namespace vorn::scripting
