// The scripts' draw passes on the software driver: geometry of script compute buffers drawn with
// a material, instanced from a buffer of matrices or once at a selected object's slot, into a
// render target read back; the pipelines each kind of draw makes once; and the warning that skips
// a pass which cannot draw while the passes after it still do.

#include "vorn_engine/script_draw_passes.hpp"
#include "vorn_engine/compute_buffers.hpp"
#include "vorn_engine/material_registry.hpp"
#include "vorn_engine/renderer_state.hpp"
#include "vorn_engine/scene_passes.hpp"
#include "vorn_engine/shader_registry.hpp"
#include "vorn_engine/texture_cache.hpp"
#include "vorn_engine/world_resources.hpp"

#include "test_gpu_device.hpp"

#include <gtest/gtest.h>

#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>
#include <gpu/gpu.hpp>
#include <vorn_log/ring.hpp>

#include <cmath>
#include <cstring>
#include <functional>

namespace vorn::engine {
namespace {

namespace rp = render_pass;

constexpr std::uint32_t kDrawSize = 32;
// Each instance sits this far left or right of the camera's axis.
constexpr float kApart = 1.2f;

std::vector<std::uint8_t> draw_bytes(std::span<const std::byte> bytes) {
    std::vector<std::uint8_t> out(bytes.size());
    std::memcpy(out.data(), bytes.data(), bytes.size());
    return out;
}

class ScriptDrawPassTest : public test_support::CheckedGpuDeviceTest {
  protected:
    void SetUp() override {
        ASSERT_TRUE(device);
        RendererSetup setup;
        setup.device = device;
        setup.target.width = setup.target.height = kDrawSize;
        setup.headless_texture =
            create_headless_target(*device, kDrawSize, kDrawSize, &setup.headless_view);
        RenderError error;
        ASSERT_TRUE(renderer_new(setup, &renderer, &error)) << error.text;
        log::set_log_listener([this](const log::LogEntry& entry) {
            if (entry.level == "WARN") warnings.push_back(entry.message);
        });
        RendererState& state = *renderer->state;

        // A surface that paints itself red, whatever lights it.
        ASSERT_TRUE(compile_shader_source(shaders, test_support::flat_tint_shader(PropertyValue::Vec4{1.0f, 0.0f, 0.0f, 1.0f})));
        MaterialDefinition red;
        red.name = "red";
        red.shader = "flat";
        ASSERT_TRUE(materials.register_material(red));
        while (prepare_dirty_materials(state, renderer_scene_passes(state), shaders, materials) >
               0) {
        }
        ASSERT_TRUE(renderer_scene_passes(state).materials.materials.contains("red"));

        // One triangle about the origin, indexed in both windings so that culling keeps one.
        StandardMeshData triangle;
        triangle.vertices.resize(3);
        triangle.vertices[0].position = {-0.6f, -0.6f, 0};
        triangle.vertices[1].position = {0.6f, -0.6f, 0};
        triangle.vertices[2].position = {0, 0.6f, 0};
        for (auto& vertex : triangle.vertices) {
            vertex.normal = {0, 0, 1};
            vertex.color = {1, 1, 1, 1};
        }
        triangle.indices = {0, 1, 2, 0, 2, 1};
        ASSERT_TRUE(upload_mesh(*renderer, "triangle", triangle));
        ComputeBufferStore& buffers = renderer->compute_buffers;
        const std::vector<std::byte> raw = standard_vertex_bytes(triangle);
        const auto vertices = draw_bytes(raw);
        ASSERT_TRUE(buffers.create("verts", vertices.size(), true, false));
        ASSERT_FALSE(buffers.write("verts", 0, vertices));
        ASSERT_TRUE(buffers.create("plain", vertices.size(), false, false));
        const auto indices = draw_bytes(std::as_bytes(std::span(triangle.indices)));
        ASSERT_TRUE(buffers.create("idx", indices.size(), false, true));
        ASSERT_FALSE(buffers.write("idx", 0, indices));
        std::vector<float> matrices;
        for (float x : {-kApart, kApart}) {
            const glm::mat4 m = glm::translate(glm::mat4(1.0f), glm::vec3(x, 0, 0));
            matrices.insert(matrices.end(), glm::value_ptr(m), glm::value_ptr(m) + 16);
        }
        const auto instance_bytes = draw_bytes(std::as_bytes(std::span(matrices)));
        ASSERT_TRUE(buffers.create("inst", instance_bytes.size(), true, false));
        ASSERT_FALSE(buffers.write("inst", 0, instance_bytes));

        ASSERT_TRUE(ensure_offscreen_target(targets, state.device, "out", kDrawSize, kDrawSize,
                                            std::nullopt, state.surface_config.format, nullptr));
        sources.targets = &targets;
        sources.passes = &queue;
        sources.shaders = &shaders;
    }
    void TearDown() override {
        log::set_log_listener(nullptr);
        if (renderer && renderer->state) gpu::poll(renderer->state->device, true);
    }

    static rp::ScriptRenderPass draw_pass() {
        rp::ScriptRenderPass pass;
        pass.kind = rp::PassKind::Draw;
        pass.phase = rp::RenderPassPhase::AfterLighting;
        pass.effect = "red";
        pass.geometry = "verts";
        pass.buffers = {{"index", "idx"}, {"instances", "inst"}};
        pass.params = {6, 2, 0, 0};
        pass.output = "out";
        return pass;
    }

    FrameStats frame(const RenderScene& scene = {}) {
        auto drawn = renderer_frame(*renderer, scene, FrameRenderParams{}, nullptr, sources);
        EXPECT_TRUE(drawn) << drawn.error();
        return drawn ? *drawn : FrameStats{};
    }
    // Whether the target is red where the point (x, 0, 0) lands, for the frame's camera.
    std::vector<bool> red_at(std::initializer_list<float> xs) {
        auto pixels = read_texture_pixels(*renderer->state, targets.cache.get("out")->texture);
        EXPECT_TRUE(pixels) << pixels.error();
        const auto vp = camera_view_projection(FrameCamera{}, kDrawSize, kDrawSize);
        std::vector<bool> out;
        for (float x : xs) {
            // The triangle's centroid sits a third of its height below its middle.
            glm::vec4 clip = glm::make_mat4(vp.data()) * glm::vec4(x, -0.2f, 0.0f, 1.0f);
            const glm::vec2 ndc = glm::vec2(clip) / clip.w;
            const auto px = static_cast<std::size_t>((ndc.x * 0.5f + 0.5f) * kDrawSize);
            const auto py = static_cast<std::size_t>((0.5f - ndc.y * 0.5f) * kDrawSize);
            const std::uint8_t* p = pixels ? &pixels->at((py * kDrawSize + px) * 4) : nullptr;
            out.push_back(p != nullptr && p[0] > 200 && p[1] < 40 && p[3] > 200);
        }
        return out;
    }
    std::vector<std::string> take_warnings() { return std::exchange(warnings, {}); }
    std::size_t pipelines_of(PipelineFamily family) const {
        std::size_t n = 0;
        for (const auto& [key, pipeline] : renderer->state->pipeline_manager.pipelines)
            n += key.shader == "flat" && key.family == family ? 1 : 0;
        return n;
    }

    std::shared_ptr<Renderer> renderer;
    ShaderRegistry shaders;
    MaterialRegistry materials;
    TextureCacheResource targets;
    RenderPassQueue queue;
    FrameSources sources;
    std::vector<std::string> warnings;
};

TEST_F(ScriptDrawPassTest, AnInstancedDrawPassDrawsEachMatrixOfItsBufferIntoItsTarget) {
    // Enqueued for another phase, a draw pass never draws.
    rp::ScriptRenderPass early = draw_pass();
    early.phase = rp::RenderPassPhase::AfterOpaque;
    queue.passes = {early};
    const FrameStats before = frame();

    queue.passes = {draw_pass()};
    const FrameStats drawn = frame();
    EXPECT_TRUE(take_warnings().empty());
    EXPECT_EQ(red_at({-kApart, 0.0f, kApart}), (std::vector<bool>{true, false, true}));
    EXPECT_EQ(drawn.draw_calls, before.draw_calls + 1);
    EXPECT_EQ(drawn.instances, before.instances + 2);
    EXPECT_EQ(pipelines_of(PipelineFamily::Instanced), 1u);

    // Gated to another debug channel or another camera layer, the pass does not draw; an
    // instance count of 0 with an instance buffer draws nothing either.
    rp::ScriptRenderPass gated = draw_pass();
    gated.debug_channel = 5;
    rp::ScriptRenderPass layered = draw_pass();
    layered.render_layer = 0;
    rp::ScriptRenderPass none = draw_pass();
    none.params = {36, 0, 0, 0};
    queue.passes = {gated, layered, none};
    EXPECT_EQ(frame().draw_calls, before.draw_calls);
    EXPECT_TRUE(take_warnings().empty());
    EXPECT_TRUE(queue.channels->served.empty());

    // The same geometry drawn into a view of its own through the offscreen render.
    ASSERT_TRUE(ensure_offscreen_target(targets, renderer->state->device, "view", kDrawSize,
                                        kDrawSize, std::nullopt,
                                        renderer->state->surface_config.format, nullptr));
    queue.passes = {draw_pass()};
    queue.passes[0].output.reset();
    OffscreenView view;
    view.clear = true;
    auto offscreen = render_offscreen_view(*renderer, "view", &targets.offscreen_targets.at("view"),
                                           view, RenderScene{}, sources);
    ASSERT_TRUE(offscreen) << offscreen.error();
    EXPECT_EQ(offscreen->instances, 2u);
    auto seen = read_texture_pixels(*renderer->state, targets.cache.get("view")->texture);
    ASSERT_TRUE(seen) << seen.error();
    std::size_t red = 0;
    for (std::size_t i = 0; i < seen->size(); i += 4)
        red += (*seen)[i] > 200 && (*seen)[i + 1] < 40 ? 1 : 0;
    EXPECT_GT(red, 8u) << "both instances in the view's own colour";
    EXPECT_EQ(pipelines_of(PipelineFamily::Instanced), 1u) << "the same key for the same format";

    // A target of another colour format is drawn with a pipeline of its own format, which the
    // frame's format could not write.
    ASSERT_TRUE(ensure_offscreen_target(targets, renderer->state->device, "wide", kDrawSize,
                                        kDrawSize, std::string("rgba16float"),
                                        renderer->state->surface_config.format, nullptr));
    queue.passes = {draw_pass()};
    queue.passes[0].output = "wide";
    frame();
    EXPECT_TRUE(take_warnings().empty());
    EXPECT_EQ(pipelines_of(PipelineFamily::Instanced), 2u);
    auto wide = read_texture_pixels(*renderer->state, targets.cache.get("wide")->texture);
    ASSERT_TRUE(wide) << wide.error();
    red = 0;
    for (std::size_t i = 0; i < wide->size(); i += 4)
        red += (*wide)[i] > 200 && (*wide)[i + 1] < 40 ? 1 : 0;
    EXPECT_GT(red, 8u);
}

// Without an instance buffer the pass draws once, at the slot of the object its `select` names,
// whose per-slot matrix places the geometry; without `material` it takes that object's.
TEST_F(ScriptDrawPassTest, ASelectedObjectPlacesADrawWithoutInstancesAndLendsItsMaterial) {
    RenderScene scene;
    for (auto [owner, x] : {std::pair{"left", -kApart}, std::pair{"right", kApart}}) {
        Renderable object;
        object.instance_name = std::string(owner) + "::Model";
        object.owner = owner;
        object.mesh = "triangle";
        object.material = "red";
        object.shader = "flat";
        object.world = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, x, 0, 0, 1};
        scene.renderables.push_back(object);
    }
    rp::ScriptRenderPass pass = draw_pass();
    pass.buffers = {{"index", "idx"}};
    pass.effect.reset();
    pass.select = {"right"};
    pass.debug_channel = 0;  // channel 0 is never served
    queue.passes = {pass};
    const FrameStats drawn = frame(scene);
    EXPECT_TRUE(take_warnings().empty());
    EXPECT_EQ(red_at({-kApart, 0.0f, kApart}), (std::vector<bool>{false, false, true}));
    EXPECT_EQ(pipelines_of(PipelineFamily::Cluster), 1u);
    EXPECT_TRUE(queue.channels->served.empty());

    // Both kinds of draw of one material make each family once, frame after frame.
    queue.passes = {pass, draw_pass()};
    frame(scene);
    frame(scene);
    EXPECT_TRUE(take_warnings().empty());
    EXPECT_EQ(pipelines_of(PipelineFamily::Cluster), 1u);
    EXPECT_EQ(pipelines_of(PipelineFamily::Instanced), 1u);
    EXPECT_GE(drawn.draw_calls, 1u);
}

// Each pass that cannot draw is skipped with its one warning, in pass order, and the passes
// after it still draw; a missing target and a count of 0 skip silently.
TEST_F(ScriptDrawPassTest, APassThatCannotDrawIsSkippedWithOneWarningAndTheFrameGoesOn) {
    struct Case {
        std::function<void(rp::ScriptRenderPass&)> change;
        std::optional<std::string> warning;
    };
    const std::vector<Case> cases = {
        {[](auto& p) { p.effect.reset(); },
         "[drawpass] (phase AfterLighting) has no `material` and its entity has no material — "
         "pass skipped"},
        {[](auto& p) {
             p.effect.reset();
             p.select = {"nobody"};
         },
         "[drawpass] (phase AfterLighting) has no `material` and its entity has no material — "
         "pass skipped"},
        {[](auto& p) {
             p.buffers = {{"index", "idx"}, {"instances", "nope"}};
         },
         "[drawpass] instance buffer 'nope' not found — pass skipped"},
        {[](auto& p) { p.effect = "ghost"; },
         "[drawpass] material 'ghost' (phase AfterLighting) has no instanced pipeline variant — "
         "pass skipped"},
        {[](auto& p) {
             p.effect = "ghost";
             p.buffers = {{"index", "idx"}};
         },
         "[drawpass] material 'ghost' (phase AfterLighting) is not registered — pass skipped"},
        {[](auto& p) { p.geometry.reset(); },
         "[drawpass] (phase AfterLighting) has no `geometry` vertex-buffer name — pass skipped"},
        {[](auto& p) {
             p.buffers = {{"instances", "inst"}};
         },
         "[drawpass] (phase AfterLighting) has no `index` storage buffer — pass skipped"},
        {[](auto& p) { p.geometry = "gone"; },
         "[drawpass] vertex 'gone' or index 'idx' buffer not found — pass skipped"},
        {[](auto& p) {
             p.buffers = {{"index", "gone"}, {"instances", "inst"}};
         },
         "[drawpass] vertex 'verts' or index 'gone' buffer not found — pass skipped"},
        // Bound or read past what they were made for, script buffers would fail the frame's
        // validation.
        {[](auto& p) { p.geometry = "plain"; },
         "[drawpass] buffer 'plain' was not created for use as a vertex buffer — pass skipped"},
        {[](auto& p) {
             p.buffers = {{"index", "verts"}, {"instances", "inst"}};
         },
         "[drawpass] buffer 'verts' was not created for use as an index buffer — pass skipped"},
        {[](auto& p) {
             p.params = {100, 2, 0, 0};
         },
         "[drawpass] buffer 'idx' holds 24 bytes, the draw reads 400 bytes of it as an index "
         "buffer — pass skipped"},
        {[](auto& p) {
             p.params = {6, 3, 0, 0};
         },
         "[drawpass] buffer 'inst' holds 128 bytes, the draw reads 192 bytes of it as an "
         "instance buffer — pass skipped"},
        {[](auto& p) { p.output = "no such target"; }, std::nullopt},
        {[](auto& p) {
             p.params = {-6, 2, 0, 0};
         },
         std::nullopt},
        {[](auto& p) {
             p.params = {std::nanf(""), 2, 0, 0};
         },
         std::nullopt},
    };
    queue.passes.clear();
    std::vector<std::string> expected;
    for (const Case& c : cases) {
        rp::ScriptRenderPass pass = draw_pass();
        c.change(pass);
        queue.passes.push_back(pass);
        if (c.warning) expected.push_back(*c.warning);
    }
    queue.passes.push_back(draw_pass());
    frame();
    EXPECT_EQ(take_warnings(), expected);
    EXPECT_EQ(red_at({-kApart, kApart}), (std::vector<bool>{true, true}))
        << "the last pass draws after every skipped one";
}

}  // namespace
}  // namespace vorn::engine
