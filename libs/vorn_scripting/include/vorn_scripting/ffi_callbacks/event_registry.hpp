#pragma once
// Process-wide event registries and the per-instance event facade references. Event setup and
// the event bindings fill them; teardown of an instance (forget_instance_events) keeps the
// three structures in step.

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

struct lua_State;

namespace vorn::scripting {

// What inspection shows of one declared event of a publisher.
struct EventStatistics {
    bool sync = false;
    std::uint64_t fires = 0;
    std::uint64_t remote_fires = 0;
    std::optional<double> last_fired_ms;
    bool operator==(const EventStatistics&) const = default;
};

struct EventPublisherRecord {
    std::string instance_id;
    std::vector<std::string> event_names;
    std::string entity_id;
    std::string entity_name;
    std::string component_type;
    std::map<std::string, EventStatistics> events;  // by event name
};

struct EventRecord {
    std::string owner_instance_id;
    std::string event_name;
};

template <class T>
struct LockedRef {
    std::unique_lock<std::mutex> lock;
    T& value;
};

using EventPublisherMap = std::map<std::string, EventPublisherRecord>;  // by instance id
using EventRegistryMap = std::map<std::string, EventRecord>;            // by event key

LockedRef<EventPublisherMap> lock_event_publishers();
LockedRef<EventRegistryMap> lock_event_registry();
// Keys of the most recently fired events, newest last.
LockedRef<std::vector<std::string>> lock_recent_events();

// Registry references of instances' events facades, kept by the VM they refer into.
void instance_registry_ref_set(lua_State* L, const std::string& instance_id, int ref);
std::optional<int> instance_registry_ref_get(lua_State* L, const std::string& instance_id);
std::optional<int> instance_registry_ref_take(lua_State* L, const std::string& instance_id);

// Removes the instance's publisher and events, and drops their keys from the recent list.
void forget_instance_events(const std::string& instance_id);

}  // namespace vorn::scripting
