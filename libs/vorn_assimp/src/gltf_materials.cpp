/*
 * Reads material data straight from the glTF JSON and merges it into an imported model. The
 * collect and read functions produce lists with one entry per glTF material, in document order;
 * the apply functions match those entries to the model's materials, by position for textures and
 * by name first for the other facts. Lookups go through member_or_null and array_or_empty, so
 * absent or mistyped members count as missing instead of throwing. A separate query reports
 * required extensions that are refused.
 */
#include "gltf_document.hpp"
#include "image_decode.hpp"

#include <map>
#include <set>

namespace vorn::assimp {
namespace {

// Returns a reference into the object, or to one shared static null, so calls can be nested
// without checking each level. The reference is valid only as long as the object it came from.
const Json& member_or_null(const Json& object, const char* key) {
    static const Json null;
    if (!object.is_object()) return null;
    auto it = object.find(key);
    return it == object.end() ? null : *it;
}

// The fallback is a real empty array, so callers can compare an index with size() and then index
// without another type check.
const Json& array_or_empty(const Json& object, const char* key) {
    static const Json empty = Json::array();
    const Json& value = member_or_null(object, key);
    return value.is_array() ? value : empty;
}

// A "bufferView" member takes precedence: if it is present but unusable the image fails, and the
// "uri" is not tried. The result is a copy, independent of the buffers.
std::optional<Bytes> image_bytes(const Json& image, const Json& views,
                                 const std::vector<std::optional<Bytes>>& buffers,
                                 const ResourceResolver& resolver) {
    if (!image.is_object()) return std::nullopt;
    if (image.contains("bufferView")) {
        auto view_index = json_uint(image, "bufferView");
        if (!view_index || *view_index >= views.size()) return std::nullopt;
        const Json& view = views[*view_index];
        auto buffer = json_uint(view, "buffer");
        auto length = json_uint(view, "byteLength");
        if (!buffer || !length || *buffer >= buffers.size() || !buffers[*buffer])
            return std::nullopt;
        const std::uint64_t offset = json_uint(view, "byteOffset").value_or(0);
        const Bytes& bytes = *buffers[*buffer];
        if (!range_inside(offset, *length, bytes.size())) return std::nullopt;
        return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(offset),
                     bytes.begin() + static_cast<std::ptrdiff_t>(offset + *length));
    }
    const Json& uri = member_or_null(image, "uri");
    if (!uri.is_string()) return std::nullopt;
    const std::string& text = uri.get_ref<const std::string&>();
    // Inline data is tried first; only text that does not decode as a data URI goes to the
    // resolver.
    if (auto inline_bytes = decode_data_uri(text)) return inline_bytes;
    return resolver(text);
}

}  // namespace

// An empty result means either that nothing refused is required or that the input has no readable
// list, so it does not prove the input is valid glTF.
std::optional<std::string> find_unsupported_required_extension(const Bytes& data,
                                                               std::string_view hint) {
    std::optional<GltfFile> file = open_gltf(data, hint);
    if (!file) return std::nullopt;
    const Json& required = member_or_null(file->doc, "extensionsRequired");
    if (!required.is_array()) return std::nullopt;
    std::set<std::string> names;
    for (const Json& entry : required)
        if (entry.is_string()) names.insert(entry.get<std::string>());
    // The order of this list decides which name is reported when both are required:
    // EXT_meshopt_compression comes first.
    for (const char* refused : {"EXT_meshopt_compression", "KHR_mesh_quantization"})
        if (names.count(refused)) return std::string(refused);
    return std::nullopt;
}

// Appends an entry for each material, even one without textures, because
// apply_gltf_material_textures pairs entries with materials by index. A texture that cannot be
// found or decoded just leaves its slot out.
std::optional<MaterialTextureList> collect_gltf_material_textures(
    const Bytes& data, std::string_view hint, const ResourceResolver& resolver) {
    std::optional<GltfFile> file = open_gltf(data, hint);
    if (!file) return std::nullopt;
    const Json& materials = member_or_null(file->doc, "materials");
    if (!materials.is_array()) return std::nullopt;
    const std::vector<std::optional<Bytes>> buffers = load_buffers_plain(*file, resolver);
    const Json& views = array_or_empty(file->doc, "bufferViews");
    const Json& images = array_or_empty(file->doc, "images");
    const Json& textures = array_or_empty(file->doc, "textures");

    // Maps a glTF texture member to the slot key used in the model; in_pbr tells whether the
    // member sits inside "pbrMetallicRoughness" or directly on the material.
    struct Slot {
        const char* member;
        bool in_pbr;
        const char* engine;
    };
    static constexpr Slot kSlots[] = {{"baseColorTexture", true, "albedo"},
                                      {"metallicRoughnessTexture", true, "roughness_metallic"},
                                      {"normalTexture", false, "normal"},
                                      {"emissiveTexture", false, "emissive"},
                                      {"occlusionTexture", false, "ao"}};
    // Materials often share one image; it is decoded once.
    std::map<std::uint64_t, std::optional<ImportedTexture>> decoded;

    MaterialTextureList list;
    for (const Json& material : materials) {
        TextureSlots slots;
        for (const Slot& slot : kSlots) {
            const Json& holder =
                slot.in_pbr ? member_or_null(material, "pbrMetallicRoughness") : material;
            if (!holder.is_object()) continue;
            const Json& info = member_or_null(holder, slot.member);
            auto texture_index = json_uint(info, "index");
            if (!texture_index || *texture_index >= textures.size()) continue;
            const Json& texture = textures[*texture_index];
            // The WebP extension's image wins over the plain "source", which is used only when the
            // extension gives no index.
            std::optional<std::uint64_t> source =
                json_uint(member_or_null(member_or_null(texture, "extensions"), "EXT_texture_webp"),
                          "source");
            if (!source) source = json_uint(texture, "source");
            if (!source || *source >= images.size()) continue;
            auto cached = decoded.find(*source);
            if (cached == decoded.end()) {
                // A failed image is stored in the cache too, as an empty value, so later materials
                // that use it do not fetch or decode it again.
                std::optional<ImportedTexture> result;
                if (auto bytes = image_bytes(images[*source], views, buffers, resolver))
                    if (auto image = decode_image_texture(*bytes)) result = std::move(*image);
                cached = decoded.emplace(*source, std::move(result)).first;
            }
            if (cached->second) slots[slot.engine] = *cached->second;
        }
        list.push_back(std::move(slots));
    }
    return list;
}

// Meshes hold their own copies of the texture slots, so they must be refreshed after materials
// change. A mesh without a valid material index keeps what it had. The model's flat list is then
// rebuilt with one albedo per mesh that has one: two meshes sharing a material add it twice, and a
// mesh without albedo adds nothing, so list positions need not equal mesh indices.
void rebuild_mesh_textures(ImportedModel& model) {
    for (ImportedMesh& mesh : model.meshes)
        if (mesh.material && *mesh.material < model.materials.size())
            mesh.textures = model.materials[*mesh.material].textures;
    model.textures.clear();
    for (const ImportedMesh& mesh : model.meshes) {
        auto albedo = mesh.textures.find("albedo");
        if (albedo != mesh.textures.end()) model.textures.push_back(albedo->second);
    }
}

// emplace does not replace an existing slot, so textures the model already has win over those
// collected here. If the lists differ in length, the surplus is ignored. The meshes are rebuilt
// only if at least one slot was added.
void apply_gltf_material_textures(ImportedModel& model, const MaterialTextureList& textures) {
    bool stored = false;
    for (std::size_t i = 0; i < model.materials.size() && i < textures.size(); ++i)
        for (const auto& [slot, texture] : textures[i])
            if (model.materials[i].textures.emplace(slot, texture).second) stored = true;
    if (stored) rebuild_mesh_textures(model);
}

std::optional<std::vector<GltfMaterialFacts>> read_gltf_material_facts(const Bytes& data,
                                                                       std::string_view hint) {
    std::optional<GltfFile> file = open_gltf(data, hint);
    if (!file) return std::nullopt;
    const Json& materials = member_or_null(file->doc, "materials");
    if (!materials.is_array()) return std::nullopt;
    std::vector<GltfMaterialFacts> facts;
    // An entry is pushed even for a material with no usable members, which keeps positions in step
    // with the document; members that are missing or of the wrong type keep the struct's defaults.
    for (const Json& material : materials) {
        GltfMaterialFacts fact;
        const Json& name = member_or_null(material, "name");
        if (name.is_string()) fact.name = name.get<std::string>();
        const Json& mode = member_or_null(material, "alphaMode");
        if (mode.is_string()) fact.alpha_mode = mode.get<std::string>();
        const Json& cutoff = member_or_null(material, "alphaCutoff");
        if (cutoff.is_number()) fact.alpha_cutoff = cutoff.get<float>();
        const Json& sided = member_or_null(material, "doubleSided");
        if (sided.is_boolean()) fact.double_sided = sided.get<bool>();
        facts.push_back(std::move(fact));
    }
    return facts;
}

// Matches by name where the name is unique among the facts, and by position otherwise. For facts
// named A, B, A only B is matched by name; a material named A takes the facts at its own index.
void apply_gltf_material_facts(std::vector<ImportedMaterial>& materials,
                               const std::vector<GltfMaterialFacts>& facts) {
    std::map<std::string, std::size_t> by_name;
    std::set<std::string> ambiguous;
    for (std::size_t i = 0; i < facts.size(); ++i) {
        if (!facts[i].name || facts[i].name->empty()) continue;
        const std::string& name = *facts[i].name;
        // Needed for a third occurrence: the second one erased the name from the map, so without
        // this test the third would be inserted again as if it were unique.
        if (ambiguous.count(name)) continue;
        if (!by_name.emplace(name, i).second) {
            by_name.erase(name);
            ambiguous.insert(name);
        }
    }
    for (std::size_t j = 0; j < materials.size(); ++j) {
        const GltfMaterialFacts* fact = nullptr;
        auto named = by_name.find(materials[j].name);
        if (!by_name.empty() && named != by_name.end())
            fact = &facts[named->second];
        else if (j < facts.size())
            fact = &facts[j];
        // A material with no match by name and an index past the end of the facts keeps its
        // values.
        if (!fact) continue;
        materials[j].alpha_mode = fact->alpha_mode;
        materials[j].alpha_cutoff = fact->alpha_cutoff;
        materials[j].double_sided = fact->double_sided;
    }
}

}  // namespace vorn::assimp
