/*
 * Keeps copies of entity data by id and brings them up to date with the world. A spawn first lands
 * in a held list: its texts are packed in one buffer, and a table indexed by entity slot points to
 * its record, so dropping it soon after is cheap. A flush moves the surviving records into the map
 * under the write lock; the update runs it first, then applies added, removed and changed
 * entities. Lookups search the held records before the map. The held side is read and written
 * without a lock.
 */
#include "vorn_engine/entity_query_cache.hpp"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>
#include <utility>

#include <ecs/hierarchy.hpp>
#include <ecs/query.hpp>
#include <ecs/schedule.hpp>
#include <ecs/system.hpp>
#include <ecs/transform.hpp>
#include <vorn_components/hierarchy.hpp>
#include <vorn_components/identity.hpp>
#include <vorn_components/scripting.hpp>
#include <vorn_components/sync.hpp>
#include <vorn_log/log.hpp>

#include "vorn_engine/entity_id_index.hpp"
#include "vorn_engine/scene_layers.hpp"
#include "vorn_profiling/profiling.hpp"

namespace vorn::engine {

namespace {

using components::hierarchy::Hidden;
using components::identity::EntityId;
using components::identity::Name;
using components::identity::SceneOwner;
using components::scripting::ScriptComponents;
using components::sync::SyncEntity;

constexpr const char* kLabel = "system.schedule.post_logic.update_entity_query_cache";

// Clears first because run_update also calls this on records already filled. With two instances of
// type Mover, component_types gets Mover twice while components keeps the second instance.
void fill_script_components(CachedEntity& record, const ScriptComponents& scripts) {
    record.component_types.clear();
    record.components.clear();
    for (const auto& entry : scripts.instances) {
        record.component_types.push_back(entry.type_name);
        record.components[entry.type_name] =
            CachedScriptComponent{entry.instance_id, entry.type_name, entry.instance_name,
                                  entry.init_data, entry.enabled};
    }
}

// Empty when the parent has no id in the index; run_update tries again after later additions.
std::optional<std::string> parent_id_of(const EntityIdIndex& index, const ecs::ChildOf& link) {
    if (const std::string* id = index.id_of(link.parent)) return *id;
    return std::nullopt;
}

// An absent component leaves its fields at their defaults, such as 0 for sync_id and owner, and
// the name falls back to the id. The values are copied, so the record does not depend on the
// components afterwards.
CachedEntity build_record(const EntityId& id, const Name* name, const SceneOwner* owner,
                          const ScriptComponents* scripts, const ecs::ChildOf* parent,
                          const ecs::Transform* transform, const SyncEntity* sync, bool hidden,
                          const EntityIdIndex& index, const SceneLayers* layers) {
    CachedEntity record;
    record.id = id.id;
    record.name = name ? name->name : id.id;
    if (owner) {
        record.scene = owner->scene;
        if (layers && !record.scene.empty())
            record.scene_name = scene_layer_name(*layers, record.scene).value_or(std::string());
    }
    if (scripts) fill_script_components(record, *scripts);
    if (parent) record.parent_id = parent_id_of(index, *parent);
    if (transform) {
        record.position = std::array<float, 3>{transform->translation.x, transform->translation.y,
                                               transform->translation.z};
        record.rotation = std::array<float, 4>{transform->rotation.x, transform->rotation.y,
                                               transform->rotation.z, transform->rotation.w};
        record.scale =
            std::array<float, 3>{transform->scale.x, transform->scale.y, transform->scale.z};
    }
    if (sync) {
        record.sync_id = sync->sync_id;
        record.owner = sync->owner;
    }
    record.hidden = hidden;
    return record;
}

using AddedEntities =
    ecs::Query<ecs::Read<EntityId>, ecs::Maybe<Name>, ecs::Maybe<SceneOwner>,
               ecs::Maybe<ScriptComponents>, ecs::Maybe<ecs::ChildOf>, ecs::Maybe<ecs::Transform>,
               ecs::Maybe<SyncEntity>, ecs::Maybe<Hidden>, ecs::Added<EntityId>>;
using LinkedEntities = ecs::Query<ecs::Read<EntityId>, ecs::Read<ecs::ChildOf>>;
using RenamedEntities = ecs::Query<ecs::Read<EntityId>, ecs::Read<Name>, ecs::Changed<Name>>;
using ScriptedEntities =
    ecs::Query<ecs::Read<EntityId>, ecs::Read<ScriptComponents>, ecs::Changed<ScriptComponents>>;
using ReparentedEntities =
    ecs::Query<ecs::Read<EntityId>, ecs::Read<ecs::ChildOf>, ecs::Changed<ecs::ChildOf>>;
using HiddenEntities = ecs::Query<ecs::Read<EntityId>, ecs::With<Hidden>, ecs::Changed<Hidden>>;

// After the flush, one exclusive lock spans all the map changes, so a reader cannot see a
// half-applied pass. Additions come before the refresh steps so that those can find the new
// records; a refresh for an id without a record is skipped and creates none.
void run_update(ecs::OptionalRes<EntityIdIndex> index_res,
                ecs::OptionalRes<EntityQueryCache> cache_res,
                ecs::OptionalRes<SceneLayers> layers_res, ecs::OptionalRes<SystemProfiler> profiler,
                AddedEntities added_entities, LinkedEntities linked, RenamedEntities renamed,
                ScriptedEntities scripted, ReparentedEntities reparented,
                HiddenEntities hidden_changed, ecs::RemovedComponents<EntityId> removed_ids) {
    if (!index_res || !cache_res) return;
    auto start = std::chrono::steady_clock::now();
    const EntityIdIndex& index = index_res->get();
    EntityQueryCacheData& data = *cache_res->get().shared;
    const SceneLayers* layers = layers_res.get();

    std::size_t added = 0, removed = 0, changed = 0;
    // Must stay outside the lock below: the flush locks the same mutex itself, and one thread
    // cannot lock a shared_mutex twice.
    flush_pending_records(data, &index);
    {
        std::unique_lock lock(data.lock);
        auto& entities = data.entities;
        added_entities.each([&](const EntityId& id, const Name* name, const SceneOwner* owner,
                                const ScriptComponents* scripts, const ecs::ChildOf* parent,
                                const ecs::Transform* transform, const SyncEntity* sync,
                                const Hidden* hidden) {
            // Also replaces a record the flush has just moved in, which carries no script
            // components or sync data.
            entities.insert_or_assign(
                id.id, build_record(id, name, owner, scripts, parent, transform, sync,
                                    hidden != nullptr, index, layers));
            ++added;
        });

        // A child may be indexed before its parent: give it the parent's id once that exists.
        if (added > 0) {
            // This walks all linked entities, hence the check that something was added. Records
            // that already have a parent id are left to the reparented query.
            linked.each([&](const EntityId& id, const ecs::ChildOf& link) {
                auto it = entities.find(id.id);
                if (it != entities.end() && !it->second.parent_id)
                    it->second.parent_id = parent_id_of(index, link);
            });
        }

        for (ecs::Entity entity : removed_ids) {
            // A removal gives an entity handle while the map is keyed by id, so the id comes from
            // the index. Without an index entry nothing is erased.
            if (const std::string* id = index.id_of(entity)) entities.erase(*id);
            ++removed;
        }

        renamed.each([&](const EntityId& id, const Name& name) {
            auto it = entities.find(id.id);
            if (it == entities.end()) return;
            it->second.name = name.name;
            ++changed;
        });
        scripted.each([&](const EntityId& id, const ScriptComponents& scripts) {
            auto it = entities.find(id.id);
            if (it == entities.end()) return;
            fill_script_components(it->second, scripts);
            ++changed;
        });
        reparented.each([&](const EntityId& id, const ecs::ChildOf& link) {
            auto it = entities.find(id.id);
            if (it == entities.end()) return;
            // An empty result is assigned too, so a move under a parent without an indexed id
            // clears the old parent_id.
            it->second.parent_id = parent_id_of(index, link);
            ++changed;
        });
        hidden_changed.each([&](const EntityId& id) {
            auto it = entities.find(id.id);
            if (it == entities.end()) return;
            it->second.hidden = true;
            ++changed;
        });

        if (added > 0 || removed > 0)
            VORN_DEBUG("[EntityQueryCache] +{} -{} ~{} (total: {})", added, removed, changed,
                       entities.size());
    }

    // Recorded after the lock is released, so readers do not wait for it. The time covers the
    // flush and the wait for the lock.
    if (profiler) {
        auto elapsed = std::chrono::steady_clock::now() - start;
        if (elapsed < std::chrono::steady_clock::duration::zero())
            elapsed = std::chrono::steady_clock::duration::zero();
        profiler->get().record_duration(
            kLabel, std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed));
    }
}

}  // namespace

namespace {

using Held = EntityQueryCacheData::Held;

// The generation check keeps an entity from getting the record of an earlier one on its slot: a
// slot set for generation 1 gives null for generation 2. The pointer is good until the next hold,
// which may grow pending and move its records.
const Held* held_record(const EntityQueryCacheData& data, ecs::Entity entity) {
    if (entity.index >= data.pending_at.size()) return nullptr;
    const EntityQueryCacheData::PendingSlot& slot = data.pending_at[entity.index];
    if (slot.at == EntityQueryCacheData::kNotPending || slot.generation != entity.generation)
        return nullptr;
    return &data.pending[slot.at];
}

Held* held_record(EntityQueryCacheData& data, ecs::Entity entity) {
    return const_cast<Held*>(held_record(std::as_const(data), entity));
}

std::string_view held_id(const EntityQueryCacheData& data, const Held& held) {
    return std::string_view(data.held_texts.data() + held.text, held.id_size);
}

// The name follows the id directly: with text 100, id_size 5 and name_size 3, the id is bytes 100
// to 104 and the name 105 to 107.
std::string_view held_name(const EntityQueryCacheData& data, const Held& held) {
    return std::string_view(data.held_texts.data() + held.text + held.id_size, held.name_size);
}

// The held record's parent and pose, made when first set.
EntityQueryCacheData::HeldExtra& extra_of(EntityQueryCacheData& data, Held& held) {
    // The returned reference is good until another extra is appended.
    if (held.extra == EntityQueryCacheData::kNotPending) {
        held.extra = static_cast<std::uint32_t>(data.held_extras.size());
        data.held_extras.emplace_back();
    }
    return data.held_extras[held.extra];
}

// Written with fixed-size moves for the short texts most ids and names are, which the compiler
// places inline: a spawn writes two of them.
[[gnu::always_inline]] inline void put_text(char* out, std::string_view text) {
    const std::size_t n = text.size();
    const char* in = text.data();
    // From 4 to 32 bytes, one block is copied from the start and one from the end, and they may
    // overlap: 20 bytes go as 0 to 15, then 4 to 19. No byte outside the text is read or written,
    // and an empty text writes nothing.
    if (n >= 16 && n <= 32) {
        std::memcpy(out, in, 16);
        std::memcpy(out + n - 16, in + n - 16, 16);
    } else if (n >= 8 && n < 16) {
        std::memcpy(out, in, 8);
        std::memcpy(out + n - 8, in + n - 8, 8);
    } else if (n >= 4 && n < 8) {
        std::memcpy(out, in, 4);
        std::memcpy(out + n - 4, in + n - 4, 4);
    } else if (n > 0 && n < 4) {
        // The first, middle and last bytes cover every length from one to three.
        out[0] = in[0];
        out[n / 2] = in[n / 2];
        out[n - 1] = in[n - 1];
    } else if (n > 32) {
        std::memcpy(out, in, n);
    }
}

// More than doubles the buffer, so a run of spawns seldom comes here: with 1024 bytes, 1000 of
// them used, a need of 40 gives max(1040, 3072) = 3072.
[[gnu::noinline]] void grow_texts(EntityQueryCacheData& data, std::size_t need) {
    data.held_texts.resize(
        std::max(data.held_texts_used + need, data.held_texts.size() * 2 + 1024));
}

// Every record is spare again, its room kept.
void forget_held(EntityQueryCacheData& data) {
    // Leaves pending_at alone, so callers must first set the slots of held records to kNotPending;
    // otherwise a slot would go on pointing at a spare record.
    data.pending_used = 0;
    data.pending_live = 0;
    data.held_texts_used = 0;
    data.held_scenes.clear();
    data.held_extras.clear();
}

// Serves both Pending, whose pose fields are plain arrays, and CachedEntity, whose pose fields are
// optionals. A record without an extra gets the identity pose and no parent.
template <class Record>
void fill_from_held(Record& record, const EntityQueryCacheData& data, const Held& held) {
    const EntityQueryCacheData::HeldScene& scene = data.held_scenes[held.scene];
    record.id = held_id(data, held);
    record.name = held_name(data, held);
    record.scene = scene.scene;
    record.scene_name = scene.scene_name;
    record.hidden = held.hidden;
    EntityQueryCacheData::HeldExtra none;
    const EntityQueryCacheData::HeldExtra& extra =
        held.extra == EntityQueryCacheData::kNotPending ? none : data.held_extras[held.extra];
    record.parent_id = extra.parent_id;
    record.position = extra.position;
    record.rotation = extra.rotation;
    record.scale = extra.scale;
}

}  // namespace

std::optional<EntityQueryCacheData::Pending> pending_record(const EntityQueryCacheData& data,
                                                            ecs::Entity entity) {
    const Held* held = held_record(data, entity);
    if (held == nullptr) return std::nullopt;
    EntityQueryCacheData::Pending record;
    record.entity = held->entity;
    fill_from_held(record, data, *held);
    return record;
}

// All refusals come before the first write, so a false result leaves data unchanged.
bool hold_pending_record(EntityQueryCacheData& data, ecs::Entity entity, std::string_view id,
                         std::string_view name, std::string_view scene,
                         std::string_view scene_name, const std::optional<std::string>& parent_id,
                         bool hidden) {
    // The main thread is the map's only writer, so its own read needs no lock.
    if (entity.is_null()) return false;
    if (!data.entities.empty() && data.entities.find(id) != data.entities.end()) return false;
    const std::size_t need = id.size() + name.size();
    // Subtracting avoids an overflow in the sum. held_texts_used cannot pass the limit, because
    // this check admits all new text, and so the offsets and sizes fit their 32-bit fields.
    if (need > EntityQueryCacheData::kHeldTextLimit - data.held_texts_used) return false;
    // Doubling keeps growth rare: slot 6 with a table of 6 gives max(7, 12) = 12 entries. New
    // entries start as kNotPending.
    if (entity.index >= data.pending_at.size())
        data.pending_at.resize(
            std::max<std::size_t>(std::size_t{entity.index} + 1, data.pending_at.size() * 2));
    EntityQueryCacheData::PendingSlot& slot = data.pending_at[entity.index];
    slot.generation = entity.generation;
    Held* record = nullptr;
    // Taking over an existing record leaves pending_live as it is, since one record stands in for
    // another. The old text remains unused in the buffer until the next reset.
    if (slot.at != EntityQueryCacheData::kNotPending) {
        // A dead entity's record on the same slot: the new one takes its place.
        record = &data.pending[slot.at];
    } else {
        slot.at = static_cast<std::uint32_t>(data.pending_used);
        record = data.pending_used < data.pending.size() ? &data.pending[data.pending_used]
                                                         : &data.pending.emplace_back();
        ++data.pending_used;
        ++data.pending_live;
    }
    record->entity = entity;
    if (data.held_texts.size() - data.held_texts_used < need) grow_texts(data, need);
    // Taken after the possible growth, which may move the buffer.
    char* out = data.held_texts.data() + data.held_texts_used;
    put_text(out, id);
    put_text(out + id.size(), name);
    record->text = static_cast<std::uint32_t>(data.held_texts_used);
    record->id_size = static_cast<std::uint32_t>(id.size());
    record->name_size = static_cast<std::uint32_t>(name.size());
    data.held_texts_used += need;
    // Compared with the last scene alone, which avoids a search: spawns into A, A, B, A make three
    // entries.
    if (data.held_scenes.empty() || data.held_scenes.back().scene != scene ||
        data.held_scenes.back().scene_name != scene_name)
        data.held_scenes.push_back({std::string(scene), std::string(scene_name)});
    record->scene = static_cast<std::uint32_t>(data.held_scenes.size() - 1);
    // The record may be a reused one, so a leftover extra would give this entity the parent and
    // pose of another.
    record->extra = EntityQueryCacheData::kNotPending;
    record->hidden = hidden;
    if (parent_id) extra_of(data, *record).parent_id = parent_id;
    return true;
}

// The other overload implies the identity pose, so a pose is stored only when it differs from
// that. Its result can be ignored, as the record has just been held.
bool hold_pending_record(EntityQueryCacheData& data, const EntityQueryCacheData::Pending& record) {
    if (!hold_pending_record(data, record.entity, record.id, record.name, record.scene,
                             record.scene_name, record.parent_id, record.hidden))
        return false;
    const EntityQueryCacheData::HeldExtra identity;
    if (record.position != identity.position || record.rotation != identity.rotation ||
        record.scale != identity.scale)
        (void)set_pending_pose(data, record.entity, record.position, record.rotation,
                               record.scale);
    return true;
}

bool set_pending_pose(EntityQueryCacheData& data, ecs::Entity entity,
                      const std::array<float, 3>& position, const std::array<float, 4>& rotation,
                      const std::array<float, 3>& scale) {
    Held* held = held_record(data, entity);
    if (held == nullptr) return false;
    // A parent id set earlier stays, since the extra is shared and only its pose is written.
    EntityQueryCacheData::HeldExtra& extra = extra_of(data, *held);
    extra.position = position;
    extra.rotation = rotation;
    extra.scale = scale;
    return true;
}

bool set_pending_parent(EntityQueryCacheData& data, ecs::Entity entity,
                        const std::string& parent_id) {
    Held* held = held_record(data, entity);
    if (held == nullptr) return false;
    extra_of(data, *held).parent_id = parent_id;
    return true;
}

bool drop_pending_record(EntityQueryCacheData& data, ecs::Entity entity) {
    if (held_record(data, entity) == nullptr) return false;
    EntityQueryCacheData::PendingSlot& slot = data.pending_at[entity.index];
    // The last record can be reused at once; an earlier one stays as a dead entry. After holding A
    // and B, dropping A leaves pending_used at 2, and dropping B then brings pending_live to 0 and
    // resets everything.
    if (std::size_t{slot.at} + 1 == data.pending_used) --data.pending_used;
    slot.at = EntityQueryCacheData::kNotPending;
    // Once none is held, every record is spare again without a flush.
    if (--data.pending_live == 0) forget_held(data);
    return true;
}

namespace {

// Whether pending[at] is still held: its slot still points at it for its entity.
bool held_at(const EntityQueryCacheData& data, std::size_t at) {
    // After a drop the slot holds kNotPending, and if it was filled again elsewhere it holds
    // another position; either way the old record counts as dead.
    const ecs::Entity entity = data.pending[at].entity;
    if (entity.is_null() || entity.index >= data.pending_at.size()) return false;
    const EntityQueryCacheData::PendingSlot& slot = data.pending_at[entity.index];
    return slot.at == at && slot.generation == entity.generation;
}

}  // namespace

void flush_pending_records(EntityQueryCacheData& data, const EntityIdIndex* index) {
    // Checked before locking, so a pass with nothing held does not make readers wait.
    if (data.pending_used == 0) return;
    std::unique_lock lock(data.lock);
    for (std::size_t at = 0; at < data.pending_used; ++at) {
        if (!held_at(data, at)) continue;
        const Held& held = data.pending[at];
        // Cleared before the index check, so a record dropped there does not leave its slot
        // pointing into pending.
        data.pending_at[held.entity.index].at = EntityQueryCacheData::kNotPending;
        const std::string_view id = held_id(data, held);
        // With a null index the record is moved in unchecked. Otherwise an id that is unknown or
        // now belongs to another entity fails the comparison.
        if (index != nullptr && index->lookup(id) != std::optional(held.entity)) continue;
        CachedEntity record;
        fill_from_held(record, data, held);
        data.entities.insert_or_assign(std::string(id), std::move(record));
    }
    forget_held(data);
}

std::optional<CachedEntity> cached_entity(const EntityQueryCache& cache, const std::string& id) {
    const EntityQueryCacheData& data = *cache.shared;
    // The latest holder of an id is the live one.
    for (std::size_t at = data.pending_used; at-- > 0;) {
        // Dead records can still be compared, because their texts stay in the buffer until all
        // records are forgotten; held_at then rejects them.
        if (held_id(data, data.pending[at]) != id || !held_at(data, at)) continue;
        CachedEntity record;
        fill_from_held(record, data, data.pending[at]);
        return record;
    }
    std::shared_lock lock(data.lock);
    auto it = data.entities.find(id);
    if (it == data.entities.end()) return std::nullopt;
    // The copy is made before the lock is released, so the caller holds no reference into the map.
    return it->second;
}

std::size_t cached_entity_count(const EntityQueryCache& cache) {
    const EntityQueryCacheData& data = *cache.shared;
    std::shared_lock lock(data.lock);
    // Held records name ids the map does not hold.
    return data.entities.size() + data.pending_live;
}

ecs::Entry update_entity_query_cache_system() {
    return ecs::system("update_entity_query_cache", run_update);
}

}  // namespace vorn::engine
