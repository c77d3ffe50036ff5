#include "vorn_engine/model_decompose.hpp"

#include "vorn_engine/model_from_import.hpp"
#include "vorn_engine/model_store.hpp"

#include <transform_checks/transform_checks.hpp>
#include <vorn_log/log.hpp>
#include <vorn_scripting/generated_ids.hpp>

#include <glm/gtc/type_ptr.hpp>
#include <nlohmann/json.hpp>

#include <cmath>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

namespace vorn::engine {
namespace {

using Json = nlohmann::json;

// Bits of the "flags" property the shader reads to know which maps and modes a material has.
constexpr std::uint32_t kFlagBaseColorTexture = 0x1;
constexpr std::uint32_t kFlagEmissiveTexture = 0x2;
constexpr std::uint32_t kFlagRoughnessMetallicTexture = 0x4;
constexpr std::uint32_t kFlagOcclusionTexture = 0x8;
constexpr std::uint32_t kFlagDoubleSided = 0x10;
constexpr std::uint32_t kFlagNormalTexture = 0x100000;
constexpr std::uint32_t kFlagAlphaMask = 0x20000000;
constexpr std::uint32_t kFlagAlphaBlend = 0x40000000;

constexpr std::uint32_t kTransparentQueueClass = 2;
constexpr std::uint8_t kBlendTransparent = 2;
constexpr std::uint8_t kCullNone = 2;

struct TextureSlot {
    std::string_view slot;
    std::uint32_t flag = 0;
};

TextureSlot slot_for_key(const std::string& key) {
    if (key == "albedo") return {"base_color_texture", kFlagBaseColorTexture};
    if (key == "normal") return {"normal_texture", kFlagNormalTexture};
    if (key == "roughness_metallic")
        return {"roughness_metallic_texture", kFlagRoughnessMetallicTexture};
    if (key == "emissive") return {"emissive_texture", kFlagEmissiveTexture};
    if (key == "ao") return {"occlusion_texture", kFlagOcclusionTexture};
    return {key, 0};
}

bool strip_suffix(std::string& text, std::string_view suffix) {
    if (text.size() < suffix.size() ||
        text.compare(text.size() - suffix.size(), suffix.size(), suffix.data(), suffix.size()) != 0)
        return false;
    text.resize(text.size() - suffix.size());
    return true;
}

std::string lower_ascii(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

std::string node_name(const assimp::ImportedModel& model, std::size_t node) {
    if (node < model.node_names.size() && !model.node_names[node].empty())
        return model.node_names[node];
    return "node_" + std::to_string(node);
}

// Names come from the model file and may be any bytes: the text keeps what is valid UTF-8.
std::string compact(const Json& json) {
    return json.dump(-1, ' ', false, Json::error_handler_t::replace);
}

Json finite_or_null(float value) {
    return std::isfinite(value) ? Json(value) : Json(nullptr);
}

std::string material_name(const assimp::ImportedModel& model, std::size_t index) {
    const std::string& name = model.materials[index].name;
    return name.empty() ? "Material_" + std::to_string(index) : name;
}

MaterialDefinition prepare_material(const assimp::ImportedMaterial& material,
                                    const std::string& asset_id, const std::string& name,
                                    const assimp::TextureSlots* textures,
                                    std::vector<PreparedTexture>& prepared) {
    MaterialDefinition definition = material_definition_new(asset_id + "/material/" + name);
    material_set_property(definition, "base_color", {material.base_color});
    material_set_property(definition, "roughness", {material.roughness});
    material_set_property(definition, "metallic", {material.metallic});
    const auto& e = material.emissive;
    if (e[0] > 0.001f || e[1] > 0.001f || e[2] > 0.001f)
        material_set_property(definition, "emissive",
                              {PropertyValue::Vec4{e[0], e[1], e[2], 1.0f}});
    material_set_property(definition, "alpha_cutoff", {material.alpha_cutoff});

    std::uint32_t flags = 0;
    if (textures != nullptr) {
        for (const auto& [key, texture] : *textures) {
            const TextureSlot slot = slot_for_key(key);
            std::string path = asset_id + "/texture/" + name + "_" + key;
            material_set_texture(definition, std::string(slot.slot), {path});
            flags |= slot.flag;
            prepared.push_back({std::move(path), texture, key == "albedo" || key == "emissive"});
        }
    }
    if (material.alpha_mode == "BLEND") {
        flags |= kFlagAlphaBlend;
        definition.transparency = kBlendTransparent;
        definition.queue_class = kTransparentQueueClass;
    } else if (material.alpha_mode == "MASK") {
        flags |= kFlagAlphaMask;
        definition.alpha_cutoff = material.alpha_cutoff;
    }
    if (material.double_sided) {
        flags |= kFlagDoubleSided;
        definition.cull = kCullNone;
    }
    material_set_property(definition, "flags", {flags});
    return definition;
}

// The import reduced to one node's primitives: their vertices no longer name a node, and
// without skins the node tree collapses to that one node at the origin.
assimp::ImportedModel node_sub_model(const assimp::ImportedModel& source, std::size_t node,
                                     const std::vector<std::size_t>& primitives) {
    assimp::ImportedModel copy;
    const bool skinned = !source.skins.empty();
    for (std::size_t index : primitives) {
        assimp::ImportedMesh mesh = source.meshes[index];
        for (assimp::ImportedVertex& vertex : mesh.vertices)
            vertex.node = 0;
        if (!skinned) mesh.node = 0;
        copy.mesh_nodes.push_back(mesh.node);
        copy.meshes.push_back(std::move(mesh));
    }
    copy.skins = source.skins;
    if (skinned) {
        copy.node_locals = source.node_locals;
        copy.node_parents = source.node_parents;
        copy.node_names = source.node_names;
    } else {
        copy.node_locals = {assimp::identity_mat4()};
        copy.node_parents = {std::nullopt};
        copy.node_names = {node_name(source, node)};
    }
    copy.reserved_params = source.reserved_params;
    return copy;
}

void split_node_matrix(const assimp::Mat4& matrix, ModelEntity& entity) {
    const transform_checks::DecomposedTransform parts =
        transform_checks::decompose_transform_matrix(glm::make_mat4(matrix.data()));
    entity.rotation = {parts.rotation.x, parts.rotation.y, parts.rotation.z, parts.rotation.w};
    entity.translation = {parts.translation.x, parts.translation.y, parts.translation.z};
    entity.scale = {parts.scale.x, parts.scale.y, parts.scale.z};
}

Json light_data(const assimp::ImportedLight& light) {
    Json data = Json::object();
    data["type"] = light.kind == "directional" ? "directional" : "point";
    data["color"] = Json::array({finite_or_null(light.color[0]), finite_or_null(light.color[1]),
                                 finite_or_null(light.color[2])});
    data["intensity"] = finite_or_null(light.intensity);
    if (light.range) data["radius"] = finite_or_null(*light.range);
    return data;
}

// Stores the value under the key unless an equal one is there; whether it stored.
template <class Value>
bool store_changed(std::map<std::string, Value>& map, const std::string& key, Value value) {
    auto [it, inserted] = map.try_emplace(key, value);
    if (inserted) return true;
    if (it->second == value) return false;
    it->second = std::move(value);
    return true;
}

struct PreparedQueue {
    std::mutex mutex;
    std::deque<PreparedModel> models;
};

PreparedQueue& prepared_queue() {
    static PreparedQueue queue;
    return queue;
}

}  // namespace

std::string model_stem(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    std::string stem(slash == std::string_view::npos ? path : path.substr(slash + 1));
    while (strip_suffix(stem, ".glb")) {
    }
    strip_suffix(stem, ".gltf");
    strip_suffix(stem, ".fbx");
    return stem;
}

MaterialDefinition material_definition_new(const std::string& path) {
    MaterialDefinition definition;
    definition.name = path;
    definition.shader = "pbr";
    return definition;
}

void material_set_property(MaterialDefinition& definition, const std::string& name,
                           PropertyValue value) {
    if (store_changed(definition.properties, name, std::move(value)))
        definition.values_dirty = true;
}

void material_set_texture(MaterialDefinition& definition, const std::string& slot,
                          TextureSource texture) {
    // A texture binding is part of the material's bind group, so it is rebuilt.
    if (store_changed(definition.textures, slot, std::move(texture)))
        definition.structure_dirty = true;
}

PreparedModel prepare_model(const std::string& origin, SharedImport import_result) {
    static const assimp::ImportedModel kEmpty;
    const assimp::ImportedModel& model = import_result ? *import_result : kEmpty;
    PreparedModel prepared;
    prepared.origin = origin;
    prepared.stem = model_stem(origin);
    const std::string asset_id = scripting::asset_id_from_path(origin);

    // The first primitive of a material gives it its textures.
    std::map<std::size_t, const assimp::TextureSlots*> material_textures;
    for (const assimp::ImportedMesh& mesh : model.meshes)
        if (mesh.material) material_textures.try_emplace(*mesh.material, &mesh.textures);

    for (std::size_t i = 0; i < model.materials.size(); ++i) {
        const std::string name = material_name(model, i);
        auto textures = material_textures.find(i);
        MaterialDefinition definition = prepare_material(
            model.materials[i], asset_id, name,
            textures == material_textures.end() ? nullptr : textures->second, prepared.textures);
        prepared.material_paths[i] = definition.name;
        prepared.materials.emplace_back(i, std::move(definition));
    }

    const std::size_t node_count = model.node_locals.size();
    std::map<std::size_t, std::vector<std::size_t>> groups;  // owning node -> primitives
    for (std::size_t i = 0; i < model.meshes.size(); ++i)
        groups[static_cast<std::size_t>(model.meshes[i].node)].push_back(i);

    std::vector<std::optional<std::string>> node_mesh(node_count);
    if (groups.size() > 1 || node_count > 1) {
        for (const auto& [node, primitives] : groups) {
            const std::string name = node_name(model, node);
            std::string mesh_path = asset_id + "/mesh/" + name;
            for (std::size_t j = 0; j < node_count; ++j)
                if (node_name(model, j) == name) node_mesh[j] = mesh_path;
            prepared.sub_models.push_back(
                {std::move(mesh_path), node_sub_model(model, node, primitives)});
        }
    } else if (!model.meshes.empty()) {
        std::string mesh_path = asset_id + "/mesh/" + lower_ascii(prepared.stem);
        for (const auto& [node, primitives] : groups)
            if (node < node_count) node_mesh[node] = mesh_path;
        prepared.sub_models.push_back({std::move(mesh_path), model});
    }

    std::vector<std::optional<std::size_t>> node_material(node_count);
    for (const assimp::ImportedMesh& mesh : model.meshes)
        if (mesh.material && mesh.node < node_count && !node_material[mesh.node] &&
            prepared.material_paths.contains(*mesh.material))
            node_material[mesh.node] = *mesh.material;

    // Of two lights on one node the later one describes it.
    std::vector<const assimp::ImportedLight*> node_light(node_count, nullptr);
    for (const assimp::ImportedLight& light : model.lights)
        if (light.node < node_count) node_light[light.node] = &light;

    const char* model_component = model.skins.empty() ? "Model" : "SkinnedModel";
    for (std::size_t j = 0; j < node_count; ++j) {
        ModelEntity entity;
        entity.name = node_name(model, j);
        split_node_matrix(model.node_locals[j], entity);
        if (j < model.node_parents.size() && model.node_parents[j])
            entity.parent = asset_id + "/node_" + std::to_string(*model.node_parents[j]);
        entity.id = asset_id + "/node_" + std::to_string(j);
        if (node_mesh[j]) {
            Json data = {{"url", *node_mesh[j]}};
            if (node_material[j]) data["material"] = prepared.material_paths[*node_material[j]];
            entity.components.push_back({model_component, std::nullopt, compact(data)});
        }
        if (node_light[j] != nullptr)
            entity.components.push_back(
                {"Light", std::nullopt, compact(light_data(*node_light[j]))});
        prepared.entities.push_back(std::move(entity));
    }
    if (!model.animations.empty() && !prepared.entities.empty()) {
        const Json data = {
            {"clip", model.animations.front().name}, {"playing", true}, {"loop", true}};
        prepared.entities.front().components.push_back({"Animation", std::nullopt, compact(data)});
    }

    for (const assimp::ImportedAnimation& animation : model.animations)
        prepared.animation_names.push_back(animation.name);
    prepared.lights = model.lights;
    VORN_LOG_TYPED(log::RecordLevel::Info, "ASSET_LOADER",
                   "[prepare_model] origin='{}' sub_models={} primitives={} node_transforms={} "
                   "skins={}",
                   origin, prepared.sub_models.size(), model.meshes.size(), node_count,
                   model.skins.size());
    prepared.import_result = std::move(import_result);
    return prepared;
}

void push_prepared_model(PreparedModel model) {
    PreparedQueue& queue = prepared_queue();
    std::lock_guard lock(queue.mutex);
    queue.models.push_back(std::move(model));
}

std::vector<PreparedModel> take_prepared_models(std::size_t limit) {
    PreparedQueue& queue = prepared_queue();
    std::vector<PreparedModel> taken;
    std::lock_guard lock(queue.mutex);
    while (!queue.models.empty() && taken.size() < limit) {
        taken.push_back(std::move(queue.models.front()));
        queue.models.pop_front();
    }
    return taken;
}

std::size_t prepared_models_waiting() {
    PreparedQueue& queue = prepared_queue();
    std::lock_guard lock(queue.mutex);
    return queue.models.size();
}

namespace {

// On a thread of its own; on the calling thread when no thread can be started, so the model
// is never lost.
template <typename Job>
void run_detached(Job job) {
    try {
        std::thread(job).detach();
    } catch (const std::system_error&) {
        job();
    }
}

}  // namespace

void prepare_model_in_background(std::string origin, SharedImport import_result) {
    run_detached([origin = std::move(origin), import_result = std::move(import_result)] {
        push_prepared_model(prepare_model(origin, import_result));
    });
}

void prepare_requested_model_in_background(std::string store_key, SharedImport import_result) {
    run_detached([key = std::move(store_key), import_result = std::move(import_result)] {
        PreparedModel prepared = prepare_model(key, import_result);
        prepared.store_model = std::make_shared<Model>(model_from_import(*import_result));
        prepared.store_key = key;
        push_prepared_model(std::move(prepared));
    });
}

}  // namespace vorn::engine
