// The Luau side of plugin methods: every namespace a plugin declares becomes a global table of
// closures that turn their arguments into JSON, hand the call to the plugin's driver and
// return a promise id at once. No failure of the plugin raises a script error.

#include "vorn_engine/plugin_bridge.hpp"

#include <vorn_log/log.hpp>
#include <vorn_plugin/driver.hpp>
#include <vorn_plugin/loader.hpp>
#include <vorn_scripting/api_binding/api_docs.hpp>
#include <vorn_scripting/binding_modules.hpp>
#include <vorn_scripting/promises.hpp>

#include <luau/api.hpp>
#include <nlohmann/json.hpp>

#include <atomic>
#include <cmath>
#include <limits>

namespace vorn::engine {
namespace {

using scripting::ScriptArray;
using scripting::ScriptObject;
using scripting::ScriptValue;

// Goes from false to true once and is never reset in this file. The release store and the acquire
// load in plugin_bridge_call pair up, so a thread that sees true also sees everything written
// before the store.
std::atomic<bool> g_dispatcher_ready{false};

// Nested tables deeper than this (or cyclic ones) arrive as null there.
constexpr int kMaxArgumentDepth = 32;
// A table whose largest index lies beyond this is sent as an object, not padded with nulls.
constexpr uint64_t kMaxArrayIndex = 1u << 16;

// The bytes up to the first NUL, with every sequence that is not UTF-8 replaced by U+FFFD.
std::string utf8_text(const char* data, size_t len) {
    std::string out;
    const auto* s = reinterpret_cast<const unsigned char*>(data);
    size_t i = 0;
    while (i < len && s[i] != 0) {
        unsigned char c = s[i];
        // Sequence length from the lead byte's high bits: 0xC3 >> 5 is 6, so 2 bytes; 0xE2 >> 4 is
        // 14, so 3. A stray continuation byte or anything from 0xF8 up gives 0 and is rejected.
        size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        bool ok = n > 0 && i + n <= len;
        // The mask keeps the lead byte's payload bits, and the loop adds six more per continuation
        // byte: E2 82 AC starts at 2, becomes 0x82, then 0x20AC.
        uint32_t cp = n == 1 ? c : (n ? c & (0x7f >> n) : 0);
        for (size_t k = 1; ok && k < n; k++) {
            ok = s[i + k] != 0 && (s[i + k] & 0xc0) == 0x80;
            cp = (cp << 6) | (s[i + k] & 0x3f);
        }
        static constexpr uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
        // kMin rejects overlong forms: C0 80 decodes to 0, below the 0x80 a two-byte sequence must
        // reach. Surrogates and values above 0x10FFFF fail too.
        ok = ok && cp >= kMin[n] && cp <= 0x10ffff && !(cp >= 0xd800 && cp <= 0xdfff);
        if (!ok) {
            out += "\xef\xbf\xbd";
            // Skips one byte only, so valid text after a broken lead survives: E2 41 becomes
            // U+FFFD followed by "A".
            i += 1;
            continue;
        }
        out.append(data + i, n);
        i += n;
    }
    return out;
}

// Callers check for LUA_TSTRING first. lua_tolstring turns a number into a string in place, which
// on a key would derail a running lua_next.
std::string lua_text(lua_State* L, int index) {
    size_t len = 0;
    const char* s = lua_tolstring(L, index, &len);
    return s ? utf8_text(s, len) : std::string();
}

// A key's value dropping its fraction, clamped as an index.
int64_t truncated_key(double key) {
    // NaN and out-of-range values are dealt with before the cast, which would be undefined for
    // them. 1.5 gives 1 and 0.5 gives 0, which table_from_lua does not accept as an array index.
    if (std::isnan(key)) return 0;
    double t = std::trunc(key);
    if (t <= static_cast<double>(std::numeric_limits<int32_t>::min()))
        return std::numeric_limits<int32_t>::min();
    if (t >= static_cast<double>(std::numeric_limits<int32_t>::max()))
        return std::numeric_limits<int32_t>::max();
    return static_cast<int64_t>(t);
}

// Whole numbers below 1e15 are written as plain integers, so the key 100000 becomes "100000"; the
// rest go through number_text.
std::string number_name(double key) {
    if (std::isfinite(key) && key == std::trunc(key) && std::fabs(key) < 1e15)
        return std::to_string(static_cast<int64_t>(key));
    return scripting::number_text(key);
}

ScriptValue arg_from_lua(lua_State* L, int index, int depth);

// Walks the table once to choose between array and object, then again to convert it. The stack is
// left as it was found, which the recursion through arg_from_lua relies on.
ScriptValue table_from_lua(lua_State* L, int index, int depth) {
    if (depth >= kMaxArgumentDepth || !lua_checkstack(L, 4)) return ScriptValue();
    // The pushes below would shift what a negative index refers to, so it is made absolute first.
    if (index < 0) index = lua_gettop(L) + index + 1;
    bool array = true, any = false;
    uint64_t largest = 0;
    lua_pushnil(L);
    while (lua_next(L, index) != 0) {
        any = true;
        if (lua_type(L, -2) != LUA_TNUMBER || truncated_key(lua_tonumber(L, -2)) <= 0) {
            array = false;
        } else {
            largest = std::max<uint64_t>(largest, truncated_key(lua_tonumber(L, -2)));
        }
        // Pops the value but leaves the key, which lua_next needs to find the following entry.
        lua_pop(L, 1);
    }
    // An empty table could be either kind; it is sent as [].
    if (!any) return ScriptValue(ScriptArray{});
    if (array && largest <= kMaxArrayIndex) {
        ScriptArray items;
        lua_pushnil(L);
        while (lua_next(L, index) != 0) {
            auto n = static_cast<size_t>(truncated_key(lua_tonumber(L, -2)));
            // Traversal need not follow index order, so the array grows on demand and gaps stay
            // null: {[1]='a', [3]='c'} gives ["a",null,"c"].
            if (items.size() < n) items.resize(n);
            items[n - 1] = arg_from_lua(L, -1, depth + 1);
            lua_pop(L, 1);
        }
        return ScriptValue(std::move(items));
    }
    ScriptObject members;
    lua_pushnil(L);
    while (lua_next(L, index) != 0) {
        std::string name;
        switch (lua_type(L, -2)) {
            case LUA_TSTRING:
                name = lua_text(L, -2);
                break;
            case LUA_TNUMBER:
                name = number_name(lua_tonumber(L, -2));
                break;
            default:
                name = "0";
        }
        members[name] = arg_from_lua(L, -1, depth + 1);
        lua_pop(L, 1);
    }
    return ScriptValue(std::move(members));
}

// Nil, functions, vectors, threads and other types without a JSON counterpart become null instead
// of raising an error.
ScriptValue arg_from_lua(lua_State* L, int index, int depth) {
    switch (lua_type(L, index)) {
        case LUA_TBOOLEAN:
            return ScriptValue(lua_toboolean(L, index) != 0);
        case LUA_TNUMBER:
            return ScriptValue(lua_tonumber(L, index));
        case LUA_TSTRING:
            return ScriptValue(lua_text(L, index));
        case LUA_TTABLE:
            return table_from_lua(L, index, depth);
        default:
            return ScriptValue();
    }
}

int plugin_bridge_call(lua_State* L) {
    if (lua_type(L, lua_upvalueindex(1)) != LUA_TSTRING)
        luaL_error(L, "plugin call: missing routing info");
    size_t len = 0;
    const char* routing_text = lua_tolstring(L, lua_upvalueindex(1), &len);
    // With exceptions turned off, bad text yields a discarded value, tested on the next line.
    auto routing = nlohmann::json::parse(routing_text, routing_text + len, nullptr, false);
    if (routing.is_discarded() || !routing.is_object())
        luaL_error(L, "plugin call: invalid routing info");
    auto member = [&](const char* key) {
        auto found = routing.find(key);
        return found != routing.end() && found->is_string() ? found->get<std::string>()
                                                            : std::string();
    };
    // The arguments start as "[]" and keep that value if the conversion to JSON yields no text.
    plugin::PluginCall call{member("plugin"), member("namespace"), member("method"), "[]"};
    ScriptArray args;
    // Counts nil arguments too, so hello(1, nil, 2) sends three elements.
    const int top = lua_gettop(L);
    args.reserve(static_cast<size_t>(top));
    for (int i = 1; i <= top; ++i)
        args.push_back(arg_from_lua(L, i, 0));
    if (auto text = scripting::script_value_json_text(ScriptValue(std::move(args))))
        call.args = std::move(*text);

    // The promise must exist before the call is handed on, since its id is what the answer is
    // matched to.
    std::string promise = scripting::create_promise();
    if (!g_dispatcher_ready.load(std::memory_order_acquire)) {
        scripting::resolve_promise(
            promise, ScriptValue(plugin::plugin_error_json("plugin system not initialized")));
    } else {
        plugin::plugin_dispatch_entry(std::move(call), promise);
    }
    lua_pushlstring(L, promise.data(), promise.size());
    return 1;
}

}  // namespace

// Needs the namespace to be recorded already; start_plugin does that before it registers the
// module.
Result<void> register_plugin_namespace(lua_State* L) {
    auto name = scripting::binding_name_hint();
    if (!name) return make_error("plugin register called without binding name hint");
    auto entry = plugin::find_plugin_namespace(*name);
    if (!entry) return make_error("plugin namespace '" + *name + "' not found");

    // A plugin never replaces what scripts already have under that name (a core global, a
    // library table): its namespace is left out of this VM instead.
    lua_getglobal(L, name->c_str());
    const bool taken = lua_type(L, -1) != LUA_TNIL;
    lua_pop(L, 1);
    if (taken) {
        VORN_WARN(
            "Plugin namespace '{}' of plugin '{}' not installed: a global of that name "
            "exists",
            *name, entry->plugin);
        return {};
    }

    lua_createtable(L, 0, static_cast<int>(entry->methods.size()));
    for (const auto& method : entry->methods) {
        // Each closure carries its own routing as JSON in its single upvalue, which
        // plugin_bridge_call parses on every call.
        nlohmann::json routing = {
            {"plugin", entry->plugin}, {"namespace", entry->name}, {"method", method.name}};
        // The replace handler matters because dump would otherwise throw on a name that is not
        // valid UTF-8.
        std::string text = routing.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        lua_pushlstring(L, text.data(), text.size());
        lua_pushcclosurek(L, plugin_bridge_call, method.name.c_str(), 1, nullptr);
        lua_setfield(L, -2, method.name.c_str());

        scripting::ApiDocRecord doc;
        doc.key = entry->name + "/" + method.name;
        doc.signature = method.signature;
        doc.description = method.description;
        for (const auto& arg : method.args)
            doc.params.push_back({arg.name, arg.arg_type, arg.description, arg.optional});
        if (method.returns)
            doc.returns = std::pair{method.returns->return_type, method.returns->description};
        scripting::upsert_api_doc(std::move(doc));
    }
    // Set last, so scripts see the table only once it is filled; this also pops it.
    lua_setglobal(L, name->c_str());
    return {};
}

// Every namespace shares one install function, which tells them apart by the binding name hint.
void register_plugin_namespace_module(const std::string& name) {
    scripting::register_runtime_binding_module(name, &register_plugin_namespace);
}

// start_plugin_host calls this after all plugins have loaded and their drivers were started.
void mark_plugin_dispatcher_ready() {
    g_dispatcher_ready.store(true, std::memory_order_release);
}

}  // namespace vorn::engine
