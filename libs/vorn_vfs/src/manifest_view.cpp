/*
 * Keeps an in-memory manifest in step with row deltas and fetches blobs named by it. `apply`
 * validates each incoming row, updates three linked maps (row id to path, path to entry, guid to
 * path) and returns a ViewChange saying what happened. The fetching functions read the view under
 * a shared lock, copy out the digests they need and release the lock before any fetch, so a slow
 * fetch does not hold up a writer. An edit to one map has to consider the other two.
 */
#include "vorn_vfs/manifest_view.hpp"

#include <atomic>
#include <future>
#include <thread>

#include "vfs_log.hpp"
#include "vorn_fs/path.hpp"
#include "vorn_persistence_core/ids.hpp"
#include "vorn_vfs/blob_store.hpp"
#include "vorn_vfs/route.hpp"

namespace vorn::vfs {
namespace {

using detail::LogLevel;
using detail::vfs_log;

ViewChange dropped(ViewChange::DropReason reason, std::uint64_t row_id, std::string error = {}) {
    ViewChange change;
    change.kind = ViewChange::Kind::Dropped;
    change.reason = reason;
    change.row_id = row_id;
    change.error = std::move(error);
    return change;
}

ViewChange simple(ViewChange::Kind kind, std::string path) {
    ViewChange change;
    change.kind = kind;
    change.path = std::move(path);
    return change;
}

// The row rules; the first that fails gives its message. Rows come from the network and
// their paths and digests later name files and VFS entries, so both are checked whole.
std::optional<std::string> check_row(const ViewEntry& row) {
    if (!fs::starts_with(row.path, kSourcePrefix)) {
        return "$path must start with /vorn/source/: " + row.path;
    }
    // Comparing with the normalised form rejects a second spelling of the same path, which would
    // otherwise become a separate key in the view.
    if (normalize_vfs_path(row.path) != row.path) {
        return "$path must be a canonical path under /vorn/source/: " + row.path;
    }
    if (is_managed_sidecar_path(row.path)) {
        return "$path must not name an engine-managed side file: " + row.path;
    }
    if (!persistence::is_sha256_hex(row.checksum)) {
        return "checksum must be 64 lower-case hex characters: \"" + row.checksum + "\"";
    }
    // A composite has a checksum but no bytes of its own, so digest and size must both be absent;
    // other kinds need both. The presence test also guards the dereference of `blob_sha256` below.
    if (row.is_composite) {
        if (row.blob_sha256 || row.size_bytes) {
            return std::string("composite kind must not carry a blob_sha256 or size_bytes");
        }
    } else {
        if (!row.blob_sha256 || !row.size_bytes) {
            return std::string("non-composite kind must carry both blob_sha256 and size_bytes");
        }
        if (!persistence::is_sha256_hex(*row.blob_sha256)) {
            return "blob_sha256 must be 64 lower-case hex characters: \"" + *row.blob_sha256 + "\"";
        }
    }
    if (!row.origin) {
        if (row.is_override) {
            return std::string(
                "Local origin cannot be flagged as an override (no upstream to diverge from)");
        }
    } else {
        // The flag is derived again rather than taken from the row: it must be true exactly when
        // the checksum differs from the upstream one.
        const bool expected = row.checksum != row.origin->source_checksum;
        if (row.is_override != expected) {
            return std::string("is_override mismatch: expected ") + (expected ? "true" : "false") +
                   ", declared " + (row.is_override ? "true" : "false");
        }
    }
    return std::nullopt;
}

std::string optional_text(const std::optional<std::string>& value) {
    return value ? "Some(" + *value + ")" : "None";
}

}  // namespace

std::string ViewChange::describe() const {
    switch (kind) {
        case Kind::Inserted:
            return "Inserted { path: " + path + " }";
        case Kind::BytesChanged:
            return "BytesChanged { path: " + path + ", old_sha256: " + optional_text(old_sha256) +
                   ", new_sha256: " + optional_text(new_sha256) + " }";
        case Kind::MetadataChanged:
            return "MetadataChanged { path: " + path + " }";
        case Kind::Unchanged:
            return "Unchanged { path: " + path + " }";
        case Kind::Removed:
            return "Removed { path: " + path + " }";
        case Kind::Renamed:
            return "Renamed { old_path: " + old_path + ", new_path: " + path + " }";
        case Kind::Dropped: {
            std::string why = reason == DropReason::DeleteUnknownRowId ? "DeleteUnknownRowId"
                              : reason == DropReason::NonDeleteWithoutRow
                                  ? "NonDeleteWithoutRow"
                                  : "InvalidEntry { error: " + error + " }";
            return "Dropped { reason: " + why + ", row_id: " + std::to_string(row_id) + " }";
        }
    }
    return {};
}

// Drops the entry and its guid but leaves `by_row_id_` to the caller: Delete erases the id, a
// tombstone keeps it. The guid goes first because it is read from the entry being erased.
void ManifestView::forget_path(const std::string& path) {
    auto it = by_path_.find(path);
    if (it == by_path_.end()) return;
    by_guid_.erase(it->second.asset_guid);
    by_path_.erase(it);
}

std::vector<std::uint64_t> ManifestView::row_ids() const {
    std::vector<std::uint64_t> out;
    out.reserve(by_row_id_.size());
    for (const auto& [id, path] : by_row_id_)
        out.push_back(id);
    return out;
}

// A rejected event returns before any map is touched, so after a Dropped change the view is as it
// was.
ViewChange ManifestView::apply(const DeltaEvent& event) {
    if (event.op == DeltaEvent::Op::Delete) {
        auto known = by_row_id_.find(event.row_id);
        if (known == by_row_id_.end())
            return dropped(ViewChange::DropReason::DeleteUnknownRowId, event.row_id);
        // Copied because erasing `known` destroys the string it refers to.
        std::string path = known->second;
        by_row_id_.erase(known);
        forget_path(path);
        return simple(ViewChange::Kind::Removed, path);
    }
    if (!event.row) return dropped(ViewChange::DropReason::NonDeleteWithoutRow, event.row_id);
    const ViewEntry& row = *event.row;
    if (auto error = check_row(row)) {
        return dropped(ViewChange::DropReason::InvalidEntry, event.row_id, *error);
    }

    auto previous_path = by_row_id_.find(event.row_id);
    // A tombstone has passed the same row checks as a live row. It clears both the path this row
    // id last had and the path it names now.
    if (row.kind == "tombstone") {
        if (previous_path != by_row_id_.end() && previous_path->second != row.path) {
            forget_path(previous_path->second);
        }
        forget_path(row.path);
        by_guid_.erase(row.asset_guid);
        // The id stays mapped to its path, so a later Delete for it reports Removed instead of
        // DeleteUnknownRowId.
        by_row_id_[event.row_id] = row.path;
        return simple(ViewChange::Kind::Removed, row.path);
    }

    std::optional<std::string> renamed_from;
    if (previous_path != by_row_id_.end() && previous_path->second != row.path) {
        renamed_from = previous_path->second;
        by_path_.erase(*renamed_from);
    }
    bool unchanged = false;
    std::optional<ViewEntry> replaced;
    if (auto existing = by_path_.find(row.path); existing != by_path_.end()) {
        // The comparison must come before the move, which can leave the stored entry hollow.
        // `replaced` keeps the old digest for the classification below.
        if (!renamed_from) unchanged = existing->second == row;
        replaced = std::move(existing->second);
        existing->second = row;
    } else {
        by_path_.emplace(row.path, row);
    }
    by_guid_[row.asset_guid] = row.path;
    by_row_id_[event.row_id] = row.path;

    // A rename takes priority over the other kinds, even if the content changed in the same event,
    // so Renamed does not imply equal bytes.
    if (renamed_from) {
        ViewChange change = simple(ViewChange::Kind::Renamed, row.path);
        change.old_path = *renamed_from;
        return change;
    }
    if (unchanged) return simple(ViewChange::Kind::Unchanged, row.path);
    if (!replaced) return simple(ViewChange::Kind::Inserted, row.path);
    // These are optional digests, so a switch between composite and non-composite counts as
    // BytesChanged. A composite whose checksum alone changed has no digest on either side and
    // falls through to MetadataChanged.
    if (replaced->blob_sha256 != row.blob_sha256) {
        ViewChange change = simple(ViewChange::Kind::BytesChanged, row.path);
        change.old_sha256 = replaced->blob_sha256;
        change.new_sha256 = row.blob_sha256;
        return change;
    }
    return simple(ViewChange::Kind::MetadataChanged, row.path);
}

// The pointer leads into the map and is good only while the entry stays there; the callers below
// use it only under the view lock.
const ViewEntry* ManifestView::find(const std::string& path) const {
    auto it = by_path_.find(path);
    return it == by_path_.end() ? nullptr : &it->second;
}

std::optional<std::string> ManifestView::path_for_guid(const std::string& guid) const {
    auto it = by_guid_.find(guid);
    if (it == by_guid_.end()) return std::nullopt;
    return it->second;
}

// Does not wait for the lock: it makes up to `tries` attempts, yielding between them but not after
// the last. An empty result, also given for `tries` of 0 or less, means no lock is held, so the
// caller must test it before reading the view.
std::optional<std::shared_lock<std::shared_mutex>> LockedManifestView::try_read(int tries) const {
    for (int i = 0; i < tries; ++i) {
        std::shared_lock<std::shared_mutex> guard(lock, std::try_to_lock);
        if (guard.owns_lock()) return guard;
        if (i + 1 < tries) std::this_thread::yield();
    }
    return std::nullopt;
}

// Same scheme on the separate `pending_lock`; holding one of the two gives no hold on the other.
std::optional<std::shared_lock<std::shared_mutex>> LockedManifestView::try_read_pending(
    int tries) const {
    for (int i = 0; i < tries; ++i) {
        std::shared_lock<std::shared_mutex> guard(pending_lock, std::try_to_lock);
        if (guard.owns_lock()) return guard;
        if (i + 1 < tries) std::this_thread::yield();
    }
    return std::nullopt;
}

namespace {

struct Target {
    std::string path;
    std::string digest;
};

// One fetch abandoned after the limit; an abandoned fetch finishes in the background and
// only its cache file remains.
void limited_fetch(const std::shared_ptr<BlobStore>& store, const Target& target,
                   std::chrono::milliseconds limit) {
    // The detached thread can outlive this call, so it shares the promise and the store and has
    // its own copy of the digest. A future taken from a promise does not block when destroyed, as
    // one from std::async would, so a timeout returns at once.
    auto promise = std::make_shared<std::promise<BlobResult<fs::Bytes>>>();
    auto future = promise->get_future();
    std::thread([store, digest = target.digest, promise] {
        promise->set_value(store->fetch(digest));
    }).detach();
    if (future.wait_for(limit) != std::future_status::ready) {
        vfs_log(LogLevel::Warn, "prefetch_for_resolve: fetch for " + target.path + " (sha " +
                                    target.digest + ") timed out after " +
                                    std::to_string(limit.count() / 1000) + "s");
        return;
    }
    auto result = future.get();
    if (!result) {
        vfs_log(LogLevel::Warn, "prefetch_for_resolve: fetch for " + target.path + " (sha " +
                                    target.digest + ") failed: " + result.error().text());
    }
}

// Bounds the descendants only. A requested binary file comes on top, so there are at most 1025
// targets.
constexpr std::size_t kPrefetchCap = 1024;
constexpr std::size_t kPrefetchParallel = 16;

}  // namespace

// Blocks the caller until each target is fetched, failed or timed out; failures are only logged.
// If 1025 targets all time out, that is one wait plus 1024 / 16 = 64 rounds, about 65 times
// `limit`.
void prefetch_for_resolve(const ManifestViewHandle& view, const std::shared_ptr<BlobStore>& store,
                          const std::string& path, std::chrono::milliseconds limit) {
    std::vector<Target> targets;
    {
        // Only the digests are copied under the lock: the pump must not wait on the network.
        std::shared_lock guard(view->lock);
        const ManifestView& v = view->view;
        const ViewEntry* entry = v.find(path);
        if (entry == nullptr) {
            vfs_log(LogLevel::Debug,
                    "prefetch_for_resolve: " + path + " not in view; nothing to prefetch");
            return;
        }
        if (!entry->is_composite && !entry->is_text && entry->blob_sha256) {
            targets.push_back({path, *entry->blob_sha256});
        }
        std::optional<std::string> folder;
        if (entry->is_composite) {
            folder = path;
        } else {
            // Climbs to the nearest composite ancestor. From `/vorn/source/m/a.png` it tries
            // `/vorn/source/m`, `/vorn/source` and `/vorn`, then stops because the only slash left
            // is at index 0.
            std::string ancestor = path;
            while (true) {
                const auto slash = ancestor.rfind('/');
                if (slash == std::string::npos || slash == 0) break;
                ancestor.resize(slash);
                const ViewEntry* up = v.find(ancestor);
                if (up != nullptr && up->is_composite) {
                    folder = ancestor;
                    break;
                }
            }
        }
        if (folder) {
            // The trailing slash keeps `/a/bc` out of folder `/a/b`. Keys sharing a prefix sit
            // together in the ordered map, so the scan starts at the lower bound and ends at the
            // first key without it.
            const std::string prefix = *folder + "/";
            std::vector<Target> descendants;
            for (auto it = v.by_path().lower_bound(prefix);
                 it != v.by_path().end() && fs::starts_with(it->first, prefix); ++it) {
                const ViewEntry& e = it->second;
                if (!e.is_composite && !e.is_text && e.blob_sha256)
                    descendants.push_back({e.path, *e.blob_sha256});
            }
            if (descendants.size() > kPrefetchCap) {
                vfs_log(LogLevel::Warn, "prefetch_for_resolve: " + path + " has " +
                                            std::to_string(descendants.size()) +
                                            " binary descendants under " + prefix +
                                            "; capping at " + std::to_string(kPrefetchCap) +
                                            " to protect engine throughput");
                descendants.resize(kPrefetchCap);
            }
            targets.insert(targets.end(), descendants.begin(), descendants.end());
        }
    }
    // Needed before `front()` and before `size() - 1`, which would wrap around at 0.
    if (targets.empty()) return;
    // The first target is settled on this thread before any worker starts, which is why the shared
    // counter begins at 1. With 5 targets 4 workers follow; with 1 there are none.
    limited_fetch(store, targets.front(), limit);
    std::atomic<std::size_t> next{1};
    std::vector<std::thread> workers;
    const std::size_t count = std::min(kPrefetchParallel, targets.size() - 1);
    for (std::size_t w = 0; w < count; ++w) {
        workers.emplace_back([&] {
            for (std::size_t i = next++; i < targets.size(); i = next++)
                limited_fetch(store, targets[i], limit);
        });
    }
    // The workers hold references to `targets` and `next`, so they must end before this frame
    // does. Destroying a thread that is still joinable would also terminate the program.
    for (auto& worker : workers)
        worker.join();
}

// Unlike the prefetch, this waits for the fetch without a time limit. A path that is absent,
// composite or without a digest is ignored.
void fetch_path_blob(const std::string& path, const ManifestViewHandle& view,
                     const std::shared_ptr<BlobStore>& store,
                     const std::shared_ptr<LockedPathSet>& unavailable_paths) {
    std::string digest;
    {
        std::shared_lock guard(view->lock);
        const ViewEntry* entry = view->view.find(path);
        if (entry == nullptr || entry->is_composite || !entry->blob_sha256) return;
        digest = *entry->blob_sha256;
    }
    auto result = store->fetch(digest);
    // Only a missing blob or a digest mismatch marks the path unavailable; other errors leave the
    // set as it was. A success does not take the path out again.
    if (!result && (result.error().kind == BlobStoreError::Kind::NotFound ||
                    result.error().kind == BlobStoreError::Kind::ChecksumMismatch)) {
        std::lock_guard guard(unavailable_paths->lock);
        unavailable_paths->paths.insert(path);
    }
}

// Collects digests, not entries: blob digests and non-empty upstream checksums, in path order. A
// digest shared by several entries is repeated.
std::vector<std::string> manifest_entries_snapshot(const ManifestView& view) {
    std::vector<std::string> out;
    for (const auto& [path, entry] : view.by_path()) {
        if (entry.blob_sha256) out.push_back(*entry.blob_sha256);
        if (entry.origin && !entry.origin->source_checksum.empty())
            out.push_back(entry.origin->source_checksum);
    }
    return out;
}

}  // namespace vorn::vfs
