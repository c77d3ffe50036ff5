/*
 * Maps ids to entities and back. The id table holds each id with its entity, and the reverse index
 * holds an entity with the position of its id's entry in that table, so going from entity to id
 * needs no text search. Both containers erase by moving their last entry into the hole, so a
 * position or iterator holds only until the next erase, and whatever named the moved entry must be
 * repaired at once. Bindings enter through insert, or through claim followed by bind_claimed, and
 * the paths that remove an id's entry end in drop_entry.
 */
#include "vorn_engine/entity_id_index.hpp"

#include <algorithm>
#include <stdexcept>

namespace vorn::engine {

// Tries the cell for the entity's index first and compares the whole entity, since unequal
// entities can share an index. An entity that lost its cell to another is found in set_aside_
// instead.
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

void EntityIdsBySlot::assign(ecs::Entity entity, std::uint32_t position) {
    if (auto it = find(entity); it != end()) {
        it->second = position;
        return;
    }
    // Growing to at least double keeps rising indices from resizing each time: with 8 cells, index
    // 10 gives max(11, 16) = 16 and index 100 gives 101.
    if (entity.index >= by_slot_.size())
        by_slot_.resize(std::max<std::size_t>(std::size_t{entity.index} + 1, by_slot_.size() * 2),
                        kNone);
    const auto at = static_cast<std::uint32_t>(entries_.size());
    std::uint32_t& slot = by_slot_[entity.index];
    // The newest entity with an index takes the cell. The former holder keeps its entry but must
    // be set aside before the cell is overwritten, or find would lose it.
    if (slot != kNone) set_aside_.emplace(entries_[slot].first, slot);
    slot = at;
    entries_.emplace_back(entity, position);
}

// Fills the hole with the last entry. Erasing position 1 of 4 copies entry 3 to position 1,
// changes its recorded position from 3 to 1 and pops the end.
void EntityIdsBySlot::erase(iterator it) {
    const auto at = static_cast<std::uint32_t>(it - entries_.begin());
    const ecs::Entity gone = it->first;
    // A cell that holds this position belongs to the erased entity; otherwise the entity was set
    // aside. A freed cell is not refilled, as position_of goes on to set_aside_ for others with
    // that index.
    if (by_slot_[gone.index] == at)
        by_slot_[gone.index] = kNone;
    else
        set_aside_.erase(gone);
    const auto last = static_cast<std::uint32_t>(entries_.size() - 1);
    if (at != last) {
        entries_[at] = entries_[last];
        const ecs::Entity moved = entries_[at].first;
        // The moved entity may itself be in its cell or set aside, and its old position tells
        // which of the two to update.
        if (by_slot_[moved.index] == last)
            by_slot_[moved.index] = at;
        else
            set_aside_[moved] = at;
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
    entries_.clear();
    by_slot_.clear();
    set_aside_.clear();
}

// An id that is claimed but not yet bound gives the null entity, not nullopt.
std::optional<ecs::Entity> EntityIdIndex::lookup(std::string_view id) const {
    auto it = id_to_entity.find(id);
    if (it == id_to_entity.end()) return std::nullopt;
    return it->second;
}

// The pointer leads into the id table's own entry, so use or copy the text before the table next
// changes.
const std::string* EntityIdIndex::id_of(ecs::Entity entity) const {
    auto reverse = entity_to_id.find(entity);
    if (reverse == entity_to_id.end()) return nullptr;
    return &(id_to_entity.begin() + reverse->second)->first;
}

// An id already present is rebound to the new entity. An entity given a second id keeps both table
// entries, but its reverse entry names the newest.
void EntityIdIndex::insert(std::string_view id, ecs::Entity entity) {
    // Finding the id and making its entry is one probe.
    auto [it, added] = id_to_entity.try_emplace(id, entity);
    const auto at = static_cast<std::uint32_t>(it - id_to_entity.begin());
    if (added) {
        entity_to_id.assign(entity, at);
        return;
    }
    bind_claimed(at, entity);
}

// Tries the entity's own entry before searching by text. The result can be end or an entry bound
// to another entity, so the caller has to check it.
IdTable<ecs::Entity>::iterator EntityIdIndex::binding_of(std::string_view id,
                                                         ecs::Entity entity) {
    if (auto reverse = entity_to_id.find(entity); reverse != entity_to_id.end()) {
        auto bound = id_to_entity.begin() + reverse->second;
        if (bound->first == id) return bound;
    }
    return id_to_entity.find(id);
}

// Enters the id with a null entity, or finds the entry it has. The returned position is meant for
// bind_claimed and must be used before an erase can move entries.
std::pair<std::uint32_t, bool> EntityIdIndex::claim(std::string_view id) {
    auto [it, added] = id_to_entity.try_emplace(id, ecs::Entity::null());
    return {static_cast<std::uint32_t>(it - id_to_entity.begin()), added};
}

void EntityIdIndex::bind_claimed(std::uint32_t at, ecs::Entity entity) {
    auto it = id_to_entity.begin() + at;
    if (it->second != entity) {
        // A null entity marks a claim that was never bound, so there is no reverse entry to drop.
        if (!it->second.is_null()) entity_to_id.erase(it->second);
        it->second = entity;
    }
    // Runs even when the entity is unchanged, because its reverse entry may be gone or may name
    // another of its ids.
    entity_to_id.assign(entity, at);
}

// Drops only the reverse direction: the id's table entry stays and still leads to the entity.
std::optional<std::string> EntityIdIndex::remove_entity(ecs::Entity entity) {
    auto it = entity_to_id.find(entity);
    if (it == entity_to_id.end()) return std::nullopt;
    std::string id = (id_to_entity.begin() + it->second)->first;
    entity_to_id.erase(it);
    return id;
}

// Returns the id only if it was still bound to this entity. If the id has passed to another
// entity, that binding stays and the result is nullopt, though removed is set.
std::optional<std::string> EntityIdIndex::forget_dead_entity(ecs::Entity entity) {
    auto id = remove_entity(entity);
    if (!id) return std::nullopt;
    removed = true;
    auto bound = id_to_entity.find(*id);
    if (bound == id_to_entity.end() || bound->second != entity) return std::nullopt;
    remove_id(*id);
    return id;
}

bool EntityIdIndex::remove_id(std::string_view id) {
    // The view may point into the entry erased below, and the text is needed again for
    // pending_data.
    const std::string key(id);
    auto it = id_to_entity.find(key);
    bool bound = it != id_to_entity.end();
    if (bound) erase_binding(it);
    pending_data.erase(key);
    return bound;
}

void EntityIdIndex::erase_binding(IdTable<ecs::Entity>::iterator binding) {
    const auto at = static_cast<std::uint32_t>(binding - id_to_entity.begin());
    // An entity with several ids has one reverse entry; it is dropped only when it names this
    // binding.
    if (auto reverse = entity_to_id.find(binding->second);
        reverse != entity_to_id.end() && reverse->second == at)
        entity_to_id.erase(reverse);
    drop_entry(binding);
}

std::optional<ecs::Entity> EntityIdIndex::lookup(IdSlots::Key key, std::string_view id) const {
    auto it = id_to_entity.find(key, id);
    if (it == id_to_entity.end()) return std::nullopt;
    return it->second;
}

bool EntityIdIndex::unbind_found(IdTable<ecs::Entity>::iterator bound, ecs::Entity entity,
                                 EntityIdsBySlot::iterator reverse) {
    if (bound == id_to_entity.end()) return false;
    // The entity's own reverse entry, when it names the id, is the one to drop: no second
    // search for it.
    if (reverse != entity_to_id.end() && bound->second == entity &&
        id_to_entity.begin() + reverse->second == bound)
        entity_to_id.erase(reverse);
    else
        entity_to_id.erase(bound->second);
    drop_entry(bound);
    return true;
}

// The entity only offers a shortcut to the entry. The id is removed even when it is bound to a
// different entity.
bool EntityIdIndex::unbind(std::string_view id, ecs::Entity entity) {
    auto reverse = entity_to_id.find(entity);
    if (reverse != entity_to_id.end()) {
        auto bound = id_to_entity.begin() + reverse->second;
        if (bound->first == id) return unbind_found(bound, entity, reverse);
    }
    return unbind_found(id_to_entity.find(id), entity, entity_to_id.end());
}

bool EntityIdIndex::unbind(IdSlots::Key key, std::string_view id, ecs::Entity entity) {
    auto reverse = entity_to_id.find(entity);
    if (reverse != entity_to_id.end()) {
        auto bound = id_to_entity.begin() + reverse->second;
        if (id_to_entity.holds(bound, key, id)) return unbind_found(bound, entity, reverse);
    }
    return unbind_found(id_to_entity.find(key, id), entity, entity_to_id.end());
}

// With 5 entries, dropping position 1 moves entry 4 there, and its entity's reverse position
// changes from 4 to 1. A reverse entry that names some other position is left alone.
void EntityIdIndex::drop_entry(IdTable<ecs::Entity>::iterator binding) {
    const auto at = static_cast<std::uint32_t>(binding - id_to_entity.begin());
    const auto last = static_cast<std::uint32_t>(id_to_entity.size() - 1);
    // The table moves its last entry into the hole: the reverse entry naming it follows.
    auto moved = id_to_entity.erase(binding);
    // The dropped entry was the last, so nothing moved and there is no entry to read through
    // moved.
    if (at == last) return;
    if (auto reverse = entity_to_id.find(moved->second);
        reverse != entity_to_id.end() && reverse->second == last)
        reverse->second = at;
}

}  // namespace vorn::engine
