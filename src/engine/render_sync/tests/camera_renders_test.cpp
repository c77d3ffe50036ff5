// Which camera wins the viewport, which cameras draw into offscreen textures, and a camera's
// render read back from its own target.

#include "vorn_engine/camera_renders.hpp"
#include "vorn_engine/render_sync.hpp"

#include "gpu_fixture.hpp"

#include "vorn_engine/hierarchy.hpp"
#include "vorn_engine/model_store.hpp"
#include "vorn_engine/render_scene.hpp"
#include "vorn_engine/renderer_state.hpp"
#include "vorn_engine/texture_cache.hpp"
#include "vorn_engine/world_resources.hpp"

#include <ecs/transform.hpp>
#include <vorn_components/camera.hpp>
#include <vorn_components/hierarchy.hpp>
#include <vorn_components/identity.hpp>
#include <vorn_components/rendering.hpp>
#include <vorn_engine/builtin_primitives.hpp>
#include <vorn_log/ring.hpp>
#include <vorn_scripting/camera_requests.hpp>
#include <vorn_scripting/edit_tracking.hpp>
#include <vorn_scripting/ffi_callbacks/entity_world.hpp>

#include "vorn_engine/entity_id_index.hpp"

#include <gtest/gtest.h>

#include <glm/gtc/matrix_transform.hpp>

#include <algorithm>
#include <limits>

namespace vorn::engine {
namespace {

using components::camera::Camera;
using components::hierarchy::Active;
using components::identity::EntityId;
using components::rendering::MeshInstance;

bool logged(std::string_view text) {
    for (const auto& entry : log::log_ring_snapshot())
        if (entry.message.find(text) != std::string::npos) return true;
    return false;
}

class CameraRenders : public ::testing::Test {
  protected:
    void SetUp() override {
        log::log_ring_clear();
        scripting::take_camera_render_requests();
        scripting::entity_participation().clear();
        scripting::set_current_engine_mode("play");
        world.insert_resource(TextureCacheResource{});
    }
    void TearDown() override {
        scripting::entity_participation().clear();
        scripting::set_current_engine_mode("play");
        scripting::set_main_camera_id(std::nullopt);
        scripting::set_editor_camera_id(std::nullopt);
    }
    ecs::Entity camera(const std::string& id, std::int32_t priority, glm::vec3 at = {},
                       std::string texture = {}) {
        Camera c;
        c.priority = priority;
        c.texture_handle = std::move(texture);
        ecs::Transform pose;
        pose.translation = at;
        return world.spawn(EntityId{id}, c, pose);
    }
    // A target the camera renders find by name; nothing on the GPU.
    void pretend_target(const std::string& name) {
        world.resource_mut<TextureCacheResource>()->offscreen_targets[name] = OffscreenTarget{};
    }
    const ViewportCamera& viewport() { return *world.resource<ViewportCamera>(); }
    const OffscreenTargetRequests& requests() { return *world.resource<OffscreenTargetRequests>(); }

    ecs::World world;
};

TEST_F(CameraRenders, TheViewportWinner) {
    struct Case {
        const char* name;
        bool editing;
        int script_priority;  // < 0: no script request
        std::vector<std::pair<const char*, int>> cameras;
        const char* editor_only;
        const char* viewport;
        std::optional<std::string> main, editor;
    };
    const std::vector<Case> cases = {
        {"a tie goes to the later request, main to the first met",
         false,
         -1,
         {{"first", 3}, {"second", 3}},
         nullptr,
         "second",
         "first",
         std::nullopt},
        {"editing, the editor camera outranks every other",
         true,
         -1,
         {{"game", 100}, {"fly", 0}},
         "fly",
         "fly",
         "game",
         "fly"},
        {"playing, the editor camera keeps its own priority",
         false,
         -1,
         {{"game", 100}, {"fly", 0}},
         "fly",
         "game",
         "game",
         "fly"},
        {"a script request loses a tie to the camera queued after it",
         false,
         5,
         {{"component", 5}},
         nullptr,
         "component",
         "component",
         std::nullopt},
        {"a script request with a higher priority wins",
         false,
         6,
         {{"component", 5}},
         nullptr,
         "scripted",
         "component",
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<ecs::Entity> everyone;
        world.query<ecs::Entity>().each([&](ecs::Entity e) { everyone.push_back(e); });
        for (ecs::Entity e : everyone)
            ASSERT_TRUE(world.despawn(e));
        SetUp();
        scripting::set_current_engine_mode(c.editing ? "edit" : "play");
        float x = 0;
        for (const auto& [id, priority] : c.cameras)
            camera(id, priority, {x += 1.0f, 0, 0});
        camera("scripted", -50, {0, 7, 0});  // never the best by its own priority
        if (c.editor_only != nullptr)
            scripting::entity_participation()[c.editor_only] = "EditorOnly";
        if (c.script_priority >= 0) {
            scripting::CameraRenderRequest request;
            request.entity_id = "scripted";
            request.output = "viewport";
            request.priority = c.script_priority;
            scripting::schedule_camera_render(request);
        }
        process_camera_renders(world);
        EXPECT_EQ(viewport().camera_id, std::optional<std::string>(c.viewport));
        EXPECT_EQ(scripting::editor_camera_id(), c.editor);
        EXPECT_EQ(scripting::main_camera_id(), c.main);
        EXPECT_TRUE(scripting::take_camera_render_requests().empty());
    }
}

TEST_F(CameraRenders, MainNamesTheBestGameplayCameraAndThePoseFollowsTheWinner) {
    camera("low", 1, {1, 0, 0});
    camera("high", 9, {0, 2, 5});
    ecs::Entity off = camera("off", 50);
    world.get_mut<Camera>(off)->enabled = false;
    ecs::Entity parent = world.spawn(Active{false});
    ecs::Entity hidden = camera("hidden", 60);
    ASSERT_TRUE(world.set_parent(hidden, parent));
    process_camera_renders(world);
    EXPECT_EQ(scripting::main_camera_id(), std::optional<std::string>("high"));
    EXPECT_EQ(viewport().camera_id, std::optional<std::string>("high"));
    EXPECT_EQ(viewport().position, (std::array<float, 3>{0, 2, 5}));

    // A winner without a pose keeps the last one and says so.
    scripting::CameraRenderRequest ghost;
    ghost.entity_id = "ghost";
    ghost.output = "viewport";
    ghost.priority = 100;
    scripting::schedule_camera_render(ghost);
    process_camera_renders(world);
    EXPECT_TRUE(
        logged("[camera] Viewport winner 'ghost' not found in entity query (priority=100)"));
    EXPECT_EQ(viewport().camera_id, std::optional<std::string>("high"));
}

// Cameras are found through the world's id index; a binding the entity no longer carries is
// not trusted, and the camera is still found.
TEST_F(CameraRenders, TheIdIndexFindsTheCameraUnlessItsBindingIsStale) {
    ecs::Entity low = camera("low", 1, {1, 0, 0});
    ecs::Entity high = camera("high", 9, {0, 2, 5});
    EntityIdIndex index;
    index.insert("low", low);
    index.insert("high", high);
    world.insert_resource(std::move(index));
    process_camera_renders(world);
    EXPECT_EQ(viewport().camera_id, std::optional<std::string>("high"));
    EXPECT_EQ(viewport().position, (std::array<float, 3>{0, 2, 5}));

    world.resource_mut<EntityIdIndex>()->insert("high", low);
    process_camera_renders(world);
    EXPECT_EQ(viewport().camera_id, std::optional<std::string>("high"));
    EXPECT_EQ(viewport().position, (std::array<float, 3>{0, 2, 5}));
}

TEST_F(CameraRenders, TextureRendersNeedTheirTarget) {
    pretend_target("mirror");
    camera("component_mirror", 0, {}, "mirror");
    camera("component_missing", 0, {}, "nowhere");  // skipped without a word
    camera("scripted", 0, {0, 1, 2});
    for (const char* output : {"mirror", "undeclared"}) {
        scripting::CameraRenderRequest request;
        request.entity_id = "scripted";
        request.output = output;
        request.fov = 45;
        scripting::schedule_camera_render(request);
    }
    scripting::CameraRenderRequest lost;
    lost.entity_id = "nobody";
    lost.output = "mirror";
    scripting::schedule_camera_render(lost);
    process_camera_renders(world);
    ASSERT_EQ(requests().camera_renders.size(), 2u);
    EXPECT_EQ(requests().camera_renders[0].camera_id, "component_mirror");
    EXPECT_EQ(requests().camera_renders[1],
              (CameraTextureRender{"mirror", "scripted", "perspective", 45, 0.1f, 1000, 0}));
    EXPECT_TRUE(logged("render request for target texture 'undeclared' but it does not exist"));
    EXPECT_TRUE(
        logged("[camera] process_camera_renders: texture req 'nobody' NOT FOUND in entity query!"));
    EXPECT_FALSE(logged("nowhere"));
    EXPECT_FALSE(logged("Creating"));  // nothing asked for a target
}

TEST_F(CameraRenders, ACameraDrawsIntoItsOwnTargetAtItsOwnSize) {
    auto renderer = testing::shared_renderer();
    if (!renderer) GTEST_SKIP() << "no Vulkan adapter";
    world.insert_resource(RendererResource{renderer});
    world.insert_resource(ModelStore{});
    register_builtin_primitives(*world.resource<ModelStore>()->lock());
    RendererState& state = *renderer->state;
    const std::string cube = builtin_primitive_key("cube");
    world.spawn(EntityId{"box"}, MeshInstance{.mesh = cube}, GlobalTransform{glm::mat4(1.0f)});

    // Asked for through the requests, screen-sized with no scale of its own.
    world.insert_resource(OffscreenTargetRequests{});
    world.resource_mut<OffscreenTargetRequests>()->ensure_targets.push_back(
        {"mirror", std::nullopt, 24, 16, 0.0f, true});
    camera("eye", 0, {0, 0, 3}, "mirror");
    process_camera_renders(world);
    EXPECT_TRUE(logged("[camera] Creating 1 offscreen targets"));
    EXPECT_TRUE(logged("[camera] ensure_offscreen_target('mirror', 24x16)"));
    ASSERT_TRUE(state.scaled_render_targets.contains("mirror"));
    EXPECT_EQ(state.scaled_render_targets.at("mirror").scale, 1.0f);
    state.scaled_render_targets.erase("mirror");  // the shared renderer outlives this world
    ASSERT_EQ(requests().camera_renders.size(), 1u);

    EXPECT_EQ(render_offscreen_cameras(world), 1u);
    EXPECT_TRUE(requests().camera_renders.empty());
    const auto* textures = world.resource<TextureCacheResource>();
    const TextureCacheEntry* entry = textures->cache.get("mirror");
    ASSERT_NE(entry, nullptr);
    auto pixels = read_texture_pixels(state, entry->texture);
    ASSERT_TRUE(pixels) << pixels.error();
    ASSERT_EQ(pixels->size(), 24u * 16u * 4u);
    auto at = [&](std::uint32_t x, std::uint32_t y) { return &pixels->at((y * 24 + x) * 4); };
    // The cube fills the centre (how it is shaded depends on the pipelines this renderer
    // holds already); the corners show the background.
    auto same = [&](const std::uint8_t* p, const std::uint8_t* q) {
        return std::equal(p, p + 4, q);
    };
    EXPECT_FALSE(same(at(12, 8), at(0, 0)));
    EXPECT_TRUE(same(at(0, 0), at(23, 15)));
    EXPECT_TRUE(same(at(12, 8), at(11, 7)));

    // A scheduled render into a texture declared but not made yet makes it that frame.
    world.resource_mut<OffscreenTargetRequests>()->declared_textures["late"] = {8, 8, std::nullopt};
    scripting::CameraRenderRequest late;
    late.entity_id = "eye";
    late.output = "late";
    scripting::schedule_camera_render(late);
    process_camera_renders(world);
    EXPECT_TRUE(world.resource<TextureCacheResource>()->offscreen_targets.contains("late"));
    ASSERT_EQ(requests().camera_renders.size(), 2u);  // the component camera's and this one
    EXPECT_EQ(render_offscreen_cameras(world), 2u);

    // While the device is in its error state no view is drawn; it draws again once the
    // surface recovers.
    auto status = gpu::SurfaceStatus::Validation;
    for (int attempt = 0; attempt < 2; ++attempt)
        (void)acquire_with_recovery([&] { return status; }, [] {});
    ASSERT_TRUE(device_error_latched());
    world.resource_mut<OffscreenTargetRequests>()->camera_renders.push_back(
        {"mirror", "eye", "perspective", 60, 0.1f, 100, 0});
    EXPECT_EQ(render_offscreen_cameras(world), 0u);
    EXPECT_TRUE(
        logged("device in error state (surface validation error) — offscreen render "
               "skipped"));
    status = gpu::SurfaceStatus::Success;
    (void)acquire_with_recovery([&] { return status; }, [] {});
    ASSERT_FALSE(device_error_latched());

    // A broken view-projection is named once per view and the view is still drawn.
    OffscreenView broken;
    broken.view_projection.emplace();
    broken.view_projection->fill(std::numeric_limits<float>::quiet_NaN());
    log::log_ring_clear();
    EXPECT_TRUE(render_offscreen_view(*renderer, "mirror",
                                      &textures->offscreen_targets.at("mirror"), broken,
                                      *world.resource<RenderScene>(), {}));
    std::size_t reports = 0;
    for (const auto& entry : log::log_ring_snapshot())
        reports += entry.message == "❌ [Camera] View-projection matrix contains NaN or Infinity!";
    EXPECT_EQ(reports, 1u);

    // A render into a target that went away fails with its name and draws nothing else.
    world.resource_mut<OffscreenTargetRequests>()->camera_renders.push_back(
        {"gone", "eye", "perspective", 60, 0.1f, 100, 0});
    EXPECT_EQ(render_offscreen_cameras(world), 0u);
    EXPECT_TRUE(logged("Offscreen target 'gone' not found"));
}

}  // namespace
}  // namespace vorn::engine
