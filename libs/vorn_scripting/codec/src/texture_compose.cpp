// `__texturecpu` compositing and export: stored images scaled into place on a canvas, and
// stored images leaving as PNG or baseline JPEG bytes. No pixel becomes a Luau value.
#include "vorn_scripting/codec/texture_stores.hpp"

#include <result/base64.hpp>

#include "codec_support.hpp"

#include <vorn_log/log.hpp>

#include <fmt/format.h>
#include <stb/stb_image_write.h>

#include <jpeglib.h>
#include <cstdio>  // jpeglib.h needs FILE and size_t first

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <numbers>
#include <span>
#include <string>
#include <type_traits>

namespace vorn::scripting::codec {
namespace {

// The largest scaled image a blit builds, as for images the store creates.
constexpr std::uint64_t kMaxScaledBytes = std::uint64_t{1} << 30;

// Lanczos3 is the default. The switches over this type break out for it and handle it after the
// switch, so the end of those functions is the Lanczos3 case and not an error path.
enum class Filter { Nearest, Triangle, CatmullRom, Lanczos3 };

// Names must match exactly, in lower case. An unknown name falls back to Lanczos3 without an
// error, as does a value that is not a string.
Filter read_filter(lua_State* L, int idx) {
    if (lua_type(L, idx) != LUA_TSTRING) return Filter::Lanczos3;
    const std::string name = lua_tostring(L, idx);
    if (name == "nearest") return Filter::Nearest;
    if (name == "triangle" || name == "bilinear" || name == "linear") return Filter::Triangle;
    if (name == "catmullrom" || name == "cubic") return Filter::CatmullRom;
    return Filter::Lanczos3;
}

// The distance from the centre, in unstretched source samples, beyond which kernel gives 0. The
// two must agree: a smaller value here would cut off weights, and a larger one would visit samples
// that add nothing.
double support_of(Filter filter) {
    switch (filter) {
        case Filter::Nearest:
            return 0.5;
        case Filter::Triangle:
            return 1;
        case Filter::CatmullRom:
            return 2;
        case Filter::Lanczos3:
            break;
    }
    return 3;
}

double sinc(double x) {
    // The limit at 0 is 1, while the formula would divide 0 by 0.
    if (x == 0) return 1;
    const double px = std::numbers::pi * x;
    return std::sin(px) / px;
}

// Symmetric about 0, with x in source samples after any stretch. CatmullRom and Lanczos3 dip below
// 0 away from the centre, so a filtered channel can leave the range 0 to 255.
double kernel(Filter filter, double x) {
    x = std::abs(x);
    switch (filter) {
        case Filter::Nearest:
            return x < 0.5 ? 1 : 0;
        case Filter::Triangle:
            return x < 1 ? 1 - x : 0;
        case Filter::CatmullRom:
            // The two pieces meet at 0 when x is 1, and the second also ends at 0 when x is 2.
            // Between them the weight is negative: at 1.5 it is -1.6875 + 5.625 - 6 + 2 = -0.0625.
            if (x < 1) return 1.5 * x * x * x - 2.5 * x * x + 1;
            if (x < 2) return -0.5 * x * x * x + 2.5 * x * x - 4 * x + 2;
            return 0;
        case Filter::Lanczos3:
            break;
    }
    return x < 3 ? sinc(x) * sinc(x / 3) : 0;
}

// For each output sample along one axis, the source samples it reads and their weights
// (summing to 1). Shrinking widens the kernel so every source sample contributes; samples past
// the edge repeat the edge.
struct Taps {
    // Output sample i owns the entries first[i] to first[i] + count[i] - 1 of source and weight,
    // two arrays that grow in step.
    std::vector<std::uint32_t> first, count;
    std::vector<std::uint32_t> source;
    std::vector<float> weight;
};

// Both extents must be non-zero, since scale divides by one and is divided by when built from the
// other; texturecpu_blit checks this before resampling.
Taps taps_for(std::uint32_t from, std::uint32_t to, Filter filter) {
    Taps taps;
    const double scale = static_cast<double>(to) / from;
    // Shrinking 4 samples to 2 gives a scale of 0.5 and a stretch of 2, so the kernel covers twice
    // as many source samples. Enlarging leaves the stretch at 1.
    const double stretch = scale < 1 ? 1 / scale : 1;
    taps.first.reserve(to);
    taps.count.reserve(to);
    for (std::uint32_t i = 0; i < to; ++i) {
        taps.first.push_back(static_cast<std::uint32_t>(taps.source.size()));
        // Sample centres sit half a unit in from their edges, so both images line up at their
        // borders. With 4 samples going to 2, output 0 is centred on source position 0.5, midway
        // between samples 0 and 1.
        const double centre = (i + 0.5) / scale - 0.5;
        if (filter == Filter::Nearest) {
            // Nearest picks the one source sample whose cell holds the output centre: 4 samples to
            // 2 reads samples 1 and 3, and 2 samples to 4 reads 0, 0, 1, 1. A fixed weight of 1
            // makes the normalising step unnecessary.
            const auto j = static_cast<std::int64_t>(std::floor((i + 0.5) / scale));
            taps.source.push_back(
                static_cast<std::uint32_t>(std::clamp<std::int64_t>(j, 0, from - 1)));
            taps.weight.push_back(1);
            taps.count.push_back(1);
            continue;
        }
        const double reach = support_of(filter) * stretch;
        const auto lo = static_cast<std::int64_t>(std::floor(centre - reach));
        const auto hi = static_cast<std::int64_t>(std::ceil(centre + reach));
        double sum = 0;
        const std::size_t start = taps.weight.size();
        // For triangle from 4 samples to 2, output 0 runs j from -2 to 3. Both ends weigh 0 and
        // are skipped, and j = -1, 0, 1, 2 weigh 0.25, 0.75, 0.75, 0.25, with -1 clamped onto
        // sample 0.
        for (std::int64_t j = lo; j <= hi; ++j) {
            const double w = kernel(filter, (static_cast<double>(j) - centre) / stretch);
            if (w == 0) continue;
            taps.source.push_back(
                static_cast<std::uint32_t>(std::clamp<std::int64_t>(j, 0, from - 1)));
            taps.weight.push_back(static_cast<float>(w));
            sum += w;
        }
        // Dividing by the sum keeps a flat colour flat. In the example above the sum is 2, so the
        // weights become 0.125, 0.375, 0.375 and 0.125.
        if (sum != 0)
            for (std::size_t k = start; k < taps.weight.size(); ++k)
                taps.weight[k] = static_cast<float>(taps.weight[k] / sum);
        taps.count.push_back(static_cast<std::uint32_t>(taps.weight.size() - start));
    }
    return taps;
}

std::uint8_t to_channel(float v) {
    // Clamping comes before rounding so that overshoot does not wrap in the byte: -3.2 gives 0,
    // 270 gives 255 and 99.5 rounds to 100.
    return static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0f, 255.0f)));
}

template <class Out>
Out store_channel(float v) {
    // The intermediate image stays in float, without rounding or clamping, so undershoot and
    // overshoot from the first pass can still cancel in the second. Only a byte output is rounded.
    if constexpr (std::is_same_v<Out, float>)
        return v;
    else
        return to_channel(v);
}

// One axis of the separable filter over a w x h RGBA image: along rows (width w -> to) or
// along columns (height h -> to).
template <class In, class Out>
void filter_axis(const In* in, std::uint32_t w, std::uint32_t h, const Taps& taps, std::uint32_t to,
                 bool along_rows, Out* out) {
    // Just the filtered axis changes length. Along rows the output is to x h, and along columns it
    // is w x to.
    const std::size_t out_width = along_rows ? to : w;
    const std::uint32_t lines = along_rows ? h : to;
    for (std::uint32_t line = 0; line < lines; ++line)
        for (std::size_t x = 0; x < out_width; ++x) {
            // The taps are chosen by the output position on the filtered axis, the column when
            // filtering rows and the line when filtering columns.
            const std::uint32_t at = along_rows ? static_cast<std::uint32_t>(x) : line;
            float acc[4] = {0, 0, 0, 0};
            for (std::uint32_t k = 0; k < taps.count[at]; ++k) {
                const std::uint32_t t = taps.first[at] + k;
                const std::size_t texel = along_rows ? std::size_t{line} * w + taps.source[t]
                                                     : std::size_t{taps.source[t]} * w + x;
                // The four channels are filtered independently, alpha included, and colour is not
                // weighted by alpha.
                for (int c = 0; c < 4; ++c)
                    acc[c] += taps.weight[t] * in[texel * 4 + c];
            }
            Out* dst = out + (std::size_t{line} * out_width + x) * 4;
            for (int c = 0; c < 4; ++c)
                dst[c] = store_channel<Out>(acc[c]);
        }
}

// Separable resampling of RGBA8 pixels, in the order whose intermediate image is smaller;
// none when even that would not fit the limit.
std::optional<std::vector<std::uint8_t>> resample(const std::vector<std::uint8_t>& pixels,
                                                  std::uint32_t sw, std::uint32_t sh,
                                                  std::uint32_t dw, std::uint32_t dh,
                                                  Filter filter) {
    // One set of taps serves every row and the other every column, so the weights are worked out
    // once per axis and not per pixel.
    const Taps across = taps_for(sw, dw, filter);
    const Taps down = taps_for(sh, dh, filter);
    // Scaling 1000x10 to 100x100 leaves 100 * 10 = 1000 texels in between when rows go first, but
    // 1000 * 100 = 100000 when columns go first, so rows go first.
    const std::uint64_t rows_first = std::uint64_t{dw} * sh, columns_first = std::uint64_t{sw} * dh;
    // An intermediate texel takes four floats, 16 bytes, so the limit allows 67108864 of them. The
    // test must precede the allocations below.
    if (std::min(rows_first, columns_first) * 4 * sizeof(float) > kMaxScaledBytes)
        return std::nullopt;
    std::vector<std::uint8_t> result(std::size_t{dw} * dh * 4);
    if (rows_first <= columns_first) {
        std::vector<float> rows(rows_first * 4);
        filter_axis(pixels.data(), sw, sh, across, dw, true, rows.data());
        // The second pass has to be given the size of the intermediate image, whose width is
        // already dw while its height is still sh. The other branch mirrors this with sw and dh.
        filter_axis(rows.data(), dw, sh, down, dh, false, result.data());
    } else {
        std::vector<float> columns(columns_first * 4);
        filter_axis(pixels.data(), sw, sh, down, dh, false, columns.data());
        filter_axis(columns.data(), sw, dh, across, dw, true, result.data());
    }
    return result;
}

// The store's images are kept whole; a mismatch here means an entry was corrupted.
std::optional<std::string> rgba_image_fault(const CpuImage& image) {
    const std::uint64_t want = std::uint64_t{image.width} * image.height * 4;
    // A separate test for zero is needed because an empty buffer would match the expected 0 bytes
    // of such an image.
    if (image.width == 0 || image.height == 0)
        return fmt::format("empty image {}x{}", image.width, image.height);
    if (image.pixels.size() != want)
        return fmt::format("pixel buffer of {} bytes for a {}x{} RGBA image", image.pixels.size(),
                           image.width, image.height);
    return std::nullopt;
}

// The caller owns the result, so it may move the pixels out or change the store without the two
// affecting each other.
std::optional<CpuImage> copy_image(const std::string& guid) {
    auto it = cpu_texture_store().find(guid);
    if (it == cpu_texture_store().end()) return std::nullopt;
    return it->second;
}

// Scales a copy of the source to w x h, clips that rectangle to the destination and overwrites the
// covered texels without blending. The steps that can fail come before the first write, so an
// answer of false leaves the destination as it was.
int texturecpu_blit(lua_State* L) {
    const std::string dst_guid = read_text_arg(L, 1);
    const std::string src_guid = read_text_arg(L, 2);
    auto answer = [L](bool ok) {
        lua_pushboolean(L, ok ? 1 : 0);
        return 1;
    };
    if (dst_guid.empty() || src_guid.empty()) return answer(false);
    // The position may be negative, which puts part of the image off the left or top edge; the
    // clipping below deals with that. The scaled size must be at least 1.
    const std::int64_t x = read_coordinate(L, 3), y = read_coordinate(L, 4);
    const std::int64_t w = read_coordinate(L, 5), h = read_coordinate(L, 6);
    if (w < 1 || h < 1) return answer(false);
    const Filter filter = read_filter(L, 7);
    // A copy, so a canvas can be blitted onto itself.
    auto source = copy_image(src_guid);
    if (!source) return answer(false);
    const auto sw = static_cast<std::uint32_t>(w), sh = static_cast<std::uint32_t>(h);
    // Narrowing keeps the low 32 bits, so a width of 4294967296 would pass the test above and
    // still arrive here as 0.
    if (sw == 0 || sh == 0) {
        VORN_WARN("[texturecpu.blit] resize failed: {}",
                  fmt::format("zero destination extent {}x{}", sw, sh));
        return answer(false);
    }
    // Checked before scaling because filter_axis indexes the pixels by width and height with no
    // bounds test of its own.
    if (auto fault = rgba_image_fault(*source)) {
        VORN_WARN("[texturecpu.blit] resize failed: {}", *fault);
        return answer(false);
    }
    std::vector<std::uint8_t> scaled;
    // At the same size the pixels are taken from the copy as they are, so the filter has no effect
    // and nothing is rounded.
    if (sw == source->width && sh == source->height) {
        scaled = std::move(source->pixels);
    } else {
        // Bounds the final image; resample separately bounds the intermediate one.
        if (std::uint64_t{sw} * sh * 4 > kMaxScaledBytes) return answer(false);
        auto resampled = resample(source->pixels, source->width, source->height, sw, sh, filter);
        if (!resampled) return answer(false);
        scaled = std::move(*resampled);
    }
    auto it = cpu_texture_store().find(dst_guid);
    if (it == cpu_texture_store().end()) return answer(false);
    CpuImage& dst = it->second;
    // The row copies below compute offsets from width and height, so the buffer has to be exactly
    // that large.
    if (dst.pixels.size() != std::uint64_t{dst.width} * dst.height * 4) {
        VORN_WARN(
            "[texturecpu.blit] composite failed: {}",
            fmt::format("dst length {} != {}*{}*4", dst.pixels.size(), dst.width, dst.height));
        return answer(false);
    }
    if (scaled.size() != std::uint64_t{sw} * sh * 4) {
        VORN_WARN("[texturecpu.blit] composite failed: {}",
                  fmt::format("src length {} != {}*{}*4", scaled.size(), sw, sh));
        return answer(false);
    }
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    // A position close to the largest 64-bit value would overflow when the extent is added, so the
    // end is held at that maximum.
    const std::int64_t x_end = x > kMax - sw ? kMax : x + sw;
    const std::int64_t y_end = y > kMax - sh ? kMax : y + sh;
    // With x = -2, a scaled width of 5 and a destination 10 wide, the end is 3, so left is 0 and
    // right is 3. Columns 2 to 4 of the scaled image then land in columns 0 to 2.
    const std::int64_t left = std::max<std::int64_t>(x, 0);
    const std::int64_t right = std::min<std::int64_t>(dst.width, x_end);
    const std::int64_t top = std::max<std::int64_t>(y, 0);
    const std::int64_t bottom = std::min<std::int64_t>(dst.height, y_end);
    // Besides skipping empty spans, this guard ensures that left - x is smaller than the scaled
    // width and that the byte count is not negative. The loop condition does the same for rows.
    if (left < right)
        for (std::int64_t row = top; row < bottom; ++row) {
            const std::uint8_t* from =
                scaled.data() +
                (static_cast<std::size_t>(row - y) * sw + static_cast<std::size_t>(left - x)) * 4;
            std::uint8_t* to =
                dst.pixels.data() +
                (static_cast<std::size_t>(row) * dst.width + static_cast<std::size_t>(left)) * 4;
            std::memcpy(to, from, static_cast<std::size_t>(right - left) * 4);
        }
    // An image lying wholly outside the destination copies nothing and still counts as success.
    return answer(true);
}

// The stored image for an encoder, or the message it fails with.
std::optional<CpuImage> image_to_encode(lua_State* L, const char* function, int& pushed) {
    const std::string guid = read_text_arg(L, 1);
    // On each failure the nil and message are already on the stack and pushed holds the result
    // count, which the caller must return as it is. On success pushed is left alone.
    if (guid.empty()) {
        pushed = push_nil_message(
            L, fmt::format("texturecpu.{}: guid (arg 1) must be a non-empty string", function));
        return std::nullopt;
    }
    auto image = copy_image(guid);
    if (!image) {
        pushed = push_nil_message(
            L, fmt::format("texturecpu.{}: no CPU texture loaded under guid `{}`", function, guid));
        return std::nullopt;
    }
    if (auto fault = rgba_image_fault(*image)) {
        pushed = push_nil_message(L, fmt::format("texturecpu.{}: {}", function, *fault));
        return std::nullopt;
    }
    return image;
}

// The stb write callback. The context is the vector given by png_bytes, and appending lets the
// output arrive in any number of pieces.
void append_bytes(void* context, void* data, int size) {
    auto* out = static_cast<std::vector<std::uint8_t>*>(context);
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    out->insert(out->end(), bytes, bytes + size);
}

// Empty when the encoder refuses the image; callers keep images within the encoder's int sizes.
std::vector<std::uint8_t> png_bytes(std::uint32_t width, std::uint32_t height,
                                    const std::uint8_t* rgba) {
    std::vector<std::uint8_t> png;
    if (stbi_write_png_to_func(append_bytes, &png, static_cast<int>(width),
                               static_cast<int>(height), 4, rgba, static_cast<int>(width * 4)) == 0)
        png.clear();
    return png;
}

int texturecpu_encode_png(lua_State* L) {
    int pushed = 0;
    auto image = image_to_encode(L, "encodePng", pushed);
    if (!image) return pushed;
    // The store caps images at 1 GiB, so the encoder's int sizes hold.
    std::vector<std::uint8_t> png = png_bytes(image->width, image->height, image->pixels.data());
    // An empty vector is the failure signal of png_bytes, since a valid PNG has at least its
    // signature.
    if (png.empty())
        return push_nil_message(L, fmt::format("texturecpu.encodePng: {}",
                                               "png encode failed: the encoder refused the image"));
    push_bytes(L, png);
    return 1;
}

// The manager has to stay the first member: libjpeg keeps a pointer to it, and jpeg_fail casts
// that pointer back to the whole struct.
struct JpegErrors {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

// Replaces libjpeg's default error exit, which ends the process. It must not return, because
// libjpeg does not expect to continue after an error. The jump target is valid only while
// encode_jpeg_rgb is still running.
[[noreturn]] void jpeg_fail(j_common_ptr info) {
    auto* errors = reinterpret_cast<JpegErrors*>(info->err);
    (*info->err->format_message)(info, errors->message);
    std::longjmp(errors->jump, 1);
}

// Baseline JFIF, Y/Cb/Cr unsubsampled, the standard tables scaled by the quality. libjpeg
// reports failures by jumping back here, so nothing with a destructor lives in this frame.
bool encode_jpeg_rgb(const std::uint8_t* rgb, std::uint32_t width, std::uint32_t height,
                     int quality, unsigned char** out, unsigned long* out_size, char* message) {
    jpeg_compress_struct info;
    JpegErrors errors;
    // jpeg_std_error fills in all the handlers, so the custom exit has to be installed after it or
    // it would be overwritten.
    info.err = jpeg_std_error(&errors.manager);
    errors.manager.error_exit = jpeg_fail;
    // Armed before the first libjpeg call on info, so an error in any later step lands here. The
    // message is copied to the caller's buffer because errors goes away with this frame.
    if (setjmp(errors.jump)) {
        jpeg_destroy_compress(&info);
        std::memcpy(message, errors.message, JMSG_LENGTH_MAX);
        return false;
    }
    jpeg_create_compress(&info);
    // With a null pointer and a zero size coming in, libjpeg allocates the output itself and the
    // caller has to free it.
    jpeg_mem_dest(&info, out, out_size);
    info.image_width = width;
    info.image_height = height;
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    // The defaults depend on the input colour space, which must be set by now. They also reset the
    // other parameters, so the settings below have to follow.
    jpeg_set_defaults(&info);
    jpeg_set_colorspace(&info, JCS_YCbCr);
    // Setting the colour space gives Y a 2x2 sampling factor, which would halve the chroma
    // resolution. Factors of 1 for all three components keep it full, and they must come after
    // that call.
    for (int c = 0; c < 3; ++c) {
        info.comp_info[c].h_samp_factor = 1;
        info.comp_info[c].v_samp_factor = 1;
    }
    // TRUE limits the quantisation entries to 255, as baseline JPEG requires; low qualities would
    // otherwise scale some of them past it.
    jpeg_set_quality(&info, quality, TRUE);
    info.optimize_coding = FALSE;
    info.write_JFIF_header = TRUE;
    jpeg_start_compress(&info, TRUE);
    // jpeg_write_scanlines advances next_scanline, which is what ends the loop. The cast drops
    // const because the row type has none; the compressor just reads the row.
    while (info.next_scanline < info.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(rgb + std::size_t{info.next_scanline} * width * 3);
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    return true;
}

// Rounds first and then clamps, so 85.4 gives 85, 0 gives 1 and 250 gives 100. NaN is answered
// ahead of the integer conversion, which is undefined for it.
int read_quality(lua_State* L, int idx) {
    if (lua_type(L, idx) != LUA_TNUMBER) return 85;
    const double q = std::round(lua_tonumber(L, idx));
    if (std::isnan(q)) return 1;
    return static_cast<int>(std::clamp(q, 1.0, 100.0));
}

int texturecpu_encode_jpeg(lua_State* L) {
    const int quality = read_quality(L, 2);
    int pushed = 0;
    auto image = image_to_encode(L, "encodeJpeg", pushed);
    if (!image) return pushed;
    auto fail = [L](const std::string& text) {
        return push_nil_message(L, fmt::format("texturecpu.encodeJpeg: {}",
                                               fmt::format("jpeg encode failed: {}", text)));
    };
    // JPEG stores each dimension in 16 bits. Sizes just under this bound go on to libjpeg, which
    // may still refuse them, and its message then comes back through the same fail path.
    if (image->width >= 65536 || image->height >= 65536)
        return fail(fmt::format("image {}x{} is too large for JPEG", image->width, image->height));
    // The encoder takes three channels, so the first three bytes of each texel are packed together
    // and alpha is skipped. A 2x1 image goes from 8 bytes to 6.
    std::vector<std::uint8_t> rgb(std::size_t{image->width} * image->height * 3);
    for (std::size_t t = 0, n = rgb.size() / 3; t < n; ++t)
        std::memcpy(&rgb[t * 3], &image->pixels[t * 4], 3);
    // Null and zero tell jpeg_mem_dest to allocate a buffer of its own.
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    char message[JMSG_LENGTH_MAX] = {};
    const bool ok =
        encode_jpeg_rgb(rgb.data(), image->width, image->height, quality, &jpeg, &size, message);
    std::vector<std::uint8_t> bytes;
    if (ok && jpeg) bytes.assign(jpeg, jpeg + size);
    std::free(jpeg);
    if (!ok) return fail(message);
    push_bytes(L, bytes);
    return 1;
}

}  // namespace

// The qualified name is needed: an unqualified call would find this function first and not the one
// in the outer namespace that takes text.
std::string encode_base64(std::span<const std::uint8_t> bytes) {
    return vorn::encode_base64(
        std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

bool file_render_capture_pixels(const std::string& key, std::uint32_t width, std::uint32_t height,
                                std::span<const std::uint8_t> rgba) {
    // The encoder's sizes are ints; a capture that large is refused rather than wrapped.
    constexpr std::uint64_t kMaxBytes = std::uint64_t{1} << 30;
    // The span must match the stated size exactly, for instance 16 bytes for a 2x2 capture,
    // because the encoder reads by width and height alone.
    const std::uint64_t expected = std::uint64_t{width} * height * 4;
    if (width == 0 || height == 0 || expected > kMaxBytes || rgba.size() != expected) return false;
    std::vector<std::uint8_t> png = png_bytes(width, height, rgba.data());
    if (png.empty()) return false;
    // This is where a capture becomes available to encode in `__texturegpu`. The map belongs to
    // the calling thread, so this has to run on the thread of the script that holds the key. When
    // false is returned nothing was filed, and encode keeps answering nil for that key.
    file_render_capture(key, encode_base64(png));
    return true;
}

// The default filter and quality quoted to scripts here come from read_filter and read_quality and
// have to be changed together with them.
void add_texturecpu_compose_rows(tables::BindingRows& rows) {
    rows.fn("blit", texturecpu_blit, "(dstGuid, srcGuid, x, y, w, h, filter?) -> boolean",
            "Internal. Scales the source image to w x h and copies it onto the destination "
            "at (x, y), clipped, replacing every channel.")
        .param("dstGuid", "any", "destination image guid")
        .param("srcGuid", "any", "source image guid")
        .param("x", "any", "left column in the destination")
        .param("y", "any", "top row in the destination")
        .param("w", "any", "scaled width")
        .param("h", "any", "scaled height")
        .optional_param("filter", "any", "nearest, triangle, catmullrom or lanczos3 (the default)");
    rows.fn("encodePng", texturecpu_encode_png, "(guid) -> pngBytes | nil, err?",
            "Internal. The stored image as RGBA PNG bytes.")
        .param("guid", "any", "image guid");
    rows.fn("encodeJpeg", texturecpu_encode_jpeg, "(guid, quality?) -> jpegBytes | nil, err?",
            "Internal. The stored image as baseline JPEG bytes (alpha dropped).")
        .param("guid", "any", "image guid")
        .optional_param("quality", "any", "1 to 100, 85 by default");
}

}  // namespace vorn::scripting::codec
