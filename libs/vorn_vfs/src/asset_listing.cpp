// What the registry tables answer about registered assets and packages: listings by type and
// scope (cached until the change counters move), packages, and names resolved to their paths.

#include <algorithm>
#include <array>
#include <string_view>

#include "vorn_fs/path.hpp"
#include "vorn_vfs/asset_categories.hpp"
#include "vorn_vfs/require_literal.hpp"
#include "vorn_vfs/route.hpp"
#include "vorn_vfs/scene_vfs.hpp"

namespace vorn::vfs {

namespace {

struct TypeGroup {
    std::string_view name;
    std::array<std::string_view, 4> members;
};

// A group name in a type filter stands for any of its member types.
constexpr std::array<TypeGroup, 7> kAssetTypeGroups = {{
    {"model", {"glb", "gltf", "fbx", "obj"}},
    {"image", {"png", "jpg", "jpeg", "webp"}},
    {"text", {"txt", "md", "", ""}},
    {"config", {"json", "toml", "yaml", "yml"}},
    {"script", {"lua", "luau", "", ""}},
    {"shader", {"shader", "wgsl", "glsl", ""}},
    {"bundle", {"bundle", "", "", ""}},
}};

bool type_in_filter(const std::string& type, const std::string& filter) {
    if (type == filter) return true;
    for (const auto& group : kAssetTypeGroups) {
        if (group.name != filter) continue;
        return std::any_of(group.members.begin(), group.members.end(),
                           [&](std::string_view m) { return !m.empty() && m == type; });
    }
    return false;
}

}  // namespace

std::string asset_scope_for_path(std::string_view path, const std::vector<std::string>& excluded) {
    const LibraryPathKey mount = lib_mount_for_path(path, excluded);
    switch (mount.owner) {
        case LibraryPathKey::Owner::NotLibrary:
            return "world";
        case LibraryPathKey::Owner::ExcludedBuiltin:
            return "engine";
        case LibraryPathKey::Owner::Library:
            break;
    }
    return "libraries/" + mount.library;
}

std::uint64_t SceneVfs::module_index_version() const {
    return with_index([](const AssetIndex& index) { return index.index_generation; });
}

void SceneVfs::note_play_exit() {
    ++changes_;
    std::lock_guard guard(asset_list_lock_);
    asset_list_cache_.clear();
}

std::vector<std::string> SceneVfs::list_assets(const std::optional<std::string>& type,
                                               const std::optional<std::string>& scope_filter) {
    std::optional<std::string> scope = scope_filter;
    if (scope == "all") scope.reset();
    const AssetListKey key{type, scope};
    // A writer that never pauses must not hold the caller forever: past the retries the last
    // listing is answered, uncached.
    constexpr int kAttempts = 16;
    for (int attempt = 1;; ++attempt) {
        const auto before = change_counters();
        {
            std::lock_guard guard(asset_list_lock_);
            if (auto it = asset_list_cache_.find(key);
                it != asset_list_cache_.end() && it->second.counters == before)
                return it->second.keys;
        }
        std::vector<std::string> prefixes;
        for (const auto& category : asset_categories_snapshot())
            prefixes.push_back(category.name + "s/");
        std::vector<std::pair<std::string, std::string>> found;  // require key, module path
        with_index([&](const AssetIndex& index) {
            for (const auto& [require_key, module_id] : index.by_identity) {
                auto record = index.by_guid.find(module_id);
                if (record == index.by_guid.end()) continue;
                const std::string& path = record->second.path;
                if (type && !type_in_filter(asset_type_for_path(path), *type)) continue;
                if (scope && asset_scope_for_path(path, prefixes) != *scope) continue;
                found.emplace_back(require_key, path);
            }
            return 0;
        });
        // An asset whose content has been removed is still registered but lists no more.
        std::vector<std::string> keys;
        for (auto& [require_key, path] : found)
            if (!asset_folder_is_empty(path)) keys.push_back(std::move(require_key));
        std::sort(keys.begin(), keys.end());
        keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
        // A listing computed while the tables changed is neither cached nor returned.
        if (change_counters() != before) {
            if (attempt < kAttempts) continue;
            return keys;
        }
        std::lock_guard guard(asset_list_lock_);
        asset_list_cache_[key] = {before, keys};
        return keys;
    }
}

std::vector<PackageRecord> SceneVfs::list_packages() const {
    std::vector<PackageRecord> out = with_index([](const AssetIndex& index) {
        std::vector<PackageRecord> records;
        for (const auto& [id, record] : index.packages)
            records.push_back(record);
        return records;
    });
    std::stable_sort(out.begin(), out.end(), [](const PackageRecord& a, const PackageRecord& b) {
        return std::tie(a.scope, a.name) < std::tie(b.scope, b.name);
    });
    return out;
}

std::optional<std::string> SceneVfs::resolve_registered_asset_path(
    const std::string& name, const std::optional<std::string>& required_type) const {
    return with_index([&](const AssetIndex& index) -> std::optional<std::string> {
        std::optional<std::string> module_id;
        if (name.find('/') != std::string::npos) {
            module_id = index.module_by_path_get(name);
        } else if (index.by_guid.count(name) != 0) {
            module_id = name;
        } else if (auto found = lookup_module_guid(index, name);
                   found.kind == ModuleLookup::Kind::Found) {
            module_id = found.guid;
        }
        if (!module_id) return std::nullopt;
        auto record = index.by_guid.find(*module_id);
        if (record == index.by_guid.end()) return std::nullopt;
        if (required_type && asset_type_for_path(record->second.path) != *required_type)
            return std::nullopt;
        return record->second.path;
    });
}

bool SceneVfs::is_known_source(std::string_view path) const {
    const std::string p = normalize_vfs_path(path);
    if (memfs_.exists(p)) return true;
    return with_index(
        [&](const AssetIndex& index) { return index.module_by_path_get(p).has_value(); });
}

}  // namespace vorn::vfs
