/*
 * Keeps one entity sync map per thread, created empty on first use.
 */
#include "vorn_multiplayer/entity_sync_map.hpp"

namespace vorn::multiplayer {

std::unordered_map<std::string, EntitySyncRecord>& entity_sync_map() {
    thread_local std::unordered_map<std::string, EntitySyncRecord> map;
    return map;
}

}  // namespace vorn::multiplayer
