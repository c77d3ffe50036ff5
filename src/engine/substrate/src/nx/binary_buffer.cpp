/*
 * Runs elementwise float operations in place over spans: functions of one value, operations
 * against a scalar, operations between two buffers, and also clamping, blending and a
 * bounds-checked word copy. The three opcode-driven functions refuse an opcode at or above their
 * count before touching any word, then pick the operation inside the loop. Functions that pair
 * elements of two spans stop at the shorter one, whereas the word copy refuses a range that does
 * not fit and reports it. No state is kept between calls.
 */
#include "vorn_engine/substrate/nx.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

namespace vorn::engine::nx {
namespace {

// With `clear` the masked bits are forced to zero, otherwise they are toggled; the other bits pass
// through. No arithmetic is done, so zeros work too: -0.0 clears to 0.0, and 1.0f (0x3F800000)
// toggles to 0xBF800000, which is -1.0f.
float flip_sign_bit(float x, std::uint32_t mask, bool clear) {
    auto bits = std::bit_cast<std::uint32_t>(x);
    bits = clear ? (bits & ~mask) : (bits ^ mask);
    return std::bit_cast<float>(bits);
}

}  // namespace

bool unary(std::span<float> words, std::uint32_t op) {
    // Checked once up front, so a false result means no word was changed.
    if (op >= kUnaryOpCount) return false;
    constexpr std::uint32_t kSign = 0x80000000u;
    for (float& x : words) {
        switch (op) {
            case OP_UNARY_SIN:
                x = std::sin(x);
                break;
            case OP_UNARY_COS:
                x = std::cos(x);
                break;
            case OP_UNARY_TAN:
                x = std::tan(x);
                break;
            case OP_UNARY_SQRT:
                x = std::sqrt(x);
                break;
            case OP_UNARY_ABS:
                x = flip_sign_bit(x, kSign, true);
                break;
            case OP_UNARY_NEG:
                x = flip_sign_bit(x, kSign, false);
                break;
            case OP_UNARY_EXP:
                x = std::exp(x);
                break;
            case OP_UNARY_LOG:
                x = std::log(x);
                break;
            case OP_UNARY_LOG2:
                x = std::log2(x);
                break;
            case OP_UNARY_FLOOR:
                x = std::floor(x);
                break;
            case OP_UNARY_CEIL:
                x = std::ceil(x);
                break;
            case OP_UNARY_ROUND:
                // Halves go away from zero: 2.5 gives 3 and -2.5 gives -3.
                x = std::round(x);
                break;
            case OP_UNARY_TRUNC:
                x = std::trunc(x);
                break;
            case OP_UNARY_FRACT:
                // Truncation keeps the sign of x: -1.25 gives -0.25, where subtracting the floor
                // would give 0.75.
                x = x - std::trunc(x);
                break;
            case OP_UNARY_SIGN:
                // A NaN fails both comparisons and so gives 0, as do both zeros.
                x = x < 0.0f ? -1.0f : (x > 0.0f ? 1.0f : 0.0f);
                break;
            case OP_UNARY_SQUARE:
                x = x * x;
                break;
            case OP_UNARY_RECIP:
                x = 1.0f / x;
                break;
            case OP_UNARY_RECIP_SQRT:
                x = 1.0f / std::sqrt(x);
                break;
            default:
                break;
        }
    }
    return true;
}

bool binary_scalar(std::span<float> words, std::uint32_t op, float s) {
    if (op >= kScalarOpCount) return false;
    for (float& x : words) {
        switch (op) {
            case OP_BS_FILL:
                x = s;
                break;
            case OP_BS_ADD:
                x = x + s;
                break;
            case OP_BS_MUL:
            case OP_BS_SCALE:
                x = x * s;
                break;
            case OP_BS_SUB:
                x = x - s;
                break;
            case OP_BS_DIV:
                x = x / s;
                break;
            // Written out rather than std::min/max: a NaN on either side gives the scalar.
            case OP_BS_MIN:
                x = x < s ? x : s;
                break;
            case OP_BS_MAX:
                x = x > s ? x : s;
                break;
            case OP_BS_POW:
                x = std::pow(x, s);
                break;
            default:
                break;
        }
    }
    return true;
}

bool binary_buffer(std::span<float> dst, std::span<const float> src, std::uint32_t op) {
    if (op >= kBufferOpCount) return false;
    // Words of `dst` past the shorter length keep their values.
    const std::size_t n = std::min(dst.size(), src.size());
    for (std::size_t i = 0; i < n; ++i) {
        const float a = dst[i], b = src[i];
        switch (op) {
            case OP_BB_ADD:
                dst[i] = a + b;
                break;
            case OP_BB_SUB:
                dst[i] = a - b;
                break;
            case OP_BB_MUL:
                dst[i] = a * b;
                break;
            case OP_BB_DIV:
                dst[i] = a / b;
                break;
            case OP_BB_MIN:
                // When either side is NaN the comparison is false and the `src` value is taken, so
                // swapping the operands changes the result.
                dst[i] = a < b ? a : b;
                break;
            case OP_BB_MAX:
                dst[i] = a > b ? a : b;
                break;
            case OP_BB_COPY:
                dst[i] = b;
                break;
            default:
                break;
        }
    }
    return true;
}

void clamp_scalar(std::span<float> words, float lo, float hi) {
    for (float& x : words) {
        // A NaN fails both tests and stays NaN. Only one bound is applied per word, so `lo` is
        // tested first and wins for a word below it.
        if (x < lo)
            x = lo;
        else if (x > hi)
            x = hi;
    }
}

void axpby(std::span<float> y, float alpha, std::span<const float> x, float beta) {
    const std::size_t n = std::min(y.size(), x.size());
    for (std::size_t i = 0; i < n; ++i)
        y[i] = y[i] * alpha + x[i] * beta;
}

// `t` is not clamped, so values outside 0..1 extrapolate. From 2 towards 10 with t = 0.25 the
// result is 4.
void lerp_to(std::span<float> dst, std::span<const float> target, float t) {
    const std::size_t n = std::min(dst.size(), target.size());
    for (std::size_t i = 0; i < n; ++i)
        dst[i] = (target[i] - dst[i]) * t + dst[i];
}

std::optional<WriteRangeError> write_words_at(std::span<float> words, std::size_t offset,
                                              std::span<const float> source) {
    // The offset is tested first so that the subtraction cannot wrap; adding offset and length
    // instead could overflow. With 10 words and offset 8, a source of 3 exceeds the 2 left and is
    // refused.
    if (offset > words.size() || source.size() > words.size() - offset)
        return WriteRangeError{offset, source.size(), words.size()};
    // memmove allows `source` to overlap `words`. An empty source is skipped because its pointer
    // may be null.
    if (!source.empty())
        std::memmove(words.data() + offset, source.data(), source.size() * sizeof(float));
    return std::nullopt;
}

}  // namespace vorn::engine::nx
