#pragma once
// The static description of a reflected type and the untyped references through which
// every reflection operation reaches a value.
//
// A type is described once, by a `TypeInfo` built on first request and kept for the life
// of the process; its address is the type's identity. Records, enumerations, lists,
// arrays, optional values and opaque leaves (numbers, strings, handles) all share this
// one description; which members apply depends on `kind`. Dynamic values (dynamic.h)
// describe their shape per value, so structural access goes through the function tables
// rather than through the static field list.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <ecs/type_key.hpp>

namespace vorn::reflect {

// In the order the names are reported in messages.
enum class Kind : uint8_t { Struct, TupleStruct, Tuple, List, Array, Map, Set, Enum, Opaque };
std::string_view kind_name(Kind kind);

enum class VariantKind : uint8_t { Unit, Tuple, Struct };

struct TypeInfo;
using TypeInfoFn = const TypeInfo& (*)();

struct Ref;
struct ConstRef;

// One reflected field of a record or of an enumeration variant.
struct FieldInfo {
    std::string name;  // empty for positional fields
    TypeInfoFn type = nullptr;
    void* (*get)(void* owner) = nullptr;  // static records only
    size_t offset = 0;                    // static records only: where `get` points
};

struct VariantInfo {
    std::string name;
    VariantKind kind = VariantKind::Unit;
    std::vector<FieldInfo> fields;
};

class Value;

// Structural access shared by static and dynamic values of one kind. Every function
// takes the value's storage; indices count from 0 in declaration order.
struct StructuralOps {
    size_t (*field_count)(const void* self) = nullptr;
    std::string_view (*name_at)(const void* self, size_t index) = nullptr;  // "" for positional
    Ref (*field_at)(void* self, size_t index) = nullptr;  // invalid when out of range
    // Enumerations.
    size_t (*variant_index)(const void* self) = nullptr;
    std::string_view (*variant_name)(const void* self) = nullptr;
    VariantKind (*variant_kind)(const void* self) = nullptr;
    // Makes the value the variant at `index`, its fields built from `fields` (positionally
    // for tuple variants, by name for struct variants). False leaves the value unchanged.
    bool (*set_variant)(void* self, size_t index, const std::vector<ConstRef>& fields,
                        const std::vector<std::string_view>& names) = nullptr;
    // Lists.
    void (*clear)(void* self) = nullptr;
    // Inserts `element`, moved from, before `index` (at most the length); false when it is
    // not of the element type or the list refuses it, leaving the list unchanged.
    bool (*insert)(void* self, size_t index, Value&& element) = nullptr;
    // Takes the element at `index` out (below the length).
    Value (*remove)(void* self, size_t index) = nullptr;
};

struct TypeInfo {
    ecs::TypeKey key;  // the C++ type's identity, the key of the registry and of world storage
    std::string type_path;
    std::string short_type_path;
    std::string module_path;
    Kind kind = Kind::Opaque;
    size_t size = 0;
    size_t align = 1;

    // Lifetime of a value of this type.
    void (*construct_default)(void* at) = nullptr;  // absent: not default-constructible
    void (*copy_construct)(void* at, const void* from) = nullptr;
    void (*move_construct)(void* at, void* from) = nullptr;
    void (*move_assign)(void* to, void* from) = nullptr;
    void (*destroy)(void* at) = nullptr;

    // Type data the registry records besides pointer access.
    bool registers_default = false;  // default construction is offered to callers
    bool constructible_from_reflect = true;

    // Opaque leaves: equality (absent: undecided), hash (absent: none), text rendering.
    bool (*opaque_equals)(const void* a, const void* b) = nullptr;
    bool (*opaque_hash)(const void* self, uint64_t& out) = nullptr;
    std::string (*opaque_debug)(const void* self) = nullptr;

    // Records: reflected fields in declaration order, and the fields kept out of reflection.
    std::vector<FieldInfo> fields;
    std::vector<std::string> runtime_only_fields;
    std::vector<void (*)(void* owner)> runtime_resets;  // set kept-out fields to their empty value
    // Enumerations: variants in declaration order, and names accepted from JSON text before
    // the case-insensitive variant-name match (lower-case name, variant index).
    std::vector<VariantInfo> variants;
    std::vector<std::pair<std::string, size_t>> json_names;
    // Lists and arrays: the element type (absent for dynamic lists), and an array's length.
    TypeInfoFn element = nullptr;
    size_t array_length = 0;

    // Dynamic values link to the description of the type they stand for, per value.
    const TypeInfo* (*represented)(const void* self) = nullptr;

    StructuralOps ops;

    std::string_view type_name() const { return short_type_path; }
    std::string_view root_name() const;
    int field_index(std::string_view name) const;  // -1 when not a reflected field
    int variant_index(std::string_view name) const;
};

// A reflected value: its storage and its description. Invalid when `type` is null.
struct Ref {
    void* ptr = nullptr;
    const TypeInfo* type = nullptr;
    bool valid() const { return ptr != nullptr && type != nullptr; }
    explicit operator bool() const { return valid(); }
    template <class T>
    T* as() const;
};

struct ConstRef {
    const void* ptr = nullptr;
    const TypeInfo* type = nullptr;
    ConstRef() = default;
    ConstRef(const void* p, const TypeInfo* t) : ptr(p), type(t) {}
    ConstRef(Ref r) : ptr(r.ptr), type(r.type) {}  // NOLINT: widening to read-only is free
    bool valid() const { return ptr != nullptr && type != nullptr; }
    explicit operator bool() const { return valid(); }
    template <class T>
    const T* as() const;
};

// Per-type description for C++ type T. Specialised by every reflected type; records
// declare theirs with VORN_REFLECT_DECLARE and define `info()` in their own source.
template <class T>
struct Reflect;

template <class T>
const TypeInfo& type_info_of() {
    return Reflect<T>::info();
}

template <class T>
T* Ref::as() const {
    return type == &type_info_of<T>() ? static_cast<T*>(ptr) : nullptr;
}
template <class T>
const T* ConstRef::as() const {
    return type == &type_info_of<T>() ? static_cast<const T*>(ptr) : nullptr;
}

template <class T>
Ref reflect(T& value) {
    return Ref{&value, &type_info_of<T>()};
}
template <class T>
ConstRef reflect(const T& value) {
    return ConstRef{&value, &type_info_of<T>()};
}

// Structural access, valid for static and dynamic values alike.
size_t field_count(ConstRef value);
std::string_view name_at(ConstRef value, size_t index);  // "" when positional or out of range
Ref field_at(Ref value, size_t index);
ConstRef field_at(ConstRef value, size_t index);
Ref field_by_name(Ref value, std::string_view name);
ConstRef field_by_name(ConstRef value, std::string_view name);
// Enumerations.
size_t variant_index(ConstRef value);
std::string_view variant_name(ConstRef value);
VariantKind variant_kind(ConstRef value);
std::string variant_path(ConstRef value);
// Lists and arrays.
size_t element_count(ConstRef value);
Ref element_at(Ref value, size_t index);
ConstRef element_at(ConstRef value, size_t index);

// The description a value stands for: its own, or for a dynamic value the linked one.
const TypeInfo* represented_type(ConstRef value);

}  // namespace vorn::reflect

// Declares that `Type` is reflected; its `info()` is defined with the builders of
// vorn_reflect/record.hpp in one source file.
#define VORN_REFLECT_DECLARE(Type)        \
    template <>                           \
    struct vorn::reflect::Reflect<Type> { \
        static const TypeInfo& info();    \
    }
