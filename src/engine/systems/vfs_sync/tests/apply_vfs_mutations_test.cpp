// The queue discipline of the world's VFS changes: at most 1000 a frame, oldest first, held
// while the side-effect gate is raised; and the transform change applied to its entity.

#include "vorn_engine/apply_vfs_mutations.hpp"
#include "vorn_engine/asset_sources.hpp"
#include "vorn_engine/frame_render.hpp"
#include "vorn_engine/material_registry.hpp"
#include "vorn_engine/renderer_state.hpp"
#include "vorn_engine/shader_registry.hpp"
#include "vorn_mcp/engine_state.hpp"

#include <gtest/gtest.h>
#include "test_gpu_device.hpp"

#include "vorn_engine/world_resources.hpp"

#include <ecs/transform.hpp>
#include <gpu/gpu.hpp>
#include <nlohmann/json.hpp>
#include <vorn_components/camera.hpp>
#include <vorn_components/identity.hpp>
#include <vorn_components/rendering.hpp>
#include <vorn_fs/file_system.hpp>
#include <vorn_log/ring.hpp>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace vorn::engine {
namespace {

using components::identity::EntityId;
using vfs::VfsMutation;

class ApplyVfsMutations : public ::testing::Test {
  protected:
    // A step for AssetContentChanged that records the order mutations arrive in.
    VfsMutationAppliers recording() {
        VfsMutationAppliers appliers = default_vfs_mutation_appliers();
        appliers[static_cast<std::size_t>(VfsMutation::Kind::AssetContentChanged)] =
            [this](ecs::World&, vfs::SceneVfs&, VfsMutation m) { seen.push_back(m.first); };
        return appliers;
    }
    void queue(int first, int count) {
        for (int i = first; i < first + count; ++i)
            vfs.queue_mutation({VfsMutation::Kind::AssetContentChanged, false, std::to_string(i)});
    }

    ecs::World world;
    vfs::SceneVfs vfs;
    std::vector<std::string> seen;
};

TEST_F(ApplyVfsMutations, BacklogIsAppliedAThousandAFrameOldestFirst) {
    const auto appliers = recording();
    struct Case {
        int queued;
        std::size_t first_run, left;
    };
    for (Case c : {Case{1500, 1000, 500}, Case{1000, 1000, 0}, Case{0, 0, 0}}) {
        seen.clear();
        queue(0, c.queued);
        EXPECT_EQ(apply_vfs_mutations(world, vfs, appliers).applied, c.first_run) << c.queued;
        EXPECT_EQ(vfs.queued_mutation_count(), c.left) << c.queued;
        queue(c.queued, 1);  // queued after the first run: applied after the backlog
        apply_vfs_mutations(world, vfs, appliers);
        ASSERT_EQ(seen.size(), static_cast<std::size_t>(c.queued) + 1);
        for (int i = 0; i <= c.queued; ++i)
            ASSERT_EQ(seen[i], std::to_string(i));
        EXPECT_EQ(vfs.queued_mutation_count(), 0u);
    }
}

TEST_F(ApplyVfsMutations, RaisedGateHoldsEverythingUntilTheFrameAfterRelease) {
    const auto appliers = recording();
    vfs.raise_side_effect_gate();
    queue(0, 3);
    for (int frame = 0; frame < 3; ++frame) {
        VfsApplyRun run = apply_vfs_mutations(world, vfs, appliers);
        EXPECT_TRUE(run.gated);
        EXPECT_EQ(run.applied, 0u);
    }
    EXPECT_TRUE(seen.empty());
    EXPECT_EQ(vfs.queued_mutation_count(), 3u);
    vfs.release_side_effect_gate();
    EXPECT_EQ(apply_vfs_mutations(world, vfs, appliers).applied, 3u);
    EXPECT_EQ(seen, (std::vector<std::string>{"0", "1", "2"}));
    EXPECT_EQ(vfs.applied_mutation_count.load(), 3u);
}

TEST_F(ApplyVfsMutations, AQuietFrameBindsReferencesWhoseTargetHasArrived) {
    const VfsMutationAppliers none{};
    ASSERT_TRUE(vfs.write("/vorn/source/a.luau",
                          fs::to_bytes("local m = require(\"/vorn/source/later.luau\")")));
    ASSERT_TRUE(vfs.write("/vorn/source/later.luau", fs::to_bytes("return {}")));
    EXPECT_GT(apply_vfs_mutations(world, vfs, none).applied, 0u) << "the writes' own changes";
    EXPECT_EQ(vfs.unresolved_ref_paths(), std::set<std::string>{"/vorn/source/a.luau"});
    EXPECT_EQ(apply_vfs_mutations(world, vfs, none).applied, 0u);
    EXPECT_TRUE(vfs.unresolved_ref_paths().empty());
    auto queued = vfs.drain_mutations();
    ASSERT_EQ(queued.size(), 1u);
    EXPECT_EQ(queued[0].display(), "AssetSourceWritten(/vorn/source/a.luau, local)");
}

TEST_F(ApplyVfsMutations, AQuietFrameRewritesSourcesThatNameAMovedModuleByItsOldPath) {
    const VfsMutationAppliers none{};
    const std::string old_literal = "require(\"/vorn/source/util.luau\")";
    ASSERT_TRUE(vfs.write("/vorn/source/util.luau", fs::to_bytes("return {}")));
    ASSERT_TRUE(vfs.write("/vorn/source/a.luau", fs::to_bytes("local u = " + old_literal)));
    while (apply_vfs_mutations(world, vfs, none).applied > 0) {
    }
    ASSERT_TRUE(vfs.move_path("/vorn/source/util.luau", "/vorn/source/lib/util.luau"));
    vfs.queue_mutation({VfsMutation::Kind::SetTransform, false, "nobody", "{}"});
    // The move rewrites the literal on its recorded line itself; the quiet frame after the
    // queued work finds nothing left that names the old path.
    EXPECT_GT(apply_vfs_mutations(world, vfs, none).applied, 0u);
    while (apply_vfs_mutations(world, vfs, none).applied > 0) {
    }
    const std::string now = fs::to_string(*vfs.memfs().read("/vorn/source/a.luau"));
    EXPECT_EQ(now.find("/vorn/source/util.luau"), std::string::npos) << now;
    EXPECT_NE(now.find("lib"), std::string::npos) << now;
}

TEST_F(ApplyVfsMutations, TransformWrittenDuringAFrameReachesTheEntityNextFrame) {
    const auto appliers = default_vfs_mutation_appliers();
    ecs::Entity door = world.spawn(EntityId{"door"}, ecs::Transform{});
    struct Case {
        std::string json;
        glm::vec3 translation;
        float rotation_w;
        glm::vec3 scale;
    };
    const std::vector<Case> cases = {
        {R"({"position":{"x":1,"y":2,"z":3}})", {1, 2, 3}, 1, {1, 1, 1}},
        {R"({"scale":{"x":2,"y":2,"z":2},"rotation":{"x":0,"y":0,"z":1,"w":0}})",
         {1, 2, 3},
         0,
         {2, 2, 2}},
        {R"({"position":{"x":9,"y":"high","z":9}})", {1, 2, 3}, 0, {2, 2, 2}},  // left unchanged
        {"not json", {1, 2, 3}, 0, {2, 2, 2}},
    };
    for (const Case& c : cases) {
        vfs.queue_mutation({VfsMutation::Kind::SetTransform, false, "door", c.json});
        apply_vfs_mutations(world, vfs, appliers);
        const auto* transform = world.get<ecs::Transform>(door);
        ASSERT_NE(transform, nullptr);
        EXPECT_EQ(transform->translation, c.translation) << c.json;
        EXPECT_EQ(transform->rotation.w, c.rotation_w) << c.json;
        EXPECT_EQ(transform->scale, c.scale) << c.json;
    }
    // An unknown entity or a kind without an apply step changes nothing and ends nothing.
    vfs.queue_mutation({VfsMutation::Kind::SetTransform, false, "window", "{}"});
    vfs.queue_mutation({VfsMutation::Kind::RegisterTool, false, "/tools/x.json", "{}"});
    EXPECT_EQ(apply_vfs_mutations(world, vfs, appliers).applied, 2u);
}

TEST_F(ApplyVfsMutations, LightingDocumentsChangeOnlyWhatTheyCarryWellFormed) {
    const auto appliers = default_vfs_mutation_appliers();
    struct Case {
        const char* kind;
        const char* json;
        std::array<float, 3> direction, directional_color, ambient_color;
        float directional_intensity, ambient_intensity;
        bool dirty;
    };
    const DirectionalLight d;
    const AmbientLight a;
    const std::vector<Case> cases = {
        {"directional", R"({"direction":[0,-1]})", d.direction, d.color, a.color, d.intensity,
         a.intensity, true},
        {"directional",
         R"({"direction":[0,"down",1],"intensity":2})",
         {0, 0, 1},
         d.color,
         a.color,
         2,
         a.intensity,
         true},
        {"directional",
         R"({"color":[0.5,"x",0.25,9]})",
         d.direction,
         {0.5, 1, 0.25},
         a.color,
         d.intensity,
         a.intensity,
         true},
        {"ambient",
         R"({"color":[0.2,"x",0.4],"intensity":"bright"})",
         d.direction,
         d.color,
         {0.2f, 1, 0.4f},
         d.intensity,
         a.intensity,
         true},
        {"point_lights", R"({"color":[0,0,0]})", d.direction, d.color, a.color, d.intensity,
         a.intensity, false},
        {"ambient", "not json", d.direction, d.color, a.color, d.intensity, a.intensity, false},
    };
    for (const Case& c : cases) {
        world.insert_resource(SceneLighting{});
        vfs.queue_mutation({VfsMutation::Kind::SetLighting, false, c.kind, c.json});
        apply_vfs_mutations(world, vfs, appliers);
        const SceneLighting& lighting = *world.resource<SceneLighting>();
        EXPECT_EQ(lighting.directional.direction, c.direction) << c.json;
        EXPECT_EQ(lighting.directional.color, c.directional_color) << c.json;
        EXPECT_EQ(lighting.ambient.color, c.ambient_color) << c.json;
        EXPECT_EQ(lighting.directional.intensity, c.directional_intensity) << c.json;
        EXPECT_EQ(lighting.ambient.intensity, c.ambient_intensity) << c.json;
        EXPECT_EQ(lighting.dirty, c.dirty) << c.kind << " " << c.json;
    }
}

TEST(SkyDocument, KeysOfTheRightTypeApplyAndEveryDocumentMarksTheSkyDirty) {
    struct Case {
        const char* json;
        std::function<bool(const SkySettings&)> holds;
    };
    const std::vector<Case> cases = {
        {"{}", [](const SkySettings& s) { return s.sky_type == SkyType::Solid; }},
        {R"({"sky_type":"Equirect"})",
         [](const SkySettings& s) { return s.sky_type == SkyType::Procedural; }},
        {R"({"sky_type":"equirectangular"})",
         [](const SkySettings& s) { return s.sky_type == SkyType::Equirect; }},
        {R"({"sky_type":2})", [](const SkySettings& s) { return s.sky_type == SkyType::Solid; }},
        {R"({"solid_color":[1,0.5]})",
         [](const SkySettings& s) {
             return s.solid_color == std::array<float, 3>{1, 2, 3};
         }},
        {R"({"solid_color":[1,0.5,0.25,1]})",
         [](const SkySettings& s) {
             return s.solid_color == std::array<float, 3>{1, 0.5, 0.25};
         }},
        {R"({"solid_color":[1,"0.5",0.25]})",
         [](const SkySettings& s) {
             return s.solid_color == std::array<float, 3>{1, 2, 3};
         }},
        {R"({"auto_cycle":1,"time_of_day":"12"})",
         [&](const SkySettings& s) { return !s.auto_cycle && s.time_of_day == 7.0f; }},
        {R"({"time_of_day":13})", [](const SkySettings& s) { return s.time_of_day == 13.0f; }},
        {R"({"texture":""})", [](const SkySettings& s) { return s.texture.empty(); }},
        // Beyond the float range: the infinity of the number's sign.
        {R"({"exposure":1e300,"rotation":-1e300})",
         [](const SkySettings& s) {
             return s.exposure == std::numeric_limits<float>::infinity() &&
                    s.rotation == -std::numeric_limits<float>::infinity();
         }},
        {"[1,2]", [](const SkySettings& s) { return s.sky_type == SkyType::Solid; }},
        {R"({"turbidity":6,"sync_sun_to_light":false,"material_name":"dusk"})",
         [](const SkySettings& s) {
             return s.turbidity == 6 && !s.sync_sun_to_light && s.material_name == "dusk";
         }},
    };
    for (const Case& c : cases) {
        SkySettings sky;
        sky.sky_type = SkyType::Solid;
        sky.solid_color = {1, 2, 3};
        sky.time_of_day = 7.0f;
        sky.texture = "stars";
        apply_sky_document(sky, nlohmann::json::parse(c.json));
        EXPECT_TRUE(c.holds(sky)) << c.json;
        EXPECT_TRUE(sky.dirty) << c.json;
    }
    EXPECT_STREQ(sky_type_name(SkyType::Equirect), "equirect");
}

TEST_F(ApplyVfsMutations, SkyFieldTextsBecomeNumbersBooleansOrStrings) {
    const auto appliers = default_vfs_mutation_appliers();
    struct Case {
        const char* field;
        const char* text;
        std::function<bool(const SkySettings&)> holds;
        bool dirty;
    };
    const std::vector<Case> cases = {
        {"time_of_day", " 12.5 ", [](const SkySettings& s) { return s.time_of_day == 12.5f; },
         true},
        {"auto_cycle", "true", [](const SkySettings& s) { return s.auto_cycle; }, true},
        {"material_name", " clear sky ",
         [](const SkySettings& s) { return s.material_name == "clear sky"; }, true},
        {"", R"({"sky_type":"none"})",
         [](const SkySettings& s) { return s.sky_type == SkyType::None; }, true},
        {"", "clear sky", [](const SkySettings& s) { return s.sky_type == SkyType::Procedural; },
         false},
    };
    for (const Case& c : cases) {
        world.insert_resource(SkySettings{});
        vfs.queue_mutation({VfsMutation::Kind::SetSky, false, c.field, c.text});
        apply_vfs_mutations(world, vfs, appliers);
        const SkySettings& sky = *world.resource<SkySettings>();
        EXPECT_TRUE(c.holds(sky)) << c.field << " " << c.text;
        EXPECT_EQ(sky.dirty, c.dirty) << c.field << " " << c.text;
    }
}

TEST_F(ApplyVfsMutations, RegisteredShaderReplacesItsRecordAndMarksItsMaterialsDirty) {
    const auto appliers = default_vfs_mutation_appliers();
    ShaderRegistry registry;
    for (const char* name : {"shaders/terrain.glsl", "water", "standard"}) {
        ShaderRecord record;
        record.name = name;
        record.source = "old";
        record.is_builtin = std::string_view(name) == "standard";
        registry.shaders[name] = std::move(record);
    }
    world.insert_resource(std::move(registry));
    MaterialRegistryResource materials;
    for (const char* name : {"grass", "rock", "sand"})
        materials.definitions[name] = {.name = name, .shader = "terrain", .needs_rebuild = false};
    materials.definitions["sea"] = {.name = "sea", .shader = "water", .needs_rebuild = false};
    world.insert_resource(materials);
    MaterialRegistry render_materials;
    for (auto [name, shader] : {std::pair{"cliff", "terrain"}, std::pair{"buoy", "water"}}) {
        MaterialDefinition definition;
        definition.name = name;
        definition.shader = shader;
        ASSERT_TRUE(render_materials.register_material(definition));
        render_materials.lookup(name)->structure_dirty = false;
    }
    world.insert_resource(std::move(render_materials));

    vfs::VfsMutation shader{VfsMutation::Kind::RegisterShader, false, "terrain.wgsl", "wgsl"};
    shader.content = fs::to_bytes("@fragment fn fs_main() {}");
    vfs.queue_mutation(shader);
    std::vector<std::string> logs;
    log::set_log_listener([&](const log::LogEntry& entry) { logs.push_back(entry.message); });
    apply_vfs_mutations(world, vfs, appliers);
    EXPECT_NE(std::find(logs.begin(), logs.end(),
                        "[VFS] Updated shader 'terrain.wgsl', 4 materials marked dirty"),
              logs.end());
    const ShaderRegistry& after = *world.resource<ShaderRegistry>();
    EXPECT_EQ(after.generation, 1u);
    EXPECT_FALSE(after.shaders.contains("shaders/terrain.glsl"));  // same shader, older source
    ASSERT_TRUE(after.shaders.contains("terrain"));
    EXPECT_EQ(after.shaders.at("terrain").source, "@fragment fn fs_main() {}");
    EXPECT_TRUE(after.shaders.contains("water"));
    const auto& defs = world.resource<MaterialRegistryResource>()->definitions;
    for (const char* name : {"grass", "rock", "sand"})
        EXPECT_TRUE(defs.at(name).needs_rebuild) << name;
    EXPECT_FALSE(defs.at("sea").needs_rebuild);
    const MaterialRegistry& marked = *world.resource<MaterialRegistry>();
    EXPECT_TRUE(marked.get("cliff")->structure_dirty);
    EXPECT_FALSE(marked.get("buoy")->structure_dirty);

    // The engine's own shaders cannot be replaced from a world's files; a refusal counts too.
    vfs::VfsMutation builtin{VfsMutation::Kind::RegisterShader, false, "standard.wgsl", "wgsl"};
    builtin.content = fs::to_bytes("@fragment fn fs_main() {}");
    vfs.queue_mutation(builtin);
    apply_vfs_mutations(world, vfs, appliers);
    log::set_log_listener(nullptr);
    EXPECT_NE(std::find(logs.begin(), logs.end(),
                        "[VFS] Failed to register shader 'standard.wgsl': Cannot overwrite "
                        "built-in shader 'standard.wgsl'"),
              logs.end());
    EXPECT_EQ(world.resource<ShaderRegistry>()->shaders.at("standard").source, "old");
    EXPECT_EQ(world.resource<ShaderRegistry>()->generation, 2u);
}

TEST_F(ApplyVfsMutations, AShaderThatFailsToCompileIsPublishedUntilItCompiles) {
    const auto appliers = default_vfs_mutation_appliers();
    world.insert_resource(ShaderRegistry{});
    mcp::publish_shader_compile_failures({});
    auto register_source = [&](const char* source) {
        vfs::VfsMutation shader{VfsMutation::Kind::RegisterShader, false, "shaders/broken.wgsl",
                                "wgsl"};
        shader.content = fs::to_bytes(source);
        vfs.queue_mutation(shader);
        apply_vfs_mutations(world, vfs, appliers);
    };
    register_source("@fragment fn fs_main( {");
    const auto failures = mcp::shader_compile_failures();
    ASSERT_EQ(failures.size(), 2u);
    EXPECT_FALSE(failures.at("broken").empty());
    EXPECT_EQ(failures.at("shaders/broken.wgsl"), failures.at("broken"));

    register_source("@fragment fn fs_main() {}");
    EXPECT_TRUE(mcp::shader_compile_failures().empty()) << "a shader that compiles is cleared";
}

TEST(MaterialsUsingShader, OnlyAnExactCaseSensitiveNameMatches) {
    MaterialRegistry registry;
    for (auto [name, shader] : {std::pair{"cliff", "terrain"}, std::pair{"moss", "terrain"},
                                std::pair{"loud", "Terrain"}, std::pair{"sea", "terrain_wet"}}) {
        MaterialDefinition definition;
        definition.name = name;
        definition.shader = shader;
        ASSERT_TRUE(registry.register_material(definition));
    }
    EXPECT_EQ(materials_using_shader(registry, "terrain"),
              (std::vector<std::string>{"cliff", "moss"}));
    EXPECT_EQ(materials_using_shader(registry, "Terrain"), (std::vector<std::string>{"loud"}));
    EXPECT_TRUE(materials_using_shader(registry, "sky").empty());
    EXPECT_TRUE(materials_using_shader(MaterialRegistry{}, "terrain").empty());
}

// A shader file changed in the world's files reaches the screen: the next frame of the engine's
// own render draws with pipelines built from the new source.
TEST_F(ApplyVfsMutations, AChangedShaderFileDrawsTheNextFrameWithItsNewSource) {
    std::string error;
    std::shared_ptr<GpuDevice> device = test_support::open_test_gpu_device(&error);
    ASSERT_TRUE(device) << error;
    constexpr std::uint32_t kSize = 32;
    RendererSetup setup;
    setup.device = device;
    setup.target.width = setup.target.height = kSize;
    setup.headless_texture = create_headless_target(*device, kSize, kSize, &setup.headless_view);
    RenderError render_error;
    std::shared_ptr<Renderer> renderer;
    ASSERT_TRUE(renderer_new(setup, &renderer, &render_error)) << render_error.text;
    StandardMeshData quad;
    for (auto [x, y] : {std::pair{-1.0f, -1.0f}, {1.0f, -1.0f}, {1.0f, 1.0f}, {-1.0f, 1.0f}}) {
        StandardMeshData::Vertex vertex;
        vertex.position = {x, y, 0.0f};
        vertex.normal = {0.0f, 0.0f, 1.0f};
        vertex.color = {1, 1, 1, 1};
        quad.vertices.push_back(vertex);
    }
    quad.indices = {0, 1, 2, 0, 2, 3};
    ASSERT_TRUE(upload_mesh(*renderer, "quad", quad));

    world.insert_resource(RendererResource{renderer});
    world.insert_resource(ShaderRegistry{});
    MaterialRegistry materials;
    MaterialDefinition panel;
    panel.name = "panel";
    panel.shader = "flat";
    ASSERT_TRUE(materials.register_material(panel));
    world.insert_resource(std::move(materials));
    ecs::Transform eye;
    eye.translation = {0.0f, 0.0f, 2.0f};
    world.spawn(components::camera::Camera{}, eye);
    world.spawn(components::rendering::MeshInstance{"quad"}, ecs::Transform{},
                components::rendering::MaterialRef{"panel"});

    const auto appliers = default_vfs_mutation_appliers();
    auto frame_with = [&](const char* colour) {
        VfsMutation changed{VfsMutation::Kind::RegisterShader, false, "shaders/flat.wgsl", "wgsl"};
        changed.content =
            fs::to_bytes(std::string("struct M { tint: vec4<f32>, }\n"
                                     "@group(1) @binding(0) var<uniform> material: M;\n"
                                     "fn fragment(in: FragmentData) -> vec4<f32> { return ") +
                         colour + "; }\n");
        vfs.queue_mutation(changed);
        apply_vfs_mutations(world, vfs, appliers);
        render_frame(world);
        auto pixels = read_output_pixels(*renderer);
        EXPECT_TRUE(pixels) << (pixels ? "" : pixels.error());
        if (!pixels) return std::array<int, 3>{};
        const std::uint8_t* p = &pixels->at((std::size_t{kSize / 2} * kSize + kSize / 2) * 4);
        return std::array<int, 3>{p[0], p[1], p[2]};
    };
    EXPECT_EQ(frame_with("vec4<f32>(0.0, 1.0, 0.0, 1.0)"), (std::array<int, 3>{0, 255, 0}));
    std::vector<std::string> logs;
    log::set_log_listener([&](const log::LogEntry& entry) { logs.push_back(entry.message); });
    EXPECT_EQ(frame_with("vec4<f32>(0.0, 0.0, 1.0, 1.0)"), (std::array<int, 3>{0, 0, 255}));
    log::set_log_listener(nullptr);
    EXPECT_NE(std::find_if(logs.begin(), logs.end(),
                           [](const std::string& line) {
                               return line.starts_with(
                                   "[PipelineManager] Invalidated shader 'flat': 1 module(s)");
                           }),
              logs.end());
    gpu::poll(renderer->state->device, true);
}

class DevWriteBack : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = std::filesystem::temp_directory_path() /
              ("dev-writeback-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir);
        context.dev_mode = true;
        context.library_dir = dir;
        context.file_index["@builtin/ui/moved.luau"] = "elsewhere/moved.luau";
        context.update_sources = [this](const std::string& path, const std::string& text) {
            handed.emplace_back(path, text);
        };
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    DevWriteBackOutcome write(const std::string& path, const fs::Bytes& bytes) {
        vfs::VfsMutation mutation{VfsMutation::Kind::DevWriteBack, false, path};
        mutation.content = bytes;
        return apply_dev_write_back(context, mutation);
    }

    std::filesystem::path dir;
    DevWriteBackContext context;
    std::vector<std::pair<std::string, std::string>> handed;
};

TEST_F(DevWriteBack, LibraryPathsMapToFilesInsideTheLibraryFolder) {
    using Kind = DevWriteBackOutcome::Kind;
    struct Case {
        const char* path;
        Kind kind;
        const char* file;  // relative to the folder, when written
    };
    for (const Case& c :
         {Case{"@builtin/ui/button.luau", Kind::Written, "ui/button.luau"},
          Case{"@builtin/ui/moved.luau", Kind::Written, "elsewhere/moved.luau"},
          Case{"@builtin::ui.widgets.button.luau", Kind::Written, "ui/widgets/button.luau"},
          Case{"@builtin::config.json", Kind::Written, "config.json"},
          Case{"@builtin::core.math", Kind::Written, "core/math.luau"},
          Case{"@builtin::materials.red", Kind::Written, "materials/red.mat"},
          Case{"@builtin::models.tree", Kind::Written, "models/tree.glb"},
          Case{"@builtin::shaders.tint", Kind::Written, "shaders/tint.wgsl"},
          Case{"@builtin::shaders.tint.yaml", Kind::Written, "shaders/tint.yaml"},
          Case{"@builtin/../escape.luau", Kind::Failed, nullptr},
          Case{"@builtin::..x.luau", Kind::Failed, nullptr},
          Case{"@other/ui/button.luau", Kind::Skipped, nullptr}}) {
        DevWriteBackOutcome outcome = write(c.path, fs::to_bytes("return 1"));
        EXPECT_EQ(outcome.kind, c.kind) << c.path << " " << outcome.message;
        if (c.file == nullptr) continue;
        EXPECT_EQ(outcome.file, dir / c.file) << c.path;
        std::ifstream in(dir / c.file);
        std::string text((std::istreambuf_iterator<char>(in)), {});
        EXPECT_EQ(text, "return 1") << c.path;
    }
    EXPECT_FALSE(std::filesystem::exists(dir.parent_path() / "escape.luau"));
    EXPECT_EQ(handed.size(), 9u);
}

TEST_F(DevWriteBack, DottedNamesOfModulesTakeTheModulesExtension) {
    context.module_entries = {{"tools", "lua"}, {"tools.grid", "luau"}};
    DevWriteBackOutcome own = write("@builtin::tools.grid", fs::to_bytes("return 2"));
    ASSERT_EQ(own.kind, DevWriteBackOutcome::Kind::Written) << own.message;
    EXPECT_EQ(own.file, dir / "tools/grid.luau");
    EXPECT_EQ(write("@builtin::tools", fs::to_bytes("return 3")).file, dir / "tools.lua");
    DevWriteBackOutcome below = write("@builtin::tools.grid.cell", fs::to_bytes("x"));
    EXPECT_EQ(below.kind, DevWriteBackOutcome::Kind::Failed);
    EXPECT_EQ(below.message,
              "'@builtin::tools.grid.cell' names no file: it lies below the module "
              "'@builtin::tools.grid'");
    EXPECT_EQ(write("@builtin::toolset", fs::to_bytes("x")).file, dir / "toolset.luau")
        << "a longer first segment is another name";
    EXPECT_FALSE(std::filesystem::exists(dir / "tools/grid/cell.luau"));
}

TEST_F(DevWriteBack, OutsideDevelopmentModeNothingIsWrittenAndBinaryBytesStayOnDisk) {
    context.dev_mode = false;
    EXPECT_EQ(write("@builtin/a.luau", fs::to_bytes("x")).kind, DevWriteBackOutcome::Kind::Skipped);
    EXPECT_FALSE(std::filesystem::exists(dir));

    context.dev_mode = true;
    context.library_dir.reset();
    DevWriteBackOutcome unset = write("@builtin/a.luau", fs::to_bytes("x"));
    EXPECT_EQ(unset.kind, DevWriteBackOutcome::Kind::Failed);
    EXPECT_EQ(unset.message, "dev mode lib path not set");

    context.library_dir = dir;
    const fs::Bytes image = {0x89, 'P', 'N', 'G', 0xFF, 0xFE};
    EXPECT_EQ(write("@builtin/textures/icon.png", image).kind, DevWriteBackOutcome::Kind::Written);
    EXPECT_EQ(std::filesystem::file_size(dir / "textures/icon.png"), image.size());
    EXPECT_TRUE(handed.empty());
}

// The library folder may be a world's: its links must not carry a write out to the host disk.
TEST_F(DevWriteBack, LinksOutOfTheFolderAreNotWrittenThrough) {
    const std::filesystem::path outside = dir.string() + "-host";
    std::filesystem::create_directories(dir);
    std::filesystem::create_directories(outside);
    { std::ofstream(outside / "secret.luau") << "return 'secret'"; }
    std::filesystem::create_symlink(outside, dir / "ui");
    std::filesystem::create_symlink(outside / "secret.luau", dir / "linked.luau");
    for (const char* path : {"@builtin/ui/button.luau", "@builtin/ui/deeper/new.luau",
                             "@builtin/linked.luau"}) {
        DevWriteBackOutcome outcome = write(path, fs::to_bytes("return 1"));
        EXPECT_EQ(outcome.kind, DevWriteBackOutcome::Kind::Failed) << path;
        EXPECT_EQ(outcome.message, std::string("'") + path + "' leads out of the library folder");
    }
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(outside))
        names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"secret.luau"});
    std::ifstream in(outside / "secret.luau");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "return 'secret'");
    EXPECT_TRUE(handed.empty());
    std::filesystem::remove_all(outside);
}

// A write cut short (here by the file size limit, as a full disk or a killed process would cut
// it) leaves the library file as it was, not a truncated one.
TEST_F(DevWriteBack, AWriteCutShortLeavesTheOldFileWhole) {
    std::filesystem::create_directories(dir / "modules");
    const std::string old_text = "return 'the old module, whole'\n";
    { std::ofstream(dir / "modules/json.luau") << old_text; }
    rlimit saved{};
    ::getrlimit(RLIMIT_FSIZE, &saved);
    rlimit small = saved;
    small.rlim_cur = 4096;
    auto* previous = std::signal(SIGXFSZ, SIG_IGN);
    ::setrlimit(RLIMIT_FSIZE, &small);
    DevWriteBackOutcome outcome =
        write("@builtin/modules/json.luau", fs::to_bytes(std::string(64 * 1024, 'x')));
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);
    EXPECT_EQ(outcome.kind, DevWriteBackOutcome::Kind::Failed);
    std::ifstream in(dir / "modules/json.luau", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), old_text);
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir / "modules"))
        names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"json.luau"}) << "a temporary was left behind";
    EXPECT_TRUE(handed.empty());
}

TEST(DevWriteBackContext, TheNewTextIsServedByTheInMemoryLibrary) {
    const std::string path = "@builtin/ui/written_back_once.luau";
    process_dev_write_back_context().update_sources(path, "return 'new'");
    EXPECT_EQ(builtin_library_source(path), "return 'new'");
}

}  // namespace
}  // namespace vorn::engine
