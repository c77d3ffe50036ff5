// Textures the script UI draws by name: the world's render targets, cached textures the screens
// name and the game viewport's target, registered with the overlay and drawn by the widgets.

#include "vorn_engine/ui_textures.hpp"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <stb/stb_image.h>
#include <gpu/gpu.hpp>
#include <vorn_engine/engine_services.hpp>
#include <vorn_engine/input_resource.hpp>
#include <vorn_engine/renderer.hpp>
#include <vorn_engine/renderer_state.hpp>
#include <vorn_engine/texture_cache.hpp>
#include <vorn_engine/ui_commands.hpp>
#include <vorn_engine/ui_frame.hpp>
#include <vorn_log/ring.hpp>
#include <vorn_scripting/ffi_callbacks/rendering_table.hpp>
#include <vorn_ui/game_ui.hpp>
#include <vorn_ui/lua_ui.hpp>
#include <vorn_ui_protocol/colors.hpp>

#include <chrono>
#include <cstdlib>
#include <map>

#include <nlohmann/json.hpp>
#include <thread>

namespace vorn::engine {
namespace {

namespace up = ui_protocol;

// A path gives the same pair with or without its "asset:" prefix: the key loses the prefix and the
// UI name carries it. A "runtime:" name passes through unchanged on both sides, while a "color:"
// spec stays bare as a key but gains "asset:" as a UI name. That is why the drawing case further
// down looks up "asset:color:1,0,0" for a widget whose src is "color:1,0,0".
TEST(UiTextureNames, ScreensNamesMapToCacheKeysAndUiNames) {
    struct Case {
        const char* referenced;
        const char* key;
        const char* ui_name;
    };
    const Case cases[] = {
        {"asset:icons/a.png", "icons/a.png", "asset:icons/a.png"},
        {"icons/a.png", "icons/a.png", "asset:icons/a.png"},
        {"runtime:thumb", "runtime:thumb", "runtime:thumb"},
        {"color:1,0,0", "color:1,0,0", "asset:color:1,0,0"},
    };
    for (const Case& c : cases) {
        const UiTextureName name = ui_texture_name(c.referenced);
        EXPECT_EQ(name.key, c.key) << c.referenced;
        EXPECT_EQ(name.ui_name, c.ui_name) << c.referenced;
    }
}

TEST(UiGameViewportPick, TheFirstWidgetShowingMainSizedToWholePixels) {
    using V = ui::ViewportRecord;
    // The record for "minimap" is passed over because of its target, not its place in the list.
    // The picked size is rounded to the nearest pixel, so 99.6 by 50.2 becomes 100 by 50. The rect
    // stays unrounded and holds corners rather than a size: its third value is 10 + 99.6 = 109.6.
    auto picked = pick_game_viewport(
        {V{"b", "main", {10, 20, 99.6f, 50.2f}, false}, V{"a", "minimap", {0, 0, 10, 10}, false}});
    ASSERT_TRUE(picked);
    EXPECT_EQ(picked->widget, "b");
    EXPECT_EQ(picked->target, "main");
    EXPECT_EQ(picked->width, 100u);
    EXPECT_EQ(picked->height, 50u);
    EXPECT_EQ(picked->rect[2], 109.6f);

    // Both sides would round to 0 here (0.4 and 0), so the pick has to raise each to 1; a
    // zero-sized target could not be created.
    picked = pick_game_viewport({V{"thin", "", {0, 0, 0.4f, 0}, false}});
    ASSERT_TRUE(picked);
    EXPECT_EQ(picked->target, "main");  // unnamed shows the game
    EXPECT_EQ(picked->width, 1u);
    EXPECT_EQ(picked->height, 1u);
    // With no record showing the game there is no pick at all, rather than a fallback to whichever
    // viewport comes first.
    EXPECT_FALSE(pick_game_viewport({V{"a", "minimap", {0, 0, 5, 5}, false}}));
}

TEST(UiBackgroundMaterial, TheBlockSizeAndTextureSlotsComeFromTheShader) {
    // The expected 48 bytes follow from WGSL's uniform layout: tint takes bytes 0 to 15, glow 16
    // to 31 and speed 32 to 35, and the struct's size is rounded up to its 16-byte alignment.
    // Adding a field here changes the expected size only when it crosses that rounding.
    const char* with_two = R"(
struct VornMaterial { tint: vec4<f32>, glow: vec4<f32>, speed: f32 };
@group(1) @binding(0) var<uniform> material: VornMaterial;
@group(1) @binding(1) var noise: texture_2d<f32>;
@group(1) @binding(2) var noise_sampler: sampler;
@group(1) @binding(3) var ramp: texture_2d<f32>;
@group(1) @binding(4) var ramp_sampler: sampler;
@fragment fn fs_main(@location(0) uv: vec2<f32>) -> @location(0) vec4<f32> {
    return textureSample(noise, noise_sampler, uv) * textureSample(ramp, ramp_sampler, uv)
        * material.tint + material.glow * material.speed;
})";
    struct Case {
        const char* source;
        std::size_t bytes;
        std::vector<std::string> slots;
    } cases[] = {
        {with_two, 48, {"noise", "ramp"}},
        // No material group: nothing to fill, the renderer's 16 zero bytes stand.
        {"@fragment fn fs_main() -> @location(0) vec4<f32> { return vec4<f32>(1.0); }", 0, {}},
        // A shader that does not compile is left to the GPU layer's report.
        {"@group(1) @binding(0) var<uniform> m: Missing;", 0, {}},
    };
    for (const Case& c : cases) {
        const BackgroundMaterial material = background_material(c.source);
        EXPECT_EQ(material.uniforms.size(), c.bytes) << c.source;
        // The block must start zeroed. For the two sources with no block the vector is empty and
        // this holds trivially, so the size check above is what tells those cases apart.
        EXPECT_TRUE(std::all_of(material.uniforms.begin(), material.uniforms.end(),
                                [](std::byte b) { return b == std::byte{0}; }));
        // Slots carry the names of the texture variables in binding order; the samplers paired
        // with them are not listed.
        EXPECT_EQ(material.texture_slots, c.slots) << c.source;
    }
}

// Side of the square output in pixels. It is also the row stride in the pixel offsets below, so
// the renderer setup and the readback have to share it.
constexpr std::uint32_t kSide = 256;

// Sizes go in as inline style, so a widget's expected size in pixels can be read straight from the
// call that makes it.
up::Widget widget(const char* type, const char* id, float width, float height) {
    up::Widget w;
    w.widget_type = up::WidgetKind::from_type_string(type);
    w.id = id;
    w.inline_style.properties = {{"width", width}, {"height", height}};
    return w;
}

// GoogleTest builds a new fixture object for each case, so the renderer, texture cache, UI state
// and clock start fresh every time, and only the static device carries over. Within a case they
// persist from frame to frame, which the cases about re-made, released and resized targets depend
// on.
class UiTextures : public ::testing::Test {
  protected:
    // One device for the suite (making one costs more than a case); each case draws with a
    // renderer of its own.
    static void SetUpTestSuite() {
        // Loads Mesa's software Vulkan driver and, through RTLD_NODELETE, keeps it mapped until
        // the process ends. The result is ignored: where the library is absent, setup goes on to
        // ask for whatever adapter there is.
        dlopen("libvulkan_lvp.so", RTLD_NOW | RTLD_NODELETE);
        gpu_instance(false);
        std::string error;
        auto adapter = request_adapter(&error);
        ASSERT_TRUE(adapter) << error;
        DeviceBundle bundle;
        RenderError render_error;
        ASSERT_TRUE(create_gpu_device(*adapter, "Headless Device", &bundle, &render_error))
            << render_error.text;
        device_ = bundle.device;
    }
    // The static would otherwise hold its reference until static destruction at process exit; the
    // cases' renderers are already gone by now.
    static void TearDownTestSuite() { device_.reset(); }
    void SetUp() override {
        // A fatal assertion in SetUpTestSuite returns from that function alone and leaves device_
        // null, so this check has to come before the dereference below.
        ASSERT_TRUE(device_);
        RendererSetup setup;
        setup.device = device_;
        setup.target.width = kSide;
        setup.target.height = kSide;
        setup.headless_texture =
            create_headless_target(*device_, kSide, kSide, &setup.headless_view);
        RenderError render_error;
        ASSERT_TRUE(renderer_new(setup, &renderer_, &render_error))
            << render_error_debug(render_error);
    }
    void TearDown() override {
        // TearDown also runs after a SetUp that failed, when there may be no renderer, hence the
        // null checks. The poll has to happen here, while the renderer is still alive, since the
        // members are destroyed afterwards.
        if (renderer_ && renderer_->state) gpu::poll(renderer_->state->device, true);
    }

    // Each call registers a new tree under the same screen name, "hud", replacing what the case
    // showed before. The root is taken by value, so later edits to the caller's widget change
    // nothing on screen until show is called again.
    void show(up::Widget root) {
        auto tree = std::make_shared<up::WidgetTree>();
        tree->root = std::move(root);
        scripting::UiCommand c;
        c.kind = scripting::UiCommandKind::RegisterScreen;
        c.target = "hud";
        c.tree = std::move(tree);
        apply_ui_commands(ui_, {c});
    }

    // A target filled with one colour.
    void fill_target(const std::string& name, std::uint32_t side, gpu::Color colour) {
        RendererState& state = *renderer_->state;
        // Calling this again for an existing name with another side is how a case gets a target
        // re-made at a new size.
        auto made = ensure_offscreen_target(textures_, state.device, name, side, side, std::nullopt,
                                            gpu::TextureFormat::RGBA8Unorm, nullptr);
        ASSERT_TRUE(made) << made.error();
        auto encoder = gpu::create_command_encoder(state.device);
        gpu::RenderPassDescriptor rp;
        // The view is looked up only after the target has been ensured, because re-making a target
        // can replace the view stored under its name.
        rp.color_attachments.push_back({textures_.offscreen_targets.at(name).color_view, nullptr,
                                        gpu::LoadOp::Clear, gpu::StoreOp::Store, colour});
        // The clear is part of the pass itself, so a pass that is ended at once, with no draws, is
        // enough to fill the target.
        gpu::begin_render_pass(encoder, rp).end();
        auto commands = gpu::finish(encoder);
        ASSERT_TRUE(commands);
        ASSERT_TRUE(gpu::queue_submit(state.queue, *commands));
    }

    // A UI frame over a renderer frame; the output's pixels.
    std::vector<std::uint8_t> frame() {
        // The order matters: targets are registered first so the UI pass can resolve their names,
        // the UI is then prepared, and the renderer draws it last. The clock moves 0.1 per frame,
        // so the first frame runs at 1.1.
        register_frame_textures(ui_, renderer_.get(), &textures_);
        (void)prepare_ui_frame(ui_, renderer_.get(), nullptr, now_ += 0.1);
        FrameSources sources;
        sources.targets = &textures_;
        auto drawn =
            renderer_frame(*renderer_, RenderScene{}, FrameRenderParams{}, nullptr, sources);
        // Fatal assertions cannot be used in a function that returns a value, so failures are
        // recorded with EXPECT and an empty vector tells the caller there is no image.
        EXPECT_TRUE(drawn) << (drawn ? "" : drawn.error());
        auto pixels = read_output_pixels(*renderer_);
        EXPECT_TRUE(pixels) << (pixels ? "" : pixels.error());
        return pixels ? *pixels : std::vector<std::uint8_t>{};
    }

    // Uses the widget's layout position directly as a pixel position, which holds only while one
    // point is one pixel on this output. The id must belong to a widget of the last frame. Pixels
    // are four bytes each in tightly packed rows, and the alpha is left out.
    std::array<int, 3> centre_of(const std::vector<std::uint8_t>& image, const char* id) {
        const gui::Rect rect = ui_.game_ui->last_frame_widgets().at(id).rect;
        const auto x = std::size_t(rect.center().x), y = std::size_t(rect.center().y);
        const std::uint8_t* p = &image.at((y * kSide + x) * 4);
        return {p[0], p[1], p[2]};
    }

    static inline std::shared_ptr<GpuDevice> device_;
    std::shared_ptr<Renderer> renderer_;
    TextureCacheResource textures_;
    UIResource ui_;
    double now_ = 1;
};

// The tolerance of 3 per channel absorbs rounding: a shader's 0.5 may be stored as 127 or 128, and
// either matches an expected 128.
bool near(std::array<int, 3> c, int r, int g, int b) {
    return std::abs(c[0] - r) <= 3 && std::abs(c[1] - g) <= 3 && std::abs(c[2] - b) <= 3;
}

TEST_F(UiTextures, RenderTargetsAndCachedTexturesAreDrawnByTheirWidgets) {
    fill_target("minimap", 32, {0, 1, 0, 1});
    up::Widget root = widget("vertical", "root", 200, 200);
    up::Widget map = widget("viewport", "map", 80, 60);
    // The two widgets find their textures by different routes: the viewport names a render target
    // through renderTarget, while the image names a cache source through src.
    map.props.set("renderTarget", std::string("minimap"));
    up::Widget swatch = widget("image", "swatch", 40, 40);
    swatch.props.set("src", std::string("color:1,0,0"));
    root.children = {map, swatch};
    show(root);

    auto image = frame();
    ASSERT_FALSE(image.empty());
    EXPECT_TRUE(near(centre_of(image, "map"), 0, 255, 0));
    EXPECT_TRUE(near(centre_of(image, "swatch"), 255, 0, 0));
    EXPECT_TRUE(ui_texture_id(ui_, "asset:color:1,0,0"));

    // A colour that cannot be made warns once, not every frame.
    int warnings = 0;
    // The listener counts into a local by reference, so it must be removed before the case
    // returns.
    log::set_log_listener([&](const log::LogEntry& entry) {
        if (entry.message.find("color spec 'color:#f00'") != std::string::npos) ++warnings;
    });
    // The spec form used elsewhere in this case is three comma-separated numbers, and "#f00" is
    // not one. Two frames are drawn with it, so a warning repeated each frame would count 2.
    swatch.props.set("src", std::string("color:#f00"));
    root.children = {map, swatch};
    show(root);
    (void)frame();
    (void)frame();
    log::set_log_listener(nullptr);
    EXPECT_EQ(warnings, 1);
    swatch.props.set("src", std::string("color:1,0,0"));
    root.children = {map, swatch};
    show(root);

    // A target re-made at another size is shown at once, under the same id.
    const auto id = ui_texture_id(ui_, "minimap");
    // Both the size and the colour change: a widget still bound to the old texture would show
    // green, and a new registration would show up as a different id.
    fill_target("minimap", 64, {0, 0, 1, 1});
    image = frame();
    EXPECT_TRUE(near(centre_of(image, "map"), 0, 0, 255));
    EXPECT_EQ(ui_texture_id(ui_, "minimap"), id);

    // A released target leaves the UI: its widget says it is missing.
    ASSERT_TRUE(release_render_target(textures_, "minimap"));
    image = frame();
    EXPECT_FALSE(ui_texture_id(ui_, "minimap"));
    // Only the absence of the old blue is checked, so the look of the missing-texture notice can
    // change without breaking this case.
    EXPECT_FALSE(near(centre_of(image, "map"), 0, 0, 255));
}

TEST_F(UiTextures, TheGameViewportTargetFollowsItsWidget) {
    up::Widget root = widget("vertical", "root", 200, 200);
    // No renderTarget is set, so the widget shows "main", the game's own target.
    root.children = {widget("viewport", "game", 120, 90)};
    show(root);
    (void)frame();
    const auto& viewport = ui_game_viewport(ui_);
    ASSERT_TRUE(viewport);
    EXPECT_EQ(viewport->widget, "game");
    EXPECT_EQ(viewport->width, 120u);
    EXPECT_EQ(viewport->height, 90u);
    // The UI pass decides the size and the renderer's game target already has it after the same
    // single frame. The resize below is checked after one frame as well.
    EXPECT_EQ(renderer_->state->game_targets.width, 120u);
    EXPECT_TRUE(ui_texture_id(ui_, "main"));
    EXPECT_TRUE(ui_.game_ui->lua_ui().media.named.contains("main"));

    root.children = {widget("viewport", "game", 60, 30)};
    show(root);
    (void)frame();
    EXPECT_EQ(renderer_->state->game_targets.width, 60u);
    EXPECT_EQ(renderer_->state->game_targets.height, 30u);

    // Without a viewport widget the pick must be cleared, not left at the last size seen.
    root.children.clear();
    show(root);
    (void)frame();
    EXPECT_FALSE(ui_game_viewport(ui_));
}

// The scene is drawn into the game target, not the output: the widget showing "main" shows the
// scene's clear colour, and around it the output holds only the UI over black.
TEST_F(UiTextures, TheGameIsDrawnIntoItsViewportWidget) {
    up::Widget root = widget("vertical", "root", 200, 200);
    root.children = {widget("viewport", "game", 120, 90), widget("panel", "below", 40, 40)};
    show(root);
    // A screen-sized target follows the view being drawn: the widget's, not the output's.
    textures_.screen_sized["half"] = ScreenSizedTarget{std::nullopt, 0.5f};
    // The 8 by 8 size is only a starting value. At a factor of 0.5 the target should become 60
    // wide while the 120-wide widget is the view, and 128 once the 256-wide output is.
    ASSERT_TRUE(ensure_offscreen_target(textures_, renderer_->state->device, "half", 8, 8,
                                        std::nullopt, gpu::TextureFormat::RGBA8Unorm, nullptr));
    FrameRenderParams params;
    params.clear_color = {0.0f, 1.0f, 0.0f, 1.0f};
    // Captures params by reference, so the mode and size chosen for the latest frame can be
    // checked after the call.
    auto game_frame = [&](bool shown) {
        register_frame_textures(ui_, renderer_.get(), &textures_);
        (void)prepare_ui_frame(ui_, renderer_.get(), nullptr, now_ += 0.1);
        // Runs between the UI pass and the draw: it writes the mode and target size into params,
        // which renderer_frame then obeys.
        choose_target_mode(params, *renderer_->state, shown);
        FrameSources sources;
        sources.targets = &textures_;
        auto drawn = renderer_frame(*renderer_, RenderScene{}, params, nullptr, sources);
        EXPECT_TRUE(drawn) << (drawn ? "" : drawn.error());
        EXPECT_TRUE(drawn && drawn->presented);
        auto pixels = read_output_pixels(*renderer_);
        EXPECT_TRUE(pixels) << (pixels ? "" : pixels.error());
        return pixels ? *pixels : std::vector<std::uint8_t>{};
    };
    (void)game_frame(true);  // the first frame sizes the target; the second shows it
    auto image = game_frame(true);
    ASSERT_FALSE(image.empty());
    EXPECT_EQ(params.target_mode, RenderTargetMode::Viewport);
    EXPECT_EQ(params.target_width, 120u);
    EXPECT_EQ(renderer_->main_viewport_size, (std::array<std::uint32_t, 2>{120, 90}));
    EXPECT_TRUE(near(centre_of(image, "game"), 0, 255, 0));
    // Pixel (254, 254) lies outside the 200-point root, so it shows what is behind the UI: black
    // while the game goes to its widget, and the scene's clear colour when it is drawn directly.
    const std::uint8_t* corner = &image.at(((kSide - 2) * kSide + kSide - 2) * 4);
    EXPECT_TRUE(near({corner[0], corner[1], corner[2]}, 0, 0, 0));
    auto target =
        read_texture_pixels(*renderer_->state, renderer_->state->game_targets.color.texture);
    ASSERT_TRUE(target) << target.error();
    // The target has its own row stride of 120, not the output's. Row 45, column 60 is the middle
    // of 120 by 90, at byte (45 * 120 + 60) * 4 = 21840.
    const std::uint8_t* inside = &target->at((45 * 120 + 60) * 4);
    EXPECT_TRUE(near({inside[0], inside[1], inside[2]}, 0, 255, 0));
    EXPECT_EQ(textures_.offscreen_targets.at("half").width, 60u);

    // Without the viewport the scene fills the output again.
    image = game_frame(false);
    EXPECT_EQ(params.target_mode, RenderTargetMode::Direct);
    corner = &image.at(((kSide - 2) * kSide + kSide - 2) * 4);
    EXPECT_TRUE(near({corner[0], corner[1], corner[2]}, 0, 255, 0));
    EXPECT_EQ(textures_.offscreen_targets.at("half").width, kSide / 2);
}

// Under a render scale the game target is drawn at the scaled size of its widget, and the
// widget stretches it over its whole rectangle.
TEST_F(UiTextures, UnderARenderScaleTheGameIsDrawnSmallerAndFillsItsWidget) {
    up::Widget root = widget("vertical", "root", 200, 200);
    root.children = {widget("viewport", "game", 120, 90)};
    show(root);
    scripting::RenderingSettings scaled;
    scaled.resolution_scale = 0.5;
    scripting::seed_rendering_settings(scaled);
    // The rendering settings live outside the fixture, so the scale would leak into later cases. A
    // destructor restores the defaults even when a fatal assertion leaves the case early.
    struct Unscale {
        ~Unscale() { scripting::seed_rendering_settings({}); }
    } unscale;
    FrameRenderParams params;
    params.clear_color = {0.0f, 1.0f, 0.0f, 1.0f};
    std::vector<std::uint8_t> image;
    for (int frame = 0; frame < 2; ++frame) {  // the first sizes the target; the second shows it
        register_frame_textures(ui_, renderer_.get(), &textures_);
        (void)prepare_ui_frame(ui_, renderer_.get(), nullptr, now_ += 0.1);
        choose_target_mode(params, *renderer_->state, true);
        auto drawn = renderer_frame(*renderer_, RenderScene{}, params, nullptr, FrameSources{});
        ASSERT_TRUE(drawn) << drawn.error();
        auto pixels = read_output_pixels(*renderer_);
        ASSERT_TRUE(pixels) << pixels.error();
        image = std::move(*pixels);
    }
    EXPECT_EQ(params.target_mode, RenderTargetMode::Viewport);
    // Half of 120 by 90. The main viewport size below follows this scaled target, not the widget.
    EXPECT_EQ(renderer_->state->game_targets.width, 60u);
    EXPECT_EQ(renderer_->state->game_targets.height, 45u);
    EXPECT_EQ(renderer_->main_viewport_size, (std::array<std::uint32_t, 2>{60, 45}));
    // The widget's record keeps its own size; only the target shrinks.
    ASSERT_TRUE(ui_game_viewport(ui_));
    EXPECT_EQ(ui_game_viewport(ui_)->width, 120u);
    // Green from corner to corner of the widget, black outside it.
    const gui::Rect rect = ui_.game_ui->last_frame_widgets().at("game").rect;
    // The first two samples lie two pixels inside opposite corners: across a 120-pixel width they
    // are columns 2 and 117 of 0 to 119. If the 60 by 45 image were drawn unstretched, the lower
    // right sample would miss it.
    for (auto [x, y] : {std::pair{rect.x + 2, rect.y + 2},
                        {rect.x + rect.width - 3, rect.y + rect.height - 3},
                        {rect.center().x, rect.center().y}}) {
        const std::uint8_t* p = &image.at((std::size_t(y) * kSide + std::size_t(x)) * 4);
        EXPECT_TRUE(near({p[0], p[1], p[2]}, 0, 255, 0)) << x << "," << y;
    }
    const std::uint8_t* corner = &image.at(((kSide - 2) * kSide + kSide - 2) * 4);
    EXPECT_TRUE(near({corner[0], corner[1], corner[2]}, 0, 0, 0));
}

TEST_F(UiTextures, ImagesLoadThroughTheCacheForWidgetsAndTheCursor) {
    install_ui_image_cache(ui_, [](const std::string& source) -> Result<std::vector<std::uint8_t>> {
        return make_error("no file " + source);
    });
    up::Widget root = widget("vertical", "root", 200, 200);
    up::Widget card = widget("image", "card", 80, 120);
    card.props.set("src", std::string("card://ember"));
    up::Widget broken = widget("image", "broken", 60, 20);
    broken.props.set("src", std::string("nowhere.png"));
    root.children = {card, broken};
    show(root);

    ActiveCursor cursor;
    cursor.visible = true;
    cursor.image = CursorImage{"card://tide", {32, 48}, {0, 0}, 1, 0};
    UiCursorInput input;
    input.cursor = &cursor;
    input.mouse = {200, 150};
    UiRenderData data;
    std::vector<std::uint8_t> image;
    // Loads finish on their own threads: a few frames until both are bound.
    for (int i = 0; i < 400; ++i) {
        register_frame_textures(ui_, renderer_.get(), &textures_);
        (void)prepare_ui_frame(ui_, renderer_.get(), nullptr, now_ += 0.1, &data, &input);
        const auto& media = ui_.game_ui->lua_ui().media;
        if (media.images.contains("card://ember") && media.images.contains("card://tide") &&
            media.failed_sources.contains("nowhere.png") && data.fresh)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const auto& media = ui_.game_ui->lua_ui().media;
    ASSERT_TRUE(media.images.contains("card://ember"));
    ASSERT_TRUE(media.failed_sources.contains("nowhere.png"));
    (void)prepare_ui_frame(ui_, renderer_.get(), nullptr, now_ += 0.1, nullptr, &input);
    FrameSources sources;
    auto drawn = renderer_frame(*renderer_, RenderScene{}, FrameRenderParams{}, nullptr, sources);
    ASSERT_TRUE(drawn) << drawn.error();
    auto pixels = read_output_pixels(*renderer_);
    ASSERT_TRUE(pixels) << pixels.error();
    // The card's middle is its emblem; the cursor's card hangs from the pointer.
    EXPECT_TRUE(near(centre_of(*pixels, "card"), 0xFF, 0xE8, 0xDC));
    // The pointer is at (200, 150) and the cursor image is 32 by 48, so its middle is at (216,
    // 174). The two cards have different expected colours, so showing one in place of the other
    // would fail.
    const std::uint8_t* p = &pixels->at((std::size_t(150 + 24) * kSide + 200 + 16) * 4);
    EXPECT_TRUE(near({p[0], p[1], p[2]}, 0xDC, 0xEE, 0xFF));
}

TEST_F(UiTextures, ABackgroundShaderFillsTheWidgetsThatNameIt) {
    scripting::UiCommand shader;
    shader.kind = scripting::UiCommandKind::RegisterBackgroundShader;
    shader.target = "glow";
    // The engine block's resolution reaches the shader: orange only at the requested size.
    shader.value = reflect::JsonValue(nlohmann::json{{"source", R"(
struct ScreenEngineData { time: f32, scroll: f32, resolution: vec2<f32>, mouse: vec2<f32>,
                          velocity: f32, pad: f32 };
@group(0) @binding(0) var<uniform> engine: ScreenEngineData;
@fragment
fn fs_main(@location(0) uv: vec2<f32>) -> @location(0) vec4<f32> {
    if (engine.resolution.x == 64.0 && engine.resolution.y == 32.0) {
        return vec4<f32>(1.0, 0.5, 0.0, 1.0);
    }
    return vec4<f32>(1.0, 0.0, 1.0, 1.0);
})"},
                                                     {"width", 64},
                                                     {"height", 32}});
    // Registers the shader before the screen that names it. Its requested size, 64 by 32, differs
    // from the 100 by 50 of the panels, so orange also shows that the resolution is the shader
    // target's and not the widget's.
    apply_ui_commands(ui_, {shader});
    up::Widget root = widget("vertical", "root", 200, 200);
    up::Widget lit = widget("panel", "lit", 100, 50);
    // The style names the shader by the command's target; the finished texture appears in the UI
    // under the same name with "bg:" in front.
    lit.inline_style.properties["backgroundShader"] = std::string("glow");
    up::Widget plain = widget("panel", "plain", 100, 50);
    root.children = {lit, plain};
    show(root);

    (void)frame();  // the first built frame compiles and hands the target over
    auto image = frame();
    ASSERT_FALSE(image.empty());
    EXPECT_TRUE(ui_texture_id(ui_, "bg:glow"));
    EXPECT_TRUE(near(centre_of(image, "lit"), 255, 128, 0));
    // Guards against the background reaching a panel that did not ask for it.
    EXPECT_FALSE(near(centre_of(image, "plain"), 255, 128, 0));
}

// A material block wider than 16 bytes and a texture: both bound, the texture opaque white.
TEST_F(UiTextures, ABackgroundShadersMaterialGroupIsBoundAsItDeclares) {
    scripting::UiCommand shader;
    shader.kind = scripting::UiCommandKind::RegisterBackgroundShader;
    shader.target = "lit";
    shader.value = reflect::JsonValue(nlohmann::json{{"source", R"(
struct VornMaterial { tint: vec4<f32>, glow: vec4<f32> };
@group(1) @binding(0) var<uniform> material: VornMaterial;
@group(1) @binding(1) var base: texture_2d<f32>;
@group(1) @binding(2) var base_sampler: sampler;
@fragment
fn fs_main(@location(0) uv: vec2<f32>) -> @location(0) vec4<f32> {
    let white = textureSample(base, base_sampler, uv);
    return vec4<f32>(0.0, white.g, white.b, 1.0) + material.glow;
})"},
                                                     {"width", 32},
                                                     {"height", 32}});
    apply_ui_commands(ui_, {shader});
    up::Widget root = widget("vertical", "root", 200, 200);
    up::Widget panel = widget("panel", "panel", 100, 50);
    // Here "lit" is the shader's name and "panel" the widget's id.
    panel.inline_style.properties["backgroundShader"] = std::string("lit");
    root.children = {panel};
    show(root);

    (void)frame();
    auto image = frame();
    ASSERT_FALSE(image.empty());
    // The shader writes red as 0 and takes green and blue from the texture, so cyan means the
    // texture reads as white. It also adds glow, which sits at bytes 16 to 31 of the block and
    // must be zero: any red there would show.
    EXPECT_TRUE(near(centre_of(image, "panel"), 0, 255, 255));
}

// Windows the scripts asked to capture: each drawn alone on a transparent texture of its size,
// hidden screen or not, and kept as a PNG under its handle; a window that is not there or a
// texture that cannot be made keeps nothing and names the handle.
TEST_F(UiTextures, ACapturedWindowIsKeptAsAPngOfItsSize) {
    up::Widget win = widget("area", "win", 40, 30);
    win.inline_style.properties["background"] = *up::parse_css_color("#ff0000");
    // This position is beyond the 256-pixel output. The capture must still place the window at the
    // texture's own origin, which the red pixel at (5, 5) confirms.
    win.props.set("pos", std::array<float, 2>{500, 400});
    show(win);
    (void)frame();
    ui_.game_ui->hide_screen("hud");

    std::vector<std::string> warnings;
    log::set_log_listener([&](const log::LogEntry& entry) {
        if (entry.level == "WARN") warnings.push_back(entry.message);
    });
    std::map<std::string, std::vector<std::uint8_t>> kept;
    // Three requests with distinct handles: one that works, one for a window that does not exist
    // and one too wide for a texture. The last two must not reach the callback, so exactly one PNG
    // is kept.
    capture_ui_windows(ui_, renderer_->state.get(),
                       {{"hud", "win", "__capture_uiwin_1", 64, 48},
                        {"hud", "nowhere", "__capture_uiwin_2", 64, 48},
                        {"hud", "win", "__capture_uiwin_3", 100000, 48}},
                       [&](const std::string& handle, std::vector<std::uint8_t> png) {
                           kept[handle] = std::move(png);
                       });
    ASSERT_EQ(kept.size(), 1u);
    const std::vector<std::uint8_t>& png = kept.at("__capture_uiwin_1");
    int width = 0, height = 0, channels = 0;
    // The final 4 asks stb_image for RGBA whatever the file stores; channels receives the file's
    // own count. The buffer belongs to the caller until stbi_image_free.
    stbi_uc* decoded =
        stbi_load_from_memory(png.data(), int(png.size()), &width, &height, &channels, 4);
    ASSERT_NE(decoded, nullptr);
    EXPECT_EQ(width, 64);
    EXPECT_EQ(height, 48);
    auto pixel = [&](int x, int y) {
        const stbi_uc* p = decoded + (std::size_t(y) * 64 + x) * 4;
        return std::array<int, 4>{p[0], p[1], p[2], p[3]};
    };
    EXPECT_EQ(pixel(5, 5), (std::array<int, 4>{255, 0, 0, 255}));
    // The window covers 40 by 30 of the 64 by 48 texture, so this pixel lies outside it and must
    // stay fully transparent.
    EXPECT_EQ(pixel(60, 44), (std::array<int, 4>{0, 0, 0, 0}));
    stbi_image_free(decoded);
    log::set_log_listener({});
    bool named = false;
    // Matches only the start of the message, so the reason that follows may vary, and other
    // warnings may be present too.
    for (const std::string& message : warnings)
        named = named || message.starts_with(
                             "[ui_window_capture] could not create offscreen "
                             "target '__capture_uiwin_3'");
    EXPECT_TRUE(named);
}

}  // namespace
}  // namespace vorn::engine
