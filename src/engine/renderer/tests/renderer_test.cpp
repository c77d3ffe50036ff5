// The renderer on the machine's adapter (the software driver in CI) with the validation layer
// on: its construction, a frame that draws the built-in cube with the error shader into the
// headless framebuffer, screenshots, shaders that do not translate, and the mesh slabs.

#include "vorn_engine/accel_structures.hpp"
#include "vorn_engine/frame_render.hpp"
#include "vorn_engine/hierarchy.hpp"
#include "vorn_engine/input_resource.hpp"
#include "vorn_engine/material_registry.hpp"
#include "vorn_engine/oit.hpp"
#include "vorn_engine/point_shadows.hpp"
#include "vorn_engine/renderer_state.hpp"
#include "vorn_engine/scene_extraction.hpp"
#include "vorn_engine/scene_lighting.hpp"
#include "vorn_engine/scene_passes.hpp"
#include "vorn_engine/script_compute.hpp"
#include "vorn_engine/shader_registry.hpp"
#include "vorn_engine/skinning_prepass.hpp"
#include "vorn_engine/texture_cache.hpp"
#include "vorn_engine/world_resources.hpp"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>

#include <stb/stb_image.h>
#include <ecs/transform.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>
#include <gpu/gpu.hpp>
#include <vorn_components/camera.hpp>
#include <vorn_components/hierarchy.hpp>
#include <vorn_components/identity.hpp>
#include <vorn_components/rendering.hpp>
#include <vorn_engine/builtin_primitives.hpp>
#include <vorn_log/filter.hpp>
#include <vorn_log/ring.hpp>
#include <vorn_luau/luau_vm.hpp>
#include <vorn_profiling/profiling.hpp>
#include <vorn_scripting/binding_modules.hpp>
#include <vorn_scripting/ffi_callbacks/compute_table.hpp>
#include <vorn_scripting/ffi_callbacks/core_globals.hpp>
#include <vorn_scripting/ffi_callbacks/global_registration.hpp>
#include <vorn_scripting/ffi_callbacks/render_effect_tables.hpp>
#include <vorn_scripting/ffi_callbacks/rendering_table.hpp>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <set>

namespace vorn::engine {
namespace {

struct Rgba {
    int r = 0, g = 0, b = 0, a = 0;
};

StandardMeshData builtin_mesh(std::string_view name) {
    for (const BuiltinPrimitive& primitive : builtin_primitives()) {
        if (primitive.name != name) continue;
        mesh::MeshModel model = primitive.generate();
        StandardMeshData out;
        for (const mesh::MeshVertex& v : model.meshes.at(0).vertices) {
            StandardMeshData::Vertex vertex;
            vertex.position = {v.position.x, v.position.y, v.position.z};
            vertex.normal = {v.normal.x, v.normal.y, v.normal.z};
            vertex.uv = {v.uv.x, v.uv.y};
            vertex.color = {v.color.r, v.color.g, v.color.b, v.color.a};
            out.vertices.push_back(vertex);
        }
        out.indices = model.meshes.at(0).indices;
        return out;
    }
    return {};
}

class RendererTest : public ::testing::Test {
  protected:
    static constexpr std::uint32_t kSize = 256;

    // One device for the suite: making one costs more than most cases, and each case still
    // starts from a renderer, a target and validation errors of its own.
    static void SetUpTestSuite() {
        // Unloading the software driver or the validation layer makes LeakSanitizer report
        // their own allocations; keeping them loaded avoids that.
        dlopen("libvulkan_lvp.so", RTLD_NOW | RTLD_NODELETE);
        dlopen("libVkLayer_khronos_validation.so", RTLD_NOW | RTLD_NODELETE);
        gpu_instance(true);
        std::string error;
        auto adapter = request_adapter(&error);
        ASSERT_TRUE(adapter) << error;
        DeviceBundle bundle;
        RenderError render_error;
        ASSERT_TRUE(create_gpu_device(*adapter, "Headless Device", &bundle, &render_error))
            << render_error.text;
        EXPECT_FALSE(bundle.video_encoder) << "the software driver has no video encode queue";
        shared_device = bundle.device;
        gpu::set_uncaptured_error_handler(shared_device->device,
                                          [](gpu::ErrorKind, const std::string& message) {
                                              std::lock_guard lock(errors_mutex);
                                              errors.push_back(message);
                                          });
    }

    static void TearDownTestSuite() { shared_device.reset(); }

    void SetUp() override {
        ASSERT_TRUE(shared_device);
        device = shared_device;
        setup.device = device;
        setup.target.width = setup.target.height = kSize;
        setup.headless_texture =
            create_headless_target(*device, kSize, kSize, &setup.headless_view);
        ASSERT_TRUE(setup.headless_texture);
    }

    void TearDown() override {
        // The case's own work, and whatever it left in flight, is done before the next one
        // shares the device; its validation errors are its own.
        if (device) gpu::poll(device->device, true);
        std::lock_guard lock(errors_mutex);
        for (const std::string& message : errors)
            ADD_FAILURE() << "GPU validation: " << message;
        errors.clear();
    }

    void make_renderer() {
        RenderError error;
        ASSERT_TRUE(renderer_new(setup, &renderer, &error)) << render_error_debug(error);
    }

    // A renderer with "skinned cube": the cube wholly bound to joint 0 of node slot 0, whose
    // matrix lifts it by 3 along y (well above the front view's centre); its pre-pass made.
    SkinningPrePass* make_renderer_with_lifted_skinned_cube(StandardMeshData& mesh) {
        make_renderer();
        if (!renderer) return nullptr;
        RendererState& state = *renderer->state;
        mesh = builtin_mesh("cube");
        for (auto& v : mesh.vertices)
            v.weights = {1, 0, 0, 0};
        EXPECT_TRUE(upload_mesh(*renderer, "skinned cube", mesh));
        state.node_slots.slots = {NodeSlot{0, 0, 1, 1}};
        const Matrix4 lift{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 3, 0, 1};
        EXPECT_TRUE(upload_joint_matrices(state, 0, std::vector<Matrix4>{lift}));
        auto skinning = ensure_skinning_prepass(state);
        if (!skinning) ADD_FAILURE() << skinning.error();
        return skinning ? *skinning : nullptr;
    }

    // A camera 3 units in front of the cube looking down -z at (0.25, 0.25): the centre of
    // the image lies inside one checker cell of the cube's front face.
    static FrameRenderParams front_view() {
        FrameRenderParams params;
        params.camera.position = {0.25f, 0.25f, 3.0f};
        params.clear_color = {0.1f, 0.2f, 0.3f, 1.0f};
        return params;
    }

    static RenderScene one_cube(const std::string& shader) {
        RenderScene scene;
        scene.renderables.push_back({.mesh = "cube", .shader = shader});
        return scene;
    }

    // The built-in shaders and a prepared rough grey "grey" on the standard surface.
    void prepare_grey_standard(ShaderRegistry& shaders, MaterialRegistry& materials) {
        RendererState& state = *renderer->state;
        register_builtin_shaders(shaders);
        MaterialDefinition grey;
        grey.name = "grey";
        grey.shader = "standard";
        grey.properties["base_color"] = {PropertyValue::Vec4{0.6f, 0.6f, 0.6f, 1.0f}};
        grey.properties["roughness"] = {0.8f};
        ASSERT_TRUE(materials.register_material(grey));
        while (prepare_dirty_materials(state, renderer_scene_passes(state), shaders, materials) >
               0) {
        }
    }

    std::vector<std::uint8_t> pixels() {
        auto read = read_output_pixels(*renderer);
        EXPECT_TRUE(read) << (read ? "" : read.error());
        return read ? *read : std::vector<std::uint8_t>{};
    }

    static Rgba at(const std::vector<std::uint8_t>& image, std::uint32_t width, std::uint32_t x,
                   std::uint32_t y) {
        const std::uint8_t* p = &image.at((std::size_t{y} * width + x) * 4);
        return {p[0], p[1], p[2], p[3]};
    }

    static void expect_clear_corners_and_magenta_centre(const std::vector<std::uint8_t>& image,
                                                        std::uint32_t size) {
        ASSERT_EQ(image.size(), std::size_t{size} * size * 4);
        for (auto [x, y] :
             {std::pair{2u, 2u}, {size - 3, 2u}, {2u, size - 3}, {size - 3, size - 3}}) {
            Rgba c = at(image, size, x, y);
            EXPECT_NEAR(c.r, 26, 1) << "corner " << x << "," << y;
            EXPECT_NEAR(c.g, 51, 1) << "corner " << x << "," << y;
            EXPECT_NEAR(c.b, 77, 1) << "corner " << x << "," << y;
            EXPECT_EQ(c.a, 255);
        }
        Rgba centre = at(image, size, size / 2, size / 2);
        EXPECT_EQ(centre.r, 255);
        EXPECT_EQ(centre.g, 0);
        EXPECT_EQ(centre.b, 255);
        EXPECT_EQ(centre.a, 255);
    }

    static inline std::shared_ptr<GpuDevice> shared_device;
    static inline std::mutex errors_mutex;
    static inline std::vector<std::string> errors;
    std::shared_ptr<GpuDevice> device;
    RendererSetup setup;
    std::shared_ptr<Renderer> renderer;
};

TEST_F(RendererTest, StartsWithErrorPipelinesCompleteGroupZeroAndSmallBuffers) {
    std::vector<std::string> lines;
    log::set_log_listener([&](const log::LogEntry& entry) { lines.push_back(entry.message); });
    make_renderer();
    log::set_log_listener(nullptr);
    ASSERT_TRUE(renderer && renderer->state);
    const RendererState& state = *renderer->state;
    EXPECT_TRUE(renderer->headless);
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "\u2713 Renderer initialized successfully (headless)"),
              lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "\u2713 Error pipeline created (magenta fallback, forward + deferred)"),
              lines.end());

    // Both pools and both base variant keys, forward and G-buffer, before any shader exists.
    for (VertexPool pool : kVertexPools) {
        for (PipelineFamily family : {PipelineFamily::Forward, PipelineFamily::GBuffer})
            EXPECT_TRUE(get_pipeline(state.pipeline_manager, kErrorShader,
                                     state.surface_config.format, RenderState{},
                                     pool == VertexPool::PackedStatic, family))
                << vertex_pool_name(pool) << " family " << static_cast<int>(family);
    }
    EXPECT_TRUE(state.uniform_bind_group);
    EXPECT_EQ(gpu::buffer_size(state.uniform_buffer), 480u);
    EXPECT_EQ(gpu::buffer_size(state.default_material_uniform_buffer), 192u);
    // Every shader known at start-up has its own default material group.
    EXPECT_EQ(default_uniform_size(state.material_bind_groups, kErrorShader), 192u);
    EXPECT_TRUE(state.material_bind_groups.default_groups.contains(kErrorShader));
    EXPECT_EQ(gpu::buffer_size(state.objects.object_transforms), 64u);
    EXPECT_EQ(gpu::buffer_size(state.objects.visibility), 64u);
    EXPECT_EQ(gpu::buffer_size(state.mesh_slabs.lightmap_uv_buffers.at(92)), 364720u);
    EXPECT_EQ(gpu::buffer_size(state.mesh_slabs.lightmap_uv_buffers.at(32)), 1048576u);
    EXPECT_EQ(gpu::texture_descriptor(state.shadow_cascades.texture).format,
              gpu::TextureFormat::Depth24Plus);
    EXPECT_EQ(gpu::texture_descriptor(state.msaa.texture).sample_count, 1u);
}

TEST_F(RendererTest, DefaultMaterialPlacesItsLastFieldAtOffset184) {
    auto bytes = default_standard_material_bytes();
    ASSERT_EQ(bytes.size(), 192u);
    float occlusion_strength = 0, ior = 0;
    std::memcpy(&occlusion_strength, bytes.data() + 184, 4);
    std::memcpy(&ior, bytes.data() + 128, 4);
    EXPECT_EQ(occlusion_strength, 1.0f);
    EXPECT_EQ(ior, 1.5f);
}

TEST_F(RendererTest, CubeWithTheErrorShaderIsMagentaOnTheClearColour) {
    make_renderer();
    ASSERT_TRUE(upload_mesh(*renderer, "cube", builtin_mesh("cube")));
    SystemProfiler profiler;
    auto drawn = renderer_frame(*renderer, one_cube(kErrorShader), front_view(), &profiler);
    ASSERT_TRUE(drawn) << drawn.error();
    EXPECT_EQ(drawn->draw_calls, 1u);
    EXPECT_EQ(drawn->instances, 1u);
    expect_clear_corners_and_magenta_centre(pixels(), kSize);

    std::vector<std::string> labels;
    for (const auto& [label, stat] : profiler.snapshot())
        labels.push_back(label);
    for (const char* stage : {"recreate_bind_group", "present_wait", "pre_graph", "graph.MainPass",
                              "graph_execute", "scene_submit", "present"})
        EXPECT_NE(std::find(labels.begin(), labels.end(),
                            std::string("system.schedule.render.render_frame.") + stage),
                  labels.end())
            << stage;
}

// A cube a script made in compute buffers draws through the main pass like an uploaded one: the
// batch mirrors it into the slabs, without a read-back.
TEST_F(RendererTest, ACubeMadeInComputeBuffersDrawsLikeAnUploadedOne) {
    make_renderer();
    const StandardMeshData cube = builtin_mesh("cube");
    const auto vertex_bytes = standard_vertex_bytes(cube);
    const auto* vertices = reinterpret_cast<const std::uint8_t*>(vertex_bytes.data());
    const auto* indices = reinterpret_cast<const std::uint8_t*>(cube.indices.data());
    const auto vertex_count = static_cast<std::uint32_t>(cube.vertices.size());
    const auto index_count = static_cast<std::uint32_t>(cube.indices.size());
    using namespace compute;
    run_script_compute_batch(
        *renderer, {CreateBuffer{"cube_vertices", vertex_bytes.size(), true},
                    CreateBuffer{"cube_indices", index_count * 4u, false, true},
                    WriteBuffer{"cube_vertices", 0, {vertices, vertices + vertex_bytes.size()}},
                    WriteBuffer{"cube_indices", 0, {indices, indices + index_count * 4u}},
                    CreateMeshFromBuffers{"cube", "cube_vertices", "cube_indices", std::nullopt,
                                          vertex_count, index_count}});
    ASSERT_TRUE(renderer->state->gpu_meshes.contains("cube"));
    SystemProfiler profiler;
    auto drawn = renderer_frame(*renderer, one_cube(kErrorShader), front_view(), &profiler);
    ASSERT_TRUE(drawn) << drawn.error();
    EXPECT_EQ(drawn->draw_calls, 1u);
    expect_clear_corners_and_magenta_centre(pixels(), kSize);
}

// DEBUG lines that a call writes (DEBUG passes only while the console floor admits it).
std::vector<std::string> debug_lines_logged(const std::function<void()>& run) {
    const std::string level = "DEBUG";
    log::set_console_level_floor(level);
    std::vector<std::string> lines;
    log::set_log_listener([&](const log::LogEntry& entry) {
        if (entry.level == level) lines.push_back(entry.message);
    });
    run();
    log::set_log_listener(nullptr);
    log::set_console_level_floor("INFO");
    return lines;
}

TEST_F(RendererTest, WithoutAStartTheLoadingScreenNeverDraws) {
    make_renderer();
    ASSERT_TRUE(upload_mesh(*renderer, "cube", builtin_mesh("cube")));
    const LoadingScreen& screen = renderer->state->loading_screen;
    EXPECT_TRUE(screen.module);
    EXPECT_FALSE(screen.pipeline) << "made by the first loading frame";
    EXPECT_EQ(gpu::buffer_size(screen.uniform_buffer), 16u);
    EXPECT_EQ(screen.written, (LoadingUniform{0, 0, float(kSize), float(kSize)}));
    EXPECT_EQ(screen.loading_hold_frames, 60u);
    ASSERT_TRUE(renderer_frame(*renderer, one_cube(kErrorShader), front_view(), nullptr));
    EXPECT_FALSE(screen.last_draw);
    EXPECT_FALSE(screen.pipeline);
    expect_clear_corners_and_magenta_centre(pixels(), kSize);
}

TEST_F(RendererTest, ADirectLoadingFrameReplacesTheSceneUntilTheHoldEnds) {
    make_renderer();
    ASSERT_TRUE(upload_mesh(*renderer, "cube", builtin_mesh("cube")));
    LoadingScreen& screen = renderer->state->loading_screen;
    start_loading_screen(*renderer, 7);
    screen.loading_hold_frames = 2;
    std::vector<std::string> notices = debug_lines_logged([&] {
        for (int i = 0; i < 2; ++i) {
            auto drawn = renderer_frame(*renderer, one_cube(kErrorShader), front_view(), nullptr);
            ASSERT_TRUE(drawn) << drawn.error();
            EXPECT_TRUE(drawn->presented);
            EXPECT_EQ(drawn->draw_calls, 0u) << "no scene draws under the loading screen";
        }
    });
    EXPECT_EQ(std::count(notices.begin(), notices.end(), "Render: showing loading screen"), 1);
    ASSERT_TRUE(screen.last_draw);
    EXPECT_EQ(screen.last_draw->frame, 2u);
    EXPECT_EQ(screen.written, (LoadingUniform{2, 7, float(kSize), float(kSize)}));

    // The animation covers the whole image, opaque, and is not one flat colour.
    auto image = pixels();
    ASSERT_EQ(image.size(), std::size_t{kSize} * kSize * 4);
    std::set<std::array<int, 3>> colours;
    for (std::uint32_t y = 0; y < kSize; y += 16)
        for (std::uint32_t x = 0; x < kSize; x += 16) {
            Rgba c = at(image, kSize, x, y);
            EXPECT_EQ(c.a, 255);
            colours.insert({c.r, c.g, c.b});
        }
    EXPECT_GT(colours.size(), 16u);

    // The hold is over: the scene is back.
    ASSERT_TRUE(renderer_frame(*renderer, one_cube(kErrorShader), front_view(), nullptr));
    expect_clear_corners_and_magenta_centre(pixels(), kSize);
    EXPECT_FALSE(screen.loading_shown);
}

TEST_F(RendererTest, TheLoadingAnimationIsTheSameForTheSameFrameAndSeed) {
    make_renderer();
    start_loading_screen(*renderer, 5);
    ASSERT_TRUE(renderer_frame(*renderer, {}, front_view(), nullptr));
    auto first = pixels();
    start_loading_screen(*renderer, 5);
    renderer->state->loading_screen.loading_frame = 0;
    ASSERT_TRUE(renderer_frame(*renderer, {}, front_view(), nullptr));
    EXPECT_EQ(pixels(), first);
}

TEST_F(RendererTest, AResizeBetweenLoadingFramesDrawsAtTheNewResolution) {
    make_renderer();
    LoadingScreen& screen = renderer->state->loading_screen;
    start_loading_screen(*renderer);
    ASSERT_TRUE(renderer_frame(*renderer, {}, front_view(), nullptr));
    resize_renderer(*renderer, 128, 64);
    ASSERT_TRUE(renderer_frame(*renderer, {}, front_view(), nullptr));
    EXPECT_EQ(screen.written, (LoadingUniform{2, 0, 128.0f, 64.0f}));
    ASSERT_TRUE(screen.last_draw);
    EXPECT_EQ(screen.last_draw->width, 128u);
    EXPECT_EQ(screen.last_draw->height, 64u);
}

TEST_F(RendererTest, TheLoadingScreenDrawsIntoTheGameTargetAndAnnouncesEveryFrame) {
    make_renderer();
    ASSERT_TRUE(upload_mesh(*renderer, "cube", builtin_mesh("cube")));
    FrameSources sources;
    sources.target = create_headless_target(*device, kSize, kSize, &sources.target_view);
    ASSERT_TRUE(sources.target);
    start_loading_screen(*renderer);
    std::vector<std::string> notices = debug_lines_logged([&] {
        for (int i = 0; i < 2; ++i) {
            auto drawn =
                renderer_frame(*renderer, one_cube(kErrorShader), front_view(), nullptr, sources);
            ASSERT_TRUE(drawn) << drawn.error();
            EXPECT_FALSE(drawn->presented);
        }
    });
    EXPECT_EQ(std::count(notices.begin(), notices.end(), "Render: showing loading screen"), 2);
    // The output keeps what it had: the frame went to the game target only.
    EXPECT_FALSE(renderer->state->current_output);
}

TEST_F(RendererTest, UnderARenderScaleTheSceneIsDrawnSmallAndStretchedOverTheOutput) {
    make_renderer();
    ASSERT_TRUE(upload_mesh(*renderer, "cube", builtin_mesh("cube")));
    RendererState& state = *renderer->state;
    struct Case {
        double scale;
        RenderTargetMode mode;
        std::uint32_t side;
    };
    for (const Case& c : {Case{1.0, RenderTargetMode::Direct, kSize},
                          Case{0.5, RenderTargetMode::Scaled, kSize / 2},
                          Case{0.25, RenderTargetMode::Scaled, kSize / 4},
                          Case{1.0, RenderTargetMode::Direct, kSize}}) {
        SCOPED_TRACE(c.scale);
        FrameRenderParams params = front_view();
        choose_target_mode(params, state, false, c.scale);
        EXPECT_EQ(params.target_mode, c.mode);
        EXPECT_EQ(params.target_width, c.side);
        EXPECT_EQ(params.target_height, c.side);
        auto drawn = renderer_frame(*renderer, one_cube(kErrorShader), params, nullptr);
        ASSERT_TRUE(drawn) << drawn.error();
        EXPECT_TRUE(drawn->presented);
        // The whole output shows the scene at every scale, never a corner of it.
        expect_clear_corners_and_magenta_centre(pixels(), kSize);
        if (c.mode == RenderTargetMode::Scaled) {
            EXPECT_EQ(state.game_targets.width, c.side);
            EXPECT_EQ(state.game_targets.height, c.side);
        }
    }
}

TEST_F(RendererTest, OutsideDirectModeALoadingFrameGoesOnToTheCursor) {
    make_renderer();
    ASSERT_TRUE(upload_mesh(*renderer, "cube", builtin_mesh("cube")));
    RendererState& state = *renderer->state;
    for (const RenderTargetMode mode : {RenderTargetMode::Scaled, RenderTargetMode::Viewport}) {
        SCOPED_TRACE(mode == RenderTargetMode::Scaled ? "scaled" : "viewport");
        FrameRenderParams params = front_view();
        if (mode == RenderTargetMode::Viewport) {
            ASSERT_TRUE(ensure_game_render_target(*renderer, 96, 64));
            choose_target_mode(params, state, true);
        } else {
            choose_target_mode(params, state, false, 0.5);
        }
        ASSERT_EQ(params.target_mode, mode);
        params.cursor_model = FrameRenderParams::CursorModel{"cursor-model:cube", "cube"};
        params.cursor_target_size = {32, 32};
        start_loading_screen(*renderer, 3);
        state.loading_screen.last_draw.reset();
        auto drawn = renderer_frame(*renderer, one_cube(kErrorShader), params, nullptr);
        ASSERT_TRUE(drawn) << drawn.error();
        EXPECT_TRUE(drawn->presented);
        EXPECT_EQ(drawn->draw_calls, 0u) << "no scene draws under the loading screen";
        ASSERT_TRUE(state.loading_screen.last_draw);
        ASSERT_TRUE(state.cursor_instance) << "the cursor is drawn over a loading frame too";
        auto cursor = read_texture_pixels(state, state.cursor_targets.color.texture);
        ASSERT_TRUE(cursor) << cursor.error();
        EXPECT_EQ(at(*cursor, 32, 16, 16).a, 255);

        // The loading animation went to the game target; in Scaled mode it is stretched over
        // the output, in Viewport mode the output around the widget is cleared.
        auto game = read_texture_pixels(state, state.game_targets.color.texture);
        ASSERT_TRUE(game) << game.error();
        std::set<std::array<int, 3>> colours;
        for (std::uint32_t y = 0; y < state.game_targets.height; y += 8)
            for (std::uint32_t x = 0; x < state.game_targets.width; x += 8) {
                const Rgba c = at(*game, state.game_targets.width, x, y);
                colours.insert({c.r, c.g, c.b});
            }
        EXPECT_GT(colours.size(), 8u);
        const auto output = pixels();
        const Rgba corner = at(output, kSize, 2, 2);
        if (mode == RenderTargetMode::Viewport) {
            EXPECT_EQ(corner.r + corner.g + corner.b, 0);
        } else {
            EXPECT_FALSE(std::abs(corner.r - 26) <= 1 && std::abs(corner.g - 51) <= 1 &&
                         std::abs(corner.b - 77) <= 1)
                << "the scene's clear colour";
        }
        EXPECT_EQ(corner.a, 255);
    }
}

TEST_F(RendererTest, AFrameWithGuiOutputShowsTheSceneInsteadOfTheLoadingScreen) {
    make_renderer();
    ASSERT_TRUE(upload_mesh(*renderer, "cube", builtin_mesh("cube")));
    renderer->frame_overlay = [](const gpu::Device&, const gpu::CommandEncoder&,
                                 const gpu::TextureView&, gpu::TextureFormat, std::uint32_t,
                                 std::uint32_t) -> Result<void> { return {}; };
    start_loading_screen(*renderer);
    ASSERT_TRUE(renderer_frame(*renderer, one_cube(kErrorShader), front_view(), nullptr));
    EXPECT_FALSE(renderer->state->loading_screen.last_draw);
    expect_clear_corners_and_magenta_centre(pixels(), kSize);
}

TEST_F(RendererTest, ShaderThatDoesNotTranslateDrawsWithTheErrorShader) {
    make_renderer();
    ASSERT_TRUE(upload_mesh(*renderer, "cube", builtin_mesh("cube")));
    EXPECT_FALSE(register_shader(*renderer, "broken", "fn vs_main( -> {"));
    EXPECT_TRUE(renderer->state->pipeline_manager.failed_shaders.contains("broken"));
    auto drawn = renderer_frame(*renderer, one_cube("broken"), front_view(), nullptr);
    ASSERT_TRUE(drawn) << drawn.error();
    expect_clear_corners_and_magenta_centre(pixels(), kSize);
}

TEST_F(RendererTest, CameraWithoutAFiniteViewProjectionIsReportedEveryFrameAndTheFrameGoesOn) {
    make_renderer();
    ASSERT_TRUE(upload_mesh(*renderer, "cube", builtin_mesh("cube")));
    const std::string message = "[Camera] View-projection matrix contains NaN or Infinity!";
    FrameRenderParams broken = front_view();
    broken.camera.position[0] = std::numeric_limits<float>::quiet_NaN();
    for (const auto& [params, reported] :
         {std::pair{broken, true}, std::pair{broken, true}, std::pair{front_view(), false}}) {
        ::testing::internal::CaptureStderr();
        auto drawn = renderer_frame(*renderer, one_cube(kErrorShader), params, nullptr);
        std::string output = ::testing::internal::GetCapturedStderr();
        ASSERT_TRUE(drawn) << drawn.error();
        EXPECT_EQ(output.find(message) != std::string::npos, reported) << output;
    }
}

TEST_F(RendererTest, ScreenshotWritesAPngOfTheFrame) {
    make_renderer();
    ASSERT_TRUE(upload_mesh(*renderer, "cube", builtin_mesh("cube")));
    auto folder =
        std::filesystem::temp_directory_path() / ("vorn_screenshot_" + std::to_string(::getpid()));
    std::filesystem::remove_all(folder);
    const std::string path = (folder / "nested" / "frame.png").string();  // folder made first
    request_screenshot(*renderer, path);
    ASSERT_TRUE(renderer_frame(*renderer, one_cube(kErrorShader), front_view(), nullptr));
    EXPECT_FALSE(renderer->state->pending_screenshot) << "the request is consumed";

    int width = 0, height = 0, channels = 0;
    stbi_uc* decoded = stbi_load(path.c_str(), &width, &height, &channels, 4);
    ASSERT_NE(decoded, nullptr) << "no PNG at " << path;
    std::vector<std::uint8_t> image(decoded, decoded + std::size_t(width) * height * 4);
    stbi_image_free(decoded);
    ASSERT_EQ(width, static_cast<int>(kSize));
    ASSERT_EQ(height, static_cast<int>(kSize));
    expect_clear_corners_and_magenta_centre(image, kSize);
    std::filesystem::remove_all(folder);
}

// Headless, a frame nothing takes is left undrawn, while what scripts read of the camera
// still follows it; each kind of taker gets the frame drawn, and a screenshot asked for after
// skipped frames is of a frame drawn for it, not of the last one drawn before them.
TEST_F(RendererTest, AHeadlessFrameIsDrawnOnlyForWhatTakesIt) {
    make_renderer();
    ASSERT_TRUE(upload_mesh(*renderer, "cube", builtin_mesh("cube")));
    renderer->draw_untaken_frames = false;
    const RenderScene scene = one_cube(kErrorShader);
    FrameRenderParams params = front_view();
    renderer->frame_wanted = true;
    ASSERT_TRUE(renderer_frame(*renderer, scene, params, nullptr));
    renderer->frame_wanted = false;
    expect_clear_corners_and_magenta_centre(pixels(), kSize);

    // Green clear, camera moved: nothing takes these frames.
    params.clear_color = {0.0f, 1.0f, 0.0f, 1.0f};
    params.camera.position = {0.25f, 0.25f, 4.0f};
    for (int frame = 0; frame < 3; ++frame) {
        auto drawn = renderer_frame(*renderer, scene, params, nullptr);
        ASSERT_TRUE(drawn) << drawn.error();
        EXPECT_TRUE(drawn->skipped);
    }
    EXPECT_NEAR(at(pixels(), kSize, 2, 2).g, 51, 1) << "the undrawn frames left the image as it was";
    ASSERT_TRUE(renderer->main_camera_position);
    EXPECT_EQ((*renderer->main_camera_position)[2], 4.0f);

    struct Taker {
        const char* name;
        std::function<void(FrameSources&)> take;
    };
    const std::vector<Taker> takers = {
        {"a recording", [&](FrameSources&) { renderer->frame_wanted = true; }},
        {"script GPU work", [](FrameSources& sources) { sources.script_gpu_work = true; }},
    };
    for (const Taker& taker : takers) {
        params.clear_color = {0.0f, 0.0f, 1.0f, 1.0f};
        FrameSources sources;
        taker.take(sources);
        auto drawn = renderer_frame(*renderer, scene, params, nullptr, sources);
        renderer->frame_wanted = false;
        ASSERT_TRUE(drawn) << drawn.error();
        EXPECT_FALSE(drawn->skipped) << taker.name;
        EXPECT_EQ(at(pixels(), kSize, 2, 2).b, 255) << taker.name;
        // Undrawn again: a red clear stays unseen.
        params.clear_color = {1.0f, 0.0f, 0.0f, 1.0f};
        ASSERT_TRUE(renderer_frame(*renderer, scene, params, nullptr));
        EXPECT_EQ(at(pixels(), kSize, 2, 2).r, 0) << taker.name;
    }

    auto folder =
        std::filesystem::temp_directory_path() / ("vorn_taken_" + std::to_string(::getpid()));
    std::filesystem::remove_all(folder);
    const std::string path = (folder / "capture.png").string();
    request_screenshot(*renderer, path);
    auto drawn = renderer_frame(*renderer, scene, params, nullptr);
    ASSERT_TRUE(drawn) << drawn.error();
    EXPECT_FALSE(drawn->skipped);
    int width = 0, height = 0, channels = 0;
    stbi_uc* decoded = stbi_load(path.c_str(), &width, &height, &channels, 4);
    ASSERT_NE(decoded, nullptr) << "no PNG at " << path;
    EXPECT_EQ(decoded[0], 255) << "the capture shows the red of the frame drawn for it";
    EXPECT_EQ(decoded[1], 0);
    stbi_image_free(decoded);
    std::filesystem::remove_all(folder);
}

TEST_F(RendererTest, ScreenshotFailuresAreErrorsNotCrashes) {
    std::vector<std::uint8_t> two_pixels(8, 255);
    EXPECT_FALSE(write_image_file("/tmp/vorn_bad.png", 3, 1, two_pixels));
    EXPECT_FALSE(write_image_file("/tmp/vorn_shot.unknown-format", 2, 1, two_pixels));
    EXPECT_FALSE(write_image_file("/proc/vorn/shot.png", 2, 1, two_pixels));
}

TEST_F(RendererTest, ResizedHeadlessTargetDrawsAtItsNewSize) {
    make_renderer();
    ASSERT_TRUE(upload_mesh(*renderer, "cube", builtin_mesh("cube")));
    resize_renderer(*renderer, 128, 128);
    resize_renderer(*renderer, 0, 0);  // minimised: nothing changes
    ASSERT_TRUE(renderer_frame(*renderer, one_cube(kErrorShader), front_view(), nullptr));
    expect_clear_corners_and_magenta_centre(pixels(), 128);
}

TEST_F(RendererTest, HiZPyramidFollowsTheRendererSizeWithAViewPerMip) {
    make_renderer();
    ASSERT_TRUE(upload_mesh(*renderer, "cube", builtin_mesh("cube")));
    struct Case {
        std::uint32_t width, height, mips;
    };
    gpu::Texture previous;
    for (const Case& c :
         {Case{kSize, kSize, 9}, Case{kSize, kSize, 9}, Case{100, 37, 7}, Case{1, 1, 1}}) {
        resize_renderer(*renderer, c.width, c.height);
        ASSERT_TRUE(renderer_frame(*renderer, one_cube(kErrorShader), front_view(), nullptr));
        const auto& hi_z = renderer->state->hi_z;
        ASSERT_TRUE(hi_z.texture);
        const gpu::TextureDescriptor& d = gpu::texture_descriptor(hi_z.texture);
        EXPECT_EQ(d.size.width, c.width);
        EXPECT_EQ(d.size.height, c.height);
        EXPECT_EQ(d.mip_level_count, c.mips);
        EXPECT_EQ(d.format, gpu::TextureFormat::R32Float);
        EXPECT_EQ(hi_z.mips.size(), c.mips);
        EXPECT_TRUE(hi_z.all_mips);
        // The same size keeps the pyramid; another size makes a new one.
        EXPECT_EQ(hi_z.texture == previous, c.width == kSize && previous != nullptr);
        previous = hi_z.texture;
    }
}

// The first `count` floats or words of a renderer buffer, copied out through a map.
template <class T>
std::vector<T> read_back(const gpu::Device& device, const gpu::Buffer& source, std::size_t count) {
    const std::uint64_t bytes = count * sizeof(T);
    auto readback = *gpu::create_buffer(
        device, {"readback", bytes, gpu::BufferUsage::MapRead | gpu::BufferUsage::CopyDst});
    auto encoder = gpu::create_command_encoder(device);
    gpu::copy_buffer_to_buffer(encoder, source, 0, readback, 0, bytes);
    auto commands = gpu::finish(encoder);
    EXPECT_TRUE(commands) << commands.error();
    EXPECT_TRUE(gpu::queue_submit(gpu::device_queue(device), *commands));
    bool mapped = false;
    gpu::map_async(readback, gpu::MapMode::Read, 0, bytes,
                   [&](gpu::MapStatus status) { mapped = status == gpu::MapStatus::Success; });
    gpu::poll(device, true);
    EXPECT_TRUE(mapped);
    std::vector<T> values(count);
    if (mapped) std::memcpy(values.data(), gpu::mapped_range(readback, 0, bytes).data(), bytes);
    gpu::unmap(readback);
    return values;
}

// The main view's sub-pixel jitter moves the drawn matrix and is named in the block, never in
// the previous matrix that motion is measured against; the debug channel is logged while set.
TEST_F(RendererTest, TheMainViewsJitterReachesItsMatrixButNotItsMotion) {
    make_renderer();
    ASSERT_TRUE(upload_mesh(*renderer, "cube", builtin_mesh("cube")));
    RendererState& state = *renderer->state;
    const auto unjittered = camera_view_projection(front_view().camera, kSize, kSize);
    struct Case {
        std::array<float, 2> jitter;
        std::uint32_t debug_channel;
        const char* logged;  // null: nothing
    };
    for (const Case& c : {Case{{0, 0}, 0, nullptr},
                          Case{{0.5f, -0.25f},
                               3,
                               "[update_uniforms] debug_channel=3 \u2192 "
                               "render_flags[2]=3"},
                          Case{{0.5f, -0.25f}, 0, nullptr}}) {
        SCOPED_TRACE(testing::Message() << c.jitter[0] << "," << c.jitter[1]);
        state.switches.projection_offset = c.jitter;
        FrameRenderParams params = front_view();
        params.debug_channel = c.debug_channel;
        const float time_before = state.shader_time;
        std::vector<std::string> lines;
        log::set_log_listener([&](const log::LogEntry& entry) {
            if (entry.message.starts_with("[update_uniforms]")) lines.push_back(entry.message);
        });
        auto drawn = renderer_frame(*renderer, one_cube(kErrorShader), params, nullptr);
        log::set_log_listener(nullptr);
        ASSERT_TRUE(drawn) << drawn.error();
        const UniformsCpu& u = state.uniforms;
        const glm::mat4 expected = glm::translate(glm::mat4(1.0f), {c.jitter[0], c.jitter[1], 0}) *
                                   glm::make_mat4(unjittered.data());
        for (int i = 0; i < 16; ++i) {
            EXPECT_FLOAT_EQ(u.view_proj[i], glm::value_ptr(expected)[i]) << i;
            EXPECT_FLOAT_EQ(u.prev_view_proj[i], unjittered[i]) << i;
        }
        EXPECT_EQ(u.taa_jitter, (std::array<float, 4>{c.jitter[0], c.jitter[1], 0, 0}));
        const glm::mat4 product =
            glm::make_mat4(u.inv_view_proj.data()) * glm::make_mat4(u.view_proj.data());
        for (int i = 0; i < 16; ++i)
            EXPECT_NEAR(glm::value_ptr(product)[i], i % 5 == 0 ? 1.0f : 0.0f, 1e-4f) << i;
        // The passes' view record holds the same three matrices, jitter and all.
        EXPECT_EQ(state.post_process.view_proj, u.view_proj);
        EXPECT_EQ(state.post_process.prev_view_proj, u.prev_view_proj);
        EXPECT_EQ(state.post_process.inv_view_proj, u.inv_view_proj);
        EXPECT_EQ(u.render_flags[2], static_cast<float>(c.debug_channel));
        EXPECT_EQ(u.time, time_before + 1.0f / 60.0f);
        EXPECT_EQ(lines,
                  c.logged ? std::vector<std::string>{c.logged} : std::vector<std::string>{});
    }
}

// Passes rebuild world positions from the frame camera block: a camera that cannot be inverted
// leaves the last usable block in place rather than handing them NaN.
TEST_F(RendererTest, ACameraThatCannotBeInvertedLeavesTheFrameCameraBlockAsItWas) {
    make_renderer();
    ASSERT_TRUE(upload_mesh(*renderer, "cube", builtin_mesh("cube")));
    const RendererState& state = *renderer->state;
    // The block is storage the shaders read and nothing copies out: a compute pass copies it.
    const gpu::Device& gpu_device = state.device;
    auto module = gpu::create_shader_module_wgsl(gpu_device, "camera copy", R"wgsl(
@group(0) @binding(0) var<storage, read> camera: array<f32, 20>;
@group(0) @binding(1) var<storage, read_write> copied: array<f32, 20>;
@compute @workgroup_size(1)
fn main() {
    for (var i = 0u; i < 20u; i++) { copied[i] = camera[i]; }
}
)wgsl");
    ASSERT_TRUE(module) << module.error();
    auto group_layout = gpu::create_bind_group_layout(
        gpu_device, {"camera copy",
                     {{0, gpu::ShaderStage::Compute, gpu::BindingType::ReadOnlyStorageBuffer},
                      {1, gpu::ShaderStage::Compute, gpu::BindingType::StorageBuffer}}});
    ASSERT_TRUE(group_layout) << group_layout.error();
    auto layout = gpu::create_pipeline_layout(gpu_device, {"camera copy", {*group_layout}});
    ASSERT_TRUE(layout) << layout.error();
    auto pipeline = gpu::create_compute_pipeline(gpu_device, {"camera copy", *layout, *module});
    ASSERT_TRUE(pipeline) << pipeline.error();
    auto copied = gpu::create_buffer(
        gpu_device, {"camera copied", 80, gpu::BufferUsage::Storage | gpu::BufferUsage::CopySrc});
    ASSERT_TRUE(copied) << copied.error();
    gpu::BindGroupDescriptor bd{"camera copy", *group_layout, {}};
    bd.entries.push_back({.binding = 0, .buffer = state.frame_camera_buffer});
    bd.entries.push_back({.binding = 1, .buffer = *copied});
    auto group = gpu::create_bind_group(gpu_device, bd);
    ASSERT_TRUE(group) << group.error();
    auto camera_block = [&] {
        auto encoder = gpu::create_command_encoder(gpu_device, {"camera copy"});
        auto pass = gpu::begin_compute_pass(encoder);
        pass.set_pipeline(*pipeline);
        pass.set_bind_group(0, *group);
        pass.dispatch_workgroups(1);
        pass.end();
        auto commands = gpu::finish(encoder);
        EXPECT_TRUE(commands) << commands.error();
        if (commands) {
            EXPECT_TRUE(gpu::queue_submit(gpu::device_queue(gpu_device), *commands));
        }
        return read_back<float>(gpu_device, *copied, 20);
    };

    ASSERT_TRUE(renderer_frame(*renderer, one_cube(kErrorShader), front_view(), nullptr));
    const std::vector<float> good = camera_block();
    ASSERT_TRUE(std::all_of(good.begin(), good.end(), [](float v) { return std::isfinite(v); }));
    FrameRenderParams not_a_number = front_view();
    not_a_number.camera.position[1] = std::numeric_limits<float>::quiet_NaN();
    FrameRenderParams no_extent = front_view();
    no_extent.camera.orthographic = true;
    no_extent.camera.ortho_height = 0.0f;
    for (const FrameRenderParams& broken : {not_a_number, no_extent}) {
        ::testing::internal::CaptureStderr();
        auto drawn = renderer_frame(*renderer, one_cube(kErrorShader), broken, nullptr);
        ::testing::internal::GetCapturedStderr();
        ASSERT_TRUE(drawn) << drawn.error();
        EXPECT_EQ(camera_block(), good);
    }
}

TEST_F(RendererTest, TheFrameSkinsTheJobsLeftForItBeforeTheScene) {
    StandardMeshData mesh;
    SkinningPrePass* const made = make_renderer_with_lifted_skinned_cube(mesh);
    ASSERT_NE(made, nullptr);
    RendererState& state = *renderer->state;
    auto skinning = ensure_skinning_prepass(state);
    ASSERT_EQ(*skinning, made) << "made once";
    ASSERT_TRUE(prepare_skinning_jobs(**skinning, state.device, state.queue,
                                      std::vector<SkinnedInstance>{{"cube#1", "skinned cube"}},
                                      state.gpu_meshes));

    ASSERT_TRUE(renderer_frame(*renderer, one_cube(kErrorShader), front_view(), nullptr));
    EXPECT_TRUE((*skinning)->jobs.empty());
    auto slice = named_record_lookup_pair(**skinning, "cube#1");
    ASSERT_TRUE(slice);
    ASSERT_EQ(slice->vertex_count, mesh.vertices.size());
    const auto words = read_back<float>(state.device, (*skinning)->post_skinned_vertices,
                                        slice->vertex_count * 23);
    for (std::size_t i = 0; i < mesh.vertices.size(); ++i) {
        EXPECT_FLOAT_EQ(words[i * 23 + 0], mesh.vertices[i].position[0]) << i;
        EXPECT_FLOAT_EQ(words[i * 23 + 1], mesh.vertices[i].position[1] + 3.0f) << i;
    }
}

// The draws (colour and shadow) show a skinned instance from its post-skinned slice while it
// has a job, and from its mesh again once it has none.
TEST_F(RendererTest, ASkinnedInstanceIsDrawnFromItsPostSkinnedVertices) {
    StandardMeshData mesh;
    SkinningPrePass* const skinning = make_renderer_with_lifted_skinned_cube(mesh);
    ASSERT_NE(skinning, nullptr);
    RendererState& state = *renderer->state;
    state.dir_intensity = 1.0f;
    RenderScene scene;
    scene.renderables.push_back(
        {.instance_name = "cube#1", .mesh = "skinned cube", .shader = kErrorShader});
    scene.renderables.push_back(
        {.instance_name = "cube#2", .mesh = "skinned cube", .shader = kErrorShader});
    scene.renderables[1].world[12] = 40.0f;  // out of view; a neighbour the first must not join

    auto frame = [&](std::vector<SkinnedInstance> instances) {
        EXPECT_TRUE(prepare_skinning_jobs(*skinning, state.device, state.queue, instances,
                                          state.gpu_meshes));
        FrameRenderParams params = front_view();
        params.shadows_enabled = true;  // the casters read the same vertices
        auto drawn = renderer_frame(*renderer, scene, params, nullptr);
        EXPECT_TRUE(drawn) << (drawn ? "" : drawn.error());
        return at(pixels(), kSize, kSize / 2, kSize / 2);
    };
    const Rgba rest = frame({});
    EXPECT_EQ(rest.r, 255);
    EXPECT_EQ(rest.b, 255);  // the magenta cube at its rest place
    const Rgba lifted = frame({{"cube#1", "skinned cube"}});
    EXPECT_NEAR(lifted.r, 26, 1) << "the clear colour where the cube was";
    EXPECT_NEAR(lifted.b, 77, 1);
    ASSERT_TRUE(named_record_lookup_pair(*skinning, "cube#1"));
    const Rgba again = frame({});
    EXPECT_EQ(again.r, 255) << "without a job the mesh's own vertices";

    // A camera view drawn before the main frame skins the frame's jobs on its own encoder;
    // the main frame then draws the same post-skinned vertices.
    TextureCacheResource textures;
    ASSERT_TRUE(ensure_offscreen_target(textures, state.device, "mirror", kSize, kSize,
                                        std::nullopt, gpu::TextureFormat::RGBA8Unorm, nullptr));
    ASSERT_TRUE(prepare_skinning_jobs(*skinning, state.device, state.queue,
                                      std::vector<SkinnedInstance>{{"cube#1", "skinned cube"}},
                                      state.gpu_meshes));
    OffscreenView view;
    view.camera = front_view().camera;
    auto mirrored = render_offscreen_view(
        *renderer, "mirror", &textures.offscreen_targets.at("mirror"), view, scene, {});
    ASSERT_TRUE(mirrored) << mirrored.error();
    EXPECT_TRUE(skinning->jobs.empty()) << "the view ran the pre-pass";
    ASSERT_TRUE(renderer_frame(*renderer, scene, front_view(), nullptr));
    EXPECT_NEAR(at(pixels(), kSize, kSize / 2, kSize / 2).r, 26, 1) << "still lifted";
}

// A skinned slot is culled by the box of its pose: its bounds come from its post-skinned
// vertices, reduced on the GPU into its pair of the reduced-bounds buffer.
TEST_F(RendererTest, SkinnedSlotsTakeTheirBoundsFromTheirPose) {
    StandardMeshData mesh;
    SkinningPrePass* const skinning = make_renderer_with_lifted_skinned_cube(mesh);
    ASSERT_NE(skinning, nullptr);
    RendererState& state = *renderer->state;
    RenderScene scene;
    for (const char* name : {"cube#1", "cube#2"})
        scene.renderables.push_back(
            {.instance_name = name, .mesh = "skinned cube", .shader = kErrorShader});
    std::array<float, 3> lo{1e9f, 1e9f, 1e9f}, hi{-1e9f, -1e9f, -1e9f};
    for (const auto& v : mesh.vertices)
        for (int axis = 0; axis < 3; ++axis) {
            lo[axis] = std::min(lo[axis], v.position[axis]);
            hi[axis] = std::max(hi[axis], v.position[axis]);
        }
    ASSERT_TRUE(prepare_skinning_jobs(*skinning, state.device, state.queue,
                                      std::vector<SkinnedInstance>{{"cube#1", "skinned cube"}},
                                      state.gpu_meshes));
    ASSERT_TRUE(renderer_frame(*renderer, scene, front_view(), nullptr));
    EXPECT_EQ(read_back<std::uint32_t>(state.device, state.objects.bounds_source, 2),
              (std::vector<std::uint32_t>{1, 0}))
        << "only the skinned slot";
    const std::vector<float> expected = {lo[0], lo[1] + 3, lo[2], 0, hi[0], hi[1] + 3, hi[2], 0};
    EXPECT_EQ(read_back<float>(state.device, state.objects.skinned_reduced_bounds, 8), expected)
        << "the lifted pose";

    ASSERT_TRUE(prepare_skinning_jobs(*skinning, state.device, state.queue, {}, state.gpu_meshes));
    ASSERT_TRUE(renderer_frame(*renderer, scene, front_view(), nullptr));
    EXPECT_EQ(read_back<std::uint32_t>(state.device, state.objects.bounds_source, 2),
              (std::vector<std::uint32_t>{0, 0}))
        << "drawn from its mesh again";
}

// A skinned instance whose joints move while the object stays put still moves on screen:
// its motion vectors read last frame's skinned positions, not this frame's.
TEST_F(RendererTest, ASkinnedInstancesMotionVectorsFollowItsJoints) {
    StandardMeshData mesh;
    SkinningPrePass* const skinning = make_renderer_with_lifted_skinned_cube(mesh);
    ASSERT_NE(skinning, nullptr);
    RendererState& state = *renderer->state;
    // The standard surface writes motion vectors (the fallback surface does not).
    ShaderRegistry shaders;
    MaterialRegistry materials;
    ASSERT_NO_FATAL_FAILURE(prepare_grey_standard(shaders, materials));
    FrameSources sources;
    sources.shaders = &shaders;
    sources.materials = &materials;
    RenderScene scene;
    scene.renderables.push_back({.instance_name = "cube#1",
                                 .mesh = "skinned cube",
                                 .shader = "standard",
                                 .material = materials.resolve_name("grey")});
    auto frame = [&](float lift) {
        const Matrix4 joint{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, lift, 0, 1};
        EXPECT_TRUE(upload_joint_matrices(state, 0, std::vector<Matrix4>{joint}));
        EXPECT_TRUE(prepare_skinning_jobs(*skinning, state.device, state.queue,
                                          std::vector<SkinnedInstance>{{"cube#1", "skinned cube"}},
                                          state.gpu_meshes));
        auto drawn = renderer_frame(*renderer, scene, front_view(), nullptr, sources);
        EXPECT_TRUE(drawn) << (drawn ? "" : drawn.error());
    };
    // Upward motion shows in the green channel (positive y, clamped to 0..1 in the read-back).
    auto upward_motion = [&] {
        auto read = read_texture_pixels(state, state.motion_vectors.texture);
        EXPECT_TRUE(read) << (read ? "" : read.error());
        return read ? at(*read, kSize, kSize / 2, kSize / 2).g : 0;
    };
    frame(0);
    EXPECT_NE(at(pixels(), kSize, kSize / 2, kSize / 2).r, 26) << "the cube is drawn";
    frame(0);  // the object's previous matrix is known from here on
    EXPECT_EQ(upward_motion(), 0) << "still joints: no motion";
    frame(0.05f);
    EXPECT_GT(upward_motion(), 2) << "the joints lifted the cube";
    frame(0.05f);
    EXPECT_EQ(upward_motion(), 0) << "held in place again";
}

// Slots the frame packs itself carry no entity tint: what their visuals buffer held before
// (here a red tint left in it) never reaches the drawn surface.
TEST_F(RendererTest, PackedSlotsDrawWithoutAStaleTint) {
    make_renderer();
    ASSERT_TRUE(upload_mesh(*renderer, "cube", builtin_mesh("cube")));
    RendererState& state = *renderer->state;
    ShaderRegistry shaders;
    MaterialRegistry materials;
    ASSERT_NO_FATAL_FAILURE(prepare_grey_standard(shaders, materials));
    const std::array<float, 16> stale{1, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0};
    ASSERT_GE(gpu::buffer_size(state.objects.object_visuals), sizeof(stale));
    ASSERT_TRUE(gpu::queue_write_buffer(state.queue, state.objects.object_visuals, 0,
                                        std::as_bytes(std::span(stale))));
    FrameSources sources;
    sources.shaders = &shaders;
    sources.materials = &materials;
    RenderScene scene;
    scene.renderables.push_back({.instance_name = "cube#1",
                                 .mesh = "cube",
                                 .shader = "standard",
                                 .material = materials.resolve_name("grey")});
    ASSERT_TRUE(renderer_frame(*renderer, scene, front_view(), nullptr, sources));
    const Rgba centre = at(pixels(), kSize, kSize / 2, kSize / 2);
    EXPECT_NE(centre.r, 26) << "the cube is drawn";
    EXPECT_NEAR(centre.r, centre.g, 2) << "grey, not tinted";
    EXPECT_NEAR(centre.r, centre.b, 2) << "grey, not tinted";
}

TEST_F(RendererTest, BoundsUploadWritesARecordPerSlotAndGrowsToTwiceTheNeed) {
    make_renderer();
    ASSERT_TRUE(upload_mesh(*renderer, "cube", builtin_mesh("cube")));
    const auto& o = renderer->state->objects;
    const gpu::Device device = renderer->state->device;

    // No objects: nothing uploaded and nothing grown.
    ASSERT_TRUE(renderer_frame(*renderer, RenderScene{}, front_view(), nullptr));
    EXPECT_EQ(gpu::buffer_size(o.mesh_local_bounds), 64u);
    EXPECT_EQ(gpu::buffer_size(o.render_layer_mask), 64u);

    RenderScene scene = one_cube(kErrorShader);
    scene.renderables.resize(3, scene.renderables[0]);
    scene.renderables[1].local_bounds = {{{-1, -2, -3}, {1, 2, 3}}};
    scene.renderables[1].visibility_band = {{5, 50}};
    scene.renderables[1].render_layer_mask = 4;
    scene.renderables[2].local_bounds = {{{0, 0, 0}, {1, 1, 1}}};
    ASSERT_TRUE(renderer_frame(*renderer, scene, front_view(), nullptr));
    EXPECT_EQ(gpu::buffer_size(o.mesh_local_bounds), 256u);  // at least 256
    EXPECT_EQ(gpu::buffer_size(o.skinned_reduced_bounds), 192u);
    auto records = read_back<float>(device, o.mesh_local_bounds, 24);
    const std::vector<float> expected = {0,  0,  0,  0, 0, 0, 0, 0,   // no bounds: never culled
                                         -1, -2, -3, 5, 1, 2, 3, 50,  // with its band
                                         0,  0,  0,  0, 1, 1, 1, 0};
    EXPECT_EQ(records, expected);
    EXPECT_EQ(read_back<std::uint32_t>(device, o.render_layer_mask, 3),
              (std::vector<std::uint32_t>{1, 4, 1}));
    EXPECT_EQ(read_back<std::uint32_t>(device, o.bounds_source, 3),
              (std::vector<std::uint32_t>{0, 0, 0}));

    // A short buffer is replaced by one of twice the need; one that fits stays.
    struct Case {
        std::size_t objects;
        std::uint64_t bounds_bytes, mask_bytes;
    };
    for (const Case& c : {Case{9, 576, 64}, Case{17, 576, 136}}) {
        scene.renderables.resize(c.objects, scene.renderables[0]);
        ASSERT_TRUE(renderer_frame(*renderer, scene, front_view(), nullptr));
        EXPECT_EQ(gpu::buffer_size(o.mesh_local_bounds), c.bounds_bytes) << c.objects;
        EXPECT_EQ(gpu::buffer_size(o.render_layer_mask), c.mask_bytes) << c.objects;
        EXPECT_EQ(gpu::buffer_size(o.bounds_source), c.mask_bytes) << c.objects;
    }
}

TEST_F(RendererTest, TheFrameCullsEachViewsSliceOfTheVisibilityBuffer) {
    make_renderer();
    ASSERT_TRUE(upload_mesh(*renderer, "cube", builtin_mesh("cube")));
    RendererState& state = *renderer->state;
    const gpu::Device device = state.device;
    auto at = [](float x, float y, float z) {
        std::array<float, 16> world{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, x, y, z, 1};
        return world;
    };
    const std::array<std::array<float, 3>, 2> unit{{{-0.5f, -0.5f, -0.5f}, {0.5f, 0.5f, 0.5f}}};
    struct Case {
        const char* what;
        std::array<float, 16> world;
        bool bounds;
        std::optional<std::array<float, 2>> band;
        std::uint32_t layers;
        std::uint32_t expected;
    };
    const std::vector<Case> cases = {
        {"in front of the camera", at(0, 0, 0), true, std::nullopt, 1, 1},
        {"behind the camera", at(0, 0, 10), true, std::nullopt, 1, 0},
        {"far to the side", at(40, 0, 0), true, std::nullopt, 1, 0},
        {"on a layer the camera does not show", at(0, 0, 0), true, std::nullopt, 2, 0},
        {"nearer than its band", at(0, 0, 0), true, std::array<float, 2>{5, 50}, 1, 0},
        {"inside its band", at(0, 0, 0), true, std::array<float, 2>{1, 50}, 1, 1},
        {"without bounds, behind the camera", at(0, 0, 10), false, std::nullopt, 1, 1},
    };
    RenderScene scene;
    for (const Case& c : cases) {
        Renderable r{.mesh = "cube", .shader = kErrorShader};
        r.world = c.world;
        if (c.bounds) r.local_bounds = unit;
        r.visibility_band = c.band;
        r.render_layer_mask = c.layers;
        scene.renderables.push_back(r);
    }
    FrameRenderParams params = front_view();
    params.camera.layer_mask = 1;
    ASSERT_TRUE(renderer_frame(*renderer, scene, params, nullptr));
    auto visible = read_back<std::uint32_t>(device, state.objects.visibility, cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(visible[i], cases[i].expected) << cases[i].what;
    EXPECT_EQ(state.uniforms.render_flags[3], 1.0f) << "the vertex stages consult the slice";

    // The model scale grows what is drawn, and the boxes tested with it.
    params.model_scale = 30.0f;
    ASSERT_TRUE(renderer_frame(*renderer, scene, params, nullptr));
    EXPECT_EQ(read_back<std::uint32_t>(device, state.objects.visibility, cases.size())[1], 1u)
        << "a box scaled to reach past the camera";

    // Each cascade culls its own slice after the camera's, over every layer and without the
    // screen size's cutoff; the bands still measure from the camera; what lies beyond the
    // cascades casts into none of them.
    state.dir_intensity = 1.0f;
    params.shadows_enabled = true;
    params.model_scale = 1.0f;
    RenderScene casters;
    for (const auto& [x, layers] : {std::pair{0.0f, 1u}, {0.0f, 2u}, {3000.0f, 1u}, {0.0f, 1u}}) {
        Renderable r{.mesh = "cube", .shader = kErrorShader};
        r.world = at(x, 0, 0);
        r.local_bounds = unit;
        r.render_layer_mask = layers;
        casters.renderables.push_back(r);
    }
    casters.renderables[3].visibility_band = std::array<float, 2>{5, 50};
    ASSERT_TRUE(renderer_frame(*renderer, casters, params, nullptr));
    ASSERT_EQ(state.active_cascades, 4u);
    constexpr std::size_t kSlots = 4;
    EXPECT_GE(gpu::buffer_size(state.objects.visibility), kSlots * 5 * 4) << "a slice per view";
    const auto slices = read_back<std::uint32_t>(device, state.objects.visibility, kSlots * 5);
    auto slice = [&](std::size_t view) {
        return std::vector<std::uint32_t>(slices.begin() + kSlots * view,
                                          slices.begin() + kSlots * (view + 1));
    };
    EXPECT_EQ(slice(0), (std::vector<std::uint32_t>{1, 0, 0, 0})) << "the camera";
    for (std::uint32_t view = 1; view <= 4; ++view)
        EXPECT_EQ(slice(view), (std::vector<std::uint32_t>{1, 1, 0, 0})) << "cascade " << view;

    // A point light's faces cull into the slices after the spot layers' (37 + slot x 6 + face),
    // without a sun: a box to the light's +x shows only in face 0, one towards -z only in face 5.
    state.dir_intensity = 0.0f;
    RenderScene around;
    for (const auto& world : {at(3, 0, 0), at(0, 0, -3)}) {
        Renderable r{.mesh = "cube", .shader = kErrorShader};
        r.world = world;
        r.local_bounds = unit;
        around.renderables.push_back(r);
    }
    const auto faces = point_shadow_cube_faces({0, 0, 0}, 10.0f, 1);
    around.point_shadow_faces.assign(faces.begin(), faces.end());
    ASSERT_TRUE(renderer_frame(*renderer, around, params, nullptr));
    constexpr std::size_t kAround = 2;
    const std::size_t first = kFirstPointShadowView + 6;  // slot 1
    EXPECT_GE(gpu::buffer_size(state.objects.visibility), kAround * (first + 6) * 4);
    const auto seen =
        read_back<std::uint32_t>(device, state.objects.visibility, kAround * (first + 6));
    for (std::uint32_t face = 0; face < 6; ++face) {
        const std::vector<std::uint32_t> expected{face == 0 ? 1u : 0u, face == 5 ? 1u : 0u};
        EXPECT_EQ(std::vector<std::uint32_t>(seen.begin() + kAround * (first + face),
                                             seen.begin() + kAround * (first + face + 1)),
                  expected)
            << "face " << face;
    }
    params.shadows_enabled = false;

    // GPU culling off: every slot stays visible and the vertex stages do not look.
    state.switches.gpu_culling = false;
    params.model_scale = 1.0f;
    ASSERT_TRUE(renderer_frame(*renderer, scene, params, nullptr));
    EXPECT_EQ(read_back<std::uint32_t>(device, state.objects.visibility, cases.size()),
              std::vector<std::uint32_t>(cases.size(), 1u));
    EXPECT_EQ(state.uniforms.render_flags[3], 0.0f);
}

// The occluder lays its depth in the pre-pass but draws nothing in the colour passes. The
// colour passes keep that depth, so the box behind it stays out of the image either way; it is
// drawn while nothing culls it, and the occlusion test culls it once on. The box beside it
// stays either way.
TEST_F(RendererTest, ABoxBehindAnOccluderLeavesTheImageOnceOcclusionCullingIsOn) {
    make_renderer();
    ASSERT_TRUE(upload_mesh(*renderer, "cube", builtin_mesh("cube")));
    RendererState& state = *renderer->state;
    ShaderRegistry shaders;
    MaterialRegistry materials;
    ASSERT_NO_FATAL_FAILURE(prepare_grey_standard(shaders, materials));
    ShaderRecord ghost_shader;
    ghost_shader.name = "ghost";
    ghost_shader.source =
        "struct M { tint: vec4<f32>, }\n"
        "@group(1) @binding(0) var<uniform> material: M;\n"
        "fn fragment(in: FragmentData) -> vec4<f32> { discard; return material.tint; }\n";
    ASSERT_TRUE(compile_shader_source(shaders, ghost_shader));
    MaterialDefinition ghost;
    ghost.name = "ghost";
    ghost.shader = "ghost";
    ASSERT_TRUE(materials.register_material(ghost));
    while (prepare_dirty_materials(state, renderer_scene_passes(state), shaders, materials) > 0) {
    }

    const std::array<std::array<float, 3>, 2> unit{{{-0.5f, -0.5f, -0.5f}, {0.5f, 0.5f, 0.5f}}};
    auto box = [&](const char* material, std::array<float, 3> at, std::array<float, 3> size) {
        Renderable r{.instance_name = material,
                     .mesh = "cube",
                     .shader = material == std::string("ghost") ? "ghost" : "standard",
                     .material = materials.resolve_name(material)};
        r.world = {size[0], 0, 0, 0, 0, size[1], 0, 0, 0, 0, size[2], 0, at[0], at[1], at[2], 1};
        r.local_bounds = unit;
        return r;
    };
    // The camera at (0.25, 0.25, 3) looks down -z; the occluder covers the left two thirds of
    // the view, the hidden box stands behind it, the other to the right of it.
    RenderScene scene;
    scene.renderables = {box("ghost", {-0.625f, 0.25f, 1.0f}, {2.75f, 3.0f, 0.2f}),
                         box("grey", {-0.5f, 0.25f, -1.0f}, {1, 1, 1}),
                         box("grey", {1.75f, 0.25f, -1.0f}, {1, 1, 1})};
    scene.renderables[2].instance_name = "beside";
    FrameSources sources;
    sources.shaders = &shaders;
    sources.materials = &materials;
    sources.depth_prepass = true;
    constexpr std::uint32_t kHiddenX = 80, kBesideX = 223, kRow = kSize / 2;
    auto drawn = [&](std::uint32_t x) { return at(pixels(), kSize, x, kRow).r != 26; };
    // The camera's answer for the box behind the occluder (slot 1).
    auto hidden_box_visible = [&] {
        return read_back<std::uint32_t>(state.device, state.objects.visibility, 3)[1];
    };

    ASSERT_TRUE(renderer_frame(*renderer, scene, front_view(), nullptr, sources));
    EXPECT_FALSE(drawn(kHiddenX)) << "behind the depth the occluder laid in the pre-pass";
    EXPECT_EQ(hidden_box_visible(), 1u) << "drawn while nothing culls it";
    EXPECT_TRUE(drawn(kBesideX));

    state.switches.occlusion_culling = true;
    for (int frame = 0; frame < 3; ++frame) {
        ASSERT_TRUE(renderer_frame(*renderer, scene, front_view(), nullptr, sources));
        gpu::poll(state.device, true);
    }
    EXPECT_FALSE(drawn(kHiddenX)) << "culled behind the occluder's depth";
    EXPECT_TRUE(drawn(kBesideX)) << "part of its box is over the open background";
    const HizStats counted = read_hiz_stats(state.hi_z);
    EXPECT_EQ(counted.tested, 3u);
    EXPECT_EQ(counted.culled, 1u);
    if (state.gpu_timing->supported()) {
        const GpuFrameReport report = state.gpu_timing->report();
        auto count = [&](const char* label) {
            auto found = std::find_if(report.spans.begin(), report.spans.end(),
                                      [&](const auto& span) { return span.label == label; });
            return found == report.spans.end() ? 0u : found->count;
        };
        EXPECT_EQ(count("hiz.seed"), 1u);
        EXPECT_EQ(count("hiz.reduce"), 8u) << "one per level below the 256 x 256 seed";
        EXPECT_EQ(count("hiz.cull"), 1u);
    }

    // Without the pre-pass there is no depth to test against: nothing is tested.
    sources.depth_prepass = false;
    for (int frame = 0; frame < 2; ++frame) {
        ASSERT_TRUE(renderer_frame(*renderer, scene, front_view(), nullptr, sources));
        gpu::poll(state.device, true);
    }
    EXPECT_TRUE(drawn(kHiddenX));
    EXPECT_TRUE(drawn(kBesideX));
    EXPECT_EQ(read_hiz_stats(state.hi_z).tested, 0u) << "not the counts of the frames before";
}

// Each warning is once per process: CTest runs this case in a process of its own
// (cmake/VornTestSuites.cmake).
TEST_F(RendererTest, ObjectsWithoutInstancesAreNamedOnceAsTheCauseOfABlackScreen) {
    make_renderer();
    ASSERT_TRUE(upload_mesh(*renderer, "cube", builtin_mesh("cube")));
    RenderScene missing;
    missing.renderables.push_back({.mesh = "no such mesh", .shader = kErrorShader});
    RenderScene some = one_cube(kErrorShader);
    some.renderables.push_back({.mesh = "no such mesh", .shader = kErrorShader});
    struct Case {
        const RenderScene* scene;
        const char* warning;  // or nullptr
    };
    const char* none = "No instances set up for 1 render objects - this will cause a black screen";
    const char* mismatch = "Instance count mismatch: 1 instances for 2 render objects";
    for (const Case& c : {Case{&missing, none}, Case{&missing, nullptr}, Case{&some, mismatch},
                          Case{&some, nullptr}}) {
        ::testing::internal::CaptureStderr();
        auto drawn = renderer_frame(*renderer, *c.scene, front_view(), nullptr);
        std::string output = ::testing::internal::GetCapturedStderr();
        ASSERT_TRUE(drawn) << drawn.error();
        if (c.warning) {
            EXPECT_NE(output.find(c.warning), std::string::npos) << output;
        } else {
            EXPECT_EQ(output.find("⚠️"), std::string::npos) << output;
        }
    }
}

TEST_F(RendererTest, ManyObjectsGrowThePerObjectBuffersAndDrawInOneInstancedCall) {
    make_renderer();
    ASSERT_TRUE(upload_mesh(*renderer, "cube", builtin_mesh("cube")));
    RenderScene scene;
    for (int i = 0; i < 300; ++i) {
        RenderObject object{.mesh = "cube", .shader = kErrorShader};
        object.world[12] = 0.25f - 1000.0f * static_cast<float>(i > 0);  // the rest off screen
        object.world[13] = 0.25f;
        scene.renderables.push_back(object);
    }
    scene.renderables.push_back({.mesh = "missing mesh", .shader = kErrorShader});
    auto drawn = renderer_frame(*renderer, scene, front_view(), nullptr);
    ASSERT_TRUE(drawn) << drawn.error();
    EXPECT_EQ(drawn->draw_calls, 1u);
    EXPECT_EQ(drawn->instances, 300u);
    EXPECT_GE(gpu::buffer_size(renderer->state->objects.object_transforms), 300u * 64);
}

// Consecutive objects of one mesh and shader are one instanced draw in every frame, also where
// their layer masks differ (the camera's layers cull on the GPU); another mesh is a draw of
// its own, however the objects of the two are mixed.
TEST_F(RendererTest, RunsOfOneMeshDrawAsOneCallWhateverTheirLayerMasks) {
    make_renderer();
    for (const char* mesh : {"cube", "other"})
        ASSERT_TRUE(upload_mesh(*renderer, mesh, builtin_mesh("cube")));
    struct Case {
        const char* what;
        std::vector<const char*> meshes;
        std::vector<std::uint32_t> layers;
        std::uint32_t draws;
    };
    const std::vector<Case> cases = {
        {"one layer", {"cube", "cube", "cube", "cube"}, {1, 1, 1, 1}, 1},
        {"two layers in turn", {"cube", "cube", "cube", "cube"}, {1, 2, 1, 2}, 1},
        {"three runs of layers", {"cube", "cube", "cube", "cube", "cube"}, {1, 1, 2, 4, 4}, 1},
        {"two meshes", {"cube", "cube", "other", "other"}, {1, 1, 1, 1}, 2},
        {"two meshes mixed", {"cube", "other", "cube", "other"}, {1, 2, 1, 2}, 2},
    };
    for (const Case& c : cases) {
        RenderScene scene;
        for (std::size_t i = 0; i < c.meshes.size(); ++i) {
            RenderObject object{.mesh = c.meshes[i], .shader = kErrorShader};
            object.world[12] = object.world[13] = 0.25f;
            object.render_layer_mask = c.layers[i];
            scene.renderables.push_back(object);
        }
        FrameRenderParams params = front_view();
        params.camera.layer_mask = 1;
        // The second frame draws from the list the first one left.
        for (int frame = 0; frame < 2; ++frame) {
            auto drawn = renderer_frame(*renderer, scene, params, nullptr);
            ASSERT_TRUE(drawn) << drawn.error();
            EXPECT_EQ(drawn->draw_calls, c.draws) << c.what << ", frame " << frame;
            EXPECT_EQ(drawn->instances, c.meshes.size()) << c.what << ", frame " << frame;
        }
    }
}

// A frame writes its objects over the list and the per-slot arrays an earlier, larger scene
// left: the scene passes see only this frame's names, materials and flags, and both transform
// arrays and the normal matrices hold this frame's matrices.
TEST_F(RendererTest, AFrameWritesItsObjectsOverWhatTheFrameBeforeLeft) {
    make_renderer();
    ASSERT_TRUE(upload_mesh(*renderer, "cube", builtin_mesh("cube")));
    RendererState& state = *renderer->state;
    RenderScene before;
    for (int i = 0; i < 3; ++i) {
        RenderObject object{
            .instance_name = "a name longer than the short-string buffer " + std::to_string(i),
            .mesh = "cube",
            .shader = kErrorShader,
            .material = "stale"};
        object.world[12] = static_cast<float>(i);
        object.flags.hidden = i == 0;
        before.renderables.push_back(object);
    }
    ASSERT_TRUE(renderer_frame(*renderer, before, front_view(), nullptr));
    ASSERT_EQ(renderer_scene_passes(state).frame_objects.size(), 2u)
        << "the hidden one is not drawn";

    RenderScene after;
    RenderObject scaled{.mesh = "cube", .shader = kErrorShader};
    scaled.world = {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 0.25f, 0.5f, 0, 1};
    scaled.flags.casts_shadows = false;
    after.renderables.push_back(scaled);
    auto drawn = renderer_frame(*renderer, after, front_view(), nullptr);
    ASSERT_TRUE(drawn) << drawn.error();
    const auto& objects = renderer_scene_passes(state).frame_objects;
    ASSERT_EQ(objects.size(), 1u);
    EXPECT_EQ(objects[0].name, "");
    EXPECT_EQ(objects[0].material, std::nullopt);
    EXPECT_EQ(objects[0].mesh_guid, "cube");
    EXPECT_EQ(objects[0].shader, kErrorShader);
    EXPECT_FALSE(objects[0].hidden);
    EXPECT_FALSE(objects[0].casts_shadows);
    EXPECT_EQ(objects[0].world, scaled.world);
    EXPECT_EQ(objects[0].world_position, (std::array<float, 3>{0.25f, 0.5f, 0}));
    EXPECT_EQ(objects[0].slot, 0u);

    const std::vector<float> world(scaled.world.begin(), scaled.world.end());
    const std::vector<float> normal{0.5f, 0, 0, 0, 0, 0.5f, 0, 0, 0, 0, 0.5f, 0, 0, 0, 0, 1};
    auto& o = state.objects;
    EXPECT_EQ(read_back<float>(state.device, o.object_transforms, 16), world);
    EXPECT_EQ(read_back<float>(state.device, o.prev_object_transforms, 16), world);
    EXPECT_EQ(read_back<float>(state.device, o.normal_matrices, 16), normal);
}

// The per-slot buffers resized to a capacity keep what their slots held, on the GPU; a resize
// to the size they have does nothing and says nothing.
TEST_F(RendererTest, ObjectBuffersResizeToTheirCapacityAndKeepTheirSlots) {
    make_renderer();
    RendererState& state = *renderer->state;
    auto& o = state.objects;
    const std::array<float, 16> marked{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    ASSERT_TRUE(gpu::queue_write_buffer(state.queue, o.object_transforms, 0,
                                        std::as_bytes(std::span(marked))));
    ASSERT_TRUE(
        gpu::queue_write_buffer(state.queue, o.object_data, 0, std::as_bytes(std::span(marked))));
    struct Case {
        std::uint64_t capacity, matrices, visuals;
        bool logged;
    };
    for (Case c : {Case{0, 64, 64, false}, Case{1, 64, 64, false}, Case{3, 192, 96, true},
                   Case{3, 192, 96, false}, Case{8, 512, 256, true}, Case{1, 64, 64, true}}) {
        SCOPED_TRACE(c.capacity);
        std::vector<std::string> lines;
        log::set_log_listener([&](const log::LogEntry& entry) { lines.push_back(entry.message); });
        auto resized = resize_object_buffers(state, c.capacity);
        log::set_log_listener(nullptr);
        ASSERT_TRUE(resized) << resized.error();
        for (const gpu::Buffer* b :
             {&o.object_transforms, &o.normal_matrices, &o.object_data, &o.prev_object_transforms})
            EXPECT_EQ(gpu::buffer_size(*b), c.matrices);
        EXPECT_EQ(gpu::buffer_size(o.object_visuals), c.visuals);
        EXPECT_EQ(read_back<float>(state.device, o.object_transforms, 16),
                  std::vector<float>(marked.begin(), marked.end()));
        EXPECT_EQ(read_back<float>(state.device, o.object_data, 16),
                  std::vector<float>(marked.begin(), marked.end()));
        if (c.logged) {
            ASSERT_EQ(lines.size(), 2u);
            EXPECT_TRUE(lines[0].starts_with("\U0001F527 Resizing object transforms buffer: "))
                << lines[0];
            EXPECT_TRUE(lines[0].ends_with(" -> " + std::to_string(c.matrices) + " bytes (" +
                                           std::to_string(c.capacity) + " objects)"))
                << lines[0];
            EXPECT_EQ(lines[1], "\u2705 Object transforms buffer resized and bind group recreated");
        } else {
            EXPECT_TRUE(lines.empty()) << lines.front();
        }
    }
    // Group 0 names the new buffers: a frame draws.
    ASSERT_TRUE(upload_mesh(*renderer, "cube", builtin_mesh("cube")));
    ASSERT_TRUE(renderer_frame(*renderer, one_cube(kErrorShader), front_view(), nullptr));
    expect_clear_corners_and_magenta_centre(pixels(), kSize);
}

TEST_F(RendererTest, FramesReportTheMainPassInTheGpuTimingReport) {
    make_renderer();
    ASSERT_TRUE(upload_mesh(*renderer, "cube", builtin_mesh("cube")));
    GpuTiming& timing = *renderer->state->gpu_timing;
    if (!timing.supported()) {
        EXPECT_FALSE(timing.report().supported);
        GTEST_SKIP() << "the device has no timestamp queries";
    }
    EXPECT_EQ(timing.report().frame, 0u) << "nothing read back before the first frame";
    for (int frame = 0; frame < 4; ++frame) {
        ASSERT_TRUE(renderer_frame(*renderer, one_cube(kErrorShader), front_view(), nullptr));
        gpu::poll(renderer->state->device, true);
    }
    GpuFrameReport report = timing.report();
    EXPECT_GE(report.frame, 1u);
    // Which frame the report comes from depends on when its read-back lands, and the sky pass
    // joins the frame once its pipeline is ready: look the main pass up by its label.
    auto main = std::find_if(report.spans.begin(), report.spans.end(),
                             [](const auto& span) { return span.label == "scene.main"; });
    ASSERT_NE(main, report.spans.end());
    EXPECT_EQ(main->count, 1u);
    EXPECT_EQ(gpu_frame_report().value().supported, true);
}

// The transparency sums are cleared and composited only while the switch is on; with no
// surface adding to them the composite leaves the opaque image exactly as it was.
TEST_F(RendererTest, TheTransparencyCompositeRunsOnlyWhileSwitchedOnAndKeepsAnOpaqueFrame) {
    make_renderer();
    ASSERT_TRUE(upload_mesh(*renderer, "cube", builtin_mesh("cube")));
    RendererState& state = *renderer->state;
    ASSERT_TRUE(state.oit);
    EXPECT_EQ(gpu::texture_descriptor(state.oit->accumulation.texture).size.width, kSize);
    std::vector<std::vector<std::uint8_t>> images;
    for (bool on : {false, true}) {
        state.switches.oit = on;
        bool composited = false;
        for (int frame = 0; frame < 4; ++frame) {
            ASSERT_TRUE(renderer_frame(*renderer, one_cube(kErrorShader), front_view(), nullptr));
            gpu::poll(state.device, true);
            const GpuFrameReport report = state.gpu_timing->report();
            composited = composited ||
                         std::any_of(report.spans.begin(), report.spans.end(),
                                     [](const auto& span) { return span.label == "scene.oit"; });
        }
        if (state.gpu_timing->supported()) {
            EXPECT_EQ(composited, on);
        }
        auto image = read_output_pixels(*renderer);
        ASSERT_TRUE(image) << image.error();
        images.push_back(*image);
    }
    EXPECT_EQ(images[0], images[1]);
}

// Effects the scripts add to the chain, as post-process shaders over the view.
PostProcessEffect chain_effect(const char* name, const char* body, bool scene_layer) {
    PostProcessEffect effect;
    effect.name = name;
    effect.source = std::string("fn fragment(in: PostInput) -> vec4<f32> { ") + body + " }\n";
    effect.scene_layer = scene_layer;
    return effect;
}
const char* const kInvert = "return vec4<f32>(vec3<f32>(1.0) - vorn_sample_scene(in.uv).rgb, 1.0);";
const char* const kHalve = "return vec4<f32>(vorn_sample_scene(in.uv).rgb * 0.5, 1.0);";

void expect_rgb_near(const Rgba& seen, std::array<int, 3> expected, const char* what) {
    EXPECT_NEAR(seen.r, expected[0], 1) << what;
    EXPECT_NEAR(seen.g, expected[1], 1) << what;
    EXPECT_NEAR(seen.b, expected[2], 1) << what;
}

// The chain on the main frame: the scene-layer effects, then the all-layer effects, reach the
// output; the depth copy they read is the scene's and is published as the scene depth; with
// no effect the frame is drawn as it always was, without the chain's targets.
TEST_F(RendererTest, TheMainFramesChainCarriesTheSceneThroughItsEffectsIntoTheOutput) {
    make_renderer();
    ASSERT_TRUE(upload_mesh(*renderer, "cube", builtin_mesh("cube")));
    RendererState& state = *renderer->state;
    PostProcessRenderer& post = state.post_process;
    ASSERT_TRUE(renderer_frame(*renderer, one_cube(kErrorShader), front_view(), nullptr));
    expect_clear_corners_and_magenta_centre(pixels(), kSize);
    EXPECT_FALSE(post.color_a.view) << "no effect: the chain makes nothing";

    struct Case {
        const char* what;
        std::vector<PostProcessEffect> effects;
        std::array<int, 3> corner, centre;
    };
    // The clear colour is (26, 51, 77), the cube's centre magenta.
    const std::vector<Case> cases{
        {"a scene-layer effect",
         {chain_effect("invert", kInvert, true)},
         {229, 204, 178},
         {0, 255, 0}},
        {"an all-layer effect",
         {chain_effect("halve", kHalve, false)},
         {13, 26, 38},
         {128, 0, 128}},
        {"the scene layer runs before the all layer",
         {chain_effect("halve", kHalve, false), chain_effect("invert", kInvert, true)},
         {115, 102, 89},
         {0, 128, 0}},
        {"two scene-layer effects",
         {chain_effect("invert", kInvert, true), chain_effect("halve", kHalve, true)},
         {115, 102, 89},
         {0, 128, 0}},
        {"three scene-layer effects",
         {chain_effect("invert", kInvert, true), chain_effect("halve", kHalve, true),
          chain_effect("again", kInvert, true)},
         {140, 153, 166},
         {255, 128, 255}},
    };
    for (const Case& c : cases) {
        post.effects.clear();
        for (const PostProcessEffect& effect : c.effects)
            add_post_process_effect(post, effect);
        SystemProfiler profiler;
        auto drawn = renderer_frame(*renderer, one_cube(kErrorShader), front_view(), &profiler);
        ASSERT_TRUE(drawn) << drawn.error();
        const auto image = pixels();
        ASSERT_EQ(image.size(), std::size_t{kSize} * kSize * 4);
        expect_rgb_near(at(image, kSize, 2, 2), c.corner, c.what);
        expect_rgb_near(at(image, kSize, kSize / 2, kSize / 2), c.centre, c.what);
        for (const PostProcessEffect& effect : post.effects)
            EXPECT_FALSE(effect.error) << c.what << ": " << *effect.error;
        EXPECT_EQ(post.width, kSize);
        EXPECT_TRUE(post.current_is_a) << c.what << ": the scene layer's result is in A";
        EXPECT_GE(post.pass_uniforms.size(),
                  c.effects.size() - (c.effects.size() > 1 && !c.effects[0].scene_layer))
            << c.what << ": a block for each effect of a layer";
        const auto stats = profiler.snapshot();
        EXPECT_TRUE(std::any_of(stats.begin(), stats.end(), [](const auto& stat) {
            return stat.first == "system.schedule.render.render_frame.post_process";
        })) << c.what;
    }

    // The effects read the scene's depth: the cube is nearer than the cleared far plane (0.0).
    post.effects.clear();
    add_post_process_effect(
        post,
        chain_effect("depth", "return vec4<f32>(vorn_scene_depth(in.uv) * 10.0, 0.0, 0.0, 1.0);",
                     false));
    ASSERT_TRUE(renderer_frame(*renderer, one_cube(kErrorShader), front_view(), nullptr));
    const auto depth = pixels();
    ASSERT_FALSE(depth.empty());
    EXPECT_EQ(at(depth, kSize, 2, 2).r, 0);
    EXPECT_GT(at(depth, kSize, kSize / 2, kSize / 2).r, 0);
    ASSERT_TRUE(state.gpu_textures.scene_depth_view());
    EXPECT_EQ(*state.gpu_textures.scene_depth_view(), post.depth_copy.view)
        << "passes after the chain bind its depth copy";

    // Switched off, the effects leave the frame as it was.
    post.effects[0].enabled = false;
    ASSERT_TRUE(renderer_frame(*renderer, one_cube(kErrorShader), front_view(), nullptr));
    expect_clear_corners_and_magenta_centre(pixels(), kSize);
}

// The game viewport's image goes through the chain too: the game target shown by a viewport
// widget, and the target that replaces the output.
TEST_F(RendererTest, TheGameViewportShowsTheMainFramesEffects) {
    make_renderer();
    ASSERT_TRUE(upload_mesh(*renderer, "cube", builtin_mesh("cube")));
    RendererState& state = *renderer->state;
    constexpr std::uint32_t kGame = 64;
    FrameRenderParams params = front_view();
    params.target_mode = RenderTargetMode::Viewport;
    params.target_width = params.target_height = kGame;
    auto game_pixels = [&] {
        EXPECT_TRUE(renderer_frame(*renderer, one_cube(kErrorShader), params, nullptr));
        auto read = read_texture_pixels(state, state.game_targets.color.texture);
        EXPECT_TRUE(read) << (read ? "" : read.error());
        return read ? *read : std::vector<std::uint8_t>(kGame * kGame * 4);
    };
    expect_clear_corners_and_magenta_centre(game_pixels(), kGame);
    add_post_process_effect(state.post_process, chain_effect("invert", kInvert, true));
    const auto inverted = game_pixels();
    expect_rgb_near(at(inverted, kGame, 2, 2), {229, 204, 178}, "game corner");
    expect_rgb_near(at(inverted, kGame, kGame / 2, kGame / 2), {0, 255, 0}, "game centre");
    EXPECT_EQ(state.post_process.width, kGame) << "the chain runs at the view's size";
    // Around the widget the output holds no scene.
    const auto output = pixels();
    ASSERT_FALSE(output.empty());
    EXPECT_EQ(at(output, kSize, kSize / 2, kSize / 2).g, 0);

    FrameSources sources;
    sources.target = create_headless_target(*device, kSize, kSize, &sources.target_view);
    ASSERT_TRUE(sources.target);
    ASSERT_TRUE(renderer_frame(*renderer, one_cube(kErrorShader), front_view(), nullptr, sources));
    auto target = read_texture_pixels(state, sources.target);
    ASSERT_TRUE(target) << target.error();
    expect_rgb_near(at(*target, kSize, kSize / 2, kSize / 2), {0, 255, 0}, "target centre");
}

// Under a render scale the chain runs at the small size and what it made is stretched over the
// output: the effects are in what is shown, never a frame behind.
TEST_F(RendererTest, UnderARenderScaleTheEffectsAreInTheStretchedFrame) {
    make_renderer();
    ASSERT_TRUE(upload_mesh(*renderer, "cube", builtin_mesh("cube")));
    RendererState& state = *renderer->state;
    add_post_process_effect(state.post_process, chain_effect("invert", kInvert, true));
    FrameRenderParams params = front_view();
    choose_target_mode(params, state, false, 0.5);
    ASSERT_EQ(params.target_mode, RenderTargetMode::Scaled);
    auto drawn = renderer_frame(*renderer, one_cube(kErrorShader), params, nullptr);
    ASSERT_TRUE(drawn) << drawn.error();
    const auto image = pixels();
    ASSERT_EQ(image.size(), std::size_t{kSize} * kSize * 4);
    expect_rgb_near(at(image, kSize, 2, 2), {229, 204, 178}, "corner");
    expect_rgb_near(at(image, kSize, kSize / 2, kSize / 2), {0, 255, 0}, "centre");
    EXPECT_EQ(state.post_process.width, kSize / 2) << "the chain runs at the scaled size";
}

// Script passes alone send the frame through the chain's plain copy, which changes nothing;
// the passes after the scene layer and the UI draw over the scene-layer result, under the
// all-layer effects.
TEST_F(RendererTest, ScenePostPassesAndTheUiDrawBetweenTheChainsLayers) {
    make_renderer();
    ASSERT_TRUE(upload_mesh(*renderer, "cube", builtin_mesh("cube")));
    RendererState& state = *renderer->state;
    RenderPassQueue queue;
    render_pass::ScriptRenderPass pass;
    pass.effect = "never_added";
    pass.phase = render_pass::RenderPassPhase::AfterPost;
    queue.passes = {pass};
    FrameSources sources;
    sources.passes = &queue;
    ASSERT_TRUE(renderer_frame(*renderer, one_cube(kErrorShader), front_view(), nullptr, sources));
    EXPECT_TRUE(state.post_process.color_a.view) << "the passes route the frame through the chain";
    expect_clear_corners_and_magenta_centre(pixels(), kSize);

    // A pass after the scene layer adds to the chain's image, under the all-layer effects.
    PostProcessEffect paint = chain_effect("paint", "return engine.params;", false);
    paint.enabled = false;  // drawn by the pass only
    add_post_process_effect(state.post_process, paint);
    add_post_process_effect(state.post_process, chain_effect("halve", kHalve, false));
    render_pass::ScriptRenderPass green;
    green.effect = "paint";
    green.phase = render_pass::RenderPassPhase::AfterScenePost;
    green.params = {0.0f, 1.0f, 0.0f, 0.0f};
    // Sampling no colour, so that it may draw into the scene's.
    green.inputs = {
        {"motion", {render_pass::PassInputSource::Kind::Scene, render_pass::SceneTarget::Motion}}};
    green.outputs = {{render_pass::SceneTarget::Color, "", render_pass::OutputBlend::Additive}};
    queue.passes = {green};
    ASSERT_TRUE(renderer_frame(*renderer, one_cube(kErrorShader), front_view(), nullptr, sources));
    expect_rgb_near(at(pixels(), kSize, 2, 2), {13, 128, 38}, "the pass's green, halved");
    state.post_process.effects.clear();

    // An overlay that paints its whole target red.
    std::vector<gpu::TextureView> overlaid;
    renderer->frame_overlay = [&](const gpu::Device&, const gpu::CommandEncoder& encoder,
                                  const gpu::TextureView& view, gpu::TextureFormat, std::uint32_t,
                                  std::uint32_t) -> Result<void> {
        overlaid.push_back(view);
        gpu::RenderPassDescriptor paint;
        paint.label = "test overlay";
        paint.color_attachments = {
            {view, nullptr, gpu::LoadOp::Clear, gpu::StoreOp::Store, {1, 0, 0, 1}}};
        gpu::begin_render_pass(encoder, paint).end();
        return {};
    };
    add_post_process_effect(state.post_process, chain_effect("invert", kInvert, true));
    ASSERT_TRUE(renderer_frame(*renderer, one_cube(kErrorShader), front_view(), nullptr));
    expect_rgb_near(at(pixels(), kSize, kSize / 2, kSize / 2), {255, 0, 0},
                    "the UI over the scene layer");
    ASSERT_EQ(overlaid.size(), 1u);
    EXPECT_EQ(overlaid[0], state.post_process.color_a.view)
        << "drawn into the scene layer's result, copied back into A, not the output";
    add_post_process_effect(state.post_process, chain_effect("halve", kHalve, false));
    ASSERT_TRUE(renderer_frame(*renderer, one_cube(kErrorShader), front_view(), nullptr));
    expect_rgb_near(at(pixels(), kSize, kSize / 2, kSize / 2), {128, 0, 0},
                    "the all layer over the UI");
}

// A UI backdrop filter sends the frame through the chain even without an effect: what the
// panels show through is the scene from the chain's first target, kept before the UI drew.
TEST_F(RendererTest, TheUiBackdropKeepsTheSceneFromTheChainsFirstTarget) {
    make_renderer();
    ASSERT_TRUE(upload_mesh(*renderer, "cube", builtin_mesh("cube")));
    RendererState& state = *renderer->state;
    PostProcessRenderer& post = state.post_process;
    renderer->frame_overlay = [&](const gpu::Device&, const gpu::CommandEncoder& encoder,
                                  const gpu::TextureView& view, gpu::TextureFormat, std::uint32_t,
                                  std::uint32_t) -> Result<void> {
        gpu::RenderPassDescriptor paint;
        paint.label = "test overlay";
        paint.color_attachments = {
            {view, nullptr, gpu::LoadOp::Clear, gpu::StoreOp::Store, {1, 0, 0, 1}}};
        gpu::begin_render_pass(encoder, paint).end();
        return {};
    };
    PostProcessEffect filter = chain_effect("backdrop_filter", kHalve, false);
    filter.enabled = false;  // drawn for the UI only
    add_post_process_effect(post, filter);
    EXPECT_FALSE(post_processing_active(post));
    state.backdrop_filter_enabled = true;
    post.backdrop_active = true;
    EXPECT_TRUE(post_processing_active(post));
    ASSERT_TRUE(renderer_frame(*renderer, one_cube(kErrorShader), front_view(), nullptr));
    ASSERT_TRUE(post.color_a.view) << "the backdrop needs the chain's targets";
    expect_rgb_near(at(pixels(), kSize, kSize / 2, kSize / 2), {255, 0, 0},
                    "the UI reached the output through the copy");
    ASSERT_TRUE(state.ui_backdrop.texture);
    EXPECT_EQ(gpu::texture_descriptor(state.ui_backdrop.texture).size.width, post.width);
    gpu::TextureView kept_view;
    const gpu::Texture kept = create_headless_target(*device, kSize, kSize, &kept_view);
    ASSERT_TRUE(kept);
    auto encoder = gpu::create_command_encoder(state.device, {"test backdrop read"});
    ASSERT_TRUE(blit_view_to(post, "__blit__", state.device, state.queue, encoder,
                             state.ui_backdrop.view, kept_view, kSize, kSize, {},
                             gpu::texture_descriptor(kept).format, false));
    auto commands = gpu::finish(encoder);
    ASSERT_TRUE(commands);
    ASSERT_TRUE(gpu::queue_submit(state.queue, *commands));
    auto backdrop = read_texture_pixels(state, kept);
    ASSERT_TRUE(backdrop) << backdrop.error();
    expect_clear_corners_and_magenta_centre(*backdrop, kSize);

    // Without the flag the frame takes its old path and keeps nothing behind the UI.
    post.backdrop_active = false;
    state.ui_backdrop = {};
    ASSERT_TRUE(renderer_frame(*renderer, one_cube(kErrorShader), front_view(), nullptr));
    EXPECT_FALSE(state.ui_backdrop.texture);
}

// Group 0 is built again only for a generation of the resources it binds that it was not built
// for: frames alone reuse it.
TEST_F(RendererTest, GroupZeroIsRebuiltOnlyWhenTheResourceGenerationMoves) {
    make_renderer();
    ASSERT_TRUE(upload_mesh(*renderer, "cube", builtin_mesh("cube")));
    RendererState& state = *renderer->state;
    ASSERT_TRUE(renderer_frame(*renderer, one_cube(kErrorShader), front_view(), nullptr));
    EXPECT_EQ(state.uniform_bind_group_generation, state.resource_generation);
    const gpu::BindGroup built = state.uniform_bind_group;
    ASSERT_TRUE(renderer_frame(*renderer, one_cube(kErrorShader), front_view(), nullptr));
    EXPECT_EQ(state.uniform_bind_group, built) << "nothing replaced: the same group";
    ++state.resource_generation;
    ASSERT_TRUE(renderer_frame(*renderer, one_cube(kErrorShader), front_view(), nullptr));
    EXPECT_NE(state.uniform_bind_group, built);
    EXPECT_EQ(state.uniform_bind_group_generation, state.resource_generation);
    expect_clear_corners_and_magenta_centre(pixels(), kSize);
}

// The main frame and a camera view of another size each keep the chain's targets of their
// size: drawing them in turn makes each set once.
TEST_F(RendererTest, ViewsOfAnotherSizeKeepTheirOwnChainTargets) {
    make_renderer();
    ASSERT_TRUE(upload_mesh(*renderer, "cube", builtin_mesh("cube")));
    RendererState& state = *renderer->state;
    PostProcessRenderer& post = state.post_process;
    add_post_process_effect(post, chain_effect("invert", kInvert, true));
    constexpr std::uint32_t kView = 32;
    TextureCacheResource textures;
    ASSERT_TRUE(ensure_offscreen_target(textures, state.device, "mirror", kView, kView,
                                        std::nullopt, gpu::TextureFormat::RGBA8Unorm, nullptr));
    const OffscreenTarget& target = textures.offscreen_targets.at("mirror");
    OffscreenView view;
    view.camera = front_view().camera;
    view.post_process = true;
    gpu::TextureView main_a;
    for (int round = 0; round < 3; ++round) {
        ASSERT_TRUE(renderer_frame(*renderer, one_cube(kErrorShader), front_view(), nullptr));
        expect_rgb_near(at(pixels(), kSize, kSize / 2, kSize / 2), {0, 255, 0}, "main frame");
        if (round == 0) main_a = post.color_a.view;
        EXPECT_EQ(post.color_a.view, main_a) << round << ": the main frame's own set";
        auto drawn =
            render_offscreen_view(*renderer, "mirror", &target, view, one_cube(kErrorShader), {});
        ASSERT_TRUE(drawn) << drawn.error();
        EXPECT_EQ(post.width, kView);
        auto mirrored = read_texture_pixels(state, textures.cache.get("mirror")->texture);
        ASSERT_TRUE(mirrored) << mirrored.error();
        expect_rgb_near(at(*mirrored, kView, kView / 2, kView / 2), {0, 255, 0}, "camera view");
    }
    EXPECT_EQ(post.targets_generation, 2u) << "one set per size, made once";
}

TEST_F(RendererTest, ReadbackPoolReusesRecycledBuffersAndWarnsOnce) {
    auto pool = ReadbackPool::create(device->device, "Hi-Z Cull Stats Readback", 8);
    ASSERT_TRUE(pool) << pool.error();
    ReadbackPool& p = **pool;
    gpu::Buffer first = p.current();
    ASSERT_TRUE(first);
    EXPECT_EQ(gpu::buffer_size(first), 8u);
    EXPECT_EQ(p.rotate(), first) << "rotation hands out the buffer the copy went into";
    gpu::Buffer second = p.current();
    EXPECT_NE(second, first);
    p.recycle(first);
    EXPECT_EQ(p.free_count(), 1u);
    EXPECT_EQ(p.rotate(), second);
    EXPECT_EQ(p.current(), first) << "a recycled buffer is reused before a new one is made";
    EXPECT_EQ(p.free_count(), 0u);
    EXPECT_TRUE(p.warn_map_failed_once());
    EXPECT_FALSE(p.warn_map_failed_once());
}

// ---- Mesh slabs ----

TEST(MeshSlabRanges, TakeRangeHonoursAlignmentAndKeepsTheGapAndTail) {
    struct Case {
        std::vector<SlabRange> free;
        std::uint64_t size, alignment;
        std::optional<std::uint64_t> offset;
        std::vector<SlabRange> left;
    };
    const std::vector<Case> cases = {
        {{{50, 1000}}, 100, 92, 92, {{50, 42}, {192, 858}}},
        {{{0, 100}}, 100, 4, 0, {}},
        {{{0, 10}, {20, 100}}, 50, 1, 20, {{0, 10}, {70, 50}}},
        {{{0, 99}}, 100, 1, std::nullopt, {{0, 99}}},
        {{{1, UINT64_MAX - 1}}, UINT64_MAX, 2, std::nullopt, {{1, UINT64_MAX - 1}}},
    };
    for (const Case& c : cases) {
        auto free = c.free;
        EXPECT_EQ(take_range(free, c.size, c.alignment), c.offset);
        EXPECT_EQ(free, c.left);
    }
}

TEST(MeshSlabRanges, FreedRangesMergeWithTheirNeighbours) {
    std::vector<SlabRange> free = {{0, 10}, {20, 10}};
    free_range(free, 10, 10);
    EXPECT_EQ(free, (std::vector<SlabRange>{{0, 30}}));
    free_range(free, 100, 5);
    free_range(free, 50, 5);
    EXPECT_EQ(free, (std::vector<SlabRange>{{0, 30}, {50, 5}, {100, 5}}));
}

TEST(MeshSlabRanges, GrowthDoublesUnlessTheNeedIsLargerAndNeverPassesTheMaximum) {
    EXPECT_EQ(slab_growth_target(100, 10, 1000), 200u);
    EXPECT_EQ(slab_growth_target(100, 300, 1000), 400u);
    EXPECT_EQ(slab_growth_target(600, 100, 1000), 1000u);
    EXPECT_EQ(slab_growth_target(600, 500, 1000), std::nullopt);
    EXPECT_EQ(slab_growth_target(UINT64_MAX - 1, 5, UINT64_MAX), std::nullopt);
}

TEST_F(RendererTest, SlabGrowsByCopyAndKeepsEarlierMeshes) {
    make_renderer();
    RendererState& state = *renderer->state;
    ASSERT_TRUE(upload_mesh(*renderer, "cube", builtin_mesh("cube")));
    // A mesh larger than the free vertex space forces one growth.
    StandardMeshData big;
    big.vertices.resize(MeshSlabAllocator::kInitialSize / 92 + 10);
    big.indices = {0, 1, 2};
    ASSERT_TRUE(upload_mesh(*renderer, "big", big));
    EXPECT_GT(state.mesh_slabs.vertex_capacity, MeshSlabAllocator::kInitialSize);
    EXPECT_EQ(gpu::buffer_size(state.mesh_slabs.lightmap_uv_buffers.at(92)),
              state.mesh_slabs.vertex_capacity / 92 * 8);
    // The cube uploaded before the growth still draws from the grown slab.
    ASSERT_TRUE(renderer_frame(*renderer, one_cube(kErrorShader), front_view(), nullptr));
    expect_clear_corners_and_magenta_centre(pixels(), kSize);
    EXPECT_TRUE(remove_mesh(*renderer, "big"));
    EXPECT_FALSE(remove_mesh(*renderer, "big"));
}

// A world the way the engine builds one: the built-in primitives among the loaded models, an
// entity showing the cube, a camera entity in front of it, and the renderer as a resource.
class WorldSceneTest : public RendererTest {
  protected:
    void SetUp() override {
        RendererTest::SetUp();
        if (HasFatalFailure()) return;
        make_renderer();
        build_world();
    }

    // A new world around the same renderer.
    void build_world() {
        world_ = std::make_unique<ecs::World>();
        ecs::World& world = *world_;
        ModelStore models;
        register_builtin_primitives(*models.lock());
        world.insert_resource(models);
        world.insert_resource(RendererResource{renderer});
        SceneLighting lighting;
        lighting.clear_color = {{0.1f, 0.2f, 0.3f, 1.0f}};
        world.insert_resource(lighting);
        ecs::Transform at_camera;
        at_camera.translation = {0.25f, 0.25f, 3.0f};
        camera = world.spawn(components::camera::Camera{}, at_camera);
        cube = world.spawn(components::rendering::MeshInstance{builtin_primitive_key("cube")},
                           ecs::Transform{}, components::identity::EntityId{"cube-entity"});
    }

    Rgba centre() { return at(pixels(), kSize, kSize / 2, kSize / 2); }

    std::unique_ptr<ecs::World> world_;
    ecs::Entity camera, cube;
};

bool is_magenta(const Rgba& c) {
    return c.r == 255 && c.g == 0 && c.b == 255;
}

void spawn_camera_looking_away(ecs::World& world, bool enabled) {
    components::camera::Camera camera;
    camera.priority = 5;
    camera.enabled = enabled;
    ecs::Transform at;
    at.translation = {0.25f, 0.25f, 3.0f};
    at.rotation = glm::angleAxis(glm::pi<float>(), glm::vec3(0, 1, 0));
    world.spawn(camera, at);
}

TEST_F(WorldSceneTest, AnEntityShowingTheCubeIsDrawnWhereItStands) {
    ecs::World& world = *world_;
    render_frame(world);
    expect_clear_corners_and_magenta_centre(pixels(), kSize);
    const RenderScene& scene = *world.resource<RenderScene>();
    ASSERT_EQ(scene.renderables.size(), 1u);
    EXPECT_EQ(scene.renderables[0].instance_name, "cube-entity");
    EXPECT_EQ(scene.renderables[0].owner, "cube-entity") << "the entity carrying the mesh";
    EXPECT_EQ(scene.index.at("cube-entity"), 0u);
    // The mesh's box comes with it, so the culling has its bounds.
    ASSERT_TRUE(scene.renderables[0].local_bounds);
    EXPECT_FLOAT_EQ((*scene.renderables[0].local_bounds)[1][0], 0.5f);
    // Uploaded once, drawn from the renderer's copy afterwards.
    EXPECT_EQ(extract_render_scene(world).uploaded_meshes, 0u);
}

// The scripts' render scale reaches the world's frame: without a viewport the scene is drawn
// into the game target at the scaled size and still fills the whole output.
TEST_F(WorldSceneTest, UnderTheScriptsRenderScaleTheWorldsSceneIsDrawnSmallAndFillsTheOutput) {
    ecs::World& world = *world_;
    struct Unscale {
        ~Unscale() { scripting::seed_rendering_settings({}); }
    } unscale;
    scripting::RenderingSettings scaled;
    scaled.resolution_scale = 0.5;
    scripting::seed_rendering_settings(scaled);
    render_frame(world);
    const RendererState& state = *renderer->state;
    EXPECT_EQ(state.game_targets.width, kSize / 2);
    EXPECT_EQ(state.game_targets.height, kSize / 2);
    EXPECT_EQ(renderer->main_viewport_size, (std::array<std::uint32_t, 2>{kSize / 2, kSize / 2}));
    expect_clear_corners_and_magenta_centre(pixels(), kSize);
}

// An effect a script adds reaches the world's frame, and switched off leaves it as it was.
TEST_F(WorldSceneTest, AnEffectAScriptAddsShowsInTheWorldsFrame) {
    scripting::reset_render_effect_state();
    auto created = luau::LuauVm::create(0);
    ASSERT_TRUE(created);
    luau::LuauVm vm = std::move(*created);
    ASSERT_TRUE(scripting::register_all_globals(vm));
    auto run = [&](const std::string& code) {
        auto bytecode = luau::compile_source(code, scripting::engine_compile_options());
        ASSERT_TRUE(bytecode) << bytecode.error().display();
        ASSERT_TRUE(luau::load_bytecode(vm.state, "=effect", *bytecode));
        auto called = vm.state.pcall_with_traceback(0, 0);
        ASSERT_TRUE(called) << called.error().display();
    };
    run(R"lua(
      assert(__postprocess.add("invert", [[
        fn fragment(in: PostInput) -> vec4<f32> {
          return vec4<f32>(vec3<f32>(1.0) - vorn_sample_scene(in.uv).rgb, 1.0);
        }
      ]], { layer = "scene" }))
    )lua");
    render_frame(*world_);
    expect_rgb_near(centre(), {0, 255, 0}, "the inverted magenta");
    run(R"lua(assert(__postprocess.setEnabled("invert", false)))lua");
    render_frame(*world_);
    expect_clear_corners_and_magenta_centre(pixels(), kSize);
    scripting::forget_installed_binding_modules(vm.main_state());
    scripting::reset_render_effect_state();
}

// A shader a script compiles from its declarations is registered by the world's next frame,
// with its parameter block; one that cannot be assembled is refused with the reason and leaves
// nothing registered.
TEST_F(WorldSceneTest, AComputeShaderAScriptCompilesIsRegisteredByTheNextFrame) {
    scripting::reset_compute_state();
    auto created = luau::LuauVm::create(0);
    ASSERT_TRUE(created);
    luau::LuauVm vm = std::move(*created);
    ASSERT_TRUE(scripting::register_all_globals(vm));
    auto bytecode = luau::compile_source(R"lua(
      assert(__compute.compile("fill", {
        source = [[
@compute @workgroup_size(1)
fn main() {
    textureStore(out, vec3<i32>(0, 0, 0), vec4<f32>(params.gain * f32(params.steps)));
}
]],
        bindings = { { name = "out", kind = "storage3d", format = "r32f" } },
        params = { { name = "gain", type = "f32", default = 0.5 },
                   { name = "steps", type = "i32", default = 3 } },
      }))
      assert(__compute.compile("odd", {
        source = "@compute @workgroup_size(1) fn main() {}",
        bindings = { { name = "m", kind = "vertices" }, { name = "n", kind = "vertices" } },
      }))
    )lua",
                                         scripting::engine_compile_options());
    ASSERT_TRUE(bytecode) << bytecode.error().display();
    ASSERT_TRUE(luau::load_bytecode(vm.state, "=compile", *bytecode));
    auto called = vm.state.pcall_with_traceback(0, 0);
    ASSERT_TRUE(called) << called.error().display();
    std::vector<std::string> errors;
    log::set_log_listener([&](const log::LogEntry& entry) {
        if (entry.level == "ERROR" && entry.message.starts_with("[compute]"))
            errors.push_back(entry.message);
    });
    render_frame(*world_);
    log::set_log_listener(nullptr);
    const RendererState& state = *renderer->state;
    const RegisteredComputeShader* fill = state.gpu_textures.shader("fill");
    ASSERT_NE(fill, nullptr);
    ASSERT_EQ(fill->kinds.size(), 2u);
    EXPECT_EQ(fill->kinds[1].kind, PassResourceKind::UniformBuffer) << "the parameter block";
    EXPECT_NE(renderer->compute_buffers.get("__params::fill"), nullptr);
    EXPECT_EQ(state.gpu_textures.shader("odd"), nullptr);
    EXPECT_EQ(errors, std::vector<std::string>{
                          "[compute] Compile of 'odd' failed: binding 'n' is the second "
                          "`vertices` binding — a compute shader addresses one mesh's vertices, "
                          "and its accessors are generated for that one"});
    scripting::forget_installed_binding_modules(vm.main_state());
    scripting::reset_compute_state();
}

// A dispatchEx that binds a mesh through "@vertex:<guid>" may move its vertices: like the
// other dispatch routes it files the mesh among the compute-written ones, whose culling box
// the frame reduces from where the vertices are now.
TEST_F(WorldSceneTest, AMeshADispatchExBindsIsCulledByItsWrittenVertices) {
    scripting::reset_compute_state();
    RendererState& state = *renderer->state;
    StandardMeshData line;
    for (float x : {1.0f, 2.0f, 3.0f}) {
        StandardMeshData::Vertex v;
        v.position = {x, 0, 0};
        line.vertices.push_back(v);
    }
    line.indices = {0, 1, 2};
    ASSERT_TRUE(upload_mesh(*renderer, "ex-tri", line));
    std::vector<PendingGpuTextureCommand> pending;
    state.gpu_textures.process(
        state.device, state.queue, pending,
        {gpu_texture_command::RegisterShader{"ex-nudge",
                                             R"wgsl(
@group(0) @binding(0) var<storage, read_write> vertices: array<f32>;

@compute @workgroup_size(1)
fn main() { vertices[0] = vertices[0] + 10.0; }
)wgsl",
                                             "main",
                                             {{"storage_buffer", "", false}}}},
        process_clock_ms());
    ASSERT_NE(state.gpu_textures.shader("ex-nudge"), nullptr);
    auto created = luau::LuauVm::create(0);
    ASSERT_TRUE(created);
    luau::LuauVm vm = std::move(*created);
    ASSERT_TRUE(scripting::register_all_globals(vm));
    auto bytecode = luau::compile_source(R"lua(
      assert(__compute.dispatchEx("ex-nudge", {
        resources = { { "buffer", "@vertex:ex-tri" } }, workgroups = 1 }))
    )lua",
                                         scripting::engine_compile_options());
    ASSERT_TRUE(bytecode) << bytecode.error().display();
    ASSERT_TRUE(luau::load_bytecode(vm.state, "=dispatch", *bytecode));
    auto called = vm.state.pcall_with_traceback(0, 0);
    ASSERT_TRUE(called) << called.error().display();
    std::vector<std::string> errors;
    // The world registers no shaders, so its cube draws as the placeholder and says so.
    log::set_log_listener([&](const log::LogEntry& entry) {
        if (entry.level == "ERROR" && !entry.message.starts_with("[MeshRenderer]"))
            errors.push_back(entry.message);
    });
    EXPECT_FALSE(renderer->compute_written_meshes.contains("ex-tri"));
    render_frame(*world_);
    log::set_log_listener(nullptr);
    EXPECT_TRUE(renderer->compute_written_meshes.contains("ex-tri"));
    EXPECT_EQ(errors, std::vector<std::string>{});
    scripting::forget_installed_binding_modules(vm.main_state());
    scripting::reset_compute_state();
    remove_mesh(*renderer, "ex-tri");
}

// The model cursor the UI shows reaches the frame: its model is uploaded although no entity
// draws it, and it is drawn into the cursor target at the UI's size.
TEST_F(WorldSceneTest, AVisibleModelCursorIsUploadedAndDrawnIntoTheCursorTarget) {
    ecs::World& world = *world_;
    RendererState& state = *renderer->state;
    const std::string sphere = builtin_primitive_key("sphere");
    ActiveCursor cursor;
    cursor.visible = true;
    cursor.use_model = true;
    cursor.model = CursorModel{sphere, {40.4f, 23.6f}, {0, 0}};
    world.insert_resource(cursor);
    render_frame(world);
    const FrameRenderParams& params = *world.resource<FrameRenderParams>();
    ASSERT_TRUE(params.cursor_model);
    EXPECT_EQ(params.cursor_model->key, "cursor-model:" + sphere);
    EXPECT_EQ(params.cursor_model->model, sphere);
    EXPECT_EQ(params.cursor_target_size, (std::array<std::uint32_t, 2>{40, 24}));
    EXPECT_TRUE(state.gpu_meshes.contains(sphere));
    expect_clear_corners_and_magenta_centre(pixels(), kSize);
    auto image = read_texture_pixels(state, state.cursor_targets.color.texture);
    ASSERT_TRUE(image) << image.error();
    EXPECT_EQ(at(*image, 40, 20, 12).a, 255) << "the sphere covers the middle";
    EXPECT_EQ(at(*image, 40, 0, 0).a, 0);

    // Hidden, or an image cursor: no model, and its instance is given back.
    for (auto hide : {+[](ActiveCursor& c) { c.visible = false; },
                      +[](ActiveCursor& c) { c.use_model = false; }}) {
        ActiveCursor& live = *world.resource_mut<ActiveCursor>();
        live = cursor;
        render_frame(world);
        EXPECT_TRUE(state.cursor_instance);
        hide(live);
        render_frame(world);
        EXPECT_FALSE(world.resource<FrameRenderParams>()->cursor_model);
        EXPECT_FALSE(state.cursor_instance);
    }
}

TEST_F(WorldSceneTest, WhatTheWorldSaysDecidesWhetherAndWhereTheCubeDraws) {
    using components::hierarchy::Active;
    using components::rendering::MeshInstance;
    using components::rendering::Visible;
    struct Case {
        const char* name;
        std::function<void(ecs::World&, ecs::Entity cube, ecs::Entity camera)> change;
        bool drawn;
    };
    const std::vector<Case> cases = {
        {"as built", [](ecs::World&, ecs::Entity, ecs::Entity) {}, true},
        {"mesh hidden",
         [](ecs::World& w, ecs::Entity c, ecs::Entity) {
             w.get_mut<MeshInstance>(c)->visible = false;
         },
         false},
        {"not visible",
         [](ecs::World& w, ecs::Entity c, ecs::Entity) {
             ASSERT_TRUE(w.insert(c, Visible{false}));
         },
         false},
        {"parent inactive",
         [](ecs::World& w, ecs::Entity c, ecs::Entity) {
             ecs::Entity parent = w.spawn(Active{false});
             ASSERT_TRUE(w.set_parent(c, parent));
         },
         false},
        {"moved aside",
         [](ecs::World& w, ecs::Entity c, ecs::Entity) {
             w.get_mut<ecs::Transform>(c)->translation.x = -50.0f;
         },
         false},
        {"global transform wins over the local one",
         [](ecs::World& w, ecs::Entity c, ecs::Entity) {
             w.get_mut<ecs::Transform>(c)->translation.x = -50.0f;
             ASSERT_TRUE(w.insert(c, GlobalTransform{}));
         },
         true},
        {"camera turned away",
         [](ecs::World& w, ecs::Entity, ecs::Entity cam) {
             w.get_mut<ecs::Transform>(cam)->rotation =
                 glm::angleAxis(glm::pi<float>(), glm::vec3(0, 1, 0));
         },
         false},
        {"a camera of higher priority looks away",
         [](ecs::World& w, ecs::Entity, ecs::Entity) { spawn_camera_looking_away(w, true); },
         false},
        {"a disabled camera of higher priority looks away",
         [](ecs::World& w, ecs::Entity, ecs::Entity) { spawn_camera_looking_away(w, false); },
         true},
        {"unknown mesh",
         [](ecs::World& w, ecs::Entity c, ecs::Entity) {
             w.get_mut<MeshInstance>(c)->mesh = "no such model";
         },
         false},
    };
    for (const Case& c : cases) {
        build_world();
        c.change(*world_, cube, camera);
        render_frame(*world_);
        EXPECT_EQ(is_magenta(centre()), c.drawn) << c.name;
    }
}

TEST_F(WorldSceneTest, LightsReachTheFrameParametersAndThePointLightBuffer) {
    using components::rendering::Light;
    ecs::World& world = *world_;
    Light sun;
    sun.light_type = reflect::types::LightType::Directional;
    sun.direction_x = 0, sun.direction_y = -2, sun.direction_z = 0;
    sun.intensity = 3.0f;
    world.spawn(sun, ecs::Transform{});
    for (int i = 0; i < 70; ++i) {
        ecs::Transform at;
        at.translation = {static_cast<float>(i), 1, 2};
        world.spawn(Light{}, at);
    }
    auto stats = extract_render_scene(world);
    EXPECT_EQ(stats.point_lights, 64u);
    const RendererState& state = *renderer->state;
    EXPECT_EQ(state.point_light_count, 64u);
    EXPECT_FLOAT_EQ(state.light_dir[1], -1.0f);
    EXPECT_FLOAT_EQ(state.dir_intensity, 3.0f);
    EXPECT_GE(gpu::buffer_size(state.point_lights), 64u * 96u);
}

TEST(ShadowCascadeFit, SplitsFollowTheLambdaBetweenUniformAndLogarithmic) {
    struct Case {
        std::uint32_t requested;
        float lambda, camera_far, distance;
        std::vector<float> splits;
    };
    // near 1 (near' = 1): far_s = clamp(distance, far, near + 1).
    const std::vector<Case> cases = {
        {0, 0.0f, 1000.0f, 101.0f, {101.0f}},                       // 0 counts as 1
        {7, 0.0f, 1000.0f, 101.0f, {26.0f, 51.0f, 76.0f, 101.0f}},  // 7 counts as 4
        {2, 1.0f, 1000.0f, 100.0f, {10.0f, 100.0f}},                // logarithmic
        {2, 0.0f, 50.0f, 200.0f, {25.5f, 50.0f}},                   // the camera's far wins
        {1, 0.0f, 1.2f, 200.0f, {2.0f}},                            // raised to near' + 1
    };
    for (const Case& c : cases) {
        CascadeFitInput input;
        input.camera.near = 1.0f;
        input.camera.far = c.camera_far;
        input.cascade_count = c.requested;
        input.split_lambda = c.lambda;
        input.shadow_distance = c.distance;
        CascadeFit fit = fit_shadow_cascades(input);
        ASSERT_EQ(fit.splits.size(), c.splits.size()) << c.requested;
        EXPECT_EQ(fit.count, c.splits.size());
        for (std::size_t i = 0; i < c.splits.size(); ++i)
            EXPECT_NEAR(fit.splits[i], c.splits[i], 1e-3f) << c.requested << " split " << i;
    }
}

TEST(ShadowCascadeFit, EachCascadeSeesItsSliceInsideTheLightVolume) {
    for (std::array<float, 3> sun : {std::array<float, 3>{0.25f, -1.0f, 0.5f}, {0, -1, 0}}) {
        CascadeFitInput input;
        input.camera.near = 0.5f;
        input.light_dir = sun;  // straight down needs another up vector: no NaN
        input.aspect = 16.0f / 9.0f;
        CascadeFit fit = fit_shadow_cascades(input);
        ASSERT_EQ(fit.matrices.size(), 4u);
        for (std::size_t k = 0; k < 4; ++k) {
            // A point on the view axis in the middle of the slice lands inside the cascade.
            const float from = k == 0 ? 0.5f : fit.splits[k - 1];
            const float d = (from + fit.splits[k]) * 0.5f;
            glm::vec4 clip = glm::make_mat4(fit.matrices[k].data()) *
                             glm::vec4(input.camera.position[0], input.camera.position[1],
                                       input.camera.position[2] - d, 1.0f);
            EXPECT_LE(std::abs(clip.x / clip.w), 1.0f) << k;
            EXPECT_LE(std::abs(clip.y / clip.w), 1.0f) << k;
            EXPECT_GE(clip.z / clip.w, 0.0f) << k;
            EXPECT_LE(clip.z / clip.w, 1.0f) << k;
        }
    }
}

TEST_F(RendererTest, CascadesAreUploadedOnlyWhileShadowsAreOnAndTheSunShines) {
    make_renderer();
    ASSERT_TRUE(upload_mesh(*renderer, "cube", builtin_mesh("cube")));
    struct Case {
        bool shadows;
        float intensity;
        std::uint32_t count;
    };
    for (Case c : {Case{true, 1.0f, 4}, Case{true, 0.0f, 0}, Case{false, 1.0f, 0}}) {
        renderer->state->dir_intensity = c.intensity;
        FrameRenderParams params = front_view();
        params.shadows_enabled = c.shadows;
        ASSERT_TRUE(renderer_frame(*renderer, one_cube(kErrorShader), params, nullptr));
        EXPECT_EQ(renderer->state->active_cascades, c.count) << c.shadows << c.intensity;
    }
}

TEST_F(RendererTest, RenderTargetsAreMadeOnceForASizeAndFollowTheView) {
    make_renderer();
    RendererState& state = *renderer->state;
    auto game = ensure_game_render_target(*renderer, 0, 0);
    ASSERT_TRUE(game) << game.error();
    EXPECT_EQ(state.game_targets.width, 1u);
    const gpu::Texture first = state.game_targets.color.texture;
    ASSERT_TRUE(ensure_game_render_target(*renderer, 1, 1));
    EXPECT_EQ(state.game_targets.color.texture, first);  // same size: the same set
    ASSERT_TRUE(ensure_cursor_render_target(*renderer, 64, 32));
    ASSERT_TRUE(ensure_game_render_target(*renderer, 1, 1));
    EXPECT_EQ(state.game_targets.color.texture, first);  // the sets are independent
    EXPECT_EQ(state.cursor_targets.width, 64u);
}

// The model cursor: what the cursor target shows frame by frame, with the main view beside it.
TEST_F(RendererTest, TheCursorModelIsDrawnIntoItsTargetOnATransparentGround) {
    make_renderer();
    RendererState& state = *renderer->state;
    ASSERT_TRUE(upload_mesh(*renderer, "cube", builtin_mesh("cube")));
    ASSERT_TRUE(upload_mesh(*renderer, "other cube", builtin_mesh("cube")));
    auto cursor = [&]() {
        auto read = read_texture_pixels(state, state.cursor_targets.color.texture);
        EXPECT_TRUE(read) << (read ? "" : read.error());
        return read ? *read : std::vector<std::uint8_t>{};
    };
    auto live_instances = [&] {
        return std::count_if(state.instances.begin(), state.instances.end(),
                             [](const RendererInstance& i) { return i.live; });
    };
    FrameRenderParams params = front_view();
    params.cursor_model = FrameRenderParams::CursorModel{"cursor-model:cube", "cube"};
    params.cursor_target_size = {64, 48};
    const std::array<float, 16> identity = params.cursor_transform;
    std::array<float, 16> aside = identity;
    aside[12] = 5.0f;  // well out of the cursor camera's view

    struct Frame {
        const char* what;
        std::optional<std::string> model;
        std::array<float, 16> transform;
        bool drawn;  // the cursor target's centre shows the model
    };
    const std::vector<Frame> frames{
        {"the model at the origin", "cube", identity, true},
        {"its placement moves it", "cube", aside, false},
        {"back in view", "cube", identity, true},
        {"another model", "other cube", identity, true},
        {"a model still loading shows nothing, not the last picture", "loading", identity, false},
    };
    for (const Frame& frame : frames) {
        SCOPED_TRACE(frame.what);
        params.cursor_model->model = *frame.model;
        params.cursor_transform = frame.transform;
        auto drawn = renderer_frame(*renderer, one_cube(kErrorShader), params, nullptr);
        ASSERT_TRUE(drawn) << drawn.error();
        // The main view keeps its own slot, camera and uniforms.
        expect_clear_corners_and_magenta_centre(pixels(), kSize);
        ASSERT_EQ(state.cursor_targets.width, 64u);
        ASSERT_EQ(state.cursor_targets.height, 48u);
        const std::vector<std::uint8_t> image = cursor();
        ASSERT_EQ(image.size(), 64u * 48u * 4u);
        const Rgba corner = at(image, 64, 1, 1);
        EXPECT_EQ(corner.a, 0) << "the ground is transparent";
        const Rgba centre = at(image, 64, 32, 24);
        if (frame.drawn) {
            EXPECT_EQ(centre.a, 255);
            EXPECT_GT(centre.r, 40) << "the error shader's magenta checker";
            EXPECT_EQ(centre.r, centre.b);
            EXPECT_EQ(centre.g, 0);
        } else {
            EXPECT_EQ(centre.a, 0);
            EXPECT_EQ(centre.r, 0);
        }
        if (*frame.model == "loading") continue;
        ASSERT_TRUE(state.cursor_instance);
        EXPECT_EQ(state.cursor_instance->model, *frame.model);
        const RendererInstance* instance = instance_record(state, state.cursor_instance->handle);
        ASSERT_NE(instance, nullptr);
        EXPECT_EQ(instance->object, "__cursor_model__");
        EXPECT_EQ(instance->mesh, *frame.model);
        EXPECT_EQ(live_instances(), 1) << "a switch releases the old model's instance";
    }

    params.cursor_target_size = {0, 0};
    params.cursor_model->model = "cube";
    ASSERT_TRUE(renderer_frame(*renderer, one_cube(kErrorShader), params, nullptr));
    EXPECT_EQ(state.cursor_targets.width, 1u);
    EXPECT_EQ(state.cursor_targets.height, 1u);

    params.cursor_model.reset();
    ASSERT_TRUE(renderer_frame(*renderer, one_cube(kErrorShader), params, nullptr));
    EXPECT_FALSE(state.cursor_instance);
    EXPECT_EQ(live_instances(), 0);
}

// A slot table's slot 0 is written once and never again by the frame: the cursor, which draws
// through slot 0, must leave the table's record as it found it.
TEST_F(RendererTest, TheCursorLeavesASlotTablesSlotZeroAsItFoundIt) {
    make_renderer();
    RendererState& state = *renderer->state;
    ASSERT_TRUE(upload_mesh(*renderer, "cube", builtin_mesh("cube")));
    SlotArrayBuffers table;
    const std::array<float, 16> identity{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    const std::array<float, 16> neutral{1, 1, 1, 0};
    const std::array<float, 16> zeros{};
    for (auto [buffer, contents] : {std::pair{&table.object_transforms, &identity},
                                    {&table.prev_object_transforms, &identity},
                                    {&table.normal_matrices, &identity},
                                    {&table.object_visuals, &neutral},
                                    {&table.object_data, &zeros},
                                    {&table.instance_data, &zeros},
                                    {&table.vertex_pull_data, &zeros}}) {
        using gpu::BufferUsage;
        auto made = gpu::create_buffer(
            state.device,
            {"table", 64, BufferUsage::Storage | BufferUsage::CopyDst | BufferUsage::CopySrc});
        ASSERT_TRUE(made) << made.error();
        *buffer = *made;
        ASSERT_TRUE(
            gpu::queue_write_buffer(state.queue, *buffer, 0, std::as_bytes(std::span(*contents))));
    }
    table.capacity = 1;
    table.version = 1;
    adopt_slot_arrays(state, table);
    RenderScene scene = one_cube(kErrorShader);
    scene.renderables[0].render_slot = 0;
    FrameRenderParams params = front_view();
    params.cursor_model = FrameRenderParams::CursorModel{"cursor-model:cube", "cube"};
    params.cursor_target_size = {32, 32};
    params.cursor_transform[12] = 40.0f;  // a placement far from where the table's cube stands
    for (int frame = 0; frame < 2; ++frame) {
        SCOPED_TRACE(frame);
        ASSERT_TRUE(renderer_frame(*renderer, scene, params, nullptr));
        expect_clear_corners_and_magenta_centre(pixels(), kSize);
    }
}

TEST(ModelCursorScene, TheCameraLooksAtTheOriginAndPlacementsGiveTheirNormalMatrix) {
    const FrameCamera camera = cursor_camera();
    EXPECT_EQ(camera.position, (std::array<float, 3>{0, 0, 3}));
    EXPECT_EQ(camera.orientation, (std::array<float, 4>{0, 0, 0, 1}));
    EXPECT_FLOAT_EQ(camera.fov_y_degrees, 30.0f);
    EXPECT_FLOAT_EQ(camera.near, 0.01f);
    EXPECT_FLOAT_EQ(camera.far, 100.0f);
    EXPECT_EQ(camera.layer_mask, 0xFFFFFFFFu);

    const std::array<float, 16> identity{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    struct Case {
        const char* what;
        std::array<float, 16> transform;
        std::array<float, 16> normal;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::vector<Case> cases{
        {"a translation leaves normals alone",
         {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 4, 5, 6, 1},
         identity},
        {"a scale of 2 halves them",
         {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 1, 2, 3, 1},
         {0.5f, 0, 0, 0, 0, 0.5f, 0, 0, 0, 0, 0.5f, 0, 0, 0, 0, 1}},
        {"a flattened model (determinant 0)",
         {0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1},
         identity},
        {"a placement with NaN in it",
         {nan, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1},
         identity},
        {"a scale too small to invert",
         {1e-3f, 0, 0, 0, 0, 1e-3f, 0, 0, 0, 0, 1e-3f, 0, 0, 0, 0, 1},
         identity},
    };
    for (const Case& c : cases) {
        const std::array<float, 16> normal = cursor_normal_matrix(c.transform);
        for (std::size_t i = 0; i < 16; ++i)
            EXPECT_FLOAT_EQ(normal[i], c.normal[i]) << c.what << " [" << i << "]";
    }

    const float huge = 1e20f;
    for (auto [size, expected] :
         {std::pair{std::array{0.4f, 31.6f}, std::array{1u, 32u}},
          {std::array{nan, -5.0f}, std::array{1u, 1u}},
          {std::array{huge, 48.0f}, std::array{std::numeric_limits<std::uint32_t>::max(), 48u}}})
        EXPECT_EQ(cursor_target_size(size), expected) << size[0] << " x " << size[1];
}

TEST(RenderScale, TheRenderSizeScalesATargetOrTheSurface) {
    using Size = std::optional<std::array<std::uint32_t, 2>>;
    struct Case {
        Size target;
        std::uint32_t surface_width, surface_height;
        double scale;
        RenderSize expected;
    };
    const std::vector<Case> cases{
        {std::nullopt, 1920, 1080, 0.5, {960, 540, 1}},
        {std::nullopt, 3, 2, 0.25, {1, 1, 1}},
        {std::nullopt, 1920, 1080, 1.0, {1920, 1080, 2}},
        {std::nullopt, 1, 1, 0.5, {1, 1, 2}},  // scaling left the surface as it was
        {std::array{800u, 600u}, 1920, 1080, 0.5, {400, 300, 0}},
        {std::array{800u, 600u}, 1920, 1080, 1.0, {800, 600, 0}},
        {std::array{801u, 3u}, 0, 0, 0.25, {200, 1, 0}},
        {std::array{800u, 600u}, 0, 0, std::numeric_limits<double>::quiet_NaN(), {800, 600, 0}},
    };
    for (const Case& c : cases) {
        const RenderSize got = render_size(c.target, c.surface_width, c.surface_height, c.scale);
        EXPECT_EQ(got, c.expected)
            << c.surface_width << "x" << c.surface_height << " at " << c.scale << ": " << got.width
            << "x" << got.height << " kind " << int(got.kind);
    }
}

// Cameras, scripts and passes share the world's one target registry: what the screen-sized
// resize re-makes is the texture materials sample by the target's name.
TEST_F(RendererTest, NamedTargetsLiveInTheWorldsRegistryAndFollowTheView) {
    make_renderer();
    RendererState& state = *renderer->state;
    TextureCacheResource textures;
    const gpu::TextureFormat surface = state.surface_config.format;
    auto ensure = [&](const std::string& name, std::uint32_t w, std::uint32_t h,
                      std::optional<std::string> format) {
        auto made =
            ensure_offscreen_target(textures, state.device, name, w, h, format, surface, nullptr);
        EXPECT_TRUE(made) << made.error();
        return made && *made;
    };
    EXPECT_TRUE(ensure("bloom", 8, 8, "rgba8"));
    EXPECT_FALSE(ensure("bloom", 8, 8, std::nullopt));  // no format asked: size alone
    EXPECT_TRUE(ensure("bloom", 8, 8, "r32f"));
    EXPECT_TRUE(ensure("bloom", 4, 8, std::nullopt));
    EXPECT_EQ(textures.offscreen_targets.at("bloom").format, surface);

    struct Case {
        float scale;
        std::uint32_t width, height;
    };
    ASSERT_TRUE(ensure("half", 2, 2, "rgba16f"));
    for (Case c : {Case{0.5f, 960, 540}, Case{0.0001f, 1, 1}, Case{2.0f, 3842, 2160}}) {
        textures.screen_sized["half"] = {"rgba16f", c.scale};
        const gpu::TextureView before = textures.cache.get("half")->view;
        resize_screen_sized_targets(textures, state.device, surface, nullptr, 1921, 1080);
        const OffscreenTarget& half = textures.offscreen_targets.at("half");
        EXPECT_EQ(half.width, c.width) << c.scale;
        EXPECT_EQ(half.height, c.height) << c.scale;
        EXPECT_EQ(half.format, gpu::TextureFormat::RGBA16Float);
        EXPECT_EQ(half.color_view, textures.cache.get("half")->view);
        EXPECT_NE(before, half.color_view);
    }
    // The view being drawn into does not follow itself; a name with no target is not made.
    textures.screen_sized["ghost"] = {};
    resize_screen_sized_targets(textures, state.device, surface, nullptr, 64, 64, "half");
    EXPECT_EQ(textures.offscreen_targets.at("half").width, 3842u);
    EXPECT_FALSE(textures.offscreen_targets.contains("ghost"));

    std::vector<std::string> logs;
    log::set_log_listener([&](const log::LogEntry& entry) { logs.push_back(entry.message); });
    EXPECT_TRUE(ensure("odd", 4, 4, "rgb9e5"));
    log::set_log_listener(nullptr);
    EXPECT_EQ(gpu::texture_descriptor(textures.cache.get("odd")->texture).format,
              gpu::TextureFormat::RGBA8Unorm);
    EXPECT_NE(std::find(logs.begin(), logs.end(),
                        "[renderer] unknown render-target format 'rgb9e5' — using rgba8"),
              logs.end());

    // Released with its texture and its screen-sized entry; a second release finds nothing.
    EXPECT_TRUE(release_render_target(textures, "half"));
    EXPECT_FALSE(textures.cache.contains("half"));
    EXPECT_FALSE(textures.screen_sized.contains("half"));
    EXPECT_FALSE(release_render_target(textures, "half"));

    // Buffers of two sizes: only the common region is carried (silent under validation).
    ASSERT_TRUE(ensure("__ui_motion_current", 16, 8, "rgba8"));
    ASSERT_TRUE(carry_ui_motion(textures, state.device, state.queue));  // one only: nothing
    ASSERT_TRUE(ensure("__ui_motion_previous", 8, 16, "rgba8"));
    ASSERT_TRUE(carry_ui_motion(textures, state.device, state.queue));
}

// The frames run in order: the latch one frame sets is what the next one sees.
TEST(SurfaceAcquisition, RetriesAreBoundedAndRepeatedValidationFailuresLatchQuietly) {
    using S = gpu::SurfaceStatus;
    struct Frame {
        const char* name;
        std::vector<S> outcomes;  // what each attempt reports
        std::string error;        // empty: an image (or an occluded window)
        int reconfigures, warnings, errors;
        bool latched_after;
        const char* info = nullptr;
    };
    const std::vector<Frame> frames = {
        {"suboptimal counts as success", {S::Suboptimal}, "", 0, 0, 0, false},
        {"one timeout is retried", {S::Timeout, S::Success}, "", 0, 0, 0, false},
        {"two timeouts fail",
         {S::Timeout, S::Timeout},
         "Surface acquisition timed out",
         0,
         0,
         0,
         false},
        {"occluded: skipped without reconfiguring", {S::Occluded}, "", 0, 0, 0, false},
        {"lost twice",
         {S::Lost, S::Outdated},
         "Surface lost and reconfigure failed",
         2,
         2,
         0,
         false},
        {"timeout then validation: no warning",
         {S::Timeout, S::Validation, S::Success},
         "",
         1,
         0,
         0,
         false},
        {"four validation failures latch",
         {S::Validation, S::Validation, S::Validation, S::Validation},
         "Surface acquisition validation error",
         3,
         1,
         1,
         true},
        {"latched: one quiet try",
         {S::Validation},
         "Surface acquisition validation error",
         1,
         0,
         0,
         true},
        {"recovered",
         {S::Success},
         "",
         0,
         0,
         0,
         false,
         "Surface recovered — device error state cleared"},
    };
    for (const Frame& frame : frames) {
        std::size_t next = 0;
        int reconfigures = 0, warnings = 0, errors = 0;
        std::vector<std::string> infos;
        log::set_log_listener([&](const log::LogEntry& entry) {
            if (entry.level == "WARN") ++warnings;
            if (entry.level == "ERROR") ++errors;
            if (entry.level == "INFO") infos.push_back(entry.message);
        });
        auto outcome = acquire_with_recovery(
            [&] { return next < frame.outcomes.size() ? frame.outcomes[next++] : S::Lost; },
            [&] { ++reconfigures; });
        log::set_log_listener(nullptr);
        EXPECT_EQ(next, frame.outcomes.size()) << frame.name;
        EXPECT_EQ(outcome ? std::string() : outcome.error(), frame.error) << frame.name;
        EXPECT_EQ(reconfigures, frame.reconfigures) << frame.name;
        EXPECT_EQ(warnings, frame.warnings) << frame.name;
        EXPECT_EQ(errors, frame.errors) << frame.name;
        EXPECT_EQ(device_error_latched(), frame.latched_after) << frame.name;
        if (frame.info) {
            EXPECT_NE(std::find(infos.begin(), infos.end(), frame.info), infos.end()) << frame.name;
        }
    }
}

TEST_F(RendererTest, ShadowBindGroupsTakeThePerObjectBuffersAndKindsHaveTheirFormats) {
    make_renderer();
    const RendererState& state = *renderer->state;
    ASSERT_TRUE(create_point_shadow_bind_group_layout(state.device));
    const auto& o = state.objects;
    auto uniform = gpu::create_buffer(
        state.device,
        {"Shadow Uniform Buffer", 80, gpu::BufferUsage::Uniform | gpu::BufferUsage::CopyDst});
    ASSERT_TRUE(uniform);
    auto group = create_shadow_uniform_bind_group(
        state.device, {*uniform, o.joint_matrices, o.node_transforms, o.object_transforms,
                       o.instance_offsets, o.visibility});
    EXPECT_TRUE(group) << (group ? "" : group.error());

    const std::vector<std::optional<gpu::TextureFormat>> formats = {gpu::TextureFormat::R8Unorm,
                                                                    gpu::TextureFormat::R16Float,
                                                                    gpu::TextureFormat::R32Float,
                                                                    gpu::TextureFormat::RGBA8Unorm,
                                                                    gpu::TextureFormat::RGBA16Float,
                                                                    gpu::TextureFormat::RGBA32Float,
                                                                    std::nullopt};
    for (std::uint8_t kind = 0; kind < formats.size(); ++kind)
        EXPECT_EQ(texture_kind_format(kind), formats[kind]) << int(kind);
    auto texture =
        create_render_target_texture(state.device, 4, 2, gpu::TextureFormat::RGBA16Float, "GBuf");
    ASSERT_TRUE(texture);
    EXPECT_EQ(gpu::texture_descriptor(*texture).size.width, 4u);
}

TEST_F(RendererTest, InstanceFlagsCarryShadowReceiversAndMirroredMatrices) {
    make_renderer();
    ASSERT_TRUE(upload_mesh(*renderer, "cube", builtin_mesh("cube")));
    RenderScene scene = one_cube(kErrorShader);
    scene.renderables.resize(3, scene.renderables[0]);
    scene.renderables[1].flags.receives_shadows = false;
    scene.renderables[2].world[0] = -1.0f;  // mirrored in x
    ASSERT_TRUE(renderer_frame(*renderer, scene, front_view(), nullptr));
    auto words = read_back<std::uint32_t>(renderer->state->device,
                                          renderer->state->objects.instance_offsets, 12);
    EXPECT_EQ(words[3], 1u);
    EXPECT_EQ(words[7], 0u);
    EXPECT_EQ(words[11], 3u);
}

TEST(RaytraceBackend, OnlyOneOrTrueInAnyCaseForcesTheComputeFallback) {
    struct Case {
        const char* value;  // null: unset
        bool forced;
    };
    for (Case c : {Case{nullptr, false}, Case{"1", true}, Case{"TrUe", true}, Case{"true", true},
                   Case{"yes", false}, Case{"0", false}, Case{" true", false}, Case{"TRUE ", false},
                   Case{"", false}}) {
        if (c.value)
            ::setenv("VORN_FORCE_RT_COMPUTE", c.value, 1);
        else
            ::unsetenv("VORN_FORCE_RT_COMPUTE");
        EXPECT_EQ(rt_compute_forced(), c.forced) << (c.value ? c.value : "(unset)");
    }
    ::unsetenv("VORN_FORCE_RT_COMPUTE");
    std::vector<std::string> logs;
    log::set_log_listener([&](const log::LogEntry& entry) { logs.push_back(entry.message); });
    log_raytrace_backend(DeviceBundle{});
    log::set_log_listener(nullptr);
    EXPECT_EQ(select_raytrace_backend(DeviceBundle{}), RaytraceBackend::Compute);
    EXPECT_NE(std::find(logs.begin(), logs.end(), "[renderer] ray tracing: Compute"), logs.end());
}

TEST(RaytraceBackend, HardwareOnlyForADeviceWithRayQueriesAndNeverWhileForced) {
    struct Case {
        const char* forced;  // null: unset
        gpu::Feature enabled;
        RaytraceBackend backend;
    };
    const gpu::Feature rays = gpu::Feature::RayQuery | gpu::Feature::TimestampQuery;
    for (Case c : {Case{nullptr, gpu::Feature::None, RaytraceBackend::Compute},
                   Case{nullptr, gpu::Feature::TimestampQuery, RaytraceBackend::Compute},
                   Case{nullptr, rays, RaytraceBackend::Hardware},
                   Case{"yes", rays, RaytraceBackend::Hardware},
                   Case{"True", rays, RaytraceBackend::Compute},
                   Case{"1", rays, RaytraceBackend::Compute}}) {
        if (c.forced)
            ::setenv("VORN_FORCE_RT_COMPUTE", c.forced, 1);
        else
            ::unsetenv("VORN_FORCE_RT_COMPUTE");
        EXPECT_EQ(raytrace_backend_for(c.enabled), c.backend)
            << (c.forced ? c.forced : "(unset)") << " " << static_cast<unsigned>(c.enabled);
    }
    ::unsetenv("VORN_FORCE_RT_COMPUTE");
}

// Ray queries are asked for exactly when the adapter offers them, and with them the limits
// every ray-query device meets; the rest of the request is the adapter's own.
TEST(RaytraceBackend, TheDeviceAsksForRayQueriesAndTheirLimitsWheneverTheAdapterOffersThem) {
    gpu::Limits adapter;
    adapter.max_texture_dimension_2d = 16384;
    adapter.max_storage_buffers_per_shader_stage = 31;
    adapter.max_tlas_instance_count = 1u << 30;
    struct Case {
        gpu::Feature offered;
        gpu::Feature requested;
    };
    const gpu::Feature standard = gpu::Feature::TimestampQuery | gpu::Feature::AnisotropicFiltering;
    for (Case c : {Case{gpu::Feature::None, gpu::Feature::None},
                   Case{standard | gpu::Feature::ShaderFloat16, standard},
                   Case{gpu::Feature::RayQuery, gpu::Feature::RayQuery},
                   Case{standard | gpu::Feature::RayQuery, standard | gpu::Feature::RayQuery}}) {
        const gpu::DeviceDescriptor d = renderer_device_descriptor(c.offered, adapter, "Device");
        const bool rays = gpu::has(c.offered, gpu::Feature::RayQuery);
        SCOPED_TRACE(static_cast<unsigned>(c.offered));
        EXPECT_EQ(d.label, "Device");
        EXPECT_EQ(d.required_features, c.requested);
        ASSERT_TRUE(d.required_limits);
        const gpu::Limits& l = *d.required_limits;
        EXPECT_EQ(l.max_texture_dimension_2d, 16384u);
        EXPECT_EQ(l.max_storage_buffers_per_shader_stage, 31u);
        EXPECT_EQ(l.max_blas_primitive_count, rays ? 268435456u : 0u);
        EXPECT_EQ(l.max_blas_geometry_count, rays ? 16777215u : 0u);
        EXPECT_EQ(l.max_tlas_instance_count, rays ? 16777215u : 0u);
        EXPECT_EQ(l.max_acceleration_structures_per_shader_stage, rays ? 16u : 0u);
    }
}

TEST_F(RendererTest, TheSoftwareDriversDeviceTracesWithTheComputeFallback) {
    make_renderer();
    EXPECT_FALSE(gpu::has(gpu::device_features(renderer->state->device), gpu::Feature::RayQuery));
    EXPECT_EQ(renderer->state->ray_tracing, RaytraceBackend::Compute);
    // The hardware structures and their build inputs belong to the hardware backend only.
    EXPECT_FALSE(renderer->state->accel);
    EXPECT_FALSE(gpu::has(renderer->state->geometry_usage_extra,
                          gpu::BufferUsage::AccelerationStructureInput));
}

// The frame's hardware stage where meshes cannot be build inputs (the software driver makes
// none): their instances are left out without a failure, the frame goes on, and switching
// tracing off drops only the top level.
TEST_F(RendererTest, TheHardwareBuildStageLeavesOutUnreadableMeshesAndDropsTheTopLevelWhenOff) {
    make_renderer();
    RendererState& state = *renderer->state;
    ASSERT_TRUE(upload_mesh(*renderer, "cube", builtin_mesh("cube")));
    state.accel = std::make_shared<AccelState>();
    RenderScene scene = one_cube(kErrorShader);
    scene.renderables[0].render_slot = 0;
    scene.raytrace_instances.push_back(raytrace_instance_of(scene.renderables[0]));
    std::vector<std::string> logged;
    log::set_log_listener([&](const log::LogEntry& entry) {
        if (entry.message.find("[raytrace]") != std::string::npos)
            logged.push_back(entry.level + " " + entry.message);
    });
    state.switches.raytrace = true;
    state.accel->tlas.emplace();  // an earlier frame's, with nothing traceable now
    for (int frame = 0; frame < 2; ++frame) {
        auto drawn = renderer_frame(*renderer, scene, front_view(), nullptr);
        EXPECT_TRUE(drawn) << drawn.error();
    }
    EXPECT_EQ(logged, (std::vector<std::string>{
                          "INFO [raytrace] BLAS: 0 (+0 built this frame), TLAS instances: 0"}));
    EXPECT_TRUE(state.accel->static_blas.empty());
    EXPECT_FALSE(state.accel->tlas);
    EXPECT_EQ(state.compute_accel.triangles, nullptr) << "the compute road stays unused";

    state.accel->static_blas["kept"] = BlasEntry{"blas:kept", {3, true, 3}, 3, 3, nullptr};
    state.accel->tlas.emplace();
    state.switches.raytrace = false;
    ASSERT_TRUE(renderer_frame(*renderer, scene, front_view(), nullptr));
    log::set_log_listener(nullptr);
    EXPECT_FALSE(state.accel->tlas);
    EXPECT_TRUE(state.accel->static_blas.contains("kept"));
}

TEST_F(RendererTest, ShadowSettingsAreClampedAndRemakeTheCascadeArrayOnlyWhenTheyChange) {
    make_renderer();
    RendererState& state = *renderer->state;
    EXPECT_EQ(state.shadow_cascade_array.layer_views.size(), 4u);
    struct Case {
        std::uint32_t resolution, cascades;
        bool remade;
        std::uint32_t size, layers;
    };
    // A translucent casters' map drawn for the old size stands in for whatever the frame drew.
    auto drawn_map =
        gpu::create_texture(state.device, {.label = "drawn transmittance",
                                           .size = {2, 2, 1},
                                           .format = gpu::TextureFormat::RGBA16Float,
                                           .usage = gpu::TextureUsage::TextureBinding});
    ASSERT_TRUE(drawn_map) << drawn_map.error();
    for (Case c :
         {Case{2048, 4, false, 2048, 4}, Case{10, 0, true, 64, 1}, Case{64, 1, false, 64, 1},
          Case{100000, 9, true, 8192, 4}, Case{512, 2, true, 512, 2}}) {
        state.shadow_transmittance.texture = *drawn_map;
        auto remade = apply_shadow_settings(state, c.resolution, c.cascades);
        ASSERT_TRUE(remade) << remade.error();
        EXPECT_EQ(*remade, c.remade) << c.resolution << "/" << c.cascades;
        // A new size takes the map back to its one-texel placeholder.
        EXPECT_EQ(gpu::texture_descriptor(state.shadow_transmittance.texture).size.width,
                  c.remade ? 1u : 2u);
        const auto& array = state.shadow_cascade_array;
        EXPECT_EQ(gpu::texture_descriptor(array.texture).size.width, c.size);
        EXPECT_EQ(gpu::texture_descriptor(array.texture).size.depth_or_array_layers, c.layers);
        EXPECT_EQ(array.layer_views.size(), c.layers);
        for (const gpu::Buffer& buffer : array.cascade_uniform_buffers)
            EXPECT_EQ(gpu::buffer_size(buffer), 80u);  // four whatever the count
        // What samples the map holds the current array and the comparison sampler.
        EXPECT_EQ(state.shadow_map_inputs.array_view, array.array_view);
        EXPECT_EQ(state.shadow_map_inputs.sampler, state.shadow_map_sampler);
        EXPECT_TRUE(state.shadow_map_inputs.sampler);
    }
    // Group 0 names the new array from the next frame on.
    ASSERT_TRUE(upload_mesh(*renderer, "cube", builtin_mesh("cube")));
    ASSERT_TRUE(renderer_frame(*renderer, one_cube(kErrorShader), front_view(), nullptr));
    expect_clear_corners_and_magenta_centre(pixels(), kSize);
}

TEST_F(WorldSceneTest, RenderSettingsReachTheShadowParametersAndBadValuesChangeNothing) {
    ecs::World& world = *world_;
    std::map<std::string, std::string, std::less<>> settings = {
        {"render.shadows", "true"},
        {"render.shadow_distance", "0.5"},
        {"render.shadow_split_lambda", "3"},
        {"render.shadow_resolution", "1024"},
        {"render.shadow_cascades", "0"}};
    auto lookup = [&](std::string_view key) -> std::optional<std::string> {
        auto found = settings.find(key);
        return found == settings.end() ? std::nullopt : std::optional(found->second);
    };
    apply_render_settings(world, lookup);
    const RendererState& state = *renderer->state;
    EXPECT_TRUE(world.resource<FrameRenderParams>()->shadows_enabled);
    EXPECT_EQ(state.shadow_distance, 1.0f);
    EXPECT_EQ(state.shadow_split_lambda, 1.0f);
    EXPECT_EQ(state.shadow_resolution, 1024u);
    EXPECT_EQ(state.shadow_cascade_count, 1u);

    settings = {{"render.shadows", "maybe"},
                {"render.shadow_distance", "far"},
                {"render.shadow_resolution", "-5"}};
    apply_render_settings(world, lookup);
    EXPECT_TRUE(world.resource<FrameRenderParams>()->shadows_enabled);
    EXPECT_EQ(state.shadow_distance, 1.0f);
    // A negative size is a number: it reads as 0 and takes the least map.
    EXPECT_EQ(state.shadow_resolution, 64u);
    // The frame fits the one cascade from them.
    render_frame(world);
    EXPECT_EQ(state.active_cascades, 1u);
}

}  // namespace
}  // namespace vorn::engine
