#pragma once
// `__cameraBindings.scheduleRender`, through which camera components queue their renders, and
// `__camera`, which answers from what the render stage published for the frame.

#include "vorn_scripting/api_binding/api_function.hpp"

#include <vector>

namespace vorn::scripting {

std::vector<ApiFunctionBuilder> camera_functions();
std::vector<ApiFunctionBuilder> camera_bindings_functions();

}  // namespace vorn::scripting
