#pragma once
// Field bindings and entity bindings: scripts that touch the same entities every frame
// resolve them once and keep the result by id in SubstrateState.
//
// A field binding notices when its entity or component goes away and then stays dead. An
// entity binding remembers where each entity was stored and goes stale (valid answers false)
// when one despawns or moves to another storage table; the batch paths still use it.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include <ecs/entity.hpp>
#include <nlohmann/json_fwd.hpp>
#include <result/result.hpp>
#include <vorn_engine/substrate_bindings.hpp>

namespace ecs {
class World;
}

namespace vorn::engine {
struct SubstrateState;
}

namespace vorn::engine::substrate {

// Which storage table holds the entity: the same number while it keeps the same set of
// components, another one once it gains or loses one; 0 when the entity does not exist.
std::uint32_t storage_table_of(const ecs::World& world, ecs::Entity entity);

// "r"/"read", "w"/"write" (any case); any other text is read-write.
BindingMode parse_binding_mode(std::string_view mode);

// The binding id, or the message saying why not. The field name is not checked here.
Result<std::uint64_t> bind_field(ecs::World& world, std::string_view entity_id,
                                 std::string_view component, std::string_view field,
                                 std::string_view mode);
// The bound field's value as the reflection bridge writes it; none when the binding no longer
// resolves or the component has no such top-level field.
std::optional<nlohmann::json> field_binding_get(ecs::World& world, std::uint64_t id);
// Applies the value to the field, marking the component changed; the mode is not consulted.
bool field_binding_set(ecs::World& world, std::uint64_t id, const nlohmann::json& value);
bool field_binding_valid(ecs::World& world, std::uint64_t id);
bool field_binding_destroy(ecs::World& world, std::uint64_t id);

// A new entity binding of the ids the frame's index knows, in order (unknown ids are left
// out, so an empty result still makes a binding).
std::uint64_t bind_entities(const ecs::World& world, SubstrateState& state,
                            std::span<const std::string_view> ids);
std::optional<std::uint32_t> entity_binding_len(const SubstrateState& state, std::uint64_t id);
// True while every captured entity is where the binding saw it.
bool entity_binding_valid(const ecs::World& world, const SubstrateState& state, std::uint64_t id);
// Drops one reference; the binding goes with the last.
bool entity_binding_destroy(SubstrateState& state, std::uint64_t id);

}  // namespace vorn::engine::substrate
