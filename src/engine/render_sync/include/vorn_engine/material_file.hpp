#pragma once
// The reader of material asset files (a "<name>.material" folder's mat.yaml, or a ".yaml"
// file): a line-oriented subset of YAML with a few inline brace and bracket forms. Malformed
// lines are skipped, some with a warning; only a file without a shader is refused.

#include "vorn_engine/material_registry.hpp"

#include <optional>
#include <string_view>

namespace vorn::engine {

// The definition the text describes, ready for the material registry; none when it names no
// shader. Pure: it reads no files and touches no registry.
std::optional<MaterialDefinition> parse_material_file(std::string_view text);

}  // namespace vorn::engine
