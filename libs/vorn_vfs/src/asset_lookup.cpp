/*
 * Answers lookups about assets: from a GUID to a module, from a require name to a GUID, from a
 * path to its source file or to the path that stands for the asset. The index questions run inside
 * the callback given to with_index and finish there, and a failed lookup comes back as nullopt or
 * as the lookup's own kind. The source and side-file functions go to the file system instead,
 * trying places in a fixed order and returning the first hit. The remaining helpers work from path
 * or type text without being handed a SceneVfs.
 */
#include "vorn_vfs/asset_lookup.hpp"

#include <algorithm>
#include <array>

#include "vorn_fs/file_system.hpp"
#include "vorn_fs/path.hpp"
#include "vorn_persistence_core/ids.hpp"
#include "vorn_vfs/asset_categories.hpp"
#include "vorn_vfs/module_identity.hpp"
#include "vorn_vfs/require_literal.hpp"
#include "vorn_vfs/route.hpp"
#include "vorn_vfs/scene_vfs.hpp"

namespace vorn::vfs {
namespace {

// Stops at one character, so "/" stays "/" and does not become an empty path.
std::string trim_trailing_slashes(std::string_view path) {
    while (path.size() > 1 && path.back() == '/')
        path.remove_suffix(1);
    return std::string(path);
}

}  // namespace

std::optional<IndexedModule> lookup_module(const SceneVfs& vfs, std::string_view key) {
    return vfs.with_index([&](const AssetIndex& index) -> std::optional<IndexedModule> {
        auto record = index.by_guid.find(std::string(key));
        if (record == index.by_guid.end()) return std::nullopt;
        return IndexedModule{record->second.path, module_identity_for_path(record->second.path)};
    });
}

std::optional<std::string> resolve_require(const SceneVfs& vfs, std::string_view identity) {
    return vfs.with_index([&](const AssetIndex& index) -> std::optional<std::string> {
        auto lookup = lookup_module_guid(index, identity);
        if (lookup.kind != ModuleLookup::Kind::Found) return std::nullopt;
        return lookup.guid;
    });
}

// Hands back the whole ModuleLookup, so a caller can tell the kinds of failure apart, which
// resolve_require folds into nullopt.
ModuleLookup resolve_require_from(const SceneVfs& vfs, std::string_view name,
                                  std::optional<std::string_view> type) {
    return vfs.with_index(
        [&](const AssetIndex& index) { return lookup_module_guid(index, name, type); });
}

std::optional<std::string> find_indexed_asset_of_type(const SceneVfs& vfs, std::string_view name,
                                                      std::string_view type) {
    return vfs.with_index([&](const AssetIndex& index) -> std::optional<std::string> {
        auto lookup = lookup_module_guid(index, name, type);
        if (lookup.kind != ModuleLookup::Kind::Found) return std::nullopt;
        auto record = index.by_guid.find(lookup.guid);
        // The type is checked again from the recorded path and must be exactly equal, which is
        // stricter than the kind matching in asset_type_matches.
        if (record == index.by_guid.end() || asset_type_for_path(record->second.path) != type)
            return std::nullopt;
        return lookup.guid;
    });
}

// Reports the GUID the index holds for the path; asset_guid_text_from_path instead computes one
// from the text without consulting the index.
std::optional<std::string> recorded_guid_for_path(const SceneVfs& vfs, std::string_view path) {
    return vfs.with_index(
        [&](const AssetIndex& index) { return index.module_by_path_get(std::string(path)); });
}

std::optional<std::string> locate_module_source(SceneVfs& vfs, std::string_view path) {
    const std::string base = normalize_vfs_path(trim_trailing_slashes(path));
    // A typed folder names its source by its category's primary files.
    if (auto located = vfs.locate_module_source(base)) return located;
    // Order decides which file wins: for "/a/b" the tries are "/a/b", "/a/b.luau",
    // "/a/b/init.luau", then "/a/b/init.lua".
    const std::array<std::string, 4> candidates = {base, base + ".luau", base + "/init.luau",
                                                   base + "/init.lua"};
    for (const auto& candidate : candidates) {
        // A directory is skipped so that a folder passed as the path falls through to its init
        // files.
        if (vfs.is_dir(candidate)) continue;
        if (vfs.try_read(candidate)) return candidate;
    }
    return std::nullopt;
}

std::optional<std::string> read_local_side_file(SceneVfs& vfs, std::string_view path) {
    const std::string p = normalize_vfs_path(path);
    // The in-memory copy wins over the resolver's. Bytes that are not valid UTF-8 count as a miss,
    // so the search moves on to the resolver and then to nullopt.
    if (auto bytes = vfs.memfs().read(p); bytes && fs::is_valid_utf8(*bytes))
        return fs::to_string(*bytes);
    if (auto bytes = vfs.resolver().read(p); bytes && fs::is_valid_utf8(*bytes))
        return fs::to_string(*bytes);
    return std::nullopt;
}

bool asset_type_matches(std::string_view type, std::string_view required) {
    return type_matches_kind(type, required);
}

std::string asset_source_path_for(std::string_view path) {
    // The primary file of a folder asset stands for the folder.
    const auto slash = path.rfind('/');
    // A bare name or a file directly under the root has no folder that could stand for it.
    if (slash == std::string_view::npos || slash == 0) return std::string(path);
    const std::string_view folder = path.substr(0, slash);
    const std::string_view file = path.substr(slash + 1);
    auto category = asset_category_for_path(folder);
    // Only a category with a suffix qualifies. If its aliases include "init.luau",
    // "/a/rock.kind/init.luau" becomes "/a/rock.kind", while another file in that folder keeps its
    // own path.
    if (category && !category->suffix.empty() &&
        std::find(category->primary_aliases.begin(), category->primary_aliases.end(), file) !=
            category->primary_aliases.end()) {
        return std::string(folder);
    }
    return std::string(path);
}

std::string asset_guid_text_from_path(std::string_view name) {
    return persistence::asset_guid_from_path(name).str();
}

}  // namespace vorn::vfs
