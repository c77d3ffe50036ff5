#include "vorn_engine/renderer_utils.hpp"
#include "vorn_engine/gpu_textures.hpp"
#include "vorn_engine/renderer_wgsl.hpp"
#include "vorn_engine/scene_passes.hpp"

#include <gtest/gtest.h>

#include <spirv-tools/libspirv.hpp>
#include <vorn_log/ring.hpp>
#include <wgsl/wgsl.hpp>

#include <cmath>
#include <set>
#include <string>
#include <vector>

namespace vorn::engine {
namespace {

std::size_t device_lost_lines(const std::string& contains) {
    log::LogQuery query;
    query.contains = contains;
    auto found = log::log_ring_query(query);
    return found ? found->size() : 0;
}

// The programs written into the renderer itself: every entry point, in both uniform layouts a
// device may take, becomes SPIR-V that the validator accepts.
TEST(BuiltinShaders, TheRenderersOwnProgramsTranslateToValidSpirv) {
    const std::vector<RendererWgsl> programs = renderer_wgsl_sources();
    ASSERT_FALSE(programs.empty());
    std::set<std::string> labels;
    for (const RendererWgsl& program : programs) {
        SCOPED_TRACE(program.label);
        EXPECT_TRUE(labels.insert(program.label).second);
        auto module = wgsl::compile_wgsl(program.source);
        ASSERT_TRUE(module) << module.error().text();
        const auto entries = wgsl::reflect(*module).entry_points;
        ASSERT_FALSE(entries.empty());
        for (const auto& entry : entries) {
            for (bool standard : {false, true}) {
                SCOPED_TRACE(entry.name + (standard ? " (standard layout)" : ""));
                auto spirv = wgsl::generate_spirv(*module, entry.name, wgsl::SpirvRoute::Fastest,
                                                  {.uniform_buffer_standard_layout = standard});
                ASSERT_TRUE(spirv) << spirv.error().text();
                spvtools::SpirvTools tools(SPV_ENV_VULKAN_1_1);
                std::string messages;
                tools.SetMessageConsumer([&](spv_message_level_t, const char*,
                                             const spv_position_t&,
                                             const char* m) { messages += m; });
                spvtools::ValidatorOptions options;
                options.SetUniformBufferStandardLayout(standard);
                EXPECT_TRUE(tools.Validate(spirv->data(), spirv->size(), options)) << messages;
            }
        }
    }
}

TEST(DeviceLostReport, LogsOncePerRegistrationAndMarksTheProcess) {
    std::atomic<bool> first{false}, second{false};
    report_device_lost(first, gpu::DeviceLostReason::Unknown, "driver reset 7731");
    report_device_lost(first, gpu::DeviceLostReason::Unknown, "driver reset 7731");
    EXPECT_TRUE(render_device_was_lost());
    EXPECT_EQ(device_lost_lines("RENDER DEVICE LOST (Unknown): driver reset 7731. Every GPU "
                                "resource is invalid for the rest of this session"),
              1u);
    log::LogQuery query;
    query.contains = "driver reset 7731";
    auto entries = log::log_ring_query(query);
    ASSERT_TRUE(entries && !entries->empty());
    EXPECT_EQ(entries->front().level, "ERROR");
    EXPECT_EQ(entries->front().type, "RENDERER");
    EXPECT_EQ(entries->front().message.rfind("[gpu] ", 0), 0u) << entries->front().message;

    // Another registration has a flag of its own.
    report_device_lost(second, gpu::DeviceLostReason::Destroyed, "torn down 7731");
    EXPECT_EQ(device_lost_lines("RENDER DEVICE LOST (Destroyed): torn down 7731"), 1u);
}

TEST(CascadeSplitDistance, BlendsEvenAndGeometricSplits) {
    const float near = 1.0f, far = 100.0f, ratio = far / near;
    struct Case {
        std::uint32_t i, count;
        float lambda, expected;
    };
    const Case cases[] = {
        {1, 4, 0.0f, 1.0f + 99.0f * 0.25f},     // even
        {2, 4, 0.0f, 1.0f + 99.0f * 0.5f},      //
        {1, 2, 1.0f, 10.0f},                    // geometric: near * ratio^(1/2)
        {1, 4, 1.0f, std::pow(100.0f, 0.25f)},  //
        {2, 4, 0.5f, 0.5f * 50.5f + 0.5f * 10.0f},
        {1, 1, 0.0f, far},  // the last split is always far
        {3, 3, 0.85f, far},
        {4, 4, 1.0f, far},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(cascade_split_distance(c.i, c.count, near, far, ratio, c.lambda), c.expected,
                    1e-3f)
            << "i=" << c.i << " count=" << c.count << " lambda=" << c.lambda;
}

TEST(StorageFormatWgslName, NamesEveryFormat) {
    const std::pair<GpuTextureFormat, std::string_view> cases[] = {
        {GpuTextureFormat::R8Unorm, "r8unorm"},
        {GpuTextureFormat::R16Float, "r16float"},
        {GpuTextureFormat::R32Float, "r32float"},
        {GpuTextureFormat::Rgba8Unorm, "rgba8unorm"},
        {GpuTextureFormat::Rgba16Float, "rgba16float"},
        {GpuTextureFormat::Rgba32Float, "rgba32float"},
    };
    for (const auto& [format, name] : cases)
        EXPECT_EQ(storage_format_wgsl_name(format), name);
}

TEST(BlendCandidates, YieldOnlyDrawableBlendedObjectsWithTheirDistance) {
    auto object = [](std::uint32_t slot, AlphaMode mode, float x) {
        RenderObjectInfo o;
        o.slot = slot;
        o.alpha_mode = mode;
        o.world_position = {x, 0, 0};
        return o;
    };
    std::vector<RenderObjectInfo> objects = {
        object(0, AlphaMode::Opaque, 1),            // not blended
        object(1, AlphaMode::Blend, 2),             // yielded
        object(kInvalidSlot, AlphaMode::Blend, 3),  // no slot
        object(3, AlphaMode::Blend, 4),             // hidden below
        object(4, AlphaMode::Blend, 5),             // outside the pass mask below
        object(5, AlphaMode::Mask, 6),              // cutout is not blended
        object(6, AlphaMode::Blend, 7),             // yielded
    };
    objects[3].hidden = true;
    objects[4].layer_mask = 2;
    const std::array<float, 3> camera{1, 0, 0};

    std::size_t cursor = 0;
    std::vector<std::pair<std::size_t, float>> candidates;
    while (auto next = next_blend_candidate(objects, cursor, 1, camera))
        candidates.emplace_back(next->index, next->distance_squared);
    EXPECT_EQ(candidates, (std::vector<std::pair<std::size_t, float>>{{1, 1.0f}, {6, 36.0f}}));
    EXPECT_FALSE(next_blend_candidate(objects, cursor, 1, camera)) << "exhausted stays exhausted";

    cursor = 0;
    std::vector<std::pair<std::uint32_t, float>> slots;
    while (auto next = next_blend_slot(objects, cursor, 3, camera))
        slots.emplace_back(next->slot, next->distance_squared);
    EXPECT_EQ(slots,
              (std::vector<std::pair<std::uint32_t, float>>{{1, 1.0f}, {4, 16.0f}, {6, 36.0f}}));
}

}  // namespace
}  // namespace vorn::engine
