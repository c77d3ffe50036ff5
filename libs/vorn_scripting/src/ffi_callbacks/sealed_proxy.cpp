#include "vorn_luau/luau_vm.hpp"
#include "vorn_scripting/context_queries.hpp"
#include "vorn_scripting/cstr.hpp"
#include "vorn_scripting/ffi_callbacks/component_proxy.hpp"
#include "vorn_scripting/ffi_callbacks/entity_cache.hpp"
#include "vorn_scripting/ffi_callbacks/field_kinds.hpp"
#include "vorn_scripting/ffi_callbacks/raise_error.hpp"
#include "vorn_scripting/ffi_callbacks/save_marks.hpp"

#include "vorn_multiplayer/entity_sync_map.hpp"

#include "vorn_log/log.hpp"

#include <luau/api.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <mutex>

namespace vorn::scripting {

namespace {

// The delta step sends each listed field's value as it is when it drains, so a field written
// again before then is already covered: listing it once keeps a script that writes every frame
// from growing the list while no session drains it.
struct SyncedWrites {
    std::mutex mutex;
    std::vector<std::pair<std::string, std::string>> list;
    std::set<std::pair<std::string, std::string>, std::less<>> listed;
};
SyncedWrites& synced_writes() {
    static auto* writes = new SyncedWrites();
    return *writes;
}

std::map<std::string, std::set<std::string>, std::less<>>& written_fields() {
    thread_local std::map<std::string, std::set<std::string>, std::less<>> fields;
    return fields;
}

std::vector<std::string>& play_authored() {
    thread_local std::vector<std::string> ids;
    return ids;
}

std::map<std::string, std::vector<std::string>, std::less<>>& asset_waits() {
    thread_local std::map<std::string, std::vector<std::string>, std::less<>> waits;
    return waits;
}
std::vector<std::string>& asset_ready() {
    thread_local std::vector<std::string> ready;
    return ready;
}

char ascii_lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::optional<std::string> sealed_proxy_raw_string(lua_State* L, int table, const char* key) {
    std::optional<std::string> value;
    if (lua_rawgetfield(L, table, key) == LUA_TSTRING) value = luau_read_string(L, -1);
    lua_pop(L, 1);
    return value;
}

bool has_reserved_prefix(lua_State* L, int key_idx) {
    if (lua_type(L, key_idx) != LUA_TSTRING) return false;
    size_t len = 0;
    const char* s = lua_tolstring(L, key_idx, &len);
    return len >= 2 && s[0] == '_' && s[1] == '_';
}

// The sealed proxy's write body: 0 when done, 1 with the message on top.
int sealed_newindex_body(lua_State* L) {
    lua_checkstack(L, 20);
    const int backing = lua_upvalueindex(1);
    bool string_key = lua_type(L, 2) == LUA_TSTRING;
    std::string key = string_key ? luau_read_string(L, 2).value_or("") : std::string();
    if (string_key) {
        std::string label = component_label(L, backing);
        if (has_reserved_prefix(L, 2)) {
            lua_pushstring(
                L, fmt::format("{}.{} is reserved (internal metadata key)", label, key).c_str());
            return 1;
        }
        bool declared = true;
        if (lua_rawgetfield(L, backing, "__schema") == LUA_TTABLE) {
            lua_pushvalue(L, 2);
            declared = lua_rawget(L, -2) != LUA_TNIL;
            lua_pop(L, 1);
        }
        lua_pop(L, 1);
        if (!declared) {
            auto message =
                undeclared_field_error(L, backing, key, "declared private field",
                                       " (sealed proxy — declare it in `private = { ... }` first)");
            lua_pushlstring(L, message.data(), message.size());
            return 1;
        }
        if (auto message = check_field_value(L, backing, key, 3, label)) {
            lua_pushlstring(L, message->data(), message->size());
            return 1;
        }
    }

    lua_pushvalue(L, 2);
    lua_rawget(L, backing);
    int old_value = lua_gettop(L);
    bool old_was_nil = lua_isnil(L, old_value);
    lua_pushvalue(L, 2);
    lua_pushvalue(L, 3);
    lua_rawset(L, backing);
    if (!string_key) return 0;

    if (auto instance = sealed_proxy_raw_string(L, backing, "__instance_id")) {
        record_synced_field_write(*instance, key);
        record_instance_field_write(*instance, key);
    }
    auto entity = sealed_proxy_raw_string(L, backing, "__entity_id");
    if (entity && !entity->empty()) {
        if (lua_rawgetfield(L, backing, "__env") == LUA_TTABLE &&
            lua_getfield(L, -1, "__scene_owner") == LUA_TSTRING) {
            auto owner = luau_read_string(L, -1).value_or("");
            if (!owner.empty()) mark_entity_dirty(owner, *entity);
        }
        lua_settop(L, old_value);
        if (is_game_mode_edit())
            if (auto layer = entity_scene_layer(*entity)) mark_entity_dirty(*layer, *entity);
    }

    lua_rawgetfield(L, backing, "__notifying");
    bool notifying = lua_type(L, -1) == LUA_TBOOLEAN && lua_toboolean(L, -1);
    lua_pop(L, 1);
    if (notifying) return 0;
    if (!old_was_nil && lua_rawequal(L, old_value, 3)) return 0;
    if (lua_rawgetfield(L, backing, "__env") == LUA_TTABLE &&
        lua_getfield(L, -1, "onPropertyChanged") == LUA_TFUNCTION) {
        lua_pushboolean(L, 1);
        lua_rawsetfield(L, backing, "__notifying");
        lua_pushvalue(L, 2);
        lua_pushvalue(L, 3);
        lua_pushvalue(L, old_value);
        if (vorn::luau::guarded_pcall(L, 3, 0, 0) != LUA_OK) {
            int type = lua_type(L, -1);
            std::string text = "<unknown error>";
            if (type == LUA_TSTRING || type == LUA_TNUMBER) {
                size_t len = 0;
                const char* s = lua_tolstring(L, -1, &len);
                text = utf8_lossy(std::string_view(s, len));
            }
            VORN_WARN("[onPropertyChanged] error: {}", text);
            lua_pop(L, 1);
        }
        lua_pushboolean(L, 0);
        lua_rawsetfield(L, backing, "__notifying");
    }
    lua_settop(L, old_value);
    return 0;
}

int sealed_iter_next(lua_State* L) {
    const int backing = lua_upvalueindex(1);
    lua_settop(L, 2);
    lua_pushvalue(L, 2);
    while (lua_next(L, backing)) {
        if (!has_reserved_prefix(L, -2)) return 2;
        lua_pop(L, 1);
    }
    return 0;
}

}  // namespace

std::size_t edit_distance_ignoring_case(std::string_view a, std::string_view b) {
    if (a.empty()) return b.size();
    if (b.empty()) return a.size();
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j)
        row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            std::size_t above = row[j];
            std::size_t cost = ascii_lower(a[i - 1]) == ascii_lower(b[j - 1]) ? 0 : 1;
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + cost});
            diagonal = above;
        }
    }
    return row[b.size()];
}

std::string undeclared_field_error(lua_State* L, int backing_idx, std::string_view key,
                                   std::string_view wording, std::string_view suffix) {
    backing_idx = lua_absindex(L, backing_idx);
    std::string label = component_label(L, backing_idx);
    std::optional<std::string> best;
    std::size_t best_distance = 4;
    int top = lua_gettop(L);
    if (lua_rawgetfield(L, backing_idx, "__schema") == LUA_TTABLE) {
        int schema = lua_gettop(L);
        lua_pushnil(L);
        while (lua_next(L, schema)) {
            if (lua_type(L, -2) == LUA_TSTRING) {
                size_t len = 0;
                const char* s = lua_tolstring(L, -2, &len);
                std::string_view candidate(s, len);
                std::size_t distance = edit_distance_ignoring_case(key, candidate);
                if (distance < best_distance) {
                    best_distance = distance;
                    best = std::string(candidate);
                }
            }
            lua_pop(L, 1);
        }
    }
    lua_settop(L, top);
    if (best)
        return fmt::format("{} has no {} '{}'. Did you mean '{}'?{}", label, wording, key, *best,
                           suffix);
    return fmt::format("{} has no {} '{}'{}", label, wording, key, suffix);
}

int sealed_proxy_index(lua_State* L) {
    lua_checkstack(L, 8);
    const int backing = lua_upvalueindex(1);
    if (lua_type(L, 2) != LUA_TSTRING) {
        lua_pushvalue(L, 2);
        lua_rawget(L, backing);
        return 1;
    }
    if (!has_reserved_prefix(L, 2) && lua_rawgetfield(L, backing, "__schema") == LUA_TTABLE) {
        lua_pushvalue(L, 2);
        bool declared = lua_rawget(L, -2) != LUA_TNIL;
        lua_pop(L, 2);
        if (declared) {
            lua_pushvalue(L, 2);
            lua_rawget(L, backing);
            return 1;
        }
    }
    std::string message = undeclared_field_error(L, backing, luau_read_string(L, 2).value_or(""),
                                                 "private field", "");
    lua_pushlstring(L, message.data(), message.size());
    message = {};
    raise_lua_error(L);
}

int sealed_proxy_newindex(lua_State* L) {
    if (sealed_newindex_body(L)) raise_lua_error(L);
    return 0;
}

int sealed_proxy_iter(lua_State* L) {
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_pushcclosurek(L, sealed_iter_next, "sealed_proxy_next", 1, nullptr);
    lua_pushnil(L);
    lua_pushnil(L);
    return 3;
}

// ---- Write records ----

void record_synced_field_write(std::string_view instance_id, std::string_view field) {
    auto& writes = synced_writes();
    std::lock_guard lock(writes.mutex);
    std::pair<std::string, std::string> entry(instance_id, field);
    if (writes.listed.insert(entry).second) writes.list.push_back(std::move(entry));
}

std::vector<std::pair<std::string, std::string>> take_synced_field_writes() {
    auto& writes = synced_writes();
    std::lock_guard lock(writes.mutex);
    writes.listed.clear();
    return std::exchange(writes.list, {});
}

void record_instance_field_write(std::string_view instance_id, std::string_view field) {
    written_fields()[std::string(instance_id)].insert(std::string(field));
}

std::set<std::string> instance_written_fields(std::string_view instance_id) {
    auto& fields = written_fields();
    auto found = fields.find(instance_id);
    return found == fields.end() ? std::set<std::string>{} : found->second;
}

void forget_instance_written_fields(std::string_view instance_id) {
    auto& fields = written_fields();
    if (auto found = fields.find(instance_id); found != fields.end()) fields.erase(found);
    // A gone instance has no value left to send.
    auto& writes = synced_writes();
    std::lock_guard lock(writes.mutex);
    std::erase_if(writes.list, [&](const auto& entry) {
        if (entry.first != instance_id) return false;
        writes.listed.erase(entry);
        return true;
    });
}

std::vector<std::string> play_authored_entities() {
    return play_authored();
}
void clear_play_authored_entities() {
    play_authored().clear();
}
void note_play_authored_entity(const std::string& entity_id) {
    auto& ids = play_authored();
    if (std::find(ids.begin(), ids.end(), entity_id) == ids.end()) ids.push_back(entity_id);
}

void set_pending_asset_field_waits(const std::string& instance_id,
                                   std::vector<std::string> fields) {
    asset_waits()[instance_id] = std::move(fields);
}

bool instance_waits_for_asset_fields(std::string_view instance_id) {
    auto& waits = asset_waits();
    auto found = waits.find(instance_id);
    return found != waits.end() && !found->second.empty();
}

bool release_asset_field_wait(std::string_view instance_id, std::string_view field) {
    auto& waits = asset_waits();
    auto found = waits.find(instance_id);
    if (found == waits.end()) return false;
    std::erase(found->second, std::string(field));
    if (!found->second.empty()) return false;
    waits.erase(found);
    return true;
}

void note_asset_ready_instance(std::string_view instance_id) {
    auto& ready = asset_ready();
    if (std::find(ready.begin(), ready.end(), std::string(instance_id)) == ready.end())
        ready.emplace_back(instance_id);
}

std::vector<std::string> take_asset_ready_instances() {
    return std::exchange(asset_ready(), {});
}

std::optional<SyncedEntityInfo> synced_entity_info(std::string_view entity_id) {
    auto& map = multiplayer::entity_sync_map();
    auto found = map.find(std::string(entity_id));
    if (found == map.end()) return std::nullopt;
    return SyncedEntityInfo{found->second.owner_peer_id, found->second.sync_id,
                            found->second.flags};
}

}  // namespace vorn::scripting
