/*
 * Supplies script globals for delays, batched writes, promises, doc registration and debug
 * visualizations, plus the native queue functions, `await`, an iterating `pairs` and reference
 * text for the built-ins. Functions returning ApiFunctionBuilder lists pair the C functions with
 * names and documentation, while define_await and install_iterating_pairs change a Lua state
 * directly. Promises travel as string handles: delay and drain_promise record a handle with the
 * host and return it, await yields it, and the two settle functions resolve it once its time or
 * queue sequence is reached. The batch flag and queue depth live in the host's mutation scopes.
 */
#include "vorn_scripting/ffi_callbacks/closing_globals.hpp"
#include "vorn_scripting/binding_support.hpp"
#include "vorn_scripting/ffi_callbacks/raise_error.hpp"

#include "vorn_scripting/api_binding/api_docs.hpp"
#include "vorn_scripting/ffi_callbacks/core_globals.hpp"
#include "vorn_scripting/lua_push.hpp"
#include "vorn_scripting/mutation_queue.hpp"
#include "vorn_scripting/commands/visualization.hpp"
#include "vorn_scripting/promises.hpp"
#include "vorn_scripting/script_host.hpp"
#include "vorn_scripting/script_run_state.hpp"

#include "vorn_log/log.hpp"
#include "vorn_luau/luau_vm.hpp"

#include <luau/api.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <string_view>

namespace vorn::scripting {

namespace {

// A string argument as scripts pass them (numbers arrive as their text, up to the first NUL).
std::optional<std::string> string_arg(lua_State* L, int index) {
    int type = lua_type(L, index);
    if (type != LUA_TSTRING && type != LUA_TNUMBER) return std::nullopt;
    // lua_tolstring turns a number into a string in place, so it works on a copy and the caller's
    // argument stays a number. The text is copied out before the pop, since `bytes` belongs to the
    // Lua string.
    lua_pushvalue(L, index);
    size_t length = 0;
    const char* bytes = lua_tolstring(L, -1, &length);
    std::string text = bytes ? std::string(bytes, length) : std::string();
    lua_pop(L, 1);
    if (auto nul = text.find('\0'); nul != std::string::npos) text.resize(nul);
    return text;
}

// Strips spaces and tabs only, so a newline stays. The result is a view into the caller's
// characters and must not outlive them.
std::string_view closing_globals_trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

// ---- The globals --------------------------------------------------------------------------------

int core_delay(lua_State* L) {
    // A value that is not a real number, numeric strings included, counts as 0 seconds. A zero or
    // negative delay is due at once, yet its promise waits for the next settle_due_delays pass.
    const double seconds = lua_type(L, 1) == LUA_TNUMBER ? lua_tonumber(L, 1) : 0.0;
    std::string promise = create_promise();
    // The deadline is absolute: at script clock 10.0, delay(2) is due at 12.0. settle_due_delays
    // therefore has to be given a time from the same clock.
    script_run_state(L).pending_delays.push_back(PendingDelay{promise, script_clock() + seconds});
    lua_pushlstring(L, promise.data(), promise.size());
    return 1;
}

// Runs fn with the thread's batch flag set, then hands what it queued, in order, to the
// routing; the function's error, if any, is raised after its writes are released.
int core_batch(lua_State* L) {
    if (lua_type(L, 1) != LUA_TFUNCTION) {
        raise_lua_message(L, "batch() expects a function argument");
    }
    ScriptHost& host = script_host(L);
    auto& state = mutation_scopes(host);
    // Marks where this batch starts in the pending list. With 2 writes pending before and 3 made
    // by `fn`, indexes 0 and 1 go back to the host in their old order and indexes 2 to 4 are
    // collected.
    const std::size_t before = pending_mutation_count(host);
    // A nested batch must not end the outer one, so the previous flag is put back instead of being
    // cleared. The call is protected, so an error in `fn` still reaches the line that restores it.
    const bool outer = state.batch_active;
    state.batch_active = true;
    lua_pushvalue(L, 1);
    const int status = vorn::luau::guarded_pcall(L, 0, 0, 0);
    state.batch_active = outer;
    auto pending = take_pending_mutations(host);
    std::vector<QueuedMutation> collected;
    for (std::size_t i = 0; i < pending.size(); ++i) {
        if (i < before)
            push_pending_mutation(host, std::move(pending[i]));
        else
            collected.push_back(std::move(pending[i]));
    }
    release_batched_mutations(host, std::move(collected));
    // The error value left by the protected call is still on top of the stack, and lua_error
    // raises it as it is.
    if (status != LUA_OK) lua_error(L);
    return 0;
}

// The three leading texts are required, and without one of them the call returns silently. The
// origin is passed as none, so entries registered this way do not get the `[Library]` prefix.
int core_register_doc(lua_State* L) {
    auto path = string_arg(L, 1);
    auto signature = string_arg(L, 2);
    auto description = string_arg(L, 3);
    if (!path || !signature || !description) return 0;
    // An empty optional text counts as absent, so a script can pass "" for the arguments and still
    // give a return type and description after it.
    auto optional_text = [&](int index) -> std::optional<std::string> {
        auto text = string_arg(L, index);
        if (!text || text->empty()) return std::nullopt;
        return text;
    };
    register_library_api_doc(*path, *signature, *description, optional_text(4), optional_text(5),
                             optional_text(6), std::nullopt);
    return 0;
}

// A lone false means that the handle is not a string or has no early result. True comes with a
// second value, which may be nil, so callers have to test the first result and not the value.
int core_promise_try_take(lua_State* L) {
    if (lua_type(L, 1) != LUA_TSTRING) {
        lua_pushboolean(L, 0);
        return 1;
    }
    const std::string handle = *string_arg(L, 1);
    auto early = take_early_result(handle);
    if (!early) {
        lua_pushboolean(L, 0);
        return 1;
    }
    // Called before choosing what to push, so the settled entry is taken even when the early text
    // wins. The order of preference is early text, then the settled value, then nil when there is
    // none or it cannot be pushed.
    auto value = take_settled_promise(handle);
    lua_pushboolean(L, 1);
    if (*early) {
        lua_pushlstring(L, (*early)->data(), (*early)->size());
    } else if (!value || !push_script_value(L, *value)) {
        lua_pushnil(L);
    }
    return 2;
}

// ---- Visualizations --------------------------------------------------------------------------
// None of these raises: the viz module calls them from overlay code that must not fail.

int viz_trigger(lua_State* L) {
    const int count = lua_gettop(L);
    if (count < 2) return 0;
    auto tool_name = string_arg(L, 1);
    auto source = string_arg(L, 2);
    if (!tool_name || !source) return 0;
    TriggerVisualization trigger{*tool_name, *source, std::nullopt, std::nullopt};
    // lua_isnumber also accepts numeric strings, so "2.5" gives 2.5; other values leave the
    // duration unset instead of raising.
    if (count >= 3 && lua_isnumber(L, 3)) trigger.duration = static_cast<float>(lua_tonumber(L, 3));
    if (count >= 4) trigger.update_source = string_arg(L, 4);
    queue_script_mutation(L, std::move(trigger));
    return 0;
}

int viz_track(lua_State* L) {
    if (lua_gettop(L) < 2) return 0;
    auto tool_name = string_arg(L, 1);
    auto entity_id = string_arg(L, 2);
    if (!tool_name || !entity_id) return 0;
    queue_script_mutation(L, VisualizationTrack{*tool_name, *entity_id});
    return 0;
}

// The viz module passes the visualization id first and an empty channel meaning any channel,
// so only the id is read.
int viz_clear(lua_State* L) {
    if (lua_gettop(L) < 1) return 0;
    if (auto id = string_arg(L, 1)) queue_script_mutation(L, VisualizationClear{*id});
    return 0;
}

int viz_clear_all(lua_State* L) {
    queue_script_mutation(L, VisualizationClearAll{});
    return 0;
}

// ---- __native_queue
// ------------------------------------------------------------------------------

int queue_enter(lua_State* L) {
    ++mutation_scopes(script_host(L)).in_queue_depth;
    return 0;
}

int queue_exit(lua_State* L) {
    auto& depth = mutation_scopes(script_host(L)).in_queue_depth;
    // An exit without a matching enter is ignored; a depth below 0 would cancel out a later enter.
    if (depth > 0) --depth;
    return 0;
}

int queue_depth(lua_State* L) {
    lua_pushnumber(L, mutation_scopes(script_host(L)).in_queue_depth);
    return 1;
}

int queue_clear_my_pending(lua_State* L) {
    clear_pending_deferred_mutations(script_host(L));
    return 0;
}

int queue_drain_promise(lua_State* L) {
    std::string promise = create_promise();
    ScriptHost& host = script_host(L);
    // The promise remembers the next deferred sequence number as the point the ring has to reach.
    // Settling right away covers a watermark that is already there; otherwise the promise would
    // stay pending until some later settle pass.
    host.mutations().drain_promises.push_back({promise, next_deferred_sequence(host)});
    settle_drained_queue_promises(host);
    lua_pushlstring(L, promise.data(), promise.size());
    return 1;
}

// The iterating pairs: `__iter` of the value's metatable when it is a function, else the
// standard pairs held as upvalue 1. An `__iter` that fails is logged and falls back.
int pairs_with_iter(lua_State* L) {
    if (lua_type(L, 1) == LUA_TTABLE && lua_getmetatable(L, 1)) {
        lua_getfield(L, -1, "__iter");
        if (lua_type(L, -1) == LUA_TFUNCTION) {
            // Drops the metatable from under `__iter`, leaving the function and then its argument
            // for the call. On success the top three values are what the generic `for` takes:
            // iterator, state and control value.
            lua_remove(L, -2);
            lua_pushvalue(L, 1);
            if (vorn::luau::guarded_pcall(L, 1, 3, 0) == LUA_OK) return 3;
            size_t length = 0;
            const char* text = (lua_type(L, -1) == LUA_TSTRING || lua_type(L, -1) == LUA_TNUMBER)
                                   ? lua_tolstring(L, -1, &length)
                                   : nullptr;
            // An error value that is neither text nor a number is dropped without a log line. The
            // pop below removes it in both cases, before the standard pairs is pushed.
            if (text) VORN_WARN("[Lua] __iter error: {}", std::string_view(text, length));
            lua_pop(L, 1);
        } else {
            lua_pop(L, 2);
        }
    }
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_pushvalue(L, 1);
    // Not protected, unlike the `__iter` call: an error from the standard pairs, for instance on a
    // non-table, reaches the script. Arguments after the first are not passed on.
    lua_call(L, 1, 3);
    return 3;
}

// Yields the handle to whoever resumes the coroutine and takes the resume value as the result. A
// rejection arrives as a table with `@@promise_rejected@@`; rawget reads it past any metatable,
// and a nil or false marker leaves the table an ordinary value. Level 2 places the bad-argument
// error at the caller, while level 0 raises the rejection without adding a position.
constexpr const char* kAwaitChunk = R"lua(
function await(handle)
    if type(handle) ~= "string" then
        error("await() expects a promise handle (string), got " .. type(handle), 2)
    end
    local value = coroutine.yield(handle)
    if type(value) == "table" then
        local rejected = rawget(value, "@@promise_rejected@@")
        if rejected ~= nil and rejected ~= false then
            error(rejected, 0)
        end
    end
    return value
end
)lua";

// Shorthand for entries with no parameter list and no return record; `await` and `queue` need both
// and build their ApiDocRecord directly.
void doc(std::string key, std::string signature, std::string description, bool internal = false) {
    register_api_doc(api_doc_kind::Binding{}, ApiDocRecord{std::move(key),
                                                           std::move(signature),
                                                           std::move(description),
                                                           {},
                                                           {},
                                                           std::nullopt,
                                                           internal});
}

}  // namespace

// Works in two passes: due entries leave the list first, and resolving starts once erase_if has
// finished, so a resolve that adds a delay cannot disturb the walk. Promises resolve to true in
// the order they were queued, not by due time.
void settle_due_delays(ScriptHost& host, double clock) {
    std::vector<std::string> due;
    std::erase_if(host.run().pending_delays, [&](const PendingDelay& delay) {
        // A delay due exactly at `clock` counts as due. With clock 12.0, entries due at 11.5 and
        // 12.0 are removed and one due at 12.1 stays.
        if (delay.due > clock) return false;
        due.push_back(delay.promise);
        return true;
    });
    for (const auto& promise : due)
        resolve_promise(promise, ScriptValue(true));
}

// Hands out the live list, not a copy. core_delay and settle_due_delays change it, so iterators
// and element references must not be kept across them.
const std::vector<PendingDelay>& pending_delays(ScriptHost& host) {
    return host.run().pending_delays;
}

void settle_drained_queue_promises(ScriptHost& host) {
    // Read once, before anything resolves. A promise is done when its sequence is at or below the
    // watermark: with watermark 7, sequences 6 and 7 resolve and 8 stays. As with delays, entries
    // leave the list before resolve_promise runs.
    const std::uint64_t watermark = drained_sequence_watermark(host);
    std::vector<std::string> done;
    std::erase_if(host.mutations().drain_promises, [&](const MutationQueues::DrainPromise& drain) {
        if (drain.sequence > watermark) return false;
        done.push_back(drain.promise);
        return true;
    });
    for (const auto& promise : done)
        resolve_promise(promise, ScriptValue(true));
}

// Splits `params_spec` at commas and each item at colons. There is no escaping, so a comma inside
// a description ends the item. `x:number:width:opt,y:number` gives one optional parameter `x`; the
// `y` item has just two fields and is skipped without an error.
void register_library_api_doc(const std::string& path, const std::string& signature,
                              const std::string& description,
                              const std::optional<std::string>& params_spec,
                              const std::optional<std::string>& returns_type,
                              const std::optional<std::string>& returns_description,
                              const std::optional<std::string>& origin) {
    std::vector<ParamSpec> params;
    if (params_spec && !params_spec->empty()) {
        std::string_view rest = *params_spec;
        while (true) {
            auto comma = rest.find(',');
            std::string_view item = rest.substr(0, comma);
            std::vector<std::string_view> fields;
            std::string_view part = item;
            while (fields.size() < 4) {
                // After three fields the rest is taken whole as the fourth: `a:string:ratio 1:2:3`
                // gives the description `ratio 1` and a fourth field `2:3`. As that is not exactly
                // `opt`, the parameter is registered as required.
                auto colon = fields.size() < 3 ? part.find(':') : std::string_view::npos;
                fields.push_back(closing_globals_trim(part.substr(0, colon)));
                if (colon == std::string_view::npos) break;
                part.remove_prefix(colon + 1);
            }
            if (fields.size() >= 3)
                params.push_back(ParamSpec{std::string(fields[0]), std::string(fields[1]),
                                           std::string(fields[2]),
                                           fields.size() == 4 && fields[3] == "opt"});
            if (comma == std::string_view::npos) break;
            rest.remove_prefix(comma + 1);
        }
    }
    std::optional<std::pair<std::string, std::string>> returns;
    // The return type and its description count only as a pair; one without the other registers no
    // return value.
    if (returns_type && returns_description)
        returns = std::make_pair(*returns_type, *returns_description);
    // rfind at position 0 is a prefix test, so an origin that starts with `library` gets the tag,
    // and a different or absent origin leaves the description as given.
    std::string text =
        origin && origin->rfind("library", 0) == 0 ? "[Library] " + description : description;
    register_api_doc(
        api_doc_kind::LuaExport{},
        ApiDocRecord{
            path, signature, std::move(text), std::move(params), {}, std::move(returns), false});
}

// A queue scope runs from enter to exit, with clear_my_pending for a body that failed and
// drain_promise for waiting on the writes. The signature texts are written by hand and have to
// match what the C functions push: a number for depth, a string for drain_promise and nothing for
// the others.
std::vector<ApiFunctionBuilder> native_queue_functions() {
    tables::BindingRows rows("native_queue", {.internal_signatures = true});
    rows.fn("enter", queue_enter, "()",
            "Enters a queue() scope: later writes defer onto the cross-frame ring.");
    rows.fn("exit", queue_exit, "()", "Leaves a queue() scope.");
    rows.fn("depth", queue_depth, "() -> number", "The current queue() scope depth on this thread.")
        .returns("number", "0 outside any queue");
    rows.fn("clear_my_pending", queue_clear_my_pending, "()",
            "Drops everything waiting on the deferred ring, so a failed body's partial batch "
            "never lands.");
    rows.fn("drain_promise", queue_drain_promise, "() -> string",
            "A promise that resolves once every write now waiting on the ring has "
            "been applied.")
        .returns("string", "promise handle");
    return rows.take();
}

// The parameter order mirrors the stack positions that the viz functions read by index, such as 3
// for `duration` and 4 for `updateSource`, so moving an argument means changing both places.
std::vector<ApiFunctionBuilder> visualization_global_functions() {
    tables::BindingRows rows("globals");
    rows.fn("_viz_trigger", viz_trigger, "_viz_trigger(toolName, source, duration?, updateSource?)",
            "Queues a TriggerVisualization mutation; the viz module schedules debug "
            "overlays with it. `toolName` is made unique per target by the caller "
            "(e.g. 'popIn:ent_xxx'); `source` is the setup-pass Luau source, empty "
            "allowed; `duration` is in seconds; `updateSource` is Luau source run "
            "every frame.")
        .param("toolName", "string", "visualization tool name, unique per target")
        .param("source", "string", "setup Luau source")
        .optional_param("duration", "number", "seconds")
        .optional_param("updateSource", "string", "per-frame Luau source")
        .internal();
    rows.fn("_viz_track", viz_track, "_viz_track(toolName, entityId)",
            "Tracks an entity with a visualization (`toolName` matching the "
            "trigger); the entity is despawned automatically when the visualization "
            "expires.")
        .param("toolName", "string", "the trigger's tool name")
        .param("entityId", "string", "entity to despawn with the visualization")
        .internal();
    rows.fn("_viz_clear", viz_clear, "_viz_clear(entityId, channel)",
            "Clears one debug-visualization channel of an entity.")
        .param("entityId", "string", "visualization id")
        .param("channel", "string", "channel; empty for any")
        .internal();
    rows.fn("_viz_clear_all", viz_clear_all, "_viz_clear_all(entityId)",
            "Clears every debug visualization of an entity.")
        .param("entityId", "string", "ignored: every visualization is cleared")
        .internal();
    return rows.take();
}

// `delay` and `batch` are left public, while the two double-underscore helpers are marked
// internal. The `args` format shown for `__registerDoc` is parsed by register_library_api_doc and
// has to follow that parser.
std::vector<ApiFunctionBuilder> closing_global_functions() {
    tables::BindingRows rows("globals");
    rows.fn("delay", core_delay, "delay(seconds) -> promise",
            "Returns a promise handle that resolves after `seconds` seconds; used as "
            "`await(delay(2))`.")
        .param("seconds", "number", "seconds to wait")
        .returns("string", "promise handle");
    rows.fn("batch", core_batch, "batch(fn)",
            "Runs `fn` with batched mutations: the writes made inside are collected "
            "and applied in order at the end.")
        .param("fn", "function", "the body");
    rows.fn("__registerDoc", core_register_doc,
            "__registerDoc(path, sig, desc, args?, returnsType?, returnsDesc?)",
            "Registers an API documentation entry from Luau (used by declareModule).")
        .param("path", "string", "documentation path")
        .param("sig", "string", "signature line")
        .param("desc", "string", "description")
        .optional_param("args", "string", "\"name:type:desc:opt,...\"")
        .optional_param("returnsType", "string", "return type")
        .optional_param("returnsDesc", "string", "return description")
        .internal();
    rows.fn("__promiseTryTake", core_promise_try_take,
            "__promiseTryTake(promiseHandle) -> (resolved, value)",
            "Takes an already-resolved promise's value without yielding: (true, "
            "value) when it had resolved, (false) otherwise.")
        .param("promiseHandle", "string", "promise handle")
        .internal();
    return rows.take();
}

Result<void> define_await(lua_State* L) {
    // One fixed text: compiled once for every VM of the process.
    static const auto bytecode = luau::compile_source(kAwaitChunk, engine_compile_options());
    // The static keeps a failed compile too, so later calls return the same error instead of
    // trying again.
    if (!bytecode) return make_error("Failed to define await(): " + bytecode.error().display());
    const int top = lua_gettop(L);
    // luau_load leaves either the chunk or an error message on the stack, and the chunk is called
    // only when loading succeeded. Running it is what creates the global `await`; it returns no
    // values.
    if (luau_load(L, "=script", bytecode->data(), bytecode->size(), 0) != 0 ||
        vorn::luau::guarded_pcall(L, 0, 0, 0) != LUA_OK) {
        std::string message = lua_isstring(L, -1) ? lua_tostring(L, -1) : "unknown error";
        lua_settop(L, top);
        return make_error("Failed to define await(): " + message);
    }
    lua_settop(L, top);
    return {};
}

// Registers text only and creates none of the functions it describes, so signatures have to be
// kept in step by hand. `await` and `queue` get full records, and the remaining entries go through
// doc() from four tables. Built-in and prelude names get a `globals/` prefix, whereas context and
// library rows use their name as the whole path.
void write_builtin_docs() {
    register_api_doc(
        api_doc_kind::Binding{},
        ApiDocRecord{"globals/await",
                     "await(promiseHandle: string): any",
                     "Yields the current coroutine until the promise resolves and returns its "
                     "value; pairs with any "
                     "binding that returns a promise handle (asset loads, web requests, scene "
                     "saves, `delay`, ...).",
                     {ParamSpec{"promiseHandle", "string",
                                "promise handle returned by an async FFI call", false}},
                     {},
                     std::make_pair(std::string("any"),
                                    std::string("Whatever value the resolved promise carries (nil "
                                                "if the promise resolved without a value).")),
                     false});
    register_api_doc(
        api_doc_kind::Binding{},
        ApiDocRecord{
            "globals/queue",
            "queue(fn, opts?): (boolean, string?)",
            "Defers the binding writes made inside `fn` so that the engine's drainer applies them "
            "across "
            "frames; returns (true, nil), or (false, err) when the body throws, in which case the "
            "partial "
            "batch is cleared and never lands; nested `queue()` is re-entrant through a depth "
            "counter; reads "
            "inside the body are not fenced.",
            {ParamSpec{"fn", "function", "Body whose FFI writes get queued across frames", false},
             ParamSpec{"opts", "table",
                       "Reserved for future opts (currently { onError = \"halt\" })", true}},
            {},
            std::make_pair(
                std::string("(boolean, string?)"),
                std::string("(true, nil) on success; (false, err) if the body errored.")),
            false});
    struct Builtin {
        const char* name;
        const char* signature;
        const char* description;
        bool internal;
    };
    static const Builtin builtins[] = {
        {"type", "type(value) -> string", "Returns type name of a value.", false},
        {"typeof", "typeof(value) -> string", "Returns detailed type name.", false},
        {"tostring", "tostring(value) -> string", "Convert value to string.", false},
        {"tonumber", "tonumber(value, base?) -> number | nil", "Convert value to number.", false},
        {"select", "select(index, ...) -> values",
         "Select from varargs. select('#', ...) returns count.", false},
        {"unpack", "unpack(table, i?, j?) -> values", "Unpack table elements as return values.",
         false},
        {"pcall", "pcall(fn, ...) -> ok, result",
         "Protected call. Returns false + error on failure.", false},
        {"xpcall", "xpcall(fn, handler, ...) -> ok, result",
         "Protected call with custom error handler.", false},
        {"error", "error(message, level?)", "Raise an error. Halts execution.", false},
        {"assert", "assert(cond, msg?) -> value",
         "Assert condition is truthy. Returns value if true.", false},
        {"ipairs", "ipairs(table) -> iterator", "Iterate array portion of table (1, 2, 3...).",
         false},
        {"pairs", "pairs(table) -> iterator", "Iterate all key-value pairs.", false},
        {"next", "next(table, key?) -> key, value", "Raw table iteration.", false},
        {"rawget", "rawget(table, key) -> value", "Get without metamethods.", false},
        {"rawset", "rawset(table, key, value)", "Set without metamethods.", false},
        {"rawequal", "rawequal(a, b) -> boolean", "Compare without metamethods.", false},
        {"rawlen", "rawlen(table) -> number", "Length without metamethods.", false},
        {"setmetatable", "setmetatable(table, mt) -> table", "Set a table's metatable.", false},
        {"getmetatable", "getmetatable(table) -> mt | nil", "Get a table's metatable.", false},
        {"collectgarbage", "collectgarbage(opt?, arg?)", "Control garbage collector.", true},
        {"newproxy", "newproxy(hasMeta?) -> userdata", "Create blank userdata.", true},
        {"gcinfo", "gcinfo() -> number", "GC memory usage in KB.", true},
    };
    for (const auto& b : builtins)
        doc(fmt::format("globals/{}", b.name), b.signature, b.description, b.internal);
    static const Builtin prelude[] = {
        {"Physics", "Physics: any",
         "Physics namespace (collisions, joints, raycasts, body manipulation) from "
         "@builtin::modules.physics_utils; the "
         "same table as the lowercase `physics`.",
         false},
        {"physics", "physics: any",
         "Lowercase alias of `Physics`, the same table; preferred in new code to match `entity`, "
         "`scene`, `cam`.",
         false},
        {"preset", "preset: any",
         "Preset namespace: applies named tuning bundles to components; from "
         "@builtin::modules.preset.",
         false},
        {"Entity", "Entity: any",
         "Entity wrapper namespace from @builtin::modules.entity_reflect; also reachable as the "
         "lowercase `entity(...)` proxy constructor.",
         false},
        {"Transform", "Transform: any", "Transform namespace from @builtin::modules.transform.",
         false},
        {"Material", "Material: any", "Material namespace from @builtin::modules.material_utils.",
         false},
        {"spawn", "spawn(...): any",
         "High-level spawn functions from @builtin::modules.spawn (`spawn.cube`, "
         "`spawn.sphere`, ...).",
         false},
        {"computed", "computed(fn: () -> any): any",
         "Marks a `public.X = computed(fn)` field as a derived read-only property; injected by the "
         "prelude's component "
         "proxy.",
         false},
        {"editorTools", "editorTools(scope: string) -> table",
         "Binds a toolbox handle whose methods call each tool and return its value directly, "
         "raising on failure; "
         "superseded by `tools.use(\"<toolbox>\", \"<tool>\", ...)`.",
         false},
    };
    // `internal` is not forwarded here or for the context rows, so these entries take doc()'s
    // default of false, which matches what the rows hold.
    for (const auto& p : prelude)
        doc(fmt::format("globals/{}", p.name), p.signature, p.description);
    // The path has to equal the one built for the `editorTools` row, `globals/` plus its name, so
    // renaming that row means changing it here too.
    set_deprecated_doc_path(
        "globals/editorTools",
        "call the tool directly with tools.use(\"<toolbox>\", \"<tool>\", ...)");
    static const Builtin context[] = {
        {"component/self/README", "self — Component instance context",
         "`self` is available inside any component script: `self.entity` (entity proxy, the same "
         "as "
         "`entity(self.entityId)`), `self.entityId`, `self.instanceId`, `self.data` (the data "
         "table given to "
         "`entity.component.add()`), `self.errors()` (the error list of the "
         "instance).\n\nExample:\n"
         "function update(dt)\n    local p = self.entity.position\n    self.entity.position = { "
         "p[1], p[2] + dt, p[3] }\n"
         "end",
         false},
        {"component/self/entity", "self.entity -> EntityProxy",
         "The entity proxy of the component's entity: `position`, `rotation` (quaternion, "
         "`.eulerAngles`, "
         "`.rotateAxisAngle(ax,ay,az,radians)`) and `localScale` read per axis and written as "
         "arrays; "
         "`component.add(type, data?)`, `.remove(type)`, `.has(type)`, `.get(type)`, `.getAll()`; "
         "`name()`, `id()`, "
         "`setParent(parentId)`, `unparent()`.",
         false},
        {"component/self/entityId", "self.entityId -> string",
         "The id string of the component's entity, for `entity()` or for any function that takes "
         "an entity id.",
         false},
        {"component/self/instanceId", "self.instanceId -> string",
         "A unique id of this component instance (for unique screen names, mesh ids and the like).",
         false},
        {"component/self/data", "self.data -> table | nil",
         "The initial data table passed as the second argument of `entity.component.add(type, "
         "data)`, available in "
         "`awake()` and every lifecycle hook.",
         false},
        {"component/public/README", "public — Component public properties",
         "Public properties are declared with `declare {}` at the top of a component script, are "
         "visible to other "
         "scripts and the editor, and trigger `onPropertyChanged()` when changed; read and written "
         "from outside as "
         "`entity(id).component.get(\"MyComp\").speed`.",
         false},
        {"component/lifecycle/README", "Component lifecycle hooks",
         "| Hook | When | For |\n|---|---|---|\n| awake() | once when added | set-up |\n| start() "
         "| once after all "
         "awake | wiring to other components |\n| update(dt) | every frame | per-frame logic |\n| "
         "fixedUpdate(dt) | at "
         "the physics rate | physics logic |\n| onPropertyChanged(key, val, old) | a public "
         "property written from "
         "outside | reacting to edits |\n| onEnable() / onDisable() | when toggled | pausing work "
         "|\n| onDestroy() | "
         "when removed | clean-up |\n| onError(error) | when an error occurs | recovery |",
         false},
    };
    for (const auto& c : context)
        doc(c.name, c.signature, c.description);
    static const Builtin libraries[] = {
        {"string", "string.*", "Luau string library (find, format, sub, len, rep, etc.).", false},
        {"table", "table.*", "Luau table library (insert, remove, sort, concat, move, etc.).",
         false},
        {"math", "math.*", "Luau math library (sin, cos, sqrt, random, floor, ceil, etc.).", false},
        {"coroutine", "coroutine.*", "Luau coroutine library (create, resume, yield, wrap, etc.).",
         false},
        {"bit32", "bit32.*", "Luau bitwise operations (band, bor, bxor, lshift, rshift, etc.).",
         false},
        {"utf8", "utf8.*", "Luau UTF-8 library (char, codepoint, len, codes, etc.).", false},
        {"buffer", "buffer.*",
         "Luau buffer library (create, read/write integers/floats, len, etc.).", false},
        {"os", "os.*", "Luau os library (clock, time, date, difftime).", false},
        {"debug", "debug.*", "Luau debug library (traceback, info). Limited in Luau.", true},
    };
    for (const auto& l : libraries)
        doc(l.name, l.signature, l.description, l.internal);
}

// Wraps whatever `pairs` is at the time of the call, so the standard one has to be in place first.
// lua_pushcclosurek pops it into upvalue 1 and lua_setglobal pops the closure, which leaves the
// stack height unchanged. A second call on the same state would wrap the wrapper, and a failing
// `__iter` would then be tried twice.
void install_iterating_pairs(lua_State* L) {
    lua_getglobal(L, "pairs");
    lua_pushcclosurek(L, pairs_with_iter, "pairs", 1, nullptr);
    lua_setglobal(L, "pairs");
}

}  // namespace vorn::scripting
