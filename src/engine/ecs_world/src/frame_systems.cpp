// The bodies the frame schedule binds: each area's system function wrapped with what the
// schedule adds (the world's resources it reads, the time step, its timing label).

#include "frame_systems.hpp"

#include "vorn_engine/animation_systems.hpp"
#include "vorn_engine/apply_vfs_mutations.hpp"
#include "vorn_engine/asset_registry.hpp"
#include "vorn_engine/behavior_systems.hpp"
#include "vorn_engine/callback_tables.hpp"
#include "vorn_engine/code_exec.hpp"
#include "vorn_engine/data_requests.hpp"
#include "vorn_engine/ecs_world.hpp"
#include "vorn_engine/engine_services.hpp"
#include "vorn_engine/entity_details.hpp"
#include "vorn_engine/entity_hook_systems.hpp"
#include "vorn_engine/entity_id_index.hpp"
#include "vorn_engine/entity_query_cache.hpp"
#include "vorn_engine/frame_render.hpp"
#include "vorn_engine/frame_schedule.hpp"
#include "vorn_engine/frame_time.hpp"
#include "vorn_engine/input.hpp"
#include "vorn_engine/layer_commands.hpp"
#include "vorn_engine/material_registry.hpp"
#include "vorn_engine/model_store.hpp"
#include "vorn_engine/multiplayer_session.hpp"
#include "vorn_engine/outgoing_synced_calls.hpp"
#include "vorn_engine/physics_systems.hpp"
#include "vorn_engine/render_scene.hpp"
#include "vorn_engine/render_sync.hpp"
#include "vorn_engine/renderer.hpp"
#include "vorn_engine/runtime_tools.hpp"
#include "vorn_engine/scene_extraction.hpp"
#include "vorn_engine/script_globals.hpp"
#include "vorn_engine/script_mutations.hpp"
#include "vorn_engine/script_update.hpp"
#include "vorn_engine/script_wiring.hpp"
#include "vorn_engine/seed_boot_mode.hpp"
#include "vorn_engine/shader_registry.hpp"
#include "vorn_engine/substrate/jobs.hpp"
#include "vorn_engine/substrate/script_gpu_requests.hpp"
#include "vorn_engine/sync_inbox.hpp"
#include "vorn_engine/texture_cache.hpp"
#include "vorn_engine/tool_requests.hpp"
#include "vorn_engine/texture_uploads.hpp"
#include "vorn_engine/trusted_vm.hpp"
#include "vorn_engine/ui_frame.hpp"
#include "vorn_engine/ui_textures.hpp"
#include "vorn_engine/vfs_entity_mutations.hpp"
#include "vorn_engine/vfs_sync.hpp"
#include "vorn_engine/video_upload.hpp"
#include "vorn_profiling/profiling.hpp"
#include "vorn_startup/world_init_config.hpp"

#include <ecs/system.hpp>
#include <fmt/format.h>
#include <vorn_components/component_errors.hpp>
#include <vorn_components/identity.hpp>
#include <vorn_components/physics.hpp>
#include <vorn_multiplayer/entity_sync_map.hpp>
#include <vorn_scripting/component_instances.hpp>
#include <vorn_scripting/component_registry.hpp>
#include <vorn_scripting/edit_tracking.hpp>
#include <vorn_scripting/ffi_callbacks/entity_world.hpp>
#include <vorn_scripting/ffi_callbacks/rendering_table.hpp>
#include <vorn_ui/lua_ui.hpp>
#include <vorn_vfs/scene_vfs.hpp>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <utility>

namespace vorn::engine {
namespace {

// An exclusive system that records its run under its label: it holds the world, so it looks
// the profiler up itself.
template <class Body>
ecs::Entry timed(const char* stage, std::string name, Body body) {
    // Built before `name` is moved into the system below; the other way round the label would be
    // made from a moved-from string.
    std::string label = system_label(stage, name);
    return ecs::system(std::move(name),
                       [label = std::move(label), body = std::move(body)](ecs::World& world) {
                           double start = engine_clock_ms();
                           body(world);
                           // Asked for only after the body has run, because the body may insert or
                           // replace resources.
                           if (const auto* profiler = world.resource<SystemProfiler>())
                               warn_slow_system(*profiler, label, start);
                       });
}

// The length of one step, unscaled. Without FrameTime it is zero, so movement, animation time and
// visualizations stand still instead of using an invented step.
float step_length(const ecs::World& world) {
    const auto* time = world.resource<FrameTime>();
    return time ? time->delta : 0.0f;
}

// The real frame length times the time scale: a frame of 0.016 at scale 0.5 counts as 0.008, and a
// scale of 0 stops whatever uses it. Use step_length for fixed-step work.
double scaled_frame_delta(const ecs::World& world) {
    const auto* time = world.resource<FrameTime>();
    return time ? static_cast<double>(time->frame_delta * time->time_scale) : 0.0;
}

}  // namespace

// ---- pre_update -------------------------------------------------------------------------------

ecs::Entry update_request_messages_entry() {
    // The function itself is the body, so it must take just the world. The schedule chains this
    // and the three below in the order they have here.
    return timed("pre_update", "update_request_messages", update_request_messages);
}

ecs::Entry process_background_loader_entry() {
    return timed("pre_update", "process_background_loader", process_background_loader);
}

ecs::Entry process_request_intents_entry() {
    return timed("pre_update", "process_request_intents", process_request_intents);
}

ecs::Entry process_inflight_requests_entry() {
    return timed("pre_update", "process_inflight_requests", process_inflight_requests);
}

// Handed through as it comes; no label is added here.
ecs::Entry trusted_vm_init_entry() {
    return trusted_vm_init_system();
}

ecs::Entry tick_trusted_vm_entry() {
    // Both resources are plain Res parameters rather than optional ones, so this system counts on
    // the world having them. It does not go through timed().
    return ecs::system("tick_trusted_vm",
                       [](ecs::Res<FrameTime> time, ecs::ResMut<TrustedVm> trusted) {
                           tick_trusted_vm(trusted.get(), time->delta);
                       });
}

ecs::Entry seed_boot_mode_entry() {
    return seed_boot_mode_system();
}
ecs::Entry advance_world_boot_entry() {
    return advance_world_boot_system();
}

// Follows the scaled frame time, so the sky slows down and stops together with time_scale.
ecs::Entry sky_update_entry() {
    return timed("pre_update", "sky_update", [](ecs::World& world) {
        sky_update(world, static_cast<float>(scaled_frame_delta(world)));
    });
}

ecs::Entry save_previous_transforms_entry() {
    // The watch is memory that lasts from run to run. It is made once per entry and held by
    // shared_ptr, so copies of the closure keep using the same one, while a second schedule gets
    // its own.
    auto watch = std::make_shared<TransformCopyWatch>();
    return timed("pre_update", "save_previous_transforms",
                 [watch](ecs::World& world) { save_previous_transforms(world, watch.get()); });
}

ecs::Entry save_physics_state_entry() {
    // Separate from the watch of save_previous_transforms: with a shared one, what the first
    // system has noted could hide changes from the second.
    auto watch = std::make_shared<TransformCopyWatch>();
    return timed("pre_update", "save_physics_state",
                 [watch](ecs::World& world) { save_physics_state(world, watch.get()); });
}

// Time since the start as FrameTime keeps it, or zero without FrameTime.
float elapsed_seconds(const ecs::World& world) {
    const auto* time = world.resource<FrameTime>();
    return time ? time->elapsed : 0.0f;
}

ecs::Entry validate_animation_requires_skeleton_entry() {
    return timed("pre_update", "validate_animation_requires_skeleton", [](ecs::World& world) {
        validate_animation_requires_skeleton(world, elapsed_seconds(world));
    });
}

ecs::Entry create_and_update_animation_players_entry() {
    return timed("pre_update", "create_and_update_animation_players", [](ecs::World& world) {
        // Clips not loaded yet go to the script update's animation loads, once each.
        std::vector<std::string> requests;
        // The callback only collects clip names. Inserting a resource from inside it would change
        // the world while the callee is still working on it, so the request list is touched after
        // the call has returned.
        create_and_update_animation_players(
            world, [](std::string_view id) { return scripting::is_entity_active_in_hierarchy(id); },
            elapsed_seconds(world), [&](const std::string& clip) { requests.push_back(clip); });
        if (requests.empty()) return;
        // The resource is created on demand, and the reference below is taken only after that, so
        // it points at the one that stays.
        if (!world.resource<ScriptFrameRequests>()) world.insert_resource(ScriptFrameRequests{});
        auto& pending = world.resource_mut<ScriptFrameRequests>()->animation_requests;
        // With "run" pending and "run", "walk", "walk" requested, the first is found, the second
        // is added and the third finds the one just added, leaving "run" and "walk". The search is
        // linear, which suits short lists.
        for (std::string& clip : requests)
            if (std::find(pending.begin(), pending.end(), clip) == pending.end())
                pending.push_back(std::move(clip));
    });
}

ecs::Entry resolve_pending_collider_geometry_entry() {
    return timed("pre_update", "resolve_pending_collider_geometry",
                 [last_version = std::make_shared<std::uint64_t>(0)](ecs::World& world) {
                     const auto* renderables = world.resource<ComponentRenderables>();
                     resolve_pending_collider_geometry(
                         world, renderables ? renderables->generation : 0, *last_version);
                 });
}

ecs::Entry create_physics_bodies_entry() {
    return timed("pre_update", "create_physics_bodies", [](ecs::World& world) {
        // Lets the callee ask whether an entity and its parents are active without knowing the
        // scripting layer itself.
        create_physics_bodies(world, [](std::string_view id) {
            return scripting::is_entity_active_in_hierarchy(id);
        });
    });
}

ecs::Entry create_physics_joints_entry() {
    return timed("pre_update", "create_physics_joints", [](ecs::World& world) {
        // The index is fetched on each call instead of being captured once, so the lookup does not
        // depend on a pointer taken before the callee started changing the world. No index gives
        // the same answer as an unknown id: no entity.
        create_physics_joints(world, [&world](std::string_view id) -> std::optional<ecs::Entity> {
            const auto* index = world.resource<EntityIdIndex>();
            return index ? index->lookup(id) : std::nullopt;
        });
    });
}

ecs::Entry apply_bone_colliders_to_skeletons_entry() {
    return timed("pre_update", "apply_bone_colliders_to_skeletons",
                 [](ecs::World& world) { (void)apply_bone_colliders_to_skeletons(world); });
}

// ---- logic ------------------------------------------------------------------------------------

ecs::Entry reset_physics_forces_entry() {
    // In the logic chain the reset comes before update_wheel_colliders and physics_step. Moved
    // between those two, it would wipe forces set by the wheels before the step could use them.
    return timed("logic", "reset_physics_forces",
                 [](ecs::World& world) { reset_physics_forces(world); });
}

// A render-stage entry. It follows the bone transforms and the bind-pose reset there, so
// attachments take the pose of the frame being drawn and not that of the frame before.
ecs::Entry apply_bone_attachments_entry() {
    return timed("render", "apply_bone_attachments",
                 [](ecs::World& world) { apply_bone_attachments(world); });
}

// First link of the logic chain, so the colliders have their new scale before properties are
// synced and the step runs.
ecs::Entry sync_collider_scale_entry() {
    return timed("logic", "sync_collider_scale",
                 [](ecs::World& world) { sync_collider_scale(world); });
}

ecs::Entry update_wheel_colliders_entry() {
    // Gets the fixed step, like the physics step after it, so wheels and bodies advance by the
    // same amount when a frame runs several steps.
    return timed("logic", "update_wheel_colliders", [](ecs::World& world) {
        update_wheel_colliders(world, step_length(world));
    });
}

ecs::Entry apply_velocity_entry() {
    return timed("logic", "apply_velocity",
                 [](ecs::World& world) { apply_velocity(world, step_length(world)); });
}

// Chained before update_animation_time, so a command handled in this step already affects the time
// advanced in the same step.
ecs::Entry process_animation_commands_entry() {
    return timed("logic", "process_animation_commands",
                 [](ecs::World& world) { process_animation_commands(world); });
}

ecs::Entry update_animation_time_entry() {
    return timed("logic", "update_animation_time",
                 [](ecs::World& world) { update_animation_time(world, step_length(world)); });
}

namespace {
// Writes twelve timings and three counts to the profiler. The dots in the labels show what
// contains what: solver.assembly, solver.resolution and solver.writeback are parts of solver, so
// adding them to it would count them twice.
void record_physics_step_metrics(const SystemProfiler& profiler, const PhysicsStepMetrics& m) {
    // The counts go in as milliseconds too, so a count of n reads as n.
    const std::pair<const char*, double> entries[] = {
        {"system.schedule.logic.physics_step.pipeline", m.pipeline_ms},
        {"system.schedule.logic.physics_step.integration", m.integration_ms},
        {"system.schedule.logic.physics_step.collision_detection", m.collision_detection_ms},
        {"system.schedule.logic.physics_step.broad_phase", m.broad_phase_ms},
        {"system.schedule.logic.physics_step.narrow_phase", m.narrow_phase_ms},
        {"system.schedule.logic.physics_step.island_construction", m.island_construction_ms},
        {"system.schedule.logic.physics_step.solver", m.solver_ms},
        {"system.schedule.logic.physics_step.solver.assembly", m.solver_assembly_ms},
        {"system.schedule.logic.physics_step.solver.resolution", m.solver_resolution_ms},
        {"system.schedule.logic.physics_step.solver.writeback", m.solver_writeback_ms},
        {"system.schedule.logic.physics_step.ccd", m.ccd_ms},
        {"system.schedule.logic.physics_step.user_changes", m.user_changes_ms},
        {"physics.contact_pairs", static_cast<double>(m.contact_pairs)},
        {"physics.contacts", static_cast<double>(m.contacts)},
        {"physics.constraints", static_cast<double>(m.constraints)},
    };
    // The narrowing to float loses nothing for realistic counts: a float holds whole numbers
    // exactly up to 16777216.
    for (const auto& [label, ms] : entries)
        profiler.record_ms(label, static_cast<float>(ms));
}
}  // namespace

// Written out instead of going through timed(), because the profiler is needed a second time for
// the step's inner metrics. The label has the same form as the others.
ecs::Entry physics_step_entry() {
    std::string label = system_label("logic", "physics_step");
    return ecs::system("physics_step", [label = std::move(label)](ecs::World& world) {
        const double start = engine_clock_ms();
        // The logic group is gated on materialisation too; the step checks again because a frame
        // may run several steps and the gate may close between them.
        physics_step(world, step_length(world), materialization_gate_open());
        const auto* profiler = world.resource<SystemProfiler>();
        // Without a profiler nobody reads the metrics, so they are not even looked at.
        if (!profiler) return;
        warn_slow_system(*profiler, label, start);
        const auto* physics = world.resource<PhysicsWorld>();
        // Metrics not marked valid are skipped, so their numbers are not recorded as if they were
        // measurements.
        if (physics && physics->last_step_metrics.valid)
            record_physics_step_metrics(*profiler, physics->last_step_metrics);
    });
}

ecs::Entry sync_physics_body_states_entry() {
    return timed("logic", "sync_physics_body_states",
                 [](ecs::World& world) { sync_physics_body_states(world); });
}

// Captured once for each fixed step, after the body states are synced.
// interpolate_physics_transforms later blends between steps, so each step that runs has to leave
// its state here.
ecs::Entry capture_physics_interpolation_entry() {
    return timed("logic", "capture_physics_interpolation",
                 [](ecs::World& world) { capture_physics_interpolation(world); });
}

ecs::Entry run_fixed_update_scripts_entry() {
    return timed("logic", "run_fixed_update_scripts", [](ecs::World& world) {
        const auto* scripting = world.resource<scripting::ScriptingResource>();
        // FrameTime is required here, unlike in most systems above: without it fixed-update
        // scripts are not called at all, rather than called with a step of zero.
        if (scripting && world.resource<FrameTime>())
            run_fixed_update_scripts(*scripting, step_length(world), &world);
    });
}

// ---- post_logic -------------------------------------------------------------------------------

ecs::Entry upload_video_frames_entry() {
    // Takes the unscaled frame length, so videos keep their own speed when the game runs in slow
    // motion.
    return timed("render", "upload_video_frames", [](ecs::World& world) {
        const auto* time = world.resource<FrameTime>();
        auto* renderer = world.resource_mut<RendererResource>();
        // Each argument may be absent: the time falls back to zero and the renderer, texture cache
        // and material registry to null, so the callee has to check them.
        upload_video_frames(
            time ? time->frame_delta : 0.0, renderer ? renderer->renderer.get() : nullptr,
            world.resource_mut<TextureCacheResource>(), world.resource_mut<MaterialRegistry>());
    });
}

ecs::Entry process_request_messages_entry() {
    return timed("post_logic", "process_request_messages", process_request_messages);
}

ecs::Entry process_pending_scripting_init_entry() {
    return ecs::system("process_pending_scripting_init", [](ecs::World& world) {
        const auto* vfs = world.resource<VfsResource>();
        const auto* scene = world.resource<StartupScene>();
        // What is missing is passed as a null VFS or an empty name. The name is a view into the
        // StartupScene resource and is good only while that resource stays in place.
        process_pending_scripting_init(world, vfs ? vfs->vfs.get() : nullptr,
                                       scene ? std::string_view(scene->name) : std::string_view());
    });
}

// Runs once a frame after the fixed steps, however many of them ran, so only the last step's
// result reaches the transforms.
ecs::Entry sync_from_physics_entry() {
    return timed("post_logic", "sync_from_physics",
                 [](ecs::World& world) { sync_from_physics(world); });
}

namespace {
// A system over the players whose component changed since its last run and the queue.
ecs::Entry changed_players_entry(const char* stage, const char* name,
                                 void (*body)(ChangedAnimationPlayers&, AnimationCommandQueue&)) {
    // These systems declare the query and resources they use instead of taking the whole world, so
    // timed() does not fit and the profiler comes in as a parameter. The command queue is a
    // required resource.
    return ecs::system(
        name, [label = system_label(stage, name), body](ChangedAnimationPlayers players,
                                                        ecs::ResMut<AnimationCommandQueue> queue,
                                                        ecs::OptionalRes<SystemProfiler> profiler) {
            const double start = engine_clock_ms();
            body(players, queue.get());
            if (profiler) warn_slow_system(profiler->get(), label, start);
        });
}
}  // namespace

ecs::Entry sync_active_animations_entry() {
    return changed_players_entry("post_logic", "sync_active_animations", sync_active_animations);
}

// Shares the helper with sync_active_animations but is a system of its own with its own last run,
// so a change seen there in post_logic is still seen here in post_render.
ecs::Entry cleanup_stopped_animations_entry() {
    return changed_players_entry("post_render", "cleanup_stopped_animations",
                                 cleanup_stopped_animations);
}

// Chained after evaluate_anim_graphs and before the bone transforms, so a pose written by a graph
// is used in the same frame.
ecs::Entry drain_pose_buffer_sinks_entry() {
    return timed("render", "drain_pose_buffer_sinks", [](ecs::World& world) {
        (void)drain_pose_buffer_sinks(world, [](std::string_view id) {
            // The same activity test the bodies and animation players use, so an entity switched
            // off through a parent counts as inactive here too.
            return scripting::is_entity_active_in_hierarchy(id);
        });
    });
}

ecs::Entry update_animation_bone_transforms_entry() {
    return timed("render", "update_animation_bone_transforms", [](ecs::World& world) {
        // The poses reach the renderer through the skeletons' cached transforms.
        (void)update_animation_bone_transforms(world, [](std::string_view id) {
            return scripting::is_entity_active_in_hierarchy(id);
        });
    });
}

// Runs before evaluate_anim_graphs in the chain, so an entity that has just got a graph has its
// skeleton by the time the graph is evaluated.
ecs::Entry add_skeleton_for_anim_graphs_entry() {
    return timed("render", "add_skeleton_for_anim_graphs",
                 [](ecs::World& world) { (void)add_skeleton_for_anim_graphs(world); });
}

ecs::Entry evaluate_anim_graphs_entry() {
    // Graphs advance once per drawn frame, so they take the scaled frame length;
    // update_animation_time runs in the fixed step and takes the step length.
    return timed("render", "evaluate_anim_graphs", [](ecs::World& world) {
        (void)evaluate_anim_graphs(world, static_cast<float>(scaled_frame_delta(world)),
                                   [](std::string_view id) {
                                       return scripting::is_entity_active_in_hierarchy(id);
                                   });
    });
}

ecs::Entry reset_bind_pose_transforms_entry() {
    return timed("render", "reset_bind_pose_transforms",
                 [](ecs::World& world) { reset_bind_pose_transforms(world); });
}

ecs::Entry sync_physics_properties_entry() {
    // The filter watches the Physics component alone, so a change of scale by itself does not
    // bring an entity here; sync_collider_scale is the system for that. The transform is optional
    // and is read only for its scale.
    return ecs::system(
        "sync_physics_properties",
        [](ecs::Query<ecs::Read<components::physics::Physics>, ecs::Maybe<ecs::Transform>,
                      ecs::Changed<components::physics::Physics>>
               changed,
           ecs::OptionalResMut<PhysicsWorld> physics) {
            if (!physics) return;
            // The inertia follows the entity's scale, as a mass a script sets does.
            changed.each(
                [&](const components::physics::Physics& settings, const ecs::Transform* transform) {
                    // An entity without a transform counts as unscaled, with 1 on each axis. Zero
                    // would collapse the inertia that is derived from the scale.
                    sync_physics_properties(**physics, settings,
                                            transform ? transform->scale : glm::vec3(1.0f));
                });
        });
}

// Follows sync_from_physics in the same chain, so the ground test belongs to the positions just
// written back.
ecs::Entry update_grounded_entry() {
    return timed("post_logic", "update_grounded",
                 [](ecs::World& world) { update_grounded(world); });
}

ecs::Entry interpolate_physics_transforms_entry() {
    return timed("post_logic", "interpolate_physics_transforms", [](ecs::World& world) {
        // Interpolation is on unless the setting says otherwise.
        bool enabled = true;
        // Only the exact lower-case words below turn interpolation on once the setting exists.
        // "True" or an empty text therefore switches it off, while a missing setting or a missing
        // VFS leaves it on.
        if (const auto* vfs = world.resource<VfsResource>(); vfs && vfs->vfs)
            if (auto text = vfs->vfs->setting("physics.interpolation"))
                enabled = *text == "true" || *text == "1" || *text == "yes" || *text == "on";
        // Without FrameTime the blend factor falls back to 1, not to the zero used for missing
        // time steps elsewhere.
        const auto* time = world.resource<FrameTime>();
        interpolate_physics_transforms(world, time ? time->interpolation : 1.0f, enabled);
    });
}

ecs::Entry register_behavior_scripts_entry() {
    // The name and the label are both handed over because this system is built in its own area:
    // the name is what the schedule orders by, the label what its time is recorded under.
    return register_behavior_scripts_system(
        "register_behavior_scripts", system_label("post_logic", "register_behavior_scripts"));
}

ecs::Entry process_hook_events_entry() {
    return process_hook_events_system("process_hook_events",
                                      system_label("post_logic", "process_hook_events"));
}

ecs::Entry process_attribute_behaviors_entry() {
    // scaled_frame_delta is passed as a function, not as a number. Called here it would freeze the
    // value at the moment the schedule was built.
    return process_attribute_behaviors_system(
        "process_attribute_behaviors", system_label("post_logic", "process_attribute_behaviors"),
        scaled_frame_delta);
}

ecs::Entry sync_behavior_registry_entry() {
    return sync_behavior_registry_system("sync_behavior_registry",
                                         system_label("post_logic", "sync_behavior_registry"));
}

ecs::Entry publish_lua_state_entry() {
    // The scripting resource is a required parameter here, while the profiler is optional and only
    // decides whether the run is measured.
    return ecs::system("publish_lua_state",
                       [label = system_label("post_logic", "publish_lua_state")](
                           ecs::Res<scripting::ScriptingResource> scripting,
                           ecs::OptionalRes<SystemProfiler> profiler) {
                           double start = engine_clock_ms();
                           publish_lua_state(scripting.get());
                           if (profiler) warn_slow_system(profiler->get(), label, start);
                       });
}

ecs::Entry run_substrate_jobs_entry() {
    // The world state is asked for on each run, so the jobs get the current one and not the one
    // from when the schedule was built.
    return ecs::system("run_substrate_jobs",
                       [](ecs::World& world) { run_substrate_jobs(world, current_world_state()); });
}

namespace {

// A Luau string literal holding `text`.
std::string luau_string(std::string_view text) {
    // Makes ids usable inside generated script text: a quote, a backslash or a line break in the
    // id stays part of the literal instead of ending it or breaking the chunk.
    std::string out = "\"";
    for (char c : text) {
        // Plain char may be signed. Without the cast a byte of 0x80 or above would be negative,
        // pass the test for control characters and be escaped; as it is, UTF-8 text goes through
        // unchanged.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) {
            // The escape has to be three digits wide because Luau reads up to three. A line break
            // followed by the digit 1 becomes \0101, read as byte 10 and then "1"; written as \10
            // it would run into the digit and read as \101, the letter e.
            out += fmt::format("\\{:03d}", byte);
            continue;
        }
        // A quote or backslash gets a backslash in front and is then added itself, so a"b becomes
        // a\"b.
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

}  // namespace

// Works in three passes: age the records and copy out what has to run, erase the expired ones,
// then run the scripts. The registry is not touched once a script has run, so a script that adds
// or removes visualizations cannot invalidate an iterator here.
void tick_visualizations(ecs::World& world) {
    auto* registry = world.resource_mut<VisualizationRegistry>();
    if (registry == nullptr || registry->entries.empty()) return;
    // One step length for each call. Without FrameTime it is zero, so records do not age and those
    // with a positive duration do not expire.
    const float dt = step_length(world);
    // Owns a copy of the source, because the record it came from may be erased before the source
    // is run.
    struct Update {
        std::string source;
        float elapsed = 0;
    };
    std::vector<Update> updates;
    std::vector<std::string> expired;
    for (auto& [name, record] : registry->entries) {
        record.elapsed += dt;
        // A record without a duration stays until something else removes it. With a duration of
        // 2.0, an elapsed time of 1.99 and a step of 0.02, the record reaches 2.01 and expires in
        // this tick. A duration of 0 expires on the first tick, after one update.
        if (record.duration && record.elapsed >= *record.duration) expired.push_back(name);
        // An expiring record gets this one last call, with its final elapsed time.
        if (record.update_source) updates.push_back({*record.update_source, record.elapsed});
    }
    std::vector<std::string> doomed;
    // Erasing is a separate loop because removing a record inside the range-for above would
    // invalidate its iterator.
    for (const std::string& name : expired) {
        // The name was collected from this same registry a moment ago and no script has run since,
        // so the lookup finds it.
        auto it = registry->entries.find(name);
        // The ids are copied before the erase below destroys the record that holds them.
        doomed.insert(doomed.end(), it->second.entity_ids.begin(), it->second.entity_ids.end());
        registry->entries.erase(it);
    }
    // The scripts' world writes are queued mutations: process_viz_mutations applies them in
    // this frame.
    auto* scripting_resource = world.resource_mut<scripting::ScriptingResource>();
    // May be null when there is no scripting resource; it is then passed on as it is, and a failed
    // run is logged like any other.
    scripting::WorldScriptingContext* context =
        scripting_resource ? scripting_resource->context() : nullptr;
    for (const Update& update : updates) {
        // The stored source must be an expression that yields a function, since it is assigned to
        // a local and then called. The doubled braces are fmt's way of printing one: elapsed 1.5
        // and dt 0.5 end in _viz_update({ elapsed = 1.5, dt = 0.5 }). The source is an argument,
        // so braces inside it are left alone.
        const std::string chunk = fmt::format(
            "local _viz_update = {}\n_viz_update({{ elapsed = {}, dt = {} }})", update.source,
            update.elapsed, dt);
        // A failing update is logged and the loop goes on, so one broken visualization does not
        // stop the others or the despawns below.
        if (auto ran = exec_sync_in_context(context, chunk, &world); !ran)
            VORN_ERROR("[viz] update callback error: {}", ran.error());
    }
    // Despawns run after the updates, so the last call of an expiring visualization still finds
    // its entities.
    for (const std::string& id : doomed) {
        // The existence test makes an entity that is already gone a normal case, not a script
        // error that would be logged as a failed despawn.
        const std::string chunk = "local id = " + luau_string(id) +
                                  "\nif entity.exists(id) then entity.despawn(id) end";
        if (auto ran = exec_sync_in_context(context, chunk, &world); !ran)
            VORN_WARN("[viz] failed to despawn entity '{}': {}", id, ran.error());
    }
}

ecs::Entry tick_visualizations_entry() {
    return timed("post_logic", "tick_visualizations", tick_visualizations);
}

ecs::Entry process_script_mutations_router_entry(const std::string& name) {
    // The order of the calls below counts: what has to become a mutation comes before the router,
    // and what depends on the mutations being applied comes after it. `name` is also part of the
    // timing label, so the separately named run is measured apart.
    return timed("post_logic", name, [](ecs::World& world) {
        // Layer requests become despawns, which this run then applies, and marker changes.
        apply_script_layer_commands(world);
        apply_multiplayer_session_requests(world);
        process_script_mutations_router(world);
        // Served after the router, so a GPU request made together with a world write finds that
        // write already applied.
        serve_script_gpu_requests(world);
        // The calls are taken here so that they are ready for the outgoing multiplayer chain near
        // the end of post_logic.
        take_outgoing_synced_calls_for_broadcast(world);
        // The frame's script writes are in the world now and the rows they touched are marked
        // for re-fetching on the next read: the scripts' same-frame overlay has done its job.
        scripting::clear_entity_frame_overlay();
    });
}

ecs::Entry verify_despawns_completed_entry() {
    return verify_despawns_completed_system(
        "verify_despawns_completed", system_label("post_logic", "verify_despawns_completed"));
}

ecs::Entry publish_all_vtables_entry() {
    return publish_all_vtables_system("publish_all_vtables",
                                      system_label("post_logic", "publish_all_vtables"));
}

ecs::Entry apply_simulated_input_entry() {
    return timed("post_logic", "apply_simulated_input",
                 [](ecs::World& world) { apply_simulated_input(world); });
}

ecs::Entry publish_script_globals_entry() {
    // The label goes to the callee, which gets the world and does the rest itself; wrapping it in
    // timed() as well would measure the run twice.
    return ecs::system("publish_script_globals",
                       [label = system_label("post_logic", "publish_script_globals")](
                           ecs::World& world) { publish_script_globals(world, label); });
}

ecs::Entry lua_update_entry() {
    // The id maps are brought up to date first, so scripts can find entities that appeared since
    // the last update. That step has its own name, so a before("lua_update") elsewhere refers to
    // the second link.
    return ecs::chain(update_entity_id_maps_system("lua_update.entity_id_maps"),
                      timed("post_logic", "lua_update", [](ecs::World& world) {
                          // Stays empty when the world has no InputResource, and the callee then
                          // gets null. That keeps "no input device state" apart from "nothing is
                          // pressed".
                          std::optional<InputSample> sample;
                          if (const auto* input = world.resource<InputResource>()) {
                              sample.emplace();
                              // Only the number of held keys goes into the sample, not which keys
                              // they are.
                              sample->keys_held = input->keys.size();
                              sample->buttons = input->mouse_buttons;
                              sample->delta = input->mouse_delta;
                              sample->scroll = input->scroll_delta;
                              sample->cursor = input->mouse_position;
                              // Without a GameViewport resource the sample's viewport keeps its
                              // default, so the callee can tell that no viewport was given.
                              if (const auto* viewport = world.resource<GameViewport>())
                                  sample->viewport = viewport->rect;
                          }
                          // The pointer leads to a local and is good only during this call.
                          // Scripts get the scaled frame length, so their delta follows
                          // time_scale.
                          lua_update(world, scaled_frame_delta(world), sample ? &*sample : nullptr);
                      }));
}

ecs::Entry process_entity_details_requests_entry() {
    return ecs::system(
        "process_entity_details_requests_exclusive",
        [label = system_label("post_logic", "process_entity_details_requests_exclusive")](
            ecs::World& world) { process_entity_details_requests_exclusive(world, label); });
}

ecs::Entry process_code_exec_requests_entry() {
    return timed("post_logic", "process_code_exec_requests", [](ecs::World& world) {
        // The init script runs ahead of the requests, so code sent in the same frame can rely on
        // what it set up. The pointer inside the resource may still be empty and is passed on
        // unchecked.
        if (const auto* vfs = world.resource<VfsResource>())
            run_pending_init_script(world, vfs->vfs);
        // Promises are settled before new code is taken on, so work that waited since an earlier
        // frame continues first.
        settle_script_promises(world);
        process_code_exec_requests(world);
    });
}

ecs::Entry process_tool_requests_entry() {
    return timed("post_logic", "process_tool_requests",
                 [](ecs::World& world) { process_tool_requests(world); });
}

// Placed after the router and the state snapshot in its chain; finalized earlier, a result could
// be reported before the writes of its code were in the world.
ecs::Entry finalize_code_exec_results_entry() {
    return timed("post_logic", "finalize_code_exec_results",
                 [](ecs::World& world) { finalize_code_exec_results(world); });
}

ecs::Entry update_entity_query_cache_entry() {
    return update_entity_query_cache_system();
}

namespace {

// Peers in id order: the session keeps them unordered.
SnapshotSession snapshot_session(const multiplayer::MultiplayerSession& session) {
    SnapshotSession out;
    out.connected = session.connected();
    // Left unset until the session has assigned an id, so that a default value is not shown as a
    // real peer.
    if (session.local_peer_assigned()) out.local_peer_id = session.local_peer_id;
    out.tick_rate = session.tick_rate;
    for (const auto& [id, peer] : session.peers)
        out.peers.push_back({id, peer.name, static_cast<float>(peer.latency)});
    std::sort(out.peers.begin(), out.peers.end(),
              [](const SnapshotPeer& a, const SnapshotPeer& b) { return a.id < b.id; });
    return out;
}

}  // namespace

using ErroredEntityId = components::identity::EntityId;
using EntityErrors = components::scripting::ComponentErrors;
using ErroredEntities = ecs::Query<ecs::Read<ErroredEntityId>, ecs::Read<EntityErrors>>;

// Gathers pointers to whatever resources the world has and lets sync_vfs_snapshot write the view
// from them. A missing resource leaves its source at the default. The pointers lead into resources
// and locals of this run, so the callee must not keep them.
ecs::Entry sync_vfs_snapshot_entry() {
    return ecs::system(
        "sync_vfs_snapshot",
        [label = system_label("post_logic", "sync_vfs_snapshot")](
            ecs::OptionalRes<VfsResource> vfs, ecs::OptionalRes<SceneLighting> lighting,
            ecs::OptionalRes<SkySettings> sky,
            ecs::OptionalRes<scripting::ComponentRegistry> components,
            ecs::OptionalRes<ShaderRegistry> shaders, ecs::OptionalRes<MaterialRegistry> materials,
            ecs::OptionalRes<ModelStore> models, ecs::OptionalRes<AssetRegistry> assets,
            ecs::OptionalRes<SyncInbox> inbox, ecs::OptionalRes<SystemProfiler> profiler,
            ecs::OptionalResMut<SnapshotSyncState> state, ErroredEntities errored) {
            SnapshotSources sources;
            // Rebuilt on each run, so an error that was fixed disappears from the view without any
            // bookkeeping.
            std::map<std::string, std::string> errors;
            errored.each([&errors](const ErroredEntityId& id, const EntityErrors& held) {
                // Entities whose error set is empty are left out, so an id in the map means at
                // least one component error. Should two entities share an id, the one visited last
                // provides the text.
                if (!held.by_component.empty()) errors[id.id] = component_errors_text(held);
            });
            // Set even when the map is empty: an empty map says there are no errors, which differs
            // from a missing source.
            sources.component_errors = &errors;
            // The changed flag can only be asked of a resource that exists, so it is read inside
            // the guard. The same pairing of pointer and flag is used for the sky, components,
            // shaders, models and assets.
            if (lighting) {
                sources.lighting = lighting.get();
                sources.lighting_changed = lighting->is_changed();
            }
            if (sky) {
                sources.sky = sky.get();
                sources.sky_changed = sky->is_changed();
            }
            if (components) {
                sources.components = components.get();
                sources.components_changed = components->is_changed();
            }
            if (shaders) {
                sources.shaders = shaders.get();
                sources.shaders_changed = shaders->is_changed();
            }
            // Materials have no changed flag in the sources, so the bare pointer is enough and
            // needs no guard.
            sources.materials = materials.get();
            if (models) {
                sources.models = models.get();
                sources.models_changed = models->is_changed();
            }
            if (assets) {
                sources.assets = assets.get();
                sources.assets_changed = assets->is_changed();
            }
            std::optional<SnapshotSession> session;
            if (inbox) session = snapshot_session(inbox.get()->session);
            // The synced-entity table outlives the session that filled it.
            if (const auto& table = multiplayer::entity_sync_map(); !table.empty()) {
                // A world without an inbox still shows the table: an otherwise default session is
                // created just to carry the list.
                if (!session) session.emplace();
                for (const auto& [id, record] : table)
                    session->synced_entities.push_back(
                        {id, record.owner_peer_id, record.sync_id,
                         (record.flags & multiplayer::kEntitySyncOwned) != 0});
                // The table is a hash map: list it by id, so the view reads the same each frame.
                std::sort(session->synced_entities.begin(), session->synced_entities.end(),
                          [](const auto& a, const auto& b) { return a.entity_id < b.entity_id; });
            }
            // Points into the optional above, which lives until the end of this run and so
            // outlasts the call that uses it.
            if (session) sources.session = &*session;
            if (vfs) sources.scene_vfs = vfs.get()->vfs.get();
            sources.engine_mode = scripting::current_engine_mode();
            // Stands in when the world has no SnapshotSyncState. It starts empty on each run, so
            // nothing is remembered from one frame to the next in that case.
            SnapshotSyncState scratch;
            // Null unless both the resource and the VFS inside it exist.
            vfs::VirtualResolver* resolver =
                vfs && vfs.get()->vfs ? &vfs.get()->vfs->resolver() : nullptr;
            // The profiler and label go along because the callee does the timing; the profiler may
            // be null.
            sync_vfs_snapshot(resolver, sources, state ? *state.get() : scratch, profiler.get(),
                              label);
        });
}

ecs::Entry apply_vfs_mutations_entry() {
    return timed("post_logic", "apply_vfs_mutations", [](ecs::World& world) {
        // Built on the first run and shared by each later run in the process, whichever world it
        // belongs to. The appliers must therefore capture no world and use the one passed to them.
        static const VfsMutationAppliers appliers = [] {
            // Starts from the defaults and replaces a single slot. The table is indexed by the
            // numeric value of the mutation kind, so the order of that enum and the size of the
            // table belong together.
            VfsMutationAppliers all = default_vfs_mutation_appliers();
            // A tool bundle the world writes becomes a tool of its registry.
            all[static_cast<std::size_t>(vfs::VfsMutation::Kind::RegisterTool)] =
                [](ecs::World& world, vfs::SceneVfs&, vfs::VfsMutation mutation) {
                    apply_runtime_tool_registration(world, mutation.second);
                };
            return all;
        }();
        const auto* resource = world.resource<VfsResource>();
        if (resource == nullptr || !resource->vfs) return;
        // An own shared reference keeps the VFS alive for the whole run, even if applying a
        // mutation replaces the VfsResource it came from.
        std::shared_ptr<vfs::SceneVfs> scene_vfs = resource->vfs;
        // Comes before the mutations are applied, so edits it finds can take effect in this same
        // run.
        pick_up_dev_library_edits(world, *scene_vfs, std::chrono::steady_clock::now());
        apply_vfs_mutations(world, *scene_vfs, appliers);
    });
}

// Entity edits made through the VFS, applied with the code that applies the scripts' writes.
ecs::Entry process_vfs_entity_mutations_entry() {
    return timed("post_logic", "process_vfs_entity_mutations_exclusive", [](ecs::World& world) {
        const auto* resource = world.resource<VfsResource>();
        if (resource == nullptr || !resource->vfs) return;
        // Held for the same reason as in apply_vfs_mutations: a script mutation gets the whole
        // world and could replace the resource.
        std::shared_ptr<vfs::SceneVfs> scene_vfs = resource->vfs;
        // Each command is moved straight into apply_script_mutation, so entity edits from files
        // and from scripts follow the same rules.
        process_vfs_entity_mutations(*scene_vfs, [&world](scripting::ScriptMutationCommand c) {
            apply_script_mutation(world, std::move(c));
        });
    });
}

// ---- render and post_render -------------------------------------------------------------------

// The script UI's frame, drawn over the frame by the renderer's overlay; its callbacks reach the
// scripts on the next frame's script update.
ecs::Entry prepare_ui_rendering_entry() {
    return timed("render", "prepare_ui_rendering", [](ecs::World& world) {
        // The resource is inserted before any pointer into the world is taken, so the pointers
        // below are not held across that insertion.
        if (!world.contains_resource<UiRenderData>()) world.insert_resource(UiRenderData{});
        auto* data = world.resource_mut<UiRenderData>();
        auto* ui = world.resource_mut<UIResource>();
        // Without a UI the old draw data has to be cleared; left in place, the overlay would go on
        // drawing the last interface.
        if (ui == nullptr) {
            clear_ui_render_data(*data);
            return;
        }
        const auto* renderer = world.resource<RendererResource>();
        // Null when there is no renderer. The UI is still prepared then, so callbacks and focus
        // work without one, and each call below that takes the renderer or its state gets null.
        Renderer* target = renderer && renderer->renderer ? renderer->renderer.get() : nullptr;
        // Mouse position and buttons keep their defaults when the world has no InputResource.
        UiCursorInput cursor;
        cursor.cursor = world.resource_mut<ActiveCursor>();
        if (const auto* input = world.resource<InputResource>()) {
            cursor.mouse = input->mouse_position;
            cursor.buttons = input->mouse_buttons;
        }
        // Installed only when missing, so the cache and the images in it live on across frames.
        // The loader is built from the VFS as it is at that moment, which may be null.
        if (ui_image_cache(*ui) == nullptr) {
            const auto* vfs = world.resource<VfsResource>();
            install_ui_image_cache(*ui, world_source_loader(vfs ? vfs->vfs : nullptr));
        }
        // Done before the frame is prepared, so widgets drawn in it can already refer to these
        // textures.
        register_frame_textures(*ui, target, world.resource_mut<TextureCacheResource>());
        // Read before prepare_ui_frame, which may add or drop the viewport widget. Comparing the
        // two shows below whether the viewport went away in this frame.
        const bool had_viewport = ui_game_viewport(*ui).has_value();
        auto callbacks = prepare_ui_frame(*ui, target, world.resource_mut<UiInteractionQueue>(),
                                          ui::ui_clock_seconds(), data, &cursor);
        {
            // The callback refers to `scene`, which this block keeps alive for the length of the
            // call. A capture that arrives when there is no VFS is dropped.
            const auto* vfs = world.resource<VfsResource>();
            std::shared_ptr<vfs::SceneVfs> scene = vfs ? vfs->vfs : nullptr;
            process_ui_window_captures(
                *ui, target != nullptr ? target->state.get() : nullptr,
                [&scene](const std::string& handle, std::vector<std::uint8_t> png) {
                    if (scene) scene->render_surfaces().store_capture(handle, std::move(png));
                });
        }
        // std::exchange leaves an empty list behind as it hands the requests over, so each one is
        // served once, and a request made while they are being rendered waits for the next frame.
        if (auto* targets = world.resource_mut<UiTargetRequests>();
            targets != nullptr && !targets->requests.empty())
            render_ui_targets(*ui, target != nullptr ? target->state.get() : nullptr,
                              world.resource_mut<TextureCacheResource>(),
                              std::exchange(targets->requests, {}));
        // Scripts get the mouse only over the viewport widget the game is drawn in.
        if (const auto& viewport = ui_game_viewport(*ui)) {
            // The widget's rectangle is in points while the game viewport is in pixels: at 2
            // pixels per point, {10, 20, 300, 200} becomes {20, 40, 600, 400}.
            const float ppp = ui->pixels_per_point;
            if (!world.contains_resource<GameViewport>()) world.insert_resource(GameViewport{});
            world.resource_mut<GameViewport>()->rect =
                std::array<float, 4>{viewport->rect[0] * ppp, viewport->rect[1] * ppp,
                                     viewport->rect[2] * ppp, viewport->rect[3] * ppp};
        } else if (had_viewport) {
            // Runs only on the frame in which the widget disappears. A UI that had no viewport
            // widget leaves an existing GameViewport as it is.
            if (auto* gone = world.resource_mut<GameViewport>()) gone->rect.reset();
        }
        // The focus is decided only from fresh draw data; on other frames the last answer stays,
        // so it does not flicker between UI and game.
        if (auto* input = world.resource_mut<InputResource>(); input != nullptr && data->fresh) {
            // Any of the first three mouse buttons counts as held, so a drag that began in the UI
            // can keep the input there.
            const auto& held = input->mouse_buttons;
            input->ui_focused = ui_captures_input(*ui, held[0] || held[1] || held[2]);
        }
        if (callbacks.empty()) return;
        // Created only when there is a callback to store. The callbacks are appended, so those
        // still waiting in the list keep their place ahead of the new ones.
        if (!world.resource<ScriptFrameRequests>()) world.insert_resource(ScriptFrameRequests{});
        auto* requests = world.resource_mut<ScriptFrameRequests>();
        for (auto& callback : callbacks)
            requests->ui_callbacks.push_back(std::move(callback));
    });
}

ecs::Entry render_frame_entry() {
    return timed("render", "render_frame", [](ecs::World& world) {
        // Settings are applied before the frame is drawn, so a changed setting shows in this very
        // frame. Without a VFS this part is skipped and the frame is drawn with the settings in
        // force.
        if (const auto* resource = world.resource<VfsResource>(); resource && resource->vfs) {
            const vfs::SceneVfs& scene_vfs = *resource->vfs;
            apply_render_settings(world,
                                  [&](std::string_view key) { return scene_vfs.setting(key); });
            // Lasts across frames, so the anisotropy level can be compared with the one applied
            // before instead of being set anew each frame. It belongs to the process and not to
            // one world.
            static AnisotropyMemo anisotropy;
            // The scripts start from the world's level: otherwise their default (1) would read
            // as the samplers' level, and asking for 1 would change nothing.
            if (auto world_level =
                    apply_anisotropy_settings(anisotropy, scene_vfs.setting("render.anisotropy"),
                                              scripting::rendering_settings().anisotropy))
                scripting::seed_rendering_anisotropy(static_cast<int>(*world_level));
        }
        render_frame(world);
    });
}

// The last link of post_render: ended any earlier, the frame's input state would be gone before
// the systems that read it had run.
ecs::Entry clear_input_frame_state_entry() {
    return ecs::system("clear_input_frame_state", [](ecs::OptionalResMut<InputResource> input,
                                                     ecs::OptionalRes<SystemProfiler> profiler) {
        double start = engine_clock_ms();
        // The resource is optional, and get() gives null when the world has no input.
        if (InputResource* state = input.get()) state->end_frame();
        // The label is written out here and has to equal what system_label gives for "post_render"
        // and this system's name, or its timings would land under another entry.
        if (profiler)
            warn_slow_system(profiler->get(), "system.schedule.post_render.clear_input_frame_state",
                             start);
    });
}

}  // namespace vorn::engine
