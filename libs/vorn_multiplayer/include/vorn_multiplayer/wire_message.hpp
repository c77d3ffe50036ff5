#pragma once
// The messages engines exchange through the relay. Each kind carries its wire tag, the first
// byte of its encoding; kinds join the variant as the sync systems come to send them.

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace vorn::multiplayer {

// One component lock of an entity as peers see it.
struct LockEntry {
    std::string component;
    bool remove_locked = false;
    bool write_locked = false;
    bool operator==(const LockEntry&) const = default;
};

// The whole lock state of one synced entity; no destroy lock and no entries means its locks
// were cleared.
struct EntityLocksUpdate {
    static constexpr std::uint8_t kWireTag = 22;
    std::uint64_t sync_id = 0;
    bool destroy = false;
    std::vector<LockEntry> components;
    bool operator==(const EntityLocksUpdate&) const = default;
};

using WireMessage = std::variant<EntityLocksUpdate>;

std::uint8_t wire_tag(const WireMessage& message);

}  // namespace vorn::multiplayer
