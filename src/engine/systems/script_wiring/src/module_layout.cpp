// What `require` asks of the world's asset index: which package a chunk belongs to, which
// module a package or identity name designates, whether a module is a folder, and why a
// package name names no single module.

#include "module_layout.hpp"

#include <vorn_engine/script_modules.hpp>
#include <vorn_engine/script_wiring.hpp>
#include <vorn_scripting/ffi_callbacks/require_keys.hpp>
#include <vorn_vfs/asset_index.hpp>
#include <vorn_vfs/asset_lookup.hpp>
#include <vorn_vfs/module_identity.hpp>
#include <vorn_vfs/reference_resolve.hpp>
#include <vorn_vfs/require_literal.hpp>
#include <vorn_vfs/route.hpp>
#include <vorn_vfs/scene_vfs.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <unordered_map>

namespace vorn::engine {
namespace {

constexpr std::string_view kLibs = "/vorn/source/libs/";

// The files a module key may be read from: world sources, and "@scope::a.b" in a library.
std::vector<std::string> module_files(std::string_view key) {
    if (key.starts_with("/")) return {vfs::normalize_vfs_path(key)};
    const auto scope = key.find("::");
    if (key.starts_with("@") && scope != std::string_view::npos && !key.starts_with("@local")) {
        std::string rest(key.substr(scope + 2));
        std::replace(rest.begin(), rest.end(), '.', '/');
        const std::string base = std::string(kLibs) + std::string(key.substr(0, scope)) +
                                 (rest.empty() ? "" : "/") + rest;
        return {base + ".luau", base + "/init.luau"};
    }
    std::vector<std::string> files = world_module_candidates(key);
    for (std::string& file : files)
        file = vfs::normalize_vfs_path(file);
    return files;
}

bool is_script_file(std::string_view path) {
    return path.ends_with(".luau") || path.ends_with(".lua");
}

// Which script file each key is read from, built once per state of the index: `require` asks
// on every call, cache hits included.
struct ScriptFilesByKey {
    const vfs::AssetIndex* index = nullptr;
    std::uint64_t generation = 0;
    std::size_t paths = 0;
    std::unordered_map<std::string, std::string> files;
};

const std::unordered_map<std::string, std::string>& script_files_by_key(
    const vfs::AssetIndex& index) {
    thread_local ScriptFilesByKey cache;
    if (cache.index == &index && cache.generation == index.index_generation &&
        cache.paths == index.guid_by_path.size())
        return cache.files;
    cache = ScriptFilesByKey{&index, index.index_generation, index.guid_by_path.size(), {}};
    for (const auto& [path, guid] : index.guid_by_path) {
        if (!is_script_file(path)) continue;
        auto key = scripting::module_key_for_path(path);
        if (!key) continue;
        auto [at, fresh] = cache.files.try_emplace(*key, path);
        // "x.luau" before "x/init.luau", then by path: the same file whatever the index order.
        const bool init = path.ends_with("/init.luau");
        const bool held_init = at->second.ends_with("/init.luau");
        if (!fresh && (init < held_init || (init == held_init && path < at->second)))
            at->second = path;
    }
    return cache.files;
}

// The first file of the key that the index knows. A key's dots stand for slashes except where
// a folder's own name has one ("ui.package", "kit.module"), so a key the plain spelling misses
// is matched against the key each of the index's script files is required under.
std::optional<std::string> indexed_file(const vfs::AssetIndex& index, std::string_view key) {
    for (const std::string& file : module_files(key))
        if (index.guid_by_path.contains(file)) return file;
    if (key.starts_with("/")) return std::nullopt;
    const auto& files = script_files_by_key(index);
    auto found = files.find(std::string(key));
    if (found == files.end() || !index.guid_by_path.contains(found->second)) return std::nullopt;
    return found->second;
}

bool has_registered_submodules(std::string_view key) {
    return has_module_source_under(std::string(key) + ".");
}

}  // namespace

std::optional<std::string> indexed_module_file(vfs::SceneVfs& files, std::string_view key) {
    return files.with_index([&](const vfs::AssetIndex& index) { return indexed_file(index, key); });
}

scripting::ModuleIdentityResolver world_module_identities(std::weak_ptr<vfs::SceneVfs> files) {
    scripting::ModuleIdentityResolver resolver;
    resolver.package_of = [files](std::string_view caller) -> std::optional<std::string> {
        auto held = files.lock();
        if (!held) return std::nullopt;
        return held->with_index([&](const vfs::AssetIndex& index) -> std::optional<std::string> {
            auto file = indexed_file(index, caller);
            if (!file) return std::nullopt;
            const vfs::PackageRecord* package = index.package_for_path(*file);
            if (package == nullptr) return std::nullopt;
            return vfs::package_owner_key(*package);
        });
    };
    resolver.module_file = [files](std::string_view key) -> std::optional<std::string> {
        auto held = files.lock();
        if (!held) return std::nullopt;
        return indexed_module_file(*held, key);
    };
    resolver.locate_source = [files](std::string_view path) -> std::optional<std::string> {
        auto held = files.lock();
        if (!held) return std::nullopt;
        return vfs::locate_module_source(*held, path);
    };
    resolver.through_caller = [files](std::string_view caller, std::string_view name,
                                      std::string_view kind) -> std::optional<std::string> {
        auto held = files.lock();
        if (!held) return std::nullopt;
        return held->with_index([&](const vfs::AssetIndex& index) -> std::optional<std::string> {
            auto file = indexed_file(index, caller);
            if (!file) return std::nullopt;
            vfs::RefContext context{std::string(name), std::nullopt, "require"};
            std::optional<std::string_view> type;
            if (kind != "require") {
                context.via = "asset_ref";
                type = kind;
            }
            const std::string from =
                vfs::parent_module_identity(*file, vfs::module_identity_for_path(*file));
            auto dep = vfs::resolve_reference(index, from, *file, context, type);
            if (!dep) return std::nullopt;
            auto record = index.by_guid.find(dep->asset_guid);
            if (record == index.by_guid.end()) return std::nullopt;
            const std::string path = vfs::normalize_vfs_path(record->second.path);
            auto key = scripting::module_key_for_path(path);
            if (!key) return std::nullopt;
            // Only a key whose own lookup leads back to the same module: any other would load
            // another file, or none, under the name.
            auto back = indexed_file(index, *key);
            if (!back ||
                (*back != path && *back != path + "/init.luau" && *back != path + "/init.lua"))
                return std::nullopt;
            return key;
        });
    };
    resolver.module_identity = [files](std::string_view name) -> std::optional<std::string> {
        auto held = files.lock();
        if (!held) return std::nullopt;
        return held->with_index([&](const vfs::AssetIndex& index) -> std::optional<std::string> {
            auto guid = vfs::guid_for_identity(index, name);
            if (!guid) return std::nullopt;
            auto record = index.by_guid.find(*guid);
            if (record == index.by_guid.end()) return std::nullopt;
            // Only a key `require` can read the module under: any other leaves the name as
            // written, which then loads (or is reported) as before.
            const std::string path = vfs::normalize_vfs_path(record->second.path);
            auto key = scripting::module_key_for_path(path);
            if (!key) return std::nullopt;
            if (module_source(*key) != nullptr) return key;
            if (indexed_file(index, *key) != path) return std::nullopt;
            return key;
        });
    };
    return resolver;
}

scripting::ModuleLayout world_module_layout(std::weak_ptr<vfs::SceneVfs> files) {
    scripting::ModuleLayout layout;
    layout.has_submodules = [files](std::string_view key) {
        if (has_registered_submodules(key)) return true;
        auto held = files.lock();
        if (!held) return false;
        // A world folder module: its entry is the folder's init file, beside other files.
        const std::vector<std::string> candidates = module_files(key);
        auto is_file = [&](const std::string& path) {
            return held->exists(path) && !held->is_dir(path);
        };
        std::optional<std::string> entry;
        if (candidates.size() == 2 && !is_file(candidates[0]) && is_file(candidates[1]))
            entry = candidates[1];
        else if (candidates.size() == 2 && !is_file(candidates[0]) && !is_file(candidates[1]))
            entry = indexed_module_file(*held, key);  // a folder named "kit.module"
        if (!entry || !entry->ends_with("/init.luau")) return false;
        const std::string folder = entry->substr(0, entry->rfind('/'));
        auto entries = held->list_dir(folder);
        return entries && entries->size() > 1;
    };
    layout.is_library_path = [](std::string_view key) { return is_library_path(std::string(key)); };
    layout.in_tool_folder = [](std::string_view name) -> std::optional<bool> {
        if (tool_module_keys().contains(std::string(name))) return true;
        if (module_source(std::string(name)) != nullptr) return false;
        return std::nullopt;
    };
    layout.explain_ambiguity = [files](std::string_view reference) -> std::optional<std::string> {
        auto held = files.lock();
        if (!held) return std::nullopt;
        return held->ambiguity_message(reference);
    };
    return layout;
}

}  // namespace vorn::engine
