// Structural operations: directories, removal, move and copy.

#include <algorithm>
#include <deque>

#include "vfs_log.hpp"
#include "vorn_fs/path.hpp"
#include "vorn_vfs/scene_vfs.hpp"
#include "vorn_vfs/sidecar.hpp"

namespace vorn::vfs {

using fs::ends_with;
using fs::starts_with;

namespace {

bool accepts_structure(VfsRouteKind kind) {
    switch (kind) {
        case VfsRouteKind::SourceFile:
        case VfsRouteKind::SourceLib:
        case VfsRouteKind::RuntimeLayers:
        case VfsRouteKind::RuntimeLighting:
        case VfsRouteKind::RuntimeSky:
        case VfsRouteKind::RuntimeRenderSurfaces:
        case VfsRouteKind::RuntimeGeneratedMeshes:
        case VfsRouteKind::RuntimeGeneratedMaterials:
        case VfsRouteKind::RuntimeGeneratedFeatures:
        case VfsRouteKind::RuntimeAssets:
        case VfsRouteKind::RuntimeLogs:
        case VfsRouteKind::RuntimeRecordings:
            return true;
        default:
            return false;
    }
}

bool below_or_equal(std::string_view path, std::string_view folder) {
    return path == folder ||
           (starts_with(path, folder) && path.size() > folder.size() && path[folder.size()] == '/');
}

}  // namespace

void SceneVfs::forget_path(const std::string& path) {
    forget_world_model_parts(path);
    {
        std::lock_guard guard(local_writes_lock_);
        std::erase_if(local_writes_, [&](const auto& e) { return below_or_equal(e.first, path); });
    }
    provenance_.forget_tree(path);
    {
        std::lock_guard guard(cache_only_lock_);
        std::erase_if(cache_only_paths_,
                      [&](const auto& e) { return below_or_equal(e.first, path); });
    }
    with_index_mut([&](AssetIndex& index) {
        std::vector<std::string> gone;
        for (const auto& [p, guid] : index.guid_by_path) {
            if (below_or_equal(p, path)) gone.push_back(p);
        }
        for (const auto& p : gone) {
            const std::string guid = index.guid_by_path[p];
            index.unlink_path_if(p, guid);
            index.remove_guid(guid);
            std::erase_if(index.by_identity, [&](const auto& e) { return e.second == guid; });
            for (auto it = index.typed_by_identity.begin(); it != index.typed_by_identity.end();) {
                const std::string key = (it++)->first;
                index.drop_typed_candidate(key, guid);
            }
        }
        return 0;
    });
}

VfsStatus SceneVfs::mkdir(std::string_view path, WriteOrigin origin) {
    const std::string p = normalize_vfs_path(path);
    const VfsRoute route = VfsRoute::parse(p);
    if (!accepts_structure(route.kind))
        return VfsError::other("mkdir: cannot create directory '" + p + "': read-only path");
    if (origin == WriteOrigin::Local) {
        if (auto locked = check_play_write_lock(p); !locked) return locked;
        if (auto checked = check_asset_folder(p, true); !checked) return checked;
    }
    if (auto made = memfs_.mkdir(p); !made) return made;
    clear_removed_prefixes(p);
    return {};
}

VfsStatus SceneVfs::remove(std::string_view path, WriteOrigin origin) {
    const std::string p = normalize_vfs_path(path);
    if (is_protected_path(p)) return VfsError::other("refusing to remove protected path: " + p);
    const bool local = origin == WriteOrigin::Local;
    if (local) {
        if (auto locked = check_play_write_lock(p); !locked) return locked;
    }
    const VfsRoute route = VfsRoute::parse(p);
    if (route.kind == VfsRouteKind::RuntimeLayers) {
        std::vector<std::string> segments;
        for (std::size_t start = 0; start <= route.remainder.size();) {
            auto slash = route.remainder.find('/', start);
            if (slash == std::string_view::npos) slash = route.remainder.size();
            if (slash > start) segments.emplace_back(route.remainder.substr(start, slash - start));
            start = slash + 1;
        }
        EntityLocator locator;
        {
            std::lock_guard guard(locator_lock_);
            locator = entity_locator_;
        }
        if (segments.size() >= 3 && segments[1] == "entities") {
            auto components = std::find(segments.begin() + 2, segments.end(), "components");
            std::vector<std::string> entity_path(segments.begin() + 2, components);
            std::optional<EntityRef> entity;
            if (locator) {
                entity = locator(segments[0], entity_path);
            } else if (auto id = resolver_->entity_by_layer_path(entity_path)) {
                entity = EntityRef{*id, {}, std::nullopt};
            }
            if (entity) {
                if (components != segments.end()) {
                    if (components + 1 != segments.end()) {
                        queue_entity_mutation({EntityMutation::Kind::RemoveComponent,
                                               entity->id,
                                               *(components + 1),
                                               {}});
                    }
                    return {};
                }
                std::lock_guard guard(copied_lock_);
                if (copied_entities_.erase(entity->id) == 0) {
                    queue_entity_mutation({EntityMutation::Kind::Despawn, entity->id, {}, {}});
                }
                return {};
            }
        }
    }
    if (route.kind == VfsRouteKind::RuntimeJobs) return resolver_->remove_job(route.remainder);
    if (!accepts_structure(route.kind)) return VfsError::other("path is read-only: " + p);
    // Side files are invisible to exists(); the service may still remove one it sent.
    const bool known = exists(p) || (!local && is_managed_sidecar_path(p) &&
                                     (memfs_.is_file(p) || cache_only_digest(p)));
    if (memfs_.is_dir(p) && !memfs_.is_file(p)) {
        return VfsError::other("remove: '" + p +
                               "' is a directory (pass recursive=true to remove)");
    }
    if (!known) return VfsError::not_found("remove: '" + p + "' not found");
    // A decomposed model's parts sit below its file: they go first, so the file can.
    forget_world_model_parts(p);
    (void)memfs_.remove(p);
    for (const std::string& side : {meta_sidecar_path(p), refs_sidecar_path(p)}) {
        if (memfs_.remove(side))
            emit_event({VfsChangeEvent::Kind::Removed, origin, false, side, {}, {}});
    }
    forget_path(p);
    if (starts_with(p, kSourcePrefix)) add_removed_prefix(p);
    emit_event({VfsChangeEvent::Kind::Removed, origin, false, p, {}, {}});
    queue_mutation({VfsMutation::Kind::AssetSourceDeleted, false, p, {}, {}});
    if (local && starts_with(p, kSourcePrefix) && !starts_with(p, kBuiltinPrefix))
        send_sync(SyncDelete{p});
    if (!local) record_remote_change(p, "remove");
    return {};
}

VfsStatus SceneVfs::remove_dir(std::string_view path, WriteOrigin origin) {
    const std::string p = normalize_vfs_path(path);
    if (is_protected_path(p))
        return VfsError::other("refusing to recursively remove protected path: " + p);
    if (settings().get_bool("vfs.allow_recursive_remove") == false) {
        return VfsError::other("recursive remove is disabled (vfs.allow_recursive_remove = false)");
    }
    const bool local = origin == WriteOrigin::Local;
    if (local) {
        if (auto locked = check_play_write_lock(p); !locked) return locked;
    }
    if (!accepts_structure(VfsRoute::parse(p).kind))
        return VfsError::other("path is read-only: " + p);
    if (!exists(p) && !is_dir(p)) return VfsError::not_found("remove_dir: '" + p + "' not found");
    std::vector<std::string> files = memfs_.list_prefix(p + "/");
    {
        std::lock_guard guard(cache_only_lock_);
        for (const auto& [cached, digest] : cache_only_paths_) {
            if (below_or_equal(cached, p)) files.push_back(cached);
        }
    }
    (void)memfs_.remove_dir(p);
    (void)memfs_.remove(meta_sidecar_path(p));
    forget_path(p);
    if (starts_with(p, kSourcePrefix)) add_removed_prefix(p);
    for (const auto& file : files)
        emit_event({VfsChangeEvent::Kind::Removed, origin, false, file, {}, {}});
    emit_event({VfsChangeEvent::Kind::DirectoryRemoved, origin, false, p, {}, {}});
    if (local && starts_with(p, kSourcePrefix)) send_sync(SyncDelete{p});
    return {};
}

VfsStatus SceneVfs::move_path(std::string_view from, std::string_view to, WriteOrigin origin) {
    const std::string s = normalize_vfs_path(from);
    const std::string d = normalize_vfs_path(to);
    if (s == d) return {};
    if (is_protected_path(s)) return VfsError::other("refusing to move protected path: " + s);
    if (is_protected_path(d)) return VfsError::other("refusing to move into protected path: " + d);
    if (origin == WriteOrigin::Local) {
        if (auto locked = check_play_write_lock(s); !locked) return locked;
    }
    auto bytes = read(s);
    if (!bytes) return bytes.error();
    const auto meta = memfs_.read(meta_sidecar_path(s));
    const auto refs = memfs_.read(refs_sidecar_path(s));
    WriteOptions options;
    options.origin = origin;
    options.quiet = true;
    options.rewrite_refs = false;
    if (auto written = write_entry(d, *bytes, options); !written) return written;
    if (meta) {
        // The moved asset keeps its identity.
        if (auto parsed = parse_meta_sidecar(fs::to_string(*meta))) {
            const std::string text = *serialize_meta(
                {parsed->guid, local_write(d) ? local_write(d)->checksum : parsed->checksum});
            memfs_.write(meta_sidecar_path(d), fs::to_bytes(text));
            with_index_mut([&](AssetIndex& index) {
                index.index_module(d, {parsed->guid, parsed->checksum});
                return 0;
            });
            // Sources that named the asset at its old path are rewritten on a quiet frame.
            for (const std::string& source : dependents_of(parsed->guid))
                record_moved_reference(source);
        }
    }
    if (refs) memfs_.write(refs_sidecar_path(d), *refs);
    forget_world_model_parts(s);
    (void)memfs_.remove(s);
    (void)memfs_.remove(meta_sidecar_path(s));
    (void)memfs_.remove(refs_sidecar_path(s));
    {
        std::lock_guard guard(cache_only_lock_);
        cache_only_paths_.erase(s);
    }
    {
        std::lock_guard guard(local_writes_lock_);
        local_writes_.erase(s);
    }
    // The moved file keeps the base it had, unless the destination has one of its own.
    if (auto base = provenance_.take(s); base && !provenance_.has(d)) {
        if (*base)
            provenance_.record(d, (*base)->label, std::move((*base)->text));
        else
            provenance_.record_absent(d);
    }
    if (starts_with(s, kSourcePrefix)) add_removed_prefix(s);
    emit_event({VfsChangeEvent::Kind::Moved, origin, false, s, d, {}});
    if (meta)
        emit_event({VfsChangeEvent::Kind::Moved,
                    origin,
                    true,
                    meta_sidecar_path(s),
                    meta_sidecar_path(d),
                    {}});
    return {};
}

VfsStatus SceneVfs::copy_file(const std::string& from, const std::string& to) {
    auto bytes = read(from);
    if (!bytes) return bytes.error();
    if (auto written = write_with_origin(to, *bytes, WriteOrigin::Local); !written) return written;
    if (auto refs = memfs_.read(refs_sidecar_path(from)))
        memfs_.write(refs_sidecar_path(normalize_vfs_path(to)), *refs);
    return {};
}

VfsStatus SceneVfs::copy_path(std::string_view from, std::string_view to) {
    const std::string s = normalize_vfs_path(from);
    const std::string d = normalize_vfs_path(to);
    if (s == d) return {};
    if (is_protected_path(s)) return VfsError::other("refusing to copy protected path: " + s);
    if (is_protected_path(d)) return VfsError::other("refusing to copy into protected path: " + d);
    if (!accepts_structure(VfsRoute::parse(d).kind))
        return VfsError::other("destination path is read-only: " + d);
    if (starts_with(d, s + "/"))
        return VfsError::other("refusing to copy `" + s + "` into its own descendant `" + d + "`");
    if (starts_with(s, d + "/"))
        return VfsError::other("refusing to copy `" + s + "` over its own ancestor `" + d + "`");
    bool folder = memfs_.is_dir(s);
    if (!folder && !memfs_.is_file(s)) {
        auto entry = resolver_->stat_entry(s);
        if (entry && entry->is_dir) {
            folder = true;
        } else if (!exists(s)) {
            return VfsError::not_found("copy: source not found: " + s);
        }
    }
    if (!folder) return copy_file(s, d);
    std::set<std::string> files;
    std::deque<std::string> queue{s};
    std::size_t visited = 0;
    while (!queue.empty() && visited < 50000) {
        const std::string dir = queue.front();
        queue.pop_front();
        ++visited;
        auto entries = list(dir);
        if (!entries) continue;
        for (const auto& entry : *entries) {
            const std::string full = dir + "/" + entry.name;
            if (entry.is_directory) {
                queue.push_back(full);
            } else if (!is_managed_sidecar_path(full)) {
                files.insert(full);
            }
        }
    }
    for (const auto& file : memfs_.list_prefix(s + "/")) {
        if (!is_managed_sidecar_path(file)) files.insert(file);
    }
    for (const auto& file : files) {
        if (!starts_with(file, s + "/")) {
            return VfsError::other("copy: internal walk produced `" + file + "` outside of `" + s +
                                   "`");
        }
        if (auto copied = copy_file(file, d + file.substr(s.size())); !copied) return copied;
    }
    if (files.empty()) return mkdir(d);
    return {};
}

}  // namespace vorn::vfs
