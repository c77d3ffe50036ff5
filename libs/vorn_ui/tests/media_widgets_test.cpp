// Image and svg widgets: their sizes, the placeholders of images still loading or failed, the
// texture fit, and SVG markup rasterised at the size it is shown, cached by what it depends on
// and drawn over a frame.

#include "vorn_ui/ui_overlay.hpp"

#include "../src/widget_support.hpp"
#include "gpu_test_fixture.hpp"
#include "ui_test_support.hpp"

#include <gtest/gtest.h>

namespace vorn::ui {
namespace {

using namespace vorn::ui::test_support;

// The square covers its whole document and takes its fill from currentColor, so a pixel of the
// raster tells which colour was passed in.
const char* const kDot = R"(<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10">)"
                         R"(<rect width="10" height="10" fill="currentColor"/></svg>)";

// Holds one UI across several frames, so tests can change the tree, the media state or the pointer
// between runs and see what is kept. The usual order is show, run, then rect or images, which read
// the last frame.
struct MediaScreen {
    GameUI ui;
    double now = 1.0;

    // One screen: a 300-point-wide column holding `child`.
    void show(up::Widget child) {
        // flex-start lets the child keep its own width instead of being stretched across the
        // column.
        show_tree(
            ui, "s",
            widget("panel", "root", {{"width", 300.0f}, {"alignItems", std::string("flex-start")}},
                   {std::move(child)}));
    }
    // The clock moves on by 0.1 before each frame, so the first one runs at 1.1 and time never
    // stands still between frames.
    Frame run() { return frame(ui, now += 0.1); }
    // Throws when the last frame did not draw a widget with this id, which ends the test with a
    // failure.
    gui::Rect rect(const std::string& id) const { return ui.last_frame_widgets().at(id).rect; }
    // Keeps the rectangles that carry a texture and leaves out plain fills such as placeholders,
    // so an empty result means no image was drawn.
    std::vector<gui::shape::Rect> images() const {
        std::vector<gui::shape::Rect> out;
        for (const auto& clipped : ui.last_shapes())
            if (const auto* r = std::get_if<gui::shape::Rect>(&clipped.shape))
                if (r->texture) out.push_back(*r);
        return out;
    }
};

// Both arguments are copies, so moving the values out leaves a case's own list untouched.
up::Widget with_props(up::Widget w,
                      std::vector<std::pair<std::string, up::WidgetPropValue>> props) {
    for (auto& [key, value] : props)
        w.props.set(key, std::move(value));
    return w;
}

TEST(MediaWidgets, SizesFollowStyleThenPropsThenTheDefault) {
    struct Case {
        const char* type;
        up::StyleProps style;
        std::vector<std::pair<std::string, up::WidgetPropValue>> props;
        gui::Size size;
    };
    // Prop widths of 0.5 and 1.0 are shares of the 300 column, giving 150 and 300, while a height
    // of 2.0 is 2 points. In the last row the style's width of 40 beats the prop's 10, and the
    // height, absent from the style, comes from the prop. Each side is settled by itself: a width
    // alone leaves the image's height at 64.
    for (const Case& c : {
             Case{"image", {}, {}, {64, 64}},
             Case{"svg", {}, {}, {24, 24}},
             Case{"image", {}, {{"width", 0.5f}, {"height", 2.0f}}, {150, 2}},
             Case{"image", {}, {{"width", 1.0f}}, {300, 64}},
             Case{"svg", {{"width", 40.0f}}, {{"width", 10.0f}, {"height", 12.0f}}, {40, 12}},
         }) {
        SCOPED_TRACE(c.type);
        MediaScreen m;
        m.show(with_props(widget(c.type, "w", c.style), c.props));
        m.run();
        const gui::Rect r = m.rect("w");
        EXPECT_FLOAT_EQ(r.width, c.size.width);
        EXPECT_FLOAT_EQ(r.height, c.size.height);
    }
}

// Walks one image through its states. No source and a source still loading share the grey fill, a
// failed one turns reddish, and a known texture replaces the fill.
TEST(MediaWidgets, AnImageWithoutItsTextureShowsWhereItsSourceIs) {
    MediaScreen m;
    m.show(widget("image", "empty"));
    m.run();
    EXPECT_EQ(fill_at(m.ui, m.rect("empty")), gui::Color32::from_unmultiplied(60, 60, 60, 255));

    m.show(with_props(widget("image", "pic"), {{"src", std::string("icons/x.png")}}));
    m.run();
    EXPECT_EQ(fill_at(m.ui, m.rect("pic")), gui::Color32::from_unmultiplied(60, 60, 60, 255));
    m.ui.lua_ui().media.failed_sources.insert("icons/x.png");
    m.run();
    EXPECT_EQ(fill_at(m.ui, m.rect("pic")), gui::Color32::from_unmultiplied(70, 40, 40, 255));

    // Once the texture is known, under its asset name, it is drawn instead.
    m.ui.lua_ui().media.named["asset:icons/x.png"] = {{gui::TextureId::Kind::User, 5}, {32, 32}};
    // The source is still listed as failed here, so this also shows that a known texture wins over
    // that mark.
    m.run();
    ASSERT_EQ(m.images().size(), 1u);
    EXPECT_EQ(m.images()[0].texture->id, 5u);
    EXPECT_EQ(m.images()[0].rect, m.rect("pic"));
}

// The two lists run in parallel: the uv at an index belongs to the rectangle at the same index, in
// the order painted.
struct Painted {
    std::vector<gui::Rect> rects, uvs;
};

// What fitting a texture of `image` pixels into `rect` paints.
Painted fit(std::string_view mode, gui::Size image, gui::Rect rect,
            std::optional<up::SideQuad> slice = std::nullopt) {
    GameUI ui;
    // The painter needs a frame that has begun, and the shapes are read after end_frame has closed
    // it.
    ui.run_ui_frame(1.0);
    {
        gui::Painter p(ui.context(), gui::LayerId::background(), {0, 0, 1000, 1000});
        paint_texture_fit(p, {gui::TextureId::Kind::User, 1}, rect, image, mode, slice);
    }
    std::vector<gui::ClippedPrimitive> prims;
    ui.end_frame(prims);
    Painted out;
    for (const auto& clipped : ui.last_shapes())
        if (const auto* r = std::get_if<gui::shape::Rect>(&clipped.shape); r && r->texture)
            out.rects.push_back(r->rect), out.uvs.push_back(r->uv);
    return out;
}

TEST(MediaWidgets, TexturesFitTheirRect) {
    struct Case {
        const char* mode;
        gui::Size image;
        std::vector<gui::Rect> rects, uvs;
    };
    // The part of a 60-pixel tile that shows in the 40 left over at the right and bottom edges.
    const float t = 40.0f / 60;
    // A uv is x, y, width and height as shares of the texture. To cover 100 x 100, a 100 x 50
    // image is doubled to 200 x 100 and its middle half is shown, from 0.25 for 0.5. To be
    // contained it stays 50 high, with 25 free above and below. An image with no width has no
    // ratio to keep, so it is stretched.
    for (const Case& c : {
             Case{"cover", {100, 50}, {{0, 0, 100, 100}}, {{0.25f, 0, 0.5f, 1}}},
             Case{"contain", {100, 50}, {{0, 25, 100, 50}}, {{0, 0, 1, 1}}},
             Case{"stretch", {100, 50}, {{0, 0, 100, 100}}, {{0, 0, 1, 1}}},
             Case{"cover", {0, 50}, {{0, 0, 100, 100}}, {{0, 0, 1, 1}}},
             // 10,000 tiles are too many: stretched.
             Case{"tile", {1, 1}, {{0, 0, 100, 100}}, {{0, 0, 1, 1}}},
             Case{"tile",
                  {60, 60},
                  {{0, 0, 60, 60}, {60, 0, 40, 60}, {0, 60, 60, 40}, {60, 60, 40, 40}},
                  {{0, 0, 1, 1}, {0, 0, t, 1}, {0, 0, 1, t}, {0, 0, t, t}}},
         }) {
        SCOPED_TRACE(c.mode);
        const Painted p = fit(c.mode, c.image, {0, 0, 100, 100});
        EXPECT_EQ(p.rects, c.rects);
        // The sizes must agree before the loop indexes both lists.
        ASSERT_EQ(p.uvs.size(), c.uvs.size());
        for (std::size_t i = 0; i < p.uvs.size(); ++i) {
            EXPECT_NEAR(p.uvs[i].x, c.uvs[i].x, 1e-5);
            EXPECT_NEAR(p.uvs[i].width, c.uvs[i].width, 1e-5);
            EXPECT_NEAR(p.uvs[i].height, c.uvs[i].height, 1e-5);
        }
    }
}

TEST(MediaWidgets, NineSliceInsetsAreClampedToHalfTheImage) {
    const Painted p = fit("9slice", {60, 60}, {0, 0, 200, 200}, up::SideQuad{40, 40, 40, 40});
    // Insets of 30: corners keep 30 pixels, the edges and centre stretch.
    ASSERT_EQ(p.rects.size(), 9u);
    // The nine parts come row by row from the top left, so 0 and 8 are opposite corners and 4 is
    // the centre. The centre spans 200 - 2 * 30 = 140, and the last corner starts at 200 - 30 =
    // 170.
    EXPECT_EQ(p.rects[0], (gui::Rect{0, 0, 30, 30}));
    EXPECT_EQ(p.rects[4], (gui::Rect{30, 30, 140, 140}));
    EXPECT_EQ(p.rects[8], (gui::Rect{170, 170, 30, 30}));
    // Insets of 30 on both sides use up all 60 pixels, so the centre starts at 30 / 60 = 0.5 and
    // has no width of its own in the texture.
    EXPECT_NEAR(p.uvs[4].x, 0.5f, 1e-5);
    EXPECT_NEAR(p.uvs[4].width, 0.0f, 1e-5);
}

TEST(MediaWidgets, FitWordsAndCacheKeys) {
    struct Case {
        const char* text;
        SvgFitMode fit;
    };
    // Words are matched without regard to case, the alignment before "slice" does not change the
    // result, and "contain" means Meet.
    for (const Case& c : {Case{"xMidYMid slice", SvgFitMode::Slice},
                          Case{"NONE", SvgFitMode::Stretch}, Case{"fill", SvgFitMode::Stretch},
                          Case{"contain", SvgFitMode::Meet}, Case{"", SvgFitMode::Meet}}) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(svg_fit_of(c.text), c.fit);
    }
    const std::uint64_t key = svg_cache_key("<svg/>", 24, 24, "#141414", SvgFitMode::Meet);
    EXPECT_EQ(key, svg_cache_key("<svg/>", 24, 24, "#141414", SvgFitMode::Meet));
    // Each key differs from the first in one input: height, colour, fit, or a single space in the
    // markup. The markup counts as text, so two spellings of the same drawing get separate
    // rasters.
    for (std::uint64_t other : {svg_cache_key("<svg/>", 24, 25, "#141414", SvgFitMode::Meet),
                                svg_cache_key("<svg/>", 24, 24, "#ff0000", SvgFitMode::Meet),
                                svg_cache_key("<svg/>", 24, 24, "#141414", SvgFitMode::Slice),
                                svg_cache_key("<svg />", 24, 24, "#141414", SvgFitMode::Meet)})
        EXPECT_NE(key, other);
}

// The raster's pixel at (x, y): premultiplied RGBA.
std::array<int, 4> pixel(const gui::RgbaImage& image, std::uint32_t x, std::uint32_t y) {
    const std::uint8_t* p = &image.pixels.at((std::size_t{y} * image.width + x) * 4);
    return {p[0], p[1], p[2], p[3]};
}

// Changes one input at a time and counts the rasters made. The earlier ones stay cached, so the
// count and the cache size both reach 4.
TEST(MediaWidgets, SvgMarkupIsRasterisedOncePerColourSizeAndScale) {
    MediaScreen m;
    UiMedia& media = m.ui.lua_ui().media;
    auto dot = [&](const char* hex, float size) {
        return with_props(widget("svg", "dot", {{"color", colour(hex)}}),
                          {{"svg", std::string(kDot)}, {"width", size}, {"height", size}});
    };
    m.show(dot("#ff0000", 20));
    m.run();
    // The second frame shows the same svg and must find the raster of the first.
    m.run();
    ASSERT_EQ(media.rasterised, 1u);
    ASSERT_EQ(media.svg_cache.size(), 1u);
    // Refers to an entry inside the cache, and is last used before the next svg is shown.
    const SvgRaster& red = media.svg_cache.begin()->second;
    EXPECT_EQ(red.image->width, 20u);
    EXPECT_EQ(pixel(*red.image, 10, 10), (std::array<int, 4>{255, 0, 0, 255}));
    EXPECT_EQ(red.name.size(), 20u);
    ASSERT_EQ(m.images().size(), 1u);
    EXPECT_EQ(m.images()[0].texture, red.id);

    m.show(dot("#00ff00", 20));
    m.run();
    EXPECT_EQ(media.rasterised, 2u);
    m.show(dot("#00ff00", 30));  // resized
    m.run();
    EXPECT_EQ(media.rasterised, 3u);
    // The size in points stays 30, but the raster is made in pixels, so 30 * 2 = 60 needs a new
    // one.
    m.ui.set_window_size(2560, 1440);  // two pixels per point
    m.run();
    EXPECT_EQ(media.rasterised, 4u);
    EXPECT_EQ(media.svg_cache.size(), 4u);
    // Searches all entries, as nothing here fixes the order the cache keeps them in.
    bool doubled = false;
    for (const auto& [key, raster] : media.svg_cache)
        doubled |= raster.image->width == 60;
    EXPECT_TRUE(doubled);
}

TEST(MediaWidgets, SvgFitsMapTheDocumentIntoTheRaster) {
    // A 20 x 10 document into 20 x 20: meet leaves bands above and below, slice and stretch
    // fill the raster.
    const char* wide = R"(<svg xmlns="http://www.w3.org/2000/svg" width="20" height="10">)"
                       R"(<rect width="20" height="10" fill="#0000ff"/></svg>)";
    struct Case {
        SvgFitMode fit;
        int top_alpha;
    };
    // Meet keeps the scale at 1, so the drawing is 10 high with 5 empty rows on either side, and
    // row 1 is clear. Slice doubles both sides to 40 x 20 and stretch doubles the height alone, so
    // row 1 is filled. Row 10 lies inside the drawing in all three.
    for (const Case& c : {Case{SvgFitMode::Meet, 0}, Case{SvgFitMode::Slice, 255},
                          Case{SvgFitMode::Stretch, 255}}) {
        SCOPED_TRACE(int(c.fit));
        // A new cache for each case; the raster is used while it is still alive.
        UiMedia media;
        const SvgRaster* raster = svg_raster(media, wide, 20, 20, "#000000", c.fit);
        ASSERT_NE(raster, nullptr);
        EXPECT_EQ(pixel(*raster->image, 10, 1)[3], c.top_alpha);
        EXPECT_EQ(pixel(*raster->image, 10, 10), (std::array<int, 4>{0, 0, 255, 255}));
    }
}

TEST(MediaWidgets, SvgThatCannotBeDrawnIsTriedAgainAndCachesNothing) {
    MediaScreen m;
    UiMedia& media = m.ui.lua_ui().media;
    m.show(widget("svg", "none"));
    m.run();
    EXPECT_TRUE(m.images().empty());
    const char* flat = R"(<svg xmlns="http://www.w3.org/2000/svg" width="0" height="10"/>)";
    // The first document parses but has no width to scale from, and the second is not valid
    // markup.
    for (const char* markup : {flat, "<not svg"}) {
        m.show(with_props(widget("svg", "bad"), {{"svg", std::string(markup)}}));
        m.run();
        // A second frame meets the same failure with nothing remembered from the first. The
        // counter stays at 0 because failed attempts are not counted.
        m.run();
        EXPECT_TRUE(m.images().empty());
        EXPECT_TRUE(media.svg_cache.empty());
        EXPECT_EQ(media.rasterised, 0u);
    }
}

TEST(MediaWidgets, AFullCacheIsEmptiedOnTheNextMiss) {
    UiMedia media;
    // Each width makes a different key, so the loop adds one entry per step and ends with the
    // cache exactly full.
    for (std::uint32_t size = 1; size <= UiMedia::svg_cache_limit; ++size)
        ASSERT_NE(svg_raster(media, kDot, size, 1, "#000000", SvgFitMode::Stretch), nullptr);
    EXPECT_EQ(media.svg_cache.size(), UiMedia::svg_cache_limit);
    ASSERT_NE(svg_raster(media, kDot, 1, 1, "#000000", SvgFitMode::Stretch), nullptr);  // a hit
    EXPECT_EQ(media.svg_cache.size(), UiMedia::svg_cache_limit);
    // The new height is a miss on a full cache, so all entries go and the new one is stored alone.
    // A reference to a cached raster therefore does not outlive such a miss.
    ASSERT_NE(svg_raster(media, kDot, 1, 2, "#000000", SvgFitMode::Stretch), nullptr);
    EXPECT_EQ(media.svg_cache.size(), 1u);
}

TEST(MediaWidgets, AViewportShowsItsRenderTargetAndRecordsWhereAndWhetherHovered) {
    MediaScreen m;
    m.show(widget("viewport", "view", {{"height", 80.0f}}));
    m.run();
    const gui::Rect r = m.rect("view");
    EXPECT_FLOAT_EQ(r.width, 300);  // all the width there is
    // Until a texture is known under the target's name, the viewport is a dark fill.
    EXPECT_EQ(fill_at(m.ui, r), gui::Color32::from_unmultiplied(20, 20, 20, 255));
    ASSERT_TRUE(m.ui.lua_ui().media.viewports.contains("view"));
    // The widget names no target, so this is the default.
    EXPECT_EQ(m.ui.lua_ui().media.viewports.at("view").render_target, "main");
    EXPECT_FALSE(m.ui.lua_ui().media.viewports.at("view").hovered);

    m.ui.lua_ui().media.named["main"] = {{gui::TextureId::Kind::User, 9}, {640, 360}};
    // The pointer moves before the frame runs, so that pass can see it over the viewport. The
    // rectangle from the first frame still holds, as the layout has not changed.
    m.ui.pointer_move(r.x + 10, r.y + 10);
    m.run();
    ASSERT_EQ(m.images().size(), 1u);
    EXPECT_EQ(m.images()[0].texture->id, 9u);
    EXPECT_EQ(m.images()[0].rect, r);
    // Points into the records, which the next pass replaces, so it is not used after the run
    // below.
    const ViewportRecord& record = m.ui.lua_ui().media.viewports.at("view");
    EXPECT_TRUE(record.hovered);
    EXPECT_EQ(record.rect, r);

    // Only the viewports of the last pass are recorded.
    m.show(widget("label", "other"));
    m.run();
    EXPECT_TRUE(m.ui.lua_ui().media.viewports.empty());
}

class SvgOverlayTest : public GpuTest {};

TEST_F(SvgOverlayTest, TheOverlayUploadsTheRastersItDraws) {
    if (!device) GTEST_SKIP();
    MediaScreen m;
    m.show(with_props(widget("svg", "dot", {{"color", colour("#ff0000")}}),
                      {{"svg", std::string(kDot)}, {"width", 20.0f}, {"height", 20.0f}}));
    // Set before the frame runs, so that layout and scale match the 160 x 100 target painted
    // below.
    m.ui.set_window_size(160, 100);
    Frame f = m.run();
    UiOverlay overlay;
    // The glyph atlas and the svg images are handed over before paint, because the primitives
    // refer to their textures. Both are taken after the frame, as running it is what makes the
    // raster.
    overlay.update_atlas(m.ui.context().fonts()->take_atlas_delta());
    overlay.set_images(m.ui.lua_ui().media.svg_images());
    // CopySrc is there for read_texture, which copies out of this texture.
    auto texture = gpu::create_texture(
        device, {.label = "svg_target",
                 .size = {160, 100, 1},
                 .format = gpu::TextureFormat::RGBA8Unorm,
                 .usage = gpu::TextureUsage::RenderAttachment | gpu::TextureUsage::CopySrc});
    ASSERT_TRUE(texture) << texture.error();
    auto view = gpu::create_texture_view(*texture);
    ASSERT_TRUE(view) << view.error();
    auto encoder = gpu::create_command_encoder(device);
    auto painted = overlay.paint(device, encoder, *view, gpu::TextureFormat::RGBA8Unorm, 160, 100,
                                 m.ui.pixels_per_point(), f.primitives);
    ASSERT_TRUE(painted) << painted.error();
    // The drawing is submitted before read_texture submits its copy to the same queue, so the copy
    // sees the finished picture.
    auto commands = gpu::finish(encoder);
    ASSERT_TRUE(commands && gpu::queue_submit(queue, *commands));
    const auto image = read_texture(*texture, 160, 100);
    const gui::Rect r = m.rect("dot");
    // Points are used as pixel positions here, which finds the middle of the dot at one pixel per
    // point.
    const auto centre = at(image, 160, int(r.x + r.width / 2), int(r.y + r.height / 2));
    EXPECT_EQ(centre, (std::array<int, 4>{255, 0, 0, 255}));
}

}  // namespace
}  // namespace vorn::ui
