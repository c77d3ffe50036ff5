// Sealing and opening a world pack of 1,000 small files.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "vorn_pack/pack.hpp"
#include "vorn_pack/write.hpp"
#include "vorn_persistence_core/kind.hpp"

namespace {

using namespace vorn;
using namespace vorn::pack;

constexpr int kFiles = 1000;

// Small script-like files, each different, 200 to 2,000 bytes.
PackContents small_world() {
    PackContents contents;
    contents.world_guid = "7a5e1f90-d34b-4c28-a107-b69c4f5523e8";
    contents.source = PondrakeSource{"01ARZ3NDEKTSV4RRFFQ69G5FAV"};
    contents.engine_min_version = "0.1.0";
    for (int i = 0; i < kFiles; ++i) {
        std::string text = "-- module " + std::to_string(i) + "\nlocal M = {}\n";
        // The target size cycles with i: file 0 aims at 200 bytes, file 1 at 237, file 49 at 213
        // (1813 % 1800 = 13). The loop stops at the first line that reaches the target, so a file
        // may run past it by part of a line.
        while (text.size() < 200u + static_cast<unsigned>(i * 37 % 1800)) {
            // The current length serves as the function's number; it grows with every line, so
            // names never repeat within a file.
            text += "function M.f" + std::to_string(text.size()) + "(x) return x * " +
                    std::to_string(i) + " end\n";
        }
        Bytes bytes(text.begin(), text.end());
        persistence::ManifestEntry e;
        e.path = "/vorn/source/scripts/m" + std::to_string(i) + ".luau";
        e.asset_guid = persistence::asset_guid_from_path(e.path);
        e.checksum = persistence::sha256_hex(bytes);
        e.kind = persistence::kind_from_path(e.path);
        // One digest serves as both checksum and blob key; the read benchmark later asks for blobs
        // by it.
        e.blob_sha256 = e.checksum;
        // The size must be taken before the bytes are moved out below. Entries and blobs are
        // pushed together, so entry i describes blob i.
        e.size_bytes = bytes.size();
        e.is_text = true;
        contents.entries.push_back(std::move(e));
        contents.blobs.push_back(std::move(bytes));
    }
    return contents;
}

// The public key is computed from the secret, and members initialise in declaration order, so the
// secret must stay first.
struct Keys {
    Key32 secret = random_key();
    Key32 public_key = x25519_public_key(secret);
};

void BM_SealPack(benchmark::State& state) {
    Keys keys;
    PackContents contents = small_world();
    const int level = static_cast<int>(state.range(0));
    // Holds the size of the last pack sealed, reported so that the two compression levels can be
    // compared by size as well as by time.
    std::size_t size = 0;
    for (auto _ : state) {
        auto packed = seal_pack(contents, keys.public_key, level);
        size = packed->size();
        benchmark::DoNotOptimize(packed);
    }
    state.counters["pack_bytes"] = static_cast<double>(size);
    state.SetItemsProcessed(state.iterations() * kFiles);
}
BENCHMARK(BM_SealPack)->Arg(kPackZstdLevel)->Arg(3)->Unit(benchmark::kMillisecond);

// A sealed pack on disk, shared by the open and read benchmarks.
struct PackOnDisk {
    // The pack is sealed to this pair's public key and opened with its secret, so the keys must
    // live as long as the file.
    Keys keys;
    std::string path;
    std::vector<std::string> digests;
    PackOnDisk() {
        PackContents contents = small_world();
        for (const auto& e : contents.entries)
            digests.push_back(e.blob_sha256->str());
        Bytes packed = seal_pack(contents, keys.public_key).value();
        // The process id keeps benchmark processes running at the same time from overwriting each
        // other's pack.
        path = (std::filesystem::temp_directory_path() /
                ("vorn_pack_bench_" + std::to_string(::getpid()) + ".vpack"))
                   .string();
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before a benchmark opens it.
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(packed.data()),
                   static_cast<std::streamsize>(packed.size()));
    }
    ~PackOnDisk() { std::filesystem::remove(path); }
};

// Built on the first call, which both callers make before their timed loop, so sealing and writing
// never count towards their times. The file is removed when the static is destroyed at exit.
PackOnDisk& pack_on_disk() {
    static PackOnDisk p;
    return p;
}

void BM_OpenPack(benchmark::State& state) {
    auto& disk = pack_on_disk();
    for (auto _ : state) {
        // Opening the file is timed together with opening the pack, and nothing is carried over
        // between iterations.
        auto opened = open_pack(PackFile::open(disk.path).value(), disk.keys.secret);
        if (!opened) state.SkipWithError(opened.error().message().c_str());
        benchmark::DoNotOptimize(opened);
    }
    state.SetItemsProcessed(state.iterations() * kFiles);
}
BENCHMARK(BM_OpenPack)->Unit(benchmark::kMillisecond);

// Each iteration opens the pack anew and then reads all 1,000 blobs by digest, so subtracting the
// time of BM_OpenPack leaves roughly the cost of the reads.
void BM_OpenPackAndReadEveryBlob(benchmark::State& state) {
    auto& disk = pack_on_disk();
    for (auto _ : state) {
        auto opened = open_pack(PackFile::open(disk.path).value(), disk.keys.secret);
        for (const auto& sha : disk.digests) {
            auto bytes = opened->pack->read_blob(sha);
            if (!bytes) state.SkipWithError(bytes.error().message().c_str());
            benchmark::DoNotOptimize(bytes);
        }
    }
    state.SetItemsProcessed(state.iterations() * kFiles);
}
BENCHMARK(BM_OpenPackAndReadEveryBlob)->Unit(benchmark::kMillisecond);

}  // namespace
