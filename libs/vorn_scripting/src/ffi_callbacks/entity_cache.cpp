#include "vorn_scripting/ffi_callbacks/entity_cache.hpp"

#include "ffi_callbacks/entity_handles.hpp"

#include "vorn_scripting/entity_marks.hpp"
#include "vorn_scripting/ffi_callbacks/entity_world.hpp"
#include "vorn_scripting/json_document.hpp"

#include <vorn_reflect/json_value.hpp>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <deque>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace vorn::scripting {

namespace {

// Parent id -> the ids of the rows naming it as "parentId", in cache order; current while
// `revision` equals the cache's generation.
struct ChildIndex {
    std::optional<std::uint64_t> revision;
    std::unordered_map<std::string, std::vector<std::string>, EntityIdHash, std::equal_to<>>
        children;
};

struct EntityCacheState {
    std::optional<ScriptValue> cache;
    std::unordered_map<std::string, std::size_t, EntityIdHash, std::equal_to<>> index;
    // The ids marked dirty are the entity handles' dirty set: marked once per spawn or write,
    // taken once per refresh and sorted then, so rows still arrive in id order. An entity that
    // left the world takes its mark with it: without a lookup to take them, the marks of every
    // entity spawned and despawned would pile up.
    std::uint64_t generation = 0;
    EntityCacheReload reload;
    EntityCacheFetchRow fetch;
    ChildIndex child_index;
};

EntityCacheState& cache_state() {
    thread_local EntityCacheState s;
    return s;
}

const std::string* row_string(const ScriptValue& row, const std::string& key) {
    auto* object = row.as_object();
    if (!object) return nullptr;
    auto found = object->find(key);
    return found == object->end() ? nullptr : found->second.as_string();
}

}  // namespace

void install_entity_cache_callbacks(EntityCacheReload reload, EntityCacheFetchRow fetch) {
    cache_state().reload = std::move(reload);
    cache_state().fetch = std::move(fetch);
}

void clear_entity_cache_callbacks() {
    install_entity_cache_callbacks(nullptr, nullptr);
}

void entity_cache_replace(ScriptArray rows) {
    auto& s = cache_state();
    s.index.clear();
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (auto* id = row_string(rows[i], "id")) s.index[*id] = i;
    s.cache = ScriptValue(std::move(rows));
    bump_entity_cache_generation();
}

void reset_entity_cache() {
    auto& s = cache_state();
    s.cache.reset();
    s.index.clear();
    entity_handles::clear_set(entity_handles::Mark::CacheDirty);
    // Readers holding answers from the old rows must see them as stale.
    bump_entity_cache_generation();
}

void entity_cache_mark_dirty(std::string_view entity_id) {
    entity_handles::insert(entity_id, entity_handles::Mark::CacheDirty);
}
bool entity_cache_loaded() {
    return cache_state().cache.has_value();
}
std::uint64_t entity_cache_generation() {
    return cache_state().generation;
}
void bump_entity_cache_generation() {
    ++cache_state().generation;
}

void sync_entity_cache() {
    auto& s = cache_state();
    if (!s.cache) {
        // Copies: the callback may reinstall callbacks or mark entities while it runs.
        if (auto reload = s.reload) reload();
        entity_handles::clear_set(entity_handles::Mark::CacheDirty);
        return;
    }
    auto& dirty = entity_handles::set(entity_handles::Mark::CacheDirty);
    if (dirty.empty()) return;
    // The ids are copied before the marks go: a handle let go may be handed to the next id.
    std::vector<std::string> taken;
    taken.reserve(dirty.members().size());
    for (entity_handles::Handle h : dirty.members())
        taken.emplace_back(entity_handles::id_of(h));
    entity_handles::clear_set(entity_handles::Mark::CacheDirty);
    auto fetch = s.fetch;
    if (!fetch) return;
    std::sort(taken.begin(), taken.end());
    for (const auto& id : taken)
        if (auto snapshot = fetch(id)) entity_cache_patch_row(id, *snapshot);
}

void entity_cache_patch_row(const std::string& entity_id,
                            const vorn::reflect::JsonValue& snapshot) {
    ScriptValue row = script_value_from_json(snapshot);
    auto& s = cache_state();
    if (s.cache) {
        if (auto* rows = std::get_if<ScriptArray>(&s.cache->data)) {
            auto found = s.index.find(entity_id);
            if (found != s.index.end() && found->second < rows->size()) {
                (*rows)[found->second] = std::move(row);
            } else {
                s.index[entity_id] = rows->size();
                rows->push_back(std::move(row));
            }
        }
    }
    bump_entity_cache_generation();
}

namespace {

// The last row moved up to `at`: among its siblings it now comes before every one whose row
// lies after `at`, as a rebuild from the rows would list it.
void entity_cache_child_moved_up(const ScriptValue& row, const std::string& id, std::size_t at) {
    auto& s = cache_state();
    const auto* parent = row_string(row, "parentId");
    if (!parent) return;
    auto list = s.child_index.children.find(*parent);
    if (list == s.child_index.children.end()) return;
    auto& ids = list->second;
    if (auto it = std::find(ids.begin(), ids.end(), id); it != ids.end()) ids.erase(it);
    auto later = std::find_if(ids.begin(), ids.end(), [&](const std::string& sibling) {
        auto found = s.index.find(sibling);
        return found != s.index.end() && found->second > at;
    });
    ids.insert(later, id);
}

}  // namespace

void entity_cache_remove_row(std::string_view entity_id) {
    // Every caller removes the row because the entity left the world: its marks go at the
    // frame's end, and its dirty mark now.
    entity_handles::move_mark(entity_id, entity_handles::Mark::CacheDirty,
                              entity_handles::Mark::Gone);
    auto& s = cache_state();
    // Without rows loaded there is nothing to look up (the table would hash the id anyway).
    if (s.index.empty()) return;
    auto found = s.index.find(entity_id);
    if (found == s.index.end()) return;
    const std::size_t at = found->second;
    s.index.erase(found);
    auto* rows = s.cache ? std::get_if<ScriptArray>(&s.cache->data) : nullptr;
    if (!rows || at >= rows->size()) return;
    // A current child index loses the row's id from its parent's list and stays current: a
    // script despawning thousands of entities would otherwise rebuild it from every row once
    // per despawn.
    const bool index_current = s.child_index.revision == s.generation;
    if (index_current)
        if (const auto* parent = row_string((*rows)[at], "parentId"))
            if (auto list = s.child_index.children.find(*parent);
                list != s.child_index.children.end()) {
                auto& ids = list->second;
                if (auto it = std::find(ids.begin(), ids.end(), entity_id); it != ids.end())
                    ids.erase(it);
                if (ids.empty()) s.child_index.children.erase(list);
            }
    if (at + 1 != rows->size()) {
        (*rows)[at] = std::move(rows->back());
        if (auto* moved = row_string((*rows)[at], "id")) {
            s.index[*moved] = at;
            if (index_current) entity_cache_child_moved_up((*rows)[at], *moved, at);
        }
    }
    rows->pop_back();
    // Readers that poll the generation must see a removal like any other change.
    bump_entity_cache_generation();
    if (index_current) s.child_index.revision = s.generation;
}

namespace {
ScriptValue* cache_row(std::string_view entity_id) {
    auto& s = cache_state();
    if (!s.cache) return nullptr;
    auto found = s.index.find(entity_id);
    auto* rows = std::get_if<ScriptArray>(&s.cache->data);
    if (found == s.index.end() || !rows || found->second >= rows->size()) return nullptr;
    return &(*rows)[found->second];
}
}  // namespace

const ScriptArray* entity_cache_rows() {
    auto& s = cache_state();
    return s.cache ? std::get_if<ScriptArray>(&s.cache->data) : nullptr;
}

const ScriptObject* entity_cache_row(std::string_view entity_id) {
    auto* row = cache_row(entity_id);
    return row ? row->as_object() : nullptr;
}

namespace {

// The entity's children as the rows name them, nullptr for none; read in place.
const std::vector<std::string>* children_in_rows(std::string_view entity_id) {
    // Rebuilt from the rows only when they changed, so that walks over many entities in one
    // frame pay for one pass.
    auto& index = cache_state().child_index;
    const std::uint64_t revision = entity_cache_generation();
    if (index.revision != revision) {
        decltype(index.children) children;
        if (const auto* rows = entity_cache_rows())
            for (const auto& row : *rows) {
                const auto* object = row.as_object();
                if (!object) continue;
                auto id = object->find("id");
                auto parent = object->find("parentId");
                if (id == object->end() || parent == object->end() || !id->second.as_string() ||
                    !parent->second.as_string())
                    continue;
                children[*parent->second.as_string()].push_back(*id->second.as_string());
            }
        index.children = std::move(children);
        index.revision = revision;
    }
    if (index.children.empty()) return nullptr;  // most despawns: no row names a parent
    auto found = index.children.find(entity_id);
    return found == index.children.end() ? nullptr : &found->second;
}

}  // namespace

std::vector<std::string> get_children_ids(std::string_view entity_id) {
    const auto* children = children_in_rows(entity_id);
    return children != nullptr ? *children : std::vector<std::string>{};
}

std::vector<std::string> collect_descendants_bfs(std::string_view entity_id) {
    // Most despawned entities are leaves: they cost one lookup and nothing more.
    const auto* found = children_in_rows(entity_id);
    if (found == nullptr || found->empty()) return {};
    std::vector<std::string> children = *found;
    std::vector<std::string> out;
    std::unordered_set<std::string> seen{std::string(entity_id)};
    std::deque<std::string> queue;
    auto take = [&](std::vector<std::string> found) {
        for (auto& child : found) {
            if (!seen.insert(child).second) continue;
            out.push_back(child);
            queue.push_back(std::move(child));
        }
    };
    take(std::move(children));
    while (!queue.empty()) {
        const std::string current = std::move(queue.front());
        queue.pop_front();
        take(get_children_ids(current));
    }
    return out;
}

bool set_entity_cache_field(std::string_view entity_id, const std::string& field,
                            ScriptValue value) {
    auto* row = cache_row(entity_id);
    auto* object = row ? std::get_if<ScriptObject>(&row->data) : nullptr;
    if (!object) return false;
    (*object)[field] = std::move(value);
    bump_entity_cache_generation();
    return true;
}

std::optional<ScriptValue> entity_cache_field(std::string_view entity_id,
                                              const std::string& field) {
    auto* row = cache_row(entity_id);
    auto* object = row ? row->as_object() : nullptr;
    if (!object) return std::nullopt;
    auto found = object->find(field);
    if (found == object->end()) return std::nullopt;
    return found->second;
}

std::optional<std::string> entity_scene_layer(const std::string& entity_id) {
    sync_entity_cache();
    auto& s = cache_state();
    auto found = s.index.find(entity_id);
    if (found == s.index.end() || !s.cache) return std::nullopt;
    auto* rows = s.cache->as_array();
    if (!rows || found->second >= rows->size()) return std::nullopt;
    auto* layer = row_string((*rows)[found->second], "sceneLayer");
    if (!layer || layer->empty()) return std::nullopt;
    return *layer;
}

std::optional<std::string> entity_cache_name_of(std::string_view entity_id) {
    auto& s = cache_state();
    if (!s.cache) return std::nullopt;
    auto* rows = s.cache->as_array();
    if (!rows) return std::nullopt;
    for (const auto& row : *rows) {
        auto* id = row_string(row, "id");
        if (!id || *id != entity_id) continue;
        auto* name = row_string(row, "name");
        if (!name) return std::nullopt;
        return *name;
    }
    return std::nullopt;
}

std::optional<std::string> entity_cache_parent_of(std::string_view entity_id) {
    auto& s = cache_state();
    if (!s.cache) return std::nullopt;
    auto* rows = s.cache->as_array();
    auto found = s.index.find(entity_id);
    if (!rows || found == s.index.end() || found->second >= rows->size()) return std::nullopt;
    auto* parent = row_string((*rows)[found->second], "parentId");
    if (!parent) return std::nullopt;
    return *parent;
}

}  // namespace vorn::scripting
