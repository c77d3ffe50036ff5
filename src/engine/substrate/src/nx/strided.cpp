/*
 * Updates every stride-th word of a buffer, either from a constant or from another strided buffer,
 * and fills buffers with seeded random numbers. The random values are computed from seed and index
 * alone, with no generator state, so each element can be reproduced in any order.
 */
#include "vorn_engine/substrate/nx.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

namespace vorn::engine::nx {
namespace {

std::size_t walk_count(std::size_t length, std::uint32_t stride, std::uint32_t offset) {
    if (stride == 0 || offset >= length) return 0;
    // Rounds up so a partial last step counts: length 10, stride 3, offset 2 gives 3, for indices
    // 2, 5 and 8.
    return (length - offset + stride - 1) / stride;
}

std::uint64_t splitmix64(std::uint64_t x) {
    std::uint64_t z = x + 0x9E3779B97F4A7C15ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

}  // namespace

bool strided(std::span<float> words, std::uint32_t op, float value, std::uint32_t stride,
             std::uint32_t offset) {
    if (op >= kStridedOpCount) return false;
    // A zero stride is accepted as a no-op, since the loop would never advance.
    if (stride == 0) return true;
    for (std::size_t k = offset; k < words.size(); k += stride) {
        switch (op) {
            case OP_ST_ADD:
                words[k] += value;
                break;
            case OP_ST_MUL:
                words[k] *= value;
                break;
            case OP_ST_FILL:
                words[k] = value;
                break;
            default:
                break;
        }
    }
    return true;
}

bool strided_from(std::span<float> dst, std::span<const float> src, std::uint32_t op, float scale,
                  std::uint32_t dst_stride, std::uint32_t dst_offset, std::uint32_t src_stride,
                  std::uint32_t src_offset) {
    if (op >= kStridedFromOpCount) return false;
    const std::size_t n = std::min(walk_count(dst.size(), dst_stride, dst_offset),
                                   walk_count(src.size(), src_stride, src_offset));
    // All sources are read before the first write, so overlapping spans still supply old values.
    std::vector<float> gathered(n);
    for (std::size_t k = 0; k < n; ++k)
        gathered[k] = src[src_offset + k * src_stride];
    std::size_t k = 0;
    for (std::size_t u = dst_offset; u < dst.size() && k < n; u += dst_stride, ++k) {
        if (op == OP_SF_COPY)
            dst[u] = gathered[k] * scale;
        else
            dst[u] += gathered[k] * scale;
    }
    return true;
}

float seeded_unit(std::uint64_t seed, std::uint64_t index) {
    // Keeps the top 24 bits, which a float holds exactly, so the largest result is 1 - 2^-24 and
    // never 1.
    const std::uint64_t bits = splitmix64(seed ^ (index * 0x9E3779B97F4A7C15ull)) >> 40;
    return static_cast<float>(bits) * (1.0f / 16777216.0f);
}

void fill_random_uniform(std::span<float> words, float lo, float hi, std::uint64_t seed) {
    for (std::size_t i = 0; i < words.size(); ++i)
        words[i] = seeded_unit(seed, i) * (hi - lo) + lo;
}

void fill_random_normal(std::span<float> words, float mean, float deviation, std::uint64_t seed) {
    constexpr float kTwoPi = 6.2831855f;
    // A second seed gives the angle its own draws, separate from those for the radius.
    const std::uint64_t second = seed + 0xD3833E804F4C574Bull;
    for (std::size_t i = 0; i < words.size(); ++i) {
        // The floor keeps log away from zero and limits results to about 5.7 deviations from the
        // mean.
        const float u1 = std::max(1e-7f, seeded_unit(seed, i));
        const float u2 = seeded_unit(second, i);
        words[i] = std::cos(kTwoPi * u2) * std::sqrt(-2.0f * std::log(u1)) * deviation + mean;
    }
}

}  // namespace vorn::engine::nx
