#include "vorn_scripting/edit_tracking.hpp"

#include <algorithm>
#include <functional>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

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

// Not noexcept, so that each text's hash is kept in its node and growing a set never hashes
// the texts again.
struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const {
        return std::hash<std::string_view>{}(text);
    }
};
using TextSet = std::unordered_set<std::string, TextHash, std::equal_to<>>;

// Recorded in hash sets (a write of a new entity is one hashed insert, not a walk of ordered
// long ids); the writes are sorted once, when they are taken.
struct Recording {
    std::unordered_map<std::string, TextSet, TextHash, std::equal_to<>> entities_by_scene;
    TextSet scenes;
};
Recording& recorded() {
    thread_local Recording writes;
    return writes;
}

void insert_text(TextSet& set, std::string_view text) {
    if (set.find(text) == set.end()) set.emplace(text);
}

std::set<std::string> sorted(TextSet&& texts) {
    std::vector<std::string> list;
    list.reserve(texts.size());
    while (!texts.empty())
        list.push_back(std::move(texts.extract(texts.begin()).value()));
    std::sort(list.begin(), list.end());
    std::set<std::string> out;
    for (auto& text : list)
        out.emplace_hint(out.end(), std::move(text));
    return out;
}

// The last scene and entity recorded since the writes were last taken: a script moving one
// entity in a loop records it once instead of searching (and allocating keys for) both maps,
// and a script spawning many entities into one scene finds that scene's set without hashing
// its guid again.
struct LastRecorded {
    std::string scene;
    std::string entity;
    TextSet* entities = nullptr;  // the scene's set in recorded(), which holds it in place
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
    if (last.valid && last.scene == scene_guid) {
        if (last.entity == entity_id) return;
        insert_text(*last.entities, entity_id);
        last.entity.assign(entity_id);
        return;
    }
    auto& writes = recorded();
    insert_text(writes.scenes, scene_guid);
    auto scene = writes.entities_by_scene.find(scene_guid);
    if (scene == writes.entities_by_scene.end())
        scene = writes.entities_by_scene.emplace(std::string(scene_guid), TextSet{}).first;
    insert_text(scene->second, entity_id);
    last.scene.assign(scene_guid);
    last.entity.assign(entity_id);
    last.entities = &scene->second;
    last.valid = true;
}

void track_edit_mode_scene_write(std::string_view scene_guid) {
    if (!tracking_active()) return;
    insert_text(recorded().scenes, scene_guid);
}

EditModeWrites take_edit_mode_writes() {
    Recording writes = std::exchange(recorded(), Recording{});
    last_recorded().valid = false;
    EditModeWrites taken;
    for (auto& [scene, entities] : writes.entities_by_scene)
        taken.entities_by_scene.emplace(scene, sorted(std::move(entities)));
    taken.scenes = sorted(std::move(writes.scenes));
    return taken;
}

}  // namespace vorn::scripting
