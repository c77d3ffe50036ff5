#pragma once
// The durable note of a world's local writes that the database module has not yet taken in:
// one record per path, mirrored to pending.json after every change so that a restart can send
// them again. The file is replaced whole (temporary file, flushed to disk, renamed over the old
// one), so a reader or a crash only ever sees the old content or the new.

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "result/result.hpp"

namespace vorn::content_sync {

struct PendingRecord {
    std::string path;
    std::string local_sha;
    std::optional<std::string> base_sha;
    bool acked = false;
    bool conflict = false;
    bool operator==(const PendingRecord&) const = default;
};

// A removal or move of the module's content not yet confirmed, kept beside the writes so that
// a restart sends it again. In pending.json it follows the write records, in the order it was
// made, as a record of no content ("local_sha" "") with "op", "branch" and its operands.
struct PendingOp {
    enum class Kind { Delete, DeleteSubtree, Move };
    Kind kind = Kind::Delete;
    std::string branch;
    std::string path;                // the file, the subtree's prefix, or the move's source
    std::string to;                  // the move's destination
    std::vector<std::string> paths;  // files below the subtree whose removal was seen
    bool operator==(const PendingOp&) const = default;
};

struct PendingFile {
    std::vector<PendingRecord> records;
    std::vector<PendingOp> ops;
};

class PendingWriteStore {
  public:
    // Creates the file's folder; a missing file is an empty store. Failures: "mkdir: ...",
    // "read: ...", "parse: ...".
    static vorn::Result<PendingWriteStore> load(std::filesystem::path file);

    // Each changes the map, then persists; the change stays in memory when the persist fails.
    vorn::Result<void> insert(PendingRecord record);
    vorn::Result<void> set_conflict(const std::string& path, bool conflict);
    vorn::Result<void> remove(const std::string& path);
    // Forgets every record and operation, and persists when there were any.
    vorn::Result<void> clear();
    // Failures: "ser: ...", "write tmp: ...", "rename: ...".
    vorn::Result<void> persist() const;

    // Appends the operations, then persists.
    vorn::Result<void> add_ops(const std::vector<PendingOp>& ops);
    // Removes the first operation equal to `op`, then persists when one was removed.
    vorn::Result<void> remove_op(const PendingOp& op);
    const std::vector<PendingOp>& ops() const { return ops_; }

    std::vector<PendingRecord> snapshot() const;
    std::optional<PendingRecord> find(const std::string& path) const;
    std::size_t size() const { return records_.size(); }
    const std::filesystem::path& file() const { return file_; }

  private:
    explicit PendingWriteStore(std::filesystem::path file) : file_(std::move(file)) {}
    std::filesystem::path file_;
    std::unordered_map<std::string, PendingRecord> records_;
    std::vector<PendingOp> ops_;
};

// The store with the lock every user holds around a change and its persist.
struct SharedPendingStore {
    explicit SharedPendingStore(PendingWriteStore s) : store(std::move(s)) {}
    std::mutex lock;
    PendingWriteStore store;
    // Waits until the writes recorded so far are in the store (set by whoever records them),
    // so that a mark made after an upload cannot precede the record it marks.
    std::function<void()> wait_recorded;
};

// The text of pending.json for these records: sorted by the bytes of their paths,
// pretty-printed, "[]" when empty, no newline at the end.
std::string pending_json(std::vector<PendingRecord> records,
                         const std::vector<PendingOp>& ops = {});
vorn::Result<PendingFile> parse_pending_file(std::string_view text);
// The write records alone.
vorn::Result<std::vector<PendingRecord>> parse_pending_json(std::string_view text);

// <parent of the blob cache folder, or "data">/pending_writes/<world>/pending.json. The world
// GUID names a folder, so one that is empty or holds anything but letters, digits, '-' and '_'
// is refused rather than let it reach outside the folder.
vorn::Result<std::filesystem::path> pending_file_for(const std::filesystem::path& blob_cache_dir,
                                                     const std::string& world_guid);

}  // namespace vorn::content_sync
