#include "vorn_texture/image.hpp"

#include <stb/stb_image.h>

#include <fmt/format.h>

#include <climits>
#include <cstring>

namespace vorn::texture {
namespace {

// stb takes an int length; longer input cannot be an image it reads anyway.
std::optional<int> stb_length(std::span<const std::uint8_t> bytes) {
    if (bytes.empty() || bytes.size() > static_cast<std::size_t>(INT_MAX)) return std::nullopt;
    return static_cast<int>(bytes.size());
}

std::string stb_reason() {
    const char* reason = stbi_failure_reason();
    return reason ? reason : "unknown image format";
}

}  // namespace

Result<ImageSize> probe_image_size(std::span<const std::uint8_t> bytes) {
    auto length = stb_length(bytes);
    if (!length) return make_error(std::string("image is empty or too large to read"));
    int width = 0, height = 0, channels = 0;
    if (stbi_info_from_memory(bytes.data(), *length, &width, &height, &channels) == 0)
        return make_error(stb_reason());
    if (width < 0 || height < 0) return make_error(std::string("image header has a bad size"));
    return ImageSize{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)};
}

Result<MipLevel> decode_image_rgba8(std::span<const std::uint8_t> bytes) {
    // The header is read first so a crafted size is refused before any pixel memory exists.
    auto size = probe_image_size(bytes);
    if (!size) return make_error(size.error());
    if (size->width == 0 || size->height == 0)
        return make_error(std::string("texture dimensions must both be non-zero"));
    const std::uint64_t needed = static_cast<std::uint64_t>(size->width) * size->height * 4;
    if (size->width > kMaxImageSide || size->height > kMaxImageSide || needed > kMaxImageBytes)
        return make_error(fmt::format("image of {}x{} exceeds the decode limit of {} bytes",
                                      size->width, size->height, kMaxImageBytes));
    if (static_cast<std::uint64_t>(size->width) * size->height >
        kMaxPixelsPerFileByte * bytes.size())
        return make_error(fmt::format("image of {}x{} cannot be held by a file of {} bytes",
                                      size->width, size->height, bytes.size()));
    int width = 0, height = 0, channels = 0;
    stbi_uc* pixels = stbi_load_from_memory(bytes.data(), static_cast<int>(bytes.size()), &width,
                                            &height, &channels, 4);
    if (!pixels) return make_error(stb_reason());
    MipLevel level;
    level.width = static_cast<std::uint32_t>(width);
    level.height = static_cast<std::uint32_t>(height);
    level.layout = PixelLayout::Rgba8;
    const std::size_t count =
        static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
    level.data.assign(pixels, pixels + count);
    stbi_image_free(pixels);
    return level;
}

}  // namespace vorn::texture
