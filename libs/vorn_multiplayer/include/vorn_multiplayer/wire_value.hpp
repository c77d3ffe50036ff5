#pragma once
// A synced value as the multiplayer wire codec carries it. The variant index is the in-memory
// tag (the codec swaps tags 6 and 7 on the wire).

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace vorn::multiplayer {

struct WireVec3 {
    float x = 0, y = 0, z = 0;
    bool operator==(const WireVec3&) const = default;
};
struct WireEntityRef {
    std::uint64_t sync_id = 0;
    bool operator==(const WireEntityRef&) const = default;
};
struct WireInstanceRef {
    std::uint64_t sync_id = 0;
    bool operator==(const WireInstanceRef&) const = default;
};
// A FlexBuffers buffer encoding a nested table.
struct WireBytes {
    std::vector<std::uint8_t> bytes;
    bool operator==(const WireBytes&) const = default;
};

// 0 nil, 1 bool, 2 number, 3 vec3, 4 string, 5 entity reference, 6 component instance
// reference, 7 bytes.
using WireValue = std::variant<std::monostate, bool, double, WireVec3, std::string, WireEntityRef,
                               WireInstanceRef, WireBytes>;

}  // namespace vorn::multiplayer
