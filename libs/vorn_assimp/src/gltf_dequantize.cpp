/*
 * Turns integer vertex attributes into 32-bit floats, and gives accessors that have no buffer view
 * zero-filled storage to point at. dequantize_gltf collects the accessors to convert,
 * dequantize_accessor computes their values through read_elements, and each accessor is then
 * redirected to a new view over the floats. fill_missing_buffer_views is a separate pass over the
 * same kind of document. Both open the bytes, edit the JSON, add storage and write a new file; an
 * empty result means there are no new bytes and the caller stays with its input.
 */
#include "gltf_document.hpp"

#include <cmath>
#include <cstring>
#include <limits>
#include <set>

namespace vorn::assimp {
namespace {

// The integer types this stage reads; floats are not its business.
std::uint64_t component_size(std::uint64_t type) {
    // The 0 for floats works as a refusal: dequantize_accessor returns nothing when the size is 0.
    return type == 5126 ? 0 : component_type_bytes(type);
}

// Matrix types count as 0 components because of the false argument, and callers treat 0 as an
// accessor they cannot convert.
std::uint64_t component_count(const Json& type) {
    return accessor_type_components(type, false);
}

// The rfind call with position 0 is a prefix test: "TEXCOORD_1" matches, "TEXCOORD2" does not.
// Attributes such as colours, joints and weights stay as they are.
bool quantized_attribute(const std::string& name) {
    return name == "POSITION" || name == "NORMAL" || name == "TANGENT" || name == "TEXCOORD" ||
           name.rfind("TEXCOORD_", 0) == 0;
}

// Assembles little-endian bytes whatever the host order, so 0x34 0x12 reads as 0x1234. The default
// branch takes four bytes as an unsigned 32-bit value, so the caller must have ruled out other
// types first. A double holds each of these integers exactly.
double read_component(const std::uint8_t* p, std::uint64_t type) {
    switch (type) {
        case 5120:
            return static_cast<std::int8_t>(p[0]);
        case 5121:
            return p[0];
        case 5122:
            return static_cast<std::int16_t>(p[0] | p[1] << 8);
        case 5123:
            return static_cast<std::uint16_t>(p[0] | p[1] << 8);
        default:
            return static_cast<double>(static_cast<std::uint32_t>(p[0]) | p[1] << 8 | p[2] << 16 |
                                       static_cast<std::uint32_t>(p[3]) << 24);
    }
}

// `count` elements of `components` values each from a view, one element every `stride` bytes
// from `offset`; every value must lie inside the view.
bool read_elements(const Json& doc, const std::vector<std::optional<Bytes>>& buffers,
                   std::uint64_t view_index, std::uint64_t offset, std::uint64_t count,
                   std::uint64_t components, std::uint64_t type,
                   std::optional<std::uint64_t> stride, std::vector<double>& out) {
    const Json& views = doc.contains("bufferViews") ? doc["bufferViews"] : Json();
    if (!views.is_array() || view_index >= views.size()) return false;
    const Json& view = views[view_index];
    auto buffer = json_uint(view, "buffer");
    auto length = json_uint(view, "byteLength");
    if (!buffer || !length || *buffer >= buffers.size() || !buffers[*buffer]) return false;
    const Bytes& bytes = *buffers[*buffer];
    const std::uint64_t view_offset = json_uint(view, "byteOffset").value_or(0);
    if (!range_inside(view_offset, *length, bytes.size())) return false;
    const std::uint64_t size = component_size(type);
    const std::uint64_t element = size * components;
    // Without a stride the elements are packed: three 16-bit components give a step of 6 bytes.
    const std::uint64_t step = stride.value_or(element);
    if (count > 0) {
        using Wide = unsigned __int128;
        // The last element needs only its own bytes, not a full stride. With offset 4, count 3,
        // step 8 and element 6 the end is 4 + 16 + 6 = 26, so a view of 26 bytes is enough. The
        // 128-bit type keeps the product of two document values from wrapping round and passing
        // the test.
        const Wide end = Wide{offset} + Wide{count - 1} * Wide{step} + Wide{element};
        if (end > Wide{*length}) return false;
    }
    // A stride of 0 makes the range test pass for a huge count, so the count needs its own limit
    // before memory is reserved. It keeps the values, once stored as 4-byte floats, within
    // kMaxMadeBufferBytes.
    if (count > kMaxMadeBufferBytes / 4 / std::max<std::uint64_t>(components, 1)) return false;
    const std::uint8_t* base = bytes.data() + view_offset;
    out.reserve(out.size() + count * components);
    for (std::uint64_t i = 0; i < count; ++i)
        for (std::uint64_t c = 0; c < components; ++c)
            out.push_back(read_component(base + offset + i * step + c * size, type));
    return true;
}

// One converted accessor waiting for its view. The offset starts out relative to the converted
// data and is shifted later if that data is appended to the GLB chunk.
struct Dequantized {
    std::uint64_t accessor = 0;
    std::uint64_t offset = 0;  // bytes into the output data
    std::vector<float> values;
};

// Works in three steps whose order matters: read the base values, overlay the sparse ones, then
// normalize. Sparse values have the accessor's own component type, so they must be in place before
// the division. Returns nothing if a part is malformed or out of range.
std::optional<std::vector<float>> dequantize_accessor(
    const Json& doc, const Json& accessor, const std::vector<std::optional<Bytes>>& buffers) {
    auto type = json_uint(accessor, "componentType");
    auto count = json_uint(accessor, "count");
    if (!type || !count || !accessor.contains("type")) return std::nullopt;
    const std::uint64_t components = component_count(accessor["type"]);
    if (components == 0 || component_size(*type) == 0) return std::nullopt;
    const bool normalized = accessor.value("normalized", Json()) == Json(true);
    // Checked here as well as in read_elements, because an accessor without a view allocates its
    // zeros straight from the stated count. For three components the limit is 22369621 elements.
    if (*count > kMaxMadeBufferBytes / 4 / components) return std::nullopt;

    std::vector<double> values;
    if (auto view = json_uint(accessor, "bufferView")) {
        const Json& views = doc.contains("bufferViews") ? doc["bufferViews"] : Json();
        std::optional<std::uint64_t> stride;
        if (views.is_array() && *view < views.size())
            stride = json_uint(views[*view], "byteStride");
        if (!read_elements(doc, buffers, *view, json_uint(accessor, "byteOffset").value_or(0),
                           *count, components, *type, stride, values))
            return std::nullopt;
    } else {
        // Without a view the base values are zeros, which the sparse part may then overwrite.
        values.assign(*count * components, 0.0);
    }

    if (accessor.contains("sparse")) {
        const Json& sparse = accessor["sparse"];
        auto sparse_count = json_uint(sparse, "count");
        if (!sparse_count || !sparse.contains("indices") || !sparse.contains("values"))
            return std::nullopt;
        const Json& indices = sparse["indices"];
        const Json& sparse_values = sparse["values"];
        auto index_type = json_uint(indices, "componentType");
        auto index_view = json_uint(indices, "bufferView");
        auto value_view = json_uint(sparse_values, "bufferView");
        if (!index_type || component_size(*index_type) == 0 || !index_view || !value_view)
            return std::nullopt;
        std::vector<double> index_list, value_list;
        // Indices and values are both read as packed, with no stride. Each index is one component,
        // while each value has as many components as the accessor.
        if (!read_elements(doc, buffers, *index_view, json_uint(indices, "byteOffset").value_or(0),
                           *sparse_count, 1, *index_type, std::nullopt, index_list) ||
            !read_elements(doc, buffers, *value_view,
                           json_uint(sparse_values, "byteOffset").value_or(0), *sparse_count,
                           components, *type, std::nullopt, value_list))
            return std::nullopt;
        for (std::uint64_t j = 0; j < *sparse_count; ++j) {
            const double k = index_list[j];
            // A signed index type can yield a negative number, hence the lower bound. Indices need
            // not be sorted, and for a repeated index the last value wins.
            if (k < 0 || k >= static_cast<double>(*count)) return std::nullopt;
            const auto element = static_cast<std::uint64_t>(k);
            for (std::uint64_t c = 0; c < components; ++c)
                values[element * components + c] = value_list[j * components + c];
        }
    }

    std::vector<float> floats(values.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
        float v = static_cast<float>(values[i]);
        // Values that are not normalized keep their number, so 300 becomes 300.0. Normalized ones
        // are divided by the largest value of their type, so an unsigned byte of 51 becomes 0.2.
        if (normalized) {
            switch (*type) {
                case 5120:
                    // The signed range has one more negative value than positive ones: -128 / 127
                    // is about -1.008, so it is clamped to -1. The 16-bit case does the same for
                    // -32768.
                    v = std::max(v / 127.0f, -1.0f);
                    break;
                case 5121:
                    v = v / 255.0f;
                    break;
                case 5122:
                    v = std::max(v / 32767.0f, -1.0f);
                    break;
                case 5123:
                    v = v / 65535.0f;
                    break;
                default:
                    break;
            }
        }
        floats[i] = v;
    }
    return floats;
}

// Writes the low byte first on any host: 1.0f is 0x3F800000 and is stored as 00 00 80 3F.
void append_f32(Bytes& out, float v) {
    std::uint32_t bits;
    std::memcpy(&bits, &v, 4);
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
}

// Creates the array when the key is absent and gives null when the member has another type. The
// document must be an object, since indexing other JSON types by key throws (null alone is turned
// into an object).
Json* array_member(Json& doc, const char* key) {
    if (!doc.contains(key)) doc[key] = Json::array();
    Json& member = doc[key];
    return member.is_array() ? &member : nullptr;
}

}  // namespace

// Returns nothing if the input does not open as glTF, the extension is not in use, or any selected
// accessor cannot be converted; there is no partly converted result.
std::optional<Bytes> dequantize_gltf(const Bytes& data, std::string_view hint,
                                     const ResourceResolver& resolver) {
    std::optional<GltfFile> file = open_gltf(data, hint);
    if (!file || !extension_in_use(file->doc, "KHR_mesh_quantization")) return std::nullopt;
    Json& doc = file->doc;
    // Mixing an lvalue with a temporary in the conditional makes this a copy, kept alive by the
    // reference. Later edits to the document do not show up in it.
    const Json& accessors = doc.contains("accessors") ? doc["accessors"] : Json();

    // A set, because primitives often share accessors: each is converted once, and all its users
    // see the change since it is rewritten in place.
    std::set<std::uint64_t> quantized;
    auto consider = [&](const Json& attributes) {
        if (!attributes.is_object()) return;
        for (auto it = attributes.begin(); it != attributes.end(); ++it) {
            if (!quantized_attribute(it.key()) || !it->is_number_unsigned()) continue;
            const auto index = it->get<std::uint64_t>();
            if (!accessors.is_array() || index >= accessors.size()) continue;
            auto type = json_uint(accessors[index], "componentType");
            // Only 8-bit and 16-bit types are converted; 32-bit integers and floats are left
            // alone.
            if (type && *type >= 5120 && *type <= 5123) quantized.insert(index);
        }
    };
    if (doc.contains("meshes") && doc["meshes"].is_array()) {
        for (const Json& mesh : doc["meshes"]) {
            if (!mesh.is_object() || !mesh.contains("primitives") || !mesh["primitives"].is_array())
                continue;
            for (const Json& primitive : mesh["primitives"]) {
                if (!primitive.is_object()) continue;
                if (primitive.contains("attributes")) consider(primitive["attributes"]);
                // Morph targets have the same name-to-accessor form as attributes, so they go
                // through the same selection.
                if (primitive.contains("targets") && primitive["targets"].is_array())
                    for (const Json& target : primitive["targets"])
                        consider(target);
            }
        }
    }

    std::vector<Dequantized> records;
    Bytes output;
    // With nothing to convert the buffers are not loaded, but the extension is still dropped and
    // the file rewritten.
    if (!quantized.empty()) {
        std::vector<std::optional<Bytes>> buffers = load_buffers_plain(*file, resolver);
        for (std::uint64_t index : quantized) {
            auto floats = dequantize_accessor(doc, accessors[index], buffers);
            if (!floats) return std::nullopt;
            // The offset is the output size before this accessor's floats are added. Ten
            // three-component elements take 120 bytes, so a second record would start at 120.
            // Offsets stay multiples of 4.
            records.push_back({index, output.size(), std::move(*floats)});
            for (float v : records.back().values)
                append_f32(output, v);
            if (output.size() > kMaxMadeBufferBytes) return std::nullopt;
        }
    }

    std::optional<Bytes> binary = file->binary_copy();
    if (!records.empty()) {
        std::uint64_t buffer_index = 0;
        // In a GLB, a first buffer without a "uri" is the binary chunk. Only then can the floats
        // be appended to the chunk; otherwise they go into a new buffer with an inline data URI.
        const bool in_chunk = file->glb && file->binary && doc.contains("buffers") &&
                              doc["buffers"].is_array() && !doc["buffers"].empty() &&
                              doc["buffers"][0].is_object() && !doc["buffers"][0].contains("uri");
        if (in_chunk) {
            Bytes chunk = std::move(*binary);
            // Pads to a multiple of 4 so the appended floats stay aligned: 10 bytes become 12. The
            // base is taken after the padding, and the record offsets move by it.
            chunk.resize((chunk.size() + 3) & ~std::size_t{3}, 0);
            const std::uint64_t base = chunk.size();
            chunk.insert(chunk.end(), output.begin(), output.end());
            doc["buffers"][0]["byteLength"] = chunk.size();
            for (Dequantized& record : records)
                record.offset += base;
            binary = std::move(chunk);
        } else {
            if (!doc.is_object()) return std::nullopt;
            Json* buffers = array_member(doc, "buffers");
            if (!buffers) return std::nullopt;
            // Taken before the push, so it is the index the new buffer will get.
            buffer_index = buffers->size();
            buffers->push_back({{"byteLength", output.size()},
                                {"uri", "data:application/octet-stream;base64," +
                                            encode_base64(output.data(), output.size())}});
        }
        for (const Dequantized& record : records) {
            Json* views = array_member(doc, "bufferViews");
            if (!views) return std::nullopt;
            views->push_back({{"buffer", buffer_index},
                              {"byteOffset", record.offset},
                              {"byteLength", 4 * record.values.size()},
                              {"target", 34962}});
            Json& accessor = doc["accessors"][record.accessor];
            if (!accessor.is_object() || !accessor.contains("type")) return std::nullopt;
            const std::uint64_t components = component_count(accessor["type"]);
            if (components == 0) return std::nullopt;
            accessor["componentType"] = 5126;
            accessor["bufferView"] = views->size() - 1;
            // These members described the integer data. The new view starts exactly at the floats,
            // which are already normalized and already contain the sparse values; leaving any of
            // them would apply it a second time.
            accessor.erase("byteOffset");
            accessor.erase("normalized");
            accessor.erase("sparse");
            // The old bounds referred to the integer values, so they are computed again per
            // component. For the pairs (1, 5) and (3, 2) this gives min [1, 2] and max [3, 5].
            Json min = Json::array(), max = Json::array();
            for (std::uint64_t c = 0; c < components; ++c) {
                float lo = std::numeric_limits<float>::infinity();
                float hi = -std::numeric_limits<float>::infinity();
                for (std::size_t i = c; i < record.values.size(); i += components) {
                    const float v = record.values[i];
                    if (std::isnan(v)) continue;
                    lo = std::min(lo, v);
                    hi = std::max(hi, v);
                }
                // With no elements the bounds would stay infinite, which JSON cannot express.
                if (record.values.empty()) lo = hi = 0.0f;
                min.push_back(lo);
                max.push_back(hi);
            }
            accessor["min"] = std::move(min);
            accessor["max"] = std::move(max);
        }
    }
    remove_extension_from_lists(doc, "KHR_mesh_quantization");
    return write_gltf(*file, binary);
}

// All accessors without a view share one zero buffer. If two of them need 120 and 48 bytes, the
// buffer has 120 and both views start at 0 with their own lengths. Returns nothing when no
// accessor lacks a view or when the lengths cannot be computed.
std::optional<Bytes> fill_missing_buffer_views(const Bytes& data, std::string_view hint) {
    std::optional<GltfFile> file = open_gltf(data, hint);
    if (!file) return std::nullopt;
    Json& doc = file->doc;
    if (!doc.is_object()) return std::nullopt;
    const Json accessors = doc.contains("accessors") ? doc["accessors"] : Json();
    auto lengths = accessor_byte_lengths(accessors);
    if (!lengths || lengths->empty()) return std::nullopt;
    std::uint64_t size = 0;
    for (const AccessorLength& entry : *lengths)
        size = std::max(size, entry.bytes);
    // Must come before the zeros are allocated, as the size derives from counts stated in the
    // document.
    if (size > kMaxMadeBufferBytes) return std::nullopt;
    Json* buffers = array_member(doc, "buffers");
    if (!buffers) return std::nullopt;
    const std::uint64_t buffer_index = buffers->size();
    const Bytes zeros(size, 0);
    // The buffer goes last in the list and carries its own data URI, so existing buffer indices
    // and the GLB chunk stay unchanged.
    buffers->push_back({{"byteLength", size},
                        {"uri", "data:application/octet-stream;base64," +
                                    encode_base64(zeros.data(), zeros.size())}});
    for (const AccessorLength& entry : *lengths) {
        Json* views = array_member(doc, "bufferViews");
        if (!views) return std::nullopt;
        views->push_back(
            {{"buffer", buffer_index}, {"byteOffset", 0}, {"byteLength", entry.bytes}});
        Json& accessor = doc["accessors"][entry.accessor];
        if (!accessor.is_object()) return std::nullopt;
        accessor["bufferView"] = views->size() - 1;
    }
    return write_gltf(*file, file->binary_copy());
}

}  // namespace vorn::assimp
