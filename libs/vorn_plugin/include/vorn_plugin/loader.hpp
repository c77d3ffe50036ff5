#pragma once
// Loading plugins from the plugin directory: one subdirectory per plugin holding its
// `plugin.wasm`, the subdirectory's name being the plugin's name. Each is read, compiled,
// linked, asked for its manifest and initialised with "{}".

#include "vorn_plugin/host.hpp"

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vorn::plugin {

struct LoadedPlugin {
    std::string name;  // the directory's name; the manifest's own name routes nothing
    PluginManifest manifest;
    PluginInstance plugin;
};

// A plugin file larger than this is refused before it is read.
inline constexpr std::uintmax_t kMaxPluginFileBytes = 64ull << 20;

// Errors: "Failed to read {}: {}", "Failed to compile {}: {}", the linking texts of
// instantiate_plugin, "manifest() wasm trap: {}", "init() wasm trap: {}",
// "init() plugin error: {}".
Result<LoadedPlugin> load_plugin(const std::filesystem::path& wasm_path,
                                 const PluginHostServices& services,
                                 const PluginLimits& limits = {});

// Every plugin of the directory, in the order the system lists them; problems are logged
// and the plugin skipped.
std::vector<LoadedPlugin> load_plugins_from_dir(const std::string& dir,
                                                const PluginHostServices& services,
                                                const PluginLimits& limits = {});

// ---- Declared namespaces -------------------------------------------------------------------

struct PluginNamespaceEntry {
    std::string plugin;
    std::string name;
    std::vector<MethodDecl> methods;
};

// Replaces the entry of the same namespace name: the plugin loaded later serves it.
void record_plugin_namespace(PluginNamespaceEntry entry);
std::optional<PluginNamespaceEntry> find_plugin_namespace(const std::string& name);

}  // namespace vorn::plugin
