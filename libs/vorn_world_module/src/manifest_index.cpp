#include "vorn_world_module/manifest_index.hpp"

namespace vorn::world_module {

bool is_ignore_file_path(std::string_view path) {
    return path.ends_with("/.pdignore") || path.ends_with("/.gitignore");
}

std::size_t DirtyEntryIndex::KeyHash::operator()(const Key& k) const {
    return std::hash<std::string>{}(k.first) * 31 ^ std::hash<std::string>{}(k.second);
}
std::size_t IgnoreFileIndex::KeyHash::operator()(const Key& k) const {
    return std::hash<std::string>{}(k.first) * 31 ^ std::hash<std::string>{}(k.second);
}

void DirtyEntryIndex::upsert(const ManifestEntryRow& row) {
    std::lock_guard lock(mutex_);
    Key key{row.world_guid, row.branch};
    if (row.dirty) {
        DirtyEntry entry{row.dirty_since, row.path, row.checksum_sha_256, std::nullopt};
        if (row.dirty_by) entry.dirty_by = identity_hex(*row.dirty_by);
        by_key_[key][row.path] = std::move(entry);
        return;
    }
    auto it = by_key_.find(key);
    if (it == by_key_.end()) return;
    it->second.erase(row.path);
    if (it->second.empty()) by_key_.erase(it);
}

void DirtyEntryIndex::remove(const ManifestEntryRow& row) {
    std::lock_guard lock(mutex_);
    auto it = by_key_.find(Key{row.world_guid, row.branch});
    if (it == by_key_.end()) return;
    it->second.erase(row.path);
    if (it->second.empty()) by_key_.erase(it);
}

std::optional<std::vector<DirtyEntry>> DirtyEntryIndex::entries(const std::string& world_guid,
                                                                const std::string& branch) const {
    std::lock_guard lock(mutex_);
    auto it = by_key_.find(Key{world_guid, branch});
    if (it == by_key_.end()) return std::nullopt;
    std::vector<DirtyEntry> out;
    out.reserve(it->second.size());
    for (const auto& [path, entry] : it->second)
        out.push_back(entry);
    return out;
}

void IgnoreFileIndex::upsert(const ManifestEntryRow& row) {
    if (is_ignore_file_path(row.path) && row.kind != "tombstone") {
        std::lock_guard lock(mutex_);
        by_key_[Key{row.world_guid, row.branch}].insert(row.path);
        return;
    }
    erase(row);
}

void IgnoreFileIndex::remove(const ManifestEntryRow& row) {
    if (is_ignore_file_path(row.path)) erase(row);
}

void IgnoreFileIndex::erase(const ManifestEntryRow& row) {
    std::lock_guard lock(mutex_);
    auto it = by_key_.find(Key{row.world_guid, row.branch});
    if (it == by_key_.end()) return;
    it->second.erase(row.path);
    if (it->second.empty()) by_key_.erase(it);
}

std::optional<std::vector<std::string>> IgnoreFileIndex::paths(const std::string& world_guid,
                                                               const std::string& branch) const {
    std::lock_guard lock(mutex_);
    auto it = by_key_.find(Key{world_guid, branch});
    if (it == by_key_.end()) return std::nullopt;
    return std::vector<std::string>(it->second.begin(), it->second.end());
}

void ManifestIndexes::on_insert(const ManifestEntryRow& row) const {
    dirty->upsert(row);
    ignore_files->upsert(row);
}

void ManifestIndexes::on_delete(const ManifestEntryRow& row) const {
    dirty->remove(row);
    ignore_files->remove(row);
}

void ManifestIndexes::on_update(const ManifestEntryRow& old_row,
                                const ManifestEntryRow& new_row) const {
    dirty->remove(old_row);
    dirty->upsert(new_row);
    ignore_files->remove(old_row);
    ignore_files->upsert(new_row);
}

void ManifestIndexes::attach(const TableHandle<ManifestEntryRow>& manifest) const {
    ManifestIndexes self = *this;  // shares the two indexes
    manifest.on_insert([self](const ManifestEntryRow& row) { self.on_insert(row); });
    manifest.on_delete([self](const ManifestEntryRow& row) { self.on_delete(row); });
    manifest.on_update([self](const ManifestEntryRow& old_row, const ManifestEntryRow& new_row) {
        self.on_update(old_row, new_row);
    });
}

}  // namespace vorn::world_module
