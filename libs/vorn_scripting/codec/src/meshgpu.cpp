// `__meshgpu`: GPU meshes from geometry, the CPU store, blobs and compute buffers. Nothing here
// touches the GPU: each call records what the frame must do, and residency is answered from
// the guids requested since, so a probe in the frame of the request already sees the mesh.
#include "vorn_scripting/codec/codec_tables.hpp"
#include "vorn_scripting/codec/mesh_stores.hpp"

#include "codec_support.hpp"

#include <vorn_log/log.hpp>
#include <vorn_scripting/engine_callbacks/mesh_callbacks.hpp>

#include <fmt/format.h>

#include <atomic>
#include <optional>

namespace vorn::scripting {
namespace {

using namespace codec;

// Shared by the readbacks of this namespace so that two requests for the same guid get different
// keys and their results can be told apart.
std::atomic<std::uint64_t> g_readback_counter{0};

// Returns the result count, so callers can push their answer and leave in one statement.
int push_bool(lua_State* L, bool value) {
    lua_pushboolean(L, value ? 1 : 0);
    return 1;
}

// Queues the streams as the script gave them; no mesh is built here. True means the request was
// accepted, not that the GPU mesh exists already.
int meshgpu_upload(lua_State* L) {
    const std::string guid = read_text_arg(L, 1);
    if (guid.empty() || lua_type(L, 2) != LUA_TTABLE) return push_bool(L, false);
    GpuMeshUpload upload;
    upload.guid = guid;
    upload.streams.positions = read_flat_floats(L, 2, "positions");
    upload.streams.indices = read_flat_indices(L, 2);
    upload.streams.normals = read_flat_floats(L, 2, "normals");
    upload.streams.uvs = read_flat_floats(L, 2, "uvs");
    upload.streams.colors = read_flat_floats(L, 2, "colors");
    // Tested before anything is marked or queued, so a refused upload does not leave a guid that
    // looks resident.
    if (upload.streams.positions.empty() || upload.streams.indices.empty())
        return push_bool(L, false);
    // The box is optional, and a missing corner stays unset in the request instead of being
    // replaced by a default.
    upload.aabb_min = read_vec3_field(L, 2, "aabbMin");
    upload.aabb_max = read_vec3_field(L, 2, "aabbMax");
    mark_gpu_mesh_pending(guid);
    queue_gpu_mesh_request(std::move(upload));
    return push_bool(L, true);
}

// Sends the stored mesh through the same GpuMeshRegister request as meshgpu_register, but encodes
// the bytes itself from a copy with fresh bounds.
int meshgpu_upload_from_cpu(lua_State* L) {
    const std::string guid = read_text_arg(L, 1);
    if (guid.empty()) return push_bool(L, false);
    std::optional<std::vector<std::uint8_t>> bytes;
    // A mesh without positions or indices is handled like a missing one. These cases and a failed
    // encode all leave bytes unset and end in the warning below.
    if (auto it = cpu_mesh_store().find(guid); it != cpu_mesh_store().end() &&
                                               !it->second.positions.empty() &&
                                               !it->second.indices.empty()) {
        // Working on a copy keeps the stored entry, including its bounds, as it was.
        asset_loader::MeshBlob copy = it->second;
        const auto bounds = asset_loader::mesh_position_bounds(copy.positions);
        copy.bounds_min = bounds.min;
        copy.bounds_max = bounds.max;
        if (auto encoded = asset_loader::encode_mesh_blob(copy)) bytes = std::move(*encoded);
    }
    if (!bytes) {
        VORN_WARN(
            "[meshgpu.uploadFromCpu] no CPU mesh loaded under guid `{}` (call meshcpu.load / "
            "ref:load() first)",
            guid);
        return push_bool(L, false);
    }
    mark_gpu_mesh_pending(guid);
    queue_gpu_mesh_request(GpuMeshRegister{guid, std::move(*bytes)});
    return push_bool(L, true);
}

// Describes a mesh whose vertices and indices live in named compute buffers. Only names and counts
// are recorded; the contents are not read here, so the counts must come from the script.
int meshgpu_upload_from_buffer(lua_State* L) {
    const std::string guid = read_text_arg(L, 1);
    if (guid.empty() || lua_type(L, 2) != LUA_TTABLE) return push_bool(L, false);
    GpuBufferMesh mesh;
    mesh.guid = guid;
    auto vertex_buffer = tables::text_field(L, 2, "vertexBuffer");
    auto index_buffer = tables::text_field(L, 2, "indexBuffer");
    auto vertex_count = read_u32_field(L, 2, "vertexCount");
    auto index_count = read_u32_field(L, 2, "indexCount");
    if (!vertex_buffer || !index_buffer) return push_bool(L, false);
    // A missing count and a zero count are refused alike, as there would be nothing to draw.
    if (!vertex_count || *vertex_count == 0 || !index_count || *index_count == 0)
        return push_bool(L, false);
    mesh.vertex_buffer = *vertex_buffer;
    mesh.index_buffer = *index_buffer;
    mesh.vertex_count = *vertex_count;
    mesh.index_count = *index_count;
    // The contents are unknown at this point, so the box falls back to a unit cube around the
    // origin. Each corner defaults on its own: with only aabbMax = (2, 2, 2) given, the box runs
    // from -0.5 to 2 on each axis. Larger geometry should pass both corners.
    mesh.aabb_min = read_vec3_field(L, 2, "aabbMin").value_or(std::array{-0.5f, -0.5f, -0.5f});
    mesh.aabb_max = read_vec3_field(L, 2, "aabbMax").value_or(std::array{0.5f, 0.5f, 0.5f});
    mark_gpu_mesh_pending(guid);
    queue_gpu_mesh_request(std::move(mesh));
    return push_bool(L, true);
}

// Queues the bytes without decoding them, so true says only that a guid and some bytes were given;
// whether they form a valid mesh is not decided here.
int meshgpu_register(lua_State* L) {
    const std::string guid = read_text_arg(L, 1);
    auto bytes = lua_arg_bytes(L, 2);
    if (guid.empty() || !bytes || bytes->empty()) return push_bool(L, false);
    mark_gpu_mesh_pending(guid);
    queue_gpu_mesh_request(GpuMeshRegister{guid, std::move(*bytes)});
    return push_bool(L, true);
}

// Cluster data is an addition to a mesh and not a mesh of its own, so the guid is not marked
// pending; otherwise meshgpu.exists would report a mesh that nobody uploaded.
int meshgpu_upload_clusters(lua_State* L) {
    const std::string guid = read_text_arg(L, 1);
    auto bytes = lua_arg_bytes(L, 2);
    if (guid.empty() || !bytes || bytes->empty()) return push_bool(L, false);
    queue_gpu_mesh_request(GpuMeshClusters{guid, std::move(*bytes)});
    return push_bool(L, true);
}

// The engine's own answer: from an installed probe, else from the mesh table the engine
// publishes each frame; none before the engine has been reached.
std::optional<bool> engine_holds(lua_State* L, const std::string& guid) {
    // An installed probe has the final word: if it lacks an exists function the answer is false,
    // and the engine's table is not consulted.
    if (const auto& probe = gpu_mesh_probe())
        return probe->exists && probe->exists(guid, probe->context);
    if (mesh_callbacks(L) != nullptr) return vtable_gpu_mesh_exists(L, guid);
    return std::nullopt;
}

// Forgets the guid on the CPU side, in the pending set and, through a queued request, on the GPU.
// The answer tells whether the mesh was known beforehand.
int meshgpu_drop(lua_State* L) {
    const std::string guid = read_text_arg(L, 1);
    if (guid.empty()) return push_bool(L, false);
    cpu_mesh_store().erase(guid);
    // An engine that cannot answer yet counts as "not held" here, unlike in meshgpu_exists, so the
    // pending set then decides.
    bool known = engine_holds(L, guid).value_or(false);
    if (!known) known = pending_gpu_meshes().count(guid) != 0;
    // Has to follow the lookup above: erasing first would make a mesh requested but not yet taken
    // up by the engine look unknown.
    pending_gpu_meshes().erase(guid);
    // Queued whether or not the guid was known; the lookup only affects the returned value.
    queue_gpu_mesh_request(GpuMeshDrop{guid});
    return push_bool(L, known);
}

// Requires a real string, so a numeric guid is answered with false although read_text_arg could
// convert it.
int meshgpu_exists(lua_State* L) {
    if (lua_type(L, 1) != LUA_TSTRING) return push_bool(L, false);
    const std::string guid = read_text_arg(L, 1);
    if (guid.empty()) return push_bool(L, false);
    // Pending guids come first because the engine does not know a mesh whose request is still
    // waiting.
    if (pending_gpu_meshes().count(guid) != 0) return push_bool(L, true);
    // When there is neither a probe nor an engine table to ask, the answer is true: an unknown
    // state is not reported as a missing mesh.
    return push_bool(L, engine_holds(L, guid).value_or(true));
}

// Answers "compute" only when the probe or, without one, the engine says the bounds come from the
// GPU. A non-string or empty guid, or a probe without that function, gives "geometry".
int meshgpu_bounds_source(lua_State* L) {
    bool compute = false;
    if (lua_type(L, 1) == LUA_TSTRING) {
        const std::string guid = read_text_arg(L, 1);
        if (const auto& probe = gpu_mesh_probe())
            compute = !guid.empty() && probe->bounds_from_gpu &&
                      probe->bounds_from_gpu(guid, probe->context);
        else
            compute = !guid.empty() && vtable_mesh_bounds_from_gpu(L, guid);
    }
    lua_pushstring(L, compute ? "compute" : "geometry");
    return 1;
}

// Starts an asynchronous read: the request carries a fresh key, and the script gets the same key
// to pass to takeReadback later. A missing guid gives nil and queues nothing.
int meshgpu_readback(lua_State* L) {
    auto key = new_readback_key(L, "meshgpu.readback", "meshreadback", g_readback_counter);
    if (!key) {
        lua_pushnil(L);
        return 1;
    }
    queue_gpu_mesh_request(GpuMeshReadback{read_text_arg(L, 1), *key});
    tables::push_text(L, *key);
    return 1;
}

// Polled by the script with the key from meshgpu_readback. An empty key, or one without a result,
// gives nil; otherwise the answer is a status, with the geometry going to the CPU store rather
// than to the script.
int meshgpu_take_readback(lua_State* L) {
    const std::string key = read_text_arg(L, 1);
    std::optional<MeshReadbackResult> result;
    if (!key.empty()) result = take_mesh_readback(key);
    if (!result) {
        lua_pushnil(L);
        return 1;
    }
    // A non-zero count means the status is already on the stack and the call ends. Zero means
    // ready, and only then are the streams used.
    if (int pushed = push_unready_status(L, result->status, result->reason)) return pushed;
    // Filed under the guid recorded in the result, not under the key, so the meshcpu functions
    // find it there. It replaces a mesh already stored under that guid.
    if (auto mesh = build_mesh_blob(std::move(result->streams), false))
        cpu_mesh_store()[result->guid] = std::move(*mesh);
    lua_pushstring(L, "ready");
    return 1;
}

}  // namespace

// Declares the script-facing rows. For the upload, register and cluster rows the boolean reports
// whether a request was queued, while for drop and exists it describes the mesh.
std::vector<ApiFunctionBuilder> meshgpu_functions() {
    tables::BindingRows rows("meshgpu", kCodecRows);
    guid_param(rows.fn("upload", meshgpu_upload, "(guid, geom) -> boolean",
                       "Internal. Queues a GPU mesh from plain geometry."),
               "mesh guid")
        .returns("boolean", "")
        .param("geom", "any", "geometry table");
    guid_param(rows.fn("uploadFromCpu", meshgpu_upload_from_cpu, "(guid) -> boolean",
                       "Internal. Queues a GPU mesh from the CPU mesh store."),
               "mesh guid")
        .returns("boolean", "");
    guid_param(rows.fn("uploadFromBuffer", meshgpu_upload_from_buffer, "(guid, opts) -> boolean",
                       "Internal. A GPU mesh drawn from named compute buffers."),
               "mesh guid")
        .returns("boolean", "")
        .param("opts", "any", "buffers and counts");
    guid_param(rows.fn("register", meshgpu_register, "(guid, vmsh) -> boolean",
                       "Internal. Queues a GPU mesh from VMSH bytes."),
               "mesh guid")
        .returns("boolean", "")
        .param("vmsh", "any", "VMSH bytes");
    guid_param(rows.fn("uploadClusters", meshgpu_upload_clusters, "(guid, clusters) -> boolean",
                       "Internal. Attaches cluster-LOD data to a GPU mesh."),
               "mesh guid")
        .returns("boolean", "")
        .param("clusters", "any", "cluster blob bytes");
    guid_param(rows.fn("drop", meshgpu_drop, "(guid) -> boolean",
                       "Internal. Releases the GPU mesh and its CPU copy."),
               "mesh guid")
        .returns("boolean", "");
    guid_param(rows.fn("exists", meshgpu_exists, "(guid) -> boolean",
                       "Internal. Whether a GPU mesh is resident or pending."),
               "mesh guid")
        .returns("boolean", "");
    guid_param(
        rows.fn("boundsSource", meshgpu_bounds_source, "(guid) -> \"compute\" | \"geometry\"",
                "Internal. Where the mesh's culling bounds come from."),
        "mesh guid")
        .returns("string", "");
    guid_param(rows.fn("readback", meshgpu_readback, "(guid) -> result_key",
                       "Internal. Requests the GPU mesh's geometry back."),
               "mesh guid")
        .returns("string?", "");
    guid_param(rows.fn("takeReadback", meshgpu_take_readback, "(result_key) -> status, reason?",
                       "Internal. Collects a readback; on ready the mesh is in the CPU store."),
               "mesh guid")
        .returns("string?", "");
    return rows.take();
}

}  // namespace vorn::scripting
