// Which camera wins the viewport, which cameras draw into offscreen textures, and a camera's
// render read back from its own target.

#include "vorn_engine/camera_renders.hpp"
#include "vorn_engine/render_sync.hpp"

#include "gpu_fixture.hpp"

#include "vorn_engine/hierarchy.hpp"
#include "vorn_engine/model_store.hpp"
#include "vorn_engine/render_scene.hpp"
#include "vorn_engine/renderer_state.hpp"
#include "vorn_engine/script_textures.hpp"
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
    // The shared renderer drawing this world, with the built-in solids and a cube "box" at
    // the origin; null without a Vulkan adapter.
    std::shared_ptr<Renderer> renderer_with_a_cube() {
        auto renderer = testing::shared_renderer();
        if (!renderer) return nullptr;
        world.insert_resource(RendererResource{renderer});
        world.insert_resource(ModelStore{});
        register_builtin_primitives(*world.resource<ModelStore>()->lock());
        world.spawn(EntityId{"box"}, MeshInstance{.mesh = builtin_primitive_key("cube")},
                    GlobalTransform{glm::mat4(1.0f)});
        return renderer;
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
    auto renderer = renderer_with_a_cube();
    if (!renderer) GTEST_SKIP() << "no Vulkan adapter";
    RendererState& state = *renderer->state;

    // Asked for through the requests, screen-sized with no scale of its own.
    world.insert_resource(OffscreenTargetRequests{});
    world.resource_mut<OffscreenTargetRequests>()->ensure_targets.push_back(
        {"mirror", std::nullopt, 24, 16, 0.0f, true});
    camera("eye", 0, {0, 0, 3}, "mirror");
    process_camera_renders(world);
    EXPECT_TRUE(logged("[camera] Creating 1 offscreen targets"));
    EXPECT_TRUE(logged("[camera] ensure_offscreen_target('mirror', 24x16)"));
    const auto& screen_sized = world.resource<TextureCacheResource>()->screen_sized;
    ASSERT_TRUE(screen_sized.contains("mirror"));
    EXPECT_EQ(screen_sized.at("mirror").scale, 1.0f);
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
    // The screen-sized mirror followed the last view drawn, not its own.
    EXPECT_EQ(world.resource<TextureCacheResource>()->offscreen_targets.at("mirror").width, 8u);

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

// What scripts ask of `__texturegpu` reaches the same registry the cameras draw into; a capture
// reads what the frame's cameras drew and is filed for `encode` as base64 PNG text.
TEST_F(CameraRenders, ScriptTargetsAreMadeCapturedReadBackAndReleased) {
    namespace codec = scripting::codec;
    auto renderer = renderer_with_a_cube();
    if (!renderer) GTEST_SKIP() << "no Vulkan adapter";
    const auto& textures = *world.resource<TextureCacheResource>();

    serve_script_texture_request(world, codec::CreateRenderTarget{"shot", {}, 20, 12, false, 1});
    ASSERT_TRUE(textures.offscreen_targets.contains("shot"));
    EXPECT_EQ(textures.offscreen_targets.at("shot").width, 20u);
    EXPECT_EQ(codec::texture_sizes().at("shot").height, 12u);
    const gpu::TextureView first = textures.cache.get("shot")->view;
    serve_script_texture_request(world, codec::CreateRenderTarget{"shot", {}, 20, 12, false, 1});
    EXPECT_EQ(textures.cache.get("shot")->view, first) << "the same allocation changes nothing";
    EXPECT_FALSE(textures.screen_sized.contains("shot"));

    camera("eye", 0, {0, 0, 3}, "shot");
    serve_script_texture_request(world, codec::CaptureRenderTarget{"shot", "capture_shot_0"});
    serve_script_texture_request(world, codec::CaptureRenderTarget{"nope", "capture_nope_1"});
    process_camera_renders(world);
    EXPECT_EQ(render_offscreen_cameras(world), 1u);
    EXPECT_EQ(complete_render_captures(world), 1u);
    EXPECT_EQ(complete_render_captures(world), 0u) << "each capture is taken once";
    EXPECT_TRUE(logged("[texturegpu] capture 'capture_nope_1' not taken: no render target 'nope'"));
    const auto png = codec::take_render_capture("capture_shot_0");
    ASSERT_TRUE(png);
    EXPECT_EQ(png->rfind("iVBORw0KGgo", 0), 0u);
    EXPECT_FALSE(codec::take_render_capture("capture_nope_1"));

    // The capture holds the camera's picture: the target's pixels, encoded the same way.
    auto pixels = read_texture_pixels(*renderer->state, textures.cache.get("shot")->texture);
    ASSERT_TRUE(pixels) << pixels.error();
    ASSERT_TRUE(codec::file_render_capture_pixels("direct", 20, 12, *pixels));
    EXPECT_EQ(codec::take_render_capture("direct"), png);
    EXPECT_FALSE(std::all_of(pixels->begin(), pixels->end(), [&](std::uint8_t v) {
        return v == pixels->front();
    })) << "the cube is in the picture";

    serve_script_texture_request(world, codec::TextureReadback{"shot", "texreadback_shot_0"});
    serve_script_texture_request(world, codec::TextureReadback{"gone", "texreadback_gone_1"});
    auto ready = codec::take_texture_readback("texreadback_shot_0");
    ASSERT_TRUE(ready);
    EXPECT_EQ(ready->status, codec::ReadbackStatus::Ready);
    EXPECT_EQ(ready->pixels, *pixels);
    EXPECT_EQ(ready->width, 20u);
    EXPECT_EQ(ready->height, 12u);
    auto missing = codec::take_texture_readback("texreadback_gone_1");
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->status, codec::ReadbackStatus::NotResident);

    // A screen target follows the views drawn; a release takes the texture and its size.
    serve_script_texture_request(world,
                                 codec::CreateRenderTarget{"shot", "rgba8", 20, 12, true, 0.5f});
    ASSERT_TRUE(textures.screen_sized.contains("shot"));
    EXPECT_EQ(textures.screen_sized.at("shot").scale, 0.5f);
    serve_script_texture_request(world, codec::DropRenderTarget{"shot"});
    EXPECT_FALSE(textures.offscreen_targets.contains("shot"));
    EXPECT_FALSE(textures.cache.contains("shot"));
    EXPECT_FALSE(textures.screen_sized.contains("shot"));
    EXPECT_FALSE(codec::texture_sizes().contains("shot"));
}

// Post-processing of a camera's view: the scene-layer effects run first, then the all-layer
// ones, the last writing the target; only for a camera whose layers hold postProcess, and only
// with an effect enabled. An effect that does not build is reported and left out.
TEST_F(CameraRenders, PostProcessEffectsRunOverACamerasViewInLayerOrder) {
    auto renderer = renderer_with_a_cube();
    if (!renderer) GTEST_SKIP() << "no Vulkan adapter";
    RendererState& state = *renderer->state;
    PostProcessRenderer& post = state.post_process;
    post.effects.clear();
    world.insert_resource(OffscreenTargetRequests{});
    world.resource_mut<OffscreenTargetRequests>()->ensure_targets.push_back(
        {"post", std::nullopt, 24, 16, 0.0f, false});
    const ecs::Entity eye = camera("eye", 0, {0, 0, 3}, "post");
    auto draw = [&] {
        process_camera_renders(world);
        EXPECT_EQ(render_offscreen_cameras(world), 1u);
        const TextureCacheEntry* entry = world.resource<TextureCacheResource>()->cache.get("post");
        EXPECT_NE(entry, nullptr);
        auto pixels = entry ? read_texture_pixels(state, entry->texture)
                            : Result<std::vector<std::uint8_t>>(make_error("no target"));
        EXPECT_TRUE(pixels) << (pixels ? "" : pixels.error());
        return pixels ? *pixels : std::vector<std::uint8_t>(24 * 16 * 4);
    };
    const std::vector<std::uint8_t> plain = draw();
    auto rgb = [](const std::vector<std::uint8_t>& image, int x, int y) {
        const std::uint8_t* p = &image.at((std::size_t(y) * 24 + std::size_t(x)) * 4);
        return std::array<int, 3>{p[0], p[1], p[2]};
    };
    const auto cube = rgb(plain, 12, 8), background = rgb(plain, 0, 0);
    ASSERT_NE(cube, background);

    PostProcessEffect swap;
    swap.name = "swap";
    swap.source = R"wgsl(
fn fragment(in: PostInput) -> vec4<f32> {
    let c = vorn_sample_scene(in.uv);
    return vec4<f32>(c.g, c.r, c.b * 0.5, 1.0);
}
)wgsl";
    add_post_process_effect(post, swap);
    PostProcessEffect green;
    green.name = "no_green";
    green.scene_layer = false;
    green.params = {{"strength", 0.0f}};
    green.source = R"wgsl(
fn fragment(in: PostInput) -> vec4<f32> {
    let c = vorn_sample_scene(in.uv);
    return vec4<f32>(c.r, c.g * (1.0 - material.strength), c.b, 1.0);
}
)wgsl";
    add_post_process_effect(post, green);
    PostProcessEffect broken;
    broken.name = "broken";
    broken.source = "fn fragment(in: PostInput) -> vec4<f32> { return nope; }";
    add_post_process_effect(post, broken);

    // Red and green trade places and blue is halved (by how much depends on the format).
    auto swapped = [&](std::array<int, 3> c, std::array<int, 3> from) {
        const bool halved = from[2] == 0 ? c[2] == 0 : c[2] > 0 && c[2] < from[2];
        return std::abs(c[0] - from[1]) <= 2 && std::abs(c[1] - from[0]) <= 2 && halved;
    };
    std::vector<std::uint8_t> image = draw();
    EXPECT_TRUE(swapped(rgb(image, 12, 8), cube)) << rgb(image, 12, 8)[0];
    EXPECT_TRUE(swapped(rgb(image, 0, 0), background));
    EXPECT_TRUE(logged("[postprocess] effect 'broken' not built"));
    ASSERT_TRUE(find_post_process_effect(post, "broken")->error);

    // The all-layer effect follows with its parameter.
    EXPECT_TRUE(set_post_process_param(post, "no_green", "strength", 1.0f));
    EXPECT_FALSE(set_post_process_param(post, "no_green", "radius", 1.0f));
    EXPECT_FALSE(set_post_process_param(post, "missing", "strength", 1.0f));
    image = draw();
    const auto both = rgb(image, 12, 8);
    EXPECT_EQ(both[1], 0);
    EXPECT_TRUE(swapped({both[0], cube[0], both[2]}, cube));

    // Without an all-layer effect the scene layer's result is copied to the target.
    find_post_process_effect(post, "no_green")->enabled = false;
    image = draw();
    EXPECT_TRUE(swapped(rgb(image, 12, 8), cube));

    // A camera without the postProcess layer, or no effect enabled: the view as drawn.
    world.get_mut<Camera>(eye)->layer_include_mask = ~(1u << 4);
    EXPECT_EQ(draw(), plain);
    world.get_mut<Camera>(eye)->layer_include_mask = 0xFFFFFFFFu;
    find_post_process_effect(post, "swap")->enabled = false;
    EXPECT_EQ(draw(), plain);
    post.effects.clear();
}

TEST_F(CameraRenders, TheUiOverlaySitsUnderTheAllLayerEffectsAndOverAPlainView) {
    auto renderer = renderer_with_a_cube();
    if (!renderer) GTEST_SKIP() << "no Vulkan adapter";
    RendererState& state = *renderer->state;
    PostProcessRenderer& post = state.post_process;
    post.effects.clear();
    world.insert_resource(OffscreenTargetRequests{});
    world.resource_mut<OffscreenTargetRequests>()->ensure_targets.push_back(
        {"hud", std::nullopt, 24, 16, 0.0f, false});
    const ecs::Entity eye = camera("eye", 0, {0, 0, 3}, "hud");
    process_camera_renders(world);
    ASSERT_EQ(render_offscreen_cameras(world), 1u);
    TextureCacheResource& textures = *world.resource_mut<TextureCacheResource>();
    const OffscreenTarget& target = textures.offscreen_targets.at("hud");

    // The overlay stands for the UI: it paints the whole view red.
    auto kept = renderer->frame_overlay;
    renderer->frame_overlay = [](const gpu::Device&, const gpu::CommandEncoder& encoder,
                                 const gpu::TextureView& view, gpu::TextureFormat, std::uint32_t,
                                 std::uint32_t) -> Result<void> {
        gpu::RenderPassDescriptor pass;
        pass.label = "test overlay";
        pass.color_attachments = {
            {view, nullptr, gpu::LoadOp::Clear, gpu::StoreOp::Store, {1, 0, 0, 1}}};
        gpu::begin_render_pass(encoder, pass).end();
        return {};
    };
    auto centre = [&](const OffscreenView& view) {
        FrameSources sources;
        sources.targets = &textures;
        EXPECT_TRUE(render_offscreen_view(*renderer, "hud", &target, view, RenderScene{}, sources));
        auto pixels = read_texture_pixels(state, textures.cache.get("hud")->texture);
        EXPECT_TRUE(pixels);
        if (!pixels) return std::array<int, 3>{-1, -1, -1};
        const std::uint8_t* p = &pixels->at((8 * 24 + 12) * 4);
        return std::array<int, 3>{p[0], p[1], p[2]};
    };
    // A camera that sees the "ui" layer shows the UI over its view; one that does not, not.
    auto camera_centre = [&](std::uint32_t mask) {
        world.get_mut<Camera>(eye)->layer_include_mask = mask;
        process_camera_renders(world);
        EXPECT_EQ(render_offscreen_cameras(world), 1u);
        auto pixels = read_texture_pixels(state, textures.cache.get("hud")->texture);
        if (!pixels) return std::array<int, 3>{-1, -1, -1};
        const std::uint8_t* p = &pixels->at((8 * 24 + 12) * 4);
        return std::array<int, 3>{p[0], p[1], p[2]};
    };
    EXPECT_EQ(camera_centre(0xFFFFFFFFu), (std::array<int, 3>{255, 0, 0}));
    EXPECT_NE(camera_centre(~(1u << 1)), (std::array<int, 3>{255, 0, 0}));
    world.get_mut<Camera>(eye)->layer_include_mask = 0xFFFFFFFFu;

    OffscreenView view;
    view.clear = true;
    view.ui_overlay = true;
    EXPECT_EQ(centre(view), (std::array<int, 3>{255, 0, 0}));

    // The scene layer turns everything blue, the all-layer effect trades red and green: the
    // overlay drawn between them comes out green (blue had it gone first, red had it gone
    // last).
    PostProcessEffect blue;
    blue.name = "blue";
    blue.source = R"wgsl(
fn fragment(in: PostInput) -> vec4<f32> {
    return vec4<f32>(0.0, 0.0, 1.0, 1.0);
}
)wgsl";
    add_post_process_effect(post, blue);
    PostProcessEffect swap;
    swap.name = "swap_all";
    swap.scene_layer = false;
    swap.source = R"wgsl(
fn fragment(in: PostInput) -> vec4<f32> {
    let c = vorn_sample_scene(in.uv);
    return vec4<f32>(c.g, c.r, c.b, 1.0);
}
)wgsl";
    add_post_process_effect(post, swap);
    view.post_process = true;
    EXPECT_EQ(centre(view), (std::array<int, 3>{0, 255, 0}));
    // Without the request the view keeps the effects' own result.
    view.ui_overlay = false;
    EXPECT_EQ(centre(view), (std::array<int, 3>{0, 0, 255}));
    renderer->frame_overlay = kept;
    post.effects.clear();
}

}  // namespace
}  // namespace vorn::engine
