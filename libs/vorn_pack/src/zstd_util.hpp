#pragma once
// Bounded zstd decoding: a hostile payload must not make us allocate beyond what the
// caller allows.

#include <cstdint>
#include <span>
#include <string>

#include "result/result.hpp"
#include "vorn_persistence_core/ids.hpp"

namespace vorn::pack {

struct Decoded {
    persistence::Bytes bytes;  // at most `keep` bytes
    std::uint64_t total = 0;   // the full decoded length, counted up to `count_limit`
};

// Decodes the zstd stream to its end. Keeps at most `keep` bytes; beyond that the output
// is only counted, and counting stops once it passes `count_limit`.
Result<Decoded> zstd_decode(std::span<const std::uint8_t> input, std::uint64_t keep,
                            std::uint64_t count_limit);

Result<persistence::Bytes> zstd_encode(std::span<const std::uint8_t> input, int level);

}  // namespace vorn::pack
