/*
 * Tests how animation names requested by scripts become loaded models. The fixture's tests put
 * names in ScriptFrameRequests and call run_animation_loads, which moves them to
 * PendingAnimationLoads; a later call handles the finished reads, filling the skeleton cache and
 * the set of loaded names. Files come from an in-memory map through a reader that runs on other
 * threads and can be held at a gate. The skeleton tests work on parsed models directly, and the
 * last test goes through lua_update and asks a script for the ids. The log ring and the loaded
 * names outlive a single test, so they are cleared around the tests that depend on them.
 */
#include "vorn_engine/animation_loads.hpp"

#include <ecs/world.hpp>
#include <nlohmann/json.hpp>
#include <vorn_animation/animation_library.hpp>
#include <vorn_animation/animation_resource.hpp>
#include <vorn_animation/skeleton_cache.hpp>
#include <vorn_log/ring.hpp>
#include <vorn_scripting/loaded_animations.hpp>
#include <vorn_scripting/world_context.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include <glm/matrix.hpp>

#include "vorn_engine/engine_services.hpp"
#include "vorn_engine/script_update.hpp"
#include "vorn_engine/trusted_vm.hpp"
#include "vorn_profiling/profiling.hpp"
#include "vorn_startup/world_init_config.hpp"

namespace vorn::engine {
namespace {

using namespace std::chrono_literals;
using vorn::animation::AnimationResource;
using vorn::animation::SkeletonCache;

// Writes the lowest byte first, as GLB requires: the value 2 becomes the bytes 2, 0, 0, 0.
void put_u32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}
// A GLB file holding only the JSON chunk.
std::vector<std::uint8_t> glb(std::string json) {
    // GLB chunks must have a length divisible by four, and a JSON chunk is padded with spaces,
    // which the parser ignores. "{}" grows from two bytes to four.
    while (json.size() % 4)
        json.push_back(' ');
    std::vector<std::uint8_t> out;
    // The third word is the length of the whole file: five words of four bytes make 20, plus the
    // JSON. For "{}" that gives 24, with a chunk length of 4 in the next word.
    for (std::uint32_t word : {0x46546C67u, 2u, static_cast<std::uint32_t>(20 + json.size()),
                               static_cast<std::uint32_t>(json.size()), 0x4E4F534Au})
        put_u32(out, word);
    out.insert(out.end(), json.begin(), json.end());
    return out;
}

// root (0) -> hip (1) -> knee (2), unnamed; an unanimated branch (3) under the root; a loose
// node (4). Two clips drive the knee, one of them twice.
constexpr const char* kWalk = R"({
  "nodes": [
    {"name": "root", "translation": [0, 2, 0], "children": [1, 3]},
    {"name": "hip", "translation": [1, 0, 0], "children": [2]},
    {"translation": [0, -1, 0]},
    {"name": "arm"},
    {"name": "loose"}
  ],
  "animations": [
    {"name": "walk", "channels": [{"target": {"node": 2, "path": "rotation"}},
                                  {"target": {"node": 2, "path": "translation"}}]},
    {"name": "other", "channels": [{"target": {"node": 1, "path": "rotation"}}]}
  ]
})";

class AnimationLoadsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        log::log_ring_clear();
        scripting::clear_loaded_animations();
        world_.insert_resource(PendingAnimationLoads{});
        world_.insert_resource(ScriptFrameRequests{});
    }
    void TearDown() override {
        // A test that stops early on a failed ASSERT may leave reads held; opening the gate here
        // keeps them from waiting forever.
        release();
        scripting::clear_loaded_animations();
    }

    void add_animations() {
        world_.insert_resource(
            AnimationResource([this](const std::string& path) -> Result<std::vector<std::uint8_t>> {
                // Counted before the gate, so a held read is already included in reads_.
                ++reads_;
                std::unique_lock lock(mutex_);
                // The wait gives up the mutex while it blocks, so put() and release() can still
                // lock it from the test thread.
                gate_.wait(lock, [this] { return !held_; });
                auto found = files_.find(path);
                // This text ends up in the logged failure message that a test below compares word
                // for word.
                if (found == files_.end()) return make_error("no such file");
                return found->second;
            }));
    }
    void put(const std::string& name, const std::string& json) {
        std::lock_guard lock(mutex_);
        files_[animation_model_path(name)] = glb(json);
    }
    // Held reads wait until released, so a test decides when a load finishes: a fast background
    // read could otherwise complete within the same frame that started it.
    void hold() {
        std::lock_guard lock(mutex_);
        held_ = true;
    }
    void release() {
        {
            // The inner block unlocks the mutex before the notify, so woken readers can take it at
            // once.
            std::lock_guard lock(mutex_);
            held_ = false;
        }
        gate_.notify_all();
    }
    void request(std::vector<std::string> names) {
        // Appends without removing duplicates, so a test can ask for the same name twice in one
        // frame.
        auto& list = world_.resource_mut<ScriptFrameRequests>()->animation_requests;
        list.insert(list.end(), names.begin(), names.end());
    }
    // Waits until no requested load is still reading.
    void settle() {
        const auto* animations = world_.resource<AnimationResource>();
        // Gives up after 2000 waits of at least a millisecond each. It handles no finished load
        // itself, so the entries stay pending until the next run_animation_loads. FAIL() returns
        // from this helper only; the calling test carries on.
        for (int i = 0; i < 2000; ++i) {
            bool busy = false;
            for (const auto& [name, path] : world_.resource<PendingAnimationLoads>()->entries)
                busy = busy || animations->loading(path);
            if (!busy) return;
            std::this_thread::sleep_for(1ms);
        }
        FAIL() << "loads never finished";
    }
    std::size_t pending() const { return world_.resource<PendingAnimationLoads>()->entries.size(); }
    vorn::animation::SkeletonCacheEntry entry(const std::string& name) {
        // The entry is returned as a copy, so the cache is locked only during this call. at()
        // throws for a name without an entry.
        auto locked = world_.resource<SkeletonCache>()->lock();
        return locked.entries().at(name);
    }
    void add_cache_entries(std::initializer_list<const char*> names) {
        SkeletonCache cache;
        // Indexing creates a default entry, which is all a loaded model needs as a place to be
        // stored. An empty list still inserts a cache, just one without entries.
        for (const char* name : names)
            cache.lock().entries()[name];
        world_.insert_resource(cache);
    }

    ecs::World world_;
    std::mutex mutex_;
    std::condition_variable gate_;
    bool held_ = false;
    std::map<std::string, std::vector<std::uint8_t>> files_;
    // Atomic because the reader increments it on other threads while the test reads it.
    std::atomic<int> reads_{0};
};

TEST_F(AnimationLoadsTest, TheSameNameTwiceInAFrameStartsOneLoad) {
    add_animations();
    // The cache is needed even without entries: with no cache at all, a finished load would not be
    // announced as loaded.
    add_cache_entries({});
    put("walk", kWalk);
    hold();
    request({"walk", "walk"});
    run_animation_loads(world_);
    ASSERT_EQ(pending(), 1u);
    EXPECT_EQ(world_.resource<PendingAnimationLoads>()->entries.at("walk"),
              "static/animations2/walk.glb");
    release();
    settle();
    // The first load has finished but is still pending, and no cache entry is ready, so it is the
    // pending name that keeps this request from starting a second read.
    request({"walk"});
    run_animation_loads(world_);
    EXPECT_EQ(reads_, 1);
    EXPECT_EQ(scripting::loaded_animations().count("walk"), 1u);
    EXPECT_TRUE(world_.resource<ScriptFrameRequests>()->animation_requests.empty())
        << "the list is taken whole";
}

TEST_F(AnimationLoadsTest, AtMostTwoFinishedLoadsAreHandledPerFrame) {
    add_animations();
    add_cache_entries({});
    // A model with no nodes and no animations still counts as loaded.
    put("a", "{}");
    put("b", "{}");
    // "c" has no file: a failure counts as a finished load too.
    hold();
    request({"a", "b", "c"});
    run_animation_loads(world_);
    release();
    settle();
    EXPECT_EQ(pending(), 3u) << "nothing had finished when they were requested";
    // Three loads are finished at this point. This call handles "a" and "b" and leaves one; the
    // next call takes the failed "c".
    run_animation_loads(world_);
    EXPECT_EQ(pending(), 1u);
    EXPECT_EQ(scripting::loaded_animations(), (std::set<std::string>{"a", "b"}));
    run_animation_loads(world_);
    EXPECT_EQ(pending(), 0u);
    ASSERT_EQ(log::log_ring_snapshot().size() > 0, true);
    int failures = 0;
    // The failure must be logged once only, although run_animation_loads has been called three
    // times.
    for (const auto& e : log::log_ring_snapshot())
        if (e.message == "[scripting] Animation 'c' load failed: no such file") {
            ++failures;
            EXPECT_EQ(e.level, "ERROR");
            EXPECT_EQ(e.type, "SCRIPT");
        }
    EXPECT_EQ(failures, 1);

    // A failed name can be asked for again.
    put("c", "{}");
    // The read is not held here, so it may finish within the first call or wait for the second;
    // the result is the same either way.
    request({"c"});
    run_animation_loads(world_);
    settle();
    run_animation_loads(world_);
    EXPECT_EQ(scripting::loaded_animations().count("c"), 1u);
}

TEST_F(AnimationLoadsTest, LoadedModelsFillTheirCacheEntries) {
    add_animations();
    put("walk", kWalk);
    // Has a node but no skin and no animation, so it loads without giving a skeleton or a clip.
    put("still", R"({"nodes": [{"name": "only"}]})");
    put("orphan", kWalk);
    add_cache_entries({"walk", "still"});
    vorn::animation::AnimationLibraryResource manifest;
    ASSERT_FALSE(manifest.shared->library.reload(
        nlohmann::json::parse(R"([{"id": "walk"}, {"id": "still"}])")));
    // The inserted copy shares its library with the local manifest, which is why the checks below
    // can read the results through the local one.
    world_.insert_resource(manifest);
    request({"walk", "still", "orphan"});
    run_animation_loads(world_);
    settle();
    // Three loads at no more than two per call need two calls.
    run_animation_loads(world_);
    run_animation_loads(world_);
    EXPECT_EQ(pending(), 0u);
    EXPECT_EQ(scripting::loaded_animations(), (std::set<std::string>{"orphan", "still", "walk"}));

    auto walk = entry("walk");
    EXPECT_TRUE(walk.ready);
    ASSERT_TRUE(walk.clip);
    EXPECT_EQ(walk.clip->name, "walk") << "the first clip";
    ASSERT_TRUE(walk.skeleton);

    auto still = entry("still");
    EXPECT_FALSE(still.ready) << "no animation clip";
    EXPECT_FALSE(still.skeleton) << "neither skin nor animations";
    EXPECT_FALSE(still.clip);

    EXPECT_EQ(world_.resource<SkeletonCache>()->lock().entries().count("orphan"), 0u)
        << "a name without an entry loads, but nothing is stored";
    // The manifest lists the clips it has loaded as loaded; one without a clip stays unloaded.
    const auto* listed_walk = manifest.shared->library.find("walk");
    ASSERT_NE(listed_walk, nullptr);
    EXPECT_TRUE(listed_walk->loaded);
    ASSERT_TRUE(listed_walk->clip);
    EXPECT_EQ(listed_walk->clip->name, "walk");
    EXPECT_FALSE(manifest.shared->library.find("still")->loaded);

    // A ready entry is not loaded again.
    const int reads = reads_;
    request({"walk"});
    run_animation_loads(world_);
    EXPECT_EQ(pending(), 0u);
    EXPECT_EQ(reads_, reads);
}

// Differs from the "orphan" case above, where the cache exists but lacks the entry and the name is
// still announced.
TEST_F(AnimationLoadsTest, WithoutASkeletonCacheFinishedLoadsAreNotAnnouncedAsLoaded) {
    add_animations();
    put("walk", kWalk);
    request({"walk"});
    run_animation_loads(world_);
    settle();
    run_animation_loads(world_);
    EXPECT_EQ(pending(), 0u) << "the load is finished";
    EXPECT_TRUE(scripting::loaded_animations().empty());
}

TEST_F(AnimationLoadsTest, WithoutTheAnimationResourceRequestsAreOnlyRecorded) {
    request({"walk"});
    run_animation_loads(world_);
    // The second call shows that the entry stays pending instead of being dropped. settle() cannot
    // be used here, as it asks the missing resource about each pending path.
    run_animation_loads(world_);
    EXPECT_EQ(pending(), 1u);
    EXPECT_TRUE(scripting::loaded_animations().empty());
}

TEST(AnimationSkeleton, AnimatedNodesAndTheirAncestorsBecomeBonesInNodeOrder) {
    auto model = vorn::animation::parse_glb(glb(kWalk));
    ASSERT_TRUE(model) << model.error();
    log::log_ring_clear();
    auto skeleton = derive_animation_skeleton(*model);
    ASSERT_TRUE(skeleton);
    // Channels target nodes 1 and 2, and node 0 comes in as their ancestor. Nodes 3 and 4 are
    // neither animated nor above an animated node, so they are left out.
    EXPECT_EQ(skeleton->node_indices, (std::vector<unsigned long long>{0, 1, 2}));
    // The unnamed knee gets a name built from its node index.
    EXPECT_EQ(skeleton->bone_names, (std::vector<std::string>{"root", "hip", "node_2"}));
    EXPECT_EQ(skeleton->parent_indices, (std::vector<std::int32_t>{-1, 0, 1}));
    ASSERT_TRUE(skeleton->bind_globals);
    // The translations add up along the chain: (0, 2, 0) + (1, 0, 0) + (0, -1, 0) = (1, 1, 0). glm
    // stores columns, so index 3 holds the translation.
    const glm::mat4 knee = (*skeleton->bind_globals)[2];
    EXPECT_FLOAT_EQ(knee[3][0], 1.0f);
    EXPECT_FLOAT_EQ(knee[3][1], 1.0f);
    const glm::mat4 identity = knee * skeleton->inverse_binds[2];
    EXPECT_NEAR(identity[3][1], 0.0f, 1e-6f);

    bool built = false;
    // The clips have two channels and one channel, which gives the 3 in the message, although only
    // two different nodes are targeted.
    for (const auto& e : log::log_ring_snapshot())
        if (e.message == "\U0001F9B4 Built skeleton from 3 animated nodes (3 total bones)") {
            built = true;
            EXPECT_EQ(e.type, "UNKNOWN");
        }
    EXPECT_TRUE(built) << "channel targets are counted with repeats";
}

TEST(AnimationSkeleton, ASkinIsUsedBeforeTheAnimatedNodes) {
    auto model = vorn::animation::parse_glb(glb(R"({
    "nodes": [{"name": "a", "children": [1]}, {"name": "b"}],
    "skins": [{"joints": [1]}],
    "animations": [{"channels": [{"target": {"node": 0, "path": "rotation"}}]}]})"));
    ASSERT_TRUE(model) << model.error();
    auto skeleton = derive_animation_skeleton(*model);
    ASSERT_TRUE(skeleton);
    EXPECT_EQ(skeleton->bone_names, (std::vector<std::string>{"b"}));
    // The parent of "b" is node 0, which is not a joint of the skin, so "b" becomes a root with
    // parent -1.
    EXPECT_EQ(skeleton->parent_indices, (std::vector<std::int32_t>{-1}));
}

// The whole road through the frame: the ids reach the scripts, and the step is timed.
TEST(AnimationLoadsFrame, LoadedIdsReachTheScriptsSorted) {
    scripting::clear_loaded_animations();
    ecs::World world;
    world.insert_resource(scripting::ScriptingResource{});
    world.insert_resource(PendingScriptingInit{});
    world.insert_resource(WorldBootStage{});
    world.insert_resource(WorldInitConfigResource{});
    world.insert_resource(PendingAnimationLoads{});
    world.insert_resource(ScriptFrameRequests{});
    world.insert_resource(SystemProfiler{});
    world.insert_resource(vorn::animation::SkeletonCache{});
    world.insert_resource(AnimationResource(
        [](const std::string&) -> Result<std::vector<std::uint8_t>> { return glb("{}"); }));
    // Has to run before the frames below, since it sets up the scripting context that the query at
    // the end uses.
    process_pending_scripting_init(world, nullptr);

    // Requested in reverse order, so the sorted result cannot come from the request order.
    world.resource_mut<ScriptFrameRequests>()->animation_requests = {"zeta", "alpha"};
    lua_update(world, 0.016);
    // These loops do not fail on a timeout; a load that never finished would show up as a missing
    // id below.
    for (int i = 0;
         i < 2000 && world.resource<AnimationResource>()->loading("static/animations2/zeta.glb");
         ++i)
        std::this_thread::sleep_for(1ms);
    for (int i = 0;
         i < 2000 && world.resource<AnimationResource>()->loading("static/animations2/alpha.glb");
         ++i)
        std::this_thread::sleep_for(1ms);
    // Two finished loads are just what one frame may handle, so a single further update is enough
    // for both.
    lua_update(world, 0.016);

    auto ids = exec_sync_in_context(world.resource<scripting::ScriptingResource>()->context(),
                                    "return getLoadedAnimationIds()", &world);
    ASSERT_TRUE(ids) << ids.error();
    EXPECT_EQ(ids->get().dump(), R"(["alpha","zeta"])");
    bool timed = false;
    // The label must match in full, so renaming the timed step or moving it in the schedule breaks
    // this check.
    for (const auto& [label, stat] : world.resource<SystemProfiler>()->snapshot())
        timed = timed || label == "system.schedule.post_logic.lua_update.animation_loads";
    EXPECT_TRUE(timed);
    scripting::clear_loaded_animations();
}

}  // namespace
}  // namespace vorn::engine
