// Descriptions of the standard leaves (numbers, booleans, text, GLM vectors) and of the
// variants every optional value shares.

#include <cstring>
#include <string>

#include <fmt/format.h>

#include "vorn_reflect/record.hpp"

namespace vorn::reflect {

namespace {

// The hooks are chosen at compile time. A floating-point T gets equality and text but no hash hook
// here, so reflected_hash has nothing to call for it and an enum value holding one has no hash
// either.
template <class T>
TypeInfo leaf(std::string_view type_path) {
    TypeInfo info = make_opaque<T>(type_path);
    if constexpr (std::is_floating_point_v<T>) {
        // This is plain IEEE comparison: NaN differs from itself, and -0.0 equals 0.0.
        info.opaque_equals = [](const void* a, const void* b) {
            return *static_cast<const T*>(a) == *static_cast<const T*>(b);
        };
        info.opaque_debug = [](const void* self) {
            return fmt::format("{}", *static_cast<const T*>(self));
        };
    } else {
        info.opaque_equals = [](const void* a, const void* b) {
            return *static_cast<const T*>(a) == *static_cast<const T*>(b);
        };
        info.opaque_hash = [](const void* self, uint64_t& out) {
            out = std::hash<T>{}(*static_cast<const T*>(self));
            return true;
        };
        if constexpr (std::is_same_v<T, std::string>) {
            // The text is wrapped in quotes but not escaped, so a quote inside the string appears
            // as it is.
            info.opaque_debug = [](const void* self) {
                return "\"" + *static_cast<const std::string*>(self) + "\"";
            };
        } else if constexpr (std::is_same_v<T, uint8_t>) {
            info.opaque_debug = [](const void* self) {
                return std::to_string(*static_cast<const uint8_t*>(self));
            };
        } else {
            info.opaque_debug = [](const void* self) {
                return fmt::format("{}", *static_cast<const T*>(self));
            };
        }
    }
    return info;
}

// N is the number of floats the debug hook reads from the object, so it must match the component
// count of T. No hash hook is set.
template <class T, int N>
TypeInfo glm_leaf(std::string_view type_path) {
    TypeInfo info = make_opaque<T>(type_path);
    info.opaque_equals = [](const void* a, const void* b) {
        return *static_cast<const T*>(a) == *static_cast<const T*>(b);
    };
    info.opaque_debug = [](const void* self) {
        // Components print in storage order, so a glm::mat4 comes out column by column.
        const float* v = reinterpret_cast<const float*>(self);
        std::string text = "(";
        for (int i = 0; i < N; ++i)
            text += fmt::format("{}{}", i ? ", " : "", v[i]);
        return text + ")";
    };
    return info;
}

}  // namespace

// The function-local static is built on the first call and keeps one address afterwards. That
// matters because other code compares TypeInfo addresses to decide whether two types are the same.
#define VORN_LEAF(Type, path, builder)                     \
    const TypeInfo& Reflect<Type>::info() {                \
        static const TypeInfo description = builder(path); \
        return description;                                \
    }

VORN_LEAF(bool, "bool", leaf<bool>)
VORN_LEAF(float, "f32", leaf<float>)
VORN_LEAF(double, "f64", leaf<double>)
VORN_LEAF(int32_t, "i32", leaf<int32_t>)
VORN_LEAF(uint32_t, "u32", leaf<uint32_t>)
VORN_LEAF(uint8_t, "u8", leaf<uint8_t>)
VORN_LEAF(int64_t, "i64", leaf<int64_t>)
VORN_LEAF(unsigned long long, "u64", leaf<unsigned long long>)
VORN_LEAF(unsigned long, "usize", leaf<unsigned long>)
VORN_LEAF(std::string, "alloc::string::String", leaf<std::string>)
VORN_LEAF(glm::vec2, "glm::Vec2", (glm_leaf<glm::vec2, 2>))
VORN_LEAF(glm::vec3, "glm::Vec3", (glm_leaf<glm::vec3, 3>))
VORN_LEAF(glm::quat, "glm::Quat", (glm_leaf<glm::quat, 4>))
VORN_LEAF(glm::mat4, "glm::Mat4", (glm_leaf<glm::mat4, 16>))

#undef VORN_LEAF

namespace detail {

// The push order fixes the indices: None is 0 and Some is 1. The field of Some takes its type from
// info.element, so that must be set before this call; its empty name means it is reached by
// position.
void use_option_variants(TypeInfo& info) {
    info.variants.push_back(VariantInfo{"None", VariantKind::Unit, {}});
    info.variants.push_back(
        VariantInfo{"Some", VariantKind::Tuple, {FieldInfo{"", info.element, nullptr}}});
}

}  // namespace detail

}  // namespace vorn::reflect
