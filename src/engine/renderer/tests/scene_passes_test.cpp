// The scene passes on the software driver: a plane and the built-in cube with the standard
// material under a directional light with one shadow cascade and the procedural sky, read
// back at 320 x 240; the placeholder for a shader without pipelines; eviction when a
// shader's source changes; the pipeline manager's conventions.

#include "vorn_engine/scene_passes.hpp"
#include "vorn_engine/deferred_pass.hpp"
#include "vorn_engine/engine_services.hpp"
#include "vorn_engine/frame_render.hpp"
#include "vorn_engine/input_resource.hpp"
#include "vorn_engine/joint_uploads.hpp"
#include "vorn_engine/model_store.hpp"
#include "vorn_engine/oit.hpp"
#include "vorn_engine/scene_lighting.hpp"
#include "vorn_engine/skinning_prepass.hpp"
#include "vorn_engine/splat_pass.hpp"
#include "vorn_engine/splat_shaders.hpp"

#include "test_gpu_device.hpp"

#include <gtest/gtest.h>

#include <ecs/transform.hpp>
#include <glm/gtc/quaternion.hpp>
#include <vorn_components/camera.hpp>
#include <vorn_components/rendering.hpp>

#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>
#include <gpu/gpu.hpp>
#include <luau/api.hpp>
#include <vorn_engine/builtin_primitives.hpp>
#include <vorn_log/filter.hpp>
#include <vorn_log/ring.hpp>
#include <vorn_luau/luau_vm.hpp>
#include <vorn_scripting/binding_modules.hpp>
#include <vorn_scripting/ffi_callbacks/core_globals.hpp>
#include <vorn_scripting/ffi_callbacks/global_registration.hpp>
#include <vorn_scripting/ffi_callbacks/rendering_table.hpp>

#include <fmt/format.h>
#include <cstring>
#include <functional>
#include <mutex>

namespace vorn::engine {
namespace {

constexpr std::uint32_t kWidth = 320, kHeight = 240;

StandardMeshData standard_mesh(std::string_view name) {
    for (const BuiltinPrimitive& primitive : builtin_primitives()) {
        if (primitive.name != name) continue;
        mesh::MeshModel model = primitive.generate();
        StandardMeshData out;
        for (const mesh::MeshVertex& v : model.meshes.at(0).vertices) {
            StandardMeshData::Vertex vertex;
            vertex.position = {v.position.x, v.position.y, v.position.z};
            vertex.normal = {v.normal.x, v.normal.y, v.normal.z};
            vertex.uv = {v.uv.x, v.uv.y};
            vertex.color = {1, 1, 1, 1};
            vertex.tangent = {1, 0, 0, 1};
            out.vertices.push_back(vertex);
        }
        out.indices = model.meshes.at(0).indices;
        return out;
    }
    return {};
}

std::array<float, 16> to_array(const glm::mat4& m) {
    std::array<float, 16> out{};
    std::memcpy(out.data(), glm::value_ptr(m), 64);
    return out;
}

struct Pixel {
    int r = 0, g = 0, b = 0;
    int luma() const { return r + g + b; }
};
std::ostream& operator<<(std::ostream& os, const Pixel& p) {
    return os << "(" << p.r << ", " << p.g << ", " << p.b << ")";
}

class ScenePassesTest : public ::testing::Test {
  protected:
    // One renderer for the suite: the standard shader's pipelines are built once, and each
    // test starts from fresh registries and scene state.
    static void SetUpTestSuite() {
        std::string error;
        shared_device = test_support::open_test_gpu_device(&error);
        ASSERT_TRUE(shared_device) << error;
        gpu::set_uncaptured_error_handler(shared_device->device,
                                          [](gpu::ErrorKind, const std::string& message) {
                                              std::lock_guard lock(errors_mutex);
                                              errors.push_back(message);
                                          });
        RendererSetup setup;
        setup.device = shared_device;
        setup.target.width = kWidth;
        setup.target.height = kHeight;
        setup.headless_texture =
            create_headless_target(*shared_device, kWidth, kHeight, &setup.headless_view);
        RenderError render_error;
        ASSERT_TRUE(renderer_new(setup, &shared_renderer, &render_error)) << render_error.text;
        ASSERT_TRUE(upload_mesh(*shared_renderer, "cube", standard_mesh("cube")));
        ASSERT_TRUE(upload_mesh(*shared_renderer, "plane", standard_mesh("plane")));
    }

    static void TearDownTestSuite() {
        shared_renderer.reset();
        shared_device.reset();
    }

    void SetUp() override {
        ASSERT_TRUE(shared_renderer);
        renderer = shared_renderer;
        register_builtin_shaders(shaders);
        add_material("ground", "standard", {0.8f, 0.8f, 0.8f, 1.0f});
        add_material("box", "standard", {0.9f, 0.5f, 0.2f, 1.0f});
        MaterialDefinition sky;
        sky.name = "sky";
        sky.shader = "procedural_sky";
        ASSERT_TRUE(materials.register_material(sky));
    }

    void TearDown() override {
        if (renderer && renderer->state) gpu::poll(renderer->state->device, true);
        std::lock_guard lock(errors_mutex);
        for (const std::string& message : errors)
            ADD_FAILURE() << "GPU validation: " << message;
        errors.clear();
    }

    // A shader drawing its albedo slot's texture times its tint, whose default is `tint`.
    void compile_albedo_shader(const char* name, std::uint8_t albedo_fallback,
                               PropertyValue::Vec4 tint) {
        ShaderRecord r;
        r.name = name;
        r.source =
            "struct M { tint: vec4<f32>, }\n"
            "@group(1) @binding(0) var<uniform> material: M;\n"
            "@group(1) @binding(1) var albedo: texture_2d<f32>;\n"
            "@group(1) @binding(2) var albedo_sampler: sampler;\n"
            "fn fragment(in: FragmentData) -> vec4<f32> {\n"
            "  let t = textureSample(albedo, albedo_sampler, vec2<f32>(0.5, 0.5));\n"
            "  return vec4<f32>(t.rgb * material.tint.rgb, 1.0);\n"
            "}\n";
        r.default_values["tint"] = {tint};
        r.texture_slots.push_back({"albedo", 0, albedo_fallback});
        ASSERT_TRUE(compile_shader_source(shaders, r));
    }

    void add_material(const std::string& name, const std::string& shader,
                      PropertyValue::Vec4 colour) {
        MaterialDefinition m;
        m.name = name;
        m.shader = shader;
        m.properties["base_color"] = {colour};
        m.properties["roughness"] = {0.8f};
        ASSERT_TRUE(materials.register_material(m));
    }

    // The light travels toward +x and +z, so the cube's shadow falls on that side.
    static constexpr std::array<float, 3> kLight{1.0f, -1.5f, 0.5f};

    SceneFrameInput frame_input() {
        SceneFrameInput input;
        input.objects = objects;
        input.camera = camera;
        input.light.direction = kLight;
        const glm::vec3 d = glm::normalize(glm::make_vec3(kLight.data()));
        glm::mat4 view = glm::lookAtRH(-d * 20.0f, glm::vec3(0.0f), glm::vec3(0, 1, 0));
        glm::mat4 projection = glm::orthoRH_ZO(-7.0f, 7.0f, -7.0f, 7.0f, 1.0f, 40.0f);
        input.cascades = {to_array(projection * view)};
        input.cascade_splits = {1000.0f, 0, 0, 0};
        input.sky_material = "sky";
        if (std::getenv("VORN_SCENE_NO_SHADOWS")) input.shadows = false;
        input.depth_prepass = prepass;
        input.deferred = deferred;
        input.transmission_shadows = transmission;
        input.spot_shadows = spots;
        input.point_faces = point_faces;
        return input;
    }

    void place_scene() {
        camera.position = {3.0f, 3.0f, 6.0f};
        const glm::mat4 look =
            glm::inverse(glm::lookAtRH(glm::make_vec3(camera.position.data()),
                                       glm::vec3(0.0f, 0.3f, 0.0f), glm::vec3(0, 1, 0)));
        const glm::quat q = glm::quat_cast(look);
        camera.orientation = {q.x, q.y, q.z, q.w};
        RenderObjectInfo plane;
        plane.name = "ground";
        plane.mesh_guid = "plane";
        plane.shader = "standard";
        plane.material = "ground";
        plane.world = to_array(glm::scale(glm::mat4(1.0f), glm::vec3(14.0f, 1.0f, 14.0f)));
        plane.casts_shadows = false;
        plane.slot = 0;
        RenderObjectInfo cube;
        cube.name = "box";
        cube.mesh_guid = "cube";
        cube.shader = "standard";
        cube.material = "box";
        cube.world = to_array(glm::translate(glm::mat4(1.0f), glm::vec3(0.0f, 0.5f, 0.0f)));
        cube.world_position = {0.0f, 0.5f, 0.0f};
        cube.slot = 1;
        RenderObjectInfo stray;
        stray.name = "stray";
        stray.mesh_guid = "cube";
        stray.shader = "missing_shader";
        stray.world = to_array(glm::translate(glm::mat4(1.0f), glm::vec3(-2.5f, 0.5f, 1.0f)));
        stray.world_position = {-2.5f, 0.5f, 1.0f};
        stray.slot = 2;
        objects = {plane, cube, stray};
    }

    // Two frames, the first making the pipelines; the second's image. Any warning or error
    // logged meanwhile fails the test.
    std::vector<std::uint8_t> render_reporting_nothing() {
        std::vector<std::string> reported;
        std::mutex reported_mutex;
        log::set_log_listener([&](const log::LogEntry& entry) {
            if (entry.level != "WARN" && entry.level != "ERROR") return;
            std::lock_guard lock(reported_mutex);
            reported.push_back(entry.message);
        });
        render();
        auto image = render();
        log::set_log_listener(nullptr);
        for (const std::string& line : reported)
            ADD_FAILURE() << line;
        return image;
    }
    std::vector<std::uint8_t> render() {
        // Preparation spreads over frames on a time budget; the checks want every material.
        while (prepare_dirty_materials(*renderer->state, passes, shaders, materials, nullptr,
                                       &renderer->compute_buffers) > 0) {
        }
        auto drawn = render_scene_frame(*renderer, passes, shaders, materials, frame_input());
        EXPECT_TRUE(drawn) << (drawn ? "" : drawn.error());
        auto read = read_output_pixels(*renderer);
        EXPECT_TRUE(read) << (read ? "" : read.error());
        return read ? *read : std::vector<std::uint8_t>{};
    }

    // The pixel a world point lands on.
    Pixel at_world(const std::vector<std::uint8_t>& image, glm::vec3 world) const {
        const auto vp = camera_view_projection(camera, kWidth, kHeight);
        glm::vec4 clip = glm::make_mat4(vp.data()) * glm::vec4(world, 1.0f);
        glm::vec2 ndc = glm::vec2(clip) / clip.w;
        auto x = static_cast<std::uint32_t>((ndc.x * 0.5f + 0.5f) * kWidth);
        auto y = static_cast<std::uint32_t>((0.5f - ndc.y * 0.5f) * kHeight);
        return at(image, x, y);
    }

    static Pixel at(const std::vector<std::uint8_t>& image, std::uint32_t x, std::uint32_t y) {
        const std::uint8_t* p = &image.at((std::size_t{y} * kWidth + x) * 4);
        return {p[0], p[1], p[2]};
    }

    static inline std::shared_ptr<GpuDevice> shared_device;
    static inline std::shared_ptr<Renderer> shared_renderer;
    std::shared_ptr<Renderer> renderer;
    ShaderRegistry shaders;
    MaterialRegistry materials;
    ScenePasses passes;
    FrameCamera camera;
    bool prepass = false;
    bool deferred = false;
    bool transmission = false;
    std::vector<SceneFrameInput::SpotShadow> spots;
    std::vector<PointShadowFace> point_faces;
    std::vector<RenderObjectInfo> objects;
    static inline std::mutex errors_mutex;
    static inline std::vector<std::string> errors;
};

// More runs than the indirect argument buffer holds: it grows instead of dropping the runs
// past its end, so the last run still draws.
TEST_F(ScenePassesTest, TheIndirectDrawBufferGrowsForMoreRunsThanItHolds) {
    place_scene();
    objects.pop_back();  // the stray's place is the last run's
    const std::uint64_t held = gpu::buffer_size(renderer->state->objects.indirect_draws) / 20;
    std::vector<std::string> changes;
    std::mutex changes_mutex;
    log::set_console_level_floor("DEBUG");  // the uploads are reported at DEBUG
    log::set_log_listener([&](const log::LogEntry& entry) {
        std::lock_guard lock(changes_mutex);
        if (entry.message.starts_with("[MainPass] indirect args changed: "))
            changes.push_back(entry.message);
    });
    const Pixel before = at_world(render(), {-2.5f, 1.0f, 1.0f});
    render();  // the same arguments again: not uploaded, not reported
    RenderObjectInfo far = objects[1];
    far.world[12] = far.world_position[0] = 1000.0f;
    for (std::uint32_t i = 0; i <= held; ++i) {
        far.name = "far " + std::to_string(i);
        far.slot = 3 + 2 * i;  // a gap between slots: one run each
        objects.push_back(far);
    }
    RenderObjectInfo last = objects[1];
    last.name = "last";
    last.world = to_array(glm::translate(glm::mat4(1.0f), glm::vec3(-2.5f, 0.5f, 1.0f)));
    last.world_position = {-2.5f, 0.5f, 1.0f};
    last.slot = far.slot + 2;
    objects.push_back(last);
    const Pixel after = at_world(render(), {-2.5f, 1.0f, 1.0f});
    log::set_log_listener(nullptr);
    log::set_console_level_floor("INFO");
    const std::uint64_t grown = gpu::buffer_size(renderer->state->objects.indirect_draws);
    EXPECT_GE(grown, (held + 3) * 20);
    ASSERT_EQ(changes.size(), 2u);
    const std::uint64_t runs = passes.mesh.last_indirect_args.size() / 20;
    EXPECT_EQ(changes[1], fmt::format("[MainPass] indirect args changed: {} args, {} bytes into "
                                      "{} byte buffer, {} render_objects",
                                      runs, runs * 20, grown, objects.size()));
    EXPECT_NE(after.luma(), before.luma()) << before << " then " << after;
}

// A shadow layer whose uniform, view, pipeline or bind group went missing ends the scene's
// recording with the name of what is missing, instead of drawing into nothing.
TEST_F(ScenePassesTest, AShadowLayerMissingItsObjectsEndsTheFrameNamingIt) {
    place_scene();
    render();
    const ShadowRenderer kept = passes.shadow;
    ASSERT_FALSE(kept.cascade_uniforms.empty());
    const std::pair<const char*, std::function<void(ShadowRenderer&)>> cases[] = {
        {"Shadow uniform buffer not initialized",
         [](ShadowRenderer& s) { s.cascade_uniforms[0] = {}; }},
        {"Shadow map view not initialized", [](ShadowRenderer& s) { s.cascade_views[0] = {}; }},
        {"Shadow pipeline not initialized", [](ShadowRenderer& s) { s.pipelines[1] = {}; }},
        {"Shadow uniform bind group not initialized",
         [](ShadowRenderer& s) { s.cascade_bind_groups[0] = {}; }},
    };
    for (const auto& [message, take] : cases) {
        SCOPED_TRACE(message);
        take(passes.shadow);
        auto drawn = render_scene_frame(*renderer, passes, shaders, materials, frame_input());
        ASSERT_FALSE(drawn);
        EXPECT_NE(drawn.error().find(message), std::string::npos) << drawn.error();
        passes.shadow = kept;
    }
    render();  // the restored objects draw again
}

// The sky's own colours: a one-colour sky is that colour, and the gradient runs from the sky's
// zenith colour.
TEST_F(ScenePassesTest, TheSkyIsDrawnInItsOwnColours) {
    place_scene();
    RendererState& state = *renderer->state;
    // The renderer outlives the test: its sky is put back on the way out.
    struct Restore {
        RendererState& state;
        std::array<float, 4> solid, zenith, horizon;
        float turbidity;
        ~Restore() {
            state.sky_solid = solid;
            state.sky_zenith = zenith;
            state.sky_horizon = horizon;
            state.sky_turbidity = turbidity;
        }
    } restore{state, state.sky_solid, state.sky_zenith, state.sky_horizon, state.sky_turbidity};
    state.sky_solid = {0.9f, 0.1f, 0.1f, 1.0f};
    auto solid = render();
    ASSERT_EQ(solid.size(), std::size_t{kWidth} * kHeight * 4);
    for (std::uint32_t x : {5u, kWidth / 2, kWidth - 5}) {
        Pixel sky = at(solid, x, 2);
        EXPECT_GT(sky.r, sky.g + 100) << x;
        EXPECT_GT(sky.r, sky.b + 100) << x;
    }
    state.sky_solid[3] = 0.0f;
    state.sky_zenith = {0.1f, 0.8f, 0.1f, 0.0f};
    state.sky_horizon = {0.1f, 0.8f, 0.1f, 0.0f};
    state.sky_turbidity = 0.0f;
    auto gradient = render();
    for (std::uint32_t x : {5u, kWidth / 2, kWidth - 5}) {
        Pixel sky = at(gradient, x, 2);
        EXPECT_GT(sky.g, sky.r + 80) << x;
        EXPECT_GT(sky.g, sky.b + 80) << x;
    }
}

TEST_F(ScenePassesTest, LitShadowedSceneUnderTheSkyWithAPlaceholder) {
    place_scene();
    std::vector<std::string> lines;
    std::mutex lines_mutex;
    log::set_log_listener([&](const log::LogEntry& entry) {
        std::lock_guard lock(lines_mutex);
        lines.push_back(entry.message);
    });
    auto image = render();
    render();  // a second frame: the placeholder is not reported again
    log::set_log_listener(nullptr);
    ASSERT_EQ(image.size(), std::size_t{kWidth} * kHeight * 4);
    if (const char* dump = std::getenv("VORN_SCENE_DUMP")) {
        ASSERT_TRUE(write_image_file(dump, kWidth, kHeight, image));
    }

    // The sky fills the top rows: blue above everything else.
    for (std::uint32_t x : {5u, kWidth / 2, kWidth - 5}) {
        Pixel sky = at(image, x, 2);
        EXPECT_GT(sky.b, sky.r) << x;
        EXPECT_GT(sky.b, 120) << x;
    }
    // The cube's top faces the light; its +x side faces away from it.
    Pixel top = at_world(image, {0.0f, 1.0f, 0.0f});
    Pixel side = at_world(image, {0.5f, 0.5f, 0.1f});
    EXPECT_GT(top.luma(), side.luma() + 60) << top << " vs " << side;
    // The plane is darker inside the cube's shadow than outside it.
    Pixel shadowed = at_world(image, {0.9f, 0.0f, 0.45f});
    Pixel lit = at_world(image, {1.8f, 0.0f, -1.5f});
    EXPECT_GT(lit.luma(), shadowed.luma() + 60) << lit << " vs " << shadowed;
    // The object whose shader has no pipeline is the magenta placeholder.
    Pixel stray = at_world(image, {-2.5f, 1.0f, 1.0f});
    EXPECT_GT(stray.r, 2 * stray.g + 20);
    EXPECT_GT(stray.b, 2 * stray.g + 20);
    const auto placeholder_lines = std::count_if(lines.begin(), lines.end(), [](const auto& l) {
        return l.starts_with(
            "[MeshRenderer] shader 'missing_shader' has no pipeline that draws a "
            "Standard mesh into Rgba8Unorm — 'stray' draws as the magenta "
            "placeholder");
    });
    EXPECT_EQ(placeholder_lines, 1);
}

// The cube from 32-byte packed records draws as the one from standard records: the vertex
// pulling reads both through their layout records, and only the quantised normals may shift
// a pixel by a few steps.
TEST_F(ScenePassesTest, APackedCubeDrawsAsTheStandardOne) {
    place_scene();
    objects.pop_back();  // no placeholder in this view
    render();
    const auto standard = render();
    ASSERT_TRUE(upload_mesh(*renderer, "packed cube", standard_mesh("cube"),
                            VertexPool::PackedStatic));
    ASSERT_EQ(renderer->state->gpu_meshes.at("packed cube").pool, VertexPool::PackedStatic);
    objects[1].mesh_guid = "packed cube";
    render();
    const auto packed = render();
    remove_mesh(*renderer, "packed cube");
    ASSERT_EQ(packed.size(), standard.size());
    ASSERT_FALSE(packed.empty());
    std::size_t differing = 0;
    int largest = 0;
    for (std::size_t i = 0; i < packed.size(); ++i) {
        const int step = std::abs(int(packed[i]) - int(standard[i]));
        largest = std::max(largest, step);
        if (step > 6) ++differing;
    }
    EXPECT_LT(differing, packed.size() / 200) << "largest step " << largest;
    Pixel top = at_world(packed, {0.0f, 1.0f, 0.0f});
    EXPECT_GT(top.r, top.b + 40) << top;  // the box material's orange
}

// A shader's pipelines for the packed layout wait for the first frame that draws a packed
// mesh with them: each costs the software driver a compile, and most frames draw none. One
// that fails to compile then is said once, and its mesh falls back to the placeholder as a
// pipeline that failed when first made would.
TEST_F(ScenePassesTest, PackedPipelinesAreCompiledByTheFirstPackedDraw) {
    place_scene();
    objects.pop_back();
    PipelineManager& manager = renderer->state->pipeline_manager;
    auto packed_keys = [&](const std::string& shader) {
        std::pair<int, int> made_pending{0, 0};
        for (const auto& [key, pipeline] : manager.pipelines)
            made_pending.first += key.shader == shader && key.packed == 1;
        for (const auto& [key, job] : manager.pending)
            made_pending.second += key.shader == shader && key.packed == 1;
        return made_pending;
    };
    ASSERT_TRUE(
        upload_mesh(*renderer, "packed cube", standard_mesh("cube"), VertexPool::PackedStatic));
    struct Case {
        const char* shader;
        bool refused;  // its pending pipelines are made uncompilable before the packed frame
    };
    for (const Case c : {Case{"packed_on_demand", false}, Case{"packed_refused", true}}) {
        SCOPED_TRACE(c.shader);
        compile_albedo_shader(c.shader, 0, {0.9f, 0.5f, 0.2f, 1.0f});
        const std::string material = std::string(c.shader) + "_box";
        add_material(material, c.shader, {0.9f, 0.5f, 0.2f, 1.0f});
        objects[1].shader = c.shader;
        objects[1].material = material;
        objects[1].mesh_guid = "cube";
        render();
        const auto standard = render();
        const auto [made, pending] = packed_keys(c.shader);
        EXPECT_EQ(made, 0) << "no packed mesh was drawn";
        EXPECT_GT(pending, 0);
        if (c.refused)
            for (auto& [key, job] : manager.pending)
                if (key.shader == c.shader) job.descriptor.vertex.entry_point = "vs_absent";

        objects[1].mesh_guid = "packed cube";
        std::vector<std::string> lines;
        log::set_log_listener([&](const log::LogEntry& entry) { lines.push_back(entry.message); });
        render();
        const std::size_t first_frame = lines.size();
        const auto packed = render();
        log::set_log_listener(nullptr);
        const auto count = [&](const std::string& start) {
            return std::count_if(lines.begin(), lines.end(),
                                 [&](const std::string& l) { return l.starts_with(start); });
        };
        // Each failed key says so once, on the first frame that looked it up.
        const std::string failed_text = fmt::format("of '{}' failed: ", c.shader);
        const auto failures = [&](std::size_t from, std::size_t to) {
            return std::count_if(lines.begin() + from, lines.begin() + to, [&](const auto& l) {
                return l.starts_with("[PipelineManager] ") && l.find(failed_text) != l.npos;
            });
        };
        const std::string placeholder = fmt::format(
            "[MeshRenderer] shader '{}' has no pipeline that draws a PackedStatic mesh into "
            "Rgba8Unorm — 'box' draws as the magenta placeholder",
            c.shader);
        const Pixel top = at_world(packed, {0.0f, 1.0f, 0.0f});
        if (c.refused) {
            EXPECT_GE(failures(0, first_frame), 1);
            EXPECT_EQ(failures(first_frame, lines.size()), 0) << "said once";
            EXPECT_EQ(count(placeholder), 1);
            EXPECT_GT(top.r, 2 * top.g + 20) << top;
            EXPECT_GT(top.b, 2 * top.g + 20) << top;
            EXPECT_EQ(packed_keys(c.shader), std::make_pair(0, 0));
        } else {
            EXPECT_EQ(failures(0, lines.size()), 0);
            EXPECT_EQ(count(placeholder), 0);
            EXPECT_GT(packed_keys(c.shader).first, 0);
            const Pixel before = at_world(standard, {0.0f, 1.0f, 0.0f});
            EXPECT_NEAR(top.r, before.r, 8) << top << " vs " << before;
            EXPECT_NEAR(top.g, before.g, 8) << top << " vs " << before;
            EXPECT_GT(top.r, top.b + 40) << top;
        }
    }
    remove_mesh(*renderer, "packed cube");
}

// The engine's default surface shader "pbr" is the standard material: a renderable without a
// material and a material naming "@builtin::shaders.pbr" draw lit into the Rgba8Unorm target,
// not as the placeholder, and nothing is reported.
TEST_F(ScenePassesTest, TheDefaultPbrShaderDrawsLitWithoutAPlaceholder) {
    place_scene();
    objects[2].name = "plain";
    objects[2].shader = "pbr";
    add_material("azure", "@builtin::shaders.pbr", {0.1f, 0.2f, 0.9f, 1.0f});
    RenderObjectInfo tinted = objects[2];
    tinted.name = "tinted";
    tinted.material = "azure";
    tinted.world = to_array(glm::translate(glm::mat4(1.0f), glm::vec3(2.5f, 0.5f, -1.5f)));
    tinted.world_position = {2.5f, 0.5f, -1.5f};
    tinted.slot = 3;
    objects.push_back(tinted);
    ASSERT_EQ(renderer->state->surface_config.format, gpu::TextureFormat::RGBA8Unorm);
    auto image = render_reporting_nothing();
    ASSERT_EQ(image.size(), std::size_t{kWidth} * kHeight * 4);

    // White by the standard material's defaults: lit grey, no magenta.
    Pixel plain = at_world(image, {-2.5f, 1.0f, 1.0f});
    EXPECT_GT(plain.luma(), 240) << plain;
    EXPECT_LT(std::abs(plain.r - plain.g), 30) << plain;
    EXPECT_LT(std::abs(plain.b - plain.g), 30) << plain;
    Pixel azure = at_world(image, {2.5f, 1.0f, -1.5f});
    EXPECT_GT(azure.b, azure.r + 60) << azure;
    EXPECT_GT(azure.b, azure.g + 40) << azure;
}

// A material that names the placeholder itself (an error material) is ready at once and draws
// magenta with the default material group, for either depth path, and nothing is reported:
// no shader of that name is waited for and the placeholder is no complaint here.
TEST_F(ScenePassesTest, AMaterialNamingThePlaceholderDrawsItQuietly) {
    for (bool with_prepass : {false, true}) {
        SCOPED_TRACE(with_prepass ? "depth prepass" : "no prepass");
        prepass = with_prepass;
        place_scene();
        MaterialDefinition broken;
        broken.name = "broken";
        broken.shader = kErrorShader;
        ASSERT_TRUE(materials.register_material(broken));
        objects[2].name = "broken cube";
        objects[2].shader = kErrorShader;
        objects[2].material = "broken";
        auto image = render_reporting_nothing();
        EXPECT_FALSE(materials.get("broken")->structure_dirty);
        EXPECT_FALSE(passes.materials.waits.contains("broken"));
        ASSERT_EQ(image.size(), std::size_t{kWidth} * kHeight * 4);
        Pixel cube = at_world(image, {-2.5f, 1.0f, 1.0f});
        EXPECT_GT(cube.r, 2 * cube.g + 20) << cube;
        EXPECT_GT(cube.b, 2 * cube.g + 20) << cube;
    }
}

// A skinned caster throws the shadow of its pose, not of its mesh: its joint moves it 2 units
// along -x while its object matrix stays, and the shadow on the plane moves with it; a point
// light's faces are drawn again every frame while it is in reach.
TEST_F(ScenePassesTest, ASkinnedCastersShadowFollowsItsPose) {
    RendererState& state = *renderer->state;
    StandardMeshData mesh = standard_mesh("cube");
    for (auto& v : mesh.vertices)
        v.weights = {1, 0, 0, 0};
    ASSERT_TRUE(upload_mesh(*renderer, "skinned cube", mesh));
    Model model;
    model.nodes.resize(1);
    model.skins.push_back(ModelSkin{{0}, {glm::mat4(1.0f)}, {"root"}, {-1}});
    const std::uint64_t slot = allocate_node_slot(state, &model);
    const NodeSlot node_slot = state.node_slots.slots.at(slot);
    auto made = ensure_skinning_prepass(state);
    ASSERT_TRUE(made) << made.error();
    SkinningPrePass& skinning = **made;

    place_scene();
    objects.pop_back();  // no placeholder in this view
    objects[1].mesh_guid = "skinned cube";
    auto frame = [&](float shift) {
        const Matrix4 joint{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, shift, 0, 0, 1};
        EXPECT_TRUE(upload_joint_matrices(state, slot, std::vector<Matrix4>{joint}));
        const std::vector<SkinnedInstance> instances{
            {"box", "skinned cube", static_cast<std::uint32_t>(node_slot.joint_offset),
             static_cast<std::uint32_t>(node_slot.node_offset)}};
        EXPECT_TRUE(prepare_skinning_jobs(skinning, state.device, state.queue, instances,
                                          state.gpu_meshes));
        auto encoder = gpu::create_command_encoder(state.device);
        EXPECT_TRUE(run_skinning_prepass(
            skinning, state.device, state.queue, encoder, state.objects.joint_matrices,
            gpu::buffer_size(state.objects.joint_matrices), state.objects.node_transforms));
        auto commands = gpu::finish(encoder);
        EXPECT_TRUE(commands && gpu::queue_submit(state.queue, *commands));
        return render();
    };
    // A point light above: its slot has a deformed caster in reach, so it is drawn every frame
    // although nothing the CPU sees of the scene changes.
    const auto faces = point_shadow_cube_faces({0, 3, 0}, 8.0f, 0);
    point_faces.assign(faces.begin(), faces.end());
    const auto rest = frame(0.0f);
    EXPECT_EQ(passes.shadow.points.slots_rendered, 1u);
    const auto moved = frame(-2.0f);
    EXPECT_EQ(passes.shadow.points.slots_rendered, 1u) << "drawn again for the new pose";
    // Leave the suite's renderer as the other tests expect it: nothing skinned.
    ASSERT_TRUE(prepare_skinning_jobs(skinning, state.device, state.queue, {}, state.gpu_meshes));
    free_node_slot(state, slot);

    const glm::vec3 old_shadow{0.9f, 0.0f, 0.45f}, new_shadow{-1.1f, 0.0f, 0.45f};
    const Pixel lit = at_world(rest, {1.8f, 0.0f, -1.5f});
    EXPECT_GT(lit.luma(), at_world(rest, old_shadow).luma() + 60) << "shadowed at rest";
    EXPECT_GT(lit.luma(), at_world(rest, new_shadow).luma() - 30) << "lit at rest";
    EXPECT_GT(at_world(moved, old_shadow).luma(), at_world(moved, new_shadow).luma() + 60)
        << at_world(moved, old_shadow) << " vs " << at_world(moved, new_shadow);
    EXPECT_NEAR(at_world(moved, old_shadow).luma(), lit.luma(), 30) << "the old place is lit";
}

// An empty map is not cleared again every frame, yet a shadow never outlives its caster.
TEST_F(ScenePassesTest, AShadowGoesWithItsCasterAndComesBackWithIt) {
    place_scene();
    struct Frame {
        bool casts;
        bool shadowed;
    };
    for (const Frame& frame : {Frame{true, true}, Frame{false, false}, Frame{false, false},
                               Frame{true, true}, Frame{false, false}}) {
        objects[1].casts_shadows = objects[2].casts_shadows = frame.casts;
        auto image = render();
        ASSERT_EQ(image.size(), std::size_t{kWidth} * kHeight * 4);
        const Pixel under = at_world(image, {0.9f, 0.0f, 0.45f});
        const Pixel lit = at_world(image, {1.8f, 0.0f, -1.5f});
        if (frame.shadowed) {
            EXPECT_GT(lit.luma(), under.luma() + 60) << lit << " vs " << under;
        } else {
            EXPECT_NEAR(lit.luma(), under.luma(), 20) << lit << " vs " << under;
        }
        ASSERT_FALSE(passes.shadow.cascade_clear.empty());
        EXPECT_EQ(passes.shadow.cascade_clear[0], !frame.casts);
    }
}

// A still frame keeps the cascade layers it drew before, yet a caster that moves, or a mesh
// replaced under its name, takes its shadow along at once.
TEST_F(ScenePassesTest, AKeptCascadeShadowFollowsItsCaster) {
    place_scene();
    objects.pop_back();  // the stray casts as well; only the box is wanted here
    const glm::vec3 old_shadow{0.9f, 0.0f, 0.45f}, new_shadow{-1.1f, 0.0f, 0.45f};
    const glm::vec3 lit_point{1.8f, 0.0f, -1.5f};
    auto drawn_casters = [&] {
        while (prepare_dirty_materials(*renderer->state, passes, shaders, materials, nullptr,
                                       &renderer->compute_buffers) > 0) {
        }
        auto drawn = render_scene_frame(*renderer, passes, shaders, materials, frame_input());
        EXPECT_TRUE(drawn) << (drawn ? "" : drawn.error());
        return drawn ? drawn->draw_calls : 0u;
    };
    render();
    render();
    auto move_to = [&](float x) { objects[1].world[12] = objects[1].world_position[0] = x; };
    move_to(-2.0f);
    auto moved = render();
    EXPECT_GT(at_world(moved, old_shadow).luma(), at_world(moved, new_shadow).luma() + 60)
        << at_world(moved, old_shadow) << " vs " << at_world(moved, new_shadow);
    EXPECT_NEAR(at_world(moved, old_shadow).luma(), at_world(moved, lit_point).luma(), 30)
        << "the old place is lit";

    move_to(0.0f);
    const std::uint32_t redrawn = drawn_casters();
    EXPECT_LT(drawn_casters(), redrawn) << "an unchanged frame draws its cascades again";
    move_to(-2.0f);
    render();

    // A flat box under the cube's name: the same records, a different caster.
    StandardMeshData flat = standard_mesh("cube");
    for (auto& v : flat.vertices)
        v.position[1] = v.position[1] * 0.01f - 0.49f;
    ASSERT_TRUE(upload_mesh(*renderer, "cube", flat));
    auto replaced = render();
    EXPECT_NEAR(at_world(replaced, new_shadow).luma(), at_world(replaced, lit_point).luma(), 30)
        << "a flat box throws next to no shadow";
    ASSERT_TRUE(upload_mesh(*renderer, "cube", standard_mesh("cube")));
}

// A see-through red caster tints the floor behind it instead of darkening it, once
// transmission shadows are on; an opaque caster keeps its full shadow either way.
TEST_F(ScenePassesTest, ATranslucentCasterTintsItsShadowInsteadOfBlockingIt) {
    place_scene();
    objects[2].casts_shadows = false;
    MaterialDefinition glass;
    glass.name = "glass";
    glass.shader = "standard";
    glass.properties["base_color"] = {PropertyValue::Vec4{1.0f, 0.1f, 0.1f, 0.5f}};
    glass.properties["specular_transmission"] = {1.0f};
    glass.transparency = 2;
    ASSERT_TRUE(materials.register_material(glass));
    const ShadowTransmittance& state = passes.shadow.transmittance;
    struct Frame {
        const char* material;
        bool transmission;
        bool tinted;
    };
    for (const Frame& frame : {Frame{"glass", false, false}, Frame{"glass", true, true},
                               Frame{"box", true, false}, Frame{"glass", true, true}}) {
        objects[1].material = frame.material;
        transmission = frame.transmission;
        auto image = render();
        ASSERT_EQ(image.size(), std::size_t{kWidth} * kHeight * 4);
        const Pixel under = at_world(image, {0.9f, 0.0f, 0.45f});
        const Pixel lit = at_world(image, {1.8f, 0.0f, -1.5f});
        EXPECT_EQ(state.any_translucent, frame.tinted);
        if (frame.tinted) {
            EXPECT_GT(under.r, under.g + 15) << under << " against " << lit;
            EXPECT_GE(under.r, lit.r - 10) << "red light passes: " << under << " against " << lit;
            EXPECT_EQ(state.resolution,
                      transmittance_resolution(renderer->state->shadow_resolution));
        } else {
            EXPECT_GT(lit.luma(), under.luma() + 60) << lit << " vs " << under;
            EXPECT_NEAR(under.r, under.g, 12) << "an untinted shadow: " << under;
        }
    }
}

TEST(ShadowCasterSets, TranslucentCastersLeaveTheOpaqueMapsToOthers) {
    auto object = [](std::uint32_t slot, bool casts, bool hidden) {
        RenderObjectInfo o;
        o.slot = slot;
        o.casts_shadows = casts;
        o.hidden = hidden;
        return o;
    };
    const std::vector<std::uint8_t> flags{0, 1};
    struct Case {
        RenderObjectInfo object;
        bool with_flags, opaque, translucent;
    };
    const Case cases[] = {
        {object(0, true, false), true, true, false},    // flagged opaque
        {object(1, true, false), true, false, true},    // flagged translucent
        {object(1, true, false), false, true, true},    // spot and point passes pass no list
        {object(5, true, false), true, true, false},    // beyond the list: opaque
        {object(1, true, true), true, false, false},    // hidden: neither
        {object(1, false, false), true, false, false},  // casts nothing
        {object(0, false, false), false, false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(casts_opaque_shadow(c.object, c.with_flags ? &flags : nullptr), c.opaque)
            << "slot " << c.object.slot;
        EXPECT_EQ(casts_translucent_shadow(c.object, flags), c.translucent)
            << "slot " << c.object.slot;
    }
    EXPECT_EQ(transmittance_resolution(2048), 1024u);
    EXPECT_EQ(transmittance_resolution(1024), 512u);
    EXPECT_EQ(transmittance_resolution(512), 256u);
    EXPECT_EQ(transmittance_resolution(256), 256u);
}

TEST_F(ScenePassesTest, DepthPrepassLaysDownDepthAndTheColourPassesMatchIt) {
    place_scene();
    objects[1].material.reset();  // a default-state object: the warm-up builds its variant
    objects[1].shader = "standard";
    auto without = render();
    prepass = true;
    auto with = render();
    const PipelineManager& manager = renderer->state->pipeline_manager;
    EXPECT_TRUE(manager.depth_prepass);
    RenderState equal;
    equal.depth_compare = gpu::CompareFunction::GreaterEqual;
    EXPECT_TRUE(
        get_pipeline(manager, "standard", renderer->state->surface_config.format, equal, 0));
    ASSERT_EQ(with.size(), without.size());
    if (const char* dump = std::getenv("VORN_SCENE_DUMP")) {
        ASSERT_TRUE(write_image_file(dump, kWidth, kHeight, with));
    }
    std::size_t differing = 0;
    for (std::size_t i = 0; i < with.size(); ++i)
        differing += std::abs(int(with[i]) - int(without[i])) > 8;
    EXPECT_LT(differing, with.size() / 100);
    auto reversed = write_depth_prepass_uniform(nullptr, {}, 0.0f, renderer->state->queue);
    ASSERT_FALSE(reversed);
    EXPECT_EQ(reversed.error(), "Depth prepass uniform not initialized");
}

// The opaque passes keep the depth the pre-pass laid instead of clearing it: a box whose
// material tests depth for equality draws only where that depth is already there, which needs
// the load and the pre-pass's positions to match the material's own bit for bit.
TEST_F(ScenePassesTest, TheOpaquePassesKeepThePrePassDepthOnBothPaths) {
    place_scene();
    MaterialDefinition equal;
    equal.name = "equal_box";
    equal.shader = "standard";
    equal.properties["base_color"] = {PropertyValue::Vec4{0.9f, 0.5f, 0.2f, 1.0f}};
    equal.depth_compare = 4;  // equal
    ASSERT_TRUE(materials.register_material(equal));
    objects[1].material = "equal_box";
    struct Case {
        bool prepass, deferred, drawn;
    };
    for (const Case c : {Case{false, false, false}, Case{true, false, true},
                         Case{false, true, false}, Case{true, true, true}}) {
        prepass = c.prepass;
        deferred = c.deferred;
        const auto image = render();
        ASSERT_FALSE(image.empty());
        const std::string label = std::string(c.prepass ? "pre-pass" : "no pre-pass") +
                                  (c.deferred ? ", deferred" : ", forward");
        // The box's orange top and its shaded front, against the grey plane or the sky.
        for (const glm::vec3 point : {glm::vec3(0.0f, 1.0f, 0.0f), glm::vec3(0.1f, 0.5f, 0.5f)}) {
            const Pixel p = at_world(image, point);
            EXPECT_EQ(p.r > 2 * p.b + 20, c.drawn) << label << ": " << p;
        }
    }
}

// The deferred path shades each surface with the same code as the forward one, so the lit,
// shadowed scene comes out the same through the G-buffer and the resolve: the placeholder, a
// shader with no G-buffer stage (drawn forward beside the G-buffer) and a blended pane over
// the plane included. Only the G-buffer's sRGB colour channel may move a value by a level or two.
TEST_F(ScenePassesTest, TheDeferredPathDrawsWhatTheForwardPathDraws) {
    place_scene();
    ShaderRecord forward_only = *shader_map_get_by_name(shaders, "standard");
    forward_only.name = "forward_only";
    const auto at = forward_only.source.find("fn fs_gbuffer(");
    ASSERT_NE(at, std::string::npos);
    forward_only.source.replace(at, 14, "fn vorn_unused(");
    shaders.shaders["forward_only"] = forward_only;
    add_material("teal", "forward_only", {0.1f, 0.7f, 0.6f, 1.0f});
    RenderObjectInfo teal = objects[1];
    teal.name = "teal";
    teal.material = "teal";
    teal.shader = "forward_only";
    teal.world = to_array(glm::translate(glm::mat4(1.0f), glm::vec3(2.0f, 0.5f, -2.0f)));
    teal.world_position = {2.0f, 0.5f, -2.0f};
    teal.slot = 3;
    MaterialDefinition glass;
    glass.name = "pane";
    glass.shader = "standard";
    glass.properties["base_color"] = {PropertyValue::Vec4{1.0f, 0.1f, 0.1f, 0.5f}};
    glass.transparency = 2;
    ASSERT_TRUE(materials.register_material(glass));
    RenderObjectInfo pane = objects[1];
    pane.name = "pane";
    pane.material = "pane";
    pane.alpha_mode = AlphaMode::Blend;
    pane.casts_shadows = false;
    pane.world = to_array(glm::translate(glm::mat4(1.0f), glm::vec3(1.5f, 0.5f, 2.5f)));
    pane.world_position = {1.5f, 0.5f, 2.5f};
    pane.slot = 4;
    objects.push_back(teal);
    objects.push_back(pane);

    deferred = false;
    render();
    auto forward = render();
    deferred = true;
    render();
    auto through_gbuffer = render();
    ASSERT_EQ(forward.size(), std::size_t{kWidth} * kHeight * 4);
    ASSERT_EQ(through_gbuffer.size(), forward.size());
    if (const char* dump = std::getenv("VORN_SCENE_DUMP")) {
        ASSERT_TRUE(write_image_file(dump, kWidth, kHeight, through_gbuffer));
    }
    int worst = 0;
    for (std::size_t i = 0; i < forward.size(); ++i)
        if (i % 4 != 3)
            worst = std::max(worst, std::abs(int(forward[i]) - int(through_gbuffer[i])));
    EXPECT_LE(worst, 3);

    // The two paths did differ in how they drew.
    EXPECT_TRUE(deferred_geometry_runs(*renderer->state, frame_input()));
    EXPECT_TRUE(get_pipeline(renderer->state->pipeline_manager, "standard",
                             renderer->state->surface_config.format, RenderState{}, 0,
                             PipelineFamily::GBuffer));
    EXPECT_FALSE(get_pipeline(renderer->state->pipeline_manager, "forward_only",
                              renderer->state->surface_config.format, RenderState{}, 0,
                              PipelineFamily::GBuffer));
    const Pixel box = at_world(through_gbuffer, {0.0f, 1.0f, 0.0f});
    EXPECT_GT(box.r, box.b + 40) << "the orange box is lit: " << box;
    const Pixel beside = at_world(through_gbuffer, {2.0f, 1.0f, -2.0f});
    EXPECT_GT(beside.g, beside.r + 40) << "the forward-only object is there: " << beside;
    const Pixel stray = at_world(through_gbuffer, {-2.5f, 1.0f, 1.0f});
    EXPECT_GT(stray.r, 2 * stray.g + 20) << stray;
    // Over the grey plane the pane is red, and the plane shows through it.
    const Pixel glassy = at_world(through_gbuffer, {1.5f, 1.0f, 2.5f});
    EXPECT_GT(glassy.r, glassy.g + 30) << glassy;
    EXPECT_GT(glassy.g, 20) << "blended, not opaque: " << glassy;

    // The forward draw beside the G-buffer is recorded only while something needs it.
    EXPECT_TRUE(passes.mesh.beside_gbuffer_pending);
    objects.erase(objects.begin() + 3);
    render();
    EXPECT_FALSE(passes.mesh.beside_gbuffer_pending);
}

// Two unlit glass panes on one line of sight. Sorted blending lays the nearer one on top, so
// swapping which is nearer changes the colour; the order-independent sums average the two
// whichever is drawn first, and the composite shows that average over the scene.
TEST_F(ScenePassesTest, OrderIndependentTransparencyGivesOneColourWhicheverPaneIsNearer) {
    place_scene();
    ShaderRecord unlit;
    unlit.name = "unlit_tint";
    unlit.source =
        "struct M { tint: vec4<f32>, }\n"
        "@group(1) @binding(0) var<uniform> material: M;\n"
        "fn fragment(in: FragmentData) -> vec4<f32> { return material.tint; }\n";
    unlit.default_values["tint"] = {PropertyValue::Vec4{1.0f, 1.0f, 1.0f, 1.0f}};
    ASSERT_TRUE(compile_shader_source(shaders, unlit));
    for (const auto& [name, colour] :
         {std::pair{"red_glass", PropertyValue::Vec4{1.0f, 0.0f, 0.0f, 0.5f}},
          std::pair{"blue_glass", PropertyValue::Vec4{0.0f, 0.0f, 1.0f, 0.5f}}}) {
        MaterialDefinition glass;
        glass.name = name;
        glass.shader = "unlit_tint";
        glass.properties["tint"] = {colour};
        glass.transparency = 2;
        ASSERT_TRUE(materials.register_material(glass));
    }
    const glm::vec3 eye = glm::make_vec3(camera.position.data());
    const glm::vec3 near_point = glm::mix(eye, glm::vec3(0.0f, 0.3f, 0.0f), 0.3f);
    const glm::vec3 far_point = glm::mix(eye, glm::vec3(0.0f, 0.3f, 0.0f), 0.45f);
    const std::vector<RenderObjectInfo> opaque = objects;
    auto place_panes = [&](bool red_near) {
        objects = opaque;
        for (const char* name : {"red_glass", "blue_glass"}) {
            const bool near = (std::string_view(name) == "red_glass") == red_near;
            const glm::vec3 at = near ? near_point : far_point;
            RenderObjectInfo pane = opaque[1];
            pane.name = name;
            pane.material = name;
            pane.shader = "unlit_tint";
            pane.alpha_mode = AlphaMode::Blend;
            pane.casts_shadows = false;
            pane.world = to_array(glm::scale(glm::translate(glm::mat4(1.0f), at),
                                             glm::vec3(0.8f, 0.8f, 0.05f)));
            pane.world_position = {at.x, at.y, at.z};
            pane.slot = static_cast<std::uint32_t>(objects.size());
            objects.push_back(pane);
        }
    };
    RendererState& state = *renderer->state;
    ASSERT_TRUE(state.oit);
    auto submit = [&](auto&& record) {
        auto encoder = gpu::create_command_encoder(state.device);
        record(encoder);
        auto commands = gpu::finish(encoder);
        ASSERT_TRUE(commands) << commands.error();
        ASSERT_TRUE(gpu::queue_submit(state.queue, *commands));
    };
    // The frame's own order: clear the sums, draw the scene, composite over it. A view with a
    // depth target of its own (`depth`) takes the sums when its caller composites them.
    auto frame = [&](bool oit, std::optional<gpu::TextureView> depth = std::nullopt) {
        state.switches.oit = oit;
        render();
        if (oit) submit([&](const gpu::CommandEncoder& e) { clear_oit_targets(*state.oit, e); });
        SceneFrameInput input = frame_input();
        input.target_depth = depth;
        input.oit_composited = depth.has_value();
        auto drawn = render_scene_frame(*renderer, passes, shaders, materials, input);
        EXPECT_TRUE(drawn) << (drawn ? "" : drawn.error());
        if (oit)
            submit([&](const gpu::CommandEncoder& e) {
                composite_oit(*state.oit, e, state.headless_color_target->view);
            });
        auto read = read_output_pixels(*renderer);
        EXPECT_TRUE(read) << (read ? "" : read.error());
        state.switches.oit = false;
        return read ? *read : std::vector<std::uint8_t>{};
    };
    const std::vector<std::uint8_t> bare = frame(false);
    place_panes(true);
    const std::vector<std::uint8_t> sorted_red = frame(false);
    const std::vector<std::uint8_t> summed_red = frame(true);
    place_panes(false);
    const std::vector<std::uint8_t> sorted_blue = frame(false);
    const std::vector<std::uint8_t> summed_blue = frame(true);
    auto own_depth = gpu::create_texture(
        state.device,
        {.label = "view depth",
         .size = {kWidth, kHeight, 1},
         .format = gpu::TextureFormat::Depth32Float,
         .usage = gpu::TextureUsage::RenderAttachment | gpu::TextureUsage::TextureBinding});
    ASSERT_TRUE(own_depth);
    const std::vector<std::uint8_t> summed_own_depth =
        frame(true, *gpu::create_texture_view(*own_depth));
    ASSERT_EQ(summed_red.size(), std::size_t{kWidth} * kHeight * 4);
    ASSERT_EQ(summed_blue.size(), summed_red.size());
    if (const char* dump = std::getenv("VORN_SCENE_DUMP")) {
        ASSERT_TRUE(write_image_file(dump, kWidth, kHeight, summed_red));
    }

    // Sorted: the nearer pane's colour leads.
    const Pixel red_on_top = at_world(sorted_red, near_point);
    const Pixel blue_on_top = at_world(sorted_blue, near_point);
    EXPECT_GT(red_on_top.r, red_on_top.b + 30) << red_on_top;
    EXPECT_GT(blue_on_top.b, blue_on_top.r + 30) << blue_on_top;
    // Summed: one colour wherever both panes cover, whichever is nearer, within rounding.
    // (Each pane covers more of the screen when nearer, so only the overlap is compared.)
    for (const glm::vec3 offset :
         {glm::vec3(0.0f), glm::vec3(0.2f, 0.2f, 0.0f), glm::vec3(-0.2f, 0.2f, 0.0f),
          glm::vec3(0.2f, -0.2f, 0.0f), glm::vec3(-0.2f, -0.2f, 0.0f)}) {
        const Pixel a = at_world(summed_red, far_point + offset);
        const Pixel b = at_world(summed_blue, far_point + offset);
        EXPECT_LE(std::abs(a.r - b.r), 2) << a << " vs " << b;
        EXPECT_LE(std::abs(a.g - b.g), 2) << a << " vs " << b;
        EXPECT_LE(std::abs(a.b - b.b), 2) << a << " vs " << b;
        const Pixel own = at_world(summed_own_depth, far_point + offset);
        EXPECT_LE(std::abs(own.r - b.r), 2) << "own depth " << own << " vs " << b;
        EXPECT_LE(std::abs(own.b - b.b), 2) << "own depth " << own << " vs " << b;
    }
    // Both panes show, mixed evenly, and cover most of what lies behind them.
    const Pixel mixed = at_world(summed_red, near_point);
    const Pixel behind = at_world(bare, near_point);
    EXPECT_GT(mixed.r, 80) << mixed;
    EXPECT_GT(mixed.b, 80) << mixed;
    EXPECT_LE(std::abs(mixed.r - mixed.b), 12) << mixed;
    EXPECT_LT(mixed.g, behind.g) << mixed << " over " << behind;
    // Away from the panes the composite leaves the opaque scene as it was.
    const Pixel ground = at_world(summed_red, {-1.5f, 0.0f, 1.5f});
    const Pixel bare_ground = at_world(bare, {-1.5f, 0.0f, 1.5f});
    EXPECT_EQ(ground.r, bare_ground.r);
    EXPECT_EQ(ground.g, bare_ground.g);
    EXPECT_EQ(ground.b, bare_ground.b);
}

TEST_F(ScenePassesTest, SpotLayersRenderAndAnOutOfBoundsLayerWarnsOnce) {
    place_scene();
    spots = {{frame_input().cascades[0], 0}, {frame_input().cascades[0], 99}};
    // Slot 4's faces lie past the 24 layers of the point-shadow array.
    for (std::uint32_t slot : {0u, 4u}) {
        const auto faces = point_shadow_cube_faces({0, 3, 0}, 8.0f, slot);
        point_faces.insert(point_faces.end(), faces.begin(), faces.end());
    }
    std::vector<std::string> lines;
    std::mutex lines_mutex;
    log::set_log_listener([&](const log::LogEntry& entry) {
        std::lock_guard lock(lines_mutex);
        lines.push_back(entry.message);
    });
    render();
    render();
    log::set_log_listener(nullptr);
    EXPECT_EQ(std::count(lines.begin(), lines.end(),
                         "[ShadowPass] spot shadow layer 99 out of bounds (cap=32); skipping"),
              1);
    for (int layer = 24; layer < 30; ++layer)
        EXPECT_EQ(std::count(lines.begin(), lines.end(),
                             "[ShadowPass] point shadow layer " + std::to_string(layer) +
                                 " out of bounds (cap=24); skipping"),
                  1)
            << layer;
    EXPECT_EQ(passes.shadow.points.views.size(), 24u);
    EXPECT_EQ(passes.shadow.points.slots_processed, 2u);
    EXPECT_EQ(passes.shadow.spot_views.size(), 32u);
    EXPECT_EQ(passes.shadow.spot_bind_groups.size(), 32u);
    EXPECT_EQ(passes.shadow.cascade_bind_groups.size(), 4u);
}

TEST_F(ScenePassesTest, ChangingAShadersSourceEvictsItsPipelinesAndTheNextFrameUsesNewOnes) {
    place_scene();
    auto flat = [&](const char* colour) {
        ShaderRecord r;
        r.name = "flat";
        r.source = std::string(
                       "struct M { tint: vec4<f32>, }\n"
                       "@group(1) @binding(0) var<uniform> material: M;\n"
                       "fn fragment(in: FragmentData) -> vec4<f32> { return ") +
                   colour + "; }\n";
        ASSERT_TRUE(compile_shader_source(shaders, r));
    };
    flat("vec4<f32>(0.0, 1.0, 0.0, 1.0)");
    objects[1].shader = "flat";
    objects[1].material.reset();
    auto before = render();
    const auto* first = get_pipeline(renderer->state->pipeline_manager, "flat",
                                     renderer->state->surface_config.format, RenderState{}, 0);
    ASSERT_TRUE(first);
    const gpu::RenderPipeline kept = *first;
    Pixel green = at_world(before, {0.0f, 1.0f, 0.0f});
    EXPECT_GT(green.g, 200);
    EXPECT_LT(green.r, 30);

    flat("vec4<f32>(0.0, 0.0, 1.0, 1.0)");
    std::vector<std::string> lines;
    log::set_log_listener([&](const log::LogEntry& entry) { lines.push_back(entry.message); });
    invalidate_shader(renderer->state->pipeline_manager, "flat");
    invalidate_shader(renderer->state->pipeline_manager, "flat");  // nothing left: silent
    log::set_log_listener(nullptr);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0],
              "[PipelineManager] Invalidated shader 'flat': 1 module(s), 2 pipeline(s) evicted");
    passes.materials.default_bind_groups.erase("flat");
    EXPECT_FALSE(get_pipeline(renderer->state->pipeline_manager, "flat",
                              renderer->state->surface_config.format, RenderState{}, 0));
    auto after = render();
    const auto* second = get_pipeline(renderer->state->pipeline_manager, "flat",
                                      renderer->state->surface_config.format, RenderState{}, 0);
    ASSERT_TRUE(second);
    EXPECT_NE(*second, kept);
    Pixel blue = at_world(after, {0.0f, 1.0f, 0.0f});
    EXPECT_GT(blue.b, 200);
    EXPECT_LT(blue.g, 30);
}

TEST_F(ScenePassesTest, UnsetPropertiesTakeTheShadersDefaultsAndEmptySlotsItsFallbacks) {
    place_scene();
    auto tinted = [&](const char* name, std::uint8_t albedo_fallback) {
        compile_albedo_shader(name, albedo_fallback, {1.0f, 0.0f, 0.0f, 1.0f});
    };
    struct Case {
        const char* what;
        std::uint8_t fallback;
        std::optional<PropertyValue::Vec4> tint;
        Pixel low, high;  // per channel, inclusive
    };
    const std::vector<Case> cases = {
        {"the default tint over white", 0, std::nullopt, {200, 0, 0}, {255, 30, 30}},
        {"the material's tint wins",
         0,
         PropertyValue::Vec4{0, 0, 1, 1},
         {0, 0, 200},
         {30, 30, 255}},
        {"a black fallback", 1, std::nullopt, {0, 0, 0}, {30, 30, 30}},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string shader = "tinted" + std::to_string(c.fallback);
        const std::string material = "plain" + std::to_string(n++);
        if (!shaders.shaders.contains(shader)) tinted(shader.c_str(), c.fallback);
        MaterialDefinition m;
        m.name = material;
        m.shader = shader;
        if (c.tint) m.properties["tint"] = {*c.tint};
        ASSERT_TRUE(materials.register_material(m));
        objects[1].shader = shader;
        objects[1].material = material;
        Pixel top = at_world(render(), {0.0f, 1.0f, 0.0f});
        EXPECT_TRUE(top.r >= c.low.r && top.r <= c.high.r && top.g >= c.low.g &&
                    top.g <= c.high.g && top.b >= c.low.b && top.b <= c.high.b)
            << top;
    }
}

TEST_F(ScenePassesTest, AGroupTwoBindingReadsTheComputeBufferTheMaterialNames) {
    place_scene();
    ShaderRecord r;
    r.name = "painted";
    r.source =
        "struct M { tint: vec4<f32>, }\n"
        "@group(1) @binding(0) var<uniform> material: M;\n"
        "@group(2) @binding(0) var<storage, read> colours: array<vec4<f32>>;\n"
        "fn fragment(in: FragmentData) -> vec4<f32> { return colours[0]; }\n";
    ASSERT_TRUE(compile_shader_source(shaders, r));
    ComputeBufferStore& buffers = renderer->compute_buffers;
    ASSERT_TRUE(buffers.create("colours", 16, false, false));
    auto paint = [&](std::array<float, 4> colour) {
        std::array<std::uint8_t, 16> bytes{};
        std::memcpy(bytes.data(), colour.data(), 16);
        ASSERT_FALSE(buffers.write("colours", 0, bytes));
    };
    paint({0.0f, 1.0f, 0.0f, 1.0f});
    MaterialDefinition m;
    m.name = "painted_box";
    m.shader = "painted";
    m.bindings[0] = "colours";
    ASSERT_TRUE(materials.register_material(m));
    objects[1].shader = "painted";
    objects[1].material = "painted_box";
    Pixel green = at_world(render(), {0.0f, 1.0f, 0.0f});
    EXPECT_GT(green.g, 200) << green;
    EXPECT_LT(green.r, 30) << green;

    // The material binds the buffer itself: a write shows in the next frame without a rebuild.
    paint({1.0f, 0.0f, 0.0f, 1.0f});
    Pixel red = at_world(render(), {0.0f, 1.0f, 0.0f});
    EXPECT_GT(red.r, 200) << red;
    EXPECT_LT(red.g, 30) << red;
    buffers.destroy("colours");
}

TEST_F(ScenePassesTest, AnObjectWithoutAMaterialBindsTheDefaultStorageGroup) {
    place_scene();
    ShaderRecord r;
    r.name = "painted_plain";
    r.source =
        "struct M { tint: vec4<f32>, }\n"
        "@group(1) @binding(0) var<uniform> material: M;\n"
        "@group(2) @binding(0) var<storage, read> colours: array<vec4<f32>>;\n"
        "fn fragment(in: FragmentData) -> vec4<f32> {\n"
        "    return vec4<f32>(colours[0].rgb + material.tint.rgb * 0.5, 1.0);\n"
        "}\n";
    ASSERT_TRUE(compile_shader_source(shaders, r));
    objects[1].shader = "painted_plain";
    objects[1].material.reset();
    // The placeholder holds zeros and the default uniform starts with a white base colour.
    Pixel grey = at_world(render(), {0.0f, 1.0f, 0.0f});
    EXPECT_NEAR(grey.r, 128, 3) << grey;
    EXPECT_NEAR(grey.g, 128, 3) << grey;
    EXPECT_NEAR(grey.b, 128, 3) << grey;
    const MaterialBindGroups& groups = renderer->state->material_bind_groups;
    EXPECT_TRUE(groups.extra_groups.contains("painted_plain"));
    EXPECT_EQ(gpu::buffer_size(groups.dummy_storage), 16u);
}

TEST_F(ScenePassesTest, AMaterialSamplesTheScriptsComputeTargetsOfFilterableFormats) {
    place_scene();
    compile_albedo_shader("sampled", 0, {1.0f, 1.0f, 1.0f, 1.0f});
    RendererState& state = *renderer->state;
    namespace cmd = gpu_texture_command;
    state.gpu_textures.process(state.device, state.queue, state.pending_gpu_texture_commands,
                               {cmd::CreateStorageTarget{"painted", "rgba8", 2, 2},
                                cmd::CreateStorageTarget{"deep", "r32f", 2, 2},
                                cmd::CreateTextureHistory{"taa", "rgba8", 2, 2}},
                               1.0);
    auto fill = [&](const gpu::Texture& texture, std::array<std::uint8_t, 4> texel) {
        std::vector<std::uint8_t> texels;
        for (int i = 0; i < 4; ++i)
            texels.insert(texels.end(), texel.begin(), texel.end());
        ASSERT_TRUE(gpu::queue_write_texture(state.queue, {texture, 0, {}, gpu::TextureAspect::All},
                                             std::as_bytes(std::span(texels)), {0, 8, 2},
                                             {2, 2, 1}));
    };
    fill(state.gpu_textures.storage_target("painted")->texture, {0, 255, 0, 255});
    const GpuTextureHistory& taa = *state.gpu_textures.history("taa");
    fill(taa.textures[0], {255, 0, 0, 255});
    fill(taa.textures[1], {0, 0, 255, 255});

    std::vector<std::string> lines;
    log::set_log_listener([&](const log::LogEntry& entry) {
        if (entry.message.find("binds compute target") != std::string::npos)
            lines.push_back(entry.message);
    });
    auto top_with = [&](const std::string& material, const std::string& texture) {
        if (!materials.lookup(material)) {
            MaterialDefinition m;
            m.name = material;
            m.shader = "sampled";
            m.textures["albedo"] = {texture};
            EXPECT_TRUE(materials.register_material(m));
        } else {
            materials.lookup(material)->structure_dirty = true;
        }
        objects[1].shader = "sampled";
        objects[1].material = material;
        return at_world(render(), {0.0f, 1.0f, 0.0f});
    };
    Pixel green = top_with("on_target", "painted");
    EXPECT_GT(green.g, 200) << green;
    EXPECT_LT(green.r + green.b, 40) << green;
    // The history's current texture; after the frame's flip, the other one.
    Pixel red = top_with("on_history", "taa");
    EXPECT_GT(red.r, 200) << red;
    EXPECT_LT(red.g + red.b, 40) << red;
    state.gpu_textures.flip_histories();
    Pixel blue = top_with("on_history", "taa");
    EXPECT_GT(blue.b, 200) << blue;
    EXPECT_LT(blue.r + blue.g, 40) << blue;
    // A 32-bit float target cannot go through the filtering sampler: the slot binds its white
    // fallback, and the name is reported once however many materials bind it.
    Pixel white = top_with("on_deep", "deep");
    EXPECT_GT(white.luma(), 600) << white;
    top_with("also_on_deep", "deep");
    log::set_log_listener(nullptr);
    EXPECT_FALSE(materials.lookup("on_deep")->structure_dirty);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0],
              "[prepare_dirty_materials] material 'on_deep' binds compute target 'deep', which is "
              "R32Float — a material samples every slot through a filtering sampler, which reads "
              "the 8-bit and 16-bit-float formats. Create the target as rgba16f (or rgba8) to bind "
              "it to a material slot.");
}

TEST_F(ScenePassesTest, MaterialPreparationUpdatesValuesInPlaceAndRebuildsOnStructure) {
    place_scene();
    // Deferred after the pre-pass: the frames want every pipeline a material can have.
    deferred = prepass = true;
    render();
    RendererState& state = *renderer->state;
    const GpuMaterial first = passes.materials.materials.at("box");
    EXPECT_EQ(first.shader, "standard");
    EXPECT_EQ(first.render_state.cull, gpu::CullMode::Back);
    // Deferred pipelines for the state and its after-pre-pass copy, over both vertex layouts,
    // kept out of the forward draw index.
    auto has_gbuffer = [&](const RenderState& given) {
        RenderState prepass = given;
        prepass.depth_compare = gpu::CompareFunction::GreaterEqual;
        int found = 0;
        for (const RenderState& s : {given, prepass})
            for (std::uint8_t packed : {0, 1})
                found += pipeline_made_or_pending(
                    state.pipeline_manager, {"standard", s, state.surface_config.format, 1, packed,
                                             PipelineFamily::GBuffer});
        return found;
    };
    EXPECT_EQ(has_gbuffer(first.render_state), 4);
    EXPECT_FALSE(std::any_of(state.pipeline_manager.lookup.begin(),
                             state.pipeline_manager.lookup.end(), [](const auto& entry) {
                                 return entry.second.family == PipelineFamily::GBuffer &&
                                        entry.second.shader == "standard";
                             }));

    // A value change keeps the GPU objects and rewrites the uniform.
    MaterialDefinition* box = materials.lookup("box");
    ASSERT_TRUE(box);
    box->properties["base_color"] = {PropertyValue::Vec4{0.1f, 0.9f, 0.1f, 1.0f}};
    box->values_dirty = true;
    EXPECT_EQ(prepare_dirty_materials(state, passes, shaders, materials), 1u);
    EXPECT_FALSE(materials.get("box")->values_dirty);
    EXPECT_EQ(passes.materials.materials.at("box").bind_group, first.bind_group);
    auto image = render();
    Pixel top = at_world(image, {0.0f, 1.0f, 0.0f});
    EXPECT_GT(top.g, top.r + 40) << top;

    // A blended state is a structural change: new objects and the state's variants.
    box = materials.lookup("box");
    box->transparency = 2;
    box->structure_dirty = true;
    EXPECT_EQ(prepare_dirty_materials(state, passes, shaders, materials), 1u);
    const GpuMaterial& rebuilt = passes.materials.materials.at("box");
    EXPECT_EQ(has_gbuffer(rebuilt.render_state), 2);  // blended: no pre-pass copy
    EXPECT_NE(rebuilt.bind_group, first.bind_group);
    EXPECT_EQ(rebuilt.render_state.blend, BlendMode::Alpha);
    EXPECT_TRUE(get_pipeline(state.pipeline_manager, "standard", state.surface_config.format,
                             rebuilt.render_state, 0));
    EXPECT_TRUE(get_pipeline(state.pipeline_manager, "standard", state.surface_config.format,
                             rebuilt.render_state, 1));
    // Drawn in the transparent pass, half over what lies behind it.
    objects[1].alpha_mode = AlphaMode::Blend;
    box = materials.lookup("box");
    box->properties["base_color"] = {PropertyValue::Vec4{0.1f, 0.9f, 0.1f, 0.5f}};
    box->values_dirty = true;
    auto blended = render();
    Pixel half = at_world(blended, {0.0f, 1.0f, 0.0f});
    Pixel ground = at_world(image, {-1.5f, 0.0f, 1.5f});
    EXPECT_LT(half.g, top.g) << half << " over " << top;
    EXPECT_GT(half.g, ground.g / 2) << half;

    // A material whose shader is not registered waits, asks for the shader and warns once.
    MaterialDefinition waiting;
    waiting.name = "waiting";
    waiting.shader = "not_yet";
    ASSERT_TRUE(materials.register_material(waiting));
    std::vector<std::string> lines;
    log::set_log_listener([&](const log::LogEntry& entry) { lines.push_back(entry.message); });
    EXPECT_EQ(prepare_dirty_materials(state, passes, shaders, materials), 0u);
    EXPECT_EQ(prepare_dirty_materials(state, passes, shaders, materials), 0u);
    log::set_log_listener(nullptr);
    EXPECT_TRUE(materials.get("waiting")->structure_dirty);
    EXPECT_TRUE(shaders.is_requested("not_yet"));
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) {
                                return l.starts_with(
                                    "[prepare_dirty_materials] material 'waiting' is waiting for "
                                    "shader 'not_yet' to compile");
                            }),
              1);
}

// A material's deferred pipelines and its copies for after the depth pre-pass wait for the
// first frame that takes that path, and are there before that frame draws with them.
TEST_F(ScenePassesTest, DeferredAndPrePassPipelinesAreMadeByTheFirstFrameNeedingThem) {
    place_scene();
    // A small shader of its own, so that no earlier case made its pipelines.
    const std::string later = "on_demand_tint";
    compile_albedo_shader(later.c_str(), 0, {0.9f, 0.5f, 0.2f, 1.0f});
    add_material("later_box", later, {0.9f, 0.5f, 0.2f, 1.0f});
    objects[1].shader = later;
    objects[1].material = "later_box";
    PipelineManager& manager = renderer->state->pipeline_manager;
    // As in a fresh renderer, whatever the suite's last frame was.
    manager.depth_prepass = false;
    const gpu::TextureFormat format = renderer->state->surface_config.format;
    auto made = [&](PipelineFamily family, bool after_prepass) {
        RenderState state = passes.materials.materials.at("later_box").render_state;
        if (after_prepass) state = effective_render_state(true, state);
        int found = 0;
        for (std::uint8_t packed : {0, 1})
            found += pipeline_made_or_pending(manager, {later, state, format, 1, packed, family});
        return found;
    };
    struct Step {
        bool prepass, deferred;
        int forward_copies, gbuffer, gbuffer_copies;
    };
    for (const Step step : {Step{false, false, 0, 0, 0}, Step{false, true, 0, 2, 0},
                            Step{true, false, 2, 2, 2}, Step{true, true, 2, 2, 2}}) {
        prepass = step.prepass;
        deferred = step.deferred;
        const auto image = render();
        const std::string label = std::string(step.prepass ? "pre-pass" : "no pre-pass") +
                                  (step.deferred ? ", deferred" : ", forward");
        ASSERT_NE(effective_render_state(true, passes.materials.materials.at("later_box")
                                                   .render_state),
                  passes.materials.materials.at("later_box").render_state);
        EXPECT_EQ(made(PipelineFamily::Forward, true), step.forward_copies) << label;
        EXPECT_EQ(made(PipelineFamily::GBuffer, false), step.gbuffer) << label;
        EXPECT_EQ(made(PipelineFamily::GBuffer, true), step.gbuffer_copies) << label;
        // The box is drawn with its own material, not the magenta placeholder.
        const Pixel top = at_world(image, {0.0f, 1.0f, 0.0f});
        EXPECT_GT(top.r, top.b + 40) << label << ": " << top;
        EXPECT_GT(top.g, top.b) << label << ": " << top;
    }
}

TEST_F(ScenePassesTest, PipelineManagerConventionsAndVariants) {
    PipelineManager& manager = renderer->state->pipeline_manager;
    const gpu::Device& dev = renderer->state->device;
    const auto format = renderer->state->surface_config.format;
    const std::string entry_points =
        "@vertex fn vs_main() -> @builtin(position) vec4<f32> { return vec4<f32>(0.0); }\n"
        "@fragment fn fs_main() -> @location(0) vec4<f32> { return vec4<f32>(1.0); }\n";
    struct Case {
        const char* name;
        std::string wgsl;
        const char* error;
    };
    const Case cases[] = {
        {"procedural_sky", entry_points,
         "shader 'procedural_sky' is owned by a dedicated renderer subsystem, not the material "
         "pipeline"},
        {"sky/solid_sky", entry_points,
         "shader 'sky/solid_sky' is owned by a dedicated renderer subsystem, not the material "
         "pipeline"},
        {"textures_only",
         "@group(1) @binding(1) var t: texture_2d<f32>;\n@group(1) @binding(2) var s: sampler;\n" +
             entry_points,
         nullptr},
        {"texture_at_zero", "@group(1) @binding(0) var t: texture_2d<f32>;\n" + entry_points,
         "shader 'texture_at_zero' has incompatible bind group 1 layout — must follow engine "
         "material conventions (uniform @0 + textures)"},
        {"uniform_group2",
         "struct U { a: vec4<f32>, }\n@group(2) @binding(0) var<uniform> u: U;\n" + entry_points,
         "shader 'uniform_group2' has unsupported bind group 2 layout: @group(2) binding 0 uses "
         "unsupported address space Uniform; only storage buffers are supported"},
        {"my_procedural_sky", entry_points, nullptr},
    };
    for (const Case& c : cases) {
        auto made =
            create_material_pipeline(manager, dev, c.name, c.wgsl, "vs_main", "fs_main", format);
        if (c.error == nullptr) {
            EXPECT_TRUE(made) << c.name << ": " << made.error();
        } else {
            ASSERT_FALSE(made) << c.name;
            EXPECT_EQ(made.error(), c.error);
        }
    }
    auto again =
        create_material_pipeline(manager, dev, "texture_at_zero", "", "vs_main", "fs_main", format);
    EXPECT_EQ(again.error(), "shader 'texture_at_zero' previously failed pipeline creation");
    invalidate_shader(manager, "texture_at_zero");
    EXPECT_TRUE(create_material_pipeline(manager, dev, "texture_at_zero", entry_points, "vs_main",
                                         "fs_main", format));
    EXPECT_EQ(material_layout_get(manager, "textures_only"), 1u);

    // Both depth compares of an opaque state exist; the pre-pass flag picks one.
    ShaderRegistry registry;
    register_builtin_shaders(registry);
    const ShaderRecord& standard = registry.shaders.at("standard");
    ASSERT_FALSE(standard.error) << *standard.error;
    ASSERT_TRUE(create_material_pipeline(manager, dev, "standard", standard.source,
                                         standard.vertex_entry, standard.fragment_entry, format));
    EXPECT_EQ(uniform_layout_size(manager, "standard"), 192u);
    RenderState front;
    front.cull = gpu::CullMode::Front;
    manager.depth_prepass = true;
    create_pipeline_variants(manager, dev, "standard", format, front);
    const auto* prepass = get_pipeline(manager, "standard", format, front, 1);
    manager.depth_prepass = false;
    const auto* plain = get_pipeline(manager, "standard", format, front, 1);
    ASSERT_TRUE(plain && prepass);
    EXPECT_NE(*plain, *prepass);
    RenderState blended = front;
    blended.blend = BlendMode::Additive;
    blended.depth_write = false;
    EXPECT_EQ(effective_render_state(true, blended), blended);
    const ShaderRecord& sky = registry.shaders.at("procedural_sky");
    ASSERT_FALSE(sky.error) << *sky.error;
    invalidate_shader(manager, "procedural_sky");  // refused as a material shader above
    EXPECT_TRUE(create_sky_pipeline(manager, dev, "procedural_sky", sky.source, format));
}

}  // namespace
}  // namespace vorn::engine

namespace vorn::engine {
namespace {

// Runs and blend order as the indirect arguments record them; no device needed.
TEST(MeshRendererArgs, RunsNeedConsecutiveSlotsAndBlendDrawsFarthestFirst) {
    RendererState state;
    GpuMesh mesh;
    mesh.index_count = 36;
    mesh.index_offset = 400;
    mesh.vertex_offset = 92 * 10;
    state.gpu_meshes["cube"] = mesh;
    GpuMaterialStore materials;
    materials.default_bind_groups["standard"] = gpu::BindGroup{};
    auto object = [](std::uint32_t slot, float z, AlphaMode mode = AlphaMode::Opaque) {
        RenderObjectInfo o;
        o.name = "o" + std::to_string(slot);
        o.mesh_guid = "cube";
        o.shader = "standard";
        o.slot = slot;
        o.world_position = {0, 0, z};
        o.alpha_mode = mode;
        return o;
    };
    std::vector<RenderObjectInfo> objects = {object(5, 0), object(6, 0), object(7, 0), object(9, 0),
                                             object(10, 0, AlphaMode::Mask)};
    objects.push_back(object(11, 0));
    objects.back().hidden = true;
    auto args = build_indirect_args(state, objects, materials, MeshDrawMode::Opaque, ~0u, {});
    ASSERT_EQ(args.size(), 2u);
    EXPECT_EQ(args[0], (std::array<std::uint32_t, 5>{36, 3, 100, 10, 5}));
    EXPECT_EQ(args[1], (std::array<std::uint32_t, 5>{36, 2, 100, 10, 9}));

    // A skinned instance is a run of its own, drawn from its post-skinned slice.
    state.gpu_meshes["cube"].vertex_count = 24;
    state.skinning = std::make_shared<SkinningPrePass>();
    state.skinning->drawn["o6"] = SkinSlice{92 * 100, 24};
    args = build_indirect_args(state, objects, materials, MeshDrawMode::Opaque, ~0u, {});
    const std::vector<std::array<std::uint32_t, 5>> split = {
        {36, 1, 100, 10, 5}, {36, 1, 100, 100, 6}, {36, 1, 100, 10, 7}, {36, 2, 100, 10, 9}};
    EXPECT_EQ(args, split);
    state.skinning.reset();

    std::vector<RenderObjectInfo> blended = {
        object(0, 1, AlphaMode::Blend), object(1, 5, AlphaMode::Blend),
        object(2, 3, AlphaMode::Blend), object(3, 3, AlphaMode::Blend), object(4, 9)};
    auto order = build_indirect_args(state, blended, materials, MeshDrawMode::Blend, ~0u, {});
    std::vector<std::uint32_t> slots;
    for (const auto& a : order)
        slots.push_back(a[4]);
    EXPECT_EQ(slots, (std::vector<std::uint32_t>{1, 2, 3, 0}));
    EXPECT_TRUE(
        build_indirect_args(state, blended, materials, MeshDrawMode::Blend, 0u, {}).empty());
}

}  // namespace
}  // namespace vorn::engine

namespace vorn::engine {
namespace {

TEST(RenderGraph, RunsByOrderThenInsertionAndStopsOnErrorOrRequest) {
    struct Recording final : RenderGraphPass {
        Recording(std::string n, std::uint32_t o, std::vector<std::string>& log,
                  Result<bool> outcome = false)
            : label(std::move(n)), rank(o), log(log), outcome(std::move(outcome)) {}
        std::string name() const override { return label; }
        std::uint32_t order() const override { return rank; }
        Result<bool> execute() override {
            log.push_back(label);
            return outcome;
        }
        std::string label;
        std::uint32_t rank;
        std::vector<std::string>& log;
        Result<bool> outcome;
    };
    std::vector<std::string> log;
    Recording main("MainPass", 30, log), shadow("ShadowPass", 20, log), late("Late", 30, log),
        early("Early", 20, log, true), after("After", 40, log);
    RenderGraph graph;
    for (RenderGraphPass* pass : std::array<RenderGraphPass*, 4>{&main, &shadow, &late, &after})
        graph.add(*pass);
    ASSERT_TRUE(graph.run());
    EXPECT_EQ(log, (std::vector<std::string>{"ShadowPass", "MainPass", "Late", "After"}));

    log.clear();
    RenderGraph stopping;
    stopping.add(main);
    stopping.add(early);
    ASSERT_TRUE(stopping.run());
    EXPECT_EQ(log, (std::vector<std::string>{"Early"}));

    log.clear();
    Recording failing("Broken", 10, log, make_error("Shadow pipeline not initialized"));
    RenderGraph failed;
    failed.add(main);
    failed.add(failing);
    auto ran = failed.run();
    ASSERT_FALSE(ran);
    EXPECT_EQ(ran.error(), "Shadow pipeline not initialized");
    EXPECT_EQ(log, (std::vector<std::string>{"Broken"}));
}

}  // namespace
}  // namespace vorn::engine

namespace vorn::engine {
namespace {

// The same scene as an engine world: entities with meshes and materials, a camera entity, the
// world's lighting and sky, the registries as world resources, drawn by the engine's own frame.
TEST_F(ScenePassesTest, TheFrameRunsTheScriptComputeQueuesAroundPendingDispatches) {
    using namespace compute;
    namespace cmd = gpu_texture_command;
    RendererState& state = *renderer->state;
    state.gpu_textures.process(state.device, state.queue, state.pending_gpu_texture_commands,
                               {cmd::CreateTextureHistory{"taa_frame", "rgba8", 2, 2}}, 1.0);
    const GpuTextureHistory& taa = *state.gpu_textures.history("taa_frame");
    const std::uint32_t flips_from = taa.current;
    // A dispatch that waits for its shader binds "heights".
    state.pending_gpu_texture_commands = {
        {cmd::Dispatch{"erode", {{"buffer", "heights"}}, {1, 1, 1}}, process_clock_ms()}};
    ecs::World world;
    world.insert_resource(RendererResource{renderer});
    ComputeCommandQueue queue;
    queue.ready = {CreateBuffer{"heights", 4}, CreateBuffer{"cells", 4}};
    queue.held = {WriteBuffer{"heights", 0, {9, 9, 9, 9}}, WriteBuffer{"cells", 0, {1, 2, 3, 4}}};
    world.insert_resource(std::move(queue));
    renderer->finished_readbacks["early"] = std::vector<std::uint8_t>{1};

    render_frame(world);
    EXPECT_TRUE(renderer->finished_readbacks.empty());
    ComputeBufferStore& buffers = renderer->compute_buffers;
    ASSERT_TRUE(buffers.get("heights"));
    ASSERT_TRUE(buffers.get("cells"));
    EXPECT_EQ(buffers.read_now("cells"), (std::vector<std::uint8_t>{1, 2, 3, 4}));
    EXPECT_EQ(buffers.read_now("heights"), (std::vector<std::uint8_t>{0, 0, 0, 0}));
    const auto& held = *world.resource<ComputeCommandQueue>();
    ASSERT_EQ(held.held.size(), 1u);
    EXPECT_EQ(held.held_names, (std::set<std::string>{"heights"}));
    EXPECT_EQ(state.pending_gpu_texture_commands.size(), 1u);
    EXPECT_NE(taa.current, flips_from);

    // Once no dispatch binds the buffer, the held write runs.
    state.pending_gpu_texture_commands.clear();
    render_frame(world);
    EXPECT_EQ(buffers.read_now("heights"), (std::vector<std::uint8_t>{9, 9, 9, 9}));
    EXPECT_TRUE(world.resource<ComputeCommandQueue>()->held.empty());
    EXPECT_EQ(taa.current, flips_from);
    buffers.destroy("heights");
    buffers.destroy("cells");
}

TEST_F(ScenePassesTest, AnEngineWorldDrawsTheLitShadowedSceneThroughItsOwnFrame) {
    using components::rendering::MaterialRef;
    using components::rendering::MeshInstance;
    ecs::World world;
    world.insert_resource(RendererResource{renderer});
    world.insert_resource(std::move(shaders));
    world.insert_resource(std::move(materials));
    SceneLighting lighting;
    lighting.directional.direction = kLight;
    lighting.directional.intensity = 3.0f;
    lighting.ambient.intensity = 0.25f;
    lighting.clear_color = {{0.0f, 1.0f, 0.0f, 1.0f}};
    world.insert_resource(lighting);
    SkySettings sky;
    sky.material_name = "sky";
    world.insert_resource(sky);
    FrameRenderParams params;
    params.shadows_enabled = true;
    world.insert_resource(params);

    place_scene();
    ecs::Transform eye;
    eye.translation = {camera.position[0], camera.position[1], camera.position[2]};
    eye.rotation = glm::quat(camera.orientation[3], camera.orientation[0], camera.orientation[1],
                             camera.orientation[2]);
    world.spawn(components::camera::Camera{}, eye);
    ecs::Transform ground;
    ground.scale = {14.0f, 1.0f, 14.0f};
    MeshInstance plane{"plane"};
    plane.casts_shadows = false;
    world.spawn(plane, ground, MaterialRef{"ground"});
    ecs::Transform raised;
    raised.translation = {0.0f, 0.5f, 0.0f};
    world.spawn(MeshInstance{"cube"}, raised, MaterialRef{"box"});
    ecs::Transform aside;
    aside.translation = {-2.5f, 0.5f, 1.0f};
    world.spawn(MeshInstance{"cube"}, aside);  // no material: the default surface shader

    // Preparation spreads over frames on a time budget: the first frames draw the objects
    // whose materials are ready and the rest with their shaders' defaults.
    auto dirty = [&] {
        const auto& all = world.resource<MaterialRegistry>()->materials();
        return std::any_of(all.begin(), all.end(),
                           [](const auto& entry) { return entry.second.structure_dirty; });
    };
    for (int frame = 0; frame < 8 && (frame == 0 || dirty()); ++frame)
        render_frame(world);
    EXPECT_FALSE(dirty());
    camera = world.resource<FrameRenderParams>()->camera;
    auto image = read_output_pixels(*renderer);
    ASSERT_TRUE(image) << image.error();
    for (std::uint32_t x : {5u, kWidth / 2, kWidth - 5}) {
        Pixel above = at(*image, x, 2);
        EXPECT_GT(above.b, above.r) << x;
        EXPECT_GT(above.b, 120) << x;
    }
    Pixel top = at_world(*image, {0.0f, 1.0f, 0.0f});
    Pixel side = at_world(*image, {0.5f, 0.5f, 0.1f});
    EXPECT_GT(top.luma(), side.luma() + 60) << top << " vs " << side;
    Pixel shadowed = at_world(*image, {0.9f, 0.0f, 0.45f});
    Pixel lit = at_world(*image, {1.8f, 0.0f, -1.5f});
    EXPECT_GT(lit.luma(), shadowed.luma() + 60) << lit << " vs " << shadowed;
    // Lit white by the standard material's defaults, not the magenta placeholder.
    Pixel stray = at_world(*image, {-2.5f, 1.0f, 1.0f});
    EXPECT_GT(stray.luma(), 240) << stray;
    EXPECT_LT(std::abs(stray.r - stray.g), 30) << stray;

    // The scripts' shadow switch turns the shadows off for the next frame.
    scripting::RenderingSettings switches;
    switches.shadows = false;
    scripting::seed_rendering_settings(switches);
    render_frame(world);
    scripting::reset_rendering_state();
    auto unshadowed = read_output_pixels(*renderer);
    ASSERT_TRUE(unshadowed);
    EXPECT_LT(std::abs(at_world(*unshadowed, {0.9f, 0.0f, 0.45f}).luma() -
                       at_world(*unshadowed, {1.8f, 0.0f, -1.5f}).luma()),
              30);

    // With the game viewport's pair enabled the frame draws into the target that is not
    // current, and the output keeps what it showed.
    GameViewportTarget viewport;
    for (auto& target : viewport.pair)
        target.texture = create_headless_target(*shared_device, kWidth, kHeight, &target.view);
    viewport.enabled = true;
    world.insert_resource(viewport);
    world.resource_mut<SkySettings>()->sky_type = SkyType::None;  // the clear colour shows
    for (std::uint32_t current : {0u, 1u}) {
        world.resource_mut<GameViewportTarget>()->current = current;
        render_frame(world);
        RendererState& state = *renderer->state;
        const gpu::Texture kept = state.current_output;
        for (std::uint32_t index : {0u, 1u}) {
            state.current_output = viewport.pair[index].texture;
            auto drawn = read_output_pixels(*renderer);
            ASSERT_TRUE(drawn) << drawn.error();
            const Pixel corner = at(*drawn, 2, 2);
            EXPECT_EQ(corner.g == 255 && corner.r == 0, index == 1 - current)
                << "current " << current << ", target " << index << ": " << corner;
        }
        state.current_output = kept;
        // Cleared for the next round, so only this frame's target shows the clear colour.
        for (auto& target : viewport.pair) {
            auto encoder = gpu::create_command_encoder(state.device);
            gpu::RenderPassDescriptor clear;
            clear.color_attachments = {
                {target.view, nullptr, gpu::LoadOp::Clear, gpu::StoreOp::Store, {0, 0, 0, 1}}};
            gpu::begin_render_pass(encoder, clear).end();
            auto commands = gpu::finish(encoder);
            ASSERT_TRUE(commands);
            ASSERT_TRUE(gpu::queue_submit(state.queue, *commands));
        }
    }
    auto output = read_output_pixels(*renderer);
    ASSERT_TRUE(output);
    EXPECT_EQ(*output, *unshadowed);  // untouched by the viewport's frames

    // Shown in a viewport widget instead, the scene goes to the game target at the widget's
    // size, and the presented output holds only the UI (none here) over black.
    world.resource_mut<GameViewportTarget>()->enabled = false;
    world.insert_resource(GameViewport{std::array<float, 4>{0, 0, 160, 90}});
    ASSERT_TRUE(ensure_game_render_target(*renderer, 160, 90));
    render_frame(world);
    EXPECT_EQ(renderer->main_viewport_size, (std::array<std::uint32_t, 2>{160, 90}));
    auto in_widget =
        read_texture_pixels(*renderer->state, renderer->state->game_targets.color.texture);
    ASSERT_TRUE(in_widget) << in_widget.error();
    ASSERT_EQ(in_widget->size(), std::size_t{160} * 90 * 4);
    EXPECT_EQ((*in_widget)[(2 * 160 + 2) * 4 + 1], 255);  // the clear colour around the scene
    std::size_t drawn_pixels = 0;
    for (std::size_t i = 0; i < in_widget->size(); i += 4)
        drawn_pixels += (*in_widget)[i] > 40 ? 1 : 0;
    EXPECT_GT(drawn_pixels, 100u);  // the objects, drawn into the widget's target
    output = read_output_pixels(*renderer);
    ASSERT_TRUE(output);
    EXPECT_EQ(at(*output, 2, 2).luma(), 0);
    EXPECT_EQ(at(*output, kWidth / 2, kHeight / 2).luma(), 0);
    world.resource_mut<GameViewport>()->rect.reset();
    world.resource_mut<GameViewportTarget>()->enabled = true;

    // With the occlusion test and the pre-pass on, the scripts' cull statistics show what the
    // occlusion pass tested (all three objects are in view, none hidden) a frame or more later.
    auto vm = luau::LuauVm::create(0);
    ASSERT_TRUE(vm);
    ASSERT_TRUE(scripting::register_all_globals(*vm));
    auto cull_stats_are = [&](int tested, int culled) {
        const std::string code =
            "local s = __rendering.getCullStats()\nassert(s.occlusionTested == " +
            std::to_string(tested) + " and s.occlusionCulled == " + std::to_string(culled) +
            ", s.occlusionTested .. ' ' .. s.occlusionCulled)";
        auto bytecode = luau::compile_source(code, scripting::engine_compile_options());
        if (!bytecode) return bytecode.error().display();
        if (auto loaded = luau::load_bytecode(vm->state, "=stats", *bytecode); !loaded)
            return loaded.error().display();
        if (auto called = vm->state.pcall_with_traceback(0, 0); !called)
            return called.error().display();
        return std::string("ok");
    };
    scripting::RenderingSettings occluding;
    occluding.occlusion_culling = true;
    occluding.depth_prepass = true;
    scripting::seed_rendering_settings(occluding);
    for (int frame = 0; frame < 3; ++frame) {
        render_frame(world);
        gpu::poll(renderer->state->device, true);
    }
    EXPECT_EQ(cull_stats_are(3, 0), "ok");
    scripting::reset_rendering_state();
    render_frame(world);
    EXPECT_EQ(cull_stats_are(0, 0), "ok") << "none while the test is off";
    scripting::forget_installed_binding_modules(vm->main_state());
}

// A point light and a spot light beside the cube, with no sun: the light's shadow falls on
// the floor on the far side and follows the cube when it moves; an unchanged scene keeps the
// point light's faces; a light that casts no shadow lights the floor instead of reading maps
// (or, for the spot light, a cookie) nobody drew.
TEST_F(ScenePassesTest, APointOrSpotLightsShadowFallsBesideTheCubeAndGoesWithIt) {
    using components::rendering::Light;
    using components::rendering::MaterialRef;
    using components::rendering::MeshInstance;
    using reflect::types::LightType;
    ecs::World world;
    world.insert_resource(RendererResource{renderer});
    world.insert_resource(std::move(shaders));
    world.insert_resource(std::move(materials));
    SceneLighting lighting;
    lighting.directional.intensity = 0.0f;
    lighting.ambient.intensity = 0.05f;
    world.insert_resource(lighting);
    SkySettings sky;
    sky.sky_type = SkyType::None;
    world.insert_resource(sky);
    FrameRenderParams params;
    params.shadows_enabled = true;
    world.insert_resource(params);

    ecs::Transform eye;
    eye.translation = {0.0f, 8.0f, 8.0f};
    const glm::mat4 look = glm::inverse(
        glm::lookAtRH(glm::vec3(0.0f, 8.0f, 8.0f), glm::vec3(0.0f), glm::vec3(0, 1, 0)));
    eye.rotation = glm::quat_cast(look);
    world.spawn(components::camera::Camera{}, eye);
    ecs::Transform ground;
    ground.scale = {14.0f, 1.0f, 14.0f};
    MeshInstance plane{"plane"};
    plane.casts_shadows = false;
    world.spawn(plane, ground, MaterialRef{"ground"});
    const ecs::Entity cube =
        world.spawn(MeshInstance{"cube"}, ecs::Transform{}, MaterialRef{"box"});
    ecs::Transform bulb_at;
    bulb_at.translation = {-3.0f, 2.0f, 0.0f};
    const ecs::Entity light = world.spawn(Light{}, bulb_at);

    // The rays from the light through the cube's centre meet the floor here, for the cube at
    // the origin and at z = -3.
    const glm::vec3 behind_origin{1.0f, 0.0f, 0.0f}, behind_moved{1.0f, 0.0f, -4.0f};
    auto frame = [&] {
        render_frame(world);
        camera = world.resource<FrameRenderParams>()->camera;
        auto image = read_output_pixels(*renderer);
        EXPECT_TRUE(image) << image.error();
        return image ? *image : std::vector<std::uint8_t>(std::size_t{kWidth} * kHeight * 4);
    };
    const PointShadowRenderer& points = renderer_scene_passes(*renderer->state).shadow.points;
    for (LightType kind : {LightType::Point, LightType::Spot}) {
        const bool point = kind == LightType::Point;
        const std::string name = point ? "point" : "spot";
        Light& bulb = *world.get_mut<Light>(light);
        bulb.light_type = kind;
        bulb.radius = 14.0f;
        bulb.intensity = 120.0f;
        bulb.direction_x = 3.0f, bulb.direction_y = -1.5f, bulb.direction_z = 0.0f;
        bulb.cone_inner_deg = 50.0f, bulb.cone_outer_deg = 60.0f;
        bulb.casts_shadows = false;
        world.get_mut<ecs::Transform>(cube)->translation = {0.0f, 0.5f, 0.0f};
        for (int warm = 0; warm < 8; ++warm)
            frame();

        // Not casting: the floor behind the cube is lit.
        auto unshadowed = frame();
        EXPECT_EQ(points.slots_processed, 0u) << name;
        const Pixel open_behind = at_world(unshadowed, behind_origin);
        EXPECT_GT(open_behind.luma(), 90) << name << ": " << open_behind;
        if (const char* dump = std::getenv("VORN_SCENE_DUMP")) {
            ASSERT_TRUE(write_image_file(dump, kWidth, kHeight, unshadowed));
        }

        world.get_mut<Light>(light)->casts_shadows = true;
        auto shadowed = frame();
        EXPECT_EQ(points.slots_processed, point ? 1u : 0u) << name;
        EXPECT_EQ(points.slots_rendered, point ? 1u : 0u) << name;
        EXPECT_LT(at_world(shadowed, behind_origin).luma(), open_behind.luma() / 2)
            << name << ": " << at_world(shadowed, behind_origin) << " against " << open_behind;
        EXPECT_GT(at_world(shadowed, behind_moved).luma(), 90)
            << name << ": " << at_world(shadowed, behind_moved);

        auto again = frame();
        EXPECT_EQ(points.slots_rendered, 0u) << name << ": nothing changed, the faces are kept";
        EXPECT_EQ(again, shadowed) << name;

        world.get_mut<ecs::Transform>(cube)->translation = {0.0f, 0.5f, -3.0f};
        auto moved = frame();
        EXPECT_EQ(points.slots_rendered, point ? 1u : 0u) << name;
        EXPECT_GT(at_world(moved, behind_origin).luma(), 90) << name << ": the old place is lit";
        EXPECT_LT(at_world(moved, behind_moved).luma(), at_world(shadowed, behind_moved).luma() / 2)
            << name << ": " << at_world(moved, behind_moved) << " against "
            << at_world(shadowed, behind_moved);
    }
}

}  // namespace
}  // namespace vorn::engine

namespace vorn::engine {
namespace {

TEST(MaterialWaits, BackOffDoublesToSixtyFourWithJitterAndWarnsOnceAfterSixHundredFrames) {
    GpuMaterialStore store;
    std::vector<std::uint32_t> backoffs;
    std::vector<bool> warned;
    for (std::uint64_t frame : {10u, 20u, 30u, 40u, 50u, 60u, 70u, 609u, 610u, 900u}) {
        warned.push_back(note_material_wait(store, frame, "rock"));
        const MaterialWait& wait = store.waits.at("rock");
        backoffs.push_back(wait.backoff);
        EXPECT_GE(wait.next_retry_frame, frame + wait.backoff);
        EXPECT_LE(wait.next_retry_frame, frame + wait.backoff + wait.backoff / 2);
    }
    EXPECT_EQ(backoffs, (std::vector<std::uint32_t>{2, 4, 8, 16, 32, 64, 64, 64, 64, 64}));
    EXPECT_EQ(warned, (std::vector<bool>{false, false, false, false, false, false, false, false,
                                         true, false}));
    EXPECT_EQ(store.waits.at("rock").first_wait_frame, 10u);
    clear_material_wait(store, "rock");
    EXPECT_FALSE(store.waits.contains("rock"));
    EXPECT_EQ(format_name_list({"a", "b c"}), "[\"a\", \"b c\"]");
    EXPECT_EQ(format_name_list({}), "[]");
}

TEST(MaterialWaits, WaitingMaterialsAreRetriedFourAtATimeEarliestFirst) {
    RendererState state;
    ScenePasses passes;
    ShaderRegistry shaders;
    MaterialRegistry materials;
    for (char c = 'a'; c <= 'f'; ++c) {
        MaterialDefinition definition;
        definition.name = std::string(1, c);
        definition.shader = "not_compiled";
        ASSERT_TRUE(materials.register_material(definition));
    }
    // The first call finds them fresh: each starts waiting for its shader, which is requested.
    EXPECT_EQ(prepare_dirty_materials(state, passes, shaders, materials), 0u);
    ASSERT_EQ(passes.materials.waits.size(), 6u);
    EXPECT_TRUE(shaders.is_requested("not_compiled"));
    // Nothing is due yet.
    state.frame_index = 1;
    prepare_dirty_materials(state, passes, shaders, materials);
    std::vector<std::pair<std::uint64_t, std::string>> before;
    for (const auto& [key, wait] : passes.materials.waits)
        before.emplace_back(wait.next_retry_frame, key);
    std::sort(before.begin(), before.end());
    state.frame_index = 100;  // all six due
    prepare_dirty_materials(state, passes, shaders, materials);
    for (std::size_t i = 0; i < before.size(); ++i) {
        const MaterialWait& wait = passes.materials.waits.at(before[i].second);
        EXPECT_EQ(wait.next_retry_frame > 100, i < 4) << before[i].second;
    }
    EXPECT_TRUE(materials.get("a")->structure_dirty);  // still waiting
}

TEST(MaterialShadowTint, OpaqueCastersHaveNoneAndSeeThroughOnesKeepTheirColour) {
    UniformLayout layout;
    layout.members = {{"base_color", 0, 16, MemberKind::Vec4}, {"transmission", 16, 4}};
    for (std::size_t i = 0; i < layout.members.size(); ++i)
        layout.index[layout.members[i].name] = i;
    layout.size = 32;
    auto bytes_of = [](std::array<float, 5> values) {
        std::vector<std::byte> out(32);
        std::memcpy(out.data(), values.data(), sizeof(values));
        return out;
    };
    struct Case {
        std::array<float, 5> values;  // r, g, b, a, transmission
        BlendMode blend;
        std::optional<std::array<float, 3>> tint;
    };
    const std::vector<Case> cases = {
        {{1, 0, 0, 0.5f, 0}, BlendMode::None, std::nullopt},  // alpha only counts when blending
        {{1, 0, 0, 1, 0}, BlendMode::Alpha, std::nullopt},
        {{1, 0.5f, 0, 0.5f, 0}, BlendMode::Alpha, std::array<float, 3>{0.5f, 0.5f, 0.5f}},
        {{1, 0.5f, 0, 1, 1}, BlendMode::None, std::array<float, 3>{1, 0.5f, 0}},
        {{1, 0.5f, 0, 1, 3}, BlendMode::None, std::array<float, 3>{1, 0.5f, 0}},  // clamped
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        auto bytes = bytes_of(cases[i].values);
        auto tint = material_shadow_tint(layout, bytes, cases[i].blend);
        ASSERT_EQ(tint.has_value(), cases[i].tint.has_value()) << i;
        if (!tint) continue;
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR((*tint)[c], (*cases[i].tint)[c], 1e-6f) << i << " " << c;
    }
    UniformLayout without;
    EXPECT_FALSE(material_shadow_tint(without, bytes_of({1, 1, 1, 0, 1}), BlendMode::Alpha));
}

}  // namespace
}  // namespace vorn::engine

namespace vorn::engine {
namespace {

// The splat programs on the software driver, one 32 x 32 draw at a time.
class SplatProgramTest : public test_support::CheckedGpuDeviceTest {
  protected:
    static constexpr std::uint32_t kSide = 32;

    static float as_float(std::uint32_t bits) {
        float value;
        std::memcpy(&value, &bits, 4);
        return value;
    }
    static std::array<float, 16> identity() {
        return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    }
    static gpu::Buffer storage(std::span<const std::byte> bytes) {
        auto buffer = gpu::create_buffer(
            device->device, {"splat test storage", std::max<std::uint64_t>(bytes.size(), 16),
                             gpu::BufferUsage::Storage | gpu::BufferUsage::CopyDst});
        EXPECT_TRUE(buffer) << buffer.error();
        if (buffer && !bytes.empty()) {
            EXPECT_TRUE(gpu::queue_write_buffer(device->queue, *buffer, 0, bytes));
        }
        return buffer ? *buffer : gpu::Buffer{};
    }

    // Draws `instances` quads (four vertices each) with the program pair into a target cleared
    // to 0 and returns the middle row as RGBA8.
    std::vector<std::uint8_t> draw(const char* vertex, const char* fragment,
                                   const SplatUniforms& uniforms, const std::vector<float>& records,
                                   const std::vector<std::uint32_t>& order,
                                   std::uint32_t instances) {
        // The renderer's own programs and layouts, as the splat pass binds them.
        auto splat = create_splat_pass_state(device->device, device->queue);
        EXPECT_TRUE(splat) << splat.error();
        if (!splat) return {};
        auto uniform = gpu::create_buffer(
            device->device, {"splat test uniform", sizeof(SplatUniforms),
                             gpu::BufferUsage::Uniform | gpu::BufferUsage::CopyDst});
        EXPECT_TRUE(uniform) << uniform.error();
        EXPECT_TRUE(gpu::queue_write_buffer(device->queue, *uniform, 0,
                                            std::as_bytes(std::span(&uniforms, 1))));
        auto target = gpu::create_texture(
            device->device,
            {.label = "splat test target",
             .size = {kSide, kSide, 1},
             .format = gpu::TextureFormat::RGBA8Unorm,
             .usage = gpu::TextureUsage::RenderAttachment | gpu::TextureUsage::CopySrc});
        EXPECT_TRUE(target) << target.error();
        auto target_view = gpu::create_texture_view(*target);
        if (!uniform || !target_view) return {};
        auto group = gpu::create_bind_group(
            device->device, {"splat test group",
                             splat->layout,
                             {{.binding = 0, .buffer = *uniform},
                              {.binding = 1, .buffer = storage(std::as_bytes(std::span(records)))},
                              {.binding = 2, .texture_view = splat->fallback_depth_view},
                              {.binding = 3, .buffer = storage(std::as_bytes(std::span(order)))},
                              {.binding = 4, .buffer = storage({})}}});
        EXPECT_TRUE(group) << group.error();
        if (!group) return {};
        gpu::RenderPipelineDescriptor d;
        d.label = std::string("splat ") + vertex + " " + fragment;
        d.layout = splat->pipeline_layout;
        d.vertex = {splat->module, vertex, {}};
        d.primitive.topology = gpu::PrimitiveTopology::TriangleStrip;
        d.fragment =
            gpu::FragmentState{splat->module, fragment, {{gpu::TextureFormat::RGBA8Unorm}}};
        auto pipeline = gpu::create_render_pipeline(device->device, d);
        EXPECT_TRUE(pipeline) << pipeline.error();
        if (!pipeline) return {};
        auto encoder = gpu::create_command_encoder(device->device);
        gpu::RenderPassDescriptor pass_descriptor;
        pass_descriptor.color_attachments = {
            {*target_view, nullptr, gpu::LoadOp::Clear, gpu::StoreOp::Store, {0, 0, 0, 0}}};
        auto pass = gpu::begin_render_pass(encoder, pass_descriptor);
        pass.set_pipeline(*pipeline);
        pass.set_bind_group(0, *group);
        pass.draw(4, instances);
        pass.end();
        const std::uint32_t row_bytes = 256;  // 32 texels of 4 bytes, already aligned
        auto staging = gpu::create_buffer(
            device->device,
            {"splat test row", row_bytes, gpu::BufferUsage::MapRead | gpu::BufferUsage::CopyDst});
        EXPECT_TRUE(staging) << staging.error();
        if (!staging) return {};
        gpu::copy_texture_to_buffer(encoder, {*target, 0, {0, kSide / 2, 0}},
                                    {*staging, {0, row_bytes, 1}}, {kSide, 1, 1});
        auto commands = gpu::finish(encoder);
        EXPECT_TRUE(commands) << commands.error();
        if (!commands || !gpu::queue_submit(device->queue, *commands)) return {};
        bool mapped = false;
        gpu::map_async(*staging, gpu::MapMode::Read, 0, row_bytes,
                       [&](gpu::MapStatus status) { mapped = status == gpu::MapStatus::Success; });
        gpu::poll(device->device, true);
        EXPECT_TRUE(mapped);
        if (!mapped) return {};
        const auto range = gpu::mapped_range(*staging, 0, row_bytes);
        std::vector<std::uint8_t> row(row_bytes);
        std::memcpy(row.data(), range.data(), row.size());
        gpu::unmap(*staging);
        return row;
    }
    static std::array<int, 4> texel(const std::vector<std::uint8_t>& row, std::uint32_t x) {
        if (row.size() < (x + 1) * 4) return {-1, -1, -1, -1};
        return {row[x * 4], row[x * 4 + 1], row[x * 4 + 2], row[x * 4 + 3]};
    }
};

// A billboard sprite is a round dot at its record, brightest at its centre and fading to its
// rim; a record below the lowest y drawn is parked and lights nothing.
TEST_F(SplatProgramTest, ABillboardSpriteDrawsARoundDotAndAParkedRecordNothing) {
    SplatUniforms u;
    u.view_proj = identity();  // clip = world: the quad's half side 0.25 is 4 pixels
    u.cam_right = {1, 0, 0, 0.25f};
    u.cam_up = {0, 1, 0, 0};
    u.cam_pos = {0, 0, 0, 0.0f};
    u.packing = {6, 0, 0, 4};  // position, then colour at float 3
    // Drawn in the row's left half; the parked one, just below y 0, on its right half.
    const std::vector<float> records = {-0.5f, 0.0f,   0.5f, 1.0f, 0.5f, 0.0f,
                                        0.5f,  -0.05f, 0.5f, 1.0f, 1.0f, 1.0f};
    const auto row = draw("vs_splat", "fs_sprite", u, records, {}, 2);
    ASSERT_FALSE(row.empty());
    const auto centre = texel(row, 8);
    EXPECT_GE(centre[3], 220) << "the dot's centre";
    EXPECT_NEAR(centre[1], 120, 10) << "premultiplied colour";
    EXPECT_EQ(texel(row, 0), (std::array<int, 4>{0, 0, 0, 0})) << "outside the dot";
    EXPECT_LT(texel(row, 11)[3], centre[3]) << "fades towards the rim";
    for (std::uint32_t x = 16; x < kSide; ++x)
        EXPECT_EQ(texel(row, x)[3], 0) << "nothing of the parked record at " << x;
    // The thickness program writes the sphere's depth through the disc, radius x lens.
    const auto thick = draw("vs_splat", "fs_thickness", u, records, {}, 2);
    EXPECT_NEAR(texel(thick, 8)[0], 63, 3);
    EXPECT_EQ(texel(thick, 0)[0], 0);
    // The parked record moved above the limit draws.
    u.cam_pos[3] = -1.0f;
    EXPECT_GE(texel(draw("vs_splat", "fs_sprite", u, records, {}, 2), 24)[3], 200);

    // Velocity stretches the dot along its screen motion, a screen speed under 0.001 leaves it
    // round, and the size cap (per unit of view depth, here 1) shrinks both axes.
    struct Shape {
        const char* what;
        float speed, stretch, cap;
        std::uint32_t x;  // a texel on the row, 2 to 7 texels right of the centre at 8
        bool lit;
    };
    for (Shape c : {Shape{"round", 0, 0, 0, 13, false}, Shape{"stretched", 1, 0.5f, 0, 13, true},
                    Shape{"too slow to stretch", 0.0005f, 0.5f, 0, 13, false},
                    Shape{"uncapped", 0, 0, 0, 10, true}, Shape{"capped", 0, 0, 0.125f, 10, false},
                    Shape{"capped, centre", 0, 0, 0.125f, 8, true}}) {
        SplatUniforms moving = u;
        moving.cam_up[3] = c.stretch;
        moving.depth_map[3] = c.cap;
        moving.packing = {9, 0, 7, 4};  // position, colour, velocity at float 6
        const std::vector<float> record = {-0.5f, 0, 0.5f, 1, 0.5f, 0, c.speed, 0, 0};
        const auto shaped = draw("vs_splat", "fs_sprite", moving, record, {}, 1);
        EXPECT_EQ(texel(shaped, c.x)[3] > 0, c.lit) << c.what;
    }
}

// A Gaussian lights its decoded base colour at its centre; a culled order slot, an opacity
// below the threshold and a record at the camera each draw nothing.
TEST_F(SplatProgramTest, AGaussianDrawsItsBaseColourUnlessCulledFaintOrAtTheCamera) {
    SplatUniforms u;
    u.view_proj = identity();
    u.view_proj[14] = 1.5f;  // z = -1 lands at NDC depth 0.5
    u.gs_view = identity();
    u.gs_model = identity();
    u.gs_focal = {16, 16, kSide, kSide};
    u.gs_params = {1, 1, 0.01f, 0};
    u.packing = {6, 0, 0, 0};
    auto record = [](float z, std::uint32_t opacity) {
        // Scale bytes 123 (about 0.1 world units), the identity rotation, red at `opacity`.
        const std::uint32_t scale = 123u | (123u << 8) | (123u << 16);
        const std::uint32_t rotation = 127u << 24;
        const std::uint32_t color = 255u | (opacity << 24);
        return std::vector<float>{0, 0, z, as_float(scale), as_float(rotation), as_float(color)};
    };
    struct Case {
        const char* what;
        std::vector<float> records;
        std::vector<std::uint32_t> order;
        bool drawn;
    };
    for (const Case& c : {Case{"in front of the camera", record(-1, 255), {}, true},
                          Case{"through its order slot", record(-1, 255), {0u}, true},
                          Case{"a culled order slot", record(-1, 255), {0xFFFFFFFFu}, false},
                          Case{"below the opacity threshold", record(-1, 2), {}, false},
                          Case{"closer than 0.05", record(-0.04f, 255), {}, false}}) {
        SplatUniforms with = u;
        with.packing2 = {0, 0, c.order.empty() ? 0u : 1u, 0};
        const auto row = draw("vs_gaussian", "fs_gaussian", with, c.records, c.order, 1);
        ASSERT_FALSE(row.empty()) << c.what;
        const auto centre = texel(row, kSide / 2);
        if (c.drawn) {
            EXPECT_GE(centre[0], 250) << c.what << ": red above 1 saturates";
            EXPECT_EQ(centre[1], 0) << c.what << ": green below 0 is clamped";
            EXPECT_GE(centre[3], 220) << c.what;
        } else {
            EXPECT_EQ(centre, (std::array<int, 4>{0, 0, 0, 0})) << c.what;
        }
        EXPECT_EQ(texel(row, 2)[3], 0) << c.what << ": three deviations end inside the row";
    }
}

// A library material is wanted by any name that resolves to it, looked up once per name until
// the registry changes: an alias made later for a name already seen still reaches it.
TEST(LibraryMaterialWants, ANameIsLookedUpAgainOnlyAfterTheRegistryChanges) {
    MaterialRegistry registry;
    MaterialDefinition gold;
    gold.name = "@builtin::materials.gold";
    gold.shader = "pbr";
    gold.builtin = true;
    ASSERT_TRUE(registry.register_material(gold));
    MaterialDefinition mine;
    mine.name = "mine";
    mine.shader = "pbr";
    ASSERT_TRUE(registry.register_material(mine));
    GpuMaterialStore store;
    for (int frame = 0; frame < 2; ++frame) {
        want_material(store, registry, "mine");
        want_material(store, registry, "shiny");
    }
    EXPECT_TRUE(store.wanted.empty()) << "a world's own material or an unknown name is no want";
    EXPECT_TRUE(material_awaits_use(store, gold.name, *registry.get(gold.name)));
    want_material(store, registry, "gold");
    EXPECT_EQ(store.wanted, (std::set<std::string>{gold.name})) << "the short name";
    store.wanted.clear();
    registry.register_alias("shiny", gold.name);
    want_material(store, registry, "shiny");
    EXPECT_EQ(store.wanted, (std::set<std::string>{gold.name})) << "the new alias";
    EXPECT_FALSE(material_awaits_use(store, gold.name, *registry.get(gold.name)));
}

}  // namespace
}  // namespace vorn::engine
