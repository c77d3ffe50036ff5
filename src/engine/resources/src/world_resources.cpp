/*
 * Builds the starting values of several world resources: the engine's shader modules, a material
 * registry seeded from a module list, a shell environment and an audio engine. The environment is
 * a map in memory behind a shared mutex, and its readers receive copies.
 */
#include "vorn_engine/world_resources.hpp"

#include <vorn_audio/engine.hpp>

namespace vorn::engine {

// Only the names are filled in here; the modules' source is left empty.
std::vector<ShaderModule> engine_shader_modules() {
    static constexpr std::string_view kNames[] = {"@builtin::shaderModules.engine_bindings",
                                                  "@builtin::shaderModules.shadow_bias",
                                                  "@builtin::shaderModules.depth",
                                                  "@builtin::shaderModules.shadows",
                                                  "vorn::scene_depth",
                                                  "@builtin::shaderModules.pbr_shading",
                                                  "@builtin::shaderModules.texturing",
                                                  "vorn::surface",
                                                  "vorn::sky",
                                                  "vorn::post",
                                                  "vorn::screen"};
    std::vector<ShaderModule> modules;
    for (std::string_view name : kNames)
        modules.push_back({std::string(name), {}});
    return modules;
}

MaterialRegistryResource MaterialRegistryResource::seeded(
    const std::vector<ShaderModule>& modules) {
    MaterialRegistryResource registry;
    // Listing the name here makes it built-in: register_material refuses it, and resolve lets a
    // parent chain end at it.
    registry.materials.push_back("default");
    for (const ShaderModule& module : modules)
        registry.shader_modules[module.name] = module.source;
    return registry;
}

// Starts from fixed values and does not read the environment of the real process.
ShellEnvironment::ShellEnvironment()
    : values_{{"HOME", "/home/kelpin"},
              {"USER", "kelpin"},
              {"SHELL", "/bin/bash"},
              {"LANG", "en_US.UTF-8"},
              {"PATH", "/usr/local/bin:/usr/bin:/bin"},
              {"TERM", "xterm-256color"},
              {"PWD", "/home/kelpin"},
              {"HOSTNAME", "kpin"}} {}

void ShellEnvironment::set(const std::string& name, const std::string& value) {
    // Writing takes the lock alone, while get and snapshot share it and can run side by side.
    std::unique_lock lock(mutex_);
    values_[name] = value;
}

std::optional<std::string> ShellEnvironment::get(const std::string& name) const {
    std::shared_lock lock(mutex_);
    auto it = values_.find(name);
    if (it == values_.end()) return std::nullopt;
    return it->second;
}

// The copy is made under the lock, so the caller can walk it while others call set.
std::map<std::string, std::string> ShellEnvironment::snapshot() const {
    std::shared_lock lock(mutex_);
    return values_;
}

// Each call builds a new engine; copies of the returned resource's pointer share it.
AudioEngineResource start_audio_engine() {
    return AudioEngineResource{std::make_shared<vorn::audio::AudioEngine>()};
}

}  // namespace vorn::engine
