// Event inspection: the tracked component-event subscriptions, fires and publishers.
#include "ffi_callbacks/runtime_globals/support.hpp"
#include "vorn_scripting/ffi_callbacks/runtime_globals.hpp"

namespace vorn::scripting {

using namespace runtime_globals_support;

namespace {

// Disconnected rows stay listed for a while so that inspection can show what went away.
constexpr std::size_t kRetainedDisconnected = 256;

struct EventInspection {
    std::mutex mutex;
    std::uint64_t next_id = 1;
    std::map<std::string, EventSubscriptionRow> rows;
    std::deque<std::string> disconnected;  // oldest first
    std::map<std::pair<std::string, std::string>, std::uint64_t> fires;
};
EventInspection& inspection() {
    static EventInspection* state = new EventInspection();
    return *state;
}

void push_subscription_row(lua_State* L, const EventSubscriptionRow& row) {
    lua_createtable(L, 0, 11);
    set_field(L, "id", row.id);
    set_field(L, "publisherInstance", row.publisher_instance);
    set_field(L, "eventName", row.event_name);
    set_field(L, "kind", row.kind);
    set_field(L, "originKind", row.origin_kind);
    set_optional_field(L, "originEntity", row.origin_entity);
    set_optional_field(L, "originInstance", row.origin_instance);
    set_optional_field(L, "originSource", row.origin_source);
    set_field(L, "deliveries", static_cast<double>(row.deliveries));
    set_bool_field(L, "connected", row.connected);
    set_bool_field(L, "cancelled", row.cancelled);
}

int g___event_track_subscribe(lua_State* L) {
    EventSubscriptionRow row;
    row.publisher_instance = text_arg(L, 1);
    row.event_name = text_arg(L, 2);
    row.kind = text_arg(L, 3);
    row.origin_kind = text_arg(L, 4);
    row.origin_entity = optional_text(L, 5);
    row.origin_instance = optional_text(L, 6);
    row.origin_source = optional_text(L, 7);
    auto& state = inspection();
    {
        std::lock_guard lock(state.mutex);
        row.id = fmt::format("sub_{}", state.next_id++);
        state.rows[row.id] = row;
    }
    lua_pushlstring(L, row.id.data(), row.id.size());
    return 1;
}

int g___event_track_disconnect(lua_State* L) {
    const std::string id = text_arg(L, 1);
    const bool cancelled = lua_toboolean(L, 2);
    auto& state = inspection();
    std::lock_guard lock(state.mutex);
    auto found = state.rows.find(id);
    if (found == state.rows.end() || !found->second.connected) return 0;
    found->second.connected = false;
    found->second.cancelled = cancelled;
    state.disconnected.push_back(id);
    while (state.disconnected.size() > kRetainedDisconnected) {
        state.rows.erase(state.disconnected.front());
        state.disconnected.pop_front();
    }
    return 0;
}

int g___event_track_fire(lua_State* L) {
    const std::string publisher = text_arg(L, 1);
    const std::string event = text_arg(L, 2);
    auto& state = inspection();
    std::lock_guard lock(state.mutex);
    ++state.fires[{publisher, event}];
    for (auto& [id, row] : state.rows) {
        if (row.connected && row.publisher_instance == publisher && row.event_name == event)
            ++row.deliveries;
    }
    return 0;
}

int g___event_inspect_list(lua_State* L) {
    auto rows = event_subscription_rows();
    lua_createtable(L, static_cast<int>(rows.size()), 0);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        push_subscription_row(L, rows[i]);
        lua_rawseti(L, -2, static_cast<int>(i + 1));
    }
    return 1;
}

int g___event_inspect_get(lua_State* L) {
    const std::string id = text_arg(L, 1);
    std::optional<EventSubscriptionRow> row;
    {
        auto& state = inspection();
        std::lock_guard lock(state.mutex);
        if (auto found = state.rows.find(id); found != state.rows.end()) row = found->second;
    }
    if (!row) {
        lua_pushnil(L);
        return 1;
    }
    push_subscription_row(L, *row);
    return 1;
}

int g___event_inspect_publishers(lua_State* L) {
    std::vector<EventPublisherRecord> publishers;
    {
        auto locked = lock_event_publishers();
        for (const auto& [id, record] : locked.value)
            publishers.push_back(record);
    }
    const auto rows = event_subscription_rows();
    lua_createtable(L, static_cast<int>(publishers.size()), 0);
    int index = 0;
    for (const auto& publisher : publishers) {
        lua_createtable(L, 0, 2);
        set_field(L, "instanceId", publisher.instance_id);
        lua_createtable(L, 0, static_cast<int>(publisher.event_names.size()));
        for (const auto& event : publisher.event_names) {
            lua_createtable(L, 0, 2);
            set_field(L, "fires",
                      static_cast<double>(event_fire_count(publisher.instance_id, event)));
            lua_newtable(L);
            int n = 0;
            for (const auto& row : rows) {
                if (!row.connected || row.publisher_instance != publisher.instance_id ||
                    row.event_name != event)
                    continue;
                lua_pushlstring(L, row.id.data(), row.id.size());
                lua_rawseti(L, -2, ++n);
            }
            lua_setfield(L, -2, "subscribers");
            lua_setfield(L, -2, event.c_str());
        }
        lua_setfield(L, -2, "events");
        lua_rawseti(L, -2, ++index);
    }
    return 1;
}

}  // namespace

std::vector<EventSubscriptionRow> event_subscription_rows() {
    auto& state = inspection();
    std::lock_guard lock(state.mutex);
    std::vector<EventSubscriptionRow> out;
    out.reserve(state.rows.size());
    for (const auto& [id, row] : state.rows)
        out.push_back(row);
    // Ids are "sub_<n>": creation order is numeric order.
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
        return std::strtoull(a.id.c_str() + 4, nullptr, 10) <
               std::strtoull(b.id.c_str() + 4, nullptr, 10);
    });
    return out;
}

std::uint64_t event_fire_count(const std::string& publisher_instance,
                               const std::string& event_name) {
    auto& state = inspection();
    std::lock_guard lock(state.mutex);
    auto found = state.fires.find({publisher_instance, event_name});
    return found == state.fires.end() ? 0 : found->second;
}

void clear_event_inspection() {
    auto& state = inspection();
    std::lock_guard lock(state.mutex);
    state.rows.clear();
    state.disconnected.clear();
    state.fires.clear();
}

std::vector<GlobalRow> runtime_globals_support::event_inspection_rows() {
    return {
        {"__event_track_subscribe",
         "__event_track_subscribe(publisherInstance, eventName, kind, originKind, originEntity?, "
         "originInstance?, originSource?) -> string",
         true,
         {{"publisherInstance", "string", "", false},
          {"eventName", "string", "", false},
          {"kind", "string", "", false},
          {"originKind", "string", "", false},
          {"originEntity", "string", "", true},
          {"originInstance", "string", "", true},
          {"originSource", "string", "", true}},
         "string",
         "Registers a component-event subscription in the runtime inspection registry "
         "(`/vorn/runtime/events/`); `kind` is connect, once or wait, `originKind` component or "
         "execute, `originSource` \"chunk:line\" of the call site. Returns the new subscription "
         "id.",
         g___event_track_subscribe},
        {"__event_track_disconnect",
         "__event_track_disconnect(subId, cancelled?)",
         true,
         {{"subId", "string", "", false}, {"cancelled", "boolean", "", true}},
         nullptr,
         "Marks a tracked subscription disconnected (explicit disconnect, `:once` auto-disconnect, "
         "teardown); `cancelled` when disconnected through `subscriptions.cancel`.",
         g___event_track_disconnect},
        {"__event_track_fire",
         "__event_track_fire(publisherInstance, eventName, remote?)",
         true,
         {{"publisherInstance", "string", "", false},
          {"eventName", "string", "", false},
          {"remote", "boolean", "", true}},
         nullptr,
         "Records a fire of a declared event before dispatch: bumps the publisher's per-event fire "
         "count and every connected subscription's delivery count; `remote` for a replicated fire.",
         g___event_track_fire},
        {"__event_inspect_list",
         "__event_inspect_list() -> {table}",
         true,
         {},
         "{table}",
         "Every tracked subscription row, live and retained-disconnected; backs the public "
         "`subscriptions` namespace.",
         g___event_inspect_list},
        {"__event_inspect_get",
         "__event_inspect_get(subId) -> table?",
         true,
         {{"subId", "string", "", false}},
         "table?",
         "One subscription row by id, or nil.",
         g___event_inspect_get},
        {"__event_inspect_publishers",
         "__event_inspect_publishers() -> {table}",
         true,
         {},
         "{table}",
         "Every live publisher row: entity, component type, per-event fire statistics and "
         "subscriber ids.",
         g___event_inspect_publishers},
    };
}

}  // namespace vorn::scripting
