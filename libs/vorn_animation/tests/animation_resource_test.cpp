/*
 * Checks a resource that loads models on a background thread through a byte source supplied by the
 * test, and caches them by path. A request returns at once; the tests wait until the path is no
 * longer loading, then ask for either the model or the error. They also cover the cache's byte
 * limit and the destructor, which has to wait for a load still running.
 */
#include "vorn_animation/animation_resource.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>

#include "glb_test_file.hpp"

namespace vorn::animation {
namespace {

using namespace std::chrono_literals;

// Files by path; a path that is not there fails to read.
struct Files {
    // Guards the map, because a background load may look up a path while the test adds one.
    std::mutex mutex;
    std::map<std::string, std::vector<std::uint8_t>> files;
    // Counts attempts, failed ones included, and is atomic because loads add to it from their own
    // threads.
    std::atomic<int> reads{0};

    // The returned function holds a pointer to this object, so a Files must be declared before the
    // resource that uses it and so be destroyed after it.
    AnimationResource::ByteSource source() {
        return [this](const std::string& path) -> vorn::Result<std::vector<std::uint8_t>> {
            ++reads;
            std::lock_guard lock(mutex);
            auto found = files.find(path);
            if (found == files.end()) return vorn::make_error("no such file: " + path);
            return found->second;
        };
    }
    void put(const std::string& path, std::vector<std::uint8_t> bytes) {
        std::lock_guard lock(mutex);
        files[path] = std::move(bytes);
    }
};

// Waits for the background load of the path to end.
void settle(const AnimationResource& animations, const std::string& path) {
    for (int i = 0; i < 2000 && animations.loading(path); ++i)
        std::this_thread::sleep_for(1ms);
    // A failed ASSERT leaves this helper but not the test that called it.
    ASSERT_FALSE(animations.loading(path)) << path << " never finished loading";
}

TEST(AnimationResource, LoadsInTheBackgroundAndReportsFailuresByPath) {
    Files files;
    files.put("a.glb", testing::glb_file(R"({"nodes": [{"name": "n"}]})"));
    files.put("broken.glb", {1, 2, 3});
    AnimationResource animations(files.source());

    animations.request_load("a.glb");
    animations.request_load("missing.glb");
    animations.request_load("broken.glb");
    for (const char* path : {"a.glb", "missing.glb", "broken.glb"})
        settle(animations, path);

    auto model = animations.loaded_model("a.glb");
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(model->nodes[0].name, "n");
    EXPECT_FALSE(animations.load_error("a.glb"));
    EXPECT_EQ(animations.load_error("missing.glb"), "no such file: missing.glb");
    EXPECT_EQ(animations.load_error("broken.glb"), "not a GLB file");
    EXPECT_EQ(animations.loaded_model("broken.glb"), nullptr);

    // A loaded path is not read again; a failed one is tried again and can succeed.
    const int reads = files.reads;
    animations.request_load("a.glb");
    files.put("missing.glb", testing::glb_file("{}"));
    animations.request_load("missing.glb");
    // Checked before waiting, so it must hold both while the new attempt runs and after it has
    // succeeded.
    EXPECT_FALSE(animations.load_error("missing.glb"))
        << "the old failure goes with the new attempt";
    settle(animations, "missing.glb");
    EXPECT_NE(animations.loaded_model("missing.glb"), nullptr);
    // One more read in all: "missing.glb" was tried again and "a.glb" came from the cache.
    EXPECT_EQ(files.reads, reads + 1);
}

TEST(AnimationResource, CacheDropsTheLeastRecentlyUsedModelOverItsLimit) {
    Files files;
    const auto bytes = testing::glb_file("{}");
    for (const char* path : {"a", "b", "c"})
        files.put(path, bytes);
    // Room for exactly two of the three equally large files.
    AnimationResource animations(files.source(), bytes.size() * 2);

    animations.request_load("a");
    settle(animations, "a");
    animations.request_load("b");
    settle(animations, "b");
    // Puts a gap on the clock between loading b and using a, so that their order of use is clear.
    std::this_thread::sleep_for(2ms);
    ASSERT_NE(animations.loaded_model("a"), nullptr);  // a is now the more recently used
    animations.request_load("c");
    settle(animations, "c");

    const AssetCacheStats stats = animations.cache_stats();
    EXPECT_EQ(stats.count, 2u);
    EXPECT_EQ(stats.size_bytes, bytes.size() * 2);
    EXPECT_EQ(stats.max_bytes, bytes.size() * 2);
    EXPECT_NE(animations.loaded_model("a"), nullptr);
    EXPECT_EQ(animations.loaded_model("b"), nullptr);
    EXPECT_NE(animations.loaded_model("c"), nullptr);
}

TEST(AnimationResource, DroppingTheLastCopyWaitsForALoadInFlight) {
    std::atomic<bool> release{false}, entered{false};
    // Declared outside the block so that it outlives the resource and can be joined afterwards.
    std::thread releaser;
    {
        AnimationResource animations(
            [&](const std::string&) -> vorn::Result<std::vector<std::uint8_t>> {
                entered = true;
                while (!release)
                    std::this_thread::sleep_for(1ms);
                return vorn::make_error("stopped");
            });
        AnimationResource copy = animations;
        copy.request_load("slow");
        EXPECT_TRUE(animations.loading("slow")) << "copies share their loads";
        // Waits until the load is inside the byte source; otherwise the block could end before
        // there is anything in flight.
        for (int i = 0; i < 2000 && !entered; ++i)
            std::this_thread::sleep_for(1ms);
        ASSERT_TRUE(entered);
        releaser = std::thread([&] {
            std::this_thread::sleep_for(5ms);
            release = true;
        });
    }
    // The source cannot return before release is set, so finding it true here shows that leaving
    // the block waited for the load.
    EXPECT_TRUE(release);
    releaser.join();
}

}  // namespace
}  // namespace vorn::animation
