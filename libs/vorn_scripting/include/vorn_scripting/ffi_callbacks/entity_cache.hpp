#pragma once
// The script entity cache: the main thread's copy of every entity's script-visible row, filled
// wholesale by the engine's reload callback and refreshed row by row for the entities marked
// dirty. A generation counter tells readers the cache changed since they last looked.

#include "vorn_scripting/script_value.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorn::reflect {
class JsonValue;
}

namespace vorn::scripting {

// Host callbacks, installed by the engine each frame.
using EntityCacheReload = std::function<void()>;
using EntityCacheFetchRow =
    std::function<std::optional<vorn::reflect::JsonValue>(std::string_view entity_id)>;
void install_entity_cache_callbacks(EntityCacheReload reload, EntityCacheFetchRow fetch);
void clear_entity_cache_callbacks();

// Replaces the whole cache with rows and indexes them by their "id" (the reload's last step).
void entity_cache_replace(ScriptArray rows);
// Back to "never loaded", for a new world: the next sync reloads every row from it.
void reset_entity_cache();
void entity_cache_mark_dirty(std::string_view entity_id);
bool entity_cache_loaded();
std::uint64_t entity_cache_generation();

void sync_entity_cache();
void entity_cache_patch_row(const std::string& entity_id, const vorn::reflect::JsonValue& snapshot);
void bump_entity_cache_generation();
// Drops the id's row (the last row takes its place) and its index entry; nothing when the
// cache holds no row for it.
void entity_cache_remove_row(std::string_view entity_id);

// The ids of the rows that name the id as their "parentId", in cache order, without a refresh.
std::vector<std::string> get_children_ids(std::string_view entity_id);
// Every descendant of the id the rows know of, breadth first, each once (a cycle in the
// parent links ends the walk), without the id itself and without a refresh.
std::vector<std::string> collect_descendants_bfs(std::string_view entity_id);

// Sets one field of the id's row when the cache holds one; false otherwise.
bool set_entity_cache_field(std::string_view entity_id, const std::string& field,
                            ScriptValue value);
// The field of the id's row, without a refresh.
std::optional<ScriptValue> entity_cache_field(std::string_view entity_id, const std::string& field);

// The row's non-empty "sceneLayer", after a refresh.
std::optional<std::string> entity_scene_layer(const std::string& entity_id);
// Every row in cache order, without a refresh; null before the first load.
const ScriptArray* entity_cache_rows();
// The id's row, without a refresh; null when the cache holds none.
const ScriptObject* entity_cache_row(std::string_view entity_id);

// The "name" of the first row with that id, without a refresh.
std::optional<std::string> entity_cache_name_of(std::string_view entity_id);

// The string "parentId" of the entity's row found through the id index, without a refresh.
std::optional<std::string> entity_cache_parent_of(std::string_view entity_id);

}  // namespace vorn::scripting
