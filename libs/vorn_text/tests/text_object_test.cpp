// Text objects over a font database: fonts registered from bytes, the runs a plain or
// marked-up text becomes and their layout, the measured size, and glyph pixels blended into
// an image.

#include "vorn_text/text_object.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace vorn::text {
namespace {

std::vector<std::uint8_t> file_bytes(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

constexpr const char* kSans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
constexpr const char* kOblique = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Oblique.ttf";

struct Texts : ::testing::Test {
    TextSystem system{std::make_shared<gui::Fonts>()};
    void SetUp() override {
        auto sans = register_font_data(system, file_bytes(kSans));
        ASSERT_TRUE(sans.ok()) << "fonts-dejavu-core missing";
        system.fonts().set_family("sans-serif", system.fonts().family(sans->first));
    }
};

TEST_F(Texts, FontDataRegistersItsFacesUnderTheFirstFacesFamily) {
    auto oblique = register_font_data(system, file_bytes(kOblique));
    ASSERT_TRUE(oblique.ok());
    EXPECT_EQ(oblique->first, "DejaVu Sans");
    ASSERT_EQ(oblique->second.size(), 1u);
    EXPECT_EQ(oblique->second[0], (FontFaceEntry{0, 400, true}));
    EXPECT_EQ(system.fonts().family("DejaVu Sans").size(), 2u);  // both registrations

    auto junk = register_font_data(system, {1, 2, 3, 4});
    ASSERT_FALSE(junk.ok());
    EXPECT_EQ(junk.error(), "No valid font faces found in the provided data");
    EXPECT_EQ(system.registered_fonts(),
              (std::vector<RegisteredFont>{{"DejaVu Sans", 1}, {"DejaVu Sans", 1}}));
}

TEST_F(Texts, RunsFromPlainAndMarkedUpText) {
    TextObject plain;
    set_text_object_content(system, plain, "<b>as is</b>");
    ASSERT_EQ(plain.spans.size(), 1u);
    EXPECT_EQ(plain.spans[0].text, "<b>as is</b>");  // tags are characters here
    EXPECT_EQ(plain.layout->text, "<b>as is</b>");

    TextObject tags;
    tags.rich = true;
    tags.padding = {4, 4, 4, 4};
    set_text_object_content(system, tags, "<b></b>");
    ASSERT_EQ(tags.spans.size(), 1u);
    EXPECT_EQ(tags.spans[0].text, "");
    EXPECT_EQ(measure_text_object(tags), (std::pair<float, float>{0, 0}));

    TextObject rich;
    rich.rich = true;
    rich.line_height = 1.2f;
    rich.color = {1, 1, 1, 0.8f};
    set_text_object_content(system, rich, "<size=40>Big</size><alpha=0.5>faint</alpha>");
    ASSERT_EQ(rich.spans.size(), 2u);
    const gui::Galley& g = *rich.layout;
    ASSERT_FALSE(g.rows.empty());
    EXPECT_FLOAT_EQ(g.rows[0].rect.height, 48);  // the big run's own line height
    ASSERT_FALSE(g.glyphs.empty());
    EXPECT_EQ(g.glyphs.front().color.a, 204);  // 0.8 of the object's colour
    EXPECT_EQ(g.glyphs.back().color.a, 128);   // replaced by the tag, not multiplied
}

TEST_F(Texts, MeasuredSizeIsTheWidestLineAndTheLineCountTimesTheLineHeight) {
    TextObject o;
    o.font_size = 10;
    o.line_height = 1.5f;
    o.padding = {1, 2, 3, 4};
    set_text_object_content(system, o, "one\nthree");
    ASSERT_EQ(o.layout->rows.size(), 2u);
    const float widest = std::max(o.layout->rows[0].rect.width, o.layout->rows[1].rect.width);
    const auto [w, h] = measure_text_object(o);
    EXPECT_FLOAT_EQ(w, widest + 2 + 4);
    EXPECT_FLOAT_EQ(h, 1 + 3 + 2 * 10 * 1.5f);

    EXPECT_EQ(text_object_for_edit(system.objects, 7), nullptr);
    system.objects[7] = TextObject{};
    ASSERT_NE(text_object_for_edit(system.objects, 7), nullptr);
    EXPECT_TRUE(system.objects[7].changed);
}

TEST(GlyphComposite, SourceOverOnStraightAlphaWithinTheImage) {
    struct Case {
        const char* name;
        std::array<std::uint8_t, 4> before;
        std::uint32_t argb;
        std::array<std::uint8_t, 4> after;
    };
    for (const Case& c : {
             Case{"transparent source", {10, 20, 30, 40}, 0x00ffffff, {10, 20, 30, 40}},
             Case{"opaque source", {10, 20, 30, 40}, 0xff102030, {16, 32, 48, 255}},
             Case{"half over nothing", {0, 0, 0, 0}, 0x80ff0000, {255, 0, 0, 128}},
             Case{"half over opaque", {0, 0, 255, 255}, 0x80ff0000, {128, 0, 127, 255}},
         }) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint8_t> image(2 * 2 * 4, 0);
        std::copy(c.before.begin(), c.before.end(), image.begin() + 12);  // pixel (1, 1)
        composite_glyph_pixel(image, 2, 2, 1, 0, 1.9f, 0, 0, c.argb);     // lands on (1, 1)
        EXPECT_EQ((std::array<std::uint8_t, 4>{image[12], image[13], image[14], image[15]}),
                  c.after);
    }
    std::vector<std::uint8_t> image(2 * 2 * 4, 7);
    const std::vector<std::uint8_t> untouched = image;
    for (auto [x, y, frac] :
         {std::tuple{-1, 0, 0.0f}, std::tuple{2, 0, 0.0f}, std::tuple{0, 2, 0.0f},
          std::tuple{0, 0, -1.5f}, std::tuple{0, 0, 1e30f}, std::tuple{0, 0, std::nanf("")}})
        if (!std::isnan(frac)) composite_glyph_pixel(image, 2, 2, 0, 0, frac, x, y, 0xffffffff);
    EXPECT_EQ(image, untouched);
    // NaN counts as no offset; a byte length shorter than the size says drops the pixel.
    composite_glyph_pixel(image, 2, 2, 0, 0, std::nanf(""), 0, 0, 0xff000000);
    EXPECT_EQ(image[3], 255);
    EXPECT_EQ(image[0], 0);
    std::vector<std::uint8_t> short_image(6, 1);
    composite_glyph_pixel(short_image, 2, 2, 0, 0, 0, 1, 0, 0xffffffff);
    EXPECT_EQ(short_image, std::vector<std::uint8_t>(6, 1));
}

}  // namespace
}  // namespace vorn::text
