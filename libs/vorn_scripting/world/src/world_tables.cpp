/*
 * Backs the modules, cursor, mcp, ws and world script functions of a Luau VM and gives the host
 * the calls that feed them. Host services are installed into one state object per thread; where a
 * service has no function set, the script gets a plain fallback such as false, nil, an empty list
 * or an error outcome. Asynchronous calls create a promise and return its id at once; the outcome
 * is later stored for polling and the promise resolved. Watchers are kept as registry references
 * tagged with their VM and a key, and firing a key calls the matching ones. Services must be
 * installed on the thread that runs the scripts.
 */
#include "vorn_scripting/ffi_callbacks/world_tables.hpp"
#include "vorn_scripting/binding_support.hpp"

#include "vorn_scripting/cstr.hpp"
#include "vorn_scripting/ffi/asset_lookup.hpp"
#include "vorn_scripting/ffi_callbacks/component_tables.hpp"
#include "vorn_scripting/ffi_callbacks/module_loader.hpp"
#include "vorn_scripting/ffi_callbacks/raise_error.hpp"
#include "vorn_scripting/lua_pull.hpp"
#include "vorn_scripting/lua_push.hpp"
#include "vorn_scripting/promises.hpp"

#include "vorn_log/log.hpp"
#include "vorn_luau/luau_vm.hpp"

#include <luau/api.hpp>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <cmath>

#include <map>
#include <utility>

namespace vorn::scripting {

namespace {

// The callback number means something only in the registry of vm, so code that calls or releases
// it must first check that the running VM is the same one.
struct WorldTablesWatcher {
    std::uint64_t id = 0;
    lua_State* vm = nullptr;  // main thread of the registering VM
    int callback = 0;         // registry reference in that VM
    std::string key;          // module path or event name
};

struct WorldTablesState {
    std::vector<WorldTablesWatcher> module_watchers;
    std::vector<WorldTablesWatcher> world_event_watchers;
    // Shared by both watcher lists, so an id is not repeated between them. Counting starts at 1,
    // which leaves 0 free for the value lua_tonumber gives for a non-number.
    std::uint64_t next_watcher_id = 1;
    CursorService cursor;
    McpService mcp;
    WebSocketService ws;
    WorldSessionService world;
    // The two ffi values are read only when the world service has no getter of its own for them.
    std::optional<std::string> ffi_guid;
    std::optional<std::string> ffi_branch;
    // Outcomes by promise id. Polling leaves an entry in place, so a second poll with the same id
    // gives the same answer.
    std::map<std::string, ScriptObject> mcp_results;
    std::map<std::string, ScriptObject> ws_results;
};

// Each thread gets its own copy, so no lock is needed, but a service installed or a result
// completed on another thread is not seen here.
WorldTablesState& world_tables_state() {
    thread_local WorldTablesState s;
    return s;
}

// Whole numbers are written as integers: tool arguments such as counts and depths are read
// as integers on the other side.
std::optional<nlohmann::json> to_json(const ScriptValue& value) {
    // Converts depth first and gives up as a whole: one value that JSON cannot hold, however
    // deeply nested, makes the entire result nullopt rather than leaving a gap.
    switch (value.kind()) {
        case ScriptValueKind::Null:
            return nlohmann::json(nullptr);
        case ScriptValueKind::Bool:
            return nlohmann::json(*value.as_bool());
        case ScriptValueKind::Number: {
            double n = *value.as_number();
            // JSON has no NaN or infinity, and the library would write them as null without an
            // error.
            if (!std::isfinite(n)) return std::nullopt;
            // The bound lies just under 2^53 (about 9.007e15), where a double still holds every
            // whole number exactly and the cast cannot overflow. So 3.0 becomes 3, 2.5 stays 2.5,
            // and 1e16 is whole but stays a floating-point number.
            if (std::trunc(n) == n && std::fabs(n) < 9.0e15)
                return nlohmann::json(static_cast<std::int64_t>(n));
            return nlohmann::json(n);
        }
        case ScriptValueKind::String:
            // Luau strings are raw bytes, while dump() throws on invalid UTF-8. Checking here
            // turns that into a nullopt the caller can report; object keys get the same check
            // below.
            if (!is_valid_utf8(*value.as_string())) return std::nullopt;
            return nlohmann::json(*value.as_string());
        case ScriptValueKind::Array: {
            auto out = nlohmann::json::array();
            for (const auto& item : *value.as_array()) {
                auto converted = to_json(item);
                if (!converted) return std::nullopt;
                out.push_back(std::move(*converted));
            }
            return out;
        }
        case ScriptValueKind::Object: {
            auto out = nlohmann::json::object();
            for (const auto& [key, item] : *value.as_object()) {
                auto converted = to_json(item);
                if (!converted || !is_valid_utf8(key)) return std::nullopt;
                out[key] = std::move(*converted);
            }
            return out;
        }
        // An asset reference becomes a tagged object, for example {"__ref": guid, "type": ...,
        // "name": ...}, with type and name left out when unset.
        case ScriptValueKind::AssetRef: {
            const auto& ref = *value.as_asset_ref();
            nlohmann::json out{{"__ref", ref.guid}};
            if (ref.type) out["type"] = *ref.type;
            if (ref.name) out["name"] = *ref.name;
            return out;
        }
    }
    return std::nullopt;
}

using tables::text_arg;

// The explicit length keeps embedded NUL bytes, which a push of a C string would cut off.
void world_tables_push_text(lua_State* L, const std::string& text) {
    lua_pushlstring(L, text.data(), text.size());
}

void push_optional_text(lua_State* L, const std::optional<std::string>& text) {
    if (text)
        world_tables_push_text(L, *text);
    else
        lua_pushnil(L);
}

// A failed conversion is handed to the script as nil instead of an error.
void push_object(lua_State* L, const ScriptObject& object) {
    if (!push_script_value(L, ScriptValue(object))) lua_pushnil(L);
}

// Close hook for a VM. It only drops the records and does not release the references, since the
// registry that holds them goes away with the VM. Watchers of other VMs on this thread stay.
void forget_vm(lua_State* L) {
    lua_State* vm = lua_mainthread(L);
    auto& s = world_tables_state();
    std::erase_if(s.module_watchers, [vm](const WorldTablesWatcher& w) { return w.vm == vm; });
    std::erase_if(s.world_event_watchers, [vm](const WorldTablesWatcher& w) { return w.vm == vm; });
}

std::uint64_t add_watcher(std::vector<WorldTablesWatcher>& list, lua_State* L, int index,
                          std::string key) {
    // A closing VM takes its records with it, so a VM made later at the same address never
    // calls references that are not its own.
    luau::add_state_close_hook(&forget_vm);
    // The main thread is stored rather than L, because a script may register from a coroutine and
    // fire from another one; both lead to the same main thread. lua_ref leaves the callback on the
    // stack.
    std::uint64_t id = world_tables_state().next_watcher_id++;
    list.push_back({id, lua_mainthread(L), lua_ref(L, index), std::move(key)});
    return id;
}

// The error of a failed watcher call, on top of the stack, under its site's label.
using CallbackErrorReport = void (*)(lua_State* L, std::string_view site);

void log_watcher_error(lua_State* L, std::string_view site) {
    // An error value can be a table or nil, for which lua_tostring returns null.
    const char* message = lua_tostring(L, -1);
    VORN_ERROR("[{}] Callback error: {}", site, message ? message : "(non-string error)");
}

// Calls each watcher of L's VM under the key with the arguments the pusher leaves.
std::size_t fire(lua_State* L, const std::vector<WorldTablesWatcher>& list, const std::string& key,
                 std::string_view site, const std::function<int(lua_State*)>& push_args,
                 CallbackErrorReport report = log_watcher_error) {
    // References are gathered before the first call, so a callback that adds or removes watchers
    // cannot disturb the walk over the list. Calls then run in order of registration.
    std::vector<int> references;
    for (const WorldTablesWatcher& w : list)
        if (w.vm == lua_mainthread(L) && w.key == key) references.push_back(w.callback);
    std::size_t called = 0;
    for (int reference : references) {
        // Stops the whole round, not just this watcher, when the Lua stack cannot grow; the count
        // returned covers the calls made so far.
        if (!lua_checkstack(L, 4)) break;
        int top = lua_gettop(L);
        lua_getref(L, reference);
        // A reference that holds no function is passed over and not counted.
        if (lua_isfunction(L, -1)) {
            int nargs = push_args(L);
            luau::ExecuteWatchdogScope watchdog;
            // The protected call keeps one failing callback from stopping the others. A failed
            // call still counts as called, and the error message is on top of the stack for the
            // reporter.
            if (lua_pcall(L, nargs, 0, 0) != LUA_OK) report(L, site);
            ++called;
        }
        // Drops whatever this round left behind, be it an error message or a value that was no
        // function, so the stack is level for the next watcher.
        lua_settop(L, top);
    }
    return called;
}

// ---- modules ----

int modules_watch(lua_State* L) {
    std::string path = text_arg(L, 1);
    if (path.empty()) raise_lua_message(L, "modules.watch: path must be a non-empty module path");
    // The id leaves as a Luau number, a double, which is why modules_unwatch compares ids as
    // doubles.
    lua_pushnumber(L, static_cast<double>(add_watcher(world_tables_state().module_watchers, L, 2,
                                                      std::move(path))));
    return 1;
}

int modules_unwatch(lua_State* L) {
    const double id = lua_tonumber(L, 1);
    auto& list = world_tables_state().module_watchers;
    for (auto it = list.begin(); it != list.end(); ++it) {
        // The VM check matters because several VMs can share this list: releasing a reference in
        // the wrong registry would free an unrelated value there. A missing or non-numeric
        // argument reads as 0 and matches nothing.
        if (static_cast<double>(it->id) == id && it->vm == lua_mainthread(L)) {
            lua_unref(L, it->callback);
            // Erasing invalidates the iterator, so the function returns right after it. A second
            // unwatch with the same id finds nothing and gives false.
            list.erase(it);
            lua_pushboolean(L, 1);
            return 1;
        }
    }
    lua_pushboolean(L, 0);
    return 1;
}

// ---- cursor ----

int cursor_set(lua_State* L) {
    ScriptValue spec = pull_script_value_with_cap(L, 1, DEFAULT_STRING_CAP);
    // The pointer refers into spec, or to the static empty object below, so spec has to live until
    // the service call is done.
    const ScriptObject* object = spec.as_object();
    if (!object) {
        // An empty Luau table reads as an empty array.
        static const ScriptObject empty;
        if (spec.as_array() && spec.as_array()->empty())
            object = &empty;
        else
            raise_lua_message(L, "cursor.set expects a spec table such as { icon = 'pointer' }");
    }
    // Only these two keys are checked for type; further keys reach the service as the script wrote
    // them.
    for (const char* key : {"icon", "color"}) {
        auto found = object->find(key);
        if (found != object->end() && !found->second.as_string())
            raise_lua_message(L, fmt::format("cursor.set: '{}' must be a string", key));
    }
    const auto& set = world_tables_state().cursor.set;
    lua_pushboolean(L, set && set(L, *object) ? 1 : 0);
    return 1;
}

int cursor_clear(lua_State* L) {
    if (const auto& clear = world_tables_state().cursor.clear) clear(L);
    return 0;
}

// ---- mcp ----

int mcp_call(lua_State* L) {
    const std::string tool = text_arg(L, 1);
    // Any second argument that is neither string nor table, including none at all, sends this
    // empty object.
    std::string args = "{}";
    if (lua_type(L, 2) == LUA_TSTRING) {
        // A string goes to the tool as it is, without being parsed as JSON here.
        args = text_arg(L, 2);
    } else if (lua_type(L, 2) == LUA_TTABLE) {
        ScriptValue value = pull_script_value_with_cap(L, 2, LARGE_STRING_CAP);
        // An empty Luau table reads as an array; tools take an object.
        if (value.as_array() && value.as_array()->empty()) value = ScriptValue(ScriptObject{});
        auto json = to_json(value);
        if (!json) raise_lua_message(L, "mcp.call: the arguments table cannot be written as JSON");
        args = json->dump();
    }
    // Created after the argument checks, so a raised error leaves no promise behind that nobody
    // would resolve.
    const std::string id = create_promise();
    if (const auto& call = world_tables_state().mcp.call)
        call(id, tool, args);
    else
        complete_mcp_call(id, true, "MCP tools are not available in this engine");
    world_tables_push_text(L, id);
    return 1;
}

int mcp_poll(lua_State* L) {
    auto& results = world_tables_state().mcp_results;
    // An unknown id and a pending call look the same to the script: both give nil.
    auto found = results.find(text_arg(L, 1));
    if (found == results.end()) {
        lua_pushnil(L);
        return 1;
    }
    push_object(L, found->second);
    return 1;
}

int mcp_list_tools(lua_State* L) {
    std::vector<std::string> names;
    if (const auto& list = world_tables_state().mcp.list_tools) names = list();
    lua_createtable(L, static_cast<int>(names.size()), 0);
    for (std::size_t i = 0; i < names.size(); ++i) {
        world_tables_push_text(L, names[i]);
        lua_rawseti(L, -2, static_cast<int>(i + 1));
    }
    return 1;
}

// ---- ws ----

bool is_websocket_url(const std::string& url) {
    return (url.rfind("ws://", 0) == 0 && url.size() > 5) ||
           (url.rfind("wss://", 0) == 0 && url.size() > 6);
}

// Header names and values travel into the request line by line: a line break or NUL would let
// a script write a request of its own.
bool header_text_ok(const std::string& text) {
    // Covers carriage return and line feed only; ws_connect tests for NUL separately with
    // bytes_contain_nul. A value such as "a\r\nX: 1" is turned down here.
    return text.find_first_of("\r\n", 0) == std::string::npos;
}

int ws_connect(lua_State* L) {
    const std::string url = text_arg(L, 1);
    std::vector<std::pair<std::string, std::string>> headers;
    // Bad arguments do not raise an error. The first problem found is kept, with the URL ahead of
    // the headers, and becomes the connect_failed outcome of the returned promise.
    std::optional<std::string> refusal;
    if (!is_websocket_url(url)) refusal = "unsupported URL (expected ws:// or wss://): " + url;
    if (lua_type(L, 2) == LUA_TTABLE) {
        lua_pushnil(L);
        while (lua_next(L, 2) != 0) {
            // The types are tested before lua_tolstring because that call changes a number into a
            // string in place, and doing so to a key would confuse the next lua_next.
            if (lua_type(L, -2) == LUA_TSTRING && lua_type(L, -1) == LUA_TSTRING) {
                size_t nl = 0, vl = 0;
                const char* name = lua_tolstring(L, -2, &nl);
                const char* value = lua_tolstring(L, -1, &vl);
                std::string n(name, nl), v(value, vl);
                if (!header_text_ok(n) || !header_text_ok(v) || bytes_contain_nul(n) ||
                    bytes_contain_nul(v) || n.empty()) {
                    if (!refusal) refusal = "invalid header: " + engine_string_from_luau_bytes(n);
                } else {
                    headers.emplace_back(std::move(n), std::move(v));
                }
            } else if (!refusal) {
                refusal = "headers must map strings to strings";
            }
            // Removes the value and leaves the key, which lua_next needs to find the following
            // pair.
            lua_pop(L, 1);
        }
    }
    const std::string promise = create_promise();
    if (refusal) {
        // Settled before the id is returned, so the very first poll already sees the refusal.
        settle_ws_promise(promise, {{"kind", "connect_failed"}, {"error", *refusal}});
    } else if (const auto& connect = world_tables_state().ws.connect) {
        connect(promise, url, headers);
    } else {
        settle_ws_promise(
            promise, {{"kind", "connect_failed"}, {"error", "WebSocket client not available"}});
    }
    world_tables_push_text(L, promise);
    return 1;
}

int ws_recv(lua_State* L) {
    const auto handle = static_cast<std::int64_t>(lua_tonumber(L, 1));
    const std::string promise = create_promise();
    if (const auto& recv = world_tables_state().ws.recv)
        recv(promise, handle);
    else
        settle_ws_promise(promise, {{"kind", "recv_failed"}, {"error", "not a connection"}});
    world_tables_push_text(L, promise);
    return 1;
}

int ws_send(lua_State* L) {
    const auto handle = static_cast<std::int64_t>(lua_tonumber(L, 1));
    size_t length = 0;
    const char* text = lua_tolstring(L, 2, &length);
    // Text frames must be UTF-8, so invalid bytes are replaced first. An argument that is not text
    // is passed on as an empty string.
    if (const auto& send = world_tables_state().ws.send)
        send(handle, utf8_lossy(std::string_view(text ? text : "", length)));
    return 0;
}

int ws_close(lua_State* L) {
    const auto handle = static_cast<std::int64_t>(lua_tonumber(L, 1));
    if (const auto& close = world_tables_state().ws.close) close(handle);
    return 0;
}

int ws_poll(lua_State* L) {
    auto& results = world_tables_state().ws_results;
    auto found = results.find(text_arg(L, 1));
    if (found == results.end()) {
        lua_pushnil(L);
        return 1;
    }
    push_object(L, found->second);
    return 1;
}

// ---- __modules ----

int modules_reload(lua_State* L) {
    const std::string path = tables::capped_text_arg(L, 1, LARGE_STRING_CAP);
    std::string source = tables::capped_text_arg(L, 2, LARGE_STRING_CAP);
    if (path.empty())
        raise_lua_message(L, "modules.reload: path must be the written source file's VFS path");
    // Watchers and the require cache go by module identity, not by file path, so the written path
    // is mapped first.
    const std::string identity = module_identity_of_file(path);
    // The new source has to be registered and the cache dropped before the watchers fire; a
    // callback that calls require again would otherwise get the old module.
    register_module_sources({{identity, std::move(source)}});
    forget_loaded_module(L, identity);
    if (identity != path) forget_loaded_module(L, path);
    fire_module_watchers(L, identity);
    lua_pushboolean(L, 1);
    return 1;
}

// ---- __world ----

}  // namespace

int world_name(lua_State* L) {
    const auto& get = world_tables_state().world.name;
    push_optional_text(L, get ? get() : std::nullopt);
    return 1;
}

int world_guid(lua_State* L) {
    const auto& get = world_tables_state().world.guid;
    // An installed getter has the last word: if it answers with no value the script gets nil, and
    // the ffi value is not tried.
    push_optional_text(L, get ? get() : world_tables_state().ffi_guid);
    return 1;
}

int world_branch(lua_State* L) {
    const auto& get = world_tables_state().world.branch;
    push_optional_text(L, get ? get() : world_tables_state().ffi_branch);
    return 1;
}

int world_on(lua_State* L) {
    const std::string event = text_arg(L, 1);
    // Refusing other names turns a misspelt event into an error at once, instead of a callback
    // that is never called.
    if (event != "player_join" && event != "player_leave")
        raise_lua_message(
            L,
            fmt::format("world.on: unknown event '{}' (expected 'player_join' or 'player_leave')",
                        event));
    // The watcher id is not given to the script; the registration lasts until the VM closes or the
    // tables are reset.
    add_watcher(world_tables_state().world_event_watchers, L, 2, event);
    return 0;
}

int world_participants(lua_State* L) {
    std::vector<WorldParticipant> people;
    if (const auto& get = world_tables_state().world.participants) people = get();
    lua_createtable(L, static_cast<int>(people.size()), 0);
    for (std::size_t i = 0; i < people.size(); ++i) {
        lua_createtable(L, 0, 3);
        lua_pushnumber(L, static_cast<double>(people[i].peer_id));
        lua_setfield(L, -2, "peer_id");
        world_tables_push_text(L, people[i].name);
        lua_setfield(L, -2, "name");
        lua_pushnumber(L, people[i].latency);
        lua_setfield(L, -2, "latency");
        // Stores the finished entry and pops it, leaving the list on top for the next round. Luau
        // arrays start at 1, hence i + 1.
        lua_rawseti(L, -2, static_cast<int>(i + 1));
    }
    return 1;
}

std::vector<ApiFunctionBuilder> module_watch_functions() {
    tables::BindingRows rows("modules");
    rows.fn("watch", modules_watch, "(path, callback) -> number",
            "Calls `callback(path)` whenever the module's source changes through a VFS write "
            "(path in require form, e.g. '@builtin/modules/terminal'); re-require inside the "
            "callback for live reload. Returns a watcher id.")
        .param("path", "string", "module path in require form")
        .param("callback", "function", "called with the path")
        .returns("number", "watcher id");
    rows.fn("unwatch", modules_unwatch, "(watcherId) -> boolean",
            "Removes a module watcher; true when it existed.")
        .param("watcherId", "number", "id from modules.watch")
        .returns("boolean", "true when removed");
    return rows.take();
}

// Builds rows for the same "modules" name as module_watch_functions but returns them as a separate
// list, so a caller can bind the internal reload without the public pair, or the reverse.
std::vector<ApiFunctionBuilder> module_reload_functions() {
    tables::BindingRows rows("modules");
    rows.fn("reload", modules_reload, "(path, source) -> boolean",
            "Internal. Hot-reloads a module after a write of one of its source files: drops the "
            "require() cache, fires the module watchers and registers the module again. A "
            "<name>.module/init.luau collapses to its module. Idempotent; true when queued.")
        .param("path", "string", "written .luau or .lua file")
        .param("source", "string", "its new source")
        .returns("boolean", "true when queued");
    return rows.take();
}

std::vector<ApiFunctionBuilder> cursor_functions() {
    tables::BindingRows rows("cursor");
    rows.fn("set", cursor_set, "(spec) -> boolean",
            "Sets the cursor's appearance from a spec table (icon, color and further cursor "
            "properties); true when the cursor was set.")
        .param("spec", "{ icon?: string, color?: string, ... }", "cursor appearance")
        .returns("boolean", "true when set");
    rows.fn("clear", cursor_clear, "()", "Restores the default cursor.");
    return rows.take();
}

std::vector<ApiFunctionBuilder> mcp_functions() {
    tables::BindingRows rows("mcp");
    rows.fn("call", mcp_call, "(toolName, args?)",
            "Calls one of the engine's MCP tools asynchronously; a table argument is sent as "
            "JSON, a string unchanged. Returns a request id for mcp.poll or task.await.")
        .param("toolName", "string", "tool name")
        .optional_param("args", "table | string", "tool arguments")
        .returns("string", "request id");
    rows.fn("poll", mcp_poll, "(requestId)",
            "The result of a finished call as { id, is_error, content }, or nil while it is "
            "pending.")
        .param("requestId", "string", "id from mcp.call")
        .returns("{ id: string, is_error: boolean, content: string } | nil", "the result");
    rows.fn("listTools", mcp_list_tools, "()", "The names of all available MCP tools.")
        .returns("{string}", "tool names");
    return rows.take();
}

std::vector<ApiFunctionBuilder> ws_functions() {
    tables::BindingRows rows("ws");
    rows.fn("connect", ws_connect, "(url, headers?) -> string",
            "Opens a WebSocket to a ws:// or wss:// URL with optional request headers (string "
            "to string). Returns a promise id for ws.poll.")
        .param("url", "string", "ws:// or wss:// URL")
        .optional_param("headers", "table", "request headers")
        .returns("string", "promise id");
    rows.fn("recv", ws_recv, "(handle) -> string",
            "Waits for one frame; returns a promise id whose result is {kind='frame', "
            "text|bytes}, {kind='closed', reason} or {kind='recv_failed', error}.")
        .param("handle", "number", "connection handle")
        .returns("string", "promise id");
    rows.fn("send", ws_send, "(handle, text)",
            "Sends a UTF-8 text frame; nothing happens when the handle is closed or not a "
            "connection. Binary frames cannot be sent.")
        .param("handle", "number", "connection handle")
        .param("text", "string", "frame text");
    rows.fn("close", ws_close, "(handle)",
            "Closes the connection; pending recv promises resolve with {kind='closed'}.")
        .param("handle", "number", "connection handle");
    rows.fn("poll", ws_poll, "(promise_id) -> table | nil",
            "nil while the connect or recv promise is pending; then {kind='connected', "
            "handle}, {kind='connect_failed', error}, {kind='frame', text|bytes}, "
            "{kind='closed', reason} or {kind='recv_failed', error}.")
        .param("promise_id", "string", "promise id from connect or recv")
        .returns("table | nil", "the outcome");
    return rows.take();
}

// The path must equal the string given to modules.watch character by character. Firing uses a copy
// of the list, so a watcher added by a callback is first called at the next change.
std::size_t fire_module_watchers(lua_State* L, const std::string& path) {
    const auto list = world_tables_state().module_watchers;
    return fire(L, list, path, "modules.watch", [&path](lua_State* S) {
        world_tables_push_text(S, path);
        return 1;
    });
}

std::size_t fire_world_event(lua_State* L, const std::string& event, const ScriptObject& payload) {
    const auto list = world_tables_state().world_event_watchers;
    // The label, for example "world.on(player_join)", is a temporary that lives until this call
    // ends, which is long enough for the string_view in fire.
    return fire(
        L, list, event, "world.on(" + event + ")",
        [&payload](lua_State* S) {
            // Converted again for every watcher rather than pushed once and shared.
            push_object(S, payload);
            return 1;
        },
        report_callback_error);
}

// Replaces the whole service, here and in the install functions below, so a member left unset in
// the new one falls back even if the old one had it.
void install_cursor_service(CursorService service) {
    world_tables_state().cursor = std::move(service);
}
void install_mcp_service(McpService service) {
    world_tables_state().mcp = std::move(service);
}
void install_websocket_service(WebSocketService service) {
    world_tables_state().ws = std::move(service);
}
void install_world_session_service(WorldSessionService service) {
    world_tables_state().world = std::move(service);
}
void set_ffi_world_guid(std::optional<std::string> guid) {
    world_tables_state().ffi_guid = std::move(guid);
}
void set_ffi_world_branch(std::optional<std::string> branch) {
    world_tables_state().ffi_branch = std::move(branch);
}

void complete_mcp_call(const std::string& request_id, bool is_error, const std::string& content) {
    // Stored before the promise is resolved, so code woken by the promise can already poll the
    // result.
    world_tables_state().mcp_results[request_id] =
        ScriptObject{{"id", request_id}, {"is_error", is_error}, {"content", content}};
    if (is_error)
        resolve_promise(request_id, ScriptValue("ERR:" + content));
    else
        resolve_promise(request_id, ScriptValue(content));
}

void settle_ws_promise(const std::string& promise, ScriptObject outcome) {
    // Copied here because the same outcome is moved into the promise on the next line; swapping
    // the two would store an emptied object.
    world_tables_state().ws_results[promise] = outcome;
    resolve_promise(promise, ScriptValue(std::move(outcome)));
}

// Clears the calling thread's state but leaves next_watcher_id running, so an id handed out before
// the reset cannot match a watcher added after it. Polls for earlier promise ids give nil from
// here on.
void reset_world_tables() {
    auto& s = world_tables_state();
    s.module_watchers.clear();
    s.world_event_watchers.clear();
    s.cursor = {};
    s.mcp = {};
    s.ws = {};
    s.world = {};
    s.ffi_guid.reset();
    s.ffi_branch.reset();
    s.mcp_results.clear();
    s.ws_results.clear();
}

}  // namespace vorn::scripting
