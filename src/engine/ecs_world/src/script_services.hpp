#pragma once
// The engine's side of the script bindings' service slots (see script_services.cpp).

#include <vorn_scripting/ffi_callbacks/component_tables.hpp>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace ecs {
class Entry;
class World;
}  // namespace ecs
namespace vorn::mcp {
class ToolRegistry;
}
namespace vorn::vfs {
class SceneVfs;
}

namespace vorn::engine {

class EcsWorld;

// Held by the world that filled the slots; dropping it empties them unless a newer world
// filled them since.
struct ScriptServiceWiring {
    ecs::World* world = nullptr;
    ScriptServiceWiring() = default;
    ScriptServiceWiring(ScriptServiceWiring&& other) noexcept;
    ScriptServiceWiring& operator=(ScriptServiceWiring&& other) noexcept;
    ScriptServiceWiring(const ScriptServiceWiring&) = delete;
    ScriptServiceWiring& operator=(const ScriptServiceWiring&) = delete;
    ~ScriptServiceWiring();
    void release();
};

// The library's assets as `__library.list` shows them.
using LibraryCatalogEntries = std::vector<scripting::LibraryAsset>;
// "@builtin::" and the identity, from a dotted path, a bare key or a full reference name.
std::string library_asset_identity(const std::string& key);
// The extension of a library-relative file ("" without one).
std::string library_file_format(const std::string& file);

void wire_script_services(EcsWorld& world, const std::shared_ptr<vfs::SceneVfs>& files,
                          const LibraryCatalogEntries& library);

// Work a service's thread finished, for the script thread that owns the promises and results;
// the frame's WebSocket request system runs it.
void post_to_script_thread(std::function<void()> task);
void run_script_thread_tasks();

// One frame of the scripts' MCP calls: the queued ones start on the async runtime (or fail at
// once without one), and the ones finished since reach their promises and mcp.poll.
void process_mcp_call_requests(const std::shared_ptr<mcp::ToolRegistry>& registry);
ecs::Entry process_mcp_call_requests_entry(std::string label);

}  // namespace vorn::engine
