#pragma once
// The model importer's entries: one model file held in memory, or a set of named files (a
// main file and the buffers, images or material libraries it refers to). Both run wholly on
// the calling thread and share nothing, so imports may run on several threads at once.

#include <vorn_assimp/gltf.hpp>
#include <vorn_assimp/imported_model.hpp>
#include <vorn_assimp/scene_buffer.hpp>

#include <result/result.hpp>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vorn::assimp {

enum class ImportErrorKind : std::uint8_t {
    AssimpFailed,
    RequiredExtension,
    MalformedSceneBuffer,
    VersionMismatch,
    ConversionFailed,
};

struct ImportError {
    ImportErrorKind kind = ImportErrorKind::AssimpFailed;
    std::string detail;  // the text after the kind's fixed prefix

    // The whole text callers log or show.
    std::string message() const;
};

using ImportResult = Result<ImportedModel, ImportError>;

// `hint` is the file's extension without the dot ("glb", "fbx"), possibly empty.
ImportResult import_model_files(const Bytes& data, std::string_view hint);
ImportResult import_model_file_set(const std::vector<NamedFile>& files, std::string_view main_name);

// The scene buffer decoded and its version checked.
Result<AssimpScene, ImportError> read_scene_buffer(const std::uint8_t* data, std::size_t size);

}  // namespace vorn::assimp
