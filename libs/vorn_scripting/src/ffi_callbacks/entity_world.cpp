#include "vorn_scripting/ffi_callbacks/entity_world.hpp"

#include "vorn_scripting/ffi_callbacks/entity_cache.hpp"

#include "vorn_scripting/component_instances.hpp"
#include "vorn_scripting/entity_marks.hpp"

#include <algorithm>
#include <array>
#include <deque>
#include <unordered_map>
#include <unordered_set>

namespace vorn::scripting {

namespace {

struct PendingSpawn {
    std::string id;
    std::string name;
    std::optional<std::string> parent;
};

struct Overlay {
    std::vector<PendingSpawn> spawns;
    // Asked on every lookup by id views: found without building a key.
    std::unordered_set<std::string, EntityIdHash, std::equal_to<>> despawned;
    std::unordered_map<std::string, std::string> renames;
    std::unordered_map<std::string, std::optional<std::string>> parents;
    std::unordered_map<std::string, bool> active;
    std::unordered_map<std::string, std::array<float, 3>> positions;
    std::unordered_map<std::string, std::map<std::string, bool>> components;
    // none: removed this frame
    std::unordered_map<std::string, std::map<std::string, std::optional<ScriptValue>>> attributes;
};

struct Records {
    std::set<std::string> temporary;
    std::unordered_set<std::string, EntityIdHash, std::equal_to<>> removed;
    EntityIdMap origins;
    std::map<std::string, std::string> participation;
    std::map<std::string, std::string> network_scopes;
    std::set<std::string> session_scoped;
    // Ids whose entity left the world since the overlay was last cleared; their removal
    // marks and origins are dropped with it, so the records do not keep every id a session
    // ever despawned.
    std::unordered_set<std::string, EntityIdHash, std::equal_to<>> gone;
    bool destroy_observed = false;
};

Overlay& overlay() {
    thread_local Overlay o;
    return o;
}

Records& records() {
    thread_local Records r;
    return r;
}

const PendingSpawn* pending_spawn(std::string_view id) {
    for (const auto& spawn : overlay().spawns)
        if (spawn.id == id) return &spawn;
    return nullptr;
}

const ScriptObject* row_of(std::string_view id) {
    sync_entity_cache();
    return entity_cache_row(id);
}

const ScriptValue* field_of(const ScriptObject* row, const std::string& key) {
    if (!row) return nullptr;
    auto found = row->find(key);
    return found == row->end() ? nullptr : &found->second;
}

}  // namespace

void note_pending_spawn(const std::string& id, const std::string& name,
                        const std::optional<std::string>& parent) {
    auto& o = overlay();
    if (!o.despawned.empty())
        if (auto found = o.despawned.find(std::string_view(id)); found != o.despawned.end())
            o.despawned.erase(found);
    o.spawns.push_back({id, name, parent});
}

void note_pending_despawn(const std::string& id) {
    overlay().despawned.insert(id);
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
std::optional<std::array<float, 3>> pending_position(std::string_view id) {
    auto found = overlay().positions.find(std::string(id));
    if (found == overlay().positions.end()) return std::nullopt;
    return found->second;
}

void clear_entity_frame_overlay() {
    // Emptied in place: a frame that spawns thousands of entities leaves the tables sized for
    // the next one instead of freeing and regrowing them every frame.
    auto& o = overlay();
    o.spawns.clear();
    o.despawned.clear();
    o.renames.clear();
    o.parents.clear();
    o.active.clear();
    o.positions.clear();
    o.components.clear();
    o.attributes.clear();
    // Handlers of "destroyed" raised with the despawn may still have asked for the origin;
    // from here on nothing reads the marks of an entity that is gone.
    auto& r = records();
    for (const std::string& id : r.gone) {
        if (auto found = r.removed.find(std::string_view(id)); found != r.removed.end())
            r.removed.erase(found);
        if (auto found = r.origins.find(std::string_view(id)); found != r.origins.end())
            r.origins.erase(found);
    }
    r.gone.clear();
}

bool entity_is_pending_spawn(std::string_view id) {
    return pending_spawn(id) && !overlay().despawned.contains(id);
}

bool entity_is_live(std::string_view id) {
    if (id.empty() || overlay().despawned.contains(id)) return false;
    return pending_spawn(id) || row_of(id);
}

std::vector<std::string> live_entity_ids() {
    sync_entity_cache();
    std::vector<std::string> out;
    std::unordered_set<std::string> seen;
    const auto& despawned = overlay().despawned;
    if (const auto* rows = entity_cache_rows()) {
        for (const auto& row : *rows) {
            const auto* object = row.as_object();
            const auto* id = object ? field_of(object, "id") : nullptr;
            if (!id || !id->as_string() || despawned.contains(*id->as_string())) continue;
            if (seen.insert(*id->as_string()).second) out.push_back(*id->as_string());
        }
    }
    for (const auto& spawn : overlay().spawns)
        if (!despawned.contains(spawn.id) && seen.insert(spawn.id).second) out.push_back(spawn.id);
    return out;
}

std::string entity_display_name(std::string_view id) {
    const std::string key(id);
    if (auto found = overlay().renames.find(key); found != overlay().renames.end())
        return found->second;
    const auto* row = row_of(id);
    if (const auto* name = field_of(row, "name");
        name && name->as_string() && !name->as_string()->empty())
        return *name->as_string();
    if (const auto* components = field_of(row, "components");
        components && components->as_object()) {
        auto found = components->as_object()->find("Name");
        if (found != components->as_object()->end()) {
            if (found->second.as_string()) return *found->second.as_string();
            if (const auto* table = found->second.as_object()) {
                for (const char* k : {"name", "value"}) {
                    auto inner = table->find(k);
                    if (inner != table->end() && inner->second.as_string())
                        return *inner->second.as_string();
                }
            }
        }
    }
    if (const auto* spawn = pending_spawn(id)) return spawn->name;
    return {};
}

std::optional<std::string> scripted_parent_id(std::string_view id) {
    const std::string key(id);
    if (auto found = overlay().parents.find(key); found != overlay().parents.end())
        return found->second;
    if (const auto* spawn = pending_spawn(id)) return spawn->parent;
    const auto* parent = field_of(row_of(id), "parentId");
    if (parent && parent->as_string() && !parent->as_string()->empty()) return *parent->as_string();
    return std::nullopt;
}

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
    std::unordered_set<std::string> visited{std::string(id)};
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
    return !(active && active->as_bool() && !*active->as_bool());
}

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

std::optional<ScriptValue> entity_row_field(std::string_view id, const std::string& field) {
    if (const auto* value = field_of(row_of(id), field)) return *value;
    return std::nullopt;
}

std::optional<ScriptValue> entity_attribute(std::string_view id, const std::string& key) {
    if (auto found = overlay().attributes.find(std::string(id));
        found != overlay().attributes.end()) {
        auto entry = found->second.find(key);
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
    overlay().attributes[id][key] = std::nullopt;
}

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

std::set<std::string>& temporary_entities() {
    return records().temporary;
}
EntityIdMap& entity_origins() {
    return records().origins;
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

void set_entity_origin(const std::string& entity_id, std::string origin) {
    if (origin.empty()) return;
    auto& r = records();
    r.origins[entity_id] = std::move(origin);
    if (!r.gone.empty())
        if (auto found = r.gone.find(std::string_view(entity_id)); found != r.gone.end())
            r.gone.erase(found);
}
std::optional<std::string> entity_origin(std::string_view entity_id) {
    auto found = records().origins.find(entity_id);
    if (found == records().origins.end()) return std::nullopt;
    return found->second;
}

void mark_entity_removed(const std::string& entity_id) {
    records().removed.insert(entity_id);
}
bool entity_removed(std::string_view entity_id) {
    return records().removed.find(entity_id) != records().removed.end();
}
void tls_entity_set_remove(std::string_view entity_id) {
    auto& r = records();
    if (auto found = r.removed.find(entity_id); found != r.removed.end()) r.removed.erase(found);
    if (!r.gone.empty())
        if (auto found = r.gone.find(entity_id); found != r.gone.end()) r.gone.erase(found);
}
void forget_entity_marks_at_frame_end(std::string_view entity_id) {
    records().gone.emplace(entity_id);
}

void reset_entity_world() {
    overlay() = Overlay{};
    records() = Records{};
}

}  // namespace vorn::scripting
