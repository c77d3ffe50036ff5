#pragma once
// Two indexes over the manifest rows of a connection, per world and branch: the files with
// uncommitted changes, and the live ignore files. The manifest row callbacks keep them current
// on the message thread; readers on other threads get copies.

#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "vorn_world_module/rows.hpp"
#include "vorn_world_module/tables.hpp"

namespace vorn::world_module {

struct DirtyEntry {
    std::optional<Timestamp> dirty_since;
    std::string path;
    std::string checksum_sha_256;
    std::optional<std::string> dirty_by;  // the identity's 64 hexadecimal digits
    bool operator==(const DirtyEntry&) const = default;
};

// A path ending "/.pdignore" or "/.gitignore".
bool is_ignore_file_path(std::string_view path);

class DirtyEntryIndex {
  public:
    void upsert(const ManifestEntryRow& row);
    void remove(const ManifestEntryRow& row);
    // None when the world's branch has no dirty entry; otherwise in no particular order.
    std::optional<std::vector<DirtyEntry>> entries(const std::string& world_guid,
                                                   const std::string& branch) const;

  private:
    using Key = std::pair<std::string, std::string>;
    struct KeyHash {
        std::size_t operator()(const Key& k) const;
    };
    mutable std::mutex mutex_;
    std::unordered_map<Key, std::unordered_map<std::string, DirtyEntry>, KeyHash> by_key_;
};

class IgnoreFileIndex {
  public:
    void upsert(const ManifestEntryRow& row);
    void remove(const ManifestEntryRow& row);
    std::optional<std::vector<std::string>> paths(const std::string& world_guid,
                                                  const std::string& branch) const;

  private:
    void erase(const ManifestEntryRow& row);
    using Key = std::pair<std::string, std::string>;
    struct KeyHash {
        std::size_t operator()(const Key& k) const;
    };
    mutable std::mutex mutex_;
    std::unordered_map<Key, std::unordered_set<std::string>, KeyHash> by_key_;
};

struct ManifestIndexes {
    std::shared_ptr<DirtyEntryIndex> dirty = std::make_shared<DirtyEntryIndex>();
    std::shared_ptr<IgnoreFileIndex> ignore_files = std::make_shared<IgnoreFileIndex>();

    void on_insert(const ManifestEntryRow& row) const;
    void on_delete(const ManifestEntryRow& row) const;
    void on_update(const ManifestEntryRow& old_row, const ManifestEntryRow& new_row) const;
    // Registers the three callbacks on the connection's manifest_entries table.
    void attach(const TableHandle<ManifestEntryRow>& manifest) const;
};

}  // namespace vorn::world_module
