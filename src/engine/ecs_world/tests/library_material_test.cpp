// The built-in library's material files in a world: every one is a built-in material under
// its identity that a short name finds, names a shader the world can draw with, carries the
// values its name promises, and gives way to a world's own material of the same name. Drawn
// on an entity's cube, each looks as named.

#include "headless_renderer.hpp"
#include "vorn_engine/builtin_primitives.hpp"
#include "vorn_engine/ecs_world.hpp"
#include "vorn_engine/frame_render.hpp"
#include "vorn_engine/material_file.hpp"
#include "vorn_engine/material_registry.hpp"
#include "vorn_engine/pipeline_manager.hpp"
#include "vorn_engine/renderer.hpp"
#include "vorn_engine/renderer_state.hpp"
#include "vorn_engine/scene_lighting.hpp"
#include "vorn_engine/scene_passes.hpp"
#include "vorn_engine/shader_registry.hpp"

#include <ecs/transform.hpp>
#include <gpu/gpu.hpp>
#include <vorn_components/camera.hpp>
#include <vorn_components/identity.hpp>
#include <vorn_components/rendering.hpp>
#include <vorn_components/scene_membership.hpp>
#include <vorn_components/transform.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <variant>

namespace vorn::engine {
namespace {

// Names spelled out: the test files of this executable are compiled together, and a
// using-declaration here would shadow the engine's own GlobalTransform in the files after it.
constexpr const char* kLibraryMaterials[] = {"default",
                                             "standard_default",
                                             "default_unlit",
                                             "pbr",
                                             "gold",
                                             "glass",
                                             "metal_brushed",
                                             "metal_chrome",
                                             "plastic_red",
                                             "plastic_white",
                                             "emissive_white",
                                             "glow",
                                             "neon",
                                             "water",
                                             "grass",
                                             "checkerboard",
                                             "checkerboard_white",
                                             "lit_checkerboard",
                                             "triplanar_checker",
                                             "grid_bg",
                                             "cel_shaded",
                                             "animated_color",
                                             "custom_textured",
                                             "decal_default",
                                             "text_default",
                                             "solid_line",
                                             "snow_particle",
                                             "parallax_cube",
                                             "parallax_cube_flat",
                                             "cubemap_env",
                                             "sky_cubemap",
                                             "sky_equirect",
                                             "sky_procedural",
                                             "sky_solid",
                                             "skybox",
                                             "error_test"};

// Builds the full registry key of a library material: "gold" becomes "@builtin::materials.gold".
std::string identity_of(const std::string& name) {
    return "@builtin::materials." + name;
}

// Gives -1 when the property is missing or holds another type. A check for an exact 0 or for a
// minimum such as 0.9 then fails instead of passing on a default.
float number(const MaterialDefinition& m, const char* key) {
    auto found = m.properties.find(key);
    if (found == m.properties.end()) return -1.0f;
    const float* value = std::get_if<float>(&found->second.value);
    return value ? *value : -1.0f;
}

// The same fallback as number(): four times -1. brightest() of that is -1, so a colour that is
// absent is not mistaken for black.
PropertyValue::Vec4 colour(const MaterialDefinition& m, const char* key) {
    auto found = m.properties.find(key);
    if (found == m.properties.end()) return {-1, -1, -1, -1};
    const auto* value = std::get_if<PropertyValue::Vec4>(&found->second.value);
    return value ? *value : PropertyValue::Vec4{-1, -1, -1, -1};
}

// Looks at red, green and blue and leaves alpha out, so an opaque black still counts as 0.
float brightest(const PropertyValue::Vec4& c) {
    return std::max({c[0], c[1], c[2]});
}

TEST(LibraryMaterials, EachIsABuiltinMaterialAShortNameFindsWithADrawableShader) {
    auto world = EcsWorld::create();
    const MaterialRegistry& materials = *world->resource<MaterialRegistry>();
    // A registry of the test's own, filled with the built-in shaders, so the lookup below needs no
    // renderer and no device.
    ShaderRegistry shaders;
    register_builtin_shaders(shaders);
    for (const char* name : kLibraryMaterials) {
        SCOPED_TRACE(name);
        // The fresh world has no material of its own under these names, so the short name falls
        // through to the library's identity.
        EXPECT_EQ(materials.resolve_name(name), identity_of(name));
        const MaterialDefinition* material = materials.get(name);
        ASSERT_NE(material, nullptr);
        EXPECT_TRUE(material->builtin);
        EXPECT_TRUE(material->structure_dirty) << "prepared on the first drawn frame";
        EXPECT_TRUE(resolve_with_parents(materials, name));
        // A material that names the error shader is not looked up among the registered shaders;
        // the checks below are for the others.
        if (material->shader == kErrorShaderName) continue;
        // Drawn by the shader's own record: the mesh renderer takes pipelines by that name.
        auto shader = shaders.shaders.find(material->shader);
        // Has to be an ASSERT: the next line dereferences the iterator, which must not be the end.
        ASSERT_NE(shader, shaders.shaders.end()) << material->shader;
        // The streamed text is evaluated only when the expectation fails, which is when the error
        // holds a value, so the dereference is not reached on an empty optional.
        EXPECT_FALSE(shader->second.error) << *shader->second.error;
    }
}

TEST(LibraryMaterials, TheirValuesAreWhatTheirNamesPromise) {
    auto world = EcsWorld::create();
    const MaterialRegistry& materials = *world->resource<MaterialRegistry>();
    // One row of the table: a material's short name, the shader it must name, and a check of its
    // values. The check may be null, and then the shader alone is compared.
    struct Case {
        const char* name;
        const char* shader;
        std::function<bool(const MaterialDefinition&)> looks;
    };
    auto metal = [](const MaterialDefinition& m) { return number(m, "metallic") >= 0.9f; };
    // Blended, not written to depth, and with the alpha of base_color, index 3, below 0.7, so what
    // lies behind can show through.
    auto see_through = [](const MaterialDefinition& m) {
        return m.transparency == 2 && !m.depth_write && colour(m, "base_color")[3] < 0.7f;
    };
    // One emissive channel above 1 is enough, which is more than a plain full white gives.
    auto glowing = [](const MaterialDefinition& m) {
        return brightest(colour(m, "emissive")) > 1.0f;
    };
    // These materials still use the pbr shader. A black base colour leaves light nothing to tint,
    // so the look comes from the emissive colour.
    auto unlit = [](const MaterialDefinition& m) {
        return brightest(colour(m, "base_color")) == 0.0f &&
               brightest(colour(m, "emissive")) > 0.0f;
    };
    // Compares the brightest channels and not the whole colours: red (1, 0, 0) and white (1, 1, 1)
    // would both give 1 and count as the same, so the two squares have to differ in brightness.
    auto checker = [](const MaterialDefinition& m) {
        return number(m, "checker_scale") > 0.0f &&
               brightest(colour(m, "color_a")) != brightest(colour(m, "color_b"));
    };
    // Some rows capture the lambdas above by reference, so the table must stay in the scope that
    // holds them.
    const Case cases[] = {
        {"default", "pbr",
         [](const MaterialDefinition& m) {
             return number(m, "metallic") == 0.0f && brightest(colour(m, "base_color")) > 0.5f;
         }},
        {"standard_default", "pbr",
         [](const MaterialDefinition& m) { return number(m, "roughness") == 0.5f; }},
        {"gold", "pbr",
         [&](const MaterialDefinition& m) {
             const auto c = colour(m, "base_color");
             // Red, green and blue have to fall in that order with red near full: (1.0, 0.77,
             // 0.34) passes, while a grey metal with equal channels does not.
             return metal(m) && c[0] > c[1] && c[1] > c[2] && c[0] > 0.9f;
         }},
        {"metal_chrome", "pbr",
         [&](const MaterialDefinition& m) { return metal(m) && number(m, "roughness") < 0.1f; }},
        {"metal_brushed", "pbr",
         [&](const MaterialDefinition& m) { return metal(m) && number(m, "roughness") > 0.3f; }},
        {"cubemap_env", "pbr", metal},
        {"glass", "pbr", see_through},
        {"water", "pbr", see_through},
        {"plastic_red", "pbr",
         [](const MaterialDefinition& m) {
             const auto c = colour(m, "base_color");
             // Red must be more than four times green and blue. With red at 0.8 both have to stay
             // below 0.2.
             return number(m, "metallic") == 0.0f && c[0] > 4 * c[1] && c[0] > 4 * c[2];
         }},
        {"grass", "pbr",
         [](const MaterialDefinition& m) {
             const auto c = colour(m, "base_color");
             return c[1] > c[0] && c[1] > c[2] && number(m, "roughness") > 0.7f;
         }},
        {"emissive_white", "pbr", glowing},
        {"glow", "pbr", glowing},
        {"neon", "pbr", glowing},
        {"default_unlit", "pbr", unlit},
        {"solid_line", "pbr", [&](const MaterialDefinition& m) { return unlit(m) && m.cull == 2; }},
        {"decal_default", "pbr",
         [](const MaterialDefinition& m) { return m.transparency == 2 && !m.depth_write; }},
        {"snow_particle", "pbr",
         [](const MaterialDefinition& m) { return m.transparency == 2 && m.cull == 2; }},
        {"custom_textured", "pbr",
         [](const MaterialDefinition& m) { return m.textures.contains("base_color_texture"); }},
        {"checkerboard", kCheckerShaderName, checker},
        {"checkerboard_white", kCheckerShaderName, checker},
        {"lit_checkerboard", kCheckerShaderName, checker},
        {"triplanar_checker", kCheckerShaderName,
         [&](const MaterialDefinition& m) {
             // The flag is stored as a number in the properties, so it is read as a float and
             // compared with 1.
             return checker(m) && number(m, "world_space") == 1.0f;
         }},
        {"sky_procedural", "procedural_sky", nullptr},
        {"skybox", "procedural_sky", nullptr},
        {"error_test", kErrorShaderName, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const MaterialDefinition* material = materials.get(c.name);
        ASSERT_NE(material, nullptr);
        EXPECT_EQ(material->shader, c.shader);
        // Calling an empty std::function throws, so rows given nullptr stop at the shader
        // comparison.
        if (c.looks) {
            EXPECT_TRUE(c.looks(*material));
        }
    }
}

TEST(LibraryMaterials, AWorldsOwnMaterialOfTheSameNameWinsAndTheBuiltinStays) {
    auto world = EcsWorld::create();
    MaterialRegistry& materials = *world->resource<MaterialRegistry>();
    // A small file in the world's own text form. It sets a blue base colour and no metallic, which
    // is how the two golds are told apart further down.
    std::optional<MaterialDefinition> own = parse_material_file(
        "name: gold\nshader: pbr\ncolors:\n  base_color: { r: 0, g: 0, b: 1, a: 1 }\n");
    ASSERT_TRUE(own);
    // Accepted because its key is the bare "gold", which differs from the built-in key
    // "@builtin::materials.gold".
    ASSERT_TRUE(materials.register_material(*own));
    // Before the registration the same short name led to the library's material; an exact key in
    // the registry now comes first.
    EXPECT_EQ(materials.resolve_name("gold"), std::optional<std::string>("gold"));
    // The full identity still leads to the library's material, so it stays reachable beside the
    // world's own.
    EXPECT_EQ(materials.resolve_name(identity_of("gold")), identity_of("gold"));

    // The built-in one can be neither replaced nor deleted by a world.
    MaterialDefinition over = *own;
    // A copy of the world's material under the built-in key, to try to replace that entry
    // directly.
    over.name = identity_of("gold");
    auto refused = materials.register_material(over);
    // Has to hold before error() is read on the next line.
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Cannot overwrite built-in material '@builtin::materials.gold'");
    EXPECT_FALSE(materials.delete_material(identity_of("gold")));
    // The built-in definition still has metallic 1, a value the blue file does not set, so neither
    // attempt above has touched it.
    EXPECT_EQ(number(*materials.get(identity_of("gold")), "metallic"), 1.0f);

    // A file the library cannot read is left out; the others still register.
    MaterialRegistry fresh;
    // The count returned is of files registered, here one of two. "broken" has a name and no
    // shader line; "fine" has a shader and no name, and is found by the last part of its key.
    EXPECT_EQ(register_library_materials(fresh, {{"@builtin::materials.broken", "name: x\n"},
                                                 {"@builtin::materials.fine", "shader: pbr\n"}}),
              1u);
    EXPECT_EQ(fresh.get("broken"), nullptr);
    ASSERT_NE(fresh.get("fine"), nullptr);
    EXPECT_TRUE(fresh.get("fine")->builtin);
}

// One built-in cube filling the middle of a 64 x 64 frame, lit from the camera's side.
class LibraryMaterialsDrawn : public ::testing::Test {
  protected:
    void SetUp() override {
        // The size 64 has to match the width used by at() and the buffer size in draw().
        renderer_ = headless_renderer("Library Materials Device", 64);
        // A skip in SetUp leaves out the test body, but TearDown still runs, so it has to cope
        // with a null renderer.
        if (!renderer_) GTEST_SKIP() << "no Vulkan adapter";
        world_ = EcsWorld::create();
        // The world shares ownership of the renderer. The fixture keeps its own pointer to read
        // pixels and to reach the device after the world is gone.
        world_->insert_resource(RendererResource{renderer_});
        ecs::World& ecs = world_->ecs();
        SceneLighting& lighting = *ecs.resource_mut<SceneLighting>();
        // Points towards negative z, away from the eye placed at z = 2.2 below, so the cube's face
        // turned to the eye is the lit one.
        lighting.directional.direction = {0.0f, 0.0f, -1.0f};
        lighting.dirty = true;
        ecs.resource_mut<SkySettings>()->sync_sun_to_light = false;
        cube_ =
            ecs.spawn(components::identity::EntityId{"shown"},
                      components::rendering::MeshInstance{.mesh = builtin_primitive_key("cube")},
                      ecs::Transform{}, components::scene::GlobalTransform{},
                      components::transform::ObjectTransform{},
                      components::rendering::MaterialRef{"default"});
        ecs::Transform eye;
        eye.translation = {0.0f, 0.0f, 2.2f};
        ecs.spawn(components::identity::EntityId{"eye"}, components::camera::Camera{}, eye);
    }
    void TearDown() override {
        // The world goes first, together with its share of the renderer. The device is then polled
        // while the fixture still holds the renderer.
        world_.reset();
        if (renderer_) gpu::poll(renderer_->state->device, true);
    }

    // The frame's pixels once the cube wears the material. Preparation works on a time
    // budget, so a material may take a few frames the first time.
    std::vector<std::uint8_t> draw(const std::string& material) {
        // Changes the cube's reference in place, so successive calls dress the same cube again and
        // a test can compare materials within one scene.
        world_->ecs().get_mut<components::rendering::MaterialRef>(cube_)->id = material;
        const MaterialRegistry& materials = *world_->resource<MaterialRegistry>();
        // Resolves the name afresh on each call, so a world's material registered between two
        // draws is the one waited for. A name that resolves to nothing counts as not preparing, so
        // the loop below ends at once.
        auto preparing = [&] {
            std::optional<std::string> key = materials.resolve_name(material);
            const MaterialDefinition* worn = key ? materials.get(*key) : nullptr;
            return worn != nullptr && worn->structure_dirty;
        };
        // Stops as soon as the definition's dirty flag is cleared. The limit of 400 frames turns a
        // material that never gets ready into a failure below instead of a hang.
        for (int i = 0; i < 400 && preparing(); ++i)
            update_frame(*world_, 1.0f / 60.0f);
        EXPECT_FALSE(preparing());
        // Two more frames run after the flag clears, so the pixels read next do not come from a
        // frame drawn while the material was still being prepared.
        for (int i = 0; i < 2; ++i)
            update_frame(*world_, 1.0f / 60.0f);
        auto pixels = read_output_pixels(*renderer_);
        EXPECT_TRUE(pixels) << (pixels ? "" : pixels.error());
        // When reading fails, a black frame of the full 16384 bytes is returned, so at() still
        // indexes inside the buffer while the failure above is already recorded.
        return pixels ? *pixels : std::vector<std::uint8_t>(64 * 64 * 4, 0);
    }
    // Pixels lie row by row, four bytes each: (32, 32) starts at byte (32 * 64 + 32) * 4 = 8320.
    // Alpha is dropped, and the channels become int so that margins can be added without wrapping.
    // Both x and y must be from 0 to 63.
    static std::array<int, 3> at(const std::vector<std::uint8_t>& pixels, int x, int y) {
        const std::uint8_t* p = &pixels[(y * 64 + x) * 4];
        return {p[0], p[1], p[2]};
    }

    std::shared_ptr<Renderer> renderer_;
    std::unique_ptr<EcsWorld> world_;
    ecs::Entity cube_{};
};

// The library's materials that nothing draws with cost nothing: with the cube wearing the
// world's own material only the sky's is prepared, and the one an entity puts on joins it.
TEST_F(LibraryMaterialsDrawn, OnlyWhatIsDrawnIsPrepared) {
    MaterialRegistry& materials = *world_->ecs().resource_mut<MaterialRegistry>();
    std::optional<MaterialDefinition> own = parse_material_file("name: mine\nshader: pbr\n");
    ASSERT_TRUE(own);
    ASSERT_TRUE(materials.register_material(*own));
    world_->ecs().get_mut<components::rendering::MaterialRef>(cube_)->id = "mine";
    // Collects the keys the renderer holds prepared materials for and keeps those the registry
    // knows as built-in, so the world's "mine" is left out. A set makes the comparison independent
    // of the map's order.
    auto prepared_library = [&] {
        std::set<std::string> keys;
        for (const auto& [key, material] :
             renderer_scene_passes(*renderer_->state).materials.materials)
            if (const MaterialDefinition* definition = materials.get(key);
                definition != nullptr && definition->builtin)
                keys.insert(key);
        return keys;
    };
    // The expected set starts with the sky's material if that is a built-in one, and is empty
    // otherwise.
    std::set<std::string> drawn;
    if (std::optional<std::string> sky = sky_material(world_->ecs()))
        if (const MaterialDefinition* definition = materials.get(*sky);
            definition != nullptr && definition->builtin)
            drawn.insert(*sky);
    // Ten frames leave time for materials nobody uses to turn up if they were going to be
    // prepared.
    for (int i = 0; i < 10; ++i)
        update_frame(*world_, 1.0f / 60.0f);
    EXPECT_EQ(prepared_library(), drawn);
    EXPECT_TRUE(renderer_scene_passes(*renderer_->state).materials.materials.contains("mine"));

    const auto gold = at(draw("gold"), 32, 32);
    EXPECT_GT(gold[0], gold[2] + 20) << gold[0] << "," << gold[1] << "," << gold[2];
    // Added by its full identity, since that is the key a short name resolves to and the one the
    // renderer's map uses.
    drawn.insert("@builtin::materials.gold");
    // Exactly one key more than before: drawing gold has not pulled in other library materials.
    EXPECT_EQ(prepared_library(), drawn);
}

TEST_F(LibraryMaterialsDrawn, AnEntityWearsEachByItsShortName) {
    // Pixel (32, 32) is the middle of the frame, on the cube's front face. The limits on it are
    // loose margins on a scale of 0 to 255, not exact colours.
    const auto white = at(draw("plastic_white"), 32, 32);
    EXPECT_GT(white[0], 60) << "the cube's face is lit";

    const auto gold = at(draw("gold"), 32, 32);
    EXPECT_GT(gold[0], gold[2] + 20) << gold[0] << "," << gold[1] << "," << gold[2];
    EXPECT_GE(gold[1], gold[2]) << "yellow, not magenta";

    const auto red = at(draw("plastic_red"), 32, 32);
    EXPECT_GT(red[0], red[1] + 40);
    EXPECT_GT(red[0], red[2] + 40);

    const auto glowing = at(draw("emissive_white"), 32, 32);
    // Tests the weakest of the three channels, so the pixel must be close to white and not merely
    // bright in one colour.
    EXPECT_GE(std::min({glowing[0], glowing[1], glowing[2]}), 200);

    // Squares of two colours across the face's middle row: magenta ones for the error
    // material, light and dark ones for the checkerboard.
    auto row_text = [&](const std::vector<std::uint8_t>& pixels) {
        // Text for failure messages: seven samples, at x = 20, 24 and so on to 44, written as
        // red/green/blue.
        std::string text;
        for (int x = 20; x <= 44; x += 4) {
            const auto p = at(pixels, x, 32);
            text += std::to_string(p[0]) + "/" + std::to_string(p[1]) + "/" + std::to_string(p[2]) +
                    " ";
        }
        return text;
    };
    // Counts the pixels of row 32 that the predicate picks, from x = 20 to 44 inclusive. That
    // makes 25 the highest count, which the limits below are measured against.
    auto count_row = [&](const std::vector<std::uint8_t>& pixels, auto&& pick) {
        int found = 0;
        for (int x = 20; x <= 44; ++x)
            if (pick(at(pixels, x, 32))) ++found;
        return found;
    };
    EXPECT_GT(
        count_row(draw("error_test"),
                  [](const std::array<int, 3>& p) { return p[0] > p[1] + 30 && p[2] > p[1] + 30; }),
        20)
        << "the magenta placeholder";
    const std::vector<std::uint8_t> checker = draw("checkerboard");
    // Red alone serves as brightness here. Pixels from 40 to 90, such as blended ones at a border,
    // count for neither side, and both sides need at least five of the 25.
    EXPECT_GT(count_row(checker, [&](const std::array<int, 3>& p) { return p[0] > 90; }), 4);
    EXPECT_GT(count_row(checker, [&](const std::array<int, 3>& p) { return p[0] < 40; }), 4);

    // A red wall behind the glass shows through it, away from the glass's highlight.
    ecs::Transform wall_at;
    // Behind the cube as seen from the eye, and scaled by six so that it reaches past the part of
    // the row that is counted.
    wall_at.translation = {0.0f, 0.0f, -4.0f};
    wall_at.scale = glm::vec3(6.0f);
    ecs::Entity wall = world_->ecs().spawn(
        components::identity::EntityId{"wall"},
        components::rendering::MeshInstance{.mesh = builtin_primitive_key("cube")}, wall_at,
        components::scene::GlobalTransform{}, components::transform::ObjectTransform{},
        components::rendering::MaterialRef{"plastic_red"});
    // The wall is ready once its matrix carries the position and it has a transform slot. In glm
    // matrix[3] is the translation column, so [3][2] is z. The components are fetched on each
    // call, since they may be absent at first.
    auto placed = [&] {
        const auto* drawn = world_->ecs().get<components::transform::ObjectTransform>(wall);
        return drawn != nullptr && drawn->matrix[3][2] == -4.0f &&
               world_->ecs().get<components::rendering::MeshTransformSlot>(wall) != nullptr;
    };
    // At most 60 frames, one second of world time, before the ASSERT gives up.
    for (int i = 0; i < 60 && !placed(); ++i)
        update_frame(*world_, 1.0f / 60.0f);
    ASSERT_TRUE(placed());
    auto reddish = [](const std::array<int, 3>& p) { return p[0] > p[1] + 30; };
    // The control for the glass: with an opaque cube the same row and the same test for red may
    // find two pixels at most, so red found later has come through the cube.
    const std::vector<std::uint8_t> hidden = draw("plastic_white");
    EXPECT_LT(count_row(hidden, reddish), 3)
        << "the white cube hides the wall: " << row_text(hidden);
    const std::vector<std::uint8_t> seen = draw("glass");
    // Seven of 25 are enough, because the highlight on the glass covers part of the row.
    EXPECT_GT(count_row(seen, reddish), 6) << "the glass cube does not: " << row_text(seen);
    // Takes the red wall away again, so the last check sees the cube without it.
    ASSERT_TRUE(world_->ecs().despawn(wall));

    // A world's own material of the name takes over the entity that names it.
    std::optional<MaterialDefinition> own = parse_material_file(
        "name: gold\nshader: pbr\ncolors:\n  base_color: { r: 0.05, g: 0.1, b: 0.9, a: 1 }\n");
    ASSERT_TRUE(own);
    // The cube has already worn the built-in gold in this test. From here the same name resolves
    // to this blue material, and draw() waits for it to be prepared.
    ASSERT_TRUE(world_->resource<MaterialRegistry>()->register_material(*own));
    EXPECT_GT(count_row(draw("gold"), [](const std::array<int, 3>& p) { return p[2] > p[0] + 40; }),
              6);
}

}  // namespace
}  // namespace vorn::engine
