/*
 * Adds the ui table to the binding registry, its rows supplied by ui::ui_functions.
 */
#include "vorn_scripting/ui/bind_ui.hpp"

#include "vorn_scripting/binding_modules.hpp"
#include "vorn_scripting/ui/ui_bindings.hpp"

namespace vorn::scripting {

void bind_ui(BindingRegistry& registry) {
    registry.add_table("ui", true, ui::ui_functions);
}

}  // namespace vorn::scripting
