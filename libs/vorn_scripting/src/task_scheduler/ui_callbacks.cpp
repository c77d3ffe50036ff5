/*
 * Delivers UI events to the onCallback functions of script environments. dispatch_ui_callback
 * first looks for an owning instance, by callback id and then by screen, and otherwise broadcasts
 * to the environments that collect_callback_envs gathers. Each function found is run through the
 * task runner, with its arguments pushed onto the coroutine. The registrations and both owner maps
 * are thread-local, so they must be filled on the thread that dispatches.
 */
#include "vorn_scripting/ui_callbacks.hpp"

#include "vorn_scripting/task_runner.hpp"
#include "vorn_scripting/world_context.hpp"

#include "vorn_log/log.hpp"
#include "vorn_luau/luau_vm.hpp"

#include <luau/api.hpp>

#include <algorithm>
#include <climits>

namespace vorn::scripting {

namespace {

// The reference is valid only in this VM, so it must be released through this state and never
// through another.
struct CallbackEnv {
    lua_State* vm = nullptr;
    int ref = 0;
};

std::map<std::string, CallbackEnv>& callback_envs() {
    thread_local std::map<std::string, CallbackEnv> envs;
    return envs;
}

// The registration's reference dies with its VM; a later VM at the same address must not
// find it.
void forget_envs_of(lua_State* state) {
    auto& envs = callback_envs();
    for (auto it = envs.begin(); it != envs.end();) {
        if (it->second.vm == state)
            it = envs.erase(it);
        else
            ++it;
    }
}

// Slots each target needs for the event table and its fields.
constexpr int kEventHeadroom = 8;

}  // namespace

std::string_view ui_event_kind_name(UiEventKind kind) {
    switch (kind) {
        case UiEventKind::Clicked:
            return "Clicked";
        case UiEventKind::ValueChanged:
            return "ValueChanged";
        case UiEventKind::TextChanged:
            return "TextChanged";
        case UiEventKind::Hovered:
            return "Hovered";
        case UiEventKind::FocusGained:
            return "FocusGained";
        case UiEventKind::FocusLost:
            return "FocusLost";
    }
    // Reached only for a value outside the enumerators, since each listed kind returns above.
    return "Clicked";
}

// Maps a callback id to the id of the instance that owns it, and takes precedence over
// ui_screen_owners.
std::unordered_map<std::string, std::string>& ui_callback_owners() {
    thread_local std::unordered_map<std::string, std::string> owners;
    return owners;
}

std::unordered_map<std::string, std::string>& ui_screen_owners() {
    thread_local std::unordered_map<std::string, std::string> owners;
    return owners;
}

void register_callback_env(const std::string& key, lua_State* L, int env_index) {
    // The static initialiser installs the close hook once, on the first registration; the comma
    // expression only gives it a value to store.
    static const bool hooked = (luau::add_state_close_hook(forget_envs_of), true);
    (void)hooked;
    // The main thread is stored, not L, because L may be a coroutine that is collected while the
    // registration lives. It is also what collect_callback_envs compares with.
    lua_State* vm = lua_mainthread(L);
    lua_pushvalue(L, env_index);
    int ref = lua_ref(L, -1);
    // In Luau lua_ref leaves the value on the stack, so the pushed copy has to be popped here.
    lua_pop(L, 1);
    auto& envs = callback_envs();
    // The new reference is taken before the old one is released, so registering the same
    // environment again never leaves it unanchored. The old one is released in its own VM, which
    // may differ from this one.
    if (auto found = envs.find(key); found != envs.end())
        lua_unref(found->second.vm, found->second.ref);
    envs[key] = CallbackEnv{vm, ref};
}

void unregister_callback_env(const std::string& key) {
    auto& envs = callback_envs();
    auto found = envs.find(key);
    if (found == envs.end()) return;
    lua_unref(found->second.vm, found->second.ref);
    envs.erase(found);
}

// The references are borrowed: callers must not release them. Duplicates are not removed, so an
// environment reached through two sources appears once for each.
std::vector<int> collect_callback_envs(const WorldScriptingContext& context) {
    std::vector<int> refs;
    for (const auto& record : context.instances.records)
        refs.push_back(record.env_ref);
    for (const auto& [name, entry] : context.scene_entrypoints)
        refs.push_back(entry.callback_ref);
    lua_State* vm = context.main_state();
    // Registrations of other VMs on this thread are skipped, because their reference numbers mean
    // nothing in this one.
    for (const auto& [key, env] : callback_envs())
        if (env.vm == vm) refs.push_back(env.ref);
    return refs;
}

// Each path leaves exactly one value on the stack, which the lua_setfield calls after it rely on.
void push_ui_value(lua_State* coroutine, const UiValue& value, int depth) {
    if (!lua_checkstack(coroutine, 4)) {
        // The stack keeps a few slots beyond what checkstack grants; one nil fits there.
        lua_pushnil(coroutine);
        return;
    }
    if (const bool* b = std::get_if<bool>(&value.data)) {
        lua_pushboolean(coroutine, *b);
    } else if (const double* n = std::get_if<double>(&value.data)) {
        lua_pushnumber(coroutine, *n);
    } else if (const std::string* s = std::get_if<std::string>(&value.data)) {
        lua_pushlstring(coroutine, s->data(), s->size());
    } else {
        const auto& map = std::get<std::shared_ptr<UiValue::Map>>(value.data);
        // The limit applies to tables only; plain values at that depth still go through. It also
        // ends a map that contains itself. A nil assigned by the caller simply leaves the key
        // absent.
        if (depth >= kUiValueMaxDepth || map == nullptr) {
            lua_pushnil(coroutine);
            return;
        }
        // Only a size hint for the table, clamped because the parameter is an int.
        const auto named = static_cast<int>(std::min<std::size_t>(map->size(), INT_MAX));
        lua_createtable(coroutine, 0, named);
        for (const auto& [key, item] : *map) {
            // lua_setfield takes a C string, so a key such as "a\0b" would be cut to "a" and could
            // overwrite a real entry.
            if (key.find('\0') != std::string::npos) continue;
            push_ui_value(coroutine, item, depth + 1);
            lua_setfield(coroutine, -2, key.c_str());
        }
    }
}

namespace {

// The event table, field by field in the documented order.
void push_event_table(lua_State* co, const UiCallbackEvent& event) {
    // Seven is the number of named fields set below. Those set to nil are absent from the table,
    // and a script reading them gets nil.
    lua_createtable(co, 0, 7);
    if (event.screen)
        lua_pushlstring(co, event.screen->data(), event.screen->size());
    else
        lua_pushnil(co);
    lua_setfield(co, -2, "screen");
    lua_pushlstring(co, event.widget_id.data(), event.widget_id.size());
    lua_setfield(co, -2, "widgetId");
    const std::string_view kind = ui_event_kind_name(event.kind);
    lua_pushlstring(co, kind.data(), kind.size());
    lua_setfield(co, -2, "eventType");
    if (event.value)
        push_ui_value(co, *event.value, 0);
    else
        lua_pushnil(co);
    lua_setfield(co, -2, "value");
    if (event.mouse_x)
        lua_pushnumber(co, *event.mouse_x);
    else
        lua_pushnil(co);
    lua_setfield(co, -2, "mouseX");
    if (event.mouse_y)
        lua_pushnumber(co, *event.mouse_y);
    else
        lua_pushnil(co);
    lua_setfield(co, -2, "mouseY");
    if (event.button)
        lua_pushnumber(co, *event.button);
    else
        lua_pushnil(co);
    lua_setfield(co, -2, "button");
}

// The screen is consulted only when the callback id has no owner and the event names a screen.
std::optional<std::string> owner_of(const PendingUiCallback& callback) {
    const auto& owners = ui_callback_owners();
    if (auto found = owners.find(callback.callback_id); found != owners.end()) return found->second;
    if (callback.event && callback.event->screen) {
        const auto& screens = ui_screen_owners();
        if (auto found = screens.find(*callback.event->screen); found != screens.end())
            return found->second;
    }
    return std::nullopt;
}

}  // namespace

Result<void> dispatch_ui_callback(const PendingUiCallback& callback,
                                  WorldScriptingContext& context) {
    std::vector<int> targets;
    if (auto owner = owner_of(callback)) {
        for (const auto& record : context.instances.records) {
            if (record.instance_id && *record.instance_id == *owner) {
                targets.push_back(record.env_ref);
                break;
            }
        }
    }
    // An owner that no longer has an instance falls back to the broadcast.
    if (targets.empty()) targets = collect_callback_envs(context);

    // Every failure below is logged here, once, and never returned: the frame's loop over
    // queued events would only log it a second time.
    lua_State* vm = context.main_state();
    for (int ref : targets) {
        // Room for the environment and its function. All targets share this stack, so a failure
        // here ends the loop instead of skipping one target.
        if (!lua_checkstack(vm, 2)) {
            VORN_ERROR("[Scripting] onCallback(UI) setup error: {}", "lua_checkstack failed");
            break;
        }
        lua_getref(vm, ref);
        if (!lua_istable(vm, -1)) {
            lua_pop(vm, 1);
            continue;
        }
        // A raw read runs no metamethods, so an onCallback that is only inherited through __index
        // is not found.
        lua_rawgetfield(vm, -1, "onCallback");
        if (!lua_isfunction(vm, -1)) {
            lua_pop(vm, 2);
            continue;
        }
        // Drops the environment from beneath the function, leaving the function alone on top for
        // the dispatch. The two skips above pop everything they pushed, so the stack does not grow
        // from target to target.
        lua_remove(vm, -2);

        // Set by the push function to tell an event dropped for lack of stack from other setup
        // errors, since both come back as a failed outcome.
        bool dropped = false;
        auto push = [&](lua_State* co) -> Result<int> {
            if (!lua_checkstack(co, 4)) return make_error("onCallback(UI): lua_checkstack failed");
            lua_pushlstring(co, callback.callback_id.data(), callback.callback_id.size());
            // Without an event the script still gets two arguments, the callback id and nil.
            if (!callback.event) {
                lua_pushnil(co);
                return 2;
            }
            // Asked for separately from the slots above, so that running out here is reported as a
            // dropped event. Nested values check for their own room in push_ui_value.
            if (!lua_checkstack(co, kEventHeadroom)) {
                dropped = true;
                return make_error("event dropped");
            }
            push_event_table(co, *callback.event);
            return 2;
        };
        auto outcome = dispatch_function_yieldable_with(vm, "onCallback(UI)", push);
        if (dropped) {
            VORN_WARN(
                "[ui] dropping event for widget '{}' ({}): Luau stack exhausted ({} slot headroom "
                "unavailable). This "
                "usually means a callback chain ran deeper than the VM stack reservation \u2014 "
                "break the chain or add "
                "intermediate yields.",
                callback.event->widget_id, ui_event_kind_name(callback.event->kind),
                kEventHeadroom);
            // A failure in one target does not keep the remaining ones from getting the event.
            continue;
        }
        if (!outcome) {
            VORN_ERROR("[Scripting] onCallback(UI) setup error: {}", outcome.error());
            continue;
        }
        if (outcome->kind == DispatchOutcome::Kind::Failed)
            VORN_ERROR("[Scripting] onCallback(UI) error: {}", outcome->error);
    }
    return {};
}

}  // namespace vorn::scripting
