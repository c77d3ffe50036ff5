/*
 * Keeps per-thread marks about entities by id: temporary, spawned this frame, removed, and where
 * an entity came from. The marks are independent of each other, and each thread sees its own.
 * Spawn marks pile up until clear_spawned_this_frame empties them, so it has to be called between
 * frames.
 */
#include "vorn_scripting/entity_marks.hpp"

#include <map>
#include <set>

#include "vorn_scripting/component_instances.hpp"
#include "vorn_scripting/ffi_callbacks/entity_cache.hpp"

namespace vorn::scripting {

namespace {

using IdSet = std::set<std::string, std::less<>>;

IdSet& temporary_ids() {
    thread_local IdSet ids;
    return ids;
}
std::map<std::string, std::string, std::less<>>& origins() {
    thread_local std::map<std::string, std::string, std::less<>> table;
    return table;
}
IdSet& spawned_ids() {
    thread_local IdSet ids;
    return ids;
}
IdSet& removed_ids() {
    thread_local IdSet ids;
    return ids;
}

bool contains(const IdSet& set, std::string_view id) {
    return set.find(id) != set.end();
}

// The set is searched with the view and erased by iterator, which avoids building a string; an
// absent id is ignored.
void erase(IdSet& set, std::string_view id) {
    if (auto it = set.find(id); it != set.end()) set.erase(it);
}

}  // namespace

void set_entity_active(const std::string& entity_id, bool active) {
    // Compared before the write, since afterwards the two would be equal. Setting the same state
    // again leaves the entity cache generation alone.
    const bool changed = entity_self_active(entity_id) != active;
    set_entity_self_active(entity_id, active);
    if (changed) bump_entity_cache_generation();
}

void mark_entity_temporary(const std::string& entity_id, bool temporary) {
    if (temporary)
        temporary_ids().insert(entity_id);
    else
        erase(temporary_ids(), entity_id);
}
bool entity_temporary(std::string_view entity_id) {
    return contains(temporary_ids(), entity_id);
}

void set_entity_origin(const std::string& entity_id, std::string origin) {
    // An empty origin is ignored and does not erase one set earlier; a non-empty one replaces it.
    if (origin.empty()) return;
    origins()[entity_id] = std::move(origin);
}
std::optional<std::string> entity_origin(std::string_view entity_id) {
    auto it = origins().find(entity_id);
    if (it == origins().end()) return std::nullopt;
    return it->second;
}

void note_spawned_this_frame(const std::string& entity_id) {
    spawned_ids().insert(entity_id);
}
bool spawned_this_frame(std::string_view entity_id) {
    return contains(spawned_ids(), entity_id);
}
void clear_spawned_this_frame() {
    spawned_ids().clear();
}

void mark_entity_removed(const std::string& entity_id) {
    removed_ids().insert(entity_id);
}
bool entity_removed(std::string_view entity_id) {
    return contains(removed_ids(), entity_id);
}
void tls_entity_set_remove(std::string_view entity_id) {
    erase(removed_ids(), entity_id);
}

}  // namespace vorn::scripting
