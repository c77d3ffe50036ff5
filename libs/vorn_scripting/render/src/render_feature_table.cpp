#include "vorn_scripting/render_feature.hpp"

#include "vorn_scripting/api_binding/api_function.hpp"
#include "vorn_scripting/router_exchange.hpp"
#include "vorn_scripting/task_host.hpp"
#include "vorn_scripting/task_runner.hpp"
#include "vorn_scripting/world_context.hpp"

#include "vorn_log/log.hpp"
#include "vorn_luau/luau_vm.hpp"

#include <luau/api.hpp>

#include <chrono>
#include <cmath>
#include <set>

namespace vorn::scripting {

namespace {

struct TickSlot {
    lua_State* vm = nullptr;
    int ref = 0;
};

// One tick per thread, as the binding describes it; it remembers its VM so that a world
// created later never calls into a reference of a closed one.
std::optional<TickSlot>& tick_slot() {
    thread_local std::optional<TickSlot> slot;
    return slot;
}

void forget_tick_of(lua_State* state) {
    auto& slot = tick_slot();
    if (slot && slot->vm == state) slot.reset();
}

// A debug channel number, or none for values that name no channel.
std::optional<std::uint32_t> channel_argument(lua_State* L) {
    double value = luaL_checknumber(L, 1);
    if (std::isnan(value) || std::isinf(value)) return std::nullopt;
    if (value < 0) return std::nullopt;
    if (value > 4294967295.0) value = 4294967295.0;
    return static_cast<std::uint32_t>(value);
}

int debug_count(lua_State* L) {
    lua_pushnumber(L, static_cast<double>(published_render_pass_state().debug_count));
    return 1;
}

int channel_in(lua_State* L, const std::set<std::uint32_t>& channels) {
    auto channel = channel_argument(L);
    lua_pushboolean(L, channel && channels.count(*channel) != 0);
    return 1;
}

int channel_served(lua_State* L) {
    return channel_in(L, published_render_pass_state().served_channels);
}
int channel_drawable(lua_State* L) {
    return channel_in(L, published_render_pass_state().drawable_channels);
}

int set_tick(lua_State* L) {
    if (lua_type(L, 1) != LUA_TFUNCTION) {
        VORN_WARN("[renderfeature] setTick: expected a function");
        return 0;
    }
    set_render_feature_tick(L, 1);
    return 0;
}

Result<void> register_all(lua_State* L, std::vector<ApiFunctionBuilder> functions) {
    for (auto& function : functions) {
        if (auto done = function.register_in(L); !done) {
            lua_pop(L, 1);
            return done;
        }
    }
    return {};
}

}  // namespace

void set_render_feature_tick(lua_State* L, int index) {
    static const bool hooked = (luau::add_state_close_hook(forget_tick_of), true);
    (void)hooked;
    lua_State* vm = lua_mainthread(L);
    lua_pushvalue(L, index);
    int ref = lua_ref(L, -1);
    lua_pop(L, 1);
    auto& slot = tick_slot();
    if (slot) lua_unref(slot->vm, slot->ref);
    slot = TickSlot{vm, ref};
}

bool render_feature_tick_installed(lua_State* vm) {
    const auto& slot = tick_slot();
    return slot && slot->vm == lua_mainthread(vm);
}

double run_render_feature_tick(double dt, bool paused, WorldScriptingContext& context) {
    lua_State* vm = context.main_state();
    tick_task_scheduler(vm, dt, paused, false);

    const auto start = std::chrono::steady_clock::now();
    const auto& slot = tick_slot();
    if (slot && slot->vm == vm && lua_checkstack(vm, 2)) {
        const int top = lua_gettop(vm);
        lua_getref(vm, slot->ref);
        if (host::pcall_guarded(vm, 0, 0, 0) != LUA_OK) {
            const char* message = lua_type(vm, -1) == LUA_TSTRING ? lua_tostring(vm, -1) : nullptr;
            VORN_ERROR("[renderfeature] tick error: {}", message ? message : "<non-string error>");
        }
        lua_settop(vm, top);
    }
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

Result<void> install_render_feature_module(lua_State* L) {
    lua_newtable(L);
    auto done = register_all(
        L, {ApiFunctionBuilder("renderpass", "debugCount")
                .callback(debug_count)
                .signature("__renderpass.debugCount()")
                .description("The number of render passes enqueued so far. It survives the "
                             "per-frame queue clear, "
                             "so a caller confirms its enqueue landed by watching the count rise.")
                .returns("number", "Total passes ever enqueued"),
            ApiFunctionBuilder("renderpass", "channelServed")
                .callback(channel_served)
                .signature("__renderpass.channelServed(channel)")
                .description(
                    "Whether a pass gated to this debug channel has recorded its draw. Monotonic.")
                .param("channel", "number",
                       "The debug channel, as stored in a Camera's `debugChannel`.")
                .returns("boolean", "Whether a pass on this channel has drawn"),
            ApiFunctionBuilder("renderpass", "channelDrawable")
                .callback(channel_drawable)
                .signature("__renderpass.channelDrawable(channel)")
                .description("Whether a pass gated to this debug channel has everything drawing "
                             "needs (a pipeline "
                             "for its material). Monotonic.")
                .param("channel", "number",
                       "The debug channel, as stored in a Camera's `debugChannel`.")
                .returns("boolean", "Whether a pass on this channel can draw")});
    if (!done) return done;
    if (auto published = publish_namespace(L, "renderpass", true); !published) return published;

    lua_newtable(L);
    done = register_all(
        L, {ApiFunctionBuilder("renderfeature", "setTick")
                .callback(set_tick)
                .signature("__renderfeature.setTick(fn)")
                .description("Registers the per-frame render-feature tick, replacing any earlier "
                             "one; the engine calls it once per frame in edit and play mode alike.")
                .param("fn", "function", "Called once per frame with no arguments.")});
    if (!done) return done;
    return publish_namespace(L, "renderfeature", true);
}

}  // namespace vorn::scripting
