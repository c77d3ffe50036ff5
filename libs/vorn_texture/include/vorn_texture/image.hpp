#pragma once
// Image files (PNG, JPEG and the other formats the image library reads) as RGBA8 levels.
// Files are outside input: the header is read first and sizes beyond the limits below are
// refused before any pixel memory is taken.

#include "result/result.hpp"
#include "vorn_texture/texture.hpp"

#include <cstdint>
#include <span>

namespace vorn::texture {

inline constexpr std::uint32_t kMaxImageSide = 16384;
inline constexpr std::uint64_t kMaxImageBytes = 256ull * 1024 * 1024;  // width x height x 4
// Pixels an image may have per byte of its file. The image library makes the whole picture from
// the header's size before it reads the data, so a header of a few bytes could otherwise cost
// hundreds of megabytes and seconds; no supported encoding packs pixels this densely (the
// longest run-length packets and 1-bit deflated rows stay below it), so real files all pass.
inline constexpr std::uint64_t kMaxPixelsPerFileByte = 16384;

struct ImageSize {
    std::uint32_t width = 0, height = 0;
};

// The width and height from the file's header, without decoding pixels.
Result<ImageSize> probe_image_size(std::span<const std::uint8_t> bytes);
// The whole image as RGBA8, rows top to bottom.
Result<MipLevel> decode_image_rgba8(std::span<const std::uint8_t> bytes);

}  // namespace vorn::texture
