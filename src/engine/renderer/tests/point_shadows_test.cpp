// Point-shadow slots, cube faces, face uniforms and the pool warning; the render textures
// that follow the output or a script; the transparency composite over an opaque image.

#include "vorn_engine/point_shadows.hpp"
#include "vorn_engine/oit.hpp"
#include "vorn_engine/render_textures.hpp"
#include "vorn_engine/scene_passes.hpp"

#include "test_gpu_device.hpp"

#include <gtest/gtest.h>

#include <glm/gtc/type_ptr.hpp>
#include <glm/mat4x4.hpp>
#include <gpu/gpu.hpp>

#include <cmath>
#include <cstring>

namespace vorn::engine {
namespace {

// Checks the numbers and images that the shadow and transparency passes rely on. The plain tests
// need no device: slot assignment maps a light list to one slot per light plus an overflow count,
// the matrix builders are judged by projecting known points through them, and the uniform and
// warning tests compare words and text. The fixture tests make textures on a GPU device, then read
// descriptors or copy texels back. In the slot tests -1 means no shadow, and the overflow count
// tells lights that found the pool full from those that never asked.
TEST(PointShadowSlots, CastingPointLightsTakeTheFourSlotsInLightOrder) {
    struct Case {
        const char* name;
        std::vector<ShadowLight> lights;
        std::vector<std::int32_t> slots;
        std::uint32_t overflow;
    };
    // The first field is the light's kind (0 point, 1 spot, 2 area), the second whether it casts a
    // shadow.
    const ShadowLight point{0, true}, quiet{0, false}, spot{1, true}, area{2, true};
    // In the third case the area light gets -1 without using up a slot or counting as overflow, so
    // the point lights take 0, 1, 2 and 3 and the last one is left over, giving an overflow of 1.
    const std::vector<Case> cases = {
        {"none", {}, {}, 0},
        {"only casting point lights", {quiet, point, spot, point}, {-1, 0, -1, 1}, 0},
        {"the fifth overflows", {point, point, area, point, point, point}, {0, 1, -1, 2, 3, -1}, 1},
        {"two past the pool", {point, point, point, point, point, point}, {0, 1, 2, 3, -1, -1}, 2},
    };
    for (const Case& c : cases) {
        const PointShadowSlots got = assign_point_shadow_slots(c.lights);
        EXPECT_EQ(got.slots, c.slots) << c.name;
        EXPECT_EQ(got.overflow, c.overflow) << c.name;
    }
}

TEST(SpotShadowSlots, CastingSpotAndAreaLightsShareTheThirtyTwoLayers) {
    // Thirty-three casting spots plus two inserted lights make 35 entries. The inserts take no
    // layer, so from index 3 on a light's layer is its index minus 2: index 33 gets 31, the last
    // layer, and index 34 would need layer 32 and overflows.
    std::vector<ShadowLight> lights(33, ShadowLight{1, true});
    lights.insert(lights.begin() + 1, ShadowLight{0, true});   // a point light takes none
    lights.insert(lights.begin() + 2, ShadowLight{2, false});  // nor a quiet area light
    lights[3].kind = 2;                                        // an area light shares the pool
    const PointShadowSlots got = assign_spot_shadow_slots(lights);
    ASSERT_EQ(got.slots.size(), 35u);
    EXPECT_EQ(got.slots[0], 0);
    EXPECT_EQ(got.slots[1], -1);
    EXPECT_EQ(got.slots[2], -1);
    EXPECT_EQ(got.slots[3], 1);
    EXPECT_EQ(got.slots[33], 31);
    EXPECT_EQ(got.slots[34], -1);
    EXPECT_EQ(got.overflow, 1u);
}

// The spot frustum looks along the light (a zero direction: +z for a spot, -z for an area
// light), sees its cone's edge at the frustum's edge, and keeps a usable basis looking
// straight up or down.
TEST(SpotShadowFrustum, LooksAlongTheLightAndSpansItsCone) {
    const std::array<float, 3> at{0, 1, 0};
    auto ndc = [](const std::array<float, 16>& m, glm::vec3 p) {
        const glm::vec4 clip = glm::make_mat4(m.data()) * glm::vec4(p, 1.0f);
        return glm::vec3(clip) / clip.w;
    };
    struct Case {
        const char* name;
        std::uint32_t kind;
        std::array<float, 3> direction;
        glm::vec3 ahead;
    };
    // The up and down cases make the view direction parallel to a y up vector, where the cross
    // product is zero and normalising it gives NaN. The finite check catches that. The length of 2
    // in the straight-up case shows that the direction need not be a unit vector.
    for (const Case& c :
         {Case{"spot", 1, {1, 0, 0}, {1, 0, 0}}, Case{"zero spot", 1, {0, 0, 0}, {0, 0, 1}},
          Case{"zero area", 2, {0, 0, 0}, {0, 0, -1}}, Case{"straight up", 1, {0, 2, 0}, {0, 1, 0}},
          Case{"straight down", 1, {0, -1, 0}, {0, -1, 0}}}) {
        const auto m = spot_shadow_view_proj(c.kind, at, c.direction, 10.0f, std::cos(0.5f));
        EXPECT_TRUE(std::all_of(m.begin(), m.end(), [](float v) { return std::isfinite(v); }))
            << c.name;
        const glm::vec3 centre = ndc(m, glm::make_vec3(at.data()) + c.ahead * 5.0f);
        EXPECT_NEAR(centre.x, 0.0f, 1e-4f) << c.name;
        EXPECT_NEAR(centre.y, 0.0f, 1e-4f) << c.name;
        EXPECT_GT(centre.z, 0.0f) << c.name;
    }
    // Half-angle 0.5: a point at that angle from the axis lies on the frustum's side.
    const auto m = spot_shadow_view_proj(1, at, {1, 0, 0}, 10.0f, std::cos(0.5f));
    // The light sits at y = 1 and looks along +x, so this point is one unit away and 0.5 radians
    // off the axis. Its height over its depth is tan(0.5), which lands on 1 only if the full field
    // of view is twice the half-angle. The absolute value leaves open which side the basis calls
    // up.
    const glm::vec3 edge =
        ndc(m, glm::vec3(0, 1, 0) + glm::vec3(std::cos(0.5f), std::sin(0.5f), 0));
    EXPECT_NEAR(std::abs(edge.y), 1.0f, 1e-3f);
}

// Each face looks along its axis with the receivers' basis: a point straight ahead lands in
// the centre, a point along the face's up vector in the upper half and along right (forward x
// up) in the right half, and depth runs 0..1 between the near plane and the far radius.
TEST(PointShadowFaces, EachFaceSeesItsAxisWithTheReceiversBasis) {
    const std::array<float, 3> light{1.0f, 2.0f, -3.0f};
    const auto faces = point_shadow_cube_faces(light, 10.0f, 2);
    const std::array<glm::vec3, 6> forward = {
        {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}}};
    // These are the usual cube-map up vectors. For the +x face, forward (1,0,0) crossed with up
    // (0,-1,0) gives right (0,0,-1). A flipped or swapped vector would make a shadow lookup read a
    // mirrored or turned face.
    const std::array<glm::vec3, 6> up = {
        {{0, -1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}, {0, -1, 0}, {0, -1, 0}}};
    const glm::vec3 at = glm::make_vec3(light.data());
    for (std::uint32_t f = 0; f < 6; ++f) {
        const PointShadowFace& face = faces[f];
        EXPECT_EQ(face.face, f);
        EXPECT_EQ(face.slot, 2u);
        EXPECT_EQ(face.light_position, light);
        EXPECT_FLOAT_EQ(face.far, 10.0f);
        const glm::mat4 m = glm::make_mat4(face.view_proj.data());
        auto ndc = [&](glm::vec3 p) {
            const glm::vec4 clip = m * glm::vec4(p, 1.0f);
            return glm::vec3(clip) / clip.w;
        };
        const glm::vec3 ahead = ndc(at + forward[f] * 5.0f);
        EXPECT_NEAR(ahead.x, 0.0f, 1e-4f) << f;
        EXPECT_NEAR(ahead.y, 0.0f, 1e-4f) << f;
        EXPECT_GT(ahead.z, 0.0f) << f;
        EXPECT_LT(ahead.z, 1.0f) << f;
        // Depth 0 falls at 0.1 and depth 1 at the far radius 10. Between them it is not linear:
        // halfway, at 5, it is already about 0.99, so the check above asks only for a value inside
        // the range.
        EXPECT_NEAR(ndc(at + forward[f] * 10.0f).z, 1.0f, 1e-4f) << f;
        EXPECT_NEAR(ndc(at + forward[f] * 0.1f).z, 0.0f, 1e-4f) << f;
        // On a 90-degree face, one unit sideways at distance 5 lands at 0.2, so the bound of 0.1
        // checks the direction without depending on the exact value.
        EXPECT_GT(ndc(at + forward[f] * 5.0f + up[f]).y, 0.1f) << f;
        const glm::vec3 right = glm::cross(forward[f], up[f]);
        EXPECT_GT(ndc(at + forward[f] * 5.0f + right).x, 0.1f) << f;
    }
    // A light without reach still gets a usable far plane.
    EXPECT_FLOAT_EQ(point_shadow_cube_faces(light, 0.0f, 0)[0].far, 0.2f);
}

TEST(PointShadowFaces, TheFaceUniformCarriesScaleSliceLightAndRadius) {
    PointShadowFace face;
    for (std::size_t i = 0; i < 16; ++i)
        face.view_proj[i] = static_cast<float>(i + 1);
    face.light_position = {4, 5, 6};
    face.far = 7;
    struct Case {
        std::optional<std::uint32_t> first;
        float y, z;
    };
    // Without a first value words 17 and 18 are both 0; with 4096 they are 4096 and 1. The 1 lets
    // a reader tell a first value of 0 from none.
    for (const Case& c : {Case{std::nullopt, 0, 0}, Case{4096, 4096, 1}}) {
        const auto bytes = point_face_uniform_bytes(face, 2.0f, c.first);
        // The 96 bytes are 24 words: 16 for the matrix, then the scale, the two first-value words
        // and a zero, then the light position with the far distance as its fourth component.
        std::array<float, 24> words{};
        std::memcpy(words.data(), bytes.data(), 96);
        for (std::size_t i = 0; i < 16; ++i)
            EXPECT_EQ(words[i], face.view_proj[i]);
        EXPECT_EQ(words[16], 2.0f);
        EXPECT_EQ(words[17], c.y);
        EXPECT_EQ(words[18], c.z);
        EXPECT_EQ(words[19], 0.0f);
        EXPECT_EQ((std::array<float, 4>{words[20], words[21], words[22], words[23]}),
                  (std::array<float, 4>{4, 5, 6, 7}));
    }
}

TEST(ShadowOverflowWarning, IsGivenOncePerChangeOfTheCounts) {
    const std::string tail =
        " render lit-but-unshadowed — slots are handed out in light order, so which lights "
        "keep a shadow can change when any light is added or removed. Reduce shadow casters, or "
        "turn castsShadows off on the ones that do not need it, to make the choice explicit.";
    // One memo runs through the steps, so their order matters: the repeated 0, 1 is silent, while
    // 1, 1 warns again although the point count is unchanged. A pool without overflow is left out
    // of the text, and two zero counts give no warning.
    ShadowOverflowMemo memo;
    struct Step {
        std::uint32_t spot, point;
        std::optional<std::string> warning;
    };
    const std::vector<Step> steps = {
        {0, 0, std::nullopt},
        {0, 1, "[shadows] 1 point light(s) past the 4-slot pool" + tail},
        {0, 1, std::nullopt},
        {1, 1,
         "[shadows] 1 spot/area light(s) past the 32-slot pool and 1 point light(s) past the "
         "4-slot pool" +
             tail},
        {0, 0, std::nullopt},
        {0, 0, std::nullopt},
        {0, 2, "[shadows] 2 point light(s) past the 4-slot pool" + tail},
    };
    for (std::size_t i = 0; i < steps.size(); ++i)
        EXPECT_EQ(shadow_overflow_warning(memo, steps[i].spot, steps[i].point), steps[i].warning)
            << "step " << i;
}

class RenderTexturesTest : public test_support::CheckedGpuDeviceTest {
  protected:
    // Copies one layer of a texture with 8 bytes per texel back to the CPU, tightly packed, and
    // returns an empty vector when a step fails. Callers have to check the size first, because an
    // empty result would pass a test over all of its bytes.
    std::vector<std::byte> read_layer(const gpu::Texture& texture, std::uint32_t layer,
                                      std::uint32_t width, std::uint32_t height) {
        // Texture copies need rows that are a multiple of 256 bytes: four texels are 32 bytes but
        // take 256. The loop below leaves that padding out.
        const std::uint64_t row = (width * 8ull + 255) / 256 * 256;
        auto staging = gpu::create_buffer(
            device->device,
            {"layer read", row * height, gpu::BufferUsage::MapRead | gpu::BufferUsage::CopyDst});
        if (!staging) return {};
        auto encoder = gpu::create_command_encoder(device->device);
        gpu::copy_texture_to_buffer(encoder, {texture, 0, {0, 0, layer}},
                                    {*staging, {0, static_cast<std::uint32_t>(row), height}},
                                    {width, height, 1});
        auto commands = gpu::finish(encoder);
        if (!commands || !gpu::queue_submit(device->queue, *commands)) return {};
        bool mapped = false;
        gpu::map_async(*staging, gpu::MapMode::Read, 0, row * height,
                       [&](gpu::MapStatus status) { mapped = status == gpu::MapStatus::Success; });
        // The waiting poll lets the map callback run before mapped is read and while the local it
        // captures still exists.
        gpu::poll(device->device, true);
        if (!mapped) return {};
        const auto range = gpu::mapped_range(*staging, 0, row * height);
        std::vector<std::byte> out;
        for (std::uint32_t y = 0; y < height; ++y)
            out.insert(out.end(), range.begin() + static_cast<std::ptrdiff_t>(y * row),
                       range.begin() + static_cast<std::ptrdiff_t>(y * row + width * 8ull));
        gpu::unmap(*staging);
        return out;
    }
};

TEST_F(RenderTexturesTest, SizesAreClampedToOnePixelAndFormatsFixed) {
    struct Case {
        std::uint32_t width, height, expect_width, expect_height;
    };
    // Each side is clamped by itself: 0 x 7 becomes 1 x 7, since a texture side of zero is not
    // allowed.
    for (const Case& c : {Case{0, 0, 1, 1}, Case{0, 7, 1, 7}, Case{5, 0, 5, 1}, Case{3, 2, 3, 2}}) {
        auto motion = create_motion_vector_texture(device->device, c.width, c.height);
        ASSERT_TRUE(motion) << motion.error();
        const auto& m = gpu::texture_descriptor(motion->texture);
        EXPECT_EQ(m.label, "Motion Vector Texture");
        EXPECT_EQ(m.format, gpu::TextureFormat::RG16Float);
        EXPECT_EQ(m.size.width, c.expect_width);
        EXPECT_EQ(m.size.height, c.expect_height);
        auto occlusion = create_scene_occlusion_texture(device->device, c.width, c.height);
        ASSERT_TRUE(occlusion) << occlusion.error();
        const auto& o = gpu::texture_descriptor(occlusion->target.texture);
        EXPECT_EQ(o.label, "Scene Occlusion");
        EXPECT_EQ(o.format, gpu::TextureFormat::RGBA8Unorm);
        EXPECT_TRUE((o.usage & gpu::TextureUsage::StorageBinding) != gpu::TextureUsage::None);
        EXPECT_EQ(occlusion->width, c.expect_width);
        EXPECT_EQ(occlusion->height, c.expect_height);
    }
    EXPECT_EQ(empty_shadow_cascades_uniform().count, 0u);
    EXPECT_EQ(empty_shadow_cascades_uniform().splits, (std::array<float, 4>{}));
}

TEST_F(RenderTexturesTest, AFeatureArrayReadsZeroInEveryLayerFromTheStart) {
    auto features = create_feature_texture_array(device->device, device->queue, 4, 2, 3);
    ASSERT_TRUE(features) << features.error();
    const auto& d = gpu::texture_descriptor(features->texture);
    EXPECT_EQ(d.format, gpu::TextureFormat::RGBA16Float);
    EXPECT_EQ(d.size.depth_or_array_layers, 3u);
    EXPECT_TRUE(features->view);
    EXPECT_TRUE(features->sampler);
    // Each layer is read on its own, because a zero first layer would not show that the others
    // were cleared.
    for (std::uint32_t layer = 0; layer < 3; ++layer) {
        const auto bytes = read_layer(features->texture, layer, 4, 2);
        ASSERT_EQ(bytes.size(), 4u * 2 * 8) << layer;
        EXPECT_TRUE(
            std::all_of(bytes.begin(), bytes.end(), [](std::byte b) { return b == std::byte{0}; }))
            << "layer " << layer;
    }
}

// The composite lays the accumulated average over the opaque image with the coverage that
// revealage leaves; where nothing transparent was drawn the opaque colour stays exactly.
TEST_F(RenderTexturesTest, TheTransparencyCompositeBlendsTheAverageByCoverage) {
    constexpr std::uint32_t kSide = 8;
    auto oit = create_oit_transparency(device->device, gpu::TextureFormat::RGBA8Unorm, 0, 0);
    ASSERT_TRUE(oit) << oit.error();
    EXPECT_EQ(oit->width, 1u) << "at least one pixel";
    ASSERT_TRUE(resize_oit_targets(device->device, *oit, kSide, kSide));
    EXPECT_EQ(gpu::texture_descriptor(oit->accumulation.texture).label, "OIT Accumulation");
    EXPECT_EQ(gpu::texture_descriptor(oit->revealage.texture).format, gpu::TextureFormat::R8Unorm);
    const gpu::Texture kept = oit->accumulation.texture;
    ASSERT_TRUE(resize_oit_targets(device->device, *oit, kSide, kSide));
    EXPECT_EQ(oit->accumulation.texture, kept) << "the same size makes nothing new";

    auto target = gpu::create_texture(
        device->device,
        {.label = "opaque",
         .size = {kSide, kSide, 1},
         .format = gpu::TextureFormat::RGBA8Unorm,
         .usage = gpu::TextureUsage::RenderAttachment | gpu::TextureUsage::CopySrc});
    ASSERT_TRUE(target);
    auto target_view = gpu::create_texture_view(*target, {});
    ASSERT_TRUE(target_view);
    struct Case {
        const char* name;
        std::array<double, 4> accumulation;
        double revealage;
        std::array<int, 3> expected;
    };
    // Over opaque blue: colour = accum.rgb / accum.a, alpha = 1 - revealage.
    const std::vector<Case> cases = {
        {"nothing transparent", {0, 0, 0, 0}, 1.0, {0, 0, 255}},
        {"three quarters covered", {0.4, 0.2, 0.1, 0.5}, 0.25, {153, 77, 102}},
        {"fully covered", {0.3, 0.3, 0.0, 0.3}, 0.0, {255, 255, 0}},
    };
    // For the middle case the average is (0.4, 0.2, 0.1) / 0.5 = (0.8, 0.4, 0.2) and the coverage
    // 1 - 0.25 = 0.75. Over blue that gives 0.6, 0.3 and 0.15 + 0.25 = 0.4, or 153, 77 and 102.
    // The first case has an accumulated alpha of zero, where a plain division would not give a
    // number.
    for (const Case& c : cases) {
        auto encoder = gpu::create_command_encoder(device->device);
        // A pass with a clear and no draws fills the target. The passes are recorded in order, so
        // the composite reads the values set just before it.
        auto clear = [&](const gpu::TextureView& view, std::array<double, 4> colour) {
            gpu::RenderPassDescriptor d;
            d.color_attachments = {{view,
                                    nullptr,
                                    gpu::LoadOp::Clear,
                                    gpu::StoreOp::Store,
                                    {colour[0], colour[1], colour[2], colour[3]}}};
            gpu::begin_render_pass(encoder, d).end();
        };
        clear(*target_view, {0, 0, 1, 1});
        clear(oit->accumulation.view, c.accumulation);
        clear(oit->revealage.view, {c.revealage, 0, 0, 0});
        composite_oit(*oit, encoder, *target_view);
        const auto row = read_first_row(encoder, *target, kSide);
        ASSERT_EQ(row.size(), kSide * 4u) << c.name;
        // Reads the fourth texel's colour, leaving room for rounding in the 8-bit revealage: 0.25
        // is stored as 64 / 255.
        for (int channel = 0; channel < 3; ++channel)
            EXPECT_NEAR(row[4 * 3 + channel], c.expected[channel], 2)
                << c.name << ", channel " << channel;
    }
}

}  // namespace
}  // namespace vorn::engine
