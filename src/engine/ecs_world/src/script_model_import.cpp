// `__model`: a model file parsed by the importer on a thread of its own, turned into the
// format-agnostic tables the library's model importer writes assets from: nodes, one VMSH mesh
// per node and material, materials, PNG textures, animation summaries and skeleton facts.

#include "script_model_import.hpp"

#include "script_services.hpp"

#include <glm/gtc/type_ptr.hpp>
#include <glm/mat4x4.hpp>
#include <stb/stb_image_write.h>
#include <transform_checks/transform_checks.hpp>
#include <vorn_animation/anim_asset.hpp>
#include <vorn_asset_loader/mesh_format.hpp>
#include <vorn_assimp/import.hpp>
#include <vorn_assimp/lightmap_unwrap.hpp>
#include <vorn_scripting/ffi_callbacks/model_tables.hpp>
#include <vorn_vfs/asset_lookup.hpp>
#include <vorn_vfs/scene_vfs.hpp>

#include <algorithm>
#include <map>
#include <thread>

namespace vorn::engine {
namespace {

using scripting::ScriptArray;
using scripting::ScriptObject;
using scripting::ScriptValue;

// Falls back to the zero-based index when the name is empty or the list is too short, so node 4
// without a name becomes "node_4". The node tables, the mesh names and the extracted clips'
// channels all go through here, which keeps their names matching.
std::string node_name(const assimp::ImportedModel& model, std::size_t node) {
    if (node < model.node_names.size() && !model.node_names[node].empty())
        return model.node_names[node];
    return "node_" + std::to_string(node);
}

// Same fallback as for nodes. The result is both the material's "name" and the prefix of its
// texture names, so the two have to come from this one function.
std::string material_name(const assimp::ImportedModel& model, std::size_t material) {
    if (material < model.materials.size() && !model.materials[material].name.empty())
        return model.materials[material].name;
    return "Material_" + std::to_string(material);
}

// Widens each float to double, the number type the script values are built from here.
ScriptArray numbers(std::initializer_list<float> values) {
    ScriptArray out;
    for (float value : values)
        out.emplace_back(static_cast<double>(value));
    return out;
}

// Encodes tightly packed RGBA, four bytes a pixel. An image with a zero side, a pixel buffer of
// the wrong length or a failed encode gives an empty string; the texture's table is still emitted
// with that empty "png".
std::string png_of(const assimp::ImportedTexture& texture) {
    // A 2x2 image must hold exactly 16 bytes. The width is widened to size_t first so that the
    // product is not computed in a narrower type.
    if (texture.width == 0 || texture.height == 0 ||
        texture.pixels.size() != std::size_t(texture.width) * texture.height * 4)
        return {};
    std::string png;
    // The encoder may deliver its output in several pieces, so each call appends. The lambda
    // captures nothing because it must convert to a plain C function pointer; the string travels
    // through the context argument instead.
    auto append = [](void* out, void* data, int size) {
        static_cast<std::string*>(out)->append(static_cast<const char*>(data),
                                               static_cast<std::size_t>(size));
    };
    if (stbi_write_png_to_func(append, &png, static_cast<int>(texture.width),
                               static_cast<int>(texture.height), 4, texture.pixels.data(),
                               static_cast<int>(texture.width * 4)) == 0)
        return {};
    return png;
}

// The primitives that become one mesh: those sharing a node and, in a model without skins, a
// material.
struct Group {
    std::uint64_t node = 0;
    std::optional<std::uint64_t> material;
    // Indices into the model's `meshes`, in file order.
    std::vector<std::size_t> primitives;
    // Stays empty until all groups are known, since the suffix depends on how many groups the node
    // has.
    std::string name;
};

// Joins the group's primitives into one vertex and index list and encodes it. The streams are
// parallel, one entry per vertex, so a stream added here must also be remapped after the unwrap
// and moved into the mesh. Returns an empty string when there are no vertices or the encoding
// fails.
std::string mesh_blob_of(const assimp::ImportedModel& model, const Group& group) {
    asset_loader::MeshBlob mesh;
    std::vector<std::array<float, 2>> uvs, uvs1;
    std::vector<std::array<float, 3>> normals;
    std::vector<std::array<float, 4>> tangents, colors, weights;
    std::vector<std::array<std::uint16_t, 4>> joints;
    for (std::size_t index : group.primitives) {
        const auto& primitive = model.meshes[index];
        // Must be taken before this primitive's vertices are pushed. If the first primitive has 4
        // vertices, base is 4 for the second, and its index 0 becomes 4 in the joined list.
        const auto base = static_cast<std::uint32_t>(mesh.positions.size());
        for (const auto& v : primitive.vertices) {
            mesh.positions.push_back(v.position);
            normals.push_back(v.normal);
            uvs.push_back(v.uv);
            uvs1.push_back(v.uv1);
            tangents.push_back(v.tangent);
            colors.push_back(v.color);
            joints.push_back(v.joints);
            weights.push_back(v.weights);
        }
        for (std::uint32_t i : primitive.indices)
            mesh.indices.push_back(i + base);
    }
    if (mesh.positions.empty()) return {};
    // One vertex with a positive weight sum is enough to make the whole group skinned, which rules
    // out the lightmap unwrap below.
    const bool skinned = std::any_of(weights.begin(), weights.end(), [](const auto& w) {
        return w[0] + w[1] + w[2] + w[3] > 0.0f;
    });
    // A second set equal to the first counts as absent. Such a mesh gets generated lightmap
    // coordinates, or keeps `uvs1` empty when it is skinned or the unwrap fails.
    const bool second_differs = uvs1 != uvs;
    if (second_differs) {
        mesh.uvs1 = uvs1;
    } else if (!skinned) {
        // A lightmap needs a set of its own; the vertices it splits copy every stream.
        if (auto unwrap = assimp::generate_lightmap_uvs(mesh.positions, normals, mesh.indices)) {
            // Rebuilds a stream in the unwrap's vertex order, each entry naming the old vertex to
            // copy. A remap of {0, 1, 2, 1} turns three vertices into four, the last a copy of
            // vertex 1.
            auto remap = [&](auto& stream) {
                // `auto&` makes the decltype a reference, which has to be stripped before a fresh
                // vector can be declared.
                std::remove_reference_t<decltype(stream)> out;
                out.reserve(unwrap->vertex_remap.size());
                for (std::uint32_t from : unwrap->vertex_remap)
                    out.push_back(stream[from]);
                stream = std::move(out);
            };
            // Every stream has to be remapped, or it would no longer line up with the new
            // positions. The local `uvs1` is left out because the unwrap's own coordinates take
            // its place.
            remap(mesh.positions), remap(normals), remap(uvs), remap(tangents), remap(colors);
            remap(joints), remap(weights);
            // These indices refer to the remapped vertices, so they replace the old list together
            // with the streams.
            mesh.indices = unwrap->indices;
            mesh.uvs1 = unwrap->uvs;
        }
    }
    mesh.normals = std::move(normals);
    mesh.uvs = std::move(uvs);
    mesh.tangents = std::move(tangents);
    // Colors are stored only if some vertex is not plain white; otherwise the mesh's color stream
    // stays empty.
    if (std::any_of(colors.begin(), colors.end(), [](const auto& c) {
            return c != std::array<float, 4>{1, 1, 1, 1};
        }))
        mesh.colors = std::move(colors);
    // A looser test than `skinned`: a nonzero joint index alone, even with zero weights, is enough
    // to keep the skinning streams.
    const bool any_joint = std::any_of(joints.begin(), joints.end(), [](const auto& j) {
        return j != std::array<std::uint16_t, 4>{0, 0, 0, 0};
    });
    const bool any_weight = std::any_of(weights.begin(), weights.end(), [](const auto& w) {
        return w != std::array<float, 4>{0, 0, 0, 0};
    });
    if (any_joint || any_weight) mesh.skinning = asset_loader::MeshSkinning{joints, weights};
    // Each mesh receives all of the model's skins, not just those its own joints use.
    for (const auto& skin : model.skins)
        mesh.skins.push_back({skin.joint_nodes, skin.inverse_binds, skin.joint_names,
                              skin.joint_parents, skin.rest_locals, skin.label});
    auto encoded = asset_loader::encode_mesh_blob(mesh);
    if (!encoded) return {};
    return std::string(encoded->begin(), encoded->end());
}

}  // namespace

// Builds everything in one pass over the imported model: primitives are grouped into meshes,
// groups are named and sorted, then nodes, meshes, textures, materials and animations are written
// out. Node and material references are one-based, while the parents inside "skeleton" are
// zero-based with -1 for a root.
ScriptObject model_result_table(const assimp::ImportedModel& model) {
    const bool has_skin = !model.skins.empty();
    std::vector<Group> groups;
    // Maps a node and material to its position in `groups`. The positions hold only until the sort
    // below, so the map must not be used after it.
    std::map<std::pair<std::uint64_t, std::optional<std::uint64_t>>, std::size_t> by_key;
    for (std::size_t i = 0; i < model.meshes.size(); ++i) {
        const auto& primitive = model.meshes[i];
        // With any skin in the model the material is dropped from the key, so all primitives of a
        // node join one mesh. A node with materials 0 and 1 gives two groups without a skin and
        // one with it.
        const std::optional<std::uint64_t> material =
            has_skin ? std::nullopt : primitive.material;
        // `groups.size()` is the slot a new group is about to take; for a key already present the
        // stored slot is kept.
        auto [at, fresh] = by_key.try_emplace({primitive.node, material}, groups.size());
        if (fresh) groups.push_back({primitive.node, material, {}, {}});
        groups[at->second].primitives.push_back(i);
    }
    // Counts groups per node first, because a node with a single group keeps its bare name.
    std::map<std::uint64_t, std::size_t> per_node;
    for (const Group& group : groups)
        ++per_node[group.node];
    for (Group& group : groups) {
        group.name = node_name(model, group.node);
        // Node "Body" split over materials 0 and 2 yields "Body__m0" and "Body__m2", with the
        // zero-based material index; the group without a material gets "__mx".
        if (per_node[group.node] > 1)
            group.name += group.material ? "__m" + std::to_string(*group.material) : "__mx";
    }
    // Compares as text, so "__m10" comes before "__m2". Equal names keep their first-seen order.
    // This order decides both the mesh list and which group is a node's first.
    std::stable_sort(groups.begin(), groups.end(),
                     [](const Group& a, const Group& b) { return a.name < b.name; });

    ScriptArray nodes;
    for (std::size_t n = 0; n < model.node_locals.size(); ++n) {
        // Splits the node's 16 floats, read column by column, into translation, rotation and
        // scale. The rotation goes out as x, y, z, w.
        const auto decomposed =
            transform_checks::decompose_transform_matrix(glm::make_mat4(model.node_locals[n].data()));
        ScriptObject node{
            {"name", node_name(model, n)},
            {"position", numbers({decomposed.translation.x, decomposed.translation.y,
                                  decomposed.translation.z})},
            {"rotation", numbers({decomposed.rotation.x, decomposed.rotation.y,
                                  decomposed.rotation.z, decomposed.rotation.w})},
            {"scale", numbers({decomposed.scale.x, decomposed.scale.y, decomposed.scale.z})},
        };
        // Shifted to one-based to match positions in a script array: parent 0 is written as 1. A
        // root node has no "parent" key at all.
        if (n < model.node_parents.size() && model.node_parents[n])
            node.emplace("parent", static_cast<double>(*model.node_parents[n] + 1));
        ScriptArray primitives;
        for (const Group& group : groups) {
            if (group.node != n) continue;
            ScriptObject entry{{"mesh", group.name}};
            if (group.material) entry.emplace("material", static_cast<double>(*group.material + 1));
            // The first group in name order also fills the node's own "mesh" and "material";
            // "primitives" lists all of them, this one included.
            if (primitives.empty()) {
                node.emplace("mesh", group.name);
                if (group.material)
                    node.emplace("material", static_cast<double>(*group.material + 1));
            }
            primitives.push_back(std::move(entry));
        }
        if (!primitives.empty()) node.emplace("primitives", std::move(primitives));
        for (const auto& light : model.lights) {
            if (light.node != n) continue;
            ScriptObject table{{"type", light.kind},
                               {"color", numbers({light.color[0], light.color[1], light.color[2]})},
                               {"intensity", static_cast<double>(light.intensity)}};
            if (light.range) table.emplace("range", static_cast<double>(*light.range));
            // When several lights sit on one node, the last one in the list replaces the earlier
            // ones.
            node.insert_or_assign("light", std::move(table));
        }
        nodes.push_back(std::move(node));
    }

    ScriptArray meshes;
    // With no vertices anywhere the mesh list stays empty. If at least one primitive has some,
    // every group gets an entry, and a group without vertices has empty "data".
    const bool any_vertex = std::any_of(model.meshes.begin(), model.meshes.end(),
                                        [](const auto& m) { return !m.vertices.empty(); });
    if (any_vertex)
        for (const Group& group : groups)
            meshes.push_back(ScriptObject{{"name", group.name}, {"data", mesh_blob_of(model, group)}});

    // Texture names, and the slots each material's primitives carry.
    ScriptArray textures;
    // Texture names already emitted; the first image under a name is the one written.
    std::map<std::string, bool> named;
    std::vector<std::map<std::string, std::string>> material_slots(model.materials.size());
    for (const auto& primitive : model.meshes) {
        // Uses the primitive's own material, not the group's, so a skinned model's materials still
        // get their textures although its groups carry none.
        const std::string owner =
            primitive.material ? material_name(model, *primitive.material) : "default";
        for (const auto& [slot, image] : primitive.textures) {
            const std::string name = owner + "_" + slot;
            // Recorded before the duplicate check, so a material whose texture name was already
            // emitted still lists the slot. The first name per slot is kept.
            if (primitive.material && *primitive.material < material_slots.size())
                material_slots[*primitive.material].try_emplace(slot, name);
            // Primitives sharing a material repeat its textures; "Wood_albedo" is written once
            // however many use it.
            if (!named.emplace(name, true).second) continue;
            textures.push_back(ScriptObject{
                {"name", name},
                {"data", std::string(image.pixels.begin(), image.pixels.end())},
                {"png", png_of(image)},
                {"width", static_cast<double>(image.width)},
                {"height", static_cast<double>(image.height)},
                {"srgb", slot == "albedo" || slot == "emissive"}});
        }
    }

    ScriptArray materials;
    for (std::size_t m = 0; m < model.materials.size(); ++m) {
        const auto& material = model.materials[m];
        ScriptObject table{
            {"name", material_name(model, m)},
            {"baseColor", numbers({material.base_color[0], material.base_color[1],
                                   material.base_color[2], material.base_color[3]})},
            {"roughness", static_cast<double>(material.roughness)},
            {"metallic", static_cast<double>(material.metallic)},
            {"emissive", numbers({material.emissive[0], material.emissive[1], material.emissive[2]})},
            {"alphaCutoff", static_cast<double>(material.alpha_cutoff)},
            {"alphaMode", material.alpha_mode},
            {"doubleSided", material.double_sided}};
        if (!material_slots[m].empty()) {
            ScriptObject slots;
            for (const auto& [slot, name] : material_slots[m])
                slots.emplace(slot, name);
            table.emplace("textures", std::move(slots));
        }
        materials.push_back(std::move(table));
    }

    ScriptArray animations;
    for (const auto& clip : model.animations)
        animations.push_back(ScriptObject{{"name", clip.name},
                                          {"duration", static_cast<double>(clip.duration)},
                                          {"channels", static_cast<double>(clip.channels.size())}});

    ScriptObject out{{"nodes", std::move(nodes)},         {"meshes", std::move(meshes)},
                     {"materials", std::move(materials)}, {"textures", std::move(textures)},
                     {"animations", std::move(animations)}, {"hasSkeleton", has_skin}};
    // Only the first skin is looked at. The first joint whose parent is -1 gives the root, as a
    // one-based node number; if there is none, the key is left out.
    if (has_skin) {
        const auto& skin = model.skins.front();
        for (std::size_t b = 0; b < skin.joint_parents.size() && b < skin.joint_nodes.size(); ++b)
            if (skin.joint_parents[b] == -1) {
                out.emplace("skeletonRootNode", static_cast<double>(skin.joint_nodes[b] + 1));
                break;
            }
    } else if (!model.animations.empty() && !any_vertex && !model.node_locals.empty()) {
        // An animation-only file: its bones are the nodes the clips move.
        std::vector<bool> bone(model.node_locals.size(), false);
        // A node counts as a bone if any clip has a channel for it. Targets beyond the node list
        // are ignored.
        for (const auto& clip : model.animations)
            for (const auto& channel : clip.channels)
                if (channel.target < bone.size()) bone[channel.target] = true;
        // `bones` goes from bone number to node, `bone_index` from node to bone number. Both are
        // complete before parents are resolved, so a parent may come later in node order than its
        // child.
        std::vector<std::size_t> bones;
        std::map<std::size_t, double> bone_index;
        for (std::size_t n = 0; n < bone.size(); ++n)
            if (bone[n]) {
                bone_index[n] = static_cast<double>(bones.size());
                bones.push_back(n);
            }
        if (!bones.empty()) {
            ScriptArray names, parents, locals;
            for (std::size_t n : bones) {
                names.emplace_back(n < model.node_names.size() ? model.node_names[n] : "");
                double parent = -1;
                // Climbs past nodes that no clip moves to the nearest one that is a bone. With
                // nodes 0, 1 and 2 in a chain and only 0 and 2 animated, node 2 is bone 1 and its
                // parent is bone 0. Reaching the top without a hit leaves -1.
                for (auto up = n < model.node_parents.size() ? model.node_parents[n] : std::nullopt;
                     up && *up < bone.size();
                     up = *up < model.node_parents.size() ? model.node_parents[*up] : std::nullopt)
                    if (bone[*up]) {
                        parent = bone_index[*up];
                        break;
                    }
                parents.emplace_back(parent);
                ScriptArray matrix;
                for (float value : model.node_locals[n])
                    matrix.emplace_back(static_cast<double>(value));
                locals.push_back(std::move(matrix));
            }
            out.emplace("skeleton", ScriptObject{{"names", std::move(names)},
                                                 {"parents", std::move(parents)},
                                                 {"locals", std::move(locals)}});
        }
    }
    return out;
}

namespace {

// Hands the import's outcome to the script thread: the tables, or why the file did not parse.
void settle_import(const std::string& promise, const std::string& hint,
                   assimp::ImportResult imported) {
    // The reason is built here as a plain string, so the posted closure does not depend on the
    // import result, which ends with this call.
    if (!imported) {
        post_to_script_thread(
            [promise, reason = "model parse error (" + hint + "): " + imported.error().message()] {
                scripting::fail_model_job(promise, reason);
            });
        return;
    }
    // The tables, PNG encoding and unwrapping included, are built on the calling import thread,
    // leaving the script thread only the handover. Holding them by shared pointer lets the
    // non-mutable closure move them out, so it can deliver them only once.
    auto table = std::make_shared<ScriptObject>(model_result_table(*imported));
    post_to_script_thread(
        [promise, table] { scripting::complete_model_import(promise, std::move(*table)); });
}

// One clip of an imported model as the animation asset stores it, its channels naming the
// model's nodes; none when no clip has the name.
std::optional<std::vector<std::uint8_t>> clip_bytes(const assimp::ImportedModel& model,
                                                    const std::string& clip) {
    // The first clip with an exactly matching name wins.
    for (const auto& animation : model.animations) {
        if (animation.name != clip) continue;
        animation::AnimAsset asset;
        asset.name = animation.name;
        asset.duration = animation.duration;
        for (const auto& channel : animation.channels) {
            // Goes through the same fallback as the node tables, so a channel on an unnamed node 7
            // refers to "node_7" in both.
            const std::string bone = node_name(model, channel.target);
            // The cast relies on the importer's path values and `ChannelPath` having the same
            // numbers; changing either enumeration alone would mislabel channels. Every channel is
            // stored with linear interpolation.
            asset.channels.push_back({bone, static_cast<animation::ChannelPath>(channel.path),
                                      channel.times, channel.values,
                                      animation::Interpolation::Linear});
            // A bone usually has several channels, for example translation and rotation, but is
            // listed once, in order of first appearance.
            if (std::find(asset.bone_names.begin(), asset.bone_names.end(), bone) ==
                asset.bone_names.end())
                asset.bone_names.push_back(bone);
        }
        return asset.to_bytes();
    }
    return std::nullopt;
}

}  // namespace

// Installs the three jobs scripts can start. Each takes a promise id and settles it later through
// the script thread, except that an extraction which cannot read its file fails the promise at
// once.
void install_engine_model_import_service() {
    scripting::ModelImportService service;
    // Parsing runs on a thread of its own; the tables reach `__model.result` on the script
    // thread, which owns the results and the promises.
    service.decompose = [](const std::string& promise, std::string bytes, const std::string& ext) {
        // The thread is detached and outlives this call, so everything it needs is captured by
        // value or moved in.
        std::thread([promise, bytes = std::move(bytes), ext] {
            settle_import(promise, ext,
                          assimp::import_model_files(assimp::Bytes(bytes.begin(), bytes.end()),
                                                     ext));
        }).detach();
    };
    service.decompose_files = [](const std::string& promise,
                                 std::vector<scripting::ModelFile> files,
                                 const std::string& main_name) {
        std::thread([promise, files = std::move(files), main_name] {
            std::vector<assimp::NamedFile> named;
            for (const auto& file : files)
                named.push_back({file.name, assimp::Bytes(file.bytes.begin(), file.bytes.end())});
            // The extension, "gltf" for "scene.gltf", serves only as the hint in a parse error;
            // the importer gets the full name. A name without a dot is used whole.
            const auto dot = main_name.rfind('.');
            settle_import(promise, dot == std::string::npos ? main_name : main_name.substr(dot + 1),
                          assimp::import_model_file_set(named, main_name));
        }).detach();
    };
    service.extract_animation = [](const std::string& promise,
                                   std::shared_ptr<vfs::SceneVfs> files, const std::string& path,
                                   const std::string& clip) {
        if (!files) {
            scripting::fail_model_job(promise, "VFS not available");
            return;
        }
        // Read before the thread starts, so the import thread works on its own bytes and does not
        // touch the file system object.
        auto read = files->try_read(path);
        if (!read) {
            scripting::fail_model_job(promise, "could not read '" + path + "'");
            return;
        }
        const auto slash = path.rfind('/');
        const auto dot = path.rfind('.');
        // A dot counts only after the last slash: "anims/run.fbx" gives "fbx", while "pack.v2/run"
        // gives an empty hint.
        const std::string hint =
            dot == std::string::npos || (slash != std::string::npos && dot < slash)
                ? std::string()
                : path.substr(dot + 1);
        std::thread([promise, path, clip, hint, bytes = std::move(*read)] {
            auto imported = assimp::import_model_files(assimp::Bytes(bytes.begin(), bytes.end()), hint);
            std::string failure;
            std::optional<std::vector<std::uint8_t>> extracted;
            // Exactly one outcome remains after this chain: either `failure` is set or `extracted`
            // holds the clip. The posted closure relies on that and tests `extracted` alone.
            if (!imported)
                failure = "model parse error (" + hint + "): " + imported.error().message();
            else if (!(extracted = clip_bytes(*imported, clip)))
                failure = "clip '" + clip + "' not found in '" + path + "'";
            post_to_script_thread([promise, failure, extracted] {
                if (!extracted)
                    scripting::fail_model_job(promise, failure);
                else
                    scripting::complete_animation_extraction(
                        promise, std::string(extracted->begin(), extracted->end()));
            });
        }).detach();
    };
    scripting::install_model_import_service(std::move(service));
}

}  // namespace vorn::engine
