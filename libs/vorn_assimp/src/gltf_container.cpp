/*
 * Reads and writes glTF documents in both forms, plain JSON and the binary GLB container.
 * open_gltf picks the form, parses the JSON and notes where the GLB's binary chunk lies; the
 * buffer loaders then turn the document's buffer entries into bytes, and write_gltf stores a
 * document back in the form it came in. The binary chunk is kept as a view into the caller's data,
 * so that data must outlive the GltfFile. The remaining helpers look up numbers, extension names
 * and accessor sizes in the JSON.
 */
#include "gltf_document.hpp"

#include <algorithm>
#include <cctype>

#include <result/base64.hpp>

namespace vorn::assimp {
namespace {

// Builds the value byte by byte, so it does not depend on the host's byte order: 0C 00 00 00 reads
// as 12. The caller must make sure that four bytes are there from `at` on.
std::uint32_t read_le32(const Bytes& data, std::size_t at) {
    return static_cast<std::uint32_t>(data[at]) | static_cast<std::uint32_t>(data[at + 1]) << 8 |
           static_cast<std::uint32_t>(data[at + 2]) << 16 |
           static_cast<std::uint32_t>(data[at + 3]) << 24;
}

void append_le32(Bytes& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// Looks at the first four bytes only; the rest of the header is not examined.
bool starts_with_glb_magic(const Bytes& data) {
    return data.size() >= 4 && data[0] == 'g' && data[1] == 'l' && data[2] == 'T' && data[3] == 'F';
}

}  // namespace

// With this resolver, buffers can be filled only from data URIs and the GLB's binary chunk.
ResourceResolver absent_resolver() {
    return [](std::string_view) -> std::optional<Bytes> { return std::nullopt; };
}

// The resolver holds a reference to the list, so the list must outlive it. A file matches by its
// full name or by its last path component, the first match in list order is taken, and its bytes
// are returned as a copy.
ResourceResolver file_set_resolver(const std::vector<NamedFile>& files) {
    return [&files](std::string_view uri) -> std::optional<Bytes> {
        const std::string_view uri_base = base_name(uri);
        for (const NamedFile& file : files)
            if (file.name == uri || base_name(file.name) == uri_base) return file.bytes;
        return std::nullopt;
    };
}

// Accepts both kinds of slash, so "models\a/b.bin" gives "b.bin". The result is a view into the
// argument and lives no longer than its text.
std::string_view base_name(std::string_view name) {
    std::size_t slash = name.find_last_of("/\\");
    return slash == std::string_view::npos ? name : name.substr(slash + 1);
}

// Expects a bare extension, not a file name: " .GLB " matches, "model.glb" does not. Blanks are
// trimmed before the dots, so a dot behind leading blanks is still removed.
bool is_gltf_hint(std::string_view hint) {
    while (!hint.empty() && std::isspace(static_cast<unsigned char>(hint.front())))
        hint.remove_prefix(1);
    while (!hint.empty() && std::isspace(static_cast<unsigned char>(hint.back())))
        hint.remove_suffix(1);
    while (!hint.empty() && hint.front() == '.')
        hint.remove_prefix(1);
    // Only ASCII letters are lowered, which keeps the comparison independent of the locale.
    std::string lower(hint);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return lower == "gltf" || lower == "glb";
}

namespace {

// Walks the chunks behind the 12-byte header and returns a view of the first one of the wanted
// type. Each chunk has 8 bytes of length and type before its payload: a first chunk of 20 bytes
// has its payload at 20, and the next chunk header follows at 40.
std::optional<std::span<const std::uint8_t>> glb_chunk_view(const Bytes& data,
                                                            std::uint32_t chunk_type) {
    if (!starts_with_glb_magic(data)) return std::nullopt;
    std::size_t at = 12;
    // The first comparison keeps the subtraction from wrapping below zero.
    while (at <= data.size() && data.size() - at >= 8) {
        const std::uint32_t length = read_le32(data, at);
        const std::uint32_t type = read_le32(data, at + 4);
        const std::size_t payload = at + 8;
        // Comparing with the bytes left avoids adding a length from the file to an offset, which
        // could overflow. A chunk that claims more than is left ends the search.
        if (length > data.size() - payload) return std::nullopt;
        if (type == chunk_type) return std::span<const std::uint8_t>(data).subspan(payload, length);
        at = payload + length;
    }
    return std::nullopt;
}

}  // namespace

std::optional<Bytes> find_glb_chunk(const Bytes& data, std::uint32_t chunk_type) {
    auto chunk = glb_chunk_view(data, chunk_type);
    if (!chunk) return std::nullopt;
    return Bytes(chunk->begin(), chunk->end());
}

// The hint has the first word: without a glTF extension the bytes are not looked at. After that
// the magic decides, so a GLB is recognised under the hint "gltf" too. Other data is returned
// whole as the JSON text, and a GLB without a JSON chunk gives no value.
std::optional<Bytes> gltf_json_of(const Bytes& data, std::string_view hint) {
    if (!is_gltf_hint(hint)) return std::nullopt;
    if (starts_with_glb_magic(data)) return find_glb_chunk(data, kGlbJsonChunk);
    return data;
}

Bytes write_glb(std::string_view json, const std::optional<Bytes>& binary) {
    // Chunk lengths are rounded up to a multiple of four, as the container demands: 21 becomes 24
    // and 24 stays.
    const std::size_t json_len = (json.size() + 3) & ~std::size_t{3};
    const std::size_t bin_len = binary ? (binary->size() + 3) & ~std::size_t{3} : 0;
    Bytes out;
    out.reserve(12 + 8 + json_len + (binary ? 8 + bin_len : 0));
    for (char c : std::string_view("glTF"))
        out.push_back(static_cast<std::uint8_t>(c));
    append_le32(out, 2);
    // The total covers the 12-byte file header and 8 bytes of header for each chunk as well as the
    // padded payloads. The length fields have 32 bits, so the whole file has to fit that.
    append_le32(out, static_cast<std::uint32_t>(12 + 8 + json_len + (binary ? 8 + bin_len : 0)));
    append_le32(out, static_cast<std::uint32_t>(json_len));
    append_le32(out, kGlbJsonChunk);
    out.insert(out.end(), json.begin(), json.end());
    // JSON is padded with spaces, which a parser ignores, while the binary chunk below is padded
    // with zeros. The written chunk length includes the padding.
    out.resize(out.size() + json_len - json.size(), ' ');
    if (binary) {
        append_le32(out, static_cast<std::uint32_t>(bin_len));
        append_le32(out, kGlbBinChunk);
        out.insert(out.end(), binary->begin(), binary->end());
        out.resize(out.size() + bin_len - binary->size(), 0);
    }
    return out;
}

bool contains_base64_marker(std::string_view header) {
    return header.find(";base64") != std::string_view::npos;
}

std::optional<Bytes> decode_base64(std::string_view text) {
    // The namespace is spelled out because the plain name would find this function itself.
    auto decoded = vorn::decode_base64(text);
    if (!decoded) return std::nullopt;
    return Bytes(decoded->begin(), decoded->end());
}

std::string encode_base64(const std::uint8_t* data, std::size_t size) {
    return vorn::encode_base64(std::string_view(reinterpret_cast<const char*>(data), size));
}

// Splits at the first comma, and the header before it decides how the rest is read.
// "data:application/octet-stream;base64,AAEC" gives the bytes 0, 1, 2; without the marker the
// payload's characters are the bytes. A missing "data:" or comma gives no value, which
// load_buffers_plain takes as a sign to ask the resolver.
std::optional<Bytes> decode_data_uri(std::string_view uri) {
    if (uri.substr(0, 5) != "data:") return std::nullopt;
    const std::string_view rest = uri.substr(5);
    const std::size_t comma = rest.find(',');
    if (comma == std::string_view::npos) return std::nullopt;
    const std::string_view header = rest.substr(0, comma);
    const std::string_view payload = rest.substr(comma + 1);
    if (contains_base64_marker(header)) return decode_base64(payload);
    return Bytes(payload.begin(), payload.end());
}

std::optional<GltfFile> open_gltf(const Bytes& data, std::string_view hint) {
    std::optional<Bytes> text = gltf_json_of(data, hint);
    if (!text) return std::nullopt;
    GltfFile file;
    // Exceptions are turned off, so text that does not parse yields a discarded value, tested
    // next. The root may still be something other than an object, and callers have to check that.
    file.doc = Json::parse(text->begin(), text->end(), nullptr, /*allow_exceptions=*/false);
    if (file.doc.is_discarded()) return std::nullopt;
    file.glb = starts_with_glb_magic(data);
    // Stays without a value when the GLB has no binary chunk, which is allowed.
    if (file.glb) file.binary = glb_chunk_view(data, kGlbBinChunk);
    return file;
}

std::optional<Bytes> GltfFile::binary_copy() const {
    if (!binary) return std::nullopt;
    return Bytes(binary->begin(), binary->end());
}

Bytes write_gltf(const GltfFile& file, const std::optional<Bytes>& binary) {
    // Bytes that are not valid UTF-8 are replaced in the output; the default handler would throw
    // on them.
    const std::string text = file.doc.dump(-1, ' ', false, Json::error_handler_t::replace);
    // The binary part is written only for a GLB. For plain JSON it is ignored, so its buffers must
    // be reachable through the document itself.
    if (file.glb) return write_glb(text, binary);
    return Bytes(text.begin(), text.end());
}

bool extension_in_use(const Json& doc, std::string_view name) {
    if (!doc.is_object()) return false;
    for (const char* list : {"extensionsUsed", "extensionsRequired"}) {
        auto it = doc.find(list);
        if (it == doc.end() || !it->is_array()) continue;
        for (const Json& entry : *it)
            if (entry.is_string() && entry.get_ref<const std::string&>() == name) return true;
    }
    return false;
}

// Edits only the two top-level lists; extension objects elsewhere in the document are left alone.
void remove_extension_from_lists(Json& doc, std::string_view name) {
    if (!doc.is_object()) return;
    for (const char* list : {"extensionsUsed", "extensionsRequired"}) {
        auto it = doc.find(list);
        if (it == doc.end() || !it->is_array()) continue;
        Json kept = Json::array();
        for (const Json& entry : *it)
            if (!(entry.is_string() && entry.get_ref<const std::string&>() == name))
                kept.push_back(entry);
        // An emptied list is removed altogether, because glTF does not allow these arrays to be
        // empty.
        if (kept.empty())
            doc.erase(list);
        else
            *it = std::move(kept);
    }
}

// Accepts only numbers the parser stored as unsigned integers. A negative value, 12.0 or "12"
// gives no value, just like a missing key, so callers that supply a default treat all of these
// alike.
std::optional<std::uint64_t> json_uint(const Json& object, const char* key) {
    if (!object.is_object()) return std::nullopt;
    auto it = object.find(key);
    if (it == object.end() || !it->is_number_unsigned()) return std::nullopt;
    return it->get<std::uint64_t>();
}

// Returns one entry for each element of "buffers" in the same order, so buffer numbers in the
// document index the result. An entry without a value marks a buffer that could not be loaded.
std::vector<std::optional<Bytes>> load_buffers_plain(const GltfFile& file,
                                                     const ResourceResolver& resolver) {
    std::vector<std::optional<Bytes>> buffers;
    auto list = file.doc.is_object() ? file.doc.find("buffers") : file.doc.end();
    if (!file.doc.is_object() || list == file.doc.end() || !list->is_array()) return buffers;
    for (const Json& entry : *list) {
        std::optional<Bytes> bytes;
        auto uri = entry.is_object() ? entry.find("uri") : entry.end();
        if (entry.is_object() && uri != entry.end() && uri->is_string()) {
            const std::string& text = uri->get_ref<const std::string&>();
            bytes = decode_data_uri(text);
            if (!bytes) bytes = resolver(text);
        } else if (entry.is_object() && uri == entry.end()) {
            // A buffer without a uri stands for the GLB's binary chunk. In a plain JSON document
            // there is none, and the entry stays without a value.
            bytes = file.binary_copy();
        }
        buffers.push_back(std::move(bytes));
    }
    return buffers;
}

// Gives each buffer some bytes, empty if it did not load, and fills it with zeros up to its
// byteLength: 10 loaded bytes with a declared 12 get two zeros. Longer data is not cut. A declared
// length above kMaxMadeBufferBytes is not filled, so a number in the file cannot force a huge
// allocation.
std::vector<Bytes> load_buffers_padded(const GltfFile& file, const ResourceResolver& resolver) {
    std::vector<std::optional<Bytes>> plain = load_buffers_plain(file, resolver);
    std::vector<Bytes> buffers;
    buffers.reserve(plain.size());
    for (std::size_t i = 0; i < plain.size(); ++i) {
        Bytes bytes = plain[i] ? std::move(*plain[i]) : Bytes{};
        // Only a document with a "buffers" array has entries to pad.
        if (auto length = json_uint(file.doc.at("buffers")[i], "byteLength"))
            if (*length > bytes.size() && *length <= kMaxMadeBufferBytes) bytes.resize(*length, 0);
        buffers.push_back(std::move(bytes));
    }
    return buffers;
}

// The cases are glTF's component types, from 8-bit integers to the 32-bit integer and float. Zero
// marks an unknown type, and callers must test for it before they multiply or divide by the size.
std::uint64_t component_type_bytes(std::uint64_t type) {
    switch (type) {
        case 5120:
        case 5121:
            return 1;
        case 5122:
        case 5123:
            return 2;
        case 5125:
        case 5126:
            return 4;
        default:
            return 0;
    }
}

// Returns 0 for an unknown or non-string type, and for matrices too when the caller does not
// accept them.
std::uint64_t accessor_type_components(const Json& type, bool matrices) {
    if (!type.is_string()) return 0;
    const std::string& t = type.get_ref<const std::string&>();
    if (t == "SCALAR") return 1;
    if (t == "VEC2") return 2;
    if (t == "VEC3") return 3;
    if (t == "VEC4") return 4;
    if (!matrices) return 0;
    return t == "MAT2" ? 4 : t == "MAT3" ? 9 : t == "MAT4" ? 16 : 0;
}

// Lists the byte sizes of the accessors that have no buffer view, each with its number in the
// document, as the others are skipped. Ten VEC3 floats give 10 * 12 = 120. One malformed accessor
// without a view voids the whole result, while a value that is not an array gives an empty list.
std::optional<std::vector<AccessorLength>> accessor_byte_lengths(const Json& accessors) {
    std::vector<AccessorLength> out;
    if (!accessors.is_array()) return out;
    for (std::size_t i = 0; i < accessors.size(); ++i) {
        const Json& a = accessors[i];
        if (!a.is_object()) return std::nullopt;
        if (a.contains("bufferView")) continue;
        auto count = json_uint(a, "count");
        if (!count) return std::nullopt;
        const std::uint64_t components =
            accessor_type_components(a.contains("type") ? a["type"] : Json(), true);
        if (components == 0) return std::nullopt;
        const std::uint64_t size = component_type_bytes(json_uint(a, "componentType").value_or(0));
        if (size == 0) return std::nullopt;
        const std::uint64_t per = components * size;
        // Dividing first detects a product that would not fit 64 bits; `per` cannot be zero here,
        // as both factors were tested above.
        if (*count > UINT64_MAX / per) return std::nullopt;
        out.push_back({i, *count * per});
    }
    return out;
}

}  // namespace vorn::assimp
