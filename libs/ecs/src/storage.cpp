#include "ecs/detail/storage.hpp"

#include <algorithm>
#include <cstring>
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

void SlotComponents::add(uint32_t slot, uint32_t id) {
    if (slot >= by_slot_.size())
        by_slot_.resize(std::max<size_t>(size_t{slot} + 1, by_slot_.size() * 2));
    std::vector<uint32_t>& ids = by_slot_[slot];
    // Room for a typical entity at once instead of growing one id at a time: an engine entity
    // starts with nine components, so a list of eight grew once for every new slot.
    if (ids.capacity() == 0) ids.reserve(16);
    // Components usually arrive in registration order: the new id goes last, without a search
    // or the general insert.
    if (ids.empty() || ids.back() < id) {
        ids.push_back(id);
        return;
    }
    auto at = std::lower_bound(ids.begin(), ids.end(), id);
    if (at == ids.end() || *at != id) ids.insert(at, id);
}

void SlotComponents::drop(uint32_t slot, uint32_t id) {
    if (slot >= by_slot_.size()) return;
    std::vector<uint32_t>& ids = by_slot_[slot];
    auto at = std::lower_bound(ids.begin(), ids.end(), id);
    if (at != ids.end() && *at == id) ids.erase(at);
}

std::vector<uint32_t> SlotComponents::take(uint32_t slot) {
    if (slot >= by_slot_.size()) return {};
    return std::exchange(by_slot_[slot], {});
}

void SlotComponents::give_back(uint32_t slot, std::vector<uint32_t>&& ids) {
    // Something added while the list was out keeps its own list.
    if (slot >= by_slot_.size() || !by_slot_[slot].empty()) return;
    ids.clear();
    by_slot_[slot] = std::move(ids);
}

void SlotComponents::assign(uint32_t slot, std::vector<uint32_t>&& ids) {
    if (slot >= by_slot_.size())
        by_slot_.resize(std::max<size_t>(size_t{slot} + 1, by_slot_.size() * 2));
    by_slot_[slot] = std::move(ids);
}

ComponentStorage::ComponentStorage(const ComponentInfo& info, SlotComponents* slots, uint32_t id)
    : info_(&info), slots_(slots), id_(id) {}

ComponentStorage::~ComponentStorage() {
    for (uint32_t i = 0; i < size(); ++i)
        info_->destroy(value_at(i));
    if (data_) deallocate(data_, info_->align);
}

void ComponentStorage::grow(size_t wanted) {
    if (wanted <= capacity_) return;
    size_t capacity = std::max<size_t>({wanted, capacity_ * 2, 16});
    // Zero-sized components still need distinct addresses for placement new.
    size_t element = std::max<size_t>(info_->size, 1);
    std::byte* fresh = allocate(capacity * element, info_->align);
    if (data_) {
        if (info_->trivially_relocatable) {
            std::memcpy(fresh, data_, size_t{size()} * info_->size);
        } else {
            for (uint32_t i = 0; i < size(); ++i) {
                void* src = value_at(i);
                info_->move_construct(fresh + size_t{i} * info_->size, src);
                info_->destroy(src);
            }
        }
        deallocate(data_, info_->align);
    }
    data_ = fresh;
    capacity_ = capacity;
}

uint32_t ComponentStorage::insert(Entity entity, void* src, Tick tick, bool* replaced) {
    bool had = false;
    uint32_t dense = place(entity, src, tick, &had);
    if (!had && slots_) slots_->add(entity.index, id_);
    if (replaced) *replaced = had;
    return dense;
}

uint32_t ComponentStorage::place(Entity entity, void* src, Tick tick, bool* replaced) {
    uint32_t dense = index_of(entity.index);
    if (dense != npos && entities_[dense] == entity) {
        void* slot = value_at(dense);
        info_->destroy(slot);
        info_->move_construct(slot, src);
        set_changed(dense, tick);
        *replaced = true;
        return dense;
    }
    if (entity.index >= sparse_.size()) {
        sparse_.resize(std::max<size_t>(size_t{entity.index} + 1, sparse_.size() * 2), npos);
    }
    if (size() == 0) newest_added_ = newest_changed_ = tick;
    note_change(newest_added_, tick);
    note_change(newest_changed_, tick);
    grow(size_t{size()} + 1);
    dense = size();
    info_->move_construct(value_at(dense), src);
    entities_.push_back(entity);
    added_.push_back(tick);
    changed_.push_back(tick);
    ++version_;
    sparse_[entity.index] = dense;
    *replaced = false;
    return dense;
}

bool ComponentStorage::remove(Entity entity, void* dst) {
    if (!take_out(entity, dst)) return false;
    if (slots_) slots_->drop(entity.index, id_);
    return true;
}

bool ComponentStorage::remove_unlisted(Entity entity) {
    return take_out(entity, nullptr);
}

bool ComponentStorage::take_out(Entity entity, void* dst) {
    uint32_t dense = index_of(entity.index);
    if (dense == npos || entities_[dense] != entity) return false;
    settle_run();  // values move below
    void* slot = value_at(dense);
    uint32_t last = size() - 1;
    // A plain value moves as its bytes and needs no destruction: no calls through the info.
    const bool plain = info_->trivially_relocatable;
    if (plain) {
        if (dst) std::memcpy(dst, slot, info_->size);
    } else {
        if (dst) info_->move_construct(dst, slot);
        info_->destroy(slot);
    }
    if (dense != last) {
        void* tail = value_at(last);
        if (plain) {
            std::memcpy(slot, tail, info_->size);
        } else {
            info_->move_construct(slot, tail);
            info_->destroy(tail);
        }
        entities_[dense] = entities_[last];
        added_[dense] = added_[last];
        changed_[dense] = changed_[last];
        sparse_[entities_[dense].index] = dense;
    }
    entities_.pop_back();
    added_.pop_back();
    changed_.pop_back();
    ++version_;
    sparse_[entity.index] = npos;
    return true;
}

void ComponentStorage::clamp_ticks(Tick now) {
    settle_run();
    for (Tick& t : added_) {
        if (now - t > kMaxChangeAge) t = now - kMaxChangeAge;
    }
    for (Tick& t : changed_) {
        if (now - t > kMaxChangeAge) t = now - kMaxChangeAge;
    }
    for (Tick* t : {&newest_added_, &newest_changed_}) {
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
    while (prefix < n && entities_[prefix] == other.entities_[prefix])
        ++prefix;
    if (!cached) cached = &alignments_.emplace_back();
    *cached = Alignment{&other, version_, other.version_, prefix};
    return prefix;
}

}  // namespace ecs::detail
