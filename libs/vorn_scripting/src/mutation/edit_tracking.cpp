#include "vorn_scripting/edit_tracking.hpp"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "ffi_callbacks/entity_handles.hpp"
#include "vorn_scripting/entity_marks.hpp"
#include "vorn_scripting/mutation_queue.hpp"

namespace vorn::scripting {

namespace {

struct EngineMode {
    std::shared_mutex lock;
    std::string mode = "edit";
};

// Whether the mode is "edit", kept beside it: every tracked write asks, and a spawn and its
// despawn ask several times, which the lock would make cost more than the rest of the
// tracking. Constant-initialised, so that asking passes no guard of a first use.
constinit std::atomic<bool> g_engine_mode_editing{true};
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

// Every tracked write compares the last scene and entity with its own: the lengths first, and
// the bytes in place, without a call into the library's three-way compare.
bool same_text(const std::string& held, std::string_view text) {
    return held.size() == text.size() &&
           entity_handles::same_bytes(held.data(), text.data(), text.size());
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
    static constexpr std::uint32_t kUnknown = ~std::uint32_t{0};
    std::string scene;
    std::string entity;
    TextSet* entities = nullptr;  // the scene's set in recorded(), which holds it in place
    // The scene's place among the minted writes' scenes, once a minted entity's write named
    // it: the writes of a spawn and its despawn then compare the scene's guid once, not twice.
    std::uint32_t minted_scene = kUnknown;
    bool valid = false;
};
LastRecorded& last_recorded() {
    thread_local LastRecorded last;
    return last;
}

// Consecutive writes mostly name ids of one length (minted ids all are): the last one's text is
// overwritten in place, which costs a fraction of a general assign.
void overwrite_last_recorded(std::string& held, std::string_view text) {
    if (held.size() == text.size())
        std::memcpy(held.data(), text.data(), text.size());
    else
        held.assign(text);
}

bool tracking_active() {
    return !edit_tracking_suppressed() && g_engine_mode_editing.load(std::memory_order_relaxed);
}

// The writes of entities spawned under a freshly minted id since the writes were last taken
// are kept by the entity's handle (its first scene, an index into `scenes`) instead of by
// its id's text: recording one costs no copy of the id, and one that leaves the world again
// before the take is dropped without a search, so a session spawning and despawning many
// entities in edit mode no longer records every id it ever minted.
struct MintedWrites {
    static constexpr std::uint32_t kNoScene = ~std::uint32_t{0};
    std::vector<std::string> scenes;
    std::vector<std::uint32_t> scene_of;  // by handle, while the handle is in the minted set
};
MintedWrites& minted_writes() {
    thread_local MintedWrites writes;
    return writes;
}

std::uint32_t minted_scene_index(std::string_view scene) {
    auto& scenes = minted_writes().scenes;
    for (std::size_t i = scenes.size(); i-- > 0;)
        if (same_text(scenes[i], scene)) return static_cast<std::uint32_t>(i);
    scenes.emplace_back(scene);
    return static_cast<std::uint32_t>(scenes.size() - 1);
}

// True when the write is recorded by the entity's handle; a write of a minted entity into a
// second scene is recorded by its text as well. `known_scene` is the last write's place of
// the scene among the minted scenes (LastRecorded::kUnknown until one is looked up).
bool record_minted_write(std::string_view scene, std::string_view entity_id,
                         std::uint32_t& known_scene) {
    namespace handles = entity_handles;
    const handles::Handle h = handles::find_member(entity_id, handles::Mark::Minted);
    if (h == handles::kNoHandle) return false;
    auto& writes = minted_writes();
    if (known_scene == LastRecorded::kUnknown) known_scene = minted_scene_index(scene);
    const std::uint32_t scene_index = known_scene;
    std::uint32_t& recorded_scene = writes.scene_of[h];
    if (recorded_scene == MintedWrites::kNoScene) recorded_scene = scene_index;
    return recorded_scene == scene_index;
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
    g_engine_mode_editing.store(m.mode == "edit", std::memory_order_relaxed);
}

bool edit_tracking_suppressed() {
    return script_call_state().edit_tracking_suppression > 0;
}

EditTrackingSuppression::EditTrackingSuppression() {
    ++script_call_state().edit_tracking_suppression;
}
EditTrackingSuppression::~EditTrackingSuppression() {
    auto& depth = script_call_state().edit_tracking_suppression;
    if (depth > 0) --depth;
}

void track_edit_mode_write(std::string_view scene_guid, std::string_view entity_id) {
    if (!tracking_active()) return;
    auto& last = last_recorded();
    if (last.valid && same_text(last.scene, scene_guid)) {
        if (same_text(last.entity, entity_id)) return;
        if (!record_minted_write(scene_guid, entity_id, last.minted_scene))
            insert_text(*last.entities, entity_id);
        overwrite_last_recorded(last.entity, entity_id);
        return;
    }
    auto& writes = recorded();
    insert_text(writes.scenes, scene_guid);
    auto scene = writes.entities_by_scene.find(scene_guid);
    if (scene == writes.entities_by_scene.end())
        scene = writes.entities_by_scene.emplace(std::string(scene_guid), TextSet{}).first;
    last.minted_scene = LastRecorded::kUnknown;
    if (!record_minted_write(scene_guid, entity_id, last.minted_scene))
        insert_text(scene->second, entity_id);
    last.scene.assign(scene_guid);
    last.entity.assign(entity_id);
    last.entities = &scene->second;
    last.valid = true;
}

bool edit_mode_tracking_active() {
    return tracking_active();
}

void note_minted_entity(std::string_view entity_id) {
    if (tracking_active()) note_minted_handle(entity_handles::acquire(entity_id));
}

void note_minted_handle(entity_handles::Handle h) {
    if (!tracking_active()) return;
    entity_handles::set(entity_handles::Mark::Minted).insert(h);
    auto& scene_of = minted_writes().scene_of;
    if (h >= scene_of.size())
        scene_of.resize(std::max<std::size_t>(h + 1, scene_of.size() * 2), MintedWrites::kNoScene);
    scene_of[h] = MintedWrites::kNoScene;
}

void forget_edit_mode_entity(std::string_view entity_id) {
    // Its handle leaves the minted set with this; the last write must not stand in for a
    // later write of the same id.
    auto& last = last_recorded();
    if (last.valid && same_text(last.entity, entity_id)) last.entity.clear();
}

void track_edit_mode_scene_write(std::string_view scene_guid) {
    if (!tracking_active()) return;
    insert_text(recorded().scenes, scene_guid);
}

EditModeWrites take_edit_mode_writes() {
    Recording writes = std::exchange(recorded(), Recording{});
    last_recorded().valid = false;
    auto& minted = minted_writes();
    for (entity_handles::Handle h : entity_handles::set(entity_handles::Mark::Minted).members()) {
        const std::uint32_t scene = minted.scene_of[h];
        if (scene == MintedWrites::kNoScene) continue;
        auto entities = writes.entities_by_scene.find(std::string_view(minted.scenes[scene]));
        if (entities == writes.entities_by_scene.end())
            entities = writes.entities_by_scene.emplace(minted.scenes[scene], TextSet{}).first;
        insert_text(entities->second, entity_handles::id_of(h));
    }
    minted.scenes.clear();
    // What the writes now hold stays in them, even should the entity leave the world.
    forget_minted_entities();
    EditModeWrites taken;
    for (auto& [scene, entities] : writes.entities_by_scene)
        taken.entities_by_scene.emplace(scene, sorted(std::move(entities)));
    taken.scenes = sorted(std::move(writes.scenes));
    return taken;
}

}  // namespace vorn::scripting
