/*
 * Turns a plugin file on disk into a running, initialized plugin, and keeps a process-wide table
 * of which plugin serves which namespace. A load goes through reading, compiling, instantiating,
 * manifest and init in that order, and the first failure ends it with a text that tells the step.
 * The directory scan runs the same load on each subdirectory and logs failures instead of passing
 * them on. The table is separate from loading: callers fill it themselves, and its mutex guards
 * each access.
 */
#include "vorn_plugin/loader.hpp"

#include <vorn_log/log.hpp>

#include <fstream>
#include <iterator>

namespace vorn::plugin {
namespace {

namespace fs = std::filesystem;

// The size is checked before the buffer is allocated, so an oversized file costs no memory. An
// empty file gives an empty vector and is left for the compile step to judge.
Result<std::vector<uint8_t>> read_plugin_file(const fs::path& path) {
    std::error_code ec;
    auto size = fs::file_size(path, ec);
    if (ec) return make_error(ec.message());
    if (size > kMaxPluginFileBytes)
        return make_error("the file is larger than " + std::to_string(kMaxPluginFileBytes >> 20) +
                          " MiB");
    std::ifstream in(path, std::ios::binary);
    if (!in) return make_error("cannot open the file");
    std::vector<uint8_t> bytes(size);
    if (size > 0 &&
        !in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size)))
        return make_error("cannot read the file");
    return bytes;
}

// The name comes from the folder: `plugins/greeter/plugin.wasm` gives "greeter", while a bare
// `plugin.wasm` has no parent and gives "unknown".
std::string plugin_name_of(const fs::path& wasm_path) {
    auto name = wasm_path.parent_path().filename().string();
    return name.empty() ? "unknown" : name;
}

struct Namespaces {
    std::mutex mutex;
    std::vector<PluginNamespaceEntry> entries;
};
// Allocated once and never freed, so the table can still be used while static objects are being
// destroyed.
Namespaces& namespaces() {
    static auto* table = new Namespaces();
    return *table;
}

}  // namespace

Result<LoadedPlugin> load_plugin(const fs::path& wasm_path, const PluginHostServices& services,
                                 const PluginLimits& limits) {
    const std::string path = wasm_path.string();
    auto bytes = read_plugin_file(wasm_path);
    if (!bytes) return make_error("Failed to read " + path + ": " + bytes.error());
    auto component = wasm::compile_component(*bytes);
    if (!component) return make_error("Failed to compile " + path + ": " + component.error());

    LoadedPlugin loaded;
    loaded.name = plugin_name_of(wasm_path);
    // The folder name goes to the instance as well, and its error is returned as it is because it
    // already carries its own prefix.
    auto plugin = instantiate_plugin(**component, loaded.name, services, limits);
    if (!plugin) return make_error(plugin.error());
    loaded.plugin = std::move(*plugin);

    auto manifest = call_manifest(loaded.plugin);
    if (!manifest) return make_error("manifest() wasm trap: " + manifest.error());
    loaded.manifest = std::move(*manifest);
    auto init = call_init(loaded.plugin, "{}");
    if (!init) return make_error("init() wasm trap: " + init.error());
    // Here the call completed but the plugin refused, so returning drops the instance.
    if (*init) return make_error("init() plugin error: " + **init);
    if (!log::runtime_profile())
        VORN_INFO("Plugin '{}' initialized ({} namespace(s) declared)", loaded.name,
                  loaded.manifest.namespaces.size());
    return loaded;
}

std::vector<LoadedPlugin> load_plugins_from_dir(const std::string& dir,
                                                const PluginHostServices& services,
                                                const PluginLimits& limits) {
    std::vector<LoadedPlugin> loaded;
    std::error_code ec;
    if (!fs::exists(dir, ec) || ec) {
        if (!log::runtime_profile())
            VORN_INFO("Plugin directory does not exist, skipping: {}", dir);
        return loaded;
    }
    fs::directory_iterator it(dir, ec);
    if (ec) {
        VORN_WARN("Failed to read plugin directory {}: {}", dir, ec.message());
        return loaded;
    }
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        // Errors about one entry use their own code, so an unreadable entry is skipped while `ec`
        // keeps watching the iteration itself.
        std::error_code entry_ec;
        if (!it->is_directory(entry_ec) || entry_ec) continue;
        fs::path wasm_path = it->path() / "plugin.wasm";
        if (!fs::exists(wasm_path, entry_ec) || entry_ec) continue;
        auto plugin = load_plugin(wasm_path, services, limits);
        if (!plugin) {
            VORN_ERROR("Failed to load plugin {}: {}", wasm_path.string(), plugin.error());
            continue;
        }
        if (!log::runtime_profile())
            VORN_INFO("Loaded plugin '{}' v{} ({} namespace(s))", plugin->name,
                      plugin->manifest.version, plugin->manifest.namespaces.size());
        loaded.push_back(std::move(*plugin));
    }
    return loaded;
}

// Removal and insertion happen under one lock, so a reader never finds the name missing in
// between. The latest registration wins.
void record_plugin_namespace(PluginNamespaceEntry entry) {
    auto& table = namespaces();
    std::lock_guard lock(table.mutex);
    std::erase_if(table.entries,
                  [&](const PluginNamespaceEntry& e) { return e.name == entry.name; });
    table.entries.push_back(std::move(entry));
}

// Returns a copy, which stays valid after the lock is released and the entry is replaced.
std::optional<PluginNamespaceEntry> find_plugin_namespace(const std::string& name) {
    auto& table = namespaces();
    std::lock_guard lock(table.mutex);
    for (const auto& e : table.entries)
        if (e.name == name) return e;
    return std::nullopt;
}

}  // namespace vorn::plugin
