#pragma once
// Component identities and the type-erased description of a component type.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <new>
#include <string>
#include <type_traits>
#include <utility>

#include "ecs/type_key.hpp"

namespace ecs {

// Returned by component registration; dense per world, in registration order.
struct ComponentId {
    uint32_t value = UINT32_MAX;
    friend constexpr bool operator==(ComponentId, ComponentId) = default;
    friend constexpr bool operator<(ComponentId a, ComponentId b) { return a.value < b.value; }
};

// How the world stores and moves values of one component type without knowing it.
struct ComponentInfo {
    std::string name;
    TypeKey type;
    size_t size = 0;
    size_t align = 1;
    bool trivially_relocatable = false;
    void (*move_construct)(void* dst, void* src) = nullptr;  // src stays valid, moved-from
    void (*destroy)(void* value) = nullptr;
};

namespace detail {
template <class T>
void move_construct_component(void* dst, void* src) {
    new (dst) T(std::move(*static_cast<T*>(src)));
}
template <class T>
void destroy_component(void* value) {
    static_cast<T*>(value)->~T();
}
// component_info_of's body, compiled once: inline, each component type's registration
// carried its own copy of the record's construction and of the name's choice.
ComponentInfo make_component_info(std::string name, TypeKey type, size_t size, size_t align,
                                  bool trivially_relocatable,
                                  void (*move_construct)(void* dst, void* src),
                                  void (*destroy)(void* value));
}  // namespace detail

template <class T>
ComponentInfo component_info_of(std::string name = {}) {
    static_assert(std::is_move_constructible_v<T>, "components must be movable");
    return detail::make_component_info(std::move(name), type_key<T>(), sizeof(T), alignof(T),
                                       std::is_trivially_copyable_v<T>,
                                       &detail::move_construct_component<T>,
                                       &detail::destroy_component<T>);
}

}  // namespace ecs

template <>
struct std::hash<ecs::ComponentId> {
    size_t operator()(ecs::ComponentId id) const noexcept { return id.value; }
};
