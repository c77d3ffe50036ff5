#pragma once
// Marks the script runtime keeps about entities the engine spawns or removes on its behalf:
// never-saved entities, where an entity came from, and the ids on their way out (left out of
// the entity snapshot scripts read). They live with the rest of the scripts' entity records
// (entity_world.hpp), so that a spawn site, a setter and a reader always meet one record.

#include <optional>
#include <string>
#include <string_view>

namespace vorn::scripting {

// The entity's own active flag; the entity-cache generation moves only when it changes.
void set_entity_active(std::string_view entity_id, bool active);

void mark_entity_temporary(const std::string& entity_id, bool temporary);
bool entity_temporary(std::string_view entity_id);

// An empty origin is ignored.
void set_entity_origin(std::string_view entity_id, std::string origin);
std::optional<std::string> entity_origin(std::string_view entity_id);
// What a script's spawn records once its entity is created or queued, with one lookup of the
// id: the origin (as set_entity_origin) and a stale cache row (as entity_cache_mark_dirty).
void note_spawn_settled(std::string_view entity_id, std::string_view origin);

void mark_entity_removed(const std::string& entity_id);
bool entity_removed(std::string_view entity_id);
// A spawn brings a removed id back.
void tls_entity_set_remove(std::string_view entity_id);
// The entity left the world and the scripts' entity rows: its removal mark and its origin go
// with the frame's overlay, unless a spawn brings the id back first.
void forget_entity_marks_at_frame_end(std::string_view entity_id);

// A script despawned the entity: removed, and despawned for the rest of the frame's lookups.
void note_script_despawn(std::string_view entity_id);
// A script spawned the entity under an id minted for it (edit mode only). Should it leave the
// world before the edit-mode writes are taken, its writes are dropped from them.
void note_minted_entity(std::string_view entity_id);
// The edit-mode writes were taken: what they hold stays in them.
void forget_minted_entities();

}  // namespace vorn::scripting
