#pragma once
// The storage's per-value placement and removal, inline for the library's own callers: a
// spawn or a despawn runs them once per component of the entity, and as calls each paid for
// its frame and for reloading the storage's fields that the loop around it already had.

#include <cstring>
#include <utility>

#include "ecs/detail/storage.hpp"

namespace ecs::detail {

// A plain value's bytes, copied without a call for the usual small sizes: two overlapping
// moves of the widest fitting width cover any length between that width and twice it. The
// two places never overlap (values move between distinct slots and buffers), so each move
// goes straight from source to destination.
template <size_t W>
[[gnu::always_inline]] inline void copy_pair(std::byte* dst, const std::byte* src, size_t n) {
    std::memcpy(dst, src, W);
    std::memcpy(dst + n - W, src + n - W, W);
}

[[gnu::always_inline]] inline void copy_plain(void* to, const void* from, size_t n) {
    auto* dst = static_cast<std::byte*>(to);
    const auto* src = static_cast<const std::byte*>(from);
    if (n >= 32) {
        if (n <= 64) return copy_pair<32>(dst, src, n);
        std::memcpy(dst, src, n);
    } else if (n >= 8) {
        if (n >= 16) return copy_pair<16>(dst, src, n);
        copy_pair<8>(dst, src, n);
    } else if (n >= 4) {
        copy_pair<4>(dst, src, n);
    } else {
        for (size_t i = 0; i < n; ++i)
            dst[i] = src[i];
    }
}

// All forced inline: in the library's one compiled batch the compiler's growth limits left
// them as calls, each paying for its frame in the loops that run them per component.
// Both placement and removal read the storage's fields into locals and write them before a
// plain value's bytes move: those bytes are stored through byte pointers, which may alias
// anything, and each store made the compiler load every field after it again.
[[gnu::always_inline]] inline void ComponentStorage::place_plain(Entity entity, const void* src,
                                                                Tick tick) {
    const uint32_t dense = size_;
    const uint32_t value_size = value_size_;
    std::byte* const at = data_ + size_t{dense} * value_size;
    rows_[dense] = DenseRow{entity, tick, tick};
    sparse_[entity.index] = dense;
    size_ = dense + 1;
    ++version_;
    copy_plain(at, src, value_size);
}

[[gnu::always_inline]] inline void ComponentStorage::place_new(Entity entity, void* src, Tick tick) {
    if (entity.index >= sparse_size_ || size_ == capacity_) [[unlikely]]
        make_room(entity.index);
    // Values placed in a run share their tick: after the first, both newest ticks already
    // hold it, and one compare stands for the two updates. An empty storage's newest ticks
    // mean nothing: those that happen to be the tick already are as true as any.
    if (newest_ticks() != tick_pair(tick)) [[unlikely]]
        note_placed(tick);
    // A value that is not plain goes the whole way out of line: its move is a call anyway.
    if (!plain_) [[unlikely]]
        return place_boxed(entity, src, tick);
    place_plain(entity, src, tick);
}

[[gnu::always_inline]] inline bool ComponentStorage::take_out(Entity entity, uint32_t dense, void* dst) {
    if (dense == npos) return false;
    DenseRow* const rows = rows_;
    if (rows[dense].entity.to_bits() != entity.to_bits()) return false;  // one compare, not two
    const uint32_t last = size_ - 1;
    // The run of marked ticks survives unless the value moving in comes from past its end.
    if (dense < run_end_) [[unlikely]]
        shorten_run(last);
    // A value that is not plain moves through the info's functions, which may run code of
    // the component's own: out of line, while the bookkeeping still describes the values.
    if (!plain_) [[unlikely]] {
        take_out_boxed(entity, dense, dst);
        return true;
    }
    // A plain value moves as its bytes and needs no destruction. The last row moves into the
    // hole even when it is the hole: one path, and the entity's own entry is cleared after.
    const uint32_t value_size = value_size_;
    std::byte* const data = data_;
    uint32_t* const sparse = sparse_;
    const DenseRow moved = rows[last];
    size_ = last;
    ++version_;
    rows[dense] = moved;
    sparse[moved.entity.index] = dense;
    sparse[entity.index] = npos;
    std::byte* const slot = data + size_t{dense} * value_size;
    if (dst) copy_plain(dst, slot, value_size);
    if (dense != last) copy_plain(slot, data + size_t{last} * value_size, value_size);
    return true;
}

[[gnu::always_inline]] inline void SlotComponents::assign(uint32_t slot, uint32_t set) {
    slots_for(slot);
    release(std::exchange(by_slot_[slot], set));
}

[[gnu::always_inline]] inline void SlotComponents::assign_fresh(uint32_t slot, uint32_t set) {
    slots_for(slot);
    by_slot_[slot] = set;
}

[[gnu::always_inline]] inline uint32_t SlotComponents::take(uint32_t slot) {
    if (slot >= by_slot_.size()) return 0;
    return std::exchange(by_slot_[slot], 0);
}

[[gnu::always_inline]] inline void SlotComponents::move_slot(uint32_t slot, uint32_t id, bool add) {
    slots_for(slot);
    const uint32_t from = by_slot_[slot];
    const uint32_t step = id * 2 + (add ? 1 : 0);
    const Recent& recent = recent_[recent_slot(from, step)];
    if (recent.from == from && recent.step == step) [[likely]] {
        const uint32_t target = recent.target;
        hold(target);
        by_slot_[slot] = target;
        release(from);
        return;
    }
    move_slot_by_edges(slot, id, add);
}

[[gnu::always_inline]] inline uint32_t ComponentStorage::place_inline(Entity entity, void* src,
                                                                     Tick tick, bool* replaced) {
    const uint32_t dense = index_of(entity.index);
    if (dense != npos && rows_[dense].entity == entity) {
        void* slot = value_at(dense);
        if (plain_) {
            copy_plain(slot, src, value_size_);
        } else {
            info_->destroy(slot);
            info_->move_construct(slot, src);
        }
        set_changed(dense, tick);
        *replaced = true;
        return dense;
    }
    place_new(entity, src, tick);
    *replaced = false;
    return size_ - 1;
}

[[gnu::always_inline]] inline uint32_t ComponentStorage::insert_inline(Entity entity, void* src,
                                                                      Tick tick, bool* replaced) {
    bool had = false;
    const uint32_t dense = place_inline(entity, src, tick, &had);
    if (!had && slots_) slots_->move_slot(entity.index, id_, true);
    if (replaced) *replaced = had;
    return dense;
}

[[gnu::always_inline]] inline bool ComponentStorage::remove_inline(Entity entity, void* dst) {
    if (!take_out(entity, index_of(entity.index), dst)) return false;
    if (slots_ && entity.index < slots_->by_slot_.size()) slots_->move_slot(entity.index, id_, false);
    return true;
}

[[gnu::always_inline]] inline bool ComponentStorage::remove_unlisted(Entity entity) {
    return take_out(entity, index_of(entity.index), nullptr);
}

}  // namespace ecs::detail
