// Reading cached blobs: the store's synchronous read (which verifies the bytes against their
// digest), a fetch that hits the cache, and the scene VFS read of a manifest-backed file.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <future>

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

void BM_ReadCached1MiB(benchmark::State& state) {
    auto& b = blob();
    for (auto _ : state) {
        auto bytes = b.store->read_cached(b.digest);
        benchmark::DoNotOptimize(bytes);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * (1 << 20));
}
BENCHMARK(BM_ReadCached1MiB);

void BM_FetchCacheHit1MiB(benchmark::State& state) {
    auto& b = blob();
    for (auto _ : state) {
        auto bytes = b.store->fetch(b.digest);
        benchmark::DoNotOptimize(bytes);
    }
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
    for (auto _ : state) {
        auto bytes = scene->read("/vorn/source/big.bin");
        benchmark::DoNotOptimize(bytes);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * (1 << 20));
}
BENCHMARK(BM_SceneVfsReadManifestBacked1MiB);

}  // namespace
