// The WGSL entry point. WGSL text becomes SPIR-V through the shader translator
// (libs/wgsl); until that library offers SPIR-V output this returns an error, and
// plugging it in touches this file only.

#include "internal.h"

namespace gpu {

Result<ShaderModule> create_shader_module_wgsl(const Device& device, std::string_view label,
                                               std::string_view wgsl) {
  if (!device) return Error{"no device"};
  if (wgsl.empty()) return Error{"shader module '" + std::string(label) + "': empty WGSL source"};
  return Error{"shader module '" + std::string(label) +
               "': WGSL translation is not available in this build"};
}

}  // namespace gpu
