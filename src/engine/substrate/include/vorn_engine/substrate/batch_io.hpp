#pragma once
// Batch reads and writes of one component field across many entities, by a list of ids or
// through an entity binding, from script values or to and from a typed CPU buffer.
//
// Writes act on the world inside the call, directly in the component's storage, and mark each
// written component changed at once, so the next read in the same frame sees them. Each write
// answers the number of entities written; nothing here raises a script error.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include <vorn_reflect/json_value.hpp>
#include <vorn_scripting/engine_callbacks/substrate_callbacks.hpp>

namespace ecs {
class World;
}

namespace vorn::engine::substrate {

using OptionalJson = std::optional<vorn::reflect::JsonValue>;
using IdList = std::span<const std::string_view>;

// ---- Reads by ids: one entry per id, absent where there is nothing to answer ------------------

// Every reflected component the entity holds, under its name.
std::vector<OptionalJson> batch_read_ids(const ecs::World& world, IdList ids);
std::vector<OptionalJson> batch_read_ids_component(const ecs::World& world, IdList ids,
                                                   std::string_view component);
// World-space transform aliases answer world values.
std::vector<OptionalJson> batch_read_ids_field(const ecs::World& world, IdList ids,
                                               std::string_view component, std::string_view field);

// ---- Writes by ids ----------------------------------------------------------------------------

// Value i goes to id i; an absent value or an unknown id is skipped.
std::uint32_t batch_write_ids(ecs::World& world, IdList ids, std::string_view component,
                              std::string_view field, std::span<const OptionalJson> values);
std::uint32_t batch_write_vec3_typed(ecs::World& world, IdList ids, std::string_view component,
                                     std::string_view field,
                                     std::span<const scripting::BatchVec3Value> values);
std::uint32_t batch_write_quat_typed(ecs::World& world, IdList ids, std::string_view component,
                                     std::string_view field,
                                     std::span<const scripting::BatchQuatValue> values);

// ---- Writes through an entity binding ---------------------------------------------------------

std::uint32_t batch_write_vec3_bound(ecs::World& world, std::uint64_t binding,
                                     std::string_view component, std::string_view field,
                                     std::span<const scripting::BatchVec3Value> values);
std::uint32_t batch_write_quat_bound(ecs::World& world, std::uint64_t binding,
                                     std::string_view component, std::string_view field,
                                     std::span<const scripting::BatchQuatValue> values);
// Only for 32-bit float fields; there is no slow path.
std::uint32_t batch_write_f32_bound(ecs::World& world, std::uint64_t binding,
                                    std::string_view component, std::string_view field,
                                    std::span<const scripting::BatchF32Value> values);

// ---- Transfers between a binding and a CPU buffer ---------------------------------------------

// Element i of the buffer goes to bound entity i; the buffer's pinned byte view is copied into
// its words first. Covers min(words / 3 (or 4), binding length) entities.
std::uint32_t batch_write_vec3_bound_from_buffer(ecs::World& world, std::uint64_t binding,
                                                 std::string_view component, std::string_view field,
                                                 std::uint64_t buffer);
std::uint32_t batch_write_quat_bound_from_buffer(ecs::World& world, std::uint64_t binding,
                                                 std::string_view component, std::string_view field,
                                                 std::uint64_t buffer);
// Bound entity i's field goes to element i; the words are then copied into the pinned view.
std::uint32_t batch_read_vec3_bound(ecs::World& world, std::uint64_t binding,
                                    std::string_view component, std::string_view field,
                                    std::uint64_t buffer);
std::uint32_t batch_read_quat_bound(ecs::World& world, std::uint64_t binding,
                                    std::string_view component, std::string_view field,
                                    std::uint64_t buffer);

// Lets every batch log site write its next record at once (tests).
void reset_batch_log_limits();

}  // namespace vorn::engine::substrate
