// The world's native component types, reached by their exact short name.

#include "vorn_engine/ecs_world.hpp"

#include <vorn_reflect/component_registry.hpp>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <algorithm>

namespace vorn::engine {
namespace {

// Takes three separate facts per name from the world's registry: has an id, can be inserted, can
// be removed. A remover is expected wherever an id exists, while an inserter is a narrower right,
// so Transform must have an id and a remover but no inserter.
TEST(ReflectRegistry, ShortNamesResolveExactly) {
    auto world = EcsWorld::create();
    const auto* registry = world->ecs().resource<vorn::reflect::ReflectRegistry>();
    ASSERT_NE(registry, nullptr);
    struct Case {
        const char* name;
        bool registered, insertable;
    };
    // The rows that expect nothing are near misses: "camera" differs from "Camera" by case alone,
    // one is the C++ qualified name, one is empty. A lookup that folded case or stripped
    // namespaces would fail here.
    const Case cases[] = {
        {"Camera", true, true},
        {"camera", false, false},
        {"Light", true, true},
        {"EntityId", true, false},
        {"Tags", true, false},
        {"MarkedForDeletion", true, true},
        {"AnimGraphComponent", true, true},
        {"", false, false},
        {"vorn::engine::components::camera::Camera", false, false},
        {"Transform", true, false},
        {"ChildOf", true, false},
        {"Children", true, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(registry->component_id_by_name(c.name).has_value(), c.registered) << c.name;
        // Comparing the bool from count() with the flag checks presence and absence in one line.
        EXPECT_EQ(registry->inserters.count(c.name) == 1, c.insertable) << c.name;
        EXPECT_EQ(registry->removers.count(c.name) == 1, c.registered) << c.name;
    }
    // These free functions take no registry, so they are checked apart from the table and have to
    // give the same answers.
    EXPECT_TRUE(vorn::reflect::is_native_component_name("Camera"));
    EXPECT_FALSE(vorn::reflect::is_native_component_name("camera"));
    EXPECT_TRUE(vorn::reflect::is_native_insertable("Camera"));
    EXPECT_FALSE(vorn::reflect::is_native_insertable("Transform"));
    EXPECT_FALSE(vorn::reflect::is_native_insertable("camera"));
}

// Every kind the engine defines plus the framework's transform and hierarchy components.
TEST(ReflectRegistry, EntersEveryNativeKind) {
    auto world = EcsWorld::create();
    const auto* registry = world->ecs().resource<vorn::reflect::ReflectRegistry>();
    ASSERT_NE(registry, nullptr);
    // Exact totals, so adding or dropping a native kind means changing them. 52 ids less 35
    // inserters leaves 17 kinds that are registered but cannot be inserted by name.
    EXPECT_EQ(registry->component_ids.size(), 52u);
    EXPECT_EQ(registry->type_ids.size(), 52u);
    EXPECT_EQ(registry->removers.size(), 52u);
    EXPECT_EQ(registry->queued_removers.size(), 52u);
    EXPECT_EQ(registry->inserters.size(), 35u);
    EXPECT_EQ(registry->queued_inserters.size(), 35u);
    // Ties the two sources together: a name with an inserter must be insertable by the free
    // function and must have an id.
    for (const auto& [name, handler] : registry->inserters) {
        EXPECT_TRUE(vorn::reflect::is_native_insertable(name)) << name;
        EXPECT_EQ(registry->component_ids.count(name), 1u) << name;
    }
}

TEST(ReflectRegistry, InsertByNameReachesTheWorld) {
    auto world = EcsWorld::create();
    const auto* registry = world->ecs().resource<vorn::reflect::ReflectRegistry>();
    ecs::Entity entity = world->ecs().spawn();
    auto id = registry->component_id_by_name("Camera");
    ASSERT_TRUE(id.has_value());
    // A null JSON value stands for no field data, which Camera has to accept.
    EXPECT_TRUE(
        registry->component_registry_apply_by_name("Camera", world->ecs(), entity, nlohmann::json())
            .ok());
    EXPECT_TRUE(world->ecs().has_by_id(entity, *id));
    // The wrong case must come back as a failed result.
    EXPECT_FALSE(
        registry->component_registry_apply_by_name("camera", world->ecs(), entity, nlohmann::json())
            .ok());
}

TEST(ReflectRegistry, ASecondWorldRegistersTheSameNames) {
    auto first = EcsWorld::create();
    auto second = EcsWorld::create();
    auto names = [](EcsWorld& w) {
        auto list = w.ecs().resource<vorn::reflect::ReflectRegistry>()->collect_registered_names();
        std::sort(list.begin(), list.end());
        return list;
    };
    // Both worlds are alive here, and the lists are sorted first so that only their content
    // counts.
    EXPECT_EQ(names(*first), names(*second));
}

}  // namespace
}  // namespace vorn::engine
