#pragma once
// The script entity cache's shared rows: what scripts read of an entity's transform and
// parent before the world changes. Shared behind a read-write lock; writers take the write
// lock for one short update.

#include <array>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>

namespace vorn::engine {

struct CachedEntityRecord {
    std::optional<std::array<float, 3>> position;
    std::optional<std::array<float, 4>> rotation;  // x, y, z, w
    std::optional<std::array<float, 3>> scale;
    std::optional<std::string> parent_id;
};

struct EntityCacheRows {
    std::shared_mutex lock;
    std::unordered_map<std::string, CachedEntityRecord> records;
};

struct EntityCacheSnapshot {
    std::shared_ptr<EntityCacheRows> rows = std::make_shared<EntityCacheRows>();
};

}  // namespace vorn::engine
