// The depth pyramid and the occlusion test on the software driver: a depth image drawn texel by
// texel, the levels read back, and boxes given straight in clip space (an identity
// view-projection) tested against a near wall over the left part of the screen.

#include "vorn_engine/hiz_cull.hpp"
#include "test_gpu_device.hpp"

#include <gtest/gtest.h>

#include <gpu/gpu.hpp>

#include <array>
#include <cstring>
#include <vector>

namespace vorn::engine {
namespace {

// Writes each texel's depth from a buffer of one float per texel, row by row.
constexpr const char* kDepthImageProgram = R"(
@group(0) @binding(0) var<storage, read> depths: array<f32>;
@group(0) @binding(1) var<uniform> width: vec4<u32>;

@vertex
fn vs(@builtin(vertex_index) index: u32) -> @builtin(position) vec4<f32> {
    let uv = vec2<f32>(f32((index << 1u) & 2u), f32(index & 2u));
    return vec4<f32>(uv * 2.0 - 1.0, 0.0, 1.0);
}

@fragment
fn fs(@builtin(position) position: vec4<f32>) -> @builtin(frag_depth) f32 {
    let p = vec2<u32>(position.xy);
    return depths[p.y * width.x + p.x];
}
)";

class HiZCullTest : public test_support::CheckedGpuDeviceTest {
  protected:
    void SetUp() override {
        ASSERT_TRUE(device);
        ASSERT_TRUE(create_hiz_passes(hiz, device->device));
    }

    gpu::Buffer filled(const char* label, std::span<const std::byte> bytes,
                       gpu::BufferUsage usage = gpu::BufferUsage::Storage) {
        auto buffer = gpu::create_buffer(
            device->device, {label, std::max<std::uint64_t>((bytes.size() + 15) / 16 * 16, 16),
                             usage | gpu::BufferUsage::CopyDst | gpu::BufferUsage::CopySrc});
        EXPECT_TRUE(buffer) << buffer.error();
        EXPECT_TRUE(gpu::queue_write_buffer(device->queue, *buffer, 0, bytes));
        return *buffer;
    }

    // A Depth32Float image of `width` x `height` holding `depths` (row by row), its depth view.
    gpu::TextureView depth_image(std::uint32_t width, std::uint32_t height,
                                 const std::vector<float>& depths) {
        auto texture = gpu::create_texture(
            device->device,
            {.label = "depth image",
             .size = {width, height, 1},
             .format = gpu::TextureFormat::Depth32Float,
             .usage = gpu::TextureUsage::RenderAttachment | gpu::TextureUsage::TextureBinding});
        EXPECT_TRUE(texture) << texture.error();
        auto view = gpu::create_texture_view(*texture, {.aspect = gpu::TextureAspect::DepthOnly});
        EXPECT_TRUE(view) << view.error();
        auto module =
            gpu::create_shader_module_wgsl(device->device, "depth image", kDepthImageProgram);
        EXPECT_TRUE(module) << module.error();
        auto layout = gpu::create_bind_group_layout(
            device->device, {"depth image",
                             {{.binding = 0,
                               .visibility = gpu::ShaderStage::Fragment,
                               .type = gpu::BindingType::ReadOnlyStorageBuffer},
                              {.binding = 1,
                               .visibility = gpu::ShaderStage::Fragment,
                               .type = gpu::BindingType::UniformBuffer}}});
        auto pipeline_layout =
            gpu::create_pipeline_layout(device->device, {"depth image", {*layout}});
        gpu::RenderPipelineDescriptor d;
        d.label = "depth image";
        d.layout = *pipeline_layout;
        d.vertex = {*module, "vs", {}};
        d.depth_stencil = gpu::DepthStencilState{.format = gpu::TextureFormat::Depth32Float,
                                                 .depth_write_enabled = true,
                                                 .depth_compare = gpu::CompareFunction::Always};
        d.fragment = gpu::FragmentState{*module, "fs", {}};
        auto pipeline = gpu::create_render_pipeline(device->device, d);
        EXPECT_TRUE(pipeline) << pipeline.error();
        const std::array<std::uint32_t, 4> row{width, 0, 0, 0};
        auto group = gpu::create_bind_group(
            device->device,
            {"depth image",
             *layout,
             {{.binding = 0, .buffer = filled("depths", std::as_bytes(std::span(depths)))},
              {.binding = 1,
               .buffer =
                   filled("row", std::as_bytes(std::span(row)), gpu::BufferUsage::Uniform)}}});
        EXPECT_TRUE(group) << group.error();
        auto encoder = gpu::create_command_encoder(device->device);
        gpu::RenderPassDescriptor pass_d;
        pass_d.label = "depth image";
        pass_d.depth_stencil_attachment = gpu::RenderPassDepthStencilAttachment{.view = *view};
        auto pass = gpu::begin_render_pass(encoder, pass_d);
        pass.set_pipeline(*pipeline);
        pass.set_bind_group(0, *group);
        pass.draw(3);
        pass.end();
        submit(encoder);
        return *view;
    }

    // One level of the pyramid, row by row.
    std::vector<float> level(std::uint32_t mip) {
        const std::uint32_t w = std::max(hiz.size[0] >> mip, 1u);
        const std::uint32_t h = std::max(hiz.size[1] >> mip, 1u);
        auto staging = mapped_staging(256ull * h);
        auto encoder = gpu::create_command_encoder(device->device);
        gpu::copy_texture_to_buffer(encoder, {hiz.texture, mip}, {staging, {0, 256, h}}, {w, h, 1});
        submit(encoder);
        const auto bytes = map(staging, 256ull * h);
        std::vector<float> texels(std::size_t{w} * h);
        for (std::uint32_t y = 0; y < h && !bytes.empty(); ++y)
            std::memcpy(&texels[std::size_t{y} * w], bytes.data() + y * 256ull, w * 4ull);
        return texels;
    }

    std::vector<std::uint32_t> words(const gpu::Buffer& source, std::uint32_t count) {
        auto staging = mapped_staging(count * 4ull);
        auto encoder = gpu::create_command_encoder(device->device);
        gpu::copy_buffer_to_buffer(encoder, source, 0, staging, 0, count * 4ull);
        submit(encoder);
        const auto bytes = map(staging, count * 4ull);
        std::vector<std::uint32_t> out(count);
        if (!bytes.empty()) std::memcpy(out.data(), bytes.data(), count * 4ull);
        return out;
    }

    gpu::Buffer mapped_staging(std::uint64_t bytes) {
        auto staging = gpu::create_buffer(
            device->device,
            {"staging", bytes, gpu::BufferUsage::MapRead | gpu::BufferUsage::CopyDst});
        EXPECT_TRUE(staging);
        return *staging;
    }

    std::vector<std::byte> map(const gpu::Buffer& staging, std::uint64_t bytes) {
        bool mapped = false;
        gpu::map_async(staging, gpu::MapMode::Read, 0, bytes,
                       [&](gpu::MapStatus status) { mapped = status == gpu::MapStatus::Success; });
        gpu::poll(device->device, true);
        EXPECT_TRUE(mapped);
        if (!mapped) return {};
        auto range = gpu::mapped_range(staging, 0, bytes);
        return {range.begin(), range.end()};
    }

    void submit(const gpu::CommandEncoder& encoder) {
        auto commands = gpu::finish(encoder);
        ASSERT_TRUE(commands) << commands.error();
        ASSERT_TRUE(gpu::queue_submit(device->queue, *commands));
    }

    HiZ hiz;
};

TEST_F(HiZCullTest, EachLevelKeepsTheFarthestDepthOfEverythingItCovers) {
    // 11 x 11 reduces to 5 x 5, 2 x 2 and 1 x 1. Three far texels sit where only the odd-size
    // folds carry them down: the last column, the last row and the corner.
    constexpr std::uint32_t kSide = 11;
    std::vector<float> depths(kSide * kSide, 0.9f);
    depths[10] = 0.2f;               // (10, 0)
    depths[10 * kSide] = 0.3f;       // (0, 10)
    depths[10 * kSide + 10] = 0.1f;  // (10, 10)
    const gpu::TextureView depth = depth_image(kSide, kSide, depths);
    ASSERT_TRUE(resize_hiz_pyramid(hiz, device->device, kSide, kSide));
    ASSERT_EQ(hiz.mip_count(), 4u);
    auto encoder = gpu::create_command_encoder(device->device);
    ASSERT_TRUE(build_hiz_pyramid(hiz, encoder, device->device, depth));
    submit(encoder);

    const auto seed = level(0);
    EXPECT_EQ(seed[9 * kSide + 9], 0.1f) << "a texel also takes its right and lower neighbours";
    EXPECT_EQ(seed[8 * kSide + 8], 0.9f);
    EXPECT_EQ(seed[9], 0.2f);
    std::vector<float> five(25, 0.9f);
    five[4] = 0.2f, five[20] = 0.3f, five[24] = 0.1f;
    EXPECT_EQ(level(1), five);
    EXPECT_EQ(level(2), (std::vector<float>{0.9f, 0.2f, 0.3f, 0.1f}))
        << "column 4, row 4 and the corner of 5 x 5 fold into the texels at base 2";
    EXPECT_EQ(level(3), std::vector<float>{0.1f});

    // Nothing is recorded without a pyramid.
    HiZ bare;
    ASSERT_TRUE(create_hiz_passes(bare, device->device));
    encoder = gpu::create_command_encoder(device->device);
    ASSERT_TRUE(build_hiz_pyramid(bare, encoder, device->device, depth));
    const std::array<float, 16> identity{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    ASSERT_TRUE(
        hiz_occlusion_cull(bare, encoder, device->queue, device->device, identity, 4, true, {}));
    submit(encoder);
    EXPECT_FALSE(bare.stats_readback->copy_recorded());
}

TEST_F(HiZCullTest, BoxesWhollyBehindTheNearWallAreClearedAndCounted) {
    // Reversed depth: the wall at 0.5 over the left three quarters, the far plane (0) beyond.
    constexpr std::uint32_t kSide = 64;
    std::vector<float> depths(kSide * kSide, 0.0f);
    for (std::uint32_t y = 0; y < kSide; ++y)
        for (std::uint32_t x = 0; x < 48; ++x)
            depths[y * kSide + x] = 0.5f;
    const gpu::TextureView depth = depth_image(kSide, kSide, depths);
    ASSERT_TRUE(resize_hiz_pyramid(hiz, device->device, kSide, kSide));

    struct Box {
        const char* what;
        std::array<float, 3> lo, hi;  // clip-space x, y and depth
        bool occludable = true;
        std::uint32_t frustum = 1;  // what the frustum left
        std::uint32_t expected = 1;
        bool w_from_z = false;  // w = z: corners with z <= 0 lie behind the eye
    };
    const std::vector<Box> boxes = {
        // Tested at the top level, beside boxes tested at lower ones.
        {"over the whole view", {-1.0f, -1.0f, 0.1f}, {1.0f, 1.0f, 0.3f}},
        {"behind the wall", {-0.8f, -0.3f, 0.1f}, {-0.2f, 0.3f, 0.3f}, true, 1, 0},
        {"in front of the wall", {-0.8f, -0.3f, 0.6f}, {-0.2f, 0.3f, 0.8f}},
        {"reaching in front of the wall", {-0.8f, -0.3f, 0.1f}, {-0.2f, 0.3f, 0.6f}},
        {"where nothing stands", {0.6f, -0.3f, 0.1f}, {0.9f, 0.3f, 0.3f}},
        {"half behind the wall", {-0.2f, -0.3f, 0.1f}, {0.7f, 0.3f, 0.3f}},
        {"behind the wall, laying no depth", {-0.8f, -0.3f, 0.1f}, {-0.2f, 0.3f, 0.3f}, false},
        {"without bounds", {0, 0, 0}, {0, 0, 0}},
        {"crossing the near plane", {-0.8f, -0.3f, -0.5f}, {-0.2f, 0.3f, 0.5f}, true, 1, 1, true},
        {"removed by the frustum", {-0.8f, -0.3f, 0.1f}, {-0.2f, 0.3f, 0.3f}, true, 0, 0},
    };
    const auto n = static_cast<std::uint32_t>(boxes.size());
    std::vector<float> transforms, bounds;
    std::vector<std::uint32_t> occludable, visibility;
    for (const Box& b : boxes) {
        std::array<float, 16> world{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
        if (b.w_from_z) world[11] = 1, world[15] = 0;
        transforms.insert(transforms.end(), world.begin(), world.end());
        bounds.insert(bounds.end(), {b.lo[0], b.lo[1], b.lo[2], 0, b.hi[0], b.hi[1], b.hi[2], 0});
        occludable.push_back(b.occludable ? 1 : 0);
        visibility.push_back(b.frustum);
    }
    const HizCullBuffers buffers{filled("transforms", std::as_bytes(std::span(transforms))),
                                 filled("bounds", std::as_bytes(std::span(bounds))),
                                 filled("visibility", std::as_bytes(std::span(visibility))),
                                 filled("occludable", std::as_bytes(std::span(occludable)))};
    const std::array<float, 16> identity{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

    auto encoder = gpu::create_command_encoder(device->device);
    ASSERT_TRUE(build_hiz_pyramid(hiz, encoder, device->device, depth));
    ASSERT_TRUE(reset_hiz_stats(hiz, device->queue));
    ASSERT_TRUE(hiz_occlusion_cull(hiz, encoder, device->queue, device->device, identity, n, true,
                                   buffers));
    submit(encoder);
    EXPECT_TRUE(hiz.stats_readback->copy_recorded());
    const auto seen = words(buffers.visibility, n);
    for (std::uint32_t i = 0; i < n; ++i)
        EXPECT_EQ(seen[i], boxes[i].expected) << boxes[i].what;
    EXPECT_EQ(words(hiz.stats, 2), (std::vector<std::uint32_t>{n - 1, 1}));

    // The counters reach the CPU through the read-back ring a frame later.
    EXPECT_EQ(read_hiz_stats(hiz).tested, 0u);
    hiz.stats_readback->start();
    gpu::poll(device->device, true);
    EXPECT_EQ(read_hiz_stats(hiz).tested, n - 1);
    EXPECT_EQ(read_hiz_stats(hiz).culled, 1u);

    // With the test off the survivors are only counted.
    ASSERT_TRUE(gpu::queue_write_buffer(device->queue, buffers.visibility, 0,
                                        std::as_bytes(std::span(visibility))));
    ASSERT_TRUE(reset_hiz_stats(hiz, device->queue));
    encoder = gpu::create_command_encoder(device->device);
    ASSERT_TRUE(hiz_occlusion_cull(hiz, encoder, device->queue, device->device, identity, n, false,
                                   buffers));
    submit(encoder);
    EXPECT_EQ(words(buffers.visibility, n), visibility);
    EXPECT_EQ(words(hiz.stats, 2), (std::vector<std::uint32_t>{n - 1, 0}));
}

}  // namespace
}  // namespace vorn::engine
