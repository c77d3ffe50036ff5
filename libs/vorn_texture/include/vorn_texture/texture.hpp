#pragma once
// The VTEX texture blob and the image levels it is made of. A blob holds every mip level of a
// texture back to back, already encoded, so a loader uploads each level as it is.
//
// Layout (u32 little-endian): "VTEX", version 1, format code, width, height, level count,
// filter (bit 0: nearest), reserved; then per level a byte count and the bytes, level 0 first.
// Level i is max(1, width >> i) by max(1, height >> i).

#include "result/result.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vorn::texture {

// Bit 0 is the sRGB flag; bits 1-2 the payload: 0 raw RGBA8, 1 BC7 blocks, 2 an encoded file.
enum class TextureFormat : std::uint32_t {
    Rgba8Unorm = 0,
    Rgba8UnormSrgb = 1,
    Bc7Unorm = 2,
    Bc7UnormSrgb = 3,
    EncodedUnorm = 4,
    EncodedSrgb = 5,
};
std::string_view texture_format_name(TextureFormat format);

enum class TextureFilter : std::uint32_t { Linear = 0, Nearest = 1 };

struct TextureBlob {
    std::vector<std::vector<std::uint8_t>> mips;  // level 0 first
    TextureFilter filter = TextureFilter::Linear;
    TextureFormat format = TextureFormat::Rgba8Unorm;
    std::uint32_t width = 0, height = 0;  // of level 0
};

struct TextureBlobError {
    enum class Kind : std::uint8_t {
        HeaderTooShort,
        BadMagic,
        Version,
        Format,
        MipPastEnd,
        MipSize,
        EmptyExtent
    };
    Kind kind = Kind::HeaderTooShort;
    std::string message;
};

struct TextureEncodeError {
    enum class Kind : std::uint8_t {
        LengthMismatch,
        ImageDecode,
        UnsupportedFormat,
        EmptyDimensions
    };
    Kind kind = Kind::LengthMismatch;
    std::string message;
};

enum class PixelLayout : std::uint8_t { Rgba8, Rgba16Float, Rgba32Float };

// One image level: rows top to bottom, channels R, G, B, A, floats little-endian.
struct MipLevel {
    std::vector<std::uint8_t> data;
    std::uint32_t width = 0, height = 0;
    PixelLayout layout = PixelLayout::Rgba8;
};

struct TextureEncodeOptions {
    TextureFilter filter = TextureFilter::Linear;
    TextureFormat format = TextureFormat::Rgba8Unorm;
    std::uint32_t max_dimension = 0;  // 0: no cap
    bool generate_mipmaps = false;
};

// Every length in the header is checked against the bytes before anything is copied.
Result<TextureBlob, TextureBlobError> read_texture_blob(std::span<const std::uint8_t> bytes);
// Writes exactly the layout above and checks nothing.
std::vector<std::uint8_t> write_texture_blob(std::uint32_t format_code, std::uint32_t filter,
                                             std::uint32_t width, std::uint32_t height,
                                             const std::vector<std::vector<std::uint8_t>>& mips);
// Raw RGBA8 pixels to a raw RGBA8 blob of the requested sRGB-ness (BC7 is refused).
Result<std::vector<std::uint8_t>, TextureEncodeError> encode_rgba_texture_blob(
    std::span<const std::uint8_t> rgba, std::uint32_t width, std::uint32_t height,
    const TextureEncodeOptions& options);

// One box-filter halving step; an odd last column or row is read twice.
MipLevel halve_level(const MipLevel& level);
// The given level, then halvings down to 1 x 1.
std::vector<MipLevel> generate_mip_chain(const MipLevel& level);

// "linear", "smooth", "bilinear", "auto" / "nearest", "point", "pixelated", "crisp",
// "crisp-edges", after trimming and lower-casing ASCII.
std::optional<TextureFilter> parse_texture_filter(std::string_view text);

Result<MipLevel> rgba_image_from_bytes(std::span<const std::uint8_t> bytes, std::uint32_t width,
                                       std::uint32_t height);
// None when the bytes are fewer than width x height x 4 (or that product overflows); longer
// input is kept whole.
std::optional<MipLevel> rgba_image_from_raw(std::uint32_t width, std::uint32_t height,
                                            std::vector<std::uint8_t> bytes);

}  // namespace vorn::texture
