/*
 * Turns a prepared model into a flat list of named byte documents: JSON for summaries and records,
 * plain text for references to meshes, materials and clips. The decomposer made here runs one path
 * from a file name to such a list: read the bytes, import them, prepare the model, list its
 * documents, then queue the prepared model for whoever takes it next. A failed read or import ends
 * that path with an error before anything is queued. A separate helper registers library model
 * paths as roots with the resolver that serves such documents.
 */
#include "vorn_engine/model_documents.hpp"

#include <vorn_assimp/import.hpp>
#include <vorn_log/log.hpp>
#include <vorn_scripting/generated_ids.hpp>

#include <nlohmann/json.hpp>

#include <cmath>

namespace vorn::engine {
namespace {

using Json = nlohmann::json;

// Without a slash rfind gives npos and the whole name is kept: "x/mesh/Arm" gives "Arm", "Arm"
// stays "Arm", and "dir/" gives an empty string.
std::string last_segment(const std::string& name) {
    const std::size_t slash = name.rfind('/');
    return slash == std::string::npos ? name : name.substr(slash + 1);
}

// JSON has no form for infinity or NaN, so such a value becomes null. The widening to double is
// exact and does not change a finite value.
Json number(float value) {
    return std::isfinite(value) ? Json(static_cast<double>(value)) : Json(nullptr);
}

// A non-finite component keeps its place as null, so readers can still index by axis: {1,
// infinity, 0.5} becomes [1.0, null, 0.5].
template <std::size_t N>
Json numbers(const std::array<float, N>& values) {
    Json out = Json::array();
    for (float value : values)
        out.push_back(number(value));
    return out;
}

// The bytes carry no terminating zero, so an empty text gives an empty document.
std::vector<std::uint8_t> bytes_of(const std::string& text) {
    return {text.begin(), text.end()};
}

// An indent of -1 writes one compact line. The replace handler matters because the default one
// throws on invalid UTF-8, and one odd name would then stop the whole listing.
std::vector<std::uint8_t> json_bytes(const Json& json) {
    // Names come from the model file and may be any bytes: the text keeps what is valid UTF-8.
    return bytes_of(json.dump(-1, ' ', false, Json::error_handler_t::replace));
}

// The index must lie inside model.materials; the caller checks that first. An unnamed material at
// index 3 becomes "Material_3".
std::string model_documents_material_name(const assimp::ImportedModel& model, std::size_t index) {
    const std::string& name = model.materials[index].name;
    return name.empty() ? "Material_" + std::to_string(index) : name;
}

// Parents are given here by entity id, not by index as in node_list. nlohmann::json reads a braced
// list as an object when each element is a pair starting with a string, so every entry below needs
// its key first.
Json entity_template(const PreparedModel& prepared) {
    Json entities = Json::array();
    for (const ModelEntity& entity : prepared.entities) {
        Json components = Json::array();
        // The spec's data is JSON text; parsing it lets it nest as a value instead of as a quoted
        // string.
        for (const ComponentSpec& spec : entity.components)
            components.push_back({{"data", Json::parse(spec.data, nullptr, false)},
                                  {"instance_name", spec.text ? Json(*spec.text) : Json(nullptr)},
                                  {"type", spec.type}});
        entities.push_back({{"components", std::move(components)},
                            {"hidden", entity.hidden},
                            {"name", entity.name},
                            {"original_id", entity.id},
                            {"parent_id", entity.parent ? Json(*entity.parent) : Json(nullptr)},
                            {"position", numbers(entity.translation)},
                            {"rotation", numbers(entity.rotation)},
                            {"scale", numbers(entity.scale)}});
    }
    return entities;
}

// Entity j is matched with node j of the import, so prepared.entities must stay in node order or
// the parent indices would describe other nodes.
Json node_list(const PreparedModel& prepared, const assimp::ImportedModel& model) {
    Json nodes = Json::array();
    for (std::size_t j = 0; j < prepared.entities.size(); ++j) {
        const ModelEntity& entity = prepared.entities[j];
        // The optional is tested for presence, not for its value, so parent 0 counts as a parent.
        // The length check comes first because the parent list may be shorter than the entities,
        // and is empty without an import.
        const bool has_parent = j < model.node_parents.size() && model.node_parents[j];
        nodes.push_back({{"index", j},
                         {"name", entity.name},
                         {"parent_index", has_parent ? Json(*model.node_parents[j]) : Json()},
                         {"position", numbers(entity.translation)},
                         {"rotation", numbers(entity.rotation)},
                         {"scale", numbers(entity.scale)}});
    }
    return nodes;
}

// Most counts describe the import, while the texture count describes the prepared textures.
// primitive_count is the number of imported meshes, which can exceed the number of sub-models,
// since one node may hold several primitives.
Json metadata(const PreparedModel& prepared, const assimp::ImportedModel& model) {
    const assimp::ReservedParams& baked = model.reserved_params;
    return {{"name", prepared.stem},
            {"origin", prepared.origin},
            {"id", scripting::asset_id_from_path(prepared.origin)},
            {"baked_scale", number(baked.a)},
            {"baked_center", numbers(baked.b)},
            {"baked_max_dim", number(baked.c)},
            {"node_count", model.node_locals.size()},
            {"primitive_count", model.meshes.size()},
            {"material_count", model.materials.size()},
            {"animation_count", model.animations.size()},
            {"texture_count", prepared.textures.size()},
            {"light_count", model.lights.size()},
            {"skin_count", model.skins.size()},
            {"has_gaussian_splats", !model.splats.empty()}};
}

}  // namespace

std::vector<ModelDocument> model_documents(const PreparedModel& prepared) {
    // Stands in when there is no import result, so the code below needs no null checks. Being
    // static it outlives the reference, and as both arms are const lvalues nothing is copied.
    static const assimp::ImportedModel kEmpty;
    const assimp::ImportedModel& model = prepared.import_result ? *prepared.import_result : kEmpty;
    std::vector<ModelDocument> documents;
    auto add = [&](std::string path, std::vector<std::uint8_t> bytes) {
        documents.emplace_back(std::move(path), std::move(bytes));
    };
    // A fixed order: the summary first, then the references, the records, the entity template.
    add("metadata", json_bytes(metadata(prepared, model)));
    // Just the document's name is shortened; its body is the full mesh path, which a reader can
    // follow to the mesh.
    for (const SubModel& sub_model : prepared.sub_models)
        add("mesh/" + last_segment(sub_model.mesh_path), bytes_of(sub_model.mesh_path));
    for (const auto& [index, path] : prepared.material_paths)
        add("material/" + last_segment(path), bytes_of(path));
    for (const auto& [index, definition] : prepared.materials) {
        if (index >= model.materials.size()) continue;
        const assimp::ImportedMaterial& material = model.materials[index];
        const std::string name = model_documents_material_name(model, index);
        // Starts as an array so that a material without textures gives [] and not null. It lists
        // slot names; the values bound to them are left out.
        Json slots = Json::array();
        for (const auto& [slot, texture] : definition.textures)
            slots.push_back(slot);
        add("material_properties/" + name,
            json_bytes({{"name", name},
                        {"base_color_factor", numbers(material.base_color)},
                        {"metallic_factor", number(material.metallic)},
                        {"roughness_factor", number(material.roughness)},
                        {"emissive_factor", numbers(material.emissive)},
                        {"alpha_mode", material.alpha_mode},
                        {"alpha_cutoff", number(material.alpha_cutoff)},
                        {"double_sided", material.double_sided},
                        {"texture_slots", std::move(slots)}}));
    }
    // The pixels stay out of the document; their size is all that is told of them.
    for (const PreparedTexture& texture : prepared.textures) {
        const std::string name = last_segment(texture.path);
        add("texture/" + name, json_bytes({{"name", name},
                                           {"width", texture.texture.width},
                                           {"height", texture.texture.height},
                                           {"srgb", texture.srgb},
                                           {"size_bytes", texture.texture.pixels.size()}}));
    }
    for (const std::string& name : prepared.animation_names)
        add("animation/" + name, bytes_of(name));
    for (const assimp::ImportedAnimation& clip : model.animations)
        add("animation_properties/" + clip.name,
            json_bytes({{"name", clip.name},
                        {"channel_count", clip.channels.size()},
                        {"duration", number(clip.duration)}}));
    // The fallback uses the node index, not the place in the list: an unnamed light on node 2
    // becomes "light_2" wherever it stands.
    for (const assimp::ImportedLight& light : prepared.lights) {
        const std::string name =
            light.name.empty() ? "light_" + std::to_string(light.node) : light.name;
        add("light/" + name, json_bytes({{"name", name},
                                         {"type", light.kind},
                                         {"color", numbers(light.color)},
                                         {"intensity", number(light.intensity)},
                                         {"range", light.range ? number(*light.range) : Json()},
                                         {"node_index", light.node}}));
    }
    for (std::size_t i = 0; i < model.skins.size(); ++i) {
        const assimp::ImportedSkin& skin = model.skins[i];
        // An absent label brings in the fallback, which counts by place in the skin list. A label
        // that is present but empty is kept.
        const std::string name = skin.label ? *skin.label : "skin_" + std::to_string(i);
        add("skin/" + name, json_bytes({{"name", name},
                                        {"joint_count", skin.joint_nodes.size()},
                                        {"joint_names", skin.joint_names}}));
    }
    // These two are written even for a model without nodes; their body is then an empty array.
    add("nodes", json_bytes(node_list(prepared, model)));
    add("entity_template", json_bytes(entity_template(prepared)));
    return documents;
}

// The returned function owns the reader, so it can be kept and called long after this call ends.
vfs::ModelDecomposer make_model_decomposer(ModelFileReader reader) {
    return [reader = std::move(reader)](std::string_view root)
               -> vfs::VfsResult<std::vector<std::pair<std::string, vfs::Bytes>>> {
        const std::string path(root);
        std::optional<std::vector<std::uint8_t>> bytes;
        // An unset reader ends in the same error as a reader that finds no file.
        if (reader) bytes = reader(path);
        if (!bytes) return vfs::VfsError::other("model file '" + path + "' is not at hand");
        // Cutting to the last segment first keeps a dot in a folder name out of the hint:
        // "v1.2/robot" gives no hint, "models/Robot.GLB" gives "GLB".
        const std::string name = last_segment(path);
        const std::size_t dot = name.rfind('.');
        std::string hint = dot == std::string::npos ? std::string() : name.substr(dot + 1);
        // Lowers ASCII letters alone, whatever the locale, and leaves other bytes as they are.
        for (char& c : hint)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        auto imported = assimp::import_model_files(*bytes, hint);
        if (!imported) {
            VORN_WARN("[VFS] Failed to import model for lazy decomposition of '{}': {}", path,
                      imported.error().message());
            return vfs::VfsError::other("model '" + path +
                                        "' did not import: " + imported.error().message());
        }
        // The import is moved into shared, constant ownership, so imported must not be read after
        // this.
        PreparedModel prepared = prepare_model(
            path, std::make_shared<const assimp::ImportedModel>(std::move(*imported)));
        // The documents must be built before the push, which takes prepared by move. They hold
        // their own bytes and do not depend on it afterwards.
        std::vector<ModelDocument> documents = model_documents(prepared);
        push_prepared_model(std::move(prepared));
        VORN_INFO("[VFS] Lazy-decomposed model '{}' → {} entries", path, documents.size());
        return documents;
    };
}

// Names that are not model files are passed over. The result counts the registrations made, so a
// path listed twice counts twice.
std::size_t add_library_model_roots(vfs::VirtualResolver& resolver,
                                    const std::vector<std::string>& library_paths) {
    std::size_t added = 0;
    for (const std::string& path : library_paths) {
        if (!vfs::is_model_file_name(path)) continue;
        resolver.add_model_root("@builtin/" + path);
        ++added;
    }
    return added;
}

}  // namespace vorn::engine
