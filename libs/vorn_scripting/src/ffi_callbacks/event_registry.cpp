/*
 * Keeps process-wide records of event publishers, subscriptions and recently disconnected
 * subscription ids, each behind its own mutex, and a per-VM map of event references by instance.
 * Subscribing adds a row, firing updates the counters of the publisher and of matching connected
 * rows, and disconnecting marks a row that is evicted later. Functions that touch several stores
 * release one lock before taking the next, so they impose no lock order, but other threads can act
 * between the steps.
 */
#include "vorn_scripting/ffi_callbacks/event_registry.hpp"

#include "vorn_scripting/vm_context.hpp"

#include <luau/api.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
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
Guarded<EventSubscriptionMap>& subscriptions() {
    static auto* state = new Guarded<EventSubscriptionMap>();
    return *state;
}
Guarded<std::vector<std::string>>& recent() {
    static auto* state = new Guarded<std::vector<std::string>>();
    return *state;
}

// The mutex stays held for as long as the returned LockedRef lives. It is not recursive, so a
// thread must let go of one before locking the same store again.
template <class T>
LockedRef<T> lock(Guarded<T>& guarded) {
    return LockedRef<T>{std::unique_lock<std::mutex>(guarded.mutex), guarded.value};
}

}  // namespace

LockedRef<EventPublisherMap> lock_event_publishers() {
    return lock(publishers());
}
LockedRef<EventSubscriptionMap> lock_event_registry() {
    return lock(subscriptions());
}
LockedRef<std::vector<std::string>> lock_recent_events() {
    return lock(recent());
}

// Stored under the main thread, so all coroutines of a VM share one map.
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

// Removes the map entry and hands the number to the caller. The Lua reference itself is not
// released here, so that is left to whoever takes it.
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

// Wall-clock milliseconds with a fraction: 1,500,000 ns gives 1.5. The system clock can be set
// back, so a later call may return a smaller value.
double event_registry_now_ms() {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    return static_cast<double>(
               std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count()) /
           1'000'000.0;
}

// Overwrites id, times, counters and state flags whatever the caller put there; publisher, event,
// kind and origin are kept as given.
std::string track_event_subscribe(EventSubscriptionRecord record) {
    // Ids keep counting across worlds, so a row seen once never names another subscription.
    static std::atomic<std::uint64_t> next_id{1};
    record.id = fmt::format("sub_{}", next_id.fetch_add(1));
    record.created_ms = event_registry_now_ms();
    record.deliveries = 0;
    record.last_delivered_ms.reset();
    record.connected = true;
    record.cancelled = false;
    // Copied before the record is moved into the map, because the id is still needed as key and
    // return value.
    std::string id = record.id;
    auto locked = lock_event_registry();
    locked.value[id] = std::move(record);
    return id;
}

// Marks the row rather than erasing it, so inspection can still show it until enough later
// disconnects push it out. An unknown id returns early and does not enter the retained list. The
// cancelled flag sticks: a second call with false leaves it set.
void track_event_disconnect(const std::string& id, bool cancelled) {
    {
        auto locked = lock_event_registry();
        auto found = locked.value.find(id);
        if (found == locked.value.end()) return;
        found->second.connected = false;
        if (cancelled) found->second.cancelled = true;
    }
    std::vector<std::string> evicted;
    {
        auto retained = lock_recent_events();
        // Dropping an earlier entry first keeps each id in the list once and makes a repeated
        // disconnect the newest.
        std::erase(retained.value, id);
        retained.value.push_back(id);
        if (retained.value.size() > kRetainedDisconnectedSubscriptions) {
            // The oldest ids sit at the front. With a limit of 3 and four ids held, excess is 1
            // and the first id is evicted.
            const auto excess = retained.value.size() - kRetainedDisconnectedSubscriptions;
            evicted.assign(retained.value.begin(),
                           retained.value.begin() + static_cast<std::ptrdiff_t>(excess));
            retained.value.erase(retained.value.begin(),
                                 retained.value.begin() + static_cast<std::ptrdiff_t>(excess));
        }
    }
    if (evicted.empty()) return;
    // The evicted ids are copies, so the registry can be locked after the retained list has been
    // released.
    auto locked = lock_event_registry();
    for (const auto& gone : evicted) {
        // A row that connected again under the same id since stays.
        auto found = locked.value.find(gone);
        if (found != locked.value.end() && !found->second.connected) locked.value.erase(found);
    }
}

void track_event_fire(const std::string& publisher_instance, const std::string& event_name,
                      bool remote) {
    // Taken once, so the publisher's last fire and its subscribers' last delivery carry the same
    // time.
    const double now = event_registry_now_ms();
    {
        auto locked = lock_event_publishers();
        auto publisher = locked.value.find(publisher_instance);
        if (publisher != locked.value.end()) {
            auto event = publisher->second.events.find(event_name);
            if (event != publisher->second.events.end()) {
                // The conditional picks the counter to increment, so a remote fire does not count
                // in fires as well.
                ++(remote ? event->second.remote_fires : event->second.fires);
                event->second.last_fired_ms = now;
            }
        }
    }
    auto locked = lock_event_registry();
    // Runs even when the publisher or event was not found above. Every connected row matching both
    // names counts one delivery, for local and remote fires alike.
    for (auto& [id, row] : locked.value) {
        if (!row.connected || row.publisher_instance != publisher_instance ||
            row.event_name != event_name)
            continue;
        ++row.deliveries;
        row.last_delivered_ms = now;
    }
}

void clear_event_inspection() {
    lock_event_publishers().value.clear();
    lock_event_registry().value.clear();
    lock_recent_events().value.clear();
}

// Removes the publisher and its subscription rows, connected or not, then drops retained ids that
// no longer have a row.
void forget_instance_events(const std::string& instance_id) {
    {
        auto locked = lock_event_publishers();
        locked.value.erase(instance_id);
    }
    std::set<std::string> remaining;
    {
        auto locked = lock_event_registry();
        std::erase_if(locked.value, [&](const auto& entry) {
            return entry.second.publisher_instance == instance_id;
        });
        // The surviving ids are collected while the registry is locked, so the retained list can
        // be filtered afterwards without holding both locks.
        for (const auto& [id, record] : locked.value)
            remaining.insert(id);
    }
    auto locked = lock_recent_events();
    std::erase_if(locked.value, [&](const std::string& id) { return !remaining.count(id); });
}

}  // namespace vorn::scripting
