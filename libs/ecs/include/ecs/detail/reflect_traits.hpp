/*
 * Supplies the compile-time questions and type-erased operations from which a TypeInfo is built.
 * The Is traits and HasReflect select the branch that registers a type, while type_info_of
 * combines its key, size and alignment with the lifetime operations from basic_ops. It includes no
 * header of the library, so Reflect, TypeInfo, TypeOps and the key functions must be declared
 * before it.
 */
#pragma once
// Type traits and value operations behind ecs/reflect.hpp's builders.

#include <array>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace ecs {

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
// A vector of std::unique_ptr passes std::is_copy_constructible, yet copying it does not compile.
// Recursing to the element gives false, so basic_ops never instantiates that copy.
template <class E, class A>
struct DeepCopyable<std::vector<E, A>> : DeepCopyable<E> {};
// std::optional asks its element the shallow question, so an optional of such a vector needs the
// same recursion.
template <class E>
struct DeepCopyable<std::optional<E>> : DeepCopyable<E> {};
template <class E, size_t N>
struct DeepCopyable<std::array<E, N>> : DeepCopyable<E> {};
template <class K, class V, class C, class A>
struct DeepCopyable<std::map<K, V, C, A>>
    : std::bool_constant<DeepCopyable<K>::value && DeepCopyable<V>::value> {};
template <class K, class V, class H, class E, class A>
struct DeepCopyable<std::unordered_map<K, V, H, E, A>>
    : std::bool_constant<DeepCopyable<K>::value && DeepCopyable<V>::value> {};

template <class T, class = void>
struct HasReflect : std::false_type {};
// Naming describe in decltype works only if it is a single function; an overloaded or templated
// one makes the type count as not reflected.
template <class T>
struct HasReflect<T, std::void_t<decltype(Reflect<T>::describe)>> : std::true_type {};

// Operations the type cannot support are left unset, so callers must test construct_default and
// copy_construct before use.
template <class T>
TypeOps basic_ops() {
    TypeOps ops;
    if constexpr (std::is_default_constructible_v<T>) {
        // The parentheses value-initialise, so a plain number starts at zero. The caller provides
        // memory of T's size and alignment.
        ops.construct_default = [](void* at) { new (at) T(); };
    }
    if constexpr (DeepCopyable<T>::value) {
        ops.copy_construct = [](void* at, const void* from) {
            new (at) T(*static_cast<const T*>(from));
        };
    }
    // Ends the object's lifetime without freeing its memory, which stays with the caller.
    ops.destroy = [](void* value) { static_cast<T*>(value)->~T(); };
    return ops;
}

TypeInfo new_type_info(TypeKey key, std::string type_path, TypeKind kind, size_t size,
                       size_t align);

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

// For a struct of two floats x and y, the member pointer to y gives 4.
template <class T, class M>
size_t member_offset(M T::*member) {
    // The offset of a member is the same in every object: measure it in raw storage.
    alignas(T) static std::byte probe[sizeof(T)];
    const T* object = reinterpret_cast<const T*>(probe);
    return static_cast<size_t>(reinterpret_cast<const std::byte*>(&(object->*member)) - probe);
}

std::string path_or_name(const TypeRegistry& registry, TypeKey key);

}  // namespace detail

}  // namespace ecs
