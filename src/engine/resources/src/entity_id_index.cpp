#include "vorn_engine/entity_id_index.hpp"

#include <algorithm>
#include <stdexcept>

namespace vorn::engine {

std::uint32_t EntityIdsBySlot::position_of(ecs::Entity entity) const {
    if (entity.index < by_slot_.size()) {
        const std::uint32_t at = by_slot_[entity.index];
        if (at != kNone && entries_[at].first == entity) return at;
    }
    if (set_aside_.empty()) return kNone;
    auto aside = set_aside_.find(entity);
    return aside == set_aside_.end() ? kNone : aside->second;
}

EntityIdsBySlot::iterator EntityIdsBySlot::find(ecs::Entity entity) {
    const std::uint32_t at = position_of(entity);
    return at == kNone ? entries_.end() : entries_.begin() + at;
}

EntityIdsBySlot::const_iterator EntityIdsBySlot::find(ecs::Entity entity) const {
    const std::uint32_t at = position_of(entity);
    return at == kNone ? entries_.end() : entries_.begin() + at;
}

const std::string& EntityIdsBySlot::at(ecs::Entity entity) const {
    auto it = find(entity);
    if (it == end()) throw std::out_of_range("entity has no id in the index");
    return it->second;
}

void EntityIdsBySlot::assign(ecs::Entity entity, std::string id) {
    if (auto it = find(entity); it != end()) {
        it->second = std::move(id);
        return;
    }
    append(entity, std::move(id));
}

void EntityIdsBySlot::assign(ecs::Entity entity, std::string_view id) {
    if (auto it = find(entity); it != end()) {
        it->second.assign(id);
        return;
    }
    std::string text;
    if (!spare_texts_.empty()) {
        text = std::move(spare_texts_.back());
        spare_texts_.pop_back();
    }
    text.assign(id);
    append(entity, std::move(text));
}

void EntityIdsBySlot::append(ecs::Entity entity, std::string id) {
    if (entity.index >= by_slot_.size())
        by_slot_.resize(std::max<std::size_t>(std::size_t{entity.index} + 1, by_slot_.size() * 2),
                        kNone);
    const auto at = static_cast<std::uint32_t>(entries_.size());
    std::uint32_t& slot = by_slot_[entity.index];
    if (slot != kNone) set_aside_.emplace(entries_[slot].first, slot);
    slot = at;
    entries_.emplace_back(entity, std::move(id));
}

void EntityIdsBySlot::erase(iterator it) {
    const auto at = static_cast<std::uint32_t>(it - entries_.begin());
    const ecs::Entity gone = it->first;
    if (by_slot_[gone.index] == at)
        by_slot_[gone.index] = kNone;
    else
        set_aside_.erase(gone);
    const auto last = static_cast<std::uint32_t>(entries_.size() - 1);
    if (at != last) {
        std::swap(entries_[at], entries_[last]);
        const ecs::Entity moved = entries_[at].first;
        if (by_slot_[moved.index] == last)
            by_slot_[moved.index] = at;
        else
            set_aside_[moved] = at;
    }
    if (spare_texts_.size() < kSpareTexts) {
        std::string& text = entries_.back().second;
        text.clear();
        spare_texts_.push_back(std::move(text));
    }
    entries_.pop_back();
}

std::size_t EntityIdsBySlot::erase(ecs::Entity entity) {
    auto it = find(entity);
    if (it == end()) return 0;
    erase(it);
    return 1;
}

void EntityIdsBySlot::clear() {
    // The texts stay for the next ids bound: the index is cleared whenever it has emptied, as
    // after a script despawned everything it spawned, and the next spawns would otherwise
    // allocate every text again.
    for (auto& entry : entries_) {
        if (spare_texts_.size() >= kSpareTexts) break;
        entry.second.clear();
        spare_texts_.push_back(std::move(entry.second));
    }
    entries_.clear();
    by_slot_.clear();
    set_aside_.clear();
}

std::optional<ecs::Entity> EntityIdIndex::lookup(std::string_view id) const {
    auto it = id_to_entity.find(id);
    if (it == id_to_entity.end()) return std::nullopt;
    return it->second;
}

void EntityIdIndex::insert(std::string_view id, ecs::Entity entity) {
    // Finding the id and making its entry is one probe.
    auto [it, added] = id_to_entity.try_emplace(id, entity);
    if (added) {
        entity_to_id.assign(entity, id);
        return;
    }
    if (it->second != entity) {
        entity_to_id.erase(it->second);
        it->second = entity;
    } else if (auto reverse = entity_to_id.find(entity);
               reverse != entity_to_id.end() && reverse->second == id) {
        return;
    }
    entity_to_id.assign(entity, id);
}

std::pair<std::uint32_t, bool> EntityIdIndex::claim(std::string_view id) {
    auto [it, added] = id_to_entity.try_emplace(id, ecs::Entity::null());
    return {static_cast<std::uint32_t>(it - id_to_entity.begin()), added};
}

void EntityIdIndex::bind_claimed(std::uint32_t at, ecs::Entity entity) {
    auto it = id_to_entity.begin() + at;
    if (it->second == entity) {
        if (auto reverse = entity_to_id.find(entity);
            reverse != entity_to_id.end() && reverse->second == it->first)
            return;
    } else if (!it->second.is_null()) {
        entity_to_id.erase(it->second);
    }
    it->second = entity;
    entity_to_id.assign(entity, std::string_view(it->first));
}

std::optional<std::string> EntityIdIndex::remove_entity(ecs::Entity entity) {
    auto it = entity_to_id.find(entity);
    if (it == entity_to_id.end()) return std::nullopt;
    std::string id = std::move(it->second);
    entity_to_id.erase(it);
    return id;
}

bool EntityIdIndex::remove_id(std::string_view id) {
    const std::string key(id);
    auto it = id_to_entity.find(key);
    bool bound = it != id_to_entity.end();
    if (bound) {
        auto reverse = entity_to_id.find(it->second);
        if (reverse != entity_to_id.end() && reverse->second == key) entity_to_id.erase(reverse);
        erase_binding(it);
    }
    pending_data.erase(key);
    return bound;
}

void EntityIdIndex::erase_binding(IdTable<ecs::Entity>::iterator binding) {
    id_to_entity.erase(binding);
}

}  // namespace vorn::engine
