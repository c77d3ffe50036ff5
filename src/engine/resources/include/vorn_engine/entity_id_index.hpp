#pragma once
// The two-way index between EntityId strings and entities that every script callback and
// mutation resolves through, with the per-id values and the children waiting for a parent
// that does not exist yet. (The callback tables call it the scripting frame cache.)

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <ecs/entity.hpp>
#include <vorn_reflect/json_value.hpp>

#include <vorn_engine/string_key_hash.hpp>

namespace vorn::engine {

struct PendingParentChild {
    std::string child_id;
    std::uint64_t frame = 0;  // the index's frame counter when the child was spawned
};

struct EntityIdIndex {
    StringKeyMap<ecs::Entity> id_to_entity;
    std::unordered_map<ecs::Entity, std::string> entity_to_id;
    std::unordered_map<std::string, vorn::reflect::JsonValue> pending_data;  // per-id values
    std::map<std::string, std::vector<PendingParentChild>>
        pending_parents;  // parent id -> children
    std::uint64_t frame = 0;
    bool assets_built = false;  // the scripts' assets table is built once per world
    // Frames since the scripts' memory and physics tables were last rebuilt (every 30th frame).
    std::uint32_t memory_frames = 0;
    std::uint32_t physics_frames = 0;
    bool dirty = false;    // makes the index republish
    bool removed = false;  // an entity left the index since the last publication
    // What the world looked like when the index was last checked for dead entities: the sum of
    // its component storages' versions and its live entity count (see drop_dead_entities).
    std::uint64_t versions_seen = 0;
    std::size_t alive_seen = SIZE_MAX;  // the first check always walks

    // The entity the id is bound to; it may no longer be alive.
    std::optional<ecs::Entity> lookup(std::string_view id) const;
    // Binds the id; an entity bound to it before loses its reverse entry.
    void insert(std::string id, ecs::Entity entity);
    // Drops the entity's reverse entry and returns its id.
    std::optional<std::string> remove_entity(ecs::Entity entity);
    // Drops the id in both directions with its per-id values; true when it was bound.
    bool remove_id(std::string_view id);
};

using ScriptingFrameCache = EntityIdIndex;

}  // namespace vorn::engine
