// The frame schedule: every system of the engine, in its schedule and order. A place whose
// system has a body takes it from the function that makes its entry (frame_systems.hpp and
// the areas' headers); a place without one is named in the unbuilt list below, so that what
// the frame does not do yet is written down in one place and logged at start-up.

#include "vorn_engine/frame_schedule.hpp"

#include "frame_systems.hpp"
#include "picking.hpp"
#include "script_services.hpp"
#include "script_websocket.hpp"

#include "vorn_engine/audio_systems.hpp"
#include "vorn_engine/ecs_world.hpp"
#include "vorn_engine/engine_state_snapshot.hpp"
#include "vorn_engine/frame_time.hpp"
#include "vorn_engine/hierarchy.hpp"
#include "vorn_engine/client_cache_systems.hpp"
#include "vorn_engine/live_session.hpp"
#include "vorn_engine/render_sync.hpp"
#include "vorn_engine/content_sync.hpp"
#include "vorn_engine/sync_inbox.hpp"
#include "vorn_engine/sync_systems.hpp"
#include "vorn_engine/world_events.hpp"
#include "vorn_live_session/spacetime_client.hpp"
#include "vorn_profiling/profiling.hpp"
#include "vorn_startup/world_init_config.hpp"

#include <fmt/format.h>
#include <ecs/system.hpp>
#include <vorn_log/log.hpp>

#include <array>
#include <mutex>
#include <optional>
#include <string>

namespace vorn::engine {
namespace {

// The places whose system has no body yet, in schedule order. A system that gets a body
// leaves this list in the same change (a test holds the list to the schedule).
constexpr std::array kUnbuiltSystems = std::to_array<UnbuiltSystem>({
    {"pre_update", "cleanup_removed_physics_entities"},
    {"pre_update", "sync_physics_active_state"},
    {"pre_update", "create_standalone_colliders"},
    {"pre_update", "add_needs_ragdoll_system"},
    {"pre_update", "create_ragdoll_system"},
    {"pre_update", "sync_skeleton_bone_colliders"},
    {"logic", "sync_kinematic_to_physics"},
    {"logic", "sync_standalone_colliders_to_transform"},
    {"logic", "sync_physics_joint_motors"},
    {"logic", "apply_velocity_to_physics"},
    {"logic", "sync_animation_bones_to_ragdoll"},
    {"logic", "apply_root_motion"},
    {"post_logic", "process_agent_stream_events"},
    {"post_logic", "resolve_library_dependencies"},
    {"post_logic", "retry_pending_sync_applies"},
    {"post_logic", "apply_received_sync_calls"},
    {"post_logic", "cs.sync_light_added"},
    {"post_logic", "cs.sync_light_changed"},
    {"post_logic", "cs.sync_light_removed"},
    {"post_logic", "cs.sync_material_ref"},
    {"post_logic", "cs.sync_material_ref_removed"},
    {"post_logic", "process_http_requests"},
    {"render", "sync_mesh_instance_flags"},
    {"render", "patch_render_scene_flags"},
    {"render", "update_skinning_from_bone_entities"},
    {"render", "sync_animation_bones_to_ragdoll"},
    {"render", "extract_render_scene"},
    {"render", "sync_point_lights"},
    {"render", "process_ui_window_captures"},
    {"render", "process_vfs_texture_captures"},
    {"render", "prepare_render_models"},
});

// Keeps a place in the schedule for a system that has no body. The caller's factory wins when one
// is set; otherwise an empty system takes the name. The name matters even then: the second render
// chain is ordered after "sync_animation_bones_to_ragdoll", which is itself such a place.
ecs::Entry placeholder(std::string_view stage, std::string_view name,
                       const UnbuiltBody& unbuilt_body) {
    // The factory's entry goes in unchanged, so it has to carry `name` itself wherever another
    // entry orders against that name.
    if (unbuilt_body) return unbuilt_body(stage, name);
    return ecs::system(std::string(name), []() {});
}

// For entries that take a finished label as an argument: label_of("post_logic",
// "process_ws_requests") gives "system.schedule.post_logic.process_ws_requests".
std::string label_of(const char* stage, const char* name) {
    return system_label(stage, name);
}

// The five steps of the transform chain; measured only in post_logic.
ecs::Entry transform_chain(bool measured) {
    // Without `measured` each step gets nullopt in place of a label, as in pre_update and render.
    // With it, mark_dirty_trees is labelled
    // "system.schedule.post_logic.hierarchy.mark_dirty_trees". Post_logic runs the chain twice a
    // frame and both runs share these labels.
    auto label = [&](const char* step) -> std::optional<std::string> {
        if (!measured) return std::nullopt;
        return system_label("post_logic", std::string("hierarchy.") + step);
    };
    // The chain fixes the order: local changes and dirty marks come before the propagation that
    // uses them, and object transforms are taken from the global ones last. The propagation step
    // is handed no label, even when `measured` is set.
    return ecs::chain(
        sync_simple_transforms_entry(label("sync_simple_transforms")),
        mark_dirty_trees_entry(label("mark_dirty_trees")), propagate_parent_transforms_entry(),
        apply_viz_transform_entry(label("apply_viz_transform")),
        sync_object_transforms_from_global_entry(label("sync_object_transforms_from_global")));
}

// Evaluated by the schedule for the entry or whole chain it is attached to. A world without a
// WorldInitConfigResource passes null, which bootstrap_gate_open reads as open, so such a world is
// not held back.
ecs::Condition bootstrap_gate() {
    return ecs::condition("bootstrap_gate_open",
                          [](ecs::OptionalRes<WorldInitConfigResource> init) {
                              return bootstrap_gate_open(init ? &init->get() : nullptr);
                          });
}

// Open only when the boot phase allows it, no GameplayPaused resource exists and the
// materialization gate is open. The mere presence of GameplayPaused pauses; nothing in it is read.
// The materialization callback comes last in the && chain, so it is not called while either of the
// other two already says no.
ecs::Condition gameplay() {
    return ecs::condition("gameplay_running", [](ecs::OptionalRes<WorldInitConfigResource> init,
                                                 ecs::OptionalRes<GameplayPaused> paused) {
        return bootstrap_gate_open(init ? &init->get() : nullptr) && !paused &&
               materialization_gate_open();
    });
}

// Tests that a SyncInbox exists, not that a session is connected. Systems behind this condition
// therefore still have to cope with an inbox whose session is offline.
ecs::Condition multiplayer() {
    return ecs::condition("multiplayer_active",
                          [](ecs::OptionalRes<SyncInbox> sync) { return static_cast<bool>(sync); });
}

// A multiplayer system's run, timed under its label like every other frame system.
template <class Run>
ecs::Entry timed_multiplayer_entry(const char* name, Run run) {
    // The label is built once, when the schedule is built, and kept in the closure, so a frame
    // pays for no string building here.
    return ecs::system(name, [run, label = system_label("post_logic", name)](ecs::World& world) {
        const double start = engine_clock_ms();
        run(world);
        // The profiler is looked up after the run, so no pointer into the world is held while the
        // run may change its resources. Without a profiler the run still happens, only unmeasured.
        if (const auto* profiler = world.resource<SystemProfiler>())
            warn_slow_system(*profiler, label, start);
    });
}

// The plain-function form of timed_multiplayer_entry. It adds timing but no run condition: the
// caller attaches run_if(multiplayer()) where it is wanted, and auto_connect_relay is added
// without it.
ecs::Entry multiplayer_entry(const char* name, void (*run)(ecs::World&)) {
    return timed_multiplayer_entry(name, run);
}

// Fills the config's relay address from the live session's module config. It polls: each guard
// below simply returns, and as the entry has no run condition the next frame tries again until
// every guard passes.
ecs::Entry inject_relay_url_from_spacetime_entry() {
    return timed_multiplayer_entry("inject_relay_url_from_spacetime", [](ecs::World& world) {
        const auto* live = world.resource<SpacetimeClientResource>();
        auto* init = world.resource_mut<WorldInitConfigResource>();
        // An address that is already set wins over the one from the session, and it makes the
        // later frames return here cheaply, before the connection is asked for anything.
        if (!live || !init || init->config.relay_url) return;
        if (connection_state(*live).kind != live_session::ConnectionState::Kind::Connected) return;
        auto client = connection_client(*live);
        if (!client) return;
        const auto rows = client->all_module_config();
        // Being connected does not mean that the rows have arrived. An empty table is waited out
        // rather than reported, and it has to be caught before front() is called on it.
        if (rows.empty()) return;
        // Only the first row counts; further rows are ignored.
        inject_relay_url(init->config, rows.front().relay_url);
    });
}

// Sits between receive_sync_messages and process_multiplayer_requests in one chain, so writes and
// deletes left in the inbox by the receiving step reach the VFS in the same frame, before the
// requests are handled.
ecs::Entry apply_pending_vfs_changes_entry() {
    return timed_multiplayer_entry("apply_pending_vfs_changes", [](ecs::World& world) {
        auto* sync = world.resource_mut<SyncInbox>();
        const auto* vfs = world.resource<VfsResource>();
        // The VfsResource can exist while its `vfs` pointer is still empty, so both are checked.
        // Pending changes stay in the inbox until there is a VFS to take them.
        if (!sync || !vfs || !vfs->vfs) return;
        if (sync->pending_vfs_writes.empty() && sync->pending_vfs_deletes.empty()) return;
        apply_pending_vfs_changes(*sync, *vfs->vfs);
    });
}

// Passes the frame's own length, not the fixed step and without time_scale, so slow motion does
// not stretch the interval the sender measures. Without FrameTime the interval is zero.
ecs::Entry gather_and_send_deltas_entry() {
    return timed_multiplayer_entry("gather_and_send_deltas", [](ecs::World& world) {
        const auto* time = world.resource<FrameTime>();
        gather_and_send_deltas(world, time ? time->frame_delta : 0.0);
    });
}

// The last link of the outgoing chain: it has to follow the broadcasts and the deltas, or what
// they produced in this frame would wait for the next flush. It gets the same unscaled frame
// length as the delta step.
ecs::Entry flush_and_tick_diagnostics_entry() {
    return timed_multiplayer_entry("flush_and_tick_diagnostics", [](ecs::World& world) {
        const auto* time = world.resource<FrameTime>();
        flush_and_tick_diagnostics(world, time ? time->frame_delta : 0.0);
    });
}

// Guards the function object returned by materialization_gate(), not the running of the gate.
// Whoever touches that reference must hold this lock.
std::mutex materialization_mutex;
std::function<bool()>& materialization_gate() {
    // Created on first use and never deleted, so the gate stays usable for code that still asks
    // for it while static objects are being destroyed at exit.
    static auto* gate = new std::function<bool()>();
    return *gate;
}

}  // namespace

// The one place that builds the names timings are recorded under: stage "logic" and name
// "physics_step" give "system.schedule.logic.physics_step". Labels written out as literals
// elsewhere have to match this form.
std::string system_label(std::string_view stage, std::string_view name) {
    return "system.schedule." + std::string(stage) + "." + std::string(name);
}

// The span points at a constant array with static storage, so callers may keep it for as long as
// the program runs.
std::span<const UnbuiltSystem> unbuilt_systems() {
    return kUnbuiltSystems;
}

// Logs once per process, however many worlds or threads call it. The stage is part of each printed
// name because sync_animation_bones_to_ragdoll is on the list twice, for logic and for render.
void log_unbuilt_systems() {
    static std::once_flag logged;
    std::call_once(logged, [] {
        std::string names;
        for (const UnbuiltSystem& place : kUnbuiltSystems)
            names += fmt::format("{}{}.{}", names.empty() ? "" : ", ", place.stage, place.name);
        VORN_DEBUG("frame systems not built yet ({}): {}", kUnbuiltSystems.size(), names);
    });
}

// Idle and Ready are open, any other phase is closed, and a null config is open. A phase added to
// the enum is therefore closed until it is named here.
bool bootstrap_gate_open(const WorldInitConfigResource* init) {
    if (init == nullptr) return true;
    BootstrapPhase phase = init->config.bootstrap_phase;
    return phase == BootstrapPhase::Idle || phase == BootstrapPhase::Ready;
}

// Replaces the gate for the whole process, not for one world. Passing an empty function removes
// it, and materialization_gate_open() then answers true.
void set_materialization_gate(std::function<bool()> gate) {
    std::lock_guard lock(materialization_mutex);
    materialization_gate() = std::move(gate);
}

bool materialization_gate_open() {
    std::function<bool()> gate;
    {
        // The gate is copied under the lock and called after the lock is released. A gate that
        // itself calls set_materialization_gate would otherwise block on this non-recursive mutex,
        // and a slow one would hold up other threads. The price is that a gate may still be
        // running just after it was replaced, so what it captures must outlive that call.
        std::lock_guard lock(materialization_mutex);
        gate = materialization_gate();
    }
    return !gate || gate();
}

// before() and after() refer to systems by name, so renaming an entry means searching this
// function for strings that mention it. A condition on a chain covers every link of it.
void build_frame_schedules(FrameSchedules& schedules, const UnbuiltBody& unbuilt_body) {
    auto unbuilt = [&unbuilt_body](const char* stage, const char* name) {
        return placeholder(stage, name, unbuilt_body);
    };
    // clang-format off
  // pre_update: data requests, the trusted VM and boot, then physics and transforms behind
  // the bootstrap gate.
  schedules.pre_update.add(ecs::chain(update_request_messages_entry(),
      process_background_loader_entry(),
      process_request_intents_entry(),
      process_inflight_requests_entry()));
  // The entries from here to the physics chain carry no bootstrap condition, so they run in each
  // boot phase.
  schedules.pre_update.add(trusted_vm_init_entry());
  schedules.pre_update.add(tick_trusted_vm_entry());
  schedules.pre_update.add(seed_boot_mode_entry());
  schedules.pre_update.add(reflect_world_identity_to_ffi_system());
  schedules.pre_update.add(apply_runtime_data_cache_system());
  // This must stay outside the bootstrap gate: a step that carries the boot forward could never
  // finish it from behind a gate that waits for the boot to end.
  schedules.pre_update.add(advance_world_boot_entry());
  schedules.pre_update.add(observe_live_connection_system());
  schedules.pre_update.add(sky_update_entry());
  // The two save steps come before bodies, joints and transforms are worked on, so they copy the
  // values the last frame left. Pending collider geometry is resolved before the bodies that need
  // it, and bodies are made before the joints that connect them.
  schedules.pre_update.add(ecs::chain(unbuilt("pre_update", "cleanup_removed_physics_entities"),
      unbuilt("pre_update", "sync_physics_active_state"),
      save_previous_transforms_entry(),
      save_physics_state_entry(),
      validate_animation_requires_skeleton_entry(),
      create_and_update_animation_players_entry(),
      resolve_pending_collider_geometry_entry(),
      create_physics_bodies_entry(),
      unbuilt("pre_update", "create_standalone_colliders"),
      create_physics_joints_entry(),
      transform_chain(false),
      unbuilt("pre_update", "add_needs_ragdoll_system"),
      unbuilt("pre_update", "create_ragdoll_system"),
      apply_bone_colliders_to_skeletons_entry(),
      unbuilt("pre_update", "sync_skeleton_bone_colliders")).run_if(bootstrap_gate()));

  // logic: the fixed step, run as often as the frame step asks.
  schedules.logic.add(ecs::chain(sync_collider_scale_entry(),
      apply_velocity_entry(),
      unbuilt("logic", "sync_kinematic_to_physics"),
      unbuilt("logic", "sync_standalone_colliders_to_transform"),
      sync_physics_properties_entry(),
      unbuilt("logic", "sync_physics_joint_motors"),
      unbuilt("logic", "apply_velocity_to_physics"),
      process_animation_commands_entry(),
      update_animation_time_entry(),
      unbuilt("logic", "sync_animation_bones_to_ragdoll"),
      unbuilt("logic", "apply_root_motion"),
      reset_physics_forces_entry(),
      update_wheel_colliders_entry(),
      physics_step_entry(),
      sync_physics_body_states_entry(),
      capture_physics_interpolation_entry(),
      run_fixed_update_scripts_entry()).run_if(gameplay()));

  // post_logic: VFS changes, scripts, requests and sync; the transform chain twice.
  // Peers' VFS writes and the save notices reach scripts once a frame, after the first
  // application of the VFS changes.
  schedules.post_logic.add(ecs::chain(apply_vfs_mutations_entry(),
      pump_world_events_entry("pump_world_events")));
  // This and apply_vfs_mutations run twice in post_logic: here for edits waiting at the start of
  // the stage, and again further down for those made by this frame's scripts. Neither run is
  // gated, so VFS edits also land during boot.
  schedules.post_logic.add(process_vfs_entity_mutations_entry());
  schedules.post_logic.add(process_pending_scripting_init_entry());
  // Gated on gameplay, so physics writes nothing back while the game is paused. The transform
  // chain below needs only the bootstrap gate, which keeps hierarchy edits working in a paused
  // world.
  schedules.post_logic.add(ecs::chain(sync_from_physics_entry(),
      update_grounded_entry(),
      sync_active_animations_entry()).run_if(gameplay()));
  // Interpolation follows the transform chain so that propagation does not overwrite it, and
  // picking comes last so that it works on the positions that result.
  schedules.post_logic.add(ecs::chain(transform_chain(true),
      interpolate_physics_transforms_entry(),
      update_picking_entry()).run_if(bootstrap_gate()));
  // Behaviors register in a paused world too; the hook events and attribute behaviors below wait
  // for gameplay.
  schedules.post_logic.add(register_behavior_scripts_entry().run_if(bootstrap_gate()));
  schedules.post_logic.add(process_hook_events_entry().run_if(gameplay()));
  schedules.post_logic.add(process_attribute_behaviors_entry().run_if(gameplay()));
  schedules.post_logic.add(unbuilt("post_logic", "process_agent_stream_events").run_if(bootstrap_gate()));
  schedules.post_logic.add(sync_behavior_registry_entry().run_if(bootstrap_gate()));
  // Neither this nor auto_connect_relay takes the multiplayer condition, so both also run in a
  // world that has no SyncInbox.
  schedules.post_logic.add(inject_relay_url_from_spacetime_entry());
  schedules.post_logic.add(multiplayer_entry("auto_connect_relay", auto_connect_relay));
  schedules.post_logic.add(publish_lua_state_entry());
  schedules.post_logic.add(ecs::chain(multiplayer_entry("receive_sync_messages", receive_sync_messages),
      apply_pending_vfs_changes_entry(),
      ecs::system("process_multiplayer_requests", process_multiplayer_requests)).run_if(multiplayer()));
  schedules.post_logic.add(broadcast_vfs_changes_entry());
  schedules.post_logic.add(unbuilt("post_logic", "resolve_library_dependencies"));
  // The order comes from after(), since publish_all_vtables is added further down. The jobs
  // themselves carry no bootstrap condition although the publishing does.
  schedules.post_logic.add(run_substrate_jobs_entry().after("publish_all_vtables"));
  // The first of three runs of the router in post_logic. It takes the writes already queued; the
  // two in the code-execution chain take those made by executed code and by visualizations.
  schedules.post_logic.add(process_script_mutations_router_entry().run_if(bootstrap_gate()));
  schedules.post_logic.add(unbuilt("post_logic", "retry_pending_sync_applies").run_if(multiplayer()));
  schedules.post_logic.add(unbuilt("post_logic", "apply_received_sync_calls").run_if(multiplayer()));
  schedules.post_logic.add(verify_despawns_completed_entry().run_if(bootstrap_gate()));
  // Scripts call into the engine through these tables, so they are published before each of the
  // three systems named here that run script code or tools.
  schedules.post_logic.add(publish_all_vtables_entry().before("lua_update").before("process_code_exec_requests").before("process_tool_requests").run_if(bootstrap_gate()));
  // Each inner chain handles one kind of component in the order added, changed, removed, and the
  // outer chain runs the kinds one after another. The "cs." prefix belongs to the system names, so
  // an ordering against them has to include it, as update_tessellation does below.
  schedules.post_logic.add(ecs::chain(ecs::chain(sync_mesh_instance_added_entry(),
      sync_mesh_instance_changed_entry(),
      sync_mesh_instance_removed_entry()),
      ecs::chain(unbuilt("post_logic", "cs.sync_light_added"),
      unbuilt("post_logic", "cs.sync_light_changed"),
      unbuilt("post_logic", "cs.sync_light_removed")),
      ecs::chain(sync_sky_added_entry(),
      sync_sky_changed_entry(),
      sync_sky_removed_entry()),
      ecs::chain(sync_camera_to_camera_data_entry(),
      sync_text_instance_entry(),
      sync_text_instance_removed_entry()),
      ecs::chain(unbuilt("post_logic", "cs.sync_material_ref"),
      unbuilt("post_logic", "cs.sync_material_ref_removed")),
      ecs::chain(sync_audio_source_added_entry(),
      sync_audio_source_changed_entry(),
      sync_audio_source_removed_entry(),
      sync_audio_spatial_positions_entry(),
      sync_audio_listener_entry(),
      pump_streaming_audio_entry())).run_if(bootstrap_gate()));
  schedules.post_logic.add(update_tessellation_entry().after("cs.sync_mesh_instance_changed").run_if(bootstrap_gate()));
  schedules.post_logic.add(apply_simulated_input_entry().before("lua_update").run_if(bootstrap_gate()));
  // Together with the line above this gives simulated input, then globals, then lua_update, so
  // scripts read globals that already reflect the simulated input. Unlike its neighbours it has no
  // bootstrap condition.
  schedules.post_logic.add(publish_script_globals_entry().before("lua_update").before("process_code_exec_requests").before("process_tool_requests").after("apply_simulated_input"));
  schedules.post_logic.add(lua_update_entry().run_if(bootstrap_gate()));
  schedules.post_logic.add(process_tool_requests_entry().run_if(bootstrap_gate()));
  schedules.post_logic.add(process_entity_details_requests_entry().run_if(bootstrap_gate()));
  schedules.post_logic.add(process_request_messages_entry().run_if(bootstrap_gate()));
  // Executed code only queues its world writes. The router applies them, the snapshot then shows
  // the result, and only after that are the results finalized, so a caller reads a state that
  // includes its own changes. The last link applies what the visualization scripts queued and has
  // its own name to tell it from the first router.
  schedules.post_logic.add(ecs::chain(process_code_exec_requests_entry(),
      process_script_mutations_router_entry(),
      publish_engine_state_snapshot_entry(label_of("post_logic", "publish_engine_state_snapshot")),
      finalize_code_exec_results_entry(),
      tick_visualizations_entry(),
      process_script_mutations_router_entry("process_viz_mutations")).run_if(bootstrap_gate()));
  schedules.post_logic.add(process_mcp_call_requests_entry(label_of("post_logic", "process_mcp_call_requests")).run_if(bootstrap_gate()));
  schedules.post_logic.add(unbuilt("post_logic", "process_http_requests").run_if(bootstrap_gate()));
  // Not gated, so open sockets are served during boot as well.
  schedules.post_logic.add(process_ws_requests_entry(label_of("post_logic", "process_ws_requests")));
  schedules.post_logic.add(apply_vfs_mutations_entry());
  schedules.post_logic.add(process_vfs_entity_mutations_entry());
  // Deferred commands are flushed first, so entities and components queued earlier in the frame
  // exist when constraints and transforms are worked out. The second transform chain then carries
  // this frame's script writes down to the children before render.
  schedules.post_logic.add(ecs::chain(ecs::apply_commands_point(),
      evaluate_transform_constraints_entry(label_of("post_logic", "evaluate_transform_constraints")),
      transform_chain(true),
      apply_pending_renderable_slots_entry()).run_if(bootstrap_gate()));
  schedules.post_logic.add(update_entity_query_cache_entry());
  schedules.post_logic.add(sync_vfs_snapshot_entry());
  // Outgoing order matters to the receiving side: spawns go out before component adds, transforms
  // and deltas, so a peer hears of an entity before it gets data about it.
  schedules.post_logic.add(ecs::chain(multiplayer_entry("edit_mode_auto_sync", edit_mode_auto_sync),
      multiplayer_entry("sync_scene_rooms", sync_scene_rooms),
      multiplayer_entry("broadcast_entity_spawns", broadcast_entity_spawns),
      multiplayer_entry("process_sync_registrations", process_sync_registrations),
      multiplayer_entry("broadcast_component_adds", broadcast_component_adds),
      multiplayer_entry("broadcast_component_removes", broadcast_component_removes),
      multiplayer_entry("broadcast_entity_despawns", broadcast_entity_despawns),
      multiplayer_entry("broadcast_outgoing_rpcs", broadcast_outgoing_rpcs),
      multiplayer_entry("broadcast_outgoing_custom_rpcs", broadcast_outgoing_custom_rpcs),
      multiplayer_entry("broadcast_outgoing_events", broadcast_outgoing_events),
      multiplayer_entry("sync_transforms", sync_transforms),
      gather_and_send_deltas_entry(),
      flush_and_tick_diagnostics_entry()).run_if(multiplayer()));

  // render: uploads, transforms, animation, then scene extraction and the frame.
  schedules.render.add(ecs::chain(upload_video_frames_entry(),
      upload_models_to_gpu_entry(),
      upload_textures_to_gpu_entry(),
      prepare_materials_entry(),
      transform_chain(false),
      sync_component_renderables_entry(),
      apply_pending_renderable_slots_entry(false),
      setup_render_instances_entry(),
      ecs::chain(unbuilt("render", "sync_mesh_instance_flags"),
      unbuilt("render", "patch_render_scene_flags"),
      hierarchy_gate_entry()),
      add_skeleton_for_anim_graphs_entry(),
      evaluate_anim_graphs_entry(),
      drain_pose_buffer_sinks_entry(),
      ecs::group(unbuilt("render", "update_skinning_from_bone_entities"),
      update_animation_bone_transforms_entry()),
      reset_bind_pose_transforms_entry(),
      apply_bone_attachments_entry(),
      unbuilt("render", "sync_animation_bones_to_ragdoll")));
  // The named system is the last link of the chain above, so this one starts after all of that
  // chain. If that link moves or is renamed, this string has to follow, or object data may be
  // uploaded before the poses are final.
  schedules.render.add(ecs::chain(update_gpu_entity_visuals_entry(),
      update_gpu_object_data_entry(),
      refresh_parent_world_matrices_entry(),
      copy_transforms_to_previous_entry(),
      dispatch_mesh_transform_compose_entry(),
      prepare_ui_rendering_entry(),
      unbuilt("render", "extract_render_scene"),
      run_gpu_skinning_entry(),
      process_camera_renders_entry(),
      unbuilt("render", "sync_point_lights"),
      render_offscreen_cameras_entry(),
      unbuilt("render", "process_ui_window_captures"),
      unbuilt("render", "process_vfs_texture_captures"),
      unbuilt("render", "prepare_render_models"),
      render_frame_entry()).after("sync_animation_bones_to_ragdoll"));

  // post_render: end-of-frame clean-up.
  schedules.post_render.add(ecs::chain(cleanup_marked_entities_entry(label_of("post_render", "cleanup_marked_entities")),
      cleanup_stopped_animations_entry(),
      clear_input_frame_state_entry()));
    // clang-format on
}

}  // namespace vorn::engine
