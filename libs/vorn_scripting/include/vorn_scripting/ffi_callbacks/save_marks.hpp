#pragma once
// Edit-mode save marks: which entity of which scene layer was authored, and which layers'
// manifests changed, so that the scene saver writes back only what the user changed. Marks
// are silent outside edit mode, during scene swaps and loads, inside suppression windows and
// while engine-driven code (a component callback) runs.

#include <map>
#include <set>
#include <string>
#include <string_view>

namespace vorn::scripting {

using DirtyEntities = std::map<std::string, std::set<std::string>>;  // layer -> entity ids

// True while the engine dispatches a script callback or a component's code runs.
bool in_engine_callback_context();

void mark_entity_dirty(std::string_view layer, std::string_view entity_id);
void mark_manifest_dirty(std::string_view layer);

// ---- Gates (thread-local) ----
void scene_swap_begin();
void scene_swap_finish();
bool scene_swap_active();
void scene_load_begin();
void scene_load_finish();  // saturates at 0
void scene_load_suppress_dirty_begin();
void scene_load_suppress_dirty_finish();  // saturates at 0
bool scene_load_active();

// ---- Drains and signals ----
DirtyEntities take_dirty_entities();
std::set<std::string> take_dirty_manifests();
bool marks_landed();
void clear_marks_landed();
// Entity-change watchers: only whether any is registered matters for the change batch.
void set_entity_change_watcher_count(std::size_t count);
DirtyEntities take_entity_change_batch();

}  // namespace vorn::scripting
