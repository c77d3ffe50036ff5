/*
 * Returns the id of the local player's entity and creates that entity only when two searches find
 * none. The searches look for PlayerOwned and then for LocalPlayerIdentity, and share one filter
 * that uses the session to rule out the players of other peers. A player found this way is
 * returned at once, with nothing published. Otherwise the new id goes to the id index, the script
 * side's entity cache and the world arguments. The session, layers, index and arguments are
 * optional resources, and a missing one just skips its step.
 */
#include "vorn_engine/default_player.hpp"

#include <random>

#include <fmt/format.h>
#include <ecs/query.hpp>
#include <ecs/world.hpp>
#include <vorn_components/hierarchy.hpp>
#include <vorn_components/identity.hpp>
#include <vorn_components/rendering.hpp>
#include <vorn_components/scene_membership.hpp>
#include <vorn_components/sync.hpp>
#include <vorn_components/transform.hpp>
#include <vorn_log/log.hpp>
#include <vorn_scripting/entity_marks.hpp>
#include <vorn_scripting/ffi_callbacks/entity_cache.hpp>
#include <vorn_scripting/ffi_callbacks/entity_world.hpp>
#include <vorn_scripting/ffi_callbacks/runtime_globals.hpp>
#include <vorn_scripting/world_args.hpp>

#include "vorn_engine/entity_id_index.hpp"
#include "vorn_engine/scene_layers.hpp"
#include "vorn_engine/sync_inbox.hpp"
#include "vorn_engine/world_args.hpp"

namespace vorn::engine {
namespace {

namespace c = components;

// Writes 64 random bits as 16 zero-padded hex digits, so the value 42 gives
// "ent_000000000000002a", 20 characters long. Each thread seeds its own generator once, so no lock
// is needed.
std::string fresh_entity_id() {
    thread_local std::mt19937_64 generator{std::random_device{}()};
    return fmt::format("ent_{:016x}", generator());
}

// Scans the entities themselves rather than EntityIdIndex, so it also works in a world without
// that resource. The first match in query order is kept.
std::optional<ecs::Entity> entity_with_id(ecs::World& world, const std::string& id) {
    std::optional<ecs::Entity> found;
    world.query<ecs::Entity, ecs::Read<c::identity::EntityId>>().each(
        [&](ecs::Entity entity, const c::identity::EntityId& entity_id) {
            if (!found && entity_id.id == id) found = entity;
        });
    return found;
}

}  // namespace

std::optional<std::string> spawn_default_player(ecs::World& world,
                                                const std::optional<std::string>& attribution) {
    // A player entity that is ours (not a remote peer's, not owned by another peer) is the one.
    const auto* session = world.resource<SyncInbox>();
    // Without a session the local peer is 0, so an entity whose SyncEntity names owner 0 counts as
    // ours, and one with owner 3 does not.
    const std::uint64_t local_peer = session ? session->session.local_peer_id : 0;
    std::optional<std::string> local;
    // The first entity accepted wins and later ones are passed over. A listing as remote rules an
    // entity out whatever its owner; an entity without SyncEntity has no owner to compare and is
    // accepted.
    auto consider = [&](const c::identity::EntityId& id, const c::sync::SyncEntity* sync) {
        if (local || (session && session->remote_entities.count(id.id))) return;
        if (sync == nullptr || sync->owner == multiplayer::kUnassignedPeerId ||
            sync->owner == local_peer)
            local = id.id;
    };
    world
        .query<ecs::Read<c::identity::EntityId>, ecs::With<c::identity::PlayerOwned>,
               ecs::Maybe<c::sync::SyncEntity>>()
        .each(consider);
    // The default player carries no PlayerOwned: without this a second request in the same
    // world would spawn a second local player.
    if (!local)
        world
            .query<ecs::Read<c::identity::EntityId>, ecs::With<c::identity::LocalPlayerIdentity>,
                   ecs::Maybe<c::sync::SyncEntity>>()
            .each(consider);
    if (local) return local;

    std::optional<std::string> scene;
    // An active layer wins even when its name is empty. The attribution does not step in then, and
    // the player gets no SceneOwner.
    if (const auto* layers = world.resource<SceneLayers>(); layers && layers->active)
        scene = layers->active;
    else
        scene = attribution;

    std::string id = fresh_entity_id();
    std::optional<ecs::Entity> entity = entity_with_id(world, id);
    if (entity) {
        VORN_WARN(
            "[spawn_default_player] entity id '{}' already exists \u2014 reusing the live entity "
            "instead of "
            "spawning a duplicate (a second entity sharing this id would corrupt despawn; see "
            "#3782)",
            id);
    } else {
        c::transform::Transform pose;
        pose.translation = {0.0f, 5.0f, 10.0f};
        // The glm::quat constructor takes w first, while the constant is stored as x, y, z, w,
        // hence index 3 in front.
        pose.rotation = glm::quat(kDefaultPlayerRotation[3], kDefaultPlayerRotation[0],
                                  kDefaultPlayerRotation[1], kDefaultPlayerRotation[2]);
        // The previous pose starts equal to the current one, so the first frame shows no jump.
        // LocalPlayerIdentity is what the second search finds on a later call.
        entity = world.spawn(c::identity::EntityId{id}, c::identity::Name{"user"}, pose,
                             c::transform::PreviousTransform{pose}, c::transform::ObjectTransform{},
                             c::scene::GlobalTransform{}, c::rendering::Visible{true},
                             c::hierarchy::Temporary{}, c::identity::LocalPlayerIdentity{});
        if (scene && !scene->empty()) (void)world.insert(*entity, c::identity::SceneOwner{*scene});
        scripting::mark_entity_temporary(id, true);
        scripting::set_entity_origin(id, "player");
    }

    if (auto* index = world.resource_mut<EntityIdIndex>()) index->insert(id, *entity);
    // Scripts see the player before the entity cache has fetched its row.
    scripting::note_pending_spawn(id, "user", std::nullopt);
    scripting::entity_cache_mark_dirty(id);
    // A query answered before this entity existed would leave the player out.
    scripting::invalidate_entity_query_cache();
    if (auto* args = world.resource_mut<WorldArgs>()) {
        // The key is added to the arguments already there, and the whole map is handed over, so
        // the script runtime keeps the other keys.
        args->values["player_entity_id"] = id;
        scripting::set_world_args(args->values);
    }
    return id;
}

}  // namespace vorn::engine
