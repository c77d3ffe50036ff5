#pragma once
// `__substrate.createBuffer`: typed buffers of f32 elements (f32, vec3, vec4, quat, mat4) that
// scripts fill and read through a handle. A CPU buffer's storage is a Luau buffer value, so its
// `:bytes()` view and the handle's reads and writes see the same memory; GPU buffers need the
// renderer's substrate service and are refused without it.

#include "vorn_scripting/api_binding/api_function.hpp"

#include <functional>
#include <string>
#include <vector>

namespace vorn::scripting {

std::vector<ApiFunctionBuilder> substrate_functions();

// Floats per element of a type name (case-insensitive); 0 for any other name.
int substrate_type_width(std::string_view type);

}  // namespace vorn::scripting
