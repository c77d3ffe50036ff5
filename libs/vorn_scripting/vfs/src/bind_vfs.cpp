/*
 * Adds five script tables to the registry, pairing each name with the function that builds its
 * rows. The builders are handed over uncalled, so add_table decides when they run.
 */
#include "vorn_scripting/vfs/bind_vfs.hpp"

#include "vorn_scripting/binding_modules.hpp"
#include "vorn_scripting/ffi_callbacks/asset_table.hpp"
#include "vorn_scripting/ffi_callbacks/model_tables.hpp"
#include "vorn_scripting/ffi_callbacks/vfs_table.hpp"

namespace vorn::scripting {

void bind_vfs(BindingRegistry& registry) {
    registry.add_table("asset", true, asset_functions);
    registry.add_table("packages", true, packages_functions);
    registry.add_table("model", true, model_functions);
    registry.add_table("vfs", true, vfs_functions);
    registry.add_table("content", true, content_functions);
}

}  // namespace vorn::scripting
