/*
 * Turns a C++ type into a TypeInfo and hands it to the registry, either under a path the caller
 * gives or on demand through ensure. ensure registers a container's element types first, then
 * composes its path from theirs and fills in the operations that suit it. Those operations are
 * captureless lambdas that cast a void pointer back to the concrete type, so each must be given a
 * live object of exactly that type. ValueRef::set goes the other way, checking the type key before
 * it writes a typed value.
 */
#pragma once
// Registration of primitives, containers and Reflect<T> types; included at the end of
// ecs/reflect.hpp.

#include <iterator>
#include <string>

namespace ecs {

template <class T>
TypeBuilder<T> TypeRegistry::add(std::string type_path) {
    // Everything but a C++ enum starts as a Struct, containers included; only ensure recognises
    // those.
    TypeKind kind = std::is_enum_v<T> ? TypeKind::Enum : TypeKind::Struct;
    TypeInfo* info = insert(detail::type_info_of<T>(std::move(type_path), kind));
    return TypeBuilder<T>(*this, info);
}

// Idempotent: a known type is returned as it stands. The order of the branches matters, since a
// Reflect specialisation for a container type takes precedence over the built-in handling.
template <class T>
const TypeInfo* TypeRegistry::ensure() {
    if (const TypeInfo* known = get(type_key<T>())) return known;
    if constexpr (detail::HasReflect<T>::value) {
        // Inserted before describe runs, so that a type whose description leads back to itself is
        // found by the lookup above instead of recursing without end.
        TypeBuilder<T> builder(*this, insert(detail::type_info_of<T>(
                                          std::string(Reflect<T>::path),
                                          std::is_enum_v<T> ? TypeKind::Enum : TypeKind::Struct)));
        Reflect<T>::describe(builder);
        return get(type_key<T>());
    } else if constexpr (detail::IsVector<T>::value) {
        using E = typename T::value_type;
        // The result is ignored: an element type that cannot be registered gives null, yet the
        // list is still registered with that element's key.
        ensure<E>();
        TypeInfo info = detail::type_info_of<T>(
            "List<" + detail::path_or_name(*this, type_key<E>()) + ">", TypeKind::List);
        info.element = type_key<E>();
        info.ops.length = [](const void* v) { return static_cast<const T*>(v)->size(); };
        // Unchecked, so the index must be below length. The pointer lasts only until the vector
        // reallocates or shifts its elements.
        info.ops.element_at = [](void* v, size_t i) -> void* { return &(*static_cast<T*>(v))[i]; };
        // Both operations create an element from nothing, so they stay unset for element types
        // without a default constructor; callers must test for them.
        if constexpr (std::is_default_constructible_v<E>) {
            info.ops.push_default = [](void* v) -> void* {
                return &static_cast<T*>(v)->emplace_back();
            };
            info.ops.insert_default = [](void* v, size_t index) -> void* {
                T& list = *static_cast<T*>(v);
                // An index equal to the size appends; anything larger is out of range and is not
                // checked here.
                return &*list.emplace(list.begin() + static_cast<std::ptrdiff_t>(index));
            };
        }
        info.ops.remove_at = [](void* v, size_t index) {
            T& list = *static_cast<T*>(v);
            // Erasing at or past the end would be undefined, so a bad index is reported as false.
            if (index >= list.size()) return false;
            list.erase(list.begin() + static_cast<std::ptrdiff_t>(index));
            return true;
        };
        info.ops.clear = [](void* v) { static_cast<T*>(v)->clear(); };
        return insert(std::move(info));
    } else if constexpr (detail::IsArray<T>::value) {
        using E = typename T::value_type;
        ensure<E>();
        TypeInfo info =
            detail::type_info_of<T>("[" + detail::path_or_name(*this, type_key<E>()) + "; " +
                                        std::to_string(std::tuple_size_v<T>) + "]",
                                    TypeKind::Array);
        info.element = type_key<E>();
        info.array_length = std::tuple_size_v<T>;
        // The length belongs to the type, so the object is not looked at. With no insert, remove
        // or clear set, an array can only be edited in place.
        info.ops.length = [](const void*) { return std::tuple_size_v<T>; };
        info.ops.element_at = [](void* v, size_t i) -> void* { return &(*static_cast<T*>(v))[i]; };
        return insert(std::move(info));
    } else if constexpr (detail::IsOptional<T>::value) {
        using E = typename T::value_type;
        ensure<E>();
        TypeInfo info = detail::type_info_of<T>(
            "Option<" + detail::path_or_name(*this, type_key<E>()) + ">", TypeKind::Enum);
        info.element = type_key<E>();
        // The order is binding: variant_index and set_variant use 0 for None and 1 for Some.
        info.variants.push_back(VariantInfo{"None", VariantKind::Unit, 0, {}});
        info.variants.push_back(
            VariantInfo{"Some", VariantKind::Tuple, 1, {FieldInfo{{}, type_key<E>(), 0, {}}}});
        info.ops.variant_index = [](const void* v) -> size_t {
            return static_cast<const T*>(v)->has_value() ? 1 : 0;
        };
        info.ops.set_variant = [](void* v, size_t index) {
            T& opt = *static_cast<T*>(v);
            if (index == 0) {
                opt.reset();
                return true;
            }
            if constexpr (std::is_default_constructible_v<E>) {
                if (index == 1) {
                    // Selecting Some on an optional that already holds a value keeps that value;
                    // only an empty one gets a default.
                    if (!opt) opt.emplace();
                    return true;
                }
            }
            return false;
        };
        info.ops.variant_field = [](void* v, size_t field) -> void* {
            T& opt = *static_cast<T*>(v);
            // Null for None as well as for any field but 0, since Some has a single field.
            return opt && field == 0 ? &*opt : nullptr;
        };
        return insert(std::move(info));
    } else if constexpr (detail::IsMap<T>::value) {
        using K = typename T::key_type;
        using V = typename T::mapped_type;
        ensure<K>();
        ensure<V>();
        bool hashed =
            !std::is_same_v<T, std::map<K, V, typename T::key_compare, typename T::allocator_type>>;
        TypeInfo info = detail::type_info_of<T>(
            std::string(hashed ? "HashMap<" : "Map<") + detail::path_or_name(*this, type_key<K>()) +
                ", " + detail::path_or_name(*this, type_key<V>()) + ">",
            TypeKind::Map);
        info.map_key = type_key<K>();
        info.map_value = type_key<V>();
        info.ops.length = [](const void* v) { return static_cast<const T*>(v)->size(); };
        info.ops.element_at = [](void* v, size_t i) -> void* {
            // Steps from begin, so reaching entry i takes i steps and visiting all by index is
            // quadratic. The index must be below length.
            return &std::next(static_cast<T*>(v)->begin(), static_cast<ptrdiff_t>(i))->second;
        };
        info.ops.key_at = [](const void* v, size_t i) -> const void* {
            // Pairs with element_at: the same index gives the key of the same entry as long as the
            // map is not modified in between.
            return &std::next(static_cast<const T*>(v)->begin(), static_cast<ptrdiff_t>(i))->first;
        };
        if constexpr (std::is_default_constructible_v<V> && std::is_copy_constructible_v<K>) {
            info.ops.map_slot = [](void* v, const void* key) -> void* {
                // operator[] inserts a default value when the key is absent, so even a lookup
                // through this can grow the map.
                return &(*static_cast<T*>(v))[*static_cast<const K*>(key)];
            };
        }
        info.ops.clear = [](void* v) { static_cast<T*>(v)->clear(); };
        return insert(std::move(info));
    } else if constexpr (detail::IsSet<T>::value) {
        using K = typename T::key_type;
        ensure<K>();
        bool hashed =
            !std::is_same_v<T, std::set<K, typename T::key_compare, typename T::allocator_type>>;
        TypeInfo info =
            detail::type_info_of<T>(std::string(hashed ? "HashSet<" : "Set<") +
                                        detail::path_or_name(*this, type_key<K>()) + ">",
                                    TypeKind::Set);
        info.element = type_key<K>();
        info.ops.length = [](const void* v) { return static_cast<const T*>(v)->size(); };
        info.ops.key_at = [](const void* v, size_t i) -> const void* {
            // Elements are exposed as const only, because changing one in place would break the
            // set's order or hashing.
            return &*std::next(static_cast<const T*>(v)->begin(), static_cast<ptrdiff_t>(i));
        };
        if constexpr (std::is_copy_constructible_v<K>) {
            info.ops.set_insert = [](void* v, const void* e) {
                // False means an equal element was already there, and the set is unchanged.
                return static_cast<T*>(v)->insert(*static_cast<const K*>(e)).second;
            };
        }
        info.ops.clear = [](void* v) { static_cast<T*>(v)->clear(); };
        return insert(std::move(info));
    } else {
        // Neither reflected, a known container nor registered earlier: nothing is added.
        return nullptr;
    }
}

template <class T>
Status ValueRef::set(T value) const {
    // Both checks come before the assignment, so a failed set leaves the value untouched.
    if (Status w = writable(); !w) return w;
    // The match is exact, with no conversion: passing an int for a float member is an error.
    if (type_->key != type_key<T>()) {
        return make_error("`" + detail::path_or_name(*registry_, type_key<T>()) + "` is not `" +
                          type_->type_path + "`");
    }
    *static_cast<T*>(data_) = std::move(value);
    return {};
}

}  // namespace ecs
