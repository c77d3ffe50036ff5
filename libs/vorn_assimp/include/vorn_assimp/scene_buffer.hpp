#pragma once
// The byte format between the import shim and the importer: only what the engine uses of an
// imported scene, little-endian, unpadded, lists and strings prefixed by a u64 count.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <result/result.hpp>

namespace vorn::assimp {

inline constexpr std::uint32_t kSceneBufferVersion = 2;

struct TexturePath {
    std::string path;
    bool operator==(const TexturePath&) const = default;
};
struct TextureEmbedded {
    std::uint32_t index = 0;
    bool operator==(const TextureEmbedded&) const = default;
};
using SceneTextureRef = std::variant<TexturePath, TextureEmbedded>;

struct SceneVertexWeight {
    std::uint32_t vertex_id = 0;
    float weight = 0.0f;
};
struct SceneBone {
    std::string name;
    std::array<float, 16> offset_matrix{};  // row by row, as the import library stores it
    std::vector<SceneVertexWeight> weights;
};
struct SceneMesh {
    std::vector<std::array<float, 3>> positions;
    std::vector<std::array<float, 3>> normals;
    std::vector<std::array<float, 4>> tangents;
    std::vector<std::vector<std::array<float, 2>>> uv_channels;
    std::vector<std::array<float, 4>> colors;
    std::vector<std::uint32_t> indices;
    std::uint32_t material_index = 0;
    std::vector<SceneBone> bones;
};
struct SceneMaterial {
    std::string name;
    std::array<float, 4> base_color{1.0f, 1.0f, 1.0f, 1.0f};
    float metallic_factor = 0.0f;
    float roughness_factor = 1.0f;
    std::array<float, 3> emissive{};
    std::optional<SceneTextureRef> base_color_texture;
    std::optional<SceneTextureRef> metallic_roughness_texture;
    std::optional<SceneTextureRef> normal_texture;
    std::optional<SceneTextureRef> emissive_texture;
    std::optional<SceneTextureRef> occlusion_texture;
};
struct SceneNode {
    std::string name;
    std::array<float, 16> transform{};  // row by row
    std::vector<std::uint32_t> meshes;
    std::vector<std::uint32_t> children;
};
struct SceneVectorKey {
    float time = 0.0f;
    std::array<float, 3> value{};
};
struct SceneQuatKey {
    float time = 0.0f;
    std::array<float, 4> value{};  // x, y, z, w
};
struct SceneAnimChannel {
    std::string node_name;
    std::vector<SceneVectorKey> position_keys;
    std::vector<SceneQuatKey> rotation_keys;
    std::vector<SceneVectorKey> scale_keys;
};
struct SceneAnimation {
    std::string name;
    float duration = 0.0f;  // seconds
    std::vector<SceneAnimChannel> channels;
};
struct SceneEmbeddedTexture {
    std::string name;
    std::vector<std::uint8_t> data;
};
struct SceneLight {
    std::string name;
    std::uint32_t kind = 0;
    std::array<float, 3> color{};
    std::array<float, 3> attenuation{};
    float inner_cone = 0.0f;
    float outer_cone = 0.0f;
};

struct AssimpScene {
    std::uint32_t version = kSceneBufferVersion;
    std::vector<SceneMesh> meshes;
    std::vector<SceneMaterial> materials;
    std::vector<SceneNode> nodes;  // pre-order, 0 is the root
    std::vector<SceneAnimation> animations;
    std::vector<SceneEmbeddedTexture> embedded_textures;
    std::vector<SceneLight> lights;
};

std::vector<std::uint8_t> encode_scene_buffer(const AssimpScene& scene);
// The same bytes in one block from the standard allocator (`std::free` releases it), measured
// first and then written in place, so that a large scene is not built up and copied again;
// null when the block cannot be had. `size` receives the length.
std::uint8_t* encode_scene_buffer_block(const AssimpScene& scene, std::size_t& size);
// The whole buffer in one pass; the error names where it broke. The version is not checked.
Result<AssimpScene> decode_scene_buffer(const std::uint8_t* data, std::size_t size);

}  // namespace vorn::assimp
