#pragma once
// A sparse set of one component type: values packed densely for iteration, with a
// sparse table from entity index to dense position for O(1) lookup, add and remove.
// Removal swaps the last element into the hole, so dense order is not stable.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "ecs/component.hpp"
#include "ecs/entity.hpp"

namespace ecs::detail {

// For each entity slot, the ids of the storages holding a value for it, ascending, so that
// despawning an entity or listing its components visits only its own storages. The
// storages keep it themselves, because queries and commands insert and remove through
// them directly, not only through the world.
class SlotComponents {
  public:
    void add(uint32_t slot, uint32_t id);
    void drop(uint32_t slot, uint32_t id);
    const uint32_t* begin(uint32_t slot) const {
        return slot < by_slot_.size() ? by_slot_[slot].data() : nullptr;
    }
    size_t count(uint32_t slot) const { return slot < by_slot_.size() ? by_slot_[slot].size() : 0; }
    // Empties the slot's list and hands it over, for a caller that is about to remove
    // every value (the removals then find nothing left to drop); give_back returns the
    // emptied list so its room is reused by the next entity in the slot.
    std::vector<uint32_t> take(uint32_t slot);
    void give_back(uint32_t slot, std::vector<uint32_t>&& ids);
    // Sets the slot's whole list (ascending, no repeats) for a caller that placed every value
    // itself (ComponentStorage::place).
    void assign(uint32_t slot, std::vector<uint32_t>&& ids);

  private:
    std::vector<std::vector<uint32_t>> by_slot_;
};

class ComponentStorage {
  public:
    static constexpr uint32_t npos = UINT32_MAX;

    // `slots`, when given, hears of every entity gaining or losing its value here, under
    // `id`.
    explicit ComponentStorage(const ComponentInfo& info, SlotComponents* slots = nullptr,
                              uint32_t id = 0);
    ~ComponentStorage();
    ComponentStorage(const ComponentStorage&) = delete;
    ComponentStorage& operator=(const ComponentStorage&) = delete;

    const ComponentInfo& info() const { return *info_; }
    uint32_t size() const { return static_cast<uint32_t>(entities_.size()); }

    uint32_t index_of(uint32_t entity_index) const {
        return entity_index < sparse_.size() ? sparse_[entity_index] : npos;
    }
    bool contains(Entity entity) const {
        uint32_t i = index_of(entity.index);
        return i != npos && entities_[i] == entity;
    }

    const uint32_t* sparse() const { return sparse_.data(); }
    uint32_t sparse_size() const { return static_cast<uint32_t>(sparse_.size()); }
    const Entity* entities() const { return entities_.data(); }
    Entity entity_at(uint32_t dense) const { return entities_[dense]; }
    void* value_at(uint32_t dense) { return data_ + size_t{dense} * info_->size; }
    const void* value_at(uint32_t dense) const { return data_ + size_t{dense} * info_->size; }
    template <class T>
    T* typed() {
        return reinterpret_cast<T*>(data_);
    }

    // Change ticks. A query that writes every value of a leading run of the array marks
    // the run at once (mark_changed_prefix) instead of storing one tick per value: the
    // run's tick stands for the stored ticks until something writes a single tick,
    // removes a value or clamps, which first writes the run's tick out.
    ComponentTicks ticks_at(uint32_t dense) const { return {added_[dense], changed_at(dense)}; }
    Tick changed_at(uint32_t dense) const { return dense < run_end_ ? run_tick_ : changed_[dense]; }
    void set_changed(uint32_t dense, Tick tick) {
        if (dense < run_end_) settle_run();
        changed_[dense] = tick;
        note_change(newest_changed_, tick);
    }
    void mark_changed_prefix(uint32_t count, Tick tick) {
        if (count < run_end_) settle_run();
        run_tick_ = tick;
        run_end_ = count;
        if (count > 0) note_change(newest_changed_, tick);
    }
    // For loops that store ticks one by one: settles the run first. Whoever writes through
    // the pointer reports the tick to note_written().
    Tick* changed_ticks_for_write() {
        settle_run();
        return changed_.data();
    }
    void note_written(Tick tick) { note_change(newest_changed_, tick); }
    const Tick* added_ticks() const { return added_.data(); }
    const Tick* changed_ticks() const { return changed_.data(); }
    uint32_t run_end() const { return run_end_; }
    Tick run_tick() const { return run_tick_; }

    // The newest tick any value was added or changed at, so that a query filtering on
    // changes skips a storage where nothing happened since its system's last run. Kept
    // within the comparable age by clamp_ticks; meaningless while the storage is empty.
    Tick newest_added() const { return newest_added_; }
    Tick newest_changed() const { return newest_changed_; }

    // Structural changes (values added or removed, not replaced) bump the version.
    uint64_t version() const { return version_; }
    // How many leading dense positions hold the same entities here and in `other`.
    // Storages filled in the same order line up, and queries then walk them in step
    // without lookups. Cached until either side changes structure.
    uint32_t aligned_prefix(const ComponentStorage& other) const;

    // Moves the value from `src` into the entity's slot. A value already present is
    // replaced and counts as changed; a new one counts as added and changed.
    // Returns the dense position and whether the entity already had a value.
    uint32_t insert(Entity entity, void* src, Tick tick, bool* replaced = nullptr);
    // insert without telling the slot list: the caller records the entity's new component
    // itself when `replaced` comes back false.
    uint32_t place(Entity entity, void* src, Tick tick, bool* replaced);

    // Moves the entity's value out into `dst` (uninitialised memory of the component's
    // size), or destroys it when `dst` is null. False when the entity has no value.
    bool remove(Entity entity, void* dst = nullptr);
    // remove for a caller that has taken the entity's slot list itself (a despawn).
    bool remove_unlisted(Entity entity);

    void clamp_ticks(Tick now);

  private:
    // Ticks only move forward, but a clamped value may lag behind: keep the later one.
    static void note_change(Tick& newest, Tick tick) {
        if (static_cast<int32_t>(tick - newest) > 0) newest = tick;
    }
    void grow(size_t wanted);
    bool take_out(Entity entity, void* dst);
    void settle_run() {
        for (uint32_t i = 0; i < run_end_; ++i)
            changed_[i] = run_tick_;
        run_end_ = 0;
    }

    const ComponentInfo* info_;
    SlotComponents* slots_;
    uint32_t id_;
    std::byte* data_ = nullptr;
    size_t capacity_ = 0;
    std::vector<Entity> entities_;
    std::vector<Tick> added_;
    std::vector<Tick> changed_;
    std::vector<uint32_t> sparse_;
    uint64_t version_ = 0;
    uint32_t run_end_ = 0;  // changed_[0, run_end_) all stand for run_tick_
    Tick run_tick_ = 0;
    Tick newest_added_ = 0;
    Tick newest_changed_ = 0;

    struct Alignment {
        const ComponentStorage* other;
        uint64_t version, other_version;
        uint32_t prefix;
    };
    mutable std::vector<Alignment> alignments_;
};

}  // namespace ecs::detail
