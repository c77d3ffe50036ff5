/*
 * Implements the script-side asset table on top of the world VFS. Nearly every callback turns its
 * first argument into a resolved asset through one shared lookup, then reads the asset index, a
 * side file next to the source, or the asset itself, and leaves its result on the Lua stack.
 * Metadata and tag edits read the whole ".metadata" object, change it and write it back whole.
 * Listing first merges its arguments into one JSON filter, validates that, and then filters, sorts
 * and slices. Reference declarations, script-added alias names and the schema provider live in
 * per-thread state that outlasts single calls and is dropped by the reset function.
 */
#include "vorn_scripting/script_host.hpp"
#include "vorn_scripting/ffi_callbacks/asset_table.hpp"
#include "vorn_scripting/binding_support.hpp"

#include "vorn_scripting/ffi/asset_lookup.hpp"
#include "vorn_scripting/ffi_callbacks/closing_globals.hpp"
#include "vorn_scripting/ffi_callbacks/entity_cache.hpp"
#include "vorn_scripting/ffi_callbacks/raise_error.hpp"
#include "vorn_scripting/lua_pull.hpp"
#include "vorn_scripting/lua_push.hpp"

#include "vorn_fs/file_system.hpp"
#include "vorn_reflect/json_value.hpp"
#include "vorn_vfs/asset_categories.hpp"
#include "vorn_vfs/asset_index.hpp"
#include "vorn_vfs/asset_lookup.hpp"
#include "vorn_vfs/asset_query.hpp"
#include "vorn_vfs/refs.hpp"
#include "vorn_vfs/route.hpp"
#include "vorn_vfs/scene_vfs.hpp"
#include "vorn_vfs/sidecar.hpp"
#include "vorn_vfs/structure_rules.hpp"

#include <luau/api.hpp>
#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <set>

namespace vorn::scripting {

namespace {

using Json = nlohmann::json;

// What the table remembers between calls. The three declaration lists are kept apart because their
// field part means something different in each: an option field, an argument position or a
// data-file key. The alias map serves only to report names back to scripts; resolution goes
// through the asset index.
struct AssetTableState {
    std::vector<ReferenceDeclaration> fields, args, keys;
    std::map<std::string, std::vector<std::string>> aliases;  // guid -> added names
    // May be empty, in which case asset_create_schema answers with its default.
    CreateSchemaProvider create_schema;
};

// One instance per thread, created at first use. Installing a provider, declaring a reference or
// resetting therefore affects only callers on the same thread.
AssetTableState& state() {
    thread_local AssetTableState s;
    return s;
}

// Pushes by explicit length, so text with embedded zero bytes arrives whole and the view needs no
// terminator.
void push_text(lua_State* L, std::string_view text) {
    lua_pushlstring(L, text.data(), text.size());
}

// Reads an optional text argument. Strings and numbers count, and every other type, including a
// missing argument, gives nullopt. An empty string is also treated as absent, so passing "" as a
// type behaves like passing no type, and callers may look at the first character without a length
// check.
std::optional<std::string> opt_text(lua_State* L, int idx) {
    if (lua_type(L, idx) != LUA_TSTRING && lua_type(L, idx) != LUA_TNUMBER) return std::nullopt;
    auto text = pull_string_with_cap(L, idx, DEFAULT_STRING_CAP);
    if (text && text->empty()) return std::nullopt;
    return text;
}

using tables::capped_text_arg;

// Callers dereference the result straight away, so the null check has to stay here, before the
// pointer is handed out. The function name is only used to label the error.
std::shared_ptr<vfs::SceneVfs> world_vfs(lua_State* L, const char* function) {
    auto vfs = scene_vfs(L);
    if (!vfs) raise_lua_message(L, fmt::format("asset.{}: no world VFS is loaded", function));
    return vfs;
}

// The name text of a ref argument: a string, or an envelope's guid / __ref / identity / path.
std::optional<std::string> ref_text(lua_State* L, int idx) {
    // Only a real string is accepted as a bare reference; a number is refused here although
    // opt_text itself would take one.
    if (lua_type(L, idx) == LUA_TSTRING) return opt_text(L, idx);
    if (lua_type(L, idx) != LUA_TTABLE) return std::nullopt;
    // Made absolute because lua_getfield pushes a value, after which a negative index would point
    // at a different slot.
    idx = lua_absindex(L, idx);
    // The first key holding a non-empty string wins, so an envelope with an empty guid still
    // resolves through its "__ref", identity or path.
    for (const char* key : {"guid", "__ref", "identity", "path"}) {
        lua_getfield(L, idx, key);
        auto text = lua_type(L, -1) == LUA_TSTRING ? opt_text(L, -1) : std::nullopt;
        // The text has already been copied out of the stack slot, so the pop can come before the
        // return and the stack stays balanced on both paths.
        lua_pop(L, 1);
        if (text) return text;
    }
    return std::nullopt;
}

// "~" and "~.tail" name the package that encloses the referring path.
std::string expand_package_relative(vfs::SceneVfs* vfs, const std::string& text,
                                    const std::optional<std::string>& base) {
    // Only "~" alone or "~." followed by a tail is package-relative; "~door" is passed on as an
    // ordinary name. Without a base there is no referring path to start from, so the text stays as
    // written.
    if (!base || text.empty() || text[0] != '~' || (text.size() > 1 && text[1] != '.')) return text;
    if (!vfs) return text;
    std::optional<std::string> owner;
    vfs->with_index([&](const vfs::AssetIndex& index) {
        if (const auto* package = index.package_for_path(vfs::normalize_vfs_path(*base)))
            owner = vfs::package_owner_key(*package);
    });
    // Dropping just the first character keeps the dot: with owner key "pack", "~.door" becomes
    // "pack.door" and "~" becomes "pack". Outside any package the text is returned unchanged and
    // is looked up with its "~".
    return owner ? *owner + text.substr(1) : text;
}

// Tells whether a name without a type fits more than one asset. An explicit type skips the check,
// since it is what the caller is asked to supply to settle the ambiguity.
bool ambiguous(vfs::SceneVfs* vfs, const std::string& text,
               const std::optional<std::string>& type) {
    if (!vfs || type) return false;
    return vfs::resolve_require_from(*vfs, text, std::nullopt).kind ==
           vfs::ModuleLookup::Kind::Ambiguous;
}

// Result of a lookup. The asset is empty on a miss, while the text holds the reference after
// package expansion, so that error messages show the name that was really searched.
struct Lookup {
    std::optional<ResolvedAsset> asset;
    std::string text;
};

// Common entry for reference arguments. An index of 0 means the callback has no such argument,
// which cannot clash with a real one because stack positions start at 1. An unusable reference and
// an ambiguous name raise here; a plain miss is returned, leaving each caller to choose between an
// error, nil and false.
Lookup lookup(lua_State* L, int ref_idx, int type_idx, int base_idx, const char* function) {
    auto text = ref_text(L, ref_idx);
    if (!text)
        raise_lua_message(
            L,
            fmt::format("asset.{}: ref must be an asset name, path, GUID or AssetRef", function));
    const auto type = type_idx ? opt_text(L, type_idx) : std::nullopt;
    const auto base = base_idx ? opt_text(L, base_idx) : std::nullopt;
    auto vfs = scene_vfs(L);
    // Expansion runs before the ambiguity check and the resolution, so both judge the same final
    // name. The world pointer may be null here, which the two helpers above handle themselves.
    Lookup out{std::nullopt, expand_package_relative(vfs.get(), *text, base)};
    if (ambiguous(vfs.get(), out.text, type))
        raise_lua_message(
            L, fmt::format("asset.{}: '{}' is ambiguous across asset types; pass a type", function,
                           out.text));
    out.asset = resolve_asset_source_path(
        vfs.get(), out.text, type ? std::optional<std::string_view>(*type) : std::nullopt);
    return out;
}

// Lookup for callbacks that cannot continue without an asset: a miss raises, naming the type if
// one was given. It passes no base, so a "~" reference is not expanded on this route; only
// resolve, ref and tryResolve do that.
ResolvedAsset require(lua_State* L, int ref_idx, int type_idx, const char* function) {
    auto found = lookup(L, ref_idx, type_idx, 0, function);
    if (!found.asset) {
        auto type = type_idx ? opt_text(L, type_idx) : std::nullopt;
        raise_lua_message(
            L, type ? fmt::format("asset.{}: no {} asset named '{}'", function, *type, found.text)
                    : fmt::format("asset.{}: no asset named '{}'", function, found.text));
    }
    return *found.asset;
}

// Leaves one handle on the stack. The metatable call is given no index, so it has to follow the
// push directly.
void push_handle(lua_State* L, const ResolvedAsset& asset) {
    push_asset_ref_handle(L, asset);
    attach_asset_ref_metatable(L);
}

// ---- JSON side files ----

void push_json(lua_State* L, const Json& value) {
    // The nil fallback means one value is there for the caller even when the conversion fails,
    // which the following rawseti or "return 1" counts on.
    if (!push_script_value(L, script_value_from_json(vorn::reflect::JsonValue(value))))
        lua_pushnil(L);
}

// Converts a pulled script value to JSON, depth first. One value without a JSON form anywhere
// inside makes the whole result nullopt, so a caller gets either the complete tree or nothing,
// never a table with fields silently left out.
std::optional<Json> pulled_json(const ScriptValue& value) {
    switch (value.kind()) {
        case ScriptValueKind::Null:
            return Json(nullptr);
        case ScriptValueKind::Bool:
            return Json(*value.as_bool());
        case ScriptValueKind::Number: {
            double n = *value.as_number();
            // JSON has no spelling for NaN or infinity, so such a number fails the conversion
            // instead of turning into null when written.
            if (!std::isfinite(n)) return std::nullopt;
            // Every script number becomes a floating-point JSON number, so a 3 set by a script is
            // written as 3.0. Comparisons are unaffected, because the JSON library compares
            // integers and floats by value.
            return Json(n);
        }
        case ScriptValueKind::String:
            return Json(*value.as_string());
        case ScriptValueKind::Array: {
            Json out = Json::array();
            for (const auto& item : *value.as_array()) {
                auto j = pulled_json(item);
                if (!j) return std::nullopt;
                out.push_back(std::move(*j));
            }
            return out;
        }
        case ScriptValueKind::Object: {
            Json out = Json::object();
            for (const auto& [key, item] : *value.as_object()) {
                auto j = pulled_json(item);
                if (!j) return std::nullopt;
                out[key] = std::move(*j);
            }
            return out;
        }
        case ScriptValueKind::AssetRef:
            // Only the guid is kept. It is stored under "__ref", one of the keys ref_text looks
            // for, so a table read back from metadata can be passed again as a reference.
            return Json{{"__ref", value.as_asset_ref()->guid}};
    }
    // Reached for a value kind that no case above handles.
    return std::nullopt;
}

// The suffix is appended to the full source path, so for a folder asset the file lies beside the
// folder and not inside it.
std::string metadata_path(const ResolvedAsset& asset) {
    return asset.path + ".metadata";
}

// A missing file, text that does not parse and a top level that is not an object all read as an
// empty object. Callers can therefore use contains, items and erase without further checks.
Json read_metadata(vfs::SceneVfs& vfs, const ResolvedAsset& asset) {
    auto bytes = vfs.try_read(metadata_path(asset));
    if (!bytes) return Json::object();
    // The final false turns parse exceptions off; bad input then yields a discarded value, which
    // fails the is_object test below.
    Json parsed = Json::parse(fs::to_string(*bytes), nullptr, false);
    return parsed.is_object() ? parsed : Json::object();
}

// Replaces the entire file, so callers changing one field must pass the full object they read
// before. The output is indented by two spaces and ends with a newline; a failed write is raised
// to the script with the VFS's reason.
void write_metadata(lua_State* L, vfs::SceneVfs& vfs, const ResolvedAsset& asset,
                    const Json& metadata) {
    const std::string text = metadata.dump(2) + "\n";
    if (auto status = vfs.write(metadata_path(asset), fs::to_bytes(text)); !status)
        raise_lua_message(L, fmt::format("asset: cannot write {}: {}", metadata_path(asset),
                                         status.error().message));
}

// Every registered asset of the world, resolved, once per source path: an asset folder and its
// primary file are both indexed, and the folder's own record names the asset.
std::vector<ResolvedAsset> all_assets(vfs::SceneVfs& vfs) {
    // Guids and paths are copied out first, so that resolving, which is itself handed the VFS,
    // starts only after the index callback has returned.
    std::vector<std::pair<std::string, std::string>> records;  // guid, indexed path
    vfs.with_index([&](const vfs::AssetIndex& index) {
        for (const auto& [guid, record] : index.by_guid)
            records.emplace_back(guid, record.path);
    });
    std::map<std::string, std::pair<ResolvedAsset, bool>>
        by_path;  // source path -> (asset, folder record)
    for (const auto& [guid, indexed_path] : records) {
        auto asset = resolve_asset_identity(&vfs, guid, std::nullopt);
        // Records that no longer resolve, or resolve without a source path, are left out, so later
        // code can rely on a non-empty path.
        if (!asset || asset->path.empty()) continue;
        // True when the record was indexed under the very path the asset resolves to, which marks
        // it as the asset's own record and not that of a file belonging to it.
        const bool own = indexed_path == asset->path;
        auto found = by_path.find(asset->path);
        // The first record for a path is kept until an own record arrives, and an own record is
        // never displaced. The outcome thus prefers the own record whichever guid comes first in
        // the index.
        if (found == by_path.end())
            by_path.emplace(asset->path, std::make_pair(*asset, own));
        else if (own && !found->second.second)
            found->second = {*asset, true};
    }
    // The map is ordered by key, so the result comes out sorted by source path. Listing and field
    // scans inherit that order.
    std::vector<ResolvedAsset> out;
    for (auto& [_, entry] : by_path)
        out.push_back(std::move(entry.first));
    return out;
}

// ---- Callbacks ----

int asset_resolve(lua_State* L) {
    // Does not go through require, because that helper has no way to pass the base argument. The
    // same callback also serves asset.ref.
    auto found = lookup(L, 1, 2, lua_gettop(L) >= 3 ? 3 : 0, "resolve");
    if (!found.asset) {
        auto type = opt_text(L, 2);
        raise_lua_message(
            L, type ? fmt::format("asset.resolve: no {} asset named '{}'", *type, found.text)
                    : fmt::format("asset.resolve: no asset named '{}'", found.text));
    }
    push_handle(L, *found.asset);
    return 1;
}

int asset_try_resolve(lua_State* L) {
    // Only a miss turns into nil. A first argument that is no reference at all, or a bare name
    // that is ambiguous, still raises inside lookup.
    auto found = lookup(L, 1, 2, 3, "tryResolve");
    if (found.asset)
        push_handle(L, *found.asset);
    else
        lua_pushnil(L);
    return 1;
}

int asset_type_ref(lua_State* L) {
    auto found = lookup(L, 1, 0, 0, "typeRef");
    std::optional<ResolvedAsset> type;
    // Type assets are searched under the builtin scope: an asset of type "mesh" leads to
    // "@builtin::assetTypes.mesh". The raw pointer is valid for the call because the temporary
    // shared pointer lives until the end of the full expression.
    if (found.asset && !found.asset->type.empty())
        type = resolve_asset_identity(scene_vfs(L).get(),
                                      "@builtin::assetTypes." + found.asset->type, std::nullopt);
    if (type)
        push_text(L, type->guid);
    else
        lua_pushnil(L);
    return 1;
}

int asset_source(lua_State* L) {
    // The temporary asset outlives the push, and Lua makes its own copy of the bytes, so the view
    // does not dangle. The next two callbacks depend on the same thing.
    push_text(L, require(L, 1, 2, "source").path);
    return 1;
}

int asset_identity(lua_State* L) {
    push_text(L, require(L, 1, 2, "identity").identity);
    return 1;
}

int asset_guid(lua_State* L) {
    push_text(L, require(L, 1, 2, "guid").guid);
    return 1;
}

int asset_cpu_resident(lua_State* L) {
    // Uses lookup and not require, so an unknown asset answers false instead of raising. A known
    // asset without a usage record, or with zero users, answers false as well.
    auto found = lookup(L, 1, 2, 0, "cpuResident");
    bool resident = false;
    if (found.asset)
        if (auto usage = runtime_asset_usage(found.asset->guid)) resident = usage->users > 0;
    lua_pushboolean(L, resident);
    return 1;
}

int asset_meta(lua_State* L) {
    auto asset = require(L, 1, 2, "meta");
    auto vfs = world_vfs(L, "meta");
    // Starts as an empty object, so a missing or unreadable sidecar gives the script an empty
    // table and not nil. Only guid and checksum are passed on.
    Json out = Json::object();
    if (auto text = vfs::read_local_side_file(*vfs, vfs::meta_sidecar_path(asset.path))) {
        if (auto meta = vfs::parse_meta_sidecar_lenient(*text)) {
            out["guid"] = meta->guid;
            out["checksum"] = meta->checksum;
        }
    }
    push_json(L, out);
    return 1;
}

int asset_create_schema(lua_State* L) {
    const std::string type = capped_text_arg(L, 1);
    // The default answer when no provider is installed. A provider's result replaces it entirely
    // and is not merged in. The provider receives a null world when the script has none, so it has
    // to cope with that.
    ScriptObject schema{{"kind", "none"}};
    if (const auto& provider = state().create_schema) schema = provider(scene_vfs(L).get(), type);
    if (!push_script_value(L, ScriptValue(std::move(schema)))) lua_pushnil(L);
    return 1;
}

int asset_deps(lua_State* L) {
    auto asset = require(L, 1, 2, "deps");
    auto vfs = world_vfs(L, "deps");
    // All three lists exist from the start, so a script can loop over them without nil checks even
    // when there is no ".refs" file or it cannot be read.
    Json out{
        {"deps", Json::array()}, {"unresolved_deps", Json::array()}, {"problems", Json::array()}};
    if (auto text = vfs::read_local_side_file(*vfs, vfs::refs_sidecar_path(asset.path))) {
        if (auto refs = vfs::RefsFile::from_json(*text)) {
            // The parsed file is serialised and parsed again to get plain JSON that can be pushed.
            // Only members that are arrays replace the empty defaults, which keeps the result's
            // shape fixed.
            Json parsed = Json::parse(refs->to_json(), nullptr, false);
            for (const char* key : {"deps", "unresolved_deps", "problems"})
                if (parsed.contains(key) && parsed[key].is_array()) out[key] = parsed[key];
        }
    }
    push_json(L, out);
    return 1;
}

// Any slash or backslash, wherever it stands, makes the text a path. Aliases of that shape are
// refused because lookups accept guids and paths in the same argument as names.
bool looks_like_path_or_guid(const std::string& name) {
    return is_uuid_text(name) || name.find('/') != std::string::npos ||
           name.find('\\') != std::string::npos;
}

int asset_alias(lua_State* L) {
    auto asset = require(L, 1, 0, "alias");
    const std::string name = capped_text_arg(L, 2);
    if (name.empty()) raise_lua_message(L, "asset.alias: the alias must be a non-empty name");
    if (looks_like_path_or_guid(name))
        raise_lua_message(
            L, fmt::format(
                   "asset.alias: '{}' has the shape of a GUID or a VFS path; aliases are names",
                   name));
    // The name is looked up before it is bound, so an alias cannot take over a name another asset
    // answers to. If it already leads to this asset, the call returns false and records nothing,
    // which keeps duplicates out of the remembered list.
    if (auto existing = resolve_asset_identity(scene_vfs(L).get(), name, std::nullopt)) {
        if (existing->guid != asset.guid)
            raise_lua_message(L, fmt::format("asset.alias: '{}' already names another asset ({})",
                                             name, existing->identity));
        lua_pushboolean(L, 0);
        return 1;
    }
    auto vfs = world_vfs(L, "alias");
    // The index binding is what makes the name resolvable, and the remembered list is what
    // asset.aliases reports. The two belong together: with only the first the name would work but
    // stay unlisted, with only the second it would be listed but not resolve.
    vfs->with_index_mut([&](vfs::AssetIndex& index) { index.bind_require_key(asset.guid, name); });
    state().aliases[asset.guid].push_back(name);
    lua_pushboolean(L, 1);
    return 1;
}

// Adds a declaration or updates an existing one. The call and field together form the key, so a
// list holds at most one entry per pair: declaring ("spawn", "mesh", "model") and then ("spawn",
// "mesh", "prefab") leaves one entry with type "prefab", in its old place.
void declare(lua_State* L, std::vector<ReferenceDeclaration>& list,
             ReferenceDeclaration declaration, const char* function) {
    if (declaration.call_or_type.empty() || declaration.field.empty() || declaration.type.empty())
        raise_lua_message(
            L, fmt::format("asset.{}: every argument must be a non-empty string", function));
    for (auto& existing : list) {
        if (existing.call_or_type == declaration.call_or_type &&
            existing.field == declaration.field) {
            existing.type = declaration.type;
            return;
        }
    }
    list.push_back(std::move(declaration));
}

int asset_declare_field(lua_State* L) {
    declare(L, state().fields,
            {capped_text_arg(L, 1), capped_text_arg(L, 2), capped_text_arg(L, 3)},
            "declareReferenceField");
    return 0;
}

int asset_declare_arg(lua_State* L) {
    const double position = lua_tonumber(L, 2);
    // The negated comparison also catches NaN, for which "position < 1" would be false. A missing
    // or non-numeric argument reads as 0 and fails here too. So 2 passes, while 0, 2.5 and 256
    // raise, and the cast to int below cannot overflow.
    if (!(position >= 1) || position != std::floor(position) || position > 255)
        raise_lua_message(L, "asset.declareReferenceArg: position must be a whole number from 1");
    // The position is stored as text, such as "2", so that arguments share the declaration type
    // and the duplicate check with fields and keys.
    declare(L, state().args,
            {capped_text_arg(L, 1), fmt::format("{}", static_cast<int>(position)),
             capped_text_arg(L, 3)},
            "declareReferenceArg");
    return 0;
}

int asset_declare_key(lua_State* L) {
    declare(L, state().keys, {capped_text_arg(L, 1), capped_text_arg(L, 2), capped_text_arg(L, 3)},
            "declareReferenceKey");
    return 0;
}

int asset_aliases(lua_State* L) {
    auto asset = require(L, 1, 0, "aliases");
    // Works on a copy, so the package key appended below goes into this answer only and does not
    // pile up in the remembered list with each call.
    std::vector<std::string> names = state().aliases[asset.guid];
    if (auto vfs = scene_vfs(L)) {
        vfs->with_index([&](const vfs::AssetIndex& index) {
            if (auto key = index.package_require_key(asset.path)) names.push_back(*key);
        });
    }
    lua_createtable(L, static_cast<int>(names.size()), 0);
    for (std::size_t i = 0; i < names.size(); ++i) {
        push_text(L, names[i]);
        lua_rawseti(L, -2, static_cast<int>(i + 1));
    }
    return 1;
}

int asset_categories(lua_State* L) {
    auto categories = vfs::asset_categories_snapshot();
    lua_createtable(L, static_cast<int>(categories.size()), 0);
    // Counts the names actually pushed. Using the loop position instead would leave a hole in the
    // Lua array at each category without a name.
    int n = 0;
    for (const auto& c : categories) {
        if (c.name.empty()) continue;
        push_text(L, c.name);
        lua_rawseti(L, -2, ++n);
    }
    return 1;
}

// ---- list ----

std::vector<std::string> one_or_many(const Json& value) {
    std::vector<std::string> out;
    if (value.is_string()) out.push_back(value.get<std::string>());
    if (value.is_array())
        for (const auto& item : value)
            if (item.is_string()) out.push_back(item.get<std::string>());
    return out;
}

// True for the folder itself and for anything below it. The character after the prefix must be a
// slash: with "/a/b/" trimmed to "/a/b", the path "/a/b/c" fits because position 4 holds '/',
// while "/a/bc" has 'c' there and does not.
bool path_within(const std::string& path, const std::string& folder) {
    const std::string f =
        folder.size() > 1 && folder.back() == '/' ? folder.substr(0, folder.size() - 1) : folder;
    return path == f ||
           (path.size() > f.size() && path.compare(0, f.size(), f) == 0 && path[f.size()] == '/');
}

std::string scope_of(const std::string& path) {
    // /registered/<type>/<scope>/...: the world's own assets, the engine's, or a library's.
    if (path.find("/libs/@builtin") != std::string::npos ||
        path.rfind("/vorn/source/libs/@builtin", 0) == 0)
        return "engine";
    // The pattern is 7 characters long, so the search for the closing slash starts after the '@',
    // while the name is cut from offset 6 to keep it. In "/x/libs/@foo/y" the match is at 2 and
    // the slash at 12, so 4 characters from position 8 give "libraries/@foo". A path ending at the
    // library name is taken to its end.
    if (auto at = path.find("/libs/@"); at != std::string::npos) {
        auto end = path.find('/', at + 7);
        return "libraries/" +
               path.substr(at + 6, end == std::string::npos ? std::string::npos : end - at - 6);
    }
    return "world";
}

// Compares one metadata value with what the filter asks for. Two lists match when the actual one
// holds every expected item, in any order; an expected list against a single value means "one of
// these"; a single expected value against a list means "contains". So tags [a, b, c] fit both [a,
// c] and "b". Everything else must be equal.
bool field_matches(const Json& actual, const Json& expected) {
    if (expected.is_array()) {
        if (actual.is_array()) {
            for (const auto& e : expected)
                if (std::find(actual.begin(), actual.end(), e) == actual.end()) return false;
            return true;
        }
        return std::find(expected.begin(), expected.end(), actual) != expected.end();
    }
    if (actual.is_array()) return std::find(actual.begin(), actual.end(), expected) != actual.end();
    return actual == expected;
}

// Each clause present must hold, and an absent clause imposes nothing, so an empty filter matches
// every asset. Groups are filters of the same form and are handled by recursion. The scope is not
// tested here; asset_list does that before calling.
bool matches(vfs::SceneVfs& vfs, const ResolvedAsset& asset, const Json& filter) {
    if (filter.contains("type") || filter.contains("category")) {
        // When both spellings are present, "type" is used and "category" is not looked at.
        auto types = one_or_many(filter.contains("type") ? filter["type"] : filter["category"]);
        if (std::none_of(types.begin(), types.end(), [&](const std::string& t) {
                return vfs::asset_type_matches(asset.type, t);
            }))
            return false;
    }
    if (filter.contains("path")) {
        auto paths = one_or_many(filter["path"]);
        if (std::none_of(paths.begin(), paths.end(), [&](const std::string& p) {
                return path_within(asset.path, vfs::normalize_vfs_path(p));
            }))
            return false;
    }
    if (filter.contains("fields") && filter["fields"].is_object()) {
        // The side file is read only when the filter asks about fields, so listings by type or
        // path alone cost no file access per asset. Nested groups with their own fields read it
        // again.
        Json metadata = read_metadata(vfs, asset);
        // A key missing from the metadata rejects the asset, whatever value was expected.
        for (const auto& [key, expected] : filter["fields"].items())
            if (!metadata.contains(key) || !field_matches(metadata[key], expected)) return false;
    }
    if (filter.contains("all"))
        for (const auto& group : filter["all"])
            if (!matches(vfs, asset, group)) return false;
    // An empty "any" list counts as no condition; without the emptiness test it would reject every
    // asset, since no group could match. Once one group has matched, the || skips evaluating the
    // rest.
    if (filter.contains("any") && filter["any"].is_array() && !filter["any"].empty()) {
        bool any = false;
        for (const auto& group : filter["any"])
            any = any || matches(vfs, asset, group);
        if (!any) return false;
    }
    // A single matching group is enough to reject. An empty group matches everything, so placing
    // one here excludes every asset.
    if (filter.contains("none"))
        for (const auto& group : filter["none"])
            if (matches(vfs, asset, group)) return false;
    return true;
}

// The options as the literal reader would see them, so that a script's table and the analyzer's
// reading of the same source text are judged alike.
vfs::LuauValue luau_value_of(const Json& value) {
    vfs::LuauValue out;
    if (value.is_string()) {
        out.kind = vfs::LuauValue::Kind::String;
        out.text = value.get<std::string>();
    } else if (value.is_number()) {
        out.kind = vfs::LuauValue::Kind::Number;
        out.number = value.get<double>();
    } else if (value.is_boolean()) {
        out.kind = vfs::LuauValue::Kind::Bool;
        out.boolean = value.get<bool>();
    } else if (value.is_array()) {
        out.kind = vfs::LuauValue::Kind::Array;
        for (const auto& item : value)
            out.items.push_back(luau_value_of(item));
    } else if (value.is_object() && !value.empty()) {
        out.kind = vfs::LuauValue::Kind::Table;
        for (const auto& [key, item] : value.items())
            out.fields.push_back({key, luau_value_of(item)});
    } else if (value.is_object()) {
        out.kind = vfs::LuauValue::Kind::Array;
    }
    return out;
}

// Every problem of the options at once, each in the analyzer's words.
std::optional<std::string> check_filter(const Json& filter) {
    std::string problems;
    for (const auto& problem : vfs::validate_asset_query(luau_value_of(filter), true))
        problems += (problems.empty() ? "" : "; ") + problem.message;
    if (problems.empty()) return std::nullopt;
    return problems;
}

// (type, scope) of a filter that selects by nothing else, for the registry's listing.
std::optional<std::pair<std::optional<std::string>, std::optional<std::string>>> simple_listing(
    const Json& options) {
    std::pair<std::optional<std::string>, std::optional<std::string>> out;
    // Order, limit and offset do not choose assets, and asset_list applies them after either
    // route, so they do not stand in the way of the quick one. For example { type = "mesh", limit
    // = 5 } gives ("mesh", none), while a list of types, a path or a fields filter gives nullopt
    // and leads to the full scan.
    for (const auto& [key, value] : options.items()) {
        if (key == "order" || key == "limit" || key == "offset") continue;
        if (!value.is_string()) return std::nullopt;
        if (key == "type")
            out.first = value.get<std::string>();
        else if (key == "scope")
            out.second = value.get<std::string>();
        else
            return std::nullopt;
    }
    return out;
}

// Builds one options object from up to three arguments, checks it, collects the hits by one of two
// routes, then sorts and slices them. Later arguments override earlier ones: the scope string
// replaces a scope in the first table, and keys of the third argument replace both.
int asset_list(lua_State* L) {
    auto vfs = world_vfs(L, "list");
    Json options = Json::object();
    if (lua_type(L, 1) == LUA_TTABLE) {
        ScriptValue pulled = pull_script_value_with_cap(L, 1, DEFAULT_STRING_CAP);
        // An empty Lua table is pulled as an empty array, but the options need keys, so it is
        // turned into an empty object. asset_set_metadata does the same.
        if (pulled.as_array() && pulled.as_array()->empty()) pulled = ScriptValue(ScriptObject{});
        auto json = pulled_json(pulled);
        if (!json)
            raise_lua_message(L, "asset.list: the options table holds a value that is not data");
        options = std::move(*json);
    } else if (auto first = opt_text(L, 1)) {
        // A leading slash marks an absolute path; anything else is taken as a type. front() is
        // fine because opt_text never returns an empty string.
        options[first->front() == '/' ? "path" : "type"] = *first;
    }
    if (auto scope = opt_text(L, 2)) options["scope"] = *scope;
    if (lua_type(L, 3) == LUA_TTABLE) {
        auto extra = pulled_json(pull_script_value_with_cap(L, 3, DEFAULT_STRING_CAP));
        // A third argument that does not convert to an object adds nothing, which includes an
        // empty table, since that arrives as an array.
        if (extra && extra->is_object())
            for (const auto& [key, value] : extra->items())
                options[key] = value;
    }
    // Checked only after all arguments are merged, so that a problem arising from their
    // combination is found, and before any asset is collected.
    if (auto problem = check_filter(options)) raise_lua_message(L, "asset.list: " + *problem);

    const std::string scope = options.value("scope", std::string("all"));
    std::vector<ResolvedAsset> hits;
    if (auto simple = simple_listing(options)) {
        // A listing by type and scope alone is the registry's cached answer.
        std::set<std::string> paths;
        // Several listed keys can resolve to the same source; the path set lets only the first
        // through, so an asset appears once. Keys that do not resolve are skipped.
        for (const auto& key : vfs->list_assets(simple->first, simple->second))
            if (auto asset = resolve_asset_identity(vfs.get(), key, std::nullopt);
                asset && !asset->path.empty() && paths.insert(asset->path).second)
                hits.push_back(std::move(*asset));
    } else {
        for (auto& asset : all_assets(*vfs)) {
            // The scope is compared before matches is called, because it needs only the path while
            // matches may read a file.
            if (scope != "all" && scope_of(asset.path) != scope) continue;
            if (matches(*vfs, asset, options)) hits.push_back(std::move(asset));
        }
    }
    const std::string order = options.value("order", std::string("identity"));
    // The explicit return type makes this hand back a reference into the asset, so sorting copies
    // no strings. Any order other than path, type or guid falls to identity, which is also the
    // default; "name" never gets here.
    auto key_of = [&](const ResolvedAsset& a) -> const std::string& {
        if (order == "path") return a.path;
        if (order == "type") return a.type;
        if (order == "guid") return a.guid;
        return a.identity;
    };
    // The name is computed from the identity and is not a stored field, so it cannot be returned
    // by reference from key_of and needs its own comparison.
    if (order == "name") {
        std::stable_sort(
            hits.begin(), hits.end(), [](const ResolvedAsset& a, const ResolvedAsset& b) {
                return asset_name_from_identity(a.identity) < asset_name_from_identity(b.identity);
            });
    } else {
        // A stable sort keeps assets with equal keys in the order they were collected. After a
        // full scan with order "type", the assets of one type therefore stay sorted by path.
        std::stable_sort(hits.begin(), hits.end(),
                         [&](const auto& a, const auto& b) { return key_of(a) < key_of(b); });
    }
    // Negative values are raised to 0 before the cast, because converting a negative double to an
    // unsigned type is undefined. Fractions are cut off, so 2.7 skips two hits.
    const std::size_t offset =
        options.contains("offset") && options["offset"].is_number()
            ? static_cast<std::size_t>(std::max(0.0, options["offset"].get<double>()))
            : 0;
    std::size_t limit = hits.size();
    if (options.contains("limit") && options["limit"].is_number())
        limit = static_cast<std::size_t>(std::max(0.0, options["limit"].get<double>()));
    lua_createtable(L, 0, 0);
    int n = 0;
    // Applies the offset first and then counts what was pushed: with 10 hits, offset 8 and limit 5
    // the result holds hits 8 and 9. An offset past the end or a limit of 0 gives an empty table,
    // and the result is numbered from 1 in any case.
    for (std::size_t i = offset; i < hits.size() && static_cast<std::size_t>(n) < limit; ++i) {
        push_handle(L, hits[i]);
        lua_rawseti(L, -2, ++n);
    }
    return 1;
}

int asset_containing(lua_State* L) {
    auto vfs = world_vfs(L, "containing");
    std::string path = vfs::normalize_vfs_path(capped_text_arg(L, 1));
    // Climbs from the full path towards the root, one component at a time, and stops at the first
    // name whose category has a suffix. That is the deepest candidate, because the walk starts at
    // the end of the path.
    while (!path.empty() && path != "/") {
        const auto slash = path.find_last_of('/');
        // Without a slash, find_last_of gives npos, and adding 1 wraps to 0, so the whole string
        // is taken as the leaf.
        const std::string leaf = path.substr(slash + 1);
        auto category = vfs::asset_category_for_path(leaf);
        if (category && !category->suffix.empty()) {
            if (auto guid = vfs::recorded_guid_for_path(*vfs, path)) {
                if (auto asset = resolve_asset_identity(vfs.get(), *guid, std::nullopt)) {
                    push_handle(L, *asset);
                    return 1;
                }
            }
            // The climb ends at the first typed name even if it has no recorded guid or does not
            // resolve. The answer is then nil, not some outer asset that also encloses the path.
            break;
        }
        // No parent is left to try: either the text has no slash or only the root lies above.
        if (slash == std::string::npos || slash == 0) break;
        path = path.substr(0, slash);
    }
    lua_pushnil(L);
    return 1;
}

int asset_metadata(lua_State* L) {
    auto asset = require(L, 1, 2, "metadata");
    // The dereferenced shared pointer is a temporary, but it lives until the whole call has
    // finished, so the reference passed to read_metadata stays valid. Other callbacks below use
    // the same form.
    push_json(L, read_metadata(*world_vfs(L, "metadata"), asset));
    return 1;
}

int asset_set_metadata(lua_State* L) {
    auto asset = require(L, 1, 0, "set_metadata");
    // Values to be stored are pulled with the large string cap, whereas list filters use the
    // default one.
    ScriptValue pulled = pull_script_value_with_cap(L, 2, LARGE_STRING_CAP);
    // Lets a script clear the metadata by passing {}: the empty array becomes an empty object, and
    // "{}" is written. A non-empty list is still refused below, because metadata must have named
    // fields.
    if (pulled.as_array() && pulled.as_array()->empty()) pulled = ScriptValue(ScriptObject{});
    auto json = pulled_json(pulled);
    if (!json || !json->is_object())
        raise_lua_message(L, "asset.set_metadata: the metadata must be a table of data fields");
    write_metadata(L, *world_vfs(L, "set_metadata"), asset, *json);
    return 0;
}

int asset_get_field(lua_State* L) {
    auto asset = require(L, 1, 0, "get_field");
    Json metadata = read_metadata(*world_vfs(L, "get_field"), asset);
    const std::string key = capped_text_arg(L, 2);
    // Checked with contains first, so that reading an absent key does not add a null entry to the
    // object through operator[].
    if (metadata.contains(key))
        push_json(L, metadata[key]);
    else
        lua_pushnil(L);
    return 1;
}

int asset_set_field(lua_State* L) {
    auto asset = require(L, 1, 0, "set_field");
    const std::string key = capped_text_arg(L, 2);
    if (key.empty()) raise_lua_message(L, "asset.set_field: key must be a non-empty string");
    auto value = pulled_json(pull_script_value_with_cap(L, 3, LARGE_STRING_CAP));
    // The type on the stack is tested as well as the conversion, so a function or userdata is
    // refused whatever the pull made of it.
    if (!value || lua_type(L, 3) == LUA_TFUNCTION || lua_type(L, 3) == LUA_TUSERDATA)
        raise_lua_message(
            L, fmt::format("asset.set_field: the value of '{}' must be JSON-serialisable", key));
    auto vfs = world_vfs(L, "set_field");
    // Reading directly before writing keeps the other fields, since write_metadata replaces the
    // whole file.
    Json metadata = read_metadata(*vfs, asset);
    metadata[key] = std::move(*value);
    write_metadata(L, *vfs, asset, metadata);
    return 0;
}

int asset_remove_field(lua_State* L) {
    auto asset = require(L, 1, 0, "remove_field");
    auto vfs = world_vfs(L, "remove_field");
    Json metadata = read_metadata(*vfs, asset);
    // erase returns the number of removed keys, so an absent key causes no write and no side file
    // is created for an asset without one.
    if (metadata.erase(capped_text_arg(L, 2)) > 0) write_metadata(L, *vfs, asset, metadata);
    return 0;
}

int asset_has_field(lua_State* L) {
    auto asset = require(L, 1, 0, "has_field");
    lua_pushboolean(
        L, read_metadata(*world_vfs(L, "has_field"), asset).contains(capped_text_arg(L, 2)));
    return 1;
}

// A "tags" field holding one plain string counts as a single tag, and list entries that are not
// strings are ignored.
std::vector<std::string> tags_of(const Json& metadata) {
    return metadata.contains("tags") ? one_or_many(metadata["tags"]) : std::vector<std::string>{};
}

int asset_tags(lua_State* L) {
    auto asset = require(L, 1, 0, "tags");
    auto tags = tags_of(read_metadata(*world_vfs(L, "tags"), asset));
    lua_createtable(L, static_cast<int>(tags.size()), 0);
    for (std::size_t i = 0; i < tags.size(); ++i) {
        push_text(L, tags[i]);
        lua_rawseti(L, -2, static_cast<int>(i + 1));
    }
    return 1;
}

int asset_has_tag(lua_State* L) {
    auto asset = require(L, 1, 0, "has_tag");
    auto tags = tags_of(read_metadata(*world_vfs(L, "has_tag"), asset));
    lua_pushboolean(L, std::find(tags.begin(), tags.end(), capped_text_arg(L, 2)) != tags.end());
    return 1;
}

int asset_add_tag(lua_State* L) {
    auto asset = require(L, 1, 0, "add_tag");
    const std::string tag = capped_text_arg(L, 2);
    if (tag.empty()) raise_lua_message(L, "asset.add_tag: tag must be a non-empty string");
    auto vfs = world_vfs(L, "add_tag");
    Json metadata = read_metadata(*vfs, asset);
    auto tags = tags_of(metadata);
    // Leaving here avoids rewriting the file when nothing would change, and keeps a tag from being
    // stored twice.
    if (std::find(tags.begin(), tags.end(), tag) != tags.end()) return 0;
    tags.push_back(tag);
    // Stores the normalised list, so a "tags" field that was a single string becomes an array with
    // the first tag added.
    metadata["tags"] = tags;
    write_metadata(L, *vfs, asset, metadata);
    return 0;
}

int asset_remove_tag(lua_State* L) {
    auto asset = require(L, 1, 0, "remove_tag");
    auto vfs = world_vfs(L, "remove_tag");
    Json metadata = read_metadata(*vfs, asset);
    auto tags = tags_of(metadata);
    // std::remove moves the kept tags to the front and returns where they end, so repeated copies
    // of the tag all go at once. If that point is the old end, nothing matched and the file is
    // left alone. Removing the last tag leaves an empty array, not a missing field.
    auto end = std::remove(tags.begin(), tags.end(), capped_text_arg(L, 2));
    if (end == tags.end()) return 0;
    tags.erase(end, tags.end());
    metadata["tags"] = tags;
    write_metadata(L, *vfs, asset, metadata);
    return 0;
}

int asset_list_fields(lua_State* L) {
    auto vfs = world_vfs(L, "list_fields");
    // The set both removes repeats and sorts the keys, so the result does not depend on the order
    // of the assets. Each call resolves every asset and tries to read its side file, so the cost
    // grows with the size of the world.
    std::set<std::string> keys;
    for (const auto& asset : all_assets(*vfs)) {
        const Json metadata = read_metadata(*vfs, asset);
        for (const auto& [key, _] : metadata.items())
            keys.insert(key);
    }
    lua_createtable(L, static_cast<int>(keys.size()), 0);
    int n = 0;
    for (const auto& key : keys) {
        push_text(L, key);
        lua_rawseti(L, -2, ++n);
    }
    return 1;
}

int asset_list_field_values(lua_State* L) {
    auto vfs = world_vfs(L, "list_field_values");
    const std::string key = capped_text_arg(L, 1);
    std::vector<Json> values;
    for (const auto& asset : all_assets(*vfs)) {
        Json metadata = read_metadata(*vfs, asset);
        // JSON values of any kind are compared by content with a linear search, which keeps them
        // in order of first appearance, that is by source path. A 1 in one file and a 1.0 in
        // another count as the same value.
        if (metadata.contains(key) &&
            std::find(values.begin(), values.end(), metadata[key]) == values.end())
            values.push_back(metadata[key]);
    }
    lua_createtable(L, static_cast<int>(values.size()), 0);
    for (std::size_t i = 0; i < values.size(); ++i) {
        push_json(L, values[i]);
        lua_rawseti(L, -2, static_cast<int>(i + 1));
    }
    return 1;
}

int asset_validate(lua_State* L) {
    auto asset = require(L, 1, 2, "validate");
    auto result = vfs::validate_asset(*world_vfs(L, "validate"), asset.path);
    // Problems are collected as an array from the outset, so a clean result carries an empty list
    // and not null.
    Json problems = Json::array();
    for (const auto& p : result.problems)
        problems.push_back(
            {{"code", p.code}, {"severity", p.severity}, {"path", p.path}, {"message", p.message}});
    push_json(L, Json{{"ok", result.ok},
                      {"typeName", result.type_name},
                      {"validated", result.validated},
                      {"problems", problems}});
    return 1;
}

// Adds the two parameters shared by callbacks that read a reference at stack index 1 and a type at
// index 2. It returns the same builder, so the caller can go on chaining.
ApiFunctionBuilder& ref_type(ApiFunctionBuilder& b) {
    return b.param("ref", "AssetRef", "any name form of the asset, or a handle")
        .optional_param("type", "string", "restrict to one asset category");
}

// For callbacks that pass 0 as the type index. Their second argument, if there is one, has its own
// meaning, so a type must not be declared for them.
ApiFunctionBuilder& ref_only(ApiFunctionBuilder& b) {
    return b.param("ref", "AssetRef", "any name form of the asset, or a handle");
}

}  // namespace

// Builds the rows that tie each script name to its callback, signature and help text. Parameters
// are added in the order in which the callbacks read the stack: "base" comes after ref and type,
// matching index 3 in asset_resolve. A change to a callback's arguments has to be repeated here by
// hand.
std::vector<ApiFunctionBuilder> asset_functions() {
    tables::BindingRows rows("asset");
    ref_type(
        rows.fn(
            "resolve", asset_resolve, "(ref, type?, base?) -> AssetRef",
            "Finds an asset by any name it has (handle, identity, guid, name, source path, or a "
            "package-relative ~.tail with base). Raises when nothing matches or a bare name is "
            "ambiguous."))
        .optional_param("base", "string", "referring VFS path for ~ refs")
        .returns("AssetRef", "handle");
    ref_type(rows.fn("tryResolve", asset_try_resolve, "(ref, type?, base?) -> AssetRef?",
                     "The same lookup as resolve; a miss returns nil. Still raises on an ambiguous "
                     "bare name."))
        .optional_param("base", "string", "referring VFS path for ~ refs")
        .returns("AssetRef", "handle or nil");
    // Bound to the same callback as "resolve", so its error messages are labelled asset.resolve.
    ref_type(rows.fn("ref", asset_resolve, "(ref, type?) -> AssetRef",
                     "The canonical reference envelope { __ref, type, name, guid, identity, path } "
                     "that every "
                     "engine reader accepts. Raises on a miss or an ambiguous bare name."))
        .returns("AssetRef", "envelope");
    rows.fn("typeRef", asset_type_ref, "(target) -> string?",
            "The pinned reference (guid) of the asset type the asset is an instance of; nil for "
            "loose files.")
        .param("target", "AssetRef", "the asset")
        .returns("string", "type guid or nil");
    ref_type(rows.fn("source", asset_source, "(ref, type?) -> string",
                     "The VFS source path of the asset."))
        .returns("string", "source path");
    ref_type(rows.fn("identity", asset_identity, "(ref, type?) -> string",
                     "The canonical identity of the asset."))
        .returns("string", "identity");
    ref_type(rows.fn("guid", asset_guid, "(ref, type?) -> string", "The guid of the asset."))
        .returns("string", "guid");
    ref_type(
        rows.fn("cpuResident", asset_cpu_resident, "(ref, type?) -> boolean",
                "True when a live script component references the asset, so its bytes are warm "
                "in memory."))
        .returns("boolean", "resident");
    ref_type(rows.fn("meta", asset_meta, "(ref, type?) -> table",
                     "The raw fields of the engine-owned sidecar beside the asset's source file."))
        .returns("table", "sidecar fields");
    rows.fn("createSchema", asset_create_schema, "(typeName: string) -> table",
            "The parsed onCreate parameter schema of an asset type: kind = \"schema\" | \"legacy\" "
            "| \"none\" | "
            "\"error\", with params, indexer, desc and example.")
        .param("typeName", "string", "asset type")
        .returns("table", "schema");
    ref_type(rows.fn("deps", asset_deps, "(ref, type?) -> { deps, unresolved_deps, problems }",
                     "The asset's outbound reference table: resolved deps, unresolved literals and "
                     "problems."))
        .returns("table", "reference table");
    ref_only(rows.fn("alias", asset_alias, "(ref, alias) -> boolean",
                     "Adds a name the asset answers to; true when new, false when it already did. "
                     "Raises when the "
                     "name names another asset or has the shape of a guid or a VFS path."))
        .param("alias", "string", "bare leaf or scope-qualified name")
        .returns("boolean", "true when new");
    rows.fn("declareReferenceField", asset_declare_field, "(call, field, type)",
            "Declares that the options table of callee `call` names an asset of category `type` in "
            "`field`, so "
            "string literals there are recorded as references.")
        .param("call", "string", "callee as written")
        .param("field", "string", "top-level field")
        .param("type", "string", "asset category");
    rows.fn("declareReferenceArg", asset_declare_arg, "(call, position, type)",
            "Declares that the argument at the 1-based position of `call` names an asset of "
            "`type`.")
        .param("call", "string", "callee as written")
        .param("position", "number", "1-based argument position")
        .param("type", "string", "asset category");
    rows.fn("declareReferenceKey", asset_declare_key, "(assetType, key, type)",
            "Declares that in a data file of an asset of category `assetType` the top-level `key` "
            "names an asset "
            "of `type`.")
        .param("assetType", "string", "asset category of the data file")
        .param("key", "string", "top-level key")
        .param("type", "string", "referenced asset category");
    ref_only(rows.fn("aliases", asset_aliases, "(ref) -> string[]",
                     "The names the asset answers to beyond its identity, including the "
                     "package-relative form."))
        .returns("table", "names");
    rows.fn("categories", asset_categories, "() -> string[]",
            "Every asset category the engine currently recognises.")
        .returns("table", "category names");
    rows.fn("list", asset_list, "(typeOrPath?, scope?, opts?) -> AssetRef[]",
            "Lists registered assets as handles. Filters type and path (one value or a list), "
            "groups all/any/none, "
            "scope (\"engine\", \"world\", \"libraries/@<lib>\", \"all\"), fields; order, offset, "
            "limit.")
        .optional_param("typeOrPath", "AssetCategory | ListOpts",
                        "type, absolute path, or the options table")
        .optional_param("scope", "string", "scope")
        .optional_param("opts", "table", "further options")
        .returns("table", "handles");
    rows.fn("containing", asset_containing, "(path) -> AssetRef?",
            "The handle of the deepest typed asset folder containing the path, or nil.")
        .param("path", "string", "VFS path")
        .returns("table", "handle or nil");
    ref_type(rows.fn("metadata", asset_metadata, "(ref, type?) -> table",
                     "The agent-editable .metadata sidecar as a table; empty when there is none."))
        .returns("table", "metadata");
    ref_only(
        rows.fn("set_metadata", asset_set_metadata, "(ref, table)",
                "Replaces the .metadata sidecar with the table and writes it through the VFS."))
        .param("table", "table", "metadata");
    ref_only(rows.fn("get_field", asset_get_field, "(ref, key) -> any",
                     "One top-level field of .metadata, or nil."))
        .param("key", "string", "field")
        .returns("any", "value");
    ref_only(rows.fn("set_field", asset_set_field, "(ref, key, value)",
                     "Sets one top-level .metadata field to a JSON-serialisable value, keeping the "
                     "others."))
        .param("key", "string", "field")
        .param("value", "any", "value");
    ref_only(rows.fn("remove_field", asset_remove_field, "(ref, key)",
                     "Removes one top-level field; nothing happens when it is absent."))
        .param("key", "string", "field");
    ref_only(rows.fn("has_field", asset_has_field, "(ref, key) -> boolean",
                     "Whether .metadata carries the field."))
        .param("key", "string", "field")
        .returns("boolean", "present");
    ref_only(rows.fn("tags", asset_tags, "(ref) -> string[]",
                     "The .metadata.tags array; empty without tags."))
        .returns("table", "tags");
    ref_only(rows.fn("has_tag", asset_has_tag, "(ref, tag) -> boolean",
                     "Whether .metadata.tags contains the tag."))
        .param("tag", "string", "tag")
        .returns("boolean", "present");
    ref_only(rows.fn("add_tag", asset_add_tag, "(ref, tag)", "Adds a tag unless present."))
        .param("tag", "string", "tag");
    ref_only(rows.fn("remove_tag", asset_remove_tag, "(ref, tag)",
                     "Removes a tag; nothing happens when absent."))
        .param("tag", "string", "tag");
    rows.fn("list_fields", asset_list_fields, "() -> string[]",
            "The distinct top-level keys found across every asset's .metadata.")
        .returns("table", "keys");
    rows.fn("list_field_values", asset_list_field_values, "(key) -> any[]",
            "The distinct values of one field across every asset's .metadata.")
        .param("key", "string", "field")
        .returns("table", "values");
    ref_type(
        rows.fn("validate", asset_validate, "(ref, type?) -> { ok, typeName, validated, problems }",
                "Checks an asset folder against its type's type.yaml: missing required files, "
                "unsatisfied "
                "one_of_group alternatives and, with allow_unlisted: false, unexpected children."))
        .returns("table", "validation");
    return rows.take();
}

// Registers text only and binds no callback, so the description has to be kept in step with the
// library function by hand. The parameters are packed into one string as comma-separated
// name:type:description entries, and a trailing ":opt" marks the optional one.
void write_asset_create_doc() {
    register_library_api_doc(
        "asset/create", "asset.create(typeName: string, name: string, opts: table?) -> table",
        "Creates a new asset of an existing registered type: runs the type's onCreate(name, opts) "
        "hook, or clones "
        "its template/ skeleton when it has none, and writes the files to "
        "/vorn/source/<name>.<type>/ in edit mode "
        "or to /vorn/runtime/assets/<type>/<name>/ in play. The framework keys folder, into, dest "
        "and overwrite of "
        "opts steer the placement. The name must match ^[A-Za-z][A-Za-z0-9_]*$ unless the type "
        "declares another "
        "pattern. Raises on bad arguments or a failing onCreate.",
        "typeName:string:registered asset type,name:string:name of the new "
        "asset,opts:table:options for the "
        "type's onCreate hook:opt",
        "table", "the created asset's AssetRef (the same instance asset.resolve returns)",
        "library");
}

// Returns the live list of the calling thread. The reference to the vector stays good, but a later
// declaration may reallocate it and a reset empties it, so references to single entries should not
// be held across script calls.
const std::vector<ReferenceDeclaration>& declared_reference_fields() {
    return state().fields;
}
const std::vector<ReferenceDeclaration>& declared_reference_args() {
    return state().args;
}
const std::vector<ReferenceDeclaration>& declared_reference_keys() {
    return state().keys;
}
// Replaces any earlier provider on this thread. Installing an empty function brings back the
// "none" answer, because asset_create_schema tests it before calling.
void install_create_schema_provider(CreateSchemaProvider provider) {
    state().create_schema = std::move(provider);
}
// Drops the declarations, the remembered alias names and the schema provider together, so a
// provider must be installed again afterwards. Names already bound in an asset index are not
// touched here.
void reset_asset_table() {
    state() = AssetTableState{};
}

}  // namespace vorn::scripting
