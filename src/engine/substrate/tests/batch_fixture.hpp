#pragma once
// A world with the frame's id index, a reflect registry that knows Transform and two probe
// components, the hierarchy's world transforms, and a capture of the log lines written.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include <ecs/world.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <vorn_components/identity.hpp>
#include <vorn_components/transform.hpp>
#include <vorn_engine/entity_id_index.hpp>
#include <vorn_engine/hierarchy.hpp>
#include <vorn_log/ring.hpp>
#include <vorn_reflect/component_registry.hpp>
#include <vorn_reflect/record.hpp>

namespace substrate_probe {
// One field of each kind the batch paths care about, and some they do not.
struct Mover {
    float speed = 0.0f;
    double mass = 0.0;
    std::int32_t lane = 0;
    glm::vec3 velocity{0.0f};
    glm::quat heading{1, 0, 0, 0};
    bool awake = false;
    std::string label;
};
// Not a record of named fields.
struct Tag {
    std::string text;
};
}  // namespace substrate_probe

VORN_REFLECT_DECLARE(substrate_probe::Mover);
VORN_REFLECT_DECLARE(substrate_probe::Tag);

namespace vorn::engine::substrate::testing {

using Transform = components::transform::Transform;

// The bodies live in batch_fixture.cpp, compiled once rather than in every test file.
class SubstrateWorld : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // An entity with an id in the index, a transform and its world transform.
    ecs::Entity add(const std::string& id, Transform transform = {});
    // A child whose parent's world transform is the parent's own local one.
    ecs::Entity add_child(const std::string& id, ecs::Entity parent, Transform transform = {});
    static glm::mat4 matrix_of(const Transform& t);
    std::size_t count_logs(const std::string& part) const;

    ecs::World world;
    std::vector<std::string> logs;
};

}  // namespace vorn::engine::substrate::testing
