// Entity edits made through the world's VFS (folder renames and removals) reach the world in the
// frame after they were queued.

#include "vorn_engine/ecs_world.hpp"
#include "vorn_engine/frame_schedule.hpp"
#include "vorn_engine/world_resources.hpp"

#include <ecs/query.hpp>
#include <vorn_components/identity.hpp>
#include <vorn_vfs/scene_vfs.hpp>

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace vorn::engine {
namespace {

using components::identity::EntityId;
using components::identity::Name;
using vfs::EntityMutation;

std::optional<std::string> name_of(EcsWorld& world, const std::string& id) {
    std::optional<std::string> found;
    world.ecs().query<ecs::Read<EntityId>, ecs::Read<Name>>().each(
        [&](const EntityId& entity_id, const Name& name) {
            if (entity_id.id == id) found = name.name;
        });
    return found;
}

bool alive(EcsWorld& world, const std::string& id) {
    bool found = false;
    world.ecs().query<ecs::Read<EntityId>>().each(
        [&](const EntityId& entity_id) { found = found || entity_id.id == id; });
    return found;
}

TEST(VfsEntityEdits, RenameAndDespawnReachTheWorldNextFrame) {
    auto world = EcsWorld::create();
    world->ecs().spawn(EntityId{"ent_door"}, Name{"Door"});
    world->ecs().spawn(EntityId{"ent_gone"}, Name{"Gone"});
    update_frame(*world, 0.016f);
    vfs::SceneVfs& scene_vfs = *world->resource<VfsResource>()->vfs;
    scene_vfs.queue_entity_mutation({EntityMutation::Kind::Rename, "ent_door", "Gate", {}});
    scene_vfs.queue_entity_mutation({EntityMutation::Kind::Despawn, "ent_gone", {}, {}});
    update_frame(*world, 0.016f);
    EXPECT_EQ(name_of(*world, "ent_door"), "Gate");
    EXPECT_FALSE(alive(*world, "ent_gone"));
    EXPECT_TRUE(scene_vfs.drain_entity_mutations().empty());
}

}  // namespace
}  // namespace vorn::engine
