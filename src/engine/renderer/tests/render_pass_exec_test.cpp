// The scripts' passes at the frame's hooks on the software driver: their order within a phase,
// the debug-channel gate and the served channels, compute passes binding by name what the frame
// offers (and the single warning of each pass that cannot run), and the frame's hooks running
// them between its own passes.

#include "vorn_engine/render_pass_exec.hpp"
#include "vorn_engine/compute_buffers.hpp"
#include "vorn_engine/gpu_textures.hpp"
#include "vorn_engine/joint_uploads.hpp"
#include "vorn_engine/model_store.hpp"
#include "vorn_engine/post_process.hpp"
#include "vorn_engine/post_process_variants.hpp"
#include "vorn_engine/renderer_state.hpp"
#include "vorn_engine/scene_passes.hpp"
#include "vorn_engine/splat_pass.hpp"
#include "vorn_engine/script_geometry_passes.hpp"
#include "vorn_engine/shader_registry.hpp"
#include "vorn_engine/skinning_prepass.hpp"
#include "vorn_engine/texture_cache.hpp"
#include "vorn_engine/world_resources.hpp"

#include "test_gpu_device.hpp"

#include <gtest/gtest.h>

#include <gpu/gpu.hpp>
#include <vorn_log/ring.hpp>
#include <vorn_profiling/profiling.hpp>

#include <algorithm>
#include <cstring>

namespace vorn::engine {
namespace {

namespace rp = render_pass;
namespace cmd = gpu_texture_command;

constexpr const char* kFillShader = R"wgsl(
@group(0) @binding(0) var out_image: texture_storage_2d<rgba8unorm, write>;
@group(0) @binding(1) var<storage, read> values: array<f32>;

@compute @workgroup_size(8, 8)
fn main(@builtin(global_invocation_id) id: vec3<u32>) {
    let size = textureDimensions(out_image);
    if (id.x >= size.x || id.y >= size.y) { return; }
    textureStore(out_image, vec2<i32>(id.xy), vec4<f32>(values[0], values[1], 0.0, 1.0));
}
)wgsl";

rp::ScriptRenderPass compute_pass(std::string shader, rp::RenderPassPhase phase) {
    rp::ScriptRenderPass pass;
    pass.kind = rp::PassKind::Compute;
    pass.effect = std::move(shader);
    pass.phase = phase;
    return pass;
}

TEST(ScriptPassOrder, APhaseRunsItsPassesByOrderKeepingEnqueueOrderForTies) {
    using P = rp::RenderPassPhase;
    std::vector<rp::ScriptRenderPass> passes;
    auto add = [&](P phase, std::int32_t order, const char* name) {
        rp::ScriptRenderPass pass;
        pass.phase = phase;
        pass.order = order;
        pass.effect = name;
        passes.push_back(pass);
    };
    add(P::AfterOpaque, 5, "a");
    add(P::AfterOpaque, -1, "b");
    add(P::AfterSky, -9, "other phase");
    add(P::AfterOpaque, 5, "c");
    // Past twenty passes the order still holds and ties keep theirs.
    for (int i = 0; i < 24; ++i)
        add(P::AfterPost, i % 3, std::to_string(i).c_str());
    auto names = [&](P phase) {
        std::vector<std::string> out;
        for (const auto* pass : passes_for_phase(passes, phase))
            out.push_back(*pass->effect);
        return out;
    };
    EXPECT_EQ(names(P::AfterOpaque), (std::vector<std::string>{"b", "a", "c"}));
    EXPECT_EQ(names(P::AfterSky), (std::vector<std::string>{"other phase"}));
    EXPECT_TRUE(names(P::AfterUi).empty());
    const auto late = names(P::AfterPost);
    ASSERT_EQ(late.size(), 24u);
    EXPECT_EQ(late[0], "0");
    EXPECT_EQ(late[1], "3");
    EXPECT_EQ(late[8], "1");
    EXPECT_EQ(late[23], "23");
}

TEST(ScriptPassOrder, PassesNameTheirTargetsThroughInputsOutputsAndStorage) {
    RenderPassQueue queue;
    rp::ScriptRenderPass reads;
    reads.inputs = {{"ui", rp::parse_pass_input_source("__ui_motion_current")}};
    rp::ScriptRenderPass writes = compute_pass("x", rp::RenderPassPhase::AfterPost);
    writes.storage = {{"out", "trail"}};
    rp::ScriptRenderPass scene;
    scene.inputs = {{"src", rp::parse_pass_input_source("@scene.color")}};
    scene.outputs = {{std::nullopt, "mrt", rp::OutputBlend::Additive}};
    queue.passes = {reads, writes, scene};
    for (const char* name : {"__ui_motion_current", "trail", "mrt"})
        EXPECT_TRUE(script_passes_name_target(queue, name)) << name;
    for (const char* name : {"color", "@scene.color", "x", "ui"})
        EXPECT_FALSE(script_passes_name_target(queue, name)) << name;
}

class ScriptPassTest : public test_support::CheckedGpuDeviceTest {
  protected:
    static constexpr std::uint32_t kSize = 16;

    // A one-triangle mesh, "triangle": an offscreen camera render draws nothing while the
    // renderer holds no mesh at all.
    static StandardMeshData one_triangle() {
        StandardMeshData triangle;
        triangle.vertices.resize(3);
        triangle.vertices[1].position = {1, 0, 0};
        triangle.vertices[2].position = {0, 1, 0};
        triangle.indices = {0, 1, 2};
        return triangle;
    }
    // The triangle uploaded and the offscreen views' "capture" target made.
    void prepare_capture() {
        ASSERT_TRUE(upload_mesh(*renderer, "triangle", one_triangle()));
        RendererState& state = *renderer->state;
        ASSERT_TRUE(ensure_offscreen_target(targets, state.device, "capture", kSize, kSize,
                                            std::nullopt, state.surface_config.format, nullptr));
    }

    void SetUp() override {
        ASSERT_TRUE(device);
        RendererSetup setup;
        setup.device = device;
        setup.target.width = setup.target.height = kSize;
        setup.headless_texture =
            create_headless_target(*device, kSize, kSize, &setup.headless_view);
        RenderError error;
        ASSERT_TRUE(renderer_new(setup, &renderer, &error)) << error.text;
        log::set_log_listener([this](const log::LogEntry& entry) {
            if (entry.level == "WARN") warnings.push_back(entry.message);
        });
        RendererState& state = *renderer->state;
        std::vector<PendingGpuTextureCommand> pending;
        state.gpu_textures.process(
            state.device, state.queue, pending,
            {cmd::RegisterShader{"fill",
                                 kFillShader,
                                 "main",
                                 {{"storage_2d", "rgba8", false}, {"storage_buffer", "", true}},
                                 {"out", "values"}}},
            1.0);
        ASSERT_TRUE(state.gpu_textures.shader("fill"));
        ASSERT_TRUE(renderer->compute_buffers.create("values", 8, false, false));
        const float values[2] = {1.0f, 0.5f};
        std::uint8_t bytes[8];
        std::memcpy(bytes, values, 8);
        ASSERT_FALSE(renderer->compute_buffers.write("values", 0, bytes));
        ASSERT_TRUE(
            targets.cache.create_empty(state.device, "rt", 20, 12, gpu::TextureFormat::RGBA8Unorm));
        // A new texture holds whatever its memory held; the tests read what passes wrote.
        const std::vector<std::uint8_t> zeros(20 * 12 * 4, 0);
        ASSERT_TRUE(gpu::queue_write_texture(
            state.queue, {targets.cache.get("rt")->texture, 0, {}, gpu::TextureAspect::All},
            std::as_bytes(std::span(zeros)), {0, 20 * 4, 12}, {20, 12, 1}));
        frame.width = frame.height = kSize;
    }
    void TearDown() override {
        log::set_log_listener(nullptr);
        if (renderer && renderer->state) gpu::poll(renderer->state->device, true);
    }

    ScriptPassContext context() {
        RendererState& state = *renderer->state;
        return {state.device,
                state.queue,
                &state.gpu_textures,
                &renderer->compute_buffers,
                &targets,
                &state.post_process,
                nullptr,
                {},
                std::nullopt};
    }
    // Runs the queue's passes of `phase` in an encoder of their own and submits it.
    void run_phase(rp::RenderPassPhase phase) {
        RendererState& state = *renderer->state;
        auto encoder = gpu::create_command_encoder(state.device);
        engine::run_phase(queue, phase, frame, context(), encoder);
        auto commands = gpu::finish(encoder);
        ASSERT_TRUE(commands) << commands.error();
        ASSERT_TRUE(gpu::queue_submit(state.queue, *commands));
    }
    std::vector<std::uint8_t> rt_pixels() {
        auto pixels = read_texture_pixels(*renderer->state, targets.cache.get("rt")->texture);
        EXPECT_TRUE(pixels) << pixels.error();
        return pixels ? *pixels : std::vector<std::uint8_t>{};
    }
    std::vector<std::string> take_warnings() { return std::exchange(warnings, {}); }

    std::shared_ptr<Renderer> renderer;
    TextureCacheResource targets;
    FrameTargets frame;
    RenderPassQueue queue;
    std::vector<std::string> warnings;
};

TEST_F(ScriptPassTest, AComputePassSizesItsGridFromItsStorageTargetAndWritesItByName) {
    auto pass = compute_pass("fill", rp::RenderPassPhase::AfterOpaque);
    pass.storage = {{"out", "rt"}};
    queue.passes = {pass};
    run_phase(rp::RenderPassPhase::AfterSky);  // another phase: nothing runs
    std::vector<std::uint8_t> pixels = rt_pixels();
    ASSERT_EQ(pixels.size(), 20u * 12u * 4u);
    EXPECT_EQ(pixels[0], 0u);

    run_phase(rp::RenderPassPhase::AfterOpaque);
    EXPECT_TRUE(take_warnings().empty());
    pixels = rt_pixels();
    ASSERT_EQ(pixels.size(), 20u * 12u * 4u);
    // 20 x 12 texels at 8 x 8 per workgroup: 3 x 2 groups reach the last texel.
    for (const std::size_t texel : {std::size_t(0), std::size_t(19 + 11 * 20)}) {
        EXPECT_EQ(pixels[texel * 4 + 0], 255u) << texel;
        EXPECT_NEAR(pixels[texel * 4 + 1], 128, 1) << texel;
        EXPECT_EQ(pixels[texel * 4 + 3], 255u) << texel;
    }
}

TEST_F(ScriptPassTest, AGatedPassRunsOnlyForItsChannelAndMarksItServed) {
    // The pass's one warning shows whether it ran.
    auto pass = compute_pass("", rp::RenderPassPhase::AfterUi);
    pass.debug_channel = 2;
    auto ungated = compute_pass("", rp::RenderPassPhase::AfterUi);
    queue.passes = {pass};
    run_phase(rp::RenderPassPhase::AfterUi);
    EXPECT_TRUE(take_warnings().empty()) << "the viewport camera has channel 0";
    EXPECT_TRUE(queue.channels->served.empty());

    frame.debug_channel = 2;
    run_phase(rp::RenderPassPhase::AfterUi);
    EXPECT_EQ(take_warnings().size(), 1u);
    EXPECT_EQ(queue.channels->served, (std::set<std::uint32_t>{2}));

    // An ungated pass runs for any camera and serves no channel.
    queue.channels->served.clear();
    queue.passes = {ungated};
    frame.debug_channel = 3;
    run_phase(rp::RenderPassPhase::AfterUi);
    EXPECT_EQ(take_warnings().size(), 1u);
    EXPECT_TRUE(queue.channels->served.empty());

    // Geometry, draw and splat passes are steps of the scene itself: the phase runner neither
    // runs them nor counts their channel served.
    for (rp::PassKind kind : {rp::PassKind::Geometry, rp::PassKind::Draw, rp::PassKind::Splat}) {
        auto scene_step = compute_pass("", rp::RenderPassPhase::AfterUi);
        scene_step.kind = kind;
        scene_step.debug_channel = 3;
        queue.passes = {scene_step};
        run_phase(rp::RenderPassPhase::AfterUi);
        EXPECT_TRUE(take_warnings().empty()) << int(kind);
        EXPECT_TRUE(queue.channels->served.empty()) << int(kind);
    }
}

TEST_F(ScriptPassTest, AComputePassThatCannotRunIsSkippedWithOneWarningNamingWhy) {
    RendererState& state = *renderer->state;
    std::vector<PendingGpuTextureCommand> pending;
    state.gpu_textures.process(
        state.device, state.queue, pending,
        {cmd::RegisterShader{"two_out",
                             "@group(0) @binding(0) var a: texture_storage_2d<rgba8unorm, write>;\n"
                             "@group(0) @binding(1) var b: texture_storage_2d<rgba8unorm, write>;\n"
                             "@compute @workgroup_size(8, 8) fn main() {}\n",
                             "main",
                             {{"storage_2d", "rgba8", false}, {"storage_2d", "rgba8", false}},
                             {"a", "b"}},
         cmd::RegisterShader{"on_mesh",
                             "@group(0) @binding(0) var<storage, read> vertices: array<f32>;\n"
                             "@compute @workgroup_size(1) fn main() { let v = vertices[0]; }\n",
                             "main",
                             {{"vertex_buffer", "", true}},
                             {"vertices"}},
         cmd::RegisterShader{"unnamed",
                             kFillShader,
                             "main",
                             {{"storage_2d", "rgba8", false}, {"storage_buffer", "", true}}}},
        1.0);
    ASSERT_TRUE(state.gpu_textures.shader("two_out") && state.gpu_textures.shader("on_mesh"));
    frame.scene[std::size_t(rp::SceneTarget::Color)] =
        FrameTargets::SceneImage{{}, gpu::TextureFormat::RGBA16Float, true};

    using P = rp::RenderPassPhase;
    struct Case {
        const char* what;
        rp::ScriptRenderPass pass;
        std::string warning;
    };
    auto with = [](rp::ScriptRenderPass pass, auto change) {
        change(pass);
        return pass;
    };
    const auto fill = compute_pass("fill", P::AfterOpaque);
    const std::vector<Case> cases = {
        {"no shader", compute_pass("", P::AfterOpaque),
         "[renderpass] compute pass at phase AfterOpaque has no compute shader — set `shader` to "
         "a .computeShader. Pass skipped."},
        {"unregistered", compute_pass("nope", P::AfterOpaque),
         "[renderpass] compute shader 'nope' is not registered — compile it as a .computeShader. "
         "Pass skipped."},
        {"no binding names", compute_pass("unnamed", P::AfterOpaque),
         "[renderpass] compute shader 'unnamed' has no named bindings — register it as a "
         ".computeShader so its inputs/storage bind by name. Pass skipped."},
        {"only x given",
         with(fill,
              [](auto& p) {
                  p.storage = {{"out", "rt"}};
                  p.dispatch = std::array<std::uint32_t, 3>{8, 0, 0};
              }),
         "[renderpass] compute pass 'fill': compute pass 'fill': a workgroup dimension is 0, "
         "nothing would run [8, 0, 0]"},
        {"nothing to size from", fill,
         "[renderpass] compute pass 'fill' states no `dispatch`, and no `storage` slot is bound "
         "to a storage2d binding to size one from — set `dispatch = {x,y,z}`, or bind the "
         "shader's storage texture. Pass skipped."},
        {"the first storage binding sizes the grid",
         with(compute_pass("two_out", P::AfterOpaque),
              [](auto& p) {
                  p.storage = {{"b", "rt"}};
              }),
         "[renderpass] compute pass 'two_out' states no `dispatch`, and no `storage` slot is "
         "bound to a storage2d binding to size one from — set `dispatch = {x,y,z}`, or bind the "
         "shader's storage texture. Pass skipped."},
        {"missing target",
         with(fill,
              [](auto& p) {
                  p.storage = {{"out", "absent"}};
              }),
         "[renderpass] compute pass 'fill' derives its dispatch from `storage.out`, whose RT "
         "'absent' is not allocated — create it with renderer.texture.create. Pass skipped."},
        {"scene colour in another format",
         with(fill,
              [](auto& p) {
                  p.storage = {{"out", "@scene.color"}};
              }),
         "[renderpass] compute pass 'fill' binding 'out': '@scene.color' is Rgba16Float but the "
         "shader declares Rgba8Unorm — declare the binding in the channel's format (phase "
         "AfterOpaque) — pass skipped"},
        {"lights are never written",
         with(fill,
              [](auto& p) {
                  p.storage = {{"out", "@scene.lights"}};
                  p.dispatch = std::array<std::uint32_t, 3>{1, 1, 1};
              }),
         "[renderpass] compute pass 'fill' binding 'out': '@scene.lights' is not available to "
         "write at phase AfterOpaque (phase AfterOpaque) — pass skipped"},
        {"a mapped buffer that is missing wins over the slot's own",
         with(fill,
              [](auto& p) {
                  p.storage = {{"out", "rt"}};
                  p.buffers = {{"values", "gone"}};
              }),
         "[renderpass] compute pass 'fill' binding 'values': buffers.values maps to buffer "
         "'gone', which does not exist — the buffer a pass binds is the handle its owner holds, "
         "from shaderRef:createBuffer or substrate.createBuffer (phase AfterOpaque) — pass "
         "skipped"},
        {"a texture input in a buffer slot",
         with(fill,
              [](auto& p) {
                  p.storage = {{"out", "rt"}};
                  p.inputs = {{"values", rp::parse_pass_input_source("@scene.color")}};
              }),
         "[renderpass] compute pass 'fill' binding 'values': buffer slot 'values' bound to "
         "Scene(Color), which is not a @frame.*/@scene.lights buffer — bind @frame.camera or "
         "@scene.lights, or leave it unbound to use a named compute buffer (phase AfterOpaque) — "
         "pass skipped"},
        {"no camera yet",
         with(fill,
              [](auto& p) {
                  p.storage = {{"out", "rt"}};
                  p.inputs = {{"values", rp::parse_pass_input_source("@frame.camera")}};
              }),
         "[renderpass] compute pass 'fill' binding 'values': @frame.camera unavailable — no "
         "camera has drawn yet (singular view-projection) (phase AfterOpaque) — pass skipped"},
        {"a mesh shader",
         with(compute_pass("on_mesh", P::AfterOpaque),
              [](auto& p) {
                  p.dispatch = std::array<std::uint32_t, 3>{1, 1, 1};
              }),
         "[renderpass] compute pass 'on_mesh' binding 'vertices': binding 'vertices' comes from "
         "a `vertices` binding, which names a mesh — dispatch this shader with "
         "dispatchOnVertices instead of running it as a render pass (phase AfterOpaque) — pass "
         "skipped"},
    };
    for (const Case& c : cases) {
        queue.passes = {c.pass};
        run_phase(P::AfterOpaque);
        EXPECT_EQ(take_warnings(), std::vector<std::string>{c.warning}) << c.what;
    }
    EXPECT_EQ(rt_pixels()[0], 0u) << "no refused pass wrote the target";

    // A storage buffer the shader writes is the compute buffer itself, on the GPU.
    state.gpu_textures.process(
        state.device, state.queue, pending,
        {cmd::RegisterShader{"writer",
                             "@group(0) @binding(0) var<storage, read_write> values: "
                             "array<f32>;\n@compute @workgroup_size(1) fn main() { values[0] = "
                             "1.0; }\n",
                             "main",
                             {{"storage_buffer", "", false}},
                             {"values"}}},
        1.0);
    auto writer = compute_pass("writer", P::AfterOpaque);
    writer.dispatch = std::array<std::uint32_t, 3>{1, 1, 1};
    queue.passes = {writer};
    run_phase(P::AfterOpaque);
    EXPECT_TRUE(take_warnings().empty());
    auto written = renderer->compute_buffers.read_now("values");
    ASSERT_TRUE(written);
    float first = 0.0f, second = 0.0f;
    std::memcpy(&first, written->data(), 4);
    std::memcpy(&second, written->data() + 4, 4);
    EXPECT_EQ(first, 1.0f);
    EXPECT_EQ(second, 0.5f) << "what the shader did not write keeps its value";
}

TEST_F(ScriptPassTest, AFragmentPassDrawsItsEffectFromItsFirstTextureInputIntoItsTarget) {
    RendererState& state = *renderer->state;
    PostProcessEffect copy;
    copy.name = "copy";
    copy.source = "fn fragment(in: PostInput) -> vec4<f32> { return vorn_sample_scene(in.uv); }\n";
    add_post_process_effect(state.post_process, copy);
    ASSERT_TRUE(targets.cache.create_empty(state.device, "dst", kSize, kSize,
                                           gpu::TextureFormat::RGBA8Unorm));
    auto fill = compute_pass("fill", rp::RenderPassPhase::AfterOpaque);
    fill.storage = {{"out", "rt"}};
    rp::ScriptRenderPass draw;
    draw.effect = "copy";
    draw.phase = rp::RenderPassPhase::AfterPost;
    draw.inputs = {{"cam", rp::parse_pass_input_source("@frame.camera")},
                   {"src", rp::parse_pass_input_source("rt")}};
    draw.output = "dst";
    frame.camera = state.frame_camera_buffer;
    queue.passes = {fill, draw};
    run_phase(rp::RenderPassPhase::AfterOpaque);
    run_phase(rp::RenderPassPhase::AfterPost);
    EXPECT_TRUE(take_warnings().empty());
    auto drawn = read_texture_pixels(state, targets.cache.get("dst")->texture);
    ASSERT_TRUE(drawn) << drawn.error();
    EXPECT_EQ((*drawn)[0], 255u);
    EXPECT_NEAR((*drawn)[1], 128, 2);

    // Without an effect the pass copies its source.
    ASSERT_TRUE(targets.cache.create_empty(state.device, "copied", kSize, kSize,
                                           gpu::TextureFormat::RGBA8Unorm));
    rp::ScriptRenderPass plain = draw;
    plain.effect.reset();
    plain.output = "copied";
    queue.passes = {plain};
    run_phase(rp::RenderPassPhase::AfterPost);
    EXPECT_TRUE(take_warnings().empty());
    auto copied = read_texture_pixels(state, targets.cache.get("copied")->texture);
    ASSERT_TRUE(copied) << copied.error();
    EXPECT_EQ((*copied)[0], 255u);
    EXPECT_NEAR((*copied)[1], 128, 2);

    using P = rp::RenderPassPhase;
    auto with = [&](auto change) {
        rp::ScriptRenderPass pass = draw;
        change(pass);
        return pass;
    };
    struct Case {
        const char* what;
        rp::ScriptRenderPass pass;
        std::vector<std::string> warnings;
    };
    const std::vector<Case> cases = {
        {"missing output and input: both named",
         with([](auto& p) {
             p.output = "nowhere";
             p.inputs = {{"src", rp::parse_pass_input_source("ghost")}};
         }),
         {"[renderpass] output RT 'nowhere' not found at phase AfterPost — pass skipped",
          "[renderpass] input 'src' RT 'ghost' not found at phase AfterPost — pass skipped"}},
        {"only a buffer input",
         with([](auto& p) { p.inputs.resize(1); }),
         {"[renderpass] no texture input among 1 resolved input(s) at phase AfterPost — a "
          "fragment pass samples a texture (@scene.*/RT/@texture.*); @frame.camera/@scene.lights "
          "buffer inputs are not yet drawn from here. Pass skipped."}},
        {"no inputs and no scene colour",
         with([](auto& p) { p.inputs.clear(); }),
         {"[renderpass] no input declared and @scene.color unavailable at phase AfterPost — pass "
          "skipped"}},
        {"lights are never an output",
         with([](auto& p) {
             p.outputs = {{rp::SceneTarget::Lights, "", rp::OutputBlend::Replace}};
         }),
         {"[renderpass] output @scene.lights unavailable at phase AfterPost — target skipped",
          "[renderpass] no output target resolved at phase AfterPost (all declared outputs "
          "unavailable) — pass skipped"}},
        {"an effect that never compiled, one target",
         with([](auto& p) { p.effect = "never"; }),
         {"[renderpass] blit_view_to: effect 'never' not compiled — pass skipped"}},
        {"an effect that never compiled, a list of targets",
         with([](auto& p) {
             p.effect = "never";
             p.output.reset();
             p.outputs = {{std::nullopt, "dst", rp::OutputBlend::Replace}};
         }),
         {"[renderpass] draw_feature_pass: effect 'never' not compiled — pass skipped"}},
        {"the depth image is no colour target",
         with([](auto& p) {
             p.output.reset();
             p.outputs = {{rp::SceneTarget::Depth, "", rp::OutputBlend::Replace}};
         }),
         {"[renderpass] output @scene.depth is a depth image, not a colour target, at phase "
          "AfterPost — target skipped",
          "[renderpass] no output target resolved at phase AfterPost (all declared outputs "
          "unavailable) — pass skipped"}},
    };
    for (const Case& c : cases) {
        queue.passes = {c.pass};
        run_phase(P::AfterPost);
        EXPECT_EQ(take_warnings(), c.warnings) << c.what;
    }
    frame.camera.reset();
    queue.passes = {with([](auto& p) { p.inputs.resize(1); })};
    run_phase(P::AfterPost);
    EXPECT_EQ(take_warnings(),
              std::vector<std::string>{
                  "[renderpass] input 'cam' = @frame.camera unavailable — no camera has drawn yet "
                  "(singular view-projection) (phase AfterPost) — pass skipped"});
}

// An effect drawing the colour its params give: one target blended over what it holds or
// replacing it, several at once each joining with its own mode, and targets in formats the
// effect's base build does not draw.
TEST_F(ScriptPassTest, BlendedAndMultiTargetPassesJoinWhatTheirTargetsHold) {
    RendererState& state = *renderer->state;
    PostProcessEffect paint;
    paint.name = "paint";
    paint.source = "fn fragment(in: PostInput) -> vec4<f32> { return engine.params; }\n";
    add_post_process_effect(state.post_process, paint);
    using F = gpu::TextureFormat;
    using B = rp::OutputBlend;
    auto target = [&](const std::string& name, F format, std::array<std::uint8_t, 4> texel) {
        EXPECT_TRUE(targets.cache.create_empty(state.device, name, kSize, kSize, format));
        std::vector<std::uint8_t> bytes;
        for (std::uint32_t i = 0; i < kSize * kSize; ++i)
            bytes.insert(bytes.end(), texel.begin(), texel.end());
        EXPECT_TRUE(gpu::queue_write_texture(
            state.queue, {targets.cache.get(name)->texture, 0, {}, gpu::TextureAspect::All},
            std::as_bytes(std::span(bytes)), {0, kSize * 4, kSize}, {kSize, kSize, 1}));
    };
    auto texel = [&](const std::string& name) {
        auto pixels = read_texture_pixels(state, targets.cache.get(name)->texture);
        EXPECT_TRUE(pixels) << pixels.error();
        return pixels ? std::array<int, 4>{(*pixels)[0], (*pixels)[1], (*pixels)[2], (*pixels)[3]}
                      : std::array<int, 4>{};
    };
    auto near = [](std::array<int, 4> got, std::array<int, 4> want) {
        for (std::size_t i = 0; i < 4; ++i)
            if (std::abs(got[i] - want[i]) > 2) return false;
        return true;
    };
    ASSERT_TRUE(targets.cache.create_empty(state.device, "src", kSize, kSize, F::RGBA8Unorm));
    rp::ScriptRenderPass base;
    base.effect = "paint";
    base.phase = rp::RenderPassPhase::AfterPost;
    base.inputs = {{"src", rp::parse_pass_input_source("src")}};
    base.params = {1.0f, 0.0f, 0.0f, 0.5f};  // half-transparent red

    struct Case {
        const char* what;
        std::optional<std::string> output;  // else the list below
        bool blend;
        std::vector<std::tuple<std::string, F, B>> outputs;
        std::array<std::uint8_t, 4> held;
        std::vector<std::array<int, 4>> expected;  // per target
    };
    const Case cases[] = {
        {"one target, blended over its blue",
         "one",
         true,
         {},
         {0, 0, 255, 255},
         {{128, 0, 128, 255}}},
        {"one target replaced: cleared first",
         "one",
         false,
         {},
         {0, 0, 255, 255},
         {{255, 0, 0, 128}}},
        {"two targets: alpha and additive",
         std::nullopt,
         false,
         {{"a", F::RGBA8Unorm, B::Alpha}, {"b", F::RGBA8Unorm, B::Additive}},
         {0, 0, 255, 255},
         {{128, 0, 128, 255}, {255, 0, 255, 255}}},
        {"under: behind what the target holds",
         std::nullopt,
         false,
         {{"u", F::RGBA8Unorm, B::Under}},
         {0, 0, 255, 128},
         {{128, 0, 255, 191}}},
        {"another format, replaced in place (a list keeps what it holds)",
         std::nullopt,
         false,
         {{"srgb", F::RGBA8UnormSrgb, B::Replace}},
         {0, 0, 255, 255},
         {{255, 0, 0, 128}}},
    };
    for (const Case& c : cases) {
        rp::ScriptRenderPass pass = base;
        if (c.output) {
            target(*c.output, F::RGBA8Unorm, c.held);
            pass.output = c.output;
            pass.blend = c.blend;
        }
        for (const auto& [name, format, blend] : c.outputs) {
            target(name, format, c.held);
            pass.outputs.push_back({std::nullopt, name, blend});
        }
        queue.passes = {pass};
        run_phase(rp::RenderPassPhase::AfterPost);
        EXPECT_TRUE(take_warnings().empty()) << c.what;
        std::vector<std::string> names;
        if (c.output) names.push_back(*c.output);
        for (const auto& output : c.outputs)
            names.push_back(std::get<0>(output));
        for (std::size_t i = 0; i < names.size(); ++i) {
            const auto got = texel(names[i]);
            EXPECT_TRUE(near(got, c.expected[i]))
                << c.what << ": " << names[i] << " holds " << got[0] << "," << got[1] << ","
                << got[2] << "," << got[3];
        }
    }
    // One module writes two targets; each list of formats and modes has a pipeline of its own.
    PassVariantCounts kept = pass_variant_counts(state.post_process);
    EXPECT_EQ(kept.mrt_modules, 1u);
    EXPECT_EQ(kept.variants, 4u);  // blended, alpha + additive, under, sRGB
    queue.passes = {base};
    queue.passes[0].output = "one";
    queue.passes[0].blend = true;
    run_phase(rp::RenderPassPhase::AfterPost);
    EXPECT_EQ(pass_variant_counts(state.post_process).variants, 4u) << "built once, then kept";

    // The G-buffer's own channels as a list of two: the formats name the variant.
    target("albedo", F::RGBA8UnormSrgb, {0, 0, 0, 0});
    ASSERT_TRUE(targets.cache.create_empty(state.device, "emissive", kSize, kSize, F::RGBA16Float));
    frame.scene[std::size_t(rp::SceneTarget::Albedo)] =
        FrameTargets::SceneImage{targets.cache.get("albedo")->view, F::RGBA8UnormSrgb};
    frame.scene[std::size_t(rp::SceneTarget::Emissive)] =
        FrameTargets::SceneImage{targets.cache.get("emissive")->view, F::RGBA16Float};
    rp::ScriptRenderPass gbuffer = base;
    gbuffer.outputs = {{rp::SceneTarget::Albedo, "", B::Under},
                       {rp::SceneTarget::Emissive, "", B::Additive}};
    queue.passes = {gbuffer};
    run_phase(rp::RenderPassPhase::AfterPost);
    EXPECT_TRUE(take_warnings().empty());
    EXPECT_TRUE(near(texel("albedo"), {255, 0, 0, 128}));
    // The two-target module is the effect's one; only the pipeline over it is new.
    EXPECT_EQ(pass_variant_counts(state.post_process).mrt_modules, 1u);
    EXPECT_EQ(pass_variant_counts(state.post_process).variants, 5u);

    // A pass with neither inputs nor outputs replaces the phase's own image with the effect
    // applied to that image: without the second post-process target it cannot, with it the
    // effect goes there first and is copied back.
    PostProcessEffect invert;
    invert.name = "invert";
    invert.source =
        "fn fragment(in: PostInput) -> vec4<f32> {\n"
        "  return vec4<f32>(1.0 - vorn_sample_scene(in.uv).rgb, 1.0);\n}\n";
    add_post_process_effect(state.post_process, invert);
    target("own", F::RGBA8Unorm, {0, 64, 255, 255});
    frame.scene[std::size_t(rp::SceneTarget::Color)] =
        FrameTargets::SceneImage{targets.cache.get("own")->view, F::RGBA8Unorm};
    rp::ScriptRenderPass whole;
    whole.effect = "invert";
    whole.phase = rp::RenderPassPhase::AfterPost;
    queue.passes = {whole};
    auto run_into_own = [&] {
        ScriptPassContext own = context();
        own.default_target = targets.cache.get("own")->view;
        auto encoder = gpu::create_command_encoder(state.device);
        engine::run_phase(queue, rp::RenderPassPhase::AfterPost, frame, own, encoder);
        auto commands = gpu::finish(encoder);
        ASSERT_TRUE(commands) << commands.error();
        ASSERT_TRUE(gpu::queue_submit(state.queue, *commands));
    };
    run_into_own();
    EXPECT_EQ(take_warnings(),
              std::vector<std::string>{"[renderpass] effect 'invert' samples the image it draws "
                                       "into at phase AfterPost — pass skipped"});
    ASSERT_TRUE(
        ensure_post_process_targets(state.post_process, state.device, kSize, kSize, F::RGBA8Unorm));
    run_into_own();
    EXPECT_TRUE(take_warnings().empty());
    EXPECT_TRUE(near(texel("own"), {255, 191, 0, 255}));

    // The generated entry hands the one colour to every target.
    const std::string handwritten =
        "fn fragment(in: PostInput) -> vec4<f32> { return vec4<f32>(1.0); }\n"
        "@fragment fn fs_main() -> @location(0) vec4<f32> { return vec4<f32>(1.0); }\n";
    auto refused = post_mrt_source(handwritten, {}, 2);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find("not a vorn-scaffolding post-process shader"),
              std::string::npos);
    auto zero = post_mrt_source(paint.source, {}, 0);
    ASSERT_FALSE(zero);
    EXPECT_EQ(zero.error(), "MRT post-process shader needs at least one output target");
    auto two = post_mrt_source(paint.source, {}, 2);
    ASSERT_TRUE(two) << two.error();
    EXPECT_NE(two->find("    @location(1) target1: vec4<f32>,\n"), std::string::npos);
    EXPECT_NE(two->find("    out.target1 = vorn_color;\n"), std::string::npos);
}

TEST_F(ScriptPassTest, TheFrameRunsComputePassesAtItsHooks) {
    // One pass inside the scene's recording, one after the frame's post-processing.
    ASSERT_TRUE(targets.cache.create_empty(renderer->state->device, "late", 4, 4,
                                           gpu::TextureFormat::RGBA8Unorm));
    auto sky = compute_pass("fill", rp::RenderPassPhase::AfterSky);
    sky.storage = {{"out", "rt"}};
    auto post = compute_pass("fill", rp::RenderPassPhase::AfterPost);
    post.storage = {{"out", "late"}};
    queue.passes = {sky, post};
    RenderScene scene;
    FrameRenderParams params;
    FrameSources sources;
    sources.targets = &targets;
    sources.passes = &queue;
    auto drawn = renderer_frame(*renderer, scene, params, nullptr, sources);
    ASSERT_TRUE(drawn) << drawn.error();
    EXPECT_TRUE(take_warnings().empty());
    EXPECT_EQ(rt_pixels()[0], 255u);
    auto late = read_texture_pixels(*renderer->state, targets.cache.get("late")->texture);
    ASSERT_TRUE(late) << late.error();
    EXPECT_EQ((*late)[0], 255u);
}

// The texture assets the passes sample are resolved once a frame, over every phase: an asset two
// passes name is one entry, and each input naming a missing asset is warned of, once a frame
// however many phases and hooks run, until the asset is resident.
TEST_F(ScriptPassTest, TheFrameResolvesTheTextureAssetsItsPassesSampleOnce) {
    RendererState& state = *renderer->state;
    PostProcessEffect copy;
    copy.name = "copy";
    copy.source = "fn fragment(in: PostInput) -> vec4<f32> { return vorn_sample_scene(in.uv); }\n";
    add_post_process_effect(state.post_process, copy);
    ASSERT_TRUE(targets.cache.create_empty(state.device, "asset-guid", kSize, kSize,
                                           gpu::TextureFormat::RGBA8Unorm));
    const std::vector<std::uint8_t> texels(kSize * kSize * 4, 200);
    ASSERT_TRUE(gpu::queue_write_texture(
        state.queue, {targets.cache.get("asset-guid")->texture, 0, {}, gpu::TextureAspect::All},
        std::as_bytes(std::span(texels)), {0, kSize * 4, kSize}, {kSize, kSize, 1}));
    for (const char* name : {"early", "late"})
        ASSERT_TRUE(targets.cache.create_empty(state.device, name, kSize, kSize,
                                               gpu::TextureFormat::RGBA8Unorm));
    auto sampling = [](rp::RenderPassPhase phase, const char* output,
                       std::vector<const char*> sources) {
        rp::ScriptRenderPass pass;
        pass.effect = "copy";
        pass.phase = phase;
        pass.output = output;
        for (std::size_t i = 0; i < sources.size(); ++i)
            pass.inputs.emplace_back("in" + std::to_string(i),
                                     rp::parse_pass_input_source(sources[i]));
        return pass;
    };
    queue.passes = {sampling(rp::RenderPassPhase::AfterSky, "early", {"@texture.asset-guid"}),
                    sampling(rp::RenderPassPhase::AfterPost, "late", {"@texture.asset-guid"})};

    const PassTextureInputs collected = collect_pass_texture_inputs(targets.cache, queue);
    ASSERT_EQ(collected.size(), 1u);
    EXPECT_TRUE(collected.contains("asset-guid"));
    EXPECT_TRUE(take_warnings().empty());

    RenderScene scene;
    FrameRenderParams params;
    FrameSources sources;
    sources.targets = &targets;
    sources.passes = &queue;
    auto drawn = renderer_frame(*renderer, scene, params, nullptr, sources);
    ASSERT_TRUE(drawn) << drawn.error();
    EXPECT_TRUE(take_warnings().empty());
    for (const char* name : {"early", "late"}) {
        auto pixels = read_texture_pixels(state, targets.cache.get(name)->texture);
        ASSERT_TRUE(pixels) << pixels.error();
        EXPECT_EQ((*pixels)[0], 200u) << name;
    }

    const std::string missing =
        "[renderpass] input 'in1' = @texture.not-yet is not GPU-resident — a pass samples a "
        "texture asset only after its GPU handle exists";
    queue.passes.push_back(sampling(rp::RenderPassPhase::AfterUi, "late",
                                    {"@texture.asset-guid", "@texture.not-yet"}));
    queue.passes.push_back(sampling(rp::RenderPassPhase::AfterOpaque, "early",
                                    {"@texture.asset-guid", "@texture.not-yet"}));
    for (int frame_number = 0; frame_number < 2; ++frame_number) {
        drawn = renderer_frame(*renderer, scene, params, nullptr, sources);
        ASSERT_TRUE(drawn) << drawn.error();
        const auto warned = take_warnings();
        EXPECT_EQ(std::count(warned.begin(), warned.end(), missing), 2) << frame_number;
    }
    // Once resident, the next frame samples it.
    ASSERT_TRUE(targets.cache.create_empty(state.device, "not-yet", kSize, kSize,
                                           gpu::TextureFormat::RGBA8Unorm));
    EXPECT_EQ(collect_pass_texture_inputs(targets.cache, queue).size(), 2u);
    drawn = renderer_frame(*renderer, scene, params, nullptr, sources);
    ASSERT_TRUE(drawn) << drawn.error();
    EXPECT_TRUE(take_warnings().empty());
}

// On a deferred frame the G-buffer's channels are the passes' from the opaque phase on, and the
// resolve runs after that phase: green added to the G-buffer's colour at AfterOpaque shows on
// the surface in the frame, and the background, where no surface drew, keeps its clear colour.
TEST_F(ScriptPassTest, TheDeferredFrameHandsItsGBufferToPassesFromTheOpaquePhaseOn) {
    RendererState& state = *renderer->state;
    StandardMeshData wall;
    wall.vertices.resize(3);
    wall.vertices[0].position = {-3, -3, 0};
    wall.vertices[1].position = {3, -3, 0};
    wall.vertices[2].position = {0, 3, 0};
    wall.indices = {0, 1, 2};
    ASSERT_TRUE(upload_mesh(*renderer, "wall", wall));
    PostProcessEffect paint;
    paint.name = "paint";
    paint.source = "fn fragment(in: PostInput) -> vec4<f32> { return engine.params; }\n";
    paint.enabled = false;  // drawn by the pass, not by the frame's chain
    add_post_process_effect(state.post_process, paint);
    RenderScene scene;
    scene.renderables.push_back({.mesh = "wall", .shader = kErrorShader});
    FrameRenderParams params;
    params.camera.position = {0, 0, 5};
    params.clear_color = {0.0f, 0.0f, 1.0f, 1.0f};
    rp::ScriptRenderPass green;
    green.effect = "paint";
    green.params = {0.0f, 1.0f, 0.0f, 0.0f};
    green.outputs = {{rp::SceneTarget::Albedo, "", rp::OutputBlend::Additive}};
    FrameSources sources;
    sources.targets = &targets;
    sources.passes = &queue;
    auto frame_pixels = [&](rp::RenderPassPhase phase) {
        green.phase = phase;
        queue.passes = {green};
        auto drawn = renderer_frame(*renderer, scene, params, nullptr, sources);
        EXPECT_TRUE(drawn) << drawn.error();
        auto read = read_output_pixels(*renderer);
        EXPECT_TRUE(read) << read.error();
        return read ? *read : std::vector<std::uint8_t>(kSize * kSize * 4);
    };
    const std::size_t centre = (std::size_t{kSize / 2} * kSize + kSize / 2) * 4;

    ASSERT_TRUE(state.switches.deferred);
    auto painted = frame_pixels(rp::RenderPassPhase::AfterOpaque);
    EXPECT_TRUE(take_warnings().empty());
    EXPECT_GT(painted[centre + 1], 200) << "the resolved surface carries the added green";
    EXPECT_EQ(painted[0], 0);
    EXPECT_EQ(painted[1], 0) << "nothing drew in the corner: it keeps the clear colour";
    EXPECT_EQ(painted[2], 255);

    // Before the opaque phase there is no G-buffer to name.
    auto early = frame_pixels(rp::RenderPassPhase::AfterSky);
    const std::vector<std::string> unavailable{
        "[renderpass] output @scene.albedo unavailable at phase AfterSky — target skipped",
        "[renderpass] no output target resolved at phase AfterSky (all declared outputs "
        "unavailable) — pass skipped"};
    EXPECT_EQ(take_warnings(), unavailable);
    EXPECT_LT(early[centre + 1], 20) << "the placeholder's own colour has no green";

    // A forward frame has none either.
    state.switches.deferred = false;
    auto forward = frame_pixels(rp::RenderPassPhase::AfterOpaque);
    EXPECT_EQ(take_warnings().size(), 2u);
    ASSERT_EQ(forward.size(), early.size());
    int worst = 0;
    for (std::size_t i = 0; i < forward.size(); ++i)
        worst = std::max(worst, std::abs(int(forward[i]) - int(early[i])));
    EXPECT_LE(worst, 3) << "forward and deferred draw the placeholder alike";

    // An offscreen view goes through a G-buffer of its own size the same way.
    state.switches.deferred = true;
    ASSERT_TRUE(ensure_offscreen_target(targets, state.device, "view", 8, 8, std::nullopt,
                                        state.surface_config.format, nullptr));
    OffscreenView view;
    view.camera.position = {0, 0, 5};
    view.clear = true;
    view.clear_color = {0, 0, 1, 1};
    green.phase = rp::RenderPassPhase::AfterOpaque;
    queue.passes = {green};
    auto drawn = render_offscreen_view(*renderer, "view", &targets.offscreen_targets.at("view"),
                                       view, scene, sources);
    ASSERT_TRUE(drawn) << drawn.error();
    EXPECT_TRUE(take_warnings().empty());
    ASSERT_TRUE(state.offscreen_gbuffer);
    EXPECT_EQ(state.offscreen_gbuffer->width, 8u);
    auto seen = read_texture_pixels(state, targets.cache.get("view")->texture);
    ASSERT_TRUE(seen) << seen.error();
    EXPECT_GT((*seen)[(4 * 8 + 4) * 4 + 1], 200) << "the view's surface carries the green";
    EXPECT_EQ((*seen)[1], 0) << "its corner keeps the clear colour";
}

TEST_F(ScriptPassTest, ACaptureViewRunsThePassesGatedToItsChannel) {
    ASSERT_NO_FATAL_FAILURE(prepare_capture());
    auto gated = compute_pass("fill", rp::RenderPassPhase::AfterOpaque);
    gated.storage = {{"out", "rt"}};
    gated.debug_channel = 4;
    queue.passes = {gated};
    FrameSources sources;
    sources.targets = &targets;
    sources.passes = &queue;
    OffscreenView view;
    view.camera.position = {0, 0, 5};
    auto draw = [&](std::uint32_t channel) {
        view.debug_channel = channel;
        auto drawn =
            render_offscreen_view(*renderer, "capture", &targets.offscreen_targets.at("capture"),
                                  view, RenderScene{}, sources);
        ASSERT_TRUE(drawn) << drawn.error();
    };
    draw(0);
    EXPECT_EQ(rt_pixels()[0], 0u) << "a view of another channel skips the pass";
    draw(4);
    EXPECT_EQ(rt_pixels()[0], 255u);
    EXPECT_EQ(queue.channels->served, (std::set<std::uint32_t>{4}));
    EXPECT_TRUE(take_warnings().empty());
}

// Without ray queries the frame's drawn triangles, in world space, are the scene a pass declares
// as an acceleration structure: one record of three corners per triangle, the first corner's w
// carrying the slot. Hidden objects are left out, the buffer grows in powers of two, and a
// shader counting the records sees only this frame's, even after a larger scene.
TEST_F(ScriptPassTest, AComputePassTracesTheFramesDrawnTrianglesAsItsAccelerationStructure) {
    RendererState& state = *renderer->state;
    std::vector<PendingGpuTextureCommand> pending;
    state.gpu_textures.process(
        state.device, state.queue, pending,
        {cmd::RegisterShader{
            "trace",
            "@group(0) @binding(0) var<storage, read> scene: array<vec4<f32>>;\n"
            "@group(0) @binding(1) var<storage, read_write> seen: array<vec4<f32>>;\n"
            "@compute @workgroup_size(1) fn main() {\n"
            "    let n = arrayLength(&scene);\n"
            "    seen[0] = vec4<f32>(f32(n), 0.0, 0.0, 0.0);\n"
            "    for (var i = 0u; i < min(n, 3u); i++) { seen[i + 1u] = scene[i]; }\n"
            "}\n",
            "main",
            {{"acceleration_structure", "", true}, {"storage_buffer", "", false}},
            {"scene", "seen"}}},
        1.0);
    ASSERT_TRUE(state.gpu_textures.shader("trace"));
    ASSERT_TRUE(renderer->compute_buffers.create("seen", 4 * 16, false, false));
    auto trace = compute_pass("trace", rp::RenderPassPhase::AfterOpaque);
    trace.dispatch = std::array<std::uint32_t, 3>{1, 1, 1};
    queue.passes = {trace};

    const StandardMeshData triangle = one_triangle();
    ASSERT_TRUE(upload_mesh(*renderer, "triangle", triangle));
    StandardMeshData pair = triangle;
    pair.vertices.push_back(pair.vertices[0]);
    pair.vertices.back().position = {1, 1, 0};
    pair.indices = {0, 1, 2, 1, 3, 2};
    ASSERT_TRUE(upload_mesh(*renderer, "pair", pair));
    RenderScene scene;
    scene.renderables.push_back({.mesh = "triangle", .shader = kErrorShader});
    scene.renderables.back().world = {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 10, 0, 0, 1};
    scene.renderables.push_back({.mesh = "pair", .shader = kErrorShader});
    scene.renderables.back().flags.hidden = true;

    std::vector<std::string> infos;
    log::set_log_listener([this, &infos](const log::LogEntry& entry) {
        if (entry.level == "WARN") warnings.push_back(entry.message);
        if (entry.level == "INFO" && entry.message.starts_with("[raytrace]"))
            infos.push_back(entry.message);
    });
    FrameSources sources;
    sources.targets = &targets;
    sources.passes = &queue;
    FrameRenderParams params;
    SystemProfiler profiler;
    // The gathering is a stage of its own, timed only on the frames that run it.
    auto build_timed = [&] {
        const auto stages = profiler.snapshot();
        return std::any_of(stages.begin(), stages.end(), [](const auto& stage) {
            return stage.first == "system.schedule.render.render_frame.raytrace_build";
        });
    };
    // The records the shader copied out: its count of vec4s, then the first three.
    auto traced = [&]() -> std::vector<float> {
        auto drawn = renderer_frame(*renderer, scene, params, &profiler, sources);
        EXPECT_TRUE(drawn) << drawn.error();
        auto bytes = renderer->compute_buffers.read_now("seen");
        EXPECT_TRUE(bytes);
        std::vector<float> values(16);
        if (bytes && bytes->size() >= 64) std::memcpy(values.data(), bytes->data(), 64);
        return values;
    };

    ASSERT_FALSE(state.switches.raytrace);
    traced();
    // The hidden object also draws the frame's once-only warnings about missing instances.
    const std::vector<std::string> warned = take_warnings();
    EXPECT_EQ(std::count(warned.begin(), warned.end(),
                         "[renderpass] compute pass 'trace' binding 'scene': scene acceleration "
                         "structure unavailable — enable ray tracing (rendering.setRaytrace) with "
                         "visible geometry (phase AfterOpaque) — pass skipped"),
              1);
    EXPECT_EQ(state.compute_accel.triangles, nullptr);
    EXPECT_FALSE(build_timed());

    state.switches.raytrace = true;
    auto seen = traced();
    EXPECT_TRUE(take_warnings().empty());
    EXPECT_TRUE(build_timed());
    EXPECT_EQ(seen[0], 3.0f) << "one triangle: three corners";
    const std::vector<float> corners(seen.begin() + 4, seen.end());
    EXPECT_EQ(corners, (std::vector<float>{10, 0, 0, 0, 12, 0, 0, 0, 10, 2, 0, 0}))
        << "scaled by 2 and moved by 10 along x; the only drawn object has slot 0";
    EXPECT_EQ(state.compute_accel.capacity_floats, 16u);
    EXPECT_EQ(gpu::buffer_size(state.compute_accel.triangles), 64u);
    traced();
    infos.clear();  // the first build is named only when its count differs from the last named

    scene.renderables[1].flags.hidden = false;
    seen = traced();
    EXPECT_EQ(seen[0], 9.0f) << "three triangles";
    EXPECT_EQ(state.compute_accel.capacity_floats, 64u) << "36 floats: the next power of two";
    EXPECT_EQ(infos, std::vector<std::string>{"[raytrace] compute backend: 3 scene triangles"});

    scene.renderables[1].flags.hidden = true;
    seen = traced();
    EXPECT_EQ(seen[0], 3.0f) << "the larger scene's records past this frame's stay unseen";
    EXPECT_EQ(state.compute_accel.capacity_floats, 64u) << "the buffer is kept";
    traced();
    EXPECT_EQ(infos, (std::vector<std::string>{"[raytrace] compute backend: 3 scene triangles",
                                               "[raytrace] compute backend: 1 scene triangles"}))
        << "a count is named once until it changes";

    // Switched off, the scene is gone for passes again.
    state.switches.raytrace = false;
    traced();
    EXPECT_EQ(take_warnings().size(), 1u);
    EXPECT_EQ(state.compute_accel.triangle_count, 0u);
}

TEST(ComputeAccel, TheTriangleBufferGrowsInPowersOfTwo) {
    const std::pair<std::uint64_t, std::uint64_t> capacities[] = {
        {12, 16}, {24, 32}, {36, 64}, {64, 64}, {1, 12}};
    for (const auto& [floats, capacity] : capacities)
        EXPECT_EQ(compute_accel_capacity(floats), capacity) << floats;
}

// Splat passes on the headless frame: the default camera at z = 5 looks down -z at 16 x 16, so
// a record at x = -1, y = 0 lands near texel (5, 7) and one at x = +1 near texel (10, 7).
class SplatPassTest : public ScriptPassTest {
  protected:
    void SetUp() override {
        ScriptPassTest::SetUp();
        if (HasFatalFailure()) return;
        for (const char* name : {"cloud", "other"})
            ASSERT_TRUE(ensure_offscreen_target(targets, renderer->state->device, name, kSize,
                                                kSize, std::string("rgba8"),
                                                renderer->state->surface_config.format, nullptr));
    }
    void make_buffer(const std::string& name, std::span<const std::byte> bytes) {
        ASSERT_TRUE(renderer->compute_buffers.create(name, bytes.size(), false, false));
        ASSERT_FALSE(renderer->compute_buffers.write(
            name, 0, {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}));
    }
    // Both the passes' targets start black: a new texture holds whatever its memory held.
    void clear_targets() {
        const std::vector<std::uint8_t> zeros(kSize * kSize * 4, 0);
        for (const char* name : {"cloud", "other"})
            ASSERT_TRUE(gpu::queue_write_texture(
                renderer->state->queue,
                {targets.cache.get(name)->texture, 0, {}, gpu::TextureAspect::All},
                std::as_bytes(std::span(zeros)), {0, kSize * 4, kSize}, {kSize, kSize, 1}));
    }
    void draw_frame(std::uint32_t layer_mask = 0xFFFFFFFFu) {
        FrameRenderParams params;
        params.camera.layer_mask = layer_mask;
        FrameSources sources;
        sources.targets = &targets;
        sources.passes = &queue;
        auto drawn = renderer_frame(*renderer, RenderScene{}, params, nullptr, sources);
        ASSERT_TRUE(drawn) << drawn.error();
    }
    // The texel's red and alpha, or -1 when the target could not be read.
    std::array<int, 2> texel(const char* target, std::uint32_t x, std::uint32_t y) {
        auto pixels = read_texture_pixels(*renderer->state, targets.cache.get(target)->texture);
        EXPECT_TRUE(pixels) << pixels.error();
        const std::size_t at = (y * kSize + x) * 4;
        if (!pixels || pixels->size() < at + 4) return {-1, -1};
        return {(*pixels)[at], (*pixels)[at + 3]};
    }
    static rp::ScriptRenderPass sprite_pass(std::string output = "cloud") {
        rp::ScriptRenderPass pass;
        pass.kind = rp::PassKind::Splat;
        pass.phase = rp::RenderPassPhase::AfterLighting;
        pass.output = std::move(output);
        rp::SplatSpec spec;
        spec.buffer = "particles";
        spec.stride = 3;
        spec.pos_offset = 0;
        spec.count = 2;
        spec.radius = 0.8f;
        spec.channel = rp::SplatChannel::Sprite;
        spec.min_y = -0.0005f;
        pass.splat = spec;
        return pass;
    }
    SplatPassState& splat_state() { return *renderer_scene_passes(*renderer->state).splat; }
};

// A billboard cloud in a compute buffer lights the feature target where its live record is and
// nothing where its parked one (below `minY`) is, in the frame and in an offscreen camera render;
// a pass at another phase or for a layer the camera does not draw leaves the target alone.
TEST_F(SplatPassTest, ABillboardCloudLightsItsTargetWhereItsLiveRecordsAre) {
    // The live record at (-1, 0, 0); the parked one just below the lowest y drawn.
    const std::vector<float> records = {-1.0f, 0.0f, 0.0f, 1.0f, -0.001f, 0.0f};
    make_buffer("particles", std::as_bytes(std::span(records)));
    struct Case {
        const char* what;
        void (*change)(rp::ScriptRenderPass&);
        bool draws;
    };
    const Case cases[] = {
        {"after lighting", [](rp::ScriptRenderPass&) {}, true},
        {"its layer", [](rp::ScriptRenderPass& p) { p.render_layer = 1u; }, true},
        {"gated to another debug channel", [](rp::ScriptRenderPass& p) { p.debug_channel = 3; },
         true},
        {"another phase",
         [](rp::ScriptRenderPass& p) { p.phase = rp::RenderPassPhase::AfterOpaque; }, false},
        {"another layer", [](rp::ScriptRenderPass& p) { p.render_layer = 2u; }, false},
    };
    for (const Case& c : cases) {
        clear_targets();
        auto pass = sprite_pass();
        c.change(pass);
        queue.passes = {pass};
        draw_frame(1u);
        EXPECT_EQ(texel("cloud", 5, 7)[1] > 200, c.draws) << c.what;
        EXPECT_EQ(texel("cloud", 10, 7)[1], 0) << c.what << ": the parked record";
        EXPECT_EQ(texel("cloud", 0, 0)[1], 0) << c.what;
    }
    // A sprite pass draws into its first output only.
    clear_targets();
    auto several = sprite_pass();
    several.output.reset();
    several.outputs = {{std::nullopt, "cloud", rp::OutputBlend::Replace},
                       {std::nullopt, "other", rp::OutputBlend::Replace}};
    queue.passes = {several};
    draw_frame();
    EXPECT_GT(texel("cloud", 5, 7)[1], 200);
    EXPECT_EQ(texel("other", 5, 7)[1], 0);
    EXPECT_TRUE(take_warnings().empty());

    // A count past the records the buffer holds draws those records and nothing at the origin,
    // where the missing ones would read zeros, and says so once.
    for (std::uint32_t count : {3u, 4294967295u}) {
        clear_targets();
        auto pass = sprite_pass();
        pass.splat->count = count;
        queue.passes = {pass};
        draw_frame();
        draw_frame();
        EXPECT_GT(texel("cloud", 5, 7)[1], 200) << count;
        EXPECT_EQ(texel("cloud", 8, 7)[1], 0) << count << ": a phantom record at the origin";
        EXPECT_EQ(take_warnings(),
                  std::vector<std::string>{"[splatpass] 'particles' holds 2 records — drawing 2 "
                                           "of the " +
                                           std::to_string(count) + " asked"})
            << count;
    }

    // The offscreen camera renders draw the views' splat passes too (once the renderer holds
    // a mesh: without one they draw nothing at all).
    clear_targets();
    queue.passes = {sprite_pass()};
    ASSERT_NO_FATAL_FAILURE(prepare_capture());
    FrameSources sources;
    sources.targets = &targets;
    sources.passes = &queue;
    OffscreenView view;
    view.camera.position = {0, 0, 5};
    auto drawn =
        render_offscreen_view(*renderer, "capture", &targets.offscreen_targets.at("capture"), view,
                              RenderScene{}, sources);
    ASSERT_TRUE(drawn) << drawn.error();
    EXPECT_GT(texel("cloud", 5, 7)[1], 200);
    EXPECT_EQ(texel("cloud", 10, 7)[1], 0);
    EXPECT_TRUE(take_warnings().empty());
}

// Each channel draws with its own pipeline, one per target format, made once and kept.
TEST_F(SplatPassTest, EachChannelAndTargetFormatGetsOnePipelineKeptAcrossFrames) {
    const std::vector<float> records = {-1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f};
    make_buffer("particles", std::as_bytes(std::span(records)));
    RendererState& state = *renderer->state;
    for (auto [name, format] : {std::pair{"wide", "rgba16f"}, std::pair{"fluid", "r32f"}})
        ASSERT_TRUE(ensure_offscreen_target(targets, state.device, name, kSize, kSize,
                                            std::string(format), state.surface_config.format,
                                            nullptr));
    auto depth = sprite_pass("fluid");
    depth.splat->channel = rp::SplatChannel::Depth;
    auto thickness = sprite_pass("fluid");
    thickness.splat->channel = rp::SplatChannel::Thickness;
    thickness.blend = true;
    queue.passes = {sprite_pass(), sprite_pass("wide"), depth, thickness};
    const std::size_t before = splat_state().pipelines.size();
    draw_frame();
    draw_frame();
    EXPECT_EQ(splat_state().pipelines.size(), before + 4);
    EXPECT_TRUE(take_warnings().empty());
}

// A depth pass without `blend` leaves only particle surfaces: the view depth of the nearest
// surface where a particle is and 3.0e38 everywhere else. A blended second pass adds its
// particles to what the first left; an unblended one starts over.
TEST_F(SplatPassTest, ADepthPassLeavesOnlyParticleSurfacesAndABlendedOneAddsToThem) {
    RendererState& state = *renderer->state;
    ASSERT_TRUE(ensure_offscreen_target(targets, state.device, "fluid", kSize, kSize,
                                        std::string("r32f"), state.surface_config.format, nullptr));
    const std::vector<float> left = {-1.0f, 0.0f, 0.0f}, right = {1.0f, 0.0f, 0.0f};
    make_buffer("left", std::as_bytes(std::span(left)));
    make_buffer("right", std::as_bytes(std::span(right)));
    // The target's texels as floats.
    auto depths = [&] {
        const std::uint32_t row_bytes = 256;  // 16 texels of 4 bytes, padded to the copy rule
        auto staging = gpu::create_buffer(state.device,
                                          {"splat depth readback", row_bytes * kSize,
                                           gpu::BufferUsage::MapRead | gpu::BufferUsage::CopyDst});
        EXPECT_TRUE(staging) << staging.error();
        std::vector<float> out;
        if (!staging) return out;
        auto encoder = gpu::create_command_encoder(state.device);
        gpu::copy_texture_to_buffer(encoder, {targets.cache.get("fluid")->texture, 0, {0, 0, 0}},
                                    {*staging, {0, row_bytes, kSize}}, {kSize, kSize, 1});
        auto commands = gpu::finish(encoder);
        EXPECT_TRUE(commands) << commands.error();
        if (!commands || !gpu::queue_submit(state.queue, *commands)) return out;
        bool mapped = false;
        gpu::map_async(*staging, gpu::MapMode::Read, 0, row_bytes * kSize,
                       [&](gpu::MapStatus status) { mapped = status == gpu::MapStatus::Success; });
        gpu::poll(state.device, true);
        EXPECT_TRUE(mapped);
        if (!mapped) return out;
        const auto range = gpu::mapped_range(*staging, 0, row_bytes * kSize);
        out.resize(kSize * kSize);
        for (std::uint32_t y = 0; y < kSize; ++y)
            std::memcpy(&out[y * kSize], range.data() + y * row_bytes, kSize * 4);
        gpu::unmap(*staging);
        return out;
    };
    auto depth_pass = [](const char* buffer, bool blend, std::int32_t order) {
        auto pass = sprite_pass("fluid");
        pass.splat->buffer = buffer;
        pass.splat->count = 1;
        pass.splat->channel = rp::SplatChannel::Depth;
        pass.blend = blend;
        pass.order = order;
        return pass;
    };
    struct Case {
        bool second_blends;
        bool left_kept;
    };
    for (const Case& c : {Case{true, true}, Case{false, false}}) {
        queue.passes = {depth_pass("left", false, 0), depth_pass("right", c.second_blends, 1)};
        draw_frame();
        const auto texels = depths();
        ASSERT_EQ(texels.size(), kSize * kSize);
        auto at = [&](std::uint32_t x, std::uint32_t y) { return texels[y * kSize + x]; };
        // The sphere's front at the particle's centre: 0.8 nearer than its centre at 5.
        EXPECT_NEAR(at(10, 7), 4.3f, 0.15f) << c.second_blends;
        if (c.left_kept)
            EXPECT_NEAR(at(5, 7), 4.3f, 0.15f);
        else
            EXPECT_EQ(at(5, 7), 3.0e38f);
        EXPECT_EQ(at(0, 0), 3.0e38f) << c.second_blends;
    }
    EXPECT_TRUE(take_warnings().empty());
}

// A Gaussian draw through an order buffer draws the records the order names; an entry holding
// the sentinel 0xFFFFFFFF draws nothing.
TEST_F(SplatPassTest, AGaussianOrderEntryHoldingTheSentinelDrawsNothing) {
    auto as_float = [](std::uint32_t bits) {
        float value;
        std::memcpy(&value, &bits, 4);
        return value;
    };
    // Scale bytes 150 (about 0.54 world units), the identity rotation, opaque red.
    const std::uint32_t scale = 150u | (150u << 8) | (150u << 16);
    const std::uint32_t rotation = 127u << 24;
    const std::uint32_t color = 255u | (255u << 24);
    std::vector<float> records;
    for (float x : {-1.5f, 1.5f})
        records.insert(records.end(),
                       {x, 0.0f, 0.0f, as_float(scale), as_float(rotation), as_float(color)});
    make_buffer("gaussians", std::as_bytes(std::span(records)));
    struct Case {
        std::uint32_t first, second;
        bool left, right;  // the record at x = -1.5 (texel 3) and at x = +1.5 (texel 12) lit
    };
    for (const Case& c : {Case{0, 0xFFFFFFFFu, true, false}, Case{1, 0xFFFFFFFFu, false, true},
                          Case{0xFFFFFFFFu, 0xFFFFFFFFu, false, false}, Case{1, 0, true, true}}) {
        const std::vector<std::uint32_t> order = {c.first, c.second};
        make_buffer("order", std::as_bytes(std::span(order)));
        clear_targets();
        auto pass = sprite_pass();
        pass.splat->buffer = "gaussians";
        pass.splat->stride = 6;
        pass.splat->radius = 1.0f;
        pass.splat->channel = rp::SplatChannel::Gaussian;
        pass.splat->order_buffer = "order";
        queue.passes = {pass};
        draw_frame();
        const std::string what = std::to_string(c.first) + ", " + std::to_string(c.second);
        EXPECT_EQ(texel("cloud", 3, 7)[0] > 100, c.left) << what;
        EXPECT_EQ(texel("cloud", 12, 7)[0] > 100, c.right) << what;
    }
    EXPECT_TRUE(take_warnings().empty());
}

// A splat pass that cannot draw is skipped with the one warning naming why, and the frame goes
// on: the next pass draws. Nothing to draw skips silently.
TEST_F(SplatPassTest, APassThatCannotDrawIsSkippedWithItsWarningAndTheFrameGoesOn) {
    const std::vector<float> records = {-1.0f, 0.0f, 0.0f, 1.0f, -0.001f, 0.0f};
    make_buffer("particles", std::as_bytes(std::span(records)));
    struct Case {
        const char* what;
        void (*spoil)(rp::ScriptRenderPass&);
        const char* warning;  // none: skipped silently
    };
    const Case cases[] = {
        {"no spec", [](rp::ScriptRenderPass& p) { p.splat.reset(); },
         "[splatpass] (phase AfterLighting) has no splat spec — pass skipped"},
        {"missing buffer", [](rp::ScriptRenderPass& p) { p.splat->buffer = "nowhere"; },
         "[splatpass] particle buffer 'nowhere' not found — pass skipped"},
        {"no output RT",
         [](rp::ScriptRenderPass& p) {
             p.output.reset();
             p.outputs = {{rp::SceneTarget::Color, "", rp::OutputBlend::Replace}};
         },
         "[splatpass] 'particles' has no output RT — a splat pass renders into feature-owned "
         "targets"},
        {"output RT not found",
         [](rp::ScriptRenderPass& p) {
             p.outputs = {{std::nullopt, "other", rp::OutputBlend::Replace},
                          {std::nullopt, "ghost", rp::OutputBlend::Replace}};
         },
         "[splatpass] output RT 'ghost' not found — pass skipped"},
        {"order buffer not found",
         [](rp::ScriptRenderPass& p) { p.splat->order_buffer = "unsorted"; },
         "[splatpass] order buffer 'unsorted' not found — pass skipped"},
        {"no records", [](rp::ScriptRenderPass& p) { p.splat->count = 0; }, nullptr},
        {"no stride", [](rp::ScriptRenderPass& p) { p.splat->stride = 0; }, nullptr},
    };
    for (const Case& c : cases) {
        clear_targets();
        auto spoilt = sprite_pass("other");
        c.spoil(spoilt);
        auto after = sprite_pass();
        after.order = 1;
        queue.passes = {spoilt, after};
        draw_frame();
        const auto warned = take_warnings();
        if (c.warning != nullptr)
            EXPECT_EQ(warned, std::vector<std::string>{c.warning}) << c.what;
        else
            EXPECT_TRUE(warned.empty()) << c.what;
        EXPECT_EQ(texel("other", 5, 7)[1], 0) << c.what << ": the skipped pass drew";
        EXPECT_GT(texel("cloud", 5, 7)[1], 200) << c.what << ": the next pass did not draw";
    }
}

// The camera's parameters: unit right and up, the depth fit reproducing the projection's depth
// at any view depth, and the focal scales; a degenerate projection gives zero directions.
TEST(SplatCameraParams, TheDepthFitMatchesTheProjectionAtEveryViewDepth) {
    FrameCamera camera;
    camera.position = {1, 2, 3};
    const auto view_proj = camera_view_projection(camera, 32, 16);
    const SplatCameraParams params = splat_camera_params(view_proj, camera.position);
    EXPECT_NEAR(params.right[0], 1.0f, 1e-5f);
    EXPECT_NEAR(params.up[1], 1.0f, 1e-5f);
    const float focal = 1.0f / std::tan(30.0f * 3.14159265f / 180.0f);
    EXPECT_NEAR(params.sy, focal, 1e-4f);
    EXPECT_NEAR(params.sx, focal / 2.0f, 1e-4f) << "aspect 2";
    for (float d : {0.5f, 3.0f, 50.0f, 400.0f}) {
        // A point d ahead of the camera (which looks down -z).
        const float p[4] = {1, 2, 3 - d, 1};
        float z = 0, w = 0;
        for (int k = 0; k < 4; ++k) {
            z += view_proj[k * 4 + 2] * p[k];
            w += view_proj[k * 4 + 3] * p[k];
        }
        EXPECT_NEAR(params.depth_a + params.depth_b / d, z / w, 1e-4f) << d;
    }
    EXPECT_EQ(params.view, (std::array<float, 16>{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}))
        << "the caller stores the view matrix";
    const SplatCameraParams flat = splat_camera_params({}, camera.position);
    EXPECT_EQ(flat.right, (std::array<float, 3>{0, 0, 0}));
    EXPECT_EQ(flat.depth_a, 0.0f);
}

// Two tiles side by side in front of the camera, the left one opaque and the right one blended,
// and a flat-coloured material for the geometry passes to draw them again with.
class ScriptGeometryPassTest : public ScriptPassTest {
  protected:
    void SetUp() override {
        ScriptPassTest::SetUp();
        RendererState& state = *renderer->state;
        StandardMeshData tile;
        tile.vertices.resize(4);
        tile.vertices[0].position = {-1, -1, 0};
        tile.vertices[1].position = {1, -1, 0};
        tile.vertices[2].position = {1, 1, 0};
        tile.vertices[3].position = {-1, 1, 0};
        tile.indices = {0, 1, 2, 0, 2, 3};
        ASSERT_TRUE(upload_mesh(*renderer, "tile", tile));
        ASSERT_TRUE(compile_shader_source(shaders, test_support::flat_tint_shader(PropertyValue::Vec4{1, 1, 1, 1})));
        MaterialDefinition green;
        green.name = "green";
        green.shader = "flat";
        green.properties["tint"] = {PropertyValue::Vec4{0, 1, 0, 1}};
        ASSERT_TRUE(materials.register_material(green));
        while (prepare_dirty_materials(state, renderer_scene_passes(state), shaders, materials,
                                       nullptr, &renderer->compute_buffers) > 0) {
        }
        ASSERT_TRUE(renderer_scene_passes(state).materials.materials.contains("green"));
        ASSERT_TRUE(ensure_offscreen_target(targets, state.device, "into", kSize, kSize,
                                            std::nullopt, state.surface_config.format, nullptr));
        for (float x : {-1.5f, 1.5f}) {
            scene.renderables.push_back({.mesh = "tile", .shader = kErrorShader});
            scene.renderables.back().world = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, x, 0, 0, 1};
        }
        scene.renderables.front().owner = "left";
        scene.renderables.back().blend_mode = 2;
        params.camera.position = {0, 0, 5};
        params.clear_color = {0.0f, 0.0f, 1.0f, 1.0f};
        sources.targets = &targets;
        sources.passes = &queue;
        queue.channels->served.clear();
        queue.channels->drawable.clear();
    }

    static rp::ScriptRenderPass geometry_pass(std::optional<std::string> material) {
        rp::ScriptRenderPass pass;
        pass.kind = rp::PassKind::Geometry;
        pass.phase = rp::RenderPassPhase::AfterLighting;
        pass.effect = std::move(material);
        return pass;
    }
    FrameStats frame() {
        auto drawn = renderer_frame(*renderer, scene, params, nullptr, sources);
        EXPECT_TRUE(drawn) << drawn.error();
        return drawn ? *drawn : FrameStats{};
    }
    // The draws the queued passes add to the frame's own.
    std::uint64_t pass_draws() {
        const auto passes = std::exchange(queue.passes, {});
        const std::uint64_t own = frame().draw_calls;
        queue.passes = passes;
        return frame().draw_calls - own;
    }
    std::vector<std::uint8_t> pixels_of(const std::string& target) {
        auto read = read_texture_pixels(*renderer->state, targets.cache.get(target)->texture);
        EXPECT_TRUE(read) << read.error();
        return read ? *read : std::vector<std::uint8_t>(kSize * kSize * 4);
    }
    // The RGBA of the pixel a tile's centre lands on: 0 the left tile, 1 the right one.
    static std::array<int, 4> tile_pixel(const std::vector<std::uint8_t>& image, int tile) {
        const std::size_t x = tile == 0 ? kSize / 4 : kSize * 3 / 4;
        const std::uint8_t* p = &image.at((std::size_t{kSize / 2} * kSize + x) * 4);
        return {p[0], p[1], p[2], p[3]};
    }

    ShaderRegistry shaders;
    MaterialRegistry materials;
    RenderScene scene;
    FrameRenderParams params;
    FrameSources sources;
};

// A geometry pass draws the frame's objects again with its material: into its own target,
// cleared first, or over the frame's image; which objects is what its `geometry` names.
TEST_F(ScriptGeometryPassTest, AGeometryPassDrawsTheFramesObjectsWithItsMaterial) {
    constexpr std::array<int, 4> kGreen{0, 255, 0, 255}, kCleared{0, 0, 0, 0};
    const struct {
        std::optional<std::string> geometry;
        bool left, right;
    } cases[] = {{std::nullopt, true, false},
                 {"@geometry.opaque", true, false},
                 {"@geometry.anything", true, false},
                 {"@geometry.transparent", false, true},
                 {"@geometry.all", true, true}};
    for (const auto& c : cases) {
        auto pass = geometry_pass("green");
        pass.geometry = c.geometry;
        pass.output = "into";
        queue.passes = {pass};
        frame();
        const auto image = pixels_of("into");
        const std::string name = c.geometry.value_or("(none)");
        EXPECT_EQ(tile_pixel(image, 0), c.left ? kGreen : kCleared) << name;
        EXPECT_EQ(tile_pixel(image, 1), c.right ? kGreen : kCleared) << name;
        EXPECT_EQ(image[3], 0) << name << ": the corner keeps the target's transparent clear";
    }
    EXPECT_TRUE(take_warnings().empty());

    // Two passes into one target: each clears it, so only the second one's draws remain.
    auto first = geometry_pass("green");
    first.output = "into";
    auto second = first;
    second.geometry = "@geometry.transparent";
    second.order = 1;
    queue.passes = {second, first};  // run by order: `first`, then `second`
    frame();
    auto image = pixels_of("into");
    EXPECT_EQ(tile_pixel(image, 0), kCleared);
    EXPECT_EQ(tile_pixel(image, 1), kGreen);

    // Without an output the pass draws over the frame's own image and depth. Its surfaces lie
    // at the depth the frame's own left there, which only the depth pre-pass's
    // greater-or-equal test lets them pass.
    queue.passes = {geometry_pass("green")};
    sources.depth_prepass = true;
    frame();
    auto out = read_output_pixels(*renderer);
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(tile_pixel(*out, 0), kGreen);
    EXPECT_NE(tile_pixel(*out, 1), kGreen) << "the blended tile keeps the frame's own draw";
    EXPECT_EQ((*out)[2], 255) << "the corner keeps the clear colour";

    // An offscreen camera render runs them too, over its own images.
    ASSERT_TRUE(ensure_offscreen_target(targets, renderer->state->device, "view", kSize, kSize,
                                        std::nullopt, renderer->state->surface_config.format,
                                        nullptr));
    OffscreenView view;
    view.camera.position = {0, 0, 5};
    view.clear = true;
    view.clear_color = {0, 0, 1, 1};
    view.draw_scene = false;  // the pass alone draws the tiles
    auto drawn = render_offscreen_view(*renderer, "view", &targets.offscreen_targets.at("view"),
                                       view, scene, sources);
    ASSERT_TRUE(drawn) << drawn.error();
    auto seen = pixels_of("view");
    EXPECT_EQ(tile_pixel(seen, 0), kGreen);
    EXPECT_EQ(tile_pixel(seen, 1), (std::array<int, 4>{0, 0, 255, 255}));
    EXPECT_TRUE(take_warnings().empty());
}

// A material whose shader reads a group(2) buffer draws through that group in a pass too.
TEST_F(ScriptGeometryPassTest, AMaterialReadingAGroupTwoBufferDrawsThroughIt) {
    RendererState& state = *renderer->state;
    ShaderRecord painted;
    painted.name = "painted";
    painted.source =
        "struct M { tint: vec4<f32>, }\n"
        "@group(1) @binding(0) var<uniform> material: M;\n"
        "@group(2) @binding(0) var<storage, read> colours: array<vec4<f32>>;\n"
        "fn fragment(in: FragmentData) -> vec4<f32> { return colours[0]; }\n";
    ASSERT_TRUE(compile_shader_source(shaders, painted));
    ASSERT_TRUE(renderer->compute_buffers.create("colours", 16, false, false));
    std::array<std::uint8_t, 16> green{};
    const float colour[4] = {0.0f, 1.0f, 0.0f, 1.0f};
    std::memcpy(green.data(), colour, 16);
    ASSERT_FALSE(renderer->compute_buffers.write("colours", 0, green));
    MaterialDefinition m;
    m.name = "painted_tile";
    m.shader = "painted";
    m.bindings[0] = "colours";
    ASSERT_TRUE(materials.register_material(m));
    while (prepare_dirty_materials(state, renderer_scene_passes(state), shaders, materials, nullptr,
                                   &renderer->compute_buffers) > 0) {
    }
    auto pass = geometry_pass("painted_tile");
    pass.output = "into";
    queue.passes = {pass};
    frame();
    EXPECT_EQ(tile_pixel(pixels_of("into"), 0), (std::array<int, 4>{0, 255, 0, 255}));
    EXPECT_TRUE(take_warnings().empty());
}

// A tile skinned to one joint, posed by instances whose node slots are freed with it.
class SkinnedTiles {
  public:
    explicit SkinnedTiles(RendererState& state) : state_(state) {
        StandardMeshData tile;
        tile.vertices.resize(4);
        tile.vertices[0].position = {-1, -1, 0};
        tile.vertices[1].position = {1, -1, 0};
        tile.vertices[2].position = {1, 1, 0};
        tile.vertices[3].position = {-1, 1, 0};
        for (auto& v : tile.vertices)
            v.weights = {1, 0, 0, 0};
        tile.indices = {0, 1, 2, 0, 2, 3};
        tile_ = std::move(tile);
        model_.nodes.resize(1);
        model_.skins.push_back(ModelSkin{{0}, {glm::mat4(1.0f)}, {"root"}, {-1}});
    }
    ~SkinnedTiles() {
        for (std::uint64_t slot : slots_)
            free_node_slot(state_, slot);
    }
    const StandardMeshData& mesh() const { return tile_; }
    // A skinned instance `key` of "skinned tile" posed `x` along, its job waiting for the frame.
    ::testing::AssertionResult pose(const std::string& key, float x) {
        const std::uint64_t slot = allocate_node_slot(state_, &model_);
        slots_.push_back(slot);
        const NodeSlot node_slot = state_.node_slots.slots.at(slot);
        auto made = ensure_skinning_prepass(state_);
        if (!made) return ::testing::AssertionFailure() << made.error();
        const Matrix4 joint{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, x, 0, 0, 1};
        if (!upload_joint_matrices(state_, slot, std::vector<Matrix4>{joint}))
            return ::testing::AssertionFailure() << "joints of " << key;
        const std::vector<SkinnedInstance> instances{
            {key, "skinned tile", static_cast<std::uint32_t>(node_slot.joint_offset),
             static_cast<std::uint32_t>(node_slot.node_offset)}};
        if (auto jobs = prepare_skinning_jobs(**made, state_.device, state_.queue, instances,
                                              state_.gpu_meshes);
            !jobs)
            return ::testing::AssertionFailure() << jobs.error();
        return ::testing::AssertionSuccess();
    }

  private:
    RendererState& state_;
    Model model_;
    StandardMeshData tile_;
    std::vector<std::uint64_t> slots_;
};

// A skinned object is drawn from its skinned vertices: its pose, not its mesh, places it, from
// its very first frame on.
TEST_F(ScriptGeometryPassTest, ASkinnedObjectIsDrawnInItsPose) {
    SkinnedTiles skinned(*renderer->state);
    ASSERT_TRUE(upload_mesh(*renderer, "skinned tile", skinned.mesh()));
    // The joint carries the centred tile to the left tile's place.
    ASSERT_TRUE(skinned.pose("posed", -1.5f));
    scene.renderables = {
        {.instance_name = "posed", .mesh = "skinned tile", .shader = kErrorShader}};
    auto pass = geometry_pass("green");
    pass.output = "into";
    queue.passes = {pass};
    frame();
    const auto image = pixels_of("into");
    EXPECT_EQ(tile_pixel(image, 0), (std::array<int, 4>{0, 255, 0, 255}));
    const std::uint8_t* centre = &image.at((std::size_t{kSize / 2} * kSize + kSize / 2) * 4);
    EXPECT_EQ(centre[1], 0) << "the mesh's own place stays clear";
    EXPECT_TRUE(take_warnings().empty());
}

// A slot's culling box is the one its skinned vertices give in the frame that draws them: an
// instance taking over the slot of one posed out of view is not culled by the old box, and a
// pose that comes back into view is drawn in that frame, not the next.
TEST_F(ScriptGeometryPassTest, ASkinnedSlotIsCulledByTheBoxOfItsOwnFramesPose) {
    SkinnedTiles skinned(*renderer->state);
    ASSERT_TRUE(upload_mesh(*renderer, "skinned tile", skinned.mesh()));
    auto pass = geometry_pass("green");
    pass.output = "into";
    queue.passes = {pass};
    const struct {
        const char* what;
        const char* key;
        float x;
        int drawn_tile;  // -1: none in view
    } frames[] = {
        {"posed out of view", "away", 100.0f, -1},
        {"a new instance in the slot, in view", "posed", -1.5f, 0},
        {"the instance moved out of view", "posed", 100.0f, -1},
        {"the instance moved back into view", "posed", 1.5f, 1},
    };
    for (const auto& f : frames) {
        SCOPED_TRACE(f.what);
        ASSERT_TRUE(skinned.pose(f.key, f.x));
        scene.renderables = {
            {.instance_name = f.key, .mesh = "skinned tile", .shader = kErrorShader}};
        frame();
        const auto image = pixels_of("into");
        for (int tile : {0, 1})
            EXPECT_EQ(tile_pixel(image, tile)[1], tile == f.drawn_tile ? 255 : 0) << tile;
    }
    EXPECT_TRUE(take_warnings().empty());
}

// A pass skipped for its phase, layer or channel costs no draw and says nothing; one that cannot
// draw says why once and the next pass still draws.
TEST_F(ScriptGeometryPassTest, GatedOrFailingPassesAreSkippedAndTheFrameGoesOn) {
    auto drawing = geometry_pass("green");
    drawing.order = 10;  // after each case's pass
    drawing.output = "into";
    auto with = [](auto change) {
        auto pass = geometry_pass("green");
        change(pass);
        return pass;
    };
    const struct {
        const char* what;
        rp::ScriptRenderPass pass;
        std::uint64_t draws;
        std::optional<std::string> warning;
    } cases[] = {
        {"drawn", with([](auto&) {}), 1, std::nullopt},
        {"another phase", with([](auto& p) { p.phase = rp::RenderPassPhase::AfterOpaque; }), 0,
         std::nullopt},
        {"a layer the camera sees", with([](auto& p) { p.render_layer = 4; }), 1, std::nullopt},
        {"a select list nobody's owner is in", with([](auto& p) { p.select = {"e1"}; }), 0,
         std::nullopt},
        {"a select list naming the tile's owner", with([](auto& p) {
             p.select = {"e1", "left"};
         }),
         1, std::nullopt},
        {"another debug channel", with([](auto& p) { p.debug_channel = 3; }), 0, std::nullopt},
        {"a material without pipelines", with([](auto& p) { p.effect = "compiling"; }), 0,
         "[geometrypass] material 'compiling' (phase AfterLighting) has no pipeline for any "
         "vertex layout — create it with renderer.material.create and pass its handle/key as "
         "`material`. Pass skipped."},
        {"no material", with([](auto& p) { p.effect.reset(); }), 0,
         "[geometrypass] geometry pass at phase AfterLighting has no `material` — set `material` "
         "in the enqueue spec to a renderer.material.create handle (or its key). Pass skipped."},
        {"a missing output", with([](auto& p) { p.output = "nowhere"; }), 0,
         "[geometrypass] output RT 'nowhere' not found at phase AfterLighting — pass skipped"},
        {"a shader's name", with([](auto& p) { p.effect = kErrorShader; }), 1, std::nullopt},
        // Its pipelines exist, but no object drew it without a material: it has no group(1).
        {"a shader without a material group", with([](auto& p) { p.effect = "flat"; }), 0,
         "[geometrypass] 'flat' (phase AfterLighting) has no material bind group to draw with — "
         "pass skipped"},
    };
    for (const auto& c : cases) {
        queue.passes = {c.pass, drawing};
        EXPECT_EQ(pass_draws(), c.draws + 1) << c.what;
        const std::vector<std::string> warned = take_warnings();
        if (c.warning)
            EXPECT_EQ(warned, (std::vector<std::string>{*c.warning})) << c.what;
        else
            EXPECT_TRUE(warned.empty()) << c.what << ": " << (warned.empty() ? "" : warned[0]);
        EXPECT_EQ(tile_pixel(pixels_of("into"), 0), (std::array<int, 4>{0, 255, 0, 255}))
            << c.what << ": the next pass still draws";
    }
    // A channel the pass could draw for is drawable; it is served only by its own camera.
    EXPECT_EQ(queue.channels->drawable, (std::set<std::uint32_t>{3}));
    EXPECT_TRUE(queue.channels->served.empty());
    params.debug_channel = 3;
    queue.passes = {with([](auto& p) { p.debug_channel = 3; })};
    EXPECT_EQ(pass_draws(), 1u);
    EXPECT_EQ(queue.channels->served, (std::set<std::uint32_t>{3}));
    // Channel 0 joins neither set, and a pass that cannot draw marks nothing.
    queue.channels->drawable.clear();
    queue.channels->served.clear();
    params.debug_channel = 0;
    queue.passes = {with([](auto& p) { p.debug_channel = 0; }), with([](auto& p) {
                        p.debug_channel = 5;
                        p.effect = "compiling";
                    })};
    EXPECT_EQ(pass_draws(), 1u);
    take_warnings();
    EXPECT_TRUE(queue.channels->drawable.empty());
    EXPECT_TRUE(queue.channels->served.empty());
}

// The objects a pass draws, called on one view directly: hidden ones, those outside the
// camera's layers or the pass's selection, and those without a mesh or slot are left out.
TEST_F(ScriptGeometryPassTest, APassDrawsTheVisibleSelectedObjectsOfTheCamerasLayers) {
    frame();  // the per-slot records the draws read
    RendererState& state = *renderer->state;
    auto object = [](std::optional<std::string> owner, auto change) {
        RenderObjectInfo info;
        info.mesh_guid = "tile";
        info.slot = 0;
        info.owner_entity_id = std::move(owner);
        change(info);
        return info;
    };
    const std::vector<RenderObjectInfo> objects = {
        object("a", [](auto&) {}),
        object("b", [](auto& o) { o.layer_mask = 2; }),
        object("c", [](auto& o) { o.hidden = true; }),
        object(std::nullopt, [](auto&) {}),
        object("d", [](auto& o) { o.slot = kInvalidSlot; }),
        object("e", [](auto& o) { o.mesh_guid = "unknown"; }),
        object("f", [](auto& o) { o.mesh_guid.reset(); }),
    };
    const OffscreenTarget& into = targets.offscreen_targets.at("into");
    const struct {
        std::vector<std::string> select;
        std::uint32_t layer_mask;
        std::uint64_t draws;
    } cases[] = {{{}, 1, 2}, {{}, 3, 3}, {{"a", "b"}, 1, 1}, {{"b", "c"}, 3, 1}, {{"zz"}, ~0u, 0}};
    for (const auto& c : cases) {
        auto pass = geometry_pass("green");
        pass.select = c.select;
        queue.passes = {pass};
        GeometryPassView view{objects,         &targets,         into.format, into.color_view,
                              into.depth_view, into.motion_view, c.layer_mask};
        FrameStats stats;
        auto encoder = gpu::create_command_encoder(state.device);
        run_script_geometry_passes(state, renderer_scene_passes(state).materials, queue, view,
                                   encoder, stats);
        auto commands = gpu::finish(encoder);
        ASSERT_TRUE(commands) << commands.error();
        ASSERT_TRUE(gpu::queue_submit(state.queue, *commands));
        EXPECT_EQ(stats.draw_calls, c.draws) << c.layer_mask << " " << c.select.size();
        EXPECT_EQ(stats.instances, c.draws);
    }
    EXPECT_TRUE(take_warnings().empty());
}

}  // namespace
}  // namespace vorn::engine
