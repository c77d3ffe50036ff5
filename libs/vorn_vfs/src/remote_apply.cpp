// Remote content landing in the VFS, with the stale-write rule that protects local work the
// service has not yet seen.

#include "vfs_log.hpp"
#include "vorn_fs/path.hpp"
#include "vorn_persistence_core/ids.hpp"
#include "vorn_vfs/scene_vfs.hpp"
#include "vorn_vfs/sidecar.hpp"

namespace vorn::vfs {

namespace {

// There is no default label; the empty text after the switch covers a value outside the three
// enumerators.
const char* source_name(RemoteApplySource source) {
    switch (source) {
        case RemoteApplySource::DeltaStream:
            return "DeltaStream";
        case RemoteApplySource::Snapshot:
            return "Snapshot";
        case RemoteApplySource::Checkout:
            return "Checkout";
    }
    return "";
}

}  // namespace

// Tells the sync side that the local write to this path has come back from the service.
// should_apply_remote calls it once local_writes_lock_ is released.
void SceneVfs::notify_write_settled(const std::string& path) {
    send_sync(SyncSettled{path});
}

// Without a recorded local write the content applies. An equal checksum is the local write coming
// back, so the record goes and the path counts as settled. For a different checksum a checkout
// wins, a snapshot wins over an acked write, and a delta loses. With an unacked record a1, a
// snapshot carrying b2 returns false and leaves the record; once a1 is acked, the same call erases
// it and returns true.
bool SceneVfs::should_apply_remote(const std::string& path, const std::string& incoming,
                                   RemoteApplySource source) {
    // Carries the outcome out of the locked block, so the message is sent without the mutex held.
    bool settled = false;
    {
        std::lock_guard guard(local_writes_lock_);
        auto it = local_writes_.find(path);
        if (it == local_writes_.end()) return true;
        if (it->second.checksum == incoming) {
            local_writes_.erase(it);
            settled = true;
        } else if (source == RemoteApplySource::Checkout ||
                   (source == RemoteApplySource::Snapshot && it->second.acked)) {
            local_writes_.erase(it);
            return true;
        } else {
            // The record stays in place, so later content for this path is still measured against
            // it.
            detail::vfs_log(detail::LogLevel::Debug,
                            "[VFS] skipping stale remote content for " + path + ": incoming " +
                                incoming + " predates local write " + it->second.checksum +
                                " (acked=" + (it->second.acked ? "true" : "false") +
                                ", source=" + source_name(source) + ")");
            return false;
        }
    }
    if (settled) notify_write_settled(path);
    return true;
}

VfsResult<bool> SceneVfs::apply_remote_asset(std::string_view path,
                                             const std::optional<Bytes>& bytes,
                                             const MetaIdentity& identity,
                                             RemoteApplySource source) {
    // Rows skip the local gates, so what they name is checked where they enter.
    const std::string p = normalize_vfs_path(path);
    // Sidecars are written below from the identity itself; a row naming one directly would bypass
    // that.
    if (is_managed_sidecar_path(p)) {
        return VfsError::other("managed sidecar paths are metadata, not manifest assets: " + p);
    }
    // normalize_vfs_path returns a path with a leading slash, so vorn/source/a differs from its
    // canonical form and is refused rather than corrected.
    if (p != path || !fs::starts_with(p, kSourcePrefix)) {
        return VfsError::other("remote assets must name a canonical path under /vorn/source/: " +
                               std::string(path));
    }
    if (!persistence::is_sha256_hex(identity.checksum) || !persistence::parse_uuid(identity.guid)) {
        return VfsError::other("remote asset " + p + " carries a malformed identity (guid \"" +
                               identity.guid + "\", checksum \"" + identity.checksum + "\")");
    }
    // Landing the content would bring back a file whose deletion is still pending. The true result
    // means skipped; false means the content was written.
    if (matches_prefix_set(p)) {
        detail::vfs_log(
            detail::LogLevel::Debug,
            "[VFS] apply_remote_asset skipped for locally-deleted " + p + " (tombstone pending)");
        return true;
    }
    // Runs after the checks above because it can erase the local write record, which a malformed
    // row must not do.
    if (!should_apply_remote(p, identity.checksum, source)) return true;
    WriteOptions options;
    options.origin = WriteOrigin::Remote;
    options.identity_guid = identity.guid;
    // A row without bytes writes just the sidecar with guid and checksum, so the asset can be
    // indexed before its content is present.
    const VfsStatus written =
        bytes ? write_entry(p, *bytes, options)
              : write_entry(meta_sidecar_path(p),
                            fs::to_bytes(*serialize_meta({identity.guid, identity.checksum})),
                            options);
    if (!written) return written.error();
    // The identity is recorded only once the content has landed.
    with_index_mut([&](AssetIndex& index) {
        index.index_module(p, {identity.guid, identity.checksum});
        return 0;
    });
    {
        std::lock_guard guard(asset_markers_lock_);
        asset_markers_.insert(identity.guid);
    }
    return false;
}

void SceneVfs::forget_asset_marker(const std::string& guid) {
    std::lock_guard guard(asset_markers_lock_);
    asset_markers_.erase(guid);
}

bool SceneVfs::has_asset_marker(const std::string& guid) const {
    std::lock_guard guard(asset_markers_lock_);
    return asset_markers_.count(guid) > 0;
}

}  // namespace vorn::vfs
