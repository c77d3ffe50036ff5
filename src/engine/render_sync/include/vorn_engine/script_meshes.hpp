#pragma once
// The render side of the scripts' GPU meshes: what `__meshgpu` queued during the frame is
// carried out here. A script mesh joins the world's loaded models under its guid, so a mesh
// instance naming the guid draws it (the renderer uploads it with the next frame, and again
// after a replacement); the blob it was filed from is kept beside it for the skins the GPU
// does not hold. Buffer and cluster meshes are filed among the models too, so whatever asks
// whether a mesh exists, or how large it is, finds them.

#include <vorn_asset_loader/mesh_format.hpp>
#include <vorn_scripting/codec/cluster_blob.hpp>
#include <vorn_scripting/codec/mesh_stores.hpp>

#include "vorn_engine/compute_command.hpp"
#include "vorn_engine/render_scene.hpp"

#include <ecs/world.hpp>

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

namespace vorn::engine {

struct ScriptMeshSources {
    std::unordered_map<std::string, asset_loader::MeshBlob> meshes;
};

// Meshes drawn from a script's compute buffers, bound by name: the buffers may be rewritten
// every frame, so the slab copy the batch made of them is made again when a dispatch bound one.
struct ScriptBufferMeshes {
    std::unordered_map<std::string, scripting::codec::GpuBufferMesh> meshes;
    // What each guid's registered copy was made from: the mesh record and the generations of
    // its two buffers, so an unchanged mesh is not copied again.
    struct Drawn {
        scripting::codec::GpuBufferMesh mesh;
        std::uint64_t vertex_generation = 0, index_generation = 0;
    };
    std::unordered_map<std::string, Drawn> drawn;
};

// Cluster-LOD data attached to a guid's mesh; released with it. The GPU mesh draws one cut
// through the levels, chosen for the view before each frame (select_cluster_cuts).
struct ScriptClusterMesh {
    scripting::codec::ClusterPools pools;
    std::vector<std::uint32_t> cut;  // the clusters drawn, in record order
    // The guid named no mesh when the clusters came: the model filed for them goes with them.
    bool owns_model = false;
    bool shown = false;  // the renderer holds `cut` (not the whole model) under the guid
};
struct ScriptMeshClusters {
    std::unordered_map<std::string, ScriptClusterMesh> meshes;
};

// What the screen-error test needs of a view.
struct ClusterView {
    std::array<float, 3> eye{0, 0, 0};
    float fov_y_degrees = 60.0f;
    float near = 0.1f;
    bool orthographic = false;
    float ortho_height = 10.0f;
    float viewport_height = 720.0f;
};
// A cluster's simplification error, projected to the screen, that the eye may see; a cut
// draws the coarsest clusters whose error stays within it.
inline constexpr float kClusterErrorPixels = 1.0f;

// The clusters of one watertight cut for the view: each cluster whose own error, projected at
// its sphere, is within `pixels` while its parent's is not. With several instances the one
// that asks most of a cluster decides for it; as errors grow from a cluster to its parents,
// taking the largest projection keeps the cut watertight. No instance: the coarsest cut.
std::vector<std::uint32_t> choose_cluster_cut(const scripting::codec::ClusterPools& pools,
                                              std::span<const RenderMatrix> instances,
                                              const ClusterView& view,
                                              float pixels = kClusterErrorPixels);

struct Renderer;
// Gives each buffer mesh the batch registered the script's box, and asks for the GPU copy
// into the slabs to be made again of each whose buffers a dispatch has bound since its copy.
std::vector<compute::ComputeCommand> refresh_buffer_meshes(Renderer& renderer,
                                                          ScriptBufferMeshes& meshes);
struct ComputeCommandQueue;
// Queues compute work behind earlier held work that touches the same buffers while the hold
// gate is closed, as the scripts' own compute commands are.
void queue_compute_work(ComputeCommandQueue& queue, compute::ComputeCommand command);
// Has each cluster mesh that `scene` draws show the cut its instances need from the view the
// scene was drawn from; a mesh whose cut is unchanged is left as it is.
void select_cluster_cuts(Renderer& renderer, ScriptMeshClusters& clusters, const RenderScene& scene,
                         const ClusterView& view);

// Files, replaces, releases or reads back the mesh of one request.
void serve_script_mesh_request(ecs::World& world, scripting::codec::GpuMeshRequest& request);

}  // namespace vorn::engine
