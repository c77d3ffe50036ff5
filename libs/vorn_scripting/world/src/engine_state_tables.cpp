/*
 * Backs the internal pause, gameplay, timescale and trustedBridge script tables. Handlers read
 * their arguments from the Lua stack and raise a Lua error on bad ones; the functions at the end
 * bind each handler to its script name and signature. A pause write takes effect in two steps: the
 * command is queued for later, while the watchers run at once inside the call. The time scale is
 * per-thread state shared by the script handlers and the C++ accessors. The bridge copies values
 * out of the calling VM, runs the named function in a second VM and copies one result back.
 */
#include "vorn_scripting/ffi_callbacks/engine_state_tables.hpp"
#include "vorn_scripting/binding_support.hpp"

#include "vorn_scripting/component_instances.hpp"
#include "vorn_scripting/engine_state.hpp"
#include "vorn_scripting/ffi_callbacks/raise_error.hpp"
#include "vorn_scripting/lua_pull.hpp"
#include "vorn_scripting/lua_push.hpp"
#include "vorn_scripting/mode_watchers.hpp"
#include "vorn_scripting/mutation_queue.hpp"
#include "vorn_scripting/commands/world.hpp"
#include "vorn_scripting/trusted_slots.hpp"

#include "vorn_log/log.hpp"
#include "vorn_luau/luau_vm.hpp"
#include "vorn_startup/world_init_config.hpp"

#include <luau/api.hpp>

#include <fmt/format.h>

#include <cmath>
#include <cstdlib>
#include <string>

namespace vorn::scripting {

namespace {

// One scale per thread: a value set by a script reaches script_time_scale only on the thread that
// ran the script.
thread_local double t_time_scale = 1.0;

// Values crossing between the VMs are plain data, strings cut at this many bytes.
constexpr std::size_t kBridgeStringCap = 65536;

// The bridge's errors go to the caller as they are; a NUL would cut the text on the way.
[[noreturn]] void raise_bridge(lua_State* L, const std::string& message) {
    // A single NUL replaces the whole text, which can happen when the message quotes the method
    // name a script passed in.
    const std::string text =
        message.find('\0') == std::string::npos ? message : "trusted.call: error";
    raise_lua_message(L, text);
}

int pause_get(lua_State* L) {
    lua_pushboolean(L, script_paused());
    return 1;
}

// Runs the callbacks synchronously on the caller's stack. The old value is derived as the opposite
// of the new one, so call this only when the flag really flips: for paused = true a callback gets
// (true, false).
void fire_pause_watchers(lua_State* L, bool paused) {
    // A copy: a callback may subscribe further watchers while the list is walked.
    const std::vector<ModeWatcher> watchers = pause_change_watchers(L);
    for (const ModeWatcher& watcher : watchers) {
        if (!lua_checkstack(L, 3)) return;
        const int top = lua_gettop(L);
        lua_getref(L, watcher.callback);
        if (lua_isfunction(L, -1)) {
            lua_pushboolean(L, paused);
            lua_pushboolean(L, !paused);
            if (vorn::luau::guarded_pcall(L, 2, 0, 0) != LUA_OK) {
                const char* message = lua_tostring(L, -1);
                VORN_ERROR("[engine.onPauseChange] Callback error: {}",
                           message ? message : "(non-string error)");
            }
        }
        // A successful call leaves nothing behind, a failed one leaves its error value, and a
        // reference that gave no function leaves that. Resetting to the saved top covers all three
        // before the next watcher runs.
        lua_settop(L, top);
    }
}

// The flag itself moves only when the router applies the queued command, so the watchers
// see the new value before pause.get() does.
int pause_set(lua_State* L) {
    if (lua_gettop(L) < 1 || lua_type(L, 1) != LUA_TBOOLEAN)
        raise_lua_message(L, "pause.set(value): value must be a boolean");
    const bool value = lua_toboolean(L, 1);
    // Only pausing is refused in this profile, not resuming. The check stands before the queueing,
    // so a refused call leaves no command behind and wakes no watcher.
    if (value && engine::engine_setting("profile") == "runtime")
        raise_lua_message(L,
                          "engine.paused = true is not allowed in the runtime profile \u2014 a "
                          "shipped runtime is always live "
                          "(pausing would also unlock VFS writes)");
    const bool was_paused = script_paused();
    if (value) {
        queue_script_mutation(L, GameplayPause{});
    } else {
        queue_script_mutation(L, GameplayUnpause{});
    }
    // The command is queued even when it changes nothing; only the watchers are held back. With
    // the flag at false, pause.set(false) queues an unpause and ends here.
    if (was_paused == value) return 0;
    fire_pause_watchers(L, value);
    return 0;
}

int pause_on_change(lua_State* L) {
    if (!lua_isfunction(L, 1)) raise_lua_message(L, "engine.onPauseChange expects a function");
    lua_pushnumber(L, static_cast<double>(add_pause_change_watcher(L, 1)));
    return 1;
}

// Both conditions must hold: an unpaused engine still answers false while the materialization gate
// is closed.
int gameplay_ready(lua_State* L) {
    lua_pushboolean(L, !script_paused() && materialization_gate_open());
    return 1;
}

int timescale_get(lua_State* L) {
    lua_pushnumber(L, t_time_scale);
    return 1;
}

int timescale_set(lua_State* L) {
    if (lua_gettop(L) < 1 || lua_type(L, 1) != LUA_TNUMBER)
        raise_lua_message(L, "timescale.set(value): value must be a number");
    const double value = lua_tonumber(L, 1);
    // NaN needs the isfinite test, since NaN < 0.0 is false and the range test alone would let it
    // through.
    if (!std::isfinite(value) || value < 0.0)
        raise_lua_message(L, "timescale.set(value): value must be a finite number >= 0");
    // Negative zero gets past the range check because -0.0 < 0.0 is false, yet it equals 0.0, so
    // the positive literal is chosen.
    t_time_scale = value == 0.0 ? 0.0 : value;  // -0 is stored as 0
    return 0;
}

// Works on two stacks: L belongs to the caller, T to the VM that holds the exports. Arguments are
// pulled from L into C++ values before T is touched, then pushed on T and called there; the result
// takes the same way back. Errors are raised on L.
int bridge_invoke(lua_State* L) {
    if (lua_gettop(L) < 1 || lua_type(L, 1) != LUA_TSTRING)
        raise_bridge(L, "__trustedBridge.invoke(name, ...): name must be a string");
    size_t name_length = 0;
    const char* name_bytes = lua_tolstring(L, 1, &name_length);
    const std::string name(name_bytes, name_length);
    if (name.empty()) raise_bridge(L, "__trustedBridge.invoke(name, ...): name must be non-empty");

    std::vector<ScriptValue> arguments;
    for (int i = 2; i <= lua_gettop(L); ++i)
        arguments.push_back(pull_script_value_with_cap(L, i, kBridgeStringCap));

    lua_State* T = trusted_bridge_target();
    if (!T)
        raise_bridge(
            L, fmt::format("trusted.call('{}'): trusted VM not ready (no exports registered yet)",
                           name));
    auto trusted = luau::LuauState::from_raw(T);
    if (!trusted) raise_bridge(L, "trusted.call: invalid trusted VM state");

    // Every exit leaves the trusted VM's stack as it was: a failing call must not disturb it.
    const int base = lua_gettop(T);
    auto fail = [&](const std::string& message) {
        lua_settop(T, base);
        raise_bridge(L, message);
    };
    // Two arguments reserve 6 slots: the function and its arguments take 3, and the rest leaves
    // room for the registry table and temporaries.
    if (!lua_checkstack(T, static_cast<int>(arguments.size()) + 4))
        fail("trusted.call: invalid trusted VM state");
    lua_getglobal(T, "__TRUSTED_EXPORTS");
    if (!lua_istable(T, -1))
        fail(fmt::format("trusted.call('{}'): trusted export registry missing", name));
    // lua_getfield takes a C string and stops at the first NUL, so without this check the name
    // "save", NUL, "x" would call "save".
    if (name.find('\0') != std::string::npos) fail("trusted.call: method name contains a NUL byte");
    lua_getfield(T, -1, name.c_str());
    if (!lua_isfunction(T, -1))
        fail(fmt::format("trusted.call('{}'): no such trusted method", name));
    // The call expects the function directly below its arguments, so the registry table is taken
    // out from under it.
    lua_remove(T, -2);
    for (const auto& argument : arguments) {
        if (auto pushed = push_script_value_with_cap(T, argument, kBridgeStringCap); !pushed)
            fail(fmt::format("trusted.call('{}'): failed to marshal argument: {}", name,
                             pushed.error()));
    }
    // Exactly one result is asked for, so further results are dropped and a method that returns
    // nothing yields nil.
    if (auto called = trusted->pcall_with_traceback(static_cast<int>(arguments.size()), 1); !called)
        fail(fmt::format("trusted.call('{}'): {}", name, called.error().display()));
    ScriptValue result = pull_script_value_with_cap(T, -1, kBridgeStringCap);
    // The result is a C++ value by now, so T can be reset before the push to L, which may fail and
    // raise.
    lua_settop(T, base);
    if (auto pushed = push_script_value_with_cap(L, result, kBridgeStringCap); !pushed)
        raise_bridge(L, fmt::format("trusted.call('{}'): failed to marshal result: {}", name,
                                    pushed.error()));
    return 1;
}

}  // namespace

double script_time_scale() {
    return t_time_scale;
}
// The caller must pass a finite scale >= 0; that test is made in timescale_set, for values coming
// from scripts.
void set_script_time_scale(double scale) {
    t_time_scale = scale;
}

// The param and returns calls extend the row that the preceding fn call added, so they must stay
// chained to it.
std::vector<ApiFunctionBuilder> pause_functions() {
    tables::BindingRows rows("pause", {.internal = true});
    rows.fn("get", pause_get, "() -> boolean",
            "The gameplay pause flag. Public surface `world.paused`.")
        .returns("boolean", "true while gameplay is paused");
    rows.fn("set", pause_set, "(value)",
            "Queues a pause (true) or resume (false); the per-frame pump applies it to the "
            "`GameplayPaused` resource and the callback fast path.")
        .param("value", "boolean", "true to pause, false to resume.");
    rows.fn("onChange", pause_on_change, "(callback) -> number",
            "Registers a callback called synchronously with (newPaused, oldPaused) when the "
            "flag flips through an explicit `engine.paused` write; returns a watcher id. Public "
            "surface `engine.onPauseChange(cb)`.")
        .param("callback", "function", "Called with (newPaused, oldPaused)")
        .returns("number", "the watcher id");
    return rows.take();
}

std::vector<ApiFunctionBuilder> gameplay_functions() {
    tables::BindingRows rows("gameplay", {.internal = true});
    rows.fn("ready", gameplay_ready, "() -> boolean",
            "True while simulation runs: not paused and the play scene materialised. While "
            "false, script `update(dt)` and `fixedUpdate(dt)`, physics and hooks do not run (in "
            "edit mode, and on a relay joiner until its scene snapshot lands). Public surface "
            "`engine.gameplayReady`.")
        .returns("boolean", "True iff gameplay simulation is running.");
    return rows.take();
}

std::vector<ApiFunctionBuilder> timescale_functions() {
    tables::BindingRows rows("timescale", {.internal = true});
    rows.fn("get", timescale_get, "() -> number",
            "The global time scale, 1.0 being real time, never below 0. Public surface "
            "`engine.timeScale`.")
        .returns("number", "Current time scale, >= 0.");
    rows.fn("set", timescale_set, "(value)",
            "Sets it (finite, >= 0; 0 freezes); the engine takes it each frame and scales the "
            "fixed-step accumulator and the variable update delta by it.")
        .param("value", "number", "New time scale (finite, >= 0; 0 freezes).");
    return rows.take();
}

std::vector<ApiFunctionBuilder> trusted_bridge_functions() {
    tables::BindingRows rows("trustedBridge", {.internal = true, .internal_signatures = true});
    rows.fn("invoke", bridge_invoke, "(name, ...) -> any",
            "Transport of the call bridge into the trusted VM: routes a named call to the "
            "trusted VM's `__TRUSTED_EXPORTS` registry, copying the arguments and the single "
            "result as plain data across the VM boundary. Present in every VM. User code calls "
            "the wrapper `trusted.call(name, ...)` (module trusted_client); trusted methods are "
            "exposed with `require('/vorn/trusted/exports').expose(name, handler)`.")
        .param("name", "string", "Registered trusted method name.")
        .param("...", "...", "plain-data arguments")
        .returns("any", "Whatever the trusted method returns (plain data).");
    return rows.take();
}

}  // namespace vorn::scripting
