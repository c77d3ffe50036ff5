// The UI drawn over a target that already holds an image, read back: what the UI paints, what
// it leaves, and the glyphs a painter made for a new target size starts with.

#include "vorn_ui/ui_overlay.hpp"

#include "gpu_test_fixture.hpp"
#include "ui_test_support.hpp"

namespace vorn::ui {
namespace {

using namespace vorn::ui::test_support;

class UiOverlayTest : public GpuTest {
  protected:
    struct Target {
        gpu::Texture texture;
        gpu::TextureView view;
        std::uint32_t width, height;
    };

    Target target(std::uint32_t width, std::uint32_t height) {
        auto texture = gpu::create_texture(
            device, {.label = "overlay_target",
                     .size = {width, height, 1},
                     .format = gpu::TextureFormat::RGBA8Unorm,
                     .usage = gpu::TextureUsage::RenderAttachment | gpu::TextureUsage::CopySrc});
        EXPECT_TRUE(texture) << texture.error();
        auto view = gpu::create_texture_view(*texture);
        EXPECT_TRUE(view) << view.error();
        return {*texture, *view, width, height};
    }

    // One UI frame at the target's size, drawn over it.
    std::vector<std::uint8_t> draw(const Target& t) {
        ui.set_window_size(float(t.width), float(t.height));
        Frame f = frame(ui, now += 0.1);
        overlay.update_atlas(ui.context().fonts()->take_atlas_delta());
        auto encoder = gpu::create_command_encoder(device);
        auto painted = overlay.paint(device, encoder, t.view, gpu::TextureFormat::RGBA8Unorm,
                                     t.width, t.height, ui.pixels_per_point(), f.primitives);
        EXPECT_TRUE(painted) << painted.error();
        auto commands = gpu::finish(encoder);
        EXPECT_TRUE(commands && gpu::queue_submit(queue, *commands));
        return read_texture(t.texture, t.width, t.height);
    }

    // Pixels inside `r` that are not the panel's fill: the caption's glyphs.
    static int glyph_pixels(const std::vector<std::uint8_t>& image, std::uint32_t width,
                            const gui::Rect& r) {
        int count = 0;
        for (int y = int(r.y); y < int(r.y + r.height); ++y)
            for (int x = int(r.x); x < int(r.x + r.width); ++x)
                if (at(image, width, x, y)[0] > 0x80) ++count;
        return count;
    }

    void SetUp() override {
        GpuTest::SetUp();
        auto tree = std::make_shared<up::WidgetTree>();
        up::Widget caption = widget("label", "caption", {{"color", colour("#ffffff")}});
        caption.props.set("text", std::string("WWWW"));
        tree->root = widget("panel", "box",
                            {{"width", 100.0f},
                             {"height", 60.0f},
                             {"padding", 8.0f},
                             {"background", colour("#0000ff")}},
                            {caption});
        ui.register_screen("hud", tree, std::nullopt);
    }

    GameUI ui;
    UiOverlay overlay;
    double now = 1.0;
};

TEST_F(UiOverlayTest, DrawsOverTheTargetAndANewSizeStartsWithEveryGlyph) {
    if (!device) GTEST_SKIP();
    const Target big = target(320, 200);
    std::vector<std::uint8_t> image = draw(big);
    EXPECT_EQ(at(image, 320, 50, 50), (std::array<int, 4>{0, 0, 255, 255}));  // the panel
    EXPECT_EQ(at(image, 320, 200, 150), (std::array<int, 4>{0, 0, 0, 0}));    // left as it was
    const gui::Rect caption = ui.last_frame_widgets().at("caption").rect;
    const int glyphs = glyph_pixels(image, 320, caption);
    EXPECT_GT(glyphs, 20);

    // A resized target gets the entry of its size; the old one goes.
    const Target small = target(160, 100);
    (void)draw(small);
    EXPECT_EQ(overlay.painter_count(), 1u);
    // Back at the first size the new painter has the atlas without any glyph being added.
    image = draw(target(320, 200));
    EXPECT_EQ(overlay.painter_count(), 1u);
    EXPECT_EQ(glyph_pixels(image, 320, caption), glyphs);
}

// One window drawn alone into a texture of its own: at the target's corner whatever its
// position, even on a hidden screen, moved by the offset, and nothing for an unknown window.
TEST_F(UiOverlayTest, AWindowIsCapturedAloneAtTheTargetsCorner) {
    if (!device) GTEST_SKIP();
    auto tree = std::make_shared<up::WidgetTree>();
    up::Widget win = widget(
        "area", "win", {{"width", 40.0f}, {"height", 30.0f}, {"background", colour("#ff0000")}});
    win.props.set("pos", std::array<float, 2>{500, 400});
    tree->root = win;
    ui.register_screen("inventory", tree, std::nullopt);  // never shown
    (void)frame(ui, now += 0.1);

    const Target t = target(64, 48);
    WindowTarget request{"inventory", "win",  &t.view, gpu::TextureFormat::RGBA8Unorm, 64, 48,
                         0.0f,        {0, 0}, true};
    ASSERT_TRUE(overlay.render_window_to_target(ui, device, queue, request));
    std::vector<std::uint8_t> image = read_texture(t.texture, 64, 48);
    EXPECT_EQ(at(image, 64, 5, 5), (std::array<int, 4>{255, 0, 0, 255}));
    EXPECT_EQ(at(image, 64, 60, 44), (std::array<int, 4>{0, 0, 0, 0}));

    request.offset = {10, 20};
    ASSERT_TRUE(overlay.render_window_to_target(ui, device, queue, request));
    image = read_texture(t.texture, 64, 48);
    EXPECT_EQ(at(image, 64, 5, 5), (std::array<int, 4>{0, 0, 0, 0}));
    EXPECT_EQ(at(image, 64, 15, 25), (std::array<int, 4>{255, 0, 0, 255}));
    EXPECT_EQ(overlay.window_capture_count(), 1u);  // the same pair keeps its entry

    request.window = "nowhere";
    EXPECT_FALSE(overlay.render_window_to_target(ui, device, queue, request));
    EXPECT_EQ(overlay.window_capture_count(), 1u);
}

// A whole screen into a target: a context per screen name whose first draw runs one pass more,
// the target cleared first, two pixels per point on a 2560-pixel target; an unknown screen or an
// empty target draws nothing.
TEST_F(UiOverlayTest, AWholeScreenIsDrawnIntoATargetOfItsOwnClearedFirst) {
    if (!device) GTEST_SKIP();
    (void)frame(ui, now += 0.1);
    const Target t = target(2560, 40);
    ScreenTarget request{"hud", &t.view, gpu::TextureFormat::RGBA8Unorm, 2560, 40};
    ASSERT_TRUE(overlay.render_screen_to_target(ui, device, queue, request));
    EXPECT_EQ(overlay.screen_target_passes("hud"), 2u);
    ASSERT_TRUE(overlay.render_screen_to_target(ui, device, queue, request));
    EXPECT_EQ(overlay.screen_target_passes("hud"), 3u);
    std::vector<std::uint8_t> image = read_texture(t.texture, 2560, 40);
    EXPECT_EQ(at(image, 2560, 4, 4), (std::array<int, 4>{0, 0, 255, 255}));
    EXPECT_EQ(at(image, 2560, 195, 4), (std::array<int, 4>{0, 0, 255, 255}));  // 100 points
    EXPECT_EQ(at(image, 2560, 205, 4), (std::array<int, 4>{0, 0, 0, 0}));

    request.screen = "nowhere";
    EXPECT_FALSE(overlay.render_screen_to_target(ui, device, queue, request));
    request.screen = "hud";
    request.width = 0;
    EXPECT_FALSE(overlay.render_screen_to_target(ui, device, queue, request));
    EXPECT_EQ(overlay.screen_target_passes("nowhere"), 0u);
}

// The overlay's own pass: only the screens whose render layers meet the mask, over what the
// target holds, at the main UI's width in points.
TEST_F(UiOverlayTest, TheLayerPassDrawsOnlyTheScreensItsMaskSelects) {
    if (!device) GTEST_SKIP();
    auto tree = std::make_shared<up::WidgetTree>();
    up::Widget far = widget(
        "area", "far", {{"width", 20.0f}, {"height", 20.0f}, {"background", colour("#ff0000")}});
    far.props.set("pos", std::array<float, 2>{120, 70});
    tree->root = far;
    ui.register_screen("motion", tree, std::nullopt);
    ui.set_screen_render_layer("motion", 1u << 5);
    ui.set_window_size(160, 100);  // 160 points wide
    (void)frame(ui, now += 0.1);

    const Target t = target(320, 200);  // two pixels a point
    LayerTarget request{&t.view, gpu::TextureFormat::RGBA8Unorm, 320, 200, 0xFFFFFFDFu};
    ASSERT_TRUE(overlay.render_layers_to_target(ui, device, queue, request));
    std::vector<std::uint8_t> image = read_texture(t.texture, 320, 200);
    EXPECT_EQ(at(image, 320, 150, 50), (std::array<int, 4>{0, 0, 255, 255}));  // 100 pt wide
    EXPECT_EQ(at(image, 320, 260, 160), (std::array<int, 4>{0, 0, 0, 0}));     // bit 5 left out

    // Bit 5 alone draws the other screen, and keeps the panel drawn before.
    request.layer_mask = 1u << 5;
    ASSERT_TRUE(overlay.render_layers_to_target(ui, device, queue, request));
    image = read_texture(t.texture, 320, 200);
    EXPECT_EQ(at(image, 320, 260, 160), (std::array<int, 4>{255, 0, 0, 255}));
    EXPECT_EQ(at(image, 320, 150, 50), (std::array<int, 4>{0, 0, 255, 255}));

    // A hidden screen, a mask nobody uses and an empty target submit nothing.
    ui.hide_screen("motion");
    EXPECT_FALSE(overlay.render_layers_to_target(ui, device, queue, request));
    request.layer_mask = 1u << 9;
    EXPECT_FALSE(overlay.render_layers_to_target(ui, device, queue, request));
    request.layer_mask = 0xFFFFFFFFu;
    request.width = 0;
    EXPECT_FALSE(overlay.render_layers_to_target(ui, device, queue, request));
}

// Camera targets of other sizes and formats than each other keep a painter each, drawn in turn
// frame after frame, and window captures filling their own limit push none of them out.
TEST_F(UiOverlayTest, EachLayerTargetKeepsItsPainterWhateverElseIsDrawn) {
    if (!device) GTEST_SKIP();
    (void)frame(ui, now += 0.1);
    const Target wide = target(320, 200), small = target(160, 100);
    auto bgra = gpu::create_texture(device, {.label = "bgra",
                                             .size = {320, 200, 1},
                                             .format = gpu::TextureFormat::BGRA8Unorm,
                                             .usage = gpu::TextureUsage::RenderAttachment});
    ASSERT_TRUE(bgra);
    auto bgra_view = gpu::create_texture_view(*bgra);
    ASSERT_TRUE(bgra_view);
    const LayerTarget requests[] = {
        {&wide.view, gpu::TextureFormat::RGBA8Unorm, 320, 200, 0xFFFFFFFFu},
        {&small.view, gpu::TextureFormat::RGBA8Unorm, 160, 100, 0xFFFFFFFFu},
        {&*bgra_view, gpu::TextureFormat::BGRA8Unorm, 320, 200, 0xFFFFFFFFu}};
    for (int round = 0; round < 2; ++round)
        for (const LayerTarget& request : requests)
            ASSERT_TRUE(overlay.render_layers_to_target(ui, device, queue, request));
    EXPECT_EQ(overlay.layer_target_count(), 3u);

    const Target tiny = target(8, 8);
    for (std::size_t i = 0; i <= max_window_captures; ++i) {
        auto tree = std::make_shared<up::WidgetTree>();
        tree->root = widget("area", "win", {{"width", 8.0f}, {"height", 8.0f}});
        const std::string screen = "capture" + std::to_string(i);
        ui.register_screen(screen, tree, std::nullopt);
        (void)overlay.render_window_to_target(
            ui, device, queue, {screen, "win", &tiny.view, gpu::TextureFormat::RGBA8Unorm, 8, 8});
    }
    EXPECT_EQ(overlay.window_capture_count(), max_window_captures);
    EXPECT_EQ(overlay.layer_target_count(), 3u);
}

}  // namespace
}  // namespace vorn::ui
