#pragma once
// Edit-mode write tracking: while the engine is in edit mode, every applied write records
// the scene (and entity) it touched, so that edits reach the scene's source files.

#include <map>
#include <set>
#include <string>
#include <string_view>

namespace vorn::scripting {

// "edit" until set; "play" while the engine plays. Process-wide, behind a lock.
std::string current_engine_mode();
void set_current_engine_mode(std::string mode);
// Compares under the lock without copying the mode: for checks on every write.
bool engine_mode_is(std::string_view mode);

// True while this thread suppresses tracking (a replay or apply of stored data).
bool edit_tracking_suppressed();
class EditTrackingSuppression {
  public:
    EditTrackingSuppression();
    ~EditTrackingSuppression();
    EditTrackingSuppression(const EditTrackingSuppression&) = delete;
    EditTrackingSuppression& operator=(const EditTrackingSuppression&) = delete;
};

// Both do nothing unless the mode is "edit" and tracking is not suppressed.
void track_edit_mode_write(std::string_view scene_guid, std::string_view entity_id);
void track_edit_mode_scene_write(std::string_view scene_guid);
// True while writes are recorded: the mode is "edit" and tracking is not suppressed.
bool edit_mode_tracking_active();
// An entity minted since the writes were last taken left the world: its writes are dropped.
void forget_edit_mode_entity(std::string_view entity_id);

struct EditModeWrites {
    std::map<std::string, std::set<std::string>> entities_by_scene;
    std::set<std::string> scenes;  // every scene written, with or without an entity
    bool empty() const { return scenes.empty(); }
};
// Takes what was recorded so far (the write-back's side).
EditModeWrites take_edit_mode_writes();

}  // namespace vorn::scripting
