#pragma once
// The Vulkan Video H.264 encode probe of an adapter.

#include <gpu/types.hpp>
#include <result/result.hpp>

#include <cstdint>
#include <optional>

namespace vorn::engine {

struct H264EncodeSupport {
    std::uint32_t queue_family_index = 0;
    std::uint32_t max_dpb_slots = 0;
};

// No support for every negative answer; an error only when the extension list cannot be read.
Result<std::optional<H264EncodeSupport>> probe_encode_support(const gpu::Adapter& adapter);

}  // namespace vorn::engine
