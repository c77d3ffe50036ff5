// The GUI library on its own: a docked layout with a table, a text edit and a pannable scene,
// drawn through the GPU painter into an SDL2 window, or rendered headless into a PNG file.
//
//   gui_example                        a window (close it to quit)
//   gui_example --png out.png [W H]    one frame into a PNG, no window
#include <SDL2/SDL.h>
#include <SDL2/SDL_vulkan.h>
#include <stb/stb_image_write.h>

#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "gui/area.hpp"
#include "gui/containers.hpp"
#include "gui/dock.hpp"
#include "gui/gpu_painter.hpp"
#include "gui/pickers.hpp"
#include "gui/text_edit.hpp"

namespace {

struct App {
    gui::DockLayout layout;
    std::string notes = "Notes are kept while the program runs.\nTab and Enter work here.";
    bool striped = true;
    float zoom_hint = 1;

    App() {
        layout = gui::DockLayout::with_tabs({"table", "editor"});
        (void)layout.split_leaf(0, 0, gui::DockSplitSide::Right, 0.45f, "scene");
    }

    void ui(gui::Context& ctx) {
        gui::side_panel(ctx, gui::Id::from("top"), gui::PanelSide::Top, 36, [&](gui::Ui& ui) {
            ui.horizontal([&](gui::Ui& row) {
                row.heading("GUI example");
                row.checkbox(striped, "Striped rows");
            });
        });
        gui::central_panel(ctx, [&](gui::Ui& ui) {
            gui::DockTabViewer viewer;
            viewer.title = [](const std::string& t) {
                return t == "table" ? "Table" : t == "editor" ? "Editor" : "Scene";
            };
            viewer.closable = [](const std::string&) { return false; };
            viewer.body = [&](gui::Ui& body, const std::string& tab) {
                if (tab == "table") {
                    gui::TableOptions opt;
                    opt.rows = 10000;
                    opt.striped = striped;
                    gui::table(
                        body, gui::Id::from("table"), std::vector<gui::TableColumn>(4), opt,
                        [](gui::Ui& h, uint32_t c) { h.label("Column " + std::to_string(c + 1)); },
                        [](gui::Ui& cell, uint64_t r, uint32_t c) {
                            cell.label(std::to_string(r) + ":" + std::to_string(c));
                        });
                } else if (tab == "editor") {
                    gui::TextEditOptions opt;
                    opt.multiline = true;
                    opt.rows = 12;
                    opt.tab_inserts = true;
                    opt.desired_width = body.available_rect().width;
                    gui::text_edit(body, gui::Id::from("notes"), notes, opt);
                } else {
                    gui::SceneOptions opt;
                    opt.initial_zoom = 1;
                    gui::scene(body, gui::Id::from("scene"), opt, [](gui::Ui& s) {
                        s.label("Drag to pan, pinch or ctrl+wheel to zoom.");
                        for (int i = 0; i < 5; ++i)
                            s.button("Node " + std::to_string(i));
                    });
                }
            };
            gui::dock_area(ui, gui::Id::from("dock"), layout, viewer);
        });
    }
};

std::shared_ptr<gui::Fonts> load_fonts() {
    auto fonts = std::make_shared<gui::Fonts>();
    for (auto [name, weight] : {std::pair{"regular", 400}, std::pair{"bold", 700}}) {
        auto found = gui::find_system_font("DejaVu Sans", uint16_t(weight));
        if (found.ok()) (void)fonts->add_face_file(name, found->path, found->face_index);
    }
    if (auto mono = gui::find_system_font("DejaVu Sans Mono"); mono.ok())
        (void)fonts->add_face_file("mono", mono->path, mono->face_index);
    fonts->set_family("default", {"regular", "bold"});
    fonts->set_family("monospace", {"mono", "regular"});
    return fonts;
}

int fail(const std::string& what) {
    std::fprintf(stderr, "gui_example: %s\n", what.c_str());
    return 1;
}

std::vector<gui::ClippedPrimitive> frame(gui::Context& ctx, App& app, gui::RawInput input,
                                         gui::GpuPainter& painter) {
    gui::PassOutput out = ctx.run(std::move(input), [&](gui::Context& c) { app.ui(c); });
    (void)painter.update_font_atlas(ctx.fonts()->take_atlas_delta());
    return gui::tessellate_shapes(out.shapes, ctx.tessellation_options());
}

// Records the GUI into a pass over `view` cleared to dark grey; the encoder is left open.
vorn::Result<gpu::CommandEncoder> paint(const gpu::Device& device, gui::GpuPainter& painter,
                                        const std::vector<gui::ClippedPrimitive>& prims,
                                        const gpu::TextureView& view, uint32_t w, uint32_t h) {
    if (auto r = painter.prepare(prims, w, h, 1); !r) return vorn::make_error(r.error());
    auto encoder = gpu::create_command_encoder(device);
    gpu::RenderPassDescriptor rp;
    rp.color_attachments.push_back(
        {view, nullptr, gpu::LoadOp::Clear, gpu::StoreOp::Store, {0.1, 0.1, 0.1, 1}});
    auto pass = gpu::begin_render_pass(encoder, rp);
    painter.record(pass, prims);
    pass.end();
    return encoder;
}

int headless(const char* path, uint32_t w, uint32_t h) {
    auto instance = gpu::create_instance({.application_name = "gui_example"});
    if (!instance) return fail(instance.error());
    auto adapter = gpu::request_adapter(*instance);
    if (!adapter) return fail(adapter.error());
    auto device = gpu::request_device(*adapter, {.label = "gui example"});
    if (!device) return fail(device.error());
    auto painter = gui::GpuPainter::create(*device, gpu::TextureFormat::RGBA8Unorm);
    if (!painter) return fail(painter.error());
    gui::Context ctx;
    ctx.set_fonts(load_fonts());
    App app;
    gui::RawInput input;
    input.screen_rect = gui::Rect{0, 0, float(w), float(h)};
    input.time = 0;
    std::vector<gui::ClippedPrimitive> prims;
    for (int i = 0; i < 3; ++i)
        prims = frame(ctx, app, input, **painter);  // windows settle their size
    auto target = gpu::create_texture(
        *device, {"target",
                  {w, h, 1},
                  1,
                  1,
                  gpu::TextureDimension::D2,
                  gpu::TextureFormat::RGBA8Unorm,
                  gpu::TextureUsage::RenderAttachment | gpu::TextureUsage::CopySrc});
    if (!target) return fail(target.error());
    auto view = gpu::create_texture_view(*target);
    auto painted = paint(*device, **painter, prims, *view, w, h);
    if (!painted) return fail(painted.error());
    gpu::CommandEncoder encoder = *painted;
    const uint32_t row = (w * 4 + 255) / 256 * 256;
    auto readback = gpu::create_buffer(
        *device,
        {"readback", uint64_t(row) * h, gpu::BufferUsage::MapRead | gpu::BufferUsage::CopyDst});
    if (!readback) return fail(readback.error());
    gpu::copy_texture_to_buffer(encoder, {*target}, {*readback, {0, row, h}}, {w, h, 1});
    auto cb = gpu::finish(encoder);
    if (!cb) return fail(cb.error());
    if (auto r = gpu::queue_submit(gpu::device_queue(*device), *cb); !r) return fail(r.error());
    bool mapped = false;
    gpu::map_async(*readback, gpu::MapMode::Read, 0, uint64_t(row) * h,
                   [&](gpu::MapStatus s) { mapped = s == gpu::MapStatus::Success; });
    gpu::poll(*device, true);
    if (!mapped) return fail("read-back failed");
    auto bytes = gpu::mapped_range(*readback, 0, uint64_t(row) * h);
    int ok = stbi_write_png(path, int(w), int(h), 4, bytes.data(), int(row));
    gpu::unmap(*readback);
    if (!ok) return fail(std::string("cannot write ") + path);
    std::printf("gui_example: wrote %s (%ux%u)\n", path, w, h);
    return 0;
}

gui::Key key_of(SDL_Keycode k, bool& known) {
    known = true;
    if (k >= SDLK_a && k <= SDLK_z) return gui::Key(int(gui::Key::A) + (k - SDLK_a));
    if (k >= SDLK_0 && k <= SDLK_9) return gui::Key(int(gui::Key::Num0) + (k - SDLK_0));
    if (k >= SDLK_F1 && k <= SDLK_F12) return gui::Key(int(gui::Key::F1) + (k - SDLK_F1));
    switch (k) {
        case SDLK_RETURN:
            return gui::Key::Enter;
        case SDLK_ESCAPE:
            return gui::Key::Escape;
        case SDLK_BACKSPACE:
            return gui::Key::Backspace;
        case SDLK_TAB:
            return gui::Key::Tab;
        case SDLK_SPACE:
            return gui::Key::Space;
        case SDLK_LEFT:
            return gui::Key::ArrowLeft;
        case SDLK_RIGHT:
            return gui::Key::ArrowRight;
        case SDLK_UP:
            return gui::Key::ArrowUp;
        case SDLK_DOWN:
            return gui::Key::ArrowDown;
        case SDLK_HOME:
            return gui::Key::Home;
        case SDLK_END:
            return gui::Key::End;
        case SDLK_PAGEUP:
            return gui::Key::PageUp;
        case SDLK_PAGEDOWN:
            return gui::Key::PageDown;
        case SDLK_INSERT:
            return gui::Key::Insert;
        case SDLK_DELETE:
            return gui::Key::Delete;
        default:
            known = false;
            return gui::Key::A;
    }
}

int windowed(int max_frames) {
    if (SDL_Init(SDL_INIT_VIDEO) != 0) return fail(SDL_GetError());
    SDL_Window* window =
        SDL_CreateWindow("GUI example", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, 1100, 700,
                         SDL_WINDOW_VULKAN | SDL_WINDOW_RESIZABLE);
    if (!window) return fail(SDL_GetError());
    auto instance = gpu::create_instance({.application_name = "gui_example"});
    if (!instance) return fail(instance.error());
    auto surface = gpu::create_surface_from_sdl_window(*instance, window);
    if (!surface) return fail(surface.error());
    auto adapter = gpu::request_adapter(*instance, {.compatible_surface = *surface});
    if (!adapter) return fail(adapter.error());
    auto device = gpu::request_device(*adapter, {.label = "gui example"});
    if (!device) return fail(device.error());
    auto caps = gpu::surface_capabilities(*surface, *adapter);
    gpu::TextureFormat format =
        caps.formats.empty() ? gpu::TextureFormat::BGRA8Unorm : caps.formats[0];
    for (auto f : caps.formats)
        if (f == gpu::TextureFormat::BGRA8Unorm || f == gpu::TextureFormat::RGBA8Unorm) format = f;
    auto painter = gui::GpuPainter::create(*device, format);
    if (!painter) return fail(painter.error());
    gui::Context ctx;
    ctx.set_fonts(load_fonts());
    App app;
    uint32_t cw = 0, ch = 0;
    bool running = true;
    for (int n = 0; running && (max_frames <= 0 || n < max_frames); ++n) {
        gui::RawInput input;
        SDL_Event e;
        while (SDL_PollEvent(&e)) {
            gui::Modifiers mods;
            SDL_Keymod km = SDL_GetModState();
            mods.shift = km & KMOD_SHIFT;
            mods.ctrl = mods.command = km & KMOD_CTRL;
            mods.alt = km & KMOD_ALT;
            switch (e.type) {
                case SDL_QUIT:
                    running = false;
                    break;
                case SDL_MOUSEMOTION:
                    input.events.push_back(
                        gui::event::PointerMoved{{float(e.motion.x), float(e.motion.y)}});
                    break;
                case SDL_MOUSEBUTTONDOWN:
                case SDL_MOUSEBUTTONUP: {
                    gui::PointerButton b =
                        e.button.button == SDL_BUTTON_RIGHT    ? gui::PointerButton::Secondary
                        : e.button.button == SDL_BUTTON_MIDDLE ? gui::PointerButton::Middle
                                                               : gui::PointerButton::Primary;
                    input.events.push_back(
                        gui::event::PointerButtonEvent{{float(e.button.x), float(e.button.y)},
                                                       b,
                                                       e.type == SDL_MOUSEBUTTONDOWN,
                                                       mods});
                    break;
                }
                case SDL_MOUSEWHEEL:
                    if (mods.ctrl) {
                        input.events.push_back(gui::event::Zoom{e.wheel.y > 0 ? 1.1f : 1 / 1.1f});
                    } else {
                        input.events.push_back(gui::event::MouseWheel{
                            gui::WheelUnit::Line, {float(e.wheel.x), float(e.wheel.y)}, mods});
                    }
                    break;
                case SDL_TEXTINPUT:
                    input.events.push_back(gui::event::Text{e.text.text});
                    break;
                case SDL_KEYDOWN:
                case SDL_KEYUP: {
                    bool known = false;
                    gui::Key k = key_of(e.key.keysym.sym, known);
                    if (known)
                        input.events.push_back(gui::event::KeyEvent{
                            k, {}, e.type == SDL_KEYDOWN, e.key.repeat != 0, mods});
                    break;
                }
                default:
                    break;
            }
        }
        int w = 0, h = 0;
        SDL_Vulkan_GetDrawableSize(window, &w, &h);
        if (w <= 0 || h <= 0) continue;
        if (uint32_t(w) != cw || uint32_t(h) != ch) {
            cw = uint32_t(w);
            ch = uint32_t(h);
            gpu::SurfaceConfiguration config;
            config.format = format;
            config.width = cw;
            config.height = ch;
            if (auto r = gpu::configure_surface(*surface, *device, config); !r)
                return fail(r.error());
        }
        input.screen_rect = gui::Rect{0, 0, float(cw), float(ch)};
        input.time = SDL_GetTicks64() / 1000.0;
        auto prims = frame(ctx, app, std::move(input), **painter);
        gpu::SurfaceTexture st = gpu::surface_current_texture(*surface);
        if (st.status != gpu::SurfaceStatus::Success &&
            st.status != gpu::SurfaceStatus::Suboptimal) {
            cw = ch = 0;  // configure again
            continue;
        }
        auto view = gpu::create_texture_view(st.texture);
        if (!view) return fail(view.error());
        auto encoder = paint(*device, **painter, prims, *view, cw, ch);
        if (!encoder) return fail(encoder.error());
        auto cb = gpu::finish(*encoder);
        if (!cb) return fail(cb.error());
        if (auto r = gpu::queue_submit(gpu::device_queue(*device), *cb); !r) return fail(r.error());
        gpu::surface_present(*surface);
        gpu::poll(*device, false);
    }
    gpu::poll(*device, true);
    SDL_DestroyWindow(window);
    SDL_Quit();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
#ifdef VORN_SANITIZED
    // The software driver's allocations, freed only when it unloads, would read as leaks.
    dlopen("libvulkan_lvp.so", RTLD_NOW | RTLD_NODELETE);
#endif
    if (argc >= 3 && std::strcmp(argv[1], "--png") == 0) {
        uint32_t w = argc >= 5 ? uint32_t(std::atoi(argv[3])) : 1100,
                 h = argc >= 5 ? uint32_t(std::atoi(argv[4])) : 700;
        if (w == 0 || h == 0 || w > 8192 || h > 8192)
            return fail("width and height must be 1 to 8192");
        return headless(argv[2], w, h);
    }
    int frames = argc >= 3 && std::strcmp(argv[1], "--frames") == 0 ? std::atoi(argv[2]) : 0;
    return windowed(frames);
}
