#include "vorn_texture/texture.hpp"

#include <algorithm>
#include <cstring>
#include <limits>

#include <fmt/format.h>

namespace vorn::texture {
namespace {

constexpr std::size_t kHeaderSize = 32;
constexpr std::uint32_t kVersion = 1;

std::uint32_t read_u32(std::span<const std::uint8_t> bytes, std::size_t at) {
    return static_cast<std::uint32_t>(bytes[at]) | static_cast<std::uint32_t>(bytes[at + 1]) << 8 |
           static_cast<std::uint32_t>(bytes[at + 2]) << 16 |
           static_cast<std::uint32_t>(bytes[at + 3]) << 24;
}

void put_u32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

TextureBlobError failure(TextureBlobError::Kind kind, std::string message) {
    return TextureBlobError{kind, std::move(message)};
}

// The byte count a level must carry; none for the encoded formats, which carry any length.
std::optional<std::uint64_t> expected_level_size(TextureFormat format, std::uint64_t w,
                                                 std::uint64_t h) {
    switch (format) {
        case TextureFormat::Rgba8Unorm:
        case TextureFormat::Rgba8UnormSrgb:
            return w * h * 4;
        case TextureFormat::Bc7Unorm:
        case TextureFormat::Bc7UnormSrgb:
            return ((w + 3) / 4) * ((h + 3) / 4) * 16;
        default:
            return std::nullopt;
    }
}

std::uint64_t pixel_bytes(std::uint32_t width, std::uint32_t height) {
    const std::uint64_t product = static_cast<std::uint64_t>(width) * height;
    if (product > std::numeric_limits<std::uint64_t>::max() / 4)
        return std::numeric_limits<std::uint64_t>::max();
    return product * 4;
}

}  // namespace

std::string_view texture_format_name(TextureFormat format) {
    switch (format) {
        case TextureFormat::Rgba8Unorm:
            return "Rgba8Unorm";
        case TextureFormat::Rgba8UnormSrgb:
            return "Rgba8UnormSrgb";
        case TextureFormat::Bc7Unorm:
            return "Bc7Unorm";
        case TextureFormat::Bc7UnormSrgb:
            return "Bc7UnormSrgb";
        case TextureFormat::EncodedUnorm:
            return "EncodedUnorm";
        case TextureFormat::EncodedSrgb:
            return "EncodedSrgb";
    }
    return "Unknown";
}

Result<TextureBlob, TextureBlobError> read_texture_blob(std::span<const std::uint8_t> bytes) {
    using Kind = TextureBlobError::Kind;
    if (bytes.size() < kHeaderSize)
        return failure(Kind::HeaderTooShort,
                       "buffer ended before the 32-byte header could be read");
    if (std::memcmp(bytes.data(), "VTEX", 4) != 0)
        return failure(Kind::BadMagic, fmt::format("bad magic: expected VTEX, got {:02x}{:02x}"
                                                   "{:02x}{:02x}",
                                                   bytes[0], bytes[1], bytes[2], bytes[3]));
    if (const std::uint32_t version = read_u32(bytes, 4); version != kVersion)
        return failure(Kind::Version,
                       fmt::format("blob version {} is newer than this decoder supports", version));
    const std::uint32_t code = read_u32(bytes, 8);
    if (code >= 6)
        return failure(Kind::Format, fmt::format("blob format code {} is not recognised", code));
    TextureBlob blob;
    blob.format = static_cast<TextureFormat>(code);
    blob.width = read_u32(bytes, 12);
    blob.height = read_u32(bytes, 16);
    if (blob.width == 0 || blob.height == 0)
        return failure(Kind::EmptyExtent, "blob header reports zero-extent texture");
    const std::uint32_t levels = read_u32(bytes, 20);
    blob.filter = (read_u32(bytes, 24) & 1) != 0 ? TextureFilter::Nearest : TextureFilter::Linear;
    // The count comes from the file: room is made only as levels actually arrive.
    blob.mips.reserve(std::min<std::uint32_t>(levels, 32));
    std::uint64_t p = kHeaderSize;
    std::uint64_t w = blob.width, h = blob.height;
    const std::uint64_t n = bytes.size();
    for (std::uint32_t i = 0; i < levels; ++i) {
        if (p + 4 > n)
            return failure(Kind::MipPastEnd,
                           fmt::format("mip level {} runs past end of buffer", i));
        const std::uint64_t length = read_u32(bytes, static_cast<std::size_t>(p));
        if (p + 4 + length > n)
            return failure(Kind::MipPastEnd,
                           fmt::format("mip level {} runs past end of buffer", i));
        if (auto expected = expected_level_size(blob.format, w, h); expected && *expected != length)
            return failure(Kind::MipSize,
                           fmt::format("mip level {} expected {} bytes but the buffer carries {}",
                                       i, *expected, length));
        const auto* start = bytes.data() + p + 4;
        blob.mips.emplace_back(start, start + length);
        p += 4 + length;
        w = std::max<std::uint64_t>(1, w / 2);
        h = std::max<std::uint64_t>(1, h / 2);
    }
    return blob;
}

std::vector<std::uint8_t> write_texture_blob(std::uint32_t format_code, std::uint32_t filter,
                                             std::uint32_t width, std::uint32_t height,
                                             const std::vector<std::vector<std::uint8_t>>& mips) {
    std::size_t total = kHeaderSize;
    for (const auto& mip : mips)
        total += 4 + mip.size();
    std::vector<std::uint8_t> out;
    out.reserve(total);
    out.insert(out.end(), {'V', 'T', 'E', 'X'});
    put_u32(out, kVersion);
    put_u32(out, format_code);
    put_u32(out, width);
    put_u32(out, height);
    put_u32(out, static_cast<std::uint32_t>(mips.size()));
    put_u32(out, filter);
    put_u32(out, 0);
    for (const auto& mip : mips) {
        put_u32(out, static_cast<std::uint32_t>(mip.size()));
        out.insert(out.end(), mip.begin(), mip.end());
    }
    return out;
}

Result<std::vector<std::uint8_t>, TextureEncodeError> encode_rgba_texture_blob(
    std::span<const std::uint8_t> rgba, std::uint32_t width, std::uint32_t height,
    const TextureEncodeOptions& options) {
    using Kind = TextureEncodeError::Kind;
    if (width == 0 || height == 0)
        return TextureEncodeError{Kind::EmptyDimensions,
                                  "texture dimensions must both be non-zero"};
    const std::uint64_t expected = pixel_bytes(width, height);
    if (rgba.size() != expected)
        return TextureEncodeError{Kind::LengthMismatch,
                                  fmt::format("input rgba buffer is {} bytes but {} were expected "
                                              "for the given dimensions",
                                              rgba.size(), expected)};
    MipLevel level{{rgba.begin(), rgba.end()}, width, height, PixelLayout::Rgba8};
    if (options.max_dimension != 0) {
        while (options.max_dimension < std::max(level.width, level.height) &&
               (level.width >= 2 || level.height >= 2))
            level = halve_level(level);
    }
    if (options.format == TextureFormat::Bc7Unorm || options.format == TextureFormat::Bc7UnormSrgb)
        return TextureEncodeError{Kind::UnsupportedFormat,
                                  fmt::format("output format {} is reserved but not yet supported "
                                              "by the CPU encoder",
                                              texture_format_name(options.format))};
    std::vector<std::vector<std::uint8_t>> mips;
    if (options.generate_mipmaps) {
        for (auto& mip : generate_mip_chain(level))
            mips.push_back(std::move(mip.data));
    } else {
        mips.push_back(std::move(level.data));
    }
    const std::uint32_t code = (static_cast<std::uint32_t>(options.format) & 1) != 0 ? 1 : 0;
    return write_texture_blob(code, static_cast<std::uint32_t>(options.filter), level.width,
                              level.height, mips);
}

}  // namespace vorn::texture
