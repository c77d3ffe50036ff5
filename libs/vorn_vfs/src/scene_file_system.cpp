/*
 * Presents the shared VFS object as a file system, forwarding plain reads, writes and removals and
 * adding logic where a path may stand for a scene entity. Copy and rename first try to express the
 * request as mutations queued against the entity tree, and fall back to ordinary path operations
 * when that does not apply. Metadata lookups consult a fixed series of sources and stop at the
 * first that knows the path. The entity locator is shared state, so it is copied out under its
 * lock and called after the lock is released.
 */
#include "vorn_vfs/scene_file_system.hpp"

#include "vorn_fs/path.hpp"
#include "vorn_vfs/sidecar.hpp"

namespace vorn::vfs {

namespace {

// Unlisted kinds fall to the default and are refused, so a new route kind rejects directory
// creation until it is added here.
bool accepts_directories(VfsRouteKind kind) {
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

// Empty pieces are dropped, so "/a//b/" yields a and b, and empty text yields an empty list. After
// the last piece, start becomes size + 1, which ends the loop.
std::vector<std::string> scene_file_system_segments_of(std::string_view text) {
    std::vector<std::string> out;
    for (std::size_t start = 0; start <= text.size();) {
        auto slash = text.find('/', start);
        if (slash == std::string_view::npos) slash = text.size();
        if (slash > start) out.emplace_back(text.substr(start, slash - start));
        start = slash + 1;
    }
    return out;
}

}  // namespace

fs::FsResult<Bytes> SceneFileSystem::run_read(const std::string& path) {
    return vfs_->read(path);
}

fs::FsStatus SceneFileSystem::run_write(const std::string& path, const Bytes& bytes) {
    return vfs_->write(path, bytes);
}

bool SceneFileSystem::run_exists(const std::string& path) {
    return vfs_->exists(path);
}

fs::FsStatus SceneFileSystem::run_create_dir(const std::string& path) {
    const std::string p = normalize_vfs_path(path);
    // Runs before the route test, so its error wins when both would refuse the path.
    if (auto checked = vfs_->check_asset_folder(p, true); !checked) return checked;
    if (!accepts_directories(VfsRoute::parse(p).kind)) {
        return fs::FsError::other("cannot create directory in read-only path: " + p);
    }
    return vfs_->memfs().mkdir(p);
}

fs::FsResult<std::vector<std::string>> SceneFileSystem::run_read_dir(const std::string& path) {
    return vfs_->list_dir(normalize_vfs_path(path));
}

fs::FsStatus SceneFileSystem::run_remove_file(const std::string& path) {
    return vfs_->remove(path);
}

fs::FsStatus SceneFileSystem::run_remove_dir(const std::string& path) {
    return vfs_->remove_tree(path);
}

// Returns true once the request is handled as an entity change. Each false return comes before
// anything is recorded or queued, so callers can then run the plain path operation without
// applying the change twice.
bool SceneFileSystem::entity_tree_move(const std::string& from, const std::string& to, bool copy) {
    const VfsRoute a = VfsRoute::parse(from);
    const VfsRoute b = VfsRoute::parse(to);
    if (a.kind != VfsRouteKind::RuntimeLayers || b.kind != VfsRouteKind::RuntimeLayers)
        return false;
    const auto sa = scene_file_system_segments_of(a.remainder);
    const auto sb = scene_file_system_segments_of(b.remainder);
    // The remainder "main/entities/Car/children/Wheel" splits so that the source becomes Car,
    // children, Wheel. Both sides must share the first segment; the size tests also protect the
    // indexing and the +2 offsets below.
    if (sa.size() < 3 || sb.size() < 3 || sa[1] != "entities" || sb[1] != "entities" ||
        sa[0] != sb[0])
        return false;
    const std::vector<std::string> source(sa.begin() + 2, sa.end());
    const std::vector<std::string> dest(sb.begin() + 2, sb.end());
    for (const auto* side : {&source, &dest}) {
        for (const auto& s : *side) {
            if (s == "components") return false;
        }
    }
    EntityLocator locator;
    {
        std::lock_guard guard(vfs_->locator_lock_);
        locator = vfs_->entity_locator_;
    }
    if (!locator) return false;
    auto entity = locator(sa[0], source);
    if (!entity) return false;
    std::optional<std::string> new_parent;
    std::string new_name;
    if (dest.size() == 1) {
        new_name = dest[0];
    } else if (dest.size() == 2) {
        return false;
    } else {
        // For Car, children, Wheel the parent lookup receives just Car, and Wheel becomes the new
        // name.
        if (dest[dest.size() - 2] != "children") return false;
        auto parent = locator(sa[0], std::vector<std::string>(dest.begin(), dest.end() - 2));
        if (!parent) return false;
        new_parent = parent->id;
        new_name = dest.back();
    }
    // A parented entity cannot be moved to the top level here. This test also guarantees that
    // new_parent holds a value when it is dereferenced for SetParent.
    if (new_parent != entity->parent_id && !new_parent) return false;
    if (copy) {
        std::lock_guard guard(vfs_->copied_lock_);
        vfs_->copied_entities_[entity->id] = std::chrono::steady_clock::now();
    }
    if (new_parent != entity->parent_id) {
        vfs_->queue_entity_mutation({EntityMutation::Kind::SetParent, entity->id, *new_parent, {}});
    }
    // A move that changes both parent and name queues SetParent first, then Rename; one that
    // changes neither queues nothing yet still counts as handled.
    if (new_name != entity->name)
        vfs_->queue_entity_mutation({EntityMutation::Kind::Rename, entity->id, new_name, {}});
    return true;
}

fs::FsStatus SceneFileSystem::run_copy(const std::string& from, const std::string& to) {
    const std::string s = normalize_vfs_path(from);
    const std::string d = normalize_vfs_path(to);
    if (entity_tree_move(s, d, true)) return {};
    return vfs_->copy_path(s, d);
}

fs::FsStatus SceneFileSystem::run_rename(const std::string& from, const std::string& to) {
    const std::string s = normalize_vfs_path(from);
    const std::string d = normalize_vfs_path(to);
    if (entity_tree_move(s, d, false)) return {};
    return vfs_->move_path(s, d);
}

fs::FsResult<fs::FsMetadata> SceneFileSystem::run_metadata(const std::string& path) {
    const std::string p = normalize_vfs_path(path);
    const fs::FsError missing = fs::FsError::not_found("metadata: " + p);
    // Tested ahead of the lookups so that a managed sidecar is reported as not found even if a
    // source holds it.
    if (is_managed_sidecar_path(p)) return missing;
    if (auto held = vfs_->memfs().metadata(p)) return *held;
    if (auto entry = vfs_->resolver().stat_entry(p)) return *entry;
    if (!vfs_->matches_prefix_set(p)) {
        if (auto view = vfs_->manifest_view_handle()) {
            // Failing to get the read guard is not an error: the lookup falls through to the
            // remaining sources.
            if (auto guard = view->try_read(1)) {
                if (const ViewEntry* row = view->view.find(p)) {
                    if (row->is_composite) return fs::FsMetadata{0, true, false, false};
                    return fs::FsMetadata{row->size_bytes.value_or(0), false, true, false};
                }
            }
        }
    }
    // From here on a hit proves only that the path exists; the size is reported as 0 whatever the
    // content.
    if (vfs_->cache_only_digest(p)) return fs::FsMetadata{0, false, true, false};
    if (vfs_->memfs().is_file(meta_sidecar_path(p))) return fs::FsMetadata{0, false, true, false};
    const VfsRoute route = VfsRoute::parse(p);
    if (route.kind == VfsRouteKind::RuntimeLayers) {
        const auto segments = scene_file_system_segments_of(route.remainder);
        EntityLocator locator;
        {
            std::lock_guard guard(vfs_->locator_lock_);
            locator = vfs_->entity_locator_;
        }
        // Order matters: an empty locator is never called, and the length is checked before
        // segments are indexed.
        if (locator && segments.size() >= 3 && segments[1] == "entities" &&
            locator(segments[0], std::vector<std::string>(segments.begin() + 2, segments.end()))) {
            return fs::FsMetadata{0, false, true, false};
        }
    }
    return missing;
}

}  // namespace vorn::vfs
