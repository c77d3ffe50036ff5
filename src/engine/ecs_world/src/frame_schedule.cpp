// The frame schedule: every system of the engine, in its schedule and order. Systems of
// other areas take the body their area supplied (provide_system); until then their place
// holds a system that only records its profiling label.

#include "vorn_engine/frame_schedule.hpp"

#include "vorn_engine/ecs_world.hpp"
#include "vorn_engine/engine_state_snapshot.hpp"
#include "vorn_engine/hierarchy.hpp"
#include "vorn_engine/input.hpp"
#include "vorn_engine/layer_commands.hpp"
#include "vorn_engine/outgoing_synced_calls.hpp"
#include "vorn_engine/behavior_systems.hpp"
#include "vorn_engine/callback_tables.hpp"
#include "vorn_engine/entity_details.hpp"
#include "vorn_engine/entity_hook_systems.hpp"
#include "vorn_engine/entity_query_cache.hpp"
#include "vorn_engine/frame_render.hpp"
#include "vorn_engine/frame_time.hpp"
#include "vorn_profiling/profiling.hpp"
#include "vorn_engine/script_mutations.hpp"
#include "vorn_engine/script_globals.hpp"
#include "vorn_engine/script_update.hpp"
#include "vorn_engine/script_wiring.hpp"
#include "vorn_engine/seed_boot_mode.hpp"
#include "vorn_engine/substrate/jobs.hpp"
#include "vorn_engine/sync_inbox.hpp"
#include "vorn_engine/trusted_vm.hpp"
#include "vorn_engine/vfs_sync.hpp"
#include "vorn_engine/world_events.hpp"
#include "vorn_startup/world_init_config.hpp"

#include <ecs/system.h>
#include <vorn_scripting/ffi_callbacks/entity_world.hpp>
#include <vorn_vfs/scene_vfs.hpp>

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace vorn::engine {
namespace {

std::string label_of(const char* stage, const char* name) { return system_label(stage, name); }

std::mutex provided_mutex;
std::map<std::pair<std::string, std::string>, SystemFactory>& provided() {
  static auto* table = new std::map<std::pair<std::string, std::string>, SystemFactory>();
  return *table;
}

// The systems the engine is built with (the scripting ones and the frame render). A body
// provided for the same place wins, which is how tests put a probe where one of these would run.
const std::map<std::pair<std::string, std::string>, SystemFactory>& scripting_systems() {
  static const auto* table = new std::map<std::pair<std::string, std::string>, SystemFactory>{
      {{"pre_update", "trusted_vm_init"}, [](const SystemPlace&) { return trusted_vm_init_system(); }},
      {{"pre_update", "tick_trusted_vm"},
       [](const SystemPlace& place) {
         return ecs::system(place.name, [](ecs::Res<FrameTime> time, ecs::ResMut<TrustedVm> trusted) {
           tick_trusted_vm(trusted.get(), time->delta);
         });
       }},
      {{"pre_update", "seed_boot_mode"}, [](const SystemPlace&) { return seed_boot_mode_system(); }},
      {{"pre_update", "advance_world_boot"}, [](const SystemPlace&) { return advance_world_boot_system(); }},
      {{"post_logic", "process_script_mutations_router"},
       [](const SystemPlace& place) {
         return ecs::system(place.name, [label = place.label](ecs::World& world) {
           double start = engine_clock_ms();
           // Layer requests become despawns, which this run then applies, and marker changes.
           apply_script_layer_commands(world);
           process_script_mutations_router(world);
           take_outgoing_synced_calls_for_broadcast(world);
           // The frame's script writes are in the world now and the rows they touched are marked
           // for re-fetching on the next read: the scripts' same-frame overlay has done its job.
           scripting::clear_entity_frame_overlay();
           if (const auto* profiler = world.resource<SystemProfiler>()) warn_slow_system(*profiler, label, start);
         });
       }},
      {{"post_logic", "process_code_exec_requests"},
       [](const SystemPlace& place) {
         return ecs::system(place.name, [label = place.label](ecs::World& world) {
           double start = engine_clock_ms();
           settle_script_promises();
           if (const auto* profiler = world.resource<SystemProfiler>()) warn_slow_system(*profiler, label, start);
         });
       }},
      {{"post_logic", "register_behavior_scripts"},
       [](const SystemPlace& place) { return register_behavior_scripts_system(place.name, place.label); }},
      {{"post_logic", "process_hook_events"},
       [](const SystemPlace& place) { return process_hook_events_system(place.name, place.label); }},
      {{"post_logic", "process_attribute_behaviors"},
       [](const SystemPlace& place) {
         return process_attribute_behaviors_system(place.name, place.label, [](const ecs::World& world) {
           const auto* time = world.resource<FrameTime>();
           return time ? static_cast<double>(time->frame_delta * time->time_scale) : 0.0;
         });
       }},
      {{"post_logic", "sync_behavior_registry"},
       [](const SystemPlace& place) { return sync_behavior_registry_system(place.name, place.label); }},
      {{"post_logic", "verify_despawns_completed"},
       [](const SystemPlace& place) { return verify_despawns_completed_system(place.name, place.label); }},
      {{"post_logic", "publish_all_vtables"},
       [](const SystemPlace& place) { return publish_all_vtables_system(place.name, place.label); }},
      {{"post_logic", "update_entity_query_cache"}, [](const SystemPlace&) { return update_entity_query_cache_system(); }},
      {{"post_logic", "process_pending_scripting_init"},
       [](const SystemPlace& place) {
         return ecs::system(place.name, [](ecs::World& world) {
           const auto* vfs = world.resource<VfsResource>();
           process_pending_scripting_init(world, vfs ? vfs->vfs.get() : nullptr);
         });
       }},
      {{"post_logic", "run_substrate_jobs"},
       [](const SystemPlace& place) {
         return ecs::system(place.name, [](ecs::World& world) { run_substrate_jobs(world, current_world_state()); });
       }},
      {{"post_logic", "publish_lua_state"},
       [](const SystemPlace& place) {
         return ecs::system(place.name, [label = place.label](ecs::Res<scripting::ScriptingResource> scripting,
                                                              ecs::OptionalRes<SystemProfiler> profiler) {
           double start = engine_clock_ms();
           publish_lua_state(scripting.get());
           if (profiler) warn_slow_system(profiler->get(), label, start);
         });
       }},
      {{"logic", "run_fixed_update_scripts"},
       [](const SystemPlace& place) {
         return ecs::system(place.name, [label = place.label](ecs::World& world) {
           double start = engine_clock_ms();
           const auto* time = world.resource<FrameTime>();
           const auto* scripting = world.resource<scripting::ScriptingResource>();
           if (time && scripting) run_fixed_update_scripts(*scripting, time->delta, &world);
           if (const auto* profiler = world.resource<SystemProfiler>()) warn_slow_system(*profiler, label, start);
         });
       }},
      {{"post_logic", "publish_script_globals"},
       [](const SystemPlace& place) {
         return ecs::system(place.name,
                            [label = place.label](ecs::World& world) { publish_script_globals(world, label); });
       }},
      {{"post_logic", "lua_update"},
       [](const SystemPlace& place) {
         return ecs::chain(update_entity_id_maps_system(place.name + ".entity_id_maps"),
                           ecs::system(place.name, [label = place.label](ecs::World& world) {
                             double start = engine_clock_ms();
                             const auto* time = world.resource<FrameTime>();
                             double dt = time ? static_cast<double>(time->frame_delta * time->time_scale) : 0.0;
                             std::optional<InputSample> sample;
                             if (const auto* input = world.resource<InputResource>()) {
                               sample.emplace();
                               sample->keys_held = input->keys.size();
                               sample->buttons = input->mouse_buttons;
                               sample->delta = input->mouse_delta;
                               sample->scroll = input->scroll_delta;
                               sample->cursor = input->mouse_position;
                               if (const auto* viewport = world.resource<GameViewport>()) sample->viewport = viewport->rect;
                             }
                             lua_update(world, dt, sample ? &*sample : nullptr);
                             if (const auto* profiler = world.resource<SystemProfiler>())
                               warn_slow_system(*profiler, label, start);
                           }));
       }},
      {{"post_logic", "process_entity_details_requests_exclusive"},
       [](const SystemPlace& place) {
         return ecs::system(place.name, [label = place.label](ecs::World& world) {
           process_entity_details_requests_exclusive(world, label);
         });
       }},
      {{"post_logic", "sync_vfs_snapshot"},
       [](const SystemPlace& place) {
         return ecs::system(place.name, [label = place.label](ecs::OptionalRes<VfsResource> vfs,
                                                              ecs::OptionalRes<SceneLighting> lighting,
                                                              ecs::OptionalRes<SkySettings> sky,
                                                              ecs::OptionalRes<SystemProfiler> profiler,
                                                              ecs::OptionalResMut<SnapshotSyncState> state) {
           SnapshotSources sources;
           if (lighting) {
             sources.lighting = lighting.get();
             sources.lighting_changed = lighting->is_changed();
           }
           if (sky) {
             sources.sky = sky.get();
             sources.sky_changed = sky->is_changed();
           }
           SnapshotSyncState scratch;
           vfs::VirtualResolver* resolver = vfs && vfs.get()->vfs ? &vfs.get()->vfs->resolver() : nullptr;
           sync_vfs_snapshot(resolver, sources, state ? *state.get() : scratch, profiler.get(), label);
         });
       }},
      {{"render", "render_frame"},
       [](const SystemPlace& place) {
         return ecs::system(place.name, [label = place.label](ecs::World& world) {
           double start = engine_clock_ms();
           render_frame(world);
           if (const auto* profiler = world.resource<SystemProfiler>()) warn_slow_system(*profiler, label, start);
         });
       }},
  };
  return *table;
}

std::optional<ecs::Entry> provided_entry(const std::string& stage, const std::string& name,
                                         const std::string& instance_name) {
  SystemFactory factory;
  {
    std::lock_guard lock(provided_mutex);
    auto it = provided().find({stage, name});
    if (it != provided().end()) factory = it->second;
  }
  if (!factory) {
    auto builtin = scripting_systems().find({stage, name});
    if (builtin == scripting_systems().end()) return std::nullopt;
    factory = builtin->second;
  }
  return factory(SystemPlace{stage, instance_name, system_label(stage, instance_name)});
}

ecs::Entry profiled(const char* stage, const char* name) {
  if (auto entry = provided_entry(stage, name, name)) return std::move(*entry);
  return ecs::system(name, [label = label_of(stage, name)](ecs::OptionalRes<SystemProfiler> profiler) {
    double start = engine_clock_ms();
    if (profiler) warn_slow_system(profiler->get(), label, start);
  });
}

ecs::Entry unprofiled(const char* stage, const char* name) {
  if (auto entry = provided_entry(stage, name, name)) return std::move(*entry);
  return ecs::system(name, []() {});
}

// Exclusive systems hold the world, so they look the profiler up themselves.
ecs::Entry exclusive(const char* stage, const char* name) {
  if (auto entry = provided_entry(stage, name, name)) return std::move(*entry);
  return ecs::system(name, [label = label_of(stage, name)](ecs::World& world) {
    double start = engine_clock_ms();
    if (const auto* profiler = world.resource<SystemProfiler>()) warn_slow_system(*profiler, label, start);
  });
}

// The visualization pass runs the mutation router's body a third time, under its own name.
ecs::Entry process_viz_mutations() {
  if (auto entry = provided_entry("post_logic", "process_script_mutations_router", "process_viz_mutations"))
    return std::move(*entry);
  return exclusive("post_logic", "process_viz_mutations");
}

// The five steps of the transform chain; measured only in post_logic.
ecs::Entry transform_chain(bool measured) {
  auto label = [&](const char* step) -> std::optional<std::string> {
    if (!measured) return std::nullopt;
    return system_label("post_logic", std::string("hierarchy.") + step);
  };
  return ecs::chain(sync_simple_transforms_entry(label("sync_simple_transforms")),
                    mark_dirty_trees_entry(label("mark_dirty_trees")), propagate_parent_transforms_entry(),
                    apply_viz_transform_entry(label("apply_viz_transform")),
                    sync_object_transforms_from_global_entry(label("sync_object_transforms_from_global")));
}

}  // namespace

std::string system_label(std::string_view stage, std::string_view name) {
  return "system.schedule." + std::string(stage) + "." + std::string(name);
}

void provide_system(std::string_view stage, std::string_view name, SystemFactory factory) {
  std::lock_guard lock(provided_mutex);
  provided()[{std::string(stage), std::string(name)}] = std::move(factory);
}

void clear_provided_systems() {
  std::lock_guard lock(provided_mutex);
  provided().clear();
}

namespace {

void clear_input_frame_state(ecs::OptionalResMut<InputResource> input, ecs::OptionalRes<SystemProfiler> profiler) {
  double start = engine_clock_ms();
  if (InputResource* state = input.get()) state->end_frame();
  if (profiler) warn_slow_system(profiler->get(), "system.schedule.post_render.clear_input_frame_state", start);
}

ecs::Entry clear_input_frame_state_entry() { return ecs::system("clear_input_frame_state", clear_input_frame_state); }

ecs::Condition bootstrap_gate() {
  return ecs::condition("bootstrap_gate_open", [](ecs::OptionalRes<WorldInitConfigResource> init) {
    return bootstrap_gate_open(init ? &init->get() : nullptr);
  });
}

ecs::Condition gameplay() {
  return ecs::condition("gameplay_running", [](ecs::OptionalRes<WorldInitConfigResource> init,
                                               ecs::OptionalRes<GameplayPaused> paused) {
    return bootstrap_gate_open(init ? &init->get() : nullptr) && !paused && materialization_gate_open();
  });
}

ecs::Condition multiplayer() {
  return ecs::condition("multiplayer_active",
                        [](ecs::OptionalRes<SyncInbox> sync) { return static_cast<bool>(sync); });
}

std::mutex materialization_mutex;
std::function<bool()>& materialization_gate() {
  static auto* gate = new std::function<bool()>();
  return *gate;
}

}  // namespace

bool bootstrap_gate_open(const WorldInitConfigResource* init) {
  if (init == nullptr) return true;
  BootstrapPhase phase = init->config.bootstrap_phase;
  return phase == BootstrapPhase::Idle || phase == BootstrapPhase::Ready;
}

void set_materialization_gate(std::function<bool()> gate) {
  std::lock_guard lock(materialization_mutex);
  materialization_gate() = std::move(gate);
}

bool materialization_gate_open() {
  std::function<bool()> gate;
  {
    std::lock_guard lock(materialization_mutex);
    gate = materialization_gate();
  }
  return !gate || gate();
}

void build_frame_schedules(FrameSchedules& schedules) {
  // clang-format off
  // pre_update: data requests, the trusted VM and boot, then physics and transforms behind
  // the bootstrap gate.
  schedules.pre_update.add(ecs::chain(profiled("pre_update", "update_request_messages"),
      profiled("pre_update", "process_background_loader"),
      profiled("pre_update", "process_request_intents"),
      profiled("pre_update", "process_inflight_requests")));
  schedules.pre_update.add(unprofiled("pre_update", "trusted_vm_init"));
  schedules.pre_update.add(unprofiled("pre_update", "tick_trusted_vm"));
  schedules.pre_update.add(unprofiled("pre_update", "seed_boot_mode"));
  schedules.pre_update.add(unprofiled("pre_update", "publish_bound_world"));
  schedules.pre_update.add(unprofiled("pre_update", "apply_runtime_data_changes"));
  schedules.pre_update.add(profiled("pre_update", "advance_world_boot"));
  schedules.pre_update.add(profiled("pre_update", "observe_live_connection"));
  schedules.pre_update.add(profiled("pre_update", "sky_update"));
  schedules.pre_update.add(ecs::chain(profiled("pre_update", "cleanup_removed_physics_entities"),
      profiled("pre_update", "sync_physics_active_state"),
      profiled("pre_update", "save_previous_transforms"),
      profiled("pre_update", "save_physics_state"),
      profiled("pre_update", "validate_animation_requires_skeleton"),
      profiled("pre_update", "create_and_update_animation_players"),
      profiled("pre_update", "resolve_pending_collider_geometry"),
      profiled("pre_update", "create_physics_bodies"),
      unprofiled("pre_update", "create_standalone_colliders"),
      profiled("pre_update", "create_physics_joints"),
      transform_chain(false),
      profiled("pre_update", "add_needs_ragdoll_system"),
      profiled("pre_update", "create_ragdoll_system"),
      profiled("pre_update", "apply_bone_colliders_to_skeletons"),
      profiled("pre_update", "sync_skeleton_bone_colliders")).run_if(bootstrap_gate()));

  // logic: the fixed step, run as often as the frame step asks.
  schedules.logic.add(ecs::chain(profiled("logic", "sync_collider_scale"),
      profiled("logic", "apply_velocity"),
      profiled("logic", "sync_kinematic_to_physics"),
      profiled("logic", "sync_standalone_colliders_to_transform"),
      profiled("logic", "sync_physics_properties"),
      profiled("logic", "sync_physics_joint_motors"),
      profiled("logic", "apply_velocity_to_physics"),
      profiled("logic", "process_animation_commands"),
      profiled("logic", "update_animation_time"),
      profiled("logic", "sync_animation_bones_to_ragdoll"),
      profiled("logic", "apply_root_motion"),
      profiled("logic", "reset_physics_forces"),
      profiled("logic", "update_wheel_colliders"),
      profiled("logic", "physics_step"),
      profiled("logic", "sync_physics_body_states"),
      profiled("logic", "capture_physics_interpolation"),
      profiled("logic", "run_fixed_update_scripts")).run_if(gameplay()));

  // post_logic: VFS changes, scripts, requests and sync; the transform chain twice.
  // Peers' VFS writes and the save notices reach scripts once a frame, after the first
  // application of the VFS changes.
  schedules.post_logic.add(ecs::chain(profiled("post_logic", "apply_vfs_mutations"),
      pump_world_events_entry("pump_world_events")));
  schedules.post_logic.add(exclusive("post_logic", "process_vfs_entity_mutations_exclusive"));
  schedules.post_logic.add(profiled("post_logic", "process_pending_scripting_init"));
  schedules.post_logic.add(ecs::chain(profiled("post_logic", "sync_from_physics"),
      profiled("post_logic", "update_grounded"),
      profiled("post_logic", "sync_active_animations")).run_if(gameplay()));
  schedules.post_logic.add(ecs::chain(transform_chain(true),
      profiled("post_logic", "interpolate_physics_transforms"),
      profiled("post_logic", "update_picking")).run_if(bootstrap_gate()));
  schedules.post_logic.add(profiled("post_logic", "register_behavior_scripts").run_if(bootstrap_gate()));
  schedules.post_logic.add(profiled("post_logic", "process_hook_events").run_if(gameplay()));
  schedules.post_logic.add(profiled("post_logic", "process_attribute_behaviors").run_if(gameplay()));
  schedules.post_logic.add(profiled("post_logic", "process_agent_stream_events").run_if(bootstrap_gate()));
  schedules.post_logic.add(profiled("post_logic", "sync_behavior_registry").run_if(bootstrap_gate()));
  schedules.post_logic.add(profiled("post_logic", "inject_relay_url_from_spacetime"));
  schedules.post_logic.add(profiled("post_logic", "auto_connect_relay"));
  schedules.post_logic.add(profiled("post_logic", "publish_lua_state"));
  schedules.post_logic.add(ecs::chain(profiled("post_logic", "receive_sync_messages"),
      profiled("post_logic", "apply_pending_vfs_changes"),
      unprofiled("post_logic", "pump_loopback_sync")).run_if(multiplayer()));
  schedules.post_logic.add(profiled("post_logic", "broadcast_vfs_changes"));
  schedules.post_logic.add(unprofiled("post_logic", "resolve_library_dependencies"));
  schedules.post_logic.add(exclusive("post_logic", "run_substrate_jobs").after("publish_all_vtables"));
  schedules.post_logic.add(exclusive("post_logic", "process_script_mutations_router").run_if(bootstrap_gate()));
  schedules.post_logic.add(unprofiled("post_logic", "retry_pending_sync_applies").run_if(multiplayer()));
  schedules.post_logic.add(unprofiled("post_logic", "apply_received_sync_calls").run_if(multiplayer()));
  schedules.post_logic.add(profiled("post_logic", "verify_despawns_completed").run_if(bootstrap_gate()));
  schedules.post_logic.add(exclusive("post_logic", "publish_all_vtables").before("lua_update").before("process_code_exec_requests").before("process_tool_requests").run_if(bootstrap_gate()));
  schedules.post_logic.add(ecs::chain(ecs::chain(profiled("post_logic", "cs.sync_mesh_instance_added"),
      profiled("post_logic", "cs.sync_mesh_instance_changed"),
      profiled("post_logic", "cs.sync_mesh_instance_removed")),
      ecs::chain(profiled("post_logic", "cs.sync_light_added"),
      profiled("post_logic", "cs.sync_light_changed"),
      profiled("post_logic", "cs.sync_light_removed")),
      ecs::chain(profiled("post_logic", "cs.sync_sky_added"),
      profiled("post_logic", "cs.sync_sky_changed"),
      profiled("post_logic", "cs.sync_sky_removed")),
      ecs::chain(profiled("post_logic", "cs.sync_camera_to_camera_data"),
      profiled("post_logic", "cs.sync_text_instance"),
      profiled("post_logic", "cs.sync_text_instance_removed")),
      ecs::chain(profiled("post_logic", "cs.sync_material_ref"),
      profiled("post_logic", "cs.sync_material_ref_removed")),
      ecs::chain(profiled("post_logic", "cs.sync_audio_source_added"),
      profiled("post_logic", "cs.sync_audio_source_changed"),
      profiled("post_logic", "cs.sync_audio_source_removed"),
      profiled("post_logic", "cs.sync_audio_spatial_positions"),
      profiled("post_logic", "cs.sync_audio_listener"),
      profiled("post_logic", "cs.pump_streaming_audio"))).run_if(bootstrap_gate()));
  schedules.post_logic.add(unprofiled("post_logic", "update_tessellation").after("cs.sync_mesh_instance_changed").run_if(bootstrap_gate()));
  schedules.post_logic.add(unprofiled("post_logic", "apply_simulated_input").before("lua_update").run_if(bootstrap_gate()));
  schedules.post_logic.add(profiled("post_logic", "publish_script_globals").before("lua_update").before("process_code_exec_requests").before("process_tool_requests").after("apply_simulated_input"));
  schedules.post_logic.add(profiled("post_logic", "lua_update").run_if(bootstrap_gate()));
  schedules.post_logic.add(profiled("post_logic", "process_tool_requests").run_if(bootstrap_gate()));
  schedules.post_logic.add(exclusive("post_logic", "process_entity_details_requests_exclusive").run_if(bootstrap_gate()));
  schedules.post_logic.add(profiled("post_logic", "process_request_messages").run_if(bootstrap_gate()));
  schedules.post_logic.add(ecs::chain(profiled("post_logic", "process_code_exec_requests"),
      exclusive("post_logic", "process_script_mutations_router"),
      publish_engine_state_snapshot_entry(label_of("post_logic", "publish_engine_state_snapshot")),
      profiled("post_logic", "finalize_code_exec_results"),
      profiled("post_logic", "tick_visualizations"),
      process_viz_mutations()).run_if(bootstrap_gate()));
  schedules.post_logic.add(profiled("post_logic", "process_mcp_call_requests").run_if(bootstrap_gate()));
  schedules.post_logic.add(profiled("post_logic", "process_http_requests").run_if(bootstrap_gate()));
  schedules.post_logic.add(profiled("post_logic", "process_ws_requests"));
  schedules.post_logic.add(profiled("post_logic", "apply_vfs_mutations"));
  schedules.post_logic.add(exclusive("post_logic", "process_vfs_entity_mutations_exclusive"));
  schedules.post_logic.add(ecs::chain(ecs::apply_commands_point(),
      evaluate_transform_constraints_entry(label_of("post_logic", "evaluate_transform_constraints")),
      transform_chain(true),
      profiled("post_logic", "apply_pending_renderable_slots")).run_if(bootstrap_gate()));
  schedules.post_logic.add(profiled("post_logic", "update_entity_query_cache"));
  schedules.post_logic.add(unprofiled("post_logic", "sync_vfs_snapshot"));
  schedules.post_logic.add(ecs::chain(profiled("post_logic", "edit_mode_auto_sync"),
      profiled("post_logic", "sync_scene_rooms"),
      profiled("post_logic", "broadcast_entity_spawns"),
      profiled("post_logic", "process_sync_registrations"),
      profiled("post_logic", "broadcast_component_adds"),
      profiled("post_logic", "broadcast_component_removes"),
      profiled("post_logic", "broadcast_entity_despawns"),
      profiled("post_logic", "broadcast_outgoing_rpcs"),
      profiled("post_logic", "broadcast_outgoing_custom_rpcs"),
      profiled("post_logic", "broadcast_outgoing_events"),
      profiled("post_logic", "sync_transforms"),
      profiled("post_logic", "gather_and_send_deltas"),
      profiled("post_logic", "flush_and_tick_diagnostics")).run_if(multiplayer()));

  // render: uploads, transforms, animation, then scene extraction and the frame.
  schedules.render.add(ecs::chain(profiled("render", "upload_video_frames"),
      profiled("render", "upload_models_to_gpu"),
      profiled("render", "upload_textures_to_gpu"),
      profiled("render", "prepare_materials"),
      transform_chain(false),
      profiled("render", "sync_component_renderables"),
      unprofiled("render", "apply_pending_renderable_slots"),
      profiled("render", "setup_render_instances"),
      ecs::chain(unprofiled("render", "sync_mesh_instance_flags"),
      unprofiled("render", "patch_render_scene_flags"),
      hierarchy_gate_entry()),
      profiled("render", "add_skeleton_for_anim_graphs"),
      profiled("render", "evaluate_anim_graphs"),
      profiled("render", "drain_pose_buffer_sinks"),
      ecs::group(profiled("render", "update_skinning_from_bone_entities"),
      profiled("render", "update_animation_bone_transforms")),
      profiled("render", "reset_bind_pose_transforms"),
      profiled("render", "apply_bone_attachments"),
      profiled("render", "sync_animation_bones_to_ragdoll")));
  schedules.render.add(ecs::chain(profiled("render", "update_gpu_entity_visuals"),
      profiled("render", "update_gpu_object_data"),
      unprofiled("render", "upload_instance_transforms"),
      unprofiled("render", "copy_transforms_to_previous"),
      unprofiled("render", "dispatch_mesh_transform_compose"),
      profiled("render", "prepare_ui_rendering"),
      profiled("render", "extract_render_scene"),
      unprofiled("render", "run_gpu_skinning"),
      profiled("render", "process_camera_renders"),
      profiled("render", "sync_point_lights"),
      profiled("render", "render_offscreen_cameras"),
      profiled("render", "process_ui_window_captures"),
      profiled("render", "process_vfs_texture_captures"),
      unprofiled("render", "prepare_render_models"),
      profiled("render", "render_frame")).after("sync_animation_bones_to_ragdoll"));

  // post_render: end-of-frame clean-up.
  schedules.post_render.add(ecs::chain(cleanup_marked_entities_entry(label_of("post_render", "cleanup_marked_entities")),
      profiled("post_render", "cleanup_stopped_animations"),
      clear_input_frame_state_entry()));
  // clang-format on
}

}  // namespace vorn::engine
