// One-time glslang set-up shared by the SPIR-V back end and the GLSL front end.
#pragma once

namespace wgsl::detail {

void ensure_glslang();

}  // namespace wgsl::detail
