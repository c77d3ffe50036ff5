/*
 * Answers a script's questions about entities as they stand in the middle of a frame, by laying
 * the changes queued on this thread over the rows of the entity cache. Functions that note a
 * change write to a thread-local overlay or to the handle sets, and the queries combine those with
 * rows read after a cache sync. Pending spawns are split in two: the handle set gives the order
 * and the overlay holds the names and parents, so both have to grow and empty together. The
 * overlay lasts until clear_entity_frame_overlay, while the records beside it last until
 * reset_entity_world.
 */
#include "vorn_scripting/ffi_callbacks/entity_world.hpp"

#include "vorn_scripting/ffi_callbacks/entity_cache.hpp"

#include "ffi_callbacks/entity_handles.hpp"

#include "vorn_scripting/component_instances.hpp"
#include "vorn_scripting/edit_tracking.hpp"
#include "vorn_scripting/entity_marks.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace vorn::scripting {

namespace {

// The id is its handle's: this frame's spawns, in spawn order, are the members of the
// pending-spawn set, and spawns[i] belongs to its i-th member. The texts live in one buffer
// of the frame, so an entry is a few numbers: a frame of thousands of spawns writes a small
// record for each, and emptying them at the frame's end touches none of them.
struct PendingSpawn {
    // Places are offsets into the shared text buffer, not pointers, because the buffer may move
    // when a later spawn appends to it.
    std::size_t name_at = 0;
    std::size_t parent_at = 0;
    std::uint32_t name_size = 0;
    std::uint32_t parent_size = 0;
    // Kept apart from the size so that an empty parent text still differs from no parent at all.
    bool has_parent = false;
};

struct PendingSpawnView {
    // Both views point into the frame's text buffer, so they hold only until the next add or
    // clear; callers that return the text copy it.
    std::string_view name;
    std::optional<std::string_view> parent;
};

class PendingSpawns {
  public:
    // Adding "orc" under "p1" to an empty buffer leaves "orcp1", with the name at 0 and the parent
    // at 3. A second such spawn reuses the name at 0 and appends only its parent, at 5. Only the
    // name just before is compared, so alternating names are stored each time.
    void add(std::string_view name, const std::optional<std::string>& parent) {
        PendingSpawn& entry = entries_.emplace_back();
        // The spawns of one loop mostly share their name: the text is kept once for the run.
        if (!last_name_.has_value() || name.size() != last_name_->name_size ||
            !entity_handles::same_bytes(texts_.data() + last_name_->name_at, name.data(),
                                        name.size())) {
            last_name_ = PendingSpawn{};
            last_name_->name_at = texts_.size();
            last_name_->name_size = static_cast<std::uint32_t>(name.size());
            texts_.append(name);
        }
        entry.name_at = last_name_->name_at;
        entry.name_size = last_name_->name_size;
        if (parent) {
            entry.has_parent = true;
            entry.parent_at = texts_.size();
            entry.parent_size = static_cast<std::uint32_t>(parent->size());
            texts_.append(*parent);
        }
    }
    PendingSpawnView at(std::size_t i) const {
        const PendingSpawn& entry = entries_[i];
        // Cutting from a view yields views into the buffer; substr on the string itself would make
        // temporaries and leave the result dangling.
        const std::string_view texts(texts_);
        PendingSpawnView out{texts.substr(entry.name_at, entry.name_size), std::nullopt};
        if (entry.has_parent) out.parent = texts.substr(entry.parent_at, entry.parent_size);
        return out;
    }
    // Both buffers keep their room for the next frame.
    void clear() {
        entries_.clear();
        texts_.clear();
        // The remembered name is an offset into the text just dropped, so it has to go too, or the
        // next add would compare against bytes that are no longer there.
        last_name_.reset();
    }

  private:
    std::vector<PendingSpawn> entries_;
    std::string texts_;
    std::optional<PendingSpawn> last_name_;
};

// Despawned this frame: the handles' despawned set.
struct Overlay {
    PendingSpawns spawns;
    std::unordered_map<std::string, std::string> renames;
    // An entry holding none means the parent was taken away this frame; a missing entry means the
    // parent was not touched.
    std::unordered_map<std::string, std::optional<std::string>> parents;
    std::unordered_map<std::string, bool> active;
    std::unordered_map<std::string, std::array<float, 3>> positions;
    // True for a component added this frame, false for one removed.
    std::unordered_map<std::string, std::map<std::string, bool>> components;
    // none: removed this frame
    std::unordered_map<std::string, std::map<std::string, std::optional<ScriptValue>>> attributes;
};

// Removal marks, origins and the ids whose entity left the world since the overlay was last
// cleared are the handles' (removed set, origins, gone set): at the frame's end a gone id's
// removal mark and origin are dropped, so the records do not keep every id a session ever
// despawned.
struct Records {
    std::set<std::string> temporary;
    std::map<std::string, std::string> participation;
    std::map<std::string, std::string> network_scopes;
    std::set<std::string> session_scoped;
    bool destroy_observed = false;
};

// One overlay per thread: a change noted on one thread is not seen by queries on another.
Overlay& overlay() {
    thread_local Overlay o;
    return o;
}

Records& records() {
    thread_local Records r;
    return r;
}

// The handle's place in the set doubles as the index of its entry: the third id spawned has place
// 2 and reads entry 2. A despawn later in the frame is not looked at here, so callers that care
// test it themselves.
std::optional<PendingSpawnView> pending_spawn(std::string_view id) {
    const entity_handles::Handle at =
        entity_handles::set(entity_handles::Mark::PendingSpawn).index_of(entity_handles::find(id));
    if (at == entity_handles::kNoHandle) return std::nullopt;
    return overlay().spawns.at(at);
}

// The test for an empty set comes first so that a frame without despawns does not look the id up.
bool despawned_this_frame(std::string_view id) {
    return !entity_handles::set(entity_handles::Mark::Despawned).empty() &&
           entity_handles::has(id, entity_handles::Mark::Despawned);
}

// The sync has to come before the lookup, or the row could predate changes the cache has yet to
// take in. Callers here copy what they need out of the row before they return.
const ScriptObject* row_of(std::string_view id) {
    sync_entity_cache();
    return entity_cache_row(id);
}

// Takes a null row and answers null, so a lookup for an entity without a row needs no test of its
// own.
const ScriptValue* field_of(const ScriptObject* row, const std::string& key) {
    if (!row) return nullptr;
    auto found = row->find(key);
    return found == row->end() ? nullptr : &found->second;
}

}  // namespace

namespace {

void note_pending_spawn_at(entity_handles::Handle h, const std::string& name,
                           const std::optional<std::string>& parent) {
    // Makes an id despawned earlier in the frame count as live again, since the liveness queries
    // turn down whatever is still in the despawned set.
    entity_handles::erase(h, entity_handles::Mark::Despawned);
    // A second spawn of an id in one frame adds nothing: lookups answer from the first.
    // Built in its place: the copies of the name and parent are the only ones made.
    if (entity_handles::set(entity_handles::Mark::PendingSpawn).insert(h))
        overlay().spawns.add(name, parent);
}

}  // namespace

void note_pending_spawn(const std::string& id, const std::string& name,
                        const std::optional<std::string>& parent) {
    note_pending_spawn_at(entity_handles::acquire(id), name, parent);
}

// The id is turned into a handle once, and both steps below work on that handle. Pass minted only
// for an id made just now, as acquire_minted searches less than acquire does.
void note_script_spawn(std::string_view id, bool minted, const std::string& name,
                       const std::optional<std::string>& parent) {
    const entity_handles::Handle h =
        minted ? entity_handles::acquire_minted(id) : entity_handles::acquire(id);
    if (minted) note_minted_handle(h);
    note_pending_spawn_at(h, name, parent);
}

// An entity spawned in the same frame stays in the pending-spawn set. Taking it out would move the
// last member into its gap, and the places would no longer match the spawn entries; queries filter
// by the despawned mark instead.
void note_pending_despawn(const std::string& id) {
    entity_handles::insert(id, entity_handles::Mark::Despawned);
}
void note_pending_rename(const std::string& id, const std::string& name) {
    overlay().renames[id] = name;
}
void note_pending_parent(const std::string& id, const std::optional<std::string>& parent) {
    overlay().parents[id] = parent;
}
void note_pending_active(const std::string& id, bool active) {
    overlay().active[id] = active;
}
void note_pending_component(const std::string& id, const std::string& type, bool present) {
    overlay().components[id][type] = present;
}

void note_pending_position(const std::string& id, float x, float y, float z) {
    overlay().positions[id] = {x, y, z};
}
// Knows only positions queued this frame; none says nothing about where the entity is.
std::optional<std::array<float, 3>> pending_position(std::string_view id) {
    auto found = overlay().positions.find(std::string(id));
    if (found == overlay().positions.end()) return std::nullopt;
    return found->second;
}

void clear_entity_frame_overlay() {
    // Emptied in place: a frame that spawns thousands of entities leaves the tables sized for
    // the next one instead of freeing and regrowing them every frame.
    auto& o = overlay();
    // The pending-spawn set is emptied by clear_frame_marks below. A lookup between the two would
    // find a place in the set with no entry behind it.
    o.spawns.clear();
    o.renames.clear();
    o.parents.clear();
    o.active.clear();
    o.positions.clear();
    o.components.clear();
    o.attributes.clear();
    // Handlers of "destroyed" raised with the despawn may still have asked for the origin;
    // from here on nothing reads the marks of an entity that is gone. An entity minted and
    // gone since the writes were last taken never reached a scene's files: the write-back has
    // nothing of it to write or remove.
    entity_handles::clear_frame_marks(
        [](std::string_view id) { forget_edit_mode_entity(id); });
}

bool entity_is_pending_spawn(std::string_view id) {
    return pending_spawn(id).has_value() && !despawned_this_frame(id);
}

// The despawned mark outranks the cache, whose row may still be there after a script has despawned
// the entity. An empty id is never live.
bool entity_is_live(std::string_view id) {
    if (id.empty() || despawned_this_frame(id)) return false;
    return pending_spawn(id).has_value() || row_of(id) != nullptr;
}

// Cached rows come first in their own order, then this frame's spawns in spawn order. With rows a
// and b, b despawned, and a and c pending, the result is a, c: the seen set keeps an entity that
// is both pending and cached from being listed twice.
std::vector<std::string> live_entity_ids() {
    sync_entity_cache();
    std::vector<std::string> out;
    std::unordered_set<std::string> seen;
    if (const auto* rows = entity_cache_rows()) {
        for (const auto& row : *rows) {
            const auto* object = row.as_object();
            const auto* id = object ? field_of(object, "id") : nullptr;
            // Rows without a text id are skipped, as nothing could refer to them.
            if (!id || !id->as_string() || despawned_this_frame(*id->as_string())) continue;
            if (seen.insert(*id->as_string()).second) out.push_back(*id->as_string());
        }
    }
    const auto& despawned = entity_handles::set(entity_handles::Mark::Despawned);
    for (entity_handles::Handle h :
         entity_handles::set(entity_handles::Mark::PendingSpawn).members()) {
        if (despawned.contains(h)) continue;
        std::string id(entity_handles::id_of(h));
        if (seen.insert(id).second) out.push_back(std::move(id));
    }
    return out;
}

// The first source with an answer wins: a rename of this frame, the row's name, its Name
// component, then the name given at spawn. An entity none of them knows gets an empty text.
std::string entity_display_name(std::string_view id) {
    const std::string key(id);
    if (auto found = overlay().renames.find(key); found != overlay().renames.end())
        return found->second;
    const auto* row = row_of(id);
    // An empty name in the row does not count, so the search goes on to the component.
    if (const auto* name = field_of(row, "name");
        name && name->as_string() && !name->as_string()->empty())
        return *name->as_string();
    if (const auto* components = field_of(row, "components");
        components && components->as_object()) {
        auto found = components->as_object()->find("Name");
        if (found != components->as_object()->end()) {
            if (found->second.as_string()) return *found->second.as_string();
            if (const auto* table = found->second.as_object()) {
                // A Name component may be a plain text or a table; in a table "name" is tried
                // before "value".
                for (const char* k : {"name", "value"}) {
                    auto inner = table->find(k);
                    if (inner != table->end() && inner->second.as_string())
                        return *inner->second.as_string();
                }
            }
        }
    }
    if (const auto spawn = pending_spawn(id)) return std::string(spawn->name);
    return {};
}

// A parent change of this frame outranks the spawn, and the spawn outranks the row: spawned under
// a and then moved to b, the entity answers b.
std::optional<std::string> scripted_parent_id(std::string_view id) {
    const std::string key(id);
    // A stored none is returned as it is, so a detached entity does not fall back to the parent
    // its row still names.
    if (auto found = overlay().parents.find(key); found != overlay().parents.end())
        return found->second;
    if (const auto spawn = pending_spawn(id)) {
        if (!spawn->parent) return std::nullopt;
        return std::string(*spawn->parent);
    }
    const auto* parent = field_of(row_of(id), "parentId");
    if (parent && parent->as_string() && !parent->as_string()->empty()) return *parent->as_string();
    return std::nullopt;
}

// Walks every live entity on each call; for a whole subtree entity_descendant_ids does so once.
std::vector<std::string> entity_child_ids(std::string_view id) {
    std::vector<std::string> out;
    for (const auto& candidate : live_entity_ids()) {
        auto parent = scripted_parent_id(candidate);
        if (parent && *parent == id) out.push_back(candidate);
    }
    return out;
}

std::vector<std::string> entity_descendant_ids(std::string_view id) {
    // One pass over the entity set builds the child lists; the walk then visits each once.
    std::unordered_map<std::string, std::vector<std::string>> children;
    for (const auto& candidate : live_entity_ids())
        if (auto parent = scripted_parent_id(candidate)) children[*parent].push_back(candidate);
    std::vector<std::string> out;
    // The starting id counts as visited from the outset, so it is never listed among its own
    // descendants, and a loop of parents ends instead of running forever.
    std::unordered_set<std::string> visited{std::string(id)};
    // First in, first out gives nearer levels first: with b and c under a, and d under b, the
    // result for a is b, c, d when b precedes c among the live ids.
    std::deque<std::string> queue{std::string(id)};
    while (!queue.empty()) {
        std::string current = std::move(queue.front());
        queue.pop_front();
        auto found = children.find(current);
        if (found == children.end()) continue;
        for (const auto& child : found->second) {
            if (!visited.insert(child).second) continue;
            out.push_back(child);
            queue.push_back(child);
        }
    }
    return out;
}

bool entity_active(std::string_view id) {
    if (auto found = overlay().active.find(std::string(id)); found != overlay().active.end())
        return found->second;
    const auto* active = field_of(row_of(id), "active");
    // Only an explicit false makes an entity inactive; a missing row, a missing field or a value
    // that is no boolean counts as active. Parents are not consulted.
    return !(active && active->as_bool() && !*active->as_bool());
}

// The row may hold components as an object keyed by name or as an array of names, and both are
// read. This frame's changes go on top: Body and Mesh in the row, with Body removed and Light
// added, give Light, Mesh. The set makes the result sorted and free of duplicates.
std::vector<std::string> entity_component_names(std::string_view id) {
    std::set<std::string> names;
    if (const auto* components = field_of(row_of(id), "components")) {
        if (const auto* object = components->as_object())
            for (const auto& [name, _] : *object)
                names.insert(name);
        if (const auto* array = components->as_array())
            for (const auto& name : *array)
                if (name.as_string()) names.insert(*name.as_string());
    }
    if (auto found = overlay().components.find(std::string(id));
        found != overlay().components.end()) {
        for (const auto& [name, present] : found->second) {
            if (present)
                names.insert(name);
            else
                names.erase(name);
        }
    }
    return {names.begin(), names.end()};
}

bool entity_has_component(std::string_view id, std::string_view type) {
    auto names = entity_component_names(id);
    return std::find(names.begin(), names.end(), type) != names.end();
}

// None means no change was queued for this component, which is not the same as false, a queued
// removal.
std::optional<bool> pending_component(std::string_view id, std::string_view type) {
    auto found = overlay().components.find(std::string(id));
    if (found == overlay().components.end()) return std::nullopt;
    auto entry = found->second.find(std::string(type));
    if (entry == found->second.end()) return std::nullopt;
    return entry->second;
}

// Reads the row alone, so a rename, parent or active change still in the overlay does not show
// here.
std::optional<ScriptValue> entity_row_field(std::string_view id, const std::string& field) {
    if (const auto* value = field_of(row_of(id), field)) return *value;
    return std::nullopt;
}

std::optional<ScriptValue> entity_attribute(std::string_view id, const std::string& key) {
    if (auto found = overlay().attributes.find(std::string(id));
        found != overlay().attributes.end()) {
        auto entry = found->second.find(key);
        // An entry holding none marks a removal and is returned as none, without a look at the
        // value the row may still have.
        if (entry != found->second.end()) return entry->second;
    }
    const auto* attributes = field_of(row_of(id), "attributes");
    if (!attributes || !attributes->as_object()) return std::nullopt;
    auto found = attributes->as_object()->find(key);
    if (found == attributes->as_object()->end()) return std::nullopt;
    return found->second;
}

void note_attribute_set(const std::string& id, const std::string& key, ScriptValue value) {
    overlay().attributes[id][key] = std::move(value);
}

void note_attribute_removed(const std::string& id, const std::string& key) {
    // Stores a none instead of erasing the entry; with the entry gone, the row's old value would
    // show through again.
    overlay().attributes[id][key] = std::nullopt;
}

// Names from the row, then this frame's sets and removals on top, in sorted order.
std::vector<std::string> entity_attribute_names(std::string_view id) {
    std::set<std::string> names;
    if (const auto* attributes = field_of(row_of(id), "attributes");
        attributes && attributes->as_object())
        for (const auto& [name, _] : *attributes->as_object())
            names.insert(name);
    if (auto found = overlay().attributes.find(std::string(id));
        found != overlay().attributes.end()) {
        for (const auto& [name, value] : found->second) {
            if (value)
                names.insert(name);
            else
                names.erase(name);
        }
    }
    return {names.begin(), names.end()};
}

// Hands out the thread's own set for callers to change in place. reset_entity_world assigns over
// it, so a kept reference stays valid but finds the set empty.
std::set<std::string>& temporary_entities() {
    return records().temporary;
}
std::map<std::string, std::string>& entity_participation() {
    return records().participation;
}
std::map<std::string, std::string>& entity_network_scopes() {
    return records().network_scopes;
}
std::set<std::string>& session_scoped_entities() {
    return records().session_scoped;
}
bool destroy_signals_observed() {
    return records().destroy_observed;
}
void mark_destroy_signals_observed() {
    records().destroy_observed = true;
}

void set_entity_active(std::string_view entity_id, bool active) {
    // The generation moves only when set_entity_self_active returns true.
    if (set_entity_self_active(entity_id, active)) bump_entity_cache_generation();
}

void mark_entity_temporary(const std::string& entity_id, bool temporary) {
    if (temporary)
        records().temporary.insert(entity_id);
    else
        records().temporary.erase(entity_id);
}
bool entity_temporary(std::string_view entity_id) {
    return records().temporary.contains(std::string(entity_id));
}

void set_entity_origin(std::string_view entity_id, std::string origin) {
    // An empty origin changes nothing: a recorded one is kept, and so is the gone mark.
    if (origin.empty()) return;
    const entity_handles::Handle h = entity_handles::acquire(entity_id);
    // The origin goes in before the gone mark is dropped, because it holds the handle: in the
    // other order, a handle held only by that mark would be released before the origin was set.
    entity_handles::set_origin(h, origin);
    entity_handles::erase(h, entity_handles::Mark::Gone);
}
void note_spawn_settled(std::string_view entity_id, std::string_view origin) {
    entity_handles::settle_spawn(entity_id, origin);
}
std::optional<std::string> entity_origin(std::string_view entity_id) {
    // Uses find, not acquire, so that asking about an unknown id does not create a handle for it.
    const entity_handles::Handle h = entity_handles::find(entity_id);
    if (h == entity_handles::kNoHandle || entity_handles::origin_of(h).empty()) return std::nullopt;
    return entity_handles::origin_of(h);
}

void mark_entity_removed(const std::string& entity_id) {
    entity_handles::insert(entity_id, entity_handles::Mark::Removed);
}
bool entity_removed(std::string_view entity_id) {
    return entity_handles::has(entity_id, entity_handles::Mark::Removed);
}
void tls_entity_set_remove(std::string_view entity_id) {
    // Every spawn comes here: with no despawn pending there is nothing to look the id up for.
    entity_handles::erase(entity_id, entity_handles::Mark::Removed, entity_handles::Mark::Gone);
}
void forget_entity_marks_at_frame_end(std::string_view entity_id) {
    // Only a mark: the origin and the removal mark stay readable until clear_entity_frame_overlay.
    // A tls_entity_set_remove before then takes the id off the list again.
    entity_handles::insert(entity_id, entity_handles::Mark::Gone);
}

// Sets both marks with one lookup of the id: the despawned one hides the entity from this frame's
// queries, the removed one keeps it out of the scripts' snapshot.
void note_script_despawn(std::string_view entity_id) {
    entity_handles::insert(entity_id, entity_handles::Mark::Removed,
                           entity_handles::Mark::Despawned);
}

void forget_minted_entities() {
    entity_handles::clear_set(entity_handles::Mark::Minted);
}

void reset_entity_world() {
    // Goes together with clearing the pending-spawn set below, which would otherwise point at
    // entries that are gone.
    overlay() = Overlay{};
    records() = Records{};
    // The cache's dirty marks are the cache's to drop.
    for (entity_handles::Mark mark :
         {entity_handles::Mark::PendingSpawn, entity_handles::Mark::Despawned,
          entity_handles::Mark::Removed, entity_handles::Mark::Gone, entity_handles::Mark::Minted})
        entity_handles::clear_set(mark);
    // An origin holds a handle even when no set does, so emptying the sets alone would keep every
    // id that has one.
    entity_handles::clear_origins();
}

}  // namespace vorn::scripting
