#pragma once
// Mesh geometry as flat number streams, the form scripts and GPU readbacks hand it over in,
// and the one step that turns such streams into a mesh blob.

#include <vorn_asset_loader/mesh_format.hpp>

#include <cstdint>
#include <optional>
#include <vector>

namespace vorn::scripting::codec {

// Lengths count numbers, not vertices: 3 per vertex for positions and normals, 2 for the UV
// sets, 4 for colours, tangents, skinning joints and weights.
struct MeshStreams {
    std::vector<float> positions, normals, uvs, colors, uvs1, tangents, joints, weights;
    std::vector<std::uint32_t> indices;
    std::vector<asset_loader::MeshSkin> skins;
};

// None when positions or indices are empty. A stream shorter than one tuple per vertex is
// dropped, as is a colour stream that is opaque white throughout. `unwrap` asks for a second
// UV set; no unwrapper is built into this engine yet, so such meshes keep none.
std::optional<asset_loader::MeshBlob> build_mesh_blob(MeshStreams streams, bool unwrap);

// The inverse for a stored mesh: its streams flattened (absent streams empty).
MeshStreams mesh_streams_of(const asset_loader::MeshBlob& mesh);

}  // namespace vorn::scripting::codec
