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

// The bodies live in callback_fixture.cpp, compiled once rather than in every test file.
class CallbackTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    ecs::Entity add(const std::string& id, components::transform::Transform transform = {});
    ecs::Entity add_bare(const std::string& id);
    template <class T>
    void put(ecs::Entity entity, T value) {
        ASSERT_TRUE(world.insert(entity, std::move(value)));
    }
    void add_record(const std::string& id);
    ScriptEntityRecord record(const std::string& id);
    const components::transform::Transform& transform(ecs::Entity e);
    std::size_t count_logs(const std::string& part) const;

    ecs::World world;
    CallbackContext context;
    std::vector<std::string> logs;
};

}  // namespace vorn::engine::testing
