/*
 * Registers the area's script namespaces: four as functions that return row builders, two as
 * installers that set up their module on a Lua state themselves. The functions are handed over
 * uncalled, so no Lua state is needed here.
 */
#include "vorn_scripting/physics/bind_physics.hpp"

#include "vorn_scripting/binding_modules.hpp"
#include "vorn_scripting/ffi_callbacks/animation_table.hpp"
#include "vorn_scripting/ffi_callbacks/camera_table.hpp"
#include "vorn_scripting/ffi_callbacks/input_table.hpp"
#include "vorn_scripting/ffi_callbacks/physics_table.hpp"
#include "vorn_scripting/ffi_callbacks/skeleton_table.hpp"

namespace vorn::scripting {

void bind_physics(BindingRegistry& registry) {
    registry.add_table("camera", true, camera_functions);
    registry.add_table("cameraBindings", true, camera_bindings_functions);
    registry.add_table("animation", true, animation_functions);
    registry.add_table("physics", true, physics_functions);
    registry.add_module("skeleton", install_skeleton_module);
    registry.add_module("input", install_input_module);
}

}  // namespace vorn::scripting
