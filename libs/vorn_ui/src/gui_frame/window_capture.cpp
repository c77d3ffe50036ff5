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
};

UiOverlay::UiOverlay() : targets_(std::make_unique<gui::RenderTargetCache>()) {}
UiOverlay::~UiOverlay() = default;
UiOverlay::UiOverlay(UiOverlay&&) noexcept = default;
UiOverlay& UiOverlay::operator=(UiOverlay&&) noexcept = default;

std::size_t UiOverlay::window_capture_count() const {
    return captures_ ? captures_->pairs.size() : 0;
}

namespace {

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
    for (int run = 0; run < 3; ++run) {
        gui::RawInput input;
        input.screen_rect = gui::Rect{0, 0, points.width, points.height};
        input.time = now;
        input.predicted_dt = 1.0f / 60;
        std::vector<UiInteraction> ignored;
        std::unordered_map<std::string, WidgetRecord> widgets;
        std::unordered_map<std::uint64_t, std::string> gui_ids;
        std::vector<std::string> no_focus;
        gui::PassOutput out = ctx.run(std::move(input), [&](gui::Context& c) {
            render_screen(c, request.screen, *pair.tree, lua.style_sheet,
                          lua.style_sheet_generation, 0, screen->second.shown_at,
                          gui::Rect{0, 0, points.width, points.height}, pair.state, ignored,
                          widgets, gui_ids, no_focus, pair.areas, &lua.media, nullptr);
        });
        shapes = std::move(out.shapes);
    }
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
    gui::GpuPainter& painter = *entry.painter;
    if (painter.texture_count() == 0) pair.atlas_version = 0;
    if (pair.atlas_version != atlas_version_ && !atlas_.rgba.empty()) {
        if (auto loaded = painter.update_font_atlas(atlas_); !loaded) {
            VORN_ERROR("[GameUI::render_window_to_target] atlas: {}", loaded.error());
            return false;
        }
        pair.atlas_version = atlas_version_;
    }
    for (const auto& [id, image] : images_) {
        const gui::TextureId texture{gui::TextureId::Kind::Managed, id};
        if (image && !painter.has_texture(texture))
            (void)painter.set_managed_texture(id, *image, gpu::FilterMode::Linear);
    }
    if (auto prepared = painter.prepare(primitives, request.width, request.height, ppp);
        !prepared) {
        VORN_LOG_TYPED(::vorn::log::RecordLevel::Error, "RENDERER",
                       "[GameUI::render_window_to_target] {}", prepared.error());
        return false;
    }
    auto encoder = gpu::create_command_encoder(device);
    gpu::RenderPassDescriptor rp;
    rp.label = "ui_window_capture_pass";
    rp.color_attachments.push_back({*request.target,
                                    nullptr,
                                    request.clear ? gpu::LoadOp::Clear : gpu::LoadOp::Load,
                                    gpu::StoreOp::Store,
                                    {}});
    auto pass = gpu::begin_render_pass(encoder, rp);
    painter.record(pass, primitives);
    pass.end();
    auto commands = gpu::finish(encoder);
    if (!commands || !gpu::queue_submit(queue, *commands)) {
        VORN_LOG_TYPED(::vorn::log::RecordLevel::Error, "RENDERER",
                       "[GameUI::render_window_to_target] the paint was not submitted");
        return false;
    }
    return true;
}

}  // namespace vorn::ui
