// Structural operations: directories, removal, move and copy.

#include <algorithm>
#include <deque>

#include "text_util.hpp"
#include "vfs_log.hpp"
#include "vorn_fs/path.hpp"
#include "vorn_vfs/asset_categories.hpp"
#include "vorn_vfs/asset_types.hpp"
#include "vorn_vfs/module_identity.hpp"
#include "vorn_vfs/projection.hpp"
#include "vorn_vfs/scene_vfs.hpp"
#include "vorn_vfs/sidecar.hpp"

namespace vorn::vfs {

using detail::LogLevel;
using detail::vfs_log;
using fs::ends_with;
using fs::starts_with;

namespace {

// Decides where mkdir, removal, moves and copy destinations are allowed. RuntimeJobs is left out,
// so remove and remove_tree admit it by a test of their own; a new route kind is refused until it
// is listed.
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

// The slash test keeps siblings apart: /a/b/c is below /a/b, but /a/bc is not.
bool below_or_equal(std::string_view path, std::string_view folder) {
    return path == folder ||
           (starts_with(path, folder) && path.size() > folder.size() && path[folder.size()] == '/');
}

}  // namespace

namespace {

bool is_authored_kind(VfsRouteKind kind) {
    return kind == VfsRouteKind::SourceFile || kind == VfsRouteKind::SourceLib;
}

// What a removal adds to the play lock's refusal: why a pre-play file cannot go.
constexpr std::string_view kPlayRemovalExplanation =
    "A removal is refused where an edit is shadowed because the shadow carries changed bytes, "
    "and this path's content predates play — there is nothing for a guarded play-exit to restore "
    "it from. A file this play session created is removable, since nothing durable stands behind "
    "it.";

// A removal's answer for an entity or component path, or none for any other path.
std::optional<VfsStatus> remove_layer_entity(SceneVfs& vfs, const std::string& p) {
    // An empty answer lets remove and remove_tree carry on with their ordinary file handling, so a
    // layer path that names no entity is not an error here.
    auto target = resolve_layer_entity_path(vfs, p);
    if (!target) return std::nullopt;
    if (target->component) {
        vfs.queue_entity_mutation(
            {EntityMutation::Kind::RemoveComponent, target->entity_id, *target->component, {}});
    } else if (!vfs.take_entity_move_marker(target->entity_id)) {
        // An entity an entity-path copy moved is already gone from here.
        vfs.queue_entity_mutation({EntityMutation::Kind::Despawn, target->entity_id, {}, {}});
    }
    // Success means that the request was recognised and, where needed, queued. The entity itself
    // changes only after the queue is drained.
    return VfsStatus{};
}

}  // namespace

// Splits the route remainder into layer, entity names and component name. For
// main/entities/Car/Wheel/components/a/b the layer is main, the entity path is Car, Wheel and the
// component is a/b.
std::optional<LayerEntityTarget> resolve_layer_entity_path(SceneVfs& vfs, const std::string& path) {
    const VfsRoute route = VfsRoute::parse(path);
    if (route.kind != VfsRouteKind::RuntimeLayers) return std::nullopt;
    const std::vector<std::string> segments = split_non_empty(route.remainder);
    if (segments.size() < 3 || segments[1] != "entities") return std::nullopt;
    // The search starts after the layer and the entities segment, and the first match ends the
    // entity path. If it comes straight away there is no entity name, and the path is rejected
    // below.
    const auto marker = std::find(segments.begin() + 2, segments.end(), "components");
    std::vector<std::string> entity_path(segments.begin() + 2, marker);
    if (entity_path.empty()) return std::nullopt;
    std::vector<std::string> component_segments;
    if (marker != segments.end()) component_segments.assign(marker + 1, segments.end());

    auto entity = vfs.locate_layer_entity(segments[0], entity_path);
    if (!entity) return std::nullopt;
    if (component_segments.empty()) return LayerEntityTarget{entity->id, std::nullopt};
    std::string name;
    for (const auto& segment : component_segments)
        name += (name.empty() ? "" : "/") + segment;
    std::vector<std::string> types;
    {
        // The type names are copied under the shared lock, so the comparisons that follow run
        // without blocking the projection. If the projection lacks the entity, the list stays
        // empty and the name counts as unknown.
        auto projection = vfs.resolver().projection();
        std::shared_lock guard(projection->lock);
        if (const ProjectedEntity* projected = projection->projection.by_id(entity->id))
            types = projected->components;
    }
    if (std::find(types.begin(), types.end(), name) != types.end())
        return LayerEntityTarget{entity->id, name};
    // A folder of components names no one component.
    if (std::any_of(types.begin(), types.end(),
                    [&](const std::string& t) { return starts_with(t, name + "/"); }))
        return std::nullopt;
    // An unknown component still reaches the engine, which decides.
    return LayerEntityTarget{entity->id, name};
}

// Walks the path from the left and lets each match overwrite the last, so the innermost typed
// folder wins. If .x were a category suffix, /a/b.x/c.x/d would give /a/b.x/c.x. The path's own
// last segment is tested too, so a caller who wants a true parent must compare the result with the
// path.
std::optional<std::pair<std::string, std::string>> enclosing_typed_asset_folder(
    std::string_view path) {
    const auto table = asset_categories_snapshot();
    std::optional<std::pair<std::string, std::string>> found;
    std::string joined;
    std::size_t start = 0;
    while (start <= path.size()) {
        auto slash = path.find('/', start);
        if (slash == std::string_view::npos) slash = path.size();
        const std::string_view segment = path.substr(start, slash - start);
        joined = std::string(path.substr(0, slash));
        for (const auto& category : table) {
            if (ends_with(segment, category.suffix)) found = std::make_pair(joined, category.suffix);
        }
        start = slash + 1;
    }
    return found;
}

// An installed locator has the final word: when it finds nothing, the projection is not tried. The
// projection serves only when no locator is set, and it searches by the name segments without
// looking at the layer.
std::optional<EntityRef> SceneVfs::locate_layer_entity(std::string_view layer,
                                                       const std::vector<std::string>& segments) {
    EntityLocator locator;
    {
        std::lock_guard guard(locator_lock_);
        // Copied out so that the callback runs with the lock released.
        locator = entity_locator_;
    }
    if (locator) return locator(layer, segments);
    auto projection = resolver_->projection();
    std::shared_lock guard(projection->lock);
    const ProjectedEntity* entity = projection->projection.at_path(segments);
    if (!entity) return std::nullopt;
    return EntityRef{entity->id, entity->name, entity->parent};
}

bool SceneVfs::manifest_view_has_path(const std::string& path) const {
    ManifestViewHandle view = manifest_view_handle();
    if (!view) return false;
    // A contended view is reported like a missing path, so false means not known to be there.
    auto guard = view->try_read(3);
    if (!guard) return false;
    return view->view.find(path) != nullptr;
}

void SceneVfs::forget_provenance(const std::string& path) {
    // Works on the whole tree at the path, so callers need not visit the files below a folder.
    provenance_.forget_tree(path);
}

void SceneVfs::transfer_provenance(const std::string& from, const std::string& to) {
    // The moved file keeps the base it had, unless the destination has one of its own.
    if (auto base = provenance_.take(from); base && !provenance_.has(to)) {
        if (*base)
            provenance_.record(to, (*base)->label, std::move((*base)->text));
        else
            provenance_.record_absent(to);
    }
}

void SceneVfs::remove_meta_sidecar(const std::string& path, WriteOrigin origin) {
    // A side file has no side file of its own, so the call stops here for such paths. The refs
    // variant does the same.
    if (is_managed_sidecar_path(path)) return;
    const std::string m = meta_sidecar_path(path);
    if (memfs_.exists(m)) {
        forget_provenance(m);
        (void)memfs_.remove(m);
        emit_event({VfsChangeEvent::Kind::Removed, origin, false, m, {}, {}});
    } else if (starts_with(path, kSourcePrefix) || manifest_view_has_path(path)) {
        // The event for the .meta path is what deletes the asset's identity downstream.
        emit_event({VfsChangeEvent::Kind::Removed, origin, false, m, {}, {}});
    }
}

void SceneVfs::remove_refs_sidecar(const std::string& path, WriteOrigin origin) {
    if (is_managed_sidecar_path(path)) return;
    const std::string r = refs_sidecar_path(path);
    // Unlike the .meta variant, nothing is announced when the side file is not in memory.
    if (!memfs_.exists(r)) return;
    emit_event({VfsChangeEvent::Kind::Removed, origin, false, r, {}, {}});
    forget_provenance(r);
    (void)memfs_.remove(r);
}

void SceneVfs::record_local_deletion(const std::string& path) {
    std::lock_guard guard(removed_lock_);
    // Keeps the list free of entries nested by this call. If /a/b is already recorded, /a/b/x adds
    // nothing; if /a/b/c and /a/b/d are recorded, adding /a/b replaces them both.
    if (std::any_of(removed_prefixes_.begin(), removed_prefixes_.end(),
                    [&](const std::string& entry) { return below_or_equal(path, entry); }))
        return;
    std::erase_if(removed_prefixes_,
                  [&](const std::string& entry) { return below_or_equal(entry, path); });
    removed_prefixes_.push_back(path);
}

void SceneVfs::forget_unsynced_writes(const std::string& path) {
    std::lock_guard guard(local_writes_lock_);
    // Removes the records of the path and of everything below it, so no ledger entry is left for
    // bytes that have been deleted.
    std::erase_if(local_writes_, [&](const auto& e) { return below_or_equal(e.first, path); });
}

void SceneVfs::send_sync_delete(const std::string& path) {
    send_sync(SyncDelete{path});
}

bool SceneVfs::take_entity_move_marker(const std::string& entity_id) {
    std::lock_guard guard(copied_lock_);
    // The marker works once. Taking it erases it, so a second removal of the same entity queues a
    // despawn as usual.
    return copied_entities_.erase(entity_id) != 0;
}

void SceneVfs::mark_entity_moved(const std::string& entity_id) {
    std::lock_guard guard(copied_lock_);
    // Marking an entity again just refreshes its time. remove_layer_entity uses up the marker, so
    // the removal that follows a copy does not despawn the entity that was moved.
    copied_entities_[entity_id] = std::chrono::steady_clock::now();
}

bool SceneVfs::asset_folder_is_empty(const std::string& folder) {
    // A plain file is content, so it is not an empty folder. If the folder can't be listed, it
    // counts as empty only when nothing exists at the path.
    if (memfs_.is_file(folder)) return false;
    auto entries = list(folder);
    if (!entries) return !exists(folder);
    // A listed name whose bytes are gone (only its identity side file is left) is no content.
    auto holds_bytes = [&](const std::string& full) {
        if (memfs_.is_file(full) || manifest_view_has_path(full)) return true;
        {
            // The extra scope gives the lock back before exists is called below.
            std::lock_guard guard(cache_only_lock_);
            if (cache_only_paths_.count(full) != 0) return true;
        }
        return starts_with(full, kLibsPrefix) && exists(full);
    };
    return std::all_of(entries->begin(), entries->end(), [&](const VfsEntry& entry) {
        const std::string full = folder + "/" + entry.name;
        // Side files and .metadata do not count as content, nor do file names without bytes. Any
        // other subfolder does, even one with nothing in it.
        return entry.name == ".metadata" || is_managed_sidecar_path(full) ||
               (!entry.is_directory && !holds_bytes(full));
    });
}

// Removes each module's id from the index tables in a single with_index_mut call, so the path
// links, identities and typed candidates are changed together. Paths without a module are ignored.
void SceneVfs::unregister_modules(const std::vector<std::string>& paths) {
    with_index_mut([&](AssetIndex& index) {
        // The ids are resolved before anything is erased, because the loop below takes away the
        // links they are looked up through.
        std::vector<std::string> ids;
        for (const auto& path : paths)
            if (auto id = index.module_by_path_get(path)) ids.push_back(*id);
        for (const auto& id : ids) {
            // The links are collected first, so that guid_by_path is not altered while it is being
            // iterated. More than one path may lead to the same id.
            std::vector<std::string> linked;
            for (const auto& [p, guid] : index.guid_by_path)
                if (guid == id) linked.push_back(p);
            for (const auto& p : linked) index.unlink_path_if(p, id);
            index.remove_guid(id);
            std::erase_if(index.by_identity, [&](const auto& e) { return e.second == id; });
            for (auto it = index.typed_by_identity.begin(); it != index.typed_by_identity.end();) {
                // The key is copied and the iterator advanced before the call, since dropping the
                // last candidate could erase the very entry the iterator stood on.
                const std::string key = (it++)->first;
                index.drop_typed_candidate(key, id);
            }
        }
        return 0;
    });
}

VfsStatus SceneVfs::mkdir(std::string_view path) {
    const std::string p = normalize_vfs_path(path);
    const VfsRoute route = VfsRoute::parse(p);
    if (!accepts_structure(route.kind)) return VfsError::other("path is read-only: " + p);
    // The checks come before any change, so a refused mkdir leaves both the removed prefixes and
    // the memory tree as they were.
    if (auto locked = check_play_write_lock(p); !locked) return locked;
    if (auto checked = check_asset_folder(p, true); !checked) return checked;
    vfs_log(LogLevel::Info, "[VFS] mkdir " + p);
    // Without this, a folder made again after a deletion would still be covered by its old removed
    // prefix in matches_prefix_set.
    clear_removed_prefixes(p);
    return memfs_.mkdir(p);
}

// Runs in a fixed order: refuse, hand jobs and layer entities to their own handlers, delegate
// composite folders to remove_tree, then drop bytes and side files, and only after success update
// the sync state, the index and the listeners. The early handlers return before any of the file
// bookkeeping.
VfsStatus SceneVfs::remove(std::string_view path, WriteOrigin origin) {
    const std::string p = normalize_vfs_path(path);
    const VfsRoute route = VfsRoute::parse(p);
    if (is_protected_path(p)) return VfsError::other("refusing to remove protected path: " + p);
    if (!accepts_structure(route.kind) && route.kind != VfsRouteKind::RuntimeJobs)
        return VfsError::other("path is read-only: " + p);
    const bool local = origin == WriteOrigin::Local;
    bool created_in_play = is_play_shadowed(p);
    if (created_in_play) {
        auto original = play_shadow_original(p);
        // True only for a recorded original without bytes, meaning that the file did not exist
        // before play. A shadowed path whose earlier bytes are on record does not qualify.
        created_in_play = original && !original->has_value();
    }
    if (is_authored_kind(route.kind) || route.kind == VfsRouteKind::RuntimeJobs) {
        // The play lock binds local removals only. Temporary paths and files created in this play
        // session are exempt, and a remote removal goes through because it reflects a change made
        // elsewhere.
        if (!is_tmp_path(p) && !created_in_play && local) {
            if (auto locked = check_play_write_lock(p); !locked)
                return VfsError::other(locked.error().message + " " +
                                       std::string(kPlayRemovalExplanation));
        }
        if (route.kind == VfsRouteKind::RuntimeJobs) return resolver_->remove_job(route.remainder);
    }
    if (route.kind == VfsRouteKind::RuntimeLayers) {
        if (auto answered = remove_layer_entity(*this, p)) return *answered;
    }
    // A decomposed model's parts sit below its file: they go first, so the file can.
    forget_world_model_parts(p);
    // A composite folder is one logical asset.
    if (is_dir(p) && (memfs_.exists(meta_sidecar_path(p)) || manifest_view_has_path(p)))
        return remove_tree(p, origin);
    // The package record is dropped while the path can still be recognised from its name; the
    // file's bytes are not needed for that.
    if (is_package_yaml_path(p)) {
        with_index_mut([&](AssetIndex& index) {
            unregister_package_at(index, p);
            return 0;
        });
    }
    forget_provenance(p);
    // Bytes held only in the blob cache are as known as a manifest row.
    bool cached = false;
    {
        std::lock_guard guard(cache_only_lock_);
        // Whether the path was cache-only has to be remembered here, because the erase destroys
        // the evidence that the known test below depends on.
        cached = cache_only_paths_.erase(p) != 0;
    }
    const bool known = cached || manifest_view_has_path(p);
    VfsStatus outcome = memfs_.remove(p);
    // A file that is only in the manifest or the blob cache has nothing to delete in memory.
    // NotFound then still counts as a successful removal, so the events and the sync delete go
    // out. An unknown path keeps its error.
    if (!outcome && outcome.error().kind == fs::FsErrorKind::NotFound && known) outcome = {};
    if (outcome) {
        vfs_log(LogLevel::Info, "[VFS] remove " + p);
        emit_event({VfsChangeEvent::Kind::Removed, origin, false, p, {}, {}});
    }
    // The side files go before the outcome is examined, so a leftover .meta or .refs is cleared
    // even when the file itself was not found.
    remove_meta_sidecar(p, origin);
    remove_refs_sidecar(p, origin);
    if (!outcome) return outcome;
    if (local) {
        // A local deletion leaves three traces: a removed prefix, if there is a manifest view, a
        // ledger without records for the path, and a sync delete. Paths under the builtin prefix
        // are not sent. A remote removal skips all three, so it is not echoed back.
        if (starts_with(p, kSourcePrefix) && manifest_view_handle()) record_local_deletion(p);
        forget_unsynced_writes(p);
        if (starts_with(p, kSourcePrefix) && !starts_with(p, kBuiltinPrefix)) send_sync_delete(p);
    }
    // Both shadow records go, so a file created later at this path is judged afresh. The locks are
    // again taken one after the other.
    if (created_in_play) {
        {
            std::lock_guard guard(shadow_paths_lock_);
            play_shadow_paths_.erase(p);
        }
        std::lock_guard guard(shadow_originals_lock_);
        play_shadow_originals_.erase(p);
    }
    unregister_modules({p});
    // The engine forgets a removed module's source and tells the asset's delete listeners.
    queue_mutation({VfsMutation::Kind::AssetSourceDeleted, false, p, {}, {}});
    // Removing the last content of a typed folder also ends that folder's registration as a
    // module. The comparison with p leaves out the case where the removed path is itself the typed
    // item.
    if (auto folder = enclosing_typed_asset_folder(p);
        folder && folder->first != p && asset_folder_is_empty(folder->first))
        unregister_modules({folder->first});
    // Queued for take_remote_changes, so only removals that came from elsewhere appear there.
    if (!local) record_remote_change(p, "remove");
    // Wakes the callers of wait_for_write_event, but only for source files and libraries, and not
    // while the side-effect gate is raised.
    if (is_authored_kind(route.kind) && !side_effect_gate_raised) notify_write_event();
    return {};
}

VfsStatus SceneVfs::remove_tree(std::string_view path, WriteOrigin origin) {
    // A missing setting means allowed. Any value but the four listed disables the operation, so
    // TRUE in capitals disables it too.
    if (auto allowed = setting("vfs.allow_recursive_remove");
        allowed && *allowed != "true" && *allowed != "1" && *allowed != "yes" && *allowed != "on")
        return VfsError::other("recursive remove is disabled (vfs.allow_recursive_remove = false)");
    const std::string p = normalize_vfs_path(path);
    const VfsRoute route = VfsRoute::parse(p);
    if (is_protected_path(p))
        return VfsError::other("refusing to recursively remove protected path: " + p);
    if (!accepts_structure(route.kind) && route.kind != VfsRouteKind::RuntimeJobs)
        return VfsError::other("path is read-only: " + p);
    const bool local = origin == WriteOrigin::Local;
    if (is_authored_kind(route.kind) || route.kind == VfsRouteKind::RuntimeJobs) {
        // Only temporary paths are exempt from the play lock here; the exemption that remove gives
        // to a file created in play is not applied to a whole tree.
        if (!is_tmp_path(p) && local) {
            if (auto locked = check_play_write_lock(p); !locked) return locked;
        }
        if (route.kind == VfsRouteKind::RuntimeJobs) return resolver_->remove_job(route.remainder);
    }
    if (route.kind == VfsRouteKind::RuntimeLayers) {
        if (auto answered = remove_layer_entity(*this, p)) return *answered;
    }

    // The assets below the folder, from memory and from the synced manifest, each once.
    const std::string prefix = p + "/";
    std::vector<std::string> assets;
    std::set<std::string> seen;
    auto collect = [&](std::string asset) {
        // The set filters duplicates while the vector keeps the order of discovery, which is also
        // the order of the .meta events below.
        if (seen.insert(asset).second) assets.push_back(std::move(asset));
    };
    for (const auto& file : memfs_.list_prefix(prefix)) {
        // An asset may be in memory only through its side file. Cutting the 5 characters of .meta
        // turns /a/b.x.meta into /a/b.x, so its identity is removed as well.
        if (ends_with(file, ".meta")) {
            collect(file.substr(0, file.size() - 5));
        } else if (!is_managed_sidecar_path(file)) {
            collect(file);
        }
    }
    {
        std::lock_guard guard(cache_only_lock_);
        for (const auto& [cached, digest] : cache_only_paths_)
            if (starts_with(cached, prefix)) collect(cached);
    }
    bool row_for_p = false;
    if (ManifestViewHandle view = manifest_view_handle()) {
        if (auto guard = view->try_read(3)) {
            const auto& rows = view->view.by_path();
            row_for_p = rows.count(p) != 0;
            // The rows are sorted by path, so those below the folder form one run that starts at
            // lower_bound. The slash at the end of the prefix keeps /a/bc out of a removal of
            // /a/b.
            for (auto it = rows.lower_bound(prefix);
                 it != rows.end() && starts_with(it->first, prefix); ++it) {
                if (!is_managed_sidecar_path(it->first)) collect(it->first);
            }
        } else {
            vfs_log(LogLevel::Warn, "[VFS] manifest view contended during remove of " + p +
                                        "; durable delete falls back to MemFs-known rows");
        }
    }
    // Rows and assets found outside memory make the removal valid even when remove_dir has nothing
    // to delete.
    const bool known = row_for_p || !assets.empty();
    forget_provenance(p);
    forget_world_model_parts(p);
    {
        std::lock_guard guard(cache_only_lock_);
        // This has to follow the collection above, which reads the same map to find assets that
        // have no bytes in memory.
        std::erase_if(cache_only_paths_,
                      [&](const auto& e) { return below_or_equal(e.first, p); });
    }
    VfsStatus outcome = memfs_.remove_dir(p);
    if (!outcome && outcome.error().kind == fs::FsErrorKind::NotFound && known) outcome = {};
    // On failure only the folder's own side files are cleaned up. The index, the ledger and the
    // sync state stay untouched, and no event for the folder is sent.
    if (!outcome) {
        remove_meta_sidecar(p, origin);
        remove_refs_sidecar(p, origin);
        return outcome;
    }
    vfs_log(LogLevel::Info, "[VFS] remove_dir " + p);
    emit_event({VfsChangeEvent::Kind::Removed, origin, false, p, {}, {}});
    emit_event({VfsChangeEvent::Kind::DirectoryRemoved, origin, false, p, {}, {}});
    // Each asset gets its own .meta removal, including those found only in the manifest or the
    // cache, because that event is what ends an identity downstream.
    for (const auto& asset : assets)
        emit_event({VfsChangeEvent::Kind::Removed, origin, false, asset + ".meta", {}, {}});
    // The folder itself is included, since a composite folder can be registered as a module of its
    // own.
    std::vector<std::string> registered{p};
    registered.insert(registered.end(), assets.begin(), assets.end());
    unregister_modules(registered);
    remove_meta_sidecar(p, origin);
    remove_refs_sidecar(p, origin);
    if (local) {
        if (starts_with(p, kSourcePrefix) && manifest_view_handle()) record_local_deletion(p);
        forget_unsynced_writes(p);
        if (starts_with(p, kSourcePrefix) && !starts_with(p, kBuiltinPrefix)) send_sync_delete(p);
    }
    const std::string_view last = std::string_view(p).substr(p.rfind('/') + 1);
    // A dot in the last segment is taken as the sign of an asset folder: a folder named b.x is
    // reported as a deleted source, a plain folder b is not. Library paths are not reported here.
    if (starts_with(p, kSourcePrefix) && !starts_with(p, kLibsPrefix) &&
        last.find('.') != std::string_view::npos)
        queue_mutation({VfsMutation::Kind::AssetSourceDeleted, false, p, {}, {}});
    return {};
}

// ---- Move ----

void SceneVfs::index_moved_meta(const std::string& from, const std::string& to) {
    // Reads the side file at the destination, so it may only run after the .meta rename. Without a
    // readable identity the index is left alone.
    auto bytes = memfs_.read(meta_sidecar_path(to));
    if (!bytes) return;
    auto identity = parse_meta_sidecar(fs::utf8_lossy(fs::to_string(*bytes)));
    if (!identity) return;
    with_index_mut([&](AssetIndex& index) {
        // The new path is linked first. The old link is then erased only if it still names this
        // identity, so another module that has since taken the old path keeps it.
        index.index_module(to, {identity->guid, identity->checksum});
        if (auto it = index.guid_by_path.find(from);
            it != index.guid_by_path.end() && it->second == identity->guid)
            index.guid_by_path.erase(it);
        return 0;
    });
}

// Moves one file with its side files and everything recorded about it. The renames come first
// because they can fail and be undone; the ledger, provenance, index and events follow only once
// they have succeeded.
VfsStatus SceneVfs::move_file(const std::string& s, const std::string& d, WriteOrigin origin) {
    std::optional<std::string> carried;
    forget_world_model_parts(s);
    // Bytes not in memory are not renamed there: a repeated move then finds its work done.
    VfsStatus renamed = memfs_.exists(s) ? memfs_.rename(s, d)
                                         : VfsStatus(fs::FsError::not_found(s));
    // Only NotFound leads on to the other places that may know the file. Any other error, such as
    // a refused destination, ends the move before anything else has changed.
    if (!renamed) {
        if (renamed.error().kind != fs::FsErrorKind::NotFound) return renamed;
        {
            // The digest from the blob cache is preferred; the manifest checksum is asked for only
            // when the cache has none. Either one is enough to move a file whose bytes are not in
            // memory.
            std::lock_guard guard(cache_only_lock_);
            if (auto it = cache_only_paths_.find(s); it != cache_only_paths_.end())
                carried = it->second;
        }
        if (!carried) {
            if (ManifestViewHandle view = manifest_view_handle()) {
                if (auto guard = view->try_read(1)) {
                    if (const ViewEntry* row = view->view.find(s)) carried = row->checksum;
                }
            }
        }
        if (!carried) {
            // If the source is unknown but the destination exists, the move is taken as already
            // done and succeeds without new events. This lets a repeated request pass.
            bool moved_already = memfs_.exists(d);
            if (!moved_already) {
                std::lock_guard guard(cache_only_lock_);
                moved_already = cache_only_paths_.count(d) != 0;
            }
            if (moved_already) return {};
            return VfsError::not_found("move: '" + s + "' not found");
        }
    }
    const std::string sm = meta_sidecar_path(s), dm = meta_sidecar_path(d);
    const std::string sr = refs_sidecar_path(s), dr = refs_sidecar_path(d);
    // Presence is noted before the renames, because later steps need to know which side files
    // travelled and the old paths no longer tell.
    const bool has_meta = memfs_.exists(sm);
    const bool has_refs = memfs_.exists(sr);
    if (has_meta) {
        if (auto renamed = memfs_.rename(sm, dm); !renamed) {
            (void)memfs_.rename(d, s);
            return VfsError::other("move: data file moved but .meta sidecar move failed (" +
                                   renamed.error().message + "); rolled back");
        }
    }
    if (has_refs) {
        if (auto renamed = memfs_.rename(sr, dr); !renamed) {
            (void)memfs_.rename(d, s);
            // By now the .meta file has moved as well, so both earlier renames are undone and the
            // identity stays with its data.
            if (has_meta) (void)memfs_.rename(dm, sm);
            return VfsError::other("move: data file moved but .refs sidecar move failed (" +
                                   renamed.error().message + "); rolled back");
        }
    }
    {
        std::lock_guard guard(local_writes_lock_);
        // The records are lifted out first and inserted afterwards, so the loop does not meet the
        // keys it has just added. Moving /a/x to /b/y turns the key /a/x/p into /b/y/p.
        std::vector<std::pair<std::string, LocalWriteRecord>> taken;
        for (auto it = local_writes_.begin(); it != local_writes_.end();) {
            if (below_or_equal(it->first, s)) {
                taken.emplace_back(d + it->first.substr(s.size()), std::move(it->second));
                it = local_writes_.erase(it);
            } else {
                ++it;
            }
        }
        for (auto& [key, record] : taken)
            local_writes_[key] = std::move(record);
    }
    transfer_provenance(s, d);
    if (has_meta) {
        transfer_provenance(sm, dm);
        index_moved_meta(s, d);
    }
    // With no bytes in memory, the digest is what links the new path to its content. It is filed
    // under the destination even if it came from the manifest, whose row still carries the old
    // path.
    if (carried) {
        std::lock_guard guard(cache_only_lock_);
        cache_only_paths_.erase(s);
        cache_only_paths_[d] = *carried;
    }
    // The destination must no longer count as removed, and the source must, or a manifest row
    // under the old name would still appear as present.
    clear_removed_prefixes(d);
    record_local_deletion(s);
    if (has_refs) transfer_provenance(sr, dr);
    emit_event({VfsChangeEvent::Kind::Moved, origin, false, s, d, {}});
    if (has_meta) emit_event({VfsChangeEvent::Kind::Moved, origin, true, sm, dm, {}});
    if (has_refs) emit_event({VfsChangeEvent::Kind::Moved, origin, false, sr, dr, {}});
    return {};
}

// Handles side files whose owner has no data file to move, such as those of a folder. The two are
// independent: one that is missing or can't be renamed is skipped without an event, and the other
// still moves.
void SceneVfs::move_side_files(const std::string& s, const std::string& d, WriteOrigin origin) {
    const std::string sm = meta_sidecar_path(s), dm = meta_sidecar_path(d);
    if (memfs_.exists(sm) && memfs_.rename(sm, dm)) {
        transfer_provenance(sm, dm);
        index_moved_meta(s, d);
        emit_event({VfsChangeEvent::Kind::Moved, origin, true, sm, dm, {}});
    }
    const std::string sr = refs_sidecar_path(s), dr = refs_sidecar_path(d);
    if (memfs_.exists(sr) && memfs_.rename(sr, dr)) {
        transfer_provenance(sr, dr);
        emit_event({VfsChangeEvent::Kind::Moved, origin, false, sr, dr, {}});
    }
}

// Joins two sources, the files in memory and a breadth-first walk over list, which can also show
// files without bytes in memory. Side files are left out because move_file takes them along with
// their owner.
VfsResult<std::set<std::string>> SceneVfs::collect_tree_files(const std::string& folder) {
    constexpr std::size_t kWalkCap = 50000;
    const std::string prefix = folder + "/";
    std::set<std::string> found;
    for (auto& file : memfs_.list_prefix(prefix))
        if (!is_managed_sidecar_path(file)) found.insert(std::move(file));
    std::deque<std::string> queue{folder};
    std::set<std::string> visited;
    while (!queue.empty()) {
        std::string x = std::move(queue.front());
        queue.pop_front();
        // A folder reached twice is expanded once, so the walk ends even if listings lead back to
        // an earlier folder.
        if (!visited.insert(x).second) continue;
        // Folders and files count together towards the cap. Exceeding it is an error rather than a
        // partial set, so a move does not start on half a tree.
        if (visited.size() + found.size() > kWalkCap) {
            return VfsError::other("directory `" + folder + "` exceeds the " +
                                   std::to_string(kWalkCap) + "-entry walk cap");
        }
        auto entries = list(x);
        if (!entries) continue;
        for (const auto& entry : *entries) {
            std::string full = x + (ends_with(x, "/") ? "" : "/") + entry.name;
            // A name is a folder if either the listing or the memory tree says so. One that can't
            // be listed is passed over when its turn comes.
            if (!entry.is_directory && !memfs_.is_dir(full)) {
                if (!is_managed_sidecar_path(full)) found.insert(std::move(full));
            } else {
                queue.push_back(std::move(full));
            }
        }
    }
    return found;
}

// Finds the identities at or below the new location and, for each file recorded as referring to
// one, replaces the quoted literal on the recorded line. It relies on the .meta files and the
// index already pointing at the new paths, so move_path calls it after the renames.
void SceneVfs::rewrite_dependents_of_move(const std::string& d) {
    std::vector<std::string> metas;
    if (memfs_.is_file(meta_sidecar_path(d))) metas.push_back(meta_sidecar_path(d));
    for (auto& file : memfs_.list_prefix(d + "/"))
        if (ends_with(file, ".meta")) metas.push_back(std::move(file));
    std::set<std::string> guids;
    for (const auto& meta : metas) {
        auto bytes = memfs_.read(meta);
        if (!bytes || !fs::is_valid_utf8(*bytes)) continue;
        if (auto parsed = parse_meta_sidecar(fs::to_string(*bytes))) guids.insert(parsed->guid);
    }
    for (const auto& g : guids) {
        std::vector<DependentRecord> refs;
        {
            // The records are copied, so the reads and writes below run without dependents_lock_
            // and can't disturb the list being iterated.
            std::lock_guard guard(dependents_lock_);
            if (auto it = dependents_.find(g); it != dependents_.end()) refs = it->second;
        }
        if (refs.empty()) continue;
        // An identity may have dependents and yet no index entry. There is then no target path to
        // build a new literal from, so it is skipped.
        auto target = with_index([&](const AssetIndex& index) -> std::optional<std::string> {
            auto it = index.by_guid.find(g);
            if (it == index.by_guid.end()) return std::nullopt;
            return it->second.path;
        });
        if (!target) continue;
        const std::string identity = module_identity_for_path(*target);
        // The part after the last dot is the short name: a.b.c gives c, and an identity without a
        // dot is used whole.
        const auto dot = identity.rfind('.');
        const std::string last = dot == std::string::npos ? identity : identity.substr(dot + 1);
        for (const auto& r : refs) {
            // Both package ids come from one look at the index, so they belong to the same state.
            // An empty id means that the path lies in no package.
            auto [source_pkg, target_pkg] = with_index([&](const AssetIndex& index) {
                auto id_of = [&](std::string_view path) -> std::optional<std::string> {
                    const PackageRecord* package = index.package_for_path(path);
                    if (!package) return std::nullopt;
                    return package->id;
                };
                return std::make_pair(id_of(r.source_path), id_of(*target));
            });
            const std::string replacement = require_key_for_dependency(
                r.via, r.source_path, *target, identity, last, source_pkg, target_pkg);
            // Nothing is done if no replacement can be formed, the literal is already right, or no
            // line was recorded.
            if (replacement.empty() || replacement == r.literal || !r.line) continue;
            auto bytes = memfs_.read(r.source_path);
            if (!bytes || !fs::is_valid_utf8(*bytes)) continue;
            const std::string text = fs::to_string(*bytes);
            std::string edited;
            std::uint32_t number = 0;
            std::size_t start = 0;
            while (start < text.size()) {
                auto end = text.find('\n', start);
                end = end == std::string::npos ? text.size() : end + 1;
                const std::string_view line = std::string_view(text).substr(start, end - start);
                edited += ++number == *r.line
                              ? replace_first_quoted_literal(line, r.literal, replacement)
                              : std::string(line);
                start = end;
            }
            // The text is unchanged when the literal is no longer on the recorded line, for
            // instance because the file was edited since. No write is made then.
            if (edited == text) continue;
            // The result of the write is discarded, so a dependent that can't be written keeps its
            // old literal while the move itself still succeeds.
            WriteOptions options;
            options.quiet = true;
            options.rewrite_refs = false;
            (void)write_entry(r.source_path, fs::to_bytes(edited), options);
        }
    }
}

VfsStatus SceneVfs::move_path(std::string_view from, std::string_view to, WriteOrigin origin,
                              bool quiet) {
    const std::string s = normalize_vfs_path(from);
    const std::string d = normalize_vfs_path(to);
    if (!accepts_structure(VfsRoute::parse(s).kind))
        return VfsError::other("source path is read-only: " + s);
    if (!accepts_structure(VfsRoute::parse(d).kind))
        return VfsError::other("destination path is read-only: " + d);
    if (auto locked = check_play_write_lock(d); !locked) return locked;
    // Comes after the route and play lock checks, so even a move onto itself is refused where
    // writing is not allowed.
    if (s == d) return {};
    if (is_protected_path(s)) return VfsError::other("refusing to move protected path: " + s);
    if (is_protected_path(d)) return VfsError::other("refusing to move into protected path: " + d);
    // A model's decomposed parts are not a folder: they are made again from the moved bytes.
    forget_world_model_parts(s);
    // Memory is asked first. A path unknown there still counts as a folder if the resolver says so
    // or lists something below it, which covers trees that exist only outside memory.
    bool folder = memfs_.is_dir(s);
    if (!folder && !memfs_.exists(s)) {
        auto entry = resolver_->stat_entry(s);
        auto listed = resolver_->list_dir(s);
        folder = (entry && entry->is_dir) || (listed && !listed->empty());
    }
    if (!folder) {
        if (auto moved = move_file(s, d, origin); !moved) return moved;
        vfs_log(LogLevel::Info, "[VFS] move " + s + " -> " + d);
    } else {
        const std::string sp = s + "/", dp = d + "/";
        // Both nesting cases are refused before anything moves: a tree inside itself would have no
        // stable source, and one placed over its ancestor would collide with the folder that holds
        // it.
        if (starts_with(d, sp))
            return VfsError::other("refusing to move `" + s + "` into its own descendant `" + d +
                                   "`");
        if (starts_with(s, dp))
            return VfsError::other("refusing to move `" + s + "` over its own ancestor `" + d +
                                   "`");
        // A folder move does not merge. A destination that exists, or that has files below it in
        // memory, stops the operation.
        if (memfs_.exists(d) || !memfs_.list_prefix(dp).empty())
            return VfsError::other("move: destination '" + d + "' already exists");
        vfs_log(LogLevel::Info, "[VFS] move dir " + s + " -> " + d);
        // The full list is made before the first move, so the walk does not run over a tree that
        // is changing under it.
        auto files = collect_tree_files(s);
        if (!files) return files.error();
        for (const auto& f : *files) {
            if (!starts_with(f, sp))
                return VfsError::other("move: internal walk produced `" + f + "` outside of `" +
                                       s + "`");
            // Keeps the part after the folder: moving /a to /b takes /a/x/y to /b/x/y. The first
            // failure ends the loop, and files moved before it stay at the destination.
            if (auto moved = move_file(f, dp + f.substr(sp.size()), origin); !moved) return moved;
        }
        move_side_files(s, d, origin);
        // What is left under the old folder now are side files whose owner had no data file to
        // move. Cutting .meta or .refs gives the owner, and the set makes one visit do for both.
        std::set<std::string> owners;
        for (const auto& file : memfs_.list_prefix(sp)) {
            if (!is_managed_sidecar_path(file)) continue;
            std::string owner = file;
            if (ends_with(owner, ".meta") || ends_with(owner, ".refs"))
                owner.resize(owner.size() - 5);
            owners.insert(std::move(owner));
        }
        for (const auto& owner : owners)
            if (starts_with(owner, sp)) move_side_files(owner, dp + owner.substr(sp.size()), origin);
        // Folder entries follow after the files, so that subfolders without files are carried over
        // too.
        memfs_.rename_dirs(s, d);
        // A folder without files may have left nothing at the destination, so it is created
        // explicitly.
        if (files->empty() && !memfs_.exists(d)) {
            if (auto made = mkdir(d); !made) return made;
        }
    }
    rewrite_dependents_of_move(d);
    // One mutation is queued for the whole move, with the destination as its path, not one for
    // each file. Quiet moves and library destinations queue none.
    if (!quiet && !starts_with(d, kLibsPrefix))
        queue_mutation({VfsMutation::Kind::AssetSourceWritten, origin == WriteOrigin::Remote, d,
                        {}, {}});
    return {};
}

VfsStatus SceneVfs::copy_file(const std::string& from, const std::string& to) {
    // Goes through read and not through memory, so sources whose bytes lie elsewhere can be copied
    // as well. The .refs file is copied but the .meta file is not, so the copy does not take over
    // the original's identity.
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
    // Only the destination has to accept structure, so a read-only path can still serve as the
    // source of a copy.
    if (!accepts_structure(VfsRoute::parse(d).kind))
        return VfsError::other("destination path is read-only: " + d);
    // A copy into itself would add files to the tree being walked. The added slash keeps /a/bc
    // from counting as inside /a/b.
    if (starts_with(d, s + "/"))
        return VfsError::other("refusing to copy `" + s + "` into its own descendant `" + d + "`");
    if (starts_with(s, d + "/"))
        return VfsError::other("refusing to copy `" + s + "` over its own ancestor `" + d + "`");
    bool folder = memfs_.is_dir(s);
    // The resolver is asked only when memory knows the path neither as a folder nor as a file. If
    // it sees no folder there, the path must at least exist to be copied as a single file.
    if (!folder && !memfs_.is_file(s)) {
        auto entry = resolver_->stat_entry(s);
        if (entry && entry->is_dir) {
            folder = true;
        } else if (!exists(s)) {
            return VfsError::not_found("copy: source not found: " + s);
        }
    }
    if (!folder) return copy_file(s, d);
    // The set removes duplicates between the walk and the memory listing below, so a file found by
    // both is copied once.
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
    // Adds files in memory that the walk did not reach, for example below a folder that could not
    // be listed.
    for (const auto& file : memfs_.list_prefix(s + "/")) {
        if (!is_managed_sidecar_path(file)) files.insert(file);
    }
    for (const auto& file : files) {
        if (!starts_with(file, s + "/")) {
            return VfsError::other("copy: internal walk produced `" + file + "` outside of `" + s +
                                   "`");
        }
        // The cut part keeps its leading slash, so copying /a to /b takes /a/x to /b/x. Copies
        // made before a failure stay in place.
        if (auto copied = copy_file(file, d + file.substr(s.size())); !copied) return copied;
    }
    // With no files there is nothing that would bring the destination into being, so the empty
    // folder is made directly, under the checks that mkdir applies.
    if (files.empty()) return mkdir(d);
    return {};
}

}  // namespace vorn::vfs
