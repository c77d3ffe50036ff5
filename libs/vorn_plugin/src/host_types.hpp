#pragma once
// The types of the plugin world as the host declares them.

#include "wasm/wasm.hpp"

namespace vorn::plugin::detail {

struct WorldTypes {
    wasm::CTypeRef string, boolean, u8, u32, u64, f32, bytes, strings, log_level, output_config,
        channel_layout, stream_config, arg_decl, return_decl, method_decl, namespace_decl, manifest,
        call_request, call_response, plugin_event, tick_result, f32_stream;
};
const WorldTypes& world_types();

}  // namespace vorn::plugin::detail
namespace vorn::plugin {
struct PluginHostState;
}
namespace vorn::plugin::detail {
// The `vorn-audio` interface; a definition that fails leaves its text in `failure`.
void define_audio(wasm::Linker& linker, PluginHostState& state, std::string& failure);

inline constexpr const char* kPluginInterface = "vorn:plugin/plugin@0.1.0";

}  // namespace vorn::plugin::detail
