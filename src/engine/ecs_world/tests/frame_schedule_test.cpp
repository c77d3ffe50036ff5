// Which entries of the frame schedule run in each boot phase, while gameplay is paused and
// while multiplayer is active, read from the labels the profiled systems record.

#include "vorn_engine/frame_schedule.hpp"
#include "vorn_engine/ecs_world.hpp"
#include "vorn_engine/frame_time.hpp"
#include "vorn_engine/input.hpp"
#include "vorn_engine/script_update.hpp"
#include "vorn_engine/sync_inbox.hpp"
#include "vorn_profiling/profiling.hpp"
#include "vorn_startup/world_init_config.hpp"

#include <vorn_components/identity.hpp>
#include <vorn_components/transform.hpp>

#include <gtest/gtest.h>
#include <ecs/system.hpp>

#include <algorithm>
#include <map>
#include <set>

namespace vorn::engine {
namespace {

// Runs frames of a world and reads from its SystemProfiler which schedule entries took part. In
// most tests probed_world fills the places without a body with systems that record their label, a
// test sets the resources that the run conditions look at, update_frame runs the stages, and
// expect_runs compares the recorded labels with a table. Profiler counts carry over from one frame
// to the next, so an entry expected not to run must be checked before any frame that does run it.
// The remaining tests look at the built order, at the list of places without a body, and at what a
// frame does to input, marked entities and transforms.
std::set<std::string> systems_run(EcsWorld& world) {
    std::set<std::string> labels;
    // A system can finish with no measurable time, so a count above zero is enough to call it run.
    // The prefix is 16 characters long, and cutting it turns "system.schedule.logic.physics_step"
    // into "logic.physics_step", the form the tables use. Labels of command flushes are left out
    // because they are not entries of their own.
    for (const auto& [label, stat] : world.resource<SystemProfiler>()->snapshot())
        if (stat.frame_ms > 0 || stat.count > 0)
            if (label.rfind("system.schedule.", 0) == 0 &&
                label.find(".flush_commands") == std::string::npos)
                labels.insert(label.substr(16));
    return labels;
}

// One row of an expectation table. A name that matches no recorded label reads as not run, so a
// row with false must spell its label exactly.
struct Expect {
    const char* system;  // "<stage>.<name>"
    bool runs;
};

// A world whose places without a body record their labels when they run, so that the run
// conditions around them can be read from the profiler.
std::unique_ptr<EcsWorld> probed_world() {
    // The schedules are replaced by empty ones before building, so that the probes take the open
    // places instead of being added to a schedule that is already filled.
    auto world = EcsWorld::create();
    world->schedules() = FrameSchedules{};
    build_frame_schedules(world->schedules(), [](std::string_view stage, std::string_view name) {
        // The probe passes the current time as its start, so its duration is close to zero and the
        // count is what shows that it ran. The label is built once and captured, which keeps stage
        // and name from being read after the callback has returned. With no profiler in the world
        // the probe does nothing.
        return ecs::system(std::string(name), [label = system_label(stage, name)](
                                                  ecs::OptionalRes<SystemProfiler> profiler) {
            if (profiler) record_since(profiler->get(), label, engine_clock_ms());
        });
    });
    return world;
}

// The text in what goes into the failure message alone, to tell apart calls that share a table or
// a world.
void expect_runs(EcsWorld& world, std::initializer_list<Expect> expectations,
                 const std::string& what) {
    auto run = systems_run(world);
    for (const Expect& e : expectations)
        EXPECT_EQ(run.count(e.system) == 1, e.runs) << e.system << " " << what;
}

// Three phases short of Ready must give the same result: physics, script updates and multiplayer
// stay still, while file changes, requests, rendering and clean-up go on. Failed is among them, so
// a world whose boot failed still draws frames and clears its input.
TEST(FrameSchedule, BootstrapInProgressRunsOnlyTheUngatedEntries) {
    for (BootstrapPhase phase :
         {BootstrapPhase::WaitingForWorldData, BootstrapPhase::WorldIntegratedPendingScripts,
          BootstrapPhase::Failed}) {
        // A new world for each phase keeps the counts of the phase before out of the result.
        auto world = probed_world();
        world->resource<WorldInitConfigResource>()->config.bootstrap_phase = phase;
        // The scripting start-up would end the phase in Ready within this very frame.
        world->resource<PendingScriptingInit>()->request.reset();
        update_frame(*world, 0.1f);
        expect_runs(*world,
                    {{"pre_update.update_request_messages", true},
                     {"pre_update.advance_world_boot", true},
                     {"pre_update.sky_update", true},
                     {"pre_update.create_physics_bodies", false},
                     {"logic.physics_step", false},
                     {"post_logic.apply_vfs_mutations", true},
                     {"post_logic.process_vfs_entity_mutations_exclusive", true},
                     {"post_logic.process_pending_scripting_init", true},
                     {"post_logic.broadcast_vfs_changes", true},
                     {"post_logic.publish_script_globals", true},
                     {"post_logic.process_ws_requests", true},
                     {"post_logic.update_entity_query_cache", true},
                     {"post_logic.sync_from_physics", false},
                     {"post_logic.hierarchy.sync_simple_transforms", false},
                     {"post_logic.lua_update", false},
                     {"post_logic.process_script_mutations_router", false},
                     {"post_logic.publish_all_vtables", false},
                     {"post_logic.cs.sync_light_added", false},
                     {"post_logic.receive_sync_messages", false},
                     {"render.render_frame", true},
                     {"render.upload_models_to_gpu", true},
                     {"post_render.cleanup_marked_entities", true},
                     {"post_render.clear_input_frame_state", true}},
                    bootstrap_phase_name(phase));
    }
}

// The pause holds back less than an unfinished boot does. Body creation, transform sync,
// lua_update and the mutation router run here although the bootstrap test expects them to stand
// still, while the physics step, its read-back, the fixed-update scripts and the hook and
// attribute entries stop.
TEST(FrameSchedule, PausedGameplaySkipsOnlyTheGameplayEntries) {
    auto world = probed_world();
    world->insert_resource(GameplayPaused{});
    update_frame(*world, 0.1f);
    expect_runs(*world,
                {{"logic.physics_step", false},
                 {"logic.run_fixed_update_scripts", false},
                 {"post_logic.sync_from_physics", false},
                 {"post_logic.process_hook_events", false},
                 {"post_logic.process_attribute_behaviors", false},
                 {"pre_update.create_physics_bodies", true},
                 {"post_logic.hierarchy.sync_simple_transforms", true},
                 {"post_logic.lua_update", true},
                 {"post_logic.process_script_mutations_router", true},
                 {"post_logic.evaluate_transform_constraints", true},
                 {"render.render_frame", true}},
                "paused");
    // The fixed step keeps its carry while paused.
    EXPECT_NEAR(world->resource<FrameTime>()->remainder, 1.0f / 30, 1e-4);
}

// The gate is a function that answers whether gameplay may go on. Answering false stops the
// physics step but leaves lua_update running, so scripts still get their frame while the world
// waits.
TEST(FrameSchedule, MaterializationGateHoldsGameplayBack) {
    set_materialization_gate([] { return false; });
    auto world = probed_world();
    update_frame(*world, 0.1f);
    // The gate is set without naming a world, so it would stay in force for later tests. It is
    // taken away right after the frame, before any check.
    set_materialization_gate(nullptr);
    expect_runs(*world, {{"logic.physics_step", false}, {"post_logic.lua_update", true}},
                "not materialised");
}

// Multiplayer counts as active once a SyncInbox resource is present. The same world runs one frame
// without it and one with it, and that order matters: after the second frame the counts of the
// multiplayer entries would no longer show that they had been skipped.
TEST(FrameSchedule, ReadyWorldRunsEverythingButMultiplayer) {
    auto world = probed_world();
    // Launched in play mode: the boot seed leaves gameplay running.
    world->resource<WorldInitConfigResource>()->config.mode = LaunchMode::Play;
    update_frame(*world, 0.1f);
    expect_runs(*world,
                {{"logic.physics_step", true},
                 {"post_logic.cs.pump_streaming_audio", true},
                 {"post_logic.receive_sync_messages", false},
                 {"post_logic.flush_and_tick_diagnostics", false}},
                "ready");
    world->insert_resource(SyncInbox{});
    update_frame(*world, 0.1f);
    expect_runs(*world,
                {{"post_logic.receive_sync_messages", true},
                 {"post_logic.flush_and_tick_diagnostics", true}},
                "multiplayer");
}

// The order is read after a frame has run, when the schedule has been built. Names that occur
// twice are compared by their earliest place.
TEST(FrameSchedule, OrderHonoursTheConstraints) {
    auto world = EcsWorld::create();
    update_frame(*world, 0.0f);
    auto order = world->schedules().post_logic.order();
    // Gives the position of the first entry with this name. A missing name gives order.size(),
    // which is past every real position, so it fails a check when it stands on the left.
    auto first = [&](const std::string& name) {
        return std::find(order.begin(), order.end(), name) - order.begin();
    };
    // The script-facing tables must be published before the jobs and the Lua update that follow
    // them in the same frame.
    EXPECT_LT(first("publish_all_vtables"), first("run_substrate_jobs"));
    EXPECT_LT(first("publish_all_vtables"), first("lua_update"));
    EXPECT_LT(first("apply_simulated_input"), first("publish_script_globals"));
    EXPECT_LT(first("publish_script_globals"), first("process_code_exec_requests"));
    // A behaviour registered in a frame hears that frame's hook events and attribute calls.
    EXPECT_LT(first("register_behavior_scripts"), first("process_hook_events"));
    EXPECT_LT(first("process_hook_events"), first("process_attribute_behaviors"));
    EXPECT_LT(first("process_attribute_behaviors"), first("sync_behavior_registry"));
    // Both systems are placed twice in this stage on purpose, so a count of 1 would mean that one
    // of the two places was lost.
    EXPECT_EQ(std::count(order.begin(), order.end(), "process_script_mutations_router"), 2);
    EXPECT_EQ(std::count(order.begin(), order.end(), "apply_vfs_mutations"), 2);
    auto render = world->schedules().render.order();
    EXPECT_EQ(render.back(), "render_frame");
}

// The event list and the pressed flag last for one frame, while the held flag stays until a
// release arrives. The press is injected before the frame, so the frame sees it and then clears
// it, and frame_id has moved from its start to 1.
TEST(FrameSchedule, InputFrameStateIsClearedAtTheEndOfTheFrame) {
    auto world = EcsWorld::create();
    auto* input = world->resource<InputResource>();
    inject_mouse_button_down(*world, 0, 1, 1);
    update_frame(*world, 0.0f);
    EXPECT_TRUE(input->frame_events.empty());
    EXPECT_FALSE(input->mouse_pressed[0]);
    EXPECT_TRUE(input->mouse_buttons[0]);
    EXPECT_EQ(input->frame_id, 1u);
}

TEST(FrameSchedule, TheRouterRunsInBothPlacesAndAsTheVisualizationPass) {
    // Each instance keeps its own name and label, so the ordering constraints still find it.
    auto world = EcsWorld::create();
    // Takes a fresh snapshot on each call and returns 0 for a label that has not been recorded.
    auto count = [&](const std::string& label) -> std::uint64_t {
        for (const auto& [name, stat] : world->resource<SystemProfiler>()->snapshot())
            if (name == label) return stat.count;
        return 0;
    };
    update_frame(*world, 0.0f);
    EXPECT_EQ(count("system.schedule.post_logic.process_script_mutations_router"), 2u);
    EXPECT_EQ(count("system.schedule.post_logic.process_viz_mutations"), 1u);

    // Every instance keeps its place's run condition.
    world->resource<WorldInitConfigResource>()->config.bootstrap_phase =
        BootstrapPhase::WaitingForWorldData;
    // The counts add up over frames, so unchanged numbers mean that no instance ran this time. If
    // just one of the two router places had lost its condition, the first count would be 3.
    update_frame(*world, 0.0f);
    EXPECT_EQ(count("system.schedule.post_logic.process_script_mutations_router"), 2u);
    EXPECT_EQ(count("system.schedule.post_logic.process_viz_mutations"), 1u);
}

// The factory is called once for each place that has no body, so counting its calls gives the true
// set to hold against unbuilt_systems(). The check goes both ways: a place without a body must be
// listed, and a listed one must not have gained a body.
TEST(FrameSchedule, TheUnbuiltListNamesExactlyThePlacesWithoutABody) {
    using Place = std::pair<std::string, std::string>;
    // Counts are kept instead of a plain set because one name can be placed more than once in a
    // stage.
    std::map<Place, std::size_t> placeholders;
    FrameSchedules schedules;
    build_frame_schedules(schedules, [&](std::string_view stage, std::string_view name) {
        ++placeholders[{std::string(stage), std::string(name)}];
        return ecs::system(std::string(name), [] {});
    });

    std::set<Place> listed;
    for (const UnbuiltSystem& place : unbuilt_systems())
        EXPECT_TRUE(listed.insert({std::string(place.stage), std::string(place.name)}).second)
            << place.stage << "." << place.name << " is listed twice";
    for (const auto& [place, instances] : placeholders)
        EXPECT_TRUE(listed.count(place))
            << place.first << "." << place.second << " has no body and is not listed";

    // A listed system that got a body in some place is placed more often than it is a placeholder.
    auto world = EcsWorld::create();
    // Placed counts all instances, with or without a body. A system placed twice without a body
    // gives 2 and 2, which is equal. Once one of the places gets a body it gives 2 placed against
    // 1 placeholder, and the list entry has to go.
    std::map<Place, std::size_t> placed;
    for (ecs::Schedule* schedule : {&schedules.pre_update, &schedules.logic, &schedules.post_logic,
                                    &schedules.render, &schedules.post_render}) {
        // The order can be read only from a built schedule, and the schedule's name must match the
        // stage name passed to the factory or the two maps would not share keys.
        ASSERT_TRUE(schedule->build(world->ecs())) << schedule->name();
        for (const std::string& name : schedule->order())
            ++placed[{schedule->name(), name}];
    }
    for (const Place& place : listed)
        EXPECT_EQ(placed[place], placeholders[place])
            << place.first << "." << place.second << " has a body and is still listed";

    // The physics step and the data-request chain have their bodies now.
    for (const char* name : {"update_request_messages", "process_background_loader",
                             "process_request_intents", "process_inflight_requests"})
        EXPECT_FALSE(listed.count({"pre_update", name})) << name;
    EXPECT_FALSE(listed.count({"logic", "physics_step"}));
}

// Only the parent carries the mark, so the loss of the child shows that deletion takes children
// along.
TEST(FrameSchedule, MarkedEntitiesAreGoneBeforeTheNextFrame) {
    auto world = EcsWorld::create();
    ecs::Entity parent = world->ecs().spawn(components::identity::MarkedForDeletion{});
    ecs::Entity child = world->ecs().spawn();
    ASSERT_TRUE(world->ecs().set_parent(child, parent));
    update_frame(*world, 0.0f);
    EXPECT_FALSE(world->ecs().contains(parent));
    EXPECT_FALSE(world->ecs().contains(child));
}

// The first frame settles the new entities, so the second one has to pick up a change to an
// existing parent. The child's own Transform is not touched, yet its matrix must follow.
TEST(FrameSchedule, TransformsReachObjectMatricesInTheSameFrame) {
    auto world = EcsWorld::create();
    components::transform::Transform local;
    local.translation = {0, 2, 0};
    ecs::Entity parent = world->ecs().spawn(components::transform::Transform{},
                                            components::transform::ObjectTransform{});
    ecs::Entity child = world->ecs().spawn(local, components::transform::ObjectTransform{});
    ASSERT_TRUE(world->ecs().set_parent(child, parent));
    update_frame(*world, 0.0f);
    world->ecs().get_mut<components::transform::Transform>(parent)->translation = {5, 0, 0};
    update_frame(*world, 0.0f);
    // Column 3 of a glm matrix holds the translation. The parent's (5, 0, 0) plus the child's
    // local (0, 2, 0) gives (5, 2, 0).
    glm::vec3 position(world->ecs().get<components::transform::ObjectTransform>(child)->matrix[3]);
    EXPECT_EQ(position, glm::vec3(5, 2, 0));
}

}  // namespace
}  // namespace vorn::engine
