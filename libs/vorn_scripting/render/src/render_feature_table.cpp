/*
 * Gives Lua scripts three tables: one that queues render passes, one that stores a per-frame tick
 * function, and one that hands out render-layer bits per world. A pass table goes from enqueue
 * through small field readers into a ScriptRenderPass, which is moved into the render-pass queue;
 * wrongly typed optional fields are mostly skipped, while an unknown phase or an incomplete splat
 * drops the pass. The tick lives in a thread-local slot together with the main state that owns it,
 * and run_render_feature_tick calls it only for that state. The readers leave the Lua stack as
 * they found it, because enqueue keeps addressing its argument as index 1.
 */
#include "vorn_scripting/render_feature.hpp"

#include "vorn_scripting/api_binding/api_function.hpp"
#include "vorn_scripting/binding_support.hpp"
#include "vorn_scripting/router_exchange.hpp"
#include "vorn_scripting/task_host.hpp"
#include "vorn_scripting/task_runner.hpp"
#include "vorn_scripting/world_context.hpp"

#include "vorn_log/log.hpp"
#include "vorn_luau/luau_vm.hpp"
#include "vorn_render_pass/render_pass.hpp"

#include <luau/api.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace vorn::scripting {

namespace {

// `vm` holds the main state rather than the coroutine that made the call, so it compares directly
// with what the close hook and the world context pass in. `ref` has meaning only inside that VM.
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

// Runs as a state-close hook. The slot is emptied without lua_unref, since the reference goes away
// with its VM; if it stayed, the next set_render_feature_tick would unref through a closed state.
// The comparison leaves a tick of another VM in place.
void forget_tick_of(lua_State* state) {
    auto& slot = tick_slot();
    if (slot && slot->vm == state) slot.reset();
}

// A debug channel number, or none for values that name no channel.
std::optional<std::uint32_t> channel_argument(lua_State* L) {
    // A non-number argument raises here, so the tests below see numbers only. The upper clamp
    // comes before the cast because converting an out-of-range double to an unsigned integer is
    // undefined; 2.7 gives channel 2, -0.5 gives none.
    double value = luaL_checknumber(L, 1);
    if (std::isnan(value) || std::isinf(value)) return std::nullopt;
    if (value < 0) return std::nullopt;
    if (value > 4294967295.0) value = 4294967295.0;
    return static_cast<std::uint32_t>(value);
}

namespace rp = render_pass;

using tables::bool_field;
using tables::number_field;
using tables::text_field;

// A finite number clamped into the signed 32-bit range and truncated.
std::int32_t to_i32(double value) {
    // NaN has to be caught first: std::clamp would hand it back unchanged and the cast would be
    // undefined. The infinities need no test, as they clamp to the ends of the range.
    if (std::isnan(value)) return 0;
    return static_cast<std::int32_t>(std::clamp(value, -2147483648.0, 2147483647.0));
}

// Negative numbers become 0 and large ones stop at the top: -3 gives 0, 7.9 gives 7, 5e9 gives
// 4294967295.
std::uint32_t to_u32(double value) {
    if (std::isnan(value)) return 0;
    return static_cast<std::uint32_t>(std::clamp(value, 0.0, 4294967295.0));
}

// Each string-keyed entry with a string value of the table field, in key order, so that a
// pass's slots come out the same on every run.
std::vector<std::pair<std::string, std::string>> string_map_field(lua_State* L, int table,
                                                                  const char* key) {
    std::vector<std::pair<std::string, std::string>> entries;
    lua_getfield(L, table, key);
    if (lua_type(L, -1) == LUA_TTABLE) {
        // A nil key starts the lua_next walk; the table then sits at -2 whenever lua_next is
        // called.
        lua_pushnil(L);
        while (lua_next(L, -2) != 0) {
            // Testing the key's type before lua_tostring matters: converting a number key would
            // change it in place on the stack and confuse lua_next.
            if (lua_type(L, -2) == LUA_TSTRING && lua_type(L, -1) == LUA_TSTRING)
                entries.emplace_back(lua_tostring(L, -2), lua_tostring(L, -1));
            // Only the value is popped, as lua_next needs the key to find the following entry.
            lua_pop(L, 1);
        }
    }
    lua_pop(L, 1);
    // lua_next gives no useful order, so the pairs are sorted, first by key.
    std::sort(entries.begin(), entries.end());
    return entries;
}

// Calls `each` with the stack index of every table in the list field.
template <class Each>
void for_each_table_in_list(lua_State* L, int table, const char* key, Each each) {
    lua_getfield(L, table, key);
    if (lua_type(L, -1) == LUA_TTABLE) {
        // An absolute index keeps the list reachable while the callback pushes values of its own.
        const int list = lua_gettop(L);
        const int count = lua_objlen(L, list);
        for (int i = 1; i <= count; ++i) {
            lua_rawgeti(L, list, i);
            // `each` must leave the stack as it found it, because the pop below expects the entry
            // on top. An entry that is not a table is passed over and the walk goes on.
            if (lua_type(L, -1) == LUA_TTABLE) each(lua_gettop(L));
            lua_pop(L, 1);
        }
    }
    lua_pop(L, 1);
}

// Inputs keep the order the script declared them in when given as a list of {slot, source}
// pairs; a keyed table has no order of its own and is taken in key order.
std::vector<std::pair<std::string, rp::PassInputSource>> input_list(lua_State* L, int table) {
    std::vector<std::pair<std::string, rp::PassInputSource>> inputs;
    for_each_table_in_list(L, table, "inputs", [&](int pair) {
        lua_rawgeti(L, pair, 1);
        lua_rawgeti(L, pair, 2);
        // A pair counts only when both halves are strings; {"color", 5} adds nothing.
        if (lua_type(L, -2) == LUA_TSTRING && lua_type(L, -1) == LUA_TSTRING)
            inputs.emplace_back(lua_tostring(L, -2),
                                rp::parse_pass_input_source(lua_tostring(L, -1)));
        lua_pop(L, 2);
    });
    // Both forms are read from the same field, the list part first. A plain list adds nothing
    // here, since its keys are numbers; a mixed table {{"b", "x"}, a = "y"} yields b, then a.
    for (auto& [slot, text] : string_map_field(L, table, "inputs"))
        inputs.emplace_back(slot, rp::parse_pass_input_source(text));
    return inputs;
}

// Turns each table in `outputs` into a PassOutput, skipping those without a text `target`. A
// target starting with "@scene." is looked up by the rest of its text; if that names no scene
// target, the whole text, prefix included, is kept as a name. An unrecognised blend becomes
// Replace, and an absent one leaves the default of PassOutput.
std::vector<rp::PassOutput> output_list(lua_State* L, int table) {
    std::vector<rp::PassOutput> outputs;
    for_each_table_in_list(L, table, "outputs", [&](int entry) {
        auto target = text_field(L, entry, "target");
        if (!target) return;
        rp::PassOutput out;
        constexpr std::string_view kScene = "@scene.";
        std::string_view text = *target;
        if (text.starts_with(kScene))
            out.scene = rp::parse_scene_target(text.substr(kScene.size()));
        if (!out.scene) out.name = *target;
        if (auto blend = text_field(L, entry, "blend"))
            out.blend = rp::parse_output_blend(*blend).value_or(rp::OutputBlend::Replace);
        outputs.push_back(std::move(out));
    });
    return outputs;
}

// The `splat` table of a splat pass; none when it lacks a field the pass cannot draw without.
std::optional<rp::SplatSpec> splat_spec(lua_State* L, int table) {
    lua_getfield(L, table, "splat");
    // The index is taken as absolute because `transform` is pushed above this table later on.
    const int spec = lua_gettop(L);
    std::optional<rp::SplatSpec> out;
    if (lua_type(L, spec) == LUA_TTABLE) {
        auto buffer = text_field(L, spec, "buffer");
        auto stride = number_field(L, spec, "stride");
        auto position = number_field(L, spec, "posOffset");
        auto count = number_field(L, spec, "count");
        auto radius = number_field(L, spec, "radius");
        auto channel_text = text_field(L, spec, "channel");
        auto channel = channel_text ? rp::parse_splat_channel(*channel_text) : std::nullopt;
        // All six fields are needed, and `channel` must also parse, so a misspelt channel counts
        // as a missing one and `out` stays empty.
        if (buffer && stride && position && count && radius && channel) {
            rp::SplatSpec s;
            s.buffer = std::move(*buffer);
            s.stride = to_u32(*stride);
            s.pos_offset = to_u32(*position);
            s.count = to_u32(*count);
            s.radius = float(*radius);
            s.channel = *channel;
            // Keeps an absent key apart from an explicit 0, which is a usable offset.
            auto offset = [&](const char* key) -> std::optional<std::uint32_t> {
                if (auto value = number_field(L, spec, key)) return to_u32(*value);
                return std::nullopt;
            };
            s.vel_offset = offset("velOffset");
            s.color_offset = offset("colorOffset");
            s.weight_offset = offset("weightOffset");
            s.stretch = float(number_field(L, spec, "stretch").value_or(0.0));
            // The default is the lowest finite float, so no finite value lies below it when the
            // script gives no minY.
            s.min_y = float(number_field(L, spec, "minY").value_or(-3.4028235e38));
            // Zero, a negative number or NaN fails this test and leaves the default, just as an
            // absent key does.
            if (auto cap = number_field(L, spec, "maxRadiusPx"); cap && *cap > 0)
                s.max_radius_px = float(*cap);
            s.order_buffer = text_field(L, spec, "orderBuffer");
            s.sh_buffer = text_field(L, spec, "shBuffer");
            s.sh_stride = offset("shStride").value_or(0);
            s.sh_degree = offset("shDegree").value_or(0);
            s.opacity_scale = float(number_field(L, spec, "opacityScale").value_or(1.0));
            lua_getfield(L, spec, "transform");
            if (lua_type(L, -1) == LUA_TTABLE) {
                std::array<float, 16> matrix{};
                bool all_numbers = true;
                // The matrix is taken whole or not at all: one entry that is no number turns
                // all_numbers off for good, and the transform keeps its default. The loop still
                // runs to 16, popping what it pushes. Lua entry 1 lands in matrix[0], with no
                // reordering.
                for (int i = 0; i < 16; ++i) {
                    lua_rawgeti(L, -1, i + 1);
                    all_numbers = all_numbers && lua_type(L, -1) == LUA_TNUMBER;
                    if (all_numbers) matrix[i] = float(lua_tonumber(L, -1));
                    lua_pop(L, 1);
                }
                if (all_numbers) s.transform = matrix;
            }
            lua_pop(L, 1);
            out = std::move(s);
        }
    }
    lua_pop(L, 1);
    return out;
}

// The built-in render layers hold the first bits; every other name takes the next free bit of
// its world the first time it is named. A world's names live in its VM's registry.
constexpr const char* kBuiltinRenderLayers[] = {"default", "ui",          "debug",
                                                "sky",     "postProcess", "EditorUI"};
// Matches the 32-bit mask that enqueue builds from a bit. With six built-in names, 26 bits are
// left for a world's own names.
constexpr int kRenderLayerCap = 32;
constexpr const char* kRenderLayerRegistry = "vorn.renderLayers";

// The bit of a render-layer name, or none once every bit of the world is taken.
std::optional<int> render_layer_bit(lua_State* L, std::string_view name) {
    // A built-in name's position is its bit, so "debug" is 2, and the registry is never touched
    // for it.
    for (int bit = 0; bit < int(std::size(kBuiltinRenderLayers)); ++bit)
        if (name == kBuiltinRenderLayers[bit]) return bit;
    lua_checkstack(L, 4);
    lua_getfield(L, LUA_REGISTRYINDEX, kRenderLayerRegistry);
    // The first name that is not built in creates the table. It is pushed twice because
    // lua_setfield pops one copy and the other is still needed below.
    if (lua_type(L, -1) != LUA_TTABLE) {
        lua_pop(L, 1);
        lua_newtable(L);
        lua_pushvalue(L, -1);
        lua_setfield(L, LUA_REGISTRYINDEX, kRenderLayerRegistry);
    }
    const int names = lua_gettop(L);
    lua_pushlstring(L, name.data(), name.size());
    lua_rawget(L, names);
    std::optional<int> bit;
    if (lua_type(L, -1) == LUA_TNUMBER) bit = static_cast<int>(lua_tointeger(L, -1));
    lua_pop(L, 1);
    if (!bit) {
        // Entry 1 counts the names given a bit; the names themselves are string keys.
        lua_rawgeti(L, names, 1);
        // In a fresh table entry 1 is nil, which lua_tointeger reads as 0.
        const int taken = static_cast<int>(lua_tointeger(L, -1));
        lua_pop(L, 1);
        // The first new name gets 6 + 0 = 6. With 25 taken the result is 31, the last bit; with 26
        // it is 32, so nothing is stored and the caller gets none. Names that already have a bit
        // are found above and still resolve.
        const int next = int(std::size(kBuiltinRenderLayers)) + taken;
        if (next < kRenderLayerCap) {
            // The name is pushed as a string, so even a layer called "1" cannot collide with the
            // counter under integer key 1.
            lua_pushlstring(L, name.data(), name.size());
            lua_pushinteger(L, next);
            lua_rawset(L, names);
            lua_pushinteger(L, taken + 1);
            lua_rawseti(L, names, 1);
            bit = next;
        }
    }
    // Removes the names table and whatever lies above it on either path, so callers find their
    // stack unchanged.
    lua_settop(L, names - 1);
    return bit;
}

// Unlike enqueue, which warns and carries on, a full set of layers is a script error here.
// luaL_error does not return, so `bit` holds a value below it.
int render_layers_bit(lua_State* L) {
    size_t length = 0;
    const char* name = luaL_checklstring(L, 1, &length);
    auto bit = render_layer_bit(L, std::string_view(name, length));
    if (!bit)
        luaL_error(L,
                   "__renderLayers.bit: render-layer cap reached (32 distinct layers per world)");
    lua_pushinteger(L, *bit);
    return 1;
}

// Entity ids as text: a list entry that is a table gives its `id`.
std::vector<std::string> entity_id_list(lua_State* L, int table, const char* key) {
    std::vector<std::string> ids;
    lua_getfield(L, table, key);
    if (lua_type(L, -1) == LUA_TTABLE) {
        const int list = lua_gettop(L);
        const int count = lua_objlen(L, list);
        for (int i = 1; i <= count; ++i) {
            lua_rawgeti(L, list, i);
            if (lua_type(L, -1) == LUA_TTABLE) {
                // The table is replaced by its `id`: lua_remove takes out the table beneath,
                // leaving one value for the test and the single pop below.
                lua_getfield(L, -1, "id");
                lua_remove(L, -2);
            }
            // A number is accepted and turned into its text. lua_tolstring converts the copy on
            // the stack, so the script's list keeps its number. Values of other types are skipped.
            if (lua_type(L, -1) == LUA_TSTRING || lua_type(L, -1) == LUA_TNUMBER) {
                size_t length = 0;
                const char* text = lua_tolstring(L, -1, &length);
                ids.emplace_back(text, length);
            }
            lua_pop(L, 1);
        }
    }
    lua_pop(L, 1);
    return ids;
}

// Raises only for an argument that is no table by its own check; an unknown phase or incomplete
// splat is logged and the pass dropped, so a script gets no return value telling it so.
int enqueue(lua_State* L) {
    luaL_checktype(L, 1, LUA_TTABLE);
    rp::ScriptRenderPass pass;
    const auto phase_text = text_field(L, 1, "phase");
    const auto phase = phase_text ? rp::parse_render_pass_phase(*phase_text) : std::nullopt;
    if (!phase) {
        VORN_WARN("[renderpass] enqueue: unknown phase '{}' — pass dropped",
                  phase_text.value_or(""));
        return 0;
    }
    pass.phase = *phase;
    // A kind that matches none of these names leaves the default of ScriptRenderPass in place.
    if (auto kind = text_field(L, 1, "kind")) {
        if (*kind == "compute") pass.kind = rp::PassKind::Compute;
        if (*kind == "geometry") pass.kind = rp::PassKind::Geometry;
        if (*kind == "draw") pass.kind = rp::PassKind::Draw;
        if (*kind == "splat") pass.kind = rp::PassKind::Splat;
    }
    // The first key present in this order wins: with both shader = "a" and material = "b", the
    // effect is "b".
    for (const char* key : {"material", "shader", "program"})
        if (auto named = text_field(L, 1, key)) {
            pass.effect = std::move(named);
            break;
        }
    pass.order = to_i32(number_field(L, 1, "order").value_or(0));
    pass.inputs = input_list(L, 1);
    pass.output = text_field(L, 1, "output");
    pass.blend = bool_field(L, 1, "blend").value_or(false);
    pass.outputs = output_list(L, 1);
    lua_getfield(L, 1, "params");
    // Each slot is set on its own, so {1, "x", 3} sets params 0 and 2 and leaves 1 at its default.
    if (lua_type(L, -1) == LUA_TTABLE)
        for (int i = 0; i < 4; ++i) {
            lua_rawgeti(L, -1, i + 1);
            if (lua_type(L, -1) == LUA_TNUMBER) pass.params[i] = float(lua_tonumber(L, -1));
            lua_pop(L, 1);
        }
    lua_pop(L, 1);
    if (auto channel = number_field(L, 1, "debugChannel")) pass.debug_channel = to_i32(*channel);
    pass.storage = string_map_field(L, 1, "storage");
    pass.buffers = string_map_field(L, 1, "buffers");
    lua_getfield(L, 1, "dispatch");
    if (lua_type(L, -1) == LUA_TTABLE) {
        std::array<std::uint32_t, 3> counts{};
        const char* names[] = {"x", "y", "z"};
        // Each axis is looked up by name first and by position second. {8, 4, 1} gives 8, 4, 1; {x
        // = 8, y = 2} gives 8, 2, 0, as an axis found neither way stays 0.
        for (int i = 0; i < 3; ++i) {
            lua_getfield(L, -1, names[i]);
            if (lua_type(L, -1) != LUA_TNUMBER) {
                // The failed lookup is popped first so that -1 is the dispatch table again for the
                // positional read.
                lua_pop(L, 1);
                lua_rawgeti(L, -1, i + 1);
            }
            if (lua_type(L, -1) == LUA_TNUMBER) counts[i] = to_u32(lua_tonumber(L, -1));
            lua_pop(L, 1);
        }
        pass.dispatch = counts;
    }
    lua_pop(L, 1);
    pass.geometry = text_field(L, 1, "geometry");
    pass.select = entity_id_list(L, 1, "select");
    // Naming a new layer here claims its bit, just as __renderLayers.bit does. "debug" has bit 2
    // and gives the mask 4; the shifted one is unsigned so that bit 31 fits.
    if (auto layer = text_field(L, 1, "renderLayer")) {
        if (auto bit = render_layer_bit(L, *layer))
            pass.render_layer = std::uint32_t{1} << *bit;
        else
            VORN_WARN(
                "[renderpass] enqueue: renderLayer '{}' — render-layer cap reached (32 distinct "
                "layers per world), pass draws ungated",
                *layer);
    }
    // A `splat` table is read for this kind only; on other kinds it is ignored.
    if (pass.kind == rp::PassKind::Splat) {
        pass.splat = splat_spec(L, 1);
        if (!pass.splat) {
            VORN_WARN(
                "[renderpass] enqueue: kind=\"splat\" needs splat = {{ buffer, stride, posOffset, "
                "count, radius, channel }} — pass dropped");
            return 0;
        }
    }
    rp::queue_script_render_pass(std::move(pass));
    return 0;
}

int debug_count(lua_State* L) {
    lua_pushnumber(L, static_cast<double>(published_render_pass_state().debug_count));
    return 1;
}

// A number that names no channel, such as -1 or NaN, answers false instead of raising. Testing
// `channel` first guards the dereference.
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

// Anything but a real function, a callable table included, is refused with a warning, and the tick
// already installed stays.
int set_tick(lua_State* L) {
    if (lua_type(L, 1) != LUA_TFUNCTION) {
        VORN_WARN("[renderfeature] setTick: expected a function");
        return 0;
    }
    set_render_feature_tick(L, 1);
    return 0;
}

}  // namespace

// Expects a function at `index` and does not check it; set_tick does that before calling.
void set_render_feature_tick(lua_State* L, int index) {
    // A function-local static is initialised once per process, so the hook is added a single time
    // and before any slot is filled. The comma expression only gives the initialiser a value.
    static const bool hooked = (luau::add_state_close_hook(forget_tick_of), true);
    (void)hooked;
    // A script may set its tick from inside a coroutine, whose state would never equal the main
    // state compared later.
    lua_State* vm = lua_mainthread(L);
    lua_pushvalue(L, index);
    // lua_ref leaves the value on the stack, hence the pop after it.
    int ref = lua_ref(L, -1);
    lua_pop(L, 1);
    auto& slot = tick_slot();
    // The old reference is released through the VM that made it, which need not be the one setting
    // the new tick.
    if (slot) lua_unref(slot->vm, slot->ref);
    slot = TickSlot{vm, ref};
}

bool render_feature_tick_installed(lua_State* vm) {
    const auto& slot = tick_slot();
    return slot && slot->vm == lua_mainthread(vm);
}

// Steps the task scheduler, then calls the tick if this VM owns one, and returns the milliseconds
// spent on the second part. `paused` reaches the scheduler only; the tick runs either way.
double run_render_feature_tick(double dt, bool paused, WorldScriptingContext& context) {
    lua_State* vm = context.main_state();
    tick_task_scheduler(vm, dt, paused, false);

    // The clock starts after the scheduler, so task time is not counted in the result.
    const auto start = std::chrono::steady_clock::now();
    const auto& slot = tick_slot();
    if (slot && slot->vm == vm && lua_checkstack(vm, 2)) {
        const int top = lua_gettop(vm);
        lua_getref(vm, slot->ref);
        // An error is logged and goes no further; the slot is untouched, so the tick is called
        // again next frame.
        if (host::pcall_guarded(vm, 0, 0, 0) != LUA_OK) {
            const char* message = lua_type(vm, -1) == LUA_TSTRING ? lua_tostring(vm, -1) : nullptr;
            VORN_ERROR("[renderfeature] tick error: {}", message ? message : "<non-string error>");
        }
        // Drops an error value left by a failed call; without this, a tick that fails each frame
        // would grow the stack. The message is logged first because its text belongs to that stack
        // value.
        lua_settop(vm, top);
    }
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

// Publishes the three tables in turn and returns at the first failure, so the later tables are not
// attempted after an error.
Result<void> install_render_feature_module(lua_State* L) {
    tables::BindingRows renderpass("renderpass");
    renderpass
        .fn("enqueue", enqueue, "__renderpass.enqueue(pass)",
            "Adds a pass to the current frame at its `phase`, ordered by `order`; "
            "a render feature enqueues its passes again every frame.")
        .param("pass", "table",
               "kind, phase, order, shader/material, inputs, output, blend, outputs, "
               "params, debugChannel, storage, buffers, dispatch, geometry, select, "
               "renderLayer, splat");
    renderpass
        .fn("debugCount", debug_count, "__renderpass.debugCount()",
            "The number of render passes enqueued so far. It survives the "
            "per-frame queue clear, "
            "so a caller confirms its enqueue landed by watching the count rise.")
        .returns("number", "Total passes ever enqueued");
    renderpass
        .fn("channelServed", channel_served, "__renderpass.channelServed(channel)",
            "Whether a pass gated to this debug channel has recorded its draw. Monotonic.")
        .param("channel", "number", "The debug channel, as stored in a Camera's `debugChannel`.")
        .returns("boolean", "Whether a pass on this channel has drawn");
    renderpass
        .fn("channelDrawable", channel_drawable, "__renderpass.channelDrawable(channel)",
            "Whether a pass gated to this debug channel has everything drawing "
            "needs (a pipeline "
            "for its material). Monotonic.")
        .param("channel", "number", "The debug channel, as stored in a Camera's `debugChannel`.")
        .returns("boolean", "Whether a pass on this channel can draw");
    if (auto done = tables::publish_rows(L, std::move(renderpass), true); !done) return done;

    tables::BindingRows renderfeature("renderfeature");
    renderfeature
        .fn("setTick", set_tick, "__renderfeature.setTick(fn)",
            "Registers the per-frame render-feature tick, replacing any earlier "
            "one; the engine calls it once per frame in edit and play mode alike.")
        .param("fn", "function", "Called once per frame with no arguments.");
    if (auto done = tables::publish_rows(L, std::move(renderfeature), true); !done) return done;

    tables::BindingRows render_layers("renderLayers");
    render_layers
        .fn("bit", render_layers_bit, "__renderLayers.bit(name)",
            "The bit a render-layer name holds in this world: the built-in "
            "layers default, ui, debug, sky, postProcess and EditorUI hold bits "
            "0 to 5, any other name takes the next free bit on first use.")
        .param("name", "string", "The render layer's name.")
        .returns("number", "The layer's bit, 0 to 31");
    return tables::publish_rows(L, std::move(render_layers), true);
}

}  // namespace vorn::scripting
