#pragma once
// What tools are shown of component events: a JSON object per publisher and one per tracked
// subscription. The inspection globals and the runtime events view both answer with these, so
// a tool sees the same keys whichever way it asks.

#include "vorn_scripting/ffi_callbacks/event_registry.hpp"

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <vector>

namespace vorn::scripting {

// A time in milliseconds, or null when it never happened.
nlohmann::json optional_ms_to_json(const std::optional<double>& ms);

nlohmann::json subscription_inspection_row(const EventSubscriptionRecord& record);

// The publisher's declared events in byte order of their names, each listing the connected
// subscriptions to it by id in byte order.
nlohmann::json publisher_inspection_row(const EventSubscriptionMap& subscriptions,
                                        const std::string& instance_id,
                                        const EventPublisherRecord& record);

// Rows read from the registry, one lock at a time.
std::optional<nlohmann::json> subscription_row(const std::string& id);
std::optional<nlohmann::json> publisher_row(const std::string& instance_id);
// Every tracked subscription, connected or retained, by id in byte order.
std::vector<nlohmann::json> subscription_rows();
// Every publisher, by instance id in byte order.
std::vector<nlohmann::json> publisher_rows();

}  // namespace vorn::scripting
