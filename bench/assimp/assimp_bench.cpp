// Import of a 100k-triangle glTF through the whole importer (glTF checks, shim, scene buffer,
// conversion), directly and as a model request on the background loader (the load, the decode
// thread and the asset cache, pumped as the frame pumps them), beside the import library's own
// read of the same file with the same steps; the target is within 1.5x of the latter.
//
// All three run on one core: the process is pinned to one before any benchmark starts, so the
// loader's load and decode threads share the core that the library's read has to itself, and
// every CPU column counts the whole process. The output's context says which core.

#include <vorn_asset_loader/asset_cache.hpp>
#include <vorn_asset_loader/background_loader.hpp>
#include <vorn_assimp/import.hpp>

#include <assimp/postprocess.h>
#include <assimp/scene.h>
#include <benchmark/benchmark.h>
#include <assimp/Importer.hpp>

#include <sched.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

namespace {

using vorn::assimp::Bytes;

// A flat grid of 224 x 224 quads (100,352 triangles) as a GLB with positions and indices.
Bytes grid_glb() {
    constexpr std::uint32_t kQuads = 224, kSide = kQuads + 1;
    Bytes bin;
    auto put_f32 = [&](float v) {
        std::uint8_t b[4];
        std::memcpy(b, &v, 4);
        bin.insert(bin.end(), b, b + 4);
    };
    for (std::uint32_t y = 0; y < kSide; ++y)
        for (std::uint32_t x = 0; x < kSide; ++x) {
            put_f32(static_cast<float>(x));
            put_f32(0.0f);
            put_f32(static_cast<float>(y));
        }
    const std::size_t positions = bin.size();
    auto put_u32 = [&](std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            bin.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    };
    for (std::uint32_t y = 0; y < kQuads; ++y)
        for (std::uint32_t x = 0; x < kQuads; ++x) {
            const std::uint32_t a = y * kSide + x, b = a + 1, c = a + kSide, d = c + 1;
            for (std::uint32_t i : {a, c, b, b, c, d})
                put_u32(i);
        }
    const std::size_t indices = bin.size() - positions;
    const std::string json =
        "{\"asset\":{\"version\":\"2.0\"},\"scene\":0,\"scenes\":[{\"nodes\":[0]}],"
        "\"nodes\":[{\"mesh\":0}],\"meshes\":[{\"primitives\":[{\"attributes\":{\"POSITION\":0},"
        "\"indices\":1}]}],\"buffers\":[{\"byteLength\":" +
        std::to_string(bin.size()) +
        "}],"
        "\"bufferViews\":[{\"buffer\":0,\"byteLength\":" +
        std::to_string(positions) +
        "},"
        "{\"buffer\":0,\"byteOffset\":" +
        std::to_string(positions) + ",\"byteLength\":" + std::to_string(indices) +
        "}],\"accessors\":[{\"bufferView\":0,\"componentType\":5126,"
        "\"count\":" +
        std::to_string(kSide * kSide) +
        ",\"type\":\"VEC3\",\"min\":[0,0,0],"
        "\"max\":[" +
        std::to_string(kQuads) + ",0," + std::to_string(kQuads) +
        "]},"
        "{\"bufferView\":1,\"componentType\":5125,\"count\":" +
        std::to_string(kQuads * kQuads * 6) + ",\"type\":\"SCALAR\"}]}";
    return vorn::assimp::write_glb(json, bin);
}

const Bytes& grid() {
    static const Bytes bytes = grid_glb();
    return bytes;
}

void BM_ImportThroughTheImporter(benchmark::State& state) {
    for (auto _ : state) {
        auto model = vorn::assimp::import_model_files(grid(), "glb");
        if (!model) state.SkipWithError(model.error().message().c_str());
        benchmark::DoNotOptimize(model);
    }
}
BENCHMARK(BM_ImportThroughTheImporter)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

void BM_ImportOnTheBackgroundLoader(benchmark::State& state) {
    using namespace vorn::asset_loader;
    for (auto _ : state) {
        // A fresh loader and cache each time, so nothing is answered from an earlier load.
        BackgroundLoader loader([](const std::string&) -> vorn::Result<std::vector<std::uint8_t>> {
            return grid();
        });
        AssetCache cache;
        const std::string url = "models/grid.glb";
        cache.request_glb(url, loader.scheduler().get());
        for (;;) {
            loader.pump();
            cache.process_glb_stage(*loader.scheduler());
            if (auto model = cache.get_model(url)) {
                benchmark::DoNotOptimize(model);
                break;
            }
            if (auto failure = cache.model_failure(url)) {
                state.SkipWithError(failure->c_str());
                break;
            }
            // Pumped every millisecond, finer than any frame; spinning would take the decode
            // thread's core on a busy machine.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
}
// The decode runs off the benchmark's thread: the CPU column counts the whole process, as for
// the other two, which is what compares on a machine busy enough to stretch wall time.
BENCHMARK(BM_ImportOnTheBackgroundLoader)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();

void BM_ImportLibraryReadAlone(benchmark::State& state) {
    constexpr unsigned kSteps = aiProcess_CalcTangentSpace | aiProcess_JoinIdenticalVertices |
                                aiProcess_Triangulate | aiProcess_GenSmoothNormals |
                                aiProcess_LimitBoneWeights | aiProcess_PopulateArmatureData |
                                aiProcess_SortByPType | aiProcess_FlipUVs | aiProcess_GlobalScale |
                                aiProcess_ValidateDataStructure;
    for (auto _ : state) {
        Assimp::Importer importer;
        const aiScene* scene =
            importer.ReadFileFromMemory(grid().data(), grid().size(), kSteps, "glb");
        if (!scene) state.SkipWithError(importer.GetErrorString());
        benchmark::DoNotOptimize(scene);
    }
}
BENCHMARK(BM_ImportLibraryReadAlone)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

// Threads inherit the affinity of the thread that starts them, and the loader's threads start
// after this: the whole process runs on the core the benchmark starts on (or the one it was
// given).
std::string pin_to_one_core() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return "not pinned (affinity unknown)";
    int core = sched_getcpu();
    if (core < 0 || !CPU_ISSET(core, &allowed)) {
        core = 0;
        while (core < CPU_SETSIZE && !CPU_ISSET(core, &allowed))
            ++core;
    }
    if (core >= CPU_SETSIZE) return "not pinned (no core allowed)";
    if (CPU_COUNT(&allowed) > 1) {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(core, &one);
        if (sched_setaffinity(0, sizeof one, &one) != 0)
            return "not pinned: " + std::to_string(CPU_COUNT(&allowed)) + " cores";
    }
    return "1 (core " + std::to_string(core) +
           ") for every benchmark: the loader's load and decode threads share it, the library's "
           "read has it alone; CPU is process time";
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::AddCustomContext("cores", pin_to_one_core());
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
