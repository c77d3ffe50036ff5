#include "vorn_vfs/scene_vfs.hpp"

namespace vorn::vfs {

void SceneVfs::insert_module_record(ModuleRecord record) {
    std::lock_guard lock(module_index_lock_);
    std::string key = record.key;
    module_index_.insert_or_assign(std::move(key), std::move(record));
}

std::optional<ModuleRecord> SceneVfs::module_record(const std::string& key) const {
    std::lock_guard lock(module_index_lock_);
    auto found = module_index_.find(key);
    if (found == module_index_.end()) return std::nullopt;
    return found->second;
}

}  // namespace vorn::vfs
