/*
 * Turns publisher and subscription records of the event registry into JSON rows for inspection.
 * Two builders shape one record each from data passed in, while the lookup and listing functions
 * take the locks, find the records and hand them over. A publisher row needs both stores, so
 * publisher records are copied out under their own lock, that lock is released, and the
 * subscription registry is then locked to fill in the subscriber lists. The two locks are
 * therefore not held together here, and a publisher row may combine two slightly different
 * moments.
 */
#include "vorn_scripting/ffi_callbacks/event_inspection_json.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>

namespace vorn::scripting {

using nlohmann::json;

namespace {

json text_or_null(const std::optional<std::string>& value) {
    return value ? json(*value) : json(nullptr);
}

}  // namespace

// An absent time becomes an explicit null, so the key stays in the row and readers can tell "not
// yet" from 0.
json optional_ms_to_json(const std::optional<double>& ms) {
    return ms ? json(*ms) : json(nullptr);
}

json subscription_inspection_row(const EventSubscriptionRecord& record) {
    return json{{"id", record.id},
                {"publisherInstance", record.publisher_instance},
                {"event", record.event_name},
                {"kind", record.kind},
                {"origin",
                 {{"kind", record.origin_kind},
                  {"entityId", text_or_null(record.origin_entity)},
                  {"instanceId", text_or_null(record.origin_instance)},
                  {"source", record.origin_source}}},
                {"createdMs", record.created_ms},
                {"deliveries", record.deliveries},
                {"lastDeliveredMs", optional_ms_to_json(record.last_delivered_ms)},
                {"connected", record.connected},
                {"cancelled", record.cancelled}};
}

// Groups the connected subscriptions of this instance by event name in one pass, then walks the
// record's own events. A subscription to a name missing from record.events is left out. The map is
// read by reference, so a caller passing the shared registry must hold its lock.
json publisher_inspection_row(const EventSubscriptionMap& subscriptions,
                              const std::string& instance_id, const EventPublisherRecord& record) {
    // The map is ordered by id bytes, so each event's list comes out in that order.
    std::map<std::string, json> subscribers;
    for (const auto& [id, subscription] : subscriptions) {
        if (!subscription.connected || subscription.publisher_instance != instance_id) continue;
        auto& list = subscribers[subscription.event_name];
        if (list.is_null()) list = json::array();
        // By bytes, sub_10 comes before sub_2, so this is not creation order.
        list.push_back(id);
    }
    json events = json::object();
    for (const auto& [name, statistics] : record.events) {
        auto listed = subscribers.find(name);
        events[name] = {
            {"sync", statistics.sync},
            {"fires", statistics.fires},
            {"remoteFires", statistics.remote_fires},
            {"lastFiredMs", optional_ms_to_json(statistics.last_fired_ms)},
            {"subscribers", listed != subscribers.end() ? listed->second : json::array()}};
    }
    return json{{"instance", instance_id},
                {"entityId", record.entity_id},
                {"entityName", record.entity_name},
                {"component", record.component_type},
                {"events", std::move(events)}};
}

std::optional<json> subscription_row(const std::string& id) {
    auto locked = lock_event_registry();
    auto found = locked.value.find(id);
    if (found == locked.value.end()) return std::nullopt;
    return subscription_inspection_row(found->second);
}

// Works on a copy of the record, so the publisher lock can be dropped before the registry lock is
// taken.
std::optional<json> publisher_row(const std::string& instance_id) {
    std::optional<EventPublisherRecord> record;
    {
        auto locked = lock_event_publishers();
        if (auto found = locked.value.find(instance_id); found != locked.value.end())
            record = found->second;
    }
    if (!record) return std::nullopt;
    auto locked = lock_event_registry();
    return publisher_inspection_row(locked.value, instance_id, *record);
}

std::vector<json> subscription_rows() {
    std::vector<json> out;
    // Held for the whole loop, so the rows show one consistent state of the registry.
    auto locked = lock_event_registry();
    out.reserve(locked.value.size());
    for (const auto& [id, record] : locked.value)
        out.push_back(subscription_inspection_row(record));
    return out;
}

std::vector<json> publisher_rows() {
    EventPublisherMap publishers;
    {
        auto locked = lock_event_publishers();
        publishers = locked.value;
    }
    std::vector<json> out;
    out.reserve(publishers.size());
    // One lock covers all rows, but each row scans the full subscription map: 10 publishers and
    // 200 subscriptions take 2000 steps while other registry users wait.
    auto locked = lock_event_registry();
    for (const auto& [id, record] : publishers)
        out.push_back(publisher_inspection_row(locked.value, id, record));
    return out;
}

}  // namespace vorn::scripting
