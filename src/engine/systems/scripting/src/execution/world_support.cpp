/*
 * Creates entities with their full set of starting components and keeps the lookup structures
 * around them in step. A spawn places the components, enters the entity in the id index, announces
 * it to the script side and, on the claimed path, adds a record to the query cache. A cache record
 * may be held as pending under its entity or sit in the shared map under its id, so updates and
 * removals try the pending one first. The other helpers answer questions about ids, scenes and
 * subtrees, read the target id out of a mutation command and rewrite ids inside JSON.
 */
#include "execution/world_support.hpp"

#include <array>
#include <mutex>
#include <random>
#include <type_traits>

#include <fmt/format.h>
#include <vorn_components/hierarchy.hpp>
#include <vorn_components/rendering.hpp>
#include <vorn_components/scene_membership.hpp>
#include <vorn_components/transform.hpp>
#include <vorn_engine/engine_callback_slots.hpp>
#include <vorn_engine/entity_id_index.hpp>
#include <vorn_engine/entity_query_cache.hpp>
#include <vorn_engine/scene_layers.hpp>
#include <vorn_engine/script_mutations.hpp>
#include <vorn_scripting/ffi_callbacks/entity_cache.hpp>
#include <vorn_scripting/generated_ids.hpp>
#include <vorn_scripting/mutation_kinds.hpp>

namespace vorn::engine {

// Returns what the index holds without asking whether the entity is still alive; live_entity_by_id
// adds that check.
std::optional<ecs::Entity> find_entity_by_id(const ecs::World& world, std::string_view id) {
    const auto* index = world.resource<EntityIdIndex>();
    if (!index) return std::nullopt;
    return index->lookup(id);
}

namespace detail {

namespace identity = components::identity;
namespace transform = components::transform;
namespace hierarchy = components::hierarchy;
namespace rendering = components::rendering;
namespace scene = components::scene;

// The pointer is borrowed from the resource, which keeps ownership. It is null without the
// resource and also when the resource holds no runtime.
scripting::ComponentRuntime* runtime_of(ecs::World& world) {
    auto* resource = world.resource_mut<scripting::ScriptingResource>();
    return resource ? resource->runtime.get() : nullptr;
}

// Stricter than runtime_of: a runtime that exists but has no context counts as absent here.
scripting::ComponentRuntime* context_runtime_of(ecs::World& world) {
    const auto* resource = world.resource<scripting::ScriptingResource>();
    return resource && resource->has_context() ? resource->runtime.get() : nullptr;
}

std::optional<std::string> entity_id_of(const ecs::World& world, ecs::Entity entity) {
    const auto* id = world.get<identity::EntityId>(entity);
    return id ? std::optional(id->id) : std::nullopt;
}

std::optional<ecs::Entity> live_entity_by_id(const ecs::World& world, std::string_view id) {
    auto entity = find_entity_by_id(world, id);
    // The index can still map an id to an entity that has been despawned, so the world has the
    // last word.
    if (!entity || !world.contains(*entity)) return std::nullopt;
    return entity;
}

std::optional<std::string> root_layer_guid(const ecs::World& world) {
    const auto* layers = world.resource<SceneLayers>();
    return layers ? layers->root_layer_guid : std::nullopt;
}

std::optional<std::string> scene_of_entity(const ecs::World& world, ecs::Entity entity) {
    const auto* owner = world.get<identity::SceneOwner>(entity);
    return owner ? std::optional(owner->scene) : std::nullopt;
}

// Picks the scene a new entity belongs to: an explicit request wins, then the parent's scene, then
// the caller's attribution. Empty strings count as not given in the first two steps. With a
// request of "", a parent in scene "a" and attribution "b", the result is "a"; without the parent
// it is "b".
std::string spawn_attribution(const ecs::World& world, const std::optional<std::string>& requested,
                              std::optional<ecs::Entity> parent,
                              const std::optional<std::string>& attribution) {
    if (requested && !requested->empty()) return *requested;
    if (parent) {
        if (auto inherited = scene_of_entity(world, *parent); inherited && !inherited->empty())
            return *inherited;
    }
    return attribution.value_or("");
}

namespace {

// Expects an empty record. The scene name is assigned only when one is known, so a name left over
// from an earlier entity would survive here.
void fill_spawn_record(CachedEntity& record, SpawnFields&& fields, const std::string* scene_name,
                       const std::optional<std::string>& parent_id) {
    record.id = std::move(fields.id);
    record.name = std::move(fields.name);
    record.scene = std::move(fields.scene_owner);
    if (scene_name) record.scene_name = *scene_name;
    record.parent_id = parent_id;
    // The pose starts as the identity, with the quaternion in x, y, z, w order, matching the pose
    // that place_entity_record gives the entity.
    record.position = std::array<float, 3>{0, 0, 0};
    record.rotation = std::array<float, 4>{0, 0, 0, 1};
    record.scale = std::array<float, 3>{1, 1, 1};
    record.hidden = fields.hidden;
}

// The returned pointer refers to the name inside the layer, so it is good only while that layer
// stays in place. Null means the entity has no scene or its layer isn't known.
const std::string* scene_name_in(const SceneLayers* layers, const std::string& scene_owner) {
    if (scene_owner.empty() || layers == nullptr) return nullptr;
    const auto* layer = layers->find(scene_owner);
    return layer ? &layer->name : nullptr;
}

const std::string* scene_name_of(const ecs::World& world, const std::string& scene_owner) {
    if (scene_owner.empty()) return nullptr;
    return scene_name_in(world.resource<SceneLayers>(), scene_owner);
}

// As the public form, with the world's layers as the caller has just fetched them.
void cache_placed_entity(ecs::World& world, ecs::Entity spawned, std::string_view id,
                         SpawnFields&& fields, const std::optional<std::string>& parent_id,
                         const SceneLayers* layers) {
    const auto* cache = world.resource<EntityQueryCache>();
    if (cache == nullptr || !cache->shared) return;
    const std::string* scene_name = scene_name_in(layers, fields.scene_owner);
    static const std::string kNoName;
    // A held record is passed piece by piece from the fields, which are left unmoved so that the
    // fallback below can still use them.
    if (hold_pending_record(*cache->shared, spawned, id, fields.name, fields.scene_owner,
                            scene_name ? *scene_name : kNoName, parent_id, fields.hidden))
        return;
    // Not held (mostly: the map holds the id already): the record goes into the map at once.
    fields.id.assign(id);
    cache_spawned_entity(world, std::move(fields), parent_id);
}

}  // namespace

void cache_spawned_entity(ecs::World& world, SpawnFields fields,
                          const std::optional<std::string>& parent_id) {
    const auto* cache = world.resource<EntityQueryCache>();
    if (cache == nullptr || !cache->shared) return;
    // The name is looked up before the lock is taken, which keeps the locked section down to the
    // map work.
    const std::string* scene_name = scene_name_of(world, fields.scene_owner);
    EntityQueryCacheData& shared = *cache->shared;
    std::unique_lock lock(shared.lock);
    // Filled in place: a record is large, and a spawn makes one every time.
    CachedEntity* filled = nullptr;
    if (!shared.spare_nodes.empty()) {
        // Inserting the node is the lookup as well: the id is hashed once.
        auto node = std::move(shared.spare_nodes.back());
        shared.spare_nodes.pop_back();
        // A node taken out of a map allows its key to be changed, so the string's existing storage
        // can be reused for the new id.
        node.key().assign(fields.id);
        auto placed = shared.entities.insert(std::move(node));
        // A failed insert means the id is already present. The unused node comes back in the
        // result and returns to the spares, and the existing record is emptied so that nothing of
        // the old entity shows through.
        if (!placed.inserted) {
            shared.spare_nodes.push_back(std::move(placed.node));
            placed.position->second = CachedEntity{};
        }
        filled = &placed.position->second;
    } else {
        // With no spare node the map allocates one. An id already present is again reset rather
        // than left with its old values.
        auto [slot, added] = shared.entities.try_emplace(fields.id);
        if (!added) slot->second = CachedEntity{};
        filled = &slot->second;
    }
    fill_spawn_record(*filled, std::move(fields), scene_name, parent_id);
}

void cache_spawned_entity(ecs::World& world, ecs::Entity spawned, SpawnFields fields,
                          const std::optional<std::string>& parent_id) {
    // The id is moved into a string of its own, so the view passed on does not point into the
    // fields that are handed over along with it.
    const std::string id = std::move(fields.id);
    cache_spawned_entity(world, spawned, id, std::move(fields), parent_id);
}

void cache_spawned_entity(ecs::World& world, ecs::Entity spawned, std::string_view id,
                          SpawnFields&& fields, const std::optional<std::string>& parent_id) {
    // The layers are needed just for the scene's name, so an entity without a scene skips the
    // resource lookup.
    const SceneLayers* layers =
        fields.scene_owner.empty() ? nullptr : world.resource<SceneLayers>();
    cache_placed_entity(world, spawned, id, std::move(fields), parent_id, layers);
}

void uncache_entity(ecs::World& world, const std::string& id, std::optional<ecs::Entity> entity) {
    const auto* cache = world.resource<EntityQueryCache>();
    if (cache == nullptr || !cache->shared) return;
    EntityQueryCacheData& shared = *cache->shared;
    // A held record is one the map never had: nothing else to remove.
    if (entity && shared.pending_live != 0 && drop_pending_record(shared, *entity)) return;
    std::unique_lock lock(shared.lock);
    auto found = shared.entities.find(id);
    if (found == shared.entities.end()) return;
    // Up to kSpareNodes removed nodes are kept for later spawns; beyond that the node is freed
    // with its record.
    if (shared.spare_nodes.size() < EntityQueryCacheData::kSpareNodes) {
        auto node = shared.entities.extract(found);
        // Emptied on the way in, because cache_spawned_entity fills a spare without clearing it
        // first. This also lets go of the old record's contents.
        node.mapped() = CachedEntity{};
        shared.spare_nodes.push_back(std::move(node));
    } else {
        shared.entities.erase(found);
    }
}

namespace {
// `held` changes a held record of the entity and answers whether there was one; `f` changes
// the map's record.
template <class Held, class F>
void update_cached(ecs::World& world, std::string_view id, Held&& held, F&& f) {
    const auto* cache = world.resource<EntityQueryCache>();
    if (cache == nullptr || !cache->shared) return;
    // Pending records are keyed by entity, so the id has to be resolved first; with none pending
    // that lookup is skipped. An id found neither there nor in the map changes nothing: no record
    // is created.
    if (cache->shared->pending_live != 0) {
        if (auto entity = find_entity_by_id(world, id)) {
            if (held(*cache->shared, *entity)) return;
        }
    }
    std::unique_lock lock(cache->shared->lock);
    auto it = cache->shared->entities.find(id);
    if (it != cache->shared->entities.end()) f(it->second);
}
}  // namespace

// The arrays are built before update_cached takes the lock, and both lambdas use the same ones, so
// a record gets the same pose wherever it currently lives.
void cache_entity_pose(ecs::World& world, std::string_view id, const transform::Transform& pose) {
    const std::array<float, 3> position{pose.translation.x, pose.translation.y,
                                        pose.translation.z};
    const std::array<float, 4> rotation{pose.rotation.x, pose.rotation.y, pose.rotation.z,
                                        pose.rotation.w};
    const std::array<float, 3> scale{pose.scale.x, pose.scale.y, pose.scale.z};
    update_cached(
        world, id,
        [&](EntityQueryCacheData& data, ecs::Entity entity) {
            return set_pending_pose(data, entity, position, rotation, scale);
        },
        [&](CachedEntity& record) {
            record.position = position;
            record.rotation = rotation;
            record.scale = scale;
        });
}

void cache_entity_parent(ecs::World& world, std::string_view id, const std::string& parent_id) {
    update_cached(
        world, id,
        [&](EntityQueryCacheData& data, ecs::Entity entity) {
            return set_pending_parent(data, entity, parent_id);
        },
        [&](CachedEntity& record) { record.parent_id = parent_id; });
}

// Updates the scripting side's rows, which are separate from the EntityQueryCache that
// cache_entity_parent changes. A child without a new parent gets a default ScriptValue as its
// parentId.
void rows_parent_changed(const std::string& child, const std::optional<std::string>& old_parent,
                         const std::optional<std::string>& new_parent) {
    scripting::set_entity_cache_field(
        child, "parentId",
        new_parent ? scripting::ScriptValue(*new_parent) : scripting::ScriptValue());
    scripting::entity_cache_mark_dirty(child);
    if (old_parent) scripting::entity_cache_mark_dirty(*old_parent);
    // The comparison stops the same parent from being marked twice. A move from A to B marks the
    // child, A and B; a move from A to A marks the child and A.
    if (new_parent && new_parent != old_parent) scripting::entity_cache_mark_dirty(*new_parent);
}

std::string new_entity_id() {
    return scripting::new_entity_id();
}

namespace {

// The record's component ids by type, in the order the record lists them.
template <class T>
constexpr std::size_t kRecordSlot = [] {
    // The slot is an index into the remembered ids, not a position in the array passed to the
    // spawn. Hidden and SceneObject have separate slots though an entity gets just one of them,
    // and Active is often left out, so the two orders drift apart.
    if constexpr (std::is_same_v<T, identity::EntityId>) return SpawnComponentIds::kEntityId;
    else if constexpr (std::is_same_v<T, identity::Name>) return 1;
    else if constexpr (std::is_same_v<T, transform::Transform>) return 2;
    else if constexpr (std::is_same_v<T, transform::PreviousTransform>) return 3;
    else if constexpr (std::is_same_v<T, rendering::Visible>) return 4;
    else if constexpr (std::is_same_v<T, transform::ObjectTransform>) return 5;
    else if constexpr (std::is_same_v<T, scene::GlobalTransform>) return 6;
    else if constexpr (std::is_same_v<T, hierarchy::Hidden>) return 7;
    else if constexpr (std::is_same_v<T, scene::SceneObject>) return 8;
    else if constexpr (std::is_same_v<T, hierarchy::Active>) return 9;
    else {
        // A component type without a branch above stops the build here instead of silently sharing
        // the last slot.
        static_assert(std::is_same_v<T, identity::SceneOwner>, "not a record component");
        return SpawnComponentIds::kSceneOwner;
    }
}();

// The components every new entity carries, placed at once, and its parent. `known`, when
// given, keeps the record's component ids from one spawn to the next.
ecs::Entity place_entity_record(ecs::World& world, const SpawnFields& fields,
                                identity::EntityId id, SpawnComponentIds* known = nullptr) {
    // Component ids remembered for one world are not carried over to another: a different world
    // address clears them all before use.
    if (known != nullptr && known->world != &world) *known = SpawnComponentIds{&world, {}};
    // This variable does not hide the namespace alias of the same name, because a name before ::
    // is looked up among namespaces and types, not variables.
    const transform::Transform identity{};
    identity::Name name{fields.name};
    transform::Transform pose = identity;
    transform::PreviousTransform previous{identity};
    rendering::Visible visible{true};
    transform::ObjectTransform object{};
    scene::GlobalTransform global{};
    hierarchy::Hidden hidden{};
    scene::SceneObject scene_object{};
    hierarchy::Active inactive{false};
    identity::SceneOwner owner{fields.scene_owner};
    // All of them in one placement: a spawn is made once per script call.
    std::array<ecs::ComponentValue, 10> values{};
    // At most ten values are added: seven for every entity, one of Hidden or SceneObject, Active
    // when inactive, and SceneOwner. A visible, active entity uses nine. Adding another component
    // means enlarging the array.
    std::size_t count = 0;
    auto add = [&]<class T>(T& value) {
        ecs::ComponentId component;
        if (known == nullptr) {
            component = world.known_component<T>();
        } else {
            ecs::ComponentId& kept = known->ids[kRecordSlot<T>];
            // A default ComponentId marks a slot not filled yet, so each type is asked for once
            // and then reused by later spawns.
            if (kept == ecs::ComponentId{}) kept = world.known_component<T>();
            component = kept;
        }
        // Only the address is stored, so the component variables must stay alive in this function
        // until spawn_with has run.
        values[count++] = {component, &value};
    };
    add(id);
    add(name);
    add(pose);
    add(previous);
    add(visible);
    add(object);
    add(global);
    if (fields.hidden) {
        add(hidden);
    } else {
        add(scene_object);
    }
    // An active entity is spawned without an Active component; an inactive one carries it with the
    // value false.
    if (!fields.active) add(inactive);
    add(owner);
    ecs::Entity entity = world.spawn_with(std::span<const ecs::ComponentValue>(values.data(), count));
    // A parent that has died since the request is ignored, and the entity stays a root.
    if (fields.parent && world.contains(*fields.parent))
        (void)world.set_parent(entity, *fields.parent);
    return entity;
}

void announce_entity_record(ecs::World& world, const SpawnFields& fields, const std::string& id,
                            scripting::ComponentRuntime* runtime) {
    std::string parent_id;
    // Repeats the liveness test used for placement, so the announced parent matches the real one.
    // A dead parent, or one without an EntityId, is announced as an empty string.
    if (fields.parent && world.contains(*fields.parent))
        parent_id = entity_id_of(world, *fields.parent).value_or("");
    record_script_entity(world, id, parent_id);
    if (runtime) runtime->entity_spawned(id, fields.active);
}

}  // namespace

// The path for an id that has not been claimed in the index. It adds nothing to the query cache; a
// caller that wants a record there must call cache_spawned_entity itself.
ecs::Entity spawn_entity_record(ecs::World& world, const SpawnFields& fields) {
    ecs::Entity entity = place_entity_record(world, fields, identity::EntityId{fields.id});
    if (auto* index = world.resource_mut<EntityIdIndex>()) {
        // Indexed before the announcement, so a lookup of the id made during it finds the entity.
        // Without an index the entity is still spawned and announced.
        index->insert(fields.id, entity);
        index->dirty = true;
    }
    announce_entity_record(world, fields, fields.id, runtime_of(world));
    return entity;
}

// Runs in a fixed order: place, bind the claim, announce, cache. The parent comes in twice, as an
// entity in the fields for the hierarchy and as an id for the cache record, and the two must
// agree.
ecs::Entity spawn_claimed_entity(ecs::World& world, SpawnFields&& fields, EntityIdIndex& index,
                                 std::uint32_t claim, scripting::ComponentRuntime* runtime,
                                 const std::optional<std::string>& parent_id,
                                 const SceneLayers* layers) {
    // The claimed entry holds the id's text until the index next changes, which nothing below
    // does: the entity's own EntityId takes the fields' text instead of a copy.
    const std::string& id = index.claimed_id(claim);
    // From here on fields.id has been moved from. The later calls therefore receive the id from
    // the claimed entry, and cache_placed_entity writes it back into the fields if it needs it
    // there.
    ecs::Entity entity =
        place_entity_record(world, fields, identity::EntityId{std::move(fields.id)},
                            &index.spawn_components);
    index.bind_claimed(claim, entity);
    index.dirty = true;
    announce_entity_record(world, fields, id, runtime);
    cache_placed_entity(world, entity, id, std::move(fields), parent_id, layers);
    return entity;
}

// Lists a parent before its children, depth first. With root A, children B and C, and D under B,
// the result is A, B, D, C. A dead root gives an empty list.
std::vector<std::string> collect_subtree_ids(const ecs::World& world, ecs::Entity root) {
    std::vector<std::string> ids;
    if (!world.contains(root)) return ids;
    // The lambda receives itself as an argument because it has no name it could call itself by.
    auto walk = [&](auto& self, ecs::Entity entity) -> void {
        auto id = entity_id_of(world, entity);
        // An entity without an EntityId ends the walk on its branch: its descendants are left out
        // even if they have ids.
        if (!id) return;
        ids.push_back(std::move(*id));
        if (const auto* children = world.children_of(entity)) {
            for (ecs::Entity child : *children)
                self(self, child);
        }
    };
    walk(walk, root);
    return ids;
}

namespace {

template <class P>
std::optional<std::string_view> entity_field(const P& p) {
    // Decided at compile time for each command kind: a member called entity wins, and the kinds
    // that keep their target under another name are listed one by one.
    if constexpr (requires { p.entity; }) {
        return std::string_view(p.entity);
    } else if constexpr (std::is_same_v<P, scripting::EntityDespawn> ||
                         std::is_same_v<P, scripting::EntityRename>) {
        return std::string_view(p.id);
    } else if constexpr (std::is_same_v<P, scripting::EntityDuplicate>) {
        return std::string_view(p.source_id);
    } else {
        return std::nullopt;
    }
}

template <class... P>
std::optional<std::string_view> entity_field_of(const scripting::ScriptMutationCommand& command,
                                                scripting::MutationKindList<P...>) {
    // The comma makes a matching kind count as true whatever entity_field returned, so the fold
    // stops there. A command kind without a target therefore ends with an empty result.
    std::optional<std::string_view> found;
    ((command.is<P>() ? (found = entity_field(*command.as<P>()), true) : false) || ...);
    return found;
}

}  // namespace

// The view points into the command's own text, so it must not be kept longer than the command.
std::optional<std::string_view> command_entity_id(const scripting::ScriptMutationCommand& command) {
    return entity_field_of(command, scripting::AllMutationKinds{});
}

glm::vec3 to_glm(const scripting::MutationVec3& v) {
    return glm::vec3(v.x, v.y, v.z);
}
glm::quat to_glm(const scripting::MutationQuat& q) {
    return glm::quat(q.w, q.x, q.y, q.z);
}

// Builds a remapped copy and leaves the input as it was. A string changes only when the whole of
// it is a key: with "a" mapped to "b", ["a", "ab"] becomes ["b", "ab"].
nlohmann::json remap_entity_ids(const nlohmann::json& value,
                                const std::map<std::string, std::string>& ids) {
    if (value.is_string()) {
        auto it = ids.find(value.get_ref<const std::string&>());
        // The replacement is not looked up again, so a map that swaps two ids, "a" to "b" and "b"
        // to "a", works in one pass.
        return it == ids.end() ? value : nlohmann::json(it->second);
    }
    if (value.is_array()) {
        nlohmann::json out = nlohmann::json::array();
        for (const auto& item : value)
            out.push_back(remap_entity_ids(item, ids));
        return out;
    }
    if (value.is_object()) {
        // nlohmann::json objects keep their keys sorted, which gives the ascending key order.
        nlohmann::json out = nlohmann::json::object();
        // Only the values are remapped. An object key that equals an id stays: {"a": "a"} becomes
        // {"a": "b"}.
        for (auto it = value.begin(); it != value.end(); ++it)
            out[it.key()] = remap_entity_ids(it.value(), ids);
        return out;
    }
    // Numbers, booleans and null cannot hold an id and are copied unchanged.
    return value;
}

}  // namespace detail
}  // namespace vorn::engine
