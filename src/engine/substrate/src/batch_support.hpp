#pragma once
// What the batch read and write paths share: rate-limited log sites, the bound entity list,
// and the in-place copy of a typed value into a component.

#include <atomic>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <ecs/world.hpp>
#include <vorn_engine/substrate_state.hpp>
#include <vorn_log/log.hpp>
#include <vorn_log/throttle.hpp>
#include <vorn_profiling/profiling.hpp>

#include "vorn_engine/substrate/field_resolution.hpp"

namespace vorn::engine::substrate::batch {

// One record per 5 seconds per call site; the next record counts what was held back.
inline std::string limited_suffix(const log::ThrottleDecision& decision) {
    return decision.count >= 2 ? fmt::format(" (x{} since the previous line)", decision.count)
                               : std::string();
}

// A call site's rate limit. Sites forget their last record when the limits are reset
// (tests), so that each case sees its first record.
std::uint64_t batch_log_epoch();
struct LogSite {
    log::LogThrottle throttle{std::chrono::seconds(5)};
    std::atomic<std::uint64_t> epoch{0};
    log::ThrottleDecision check() {
        const std::uint64_t now = batch_log_epoch();
        if (epoch.exchange(now) != now) throttle.flush();
        return throttle.check();
    }
};

#define VORN_BATCH_LOG(LEVEL_MACRO, ...)                                                    \
    do {                                                                                    \
        static ::vorn::engine::substrate::batch::LogSite batch_site_;                       \
        const auto batch_decision_ = batch_site_.check();                                   \
        if (batch_decision_.emit)                                                           \
            LEVEL_MACRO("{}{}", fmt::format(__VA_ARGS__),                                   \
                        ::vorn::engine::substrate::batch::limited_suffix(batch_decision_)); \
    } while (false)

// The bound entities, copied so that the world may change under the loop; none when the
// binding does not exist.
inline std::optional<std::vector<ecs::Entity>> bound_entities(const SubstrateState& state,
                                                              std::uint64_t binding) {
    auto found = state.entity_bindings.find(binding);
    if (found == state.entity_bindings.end()) return std::nullopt;
    return found->second.entities;
}

inline ecs::Entity first_non_null(const std::vector<ecs::Entity>& entities) {
    for (ecs::Entity e : entities)
        if (!e.is_null()) return e;
    return ecs::Entity::null();
}

// Copies `size` bytes to the descriptor's offset inside the entity's component, marking it
// changed; false when the entity is gone or lacks the component.
inline bool write_at(ecs::World& world, ecs::Entity entity, const FieldDescriptor& descriptor,
                     const void* bytes, std::size_t size) {
    if (entity.is_null() || !world.contains(entity) ||
        !world.has_by_id(entity, descriptor.component))
        return false;
    auto* stored = static_cast<std::byte*>(world.get_mut_by_id(entity, descriptor.component));
    if (!stored) return false;
    std::memcpy(stored + descriptor.offset, bytes, size);
    return true;
}

inline void record_sample(const ecs::World& world, const char* label, double start_ms) {
    if (const auto* profiler = world.resource<SystemProfiler>())
        record_since(*profiler, label, start_ms);
}

}  // namespace vorn::engine::substrate::batch
