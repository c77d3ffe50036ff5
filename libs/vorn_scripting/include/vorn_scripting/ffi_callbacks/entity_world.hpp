#pragma once
// The scripts' view of the world's entities between two router passes: the entity cache's
// rows (refreshed by the engine) overlaid with what scripts did earlier in the same frame —
// spawns and despawns not applied yet, renames, re-parenting, activity and attribute writes —
// so that reads made right after a write already see it. The engine clears the overlay once
// the router has applied the frame's writes and the cache was reloaded.
//
// Row fields read here: "id", "name", "parentId", "active", "temporary", "synced", "owner",
// "renderLayer", "attributes" (object), "components" (object by type name, or array of type
// names; a `Name` component as a string or a table with "name"/"value").
//
// Besides the overlay, the per-thread entity records that spawn sites and setters keep:
// temporary marks, origin, participation, network scope and session scoping.

#include "vorn_scripting/script_value.hpp"

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vorn::scripting {

// ---- Same-frame overlay -----------------------------------------------------------------------

void note_pending_spawn(const std::string& id, const std::string& name,
                        const std::optional<std::string>& parent);
// A script's spawn, before its command is queued: the pending spawn (as note_pending_spawn)
// and, for an id minted for it, the minted mark (as note_minted_entity), under one look-up of
// the id.
void note_script_spawn(std::string_view id, bool minted, const std::string& name,
                       const std::optional<std::string>& parent);
void note_pending_despawn(const std::string& id);
void note_pending_rename(const std::string& id, const std::string& name);
// parent none: the entity became a root.
void note_pending_parent(const std::string& id, const std::optional<std::string>& parent);
void note_pending_active(const std::string& id, bool active);
// The last position written on the script side while the write waits for the world; read only
// when the engine cannot answer for the entity.
void note_pending_position(const std::string& id, float x, float y, float z);
std::optional<std::array<float, 3>> pending_position(std::string_view id);
void note_pending_component(const std::string& id, const std::string& type, bool present);
// The router applied the frame's writes and the cache holds their result.
void clear_entity_frame_overlay();

// ---- Reads --------------------------------------------------------------------------------------

// Cached or spawned this frame, and not despawned this frame.
bool entity_is_live(std::string_view id);
bool entity_is_pending_spawn(std::string_view id);
// Every live id: the cache's order, then this frame's spawns in spawn order.
std::vector<std::string> live_entity_ids();
// Display name: a rename pending this frame, the row's "name", its `Name` component, else "".
std::string entity_display_name(std::string_view id);
std::optional<std::string> scripted_parent_id(std::string_view id);
std::vector<std::string> entity_child_ids(std::string_view id);
// Breadth-first, without the entity itself; a parent cycle in bad data ends the walk.
std::vector<std::string> entity_descendant_ids(std::string_view id);
bool entity_active(std::string_view id);
// Component type names on the entity (row plus this frame's adds and removes), sorted.
std::vector<std::string> entity_component_names(std::string_view id);
bool entity_has_component(std::string_view id, std::string_view type);
// This frame's add (true) or remove (false) of the type on the entity, or none.
std::optional<bool> pending_component(std::string_view id, std::string_view type);
// A row field, or none.
std::optional<ScriptValue> entity_row_field(std::string_view id, const std::string& field);

// ---- Attributes ---------------------------------------------------------------------------------

std::optional<ScriptValue> entity_attribute(std::string_view id, const std::string& key);
void note_attribute_set(const std::string& id, const std::string& key, ScriptValue value);
void note_attribute_removed(const std::string& id, const std::string& key);
// Sorted names, merged with this frame's writes and removals.
std::vector<std::string> entity_attribute_names(std::string_view id);

// ---- Per-thread entity records ------------------------------------------------------------------

// Keyed by entity id and looked up by string_view without building a key. Deliberately not
// noexcept: the standard library then keeps each id's hash in its node, so erasing an id or
// growing the table never hashes a stored id again.
struct EntityIdHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view id) const { return std::hash<std::string_view>{}(id); }
};

std::set<std::string>& temporary_entities();
// Origins ("component", "entrypoint", ..., set on every spawn): entity_origin in entity_marks.
std::map<std::string, std::string>& entity_participation();   // absent: "WorldEntity"
std::map<std::string, std::string>& entity_network_scopes();  // absent: "Replicated"
std::set<std::string>& session_scoped_entities();
bool destroy_signals_observed();
void mark_destroy_signals_observed();

// Empties the overlay and the records (world teardown, tests).
void reset_entity_world();

}  // namespace vorn::scripting
