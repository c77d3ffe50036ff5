#include "vorn_scripting/substrate/bind_substrate.hpp"

#include "vorn_scripting/binding_modules.hpp"
#include "vorn_scripting/ffi_callbacks/jobs_table.hpp"
#include "vorn_scripting/ffi_callbacks/substrate_table.hpp"

namespace vorn::scripting {

void bind_substrate(BindingRegistry& registry) {
    registry.add_table("substrate", true, substrate_functions);
    registry.add_table("jobs", true, jobs_functions);
    registry.add_module("nx", install_nx_module);
    registry.add_module("__nx", install_nx_module);
}

}  // namespace vorn::scripting
