#pragma once
// Per-thread marks the script runtime of the main thread keeps about entities the engine
// spawns or removes on its behalf: never-saved entities, where an entity came from, the ids
// spawned this frame (known before the entity cache has their row) and the ids on their way
// out (left out of the entity snapshot scripts read).

#include <optional>
#include <string>
#include <string_view>

namespace vorn::scripting {

// The entity's own active flag; the entity-cache generation moves only when it changes.
void set_entity_active(const std::string& entity_id, bool active);

void mark_entity_temporary(const std::string& entity_id, bool temporary);
bool entity_temporary(std::string_view entity_id);

// An empty origin is ignored.
void set_entity_origin(const std::string& entity_id, std::string origin);
std::optional<std::string> entity_origin(std::string_view entity_id);

void note_spawned_this_frame(const std::string& entity_id);
bool spawned_this_frame(std::string_view entity_id);
void clear_spawned_this_frame();

void mark_entity_removed(const std::string& entity_id);
bool entity_removed(std::string_view entity_id);
// A spawn brings a removed id back.
void tls_entity_set_remove(std::string_view entity_id);

}  // namespace vorn::scripting
