// entity.spawn and entity.despawn in their least form: the write is queued for the mutation
// router and spawn hands back the new entity's proxy at once, so that a script can act on
// the entity in the same statement.

#include "vorn_scripting/ffi/entity_spawn.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include <fmt/format.h>
#include <luau/api.hpp>
#include <luau/api_many.hpp>
#include <nlohmann/json.hpp>

#include "vorn_scripting/binding_support.hpp"
#include "vorn_scripting/commands/entity.hpp"
#include "vorn_scripting/commands/transform.hpp"
#include "vorn_scripting/context_queries.hpp"
#include "vorn_scripting/cstr.hpp"
#include "vorn_scripting/entity_marks.hpp"
#include "vorn_scripting/ffi_callbacks/component_proxy.hpp"
#include "vorn_scripting/ffi_callbacks/entity_cache.hpp"
#include "vorn_scripting/ffi_callbacks/entity_world.hpp"
#include "vorn_scripting/ffi_callbacks/raise_error.hpp"
#include "vorn_scripting/locks.hpp"
#include "vorn_scripting/mutation.hpp"
#include "vorn_scripting/mutation_queue.hpp"

#include "vorn_log/log.hpp"

namespace vorn::scripting {
namespace {

std::optional<std::string> string_at(lua_State* L, int index) {
    if (lua_type(L, index) != LUA_TSTRING) return std::nullopt;
    size_t length = 0;
    const char* text = lua_tolstring(L, index, &length);
    // Up to the first NUL, found in the VM's text: the copy is made once, at its final length.
    if (const void* nul = std::memchr(text, '\0', length))
        length = static_cast<std::size_t>(static_cast<const char*>(nul) - text);
    return std::string(text, length);
}

std::optional<std::string> string_field(lua_State* L, int table, const char* name) {
    lua_getfield(L, table, name);
    auto out = string_at(L, -1);
    lua_pop(L, 1);
    return out;
}

// An entity id given as text or as a proxy (its `id`, else `__id`).
std::optional<std::string> entity_ref_at(lua_State* L, int index) {
    if (auto text = string_at(L, index)) return text;
    if (lua_type(L, index) != LUA_TTABLE) return std::nullopt;
    index = lua_absindex(L, index);
    if (auto id = string_field(L, index, "id")) return id;
    return string_field(L, index, "__id");
}

std::optional<std::string> entity_ref_field(lua_State* L, int table, const char* name) {
    lua_getfield(L, table, name);
    auto out = entity_ref_at(L, -1);
    lua_pop(L, 1);
    return out;
}

constexpr std::size_t kMintedIdSize = 20;

// Writes a fresh "ent_" id into `text`.
void mint_script_entity_id(char (&text)[kMintedIdSize]);

// Default names count up across every VM of the process: "entity_1", "entity_2", ...
std::atomic<std::uint64_t>& spawn_name_counter() {
    static std::atomic<std::uint64_t> counter{1};
    return counter;
}

// ---- The spawn options ---------------------------------------------------------------------

// The options table of entity.spawn and entity.spawnSynced, as its parameter documents it.
// read_spawn_options is the one reader; kSpawnOptionsType and kSpawnOptionsText describe
// what it reads.
struct SpawnOptions {
    // The name is read straight into the command's; this says whether one was given.
    bool named = false;
    bool hidden = false;
    std::optional<bool> temporary;
    std::optional<bool> synced;
    bool active = true;
    std::optional<std::string> parent;
    std::optional<std::string> scene_owner;
    std::optional<std::string> id;
    std::optional<MutationVec3> position;
    std::optional<MutationVec3> scale;
    std::optional<MutationQuat> rotation;
    int components = 0;  // stack index of the components table; 0 without one
};

constexpr const char* kSpawnOptionsType =
    "{ name?: string, hidden?: boolean, parent?: string | entityProxy, temporary?: boolean, id?: "
    "string, position?: "
    "{ x: number, y: number, z: number } | { number }, rotation?: { x: number, y: number, z: "
    "number, w: number } | { "
    "number }, scale?: number | { x: number, y: number, z: number } | { number }, components?: { "
    "[string]: table } }";

constexpr const char* kSpawnOptionsText =
    "Options: components=component types to attach to the new entity, keyed by type name with each "
    "value the "
    "component's init table (the same pair `component.add` takes; attached in sorted type order, "
    "and an add that "
    "fails raises), hidden=start invisible in inspector, parent=parent entity ID or proxy (a "
    "spawn/find result can "
    "be passed directly), temporary=skip this entity (and descendants) from scene/world saves, "
    "position/rotation/scale=place the entity's Transform at spawn (position & scale are vec3, or "
    "scale a uniform "
    "number; rotation is a quaternion), id=restore a previously-assigned entity id (used by "
    "scene_loader to "
    "preserve ids across reloads; user-spawn sites should leave this unset so the engine mints a "
    "fresh id). An "
    "unrecognised key is rejected loudly.";

constexpr std::array<std::string_view, 12> kSpawnOptionKeys = {
    "name",        "hidden", "temporary", "synced",   "active", "parent",
    "scene_owner", "id",     "position",  "rotation", "scale",  "components"};

std::optional<float> number_index(lua_State* L, int table, int index) {
    lua_rawgeti(L, table, index);
    std::optional<float> out;
    if (lua_type(L, -1) == LUA_TNUMBER) out = static_cast<float>(lua_tonumber(L, -1));
    lua_pop(L, 1);
    return out;
}

// N finite floats from the named fields, else from t[1]..t[N]; none otherwise.
template <std::size_t N>
std::optional<std::array<float, N>> components_at(lua_State* L, int index,
                                                  const std::array<const char*, N>& keys) {
    if (lua_type(L, index) != LUA_TTABLE) return std::nullopt;
    index = lua_absindex(L, index);
    std::array<float, N> out{};
    bool named = true;
    for (std::size_t i = 0; i < N && named; ++i) {
        // A value of the Luau number type (a numeric string is not one).
        auto value = tables::number_field(L, index, keys[i]);
        if (value) out[i] = static_cast<float>(*value);
        named = value.has_value();
    }
    if (!named) {
        for (std::size_t i = 0; i < N; ++i) {
            auto value = number_index(L, index, static_cast<int>(i + 1));
            if (!value) return std::nullopt;
            out[i] = *value;
        }
    }
    for (float value : out)
        if (!std::isfinite(value)) return std::nullopt;
    return out;
}

std::optional<MutationVec3> vec3_at(lua_State* L, int index) {
    auto parts = components_at<3>(L, index, {"x", "y", "z"});
    if (!parts) return std::nullopt;
    return MutationVec3{(*parts)[0], (*parts)[1], (*parts)[2]};
}

bool present(lua_State* L, int table, const char* key) {
    lua_getfield(L, table, key);
    const bool out = !lua_isnil(L, -1);
    lua_pop(L, 1);
    return out;
}

std::optional<std::string> non_empty(std::optional<std::string> text) {
    if (text && text->empty()) return std::nullopt;
    return text;
}

void read_option_table(lua_State* L, int table, SpawnOptions& options, std::string& name);

// Reads and checks every option before anything is created, so that a bad option leaves
// nothing behind. Raises the option's error. A name given is written into `name`.
SpawnOptions read_spawn_options(lua_State* L, std::string& name) {
    SpawnOptions options;
    int table = 0;
    const int first = lua_type(L, 1);
    if (first == LUA_TTABLE)
        table = 1;
    else if (lua_gettop(L) >= 2 && lua_type(L, 2) == LUA_TTABLE)
        table = 2;
    if (first == LUA_TSTRING) {
        // Read straight into the option: every spawn by name passes this way.
        std::size_t length = 0;
        const char* text = lua_tolstring(L, 1, &length);
        if (const void* nul = std::memchr(text, '\0', length))
            length = static_cast<std::size_t>(static_cast<const char*>(nul) - text);
        if (length > 0) {
            name.assign(text, length);
            options.named = true;
        }
    }
    if (table != 0) read_option_table(L, table, options, name);
    return options;
}

// The options table, out of line: a spawn by name alone, the common one, runs none of it.
[[gnu::noinline]] void read_option_table(lua_State* L, int table, SpawnOptions& options,
                                         std::string& name) {
    if (auto given = non_empty(string_field(L, table, "name"))) {
        if (options.named)
            raise_lua_message(L,
                              "entity.spawn: name given twice — as the first argument and as "
                              "`name` in the options. "
                              "Pass it once.");
        name = std::move(*given);
        options.named = true;
    }
    options.hidden = tables::bool_field(L, table, "hidden").value_or(false);
    options.temporary = tables::bool_field(L, table, "temporary");
    options.synced = tables::bool_field(L, table, "synced");
    options.active = tables::bool_field(L, table, "active").value_or(true);
    options.parent = non_empty(entity_ref_field(L, table, "parent"));
    options.scene_owner = non_empty(string_field(L, table, "scene_owner"));
    options.id = non_empty(entity_ref_field(L, table, "id"));

    if (present(L, table, "position")) {
        lua_getfield(L, table, "position");
        options.position = vec3_at(L, -1);
        lua_pop(L, 1);
        if (!options.position)
            raise_lua_message(L,
                              "entity.spawn: `position` must be a vec3 ({ x = , y = , z = } or { "
                              "x, y, z }) of finite "
                              "numbers");
    }
    if (present(L, table, "scale")) {
        lua_getfield(L, table, "scale");
        if (lua_type(L, -1) == LUA_TNUMBER) {
            const float s = static_cast<float>(lua_tonumber(L, -1));
            lua_pop(L, 1);
            if (!std::isfinite(s))
                raise_lua_message(L, "entity.spawn: `scale` must be a finite number or a vec3");
            options.scale = MutationVec3{s, s, s};
        } else {
            options.scale = vec3_at(L, -1);
            lua_pop(L, 1);
            if (!options.scale)
                raise_lua_message(L,
                                  "entity.spawn: `scale` must be a finite number or a vec3 ({ x = "
                                  ", y = , z = } or "
                                  "{ x, y, z })");
        }
    }
    if (present(L, table, "rotation")) {
        lua_getfield(L, table, "rotation");
        auto parts = components_at<4>(L, -1, {"x", "y", "z", "w"});
        lua_pop(L, 1);
        float n = 0.0f;
        if (parts) {
            const auto& q = *parts;
            n = std::fma(q[3], q[3], std::fma(q[2], q[2], std::fma(q[1], q[1], q[0] * q[0])));
        }
        if (!parts || !(n > 0.0001f))
            raise_lua_message(
                L,
                "entity.spawn: `rotation` must be a quaternion ({ x = , y = , z = , w = } or "
                "{ x, y, z, w }) of finite numbers");
        const float inverse = 1.0f / std::sqrt(n);
        const auto& q = *parts;
        options.rotation =
            MutationQuat{q[0] * inverse, q[1] * inverse, q[2] * inverse, q[3] * inverse};
    }

    // Unknown keys are checked after the values, so a bad value is reported first.
    lua_pushnil(L);
    while (lua_next(L, table) != 0) {
        lua_pop(L, 1);
        if (lua_type(L, -1) != LUA_TSTRING) continue;
        const std::string key = *string_at(L, -1);
        if (std::find(kSpawnOptionKeys.begin(), kSpawnOptionKeys.end(), key) ==
            kSpawnOptionKeys.end()) {
            lua_pop(L, 1);
            raise_lua_message(
                L, fmt::format(
                       "entity.spawn: unknown option '{}'. Valid options: name, hidden, temporary, "
                       "synced, active, parent, scene_owner, id, position, rotation, scale, "
                       "components.",
                       key));
        }
    }
    lua_getfield(L, table, "components");
    if (lua_type(L, -1) == LUA_TTABLE)
        options.components = lua_absindex(L, -1);  // stays on the stack
    else
        lua_pop(L, 1);
}

// Attaches the components option through the proxy on top of the stack, in sorted type order.
void attach_spawn_components(lua_State* L, int components) {
    const int proxy = lua_gettop(L);
    std::vector<std::string> types;
    lua_pushnil(L);
    while (lua_next(L, components) != 0) {
        lua_pop(L, 1);
        if (lua_type(L, -1) == LUA_TSTRING) types.push_back(*string_at(L, -1));
    }
    std::sort(types.begin(), types.end());
    for (const std::string& type : types) {
        if (lua_getfield(L, proxy, "component") != LUA_TTABLE)
            raise_lua_message(L,
                              "entity.spawn: `components` needs the entity's component surface, "
                              "which this entity does "
                              "not expose");
        if (lua_getfield(L, -1, "add") != LUA_TFUNCTION)
            raise_lua_message(
                L, "entity.spawn: `components` needs `component.add`, which is not available");
        lua_pushlstring(L, type.data(), type.size());
        lua_pushlstring(L, type.data(), type.size());
        lua_rawget(L, components);
        if (lua_pcall(L, 2, 0, 0) != 0) {
            if (lua_type(L, -1) != LUA_TSTRING) {
                lua_pop(L, 1);
                raise_lua_message(
                    L, fmt::format("entity.spawn: components.{} failed to attach", type));
            }
            raise_lua_error(L);
        }
        lua_pop(L, 1);  // the component table
    }
}

// What the code around a spawn asks of it: scene loaders and component instances run their
// code in environments that carry `__scene_owner`, `__spawn_temporary` and `__spawn_synced`,
// so the entities that code spawns belong to the scene and follow its save and sync rules
// without every call site passing them.
struct SpawnContext {
    std::optional<std::string> scene_owner;
    bool temporary = false;
    bool synced = false;
};

constexpr int kSpawnContextLevels = 10;

constexpr std::array<const char*, 3> kSpawnContextKeys = {"__scene_owner", "__spawn_temporary",
                                                          "__spawn_synced"};

// Pushes the context keys as strings of this VM, kept in its registry: reading a field by its C
// name hashes and looks the name up among the VM's strings again, on every spawn.
void push_spawn_context_keys(lua_State* L) {
    static const char tag = 0;
    void* key = const_cast<char*>(&tag);
    lua_pushlightuserdata(L, key);
    if (lua_rawget(L, LUA_REGISTRYINDEX) == LUA_TTABLE) return;
    lua_pop(L, 1);
    lua_createtable(L, static_cast<int>(kSpawnContextKeys.size()), 0);
    for (std::size_t i = 0; i < kSpawnContextKeys.size(); ++i) {
        lua_pushstring(L, kSpawnContextKeys[i]);
        lua_rawseti(L, -2, static_cast<int>(i + 1));
    }
    lua_pushlightuserdata(L, key);
    lua_pushvalue(L, -2);
    lua_rawset(L, LUA_REGISTRYINDEX);
}

// The first value of each kind found in the environments of the calling functions, nearest
// first, up to kSpawnContextLevels levels. No scene layer keeps a current scene owner yet, so a
// scene owner not found stays unset.
SpawnContext resolve_spawn_context(lua_State* L) {
    static constexpr std::array<int, 3> kTypes = {LUA_TSTRING, LUA_TBOOLEAN, LUA_TBOOLEAN};
    if (!lua_checkstack(L, 8)) return SpawnContext{};
    push_spawn_context_keys(L);
    // The walk and the ordinary reads of each level's environment, in one call into the VM.
    lua_getenvfields(L, kSpawnContextLevels, -1, static_cast<int>(kTypes.size()), kTypes.data());
    SpawnContext context;
    if (lua_type(L, -3) == LUA_TSTRING) context.scene_owner = luau_read_string(L, -3);
    context.temporary = lua_toboolean(L, -2) != 0;
    context.synced = lua_toboolean(L, -1) != 0;
    lua_pop(L, 4);  // the three values and the keys
    return context;
}

// The rarer parts of a spawn are kept out of line, so that the path every spawn takes is short
// straight-line code.

[[gnu::noinline]] std::string default_spawn_name() {
    return fmt::format("entity_{}", spawn_name_counter().fetch_add(1));
}

[[gnu::noinline]] void queue_spawn_marks(ScriptHost& host, std::string_view id, bool temporary,
                                         bool synced) {
    if (temporary) {
        mark_entity_temporary(std::string(id), true);
        queue_script_mutation(host, ScriptMutationCommand(NativeInsert{
                                        std::string(id), "Temporary", std::nullopt,
                                        vorn::reflect::JsonValue(nlohmann::json::object())}));
    }
    if (synced) {
        note_pending_component(std::string(id), "SyncEntity", true);
        queue_script_mutation(host, ScriptMutationCommand(NativeInsert{
                                        std::string(id), "SyncEntity", std::nullopt,
                                        vorn::reflect::JsonValue(nlohmann::json::object())}));
        queue_script_mutation(host,
                              ScriptMutationCommand(NativeRemove{std::string(id), "SyncExclude"}));
    }
}

[[gnu::noinline]] void queue_spawn_placement(ScriptHost& host, std::string_view id,
                                             const SpawnOptions& options) {
    if (options.position)
        queue_script_mutation(
            host, ScriptMutationCommand(TransformSetPosition{std::string(id), *options.position}));
    if (options.rotation)
        queue_script_mutation(
            host, ScriptMutationCommand(TransformSetRotation{std::string(id), *options.rotation}));
    if (options.scale)
        queue_script_mutation(
            host, ScriptMutationCommand(TransformSetScale{std::string(id), *options.scale}));
}

[[gnu::noinline, gnu::cold]] int push_spawned_id(lua_State* L, int id_slot,
                                                 const std::string& error) {
    // Without the prelude's builder the id still reaches the script; there is no component
    // surface to attach the components option through.
    VORN_ERROR("[entity] entity.spawn: proxy build failed ({}); returning id string", error);
    lua_pushvalue(L, id_slot);
    return 1;
}

// entity.spawn and entity.spawnSynced: one body, the synced flag forced on for the second.
int entity_spawn_core(lua_State* L, bool synced) {
    // The command is built where it is queued from: its texts are written into it once
    // instead of moving through the options or a spawn record into the command.
    ScriptMutationCommand command(EntitySpawn{});
    EntitySpawn& spawn = *command.as<EntitySpawn>();
    SpawnOptions options = read_spawn_options(L, spawn.name);
    if (synced) options.synced = true;
    // An explicit option always wins; with all three given the stack is not walked.
    if (!options.temporary || !options.synced || !options.scene_owner) {
        SpawnContext context = resolve_spawn_context(L);
        if (!options.temporary) options.temporary = context.temporary;
        if (!options.synced) options.synced = context.synced;
        if (!options.scene_owner && context.scene_owner)
            options.scene_owner = std::move(context.scene_owner);
    }

    // Only an unnamed spawn takes a default name, so the default names count up without gaps.
    if (!options.named) spawn.name = default_spawn_name();
    const bool minted = !options.id;
    if (minted) {
        // Made at its final size from the text on the stack: one allocation, one copy.
        char text[kMintedIdSize];
        mint_script_entity_id(text);
        spawn.id.emplace(text, sizeof text);
    } else {
        spawn.id = std::move(options.id);
    }
    // The id as a Luau string, kept on this call's stack: the records below read it from there
    // and the proxy holds it, so the command takes the text itself.
    lua_pushlstring(L, spawn.id->data(), spawn.id->size());
    const int id_slot = lua_gettop(L);
    std::size_t id_length = 0;
    const char* id_text = lua_tolstring(L, id_slot, &id_length);
    const std::string_view id(id_text, id_length);
    // Mostly neither is given: the command's stay empty without an assignment.
    if (options.parent) spawn.parent = std::move(options.parent);
    if (options.scene_owner) spawn.scene_owner = std::move(options.scene_owner);
    spawn.hidden = options.hidden;
    spawn.active = options.active;
    note_script_spawn(id, minted, spawn.name, spawn.parent);
    ScriptHost& host = script_host(L);
    queue_script_mutation_in_place(host, command);

    const bool temporary = options.temporary.value_or(false);
    const bool synced_spawn = options.synced.value_or(false);
    if (temporary || synced_spawn) queue_spawn_marks(host, id, temporary, synced_spawn);
    set_entity_active(id, options.active);
    if (options.position || options.rotation || options.scale)
        queue_spawn_placement(host, id, options);
    note_spawn_settled(id, current_script_origin_label(L));

    if (auto pushed = push_entity_proxy_at(L, id_slot); !pushed)
        return push_spawned_id(L, id_slot, pushed.error());
    if (options.components != 0) attach_spawn_components(L, options.components);
    return 1;
}

}  // namespace

int entity_spawn(lua_State* L) {
    return entity_spawn_core(L, false);
}
int entity_spawn_synced(lua_State* L) {
    return entity_spawn_core(L, true);
}

namespace {

[[noreturn]] void raise_text(lua_State* L, const std::string& text) {
    lua_pushlstring(L, text.data(), text.size());
    raise_lua_error(L);
}

// The entity and everything below it are gone for the rest of the frame's lookups, before
// the router removes them.
void mark_destroying(std::string_view id) {
    note_script_despawn(id);
    for (const auto& descendant : collect_descendants_bfs(id))
        note_script_despawn(descendant);
}

// One despawn command per thread, filled again for every despawn the sink applies at once: its id
// keeps its buffer, so a script despawning thousands of entities by id allocates no text for
// them. A despawn made while the sink applies this one (a handler despawning another entity)
// takes a command of its own.
void queue_despawn(ScriptHost& host, std::string_view id) {
    struct Reused {
        ScriptMutationCommand command{EntityDespawn{}};
        bool busy = false;
    };
    thread_local Reused reused;
    EntityDespawn* despawn = reused.busy ? nullptr : reused.command.as<EntityDespawn>();
    if (despawn == nullptr) {
        queue_script_mutation(host, ScriptMutationCommand(EntityDespawn{std::string(id)}));
        return;
    }
    // Ids mostly have the length of the one before (every minted id does): written over it.
    if (despawn->id.size() == id.size())
        std::memcpy(despawn->id.data(), id.data(), id.size());
    else
        despawn->id.assign(id);
    struct Busy {
        bool& flag;
        explicit Busy(bool& f) : flag(f) { flag = true; }
        ~Busy() { flag = false; }
    } busy(reused.busy);
    queue_script_mutation_in_place(host, reused.command);
}

}  // namespace

int entity_despawn(lua_State* L) {
    // An id given as text is read in place: only a despawn that has to wait copies it.
    if (lua_type(L, 1) == LUA_TSTRING) {
        std::size_t length = 0;
        const char* text = lua_tolstring(L, 1, &length);
        if (const void* nul = std::memchr(text, '\0', length))
            length = static_cast<std::size_t>(static_cast<const char*>(nul) - text);
        const std::string_view id(text, length);
        if (!id.empty() && (id.starts_with("ent_") || id.starts_with("__"))) {
            if (!lock_table().empty() && lock_is_set(lock_target::EntityDestroy{std::string(id)}))
                raise_text(L, lock_refusal_message(lock_target::EntityDestroy{std::string(id)}));
            mark_destroying(id);
            queue_despawn(script_host(L), id);
            return 0;
        }
    }
    auto target = entity_ref_at(L, 1);
    if (!target || target->empty())
        raise_text(L, "entity.despawn() requires a string entity ID, name, or entity proxy");
    // A proxy or an id is one entity, taken as given; any other text is a name, and names are
    // not unique, so it despawns every entity that carries it.
    const bool by_name =
        lua_type(L, 1) != LUA_TTABLE && !target->starts_with("ent_") && !target->starts_with("__");
    if (!by_name) {
        const std::string id = std::move(*target);
        if (!lock_table().empty() && lock_is_set(lock_target::EntityDestroy{id}))
            raise_text(L, lock_refusal_message(lock_target::EntityDestroy{id}));
        mark_destroying(id);
        queue_despawn(script_host(L), id);
        return 0;
    }
    std::vector<std::string> ids;
    for (const auto& id : live_entity_ids())
        if (entity_display_name(id) == *target) ids.push_back(id);
    if (ids.empty())
        raise_text(
            L, fmt::format("entity.despawn('{}') \u2014 no entity found with this name", *target));
    std::size_t locked = 0;
    for (const auto& id : ids) {
        if (lock_is_set(lock_target::EntityDestroy{id})) {
            ++locked;
            continue;
        }
        mark_destroying(id);
        queue_script_mutation(L, ScriptMutationCommand(EntityDespawn{id}));
    }
    if (locked == ids.size())
        raise_text(
            L, fmt::format("entity.despawn('{}') \u2014 all {} matching {} locked; unlock() "
                           "first",
                           *target, ids.size(), ids.size() == 1 ? "entity is" : "entities are"));
    if (locked > 0)
        VORN_WARN(
            "entity.despawn('{}'): despawned {} of {} match(es); skipped {} locked (unlock() to "
            "remove)",
            *target, ids.size() - locked, ids.size(), locked);
    return 0;
}

namespace {

// The eight lower-case hex digits of v, most significant first in memory, made eight at a time:
// each nibble is spread into a byte of its own, then every byte is turned into its digit.
std::uint64_t hex_digits(std::uint32_t v) {
    std::uint64_t w = v;
    w = (w | (w << 16)) & 0x0000ffff0000ffffULL;
    w = (w | (w << 8)) & 0x00ff00ff00ff00ffULL;
    w = (w | (w << 4)) & 0x0f0f0f0f0f0f0f0fULL;
    // Now the least significant nibble is in the lowest byte: memory wants it last.
    if constexpr (std::endian::native == std::endian::little) w = __builtin_bswap64(w);
    // A byte of 10 or more carries into its bit 4 when 6 is added: those become letters.
    const std::uint64_t letters = ((w + 0x0606060606060606ULL) >> 4) & 0x0101010101010101ULL;
    return w + 0x3030303030303030ULL + letters * ('a' - '0' - 10);
}

void mint_script_entity_id(char (&text)[kMintedIdSize]) {
    // Random per process, then a counter: two ids of one process never collide.
    static const std::uint64_t seed = [] {
        std::random_device device;
        return (static_cast<std::uint64_t>(device()) << 32) ^ device() ^
               static_cast<std::uint64_t>(
                   std::chrono::steady_clock::now().time_since_epoch().count());
    }();
    static std::atomic<std::uint64_t> counter{0};
    std::uint64_t x = seed + 0x9e3779b97f4a7c15ULL * (counter.fetch_add(1) + 1);
    // splitmix64 finaliser: consecutive counters give unrelated-looking ids.
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
    x ^= x >> 31;
    // "ent_" and 16 lower-case hex digits: every spawn mints one.
    static_assert(kMintedIdSize == 4 + 2 * sizeof(std::uint64_t));
    std::memcpy(text, "ent_", 4);
    const std::uint64_t high = hex_digits(static_cast<std::uint32_t>(x >> 32));
    const std::uint64_t low = hex_digits(static_cast<std::uint32_t>(x));
    std::memcpy(text + 4, &high, sizeof high);
    std::memcpy(text + 12, &low, sizeof low);
}

}  // namespace

std::string new_script_entity_id() {
    char text[kMintedIdSize];
    mint_script_entity_id(text);
    return std::string(text, sizeof text);
}

std::string_view spawn_options_type() {
    return kSpawnOptionsType;
}
std::string_view spawn_options_text() {
    return kSpawnOptionsText;
}

}  // namespace vorn::scripting
