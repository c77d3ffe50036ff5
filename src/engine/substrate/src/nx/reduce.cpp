/*
 * Collapses float spans to one number: sum, mean, extreme, norm or dot product. Sums run from
 * first to last in single precision, so rounding depends on element order. An unknown opcode
 * yields no value, while an empty span still yields one for each known opcode.
 */
#include "vorn_engine/substrate/nx.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vorn::engine::nx {

std::optional<float> reduce(std::span<const float> words, std::uint32_t op) {
    switch (op) {
        case OP_RD_SUM:
        case OP_RD_MEAN: {
            float sum = 0.0f;
            for (float x : words)
                sum += x;
            if (op == OP_RD_SUM) return sum;
            // An empty span gives 0 here, where dividing would give NaN.
            return words.empty() ? 0.0f : sum / static_cast<float>(words.size());
        }
        case OP_RD_MIN: {
            // The starting value is also the result for an empty or all-NaN span.
            float m = std::numeric_limits<float>::infinity();
            for (float x : words)
                if (x < m)
                    m = x;  // a NaN never compares smaller, so it never replaces the running value
            return m;
        }
        case OP_RD_MAX: {
            float m = -std::numeric_limits<float>::infinity();
            for (float x : words)
                if (x > m) m = x;
            return m;
        }
        case OP_RD_NORM_L1: {
            float sum = 0.0f;
            for (float x : words)
                sum += std::fabs(x);
            return sum;
        }
        case OP_RD_NORM_L2: {
            float sum = 0.0f;
            for (float x : words)
                sum += x * x;
            return std::sqrt(sum);
        }
        default:
            return std::nullopt;
    }
}

float dot(std::span<const float> a, std::span<const float> b) {
    // The tail of the longer span is ignored.
    const std::size_t n = std::min(a.size(), b.size());
    float sum = 0.0f;
    for (std::size_t i = 0; i < n; ++i)
        sum += a[i] * b[i];
    return sum;
}

}  // namespace vorn::engine::nx
