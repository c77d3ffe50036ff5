/*
 * Keeps named GPU textures with their views, sizes and flags, and holds the format helpers used to
 * create render targets and read them back. Lookups go through `get`, and both creation paths
 * finish in `insert`, which replaces an entry of the same name. `get_or_create_default` turns
 * names such as `default:white` or `color:1,0,0` into 1x1 textures on first request, with
 * `generated_texel` parsing the name. On the way back, `convert_texels_to_rgba8` turns padded rows
 * of several formats into tightly packed RGBA bytes.
 */
#include "vorn_engine/texture_cache.hpp"

#include "vorn_engine/text_fields.hpp"

#include <gpu/gpu.hpp>
#include <vorn_log/log.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <utility>

namespace vorn::engine {
namespace {

// truncate(clamp(v, 0, 1) x 255): 0.5 gives 127. NaN counts as 0.
std::uint8_t unit_byte_truncated(float v) {
    // The negated test is what catches NaN, since each comparison with NaN is false; `v <= 0.0f`
    // would let it through to an integer cast with undefined behaviour.
    if (!(v > 0.0f)) return 0;
    return static_cast<std::uint8_t>(std::min(v, 1.0f) * 255.0f);
}

// Read-backs round half up.
std::uint8_t unit_byte_rounded(float v) {
    // Here 0.5 becomes 128, one more than the truncating version gives. Negative values and NaN
    // give 0, positive infinity 255.
    if (!(v > 0.0f)) return 0;
    return static_cast<std::uint8_t>(std::min(v, 1.0f) * 255.0f + 0.5f);
}

// Decodes an IEEE half by scaling its integer mantissa with a power of two. For 0x3C00 the
// exponent is 15 and the mantissa 0, so the result is 1024 x 2^-10 = 1.
float texture_cache_half_to_float(std::uint16_t half) {
    const std::uint32_t sign = (half >> 15) & 1u, exponent = (half >> 10) & 0x1Fu,
                        mantissa = half & 0x3FFu;
    float value;
    // Zero and subnormals have no implicit leading bit, so the mantissa is scaled as it is; the
    // smallest nonzero value is 2^-24. The general branch below adds that bit with `0x400u`.
    if (exponent == 0)
        value = std::ldexp(static_cast<float>(mantissa), -24);
    else if (exponent == 31)
        value = mantissa == 0 ? INFINITY : NAN;
    else
        value = std::ldexp(static_cast<float>(mantissa | 0x400u), static_cast<int>(exponent) - 25);
    return sign ? -value : value;
}

}  // namespace

// Returns the RGBA texel that a `default:` or `color:` name describes. A name with neither prefix
// yields nothing without a log line, because it is simply not a generated texture, while a
// malformed one is logged.
std::optional<std::array<std::uint8_t, 4>> generated_texel(std::string_view name) {
    if (name.starts_with("default:")) {
        std::string_view rest = name.substr(8);
        if (rest == "white") return std::array<std::uint8_t, 4>{255, 255, 255, 255};
        if (rest == "black") return std::array<std::uint8_t, 4>{0, 0, 0, 255};
        if (rest == "normal") return std::array<std::uint8_t, 4>{128, 128, 255, 255};
        VORN_ERROR("[TextureCache] Unknown default texture: '{}'", rest);
        return std::nullopt;
    }
    if (!name.starts_with("color:")) return std::nullopt;
    std::vector<float> parts;
    std::string_view rest = name.substr(6);
    while (true) {
        std::size_t comma = rest.find(',');
        // On the last component `comma` is `npos`, and `substr(0, npos)` then takes the whole
        // remainder, so the final part needs no separate handling.
        auto value = detail::parse_float(detail::trim(rest.substr(0, comma)));
        if (!value) {
            VORN_WARN("[TextureCache] color spec '{}' has unparseable component(s); ignoring",
                      name);
            return std::nullopt;
        }
        parts.push_back(*value);
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    // Three components are enough because alpha defaults to 255. Components past the fourth do not
    // affect the texel, yet they must still parse or the loop above rejects the name.
    if (parts.size() < 3) {
        VORN_WARN("[TextureCache] color spec '{}' has fewer than 3 components; ignoring", name);
        return std::nullopt;
    }
    // For example, `color:1,0.5,0` gives {255, 127, 0, 255}.
    return std::array<std::uint8_t, 4>{
        unit_byte_truncated(parts[0]), unit_byte_truncated(parts[1]), unit_byte_truncated(parts[2]),
        parts.size() > 3 ? unit_byte_truncated(parts[3]) : std::uint8_t{255}};
}

bool TextureCache::contains(std::string_view name) const {
    return entries_.contains(std::string(name));
}

// The pointer refers to the cache's own entry: inserting under the same name overwrites what it
// shows, and releasing that name leaves it dangling.
const TextureCacheEntry* TextureCache::get(std::string_view name) const {
    auto found = entries_.find(std::string(name));
    return found == entries_.end() ? nullptr : &found->second;
}

std::optional<gpu::TextureView> TextureCache::view(std::string_view name) const {
    const TextureCacheEntry* entry = get(name);
    if (entry == nullptr) return std::nullopt;
    return entry->view;
}

// An absent name gives `kNoTextureFlags`, so callers need no separate check for existence.
std::uint32_t TextureCache::flag_word(std::string_view name) const {
    const TextureCacheEntry* entry = get(name);
    return entry == nullptr ? kNoTextureFlags : entry->flags;
}

// Stores the entry and hands back the one it replaced, if there was one, so the caller can decide
// how long the old texture lives.
std::optional<TextureCacheEntry> TextureCache::insert(const std::string& name,
                                                      TextureCacheEntry entry) {
    auto [at, inserted] = entries_.try_emplace(name, std::move(entry));
    if (inserted) return std::nullopt;
    // When the key already exists, `try_emplace` leaves its arguments unmoved, so `entry` is still
    // whole here and can be moved a second time.
    TextureCacheEntry previous = std::exchange(at->second, std::move(entry));
    return previous;
}

bool TextureCache::release(std::string_view name) {
    return entries_.erase(std::string(name)) > 0;
}

// Creates a texture with undrawn contents and caches it under `name`, dropping an entry already
// there. The insert comes last, so a failure returns the error and leaves the earlier entry in
// place. A zero width or height is raised to 1, and the entry records the raised size.
Result<void> TextureCache::create_empty(const gpu::Device& device, const std::string& name,
                                        std::uint32_t width, std::uint32_t height,
                                        gpu::TextureFormat format) {
    using gpu::TextureUsage;
    TextureUsage usage = TextureUsage::RenderAttachment | TextureUsage::TextureBinding |
                         TextureUsage::CopySrc | TextureUsage::CopyDst;
    // Storage usage is added only for formats that accept it, since requesting it for another
    // format would make texture creation fail.
    if (render_target_allows_storage(format)) usage = usage | TextureUsage::StorageBinding;
    auto texture =
        gpu::create_texture(device, {.label = name,
                                     .size = {std::max(width, 1u), std::max(height, 1u), 1},
                                     .format = format,
                                     .usage = usage});
    if (!texture) return make_error(texture.error());
    auto view = gpu::create_texture_view(*texture);
    if (!view) return make_error(view.error());
    insert(name, {*texture, *view, std::max(width, 1u), std::max(height, 1u), format, 0});
    return {};
}

// Because the cache is keyed by name alone, `srgb` matters only on the call that creates the
// texture; a later call with the other value gets the first view back. Failures return nothing and
// cache nothing, so the next request tries again.
std::optional<gpu::TextureView> TextureCache::get_or_create_default(const std::string& name,
                                                                    bool srgb,
                                                                    const gpu::Device& device,
                                                                    const gpu::Queue& queue) {
    // A cached entry always wins, whatever its name.
    if (auto cached = view(name)) return cached;
    std::optional<std::array<std::uint8_t, 4>> texel = generated_texel(name);
    if (!texel) return std::nullopt;
    using gpu::TextureUsage;
    // The texel bytes are the same in both cases. The sRGB format only changes how they are
    // decoded on sampling, so 127 reads as about 0.5 in the linear format and about 0.21 in the
    // other.
    const gpu::TextureFormat format =
        srgb ? gpu::TextureFormat::RGBA8UnormSrgb : gpu::TextureFormat::RGBA8Unorm;
    auto texture = gpu::create_texture(
        device,
        {.label = name,
         .size = {1, 1, 1},
         .format = format,
         .usage = TextureUsage::TextureBinding | TextureUsage::CopySrc | TextureUsage::CopyDst});
    if (!texture) {
        VORN_ERROR("[TextureCache] '{}' could not be created: {}", name, texture.error());
        return std::nullopt;
    }
    auto bytes = std::as_bytes(std::span(*texel));
    // The layout is offset 0, 4 bytes per row and 1 row, which matches the single RGBA texel.
    if (auto written = gpu::queue_write_texture(queue, {*texture}, bytes, {0, 4, 1}, {1, 1, 1});
        !written) {
        VORN_ERROR("[TextureCache] '{}' could not be filled: {}", name, written.error());
        return std::nullopt;
    }
    auto made = gpu::create_texture_view(*texture);
    if (!made) return std::nullopt;
    insert(name, {*texture, *made, 1, 1, format, 1});
    return made.value();
}

// Matching ignores ASCII case, so `RGBA16F` and `rgba16f` name the same format. An unknown name is
// logged and still yields a usable format, so callers have no failure to handle.
gpu::TextureFormat render_target_format_or_rgba8(std::string_view name) {
    std::string lower(name);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; });
    using F = gpu::TextureFormat;
    static constexpr std::pair<std::string_view, F> kNames[] = {
        {"rgba8", F::RGBA8Unorm},    {"rgba8unorm", F::RGBA8Unorm},
        {"rgba16f", F::RGBA16Float}, {"rgba16float", F::RGBA16Float},
        {"rgba32f", F::RGBA32Float}, {"rgba32float", F::RGBA32Float},
        {"rg16f", F::RG16Float},     {"rg16float", F::RG16Float},
        {"rg32f", F::RG32Float},     {"rg32float", F::RG32Float},
        {"r16f", F::R16Float},       {"r16float", F::R16Float},
        {"r32f", F::R32Float},       {"r32float", F::R32Float}};
    for (auto [known, format] : kNames)
        if (lower == known) return format;
    VORN_WARN("[renderer] unknown render-target format '{}' — using rgba8", lower);
    return F::RGBA8Unorm;
}

// `create_empty` relies on this list when it picks usages; a format added here must support
// storage binding on the device, or creating such targets fails.
bool render_target_allows_storage(gpu::TextureFormat format) {
    using F = gpu::TextureFormat;
    return format == F::R32Float || format == F::RGBA8Unorm || format == F::RGBA16Float ||
           format == F::RGBA32Float;
}

std::uint32_t readback_texel_size(gpu::TextureFormat format) {
    std::uint32_t size = gpu::format_info(format).block_size;
    // A reported block size of 0 falls back to 4 bytes, so row lengths and texel steps never
    // become zero.
    return size == 0 ? 4 : size;
}

// Produces 4 bytes per texel, row after row, without the padding that `bytes_per_row` may include.
// Float channels are clamped to 0..1 and rounded, so values above 1 come out as 255.
std::vector<std::uint8_t> convert_texels_to_rgba8(std::span<const std::byte> bytes,
                                                  std::uint32_t width, std::uint32_t height,
                                                  std::uint32_t bytes_per_row,
                                                  gpu::TextureFormat format) {
    using F = gpu::TextureFormat;
    std::vector<std::uint8_t> out;
    out.reserve(static_cast<std::size_t>(width) * height * 4);
    const std::size_t s = readback_texel_size(format);
    const std::size_t row_length = width * s;
    auto u8 = [](std::byte b) { return static_cast<std::uint8_t>(b); };
    auto f32 = [](const std::byte* p) {
        float v;
        // Copying through `memcpy` avoids reading a float from a byte pointer that may be
        // misaligned; the half reader does the same.
        std::memcpy(&v, p, 4);
        return v;
    };
    auto f16 = [](const std::byte* p) {
        std::uint16_t v;
        std::memcpy(&v, p, 2);
        return texture_cache_half_to_float(v);
    };
    for (std::uint32_t y = 0; y < height; ++y) {
        const std::size_t start = static_cast<std::size_t>(y) * bytes_per_row;
        // The first test keeps the unsigned subtraction from wrapping. Only the texels of a row
        // must be present, not its padding: two rows of two RGBA8 texels with a 256-byte pitch
        // need 256 + 8 = 264 bytes. A shorter buffer ends the loop, and the result then holds
        // fewer than `height` rows.
        if (start > bytes.size() || bytes.size() - start < row_length) break;
        const std::byte* row = bytes.data() + start;
        if (format == F::RGBA8Unorm || format == F::RGBA8UnormSrgb) {
            // A row at once: copied a byte at a time, reading frames back took a twentieth of
            // the scene tests' time in the sanitizer build.
            const auto* first = reinterpret_cast<const std::uint8_t*>(row);
            out.insert(out.end(), first, first + row_length);
            continue;
        }
        for (std::uint32_t x = 0; x < width; ++x) {
            const std::byte* t = row + x * s;
            // Channels the format lacks keep these defaults, so an R16Float texel of 0.5 becomes
            // {128, 0, 0, 255}.
            std::array<float, 4> c{0, 0, 0, 1};
            bool floats = true;
            switch (format) {
                case F::R16Float:
                    c[0] = f16(t);
                    break;
                case F::R32Float:
                    c[0] = f32(t);
                    break;
                case F::RG16Float:
                    c[0] = f16(t), c[1] = f16(t + 2);
                    break;
                case F::RG32Float:
                    c[0] = f32(t), c[1] = f32(t + 4);
                    break;
                case F::RGBA16Float:
                    for (int i = 0; i < 4; ++i)
                        c[i] = f16(t + 2 * i);
                    break;
                case F::RGBA32Float:
                    for (int i = 0; i < 4; ++i)
                        c[i] = f32(t + 4 * i);
                    break;
                default:
                    floats = false;
                    break;
            }
            if (floats) {
                for (float v : c)
                    out.push_back(unit_byte_rounded(v));
            } else if (format == F::BGRA8Unorm || format == F::BGRA8UnormSrgb) {
                // Blue is stored first in these formats, so bytes 0 and 2 trade places to give
                // RGBA order.
                out.insert(out.end(), {u8(t[2]), u8(t[1]), u8(t[0]), u8(t[3])});
            } else {
                // Other formats have their raw bytes copied without conversion, at most four per
                // texel. A one-byte texel of 200 becomes {200, 0, 0, 255}; the `min` keeps the
                // copy from reading into the next texel.
                std::array<std::uint8_t, 4> p{0, 0, 0, 255};
                for (std::size_t i = 0; i < std::min<std::size_t>(4, s); ++i)
                    p[i] = u8(t[i]);
                out.insert(out.end(), p.begin(), p.end());
            }
        }
    }
    return out;
}

}  // namespace vorn::engine
