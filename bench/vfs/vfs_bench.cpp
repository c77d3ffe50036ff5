// Reading cached blobs: the store's synchronous read (which verifies the bytes against their
// digest), a fetch that hits the cache, and the scene VFS read of a manifest-backed file; and,
// as the yardstick they are held to, hashing the same 1 MiB in memory. A read costs at least
// its hash, so each read reports `of_sha256`: its throughput as a share of the hash's, both
// measured in this process in CPU time (1.0 would be a read that costs nothing but the hash).

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <future>
#include <vector>

#include "vorn_persistence_core/blob_provider.hpp"
#include "vorn_persistence_core/ids.hpp"
#include "vorn_vfs/blob_store.hpp"
#include "vorn_vfs/scene_vfs.hpp"

namespace {

using namespace vorn;

class NoProvider : public persistence::BlobProvider {
  public:
    std::future<persistence::BlobAnswer> fetch(std::string digest) const override {
        std::promise<persistence::BlobAnswer> answer;
        answer.set_value(err(persistence::BlobProviderError::not_found(std::move(digest))));
        return answer.get_future();
    }
};

struct CachedBlob {
    std::filesystem::path root;
    std::shared_ptr<vfs::BlobStore> store;
    std::string digest;

    CachedBlob() {
        root = std::filesystem::temp_directory_path() /
               ("vorn-vfs-bench-" + std::to_string(::getpid()));
        store = *vfs::BlobStore::open(root, std::make_shared<NoProvider>());
        fs::Bytes bytes(1 << 20);
        for (std::size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<std::uint8_t>(i * 131 + 7);
        digest = *store->put(bytes);
    }
    ~CachedBlob() {
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }
};

CachedBlob& blob() {
    static CachedBlob b;
    return b;
}

// CPU seconds of one SHA-256 of the blob's bytes, measured once (the median of a few runs).
double sha256_seconds() {
    static const double seconds = [] {
        fs::Bytes bytes(1 << 20);
        for (std::size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<std::uint8_t>(i * 131 + 7);
        std::vector<double> runs;
        for (int run = 0; run < 9; ++run) {
            const std::clock_t begun = std::clock();
            constexpr int kHashes = 64;
            for (int i = 0; i < kHashes; ++i) {
                auto digest = persistence::sha256_digest(bytes);
                benchmark::DoNotOptimize(digest);
            }
            runs.push_back(static_cast<double>(std::clock() - begun) / CLOCKS_PER_SEC / kHashes);
        }
        std::sort(runs.begin(), runs.end());
        return runs[runs.size() / 2];
    }();
    return seconds;
}

// A read's CPU time per iteration against the hash's; benchmark's own clock for the read.
void report_against_sha256(benchmark::State& state, std::clock_t begun) {
    const double per_read = static_cast<double>(std::clock() - begun) / CLOCKS_PER_SEC /
                            std::max<double>(1.0, static_cast<double>(state.iterations()));
    state.counters["of_sha256"] = per_read > 0 ? sha256_seconds() / per_read : 0.0;
}

void BM_Sha256_1MiB(benchmark::State& state) {
    fs::Bytes bytes(1 << 20);
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<std::uint8_t>(i * 131 + 7);
    for (auto _ : state) {
        auto digest = persistence::sha256_digest(bytes);
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * (1 << 20));
}
BENCHMARK(BM_Sha256_1MiB);

void BM_ReadCached1MiB(benchmark::State& state) {
    auto& b = blob();
    sha256_seconds();
    const std::clock_t begun = std::clock();
    for (auto _ : state) {
        auto bytes = b.store->read_cached(b.digest);
        benchmark::DoNotOptimize(bytes);
    }
    report_against_sha256(state, begun);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * (1 << 20));
}
BENCHMARK(BM_ReadCached1MiB);

void BM_FetchCacheHit1MiB(benchmark::State& state) {
    auto& b = blob();
    sha256_seconds();
    const std::clock_t begun = std::clock();
    for (auto _ : state) {
        auto bytes = b.store->fetch(b.digest);
        benchmark::DoNotOptimize(bytes);
    }
    report_against_sha256(state, begun);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * (1 << 20));
}
BENCHMARK(BM_FetchCacheHit1MiB);

void BM_SceneVfsReadManifestBacked1MiB(benchmark::State& state) {
    auto& b = blob();
    auto scene = std::make_shared<vfs::SceneVfs>();
    scene->set_blob_store(b.store);
    auto view = std::make_shared<vfs::LockedManifestView>();
    vfs::ViewEntry row;
    row.path = "/vorn/source/big.bin";
    row.asset_guid = "00000000-0000-4000-8000-000000000001";
    row.checksum = b.digest;
    row.kind = "bin";
    row.blob_sha256 = b.digest;
    row.size_bytes = 1 << 20;
    view->view.apply({vfs::DeltaEvent::Op::Insert, 1, row});
    scene->set_manifest_view(view);
    sha256_seconds();
    const std::clock_t begun = std::clock();
    for (auto _ : state) {
        auto bytes = scene->read("/vorn/source/big.bin");
        benchmark::DoNotOptimize(bytes);
    }
    report_against_sha256(state, begun);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * (1 << 20));
}
BENCHMARK(BM_SceneVfsReadManifestBacked1MiB);

}  // namespace
