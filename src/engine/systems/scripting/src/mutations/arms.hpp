#pragma once
// Arms of the hierarchy, gameplay, world-binding, cursor, data-request, browser,
// visualization and error-dispatch kinds. The immediate forms take the world and answer
// whether the command was applied; the router forms work inside a run.

#include <ecs/world.h>
#include <glm/mat4x4.hpp>
#include <vorn_scripting/mutation.hpp>

#include "mutations/router_context.hpp"

namespace vorn::engine::detail {

// The entity's local matrix composed with those of its ancestors, nearest first, over at
// most 64 levels; an entity without a transform contributes the identity.
inline constexpr int kHierarchyMatrixLevels = 64;
glm::mat4 hierarchy_world_matrix(const ecs::World& world, ecs::Entity entity);

bool apply_set_parent_now(ecs::World& world, const scripting::EntitySetParent& command);
bool apply_unparent_now(ecs::World& world, const scripting::EntityUnparent& command);
bool apply_gameplay_pause_now(ecs::World& world, bool paused);
bool apply_cursor_set_now(ecs::World& world, const scripting::CursorSet& command);
bool apply_cursor_clear_now(ecs::World& world);
bool apply_component_error_dispatch_now(ecs::World& world, const scripting::ComponentErrorDispatch& command);

// GpuBufferCreate, GpuBufferWrite, GpuBufferRead and GpuBufferDestroy on the renderer's named
// compute buffers; false when the world has no renderer. What the renderer refuses it logs,
// and a refused read fails under its key.
bool apply_gpu_buffer_command_now(ecs::World& world, const scripting::ScriptMutationCommand& command);
// The renderer's once-per-frame delivery: read-backs copied before now reach the script
// thread's registry as ready, those that could not start as failed.
void hand_over_compute_readbacks(ecs::World& world);

// Boot states 0 and 3 let gameplay run; so does a world without the init configuration.
bool world_boot_allows_logic(const ecs::World& world);

}  // namespace vorn::engine::detail

namespace vorn::engine::router {

void set_parent(RouterRun& run, PassState& pass, const scripting::EntitySetParent& command);
void unparent(RouterRun& run, PassState& pass, const scripting::EntityUnparent& command);
void gameplay_pause(RouterRun& run, bool paused);
void world_configure(RouterRun& run, const scripting::WorldConfigure& command);
void world_data_write(RouterRun& run, const scripting::WorldDataWrite& command);

void component_projection_set(RouterRun& run, const scripting::ComponentProjectionSet& command);
void component_type_unregister(RouterRun& run, const scripting::ComponentTypeUnregister& command);
void cursor_set(RouterRun& run, const scripting::CursorSet& command);
void data_request_add(RouterRun& run, const scripting::DataRequestAdd& command);
void entity_data_request_add(RouterRun& run, PassState& pass, const scripting::EntityDataRequestAdd& command);
void browser_open(const scripting::BrowserOpen& command);

void trigger_visualization(RouterRun& run, PassState& pass, const scripting::TriggerVisualization& command);
void track_visualization(RouterRun& run, const scripting::TrackVisualization& command);
void clear_visualization(RouterRun& run, PassState& pass, const scripting::ClearVisualization& command);
void clear_all_visualizations(RouterRun& run, PassState& pass);

void component_error_dispatch(RouterRun& run, const scripting::ComponentErrorDispatch& command);
void gpu_buffer_command(RouterRun& run, const scripting::ScriptMutationCommand& command);

}  // namespace vorn::engine::router
