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

#include "ecs/result.h"
#include "ecs/type_key.h"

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
  bool (*set_variant)(void* value, size_t index) = nullptr;   // payload defaulted
  void* (*variant_field)(void* value, size_t field) = nullptr;  // of the current variant
  // List, Array, Map, Set (by position, in the container's own order)
  size_t (*length)(const void* value) = nullptr;
  void* (*element_at)(void* value, size_t i) = nullptr;  // List, Array; Map: the value
  const void* (*key_at)(const void* value, size_t i) = nullptr;  // Map keys, Set elements
  void* (*push_default)(void* value) = nullptr;                 // List
  void* (*map_slot)(void* value, const void* key) = nullptr;    // Map: value slot, inserted default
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

// A typed view of a value somewhere in memory; valid while that value lives.
class ValueRef {
 public:
  ValueRef(const TypeRegistry& registry, const TypeInfo& type, void* data)
      : registry_(&registry), type_(&type), data_(data) {}

  const TypeInfo& type() const { return *type_; }
  TypeKind kind() const { return type_->kind; }
  void* data() const { return data_; }
  template <class T>
  T* as() const {
    return type_->key == type_key<T>() ? static_cast<T*>(data_) : nullptr;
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
  Status clear() const;                                 // List, Map, Set

 private:
  std::optional<ValueRef> make(TypeKey key, void* data) const;

  const TypeRegistry* registry_;
  const TypeInfo* type_;
  void* data_;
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
  TypeRegistry();  // with bool, integers of every width, f32, f64 and String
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

namespace detail {

template <class T>
struct IsVector : std::false_type {};
template <class E, class A>
struct IsVector<std::vector<E, A>> : std::true_type {};
template <class T>
struct IsOptional : std::false_type {};
template <class E>
struct IsOptional<std::optional<E>> : std::true_type {};
template <class T>
struct IsArray : std::false_type {};
template <class E, size_t N>
struct IsArray<std::array<E, N>> : std::true_type {};
template <class T>
struct IsMap : std::false_type {};
template <class K, class V, class C, class A>
struct IsMap<std::map<K, V, C, A>> : std::true_type {};
template <class K, class V, class H, class E, class A>
struct IsMap<std::unordered_map<K, V, H, E, A>> : std::true_type {};
template <class T>
struct IsSet : std::false_type {};
template <class K, class C, class A>
struct IsSet<std::set<K, C, A>> : std::true_type {};
template <class K, class H, class E, class A>
struct IsSet<std::unordered_set<K, H, E, A>> : std::true_type {};

// Containers claim to be copyable whatever their elements are; look inside.
template <class T>
struct DeepCopyable : std::is_copy_constructible<T> {};
template <class E, class A>
struct DeepCopyable<std::vector<E, A>> : DeepCopyable<E> {};
template <class E>
struct DeepCopyable<std::optional<E>> : DeepCopyable<E> {};
template <class E, size_t N>
struct DeepCopyable<std::array<E, N>> : DeepCopyable<E> {};
template <class K, class V, class C, class A>
struct DeepCopyable<std::map<K, V, C, A>> : std::bool_constant<DeepCopyable<K>::value && DeepCopyable<V>::value> {};
template <class K, class V, class H, class E, class A>
struct DeepCopyable<std::unordered_map<K, V, H, E, A>>
    : std::bool_constant<DeepCopyable<K>::value && DeepCopyable<V>::value> {};

template <class T, class = void>
struct HasReflect : std::false_type {};
template <class T>
struct HasReflect<T, std::void_t<decltype(Reflect<T>::describe)>> : std::true_type {};

template <class T>
TypeOps basic_ops() {
  TypeOps ops;
  if constexpr (std::is_default_constructible_v<T>) {
    ops.construct_default = [](void* at) { new (at) T(); };
  }
  if constexpr (DeepCopyable<T>::value) {
    ops.copy_construct = [](void* at, const void* from) { new (at) T(*static_cast<const T*>(from)); };
  }
  ops.destroy = [](void* value) { static_cast<T*>(value)->~T(); };
  return ops;
}

TypeInfo new_type_info(TypeKey key, std::string type_path, TypeKind kind, size_t size, size_t align);

template <class T>
TypeInfo type_info_of(std::string type_path, TypeKind kind) {
  TypeInfo info = new_type_info(type_key<T>(), std::move(type_path), kind, sizeof(T), alignof(T));
  info.ops = basic_ops<T>();
  return info;
}

template <class P>
struct MemberType;
template <class T, class M>
struct MemberType<M T::*> {
  using type = M;
};

template <class T, class M>
size_t member_offset(M T::*member) {
  // The offset of a member is the same in every object: measure it in raw storage.
  alignas(T) static std::byte probe[sizeof(T)];
  const T* object = reinterpret_cast<const T*>(probe);
  return static_cast<size_t>(reinterpret_cast<const std::byte*>(&(object->*member)) - probe);
}

std::string path_or_name(const TypeRegistry& registry, TypeKey key);

}  // namespace detail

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
      info_->fields.push_back(FieldInfo{std::move(name), type_key<M>(), detail::member_offset(member), std::move(doc)});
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
      info_->fields.push_back(FieldInfo{{}, type_key<M>(), detail::member_offset(member), std::move(doc)});
    }
    return *this;
  }

  // A unit variant of a plain C++ enum: the type becomes an Enum.
  TypeBuilder& variant(std::string name, T value) requires std::is_enum_v<T> {
    if (info_) {
      info_->kind = TypeKind::Enum;
      info_->variants.push_back(VariantInfo{std::move(name), VariantKind::Unit,
                                            static_cast<int64_t>(value), {}});
      info_->ops.discriminant = [](const void* v) { return static_cast<int64_t>(*static_cast<const T*>(v)); };
      info_->ops.set_discriminant = [](void* v, int64_t d) { *static_cast<T*>(v) = static_cast<T>(d); };
    }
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

template <class T>
TypeBuilder<T> TypeRegistry::add(std::string type_path) {
  TypeKind kind = std::is_enum_v<T> ? TypeKind::Enum : TypeKind::Struct;
  TypeInfo* info = insert(detail::type_info_of<T>(std::move(type_path), kind));
  return TypeBuilder<T>(*this, info);
}

template <class T>
const TypeInfo* TypeRegistry::ensure() {
  if (const TypeInfo* known = get(type_key<T>())) return known;
  if constexpr (detail::HasReflect<T>::value) {
    TypeBuilder<T> builder(*this, insert(detail::type_info_of<T>(std::string(Reflect<T>::path),
                                                                 std::is_enum_v<T> ? TypeKind::Enum : TypeKind::Struct)));
    Reflect<T>::describe(builder);
    return get(type_key<T>());
  } else if constexpr (detail::IsVector<T>::value) {
    using E = typename T::value_type;
    ensure<E>();
    TypeInfo info = detail::type_info_of<T>("List<" + detail::path_or_name(*this, type_key<E>()) + ">", TypeKind::List);
    info.element = type_key<E>();
    info.ops.length = [](const void* v) { return static_cast<const T*>(v)->size(); };
    info.ops.element_at = [](void* v, size_t i) -> void* { return &(*static_cast<T*>(v))[i]; };
    if constexpr (std::is_default_constructible_v<E>) {
      info.ops.push_default = [](void* v) -> void* { return &static_cast<T*>(v)->emplace_back(); };
    }
    info.ops.clear = [](void* v) { static_cast<T*>(v)->clear(); };
    return insert(std::move(info));
  } else if constexpr (detail::IsArray<T>::value) {
    using E = typename T::value_type;
    ensure<E>();
    TypeInfo info = detail::type_info_of<T>(
        "[" + detail::path_or_name(*this, type_key<E>()) + "; " + std::to_string(std::tuple_size_v<T>) + "]",
        TypeKind::Array);
    info.element = type_key<E>();
    info.array_length = std::tuple_size_v<T>;
    info.ops.length = [](const void*) { return std::tuple_size_v<T>; };
    info.ops.element_at = [](void* v, size_t i) -> void* { return &(*static_cast<T*>(v))[i]; };
    return insert(std::move(info));
  } else if constexpr (detail::IsOptional<T>::value) {
    using E = typename T::value_type;
    ensure<E>();
    TypeInfo info = detail::type_info_of<T>("Option<" + detail::path_or_name(*this, type_key<E>()) + ">", TypeKind::Enum);
    info.element = type_key<E>();
    info.variants.push_back(VariantInfo{"None", VariantKind::Unit, 0, {}});
    info.variants.push_back(VariantInfo{"Some", VariantKind::Tuple, 1, {FieldInfo{{}, type_key<E>(), 0, {}}}});
    info.ops.variant_index = [](const void* v) -> size_t { return static_cast<const T*>(v)->has_value() ? 1 : 0; };
    info.ops.set_variant = [](void* v, size_t index) {
      T& opt = *static_cast<T*>(v);
      if (index == 0) {
        opt.reset();
        return true;
      }
      if constexpr (std::is_default_constructible_v<E>) {
        if (index == 1) {
          if (!opt) opt.emplace();
          return true;
        }
      }
      return false;
    };
    info.ops.variant_field = [](void* v, size_t field) -> void* {
      T& opt = *static_cast<T*>(v);
      return opt && field == 0 ? &*opt : nullptr;
    };
    return insert(std::move(info));
  } else if constexpr (detail::IsMap<T>::value) {
    using K = typename T::key_type;
    using V = typename T::mapped_type;
    ensure<K>();
    ensure<V>();
    bool hashed = !std::is_same_v<T, std::map<K, V, typename T::key_compare, typename T::allocator_type>>;
    TypeInfo info = detail::type_info_of<T>(std::string(hashed ? "HashMap<" : "Map<") + detail::path_or_name(*this, type_key<K>()) +
                                                ", " + detail::path_or_name(*this, type_key<V>()) + ">",
                                            TypeKind::Map);
    info.map_key = type_key<K>();
    info.map_value = type_key<V>();
    info.ops.length = [](const void* v) { return static_cast<const T*>(v)->size(); };
    info.ops.element_at = [](void* v, size_t i) -> void* { return &std::next(static_cast<T*>(v)->begin(), static_cast<ptrdiff_t>(i))->second; };
    info.ops.key_at = [](const void* v, size_t i) -> const void* {
      return &std::next(static_cast<const T*>(v)->begin(), static_cast<ptrdiff_t>(i))->first;
    };
    if constexpr (std::is_default_constructible_v<V> && std::is_copy_constructible_v<K>) {
      info.ops.map_slot = [](void* v, const void* key) -> void* { return &(*static_cast<T*>(v))[*static_cast<const K*>(key)]; };
    }
    info.ops.clear = [](void* v) { static_cast<T*>(v)->clear(); };
    return insert(std::move(info));
  } else if constexpr (detail::IsSet<T>::value) {
    using K = typename T::key_type;
    ensure<K>();
    bool hashed = !std::is_same_v<T, std::set<K, typename T::key_compare, typename T::allocator_type>>;
    TypeInfo info = detail::type_info_of<T>(std::string(hashed ? "HashSet<" : "Set<") + detail::path_or_name(*this, type_key<K>()) + ">",
                                            TypeKind::Set);
    info.element = type_key<K>();
    info.ops.length = [](const void* v) { return static_cast<const T*>(v)->size(); };
    info.ops.key_at = [](const void* v, size_t i) -> const void* {
      return &*std::next(static_cast<const T*>(v)->begin(), static_cast<ptrdiff_t>(i));
    };
    if constexpr (std::is_copy_constructible_v<K>) {
      info.ops.set_insert = [](void* v, const void* e) { return static_cast<T*>(v)->insert(*static_cast<const K*>(e)).second; };
    }
    info.ops.clear = [](void* v) { static_cast<T*>(v)->clear(); };
    return insert(std::move(info));
  } else {
    return nullptr;
  }
}

template <class T>
Status ValueRef::set(T value) const {
  if (type_->key != type_key<T>()) {
    return make_error("`" + detail::path_or_name(*registry_, type_key<T>()) + "` is not `" + type_->type_path + "`");
  }
  *static_cast<T*>(data_) = std::move(value);
  return {};
}

}  // namespace ecs
