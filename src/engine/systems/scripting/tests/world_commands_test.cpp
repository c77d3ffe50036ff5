/*
 * Drives script mutation commands through the world and checks what each leaves behind: the
 * GameplayPaused marker, the script pause flag, the start-up configuration, stored meshes, log
 * lines and settled promises. A typical case queues a command, runs one frame so the router
 * applies it, then reads the results. The marker and the configuration are resources of the world,
 * while the pause flag, engine mode, settings and promises are reached without it, so several
 * tests reset those by hand. Promise tests keep a fixed order: register the name, queue, run the
 * frame, drain the completions, take the result.
 */
#include "mutation_fixture.hpp"

#include <vorn_engine/async_runtime.hpp>
#include <vorn_engine/gameplay.hpp>
#include <vorn_engine/generated_meshes.hpp>
#include <vorn_engine/live_session.hpp>
#include <vorn_engine/model_store.hpp>
#include <vorn_engine/sync_inbox.hpp>
#include <vorn_engine/world_resources.hpp>
#include <vorn_scripting/engine_state.hpp>
#include <vorn_scripting/promises.hpp>
#include <vorn_scripting/task_runner.hpp>
#include <vorn_scripting/commands/vcs.hpp>
#include <vorn_scripting/commands/world.hpp>
#include <vorn_startup/startup_resources.hpp>
#include <vorn_startup/world_init_config.hpp>

#include "live_client_fixture.hpp"
#include "mutations/router_context.hpp"
#include "service.hpp"

namespace vorn::engine::testing {
namespace {

// The bool parameter picks the route a command takes: true applies it directly with
// apply_script_mutation, false queues it and runs a frame for the router. Both routes must end in
// the same state, so the tests below are written once against apply().
class GameplayPauseTest : public MutationTest, public ::testing::WithParamInterface<bool> {
  protected:
    bool immediate() const { return GetParam(); }
    void apply(bool pause) {
        // Both arms are wrapped in ScriptMutationCommand because GameplayPause and GameplayUnpause
        // are separate types, and the conditional operator needs one common type.
        sc::ScriptMutationCommand command = pause
                                                ? sc::ScriptMutationCommand(sc::GameplayPause{})
                                                : sc::ScriptMutationCommand(sc::GameplayUnpause{});
        if (immediate()) {
            EXPECT_TRUE(apply_script_mutation(world, command));
        } else {
            queue(command);
            frame();
        }
    }
    void TearDown() override {
        // The script pause flag is set without a world, so a new world would not clear it; a test
        // that ends paused would otherwise hand that state to the next one.
        sc::set_script_paused(false, nullptr);
        MutationTest::TearDown();
    }
};

TEST_P(GameplayPauseTest, PauseAndResumeMoveTheMarkerAndTheFlagTogether) {
    struct Step {
        bool paused;
        const char* line;
    };
    // A resume while running and a second pause while paused change nothing but still log.
    const Step steps[] = {{false, "[gameplay] Unpaused"},
                          {true, "[gameplay] Paused"},
                          {true, "[gameplay] Paused"},
                          {false, "[gameplay] Unpaused"}};
    for (const Step& step : steps) {
        // Two of the steps expect the same "Paused" text and two the same "Unpaused" text, so the
        // log must be emptied before each for the count to mean this step alone.
        logs.clear();
        apply(step.paused);
        EXPECT_EQ(world.contains_resource<GameplayPaused>(), step.paused) << step.line;
        EXPECT_EQ(sc::script_paused(), step.paused) << step.line;
        EXPECT_EQ(sc::engine_state_flags().playing, !step.paused) << step.line;
        EXPECT_EQ(router::gameplay_active(world), !step.paused) << step.line;
        // Only the router writes the line, and it writes it once even when the step changes
        // nothing. The immediate route is expected to stay silent.
        EXPECT_EQ(std::count(logs.begin(), logs.end(), step.line), immediate() ? 0 : 1)
            << step.line;
    }
}

// The router sets the flag at once and the marker only when it applies its world commands.
TEST_P(GameplayPauseTest, EditModeNeverCountsAsPlaying) {
    // The mode is set before the resume, so the pause itself is cleared and edit mode alone has to
    // keep both the playing flag and gameplay_active false.
    sc::set_current_engine_mode("edit");
    apply(false);
    EXPECT_FALSE(sc::engine_state_flags().playing);
    EXPECT_FALSE(router::gameplay_active(world));
}

INSTANTIATE_TEST_SUITE_P(BothAppliers, GameplayPauseTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Immediate" : "Router"; });

// ---- Engine mode change ------------------------------------------------------------------------

TEST_F(MutationTest, EngineModeChangePausesForEditAndRunsForPlay) {
    // `previous` does double duty: it is the old mode named in the command and it decides the
    // pause state the case starts from. `paused` is read only when `applied` is true.
    struct Case {
        const char* previous;
        const char* mode;
        bool applied;
        bool paused;
        const char* line;
    };
    // An unknown mode (case matters) changes nothing; a change to the same mode still applies.
    const Case cases[] = {
        {"edit", "play", true, false,
         "[sync] Mode 'play' \u2014 gameplay running (offline \u2014 no sync rooms)"},
        {"play", "edit", true, true,
         "[sync] Mode 'edit' \u2014 gameplay paused (offline \u2014 no sync rooms)"},
        {"edit", "Play", false, true,
         "[engine] Invalid mode 'Play' \u2014 must be 'edit' or 'play'"},
        {"edit", "", false, true, "[engine] Invalid mode '' \u2014 must be 'edit' or 'play'"},
        {"edit", "edit", true, true,
         "[sync] Mode 'edit' \u2014 gameplay paused (offline \u2014 no sync rooms)"},
        {"play", "play", true, false,
         "[sync] Mode 'play' \u2014 gameplay running (offline \u2014 no sync rooms)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.previous) + " -> " + c.mode);
        // Start from the state the previous mode leaves behind.
        const bool was_paused = std::string_view(c.previous) == "edit";
        // The flag and the marker are set to agree before the command runs. Cases share one world,
        // so without this a case would start from whatever the one before it left.
        sc::set_script_paused(was_paused, nullptr);
        if (was_paused)
            world.insert_resource(GameplayPaused{});
        else if (world.contains_resource<GameplayPaused>())
            (void)world.remove_resource<GameplayPaused>();
        // The command takes the new mode first and the old one second, the reverse of the table's
        // columns.
        sc::EngineModeChange change{c.mode, c.previous};
        EXPECT_FALSE(apply_script_mutation(world, change)) << "the router's alone";
        logs.clear();
        queue(change);
        frame();
        EXPECT_EQ(count_logs(c.line), 1u);
        // A refused mode must leave the starting state alone. For "edit" to "Play", was_paused is
        // true and applied is false, so the expectation is true, taken from was_paused and not
        // from the table's paused column.
        const bool paused = c.applied ? c.paused : was_paused;
        EXPECT_EQ(world.contains_resource<GameplayPaused>(), paused);
        EXPECT_EQ(sc::script_paused(), paused);
    }
    sc::set_script_paused(false, nullptr);
}

// Leaving play takes away the meshes the scripts generated during it, by name, whether or not
// each is still filed; entering play from edit starts the list anew, play to play keeps it.
TEST_F(MutationTest, LeavingPlayCleansUpTheMeshesGeneratedDuringIt) {
    // The list of names is kept outside the world, so it is emptied first; names noted elsewhere
    // would upset the counts of 3 below.
    clear_play_mode_mesh_names();
    world.insert_resource(ModelStore{});
    // Looks a mesh up by its generated key, the same key the models are filed under, and takes the
    // store's lock anew for each look.
    auto filed = [&](const std::string& name) {
        return world.resource<ModelStore>()->lock()->contains(generated_mesh_key(name));
    };
    // The two lists overlap on purpose. "a" and "b" are both noted and filed, "gone" is noted but
    // has no model, and "kept" has a model but was never noted, so it must survive.
    for (const char* name : {"a", "b", "gone"})
        note_play_mode_mesh_name(name);
    for (const char* name : {"a", "b", "kept"})
        (*world.resource<ModelStore>()->lock())[generated_mesh_key(name)] = Model{};
    struct Step {
        const char* previous;
        const char* mode;
        std::size_t lines;  // of the clean-up
        std::size_t names_after;
    };
    // Traced through: play to play leaves the 3 names, play to edit logs the clean-up once and
    // still keeps the names, edit to edit repeats nothing, and edit to play empties the list. The
    // last step back to edit therefore finds no names and cannot log 3 meshes again.
    for (const Step& step : {Step{"play", "play", 0, 3}, Step{"play", "edit", 1, 3},
                             Step{"edit", "edit", 0, 3}, Step{"edit", "play", 0, 0},
                             Step{"play", "edit", 0, 0}}) {
        SCOPED_TRACE(std::string(step.previous) + " -> " + step.mode);
        logs.clear();
        queue(sc::EngineModeChange{step.mode, step.previous});
        frame();
        // The logged number counts noted names, not removed models: it says 3 although "gone" was
        // never in the store.
        EXPECT_EQ(count_logs("[mode] cleaned up 3 play-mode meshes on edit transition"),
                  step.lines);
        EXPECT_EQ(play_mode_mesh_names().size(), step.names_after);
    }
    EXPECT_FALSE(filed("a"));
    EXPECT_FALSE(filed("b"));
    EXPECT_TRUE(filed("kept")) << "not made during play";
    sc::set_script_paused(false, nullptr);
}

TEST_F(MutationTest, EngineModeChangeSaysWhetherSyncRoomsWereRejoined) {
    // An empty inbox is enough. The presence of the resource alone turns the text from "offline"
    // into "re-joined".
    world.insert_resource(SyncInbox{});
    queue(sc::EngineModeChange{"play", "edit"});
    frame();
    EXPECT_EQ(count_logs("[sync] Mode 'play' \u2014 gameplay running (sync rooms re-joined)"), 1u);
    sc::set_script_paused(false, nullptr);
}

TEST_F(MutationTest, EngineModeChangeIsQuietUnderTheRuntimeProfile) {
    // The setting has to be in place while the frame runs, because that is when the commands are
    // applied and the lines written. It is set back straight afterwards so that it does not reach
    // later tests.
    set_engine_setting("profile", "runtime");
    queue(sc::EngineModeChange{"play", "edit"});
    // Both commands go through the same frame. The refused one comes second and must not undo the
    // running state that the first one set.
    queue(sc::EngineModeChange{"bogus", "play"});
    frame();
    set_engine_setting("profile", "");
    EXPECT_EQ(count_logs("[sync] Mode"), 0u);
    EXPECT_EQ(count_logs("[engine] Invalid mode 'bogus'"), 1u) << "the error is always written";
    EXPECT_FALSE(world.contains_resource<GameplayPaused>());
    // With the mode lines silenced, this shows that the command was still recognised by the router
    // and not passed over as unknown.
    EXPECT_EQ(count_logs("has no applier"), 0u);
}

// ---- world.configure -------------------------------------------------------------------------

constexpr const char* kGuid = "0F8FAD5B-D9CB-469F-A165-70867728950E";

TEST_F(MutationTest, WorldConfigureStoresWhatParsesAndIgnoresTheRest) {
    struct Case {
        const char* name;
        // The command's texts are positional and optional: GUID, URI, database, token, relay URL,
        // branch, mode, source mode. An empty pair of braces leaves a text out, which is not the
        // same input as an empty string, though the "empty texts" case expects the same outcome
        // for both.
        sc::WorldConfigure command;
        std::function<void(const WorldInitConfig&)> check;
    };
    // Each text is judged by itself, so one that does not parse never blocks the others. Launch
    // modes are read loosely here: " PLAY " counts as Play, whereas an engine mode change refuses
    // "Play".
    const std::vector<Case> cases = {
        {"bad guid, branch",
         sc::WorldConfigure{
             std::string("not-a-uuid"), {}, {}, {}, {}, std::string("feature"), {}, {}},
         [](const WorldInitConfig& c) {
             EXPECT_EQ(c.branch, "feature");
             // The malformed GUID is dropped while the branch beside it is stored, and without a
             // GUID the boot phase does not leave Idle.
             EXPECT_FALSE(c.world_guid);
             EXPECT_EQ(c.bootstrap_phase, BootstrapPhase::Idle);
         }},
        {"padded mode", sc::WorldConfigure{{}, {}, {}, {}, {}, {}, std::string(" PLAY "), {}},
         [](const WorldInitConfig& c) { EXPECT_EQ(c.mode, LaunchMode::Play); }},
        {"nothing", sc::WorldConfigure{},
         [](const WorldInitConfig& c) {
             EXPECT_EQ(c.branch, "main");
             EXPECT_FALSE(c.mode);
             EXPECT_FALSE(c.spacetime_uri);
             EXPECT_EQ(c.bootstrap_phase, BootstrapPhase::Idle);
         }},
        {"empty texts",
         sc::WorldConfigure{
             std::string(), std::string(), {}, {}, {}, std::string(), std::string(), {}},
         [](const WorldInitConfig& c) {
             // An empty branch must not replace the default: it stays "main" and does not become
             // an empty name.
             EXPECT_EQ(c.branch, "main");
             EXPECT_FALSE(c.spacetime_uri);
         }},
        {"connection",
         sc::WorldConfigure{std::string(kGuid),
                            std::string("http://db:3000"),
                            std::string("worlds"),
                            std::string("secret"),
                            std::string("wss://relay"),
                            {},
                            std::string("edit"),
                            std::string("latest")},
         [](const WorldInitConfig& c) {
             // The GUID is stored in lower case, so the leading "0F8FAD5B" of kGuid is read back
             // as "0f8fad5b". Code that compares GUIDs has to expect that form.
             EXPECT_EQ(c.world_guid, "0f8fad5b-d9cb-469f-a165-70867728950e");
             EXPECT_EQ(c.spacetime_uri, "http://db:3000");
             EXPECT_EQ(c.spacetime_database, "worlds");
             EXPECT_EQ(c.spacetime_token, "secret");
             EXPECT_EQ(c.relay_url, "wss://relay");
             // The loop below starts every case with this flag true, so false here means that
             // applying a command with a relay URL cleared it and a new connection attempt is
             // possible.
             EXPECT_FALSE(c.relay_auto_connect_attempted);
             EXPECT_EQ(c.mode, LaunchMode::Edit);
             EXPECT_EQ(c.source_mode, SourceMode::latest());
             // A GUID that parses is what moves the phase on from Idle; the cases without one stay
             // there.
             EXPECT_EQ(c.bootstrap_phase, BootstrapPhase::WaitingForWorldData);
         }},
        {"bad source mode, bad mode",
         sc::WorldConfigure{
             {}, {}, {}, {}, {}, {}, std::string("watch"), std::string("passthrough:")},
         [](const WorldInitConfig& c) {
             // "watch" is no launch mode, so the mode stays unset. "passthrough:" names no commit,
             // so the source mode remains the latest sources.
             EXPECT_FALSE(c.mode);
             EXPECT_EQ(c.source_mode, SourceMode::latest());
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case gets a new resource in place of the last one, so a value stored by an earlier
        // case cannot satisfy a later check.
        WorldInitConfigResource fresh;
        fresh.config.relay_auto_connect_attempted = true;
        world.insert_resource(std::move(fresh));
        // No immediate arm: the sink leaves it for the router.
        EXPECT_FALSE(apply_script_mutation(world, c.command));
        queue(c.command);
        frame();
        c.check(world.resource<WorldInitConfigResource>()->config);
    }
}

TEST_F(MutationTest, WorldConfigureWithAGuidHoldsGameplayUntilBootMovesOn) {
    world.insert_resource(WorldInitConfigResource{});
    queue(sc::WorldConfigure{std::string(kGuid), {}, {}, {}, {}, {}, {}, {}});
    frame();
    // No pause command was given here; the waiting boot phase alone holds gameplay back. Setting
    // the phase to Ready by hand, with nothing else changed, is enough to release it.
    EXPECT_FALSE(router::gameplay_active(world));
    world.resource_mut<WorldInitConfigResource>()->config.bootstrap_phase = BootstrapPhase::Ready;
    EXPECT_TRUE(router::gameplay_active(world));
}

TEST_F(MutationTest, WorldConfigureWithoutTheResourceWarns) {
    queue(sc::WorldConfigure{std::string(kGuid), {}, {}, {}, {}, {}, {}, {}});
    frame();
    EXPECT_EQ(count_logs("world.configure: WorldInitConfigResource missing \u2014 connection "
                         "config not applied"),
              1u);
}

// ---- World data writes -----------------------------------------------------------------------

TEST_F(MutationTest, WorldDataWriteSettlesItsPromiseOnceWithTheReason) {
    struct Case {
        const char* name;
        bool bound;
        bool client;
        bool connected;
        std::string error;
    };
    // The cases are ordered by the check that stops them. The first has a connected client but no
    // binding, and still reports the binding, so that check comes before the one for the runtime.
    // Each later case satisfies what stopped the one before it, until only the runtime is lacking.
    const std::vector<Case> cases = {
        {"unbound", false, true, true,
         "world.data: no world is bound \u2014 bind a world before reading/writing"},
        {"no client resource", true, false, false, "spacetime_client resource missing"},
        {"failed client", true, true, false,
         "SpacetimeClient unavailable (Disabled or Failed state)"},
        {"no runtime", true, true, true,
         "failed to spawn spacetime task: SpacetimeClientResource has no tokio runtime"},
    };
    // A connected client needs a service to be connected to.
    auto service = dbclient::standin::Service::start();
    ASSERT_TRUE(service) << service.error();
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.bound) world.insert_resource(WorldBinding{kGuid});
        if (c.client) {
            // No case gives this client a runtime, which is what the last one relies on to reach
            // the spawn error.
            SpacetimeClientResource client =
                make_spacetime_client_resource(nullptr, "/nonexistent");
            if (c.connected) {
                // A fatal assertion inside connect_to would return from that helper only. The
                // wrapper ends the test as well, so no case goes on with a half-connected client.
                ASSERT_NO_FATAL_FAILURE(connect_to(client, **service));
            }
            world.insert_resource(std::move(client));
        }
        // The counter gives each case its own name, "promise_wd1", "promise_wd2" and so on,
        // because a promise registered at the end of the inner loop stays pending under the old
        // name.
        const std::string promise = "promise_wd" + std::to_string(++n);
        sc::register_pending_promise(promise);
        // One write to shared data and one delete of user data must fail with the same reason, as
        // the obstacle lies in the world and not in the operation.
        for (auto op : {sc::WorldDataOp::SharedSet, sc::WorldDataOp::UserDelete}) {
            sc::WorldDataWrite write{op, "scores", "alice", "{\"v\":1}", promise};
            EXPECT_FALSE(apply_script_mutation(world, write));  // the router's alone
            logs.clear();
            queue(write);
            frame();
            EXPECT_TRUE(logs.empty()) << "the router reports nothing itself";
            // Settling goes through the queue of async completions, so the result can be taken
            // only after a drain.
            sc::drain_async_completions();
            auto settled = sc::take_settled_promise(promise);
            ASSERT_TRUE(settled);
            // A rejection arrives as an object holding the error text under kPromiseRejectedKey; a
            // plain value here would mean that the promise was resolved.
            const auto* rejection = std::get_if<sc::ScriptObject>(&settled->data);
            ASSERT_TRUE(rejection);
            EXPECT_EQ(
                std::get<std::string>(rejection->at(std::string(sc::kPromiseRejectedKey)).data),
                c.error);
            // The first take used up the result, so a second drain and take can find something
            // only if another completion was queued for the same promise.
            sc::drain_async_completions();
            EXPECT_FALSE(sc::take_settled_promise(promise)) << "settled twice";
            // The second operation uses the same name, which must be pending again before its
            // write is queued.
            sc::register_pending_promise(promise);
        }
        (void)world.remove_resource<WorldBinding>();
        (void)world.remove_resource<SpacetimeClientResource>();
    }
}

// ---- Version-control commands ----------------------------------------------------------------

class CountingInlineRuntime final : public AsyncRuntimeHandle {
  public:
    // Runs the task on the caller's thread before returning, so its answer is already queued when
    // frame() ends and the test needs no waiting. The count shows whether the router got as far as
    // spawning.
    void spawn(std::function<void()> task) override {
        ++spawned;
        task();
    }
    int spawned = 0;
};

// The router answers what stops a command before its task; the task answers the rest, and
// either way the promise settles once, with a text and never a rejection.
TEST_F(MutationTest, VersionControlCommandsReachTheirTaskOrSettleWithTheRoutersReason) {
    struct Case {
        const char* name;
        bool client;
        bool connected;
        bool runtime;
        std::optional<std::string> world;
        // Only the beginning of the reply. The JSON answer goes on with the client's identity,
        // which the table does not fix.
        std::string reply;
        // 0 where the router itself answers, 1 where the task was started and gave the answer,
        // even if that answer is an error.
        int spawned;
    };
    const std::vector<Case> cases = {
        {"no client resource", false, false, false, std::nullopt,
         "ERR:spacetime_client resource missing", 0},
        {"disabled client", true, false, true, kGuid,
         "ERR:SpacetimeClient unavailable (Disabled or Failed state)", 0},
        {"no runtime", true, true, false, kGuid,
         "ERR:failed to spawn spacetime task: SpacetimeClientResource has no tokio runtime", 0},
        {"no world", true, true, true, std::nullopt,
         "ERR:status: no WorldSession is active \u2014 no world is bound to this engine", 1},
        // answered from the client's cache, which holds nothing of the world
        {"start-up world", true, true, true, kGuid,
         R"({"dirty":[],"ignore_files":[],"local_identity":")", 1},
    };
    auto service = dbclient::standin::Service::start();
    ASSERT_TRUE(service) << service.error();
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new counter for each case, held by the test as well as the client, so it can be read
        // even when no client received it.
        auto runtime = std::make_shared<CountingInlineRuntime>();
        if (c.client) {
            SpacetimeClientResource client =
                make_spacetime_client_resource(nullptr, "/nonexistent");
            if (c.connected) {
                ASSERT_NO_FATAL_FAILURE(connect_to(client, **service));
            }
            if (c.runtime) client.runtime = runtime;
            world.insert_resource(std::move(client));
        }
        WorldInitConfig config;
        // The world comes from the start-up configuration here. No WorldBinding is inserted,
        // unlike in the world data test, and the last case still finds its world.
        config.world_guid = c.world;
        world.insert_resource(WorldInitConfigResource{config});
        const std::string promise = "promise_vcs" + std::to_string(++n);
        sc::register_pending_promise(promise);
        sc::VcsRequest run{sc::vcs::Status{"", "", "default"}, promise};
        EXPECT_FALSE(apply_script_mutation(world, run));  // the router's alone
        queue(run);
        frame();
        EXPECT_EQ(runtime->spawned, c.spawned);
        sc::drain_async_completions();
        auto settled = sc::take_settled_promise(promise);
        ASSERT_TRUE(settled);
        // Errors come back as ordinary strings that begin with "ERR:", so a script has to look at
        // the text; nothing is thrown at it as a rejection.
        const auto* text = std::get_if<std::string>(&settled->data);
        ASSERT_TRUE(text);
        EXPECT_TRUE(text->starts_with(c.reply)) << *text;
        sc::drain_async_completions();
        EXPECT_FALSE(sc::take_settled_promise(promise)) << "settled twice";
        (void)world.remove_resource<SpacetimeClientResource>();
        (void)world.remove_resource<WorldInitConfigResource>();
    }
}

}  // namespace
}  // namespace vorn::engine::testing
