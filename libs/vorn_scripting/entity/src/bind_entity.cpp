#include "vorn_scripting/entity/bind_entity.hpp"

#include "vorn_scripting/binding_modules.hpp"
#include "vorn_scripting/ffi_callbacks/entity_table.hpp"
#include "vorn_scripting/ffi_callbacks/native_entity_table.hpp"
#include "vorn_scripting/ffi_callbacks/native_tables.hpp"
#include "vorn_scripting/ffi_callbacks/reflect_module.hpp"

namespace vorn::scripting {

void bind_entity(BindingRegistry& registry) {
    // entity(idOrProxy) is the table itself, so the area makes it in two steps.
    registry.add_table("entity", false, register_entity_table);
    registry.add_table("native", true, native_functions);
    registry.add_table("native_transform", true, native_transform_functions);
    registry.add_table("native_entity", true, native_entity_functions);
    registry.add_table("locks", true, locks_functions);
    registry.add_module("reflect", install_reflect_module);
    registry.add_module("__reflect", install_reflect_module);
}

}  // namespace vorn::scripting
