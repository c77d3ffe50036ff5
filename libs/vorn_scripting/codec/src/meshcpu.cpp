// `__meshcpu`: the guid-keyed store of decoded meshes: load, read, edit in place, re-encode.
#include "vorn_scripting/codec/codec_tables.hpp"
#include "vorn_scripting/codec/mesh_stores.hpp"

#include "cluster_bake.hpp"
#include "codec_support.hpp"

#include "vorn_scripting/binding_support.hpp"

#include <fmt/format.h>

#include <cmath>
#include <limits>

namespace vorn::scripting {
namespace {

using namespace codec;
using asset_loader::MeshBlob;

// Returns a pointer into the store and not a copy, so it must be used before the entry is erased
// or replaced. An empty or unknown guid gives null, and callers turn that into nil or an error
// message.
const MeshBlob* find_mesh(const std::string& guid) {
    if (guid.empty()) return nullptr;
    auto it = cpu_mesh_store().find(guid);
    return it == cpu_mesh_store().end() ? nullptr : &it->second;
}

// The bounds are stored beside the positions and do not follow them by themselves; this must run
// after positions change and before the mesh is encoded.
void recompute_bounds(MeshBlob& mesh) {
    const auto bounds = asset_loader::mesh_position_bounds(mesh.positions);
    mesh.bounds_min = bounds.min;
    mesh.bounds_max = bounds.max;
}

// indexCount counts indices, not triangles: a quad of two triangles with shared corners reports 4
// vertices and 6 indices.
void push_counts(lua_State* L, const MeshBlob& mesh) {
    lua_createtable(L, 0, 2);
    tables::set_number(L, "vertexCount", static_cast<double>(mesh.positions.size()));
    tables::set_number(L, "indexCount", static_cast<double>(mesh.indices.size()));
}

// Decodes the bytes and keeps the result under the guid for the other functions here. It touches
// only the CPU store; the GPU side needs a separate meshgpu call.
int meshcpu_load(lua_State* L) {
    const std::string guid = read_text_arg(L, 1);
    if (guid.empty())
        return push_nil_message(L, "meshcpu.load: guid (arg 1) must be a non-empty string");
    auto bytes = lua_arg_bytes(L, 2);
    if (!bytes)
        return push_nil_message(
            L, "meshcpu.load: vmsh (arg 2) must be a buffer or a string of VMSH bytes");
    auto mesh = asset_loader::decode_mesh_blob(*bytes);
    if (!mesh) return push_nil_message(L, "meshcpu.load: " + mesh.error().debug());
    // The store is reached only after decoding has succeeded, so a bad blob leaves an earlier mesh
    // under this guid as it was. A good one replaces it.
    auto& stored = cpu_mesh_store()[guid];
    stored = std::move(*mesh);
    push_counts(L, stored);
    return 1;
}

// Expands indexed geometry into standalone triangles, so a vertex shared by several triangles is
// pushed as a new table for each of them.
int meshcpu_get_triangles(lua_State* L) {
    const MeshBlob* mesh = find_mesh(read_text_arg(L, 1));
    if (!mesh) {
        lua_pushnil(L);
        return 1;
    }
    const std::size_t count = mesh->positions.size();
    lua_createtable(L, static_cast<int>(mesh->indices.size() / 3), 0);
    int at = 0;
    // The bound leaves out an incomplete last triangle: 8 indices give the triangles at 0 and 3,
    // and the last two indices are not read.
    for (std::size_t t = 0; t + 3 <= mesh->indices.size(); t += 3) {
        const std::uint32_t a = mesh->indices[t], b = mesh->indices[t + 1],
                            c = mesh->indices[t + 2];
        // Guards the vertex lookups below. With 4 vertices, a triangle of 0, 1, 4 is skipped
        // whole, and because the counter advances only on a stored triangle, the result has no
        // holes.
        if (a >= count || b >= count || c >= count) continue;
        lua_createtable(L, 0, 3);
        push_vertex_table(L, *mesh, a);
        lua_setfield(L, -2, "v1");
        push_vertex_table(L, *mesh, b);
        lua_setfield(L, -2, "v2");
        push_vertex_table(L, *mesh, c);
        lua_setfield(L, -2, "v3");
        lua_rawseti(L, -2, ++at);
    }
    return 1;
}

// Entry i + 1 of the result is vertex i, so a script that follows mesh indices has to add 1.
int meshcpu_get_vertices(lua_State* L) {
    const MeshBlob* mesh = find_mesh(read_text_arg(L, 1));
    if (!mesh) {
        lua_pushnil(L);
        return 1;
    }
    lua_createtable(L, static_cast<int>(mesh->positions.size()), 0);
    for (std::size_t i = 0; i < mesh->positions.size(); ++i) {
        push_vertex_table(L, *mesh, i);
        lua_rawseti(L, -2, static_cast<int>(i + 1));
    }
    return 1;
}

// Measures the positions afresh instead of reading the mesh's stored bounds. A mesh without
// positions answers nil, since the infinite starting values would otherwise reach the script.
int meshcpu_get_bounds(lua_State* L) {
    const MeshBlob* mesh = find_mesh(read_text_arg(L, 1));
    if (!mesh || mesh->positions.empty()) {
        lua_pushnil(L);
        return 1;
    }
    constexpr float inf = std::numeric_limits<float>::infinity();
    std::array<float, 3> lo{inf, inf, inf}, hi{-inf, -inf, -inf};
    for (const auto& p : mesh->positions)
        for (int c = 0; c < 3; ++c) {
            // Two separate tests, because the first vertex has to set both ends: for a single
            // vertex at x = 2, min and max both become 2. A NaN coordinate fails both and is
            // passed over.
            if (p[c] < lo[c]) lo[c] = p[c];
            if (p[c] > hi[c]) hi[c] = p[c];
        }
    lua_createtable(L, 0, 2);
    for (auto [key, v] : {std::pair{"min", lo}, std::pair{"max", hi}}) {
        lua_createtable(L, 0, 3);
        tables::set_number(L, "x", v[0]);
        tables::set_number(L, "y", v[1]);
        tables::set_number(L, "z", v[2]);
        lua_setfield(L, -2, key);
    }
    return 1;
}

int meshcpu_encode(lua_State* L) {
    const std::string guid = read_text_arg(L, 1);
    if (guid.empty())
        return push_nil_message(L, "meshcpu.encode: guid (arg 1) must be a non-empty string");
    const MeshBlob* stored = find_mesh(guid);
    if (!stored)
        return push_nil_message(
            L, fmt::format("meshcpu.encode: no CPU mesh loaded under guid `{}`", guid));
    // The bounds are refreshed on a copy, so encoding leaves the stored mesh unmodified.
    MeshBlob copy = *stored;
    recompute_bounds(copy);
    auto bytes = asset_loader::encode_mesh_blob(copy);
    if (!bytes) return push_nil_message(L, "meshcpu.encode: " + bytes.error().message);
    push_bytes(L, *bytes);
    return 1;
}

int meshcpu_info(lua_State* L) {
    const MeshBlob* mesh = find_mesh(read_text_arg(L, 1));
    if (!mesh) {
        lua_pushnil(L);
        return 1;
    }
    push_counts(L, *mesh);
    return 1;
}

// Answers whether an entry was actually removed; an empty or unknown guid gives false. Unlike
// meshgpu.drop it queues nothing for the GPU.
int meshcpu_unload(lua_State* L) {
    const std::string guid = read_text_arg(L, 1);
    lua_pushboolean(L, !guid.empty() && cpu_mesh_store().erase(guid) != 0 ? 1 : 0);
    return 1;
}

// Takes the tuple count from the list's own length, so a remainder would be lost without notice.
// meshcpu_set_vertices checks the lengths before calling it: 12 floats with N = 3 give 4 tuples.
template <std::size_t N>
std::vector<std::array<float, N>> tuples_of(const std::vector<float>& flat) {
    std::vector<std::array<float, N>> out(flat.size() / N);
    for (std::size_t v = 0; v < out.size(); ++v)
        for (std::size_t c = 0; c < N; ++c)
            out[v][c] = flat[v * N + c];
    return out;
}

// Overwrites the vertex streams of a stored mesh and queues the new version for the GPU. Indices,
// colours, tangents and skinning keep their values, so a script that bends the surface has to
// supply matching normals itself.
int meshcpu_set_vertices(lua_State* L) {
    const std::string guid = read_text_arg(L, 1);
    if (guid.empty())
        return push_nil_message(L, "meshcpu.setVertices: guid (arg 1) must be a non-empty string");
    if (lua_type(L, 2) != LUA_TTABLE)
        return push_nil_message(
            L, "meshcpu.setVertices: arg 2 must be a table { positions, normals?, uvs? }");
    // Positions are required. For the other three an empty list means "leave the stored stream
    // alone", so this call cannot remove a stream.
    const auto positions = read_flat_floats(L, 2, "positions");
    const auto normals = read_flat_floats(L, 2, "normals");
    const auto uvs = read_flat_floats(L, 2, "uvs");
    const auto uvs1 = read_flat_floats(L, 2, "uvs1");
    if (positions.empty() || positions.size() % 3 != 0)
        return push_nil_message(L,
                                "meshcpu.setVertices: `positions` must be a non-empty flat "
                                "array of [x,y,z, ...]");
    const std::size_t n = positions.size() / 3;
    // Adds the function's prefix and passes on the result count of 2, so each refusal below can be
    // a single return.
    auto fail = [&](const std::string& message) {
        return push_nil_message(L, "meshcpu.setVertices: " + message);
    };
    // Looks the guid up directly because find_mesh only gives const access, and this function
    // writes to the entry.
    auto it = cpu_mesh_store().find(guid);
    if (it == cpu_mesh_store().end())
        return fail(
            fmt::format("no CPU mesh resident under guid `{}` — load it (meshRef:load()) "
                        "or retain it (keepCpu) first",
                        guid));
    MeshBlob& mesh = it->second;
    // The indices are kept, so an unchanged vertex count is what keeps them referring to the same
    // vertices. A mesh of 4 vertices takes exactly 12 position floats and, when given, 12 normal
    // and 8 UV floats.
    if (n != mesh.positions.size())
        return fail(
            fmt::format("vertex count mismatch — this mesh has {} vertices, got {} ({} "
                        "position floats). setVertices replaces positions in place and "
                        "preserves topology, so the counts must match.",
                        mesh.positions.size(), n, positions.size()));
    // Every stream is checked before any is written, so a refused edit leaves the mesh whole.
    if (!normals.empty() && normals.size() != positions.size())
        return fail(fmt::format("`normals` length {} must equal `positions` length {}",
                                normals.size(), positions.size()));
    if (!uvs.empty() && uvs.size() != 2 * n)
        return fail(
            fmt::format("`uvs` length {} must be 2 per vertex ({} vertices)", uvs.size(), n));
    if (!uvs1.empty() && uvs1.size() != 2 * n)
        return fail(
            fmt::format("`uvs1` length {} must be 2 per vertex ({} vertices)", uvs1.size(), n));
    // The three-float and two-float groupings divide evenly here thanks to the checks above.
    mesh.positions = tuples_of<3>(positions);
    if (!normals.empty()) mesh.normals = tuples_of<3>(normals);
    if (!uvs.empty()) mesh.uvs = tuples_of<2>(uvs);
    if (!uvs1.empty()) mesh.uvs1 = tuples_of<2>(uvs1);
    // Must come before encoding, which would otherwise send the new positions with the old bounds.
    recompute_bounds(mesh);
    auto bytes = asset_loader::encode_mesh_blob(mesh);
    if (!bytes) return fail("encode failed: " + bytes.error().message);
    // Marking the guid makes meshgpu.exists answer true before the queued request has been carried
    // out.
    mark_gpu_mesh_pending(guid);
    queue_gpu_mesh_request(GpuMeshRegister{guid, std::move(*bytes)});
    return tables::push_true(L);
}

// Bakes from the stored mesh and returns the blob without keeping it; the script passes it on, for
// example to meshgpu.uploadClusters. An unknown guid and a failed bake both give a bare nil.
int meshcpu_build_clusters(lua_State* L) {
    const MeshBlob* mesh = find_mesh(read_text_arg(L, 1));
    auto blob = mesh ? bake_cluster_dag(*mesh) : std::nullopt;
    if (!blob) {
        lua_pushnil(L);
        return 1;
    }
    push_bytes(L, *blob);
    return 1;
}

}  // namespace

// guid_param wraps each row before further parameters are added, which keeps the declared order
// equal to the stack positions the functions read: the guid at 1, the data at 2.
std::vector<ApiFunctionBuilder> meshcpu_functions() {
    tables::BindingRows rows("meshcpu", kCodecRows);
    guid_param(rows.fn("load", meshcpu_load,
                       "(guid, vmsh) -> { vertexCount, indexCount } | nil, "
                       "err?",
                       "Internal. Decodes VMSH bytes into the CPU mesh store."),
               "mesh guid")
        .param("vmsh", "any", "buffer or string of VMSH bytes");
    guid_param(
        rows.fn("getTriangles", meshcpu_get_triangles, "(guid, opts?) -> { triangles } | nil",
                "Internal. The stored mesh's triangles as vertex tables."),
        "mesh guid")
        .optional_param("opts", "any", "ignored");
    guid_param(rows.fn("getVertices", meshcpu_get_vertices, "(guid) -> { vertices } | nil",
                       "Internal. The stored mesh's vertices."),
               "mesh guid");
    guid_param(rows.fn("setVertices", meshcpu_set_vertices,
                       "(guid, { positions, normals?, uvs?, uvs1? }) -> boolean | (nil, "
                       "err)",
                       "Internal. Replaces vertex streams in place and re-registers the GPU mesh."),
               "mesh guid")
        .param("geom", "any", "flat streams");
    guid_param(rows.fn("getBounds", meshcpu_get_bounds, "(guid) -> { min, max } | nil",
                       "Internal. Bounds of the stored positions."),
               "mesh guid");
    guid_param(rows.fn("encode", meshcpu_encode, "(guid) -> vmsh | nil, err?",
                       "Internal. The stored mesh as VMSH bytes."),
               "mesh guid");
    guid_param(rows.fn("info", meshcpu_info, "(guid) -> { vertexCount, indexCount } | nil",
                       "Internal. Counts of the stored mesh."),
               "mesh guid");
    guid_param(rows.fn("buildClusters", meshcpu_build_clusters, "(guid) -> bytes | nil",
                       "Internal. Bakes the stored mesh into a cluster-LOD blob (VNCL)."),
               "mesh guid");
    guid_param(rows.fn("unload", meshcpu_unload, "(guid) -> boolean",
                       "Internal. Removes the stored mesh."),
               "mesh guid");
    return rows.take();
}

}  // namespace vorn::scripting
