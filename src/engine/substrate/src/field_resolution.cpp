#include "vorn_engine/substrate/field_resolution.hpp"

#include <array>
#include <atomic>
#include <cmath>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

#include <ecs/world.hpp>
#include <nlohmann/json.hpp>
#include <vorn_components/identity.hpp>
#include <vorn_engine/entity_id_index.hpp>
#include <vorn_reflect/component_registry.hpp>
#include <vorn_reflect/json.hpp>
#include <vorn_reflect/record.hpp>

namespace vorn::engine::substrate {

namespace {

using components::identity::EntityId;
using vorn::reflect::ConstRef;
using vorn::reflect::type_info_of;
using vorn::reflect::TypeInfo;

// Component ids are numbered per world while the cache serves the whole process, so the key
// also names the component's C++ type: a second world that numbers its components
// differently must never get another type's offsets.
struct CacheKey {
    std::uint32_t component = 0;
    std::uint32_t type = 0;
    std::string field;
    bool operator==(const CacheKey&) const = default;
};

struct CacheKeyHash {
    std::size_t operator()(const CacheKey& key) const noexcept {
        std::size_t h = std::hash<std::string>{}(key.field);
        h ^= (std::size_t{key.component} * 0x9E3779B97F4A7C15ull) + (h << 6) + (h >> 2);
        h ^= (std::size_t{key.type} * 0xC2B2AE3D27D4EB4Full) + (h << 6) + (h >> 2);
        return h;
    }
};

struct DescriptorCache {
    std::shared_mutex mutex;
    std::unordered_map<CacheKey, FieldDescriptor, CacheKeyHash> entries;
    // Set when an insertion failed half-way: the map can no longer be trusted, so every later
    // lookup fails instead of reading it.
    std::atomic<bool> poisoned{false};
};

DescriptorCache& cache() {
    static DescriptorCache instance;
    return instance;
}

// First match wins, in this order: the vector types before the scalars.
FieldKind kind_of(const TypeInfo* type) {
    struct Candidate {
        const TypeInfo* type;
        FieldKind kind;
    };
    static const std::array<Candidate, 12> candidates = {{
        {&type_info_of<glm::vec3>(), FieldKind::Vec3},
        {&type_info_of<glm::quat>(), FieldKind::Quat},
        {&type_info_of<glm::vec2>(), FieldKind::Vec2},
        {&type_info_of<float>(), FieldKind::F32},
        {&type_info_of<double>(), FieldKind::F64},
        {&type_info_of<std::int32_t>(), FieldKind::I32},
        {&type_info_of<std::uint32_t>(), FieldKind::U32},
        {&type_info_of<std::int64_t>(), FieldKind::I64},
        {&type_info_of<vorn::reflect::u64>(), FieldKind::U64},
        {&type_info_of<vorn::reflect::usize>(), FieldKind::USize},
        {&type_info_of<std::uint8_t>(), FieldKind::U8},
        {&type_info_of<bool>(), FieldKind::Bool},
    }};
    for (const auto& candidate : candidates)
        if (candidate.type == type) return candidate.kind;
    return FieldKind::Other;
}

std::optional<std::uint32_t> type_index_of(const ecs::World& world, ecs::ComponentId id) {
    if (id.value >= world.component_count()) return std::nullopt;
    return world.component_info(id).type.index();
}

}  // namespace

std::uint8_t field_kind_code(std::optional<FieldKind> kind) {
    if (!kind || *kind == FieldKind::Other) return kUnclassifiedField;
    return static_cast<std::uint8_t>(static_cast<std::uint8_t>(*kind) + 1);
}

// ---- Entity ids -------------------------------------------------------------------------------

std::vector<ecs::Entity> resolve_entity_ids(const ecs::World& world,
                                            std::span<const std::string_view> ids) {
    std::vector<ecs::Entity> out(ids.size(), ecs::Entity::null());
    const auto* index = world.resource<EntityIdIndex>();
    bool missing = false;
    for (std::size_t i = 0; i < ids.size(); ++i) {
        if (auto hit = index ? index->lookup(ids[i]) : std::nullopt)
            out[i] = *hit;
        else
            missing = true;
    }
    if (!missing) return out;

    // The index lags behind entities spawned earlier in the frame: one pass over every id.
    std::unordered_map<std::string_view, ecs::Entity> by_id;
    auto id_component = world.component_id<EntityId>();
    if (const auto* storage = id_component ? world.storage(*id_component) : nullptr) {
        const auto* values =
            static_cast<const EntityId*>(storage->size() ? storage->value_at(0) : nullptr);
        for (std::uint32_t i = 0; i < storage->size(); ++i)
            by_id.emplace(values[i].id, storage->entity_at(i));
    }
    for (std::size_t i = 0; i < ids.size(); ++i) {
        if (!out[i].is_null()) continue;
        if (auto found = by_id.find(ids[i]); found != by_id.end()) out[i] = found->second;
    }
    return out;
}

// ---- Transform aliases ------------------------------------------------------------------------

std::optional<TransformField> map_transform_field(std::string_view component,
                                                  std::string_view field) {
    if (component != "Transform") return std::nullopt;
    struct Alias {
        std::string_view given;
        TransformField field;
    };
    static constexpr std::array<Alias, 9> aliases = {{
        {"position", {"translation", true}},
        {"worldPosition", {"translation", true}},
        {"rotation", {"rotation", true}},
        {"worldRotation", {"rotation", true}},
        {"translation", {"translation", false}},
        {"localPosition", {"translation", false}},
        {"localRotation", {"rotation", false}},
        {"scale", {"scale", false}},
        {"localScale", {"scale", false}},
    }};
    for (const auto& alias : aliases)
        if (alias.given == field) return alias.field;
    return std::nullopt;
}

TransformField stored_transform_field(std::string_view component, std::string_view field) {
    if (auto alias = map_transform_field(component, field)) return *alias;
    return TransformField{field, false};
}

// ---- Reflected lookup -------------------------------------------------------------------------

ReflectedLookup reflected_component(const vorn::reflect::ReflectRegistry& registry,
                                    std::string_view name) {
    ReflectedLookup lookup;
    auto id = registry.component_id_by_name(name);
    if (!id) return lookup;
    const TypeInfo* type = registry.type_registry_id_by_name(name);
    if (!type) {
        lookup.failure = LookupFailure::NoTypeId;
        return lookup;
    }
    const auto* registration = registry.type_registry.get(*type);
    if (!registration) {
        lookup.failure = LookupFailure::NoRegistration;
        return lookup;
    }
    if (!registration->from_pointer) {
        lookup.failure = LookupFailure::NoPointerAccess;
        return lookup;
    }
    lookup.found = ReflectedComponent{*id, registration};
    return lookup;
}

// ---- Descriptors ------------------------------------------------------------------------------

std::optional<FieldDescriptor> resolve_field_descriptor(const ecs::World& world,
                                                        std::string_view component,
                                                        std::string_view field,
                                                        ecs::Entity sample) {
    const auto* registry = world.resource<vorn::reflect::ReflectRegistry>();
    if (!registry) return std::nullopt;
    auto component_id = registry->component_id_by_name(component);
    if (!component_id) return std::nullopt;
    auto type_index = type_index_of(world, *component_id);
    if (!type_index) return std::nullopt;

    auto& shared = cache();
    CacheKey key{component_id->value, *type_index, std::string(field)};
    {
        std::shared_lock lock(shared.mutex);
        if (shared.poisoned.load()) return std::nullopt;
        if (auto hit = shared.entries.find(key); hit != shared.entries.end()) return hit->second;
    }

    auto lookup = reflected_component(*registry, component);
    if (!lookup.found) return std::nullopt;
    if (sample.is_null() || !world.contains(sample)) return std::nullopt;
    const void* stored = world.get_by_id(sample, *component_id);
    if (!stored) return std::nullopt;
    ConstRef view = lookup.found->registration->view(stored);

    FieldDescriptor descriptor{*component_id, 0, FieldKind::Other};
    if (view.type->kind == vorn::reflect::Kind::Struct) {
        ConstRef member = vorn::reflect::field_by_name(view, field);
        if (!member) return std::nullopt;
        const auto* base = static_cast<const std::byte*>(view.ptr);
        const auto* at = static_cast<const std::byte*>(member.ptr);
        // The typed paths copy straight to base + offset, so a field that does not sit inside the
        // component's own bytes (one reached through a pointer) must never get a descriptor.
        const std::size_t size = world.component_info(*component_id).size;
        if (at < base || static_cast<std::size_t>(at - base) + member.type->size > size)
            return std::nullopt;
        descriptor.offset = static_cast<std::uint64_t>(at - base);
        descriptor.kind = kind_of(member.type);
    }

    std::unique_lock lock(shared.mutex);
    if (shared.poisoned.load()) return descriptor;
    try {
        shared.entries.insert_or_assign(std::move(key), descriptor);
    } catch (...) {
        shared.poisoned.store(true);
        throw;
    }
    return descriptor;
}

std::uint8_t classify_batch_field(const ecs::World& world, std::string_view component,
                                  std::string_view field) {
    const auto* registry = world.resource<vorn::reflect::ReflectRegistry>();
    if (!registry) return kUnclassifiedField;
    auto component_id = registry->component_id_by_name(component);
    auto id_component = world.component_id<EntityId>();
    if (!component_id || !id_component) return kUnclassifiedField;
    const auto* ids = world.storage(*id_component);
    if (!ids) return kUnclassifiedField;
    ecs::Entity sample = ecs::Entity::null();
    for (std::uint32_t i = 0; i < ids->size() && sample.is_null(); ++i)
        if (world.has_by_id(ids->entity_at(i), *component_id)) sample = ids->entity_at(i);
    if (sample.is_null()) return kUnclassifiedField;
    const auto stored = stored_transform_field(component, field);
    auto descriptor = resolve_field_descriptor(world, component, stored.stored, sample);
    return field_kind_code(descriptor ? std::optional(descriptor->kind) : std::nullopt);
}

std::optional<nlohmann::json> read_component_json(const ecs::World& world, ecs::Entity entity,
                                                  std::string_view component) {
    const auto* registry = world.resource<vorn::reflect::ReflectRegistry>();
    if (!registry || entity.is_null() || !world.contains(entity)) return std::nullopt;
    auto lookup = reflected_component(*registry, component);
    if (!lookup.found) return std::nullopt;
    const void* stored = world.get_by_id(entity, lookup.found->id);
    if (!stored) return std::nullopt;
    return vorn::reflect::reflect_to_json(lookup.found->registration->view(stored));
}

// ---- JSON shapes ------------------------------------------------------------------------------

namespace {

std::optional<float> number_at(const nlohmann::json& value, std::size_t index) {
    if (!value.is_array() || index >= value.size() || !value[index].is_number())
        return std::nullopt;
    return value[index].get<float>();
}

std::optional<float> number_at(const nlohmann::json& value, const char* key) {
    if (!value.is_object()) return std::nullopt;
    auto found = value.find(key);
    if (found == value.end() || !found->is_number()) return std::nullopt;
    return found->get<float>();
}

}  // namespace

std::optional<glm::vec3> parse_vec3_value(const nlohmann::json& value) {
    if (value.is_array()) {
        auto x = number_at(value, std::size_t{0});
        if (!x) return std::nullopt;
        return glm::vec3(*x, number_at(value, std::size_t{1}).value_or(0.0f),
                         number_at(value, std::size_t{2}).value_or(0.0f));
    }
    if (value.is_object()) {
        auto x = number_at(value, "x");
        if (!x) return std::nullopt;
        return glm::vec3(*x, number_at(value, "y").value_or(0.0f),
                         number_at(value, "z").value_or(0.0f));
    }
    return std::nullopt;
}

std::optional<glm::quat> parse_quat_value(const nlohmann::json& value) {
    if (value.is_array())
        return glm::quat(number_at(value, std::size_t{3}).value_or(1.0f),
                         number_at(value, std::size_t{0}).value_or(0.0f),
                         number_at(value, std::size_t{1}).value_or(0.0f),
                         number_at(value, std::size_t{2}).value_or(0.0f));
    if (value.is_object())
        return glm::quat(number_at(value, "w").value_or(1.0f), number_at(value, "x").value_or(0.0f),
                         number_at(value, "y").value_or(0.0f),
                         number_at(value, "z").value_or(0.0f));
    return std::nullopt;
}

// ---- Test hooks -------------------------------------------------------------------------------

std::size_t field_descriptor_cache_size() {
    std::shared_lock lock(cache().mutex);
    return cache().entries.size();
}

void poison_field_descriptor_cache_for_tests(bool poisoned) {
    cache().poisoned.store(poisoned);
}

}  // namespace vorn::engine::substrate
