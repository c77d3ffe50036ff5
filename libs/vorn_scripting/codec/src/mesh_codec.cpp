// `__mesh`: geometry tables to mesh blobs and back, and cluster blobs split into GPU pools.
#include "vorn_scripting/codec/cluster_blob.hpp"
#include "vorn_scripting/codec/codec_tables.hpp"

#include "codec_support.hpp"

#include "vorn_scripting/binding_support.hpp"

#include <fmt/format.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace vorn::scripting {
namespace {

using namespace codec;
using asset_loader::Mat4;
using asset_loader::MeshBlob;
using asset_loader::MeshSkin;

// Cuts a flat float list into matrices of 16 floats each, copied in stored order without
// transposing. 32 floats give two matrices, the second starting at float 16. A remainder would be
// dropped by the division, so read_skin checks the length first; an empty list gives an empty
// result, which is how absent rest locals pass through.
std::vector<Mat4> matrices(const std::vector<float>& flat) {
    std::vector<Mat4> out(flat.size() / 16);
    // The copy relies on Mat4 being exactly 16 contiguous floats; a change to its layout breaks
    // both the stride and the copied size.
    for (std::size_t m = 0; m < out.size(); ++m)
        std::memcpy(out[m].data(), flat.data() + m * 16, sizeof(Mat4));
    return out;
}

// Joint ids arrive as script floats, and casting a float outside the target's range is undefined
// in C++, so both ends are handled before the cast. 7.9 becomes 7.
std::uint64_t joint_id(float value) {
    // Written as a negated comparison so that NaN, which fails every ordered comparison, lands
    // here together with zero and negatives.
    if (!(value > 0)) return 0;
    // As a float this literal rounds up to 2^64, the first value that no longer fits, so >= stops
    // exactly the values the cast could not take.
    if (value >= 18446744073709551615.0f) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(value);
}

// Parents are signed, so negative values survive: -1 stays -1. Fractions are cut toward zero, NaN
// becomes 0, and values outside the range saturate to keep the cast defined.
std::int32_t joint_parent(float value) {
    if (std::isnan(value)) return 0;
    // The literal is 2^31 once rounded to float, one past the largest int32, hence >= and not >.
    if (value >= 2147483647.0f) return std::numeric_limits<std::int32_t>::max();
    if (value <= -2147483648.0f) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(value);
}

// Reads the names in joint order and leaves the stack as it found it. A missing or non-table field
// gives an empty list, which read_skin then rejects unless the skin has no joints.
std::vector<std::string> joint_names(lua_State* L, int table) {
    std::vector<std::string> out;
    lua_getfield(L, table, "jointNames");
    if (lua_type(L, -1) == LUA_TTABLE) {
        const int n = lua_objlen(L, -1);
        for (int i = 1; i <= n; ++i) {
            lua_rawgeti(L, -1, i);
            // A non-string entry still takes a slot as an empty name. Skipping it would shift the
            // later names onto the wrong joints and upset the count check. Numbers count as
            // non-strings here, although read_text_arg would accept them.
            out.push_back(lua_type(L, -1) == LUA_TSTRING ? read_text_arg(L, -1) : std::string());
            lua_pop(L, 1);
        }
    }
    lua_pop(L, 1);
    return out;
}

// One element of "skins" (the table on top of the stack); an error message on a bad count.
std::variant<MeshSkin, std::string> read_skin(lua_State* L, int i) {
    // The absolute index is fixed now because the field readers push and pop values; -1 would stop
    // meaning the skin table as soon as something is pushed above it.
    const int t = lua_gettop(L);
    const auto joints = read_flat_floats(L, t, "joints");
    const auto ibm = read_flat_floats(L, t, "inverseBindMatrices");
    auto names = joint_names(L, t);
    const auto parents = read_flat_floats(L, t, "jointParents");
    const auto rest = read_flat_floats(L, t, "jointRestLocals");
    auto name = tables::text_field(L, t, "name");
    const std::size_t j = joints.size();
    // The joint list sets the expected size of the other arrays. With 2 joints the skin needs 32
    // inverse bind floats, 2 names, 2 parents, and either 0 or 32 rest floats.
    if (ibm.size() != 16 * j)
        return fmt::format(
            "skins[{}].inverseBindMatrices has {} floats, expected {} (16 per joint "
            "× {} joints)",
            i, ibm.size(), 16 * j, j);
    if (names.size() != j)
        return fmt::format("skins[{}].jointNames has {} entries, expected {} (one per joint)", i,
                           names.size(), j);
    if (parents.size() != j)
        return fmt::format("skins[{}].jointParents has {} entries, expected {} (one per joint)", i,
                           parents.size(), j);
    // ibm.size() is already known to equal 16 per joint at this point, so comparing against it is
    // the same test as in the message. Only an entirely empty list is taken as "no rest pose".
    if (!rest.empty() && rest.size() != ibm.size())
        return fmt::format(
            "skins[{}].jointRestLocals has {} floats, expected {} (16 per joint × "
            "{} joints) or none",
            i, rest.size(), 16 * j, j);
    // Conversion starts only after the counts agree, so the per-joint arrays of a returned skin
    // line up index by index.
    MeshSkin skin;
    for (float id : joints)
        skin.joints.push_back(joint_id(id));
    skin.inverse_bind_matrices = matrices(ibm);
    skin.joint_names = std::move(names);
    for (float parent : parents)
        skin.joint_parents.push_back(joint_parent(parent));
    skin.joint_rest_locals = matrices(rest);
    skin.name = std::move(name);
    return skin;
}

// Gathers the geometry table into a MeshStreams, lets build_mesh_blob shape it into a mesh, and
// serializes that. A malformed skin answers nil with a message; a non-table argument, missing
// positions or indices, or a failed encode answers a bare nil.
int mesh_encode(lua_State* L) {
    if (lua_type(L, 1) != LUA_TTABLE) {
        lua_pushnil(L);
        return 1;
    }
    MeshStreams streams;
    streams.positions = read_flat_floats(L, 1, "positions");
    streams.indices = read_flat_indices(L, 1);
    streams.normals = read_flat_floats(L, 1, "normals");
    streams.uvs = read_flat_floats(L, 1, "uvs");
    streams.colors = read_flat_floats(L, 1, "colors");
    streams.uvs1 = read_flat_floats(L, 1, "uvs1");
    streams.tangents = read_flat_floats(L, 1, "tangents");
    // Joints and weights sit in a nested table. When it is absent both streams stay empty and
    // build_mesh_blob leaves out the skinning.
    lua_getfield(L, 1, "skinning");
    if (lua_type(L, -1) == LUA_TTABLE) {
        streams.joints = read_flat_floats(L, -1, "joints");
        streams.weights = read_flat_floats(L, -1, "weights");
    }
    lua_pop(L, 1);
    lua_getfield(L, 1, "skins");
    if (lua_type(L, -1) == LUA_TTABLE) {
        const int n = lua_objlen(L, -1);
        for (int i = 1; i <= n; ++i) {
            lua_rawgeti(L, -1, i);
            // Returning from inside the loop leaves the outer tables on the stack, which is
            // harmless: Luau takes only the two topmost values as results and discards the rest.
            if (lua_type(L, -1) != LUA_TTABLE)
                return push_nil_message(L,
                                        fmt::format("mesh.encode: skins[{}] must be a table", i));
            auto skin = read_skin(L, i);
            // The variant holds either the finished skin or the text of the first mismatch, which
            // gets the function's prefix here.
            if (auto* message = std::get_if<std::string>(&skin))
                return push_nil_message(L, "mesh.encode: " + *message);
            streams.skins.push_back(std::move(std::get<MeshSkin>(skin)));
            lua_pop(L, 1);
        }
    }
    lua_pop(L, 1);
    lua_getfield(L, 1, "unwrapUvs");
    const bool unwrap = lua_type(L, -1) == LUA_TBOOLEAN && lua_toboolean(L, -1) != 0;
    lua_pop(L, 1);
    auto mesh = build_mesh_blob(std::move(streams), unwrap);
    if (!mesh) {
        lua_pushnil(L);
        return 1;
    }
    auto bytes = asset_loader::encode_mesh_blob(*mesh);
    if (!bytes) {
        lua_pushnil(L);
        return 1;
    }
    push_bytes(L, *bytes);
    return 1;
}

// Expects the destination table on top of the stack and leaves it there; the pushed array is the
// value that lua_setfield consumes, which is why the table is addressed as -2.
void set_array(lua_State* L, const char* key, const std::vector<float>& values) {
    push_number_array(L, values);
    lua_setfield(L, -2, key);
}

// The inverse of matrices(): the counter runs on across matrices, so two of them fill entries 1 to
// 32 of one flat array. The array is left on the stack for the caller to store.
void push_matrices(lua_State* L, const std::vector<Mat4>& list) {
    lua_createtable(L, static_cast<int>(list.size() * 16), 0);
    int at = 0;
    for (const auto& m : list)
        for (float v : m) {
            lua_pushnumber(L, v);
            lua_rawseti(L, -2, ++at);
        }
}

// Writes the same field names and flat shapes that read_skin reads, so a decoded skin can be
// handed back to mesh.encode. Leaves the list on top of the stack.
void push_skins(lua_State* L, const std::vector<MeshSkin>& skins) {
    lua_createtable(L, static_cast<int>(skins.size()), 0);
    int at = 0;
    for (const auto& skin : skins) {
        lua_createtable(L, 0, 6);
        lua_createtable(L, static_cast<int>(skin.joints.size()), 0);
        for (std::size_t i = 0; i < skin.joints.size(); ++i) {
            lua_pushnumber(L, static_cast<double>(skin.joints[i]));
            lua_rawseti(L, -2, static_cast<int>(i + 1));
        }
        lua_setfield(L, -2, "joints");
        push_matrices(L, skin.inverse_bind_matrices);
        lua_setfield(L, -2, "inverseBindMatrices");
        tables::push_text_list(L, skin.joint_names);
        lua_setfield(L, -2, "jointNames");
        lua_createtable(L, static_cast<int>(skin.joint_parents.size()), 0);
        for (std::size_t i = 0; i < skin.joint_parents.size(); ++i) {
            lua_pushnumber(L, skin.joint_parents[i]);
            lua_rawseti(L, -2, static_cast<int>(i + 1));
        }
        lua_setfield(L, -2, "jointParents");
        // Left out when empty, matching the "or none" case that read_skin accepts.
        if (!skin.joint_rest_locals.empty()) {
            push_matrices(L, skin.joint_rest_locals);
            lua_setfield(L, -2, "jointRestLocals");
        }
        if (skin.name) tables::set_text(L, "name", *skin.name);
        lua_rawseti(L, -2, ++at);
    }
}

// The reverse of mesh_encode: the blob is decoded, flattened by mesh_streams_of, and written out
// under the field names the encoder reads.
int mesh_decode(lua_State* L) {
    auto bytes = lua_arg_bytes(L, 1);
    if (!bytes)
        return push_nil_message(L, "mesh.decode: arg must be a buffer or a string of VMSH bytes");
    auto mesh = asset_loader::decode_mesh_blob(*bytes);
    if (!mesh) return push_nil_message(L, "mesh.decode: " + mesh.error().debug());
    const MeshStreams streams = mesh_streams_of(*mesh);
    lua_createtable(L, 0, 9);
    set_array(L, "positions", streams.positions);
    // The Lua array counts from 1 but the index values are passed on unchanged, so they still
    // refer to vertices counted from 0.
    lua_createtable(L, static_cast<int>(streams.indices.size()), 0);
    for (std::size_t i = 0; i < streams.indices.size(); ++i) {
        lua_pushnumber(L, streams.indices[i]);
        lua_rawseti(L, -2, static_cast<int>(i + 1));
    }
    lua_setfield(L, -2, "indices");
    // Presence is judged on the mesh's optional and not on the flattened list, where an absent
    // stream and an empty one look alike. An absent stream leaves its key unset, so the script
    // sees nil.
    if (mesh->normals) set_array(L, "normals", streams.normals);
    if (mesh->uvs) set_array(L, "uvs", streams.uvs);
    if (mesh->colors) set_array(L, "colors", streams.colors);
    if (mesh->uvs1) set_array(L, "uvs1", streams.uvs1);
    if (mesh->tangents) set_array(L, "tangents", streams.tangents);
    if (mesh->skinning) {
        lua_createtable(L, 0, 2);
        set_array(L, "joints", streams.joints);
        set_array(L, "weights", streams.weights);
        lua_setfield(L, -2, "skinning");
    }
    if (!mesh->skins.empty()) {
        push_skins(L, mesh->skins);
        lua_setfield(L, -2, "skins");
    }
    return 1;
}

// Parses the cluster blob and hands out its three pools as raw bytes. Because the pools are opaque
// to the script, their element counts are passed beside them.
int mesh_cluster_components(lua_State* L) {
    auto bytes = lua_arg_bytes(L, 1);
    if (!bytes)
        return push_nil_message(
            L, "mesh.clusterComponents: arg must be a buffer or a string of cluster bytes");
    auto parsed = parse_cluster_blob(*bytes);
    if (!parsed) return push_nil_message(L, "mesh.clusterComponents: " + parsed.error());
    lua_createtable(L, 0, 6);
    push_bytes(L, parsed->vertices);
    lua_setfield(L, -2, "vertices");
    push_bytes(L, parsed->indices);
    lua_setfield(L, -2, "indices");
    push_bytes(L, parsed->records);
    lua_setfield(L, -2, "records");
    tables::set_number(L, "vertexCount", parsed->vertex_count);
    tables::set_number(L, "indexCount", parsed->index_count);
    tables::set_number(L, "clusterCount", parsed->cluster_count);
    return 1;
}

}  // namespace

// Builds the rows for the three functions above. The parameter types are descriptive: kCodecRows
// leaves argument checks to the functions, so one that stops checking its input is not covered by
// its row.
std::vector<ApiFunctionBuilder> mesh_codec_functions() {
    tables::BindingRows rows("mesh_codec", kCodecRows);
    rows.fn("encode", mesh_encode, "mesh.encode(geom) -> vmsh | nil",
            "Internal. Geometry table to VMSH mesh blob bytes.")
        .param("geom", "table", "geometry table of flat number arrays")
        .returns("string?", "VMSH bytes");
    rows.fn("decode", mesh_decode, "mesh.decode(vmsh) -> geom | nil, err?",
            "Internal. VMSH mesh blob bytes to a geometry table.")
        .param("vmsh", "any", "buffer or string of VMSH bytes")
        .returns("table?", "geometry table");
    rows.fn("clusterComponents", mesh_cluster_components,
            "mesh.clusterComponents(clusterBytes) -> { vertices, indices, records, "
            "vertexCount, indexCount, clusterCount } | nil, err?",
            "Internal. Splits a cluster-LOD blob into vertex, index and record pools.")
        .param("clusterBytes", "any", "buffer or string of cluster blob bytes")
        .returns("table?", "pools and counts");
    return rows.take();
}

}  // namespace vorn::scripting
