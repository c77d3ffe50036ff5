/*
 * Derives 64-bit ids from strings with SipHash, so engines that hash the same input reach the same
 * id without exchanging messages. Root ids go through collision_resolve, which also records them
 * in the caller's set; component candidates come back unresolved and unrecorded. Resolution
 * depends on what the set already holds, so the order of derivation decides which of two colliding
 * ids stays as hashed.
 */
#include "vorn_multiplayer/sync_id.hpp"

#include <cinttypes>
#include <cstdio>

#include "siphash/siphash.hpp"

namespace vorn::multiplayer {
namespace {

// Keyed with zeros: the ids must agree across engines, not resist a chosen input.
hash::SipHasher13 zero_keyed() {
    return hash::SipHasher13(0, 0);
}

}  // namespace

SyncId derive_sync_id(UsedSyncIds& used, std::string_view scope, std::string_view key) {
    auto hasher = zero_keyed();
    hasher.write_le(4, 8);
    hasher.write("root");
    hasher.write(scope);
    // Ends the string, so scope "ab" with key "c" and scope "a" with key "bc" hash differently.
    hasher.write_byte(0xFF);
    hasher.write(key);
    hasher.write_byte(0xFF);
    hasher.write_le(0, 4);
    return collision_resolve(used, hasher.finish());
}

std::uint64_t instance_key(std::string_view instance_id) {
    auto hasher = zero_keyed();
    hasher.write(instance_id);
    hasher.write_byte(0xFF);
    return hasher.finish();
}

std::uint64_t component_sync_candidate(SyncId entity, std::string_view component) {
    auto hasher = zero_keyed();
    hasher.write_le(4, 8);
    hasher.write("comp");
    hasher.write_le(entity, 8);
    hasher.write(component);
    hasher.write_byte(0xFF);
    hasher.write_le(0, 4);
    return hasher.finish();
}

SyncId collision_resolve(UsedSyncIds& used, std::uint64_t candidate) {
    std::uint32_t attempt = 0;
    // Zero is never handed out, and each retry hashes the refused candidate together with its
    // attempt number.
    while (candidate == 0 || used.contains(candidate)) {
        ++attempt;
        auto hasher = zero_keyed();
        hasher.write_le(17, 8);
        hasher.write("collision_resolve");
        hasher.write_le(candidate, 8);
        hasher.write_le(attempt, 4);
        candidate = hasher.finish();
    }
    used.insert(candidate);
    return candidate;
}

std::string sync_id_text(SyncId id) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "SyncId(0x%016" PRIx64 ")", id);
    return buffer;
}

}  // namespace vorn::multiplayer
