#pragma once
// The entity sync map: per entity id, the sync record the multiplayer systems keep (owner peer,
// sync id, flags). Thread-local to the main thread; the script runtime only reads it.

#include <cstdint>
#include <string>
#include <unordered_map>

namespace vorn::multiplayer {

struct EntitySyncRecord {
    std::uint64_t owner_peer_id = 0;  // 0: unowned
    std::uint64_t sync_id = 0;
    std::uint8_t flags = 0;  // bit 0: ownership is enforced; bit 1: session-scoped
};

inline constexpr std::uint8_t kEntitySyncOwned = 1;
inline constexpr std::uint8_t kEntitySyncSessionScoped = 2;

std::unordered_map<std::string, EntitySyncRecord>& entity_sync_map();

}  // namespace vorn::multiplayer
