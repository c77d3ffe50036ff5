#pragma once
// The entity query cache answers entity queries by id without touching the entity store.
// Its map sits behind a read-write lock in a shared handle: the mutation router and the
// immediate spawn, despawn, transform and parent callbacks hold the same handle and update
// records as they change entities; update_entity_query_cache reconciles it once a frame.

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <ecs/entity.hpp>
#include <vorn_engine/string_key_hash.hpp>
#include <vorn_reflect/json_value.hpp>

namespace ecs {
class Entry;
}

namespace vorn::engine {

struct CachedScriptComponent {
    std::string instance_id;
    std::string type_name;
    std::optional<std::string> instance_name;
    std::optional<vorn::reflect::JsonValue> init_data;
    bool enabled = true;
};

struct CachedEntity {
    std::string id;
    std::string name;                          // the id when the entity has no Name
    std::string scene;                         // scene layer GUID; empty without SceneOwner
    std::string scene_name;                    // empty when the layer is unknown
    std::vector<std::string> component_types;  // entry order; a type may repeat
    std::map<std::string, CachedScriptComponent> components;  // the last entry of a type wins
    std::optional<std::string> parent_id;
    // All three present or all absent; rotation is (x, y, z, w).
    std::optional<std::array<float, 3>> position;
    std::optional<std::array<float, 4>> rotation;
    std::optional<std::array<float, 3>> scale;
    std::uint64_t sync_id = 0;
    std::uint64_t owner = 0;
    bool hidden = false;
};

struct EntityQueryCacheData {
    mutable std::shared_mutex lock;
    StringKeyMap<CachedEntity> entities;
    // Nodes of records dropped by a despawn, emptied and reused by the next spawns, so that a
    // record comes and goes without allocating its node and key. At most kSpareNodes.
    static constexpr std::size_t kSpareNodes = 16384;
    std::vector<StringKeyMap<CachedEntity>::node_type> spare_nodes;

    // Records of entities spawned at once by scripts that the map does not show yet, found by
    // entity slot. A spawn and a despawn in the same script run meet here and never take the
    // lock or touch the map. Only ids the map did not hold are kept here, so dropping one leaves
    // the map as the insert and removal would have. Main thread only (the map's only writer);
    // flush_pending_records moves them into the map, and update_entity_query_cache does that
    // before anything else.
    // What a spawn knows of its record, and what the pose and parent setters change before
    // the record is in the map; the other fields of a new record are empty. This is the form
    // readers get; the held form below is packed, since most held records are dropped unread.
    struct Pending {
        ecs::Entity entity;
        std::string id;
        std::string name;
        std::string scene;
        std::string scene_name;
        std::optional<std::string> parent_id;
        std::array<float, 3> position{0, 0, 0};
        std::array<float, 4> rotation{0, 0, 0, 1};
        std::array<float, 3> scale{1, 1, 1};
        bool hidden = false;
    };
    static constexpr std::uint32_t kNotPending = UINT32_MAX;
    // A held record: its id and name are texts in held_texts, its scene and scene name an entry
    // of held_scenes (one run's spawns mostly share one), and a parent or pose, rarely set
    // before the flush, an entry of held_extras.
    // 32 bytes: a script run that spawns thousands writes one per spawn.
    struct Held {
        ecs::Entity entity;
        std::uint32_t text = 0;  // the id, then the name: at most kHeldTextLimit bytes in all
        std::uint32_t id_size = 0;
        std::uint32_t name_size = 0;
        std::uint32_t scene = 0;
        std::uint32_t extra = kNotPending;
        bool hidden = false;
    };
    struct HeldScene {
        std::string scene;
        std::string scene_name;
    };
    struct HeldExtra {
        std::optional<std::string> parent_id;
        std::array<float, 3> position{0, 0, 0};
        std::array<float, 4> rotation{0, 0, 0, 1};
        std::array<float, 3> scale{1, 1, 1};
    };
    // The held records are pending[0, pending_used), pending_live of them still held. A dropped
    // record stays where it is, dead by pending_at, until the next flush: a despawn then touches
    // neither its record nor the last one, which are long out of cache by then. Records from
    // pending_used on are spare, written over by the next spawns, and the texts are cleared,
    // not freed, so that the room stays from run to run.
    std::vector<Held> pending;
    static constexpr std::size_t kHeldTextLimit = UINT32_MAX;
    // held_texts[0, held_texts_used) are the held records' texts; the rest is room for more.
    std::vector<char> held_texts;
    std::size_t held_texts_used = 0;
    std::vector<HeldScene> held_scenes;
    std::vector<HeldExtra> held_extras;
    std::size_t pending_used = 0;
    std::size_t pending_live = 0;
    // By entity slot: where its held record is, for the entity of this generation.
    struct PendingSlot {
        std::uint32_t at = kNotPending;
        std::uint32_t generation = 0;
    };
    std::vector<PendingSlot> pending_at;
};

// The world resource: a handle to the shared map.
struct EntityQueryCache {
    std::shared_ptr<EntityQueryCacheData> shared = std::make_shared<EntityQueryCacheData>();
};

// A copy of the entity's pending record, if it has one.
std::optional<EntityQueryCacheData::Pending> pending_record(const EntityQueryCacheData& data,
                                                            ecs::Entity entity);
// Keeps a new entity's record back (see EntityQueryCacheData::pending); false, taking
// nothing, when the map holds the id already, the entity is null or the held texts are full
// (the caller then puts the record in the map).
bool hold_pending_record(EntityQueryCacheData& data, const EntityQueryCacheData::Pending& record);
// The same for a spawn's record, from its parts; the pose is the identity.
bool hold_pending_record(EntityQueryCacheData& data, ecs::Entity entity, std::string_view id,
                         std::string_view name = {}, std::string_view scene = {},
                         std::string_view scene_name = {},
                         const std::optional<std::string>& parent_id = std::nullopt,
                         bool hidden = false);
// The pose or the parent id of the entity's pending record; false when it has none.
bool set_pending_pose(EntityQueryCacheData& data, ecs::Entity entity,
                      const std::array<float, 3>& position, const std::array<float, 4>& rotation,
                      const std::array<float, 3>& scale);
bool set_pending_parent(EntityQueryCacheData& data, ecs::Entity entity,
                        const std::string& parent_id);
// Forgets the entity's pending record; false when it has none.
bool drop_pending_record(EntityQueryCacheData& data, ecs::Entity entity);
// Moves the pending records into the map, under the lock; a record whose entity no longer holds
// its id in the index (it left by a road that did not drop the record) is dropped.
struct EntityIdIndex;
void flush_pending_records(EntityQueryCacheData& data, const EntityIdIndex* index);

// A copy of one record, taken under the read lock; held records count too. On the main thread
// (the held records are its own, kept without the lock) or while none are held.
std::optional<CachedEntity> cached_entity(const EntityQueryCache& cache, const std::string& id);
std::size_t cached_entity_count(const EntityQueryCache& cache);

// The post_logic system: adds records of new entities, drops those of removed ones and
// refreshes names, script components, parents and the hidden flag. Does nothing without
// the entity id index or the cache.
ecs::Entry update_entity_query_cache_system();

}  // namespace vorn::engine
