#pragma once
// Which code created each engine-side resource a script made at run time (UI screens, effects,
// meshes, textures...), keyed by kind and id. A record only: registering or removing an entry
// neither creates nor frees the resource. One registry for the process, so that every VM's
// resources list together.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct lua_State;

namespace vorn::scripting {

struct RuntimeResourceEntry {
    std::string kind;
    std::string id;
    std::string origin;                // "component", "entrypoint", "execute" or "engine"
    std::optional<std::string> owner;  // the component, when origin is "component"
};

// Records (kind, id) with the calling code's origin, replacing an earlier entry of that key;
// an empty kind or id records nothing.
// The origin recorded is what runs in the VM of L.
void register_runtime_resource(lua_State* L, std::string_view kind, std::string_view id);
void unregister_runtime_resource(std::string_view kind, std::string_view id);
// Every entry, copied out; no defined order.
std::vector<RuntimeResourceEntry> runtime_resource_entries();

}  // namespace vorn::scripting
