#pragma once
// The schedule entries of the systems that have a body, each made by a named function: the
// frame schedule (frame_schedule.cpp) places them. Each entry carries the system's name, and
// a measured one records its run under its label "system.schedule.<stage>.<name>".

#include <ecs/schedule.hpp>

#include <string>

namespace vorn::engine {

// ---- pre_update -------------------------------------------------------------------------------
// The data-request chain, in its order.
ecs::Entry update_request_messages_entry();
ecs::Entry process_background_loader_entry();
ecs::Entry process_request_intents_entry();
ecs::Entry process_inflight_requests_entry();
ecs::Entry trusted_vm_init_entry();
ecs::Entry tick_trusted_vm_entry();
ecs::Entry seed_boot_mode_entry();
ecs::Entry advance_world_boot_entry();
ecs::Entry sky_update_entry();
ecs::Entry save_previous_transforms_entry();
ecs::Entry save_physics_state_entry();
ecs::Entry validate_animation_requires_skeleton_entry();
ecs::Entry create_and_update_animation_players_entry();
ecs::Entry resolve_pending_collider_geometry_entry();
ecs::Entry create_physics_bodies_entry();
ecs::Entry create_physics_joints_entry();
ecs::Entry apply_bone_colliders_to_skeletons_entry();

// ---- logic ------------------------------------------------------------------------------------
ecs::Entry reset_physics_forces_entry();
ecs::Entry apply_bone_attachments_entry();
ecs::Entry apply_velocity_entry();
ecs::Entry sync_collider_scale_entry();
ecs::Entry update_wheel_colliders_entry();
ecs::Entry process_animation_commands_entry();
ecs::Entry update_animation_time_entry();
ecs::Entry physics_step_entry();
ecs::Entry sync_physics_body_states_entry();
ecs::Entry capture_physics_interpolation_entry();
ecs::Entry run_fixed_update_scripts_entry();

// ---- post_logic -------------------------------------------------------------------------------
ecs::Entry process_request_messages_entry();
ecs::Entry upload_video_frames_entry();
ecs::Entry process_pending_scripting_init_entry();
ecs::Entry sync_from_physics_entry();
ecs::Entry sync_active_animations_entry();
ecs::Entry drain_pose_buffer_sinks_entry();
ecs::Entry update_animation_bone_transforms_entry();
ecs::Entry reset_bind_pose_transforms_entry();
ecs::Entry add_skeleton_for_anim_graphs_entry();
ecs::Entry evaluate_anim_graphs_entry();
ecs::Entry cleanup_stopped_animations_entry();
ecs::Entry sync_physics_properties_entry();
ecs::Entry update_grounded_entry();
ecs::Entry interpolate_physics_transforms_entry();
ecs::Entry register_behavior_scripts_entry();
ecs::Entry process_hook_events_entry();
ecs::Entry process_attribute_behaviors_entry();
ecs::Entry sync_behavior_registry_entry();
ecs::Entry publish_lua_state_entry();
ecs::Entry run_substrate_jobs_entry();
// Ages the live visualizations, runs their update scripts and ends the expired ones.
void tick_visualizations(ecs::World& world);
ecs::Entry tick_visualizations_entry();
// The router's body, under its own name or as the visualization pass (process_viz_mutations).
ecs::Entry process_script_mutations_router_entry(
    const std::string& name = "process_script_mutations_router");
ecs::Entry verify_despawns_completed_entry();
ecs::Entry publish_all_vtables_entry();
ecs::Entry apply_simulated_input_entry();
ecs::Entry publish_script_globals_entry();
ecs::Entry lua_update_entry();
ecs::Entry process_entity_details_requests_entry();
ecs::Entry process_code_exec_requests_entry();
ecs::Entry finalize_code_exec_results_entry();
ecs::Entry process_tool_requests_entry();
ecs::Entry update_entity_query_cache_entry();
ecs::Entry sync_vfs_snapshot_entry();

// ---- render and post_render -------------------------------------------------------------------
ecs::Entry apply_vfs_mutations_entry();
ecs::Entry process_vfs_entity_mutations_entry();
ecs::Entry prepare_ui_rendering_entry();
ecs::Entry render_frame_entry();
ecs::Entry clear_input_frame_state_entry();

}  // namespace vorn::engine
