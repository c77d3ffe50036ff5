#pragma once
// What a material holds by name, and how it reaches a shader: the shader's material uniform
// struct reflected into a layout, and a material's values packed into its bytes.

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace wgsl {
struct Module;
}

namespace vorn::engine {

struct PropertyValue {
    using Vec2 = std::array<float, 2>;
    using Vec3 = std::array<float, 3>;
    using Vec4 = std::array<float, 4>;
    // The unsigned kind holds bit sets (an imported material's feature flags), compared by bits.
    std::variant<float, Vec2, Vec3, Vec4, std::int32_t, bool, std::uint32_t> value;
    bool operator==(const PropertyValue&) const = default;
};

struct TextureSource {
    std::variant<std::array<float, 4>, std::string> value;  // a colour or a reference
    bool operator==(const TextureSource&) const = default;
};

// "color:r,g,b[,a]" asks for a plain colour; anything else is a reference.
TextureSource parse_texture_source(const std::string& text);

enum class MemberKind : std::uint8_t { Float, Vec2, Vec3, Vec4, Matrix, Integer };

struct UniformMember {
    std::string name;
    std::uint32_t offset = 0;
    std::uint32_t size = 0;
    MemberKind kind = MemberKind::Float;
};

struct UniformLayout {
    std::vector<UniformMember> members;
    std::map<std::string, std::size_t> index;
    std::uint32_t size = 0;
};

// The layout of the uniform struct at group(1) binding(0) of a validated module.
std::optional<UniformLayout> reflect_material_uniform(const wgsl::Module& module);
std::vector<std::string> uniform_member_names(const UniformLayout& layout);
std::optional<std::uint32_t> uniform_member_offset(const UniformLayout& layout,
                                                   const std::string& name);
std::vector<std::byte> pack_material_uniform(const UniformLayout& layout,
                                             const std::map<std::string, PropertyValue>& values);

}  // namespace vorn::engine
