// Speed of the scripts' mesh and texture blob roads: a million-vertex mesh from flat streams
// to a blob and back to streams, and a 2048 x 2048 texture from pixels to a blob with its mip
// chain and back to the base level.

#include <benchmark/benchmark.h>

#include <cmath>

#include "vorn_scripting/codec/mesh_streams.hpp"
#include "vorn_scripting/codec/texture_options.hpp"

namespace {

namespace codec = vorn::scripting::codec;
namespace al = vorn::asset_loader;

codec::MeshStreams make_streams(std::uint32_t side) {
    codec::MeshStreams s;
    const std::size_t n = static_cast<std::size_t>(side) * side;
    s.positions.reserve(n * 3);
    s.normals.reserve(n * 3);
    s.uvs.reserve(n * 2);
    for (std::uint32_t y = 0; y < side; ++y) {
        for (std::uint32_t x = 0; x < side; ++x) {
            const float u = static_cast<float>(x) / static_cast<float>(side - 1);
            const float v = static_cast<float>(y) / static_cast<float>(side - 1);
            s.positions.insert(s.positions.end(),
                               {u * 4.0f - 2.0f, std::sin(u * 9.0f) * 0.3f, v * 4.0f});
            s.normals.insert(s.normals.end(), {0.0f, 1.0f, 0.0f});
            s.uvs.insert(s.uvs.end(), {u, v});
        }
    }
    for (std::uint32_t y = 0; y + 1 < side; ++y)
        for (std::uint32_t x = 0; x + 1 < side; ++x) {
            const std::uint32_t i = y * side + x;
            s.indices.insert(s.indices.end(), {i, i + 1, i + side, i + 1, i + side + 1, i + side});
        }
    return s;
}

const codec::MeshStreams& million_vertex_streams() {
    static const codec::MeshStreams streams = make_streams(1000);
    return streams;
}

void BM_MeshStreamsToBlob(benchmark::State& state) {
    const auto& streams = million_vertex_streams();
    for (auto _ : state) {
        auto mesh = codec::build_mesh_blob(streams, false);
        auto blob = al::encode_mesh_blob(*mesh);
        if (!blob.ok()) state.SkipWithError(blob.error().message.c_str());
        benchmark::DoNotOptimize(blob);
    }
}
BENCHMARK(BM_MeshStreamsToBlob)->Unit(benchmark::kMillisecond);

void BM_MeshBlobToStreams(benchmark::State& state) {
    const auto blob =
        al::encode_mesh_blob(*codec::build_mesh_blob(million_vertex_streams(), false));
    for (auto _ : state) {
        auto mesh = al::decode_mesh_blob(*blob);
        if (!mesh.ok()) state.SkipWithError(mesh.error().message.c_str());
        auto streams = codec::mesh_streams_of(*mesh);
        benchmark::DoNotOptimize(streams);
    }
}
BENCHMARK(BM_MeshBlobToStreams)->Unit(benchmark::kMillisecond);

// The blob codec alone, without the flat streams on either side.
void BM_MeshBlobEncode(benchmark::State& state) {
    const auto mesh = *codec::build_mesh_blob(million_vertex_streams(), false);
    for (auto _ : state) {
        auto blob = al::encode_mesh_blob(mesh);
        if (!blob.ok()) state.SkipWithError(blob.error().message.c_str());
        benchmark::DoNotOptimize(blob);
    }
}
BENCHMARK(BM_MeshBlobEncode)->Unit(benchmark::kMillisecond);

void BM_MeshBlobDecode(benchmark::State& state) {
    const auto blob =
        al::encode_mesh_blob(*codec::build_mesh_blob(million_vertex_streams(), false));
    for (auto _ : state) {
        auto mesh = al::decode_mesh_blob(*blob);
        if (!mesh.ok()) state.SkipWithError(mesh.error().message.c_str());
        benchmark::DoNotOptimize(mesh);
    }
}
BENCHMARK(BM_MeshBlobDecode)->Unit(benchmark::kMillisecond);

std::vector<std::uint8_t> texture_pixels() {
    std::vector<std::uint8_t> rgba(2048u * 2048u * 4u);
    for (std::size_t i = 0; i < rgba.size(); ++i)
        rgba[i] = static_cast<std::uint8_t>((i * 2654435761u) >> 24);
    return rgba;
}

void BM_TextureToBlobWithMips(benchmark::State& state) {
    const auto rgba = texture_pixels();
    vorn::texture::TextureEncodeOptions options;
    options.format = vorn::texture::TextureFormat::Rgba8UnormSrgb;
    options.generate_mipmaps = true;
    for (auto _ : state) {
        auto blob = vorn::texture::encode_rgba_texture_blob(rgba, 2048, 2048, options);
        benchmark::DoNotOptimize(blob);
    }
}
BENCHMARK(BM_TextureToBlobWithMips)->Unit(benchmark::kMillisecond);

void BM_TextureBlobToPixels(benchmark::State& state) {
    vorn::texture::TextureEncodeOptions options;
    options.generate_mipmaps = true;
    const auto blob =
        *vorn::texture::encode_rgba_texture_blob(texture_pixels(), 2048, 2048, options);
    for (auto _ : state) {
        auto decoded = vorn::scripting::decode_texture_base_level(blob);
        if (!decoded.ok()) state.SkipWithError(decoded.error().c_str());
        benchmark::DoNotOptimize(decoded);
    }
}
BENCHMARK(BM_TextureBlobToPixels)->Unit(benchmark::kMillisecond);

}  // namespace
