#include "ecs/detail/storage.hpp"

#include "storage_inline.hpp"

#include <algorithm>
#include <cstring>
#include <map>
#include <new>
#include <utility>

namespace ecs::detail {

ComponentInfo make_component_info(std::string name, TypeKey type, size_t size, size_t align,
                                  bool trivially_relocatable,
                                  void (*move_construct)(void* dst, void* src),
                                  void (*destroy)(void* value)) {
    ComponentInfo info;
    info.name = name.empty() ? std::string(type.name()) : std::move(name);
    info.type = type;
    info.size = size;
    info.align = align;
    info.trivially_relocatable = trivially_relocatable;
    info.move_construct = move_construct;
    info.destroy = destroy;
    return info;
}

namespace {

// Cache-line aligned, so that vectorised loops over the values start on a line.
constexpr size_t kLine = 64;

std::byte* allocate(size_t bytes, size_t align) {
    return static_cast<std::byte*>(
        ::operator new (bytes, std::align_val_t{std::max(align, kLine)}));
}

void deallocate(std::byte* data, size_t align) {
    ::operator delete (data, std::align_val_t{std::max(align, kLine)});
}

}  // namespace

// ---- Shared sets of components ------------------------------------------------------

// The sets by their ids, for the transitions and spawns that find no edge to follow.
struct SlotComponents::Lookup {
    std::map<std::vector<uint32_t>, uint32_t> sets;
};

// The transitions a set remembers: enough for the few components an entity gains and loses
// in turn; a set that sees more forgets the oldest and finds it through the lookup again.
constexpr size_t kEdges = 8;

SlotComponents::SlotComponents() : sets_(1), lookup_(std::make_unique<Lookup>()) {}

SlotComponents::~SlotComponents() = default;

bool SlotComponents::lists_high(uint32_t set, uint32_t id) const {
    const std::vector<uint32_t>& ids = sets_[set].ids;
    return std::binary_search(ids.begin(), ids.end(), id);
}

uint32_t SlotComponents::acquire(const uint32_t* ids, size_t count) {
    if (count == 0) return 0;
    std::vector<uint32_t> key(ids, ids + count);
    auto found = lookup_->sets.find(key);
    if (found != lookup_->sets.end()) {
        ++sets_[found->second].users;
        return found->second;
    }
    uint32_t set;
    if (!free_sets_.empty()) {
        set = free_sets_.back();
        free_sets_.pop_back();
    } else {
        set = static_cast<uint32_t>(sets_.size());
        sets_.emplace_back();
    }
    sets_[set].ids = key;
    sets_[set].storages.clear();
    for (uint32_t id : key)
        sets_[set].storages.push_back(id < storage_by_id_.size() ? storage_by_id_[id] : nullptr);
    sets_[set].users = 1;
    sets_[set].low = 0;
    for (uint32_t id : key)
        if (id < 64) sets_[set].low |= uint64_t{1} << id;
    lookup_->sets.emplace(std::move(key), set);
    return set;
}

void SlotComponents::add_storage(uint32_t id, ComponentStorage* storage) {
    if (id >= storage_by_id_.size()) storage_by_id_.resize(size_t{id} + 1, nullptr);
    storage_by_id_[id] = storage;
}

void SlotComponents::drop_set(uint32_t set) {
    Set& gone = sets_[set];
    lookup_->sets.erase(gone.ids);
    gone.ids.clear();
    gone.storages.clear();
    gone.edges.clear();
    gone.next_edge = 0;
    ++gone.generation;  // edges elsewhere that lead here no longer match
    recent_.fill(Recent{});
    free_sets_.push_back(set);
}

void SlotComponents::grow_slots(uint32_t slot) {
    by_slot_.resize(std::max<size_t>(size_t{slot} + 1, by_slot_.size() * 2), 0);
}

void SlotComponents::add(uint32_t slot, uint32_t id) {
    move_slot(slot, id, true);
}

void SlotComponents::drop(uint32_t slot, uint32_t id) {
    if (slot >= by_slot_.size()) return;
    move_slot(slot, id, false);
}

void SlotComponents::move_slot_by_edges(uint32_t slot, uint32_t id, bool add) {
    const uint32_t from = by_slot_[slot];
    const uint32_t step = id * 2 + (add ? 1 : 0);
    for (const Edge& edge : sets_[from].edges) {
        if (edge.step != step) continue;
        if (sets_[edge.target].generation != edge.generation) break;
        hold(edge.target);
        by_slot_[slot] = edge.target;
        // Before the release, which may drop the source and with it every recent transition.
        recent_[recent_slot(from, step)] = Recent{from, step, edge.target};
        release(from);
        return;
    }
    std::vector<uint32_t> next = sets_[from].ids;
    auto at = std::lower_bound(next.begin(), next.end(), id);
    const bool present = at != next.end() && *at == id;
    if (present == add) return;
    if (add) {
        next.insert(at, id);
    } else {
        next.erase(at);
    }
    const uint32_t target = acquire(next.data(), next.size());
    // acquire may have grown the sets: look the source up again.
    Set& source = sets_[from];
    const Edge edge{step, target, sets_[target].generation};
    auto stale = std::find_if(source.edges.begin(), source.edges.end(),
                              [&](const Edge& e) { return e.step == step; });
    if (stale != source.edges.end()) {
        *stale = edge;
    } else if (source.edges.size() < kEdges) {
        source.edges.push_back(edge);
    } else {
        source.edges[source.next_edge] = edge;
        source.next_edge = (source.next_edge + 1) % kEdges;
    }
    by_slot_[slot] = target;
    recent_[recent_slot(from, step)] = Recent{from, step, target};
    release(from);
}

// ---- Component storage ----------------------------------------------------------------

ComponentStorage::ComponentStorage(const ComponentInfo& info, SlotComponents* slots, uint32_t id)
    : info_(&info),
      slots_(slots),
      id_(id),
      value_size_(static_cast<uint32_t>(info.size)),
      plain_(info.trivially_relocatable) {
    if (slots_) slots_->add_storage(id, this);
}

ComponentStorage::~ComponentStorage() {
    if (!plain_) {
        for (uint32_t i = 0; i < size(); ++i)
            info_->destroy(value_at(i));
    }
    if (data_) deallocate(data_, info_->align);
    if (rows_) deallocate(reinterpret_cast<std::byte*>(rows_), alignof(DenseRow));
    delete[] sparse_;
}

void ComponentStorage::grow(size_t wanted) {
    if (wanted <= capacity_) return;
    size_t capacity = std::max<size_t>({wanted, size_t{capacity_} * 2, 16});
    // Zero-sized components still need distinct addresses for placement new.
    size_t element = std::max<size_t>(value_size_, 1);
    std::byte* fresh = allocate(capacity * element, info_->align);
    auto* rows =
        reinterpret_cast<DenseRow*>(allocate(capacity * sizeof(DenseRow), alignof(DenseRow)));
    if (data_) {
        if (plain_) {
            std::memcpy(fresh, data_, size_t{size()} * value_size_);
        } else {
            for (uint32_t i = 0; i < size(); ++i) {
                void* src = value_at(i);
                info_->move_construct(fresh + size_t{i} * value_size_, src);
                info_->destroy(src);
            }
        }
        deallocate(data_, info_->align);
    }
    if (rows_) {
        std::memcpy(rows, rows_, size_t{size()} * sizeof(DenseRow));
        deallocate(reinterpret_cast<std::byte*>(rows_), alignof(DenseRow));
    }
    data_ = fresh;
    rows_ = rows;
    capacity_ = static_cast<uint32_t>(capacity);
}

void ComponentStorage::grow_sparse(uint32_t entity_index) {
    const size_t size = std::max<size_t>(size_t{entity_index} + 1, size_t{sparse_size_} * 2);
    auto* fresh = new uint32_t[size];
    if (sparse_size_ > 0) std::memcpy(fresh, sparse_, size_t{sparse_size_} * sizeof(uint32_t));
    std::fill(fresh + sparse_size_, fresh + size, npos);
    delete[] sparse_;
    sparse_ = fresh;
    sparse_size_ = static_cast<uint32_t>(size);
}

void ComponentStorage::make_room(uint32_t entity_index) {
    if (entity_index >= sparse_size_) grow_sparse(entity_index);
    if (size_ == capacity_) grow(size_t{size_} + 1);
}

void ComponentStorage::note_placed(Tick tick) {
    if (size_ == 0) {
        newest_.added = newest_.changed = tick;
    } else {
        note_change(newest_.added, tick);
        note_change(newest_.changed, tick);
    }
}

void ComponentStorage::shorten_run(uint32_t last) {
    if (last >= run_end_) {
        settle_run();
    } else {
        run_end_ = last;
    }
}

void ComponentStorage::place_boxed(Entity entity, void* src, Tick tick) {
    const uint32_t dense = size_;
    // Moved in first: should the move throw, the storage does not yet count a slot that
    // holds nothing.
    info_->move_construct(data_ + size_t{dense} * value_size_, src);
    rows_[dense] = DenseRow{entity, tick, tick};
    sparse_[entity.index] = dense;
    size_ = dense + 1;
    ++version_;
}

void ComponentStorage::take_out_boxed(Entity entity, uint32_t dense, void* dst) {
    const uint32_t last = size_ - 1;
    void* const slot = value_at(dense);
    void* const tail = dense != last ? value_at(last) : nullptr;
    if (dst) info_->move_construct(dst, slot);
    info_->destroy(slot);
    if (tail) {
        info_->move_construct(slot, tail);
        info_->destroy(tail);
    }
    size_ = last;
    ++version_;
    sparse_[entity.index] = npos;
    if (tail) {
        const DenseRow moved = rows_[last];
        rows_[dense] = moved;
        sparse_[moved.entity.index] = dense;
    }
}

uint32_t ComponentStorage::insert(Entity entity, void* src, Tick tick, bool* replaced) {
    return insert_inline(entity, src, tick, replaced);
}

uint32_t ComponentStorage::place(Entity entity, void* src, Tick tick, bool* replaced) {
    return place_inline(entity, src, tick, replaced);
}

bool ComponentStorage::remove(Entity entity, void* dst) {
    return remove_inline(entity, dst);
}

void ComponentStorage::clamp_ticks(Tick now) {
    settle_run();
    for (uint32_t i = 0; i < size_; ++i) {
        for (Tick* t : {&rows_[i].added, &rows_[i].changed}) {
            if (now - *t > kMaxChangeAge) *t = now - kMaxChangeAge;
        }
    }
    for (Tick* t : {&newest_.added, &newest_.changed}) {
        if (now - *t > kMaxChangeAge) *t = now - kMaxChangeAge;
    }
}

uint32_t ComponentStorage::aligned_prefix(const ComponentStorage& other) const {
    Alignment* cached = nullptr;
    for (Alignment& a : alignments_) {
        if (a.other == &other) cached = &a;
    }
    if (cached && cached->version == version_ && cached->other_version == other.version_)
        return cached->prefix;
    uint32_t n = std::min(size(), other.size());
    uint32_t prefix = 0;
    while (prefix < n && rows_[prefix].entity == other.rows_[prefix].entity)
        ++prefix;
    if (!cached) cached = &alignments_.emplace_back();
    *cached = Alignment{&other, version_, other.version_, prefix};
    return prefix;
}

}  // namespace ecs::detail
