#include "vorn_vfs/asset_index.hpp"

#include <algorithm>

#include "text_util.hpp"
#include "vorn_fs/path.hpp"
#include "vorn_vfs/asset_categories.hpp"
#include "vorn_vfs/asset_types.hpp"
#include "vorn_vfs/module_identity.hpp"
#include "vorn_vfs/require_literal.hpp"

namespace vorn::vfs {

using fs::ends_with;
using fs::starts_with;

namespace {

template <class T>
void append_unique(std::vector<T>& list, const T& value) {
    if (std::find(list.begin(), list.end(), value) == list.end()) list.push_back(value);
}

void remove_value(std::unordered_map<std::string, std::vector<std::string>>& map,
                  const std::string& key, const std::string& value) {
    auto it = map.find(key);
    if (it == map.end()) return;
    auto& list = it->second;
    list.erase(std::remove(list.begin(), list.end(), value), list.end());
    if (list.empty()) map.erase(it);
}

std::vector<std::string_view> segments_of(std::string_view path) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    while (start <= path.size()) {
        auto slash = path.find('/', start);
        if (slash == std::string_view::npos) slash = path.size();
        if (slash > start) out.push_back(path.substr(start, slash - start));
        start = slash + 1;
    }
    return out;
}

const AssetCategory* category_of(std::string_view name, const std::vector<AssetCategory>& table) {
    for (const auto& row : table) {
        if (!row.suffix.empty() && ends_with(name, row.suffix)) return &row;
    }
    return nullptr;
}

bool in_asset_folder(std::string_view path, const std::vector<AssetCategory>& table) {
    for (auto segment : segments_of(path)) {
        if (category_of(segment, table) != nullptr) return true;
    }
    return false;
}

// Rank 0 for an asset folder, 1 for a file.
int rank_of(std::string_view path, const std::vector<AssetCategory>& table) {
    auto segments = segments_of(path);
    return !segments.empty() && category_of(segments.back(), table) != nullptr ? 0 : 1;
}

bool is_entry_path(std::string_view path, const std::vector<AssetCategory>& table) {
    auto segments = segments_of(path);
    if (segments.empty()) return false;
    std::size_t folder_index;
    if (category_of(segments.back(), table) != nullptr) {
        folder_index = segments.size() - 1;
    } else {
        if (segments.size() < 2) return false;
        const AssetCategory* parent = category_of(segments[segments.size() - 2], table);
        if (parent == nullptr || parent->is_container) return false;
        if (std::find(parent->primary_aliases.begin(), parent->primary_aliases.end(),
                      segments.back()) == parent->primary_aliases.end()) {
            return false;
        }
        folder_index = segments.size() - 2;
    }
    for (std::size_t i = folder_index; i-- > 0;) {
        if (const AssetCategory* outer = category_of(segments[i], table))
            return outer->broadcasts_subassets;
    }
    return true;
}

}  // namespace

bool path_in_asset_folder(std::string_view path) {
    return in_asset_folder(path, asset_categories_snapshot());
}

std::string short_name_of_key(std::string_view key) {
    if (const auto sep = key.find("::"); sep != std::string_view::npos) key = key.substr(sep + 2);
    const auto dot = key.rfind('.');
    return std::string(dot == std::string_view::npos ? key : key.substr(dot + 1));
}

std::optional<std::string> tools_alias_key(std::string_view key) {
    std::string_view origin;
    std::string_view rest = key;
    if (const auto sep = key.find("::"); sep != std::string_view::npos) {
        origin = key.substr(0, sep + 2);
        rest = key.substr(sep + 2);
    }
    const auto at = rest.find(".tools.");
    if (at == std::string_view::npos || at + 7 >= rest.size()) return std::nullopt;
    return std::string(origin) + "tools." + std::string(rest.substr(at + 7));
}

std::string package_owner_key(const PackageRecord& package) {
    if (package.scope == "world") return "~" + package.name;
    return package.scope + "::~" + package.name;
}

std::optional<std::string> AssetIndex::module_by_path_get(const std::string& path) const {
    auto it = guid_by_path.find(path);
    if (it == guid_by_path.end()) return std::nullopt;
    return it->second;
}

const PackageRecord* AssetIndex::package_for_path(std::string_view path) const {
    const PackageRecord* best = nullptr;
    for (const auto& [root, id] : package_roots) {
        if (path != root &&
            !(starts_with(path, root) && path.size() > root.size() && path[root.size()] == '/'))
            continue;
        auto it = packages.find(id);
        if (it == packages.end()) continue;
        if (best == nullptr || it->second.root.size() > best->root.size()) best = &it->second;
    }
    return best;
}

void AssetIndex::bind_require_key(const std::string& module_id, const std::string& key) {
    auto it = by_identity.find(key);
    if (it != by_identity.end() && it->second == module_id) return;
    by_identity[key] = module_id;
    if (key.find("::") == std::string::npos) {
        const std::string s = short_name_of_key(key);
        if (!s.empty()) append_unique(short_names[s], module_id);
    }
    append_unique(identities_by_guid[module_id], key);
}

void AssetIndex::unbind_module_keys(const std::string& module_id) {
    auto it = identities_by_guid.find(module_id);
    if (it == identities_by_guid.end()) return;
    std::vector<std::string> keys = std::move(it->second);
    identities_by_guid.erase(it);
    for (const auto& key : keys) {
        auto bound = by_identity.find(key);
        if (bound != by_identity.end() && bound->second == module_id) by_identity.erase(bound);
    }
}

std::optional<std::string> AssetIndex::package_require_key(const std::string& path) const {
    const PackageRecord* package = package_for_path(path);
    if (package == nullptr) return std::nullopt;
    for (const auto& contested : contested_packages) {
        if (contested.origin == package->scope && contested.name == package->name &&
            (!contested.first_paths.empty() || !contested.second_paths.empty())) {
            return std::nullopt;
        }
    }
    if (!starts_with(path, package->root)) return std::nullopt;
    std::string_view rel = std::string_view(path).substr(package->root.size());
    while (starts_with(rel, "/"))
        rel.remove_prefix(1);
    const std::string key = package_owner_key(*package);
    if (rel.empty()) return key;
    if (rel == "package.yaml") return std::nullopt;
    return key + "." + module_identity_for_path("/vorn/source/" + std::string(rel));
}

void AssetIndex::register_package_keys(const std::string& path, const std::string& module_id) {
    auto key = package_require_key(path);
    if (!key) return;
    if (path_in_asset_folder(path)) {
        const std::string identity = module_identity_for_path(path);
        if (!identity.empty()) {
            auto bound = by_identity.find(identity);
            if (bound == by_identity.end() || bound->second != module_id) return;
        }
    }
    auto bind = [&](const std::string& k) {
        by_identity[k] = module_id;
        const std::string s = short_name_of_key(k);
        if (!s.empty()) append_unique(short_names[s], module_id);
        append_unique(identities_by_guid[module_id], k);
    };
    bind(*key);
    if (auto alias = tools_alias_key(*key)) bind(*alias);
}

void AssetIndex::index_module(const std::string& path, const Identity& identity) {
    if (path.find(".assetType/template/") != std::string::npos) return;
    const auto table = asset_categories_snapshot();
    ++index_generation;
    const bool in_folder = in_asset_folder(path, table);
    const bool entry = is_entry_path(path, table);
    std::optional<std::string> new_key;
    if (in_folder) {
        std::string id = module_identity_for_path(path);
        if (!id.empty()) new_key = std::move(id);
    }
    const std::string& module_id = identity.guid;

    auto release_identity = [&](const std::string& old_path, const std::string& old_module) {
        if (!in_asset_folder(old_path, table)) return;
        const std::string old_identity = module_identity_for_path(old_path);
        if (old_identity.empty()) return;
        auto bound = by_identity.find(old_identity);
        if (bound != by_identity.end() && bound->second == old_module) by_identity.erase(bound);
        remove_value(short_names, short_name_of_key(old_identity), old_module);
        remove_value(typed_by_identity, old_identity, old_module);
    };

    // The module's previous path gives up its keys unless the identity stays the same.
    if (auto previous = by_guid.find(module_id); previous != by_guid.end()) {
        const std::string old_path = previous->second.path;
        const std::string old_identity =
            in_asset_folder(old_path, table) ? module_identity_for_path(old_path) : std::string();
        if (!old_identity.empty() && !(new_key && old_identity == *new_key)) {
            release_identity(old_path, module_id);
            unbind_module_keys(module_id);
        }
        if (old_path != path) {
            auto at_old = guid_by_path.find(old_path);
            if (at_old != guid_by_path.end() && at_old->second == module_id)
                guid_by_path.erase(at_old);
        }
    }
    // A different module previously at this path is dropped.
    if (auto at_path = guid_by_path.find(path);
        at_path != guid_by_path.end() && at_path->second != module_id) {
        const std::string other = at_path->second;
        auto record = by_guid.find(other);
        if (record == by_guid.end()) {
            unbind_module_keys(other);
        } else {
            const std::string other_path = record->second.path;
            by_guid.erase(record);
            guid_by_path.erase(other_path);
            release_identity(other_path, other);
            unbind_module_keys(other);
        }
    }
    bool keeps_key = new_key.has_value();
    if (new_key) {
        auto bound = by_identity.find(*new_key);
        if (bound != by_identity.end() && bound->second != module_id) {
            auto holder = by_guid.find(bound->second);
            const int holder_rank =
                holder == by_guid.end() ? 1 : rank_of(holder->second.path, table);
            if (holder_rank < rank_of(path, table)) {
                keeps_key = false;
            } else {
                remove_value(short_names, short_name_of_key(*new_key), bound->second);
                by_identity.erase(bound);
            }
        }
    }
    by_guid[module_id] = AssetRecord{identity.checksum, path};
    guid_by_path[path] = module_id;
    if (new_key) append_unique(typed_by_identity[*new_key], module_id);
    if (keeps_key) {
        by_identity[*new_key] = module_id;
        if (entry) {
            const std::string s = short_name_of_key(*new_key);
            if (!s.empty()) append_unique(short_names[s], module_id);
        }
        register_package_keys(path, module_id);
        if (auto requested = requested_keys.find(module_id); requested != requested_keys.end()) {
            for (const auto& key : requested->second) {
                auto bound = by_identity.find(key);
                if (bound == by_identity.end() || bound->second != module_id)
                    bind_require_key(module_id, key);
            }
        }
    }
}

// ---- lookups ----

std::optional<std::string> typed_candidate_for(const AssetIndex& index, std::string_view key,
                                               std::string_view kind) {
    auto list = index.typed_by_identity.find(std::string(key));
    if (list == index.typed_by_identity.end()) return std::nullopt;
    for (const auto& guid : list->second) {
        auto record = index.by_guid.find(guid);
        if (record == index.by_guid.end()) continue;
        std::string_view path = record->second.path;
        if (ends_with(path, "/init.luau")) {
            path.remove_suffix(10);
        } else if (ends_with(path, "/init.lua")) {
            path.remove_suffix(9);
        }
        if (type_matches_kind(asset_type_for_path(path), kind)) return guid;
    }
    return std::nullopt;
}

namespace {

ModuleLookup found(std::string guid) {
    return {ModuleLookup::Kind::Found, std::move(guid), {}, {}};
}
ModuleLookup missing() {
    return {};
}

bool is_category_name(std::string_view name) {
    return asset_category_by_name(name).has_value();
}

}  // namespace

ModuleLookup lookup_module_guid(const AssetIndex& index, std::string_view key,
                                std::optional<std::string_view> kind) {
    const std::string k = normalize_module_key(key);
    if (auto direct = index.by_identity.find(k); direct != index.by_identity.end()) {
        const std::string& g = direct->second;
        if (!kind) return found(g);
        auto record = index.by_guid.find(g);
        if (record == index.by_guid.end()) return found(g);
        if (type_matches_kind(asset_type_for_path(record->second.path), *kind)) return found(g);
        if (auto typed = typed_candidate_for(index, k, *kind)) return found(*typed);
        return missing();
    }
    if (kind) {
        if (auto typed = typed_candidate_for(index, k, *kind)) return found(*typed);
    }
    if (ends_with(k, ".init")) {
        const std::string stem = k.substr(0, k.size() - 5);
        if (auto folder = index.by_identity.find(stem); folder != index.by_identity.end()) {
            if (auto record = index.by_guid.find(folder->second); record != index.by_guid.end()) {
                for (const char* entry : {"/init.luau", "/init.lua"}) {
                    const std::string file = record->second.path + entry;
                    auto file_guid = index.guid_by_path.find(file);
                    if (file_guid == index.guid_by_path.end()) continue;
                    if (!kind || type_matches_kind(asset_type_for_path(file), *kind))
                        return found(file_guid->second);
                    return missing();
                }
            }
        }
    }
    const std::string u = starts_with(k, "@") ? k.substr(1) : k;
    if (u.find("::") == std::string::npos && u.find('.') == std::string::npos) {
        auto list = index.packages_by_name.find(u);
        if (list != index.packages_by_name.end() && !list->second.empty()) {
            const auto& members = list->second;
            if (members.size() == 1) {
                auto record = index.by_guid.find(members.front());
                if (kind && record != index.by_guid.end() &&
                    !type_matches_kind(asset_type_for_path(record->second.path), *kind)) {
                    return missing();
                }
                return found(members.front());
            }
            std::vector<std::string> survivors;
            for (const auto& g : members) {
                if (!kind) {
                    survivors.push_back(g);
                    continue;
                }
                auto record = index.by_guid.find(g);
                if (record != index.by_guid.end() &&
                    asset_type_for_path(record->second.path) == *kind) {
                    survivors.push_back(g);
                }
            }
            if (survivors.size() == 1) return found(survivors.front());
            ModuleLookup ambiguous{ModuleLookup::Kind::Ambiguous, {}, u, {}};
            for (const auto& g : survivors.empty() ? members : survivors) {
                auto record = index.by_guid.find(g);
                if (record == index.by_guid.end()) continue;
                ambiguous.candidates.push_back({g, module_identity_for_path(record->second.path),
                                                asset_type_for_path(record->second.path)});
            }
            std::stable_sort(ambiguous.candidates.begin(), ambiguous.candidates.end(),
                             [](const auto& a, const auto& b) { return a.identity < b.identity; });
            return ambiguous;
        }
    }
    if (!kind) {
        const auto dot = k.rfind('.');
        if (dot != std::string::npos && dot > 0 && dot + 1 < k.size()) {
            const std::string stem = k.substr(0, dot);
            const std::string suffix = k.substr(dot + 1);
            if (is_category_name(suffix)) {
                if (stem.find('.') != std::string::npos || stem.find("::") != std::string::npos)
                    return missing();
                ModuleLookup typed = lookup_module_guid(index, stem, suffix);
                if (typed.kind != ModuleLookup::Kind::Missing) return typed;
            }
        }
    }
    return missing();
}

std::optional<std::string> guid_for_identity(const AssetIndex& index, std::string_view key) {
    ModuleLookup result = lookup_module_guid(index, key);
    if (result.kind != ModuleLookup::Kind::Found) return std::nullopt;
    return result.guid;
}

std::string library_scope_of_path(std::string_view path) {
    return package_origin_for_root(path);
}

std::string package_name_of_key(std::string_view key) {
    if (const auto sep = key.find("::"); sep != std::string_view::npos) key = key.substr(sep + 2);
    if (!starts_with(key, "~")) return {};
    key.remove_prefix(1);
    return std::string(key.substr(0, key.find('.')));
}

namespace {

// Only a package's own key ("~name", "@lib::~name") presents its name; keys below it name
// members of the package, which a bare package name must not find.
bool is_package_owner_key(std::string_view key) {
    const std::string name = package_name_of_key(key);
    return !name.empty() && key.ends_with("~" + name);
}

void drop_from_package_list(AssetIndex& index, const std::string& key, const std::string& guid) {
    if (!is_package_owner_key(key)) return;
    remove_value(index.packages_by_name, package_name_of_key(key), guid);
}

}  // namespace

bool AssetIndex::bind_identity(const std::string& guid, const std::string& key) {
    if (auto it = by_identity.find(key); it != by_identity.end() && it->second == guid)
        return false;
    by_identity[key] = guid;
    if (key.find("::") == std::string::npos && is_package_owner_key(key))
        append_unique(packages_by_name[package_name_of_key(key)], guid);
    append_unique(identities_by_guid[guid], key);
    return true;
}

void AssetIndex::forget_guid_identities(const std::string& guid) {
    auto it = identities_by_guid.find(guid);
    if (it == identities_by_guid.end()) return;
    const std::vector<std::string> keys = std::move(it->second);
    identities_by_guid.erase(it);
    for (const std::string& key : keys) {
        if (auto bound = by_identity.find(key); bound != by_identity.end() && bound->second == guid)
            by_identity.erase(bound);
        drop_from_package_list(*this, key, guid);
    }
}

void AssetIndex::drop_typed_candidate(const std::string& key, const std::string& guid) {
    auto it = typed_by_identity.find(key);
    if (it == typed_by_identity.end()) return;
    std::erase(it->second, guid);
    if (it->second.empty()) typed_by_identity.erase(it);
}

void AssetIndex::forget_package_identities(const std::string& owner_key) {
    const std::string prefix = owner_key + ".";
    for (auto entry = identities_by_guid.begin(); entry != identities_by_guid.end();) {
        const std::string& guid = entry->first;
        std::vector<std::string>& keys = entry->second;
        std::vector<std::string> collected;
        for (const std::string& key : keys) {
            if (key != owner_key && !starts_with(key, prefix)) continue;
            append_unique(collected, key);
            if (auto alias = tools_alias_key(key);
                alias && std::find(keys.begin(), keys.end(), *alias) != keys.end())
                append_unique(collected, *alias);
        }
        if (collected.empty()) {
            ++entry;
            continue;
        }
        for (const std::string& key : collected) {
            if (auto bound = by_identity.find(key);
                bound != by_identity.end() && bound->second == guid)
                by_identity.erase(bound);
            drop_from_package_list(*this, key, guid);
        }
        std::erase_if(keys, [&](const std::string& key) {
            return std::find(collected.begin(), collected.end(), key) != collected.end();
        });
        entry = keys.empty() ? identities_by_guid.erase(entry) : std::next(entry);
    }
}

void AssetIndex::remove_guid(const std::string& guid) {
    ++index_generation;
    auto record = by_guid.find(guid);
    if (record == by_guid.end()) return;
    const std::string path = record->second.path;
    by_guid.erase(record);
    guid_by_path.erase(path);
    const std::string key = module_identity_for_path(path);
    if (auto bound = by_identity.find(key); bound != by_identity.end() && bound->second == guid)
        by_identity.erase(bound);
    drop_from_package_list(*this, key, guid);
    drop_typed_candidate(key, guid);
    forget_guid_identities(guid);
    requested_keys.erase(guid);
}

void AssetIndex::unlink_path_if(const std::string& path, const std::string& guid) {
    if (auto it = guid_by_path.find(path); it != guid_by_path.end() && it->second == guid)
        guid_by_path.erase(it);
}

std::optional<std::string> AssetIndex::identity_guid(const std::string& key) const {
    auto it = by_identity.find(key);
    if (it == by_identity.end()) return std::nullopt;
    return it->second;
}

}  // namespace vorn::vfs
