#pragma once
// The reflection registry: what a type is called, what it is made of and how to build,
// read and write its values by name, without knowing the type at compile time.
//
//   TypeRegistry registry;                              // knows the primitive types
//   registry.add<Camera>("vorn::engine::components::camera::Camera")
//       .doc("A view into the world.")
//       .field("fov", &Camera::fov, "Vertical field of view, degrees.")
//       .field("near", &Camera::near);
//   Value camera = *registry.make_default<Camera>();
//   camera.ref().field("fov")->set(60.0f);
//
// Kinds follow the shape of the type: records with named fields (Struct), records with
// positional fields (TupleStruct), enumerations (Enum: plain C++ enums with unit
// variants, and std::optional as "None"/"Some"), and the containers std::vector (List),
// std::array (Array), std::map / std::unordered_map (Map), std::set /
// std::unordered_set (Set). Numbers, bool and std::string are Opaque.
//
// Types that other types use as fields are registered on demand: primitives and
// containers by themselves, records and enums through a Reflect<T> specialisation:
//   template <> struct ecs::Reflect<AxisMask> {
//     static constexpr std::string_view path = "vorn::engine::components::physics::AxisMask";
//     static void describe(TypeBuilder<AxisMask>& b) { b.field("x", &AxisMask::x); }
//   };

#include <array>
#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "ecs/entity.hpp"
#include "ecs/result.hpp"
#include "ecs/type_key.hpp"

namespace ecs {

enum class TypeKind { Struct, TupleStruct, Tuple, List, Array, Map, Set, Enum, Opaque };
// "Struct", "TupleStruct", "Tuple", "List", "Array", "Map", "Set", "Enum", "Opaque".
std::string_view kind_name(TypeKind kind);

enum class VariantKind { Unit, Tuple, Struct };

// The text after the last "::" of a type path; the whole path when it has none.
std::string_view short_type_name(std::string_view type_path);

struct FieldInfo {
    std::string name;  // empty for positional fields
    TypeKey type;
    size_t offset = 0;
    std::string doc;
};

struct VariantInfo {
    std::string name;
    VariantKind kind = VariantKind::Unit;
    int64_t discriminant = 0;  // plain C++ enums: the enumerator's value
    std::vector<FieldInfo> fields;
};

// Operations on values of one type. Every pointer may be null where the type does not
// offer the operation (no default value, not copyable, not a container, ...).
struct TypeOps {
    void (*construct_default)(void* at) = nullptr;
    void (*copy_construct)(void* at, const void* from) = nullptr;
    void (*destroy)(void* value) = nullptr;
    // Enum: plain C++ enums are read and written through their discriminant, other
    // enumerations (std::optional) through the variant operations.
    int64_t (*discriminant)(const void* value) = nullptr;
    void (*set_discriminant)(void* value, int64_t discriminant) = nullptr;
    size_t (*variant_index)(const void* value) = nullptr;
    bool (*set_variant)(void* value, size_t index) = nullptr;     // payload defaulted
    void* (*variant_field)(void* value, size_t field) = nullptr;  // of the current variant
    // List, Array, Map, Set (by position, in the container's own order)
    size_t (*length)(const void* value) = nullptr;
    void* (*element_at)(void* value, size_t i) = nullptr;          // List, Array; Map: the value
    const void* (*key_at)(const void* value, size_t i) = nullptr;  // Map keys, Set elements
    void* (*push_default)(void* value) = nullptr;                  // List
    void* (*insert_default)(void* value, size_t index) = nullptr;  // List: index up to the length
    bool (*remove_at)(void* value, size_t index) = nullptr;        // List: index below the length
    void* (*map_slot)(void* value, const void* key) = nullptr;  // Map: value slot, inserted default
    bool (*set_insert)(void* value, const void* element) = nullptr;  // Set
    void (*clear)(void* value) = nullptr;
};

struct TypeInfo {
    TypeKey key;
    std::string type_path;
    std::string short_name;
    std::string module_path;  // the path before the last "::"
    std::string doc;
    TypeKind kind = TypeKind::Opaque;
    size_t size = 0;
    size_t align = 1;
    std::vector<FieldInfo> fields;      // Struct, TupleStruct
    std::vector<VariantInfo> variants;  // Enum
    TypeKey element;                    // List, Array, Set, Option
    TypeKey map_key, map_value;         // Map
    size_t array_length = 0;            // Array
    TypeOps ops;

    const FieldInfo* field(std::string_view name) const;
    std::optional<size_t> field_index(std::string_view name) const;
    std::optional<size_t> variant_index(std::string_view name) const;
};

class TypeRegistry;

// A typed view of a value somewhere in memory; valid while that value lives. Map keys
// and set elements, and everything inside them, are read-only: changing them in place
// would break their container's order.
class ValueRef {
  public:
    ValueRef(const TypeRegistry& registry, const TypeInfo& type, void* data, bool read_only = false)
        : registry_(&registry), type_(&type), data_(data), read_only_(read_only) {}

    const TypeInfo& type() const { return *type_; }
    TypeKind kind() const { return type_->kind; }
    bool read_only() const { return read_only_; }
    const void* data() const { return data_; }
    template <class T>
    const T* get() const {
        return type_->key == type_key<T>() ? static_cast<const T*>(data_) : nullptr;
    }
    // Null for another type or a read-only value.
    template <class T>
    T* as() const {
        return !read_only_ && type_->key == type_key<T>() ? static_cast<T*>(data_) : nullptr;
    }
    // Writes a value of the field's exact type; fails with "`<given>` is not `<field>`".
    template <class T>
    Status set(T value) const;

    // Records: fields by name or position. Enums: the current variant's fields.
    size_t field_count() const;
    std::optional<ValueRef> field(std::string_view name) const;
    std::optional<ValueRef> field(size_t index) const;
    std::string_view field_name(size_t index) const;  // empty when unnamed or out of range

    // Enums.
    std::string_view variant_name() const;
    std::optional<size_t> variant_index() const;
    Status set_variant(std::string_view name) const;

    // Containers.
    size_t length() const;
    std::optional<ValueRef> element(size_t index) const;  // List, Array, Map value, Set element
    std::optional<ValueRef> key(size_t index) const;      // Map key
    Result<ValueRef> push_default() const;                // List
    Result<ValueRef> insert_default(
        size_t index) const;            // List: before `index`, at most the length
    Status remove(size_t index) const;  // List
    // Map: the value under `key` (a value of the map's key type), inserted as default
    // when absent. Set: adds a copy of `element`; false when it was already there.
    Result<ValueRef> map_entry(const ValueRef& key) const;
    Result<bool> set_insert(const ValueRef& element) const;
    Status clear() const;  // List, Map, Set

  private:
    std::optional<ValueRef> make(TypeKey key, void* data, bool read_only = false) const;
    Status writable() const;

    const TypeRegistry* registry_;
    const TypeInfo* type_;
    void* data_;
    bool read_only_ = false;
};

// A value owned on the heap, of a type known only through the registry.
class Value {
  public:
    Value(const TypeRegistry& registry, const TypeInfo& type);  // uninitialised storage
    ~Value();
    Value(Value&& other) noexcept;
    Value& operator=(Value&& other) noexcept;
    Value(const Value&) = delete;
    Value& operator=(const Value&) = delete;

    ValueRef ref() const { return ValueRef(*registry_, *type_, data_); }
    const TypeInfo& type() const { return *type_; }
    void* data() const { return data_; }
    Result<Value> clone() const;  // fails for types that cannot be copied

  private:
    friend class TypeRegistry;
    void release();

    const TypeRegistry* registry_;
    const TypeInfo* type_;
    void* data_ = nullptr;
    bool constructed_ = false;
};

// Specialise with `static constexpr std::string_view path` and
// `static void describe(TypeBuilder<T>&)` to make T registrable on demand.
template <class T>
struct Reflect;

template <class T>
class TypeBuilder;

class TypeRegistry {
  public:
    TypeRegistry();  // with bool, integers of every width, f32, f64, char, String and Entity
    ~TypeRegistry();
    TypeRegistry(TypeRegistry&&) noexcept;
    TypeRegistry& operator=(TypeRegistry&&) noexcept;

    // Registers T under its type path. A type already registered stays as it was; the
    // builder then changes nothing.
    template <class T>
    TypeBuilder<T> add(std::string type_path);
    // Registers T if it is a primitive, a container of registrable types or has a
    // Reflect<T> specialisation. Null when T cannot be registered this way.
    template <class T>
    const TypeInfo* ensure();

    const TypeInfo* get(TypeKey key) const;
    template <class T>
    const TypeInfo* get() const {
        return get(type_key<T>());
    }
    const TypeInfo* find(std::string_view type_path) const;
    // Null when no type or more than one registered type has this short name.
    const TypeInfo* find_short(std::string_view short_name) const;
    std::vector<const TypeInfo*> types() const;  // in registration order

    // A fresh value holding the type's default; fails when the type has none.
    Result<Value> make_default(TypeKey key) const;
    template <class T>
    Result<Value> make_default() const {
        return make_default(type_key<T>());
    }
    std::optional<ValueRef> ref(TypeKey key, void* data) const;
    template <class T>
    std::optional<ValueRef> ref(T& value) const {
        return ref(type_key<T>(), &value);
    }

    // Data that users of the registry attach to a type (a constructor from dynamic
    // values, a serialiser, ...), keyed by the data's own type. Setting it again replaces it.
    template <class D>
    void set_data(TypeKey type, D data) {
        set_data_raw(type, type_key<D>(), std::make_shared<D>(std::move(data)));
    }
    template <class D>
    const D* data(TypeKey type) const {
        return static_cast<const D*>(data_raw(type, type_key<D>()));
    }
    void set_data_raw(TypeKey type, TypeKey data_type, std::shared_ptr<void> data);
    const void* data_raw(TypeKey type, TypeKey data_type) const;

    // For builders: insertion of a new description, and access to one being built.
    TypeInfo* insert(TypeInfo info);  // null when the key is already registered
    TypeInfo* mutable_info(TypeKey key);

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// =================================================================================
// Building descriptions.

}  // namespace ecs

#include "ecs/detail/reflect_traits.hpp"

namespace ecs {

template <class T>
class TypeBuilder {
  public:
    TypeBuilder(TypeRegistry& registry, TypeInfo* info) : registry_(&registry), info_(info) {}

    TypeBuilder& doc(std::string text) {
        if (info_) info_->doc = std::move(text);
        return *this;
    }

    // A named field: the record becomes a Struct.
    template <class Member>
    TypeBuilder& field(std::string name, Member member, std::string doc = {}) {
        using M = typename detail::MemberType<Member>::type;
        registry_->ensure<M>();
        if (info_) {
            info_->kind = TypeKind::Struct;
            info_->fields.push_back(FieldInfo{std::move(name), type_key<M>(),
                                              detail::member_offset(member), std::move(doc)});
        }
        return *this;
    }

    // A positional field: the record becomes a TupleStruct.
    template <class Member>
    TypeBuilder& positional(Member member, std::string doc = {}) {
        using M = typename detail::MemberType<Member>::type;
        registry_->ensure<M>();
        if (info_) {
            info_->kind = TypeKind::TupleStruct;
            info_->fields.push_back(
                FieldInfo{{}, type_key<M>(), detail::member_offset(member), std::move(doc)});
        }
        return *this;
    }

    // A unit variant of a plain C++ enum: the type becomes an Enum.
    TypeBuilder& variant(std::string name, T value) requires std::is_enum_v<T> {
        if (info_) {
            info_->kind = TypeKind::Enum;
            info_->variants.push_back(
                VariantInfo{std::move(name), VariantKind::Unit, static_cast<int64_t>(value), {}});
            info_->ops.discriminant = [](const void* v) {
                return static_cast<int64_t>(*static_cast<const T*>(v));
            };
            info_->ops.set_discriminant = [](void* v, int64_t d) {
                *static_cast<T*>(v) = static_cast<T>(d);
            };
        }
        return *this;
    }

    // A value without inner structure for reflection (a handle, a clock): Opaque.
    TypeBuilder& opaque() {
        if (info_) info_->kind = TypeKind::Opaque;
        return *this;
    }

    // A type without a default value: values cannot be built from nothing.
    TypeBuilder& no_default() {
        if (info_) info_->ops.construct_default = nullptr;
        return *this;
    }

    const TypeInfo* info() const { return info_; }

  private:
    TypeRegistry* registry_;
    TypeInfo* info_;
};

}  // namespace ecs

#include "ecs/detail/reflect_impl.hpp"
