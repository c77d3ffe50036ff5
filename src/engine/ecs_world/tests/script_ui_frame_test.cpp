// A world script's screen on the headless frame: registered through the ui namespace, drawn over
// the frame by the renderer, read back in pixels; injected pointer input hovers and clicks its
// button, and the click reaches the script's callback.

#include "vorn_engine/builtin_primitives.hpp"
#include "vorn_engine/ecs_world.hpp"
#include "vorn_engine/input.hpp"
#include "vorn_engine/renderer.hpp"
#include "vorn_engine/renderer_state.hpp"
#include "vorn_engine/script_ui.hpp"
#include "vorn_engine/script_update.hpp"
#include "vorn_engine/texture_cache.hpp"
#include "vorn_engine/ui_frame.hpp"
#include "vorn_engine/ui_textures.hpp"

#include <gpu/gpu.hpp>
#include <nlohmann/json.hpp>
#include <vorn_log/record_hook.hpp>
#include <vorn_scripting/edit_tracking.hpp>
#include <vorn_scripting/mode_watchers.hpp>
#include <vorn_scripting/world_context.hpp>
#include <vorn_startup/startup_resources.hpp>
#include <vorn_ui/game_ui.hpp>
#include <vorn_ui/ui_overlay.hpp>
#include <vorn_vfs/asset_lookup.hpp>
#include <vorn_vfs/scene_vfs.hpp>
#include <vorn_vfs/virtual_resolver.hpp>

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <fstream>
#include <span>
#include <sstream>

namespace vorn::engine {
namespace {

constexpr std::uint32_t kWidth = 1280, kHeight = 720;

std::string read_source(const std::string& relative) {
    std::ifstream in(std::string(VORN_SOURCE_DIR) + "/" + relative);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

constexpr std::string_view kScriptUiFrameManifest = R"({"name": "builtin", "files": [
  {"path": ".modules.prelude", "file": "modules/prelude.luau", "type": "luau"}]})";

constexpr const char* kScreen = R"lua(
clicks = {}
__ui.registerCallbackEnv("shop-test", { onCallback = function(id, data)
  table.insert(clicks, id .. ":" .. tostring(data.widgetId) .. ":" .. tostring(data.screen))
end })
local words = {}
for i = 1, 60 do words[i] = "word" end
__ui.registerScreen("shop", {
  type = "panel", id = "main",
  style = { width = 600, padding = 10, background = "#202020" },
  children = {
    { type = "label", id = "title", text = "Inventory", style = { fontSize = 24, fontWeight = "bold" } },
    { type = "button", id = "buy", text = "Buy", onClick = "buy_clicked",
      style = { background = "#2060c0", backgroundHover = "#40a040", borderRadius = 8,
                borderWidth = 2, borderColor = "#ffffff", height = 40, width = 200 } },
    { type = "horizontal", id = "row", style = { gap = 0 }, children = {
      { type = "panel", id = "a", style = { flexGrow = 1, height = 40, background = "#ff0000" } },
      { type = "panel", id = "b", style = { flexGrow = 2, height = 40, background = "#00ff00" } },
      { type = "panel", id = "c", style = { flexGrow = 1, height = 40, background = "#0000ff" } },
    } },
    { type = "label", id = "para", wrap = true, text = table.concat(words, " ") },
  },
})
return true
)lua";

struct Rgb {
    int r, g, b;
};

class ScriptUiFrame : public ::testing::Test {
  protected:
    // One device for the suite (making one costs more than most cases); each case has a
    // renderer and a world of its own.
    static void SetUpTestSuite() {
        dlopen("libvulkan_lvp.so", RTLD_NOW | RTLD_NODELETE);
        gpu_instance(false);
        std::string error;
        auto adapter = request_adapter(&error);
        ASSERT_TRUE(adapter) << error;
        DeviceBundle bundle;
        RenderError render_error;
        ASSERT_TRUE(create_gpu_device(*adapter, "Headless Device", &bundle, &render_error))
            << render_error.text;
        device = bundle.device;
    }

    static void TearDownTestSuite() { device.reset(); }

    void SetUp() override {
        ASSERT_TRUE(device);
        RendererSetup setup;
        setup.device = device;
        setup.target.width = kWidth;
        setup.target.height = kHeight;
        setup.headless_texture =
            create_headless_target(*device, kWidth, kHeight, &setup.headless_view);
        RenderError render_error;
        ASSERT_TRUE(renderer_new(setup, &renderer, &render_error))
            << render_error_debug(render_error);

        scripting::set_current_engine_mode("");
        set_pending_cli_args(R"({"offline":true})");
        static const std::string prelude = read_source("src/lua/lib/modules/prelude.luau");
        const LibraryRefText texts[] = {{"@builtin::modules.prelude", prelude}};
        world = EcsWorld::create(CompiledLibrary{kScriptUiFrameManifest, texts, {}});
        world->insert_resource(RendererResource{renderer});
        world->insert_resource(UIResource{});
        frame();  // the world's script context comes up
    }

    void TearDown() override {
        if (renderer && renderer->state) gpu::poll(renderer->state->device, true);
        world.reset();
    }

    void frame() { update_frame(*world, 0.016f); }

    std::string eval(const std::string& source) {
        auto* context = world->resource<scripting::ScriptingResource>()->context();
        if (context == nullptr) return "no context";
        auto result = exec_sync_in_context(context, source, &world->ecs());
        return result ? result->get().dump() : "error: " + result.error();
    }

    std::vector<std::uint8_t> pixels() {
        auto read = read_output_pixels(*renderer);
        EXPECT_TRUE(read) << (read ? "" : read.error());
        return read ? *read : std::vector<std::uint8_t>{};
    }

    static Rgb at(const std::vector<std::uint8_t>& image, int x, int y) {
        const std::uint8_t* p = &image.at((std::size_t(y) * kWidth + std::size_t(x)) * 4);
        return {p[0], p[1], p[2]};
    }

    const ui::WidgetRecord& widget(const std::string& id) {
        return world->resource<UIResource>()->game_ui->last_frame_widgets().at(id);
    }

    static inline std::shared_ptr<GpuDevice> device;
    std::shared_ptr<Renderer> renderer;
    std::unique_ptr<EcsWorld> world;
};

bool near(Rgb c, int r, int g, int b, int tolerance = 3) {
    return std::abs(c.r - r) <= tolerance && std::abs(c.g - g) <= tolerance &&
           std::abs(c.b - b) <= tolerance;
}

TEST_F(ScriptUiFrame, AScriptsScreenIsDrawnHoveredAndClicked) {
    ASSERT_EQ(eval(kScreen), "true");
    frame();  // the router hands the screen to the UI, which draws it
    auto image = pixels();
    ASSERT_EQ(image.size(), std::size_t(kWidth) * kHeight * 4);

    // The panel, left of the screen, 600 wide.
    const gui::Rect panel = widget("main").rect;
    EXPECT_FLOAT_EQ(panel.width, 600.0f);
    EXPECT_TRUE(near(at(image, 3, int(panel.y + panel.height - 3)), 0x20, 0x20, 0x20));

    // The button in its colour, inside its border.
    const gui::Rect button = widget("buy").rect;
    const int bx = int(button.x + 12), by = int(button.y + button.height / 2);
    EXPECT_TRUE(near(at(image, bx, by), 0x20, 0x60, 0xc0)) << at(image, bx, by).r;

    // The three boxes side by side, 1:2:1 across the row, measured in pixels.
    const gui::Rect row = widget("row").rect;
    const int y = int(row.y + row.height / 2);
    int widths[3] = {0, 0, 0};
    for (int x = int(row.x); x < int(row.x + row.width); ++x) {
        const Rgb c = at(image, x, y);
        if (near(c, 255, 0, 0, 8)) ++widths[0];
        if (near(c, 0, 255, 0, 8)) ++widths[1];
        if (near(c, 0, 0, 255, 8)) ++widths[2];
    }
    EXPECT_NEAR(widths[0] + widths[1] + widths[2], 580, 2);
    EXPECT_NEAR(widths[1], 2 * widths[0], 1);
    EXPECT_NEAR(widths[2], widths[0], 1);

    // The paragraph wraps inside the panel.
    EXPECT_LE(widget("para").rect.width, 580.5f);
    EXPECT_GT(widget("para").rect.height, 20.0f);

    // Hover: the pointer over the button is seen in the next frame, and its hover fill follows.
    // While it rests there the UI keeps the pointer from the game.
    EXPECT_FALSE(world->resource<InputResource>()->ui_focused);
    const float cx = button.center().x, cy = button.center().y;
    inject_mouse_move(*world, cx, cy);  // pixels: 1280 wide is one pixel a point
    frame();
    frame();
    image = pixels();
    EXPECT_TRUE(near(at(image, bx, by), 0x40, 0xa0, 0x40)) << at(image, bx, by).r;
    EXPECT_TRUE(world->resource<InputResource>()->ui_focused);

    // A click runs the script's callback once, with the widget and screen in its data.
    inject_mouse_button_down(*world, 0, cx, cy);
    inject_mouse_button_up(*world, 0, cx, cy);
    frame();  // the UI reports the click
    frame();  // the scripts receive it
    frame();
    EXPECT_EQ(eval("return clicks"), R"(["buy_clicked:buy_clicked:shop"])");
}

// A visible cursor whose picture is not there yet is drawn as a crosshair at the pointer, over
// the frame, in the colour of the buttons held.
TEST_F(ScriptUiFrame, ACursorWithoutItsPictureIsACrosshairColouredByTheButtons) {
    ActiveCursor cursor;
    cursor.visible = true;
    cursor.changed = true;
    cursor.image = CursorImage{.src = "cursors/arrow.png"};
    world->insert_resource(cursor);
    inject_mouse_move(*world, 300, 400);
    frame();
    frame();
    auto image = pixels();
    ASSERT_EQ(image.size(), std::size_t(kWidth) * kHeight * 4);
    EXPECT_FALSE(world->resource<ActiveCursor>()->changed);
    // On both strokes, 5 points from the centre; beside them the frame shows through.
    EXPECT_TRUE(near(at(image, 305, 405), 255, 0, 0, 40)) << at(image, 305, 405).g;
    EXPECT_TRUE(near(at(image, 294, 405), 255, 0, 0, 40)) << at(image, 294, 405).g;
    EXPECT_FALSE(near(at(image, 308, 400), 255, 0, 0, 60));
    EXPECT_FALSE(near(at(image, 320, 420), 255, 0, 0, 60)) << "the strokes end 10 points out";

    inject_mouse_button_down(*world, 0, 300, 400);
    inject_mouse_button_down(*world, 2, 300, 400);  // the right button, as a page numbers it
    frame();
    frame();
    image = pixels();
    EXPECT_TRUE(near(at(image, 305, 405), 0, 0, 255, 40))
        << at(image, 305, 405).r << "," << at(image, 305, 405).g << "," << at(image, 305, 405).b;
}

// A screen that blurs what lies behind it turns the renderer's backdrop filter on, and the
// filter's effect builds on the device.
TEST_F(ScriptUiFrame, ABackdropBlurBuildsTheBackdropFilter) {
    ASSERT_EQ(eval(R"lua(
__ui.registerScreen("glass", { type = "panel", id = "pane",
  style = { width = 200, height = 100, backdropFilter = "blur(6px)" } })
return true
)lua"),
              "true");
    frame();
    frame();
    RendererState& state = *renderer->state;
    EXPECT_TRUE(state.backdrop_filter_enabled);
    PostProcessEffect* effect = find_post_process_effect(state.post_process, "backdrop_filter");
    ASSERT_NE(effect, nullptr);
    EXPECT_EQ(effect->params.at(0).value[0], 6.0f);
    compile_post_process_effects(state.post_process, state.device, state.surface_config.format);
    EXPECT_FALSE(effect->error) << *effect->error;
    EXPECT_TRUE(effect->pipeline);
}

// The frame behind a blurring panel is kept before the UI is drawn, blurred, and handed to the
// UI as "backdrop_filtered" at the frame's size; a sharp edge in it comes out soft.
TEST_F(ScriptUiFrame, TheBlurredBackdropIsTheFrameBehindTheUiSoftened) {
    ASSERT_EQ(eval(R"lua(
__ui.registerScreen("glass", { type = "panel", id = "pane",
  style = { width = 200, height = 100, background = "#ff00ff", backdropFilter = "blur(8px)" } })
return true
)lua"),
              "true");
    frame();
    frame();
    frame();
    RendererState& state = *renderer->state;
    ASSERT_TRUE(state.ui_backdrop.texture);
    ASSERT_TRUE(state.ui_backdrop_filtered.view);
    const auto& size = gpu::texture_descriptor(state.ui_backdrop_filtered.texture).size;
    EXPECT_EQ(size.width, kWidth);
    EXPECT_EQ(size.height, kHeight);
    EXPECT_TRUE(ui_texture_id(*world->resource<UIResource>(), "backdrop_filtered"));

    // The panel is in the frame but not behind it: the blurred copy shows the scene there.
    const std::vector<std::uint8_t> drawn = pixels();
    auto blurred = read_texture_pixels(state, state.ui_backdrop_filtered.texture);
    ASSERT_TRUE(blurred) << blurred.error();
    ASSERT_EQ(blurred->size(), drawn.size());
    const Rgb scene = at(drawn, 1000, 600);
    EXPECT_TRUE(near(at(drawn, 20, 20), 255, 0, 255, 40));
    EXPECT_TRUE(near(at(*blurred, 20, 20), scene.r, scene.g, scene.b, 4)) << at(*blurred, 20, 20).r;

    // White left of the middle, black right of it: far from the edge the colours stay, at
    // the edge they mix.
    std::vector<std::uint8_t> edge(std::size_t(kWidth) * kHeight * 4, 255);
    for (std::uint32_t y = 0; y < kHeight; ++y)
        for (std::uint32_t x = kWidth / 2; x < kWidth; ++x)
            for (int c = 0; c < 3; ++c)
                edge[(std::size_t(y) * kWidth + x) * 4 + c] = 0;
    ASSERT_TRUE(gpu::queue_write_texture(state.queue, {state.ui_backdrop.texture},
                                         std::as_bytes(std::span(edge)), {0, kWidth * 4, 0},
                                         {kWidth, kHeight, 1}));
    filter_ui_backdrop(state);
    blurred = read_texture_pixels(state, state.ui_backdrop_filtered.texture);
    ASSERT_TRUE(blurred) << blurred.error();
    const int y = kHeight / 2;
    EXPECT_TRUE(near(at(*blurred, 100, y), 255, 255, 255));
    EXPECT_TRUE(near(at(*blurred, kWidth - 100, y), 0, 0, 0));
    for (const int x : {int(kWidth / 2) - 2, int(kWidth / 2) + 1}) {
        const int mixed = at(*blurred, x, y).r;
        EXPECT_GT(mixed, 30) << x;
        EXPECT_LT(mixed, 225) << x;
    }
}

// While a script pass reads "__ui_motion_current" the frame redraws the UI into it over black,
// leaving out the screens on render layer 5, and keeps last frame's copy in
// "__ui_motion_previous"; once no pass reads it both are given back.
TEST_F(ScriptUiFrame, TheUiMotionBufferHoldsTheUiWithoutLayerFive) {
    ASSERT_EQ(eval(R"lua(
__ui.registerScreen("hud", { type = "area", id = "kept", pos = { 100, 100 },
  style = { width = 40, height = 40, background = "#ff0000" } })
__ui.registerScreen("trail", { type = "area", id = "left", pos = { 300, 100 },
  style = { width = 40, height = 40, background = "#00ff00" } })
return true
)lua"),
              "true");
    frame();
    world->resource<UIResource>()->game_ui->set_screen_render_layer("trail", 1u << 5);
    RendererState& state = *renderer->state;
    auto* targets = world->resource<TextureCacheResource>();
    ASSERT_NE(targets, nullptr);
    EXPECT_FALSE(targets->cache.contains("__ui_motion_current"));
    // A frame whose script passes read the motion buffer; passes last one frame.
    auto frame_reading_motion = [&] {
        EXPECT_EQ(eval(R"lua(
__renderpass.enqueue({ phase = "afterPost", inputs = { ui = "__ui_motion_current" },
  output = "__ui_motion_sink" })
return true
)lua"),
                  "true");
        frame();
    };
    frame_reading_motion();
    frame_reading_motion();
    for (const char* name : {"__ui_motion_current", "__ui_motion_previous"}) {
        const TextureCacheEntry* entry = targets->cache.get(name);
        ASSERT_NE(entry, nullptr) << name;
        EXPECT_EQ(entry->width, kWidth) << name;
        EXPECT_EQ(entry->height, kHeight) << name;
        auto image = read_texture_pixels(state, entry->texture);
        ASSERT_TRUE(image) << image.error();
        EXPECT_TRUE(near(at(*image, 120, 120), 255, 0, 0, 40)) << name;
        EXPECT_TRUE(near(at(*image, 320, 120), 0, 0, 0)) << name << " " << at(*image, 320, 120).g;
        EXPECT_TRUE(near(at(*image, 700, 500), 0, 0, 0)) << name;
    }
    // The frame itself shows both screens.
    const std::vector<std::uint8_t> drawn = pixels();
    EXPECT_TRUE(near(at(drawn, 320, 120), 0, 255, 0, 40));

    frame();
    for (const char* name : {"__ui_motion_current", "__ui_motion_previous"})
        EXPECT_FALSE(targets->cache.contains(name)) << name;
}

// A script's window capture of a hidden screen: the frame draws the window and the PNG appears
// under the path the call answered.
TEST_F(ScriptUiFrame, ACapturedWindowIsReadableUnderItsPath) {
    const std::string answer = eval(R"lua(
__ui.registerScreen("bag", { type = "area", id = "win", pos = { 300, 200 },
  style = { width = 40, height = 30, background = "#ff0000" } })
__ui.hideScreen("bag")
local out = __ui.captureWindow("bag", "win", { width = 64, height = 48 })
return out.texturePath
)lua");
    ASSERT_TRUE(answer.starts_with("\"/runtime/render_surfaces/__capture_uiwin_")) << answer;
    frame();
    frame();
    const std::string file =
        answer.substr(answer.rfind('/') + 1, answer.size() - 2 - answer.rfind('/'));
    auto* vfs = world->resource<VfsResource>();
    ASSERT_TRUE(vfs && vfs->vfs);
    auto png = vfs->vfs->render_surfaces().try_read(file);
    ASSERT_TRUE(png) << file;
    ASSERT_GT(png->size(), 8u);
    EXPECT_EQ((*png)[1], 'P');
    EXPECT_EQ((*png)[2], 'N');
    EXPECT_EQ((*png)[3], 'G');
}

// The registered screens are files of the runtime tree: agents and the shell read what a screen
// holds and how the UI placed it, and an unregistered screen is gone from the listing.
TEST_F(ScriptUiFrame, RegisteredScreensAreReadableUnderTheRuntimeTree) {
    ASSERT_EQ(eval(R"lua(
__ui.registerScreen("hud", { type = "label", id = "hp", text = "HP" }, -3)
__ui.registerScreen("menu", { type = "panel", id = "m" })
return true
)lua"),
              "true");
    auto* vfs = world->resource<VfsResource>();
    ASSERT_TRUE(vfs && vfs->vfs);
    vfs::VirtualResolver& resolver = vfs->vfs->resolver();
    auto text = [&](const std::string& path) {
        auto bytes = resolver.read(path);
        return bytes ? std::string(bytes->begin(), bytes->end()) : "error: " + bytes.error().message;
    };
    // Before the UI system has seen it, a screen shows the defaults it will have.
    EXPECT_EQ(text("/vorn/runtime/ui/menu/meta.json"),
              "{\n  \"hasRoot\": true,\n  \"layer\": 0,\n  \"name\": \"menu\",\n"
              "  \"origin\": \"engine\",\n  \"owner\": null,\n  \"visible\": true\n}");
    frame();
    frame();
    const auto meta = nlohmann::json::parse(text("/vorn/runtime/ui/hud/meta.json"));
    EXPECT_EQ(meta["layer"], -3);
    EXPECT_TRUE(meta["layer"].is_number_integer());
    EXPECT_EQ(meta["name"], "hud");
    const auto tree = nlohmann::json::parse(text("/vorn/runtime/ui/hud/tree.json"));
    ASSERT_TRUE(tree.contains("root")) << tree.dump();
    EXPECT_EQ(tree.size(), 1u);
    EXPECT_NE(tree["root"].dump().find("HP"), std::string::npos) << tree.dump();

    // The screen registry is the process's: earlier cases' screens may be listed too.
    auto listed = [&](const std::string& name) {
        auto listing = resolver.list_dir("/vorn/runtime/ui");
        EXPECT_TRUE(listing);
        return listing && std::find(listing->begin(), listing->end(), name) != listing->end();
    };
    EXPECT_TRUE(listed("hud"));
    EXPECT_TRUE(listed("menu"));
    EXPECT_EQ(text("/vorn/runtime/ui/hud/other.json"),
              "error: cannot read a UI directory");
    EXPECT_EQ(text("/vorn/runtime/ui/nothing/tree.json"),
              "error: /runtime/ui/nothing/tree.json not found");

    ASSERT_EQ(eval("__ui.unregisterScreen('hud') return true"), "true");
    EXPECT_FALSE(listed("hud"));
    EXPECT_TRUE(listed("menu"));
    EXPECT_EQ(text("/vorn/runtime/ui/hud/meta.json"),
              "error: /runtime/ui/hud/meta.json not found");
}

TEST_F(ScriptUiFrame, AScreenProxyRasterizesScreensAndWindowsIntoARenderTarget) {
    ASSERT_EQ(eval(R"lua(
assert(__texturegpu.createTarget("ui_rt", 320, 200))
__ui.registerScreen("card", { type = "panel", id = "card_panel",
  style = { width = 100, height = 50, background = "#00ff00" } })
__ui.hideScreen("card")
__ui.registerScreen("pop", { type = "area", id = "pop_win", pos = { 300, 200 },
  style = { width = 40, height = 30, background = "#ff00ff" } })
__ui.hideScreen("pop")
return true
)lua"),
              "true");
    frame();
    std::vector<std::string> warnings;
    log::set_log_record_hook([&](const log::LogEntry& e) {
        if (e.level == "WARN" && e.message.starts_with("[camera]")) warnings.push_back(e.message);
    });
    const auto target_pixels = [&] {
        const auto* textures = world->resource<TextureCacheResource>();
        const TextureCacheEntry* entry = textures ? textures->cache.get("ui_rt") : nullptr;
        EXPECT_NE(entry, nullptr);
        if (entry == nullptr) return std::vector<std::uint8_t>{};
        EXPECT_EQ(entry->width, 320u);
        auto read = read_texture_pixels(*renderer->state, entry->texture);
        EXPECT_TRUE(read) << (read ? "" : read.error());
        return read ? *read : std::vector<std::uint8_t>{};
    };
    // Red and blue kept apart only by the target's channel order: the colours used need neither.
    const auto pixel = [](const std::vector<std::uint8_t>& image, int x, int y) {
        const std::uint8_t* p = &image.at((std::size_t(y) * 320 + std::size_t(x)) * 4);
        return std::array<int, 4>{p[0], p[1], p[2], p[3]};
    };
    using Px = std::array<int, 4>;
    const Px clear{0, 0, 0, 0}, green{0, 255, 0, 255}, magenta{255, 0, 255, 255};

    // A hidden screen drawn whole, on a transparent target, one pixel per point.
    eval(R"lua(__ui.screen("card"):rasterize("ui_rt") return true)lua");
    frame();
    auto image = target_pixels();
    ASSERT_EQ(image.size(), 320u * 200u * 4u);
    EXPECT_EQ(pixel(image, 10, 10), green);
    EXPECT_EQ(pixel(image, 95, 45), green);
    EXPECT_EQ(pixel(image, 105, 10), clear);
    EXPECT_EQ(pixel(image, 200, 150), clear);

    // A window alone at twice the scale, its corner at the origin, over what the target holds.
    eval(R"lua(
local pop = __ui.screen("pop")
pop:rasterize({ guid = "ui_rt" }, "pop_win", 2, { origin = { 200, 100 }, clear = false })
pop:rasterize("no_such_target")
return true
)lua");
    frame();
    image = target_pixels();
    EXPECT_EQ(pixel(image, 10, 10), green);
    EXPECT_EQ(pixel(image, 205, 105), magenta);
    EXPECT_EQ(pixel(image, 275, 155), magenta);
    EXPECT_EQ(pixel(image, 285, 130), clear);
    EXPECT_EQ(pixel(image, 195, 130), clear);
    EXPECT_EQ(warnings,
              std::vector<std::string>{"[camera] UI render target 'no_such_target' not found"});

    // A whole screen always starts from a transparent target.
    eval(R"lua(__ui.screen("card"):rasterize("ui_rt", { clear = false }) return true)lua");
    frame();
    log::set_log_record_hook({});
    image = target_pixels();
    EXPECT_EQ(pixel(image, 10, 10), green);
    EXPECT_EQ(pixel(image, 240, 130), clear);
}

TEST(ScreenTargetPixelsPerPoint, FollowTheTargetsWidth) {
    EXPECT_EQ(ui::screen_target_pixels_per_point(640), 1.0f);
    EXPECT_EQ(ui::screen_target_pixels_per_point(1280), 1.0f);
    EXPECT_EQ(ui::screen_target_pixels_per_point(2560), 2.0f);
    EXPECT_EQ(ui::screen_target_pixels_per_point(3840), 3.0f);
    EXPECT_EQ(ui::screen_target_pixels_per_point(20480), 8.0f);
}

TEST(CrosshairColour, ByTheButtonsHeld) {
    struct Case {
        bool left, right, middle;
        gui::Color32 colour;
    };
    const gui::Color32 red{255, 0, 0, 255}, yellow{255, 255, 0, 255}, purple{128, 0, 128, 255},
        green{0, 255, 0, 255}, blue{0, 0, 255, 255}, black{0, 0, 0, 255};
    const Case cases[] = {
        {false, false, false, red},  {false, true, false, yellow}, {false, false, true, purple},
        {false, true, true, purple}, {true, false, false, green},  {true, false, true, purple},
        {true, true, false, blue},   {true, true, true, black},
    };
    for (const Case& c : cases)
        EXPECT_EQ(crosshair_color(c.left, c.right, c.middle), c.colour)
            << c.left << c.right << c.middle;
}

// A script's model cursor reaches the frame with its model and its placement: offset, then
// turn, then scale; a spec that does not check out leaves it as it was, and clearing it ends it.
TEST_F(ScriptUiFrame, AScriptsModelCursorReachesTheFrameWithItsPlacementUntilCleared) {
    const std::string sphere = builtin_primitive_key("sphere");
    std::vector<std::string> warnings;
    log::set_log_record_hook([&](const log::LogEntry& e) {
        if (e.level == "WARN" && e.message.starts_with("[cursor.set]")) warnings.push_back(e.message);
    });
    // A quarter turn about z, twice the size, half a unit along x.
    EXPECT_EQ(eval(R"lua(return cursor.set({ kind = "model", hideNative = false, model = {
        url = ")lua" + sphere + R"lua(", size = { 40, 24 }, scale = { x = 2, y = 2, z = 2 },
        rotationQuat = { x = 0, y = 0, z = 0.70710677, w = 0.70710677 },
        offset = { x = 0.5, y = 0, z = 0 } } }))lua"),
              "true");
    frame();
    frame();
    const auto params = [&] { return *world->resource<FrameRenderParams>(); };
    ASSERT_TRUE(params().cursor_model);
    EXPECT_EQ(params().cursor_model->key, "cursor-model:" + sphere);
    EXPECT_EQ(params().cursor_model->model, sphere);
    EXPECT_EQ(params().cursor_target_size, (std::array<std::uint32_t, 2>{40, 24}));
    const std::array<float, 16> placed{0, 2, 0, 0, -2, 0, 0, 0, 0, 0, 2, 0, 0.5f, 0, 0, 1};
    for (std::size_t i = 0; i < 16; ++i)
        EXPECT_NEAR(params().cursor_transform[i], placed[i], 1e-5f) << "element " << i;
    EXPECT_FALSE(cursor_hidden(*world)) << "the script keeps the system pointer";

    // Each failure named once, in the order the fields are checked; the cursor stays.
    const struct {
        const char* spec;
        const char* message;
    } bad[] = {
        {"{}", "missing field `kind`"},
        {"{ kind = 'arrow' }", "unknown variant `arrow`, expected one of `image`, `model`"},
        {"{ kind = 'model' }", "cursor.model is required when kind='model'"},
        {"{ kind = 'model', model = { url = '   ' } }", "cursor.model.url must not be empty"},
        {"{ kind = 'model', model = { url = 'm.glb', size = { 0, 4 } } }",
         "cursor.model.size must contain positive finite values"},
        {"{ kind = 'model', model = { url = 'm.glb', size = { 4 } } }", "an array of length 2"},
        {"{ kind = 'model', model = { url = 'm.glb', scale = { x = 1, y = 0/0, z = 1 } } }",
         "cursor.model.scale must contain finite values"},
        {"{ kind = 'model', model = { url = 'm.glb', rotationQuat = { 0, 0, 1 } } }",
         "struct Quatf with 4 elements"},
        {"{ kind = 'model', model = { url = 'm.glb', offset = { x = 1/0, y = 0, z = 0 } } }",
         "cursor.model.offset must contain finite values"},
        {"{ kind = 'model', model = { 'm.glb', { 4, 4 }, { 0, 0 }, { 1, 1, 1 }, { 0, 0, 0, 1 },"
         " { 0, 0, 0 }, true, 5 } }",
         "fewer elements in array"},
        {"{ kind = 'image', image = { src = 'c.png', scale = 0 } }",
         "cursor.image.scale must be a positive finite number"},
    };
    for (const auto& c : bad) {
        warnings.clear();
        EXPECT_EQ(eval(std::string("return cursor.set(") + c.spec + ")"), "false") << c.spec;
        ASSERT_EQ(warnings.size(), 1u) << c.spec;
        EXPECT_TRUE(warnings[0].starts_with("[cursor.set] invalid cursor spec: ")) << warnings[0];
        EXPECT_NE(warnings[0].find(c.message), std::string::npos) << warnings[0];
    }
    log::set_log_record_hook({});
    frame();
    ASSERT_TRUE(params().cursor_model);
    EXPECT_NEAR(params().cursor_transform[12], 0.5f, 1e-6f);

    // Cleared: no model, the identity placement, the system pointer back.
    EXPECT_EQ(eval("cursor.clear() return true"), "true");
    frame();
    frame();
    EXPECT_FALSE(params().cursor_model);
    EXPECT_EQ(params().cursor_transform, FrameRenderParams{}.cursor_transform);
    EXPECT_FALSE(world->resource<ActiveCursor>()->visible);
    EXPECT_FALSE(cursor_hidden(*world));

    // An image cursor takes its picture's size, scale and turn, and draws no model.
    EXPECT_EQ(eval(R"lua(return cursor.set({ kind = "image", image = {
        src = "cursors/arrow.png", scale = 2, rotation = 45 } }))lua"),
              "true");
    frame();
    frame();
    const ActiveCursor& image = *world->resource<ActiveCursor>();
    ASSERT_TRUE(image.image);
    EXPECT_FALSE(image.use_model);
    EXPECT_EQ(image.image->size, (std::array<float, 2>{32, 32}));
    EXPECT_EQ(image.image->scale, 2.0f);
    EXPECT_EQ(image.image->rotation, 45.0f);
    EXPECT_FALSE(params().cursor_model);
    EXPECT_TRUE(cursor_hidden(*world)) << "an unset hideNative hides the system pointer";
}

}  // namespace
}  // namespace vorn::engine
