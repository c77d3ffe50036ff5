#include "vorn_scripting/ffi_callbacks/sync_capture.hpp"
#include "vorn_luau/luau_vm.hpp"

#include <vorn_reflect/json_value.hpp>

#include "vorn_scripting/cstr.hpp"
#include "vorn_scripting/ffi_callbacks/component_proxy.hpp"
#include "vorn_scripting/ffi_callbacks/save_marks.hpp"

#include "vorn_log/log.hpp"

#include <luau/api.hpp>

#include <flatbuffers/flexbuffers.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <unordered_map>

namespace vorn::scripting {

namespace {

using nlohmann::json;

constexpr int kMaxTableDepth = 10;

struct SyncQueues {
    std::vector<OutgoingSyncedCall> outgoing;
    std::vector<OutgoingChannelMessage> channel_messages;
    std::vector<OutgoingSyncEvent> events;
    std::unordered_map<std::string, std::vector<ChannelListener>> listeners;
    bool remote_call = false;
    std::unordered_map<std::string, std::uint64_t> instance_sync_ids;
    std::vector<PendingSyncRegistration> pending;
};
SyncQueues& queues() {
    thread_local SyncQueues q;
    return q;
}

json lua_value_to_json(lua_State* L, int idx, int depth);

json lua_table_to_json(lua_State* L, int idx, int depth) {
    idx = lua_absindex(L, idx);
    if (depth > kMaxTableDepth || lua_type(L, idx) != LUA_TTABLE || !lua_checkstack(L, 4))
        return nullptr;
    int length = lua_objlen(L, idx);
    if (length >= 1) {
        json array = json::array();
        for (int i = 1; i <= length; ++i) {
            lua_rawgeti(L, idx, i);
            array.push_back(lua_value_to_json(L, -1, depth + 1));
            lua_pop(L, 1);
        }
        return array;
    }
    json object = json::object();
    lua_pushnil(L);
    while (lua_next(L, idx)) {
        int key_type = lua_type(L, -2);
        std::optional<std::string> key;
        if (key_type == LUA_TSTRING) {
            size_t len = 0;
            const char* s = lua_tolstring(L, -2, &len);
            key = std::string(s, len);
        } else if (key_type == LUA_TNUMBER) {
            double number = lua_tonumber(L, -2);
            std::int64_t truncated = 0;
            if (std::isnan(number))
                truncated = 0;
            else if (number >= 9.2233720368547758e18)
                truncated = std::numeric_limits<std::int64_t>::max();
            else if (number <= -9.2233720368547758e18)
                truncated = std::numeric_limits<std::int64_t>::min();
            else
                truncated = static_cast<std::int64_t>(number);
            key = std::to_string(truncated);
        }
        if (key) object[*key] = lua_value_to_json(L, -1, depth + 1);
        lua_pop(L, 1);
    }
    return object;
}

json lua_value_to_json(lua_State* L, int idx, int depth) {
    switch (lua_type(L, idx)) {
        case LUA_TBOOLEAN:
            return lua_toboolean(L, idx) != 0;
        case LUA_TNUMBER: {
            double number = lua_tonumber(L, idx);
            if (std::isfinite(number)) return number;
            return nullptr;
        }
        case LUA_TSTRING: {
            size_t len = 0;
            const char* s = lua_tolstring(L, idx, &len);
            // JSON text must be UTF-8; the payload keeps what it can.
            return utf8_lossy(std::string_view(s, len));
        }
        case LUA_TTABLE:
            return lua_table_to_json(L, idx, depth);
        default:
            return nullptr;
    }
}

// FlexBuffers compares map keys as C strings, so a key with a NUL byte could collide with
// another; such tables are refused rather than encoded ambiguously.
std::optional<std::string> find_unencodable(const json& value) {
    if (value.is_object()) {
        for (const auto& [key, item] : value.items()) {
            if (key.find('\0') != std::string::npos) return "map key contains a NUL byte";
            if (auto problem = find_unencodable(item)) return problem;
        }
    } else if (value.is_array()) {
        for (const auto& item : value)
            if (auto problem = find_unencodable(item)) return problem;
    }
    return std::nullopt;
}

void encode_json(flexbuffers::Builder& builder, const json& value) {
    switch (value.type()) {
        case json::value_t::boolean:
            builder.Bool(value.get<bool>());
            break;
        case json::value_t::number_integer:
            builder.Int(value.get<std::int64_t>());
            break;
        case json::value_t::number_unsigned:
            builder.UInt(value.get<std::uint64_t>());
            break;
        case json::value_t::number_float:
            builder.Double(value.get<double>());
            break;
        case json::value_t::string:
            builder.String(value.get_ref<const std::string&>());
            break;
        case json::value_t::array: {
            auto start = builder.StartVector();
            for (const auto& item : value)
                encode_json(builder, item);
            builder.EndVector(start, false, false);
            break;
        }
        case json::value_t::object: {
            auto start = builder.StartMap();
            for (const auto& [key, item] : value.items()) {
                builder.Key(key);
                encode_json(builder, item);
            }
            builder.EndMap(start);
            break;
        }
        default:
            builder.Null();
            break;
    }
}

Result<std::vector<std::uint8_t>> encode_flexbuffer(const json& value) {
    if (auto problem = find_unencodable(value)) return make_error(*problem);
    flexbuffers::Builder builder;
    encode_json(builder, value);
    builder.Finish();
    return builder.GetBuffer();
}

json script_value_into_json(const ScriptValue& value) {
    switch (value.kind()) {
        case ScriptValueKind::Null:
            return nullptr;
        case ScriptValueKind::Bool:
            return *value.as_bool();
        case ScriptValueKind::Number:
            // A non-finite number has no JSON spelling; holding it as a float would let it
            // leak into encoders that do not write it as null.
            if (!std::isfinite(*value.as_number())) return nullptr;
            return *value.as_number();
        case ScriptValueKind::String:
            return *value.as_string();
        case ScriptValueKind::Array: {
            json array = json::array();
            for (const auto& item : *value.as_array())
                array.push_back(script_value_into_json(item));
            return array;
        }
        case ScriptValueKind::Object: {
            json object = json::object();
            for (const auto& [key, item] : *value.as_object())
                object[key] = script_value_into_json(item);
            return object;
        }
        case ScriptValueKind::AssetRef: {
            const auto& ref = *value.as_asset_ref();
            json object = {{"__ref", ref.guid}};
            if (ref.type) object["type"] = *ref.type;
            if (ref.name) object["name"] = *ref.name;
            return object;
        }
    }
    return nullptr;
}

int get_field_unprotected(lua_State* L) {
    lua_gettable(L, 1);
    return 1;
}

// An ordinary field read that cannot raise: component proxies refuse unknown keys with an
// error, and a synced call's argument must never fail the call it rides on.
int protected_getfield(lua_State* L, int idx, const char* key) {
    idx = lua_absindex(L, idx);
    lua_pushcfunction(L, get_field_unprotected, "protected_getfield");
    lua_pushvalue(L, idx);
    lua_pushstring(L, key);
    if (vorn::luau::guarded_pcall(L, 2, 1, 0) != LUA_OK) {
        lua_pop(L, 1);
        lua_pushnil(L);
    }
    return lua_type(L, -1);
}

const ScriptValue* object_entry(const ScriptObject& object, const char* key) {
    auto found = object.find(key);
    return found == object.end() ? nullptr : &found->second;
}

}  // namespace

std::vector<OutgoingSyncedCall> take_outgoing_synced_calls() {
    return std::exchange(queues().outgoing, {});
}
void queue_outgoing_channel_message(OutgoingChannelMessage message) {
    queues().channel_messages.push_back(std::move(message));
}
std::vector<OutgoingChannelMessage> take_outgoing_channel_messages() {
    return std::exchange(queues().channel_messages, {});
}
void queue_outgoing_sync_event(OutgoingSyncEvent event) {
    queues().events.push_back(std::move(event));
}
std::vector<OutgoingSyncEvent> take_outgoing_sync_events() {
    return std::exchange(queues().events, {});
}

void add_channel_listener(const std::string& channel, ChannelListener listener) {
    vorn::luau::add_state_close_hook(&forget_channel_listeners);
    queues().listeners[channel].push_back(listener);
}
std::vector<ChannelListener> channel_listeners(std::string_view channel) {
    auto& listeners = queues().listeners;
    auto found = listeners.find(std::string(channel));
    if (found == listeners.end()) return {};
    return found->second;
}
void forget_channel_listeners(lua_State* vm) {
    for (auto& [channel, listeners] : queues().listeners)
        std::erase_if(listeners, [&](const ChannelListener& l) { return l.vm == vm; });
}

void set_remote_call_active(bool active) {
    queues().remote_call = active;
}
bool remote_call_active() {
    return queues().remote_call;
}

void set_instance_sync_id(const std::string& instance_id, std::uint64_t sync_id) {
    queues().instance_sync_ids[instance_id] = sync_id;
}
std::optional<std::uint64_t> instance_sync_id(std::string_view instance_id) {
    auto& ids = queues().instance_sync_ids;
    auto found = ids.find(std::string(instance_id));
    if (found == ids.end()) return std::nullopt;
    return found->second;
}

void queue_pending_sync_entry(PendingSyncRegistration entry) {
    if (scene_swap_active()) return;
    queues().pending.push_back(std::move(entry));
}
std::vector<PendingSyncRegistration> take_pending_sync_registrations() {
    return std::exchange(queues().pending, {});
}

// Every instance queues a registration, but only a multiplayer session drains them; without one
// the queue would keep the registration of every instance ever created.
void forget_pending_sync_registrations(std::string_view instance_id) {
    std::erase_if(queues().pending, [&](const PendingSyncRegistration& entry) {
        return entry.instance_id == instance_id;
    });
}

int synced_function_trampoline(lua_State* L) {
    int n = lua_gettop(L);
    if (lua_type(L, lua_upvalueindex(2)) == LUA_TSTRING &&
        lua_type(L, lua_upvalueindex(3)) == LUA_TSTRING) {
        OutgoingSyncedCall call{luau_read_string(L, lua_upvalueindex(2)).value_or(""),
                                luau_read_string(L, lua_upvalueindex(3)).value_or(""),
                                {}};
        for (int i = 2; i <= n; ++i)
            call.arguments.push_back(lua_value_to_wire_value(L, i));
        if (!remote_call_active()) queues().outgoing.push_back(std::move(call));
    }
    lua_checkstack(L, n + 1);
    lua_pushvalue(L, lua_upvalueindex(1));
    for (int i = 1; i <= n; ++i)
        lua_pushvalue(L, i);
    lua_call(L, n, LUA_MULTRET);
    return lua_gettop(L) - n;
}

WireValue lua_value_to_wire_value(lua_State* L, int idx) {
    idx = lua_absindex(L, idx);
    switch (lua_type(L, idx)) {
        case LUA_TBOOLEAN:
            return lua_toboolean(L, idx) != 0;
        case LUA_TNUMBER:
            return lua_tonumber(L, idx);
        case LUA_TSTRING:
            return luau_read_string(L, idx).value_or("");
        case LUA_TTABLE:
            break;
        default:
            return std::monostate{};
    }
    if (!lua_checkstack(L, 4)) return std::monostate{};
    int top = lua_gettop(L);
    if (protected_getfield(L, idx, "id") == LUA_TSTRING) {
        auto id = luau_read_string(L, -1).value_or("");
        if (id.rfind("ent_", 0) == 0) {
            lua_settop(L, top);
            if (auto info = synced_entity_info(id))
                return multiplayer::WireEntityRef{info->sync_id};
            return id;
        }
    }
    lua_settop(L, top);
    if (lua_getmetatable(L, idx)) {
        if (lua_getfield(L, -1, "__backing") != LUA_TTABLE) {
            lua_pop(L, 1);
            lua_getfield(L, -1, "__index");
        }
        if (lua_type(L, -1) == LUA_TTABLE &&
            lua_rawgetfield(L, -1, "__instance_id") == LUA_TSTRING) {
            if (auto sync_id = instance_sync_id(luau_read_string(L, -1).value_or(""))) {
                lua_settop(L, top);
                return multiplayer::WireInstanceRef{*sync_id};
            }
        }
    }
    lua_settop(L, top);
    if (protected_getfield(L, idx, "x") == LUA_TNUMBER) {
        float x = static_cast<float>(lua_tonumber(L, -1));
        protected_getfield(L, idx, "y");
        float y = static_cast<float>(lua_tonumber(L, -1));
        protected_getfield(L, idx, "z");
        float z = static_cast<float>(lua_tonumber(L, -1));
        lua_settop(L, top);
        return multiplayer::WireVec3{x, y, z};
    }
    lua_settop(L, top);
    auto encoded = encode_flexbuffer(lua_table_to_json(L, idx, 0));
    if (!encoded) {
        std::fprintf(stderr, "[sync] WARN: failed to encode table as flexbuffers: %s\n",
                     encoded.error().c_str());
        return std::monostate{};
    }
    return multiplayer::WireBytes{std::move(*encoded)};
}

std::string lua_table_to_json_text(lua_State* L, int idx) {
    return lua_table_to_json(L, idx, 0).dump();
}

WireValue script_value_to_flexbuffer_wire(const ScriptValue& value) {
    auto encoded = encode_flexbuffer(script_value_into_json(value));
    if (!encoded) {
        VORN_ERROR("[sync] init-data table failed flexbuffers encode ({}); field not replicated",
                   encoded.error());
        return std::monostate{};
    }
    return multiplayer::WireBytes{std::move(*encoded)};
}

InitData encode_init_data(const std::optional<ScriptValue>& init,
                          const std::vector<DeclaredField>& fields) {
    InitData entries;
    if (!init || !init->as_object()) return entries;
    for (const auto& [name, value] : *init->as_object()) {
        auto declared = std::find_if(fields.begin(), fields.end(),
                                     [&](const DeclaredField& f) { return f.name == name; });
        if (declared != fields.end() && declared->kind == "resource") {
            if (auto* object = value.as_object()) {
                auto* kind = object_entry(*object, "kind");
                if (kind && kind->as_string() && kind->as_string()->size() >= 6 &&
                    kind->as_string()->compare(kind->as_string()->size() - 6, 6, "Handle") == 0) {
                    VORN_DEBUG(
                        "[sync] init '{}': live GPU handle value stays local (resource fields "
                        "replicate asset "
                        "values only)",
                        name);
                    continue;
                }
            }
        }
        WireValue wire;
        switch (value.kind()) {
            case ScriptValueKind::Null:
                break;
            case ScriptValueKind::Bool:
                wire = *value.as_bool();
                break;
            case ScriptValueKind::Number:
                wire = *value.as_number();
                break;
            case ScriptValueKind::String:
                wire = *value.as_string();
                break;
            case ScriptValueKind::AssetRef:
                wire = value.as_asset_ref()->guid;
                break;
            case ScriptValueKind::Array:
                wire = script_value_to_flexbuffer_wire(value);
                break;
            case ScriptValueKind::Object: {
                const auto& object = *value.as_object();
                auto* ref = object_entry(object, "__ref");
                auto* asset_ref = object_entry(object, "__asset_ref");
                auto number = [&](const char* key) -> const double* {
                    auto* entry = object_entry(object, key);
                    return entry ? entry->as_number() : nullptr;
                };
                if (ref && ref->as_string())
                    wire = *ref->as_string();
                else if (asset_ref && asset_ref->as_string())
                    wire = *asset_ref->as_string();
                else if (object.size() == 3 && number("x") && number("y") && number("z"))
                    wire = multiplayer::WireVec3{static_cast<float>(*number("x")),
                                                 static_cast<float>(*number("y")),
                                                 static_cast<float>(*number("z"))};
                else
                    wire = script_value_to_flexbuffer_wire(value);
                break;
            }
        }
        entries.emplace_back(name, std::move(wire));
    }
    return entries;
}

std::optional<std::string> flexbuffer_to_json_text(const std::vector<std::uint8_t>& bytes) {
    if (bytes.empty() || !flexbuffers::VerifyBuffer(bytes.data(), bytes.size()))
        return std::nullopt;
    std::string text;
    flexbuffers::GetRoot(bytes).ToString(true, true, text);
    return text;
}

vorn::reflect::JsonValue script_value_to_json_value(const ScriptValue& value) {
    return vorn::reflect::JsonValue(script_value_into_json(value));
}

}  // namespace vorn::scripting
