// The deferred resolve on the software driver: a one-row G-buffer whose texels each test one
// rule (nothing drawn, the surface is the nearest, within the depth tolerance, a nearer forward
// surface), resolved over a sky-coloured target under a scene depth cleared to 0.5.

#include "vorn_engine/deferred_lighting.hpp"
#include "test_gpu_device.hpp"

#include <gtest/gtest.h>

#include <gpu/gpu.hpp>

#include <array>
#include <cstring>
#include <vector>

namespace vorn::engine {
namespace {

template <typename T>
T read_uniform(const std::array<std::byte, kDeferredUniformBytes>& bytes, std::size_t offset) {
    T value;
    std::memcpy(&value, bytes.data() + offset, sizeof(T));
    return value;
}

TEST(DeferredUniformsTest, TheBlockHoldsEachFieldAtItsOffset) {
    DeferredUniformInputs inputs;
    inputs.camera_position = {1, 2, 3};
    inputs.light_dir = {0, -1, 0};
    inputs.light_color = {2, 2, 2};
    inputs.ambient_color = {0.1f, 0.2f, 0.3f};
    inputs.point_light_count = 7;
    inputs.width = 640;
    inputs.height = 360;
    auto bytes = deferred_uniform_bytes(inputs);
    // No view-projection: the identity; no single shadow map: every element 0.
    for (std::size_t i = 0; i < 16; ++i) {
        EXPECT_EQ(read_uniform<float>(bytes, i * 4), i % 5 == 0 ? 1.0f : 0.0f) << i;
        EXPECT_EQ(read_uniform<float>(bytes, 144 + i * 4), 0.0f) << i;
    }
    EXPECT_EQ(read_uniform<float>(bytes, 72), 3.0f);
    EXPECT_EQ(read_uniform<float>(bytes, 84), -1.0f);
    EXPECT_EQ(read_uniform<float>(bytes, 96), 2.0f);
    EXPECT_EQ(read_uniform<float>(bytes, 120), 0.3f);
    EXPECT_EQ(read_uniform<std::uint32_t>(bytes, 124), 7u);
    EXPECT_EQ(read_uniform<float>(bytes, 128), 640.0f);
    EXPECT_EQ(read_uniform<float>(bytes, 132), 360.0f);
    EXPECT_EQ(read_uniform<float>(bytes, 136), 0.0f);
    for (std::size_t pad : {76, 92, 108, 140})
        EXPECT_EQ(read_uniform<float>(bytes, pad), 0.0f) << pad;

    // A uniform scale of 2 with a translation inverts to a scale of 0.5 and the negated shift.
    std::array<float, 16> view_proj{2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 4, 0, 0, 1};
    inputs.view_proj = view_proj;
    inputs.shadows_enabled = true;
    inputs.shadow_matrix = view_proj;
    bytes = deferred_uniform_bytes(inputs);
    EXPECT_FLOAT_EQ(read_uniform<float>(bytes, 0), 0.5f);
    EXPECT_FLOAT_EQ(read_uniform<float>(bytes, 48), -2.0f);
    EXPECT_FLOAT_EQ(read_uniform<float>(bytes, 60), 1.0f);
    EXPECT_EQ(read_uniform<float>(bytes, 136), 1.0f);
    EXPECT_EQ(read_uniform<float>(bytes, 144 + 48), 4.0f);
}

class DeferredLightingTest : public test_support::CheckedGpuDeviceTest {
  protected:
    gpu::Texture texture(gpu::TextureFormat format, std::uint32_t layers = 1) {
        auto made = gpu::create_texture(
            device->device,
            {.label = "deferred test",
             .size = {kWidth, 1, layers},
             .format = format,
             .usage = gpu::TextureUsage::TextureBinding | gpu::TextureUsage::RenderAttachment |
                      gpu::TextureUsage::CopyDst | gpu::TextureUsage::CopySrc});
        EXPECT_TRUE(made) << made.error();
        return *made;
    }
    gpu::TextureView view(const gpu::Texture& of, gpu::TextureViewDescriptor descriptor = {}) {
        auto made = gpu::create_texture_view(of, descriptor);
        EXPECT_TRUE(made) << made.error();
        return *made;
    }
    template <typename T>
    void write_row(const gpu::Texture& to, const std::vector<T>& texels) {
        const auto bytes = std::as_bytes(std::span(texels));
        ASSERT_TRUE(gpu::queue_write_texture(device->queue, {to}, bytes,
                                             {0, static_cast<std::uint32_t>(bytes.size()), 1},
                                             {kWidth, 1, 1}));
    }
    gpu::Buffer buffer(std::uint64_t size, gpu::BufferUsage usage) {
        auto made = gpu::create_buffer(device->device, {"deferred test", size, usage});
        EXPECT_TRUE(made) << made.error();
        return *made;
    }
    void submit(const gpu::CommandEncoder& encoder) {
        auto commands = gpu::finish(encoder);
        ASSERT_TRUE(commands) << commands.error();
        ASSERT_TRUE(gpu::queue_submit(device->queue, *commands));
    }
    static constexpr std::uint32_t kWidth = 4;
};

TEST_F(DeferredLightingTest, TheNearestGBufferSurfaceReplacesTheSceneColour) {
    auto pipeline = create_deferred_pipeline(device->device, gpu::TextureFormat::RGBA8Unorm);
    ASSERT_TRUE(pipeline) << pipeline.error();

    // Texel 0: nothing drew (alpha 0). 1: the surface laid the scene depth. 2: within the
    // tolerance behind it. 3: a forward surface lies well in front.
    const auto albedo = texture(gpu::TextureFormat::RGBA8Unorm);
    write_row(albedo, std::vector<std::uint8_t>{200, 200, 200, 0, 255, 0, 0, 128, 0, 255, 0, 255,
                                                255, 255, 0, 255});
    const auto char_depth = texture(gpu::TextureFormat::R32Float);
    write_row(char_depth, std::vector<float>{0.0f, 0.5f, 0.4997f, 0.3f});
    const auto scene_depth = texture(gpu::TextureFormat::Depth32Float);
    const auto color = texture(gpu::TextureFormat::RGBA8Unorm);
    const auto shadow = texture(gpu::TextureFormat::Depth32Float);
    const auto depth_view = view(scene_depth, {.aspect = gpu::TextureAspect::DepthOnly});
    {
        // The sky and forward passes' output and the scene depth the frame leaves.
        auto encoder = gpu::create_command_encoder(device->device);
        gpu::RenderPassDescriptor pass;
        pass.color_attachments = {{view(color), nullptr, gpu::LoadOp::Clear, gpu::StoreOp::Store,
                                   gpu::Color{0, 0, 1, 1}}};
        pass.depth_stencil_attachment =
            gpu::RenderPassDepthStencilAttachment{.view = depth_view, .depth_clear_value = 0.5f};
        gpu::begin_render_pass(encoder, pass).end();
        submit(encoder);
    }
    auto comparison = gpu::create_sampler(
        device->device, {.label = "shadow", .compare = gpu::CompareFunction::LessEqual});
    ASSERT_TRUE(comparison);
    const auto array_view = view(shadow, {.dimension = gpu::TextureViewDimension::D2Array,
                                          .aspect = gpu::TextureAspect::DepthOnly});
    const auto albedo_view = view(albedo);
    DeferredResources resources{.albedo = albedo_view,
                                .normal = albedo_view,
                                .metallic_roughness = albedo_view,
                                .emissive = albedo_view,
                                .char_depth = view(char_depth),
                                .scene_depth = depth_view,
                                .lights = buffer(96, gpu::BufferUsage::Storage),
                                .shadow_map = array_view,
                                .shadow_sampler = *comparison,
                                .cascades = buffer(288, gpu::BufferUsage::Uniform),
                                .point_shadow_maps = array_view,
                                .point_shadows = buffer(32, gpu::BufferUsage::Storage)};
    auto encoder = gpu::create_command_encoder(device->device);
    ASSERT_TRUE(resolve_deferred(device->device, encoder, *pipeline, resources, view(color),
                                 {.width = kWidth, .height = 1}));

    const auto pixels = read_first_row(encoder, color, kWidth);
    ASSERT_EQ(pixels.size(), kWidth * 4);
    const std::vector<std::uint8_t> expected{0, 0,   255, 255, 255, 0, 0,   255,
                                             0, 255, 0,   255, 0,   0, 255, 255};
    EXPECT_EQ(pixels, expected);
}

}  // namespace
}  // namespace vorn::engine
