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

bool tracking_active() {
    return !edit_tracking_suppressed() && current_engine_mode() == "edit";
}

}  // namespace

std::string current_engine_mode() {
    auto& m = engine_mode();
    std::shared_lock lock(m.lock);
    return m.mode;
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
    auto& writes = recorded();
    writes.scenes.emplace(scene_guid);
    writes.entities_by_scene[std::string(scene_guid)].emplace(entity_id);
}

void track_edit_mode_scene_write(std::string_view scene_guid) {
    if (!tracking_active()) return;
    recorded().scenes.emplace(scene_guid);
}

EditModeWrites take_edit_mode_writes() {
    EditModeWrites taken;
    std::swap(taken, recorded());
    return taken;
}

}  // namespace vorn::scripting
