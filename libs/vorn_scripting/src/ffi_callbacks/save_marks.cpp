/*
 * Collects the entities and manifests, keyed by layer, that were edited and not yet taken, in
 * state that belongs to the calling thread. Both mark functions pass the same gate, which is open
 * only in edit mode, outside scene swaps, loads and suppressed stretches, and outside engine
 * callbacks. The take functions hand over a collection and leave it empty. Each begin call needs
 * its finish on the same thread, or later marks are dropped.
 */
#include "vorn_scripting/ffi_callbacks/save_marks.hpp"

#include "vorn_scripting/edit_tracking.hpp"
#include "vorn_scripting/mutation_queue.hpp"
#include "vorn_scripting/thread_state.hpp"

#include <utility>

namespace vorn::scripting {

namespace {

struct SaveMarkState {
    DirtyEntities dirty_entities;
    std::set<std::string> dirty_manifests;
    // Raised when a mark lands while no other is pending; it stays up until clear_marks_landed,
    // even if the marks are taken.
    bool marks_landed = false;
    std::size_t watchers = 0;
    // Filled only while there are watchers, and taken independently of dirty_entities.
    DirtyEntities change_batch;
    bool scene_swap = false;
    // A count, so nested loads keep the gate shut until the last one finishes; scene_swap is a
    // plain flag and does not nest.
    unsigned scene_load = 0;
    unsigned suppress_dirty = 0;
};

SaveMarkState& save_marks_state() {
    thread_local SaveMarkState marks;
    return marks;
}

bool no_entity_marks(const SaveMarkState& s) {
    // A layer whose set is empty does not count as marked.
    for (const auto& [layer, ids] : s.dirty_entities)
        if (!ids.empty()) return false;
    return true;
}

// The shared gates of both marks.
bool marks_open() {
    const auto& s = save_marks_state();
    return current_engine_mode() == "edit" && !s.scene_swap && s.scene_load == 0 &&
           s.suppress_dirty == 0 && !in_engine_callback_context();
}

void increment(unsigned& counter) {
    if (counter < ~0u) ++counter;
}
// Stopping at zero keeps an unmatched finish from wrapping to a huge count that would hold the
// gate shut.
void decrement(unsigned& counter) {
    if (counter > 0) --counter;
}

}  // namespace

bool in_engine_callback_context() {
    return instance_call_depth() > 0 || script_call_state().has_current_instance;
}

void mark_entity_dirty(std::string_view layer, std::string_view entity_id) {
    if (layer.empty() || entity_id.empty() || !marks_open()) return;
    auto& s = save_marks_state();
    // Must be read before the insert, which ends the emptiness.
    bool were_empty = no_entity_marks(s);
    s.dirty_entities[std::string(layer)].insert(std::string(entity_id));
    if (were_empty && s.dirty_manifests.empty()) s.marks_landed = true;
    if (s.watchers > 0) s.change_batch[std::string(layer)].insert(std::string(entity_id));
}

void mark_manifest_dirty(std::string_view layer) {
    if (layer.empty() || !marks_open()) return;
    auto& s = save_marks_state();
    bool were_empty = s.dirty_manifests.empty();
    s.dirty_manifests.insert(std::string(layer));
    if (were_empty && no_entity_marks(s)) s.marks_landed = true;
}

void scene_swap_begin() {
    save_marks_state().scene_swap = true;
}
void scene_swap_finish() {
    save_marks_state().scene_swap = false;
}
bool scene_swap_active() {
    return save_marks_state().scene_swap;
}
void scene_load_begin() {
    increment(save_marks_state().scene_load);
}
void scene_load_finish() {
    decrement(save_marks_state().scene_load);
}
bool scene_load_active() {
    return save_marks_state().scene_load > 0;
}
void scene_load_suppress_dirty_begin() {
    increment(save_marks_state().suppress_dirty);
}
void scene_load_suppress_dirty_finish() {
    decrement(save_marks_state().suppress_dirty);
}

DirtyEntities take_dirty_entities() {
    return std::exchange(save_marks_state().dirty_entities, {});
}
std::set<std::string> take_dirty_manifests() {
    return std::exchange(save_marks_state().dirty_manifests, {});
}
bool marks_landed() {
    return save_marks_state().marks_landed;
}
void clear_marks_landed() {
    save_marks_state().marks_landed = false;
}
void set_entity_change_watcher_count(std::size_t count) {
    save_marks_state().watchers = count;
}
DirtyEntities take_entity_change_batch() {
    return std::exchange(save_marks_state().change_batch, {});
}

}  // namespace vorn::scripting
