// Image files as outside input: a real PNG decodes to its pixels, and a header that claims a
// size beyond the limits is refused before any pixel memory is taken.
#include "vorn_texture/image.hpp"

#include <stb/stb_image_write.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vorn::texture {
namespace {

std::vector<std::uint8_t> png_of(const std::vector<std::uint8_t>& rgba, int width, int height) {
    std::vector<std::uint8_t> out;
    stbi_write_png_to_func(
        [](void* context, void* data, int size) {
            auto* bytes = static_cast<std::vector<std::uint8_t>*>(context);
            auto* begin = static_cast<std::uint8_t*>(data);
            bytes->insert(bytes->end(), begin, begin + size);
        },
        &out, width, height, 4, rgba.data(), width * 4);
    return out;
}

// A PNG signature and an IHDR chunk naming the given size; no pixel data follows.
std::vector<std::uint8_t> png_header(std::uint32_t width, std::uint32_t height) {
    std::vector<std::uint8_t> out = {0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a,
                                     0,    0,   0,   13,  'I',  'H',  'D',  'R'};
    for (std::uint32_t v : {width, height})
        for (int shift = 24; shift >= 0; shift -= 8)
            out.push_back(static_cast<std::uint8_t>(v >> shift));
    out.insert(out.end(), {8, 6, 0, 0, 0, 0, 0, 0, 0});
    return out;
}

TEST(ImageDecode, PngDecodesToItsPixelsAndProbesWithoutDecoding) {
    std::vector<std::uint8_t> rgba(3 * 2 * 4);
    for (std::size_t i = 0; i < rgba.size(); ++i)
        rgba[i] = static_cast<std::uint8_t>(i * 11);
    const auto png = png_of(rgba, 3, 2);
    auto size = probe_image_size(png);
    ASSERT_TRUE(size);
    EXPECT_EQ(size->width, 3u);
    EXPECT_EQ(size->height, 2u);
    auto image = decode_image_rgba8(png);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, 3u);
    EXPECT_EQ(image->data, rgba);
}

TEST(ImageDecode, OversizedAndBrokenFilesAreRefused) {
    // Sizes the image library itself would still take.
    for (auto [w, h] : {std::pair{12000u, 12000u}, std::pair{20000u, 10u}}) {
        auto huge = decode_image_rgba8(png_header(w, h));
        ASSERT_FALSE(huge);
        EXPECT_NE(huge.error().find("exceeds the decode limit"), std::string::npos) << huge.error();
    }
    EXPECT_FALSE(decode_image_rgba8(png_header(100000, 100000)));
    EXPECT_FALSE(decode_image_rgba8({}));
    const std::vector<std::uint8_t> junk = {'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a'};
    EXPECT_FALSE(decode_image_rgba8(junk));
    EXPECT_FALSE(probe_image_size(junk));
    // A valid header whose pixel data is missing fails in the decoder, not with a crash.
    EXPECT_FALSE(decode_image_rgba8(png_header(4, 4)));
}

std::vector<std::uint8_t> bytes_of(std::string_view text) {
    return {text.begin(), text.end()};
}

// Headers of a few bytes that claim a picture within the size limits: the image library would
// make the whole picture (here 256 MB, and as much again for the copy) before finding there are
// no pixels. They are refused from the header, for the size no file that short can carry.
TEST(ImageDecode, SmallFilesClaimingBigPicturesAreRefusedFromTheHeader) {
    const std::vector<std::uint8_t> tga = {0, 0, 2, 0, 0, 0, 0, 0, 0,
                                           0, 0, 0, 0, 0x20, 0, 0x20, 32, 0};  // 8192 x 8192
    std::vector<std::uint8_t> bmp = {'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0, 40, 0, 0, 0,
                                     0, 0x20, 0, 0, 0, 0x20, 0, 0, 1, 0, 24, 0};
    bmp.resize(54);
    struct Case {
        const char* name;
        std::vector<std::uint8_t> file;
    } cases[] = {
        {"TGA header", tga},
        {"PNM header", bytes_of("P6 8192 8192 255\n")},
        {"BMP header", bmp},
        {"PNG header", png_header(8000, 8000)},
    };
    for (const Case& c : cases) {
        auto size = probe_image_size(c.file);
        ASSERT_TRUE(size) << c.name << ": " << size.error();
        auto image = decode_image_rgba8(c.file);
        ASSERT_FALSE(image) << c.name;
        EXPECT_NE(image.error().find("cannot be held by a file of " +
                                     std::to_string(c.file.size()) + " bytes"),
                  std::string::npos)
            << c.name << ": " << image.error();
    }
    // A real picture of one colour, as small as its encoder makes it, still decodes.
    const std::vector<std::uint8_t> flat(2048 * 2048 * 4, 200);
    const auto png = png_of(flat, 2048, 2048);
    auto image = decode_image_rgba8(png);
    ASSERT_TRUE(image) << image.error() << " (" << png.size() << " bytes)";
    EXPECT_EQ(image->data, flat);
}

}  // namespace
}  // namespace vorn::texture
