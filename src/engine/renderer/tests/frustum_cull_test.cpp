#include "vorn_engine/frustum_cull.hpp"
#include "test_gpu_device.hpp"

#include <gtest/gtest.h>

#include <gpu/gpu.hpp>

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

namespace vorn::engine {
namespace {

constexpr std::uint32_t kInstances = 100;

struct CullInstance {
    std::array<float, 3> at{};
    std::array<float, 4> lo{-0.5f, -0.5f, -0.5f, 0.0f};  // w: band near
    std::array<float, 4> hi{0.5f, 0.5f, 0.5f, 0.0f};     // w: band far
    std::uint32_t layers = 1;
    std::uint32_t source = 0;
    std::array<float, 4> reduced_lo{}, reduced_hi{};
};

class FrustumCullTest : public test_support::CheckedGpuDeviceTest {
  protected:
    void SetUp() override {
        ASSERT_TRUE(device);
        auto made = create_frustum_cull(device->device);
        ASSERT_TRUE(made) << made.error();
        cull = std::move(*made);
    }

    gpu::Buffer storage(const char* label, std::span<const std::byte> bytes) {
        auto buffer = gpu::create_buffer(
            device->device,
            {label, std::max<std::uint64_t>(bytes.size(), 16),
             gpu::BufferUsage::Storage | gpu::BufferUsage::CopyDst | gpu::BufferUsage::CopySrc});
        EXPECT_TRUE(buffer);
        EXPECT_TRUE(gpu::queue_write_buffer(device->queue, *buffer, 0, bytes));
        return *buffer;
    }

    // The first `listed` instances as given, the rest at the origin without bounds.
    void upload(const std::vector<CullInstance>& listed) {
        std::vector<CullInstance> all = listed;
        all.resize(kInstances, CullInstance{.lo = {}, .hi = {}});
        std::vector<float> transforms, bounds, reduced;
        std::vector<std::uint32_t> layers, sources;
        for (const CullInstance& c : all) {
            transforms.insert(transforms.end(),
                              {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, c.at[0], c.at[1], c.at[2], 1});
            bounds.insert(bounds.end(), c.lo.begin(), c.lo.end());
            bounds.insert(bounds.end(), c.hi.begin(), c.hi.end());
            reduced.insert(reduced.end(), c.reduced_lo.begin(), c.reduced_lo.end());
            reduced.insert(reduced.end(), c.reduced_hi.begin(), c.reduced_hi.end());
            layers.push_back(c.layers);
            sources.push_back(c.source);
        }
        buffers = {storage("transforms", std::as_bytes(std::span(transforms))),
                   storage("bounds", std::as_bytes(std::span(bounds))),
                   storage("layers", std::as_bytes(std::span(layers))),
                   storage("reduced", std::as_bytes(std::span(reduced))),
                   storage("sources", std::as_bytes(std::span(sources)))};
    }

    // A box of half size 5 around the origin.
    static CullView box_view(std::uint32_t index) {
        CullView view;
        view.planes = {{{1, 0, 0, 5},
                        {-1, 0, 0, 5},
                        {0, 1, 0, 5},
                        {0, -1, 0, 5},
                        {0, 0, 1, 5},
                        {0, 0, -1, 5}}};
        view.layer_mask = 1;
        view.view = index;
        return view;
    }

    std::vector<std::uint32_t> visibility(std::uint32_t entries) {
        auto staging = gpu::create_buffer(
            device->device,
            {"staging", entries * 4ull, gpu::BufferUsage::MapRead | gpu::BufferUsage::CopyDst});
        EXPECT_TRUE(staging);
        auto encoder = gpu::create_command_encoder(device->device);
        gpu::copy_buffer_to_buffer(encoder, cull.visibility, 0, *staging, 0, entries * 4ull);
        submit(encoder);
        bool mapped = false;
        gpu::map_async(*staging, gpu::MapMode::Read, 0, entries * 4ull,
                       [&](gpu::MapStatus status) { mapped = status == gpu::MapStatus::Success; });
        gpu::poll(device->device, true);
        EXPECT_TRUE(mapped) << gpu::device_is_lost(device->device);
        auto bytes = gpu::mapped_range(*staging, 0, entries * 4ull);
        std::vector<std::uint32_t> out(entries);
        if (bytes.size() == entries * 4ull) std::memcpy(out.data(), bytes.data(), bytes.size());
        return out;
    }

    void submit(const gpu::CommandEncoder& encoder) {
        auto commands = gpu::finish(encoder);
        ASSERT_TRUE(commands) << commands.error();
        ASSERT_TRUE(gpu::queue_submit(device->queue, *commands));
    }

    FrustumCull cull;
    CullInstanceBuffers buffers;
};

TEST_F(FrustumCullTest, EachViewAnswersInItsOwnSlice) {
    std::vector<CullInstance> listed(10);
    listed[1].at = {10, 0, 0};                                            // outside the +x plane
    listed[2].layers = 2;                                                 // another layer
    listed[3] = {.at = {100, 0, 0}, .lo = {}, .hi = {}};                  // no bounds
    listed[4] = {.at = {10, 0, 0}, .lo = {}, .hi = {0, 0, 0, 5}};         // band still applies
    listed[5].at = {1, 0, 0}, listed[5].lo[3] = 2, listed[5].hi[3] = 20;  // nearer than the band
    listed[6].at = {3, 0, 0}, listed[6].hi[3] = 3;                        // exactly at band_far
    listed[7].at = {4, 0, 0};                                             // band 0: no band
    listed[8].source = 1, listed[8].reduced_lo = {20, 0, 0, 0},
    listed[8].reduced_hi = {21, 1, 1, 0};
    listed[9].at = {5.3f, 0, 0};  // straddles the +x plane
    upload(listed);

    auto encoder = gpu::create_command_encoder(device->device);
    ASSERT_TRUE(dispatch_frustum_cull(cull, encoder, device->queue, device->device, buffers, 10,
                                      box_view(3)));
    EXPECT_EQ(cull.capacity, 64u) << "40 entries round up to the 64-entry minimum";
    // A shadow-like view 1 with a screen-size cutoff: a small box 4 units away is culled.
    CullView small = box_view(1);
    small.pixels_per_unit = 10.0f;
    small.min_screen_radius = 10.0f;
    ASSERT_TRUE(
        dispatch_frustum_cull(cull, encoder, device->queue, device->device, buffers, 10, small));
    ASSERT_TRUE(dispatch_frustum_cull(cull, encoder, device->queue, device->device, buffers, 10,
                                      box_view(61)));
    submit(encoder);
    EXPECT_EQ(cull.capacity, 64u) << "view 61 records nothing";

    const auto seen = visibility(40);
    const std::vector<std::uint32_t> view3(seen.begin() + 30, seen.begin() + 40);
    EXPECT_EQ(view3, (std::vector<std::uint32_t>{1, 0, 0, 1, 0, 0, 0, 1, 0, 1}));
    EXPECT_EQ(seen[10 + 0], 1u) << "the camera inside the box sees it at any size";
    EXPECT_EQ(seen[10 + 7], 0u) << "0.87 units at 4 is about 2 pixels";
    EXPECT_EQ(seen[10 + 1], 0u) << "view 1's own slice";
}

TEST_F(FrustumCullTest, TheBufferGrowsToThePowerOfTwoItNeeds) {
    upload({});
    auto encoder = gpu::create_command_encoder(device->device);
    ASSERT_TRUE(dispatch_frustum_cull(cull, encoder, device->queue, device->device, buffers,
                                      kInstances, box_view(1)));
    submit(encoder);
    EXPECT_EQ(cull.capacity, 256u);
    EXPECT_EQ(gpu::buffer_size(cull.visibility), 1024u);
    const auto seen = visibility(200);
    EXPECT_EQ(std::count(seen.begin() + 100, seen.end(), 1u), 100) << "no bounds: all visible";

    cull.enabled = false;
    encoder = gpu::create_command_encoder(device->device);
    ASSERT_TRUE(dispatch_frustum_cull(cull, encoder, device->queue, device->device, buffers,
                                      kInstances, box_view(5)));
    submit(encoder);
    EXPECT_EQ(cull.capacity, 256u) << "a disabled cull does nothing";
}

TEST(FrustumPlanes, PointInsideIsOnEveryPlanesInnerSide) {
    // An orthographic 0..1 depth box of x, y in [-2, 2] and z in [-10, -1] (looking down -z).
    const float l = -2, r = 2, b = -2, t = 2, n = 1, f = 10;
    const std::array<float, 16> ortho{
        2 / (r - l), 0, 0, 0, 0, 2 / (t - b), 0, 0, 0, 0, -1 / (f - n), 0, 0, 0, -n / (f - n), 1};
    const auto planes = frustum_planes(ortho);
    auto inside = [&](std::array<float, 3> p) {
        for (const auto& q : planes)
            if (q[0] * p[0] + q[1] * p[1] + q[2] * p[2] + q[3] < -1e-4f) return false;
        return true;
    };
    EXPECT_TRUE(inside({0, 0, -5}));
    EXPECT_TRUE(inside({1.9f, -1.9f, -9.9f}));
    EXPECT_FALSE(inside({2.5f, 0, -5}));
    EXPECT_FALSE(inside({0, 0, -0.5f}));
    EXPECT_FALSE(inside({0, 0, -11}));
}

}  // namespace
}  // namespace vorn::engine
