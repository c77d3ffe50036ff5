/*
 * Gives scripts the packages and model tables. Package calls read the scene's package list afresh
 * each time, while model calls check their arguments, create a promise and pass the work to an
 * installed import service. The service's owner later calls complete_model_import,
 * complete_animation_extraction or fail_model_job with that promise. The completing calls park the
 * data under the promise handle, and the script collects it with a second call after awaiting. The
 * service and the parked data live in one state per thread, so installing, completing and
 * collecting have to happen on the same thread.
 */
#include "vorn_scripting/script_host.hpp"
#include "vorn_scripting/ffi_callbacks/model_tables.hpp"
#include "vorn_scripting/binding_support.hpp"

#include "vorn_scripting/ffi_callbacks/raise_error.hpp"
#include "vorn_scripting/lua_pull.hpp"
#include "vorn_scripting/lua_push.hpp"
#include "vorn_scripting/promises.hpp"

#include "vorn_vfs/asset_index.hpp"
#include "vorn_vfs/asset_lookup.hpp"
#include "vorn_vfs/scene_vfs.hpp"

#include <luau/api.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <map>

namespace vorn::scripting {

namespace {

// Both maps are keyed by promise handle. Entries in results stay until the state is reset, whereas
// an entry in clips goes away when a script collects it.
struct ModelState {
    ModelImportService service;
    std::map<std::string, ScriptObject> results;
    std::map<std::string, std::string> clips;
};

// Because the state is thread_local, a completion that runs on a worker thread would store its
// data where the script's thread cannot find it. Background work has to hand its outcome back to
// the scripting thread first.
ModelState& model_tables_state() {
    thread_local ModelState s;
    return s;
}

void model_tables_push_text(lua_State* L, std::string_view text) {
    lua_pushlstring(L, text.data(), text.size());
}

using tables::capped_text_arg;

// Bytes of a string or a buffer, binary-safe.
std::optional<std::string> bytes_arg(lua_State* L, int idx) {
    // The type is tested before lua_tolstring because that call would also accept a number and
    // turn it into a string in place. Here a number counts as no bytes and gives nullopt.
    if (lua_type(L, idx) == LUA_TSTRING) {
        size_t length = 0;
        const char* data = lua_tolstring(L, idx, &length);
        return std::string(data, length);
    }
    if (lua_type(L, idx) == LUA_TBUFFER) {
        size_t length = 0;
        const void* data = lua_tobuffer(L, idx, &length);
        return std::string(static_cast<const char*>(data), length);
    }
    return std::nullopt;
}

// ---- __packages ----

struct PackageEntry {
    std::string name, scope, root, prefix;
};

// Returns copies of the package data, so callers hold nothing that belongs to the VFS. Without a
// VFS the result is empty, which makes list return an empty table and lookup return nil.
std::vector<PackageEntry> registered_packages(lua_State* L) {
    std::vector<PackageEntry> out;
    // The local variable does not hide the namespace of the same name, since C++ ignores variables
    // when it looks up the name before "::".
    auto vfs = scene_vfs(L);
    if (!vfs) return out;
    for (const auto& package : vfs->list_packages())
        out.push_back({package.name, package.scope, package.root, vfs::package_owner_key(package)});
    return out;
}

// Leaves exactly one new table on the stack. Each lua_setfield pops the value just pushed, so the
// table is back on top before the next field; callers rely on this for their own indices.
void push_package(lua_State* L, const PackageEntry& p) {
    lua_createtable(L, 0, 4);
    model_tables_push_text(L, p.name);
    lua_setfield(L, -2, "name");
    model_tables_push_text(L, p.scope);
    lua_setfield(L, -2, "scope");
    model_tables_push_text(L, p.root);
    lua_setfield(L, -2, "root_path");
    model_tables_push_text(L, p.prefix);
    lua_setfield(L, -2, "identity_prefix");
}

int packages_list(lua_State* L) {
    auto packages = registered_packages(L);
    lua_createtable(L, static_cast<int>(packages.size()), 0);
    for (std::size_t i = 0; i < packages.size(); ++i) {
        push_package(L, packages[i]);
        // Lua arrays start at 1, so packages[0] is stored under key 1. The call pops the entry and
        // leaves the outer table on top.
        lua_rawseti(L, -2, static_cast<int>(i + 1));
    }
    return 1;
}

int packages_lookup(lua_State* L) {
    if (lua_type(L, 1) != LUA_TSTRING)
        raise_lua_message(L, "packages.lookup: expected a package name (or a scope and a name)");
    // The meaning of the first argument depends on the second: ("a") looks for name "a" in any
    // scope, while ("a", "b") looks for name "b" in scope "a". An explicit nil as second argument
    // counts as absent.
    const bool scoped = lua_gettop(L) >= 2 && !lua_isnil(L, 2);
    const std::string scope = scoped ? capped_text_arg(L, 1) : std::string();
    const std::string name = scoped ? capped_text_arg(L, 2) : capped_text_arg(L, 1);
    for (const auto& p : registered_packages(L)) {
        // Without a scope the first match in the VFS's listing order wins, even when several
        // scopes hold a package of that name.
        if (p.name == name && (!scoped || p.scope == scope)) {
            push_package(L, p);
            return 1;
        }
    }
    lua_pushnil(L);
    return 1;
}

// ---- __model ----

// The importer takes the extension as its format hint: lower-case letters and digits only.
bool valid_extension(const std::string& ext) {
    return !ext.empty() && ext.size() <= 16 && std::all_of(ext.begin(), ext.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    });
}

// Accepts a bare file name only: "wood.png" passes, while "tex/wood.png", "..", an empty name and
// a name with a NUL byte are refused.
bool valid_basename(const std::string& name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of("/\\") == std::string::npos && name.find('\0') == std::string::npos;
}

// The promise is created before the checks on the bytes and the extension, so those failures reach
// the script as an "ERR:" result of the promise and not as a Lua error. The handle is returned on
// every branch. "glb" is a valid extension, while "GLB" and ".glb" are not.
int model_decompose(lua_State* L) {
    auto bytes = bytes_arg(L, 1);
    const std::string ext = capped_text_arg(L, 2);
    const std::string promise = create_promise();
    if (!bytes)
        fail_model_job(promise, "bytes must be a string or a buffer");
    else if (!valid_extension(ext))
        fail_model_job(
            promise, fmt::format("unsupported extension '{}' (lower case, without the dot)", ext));
    else if (const auto& decompose = model_tables_state().service.decompose)
        decompose(promise, std::move(*bytes), ext);
    else
        fail_model_job(promise, "model import is not available in this engine");
    model_tables_push_text(L, promise);
    return 1;
}

// Collects the files until the first problem, which alone is reported through the promise; the
// service is called only when there is none. Messages count entries from 1, as Lua does.
int model_decompose_files(lua_State* L) {
    const std::string main_name = capped_text_arg(L, 2);
    const std::string promise = create_promise();
    std::vector<ModelFile> files;
    std::optional<std::string> problem;
    if (lua_type(L, 1) != LUA_TTABLE) problem = "files must be an array of { name, bytes }";
    // A first argument that is not a table gives a count of 0, so its length is never asked for
    // and the loop is skipped.
    const int count = problem ? 0 : lua_objlen(L, 1);
    for (int i = 1; i <= count && !problem; ++i) {
        lua_rawgeti(L, 1, i);
        if (lua_type(L, -1) != LUA_TTABLE) {
            problem = fmt::format("files[{}] must be a table {{ name, bytes }}", i);
        } else {
            lua_getfield(L, -1, "name");
            // The entry's table has moved from -1 to -2 because the name now lies on top of it.
            // After this line the bytes are at -1, the name at -2 and the table at -3.
            lua_getfield(L, -2, "bytes");
            auto name = lua_type(L, -2) == LUA_TSTRING
                            ? pull_string_with_cap(L, -2, DEFAULT_STRING_CAP)
                            : std::nullopt;
            auto bytes = bytes_arg(L, -1);
            if (!name || !valid_basename(*name))
                problem = fmt::format("files[{}].name must be a basename", i);
            else if (!bytes)
                problem = fmt::format("files[{}].bytes must be a string", i);
            else
                files.push_back({*name, std::move(*bytes)});
            // Drops the name and the bytes; the pop after the branch drops the entry itself. Both
            // branches thus leave the stack as the iteration found it.
            lua_pop(L, 2);
        }
        lua_pop(L, 1);
    }
    // An empty array ends up here too, since none_of is true for an empty range. Names are
    // compared exactly, including case.
    if (!problem && std::none_of(files.begin(), files.end(),
                                 [&](const ModelFile& f) { return f.name == main_name; }))
        problem = fmt::format("mainName '{}' is not among the files", main_name);
    if (problem)
        fail_model_job(promise, *problem);
    else if (const auto& decompose = model_tables_state().service.decompose_files)
        decompose(promise, std::move(files), main_name);
    else
        fail_model_job(promise, "model import is not available in this engine");
    model_tables_push_text(L, promise);
    return 1;
}

// Does not consume the data, so a script may ask again with the same handle.
int model_result(lua_State* L) {
    const std::string handle = capped_text_arg(L, 1);
    auto& results = model_tables_state().results;
    auto found = results.find(handle);
    // The raise has to leave the function, because found->second below must not be read when found
    // is end().
    if (found == results.end())
        raise_lua_message(
            L, fmt::format("model.result: no decomposed model for '{}' (await it first)", handle));
    // A value that cannot be pushed becomes nil, so the call still has the one result it
    // announces.
    if (!push_script_value(L, ScriptValue(found->second))) lua_pushnil(L);
    return 1;
}

int model_extract_animation(lua_State* L) {
    const std::string path = capped_text_arg(L, 1);
    const std::string clip = capped_text_arg(L, 2);
    const std::string promise = create_promise();
    // The path is not resolved against a root here, so a relative one is refused. The empty test
    // comes first because front() needs at least one character.
    if (path.empty() || path.front() != '/')
        fail_model_job(promise, "sourcePath must be an absolute VFS path");
    else if (const auto& extract = model_tables_state().service.extract_animation)
        extract(promise, scene_vfs(L), path, clip);
    else
        fail_model_job(promise, "model import is not available in this engine");
    model_tables_push_text(L, promise);
    return 1;
}

int model_extract_animation_result(lua_State* L) {
    auto& clips = model_tables_state().clips;
    auto found = clips.find(capped_text_arg(L, 1));
    if (found == clips.end()) {
        lua_pushnil(L);
        return 1;
    }
    // The bytes are moved out and the entry erased before the push, so a second call with this
    // handle finds nothing and returns nil. A failed job also ends in nil, as fail_model_job
    // stores no clip.
    std::string bytes = std::move(found->second);
    clips.erase(found);
    model_tables_push_text(L, bytes);
    return 1;
}

}  // namespace

// The signature and description strings are kept apart from the callbacks, so a change to what
// packages_list or packages_lookup accepts or returns has to be repeated here by hand.
std::vector<ApiFunctionBuilder> packages_functions() {
    tables::BindingRows rows("packages");
    rows.fn("list", packages_list, "() -> {{name, scope, root_path, identity_prefix}}",
            "Every registered package across all scopes.")
        .returns("{{name: string, scope: string, root_path: string, identity_prefix: string}}",
                 "packages");
    rows.fn("lookup", packages_lookup, "(name) | packages.lookup(scope, name) -> entry | nil",
            "One package by name in any scope, or by exact scope and name; nil when there is none.")
        .param("name_or_scope", "string", "package name, or the scope when two are given")
        .optional_param("name", "string", "package name")
        .returns("table | nil", "package entry");
    return rows.take();
}

std::vector<ApiFunctionBuilder> model_functions() {
    tables::BindingRows rows("model");
    rows.fn("decompose", model_decompose, "(bytes, ext) -> promise",
            "Parses raw model bytes on a background thread; ext (fbx, obj, dae, gltf, glb, stl, "
            "ply, 3ds, ...) is the format hint. Await the promise, then call result.")
        .param("bytes", "buffer | string", "model file bytes")
        .param("ext", "string", "extension in lower case without the dot")
        .returns("string", "promise handle");
    rows.fn("decomposeFiles", model_decompose_files, "(files, mainName) -> promise",
            "Parses a model together with its companion files (external buffers and images, "
            "material libraries, animation files) so that references resolve.")
        .param("files", "table", "array of { name = basename, bytes = <string> }")
        .param("mainName", "string", "basename of the model file")
        .returns("string", "promise handle");
    rows.fn("result", model_result, "(handle) -> table",
            "The decomposed data { nodes, meshes, materials, textures, animations, hasSkeleton, "
            "skeletonRootNode? } of a completed import.")
        .param("handle", "string", "promise handle")
        .returns("table", "decomposed model");
    rows.fn("extractAnimation", model_extract_animation, "(sourcePath, clipName) -> string",
            "Extracts one clip of the model file at the VFS path into .vanim bytes; returns a "
            "promise handle for extractAnimationResult.")
        .param("sourcePath", "string", "VFS path of the model file")
        .param("clipName", "string", "clip name")
        .returns("string", "promise handle");
    rows.fn("extractAnimationResult", model_extract_animation_result, "(handle) -> string?",
            "The extracted .vanim bytes, consumed by this call; nil when the extraction failed or "
            "the bytes were taken already.")
        .param("handle", "string", "promise handle")
        .returns("string", "clip bytes");
    return rows.take();
}

// Replaces the whole service of the calling thread. A callback left empty in it makes the matching
// model call fail its promise with "not available".
void install_model_import_service(ModelImportService service) {
    model_tables_state().service = std::move(service);
}

// The data is stored before the promise is resolved, so a script that resumes on the resolution
// already finds it through model.result. The promise resolves to its own handle, which is the key
// that call needs.
void complete_model_import(const std::string& promise, ScriptObject decomposed) {
    model_tables_state().results[promise] = std::move(decomposed);
    resolve_promise(promise, ScriptValue(promise));
}

void complete_animation_extraction(const std::string& promise, std::string bytes) {
    model_tables_state().clips[promise] = std::move(bytes);
    resolve_promise(promise, ScriptValue(promise));
}

// A failure resolves the promise with text as well: the reason "no mesh" arrives as "ERR:no mesh".
// Scripts have to test for the prefix to tell it from a handle.
void fail_model_job(const std::string& promise, const std::string& reason) {
    resolve_promise(promise, ScriptValue("ERR:" + reason));
}

// Clears the service together with the parked data, so the service must be installed again before
// model imports can work on this thread.
void reset_model_tables() {
    model_tables_state() = ModelState{};
}

}  // namespace vorn::scripting
