#pragma once
// Records the world keeps internally for resources, removal notices and observers.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ecs/entity.hpp"
#include "ecs/result.hpp"
#include "ecs/type_key.hpp"

namespace ecs {

class World;
using ObserverId = uint64_t;

namespace detail {

// Entities that lost one component type, with one read position per reader, so that
// each reader sees each notice once. Entries are dropped once every reader saw them.
struct RemovalLog {
    std::vector<Entity> entries;
    uint64_t base = 0;  // sequence number of entries[0]
    std::unordered_map<uint64_t, uint64_t> cursors;
    uint64_t end() const { return base + entries.size(); }
    void purge();
};

struct ResourceBox {
    virtual ~ResourceBox() = default;
    void* ptr = nullptr;
};
template <class T>
struct TypedResourceBox final : ResourceBox {
    explicit TypedResourceBox(T&& v) : value(std::move(v)) { ptr = &value; }
    T value;
};

struct ResourceSlot {
    std::unique_ptr<ResourceBox> box;
    ComponentTicks ticks;
    bool main_thread_only = false;
    std::string name;
};

struct Observer {
    ObserverId id = 0;
    std::string name;
    TypeKey event;
    Entity target;  // null: every target
    std::function<Status(World&, const void* event, Entity target)> run;
};

template <class F, class... Args>
Status call_as_status(F& f, Args&&... args) {
    if constexpr (std::is_void_v<std::invoke_result_t<F&, Args...>>) {
        f(std::forward<Args>(args)...);
        return {};
    } else {
        return f(std::forward<Args>(args)...);
    }
}

}  // namespace detail

}  // namespace ecs
