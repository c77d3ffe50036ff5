// The script UI drawn over a window's frames on a private Xvfb server: after the window grows,
// the UI keeps its layout in points and grows with it in pixels.

#include "vorn_engine/ui_frame.hpp"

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

#include <filesystem>

namespace vorn::engine {
namespace {

namespace up = ui_protocol;

std::shared_ptr<up::WidgetTree> screen_tree() {
    auto widget = [](const char* type, const char* id, up::StyleProps style) {
        up::Widget w;
        w.widget_type = up::WidgetKind::from_type_string(type);
        w.id = id;
        w.inline_style.properties = std::move(style);
        return w;
    };
    auto tree = std::make_shared<up::WidgetTree>();
    tree->root = widget("panel", "main", {{"width", 400.0f}, {"padding", 20.0f}});
    up::Widget button = widget(
        "button", "buy",
        {{"width", 200.0f}, {"height", 50.0f}, {"background", *up::parse_css_color("#2060c0")}});
    button.props.set("text", std::string("Buy"));
    tree->root.children.push_back(button);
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

    // The run of the button's blue along the row through its middle, in pixels.
    static int blue_run(const std::vector<std::uint8_t>& image, int width, int y) {
        int run = 0;
        for (int x = 0; x < width; ++x) {
            const std::uint8_t* p = &image[(std::size_t(y) * width + x) * 4];
            if (std::abs(p[0] - 0x20) <= 4 && std::abs(p[1] - 0x60) <= 4 &&
                std::abs(p[2] - 0xc0) <= 4)
                ++run;
        }
        return run;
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
}

}  // namespace
}  // namespace vorn::engine
