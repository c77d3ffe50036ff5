#include "callback_fixture.hpp"

#include <thread>

namespace vorn::engine::testing {

void CallbackTest::SetUp() {
    scripting::set_current_engine_mode("play");
    world.insert_resource(EntityIdIndex{});
    world.insert_resource(ScriptEntityRecords{});
    world.insert_resource(PhysicsWorld{});
    context.world = &world;
    log::take_captured_errors();
    // Lines from other threads would race the test body reading `logs`.
    log::set_log_listener(
        [this, owner = std::this_thread::get_id()](const log::LogEntry& entry) {
            if (std::this_thread::get_id() == owner) logs.push_back(entry.level + " " + entry.message);
        });
}

void CallbackTest::TearDown() {
    log::set_log_listener(nullptr);
    scripting::set_current_engine_mode("edit");
    scripting::take_edit_mode_writes();
}

ecs::Entity CallbackTest::add(const std::string& id, components::transform::Transform transform) {
    auto entity = world.spawn(components::identity::EntityId{id}, transform);
    world.resource_mut<EntityIdIndex>()->insert(id, entity);
    return entity;
}

ecs::Entity CallbackTest::add_bare(const std::string& id) {
    auto entity = world.spawn(components::identity::EntityId{id});
    world.resource_mut<EntityIdIndex>()->insert(id, entity);
    return entity;
}

void CallbackTest::add_record(const std::string& id) {
    world.resource<ScriptEntityRecords>()->shared->records[id] = {};
}

ScriptEntityRecord CallbackTest::record(const std::string& id) {
    return world.resource<ScriptEntityRecords>()->shared->records.at(id);
}

const components::transform::Transform& CallbackTest::transform(ecs::Entity e) {
    return *world.get<components::transform::Transform>(e);
}

std::size_t CallbackTest::count_logs(const std::string& part) const {
    return std::count_if(logs.begin(), logs.end(),
                         [&](const std::string& m) { return m.find(part) != std::string::npos; });
}

}  // namespace vorn::engine::testing
