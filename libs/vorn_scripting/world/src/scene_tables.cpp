/*
 * Binds the scene, saving, layer, player, identity, sync and text-merge functions that scripts
 * call, and keeps the state they share with the engine. Calls that change layers append commands
 * to a per-thread queue, which take_layer_commands drains, and layer reads answer from the
 * snapshot last passed to publish_layer_snapshot. Scripts and the code that publishes and drains
 * must therefore run on the same thread. Save watchers live apart in a mutex-guarded map keyed by
 * a VM's main thread; dispatch_save_watchers calls them and forget_save_watchers drops them when
 * the VM closes. The builder functions at the end describe the binding tables.
 */
#include "vorn_scripting/script_host.hpp"
#include "vorn_scripting/ffi_callbacks/scene_tables.hpp"

#include "vorn_scripting/binding_support.hpp"

#include "vorn_scripting/component_instances.hpp"
#include "vorn_scripting/context_queries.hpp"
#include "vorn_scripting/cstr.hpp"
#include "vorn_scripting/edit_tracking.hpp"
#include "vorn_scripting/ffi_callbacks/auth_table.hpp"
#include "vorn_scripting/ffi_callbacks/component_proxy.hpp"
#include "vorn_scripting/ffi_callbacks/entity_cache.hpp"
#include "vorn_scripting/ffi_callbacks/save_marks.hpp"
#include "vorn_scripting/mutation.hpp"
#include "vorn_scripting/mutation_queue.hpp"
#include "vorn_scripting/commands/entity.hpp"
#include "vorn_scripting/promises.hpp"
#include "vorn_scripting/spawn_context.hpp"

#include "vorn_log/log.hpp"
#include "vorn_startup/startup_resources.hpp"
#include "vorn_vfs/asset_lookup.hpp"
#include "vorn_vfs/merge3.hpp"
#include "vorn_vfs/scene_vfs.hpp"

#include <luau/api.hpp>
#include <nlohmann/json.hpp>
#include <vorn_luau/luau_vm.hpp>

#include <limits>
#include <mutex>

namespace vorn::scripting {

using namespace tables;

namespace {

// Registry key that layers_set_active writes and layers_active reads, so the active scene belongs
// to one VM and is shared by its coroutines.
constexpr const char* kActiveSceneKey = "vorn.active_scene";

// An empty optional means nothing was published since the start or the last clear_script_layers,
// which differs from a published but empty list. Script-facing readers treat both as empty;
// layer_snapshot keeps the difference.
struct SceneState {
    std::optional<std::vector<ScriptLayer>> snapshot;
    std::optional<std::vector<std::string>> saved_scenes;
    std::vector<LayerCommand> commands;
    SceneService service;
};
// One state per thread: a snapshot published or a service installed on one thread is not seen by
// scripts running on another.
SceneState& state() {
    thread_local SceneState s;
    return s;
}

// Callbacks by id for one VM, kept in its registry.
struct WatcherList {
    std::map<int, int> refs;  // id -> registry ref
    int next_id = 0;
};
struct SaveWatchers {
    WatcherList landed, changed;
};
std::mutex g_watchers_mutex;
// Allocated once and never destroyed, so a VM that closes during static destruction still finds
// the map. Hold g_watchers_mutex for as long as the returned reference or anything inside it is
// used.
std::map<lua_State*, SaveWatchers>& save_watchers() {
    static auto* all = new std::map<lua_State*, SaveWatchers>();
    return *all;
}

// Sums over every VM, because the count it feeds is global. It walks the shared map, so the caller
// must already hold g_watchers_mutex.
std::size_t changed_watcher_count() {
    std::size_t n = 0;
    for (const auto& [vm, lists] : save_watchers())
        n += lists.changed.refs.size();
    return n;
}

// Keeps the callback alive through a registry ref and files it under the VM's main thread, so a
// watcher added in one coroutine can be removed in another. The two lists count ids separately: id
// 1 can exist in both, and an id from onMarksLanded means nothing to offEntityChanged.
int add_watcher(lua_State* L, WatcherList SaveWatchers::*list, const char* function) {
    if (!lua_isfunction(L, 1))
        raise_lua_message(L, std::string(function) + "(callback): expected a function");
    lua_pushvalue(L, 1);
    const int ref = lua_ref(L, -1);
    // Luau's lua_ref leaves the value on the stack, so the copy pushed above is popped by hand.
    lua_pop(L, 1);
    // A closing VM takes its watchers along; a later VM may get the same address.
    luau::add_state_close_hook(&forget_save_watchers);
    // Taken only after the argument check and the ref, so no Lua call that may raise runs while
    // the lock is held.
    std::lock_guard lock(g_watchers_mutex);
    auto& watchers = save_watchers()[lua_mainthread(L)].*list;
    // Counting before use makes the first id 1, which keeps 0 free to mean "no watcher" in
    // remove_watcher. Ids of removed watchers are not handed out again.
    const int id = ++watchers.next_id;
    watchers.refs[id] = ref;
    set_entity_change_watcher_count(changed_watcher_count());
    lua_pushnumber(L, id);
    return 1;
}

// Answers false instead of raising for a wrong type, an unknown id or a second removal, so scripts
// may call it more than once for the same watcher.
int remove_watcher(lua_State* L, WatcherList SaveWatchers::*list) {
    if (lua_type(L, 1) != LUA_TNUMBER) {
        lua_pushboolean(L, 0);
        return 1;
    }
    // Negative ids look up 0, which no watcher has.
    const double number = lua_tonumber(L, 1);
    // The range is checked before the cast because converting a double outside the range of int is
    // undefined. NaN fails the comparison and becomes 0; a fraction is cut off, so 2.7 looks up
    // watcher 2.
    const int id = number > 0 && number < 2147483647.0 ? static_cast<int>(number) : 0;
    // Stays 0 when the id is not found. A stored ref is never 0, as Luau gives that value only for
    // nil and add_watcher accepts only functions.
    int ref = 0;
    {
        std::lock_guard lock(g_watchers_mutex);
        auto& watchers = save_watchers()[lua_mainthread(L)].*list;
        if (auto it = watchers.refs.find(id); it != watchers.refs.end()) {
            ref = it->second;
            watchers.refs.erase(it);
        }
        set_entity_change_watcher_count(changed_watcher_count());
    }
    // The registry is touched after the lock is released; by then the id is gone from the list, so
    // a later dispatch no longer collects this ref.
    if (ref != 0) lua_unref(L, ref);
    lua_pushboolean(L, ref != 0 ? 1 : 0);
    return 1;
}

// Leaves one array table on the stack with a { scene, entities } row per scene. The size passed to
// lua_createtable is only a preallocation and may exceed the number of rows.
void push_dirty_rows(lua_State* L, const DirtyEntities& dirty) {
    lua_createtable(L, static_cast<int>(dirty.size()), 0);
    int i = 0;
    for (const auto& [scene, ids] : dirty) {
        // Skipped scenes do not use up an index, so the array has no holes: with a = {e1}, b = {}
        // and c = {e2}, the rows are 1 for a and 2 for c.
        if (ids.empty()) continue;
        lua_createtable(L, 0, 2);
        set_text(L, "scene", scene);
        push_text_list(L, std::vector<std::string>(ids.begin(), ids.end()));
        lua_setfield(L, -2, "entities");
        lua_rawseti(L, -2, ++i);
    }
}

// ---- scene_swap / scene_load ------------------------------------------------------------------

int swap_begin(lua_State*) {
    scene_swap_begin();
    return 0;
}
int swap_finish(lua_State*) {
    scene_swap_finish();
    return 0;
}
int swap_in_progress(lua_State* L) {
    lua_pushboolean(L, scene_swap_active() ? 1 : 0);
    return 1;
}

// A loader pass is entrypoint code as well: what it creates is reproduced content.
int load_begin(lua_State* L) {
    scene_load_begin();
    std::int32_t& depth = entrypoint_depth(L);
    // Stops at the maximum, since overflowing a signed integer is undefined. The counter allows
    // nested passes: code counts as entrypoint code until the outermost finish.
    if (depth < std::numeric_limits<std::int32_t>::max()) ++depth;
    return 0;
}
// Undoes one load_begin. A finish without a begin leaves the depth at 0, so it cannot cancel out a
// later begin.
int load_finish(lua_State* L) {
    scene_load_finish();
    if (std::int32_t& depth = entrypoint_depth(L); depth > 0) --depth;
    return 0;
}
int load_suppress_begin(lua_State*) {
    scene_load_suppress_dirty_begin();
    return 0;
}
int load_suppress_finish(lua_State*) {
    scene_load_suppress_dirty_finish();
    return 0;
}
int load_in_progress(lua_State* L) {
    lua_pushboolean(L, scene_load_active() ? 1 : 0);
    return 1;
}

int load_current_origin(lua_State* L) {
    // The callback check goes first: inside an engine callback the answer is "component", whatever
    // origin the running script carries.
    push_text(
        L, in_engine_callback_context() ? std::string("component") : current_script_origin(L).label);
    return 1;
}

int load_component_origin(lua_State* L) {
    if (lua_gettop(L) < 2)
        raise_lua_message(L,
                          "scene_load.componentOrigin: entity id and component type (strings) "
                          "are required");
    // Only "component" is passed on to the script. Any other recorded origin turns into nil, so
    // callers need to test for just one value.
    auto origin = scene_load_origin(L, text_arg(L, 1), text_arg(L, 2));
    if (origin == "component")
        lua_pushstring(L, "component");
    else
        lua_pushnil(L);
    return 1;
}

int load_mark_restored(lua_State* L) {
    if (lua_gettop(L) < 2)
        raise_lua_message(L,
                          "scene_load.markRestored: entity id and component type (strings) are "
                          "required");
    // Marking works by removal: the recorded origin of this entity and component pair is dropped,
    // and no separate "restored" flag is set here.
    remove_scene_load_origin(L, text_arg(L, 1), text_arg(L, 2));
    return 0;
}

int load_play_authored(lua_State* L) {
    push_text_list(L, play_authored_entities());
    return 1;
}

// Reading and emptying are separate calls, unlike the take functions of the save table. An id
// added after playAuthoredEntities was read and before this call is lost to the reader.
int load_clear_play_authored(lua_State*) {
    clear_play_authored_entities();
    return 0;
}

// ---- save -------------------------------------------------------------------------------------

int save_trigger_before_save(lua_State*) {
    // Does nothing when no hook is installed. The hook is called through a reference into the
    // thread's state, so the service must stay installed until it returns.
    if (const auto& trigger = state().service.trigger_on_before_save) trigger();
    return 0;
}

// The marks are gone from the native side once this returns, so a caller that fails to write an
// entity has to mark it again with markEntityDirty.
int save_take_dirty_entities(lua_State* L) {
    push_dirty_rows(L, take_dirty_entities());
    return 1;
}

int save_take_dirty_manifests(lua_State* L) {
    auto names = take_dirty_manifests();
    push_text_list(L, std::vector<std::string>(names.begin(), names.end()));
    return 1;
}

int save_mark_manifest_dirty(lua_State* L) {
    auto scene = optional_text_arg(L, 1);
    if (!scene) raise_lua_message(L, "save.markManifestDirty: scene name (string) is required");
    mark_manifest_dirty(*scene);
    return 0;
}

int save_mark_entity_dirty(lua_State* L) {
    auto entity = optional_text_arg(L, 1);
    if (!entity) raise_lua_message(L, "save.markEntityDirty: entity id (string) is required");
    const std::string id = *entity;
    // The layer comes from the entity's scene owner, as the script entity cache holds it.
    const auto& lookup = state().service.scene_owner_of;
    // An installed hook replaces the cache lookup altogether: when the hook finds no owner, the
    // cache is not asked and nothing is marked.
    auto layer = lookup ? lookup(id) : entity_scene_layer(id);
    if (layer) mark_entity_dirty(*layer, id);
    return 0;
}

int save_on_marks_landed(lua_State* L) {
    return add_watcher(L, &SaveWatchers::landed, "save.onMarksLanded");
}
int save_off_marks_landed(lua_State* L) {
    return remove_watcher(L, &SaveWatchers::landed);
}
int save_on_entity_changed(lua_State* L) {
    return add_watcher(L, &SaveWatchers::changed, "save.onEntityChanged");
}
int save_off_entity_changed(lua_State* L) {
    return remove_watcher(L, &SaveWatchers::changed);
}

// ---- layers -----------------------------------------------------------------------------------

// A guid argument: a string, or a number in its text form; none for anything else.
std::optional<std::string> guid_arg(lua_State* L, int idx) {
    return optional_text_arg(L, idx);
}

// Commands keep the order of the script calls and are not merged, so a create followed by an
// unload of the same guid reaches the consumer as two commands in that order.
void queue_layer(LayerCommand command) {
    state().commands.push_back(std::move(command));
}

// Reports a failure as two results, false and a text, instead of raising. Scripts have to check
// the first result, as a bad call does not stop them.
int push_false_message(lua_State* L, const char* message) {
    lua_pushboolean(L, 0);
    lua_pushstring(L, message);
    return 2;
}

// True means the command was queued, not that the layer exists: isLoaded right after create still
// answers from the old snapshot. Whether the guid is already loaded is not checked here. Anything
// but a table as the second argument is ignored and the command keeps its defaults.
int layers_create(lua_State* L) {
    auto guid = guid_arg(L, 1);
    if (!guid)
        return push_false_message(L, "__layers.create requires a scene guid as the first argument");
    if (guid->empty()) return push_false_message(L, "__layers.create: guid must not be empty");
    LayerCommand command;
    command.kind = LayerCommand::Kind::Create;
    command.guid = *guid;
    if (lua_type(L, 2) == LUA_TTABLE) {
        lua_getfield(L, 2, "name");
        // A number is accepted in its text form; any other type leaves the name at its default
        // rather than failing the call.
        if (lua_type(L, -1) == LUA_TSTRING || lua_type(L, -1) == LUA_TNUMBER)
            command.name = text_arg(L, -1);
        lua_pop(L, 1);
        command.additive = bool_field(L, 2, "additive").value_or(false);
        command.persistent = bool_field(L, 2, "persistent").value_or(false);
        lua_getfield(L, 2, "origin");
        if (lua_type(L, -1) == LUA_TTABLE) {
            // By position, not by key: {x = 1} counts as (0, 0, 0).
            std::array<float, 3> origin{0, 0, 0};
            // Each component that is not a number stays 0, and numeric strings do not count: {10,
            // "5", 30} gives (10, 0, 30). Entries after the third are not read.
            for (int i = 0; i < 3; ++i) {
                lua_rawgeti(L, -1, i + 1);
                if (lua_type(L, -1) == LUA_TNUMBER)
                    origin[i] = static_cast<float>(lua_tonumber(L, -1));
                lua_pop(L, 1);
            }
            command.origin = origin;
        }
        lua_pop(L, 1);
        lua_getfield(L, 2, "source");
        if (lua_type(L, -1) == LUA_TSTRING || lua_type(L, -1) == LUA_TNUMBER)
            command.source = text_arg(L, -1);
        lua_pop(L, 1);
    }
    queue_layer(std::move(command));
    return push_true(L);
}

// Only asks for a new snapshot. The answer comes through publish_layer_snapshot, so the read that
// follows in the same call still sees the previous one.
void refresh_snapshot() {
    queue_layer({LayerCommand::Kind::SnapshotRefresh});
}

int layers_loaded(lua_State* L) {
    refresh_snapshot();
    // Works on a copy, with an empty list standing in until the first snapshot is published. A
    // script therefore gets an empty table, not nil, on its first call.
    const auto layers = state().snapshot.value_or(std::vector<ScriptLayer>{});
    lua_createtable(L, static_cast<int>(layers.size()), 0);
    int i = 0;
    for (const auto& layer : layers) {
        lua_createtable(L, 0, 6);
        set_text(L, "guid", layer.guid);
        set_text(L, "name", layer.name);
        set_bool(L, "additive", layer.additive);
        set_bool(L, "persistent", layer.persistent);
        set_bool(L, "visible", layer.visible);
        lua_createtable(L, 3, 0);
        for (int c = 0; c < 3; ++c) {
            lua_pushnumber(L, layer.origin[c]);
            lua_rawseti(L, -2, c + 1);
        }
        lua_setfield(L, -2, "origin");
        lua_rawseti(L, -2, ++i);
    }
    return 1;
}

// Without a usable guid the answer is false and no refresh is queued. Otherwise the answer
// reflects the last published snapshot, so a script waiting for a layer has to ask again later.
int layers_is_loaded(lua_State* L) {
    auto guid = guid_arg(L, 1);
    if (!guid) {
        lua_pushboolean(L, 0);
        return 1;
    }
    refresh_snapshot();
    bool loaded = false;
    if (const auto& snapshot = state().snapshot)
        for (const auto& layer : *snapshot)
            loaded = loaded || layer.guid == *guid;
    lua_pushboolean(L, loaded ? 1 : 0);
    return 1;
}

// The `__scene_owner` of the nearest of the ten innermost calls whose environment names one.
std::optional<std::string> scene_owner_on_stack(lua_State* L) {
    // Level 0 is the native function itself, so the search starts at its caller.
    for (int level = 1; level <= 10; ++level) {
        lua_Debug ar{};
        // The three slots hold the function, its environment and the looked-up field.
        if (!lua_checkstack(L, 3)) return std::nullopt;
        if (lua_getinfo(L, level, "f", &ar) == 0) return std::nullopt;
        std::optional<std::string> owner;
        if (lua_isfunction(L, -1)) {
            lua_getfenv(L, -1);
            if (lua_istable(L, -1)) {
                // A raw read skips metatables: an owner counts only when it is set in the
                // environment itself, not when it is inherited through __index.
                lua_rawgetfield(L, -1, "__scene_owner");
                if (lua_type(L, -1) == LUA_TSTRING) owner = text_arg(L, -1);
                lua_pop(L, 1);
            }
            lua_pop(L, 1);
        }
        lua_pop(L, 1);
        // Returns only after the pops above, so the stack is as it was whether the search ends
        // here or goes on to the next level.
        if (owner) return owner;
    }
    return std::nullopt;
}

// Asks the most specific source first: the owner named by a calling function, then the running
// entrypoint's scene, then the value from setActive, and last an empty string. After
// setActive("b"), a function whose environment names "a" still gets "a".
int layers_active(lua_State* L) {
    if (auto owner = scene_owner_on_stack(L)) {
        push_text(L, *owner);
        return 1;
    }
    if (const std::string& running = running_entrypoint_scene(L); !running.empty()) {
        push_text(L, running);
        return 1;
    }
    lua_getfield(L, LUA_REGISTRYINDEX, kActiveSceneKey);
    if (lua_type(L, -1) != LUA_TSTRING) {
        lua_pop(L, 1);
        lua_pushstring(L, "");
    }
    return 1;
}

// Takes effect at once in this VM and queues no layer command. The guid is not compared with the
// loaded layers, and an empty one reads back the same as none set.
int layers_set_active(lua_State* L) {
    auto guid = guid_arg(L, 1);
    if (!guid) raise_lua_message(L, "scene.setActive requires a scene guid");
    push_text(L, *guid);
    lua_setfield(L, LUA_REGISTRYINDEX, kActiveSceneKey);
    return 0;
}

int layers_unload(lua_State* L) {
    auto guid = guid_arg(L, 1);
    if (!guid) return push_false_message(L, "scene.unload requires a scene guid");
    queue_layer({LayerCommand::Kind::Unload, *guid});
    return push_true(L);
}

// A call without a usable guid is ignored silently, unlike setActive, which raises, and unload,
// which returns false with a message.
int set_visibility(lua_State* L, bool visible) {
    if (auto guid = guid_arg(L, 1))
        queue_layer({LayerCommand::Kind::SetVisibility, *guid, visible});
    return 0;
}
int layers_hide(lua_State* L) {
    return set_visibility(L, false);
}
int layers_show(lua_State* L) {
    return set_visibility(L, true);
}

int layers_list(lua_State* L) {
    // Queued even when the hook below answers directly. Without a hook the script gets the list
    // published last, so the effect of this refresh shows only in a later call.
    queue_layer({LayerCommand::Kind::SavedSceneListRefresh});
    std::vector<std::string> names;
    if (const auto& saved = state().service.saved_scenes)
        names = saved();
    else if (state().saved_scenes)
        names = *state().saved_scenes;
    push_text_list(L, names);
    return 1;
}

// ---- player, connected users, sync -------------------------------------------------------------

int player_ensure_default(lua_State* L) {
    // The router spawns the default player unless one is alive; two calls leave one player.
    queue_script_mutation(L, EnsureLocalPlayer{});
    // True means the request was queued; the player need not exist yet when the script goes on.
    return push_true(L);
}

int users_local_identity(lua_State* L) {
    push_text(L, local_identity());
    return 1;
}

int users_local_display_name(lua_State* L) {
    push_text(L, local_display_name());
    return 1;
}

int sync_status(lua_State* L) {
    // Without a scene VFS the script still gets JSON with the fields it expects, describing an
    // unsubscribed and idle state, so it can decode the result the same way in both cases.
    auto world = scene_vfs(L);
    push_text(
        L,
        world ? world->sync_status_json()
              : std::string(
                    R"({"subscribed":false,"content_synced":false,"progress":0,"pending_writes":0,)"
                    R"("conflicts":{}})"));
    return 1;
}

int sync_resolve(lua_State* L) {
    const std::string path = text_arg(L, 1);
    const std::string mode = text_arg(L, 2);
    auto content = optional_text_arg(L, 3);
    // Created before the mode and content are checked, so those failures reach the script as an
    // "ERR:" value of the promise and not as a raised error.
    const std::string promise = create_promise();
    push_text(L, promise);
    // The same five names appear in the error text below and in the API text of sync.resolve; a
    // new mode has to be added in each place.
    static const std::vector<std::string> modes{"merge", "apply", "take-local", "take-backend",
                                                "discard"};
    if (std::find(modes.begin(), modes.end(), mode) == modes.end()) {
        resolve_promise(
            promise,
            ScriptValue("ERR:mode must be merge, apply, take-local, take-backend or discard"));
    } else if (mode == "apply" && !content) {
        resolve_promise(promise, ScriptValue("ERR:mode 'apply' needs the content to write"));
    } else if (const auto& resolve = state().service.resolve_conflict) {
        // From here on the hook is responsible for resolving the promise; nothing after this call
        // does so.
        resolve(promise, path, mode, content);
    } else {
        resolve_promise(promise, ScriptValue("ERR:durable sync is not running in this engine"));
    }
    return 1;
}

// The claims of the process credential's token; empty when there is none or it does not decode.
nlohmann::json credential_claims() {
    auto credential = engine::global_credential();
    if (!credential) return {};
    auto token = credential->current_jwt();
    if (!token) return {};
    // The claims are the middle one of three parts separated by dots. For "aaa.bbbb.cc" the dots
    // are at 3 and 8, so four characters starting at 4 are decoded: "bbbb".
    const auto first = token->find('.');
    const auto second = token->find('.', first == std::string::npos ? 0 : first + 1);
    if (first == std::string::npos || second == std::string::npos) return {};
    auto payload = engine::decode_base64_url(token->substr(first + 1, second - first - 1));
    if (!payload) return {};
    // Parsing with exceptions turned off yields a discarded value for broken input. That is not an
    // object, so it becomes null here, the same as having no credential.
    auto json = nlohmann::json::parse(*payload, nullptr, false);
    return json.is_object() ? json : nlohmann::json{};
}

std::optional<std::string> claim(const nlohmann::json& claims, const char* key) {
    // On a null value find returns end, so callers may pass the result of credential_claims
    // without testing it. Empty strings and values of other types count as missing, which lets the
    // callers go on to their next fallback.
    auto it = claims.find(key);
    if (it == claims.end() || !it->is_string() || it->get<std::string>().empty())
        return std::nullopt;
    return it->get<std::string>();
}

// The line-based three-way merge of conflicting text versions; text only, so each side is read
// as UTF-8 with invalid sequences replaced.
int vcs_merge3(lua_State* L) {
    // Stricter than the other bindings: numbers are refused as well. The failure is a warning in
    // the log and a nil result, so the caller has to test for nil before reading the fields.
    for (int i = 1; i <= 3; ++i)
        if (lua_type(L, i) != LUA_TSTRING) {
            VORN_WARN("[vcs.merge3] args 1..3 must all be strings");
            lua_pushnil(L);
            return 1;
        }
    // Reads the text with its length, so content with embedded zero bytes is not cut short.
    auto side = [&](int i) {
        std::size_t size = 0;
        const char* data = lua_tolstring(L, i, &size);
        return utf8_lossy(std::string_view(data, size));
    };
    // The order is base, ours, theirs; swapping the base with a side would make the merge compare
    // against the wrong ancestor.
    const vfs::MergeResult merged = vfs::merge3(side(1), side(2), side(3));
    lua_createtable(L, 0, 2);
    push_text(L, merged.text);
    lua_setfield(L, -2, "text");
    lua_pushboolean(L, merged.conflicted ? 1 : 0);
    lua_setfield(L, -2, "conflicted");
    return 1;
}

}  // namespace

// The presence override wins over the token, and "local" is used when there is neither an override
// nor a usable sub claim.
std::string local_identity() {
    if (auto presence = presence_override()) return presence->sub;
    return claim(credential_claims(), "sub").value_or("local");
}

// Has one more step than local_identity: a token with sub "u1" and an empty username shows "u1",
// and only without both does the fixed text appear.
std::string local_display_name() {
    if (auto presence = presence_override()) return presence->display_name;
    auto claims = credential_claims();
    if (auto name = claim(claims, "username")) return *name;
    return claim(claims, "sub").value_or("Local Player");
}

// Replaces the whole snapshot, so a layer missing from the new list counts as not loaded from then
// on.
void publish_layer_snapshot(std::vector<ScriptLayer> layers) {
    state().snapshot = std::move(layers);
}
void publish_saved_scene_list(std::vector<std::string> names) {
    state().saved_scenes = std::move(names);
}
std::optional<std::vector<ScriptLayer>> layer_snapshot() {
    return state().snapshot;
}
// Also discards commands that were queued but not yet taken. The installed service stays;
// clear_scene_service removes that.
void clear_script_layers() {
    state().snapshot.reset();
    state().saved_scenes.reset();
    state().commands.clear();
}
// Hands over the queue and leaves an empty one behind, so commands queued while the caller works
// through this batch wait for the next call instead of changing the list being walked.
std::vector<LayerCommand> take_layer_commands() {
    return std::exchange(state().commands, {});
}

void queue_layer_set_entrypoint(const std::string& guid, const std::string& path) {
    LayerCommand command{LayerCommand::Kind::SetEntrypoint, guid};
    command.path = path;
    queue_layer(std::move(command));
}
void queue_layer_entrypoint_load(const std::string& guid, const std::string& path) {
    LayerCommand command{LayerCommand::Kind::EntrypointLoad, guid};
    command.path = path;
    queue_layer(std::move(command));
}
void queue_layer_entrypoint_unload(const std::string& guid) {
    queue_layer({LayerCommand::Kind::EntrypointUnload, guid});
}

// Replaces all hooks together, so one left unset in the new service is gone even if the old one
// had it. Each user in this code tests its hook first and has a fallback or does nothing.
void install_scene_service(SceneService service) {
    state().service = std::move(service);
}
void clear_scene_service() {
    state().service = SceneService{};
}

// Collects the refs under the lock and calls them after releasing it. A callback may add or remove
// watchers, which takes the same non-recursive mutex and would deadlock otherwise. A watcher added
// during the pass is first called in a later one.
int dispatch_save_watchers(lua_State* L) {
    std::vector<int> landed, changed;
    {
        std::lock_guard lock(g_watchers_mutex);
        auto& all = save_watchers();
        auto it = all.find(lua_mainthread(L));
        if (it != all.end()) {
            for (const auto& [id, ref] : it->second.landed.refs)
                landed.push_back(ref);
            for (const auto& [id, ref] : it->second.changed.refs)
                changed.push_back(ref);
        }
    }
    auto call = [L](int ref, int args, const char* what) {
        lua_getref(L, ref);
        // An earlier callback of this pass may have removed this watcher and released its ref, so
        // the slot need not hold a function. The arguments already pushed are then popped along
        // with the value.
        if (!lua_isfunction(L, -1)) {
            lua_pop(L, 1 + args);
            return;
        }
        // The arguments were pushed before the function, but a call needs the function below them.
        // With one argument the stack is batch, function; inserting at -2 makes it function,
        // batch.
        if (args > 0) lua_insert(L, -1 - args);
        // An error is logged and its message popped, so one failing callback neither stops the
        // others nor leaves anything on the stack.
        if (vorn::luau::guarded_pcall(L, args, 0, 0) != LUA_OK) {
            if (lua_type(L, -1) == LUA_TSTRING)
                VORN_ERROR("[{}] callback error: {}", what, lua_tostring(L, -1));
            lua_pop(L, 1);
        }
    };
    int calls = 0;
    // Without subscribers the flag stays set for the first one to come.
    if (!landed.empty() && marks_landed()) {
        // Cleared before the callbacks run: if one of them marks something, the flag set by that
        // survives for the next dispatch.
        clear_marks_landed();
        for (int ref : landed) {
            call(ref, 0, "save.onMarksLanded");
            ++calls;
        }
    }
    // Edits are delivered in edit mode only; until then they wait in the pending map.
    if (!changed.empty() && current_engine_mode() == "edit") {
        // Taken once for all subscribers, since taking empties the pending changes and a second
        // take would find nothing for the next subscriber.
        auto batch = take_entity_change_batch();
        bool any = false;
        for (const auto& [scene, ids] : batch)
            any = any || !ids.empty();
        // A batch whose scenes list no ids calls nobody, so subscribers do not receive an empty
        // table.
        if (any) {
            for (int ref : changed) {
                // Each subscriber gets a batch table of its own.
                push_dirty_rows(L, batch);
                call(ref, 1, "save.onEntityChanged");
                ++calls;
            }
        }
    }
    // Counts the calls attempted, so a callback that raised is included.
    return calls;
}

// The refs are not released one by one, because the registry goes away with the closing VM. The
// count is taken again because it covers the watchers of the remaining VMs too.
void forget_save_watchers(lua_State* L) {
    std::lock_guard lock(g_watchers_mutex);
    save_watchers().erase(lua_mainthread(L));
    set_entity_change_watcher_count(changed_watcher_count());
}

// Nothing here ties begin to finish, so a script that can fail in between has to call finish on
// its error path as well.
std::vector<ApiFunctionBuilder> scene_swap_functions() {
    // These functions answer bad arguments with their own texts and results.
    tables::BindingRows rows("scene_swap", {.internal = true, .own_argument_checks = true});
    rows.fn("begin", swap_begin, "()",
            "Marks a scene or mode swap in progress: outbound broadcasts and dirty-file writes "
            "are skipped until finish; paired. For the trusted VM.");
    rows.fn("finish", swap_finish, "()", "Clears the swap flag; broadcasts resume.");
    rows.fn("inProgress", swap_in_progress, "() -> boolean", "The swap flag, for observation.")
        .returns("boolean", "whether a swap is in progress");
    return rows.take();
}

// The two kinds of window differ: begin also raises the entrypoint depth, so what is created
// counts as reproduced content, while suppressDirtyBegin only holds back the marks. Each must be
// closed by its own finish.
std::vector<ApiFunctionBuilder> scene_load_functions() {
    // These functions answer bad arguments with their own texts and results.
    tables::BindingRows rows("scene_load", {.internal = true, .own_argument_checks = true});
    rows.fn("begin", load_begin, "()",
            "Marks a scene-loader pass: entity and manifest dirty marks are suppressed until "
            "finish; paired. For the trusted VM.");
    rows.fn("finish", load_finish, "()", "Ends the pass; dirty marks fire again.");
    rows.fn("suppressDirtyBegin", load_suppress_begin, "()",
            "Opens a dirty-mark suppression window that is not a scene load; paired.");
    rows.fn("suppressDirtyFinish", load_suppress_finish, "()", "Closes that window.");
    rows.fn("inProgress", load_in_progress, "() -> boolean", "True between begin() and finish().")
        .returns("boolean", "whether a load pass runs");
    rows.fn("currentOrigin", load_current_origin, "() -> string",
            "The creation context of the running call: \"component\", \"entrypoint\" or "
            "\"execute\".")
        .returns("string", "the origin");
    rows.fn("componentOrigin", load_component_origin,
            "(entityId: string, componentType: string) -> string?",
            "\"component\" when another component's callback attached this instance; nil "
            "when it is authored.")
        .param("entityId", "string", "entity id")
        .param("componentType", "string", "component type")
        .returns("string?", "\"component\" or nil");
    rows.fn("markRestored", load_mark_restored, "(entityId: string, componentType: string)",
            "Marks one instance as authored after the loader replayed it from the scene "
            "file.")
        .param("entityId", "string", "entity id")
        .param("componentType", "string", "component type");
    rows.fn("playAuthoredEntities", load_play_authored, "() -> { string }",
            "Ids of entities whose component fields an authoring call wrote during play.")
        .returns("{ string }", "entity ids");
    rows.fn("clearPlayAuthored", load_clear_play_authored, "()", "Empties the play-authored set.");
    return rows.take();
}

// The take functions suit a single consumer, because what one caller drains the next does not see.
// The watcher functions serve several listeners, and each gets its own copy of a change batch.
std::vector<ApiFunctionBuilder> save_functions() {
    // These functions answer bad arguments with their own texts and results.
    tables::BindingRows rows("save", {.internal = true, .own_argument_checks = true});
    rows.fn("triggerOnBeforeSave", save_trigger_before_save, "()",
            "Calls onBeforeSave() on every component instance that defines it, synchronously.");
    rows.fn("takeDirtyEntities", save_take_dirty_entities,
            "() -> { { scene = string, entities = { string } } }",
            "Drains the per-layer, per-entity dirty map.");
    rows.fn("takeDirtyManifests", save_take_dirty_manifests, "() -> { string }",
            "Drains the names of layers whose scene-level configuration changed.");
    rows.fn("markManifestDirty", save_mark_manifest_dirty, "(scene: string)",
            "Marks a layer's manifest for rewrite.")
        .param("scene", "string", "layer slot name");
    rows.fn("markEntityDirty", save_mark_entity_dirty, "(entityId: string)",
            "Marks one entity's overlay record for rewrite; its layer comes from its scene "
            "owner; nothing happens for an entity without one.")
        .param("entityId", "string | entityProxy", "id or entity proxy");
    rows.fn("onMarksLanded", save_on_marks_landed, "(callback) -> number",
            "Callback without arguments, at most once per frame, on the frame after the "
            "dirty set goes from empty to non-empty; returns a watcher id.")
        .param("callback", "function", "called without arguments")
        .returns("number", "watcher id");
    rows.fn("offMarksLanded", save_off_marks_landed, "(watcherId) -> boolean",
            "Removes it; true when found.")
        .param("watcherId", "number", "watcher id")
        .returns("boolean", "whether it existed");
    rows.fn("onEntityChanged", save_on_entity_changed, "(callback) -> number",
            "Callback once per frame with every authored entity change since the previous "
            "frame; nothing is drained.")
        .param("callback", "function", "called with { { scene, entities } }")
        .returns("number", "watcher id");
    rows.fn("offEntityChanged", save_off_entity_changed, "(watcherId) -> boolean",
            "Removes it; true when found.")
        .param("watcherId", "number", "watcher id")
        .returns("boolean", "whether it existed");
    return rows.take();
}

// create, unload, hide and show only queue commands, while loaded and isLoaded answer from the
// last snapshot. A script should not expect to see its own change in the same run; setActive is
// the exception.
std::vector<ApiFunctionBuilder> layers_functions() {
    // These functions answer bad arguments with their own texts and results.
    tables::BindingRows rows("layers", {.internal = true, .own_argument_checks = true});
    rows.fn("create", layers_create, "(guid, opts) -> boolean",
            "Registers a scene layer keyed by the scene asset's guid; opts: { name?, "
            "additive?, persistent?, origin?, source? }.")
        .param("guid", "string", "scene guid")
        .param("opts", "table", "layer options")
        .returns("boolean", "true when registered");
    rows.fn("loaded", layers_loaded,
            "() -> { { guid, name, additive, persistent, visible, origin } }",
            "Snapshot of the loaded layers.")
        .returns("table", "layer rows");
    rows.fn("isLoaded", layers_is_loaded, "(guid) -> boolean",
            "Whether a layer with this guid is loaded.")
        .param("guid", "string", "scene guid")
        .returns("boolean", "whether it is loaded");
    rows.fn("active", layers_active, "() -> string", "The VM's active scene guid; empty when none.")
        .returns("string", "scene guid");
    rows.fn("setActive", layers_set_active, "(guid)",
            "Sets the VM's active scene, which attributes entities spawned meanwhile to "
            "that layer.")
        .param("guid", "string", "scene guid");
    rows.fn("unload", layers_unload, "(guid) -> boolean",
            "Queues the unload of a layer, which despawns every entity of it.")
        .param("guid", "string", "scene guid")
        .returns("boolean", "true");
    rows.fn("hide", layers_hide, "(guid)", "Queues hiding a layer.")
        .param("guid", "string", "scene guid");
    rows.fn("show", layers_show, "(guid)", "Queues showing a layer.")
        .param("guid", "string", "scene guid");
    rows.fn("list", layers_list, "() -> { string }",
            "Names of the scenes saved in the current world (not the loaded layers).")
        .returns("table", "scene names");
    return rows.take();
}

std::vector<ApiFunctionBuilder> player_functions() {
    // These functions answer bad arguments with their own texts and results.
    tables::BindingRows rows("player", {.internal = true, .own_argument_checks = true});
    rows.fn("ensureDefault", player_ensure_default, "() -> boolean",
            "Deprecated default-player path for scenes of format version 6: queues the "
            "local player's creation; a live default player makes it do nothing.")
        .returns("boolean", "true");
    return rows.take();
}

// Both functions take no arguments and push a string in every case, as their fallbacks end in
// fixed texts.
std::vector<ApiFunctionBuilder> connected_users_functions() {
    tables::BindingRows rows("connected_users", {.internal_signatures = true});
    rows.fn("local_identity", users_local_identity, "() -> string | nil",
            "The local identity: the token's sub claim when signed in, a stable synthetic "
            "identity offline, or the debug presence override. Tokens never cross into the VM.")
        .returns("string | nil", "identity");
    rows.fn("local_display_name", users_local_display_name, "() -> string | nil",
            "The username claim, else the sub identity; honours the presence override; the "
            "synthetic local name offline.")
        .returns("string | nil", "display name");
    return rows.take();
}

// Besides the declared table, merge3 returns nil when an argument is not a string.
std::vector<ApiFunctionBuilder> vcs_functions() {
    // These functions answer bad arguments with their own texts and results.
    tables::BindingRows rows(
        "vcs", {.internal = true, .own_argument_checks = true, .internal_signatures = true});
    rows.fn("merge3", vcs_merge3, "(base, ours, theirs) -> { text: string, conflicted: boolean }",
            "Three-way text merge: with conflicted = false the text is the clean merge, "
            "with conflicted = true it carries conflict markers. Text only; callers "
            "route binary and composite clashes elsewhere.")
        .param("base", "string", "the common ancestor")
        .param("ours", "string", "the local side")
        .param("theirs", "string", "the other side")
        .returns("table", "the merged text and whether a conflict block was written");
    return rows.take();
}

// Both results are plain strings: status has to be decoded as JSON by the script, and resolve
// returns a promise id at once, with the outcome following through that promise. The content is
// optional in the row, yet mode "apply" is answered with an error without it.
std::vector<ApiFunctionBuilder> sync_functions() {
    // These functions answer bad arguments with their own texts and results.
    tables::BindingRows rows(
        "sync", {.internal = true, .own_argument_checks = true, .internal_signatures = true});
    rows.fn("status", sync_status, "() -> string",
            "Durable-sync status as JSON { subscribed, content_synced, progress, "
            "pending_writes, conflicts }.")
        .returns("string", "status JSON");
    rows.fn("resolve", sync_resolve, "(path, mode, content?) -> promise",
            "Resolves one conflicted /source record by mode: merge, apply, take-local, "
            "take-backend or discard; resolves with the outcome JSON or \"ERR:\".")
        .param("path", "string", "/source path")
        .param("mode", "string", "resolution mode")
        .optional_param("content", "string?", "content for apply")
        .returns("string", "promise id");
    return rows.take();
}

}  // namespace vorn::scripting
