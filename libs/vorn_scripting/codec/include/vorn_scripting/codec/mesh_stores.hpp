#pragma once
// The main thread's stores behind the mesh namespaces: decoded meshes by guid, the guids with
// a requested GPU mesh, the GPU requests the frame drains and the readback outcomes the render
// side files. Every script VM runs on the main thread, so every script shares them.

#include "vorn_scripting/codec/mesh_streams.hpp"
#include "vorn_scripting/codec/readback_status.hpp"

#include <array>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

namespace vorn::scripting::codec {

using CpuMeshStore = std::unordered_map<std::string, asset_loader::MeshBlob>;
CpuMeshStore& cpu_mesh_store();

std::set<std::string>& pending_gpu_meshes();
void mark_gpu_mesh_pending(const std::string& guid);

// What a GPU mesh call asks of the frame, in call order.
struct GpuMeshUpload {
    std::string guid;
    MeshStreams streams;  // positions, indices, normals, uvs, colors only
    std::optional<std::array<float, 3>> aabb_min, aabb_max;
};
struct GpuMeshRegister {
    std::string guid;
    std::vector<std::uint8_t> vmsh;
};
struct GpuMeshDrop {
    std::string guid;
};
struct GpuMeshClusters {
    std::string guid;
    std::vector<std::uint8_t> bytes;
};
struct GpuBufferMesh {
    std::string guid, vertex_buffer, index_buffer;
    std::uint32_t vertex_count = 0, index_count = 0;
    std::array<float, 3> aabb_min{}, aabb_max{};
};
struct GpuMeshReadback {
    std::string guid, result_key;
};
// A CPU mesh from the latest read-backs of three compute buffers: 32-byte vertices, u32
// indices, and a counter buffer whose first two words give the vertex and index counts. No
// script call queues one.
struct GpuComputeBufferMesh {
    std::string guid, vertex_buffer, index_buffer, counter_buffer;
};
using GpuMeshRequest = std::variant<GpuMeshUpload, GpuMeshRegister, GpuMeshDrop, GpuMeshClusters,
                                    GpuBufferMesh, GpuMeshReadback, GpuComputeBufferMesh>;

void queue_gpu_mesh_request(GpuMeshRequest request);
std::vector<GpuMeshRequest> take_gpu_mesh_requests();

struct MeshReadbackResult {
    using Status = ReadbackStatus;
    Status status = Status::NotResident;
    std::string guid;
    MeshStreams streams;
    std::string reason;
};
// Filed by the render side under the key `meshgpu.readback` handed out.
void file_mesh_readback(const std::string& key, MeshReadbackResult result);
std::optional<MeshReadbackResult> take_mesh_readback(const std::string& key);

// Asks the engine about its own mesh store; none installed means the engine has not been
// reached yet (tests, or before the first frame).
struct GpuMeshProbe {
    bool (*exists)(const std::string& guid, void* context) = nullptr;
    bool (*bounds_from_gpu)(const std::string& guid, void* context) = nullptr;
    void* context = nullptr;
};
void install_gpu_mesh_probe(std::optional<GpuMeshProbe> probe);
const std::optional<GpuMeshProbe>& gpu_mesh_probe();

}  // namespace vorn::scripting::codec
