/*
 * Keeps handles that callers can hold between calls: a field binding points at one field of one
 * component on one entity, an entity binding at a list of entities. Both live in SubstrateState
 * under ids drawn from its counters, and later calls find them by id. Change is detected by
 * comparing a number hashed from an entity's component set with the one stored at bind time. When
 * that number moves, a field binding looks for its component again and dies if it is gone, while
 * an entity binding just reports that its snapshot no longer matches.
 */
#include "vorn_engine/substrate/bindings.hpp"

#include <algorithm>
#include <cctype>
#include <string>

#include <fmt/format.h>
#include <ecs/world.hpp>
#include <nlohmann/json.hpp>
#include <vorn_engine/entity_id_index.hpp>
#include <vorn_engine/substrate_state.hpp>
#include <vorn_reflect/component_registry.hpp>
#include <vorn_reflect/json.hpp>

#include "vorn_engine/substrate/field_resolution.hpp"

namespace vorn::engine::substrate {

namespace {

struct Resolved {
    ecs::Entity entity;
    // Points into state.field_bindings, so it must not be used after that entry is erased.
    FieldBinding* binding;
};

// The binding's entity with its component, or none (marking the binding dead where the Part
// of the binding that failed can never come back).
std::optional<Resolved> resolve(ecs::World& world, SubstrateState& state, std::uint64_t id) {
    auto found = state.field_bindings.find(id);
    // A dead binding stays in the map and is refused here until field_binding_destroy removes it.
    if (found == state.field_bindings.end() || found->second.dead) return std::nullopt;
    FieldBinding& binding = found->second;
    if (!world.contains(binding.entity)) {
        binding.dead = true;
        return std::nullopt;
    }
    const std::uint32_t table = storage_table_of(world, binding.entity);
    // An equal number means the component set has not changed, so the check by name is skipped. A
    // component removed and put back between two calls therefore goes unnoticed, and the binding
    // stays alive.
    if (table != binding.cached_table) {
        const auto* registry = world.resource<vorn::reflect::ReflectRegistry>();
        auto component =
            registry ? registry->component_id_by_name(binding.component) : std::nullopt;
        if (!component || !world.has_by_id(binding.entity, *component)) {
            binding.dead = true;
            return std::nullopt;
        }
        // The set changed but the component is still there, for example because another one was
        // added. Storing the new number lets the next call take the short path again.
        binding.cached_table = table;
    }
    return Resolved{binding.entity, &binding};
}

}  // namespace

std::uint32_t storage_table_of(const ecs::World& world, ecs::Entity entity) {
    // 0 is kept for a null or absent entity, so it can't be mistaken for the number of a live one.
    if (entity.is_null() || !world.contains(entity)) return 0;
    auto components = world.entity_components(entity);
    // The hash depends on order, so without the sort two entities with the same components could
    // get different numbers.
    std::sort(components.begin(), components.end());
    // FNV-1a over the sorted component ids: the same set always gives the same number.
    std::uint32_t hash = 2166136261u;
    for (ecs::ComponentId id : components) {
        // Feeds the id in low byte first: an id of 0x0102 goes in as 02, 01, 00, 00.
        for (int shift = 0; shift < 32; shift += 8) {
            hash ^= (id.value >> shift) & 0xFFu;
            hash *= 16777619u;
        }
    }
    // A hash that lands on 0 becomes 1, since 0 already means no entity. An entity without
    // components skips the loop and gets the starting value.
    return hash == 0 ? 1 : hash;
}

// Case is ignored, so "R" and "Read" both give Read. Text that matches neither pair, the empty
// string included, gives ReadWrite and no error.
BindingMode parse_binding_mode(std::string_view mode) {
    std::string lower(mode);
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // a plain char can hold.
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    if (lower == "r" || lower == "read") return BindingMode::Read;
    if (lower == "w" || lower == "write") return BindingMode::Write;
    return BindingMode::ReadWrite;
}

// ---- Field bindings ---------------------------------------------------------------------------

Result<std::uint64_t> bind_field(ecs::World& world, std::string_view entity_id,
                                 std::string_view component, std::string_view field,
                                 std::string_view mode) {
    const std::string_view ids[] = {entity_id};
    // One id goes in, so the answer is read from index 0.
    const ecs::Entity entity = resolve_entity_ids(world, ids)[0];
    if (entity.is_null())
        return make_error(fmt::format("entity '{}' not found in world", entity_id));
    const BindingMode parsed = parse_binding_mode(mode);
    auto* state = world.resource_mut<SubstrateState>();
    if (!state) return make_error("SubstrateState resource not installed");
    const auto* registry = world.resource<vorn::reflect::ReflectRegistry>();
    // A missing registry, an unknown component name and a component the entity lacks all end in
    // the same error. The field name is not checked here; a wrong one shows up later as an empty
    // get or a false set.
    const bool carried = [&] {
        if (!registry || !world.contains(entity)) return false;
        auto lookup = reflected_component(*registry, component);
        return lookup.found && world.has_by_id(entity, lookup.found->id);
    }();
    if (!carried)
        return make_error(fmt::format("component '{}' not on entity '{}'", component, entity_id));
    // The id is taken after the last check, so a failed bind uses up no number and leaves no
    // entry.
    const std::uint64_t id = state->next_field_binding_id++;
    state->field_bindings[id] = FieldBinding{storage_table_of(world, entity),
                                             entity,
                                             std::string(component),
                                             std::string(field),
                                             false,
                                             parsed};
    return id;
}

std::optional<nlohmann::json> field_binding_get(ecs::World& world, std::uint64_t id) {
    auto* state = world.resource_mut<SubstrateState>();
    if (!state) return std::nullopt;
    auto resolved = resolve(world, *state, id);
    if (!resolved) return std::nullopt;
    // The whole component is turned into JSON and one member is picked out, so the cost grows with
    // the component and not with the field.
    auto whole = read_component_json(world, resolved->entity, resolved->binding->component);
    if (!whole || !whole->is_object()) return std::nullopt;
    auto member = whole->find(resolved->binding->field);
    // A missing member gives an empty optional, while a member that holds JSON null is returned as
    // a value.
    if (member == whole->end()) return std::nullopt;
    return *member;
}

bool field_binding_set(ecs::World& world, std::uint64_t id, const nlohmann::json& value) {
    auto* state = world.resource_mut<SubstrateState>();
    if (!state) return false;
    auto resolved = resolve(world, *state, id);
    const auto* registry = world.resource<vorn::reflect::ReflectRegistry>();
    if (!resolved || !registry) return false;
    auto lookup = reflected_component(*registry, resolved->binding->component);
    if (!lookup.found) return false;
    // Unlike the get, this works on the component in place, so the other fields are not rewritten.
    void* stored = world.get_mut_by_id(resolved->entity, lookup.found->id);
    if (!stored) return false;
    vorn::reflect::Ref target = lookup.found->registration->view(stored);
    // A field can be looked up by name only on a struct, so other kinds are turned away first.
    if (target.type->kind != vorn::reflect::Kind::Struct) return false;
    vorn::reflect::Ref member = vorn::reflect::field_by_name(target, resolved->binding->field);
    if (!member) return false;
    return static_cast<bool>(
        vorn::reflect::apply_json_to_reflect(member, value, &registry->type_registry));
}

// This is more than a query: resolve may mark the binding dead or refresh its stored number, hence
// the mutable state.
bool field_binding_valid(ecs::World& world, std::uint64_t id) {
    auto* state = world.resource_mut<SubstrateState>();
    return state && resolve(world, *state, id).has_value();
}

bool field_binding_destroy(ecs::World& world, std::uint64_t id) {
    auto* state = world.resource_mut<SubstrateState>();
    return state && state->field_bindings.erase(id) > 0;
}

// ---- Entity bindings --------------------------------------------------------------------------

std::uint64_t bind_entities(const ecs::World& world, SubstrateState& state,
                            std::span<const std::string_view> ids) {
    EntityBinding binding;
    const auto* index = world.resource<EntityIdIndex>();
    for (std::string_view id : ids) {
        auto entity = index ? index->lookup(id) : std::nullopt;
        // Unknown ids are dropped, so positions close up: with three ids and the second unknown,
        // the third sits at index 1 and the length is 2. With no index the binding is empty but
        // still gets an id.
        if (!entity) continue;
        const bool present = world.contains(*entity);
        binding.entities.push_back(*entity);
        // An indexed entity that is not in the world is kept as {false, 0}. Both vectors grow
        // together, so index i means the same entity in each.
        binding.snapshot.push_back({present, present ? storage_table_of(world, *entity) : 0});
    }
    const std::uint64_t id = state.next_entity_binding_id++;
    state.entity_bindings[id] = std::move(binding);
    return id;
}

std::optional<std::uint32_t> entity_binding_len(const SubstrateState& state, std::uint64_t id) {
    auto found = state.entity_bindings.find(id);
    if (found == state.entity_bindings.end()) return std::nullopt;
    return static_cast<std::uint32_t>(found->second.entities.size());
}

// Nothing is marked here, so a binding that failed can pass again once its entities are back to
// the recorded state. An empty binding passes.
bool entity_binding_valid(const ecs::World& world, const SubstrateState& state, std::uint64_t id) {
    auto found = state.entity_bindings.find(id);
    if (found == state.entity_bindings.end()) return false;
    const EntityBinding& binding = found->second;
    const std::size_t n = std::min(binding.entities.size(), binding.snapshot.size());
    for (std::size_t i = 0; i < n; ++i) {
        const bool present = world.contains(binding.entities[i]);
        const EntitySnapshot now{present,
                                 present ? storage_table_of(world, binding.entities[i]) : 0};
        // A change either way counts: an entity that was absent at bind time and exists now also
        // breaks the match.
        if (now.present != binding.snapshot[i].present) return false;
        if (now.present && now.table != binding.snapshot[i].table) return false;
    }
    return true;
}

bool entity_binding_destroy(SubstrateState& state, std::uint64_t id) {
    auto found = state.entity_bindings.find(id);
    if (found == state.entity_bindings.end()) return false;
    // With a count of 2 the first call leaves 1 and the id keeps working; the second call erases
    // the entry.
    if (found->second.reference_count <= 1)
        state.entity_bindings.erase(found);
    else
        --found->second.reference_count;
    return true;
}

}  // namespace vorn::engine::substrate
