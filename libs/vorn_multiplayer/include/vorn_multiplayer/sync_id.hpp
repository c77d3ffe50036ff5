#pragma once
// Synced ids name an entity or component instance in every engine of a session. Engines derive
// them on their own, so the derivation is deterministic: the same texts and the same earlier
// ids give the same id everywhere.

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>

namespace vorn::multiplayer {

using SyncId = std::uint64_t;
using UsedSyncIds = std::unordered_set<SyncId>;

// Hashes (scope, key) into a candidate and resolves it against `used`, recording the result.
SyncId derive_sync_id(UsedSyncIds& used, std::string_view scope, std::string_view key);
// Rehashes `candidate` until it is neither 0 nor in `used`, then records it.
SyncId collision_resolve(UsedSyncIds& used, std::uint64_t candidate);

// The key of a script component instance in the registry's index.
std::uint64_t instance_key(std::string_view instance_id);
// The unresolved id of a component of `component` type on the entity with `entity` sync id.
std::uint64_t component_sync_candidate(SyncId entity, std::string_view component);

// "SyncId(0x000000000000002a)".
std::string sync_id_text(SyncId id);

}  // namespace vorn::multiplayer
