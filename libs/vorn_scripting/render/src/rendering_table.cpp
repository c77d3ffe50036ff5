/*
 * Backs the script-facing `rendering` table with two process-wide values behind one mutex:
 * settings, which scripts change and the host seeds or reads, and a report, which the host
 * publishes and scripts only read. Setters check or clamp their arguments first and take the lock
 * just for the write; getters copy what they need under the lock and build Lua values afterwards.
 * Nothing here draws, so a changed setting matters once someone reads it through
 * rendering_settings(). rendering_functions() ties the Lua names to these functions and their
 * descriptions.
 */
#include "vorn_scripting/ffi_callbacks/rendering_table.hpp"

#include "vorn_scripting/binding_support.hpp"

#include "vorn_scripting/ffi_callbacks/raise_error.hpp"

#include <luau/api.hpp>

#include <algorithm>
#include <cmath>
#include <mutex>

namespace vorn::scripting {

using namespace tables;

namespace {

// Guards both values below. It is not recursive, so code that holds it must not call report(),
// rendering_settings() or another function here that locks.
std::mutex g_mutex;
// One set for the whole process, not one per VM: a change made by one world's script is seen by
// the others.
RenderingSettings g_settings;
RenderingReport g_report;

// Runs `f` with the lock held. The plain `auto` return type drops references, so callers get a
// copy that stays valid once the lock is gone. Keep Lua calls out of `f`: script code that came
// back into this table would wait on the same mutex.
template <typename F>
auto with_settings(F&& f) {
    std::lock_guard lock(g_mutex);
    return f(g_settings);
}
// Copies the whole report, object lists included, so a caller that reads several fields from one
// copy sees values published together.
RenderingReport report() {
    std::lock_guard lock(g_mutex);
    return g_report;
}

// Follows Lua's truth rule: false, nil and a missing argument mean off, while 0 and "" mean on.
bool flag_arg(lua_State* L) {
    return lua_toboolean(L, 1) != 0;
}

// ---- Debug passes and anisotropy ----------------------------------------------------------------

int debug_pass_channel_fn(lua_State* L) {
    // A name that is not known gives nil, not an error, so scripts can probe for a pass.
    if (auto channel = debug_pass_channel(text_arg(L, 1)))
        lua_pushnumber(L, *channel);
    else
        lua_pushnil(L);
    return 1;
}

int debug_passes(lua_State* L) {
    push_text_list(L, debug_pass_names());
    return 1;
}

int set_anisotropy(lua_State* L) {
    const double level = lua_tonumber(L, 1);
    // lua_tonumber turns a missing or non-numeric argument into 0, which fails this test like any
    // other wrong level. The store below relies on raise_lua_message not returning.
    if (level != 1 && level != 2 && level != 4 && level != 8 && level != 16)
        raise_lua_message(L, "rendering.setAnisotropy: level must be 1, 2, 4, 8 or 16");
    // The request is lowered to the device ceiling: asking for 16 where max_anisotropy is 4 stores
    // and returns 4. The report is read before with_settings because both take the same lock.
    const int effective = std::min(static_cast<int>(level), report().max_anisotropy);
    with_settings([&](RenderingSettings& s) { s.anisotropy = effective; });
    lua_pushnumber(L, effective);
    return 1;
}

int anisotropy(lua_State* L) {
    lua_pushnumber(L, with_settings([](RenderingSettings& s) { return s.anisotropy; }));
    return 1;
}

int max_anisotropy(lua_State* L) {
    lua_pushnumber(L, report().max_anisotropy);
    return 1;
}

// ---- Culling and statistics ---------------------------------------------------------------------

int set_culling_mode(lua_State* L) {
    const std::string mode = text_arg(L, 1);
    // The match is exact, so 'GPU' raises, and the mode in force stays as it was.
    if (mode != "gpu" && mode != "cpu" && mode != "none")
        raise_lua_message(L, "rendering.setCullingMode: mode must be 'gpu', 'cpu' or 'none'");
    with_settings([&](RenderingSettings& s) { s.culling_mode = mode; });
    return 0;
}

int get_culling_mode(lua_State* L) {
    push_text(L, with_settings([](RenderingSettings& s) { return s.culling_mode; }));
    return 1;
}

int get_cull_stats(lua_State* L) {
    // One snapshot feeds all five numbers, so they belong to the same published report; separate
    // calls could straddle two.
    auto r = report();
    lua_createtable(L, 0, 5);
    set_number(L, "culled", r.culled);
    set_number(L, "total", r.total);
    set_number(L, "visible", r.visible);
    set_number(L, "occlusionTested", r.occlusion_tested);
    set_number(L, "occlusionCulled", r.occlusion_culled);
    return 1;
}

int get_draw_stats(lua_State* L) {
    auto r = report();
    lua_createtable(L, 0, 2);
    set_number(L, "draws", r.draws);
    set_number(L, "instances", r.instances);
    return 1;
}

// ---- Boolean switches ---------------------------------------------------------------------------

template <bool RenderingSettings::*Field>
int set_switch(lua_State* L) {
    // The member is a template argument, so every switch becomes a plain C function with no
    // upvalue to carry. set_switch<&S::oit>, for example, writes s.oit and nothing else.
    const bool on = flag_arg(L);
    with_settings([&](RenderingSettings& s) { s.*Field = on; });
    return 0;
}

// Reads the member that set_switch with the same argument writes; the pair agrees only if both
// rows in rendering_functions() name the same field.
template <bool RenderingSettings::*Field>
int get_switch(lua_State* L) {
    lua_pushboolean(L, with_settings([](RenderingSettings& s) { return s.*Field; }) ? 1 : 0);
    return 1;
}

// ---- Projection offset, wind ------------------------------------------------------------------

int set_projection_offset(lua_State* L) {
    // Missing arguments read as 0, so calling this with none puts the offset back to (0, 0).
    const double x = lua_tonumber(L, 1), y = lua_tonumber(L, 2);
    if (!std::isfinite(x) || !std::isfinite(y))
        raise_lua_message(L, "rendering.setProjectionOffset: offsets must be finite");
    // Both parts are stored under one lock, so a reader never sees a new x beside an old y.
    with_settings([&](RenderingSettings& s) { s.projection_offset = {x, y}; });
    return 0;
}

int projection_offset(lua_State* L) {
    auto offset = with_settings([](RenderingSettings& s) { return s.projection_offset; });
    lua_pushnumber(L, offset[0]);
    lua_pushnumber(L, offset[1]);
    // Returns two Lua values, x first, not a table.
    return 2;
}

// Reads all fields from the Lua table first and applies them together under one lock at the end. A
// field that is absent or unusable leaves its setting alone.
int set_wind(lua_State* L) {
    std::optional<std::array<double, 3>> direction;
    lua_getfield(L, 1, "direction");
    if (lua_type(L, -1) == LUA_TTABLE) {
        const int d = lua_gettop(L);
        std::array<double, 3> v{};
        const char* axes[3] = {"x", "y", "z"};
        // Named axes are read first, a missing one counting as 0: {x = 0, z = 2} has length 2 and
        // becomes (0, 0, 1).
        for (int i = 0; i < 3; ++i)
            v[i] = number_field(L, d, axes[i]).value_or(0.0);
        // An array of at least three numbers replaces whatever the named axes gave: {3, 0, 4} has
        // length 5 and becomes (0.6, 0, 0.8).
        if (auto numbers = number_array(L, d); numbers && numbers->size() >= 3)
            v = {(*numbers)[0], (*numbers)[1], (*numbers)[2]};
        const double length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
        // A zero or broken direction has no way to point; the current one stays.
        if (std::isfinite(length) && length > 1e-9)
            direction = std::array<double, 3>{v[0] / length, v[1] / length, v[2] / length};
    }
    lua_pop(L, 1);
    auto strength = number_field(L, 1, "strength");
    auto gustiness = number_field(L, 1, "gustiness");
    // Strength has a floor but no ceiling, so -2 is stored as 0; gustiness 1.5 is stored as 1. NaN
    // and infinity are filtered out beforehand and change nothing.
    with_settings([&](RenderingSettings& s) {
        if (direction) s.wind_direction = *direction;
        if (strength && std::isfinite(*strength)) s.wind_strength = std::max(0.0, *strength);
        if (gustiness && std::isfinite(*gustiness))
            s.wind_gustiness = std::clamp(*gustiness, 0.0, 1.0);
    });
    return 0;
}

int wind(lua_State* L) {
    auto s = rendering_settings();
    lua_createtable(L, 0, 3);
    // This second table lies above the first, so the next three numbers go into it. lua_setfield
    // then pops it into the outer table, which is on top again for strength and gustiness.
    lua_createtable(L, 0, 3);
    set_number(L, "x", s.wind_direction[0]);
    set_number(L, "y", s.wind_direction[1]);
    set_number(L, "z", s.wind_direction[2]);
    lua_setfield(L, -2, "direction");
    set_number(L, "strength", s.wind_strength);
    set_number(L, "gustiness", s.wind_gustiness);
    return 1;
}

int shadow_memory(lua_State* L) {
    auto r = report();
    lua_createtable(L, 0, 4);
    set_number(L, "directional", r.shadow_directional);
    set_number(L, "spot", r.shadow_spot);
    set_number(L, "point", r.shadow_point);
    // The total is added up here from the same snapshot, so it matches the three parts beside it.
    set_number(L, "total", r.shadow_directional + r.shadow_spot + r.shadow_point);
    return 1;
}

// ---- Scale and cutoffs --------------------------------------------------------------------------

int set_resolution_scale(lua_State* L) {
    const double scale = lua_tonumber(L, 1);
    // Tested before the clamp because std::clamp lets NaN through. After it, 0.1 becomes 0.25 and
    // 2 becomes 1; the caller gets the stored value back and can see the change.
    if (!std::isfinite(scale))
        raise_lua_message(L, "rendering.setResolutionScale: scale must be finite");
    const double clamped = std::clamp(scale, 0.25, 1.0);
    with_settings([&](RenderingSettings& s) { s.resolution_scale = clamped; });
    lua_pushnumber(L, clamped);
    return 1;
}

int resolution_scale(lua_State* L) {
    lua_pushnumber(L, with_settings([](RenderingSettings& s) { return s.resolution_scale; }));
    return 1;
}

int set_min_screen_size(lua_State* L) {
    const double pixels = lua_tonumber(L, 1);
    if (!std::isfinite(pixels))
        raise_lua_message(L, "rendering.setMinScreenSize: pixels must be finite");
    // A negative size is stored as 0, the value that turns the cutoff off.
    with_settings([&](RenderingSettings& s) { s.min_screen_size = std::max(0.0, pixels); });
    return 0;
}

int min_screen_size(lua_State* L) {
    lua_pushnumber(L, with_settings([](RenderingSettings& s) { return s.min_screen_size; }));
    return 1;
}

int raytrace_capability(lua_State* L) {
    lua_pushstring(L, report().hardware_ray_query ? "hardware" : "compute");
    return 1;
}

// ---- Camera view and render objects -----------------------------------------------------------

int main_camera_view(lua_State* L) {
    // The optional is copied out of the report, so the loop below works on a view that cannot
    // change under it.
    auto view = report().main_camera_view;
    if (!view) {
        lua_pushnil(L);
        return 1;
    }
    lua_createtable(L, 19, 0);
    // Shifts from C++ to Lua numbering: element 0 goes to entry 1 and element 18 to entry 19.
    for (int i = 0; i < 19; ++i) {
        lua_pushnumber(L, (*view)[static_cast<std::size_t>(i)]);
        lua_rawseti(L, -2, i + 1);
    }
    return 1;
}

// Builds a Lua array with one table per row, in the order of the vector; no rows give an empty
// table, not nil. Both snapshot getters share it, which keeps their row shape the same.
void push_objects(lua_State* L, const std::vector<RenderObjectRow>& rows) {
    lua_createtable(L, static_cast<int>(rows.size()), 0);
    int i = 0;
    for (const auto& row : rows) {
        lua_createtable(L, 0, 6);
        set_text(L, "entity_id", row.entity_id);
        set_text(L, "owner_entity_id", row.owner_entity_id);
        set_text(L, "mesh_guid", row.mesh_guid);
        set_number(L, "slot", row.slot);
        set_bool(L, "visible", row.visible);
        set_number(L, "alpha_mode", row.alpha_mode);
        // lua_rawseti pops the finished row into the list. The counter is raised first, so the
        // first row lands at entry 1.
        lua_rawseti(L, -2, ++i);
    }
}

int render_objects(lua_State* L) {
    // The temporary report lives until this call ends, so passing its vector by reference is fine.
    push_objects(L, report().render_objects);
    return 1;
}

int render_objects_cache(lua_State* L) {
    push_objects(L, report().render_objects_cache);
    return 1;
}

// ---- Shadows ------------------------------------------------------------------------------------

int set_shadow_cascades(lua_State* L) {
    // Everything is collected in this local and stored only after the last check, so an error on
    // the way leaves the cascades in force untouched.
    ShadowCascades cascades;
    lua_getfield(L, 1, "viewProjs");
    const int list = lua_gettop(L);
    if (lua_type(L, list) != LUA_TTABLE)
        raise_lua_message(L, "rendering.setShadowCascades: viewProjs must be an array");
    // Matrices after the fourth are neither read nor checked: a list of six stores four.
    const int count = std::min(lua_objlen(L, list), 4);
    for (int i = 1; i <= count; ++i) {
        lua_rawgeti(L, list, i);
        // Only the converted copy is used from here on, so the Lua value is popped before the
        // checks.
        auto numbers = number_array(L, -1);
        lua_pop(L, 1);
        // The size is tested before the numbers are copied, since the fixed array below has room
        // for exactly 16.
        if (!numbers || numbers->size() != 16 ||
            !std::all_of(numbers->begin(), numbers->end(),
                         [](double v) { return std::isfinite(v); }))
            raise_lua_message(L, "rendering.setShadowCascades: viewProjs[" + std::to_string(i) +
                                     "] must hold 16 finite numbers");
        std::array<double, 16> matrix{};
        std::copy(numbers->begin(), numbers->end(), matrix.begin());
        cascades.view_projs.push_back(matrix);
    }
    lua_pop(L, 1);
    lua_getfield(L, 1, "splits");
    // Without a usable `splits` array the list keeps its default from ShadowCascades.
    if (auto splits = number_array(L, -1)) cascades.splits = std::move(*splits);
    lua_pop(L, 1);
    // Equal neighbours pass: {10, 10, 50} is accepted, {50, 10} raises.
    if (!std::is_sorted(cascades.splits.begin(), cascades.splits.end()))
        raise_lua_message(L, "rendering.setShadowCascades: splits must ascend");
    cascades.frame_id = number_field(L, 1, "frameId");
    // Replaces the earlier cascades as a whole. Nothing is merged, so a frameId left out now does
    // not survive from the previous call.
    with_settings([&](RenderingSettings& s) { s.cascades = std::move(cascades); });
    return 0;
}

// Empties the optional, which readers can tell apart from cascades with an empty list. Clearing
// twice changes nothing more.
int clear_shadow_cascades(lua_State*) {
    with_settings([](RenderingSettings& s) { s.cascades.reset(); });
    return 0;
}

// Uses the same keys as set_shadow_config, so a script can take this table, change a field and
// pass it back.
int get_shadow_config(lua_State* L) {
    auto c = rendering_settings().shadow_config;
    lua_createtable(L, 0, 6);
    set_number(L, "resolution", c.resolution);
    set_number(L, "cascades", c.cascades);
    set_number(L, "distance", c.distance);
    set_number(L, "splitLambda", c.split_lambda);
    set_number(L, "fadeFraction", c.fade_fraction);
    set_number(L, "softness", c.softness);
    return 1;
}

int set_shadow_config(lua_State* L) {
    // Treats NaN and infinity as if the key were absent. This keeps them out of the clamps below,
    // where NaN would pass through.
    auto field = [&](const char* key) -> std::optional<double> {
        auto v = number_field(L, 1, key);
        return v && std::isfinite(*v) ? v : std::nullopt;
    };
    auto resolution = field("resolution"), cascades = field("cascades"),
         distance = field("distance");
    auto lambda = field("splitLambda"), fade = field("fadeFraction"), softness = field("softness");
    // All given fields change under one lock, so a reader does not meet a half-applied update.
    with_settings([&](RenderingSettings& s) {
        auto& c = s.shadow_config;
        // Rounding comes before the clamp: 1000.4 becomes 1000, and 20 rises to 64.
        if (resolution) c.resolution = std::clamp(std::round(*resolution), 64.0, 8192.0);
        // Stored as a whole number: 2.6 becomes 3, and 9 drops to 4.
        if (cascades) c.cascades = std::clamp(std::round(*cascades), 1.0, 4.0);
        // Only a lower limit applies here; a very large distance is kept as given.
        if (distance) c.distance = std::max(1.0, *distance);
        if (lambda) c.split_lambda = std::clamp(*lambda, 0.0, 1.0);
        if (fade) c.fade_fraction = std::clamp(*fade, 0.0, 1.0);
        if (softness) c.softness = std::clamp(*softness, 0.0, 1.0);
    });
    return 0;
}

// ---- Content bounds -----------------------------------------------------------------------------

int set_bounds(lua_State* L) {
    const std::string id = text_arg(L, 1);
    ContentBounds box;
    // Arguments 2 to 4 are the minimum corner and 5 to 7 the maximum, so i = 1 reads y from 3 and
    // 6. A missing number reads as 0.
    for (int i = 0; i < 3; ++i) {
        box.min[static_cast<std::size_t>(i)] = lua_tonumber(L, 2 + i);
        box.max[static_cast<std::size_t>(i)] = lua_tonumber(L, 5 + i);
    }
    for (int i = 0; i < 3; ++i) {
        const double lo = box.min[static_cast<std::size_t>(i)],
                     hi = box.max[static_cast<std::size_t>(i)];
        // Bad input answers false instead of raising, and a box stored earlier under this id
        // stays. Equal sides are allowed, so a flat box passes. The empty id is tested inside the
        // loop and is therefore refused on the first round.
        if (!std::isfinite(lo) || !std::isfinite(hi) || lo > hi || id.empty()) {
            lua_pushboolean(L, 0);
            return 1;
        }
    }
    // A second call with the same id replaces the earlier box.
    with_settings([&](RenderingSettings& s) { s.bounds[id] = box; });
    return push_true(L);
}

int clear_bounds(lua_State* L) {
    const std::string id = text_arg(L, 1);
    // erase returns how many entries it removed, 0 or 1 for a map keyed by id, and that becomes
    // the boolean.
    lua_pushboolean(
        L, with_settings([&](RenderingSettings& s) { return s.bounds.erase(id) != 0; }) ? 1 : 0);
    return 1;
}

// A switch's setter takes its state.
ApiFunctionBuilder& rendering_switch(ApiFunctionBuilder& row) {
    // Hands the same row back by reference, so a caller could go on chaining.
    return row.param("enabled", "boolean", "on or off");
}

// A getter's return is what its description says it returns.
ApiFunctionBuilder& rendering_returns(ApiFunctionBuilder& row, const char* type) {
    // Dereferences the description, so the row must already have one; rows.fn sets it before this
    // is called.
    return row.returns(type, *row.descriptor.description);
}

}  // namespace

// A name's position is its channel number: "final" is 0, "albedo" 1, "motion_vectors" 13.
// Inserting or moving a name renumbers the ones after it, so new names belong at the end.
const std::vector<std::string>& debug_pass_names() {
    static const std::vector<std::string> names{
        "final",  "albedo",       "normal_texture", "roughness",     "metallic",
        "ao",     "emissive",     "normal",         "tangent",       "material_flags",
        "shadow", "shadow_depth", "depth",          "motion_vectors"};
    return names;
}

std::optional<int> debug_pass_channel(std::string_view name) {
    // Aliases are rewritten before the search, which keeps them out of the list that scripts see.
    // "world_normal" becomes "normal" and gives 7; "linear_depth" becomes "depth" and gives 12.
    if (name == "world_normal") name = "normal";
    if (name == "linear_depth") name = "depth";
    const auto& names = debug_pass_names();
    auto it = std::find(names.begin(), names.end(), name);
    if (it == names.end()) return std::nullopt;
    return static_cast<int>(it - names.begin());
}

// Returns a full copy, including bounds and cascades, so the caller can use it without the lock
// and will not see later changes.
RenderingSettings rendering_settings() {
    std::lock_guard lock(g_mutex);
    return g_settings;
}

// Replaces all settings at once and applies none of the limits that the script setters enforce, so
// the caller must supply values already in range. Bounds and cascades are overwritten too.
void seed_rendering_settings(RenderingSettings settings) {
    std::lock_guard lock(g_mutex);
    g_settings = std::move(settings);
}

// Changes this one setting and keeps the rest: 0 becomes 1, 32 becomes 16.
void seed_rendering_anisotropy(int level) {
    std::lock_guard lock(g_mutex);
    g_settings.anisotropy = std::clamp(level, 1, 16);
}

// Swaps in the whole report under the lock, so a script sees either the old one or the new one.
// Fields the host leaves unset fall back to their defaults; they do not keep the previous values.
void publish_rendering_report(RenderingReport r) {
    std::lock_guard lock(g_mutex);
    g_report = std::move(r);
}

// Puts both values back to their defaults under a single lock. This also forgets published bounds
// and cascades, and device facts such as the anisotropy ceiling, until the next report arrives.
void reset_rendering_state() {
    std::lock_guard lock(g_mutex);
    g_settings = RenderingSettings{};
    g_report = RenderingReport{};
}

// Builds the descriptions of the `rendering` table and returns them; no Lua state is involved, so
// putting them into a VM is left to the caller. The texts repeat limits enforced in the functions
// above, and a change to one needs the same change in the other.
std::vector<ApiFunctionBuilder> rendering_functions() {
    using S = RenderingSettings;
    tables::BindingRows rows("rendering");
    rows.fn("debugPassChannel", debug_pass_channel_fn, "(name)",
            "Resolves a built-in debug-pass name (normal alias world_normal, depth alias "
            "linear_depth) to its channel number, or nil for any other name.")
        .param("name", "string", "debug pass name")
        .returns("number?", "the channel");
    // Wrapping a row in rendering_returns reuses its description as the text for the return value,
    // which saves writing it twice.
    rendering_returns(rows.fn("debugPasses", debug_passes, "()",
                              "The built-in debug-pass names in channel order, aliases excluded."),
                      "{ string }");
    rows.fn("setAnisotropy", set_anisotropy, "(level) -> number",
            "Sets the maximum anisotropy of material texture sampling: 1, 2, 4, 8 or 16; any "
            "other value is an error. Returns the effective level after clamping to "
            "maxAnisotropy().")
        .param("level", "number", "1, 2, 4, 8 or 16")
        .returns("number", "the effective level");
    rendering_returns(rows.fn("anisotropy", anisotropy, "() -> number",
                              "The effective anisotropy level, 1 through 16."),
                      "number");
    rendering_returns(
        rows.fn("maxAnisotropy", max_anisotropy, "() -> number",
                "The device ceiling: 16 where anisotropic filtering is supported, else 1."),
        "number");
    rows.fn("setCullingMode", set_culling_mode, "(mode)",
            "Frustum culling mode: 'gpu' (default), 'cpu' or 'none'.")
        .param("mode", "string", "'gpu', 'cpu' or 'none'");
    rendering_returns(
        rows.fn("getCullingMode", get_culling_mode, "()", "The frustum culling mode in force."),
        "string");
    rendering_returns(
        rows.fn(
            "getCullStats", get_cull_stats, "()",
            "Counts of the most recent completed frame: {culled, total, visible, occlusionTested, "
            "occlusionCulled}."),
        "table");
    rendering_returns(
        rows.fn("getDrawStats", get_draw_stats, "()",
                "Draw calls of the frame just completed and the instances they covered: "
                "{draws, instances}."),
        "table");
    // The template argument alone decides which setting a switch touches. Nothing ties a setter to
    // its getter except that both name the same member, here &S::shadows.
    rendering_switch(
        rows.fn("setShadows", set_switch<&S::shadows>, "(enabled)", "Shadow mapping on or off."));
    rendering_returns(
        rows.fn("getShadows", get_switch<&S::shadows>, "()", "True if shadows are active."),
        "boolean");
    rendering_switch(rows.fn("setDeferred", set_switch<&S::deferred>, "(enabled)",
                             "Deferred (G-buffer) path for opaque objects on, or forward only."));
    rendering_returns(rows.fn("getDeferred", get_switch<&S::deferred>, "()",
                              "True if the deferred path is active."),
                      "boolean");
    rows.fn("setProjectionOffset", set_projection_offset, "(x, y)",
            "Offsets the main camera's projection by a sub-pixel amount in normalised device "
            "coordinates until it is set again.")
        .param("x", "number", "horizontal offset")
        .param("y", "number", "vertical offset");
    rows.fn("projectionOffset", projection_offset, "() -> (number, number)",
            "The offset in force; (0, 0) when none.")
        .returns("(number, number)", "the offset");
    rows.fn("setWind", set_wind, "(opts)",
            "Sets the scene wind: { direction = {x,y,z}, strength = number (m/s), gustiness = "
            "number [0,1] }; the direction is normalised, omitted fields keep their value.")
        .param("opts", "table", "wind fields");
    rendering_returns(
        rows.fn("wind", wind, "()", "The scene wind's direction, strength and gustiness."),
        "table");
    rendering_switch(rows.fn(
        "setOcclusionCulling", set_switch<&S::occlusion_culling>, "(enabled)",
        "Skips renderables wholly behind other geometry, tested against a depth pyramid; needs "
        "the opaque depth pre-pass."));
    rendering_returns(
        rows.fn("shadowMemory", shadow_memory, "()",
                "GPU memory held by shadow maps in bytes: { directional, spot, point, total }."),
        "table");
    rendering_returns(rows.fn("occlusionCulling", get_switch<&S::occlusion_culling>, "()",
                              "True if occlusion culling is on."),
                      "boolean");
    rendering_switch(rows.fn("setDepthPrepass", set_switch<&S::depth_prepass>, "(enabled)",
                             "Resolves opaque depth before shading; the image is unchanged."));
    rendering_returns(rows.fn("depthPrepass", get_switch<&S::depth_prepass>, "()",
                              "True if the depth pre-pass is on."),
                      "boolean");
    rows.fn("setResolutionScale", set_resolution_scale, "(scale)",
            "Renders the scene at a fraction of the display resolution, clamped to [0.25, 1.0]; "
            "returns the scale in force.")
        .param("scale", "number", "fraction of the display resolution")
        .returns("number", "the scale in force");
    rendering_returns(rows.fn("resolutionScale", resolution_scale, "()",
                              "The scale in force; 1.0 until something sets it."),
                      "number");
    rendering_switch(
        rows.fn("setTransmissionShadows", set_switch<&S::transmission_shadows>, "(enabled)",
                "Translucent casters also draw into a light-space transmittance map."));
    rendering_returns(rows.fn("transmissionShadows", get_switch<&S::transmission_shadows>, "()",
                              "True if transmission shadows are on."),
                      "boolean");
    rows.fn("setMinScreenSize", set_min_screen_size, "(pixels)",
            "Stops drawing objects whose on-screen radius is below this many pixels; 0 disables "
            "the cutoff.")
        .param("pixels", "number", "radius in pixels");
    rendering_returns(
        rows.fn("minScreenSize", min_screen_size, "()", "The screen-size cutoff in pixels."),
        "number");
    rendering_switch(
        rows.fn("setOIT", set_switch<&S::oit>, "(enabled)",
                "Weighted blended order-independent transparency on, or sorted transparency."));
    rendering_returns(rows.fn("getOIT", get_switch<&S::oit>, "()",
                              "True if order-independent transparency is on."),
                      "boolean");
    rendering_switch(rows.fn(
        "setRaytrace", set_switch<&S::raytrace>, "(enabled)",
        "Rebuilds the top-level acceleration structure every frame on a device with hardware ray "
        "query."));
    rendering_returns(
        rows.fn("getRaytrace", get_switch<&S::raytrace>, "()", "True if ray tracing is on."),
        "boolean");
    rendering_returns(
        rows.fn("raytraceCapability", raytrace_capability, "()",
                "\"hardware\" when hardware ray query was granted, otherwise \"compute\"."),
        "string");
    rendering_returns(
        rows.fn(
            "mainCameraView", main_camera_view, "()",
            "Flat array of 19 numbers: the inverse view-projection (column-major) and the camera "
            "position; nil until a main camera has rendered."),
        "table");
    rendering_returns(rows.fn("renderObjects", render_objects,
                              "() -> { { entity_id, owner_entity_id, mesh_guid, slot, visible, "
                              "alpha_mode }, ... }",
                              "Snapshot of the previous frame's render objects."),
                      "table");
    rendering_returns(rows.fn("renderObjectsCache", render_objects_cache,
                              "() -> { { entity_id, owner_entity_id, "
                              "mesh_guid, slot, visible, "
                              "alpha_mode }, ... }",
                              "The same shape taken from the render-object cache."),
                      "table");
    rows.fn("setShadowCascades", set_shadow_cascades, "(opts)",
            "Hands the renderer this frame's directional cascades: each view-projection 16 "
            "numbers row-major, splits ascending; the cascade count is min(#viewProjs, 4).")
        .param("opts", "{viewProjs: number[][], splits: number[], frameId?: number}",
               "the cascades");
    rows.fn("clearShadowCascades", clear_shadow_cascades, "()",
            "Returns to the renderer's single camera-fit directional shadow.");
    rendering_returns(
        rows.fn("getShadowConfig", get_shadow_config, "()",
                "resolution, cascades, distance, splitLambda, fadeFraction and softness."),
        "table");
    rows.fn("setShadowConfig", set_shadow_config, "(opts)",
            "Updates any subset, clamped: resolution [64,8192], cascades [1,4], distance >= 1, "
            "splitLambda, fadeFraction and softness [0,1].")
        .param("opts",
               "{resolution?: number, cascades?: number, distance?: number, splitLambda?: "
               "number, fadeFraction?: number, softness?: number}",
               "the fields to change");
    // The parameters are listed in the order set_bounds reads them from the stack: the id at 1,
    // the minimum corner at 2 to 4, the maximum at 5 to 7.
    rows.fn("setBounds", set_bounds, "(id, minX, minY, minZ, maxX, maxY, maxZ) -> boolean",
            "Publishes the local-space box an entity's content-drawn geometry occupies; false, "
            "storing nothing, for a non-finite or inverted box.")
        .param("id", "string", "entity id")
        .param("minX", "number", "")
        .param("minY", "number", "")
        .param("minZ", "number", "")
        .param("maxX", "number", "")
        .param("maxY", "number", "")
        .param("maxZ", "number", "")
        .returns("boolean", "true when stored")
        .internal();
    rows.fn("clearBounds", clear_bounds, "(id) -> boolean",
            "Withdraws that box; true when there was one.")
        .param("id", "string", "entity id")
        .returns("boolean", "whether a box was withdrawn")
        .internal();
    // Moves the collected rows out to the caller, so `rows` is finished after this.
    return rows.take();
}

}  // namespace vorn::scripting
