#pragma once
// ManifestView: the engine's mirror of the world's synced manifest, one row per asset path.
// The manifest pump applies each row change with apply(); the reads of the scene VFS only
// ever try its lock, so a pump holding it never stalls a frame.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace vorn::vfs {

class BlobStore;

struct ViewOrigin {
    std::string world;
    std::string commit;
    std::string asset;
    std::string path;
    std::string source_checksum;
    bool operator==(const ViewOrigin&) const = default;
};

// One manifest row as the view keeps it.
struct ViewEntry {
    std::optional<std::uint64_t> size_bytes;
    std::string path;
    std::string asset_guid;
    std::string checksum;
    std::string kind;  // "tombstone" marks a deleted asset
    std::optional<std::string> asset_version_id;
    std::optional<std::string> blob_sha256;
    std::optional<ViewOrigin> origin;  // absent for a local asset
    std::optional<std::string> refs_json;
    bool is_composite = false;
    bool is_text = false;
    bool is_override = false;
    bool operator==(const ViewEntry&) const = default;
};

struct DeltaEvent {
    enum class Op { Insert, Update, Delete };
    Op op = Op::Insert;
    std::uint64_t row_id = 0;
    std::optional<ViewEntry> row;  // for Insert and Update
};

struct ViewChange {
    enum class Kind {
        Inserted,
        BytesChanged,
        MetadataChanged,
        Unchanged,
        Removed,
        Renamed,
        Dropped
    };
    enum class DropReason { DeleteUnknownRowId, NonDeleteWithoutRow, InvalidEntry };
    Kind kind = Kind::Dropped;
    std::string path;      // every kind but Renamed and Dropped; Renamed: the new path
    std::string old_path;  // Renamed
    std::optional<std::string> old_sha256, new_sha256;  // BytesChanged
    DropReason reason = DropReason::InvalidEntry;       // Dropped
    std::string error;                                  // Dropped with InvalidEntry
    std::uint64_t row_id = 0;                           // Dropped

    // The form used in the pump's log records.
    std::string describe() const;
};

class ManifestView {
  public:
    // An empty view.
    static ManifestView create() { return ManifestView{}; }
    // Applies one event; the caller holds the write lock. Every problem becomes Dropped.
    ViewChange apply(const DeltaEvent& event);

    const ViewEntry* find(const std::string& path) const;
    const std::map<std::string, ViewEntry>& by_path() const { return by_path_; }
    std::optional<std::string> path_for_guid(const std::string& guid) const;
    // Every row id the view holds a path for.
    std::vector<std::uint64_t> row_ids() const;

  private:
    void forget_path(const std::string& path);

    std::unordered_map<std::string, std::string> by_guid_;
    std::unordered_map<std::uint64_t, std::string> by_row_id_;
    std::map<std::string, ViewEntry> by_path_;  // byte order serves prefix scans
};

// The blob digests the entries reference, in the view's path order: each entry's blob digest,
// then its source blob digest when it has one.
std::vector<std::string> manifest_entries_snapshot(const ManifestView& view);

// A local write not yet confirmed by the synced manifest (kept by the content sync).
struct PendingRecord {
    std::string path;
    std::string local_sha;
    std::optional<std::string> base_sha;
    bool conflicted = false;
};

// The view with its reader-writer lock, shared between the sync tasks and the scene VFS, and
// the content sync's pending-record table behind a lock of its own.
struct LockedManifestView {
    mutable std::shared_mutex lock;
    ManifestView view;
    mutable std::shared_mutex pending_lock;
    std::map<std::string, PendingRecord> pending;

    // Tries the pending table's read lock up to `tries` times; none when all fail.
    std::optional<std::shared_lock<std::shared_mutex>> try_read_pending(int tries = 3) const;

    // Tries the read lock up to `tries` times, yielding between tries; none when all fail.
    std::optional<std::shared_lock<std::shared_mutex>> try_read(int tries = 1) const;
};
using ManifestViewHandle = std::shared_ptr<LockedManifestView>;

// A set of paths behind its own lock (the paths whose blob the provider reported missing).
struct LockedPathSet {
    std::mutex lock;
    std::set<std::string> paths;
    bool contains(const std::string& path) {
        std::lock_guard guard(lock);
        return paths.count(path) != 0;
    }
};

// Fetches the blob of a path and the binary files of the composite asset around it (at most
// 1,024 of them, 16 at a time, each given 15 seconds). The view's lock is released before the
// first fetch.
void prefetch_for_resolve(const ManifestViewHandle& view, const std::shared_ptr<BlobStore>& store,
                          const std::string& path,
                          std::chrono::milliseconds limit = std::chrono::seconds(15));

// Fetches one path's blob; NotFound and checksum mismatches mark the path unavailable.
void fetch_path_blob(const std::string& path, const ManifestViewHandle& view,
                     const std::shared_ptr<BlobStore>& store,
                     const std::shared_ptr<LockedPathSet>& unavailable_paths);

}  // namespace vorn::vfs
