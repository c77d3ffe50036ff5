#pragma once
// The mesh blob "VMSH": the engine's one binary format for triangle meshes (mesh assets, the
// meshes the model importer writes, the bytes scripts encode and decode, the skeletons the rig
// builder lifts). The writer always writes version 2; the reader reads versions 1 and 2.
//
// Blobs are outside input: the reader range-checks every stream and field before touching it
// and validates the decoded mesh, so a blob either decodes whole or fails with a message.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "result/result.hpp"

namespace vorn::asset_loader {

// The asset loader's error. Every mesh blob failure is a ParseError.
struct AssetLoadError {
    enum class Kind { FetchError, ParseError, OutsideRoot };
    Kind kind = Kind::ParseError;
    std::string message;

    static AssetLoadError parse_error(std::string message);
    // "Fetch error: ...", "Parse error: ...", "Path escapes the asset root: ...".
    std::string display() const;
    // The variant name and the quoted message, e.g. ParseError(".mesh: ..."), as the script
    // bindings show it.
    std::string debug() const;
    bool operator==(const AssetLoadError&) const = default;
};

using Mat4 = std::array<float, 16>;  // column-major, acting on column vectors

// One skeleton that the per-vertex joint indices refer to. The joint, matrix, name and parent
// lists share one length, the joint count.
struct MeshSkin {
    std::vector<std::uint64_t> joints;  // joint identifiers; the blob keeps the low 32 bits
    std::vector<Mat4> inverse_bind_matrices;
    std::vector<std::string> joint_names;
    std::vector<std::int32_t> joint_parents;  // negative marks a root (-1 is written)
    std::vector<Mat4> joint_rest_locals;      // empty, or one per joint
    std::optional<std::string> name;
    bool operator==(const MeshSkin&) const = default;
};

// Four joint indices and four matching weights per vertex; weights are never renormalised.
struct MeshSkinning {
    std::vector<std::array<std::uint16_t, 4>> joints;
    std::vector<std::array<float, 4>> weights;
    bool operator==(const MeshSkinning&) const = default;
};

// A decoded mesh. An absent optional stream differs from a present, empty one.
struct MeshBlob {
    std::vector<std::array<float, 3>> positions;  // its length is the vertex count
    std::vector<std::uint32_t> indices;           // triangle list
    std::optional<std::vector<std::array<float, 3>>> normals;
    std::optional<std::vector<std::array<float, 2>>> uvs;
    std::optional<std::vector<std::array<float, 2>>> uvs1;
    std::optional<std::vector<std::array<float, 4>>> tangents;
    std::optional<std::vector<std::array<float, 4>>> colors;
    std::optional<MeshSkinning> skinning;
    std::vector<MeshSkin> skins;
    std::array<float, 3> bounds_min{};  // as stored in the blob header
    std::array<float, 3> bounds_max{};
    bool operator==(const MeshBlob&) const = default;
};

inline constexpr std::array<std::uint8_t, 4> kMeshBlobMagic = {'V', 'M', 'S', 'H'};
inline constexpr std::size_t kMeshBlobMinSize = 44;

// Encodes as version 2, packing every optional stream and quantising positions when the
// largest extent is at most kMeshQuantizeMaxExtent. Fails only when validation fails.
Result<std::vector<std::uint8_t>, AssetLoadError> encode_mesh_blob(const MeshBlob& mesh);

// Decodes a version 1 or 2 blob; bytes after the last stream are ignored.
Result<MeshBlob, AssetLoadError> decode_mesh_blob(std::span<const std::uint8_t> bytes);

// Stream lengths agree with the vertex count, skin lists agree with their joint count, skin
// parents and triangle indices are in range. The first failure is returned.
Result<void, AssetLoadError> validate_mesh_blob(const MeshBlob& mesh);

// True when some colour differs from opaque white; all-white colour streams are not kept.
bool mesh_colors_not_all_white(std::span<const std::array<float, 4>> colors);

struct PositionBounds {
    std::array<float, 3> min{};
    std::array<float, 3> max{};
};
// Per-axis minimum and maximum, NaN skipped; an empty list gives zeros.
PositionBounds mesh_position_bounds(std::span<const std::array<float, 3>> positions);

// The largest extent whose positions are stored as 16-bit values (about 32.767502).
extern const float kMeshQuantizeMaxExtent;

// Element packing shared with the GPU upload and render-stage code. Rounding is half away
// from zero; values clamp to the range; NaN stores 0.
std::uint16_t quantize_unorm16(float value, float lo, float hi);
float dequantize_unorm16(std::uint16_t q, float lo, float hi);
std::uint32_t encode_snorm8x4(const std::array<float, 4>& v);  // x in the low byte
std::array<float, 4> decode_snorm8x4(std::uint32_t packed);
std::uint32_t encode_unorm8x4(const std::array<float, 4>& v);
std::array<float, 4> decode_unorm8x4(std::uint32_t packed);

}  // namespace vorn::asset_loader
