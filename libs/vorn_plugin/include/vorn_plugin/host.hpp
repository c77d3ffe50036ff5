#pragma once
// The host side of one plugin: the services it may reach, its own state, and the steps from a
// compiled component to a linked instance with its five exports bound.
//
// A plugin is outside code. It reaches the engine only through the interfaces defined here,
// is granted nothing of WASI but its standard output and error, its memory and stack are
// capped, and every call into it runs under a deadline (PluginLimits).

#include "result/result.hpp"
#include "vorn_llm/client.hpp"
#include "wasm/wasm.hpp"

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace vorn::vfs {
class SceneVfs;
}
namespace vorn::mcp {
class ToolRegistry;
}
namespace vorn::audio {
class AudioEngine;
struct RingStreamState;
}  // namespace vorn::audio

namespace vorn::plugin {

// The chat-completions service behind `vorn-llm`. Both run off the plugin's driver thread and
// may block; the texts are passed through unchanged and the provider's texts returned so.
class LlmProvider {
  public:
    virtual ~LlmProvider() = default;
    virtual Result<std::string> complete(const std::string& messages_json,
                                         const std::optional<std::string>& tools_json) = 0;
    // The events of a streamed completion; dropping it stops the request.
    using Stream = llm::EventStream;
    virtual Result<std::unique_ptr<Stream>> complete_stream(
        const std::string& messages_json, const std::optional<std::string>& tools_json) = 0;
};
// The OpenAI-compatible provider over the engine's chat-completions client, its settings
// resolved at each request.
std::shared_ptr<LlmProvider> make_openai_chat_provider(llm::LlmProviderConfig config,
                                                       llm::ClientLimits limits = {});

// The shared services every plugin's state holds a handle of; each may be absent.
struct PluginHostServices {
    std::shared_ptr<LlmProvider> llm;
    std::shared_ptr<mcp::ToolRegistry> tools;
    std::shared_ptr<vfs::SceneVfs> vfs;
    std::shared_ptr<audio::AudioEngine> audio;
};

// One output stream a plugin opened: its ring stream's state and the pump that moves the
// plugin's samples into the ring. Dropping it stops the pump and closes the ring stream.
struct PluginAudioStream;

// What one plugin may use. A call that runs past its deadline is interrupted and ends as a
// trap, which disables the plugin. The deadlines count the plugin's own running: waits for a
// slow host service (a tool, a completion) do not, up to the cap on the whole call.
struct PluginLimits {
    wasm::Limits store{.max_memory_pages = 4096,  // 256 MiB per memory
                       .max_table_elements = 1u << 16,
                       .max_call_depth = 10000,
                       .max_stack_slots = 1u << 20};
    std::chrono::milliseconds load_deadline{10000};  // manifest, and init, each
    std::chrono::milliseconds call_deadline{10000};
    std::chrono::milliseconds tick_deadline{1000};
    std::chrono::milliseconds host_wait_cap{120000};
};

// The host side of one plugin, owned with its store; every host function of the plugin
// reaches this record and no other plugin's.
struct PluginHostState {
    std::string name;
    std::shared_ptr<wasm::WasiContext> wasi;
    wasm::ComponentInstance* instance = nullptr;  // set once instantiated
    std::map<std::string, std::string> storage;
    std::uint64_t next_llm_stream = 1;
    struct LlmStreamEntry {
        std::shared_ptr<LlmProvider::Stream> stream;
        bool finished = false;  // done, error or the end was read
    };
    // a stream being polled is out of the table for the wait; a cancel meanwhile marks it
    std::map<std::uint64_t, LlmStreamEntry> llm_streams;
    std::set<std::uint64_t> llm_cancelled;
    std::map<std::uint64_t, std::shared_ptr<PluginAudioStream>> audio_streams;
    PluginHostServices services;
};

// The shared state of an audio stream the plugin holds open; none for any other handle.
std::shared_ptr<audio::RingStreamState> plugin_audio_stream_state(const PluginHostState& state,
                                                                  std::uint64_t handle);

// The five exports of `vorn:plugin/plugin@0.1.0`, bound with their types checked.
struct PluginExports {
    wasm::ComponentFunc* manifest = nullptr;
    wasm::ComponentFunc* init = nullptr;
    wasm::ComponentFunc* call = nullptr;
    wasm::ComponentFunc* tick = nullptr;
    wasm::ComponentFunc* shutdown = nullptr;
};

// One linked plugin: its store owns the instance; the state outlives the store, whose host
// functions refer to it.
struct PluginInstance {
    std::unique_ptr<PluginHostState> state;
    std::unique_ptr<wasm::Store> store;
    wasm::ComponentInstance* instance = nullptr;
    PluginExports exports;
    PluginLimits limits;
};

// The records that cross the plugin boundary.
struct ArgDecl {
    std::string name, arg_type, description;
    bool optional = false;
};
struct ReturnDecl {
    std::string return_type, description;
};
struct MethodDecl {
    std::string name, signature, description;
    std::vector<ArgDecl> args;
    std::optional<ReturnDecl> returns;
};
struct NamespaceDecl {
    std::string name;
    std::vector<MethodDecl> methods;
};
struct PluginManifest {
    std::string name, version, description;
    std::vector<NamespaceDecl> namespaces;
};
struct CallResponse {
    std::string value_json;
    std::optional<std::string> error;
};

// WASI (standard output and error to the process's own, nothing else granted), then the host
// interfaces in the world's order. Errors: "Failed to add WASI to linker: ..." and
// "Failed to add plugin bindings to linker: ...".
Result<void> link_plugin_imports(wasm::Linker& linker, PluginHostState& state,
                                 std::atomic<bool>* interrupt);

// Builds the state, store and linker, instantiates the component and binds its exports.
// Errors carry "Failed to instantiate plugin: " and the reason.
Result<PluginInstance> instantiate_plugin(const wasm::Component& component, std::string name,
                                          const PluginHostServices& services,
                                          const PluginLimits& limits = {});

// The typed calls of the exports; errors are the runtime's trap texts.
Result<PluginManifest> call_manifest(PluginInstance& plugin);
// The outer error is a trap; the inner value is the plugin's own error text.
Result<std::optional<std::string>> call_init(PluginInstance& plugin, const std::string& config);
Result<CallResponse> call_plugin(PluginInstance& plugin, const std::string& ns,
                                 const std::string& method, const std::string& args_json);
Result<void> call_tick(PluginInstance& plugin, float dt);

}  // namespace vorn::plugin
