// A material file applied to a model: read, filed in the registry and drawn on the built-in
// cube by the scene passes on the software driver; its colour and the texture the cache makes
// for its texture slot both show in the read-back pixels. Also how material preparation waits
// for a texture that has not arrived.

#include "vorn_engine/material_file.hpp"
#include "vorn_engine/render_sync.hpp"
#include "vorn_engine/texture_cache.hpp"

#include "gpu_fixture.hpp"

#include "vorn_engine/scene_extraction.hpp"
#include "vorn_engine/scene_passes.hpp"
#include "vorn_engine/shader_registry.hpp"

#include <vorn_engine/builtin_primitives.hpp>

#include <gtest/gtest.h>
#include <vorn_log/ring.hpp>

namespace vorn::engine {
namespace {

// The built-in cube's GPU mesh, uploaded once for the executable.
::testing::AssertionResult ensure_cube(Renderer& renderer) {
    if (renderer.state->gpu_meshes.contains("cube")) return ::testing::AssertionSuccess();
    Model cube = loaded_model_from_mesh_model(builtin_primitives()[0].generate());
    if (auto uploaded = upload_mesh(renderer, "cube", standard_mesh_from_model(cube)); !uploaded)
        return ::testing::AssertionFailure() << uploaded.error();
    return ::testing::AssertionSuccess();
}

constexpr const char* kCrateMaterial =
    "name: crate_red\n"
    "shader: standard\n"
    "colors:\n"
    "  base_color: { r: 0.9, g: 0.1, b: 0.9, a: 1 }\n"
    "floats:\n"
    "  roughness: 0.8\n"
    "textures:\n"
    "  base_color_texture:\n"
    "    ref: \"color:1,1,0\"\n";

TEST(MaterialFileRender, AFilesColourAndTextureApplyToTheCube) {
    auto renderer = testing::shared_renderer();
    if (!renderer) GTEST_SKIP() << "no Vulkan adapter";
    RendererState& state = *renderer->state;
    ASSERT_TRUE(ensure_cube(*renderer));

    std::optional<MaterialDefinition> material = parse_material_file(kCrateMaterial);
    ASSERT_TRUE(material);
    MaterialRegistry materials;
    ASSERT_TRUE(materials.register_material(*material));
    ShaderRegistry shaders;
    register_builtin_shaders(shaders);
    ScenePasses passes;
    TextureCache cache;

    RenderObjectInfo cube;
    cube.name = "crate";
    cube.mesh_guid = "cube";
    cube.shader = "standard";
    cube.material = "crate_red";
    cube.slot = 0;
    std::vector<RenderObjectInfo> objects{cube};
    SceneFrameInput input;
    input.objects = objects;
    input.camera.position = {0.0f, 0.0f, 3.0f};  // facing the cube's front face down -z
    input.light.direction = {0.0f, 0.0f, -1.0f};
    input.shadows = false;
    input.clear_color = {0.0, 0.0, 0.0, 1.0};
    input.clear_main = true;
    auto drawn = render_scene_frame(*renderer, passes, shaders, materials, input, &cache);
    ASSERT_TRUE(drawn) << drawn.error();
    auto pixels = read_output_pixels(*renderer);
    ASSERT_TRUE(pixels) << pixels.error();
    const std::uint32_t width = renderer->target.width, height = renderer->target.height;
    // Magenta times the yellow texture is red: blue shows the texture was sampled (the white
    // fallback would leave magenta), green that the colour was applied.
    const std::uint8_t* centre = &pixels->at(((height / 2) * width + width / 2) * 4);
    EXPECT_GT(centre[0], centre[1] + 40) << int(centre[0]) << "," << int(centre[1]);
    EXPECT_GT(centre[0], centre[2] + 40) << int(centre[0]) << "," << int(centre[2]);
    const std::uint8_t* corner = &pixels->at(0);
    EXPECT_LT(corner[0] + corner[1] + corner[2], 30);

    // The slot's constant colour became the cache's sRGB texture of that colour.
    const TextureSource& source = materials.get("crate_red")->textures.at("base_color_texture");
    using Colour = std::array<float, 4>;
    ASSERT_TRUE(std::holds_alternative<Colour>(source.value));
    const TextureCacheEntry* texture = cache.get("color:1,1,0,1");
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(texture->format, gpu::TextureFormat::RGBA8UnormSrgb);
    EXPECT_EQ(passes.materials.materials.at("crate_red").texture_flags,
              material_texture_flag("base_color_texture"));
    gpu::poll(state.device, true);
}

TEST(MaterialTextures, SlotsReadDataLinearlyAndColoursByTheirShortestName) {
    struct Case {
        const char* slot;
        bool srgb;
    };
    for (Case c :
         {Case{"base_color_texture", true}, Case{"albedo", true}, Case{"normal_texture", false},
          Case{"mask_data", false}, Case{"Roughness_Map", false}, Case{"packed_orm", false},
          Case{"terrain_ao", false}, Case{"orm_tint", true}})
        EXPECT_EQ(texture_slot_is_srgb(c.slot), c.srgb) << c.slot;
    EXPECT_EQ(colour_texture_name({0.5f, 0.5f, 0.5f, 1.0f}), "color:0.5,0.5,0.5,1");
    EXPECT_EQ(colour_texture_name({0.25f, 0.0f, 1.0f, 0.125f}), "color:0.25,0,1,0.125");
}

// A reference the cache lacks holds the material back with a back-off; a texture that lands
// makes it bind at once, one that never does is given up on with the fallback after 1,800
// frames.
TEST(MaterialTextures, AMissingTextureWaitsUntilItLandsOrTheWaitGivesUp) {
    auto renderer = testing::shared_renderer();
    if (!renderer) GTEST_SKIP() << "no Vulkan adapter";
    RendererState& state = *renderer->state;
    const std::uint64_t saved_frame = state.frame_index;
    ShaderRegistry shaders;
    register_builtin_shaders(shaders);

    for (bool lands : {true, false}) {
        SCOPED_TRACE(lands ? "the texture lands" : "the texture never lands");
        state.frame_index = 1000;
        state.scene_passes.reset();
        MaterialRegistry materials;
        MaterialDefinition definition;
        definition.name = "waiting";
        definition.shader = "standard";
        definition.textures["base_color_texture"] = parse_texture_source("crate_albedo");
        ASSERT_TRUE(materials.register_material(definition));
        TextureCache cache;
        std::vector<std::string> warnings;
        log::set_log_listener([&](const log::LogEntry& entry) {
            if (entry.message.find("gave up") != std::string::npos)
                warnings.push_back(entry.message);
        });

        // The render schedule's dispatch, on the renderer's own store.
        EXPECT_TRUE(dispatch_dirty_materials(state, materials, shaders, &cache));
        GpuMaterialStore& store = renderer_scene_passes(state).materials;
        ASSERT_TRUE(store.waits.contains("waiting"));
        EXPECT_TRUE(materials.get("waiting")->structure_dirty);
        EXPECT_FALSE(store.materials.contains("waiting"));
        const std::uint64_t due = store.waits.at("waiting").next_retry_frame;
        state.frame_index = due - 1;
        EXPECT_FALSE(dispatch_dirty_materials(state, materials, shaders, &cache));

        if (lands) {
            ASSERT_TRUE(cache.create_empty(state.device, "crate_albedo", 2, 2,
                                           gpu::TextureFormat::RGBA8Unorm));
            mark_materials_sampling(materials, {"crate_albedo"}, state);
            EXPECT_FALSE(store.waits.contains("waiting"));
            EXPECT_TRUE(dispatch_dirty_materials(state, materials, shaders, &cache));
            EXPECT_EQ(store.materials.at("waiting").texture_flags,
                      material_texture_flag("base_color_texture"));
            EXPECT_TRUE(warnings.empty());
        } else {
            // Retried while it waits; at 1,800 frames it binds the fallback.
            state.frame_index = 1000 + kTextureWaitGiveUpFrames;
            store.waits.at("waiting").next_retry_frame = state.frame_index;
            EXPECT_TRUE(dispatch_dirty_materials(state, materials, shaders, &cache));
            ASSERT_TRUE(store.materials.contains("waiting"));
            EXPECT_EQ(store.materials.at("waiting").texture_flags, 0u);
            ASSERT_EQ(warnings.size(), 1u);
            EXPECT_NE(warnings[0].find("[\"crate_albedo\"]"), std::string::npos) << warnings[0];
        }
        log::set_log_listener(nullptr);
        EXPECT_FALSE(materials.get("waiting")->structure_dirty);
        EXPECT_FALSE(store.waits.contains("waiting"));
        // Dropped with the registry's dirty marks: nothing more to dispatch.
        EXPECT_FALSE(dispatch_dirty_materials(state, materials, shaders, &cache));
    }
    state.scene_passes.reset();
    state.frame_index = saved_frame;
    gpu::poll(state.device, true);
}

// A camera draws a green cube on green into the named target "mirror"; a cube whose white
// material samples "mirror" then shows that green in the output, where the white fallback
// would show white.
TEST(MaterialTextures, AMaterialSamplesWhatACameraDrewIntoANamedTarget) {
    auto renderer = testing::shared_renderer();
    if (!renderer) GTEST_SKIP() << "no Vulkan adapter";
    RendererState& state = *renderer->state;
    ASSERT_TRUE(ensure_cube(*renderer));
    const std::uint32_t width = renderer->target.width, height = renderer->target.height;
    MaterialRegistry materials;
    TextureCacheResource textures;
    auto made = ensure_offscreen_target(textures, state.device, "mirror", width, height,
                                        std::nullopt, state.surface_config.format, &materials);
    ASSERT_TRUE(made) << made.error();
    for (const char* text :
         {"name: green_paint\nshader: standard\ncolors:\n"
          "  base_color: { r: 0.1, g: 0.9, b: 0.1, a: 1 }\nfloats:\n  roughness: 1\n",
          "name: screen\nshader: standard\ncolors:\n  base_color: { r: 1, g: 1, b: 1, a: 1 }\n"
          "floats:\n  roughness: 1\ntextures:\n"
          "  base_color_texture: mirror\n"}) {
        std::optional<MaterialDefinition> material = parse_material_file(text);
        ASSERT_TRUE(material) << text;
        ASSERT_TRUE(materials.register_material(*material));
    }
    ShaderRegistry shaders;
    register_builtin_shaders(shaders);
    ScenePasses passes;

    auto draw = [&](const char* material, std::optional<gpu::TextureView> target,
                    std::array<double, 4> clear) {
        RenderObjectInfo cube;
        cube.name = material;
        cube.mesh_guid = "cube";
        cube.shader = "standard";
        cube.material = material;
        cube.slot = 0;
        std::vector<RenderObjectInfo> objects{cube};
        SceneFrameInput input;
        input.objects = objects;
        input.camera.position = {0.0f, 0.0f, 3.0f};
        input.light.direction = {0.0f, 0.0f, -1.0f};
        input.shadows = false;
        input.clear_color = clear;
        input.clear_main = true;
        input.target = target;
        return render_scene_frame(*renderer, passes, shaders, materials, input, &textures.cache);
    };
    // The camera's view is green wherever the face samples it: the cube on a green clear.
    auto offscreen = draw("green_paint", textures.offscreen_targets.at("mirror").color_view,
                          {0.0, 0.5, 0.0, 1.0});
    ASSERT_TRUE(offscreen) << offscreen.error();
    auto output = draw("screen", std::nullopt, {0.0, 0.0, 0.0, 1.0});
    ASSERT_TRUE(output) << output.error();
    EXPECT_EQ(passes.materials.materials.at("screen").texture_flags,
              material_texture_flag("base_color_texture"));
    auto pixels = read_output_pixels(*renderer);
    ASSERT_TRUE(pixels) << pixels.error();
    const std::uint8_t* centre = &pixels->at(((height / 2) * width + width / 2) * 4);
    EXPECT_GT(centre[1], centre[0] + 40) << int(centre[0]) << "," << int(centre[1]);
    EXPECT_GT(centre[1], centre[2] + 40) << int(centre[1]) << "," << int(centre[2]);
    gpu::poll(state.device, true);
}

}  // namespace
}  // namespace vorn::engine
