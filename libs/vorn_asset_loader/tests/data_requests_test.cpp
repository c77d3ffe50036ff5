// Data requests from intent to completion, pumped the way the frame pumps them, against real
// model files imported on decode threads.

#include "vorn_asset_loader/data_requests.hpp"
#include "vorn_asset_loader/processed_assets.hpp"

#include <gtest/gtest.h>
#include <vorn_log/ring.hpp>
#include <nlohmann/json.hpp>

#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

namespace vorn::asset_loader {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

struct Frames {
    // Asset URLs lose their leading "/" in normalisation; this loader's asset root is "/".
    BackgroundLoader loader{[](const std::string& path) -> Result<Bytes> {
        std::ifstream in("/" + path, std::ios::binary);
        if (!in) return make_error("cannot open /" + path);
        return Bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }};
    AssetCache cache;
    DataRequestTable table;
    DataRequestOutcomes outcomes;

    // Frames until every intent has an outcome (or a generous deadline passes).
    void run(const std::vector<DataRequestIntent>& intents) {
        process_request_intents(table, intents, outcomes);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!table.in_flight.empty() && std::chrono::steady_clock::now() < deadline) {
            loader.pump();
            cache.process_glb_stage(*loader.scheduler());
            cache.process_json_stage(*loader.scheduler());
            process_inflight_requests(table, &loader, &cache, outcomes);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    const DataRequestCompleted* completed(const std::string& key) const {
        for (const auto& c : outcomes.completed)
            if (c.key == key) return &c;
        return nullptr;
    }
    std::string failure(const std::string& key) const {
        for (const auto& f : outcomes.failed)
            if (f.key == key) return f.error;
        return "";
    }
};

const std::string kOriginal = VORN_ASSIMP_SAMPLES "/glTF2/BoxTextured-glTF-Binary/BoxTextured.glb";
const std::string kPacked = VORN_ASSIMP_FIXTURES "/box_meshopt.glb";

DataRequestIntent model_intent(const std::string& key, const std::string& url) {
    return {key, url, 7, DataRequestKind::Model, DataRequestPurpose::Model};
}

TEST(DataRequests, ModelAndItsMeshoptCopyCompleteAlike) {
    if (!fs::exists(kOriginal) || !fs::exists(kPacked)) GTEST_SKIP() << "no sample models";
    Frames frames;
    frames.run({model_intent("a", kOriginal), model_intent("b", kPacked)});
    const DataRequestCompleted* a = frames.completed("a");
    const DataRequestCompleted* b = frames.completed("b");
    ASSERT_TRUE(a && a->model) << frames.failure("a");
    ASSERT_TRUE(b && b->model) << frames.failure("b");
    EXPECT_EQ(a->target, 7u);
    EXPECT_EQ(assimp::model_vertex_count(*b->model), assimp::model_vertex_count(*a->model));
    const auto box_a = assimp::model_world_bounds(*a->model);
    const auto box_b = assimp::model_world_bounds(*b->model);
    ASSERT_TRUE(box_a && box_b);
    for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(box_b->min[k], box_a->min[k], 1e-3f);
        EXPECT_NEAR(box_b->max[k], box_a->max[k], 1e-3f);
    }
}

TEST(DataRequests, BrokenModelsFailWithTheirImportErrorAndOthersGoOn) {
    if (!fs::exists(kOriginal)) GTEST_SKIP() << "no sample models";
    const fs::path dir =
        fs::temp_directory_path() / ("vorn_data_requests_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::ifstream in(kOriginal, std::ios::binary);
    std::string glb{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::ofstream(dir / "truncated.glb", std::ios::binary) << glb.substr(0, glb.size() / 2);
    std::ofstream(dir / "bad.gltf", std::ios::binary)
        << "{\"asset\":{\"version\":\"2.0\"},"
           "\"buffers\":[{\"byteLength\":4,\"uri\":\"data:application/"
           "octet-stream;base64,@@@@\"}]}";
    // The sample whose buffer lies in a file beside it, without that file.
    fs::copy_file(VORN_ASSIMP_SAMPLES "/glTF2/BoxTextured-glTF/BoxTextured.gltf",
                  dir / "unbuffered.gltf");
    {
        std::ifstream embedded_in(
            VORN_ASSIMP_SAMPLES "/glTF2/BoxTextured-glTF-Embedded/BoxTextured.gltf");
        nlohmann::json embedded = nlohmann::json::parse(embedded_in, nullptr, false);
        ASSERT_TRUE(embedded.is_object());
        embedded["accessors"][1]["count"] = 100000;
        std::ofstream(dir / "overlong.gltf", std::ios::binary) << embedded.dump();
    }

    std::vector<std::string> errors;
    log::set_log_listener([&](const log::LogEntry& e) {
        if (e.level == "ERROR" && e.message.starts_with("Model load failed for "))
            errors.push_back(e.message);
    });
    Frames frames;
    frames.run(
        {model_intent("truncated", (dir / "truncated.glb").string()),
         model_intent("bad uri", (dir / "bad.gltf").string()),
         model_intent("missing", (dir / "missing.glb").string()),
         model_intent("missing buffer", (dir / "unbuffered.gltf").string()),
         model_intent("accessor past its buffer", (dir / "overlong.gltf").string()),
         model_intent("fine", kOriginal),
         {"no target", kOriginal, std::nullopt, DataRequestKind::Model, DataRequestPurpose::Model},
         {"config", kOriginal, std::nullopt, DataRequestKind::Model, DataRequestPurpose::Config}});
    fs::remove_all(dir);
    EXPECT_EQ(frames.failure("truncated").rfind("assimp could not import the model: ", 0), 0u)
        << frames.failure("truncated");
    EXPECT_EQ(frames.failure("bad uri"),
              "assimp could not import the model: buffer 0: its data URI does not decode");
    EXPECT_EQ(frames.failure("missing").rfind("FetchError(\"cannot open /", 0), 0u);
    for (const char* key : {"missing buffer", "accessor past its buffer"})
        EXPECT_EQ(frames.failure(key).rfind("assimp could not import the model: ", 0), 0u)
            << key << ": " << frames.failure(key);
    EXPECT_TRUE(frames.completed("fine"));
    log::set_log_listener(nullptr);
    // Each failed import is logged once, naming its URL and the request's key.
    ASSERT_EQ(errors.size(), 5u);
    EXPECT_EQ(std::count_if(errors.begin(), errors.end(),
                            [](const std::string& e) {
                                return e.find("truncated.glb (entity=truncated): assimp could "
                                              "not import the model: ") != std::string::npos;
                            }),
              1);
    EXPECT_EQ(frames.failure("no target"), "model request missing target entity");
    EXPECT_EQ(frames.failure("config"), "Config requests do not support model payloads.");
}

TEST(DataRequests, BytesAreFetchedOnceAndServedAgain) {
    if (!fs::exists(kOriginal)) GTEST_SKIP() << "no sample models";
    Frames frames;
    frames.run({{"first", kOriginal, std::nullopt, DataRequestKind::Bytes,
                 DataRequestPurpose::GenericData}});
    ASSERT_TRUE(frames.completed("first")) << frames.failure("first");
    ASSERT_EQ(frames.table.bytes.size(), 1u);
    EXPECT_EQ(frames.table.bytes.begin()->second->size(), fs::file_size(kOriginal));
    // A second key for the same URL is served from the store in the frame it is entered.
    DataRequestOutcomes out;
    process_request_intents(
        frames.table,
        {{"second", kOriginal, std::nullopt, DataRequestKind::Bytes, DataRequestPurpose::Video}},
        out);
    process_inflight_requests(frames.table, nullptr, nullptr, out);
    ASSERT_EQ(out.completed.size(), 1u);
    EXPECT_EQ(out.completed[0].purpose, DataRequestPurpose::Video);
    // Without a loader a new URL fails at once.
    process_request_intents(frames.table, {{"third", "elsewhere.bin"}}, out);
    process_inflight_requests(frames.table, nullptr, nullptr, out);
    ASSERT_EQ(out.failed.size(), 1u);
    EXPECT_EQ(out.failed[0].error, "BackgroundLoaderResource missing");
}

TEST(DataRequests, JsonDocumentsParseOnceAndFailuresAreRemembered) {
    const fs::path dir =
        fs::temp_directory_path() / ("vorn_json_requests_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::ofstream(dir / "good.json") << "{\"speed\": 3}\n";
    std::ofstream(dir / "bad.json") << "{\"speed\": }";
    std::ofstream(dir / "deep.json") << std::string(200, '[') << std::string(200, ']');
    Frames frames;
    auto json = [](const std::string& key, const fs::path& path) {
        return DataRequestIntent{key, path.string(), std::nullopt, DataRequestKind::Json,
                                 DataRequestPurpose::Config};
    };
    frames.run({json("good", dir / "good.json"), json("bad", dir / "bad.json"),
                json("deep", dir / "deep.json")});
    fs::remove_all(dir);
    ASSERT_TRUE(frames.completed("good")) << frames.failure("good");
    auto document = frames.cache.get_json((dir / "good.json").string());
    ASSERT_TRUE(document);
    EXPECT_EQ((**document)["speed"], 3);
    EXPECT_NE(frames.failure("bad").find("parse error"), std::string::npos)
        << frames.failure("bad");
    EXPECT_EQ(frames.failure("deep"), "JSON nesting deeper than 128 levels");
    // The failure stays with the URL: a new request for it fails at once.
    DataRequestOutcomes out;
    process_request_intents(frames.table, {json("again", dir / "bad.json")}, out);
    process_inflight_requests(frames.table, &frames.loader, &frames.cache, out);
    ASSERT_EQ(out.failed.size(), 1u);
    // Without a loader the request fails one frame later, and says why.
    AssetCache cache;
    DataRequestTable table;
    process_request_intents(table, {json("lonely", "x.json")}, out);
    process_inflight_requests(table, nullptr, &cache, out);
    EXPECT_EQ(out.failed.size(), 1u);
    process_inflight_requests(table, nullptr, &cache, out);
    ASSERT_EQ(out.failed.size(), 2u);
    EXPECT_EQ(out.failed[1].error, "FetchScheduler unavailable (cannot fetch JSON)");
}

}  // namespace
}  // namespace vorn::asset_loader

namespace vorn::asset_loader {
namespace {

TEST(ProcessedAssets, OnlyTheFirstConsumptionOfAKindAndUrlCounts) {
    ProcessedAssets processed;
    EXPECT_EQ(processed.count(ProcessedAssetKind::JsonConfig, "a.json"), 0u);
    EXPECT_TRUE(processed.mark_consumed(ProcessedAssetKind::JsonConfig, "./a.json", "first"));
    // The same URL in another spelling, then another kind of the same URL.
    EXPECT_FALSE(processed.mark_consumed(ProcessedAssetKind::JsonConfig, "/a.json", "second"));
    EXPECT_TRUE(processed.mark_consumed(ProcessedAssetKind::LoadedModelRegistry, "a.json", "x"));
    EXPECT_EQ(processed.count(ProcessedAssetKind::JsonConfig, "a.json"), 2u);
    EXPECT_EQ(processed.count(ProcessedAssetKind::LoadedModelRegistry, "a.json"), 1u);
}

TEST(ProcessedAssets, ConfigKeysOfUrls) {
    const std::pair<const char*, const char*> cases[] = {
        {"  ./config//game.json ", "config/game.json"},   {"/config/game.json", "config/game.json"},
        {"procedural://tree?seed=1", "tree?seed=1"},      {"primitives://cube", "cube"},
        {"https://host//a.json", "https://host//a.json"},
    };
    for (const auto& [url, key] : cases)
        EXPECT_EQ(config_key_for_url(url), key) << url;
}

}  // namespace
}  // namespace vorn::asset_loader

namespace vorn::asset_loader {
namespace {

TEST(CenteredModels, KeysAndTheCentringOfAModelWithAMovedRoot) {
    EXPECT_EQ(model_cache_key("./models/a.glb", false), "models/a.glb");
    EXPECT_EQ(model_cache_key("/models/a.glb", true), "centered::models/a.glb");

    assimp::ImportedModel model;
    assimp::Mat4 moved = assimp::identity_mat4();
    moved[12] = 10.0f;  // the root stands at x = 10
    assimp::Mat4 child = assimp::identity_mat4();
    child[13] = 4.0f;  // its child 4 higher
    model.node_locals = {moved, child};
    model.node_parents = {std::nullopt, 0};
    assimp::ImportedMesh mesh;
    mesh.node = 1;
    mesh.vertices.resize(2);
    mesh.vertices[0].position = {0.0f, 0.0f, 0.0f};
    mesh.vertices[1].position = {2.0f, 2.0f, 6.0f};
    model.meshes = {mesh};

    center_model_on_origin(model);
    auto box = assimp::model_world_bounds(model);
    ASSERT_TRUE(box);
    for (int axis = 0; axis < 3; ++axis) {
        EXPECT_FLOAT_EQ(box->min[axis], -box->max[axis]) << axis;
        EXPECT_GT(box->max[axis], 0.0f) << axis;
    }
    EXPECT_EQ(model.node_locals[1], child);  // only roots move
}

}  // namespace
}  // namespace vorn::asset_loader
