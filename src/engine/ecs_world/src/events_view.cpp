// /vorn/runtime/events: the event inspection registry as files. It reads only the registry's
// process-wide tables, one lock at a time, so any thread that reads the VFS may call it.

#include "events_view.hpp"

#include <vorn_scripting/ffi_callbacks/event_registry.hpp>
#include <vorn_scripting/ffi_callbacks/event_inspection_json.hpp>

#include <nlohmann/json.hpp>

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

// The ids of a registry table, in its (byte) order, taken under its lock.
template <class Locked>
std::vector<std::string> ids_of(Locked locked) {
    std::vector<std::string> ids;
    for (const auto& [id, record] : locked.value)
        ids.push_back(id);
    return ids;
}

template <class Locked>
bool holds(Locked locked, const std::string& id) {
    return locked.value.count(id) > 0;
}

}  // namespace

std::optional<std::vector<std::string>> list_events_path(std::string_view raw) {
    const std::string path = trimmed(raw);
    if (path.empty()) return std::vector<std::string>{"STATE", "publishers", "subscriptions"};
    // The registry's maps are ordered by id bytes already.
    if (path == "publishers") return ids_of(scripting::lock_event_publishers());
    if (path == "subscriptions") return ids_of(scripting::lock_event_registry());
    const auto slash = path.find('/');
    if (slash == std::string::npos) return std::nullopt;
    const std::string folder = path.substr(0, slash), id = path.substr(slash + 1);
    if (id.empty() || id.find('/') != std::string::npos) return std::nullopt;
    if ((folder == "publishers" && holds(scripting::lock_event_publishers(), id)) ||
        (folder == "subscriptions" && holds(scripting::lock_event_registry(), id)))
        return std::vector<std::string>{"meta.json"};
    return std::nullopt;
}

std::optional<std::string> read_events_path(std::string_view raw) {
    const std::string path = trimmed(raw);
    if (path == "STATE") {
        std::size_t publishers = 0, declared = 0, live = 0, tracked = 0;
        std::uint64_t fires = 0;
        {
            auto locked = scripting::lock_event_publishers();
            publishers = locked.value.size();
            for (const auto& [id, record] : locked.value) {
                declared += record.events.size();
                for (const auto& [name, statistics] : record.events)
                    fires += statistics.fires + statistics.remote_fires;
            }
        }
        {
            auto locked = scripting::lock_event_registry();
            tracked = locked.value.size();
            for (const auto& [id, record] : locked.value)
                live += record.connected ? 1 : 0;
        }
        return text_of(json{{"publishers", publishers},
                            {"declaredEvents", declared},
                            {"totalFires", fires},
                            {"liveSubscriptions", live},
                            {"trackedSubscriptions", tracked}});
    }
    constexpr std::string_view kMeta = "/meta.json";
    if (!path.ends_with(kMeta)) return std::nullopt;
    const auto slash = path.find('/');
    const std::string folder = path.substr(0, slash);
    const std::string id = path.substr(slash + 1, path.size() - slash - 1 - kMeta.size());
    if (id.empty() || id.find('/') != std::string::npos) return std::nullopt;
    std::optional<json> row;
    if (folder == "publishers") row = scripting::publisher_row(id);
    if (folder == "subscriptions") row = scripting::subscription_row(id);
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
