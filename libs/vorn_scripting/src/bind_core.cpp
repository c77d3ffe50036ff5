#include "vorn_scripting/bind_core.hpp"

#include "vorn_scripting/av_table.hpp"
#include "vorn_scripting/binding_modules.hpp"
#include "vorn_scripting/blob_staging.hpp"
#include "vorn_scripting/engine_mode_api.hpp"
#include "vorn_scripting/ffi_callbacks/closing_globals.hpp"
#include "vorn_scripting/ffi_callbacks/debugger.hpp"
#include "vorn_scripting/ffi_callbacks/lsp_table.hpp"
#include "vorn_scripting/ffi_callbacks/task_table.hpp"
#include "vorn_scripting/video_table.hpp"

namespace vorn::scripting {

void bind_core(BindingRegistry& registry) {
    registry.add_table("task", false, task_functions);
    registry.add_table("native_queue", true, native_queue_functions);
    registry.add_table("engineSettings", true, engine_settings_namespace_functions);
    registry.add_table("mode", true, mode_namespace_functions);
    registry.add_table("lsp", true, lsp_functions);
    registry.add_table("debugger", true, debugger_functions);
    registry.add_module("blobs", install_blobs_module);
    registry.add_module("__blobs", install_blobs_module);
    registry.add_module("av", install_av_module);
    registry.add_module("__video", install_video_module);
}

}  // namespace vorn::scripting
