/*
 * Gives scripts the vfs and content tables through callbacks that read Lua arguments, resolve
 * paths, act on the calling state's SceneVfs and push the outcome. The helpers failed and reply
 * shape the false-plus-message answers, and land carries both ways of landing a single published
 * file. Watchers are kept per VM under one mutex: vfs.watch stores a callback ref,
 * dispatch_vfs_watchers calls the matching ones with the mutex released, and forget_vfs_watchers
 * drops them when the VM closes. The content service is separate for each thread, so it must be
 * installed on the thread that runs the scripts.
 */
#include "vorn_scripting/script_host.hpp"
#include "vorn_scripting/ffi_callbacks/vfs_table.hpp"
#include "vorn_scripting/api_binding/function_lists.hpp"

#include "vorn_scripting/binding_support.hpp"

#include "vorn_scripting/ffi_callbacks/module_loader.hpp"
#include "vorn_scripting/ffi_callbacks/require_keys.hpp"
#include "vorn_scripting/promises.hpp"
#include "vorn_scripting/world_lifecycle_api.hpp"

#include "vorn_log/log.hpp"
#include "vorn_persistence_core/ids.hpp"
#include "vorn_vfs/asset_lookup.hpp"
#include "vorn_vfs/scene_vfs.hpp"
#include "vorn_vfs/sidecar.hpp"
#include "vorn_vfs/synced_refs.hpp"

#include <luau/api.hpp>
#include <vorn_luau/luau_vm.hpp>

#include <algorithm>
#include <map>
#include <mutex>
#include <set>
#include <vector>

namespace vorn::scripting {

using namespace tables;

namespace {

// The side files that accompany an asset. The refs walk, readAsync and evict use this test to
// leave them out.
bool is_sidecar(std::string_view path) {
    return path.ends_with(".meta") || path.ends_with(".refs");
}

// Reads the root option from the table at index opts. With no such field a relative path is taken
// as lying under /source/.
std::string root_of(lua_State* L, int opts) {
    return text_field(L, opts, "root").value_or("/source/");
}

// Failure form of the file functions: false and the message.
int failed(lua_State* L, const std::string& message) {
    lua_pushboolean(L, 0);
    // Messages often carry the caller's path, so one with a NUL byte is replaced whole by "invalid
    // path".
    push_text(L, bytes_contain_nul(message) ? std::string("invalid path") : message);
    return 2;
}

// The shared_ptr keeps the VFS alive for as long as the callback holds it. It is null when the
// state has no VFS, so callers test it before use.
std::shared_ptr<vfs::SceneVfs> scene(lua_State* L) {
    return scene_vfs(L);
}

// Turns a status into the Lua answer. With what set to "vfs.copy" and an error "read-only", the
// script gets false and "vfs.copy: read-only".
int reply(lua_State* L, const vfs::VfsStatus& status, const char* what) {
    if (!status) return failed(L, std::string(what) + ": " + status.error().message);
    return push_true(L);
}

// ---- Moves, copies, removal, folders ----------------------------------------------------------

int vfs_move(lua_State* L) {
    auto world = scene(L);
    if (!world) return failed(L, "vfs.move: vfs not initialized");
    const std::string src = resolve_vfs_path_arg(text_arg(L, 1));
    const std::string dst = resolve_vfs_path_arg(text_arg(L, 2));
    // Both tests run before anything is moved. The destination is tested first, so a call that has
    // an existing destination and a missing source is told about the destination.
    if (world->exists(dst)) return failed(L, "vfs.move: destination exists: " + dst);
    if (!world->exists(src)) return failed(L, "vfs.move: source not found: " + src);
    const bool quiet = bool_field(L, 3, "quiet").value_or(false);
    auto moved = world->move_path(src, dst, vfs::WriteOrigin::Local, quiet);
    if (!moved) return failed(L, "vfs.move: " + moved.error().message);
    // A loud move also runs the destination's write side effects (registrations and the like).
    if (!quiet && !world->is_dir(dst)) {
        // Writes back the bytes that already stand at the destination. The result is dropped
        // because the move itself has succeeded, and when try_read has no bytes to give this step
        // is skipped.
        if (auto bytes = world->try_read(dst)) (void)world->write(dst, *bytes);
    }
    return push_true(L);
}

int vfs_copy(lua_State* L) {
    auto world = scene(L);
    if (!world) return failed(L, "vfs.copy: vfs not initialized");
    const std::string src = resolve_vfs_path_arg(text_arg(L, 1));
    const std::string dst = resolve_vfs_path_arg(text_arg(L, 2));
    // The added slash keeps siblings with a common beginning apart: "/source/ab" is not inside
    // "/source/a", but "/source/a/b" is. The test is applied both ways, so a tree can be copied
    // neither into itself nor over one of its parents, and equal paths are refused too.
    auto inside = [](const std::string& a, const std::string& b) {
        return a == b || a.starts_with(b + "/");
    };
    if (inside(src, dst) || inside(dst, src))
        return failed(L, "vfs.copy: one path lies inside the other");
    // Either test is enough, so files and folders are both accepted as the source. The destination
    // is not looked at here; copy_path reports on it.
    if (!world->exists(src) && !world->is_dir(src))
        return failed(L, "vfs.copy: source not found: " + src);
    return reply(L, world->copy_path(src, dst), "vfs.copy");
}

int vfs_remove(lua_State* L) {
    // A number passes because Lua converts it to text. A missing argument is caught here, before
    // it could turn into a path.
    if (lua_type(L, 1) != LUA_TSTRING && lua_type(L, 1) != LUA_TNUMBER)
        return failed(L, "vfs.remove: path is required");
    const std::string text = text_arg(L, 1);
    // A blank path would resolve to the root it is relative to.
    if (text.find_first_not_of(" \t\r\n\v\f") == std::string::npos)
        return failed(L, "vfs.remove: empty path is not allowed");
    const std::string path = resolve_vfs_path_arg(text, root_of(L, 2));
    auto world = scene(L);
    if (!world) return failed(L, "vfs.remove: vfs not initialized");
    // A composite asset folder goes as one unit without `recursive`; the VFS decides.
    if (bool_field(L, 2, "recursive").value_or(false))
        return reply(L, world->remove_tree_local(path), "vfs.remove");
    return reply(L, world->remove_local(path), "vfs.remove");
}

// Works in two passes: the walk gathers the file names, then each file is rebuilt. The list is
// complete before the first rebuild, so nothing a rebuild changes in the tree can affect the walk.
// Without a VFS the answer is 0.
int vfs_rebuild_refs(lua_State* L) {
    auto world = scene(L);
    if (!world) {
        lua_pushnumber(L, 0);
        return 1;
    }
    const std::string prefix = resolve_vfs_path_arg(text_arg(L, 1));
    std::vector<std::string> files;
    std::vector<std::string> folders{prefix};
    // A breadth-first walk; the listing names entries relative to their folder.
    while (!folders.empty()) {
        // Takes the folder found last, so a subtree is finished before its earlier siblings are
        // opened. The order does not affect which files are gathered. The name is moved out before
        // pop_back destroys the element.
        std::string folder = std::move(folders.back());
        folders.pop_back();
        auto entries = world->list(folder);
        // A folder that cannot be listed is passed over without an error, so a prefix that does
        // not exist also ends in 0.
        if (!entries) continue;
        for (const auto& entry : *entries) {
            std::string full = folder + (folder.ends_with('/') ? "" : "/") + entry.name;
            if (entry.is_directory)
                folders.push_back(std::move(full));
            else if (!is_sidecar(full))
                files.push_back(std::move(full));
        }
    }
    double visited = 0;
    for (const auto& file : files) {
        auto bytes = world->try_read(file);
        // Only files whose bytes try_read can give are rebuilt and counted. If three files are
        // found and one yields no bytes, the result is 2.
        if (!bytes) continue;
        world->rebuild_refs(file, *bytes, vfs::WriteOrigin::Local);
        ++visited;
    }
    lua_pushnumber(L, visited);
    return 1;
}

int vfs_mkdir(lua_State* L) {
    auto world = scene(L);
    if (!world) return failed(L, "vfs.mkdir: vfs not initialized");
    const std::string path = resolve_vfs_path_arg(text_arg(L, 1), root_of(L, 2));
    // An existing folder counts as success, which makes repeated calls harmless. The file test has
    // to come after this one, because exists may also be true for a folder.
    if (world->is_dir(path)) return push_true(L);
    if (world->exists(path)) return failed(L, "vfs.mkdir: a file stands at " + path);
    if (auto made = world->mkdir(path); !made)
        return failed(L, "vfs.mkdir: " + made.error().message);
    // The answer comes from looking again and not from the status of mkdir. If the folder is still
    // not there, the script gets a plain false without a message.
    lua_pushboolean(L, world->is_dir(path) ? 1 : 0);
    return 1;
}

// Returns an empty table both when there is no VFS and when the folder cannot be listed, so a
// script cannot tell these cases from an empty folder. The path is only normalised, with no root
// option, unlike in mkdir or remove.
int vfs_list(lua_State* L) {
    auto world = scene(L);
    std::string folder = optional_text_arg(L, 1).value_or("/vorn");
    folder = vfs::normalize_vfs_path(folder);
    lua_newtable(L);
    if (!world) return 1;
    auto entries = world->list(folder);
    if (!entries) return 1;
    int i = 0;
    for (const auto& entry : *entries) {
        lua_createtable(L, 0, 3);
        set_text(L, "name", entry.name);
        set_bool(L, "isDirectory", entry.is_directory);
        // The slash is added only when the folder lacks one: "/vorn" and "a" give "/vorn/a", while
        // "/" and "a" give "/a" and not "//a".
        set_text(L, "path", folder + (folder.ends_with('/') ? "" : "/") + entry.name);
        lua_rawseti(L, -2, ++i);
    }
    return 1;
}

// ---- Play shadow and pending writes -----------------------------------------------------------

int vfs_play_shadow_paths(lua_State* L) {
    auto world = scene(L);
    // The empty vector stands in for a missing VFS, so the script still gets a table it can loop
    // over.
    push_text_list(L, world ? world->play_shadow_paths() : std::vector<std::string>{});
    return 1;
}

// Lists the local writes whose record is not yet marked acked. It works on a snapshot, so writes
// made later do not show in the result.
int vfs_pending_writes(lua_State* L) {
    std::vector<std::string> pending;
    if (auto world = scene(L)) {
        for (const auto& [path, record] : world->local_writes_snapshot()) {
            if (!record.acked) pending.push_back(path);
        }
    }
    push_text_list(L, pending);
    return 1;
}

// Drops the tracking only, and returns nothing to Lua whether or not there was a VFS or a matching
// entry.
int vfs_unmark_play_shadow(lua_State* L) {
    if (auto world = scene(L)) world->forget_play_shadow(resolve_vfs_path_arg(text_arg(L, 1)));
    return 0;
}

int vfs_clear_play_shadow(lua_State* L) {
    if (auto world = scene(L)) world->clear_play_shadows();
    return 0;
}

// Keeps the edit made during play by writing the current bytes once more with the lock released.
// The path must still be shadowed, and the entry is forgotten only at the end, so a failed write
// leaves it in place for another try.
int vfs_promote_play_shadow(lua_State* L) {
    auto world = scene(L);
    if (!world) return failed(L, "vfs.promotePlayShadow: vfs not initialized");
    const std::string path = resolve_vfs_path_arg(text_arg(L, 1));
    if (!world->is_play_shadowed(path))
        return failed(L, "vfs.promotePlayShadow: not shadowed: " + path);
    if (world->play_write_lock.load())
        return failed(L,
                      "vfs.promotePlayShadow: the play write lock is engaged (pause play first)");
    auto bytes = world->try_read(path);
    // When there are no bytes to read, nothing is written and the path is simply unmarked; the
    // script still gets true.
    if (bytes) {
        if (auto written = world->write(path, *bytes); !written)
            return failed(L, "vfs.promotePlayShadow: " + written.error().message);
    }
    world->forget_play_shadow(path);
    return push_true(L);
}

// The counterpart of promotion: it puts back the state from before play. The shadow entry holds
// the captured copy, so it may be forgotten only after the restore has worked.
int vfs_revert_play_shadow(lua_State* L) {
    auto world = scene(L);
    if (!world) return failed(L, "vfs.revertPlayShadow: vfs not initialized");
    const std::string path = resolve_vfs_path_arg(text_arg(L, 1));
    if (!world->is_play_shadowed(path))
        return failed(L, "vfs.revertPlayShadow: not shadowed: " + path);
    if (world->play_write_lock.load())
        return failed(L, "vfs.revertPlayShadow: the play write lock is engaged (pause play first)");
    // The result has two levels. An empty outer optional means that nothing was captured, which is
    // an error; a filled outer with an empty inner one means that the file did not exist before
    // play.
    auto original = world->play_shadow_original(path);
    if (!original)
        return failed(L, "vfs.revertPlayShadow: no pre-play copy was captured for " + path);
    // With captured bytes the file is rewritten, and without them the file created during play is
    // removed. A zero-length original is still a captured copy and is written back as an empty
    // file.
    auto restored = *original ? world->write(path, **original) : world->remove(path);
    if (!restored) return failed(L, "vfs.revertPlayShadow: " + restored.error().message);
    world->forget_play_shadow(path);
    return push_true(L);
}

// ---- Asynchronous read, module cache, eviction ------------------------------------------------

// Unknown content, a side file or a missing VFS settle with nil, never with an error text:
// callers await the contents and test for nil. Content that is known but not resident is
// fetched through the VFS's own read until the frame's fetch service takes the reads over.
int vfs_read_async(lua_State* L) {
    // This is the one case with no promise at all: the call itself returns nil, so there is no
    // handle to await.
    if (lua_type(L, 1) != LUA_TSTRING) {
        lua_pushnil(L);
        return 1;
    }
    const std::string promise = create_promise();
    const std::string path = resolve_vfs_path_arg(text_arg(L, 1), root_of(L, 2));
    auto world = scene(L);
    std::optional<vfs::Bytes> bytes;
    if (world && !is_sidecar(path)) {
        // Bytes already at hand are preferred; read is the slower way and runs inside this call,
        // so the script waits for it here. If both fail, bytes stays empty and the promise settles
        // with nil.
        if (auto cached = world->try_read(path))
            bytes = std::move(*cached);
        else if (auto fetched = world->read(path))
            bytes = std::move(*fetched);
    }
    // The promise is settled before its handle is returned, so an await on it finds the outcome
    // ready. An empty file gives an empty string, which differs from the nil of unknown content.
    resolve_promise(promise,
                    bytes ? ScriptValue(std::string(bytes->begin(), bytes->end())) : ScriptValue());
    push_text(L, promise);
    return 1;
}

int vfs_reload(lua_State* L) {
    auto given = optional_text_arg(L, 1);
    if (!given) {
        forget_loaded_modules(L);
        return push_true(L);
    }
    // The cache holds a module under the text require was given; its VFS path and the path
    // without the module's init file name it as well.
    std::vector<std::string> keys{*given, resolve_vfs_path_arg(*given)};
    // For "/source/ui/init.luau" the ten characters of "/init.luau" are cut off, which adds the
    // key "/source/ui". A path can match at most one of the two endings.
    for (const char* init : {"/init.luau", "/init.lua"}) {
        if (keys[1].ends_with(init))
            keys.push_back(keys[1].substr(0, keys[1].size() - std::string_view(init).size()));
    }
    // The remaining two keys come from the loader's own naming rules, so a module that was
    // required under another spelling is found as well. Duplicates among the keys do no harm,
    // since dropped keeps a success from an earlier key.
    keys.push_back(canonical_require_key(L, *given));
    if (auto key = module_key_for_path(keys[1])) keys.push_back(*key);
    // In the loop the call stands to the left of the || on purpose. With the operands swapped, the
    // first success would stop the calls and leave the module cached under the remaining keys.
    bool dropped = false;
    for (const auto& key : keys)
        dropped = forget_loaded_module(L, key) || dropped;
    lua_pushboolean(L, dropped ? 1 : 0);
    return 1;
}

int vfs_evict(lua_State* L) {
    auto world = scene(L);
    const std::string path = resolve_vfs_path_arg(text_arg(L, 1), root_of(L, 2));
    // Refuses when there is no VFS, for side files, and when the path is not a file in the memory
    // layer, so a second evict of the same path returns false. The null test has to stay first, as
    // the later one dereferences world.
    if (!world || is_sidecar(path) || !world->memfs().is_file(path)) {
        lua_pushboolean(L, 0);
        return 1;
    }
    // Memory may hold the only copy: only bytes the disk blob cache also holds are dropped.
    if (!world->read_cached_blob(path)) {
        lua_pushboolean(L, 0);
        return 1;
    }
    // Removes the bytes straight from the memory layer and not through the VFS's own remove calls,
    // which are meant for deleting the asset.
    lua_pushboolean(L, world->memfs().remove(path) ? 1 : 0);
    return 1;
}

// ---- Watchers ---------------------------------------------------------------------------------

struct Watcher {
    // The resolved path to match. A trailing slash makes it a folder key, and without one only the
    // exact path matches.
    std::string key;
    // The registry ref that keeps the Lua callback from being collected. It has to be released
    // with lua_unref when the watcher is removed from a VM that goes on running.
    int ref = 0;
};
// The watchers of one VM. The first id is 1 and ids are not reused within a set, so a stale id
// cannot hit a newer watcher and the order of by_id is the order of registration.
struct WatcherSet {
    std::map<int, Watcher> by_id;
    int next_id = 0;
};

// Guards the map of watcher sets and everything in it. It is not recursive, so no Lua callback may
// run while it is held: a callback that calls vfs.watch or vfs.unwatch would lock it again.
std::mutex g_watchers_mutex;
// The map is allocated once and never deleted, so a VM that closes while static objects are being
// destroyed can still reach it.
std::map<lua_State*, WatcherSet>& watcher_sets() {
    static auto* sets = new std::map<lua_State*, WatcherSet>();
    return *sets;
}

int vfs_watch(lua_State* L) {
    const std::string text = text_arg(L, 1);
    std::string key = resolve_vfs_path_arg(text);
    // Resolving a path may drop its trailing slash, and that slash is what marks a folder key. It
    // is put back when the script wrote one, or a folder watcher would turn into one for the exact
    // path.
    if (text.ends_with('/') && !key.ends_with('/')) key.push_back('/');
    // lua_ref in Luau does not pop the value it stores, so the copy pushed here is popped again
    // after the ref is taken.
    lua_pushvalue(L, 2);
    const int ref = lua_ref(L, -1);
    lua_pop(L, 1);
    // A closing VM takes its watchers along; a later VM may get the same address.
    luau::add_state_close_hook(&forget_vfs_watchers);
    std::lock_guard lock(g_watchers_mutex);
    // Watchers are filed under the main thread, so one registered in a coroutine is still found
    // after that coroutine has ended, and any coroutine of the VM can remove it.
    auto& set = watcher_sets()[lua_mainthread(L)];
    const int id = ++set.next_id;
    set.by_id[id] = Watcher{std::move(key), ref};
    lua_pushnumber(L, id);
    return 1;
}

int vfs_unwatch(lua_State* L) {
    // An argument that is not a number converts to 0, an id that is never given out, so the call
    // then returns false.
    const int id = static_cast<int>(lua_tonumber(L, 1));
    int ref = 0;
    {
        std::lock_guard lock(g_watchers_mutex);
        auto& sets = watcher_sets();
        auto set = sets.find(lua_mainthread(L));
        if (set != sets.end()) {
            if (auto it = set->second.by_id.find(id); it != set->second.by_id.end()) {
                ref = it->second.ref;
                set->second.by_id.erase(it);
            }
        }
    }
    // The entry was erased under the lock, but the Lua call waits until the lock is released.
    // Since 0 is the starting value of ref, it stands for "no watcher found".
    if (ref != 0) lua_unref(L, ref);
    lua_pushboolean(L, ref != 0 ? 1 : 0);
    return 1;
}

// ---- Landing published files ------------------------------------------------------------------

std::string checksum_of(const std::string& content) {
    const auto* data = reinterpret_cast<const std::uint8_t*>(content.data());
    return persistence::sha256_hex(std::span<const std::uint8_t>(data, content.size())).str();
}

// Lands one file in one of two ways. Content without a guid is a plain write of remote origin;
// everything else goes through apply_remote_asset together with its identity. Empty content
// optional means a folder entry, while an empty string is a file of zero bytes.
int land(lua_State* L, const std::string& path, const std::optional<std::string>& content,
         std::string guid, std::string checksum, const std::optional<std::string>& refs) {
    auto world = scene(L);
    if (!world) return failed(L, "vfs: vfs not initialized");
    // Fills in only what is missing: a checksum given by the caller is kept as it is and not
    // compared with the content.
    if (content && !guid.empty() && checksum.empty()) checksum = checksum_of(*content);
    // Only vfs_materialize can reach this branch, as vfs_apply_asset refuses an empty guid. That
    // is why the message names vfs.materialize and why refs need no handling here.
    if (content && guid.empty()) {
        auto written = world->write_with_origin(path, vfs::Bytes(content->begin(), content->end()),
                                                vfs::WriteOrigin::Remote);
        return reply(L, written, "vfs.materialize");
    }
    std::optional<vfs::Bytes> bytes;
    if (content) bytes = vfs::Bytes(content->begin(), content->end());
    auto applied = world->apply_remote_asset(
        path, bytes, vfs::MetaIdentity{std::move(guid), std::move(checksum)},
        vfs::RemoteApplySource::Checkout);
    if (!applied) return failed(L, "vfs: " + applied.error().message);
    // Runs after the asset has been applied, so if writing the references fails the script gets
    // false although the file itself has landed.
    if (refs) {
        // The table as published, read leniently and kept in the canonical layout.
        if (auto mirrored = vfs::compute_refs_for_write(*world, path, refs); !mirrored)
            return failed(L, "writing .refs for " + path + ": " + mirrored.error().message);
    }
    return push_true(L);
}

int vfs_materialize(lua_State* L) {
    const std::string path = resolve_vfs_path_arg(text_arg(L, 1));
    size_t length = 0;
    const char* bytes = lua_tolstring(L, 2, &length);
    // A missing or nil content gives a null pointer and becomes an empty string, so this call
    // lands a file and never a folder entry. The explicit length keeps NUL bytes.
    std::string content = bytes ? std::string(bytes, length) : std::string();
    return land(L, path, content, optional_text_arg(L, 3).value_or(""),
                optional_text_arg(L, 4).value_or(""), std::nullopt);
}

int vfs_apply_asset(lua_State* L) {
    const std::string path = resolve_vfs_path_arg(text_arg(L, 1));
    std::optional<std::string> content;
    // Only a real string counts as content. Anything else, a number included, leaves the optional
    // empty and is landed as a folder entry.
    if (lua_type(L, 2) == LUA_TSTRING) {
        size_t length = 0;
        const char* bytes = lua_tolstring(L, 2, &length);
        content = std::string(bytes, length);
    }
    const std::string guid = text_arg(L, 3);
    // Without this check, content with an empty guid would take the plain write branch of land,
    // and its refs would be dropped.
    if (guid.empty()) return failed(L, "vfs.applyAsset: guid is required");
    return land(L, path, content, guid, text_arg(L, 4), optional_text_arg(L, 5));
}

// ---- content.materialize ----------------------------------------------------------------------

ContentService& content_service() {
    thread_local ContentService service;
    return service;
}

int content_materialize(lua_State* L) {
    const std::string issuer = text_arg(L, 2);
    const std::string promise = create_promise();
    // The handle is pushed before any check, so it is the one result on every return below. Code
    // after this line must leave the stack balanced, or another value would be returned in its
    // place.
    push_text(L, promise);
    auto& service = content_service();
    if (!service.land) {
        resolve_promise(promise,
                        ScriptValue("ERR:content landing is not available in this engine"));
        return 1;
    }
    // The issuer decides where the engine sends requests: only the configured service origins.
    if (std::find(service.issuers.begin(), service.issuers.end(), issuer) ==
        service.issuers.end()) {
        resolve_promise(
            promise, ScriptValue("ERR:issuer '" + issuer + "' is not a configured content issuer"));
        return 1;
    }
    // All leaves are read and checked before the service sees the first one, so a single bad leaf
    // fails the whole batch and nothing is landed.
    std::vector<ContentLeaf> leaves;
    const int n = lua_objlen(L, 1);
    for (int i = 1; i <= n; ++i) {
        lua_rawgeti(L, 1, i);
        // The absolute index stays valid while text_field pushes and pops. With two arguments the
        // promise is at 3 and the leaf at 4.
        const int leaf = lua_gettop(L);
        ContentLeaf entry{
            text_field(L, leaf, "path").value_or(""), text_field(L, leaf, "sha").value_or(""),
            text_field(L, leaf, "guid").value_or(""), text_field(L, leaf, "refs").value_or("")};
        lua_pop(L, 1);
        // The refs field is left out of this test: a leaf without it is valid and carries an empty
        // string.
        if (entry.path.empty() || entry.sha.empty() || entry.guid.empty()) {
            resolve_promise(promise, ScriptValue("ERR:leaf " + std::to_string(i) +
                                                 " needs path, sha and guid"));
            return 1;
        }
        entry.path = resolve_vfs_path_arg(entry.path);
        leaves.push_back(std::move(entry));
    }
    // From here on the service owns the promise and has to resolve it on success and on failure
    // alike, since nothing in this function does so any more.
    service.land(promise, std::move(leaves), issuer);
    return 1;
}

}  // namespace

// Calls the watchers that match a changed path and returns how many were due, including those
// whose callback failed. The refs are gathered under the lock and called after it is released, so
// callbacks may add or remove watchers; one added meanwhile is first called at the next change.
int dispatch_vfs_watchers(lua_State* L, const std::string& path, const std::string& kind) {
    // A watcher that writes the path it watches must not be called again for its own write.
    thread_local std::set<std::string> in_flight;
    // The path stays in the set until its callbacks have run, so a nested dispatch for the same
    // path returns 0. A callback that writes a different path still sets off that path's watchers.
    if (!in_flight.insert(path).second) return 0;
    lua_State* main = lua_mainthread(L);
    std::vector<int> due;  // registry refs, in call order
    {
        std::lock_guard lock(g_watchers_mutex);
        auto& sets = watcher_sets();
        if (auto set = sets.find(main); set != sets.end()) {
            // The exact path's watchers in registration order (ids grow), then each folder key
            // above the path in key order.
            std::map<std::string, std::vector<int>> folders;
            for (const auto& [id, watcher] : set->second.by_id) {
                if (watcher.key == path)
                    due.push_back(watcher.ref);
                else if (watcher.key.ends_with('/') && watcher.key.size() < path.size() &&
                         path.starts_with(watcher.key))
                    folders[watcher.key].push_back(watcher.ref);
            }
            // Key order puts outer folders first: for "/source/ui/a.luau" the watchers of
            // "/source/" run before those of "/source/ui/", whichever was registered first.
            // "/source/u" never matches, as it lacks the slash.
            for (const auto& [key, refs] : folders)
                due.insert(due.end(), refs.begin(), refs.end());
        }
    }
    for (int ref : due) {
        lua_getref(L, ref);
        // An earlier callback in this round may have removed a later watcher and released its ref,
        // so the value is tested before it is called and popped if it is not a function.
        if (lua_isfunction(L, -1)) {
            push_text(L, path);
            push_text(L, kind);
            // An error in one callback is logged and the loop goes on to the next. On success
            // nothing is left on the stack, because no results are asked for; on failure the error
            // value is left and popped below.
            if (vorn::luau::guarded_pcall(L, 2, 0, 0) != LUA_OK) {
                if (lua_type(L, -1) == LUA_TSTRING)
                    VORN_ERROR("[vfs.watch] callback error for '{}' ({}): {}", path, kind,
                               lua_tostring(L, -1));
                lua_pop(L, 1);
            }
        } else {
            lua_pop(L, 1);
        }
    }
    // Must be reached after every round that inserted the path, or its watchers would stay silent
    // on this thread from then on.
    in_flight.erase(path);
    return static_cast<int>(due.size());
}

// Erases the entries without releasing their refs, which suits a VM whose registry goes away with
// it. In a VM that goes on running, the callbacks would stay referenced.
void forget_vfs_watchers(lua_State* L) {
    std::lock_guard lock(g_watchers_mutex);
    watcher_sets().erase(lua_mainthread(L));
}

// Sets the service for the calling thread only and replaces its issuer list as well, so issuers
// from an earlier install no longer count.
void install_content_service(ContentService service) {
    content_service() = std::move(service);
}
// Puts back an empty service. Later content.materialize calls on this thread then fail their
// promise with "not available", while a job already handed over keeps its own handle.
void clear_content_service() {
    content_service() = ContentService{};
}

// Ties each script name to its callback and help text. The defaults named in the texts, such as
// '/source/' or '/vorn', are set separately in the callbacks, so the two have to be changed
// together.
std::vector<ApiFunctionBuilder> vfs_functions() {
    // read, write and exists run the callbacks of the world lifecycle file.
    const char* opts = "{ root = '/source/' }";
    tables::BindingRows rows("vfs");
    rows.fn("read", vfs_read, "(path, opts?)",
            "Byte-exact read (NUL bytes kept); returns the contents as a "
            "string, or nil for a path the VFS does not know or holds no "
            "bytes for yet.")
        .param("path", "string", "VFS path; relative paths resolve under opts.root")
        .optional_param("opts", "table", "{ root = '/source/' }")
        .returns("string | nil", "the file's bytes");
    rows.fn("write", vfs_write, "(path, content, opts?)",
            "Writes a string (byte-exact). Overwrites existing files by default — "
            "pass `opts.overwrite = false` to refuse to clobber. opts: { root = "
            "'/source/', overwrite = true, quiet = false }. An AssetRef table is "
            "refused with where its edits go instead.")
        .param("path", "string", "VFS path; relative paths resolve under opts.root")
        .param("content", "string | table", "the bytes to write, or an AssetRef")
        .optional_param("opts", "table", "{ root, overwrite, quiet }")
        .returns("boolean", "true, or false and a message");
    rows.fn("move", vfs_move, "(src, dst, opts?)",
            "Moves a file between absolute paths; fires the destination's write side effects "
            "unless opts.quiet = true. Fails when dst exists, either path is read-only or "
            "protected, or src is missing.")
        .param("src", "string", "source path")
        .param("dst", "string", "destination path")
        .optional_param("opts", "table", "{ quiet = false }")
        .returns("boolean", "true, or false and a message");
    rows.fn("copy", vfs_copy, "(src, dst)",
            "Copies a file or a directory tree into a writable route; .refs side files are "
            "copied, .meta side files are not, so copies get fresh guids.")
        .param("src", "string", "source path")
        .param("dst", "string", "destination path")
        .returns("boolean", "true, or false and a message");
    rows.fn("remove", vfs_remove, "(path, opts?)",
            "Removes a file, or a composite asset folder as one unit; a plain directory needs "
            "opts.recursive = true (gated by the world setting vfs.allow_recursive_remove). "
            "Refuses empty paths, the roots and read-only routes.")
        .param("path", "string", "VFS path")
        .optional_param("opts", "table", "{ root = '/source/', recursive = false }")
        .returns("boolean", "true, or false and a message");
    rows.fn("rebuildRefs", vfs_rebuild_refs, "(prefix) -> number",
            "Recomputes the reference table of every source file under the prefix as though "
            "each had just been written; returns the number of files visited.")
        .param("prefix", "string", "folder to walk")
        .returns("number", "files visited")
        .trusted_only();
    rows.fn("mkdir", vfs_mkdir, "(path, opts?)",
            "Creates a directory with mkdir -p semantics (idempotent); fails when a file stands "
            "at the path; returns whether the directory exists afterwards.")
        .param("path", "string", "VFS path")
        .optional_param("opts", "table", opts)
        .returns("boolean", "whether the directory exists");
    rows.fn("list", vfs_list, "(path?)",
            "Entries of a directory as {name, isDirectory, path} tables; absolute paths only; "
            "default '/vorn'.")
        .optional_param("path", "string", "absolute folder path")
        .returns("[{name: string, isDirectory: boolean, path: string}]", "the entries");
    rows.fn("playShadowPaths", vfs_play_shadow_paths, "()",
            "The /source paths edited during play and held as copy-on-write shadows; empty "
            "outside play.")
        .returns("{ string }", "shadowed paths");
    rows.fn("pendingWrites", vfs_pending_writes, "()",
            "The /source paths with a local write that the synced manifest does not yet "
            "reflect; empty when fully synced.")
        .returns("{ string }", "paths awaiting sync");
    rows.fn("unmarkPlayShadow", vfs_unmark_play_shadow, "(path)",
            "Forgets one play-shadow path (tracking only, bytes untouched).")
        .param("path", "string", "shadowed path");
    rows.fn("clearPlayShadow", vfs_clear_play_shadow, "()",
            "Forgets the whole play-shadow set (tracking only).");
    rows.fn("promotePlayShadow", vfs_promote_play_shadow, "(path)",
            "Re-writes the shadowed bytes through the full write pipeline and unmarks the path; "
            "needs the play write lock released.")
        .param("path", "string", "shadowed path")
        .returns("boolean", "true, or false and a message");
    rows.fn("revertPlayShadow", vfs_revert_play_shadow, "(path)",
            "Restores the copy captured at the first play-mode write (or removes a file that "
            "did not exist then) and forgets the entry; needs the lock released.")
        .param("path", "string", "shadowed path")
        .returns("boolean", "true, or false and a message");
    rows.fn("exists", vfs_exists, "(path, opts?)",
            "Whether the VFS knows the path, whether or not its bytes are "
            "cached.")
        .param("path", "string", "VFS path; relative paths resolve under opts.root")
        .optional_param("opts", "table", "{ root = '/source/' }")
        .returns("boolean", "true when the path is known");
    rows.fn("readAsync", vfs_read_async, "(path, opts?)",
            "Returns a promise ID that resolves to the file contents when ready (nil for "
            "content that is not known); used with task.await.")
        .param("path", "string", "VFS path")
        .optional_param("opts", "table", opts)
        .returns("string", "promise id");
    rows.fn("reload", vfs_reload, "(modulePath?)",
            "Drops a module from the require cache under every key that names it and returns "
            "whether any was cached; without an argument drops every cached module of the VM "
            "and returns true. Nothing is re-executed.")
        .optional_param("modulePath", "string", "module path")
        .returns("boolean", "whether a cached module was dropped");
    rows.fn("evict", vfs_evict, "(path, opts?)",
            "Drops a file's bytes from the in-memory layer, keeping the asset addressable; "
            "refuses when memory holds the only copy, and for .meta and .refs paths.")
        .param("path", "string", "VFS path")
        .optional_param("opts", "table", opts)
        .returns("boolean", "whether the bytes were dropped");
    rows.fn("watch", vfs_watch, "(path, callback) -> number",
            "Registers a watcher on an exact path, or on a folder when the key ends in '/', for "
            "writes and removals; the callback gets the path and \"write\" or \"remove\".")
        .param("path", "string", "path or folder key")
        .param("callback", "function", "called with (path, kind)")
        .returns("number", "watcher id")
        .trusted_only();
    rows.fn("unwatch", vfs_unwatch, "(watcherId) -> boolean",
            "Removes a watcher; true when it existed.")
        .param("watcherId", "number", "id from vfs.watch")
        .returns("boolean", "whether it existed")
        .trusted_only();
    rows.fn("materialize", vfs_materialize, "(path, content, guid?, checksum?) -> boolean",
            "Lands one published file as a write of remote origin plus its committed identity; "
            "the checksum is computed from the content when a guid comes without one.")
        .param("path", "string", "VFS path")
        .param("content", "string", "file bytes")
        .optional_param("guid", "string?", "published guid")
        .optional_param("checksum", "string?", "published checksum")
        .returns("boolean", "true, or false and a message")
        .trusted_only();
    rows.fn("applyAsset", vfs_apply_asset, "(path, content, guid, checksum, refs?) -> boolean",
            "Lands one published manifest entry: string content lands a leaf file, nil "
            "registers a composite folder; refs is mirrored into the .refs side file.")
        .param("path", "string", "VFS path")
        .param("content", "string?", "file bytes, or nil for a folder")
        .param("guid", "string", "published guid")
        .param("checksum", "string", "published checksum")
        .optional_param("refs", "string?", "dependency table JSON")
        .returns("boolean", "true, or false and a message")
        .trusted_only();
    return rows.take();
}

// The promise is returned on failure as well, with a text that begins with "ERR:", so a script has
// to test for that prefix before it reads the result as JSON.
std::vector<ApiFunctionBuilder> content_functions() {
    tables::BindingRows rows("content");
    rows.fn("materialize", content_materialize, "(leaves, issuer) -> string",
            "Lands published-content leaves in bulk: checks the local cache, fetches the "
            "misses in one batch from the issuer and applies each leaf. Returns a promise that "
            "resolves with a JSON status string.")
        .param("leaves", "table", "{ { path, sha, guid, refs? } }")
        .param("issuer", "string", "the online service's issuer origin")
        .returns("string", "promise id");
    return rows.take();
}

}  // namespace vorn::scripting
