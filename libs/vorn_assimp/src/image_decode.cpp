/*
 * Turns the bytes of an encoded image into an RGBA8 texture carrying its size and a content hash.
 * WebP input is recognised by its signature and decoded here with libwebp; everything else goes to
 * the engine's shared decoder. Both paths apply the same pixel cap and end in texture_from_rgba8,
 * which hashes the pixels and takes them over.
 */
#include "image_decode.hpp"

#include <vorn_texture/image.hpp>
#include <webp/decode.h>
#include <siphash/siphash.hpp>

#include <climits>
#include <cstdlib>
#include <memory>

namespace vorn::assimp {
namespace {

// The cap is on the area, not on either side: 16384 x 4096 is exactly 67108864 pixels and passes.
constexpr std::uint64_t kMaxImagePixels = std::uint64_t{8192} * 8192;

bool is_webp(const std::vector<std::uint8_t>& b) {
    return b.size() >= 12 && b[0] == 'R' && b[1] == 'I' && b[2] == 'F' && b[3] == 'F' &&
           b[8] == 'W' && b[9] == 'E' && b[10] == 'B' && b[11] == 'P';
}

}  // namespace

ImportedTexture texture_from_rgba8(std::uint32_t width, std::uint32_t height,
                                   std::vector<std::uint8_t> rgba) {
    hash::SipHasher13 hasher(0, 0);
    // The size is hashed ahead of the pixels, so a 2 x 8 and a 4 x 4 image with the same 64 bytes
    // feed the hasher different input.
    hasher.write_le(width, 4);
    hasher.write_le(height, 4);
    hasher.write_le(rgba.size(), 8);
    hasher.write(rgba.data(), rgba.size());
    ImportedTexture texture;
    texture.content_hash = hasher.finish();
    texture.width = width;
    texture.height = height;
    texture.pixels = std::move(rgba);
    return texture;
}

Result<ImportedTexture> decode_image_texture(const std::vector<std::uint8_t>& bytes) {
    if (bytes.empty()) return make_error("empty image");
    if (bytes.size() > INT_MAX) return make_error("image file too large");
    if (is_webp(bytes)) {
        int w = 0, h = 0;
        // Only the header is read here, so the cap is checked before libwebp allocates the pixels.
        if (!WebPGetInfo(bytes.data(), bytes.size(), &w, &h)) return make_error("bad WebP header");
        if (static_cast<std::uint64_t>(w) * static_cast<std::uint64_t>(h) > kMaxImagePixels)
            return make_error("image too large");
        // libwebp allocates this buffer, so WebPFree must release it; a null result means decoding
        // failed.
        std::unique_ptr<std::uint8_t, void (*)(void*)> pixels(
            WebPDecodeRGBA(bytes.data(), bytes.size(), &w, &h), WebPFree);
        if (!pixels) return make_error("WebP data does not decode");
        const std::size_t n = static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4;
        return texture_from_rgba8(static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h),
                                  std::vector<std::uint8_t>(pixels.get(), pixels.get() + n));
    }
    // Everything else goes through the engine's one image-file decoder, which refuses a header
    // whose size its file cannot hold before any pixel memory exists.
    auto level = texture::decode_image_rgba8(bytes);
    if (!level) return make_error(level.error());
    if (static_cast<std::uint64_t>(level->width) * level->height > kMaxImagePixels)
        return make_error("image too large");
    return texture_from_rgba8(level->width, level->height, std::move(level->data));
}

}  // namespace vorn::assimp
