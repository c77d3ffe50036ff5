#include "vorn_scripting/world/bind_world.hpp"

#include "vorn_scripting/binding_modules.hpp"
#include "vorn_scripting/ffi_callbacks/component_tables.hpp"
#include "vorn_scripting/ffi_callbacks/engine_state_tables.hpp"
#include "vorn_scripting/ffi_callbacks/multiplayer_table.hpp"
#include "vorn_scripting/ffi_callbacks/scene_tables.hpp"
#include "vorn_scripting/ffi_callbacks/vcs_table.hpp"
#include "vorn_scripting/ffi_callbacks/world_binding_table.hpp"
#include "vorn_scripting/ffi_callbacks/world_data_tables.hpp"
#include "vorn_scripting/ffi_callbacks/world_tables.hpp"

namespace vorn::scripting {

void bind_world(BindingRegistry& registry) {
    registry.add_table("modules", false, module_watch_functions);
    registry.add_table("cursor", false, cursor_functions);
    registry.add_table("mcp", false, mcp_functions);
    registry.add_table("ws", false, ws_functions);
    registry.add_table("world", true, world_functions);
    registry.add_table("components", true, components_functions);
    registry.add_table("modules", true, module_reload_functions);
    registry.add_table("library", true, library_functions);
    registry.add_table("live", false, live_functions);
    registry.add_table("pause", true, pause_functions);
    registry.add_table("gameplay", true, gameplay_functions);
    registry.add_table("timescale", true, timescale_functions);
    registry.add_table("trustedBridge", true, trusted_bridge_functions);
    registry.add_table("scene_swap", true, scene_swap_functions);
    registry.add_table("scene_load", true, scene_load_functions);
    registry.add_table("save", true, save_functions);
    registry.add_table("layers", true, layers_functions);
    registry.add_table("player", true, player_functions);
    registry.add_table("connected_users", true, connected_users_functions);
    registry.add_table("spacetime_vcs", true, spacetime_vcs_functions);
    registry.add_table("sync", true, sync_functions);
    registry.add_table("vcs", true, vcs_functions);
    registry.add_table("world_data", true, world_data_functions);
    registry.add_table("multiplayer", true, multiplayer_session_functions);
    registry.add_extension("__world", world_binding_functions);
}

}  // namespace vorn::scripting
