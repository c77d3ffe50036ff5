#pragma once
// The script namespaces of mesh and texture data: `__mesh` (descriptor namespace mesh_codec),
// `__meshcpu`, `__meshgpu`, `__texture`, `__texturecpu` and `__texturegpu`.

#include "vorn_scripting/api_binding/api_function.hpp"

#include <vector>

namespace vorn::scripting {

std::vector<ApiFunctionBuilder> mesh_codec_functions();
std::vector<ApiFunctionBuilder> meshcpu_functions();
std::vector<ApiFunctionBuilder> meshgpu_functions();
std::vector<ApiFunctionBuilder> texture_codec_functions();
std::vector<ApiFunctionBuilder> texturecpu_functions();
std::vector<ApiFunctionBuilder> texturegpu_functions();

}  // namespace vorn::scripting
