// /vorn/runtime/events: the event inspection registry as files. It reads only the registry's
// process-wide tables, one lock at a time, so any thread that reads the VFS may call it.

#include "events_view.hpp"

#include <vorn_scripting/ffi_callbacks/event_registry.hpp>
#include <vorn_scripting/ffi_callbacks/runtime_globals.hpp>

#include <nlohmann/json.hpp>

#include <algorithm>

namespace vorn::engine {
namespace {

using nlohmann::json;

std::string trimmed(std::string_view path) {
    while (!path.empty() && path.back() == '/')
        path.remove_suffix(1);
    return std::string(path);
}

std::string text_of(const json& value) {
    return value.dump(2, ' ', false, json::error_handler_t::replace);
}

json optional_text(const std::optional<std::string>& value) {
    return value ? json(*value) : json(nullptr);
}

json subscription_json(const scripting::EventSubscriptionRow& row) {
    return json{{"id", row.id},
                {"publisherInstance", row.publisher_instance},
                {"event", row.event_name},
                {"kind", row.kind},
                {"origin",
                 {{"kind", row.origin_kind},
                  {"entityId", optional_text(row.origin_entity)},
                  {"instance", optional_text(row.origin_instance)},
                  {"source", optional_text(row.origin_source)}}},
                {"deliveries", row.deliveries},
                {"connected", row.connected},
                {"cancelled", row.cancelled}};
}

std::vector<scripting::EventPublisherRecord> publishers() {
    std::vector<scripting::EventPublisherRecord> out;
    auto locked = scripting::lock_event_publishers();
    for (const auto& [id, record] : locked.value)
        out.push_back(record);
    return out;
}

std::optional<json> publisher_json(const std::string& id) {
    std::optional<scripting::EventPublisherRecord> record;
    {
        auto locked = scripting::lock_event_publishers();
        if (auto found = locked.value.find(id); found != locked.value.end()) record = found->second;
    }
    if (!record) return std::nullopt;
    const auto subscriptions = scripting::event_subscription_rows();
    json events = json::object();
    for (const auto& [name, statistics] : record->events) {
        std::size_t subscribers = 0;
        for (const auto& row : subscriptions)
            subscribers += row.publisher_instance == id && row.event_name == name && row.connected;
        events[name] = {{"sync", statistics.sync},
                        {"fires", statistics.fires},
                        {"remoteFires", statistics.remote_fires},
                        {"lastFiredMs", statistics.last_fired_ms ? json(*statistics.last_fired_ms)
                                                                 : json(nullptr)},
                        {"subscribers", subscribers}};
    }
    return json{{"instance", record->instance_id},
                {"entityId", record->entity_id},
                {"entityName", record->entity_name},
                {"component", record->component_type},
                {"events", std::move(events)}};
}

std::optional<json> subscription_of(const std::string& id) {
    for (const auto& row : scripting::event_subscription_rows())
        if (row.id == id) return subscription_json(row);
    return std::nullopt;
}

}  // namespace

std::optional<std::vector<std::string>> list_events_path(std::string_view raw) {
    const std::string path = trimmed(raw);
    if (path.empty()) return std::vector<std::string>{"STATE", "publishers", "subscriptions"};
    if (path == "publishers") {
        std::vector<std::string> ids;
        for (const auto& record : publishers())
            ids.push_back(record.instance_id);
        std::sort(ids.begin(), ids.end());
        return ids;
    }
    if (path == "subscriptions") {
        std::vector<std::string> ids;
        for (const auto& row : scripting::event_subscription_rows())
            ids.push_back(row.id);
        std::sort(ids.begin(), ids.end());
        return ids;
    }
    const auto slash = path.find('/');
    if (slash == std::string::npos) return std::nullopt;
    const std::string folder = path.substr(0, slash), id = path.substr(slash + 1);
    if (id.empty() || id.find('/') != std::string::npos) return std::nullopt;
    if ((folder == "publishers" && publisher_json(id)) ||
        (folder == "subscriptions" && subscription_of(id)))
        return std::vector<std::string>{"meta.json"};
    return std::nullopt;
}

std::optional<std::string> read_events_path(std::string_view raw) {
    const std::string path = trimmed(raw);
    if (path == "STATE") {
        std::size_t declared = 0;
        std::uint64_t fires = 0;
        const auto records = publishers();
        for (const auto& record : records) {
            declared += record.events.size();
            for (const auto& [name, statistics] : record.events)
                fires += statistics.fires + statistics.remote_fires;
        }
        const auto rows = scripting::event_subscription_rows();
        const auto live = std::count_if(rows.begin(), rows.end(),
                                        [](const auto& row) { return row.connected; });
        return text_of(json{{"publishers", records.size()},
                            {"declaredEvents", declared},
                            {"totalFires", fires},
                            {"liveSubscriptions", live},
                            {"trackedSubscriptions", rows.size()}});
    }
    constexpr std::string_view kMeta = "/meta.json";
    if (!path.ends_with(kMeta)) return std::nullopt;
    const auto slash = path.find('/');
    const std::string folder = path.substr(0, slash);
    const std::string id = path.substr(slash + 1, path.size() - slash - 1 - kMeta.size());
    if (id.empty() || id.find('/') != std::string::npos) return std::nullopt;
    std::optional<json> row;
    if (folder == "publishers") row = publisher_json(id);
    if (folder == "subscriptions") row = subscription_of(id);
    if (!row) return std::nullopt;
    return text_of(*row);
}

std::optional<bool> classify_events_path(std::string_view raw) {
    const std::string path = trimmed(raw);
    if (path.empty() || path == "publishers" || path == "subscriptions") return false;
    if (path == "STATE") return true;
    if (path.ends_with("/meta.json"))
        return read_events_path(path) ? std::optional<bool>(true) : std::nullopt;
    return list_events_path(path) ? std::optional<bool>(false) : std::nullopt;
}

}  // namespace vorn::engine
