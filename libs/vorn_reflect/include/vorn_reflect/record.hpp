#pragma once
// Builders for the descriptions of reflected records and enumerations, and the
// descriptions of the standard leaves and containers (numbers, strings, vectors of GLM,
// lists, fixed arrays, optional values).
//
// A record's description is written once, in the record's own source file:
//
//   const TypeInfo& vorn::reflect::Reflect<Camera>::info() {
//     static const TypeInfo info =
//     StructBuilder<Camera>("vorn::engine::components::camera::Camera")
//         .field<&Camera::fov>("fov")
//         .runtime_only("handle")
//         .with_default()
//         .build();
//     return info;
//   }

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <glm/gtc/quaternion.hpp>
#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

#include "vorn_reflect/type_info.hpp"
#include "vorn_reflect/value.hpp"

namespace vorn::reflect {

namespace detail {

// Splits "a::b::C" into module "a::b" and short name "C"; a generic type keeps its
// parameters in the short name ("Vec<a::B>" gives "B>", as the schema listing expects).
void split_type_path(TypeInfo& info, std::string_view type_path);

template <class T>
void fill_lifetime(TypeInfo& info) {
    info.key = ecs::type_key<T>();
    info.size = sizeof(T);
    info.align = alignof(T);
    if constexpr (std::is_default_constructible_v<T>) {
        info.construct_default = [](void* at) { new (at) T(); };
    }
    if constexpr (std::is_copy_constructible_v<T>) {
        info.copy_construct = [](void* at, const void* from) {
            new (at) T(*static_cast<const T*>(from));
        };
    }
    info.move_construct = [](void* at, void* from) {
        new (at) T(std::move(*static_cast<T*>(from)));
    };
    info.move_assign = [](void* to, void* from) {
        *static_cast<T*>(to) = std::move(*static_cast<T*>(from));
    };
    info.destroy = [](void* at) { static_cast<T*>(at)->~T(); };
}

// The structural operations of a C++ enumeration of unit variants stored as its
// underlying integer.
template <class E>
void use_unit_enum_ops(TypeInfo& info) {
    using U = std::underlying_type_t<E>;
    info.ops.variant_index = [](const void* self) {
        return static_cast<size_t>(*static_cast<const U*>(self));
    };
    info.ops.set_variant = [](void* self, size_t index, const std::vector<ConstRef>&,
                              const std::vector<std::string_view>&) {
        *static_cast<U*>(self) = static_cast<U>(index);
        return true;
    };
    info.ops.variant_kind = [](const void*) { return VariantKind::Unit; };
    info.ops.field_count = [](const void*) -> size_t { return 0; };
}

TypeInfo make_opaque_base(std::string_view type_path);

// The offset of a member is the same in every object: measure it in raw storage.
template <class T, auto Member>
size_t member_offset() {
    alignas(T) static std::byte probe[sizeof(T)];
    const T* object = reinterpret_cast<const T*>(probe);
    return static_cast<size_t>(reinterpret_cast<const std::byte*>(&(object->*Member)) - probe);
}

}  // namespace detail

// Records with named fields (Kind::Struct) or positional fields (Kind::TupleStruct).
template <class T>
class RecordBuilder {
  public:
    RecordBuilder(std::string_view type_path, Kind kind) {
        detail::split_type_path(info_, type_path);
        info_.kind = kind;
        detail::fill_lifetime<T>(info_);
    }

    template <auto Member>
    RecordBuilder& field(std::string_view name) {
        using Field = std::remove_cvref_t<decltype(std::declval<T&>().*Member)>;
        FieldInfo field;
        field.name = std::string(name);
        field.type = &type_info_of<Field>;
        field.get = [](void* owner) -> void* { return &(static_cast<T*>(owner)->*Member); };
        field.offset = detail::member_offset<T, Member>();
        info_.fields.push_back(std::move(field));
        return *this;
    }
    // A positional field of a tuple record.
    template <auto Member>
    RecordBuilder& element() {
        return field<Member>("");
    }
    // A field that reflection never lists, reads or writes; it blocks reflective clones and
    // takes its empty value when a record is built from a reflected value.
    template <auto Member>
    RecordBuilder& runtime_only(std::string_view name) {
        info_.runtime_only_fields.emplace_back(name);
        info_.runtime_resets.push_back([](void* owner) {
            auto& member = static_cast<T*>(owner)->*Member;
            member = std::remove_cvref_t<decltype(member)>{};
        });
        return *this;
    }
    // A kept-out field with no member of its own to name (a hidden element of a tuple record).
    RecordBuilder& runtime_only_name(std::string_view name) {
        info_.runtime_only_fields.emplace_back(name);
        return *this;
    }
    // Registers default construction as type data; construction from a reflected value then
    // starts from the default and takes whichever fields are present.
    RecordBuilder& with_default() {
        info_.registers_default = true;
        return *this;
    }
    // For records whose kept-out state has no empty value.
    RecordBuilder& without_construction() {
        info_.constructible_from_reflect = false;
        return *this;
    }
    TypeInfo build() { return std::move(info_); }

  private:
    TypeInfo info_;
};

template <class T>
struct StructBuilder : RecordBuilder<T> {
    explicit StructBuilder(std::string_view type_path)
        : RecordBuilder<T>(type_path, Kind::Struct) {}
};
template <class T>
struct TupleStructBuilder : RecordBuilder<T> {
    explicit TupleStructBuilder(std::string_view type_path)
        : RecordBuilder<T>(type_path, Kind::TupleStruct) {}
};

// C++ scoped enumerations whose variants carry no data, numbered from 0.
template <class E>
class EnumBuilder {
  public:
    explicit EnumBuilder(std::string_view type_path) {
        static_assert(std::is_enum_v<E>);
        detail::split_type_path(info_, type_path);
        info_.kind = Kind::Enum;
        detail::fill_lifetime<E>(info_);
        detail::use_unit_enum_ops<E>(info_);
    }
    EnumBuilder& variant(std::string_view name) {
        info_.variants.push_back(VariantInfo{std::string(name), VariantKind::Unit, {}});
        return *this;
    }
    // A lower-case name that JSON text may use for the variant at `index`.
    EnumBuilder& json_name(std::string_view lower_name, size_t index) {
        info_.json_names.emplace_back(std::string(lower_name), index);
        return *this;
    }
    EnumBuilder& with_default() {
        info_.registers_default = true;
        return *this;
    }
    TypeInfo build() { return std::move(info_); }

  private:
    TypeInfo info_;
};

// Leaves with no structure of their own.
template <class T>
TypeInfo make_opaque(std::string_view type_path) {
    TypeInfo info = detail::make_opaque_base(type_path);
    detail::fill_lifetime<T>(info);
    return info;
}

#define VORN_REFLECT_LEAF(Type)        \
    template <>                        \
    struct Reflect<Type> {             \
        static const TypeInfo& info(); \
    }

VORN_REFLECT_LEAF(bool);
VORN_REFLECT_LEAF(float);
VORN_REFLECT_LEAF(double);
VORN_REFLECT_LEAF(int32_t);
VORN_REFLECT_LEAF(uint32_t);
VORN_REFLECT_LEAF(uint8_t);
VORN_REFLECT_LEAF(int64_t);
VORN_REFLECT_LEAF(unsigned long long);  // u64 (uint64_t is unsigned long here)
VORN_REFLECT_LEAF(unsigned long);       // usize
VORN_REFLECT_LEAF(std::string);
VORN_REFLECT_LEAF(glm::vec2);
VORN_REFLECT_LEAF(glm::vec3);
VORN_REFLECT_LEAF(glm::quat);
VORN_REFLECT_LEAF(glm::mat4);

#undef VORN_REFLECT_LEAF

// 64-bit unsigned integers in records are written `u64`, pointer-sized ones `usize`, so
// the two keep distinct reflected types although both are 64 bits here.
using u64 = unsigned long long;
using usize = unsigned long;

namespace detail {
void use_list_ops(TypeInfo& info, size_t (*size)(const void*), Ref (*at)(void*, size_t),
                  void (*clear)(void*), bool (*insert)(void*, size_t, Value&&),
                  Value (*remove)(void*, size_t));

// The operations of a std::vector<T> list; `accept` may refuse an element.
template <class T, bool (*Accept)(const std::vector<T>&, const T&) = nullptr>
void use_vector_ops(TypeInfo& info) {
    using List = std::vector<T>;
    use_list_ops(
        info, [](const void* self) { return static_cast<const List*>(self)->size(); },
        [](void* self, size_t i) {
            auto& list = *static_cast<List*>(self);
            return i < list.size() ? Ref{&list[i], &type_info_of<T>()} : Ref{};
        },
        [](void* self) { static_cast<List*>(self)->clear(); },
        [](void* self, size_t index, Value&& element) {
            auto& list = *static_cast<List*>(self);
            T* item = element.get<T>();
            if (item == nullptr || index > list.size()) return false;
            if constexpr (Accept != nullptr) {
                if (!Accept(list, *item)) return false;
            }
            list.insert(list.begin() + static_cast<std::ptrdiff_t>(index), std::move(*item));
            return true;
        },
        [](void* self, size_t index) {
            auto& list = *static_cast<List*>(self);
            if (index >= list.size()) return Value();
            Value removed = Value::of(std::move(list[index]));
            list.erase(list.begin() + static_cast<std::ptrdiff_t>(index));
            return removed;
        });
}
void use_array_ops(TypeInfo& info, size_t (*size)(const void*), Ref (*at)(void*, size_t));
void use_option_variants(TypeInfo& info);
}  // namespace detail

template <class T>
struct Reflect<std::vector<T>> {
    static const TypeInfo& info() {
        static const TypeInfo description = [] {
            TypeInfo info;
            const TypeInfo& item = type_info_of<T>();
            detail::split_type_path(info, "Vec<" + item.type_path + ">");
            info.kind = Kind::List;
            info.element = &type_info_of<T>;
            detail::fill_lifetime<std::vector<T>>(info);
            detail::use_vector_ops<T>(info);
            return info;
        }();
        return description;
    }
};

template <class T, size_t N>
struct Reflect<std::array<T, N>> {
    static const TypeInfo& info() {
        static const TypeInfo description = [] {
            TypeInfo info;
            const TypeInfo& item = type_info_of<T>();
            detail::split_type_path(info, "[" + item.type_path + "; " + std::to_string(N) + "]");
            info.kind = Kind::Array;
            info.element = &type_info_of<T>;
            info.array_length = N;
            detail::fill_lifetime<std::array<T, N>>(info);
            detail::use_array_ops(
                info, [](const void*) { return N; },
                [](void* self, size_t i) {
                    auto& items = *static_cast<std::array<T, N>*>(self);
                    return i < N ? Ref{&items[i], &type_info_of<T>()} : Ref{};
                });
            return info;
        }();
        return description;
    }
};

// An optional value reflects as an enumeration with the variants "None" and "Some".
template <class T>
struct Reflect<std::optional<T>> {
    static const TypeInfo& info() {
        static const TypeInfo description = [] {
            TypeInfo info;
            const TypeInfo& item = type_info_of<T>();
            detail::split_type_path(info, "Option<" + item.type_path + ">");
            info.kind = Kind::Enum;
            info.element = &type_info_of<T>;
            info.registers_default = true;
            detail::fill_lifetime<std::optional<T>>(info);
            detail::use_option_variants(info);
            using Slot = std::optional<T>;
            info.ops.variant_index = [](const void* self) -> size_t {
                return static_cast<const Slot*>(self)->has_value();
            };
            info.ops.variant_kind = [](const void* self) {
                return static_cast<const Slot*>(self)->has_value() ? VariantKind::Tuple
                                                                   : VariantKind::Unit;
            };
            info.ops.field_count = [](const void* self) -> size_t {
                return static_cast<const Slot*>(self)->has_value();
            };
            info.ops.name_at = [](const void*, size_t) { return std::string_view(); };
            info.ops.field_at = [](void* self, size_t i) {
                auto& slot = *static_cast<Slot*>(self);
                return slot && i == 0 ? Ref{&*slot, &type_info_of<T>()} : Ref{};
            };
            info.ops.set_variant = [](void* self, size_t index, const std::vector<ConstRef>& fields,
                                      const std::vector<std::string_view>&) {
                auto& slot = *static_cast<Slot*>(self);
                if (index == 0) {
                    slot.reset();
                    return true;
                }
                if (index != 1 || fields.empty()) return false;
                Value built = from_reflected(type_info_of<T>(), fields[0]);
                T* item = built.get<T>();
                if (item == nullptr) return false;
                slot.emplace(std::move(*item));
                return true;
            };
            return info;
        }();
        return description;
    }
};

}  // namespace vorn::reflect
