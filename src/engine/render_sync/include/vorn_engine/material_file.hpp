#pragma once
// The reader of material asset files (a "<name>.material" folder's mat.yaml, or a ".yaml"
// file): a line-oriented subset of YAML with a few inline brace and bracket forms. Malformed
// lines are skipped, some with a warning; only a file without a shader is refused.

#include "vorn_engine/material_registry.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorn::engine {

// The definition the text describes, ready for the material registry; none when it names no
// shader. Pure: it reads no files and touches no registry.
std::optional<MaterialDefinition> parse_material_file(std::string_view text);

// One material file of the built-in library, by its identity ("@builtin::materials.gold").
struct LibraryMaterialFile {
    std::string identity;
    std::string text;
};

// Reads each file as a world's material file is read and registers it under its identity as
// a built-in material, so a world's material of the same short name still wins its name.
// A file that names no shader is left out with a warning. How many were registered.
std::size_t register_library_materials(MaterialRegistry& registry,
                                       const std::vector<LibraryMaterialFile>& files);

}  // namespace vorn::engine
