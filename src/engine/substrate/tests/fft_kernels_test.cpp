// The spectrum kernels through their slots: complex and real transforms in one and two
// dimensions against known spectra and round trips, and the analysis windows.

#include "substrate_fixture.hpp"

#include "vorn_engine/substrate/nx.hpp"

#include <cmath>

namespace vorn::engine {
namespace {

using testing::SubstrateWorld;
using Words = std::vector<float>;

// The size check comes first because a fatal assertion leaves this helper at once, so the loop
// cannot index past a shorter expected vector. It does not end the calling test, which carries on
// with its next line.
void expect_near(const Words& actual, const Words& expected, float tolerance = 1e-5f) {
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < actual.size(); ++i)
        EXPECT_NEAR(actual[i], expected[i], tolerance) << "word " << i;
}

// The transform works in place on the two buffers. The forward direction is unscaled and the
// inverse divides by the length: four ones sum to 4 in word 0, and 4 / 4 gives the 1 back.
TEST_F(SubstrateWorld, ComplexTransformOfAnImpulseIsFlat) {
    const auto re = make({1, 0, 0, 0});
    const auto im = make({0, 0, 0, 0});
    EXPECT_TRUE(table.fft1d(table.context, re, im, false));
    expect_near(words(re), {1, 1, 1, 1});
    expect_near(words(im), {0, 0, 0, 0});
    EXPECT_TRUE(table.fft1d(table.context, re, im, true));
    expect_near(words(re), {1, 0, 0, 0});
}

TEST_F(SubstrateWorld, ComplexTransformKnownSpectrumAndPrimeLength) {
    // cos(2 pi n / 4) has its energy in bins 1 and 3.
    const auto re = make({1, 0, -1, 0});
    const auto im = make({0, 0, 0, 0});
    EXPECT_TRUE(table.fft1d(table.context, re, im, false));
    expect_near(words(re), {0, 2, 0, 2});

    // A length of 7 cannot be split into smaller factors, so this needs a path other than radix
    // splitting. The imaginary part is nonzero so that both halves of the complex arithmetic are
    // exercised.
    const Words signal{0.5f, -1, 2, 3, 0.25f, 7, -2};  // length 7
    const auto pr = make(signal);
    const auto pi = make(Words{1, 2, 3, 4, 5, 6, 7});
    EXPECT_TRUE(table.fft1d(table.context, pr, pi, false));
    EXPECT_TRUE(table.fft1d(table.context, pr, pi, true));
    expect_near(words(pr), signal);
    expect_near(words(pi), {1, 2, 3, 4, 5, 6, 7});
}

// A round trip alone would pass if forward and inverse shared the same mistake, so selected bins
// are also compared with the defining sum, computed in double precision.
TEST_F(SubstrateWorld, LongPrimeLengthsMatchTheDirectSum) {
    for (std::size_t n : {211u, 1009u}) {
        Words re(n), im(n);
        for (std::size_t i = 0; i < n; ++i) {
            re[i] = std::cos(float(i) * 0.37f) + float(i % 5) * 0.1f;
            im[i] = std::sin(float(i) * 0.11f);
        }
        const auto r = make(re), m = make(im);
        ASSERT_TRUE(table.fft1d(table.context, r, m, false));
        // Bin 0 is the plain sum, bins 1 and n - 1 are the lowest frequencies of either sign, and
        // n / 3 lies between them.
        for (std::size_t k : {std::size_t(0), std::size_t(1), n / 3, n - 1}) {
            double sr = 0, si = 0;
            for (std::size_t i = 0; i < n; ++i) {
                // The exponential repeats every n steps, so k * i is reduced modulo n to keep the
                // angle within one turn and its sine and cosine accurate. For n = 1009 and k = i =
                // 1008 the product 1016064 reduces to 1.
                const double angle =
                    -2.0 * 3.14159265358979323846 * double((k * i) % n) / double(n);
                sr += re[i] * std::cos(angle) - im[i] * std::sin(angle);
                si += re[i] * std::sin(angle) + im[i] * std::cos(angle);
            }
            // Each bin sums up to 1009 terms in single precision, so its tolerance is wider than
            // that of the scaled round trip below.
            EXPECT_NEAR(words(r)[k], sr, 2e-3) << n << " bin " << k;
            EXPECT_NEAR(words(m)[k], si, 2e-3) << n << " bin " << k;
        }
        ASSERT_TRUE(table.fft1d(table.context, r, m, true));
        expect_near(words(r), re, 1e-4f);
        expect_near(words(m), im, 1e-4f);
    }
}

TEST_F(SubstrateWorld, ComplexTransformRefusals) {
    const auto four = make({1, 2, 3, 4});
    const auto five = make({1, 2, 3, 4, 5});
    // One buffer cannot hold both parts of an in-place transform, and the parts must be equally
    // long. Both refusals come before any word is written, as the comparison after them shows.
    EXPECT_FALSE(table.fft1d(table.context, four, four, false));
    EXPECT_FALSE(table.fft1d(table.context, four, five, false));
    EXPECT_EQ(words(four), (Words{1, 2, 3, 4}));
    // Two separate empty buffers are created because passing the same id twice would be refused
    // for that reason alone. An empty pair succeeds with nothing to do.
    const auto e1 = table.buffer_create(table.context, "f32", 0);
    const auto e2 = table.buffer_create(table.context, "f32", 0);
    EXPECT_TRUE(table.fft1d(table.context, e1, e2, false));
    EXPECT_FALSE(table.fft1d(table.context, four, 99, false));
}

TEST_F(SubstrateWorld, RealTransformsNeedExactHalfSpectrumLengths) {
    const Words x{1, 2, 3, 4, 5, 6, 7, 8};
    const auto input = make(x);
    // A real input of n samples has n / 2 + 1 distinct bins, rounded down: 8 samples give 5 and 7
    // give 4.
    const auto re5 = make(Words(5, 0)), im5 = make(Words(5, 0)), im4 = make(Words(4, 0));
    EXPECT_FALSE(table.rfft1d(table.context, input, re5, re5));
    EXPECT_FALSE(table.rfft1d(table.context, input, re5, im4));  // re written, im refused
    // Bin 0 is the sum 1 + 2 + ... + 8 = 36. It shows that a false answer here does not mean the
    // outputs are untouched.
    EXPECT_EQ(words(re5)[0], 36);
    EXPECT_TRUE(table.rfft1d(table.context, input, re5, im5));
    // This bin is the alternating sum 1 - 2 + 3 - 4 + 5 - 6 + 7 - 8 = -4.
    EXPECT_NEAR(words(re5)[4], -4, 1e-5);  // the Nyquist bin

    const auto seven = make({1, 2, 3, 4, 5, 6, 7});
    const auto re4 = make(Words(4, 0));
    EXPECT_TRUE(table.rfft1d(table.context, seven, re4, im4));

    const auto out8 = make(Words(8, 0));
    const auto out7 = make(Words(7, 0));
    // The output length decides how many bins are needed. Seven samples call for 4, so 5 bins are
    // refused, while eight samples call for exactly 5.
    EXPECT_FALSE(table.irfft1d(table.context, re5, im5, out7));
    EXPECT_TRUE(table.irfft1d(table.context, re5, im5, out8));
    expect_near(words(out8), x, 1e-4f);
    const auto one = make({1}), one_im = make({0});
    // One bin would match 1 / 2 + 1 = 1, yet an output of a single sample is still refused.
    EXPECT_FALSE(table.irfft1d(table.context, one, one_im, make(Words{0})));
    EXPECT_FALSE(
        table.rfft1d(table.context, table.buffer_create(table.context, "f32", 0), re5, im5));
}

TEST_F(SubstrateWorld, TwoDimensionalTransformsRoundTrip) {
    const Words image{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};  // width 4, height 3
    const auto re = make(image);
    const auto im = make(Words(12, 0));
    EXPECT_TRUE(table.fft2d(table.context, re, im, 4, 3, false));
    // Bin 0 is the sum of the image, 12 * 13 / 2 = 78. The refusals below are a zero width and a
    // size of 4 * 2 = 8 that does not match the 12 words.
    EXPECT_NEAR(words(re)[0], 78, 1e-4);
    EXPECT_TRUE(table.fft2d(table.context, re, im, 4, 3, true));
    expect_near(words(re), image, 1e-4f);
    EXPECT_FALSE(table.fft2d(table.context, re, im, 0, 3, false));
    EXPECT_FALSE(table.fft2d(table.context, re, im, 4, 2, false));

    struct Case {
        std::uint32_t width, height;
    };
    for (const Case& c : {Case{4, 3}, Case{5, 2}, Case{2, 1}}) {
        const std::size_t n = std::size_t(c.width) * c.height;
        // Only the width is halved, and each row keeps its own bins: 4 by 3 gives 3 * 3 = 9, 5 by
        // 2 gives 2 * 3 = 6 and 2 by 1 gives 2.
        const std::size_t bins = std::size_t(c.height) * (c.width / 2 + 1);
        Words samples(n);
        for (std::size_t i = 0; i < n; ++i)
            samples[i] = std::sin(float(i) * 0.7f) + float(i % 3);
        const auto input = make(samples);
        const auto hr = make(Words(bins, 0)), hi = make(Words(bins, 0)), out = make(Words(n, 0));
        EXPECT_TRUE(table.rfft2d(table.context, input, hr, hi, c.width, c.height)) << c.width;
        EXPECT_TRUE(table.irfft2d(table.context, hr, hi, out, c.width, c.height)) << c.width;
        expect_near(words(out), samples, 1e-4f);
    }
    const auto input = make(Words(10, 1));
    EXPECT_FALSE(table.rfft2d(table.context, input, make(Words(6, 0)), make(Words(5, 0)), 5, 2));
    EXPECT_FALSE(table.irfft2d(table.context, make(Words(3, 0)), make(Words(3, 0)),
                               make(Words(1, 0)), 1, 1));
}

TEST_F(SubstrateWorld, WindowsAreSymmetricAndApplyOverTheShorterLength) {
    // The buffer starts out filled with 9 so that a word the window skipped would show. Symmetric
    // means the step is 1 / (n - 1), so five points reach 0 at both ends and 1 in the middle.
    const auto hann = make(Words(5, 9));
    EXPECT_TRUE(table.fill_window(table.context, hann, nx::WIN_HANN));
    expect_near(words(hann), {0, 0.5f, 1, 0.5f, 0});
    const auto hamming = make(Words(2, 9));
    EXPECT_TRUE(table.fill_window(table.context, hamming, nx::WIN_HAMMING));
    expect_near(words(hamming), {0.08f, 0.08f});
    const auto blackman = make(Words(3, 9));
    EXPECT_TRUE(table.fill_window(table.context, blackman, nx::WIN_BLACKMAN));
    expect_near(words(blackman), {0, 1, 0});
    // With one point n - 1 is 0 and the usual formula would divide by it, so the single value is 1
    // for each of these windows.
    const auto single = make({9});
    for (std::uint32_t w : {nx::WIN_HANN, nx::WIN_HAMMING, nx::WIN_BLACKMAN}) {
        EXPECT_TRUE(table.fill_window(table.context, single, w));
        EXPECT_EQ(words(single), Words{1});
    }
    EXPECT_FALSE(table.fill_window(table.context, single, 3));

    const auto signal = make({2, 2, 2, 2, 2});
    const auto window = make({0.5f, 1, 0});
    // The window covers the first three words, giving 2 * 0.5 = 1, 2 * 1 = 2 and 2 * 0 = 0; the
    // last two are left alone, not zeroed.
    EXPECT_TRUE(table.apply_window(table.context, signal, window));
    EXPECT_EQ(words(signal), (Words{1, 2, 0, 2, 2}));
}

}  // namespace
}  // namespace vorn::engine
