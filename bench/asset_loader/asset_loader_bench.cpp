// Speed of the mesh blob on the size of a whole imported model: one million vertices with
// normals, uvs, tangents and skinning (29 bytes a vertex packed), two million triangles.

#include <benchmark/benchmark.h>

#include <cmath>

#include "vorn_asset_loader/mesh_format.hpp"

namespace {

namespace al = vorn::asset_loader;

al::MeshBlob make_mesh(std::uint32_t side) {
    al::MeshBlob mesh;
    const std::size_t n = static_cast<std::size_t>(side) * side;
    mesh.positions.reserve(n);
    auto& normals = mesh.normals.emplace();
    auto& uvs = mesh.uvs.emplace();
    auto& tangents = mesh.tangents.emplace();
    auto& skinning = mesh.skinning.emplace();
    for (std::uint32_t y = 0; y < side; ++y) {
        for (std::uint32_t x = 0; x < side; ++x) {
            const float u = static_cast<float>(x) / static_cast<float>(side - 1);
            const float v = static_cast<float>(y) / static_cast<float>(side - 1);
            mesh.positions.push_back({u * 4.0f - 2.0f, std::sin(u * 9.0f) * 0.3f, v * 4.0f});
            normals.push_back({0.0f, 1.0f, 0.0f});
            uvs.push_back({u, v});
            tangents.push_back({1.0f, 0.0f, 0.0f, 1.0f});
            skinning.joints.push_back({static_cast<std::uint16_t>(x % 60), 0, 0, 0});
            skinning.weights.push_back({0.75f, 0.25f, 0.0f, 0.0f});
        }
    }
    mesh.indices.reserve(static_cast<std::size_t>(side - 1) * (side - 1) * 6);
    for (std::uint32_t y = 0; y + 1 < side; ++y) {
        for (std::uint32_t x = 0; x + 1 < side; ++x) {
            const std::uint32_t i = y * side + x;
            for (std::uint32_t k : {i, i + 1, i + side, i + 1, i + side + 1, i + side})
                mesh.indices.push_back(k);
        }
    }
    return mesh;
}

const al::MeshBlob& million_vertex_mesh() {
    static const al::MeshBlob mesh = make_mesh(1000);
    return mesh;
}

void BM_EncodeMillionVertices(benchmark::State& state) {
    const al::MeshBlob& mesh = million_vertex_mesh();
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto blob = al::encode_mesh_blob(mesh);
        if (!blob.ok()) state.SkipWithError(blob.error().message.c_str());
        bytes = blob->size();
        benchmark::DoNotOptimize(blob);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_EncodeMillionVertices)->Unit(benchmark::kMillisecond);

void BM_DecodeMillionVertices(benchmark::State& state) {
    const auto blob = al::encode_mesh_blob(million_vertex_mesh());
    for (auto _ : state) {
        auto mesh = al::decode_mesh_blob(*blob);
        if (!mesh.ok()) state.SkipWithError(mesh.error().message.c_str());
        benchmark::DoNotOptimize(mesh);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * blob->size()));
}
BENCHMARK(BM_DecodeMillionVertices)->Unit(benchmark::kMillisecond);

}  // namespace
