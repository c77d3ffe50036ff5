#include "vorn_engine/plugin_host.hpp"

#include "vorn_engine/plugin_bridge.hpp"
#include "vorn_engine/world_resources.hpp"

#include <vorn_log/crash.hpp>
#include <vorn_log/log.hpp>
#include <vorn_plugin/driver.hpp>
#include <vorn_plugin/loader.hpp>
#include <vorn_scripting/task_runner.hpp>

#include <cstdlib>
#include <future>

namespace vorn::engine {
namespace {

// A namespace becomes a Luau global: only an identifier can be one.
bool is_identifier(const std::string& name) {
    if (name.empty() || std::isdigit(static_cast<unsigned char>(name[0]))) return false;
    for (unsigned char c : name)
        if (!std::isalnum(c) && c != '_') return false;
    return true;
}

// Registers the plugin's namespaces and starts its driver; the name of the loaded plugin.
std::string start_plugin(plugin::LoadedPlugin loaded) {
    const bool quiet = log::runtime_profile();
    for (const auto& ns : loaded.manifest.namespaces) {
        if (!is_identifier(ns.name)) {
            VORN_WARN(
                "Plugin '{}' declares namespace '{}', which is not a script identifier; "
                "it is left out",
                loaded.name, ns.name);
            continue;
        }
        plugin::PluginNamespaceEntry entry{loaded.name, ns.name, {}};
        for (const auto& method : ns.methods) {
            if (method.name.empty() || method.name.find('\0') != std::string::npos) {
                VORN_WARN(
                    "Plugin '{}' declares an invalid method name in namespace '{}'; it is "
                    "left out",
                    loaded.name, ns.name);
                continue;
            }
            entry.methods.push_back(method);
        }
        const size_t count = entry.methods.size();
        plugin::record_plugin_namespace(std::move(entry));
        register_plugin_namespace_module(ns.name);
        if (!quiet)
            VORN_INFO("Registered plugin namespace '{}' ({} method(s)) for plugin '{}'", ns.name,
                      count, loaded.name);
    }
    std::string name = loaded.name;
    plugin::start_plugin_driver(std::move(loaded));
    return name;
}

}  // namespace

void start_plugin_host(const std::shared_ptr<AsyncRuntimeHandle>& runtime, EcsWorld& world,
                       const PluginHostOptions& options) {
    plugin::PluginHostServices services;
    if (auto* mcp = world.resource<VornMcpServer>(); mcp != nullptr && mcp->state)
        services.tools = mcp->state->registry;
    if (auto* vfs = world.resource<VfsResource>(); vfs != nullptr) services.vfs = vfs->vfs;
    if (auto* audio = world.resource<AudioEngineResource>(); audio != nullptr)
        services.audio = audio->engine;
    auto* manager = world.resource<PluginManager>();
    if (manager == nullptr) log::panic("PluginManager must exist");
    // always the OpenAI-compatible client; --llm-provider is accepted but not consulted
    services.llm = plugin::make_openai_chat_provider(
        {options.llm_model, options.llm_base_url, options.llm_api_key});

    // The key itself never reaches a log; only whether it came from the command line.
    if (!log::runtime_profile())
        VORN_INFO("[plugins] LLM provider: OpenAI-compatible (model={}, base_url={}, api_key={})",
                  options.llm_model.value_or("(env/default)"),
                  options.llm_base_url.value_or("(env/default)"),
                  options.llm_api_key ? "cli" : "(env/default)");

    plugin::set_result_poster([](std::string promise, std::string json) {
        scripting::post_async_success(std::move(promise), std::move(json));
    });
    // Drivers end (a running call interrupted) before the process's statics go away; what
    // they would still answer has no one left to read it.
    static const bool stop_registered = [] {
        std::atexit([] {
            plugin::set_result_poster({});
            plugin::stop_plugin_drivers();
        });
        return true;
    }();
    (void)stop_registered;

    // Loading runs on the runtime, one plugin after another; the bring-up waits for it. The
    // task takes the services by reference: a copy would be released on the runtime's thread
    // whenever the task is dropped, and with it, perhaps last, the world's audio engine, which
    // then closed its device while the main thread shut the audio system down.
    std::promise<std::vector<std::string>> done;
    runtime->spawn([&done, &options, &services] {
        std::vector<std::string> names;
        for (auto& loaded : plugin::load_plugins_from_dir(options.plugin_dir, services))
            names.push_back(start_plugin(std::move(loaded)));
        done.set_value(std::move(names));
    });
    std::vector<std::string> names = done.get_future().get();
    mark_plugin_dispatcher_ready();
    manager->loaded.insert(manager->loaded.end(), names.begin(), names.end());
    if (!names.empty() && !log::runtime_profile()) {
        std::string joined;
        for (const auto& n : names)
            joined += (joined.empty() ? "" : ", ") + n;
        VORN_INFO("[plugins] Loaded {} plugin(s): {}", names.size(), joined);
    }
}

}  // namespace vorn::engine
