// The blob reader and the image decoder against arbitrary bytes: every header length is
// checked before a copy and every image size before pixels are taken, so any input ends in a
// blob, an image or an error.
#include "vorn_texture/image.hpp"
#include "vorn_texture/texture.hpp"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto blob = vorn::texture::read_texture_blob({data, size});
    if (blob && !blob->mips.empty() &&
        (blob->format == vorn::texture::TextureFormat::EncodedUnorm ||
         blob->format == vorn::texture::TextureFormat::EncodedSrgb))
        (void)vorn::texture::decode_image_rgba8(blob->mips[0]);
    (void)vorn::texture::decode_image_rgba8({data, size});
    return 0;
}
