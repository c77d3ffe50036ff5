/*
 * Converts between the flat float lists that scripts exchange and the per-vertex arrays of a
 * MeshBlob. build_mesh_blob takes its vertex count from the positions and measures the other
 * vertex streams against it; mesh_streams_of goes the other way and flattens what the mesh holds.
 * A stream too short for the vertex count is treated as absent rather than as an error, so only
 * missing positions or indices make a build fail. Neither direction keeps shared state.
 */
#include "vorn_scripting/codec/mesh_streams.hpp"

#include <cmath>

namespace vorn::scripting::codec {
namespace {

using asset_loader::MeshBlob;

// Groups a flat list into N-float tuples for exactly count vertices. For 3 vertices and N = 2 it
// needs 6 floats: 5 give no stream at all, while 7 give three pairs and the last float is ignored.
template <std::size_t N>
std::optional<std::vector<std::array<float, N>>> tuples(const std::vector<float>& flat,
                                                        std::size_t count) {
    if (flat.size() < count * N) return std::nullopt;
    std::vector<std::array<float, N>> out(count);
    for (std::size_t v = 0; v < count; ++v)
        for (std::size_t c = 0; c < N; ++c)
            out[v][c] = flat[v * N + c];
    return out;
}

// Cuts the fraction and clamps to 0..65535 before the cast, which would be undefined outside that
// range. NaN fails the comparison and becomes 0.
std::uint16_t joint_index(float value) {
    if (!(value > 0)) return 0;
    if (value >= 65535.0f) return 65535;
    return static_cast<std::uint16_t>(value);
}

// An absent stream leaves the output empty, the form build_mesh_blob reads back as absent for a
// mesh that has vertices.
template <std::size_t N>
void flatten(const std::optional<std::vector<std::array<float, N>>>& stream,
             std::vector<float>& out) {
    if (!stream) return;
    out.reserve(stream->size() * N);
    for (const auto& tuple : *stream)
        out.insert(out.end(), tuple.begin(), tuple.end());
}

}  // namespace

std::optional<MeshBlob> build_mesh_blob(MeshStreams streams, bool /*unwrap*/) {
    if (streams.positions.empty() || streams.indices.empty()) return std::nullopt;
    // The division drops an incomplete last vertex: 7 position floats make 2 vertices. The
    // dereference below relies on it, since count * 3 can never exceed the list.
    const std::size_t count = streams.positions.size() / 3;
    MeshBlob mesh;
    mesh.positions = *tuples<3>(streams.positions, count);
    mesh.indices = std::move(streams.indices);
    mesh.normals = tuples<3>(streams.normals, count);
    mesh.uvs = tuples<2>(streams.uvs, count);
    mesh.colors = tuples<4>(streams.colors, count);
    // Colours that change nothing are not kept, so a mesh given only white comes out without a
    // colour stream.
    if (mesh.colors && !asset_loader::mesh_colors_not_all_white(*mesh.colors)) mesh.colors.reset();
    mesh.tangents = tuples<4>(streams.tangents, count);
    auto joints = tuples<4>(streams.joints, count);
    auto weights = tuples<4>(streams.weights, count);
    // Skinning needs both halves; if either joints or weights is missing or too short, neither is
    // kept.
    if (joints && weights) {
        asset_loader::MeshSkinning skinning;
        skinning.joints.resize(count);
        for (std::size_t v = 0; v < count; ++v)
            for (std::size_t c = 0; c < 4; ++c)
                skinning.joints[v][c] = joint_index((*joints)[v][c]);
        skinning.weights = std::move(*weights);
        mesh.skinning = std::move(skinning);
    }
    mesh.uvs1 = tuples<2>(streams.uvs1, count);
    mesh.skins = std::move(streams.skins);
    // Bounds come from the grouped positions, so floats dropped as an incomplete vertex do not
    // count.
    const auto bounds = asset_loader::mesh_position_bounds(mesh.positions);
    mesh.bounds_min = bounds.min;
    mesh.bounds_max = bounds.max;
    return mesh;
}

MeshStreams mesh_streams_of(const MeshBlob& mesh) {
    MeshStreams out;
    out.positions.reserve(mesh.positions.size() * 3);
    for (const auto& p : mesh.positions)
        out.positions.insert(out.positions.end(), p.begin(), p.end());
    out.indices = mesh.indices;
    flatten(mesh.normals, out.normals);
    flatten(mesh.uvs, out.uvs);
    flatten(mesh.colors, out.colors);
    flatten(mesh.uvs1, out.uvs1);
    flatten(mesh.tangents, out.tangents);
    // Joint indices are at most 65535, which a float holds exactly, so they survive the trip
    // through the flat list unchanged.
    if (mesh.skinning) {
        for (const auto& j : mesh.skinning->joints)
            for (auto index : j)
                out.joints.push_back(static_cast<float>(index));
        for (const auto& w : mesh.skinning->weights)
            out.weights.insert(out.weights.end(), w.begin(), w.end());
    }
    out.skins = mesh.skins;
    return out;
}

}  // namespace vorn::scripting::codec
