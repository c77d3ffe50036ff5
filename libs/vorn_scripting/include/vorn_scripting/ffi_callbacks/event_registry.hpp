#pragma once
// Process-wide event registries and the per-instance event facade references. Event setup and
// the event bindings fill them; teardown of an instance (forget_instance_events) keeps the
// three structures in step.

#include <cstddef>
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

// One tracked subscription to a publisher's event (connect, once or wait), from a component
// or from executed code. Rows outlive their disconnect until newer disconnects push them out.
struct EventSubscriptionRecord {
    std::string id;
    std::string publisher_instance;
    std::string event_name;
    std::string kind;         // connect, once, wait
    std::string origin_kind;  // component, execute
    std::optional<std::string> origin_entity;
    std::optional<std::string> origin_instance;
    std::string origin_source;  // "chunk:line" of the subscribing call
    double created_ms = 0;
    std::uint64_t deliveries = 0;
    std::optional<double> last_delivered_ms;
    bool connected = true;
    bool cancelled = false;
};

template <class T>
struct LockedRef {
    std::unique_lock<std::mutex> lock;
    T& value;
};

using EventPublisherMap = std::map<std::string, EventPublisherRecord>;        // by instance id
using EventSubscriptionMap = std::map<std::string, EventSubscriptionRecord>;  // by id

// Each lock guards its own table; no caller holds two at once.
LockedRef<EventPublisherMap> lock_event_publishers();
LockedRef<EventSubscriptionMap> lock_event_registry();
// Ids of disconnected subscriptions whose rows are still kept, oldest first.
LockedRef<std::vector<std::string>> lock_recent_events();

// Disconnected rows kept for inspection before the oldest go.
inline constexpr std::size_t kRetainedDisconnectedSubscriptions = 512;

// Records a subscription under a new id "sub_<n>" (n counts up for the process) stamped now;
// answers the id.
std::string track_event_subscribe(EventSubscriptionRecord record);
// Marks the subscription disconnected; a cancellation stays recorded through later
// disconnects. Unknown ids change nothing.
void track_event_disconnect(const std::string& id, bool cancelled);
// Counts a fire of the publisher's event (remote: received from a peer) and a delivery on
// every connected subscription to it.
void track_event_fire(const std::string& publisher_instance, const std::string& event_name,
                      bool remote);
// Wall-clock milliseconds since the Unix epoch, the registry's clock.
double event_registry_now_ms();
void clear_event_inspection();

// Registry references of instances' events facades, kept by the VM they refer into.
void instance_registry_ref_set(lua_State* L, const std::string& instance_id, int ref);
std::optional<int> instance_registry_ref_get(lua_State* L, const std::string& instance_id);
std::optional<int> instance_registry_ref_take(lua_State* L, const std::string& instance_id);

// Removes the instance's publisher record and the subscriptions to it, and drops their ids
// from the retention list.
void forget_instance_events(const std::string& instance_id);

}  // namespace vorn::scripting
