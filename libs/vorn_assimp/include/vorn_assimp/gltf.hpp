#pragma once
// The glTF steps around the import library: locating the document in a text or binary file,
// inline data URIs, and the rewrite of meshopt-compressed, quantized or view-less data into
// plain glTF before the import. Every step treats the file as outside input: each index and
// range is checked against the data before it is read, and a fault leaves the file unchanged.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <vorn_assimp/imported_model.hpp>

namespace vorn::assimp {

using Bytes = std::vector<std::uint8_t>;

// Loads a file a glTF document names (a buffer or an image URI, as written).
using ResourceResolver = std::function<std::optional<Bytes>(std::string_view uri)>;

struct NamedFile {
    std::string name;  // may hold "/" or "\" separated folders
    Bytes bytes;
};

// Answers nothing: the single-buffer import has no neighbouring files.
ResourceResolver absent_resolver();
// The first file whose name equals the URI, or whose base name equals the URI's base name.
ResourceResolver file_set_resolver(const std::vector<NamedFile>& files);

// The text after the last "/" or "\".
std::string_view base_name(std::string_view name);
// Whether the hint (trimmed, leading dots removed, lower-cased) names glTF or GLB.
bool is_gltf_hint(std::string_view hint);

std::optional<Bytes> gltf_json_of(const Bytes& data, std::string_view hint);
std::optional<Bytes> find_glb_chunk(const Bytes& data, std::uint32_t chunk_type);
Bytes write_glb(std::string_view json, const std::optional<Bytes>& binary);

inline constexpr std::uint32_t kGlbJsonChunk = 0x4E4F534A;
inline constexpr std::uint32_t kGlbBinChunk = 0x004E4942;

std::optional<Bytes> decode_data_uri(std::string_view uri);
bool contains_base64_marker(std::string_view header);
std::optional<Bytes> decode_base64(std::string_view text);
std::string encode_base64(const std::uint8_t* data, std::size_t size);

// The preprocessing stages; each answers the rewritten file, or nothing when it changed nothing.
std::optional<Bytes> preprocess_gltf(const Bytes& data, std::string_view hint,
                                     const ResourceResolver& resolver);
std::optional<Bytes> decode_meshopt_buffers(const Bytes& data, std::string_view hint,
                                            const ResourceResolver& resolver);
std::optional<Bytes> dequantize_gltf(const Bytes& data, std::string_view hint,
                                     const ResourceResolver& resolver);
std::optional<Bytes> fill_missing_buffer_views(const Bytes& data, std::string_view hint);

// The first extension still required that only the preprocessing could have decoded.
std::optional<std::string> find_unsupported_required_extension(const Bytes& data,
                                                               std::string_view hint);

// The refusal of a document whose data does not hold what it claims: a data URI that does not
// decode, a buffer shorter than its "byteLength", a view outside its buffer, an accessor (or its
// sparse part) outside its view. Buffers that cannot be loaded are left for the import library
// to report. Nothing when every range holds.
std::optional<std::string> check_gltf_ranges(const Bytes& data, std::string_view hint,
                                             const ResourceResolver& resolver);

// One map per document material, slot name to decoded texture.
using MaterialTextureList = std::vector<TextureSlots>;
std::optional<MaterialTextureList> collect_gltf_material_textures(const Bytes& data,
                                                                  std::string_view hint,
                                                                  const ResourceResolver& resolver);
void apply_gltf_material_textures(ImportedModel& model, const MaterialTextureList& textures);

struct GltfMaterialFacts {
    std::optional<std::string> name;
    std::string alpha_mode = "OPAQUE";
    float alpha_cutoff = 0.5f;
    bool double_sided = false;
};
std::optional<std::vector<GltfMaterialFacts>> read_gltf_material_facts(const Bytes& data,
                                                                       std::string_view hint);
void apply_gltf_material_facts(std::vector<ImportedMaterial>& materials,
                               const std::vector<GltfMaterialFacts>& facts);

}  // namespace vorn::assimp
