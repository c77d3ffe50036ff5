/*
 * Runs Lua chunks in a registered VM against the global tables for scene loading, saving, layers,
 * merging, identity and sync, then checks from C++ what the chunks left behind. Marks, layer
 * commands, the scene service, the engine mode and the credential are kept outside the VM, so the
 * fixture drains or resets such state around a case. Many cases alternate: a chunk marks or queues
 * something, C++ takes, dispatches or publishes, and a second chunk reads the outcome through Lua
 * globals. A chunk that ends without raising makes `run` answer nullopt, so a failed Lua assert
 * fails the C++ expectation around it.
 */
#include "vorn_scripting/ffi_callbacks/scene_tables.hpp"

#include "registered_vm_fixture.hpp"

#include "vorn_scripting/edit_tracking.hpp"
#include "vorn_scripting/ffi_callbacks/auth_table.hpp"
#include "vorn_scripting/ffi_callbacks/save_marks.hpp"
#include "vorn_scripting/mutation_queue.hpp"
#include <vorn_scripting/commands/entity.hpp>
#include "vorn_scripting/promises.hpp"
#include "vorn_scripting/spawn_context.hpp"
#include "vorn_scripting/thread_state.hpp"

#include "vorn_startup/startup_resources.hpp"

namespace vorn::scripting {
namespace {

class SceneTables : public testing::RegisteredVmTest {
  protected:
    // No VM exists yet when this ends: a case calls register_vm itself, so that it can install a
    // scene service first.
    void SetUp() override {
        // Marks land only in edit mode and outside any component's code (each case's VM
        // starts outside it).
        set_current_engine_mode("edit");
        (void)take_dirty_entities();
        (void)take_dirty_manifests();
        // The landed flag is separate from the dirty sets: draining them does not clear it, and a
        // leftover flag would add a call to the counts that dispatch_save_watchers returns.
        clear_marks_landed();
        (void)take_entity_change_batch();
        clear_script_layers();
    }
    void TearDown() override {
        // Watchers belong to the main state, so they are dropped before the base class tears down.
        // The test on `vm` covers a case that ended before register_vm.
        if (vm) forget_save_watchers(vm->main_state());
        // An installed scene_owner_of can capture a case's locals by reference, as the one over
        // `owners` does, so it must be gone before another case runs.
        clear_scene_service();
        clear_script_layers();
        clear_presence_override();
        RegisteredVmTest::TearDown();
    }
    // Creates the process-wide credential on first use and afterwards edits it in place under its
    // mutex. Passing nullopt removes the token. The expiry is reset too, so that one left from an
    // earlier token is not applied to the new one.
    void set_token(std::optional<std::string> token) {
        if (!engine::global_credential())
            engine::install_global_credential(engine::UserCredential::create());
        auto credential = engine::global_credential();
        std::lock_guard lock(credential->mutex);
        credential->token = std::move(token);
        credential->expires_at_unix.reset();
    }
};

// The counts are exact: adding a function to one of these tables, or removing one, must be matched
// here. A table that is not published at all fails too, because pairs raises on nil.
TEST_F(SceneTables, EveryTableIsPublishedWithItsFunctionsInEveryVm) {
    register_vm(false);
    EXPECT_EQ(run(R"lua(
        local expected = { __scene_swap = 3, __scene_load = 10, __save = 9, __layers = 9, __player = 1,
                           __connected_users = 2, __sync = 2, __vcs = 1 }
        for name, count in pairs(expected) do
            local n = 0
            for _ in pairs(_G[name]) do n += 1 end
            assert(n == count, name .. " holds " .. n)
        end
    )lua"),
              std::nullopt);
}

TEST_F(SceneTables, MergeAnswersTextAndConflictFlagOrNilForNonStrings) {
    register_vm(false);
    EXPECT_EQ(run(R"lua(
        local clean = __vcs.merge3("x\ny\nz\n", "x\nY\nz\n", "x\ny\nz\nw\n")
        assert(clean.text == "x\nY\nz\nw\n" and clean.conflicted == false, clean.text)
        local clash = __vcs.merge3("a\n", "b\n", "c\n")
        assert(clash.conflicted == true)
        assert(clash.text == "<<<<<<< ours\nb\n=======\nc\n>>>>>>> theirs\n", clash.text)
        assert(__vcs.merge3("a", 1, "b") == nil)
        assert(__vcs.merge3("a", "b") == nil)
    )lua"),
              std::nullopt);
}

// Load windows nest by count: after two begins the first finish leaves the window open and the
// second closes it. The third finish has no partner and must leave the window closed. The manifest
// mark made inside the swap window is dropped rather than delayed, as the empty take right after
// that window shows.
TEST_F(SceneTables, LoadWindowsDecideTheOriginAndSilenceMarks) {
    std::map<std::string, std::string> owners{{"e1", "main"}};
    SceneService service;
    // An id that is not in the map has no owner, so marking "no-owner" yields no row, while "e1"
    // is grouped under scene "main".
    service.scene_owner_of = [&](const std::string& id) -> std::optional<std::string> {
        auto it = owners.find(id);
        return it == owners.end() ? std::nullopt : std::optional<std::string>(it->second);
    };
    install_scene_service(service);
    register_vm(false);
    EXPECT_EQ(run(R"lua(
        assert(__scene_load.currentOrigin() == "engine", "no agent execute runs here")
        __scene_load.begin()
        __scene_load.begin()
        assert(__scene_load.inProgress() and __scene_load.currentOrigin() == "entrypoint")
        __save.markEntityDirty("e1")
        __scene_load.finish()
        assert(__scene_load.inProgress(), "paired: one finish per begin")
        __scene_load.finish()
        __scene_load.finish()
        assert(not __scene_load.inProgress())

        __scene_swap.begin()
        assert(__scene_swap.inProgress())
        __save.markManifestDirty("main")
        __scene_swap.finish()
        assert(#__save.takeDirtyManifests() == 0, "nothing marked inside a window")

        __save.markEntityDirty("e1")
        __save.markEntityDirty("no-owner")
        __save.markManifestDirty("main")
        local rows = __save.takeDirtyEntities()
        assert(#rows == 1 and rows[1].scene == "main" and rows[1].entities[1] == "e1")
        assert(#__save.takeDirtyEntities() == 0, "drained")
        assert(__save.takeDirtyManifests()[1] == "main")
    )lua"),
              std::nullopt);
}

// Two marks before one dispatch are merged: one landed notice, and one change batch that holds
// both entities.
TEST_F(SceneTables, SaveWatchersFireOncePerLandingWithABatchEach) {
    SceneService service;
    service.scene_owner_of = [](const std::string&) { return std::optional<std::string>("main"); };
    install_scene_service(service);
    set_current_engine_mode("edit");
    register_vm(false);
    EXPECT_EQ(run(R"lua(
        landed, seen_a, seen_b = 0, nil, nil
        land = __save.onMarksLanded(function() landed += 1 end)
        __save.onEntityChanged(function(batch) seen_a = batch end)
        __save.onEntityChanged(function(batch) seen_b = batch; error("watcher broke") end)
        __save.markEntityDirty("e1")
        __save.markEntityDirty("e2")
    )lua"),
              std::nullopt);
    // Three calls: the landed callback once and the two change callbacks once each. The callback
    // that raises is still counted, and its error does not reach this caller.
    EXPECT_EQ(dispatch_save_watchers(L()), 3);
    // The first dispatch used up both the landed flag and the change batch, so nothing is left to
    // deliver.
    EXPECT_EQ(dispatch_save_watchers(L()), 0);
    // Change batches and dirty entities are kept apart, so the save side still finds its one row
    // for "main" after the watchers ran. Unsubscribing answers true once, then false for the same
    // id.
    EXPECT_EQ(run(R"lua(
        assert(landed == 1)
        assert(seen_a ~= seen_b, "each subscriber gets its own table")
        assert(seen_a[1].scene == "main" and #seen_a[1].entities == 2 and #seen_b[1].entities == 2)
        assert(#__save.takeDirtyEntities() == 1, "the change batch drains nothing")
        assert(__save.offMarksLanded(land) == true and __save.offMarksLanded(land) == false)
    )lua"),
              std::nullopt);
}

// Follows the two kinds of notice through dispatches that cannot deliver them: the landed flag
// waits for a subscriber, and the change batch waits for edit mode.
TEST_F(SceneTables, UndeliverableSaveNoticesWaitForTheirSubscribers) {
    SceneService service;
    service.scene_owner_of = [](const std::string&) { return std::optional<std::string>("main"); };
    install_scene_service(service);
    register_vm(false);
    // Marks landing with nobody listening keep the flag for the first subscriber.
    EXPECT_EQ(run(R"lua(__save.markEntityDirty("e1"))lua"), std::nullopt);
    // Zero calls were made, and the flag set by marking e1 must survive this dispatch.
    EXPECT_EQ(dispatch_save_watchers(L()), 0);
    EXPECT_EQ(run(R"lua(
        landed, batches = 0, 0
        __save.onMarksLanded(function() landed += 1 end)
        __save.onEntityChanged(function(batch) batches += 1; last = batch end)
        __save.markEntityDirty("e2")
    )lua"),
              std::nullopt);
    // Entity edits made in play mode wait for edit mode.
    set_current_engine_mode("play");
    // The one call is the landed notice. The batch holding e2, marked before the switch to play
    // mode, is held back.
    EXPECT_EQ(dispatch_save_watchers(L()), 1);
    set_current_engine_mode("edit");
    // Returning to edit mode is enough to release the held batch; no new mark is needed. The
    // landed flag is already spent, so again there is one call.
    EXPECT_EQ(dispatch_save_watchers(L()), 1);
    EXPECT_EQ(run(R"lua(assert(landed == 1 and batches == 1 and last[1].entities[1] == "e2"))lua"),
              std::nullopt);
}

// The active layer: a scene owner on the call stack first, then the layer whose entrypoint is
// running, then the VM's pinned layer.
TEST_F(SceneTables, TheActiveLayerIsTheCallersOwnerThenTheRunningEntrypointThenThePinnedOne) {
    register_vm(false);
    // The function gets an environment of its own that carries __scene_owner and falls back to _G,
    // so `__layers` still resolves inside it. `owned` is a global because later chunks call it.
    EXPECT_EQ(run(R"lua(
        __layers.setActive("pinned")
        owned = setfenv(function() return __layers.active() end,
                        setmetatable({ __scene_owner = "owner" }, { __index = _G }))
    )lua"),
              std::nullopt);
    {
        // The running entrypoint lasts as long as this object, so the braces decide when the
        // pinned layer shows again. It outranks the pinned layer but not the owner found through
        // the calling function's environment.
        const RunningEntrypointScene running(L(), "meadow");
        EXPECT_EQ(run(R"lua(
            assert(__layers.active() == "meadow", __layers.active())
            assert(owned() == "owner")
        )lua"),
                  std::nullopt);
        {
            // A nested entrypoint hides the outer one until its scope ends; "meadow" must then
            // come back, not the pinned layer.
            const RunningEntrypointScene nested(L(), "forest");
            EXPECT_EQ(run("assert(__layers.active() == 'forest')"), std::nullopt);
        }
        EXPECT_EQ(run("assert(__layers.active() == 'meadow')"), std::nullopt);
    }
    // The pin set before both scopes is untouched by them. An empty name removes the pin.
    EXPECT_EQ(run("assert(__layers.active() == 'pinned') __layers.setActive('')"), std::nullopt);
}

// Requests from script are only queued here, and the reads answer from whatever was last
// published. Nothing applies the queue in this case, so g1 stays unloaded after its create
// succeeds.
TEST_F(SceneTables, LayerRequestsQueueAndReadsAnswerFromThePublishedSnapshot) {
    register_vm(false);
    EXPECT_EQ(run(R"lua(
        assert(__layers.active() == "")
        local ok, err = __layers.create("")
        assert(ok == false and err == "__layers.create: guid must not be empty")
        ok, err = __layers.create()
        assert(ok == false and err == "__layers.create requires a scene guid as the first argument")
        assert(__layers.create("g1", { name = "Main", additive = 1, origin = { x = 1, y = 2, z = 3 } }))
        assert(__layers.create("g2", { origin = { 4, 5, 6 }, source = "scenes/two.scene", persistent = true }))
        assert(not __layers.isLoaded("g1"), "a create is applied by the frame")
        assert(__layers.isLoaded({}) == false, "and queues no refresh")
        __layers.hide("g1")
        __layers.hide()
        ok, err = __layers.unload()
        assert(ok == false and err == "scene.unload requires a scene guid")
        assert(__layers.unload("g1") == true)
        assert(not pcall(__layers.setActive))
        __layers.setActive("g1")
        assert(__layers.active() == "g1")
        __layers.setActive("")
        assert(__layers.active() == "")
        assert(__player.ensureDefault() == true)
    )lua"),
              std::nullopt);
    // Five commands remain from the chunk: two creates, the refresh queued by isLoaded("g1"), the
    // hide and the unload. The refused calls, the hide without a guid, isLoaded with a table and
    // setActive add nothing.
    auto commands = take_layer_commands();
    ASSERT_EQ(commands.size(), 5u);
    EXPECT_EQ(commands[0].kind, LayerCommand::Kind::Create);
    EXPECT_EQ(commands[0].name, "Main");
    EXPECT_FALSE(commands[0].additive) << "a non-boolean additive counts as false";
    // The table { x = 1, y = 2, z = 3 } has nothing at positions 1 to 3, so the components stay 0,
    // while { 4, 5, 6 } is taken as written.
    EXPECT_EQ(commands[0].origin, (std::array<float, 3>{0, 0, 0})) << "origin is read by position";
    EXPECT_EQ(commands[1].origin, (std::array<float, 3>{4, 5, 6}));
    EXPECT_EQ(commands[1].source, "scenes/two.scene");
    EXPECT_TRUE(commands[1].persistent);
    EXPECT_EQ(commands[2].kind, LayerCommand::Kind::SnapshotRefresh);
    EXPECT_EQ(commands[3].kind, LayerCommand::Kind::SetVisibility);
    EXPECT_FALSE(commands[3].visible);
    EXPECT_EQ(commands[4].kind, LayerCommand::Kind::Unload);
    EXPECT_EQ(commands[4].guid, "g1");
    // The default player is the router's to spawn.
    auto pending = take_pending_mutations(host());
    // ensureDefault goes to the host's mutation queue and not to the layer commands counted above.
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_TRUE(pending[0].command.is<EnsureLocalPlayer>());

    // Publishing stands for the frame's answer. The name "Two" was not part of the create request
    // for g2, so the row must come from this snapshot.
    publish_layer_snapshot({{"g2", "Two", true, true, false, {4, 5, 6}}});
    // Saved scenes are a list apart from the loaded layers, and the published order is kept:
    // sorting would put "forest" first.
    publish_saved_scene_list({"intro", "forest"});
    EXPECT_EQ(run(R"lua(
        assert(__layers.isLoaded("g2"))
        local row = __layers.loaded()[1]
        assert(row.guid == "g2" and row.name == "Two" and row.additive and not row.visible)
        assert(row.origin[1] == 4 and row.origin[3] == 6)
        local saved = __layers.list()
        assert(#saved == 2 and saved[1] == "intro")
    )lua"),
              std::nullopt);
}

// Missing or wrongly typed arguments raise, so those calls go through pcall, while empty strings
// are accepted quietly: componentOrigin answers nil and markManifestDirty marks nothing.
// Unsubscribing with an unknown id, or with the string "1", answers false instead of raising. The
// texts are searched with the plain flag because they contain dots and parentheses, which Lua
// patterns treat specially.
TEST_F(SceneTables, SaveFunctionsRaiseOnlyWhereTheirTextsSay) {
    register_vm(false);
    EXPECT_EQ(run(R"lua(
        local ok, err = pcall(__save.markManifestDirty)
        assert(not ok and string.find(err, "save.markManifestDirty: scene name (string) is required", 1, true))
        ok, err = pcall(__save.markEntityDirty)
        assert(not ok and string.find(err, "save.markEntityDirty: entity id (string) is required", 1, true))
        ok, err = pcall(__save.onMarksLanded, 5)
        assert(not ok and string.find(err, "save.onMarksLanded(callback): expected a function", 1, true))
        ok, err = pcall(__scene_load.componentOrigin, "e1")
        assert(not ok and string.find(err, "entity id and component type (strings) are required", 1, true))
        assert(__scene_load.componentOrigin("e1", "") == nil)
        __save.markManifestDirty("")
        assert(#__save.takeDirtyManifests() == 0)
        local id = __save.onMarksLanded(function() end)
        assert(__save.offMarksLanded(-5) == false and __save.offMarksLanded("1") == false)
        assert(__save.offMarksLanded(id) == true and __save.offMarksLanded(id) == false)
    )lua"),
              std::nullopt);
}

// Identity is read from the `sub` claim and the display name from `username`. With no token, or
// one whose claims cannot be read, fixed fallback names are used, so the raw token text does not
// appear as a name.
TEST_F(SceneTables, TheLocalIdentityComesFromClaimsNeverTheToken) {
    register_vm(false);
    set_token(std::nullopt);
    EXPECT_EQ(local_identity(), "local");
    // {"sub":"u-42","username":"ada"}
    set_token("eyJhbGciOiJub25lIn0.eyJzdWIiOiJ1LTQyIiwidXNlcm5hbWUiOiJhZGEifQ.sig");
    EXPECT_EQ(run(R"lua(
        assert(__connected_users.local_identity() == "u-42")
        assert(__connected_users.local_display_name() == "ada")
    )lua"),
              std::nullopt);
    set_token("not-a-token");
    EXPECT_EQ(local_display_name(), "Local Player");
    // The credential is process-wide and TearDown does not touch it, so the token is removed here.
    set_token(std::nullopt);
}

// Resolve hands back a promise id at once, and refusals arrive as the promise's result. The order
// shows in the three calls: "overwrite" fails on the mode, "apply" passes that but lacks content,
// and "discard" needs no content and so gets as far as finding no sync running.
TEST_F(SceneTables, ConflictResolutionChecksItsModeBeforeTheSyncRuns) {
    register_vm(false);
    EXPECT_EQ(run(R"lua(
        bad = __sync.resolve("/source/a.luau", "overwrite")
        bare = __sync.resolve("/source/a.luau", "apply")
        offline = __sync.resolve("/source/a.luau", "discard")
        assert(type(__sync.status()) == "string")
    )lua"),
              std::nullopt);
    // Looks up the promise id in the Lua global of that name, which is why the chunk assigns
    // globals and not locals. The id is popped after the take because lua_tostring points into the
    // string held on the stack. An unsettled promise gives "<pending>", so the comparison fails
    // without reading an empty value.
    auto settled = [&](const char* name) {
        lua_getglobal(L(), name);
        auto value = take_settled_promise(lua_tostring(L(), -1));
        lua_pop(L(), 1);
        return value ? *value->as_string() : std::string("<pending>");
    };
    EXPECT_EQ(settled("bad"), "ERR:mode must be merge, apply, take-local, take-backend or discard");
    EXPECT_EQ(settled("bare"), "ERR:mode 'apply' needs the content to write");
    EXPECT_EQ(settled("offline"), "ERR:durable sync is not running in this engine");
}

}  // namespace
}  // namespace vorn::scripting
