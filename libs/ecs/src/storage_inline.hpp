#pragma once
// The storage's per-value placement and removal, inline for the library's own callers: a
// spawn or a despawn runs them once per component of the entity, and as calls each paid for
// its frame and for reloading the storage's fields that the loop around it already had.

#include <cstring>

#include "ecs/detail/storage.hpp"

namespace ecs::detail {

// A plain value's bytes, copied without a call for the usual small sizes: two overlapping
// moves of the widest fitting width cover any length between that width and twice it.
template <size_t W>
[[gnu::always_inline]] inline void copy_pair(std::byte* dst, const std::byte* src, size_t n) {
    std::byte head[W], tail[W];
    std::memcpy(head, src, W);
    std::memcpy(tail, src + n - W, W);
    std::memcpy(dst, head, W);
    std::memcpy(dst + n - W, tail, W);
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

inline void ComponentStorage::place_new(Entity entity, void* src, Tick tick) {
    if (entity.index >= sparse_.size() || size_ == capacity_) [[unlikely]]
        make_room(entity.index);
    if (size_ == 0) newest_added_ = newest_changed_ = tick;
    note_change(newest_added_, tick);
    note_change(newest_changed_, tick);
    const uint32_t dense = size_++;
    void* at = data_ + size_t{dense} * value_size_;
    if (plain_) {
        copy_plain(at, src, value_size_);
    } else {
        info_->move_construct(at, src);
    }
    DenseRow& row = rows_[dense];
    row.entity = entity;
    row.added = tick;
    row.changed = tick;
    ++version_;
    sparse_[entity.index] = dense;
}

inline bool ComponentStorage::take_out(Entity entity, uint32_t dense, void* dst) {
    if (dense == npos || rows_[dense].entity != entity) return false;
    const uint32_t last = size_ - 1;
    // The run of marked ticks survives unless the value moving in comes from past its end.
    if (dense < run_end_) [[unlikely]] {
        if (last >= run_end_) {
            settle_run();
        } else {
            run_end_ = last;
        }
    }
    std::byte* slot = data_ + size_t{dense} * value_size_;
    std::byte* tail = dense != last ? data_ + size_t{last} * value_size_ : nullptr;
    // A plain value moves as its bytes and needs no destruction: no calls through the info.
    if (plain_) {
        if (dst) copy_plain(dst, slot, value_size_);
        if (tail) copy_plain(slot, tail, value_size_);
    } else {
        take_out_boxed(slot, tail, dst);
    }
    if (tail) {
        rows_[dense] = rows_[last];
        sparse_[rows_[dense].entity.index] = dense;
    }
    size_ = last;
    ++version_;
    sparse_[entity.index] = npos;
    return true;
}

inline bool ComponentStorage::remove_unlisted(Entity entity) {
    return take_out(entity, index_of(entity.index), nullptr);
}

// Always inlined: as a call, the compiler takes a function of nothing but prefetches for one
// without effects and drops it.
[[gnu::always_inline]] inline void ComponentStorage::prefetch_removal(uint32_t entity_index) const {
    const uint32_t dense = index_of(entity_index);
    if (dense >= size_) return;
    const uint32_t last = size_ - 1;
    const std::byte* hole = data_ + size_t{dense} * value_size_;
    const std::byte* tail = data_ + size_t{last} * value_size_;
    __builtin_prefetch(&rows_[dense], 1);
    __builtin_prefetch(&rows_[last], 0);
    __builtin_prefetch(hole, 1);
    __builtin_prefetch(hole + value_size_ - 1, 1);
    __builtin_prefetch(tail, 0);
    __builtin_prefetch(tail + value_size_ - 1, 0);
}

}  // namespace ecs::detail
