#pragma once
// One checked module for each distinct WGSL text, for the readers that only look at it.

#include <memory>
#include <string_view>

#include "wgsl/wgsl.hpp"

namespace wgsl {

// compile_wgsl, done once a process for each text that checks: the shader registry, the
// material schemas and the device all read the same built-in shaders, and each parsed them
// again. A text that fails is compiled anew each time, so that every caller gets its error.
Result<std::shared_ptr<const Module>> compile_wgsl_shared(std::string_view source);

}  // namespace wgsl
