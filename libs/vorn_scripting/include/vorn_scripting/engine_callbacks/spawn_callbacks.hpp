#pragma once
// Immediate spawn and despawn: host callbacks that create or remove entities inside a script
// call. Like the callback tables they are installed by the engine into each world's script
// host; when none is installed the caller queues a deferred write instead.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorn::scripting {

class ScriptHost;

// Host callbacks that create or remove an entity inside the script call instead of queueing
// the write. An empty scene owner means "not given"; no parent means a root.
using SpawnEntityNow =
    std::function<void(std::string_view name, std::string_view id, bool hidden, bool active,
                       std::optional<std::string_view> parent, std::string_view scene_owner)>;
// True when the entity existed and was despawned by the call.
using DespawnEntityNow = std::function<bool(std::string_view id)>;
void install_spawn_callbacks(ScriptHost& host, SpawnEntityNow spawn, DespawnEntityNow despawn);
void clear_spawn_callbacks(ScriptHost& host);
bool spawn_callbacks_installed(ScriptHost& host);
// False when no callback is installed (the caller then queues the write).
bool spawn_entity_now(ScriptHost& host, std::string_view name, std::string_view id, bool hidden,
                      bool active, std::optional<std::string_view> parent,
                      std::string_view scene_owner);
bool despawn_entity_now(ScriptHost& host, std::string_view id);

// Creates `count` plain entities named <prefix>1 ... <prefix><count> at once; their ids in
// creation order (empty for a count of 0).
using SpawnEntitiesNow = std::function<std::vector<std::string>(
    std::string_view prefix, std::uint64_t count, std::string_view scene_owner)>;
void install_batch_spawn_callback(ScriptHost& host, SpawnEntitiesNow spawn);
void clear_batch_spawn_callback(ScriptHost& host);
// None when no callback is installed (the caller then spawns one by one).
std::optional<std::vector<std::string>> spawn_entities_now(ScriptHost& host,
                                                           std::string_view prefix,
                                                           std::uint64_t count,
                                                           std::string_view scene_owner);

}  // namespace vorn::scripting
