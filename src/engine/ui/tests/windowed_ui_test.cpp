// The script UI drawn over a window's frames on a private Xvfb server: after the window grows,
// the UI keeps its layout in points and grows with it in pixels, and the pointer, in window
// pixels, still finds its widgets.

#include "vorn_engine/ui_frame.hpp"
#include "vorn_engine/script_ui.hpp"

#include <SDL2/SDL.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <stb/stb_image.h>
#include <gpu/gpu.hpp>
#include <vorn_engine/renderer.hpp>
#include <vorn_engine/renderer_state.hpp>
#include <vorn_ui/game_ui.hpp>
#include <vorn_ui_protocol/colors.hpp>
#include <xvfb.hpp>

#include <array>
#include <filesystem>

namespace vorn::engine {
namespace {

namespace up = ui_protocol;

// A panel with a heading, a button that changes colour under the pointer, a row of three boxes
// growing 1:2:1 and a wrapped paragraph.
std::shared_ptr<up::WidgetTree> screen_tree() {
    auto widget = [](const char* type, const char* id, up::StyleProps style,
                     std::vector<up::Widget> children = {}) {
        up::Widget w;
        w.widget_type = up::WidgetKind::from_type_string(type);
        w.id = id;
        w.inline_style.properties = std::move(style);
        w.children = std::move(children);
        return w;
    };
    auto colour = [](const char* text) { return *up::parse_css_color(text); };
    up::Widget title = widget("label", "title", {{"fontSize", 24.0f}});
    title.props.set("text", std::string("Inventory"));
    up::Widget button = widget("button", "buy",
                               {{"width", 200.0f},
                                {"height", 50.0f},
                                {"borderRadius", 8.0f},
                                {"background", colour("#2060c0")},
                                {"backgroundHover", colour("#40a040")}});
    button.props.set("text", std::string("Buy"));
    button.props.set("onClick", std::string("buy_clicked"));
    auto box = [&](const char* id, float grow, const char* fill) {
        return widget("panel", id,
                      {{"flexGrow", grow}, {"height", 40.0f}, {"background", colour(fill)}});
    };
    up::Widget row =
        widget("horizontal", "row", {{"gap", 0.0f}},
               {box("a", 1, "#ff0000"), box("b", 2, "#00ff00"), box("c", 1, "#0000ff")});
    up::Widget para = widget("label", "para", {});
    std::string words;
    for (int i = 0; i < 60; ++i)
        words += i ? " word" : "word";
    para.props.set("text", words);
    para.props.set("wrap", true);
    auto tree = std::make_shared<up::WidgetTree>();
    tree->root = widget("panel", "main",
                        {{"width", 400.0f}, {"padding", 20.0f}, {"background", colour("#202020")}},
                        {title, button, row, para});
    return tree;
}

class WindowedUi : public ::testing::Test {
  protected:
    void SetUp() override {
        dlopen("libvulkan_lvp.so", RTLD_NOW | RTLD_NODELETE);
        if (access("/usr/bin/Xvfb", X_OK) != 0) GTEST_SKIP() << "Xvfb is not installed";
        ASSERT_TRUE(xvfb_.start_for_sdl()) << "Xvfb did not start";
        ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
        window_ =
            SDL_CreateWindow("ui test", 0, 0, 1280, 720, SDL_WINDOW_VULKAN | SDL_WINDOW_RESIZABLE);
        ASSERT_NE(window_, nullptr) << SDL_GetError();
        std::string error;
        auto surface = create_window_surface(window_, &error);
        ASSERT_TRUE(surface) << error;
        auto adapter = request_adapter(&error, *surface);
        ASSERT_TRUE(adapter) << error;
        DeviceBundle bundle;
        RenderError render_error;
        ASSERT_TRUE(create_gpu_device(*adapter, "Window Device", &bundle, &render_error));
        RendererSetup setup;
        setup.device = bundle.device;
        setup.target = {TextureFormat::Bgra8Unorm, 1280, 720, 2};
        ASSERT_TRUE(configure_window_surface(*surface, *bundle.device, setup.target, &error))
            << error;
        setup.surface = *surface;
        ASSERT_TRUE(renderer_new(setup, &renderer_, &render_error))
            << render_error_debug(render_error);
        scripting::UiCommand c;
        c.kind = scripting::UiCommandKind::RegisterScreen;
        c.target = "shop";
        c.tree = screen_tree();
        apply_ui_commands(ui_, {c});
    }
    void TearDown() override {
        if (renderer_ && renderer_->state) gpu::poll(renderer_->state->device, true);
        renderer_.reset();
        ui_ = UIResource{};
        if (window_) SDL_DestroyWindow(window_);
        SDL_Quit();
    }

    // A UI frame and a presented renderer frame; the callbacks for the scripts.
    std::vector<scripting::PendingUiCallback> callbacks_frame() {
        auto callbacks = prepare_ui_frame(ui_, renderer_.get(), nullptr, now_ += 0.1);
        auto drawn = renderer_frame(*renderer_, RenderScene{}, FrameRenderParams{}, nullptr);
        EXPECT_TRUE(drawn) << (drawn ? "" : drawn.error());
        return callbacks;
    }

    // A UI frame and a presented renderer frame with a screenshot; the decoded image.
    std::vector<std::uint8_t> frame(int* width, int* height) {
        (void)prepare_ui_frame(ui_, renderer_.get(), nullptr, now_ += 0.1);
        auto path = std::filesystem::temp_directory_path() /
                    ("vorn_ui_window_" + std::to_string(getpid()) + ".png");
        request_screenshot(*renderer_, path.string());
        auto drawn = renderer_frame(*renderer_, RenderScene{}, FrameRenderParams{}, nullptr);
        EXPECT_TRUE(drawn) << (drawn ? "" : drawn.error());
        int channels = 0;
        stbi_uc* decoded = stbi_load(path.c_str(), width, height, &channels, 4);
        std::filesystem::remove(path);
        if (decoded == nullptr) return {};
        std::vector<std::uint8_t> image(decoded, decoded + std::size_t(*width) * *height * 4);
        stbi_image_free(decoded);
        return image;
    }

    // The pixels of one colour along the row `y`.
    static int run_of(const std::vector<std::uint8_t>& image, int width, int y, int r, int g, int b,
                      int tolerance = 4) {
        int run = 0;
        for (int x = 0; x < width; ++x) {
            const std::uint8_t* p = &image[(std::size_t(y) * width + x) * 4];
            if (std::abs(p[0] - r) <= tolerance && std::abs(p[1] - g) <= tolerance &&
                std::abs(p[2] - b) <= tolerance)
                ++run;
        }
        return run;
    }
    // The run of the button's blue along the row through its middle, in pixels.
    static int blue_run(const std::vector<std::uint8_t>& image, int width, int y) {
        return run_of(image, width, y, 0x20, 0x60, 0xc0);
    }
    // The widths of the red, green and blue boxes along the row `y`.
    static std::array<int, 3> box_widths(const std::vector<std::uint8_t>& image, int width, int y) {
        return {run_of(image, width, y, 255, 0, 0, 8), run_of(image, width, y, 0, 255, 0, 8),
                run_of(image, width, y, 0, 0, 255, 8)};
    }

    gpu::testing::Xvfb xvfb_;
    SDL_Window* window_ = nullptr;
    std::shared_ptr<Renderer> renderer_;
    UIResource ui_;
    double now_ = 1;
};

TEST_F(WindowedUi, TheUiScalesWithTheWindow) {
    int w = 0, h = 0;
    auto image = frame(&w, &h);
    ASSERT_EQ(w, 1280);
    const gui::Rect button = ui_.game_ui->last_frame_widgets().at("buy").rect;
    // Points are pixels at 1280 wide; the row through the button's middle has its text in the
    // centre, so the blue run is a little short of its 200 points.
    const int at_1280 = blue_run(image, w, int(button.center().y));
    EXPECT_GT(at_1280, 150);
    EXPECT_LE(at_1280, 200);

    SDL_SetWindowSize(window_, 1920, 1080);
    resize_renderer(*renderer_, 1920, 1080);
    image = frame(&w, &h);
    ASSERT_EQ(w, 1920);
    EXPECT_FLOAT_EQ(ui_.game_ui->pixels_per_point(), 1.5f);
    const gui::Rect same = ui_.game_ui->last_frame_widgets().at("buy").rect;
    EXPECT_EQ(same, button);  // the layout in points is unchanged
    const int at_1920 = blue_run(image, w, int(button.center().y * 1.5f));
    EXPECT_NEAR(at_1920, at_1280 * 1.5, 8);

    // The row keeps its 1:2:1 split, 360 points across, now 540 pixels.
    const gui::Rect row = ui_.game_ui->last_frame_widgets().at("row").rect;
    const std::array<int, 3> boxes = box_widths(image, w, int(row.center().y * 1.5f));
    EXPECT_NEAR(boxes[0] + boxes[1] + boxes[2], 540, 2);
    EXPECT_NEAR(boxes[1], 2 * boxes[0], 1);
    EXPECT_NEAR(boxes[2], boxes[0], 1);
    EXPECT_GT(ui_.game_ui->last_frame_widgets().at("para").rect.height, 20.0f);  // wrapped

    // The pointer, in window pixels, finds the button where the bigger window shows it: the
    // button turns green, and a click there reaches the button's callback once.
    const float px = button.center().x * 1.5f, py = button.center().y * 1.5f;
    const int sample_x = int((button.x + 12) * 1.5f);
    EXPECT_EQ(run_of(image, w, int(py), 0x40, 0xa0, 0x40), 0);
    ui_pointer_move(ui_, px, py);
    (void)frame(&w, &h);
    image = frame(&w, &h);
    const std::uint8_t* p = &image[(std::size_t(py) * w + sample_x) * 4];
    EXPECT_NEAR(p[0], 0x40, 4);
    EXPECT_NEAR(p[1], 0xa0, 4);
    EXPECT_NEAR(p[2], 0x40, 4);
    ui_pointer_button(ui_, 0, true, px, py);
    ui_pointer_button(ui_, 0, false, px, py);
    int clicks = 0;
    for (int i = 0; i < 3; ++i)
        for (const scripting::PendingUiCallback& cb : callbacks_frame())
            clicks += cb.callback_id == "buy_clicked";
    EXPECT_EQ(clicks, 1);
}

}  // namespace
}  // namespace vorn::engine
