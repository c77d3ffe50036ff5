// A material file applied to a model: read, filed in the registry and drawn on the built-in
// cube by the scene passes on the software driver; its colour shows in the read-back pixels
// and its texture slot names a texture the cache makes.

#include "vorn_engine/material_file.hpp"
#include "vorn_engine/texture_cache.hpp"

#include "gpu_fixture.hpp"

#include "vorn_engine/scene_extraction.hpp"
#include "vorn_engine/scene_passes.hpp"
#include "vorn_engine/shader_registry.hpp"

#include <vorn_engine/builtin_primitives.hpp>

#include <gtest/gtest.h>

namespace vorn::engine {
namespace {

constexpr const char* kCrateMaterial =
    "name: crate_red\n"
    "shader: standard\n"
    "colors:\n"
    "  base_color: { r: 0.9, g: 0.1, b: 0.1, a: 1 }\n"
    "floats:\n"
    "  roughness: 0.8\n"
    "textures:\n"
    "  base_color_texture:\n"
    "    ref: \"color:1,0.5,0\"\n";

TEST(MaterialFileRender, AFilesColourAndTextureApplyToTheCube) {
    auto renderer = testing::shared_renderer();
    if (!renderer) GTEST_SKIP() << "no Vulkan adapter";
    RendererState& state = *renderer->state;
    if (!state.gpu_meshes.contains("cube")) {
        Model cube = loaded_model_from_mesh_model(builtin_primitives()[0].generate());
        ASSERT_TRUE(upload_mesh(*renderer, "cube", standard_mesh_from_model(cube)));
    }

    std::optional<MaterialDefinition> material = parse_material_file(kCrateMaterial);
    ASSERT_TRUE(material);
    MaterialRegistry materials;
    ASSERT_TRUE(materials.register_material(*material));
    ShaderRegistry shaders;
    register_builtin_shaders(shaders);
    ScenePasses passes;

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
    auto drawn = render_scene_frame(*renderer, passes, shaders, materials, input);
    ASSERT_TRUE(drawn) << drawn.error();
    auto pixels = read_output_pixels(*renderer);
    ASSERT_TRUE(pixels) << pixels.error();
    const std::uint32_t width = renderer->target.width, height = renderer->target.height;
    const std::uint8_t* centre = &pixels->at(((height / 2) * width + width / 2) * 4);
    EXPECT_GT(centre[0], centre[1] + 40) << int(centre[0]) << "," << int(centre[1]);
    EXPECT_GT(centre[0], centre[2] + 40);
    const std::uint8_t* corner = &pixels->at(0);
    EXPECT_LT(corner[0] + corner[1] + corner[2], 30);

    // The texture slot names a constant colour; the cache makes it once on demand.
    const TextureSource& source = materials.get("crate_red")->textures.at("base_color_texture");
    using Colour = std::array<float, 4>;
    ASSERT_TRUE(std::holds_alternative<Colour>(source.value));
    EXPECT_EQ(std::get<Colour>(source.value), (Colour{1.0f, 0.5f, 0.0f, 1.0f}));
    TextureCache cache;
    EXPECT_TRUE(cache.get_or_create_default("color:1,0.5,0", true, state.device, state.queue));
    EXPECT_EQ(generated_texel("color:1,0.5,0"), (std::array<std::uint8_t, 4>{255, 127, 0, 255}));
    gpu::poll(state.device, true);
}

}  // namespace
}  // namespace vorn::engine
