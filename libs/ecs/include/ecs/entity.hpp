#pragma once
// Entity handles and change ticks.

#include <cstdint>
#include <functional>
#include <limits>
#include <string>

namespace ecs {

// An entity is an index into the world's slot table plus the generation of that slot.
// A despawned index is reused with the next generation, so stale handles never alias
// a newer entity. Generations start at 1: a zero-initialised handle is never alive.
struct Entity {
    static constexpr uint32_t kInvalidIndex = std::numeric_limits<uint32_t>::max();

    uint32_t index = kInvalidIndex;
    uint32_t generation = 0;

    static constexpr Entity null() { return Entity{}; }
    constexpr bool is_null() const { return index == kInvalidIndex; }

    constexpr uint64_t to_bits() const { return (uint64_t{generation} << 32) | index; }
    static constexpr Entity from_bits(uint64_t bits) {
        return Entity{static_cast<uint32_t>(bits), static_cast<uint32_t>(bits >> 32)};
    }

    friend constexpr bool operator==(Entity, Entity) = default;
    friend constexpr bool operator<(Entity a, Entity b) { return a.to_bits() < b.to_bits(); }
};

// The text form "<index>v<generation>", e.g. "12v3".
std::string to_string(Entity entity);

// Change ticks. The world's tick advances once per system run; a component or resource
// counts as changed for a system when its tick is newer than the system's previous run.
// Ticks are 32-bit and compared with wrapping arithmetic; schedules clamp very old ticks
// periodically so that the comparison stays meaningful.
using Tick = uint32_t;

inline constexpr Tick kCheckTickInterval = Tick{1} << 29;
inline constexpr Tick kMaxChangeAge = (Tick{1} << 31) - 1 - kCheckTickInterval;

// True when `tick` was written after `last_run` and not after `this_run`.
constexpr bool is_newer_than(Tick tick, Tick last_run, Tick this_run) {
    Tick since_tick = this_run - tick;
    Tick since_last = this_run - last_run;
    if (since_tick > kMaxChangeAge) since_tick = kMaxChangeAge;
    if (since_last > kMaxChangeAge) since_last = kMaxChangeAge;
    return since_last > since_tick;
}

struct ComponentTicks {
    Tick added = 0;
    Tick changed = 0;
};

}  // namespace ecs

template <>
struct std::hash<ecs::Entity> {
    size_t operator()(ecs::Entity e) const noexcept { return std::hash<uint64_t>{}(e.to_bits()); }
};
