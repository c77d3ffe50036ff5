#include <gtest/gtest.h>

#include <memory>

#include "vorn_engine/async_runtime.hpp"
#include "vorn_engine/pack_boot.hpp"
#include "vorn_vfs/scene_vfs.hpp"

namespace vorn::engine {
namespace {

using namespace std::chrono_literals;

constexpr const char* kWorld = "6f1c0de4-0000-4000-8000-00000000000c";

// A runtime whose workers never get to a task: the pump it is handed never starts.
struct IdleRuntime final : AsyncRuntimeHandle {
    void spawn(std::function<void()>) override {}
};

std::vector<content_sync::ManifestDelta> index_rows(int count) {
    std::vector<content_sync::ManifestDelta> out;
    for (int i = 1; i <= count; ++i) {
        vfs::ViewEntry row;
        row.path = "/vorn/source/file" + std::to_string(i) + ".txt";
        row.asset_guid = "guid-" + std::to_string(i);
        row.checksum = "checksum-" + std::to_string(i);
        row.kind = "text";
        row.blob_sha256 = std::string(64, static_cast<char>('a' + i));
        row.is_text = true;
        out.push_back({kWorld, static_cast<std::uint64_t>(i), vfs::DeltaEvent::Op::Insert, row});
    }
    return out;
}

class PackBoot : public ::testing::Test {
  protected:
    void SetUp() override {
        auto built = AsyncRuntime::build();
        ASSERT_TRUE(built);
        runtime = std::move(*built);
    }
    PackOpenInput input(pack::PackSource source, int rows, std::uint64_t blobs) {
        return {std::move(source), kWorld, index_rows(rows), blobs, "promise_1", scene};
    }
    std::unique_ptr<AsyncRuntime> runtime;
    std::shared_ptr<vfs::SceneVfs> scene = std::make_shared<vfs::SceneVfs>();
};

TEST_F(PackBoot, TheChannelHoldsTheReplayRoundedUpToAPowerOfTwo) {
    for (auto [events, capacity] : std::vector<std::pair<std::size_t, std::size_t>>{
             {0, 32}, {1, 32}, {16, 32}, {17, 64}, {100, 128}})
        EXPECT_EQ(pack_channel_capacity(events), capacity) << events;
}

TEST_F(PackBoot, TheReportFollowsThePumpsBarrier) {
    const auto report =
        pack_open_answer(input(pack::SpacetimeSource{"main"}, 3, 5), runtime->handle());
    EXPECT_EQ(report, std::string(R"({"blobs":5,"commit":"main","rows":3,"source":"spacetime",)") +
                          R"("worldGuid":")" + kWorld + R"("})");
    // The VFS now reads through the pack's store.
    EXPECT_TRUE(scene->blob_store());

    EXPECT_EQ(pack_open_answer(input(pack::PondrakeSource{"01ARZ3NDEKTSV4RRFFQ69G5FAV"}, 0, 0),
                               runtime->handle()),
              std::string(R"({"blobs":0,"commit":"01ARZ3NDEKTSV4RRFFQ69G5FAV","rows":0,)") +
                  R"("source":"pondrake","worldGuid":")" + kWorld + R"("})");
}

TEST_F(PackBoot, APumpThatNeverMovesStallsWithItsCount) {
    auto idle = std::make_shared<IdleRuntime>();
    const PackWaitLimits quick{50ms, 2s, 5ms};
    EXPECT_EQ(pack_open_answer(input(pack::SpacetimeSource{"main"}, 2, 1), idle, quick),
              "ERR:pack content stalled at 0/2 rows");
    // The total limit holds even when the stall limit is generous.
    const PackWaitLimits capped{10s, 60ms, 5ms};
    EXPECT_EQ(pack_open_answer(input(pack::SpacetimeSource{"main"}, 1, 1), idle, capped),
              "ERR:pack content stalled at 0/1 rows");
}

}  // namespace
}  // namespace vorn::engine
