// The callback tables scripts read synchronously: filled every frame after the id index has
// caught up, and never left naming a world that is gone.

#include "vorn_engine/callback_tables.hpp"

#include <ecs/hierarchy.hpp>
#include <ecs/schedule.hpp>
#include <ecs/world.hpp>
#include <luau/api.hpp>
#include <vorn_components/hierarchy.hpp>
#include <vorn_components/identity.hpp>
#include <vorn_components/transform.hpp>
#include <vorn_luau/luau_vm.hpp>
#include <vorn_reflect/component_registry.hpp>
#include <vorn_scripting/binding_modules.hpp>
#include <vorn_scripting/commands/entity.hpp>
#include <vorn_scripting/commands/physics.hpp>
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
#include <vorn_scripting/ffi_callbacks/global_registration.hpp>
#include <vorn_scripting/ffi_callbacks/runtime_globals.hpp>
#include <vorn_scripting/mutation_queue.hpp>

#include <gtest/gtest.h>

#include <memory>

#include "vorn_engine/engine_callback_slots.hpp"
#include "vorn_engine/entity_id_index.hpp"
#include "vorn_engine/model_store.hpp"
#include "vorn_engine/physics_world.hpp"
#include "vorn_engine/render_scene.hpp"
#include "vorn_engine/substrate_state.hpp"

namespace vorn::engine {
namespace {

using components::identity::EntityId;

class CallbackTablesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        world_ = std::make_unique<ecs::World>();
        world_->insert_resource(EntityIdIndex{});
        world_->insert_resource(scripting::ScriptingResource{runtime_});
        schedule_.add(publish_all_vtables_system("publish_all_vtables",
                                                 "system.schedule.post_logic.publish_all_vtables"));
    }
    void TearDown() override { world_.reset(); }

    void run() { ASSERT_TRUE(schedule_.run(*world_).ok()); }
    const EntityIdIndex& index() { return *world_->resource<EntityIdIndex>(); }
    scripting::ScriptHost& host() { return *runtime_->script_host(); }
    bool sink_installed() { return scripting::mutation_sink_installed(host()); }

    // Outlives the world, as a runtime shared with other holders may.
    std::shared_ptr<scripting::ComponentRuntime> runtime_ =
        std::make_shared<scripting::ComponentRuntime>();
    std::unique_ptr<ecs::World> world_;
    ecs::Schedule schedule_{"post_logic"};
};

TEST_F(CallbackTablesTest, TablesAreEmptyUntilTheFirstPublicationThenAnswerFromTheWorld) {
    ecs::Entity a = world_->spawn(EntityId{"ent_a"}, components::transform::Transform{});
    world_->get_mut<components::transform::Transform>(a)->translation = {1, 2, 3};
    // A fixed-update script in the first frame gets the defaults.
    EXPECT_EQ(scripting::transform_callbacks(host()), nullptr);

    run();
    const auto* table = scripting::transform_callbacks(host());
    ASSERT_NE(table, nullptr);
    auto position = table->get_position(table->context, "ent_a");
    EXPECT_TRUE(position.found);
    EXPECT_EQ(position.y, 2.0f);
    EXPECT_TRUE(sink_installed());
    // Without a ReflectRegistry the reflect table is skipped.
    EXPECT_EQ(scripting::reflect_callbacks(host()), nullptr);
}

TEST_F(CallbackTablesTest, IndexRebuildsWhenEmptyThenFollowsSpawnsRebindsAndDeaths) {
    ecs::Entity a = world_->spawn(EntityId{"ent_a"});
    ecs::Entity b = world_->spawn(EntityId{"ent_b"});
    run();
    EXPECT_EQ(index().lookup("ent_a"), a);
    EXPECT_EQ(index().lookup("ent_b"), b);

    // An entity spawned with an id another live entity has takes the id over.
    ecs::Entity a2 = world_->spawn(EntityId{"ent_a"});
    ASSERT_TRUE(world_->despawn(b).ok());
    run();
    EXPECT_EQ(index().lookup("ent_a"), a2);
    EXPECT_EQ(index().entity_to_id.count(a), 0u);
    EXPECT_FALSE(index().lookup("ent_b").has_value());
    EXPECT_EQ(index().entity_to_id.count(b), 0u);
    EXPECT_TRUE(index().removed);

    // A value replaced in place is not re-indexed by the incremental refresh.
    world_->get_mut<EntityId>(a2)->id = "ent_renamed";
    run();
    EXPECT_EQ(index().lookup("ent_a"), a2);
    EXPECT_FALSE(index().lookup("ent_renamed").has_value());
}

// Frames in which nothing dies skip the liveness walk; a death is found whatever else the
// frame did (a spawn that keeps the live count, an id taken off before the entity died).
TEST_F(CallbackTablesTest, TheIndexLosesEveryDeadEntityWhileIdleFramesSkipTheWalk) {
    ecs::Entity a = world_->spawn(EntityId{"ent_a"}, components::transform::Transform{});
    ecs::Entity b = world_->spawn(EntityId{"ent_b"});
    run();
    run();
    ASSERT_EQ(index().entity_to_id.size(), 2u);

    ASSERT_TRUE(world_->despawn(b).ok());
    world_->spawn(EntityId{"ent_c"});  // the live count stays as it was
    run();
    EXPECT_FALSE(index().lookup("ent_b").has_value());
    EXPECT_TRUE(index().lookup("ent_c").has_value());

    world_->remove<EntityId>(a);
    run();
    ASSERT_TRUE(world_->despawn(a).ok());  // leaves a removal of its transform only
    run();
    EXPECT_EQ(index().entity_to_id.count(a), 0u);
    EXPECT_FALSE(index().lookup("ent_a").has_value());
}

TEST_F(CallbackTablesTest, TablesAndSinkOfAWorldThatIsGoneAreEmptied) {
    world_->spawn(EntityId{"ent_a"}, components::transform::Transform{});
    world_->insert_resource(vorn::reflect::ReflectRegistry{});
    run();
    ASSERT_NE(scripting::transform_callbacks(host()), nullptr);
    ASSERT_NE(scripting::reflect_callbacks(host()), nullptr);

    // The resource removed: nothing may call into the records it held.
    world_->remove_resource<PublishedCallbackTables>();
    EXPECT_EQ(scripting::transform_callbacks(host()), nullptr);
    EXPECT_EQ(scripting::reflect_callbacks(host()), nullptr);
    EXPECT_FALSE(sink_installed());

    // Published again, then the whole world dropped.
    run();
    ASSERT_NE(scripting::transform_callbacks(host()), nullptr);
    world_.reset();
    EXPECT_EQ(scripting::transform_callbacks(host()), nullptr);
    EXPECT_EQ(scripting::reflect_callbacks(host()), nullptr);
    EXPECT_FALSE(sink_installed());
}

TEST_F(CallbackTablesTest, ReflectTableSkippedOnceItsRegistryIsGoneStillNamesALiveRecord) {
    world_->spawn(EntityId{"ent_a"}, components::transform::Transform{});
    world_->insert_resource(vorn::reflect::ReflectRegistry{});
    run();
    ASSERT_NE(scripting::reflect_callbacks(host()), nullptr);
    void* stored_with = scripting::reflect_callbacks(host())->context;

    // Later publications make new world records; the skipped table keeps the one it had, and
    // calling it must not reach a record those publications let go.
    world_->remove_resource<vorn::reflect::ReflectRegistry>();
    run();
    run();
    const auto* table = scripting::reflect_callbacks(host());
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->context, stored_with);
    EXPECT_NE(scripting::transform_callbacks(host())->context, stored_with);
    EXPECT_TRUE(table->registered_types(table->context).empty());
    EXPECT_FALSE(table->snapshot(table->context, "ent_a").has_value());

    world_.reset();
    EXPECT_EQ(scripting::reflect_callbacks(host()), nullptr);
}

TEST_F(CallbackTablesTest, ALaterWorldsTablesSurviveAnEarlierWorldsTeardown) {
    run();
    auto second = std::make_unique<ecs::World>();
    auto second_runtime = std::make_shared<scripting::ComponentRuntime>();
    second->insert_resource(scripting::ScriptingResource{second_runtime});
    ecs::Schedule schedule{"post_logic"};
    schedule.add(publish_all_vtables_system("publish_all_vtables",
                                            "system.schedule.post_logic.publish_all_vtables"));
    ASSERT_TRUE(schedule.run(*second).ok());
    scripting::ScriptHost& second_host = *second_runtime->script_host();
    const void* second_context = scripting::transform_callbacks(second_host)->context;
    EXPECT_NE(scripting::transform_callbacks(host())->context, second_context);

    world_.reset();
    EXPECT_EQ(scripting::transform_callbacks(host()), nullptr);
    ASSERT_NE(scripting::transform_callbacks(second_host), nullptr);
    EXPECT_EQ(scripting::transform_callbacks(second_host)->context, second_context);
    EXPECT_TRUE(scripting::mutation_sink_installed(second_host));
    EXPECT_FALSE(sink_installed());
    second.reset();
    EXPECT_EQ(scripting::transform_callbacks(second_host), nullptr);
}

TEST_F(CallbackTablesTest, SubstrateTableGetsAFreshContextOfItsOwnEachFrame) {
    world_->insert_resource(SubstrateState{});
    EXPECT_EQ(scripting::substrate_callbacks(host()), nullptr);
    run();
    const auto* table = scripting::substrate_callbacks(host());
    ASSERT_NE(table, nullptr);
    EXPECT_NE(table->context, scripting::transform_callbacks(host())->context);
    EXPECT_EQ(table->buffer_create(table->context, "vec3", 2), 1u);
    EXPECT_EQ(table->buffer_length(table->context, 1), 2u);

    run();
    table = scripting::substrate_callbacks(host());
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->buffer_type(table->context, 1), "Vec3");  // same state, new record

    world_.reset();
    EXPECT_EQ(scripting::substrate_callbacks(host()), nullptr);
}

TEST_F(CallbackTablesTest, PhysicsTableNeedsAPhysicsWorldAndNeverOutlivesIt) {
    ecs::Entity a = world_->spawn(EntityId{"ent_a"});
    run();
    // A world without physics: the table stays empty, callers get their defaults.
    EXPECT_EQ(scripting::physics_callbacks(host()), nullptr);

    world_->insert_resource(PhysicsWorld{});
    RigidBodyHandle body = world_->resource_mut<PhysicsWorld>()->create_body(RigidBodyDesc{});
    world_->resource_mut<PhysicsWorld>()->entity_bodies[a] = body;
    world_->resource_mut<PhysicsWorld>()->set_linear_velocity(body, {1, 2, 3});
    run();
    const auto* table = scripting::physics_callbacks(host());
    ASSERT_NE(table, nullptr);
    auto velocity = table->get_velocity(table->context, "ent_a");
    EXPECT_TRUE(velocity.found);
    EXPECT_EQ(velocity.z, 3.0f);
    EXPECT_FALSE(table->get_velocity(table->context, "ent_missing").found);
    // Writes are commands: the published sink applies them, and the table reads them back.
    const scripting::SetWorldGravity gravity{{0, -1, 0}};
    EXPECT_EQ(scripting::queue_script_mutation(host(), gravity),
              scripting::MutationOutcome::Applied);
    EXPECT_EQ(table->get_gravity(table->context).y, -1.0f);
    EXPECT_EQ(scripting::queue_script_mutation(host(), scripting::WakeBody{"ent_a"}),
              scripting::MutationOutcome::Applied);
    EXPECT_TRUE(world_->resource<PhysicsWorld>()->pending_wakes.count(body));

    // Removed between publications: the table still installed answers defaults without
    // touching the freed resource, and the next publication empties it.
    world_->remove_resource<PhysicsWorld>();
    table = scripting::physics_callbacks(host());
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->get_gravity(table->context).y, -9.81f);
    EXPECT_FALSE(table->get_velocity(table->context, "ent_a").found);
    EXPECT_EQ(table->is_sleeping(table->context, "ent_a"), scripting::SleepState::NoBody);
    EXPECT_EQ(scripting::queue_script_mutation(host(), gravity),
              scripting::MutationOutcome::Applied)
        << "no physics world to write to: done with, to no effect";
    run();
    EXPECT_EQ(scripting::physics_callbacks(host()), nullptr);

    // A world torn down takes its physics table along.
    world_->insert_resource(PhysicsWorld{});
    run();
    ASSERT_NE(scripting::physics_callbacks(host()), nullptr);
    world_.reset();
    EXPECT_EQ(scripting::physics_callbacks(host()), nullptr);
}

TEST_F(CallbackTablesTest, MeshTableIsAlwaysPublishedAndJointTableNeedsTheModelStore) {
    world_->spawn(EntityId{"ent_a"});
    run();
    // A script of the world asks through the world's host.
    auto vm = luau::LuauVm::create(0);
    ASSERT_TRUE(vm);
    lua_State* L = vm->main_state();
    host().attach(L);
    // The mesh slots look the store up per call: published, answering defaults without one.
    const auto* mesh = scripting::mesh_callbacks(host());
    ASSERT_NE(mesh, nullptr);
    EXPECT_FALSE(mesh->gpu_mesh_exists(mesh->context, "mesh-a", 6));
    EXPECT_EQ(scripting::joint_callbacks(host()), nullptr);
    const void* first_mesh_context = mesh->context;

    ModelStore store;
    store.lock()->emplace("mesh-a", Model{});
    world_->insert_resource(store);
    run();
    mesh = scripting::mesh_callbacks(host());
    EXPECT_NE(mesh->context, first_mesh_context);  // a fresh record every frame
    EXPECT_TRUE(scripting::vtable_gpu_mesh_exists(L, "mesh-a"));
    ASSERT_NE(scripting::joint_callbacks(host()), nullptr);
    EXPECT_TRUE(scripting::vtable_joint_transforms(L, "ent_a").empty());  // no mesh shown

    // Removed between publications: the joint table answers defaults, then goes.
    world_->remove_resource<ModelStore>();
    ASSERT_NE(scripting::joint_callbacks(host()), nullptr);
    EXPECT_TRUE(scripting::vtable_joint_transforms(L, "ent_a").empty());
    run();
    EXPECT_EQ(scripting::joint_callbacks(host()), nullptr);
    EXPECT_FALSE(scripting::vtable_gpu_mesh_exists(L, "mesh-a"));

    // Without the index the joint table is skipped as well.
    world_->insert_resource(store);
    world_->remove_resource<EntityIdIndex>();
    run();
    EXPECT_EQ(scripting::joint_callbacks(host()), nullptr);

    // A world torn down takes both tables along.
    world_->insert_resource(EntityIdIndex{});
    run();
    ASSERT_NE(scripting::joint_callbacks(host()), nullptr);
    world_.reset();
    EXPECT_EQ(scripting::mesh_callbacks(host()), nullptr);
    EXPECT_EQ(scripting::joint_callbacks(host()), nullptr);
}

TEST_F(CallbackTablesTest, PhysicsCommandsOnEntitiesWithoutBodies) {
    world_->spawn(EntityId{"ent_a"});
    world_->insert_resource(PhysicsWorld{});
    run();
    const auto* table = scripting::physics_callbacks(host());
    ASSERT_NE(table, nullptr);
    // Known but bodiless: found with zero velocity, no body to sleep, commands not done.
    auto velocity = table->get_velocity(table->context, "ent_a");
    EXPECT_TRUE(velocity.found);
    EXPECT_EQ(velocity.x, 0.0f);
    EXPECT_EQ(table->is_sleeping(table->context, "ent_a"), scripting::SleepState::NoBody);
    // Commands on them are done with at once, to no effect, and build no body.
    const scripting::ScriptMutationCommand commands[] = {
        scripting::ApplyImpulse{{"ent_a", {1, 0, 0}}},
        scripting::SetVelocity{{"ent_a", {1, 0, 0}}},
        scripting::SetBodyType{"ent_missing", "dynamic"},
    };
    for (const auto& command : commands)
        EXPECT_EQ(scripting::queue_script_mutation(host(), command),
                  scripting::MutationOutcome::Applied)
            << command.kind_name();
    EXPECT_EQ(world_->resource<PhysicsWorld>()->body_count(), 0u);
    EXPECT_EQ(table->get_velocity(table->context, "ent_a").x, 0.0f);
}

// Spawns and despawns are commands like every other write: once the tables are published the
// host's sink applies them inside the call that queues them.
TEST_F(CallbackTablesTest, PublishedSinkSpawnsAndDespawnsAtOnce) {
    const auto spawn = [](const char* name, const char* id, std::optional<std::string> parent) {
        scripting::EntitySpawn c;
        c.name = name;
        c.id = id;
        c.parent = std::move(parent);
        return c;
    };
    scripting::queue_script_mutation(host(), spawn("Early", "ent_early", std::nullopt));
    EXPECT_FALSE(index().lookup("ent_early").has_value()) << "nothing published yet: it waits";
    EXPECT_EQ(scripting::pending_mutation_count(host()), 1u);

    run();
    scripting::queue_script_mutation(host(), spawn("Crate", "ent_crate", std::nullopt));
    auto first = index().lookup("ent_crate");
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(world_->get<components::identity::Name>(*first)->name, "Crate");

    // The same id again: the live holder is kept, so the id names one entity.
    scripting::queue_script_mutation(host(), spawn("Crate 2", "ent_crate", std::nullopt));
    EXPECT_EQ(index().lookup("ent_crate"), first);
    EXPECT_EQ(world_->get<components::identity::Name>(*first)->name, "Crate");

    // A parent that does not exist yet is waited for.
    scripting::queue_script_mutation(host(), spawn("Child", "ent_child", "ent_later"));
    ASSERT_EQ(index().pending_parents.count("ent_later"), 1u);
    EXPECT_EQ(index().pending_parents.at("ent_later").front().child_id, "ent_child");

    scripting::queue_script_mutation(host(), scripting::EntityDespawn{"ent_crate"});
    EXPECT_FALSE(world_->contains(*first));
    EXPECT_EQ(scripting::pending_mutation_count(host()), 1u) << "only the early spawn waits";
}

TEST_F(CallbackTablesTest, BatchSpawnCreatesNumberedEntitiesAtOnce) {
    EXPECT_FALSE(scripting::spawn_entities_now(host(), "P", 3, "").has_value())
        << "nothing published yet";
    run();
    auto ids = scripting::spawn_entities_now(host(), "P", 3, "");
    ASSERT_TRUE(ids.has_value());
    ASSERT_EQ(ids->size(), 3u);
    for (std::size_t i = 0; i < ids->size(); ++i) {
        auto entity = index().lookup((*ids)[i]);
        ASSERT_TRUE(entity.has_value()) << (*ids)[i];
        EXPECT_EQ(world_->get<components::identity::Name>(*entity)->name,
                  "P" + std::to_string(i + 1));
        EXPECT_EQ(world_->get<components::identity::SceneOwner>(*entity)->scene, "");
        EXPECT_EQ(world_->get<EntityId>(*entity)->id, (*ids)[i]);
    }
    EXPECT_NE((*ids)[0], (*ids)[1]);
    EXPECT_NE((*ids)[1], (*ids)[2]);

    const auto before = index().id_to_entity.size();
    auto none = scripting::spawn_entities_now(host(), "P", 0, "");
    ASSERT_TRUE(none.has_value());
    EXPECT_TRUE(none->empty());
    EXPECT_EQ(index().id_to_entity.size(), before);

    world_.reset();
    EXPECT_FALSE(scripting::spawn_entities_now(host(), "P", 1, "").has_value())
        << "no callback outlives its world";
}

TEST_F(CallbackTablesTest, EntityQueryIsBuiltAgainAfterADespawn) {
    ecs::Entity a = world_->spawn(EntityId{"ent_a"});
    world_->spawn(EntityId{"ent_b"});
    run();
    // A query that counts its builds, under a revision that does not move by itself.
    int builds = 0;
    scripting::RuntimeDataProviders providers;
    providers.entities = [&] {
        ++builds;
        scripting::ScriptArray rows;
        for (const auto& [id, entity] : index().id_to_entity)
            rows.push_back(scripting::ScriptValue(
                scripting::ScriptObject{{"id", scripting::ScriptValue(id)}}));
        return scripting::ScriptValue(std::move(rows));
    };
    providers.entities_revision = [] { return std::uint64_t{7}; };
    scripting::install_runtime_data_providers(std::move(providers));

    auto rows_seen = [&] {
        auto vm = luau::LuauVm::create();
        EXPECT_TRUE(vm.ok());
        lua_State* L = vm->main_state();
        EXPECT_TRUE(scripting::register_all_globals(*vm).ok());
        lua_getglobal(L, "queryEntitiesTable");
        EXPECT_EQ(lua_pcall(L, 0, 1, 0), 0);
        const int count = lua_objlen(L, -1);
        scripting::forget_installed_binding_modules(L);
        return count;
    };
    EXPECT_EQ(rows_seen(), 2);
    EXPECT_EQ(rows_seen(), 2);
    EXPECT_EQ(builds, 1) << "an unchanged revision reuses the rows";

    ASSERT_TRUE(world_->despawn(a).ok());
    run();
    EXPECT_EQ(rows_seen(), 1);
    EXPECT_EQ(builds, 2);
    run();  // nothing died: the rows stay
    EXPECT_EQ(rows_seen(), 1);
    EXPECT_EQ(builds, 2);
    scripting::clear_runtime_data_providers();
}

TEST_F(CallbackTablesTest, EntityCacheRowsFollowTheWorldAndLoseDespawnedEntities) {
    namespace hierarchy = components::hierarchy;
    ecs::Entity root = world_->spawn(EntityId{"ent_root"}, components::identity::Name{"Root"},
                                     hierarchy::Hidden{});
    ecs::Entity middle = world_->spawn(EntityId{"ent_mid"});
    ecs::Entity leaf = world_->spawn(EntityId{"ent_leaf"}, hierarchy::Active{false});
    ecs::Entity anonymous = world_->spawn(components::identity::Name{"no id"});
    world_->spawn(EntityId{"ent_other"}, components::identity::Name{"Other"});
    ASSERT_TRUE(world_->set_parent(middle, root).ok());
    ASSERT_TRUE(world_->set_parent(leaf, middle).ok());
    ASSERT_TRUE(world_->set_parent(anonymous, leaf).ok());
    run();

    entity_cache_full_reload(*world_);
    auto field = [](const char* id, const char* key) {
        return scripting::entity_cache_field(id, key);
    };
    ASSERT_TRUE(field("ent_leaf", "name").has_value());
    EXPECT_EQ(*field("ent_leaf", "name")->as_string(), "ent_leaf");  // no Name: the id
    EXPECT_TRUE(*field("ent_leaf", "hidden")->as_bool());            // hidden grandparent
    EXPECT_FALSE(*field("ent_leaf", "active")->as_bool());
    EXPECT_TRUE(*field("ent_mid", "active")->as_bool());
    EXPECT_EQ(*field("ent_leaf", "parentId")->as_string(), "ent_mid");
    EXPECT_EQ(*field("ent_leaf", "sceneLayer")->as_string(), "");
    EXPECT_FALSE(field("ent_leaf", "children").has_value());  // its only child has no id
    ASSERT_NE(field("ent_root", "children")->as_array(), nullptr);
    EXPECT_EQ(field("ent_root", "children")->as_array()->size(), 1u);

    // A renamed entity's row comes back through the published fetch callback.
    (void)world_->insert(middle, components::identity::Name{"Middle"});
    scripting::entity_cache_mark_dirty("ent_mid");
    scripting::sync_entity_cache();
    EXPECT_EQ(*field("ent_mid", "name")->as_string(), "Middle");
    EXPECT_FALSE(entity_cache_row(*world_, "ent_unknown").has_value());

    // A despawned entity's row leaves the cache with the next publication; the rows moved
    // into the freed places stay reachable by their ids.
    ASSERT_TRUE(world_->despawn(leaf).ok());
    ASSERT_TRUE(world_->despawn(root).ok());
    run();
    EXPECT_FALSE(field("ent_root", "name").has_value());
    EXPECT_FALSE(field("ent_leaf", "name").has_value());
    ASSERT_TRUE(field("ent_other", "name").has_value());
    EXPECT_EQ(*field("ent_other", "name")->as_string(), "Other");
}

TEST_F(CallbackTablesTest, ComponentTableReportsWhatItCouldNotSwitch) {
    run();
    const auto* table = scripting::component_callbacks(host());
    ASSERT_NE(table, nullptr);
    auto missing = table->set_enabled(table->context, "ent_a", "Spinner", std::nullopt, false);
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(),
              "component.setEnabled('Spinner') failed: not found on entity 'ent_a'");
    auto unbound = table->set_enabled(nullptr, "ent_a", "Spinner", std::nullopt, false);
    ASSERT_FALSE(unbound.ok());
    EXPECT_EQ(unbound.error(), "null vtable context");
}

}  // namespace
}  // namespace vorn::engine
