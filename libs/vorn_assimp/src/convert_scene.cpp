/*
 * Turns an AssimpScene into an ImportedModel by filling one model object in stages. Meshes come
 * first, then nodes with the mesh placement, the unified skin, lights, materials, lightmap UVs and
 * animations. A map from node name to node index, built once the nodes are known, ties the skin,
 * lights and animation channels to their nodes. The order carries meaning: the lightmap stage
 * groups meshes by node and material and looks at skins and weights, so these have to be settled
 * before it. Of the stages, the material one can fail the whole conversion, while lights and
 * channels without a node are left out.
 */
#include "convert.hpp"
#include "image_decode.hpp"
#include "mat4.hpp"
#include "vorn_assimp/lightmap_unwrap.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <span>

namespace vorn::assimp {
namespace {

// Keeps one output entry for each scene material in the same order, so the material indices that
// the meshes carry stay valid. The first image that is out of range or does not decode ends the
// conversion with an error.
Result<std::vector<ImportedMaterial>> convert_materials(const AssimpScene& scene) {
    std::vector<ImportedMaterial> out;
    // Materials usually share their images; each embedded image is decoded once.
    std::map<std::uint32_t, ImportedTexture> decoded;
    for (std::size_t i = 0; i < scene.materials.size(); ++i) {
        const SceneMaterial& m = scene.materials[i];
        ImportedMaterial material;
        // A nameless material is called after its position, so the third one becomes "Material_2".
        material.name = m.name.empty() ? "Material_" + std::to_string(i) : m.name;
        material.base_color = m.base_color;
        material.metallic = m.metallic_factor;
        material.roughness = m.roughness_factor;
        material.emissive = m.emissive;
        // The names are the keys of material.textures. Pointers to the optionals are stored so
        // that the references are not copied; they point into the scene, which outlives this loop.
        const std::pair<const char*, const std::optional<SceneTextureRef>*> slots[] = {
            {"albedo", &m.base_color_texture},
            {"roughness_metallic", &m.metallic_roughness_texture},
            {"normal", &m.normal_texture},
            {"emissive", &m.emissive_texture},
            {"ao", &m.occlusion_texture}};
        for (const auto& [slot, ref] : slots) {
            if (!*ref) continue;
            const auto* embedded = std::get_if<TextureEmbedded>(&**ref);
            // A reference that is not to an embedded image leaves the slot without an entry and is
            // no error.
            if (!embedded) continue;
            const std::uint32_t k = embedded->index;
            if (k >= scene.embedded_textures.size())
                return make_error("Embedded texture index " + std::to_string(k) + " out of range");
            auto cached = decoded.find(k);
            if (cached == decoded.end()) {
                auto texture = decode_image_texture(scene.embedded_textures[k].data);
                if (!texture)
                    return make_error("Failed to decode embedded texture " + std::to_string(k) +
                                      ": " + texture.error());
                cached = decoded.emplace(k, std::move(*texture)).first;
            }
            // Assigned from the cache rather than moved out of it, because another slot or a later
            // material can ask for the same image.
            material.textures[slot] = cached->second;
        }
        out.push_back(std::move(material));
    }
    return out;
}

// Meshes that share a node and a material (the node alone in a skinned model) get one lightmap
// UV set across them; a group that already has a second UV set, skin weights or morph targets
// keeps what it has, and so does one the unwrap refuses.
void add_lightmap_uvs(ImportedModel& model) {
    // keys[i] describes groups[i], so the two lists must grow together. Mesh numbers are appended
    // in ascending order, which the rebuild below relies on when it addresses a mesh by its place
    // in the group.
    std::vector<std::pair<std::uint64_t, std::optional<std::uint64_t>>> keys;
    std::vector<std::vector<std::size_t>> groups;
    const bool skinned = !model.skins.empty();
    for (std::size_t m = 0; m < model.meshes.size(); ++m) {
        const ImportedMesh& mesh = model.meshes[m];
        // Without skins, two meshes on node 3 with materials 0 and 1 form two groups; with a skin
        // the material is dropped from the key and they form one.
        const std::pair key{mesh.node, skinned ? std::nullopt : mesh.material};
        auto it = std::find(keys.begin(), keys.end(), key);
        if (it == keys.end()) {
            keys.push_back(key);
            groups.emplace_back();
            it = keys.end() - 1;
        }
        groups[static_cast<std::size_t>(it - keys.begin())].push_back(m);
    }
    for (const std::vector<std::size_t>& group : groups) {
        bool eligible = true;
        // The totals serve only to reserve memory for the combined arrays.
        std::size_t vertex_total = 0, index_total = 0;
        for (std::size_t m : group) {
            vertex_total += model.meshes[m].vertices.size();
            index_total += model.meshes[m].indices.size();
        }
        std::vector<std::array<float, 3>> positions, normals;
        // combined vertex -> (the mesh's place in the group, its vertex)
        std::vector<std::pair<std::size_t, std::uint32_t>> origin;
        std::vector<std::uint32_t> indices;
        // A mesh alone in its group (the common case) is unwrapped from its own indices, and its
        // vertices come back in the unwrap's order, so the unwrap's indices are its new ones.
        const bool alone = group.size() == 1;
        positions.reserve(vertex_total);
        normals.reserve(vertex_total);
        if (!alone) {
            origin.reserve(vertex_total);
            indices.reserve(index_total);
        }
        for (std::size_t g = 0; g < group.size(); ++g) {
            const ImportedMesh& mesh = model.meshes[group[g]];
            if (!mesh.morph_targets.empty()) eligible = false;
            // Indices of each mesh start from zero, so they are shifted by the vertices already
            // gathered: after a first mesh of 4 vertices, index 2 of the second becomes 6.
            const auto base = static_cast<std::uint32_t>(positions.size());
            for (std::size_t v = 0; v < mesh.vertices.size(); ++v) {
                const ImportedVertex& vertex = mesh.vertices[v];
                const float weight =
                    vertex.weights[0] + vertex.weights[1] + vertex.weights[2] + vertex.weights[3];
                // convert_scene copies uv into uv1 when a mesh has no second set, so a difference
                // between the two is the sign of a real second set. Any positive weight sum marks
                // the vertex as skinned.
                if (vertex.uv1 != vertex.uv || weight > 0.0f) eligible = false;
                positions.push_back(vertex.position);
                normals.push_back(vertex.normal);
                if (!alone) origin.emplace_back(g, static_cast<std::uint32_t>(v));
            }
            if (!alone)
                for (std::uint32_t index : mesh.indices)
                    indices.push_back(base + index);
        }
        // One ineligible mesh holds back its whole group, since the members would have to share a
        // single UV layout.
        if (!eligible || positions.empty()) continue;
        auto unwrap = generate_lightmap_uvs(
            positions, normals,
            alone ? std::span<const std::uint32_t>(model.meshes[group[0]].indices) : indices);
        // Nothing in the model has been changed up to here, so a refused group keeps its vertices,
        // indices and uv1 as they were.
        if (!unwrap) continue;
        if (alone) {
            ImportedMesh& mesh = model.meshes[group[0]];
            std::vector<ImportedVertex> vertices;
            vertices.reserve(unwrap->vertex_remap.size());
            // vertex_remap[n] names the source vertex of new vertex n. Several new vertices may
            // share one source with different lightmap coordinates, which is why the vertex is
            // copied and not moved.
            for (std::size_t n = 0; n < unwrap->vertex_remap.size(); ++n) {
                vertices.push_back(mesh.vertices[unwrap->vertex_remap[n]]);
                vertices.back().uv1 = unwrap->uvs[n];
            }
            mesh.vertices = std::move(vertices);
            mesh.indices = std::move(unwrap->indices);
            // index_count repeats the size of the index list and has to follow each replacement of
            // it.
            mesh.index_count = static_cast<std::uint32_t>(mesh.indices.size());
            continue;
        }
        // Rebuilt in the group's order, which is the meshes' order.
        std::vector<ImportedMesh> rebuilt(group.size());
        // placed[n] is where unwrapped vertex n lands within its own mesh. If vertices 0, 1 and 2
        // come from meshes 0, 1 and 0, their places are 0, 0 and 1.
        std::vector<std::uint32_t> placed(unwrap->vertex_remap.size());
        for (std::size_t n = 0; n < unwrap->vertex_remap.size(); ++n) {
            const auto [g, v] = origin[unwrap->vertex_remap[n]];
            std::vector<ImportedVertex>& target = rebuilt[g].vertices;
            placed[n] = static_cast<std::uint32_t>(target.size());
            // The source meshes must stay intact during this loop; they are overwritten only after
            // all vertices and triangles have been handed out.
            target.push_back(model.meshes[group[g]].vertices[v]);
            target.back().uv1 = unwrap->uvs[n];
        }
        for (std::size_t t = 0; t + 2 < unwrap->indices.size(); t += 3) {
            // The first corner decides which mesh gets the triangle. The places pushed below count
            // within that mesh, so the other two corners have to come from it as well.
            const std::size_t g = origin[unwrap->vertex_remap[unwrap->indices[t]]].first;
            for (int k = 0; k < 3; ++k)
                rebuilt[g].indices.push_back(placed[unwrap->indices[t + k]]);
        }
        for (std::size_t g = 0; g < group.size(); ++g) {
            ImportedMesh& mesh = rebuilt[g];
            const std::size_t m = group[g];
            // Only geometry is replaced; name-independent data such as the mesh's node and
            // material stays on the model's entry.
            model.meshes[m].vertices = std::move(mesh.vertices);
            model.meshes[m].indices = std::move(mesh.indices);
            model.meshes[m].index_count =
                static_cast<std::uint32_t>(model.meshes[m].indices.size());
        }
    }
}

}  // namespace

// Takes the scene by value so that index lists can be moved out of it instead of copied. An error
// from the materials is passed on and the partly filled model is discarded.
Result<ImportedModel> convert_scene(AssimpScene scene) {
    ImportedModel model;

    // Meshes with the fixed vertex layout.
    for (SceneMesh& sm : scene.meshes) {
        ImportedMesh mesh;
        // The positions set the vertex count. Shorter or missing attribute arrays are allowed:
        // vertices past their end keep the defaults of ImportedVertex.
        mesh.vertices.resize(sm.positions.size());
        for (std::size_t v = 0; v < sm.positions.size(); ++v) {
            ImportedVertex& vertex = mesh.vertices[v];
            vertex.position = sm.positions[v];
            if (v < sm.normals.size()) vertex.normal = sm.normals[v];
            if (v < sm.tangents.size()) vertex.tangent = sm.tangents[v];
            if (v < sm.colors.size()) vertex.color = sm.colors[v];
            if (!sm.uv_channels.empty() && v < sm.uv_channels[0].size())
                vertex.uv = sm.uv_channels[0][v];
            // Falling back to the first set keeps uv1 filled for each vertex, and add_lightmap_uvs
            // takes equal sets to mean that a lightmap set can be generated.
            vertex.uv1 = sm.uv_channels.size() >= 2 && v < sm.uv_channels[1].size()
                             ? sm.uv_channels[1][v]
                             : vertex.uv;
        }
        if (!sm.indices.empty()) {
            // An index past the mesh's vertices would reach into other memory in every
            // consumer. The import library's validation refuses such files; a buffer made
            // elsewhere is held to the same rule by dropping the triangles that break it.
            const std::size_t n = mesh.vertices.size();
            // The usual case passes this test and moves the list whole. Otherwise, with 4 vertices
            // and indices 0 1 2 2 3 4, the second triangle is dropped because of index 4. One or
            // two indices left over after the last full triangle are dropped too.
            const bool all_kept =
                sm.indices.size() % 3 == 0 &&
                std::all_of(sm.indices.begin(), sm.indices.end(),
                            [n](std::uint32_t index) { return index < n; });
            if (all_kept) {
                mesh.indices = std::move(sm.indices);
            } else {
                mesh.indices.reserve(sm.indices.size());
                for (std::size_t t = 0; t + 3 <= sm.indices.size(); t += 3)
                    if (sm.indices[t] < n && sm.indices[t + 1] < n && sm.indices[t + 2] < n)
                        mesh.indices.insert(mesh.indices.end(), sm.indices.begin() + t,
                                            sm.indices.begin() + t + 3);
            }
        } else {
            // A mesh without an index list uses its vertices in order, 0, 1, 2 and so on, so later
            // stages can count on indices being present.
            mesh.indices.resize(sm.positions.size());
            for (std::size_t i = 0; i < mesh.indices.size(); ++i)
                mesh.indices[i] = static_cast<std::uint32_t>(i);
        }
        mesh.material = sm.material_index;
        mesh.index_count = static_cast<std::uint32_t>(mesh.indices.size());
        model.meshes.push_back(std::move(mesh));
    }

    // Nodes and the placement of meshes.
    const std::size_t node_count = scene.nodes.size();
    model.node_parents.assign(node_count, std::nullopt);
    for (const SceneNode& node : scene.nodes) {
        // The scene's matrices and the model's locals are stored in opposite row and column order.
        model.node_locals.push_back(transpose(node.transform));
        model.node_names.push_back(node.name);
    }
    // Parents are derived by inverting the child lists. Nodes that no list names keep an empty
    // parent and are roots; child numbers outside the node list are ignored.
    for (std::size_t p = 0; p < node_count; ++p)
        for (std::uint32_t c : scene.nodes[p].children)
            if (c < node_count) model.node_parents[c] = p;
    // A mesh belongs to one node in the model. When several nodes name it, the lowest node index
    // wins because later ones find the entry filled.
    std::vector<std::optional<std::uint64_t>> mesh_node(model.meshes.size());
    for (std::size_t n = 0; n < node_count; ++n)
        for (std::uint32_t m : scene.nodes[n].meshes)
            if (m < mesh_node.size() && !mesh_node[m]) mesh_node[m] = n;
    for (std::size_t m = 0; m < model.meshes.size(); ++m) {
        // A mesh that no node names is put on node 0. The same number is written to the mesh, to
        // each of its vertices and to mesh_nodes, and the three must agree.
        const std::uint64_t node = mesh_node[m].value_or(0);
        model.meshes[m].node = node;
        for (ImportedVertex& v : model.meshes[m].vertices)
            v.node = static_cast<std::uint32_t>(node);
        model.mesh_nodes.push_back(node);
    }
    // emplace does not overwrite, so when nodes 2 and 5 share a name, the lookups below find node
    // 2.
    std::map<std::string, std::size_t> node_of_name;
    for (std::size_t n = 0; n < node_count; ++n)
        node_of_name.emplace(scene.nodes[n].name, n);

    // Called once nodes, vertex node numbers and the name map are filled, and before
    // add_lightmap_uvs, which decides by the skins and weights found in the model.
    build_unified_skin(scene, model, node_of_name);

    // Lights placed by the node of their name.
    for (const SceneLight& light : scene.lights) {
        if (light.kind < 1 || light.kind > 3) continue;
        auto node = node_of_name.find(light.name);
        if (node == node_of_name.end()) continue;
        ImportedLight out;
        out.kind = light.kind == 1 ? "directional" : light.kind == 2 ? "point" : "spot";
        out.name = light.name;
        out.node = node->second;
        // Splits the colour into a hue of at most 1 and an intensity of at least 1. Colour (4, 2,
        // 1) gives intensity 4 and (1, 0.5, 0.25); (0.5, 0.2, 0.1) is kept with intensity 1, which
        // also avoids dividing by zero for black.
        float m = 1.0f;
        for (float c : light.color)
            if (!std::isnan(c)) m = std::max(m, c);
        out.intensity = m;
        out.color = {light.color[0] / m, light.color[1] / m, light.color[2] / m};
        // The range is the distance where the quadratic term reaches 1: q = 0.01 gives 10, and q =
        // 4 gives 0.5, raised to 1. The threshold matches the upper limit, as q = 0.000001 would
        // give 1000. Below it the light keeps its default range.
        const float q = light.attenuation[2];
        if (q > 0.000001f) out.range = std::clamp(std::sqrt(1.0f / q), 1.0f, 1000.0f);
        model.lights.push_back(std::move(out));
    }

    auto materials = convert_materials(scene);
    if (!materials) return make_error(materials.error());
    model.materials = std::move(*materials);
    // Needs the materials in place, as the mesh textures are taken from them.
    rebuild_mesh_textures(model);
    add_lightmap_uvs(model);

    // Animations on the first node of each channel's name.
    for (const SceneAnimation& sa : scene.animations) {
        ImportedAnimation animation;
        animation.name = sa.name;
        animation.duration = sa.duration;
        for (const SceneAnimChannel& ch : sa.channels) {
            auto node = node_of_name.find(ch.node_name);
            // Only the channel is dropped when its node is unknown; the animation itself is kept,
            // even if no channel remains.
            if (node == node_of_name.end()) continue;
            // Flattens the keys: times gets one entry for each key, and values gets the components
            // of all keys end to end. An empty key list yields no channel, so a node that only
            // rotates gets just a rotation channel.
            auto vector_channel = [&](const std::vector<SceneVectorKey>& keys, ChannelPath path) {
                if (keys.empty()) return;
                ImportedChannel out;
                out.target = node->second;
                out.path = path;
                for (const auto& k : keys) {
                    out.times.push_back(k.time);
                    out.values.insert(out.values.end(), k.value.begin(), k.value.end());
                }
                animation.channels.push_back(std::move(out));
            };
            vector_channel(ch.position_keys, ChannelPath::Translation);
            // Does the same as vector_channel for the separate list of rotation keys, copying the
            // components in the order the scene holds them.
            if (!ch.rotation_keys.empty()) {
                ImportedChannel out;
                out.target = node->second;
                out.path = ChannelPath::Rotation;
                for (const auto& k : ch.rotation_keys) {
                    out.times.push_back(k.time);
                    out.values.insert(out.values.end(), k.value.begin(), k.value.end());
                }
                animation.channels.push_back(std::move(out));
            }
            vector_channel(ch.scale_keys, ChannelPath::Scale);
        }
        model.animations.push_back(std::move(animation));
    }
    return model;
}

}  // namespace vorn::assimp
