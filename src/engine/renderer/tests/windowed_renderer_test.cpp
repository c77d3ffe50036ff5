// The windowed renderer: frames presented to an SDL2 window on a private Xvfb server, through
// a resize and a minimise.

#include "vorn_engine/renderer_state.hpp"

#include <SDL2/SDL.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stb/stb_image.h>
#include <gpu/gpu.hpp>
#include <vorn_engine/builtin_primitives.hpp>
#include <xvfb.hpp>

#include <filesystem>

namespace vorn::engine {
namespace {

using gpu::testing::Xvfb;

StandardMeshData cube() {
    mesh::MeshModel model = builtin_primitives()[0].generate();
    StandardMeshData out;
    for (const mesh::MeshVertex& v : model.meshes.at(0).vertices) {
        StandardMeshData::Vertex vertex;
        vertex.position = {v.position.x, v.position.y, v.position.z};
        vertex.normal = {v.normal.x, v.normal.y, v.normal.z};
        out.vertices.push_back(vertex);
    }
    out.indices = model.meshes.at(0).indices;
    return out;
}

class WindowedRendererTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dlopen("libvulkan_lvp.so", RTLD_NOW | RTLD_NODELETE);
        if (access("/usr/bin/Xvfb", X_OK) != 0) GTEST_SKIP() << "Xvfb is not installed";
        ASSERT_TRUE(xvfb_.start_for_sdl()) << "Xvfb did not start";
        ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
        window_ = SDL_CreateWindow("renderer test", 0, 0, 320, 240,
                                   SDL_WINDOW_VULKAN | SDL_WINDOW_RESIZABLE);
        ASSERT_NE(window_, nullptr) << SDL_GetError();
    }
    void TearDown() override {
        renderer_.reset();
        if (window_) SDL_DestroyWindow(window_);
        SDL_Quit();
    }

    // A frame with a screenshot of it; the decoded image.
    std::vector<std::uint8_t> frame_with_screenshot(int* width, int* height) {
        auto path = std::filesystem::temp_directory_path() /
                    ("vorn_window_" + std::to_string(getpid()) + ".png");
        request_screenshot(*renderer_, path.string());
        FrameRenderParams params;
        params.camera.position = {0.25f, 0.25f, 3.0f};
        RenderScene scene;
        scene.renderables.push_back({.mesh = "cube", .shader = kErrorShader});
        auto drawn = renderer_frame(*renderer_, scene, params, nullptr);
        EXPECT_TRUE(drawn) << (drawn ? "" : drawn.error());
        if (drawn) {
            EXPECT_TRUE(drawn->presented);
        }
        int channels = 0;
        stbi_uc* decoded = stbi_load(path.c_str(), width, height, &channels, 4);
        std::filesystem::remove(path);
        if (decoded == nullptr) return {};
        std::vector<std::uint8_t> image(decoded, decoded + std::size_t(*width) * *height * 4);
        stbi_image_free(decoded);
        return image;
    }

    static void expect_magenta_at_centre(const std::vector<std::uint8_t>& image, int width,
                                         int height) {
        ASSERT_EQ(image.size(), std::size_t(width) * height * 4);
        const std::uint8_t* centre = &image[(std::size_t(height / 2) * width + width / 2) * 4];
        EXPECT_EQ(centre[0], 255);
        EXPECT_EQ(centre[1], 0);
        EXPECT_EQ(centre[2], 255);
    }

    Xvfb xvfb_{"640x480x24"};
    SDL_Window* window_ = nullptr;
    std::shared_ptr<Renderer> renderer_;
};

TEST_F(WindowedRendererTest, PresentsToTheWindowThroughAResizeAndAMinimise) {
    std::string error;
    auto surface = create_window_surface(window_, &error);
    ASSERT_TRUE(surface) << error;
    auto adapter = request_adapter(&error, *surface);
    ASSERT_TRUE(adapter) << error;
    DeviceBundle bundle;
    RenderError render_error;
    ASSERT_TRUE(create_gpu_device(*adapter, "Main Device", &bundle, &render_error));
    RendererSetup setup;
    setup.device = bundle.device;
    setup.target = {TextureFormat::Bgra8Unorm, 320, 240, 2};
    ASSERT_TRUE(configure_window_surface(*surface, *bundle.device, setup.target, &error)) << error;
    setup.surface = *surface;
    ASSERT_TRUE(renderer_new(setup, &renderer_, &render_error)) << render_error_debug(render_error);
    EXPECT_FALSE(renderer_->headless);
    ASSERT_TRUE(upload_mesh(*renderer_, "cube", cube()));

    int width = 0, height = 0;
    auto image = frame_with_screenshot(&width, &height);
    EXPECT_EQ(width, 320);
    EXPECT_EQ(height, 240);
    expect_magenta_at_centre(image, width, height);

    EXPECT_FALSE(read_output_pixels(*renderer_)) << "a presented surface image is not ours";

    SDL_SetWindowSize(window_, 400, 300);
    SDL_PumpEvents();
    resize_renderer(*renderer_, 400, 300);
    image = frame_with_screenshot(&width, &height);
    EXPECT_EQ(width, 400);
    EXPECT_EQ(height, 300);
    expect_magenta_at_centre(image, width, height);

    SDL_MinimizeWindow(window_);
    SDL_PumpEvents();
    resize_renderer(*renderer_, 0, 0);  // what the window reports while minimised
    for (int frame = 0; frame < 3; ++frame)
        EXPECT_TRUE(renderer_frame(*renderer_, {}, {}, nullptr));
    SDL_RestoreWindow(window_);
    SDL_PumpEvents();
    image = frame_with_screenshot(&width, &height);
    expect_magenta_at_centre(image, width, height);
}

}  // namespace
}  // namespace vorn::engine
