#include "vorn_scripting/edit_tracking.hpp"

#include <mutex>
#include <shared_mutex>

#include "vorn_scripting/mutation_queue.hpp"

namespace vorn::scripting {

namespace {

struct EngineMode {
    std::shared_mutex lock;
    std::string mode = "edit";
};
EngineMode& engine_mode() {
    static EngineMode instance;
    return instance;
}

EditModeWrites& recorded() {
    thread_local EditModeWrites writes;
    return writes;
}

// The last scene and entity recorded since the writes were last taken: a script moving one
// entity in a loop records it once instead of searching (and allocating keys for) both maps.
struct LastRecorded {
    std::string scene;
    std::string entity;
    bool valid = false;
};
LastRecorded& last_recorded() {
    thread_local LastRecorded last;
    return last;
}

bool tracking_active() {
    return !edit_tracking_suppressed() && engine_mode_is("edit");
}

}  // namespace

std::string current_engine_mode() {
    auto& m = engine_mode();
    std::shared_lock lock(m.lock);
    return m.mode;
}

bool engine_mode_is(std::string_view mode) {
    auto& m = engine_mode();
    std::shared_lock lock(m.lock);
    return m.mode == mode;
}

void set_current_engine_mode(std::string mode) {
    auto& m = engine_mode();
    std::unique_lock lock(m.lock);
    m.mode = std::move(mode);
}

bool edit_tracking_suppressed() {
    return mutation_thread_state().edit_tracking_suppression > 0;
}

EditTrackingSuppression::EditTrackingSuppression() {
    ++mutation_thread_state().edit_tracking_suppression;
}
EditTrackingSuppression::~EditTrackingSuppression() {
    auto& depth = mutation_thread_state().edit_tracking_suppression;
    if (depth > 0) --depth;
}

void track_edit_mode_write(std::string_view scene_guid, std::string_view entity_id) {
    if (!tracking_active()) return;
    auto& last = last_recorded();
    if (last.valid && last.scene == scene_guid && last.entity == entity_id) return;
    auto& writes = recorded();
    writes.scenes.emplace(scene_guid);
    writes.entities_by_scene[std::string(scene_guid)].emplace(entity_id);
    last.scene.assign(scene_guid);
    last.entity.assign(entity_id);
    last.valid = true;
}

void track_edit_mode_scene_write(std::string_view scene_guid) {
    if (!tracking_active()) return;
    recorded().scenes.emplace(scene_guid);
}

EditModeWrites take_edit_mode_writes() {
    EditModeWrites taken;
    std::swap(taken, recorded());
    last_recorded().valid = false;
    return taken;
}

}  // namespace vorn::scripting
