// Single windows drawn into textures: each (screen, window) pair keeps a GUI context, a painter
// and the render state of its tree between calls, so a window looks the same from one capture
// to the next; windows above it on screen do not get into the picture.

#include "vorn_ui/game_ui.hpp"
#include "vorn_ui/ui_overlay.hpp"

#include <gui/context.hpp>
#include <gui/gpu_painter.hpp>
#include <gui/render_target_cache.hpp>
#include <vorn_log/log.hpp>

#include <chrono>
#include <cmath>
#include <functional>

namespace vorn::ui {

namespace up = ui_protocol;

struct UiOverlay::Captures {
    struct Pair {
        std::shared_ptr<const up::WidgetTree> source;  // the screen's tree the copy came from
        std::string source_window;
        std::shared_ptr<up::WidgetTree> tree;  // the window alone, at the origin
        ScreenRenderState state;
        AreaMaps areas;
        std::uint64_t atlas_version = 0;  // of the atlas its painter holds (0: none)
        std::chrono::steady_clock::time_point last_used;
    };
    gui::RenderTargetCache cache{
        gui::RenderTargetCacheLimits{max_window_captures + 1, std::size_t(1) << 40}};
    std::unordered_map<std::string, Pair> pairs;
    // The layer-filtered overlay: one entry per target size and format, in a cache of its own
    // so window captures never push a camera's painter out, with the render state of each
    // screen it drew; areas come from the main UI so windows sit where the user left them.
    gui::RenderTargetCache layer_cache{
        gui::RenderTargetCacheLimits{max_layer_targets, std::size_t(1) << 40}};
    struct Layered {
        std::unordered_map<std::string, ScreenRenderState> states;
        std::uint64_t atlas_version = 0;
    };
    std::unordered_map<std::string, Layered> layered;
    // Whole screens drawn into script targets, one context per screen name, never evicted.
    struct Screen {
        ScreenRenderState state;
        AreaMaps areas;
        std::uint64_t atlas_version = 0;
        std::uint64_t passes = 0;
    };
    gui::RenderTargetCache screen_cache{
        gui::RenderTargetCacheLimits{std::size_t(1) << 20, std::size_t(1) << 40}};
    std::unordered_map<std::string, Screen> screens;
};

UiOverlay::UiOverlay() : targets_(std::make_unique<gui::RenderTargetCache>()) {}
UiOverlay::~UiOverlay() = default;
UiOverlay::UiOverlay(UiOverlay&&) noexcept = default;
UiOverlay& UiOverlay::operator=(UiOverlay&&) noexcept = default;

std::size_t UiOverlay::layer_target_count() const {
    return captures_ ? captures_->layer_cache.size() : 0;
}

std::size_t UiOverlay::window_capture_count() const {
    return captures_ ? captures_->pairs.size() : 0;
}

namespace {

// What one offscreen pass draws: a screen's tree (or a window's copy of it) over the canvas.
struct OffscreenDraw {
    std::string_view screen;
    std::shared_ptr<const up::WidgetTree> tree;
    std::int32_t layer;
    std::optional<float> shown_at;
    ScreenRenderState& state;
    AreaMaps& areas;
};

// One pass of a context no input reaches: only the canvas, the time and a 60 Hz frame.
std::vector<gui::ClippedShape> offscreen_pass(gui::Context& ctx, LuaUI& lua,
                                              const gui::Rect& canvas, double now,
                                              const OffscreenDraw& draw) {
    gui::RawInput input;
    input.screen_rect = canvas;
    input.time = now;
    input.predicted_dt = 1.0f / 60;
    std::vector<UiInteraction> ignored;
    std::unordered_map<std::string, WidgetRecord> widgets;
    std::unordered_map<std::uint64_t, std::string> gui_ids;
    std::vector<std::string> no_focus;
    gui::PassOutput out = ctx.run(std::move(input), [&](gui::Context& c) {
        render_screen(c, draw.screen, draw.tree, lua.style_sheet, lua.style_sheet_generation,
                      draw.layer, draw.shown_at, canvas, draw.state, ignored, widgets, gui_ids,
                      no_focus, draw.areas, &lua.media, nullptr);
    });
    return std::move(out.shapes);
}

// Depth first, a node before its children: the first widget with the id.
const up::Widget* find_widget(const up::Widget& node, const std::string& id) {
    if (node.id == id) return &node;
    for (const up::Widget& child : node.children)
        if (const up::Widget* found = find_widget(child, id)) return found;
    return nullptr;
}

}  // namespace

bool UiOverlay::render_window_to_target(GameUI& ui, const gpu::Device& device,
                                        const gpu::Queue& queue, const WindowTarget& request) {
    LuaUI& lua = ui.lua_ui();
    const auto screen = lua.screens().find(request.screen);
    const up::Widget* node = nullptr;
    if (screen != lua.screens().end() && screen->second.root)
        node = find_widget(screen->second.root->root, request.window);
    if (!node) {
        VORN_WARN("[GameUI::render_window_to_target] window '{}' not found in screen '{}'",
                  request.window, request.screen);
        return false;
    }
    if (!request.target || request.width == 0 || request.height == 0) return false;
    if (!captures_) captures_ = std::make_unique<Captures>();
    Captures& captures = *captures_;
    const std::string key = "__capture_uiwin::" + request.screen + "::" + request.window;
    if (!captures.pairs.contains(key) && captures.pairs.size() >= max_window_captures) {
        auto oldest = captures.pairs.begin();
        for (auto it = captures.pairs.begin(); it != captures.pairs.end(); ++it)
            if (it->second.last_used < oldest->second.last_used) oldest = it;
        VORN_DEBUG("[GameUI::render_window_to_target] LRU-evicted '{}' (cap {})", oldest->first,
                   max_window_captures);
        captures.cache.erase(oldest->first);
        captures.pairs.erase(oldest);
    }
    auto made = captures.cache.entry(device, key, request.format, request.width, request.height);
    if (!made) {
        VORN_ERROR("[GameUI::render_window_to_target] {}", made.error());
        return false;
    }
    gui::RenderTargetEntry& entry = **made;
    Captures::Pair& pair = captures.pairs[key];
    pair.last_used = std::chrono::steady_clock::now();
    // The window alone, at the origin whatever position the script gave it; copied again only
    // when the screen's tree changed.
    if (pair.source != screen->second.root || pair.source_window != request.window || !pair.tree) {
        auto tree = std::make_shared<up::WidgetTree>();
        tree->root = *node;
        tree->root.props.set("pos", std::array<float, 2>{0, 0});
        pair.tree = std::move(tree);
        pair.source = screen->second.root;
        pair.source_window = request.window;
    }
    if (!entry.context) entry.context = std::make_unique<gui::Context>();
    gui::Context& ctx = *entry.context;
    gui::Context& main = ui.context();
    ctx.set_style(main.style_ptr());
    ctx.set_max_passes(2);
    ctx.set_fonts(main.fonts());
    const float ppp = request.pixels_per_point > 0 && std::isfinite(request.pixels_per_point)
                          ? request.pixels_per_point
                          : 1.0f;
    ctx.set_pixels_per_point(ppp);
    const gui::Size points{float(request.width) / ppp, float(request.height) / ppp};
    std::vector<gui::ClippedShape> shapes;
    const double now = ui_clock_seconds();
    const gui::Rect canvas{0, 0, points.width, points.height};
    for (int run = 0; run < 3; ++run)
        shapes = offscreen_pass(
            ctx, lua, canvas, now,
            {request.screen, pair.tree, 0, screen->second.shown_at, pair.state, pair.areas});
    // Glyphs the runs rasterised join the atlas every painter keeps.
    update_atlas(main.fonts()->take_atlas_delta());
    std::vector<gui::ClippedPrimitive> primitives =
        gui::tessellate_shapes(shapes, ctx.tessellation_options());
    if (request.offset.x != 0 || request.offset.y != 0) {
        const gui::Vec2 d = request.offset;
        for (gui::ClippedPrimitive& p : primitives) {
            const gui::Vec2 lo{std::max(p.clip_rect.x + d.x, 0.0f),
                               std::max(p.clip_rect.y + d.y, 0.0f)};
            const gui::Vec2 hi{std::min(p.clip_rect.x + p.clip_rect.width + d.x, points.width),
                               std::min(p.clip_rect.y + p.clip_rect.height + d.y, points.height)};
            p.clip_rect = gui::Rect::from_min_max(lo, hi);
            if (auto* mesh = std::get_if<gui::Mesh>(&p.primitive))
                for (gui::Vertex& v : mesh->vertices)
                    v.pos = v.pos + d;
        }
    }
    return submit_gui(
        entry, pair.atlas_version, device, queue, primitives,
        {*request.target, request.format, request.width, request.height, ppp, request.clear,
         "ui_window_capture_pass", "[GameUI::render_window_to_target]"});
}

bool UiOverlay::submit_gui(gui::RenderTargetEntry& entry, std::uint64_t& atlas_version,
                           const gpu::Device& device, const gpu::Queue& queue,
                           const std::vector<gui::ClippedPrimitive>& primitives,
                           const Submission& to) {
    gui::GpuPainter& painter = *entry.painter;
    if (painter.texture_count() == 0) atlas_version = 0;
    if (atlas_version != atlas_version_ && !atlas_.rgba.empty()) {
        if (auto loaded = painter.update_font_atlas(atlas_); !loaded) {
            VORN_ERROR("{} atlas: {}", to.log_prefix, loaded.error());
            return false;
        }
        atlas_version = atlas_version_;
    }
    for (const auto& [id, image] : images_) {
        const gui::TextureId texture{gui::TextureId::Kind::Managed, id};
        if (image && !painter.has_texture(texture))
            (void)painter.set_managed_texture(id, *image, gpu::FilterMode::Linear);
    }
    for (const auto& [id, native] : natives_)
        if (const gui::TextureId texture{gui::TextureId::Kind::User, id};
            !painter.has_texture(texture))
            painter.set_native_texture(texture, native.view, native.filter);
    if (auto prepared = painter.prepare(primitives, to.width, to.height, to.pixels_per_point);
        !prepared) {
        VORN_LOG_TYPED(::vorn::log::RecordLevel::Error, "RENDERER", "{} {}", to.log_prefix,
                       prepared.error());
        return false;
    }
    auto encoder = gpu::create_command_encoder(device, {.label = to.encoder_label});
    gpu::RenderPassDescriptor rp;
    rp.label = to.pass_label;
    rp.color_attachments.push_back({to.target,
                                    nullptr,
                                    to.clear ? gpu::LoadOp::Clear : gpu::LoadOp::Load,
                                    gpu::StoreOp::Store,
                                    {}});
    auto pass = gpu::begin_render_pass(encoder, rp);
    painter.record(pass, primitives);
    pass.end();
    auto commands = gpu::finish(encoder);
    if (!commands || !gpu::queue_submit(queue, *commands)) {
        VORN_LOG_TYPED(::vorn::log::RecordLevel::Error, "RENDERER",
                       "{} the paint was not submitted", to.log_prefix);
        return false;
    }
    return true;
}

bool UiOverlay::render_layers_to_target(GameUI& ui, const gpu::Device& device,
                                        const gpu::Queue& queue, const LayerTarget& request) {
    if (!request.target || request.width == 0 || request.height == 0) return false;
    LuaUI& lua = ui.lua_ui();
    std::vector<const ScreenRecord*> drawn;
    for (const ScreenRecord* record : lua.screens_in_draw_order())
        if ((record->render_layers & request.layer_mask) != 0 && record->root)
            drawn.push_back(record);
    if (drawn.empty()) return false;
    // The main UI's width in points, so the overlay lays out as the window does.
    const float main_width = ui.width() / ui.pixels_per_point();
    const float ppp = main_width > 0.5f ? std::max(float(request.width) / main_width, 0.01f) : 1.0f;
    const gui::Size points{float(request.width) / ppp, float(request.height) / ppp};
    if (!captures_) captures_ = std::make_unique<Captures>();
    Captures& captures = *captures_;
    // Targets of one size in two formats (a camera's and the output's) alternate every frame;
    // one entry for both would re-make its painter at each switch.
    const std::string key = gui::RenderTargetCache::overlay_key(request.width, request.height) +
                            "_" + std::to_string(static_cast<int>(request.format));
    auto made =
        captures.layer_cache.entry(device, key, request.format, request.width, request.height);
    if (!made) {
        VORN_ERROR("[ui] overlay target '{}': {}", key, made.error());
        return false;
    }
    gui::RenderTargetEntry& entry = **made;
    Captures::Layered& layered = captures.layered[key];
    if (!entry.context) entry.context = std::make_unique<gui::Context>();
    gui::Context& ctx = *entry.context;
    gui::Context& main = ui.context();
    ctx.set_style(main.style_ptr());
    ctx.set_fonts(main.fonts());
    ctx.set_pixels_per_point(ppp);
    // Scroll offsets, open sections and edit states as the main UI has them this frame.
    ctx.copy_memory_from(main);
    gui::RawInput input;
    input.screen_rect = gui::Rect{0, 0, points.width, points.height};
    input.time = ui_clock_seconds();
    input.predicted_dt = 1.0f / 60;
    // A copy of the areas: what the overlay draws must not move the windows of the main UI.
    AreaMaps areas = lua.areas;
    std::vector<UiInteraction> ignored;
    std::unordered_map<std::string, WidgetRecord> widgets;
    std::unordered_map<std::uint64_t, std::string> gui_ids;
    std::vector<std::string> no_focus;
    gui::PassOutput out = ctx.run(std::move(input), [&](gui::Context& c) {
        for (const ScreenRecord* record : drawn)
            render_screen(c, record->name, record->root, lua.style_sheet,
                          lua.style_sheet_generation, 0, record->shown_at,
                          gui::Rect{0, 0, points.width, points.height},
                          layered.states[record->name], ignored, widgets, gui_ids, no_focus, areas,
                          &lua.media, nullptr);
    });
    update_atlas(main.fonts()->take_atlas_delta());
    const std::vector<gui::ClippedPrimitive> primitives =
        gui::tessellate_shapes(out.shapes, ctx.tessellation_options());
    return submit_gui(entry, layered.atlas_version, device, queue, primitives,
                      {*request.target, request.format, request.width, request.height, ppp, false,
                       "ui_overlay_pass", "[ui]"});
}

float screen_target_pixels_per_point(std::uint32_t width) {
    return std::min(8.0f, std::max(1.0f, float(width) / 1280.0f));
}

std::uint64_t UiOverlay::screen_target_passes(const std::string& screen) const {
    if (!captures_) return 0;
    const auto found = captures_->screens.find(screen);
    return found == captures_->screens.end() ? 0 : found->second.passes;
}

bool UiOverlay::render_screen_to_target(GameUI& ui, const gpu::Device& device,
                                        const gpu::Queue& queue, const ScreenTarget& request) {
    LuaUI& lua = ui.lua_ui();
    const auto found = lua.screens().find(request.screen);
    if (found == lua.screens().end() || !found->second.root) return false;
    if (!request.target || request.width == 0 || request.height == 0) return false;
    const ScreenRecord& record = found->second;
    if (!captures_) captures_ = std::make_unique<Captures>();
    Captures& captures = *captures_;
    auto made = captures.screen_cache.entry(device, request.screen, request.format, request.width,
                                            request.height);
    if (!made) {
        VORN_ERROR("[ui] screen target 'rt_{}': {}", request.screen, made.error());
        return false;
    }
    gui::RenderTargetEntry& entry = **made;
    auto [slot, first_use] = captures.screens.try_emplace(request.screen);
    Captures::Screen& screen = slot->second;
    if (!entry.context) entry.context = std::make_unique<gui::Context>();
    gui::Context& ctx = *entry.context;
    gui::Context& main = ui.context();
    ctx.set_style(main.style_ptr());
    ctx.set_fonts(main.fonts());
    const float ppp = screen_target_pixels_per_point(request.width);
    ctx.set_pixels_per_point(ppp);
    const gui::Rect canvas{0, 0, float(request.width) / ppp, float(request.height) / ppp};
    const double now = ui_clock_seconds();
    std::vector<gui::ClippedShape> shapes;
    // A new context knows no sizes yet: its first pass only measures and is thrown away.
    for (int run = first_use ? 0 : 1; run < 2; ++run) {
        shapes = offscreen_pass(
            ctx, lua, canvas, now,
            {record.name, record.root, record.layer, record.shown_at, screen.state, screen.areas});
        ++screen.passes;
    }
    update_atlas(main.fonts()->take_atlas_delta());
    const std::vector<gui::ClippedPrimitive> primitives =
        gui::tessellate_shapes(shapes, ctx.tessellation_options());
    return submit_gui(entry, screen.atlas_version, device, queue, primitives,
                      {*request.target, request.format, request.width, request.height, ppp, true,
                       "ui_to_rt_pass", "[ui]", "ui_to_rt_encoder"});
}

}  // namespace vorn::ui
