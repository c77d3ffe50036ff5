#pragma once
// A prepared model as the documents of its library folder: the references to its materials,
// meshes and clips, its entity template, metadata and node list, and a JSON record per
// texture, light, skin, material and clip. The library route of the VFS serves them below the
// model file's path once a read first asks for one.

#include "vorn_engine/model_decompose.hpp"

#include <vorn_vfs/virtual_resolver.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vorn::engine {

using ModelDocument = std::pair<std::string, std::vector<std::uint8_t>>;

// Relative path and bytes of every document; JSON compact with its keys in byte order.
std::vector<ModelDocument> model_documents(const PreparedModel& prepared);

// The bytes of a model file by its library path, or nothing while they are not at hand.
using ModelFileReader =
    std::function<std::optional<std::vector<std::uint8_t>>(const std::string& path)>;

// Reads the model file at the root, imports and prepares it, queues the prepared model for
// the frame (its meshes reach the model store, its materials the registry) and answers its
// documents. A file not at hand or not importable fails, so a later read tries again.
vfs::ModelDecomposer make_model_decomposer(ModelFileReader reader);

// Makes every model file (.glb, .gltf, .fbx) among the library-relative paths a model root of
// the resolver under "@builtin/", so reads below it decompose the file. The number added.
std::size_t add_library_model_roots(vfs::VirtualResolver& resolver,
                                    const std::vector<std::string>& library_paths);

}  // namespace vorn::engine
