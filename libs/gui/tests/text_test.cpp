/*
 * Checks the text pipeline from font faces, through layout into galleys of rows and glyphs, to the
 * textured quads that the tessellator makes of them. The fixture loads four faces in a fixed
 * order, and tests name them by index. Tests share no state, since each gets its own Fonts, but
 * within a test the galley cache and the glyph atlas carry over between layouts. Cache tests
 * compare galley pointers, so equal pointers mean a hit. The tests need the DejaVu and Liberation
 * files at the paths below.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>

#include "gui/context.hpp"
#include "gui/painter.hpp"
#include "gui/tessellate.hpp"
#include "gui/text.hpp"

namespace gui {
namespace {

// Debian's fonts, installed by scripts/setup.sh.
const char* const dejavu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
const char* const dejavu_bold = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";
const char* const liberation = "/usr/share/fonts/truetype/liberation/LiberationSans-Regular.ttf";
const char* const liberation_italic =
    "/usr/share/fonts/truetype/liberation/LiberationSans-Italic.ttf";

// A file that can't be opened gives an empty vector, not a null pointer.
std::shared_ptr<const std::vector<uint8_t>> read(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return std::make_shared<std::vector<uint8_t>>(std::istreambuf_iterator<char>(in),
                                                  std::istreambuf_iterator<char>());
}

class GuiText : public ::testing::Test {
  protected:
    // The order of these calls fixes the face indices that the tests expect: 0 DejaVu, 1 DejaVu
    // Bold, 2 Liberation, 3 Liberation Italic. A face inserted in between would shift them. A
    // failed ASSERT here also keeps the test body from running.
    void SetUp() override {
        ASSERT_TRUE(fonts->add_face_file("dejavu", dejavu).ok()) << "fonts-dejavu-core missing";
        ASSERT_TRUE(fonts->add_face_file("dejavu-bold", dejavu_bold).ok());
        ASSERT_TRUE(fonts->add_face_file("liberation", liberation).ok())
            << "fonts-liberation missing";
        ASSERT_TRUE(fonts->add_face_file("liberation-italic", liberation_italic).ok());
        fonts->set_family("default", {"dejavu", "dejavu-bold"});
        fonts->set_family("sans", {"liberation", "liberation-italic", "dejavu"});
    }
    // Lays out at scale 1 and, by default, without wrapping. Repeated calls with equal arguments
    // go through the galley cache, which the cache tests rely on.
    std::shared_ptr<const Galley> lay(std::string text, float wrap = INFINITY, TextFormat f = {}) {
        return fonts->layout(LayoutJob::simple(std::move(text), f, wrap), 1);
    }
    // A row's byte range keeps a space that hangs at a wrap but leaves out the newline that ends
    // the row.
    static std::string row_text(const Galley& g, size_t r) {
        return g.text.substr(g.rows[r].byte_begin, g.rows[r].byte_end - g.rows[r].byte_begin);
    }
    std::shared_ptr<Fonts> fonts = std::make_shared<Fonts>();
};

TEST_F(GuiText, FacesFromBytesWithTheirStyleAndClearErrors) {
    auto bold = fonts->face_info(1);
    ASSERT_TRUE(bold);
    EXPECT_EQ(bold->family, "DejaVu Sans");
    EXPECT_EQ(bold->weight, 700);
    EXPECT_FALSE(bold->italic);
    EXPECT_TRUE(fonts->face_info(3)->italic);

    struct Case {
        const char* what;
        std::shared_ptr<const std::vector<uint8_t>> bytes;
        uint32_t index;
    };
    auto garbage = std::make_shared<std::vector<uint8_t>>(1000, 0x5a);
    // Null and empty data are separate cases, and so are a face index just past what the file
    // holds and one far too large.
    const Case bad[] = {{"no bytes", nullptr, 0},
                        {"empty", std::make_shared<std::vector<uint8_t>>(), 0},
                        {"not a font", garbage, 0},
                        {"face index past the file's faces", read(dejavu), 3},
                        {"face index out of range", read(dejavu), 1u << 20}};
    for (const Case& c : bad) {
        auto r = fonts->add_face("bad", c.bytes, c.index);
        ASSERT_FALSE(r.ok()) << c.what;
        EXPECT_NE(r.error().find("font 'bad'"), std::string::npos) << r.error();
    }
    // Files that cannot be a font: each an error naming the face, never a read past them.
    for (const char* path : {"/nonexistent/font.ttf", "/usr/share/fonts", "/dev/null"}) {
        // The paths stand for a missing file, a directory, and a device that opens but reads as
        // empty.
        auto r = fonts->add_face_file("x", path);
        ASSERT_FALSE(r.ok()) << path;
        EXPECT_NE(r.error().find("font 'x'"), std::string::npos) << r.error();
    }
}

TEST_F(GuiText, SystemLookupRefusesSubstitutes) {
    auto found = find_system_font("DejaVu Sans");
    ASSERT_TRUE(found.ok()) << found.error();
    EXPECT_EQ(found->family, "DejaVu Sans");
    EXPECT_TRUE(fonts->add_face_file("system", found->path, found->face_index).ok());
    auto bold = find_system_font("dejavu sans", 700);  // family names compare without case
    ASSERT_TRUE(bold.ok());
    // A bold request must lead to another file than the regular one, which shows that the weight
    // takes part in the lookup.
    EXPECT_NE(bold->path, found->path);
    for (const char* missing : {"No Such Family 7f3a", ""}) {
        auto r = find_system_font(missing);
        EXPECT_FALSE(r.ok()) << missing;
    }
    // The length is given because the name holds a zero byte. Built from the bare literal, the
    // view would stop at "Deja" and test an ordinary unknown name instead.
    EXPECT_FALSE(find_system_font(std::string_view("Deja\0Vu", 7)).ok());
}

TEST_F(GuiText, RowsWrapAtBreakOpportunitiesAndNewlines) {
    auto one = lay("hello world");
    ASSERT_EQ(one->rows.size(), 1u);
    EXPECT_EQ(one->glyphs_of(one->rows[0]).size(), 11u);
    EXPECT_GT(one->rect.width, 50);
    float hello_world = one->rect.width;

    // Wrapped just past "hello world": the space hangs, "foo" goes to the next row.
    auto two = lay("hello world foo", hello_world + 2);
    ASSERT_EQ(two->rows.size(), 2u);
    EXPECT_EQ(row_text(*two, 0), "hello world ");
    EXPECT_EQ(row_text(*two, 1), "foo");
    // The hanging space belongs to the first row's text but not to its width, so the row measures
    // the same as "hello world" alone.
    EXPECT_NEAR(two->rows[0].rect.width, hello_world, 0.01);
    EXPECT_FLOAT_EQ(two->rows[1].rect.y, two->rows[0].rect.height);

    struct Case {
        std::string text;
        float wrap;
        std::vector<std::string> rows;
    };
    // A trailing newline opens an empty last row, and empty text still has one row, so a caller
    // can always place a cursor.
    const Case cases[] = {
        {"a\nb", INFINITY, {"a", "b"}},
        {"a\n", INFINITY, {"a", ""}},
        {"", INFINITY, {""}},
        {"one two three", 0, {"one ", "two ", "three"}},      // every opportunity
        {"one two three", -5, {"one ", "two ", "three"}},     // negative is zero
        {"one two three", std::nanf(""), {"one two three"}},  // NaN: no wrap
        {"unbreakable", 1, {"unbreakable"}},                  // no opportunity: overflows
    };
    for (const Case& c : cases) {
        auto g = lay(c.text, c.wrap);
        std::vector<std::string> rows;
        for (size_t r = 0; r < g->rows.size(); ++r)
            rows.push_back(row_text(*g, r));
        EXPECT_EQ(rows, c.rows) << c.text << " @ " << c.wrap;
        EXPECT_GT(g->rows.back().rect.height, 10) << "every row, empty ones too, has a height";
        // The rows share out the galley's one glyph block in order, each holding its own text.
        uint32_t next = 0;
        for (const GalleyRow& row : g->rows) {
            EXPECT_EQ(row.glyph_begin, next) << c.text;
            for (const GalleyGlyph& gl : g->glyphs_of(row)) {
                EXPECT_GE(gl.byte_offset, row.byte_begin) << c.text;
                EXPECT_LT(gl.byte_offset, row.byte_end) << c.text;
            }
            next = row.glyph_end;
        }
        // With the checks above, this means that every glyph belongs to exactly one row. It also
        // means a newline has no glyph: in "a\nb" the rows cover bytes 0 and 2, and a glyph at
        // byte 1 would fall outside both.
        EXPECT_EQ(next, g->glyphs.size()) << c.text;
    }
    GalleyRow stray;  // from no galley of these: its ranges lie outside
    stray.glyph_begin = 5;
    stray.glyph_end = 1000;
    stray.decoration_end = 3;
    // The range 5 to 1000 is clipped to the galley's 11 glyphs, which leaves 6. The galley has no
    // decorations, so that range clips to nothing.
    EXPECT_EQ(one->glyphs_of(stray).size(), 6u);
    EXPECT_TRUE(one->decorations_of(stray).empty());
    EXPECT_TRUE(lay("a\nb")->rows[0].ends_with_newline);

    LayoutJob anywhere = LayoutJob::simple("unbreakable", {}, 20);
    // The same word overflowed on a single row in the table above. With this flag it may be split
    // between any letters.
    anywhere.break_anywhere = true;
    EXPECT_GT(fonts->layout(anywhere, 1)->rows.size(), 2u);
    LayoutJob limited = LayoutJob::simple("a\nb\nc", {});
    limited.max_rows = 2;
    auto cut = fonts->layout(limited, 1);
    EXPECT_EQ(cut->rows.size(), 2u);
    EXPECT_TRUE(cut->elided);
    EXPECT_EQ(cut->glyphs.size(), cut->rows[1].glyph_end) << "no glyphs of the rows cut off";
}

TEST_F(GuiText, SectionsCarryTheirOwnFormat) {
    TextFormat small, big;
    small.size = 10;
    small.color = Color32{255, 0, 0, 255};
    big.size = 30;
    big.underline = true;
    big.strikethrough = true;
    LayoutJob job;
    job.append("ab", 0, small);
    // The 5 is blank space placed before this section's first glyph. The checks below expect it
    // between "b" and "c", with the underline and strike starting after it.
    job.append("cd", 5, big);
    auto g = fonts->layout(job, 1);
    ASSERT_EQ(g->rows.size(), 1u);
    const GalleyRow& row = g->rows[0];
    EXPECT_GT(row.rect.height, 30);  // the tallest section sets the row
    const auto glyphs = g->glyphs_of(row);
    const auto decorations = g->decorations_of(row);
    ASSERT_EQ(glyphs.size(), 4u);
    EXPECT_EQ(glyphs[0].color, small.color);
    EXPECT_EQ(glyphs[2].section, 1u);
    EXPECT_EQ(decorations.size(), 2u);  // underline and strike, under the big section only
    EXPECT_GE(decorations[0].rect.x, glyphs[1].x + glyphs[1].advance + 5 - 0.01f);
    // Leading space comes before the section's first glyph.
    EXPECT_NEAR(glyphs[2].x, glyphs[1].x + glyphs[1].advance + 5, 0.01);
    // Both sections share a baseline; a top-aligned small section sits higher.
    small.valign = VerticalAlign::Top;
    LayoutJob top;
    top.append("ab", 0, small);
    top.append("cd", 0, big);
    auto t = fonts->layout(top, 1);
    // Compares the same "a" in both galleys. A smaller y is higher on the screen, and the tall
    // "cd" section is what leaves room for the shift.
    EXPECT_LT(t->glyphs_of(t->rows[0])[0].rect.y, g->glyphs_of(g->rows[0])[0].rect.y);

    TextFormat spaced;
    spaced.letter_spacing = 3;
    // Spacing follows the last glyph too, so four letters gain 4 * 3 = 12 and not 9.
    EXPECT_NEAR(lay("abcd", INFINITY, spaced)->rect.width, lay("abcd")->rect.width + 4 * 3, 0.01);
    TextFormat tall;
    tall.line_height = 40;
    EXPECT_FLOAT_EQ(lay("x\ny", INFINITY, tall)->rect.height, 80);
    EXPECT_FLOAT_EQ(fonts->row_height(tall), 40);
}

TEST_F(GuiText, FallbackFacesAndStyleSelection) {
    TextFormat sans;
    sans.family = "sans";
    // The family lists Liberation, its italic and then DejaVu. The Hebrew letters must therefore
    // pass over both Liberation faces and come from face 0.
    auto g = lay("ab שלום", INFINITY, sans);
    std::vector<uint32_t> faces;
    for (const GalleyGlyph& gl : g->glyphs_of(g->rows[0]))
        faces.push_back(gl.face);
    // Latin from the first face, Hebrew (which it lacks) from the fallback.
    EXPECT_EQ(faces.front(), 2u);
    EXPECT_EQ(faces.back(), 0u);
    sans.italic = true;
    // Style picks among the faces of the family: italic moves "ab" from face 2 to face 3, and
    // weight 700 in the default family moves it from face 0 to face 1.
    EXPECT_EQ(lay("ab", INFINITY, sans)->glyphs[0].face, 3u);
    TextFormat bold;
    bold.weight = 700;
    EXPECT_EQ(lay("ab", INFINITY, bold)->glyphs[0].face, 1u);
    TextFormat unknown;
    unknown.family = "nothing like it";
    EXPECT_EQ(lay("ab", INFINITY, unknown)->glyphs[0].face, 0u);  // the default family
}

TEST_F(GuiText, RightToLeftRunsAreShownInVisualOrder) {
    auto g = lay("abc שלום def");
    std::vector<const GalleyGlyph*> glyphs;
    for (const GalleyGlyph& gl : g->glyphs_of(g->rows[0]))
        glyphs.push_back(&gl);
    // Sorting by x gives the order a reader sees, so the test doesn't depend on the order in which
    // the glyphs are stored.
    std::sort(glyphs.begin(), glyphs.end(), [](auto* a, auto* b) { return a->x < b->x; });
    std::vector<uint32_t> order;
    for (auto* gl : glyphs)
        order.push_back(gl->byte_offset);
    // Hebrew letters are two bytes each, starting at byte 4: shown right to left.
    std::vector<uint32_t> expected = {0, 1, 2, 3, 10, 8, 6, 4, 12, 13, 14, 15};
    EXPECT_EQ(order, expected);
}

TEST_F(GuiText, HostileJobsAreClampedNotTrusted) {
    TextFormat f;
    // None of these sizes is usable as it stands. Each must still give one row with finite
    // measures, NaN and infinity included.
    for (float size : {std::nanf(""), -5.0f, 0.0f, 1e9f, INFINITY}) {
        f.size = size;
        auto g = lay("Wm", INFINITY, f);
        ASSERT_EQ(g->rows.size(), 1u) << size;
        EXPECT_TRUE(std::isfinite(g->rect.width) && std::isfinite(g->rect.height)) << size;
        EXPECT_LE(g->rect.height, max_font_size * 2) << size;
    }
    // A huge glyph is rasterised at a bounded size and stretched over its place.
    f.size = 2000;
    // Size 2000 at scale 8 asks for 16000 pixels. The texels in the atlas stay within the limit
    // while the rectangle on screen remains large.
    auto huge = fonts->layout(LayoutJob::simple("W", f), 8);
    const GalleyGlyph& w = huge->glyphs_of(huge->rows[0])[0];
    EXPECT_LE(w.uv.width, max_glyph_pixels + 1);
    EXPECT_GT(w.rect.width, 500);

    LayoutJob bad;
    bad.text = "hello \xff\xfe world \xe2\x82";  // invalid UTF-8 and a cut sequence
    // The ranges run backwards (3 to 1), reach far past the text (2 to 9999, with a NaN beside
    // them) and lie inside another range (4 to 5). Layout must still give rows, with glyph offsets
    // inside the 17 bytes of text.
    bad.sections = {{3, 1, 0, {}}, {2, 9999, NAN, {}}, {4, 5, 0, {}}, {7, 8, 0, {}}};
    auto g = fonts->layout(bad, 1);
    ASSERT_FALSE(g->rows.empty());
    for (const GalleyGlyph& gl : g->glyphs_of(g->rows[0]))
        EXPECT_LT(gl.byte_offset, bad.text.size());

    // Found by the fuzz target: malformed UTF-8 that made the line breaker's own decoder abort.
    const std::string malformed(
        "\x61\x62\x63\x20\xd7\x9c\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff"
        "\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\x00\x00\x00\x95\xff"
        "\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xef\xff\xff\xff\xff\xd1\xd1\xd1"
        "\xd1\xd1\xd1\xd1\xd1\xd1\xd1\xd1\xd1\xd1\xd1\xd1\xd1\x61\x62\x63\x20\xd7\x4b\xa9"
        "\xd7\x9c\xd7\x7e\xd7\x9d\x20\x0a\x6c\x66\x65\x64\x69\x6e\x65\x20\x74\x77\x00\x00"
        "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\xff\xff\xff\xff\xff\xff"
        "\xff\xff\xff\xff\x00\x3d\xff\xff\xff\xff\xff\x00\x00\x00\x08\x00\x00\x00\x00\x00"
        "\x00\x00\x00\x00\x00\xec\x65\x90\x7c\xfd\x7f\x00\x00\x00\x00\x00\x00",
        157);
    TextFormat fuzz_format;
    fuzz_format.size = 34;
    EXPECT_FALSE(fonts->layout(LayoutJob::simple(malformed, fuzz_format, 194), 2)->rows.empty());

    LayoutJob many;
    for (int i = 0; i < 5000; ++i)
        many.append("x", 0, {});
    auto m = fonts->layout(many, 1);
    // Each section holds one letter, so the glyph count equals the number of sections kept.
    EXPECT_EQ(m->glyphs_of(m->rows[0]).size(), max_job_sections);

    std::string long_text(max_job_bytes + 10, 'a');
    long_text[max_job_bytes - 1] = '\xc3';  // a two-byte character across the limit
    long_text[max_job_bytes] = '\xa9';
    LayoutJob big = LayoutJob::simple(long_text, {}, 10000);
    // A cut at exactly max_job_bytes would keep the first byte of the two-byte character and lose
    // the second. The text is cut before the whole character instead, one byte short of the limit.
    EXPECT_EQ(fonts->layout(big, 1)->text.size(), max_job_bytes - 1);
}

// Many galleys asked for in orders other than the one they were made in, some kept in use across
// sweeps while the rest are dropped: each text still finds its own galley and no other.
TEST_F(GuiText, GalleyCacheFindsEachGalleyWhateverTheOrder) {
    constexpr int n = 300;
    auto text_of = [](int i) { return "galley " + std::to_string(i); };
    // Holding every galley here keeps its address taken. A galley made anew can't land on an old
    // address, so comparing pointers later tells a hit from a rebuild.
    std::vector<std::shared_ptr<const Galley>> made;
    // Odd texts go in through layout_text and even ones through a job. The lookups below all use a
    // job, so both ways in must lead to the same cache entry.
    for (int i = 0; i < n; ++i)
        made.push_back(i % 2 ? fonts->layout_text(text_of(i), {}, INFINITY, 1)
                             : fonts->layout(LayoutJob::simple(text_of(i), {}), 1));
    for (int i = n - 1; i >= 0; --i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(made[i], lay(text_of(i)));
        EXPECT_EQ(made[i]->text, text_of(i));
    }
    // The odd ones stay in use; the even ones are left out until the sweep drops them.
    for (uint64_t pass = 0; pass <= 2 * galley_sweep_passes; ++pass) {
        for (int i = 1; i < n; i += 2)
            ASSERT_EQ(made[i], lay(text_of(i)));
        fonts->end_pass();
    }
    for (int i = 0; i < n; ++i) {
        SCOPED_TRACE(i);
        // 7 and 300 share no factor, so i * 7 % 300 visits each index once in a scattered order:
        // 0, 7, 14 and so on, reaching 1 at i = 43.
        auto again = lay(text_of((i * 7) % n));
        EXPECT_EQ(again->text, text_of((i * 7) % n));
        // Odd texts must return the galley made at the start, and even ones a new galley with the
        // same text.
        EXPECT_EQ(again == made[(i * 7) % n], ((i * 7) % n) % 2 == 1);
    }
}

TEST_F(GuiText, GalleysAreCachedWhileUsedAndTheAtlasGrowsInPlace) {
    auto a = lay("cached");
    EXPECT_EQ(a, lay("cached"));
    // Scale is part of the cache key, because glyphs are rasterised for one pixel density.
    EXPECT_NE(a, fonts->layout(LayoutJob::simple("cached", {}), 2));  // another scale
    fonts->end_pass();
    EXPECT_EQ(a, lay("cached"));
    for (uint64_t i = 0; i <= 2 * galley_sweep_passes; ++i)
        fonts->end_pass();  // passes without it
    // `a` still owns the old galley, so a different pointer proves that the cache had dropped its
    // entry and laid the text out again.
    EXPECT_NE(a, lay("cached"));
    EXPECT_GT(fonts->galley_cache_bytes(), 0u);

    AtlasDelta first = fonts->take_atlas_delta();
    EXPECT_TRUE(first.full);
    ASSERT_GE(first.rgba.size(), 4u);
    EXPECT_EQ(first.rgba[0], 255);  // the white texel that untextured shapes sample
    EXPECT_EQ(first.rgba[3], 255);
    // Taking a delta clears it, so a second call with no new glyphs in between has nothing to
    // send.
    EXPECT_TRUE(fonts->take_atlas_delta().empty());
    (void)lay("new glyphs: QZ");
    AtlasDelta next = fonts->take_atlas_delta();
    // New glyphs that fit in the present atlas are sent as a partial update, not as the whole
    // image.
    EXPECT_FALSE(next.full);
    EXPECT_FALSE(next.empty());

    // Growing keeps every placed glyph where it is, so existing galleys stay valid.
    uint64_t gen = fonts->atlas_generation();
    Size before = fonts->atlas_size();
    Rect uv = a->glyphs_of(a->rows[0])[0].uv;
    TextFormat f;
    // Sizes 20, 27, 34 and so on each need their own glyph images, which fills the atlas until it
    // grows. The bound of 400 ends the loop if it never does, and the height check below then
    // fails.
    for (int size = 20; fonts->atlas_size().height == before.height && size < 400; size += 7) {
        f.size = float(size);
        (void)lay("ABCDEFGHIJKLMNOPQRSTUVWXYZ", INFINITY, f);
    }
    EXPECT_GT(fonts->atlas_size().height, before.height);
    EXPECT_EQ(fonts->atlas_generation(), gen);
    EXPECT_EQ(lay("cached")->glyphs[0].uv, uv);
    // After growth the texture has a new size, so the whole image is sent again.
    EXPECT_TRUE(fonts->take_atlas_delta().full);
}

TEST_F(GuiText, TextShapesTessellateToGlyphQuads) {
    Context main, target;
    main.set_fonts(fonts);
    target.set_fonts(main.fonts());  // shared by reference, never copied
    main.begin_pass({});
    auto g = fonts->layout(LayoutJob::simple("Hi!", {}), main.pixels_per_point());
    Painter p(main, {Order::Middle, Id::from("w")}, {0, 0, 500, 500});
    p.galley({10, 20}, g);
    p.galley({10, 20}, g, Color32{0, 255, 0, 255}, 3.14159265f / 2);
    PassOutput out = main.end_pass();
    auto prims = tessellate_shapes(out.shapes, main.tessellation_options());
    // The plain and the rotated galley are joined in one mesh. It holds 2 galleys * 3 glyphs * 4
    // corners = 24 vertices, and the second galley starts at vertex 12.
    ASSERT_EQ(prims.size(), 1u);
    const Mesh& m = std::get<Mesh>(prims[0].primitive);
    ASSERT_EQ(m.vertices.size(), 2u * 3 * 4);
    // Vertices 0 and 2 of a glyph's quad are opposite corners, enough to rebuild its rectangle.
    Rect straight = Rect::from_min_max(m.vertices[0].pos, m.vertices[2].pos);
    EXPECT_NEAR(straight.x, 10 + g->glyphs_of(g->rows[0])[0].rect.x, 1e-3);
    EXPECT_EQ(m.vertices[12].color, (Color32{0, 255, 0, 255}));
    // Rotated a quarter turn clockwise about its position: x runs down the screen.
    EXPECT_NEAR(m.vertices[12].pos.x, 10 - g->glyphs_of(g->rows[0])[0].rect.y, 1e-3);
    for (const Vertex& v : m.vertices) {
        EXPECT_GE(v.uv.x, 0);
        EXPECT_LE(v.uv.y, 1);
    }
    // Colours per glyph: faded, overridden, and left out where nothing would show.
    TextFormat lined;
    lined.color = {200, 100, 50, 255};
    lined.underline = true;
    auto underlined = fonts->layout(LayoutJob::simple("ab", lined), 1);
    ASSERT_EQ(underlined->decorations.size(), 1u);
    const struct {
        std::optional<Color32> override_color;
        float opacity;
        size_t quads;  // the underline and two glyphs, or none
        Color32 first;
    } colour_cases[] = {
        {std::nullopt, 1, 3, {200, 100, 50, 255}},
        {std::nullopt, 0.5f, 3, {100, 50, 25, 128}},
        {Color32{0, 0, 255, 255}, 1, 3, {0, 0, 255, 255}},
        {Color32{0, 0, 255, 255}, 0.5f, 3, {0, 0, 128, 128}},
        {std::nullopt, 0, 0, {}},
        {Color32::transparent(), 1, 0, {}},
        {std::nullopt, std::nanf(""), 0, {}},
    };
    for (const auto& c : colour_cases) {
        Mesh faded;
        tessellate_shape(shape::Text{{0, 0}, underlined, c.override_color, c.opacity, 0},
                         main.tessellation_options(), faded);
        // Three quads make 12 vertices and 18 indices. This has to be an ASSERT, because the
        // colour check below reads vertex 0.
        ASSERT_EQ(faded.vertices.size(), c.quads * 4) << c.opacity;
        EXPECT_EQ(faded.indices.size(), c.quads * 6);
        if (c.quads) {
            EXPECT_EQ(faded.vertices[0].color, c.first) << c.opacity;
        }
    }
    // A galley from before an atlas reset is skipped rather than drawn with stale texels.
    TessellationOptions stale = main.tessellation_options();
    stale.font_atlas_generation += 1;
    // Both galleys in the pass fail the generation check, so no primitive is left.
    EXPECT_TRUE(tessellate_shapes(out.shapes, stale).empty());
}

}  // namespace
}  // namespace gui
