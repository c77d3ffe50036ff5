// Mounting the compiled-in library (the leaf digests published, the blob store opened, the
// leaf reader installed); the target is under 50 ms.

#include <vorn_engine/builtin_library.hpp>

#include <benchmark/benchmark.h>

#include <filesystem>

namespace {

void BM_MountCompiledLibrary(benchmark::State& state) {
    const auto cache = std::filesystem::temp_directory_path() / "vorn_builtin_library_bench";
    vorn::engine::BuiltinLibraryOptions options;
    options.blob_cache_dir = cache;
    for (auto _ : state)
        vorn::engine::mount_builtin_library(options);
    std::filesystem::remove_all(cache);
}
BENCHMARK(BM_MountCompiledLibrary)->Unit(benchmark::kMillisecond);

}  // namespace
