// Presents a frame to an SDL2 window on a private Xvfb server.

#include <SDL2/SDL.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "gpu_test_support.hpp"
#include "xvfb.hpp"

namespace gpu::testing {
namespace {

// Gives each test a 160 by 120 SDL window, created with the Vulkan flag, on an X server started
// for that test. googletest runs TearDown even when SetUp skipped or failed. The instances,
// surfaces and devices are locals of the test bodies, so they go out of scope before TearDown
// destroys the window. As a member, xvfb_ is destroyed only after TearDown has shut SDL down.
class SurfaceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The result is ignored, so a missing library does not stop the test here. RTLD_NODELETE
        // keeps the library mapped even after its last handle is closed.
        dlopen("libvulkan_lvp.so", RTLD_NOW | RTLD_NODELETE);
        if (access("/usr/bin/Xvfb", X_OK) != 0) GTEST_SKIP() << "Xvfb is not installed";
        // The server has to be running before SDL_Init opens the video driver that connects to it.
        ASSERT_TRUE(xvfb_.start_for_sdl()) << "Xvfb did not start";
        ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
        window_ = SDL_CreateWindow("gpu surface test", 0, 0, 160, 120, SDL_WINDOW_VULKAN);
        ASSERT_NE(window_, nullptr) << SDL_GetError();
    }
    void TearDown() override {
        // window_ is still null when SetUp stopped early. SDL_Quit may be called even if SDL_Init
        // never ran.
        if (window_) SDL_DestroyWindow(window_);
        SDL_Quit();
    }

    Xvfb xvfb_;
    SDL_Window* window_ = nullptr;
};

TEST_F(SurfaceTest, FrameIsRenderedAndPresentedToTheWindow) {
    auto instance = create_instance({.application_name = "surface test", .validation = true});
    ASSERT_TRUE(instance) << instance.error();
    auto surface = create_surface_from_sdl_window(*instance, window_);
    ASSERT_TRUE(surface) << surface.error();
    auto adapter = request_adapter(*instance, {.compatible_surface = *surface});
    ASSERT_TRUE(adapter) << adapter.error();
    auto device = request_device(*adapter, {"Main Device"});
    ASSERT_TRUE(device) << device.error();
    std::vector<std::string> errors;
    set_uncaptured_error_handler(*device,
                                 [&](ErrorKind, const std::string& m) { errors.push_back(m); });

    SurfaceCapabilities caps = surface_capabilities(*surface, *adapter);
    ASSERT_FALSE(caps.formats.empty());
    // The frames are copied into a buffer for checking, so the surface must allow its textures as
    // copy sources.
    ASSERT_TRUE(has(caps.usages, TextureUsage::CopySrc));
    TextureFormat format = caps.formats.front();
    EXPECT_EQ(surface_present(*surface), SurfaceStatus::Validation) << "present before configure";
    EXPECT_EQ(surface_current_texture(*surface).status, SurfaceStatus::Validation)
        << "acquire before configure";
    // A zero-sized configuration is refused, and neither this nor the two early calls above may
    // spoil the valid configuration that follows.
    EXPECT_FALSE(configure_surface(*surface, *device, {.format = format, .width = 0, .height = 0}));

    SurfaceConfiguration config{.usage = TextureUsage::RenderAttachment | TextureUsage::CopySrc,
                                .format = format,
                                .width = 160,
                                .height = 120};
    ASSERT_TRUE(configure_surface(*surface, *device, config));
    Queue queue = device_queue(*device);
    for (int frame = 0; frame < 3; ++frame) {
        SurfaceTexture current = surface_current_texture(*surface);
        ASSERT_TRUE(current.status == SurfaceStatus::Success ||
                    current.status == SurfaceStatus::Suboptimal)
            << "status " << int(current.status);
        // The refused acquire must leave the first texture usable, since the rest of the loop
        // draws to it and presents it.
        EXPECT_EQ(surface_current_texture(*surface).status, SurfaceStatus::Validation)
            << "a second acquire before presenting";
        const TextureDescriptor& td = texture_descriptor(current.texture);
        ASSERT_EQ(td.size.width, 160u);
        // A row of 160 four-byte texels takes 640 bytes, padded to 768, the next multiple of 256.
        // With 120 rows the buffer holds 92160 bytes.
        Buffer readback = *create_buffer(
            *device, {"readback", 768 * 120, BufferUsage::MapRead | BufferUsage::CopyDst});
        auto encoder = create_command_encoder(*device, {"frame"});
        RenderPassDescriptor pass;
        pass.color_attachments = {{*create_texture_view(current.texture),
                                   nullptr,
                                   LoadOp::Clear,
                                   StoreOp::Store,
                                   {0.0, 1.0, 0.0, 1.0}}};
        // No draw is recorded: the clear at the start of the pass is what turns the image green.
        begin_render_pass(encoder, pass).end();
        // The copy has to be recorded and submitted before surface_present gives the texture up.
        copy_texture_to_buffer(encoder, {current.texture}, {readback, {0, 768, 120}},
                               {160, 120, 1});
        auto commands = finish(encoder);
        ASSERT_TRUE(commands) << commands.error();
        ASSERT_TRUE(queue_submit(queue, *commands));
        SurfaceStatus presented = surface_present(*surface);
        EXPECT_TRUE(presented == SurfaceStatus::Success || presented == SurfaceStatus::Suboptimal);

        // The callback sets this local through a reference, so poll must have run it before the
        // check below.
        bool mapped = false;
        map_async(readback, MapMode::Read, 0, 0,
                  [&](MapStatus s) { mapped = s == MapStatus::Success; });
        poll(*device, true);
        ASSERT_TRUE(mapped);
        auto bytes = mapped_range(readback, 0, 0);
        // Green is byte 1 in both RGBA and BGRA order, so the check does not depend on which of
        // the two the surface listed first.
        EXPECT_EQ(std::to_integer<int>(bytes[1]), 255) << "green channel of the first pixel";
    }
    EXPECT_EQ(surface_present(*surface), SurfaceStatus::Validation) << "present without a texture";
    poll(*device, true);
    for (const std::string& e : errors)
        ADD_FAILURE() << e;
}

TEST_F(SurfaceTest, WindowWithoutVulkanSupportIsRefused) {
    SDL_Window* plain = SDL_CreateWindow("plain", 0, 0, 32, 32, 0);
    ASSERT_NE(plain, nullptr) << SDL_GetError();
    auto instance = *create_instance({.application_name = "surface test"});
    auto surface = create_surface_from_sdl_window(instance, plain);
    EXPECT_FALSE(surface);
    EXPECT_FALSE(create_surface_from_sdl_window(instance, nullptr));
    auto no_surfaces = *create_instance({.application_name = "surface test", .surfaces = false});
    // The fixture's window has the Vulkan flag, so the refusal here has to come from the instance
    // made without surfaces.
    EXPECT_FALSE(create_surface_from_sdl_window(no_surfaces, window_));
    SDL_DestroyWindow(plain);
}

TEST_F(SurfaceTest, ResizedWindowAsksForReconfigurationAndThenServesTheNewSize) {
    auto instance = *create_instance({.application_name = "surface test", .validation = true});
    auto surface = *create_surface_from_sdl_window(instance, window_);
    auto adapter = *request_adapter(instance, {.compatible_surface = surface});
    auto device = *request_device(adapter, {"Main Device"});
    std::vector<std::string> errors;
    set_uncaptured_error_handler(device,
                                 [&](ErrorKind, const std::string& m) { errors.push_back(m); });
    TextureFormat format = surface_capabilities(surface, adapter).formats.front();
    SurfaceConfiguration config{.format = format, .width = 160, .height = 120};
    ASSERT_TRUE(configure_surface(surface, device, config));
    Queue queue = device_queue(device);
    // Submits an empty render pass on the texture and returns the status of presenting it. It uses
    // EXPECT_TRUE because a failing ASSERT_TRUE returns no value, which does not compile in a
    // lambda that returns a status.
    auto draw_and_present = [&](const Texture& texture) {
        auto encoder = create_command_encoder(device);
        RenderPassDescriptor pass;
        pass.color_attachments = {{*create_texture_view(texture)}};
        begin_render_pass(encoder, pass).end();
        EXPECT_TRUE(queue_submit(queue, *finish(encoder)));
        return surface_present(surface);
    };

    SDL_SetWindowSize(window_, 200, 100);
    SDL_PumpEvents();
    // The driver notices the new size at acquisition or at presentation.
    SurfaceStatus noticed = SurfaceStatus::Success;
    // The surface is still configured for 160 by 120 while the window is 200 by 100. The loop ends
    // at the first status other than Success; ten frames without one leave Success in noticed and
    // fail the check below.
    for (int frame = 0; frame < 10 && noticed == SurfaceStatus::Success; ++frame) {
        SurfaceTexture current = surface_current_texture(surface);
        noticed = current.status;
        // An acquisition may report a status without handing out a texture, and then there is
        // nothing to draw or present.
        if (current.texture) {
            SurfaceStatus presented = draw_and_present(current.texture);
            // A status from acquisition is kept: Suboptimal there is not overwritten by a Success
            // from presenting.
            if (noticed == SurfaceStatus::Success) noticed = presented;
        }
        SDL_PumpEvents();
    }
    EXPECT_TRUE(noticed == SurfaceStatus::Outdated || noticed == SurfaceStatus::Suboptimal)
        << "status " << int(noticed);

    config.width = 200;
    config.height = 100;
    // Configuring the same surface again is enough to recover. From here Suboptimal no longer
    // passes, because the sizes agree.
    ASSERT_TRUE(configure_surface(surface, device, config));
    SurfaceTexture current = surface_current_texture(surface);
    ASSERT_EQ(current.status, SurfaceStatus::Success);
    EXPECT_EQ(texture_descriptor(current.texture).size.width, 200u);
    EXPECT_EQ(draw_and_present(current.texture), SurfaceStatus::Success);
    poll(device, true);
    for (const std::string& e : errors)
        ADD_FAILURE() << e;
}

}  // namespace
}  // namespace gpu::testing
