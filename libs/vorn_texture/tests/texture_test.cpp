#include "vorn_texture/texture.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <numeric>

namespace vorn::texture {
namespace {

std::vector<std::uint8_t> header(std::uint32_t version, std::uint32_t format, std::uint32_t w,
                                 std::uint32_t h, std::uint32_t levels) {
    auto blob = write_texture_blob(format, 0, w, h, {});
    auto put = [&](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            blob[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
    };
    put(4, version);
    put(20, levels);
    return blob;
}

void append_level(std::vector<std::uint8_t>& blob, std::uint32_t length, std::size_t carried) {
    for (int i = 0; i < 4; ++i)
        blob.push_back(static_cast<std::uint8_t>(length >> (8 * i)));
    blob.insert(blob.end(), carried, 0x7F);
}

TEST(TextureBlob, ReadingChecksEveryLengthInOrder) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        std::optional<std::string> error;
        std::size_t levels = 0;
    };
    std::vector<Case> cases;
    cases.push_back({"31 bytes", std::vector<std::uint8_t>(31, 0),
                     "buffer ended before the 32-byte header could be read"});
    {
        auto png = header(1, 0, 1, 1, 0);
        const std::uint8_t signature[] = {0x89, 0x50, 0x4E, 0x47};
        std::memcpy(png.data(), signature, 4);
        cases.push_back({"png", png, "bad magic: expected VTEX, got 89504e47"});
    }
    cases.push_back(
        {"version 2", header(2, 0, 1, 1, 0), "blob version 2 is newer than this decoder supports"});
    cases.push_back(
        {"version 0", header(0, 0, 1, 1, 0), "blob version 0 is newer than this decoder supports"});
    cases.push_back({"format 6", header(1, 6, 1, 1, 0), "blob format code 6 is not recognised"});
    cases.push_back(
        {"zero width", header(1, 0, 0, 4, 0), "blob header reports zero-extent texture"});
    cases.push_back({"no levels", header(1, 0, 4, 4, 0), std::nullopt, 0});
    {
        auto past = header(1, 0, 1, 1, 1);
        append_level(past, 1000, 4);
        cases.push_back({"length past the end", past, "mip level 0 runs past end of buffer"});
    }
    {
        auto truncated = header(1, 0, 1, 1, 1);
        truncated.push_back(4);
        cases.push_back({"length field cut", truncated, "mip level 0 runs past end of buffer"});
    }
    {
        auto short_level = header(1, 0, 2, 1, 1);
        append_level(short_level, 7, 7);
        cases.push_back({"raw level one byte short", short_level,
                         "mip level 0 expected 8 bytes but the buffer carries 7"});
    }
    {
        auto bc7 = header(1, 2, 5, 5, 2);
        append_level(bc7, 64, 64);  // 2 x 2 blocks
        append_level(bc7, 16, 16);  // 2 x 2 pixels: one block
        cases.push_back({"bc7 blocks", bc7, std::nullopt, 2});
    }
    {
        auto encoded = header(1, 5, 64, 64, 1);
        append_level(encoded, 3, 3);
        encoded.push_back(0xEE);  // bytes after the last level are ignored
        cases.push_back({"encoded file", encoded, std::nullopt, 1});
    }
    {
        auto many = header(1, 0, 1, 1, 0xFFFFFFFFu);
        cases.push_back({"a huge level count", many, "mip level 0 runs past end of buffer"});
    }
    for (const auto& c : cases) {
        auto blob = read_texture_blob(c.bytes);
        if (c.error) {
            ASSERT_FALSE(blob) << c.name;
            EXPECT_EQ(blob.error().message, *c.error) << c.name;
        } else {
            ASSERT_TRUE(blob) << c.name << ": " << blob.error().message;
            EXPECT_EQ(blob->mips.size(), c.levels) << c.name;
        }
    }
}

TEST(TextureBlob, EncodingWritesRawLevelsAndReadsBack) {
    std::vector<std::uint8_t> pixels(4 * 4 * 4);
    std::iota(pixels.begin(), pixels.end(), 0);
    TextureEncodeOptions options;
    options.generate_mipmaps = true;
    options.filter = TextureFilter::Nearest;
    options.format = TextureFormat::EncodedSrgb;
    auto blob = encode_rgba_texture_blob(pixels, 4, 4, options);
    ASSERT_TRUE(blob);
    EXPECT_EQ(blob->size(), 128u);
    auto read = read_texture_blob(*blob);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->format, TextureFormat::Rgba8UnormSrgb) << "raw pixels of the sRGB kind";
    EXPECT_EQ(read->filter, TextureFilter::Nearest);
    ASSERT_EQ(read->mips.size(), 3u);
    EXPECT_EQ(read->mips[0], pixels);
    EXPECT_EQ(read->mips[1].size(), 16u);
    EXPECT_EQ(read->mips[2].size(), 4u);
}

TEST(TextureBlob, EncodingErrorsAndTheSizeCap) {
    struct Case {
        const char* name;
        std::size_t bytes;
        std::uint32_t w, h;
        TextureFormat format;
        const char* error;
    };
    const Case cases[] = {
        {"short input", 3, 1, 1, TextureFormat::Rgba8Unorm,
         "input rgba buffer is 3 bytes but 4 were expected for the given dimensions"},
        {"bc7", 4, 1, 1, TextureFormat::Bc7UnormSrgb,
         "output format Bc7UnormSrgb is reserved but not yet supported by the CPU encoder"},
        {"no width", 0, 0, 1, TextureFormat::Rgba8Unorm,
         "texture dimensions must both be non-zero"},
    };
    for (const auto& c : cases) {
        TextureEncodeOptions options;
        options.format = c.format;
        auto blob = encode_rgba_texture_blob(std::vector<std::uint8_t>(c.bytes), c.w, c.h, options);
        ASSERT_FALSE(blob) << c.name;
        EXPECT_EQ(blob.error().message, c.error) << c.name;
    }
    TextureEncodeOptions capped;
    capped.max_dimension = 300;
    auto blob =
        encode_rgba_texture_blob(std::vector<std::uint8_t>(1000 * 600 * 4), 1000, 600, capped);
    ASSERT_TRUE(blob);
    auto read = read_texture_blob(*blob);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->width, 250u);
    EXPECT_EQ(read->height, 150u);
}

TEST(MipChain, BoxFilterReadsAnOddLastColumnTwice) {
    MipLevel row{{10, 20, 30, 40, 50, 60, 70, 80, 255, 255, 255, 255}, 3, 1, PixelLayout::Rgba8};
    MipLevel half = halve_level(row);
    EXPECT_EQ(half.width, 1u);
    EXPECT_EQ(half.height, 1u);
    // Columns 0 and 1 of the single row, each read twice: (10 + 50 + 10 + 50) / 4.
    EXPECT_EQ(half.data, (std::vector<std::uint8_t>{30, 40, 50, 60}));
    MipLevel big{std::vector<std::uint8_t>(8 * 2 * 4, 9), 8, 2, PixelLayout::Rgba8};
    EXPECT_EQ(generate_mip_chain(big).size(), 4u) << "8x2, 4x1, 2x1, 1x1";

    auto floats = [](std::initializer_list<float> values) {
        std::vector<std::uint8_t> out(values.size() * 4);
        std::memcpy(out.data(), values.begin(), out.size());
        return out;
    };
    MipLevel wide{floats({1, 2, 3, 4, 3, 2, 1, 0}), 2, 1, PixelLayout::Rgba32Float};
    EXPECT_EQ(halve_level(wide).data, floats({2, 2, 2, 2}));
    // Half floats 1.0 (0x3C00) and 2.0 (0x4000) average to 1.5 (0x3E00).
    MipLevel halves{{0x00, 0x3C, 0x00, 0x3C, 0x00, 0x3C, 0x00, 0x3C, 0x00, 0x40, 0x00, 0x40, 0x00,
                     0x40, 0x00, 0x40},
                    2,
                    1,
                    PixelLayout::Rgba16Float};
    EXPECT_EQ(halve_level(halves).data,
              (std::vector<std::uint8_t>{0x00, 0x3E, 0x00, 0x3E, 0x00, 0x3E, 0x00, 0x3E}));
}

TEST(TextureFilterNames, TrimmedAndCaseBlind) {
    const std::pair<const char*, std::optional<TextureFilter>> cases[] = {
        {" Pixelated ", TextureFilter::Nearest},
        {"crisp-edges", TextureFilter::Nearest},
        {"AUTO", TextureFilter::Linear},
        {"bilinear", TextureFilter::Linear},
        {"cubic", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [text, filter] : cases)
        EXPECT_EQ(parse_texture_filter(text), filter) << text;
}

TEST(RgbaImages, LengthsAreCheckedWithoutOverflow) {
    EXPECT_EQ(rgba_image_from_bytes(std::vector<std::uint8_t>(4), 0, 1).error(), "zero extent 0x1");
    EXPECT_EQ(rgba_image_from_bytes(std::vector<std::uint8_t>(5), 1, 1).error(),
              "rgba length 5 != 1*1*4 (4)");
    EXPECT_TRUE(rgba_image_from_bytes(std::vector<std::uint8_t>(8), 2, 1));
    EXPECT_FALSE(rgba_image_from_raw(2, 2, std::vector<std::uint8_t>(15)));
    EXPECT_FALSE(rgba_image_from_raw(0xFFFFFFFFu, 0xFFFFFFFFu, std::vector<std::uint8_t>(16)));
    auto longer = rgba_image_from_raw(1, 1, std::vector<std::uint8_t>(9));
    ASSERT_TRUE(longer);
    EXPECT_EQ(longer->data.size(), 9u) << "extra bytes are kept";
}

}  // namespace
}  // namespace vorn::texture
