#pragma once
// The per-entity records that readers outside the world (the live-state projection, the
// transform callbacks) consult: shared behind a read-write lock, written by the spawn
// callbacks and the despawn pipeline, each write under the write lock for one short update.

#include <array>
#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>

namespace vorn::engine {

struct EntityRecord {
    std::string id;
    std::string name;
    std::optional<std::string> parent_id;
    std::string scene_owner;
    std::optional<std::string> layer_name;  // the owning layer's name
    bool hidden = false;
    std::array<float, 3> translation{0, 0, 0};
    std::array<float, 4> rotation{0, 0, 0, 1};  // x, y, z, w
    std::array<float, 3> scale{1, 1, 1};
};

struct EntityRecords {
    std::shared_mutex lock;
    std::unordered_map<std::string, EntityRecord> records;
    // The map's size, stored under the write lock: a remove from an empty table, as every
    // despawn in a world that keeps no records makes, takes no lock.
    std::atomic<std::size_t> count{0};
};

struct EntityRecordTable {
    std::shared_ptr<EntityRecords> shared = std::make_shared<EntityRecords>();

    // Replaces any record under the same id.
    void insert(EntityRecord record) const {
        std::unique_lock guard(shared->lock);
        std::string id = record.id;
        shared->records.insert_or_assign(std::move(id), std::move(record));
        shared->count.store(shared->records.size(), std::memory_order_relaxed);
    }
    // True when a record was there.
    bool remove(const std::string& id) const {
        if (shared->count.load(std::memory_order_relaxed) == 0) return false;
        std::unique_lock guard(shared->lock);
        const bool removed = shared->records.erase(id) > 0;
        shared->count.store(shared->records.size(), std::memory_order_relaxed);
        return removed;
    }
    std::optional<EntityRecord> find(const std::string& id) const {
        std::shared_lock guard(shared->lock);
        auto it = shared->records.find(id);
        if (it == shared->records.end()) return std::nullopt;
        return it->second;
    }
};

}  // namespace vorn::engine
