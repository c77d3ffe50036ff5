#include "batch_fixture.hpp"

namespace vorn::engine::substrate::testing {

void SubstrateWorld::SetUp() {
    world.insert_resource(EntityIdIndex{});
    vorn::reflect::ReflectRegistry registry;
    registry.register_native_component<Transform>(world, true);
    registry.register_native_component<substrate_probe::Mover>(world, true);
    registry.register_native_component<substrate_probe::Tag>(world, true);
    world.insert_resource(std::move(registry));
    log::set_log_listener(
        [this](const log::LogEntry& entry) { logs.push_back(entry.level + " " + entry.message); });
}

void SubstrateWorld::TearDown() {
    log::set_log_listener(nullptr);
}

ecs::Entity SubstrateWorld::add(const std::string& id, Transform transform) {
    auto entity = world.spawn(components::identity::EntityId{id}, transform,
                              GlobalTransform{matrix_of(transform)});
    world.resource_mut<EntityIdIndex>()->insert(id, entity);
    return entity;
}

ecs::Entity SubstrateWorld::add_child(const std::string& id, ecs::Entity parent,
                                      Transform transform) {
    auto entity = add(id, transform);
    EXPECT_TRUE(world.set_parent(entity, parent));
    return entity;
}

glm::mat4 SubstrateWorld::matrix_of(const Transform& t) {
    return glm::translate(glm::mat4(1.0f), t.translation) * glm::mat4_cast(t.rotation) *
           glm::scale(glm::mat4(1.0f), t.scale);
}

std::size_t SubstrateWorld::count_logs(const std::string& part) const {
    return std::count_if(logs.begin(), logs.end(),
                         [&](const std::string& m) { return m.find(part) != std::string::npos; });
}

}  // namespace vorn::engine::substrate::testing
