#pragma once
// A sparse set of one component type: values packed densely for iteration, with a
// sparse table from entity index to dense position for O(1) lookup, add and remove.
// Removal swaps the last element into the hole, so dense order is not stable.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "ecs/component.hpp"
#include "ecs/entity.hpp"

namespace ecs::detail {

struct RemovalLog;
class ComponentStorage;

// For each entity slot, the set of storages holding a value for it, so that despawning an
// entity or listing its components visits only its own storages. Entities made alike share
// one set (its ids ascending), and a slot keeps only the set's number: a spawn writes one word
// instead of a list per slot, and the lists it reads are the few shared ones, always in cache.
// Sets are counted by their users and dropped when the last one goes. The storages keep
// the slots' sets themselves, because queries and commands insert and remove through them
// directly, not only through the world.
class SlotComponents {
  public:
    SlotComponents();
    ~SlotComponents();
    SlotComponents(const SlotComponents&) = delete;
    SlotComponents& operator=(const SlotComponents&) = delete;

    void add(uint32_t slot, uint32_t id);
    void drop(uint32_t slot, uint32_t id);
    [[gnu::always_inline]] uint32_t set_of(uint32_t slot) const { return slot < by_slot_.size() ? by_slot_[slot] : 0; }
    const uint32_t* begin(uint32_t slot) const { return sets_[set_of(slot)].ids.data(); }
    size_t count(uint32_t slot) const { return sets_[set_of(slot)].ids.size(); }
    const std::vector<uint32_t>& ids(uint32_t set) const { return sets_[set].ids; }
    // The storages of the set's ids, in the same order: a despawn walks them without going
    // through the world's table of storages for each.
    ComponentStorage* const* storages(uint32_t set) const { return sets_[set].storages.data(); }
    // Called by each storage made with this list: sets made from then on know it.
    void add_storage(uint32_t id, ComponentStorage* storage);
    // Bit i set: the set lists id i < 64.
    [[gnu::always_inline]] uint64_t low_ids(uint32_t set) const { return sets_[set].low; }
    // The lowest ids (the hierarchy's own components among them) are answered from a mask.
    [[gnu::always_inline]] bool lists(uint32_t set, uint32_t id) const {
        return id < 64 ? (sets_[set].low >> id) & 1 : lists_high(set, id);
    }

    // The set of exactly `ids` (ascending, no repeats), held once for the caller: it passes
    // the hold on with assign or lets it go with release.
    uint32_t acquire(const uint32_t* ids, size_t count);
    [[gnu::always_inline]] void hold(uint32_t set) {
        if (set != 0) ++sets_[set].users;
    }
    [[gnu::always_inline]] void release(uint32_t set) {
        if (set != 0 && --sets_[set].users == 0) drop_set(set);
    }
    // Gives an empty slot the set, with the caller's hold on it. Inline in the library's
    // sources (storage_inline.hpp), as are take and the transitions: a spawn, a despawn and
    // each added or removed component make one of them.
    inline void assign(uint32_t slot, uint32_t set);
    // assign for a slot just handed out, which holds no set: a free slot never keeps one.
    inline void assign_fresh(uint32_t slot, uint32_t set);
    // Empties the slot and hands its set over, still held, for a caller that is about to
    // remove every value (the removals then find nothing left to drop); release it after.
    inline uint32_t take(uint32_t slot);
    // take for a caller that has read the slot's set already.
    [[gnu::always_inline]] void clear(uint32_t slot, uint32_t set) {
        if (set != 0) by_slot_[slot] = 0;
    }

  private:
    friend class ComponentStorage;  // its inline inserts and removals take the transitions

    // A transition seen before: the set reached by adding (or dropping) one id. Checked
    // against the target's generation, as a dropped set's number is reused.
    struct Edge {
        uint32_t step;  // the id, doubled, plus one for an addition
        uint32_t target;
        uint32_t generation;
    };
    struct Set {
        std::vector<uint32_t> ids;
        std::vector<ComponentStorage*> storages;  // by ids, while every id has its storage
        uint64_t low = 0;  // bit i: id i < 64 is listed
        uint32_t users = 0;
        uint32_t generation = 0;
        uint32_t next_edge = 0;
        std::vector<Edge> edges;
    };
    struct Lookup;

    // A transition taken lately: the set reached from `from` by `step` (as in Edge).
    struct Recent {
        uint32_t from = UINT32_MAX;
        uint32_t step = 0;
        uint32_t target = 0;
    };
    static constexpr size_t kRecent = 64;
    static size_t recent_slot(uint32_t from, uint32_t step) {
        return ((from * 0x9E3779B1u) ^ step) % kRecent;
    }

    [[gnu::always_inline]] void slots_for(uint32_t slot) {
        if (slot >= by_slot_.size()) [[unlikely]]
            grow_slots(slot);
    }
    void grow_slots(uint32_t slot);
    inline void move_slot(uint32_t slot, uint32_t id, bool add);
    void move_slot_by_edges(uint32_t slot, uint32_t id, bool add);
    bool lists_high(uint32_t set, uint32_t id) const;
    void drop_set(uint32_t set);

    std::vector<uint32_t> by_slot_;
    std::vector<Set> sets_;  // sets_[0] is the empty set, never dropped
    std::vector<uint32_t> free_sets_;
    std::vector<ComponentStorage*> storage_by_id_;
    std::unique_ptr<Lookup> lookup_;
    // The latest transitions by source and step: changes mostly repeat a few (a marker added
    // to many entities, then taken off them), and here one probe finds them, where the
    // source's edges cost a walk and a check of the target's generation. Emptied whenever a
    // set is dropped, as its number may come back for another set.
    std::array<Recent, kRecent> recent_{};
};

// One dense position's bookkeeping: whose value it holds, when it was added and when last
// changed, side by side so that adding or removing a value writes one line for all three.
struct DenseRow {
    Entity entity;
    Tick added;
    Tick changed;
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
    // The world's logs of this type's removals (despawns included) and of its removals from
    // entities that stay, kept beside the arrays so that a removal finds out whether anyone
    // reads them from the storage it already has in hand.
    RemovalLog* removal_log() const { return removal_log_; }
    RemovalLog* detach_log() const { return detach_log_; }
    void set_logs(RemovalLog* removals, RemovalLog* detaches) {
        removal_log_ = removals;
        detach_log_ = detaches;
    }
    uint32_t size() const { return size_; }

    [[gnu::always_inline]] uint32_t index_of(uint32_t entity_index) const {
        return entity_index < sparse_size_ ? sparse_[entity_index] : npos;
    }
    bool contains(Entity entity) const {
        uint32_t i = index_of(entity.index);
        return i != npos && rows_[i].entity == entity;
    }

    const uint32_t* sparse() const { return sparse_; }
    uint32_t sparse_size() const { return sparse_size_; }
    const DenseRow* rows() const { return rows_; }
    Entity entity_at(uint32_t dense) const { return rows_[dense].entity; }
    void* value_at(uint32_t dense) { return data_ + size_t{dense} * value_size_; }
    const void* value_at(uint32_t dense) const { return data_ + size_t{dense} * value_size_; }
    template <class T>
    T* typed() {
        return reinterpret_cast<T*>(data_);
    }

    // Change ticks. A query that writes every value of a leading run of the array marks
    // the run at once (mark_changed_prefix) instead of storing one tick per value: the
    // run's tick stands for the stored ticks until something writes a single tick,
    // moves a value into the run or clamps, which first writes the run's tick out.
    ComponentTicks ticks_at(uint32_t dense) const {
        return {rows_[dense].added, changed_at(dense)};
    }
    Tick added_at(uint32_t dense) const { return rows_[dense].added; }
    Tick changed_at(uint32_t dense) const {
        return dense < run_end_ ? run_tick_ : rows_[dense].changed;
    }
    void set_changed(uint32_t dense, Tick tick) {
        if (dense < run_end_) settle_run();
        rows_[dense].changed = tick;
        note_change(newest_.changed, tick);
    }
    void mark_changed_prefix(uint32_t count, Tick tick) {
        if (count < run_end_) settle_run();
        run_tick_ = tick;
        run_end_ = count;
        if (count > 0) note_change(newest_.changed, tick);
    }
    // For loops that store ticks one by one: settles the run first. Whoever writes a tick
    // through the rows reports it to note_written().
    DenseRow* rows_for_write() {
        settle_run();
        return rows_;
    }
    void note_written(Tick tick) { note_change(newest_.changed, tick); }
    uint32_t run_end() const { return run_end_; }
    Tick run_tick() const { return run_tick_; }

    // The newest tick any value was added or changed at, so that a query filtering on
    // changes skips a storage where nothing happened since its system's last run. Kept
    // within the comparable age by clamp_ticks; meaningless while the storage is empty.
    Tick newest_added() const { return newest_.added; }
    Tick newest_changed() const { return newest_.changed; }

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
    inline uint32_t place_inline(Entity entity, void* src, Tick tick, bool* replaced);
    // place for an entity known to have no value here yet (one just spawned). Defined in
    // the library's sources (storage_inline.hpp), for the spawn that inlines it.
    inline void place_new(Entity entity, void* src, Tick tick);
    // place_new's plain case with nothing to do besides placing: the entity's index within
    // the table, room for one more value, a plain value, and the tick the newest ticks hold.
    // A spawn checks this first and places with place_plain, whose loop then makes no calls.
    [[gnu::always_inline]] bool takes_plain(uint32_t entity_index, uint64_t ticks) const {
        return entity_index < sparse_size_ && size_ < capacity_ && plain_ &&
               newest_ticks() == ticks;
    }
    static uint64_t tick_pair(Tick tick) { return uint64_t{tick} << 32 | tick; }
    inline void place_plain(Entity entity, const void* src, Tick tick);

    // Moves the entity's value out into `dst` (uninitialised memory of the component's
    // size), or destroys it when `dst` is null. False when the entity has no value.
    bool remove(Entity entity, void* dst = nullptr);
    // insert and remove as the library's sources inline them (storage_inline.hpp), for the
    // world's own inserts and removals.
    inline uint32_t insert_inline(Entity entity, void* src, Tick tick, bool* replaced);
    inline bool remove_inline(Entity entity, void* dst);
    // remove for a caller that has taken the entity's slot list itself (a despawn); inlined
    // into it as place_new is.
    inline bool remove_unlisted(Entity entity);

    void clamp_ticks(Tick now);

  private:
    // Ticks only move forward, but a clamped value may lag behind: keep the later one.
    static void note_change(Tick& newest, Tick tick) {
        if (static_cast<int32_t>(tick - newest) > 0) newest = tick;
    }
    // Both newest ticks in one word, so that a placement compares once.
    uint64_t newest_ticks() const {
        static_assert(sizeof(NewestTicks) == sizeof(uint64_t));
        uint64_t both;
        std::memcpy(&both, &newest_, sizeof both);
        return both;
    }
    void grow(size_t wanted);
    void grow_sparse(uint32_t entity_index);
    // place_new's first value for an entity index past the table, or one past the capacity.
    void make_room(uint32_t entity_index);
    inline bool take_out(Entity entity, uint32_t dense, void* dst);
    // place_new and take_out for a value that is not plain, moved through the info's functions.
    void place_boxed(Entity entity, void* src, Tick tick);
    void take_out_boxed(Entity entity, uint32_t dense, void* dst);
    // place_new's update of the newest ticks, when the tick is not the one they hold.
    void note_placed(Tick tick);
    // take_out of a value inside the run of marked ticks, `last` being the value moving in.
    void shorten_run(uint32_t last);
    void settle_run() {
        for (uint32_t i = 0; i < run_end_; ++i)
            rows_[i].changed = run_tick_;
        run_end_ = 0;
    }

    const ComponentInfo* info_;
    SlotComponents* slots_;
    RemovalLog* removal_log_ = nullptr;
    RemovalLog* detach_log_ = nullptr;
    uint32_t id_;
    // Copied out of the info, which lives elsewhere: a placement reads only this storage.
    uint32_t value_size_;
    bool plain_;
    uint32_t size_ = 0;
    uint32_t capacity_ = 0;
    std::byte* data_ = nullptr;
    DenseRow* rows_ = nullptr;
    // A plain array and its length rather than a vector: a placement checks the bound with one
    // compare of a field it loads anyway, where a vector's size is two loads and a division.
    uint32_t* sparse_ = nullptr;
    uint32_t sparse_size_ = 0;
    uint64_t version_ = 0;
    uint32_t run_end_ = 0;  // rows_[0, run_end_).changed all stand for run_tick_
    Tick run_tick_ = 0;
    struct NewestTicks {
        Tick added = 0;
        Tick changed = 0;
    } newest_;

    struct Alignment {
        const ComponentStorage* other;
        uint64_t version, other_version;
        uint32_t prefix;
    };
    mutable std::vector<Alignment> alignments_;
};

}  // namespace ecs::detail
