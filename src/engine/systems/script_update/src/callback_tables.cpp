#include "vorn_engine/callback_tables.hpp"

#include <ecs/query.hpp>
#include <ecs/schedule.hpp>
#include <ecs/system.hpp>
#include <ecs/world.hpp>
#include <vorn_components/identity.hpp>
#include <vorn_reflect/component_registry.hpp>
#include <vorn_scripting/component_runtime.hpp>
#include <vorn_scripting/engine_callbacks/component_callbacks.hpp>
#include <vorn_scripting/engine_callbacks/joint_callbacks.hpp>
#include <vorn_scripting/engine_callbacks/mesh_callbacks.hpp>
#include <vorn_scripting/engine_callbacks/physics_callbacks.hpp>
#include <vorn_scripting/engine_callbacks/reflect_callbacks.hpp>
#include <vorn_scripting/engine_callbacks/spawn_callbacks.hpp>
#include <vorn_scripting/engine_callbacks/substrate_callbacks.hpp>
#include <vorn_scripting/engine_callbacks/transform_callbacks.hpp>
#include <vorn_scripting/ffi_callbacks/entity_cache.hpp>
#include <vorn_scripting/ffi_callbacks/runtime_globals.hpp>
#include <vorn_scripting/mutation_queue.hpp>

#include "vorn_engine/engine_callback_slots.hpp"
#include "vorn_engine/entity_id_index.hpp"
#include "vorn_engine/model_store.hpp"
#include "vorn_engine/physics_world.hpp"
#include "vorn_engine/script_mutations.hpp"
#include "vorn_engine/substrate/bridge.hpp"
#include "vorn_profiling/profiling.hpp"

namespace vorn::engine {

namespace {

using components::identity::EntityId;

// The world whose immediate sink is installed on this thread, if any.
thread_local ecs::World* t_sink_world = nullptr;

}  // namespace

// ---- Ownership ----------------------------------------------------------------------------------

PublishedCallbackTables::PublishedCallbackTables(PublishedCallbackTables&& other) noexcept
    : world_context(std::move(other.world_context)),
      reflect_context(std::move(other.reflect_context)),
      physics_context(std::move(other.physics_context)),
      substrate_context(std::move(other.substrate_context)),
      mesh_context(std::move(other.mesh_context)),
      joint_context(std::move(other.joint_context)),
      sink_world(other.sink_world),
      host(other.host),
      runtime_ref(std::move(other.runtime_ref)) {
    other.sink_world = nullptr;
    other.host = nullptr;
}

PublishedCallbackTables& PublishedCallbackTables::operator=(
    PublishedCallbackTables&& other) noexcept {
    if (this != &other) {
        release();
        world_context = std::move(other.world_context);
        reflect_context = std::move(other.reflect_context);
        physics_context = std::move(other.physics_context);
        substrate_context = std::move(other.substrate_context);
        mesh_context = std::move(other.mesh_context);
        joint_context = std::move(other.joint_context);
        sink_world = other.sink_world;
        other.sink_world = nullptr;
        host = other.host;
        other.host = nullptr;
        runtime_ref = std::move(other.runtime_ref);
    }
    return *this;
}

PublishedCallbackTables::~PublishedCallbackTables() {
    release();
}

void PublishedCallbackTables::release() {
    // The tables went onto the host of the world's runtime; they come off only while the
    // runtime still has that host (a context dropped since took its host and tables along).
    scripting::ScriptHost* live = nullptr;
    if (auto runtime = runtime_ref.lock(); runtime && host && runtime->script_host() == host)
        live = host;
    if (world_context) {
        void* mine = world_context.get();
        if (const auto* table = live ? scripting::transform_callbacks(*live) : nullptr;
            table && table->context == mine)
            scripting::clear_transform_callbacks(*live);
        if (const auto* table = live ? scripting::component_callbacks(*live) : nullptr;
            table && table->context == mine)
            scripting::clear_component_callbacks(*live);
        world_context.reset();
    }
    if (reflect_context) {
        if (const auto* table = live ? scripting::reflect_callbacks(*live) : nullptr;
            table && table->context == reflect_context.get())
            scripting::clear_reflect_callbacks(*live);
        reflect_context.reset();
    }
    if (physics_context) {
        if (const auto* table = live ? scripting::physics_callbacks(*live) : nullptr;
            table && table->context == physics_context.get())
            scripting::clear_physics_callbacks(*live);
        physics_context.reset();
    }
    if (substrate_context) {
        if (const auto* table = live ? scripting::substrate_callbacks(*live) : nullptr;
            table && table->context == substrate_context.get())
            scripting::clear_substrate_callbacks(*live);
        substrate_context.reset();
    }
    if (mesh_context) {
        if (const auto* table = live ? scripting::mesh_callbacks(*live) : nullptr;
            table && table->context == mesh_context.get())
            scripting::clear_mesh_callbacks(*live);
        mesh_context.reset();
    }
    if (joint_context) {
        if (const auto* table = live ? scripting::joint_callbacks(*live) : nullptr;
            table && table->context == joint_context.get())
            scripting::clear_joint_callbacks(*live);
        joint_context.reset();
    }
    if (live) {
        scripting::clear_mutation_sink(*live);
        scripting::clear_batch_spawn_callback(*live);
    }
    host = nullptr;
    runtime_ref.reset();
    if (sink_world != nullptr && t_sink_world == sink_world) {
        scripting::clear_entity_cache_callbacks();
        t_sink_world = nullptr;
    }
    sink_world = nullptr;
}

// ---- The publication
// ------------------------------------------------------------------------------

void publish_all_vtables(ecs::World& world) {
    if (world.resource<PublishedCallbackTables>() == nullptr)
        world.insert_resource(PublishedCallbackTables{});
    auto& published = *world.resource_mut<PublishedCallbackTables>();
    // The tables go onto the world's script host; a world without a scripting resource has no
    // scripts to call them. A host replaced since (a new context) gets them afresh.
    auto* scripting = world.resource<scripting::ScriptingResource>();
    scripting::ScriptHost* host = scripting ? scripting->host() : nullptr;
    if (published.host != host) published.release();

    ecs::World* self = &world;
    scripting::install_entity_cache_callbacks(
        [self] { entity_cache_full_reload(*self); },
        [self](std::string_view id) { return entity_cache_row(*self, id); });
    published.sink_world = &world;
    t_sink_world = &world;
    if (host == nullptr) return;
    published.host = host;
    published.runtime_ref = scripting->runtime;

    // A fresh record each frame; the previous one goes once no table names it.
    auto context = std::make_shared<CallbackContext>();
    context->world = &world;
    scripting::install_transform_callbacks(*host, transform_callback_table(context.get()));
    scripting::install_component_callbacks(*host, component_callback_table(context.get()));
    // Without a ReflectRegistry the reflect table keeps the record it was stored with, so that
    // record must outlive this frame's replacement of the world record; its slots find no
    // registry and answer their defaults.
    if (world.resource<vorn::reflect::ReflectRegistry>() != nullptr) {
        scripting::install_reflect_callbacks(*host, reflect_callback_table(context.get()));
        published.reflect_context = context;
    }
    published.world_context = std::move(context);

    // The substrate table gets a context record of its own, fresh each frame like the others.
    auto substrate_context = std::make_shared<SubstrateContext>();
    substrate_context->world = &world;
    scripting::install_substrate_callbacks(*host,
                                           substrate_callback_table(substrate_context.get()));
    published.substrate_context = std::move(substrate_context);

    // The mesh slots look their resources up at each call, so the table is stored whatever the
    // world holds, with a record of its own.
    auto mesh_context = std::make_shared<CallbackContext>();
    mesh_context->world = &world;
    scripting::install_mesh_callbacks(*host, mesh_callback_table(mesh_context.get()));
    published.mesh_context = std::move(mesh_context);

    scripting::install_batch_spawn_callback(
        *host, [self](std::string_view prefix, std::uint64_t count, std::string_view scene_owner) {
            return spawn_entities_now(*self, prefix, count, scene_owner);
        });

    // Read access: publishing must not mark the physics world changed every frame.
    auto* physics = const_cast<PhysicsWorld*>(world.resource<PhysicsWorld>());
    auto* index = world.resource_mut<EntityIdIndex>();
    if (physics != nullptr && index != nullptr) {
        auto physics_context = std::make_shared<PhysicsCallbackContext>();
        *physics_context = PhysicsCallbackContext{physics, index, &world};
        scripting::install_physics_callbacks(*host, physics_callback_table(physics_context.get()));
        published.physics_context = std::move(physics_context);
    } else if (published.physics_context) {
        // The resources it named are gone: callers get the defaults rather than a stale table.
        if (const auto* table = scripting::physics_callbacks(*host);
            table && table->context == published.physics_context.get())
            scripting::clear_physics_callbacks(*host);
        published.physics_context.reset();
    }

    // Read access for the same reason as the physics world: the store is shared, not written.
    auto* models = const_cast<ModelStore*>(world.resource<ModelStore>());
    if (models != nullptr && index != nullptr) {
        auto joint_context = std::make_shared<JointCallbackContext>();
        *joint_context = JointCallbackContext{&world, models, index};
        scripting::install_joint_callbacks(*host, joint_callback_table(joint_context.get()));
        published.joint_context = std::move(joint_context);
    } else if (published.joint_context) {
        if (const auto* table = scripting::joint_callbacks(*host);
            table && table->context == published.joint_context.get())
            scripting::clear_joint_callbacks(*host);
        published.joint_context.reset();
    }

    install_immediate_sink(world, *host);
}

ecs::Entry refresh_entity_id_index_system(std::string name) {
    using Added = ecs::Query<ecs::Entity, ecs::Read<EntityId>, ecs::Added<EntityId>>;
    using All = ecs::Query<ecs::Entity, ecs::Read<EntityId>>;
    return ecs::system(std::move(name), [](ecs::OptionalResMut<EntityIdIndex> index_res,
                                           Added added, All all) {
        EntityIdIndex* index = index_res.get();
        if (index == nullptr) return;
        if (index->id_to_entity.empty()) {
            index->entity_to_id.clear();
            all.each([&](ecs::Entity entity, const EntityId& id) { index->insert(id.id, entity); });
            return;
        }
        // An id re-bound to another entity moves; the entity it left loses its reverse entry.
        added.each([&](ecs::Entity entity, const EntityId& id) { index->insert(id.id, entity); });
    });
}

// The entities of the index that died since the last run leave it (the liveness test needs
// the whole world, so this half runs exclusively). A despawn removes each of the entity's
// component values, which moves the version of every storage it was in, and lowers the live
// count: while neither moved no entity died, and the walk over every indexed entity (most of an
// idle frame's cost) is skipped.
void drop_dead_entities(ecs::World& world) {
    auto* index = world.resource_mut<EntityIdIndex>();
    if (index == nullptr) return;
    std::uint64_t versions = 0;
    for (std::uint32_t id = 0; id < world.component_count(); ++id)
        if (const auto* storage = world.storage(ecs::ComponentId{id}))
            versions += storage->version();
    const std::size_t alive = world.entity_count();
    const bool unchanged = versions == index->versions_seen && alive >= index->alive_seen;
    index->versions_seen = versions;
    index->alive_seen = alive;
    if (unchanged) return;
    std::vector<ecs::Entity> dead;
    for (const auto& [entity, position] : index->entity_to_id)
        if (!world.contains(entity)) dead.push_back(entity);
    for (ecs::Entity entity : dead)
        if (auto id = index->forget_dead_entity(entity)) scripting::entity_cache_remove_row(*id);
    if (!dead.empty()) {
        index->dirty = true;
        scripting::invalidate_entity_query_cache();
    }
}

ecs::Entry publish_all_vtables_system(std::string name, std::string label) {
    return ecs::chain(refresh_entity_id_index_system(name + ".entity_id_index"),
                      ecs::system(name, [label](ecs::World& world) {
                          double start = engine_clock_ms();
                          drop_dead_entities(world);
                          publish_all_vtables(world);
                          if (const auto* profiler = world.resource<SystemProfiler>())
                              warn_slow_system(*profiler, label, start);
                      }));
}

}  // namespace vorn::engine
