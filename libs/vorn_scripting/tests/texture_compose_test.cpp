// Compositing stored images with blit, and their PNG and JPEG export, checked on the pixels
// and bytes the store and the encoders hand back.
#include "vorn_scripting/codec/texture_stores.hpp"

#include <vorn_texture/image.hpp>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "script_api_vm.hpp"

#include <string>
#include <vector>

namespace vorn::scripting {
namespace {

using namespace codec;

using Texel = std::array<std::uint8_t, 4>;

// Pixels are four bytes per texel, row after row without padding; the helpers below compute their
// offsets from that layout.
CpuImage filled(std::uint32_t w, std::uint32_t h, Texel colour) {
    CpuImage image;
    image.width = w;
    image.height = h;
    for (std::uint32_t i = 0; i < w * h; ++i)
        image.pixels.insert(image.pixels.end(), colour.begin(), colour.end());
    return image;
}

// Texel (x, y) is (10x, 10y, 99, 255): each one tells where it came from.
CpuImage numbered(std::uint32_t w, std::uint32_t h) {
    CpuImage image = filled(w, h, {0, 0, 0, 0});
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            const std::size_t at = (y * w + x) * 4;
            // Ten per column or row fits a byte only up to index 25. The tests stay at five
            // columns or fewer, so no two texels share a colour.
            image.pixels[at] = static_cast<std::uint8_t>(10 * x);
            image.pixels[at + 1] = static_cast<std::uint8_t>(10 * y);
            image.pixels[at + 2] = 99;
            image.pixels[at + 3] = 255;
        }
    return image;
}

Texel texel(const std::string& guid, std::uint32_t x, std::uint32_t y) {
    // Reads the store afresh at each call, so it sees what the last script did. An unknown guid
    // throws, but x and y are not checked and must lie inside the image.
    const CpuImage& image = cpu_texture_store().at(guid);
    const std::size_t at = (y * image.width + x) * 4;
    return {image.pixels[at], image.pixels[at + 1], image.pixels[at + 2], image.pixels[at + 3]};
}

class TextureComposeTest : public ::testing::Test {
  protected:
    // The script functions work on this same global store, so images left by another test would be
    // visible to the scripts here.
    void SetUp() override { cpu_texture_store().clear(); }
    void TearDown() override { cpu_texture_store().clear(); }

    ScriptApiVm vm;
};

TEST_F(TextureComposeTest, BlitClipsToTheCanvas) {
    struct Case {
        const char* call;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> written;  // canvas texels
        int dx, dy;  // source texel = canvas texel - (dx, dy)
    };
    // At (-2, -2) only the source's lower right quarter is on the canvas: canvas (0, 0) shows
    // source (2, 2), which is (20, 20, 99, 255). At x = 7 a single column fits, and at x = 8
    // nothing does, yet the call still answers true. Fractions are cut off, so 6.9 becomes row 6
    // and 4.5 becomes width 4; rows 6 and 7 remain.
    const Case cases[] = {
        {"__texturecpu.blit('canvas', 'src', -2, -2, 4, 4)",
         {{0, 0}, {1, 0}, {0, 1}, {1, 1}},
         -2,
         -2},
        {"__texturecpu.blit('canvas', 'src', 7, 0, 4, 4)", {{7, 0}, {7, 1}, {7, 2}, {7, 3}}, 7, 0},
        {"__texturecpu.blit('canvas', 'src', 8, 0, 4, 4)", {}, 8, 0},
        {"__texturecpu.blit('canvas', 'src', 2, 6.9, 4.5, 4, 'catmullrom')",
         {{2, 6}, {5, 6}, {2, 7}, {5, 7}},
         2,
         6},
    };
    const Texel blank{1, 2, 3, 4};
    for (const Case& c : cases) {
        cpu_texture_store()["canvas"] = filled(8, 8, blank);
        cpu_texture_store()["src"] = numbered(4, 4);
        ASSERT_EQ(vm.text(c.call), "true") << c.call;
        // Counting changes over the whole canvas also catches texels written outside the expected
        // list. Source texels have 99 in blue and blank has 3, so a written texel always counts as
        // changed.
        std::size_t changed = 0;
        for (std::uint32_t y = 0; y < 8; ++y)
            for (std::uint32_t x = 0; x < 8; ++x)
                if (texel("canvas", x, y) != blank) ++changed;
        for (auto [x, y] : c.written) {
            const Texel want = texel("src", static_cast<std::uint32_t>(int(x) - c.dx),
                                     static_cast<std::uint32_t>(int(y) - c.dy));
            EXPECT_EQ(texel("canvas", x, y), want) << c.call << " at " << x << "," << y;
        }
        // The last case lists only the corners of its area, so its count is given separately:
        // columns 2 to 5 in two rows.
        if (c.written.size() == 4 && c.dx == 2)
            EXPECT_EQ(changed, 8u) << "two rows of four";
        else
            EXPECT_EQ(changed, c.written.size()) << c.call;
    }
}

TEST_F(TextureComposeTest, BlitRefusalsAnswerFalseAndChangeNothing) {
    cpu_texture_store()["canvas"] = filled(4, 4, {1, 2, 3, 4});
    cpu_texture_store()["src"] = numbered(2, 2);
    // A copy, not a reference, so the comparison at the end is against the pixels from before the
    // calls.
    const CpuImage before = cpu_texture_store().at("canvas");
    // Besides empty sizes and bad guids, two calls have sizes that are too large. 2^32 does not
    // fit in 32 bits, and 70000 x 70000 has sides that fit but 4.9 billion texels, more than 32
    // bits can count.
    for (const char* call : {
             "__texturecpu.blit('canvas', 'src', 0, 0, 0, 2)",
             "__texturecpu.blit('canvas', 'src', 0, 0, 2, -1)",
             "__texturecpu.blit('missing', 'src', 0, 0, 2, 2)",
             "__texturecpu.blit('canvas', 'missing', 0, 0, 2, 2)",
             "__texturecpu.blit('', 'src', 0, 0, 2, 2)",
             "__texturecpu.blit('canvas', nil, 0, 0, 2, 2)",
             "__texturecpu.blit('canvas', 'src', 0, 0, 2^32, 2)",
             "__texturecpu.blit('canvas', 'src', 0, 0, 70000, 70000)",
         })
        EXPECT_EQ(vm.text(call), "false") << call;
    EXPECT_EQ(cpu_texture_store().at("canvas").pixels, before.pixels);
}

TEST_F(TextureComposeTest, BlitReplacesEveryChannelAndCopiesOwnSizeExactly) {
    cpu_texture_store()["canvas"] = filled(3, 1, {200, 200, 200, 255});
    cpu_texture_store()["clear"] = filled(1, 1, {7, 8, 9, 0});
    // The source texel is fully transparent, so blending would have left the canvas at 200.
    // Instead all four channels are replaced, alpha included.
    EXPECT_EQ(vm.text("__texturecpu.blit('canvas', 'clear', 1, 0, 1, 1)"), "true");
    EXPECT_EQ(texel("canvas", 1, 0), (Texel{7, 8, 9, 0})) << "no blending";

    // A canvas blitted onto itself one column right: column 0 keeps its texels.
    cpu_texture_store()["self"] = numbered(4, 2);
    // The source must be read as it was before the blit. Old columns 0, 1 and 2 land in 1, 2 and 3
    // with red 0, 10 and 20; reading texels already overwritten would spread column 0 over the
    // row. The size is unchanged, so even lanczos3 copies exactly.
    EXPECT_EQ(vm.text("__texturecpu.blit('self', 'self', 1, 0, 4, 2, 'lanczos3')"), "true");
    const CpuImage original = numbered(4, 2);
    for (std::uint32_t y = 0; y < 2; ++y) {
        EXPECT_EQ(texel("self", 0, y), texel("self", 1, y));
        for (std::uint32_t x = 1; x < 4; ++x)
            EXPECT_EQ(texel("self", x, y)[0], original.pixels[(y * 4 + x - 1) * 4]);
    }
}

TEST_F(TextureComposeTest, FiltersAreChosenByExactName) {
    // A black and a white texel doubled: nearest repeats them, the others blend in between.
    CpuImage edge = filled(2, 1, {0, 0, 0, 255});
    // Starts at byte 4, the second texel, and sets its three colour bytes; alpha is already 255.
    std::fill_n(edge.pixels.begin() + 4, 3, 255);
    struct Case {
        const char* filter;
        bool nearest;
    };
    // Names are case-sensitive, and an unknown name, nil or a number falls back to a blending
    // filter instead of failing the call.
    for (const Case& c :
         {Case{"'nearest'", true}, Case{"'Nearest'", false}, Case{"'bilinear'", false},
          Case{"'cubic'", false}, Case{"nil", false}, Case{"42", false}}) {
        cpu_texture_store()["edge"] = edge;
        cpu_texture_store()["wide"] = filled(4, 1, {50, 50, 50, 50});
        ASSERT_EQ(
            vm.text(std::string("__texturecpu.blit('wide', 'edge', 0, 0, 4, 1, ") + c.filter + ")"),
            "true");
        // Nearest gives 0, 0, 255, 255, so the two middle texels are enough to tell it from a
        // blend.
        const bool repeated = texel("wide", 1, 0)[0] == 0 && texel("wide", 2, 0)[0] == 255;
        EXPECT_EQ(repeated, c.nearest) << c.filter;
        EXPECT_EQ(texel("wide", 0, 0)[3], 255) << c.filter;
    }
}

TEST_F(TextureComposeTest, ResamplingKeepsAFlatColourFlat) {
    // The sizes stretch one side of the 5 x 4 source while shrinking the other, or shrink both. A
    // flat colour survives only if the filter weights add up to one, also at the edges and for the
    // filters with negative weights.
    for (const char* filter : {"nearest", "triangle", "catmullrom", "lanczos3"})
        for (auto [w, h] : {std::pair{13, 3}, std::pair{2, 9}, std::pair{1, 1}}) {
            cpu_texture_store()["flat"] = filled(5, 4, {30, 120, 250, 77});
            cpu_texture_store()["out"] = filled(16, 16, {0, 0, 0, 0});
            ASSERT_EQ(vm.text(fmt::format("__texturecpu.blit('out', 'flat', 0, 0, {}, {}, '{}')", w,
                                          h, filter)),
                      "true");
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    ASSERT_EQ(texel("out", x, y), (Texel{30, 120, 250, 77}))
                        << filter << " " << w << "x" << h << " at " << x << "," << y;
        }
}

TEST_F(TextureComposeTest, PngKeepsEveryChannel) {
    // Colour under zero alpha has to survive too; premultiplying by alpha would turn this texel
    // black.
    cpu_texture_store()["clear"] = filled(1, 1, {10, 20, 30, 0});
    cpu_texture_store()["pic"] = numbered(5, 3);
    for (const char* guid : {"clear", "pic"}) {
        const auto png = vm.bytes(fmt::format("__texturecpu.encodePng('{}')", guid));
        ASSERT_TRUE(png) << guid;
        auto decoded = texture::decode_image_rgba8(*png);
        ASSERT_TRUE(decoded) << guid;
        const CpuImage& image = cpu_texture_store().at(guid);
        // Height needs no check of its own: with equal widths, equal pixel data means equal
        // height.
        EXPECT_EQ(decoded->width, image.width);
        EXPECT_EQ(decoded->data, image.pixels) << guid;
    }
}

// The first luminance quantiser of a JPEG's first DQT segment, and whether every component of
// its baseline frame header is sampled 1x1.
std::pair<int, bool> jpeg_tables(const std::vector<std::uint8_t>& jpeg) {
    int quantiser = -1;
    bool unsampled = false;
    // Starts behind the two-byte start marker and steps from segment to segment. The stored length
    // counts its own two bytes but not the marker, hence the step of 2 + length.
    for (std::size_t i = 2; i + 4 < jpeg.size() && jpeg[i] == 0xFF;) {
        const std::uint8_t marker = jpeg[i + 1];
        const std::size_t length = std::size_t{jpeg[i + 2]} << 8 | jpeg[i + 3];
        // Byte 4 of the segment holds the table's precision and id, so the first entry is at byte
        // 5. Without a table the result stays -1.
        if (marker == 0xDB && quantiser < 0) quantiser = jpeg[i + 5];
        if (marker == 0xC0) {
            // Byte 9 is the number of components. Three-byte entries follow from byte 10, with the
            // sampling factors in the second byte; 0x11 means 1x1.
            unsampled = jpeg[i + 9] == 3;
            for (int c = 0; c < 3; ++c)
                unsampled = unsampled && jpeg[i + 11 + 3 * c] == 0x11;
        }
        // Compressed data follows the scan header and has no segment lengths to step by.
        if (marker == 0xDA) break;
        i += 2 + length;
    }
    return {quantiser, unsampled};
}

TEST_F(TextureComposeTest, JpegQualityIsClampedAndTheFrameIsBaselineUnsubsampled) {
    cpu_texture_store()["pic"] = filled(9, 5, {200, 40, 90, 0});
    // Luminance table entry 16 scaled: 85 -> 5, 90 -> 3, 1 -> 255 (capped), 100 -> 1.
    const std::pair<const char*, int> cases[] = {
        {"", 5}, {", 0", 255}, {", 250", 1}, {", '90'", 5}, {", 89.6", 3}, {", 0/0", 255},
    };
    for (auto [quality, want] : cases) {
        const auto jpeg = vm.bytes(fmt::format("__texturecpu.encodeJpeg('pic'{})", quality));
        ASSERT_TRUE(jpeg) << quality;
        // Checked first, because the next lines read fixed positions in the header.
        ASSERT_GE(jpeg->size(), 20u);
        EXPECT_EQ((*jpeg)[0], 0xFF);
        EXPECT_EQ((*jpeg)[1], 0xD8);
        EXPECT_EQ(std::string(jpeg->begin() + 6, jpeg->begin() + 10), "JFIF") << "APP0 first";
        const auto [quantiser, unsampled] = jpeg_tables(*jpeg);
        EXPECT_EQ(quantiser, want) << quality;
        EXPECT_TRUE(unsampled) << quality;
    }
    const auto jpeg = vm.bytes("__texturecpu.encodeJpeg('pic', 100)");
    auto decoded = texture::decode_image_rgba8(*jpeg);
    ASSERT_TRUE(decoded);
    ASSERT_EQ(decoded->width * decoded->height, 45u);
    // Quality 100 divides by 1, so a flat colour moves only by the rounding of the colour
    // conversion; 3 leaves room for that.
    EXPECT_NEAR(decoded->data[0], 200, 3);
    EXPECT_NEAR(decoded->data[1], 40, 3);
    EXPECT_NEAR(decoded->data[2], 90, 3);
    EXPECT_EQ(decoded->data[3], 255) << "alpha is dropped, not kept";
}

TEST_F(TextureComposeTest, EncodersAnswerMessagesForMissingImages) {
    const std::pair<const char*, const char*> cases[] = {
        {"__texturecpu.encodePng('')",
         "texturecpu.encodePng: guid (arg 1) must be a non-empty string"},
        {"__texturecpu.encodePng('nope')",
         "texturecpu.encodePng: no CPU texture loaded under guid `nope`"},
        {"__texturecpu.encodeJpeg(nil, 50)",
         "texturecpu.encodeJpeg: guid (arg 1) must be a non-empty string"},
        {"__texturecpu.encodeJpeg('nope')",
         "texturecpu.encodeJpeg: no CPU texture loaded under guid `nope`"},
    };
    for (auto [call, message] : cases) {
        // A failed encode returns two values, with the message as the second. An empty or nil guid
        // is reported differently from one that is not in the store.
        EXPECT_EQ(vm.text(std::string("select('#', ") + call + ")"), "2") << call;
        EXPECT_EQ(vm.text(std::string("select(2, ") + call + ")"), message);
    }
}

}  // namespace
}  // namespace vorn::scripting
