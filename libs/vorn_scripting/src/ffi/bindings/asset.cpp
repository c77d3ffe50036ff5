// Asset names resolved against the world VFS, and the record of the assets component instances
// use. Everything runs on the main thread; the tables are thread-local, and none is held while
// the resolver runs, so a resolution that comes back here finds them free.

#include "vorn_scripting/ffi/asset_lookup.hpp"

#include "vorn_scripting/ffi_callbacks/component_modules.hpp"
#include "vorn_scripting/ffi_callbacks/component_source.hpp"

#include "vorn_fs/file_system.hpp"
#include "vorn_vfs/asset_categories.hpp"
#include "vorn_vfs/asset_lookup.hpp"
#include "vorn_vfs/module_identity.hpp"
#include "vorn_vfs/refs.hpp"
#include "vorn_vfs/require_literal.hpp"
#include "vorn_vfs/route.hpp"
#include "vorn_vfs/scene_vfs.hpp"
#include "vorn_vfs/sidecar.hpp"

#include <algorithm>
#include <deque>
#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>

namespace vorn::scripting {

namespace {

constexpr std::string_view kLocalSourcePrefix = "@local.source.";

// substr clamps the length, so a text shorter than the prefix compares unequal instead of reading
// past its end.
bool asset_starts_with(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}
// The size test must come first; without it the subtraction would wrap for a short text and substr
// would throw.
bool asset_ends_with(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

std::optional<std::string> read_text(vfs::SceneVfs& vfs, const std::string& path) {
    auto bytes = vfs.try_read(path);
    if (!bytes) return std::nullopt;
    return vorn::fs::to_string(*bytes);
}

// ---- Registries of the kind lookup ----

std::unordered_set<std::string>& asset_registrations() {
    thread_local std::unordered_set<std::string> names;
    return names;
}

// Only the names: the engine keeps the texts, and a lookup by kind asks only whether one exists.
std::set<std::string, std::less<>>& module_source_names() {
    // The transparent comparator lets has_module_source search with a string_view without building
    // a string.
    thread_local std::set<std::string, std::less<>> names;
    return names;
}

// ---- Resolution cache ----

struct ResolutionCache {
    // The VFS change counters the entries were computed under. The entries may be used only while
    // the VFS still reports the same pair.
    std::pair<std::uint64_t, std::uint64_t> counters{0, 0};
    // An empty optional is a remembered failure, so a repeated lookup of an unknown name is
    // answered from here too.
    std::unordered_map<std::string, std::optional<ResolvedAsset>> entries;
};

ResolutionCache& resolution_cache() {
    thread_local ResolutionCache cache;
    return cache;
}

// The zero byte separates name from type, and the '1' marks that a type was given, so no type and
// an empty type get different keys. For example, "rock" with type "mesh" becomes "rock", a zero
// byte, then "1mesh"; without a type the key ends at the zero byte.
std::string cache_key(std::string_view text, std::optional<std::string_view> type) {
    std::string key(text);
    key.push_back('\0');
    if (type) {
        key.push_back('1');
        key.append(*type);
    }
    return key;
}

// ---- Paths ----

bool path_exists(vfs::SceneVfs& vfs, const std::string& path) {
    if (vfs.try_read(path)) return true;
    // An asset stored as a folder exists through one of the files its type lists for it.
    const auto try_folder = [&](std::string_view folder, bool library_list) {
        // The first category whose suffix matches decides the answer: if none of its listed files
        // can be read, later categories are not tried.
        for (const auto& category : vfs::asset_categories_snapshot()) {
            if (category.suffix.empty() || !asset_ends_with(folder, category.suffix)) continue;
            const auto& names = library_list ? category.entry_files : category.primary_aliases;
            for (const auto& name : names) {
                if (vfs.try_read(std::string(folder) + "/" + name)) return true;
            }
            return false;
        }
        return false;
    };
    // Both passes look inside the folder, but with different name lists; only built-in paths get
    // the second pass over entry_files.
    if (try_folder(path, false)) return true;
    if (asset_starts_with(path, vfs::kBuiltinPrefix)) return try_folder(path, true);
    return false;
}

// Tries the sources from most to least explicit: the recorded guid, the meta side file, the module
// index, and last a guid derived from the path. The last step needs no stored record, so an asset
// without any still gets a reference.
std::string guid_for_path(vfs::SceneVfs& vfs, const std::string& path) {
    if (auto recorded = vfs::recorded_guid_for_path(vfs, path)) return *recorded;
    if (auto meta_text = vfs::read_local_side_file(vfs, vfs::meta_sidecar_path(path))) {
        if (auto meta = vfs::parse_meta_sidecar_lenient(*meta_text); meta && !meta->guid.empty())
            return meta->guid;
    }
    if (auto identity = vfs::module_identity_for_path(path); !identity.empty()) {
        if (auto key = vfs::resolve_require(vfs, identity)) return *key;
    }
    return vfs::asset_guid_text_from_path(path);
}

// The type is checked before the guid is looked up, so a mismatch ends early without reading side
// files. A missing VFS, an absent path and a wrong type all give the same empty result.
std::optional<ResolvedAsset> resolve_path(vfs::SceneVfs* vfs, std::string_view text,
                                          std::optional<std::string_view> required_type) {
    if (!vfs) return std::nullopt;
    const std::string path = vfs::normalize_vfs_path(text);
    if (!path_exists(*vfs, path)) return std::nullopt;
    std::string type = vfs::asset_type_for_path(path);
    if (required_type && !vfs::asset_type_matches(type, *required_type)) return std::nullopt;
    return ResolvedAsset{guid_for_path(*vfs, path), vfs::module_identity_for_path(path),
                         vfs::asset_source_path_for(path), std::move(type)};
}

// With type_is_required_one set, the lookup that found the guid was already given the required
// type, so that type is reported as it stands. Otherwise the type is derived from the module's
// path and must match the required one.
std::optional<ResolvedAsset> record_for_indexed(vfs::SceneVfs& vfs, const std::string& guid,
                                                std::optional<std::string_view> required_type,
                                                bool type_is_required_one) {
    auto module = vfs::lookup_module(vfs, guid);
    if (!module) return std::nullopt;
    std::string type = vfs::asset_type_for_path(module->path);
    if (!type_is_required_one && required_type && !vfs::asset_type_matches(type, *required_type))
        return std::nullopt;
    if (type_is_required_one && required_type) type = std::string(*required_type);
    return ResolvedAsset{guid, module->identity, vfs::asset_source_path_for(module->path),
                         std::move(type)};
}

// ---- Tracking tables ----

struct TrackingTables {
    // Maps an instance field to its asset text; users is the reverse index. bind_asset_field
    // changes both together, and they must stay in step.
    std::map<InstanceField, std::string> bindings;
    std::unordered_map<std::string, std::vector<InstanceField>> users;
    // The guids each owner already uses, dependencies included. Membership here is what stops an
    // owner from being counted twice in usage.
    std::unordered_map<std::string, std::set<std::string>> owner_sets;
    // The VFS state counter under which dependency_cache was filled; a different value makes the
    // cached lists stale.
    std::uint64_t dependency_counter = 0;
    std::unordered_map<std::string, std::vector<AssetDependency>> dependency_cache;
    std::map<std::string, RuntimeAssetUsage> usage;
    // Set when an asset gains its first user and cleared by take_runtime_assets_dirty.
    bool dirty = false;
};

TrackingTables& tracking() {
    thread_local TrackingTables tables;
    return tables;
}

// Walks the refs side files breadth first and lists the starting asset before its dependencies. If
// A refers to B and C, and B refers to A and D, the result is A, B, C, D.
std::vector<AssetDependency> compute_dependencies(vfs::SceneVfs* vfs, const std::string& guid) {
    std::vector<AssetDependency> list;
    if (!vfs) return list;
    // Guids are marked when queued, not when processed, so reference cycles end and a shared
    // dependency is queued once.
    std::unordered_set<std::string> visited{guid};
    std::deque<std::string> queue{guid};
    while (!queue.empty()) {
        const std::string text = std::move(queue.front());
        queue.pop_front();
        auto resolved = resolve_asset_source_path(vfs, text, std::nullopt);
        // A guid that does not resolve is left out, and nothing beyond it is followed.
        if (!resolved) continue;
        list.push_back({resolved->guid, resolved->type, resolved->identity, resolved->path});
        auto refs_text = vfs::read_local_side_file(*vfs, vfs::refs_sidecar_path(resolved->path));
        // The asset is already in the list at this point, so a missing or unparsable refs file
        // only ends this branch of the walk.
        if (!refs_text) continue;
        auto refs = vfs::RefsFile::from_json(*refs_text);
        if (!refs) continue;
        for (const auto& dep : refs->deps) {
            if (dep.via != "asset_ref" && dep.via != "component") continue;
            if (dep.asset_guid.empty() || !visited.insert(dep.asset_guid).second) continue;
            queue.push_back(dep.asset_guid);
        }
    }
    return list;
}

// The file inside an asset folder that holds its content: the first of the names its type lists
// for the folder form that can be read. Folder assets such as meshes have no init file, so the
// module-source rule alone never finds their bytes.
std::optional<std::string> folder_content_file(vfs::SceneVfs& vfs, const std::string& path) {
    auto category = vfs::asset_category_for_path(path);
    if (!category || category->suffix.empty()) return std::nullopt;
    for (const auto& name : category->primary_aliases) {
        std::string candidate = path + "/" + name;
        if (vfs.try_read(candidate)) return candidate;
    }
    return std::nullopt;
}

// Copies a non-text asset's bytes into the in-memory layer so that readers of that layer find it.
std::optional<std::string> materialize(vfs::SceneVfs& vfs, const std::string& path) {
    // The module-source rule goes first; the folder's listed names are a fallback for assets it
    // does not find.
    auto source = vfs::locate_module_source(vfs, path);
    if (!source) source = folder_content_file(vfs, vfs::normalize_vfs_path(path));
    if (!source) return std::nullopt;
    std::optional<std::string> extension;
    // The dot must belong to the file name. In "rock.mesh/data" the last dot is in the folder, the
    // rest is "mesh/data" with a slash, and so the file counts as having no extension.
    if (auto dot = source->rfind('.'); dot != std::string::npos) {
        auto after = source->substr(dot + 1);
        if (after.find('/') == std::string::npos) extension = after;
    }
    // A file without an extension is treated as non-text and goes on to be copied.
    if (extension && vfs::is_text_extension(*extension)) return std::nullopt;
    const std::string normalized = vfs::normalize_vfs_path(*source);
    if (vfs::is_managed_sidecar_path(normalized) || vfs.memfs().is_dir(normalized))
        return std::nullopt;
    // Bytes already held by the memory layer are not read back and rewritten onto themselves.
    if (vfs.memfs().is_file(normalized)) return source;
    auto bytes = vfs.try_read(normalized);
    if (!bytes) return std::nullopt;
    vfs.memfs().write(normalized, std::move(*bytes));
    return source;
}

}  // namespace

// Accepts the 8-4-4-4-12 layout with hyphens at offsets 8, 13, 18 and 23 and hex digits of either
// case elsewhere. Only the shape is checked, not whether such an asset exists.
bool is_uuid_text(std::string_view text) {
    if (text.size() != 36) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-') return false;
        } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) {
            return false;
        }
    }
    return true;
}

// ---- Lookup by kind ----

const std::vector<std::string>& default_asset_kind_order() {
    // The order is a priority: an untyped name is tried against these kinds in turn and the first
    // hit wins, so a name that fits both mesh and material resolves as mesh.
    static const std::vector<std::string> order = {"bundle", "mesh",      "material", "shader",
                                                   "model",  "component", "module"};
    return order;
}

// A registered name is accepted by resolve_asset_by_kind as a mesh or model even when the VFS
// index does not know it. Registering the same name again changes nothing.
void register_asset_registration(const std::string& name) {
    asset_registrations().insert(name);
}
void remove_asset_registration(std::string_view name) {
    asset_registrations().erase(std::string(name));
}
bool has_asset_registration(std::string_view name) {
    return asset_registrations().count(std::string(name)) > 0;
}

// Each path goes into two records, the local name set and the known require paths. Removal has to
// clear both, because the module kind accepts a name found in either.
void register_module_sources(const std::vector<std::pair<std::string, std::string>>& sources) {
    for (const auto& [path, source] : sources) {
        module_source_names().insert(path);
        set_known_require_path(path);
    }
}
bool has_module_source(std::string_view path) {
    return module_source_names().find(path) != module_source_names().end();
}
// The require path is forgotten even if the name was not in the local set, since it can be known
// without having been registered here.
void forget_module_source(std::string_view path) {
    if (auto found = module_source_names().find(path); found != module_source_names().end())
        module_source_names().erase(found);
    forget_known_require_path(path);
}
void clear_module_sources() {
    module_source_names().clear();
    clear_known_require_paths();
}

// Prefers the indexed key and otherwise derives a guid from the name itself. A result is therefore
// no proof that the asset exists; callers must establish that first.
std::string asset_reference_for_name(vfs::SceneVfs* vfs, std::string_view name) {
    if (vfs) {
        if (auto key = vfs::resolve_require(*vfs, name)) return *key;
    }
    return vfs::asset_guid_text_from_path(name);
}

// A path ending in .wgsl or .glsl is tried as it is. Otherwise the path is taken as a folder:
// "fx/glow/" tries "fx/glow/shader.wgsl", then "fx/glow/shader.glsl".
std::optional<std::string> shader_source_candidates(vfs::SceneVfs& vfs, std::string_view path) {
    while (!path.empty() && path.back() == '/')
        path.remove_suffix(1);
    std::vector<std::string> candidates;
    if (asset_ends_with(path, ".wgsl") || asset_ends_with(path, ".glsl")) {
        candidates.emplace_back(path);
    } else {
        candidates.push_back(std::string(path) + "/shader.wgsl");
        candidates.push_back(std::string(path) + "/shader.glsl");
    }
    for (const auto& candidate : candidates) {
        auto text = read_text(vfs, candidate);
        // An empty or badly encoded file counts as absent, so the next candidate still gets its
        // turn.
        if (text && !text->empty() && vorn::fs::is_valid_utf8(*text)) return text;
    }
    return std::nullopt;
}

// Treats the name as a path first, and only then asks the index for a shader of that name. An
// ambiguous name gives nothing, because only a Found result is followed.
std::optional<std::string> lookup_shader_source(vfs::SceneVfs* vfs, std::string_view name) {
    if (!vfs) return std::nullopt;
    if (auto text = shader_source_candidates(*vfs, name)) return text;
    auto lookup = vfs::resolve_require_from(*vfs, name, std::string_view("shader"));
    if (lookup.kind != vfs::ModuleLookup::Kind::Found) return std::nullopt;
    auto module = vfs::lookup_module(*vfs, lookup.guid);
    if (!module) return std::nullopt;
    return shader_source_candidates(*vfs, module->path);
}

std::optional<AssetByKind> resolve_asset_by_kind(vfs::SceneVfs* vfs, std::string_view name,
                                                 std::string_view kind) {
    if (vfs) {
        // The index is asked first for this exact kind, then for the name alone with its type
        // compared afterwards. The registries and sources below are consulted only when both fail.
        if (auto key = vfs::find_indexed_asset_of_type(*vfs, name, kind)) {
            auto module = vfs::lookup_module(*vfs, *key);
            // An indexed module may have no identity; the requested name then stands in, so the
            // result is not left without one.
            std::string identity =
                module && !module->identity.empty() ? module->identity : std::string(name);
            return AssetByKind{std::move(identity), *key};
        }
        if (auto key = vfs::resolve_require(*vfs, name)) {
            auto module = vfs::lookup_module(*vfs, *key);
            if (module && vfs::asset_type_for_path(module->path) == kind)
                return AssetByKind{module->identity, *key};
        }
    }
    bool accepted = false;
    if (kind == "shader") {
        accepted = lookup_shader_source(vfs, name).has_value();
    } else if (kind == "mesh" || kind == "model") {
        accepted =
            asset_starts_with(name, "runtime::generated_meshes.") || has_asset_registration(name);
    } else if (kind == "component") {
        accepted = lookup_component_source(name).has_value();
    } else if (kind == "module") {
        accepted = has_module_source(name) || is_known_require_path(name);
    } else if (kind == "bundle") {
        // Bundles must be indexed, so no reference is derived from the name. The type test is
        // asset_type_matches, not the plain equality used above.
        if (!vfs) return std::nullopt;
        auto key = vfs::resolve_require(*vfs, name);
        if (!key) return std::nullopt;
        auto module = vfs::lookup_module(*vfs, *key);
        if (!module || !vfs::asset_type_matches(vfs::asset_type_for_path(module->path), "bundle"))
            return std::nullopt;
        return AssetByKind{std::string(name), *key};
    }
    // A kind not handled above leaves accepted false and ends here as well.
    if (!accepted) return std::nullopt;
    return AssetByKind{std::string(name), asset_reference_for_name(vfs, name)};
}

// ---- Identity resolution ----

std::optional<ResolvedAsset> resolve_asset_identity(vfs::SceneVfs* vfs, std::string_view text,
                                                    std::optional<std::string_view> required_type) {
    // Guid-shaped text is looked up only as a guid and never falls back to names. The type flag is
    // false because this lookup has not filtered by type.
    if (is_uuid_text(text)) {
        if (!vfs) return std::nullopt;
        return record_for_indexed(*vfs, std::string(text), required_type, false);
    }
    if (vfs) {
        auto lookup = vfs::resolve_require_from(*vfs, text, required_type);
        // Ambiguity ends the resolution at once; going on to the kind lookup could pick one of the
        // candidates arbitrarily.
        if (lookup.kind == vfs::ModuleLookup::Kind::Ambiguous) return std::nullopt;
        if (lookup.kind == vfs::ModuleLookup::Kind::Found) {
            // A found guid without a module record is not final: control falls through to the
            // lookup by kind.
            if (auto record = record_for_indexed(*vfs, lookup.guid, required_type, true))
                return record;
        }
    }
    // The path stays empty when the reference has no indexed module, as with a registered mesh
    // name. Callers must therefore accept a resolved asset without a path.
    const auto try_kind = [&](std::string_view kind) -> std::optional<ResolvedAsset> {
        auto hit = resolve_asset_by_kind(vfs, text, kind);
        if (!hit) return std::nullopt;
        std::string path;
        if (vfs) {
            if (auto module = vfs::lookup_module(*vfs, hit->reference))
                path = vfs::asset_source_path_for(module->path);
        }
        return ResolvedAsset{hit->reference, hit->identity, std::move(path), std::string(kind)};
    };
    if (required_type) return try_kind(*required_type);
    for (const auto& kind : default_asset_kind_order()) {
        if (auto found = try_kind(kind)) return found;
    }
    return std::nullopt;
}

// Text containing a slash is resolved as a path, other text as a name or guid. The local-source
// prefix is removed before that choice, so "@local.source.rock" is looked up as "rock". Path
// lookups and calls without a VFS bypass the cache.
std::optional<ResolvedAsset> resolve_asset_source_path(
    vfs::SceneVfs* vfs, std::string_view text, std::optional<std::string_view> required_type) {
    if (asset_starts_with(text, kLocalSourcePrefix)) text.remove_prefix(kLocalSourcePrefix.size());
    if (text.find('/') != std::string_view::npos) return resolve_path(vfs, text, required_type);

    if (!vfs) return resolve_asset_identity(vfs, text, required_type);
    // Read before resolving, so if the resolver itself changes the VFS, the result is stored under
    // the old counters and the next lookup computes it again.
    const auto counters = vfs->change_counters();
    const std::string key = cache_key(text, required_type);
    {
        auto& cache = resolution_cache();
        if (cache.counters == counters) {
            if (auto hit = cache.entries.find(key); hit != cache.entries.end()) return hit->second;
        }
    }
    auto result = resolve_asset_identity(vfs, text, required_type);
    auto& cache = resolution_cache();
    // The entries are dropped whenever the counters differ, so the cache never mixes results from
    // two VFS states.
    if (cache.counters != counters) {
        cache.counters = counters;
        cache.entries.clear();
    }
    cache.entries.insert_or_assign(key, result);
    return result;
}

// ---- Bindings and dependencies ----

void bind_asset_field(vfs::SceneVfs* vfs, const std::string& instance_id,
                      const std::string& field, const std::string& asset) {
    // Tracking runs before the binding tables are touched, since it resolves assets and may come
    // back into this code. An empty asset text means unbind and skips it.
    if (!asset.empty()) {
        if (auto resolved = resolve_asset_source_path(vfs, asset, std::nullopt))
            track_asset_dependencies(vfs, instance_id, resolved->type, resolved->identity,
                                     resolved->guid);
    }
    auto& tables = tracking();
    const InstanceField pair{instance_id, field};
    std::optional<std::string> previous;
    if (!asset.empty()) {
        // try_emplace leaves an existing value alone, so the exchange can both store the new asset
        // and return the old one. Rebinding a field from "a" to "b" gives previous "a"; the pair
        // then leaves the users of "a" and joins those of "b".
        auto [slot, inserted] = tables.bindings.try_emplace(pair, asset);
        if (!inserted) previous = std::exchange(slot->second, asset);
    } else if (auto slot = tables.bindings.find(pair); slot != tables.bindings.end()) {
        previous = std::move(slot->second);
        tables.bindings.erase(slot);
    }
    // Rebinding to the same asset leaves the reverse index as it is.
    if (previous && *previous == asset) return;
    if (previous) {
        if (auto list = tables.users.find(*previous); list != tables.users.end()) {
            std::erase(list->second, pair);
            // Assets without users are removed, so the index does not collect empty lists.
            if (list->second.empty()) tables.users.erase(list);
        }
    }
    if (!asset.empty()) {
        auto& list = tables.users[asset];
        if (std::find(list.begin(), list.end(), pair) == list.end()) list.push_back(pair);
    }
}

void track_asset_dependencies(vfs::SceneVfs* vfs, const std::string& owner,
                              const std::string& type, const std::string& identity,
                              const std::string& guid) {
    if (guid.empty()) return;
    {
        auto& sets = tracking().owner_sets;
        // An owner that already has this guid returns here, which makes repeated binds cheap and
        // leaves the usage counts unchanged.
        if (auto set = sets.find(owner); set != sets.end() && set->second.count(guid)) return;
    }
    std::vector<AssetDependency> list;
    bool cached = false;
    if (vfs) {
        auto& tables = tracking();
        if (tables.dependency_counter == vfs->state_change_counter()) {
            if (auto hit = tables.dependency_cache.find(guid);
                hit != tables.dependency_cache.end()) {
                list = hit->second;
                cached = true;
            }
        }
        if (!cached) {
            // The counter is taken before the walk, so a list computed while the VFS changed is
            // stored as belonging to the older state and is not reused.
            const auto counter = vfs->state_change_counter();
            list = compute_dependencies(vfs, guid);
            auto& after = tracking();
            if (after.dependency_counter != counter) {
                after.dependency_cache.clear();
                after.dependency_counter = counter;
            }
            after.dependency_cache.insert_or_assign(guid, list);
        }
    }
    // Without a VFS, or when the asset cannot be resolved, the asset is still recorded from the
    // caller's values. Its empty path keeps it from being materialized below.
    if (list.empty()) list.push_back({guid, type, identity, ""});

    bool first_use = false;
    for (const auto& record : list) {
        auto& tables = tracking();
        // A dependency shared by two assets of one owner is counted once for that owner, so users
        // is the number of distinct owners.
        if (!tables.owner_sets[owner].insert(record.guid).second) continue;
        auto [entry, created] = tables.usage.try_emplace(record.guid);
        if (created) {
            entry->second.guid = record.guid;
            entry->second.type = record.type;
            entry->second.identity = record.identity;
            entry->second.path = record.path;
        }
        // The post-increment lets only the step from 0 to 1 through. The first owner sees 0 and
        // goes on to materialize the bytes; the second sees 1 and moves to the next record.
        if (entry->second.users++ != 0) continue;
        first_use = true;
        if (record.path.empty() || !vfs) continue;
        auto materialized = materialize(*vfs, record.path);
        if (materialized) {
            // The entry is looked up again instead of using the earlier reference, because
            // materialize works on the VFS in between and the entry may no longer be there.
            auto& again = tracking();
            if (auto slot = again.usage.find(record.guid); slot != again.usage.end())
                slot->second.materialized_path = std::move(materialized);
        }
    }
    if (first_use) tracking().dirty = true;
}

std::optional<std::string> asset_field_binding(const std::string& instance_id,
                                               const std::string& field) {
    auto& bindings = tracking().bindings;
    auto slot = bindings.find({instance_id, field});
    if (slot == bindings.end()) return std::nullopt;
    return slot->second;
}

// Returns a copy, so a caller can rebind fields while going through the list without disturbing
// its own iteration.
std::vector<InstanceField> asset_field_users(const std::string& asset) {
    auto& users = tracking().users;
    auto list = users.find(asset);
    return list == users.end() ? std::vector<InstanceField>{} : list->second;
}

// The result includes the dependencies found for the owner's assets, not just those bound
// directly, and is sorted by guid text because the set is ordered.
std::vector<std::string> instance_asset_guids(const std::string& owner) {
    auto& sets = tracking().owner_sets;
    auto set = sets.find(owner);
    if (set == sets.end()) return {};
    return {set->second.begin(), set->second.end()};
}

std::optional<RuntimeAssetUsage> runtime_asset_usage(const std::string& guid) {
    auto& usage = tracking().usage;
    auto entry = usage.find(guid);
    if (entry == usage.end()) return std::nullopt;
    return entry->second;
}

// usage is an ordered map, so the snapshot comes out sorted by guid and does not depend on the
// order of binding.
std::vector<RuntimeAssetUsage> runtime_asset_usage_snapshot() {
    std::vector<RuntimeAssetUsage> out;
    for (const auto& [guid, entry] : tracking().usage)
        out.push_back(entry);
    return out;
}

// Reads and clears the flag together, so a group of first uses is reported to one caller only.
bool take_runtime_assets_dirty() {
    return std::exchange(tracking().dirty, false);
}

// Replacing the whole objects also resets their counters and the dirty flag. Only the calling
// thread's tables are affected, and asset registrations and module source names stay.
void clear_asset_tracking() {
    tracking() = TrackingTables{};
    resolution_cache() = ResolutionCache{};
}

}  // namespace vorn::scripting
