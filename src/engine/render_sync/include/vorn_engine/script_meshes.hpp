#pragma once
// The render side of the scripts' GPU meshes: what `__meshgpu` queued during the frame is
// carried out here. A script mesh joins the world's loaded models under its guid, so a mesh
// instance naming the guid draws it (the renderer uploads it when first drawn, and again after
// a replacement); the blob it was filed from is kept beside it, so a readback hands back
// exactly the geometry the GPU was given, every stream included.

#include <vorn_asset_loader/mesh_format.hpp>
#include <vorn_scripting/codec/cluster_blob.hpp>
#include <vorn_scripting/codec/mesh_stores.hpp>

#include <ecs/world.hpp>

#include <string>
#include <unordered_map>

namespace vorn::engine {

struct ScriptMeshSources {
    std::unordered_map<std::string, asset_loader::MeshBlob> meshes;
};

// Meshes drawn from a script's compute buffers, bound by name: the buffers may be rewritten
// every frame, so the renderer's copy is refreshed from them before each frame draws.
struct ScriptBufferMeshes {
    std::unordered_map<std::string, scripting::codec::GpuBufferMesh> meshes;
};

// Cluster-LOD data attached to a guid's mesh; released with it. Until the renderer chooses
// cuts by screen error, the mesh draws its finest cut (the level-0 clusters).
struct ScriptMeshClusters {
    std::unordered_map<std::string, scripting::codec::ClusterPools> meshes;
};

struct Renderer;
// Has the renderer draw each buffer mesh from its buffers' current contents; a mesh whose
// buffers are gone or too short for its counts is not drawn (logged once per cause).
void refresh_buffer_meshes(Renderer& renderer, ScriptBufferMeshes& meshes);

// Files, replaces, releases or reads back the mesh of one request.
void serve_script_mesh_request(ecs::World& world, scripting::codec::GpuMeshRequest& request);

}  // namespace vorn::engine
