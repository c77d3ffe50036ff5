// The direct SPIR-V back end (see spirv_writer.cpp).
#pragma once

#include <string>
#include <vector>

#include "wgsl/module.h"

namespace wgsl::detail {

// What the direct back end does not cover yet; the GLSL route handles it instead.
struct SpirvUnsupported {
  std::string what;
};

// SPIR-V 1.3 words for one entry point of a validated module; throws SpirvUnsupported.
std::vector<uint32_t> write_spirv(const Module& module, uint32_t entry);

}  // namespace wgsl::detail
