// Render targets as scripts request them: what each call queues for the render side, what it
// records, and how finished captures are handed out.
#include "vorn_scripting/codec/texture_stores.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "script_api_vm.hpp"

#include <string>
#include <tuple>
#include <variant>

namespace vorn::scripting {
namespace {

using namespace codec;

class RenderTargetTest : public ::testing::Test {
  protected:
    void SetUp() override { reset(); }
    void TearDown() override { reset(); }
    static void reset() {
        resident_textures().clear();
        render_targets().clear();
        (void)take_texture_requests();
    }
    // The one request the call queued.
    template <class Request>
    Request queued_by(const std::string& call) {
        EXPECT_EQ(vm.text(call), "true") << call;
        auto requests = take_texture_requests();
        EXPECT_EQ(requests.size(), 1u) << call;
        if (requests.size() != 1 || !std::holds_alternative<Request>(requests[0])) {
            ADD_FAILURE() << call << " queued something else";
            return {};
        }
        return std::get<Request>(requests[0]);
    }
    ScriptApiVm vm;
};

TEST_F(RenderTargetTest, CreateRepairsSizesAndReadsOptions) {
    struct Case {
        const char* args;
        std::uint32_t width, height;
        std::optional<std::string> format;
        bool screen;
        float scale;
    };
    const Case cases[] = {
        {"'g', 0, -3", 1, 1, std::nullopt, false, 1},
        {"'g', 640.9, 2^40, 'rgba16f'", 640, 4294967295u, "rgba16f", false, 1},
        {"'g', 8, 8, '', true, 0", 8, 8, std::nullopt, true, 1},
        {"'g', 8, 8, nil, 0, -1", 8, 8, std::nullopt, true, 1},
        {"'g', 8, 8, 7, false, 0.5", 8, 8, "7", false, 0.5f},
        {"'g', 0/0, 'x', nil, nil, 0/0", 1, 1, std::nullopt, false, 1},
    };
    for (const Case& c : cases) {
        const std::string call = std::string("__texturegpu.createTarget(") + c.args + ")";
        const auto target = queued_by<CreateRenderTarget>(call);
        EXPECT_EQ(target.guid, "g") << call;
        EXPECT_EQ(target.width, c.width) << call;
        EXPECT_EQ(target.height, c.height) << call;
        EXPECT_EQ(target.format, c.format) << call;
        EXPECT_EQ(target.screen, c.screen) << call;
        EXPECT_EQ(target.screen_scale, c.scale) << call;
        const RenderTargetRecord& record = render_targets().at("g");
        EXPECT_EQ(std::tie(record.width, record.height, record.format),
                  std::tie(c.width, c.height, c.format))
            << call;
        EXPECT_EQ(vm.text("__texturegpu.exists('g')"), "true");
    }
    EXPECT_EQ(vm.text("__texturegpu.createTarget('', 4, 4)"), "false");
    EXPECT_EQ(vm.text("__texturegpu.createTarget({}, 4, 4)"), "false");
    EXPECT_TRUE(take_texture_requests().empty());
}

TEST_F(RenderTargetTest, DropForgetsTheTargetAndReleasesEvenUnknownOnes) {
    ASSERT_EQ(vm.text("__texturegpu.createTarget('t', 4, 4)"), "true");
    (void)take_texture_requests();
    EXPECT_EQ(queued_by<DropRenderTarget>("__texturegpu.dropTarget('t')").guid, "t");
    EXPECT_EQ(render_targets().count("t"), 0u);
    EXPECT_EQ(vm.text("__texturegpu.exists('t')"), "false");
    EXPECT_EQ(queued_by<DropRenderTarget>("__texturegpu.dropTarget('never')").guid, "never");
    EXPECT_EQ(vm.text("__texturegpu.dropTarget('')"), "false");
    EXPECT_TRUE(take_texture_requests().empty());
}

TEST_F(RenderTargetTest, CapturesHaveTheirOwnCounterAndAreHandedOutOnce) {
    ASSERT_EQ(vm.run("first = __texturegpu.captureTarget('cam')"), "");
    const std::string first = vm.text("first");
    ASSERT_EQ(first.rfind("capture_cam_", 0), 0u) << first;
    const std::uint64_t n = std::stoull(first.substr(12));
    auto requests = take_texture_requests();
    ASSERT_EQ(requests.size(), 1u);
    const auto* capture = std::get_if<CaptureRenderTarget>(&requests[0]);
    ASSERT_TRUE(capture);
    EXPECT_EQ(capture->guid, "cam");
    EXPECT_EQ(capture->capture_key, first);

    ASSERT_EQ(vm.text("__texturegpu.readback('cam')").rfind("texreadback_cam_", 0), 0u);
    EXPECT_EQ(vm.text("__texturegpu.captureTarget('cam')"), fmt::format("capture_cam_{}", n + 1))
        << "readbacks count apart";
    EXPECT_EQ(vm.text("__texturegpu.captureTarget('')"), "nil");

    EXPECT_EQ(vm.text("__texturegpu.encode(first)"), "nil") << "not finished yet";
    file_render_capture(first, "iVBORw0KGgo=");
    EXPECT_EQ(vm.text("__texturegpu.encode({})"), "nil");
    EXPECT_EQ(vm.text("__texturegpu.encode(first, 'jpeg', {})"), "iVBORw0KGgo=");
    EXPECT_EQ(vm.text("__texturegpu.encode(first)"), "nil") << "handed out once";
    file_render_capture("7", "AA==");
    EXPECT_EQ(vm.text("__texturegpu.encode(7)"), "AA==") << "a number key reads as its text";
}

}  // namespace
}  // namespace vorn::scripting
