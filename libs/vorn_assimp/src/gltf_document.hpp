#pragma once
// The parsed glTF document the preprocessing stages share (JSON only in the glTF sources).

#include "vorn_assimp/gltf.hpp"

#include <nlohmann/json.hpp>

#include <span>

namespace vorn::assimp {

using Json = nlohmann::json;

// A located and parsed document, with what the stages need to know of its container.
struct GltfFile {
    Json doc;
    bool glb = false;
    // The GLB's first binary chunk, inside the bytes the file was opened from: most stages
    // only read the document, and a copy of a large model's buffer for each would cost more
    // than their work.
    std::optional<std::span<const std::uint8_t>> binary;
    std::optional<Bytes> binary_copy() const;
};
std::optional<GltfFile> open_gltf(const Bytes& data, std::string_view hint);

// The document back as a file: compact JSON, in a GLB with `binary` when the file was one.
Bytes write_gltf(const GltfFile& file, const std::optional<Bytes>& binary);

bool extension_in_use(const Json& doc, std::string_view name);
void remove_extension_from_lists(Json& doc, std::string_view name);

// One entry per "buffers" entry; plain form leaves an unloadable buffer absent, padded form
// makes it empty and zero-extends every buffer to its "byteLength".
std::vector<std::optional<Bytes>> load_buffers_plain(const GltfFile& file,
                                                     const ResourceResolver& resolver);
std::vector<Bytes> load_buffers_padded(const GltfFile& file, const ResourceResolver& resolver);

// The member as an unsigned integer, when it is one.
std::optional<std::uint64_t> json_uint(const Json& object, const char* key);

// Bytes per component of a glTF component type (5120 to 5126 but 5124); 0 for any other.
std::uint64_t component_type_bytes(std::uint64_t type);
// Components per element of an accessor "type"; matrices only when asked; 0 for others.
std::uint64_t accessor_type_components(const Json& type, bool matrices);

struct AccessorLength {
    std::size_t accessor = 0;
    std::uint64_t bytes = 0;
};
// The byte length of every accessor without a buffer view; nothing when any is malformed.
std::optional<std::vector<AccessorLength>> accessor_byte_lengths(const Json& accessors);

// The most bytes a stage makes up for one buffer from counts the document states (zero fill,
// decompressed views): a hostile count must not exhaust memory before any data is read.
inline constexpr std::uint64_t kMaxMadeBufferBytes = std::uint64_t{256} << 20;

// `offset + length` inside `size`, without overflow.
inline bool range_inside(std::uint64_t offset, std::uint64_t length, std::uint64_t size) {
    return offset <= size && length <= size - offset;
}

}  // namespace vorn::assimp
