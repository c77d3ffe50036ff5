/*
 * Computes one- and two-dimensional Fourier transforms of complex or real data held in separate
 * float spans, and fills or applies window curves. Each transform entry point checks sizes, packs
 * the floats into complex values, runs a cached plan and unpacks the result. Plans leave both
 * directions unscaled, so the inverse entry points divide by the element count themselves.
 * Two-dimensional work does one axis and then the other, gathering each column into a contiguous
 * buffer. The plan cache is the only shared state; its mutex covers lookup and construction, not
 * the running of a plan.
 */
#include "vorn_engine/substrate/nx.hpp"

#include <kiss_fft.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace vorn::engine::nx {
namespace {

using Complex = kiss_fft_cpx;

// The largest prime factor of n (n >= 1).
std::size_t largest_prime_factor(std::size_t n) {
    std::size_t largest = 1;
    // Factors are divided out in rising order, so `largest` holds the latest prime found. Whatever
    // is left above 1 once p * p exceeds n is itself prime and at least as large: 194 divides by
    // 2, leaves 97, and 97 is returned. For 8 nothing is left and the answer is 2.
    for (std::size_t p = 2; p * p <= n; ++p)
        while (n % p == 0) {
            largest = p;
            n /= p;
        }
    return n > 1 ? n : largest;
}

// The library's mixed-radix transform costs p^2 per pass for a prime factor p, so a long prime
// length would stall the frame; such lengths go through a chirp convolution of a power-of-two
// size instead.
constexpr std::size_t kDirectPrimeLimit = 97;

// One transform per (length, direction), kept for the life of the process: planning is the
// expensive step and scripts repeat their sizes every frame.
class Plan {
  public:
    // Sets up one of two modes, and `run` tells them apart by whether `direct_` is set. Length 97
    // is still direct, while 101, a prime above the limit, takes the chirp path. The length must
    // be at least 1; callers rule out zero.
    Plan(std::size_t length, bool inverse) : length_(length) {
        if (largest_prime_factor(length) <= kDirectPrimeLimit) {
            direct_ = kiss_fft_alloc(static_cast<int>(length), inverse ? 1 : 0, nullptr, nullptr);
            return;
        }
        // The convolution spans 2 * length - 1 lags, and a smaller size would wrap some of them
        // onto the outputs that are kept. Length 101 needs 201, so the size becomes 256.
        padded_ = 1;
        while (padded_ < 2 * length - 1)
            padded_ *= 2;
        forward_ = kiss_fft_alloc(static_cast<int>(padded_), 0, nullptr, nullptr);
        backward_ = kiss_fft_alloc(static_cast<int>(padded_), 1, nullptr, nullptr);
        // chirp[n] = exp(sign * i * pi * n^2 / N), with n^2 reduced mod 2N to keep the angle exact.
        const double sign = inverse ? 1.0 : -1.0;
        chirp_.resize(length);
        for (std::size_t n = 0; n < length; ++n) {
            // The product is formed in 128 bits so that squaring n cannot wrap. Dropping multiples
            // of 2N only removes whole turns: for N = 101 and n = 15, 225 becomes 23.
            const std::size_t square =
                static_cast<std::size_t>((static_cast<unsigned __int128>(n) * n) % (2 * length));
            const double angle = sign * 3.14159265358979323846 * static_cast<double>(square) /
                                 static_cast<double>(length);
            chirp_[n] = {static_cast<float>(std::cos(angle)), static_cast<float>(std::sin(angle))};
        }
        kernel_.assign(padded_, Complex{0, 0});
        kernel_[0] = conjugate(chirp_[0]);
        // The convolution needs negative lags too, and circularly lag -n sits at padded_ - n. The
        // chirp depends on n^2, so both sides share a value. For length 101 and size 256, indices
        // 1..100 and 156..255 are filled and the gap between stays zero.
        for (std::size_t n = 1; n < length; ++n)
            kernel_[n] = kernel_[padded_ - n] = conjugate(chirp_[n]);
        // The kernel is the same for every run, so it is transformed once here; from now on
        // `kernel_` holds a spectrum.
        kiss_fft(forward_, kernel_.data(), kernel_.data());
    }
    ~Plan() {
        // The mode that was not chosen leaves its handles null, which freeing accepts.
        kiss_fft_free(direct_);
        kiss_fft_free(forward_);
        kiss_fft_free(backward_);
    }
    // The plan owns its raw handles, so a copy would free them twice.
    Plan(const Plan&) = delete;
    Plan& operator=(const Plan&) = delete;

    // In place. Scratch is the caller's (the library takes its own for in-place calls), so one
    // plan serves any number of holders at once.
    void run(Complex* data) const {
        if (direct_) {
            kiss_fft(direct_, data, data);
            return;
        }
        std::vector<Complex> work(padded_, Complex{0, 0});
        // Since 2nk = n^2 + k^2 - (k - n)^2, the transform becomes a chirp multiplication, a
        // convolution with the conjugate chirp, and a second chirp multiplication. Entries past
        // `length_` stay zero as padding.
        for (std::size_t n = 0; n < length_; ++n)
            work[n] = multiply(data[n], chirp_[n]);
        kiss_fft(forward_, work.data(), work.data());
        // Multiplying the spectra point by point performs the circular convolution.
        for (std::size_t m = 0; m < padded_; ++m)
            work[m] = multiply(work[m], kernel_[m]);
        kiss_fft(backward_, work.data(), work.data());
        // The forward and backward pair multiplies everything by `padded_`. Removing that here
        // gives this path the same unscaled result as the direct one, which callers rely on for
        // their own scaling.
        const float scale = 1.0f / static_cast<float>(padded_);
        for (std::size_t k = 0; k < length_; ++k) {
            const Complex v = multiply(work[k], chirp_[k]);
            data[k] = {v.r * scale, v.i * scale};
        }
    }

  private:
    static Complex conjugate(Complex c) { return {c.r, -c.i}; }
    static Complex multiply(Complex a, Complex b) {
        return {a.r * b.r - a.i * b.i, a.r * b.i + a.i * b.r};
    }

    std::size_t length_ = 0;
    kiss_fft_cfg direct_ = nullptr;
    std::size_t padded_ = 0;
    kiss_fft_cfg forward_ = nullptr;
    kiss_fft_cfg backward_ = nullptr;
    std::vector<Complex> chirp_;
    std::vector<Complex> kernel_;
};

// The lock is held while a plan is built, so threads asking for the same key build it once, at the
// price of making other lookups wait. A constructor that throws leaves the slot empty, and the
// next call tries again.
std::shared_ptr<const Plan> plan(std::size_t length, bool inverse) {
    static std::mutex mutex;
    static std::map<std::pair<std::size_t, bool>, std::shared_ptr<const Plan>> plans;
    std::lock_guard lock(mutex);
    auto& slot = plans[{length, inverse}];
    if (!slot) slot = std::make_shared<const Plan>(length, inverse);
    return slot;
}

void transform(std::vector<Complex>& values, bool inverse) {
    if (!values.empty()) plan(values.size(), inverse)->run(values.data());
}

// Rows of `width` values, then the `height` values of each column, in place.
void transform_2d(std::vector<Complex>& values, std::size_t width, std::size_t height,
                  bool inverse) {
    const auto rows = plan(width, inverse);
    for (std::size_t y = 0; y < height; ++y)
        rows->run(values.data() + y * width);
    const auto columns = plan(height, inverse);
    // `run` needs contiguous values, but a column's entries lie `width` apart, so each one is
    // copied out and back through this buffer.
    std::vector<Complex> column(height);
    for (std::size_t x = 0; x < width; ++x) {
        for (std::size_t y = 0; y < height; ++y)
            column[y] = values[y * width + x];
        columns->run(column.data());
        for (std::size_t y = 0; y < height; ++y)
            values[y * width + x] = column[y];
    }
}

Complex conjugate(Complex c) {
    return {c.r, -c.i};
}

// The size of `re` is checked before it is filled and that of `im` only afterwards, so a false
// result does not imply that `re` is unchanged.
bool write_parts(const std::vector<Complex>& values, std::span<float> re, std::span<float> im) {
    if (re.size() != values.size()) return false;
    for (std::size_t i = 0; i < values.size(); ++i)
        re[i] = values[i].r;
    if (im.size() != values.size()) return false;
    for (std::size_t i = 0; i < values.size(); ++i)
        im[i] = values[i].i;
    return true;
}

}  // namespace

bool fft1d(std::span<float> re, std::span<float> im, bool inverse) {
    if (re.size() != im.size()) return false;
    const std::size_t n = re.size();
    if (n == 0) return true;
    std::vector<Complex> values(n);
    for (std::size_t i = 0; i < n; ++i)
        values[i] = {re[i], im[i]};
    transform(values, inverse);
    // Only the inverse is scaled, so a forward transform followed by an inverse restores the input
    // up to rounding.
    const float scale = inverse ? 1.0f / static_cast<float>(n) : 1.0f;
    for (std::size_t i = 0; i < n; ++i) {
        re[i] = values[i].r * scale;
        im[i] = values[i].i * scale;
    }
    return true;
}

bool rfft1d(std::span<const float> input, std::span<float> re, std::span<float> im) {
    const std::size_t n = input.size();
    if (n == 0) return false;
    std::vector<Complex> values(n);
    for (std::size_t i = 0; i < n; ++i)
        values[i] = {input[i], 0.0f};
    transform(values, false);
    // The spectrum of real input is conjugate-symmetric, so the upper bins carry nothing new: 8
    // samples keep 5 bins and 5 samples keep 3.
    values.resize(n / 2 + 1);
    return write_parts(values, re, im);
}

bool irfft1d(std::span<const float> re, std::span<const float> im, std::span<float> output) {
    const std::size_t m = re.size();
    if (im.size() != m || m < 2) return false;
    // The bin count alone cannot tell an even length from an odd one, so an even length is
    // assumed: 5 bins give 8 samples.
    const std::size_t n = 2 * m - 2;
    if (output.size() != n) return false;
    std::vector<Complex> values(n);
    for (std::size_t k = 0; k < m; ++k)
        values[k] = {re[k], im[k]};
    // Rebuilds the upper bins by symmetry. With n = 8 and m = 5, bins 5, 6 and 7 come from 3, 2
    // and 1; bins 0 and 4 have no partner.
    for (std::size_t k = m; k < n; ++k)
        values[k] = conjugate(values[n - k]);
    transform(values, true);
    const float scale = 1.0f / static_cast<float>(n);
    for (std::size_t k = 0; k < n; ++k)
        output[k] = values[k].r * scale;
    return true;
}

bool fft2d(std::span<float> re, std::span<float> im, std::uint32_t width, std::uint32_t height,
           bool inverse) {
    // Widened before multiplying, so the product is not cut to 32 bits.
    const std::size_t size = static_cast<std::size_t>(width) * height;
    if (re.size() != im.size() || width == 0 || height == 0 || re.size() != size) return false;
    std::vector<Complex> values(size);
    for (std::size_t i = 0; i < size; ++i)
        values[i] = {re[i], im[i]};
    transform_2d(values, width, height, inverse);
    const float scale = inverse ? 1.0f / static_cast<float>(size) : 1.0f;
    for (std::size_t i = 0; i < size; ++i) {
        re[i] = values[i].r * scale;
        im[i] = values[i].i * scale;
    }
    return true;
}

bool rfft2d(std::span<const float> input, std::span<float> re, std::span<float> im,
            std::uint32_t width, std::uint32_t height) {
    const std::size_t w = width, h = height;
    if (w == 0 || h == 0 || input.size() != w * h) return false;
    // Rows go first because their input is real and can be cut to w / 2 + 1 bins, which leaves
    // fewer columns to transform. An 8 by 4 input yields 4 rows of 5 bins, stored row by row.
    const std::size_t bins = w / 2 + 1;
    std::vector<Complex> row(w);
    std::vector<Complex> half(h * bins);
    const auto rows = plan(w, false);
    for (std::size_t y = 0; y < h; ++y) {
        for (std::size_t x = 0; x < w; ++x)
            row[x] = {input[y * w + x], 0.0f};
        rows->run(row.data());
        std::copy_n(row.begin(), bins, half.begin() + static_cast<std::ptrdiff_t>(y * bins));
    }
    const auto columns = plan(h, false);
    std::vector<Complex> column(h);
    for (std::size_t x = 0; x < bins; ++x) {
        for (std::size_t y = 0; y < h; ++y)
            column[y] = half[y * bins + x];
        columns->run(column.data());
        for (std::size_t y = 0; y < h; ++y)
            half[y * bins + x] = column[y];
    }
    return write_parts(half, re, im);
}

bool irfft2d(std::span<const float> re, std::span<const float> im, std::span<float> output,
             std::uint32_t width, std::uint32_t height) {
    const std::size_t w = width, h = height;
    const std::size_t bins = w / 2 + 1;
    if (re.size() != im.size() || h < 1 || w < 2 || re.size() != h * bins || output.size() != w * h)
        return false;
    std::vector<Complex> half(h * bins);
    for (std::size_t i = 0; i < half.size(); ++i)
        half[i] = {re[i], im[i]};
    // Columns are undone before rows. Afterwards each row is the half spectrum of a real row, so
    // it can be completed from its own bins alone.
    const auto columns = plan(h, true);
    std::vector<Complex> column(h);
    for (std::size_t x = 0; x < bins; ++x) {
        for (std::size_t y = 0; y < h; ++y)
            column[y] = half[y * bins + x];
        columns->run(column.data());
        for (std::size_t y = 0; y < h; ++y)
            half[y * bins + x] = column[y];
    }
    const auto rows = plan(w, true);
    // One factor covers both axes, as neither plan scales.
    const float scale = 1.0f / static_cast<float>(w * h);
    std::vector<Complex> row(w);
    for (std::size_t y = 0; y < h; ++y) {
        for (std::size_t k = 0; k < bins; ++k)
            row[k] = half[y * bins + k];
        // Here the width is given, so odd sizes work as well: w = 5 has 3 bins, and entries 3 and
        // 4 come from 2 and 1.
        for (std::size_t k = bins; k < w; ++k)
            row[k] = conjugate(row[w - k]);
        rows->run(row.data());
        for (std::size_t x = 0; x < w; ++x)
            output[y * w + x] = row[x].r * scale;
    }
    return true;
}

bool fill_window(std::span<float> words, std::uint32_t window) {
    if (window >= kWindowCount) return false;
    const std::size_t n = words.size();
    if (n == 0) return true;
    // A single sample would divide by n - 1 = 0 below.
    if (n == 1) {
        words[0] = 1.0f;
        return true;
    }
    constexpr float kTwoPi = 6.2831855f;
    for (std::size_t i = 0; i < n; ++i) {
        // Dividing by n - 1 puts the first sample at 0 and the last at a full turn, making the
        // curve symmetric: five Hann samples are 0, 0.5, 1, 0.5, 0 up to rounding.
        const float theta = (static_cast<float>(i) / static_cast<float>(n - 1)) * kTwoPi;
        switch (window) {
            case WIN_HANN:
                words[i] = 0.5f * (1.0f - std::cos(theta));
                break;
            case WIN_HAMMING:
                words[i] = 0.54f - 0.46f * std::cos(theta);
                break;
            default:
                words[i] = 0.42f - 0.5f * std::cos(theta) + 0.08f * std::cos(2.0f * theta);
                break;
        }
    }
    return true;
}

void apply_window(std::span<float> signal, std::span<const float> window) {
    const std::size_t n = std::min(signal.size(), window.size());
    for (std::size_t i = 0; i < n; ++i)
        signal[i] = window[i] * signal[i];
}

}  // namespace vorn::engine::nx
