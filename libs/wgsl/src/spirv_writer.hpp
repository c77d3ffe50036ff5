// The direct SPIR-V back end (see spirv_writer.cpp).
#pragma once

#include <string>
#include <vector>

#include "wgsl/wgsl.hpp"

namespace wgsl::detail {

// What the direct back end does not cover yet; the GLSL route handles it instead.
struct SpirvUnsupported {
    std::string what;
};

// What the target device cannot run, whichever route is taken.
struct SpirvTargetLacks {
    std::string message;
    SourceSpan span;
};

// SPIR-V 1.3 words for one entry point of a validated module; throws SpirvUnsupported
// or SpirvTargetLacks.
std::vector<uint32_t> write_spirv(const Module& module, uint32_t entry, SpirvTarget target);

// A matrix inside `type` whose columns are less than 16 bytes apart (mat3x2<f32>), or
// kNone. In a uniform buffer such a matrix needs uniformBufferStandardLayout: the
// older uniform layout rounds column strides up to 16.
TypeId narrow_matrix_in(const Module& module, TypeId type);

// Throws SpirvTargetLacks when the uniform buffer `global` holds a narrow matrix and the
// target lacks the standard layout; the same text on both routes.
void require_uniform_layout(const Module& module, const GlobalVariable& global, SpirvTarget target);

}  // namespace wgsl::detail
