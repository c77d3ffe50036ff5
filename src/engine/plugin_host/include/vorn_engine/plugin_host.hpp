#pragma once
// Start of the WebAssembly plugin host with its LLM provider.

#include "vorn_engine/async_runtime.hpp"
#include "vorn_engine/ecs_world.hpp"

#include <optional>
#include <string>

namespace vorn::engine {

struct PluginHostOptions {
    std::optional<std::string> llm_provider;
    std::optional<std::string> llm_model;
    std::optional<std::string> llm_base_url;
    std::optional<std::string> llm_api_key;  // never logged
    std::string plugin_dir = "data/plugins";
};

// Logs the chosen provider and loads the plugins from the plugin folder; waits until done.
void start_plugin_host(const std::shared_ptr<AsyncRuntimeHandle>& runtime, EcsWorld& world,
                       const PluginHostOptions& options);

}  // namespace vorn::engine
