#include "vorn_content_sync/manifest_pump.hpp"

#include <future>
#include <map>
#include <thread>

#include "vorn_content_sync/module_calls.hpp"
#include "vorn_content_sync/outgoing_ops.hpp"
#include "vorn_fs/file_system.hpp"
#include "vorn_fs/path.hpp"
#include "vorn_log/log.hpp"
#include "vorn_persistence_core/ids.hpp"
#include "vorn_vfs/manifest_support.hpp"
#include "vorn_vfs/refs.hpp"
#include "vorn_vfs/route.hpp"
#include "vorn_vfs/sidecar.hpp"
#include "vorn_vfs/synced_refs.hpp"

namespace vorn::content_sync {

namespace {

using ApplyError = vfs::ManifestApplyError;

using vfs::DeltaEvent;
using vfs::ViewChange;

constexpr std::uint64_t kEagerLimit = 1'048'576;

bool is_ulid(std::string_view text) {
    static constexpr std::string_view alphabet = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
    if (text.size() != 26 || text[0] > '7') return false;
    for (char c : text) {
        const char upper = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
        if (alphabet.find(upper) == std::string_view::npos) return false;
    }
    return true;
}

const char* op_name(DeltaEvent::Op op) {
    switch (op) {
        case DeltaEvent::Op::Insert:
            return "Insert";
        case DeltaEvent::Op::Update:
            return "Update";
        case DeltaEvent::Op::Delete:
            return "Delete";
    }
    return "";
}

std::optional<vfs::ViewOrigin> pulled_origin(const world_module::ManifestEntryRow& row,
                                             std::string& error) {
    const std::pair<const std::optional<std::string>*, const char*> fields[] = {
        {&row.origin_world_guid, "origin_world_guid"},
        {&row.origin_commit_id, "origin_commit_id"},
        {&row.origin_asset_guid, "origin_asset_guid"},
        {&row.origin_path, "origin_path"},
        {&row.origin_checksum, "origin_checksum"}};
    for (const auto& [value, name] : fields) {
        if (!*value) {
            error = std::string("Pulled origin missing required field: ") + name;
            return std::nullopt;
        }
    }
    return vfs::ViewOrigin{*row.origin_world_guid, *row.origin_commit_id, *row.origin_asset_guid,
                           *row.origin_path, *row.origin_checksum};
}

bool under_tombstone(const std::set<std::string>& roots, std::string path) {
    if (roots.empty()) return false;
    for (;;) {
        if (roots.count(path)) return true;
        const auto cut = path.rfind('/');
        if (cut == std::string::npos || cut == 0) return false;
        path.resize(cut);
    }
}

// The blob store's fetch, given up on after `limit`; the fetch itself goes on and caches what
// it gets for the read path. A blob already cached is answered without a thread.
std::optional<vfs::BlobResult<fs::Bytes>> fetch_within(const std::shared_ptr<vfs::BlobStore>& blobs,
                                                       const std::string& digest,
                                                       std::chrono::milliseconds limit) {
    if (auto cached = blobs->read_cached(digest); cached && *cached)
        return vfs::BlobResult<fs::Bytes>(std::move(**cached));
    auto done = std::make_shared<std::promise<vfs::BlobResult<fs::Bytes>>>();
    auto reply = done->get_future();
    std::thread([blobs, digest, done] { done->set_value(blobs->fetch(digest)); }).detach();
    if (reply.wait_for(limit) != std::future_status::ready) return std::nullopt;
    return reply.get();
}

std::string seconds_text(std::chrono::milliseconds d) {
    if (d.count() % 1000 == 0) return std::to_string(d.count() / 1000) + "s";
    return std::to_string(d.count()) + "ms";
}

// The row's reference table becomes the file's ".refs" side file, as the module recorded it;
// a row without one leaves no stale side file behind.
vorn::Result<void> write_remote_refs(vfs::SceneVfs& vfs, const std::string& path,
                                     const std::optional<std::string>& refs_json) {
    if (auto written = vfs::compute_refs_for_write(vfs, path, refs_json); !written)
        return vorn::make_error(ApplyError{ApplyError::Kind::VfsWrite, vfs::refs_sidecar_path(path),
                                           written.error().message}
                                    .display());
    return {};
}

// Lands the view's entry for the path in the VFS: the bytes when they are small text (or a
// pulled text) and can be had now, otherwise the identity alone for the read path to fetch.
vorn::Result<void> stamp_asset(const std::string& path, const vfs::ManifestViewHandle& view,
                               vfs::SceneVfs& vfs, const std::shared_ptr<vfs::BlobStore>& blobs,
                               vfs::RemoteApplySource source,
                               std::chrono::milliseconds eager_limit) {
    if (vfs::is_managed_sidecar_path(path)) {
        VORN_WARN(
            "manifest_apply: dropping managed sidecar row {}; .meta/.refs are metadata, not "
            "assets",
            path);
        return {};
    }
    std::optional<vfs::ViewEntry> found;
    {
        std::shared_lock guard(view->lock);
        if (const vfs::ViewEntry* e = view->view.find(path)) found = *e;
    }
    if (!found)
        return vorn::make_error(
            ApplyError{ApplyError::Kind::NotInManifestView, path, {}}.display());
    const vfs::ViewEntry& entry = *found;
    const std::string digest = entry.blob_sha256 ? *entry.blob_sha256 : entry.checksum;
    VORN_DEBUG("stamp_asset: path={} kind={:?} is_text={} is_composite={} sha={}", path, entry.kind,
               entry.is_text, entry.is_composite,
               entry.blob_sha256 ? *entry.blob_sha256 : std::string("-"));

    std::optional<fs::Bytes> bytes;
    bool have_local = false;
    if (!entry.is_composite) {
        if (auto local = vfs.memfs().read(path)) {
            const std::string raw = sha256_hex(*local);
            // The upload sends text with LF line ends, so a local CR LF text the module confirms
            // carries the digest of its normalised form; it is the same content.
            if (raw == digest || sha256_hex(normalize_line_ends(*local)) == digest) {
                have_local = true;
                if (auto record = vfs.local_write(path); record && record->checksum == raw)
                    vfs.should_apply_remote(path, raw, source);
            }
        }
    }
    if (!have_local && !entry.is_composite && (entry.origin || entry.is_text) &&
        (!entry.size_bytes || *entry.size_bytes <= kEagerLimit) && entry.blob_sha256 && blobs) {
        auto fetched = fetch_within(blobs, *entry.blob_sha256, eager_limit);
        if (!fetched) {
            VORN_WARN(
                "manifest_apply: eager fetch for {} (sha {}) timed out after {}; landing meta "
                "only",
                path, *entry.blob_sha256, seconds_text(eager_limit));
        } else if (!*fetched) {
            VORN_WARN("manifest_apply: eager fetch for {} (sha {}) failed; landing meta only — {}",
                      path, *entry.blob_sha256, fetched->error().text());
        } else if (entry.origin && !fs::is_valid_utf8(**fetched)) {
            // A pulled asset must be text; anything else lands meta only.
        } else {
            bytes = std::move(**fetched);
        }
    }
    VORN_DEBUG("stamp_asset: path={} eager_bytes={}", path,
               bytes ? std::to_string(bytes->size()) : std::string("-"));
    auto applied = vfs.apply_remote_asset(path, bytes, {entry.asset_guid, digest}, source);
    VORN_DEBUG("stamp_asset: path={} apply_remote_asset → {}", path,
               applied ? std::string("-") : applied.error().message);
    if (!applied)
        return vorn::make_error(
            ApplyError{ApplyError::Kind::VfsWrite, path, applied.error().message}.display());
    if (*applied) return {};  // skipped: a local delete or a newer local write holds the path
    return write_remote_refs(vfs, path, entry.refs_json);
}

}  // namespace

bool DeltaChannel::send(PumpMessage message) {
    {
        std::lock_guard guard(lock_);
        if (closed_) return false;
        if (queue_.size() >= capacity_) {
            queue_.pop_front();
            ++missed_;
        }
        queue_.push_back(std::move(message));
    }
    ready_.notify_one();
    return true;
}

void DeltaChannel::close() {
    {
        std::lock_guard guard(lock_);
        closed_ = true;
    }
    ready_.notify_all();
}

std::variant<PumpMessage, DeltaChannel::Lagged, DeltaChannel::Closed> DeltaChannel::receive() {
    std::unique_lock guard(lock_);
    ready_.wait(guard, [&] { return closed_ || missed_ > 0 || !queue_.empty(); });
    if (missed_ > 0) {
        const std::uint64_t n = missed_;
        missed_ = 0;
        return Lagged{n};
    }
    if (!queue_.empty()) {
        PumpMessage m = std::move(queue_.front());
        queue_.pop_front();
        return m;
    }
    return Closed{};
}

std::string normalize_manifest_path(const std::string& path) {
    if (path == "/vorn/source" || path.starts_with("/vorn/source/")) return path;
    std::string_view rest = path;
    if (rest.starts_with("/source/"))
        rest.remove_prefix(8);
    else if (rest.starts_with("source/"))
        rest.remove_prefix(7);
    while (rest.starts_with('/'))
        rest.remove_prefix(1);
    return "/vorn/source/" + std::string(rest);
}

vorn::Result<ManifestDelta> translate_manifest_row(const world_module::ManifestEntryRow& row,
                                                   vfs::DeltaEvent::Op op) {
    ManifestDelta delta{row.world_guid, row.row_id, op, std::nullopt};
    if (op == DeltaEvent::Op::Delete) return delta;
    if (!persistence::is_sha256_hex(row.checksum_sha_256))
        return vorn::make_error("checksum_sha_256 is not 64 lower-case hex digits: " +
                                row.checksum_sha_256);
    if (row.blob_sha_256 && !persistence::is_sha256_hex(*row.blob_sha_256))
        return vorn::make_error("blob_sha_256 is not 64 lower-case hex digits: " +
                                *row.blob_sha_256);
    if (!persistence::parse_uuid(row.asset_guid))
        return vorn::make_error("asset_guid is not a UUID: " + row.asset_guid);
    if (row.asset_version_id && !is_ulid(*row.asset_version_id))
        return vorn::make_error("asset_version_id is not a ULID: " + *row.asset_version_id);
    vfs::ViewEntry e;
    e.path = normalize_manifest_path(row.path);
    e.asset_guid = row.asset_guid;
    e.checksum = row.checksum_sha_256;
    e.kind = row.kind;
    e.asset_version_id = row.asset_version_id;
    e.blob_sha256 = row.blob_sha_256;
    e.size_bytes = row.size_bytes;
    e.is_text = row.is_text;
    e.refs_json = row.refs_json;
    e.is_composite = !row.blob_sha_256.has_value();
    std::string error;
    if (row.origin_kind == "pulled")
        e.origin = pulled_origin(row, error);
    else if (row.origin_kind != "local")
        error = "unknown origin kind";
    if (!error.empty())
        VORN_WARN(
            "[manifest-translate] degrading unresolvable provenance to Local for {} "
            "(origin_kind={}): {} — bytes still materialize; provenance is advisory and "
            "re-derived on publish",
            e.path, row.origin_kind, error);
    e.is_override = e.origin && e.checksum != e.origin->source_checksum;
    delta.row = std::move(e);
    return delta;
}

vorn::Result<void> apply_manifest_change(const ViewChange& change,
                                         const vfs::ManifestViewHandle& view, vfs::SceneVfs& vfs,
                                         const std::shared_ptr<vfs::BlobStore>& blobs,
                                         vfs::RemoteApplySource source,
                                         std::chrono::milliseconds eager_limit) {
    vorn::Result<void> stamped;
    switch (change.kind) {
        case ViewChange::Kind::Inserted:
        case ViewChange::Kind::MetadataChanged:
            stamped = stamp_asset(change.path, view, vfs, blobs, source, eager_limit);
            break;
        case ViewChange::Kind::BytesChanged:
            if (change.old_sha256) {
                if (!persistence::is_sha256_hex(*change.old_sha256))
                    return vorn::make_error(ApplyError{
                        ApplyError::Kind::InvalidSha256,
                        *change.old_sha256,
                        {}}.display());
                if (blobs && blobs->has_backend() && !blobs->is_pinned(*change.old_sha256)) {
                    auto evicted = blobs->evict(*change.old_sha256);
                    if (!evicted && evicted.error().kind != vfs::BlobStoreError::Kind::NotFound)
                        return vorn::make_error(ApplyError{
                            ApplyError::Kind::BlobEvict, *change.old_sha256, evicted.error().text()}
                                                    .display());
                }
            }
            {
                std::optional<std::string> guid;
                {
                    std::shared_lock guard(view->lock);
                    if (const vfs::ViewEntry* e = view->view.find(change.path))
                        guid = e->asset_guid;
                }
                if (guid) vfs.forget_asset_marker(*guid);
            }
            stamped = stamp_asset(change.path, view, vfs, blobs, source, eager_limit);
            break;
        case ViewChange::Kind::Removed: {
            const std::string& p = change.path;
            if (vfs::is_managed_sidecar_path(p)) return {};
            if (vfs.is_dir(p)) {
                auto removed = vfs.remove_tree(p, vfs::WriteOrigin::Remote);
                if (!removed)
                    return vorn::make_error(
                        ApplyError{ApplyError::Kind::VfsWrite, p, removed.error().message}
                            .display());
            } else if (vfs.exists(p) || vfs.exists(p + ".meta")) {
                auto removed = vfs.remove(p, vfs::WriteOrigin::Remote);
                if (!removed)
                    return vorn::make_error(
                        ApplyError{ApplyError::Kind::VfsWrite, p, removed.error().message}
                            .display());
            }
            return {};
        }
        case ViewChange::Kind::Renamed:
            if (vfs.exists(change.old_path)) {
                auto moved = vfs.move_path(change.old_path, change.path, vfs::WriteOrigin::Remote);
                if (!moved)
                    return vorn::make_error("vfs write " + change.old_path + " -> " + change.path +
                                            ": " + moved.error().message);
            }
            stamped = stamp_asset(change.path, view, vfs, blobs, source, eager_limit);
            break;
        case ViewChange::Kind::Unchanged:
        case ViewChange::Kind::Dropped:
            return {};
    }
    if (stamped && !vfs.side_effect_gate_raised) {
        std::shared_lock guard(view->lock);
        vfs.note_part_seeded(change.path, view->view.by_path());
    }
    return stamped;
}

void run_manifest_pump(PumpArgs a) {
    VORN_INFO("manifest_pump: started — waiting for DeltaEvents");
    if (a.content_synced) a.vfs->raise_side_effect_gate();
    std::uint64_t processed = 0;
    std::optional<ContentSynced> pending_barrier;
    std::set<std::string> tombstoned_roots;

    auto store_progress = [&] {
        if (a.progress) a.progress->store(processed);
    };
    auto signal_synced = [&] {
        {
            std::shared_lock guard(a.view->lock);
            a.vfs->seed_complete_bulk_pass(a.view->view.by_path());
        }
        if (a.content_synced) a.content_synced->store(true);
        a.vfs->release_side_effect_gate();
    };
    auto apply_one = [&](const ManifestDelta& d) {
        ViewChange change;
        {
            std::unique_lock guard(a.view->lock);
            change = a.view->view.apply({d.op, d.row_id, d.row});
        }
        return change;
    };

    for (;;) {
        auto received = a.events->receive();
        if (std::holds_alternative<DeltaChannel::Closed>(received)) {
            a.vfs->release_side_effect_gate();
            return;
        }
        if (auto* lag = std::get_if<DeltaChannel::Lagged>(&received)) {
            if (!a.resync) {
                VORN_WARN(
                    "manifest_pump: receiver lagged {} deltas and no resync source is wired "
                    "— content-synced may stall (non-subscription pump)",
                    lag->missed);
                continue;
            }
            const std::vector<ManifestDelta> snapshot = a.resync();
            VORN_WARN(
                "manifest_pump: receiver lagged {} deltas — recovering by re-applying the "
                "authoritative snapshot ({} rows)",
                lag->missed, snapshot.size());
            std::set<std::uint64_t> present;
            for (const ManifestDelta& d : snapshot) {
                present.insert(d.row_id);
                const ViewChange change = apply_one(d);
                auto done =
                    apply_manifest_change(change, a.view, *a.vfs, a.blobs,
                                          vfs::RemoteApplySource::Snapshot, a.eager_fetch_limit);
                if (!done)
                    VORN_WARN("manifest_pump: snapshot-recovery apply failed: {}", done.error());
            }
            // Rows deleted while the deltas were lost are missing from the snapshot: remove them
            // here, or the remote deletes would never reach this engine.
            std::vector<std::uint64_t> gone;
            {
                std::shared_lock guard(a.view->lock);
                for (std::uint64_t id : a.view->view.row_ids())
                    if (!present.count(id)) gone.push_back(id);
            }
            for (std::uint64_t id : gone) {
                const ViewChange change = apply_one({"", id, DeltaEvent::Op::Delete, std::nullopt});
                auto done =
                    apply_manifest_change(change, a.view, *a.vfs, a.blobs,
                                          vfs::RemoteApplySource::Snapshot, a.eager_fetch_limit);
                if (!done)
                    VORN_WARN("manifest_pump: snapshot-recovery apply failed: {}", done.error());
            }
            // The snapshot is now the truth; tombstones seen before it no longer hold rows back.
            tombstoned_roots.clear();
            std::size_t view_len = 0;
            {
                std::shared_lock guard(a.view->lock);
                view_len = a.view->view.by_path().size();
            }
            processed = std::max<std::uint64_t>(processed, snapshot.size());
            store_progress();
            const bool was_pending = pending_barrier.has_value();
            pending_barrier.reset();
            if (a.content_synced) a.content_synced->store(true);
            a.vfs->release_side_effect_gate();
            VORN_INFO(
                "manifest_pump: content-synced via snapshot recovery (view_len={}, "
                "recovered={}, barrier_was_pending={})",
                view_len, snapshot.size(), was_pending ? "true" : "false");
            continue;
        }
        PumpMessage& message = std::get<PumpMessage>(received);
        if (auto* barrier = std::get_if<ContentSynced>(&message)) {
            if (processed < barrier->expected_rows) {
                VORN_INFO(
                    "manifest_pump: content-synced barrier deferred for world {} at {}/{} "
                    "processed rows — awaiting remaining initial rows before signalling "
                    "content-ready",
                    barrier->world_guid, processed, barrier->expected_rows);
                pending_barrier = *barrier;
                if (a.resync) {
                    for (const ManifestDelta& d : a.resync())
                        if (d.row && d.row->kind == "tombstone")
                            tombstoned_roots.insert(d.row->path);
                    if (!tombstoned_roots.empty())
                        VORN_INFO(
                            "manifest_pump: {} tombstoned roots in the initial snapshot — "
                            "rows beneath them will not materialize",
                            tombstoned_roots.size());
                }
            } else {
                signal_synced();
                VORN_INFO(
                    "manifest_pump: content-synced barrier reached for world {} at {}/{} "
                    "processed rows — initial VFS content fully applied",
                    barrier->world_guid, processed, barrier->expected_rows);
            }
            continue;
        }
        const ManifestDelta& d = std::get<ManifestDelta>(message);
        const std::string display =
            d.row ? d.row->path : "(delete row_id=" + std::to_string(d.row_id) + ")";
        VORN_DEBUG("manifest_pump: got Manifest delta op={} path={}", op_name(d.op), display);
        const ViewChange change = apply_one(d);
        VORN_DEBUG("manifest_pump: applied to view → event={}", change.describe());
        const bool lands = change.kind == ViewChange::Kind::Inserted ||
                           change.kind == ViewChange::Kind::BytesChanged ||
                           change.kind == ViewChange::Kind::MetadataChanged ||
                           change.kind == ViewChange::Kind::Renamed;
        if (!(lands && under_tombstone(tombstoned_roots, change.path))) {
            if (change.kind == ViewChange::Kind::Inserted ||
                change.kind == ViewChange::Kind::BytesChanged ||
                change.kind == ViewChange::Kind::Renamed)
                a.vfs->clear_removed_prefixes(change.path);
            auto done =
                apply_manifest_change(change, a.view, *a.vfs, a.blobs,
                                      vfs::RemoteApplySource::DeltaStream, a.eager_fetch_limit);
            if (done)
                VORN_DEBUG("manifest_pump: apply_manifest_event OK for {}", display);
            else
                VORN_WARN("manifest_pump: apply failed for {}: {}", display, done.error());
        }
        ++processed;
        store_progress();
        if (pending_barrier && processed >= pending_barrier->expected_rows) {
            const ContentSynced b = *pending_barrier;
            pending_barrier.reset();
            signal_synced();
            VORN_INFO(
                "manifest_pump: content-synced watermark reached for world {} at {}/{} "
                "processed rows — initial VFS content fully applied",
                b.world_guid, processed, b.expected_rows);
        }
    }
}

}  // namespace vorn::content_sync
