#pragma once
// The internal tables over the engine callback tables that the builtin library's entity
// proxies and component modules call: `__native` (engine components on entities) and
// `__native_transform` (an entity's transform). Each function works on the world at once
// through the callback table the engine installed for the frame, and raises a Luau error
// when none is installed.

#include "vorn_scripting/api_binding/api_function.hpp"

#include <vector>

namespace vorn::scripting {

std::vector<ApiFunctionBuilder> native_functions();
std::vector<ApiFunctionBuilder> native_transform_functions();

}  // namespace vorn::scripting
