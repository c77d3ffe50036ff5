#pragma once
// MemFs: the writable in-memory file layer. Files and recorded directories sit behind one
// reader-writer lock; reads take it shared, changes exclusive, so a rename is atomic.

#include <functional>
#include <map>
#include <set>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "vorn_fs/file_system.hpp"
#include "vorn_fs/fs_error.hpp"

namespace vorn::fs {

class MemFs {
  public:
    // The stored bytes, or NotFound whose message is the path.
    FsResult<Bytes> read(std::string_view path) const;
    // Stores the bytes under the path, replacing older content. Never fails.
    void write(std::string_view path, Bytes bytes);
    // A stored file, a recorded directory, or a prefix of stored paths.
    bool exists(std::string_view path) const;
    // A recorded directory, or anything stored below path + "/". A file alone is not one.
    bool is_dir(std::string_view path) const;
    bool is_file(std::string_view path) const;
    // Every stored file path the predicate accepts, in ascending byte order.
    std::vector<std::string> list(const std::function<bool(std::string_view)>& accept) const;
    // Stored file paths that start with the prefix, in ascending byte order (a range scan).
    std::vector<std::string> list_prefix(std::string_view prefix) const;
    // Names directly below a folder (side files included), sorted, each once.
    FsResult<std::vector<std::string>> list_children(std::string_view folder) const;
    // Non-recursive removal of a file.
    FsStatus remove(std::string_view path);
    // Recursive removal of the path and everything below it.
    FsStatus remove_dir(std::string_view path);
    // Records a directory; fails when a file has that path.
    FsStatus mkdir(std::string_view path);
    // Moves one file; a failure changes nothing.
    FsStatus rename(std::string_view from, std::string_view to);
    // Re-keys every recorded directory equal to `from` or below it to the same place below `to`.
    void rename_dirs(std::string_view from, std::string_view to);
    // Metadata of a file or directory.
    FsResult<FsMetadata> metadata(std::string_view path) const;

  private:
    bool has_below_locked(const std::string& prefix) const;

    mutable std::shared_mutex lock_;
    std::map<std::string, Bytes, std::less<>> files_;
    std::set<std::string, std::less<>> dirs_;
};

}  // namespace vorn::fs
