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

// A resource's value on the heap and the function that deletes it. A class with a virtual
// destructor per resource type made every file that inserts resources generate, for each
// type, its vtable, its destructors and the owning pointer's conversions; now a type costs
// one deleting function, and the slot's bookkeeping is compiled once (World::insert_resource_box).
class ResourceBox {
  public:
    ResourceBox() = default;
    ResourceBox(void* value, void (*destroy)(void*)) noexcept : ptr(value), destroy_(destroy) {}
    ResourceBox(ResourceBox&& other) noexcept
        : ptr(std::exchange(other.ptr, nullptr)), destroy_(other.destroy_) {}
    // As an owning pointer does: the new value is in place before the old one is deleted.
    ResourceBox& operator=(ResourceBox&& other) noexcept {
        if (this == &other) return *this;
        void* old = ptr;
        void (*old_destroy)(void*) = destroy_;
        ptr = std::exchange(other.ptr, nullptr);
        destroy_ = other.destroy_;
        if (old) old_destroy(old);
        return *this;
    }
    ResourceBox(const ResourceBox&) = delete;
    ResourceBox& operator=(const ResourceBox&) = delete;
    ~ResourceBox() { reset(); }

    explicit operator bool() const { return ptr != nullptr; }
    void reset() noexcept {
        if (void* old = std::exchange(ptr, nullptr)) destroy_(old);
    }

    void* ptr = nullptr;

  private:
    void (*destroy_)(void*) = nullptr;
};
template <class T>
void delete_resource(void* value) {
    delete static_cast<T*>(value);
}

struct ResourceSlot {
    ResourceBox box;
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
