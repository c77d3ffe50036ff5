/*
 * Gives scripts the functions that read, switch and watch the engine mode and that read and store
 * engine settings, and carries out the mode change itself. A switch asked for by a script passes
 * through mode_set, which validates the value and runs the play gate before handing over to
 * set_engine_mode. That function updates the stored mode, the pause state and the VFS, calls the
 * watchers and queues a mutation. It does not run the gate, so C++ code calling it directly enters
 * play unchecked. The gate's errors come from one installable source shared by the process, or
 * from user_script_errors when none is installed.
 */
#include "vorn_scripting/script_host.hpp"
#include "vorn_scripting/engine_mode_api.hpp"

#include <luau/api.hpp>
#include <vorn_llm/blocking.hpp>
#include <vorn_log/log.hpp>
#include <vorn_luau/luau_vm.hpp>
#include <vorn_startup/world_init_config.hpp>
#include <vorn_vfs/asset_lookup.hpp>
#include <vorn_vfs/scene_vfs.hpp>

#include <fmt/format.h>

#include <mutex>

#include "vorn_scripting/binding_support.hpp"
#include "vorn_scripting/commands/world.hpp"
#include "vorn_scripting/edit_tracking.hpp"
#include "vorn_scripting/engine_state.hpp"
#include "vorn_scripting/ffi_callbacks/raise_error.hpp"
#include "vorn_scripting/mode_watchers.hpp"
#include "vorn_scripting/mutation.hpp"
#include "vorn_scripting/mutation_queue.hpp"
#include "vorn_scripting/world_lifecycle_api.hpp"

namespace vorn::scripting {
namespace {

[[noreturn]] void engine_mode_api_raise(lua_State* L, const std::string& message) {
    lua_pushlstring(L, message.data(), message.size());
    raise_lua_error(L);
}

// The type is tested first because lua_tolstring would also accept a number and convert it: an
// argument of 5 counts as missing here, not as "5".
std::optional<std::string> string_at(lua_State* L, int index) {
    if (lua_type(L, index) != LUA_TSTRING) return std::nullopt;
    size_t length = 0;
    const char* text = lua_tolstring(L, index, &length);
    return std::string(text, length);
}

void fire_mode_watchers(lua_State* L, const std::string& mode, const std::string& old_mode) {
    // Walks a copy, since a callback that subscribes again may reallocate the live list. A watcher
    // added during the walk is first called at the next change.
    const std::vector<ModeWatcher> watchers = mode_change_watchers(L);
    for (const ModeWatcher& watcher : watchers) {
        // Three slots cover the callback and its two arguments. If the stack cannot grow, the
        // remaining watchers are skipped as well.
        if (!lua_checkstack(L, 3)) return;
        int top = lua_gettop(L);
        lua_getref(L, watcher.callback);
        if (lua_isfunction(L, -1)) {
            lua_pushlstring(L, mode.data(), mode.size());
            lua_pushlstring(L, old_mode.data(), old_mode.size());
            // An error in one callback is logged and the loop goes on to the next watcher.
            if (vorn::luau::guarded_pcall(L, 2, 0, 0) != LUA_OK) {
                const char* message = lua_tostring(L, -1);
                VORN_ERROR("[engine.onModeChange] Callback error: {}",
                           message ? message : "(non-string error)");
            }
        }
        // Drops the error message or the value that was not a function, so each round starts at
        // the same stack height.
        lua_settop(L, top);
    }
}

// Guards the function returned by error_source(); hold it for any read or replacement of that
// function.
std::mutex g_error_source_mutex;
std::function<std::vector<UserScriptError>()>& error_source() {
    // Allocated once and never destroyed, so it stays usable while other statics are torn down at
    // exit.
    static auto* source = new std::function<std::vector<UserScriptError>()>();
    return *source;
}

// A VM without a scene VFS looks the same to callers as a setting that was never written.
std::optional<std::string> world_setting(lua_State* L, const char* key) {
    auto vfs = scene_vfs(L);
    if (!vfs) return std::nullopt;
    return vfs->setting(key);
}

// Three outcomes: true, false, or empty for text that is absent or not recognised. The comparison
// is case-sensitive, so "True" comes back empty and the caller's default applies.
std::optional<bool> setting_bool(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    if (*text == "true" || *text == "1" || *text == "yes" || *text == "on") return true;
    if (*text == "false" || *text == "0" || *text == "no" || *text == "off") return false;
    return std::nullopt;
}

enum class StrictMode { Off, Soft, Strict };

const char* strict_mode_name(StrictMode mode) {
    return mode == StrictMode::Off ? "off" : mode == StrictMode::Soft ? "soft" : "strict";
}

// lsp.strict_mode takes precedence and lsp.strict is read only when it is absent: with
// lsp.strict_mode "soft" and lsp.strict "false" the result is Soft. An unrecognised mode text, for
// instance "warn", ends as Strict.
StrictMode strict_mode(lua_State* L) {
    // Without a VFS no setting can be read, so the strictest mode applies.
    if (!scene_vfs(L)) return StrictMode::Strict;
    if (auto mode = world_setting(L, "lsp.strict_mode")) {
        if (*mode == "off" || *mode == "false") return StrictMode::Off;
        if (*mode == "soft") return StrictMode::Soft;
        return StrictMode::Strict;
    }
    // An empty optional does not equal false, so only an explicit "false", "0", "no" or "off"
    // turns the check off; a missing or unreadable value stays Strict.
    return setting_bool(world_setting(L, "lsp.strict")) == false ? StrictMode::Off
                                                              : StrictMode::Strict;
}

// Off blocks nothing, strict every error, soft only the structural ones.
std::vector<UserScriptError> blocking_errors(StrictMode mode,
                                             const std::vector<UserScriptError>& errors) {
    if (mode == StrictMode::Off) return {};
    if (mode == StrictMode::Strict) return errors;
    return llm::blocking_diagnostics(errors);
}

// Entering play with script errors in user content: refused while any error blocks under the
// world's strictness, otherwise allowed with a warning that lists them.
void run_play_gate(lua_State* L) {
    // Only an explicit false disables the gate; a world that does not set the key is still
    // checked.
    if (setting_bool(world_setting(L, "lsp.enabled")) == false) return;
    std::function<std::vector<UserScriptError>()> source;
    {
        // The source is copied under the lock and called after it is released. Calling it inside
        // would make installers wait for the whole check, and a source that installs another one
        // would deadlock on this non-recursive mutex.
        std::lock_guard lock(g_error_source_mutex);
        source = error_source();
    }
    // An installed source replaces user_script_errors; the two lists are not merged.
    const std::vector<UserScriptError> errors = source ? source() : user_script_errors(L);
    if (errors.empty()) return;
    const StrictMode mode = strict_mode(L);
    const std::vector<UserScriptError> blocking = blocking_errors(mode, errors);
    // The raise leaves before mode_set reaches set_engine_mode, so a refusal changes nothing. In
    // soft mode, three errors of which one is blocking give a refusal that lists that one; if none
    // is blocking, play starts and the warning lists all three.
    if (!blocking.empty())
        engine_mode_api_raise(
            L, format_script_error_list(
                   fmt::format("engine.mode: refusing to enter play \u2014 {} script error(s) in "
                               "user content:",
                               blocking.size()),
                   blocking,
                   "Fix the errors, or set lsp.strict=false in WORLD_SETTINGS to override.\nNote: "
                   "pd.push stays blocked until these errors are fixed \u2014 the override does "
                   "not carry to publish."));
    VORN_WARN("{}", format_script_error_list(
                        fmt::format("engine.mode: entering play with {} unresolved script error(s) "
                                    "(lsp.strict_mode = {}):",
                                    errors.size(), strict_mode_name(mode)),
                        errors, "pd.push will refuse to publish until these are fixed."));
}

int mode_get(lua_State* L) {
    std::string mode = current_engine_mode();
    lua_pushlstring(L, mode.data(), mode.size());
    return 1;
}

int mode_set(lua_State* L) {
    auto value = string_at(L, 1);
    if (!value) engine_mode_api_raise(L, "mode.set(value): value must be 'edit' or 'play'");
    if (*value != "edit" && *value != "play")
        engine_mode_api_raise(L,
                              "mode.set: invalid value '" + *value + "'; must be 'edit' or 'play'");
    // Only the switch to edit is refused in this profile. An unset profile does not equal
    // "runtime" and lets the switch through.
    if (*value == "edit" && engine::engine_setting("profile") == "runtime")
        engine_mode_api_raise(
            L, "engine.mode: cannot switch to '" + *value +
                   "' in the runtime profile \u2014 a shipped runtime is play-only (edit mode "
                   "would also unlock VFS "
                   "writes)");
    // The gate runs only on a real entry into play. Asking for play while already playing skips
    // it, and set_engine_mode then returns without effect.
    if (*value == "play" && current_engine_mode() != "play") run_play_gate(L);
    set_engine_mode(L, *value);
    return 0;
}

int mode_on_change(lua_State* L) {
    if (!lua_isfunction(L, 1)) engine_mode_api_raise(L, "engine.onModeChange expects a function");
    std::uint64_t id = add_mode_change_watcher(L, 1);
    // Luau numbers are doubles, so an id survives the cast exactly up to 2^53.
    lua_pushnumber(L, static_cast<double>(id));
    return 1;
}

// A missing, empty or non-string key yields nil here, whereas settings_set raises an error for it.
int settings_get(lua_State* L) {
    auto key = string_at(L, 1);
    if (!key || key->empty()) {
        lua_pushnil(L);
        return 1;
    }
    auto value = engine::engine_setting(*key);
    // A value containing a NUL is reported as nil, just like a key that has no value.
    if (!value || value->find('\0') != std::string::npos) {
        lua_pushnil(L);
        return 1;
    }
    lua_pushlstring(L, value->data(), value->size());
    return 1;
}

// Key and value must be real strings because string_at does not convert: set("k", 5) raises,
// set("k", "5") stores.
int settings_set(lua_State* L) {
    auto key = string_at(L, 1);
    if (!key || key->empty())
        engine_mode_api_raise(L, "engineSettings.set(key, value): key must be a non-empty string");
    auto value = string_at(L, 2);
    if (!value) engine_mode_api_raise(L, "engineSettings.set(key, value): value must be a string");
    engine::set_engine_setting(*key, *value);
    return 0;
}

// ---- mode.onWorldReady / onWorldUnloading -----------------------------------------------------

int mode_on_world_ready(lua_State* L) {
    if (!lua_isfunction(L, 1)) engine_mode_api_raise(L, "engine.onWorldReady expects a function");
    lua_pushnumber(L, static_cast<double>(add_world_ready_watcher(L, 1)));
    return 1;
}

int mode_on_world_unloading(lua_State* L) {
    if (!lua_isfunction(L, 1))
        engine_mode_api_raise(L, "engine.onWorldUnloading expects a function");
    lua_pushnumber(L, static_cast<double>(add_world_unloading_watcher(L, 1)));
    return 1;
}

}  // namespace

// Every effect of a mode change hangs on this order: stored mode, pause state, VFS note, watchers,
// then the queued mutation.
void set_engine_mode(lua_State* L, const std::string& mode) {
    std::string old_mode = current_engine_mode();
    // Setting the current mode again fires no watcher and queues nothing.
    if (mode == old_mode) return;
    // Stored before the watchers run, so a callback that asks for the mode already gets the new
    // one.
    set_current_engine_mode(mode);
    auto vfs = scene_vfs(L);
    // Scripts are paused in edit and resumed in play. The VFS pointer passed along is null when
    // the VM has no scene VFS.
    set_script_paused(mode == "edit", vfs.get());
    // Listings computed during play may name what play created: back in edit they are stale.
    if (old_mode == "play" && mode == "edit" && vfs) vfs->note_play_exit();
    // Callbacks run synchronously inside this call, so mutations they queue are queued before the
    // EngineModeChange below.
    fire_mode_watchers(L, mode, old_mode);
    queue_script_mutation(L, EngineModeChange{mode, old_mode});
    VORN_INFO("[engine] Mode changed: {} -> {}", old_mode, mode);
}

// Takes effect at the next play gate. Passing an empty function goes back to user_script_errors,
// since run_play_gate tests the copy before calling it.
void install_user_script_error_source(std::function<std::vector<UserScriptError>()> source) {
    std::lock_guard lock(g_error_source_mutex);
    error_source() = std::move(source);
}

std::string format_script_error_list(const std::string& header,
                                     const std::vector<UserScriptError>& errors,
                                     const std::string& footer) {
    std::string out = header;
    // At most ten errors are written out; thirteen errors give ten lines and "and 3 more". The
    // caller's header carries the full count.
    const std::size_t shown = std::min<std::size_t>(errors.size(), 10);
    for (std::size_t i = 0; i < shown; ++i) {
        const auto& error = errors[i];
        out += fmt::format("\n  {}:{} \u2014 {}", error.path, error.line, error.message);
        if (error.suggestion) out += " (" + *error.suggestion + ")";
    }
    if (errors.size() > 10) out += fmt::format("\n\n  \u2026and {} more", errors.size() - 10);
    out += "\n" + footer;
    return out;
}

// The signature text and the param and returns rows are written separately from the C function, so
// a changed argument has to be updated in all of them.
std::vector<ApiFunctionBuilder> mode_namespace_functions() {
    tables::BindingRows rows("mode");
    rows.fn("get", mode_get, "() -> string", "The current engine mode, 'edit' or 'play'.")
        .returns("string", "'edit' or 'play'")
        .internal();
    rows.fn("set", mode_set, "(value)", "Switches the engine between edit and play mode.")
        .param("value", "string", "'edit' or 'play'")
        .internal();
    rows.fn("onChange", mode_on_change, "(callback) -> number",
            "Calls the callback synchronously with (newMode, oldMode) whenever "
            "the mode flips; returns a watcher id.")
        .param("callback", "function", "Called with (newMode, oldMode)")
        .returns("number", "the watcher id")
        .internal();
    rows.fn("onWorldReady", mode_on_world_ready, "(callback) -> number",
            "Callback without arguments when the bound world's content is in "
            "the VFS and the trusted VM calls world.markReady(); returns a "
            "watcher id.")
        .param("callback", "function", "Called with no arguments")
        .returns("number", "the watcher id")
        .internal();
    rows.fn("onWorldUnloading", mode_on_world_unloading, "(callback) -> number",
            "Callback without arguments before the bound world unbinds or is "
            "swapped out; returns a watcher id.")
        .param("callback", "function", "Called with no arguments")
        .returns("number", "the watcher id")
        .internal();
    return rows.take();
}

// Storing a setting is marked trusted_only, while reading one carries just the internal mark.
std::vector<ApiFunctionBuilder> engine_settings_namespace_functions() {
    tables::BindingRows rows("engineSettings");
    rows.fn("get", settings_get, "(key) -> string?",
            "The stored value of a process-level engine setting, or nil.")
        .param("key", "string", "Setting key.")
        .returns("string?", "the value")
        .internal();
    rows.fn("set", settings_set, "(key, value)", "Stores a process-level engine setting.")
        .param("key", "string", "Setting key.")
        .param("value", "string", "String value to store.")
        .internal()
        .trusted_only();
    return rows.take();
}

}  // namespace vorn::scripting
