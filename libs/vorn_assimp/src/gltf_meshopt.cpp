/*
 * Expands meshopt-compressed buffer views into plain bytes and chains the glTF rewriting stages.
 * decode_meshopt_buffers first decodes each compressed view into a record through decode_view and
 * apply_filter, then copies the records into the buffers, and finally removes the extension and
 * writes the buffers back. preprocess_gltf runs this stage, dequantization and zero filling in
 * turn, each on the latest bytes.
 */
#include "gltf_document.hpp"

#include <meshoptimizer.h>

namespace vorn::assimp {
namespace {

// Decoded bytes with the buffer and offset they belong at, held back until all views have been
// decoded.
struct MeshoptRecord {
    std::uint64_t buffer = 0;
    std::uint64_t offset = 0;
    Bytes bytes;
};

std::optional<std::string> json_string(const Json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// The decoders assert on sizes they do not support; a file must never reach those asserts.
bool decode_view(const std::string& mode, std::uint64_t count, std::uint64_t stride,
                 const std::uint8_t* source, std::size_t source_size, Bytes& out) {
    // In every mode the output must already be count * stride bytes long, since the decoders write
    // straight into it. They return 0 on success.
    if (mode == "ATTRIBUTES") {
        if (stride == 0 || stride > 256 || stride % 4 != 0) return false;
        return meshopt_decodeVertexBuffer(out.data(), count, stride, source, source_size) == 0;
    }
    if (mode == "TRIANGLES") {
        // Indices are 2 or 4 bytes wide, and a triangle list needs a multiple of three of them.
        if ((stride != 2 && stride != 4) || count % 3 != 0) return false;
        return meshopt_decodeIndexBuffer(out.data(), count, stride, source, source_size) == 0;
    }
    if (mode == "INDICES") {
        if (stride != 2 && stride != 4) return false;
        return meshopt_decodeIndexSequence(out.data(), count, stride, source, source_size) == 0;
    }
    return false;
}

// Undoes the filter in place, so it must run after decode_view has filled the output. An unknown
// filter name or a stride the filter cannot handle gives false.
bool apply_filter(const std::string& filter, std::uint64_t count, std::uint64_t stride,
                  Bytes& out) {
    if (filter == "NONE") return true;
    // With no data the filter functions are not called, but the same stride rules hold:
    // "OCTAHEDRAL" with stride 12 is refused even when the count is 0.
    if (out.empty())
        return filter == "OCTAHEDRAL"   ? (stride == 4 || stride == 8)
               : filter == "QUATERNION" ? stride == 8
                                        : filter == "EXPONENTIAL" && stride % 4 == 0;
    if (filter == "OCTAHEDRAL") {
        if (stride != 4 && stride != 8) return false;
        meshopt_decodeFilterOct(out.data(), count, stride);
        return true;
    }
    if (filter == "QUATERNION") {
        if (stride != 8) return false;
        meshopt_decodeFilterQuat(out.data(), count, stride);
        return true;
    }
    if (filter == "EXPONENTIAL") {
        if (stride % 4 != 0) return false;
        meshopt_decodeFilterExp(out.data(), count, stride);
        return true;
    }
    return false;
}

}  // namespace

// Any malformed compressed view makes the whole call return nothing, so a caller never gets a file
// with only some views expanded.
std::optional<Bytes> decode_meshopt_buffers(const Bytes& data, std::string_view hint,
                                            const ResourceResolver& resolver) {
    std::optional<GltfFile> file = open_gltf(data, hint);
    if (!file || !extension_in_use(file->doc, "EXT_meshopt_compression")) return std::nullopt;
    Json& doc = file->doc;
    // The padded form has an entry for each buffer, at least as long as its stated "byteLength",
    // so a buffer with no data of its own can still serve as the target.
    std::vector<Bytes> buffers = load_buffers_padded(*file, resolver);

    std::vector<MeshoptRecord> records;
    auto views = doc.find("bufferViews");
    if (views != doc.end() && views->is_array()) {
        for (Json& view : *views) {
            if (!view.is_object()) continue;
            auto extensions = view.find("extensions");
            if (extensions == view.end() || !extensions->is_object()) continue;
            auto ext = extensions->find("EXT_meshopt_compression");
            if (ext == extensions->end()) continue;
            if (!ext->is_object()) return std::nullopt;
            auto buffer = json_uint(*ext, "buffer");
            auto length = json_uint(*ext, "byteLength");
            auto stride = json_uint(*ext, "byteStride");
            auto count = json_uint(*ext, "count");
            auto mode = json_string(*ext, "mode");
            if (!buffer || !length || !stride || !count || !mode) return std::nullopt;
            const std::uint64_t offset = json_uint(*ext, "byteOffset").value_or(0);
            const std::string filter = json_string(*ext, "filter").value_or("NONE");

            if (*buffer >= buffers.size()) return std::nullopt;
            const Bytes& source = buffers[*buffer];
            if (!range_inside(offset, *length, source.size())) return std::nullopt;
            // Tests by division before multiplying, so the product cannot wrap round to a small
            // size; the zero test protects the division.
            if (*stride != 0 && *count > UINT64_MAX / *stride) return std::nullopt;
            const std::uint64_t out_size = *count * *stride;
            if (out_size > kMaxMadeBufferBytes) return std::nullopt;

            Bytes out(out_size, 0);
            if (!out.empty() &&
                !decode_view(*mode, *count, *stride, source.data() + offset, *length, out))
                return std::nullopt;
            if (*mode == "ATTRIBUTES" && !apply_filter(filter, *count, *stride, out))
                return std::nullopt;
            // decode_view already refuses unknown modes but is skipped for empty output, so this
            // covers a view with count or stride 0.
            if (*mode != "ATTRIBUTES" && *mode != "TRIANGLES" && *mode != "INDICES")
                return std::nullopt;

            // The extension's "buffer" names the compressed source; the view's own "buffer" and
            // "byteOffset" say where the decoded bytes go.
            auto target = json_uint(view, "buffer");
            if (!target) return std::nullopt;
            records.push_back({*target, json_uint(view, "byteOffset").value_or(0), std::move(out)});
        }
    }

    // Copying starts only after all decoding is done, because a target buffer may also be the
    // source of another view, and a write or resize would change bytes still to be read.
    for (MeshoptRecord& record : records) {
        if (record.buffer >= buffers.size()) return std::nullopt;
        if (record.offset > UINT64_MAX - record.bytes.size()) return std::nullopt;
        const std::uint64_t end = record.offset + record.bytes.size();
        if (end > kMaxMadeBufferBytes) return std::nullopt;
        Bytes& target = buffers[record.buffer];
        // The target grows with zeros when a record ends past it: a 100-byte buffer with a record
        // at 80 of 40 bytes becomes 120 bytes long.
        if (target.size() < end) target.resize(end, 0);
        std::copy(record.bytes.begin(), record.bytes.end(),
                  target.begin() + static_cast<std::ptrdiff_t>(record.offset));
    }

    if (views != doc.end() && views->is_array()) {
        for (Json& view : *views) {
            if (!view.is_object()) continue;
            auto extensions = view.find("extensions");
            if (extensions == view.end() || !extensions->is_object()) continue;
            // The views now describe plain data, so the marker has to go, along with an
            // "extensions" object that is empty after it.
            extensions->erase("EXT_meshopt_compression");
            if (extensions->empty()) view.erase("extensions");
        }
    }

    std::optional<Bytes> binary;
    // In a GLB the first buffer becomes the binary chunk and so loses its "uri" below. The others
    // are embedded as data URIs, even those no view touched, so they no longer depend on outside
    // files.
    if (file->glb && !buffers.empty()) binary = buffers[0];
    auto list = doc.find("buffers");
    if (list != doc.end() && list->is_array()) {
        for (std::size_t i = 0; i < list->size() && i < buffers.size(); ++i) {
            Json& entry = (*list)[i];
            if (!entry.is_object()) return std::nullopt;
            // Set from the real size, as copying the records may have made the buffer longer.
            entry["byteLength"] = buffers[i].size();
            if (file->glb && i == 0)
                entry.erase("uri");
            else
                entry["uri"] = "data:application/octet-stream;base64," +
                               encode_base64(buffers[i].data(), buffers[i].size());
        }
    }
    remove_extension_from_lists(doc, "EXT_meshopt_compression");
    return write_gltf(*file, binary);
}

// The order matters: quantized values may lie inside compressed views, so decompression comes
// first, and zero filling comes last because dequantized accessors already have a view by then. A
// stage that returns nothing, because it was not needed or could not finish, leaves the bytes of
// the previous one in use. An empty result means no stage produced new bytes.
std::optional<Bytes> preprocess_gltf(const Bytes& data, std::string_view hint,
                                     const ResourceResolver& resolver) {
    std::optional<Bytes> result;
    // Each stage returns its output separately before it is moved into the result, so the bytes a
    // stage is reading are not replaced while it runs.
    auto current = [&]() -> const Bytes& { return result ? *result : data; };
    if (auto out = decode_meshopt_buffers(current(), hint, resolver)) result = std::move(out);
    if (auto out = dequantize_gltf(current(), hint, resolver)) result = std::move(out);
    if (auto out = fill_missing_buffer_views(current(), hint)) result = std::move(out);
    return result;
}

}  // namespace vorn::assimp
