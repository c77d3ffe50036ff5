#pragma once
// The loaded models, by store key: what the renderer draws, what bounds and collider shapes
// are measured from and where skinned joints get their rest pose. Loader threads fill the
// store while the main thread reads it, so it is held behind one mutex.
//
// A store key is a mesh name (the mesh asset's guid), or "centered::" followed by it for an
// import centred on its origin.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include "vorn_engine/arc_mutex_resource.hpp"

namespace vorn::engine {

struct ModelBounds {
    glm::vec3 min{0.0f};
    glm::vec3 max{0.0f};
};

struct ModelNode {
    std::string name;
    glm::mat4 local{1.0f};              // relative to the parent node
    std::optional<std::size_t> parent;  // none for a root
};

// A blend-shape target: what it adds to each vertex at full weight. Either list may be shorter
// than the mesh's vertices; the vertices past it move by nothing.
struct MorphTarget {
    std::vector<glm::vec3> position_deltas;
    std::vector<glm::vec3> normal_deltas;
};

struct ModelMesh {
    std::optional<std::size_t> node;     // the node that places it; none: model space
    std::vector<glm::vec3> positions;    // vertex positions in the node's space
    std::vector<std::uint32_t> indices;  // triangle list
    // Per-vertex attributes parallel to `positions`; empty when the source had none.
    std::vector<glm::vec3> normals;
    std::vector<glm::vec2> uvs;
    std::vector<glm::vec2> lightmap_uvs;  // the second UV set
    std::vector<glm::vec4> colors;
    // Skin influences (four joints of the model's first skin and their weights); empty for a
    // mesh that is not skinned.
    std::vector<std::array<std::uint16_t, 4>> joints;
    std::vector<glm::vec4> weights;
    std::vector<MorphTarget> morph_targets;  // in the node's space, like the positions
    bool skinned() const { return !weights.empty(); }
};

// A skin's joints in joint order; the lists run in parallel and may be shorter than `joints`.
struct ModelSkin {
    std::vector<std::size_t> joints;       // node index of each joint
    std::vector<glm::mat4> bind_matrices;  // each joint's model-space matrix in the bind pose
    std::vector<std::string> joint_names;
    std::vector<std::int32_t> joint_parents;  // index into `joints`, -1 for a root
};

struct Model {
    std::vector<ModelNode> nodes;
    std::optional<std::vector<std::size_t>> node_order;  // parents before children, when known
    std::vector<ModelMesh> meshes;
    std::optional<ModelBounds> stored_bounds;    // measured at import
    std::optional<ModelBounds> fallback_bounds;  // for a model without vertices
    std::vector<ModelSkin> skins;
    // The import normalisation that fitted the model to the engine's unit; showing it at its
    // original size undoes it by a scale of 1 / scale followed by a move by the offset.
    float normalization_scale = 1.0f;
    glm::vec3 normalization_offset{0.0f};
    // A script filed it: its read-backs and vertex dispatches address its vertices as the
    // standard 92-byte records and must read back the bytes written, so no upload packs them.
    bool keeps_standard_vertices = false;

    // The stored bounds; else the box of every vertex placed by its node; else the fallback.
    std::optional<ModelBounds> bounds() const;
    // The node's model-space matrix; the identity for an index beyond the node list.
    glm::mat4 node_matrix(std::size_t node) const;
};

// Every node's model-space matrix from the given locals (one per node) and the model's parent
// links: a root keeps its local, a child is its parent's global times its own local. Follows
// the model's node order when it has one; a parent link that loops is treated as a root.
std::vector<glm::mat4> global_node_transforms(const Model& model,
                                              const std::vector<glm::mat4>& locals);

// The skinning matrix of each joint of `skin`: the world matrix of its node in `nodes` (the
// identity past them) times its inverse bind (the identity without a bind matrix).
std::vector<glm::mat4> skin_joint_matrices(const ModelSkin& skin,
                                           const std::vector<glm::mat4>& nodes);

using ModelMap = std::unordered_map<std::string, Model>;

// The world resource; copies share one map.
struct ModelStore : ArcMutexResource<ModelMap> {};

// The model under exactly this key (letter case counts), or null.
const Model* model_map_get(const ModelMap& models, std::string_view key);

}  // namespace vorn::engine
