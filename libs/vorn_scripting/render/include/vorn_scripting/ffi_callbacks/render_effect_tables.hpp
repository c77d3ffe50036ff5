#pragma once
// The rendering-side tables published after the profiling tables: `__postprocess` (full-screen
// effects), `__runtimeRes` (GPU resources scripts created at run time), `__environment`
// (reflection probes) and `__probeVolume` (irradiance volumes). Changes are queued for the
// renderer and take effect on its next frame; what the renderer reports comes back through the
// functions below.

#include "vorn_scripting/api_binding/api_function.hpp"
#include "vorn_scripting/script_value.hpp"

#include <array>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorn::scripting {

std::vector<ApiFunctionBuilder> postprocess_functions();
std::vector<ApiFunctionBuilder> runtime_res_functions();
std::vector<ApiFunctionBuilder> environment_functions();
std::vector<ApiFunctionBuilder> probe_volume_functions();

// ---- Post-process -------------------------------------------------------------------------------

struct PostEffect {
    std::string name, source, layer = "all", shader;
    double priority = 100;
    bool enabled = true;
    ScriptValue properties;  // the declared schema
    // Who registered it ("component", "entrypoint", "execute", "engine"), and the component.
    std::string origin = "execute";
    std::optional<std::string> owner;
    // The last setProperty value and setTexture path of each property.
    std::map<std::string, std::vector<double>> values;
    std::map<std::string, std::string> textures;
};
// The registered effects. The file view under /vorn/runtime/fx reads them from the threads of
// the shell and the agents, so every access holds the lock.
struct PostEffectRegistry {
    mutable std::mutex mutex;
    std::map<std::string, PostEffect> effects;
};
// The registry the bindings write: the one the world's bring-up installed, else one of the
// process's own.
std::shared_ptr<PostEffectRegistry> post_effect_registry();
void install_post_effect_registry(std::shared_ptr<PostEffectRegistry> registry);
// The view's contents: the registered names, and an effect's "meta.json" or "shader.wgsl".
std::vector<std::string> postprocess_feature_names(const PostEffectRegistry& registry);
std::optional<std::string> postprocess_feature_file(const PostEffectRegistry& registry,
                                                    std::string_view name, std::string_view file);
// One queued change; `op` is the function's name.
struct PostprocessCommand {
    std::string op, name;
    ScriptValue args;
};
std::vector<PostprocessCommand> take_postprocess_commands();
// The renderer's chain after it applied the commands: each effect with its compile error.
struct PostEffectReport {
    std::string name;
    std::optional<std::string> error;
};
void publish_postprocess_chain(std::vector<PostEffectReport> chain);

// ---- Reflection probes and irradiance volumes ---------------------------------------------------

struct EnvironmentCommand {
    std::string op;  // capture, captureToAsset, uploadFaces
    double slot = 0;
    std::array<double, 3> position{};
    std::string name;                    // captureToAsset
    std::array<std::string, 6> faces{};  // uploadFaces: +X, -X, +Y, -Y, +Z, -Z (PNG)
};
std::vector<EnvironmentCommand> take_environment_commands();
// The six PNG faces of a finished captureToAsset.
void deliver_capture_result(const std::string& name, std::array<std::string, 6> faces);

struct ProbeBlend {
    double x = 0, y = 0, z = 0, radius = 0;
};
std::vector<ProbeBlend> reflection_probes();

struct ProbeVolume {
    std::array<double, 3> bounds_min{}, bounds_max{};
    std::array<int, 3> res{};
    std::vector<float> sh;  // 36 floats per probe, X fastest
};
std::map<std::string, ProbeVolume> probe_volumes();

void reset_render_effect_state();

}  // namespace vorn::scripting
