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

template <class T>
ComponentInfo component_info_of(std::string name = {}) {
    static_assert(std::is_move_constructible_v<T>, "components must be movable");
    ComponentInfo info;
    info.name = name.empty() ? std::string(type_key<T>().name()) : std::move(name);
    info.type = type_key<T>();
    info.size = sizeof(T);
    info.align = alignof(T);
    info.trivially_relocatable = std::is_trivially_copyable_v<T>;
    info.move_construct = [](void* dst, void* src) {
        new (dst) T(std::move(*static_cast<T*>(src)));
    };
    info.destroy = [](void* value) { static_cast<T*>(value)->~T(); };
    return info;
}

}  // namespace ecs

template <>
struct std::hash<ecs::ComponentId> {
    size_t operator()(ecs::ComponentId id) const noexcept { return id.value; }
};
