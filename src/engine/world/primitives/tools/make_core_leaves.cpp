// Writes the library's core binary leaves (the primitive meshes every world can name and the
// mesh and texture templates) into a library folder. The leaves are committed; rerun this
// after changing a generator, and the same sources give the same bytes on every run.
// Usage: vorn_make_core_leaves <library root>   (e.g. src/lua/lib)

#include "vorn_engine/builtin_primitives.hpp"
#include "vorn_engine/procedural_primitives.hpp"

#include <vorn_asset_loader/mesh_format.hpp>
#include <vorn_assimp/lightmap_unwrap.hpp>
#include <vorn_engine/mesh/primitives.hpp>
#include <vorn_texture/texture.hpp>

#include <glm/geometric.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
namespace mesh = vorn::engine::mesh;
namespace al = vorn::asset_loader;

namespace {

constexpr float kTwoPi = 6.283185307179586f;

// Per-vertex tangents from the UV layout, the sign in w giving the bitangent's side; a vertex
// whose triangles carry no UV gradient gets any unit vector across its normal.
std::vector<std::array<float, 4>> tangents_of(const mesh::MeshData& data) {
    std::vector<glm::vec3> tan(data.vertices.size(), glm::vec3(0.0f));
    std::vector<glm::vec3> bit(data.vertices.size(), glm::vec3(0.0f));
    for (std::size_t t = 0; t + 2 < data.indices.size(); t += 3) {
        const std::uint32_t i[3] = {data.indices[t], data.indices[t + 1], data.indices[t + 2]};
        const auto& a = data.vertices[i[0]];
        const auto& b = data.vertices[i[1]];
        const auto& c = data.vertices[i[2]];
        const glm::vec3 e1 = b.position - a.position, e2 = c.position - a.position;
        const glm::vec2 d1 = b.uv - a.uv, d2 = c.uv - a.uv;
        const float det = d1.x * d2.y - d2.x * d1.y;
        if (std::fabs(det) < 1e-12f) continue;
        const glm::vec3 s = (e1 * d2.y - e2 * d1.y) / det;
        const glm::vec3 u = (e2 * d1.x - e1 * d2.x) / det;
        for (std::uint32_t v : i) {
            tan[v] += s;
            bit[v] += u;
        }
    }
    std::vector<std::array<float, 4>> out;
    out.reserve(tan.size());
    for (std::size_t v = 0; v < tan.size(); ++v) {
        const glm::vec3 n = data.vertices[v].normal;
        glm::vec3 t = tan[v] - n * glm::dot(n, tan[v]);
        if (glm::length(t) < 1e-6f) {
            const glm::vec3 axis =
                std::fabs(n.x) < 0.9f ? glm::vec3(1.0f, 0.0f, 0.0f) : glm::vec3(0.0f, 1.0f, 0.0f);
            t = glm::cross(axis, n);
        }
        t = glm::normalize(t);
        const float w = glm::dot(glm::cross(n, t), bit[v]) < 0.0f ? -1.0f : 1.0f;
        out.push_back({t.x, t.y, t.z, w});
    }
    return out;
}

// The blob of one generated mesh: normals, UVs, tangents and a lightmap UV set; colours only
// when some vertex is not white. Vertices the lightmap unwrap splits are copied whole.
std::vector<std::uint8_t> blob_of(const mesh::MeshData& data) {
    std::vector<std::array<float, 3>> positions, normals;
    for (const mesh::MeshVertex& v : data.vertices) {
        positions.push_back({v.position.x, v.position.y, v.position.z});
        normals.push_back({v.normal.x, v.normal.y, v.normal.z});
    }
    const std::vector<std::array<float, 4>> tangents = tangents_of(data);
    auto unwrap = vorn::assimp::generate_lightmap_uvs(positions, normals, data.indices);
    if (!unwrap) {
        std::fprintf(stderr, "make_core_leaves: a mesh could not be unwrapped\n");
        std::exit(1);
    }
    al::MeshBlob blob;
    blob.indices = unwrap->indices;
    blob.normals.emplace();
    blob.uvs.emplace();
    blob.tangents.emplace();
    std::vector<std::array<float, 4>> colors;
    for (std::uint32_t source : unwrap->vertex_remap) {
        const mesh::MeshVertex& v = data.vertices[source];
        blob.positions.push_back(positions[source]);
        blob.normals->push_back(normals[source]);
        blob.uvs->push_back({v.uv.x, v.uv.y});
        blob.tangents->push_back(tangents[source]);
        colors.push_back({v.color.r, v.color.g, v.color.b, v.color.a});
    }
    blob.uvs1 = unwrap->uvs;
    if (al::mesh_colors_not_all_white(colors)) blob.colors = std::move(colors);
    const al::PositionBounds bounds = al::mesh_position_bounds(blob.positions);
    blob.bounds_min = bounds.min;
    blob.bounds_max = bounds.max;
    auto bytes = al::encode_mesh_blob(blob);
    if (!bytes) {
        std::fprintf(stderr, "make_core_leaves: %s\n", bytes.error().display().c_str());
        std::exit(1);
    }
    return std::move(bytes).value();
}

mesh::MeshData only_mesh(const mesh::MeshModel& model) {
    return model.meshes.at(0);
}

mesh::MeshData from_imported(const vorn::assimp::ImportedModel& model) {
    mesh::MeshData data;
    const auto& source = model.meshes.at(0);
    data.indices = source.indices;
    for (const auto& v : source.vertices) {
        mesh::MeshVertex vertex =
            mesh::solid_vertex({v.position[0], v.position[1], v.position[2]},
                               {v.normal[0], v.normal[1], v.normal[2]}, {v.uv[0], v.uv[1]});
        vertex.color = {v.color[0], v.color[1], v.color[2], v.color[3]};
        data.vertices.push_back(vertex);
    }
    return data;
}

// A ring of radius 0.375 around the y axis with a tube of radius 0.125, so it fills the unit
// box's width; 48 steps around the ring, 24 around the tube, both seams repeated for U and V.
mesh::MeshData torus() {
    constexpr std::uint32_t kRing = 48, kTube = 24;
    constexpr float kMajor = 0.375f, kMinor = 0.125f;
    mesh::MeshData data;
    for (std::uint32_t i = 0; i <= kRing; ++i) {
        const float a = kTwoPi * static_cast<float>(i) / kRing;
        const glm::vec3 out(std::sin(a), 0.0f, std::cos(a));
        for (std::uint32_t j = 0; j <= kTube; ++j) {
            const float b = kTwoPi * static_cast<float>(j) / kTube;
            const glm::vec3 normal = out * std::cos(b) + glm::vec3(0.0f, std::sin(b), 0.0f);
            data.vertices.push_back(
                mesh::solid_vertex(out * kMajor + normal * kMinor, normal,
                                   {static_cast<float>(i) / kRing, static_cast<float>(j) / kTube}));
        }
    }
    for (std::uint32_t i = 0; i < kRing; ++i) {
        for (std::uint32_t j = 0; j < kTube; ++j) {
            const std::uint32_t a = i * (kTube + 1) + j, b = a + kTube + 1;
            // Counter-clockwise seen from outside the tube.
            data.indices.insert(data.indices.end(), {a, b, a + 1, a + 1, b, b + 1});
        }
    }
    return data;
}

// The unit cube with its edges and corners rounded at radius 0.1. Each face is a grid whose
// outer steps lie on the rounding: a grid point p of the cube's surface moves to q + r * n,
// q being p clamped to the inner box and n the unit direction from q to p. Neighbouring faces
// meet at the same positions and normals, so the surface has no visible seam.
mesh::MeshData rounded_box() {
    constexpr float kRadius = 0.1f, kInner = 0.5f - kRadius;
    constexpr int kRound = 4;  // steps across each rounded band
    std::vector<float> steps;
    for (int k = 0; k <= kRound; ++k)
        steps.push_back(-0.5f + kRadius * static_cast<float>(k) / kRound);
    for (int k = 0; k <= kRound; ++k)
        steps.push_back(kInner + kRadius * static_cast<float>(k) / kRound);
    const auto n = static_cast<std::uint32_t>(steps.size());
    struct Face {
        glm::vec3 normal, u, v;
    };
    const Face faces[6] = {{{1, 0, 0}, {0, 0, -1}, {0, 1, 0}}, {{-1, 0, 0}, {0, 0, 1}, {0, 1, 0}},
                           {{0, 1, 0}, {1, 0, 0}, {0, 0, -1}}, {{0, -1, 0}, {1, 0, 0}, {0, 0, 1}},
                           {{0, 0, 1}, {1, 0, 0}, {0, 1, 0}},  {{0, 0, -1}, {-1, 0, 0}, {0, 1, 0}}};
    mesh::MeshData data;
    for (const Face& face : faces) {
        const auto first = static_cast<std::uint32_t>(data.vertices.size());
        for (std::uint32_t row = 0; row < n; ++row) {
            for (std::uint32_t col = 0; col < n; ++col) {
                const glm::vec3 p = face.normal * 0.5f + face.u * steps[col] + face.v * steps[row];
                const glm::vec3 q = glm::clamp(p, glm::vec3(-kInner), glm::vec3(kInner));
                const glm::vec3 dir = glm::normalize(p - q);
                data.vertices.push_back(mesh::solid_vertex(q + dir * kRadius, dir,
                                                           {steps[col] + 0.5f, 0.5f - steps[row]}));
            }
        }
        // u cross v is the face normal, so (col, row) order runs counter-clockwise outside.
        for (std::uint32_t row = 0; row + 1 < n; ++row) {
            for (std::uint32_t col = 0; col + 1 < n; ++col) {
                const std::uint32_t a = first + row * n + col, b = a + 1, c = a + n, d = c + 1;
                data.indices.insert(data.indices.end(), {a, b, d, a, d, c});
            }
        }
    }
    return data;
}

// An axis-aligned box with its own four vertices per face, appended to `data`.
void push_box(mesh::MeshData& data, glm::vec3 lo, glm::vec3 hi, glm::vec4 color) {
    mesh::MeshData unit = only_mesh(mesh::generate_cube());
    const auto first = static_cast<std::uint32_t>(data.vertices.size());
    for (mesh::MeshVertex vertex : unit.vertices) {
        vertex.position = lo + (vertex.position + glm::vec3(0.5f)) * (hi - lo);
        vertex.color = color;
        data.vertices.push_back(vertex);
    }
    for (std::uint32_t index : unit.indices)
        data.indices.push_back(first + index);
}

// What a world shows where a mesh failed to load: an exclamation mark in magenta, a bar over
// a dot, standing in the unit box so it reads from every side.
mesh::MeshData error3d() {
    const glm::vec4 magenta(1.0f, 0.0f, 1.0f, 1.0f);
    mesh::MeshData data;
    push_box(data, {-0.125f, -0.2f, -0.125f}, {0.125f, 0.5f, 0.125f}, magenta);
    push_box(data, {-0.125f, -0.5f, -0.125f}, {0.125f, -0.3f, 0.125f}, magenta);
    return data;
}

// A new mesh asset starts as one triangle facing +z: the least geometry that still shows.
mesh::MeshData mesh_template() {
    mesh::MeshData data;
    const glm::vec3 front(0.0f, 0.0f, 1.0f);
    data.vertices.push_back(mesh::solid_vertex({-0.5f, -0.5f, 0.0f}, front, {0.0f, 1.0f}));
    data.vertices.push_back(mesh::solid_vertex({0.5f, -0.5f, 0.0f}, front, {1.0f, 1.0f}));
    data.vertices.push_back(mesh::solid_vertex({0.0f, 0.5f, 0.0f}, front, {0.5f, 0.0f}));
    data.indices = {0, 1, 2};
    return data;
}

// A new texture asset starts as 4 x 4 opaque white sRGB pixels with their mip chain.
std::vector<std::uint8_t> texture_template() {
    const std::vector<std::uint8_t> white(4 * 4 * 4, 0xFF);
    vorn::texture::TextureEncodeOptions options;
    options.format = vorn::texture::TextureFormat::Rgba8UnormSrgb;
    options.generate_mipmaps = true;
    auto blob = vorn::texture::encode_rgba_texture_blob(white, 4, 4, options);
    if (!blob) {
        std::fprintf(stderr, "make_core_leaves: the texture template failed to encode\n");
        std::exit(1);
    }
    return std::move(blob).value();
}

void write(const fs::path& root, const std::string& file, const std::vector<std::uint8_t>& bytes) {
    const fs::path path = root / file;
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        std::fprintf(stderr, "make_core_leaves: cannot write %s\n", path.c_str());
        std::exit(1);
    }
    std::printf("%8zu %s\n", bytes.size(), file.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: vorn_make_core_leaves <library root>\n");
        return 2;
    }
    const fs::path root = argv[1];
    using vorn::asset_loader::ProceduralKind;
    write(root, "assetTypes/mesh.assetType/template/data.vmsh", blob_of(mesh_template()));
    write(root, "assetTypes/texture.assetType/template/data.vtex", texture_template());
    // The solids the world registers by name, with the parameters it generates them with.
    for (const vorn::engine::BuiltinPrimitive& primitive : vorn::engine::builtin_primitives())
        write(root, "meshes/" + std::string(primitive.name) + ".mesh/data.vmsh",
              blob_of(only_mesh(primitive.generate())));
    // The ground tiles in white: a world tints them through their material.
    for (auto [name, kind] : {std::pair{"ground_quad", ProceduralKind::GroundQuad},
                              std::pair{"ground_hex", ProceduralKind::GroundHex}}) {
        auto model = vorn::engine::procedural_primitive_model(kind, 0xFFFFFFFFu);
        write(root, std::string("meshes/") + name + ".mesh/data.vmsh",
              blob_of(from_imported(*model)));
    }
    write(root, "meshes/rounded_box.mesh/data.vmsh", blob_of(rounded_box()));
    write(root, "meshes/torus.mesh/data.vmsh", blob_of(torus()));
    write(root, "meshes/error3d.mesh/data.vmsh", blob_of(error3d()));
    return 0;
}
