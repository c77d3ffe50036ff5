// Picking: the rays through the view, the render objects and colliders they meet, what the
// scripts read and the hover and select hooks a pick queues.

#include "picking.hpp"

#include "vorn_engine/ecs_world.hpp"
#include "vorn_engine/input_resource.hpp"
#include "vorn_engine/physics_world.hpp"
#include "vorn_engine/render_scene.hpp"
#include "vorn_engine/renderer.hpp"

#include <vorn_components/hooks.hpp>
#include <vorn_components/identity.hpp>
#include <vorn_components/scripting.hpp>
#include <vorn_scripting/ffi_callbacks/runtime_globals.hpp>

#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>

namespace vorn::engine {
namespace {

using components::scripting::Attributes;

// A camera at (0, 0, 10) looking down -z, with the renderer's reversed depth (near at 1).
PickMatrix camera_matrix() {
    glm::mat4 projection = glm::perspectiveRH_ZO(glm::radians(60.0f), 1.0f, 0.1f, 100.0f);
    glm::mat4 reverse(1.0f);
    reverse[2][2] = -1;
    reverse[3][2] = 1;
    const glm::mat4 view = glm::lookAt(glm::vec3(0, 0, 10), glm::vec3(0), glm::vec3(0, 1, 0));
    const glm::mat4 m = reverse * projection * view;
    PickMatrix out;
    std::copy(glm::value_ptr(m), glm::value_ptr(m) + 16, out.begin());
    return out;
}

Renderable box(std::string owner, glm::vec3 at, glm::vec3 scale = glm::vec3(1)) {
    Renderable object;
    object.instance_name = owner + "#0";
    object.owner = std::move(owner);
    object.local_bounds = std::array<std::array<float, 3>, 2>{{{-0.5f, -0.5f, -0.5f},
                                                                {0.5f, 0.5f, 0.5f}}};
    const glm::mat4 world = glm::scale(glm::translate(glm::mat4(1), at), scale);
    std::copy(glm::value_ptr(world), glm::value_ptr(world) + 16, object.world.begin());
    return object;
}

TEST(Picking, TheCentreRayLeavesTheCameraAlongItsView) {
    auto ray = screen_to_ray(camera_matrix(), std::nullopt, 200, 200, 100, 100);
    ASSERT_TRUE(ray);
    EXPECT_NEAR(ray->origin[2], 9.9f, 1e-3f);  // the near plane, without a camera position
    EXPECT_NEAR(ray->direction[2], -1, 1e-5f);
    auto corner = screen_to_ray(camera_matrix(), PickPoint{0, 0, 10}, 200, 200, 0, 0);
    ASSERT_TRUE(corner);
    EXPECT_EQ(corner->origin, (PickPoint{0, 0, 10}));
    EXPECT_LT(corner->direction[0], 0);  // left and up
    EXPECT_GT(corner->direction[1], 0);
    EXPECT_FALSE(screen_to_ray(PickMatrix{}, std::nullopt, 200, 200, 1, 1)) << "singular";
    auto screen = world_to_screen({0, 0, 0}, camera_matrix(), 200, 200);
    ASSERT_TRUE(screen);
    EXPECT_NEAR((*screen)[0], 100, 1e-3f);
    EXPECT_FALSE(world_to_screen({0, 0, 20}, camera_matrix(), 200, 200)) << "behind the camera";
    EXPECT_FALSE(world_to_screen({0, 0, 0}, camera_matrix(), 0, 200));
}

TEST(Picking, RenderObjectsAreMetByTheirOrientedBounds) {
    const PickRay ray{{0, 0, 10}, {0, 0, -1}};
    RenderScene scene;
    scene.renderables.push_back(box("far", {0, 0, -5}));
    scene.renderables.push_back(box("flat", {0, 0, 5}, {1, 0, 1}));
    Renderable hidden = box("hidden", {0, 0, 6});
    hidden.flags.hidden = true;
    scene.renderables.push_back(hidden);
    Renderable unbounded = box("unbounded", {0, 0, 7});
    unbounded.local_bounds.reset();
    scene.renderables.push_back(unbounded);
    scene.renderables.push_back(box("near", {0, 0, 2}, {2, 2, 2}));
    scene.renderables.push_back(box("beside", {3, 0, 4}));
    auto hit = nearest_render_object(scene, ray);
    ASSERT_TRUE(hit);
    EXPECT_EQ(scene.renderables[hit->index].owner, "near");
    EXPECT_NEAR(hit->distance, 7, 1e-4f);  // the front face of a box of size 2 at z = 2
    // From inside a box, the ray meets it where it leaves it.
    auto inside = nearest_render_object(scene, PickRay{{0, 0, 2}, {0, 0, -1}});
    ASSERT_TRUE(inside);
    EXPECT_EQ(scene.renderables[inside->index].owner, "near");
    EXPECT_NEAR(inside->distance, 1, 1e-4f);
    RenderScene distant;
    distant.renderables.push_back(box("beyond", {0, 0, -10001}));
    EXPECT_FALSE(nearest_render_object(distant, ray));
}

TEST(Picking, SelectableUnlessTheAttributeSaysOtherwise) {
    const std::pair<nlohmann::json, bool> cases[] = {
        {true, true}, {false, false}, {"no", false},  {"0", false},
        {"false", false}, {"No", true}, {0, true}, {nullptr, true},
    };
    EXPECT_TRUE(is_selectable(nullptr));
    const Attributes empty;
    EXPECT_TRUE(is_selectable(&empty));
    for (const auto& [value, expected] : cases) {
        Attributes attributes;
        attributes.data["selectable"] = vorn::reflect::JsonValue(value);
        EXPECT_EQ(is_selectable(&attributes), expected) << value.dump();
    }
}

TEST(Picking, TheFramePublishesTheHitsAndQueuesTheHooks) {
    auto world = EcsWorld::create();
    ecs::World& ecs = world->ecs();
    components::scripting::EntityHooks hooks;
    hooks.on_select = "onPicked";
    hooks.on_hover = "onHovered";
    const ecs::Entity lamp = ecs.spawn(components::identity::EntityId{"ent_lamp"},
                                       components::identity::Name{"lamp"}, std::move(hooks));
    ecs.spawn(components::identity::EntityId{"ent_wall"});
    // The lamp has a collider just in front of the wall's render object; the wall draws only.
    auto& physics = *ecs.resource_mut<PhysicsWorld>();
    ColliderDesc desc;
    desc.position = {0, 0, 1};
    auto collider = physics.create_collider(desc);
    ASSERT_TRUE(collider);
    physics.collider_entities[*collider] = lamp;
    physics.entity_colliders[lamp] = *collider;
    auto& scene = *ecs.resource_mut<RenderScene>();
    scene.renderables.push_back(box("ent_wall", {0, 0, -2}, {10, 10, 1}));

    auto renderer = std::make_shared<Renderer>();
    renderer->target.width = 200;
    renderer->target.height = 200;
    renderer->main_view_projection = camera_matrix();
    renderer->main_camera_position = std::array<float, 3>{0, 0, 10};
    ecs.insert_resource(RendererResource{renderer});
    auto& input = *ecs.resource_mut<InputResource>();
    input.mouse_position = {150, 100};  // right of the lamp: the wall
    input.mouse_released[0] = true;

    update_picking(ecs);
    const auto& view = scripting::script_view_state();
    const auto* look = view.look_hit.as_object();
    ASSERT_NE(look, nullptr);
    EXPECT_EQ(*look->at("entity_id").as_string(), "ent_lamp");
    EXPECT_EQ(*look->at("name").as_string(), "lamp");
    EXPECT_NEAR(*look->at("distance").as_number(), 8.5, 1e-3);
    const auto* pointer = view.pointer_hit.as_object();
    ASSERT_NE(pointer, nullptr);
    EXPECT_EQ(*pointer->at("entity_id").as_string(), "ent_wall");
    EXPECT_EQ(*pointer->at("name").as_string(), "ent_wall");
    // The wall has no hooks; the lamp under the cursor gets hover and select.
    EXPECT_TRUE(ecs.resource<components::hooks::PendingHookEvents>()->events.empty());
    input.mouse_position = {100, 100};
    update_picking(ecs);
    const auto& events = ecs.resource<components::hooks::PendingHookEvents>()->events;
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].second, "onHovered");
    EXPECT_EQ(events[1].second, "onPicked");

    // A focused interface picks nothing.
    input.ui_focused = true;
    update_picking(ecs);
    EXPECT_TRUE(scripting::script_view_state().look_hit.is_null());
    EXPECT_TRUE(scripting::script_view_state().pointer_hit.is_null());
}

}  // namespace
}  // namespace vorn::engine
