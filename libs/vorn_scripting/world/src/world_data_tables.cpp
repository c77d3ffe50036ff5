/*
 * Keeps a local copy of the runtime key-value rows, answers script reads from it, queues script
 * writes and tells watchers what changed. apply_world_data_rows replaces the whole copy and, if
 * somebody watches, adds the differences to a pending list; dispatch_world_data_changes later
 * empties that list and calls the watchers. A write does not touch the copy, so a read shows the
 * new value once rows that contain it have been applied. The state is thread_local, so bindings,
 * apply, dispatch and reset have to run on the same thread to see the same data.
 */
#include "vorn_scripting/ffi_callbacks/world_data_tables.hpp"

#include "vorn_scripting/binding_support.hpp"
#include "vorn_scripting/commands/world.hpp"
#include "vorn_scripting/cstr.hpp"
#include "vorn_scripting/ffi_callbacks/raise_error.hpp"
#include "vorn_scripting/mutation_queue.hpp"
#include "vorn_scripting/promises.hpp"
#include "vorn_scripting/task_runner.hpp"

#include "vorn_log/log.hpp"
#include "vorn_luau/luau_vm.hpp"

#include <luau/api.hpp>

#include <cmath>
#include <cstdint>
#include <map>
#include <optional>

namespace vorn::scripting {

namespace {

using KeyValues = std::map<std::string, std::string>;
using Namespaces = std::map<std::string, KeyValues>;

// Shared values are found by namespace and key, per-player values by player id first:
// per_player["p1"]["bag"]["gold"] may hold "5". The ordered maps give lists of keys and players a
// stable, sorted order.
struct Mirror {
    Namespaces shared;
    std::map<std::string, Namespaces> per_player;
};
thread_local Mirror t_mirror;

// The main thread is stored because the coroutine that registers a callback may be gone when a
// change comes. The reference is a plain number that keeps the function alive until lua_unref;
// copying or destroying a Watcher does not affect it.
struct Watcher {
    std::uint64_t id = 0;
    int reference = 0;
    lua_State* vm = nullptr;  // main thread of the registering VM
};
thread_local std::vector<Watcher> t_watchers;
thread_local std::uint64_t t_next_watcher_id = 1;

// Carries names but no value, so a callback that needs the value reads it from the mirror. The
// strings are copies because the mirror they came from is replaced before dispatch. For shared
// data the owner is empty.
struct Change {
    std::string owner;
    std::string namespace_name;
    std::string key;
    bool per_player = false;
    bool deleted = false;
};
// Several applies may add to this list before one dispatch. Entries are not merged: a key set
// twice in that time is reported twice.
thread_local std::vector<Change> t_pending;

// Argument text as the Luau string conversion gives it, invalid UTF-8 replaced; none when
// missing or of another type.
std::optional<std::string> lossy_text_arg(lua_State* L, int index) {
    if (index > lua_gettop(L)) return std::nullopt;
    const int type = lua_type(L, index);
    if (type != LUA_TSTRING && type != LUA_TNUMBER) return std::nullopt;
    // Works on a copy because lua_tolstring converts a number in place and would change the
    // caller's argument. The number 42 gives "42" here, and argument 42 itself stays a number.
    lua_pushvalue(L, index);
    size_t length = 0;
    const char* bytes = lua_tolstring(L, -1, &length);
    std::string text = utf8_lossy(std::string_view(bytes, length));
    lua_pop(L, 1);
    return text;
}
// Lets reads go on with an empty name where an argument is missing or of another type, so they
// give nil, false or an empty table when nothing is stored under it, and raise no error.
std::string text_or_empty(lua_State* L, int index) {
    return lossy_text_arg(L, index).value_or(std::string());
}

void world_data_tables_push_text(lua_State* L, const std::string& text) {
    const std::string clean = cstring_strip_nuls(text);
    lua_pushlstring(L, clean.data(), clean.size());
}

// Uses find because operator[] would create an empty namespace on a mere read. The pointer leads
// into t_mirror and is valid until the next apply or reset, so callers use it at once and do not
// keep it.
const KeyValues* shared_namespace(const std::string& namespace_name) {
    auto found = t_mirror.shared.find(namespace_name);
    return found == t_mirror.shared.end() ? nullptr : &found->second;
}
const KeyValues* player_namespace(const std::string& player, const std::string& namespace_name) {
    auto owner = t_mirror.per_player.find(player);
    if (owner == t_mirror.per_player.end()) return nullptr;
    auto found = owner->second.find(namespace_name);
    return found == owner->second.end() ? nullptr : &found->second;
}

int push_value(lua_State* L, const KeyValues* values, const std::string& key) {
    if (values) {
        if (auto found = values->find(key); found != values->end()) {
            world_data_tables_push_text(L, found->second);
            return 1;
        }
    }
    lua_pushnil(L);
    return 1;
}
int push_has(lua_State* L, const KeyValues* values, const std::string& key) {
    lua_pushboolean(L, values && values->count(key) > 0);
    return 1;
}
// The table is sized in advance from the map. An unknown namespace gives an empty table, not nil,
// so scripts can loop over the result without a check.
int push_list(lua_State* L, const KeyValues* values) {
    lua_createtable(L, 0, values ? static_cast<int>(values->size()) : 0);
    if (values) {
        for (const auto& [key, value] : *values) {
            world_data_tables_push_text(L, key);
            world_data_tables_push_text(L, value);
            lua_rawset(L, -3);
        }
    }
    return 1;
}
int push_keys(lua_State* L, const KeyValues* values) {
    lua_createtable(L, values ? static_cast<int>(values->size()) : 0, 0);
    int index = 1;
    if (values) {
        for (const auto& entry : *values) {
            world_data_tables_push_text(L, entry.first);
            // Lua arrays start at 1, so the keys "a" and "b" become entries 1 and 2. lua_rawseti
            // pops the key and leaves the table on top for the next round.
            lua_rawseti(L, -2, index++);
        }
    }
    return 1;
}

int data_get(lua_State* L) {
    return push_value(L, shared_namespace(text_or_empty(L, 1)), text_or_empty(L, 2));
}
int data_has(lua_State* L) {
    return push_has(L, shared_namespace(text_or_empty(L, 1)), text_or_empty(L, 2));
}
int data_list(lua_State* L) {
    return push_list(L, shared_namespace(text_or_empty(L, 1)));
}
int data_keys(lua_State* L) {
    return push_keys(L, shared_namespace(text_or_empty(L, 1)));
}
int user_get(lua_State* L) {
    return push_value(L, player_namespace(text_or_empty(L, 1), text_or_empty(L, 2)),
                      text_or_empty(L, 3));
}
int user_has(lua_State* L) {
    return push_has(L, player_namespace(text_or_empty(L, 1), text_or_empty(L, 2)),
                    text_or_empty(L, 3));
}
int user_list(lua_State* L) {
    return push_list(L, player_namespace(text_or_empty(L, 1), text_or_empty(L, 2)));
}
int user_keys(lua_State* L) {
    return push_keys(L, player_namespace(text_or_empty(L, 1), text_or_empty(L, 2)));
}
// A player appears here because at least one row names them: apply creates the entries from rows,
// and reads do not add any.
int user_players(lua_State* L) {
    lua_createtable(L, static_cast<int>(t_mirror.per_player.size()), 0);
    int index = 1;
    for (const auto& entry : t_mirror.per_player) {
        world_data_tables_push_text(L, entry.first);
        lua_rawseti(L, -2, index++);
    }
    return 1;
}

// Writes never raise: every problem is a rejection of the promise they hand back.
int write(lua_State* L, WorldDataOp op) {
    const bool is_set = op == WorldDataOp::SharedSet || op == WorldDataOp::UserSet;
    std::string promise = create_promise();
    // A rejection still needs a promise to land on, which is why one is created before the
    // arguments are looked at. The lambda returns 1, the number of Lua results, so callers can
    // return it directly.
    auto reject = [&](const char* message) {
        post_async_failure(promise, message);
        world_data_tables_push_text(L, promise);
        return 1;
    };
    auto namespace_name = lossy_text_arg(L, 1);
    if (!namespace_name || namespace_name->empty())
        return reject("namespace must be a non-empty string");
    auto key = lossy_text_arg(L, 2);
    if (!key || key->empty()) return reject("key must be a non-empty string");
    std::optional<std::string> value;
    if (is_set) {
        value = lossy_text_arg(L, 3);
        // Only a missing value or one of another type is refused. An empty string passes, and the
        // number 5 passes as "5"; whether the text is valid JSON is not checked here.
        if (!value) return reject("value_json must be a string");
    }
    // A delete carries an empty value, and a third argument given to it is not read. User writes
    // have no player id among their arguments, unlike user reads, so the command names none.
    queue_script_mutation(
        L, WorldDataWrite{op, *namespace_name, *key, value.value_or(std::string()), promise});
    world_data_tables_push_text(L, promise);
    return 1;
}
int data_set(lua_State* L) {
    return write(L, WorldDataOp::SharedSet);
}
int data_delete(lua_State* L) {
    return write(L, WorldDataOp::SharedDelete);
}
int user_set(lua_State* L) {
    return write(L, WorldDataOp::UserSet);
}
int user_delete(lua_State* L) {
    return write(L, WorldDataOp::UserDelete);
}

// A closing VM takes its watchers with it: their references mean nothing elsewhere.
void forget_watchers_of(lua_State* L) {
    // Watchers store the main thread, so the given state is mapped to it before comparing. The
    // references are not released one by one, as the registry goes away with the VM.
    lua_State* vm = lua_mainthread(L);
    std::erase_if(t_watchers, [vm](const Watcher& watcher) { return watcher.vm == vm; });
}

int data_watch(lua_State* L) {
    if (!lua_isfunction(L, 1)) {
        lua_pushstring(L, "__world_data.watch(callback): expected a function");
        raise_lua_error(L);
    }
    // The hook is in place before the watcher is stored. If it runs again for the same VM, it
    // finds nothing left to erase.
    luau::add_state_close_hook(&forget_watchers_of);
    const std::uint64_t id = t_next_watcher_id++;
    // lua_ref keeps the function from being collected while it is watched. Registering the same
    // function twice gives two ids and two calls for each change.
    t_watchers.push_back(Watcher{id, lua_ref(L, 1), lua_mainthread(L)});
    lua_pushnumber(L, static_cast<double>(id));
    return 1;
}

int data_unwatch(lua_State* L) {
    if (lua_type(L, 1) != LUA_TNUMBER) {
        lua_pushboolean(L, 0);
        return 1;
    }
    const double number = lua_tonumber(L, 1);
    std::uint64_t id = 0;
    // Converting a double outside the range of uint64 is undefined, so the ends are handled first;
    // the literal rounds to 2^64. Zero, negative numbers and NaN leave id at 0, which matches no
    // watcher since ids start at 1. A fraction is cut off: 2.9 becomes 2.
    if (number >= 18446744073709551615.0)
        id = UINT64_MAX;
    else if (number > 0)
        id = static_cast<std::uint64_t>(number);
    for (auto it = t_watchers.begin(); it != t_watchers.end(); ++it) {
        if (it->id != id) continue;
        // Released through the watcher's own VM, because the caller may be running in another one.
        // The erase makes the iterator invalid, hence the return straight after it.
        lua_unref(it->vm, it->reference);
        t_watchers.erase(it);
        lua_pushboolean(L, 1);
        return 1;
    }
    lua_pushboolean(L, 0);
    return 1;
}

// Appends the sets first, then the deletes. With {a:1, b:2} before and {b:3, c:4} after in one
// namespace, the first pass reports b and c as set and the second reports a as deleted; equal
// values report nothing.
void diff(const Namespaces& before, const Namespaces& after, const std::string& owner,
          bool per_player) {
    for (const auto& [namespace_name, values] : after) {
        auto old = before.find(namespace_name);
        for (const auto& [key, value] : values) {
            // A null pointer means that the key is new. This keeps it apart from a key that held
            // an empty value, so a new key with an empty value still counts as set.
            const std::string* previous = nullptr;
            if (old != before.end()) {
                if (auto found = old->second.find(key); found != old->second.end())
                    previous = &found->second;
            }
            if (!previous || *previous != value)
                t_pending.push_back(Change{owner, namespace_name, key, per_player, false});
        }
    }
    for (const auto& [namespace_name, values] : before) {
        auto now = after.find(namespace_name);
        for (const auto& entry : values) {
            // When a whole namespace is gone, each of its keys gets its own delete.
            if (now == after.end() || now->second.count(entry.first) == 0)
                t_pending.push_back(Change{owner, namespace_name, entry.first, per_player, true});
        }
    }
}

constexpr const char* kNamespace = "Logical group name.";
constexpr const char* kKey = "Row key.";
constexpr const char* kValue = "Opaque JSON value.";
constexpr const char* kPlayer = "Owning player id (pondrake_user_id).";
constexpr const char* kPromise = "Promise id.";

}  // namespace

// The rows are the full content, not an update: a key missing from them disappears. If two rows
// name the same key, the later one wins.
void apply_world_data_rows(const std::vector<SharedDataRow>& shared,
                           const std::vector<PlayerDataRow>& per_player) {
    Mirror next;
    for (const auto& row : shared)
        next.shared[row.namespace_name][row.key] = row.value_json;
    for (const auto& row : per_player)
        next.per_player[row.owner][row.namespace_name][row.key] = row.value_json;
    // Nobody hears of changes made while nobody watched.
    if (!t_watchers.empty()) {
        diff(t_mirror.shared, next.shared, std::string(), false);
        // Collects the players of both sides, so one who lost their last row is compared as well
        // as one who just got a first. The map serves as a sorted set; its bool is not read.
        std::map<std::string, bool> owners;
        for (const auto& entry : t_mirror.per_player)
            owners[entry.first] = true;
        for (const auto& entry : next.per_player)
            owners[entry.first] = true;
        // Serves as the empty side for a player found in just one mirror: with nothing before, all
        // their keys are sets, and with nothing after, all are deletes.
        static const Namespaces kNone;
        for (const auto& entry : owners) {
            auto before = t_mirror.per_player.find(entry.first);
            auto after = next.per_player.find(entry.first);
            diff(before == t_mirror.per_player.end() ? kNone : before->second,
                 after == next.per_player.end() ? kNone : after->second, entry.first, true);
        }
    }
    // Has to come after the comparison, which still needs the old content. It runs with or without
    // watchers, so reads stay current.
    t_mirror = std::move(next);
}

void dispatch_world_data_changes() {
    // The list is taken out first, so changes added while callbacks run wait for the next dispatch
    // and do not disturb this loop. The clear follows because a moved-from vector has no
    // guaranteed content.
    std::vector<Change> changes = std::move(t_pending);
    t_pending.clear();
    if (changes.empty()) return;
    // Watchers added or removed by a callback count from the next dispatch.
    const std::vector<Watcher> watchers = t_watchers;
    for (const auto& change : changes) {
        const char* scope = change.per_player ? "user" : "shared";
        for (const auto& watcher : watchers) {
            lua_State* L = watcher.vm;
            // The function and its five arguments take six slots. If the stack cannot grow, this
            // watcher misses this change and the others still get theirs.
            if (!lua_checkstack(L, 7)) continue;
            const int top = lua_gettop(L);
            lua_getref(L, watcher.reference);
            // A watcher removed by an earlier callback is still in the copied list, but its
            // released reference may no longer give a function. Such an entry is skipped.
            if (!lua_isfunction(L, -1)) {
                lua_settop(L, top);
                continue;
            }
            lua_pushstring(L, scope);
            world_data_tables_push_text(L, change.owner);
            world_data_tables_push_text(L, change.namespace_name);
            world_data_tables_push_text(L, change.key);
            lua_pushstring(L, change.deleted ? "delete" : "set");
            // The protected call keeps an error in one callback from stopping the rest. The type
            // is tested before logging because lua_tostring gives null for a table or other
            // non-text error value.
            if (vorn::luau::guarded_pcall(L, 5, 0, 0) != LUA_OK) {
                if (lua_type(L, -1) == LUA_TSTRING || lua_type(L, -1) == LUA_TNUMBER)
                    VORN_ERROR("[runtime_data.onChange] callback error ({}/{}/{}): {}", scope,
                               change.namespace_name, change.key, lua_tostring(L, -1));
            }
            // Removes an error value left by a failed call, so the VM's stack does not grow from
            // one change to the next.
            lua_settop(L, top);
        }
    }
}

// Clears the state of the calling thread. Watchers are dropped without lua_unref and without
// touching their VMs. Ids start at 1 again, so an id handed out earlier no longer stands for its
// old watcher.
void reset_world_data_state() {
    t_mirror = Mirror{};
    t_pending.clear();
    t_watchers.clear();
    t_next_watcher_id = 1;
}

std::vector<ApiFunctionBuilder> world_data_functions() {
    tables::BindingRows rows("world_data", {.internal_signatures = true});
    rows.fn("get", data_get, "(namespace, key) -> string | nil",
            "Synchronous read of a shared world value from the local mirror: the stored "
            "value_json, or nil.")
        .param("namespace", "string", kNamespace)
        .param("key", "string", kKey)
        .returns("string | nil", "the value_json");
    rows.fn("has", data_has, "(namespace, key) -> boolean",
            "Whether the shared store holds the key (local mirror).")
        .param("namespace", "string", kNamespace)
        .param("key", "string", kKey)
        .returns("boolean", "true when present");
    rows.fn("list", data_list, "(namespace) -> { [string]: string }",
            "Every key to value_json pair of a shared namespace, from the local mirror.")
        .param("namespace", "string", kNamespace)
        .returns("table", "key to value_json");
    rows.fn("keys", data_keys, "(namespace) -> {string}",
            "Every key of a shared namespace, from the local mirror.")
        .param("namespace", "string", kNamespace)
        .returns("{string}", "the keys");
    rows.fn("set", data_set, "(namespace, key, value_json) -> promise",
            "Upserts a shared value. Gated to world collaborators server-side. Resolves "
            "\"ok\"; a write that did not land rejects instead, so `task.await` raises and a "
            "failure nobody awaited is written to the script error log.")
        .param("namespace", "string", kNamespace)
        .param("key", "string", kKey)
        .param("value_json", "string", kValue)
        .returns("string", kPromise);
    rows.fn("delete", data_delete, "(namespace, key) -> promise",
            "Deletes a shared value. Gated to world collaborators server-side. Resolves "
            "\"ok\"; a write that did not land rejects instead, so `task.await` raises and a "
            "failure nobody awaited is written to the script error log.")
        .param("namespace", "string", kNamespace)
        .param("key", "string", kKey)
        .returns("string", kPromise);
    rows.fn("userGet", user_get, "(playerId, namespace, key) -> string | nil",
            "Reads ANY player's per-player value from the local mirror (per-player data is "
            "shared).")
        .param("playerId", "string", kPlayer)
        .param("namespace", "string", kNamespace)
        .param("key", "string", kKey)
        .returns("string | nil", "the value_json");
    rows.fn("userHas", user_has, "(playerId, namespace, key) -> boolean",
            "Existence check in a given player's store (local mirror).")
        .param("playerId", "string", kPlayer)
        .param("namespace", "string", kNamespace)
        .param("key", "string", kKey)
        .returns("boolean", "true when present");
    rows.fn("userList", user_list, "(playerId, namespace) -> { [string]: string }",
            "Every key to value_json pair of a player's namespace, from the local mirror.")
        .param("playerId", "string", kPlayer)
        .param("namespace", "string", kNamespace)
        .returns("table", "key to value_json");
    rows.fn("userKeys", user_keys, "(playerId, namespace) -> {string}",
            "Every key of a player's namespace, from the local mirror.")
        .param("playerId", "string", kPlayer)
        .param("namespace", "string", kNamespace)
        .returns("{string}", "the keys");
    rows.fn("userPlayers", user_players, "() -> {string}",
            "Every player id that has any per-player data in this world.")
        .returns("{string}", "player ids");
    // Arguments start with the namespace here, while the user reads take the player id first. The
    // signature has to match the positions that write reads.
    rows.fn("userSet", user_set, "(namespace, key, value_json) -> promise",
            "Upserts one of the LOCAL player's per-player values. The server resolves the "
            "caller's identity; a player can only write its own rows. Resolves \"ok\"; a "
            "write that did not land rejects instead, so `task.await` raises and a failure "
            "nobody awaited is written to the script error log.")
        .param("namespace", "string", kNamespace)
        .param("key", "string", kKey)
        .param("value_json", "string", kValue)
        .returns("string", kPromise);
    rows.fn("userDelete", user_delete, "(namespace, key) -> promise",
            "Deletes one of the LOCAL player's per-player values. Resolves \"ok\"; a write "
            "that did not land rejects instead, so `task.await` raises and a failure nobody "
            "awaited is written to the script error log.")
        .param("namespace", "string", kNamespace)
        .param("key", "string", kKey)
        .returns("string", kPromise);
    // The argument order promised here is the order in which dispatch_world_data_changes pushes
    // the values, so the two have to change together.
    rows.fn("watch", data_watch, "(callback) -> number",
            "Registers a function called on every change of the runtime key-value data as "
            "function(scope, owner, namespace, key, kind): scope \"shared\" or \"user\", "
            "owner the player id for per-player changes (empty for shared), kind \"set\" or "
            "\"delete\". Returns a watcher id.")
        .param("callback", "function", "function(scope, owner, namespace, key, kind)")
        .returns("number", "watcher id");
    rows.fn("unwatch", data_unwatch, "(watcherId) -> boolean",
            "Removes a watcher; true if it was found.")
        .param("watcherId", "number", "the id watch returned")
        .returns("boolean", "true when removed");
    return rows.take();
}

}  // namespace vorn::scripting
