#pragma once
// The engine-side model every import returns. Matrices are column-major 4x4 floats
// (translation in elements 12, 13, 14); nothing here changes units, axes or handedness.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vorn::assimp {

using Mat4 = std::array<float, 16>;

Mat4 identity_mat4();

struct ImportedTexture {
    std::vector<std::uint8_t> pixels;  // RGBA8, rows top to bottom
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint64_t content_hash = 0;
    bool operator==(const ImportedTexture&) const = default;
};

// Wraps decoded RGBA8 pixels; the hash covers the size and the bytes so equal images share it.
ImportedTexture texture_from_rgba8(std::uint32_t width, std::uint32_t height,
                                   std::vector<std::uint8_t> rgba);

struct ImportedVertex {
    std::array<float, 3> position{};
    std::array<float, 3> normal{0.0f, 1.0f, 0.0f};
    std::array<float, 2> uv{};
    std::array<std::uint16_t, 4> joints{};
    std::array<float, 4> weights{};
    std::uint32_t node = 0;
    std::array<float, 4> tangent{0.0f, 0.0f, 0.0f, 1.0f};
    std::array<float, 2> uv1{};
    std::array<float, 4> color{1.0f, 1.0f, 1.0f, 1.0f};
    bool operator==(const ImportedVertex&) const = default;
};

struct MorphTarget {
    std::vector<std::array<float, 3>> positions;
    std::vector<std::array<float, 3>> normals;
};

using TextureSlots = std::map<std::string, ImportedTexture>;

struct ImportedMesh {
    std::optional<std::uint64_t> material;
    std::vector<ImportedVertex> vertices;
    std::vector<std::uint32_t> indices;
    std::vector<MorphTarget> morph_targets;
    TextureSlots textures;
    std::uint64_t node = 0;
    std::uint32_t first_index = 0;
    std::uint32_t index_count = 0;
};

struct ImportedMaterial {
    std::string name;
    std::string alpha_mode = "OPAQUE";
    TextureSlots textures;
    std::array<float, 4> base_color{1.0f, 1.0f, 1.0f, 1.0f};
    float metallic = 0.0f;
    float roughness = 1.0f;
    std::array<float, 3> emissive{};
    float alpha_cutoff = 0.5f;
    bool double_sided = false;
};

struct ImportedSkin {
    std::vector<std::uint64_t> joint_nodes;
    std::vector<Mat4> inverse_binds;
    std::vector<std::string> joint_names;
    std::vector<std::int32_t> joint_parents;  // -1 for a root joint
    std::vector<Mat4> rest_locals;            // relative to the parent joint
    std::optional<std::string> label;
};

enum class ChannelPath : std::uint8_t { Translation = 0, Rotation = 1, Scale = 2 };
enum class ChannelInterpolation : std::uint8_t { Linear = 0 };

struct ImportedChannel {
    std::vector<float> times;
    std::vector<float> values;  // 3 per key, 4 (x, y, z, w) for rotations
    std::uint64_t target = 0;
    ChannelPath path = ChannelPath::Translation;
    ChannelInterpolation interpolation = ChannelInterpolation::Linear;
};

struct ImportedAnimation {
    std::string name;
    std::vector<ImportedChannel> channels;
    float duration = 0.0f;
};

struct ImportedLight {
    std::string kind;  // "directional", "point" or "spot"
    std::string name;
    std::optional<float> range;
    std::uint64_t node = 0;
    std::array<float, 3> color{};
    float intensity = 1.0f;
};

// Gaussian splats never come out of a model import; the list stays empty.
struct SplatCloud {};

struct ReservedParams {
    float a = 1.0f;
    std::array<float, 3> b{};
    float c = 1.0f;
};

struct ImportedModel {
    std::vector<ImportedMesh> meshes;
    std::vector<std::uint64_t> mesh_nodes;
    std::vector<Mat4> node_locals;
    std::vector<std::optional<std::uint64_t>> node_parents;
    std::vector<std::string> node_names;
    std::vector<ImportedTexture> textures;
    std::vector<ImportedSkin> skins;
    std::vector<ImportedAnimation> animations;
    std::vector<SplatCloud> splats;
    std::vector<ImportedMaterial> materials;
    std::vector<ImportedLight> lights;
    ReservedParams reserved_params;
};

struct ModelBox {
    std::array<float, 3> min{};
    std::array<float, 3> max{};
};
// The box of every vertex placed by its mesh's node (parents followed); none without vertices.
std::optional<ModelBox> model_world_bounds(const ImportedModel& model);
std::size_t model_vertex_count(const ImportedModel& model);

}  // namespace vorn::assimp
