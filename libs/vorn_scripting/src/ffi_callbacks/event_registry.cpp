#include "vorn_scripting/ffi_callbacks/event_registry.hpp"

#include "vorn_scripting/vm_context.hpp"

#include <luau/api.hpp>

#include <algorithm>
#include <set>
#include <unordered_map>

namespace vorn::scripting {
namespace {

template <class T>
struct Guarded {
    std::mutex mutex;
    T value;
};

// Leaked on purpose: events may be forgotten from static destructors of other registries.
Guarded<EventPublisherMap>& publishers() {
    static auto* state = new Guarded<EventPublisherMap>();
    return *state;
}
Guarded<EventRegistryMap>& event_registry_registry() {
    static auto* state = new Guarded<EventRegistryMap>();
    return *state;
}
Guarded<std::vector<std::string>>& recent() {
    static auto* state = new Guarded<std::vector<std::string>>();
    return *state;
}

template <class T>
LockedRef<T> lock(Guarded<T>& guarded) {
    return LockedRef<T>{std::unique_lock<std::mutex>(guarded.mutex), guarded.value};
}

}  // namespace

LockedRef<EventPublisherMap> lock_event_publishers() {
    return lock(publishers());
}
LockedRef<EventRegistryMap> lock_event_registry() {
    return lock(event_registry_registry());
}
LockedRef<std::vector<std::string>> lock_recent_events() {
    return lock(recent());
}

void instance_registry_ref_set(lua_State* L, const std::string& instance_id, int ref) {
    vm_context(lua_mainthread(L)).instance_event_refs[instance_id] = ref;
}

std::optional<int> instance_registry_ref_get(lua_State* L, const std::string& instance_id) {
    const auto* vm = find_vm_context(lua_mainthread(L));
    if (vm == nullptr) return std::nullopt;
    auto found = vm->instance_event_refs.find(instance_id);
    if (found == vm->instance_event_refs.end()) return std::nullopt;
    return found->second;
}

std::optional<int> instance_registry_ref_take(lua_State* L, const std::string& instance_id) {
    auto* vm = find_vm_context(lua_mainthread(L));
    if (vm == nullptr) return std::nullopt;
    auto& refs = vm->instance_event_refs;
    auto found = refs.find(instance_id);
    if (found == refs.end()) return std::nullopt;
    int ref = found->second;
    refs.erase(found);
    return ref;
}

void forget_instance_events(const std::string& instance_id) {
    {
        auto locked = lock_event_publishers();
        locked.value.erase(instance_id);
    }
    std::set<std::string> remaining;
    {
        auto locked = lock_event_registry();
        std::erase_if(locked.value, [&](const auto& entry) {
            return entry.second.owner_instance_id == instance_id;
        });
        for (const auto& [key, record] : locked.value)
            remaining.insert(key);
    }
    auto locked = lock_recent_events();
    std::erase_if(locked.value, [&](const std::string& key) { return !remaining.count(key); });
}

}  // namespace vorn::scripting
