/*
 * Imports a model from one memory block or from a set of named files. Both entry points first let
 * the glTF preprocessor rewrite the main file, then reject unsupported required extensions and bad
 * ranges, and only then call the C shim around assimp. The shim's output buffer is decoded,
 * checked for its version and converted to the engine model; glTF material facts and textures are
 * applied last. Rewritten bytes, when there are any, replace the input in the later steps, so
 * checks, import and material pass see the same data.
 */
#include "vorn_assimp/import.hpp"

#include "vorn_assimp/convert.hpp"
#include "vorn_assimp/shim.hpp"

#include <memory>

namespace vorn::assimp {
namespace {

// Owns a block the shim allocated.
struct ShimBlock {
    void* pointer = nullptr;
    ~ShimBlock() { vorn_assimp_free(pointer); }
};

// Walks the text one sequence at a time, taking the length from the lead byte and requiring each
// following byte to have the form 10xxxxxx. C3 A9 is copied whole: C3 >> 5 is 6, giving length 2,
// and A9 >> 6 is 2.
std::string valid_utf8_or_replaced(std::string_view text) {
    std::string out;
    std::size_t i = 0;
    while (i < text.size()) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        std::size_t len = c < 0x80         ? 1
                          : (c >> 5) == 6  ? 2
                          : (c >> 4) == 14 ? 3
                          : (c >> 3) == 30 ? 4
                                           : 0;
        bool ok = len > 0 && i + len <= text.size();
        for (std::size_t k = 1; ok && k < len; ++k)
            ok = (static_cast<unsigned char>(text[i + k]) >> 6) == 2;
        // C0 and C1 could only start two-byte forms of characters below 0x80, which UTF-8 forbids.
        if (ok && len == 2) ok = c >= 0xc2;
        if (ok) {
            out.append(text.substr(i, len));
            i += len;
        } else {
            // One byte is skipped, not the claimed length, so good text after a cut sequence
            // survives: E2 82 41 gives two U+FFFD and then A.
            out += "\xEF\xBF\xBD";
            ++i;
        }
    }
    return out;
}

// A C string ends at its first NUL, so a name holding one is passed as empty rather than silently
// shortened to another name.
std::string nul_free(std::string_view text) {
    return text.find('\0') == std::string_view::npos ? std::string(text) : std::string();
}

// The shim's answer turned into a model: the buffer copied and released, decoded, converted.
ImportResult finish(int status, std::uint8_t* buffer, std::uint64_t length, char* error) {
    // Both blocks are owned before the first return, so each path frees them; the error text is
    // copied into a std::string before that happens.
    ShimBlock buffer_block{buffer};
    ShimBlock error_block{error};
    if (status != 0) {
        std::string message = error ? valid_utf8_or_replaced(error) : "assimp import failed";
        return ImportError{ImportErrorKind::AssimpFailed, std::move(message)};
    }
    auto scene = read_scene_buffer(buffer, length);
    if (!scene) return std::move(scene).error();
    auto model = convert_scene(std::move(*scene));
    if (!model) return ImportError{ImportErrorKind::ConversionFailed, model.error()};
    return std::move(*model);
}

void apply_gltf_finish(ImportedModel& model, const Bytes& main, std::string_view hint,
                       const ResourceResolver& resolver) {
    // Either step is skipped without an error when its reader returns nothing.
    if (auto facts = read_gltf_material_facts(main, hint))
        apply_gltf_material_facts(model.materials, *facts);
    if (auto textures = collect_gltf_material_textures(main, hint, resolver))
        apply_gltf_material_textures(model, *textures);
}

}  // namespace

std::string ImportError::message() const {
    switch (kind) {
        case ImportErrorKind::AssimpFailed:
            return "assimp could not import the model: " + detail;
        case ImportErrorKind::RequiredExtension:
            return "glTF declares a required extension this importer cannot decode: " + detail;
        case ImportErrorKind::MalformedSceneBuffer:
            return "serialized scene buffer is malformed: " + detail;
        case ImportErrorKind::VersionMismatch:
            return "scene buffer version mismatch: " + detail;
        case ImportErrorKind::ConversionFailed:
            return "conversion to engine model failed: " + detail;
    }
    return detail;
}

Result<AssimpScene, ImportError> read_scene_buffer(const std::uint8_t* data, std::size_t size) {
    auto scene = decode_scene_buffer(data, size);
    if (!scene) return ImportError{ImportErrorKind::MalformedSceneBuffer, scene.error()};
    // The version is compared only after decoding succeeds, so a buffer too different to decode is
    // reported as malformed, not as a mismatch.
    if (scene->version != kSceneBufferVersion)
        return ImportError{ImportErrorKind::VersionMismatch,
                           "shim=" + std::to_string(scene->version) +
                               ", expected=" + std::to_string(kSceneBufferVersion)};
    return std::move(*scene);
}

ImportResult import_model_files(const Bytes& input, std::string_view hint) {
    const ResourceResolver resolver = absent_resolver();
    std::optional<Bytes> rewritten = preprocess_gltf(input, hint, resolver);
    // Binds without a copy, so rewritten must outlive each use of data.
    const Bytes& data = rewritten ? *rewritten : input;
    if (auto extension = find_unsupported_required_extension(data, hint))
        return ImportError{ImportErrorKind::RequiredExtension, *extension};
    if (auto fault = check_gltf_ranges(data, hint, resolver))
        return ImportError{ImportErrorKind::AssimpFailed, *fault};

    const std::string hint_text = nul_free(hint);
    std::uint8_t* buffer = nullptr;
    std::uint64_t length = 0;
    char* error = nullptr;
    const int status = vorn_assimp_import_memory(data.data(), data.size(), hint_text.c_str(),
                                                 &buffer, &length, &error);
    ImportResult result = finish(status, buffer, length, error);
    if (result) apply_gltf_finish(*result, data, hint, resolver);
    return result;
}

ImportResult import_model_file_set(const std::vector<NamedFile>& input,
                                   std::string_view main_name) {
    const std::size_t dot = main_name.rfind('.');
    // ship.v2.gltf gives gltf; a name without a dot is itself the hint.
    const std::string_view hint =
        dot == std::string_view::npos ? main_name : main_name.substr(dot + 1);
    auto find_main = [&](const std::vector<NamedFile>& files) -> const NamedFile* {
        for (const NamedFile& file : files)
            if (file.name == main_name) return &file;
        return nullptr;
    };

    std::optional<std::vector<NamedFile>> rewritten_set;
    // When no file has the main name, the rewrite and both checks are skipped and the shim gets
    // the set unchanged.
    if (const NamedFile* main = find_main(input)) {
        if (auto rewritten = preprocess_gltf(main->bytes, hint, file_set_resolver(input))) {
            rewritten_set = input;
            // Each file bearing the main name gets the new bytes, so with duplicates find_main,
            // which returns the first match, still finds rewritten ones.
            for (NamedFile& file : *rewritten_set)
                if (file.name == main_name) file.bytes = *rewritten;
        }
        const std::vector<NamedFile>& set = rewritten_set ? *rewritten_set : input;
        const Bytes& main_bytes = find_main(set)->bytes;
        if (auto extension = find_unsupported_required_extension(main_bytes, hint))
            return ImportError{ImportErrorKind::RequiredExtension, *extension};
        if (auto fault = check_gltf_ranges(main_bytes, hint, file_set_resolver(set)))
            return ImportError{ImportErrorKind::AssimpFailed, *fault};
    }
    const std::vector<NamedFile>& files = rewritten_set ? *rewritten_set : input;

    std::vector<std::string> names;
    std::vector<const char*> name_ptrs;
    std::vector<const std::uint8_t*> datas;
    std::vector<std::uint64_t> lengths;
    names.reserve(files.size());
    for (const NamedFile& file : files) {
        names.push_back(nul_free(file.name));
        datas.push_back(file.bytes.data());
        lengths.push_back(file.bytes.size());
    }
    // Pointers are taken only once names is complete: a growing vector could move its strings, and
    // short ones may keep their characters inside the object.
    for (const std::string& name : names)
        name_ptrs.push_back(name.c_str());
    const std::string main_text = nul_free(main_name);
    static const char* const kNoName = nullptr;
    static const std::uint8_t* const kNoData = nullptr;
    static const std::uint64_t kNoLength = 0;
    std::uint8_t* buffer = nullptr;
    std::uint64_t length = 0;
    char* error = nullptr;
    // Entry i of the three arrays describes one file. An empty set still passes non-null array
    // pointers, since data() of an empty vector may be null.
    const int status = vorn_assimp_import_files(
        name_ptrs.empty() ? &kNoName : name_ptrs.data(), datas.empty() ? &kNoData : datas.data(),
        lengths.empty() ? &kNoLength : lengths.data(), files.size(), main_text.c_str(), &buffer,
        &length, &error);
    ImportResult result = finish(status, buffer, length, error);
    if (result)
        if (const NamedFile* main = find_main(files))
            apply_gltf_finish(*result, main->bytes, hint, file_set_resolver(files));
    return result;
}

}  // namespace vorn::assimp
