#pragma once
// What every batch entity path shares: entity id strings to handles, a component field to
// its address inside the component (resolved once per component type and cached for the
// process), the transform field aliases, the reflected lookup of a component by name and
// the JSON shapes accepted for vectors and quaternions. Nothing here writes to the world.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <ecs/component.hpp>
#include <ecs/entity.hpp>
#include <glm/gtc/quaternion.hpp>
#include <glm/vec3.hpp>
#include <nlohmann/json_fwd.hpp>

namespace ecs {
class World;
}
namespace vorn::reflect {
class ReflectRegistry;
struct Registration;
}  // namespace vorn::reflect

namespace vorn::engine::substrate {

// The type of a field as the batch paths see it. Only F32, Vec3 and Quat get typed
// treatment; every other code is handled like Other.
enum class FieldKind : std::uint8_t {
    F32 = 0,
    F64 = 1,
    I32 = 2,
    U32 = 3,
    I64 = 4,
    U64 = 5,
    USize = 6,
    Reserved7 = 7,
    Reserved8 = 8,
    U8 = 9,
    Bool = 10,
    Vec2 = 11,
    Vec3 = 12,
    Vec4 = 13,
    Quat = 14,
    Other = 15,  // any other type, and every field of a component that is not a plain record
};

// Where one field of one component type lives; the same for every entity holding it.
struct FieldDescriptor {
    ecs::ComponentId component;
    std::uint64_t offset = 0;  // bytes from the start of the component's storage
    FieldKind kind = FieldKind::Other;
    bool operator==(const FieldDescriptor&) const = default;
};

// The byte the classification slot answers: kind + 1 for the typed kinds, 255 for Other and
// for a field that cannot be classified.
inline constexpr std::uint8_t kUnclassifiedField = 255;
std::uint8_t field_kind_code(std::optional<FieldKind> kind);

// One handle per id, in order; the null handle where an id resolves to nothing. Ids the frame's
// index misses cost one pass over the entities carrying an EntityId.
std::vector<ecs::Entity> resolve_entity_ids(const ecs::World& world,
                                            std::span<const std::string_view> ids);

// The field a "Transform" alias stands for, and whether its values are in world space.
struct TransformField {
    std::string_view stored;
    bool world_space = false;
};
// Only for the component named exactly "Transform"; nothing for other names.
std::optional<TransformField> map_transform_field(std::string_view component,
                                                  std::string_view field);
// The field to address after the aliases: the stored name, or the given one unchanged.
TransformField stored_transform_field(std::string_view component, std::string_view field);

// The reflected lookup chain: component id, type, registration with pointer access.
struct ReflectedComponent {
    ecs::ComponentId id;
    const vorn::reflect::Registration* registration = nullptr;
};
enum class LookupFailure : std::uint8_t {
    NoComponentId,
    NoTypeId,
    NoRegistration,
    NoPointerAccess
};
struct ReflectedLookup {
    std::optional<ReflectedComponent> found;
    LookupFailure failure = LookupFailure::NoComponentId;  // meaningful when not found
};
ReflectedLookup reflected_component(const vorn::reflect::ReflectRegistry& registry,
                                    std::string_view name);

// The descriptor of (component, field), from the cache or resolved through the sample entity
// (which must then hold the component). None when any step fails; failures are not cached.
std::optional<FieldDescriptor> resolve_field_descriptor(const ecs::World& world,
                                                        std::string_view component,
                                                        std::string_view field, ecs::Entity sample);

// The classification code of a field: the sample is the first entity with an EntityId that
// holds the component, the transform aliases apply.
std::uint8_t classify_batch_field(const ecs::World& world, std::string_view component,
                                  std::string_view field);

// The component of a live entity as JSON; none when unregistered, absent or not reflectable.
std::optional<nlohmann::json> read_component_json(const ecs::World& world, ecs::Entity entity,
                                                  std::string_view component);

// [x, y, z] or {"x", "y", "z"}; x must be a number, missing parts are 0.
std::optional<glm::vec3> parse_vec3_value(const nlohmann::json& value);
// [x, y, z, w] or {"x", "y", "z", "w"}; missing parts are 0, and 1 for w.
std::optional<glm::quat> parse_quat_value(const nlohmann::json& value);

// Test hooks: how many descriptors the cache holds, and a cache that fails every lookup from
// now on, as after an insertion that threw.
std::size_t field_descriptor_cache_size();
void poison_field_descriptor_cache_for_tests(bool poisoned);

}  // namespace vorn::engine::substrate
