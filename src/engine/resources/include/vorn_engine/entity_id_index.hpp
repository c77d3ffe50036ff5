#pragma once
// The two-way index between EntityId strings and entities that every script callback and
// mutation resolves through, with the per-id values and the children waiting for a parent
// that does not exist yet. (The callback tables call it the scripting frame cache.)

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <ecs/component.hpp>
#include <ecs/entity.hpp>
#include <vorn_reflect/json_value.hpp>

#include <vorn_engine/id_table.hpp>

namespace vorn::engine {

struct PendingParentChild {
    std::string child_id;
    std::uint64_t frame = 0;  // the index's frame counter when the child was spawned
};

// Where the index's id table holds each entity's id, found by entity slot: binding a spawned
// entity's id takes no node, hash or text of its own (the text is the id table's). A slot
// holds one entity; one still bound when another takes its slot (it died without leaving the
// index) is set aside until it is removed, so a dead entity's id can still be found from it.
// Iteration order is unspecified.
class EntityIdsBySlot {
  public:
    // The entity and the position of its id in the index's id table.
    using value_type = std::pair<ecs::Entity, std::uint32_t>;
    using iterator = std::vector<value_type>::iterator;
    using const_iterator = std::vector<value_type>::const_iterator;

    iterator begin() { return entries_.begin(); }
    iterator end() { return entries_.end(); }
    const_iterator begin() const { return entries_.begin(); }
    const_iterator end() const { return entries_.end(); }
    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }

    iterator find(ecs::Entity entity);
    const_iterator find(ecs::Entity entity) const;
    std::size_t count(ecs::Entity entity) const { return find(entity) != end() ? 1 : 0; }
    // Binds the entity to the id at the position, replacing the one it had.
    void assign(ecs::Entity entity, std::uint32_t position);
    void erase(iterator it);
    std::size_t erase(ecs::Entity entity);
    void clear();

  private:
    static constexpr std::uint32_t kNone = UINT32_MAX;
    std::uint32_t position_of(ecs::Entity entity) const;

    std::vector<value_type> entries_;
    std::vector<std::uint32_t> by_slot_;  // entity slot -> position in entries_, or kNone
    std::unordered_map<ecs::Entity, std::uint32_t> set_aside_;  // entity -> position
};

// The component ids of the record a spawn places, each asked of the world the first time a
// spawn needs it (so types register in the order spawns first use them, as without it). A
// world never renumbers a registered type; the world they came from is kept to tell.
struct SpawnComponentIds {
    // Where the record's EntityId and SceneOwner ids are kept, for readers of those two.
    static constexpr std::size_t kEntityId = 0;
    static constexpr std::size_t kSceneOwner = 10;
    const void* world = nullptr;
    std::array<ecs::ComponentId, 11> ids{};  // a default id: not asked yet

    // The kept id at `at` when it was asked of this world, else a default id.
    ecs::ComponentId known(const void* of, std::size_t at) const {
        return of == world ? ids[at] : ecs::ComponentId{};
    }
};

struct EntityIdIndex {
    IdTable<ecs::Entity> id_to_entity;
    EntityIdsBySlot entity_to_id;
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
    SpawnComponentIds spawn_components;

    // The entity the id is bound to; it may no longer be alive.
    std::optional<ecs::Entity> lookup(std::string_view id) const;
    // The same with the id's key (IdSlots::key_of), for a caller that goes on to unbind it.
    std::optional<ecs::Entity> lookup(IdSlots::Key key, std::string_view id) const;
    // The id the entity is bound to (it may no longer be alive), or null; it lives until the
    // index next changes.
    const std::string* id_of(ecs::Entity entity) const;
    // Binds the id; an entity bound to it before loses its reverse entry. Binding a pair
    // again (the refresh systems meet every new entity the spawn bound already) copies nothing.
    void insert(std::string_view id, ecs::Entity entity);
    // A spawn's one probe of the index: the position of the id's entry, made bound to no entity
    // when there was none (true). The spawn reads what the entry binds (claimed) to keep a live
    // entity it finds there, or binds its own with bind_claimed, changing nothing else in the
    // index between the two.
    std::pair<std::uint32_t, bool> claim(std::string_view id);
    ecs::Entity claimed(std::uint32_t at) const { return (id_to_entity.begin() + at)->second; }
    // The claimed entry's text, which lives as long as the entry is left where it is.
    const std::string& claimed_id(std::uint32_t at) const {
        return (id_to_entity.begin() + at)->first;
    }
    // The id's entry when it binds the entity, found from the entity's reverse entry without
    // hashing the id; otherwise as id_to_entity.find.
    IdTable<ecs::Entity>::iterator binding_of(std::string_view id, ecs::Entity entity);
    // As insert, for the id at a claimed position.
    void bind_claimed(std::uint32_t at, ecs::Entity entity);
    // Drops the entity's reverse entry and returns its id.
    std::optional<std::string> remove_entity(ecs::Entity entity);
    // Drops the id in both directions with its per-id values; true when it was bound.
    bool remove_id(std::string_view id);
    // Drops a dead entity's reverse entry, and its id with it while the id still binds that
    // entity (an id re-bound to a live entity keeps its binding). Returns the id when it went,
    // for the caller to drop what else is kept under it.
    std::optional<std::string> forget_dead_entity(ecs::Entity entity);
    // Drops a binding of id_to_entity (its text is kept for the next id bound), with the
    // entity's reverse entry when that names it.
    void erase_binding(IdTable<ecs::Entity>::iterator binding);
    // A despawn's removal of the id's binding (as binding_of finds it) and of the bound entity's
    // reverse entry, with one search of the reverse entries; false when the id has no entry.
    bool unbind(std::string_view id, ecs::Entity entity);
    // The same with the id's key (IdSlots::key_of), which spares reading the bound id's text.
    bool unbind(IdSlots::Key key, std::string_view id, ecs::Entity entity);

  private:
    // The entry's removal from id_to_entity once no reverse entry names it.
    void drop_entry(IdTable<ecs::Entity>::iterator binding);
    // unbind's body once the id's entry is found; false when there is none.
    bool unbind_found(IdTable<ecs::Entity>::iterator bound, ecs::Entity entity,
                      EntityIdsBySlot::iterator reverse);
};

using ScriptingFrameCache = EntityIdIndex;

}  // namespace vorn::engine
