/*
 * Lets Luau scripts control post effects, environment captures, reflection probes and probe
 * volumes, and gives the C++ side the functions to collect that work and report back. Post effects
 * live in two places: a registry shared between threads under a lock, which answers list, status
 * and file views at once, and a thread-local command queue that carries the same changes to the
 * renderer. Environment work is queued too, while probes and volumes are kept as current state and
 * read as copies. Reports and capture results must arrive on the script thread, because the state
 * they update is thread-local.
 */
#include "vorn_scripting/ffi_callbacks/render_effect_tables.hpp"

#include "vorn_scripting/binding_support.hpp"
#include "vorn_scripting/context_queries.hpp"

#include "vorn_scripting/ffi_callbacks/raise_error.hpp"
#include "vorn_scripting/lua_pull.hpp"
#include "vorn_scripting/runtime_resources.hpp"

#include <luau/api.hpp>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <set>

namespace vorn::scripting {

using namespace tables;

namespace {

// Limit for copying effect options and property schemas out of Lua; 1 << 22 is 4,194,304.
constexpr std::size_t kRenderEffectTablesValueCap = 1 << 22;

// Holds what belongs to one script thread. The effects themselves are not here but in the shared
// registry, so resetting one does not reset the other.
struct EffectState {
    std::set<std::string> unpublished;  // queued additions the renderer has not reported yet
    // Rebuilt from scratch by publish_postprocess_chain; a name mapped to an empty optional was
    // reported without an error.
    std::map<std::string, std::optional<std::string>> errors;
    std::vector<PostprocessCommand> commands;
    std::vector<EnvironmentCommand> environment;
    // The key's presence means a capture was requested and its result has not been taken yet; an
    // empty optional means the faces have not arrived.
    std::map<std::string, std::optional<std::array<std::string, 6>>>
        captures;  // name -> faces once ready
    std::vector<ProbeBlend> probes;
    std::map<std::string, ProbeVolume> volumes;
};
EffectState& render_effect_tables_state() {
    thread_local EffectState s;
    return s;
}

std::string required_name(lua_State* L, int idx, const char* function) {
    std::string name = text_arg(L, idx);
    // Callers use the returned name as a map or result key without testing it again, so they
    // depend on the raise ending the call.
    if (name.empty())
        raise_lua_message(L, std::string(function) + ": name must be a non-empty string");
    return name;
}

void queue_effect(std::string op, std::string name, ScriptValue args = {}) {
    // Appends at the back, and pp_add relies on that when it rewrites the arguments of the command
    // it has just queued.
    render_effect_tables_state().commands.push_back(
        {std::move(op), std::move(name), std::move(args)});
}

// Guards the pointer to the registry, not its contents; the effects inside have the registry's own
// mutex.
std::mutex& registry_slot_lock() {
    static std::mutex lock;
    return lock;
}
std::shared_ptr<PostEffectRegistry>& registry_slot() {
    // The pointer object is allocated once and never deleted, so no static destructor tears it
    // down at exit while another thread may still ask for it. Callers must hold
    // registry_slot_lock, since an install can replace the pointer.
    static auto* slot = new std::shared_ptr<PostEffectRegistry>(
        std::make_shared<PostEffectRegistry>());
    return *slot;
}

// Runs `edit` on the named effect under the registry's lock; false when there is none.
template <typename Edit>
bool with_effect(const std::string& name, Edit&& edit) {
    // The local shared_ptr keeps this registry alive even if another one is installed during the
    // edit. Handlers queue their command after this returns, so the lock covers just the change
    // itself.
    auto registry = post_effect_registry();
    std::lock_guard lock(registry->mutex);
    auto it = registry->effects.find(name);
    if (it == registry->effects.end()) return false;
    edit(it->second);
    return true;
}

// Copies of the effects in chain order: priority, then name.
std::vector<PostEffect> chain() {
    // Copying lets callers build Lua tables from the result without holding the registry lock.
    std::vector<PostEffect> out;
    {
        auto registry = post_effect_registry();
        std::lock_guard lock(registry->mutex);
        for (const auto& [name, effect] : registry->effects)
            out.push_back(effect);
    }
    // The stable sort keeps registry order among equal priorities: an effect at 50 comes first,
    // and two at 100 follow in the order the registry lists them.
    std::stable_sort(out.begin(), out.end(),
                     [](const auto& a, const auto& b) { return a.priority < b.priority; });
    return out;
}

// ---- __postprocess ------------------------------------------------------------------------------

int pp_add(lua_State* L) {
    // Arguments are checked before anything is stored, so a raised error leaves queue and registry
    // as they were. After that the "add" command goes to the renderer queue and the effect to the
    // registry, where list and status see it at once.
    PostEffect effect;
    effect.name = required_name(L, 1, "postprocess.add");
    effect.source = text_arg(L, 2);
    if (effect.source.empty())
        raise_lua_message(L, "postprocess.add: source must hold the effect's fragment function");
    // Without options the effect gets priority 100, is enabled and uses layer "all".
    effect.priority = number_field(L, 3, "priority").value_or(100);
    effect.enabled = bool_field(L, 3, "enabled").value_or(true);
    effect.layer = text_field(L, 3, "layer").value_or("all");
    if (effect.layer != "all" && effect.layer != "scene")
        raise_lua_message(L, "postprocess.add: layer must be 'all' or 'scene'");
    effect.shader = text_field(L, 3, "shader").value_or("");
    if (lua_type(L, 3) == LUA_TTABLE) {
        // The schema is copied into the registry because render_effect_tables_declares later
        // consults it to decide whether a property or texture change is sent on.
        lua_getfield(L, 3, "properties");
        if (lua_type(L, -1) == LUA_TTABLE)
            effect.properties = pull_script_value_with_cap(L, -1, kRenderEffectTablesValueCap);
        lua_pop(L, 1);
    }
    queue_effect("add", effect.name,
                 lua_type(L, 3) == LUA_TTABLE
                     ? pull_script_value_with_cap(L, 3, kRenderEffectTablesValueCap)
                     : ScriptValue());
    // Wraps the options just queued into { source, opts }. The new object is built in full, with a
    // copy of the old args as opts, before the assignment replaces them. Nothing may be queued
    // between the two statements, because back() must still be this command.
    render_effect_tables_state().commands.back().args = ScriptValue(ScriptObject{
        {"source", ScriptValue(effect.source)},
        {"opts", render_effect_tables_state().commands.back().args},
    });
    // Makes status show the effect as pending until publish_postprocess_chain reports its name.
    render_effect_tables_state().unpublished.insert(effect.name);
    // Records which script created the effect and, where known, its owning component; meta.json
    // exposes both.
    ScriptOrigin origin = current_script_origin(L);
    effect.origin = std::move(origin.label);
    effect.owner = std::move(origin.component);
    auto registry = post_effect_registry();
    std::lock_guard lock(registry->mutex);
    // A re-added effect keeps the property values and textures set on it before.
    if (auto old = registry->effects.find(effect.name); old != registry->effects.end()) {
        // Moving out of the old entry is fine because the assignment below overwrites it.
        effect.values = std::move(old->second.values);
        effect.textures = std::move(old->second.textures);
    }
    const std::string name = effect.name;
    registry->effects[name] = std::move(effect);
    return push_true(L);
}

int pp_remove(lua_State* L) {
    const std::string name = text_arg(L, 1);
    // An unregistered name changes nothing, now or on the next frame.
    bool removed = false;
    {
        auto registry = post_effect_registry();
        std::lock_guard lock(registry->mutex);
        removed = registry->effects.erase(name) != 0;
    }
    // Forgetting the name here stops a removed effect that was never reported from lingering in
    // the pending set. The registry lock is already released when the command is queued.
    if (removed) {
        render_effect_tables_state().unpublished.erase(name);
        queue_effect("remove", name);
    }
    return push_true(L);
}

int pp_set_enabled(lua_State* L) {
    const std::string name = text_arg(L, 1);
    const bool enabled = lua_toboolean(L, 2) != 0;
    // The registry copy changes at once, so status shows the new flag before the renderer handles
    // the command. An unknown name queues nothing, yet the script still gets true.
    if (with_effect(name, [&](PostEffect& effect) { effect.enabled = enabled; }))
        queue_effect("setEnabled", name, ScriptValue(enabled));
    return push_true(L);
}

// Whether the effect's schema declares the property (with the given type when one is asked).
bool render_effect_tables_declares(const PostEffect& effect, const std::string& prop,
                                   bool texture) {
    // The first entry with a matching name decides. An entry of type "texture" matches when
    // texture is true; another type, or none, matches when it is false. So { name = "tint", type =
    // "vec3" } accepts setProperty but not setTexture.
    const auto* list = effect.properties.as_array();
    if (!list) return false;
    for (const auto& entry : *list) {
        const auto* object = entry.as_object();
        if (!object) continue;
        auto name = object->find("name");
        if (name == object->end() || !name->second.as_string() || *name->second.as_string() != prop)
            continue;
        auto type = object->find("type");
        const bool is_texture = type != object->end() && type->second.as_string() &&
                                *type->second.as_string() == "texture";
        return is_texture == texture;
    }
    return false;
}

int pp_set_property(lua_State* L) {
    const std::string name = text_arg(L, 1);
    const std::string prop = text_arg(L, 2);
    ScriptArray values;
    // Both forms end as a list of one to four numbers: 0.5 becomes {0.5}. Comparing number_array's
    // count with the table length rejects an array that was not read in full.
    if (lua_type(L, 3) == LUA_TNUMBER) {
        values.emplace_back(lua_tonumber(L, 3));
    } else {
        auto numbers = number_array(L, 3);
        if (!numbers || numbers->empty() || numbers->size() > 4 ||
            static_cast<int>(numbers->size()) != lua_objlen(L, 3))
            raise_lua_message(
                L,
                "postprocess.setProperty: value must be a number or an array of up to 4 numbers");
        for (double v : *numbers)
            values.emplace_back(v);
    }
    bool declared = false;
    // The value is recorded in the registry even if the schema does not declare the property, but
    // only a declared one is sent to the renderer. For an unknown effect the edit does not run, so
    // declared stays false and nothing is queued.
    with_effect(name, [&](PostEffect& effect) {
        declared = render_effect_tables_declares(effect, prop, false);
        std::vector<double>& kept = effect.values[prop];
        kept.clear();
        // The list was filled from doubles alone, so as_number has a value for each element.
        for (const ScriptValue& v : values)
            kept.push_back(*v.as_number());
    });
    if (declared)
        queue_effect(
            "setProperty", name,
            ScriptValue(ScriptObject{{"prop", ScriptValue(prop)}, {"value", ScriptValue(values)}}));
    return push_true(L);
}

int pp_list(lua_State* L) {
    std::vector<std::string> names;
    // Disabled effects are listed too, since chain does not filter.
    for (const PostEffect& effect : chain())
        names.push_back(effect.name);
    push_text_list(L, names);
    return 1;
}

int pp_status(lua_State* L) {
    // Combines two sources: name, enabled, priority, layer and shader come from the shared
    // registry, while error and pending come from this thread's state. An effect can therefore
    // appear before the renderer has reported it.
    auto effects = chain();
    lua_createtable(L, static_cast<int>(effects.size()), 0);
    int i = 0;
    for (const PostEffect& effect : effects) {
        // Room for the seven possible fields; error and shader are left out when there is nothing
        // to show.
        lua_createtable(L, 0, 7);
        set_text(L, "name", effect.name);
        set_bool(L, "enabled", effect.enabled);
        set_number(L, "priority", effect.priority);
        set_text(L, "layer", effect.layer);
        if (auto error = render_effect_tables_state().errors.find(effect.name);
            error != render_effect_tables_state().errors.end() && error->second)
            set_text(L, "error", *error->second);
        if (!effect.shader.empty()) set_text(L, "shader", effect.shader);
        set_bool(L, "pending", render_effect_tables_state().unpublished.count(effect.name) != 0);
        lua_rawseti(L, -2, ++i);
    }
    return 1;
}

int pp_set_texture(lua_State* L) {
    const std::string name = text_arg(L, 1);
    const std::string prop = text_arg(L, 2);
    const std::string path = text_arg(L, 3);
    bool declared = false;
    with_effect(name, [&](PostEffect& effect) {
        declared = render_effect_tables_declares(effect, prop, true);
        // The path is kept under the property name whether or not it is declared; the command
        // below also needs a declared texture property and a non-empty path.
        effect.textures[prop] = path;
    });
    if (declared && !path.empty())
        queue_effect(
            "setTexture", name,
            ScriptValue(ScriptObject{{"prop", ScriptValue(prop)}, {"path", ScriptValue(path)}}));
    return push_true(L);
}

int pp_set_sampler(lua_State* L) {
    const std::string name = text_arg(L, 1);
    const std::string filter = text_field(L, 2, "filter").value_or("linear");
    // wrap wins over its alias address: { address = "repeat" } gives "repeat", and with neither
    // field the result is "clamp".
    const std::string wrap =
        text_field(L, 2, "wrap").value_or(text_field(L, 2, "address").value_or("clamp"));
    if (filter != "linear" && filter != "nearest")
        raise_lua_message(L, "postprocess.setSampler: filter must be 'linear' or 'nearest'");
    if (wrap != "clamp" && wrap != "repeat" && wrap != "mirror")
        raise_lua_message(L, "postprocess.setSampler: wrap must be 'clamp', 'repeat' or 'mirror'");
    // The empty edit turns with_effect into a plain existence test. Sampler settings are not
    // stored in the registry, so status and meta.json do not show them.
    if (with_effect(name, [](PostEffect&) {}))
        queue_effect("setSampler", name,
                     ScriptValue(ScriptObject{{"filter", ScriptValue(filter)},
                                              {"wrap", ScriptValue(wrap)}}));
    return push_true(L);
}

// ---- __runtimeRes -------------------------------------------------------------------------------

const std::set<std::string> kRenderEffectTablesResourceKinds{"material", "mesh", "texture", "fx",
                                                             "ui"};

int rr_register(lua_State* L) {
    const std::string kind = text_arg(L, 1);
    const std::string id = text_arg(L, 2);
    if (!kRenderEffectTablesResourceKinds.count(kind))
        raise_lua_message(L,
                          "__runtimeRes.register: kind must be material, mesh, texture, fx or ui");
    if (id.empty()) raise_lua_message(L, "__runtimeRes.register: id must be a non-empty string");
    register_runtime_resource(L, kind, id);
    return push_true(L);
}

int rr_unregister(lua_State* L) {
    unregister_runtime_resource(text_arg(L, 1), text_arg(L, 2));
    return push_true(L);
}

int rr_list(lua_State* L) {
    // Works on the returned list, with rows in the order runtime_resource_entries gives them;
    // owner is left out when a resource has none.
    const auto list = runtime_resource_entries();
    lua_createtable(L, static_cast<int>(list.size()), 0);
    int i = 0;
    for (const auto& r : list) {
        lua_createtable(L, 0, 4);
        set_text(L, "kind", r.kind);
        set_text(L, "id", r.id);
        set_text(L, "origin", r.origin);
        if (r.owner) set_text(L, "owner", *r.owner);
        lua_rawseti(L, -2, ++i);
    }
    return 1;
}

// ---- __environment ------------------------------------------------------------------------------

double slot_arg(lua_State* L, int idx, const char* function) {
    const double slot = lua_tonumber(L, idx);
    // Writing the test as !(slot >= 0) also catches NaN, which fails every comparison. Infinity
    // passes the floor test but is stopped by the upper limit, so the accepted range is the whole
    // numbers 0 to 4096.
    if (!(slot >= 0) || slot != std::floor(slot) || slot > 4096)
        raise_lua_message(L, std::string(function) + ": slot must be a whole number from 0");
    return slot;
}

// Reads three consecutive stack slots starting at first: 2 to 4 for capture, 3 to 5 for
// captureToAsset, where the name shifts everything by one.
std::array<double, 3> position_args(lua_State* L, int first, const char* function) {
    std::array<double, 3> p{lua_tonumber(L, first), lua_tonumber(L, first + 1),
                            lua_tonumber(L, first + 2)};
    for (double v : p)
        if (!std::isfinite(v))
            raise_lua_message(L, std::string(function) + ": the position must be finite");
    return p;
}

int env_capture(lua_State* L) {
    // Braced initialisers are evaluated left to right, so a bad slot is reported before a bad
    // position. The two empty members are the result name and the faces, which a plain capture
    // does not use.
    EnvironmentCommand command{"capture",
                               slot_arg(L, 1, "environment.capture"),
                               position_args(L, 2, "environment.capture"),
                               {},
                               {}};
    render_effect_tables_state().environment.push_back(std::move(command));
    return push_true(L);
}

int env_capture_to_asset(lua_State* L) {
    const std::string name = required_name(L, 1, "environment.captureToAsset");
    EnvironmentCommand command{"captureToAsset",
                               slot_arg(L, 2, "environment.captureToAsset"),
                               position_args(L, 3, "environment.captureToAsset"),
                               name,
                               {}};
    render_effect_tables_state().environment.push_back(std::move(command));
    // Opens the place that deliver_capture_result fills. Asking again under the same name discards
    // a result that has not been taken, so a poll returns nil until the next delivery.
    render_effect_tables_state().captures[name] = std::nullopt;
    return push_true(L);
}

int env_take_capture_result(lua_State* L) {
    auto& captures = render_effect_tables_state().captures;
    auto it = captures.find(text_arg(L, 1));
    // A name that was not requested, was already taken or is still waiting gives nil in each case;
    // scripts cannot tell them apart.
    if (it == captures.end() || !it->second) {
        lua_pushnil(L);
        return 1;
    }
    // The faces must be moved out before the erase destroys the entry. The erase is what makes a
    // result available just once.
    auto faces = std::move(*it->second);
    captures.erase(it);
    lua_createtable(L, 0, 6);
    // This order must match the face order of the array given to deliver_capture_result, because
    // faces are paired with names by index.
    const char* keys[6] = {"px", "nx", "py", "ny", "pz", "nz"};
    for (int i = 0; i < 6; ++i)
        set_text(L, keys[i], faces[static_cast<std::size_t>(i)]);
    return 1;
}

int env_upload_faces(lua_State* L) {
    EnvironmentCommand command{
        "uploadFaces", slot_arg(L, 1, "environment.uploadFaces"), {}, {}, {}};
    for (int i = 0; i < 6; ++i) {
        size_t length = 0;
        // The explicit length keeps zero bytes, which PNG data contains; building the string from
        // the pointer alone would cut it at the first one.
        const char* bytes = lua_tolstring(L, 2 + i, &length);
        if (!bytes || length == 0)
            raise_lua_message(L, "environment.uploadFaces: six PNG faces are required");
        command.faces[static_cast<std::size_t>(i)] = std::string(bytes, length);
    }
    // Queued after the whole loop, so a missing face raises without leaving a partial upload
    // behind.
    render_effect_tables_state().environment.push_back(std::move(command));
    return push_true(L);
}

int env_set_probes(lua_State* L) {
    // Probes are gathered in a local list and swapped in at the end, so one bad entry leaves the
    // previous set untouched. An empty array clears the set.
    std::vector<ProbeBlend> probes;
    const int n = lua_objlen(L, 1);
    for (int i = 1; i <= n; ++i) {
        lua_rawgeti(L, 1, i);
        const int entry = lua_gettop(L);
        ProbeBlend probe;
        lua_getfield(L, entry, "position");
        const int position = lua_gettop(L);
        const bool nested = lua_type(L, position) == LUA_TTABLE;
        // Coordinates come from the position table when there is one, otherwise from the entry
        // itself. Absolute indexes are used so that they stay correct when more values are pushed
        // on top.
        const int source = nested ? position : entry;
        std::optional<double> x = number_field(L, source, "x"), y = number_field(L, source, "y"),
                              z = number_field(L, source, "z");
        // Handles position given as a list: { position = {1, 2, 3}, radius = 5 } has no x field,
        // so the three numbers are taken by index and the probe becomes 1, 2, 3 with radius 5.
        if (nested && !x) {
            if (auto numbers = number_array(L, position); numbers && numbers->size() >= 3)
                x = (*numbers)[0], y = (*numbers)[1], z = (*numbers)[2];
        }
        // Removes position, leaving the entry on top for the radius lookup; the second pop removes
        // the entry, so the stack does not grow with the number of probes.
        lua_pop(L, 1);
        auto radius = number_field(L, entry, "radius");
        lua_pop(L, 1);
        // One sum tests four values, since a NaN or infinity among them makes the sum non-finite.
        // A radius of zero is accepted.
        if (!x || !y || !z || !radius || !std::isfinite(*x + *y + *z + *radius) || *radius < 0)
            raise_lua_message(L, "environment.setProbes: probe " + std::to_string(i) +
                                     " needs a finite position and radius");
        probe = {*x, *y, *z, *radius};
        probes.push_back(probe);
    }
    render_effect_tables_state().probes = std::move(probes);
    return push_true(L);
}

// ---- __probeVolume ------------------------------------------------------------------------------

std::optional<std::array<double, 3>> triple(lua_State* L, int table, const char* key) {
    // Accepts { x, y, z } by name or a list of exactly three numbers. A missing, malformed or
    // non-finite value gives an empty optional, which leaves the error message to the caller.
    lua_getfield(L, table, key);
    const int value = lua_gettop(L);
    std::optional<std::array<double, 3>> out;
    if (lua_type(L, value) == LUA_TTABLE) {
        auto x = number_field(L, value, "x"), y = number_field(L, value, "y"),
             z = number_field(L, value, "z");
        if (x && y && z) {
            out = std::array<double, 3>{*x, *y, *z};
        } else if (auto numbers = number_array(L, value); numbers && numbers->size() == 3) {
            out = std::array<double, 3>{(*numbers)[0], (*numbers)[1], (*numbers)[2]};
        }
    }
    lua_pop(L, 1);
    if (out && !std::isfinite((*out)[0] + (*out)[1] + (*out)[2])) out.reset();
    return out;
}

int pv_set(lua_State* L) {
    const std::string key = required_name(L, 1, "probeVolume.set");
    // Nothing is stored until every check has passed, so a rejected call leaves the volume already
    // under this key in place.
    auto lo = triple(L, 2, "boundsMin"), hi = triple(L, 2, "boundsMax"), res = triple(L, 2, "res");
    if (!lo || !hi || !res)
        raise_lua_message(
            L, "probeVolume.set: boundsMin, boundsMax and res must each hold three numbers");
    ProbeVolume volume;
    volume.bounds_min = *lo;
    volume.bounds_max = *hi;
    // Counted as a double because the largest grid, 1024 on each axis, needs 1024 * 1024 * 1024 *
    // 36 = 38,654,705,664 numbers, which is more than a 32-bit integer holds but exact in a
    // double.
    double probes = 1;
    for (int i = 0; i < 3; ++i) {
        const double r = (*res)[static_cast<std::size_t>(i)];
        // triple has already ruled out NaN and infinity, so the cast to int below gets a whole
        // number from 1 to 1024.
        if (r < 1 || r != std::floor(r) || r > 1024)
            raise_lua_message(L, "probeVolume.set: res must hold whole numbers from 1");
        // Equal bounds are allowed, so a volume may be flat along an axis.
        if ((*lo)[static_cast<std::size_t>(i)] > (*hi)[static_cast<std::size_t>(i)])
            raise_lua_message(L, "probeVolume.set: boundsMin must not exceed boundsMax");
        volume.res[static_cast<std::size_t>(i)] = static_cast<int>(r);
        probes *= r;
    }
    lua_getfield(L, 2, "sh");
    auto sh = number_array(L, -1);
    const int given = lua_type(L, -1) == LUA_TTABLE ? lua_objlen(L, -1) : 0;
    lua_pop(L, 1);
    // A res of 2, 2, 2 means 8 probes and so 288 numbers. The second comparison also requires the
    // table's own length to match what number_array returned.
    if (!sh || static_cast<double>(sh->size()) != probes * 36 ||
        given != static_cast<int>(sh->size()))
        raise_lua_message(L, "probeVolume.set: sh must hold 36 numbers per probe (" +
                                 std::to_string(static_cast<long long>(probes * 36)) + ")");
    volume.sh.assign(sh->begin(), sh->end());
    render_effect_tables_state().volumes[key] = std::move(volume);
    return push_true(L);
}

int pv_remove(lua_State* L) {
    const std::string key = text_arg(L, 1);
    // The empty key is a request to clear the whole map, which is why this handler reads the name
    // with text_arg and not required_name.
    if (key.empty())
        render_effect_tables_state().volumes.clear();
    else
        render_effect_tables_state().volumes.erase(key);
    return push_true(L);
}

}  // namespace

std::vector<PostprocessCommand> take_postprocess_commands() {
    // Hands over the queued changes in call order and leaves an empty queue; the order matters, as
    // an "add" has to precede the later changes to that effect.
    return std::exchange(render_effect_tables_state().commands, {});
}

void publish_postprocess_chain(std::vector<PostEffectReport> reported) {
    auto& s = render_effect_tables_state();
    // The report replaces the previous errors entirely, so an effect missing from it shows no
    // error. Names not in the report stay pending.
    s.errors.clear();
    for (auto& effect : reported) {
        // A reported effect stops being pending even when it carries an error.
        s.unpublished.erase(effect.name);
        s.errors[effect.name] = std::move(effect.error);
    }
}

std::vector<EnvironmentCommand> take_environment_commands() {
    return std::exchange(render_effect_tables_state().environment, {});
}

void deliver_capture_result(const std::string& name, std::array<std::string, 6> faces) {
    // Faces for a name nobody is waiting for, such as one dropped by a reset, are discarded. A
    // second delivery before the script takes the first replaces it.
    auto it = render_effect_tables_state().captures.find(name);
    if (it != render_effect_tables_state().captures.end()) it->second = std::move(faces);
}

// Returns a copy and leaves the state in place, unlike the take functions, so it can be read
// repeatedly between changes.
std::vector<ProbeBlend> reflection_probes() {
    return render_effect_tables_state().probes;
}
std::map<std::string, ProbeVolume> probe_volumes() {
    return render_effect_tables_state().volumes;
}
void reset_render_effect_state() {
    // Discards queued commands, waiting captures, probes and volumes of the calling thread. The
    // registry is then emptied in place and not replaced, so everyone holding a pointer to it sees
    // the effects disappear. No "remove" commands are queued for them.
    render_effect_tables_state() = EffectState{};
    auto registry = post_effect_registry();
    std::lock_guard lock(registry->mutex);
    registry->effects.clear();
}

std::shared_ptr<PostEffectRegistry> post_effect_registry() {
    // The pointer is copied under the slot lock, and the caller then owns a share of the registry
    // that a later install cannot take away.
    std::lock_guard lock(registry_slot_lock());
    return registry_slot();
}

void install_post_effect_registry(std::shared_ptr<PostEffectRegistry> registry) {
    // A null argument installs a fresh, empty registry. Together with the initial value this keeps
    // the slot non-null, which callers rely on when they dereference it without a test.
    if (!registry) registry = std::make_shared<PostEffectRegistry>();
    std::lock_guard lock(registry_slot_lock());
    registry_slot() = std::move(registry);
}

std::vector<std::string> postprocess_feature_names(const PostEffectRegistry& registry) {
    // Works on the registry passed in and touches no thread-local state, so another thread can
    // call it. Names come in registry order, not in chain order.
    std::lock_guard lock(registry.mutex);
    std::vector<std::string> names;
    names.reserve(registry.effects.size());
    for (const auto& [name, effect] : registry.effects)
        names.push_back(name);
    return names;
}

namespace {

nlohmann::json number_or_null(const ScriptObject& object, const char* key) {
    // A missing key and a value that is not a number both become JSON null.
    auto it = object.find(key);
    if (it == object.end() || !it->second.as_number()) return nullptr;
    return *it->second.as_number();
}

// One declared property as the view shows it; a default may be a number or a list of them.
nlohmann::json property_meta(const ScriptObject& declared) {
    nlohmann::json out = nlohmann::json::object();
    nlohmann::json defaults = nlohmann::json::array();
    if (auto it = declared.find("default"); it != declared.end()) {
        // The default is normalised to a list: 0.5 becomes [0.5], {1, 0, 0} becomes [1, 0, 0], and
        // no default becomes []. List elements that are not numbers are skipped.
        if (const double* one = it->second.as_number()) defaults.push_back(*one);
        if (const ScriptArray* many = it->second.as_array())
            for (const ScriptValue& v : *many)
                if (const double* n = v.as_number()) defaults.push_back(*n);
    }
    std::string kind;
    if (auto it = declared.find("type"); it != declared.end() && it->second.as_string())
        kind = *it->second.as_string();
    std::transform(kind.begin(), kind.end(), kind.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    std::string name;
    if (auto it = declared.find("name"); it != declared.end() && it->second.as_string())
        name = *it->second.as_string();
    out["default"] = std::move(defaults);
    out["kind"] = kind;
    out["max"] = number_or_null(declared, "max");
    out["min"] = number_or_null(declared, "min");
    out["name"] = name;
    auto texture = declared.find("textureDefault");
    out["texture_default"] = texture != declared.end() && texture->second.as_string()
                                 ? nlohmann::json(*texture->second.as_string())
                                 : nlohmann::json(nullptr);
    return out;
}

}  // namespace

std::optional<std::string> postprocess_feature_file(const PostEffectRegistry& registry,
                                                    std::string_view name,
                                                    std::string_view file) {
    // Just these two file names exist for an effect; another name gives nullopt before the lock is
    // taken, as an unknown effect does after it.
    if (file != "meta.json" && file != "shader.wgsl") return std::nullopt;
    PostEffect effect;
    {
        std::lock_guard lock(registry.mutex);
        auto it = registry.effects.find(std::string(name));
        if (it == registry.effects.end()) return std::nullopt;
        if (file == "shader.wgsl") return it->second.source;
        // Copies the effect so that the JSON is built after the lock is released. The shader
        // source needs no such step and is returned directly.
        effect = it->second;
    }
    nlohmann::json properties = nlohmann::json::array();
    // A schema that is not an array yields an empty list, and entries that are not objects are
    // skipped.
    if (const ScriptArray* declared = effect.properties.as_array())
        for (const ScriptValue& entry : *declared)
            if (const ScriptObject* object = entry.as_object())
                properties.push_back(property_meta(*object));
    nlohmann::json meta = nlohmann::json::object();  // keys in byte order
    meta["enabled"] = effect.enabled;
    meta["layer"] = effect.layer;
    meta["name"] = effect.name;
    meta["origin"] = effect.origin;
    meta["owner"] = effect.owner ? nlohmann::json(*effect.owner) : nlohmann::json(nullptr);
    // Priorities are whole numbers in the renderer's range.
    meta["priority"] = static_cast<std::uint32_t>(
        std::clamp(std::isnan(effect.priority) ? 0.0 : effect.priority, 0.0, 4294967295.0));
    meta["properties"] = std::move(properties);
    meta["shader"] = effect.shader.empty() ? nlohmann::json(nullptr) : nlohmann::json(effect.shader);
    meta["textures"] = effect.textures;
    meta["values"] = effect.values;
    // Indents by two spaces. The replace handler turns invalid UTF-8 in script-supplied text into
    // the replacement character, where the default handler would throw.
    return meta.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::vector<ApiFunctionBuilder> postprocess_functions() {
    // Shared by the mutating functions below. Their handlers also answer true when the named
    // effect is unknown and nothing was queued.
    const char* queued_answer = "true — the mutation was queued";
    tables::BindingRows rows("postprocess");
    rows.fn("add", pp_add, "(name, source, opts?)",
            "Queues registration of a full-screen effect whose WGSL source holds only fn "
            "fragment(in: PostInput) -> vec4<f32>; the engine generates the framework and the "
            "material interface. Effects run in priority order, lower first.")
        .param("name", "string", "unique effect name")
        .param("source", "string", "WGSL fragment function")
        .param("opts", "table?", "{ priority, enabled, layer, properties, shader }")
        .returns("boolean", queued_answer);
    rows.fn("remove", pp_remove, "(name)",
            "Queues removal of an effect; an unregistered name is a silent no-op.")
        .param("name", "string", "effect name")
        .returns("boolean", queued_answer);
    rows.fn("setEnabled", pp_set_enabled, "(name, enabled)",
            "Queues an enable or disable of an effect.")
        .param("name", "string", "effect name")
        .param("enabled", "boolean", "on or off")
        .returns("boolean", queued_answer);
    rows.fn("setProperty", pp_set_property, "(name, prop, value)",
            "Queues an update of a declared material property; value is a number or an array "
            "of up to 4 numbers.")
        .param("name", "string", "effect name")
        .param("prop", "string", "property name")
        .param("value", "number|table", "number or vector")
        .returns("boolean", queued_answer);
    rows.fn("list", pp_list, "()", "Every registered effect name in priority order.")
        .returns("{string}", "effect names");
    rows.fn("status", pp_status, "()",
            "Every registered effect in chain order with name, enabled, priority, layer, error, "
            "shader and pending.")
        .returns("{table}", "effect records");
    rows.fn("setTexture", pp_set_texture, "(name, prop, path)",
            "Binds a texture to a declared texture property.")
        .param("name", "string", "effect name")
        .param("prop", "string", "texture property")
        .param("path", "string", "a texture path or texture name the texture cache resolves")
        .returns("boolean", queued_answer);
    rows.fn("setSampler", pp_set_sampler, "(name, opts)",
            "Configures the effect's user sampler: filter 'linear' or 'nearest', wrap (alias "
            "address) 'clamp', 'repeat' or 'mirror'.")
        .param("name", "string", "effect name")
        .param("opts", "table", "{ filter, wrap }")
        .returns("boolean", queued_answer);
    return rows.take();
}

std::vector<ApiFunctionBuilder> runtime_res_functions() {
    // The kinds named in these descriptions repeat kRenderEffectTablesResourceKinds and have to be
    // changed with it.
    tables::BindingRows rows("runtimeRes", {.internal_signatures = true});
    rows.fn("register", rr_register, "(kind, id)",
            "Records a runtime-created GPU resource under (kind, id), stamped with the current "
            "creation origin. kind is material, mesh, texture, fx or ui.")
        .param("kind", "string", "resource kind")
        .param("id", "string", "runtime id, key or guid")
        .returns("boolean", "true");
    rows.fn("unregister", rr_unregister, "(kind, id)", "Drops a resource from the registry.")
        .param("kind", "string", "resource kind")
        .param("id", "string", "runtime id")
        .returns("boolean", "true");
    rows.fn("list", rr_list, "() -> { { kind, id, origin, owner? }, ... }",
            "Every recorded resource with its creation origin.")
        .returns("table", "resource records");
    return rows.take();
}

std::vector<ApiFunctionBuilder> environment_functions() {
    tables::BindingRows rows("environment");
    // Adds the x, y and z parameters after whatever was declared before it, so it must be called
    // at the point where position_args starts reading.
    auto position = [](ApiFunctionBuilder& b) {
        b.param("x", "number", "world x")
            .param("y", "number", "world y")
            .param("z", "number", "world z");
    };
    {
        auto& b = rows.fn("capture", env_capture, "(slot, x, y, z)",
                          "Bakes the scene into probe slot from the world position.");
        b.param("slot", "number", "0-based probe slot");
        position(b);
        b.returns("boolean", "true once queued");
    }
    {
        auto& b = rows.fn(
            "captureToAsset", env_capture_to_asset, "(name, slot, x, y, z)",
            "The same bake, and reads the six faces back as PNG under the result key name; poll "
            "takeCaptureResult(name).");
        b.param("name", "string", "result key");
        b.param("slot", "number", "0-based probe slot");
        position(b);
        b.returns("boolean", "true once queued");
    }
    rows.fn("takeCaptureResult", env_take_capture_result, "(name)",
            "The six PNG faces { px, nx, py, ny, pz, nz } of a finished captureToAsset, "
            "returned exactly once; nil while not ready.")
        .param("name", "string", "result key")
        .returns("table?", "the faces");
    {
        auto& b = rows.fn("uploadFaces", env_upload_faces, "(slot, px, nx, py, ny, pz, nz)",
                          "Uploads six PNG faces into probe slot without rendering the scene.");
        b.param("slot", "number", "0-based probe slot");
        // The faces are declared in the order env_upload_faces reads them, from stack slot 2 to 7,
        // and that loop stores them under index 0 to 5.
        for (const char* face : {"px", "nx", "py", "ny", "pz", "nz"})
            b.param(face, "string", "PNG bytes");
        b.returns("boolean", "true once queued");
    }
    rows.fn("setProbes", env_set_probes, "(probes)",
            "Sets the active probes' blend data: an array of { x, y, z, radius } (or { position "
            "= {x,y,z}, radius = r }), element i for cube slot i.")
        .param("probes", "table", "probe blend data")
        .returns("boolean", "true once queued");
    return rows.take();
}

std::vector<ApiFunctionBuilder> probe_volume_functions() {
    // Both handlers act on the stored volume map directly; no command is queued, and the change is
    // seen at the next probe_volumes call.
    tables::BindingRows rows("probeVolume");
    rows.fn("set", pv_set, "(key, volume)",
            "Publishes or replaces the volume under key: { boundsMin, boundsMax, res, sh }, sh "
            "36 floats per probe, X fastest, then Y, then Z.")
        .param("key", "string", "field asset key")
        .param("volume", "table", "bounds, resolution and SH field")
        .returns("boolean", "true once queued");
    rows.fn("remove", pv_remove, "(key)",
            "Retracts the volume under key; the empty key clears every volume.")
        .param("key", "string", "field asset key, or \"\"")
        .returns("boolean", "true once queued");
    return rows.take();
}

}  // namespace vorn::scripting
