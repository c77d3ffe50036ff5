// The fetch scheduler, the background loader and the asset cache's model requests, with real
// model files imported on decode threads.

#include "vorn_asset_loader/background_loader.hpp"
#include "vorn_asset_loader/asset_cache.hpp"
#include "vorn_asset_loader/worker_pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <set>
#include <thread>

namespace vorn::asset_loader {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

Result<Bytes> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return make_error("cannot open " + path);
    return Bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Pumps like the frame does until `done` holds; the loads and decodes run on their threads.
template <class Done>
bool pump_until(BackgroundLoader& loader, AssetCache* cache, Done done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        loader.pump();
        if (cache) cache->process_glb_stage(*loader.scheduler());
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

TEST(FetchScheduler, RequestsForOnePathShareOneLoadAndOneBuffer) {
    std::atomic<int> loads{0};
    BackgroundLoader loader([&](const std::string& path) -> Result<Bytes> {
        ++loads;
        return Bytes(path.begin(), path.end());
    });
    auto& scheduler = *loader.scheduler();
    scheduler.request("a", "models/x.glb");
    scheduler.request("b", "models/x.glb");
    scheduler.request("a", "models/other.glb");  // pending id: ignored
    std::optional<FetchResult> a, b;
    ASSERT_TRUE(pump_until(loader, nullptr, [&] {
        if (!a) a = scheduler.take_result("a");
        if (!b) b = scheduler.take_result("b");
        return a && b;
    }));
    EXPECT_EQ(loads.load(), 1);
    EXPECT_EQ(a->path, "models/x.glb");
    EXPECT_EQ(std::get<SharedBytes>(a->outcome), std::get<SharedBytes>(b->outcome));
    EXPECT_FALSE(scheduler.take_result("a"));  // taken once
}

TEST(FetchScheduler, FailuresReadAsTheLoaderErrorAndTheVfsAnswersFirst) {
    BackgroundLoader loader(
        [](const std::string&) -> Result<Bytes> { return make_error("no \"such\"\nfile"); });
    std::vector<std::string> asked;
    loader.set_vfs_reader([&](const std::string& path) -> std::optional<Bytes> {
        asked.push_back(path);
        if (path == "/vorn/source/models/a.glb") return Bytes{1, 2, 3};
        return std::nullopt;
    });
    auto& scheduler = *loader.scheduler();
    scheduler.request("vfs", "models/a.glb");
    scheduler.request("url", "https://example.invalid/a.glb");
    scheduler.request("lib", "@builtin::meshes.cube");
    std::optional<FetchResult> vfs, url, lib;
    ASSERT_TRUE(pump_until(loader, nullptr, [&] {
        if (!vfs) vfs = scheduler.take_result("vfs");
        if (!url) url = scheduler.take_result("url");
        if (!lib) lib = scheduler.take_result("lib");
        return vfs && url && lib;
    }));
    EXPECT_EQ(*std::get<SharedBytes>(vfs->outcome), (Bytes{1, 2, 3}));
    EXPECT_EQ(std::get<FetchFailure>(url->outcome).message,
              "FetchError(\"no \\\"such\\\"\\nfile\")");
    EXPECT_TRUE(std::holds_alternative<FetchFailure>(lib->outcome));
    EXPECT_EQ(asked, (std::vector<std::string>{"/vorn/source/models/a.glb"}));
}

TEST(FetchScheduler, LoadsBeyondTheLimitWaitInTheQueue) {
    std::atomic<bool> release{false};
    std::atomic<int> started{0};
    std::atomic<int> finished{0};
    BackgroundLoader loader([&](const std::string&) -> Result<Bytes> {
        ++started;
        while (!release)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ++finished;
        return Bytes{};
    });
    loader.max_in_flight = 2;
    for (const char* path : {"a", "b", "c"})
        loader.scheduler()->request(path, path);
    loader.pump();
    ASSERT_TRUE(pump_until(loader, nullptr, [&] { return started == 2; }));
    loader.pump();
    EXPECT_EQ(started.load(), 2);
    release = true;
    ASSERT_TRUE(pump_until(loader, nullptr, [&] { return started == 3; }));
    ASSERT_TRUE(pump_until(loader, nullptr,
                           [&] { return loader.scheduler()->take_result("c").has_value(); }));
    // The loads run on the process's load workers, which outlive the loader: a load still
    // waiting to see the release would read this case's variables after the case ended.
    ASSERT_TRUE(pump_until(loader, nullptr, [&] { return finished == 3; }));
}

// The workers are the same threads from one batch of jobs to the next, never more than the
// bound run at once, the jobs past the bound wait their turn, and a job that throws leaves its
// worker to the jobs behind it.
TEST(WorkerPool, JobsShareABoundedSetOfThreadsThatOutliveThem) {
    WorkerPool pool(3);
    std::mutex mutex;
    std::set<std::thread::id> ids;
    std::atomic<int> running{0}, most{0}, done{0};
    std::atomic<bool> release{false};
    auto job = [&] {
        const int now = ++running;
        for (int seen = most; seen < now && !most.compare_exchange_weak(seen, now);) {
        }
        while (!release)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        {
            std::lock_guard lock(mutex);
            ids.insert(std::this_thread::get_id());
        }
        --running;
        ++done;
    };
    auto wait_for = [&](int jobs) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (done < jobs && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return done == jobs;
    };
    for (int i = 0; i < 10; ++i)
        pool.post(job);
    // Each worker holds a job before any is let go, so every worker is met in the first batch.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (running < 3 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(running.load(), 3);
    release = true;
    ASSERT_TRUE(wait_for(10));
    EXPECT_EQ(most.load(), 3);
    EXPECT_EQ(pool.threads(), 3u);
    const std::set<std::thread::id> first = ids;

    pool.post([] { throw std::runtime_error("a job that fails past its own reporting"); });
    for (int i = 0; i < 6; ++i)
        pool.post(job);
    ASSERT_TRUE(wait_for(16));
    EXPECT_EQ(pool.threads(), 3u);
    EXPECT_EQ(ids, first);
}

TEST(AssetUrl, Normalises) {
    EXPECT_EQ(normalize_asset_url("  ./models//a.glb "), "models/a.glb");
    EXPECT_EQ(normalize_asset_url("/models/a.glb"), "models/a.glb");
    EXPECT_EQ(normalize_asset_url("https://host//a.glb"), "https://host//a.glb");
}

struct ModelRequests : ::testing::Test {
    // Asset URLs lose their leading "/" in normalisation; this loader's asset root is "/".
    BackgroundLoader loader{[](const std::string& path) { return read_file("/" + path); }};
    AssetCache cache;

    // The model, or the failure text, of one request.
    std::variant<SharedModel, std::string> request(const std::string& path) {
        std::variant<SharedModel, std::string> outcome = std::string("timed out");
        EXPECT_FALSE(cache.request_glb(path, loader.scheduler().get()));
        pump_until(loader, &cache, [&] {
            if (auto model = cache.get_model(path)) return outcome = *model, true;
            if (auto failure = cache.model_failure(path)) return outcome = *failure, true;
            return false;
        });
        return outcome;
    }
};

TEST_F(ModelRequests, MeshoptCopyCompletesLikeTheOriginal) {
    const std::string original =
        VORN_ASSIMP_SAMPLES "/glTF2/BoxTextured-glTF-Binary/BoxTextured.glb";
    const std::string packed = VORN_ASSIMP_FIXTURES "/box_meshopt.glb";
    if (!fs::exists(original) || !fs::exists(packed)) GTEST_SKIP() << "no sample models";
    auto a = request(original);
    auto b = request(packed);
    ASSERT_TRUE(std::holds_alternative<SharedModel>(a)) << std::get<std::string>(a);
    ASSERT_TRUE(std::holds_alternative<SharedModel>(b)) << std::get<std::string>(b);
    const auto& ma = *std::get<SharedModel>(a);
    const auto& mb = *std::get<SharedModel>(b);
    EXPECT_EQ(assimp::model_vertex_count(ma), 24u);
    EXPECT_EQ(assimp::model_vertex_count(mb), assimp::model_vertex_count(ma));
    auto box_a = assimp::model_world_bounds(ma), box_b = assimp::model_world_bounds(mb);
    ASSERT_TRUE(box_a && box_b);
    for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(box_b->min[k], box_a->min[k], 1e-3f);
        EXPECT_NEAR(box_b->max[k], box_a->max[k], 1e-3f);
    }
    // A second request is answered from the cache at once.
    EXPECT_TRUE(cache.request_glb(packed, loader.scheduler().get()));
}

TEST_F(ModelRequests, BrokenFilesFailAndTheCacheGoesOn) {
    const std::string original =
        VORN_ASSIMP_SAMPLES "/glTF2/BoxTextured-glTF-Binary/BoxTextured.glb";
    if (!fs::exists(original)) GTEST_SKIP() << "no sample models";
    const fs::path dir =
        fs::temp_directory_path() / ("vorn_asset_loader_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    Bytes bytes = *read_file(original);
    bytes.resize(bytes.size() / 2);
    std::ofstream(dir / "truncated.glb", std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    auto truncated = request((dir / "truncated.glb").string());
    auto missing = request((dir / "missing.glb").string());
    auto fine = request(original);
    fs::remove_all(dir);
    ASSERT_TRUE(std::holds_alternative<std::string>(truncated));
    EXPECT_EQ(std::get<std::string>(truncated).rfind("assimp could not import the model: ", 0), 0u)
        << std::get<std::string>(truncated);
    ASSERT_TRUE(std::holds_alternative<std::string>(missing));
    EXPECT_EQ(std::get<std::string>(missing).rfind("FetchError(\"cannot open /", 0), 0u);
    EXPECT_TRUE(std::holds_alternative<SharedModel>(fine));
}

TEST(AssetCache, TheLeastRecentlyUsedModelLeavesFirst) {
    AssetCache cache;
    assimp::ImportedModel model;
    model.meshes.emplace_back().vertices.resize(100);
    cache.model_budget_bytes = 2 * estimated_model_size(model) + 1;
    cache.store_model("a", model);
    cache.store_model("b", model);
    EXPECT_TRUE(cache.get_model("a"));  // a is now more recent than b
    cache.store_model("c", model);
    EXPECT_TRUE(cache.get_model("a"));
    EXPECT_FALSE(cache.get_model("b"));
    EXPECT_TRUE(cache.get_model("c"));
}

TEST(AssetCache, WithoutASchedulerTheRequestFails) {
    AssetCache cache;
    EXPECT_FALSE(cache.request_glb("a.glb", nullptr));
    EXPECT_EQ(cache.model_failure("/a.glb"), "FetchScheduler unavailable (cannot fetch GLB)");
}

// Readers compare these texts byte for byte, so every class of character keeps one escape.
TEST(FetchErrorText, EscapesEachClassOfCharacterOnce) {
    struct Case {
        std::string message;
        std::string text;
    };
    const Case cases[] = {
        {"plain", "FetchError(\"plain\")"},
        {"a\"b\\c", "FetchError(\"a\\\"b\\\\c\")"},
        {"\n\r\t", "FetchError(\"\\n\\r\\t\")"},
        {std::string("x\0y", 3), "FetchError(\"x\\0y\")"},
        {"\x01\x1f\x7f", "FetchError(\"\\u{1}\\u{1f}\\u{7f}\")"},
        {"\xc2\x85|\xc2\xa0|\xc3\xa9", "FetchError(\"\\u{85}|\xc2\xa0|\xc3\xa9\")"},
        {"'", "FetchError(\"'\")"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(fetch_error_text(c.message), c.text) << c.text;
}

}  // namespace
}  // namespace vorn::asset_loader
