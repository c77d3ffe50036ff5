#pragma once
// Queue writes whose bytes the caller builds in the staging itself.

#include <cstdint>
#include <span>

#include "gpu/result.hpp"
#include "gpu/types.hpp"

namespace gpu {

// Staging of `size` bytes that the caller fills in place, copied at `offset` into each of
// `destinations` as queue_write_buffer's data would be: for data built only to be uploaded,
// and for one set of bytes two buffers start from, it spares copying it whole. The bytes start
// undefined, and are read by the next submission on the device: fill them before it.
Result<std::span<std::byte>> queue_write_buffers_in_place(const Queue& queue,
                                                          std::span<const Buffer> destinations,
                                                          uint64_t offset, uint64_t size);

}  // namespace gpu
