#pragma once
// A world with the frame's id index, the scripts' entity records and a physics world, a
// callback context over it, and a capture of the log lines written meanwhile.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include <ecs/world.hpp>
#include <vorn_components/identity.hpp>
#include <vorn_components/transform.hpp>
#include <vorn_engine/engine_callback_slots.hpp>
#include <vorn_engine/entity_id_index.hpp>
#include <vorn_engine/physics_world.hpp>
#include <vorn_log/captured_errors.hpp>
#include <vorn_log/ring.hpp>
#include <vorn_scripting/edit_tracking.hpp>

namespace vorn::engine::testing {

class CallbackTest : public ::testing::Test {
  protected:
    void SetUp() override {
        scripting::set_current_engine_mode("play");
        world.insert_resource(EntityIdIndex{});
        world.insert_resource(ScriptEntityRecords{});
        world.insert_resource(PhysicsWorld{});
        context.world = &world;
        log::take_captured_errors();
        log::set_log_listener([this](const log::LogEntry& entry) {
            logs.push_back(entry.level + " " + entry.message);
        });
    }
    void TearDown() override {
        log::set_log_listener(nullptr);
        scripting::set_current_engine_mode("edit");
        scripting::take_edit_mode_writes();
    }

    ecs::Entity add(const std::string& id, components::transform::Transform transform = {}) {
        auto entity = world.spawn(components::identity::EntityId{id}, transform);
        world.resource_mut<EntityIdIndex>()->insert(id, entity);
        return entity;
    }
    ecs::Entity add_bare(const std::string& id) {
        auto entity = world.spawn(components::identity::EntityId{id});
        world.resource_mut<EntityIdIndex>()->insert(id, entity);
        return entity;
    }
    template <class T>
    void put(ecs::Entity entity, T value) {
        ASSERT_TRUE(world.insert(entity, std::move(value)));
    }
    void add_record(const std::string& id) {
        world.resource<ScriptEntityRecords>()->shared->records[id] = {};
    }
    ScriptEntityRecord record(const std::string& id) {
        return world.resource<ScriptEntityRecords>()->shared->records.at(id);
    }
    const components::transform::Transform& transform(ecs::Entity e) {
        return *world.get<components::transform::Transform>(e);
    }
    std::size_t count_logs(const std::string& part) const {
        return std::count_if(logs.begin(), logs.end(), [&](const std::string& m) {
            return m.find(part) != std::string::npos;
        });
    }

    ecs::World world;
    CallbackContext context;
    std::vector<std::string> logs;
};

}  // namespace vorn::engine::testing
