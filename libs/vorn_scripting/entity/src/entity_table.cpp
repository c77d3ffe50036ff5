/*
 * Gives scripts their entity functions: spawning and templates, lookup by id or name, despawning,
 * duplicating, and batched field reads and writes. Script arguments are first reduced to id
 * strings; functions that depend on existence then test them against the live entities. Structural
 * changes are noted as pending, so that later calls in the frame can take them into account, and
 * are handed over as mutation commands. Field batches instead call the engine directly through the
 * substrate callback table. Captured templates sit in per-thread state until it is reset.
 * Registration fills one table and gives it a __call, which makes entity(id) work beside
 * entity.find and the rest.
 */
#include "vorn_scripting/ffi_callbacks/entity_table.hpp"
#include "vorn_scripting/binding_support.hpp"
#include "vorn_scripting/name_filter.hpp"

#include "vorn_scripting/api_binding/api_function.hpp"
#include "vorn_scripting/component_instances_setup.hpp"
#include "vorn_scripting/context_queries.hpp"
#include "vorn_scripting/engine_callbacks/reflect_callbacks.hpp"
#include "vorn_scripting/engine_callbacks/spawn_callbacks.hpp"
#include "vorn_scripting/engine_callbacks/substrate_callbacks.hpp"
#include "vorn_scripting/engine_callbacks/transform_callbacks.hpp"
#include "vorn_scripting/entity_marks.hpp"
#include "vorn_scripting/ffi/entity_spawn.hpp"
#include "vorn_scripting/ffi_callbacks/component_proxy.hpp"
#include "vorn_scripting/ffi_callbacks/entity_cache.hpp"
#include "vorn_scripting/ffi_callbacks/entity_world.hpp"
#include "vorn_scripting/ffi_callbacks/field_kinds.hpp"
#include "vorn_scripting/ffi_callbacks/native_entity_table.hpp"
#include "vorn_scripting/ffi_callbacks/raise_error.hpp"
#include "vorn_scripting/ffi_callbacks/sync_capture.hpp"
#include "vorn_scripting/locks.hpp"
#include "vorn_scripting/lua_pull.hpp"
#include "vorn_scripting/lua_push.hpp"
#include "vorn_scripting/mutation_queue.hpp"
#include "vorn_scripting/commands/components.hpp"
#include "vorn_scripting/commands/entity.hpp"
#include "vorn_scripting/commands/transform.hpp"

#include "vorn_log/log.hpp"
#include "vorn_luau/luau_vm.hpp"

#include <luau/api.hpp>
#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <set>

namespace vorn::scripting {

namespace {

// Upper bound for one batch, shared by batchSpawn and instantiate. A larger request is cut down to
// it and not refused, so asking for 5,000,000 yields 1,000,000 entities.
constexpr double kSpawnCap = 1'000'000;

// Templates captured by entity.template, keyed by the number the script was given. Capturing adds
// entries and reset_entity_table drops them all together; nothing here removes a single template,
// so a handle stays usable until the reset.
struct EntityTableState {
    std::map<std::uint32_t, ScriptValue> templates;
    // Handles start at 1 and rise by one per capture.
    std::uint32_t next_template = 1;
};

// thread_local gives each thread its own templates and its own handle numbering. A handle captured
// on one thread therefore means nothing on another, and capture, instantiate and reset have to run
// on the same thread to see the same map.
EntityTableState& state() {
    thread_local EntityTableState s;
    return s;
}

// Passes the length explicitly, so the view needs no terminating zero and text with embedded zeros
// arrives whole. Luau makes its own copy, so the view may die after the call.
void push_text(lua_State* L, std::string_view text) {
    lua_pushlstring(L, text.data(), text.size());
}

using tables::capped_text_arg;

// Reduces a script argument to id text: a string is taken as it stands, a table is asked for its
// "id" and then its "__id". Nothing is checked for existence, so the result may be a name or the
// id of a dead entity; callers that care test entity_is_live themselves. Other types give nullopt.
std::optional<std::string> entity_ref(lua_State* L, int idx) {
    if (lua_type(L, idx) == LUA_TSTRING) return pull_string_with_cap(L, idx, DEFAULT_STRING_CAP);
    if (lua_type(L, idx) != LUA_TTABLE) return std::nullopt;
    // Made absolute so that idx goes on naming the table while field values are pushed above it;
    // entity_refs passes -1 here.
    idx = lua_absindex(L, idx);
    // The first key that holds a string wins. A non-string "id", such as a number, is passed over
    // and "__id" is tried next. Each round pops what it pushed, so the stack is level on both ways
    // out.
    for (const char* key : {"id", "__id"}) {
        lua_getfield(L, idx, key);
        auto id = lua_type(L, -1) == LUA_TSTRING ? pull_string_with_cap(L, -1, DEFAULT_STRING_CAP)
                                                 : std::nullopt;
        lua_pop(L, 1);
        if (id) return id;
    }
    return std::nullopt;
}

// The array at idx read element by element: ids, proxies or names (as given).
std::vector<std::optional<std::string>> entity_refs(lua_State* L, int idx, const char* function) {
    if (lua_type(L, idx) != LUA_TTABLE)
        raise_lua_message(L, fmt::format("entity.{}: targets must be an array", function));
    // One slot per element, empty where the element is neither a string nor a table with an id.
    // Dropping such elements would shift the ones behind them, and the batch functions pair
    // targets with values and results by position.
    std::vector<std::optional<std::string>> out;
    const int n = lua_objlen(L, idx);
    out.reserve(static_cast<std::size_t>(std::max(n, 0)));
    for (int i = 1; i <= n; ++i) {
        lua_rawgeti(L, idx, i);
        out.push_back(entity_ref(L, -1));
        lua_pop(L, 1);
    }
    return out;
}

// Leaves exactly one value on the stack in both cases, which the lua_rawseti calls of findAll and
// batchProxy count on. The fallback is a plain table with nothing but the id.
void push_proxy(lua_State* L, const std::string& id) {
    if (!push_entity_proxy(L, id)) {
        // Without the library's proxy builder the id still reaches the script.
        lua_createtable(L, 0, 1);
        push_text(L, id);
        lua_setfield(L, -2, "id");
    }
}

// Makes a Luau array from the list: item 0 goes to index 1. An empty list gives an empty table,
// not nil, so scripts can iterate the result without a check.
void push_strings(lua_State* L, const std::vector<std::string>& items) {
    lua_createtable(L, static_cast<int>(items.size()), 0);
    for (std::size_t i = 0; i < items.size(); ++i) {
        push_text(L, items[i]);
        lua_rawseti(L, -2, static_cast<int>(i + 1));
    }
}

// Reads the count for instantiate. Fractions are floored and large values capped, so 2.7 gives 2.
// Negative, NaN and infinite values raise an error, while an argument that is not convertible to a
// number reads as 0 and asks for no instances.
std::size_t capped_count(lua_State* L, int idx, const char* function) {
    const double count = lua_tonumber(L, idx);
    if (!std::isfinite(count) || count < 0)
        raise_lua_message(L,
                          fmt::format("entity.{}: count must be a non-negative number", function));
    return static_cast<std::size_t>(std::min(std::floor(count), kSpawnCap));
}

// ---- spawning ----

std::string queue_spawn(ScriptHost& host, std::string name, std::optional<std::string> parent,
                        bool hidden = false, bool active = true) {
    EntitySpawn spawn;
    // The id is minted here and not when the command is carried out, so the caller can hand it to
    // the script and address follow-up commands to it straight away.
    spawn.id = new_script_entity_id();
    spawn.name = std::move(name);
    spawn.parent = std::move(parent);
    spawn.hidden = hidden;
    spawn.active = active;
    // Copied before spawn is moved into the command; reading spawn.id afterwards would read a
    // moved-from object. The note below needs name and parent for the same reason and so also
    // comes before the move.
    const std::string id = *spawn.id;
    note_script_spawn(id, true, spawn.name, spawn.parent);
    queue_script_mutation(host, ScriptMutationCommand(std::move(spawn)));
    return id;
}

// Only a Luau number counts; fractions are cut toward 0 and anything up to 0 spawns nothing.
std::size_t batch_spawn_count(lua_State* L) {
    // Checked by type because lua_tonumber would also accept numeric text: "3" spawns nothing
    // here.
    if (lua_type(L, 1) != LUA_TNUMBER) return 0;
    const double count = std::trunc(lua_tonumber(L, 1));
    // Written as a negated comparison so that NaN, which fails every comparison, ends up at 0 too.
    // 2.9 gives 2, -3.5 gives 0, and infinity passes on to the cap below.
    if (!(count >= 1)) return 0;
    return static_cast<std::size_t>(std::min(count, kSpawnCap));
}

// Creates a run of numbered entities and returns their ids in order. There are two ways to the
// same result: the engine makes the whole batch at once, or each entity gets an id here and a
// spawn command of its own. Both note every entity as minted, pending and active, so lookups treat
// them alike. A count of 0 returns an empty array.
int entity_batch_spawn(lua_State* L) {
    const std::size_t count = batch_spawn_count(L);
    std::string prefix = "entity";
    if (lua_type(L, 2) == LUA_TSTRING) prefix = *pull_string_with_cap(L, 2, DEFAULT_STRING_CAP);
    const std::string origin = current_script_origin(L).label;
    // Inside queue() the writes wait for the batch; otherwise the engine creates the entities
    // at once when it can, all together or one by one.
    const bool deferred = in_queue_scope(L);
    std::vector<std::string> ids;
    if (count > 0) {
        std::optional<std::vector<std::string>> made;
        // Inside a queue scope the immediate path is not even tried. made then stays empty, just
        // as when spawn_entities_now returns nothing, and both cases go to the one-by-one branch.
        if (!deferred) made = spawn_entities_now(script_host(L), prefix, count, "");
        if (made) {
            ids = std::move(*made);
            for (std::size_t i = 0; i < ids.size(); ++i) {
                // Fresh ids the engine minted: written only in the edit session that made them,
                // they leave its records with the entity.
                note_minted_entity(ids[i]);
                set_entity_active(ids[i], true);
                // Ties ids to names by position: with the prefix "crate", ids[0] is noted as
                // crate1 and ids[1] as crate2. The other branch counts from 1 to reach the same
                // names.
                note_pending_spawn(ids[i], fmt::format("{}{}", prefix, i + 1), std::nullopt);
            }
        } else {
            ids.reserve(count);
            for (std::size_t i = 1; i <= count; ++i) {
                const std::string name = fmt::format("{}{}", prefix, i);
                // Minting the id up front lets it be returned to the script whether the spawn
                // command is carried out now or later.
                const std::string id = new_script_entity_id();
                note_minted_entity(id);
                note_pending_spawn(id, name, std::nullopt);
                EntitySpawn spawn;
                spawn.id = id;
                spawn.name = name;
                queue_script_mutation(L, ScriptMutationCommand(std::move(spawn)));
                set_entity_active(id, true);
                ids.push_back(id);
            }
        }
        // Runs after both branches, so each id is settled under the origin label read once at the
        // top, however it was created.
        for (const auto& id : ids)
            note_spawn_settled(id, origin);
    }
    push_strings(L, ids);
    return 1;
}

// Optional init data as JSON. A missing or non-table argument gives nullopt, which is different
// from an empty table: that one still counts as data.
std::optional<vorn::reflect::JsonValue> data_arg(lua_State* L, int idx) {
    if (lua_type(L, idx) != LUA_TTABLE) return std::nullopt;
    ScriptValue value = pull_script_value_with_cap(L, idx, LARGE_STRING_CAP);
    // An empty Luau table cannot be told from an empty array and arrives as one. Component data is
    // keyed by field, so it is turned into an object; otherwise {} would become [] in JSON.
    if (value.as_array() && value.as_array()->empty()) value = ScriptValue(ScriptObject{});
    return script_value_to_json_value(value);
}

// Collects every target that can take the component into one command instead of queuing a command
// per entity. Targets have to be ids or proxies; names are not looked up here, unlike in
// batchDespawn.
int entity_batch_add_component(lua_State* L) {
    auto targets = entity_refs(L, 1, "batchAddComponent");
    const std::string type = capped_text_arg(L, 2);
    if (type.empty())
        raise_lua_message(L, "entity.batchAddComponent: type_name must name a component type");
    ScriptComponentBatchAdd add;
    add.type = type;
    add.data = data_arg(L, 3);
    // Remembers ids already taken in this call, so a target listed twice is added and counted
    // once: with A and B live and lacking the type, { A, B, A } returns 2.
    std::set<std::string> seen;
    for (const auto& target : targets) {
        // The order matters: the empty slot is ruled out before *target is read, and liveness
        // before the component is asked for.
        if (!target || !entity_is_live(*target) || entity_has_component(*target, type)) continue;
        if (!seen.insert(*target).second) continue;
        add.targets.push_back(*target);
        note_pending_component(*target, type, true);
    }
    // Read before add is moved into the command, since the moved-from list may no longer have its
    // size. With no target left, nothing is queued and 0 is returned.
    const auto added = add.targets.size();
    if (added > 0) queue_script_mutation(L, ScriptMutationCommand(std::move(add)));
    lua_pushnumber(L, static_cast<double>(added));
    return 1;
}

// Keys a template may hold: only what instances can share. Name, parent and the transform belong
// to the single instance and are accepted just as overrides.
const std::set<std::string> kTemplateKeys = {"components", "ecs",    "temporary",
                                             "active",     "hidden", "attributes"};
// All the template keys plus name, position, rotation, scale and parent. A key added to the
// template set has to be added here as well if instances are to override it, and queue_instance
// has to read it.
const std::set<std::string> kOverrideKeys = {"name",       "position",   "rotation", "scale",
                                             "parent",     "temporary",  "active",   "hidden",
                                             "attributes", "components", "ecs"};

// Returns the first key outside the allowed set, so an error names one offender at a time even
// when there are several. nullopt means that all keys are accepted.
std::optional<std::string> unknown_key(const ScriptObject& object,
                                       const std::set<std::string>& allowed) {
    for (const auto& [key, _] : object)
        if (!allowed.contains(key)) return key;
    return std::nullopt;
}

// Joins the keys with ", " for error messages. std::set iterates in sorted order, so the text is
// stable: the template keys come out as "active, attributes, components, ecs, hidden, temporary".
std::string key_list(const std::set<std::string>& keys) {
    std::string out;
    for (const auto& k : keys)
        out += (out.empty() ? "" : ", ") + k;
    return out;
}

// Returns a copy, and an empty object for anything that is not an object, including the empty
// array that an empty Luau table turns into. Being a value, the result can be looped over directly
// in a range-for, which keeps it alive for the whole loop.
ScriptObject as_object(const ScriptValue& value) {
    if (const auto* object = value.as_object()) return *object;
    return {};
}

// A native component value as the ecs library's constructors make it: the type name under
// "__ecsRust", the data table under "__ecsData" (anything else there is no data).
std::optional<std::pair<std::string, ScriptValue>> ecs_value(const ScriptObject& entry) {
    auto type = entry.find("__ecsRust");
    if (type == entry.end() || !type->second.as_string() || type->second.as_string()->empty())
        return std::nullopt;
    // Missing or non-table data is not an error: the component is still wanted, with an empty
    // object as its data. Only a missing, non-string or empty type name makes the entry no native
    // value at all.
    auto data = entry.find("__ecsData");
    return std::pair{*type->second.as_string(), data != entry.end() && data->second.as_object()
                                                    ? data->second
                                                    : ScriptValue(ScriptObject{})};
}

// "ecs" entries: ecs.X{...} values, { type = name, value = data } (or data under "data"), or a
// map name -> data.
std::map<std::string, ScriptValue> ecs_entries(const ScriptValue& value) {
    // Keyed by type, so one entity gets a component type once. In the array form a later entry
    // replaces an earlier one of the same type whole: { type = "A", value = { x = 1 } } followed
    // by { type = "A", value = { x = 2 } } leaves only x = 2.
    std::map<std::string, ScriptValue> out;
    if (const auto* array = value.as_array()) {
        for (const auto& item : *array) {
            const auto* entry = item.as_object();
            if (!entry) continue;
            // Tried before the "type" row, so an entry that carries both forms counts as a native
            // value.
            if (auto native = ecs_value(*entry)) {
                out[native->first] = std::move(native->second);
                continue;
            }
            auto type = entry->find("type");
            if (type == entry->end() || !type->second.as_string()) continue;
            // "value" has precedence over "data". A row with neither still names a component and
            // gets an empty object.
            auto data = entry->find("value");
            if (data == entry->end()) data = entry->find("data");
            out[*type->second.as_string()] =
                data == entry->end() ? ScriptValue(ScriptObject{}) : data->second;
        }
    } else if (const auto* map = value.as_object()) {
        for (const auto& [type, data] : *map) {
            const auto* entry = data.as_object();
            // In the map form a native value brings its own type name, and that name is used
            // instead of the map key. Any other value is taken as the data for the key, of
            // whatever kind it is.
            if (auto native = entry ? ecs_value(*entry) : std::nullopt)
                out[native->first] = std::move(native->second);
            else
                out[type] = data;
        }
    }
    return out;
}

// Checks a template once and stores it as a value under a new handle. Validation is done here so
// that a mistake shows at the capture and not again for each instance. Every error is raised
// before the handle is taken, so a refused template leaves the state unchanged.
int entity_template_capture(lua_State* L) {
    ScriptValue def = pull_script_value_with_cap(L, 1, LARGE_STRING_CAP);
    // {} arrives as an empty array; as an object it is a valid template with no defaults. A list
    // with elements stays an array and is refused by the next check.
    if (def.as_array() && def.as_array()->empty()) def = ScriptValue(ScriptObject{});
    if (!def.as_object())
        raise_lua_message(L, "entity.template: def must be a table of template keys");
    if (auto key = unknown_key(*def.as_object(), kTemplateKeys))
        raise_lua_message(L, fmt::format("entity.template: unknown key '{}' (accepted: {})", *key,
                                         key_list(kTemplateKeys)));
    // A native entry that is neither an ecs.X{...} value nor a { type, value } row would be
    // dropped from every instance without a word: refuse it here, once.
    if (auto ecs = def.as_object()->find("ecs"); ecs != def.as_object()->end())
        if (const auto* entries = ecs->second.as_array())
            for (const auto& item : *entries) {
                const auto* entry = item.as_object();
                // A row counts as typed by its "type" string alone. Data may be missing, because
                // ecs_entries then supplies an empty object.
                const bool typed =
                    entry && entry->contains("type") && entry->at("type").as_string() != nullptr;
                // An empty table arrives as an empty array.
                if ((entry || item.as_array()) && !typed && !(entry && ecs_value(*entry)))
                    raise_lua_message(L,
                                      "entity.template: def.ecs must be an array of ecs "
                                      "component values (e.g. ecs.Mesh{...})");
            }
    // Every instance would carry the same component: a type nothing can attach is refused here,
    // before ids are handed out for entities that would silently lack it.
    if (auto found = def.as_object()->find("components"); found != def.as_object()->end())
        if (const auto* components = found->second.as_object()) {
            // Rebuilds the component map under the names that resolve_component_type_arg returns,
            // so instances need no further resolving. Should two keys resolve to the same type,
            // the one visited later wins.
            ScriptObject resolved;
            for (const auto& [key, data] : *components) {
                std::string type = resolve_component_type_arg(L, key, "entity.template");
                if (!is_attachable_component_type(type))
                    raise_lua_message(L,
                                      fmt::format("entity.template: '{}' is not a registered "
                                                  "component type. Use asset.list(\"component\") "
                                                  "to see available types.",
                                                  key));
                resolved[std::move(type)] = data;
            }
            // def is reached through const pointers, so the object is copied, changed and put
            // back. components points into the old def and must not be used after the assignment.
            ScriptObject object = *def.as_object();
            object["components"] = ScriptValue(std::move(resolved));
            def = ScriptValue(std::move(object));
        }
    auto& s = state();
    // The handle is taken only now, after all checks. A Luau number is a double and holds any
    // 32-bit handle exactly.
    const std::uint32_t handle = s.next_template++;
    s.templates[handle] = std::move(def);
    lua_pushnumber(L, handle);
    return 1;
}

// Reads a vector from { x, y, z } by key or from an array by position. Keys must all be present
// and numeric; an array may be longer than three, and the surplus is ignored. uniform_number
// allows one number for all axes, as scale uses it: 2 becomes (2, 2, 2), whereas a position of 2
// gives nullopt.
std::optional<MutationVec3> vec3_of(const ScriptValue& value, bool uniform_number) {
    if (const auto* n = value.as_number(); n && uniform_number)
        return MutationVec3{static_cast<float>(*n), static_cast<float>(*n), static_cast<float>(*n)};
    std::vector<double> parts;
    if (const auto* object = value.as_object()) {
        for (const char* key : {"x", "y", "z"}) {
            auto found = object->find(key);
            if (found == object->end() || !found->second.as_number()) return std::nullopt;
            parts.push_back(*found->second.as_number());
        }
    } else if (const auto* array = value.as_array(); array && array->size() >= 3) {
        for (std::size_t i = 0; i < 3; ++i) {
            if (!(*array)[i].as_number()) return std::nullopt;
            parts.push_back(*(*array)[i].as_number());
        }
    } else {
        return std::nullopt;
    }
    // Infinity and NaN are valid Luau numbers, so having three numbers is not enough: a component
    // that is not finite makes the whole vector invalid.
    for (double p : parts)
        if (!std::isfinite(p)) return std::nullopt;
    return MutationVec3{static_cast<float>(parts[0]), static_cast<float>(parts[1]),
                        static_cast<float>(parts[2])};
}

// Reads a quaternion by key or by position like vec3_of, with all four parts required, and returns
// it at unit length. Scripts may therefore pass any multiple of a rotation: (1, 1, 1, 1) has
// length 2 and becomes (0.5, 0.5, 0.5, 0.5).
std::optional<MutationQuat> quat_of(const ScriptValue& value) {
    std::vector<double> parts;
    if (const auto* object = value.as_object()) {
        for (const char* key : {"x", "y", "z", "w"}) {
            auto found = object->find(key);
            if (found == object->end() || !found->second.as_number()) return std::nullopt;
            parts.push_back(*found->second.as_number());
        }
    } else if (const auto* array = value.as_array(); array && array->size() >= 4) {
        for (std::size_t i = 0; i < 4; ++i) {
            if (!(*array)[i].as_number()) return std::nullopt;
            parts.push_back(*(*array)[i].as_number());
        }
    } else {
        return std::nullopt;
    }
    const double length = std::sqrt(parts[0] * parts[0] + parts[1] * parts[1] +
                                    parts[2] * parts[2] + parts[3] * parts[3]);
    // One test covers several inputs: NaN or infinity in any part makes the length non-finite, and
    // (0, 0, 0, 0) has no direction to normalize and would divide by zero.
    if (!std::isfinite(length) || length == 0) return std::nullopt;
    return MutationQuat{
        static_cast<float>(parts[0] / length), static_cast<float>(parts[1] / length),
        static_cast<float>(parts[2] / length), static_cast<float>(parts[3] / length)};
}

// One instance of a template, its overrides already merged: the spawn, then its transform,
// markers, attributes and components, in that order, so that the router applies them together.
std::optional<std::string> queue_instance(ScriptHost& host, const ScriptObject& def,
                                          const ScriptObject& over, std::string& id,
                                          bool check_only) {
    // An override hides the template value entirely, even if it has the wrong type: the checks
    // below then fall to their built-in default and not back to the template. The pointer refers
    // into over or def and is valid as long as they are unchanged.
    auto pick = [&](const char* key) -> const ScriptValue* {
        if (auto found = over.find(key); found != over.end()) return &found->second;
        if (auto found = def.find(key); found != def.end()) return &found->second;
        return nullptr;
    };
    // Name stays "Entity" unless the override has a string. A template cannot supply one, as its
    // accepted keys do not include name.
    std::string name = "Entity";
    if (const auto* n = pick("name"); n && n->as_string()) name = *n->as_string();
    std::optional<std::string> parent;
    // Accepts an id string or a table with a string "id", which is how a proxy names itself. Other
    // values are ignored and leave the instance without a parent.
    if (const auto* p = pick("parent")) {
        if (p->as_string())
            parent = *p->as_string();
        else if (const auto* o = p->as_object(); o && o->contains("id") && o->at("id").as_string())
            parent = *o->at("id").as_string();
    }
    // Only a real boolean changes the defaults: hidden needs true and active needs false. hidden =
    // 1 leaves the entity visible, and active = 0 leaves it active.
    const bool hidden = pick("hidden") && pick("hidden")->as_bool() && *pick("hidden")->as_bool();
    const bool active =
        !(pick("active") && pick("active")->as_bool() && !*pick("active")->as_bool());

    std::optional<MutationVec3> position, scale;
    std::optional<MutationQuat> rotation;
    // Conversion and check in one condition: an absent key skips it and leaves position empty,
    // while a present but unusable value returns the message. An empty optional thus later means
    // "not given" and no command is queued for it. Rotation and scale work the same way.
    if (const auto* v = pick("position"); v && !(position = vec3_of(*v, false)))
        return "position must be { x, y, z } or { x, y, z } array";
    if (const auto* v = pick("rotation"); v && !(rotation = quat_of(*v)))
        return "rotation must be a non-zero quaternion { x, y, z, w }";
    if (const auto* v = pick("scale"); v && !(scale = vec3_of(*v, true)))
        return "scale must be a number or { x, y, z }";
    // End of the dry run. Nothing above this line has side effects, and id has not been written;
    // checks that can fail must stay above it, or instantiate could stop with part of a batch
    // queued.
    if (check_only) return std::nullopt;

    // The spawn goes first and sets id, to which all commands below are addressed.
    id = queue_spawn(host, name, parent, hidden, active);
    if (position)
        queue_script_mutation(host, ScriptMutationCommand(TransformSetPosition{id, *position}));
    if (rotation)
        queue_script_mutation(host, ScriptMutationCommand(TransformSetRotation{id, *rotation}));
    if (scale) queue_script_mutation(host, ScriptMutationCommand(TransformSetScale{id, *scale}));
    if (const auto* t = pick("temporary"); t && t->as_bool() && *t->as_bool()) {
        // The mark is set in the script side's own set, and the command adds the matching native
        // component. Only a boolean true does this, so an override of temporary = false switches
        // off a template's true.
        temporary_entities().insert(id);
        queue_script_mutation(host, ScriptMutationCommand(NativeInsert{
                                        id, "Temporary", std::nullopt,
                                        vorn::reflect::JsonValue(nlohmann::json::object())}));
    }
    // Attributes and per-type data: the instance's values over the template's shared defaults.
    ScriptObject attributes =
        def.contains("attributes") ? as_object(def.at("attributes")) : ScriptObject{};
    // Merged key by key, unlike the picked values above: template { hp = 10, team = "a" } with
    // override { hp = 5 } gives { hp = 5, team = "a" }. Each remaining attribute is then noted and
    // queued as its own command.
    if (over.contains("attributes"))
        for (const auto& [k, v] : as_object(over.at("attributes")))
            attributes[k] = v;
    for (const auto& [key, value] : attributes) {
        note_attribute_set(id, key, value);
        queue_script_mutation(host, ScriptMutationCommand(EntityAttributeSet{
                                        id, key, script_value_to_json_value(value)}));
    }
    // Combines the template's and the instance's data per component type. With ecs set, both sides
    // go through ecs_entries, which understands several notations; otherwise they are read as a
    // plain map from type to data. Types found on just one side are kept as they are.
    auto merged = [&](const char* key, bool ecs) {
        std::map<std::string, ScriptValue> out =
            def.contains(key)
                ? (ecs ? ecs_entries(def.at(key)) : std::map<std::string, ScriptValue>{})
                : std::map<std::string, ScriptValue>{};
        if (!ecs && def.contains(key))
            for (const auto& [t, d] : as_object(def.at(key)))
                out[t] = d;
        auto layer = over.contains(key)
                         ? (ecs ? ecs_entries(over.at(key)) : std::map<std::string, ScriptValue>{})
                         : std::map<std::string, ScriptValue>{};
        if (!ecs && over.contains(key))
            for (const auto& [t, d] : as_object(over.at(key)))
                layer[t] = d;
        for (auto& [type, data] : layer) {
            auto base = out.find(type);
            // Fields are merged one level deep. Template Model = { model = "cube", tint = 1 } with
            // override Model = { tint = 2 } gives { model = "cube", tint = 2 }; a nested table in
            // the override replaces the nested table below it. If either side is not an object,
            // the override's value is taken whole.
            if (base != out.end() && base->second.as_object() && data.as_object()) {
                ScriptObject combined = *base->second.as_object();
                for (const auto& [k, v] : *data.as_object())
                    combined[k] = v;
                base->second = ScriptValue(std::move(combined));
            } else {
                out[type] = data;
            }
        }
        return out;
    };
    // Native components are queued before script components. Within each group the order is that
    // of the type names, because merged returns a std::map, and not the order in which the script
    // wrote them.
    for (auto& [type, data] : merged("ecs", true)) {
        note_pending_component(id, type, true);
        queue_script_mutation(host, ScriptMutationCommand(NativeInsert{
                                        id, type, std::nullopt, script_value_to_json_value(data)}));
    }
    for (auto& [type, data] : merged("components", false)) {
        note_pending_component(id, type, true);
        ScriptComponentAdd add;
        add.entity = id;
        add.type = type;
        // Null data leaves add.data unset, so the command says that no data was given instead of
        // passing a JSON null.
        if (!data.is_null()) add.data = script_value_to_json_value(data);
        queue_script_mutation(host, ScriptMutationCommand(std::move(add)));
    }
    return std::nullopt;
}

// Works in two passes over the instances. The first calls fn, stores each override and runs
// queue_instance as a check; the second runs it again to queue. Script errors and bad values can
// therefore surface only while nothing has been queued.
int entity_instantiate(lua_State* L) {
    const auto handle = static_cast<std::uint32_t>(lua_tonumber(L, 1));
    auto found = state().templates.find(handle);
    if (found == state().templates.end())
        raise_lua_message(
            L, fmt::format("entity.instantiate: no template with handle {}", lua_tonumber(L, 1)));
    // A copy, so template captures made by fn while the loop runs cannot affect the definition in
    // use.
    const ScriptObject def = as_object(found->second);
    const std::size_t count = capped_count(L, 2, "instantiate");
    const bool has_fn = lua_type(L, 3) == LUA_TFUNCTION;
    // Every override is gathered and checked before anything is queued, so a failing fn or a
    // bad override leaves no half batch behind.
    std::vector<ScriptObject> overrides(count);
    for (std::size_t i = 1; i <= count; ++i) {
        ScriptObject& over = overrides[i - 1];
        if (has_fn) {
            // lua_call pops the function and its argument and leaves one result, which is popped
            // below. fn is pushed anew for each instance and gets its 1-based number.
            lua_pushvalue(L, 3);
            lua_pushnumber(L, static_cast<double>(i));
            lua_call(L, 1, 1);
            // A table is converted into a C++ value before it is popped, so fn may return the same
            // table each time and change it between calls. nil means no overrides for this
            // instance; other results raise.
            if (lua_type(L, -1) == LUA_TTABLE) {
                ScriptValue value = pull_script_value_with_cap(L, -1, LARGE_STRING_CAP);
                over = as_object(value);
            } else if (!lua_isnil(L, -1)) {
                raise_lua_message(
                    L,
                    fmt::format(
                        "entity.instantiate: fn({}) must return a table of overrides or nil", i));
            }
            lua_pop(L, 1);
            // Checked for each instance, since fn may return different keys each time. The message
            // lists the accepted keys.
            if (auto key = unknown_key(over, kOverrideKeys))
                raise_lua_message(
                    L, fmt::format("entity.instantiate: unknown override '{}' (accepted: {})", *key,
                                   key_list(kOverrideKeys)));
        }
        // Only there to satisfy the signature: the check pass returns before it writes an id.
        std::string unused;
        if (auto problem = queue_instance(script_host(L), def, over, unused, true))
            raise_lua_message(L, fmt::format("entity.instantiate: instance {}: {}", i, *problem));
    }
    std::vector<std::string> ids;
    ids.reserve(count);
    // Same arguments as in the check pass, so the value checks that passed there pass again and
    // the returned message needs no look. Ids are collected in instance order.
    for (const auto& over : overrides) {
        std::string id;
        queue_instance(script_host(L), def, over, id, false);
        ids.push_back(std::move(id));
    }
    push_strings(L, ids);
    return 1;
}

// ---- lookup ----

bool is_glob(const std::string& text) {
    return text.find_first_of("*?") != std::string::npos;
}

// "ent_" and 16 hex digits: the shape of an engine-minted id (it says nothing of existence).
bool is_entity_id_shape(std::string_view text) {
    // 4 characters of prefix plus 16 digits make 20. Testing the length first also makes substr(4)
    // valid. Letters may be in either case, as std::isxdigit accepts both.
    if (text.size() != 20 || !text.starts_with("ent_")) return false;
    // The cast is needed because std::isxdigit is undefined for negative values, and plain char
    // may be signed.
    for (char c : text.substr(4))
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

// Scans the live entities in the order live_entity_ids lists them, so with equal names the first
// in that order is the one entity.find returns. The cost grows with the number of live entities,
// once per call.
std::vector<std::string> matching(const std::string& query, bool first_only) {
    std::vector<std::string> out;
    const bool glob = is_glob(query);
    for (const auto& id : live_entity_ids()) {
        const std::string name = entity_display_name(id);
        // A glob is matched against names only, so "ent_*" does not list entities by id. Plain
        // text matches an id or a name, both in full and with case respected.
        const bool hit = glob ? glob_matches(query, name) : (id == query || name == query);
        if (!hit) continue;
        out.push_back(id);
        // Stops the scan at the first hit, which saves the name lookups for the remaining entities
        // when the caller needs just one.
        if (first_only) break;
    }
    return out;
}

int entity_find(lua_State* L) {
    auto hits = matching(capped_text_arg(L, 1), true);
    if (hits.empty())
        lua_pushnil(L);
    else
        push_proxy(L, hits.front());
    return 1;
}

// nil and a missing argument both mean every live entity; any other argument goes through
// matching. No hit gives an empty array, while entity.find answers nil.
int entity_find_all(lua_State* L) {
    std::vector<std::string> hits;
    if (lua_isnoneornil(L, 1))
        hits = live_entity_ids();
    else
        hits = matching(capped_text_arg(L, 1), false);
    lua_createtable(L, static_cast<int>(hits.size()), 0);
    for (std::size_t i = 0; i < hits.size(); ++i) {
        push_proxy(L, hits[i]);
        lua_rawseti(L, -2, static_cast<int>(i + 1));
    }
    return 1;
}

// Answers by id. A name would simply give false and hide the mistake, so a string that turns out
// to name a live entity raises an error with the right call in it.
int entity_exists(lua_State* L) {
    auto id = entity_ref(L, 1);
    if (!id) raise_lua_message(L, "entity.exists expects an entity id or proxy");
    if (entity_is_live(*id)) {
        lua_pushboolean(L, 1);
        return 1;
    }
    // Limits the name lookup to strings that look like a name. Proxies, patterns, reserved "__"
    // ids and anything shaped like a minted id skip it, so asking about a despawned id answers
    // false without an error and without scanning the names.
    if (lua_type(L, 1) == LUA_TSTRING && !is_glob(*id) && !id->starts_with("__") &&
        !is_entity_id_shape(*id)) {
        if (auto found = matching(*id, true); !found.empty())
            raise_lua_message(
                L,
                fmt::format("entity.exists takes an entity id or proxy, and '{0}' is the name of "
                            "a live entity ({1}). Resolve the name to an id with "
                            "`entity.find(\"{0}\").id`, or test the lookup itself with "
                            "`entity.find(\"{0}\") ~= nil`.",
                            *id, found.front()));
    }
    lua_pushboolean(L, 0);
    return 1;
}

// For functions that cannot go on without an id. It guarantees only that the argument had the form
// of one; whether the entity is live is not checked.
std::string id_arg(lua_State* L, int idx, const char* function) {
    auto id = entity_ref(L, idx);
    if (!id) raise_lua_message(L, fmt::format("entity.{} expects an entity id or proxy", function));
    return *id;
}

// Answers with the id text, not a proxy. The same holds for getChildren and getDescendants, which
// return arrays of ids.
int entity_get_parent(lua_State* L) {
    auto parent = scripted_parent_id(id_arg(L, 1, "getParent"));
    if (parent)
        push_text(L, *parent);
    else
        lua_pushnil(L);
    return 1;
}

int entity_get_children(lua_State* L) {
    push_strings(L, entity_child_ids(id_arg(L, 1, "getChildren")));
    return 1;
}

int entity_get_descendants(lua_State* L) {
    push_strings(L, entity_descendant_ids(id_arg(L, 1, "getDescendants")));
    return 1;
}

// ---- despawn and duplicate ----

int entity_batch_despawn(lua_State* L) {
    auto targets = entity_refs(L, 1, "batchDespawn");
    // Guards against counting or despawning an entity twice, for example when it is listed by its
    // id and again by its name. Its size is the return value.
    std::set<std::string> queued;
    std::size_t locked = 0;
    for (const auto& target : targets) {
        if (!target) continue;
        std::vector<std::string> ids;
        // A live id always means that one entity. Only text that is no live id is tried as a name,
        // and then it selects every live entity that bears it: "crate" with three live crates
        // queues three despawns.
        if (entity_is_live(*target))
            ids.push_back(*target);
        else
            for (const auto& id : live_entity_ids())
                if (entity_display_name(id) == *target) ids.push_back(id);
        for (const auto& id : ids) {
            if (queued.contains(id)) continue;
            // The lock is tested per entity, so in a group found by name the unlocked ones still
            // go. Skipped ones are only tallied for the log line and do not raise.
            if (lock_is_set(lock_target::EntityDestroy{id})) {
                ++locked;
                continue;
            }
            queued.insert(id);
            note_pending_despawn(id);
            queue_script_mutation(L, ScriptMutationCommand(EntityDespawn{id}));
        }
    }
    if (locked > 0)
        VORN_INFO("[entity.batchDespawn] skipped {} destroy-locked entit{}", locked,
                  locked == 1 ? "y" : "ies");
    lua_pushnumber(L, static_cast<double>(queued.size()));
    return 1;
}

// The live public fields of every script component on the source and its descendants, so
// that the copy starts from what the source holds now rather than from the data its
// components were added with. Computed fields are derived, never written, so they are left
// out; an instance without a public proxy has nothing to copy.
std::vector<DuplicateOverride> snapshot_subtree_fields(lua_State* L, const std::string& root) {
    // Root first, then the descendants in breadth-first order. Root is added by hand, which means
    // collect_descendants_bfs is relied on to leave it out.
    std::vector<std::string> subtree{root};
    for (auto& id : collect_descendants_bfs(root))
        subtree.push_back(std::move(id));
    std::vector<DuplicateOverride> out;
    for (const auto& entity_id : subtree) {
        for (const auto& entry : entity_instances(L, entity_id)) {
            // Entries without readable fields are skipped, not recorded as empty, so the copy gets
            // no override for them.
            auto fields = public_field_values(L, entry.env_ref);
            if (!fields || !fields->as_object()) continue;
            auto& values = std::get<ScriptObject>(fields->data);
            // Computed fields are recognised by their value: a string that starts with the marker
            // prefix. They are erased from this snapshot only; the source component is not
            // touched.
            std::erase_if(values, [](const auto& field) {
                const auto* text = field.second.as_string();
                return text && text->starts_with(kComputedMarkerPrefix);
            });
            // Keyed by the source entity's id plus module path and instance name, which tells
            // apart several components on one entity and entities within the subtree.
            out.push_back(DuplicateOverride{entity_id, entry.module_path, entry.instance_name,
                                            script_value_to_json_value(*fields)});
        }
    }
    return out;
}

// Queues the copy of an entity and returns the new id at once. The copy is noted as a pending
// spawn with the source's parent, position and component types, so that calls made right
// afterwards can already work with it.
int entity_duplicate(lua_State* L) {
    // An argument that is no id at all gives nil without a log entry; an id that is not live also
    // gives nil but logs a warning, since that is probably a stale id.
    auto source = entity_ref(L, 1);
    if (!source) {
        lua_pushnil(L);
        return 1;
    }
    if (!entity_is_live(*source)) {
        VORN_WARN(
            "[entity] entity.duplicate('{}') -- no entity with this id exists, so there is "
            "nothing to copy and nil is returned. Check entity.exists(id) first, or pass the id "
            "entity.spawn / entity.find handed back.",
            *source);
        lua_pushnil(L);
        return 1;
    }
    std::string name;
    // A missing or empty name falls back to the source's name with a suffix: "crate" becomes
    // "crate (copy)". Copying that copy gives "crate (copy) (copy)".
    if (auto given = pull_string_with_cap(L, 2, DEFAULT_STRING_CAP); given && !given->empty())
        name = *given;
    else
        name = entity_display_name(*source) + " (copy)";
    EntityDuplicate duplicate;
    duplicate.source_id = *source;
    duplicate.new_id = new_script_entity_id();
    duplicate.new_name = name;
    // Taken now, while the call runs, so later changes to the source's fields do not reach the
    // copy through these overrides.
    duplicate.overrides = snapshot_subtree_fields(L, *source);
    // Kept aside because duplicate is moved into the command at the end while the id is still
    // needed for the notes and the return value.
    const std::string id = duplicate.new_id;
    note_pending_spawn(id, name, scripted_parent_id(*source));
    // The copy stands where its source stands from this call on, not at the origin until the
    // router has made it.
    if (auto at = pending_position(*source)) {
        note_pending_position(id, (*at)[0], (*at)[1], (*at)[2]);
    } else if (const auto* table = transform_callbacks(L); table && table->context) {
        if (auto found = table->get_position(table->context, *source); found.found)
            note_pending_position(id, found.x, found.y, found.z);
    }
    // Notes the source's component types for the copy itself; components of descendants are not
    // noted here.
    for (const auto& type : entity_component_names(*source))
        note_pending_component(id, type, true);
    queue_script_mutation(L, ScriptMutationCommand(std::move(duplicate)));
    push_text(L, id);
    return 1;
}

// ---- batched reads and writes ----
// Every batch function crosses into the engine through the substrate table in one call; without
// the table they answer their defaults (nil entries, 0) and touch nothing.

// A binding id: a number converted to unsigned 64-bit, negatives giving 0, values above the
// range the maximum.
std::uint64_t binding_arg(lua_State* L, int idx) {
    const double value = lua_tonumber(L, idx);
    // The negated form sends NaN to 0 along with zero and negatives.
    if (!(value > 0)) return 0;
    // The literal is rounded to 2^64 as a double, one above the largest 64-bit value. Anything
    // from there on has to be caught before the cast, since converting an out-of-range double to
    // an integer is undefined. Below it fractions are dropped, so 3.9 gives 3.
    if (value >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(value);
}

// A CPU buffer: its id as a number, or the handle substrate.createBuffer made.
std::optional<std::uint64_t> buffer_arg(lua_State* L, int idx) {
    if (lua_type(L, idx) == LUA_TNUMBER) return binding_arg(L, idx);
    if (lua_type(L, idx) != LUA_TTABLE) return std::nullopt;
    lua_getfield(L, idx, "__kind");
    // A string under "__kind" is what marks a table as a buffer handle. An ordinary values table
    // lacks it, and this lets batchWrite tell the two apart when both are tables.
    const bool handle = lua_type(L, -1) == LUA_TSTRING;
    lua_pop(L, 1);
    if (!handle) return std::nullopt;
    lua_getfield(L, idx, "id");
    // A handle needs a numeric id. Without one the result is nullopt, and callers treat the
    // argument as no buffer.
    auto id = lua_type(L, -1) == LUA_TNUMBER ? std::optional(binding_arg(L, -1)) : std::nullopt;
    lua_pop(L, 1);
    return id;
}

// The id texts of a target array; entries that are neither ids nor proxies resolve to nothing.
std::vector<std::string> target_ids(lua_State* L, int idx, const char* function) {
    std::vector<std::string> out;
    // An unresolved entry keeps its slot as empty text, so element i of the ids still belongs to
    // element i of the values or results. Removing it would give the following entities their
    // neighbour's value.
    for (auto& ref : entity_refs(L, idx, function))
        out.push_back(ref.value_or(""));
    return out;
}

// The views point into the strings of ids. The vector has to outlive them and stay unchanged until
// the engine call has returned.
std::vector<std::string_view> views_of(const std::vector<std::string>& ids) {
    return std::vector<std::string_view>(ids.begin(), ids.end());
}

void push_read_results(lua_State* L, std::size_t count,
                       const std::vector<std::optional<vorn::reflect::JsonValue>>& results) {
    lua_createtable(L, static_cast<int>(count), 0);
    // Bounded by both sizes, as results is empty when the engine slot was missing. Entries without
    // a value are left out and read as nil at their index, so with three targets and no second
    // value, index 3 still holds the third.
    for (std::size_t i = 0; i < count && i < results.size(); ++i) {
        if (!results[i] || !push_script_value(L, script_value_from_json(*results[i]))) continue;
        lua_rawseti(L, -2, static_cast<int>(i + 1));
    }
}

// Strict about the type: a number is not turned into text, as Luau's own string conversion would
// do. The batch functions rely on this to see whether component and field were given.
std::optional<std::string> string_arg(lua_State* L, int idx) {
    if (lua_type(L, idx) != LUA_TSTRING) return std::nullopt;
    return pull_string_with_cap(L, idx, DEFAULT_STRING_CAP);
}

// Field kind codes of the classification slot: 1 float, 13 vector, 15 quaternion.
constexpr std::uint8_t kFloatField = 1;
constexpr std::uint8_t kVectorField = 13;
constexpr std::uint8_t kQuaternionField = 15;

std::uint8_t field_kind(const SubstrateCallbackTable& table, std::string_view component,
                        std::string_view field) {
    // 255 stands for an unknown kind. It equals none of the three codes above, so without the slot
    // a field takes the path for other kinds.
    return table.batch_field_kind ? table.batch_field_kind(table.context, component, field) : 255;
}

// Reads one number from a table, by raw index when slot is above 0 and by key otherwise. A missing
// value comes back as 0; is_number tells it apart from a real 0 for callers that need another
// default.
double number_field(lua_State* L, int idx, int slot, const char* key, bool* is_number = nullptr) {
    if (slot > 0)
        lua_rawgeti(L, idx, slot);
    else
        lua_getfield(L, idx, key);
    const bool number = lua_type(L, -1) == LUA_TNUMBER;
    const double value = lua_tonumber(L, -1);
    lua_pop(L, 1);
    if (is_number) *is_number = number;
    return value;
}

// The type of element 1 decides the notation for the whole record, so indices and keys cannot be
// mixed: { 1, y = 2 } is read by index and its y is not looked at.
bool positional(lua_State* L, int idx) {
    lua_rawgeti(L, idx, 1);
    const bool number = lua_type(L, -1) == LUA_TNUMBER;
    lua_pop(L, 1);
    return number;
}

// Element i of the values table as a vector record: [1..3] when [1] is a number, else .x .y .z.
BatchVec3Value vector_record(lua_State* L, int values, int i) {
    BatchVec3Value record;
    lua_rawgeti(L, values, i);
    if (lua_type(L, -1) == LUA_TTABLE) {
        // The absolute index stays correct while the helpers push and pop above the element.
        const int element = lua_gettop(L);
        const bool by_index = positional(L, element);
        bool z_number = false;
        record.present = 1;
        record.x = static_cast<float>(number_field(L, element, by_index ? 1 : 0, "x"));
        record.y = static_cast<float>(number_field(L, element, by_index ? 2 : 0, "y"));
        const double z = number_field(L, element, by_index ? 3 : 0, "z", &z_number);
        record.z = z_number ? static_cast<float>(z) : 0.0f;
    }
    lua_pop(L, 1);
    return record;
}

BatchQuatValue quaternion_record(lua_State* L, int values, int i) {
    BatchQuatValue record;
    lua_rawgeti(L, values, i);
    if (lua_type(L, -1) == LUA_TTABLE) {
        const int element = lua_gettop(L);
        const bool by_index = positional(L, element);
        const char* keys[] = {"x", "y", "z", "w"};
        float parts[4];
        for (int k = 0; k < 4; ++k) {
            bool number = false;
            const double value = number_field(L, element, by_index ? k + 1 : 0, keys[k], &number);
            // A missing part takes its value from the identity rotation: 0 for x, y and z, 1 for
            // w. An empty table therefore reads as (0, 0, 0, 1). Unlike in quat_of, the values are
            // passed on without being normalized.
            parts[k] = number ? static_cast<float>(value) : (k == 3 ? 1.0f : 0.0f);
        }
        record = {1, parts[0], parts[1], parts[2], parts[3]};
    }
    lua_pop(L, 1);
    return record;
}

// Only an actual number is marked present; numeric text is not converted.
BatchF32Value float_record(lua_State* L, int values, int i) {
    lua_rawgeti(L, values, i);
    BatchF32Value record;
    if (lua_type(L, -1) == LUA_TNUMBER) record = {1, static_cast<float>(lua_tonumber(L, -1))};
    lua_pop(L, 1);
    return record;
}

std::optional<vorn::reflect::JsonValue> json_record(lua_State* L, int values, int i) {
    lua_rawgeti(L, values, i);
    std::optional<vorn::reflect::JsonValue> record;
    // nil is kept apart from all other values: it gives an empty record, meaning that this entity
    // is not written. false and 0 are values and are converted.
    if (!lua_isnil(L, -1))
        record = script_value_to_json_value(pull_script_value_with_cap(L, -1, LARGE_STRING_CAP));
    lua_pop(L, 1);
    return record;
}

// Reads exactly count records, whatever the length of the table: slots past its end are nil and
// come back as absent records. The engine thus gets one record for each target. Luau indices start
// at 1, hence i + 1.
template <class Record, class Parse>
std::vector<Record> records_of(lua_State* L, int values, std::size_t count, Parse parse) {
    std::vector<Record> out;
    out.reserve(count);
    for (std::size_t i = 0; i < count; ++i)
        out.push_back(parse(L, values, static_cast<int>(i + 1)));
    return out;
}

// Picks the engine slot by the field's kind. Without a callback table, or without the slot for
// that kind, it returns 0 silently; a kind with no buffer path is logged, because there the script
// has to use another function.
std::uint32_t write_from_buffer(lua_State* L, std::uint64_t binding, const std::string& component,
                                const std::string& field, std::uint64_t buffer) {
    const auto* table = substrate_callbacks(L);
    if (!table) return 0;
    switch (field_kind(*table, component, field)) {
        case kVectorField:
            return table->batch_write_vec3_bound_from_buffer
                       ? table->batch_write_vec3_bound_from_buffer(table->context, binding,
                                                                   component, field, buffer)
                       : 0;
        case kQuaternionField:
            return table->batch_write_quat_bound_from_buffer
                       ? table->batch_write_quat_bound_from_buffer(table->context, binding,
                                                                   component, field, buffer)
                       : 0;
        default:
            VORN_ERROR(
                "[entity.batchWriteFromBuffer] field {}.{} doesn't have a buffer-source path (only "
                "Vec3/Quat "
                "today). Use entity.batchWriteBound(binding, ...) with a values table instead.",
                component, field);
            return 0;
    }
}

// Counterpart of write_from_buffer with the same parameter list, which is what lets
// buffer_transfer take either of them as its transfer argument.
std::uint32_t read_to_buffer(lua_State* L, std::uint64_t binding, const std::string& component,
                             const std::string& field, std::uint64_t buffer) {
    const auto* table = substrate_callbacks(L);
    if (!table) return 0;
    switch (field_kind(*table, component, field)) {
        case kVectorField:
            return table->batch_read_vec3_bound
                       ? table->batch_read_vec3_bound(table->context, binding, component, field,
                                                      buffer)
                       : 0;
        case kQuaternionField:
            return table->batch_read_quat_bound
                       ? table->batch_read_quat_bound(table->context, binding, component, field,
                                                      buffer)
                       : 0;
        default:
            VORN_ERROR(
                "[entity.batchReadToBuffer] field {}.{} doesn't have a typed buffer-read path "
                "(only Vec3/Quat "
                "today). Use entity.batchRead(...) for the JSON fallback.",
                component, field);
            return 0;
    }
}

int push_count(lua_State* L, std::uint32_t count) {
    lua_pushnumber(L, static_cast<double>(count));
    return 1;
}

// The buffer forms: (binding, component, field, buffer) with exactly these types, else 0.
int buffer_transfer(lua_State* L,
                    std::uint32_t (*transfer)(lua_State*, std::uint64_t, const std::string&,
                                              const std::string&, std::uint64_t)) {
    auto component = string_arg(L, 2);
    auto field = string_arg(L, 3);
    // All arguments are read before any is judged. Wrong types answer 0 and do not raise, so a
    // script sees a failed transfer only by its count.
    auto buffer = buffer_arg(L, 4);
    if (lua_type(L, 1) != LUA_TNUMBER || !component || !field || !buffer) return push_count(L, 0);
    return push_count(L, transfer(L, binding_arg(L, 1), *component, *field, *buffer));
}

// Two functions in one, told apart by the type of the first argument: a number is a binding and
// copies into a buffer, returning a count; an array of ids returns an array of values. Mixing the
// two, a binding without a buffer or ids with one, raises.
int entity_batch_read(lua_State* L) {
    if (lua_type(L, 1) == LUA_TNUMBER) {
        if (lua_isnoneornil(L, 4))
            raise_lua_message(L,
                              "entity.batchRead: a binding reads into a buffer: "
                              "entity.batchRead(binding, component, field, buffer)");
        return buffer_transfer(L, read_to_buffer);
    }
    if (!lua_isnoneornil(L, 4))
        raise_lua_message(
            L, "entity.batchRead: a buffer sink requires a binding from ecs.bindEntities");
    const auto ids = target_ids(L, 1, "batchRead");
    const auto views = views_of(ids);
    const auto* table = substrate_callbacks(L);
    std::vector<std::optional<vorn::reflect::JsonValue>> results;
    auto component = string_arg(L, 2);
    auto field = string_arg(L, 3);
    // How much is read depends on which arguments are there: neither gives a snapshot per entity,
    // a component alone its table, component and field the single value. A field without a
    // component falls under the first case. If the slot is missing, results stays empty and the
    // script gets an empty table.
    if (table && !component && table->batch_read_ids) {
        results = table->batch_read_ids(table->context, views.data(), views.size());
    } else if (table && component && !field && table->batch_read_ids_component) {
        results =
            table->batch_read_ids_component(table->context, views.data(), views.size(), *component);
    } else if (table && component && field && table->batch_read_ids_field) {
        results = table->batch_read_ids_field(table->context, views.data(), views.size(),
                                              *component, *field);
    }
    push_read_results(L, ids.size(), results);
    return 1;
}

// batchWrite and batchWriteBound: the field's kind picks the typed slot; ids fall back to
// JSON values, a binding has no JSON path.
int batch_write(lua_State* L, bool bound) {
    std::vector<std::string> ids;
    // Raises if the first argument is not a table. The checks below answer 0 instead, without an
    // error.
    if (!bound) ids = target_ids(L, 1, "batchWrite");
    const std::uint64_t binding = bound ? binding_arg(L, 1) : 0;
    auto component = string_arg(L, 2);
    auto field = string_arg(L, 3);
    if (!component || !field || lua_type(L, 4) != LUA_TTABLE) return push_count(L, 0);
    const auto* table = substrate_callbacks(L);
    if (!table) return push_count(L, 0);
    const std::uint8_t kind = field_kind(*table, *component, *field);
    // As many records as targets: the id count, or the binding's length.
    std::size_t count = ids.size();
    if (bound) {
        auto length = table->entity_binding_len ? table->entity_binding_len(table->context, binding)
                                                : std::nullopt;
        // If the engine gives no length for the binding, the values table's own length has to do.
        count = length ? *length : static_cast<std::size_t>(std::max(lua_objlen(L, 4), 0));
    }
    const auto views = views_of(ids);
    if (kind == kVectorField) {
        auto records = records_of<BatchVec3Value>(L, 4, count, vector_record);
        // Null for a binding, so that a binding without its bound slot ends in the 0 below and
        // does not fall into the call meant for ids.
        auto slot = bound ? nullptr : table->batch_write_vec3_typed;
        if (bound && table->batch_write_vec3_bound)
            return push_count(
                L, table->batch_write_vec3_bound(table->context, binding, *component, *field,
                                                 records.data(), records.size()));
        return push_count(L, slot ? slot(table->context, views.data(), views.size(), *component,
                                         *field, records.data(), records.size())
                                  : 0);
    }
    if (kind == kQuaternionField) {
        auto records = records_of<BatchQuatValue>(L, 4, count, quaternion_record);
        auto slot = bound ? nullptr : table->batch_write_quat_typed;
        if (bound && table->batch_write_quat_bound)
            return push_count(
                L, table->batch_write_quat_bound(table->context, binding, *component, *field,
                                                 records.data(), records.size()));
        return push_count(L, slot ? slot(table->context, views.data(), views.size(), *component,
                                         *field, records.data(), records.size())
                                  : 0);
    }
    // Single floats have a typed path for bindings only. With ids they go on to the JSON path at
    // the end like any other kind.
    if (bound && kind == kFloatField) {
        auto records = records_of<BatchF32Value>(L, 4, count, float_record);
        return push_count(
            L, table->batch_write_f32_bound
                   ? table->batch_write_f32_bound(table->context, binding, *component, *field,
                                                  records.data(), records.size())
                   : 0);
    }
    // Must stay behind the typed branches and ahead of the JSON one: what arrives here with a
    // binding has no ids that batch_write_ids could use.
    if (bound) {
        VORN_ERROR(
            "[entity.batchWrite] bound-path JSON fallback not supported — component={} field={} "
            "isn't a "
            "recognized typed kind",
            *component, *field);
        return push_count(L, 0);
    }
    auto records = records_of<std::optional<vorn::reflect::JsonValue>>(L, 4, count, json_record);
    return push_count(
        L, table->batch_write_ids
               ? table->batch_write_ids(table->context, views.data(), views.size(), *component,
                                        *field, records.data(), records.size())
               : 0);
}

// A first argument that is a number is a binding; then the fourth decides between copying from a
// buffer and writing a values table. Everything else is treated as an array of ids.
int entity_batch_write(lua_State* L) {
    if (lua_type(L, 1) == LUA_TNUMBER) {
        // A binding with a typed buffer source moves the buffer's elements.
        if (lua_type(L, 4) == LUA_TNUMBER || buffer_arg(L, 4))
            return buffer_transfer(L, write_from_buffer);
        return batch_write(L, true);
    }
    return batch_write(L, false);
}

// Goes to the bound path whatever the first argument is; binding_arg turns a non-number, for
// instance a table, into 0.
int entity_batch_write_bound(lua_State* L) {
    return batch_write(L, true);
}

int entity_batch_write_from_buffer(lua_State* L) {
    return buffer_transfer(L, write_from_buffer);
}

int entity_batch_read_to_buffer(lua_State* L) {
    return buffer_transfer(L, read_to_buffer);
}

int entity_batch_proxy(lua_State* L) {
    const auto refs = entity_refs(L, 1, "batchProxy");
    lua_createtable(L, static_cast<int>(refs.size()), 0);
    for (std::size_t i = 0; i < refs.size(); ++i) {
        // Targets that are not live leave a gap, so the proxy at index i belongs to target i.
        // Scripts have to expect nil between entries.
        if (!refs[i] || !entity_is_live(*refs[i])) continue;
        push_proxy(L, *refs[i]);
        lua_rawseti(L, -2, static_cast<int>(i + 1));
    }
    return 1;
}

// Reserved engine ids ("__...") are the world's own: live when the world says so, or when no
// world answers.
bool engine_id_exists(lua_State* L, std::string_view id) {
    const ReflectCallbackTable* reflect = reflect_callbacks(L);
    // Without the callback the answer is yes, because refusing would make engine ids unusable
    // wherever no world is attached.
    if (!reflect || !reflect->entity_exists) return true;
    return reflect->entity_exists(reflect->context, id);
}

// Has no fallback table as push_proxy does: entity(id) either yields a real proxy or nil.
int push_proxy_or_nil(lua_State* L, const std::string& id) {
    if (!push_entity_proxy(L, id)) lua_pushnil(L);
    return 1;
}

// entity(idOrProxy), receiver first. Never raises: a script that indexes the nil it gets fails
// at that index, so the cause is logged here.
int entity_call(lua_State* L) {
    lua_checkstack(L, 45);
    std::optional<std::string> id;
    if (lua_type(L, 2) == LUA_TTABLE) {
        lua_getfield(L, 2, "id");
        if (lua_type(L, -1) == LUA_TSTRING) id = pull_string_with_cap(L, -1, DEFAULT_STRING_CAP);
        lua_pop(L, 1);
    } else if (lua_type(L, 2) == LUA_TSTRING) {
        id = pull_string_with_cap(L, 2, DEFAULT_STRING_CAP);
    } else if (lua_type(L, 2) == LUA_TNUMBER) {
        size_t length = 0;
        // Converts the number to text, so 42 looks up the id "42". lua_tolstring changes the stack
        // slot itself into a string, which does no harm as the slot is not used as a number later.
        const char* text = lua_tolstring(L, 2, &length);
        if (text) id = std::string(text, length);
    }
    if (!id) {
        VORN_ERROR("[entity] entity() requires a string entity ID or entity proxy{}",
                   lua_isnoneornil(L, 2)
                       ? " (received nil — entity.find(name) returns nil when no entity matches; "
                         "check before calling entity(...))"
                       : "");
        lua_pushnil(L);
        return 1;
    }
    // A reserved id the world denies is not given up here; it goes through the normal lookup below
    // and fails there with a log entry.
    if (id->starts_with("__") && engine_id_exists(L, *id)) return push_proxy_or_nil(L, *id);
    // Known: spawned this frame or in the cache (a row despawned this frame included).
    auto known = [&] { return entity_is_pending_spawn(*id) || entity_cache_row(*id) != nullptr; };
    bool found = known();
    // The cache is synchronised only after a miss, which keeps the common call on a known entity
    // cheap. The lookup then has to be repeated, as the first answer was based on the old rows.
    if (!found) {
        sync_entity_cache();
        found = known();
    }
    if (found) return push_proxy_or_nil(L, *id);
    // The shape of the id tells which mistake is likelier. A minted-looking id was probably valid
    // once, so the script's stack trace is added; other text is probably a name, so the message
    // points to entity.find.
    if (is_entity_id_shape(*id)) {
        const char* trace = lua_debugtrace(L);
        VORN_ERROR(
            "[entity] entity('{}') returned nil — id format indicates this came from "
            "entity.spawn / entity.find / a proxy, so the entity was queued but never committed "
            "(per-frame mutation cap, despawn cascade, world.load between calls) or has since "
            "been despawned. The next .method() on the result will fail with 'attempt to index "
            "nil with …' — that error's actual root cause is here:\n{}",
            *id, trace ? trace : "");
    } else {
        VORN_ERROR(
            "[entity] entity('{}') -- no entity with this id exists. entity() takes an id or "
            "proxy, NOT a name — to look up by name use entity.find(name) (returns the proxy or "
            "nil). Or entity.spawn() to create one.",
            *id);
    }
    lua_pushnil(L);
    return 1;
}

// Only pairs entity_spawn with its signature and help text. The type and description of opts are
// fetched from spawn_options_type and spawn_options_text, so they are not repeated here.
void spawn_row(tables::BindingRows& rows) {
    rows.fn("spawn", entity_spawn, "(nameOrOpts?, opts?) -> entityProxy",
            "Spawn a new entity and return its PROXY (the same value entity(id) yields) — act "
            "on it immediately (`entity.spawn(name).component.add(...)`, `.localPosition = "
            "...`) with no second entity(id) round trip. The proxy still exposes `.id` for the "
            "rare site that needs the raw string. An entity with no components carries only a "
            "Transform and is invisible; pass `components` to give it the components that make "
            "it visible in the same call — `entity.spawn { name = \"crate\", components = { "
            "Model = { model = \"cube\" } } }` — or add them afterwards through the returned "
            "proxy. Mirrors entity.find / entity.findAll, which also return proxies. The "
            "options table can be passed on its own with the name inside it — `entity.spawn { "
            "name = \"turret\", position = { 1, 2, 3 } }` is the same call as "
            "`entity.spawn(\"turret\", { position = { 1, 2, 3 } })`.")
        .optional_param(
            "nameOrOpts", "string | table",
            "Display name for the entity, or the options table itself — `entity.spawn { name = "
            "..., position = ... }` is the single-table form of `entity.spawn(name, opts)`.")
        .optional_param("opts", std::string(spawn_options_type()),
                        std::string(spawn_options_text()))
        .returns("entityProxy",
                 "Proxy for the new entity (carries .id, .component, transform properties, etc.)");
}

void spawn_synced_row(tables::BindingRows& rows) {
    rows.fn("spawnSynced", entity_spawn_synced, "(nameOrOpts?, opts?) -> entityProxy",
            "Spawn an entity already flagged multiplayer-synced at the root — the explicit "
            "form of entity.spawn for SHARED, host-authoritative content. The entity's "
            "existence broadcasts to every peer; joiners receive it from the relay snapshot "
            "instead of spawning their own copy. Use this (NOT entity.spawn) for anything that "
            "must be the SAME object on all clients: enemies, pickups, projectiles, dynamic "
            "world props. Call it ONLY where exactly one client runs the code — a scene's "
            "`onHostLoad` (host-only) phase, or behind `multiplayer.isHost()`. Calling it in "
            "all-client code (`onLoad`, a component awake that runs on every peer) makes every "
            "client spawn+sync its own copy — the double-spawn 'explosion'. Equivalent to "
            "entity.spawn(name, { synced = true }); identical in every other respect.")
        .optional_param(
            "nameOrOpts", "string | table",
            "Display name for the entity, or the options table itself — `entity.spawn { name = "
            "..., position = ... }` is the single-table form of `entity.spawn(name, opts)`.")
        .optional_param("opts", std::string(spawn_options_type()),
                        "Same options as entity.spawn (synced is already implied).")
        .returns("entityProxy", "Proxy for the new synced entity");
}

void despawn_row(tables::BindingRows& rows) {
    rows.fn("despawn", entity_despawn, "(entityOrId)",
            "Despawns the entity and its descendants at the next router pass.")
        .param("entityOrId", "any", "entity id or proxy");
}

}  // namespace

// Builds the namespace table from the rows, makes it callable and publishes it. It returns the
// first registration error and stops there, so on failure nothing has been published.
Result<void> register_entity_table(lua_State* L) {
    tables::BindingRows first("entity");
    spawn_row(first);
    spawn_synced_row(first);
    first
        .fn("batchSpawn", entity_batch_spawn, "(count, name_prefix?) -> { string }",
            "Spawns count entities (capped at 1_000_000) named <name_prefix><i> from 1 (prefix "
            "default \"entity\"); returns the new ids in spawn order.")
        .param("count", "number", "how many")
        .optional_param("name_prefix", "string", "name prefix")
        .returns("{ string }", "new ids");
    first
        .fn("batchAddComponent", entity_batch_add_component,
            "(targets, type_name, data?) -> number",
            "Adds one component type with the same init data to many entities; entities already "
            "carrying the type are skipped. Returns how many got it.")
        .param("targets", "{ string | entityProxy }", "ids or proxies")
        .param("type_name", "string", "component type")
        .optional_param("data", "table", "init data")
        .returns("number", "count added");
    first
        .fn("template", entity_template_capture,
            "(def: { components?, ecs?, temporary?, active?, hidden?, attributes? }) "
            "-> number",
            "Captures a spawn template by value and returns a stable handle for instantiate.")
        .param("def", "table", "template keys")
        .returns("number", "template handle");
    first
        .fn("instantiate", entity_instantiate, "(handle: number, count: number, fn) -> { string }",
            "Spawns count instances (capped at 1_000_000) of a template; fn(i) may return "
            "overrides "
            "(name, position, rotation, scale, parent, temporary, active, hidden, attributes, "
            "components, ecs). Returns the new ids in spawn order.")
        .param("handle", "number", "template handle")
        .param("count", "number", "how many")
        .optional_param("fn", "function", "per-instance overrides")
        .returns("{ string }", "new ids");
    despawn_row(first);
    first
        .fn("batchDespawn", entity_batch_despawn, "(targets) -> number",
            "Despawns many entities (ids, proxies or names); locked or unresolvable ones are "
            "skipped. Returns the count queued.")
        .param("targets", "{ string | entityProxy }", "ids, proxies or names")
        .returns("number", "count queued");
    first
        .fn("duplicate", entity_duplicate, "(sourceId, name?) -> string?",
            "Clones an entity with all its components; the copy is named name, by default the "
            "source name plus \" (copy)\". Returns the new id, or nil when the source is not live.")
        .param("sourceId", "string | entityProxy", "source entity")
        .optional_param("name", "string", "name of the copy")
        .returns("string?", "new id");
    first
        .fn("exists", entity_exists, "(idOrProxy) -> boolean",
            "Whether an entity with that id exists, agreeing with entity(). A string that is not "
            "an id but names a live entity raises.")
        .param("idOrProxy", "string | entityProxy", "id or proxy")
        .returns("boolean", "exists");
    first
        .fn("find", entity_find, "(nameOrGlob) -> entityProxy | nil",
            "The first entity whose id or Name equals the string; * and ? make a glob over Names. "
            "Same-frame spawns are searched, same-frame despawns skipped.")
        .param("nameOrGlob", "string", "name, id or glob")
        .returns("entityProxy | nil", "proxy");
    first
        .fn("findAll", entity_find_all, "(nameOrGlob?) -> {entityProxy}",
            "Every entity whose Name or id matches; without an argument every entity.")
        .optional_param("nameOrGlob", "string", "name, id or glob")
        .returns("{entityProxy}", "proxies");
    first
        .fn("getParent", entity_get_parent, "(id) -> string | nil",
            "The parent's id, or nil for a root entity.")
        .param("id", "string | entityProxy", "entity")
        .returns("string | nil", "parent id");
    first
        .fn("getChildren", entity_get_children, "(id) -> {string}",
            "The ids of the direct children.")
        .param("id", "string | entityProxy", "entity")
        .returns("{string}", "child ids");
    first
        .fn("getDescendants", entity_get_descendants, "(id) -> {string}",
            "The ids of every descendant, breadth-first, without the entity itself.")
        .param("id", "string | entityProxy", "entity")
        .returns("{string}", "descendant ids");

    tables::BindingRows second("entity");
    first
        .fn("batchProxy", entity_batch_proxy, "(targets) -> {entityProxy}",
            "Turns an array of ids into proxies; ids missing from the frame cache give nil.")
        .param("targets", "{ string | entityProxy }", "ids")
        .returns("{entity?}", "proxies");
    first
        .fn("batchRead", entity_batch_read,
            "(target, component?, field?, sink?) -> {any?} | number",
            "One value per entity: a snapshot, a component table or a field value. With a "
            "binding, a vector/quaternion field and a buffer sink, copies into the buffer and "
            "returns the count read.")
        .param("target", "{ string | entityProxy } | binding", "ids or a binding")
        .optional_param("component", "string", "component type")
        .optional_param("field", "string", "field")
        .optional_param("sink", "number | table", "CPU substrate buffer (with a binding)")
        .returns("{any?} | number", "values or count")
        .alias("__batchReadIds");
    first
        .fn("batchWrite", entity_batch_write, "(target, component, field, source) -> number",
            "Writes one field across many entities from a values array (nil slots skipped) or, "
            "with a binding, from a CPU substrate buffer. Returns the count written.")
        .param("target", "{ string | entityProxy } | binding", "ids or a binding")
        .param("component", "string", "component type")
        .param("field", "string", "field")
        .param("source", "{any?} | number", "values, or with a binding a CPU substrate buffer")
        .returns("number", "count written")
        .alias("__batchWriteIds");
    first
        .fn("batchWriteBound", entity_batch_write_bound,
            "(binding, component, field, values) -> number",
            "Writes one field of every bound entity from a values array (vector, quaternion or "
            "float fields); returns the count written.")
        .param("binding", "number", "binding handle")
        .param("component", "string", "component type")
        .param("field", "string", "field")
        .param("values", "{any?}", "values")
        .returns("number", "count written")
        .alias("__batchWriteBound");
    first
        .fn("batchWriteFromBuffer", entity_batch_write_from_buffer,
            "(binding, component, field, buffer) -> number",
            "Copies 12 (vector) or 16 (quaternion) bytes per entity from the buffer into the "
            "field; the smaller of the two counts is processed.")
        .param("binding", "number", "binding handle")
        .param("component", "string", "component type")
        .param("field", "string", "field")
        .param("buffer", "number | table", "CPU substrate buffer")
        .returns("number", "count written")
        .alias("__batchWriteFromBuffer");
    first
        .fn("batchReadToBuffer", entity_batch_read_to_buffer,
            "(binding, component, field, buffer) -> number",
            "Copies each entity's vector or quaternion field into the buffer; returns the count "
            "read.")
        .param("binding", "number", "binding handle")
        .param("component", "string", "component type")
        .param("field", "string", "field")
        .param("buffer", "number | table", "CPU substrate buffer")
        .returns("number", "count read")
        .alias("__batchReadToBuffer");

    // This table stays on the stack through all the steps below; each row is registered into it.
    lua_newtable(L);
    for (auto& f : first.take()) {
        if (auto done = f.register_in(L); !done) {
            // Takes the half-filled table off again, so the caller finds the stack as it was
            // before the call.
            lua_pop(L, 1);
            return done;
        }
    }
    // entity(idOrProxy): a plain C function, neither checked nor documented; publication later
    // adds its warning __index to this same metatable.
    lua_createtable(L, 0, 1);
    lua_pushcfunction(L, entity_call, "entity");
    lua_setfield(L, -2, "__call");
    lua_setmetatable(L, -2);
    for (auto& f : second.take()) {
        if (auto done = f.register_in(L); !done) {
            lua_pop(L, 1);
            return done;
        }
    }
    return publish_namespace(L, "entity", false);
}

// Returns a copy of the captured template, so the caller may keep or change it without affecting
// later instances. An unknown handle gives nullopt, as does one captured on another thread unless
// this thread has used the same number.
std::optional<ScriptValue> entity_template(std::uint32_t handle) {
    auto& templates = state().templates;
    auto found = templates.find(handle);
    if (found == templates.end()) return std::nullopt;
    return found->second;
}

// Drops the calling thread's templates and starts the numbering at 1 again. Handles from before
// must not be used afterwards: the old handle 1 would refer to whatever is captured first after
// the reset.
void reset_entity_table() {
    state() = EntityTableState{};
}

}  // namespace vorn::scripting
