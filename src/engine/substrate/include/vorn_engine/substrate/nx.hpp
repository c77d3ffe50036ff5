#pragma once
// The numeric kernels: loops over the 32-bit float words of a buffer. Every kernel is a pure
// function of its inputs (the random fills of an explicit seed), sums accumulate left to
// right in single precision, so results are bit-reproducible. Callers that let a source
// alias the destination pass a copy of the source.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace vorn::engine::nx {

// ---- Operation codes, as scripts pass them -------------------------------------------------

enum UnaryOp : std::uint32_t {
    OP_UNARY_SIN = 0,
    OP_UNARY_COS,
    OP_UNARY_TAN,
    OP_UNARY_SQRT,
    OP_UNARY_ABS,
    OP_UNARY_NEG,
    OP_UNARY_EXP,
    OP_UNARY_LOG,
    OP_UNARY_LOG2,
    OP_UNARY_FLOOR,
    OP_UNARY_CEIL,
    OP_UNARY_ROUND,
    OP_UNARY_TRUNC,
    OP_UNARY_FRACT,
    OP_UNARY_SIGN,
    OP_UNARY_SQUARE,
    OP_UNARY_RECIP,
    OP_UNARY_RECIP_SQRT,
    kUnaryOpCount
};
enum ScalarOp : std::uint32_t {
    OP_BS_FILL = 0,
    OP_BS_ADD,
    OP_BS_MUL,
    OP_BS_SCALE,
    OP_BS_SUB,
    OP_BS_DIV,
    OP_BS_MIN,
    OP_BS_MAX,
    OP_BS_POW,
    kScalarOpCount
};
enum BufferOp : std::uint32_t {
    OP_BB_ADD = 0,
    OP_BB_SUB,
    OP_BB_MUL,
    OP_BB_DIV,
    OP_BB_MIN,
    OP_BB_MAX,
    OP_BB_COPY,
    kBufferOpCount
};
enum ReduceOp : std::uint32_t {
    OP_RD_SUM = 0,
    OP_RD_MIN,
    OP_RD_MAX,
    OP_RD_MEAN,
    OP_RD_NORM_L1,
    OP_RD_NORM_L2,
    kReduceOpCount
};
enum StridedOp : std::uint32_t { OP_ST_ADD = 0, OP_ST_MUL, OP_ST_FILL, kStridedOpCount };
enum StridedFromOp : std::uint32_t { OP_SF_ADD = 0, OP_SF_COPY, kStridedFromOpCount };
enum WindowKind : std::uint32_t { WIN_HANN = 0, WIN_HAMMING, WIN_BLACKMAN, kWindowCount };

// ---- Element-wise (binary_buffer) ------------------------------------------------------------

// False for an unknown op, with the words unchanged.
bool unary(std::span<float> words, std::uint32_t op);
bool binary_scalar(std::span<float> words, std::uint32_t op, float scalar);
// Over the first min(lengths) words; the rest of the destination stays.
bool binary_buffer(std::span<float> destination, std::span<const float> source, std::uint32_t op);
void clamp_scalar(std::span<float> words, float lo, float hi);
// y = y * alpha + x * beta and dst = (target - dst) * t + dst, over min(lengths).
void axpby(std::span<float> y, float alpha, std::span<const float> x, float beta);
void lerp_to(std::span<float> destination, std::span<const float> target, float t);

struct WriteRangeError {
    std::size_t offset = 0, count = 0, length = 0;
};
// Copies the source to words offset onward, or reports (offset, count, length) and changes
// nothing when it does not fit.
std::optional<WriteRangeError> write_words_at(std::span<float> words, std::size_t offset,
                                              std::span<const float> source);

// ---- Reductions (reduce) --------------------------------------------------------------------

// None for an unknown op.
std::optional<float> reduce(std::span<const float> words, std::uint32_t op);
float dot(std::span<const float> a, std::span<const float> b);

// ---- Strided walks (strided) ------------------------------------------------------------------

// Words offset, offset + stride, ...; a stride of 0 touches nothing.
bool strided(std::span<float> words, std::uint32_t op, float value, std::uint32_t stride,
             std::uint32_t offset);
bool strided_from(std::span<float> destination, std::span<const float> source, std::uint32_t op,
                  float scale, std::uint32_t destination_stride, std::uint32_t destination_offset,
                  std::uint32_t source_stride, std::uint32_t source_offset);

// ---- Seeded random fills ----------------------------------------------------------------------

// A value in [0, 1) with 24 bits, depending only on the seed and the word index.
float seeded_unit(std::uint64_t seed, std::uint64_t index);
void fill_random_uniform(std::span<float> words, float lo, float hi, std::uint64_t seed);
void fill_random_normal(std::span<float> words, float mean, float deviation, std::uint64_t seed);

// ---- Fused crowd kernels (fused) -------------------------------------------------------------

// A buffer as the fused kernels see it: its words and its element width.
struct BufferView {
    std::span<float> words;
    std::uint32_t words_per_element = 1;
    std::size_t element_count() const {
        return words_per_element ? words.size() / words_per_element : 0;
    }
};

// Sine and cosine of every angle, for the caller to copy into its two outputs.
void sin_cos(std::span<const float> angles, std::vector<float>& sine, std::vector<float>& cosine);
// Each answers false and writes nothing when an element width does not fit.
bool wander_yaw2d(BufferView positions, BufferView yaws, std::optional<BufferView> rotations,
                  float speed, float jitter, std::uint64_t seed);
bool quat_from_yaw(BufferView output, BufferView yaws);
bool integrate_position(BufferView positions, BufferView velocities, float dt);
bool normalize_vec3(BufferView buffer);

// ---- Spectrum (spectrum) ----------------------------------------------------------------------

// In-place complex transform of parallel real and imaginary words of equal length; the
// inverse is scaled by 1/N. False when the lengths differ.
bool fft1d(std::span<float> re, std::span<float> im, bool inverse);
// Half spectrum of N real samples: N/2 + 1 bins. False for N = 0; re is written before im's
// length is checked, as callers rely on.
bool rfft1d(std::span<const float> input, std::span<float> re, std::span<float> im);
// Real output of 2m - 2 samples from m >= 2 bins.
bool irfft1d(std::span<const float> re, std::span<const float> im, std::span<float> output);
bool fft2d(std::span<float> re, std::span<float> im, std::uint32_t width, std::uint32_t height,
           bool inverse);
bool rfft2d(std::span<const float> input, std::span<float> re, std::span<float> im,
            std::uint32_t width, std::uint32_t height);
bool irfft2d(std::span<const float> re, std::span<const float> im, std::span<float> output,
             std::uint32_t width, std::uint32_t height);
bool fill_window(std::span<float> words, std::uint32_t window);
void apply_window(std::span<float> signal, std::span<const float> window);

}  // namespace vorn::engine::nx
