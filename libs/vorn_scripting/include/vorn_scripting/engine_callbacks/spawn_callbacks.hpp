#pragma once
// The immediate batch spawn: a host callback that creates a numbered batch of plain entities
// inside a script call. Like the callback tables it is installed by the engine into each
// world's script host; when none is installed the caller queues one EntitySpawn per entity,
// which the host's immediate sink applies at once when it can (mutation_queue.hpp). Single
// spawns and despawns have no callback: they are commands, applied by their kind's applier.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorn::scripting {

class ScriptHost;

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
