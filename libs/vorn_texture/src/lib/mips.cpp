#include "vorn_texture/texture.hpp"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <limits>

#include <fmt/format.h>

namespace vorn::texture {
namespace {

std::size_t bytes_per_pixel(PixelLayout layout) {
    switch (layout) {
        case PixelLayout::Rgba8:
            return 4;
        case PixelLayout::Rgba16Float:
            return 8;
        case PixelLayout::Rgba32Float:
            return 16;
    }
    return 4;
}

float half_to_float(std::uint16_t h) {
    const std::uint32_t sign = static_cast<std::uint32_t>(h & 0x8000u) << 16;
    std::uint32_t exponent = (h >> 10) & 0x1Fu;
    std::uint32_t mantissa = h & 0x3FFu;
    std::uint32_t bits = 0;
    if (exponent == 0) {
        if (mantissa != 0) {
            // Subnormal: normalise it.
            exponent = 127 - 15 + 1;
            while ((mantissa & 0x400u) == 0) {
                mantissa <<= 1;
                --exponent;
            }
            mantissa &= 0x3FFu;
            bits = sign | exponent << 23 | mantissa << 13;
        } else {
            bits = sign;
        }
    } else if (exponent == 0x1F) {
        bits = sign | 0x7F800000u | mantissa << 13;
    } else {
        bits = sign | (exponent + 127 - 15) << 23 | mantissa << 13;
    }
    float out;
    std::memcpy(&out, &bits, sizeof out);
    return out;
}

// Round to nearest even, with overflow to infinity and NaN kept NaN.
std::uint16_t float_to_half(float value) {
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    const std::uint16_t sign = static_cast<std::uint16_t>((bits >> 16) & 0x8000u);
    const std::uint32_t exponent = (bits >> 23) & 0xFFu;
    std::uint32_t mantissa = bits & 0x7FFFFFu;
    if (exponent == 0xFF) return sign | 0x7C00u | (mantissa != 0 ? 0x200u : 0u);
    const int e = static_cast<int>(exponent) - 127 + 15;
    if (e >= 0x1F) return sign | 0x7C00u;
    if (e <= 0) {
        if (e < -10) return sign;
        mantissa |= 0x800000u;
        const int shift = 14 - e;
        std::uint32_t half = mantissa >> shift;
        const std::uint32_t rest = mantissa & ((1u << shift) - 1);
        const std::uint32_t halfway = 1u << (shift - 1);
        if (rest > halfway || (rest == halfway && (half & 1u) != 0)) ++half;
        return static_cast<std::uint16_t>(sign | half);
    }
    std::uint32_t half = static_cast<std::uint32_t>(e) << 10 | mantissa >> 13;
    const std::uint32_t rest = mantissa & 0x1FFFu;
    if (rest > 0x1000u || (rest == 0x1000u && (half & 1u) != 0)) ++half;
    return static_cast<std::uint16_t>(sign | half);
}

template <class T>
T load(const std::uint8_t* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <class T>
void store(std::uint8_t* p, T v) {
    std::memcpy(p, &v, sizeof v);
}

}  // namespace

MipLevel halve_level(const MipLevel& level) {
    const std::uint32_t w = level.width, h = level.height;
    MipLevel out;
    out.layout = level.layout;
    out.width = std::max<std::uint32_t>(1, w / 2);
    out.height = std::max<std::uint32_t>(1, h / 2);
    const std::size_t bpp = bytes_per_pixel(level.layout);
    out.data.assign(static_cast<std::size_t>(out.width) * out.height * bpp, 0);
    if (w == 0 || h == 0 || level.data.size() < static_cast<std::size_t>(w) * h * bpp) return out;
    auto at = [&](std::uint32_t x, std::uint32_t y) {
        return level.data.data() + (static_cast<std::size_t>(y) * w + x) * bpp;
    };
    if (level.layout == PixelLayout::Rgba8) {
        // The common case, kept free of the per-channel layout switch: row pointers and byte
        // sums the compiler can vectorise.
        for (std::uint32_t y = 0; y < out.height; ++y) {
            const std::uint32_t y0 = std::min(2 * y, h - 1), y1 = std::min(y0 + 1, h - 1);
            const std::uint8_t* r0 = at(0, y0);
            const std::uint8_t* r1 = at(0, y1);
            std::uint8_t* d = out.data.data() + static_cast<std::size_t>(y) * out.width * 4;
            for (std::uint32_t x = 0; x < out.width; ++x) {
                const std::size_t a = static_cast<std::size_t>(std::min(2 * x, w - 1)) * 4;
                const std::size_t b = static_cast<std::size_t>(std::min(2 * x + 1, w - 1)) * 4;
                for (std::size_t c = 0; c < 4; ++c)
                    d[x * 4 + c] = static_cast<std::uint8_t>(
                        (r0[a + c] + r0[b + c] + r1[a + c] + r1[b + c]) >> 2);
            }
        }
        return out;
    }
    for (std::uint32_t y = 0; y < out.height; ++y) {
        const std::uint32_t y0 = std::min(2 * y, h - 1), y1 = std::min(y0 + 1, h - 1);
        for (std::uint32_t x = 0; x < out.width; ++x) {
            const std::uint32_t x0 = std::min(2 * x, w - 1), x1 = std::min(x0 + 1, w - 1);
            const std::uint8_t* s[4] = {at(x0, y0), at(x1, y0), at(x0, y1), at(x1, y1)};
            std::uint8_t* d = out.data.data() + (static_cast<std::size_t>(y) * out.width + x) * bpp;
            for (std::size_t c = 0; c < 4; ++c) {
                switch (level.layout) {
                    case PixelLayout::Rgba8:
                        d[c] =
                            static_cast<std::uint8_t>((s[0][c] + s[1][c] + s[2][c] + s[3][c]) >> 2);
                        break;
                    case PixelLayout::Rgba16Float: {
                        float sum = 0;
                        for (const auto* p : s)
                            sum += half_to_float(load<std::uint16_t>(p + 2 * c));
                        store(d + 2 * c, float_to_half(sum * 0.25f));
                        break;
                    }
                    case PixelLayout::Rgba32Float: {
                        float sum = 0;
                        for (const auto* p : s)
                            sum += load<float>(p + 4 * c);
                        store(d + 4 * c, sum * 0.25f);
                        break;
                    }
                }
            }
        }
    }
    return out;
}

std::vector<MipLevel> generate_mip_chain(const MipLevel& level) {
    std::vector<MipLevel> chain{level};
    while (chain.back().width >= 2 || chain.back().height >= 2)
        chain.push_back(halve_level(chain.back()));
    return chain;
}

std::optional<TextureFilter> parse_texture_filter(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
        text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
        text.remove_suffix(1);
    std::string lower(text);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    for (std::string_view name : {"linear", "smooth", "bilinear", "auto"})
        if (lower == name) return TextureFilter::Linear;
    for (std::string_view name : {"nearest", "point", "pixelated", "crisp", "crisp-edges"})
        if (lower == name) return TextureFilter::Nearest;
    return std::nullopt;
}

Result<MipLevel> rgba_image_from_bytes(std::span<const std::uint8_t> bytes, std::uint32_t width,
                                       std::uint32_t height) {
    if (width == 0 || height == 0)
        return make_error(fmt::format("zero extent {}x{}", width, height));
    const std::uint64_t product = static_cast<std::uint64_t>(width) * height * 4;
    if (bytes.size() != product)
        return make_error(
            fmt::format("rgba length {} != {}*{}*4 ({})", bytes.size(), width, height, product));
    return MipLevel{{bytes.begin(), bytes.end()}, width, height, PixelLayout::Rgba8};
}

std::optional<MipLevel> rgba_image_from_raw(std::uint32_t width, std::uint32_t height,
                                            std::vector<std::uint8_t> bytes) {
    // Two u32 factors and a 4 fit in 66 bits: check the multiplication by 4 for overflow.
    const std::uint64_t pixels = static_cast<std::uint64_t>(width) * height;
    if (pixels > std::numeric_limits<std::uint64_t>::max() / 4) return std::nullopt;
    if (bytes.size() < pixels * 4) return std::nullopt;
    return MipLevel{std::move(bytes), width, height, PixelLayout::Rgba8};
}

}  // namespace vorn::texture
