/*
 * Checks SVG rendering to RGBA pixels, and a texture cache keyed by name and size, against one
 * small two-colour document. The first test goes from bytes to intrinsic size to pixels, then
 * through a table of requests that must fail. The second gives the cache callbacks that hand out
 * numbered ids and record freed ones, so the ids show which texture was evicted. Its steps depend
 * on their order, because a hit changes which entry is least recent.
 */
#include <gtest/gtest.h>

#include <string>

#include "gui/svg.hpp"

namespace gui {
namespace {

// The span borrows the string's storage. A temporary such as bytes("nope") therefore lasts only
// until the end of the full expression that uses it.
std::span<const uint8_t> bytes(const std::string& s) {
    return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// Left half opaque red, right half half-transparent blue.
const std::string two_halves =
    R"(<svg xmlns="http://www.w3.org/2000/svg" width="20" height="10" viewBox="0 0 20 10">)"
    R"(<rect x="0" y="0" width="10" height="10" fill="#ff0000"/>)"
    R"(<rect x="10" y="0" width="10" height="10" fill="#0000ff" fill-opacity="0.5"/></svg>)";

TEST(GuiSvg, RendersAtTheRequestedSizeAsPremultipliedRgba) {
    auto size = svg_intrinsic_size(bytes(two_halves));
    ASSERT_TRUE(size.ok()) << size.error();
    EXPECT_EQ(*size, (Size{20, 10}));
    auto img = render_svg(bytes(two_halves), 40, 20);  // twice the document's size
    ASSERT_TRUE(img.ok()) << img.error();
    ASSERT_EQ(img->pixels.size(), 40u * 20 * 4);
    auto px = [&](uint32_t x, uint32_t y) {
        // Rows are 40 pixels of four bytes with no padding, so pixel (5, 10) starts at byte (10 *
        // 40 + 5) * 4 = 1620.
        const uint8_t* p = &img->pixels[(y * 40 + x) * 4];
        return std::vector<int>{p[0], p[1], p[2], p[3]};
    };
    EXPECT_EQ(px(5, 10), (std::vector<int>{255, 0, 0, 255}));
    std::vector<int> blue = px(30, 10);
    EXPECT_EQ(blue[0], 0);
    EXPECT_NEAR(blue[2], 128, 1);  // premultiplied: colour no brighter than alpha
    EXPECT_NEAR(blue[3], 128, 1);

    struct Bad {
        const char* what;
        std::string doc;
        uint32_t w, h;
    };
    const Bad bad[] = {{"empty", "", 10, 10},
                       {"not svg", "hello", 10, 10},
                       {"zero size", two_halves, 0, 10},
                       {"too wide", two_halves, max_svg_side + 1, 1},
                       {"too many pixels", two_halves, 8000, 8000}};
    for (const Bad& b : bad)
        EXPECT_FALSE(render_svg(bytes(b.doc), b.w, b.h).ok()) << b.what;
}

TEST(GuiSvg, TheTextureCacheStaysInItsBudgetAndFreesWhatItEvicts) {
    std::vector<uint64_t> freed;
    uint64_t next = 1;
    // The budget is 800 bytes, exactly two 10 by 10 textures at four bytes a pixel, so a third
    // must push one out.
    SvgTextureCache cache(
        2 * 10 * 10 * 4,
        [&](const RgbaImage&) {
            return TextureId{TextureId::Kind::Managed, next++};
        },
        [&](TextureId t) { freed.push_back(t.id); });
    auto a = cache.get("a.svg", bytes(two_halves), 10, 10);
    auto b = cache.get("b.svg", bytes(two_halves), 10, 10);
    ASSERT_TRUE(a.ok() && b.ok());
    EXPECT_EQ(cache.get("a.svg", bytes(two_halves), 10, 10)->id, a->id);  // a hit, and now recent
    auto c = cache.get("c.svg", bytes(two_halves), 10, 10);
    ASSERT_TRUE(c.ok());
    EXPECT_EQ(freed, (std::vector<uint64_t>{b->id}));  // the least recent went
    EXPECT_LE(cache.bytes(), size_t(2 * 10 * 10 * 4));
    // At 40000 bytes this exceeds the whole budget. It is refused without evicting anything, as
    // the size of 2 below confirms.
    EXPECT_FALSE(cache.get("huge.svg", bytes(two_halves), 100, 100).ok());
    EXPECT_FALSE(cache.get("bad.svg", bytes("nope"), 10, 10).ok());
    EXPECT_EQ(cache.size(), 2u);
    cache.clear();
    // One eviction plus the two entries that clear() releases.
    EXPECT_EQ(freed.size(), 3u);
    EXPECT_EQ(cache.bytes(), 0u);
}

}  // namespace
}  // namespace gui
