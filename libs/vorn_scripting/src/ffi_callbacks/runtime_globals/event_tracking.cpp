// Event inspection: the tracked component-event subscriptions, fires and publishers.
#include "ffi_callbacks/runtime_globals/support.hpp"
#include "vorn_scripting/ffi_callbacks/runtime_globals.hpp"

#include "vorn_scripting/ffi_callbacks/entity_cache.hpp"
#include "vorn_scripting/ffi_callbacks/event_inspection_json.hpp"
#include "vorn_scripting/json_document.hpp"

#include <nlohmann/json.hpp>

namespace vorn::scripting {

using namespace runtime_globals_support;

namespace {

// A text argument; none when missing, of another type, or empty.
std::optional<std::string> present_text(lua_State* L, int idx) {
    auto text = tables::optional_text_arg(L, idx);
    if (text && text->empty()) return std::nullopt;
    return text;
}

// The publisher's entity name as the script entity cache has it now; a publisher whose entity
// has no row keeps the name it had.
void refresh_publisher_entity_name(const std::string& instance_id) {
    std::string entity_id;
    {
        auto locked = lock_event_publishers();
        auto found = locked.value.find(instance_id);
        if (found == locked.value.end()) return;
        entity_id = found->second.entity_id;
    }
    if (entity_id.empty()) return;
    auto name = entity_cache_name_of(entity_id);
    if (!name || name->empty()) return;
    auto locked = lock_event_publishers();
    if (auto found = locked.value.find(instance_id); found != locked.value.end())
        found->second.entity_name = *name;
}

void push_row(lua_State* L, const nlohmann::json& row) {
    push_value(L, script_value_from_json_document(row));
}

void push_rows(lua_State* L, const std::vector<nlohmann::json>& rows) {
    lua_createtable(L, static_cast<int>(rows.size()), 0);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        push_row(L, rows[i]);
        lua_rawseti(L, -2, static_cast<int>(i + 1));
    }
}

int g___event_track_subscribe(lua_State* L) {
    auto publisher = tables::optional_text_arg(L, 1);
    auto event = tables::optional_text_arg(L, 2);
    if (!publisher || !event) return 0;
    EventSubscriptionRecord record;
    record.publisher_instance = *publisher;
    record.event_name = *event;
    record.kind = tables::optional_text_arg(L, 3).value_or("connect");
    record.origin_kind = tables::optional_text_arg(L, 4).value_or("execute");
    record.origin_entity = present_text(L, 5);
    record.origin_instance = present_text(L, 6);
    record.origin_source = tables::optional_text_arg(L, 7).value_or("");
    const std::string id = track_event_subscribe(std::move(record));
    refresh_publisher_entity_name(*publisher);
    lua_pushlstring(L, id.data(), id.size());
    return 1;
}

int g___event_track_disconnect(lua_State* L) {
    auto id = tables::optional_text_arg(L, 1);
    if (!id) return 0;
    track_event_disconnect(*id, lua_toboolean(L, 2));
    return 0;
}

int g___event_track_fire(lua_State* L) {
    auto publisher = tables::optional_text_arg(L, 1);
    auto event = tables::optional_text_arg(L, 2);
    if (!publisher || !event) return 0;
    track_event_fire(*publisher, *event, lua_toboolean(L, 3));
    refresh_publisher_entity_name(*publisher);
    return 0;
}

int g___event_inspect_list(lua_State* L) {
    push_rows(L, subscription_rows());
    return 1;
}

int g___event_inspect_get(lua_State* L) {
    auto id = tables::optional_text_arg(L, 1);
    auto row = id ? subscription_row(*id) : std::nullopt;
    if (!row) {
        lua_pushnil(L);
        return 1;
    }
    push_row(L, *row);
    return 1;
}

int g___event_inspect_publishers(lua_State* L) {
    push_rows(L, publisher_rows());
    return 1;
}

}  // namespace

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
