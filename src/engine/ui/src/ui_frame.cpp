#include "vorn_engine/ui_frame.hpp"

#include "ui_paint_state.hpp"

#include <vorn_engine/engine_services.hpp>
#include <vorn_engine/input_resource.hpp>
#include <vorn_engine/renderer.hpp>
#include <vorn_engine/renderer_state.hpp>
#include <vorn_log/log.hpp>
#include <vorn_scripting/ffi_callbacks/rendering_table.hpp>
#include <vorn_scripting/ui/ui_bindings.hpp>
#include <vorn_ui/game_ui.hpp>
#include <vorn_ui/ui_overlay.hpp>
#include <vorn_ui_protocol/style.hpp>

#include <gpu/gpu.hpp>
#include <gui/painter.hpp>
#include <gui/text.hpp>
#include <nlohmann/json.hpp>

#include <array>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string_view>

namespace vorn::engine {

namespace {

constexpr const char* kCursorModelTexture = "__cursor_model";

std::optional<gui::Key> key_of(std::string_view name) {
    if (name.size() == 1) {
        const char c = name[0];
        if (c >= 'A' && c <= 'Z') return gui::Key(int(gui::Key::A) + (c - 'A'));
        if (c >= '0' && c <= '9') return gui::Key(int(gui::Key::Num0) + (c - '0'));
        return std::nullopt;
    }
    static constexpr std::array<std::pair<std::string_view, gui::Key>, 18> named = {{
        {"Enter", gui::Key::Enter},
        {"Escape", gui::Key::Escape},
        {"Tab", gui::Key::Tab},
        {"Space", gui::Key::Space},
        {"Backspace", gui::Key::Backspace},
        {"Delete", gui::Key::Delete},
        {"Home", gui::Key::Home},
        {"End", gui::Key::End},
        {"PageUp", gui::Key::PageUp},
        {"PageDown", gui::Key::PageDown},
        {"ArrowLeft", gui::Key::ArrowLeft},
        {"ArrowRight", gui::Key::ArrowRight},
        {"ArrowUp", gui::Key::ArrowUp},
        {"ArrowDown", gui::Key::ArrowDown},
        {"Insert", gui::Key::Insert},
        {"BracketLeft", gui::Key::BracketLeft},
        {"Backslash", gui::Key::Backslash},
        {"BracketRight", gui::Key::BracketRight},
    }};
    for (const auto& [text, key] : named)
        if (text == name) return key;
    if (name.size() >= 2 && name[0] == 'F') {
        int n = 0;
        for (char c : name.substr(1)) {
            if (c < '0' || c > '9') return std::nullopt;
            n = n * 10 + (c - '0');
        }
        if (n >= 1 && n <= 12) return gui::Key(int(gui::Key::F1) + n - 1);
    }
    return std::nullopt;
}

// The injected events were kept in points of the scale they arrived at.
void feed_input(UIResource& ui, ui::GameUI& game) {
    const float ppp = std::max(ui.pixels_per_point, 0.001f);
    for (const GuiInputEvent& e : std::exchange(ui.input_queue, {})) {
        game.set_modifiers(
            {e.modifiers.alt, e.modifiers.ctrl, e.modifiers.shift, false, e.modifiers.command});
        switch (e.kind) {
            case GuiInputEvent::Kind::PointerMoved:
                game.pointer_move(e.x * ppp, e.y * ppp);
                break;
            case GuiInputEvent::Kind::PointerButton:
                game.pointer_button(e.button, e.pressed, e.x * ppp, e.y * ppp);
                break;
            case GuiInputEvent::Kind::Wheel:
                game.wheel(e.x, e.y);
                break;
            case GuiInputEvent::Kind::Key:
                if (auto key = key_of(e.key)) game.key(*key, e.pressed, e.repeat);
                break;
            case GuiInputEvent::Kind::Text:
                game.text(e.text);
                break;
        }
    }
    ui.has_new_input = false;
}

scripting::UiValue ui_value_of(const ui::PayloadValue& value, int depth) {
    return std::visit(
        [depth](const auto& v) -> scripting::UiValue {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::shared_ptr<ui::PayloadValue::Table>>) {
                scripting::UiValue::Map map;
                if (v && depth < scripting::kUiValueMaxDepth)
                    for (const auto& [key, item] : *v)
                        map.emplace(key, ui_value_of(item, depth + 1));
                return scripting::UiValue(std::move(map));
            } else {
                return scripting::UiValue(v);
            }
        },
        value.data);
}

scripting::PendingUiCallback pending_of(ui::UiCallback&& c) {
    scripting::UiCallbackEvent event;
    event.widget_id = c.callback_id;
    event.screen = std::move(c.screen);
    event.mouse_x = c.pointer_x;
    event.mouse_y = c.pointer_y;
    if (c.value) event.value = ui_value_of(*c.value, 0);
    event.button = c.pointer_button;
    event.kind = c.kind == 1   ? scripting::UiEventKind::ValueChanged
                 : c.kind == 2 ? scripting::UiEventKind::TextChanged
                               : scripting::UiEventKind::Clicked;
    return {std::move(c.callback_id), std::move(event)};
}

void install_overlay(Renderer& renderer, const std::shared_ptr<UiPaintState>& paint,
                     const std::shared_ptr<ui::GameUI>& game) {
    std::weak_ptr<UiPaintState> weak = paint;
    std::weak_ptr<ui::GameUI> weak_game = game;
    renderer.layer_overlay = [weak, weak_game](const gpu::Device& device, const gpu::Queue& queue,
                                               const gpu::TextureView& view,
                                               gpu::TextureFormat format, std::uint32_t width,
                                               std::uint32_t height, std::uint32_t mask) {
        auto paint = weak.lock();
        auto game = weak_game.lock();
        if (!paint || !game) return false;
        return paint->overlay.render_layers_to_target(*game, device, queue,
                                                      {&view, format, width, height, mask});
    };
    renderer.frame_overlay = [weak](const gpu::Device& device, const gpu::CommandEncoder& encoder,
                                    const gpu::TextureView& view, gpu::TextureFormat format,
                                    std::uint32_t width, std::uint32_t height) -> Result<void> {
        auto paint = weak.lock();
        if (!paint) return {};
        // A target of another size than the UI's (a camera's) shows the whole UI scaled to it.
        const float ppp =
            paint->points_width > 0 ? float(width) / paint->points_width : paint->pixels_per_point;
        return paint->overlay.paint(device, encoder, view, format, width, height, ppp,
                                    paint->primitives);
    };
}

// What scripts asked of scroll areas, areas and focus goes to the renderer's maps; each request
// is taken once.
void forward_commands(UiCommandState& commands, ui::LuaUI& lua) {
    for (const auto& [id, offset] : commands.pending_scroll_offsets)
        lua.pending_scroll_offsets[id] = offset;
    commands.pending_scroll_offsets.clear();
    for (const auto& [id, pos] : commands.pending_area_positions)
        lua.areas.pending_positions[id] = {pos[0], pos[1]};
    commands.pending_area_positions.clear();
    // A script's size holds like one the user gave with the grip, until reset.
    for (const std::string& id : commands.area_size_resets)
        lua.areas.sizes.reset_user(id);
    commands.area_size_resets.clear();
    for (const auto& [id, size] : commands.area_size_overrides)
        lua.areas.sizes.set_user(id, {size[0], size[1]});
    commands.area_size_overrides.clear();
    for (std::string& id : commands.areas_to_front)
        lua.areas.raise_requests.insert(std::move(id));
    commands.areas_to_front.clear();
    for (std::string& id : commands.pending_focus)
        lua.request_focus(std::move(id));
    commands.pending_focus.clear();
    if (std::exchange(commands.blur_requested, false)) lua.request_blur();
}

std::uint64_t saturating_increment(std::uint64_t value) {
    return value == std::numeric_limits<std::uint64_t>::max() ? value : value + 1;
}

// Only the last pointer move matters to the next pass, so an idle UI keeps one.
void keep_last_pointer_move(UIResource& ui) {
    auto& queue = ui.input_queue;
    auto last = std::find_if(queue.rbegin(), queue.rend(), [](const GuiInputEvent& e) {
        return e.kind == GuiInputEvent::Kind::PointerMoved;
    });
    if (last == queue.rend()) return;
    const GuiInputEvent kept = *last;
    std::erase_if(
        queue, [](const GuiInputEvent& e) { return e.kind == GuiInputEvent::Kind::PointerMoved; });
    queue.push_back(kept);
}

// Whether a point (in the points the input events carry) lies on an interactive widget of the
// last frame.
bool over_interactive_widget(const UIResource& ui, const ui::GameUI& game, float x, float y) {
    const float to_points =
        std::max(ui.pixels_per_point, 0.001f) / std::max(game.pixels_per_point(), 0.001f);
    const gui::Vec2 at{x * to_points, y * to_points};
    for (const auto& [id, widget] : game.last_frame_widgets())
        if (widget.interactive && widget.rect.contains(at)) return true;
    return false;
}

UiRebuildInputs rebuild_inputs(UIResource& ui, ui::GameUI& game, bool resized,
                               const UiInteractionQueue* clicks, const UiRenderData& data,
                               double now) {
    UiRebuildInputs in;
    // Both dirty flags are taken here, whatever the frame decides.
    in.dirty = game.ui_dirty || ui.commands.ui_dirty || resized;
    game.ui_dirty = false;
    ui.commands.ui_dirty = false;
    in.built_before = data.timing_tag != 0;
    in.now = now;
    in.next_repaint = data.next_repaint;
    const GuiInputEvent* last_move = nullptr;
    for (const GuiInputEvent& e : ui.input_queue) {
        if (e.kind == GuiInputEvent::Kind::PointerMoved)
            last_move = &e;
        else
            in.input_besides_pointer_moves = true;
    }
    in.pointer_moved = last_move != nullptr;
    // A click a script queued is delivered by a built frame.
    if (clicks != nullptr && !clicks->requests.empty()) in.input_besides_pointer_moves = true;
    if (game.has_pending_input()) in.input_besides_pointer_moves = true;
    in.interacting = game.lua_ui().any_widget_pressed();
    in.hovered = game.lua_ui().any_widget_hovered();
    // A pointer that moved onto a widget is about to hover it: without this frame its hover
    // would only show with the next other input.
    if (last_move != nullptr && !in.hovered)
        in.hovered = over_interactive_widget(ui, game, last_move->x, last_move->y);
    in.repaint_after = game.repaint_after();
    return in;
}

void publish_frame(UiRenderData& data, const ui::UiPassReport& report, float pixels_per_point,
                   double now) {
    UiPaintedFrame painted{report.shapes, report.passes, pixels_per_point};
    data.output_a = std::make_shared<const UiPaintedFrame>(painted);
    data.output_b = std::make_shared<const UiPaintedFrame>(painted);
    const double delay = report.repaint_after;
    data.next_repaint = delay > 0 && !std::isnan(delay) ? now + delay : now;
    data.ready = true;
    data.fresh = true;
    data.built = saturating_increment(data.built);
    data.timing_tag = 1;
}

// The cursor's picture, when it has one: the image once the cache bound it, or the model's
// target; (min, max) in points.
struct CursorPicture {
    gui::TextureId texture;
    gui::Vec2 min, max;
    float rotation = 0;  // degrees
};
std::optional<CursorPicture> cursor_picture(const ActiveCursor& cursor, const ui::UiMedia& media,
                                            gui::Vec2 at) {
    auto place = [&](gui::TextureId texture, std::array<float, 2> size,
                     std::array<float, 2> hotspot, float s) {
        CursorPicture out{texture, {}, {}, 0};
        out.min = {at.x - hotspot[0] * s, at.y - hotspot[1] * s};
        out.max = {out.min.x + std::max(1.0f, std::max(1.0f, size[0]) * s),
                   out.min.y + std::max(1.0f, std::max(1.0f, size[1]) * s)};
        return out;
    };
    if (cursor.use_model) {
        if (!cursor.model) return std::nullopt;
        auto found = media.named.find(kCursorModelTexture);
        if (found == media.named.end()) return std::nullopt;
        return place(found->second.id, cursor.model->size, cursor.model->hotspot, 1);
    }
    if (!cursor.image) return std::nullopt;
    auto found = media.images.find(cursor.image->src);
    if (found == media.images.end()) return std::nullopt;
    const float scale = cursor.image->scale;
    auto out = place(found->second.id, cursor.image->size, cursor.image->hotspot,
                     std::isfinite(scale) && scale > 0 ? scale : 1);
    out.rotation = cursor.image->rotation;
    return out;
}

// A textured quad turned `degrees` about its centre.
std::shared_ptr<gui::Mesh> rotated_quad(const CursorPicture& picture) {
    auto mesh = std::make_shared<gui::Mesh>();
    mesh->texture = picture.texture;
    const gui::Vec2 c{(picture.min.x + picture.max.x) / 2, (picture.min.y + picture.max.y) / 2};
    const float radians = picture.rotation * 3.14159265358979f / 180.0f;
    const float cs = std::cos(radians), sn = std::sin(radians);
    const std::array<gui::Vec2, 4> corners = {
        gui::Vec2{picture.min.x, picture.min.y}, gui::Vec2{picture.max.x, picture.min.y},
        gui::Vec2{picture.max.x, picture.max.y}, gui::Vec2{picture.min.x, picture.max.y}};
    const std::array<gui::Vec2, 4> uvs = {gui::Vec2{0, 0}, gui::Vec2{1, 0}, gui::Vec2{1, 1},
                                          gui::Vec2{0, 1}};
    for (std::size_t i = 0; i < 4; ++i) {
        const float dx = corners[i].x - c.x, dy = corners[i].y - c.y;
        mesh->add_vertex({c.x + dx * cs - dy * sn, c.y + dx * sn + dy * cs},
                         gui::Color32{255, 255, 255, 255}, uvs[i]);
    }
    mesh->add_triangle(0, 1, 2);
    mesh->add_triangle(0, 2, 3);
    return mesh;
}

// The cursor over every screen: its picture, or while it has none the crosshair.
void paint_cursor(ui::GameUI& game, const UiCursorInput& in) {
    const float ppp = std::max(game.pixels_per_point(), 0.001f);
    const gui::Vec2 at{in.mouse[0] / ppp, in.mouse[1] / ppp};
    const gui::LayerId layer{gui::Order::Tooltip, gui::Id::from("mouse_cursor")};
    // Screens on the topmost band share it: the cursor goes above whatever came up since.
    game.context().move_to_top(layer);
    gui::Painter painter(game.context(), layer,
                         gui::Rect{0, 0, game.width() / ppp, game.height() / ppp});
    if (auto picture = cursor_picture(*in.cursor, game.lua_ui().media, at)) {
        const float turn = picture->rotation;
        if (!std::isfinite(turn) || std::abs(turn) < 1.1920929e-7f) {
            painter.image(picture->texture,
                          gui::Rect{picture->min.x, picture->min.y, picture->max.x - picture->min.x,
                                    picture->max.y - picture->min.y},
                          {0, 0, 1, 1}, gui::Color32{255, 255, 255, 255});
        } else {
            painter.add(gui::shape::MeshShape{rotated_quad(*picture)});
        }
        return;
    }
    const gui::Stroke stroke{2, crosshair_color(in.buttons[0], in.buttons[1], in.buttons[2])};
    painter.line_segment({at.x - 10, at.y - 10}, {at.x + 10, at.y + 10}, stroke);
    painter.line_segment({at.x - 10, at.y + 10}, {at.x + 10, at.y - 10}, stroke);
}

// The image cursor's source is asked of the image cache; the model cursor gets its target.
void prepare_cursor(UIResource& ui, Renderer* renderer, const ActiveCursor& cursor) {
    if (!cursor.visible) return;
    if (!cursor.use_model) {
        if (cursor.image)
            if (asset_loader::UiImageCache* cache = ui_image_cache(ui))
                cache->request(cursor.image->src);
        return;
    }
    if (!cursor.model || renderer == nullptr || !renderer->state) return;
    const auto [w, h] = cursor_target_size(cursor.model->size);
    auto view = ensure_cursor_render_target(*renderer, w, h);
    if (view)
        register_ui_texture(ui, kCursorModelTexture, *view, w, h);
    else
        VORN_WARN("[prepare_ui_rendering] cursor model target: {}", view.error());
}

std::array<float, 4> corners(const gui::Rect& r) {
    return {r.x, r.y, r.x + r.width, r.y + r.height};
}

// Areas and windows of a tree, by id: they are placed as a whole, so their place is reported.
void collect_areas(const ui_protocol::Widget& widget, std::vector<std::string>& out) {
    using ui_protocol::WidgetKindTag;
    const WidgetKindTag tag = widget.widget_type.tag;
    if ((tag == WidgetKindTag::Area || tag == WidgetKindTag::Window) && !widget.id.empty())
        out.push_back(widget.id);
    for (const ui_protocol::Widget& child : widget.children)
        collect_areas(child, out);
}

// A 9 x 9 Gaussian over the frame, `radius` pixels across; sigma defaults to half of it.
constexpr const char* kBackdropFilterWgsl = R"wgsl(// @domain: post-process
fn fragment(in: PostInput) -> vec4<f32> {
    let radius = max(material.radius, 0.0);
    if (radius < 0.01) {
        return vorn_sample_scene(in.uv);
    }
    var sigma = material.sigma;
    if (sigma <= 0.0) {
        sigma = radius * 0.5;
    }
    let step = radius / 4.0;
    let texel = engine.resolution.zw;
    var sum = vec3<f32>(0.0);
    var total = 0.0;
    for (var i = -4; i <= 4; i++) {
        for (var j = -4; j <= 4; j++) {
            let offset = vec2<f32>(f32(i), f32(j));
            let d = length(offset) * step;
            let weight = exp(-(d * d) / (2.0 * sigma * sigma));
            sum += vorn_sample_scene(in.uv + offset * step * texel).rgb * weight;
            total += weight;
        }
    }
    return vec4<f32>(sum / total, 1.0);
}
)wgsl";

constexpr float kBackdropRadiusMax = 64.0f;

void widest_blur(const ui_protocol::Widget& widget, float& radius) {
    if (auto filter = ui_protocol::style_backdrop_filter(widget.inline_style.properties))
        radius = std::max(radius, backdrop_blur_radius(*filter));
    for (const ui_protocol::Widget& child : widget.children)
        widest_blur(child, radius);
}

std::unordered_map<std::uint64_t, ui::UiOverlay::NativeTexture> native_textures(
    const UiPaintState& paint) {
    std::unordered_map<std::uint64_t, ui::UiOverlay::NativeTexture> out;
    for (const auto& [name, record] : paint.textures)
        out.emplace(record.id, ui::UiOverlay::NativeTexture{record.view, record.filter});
    return out;
}

// The SVG rasters and the image cache's pictures, whenever either has new ones.
void hand_images_to_overlay(UiPaintState& paint, const ui::UiMedia& media) {
    const std::size_t bound = paint.images ? paint.images->textures().size() : 0;
    if (media.svg_generation == paint.svg_generation && bound == paint.images_bound) return;
    auto images = media.svg_images();
    if (paint.images)
        for (const auto& [source, id] : paint.images->textures())
            images.emplace(id, paint.images->images().at(source));
    paint.overlay.set_images(std::move(images));
    paint.svg_generation = media.svg_generation;
    paint.images_bound = bound;
}

// The screen shaders scripts registered: compiled once each, drawn into their targets on every
// built frame and shown to the widgets as "bg:" and the name.
void render_ui_backgrounds(UIResource& ui, RendererState& state, float time,
                           std::array<float, 2> mouse) {
    UiPaintState& paint = *ui.paint;
    if (!std::exchange(paint.backgrounds_initialized, true))
        if (auto ready = paint.backgrounds.initialize(state.device); !ready)
            VORN_ERROR("[UiBackground] {}", ready.error());
    std::vector<ui::BackgroundRequest> requests;
    for (const reflect::JsonValue& value :
         std::exchange(ui.commands.pending_background_shaders, {})) {
        const nlohmann::json& v = value.get();
        if (!v.is_object()) continue;
        ui::BackgroundRequest request;
        request.name = v.value("name", std::string());
        request.source = v.value("source", std::string());
        request.width = v.value("width", 1280u);
        request.height = v.value("height", 720u);
        BackgroundMaterial material = background_material(request.source);
        request.uniforms = std::move(material.uniforms);
        request.texture_slots = std::move(material.texture_slots);
        requests.push_back(std::move(request));
    }
    if (!requests.empty())
        paint.backgrounds.compile_pending(state.device, state.queue, std::move(requests));
    if (paint.backgrounds.compiled().empty()) return;
    for (const auto& [name, motion] : ui.commands.background_shaders)
        if (ui::CompiledBackground* compiled = paint.backgrounds.find(name)) {
            compiled->scroll = motion.scroll;
            compiled->velocity = motion.velocity;
        }
    if (auto drawn = paint.backgrounds.render_all(state.device, state.queue, time, mouse); !drawn)
        VORN_ERROR("[UiBackground] {}", drawn.error());
    for (const auto& [name, compiled] : paint.backgrounds.compiled())
        if (compiled.target_view)
            register_ui_texture(ui, "bg:" + name, compiled.target_view, compiled.width,
                                compiled.height);
}

void hand_textures_to_overlay(UiPaintState& paint) {
    if (std::exchange(paint.textures_changed, false))
        paint.overlay.set_native_textures(native_textures(paint));
}

// The game is drawn for the first viewport widget showing "main": its target follows the
// widget's size, and a change rebuilds the UI so the widget shows the new target.
void size_game_viewport(UIResource& ui, ui::GameUI& game, Renderer* renderer) {
    std::vector<ui::ViewportRecord> viewports;
    for (const auto& [id, record] : game.lua_ui().media.viewports)
        viewports.push_back(record);
    std::optional<UiGameViewport> chosen = pick_game_viewport(std::move(viewports));
    if (chosen != ui.paint->game_viewport) game.ui_dirty = true;
    if (chosen && renderer != nullptr && renderer->state) {
        // Under a render scale the game is drawn smaller and the widget stretches it over
        // its whole rectangle.
        const RenderSize size = render_size(std::array{chosen->width, chosen->height}, 0, 0,
                                            scripting::rendering_settings().resolution_scale);
        auto view = ensure_game_render_target(*renderer, size.width, size.height);
        if (view)
            register_ui_texture(ui, chosen->target, *view, size.width, size.height);
        else
            VORN_WARN("[prepare_ui_rendering] game viewport target: {}", view.error());
    }
    ui.paint->game_viewport = std::move(chosen);
}

}  // namespace

float backdrop_blur_radius(std::string_view filter) {
    while (!filter.empty() && std::isspace(static_cast<unsigned char>(filter.front())))
        filter.remove_prefix(1);
    while (!filter.empty() && std::isspace(static_cast<unsigned char>(filter.back())))
        filter.remove_suffix(1);
    constexpr std::string_view open = "blur(", close = "px)";
    if (filter.size() <= open.size() + close.size() || !filter.starts_with(open) ||
        !filter.ends_with(close))
        return 0;
    const std::string number(
        filter.substr(open.size(), filter.size() - open.size() - close.size()));
    char* end = nullptr;
    const float value = std::strtof(number.c_str(), &end);
    if (end == number.c_str() || *end != '\0' || !std::isfinite(value) || value <= 0) return 0;
    return value;
}

float backdrop_blur_report(const ui::GameUI& game) {
    float radius = 0;
    for (const auto& [name, screen] : game.lua_ui().screens())
        if (screen.root) widest_blur(screen.root->root, radius);
    return radius;
}

void apply_backdrop_filter(RendererState& state, float radius) {
    state.backdrop_filter_enabled = radius > 0;
    state.post_process.backdrop_active = radius > 0;
    if (radius <= 0) return;
    radius = std::min(radius, kBackdropRadiusMax);
    if (set_post_process_param(state.post_process, "backdrop_filter", "radius", radius)) return;
    PostProcessEffect effect;
    effect.name = "backdrop_filter";
    effect.source = kBackdropFilterWgsl;
    effect.params = {{"radius", radius}, {"sigma", 0.0f}};
    effect.priority = 100;
    effect.enabled = false;  // run for the UI's backdrop, not in the view's chain
    effect.scene_layer = false;
    add_post_process_effect(state.post_process, std::move(effect));
}

scripting::ui::UiSnapshots ui_snapshots_of(const ui::GameUI& game) {
    scripting::ui::UiSnapshots out;
    const auto& widgets = game.last_frame_widgets();
    for (const auto& [id, widget] : widgets) {
        // The UI keeps one rectangle a widget: its content fills it.
        const auto rect = corners(widget.rect);
        out.layout.emplace(id, scripting::ui::WidgetLayoutSnapshot{rect, rect});
    }
    std::vector<std::string> areas;
    for (const auto& [name, screen] : game.lua_ui().screens())
        if (screen.root) collect_areas(screen.root->root, areas);
    for (const std::string& id : areas) {
        auto found = widgets.find(id);
        if (found == widgets.end()) continue;
        out.area_positions[id] = {found->second.rect.x, found->second.rect.y};
        out.area_sizes[id] = {found->second.rect.width, found->second.rect.height};
    }
    // Area roots keep their own maps as the renderer placed and sized them (a root area's
    // widget record does not carry its size); windows keep their widget rectangles.
    for (const auto& [id, size] : game.lua_ui().areas.area_sizes)
        out.area_sizes[id] = {size.width, size.height};
    for (const auto& [id, pos] : game.lua_ui().areas.area_positions)
        out.area_positions[id] = {pos.x, pos.y};
    const float ppp = std::max(game.pixels_per_point(), 0.001f);
    out.surface_size = {game.width() / ppp, game.height() / ppp};
    out.dock_layouts = game.lua_ui().areas.dock_layouts;
    for (const auto& [id, response] : game.lua_ui().widget_responses()) {
        scripting::ui::WidgetResponseSnapshot snapshot;
        if (response->value) {
            std::visit(
                [&](const auto& v) {
                    using T = std::decay_t<decltype(v)>;
                    if constexpr (std::is_same_v<T, bool>) {
                        snapshot.value = v ? 1.0 : 0.0;
                        snapshot.boolean = true;
                    } else if constexpr (std::is_same_v<T, double> ||
                                         std::is_same_v<T, std::string>)
                        snapshot.value = v;
                },
                response->value->data);
        }
        snapshot.clicked = response->clicked;
        snapshot.hovered = response->hovered;
        snapshot.focused = response->focused;
        snapshot.changed = response->changed;
        out.responses.emplace(id, std::move(snapshot));
    }
    out.focused_widget = game.lua_ui().focused_widget();
    return out;
}

gui::Color32 crosshair_color(bool left, bool right, bool middle) {
    constexpr gui::Color32 purple{128, 0, 128, 255};
    if (!left) {
        if (middle) return purple;
        return right ? gui::Color32{255, 255, 0, 255} : gui::Color32{255, 0, 0, 255};
    }
    if (right) return middle ? gui::Color32::black() : gui::Color32{0, 0, 255, 255};
    return middle ? purple : gui::Color32{0, 255, 0, 255};
}

bool ui_needs_rebuild(const UiRebuildInputs& in) {
    if (in.image_arrived || in.dirty) return true;
    if (in.cursor_changed) return true;
    if (in.built_before && in.now >= in.next_repaint) return true;
    if (in.input_besides_pointer_moves) return true;
    if (in.pointer_moved && in.interacting) return true;
    if (in.hovered) return true;
    return in.repaint_after == 0;
}

void log_ui_frame(int passes, bool unconverged, std::uint64_t shapes,
                  std::uint64_t& previous_shapes) {
    if (unconverged)
        VORN_WARN("[ui-relayout] passes={} shapes={} UNCONVERGED-painted-partial", passes, shapes);
    else if (passes >= 2)
        VORN_DEBUG("[ui-relayout] passes={} shapes={}", passes, shapes);
    if (previous_shapes >= 40 && shapes * 2 < previous_shapes)
        VORN_WARN(
            "[ui-dip] painted shapes collapsed {} -> {} (passes={}) — candidate flicker frame",
            previous_shapes, shapes, passes);
    previous_shapes = shapes;
}

bool ui_captures_input(UIResource& ui, bool pointer_button_down) {
    if (!ui.game_ui) return false;
    const ui::GameUI& game = *ui.game_ui;
    if (game.lua_ui().focused_widget()) return true;
    // Over the viewport the game is shown in, the pointer is the game's (also mid-drag).
    const float to_points =
        std::max(ui.pixels_per_point, 0.001f) / std::max(game.pixels_per_point(), 0.001f);
    const gui::Vec2 at{ui.pointer_x * to_points, ui.pointer_y * to_points};
    for (const auto& [id, viewport] : game.lua_ui().media.viewports)
        if (viewport.hovered || viewport.rect.contains(at)) return false;
    if (game.lua_ui().any_widget_pressed()) return true;
    return !pointer_button_down && over_interactive_widget(ui, game, ui.pointer_x, ui.pointer_y);
}

void clear_ui_render_data(UiRenderData& data) {
    data.ready = false;
    data.fresh = false;
    data.output_a.reset();
    data.output_b.reset();
    data.timing_tag = 0;
}

std::vector<scripting::PendingUiCallback> prepare_ui_frame(UIResource& ui, Renderer* renderer,
                                                           UiInteractionQueue* clicks, double now,
                                                           UiRenderData* data,
                                                           const UiCursorInput* cursor) {
    ActiveCursor* active = cursor != nullptr ? cursor->cursor : nullptr;
    ui::GameUI& game = game_ui_of(ui);
    if (renderer != nullptr) {
        ui.target_width = std::max<std::uint32_t>(renderer->target.width, 1);
        ui.target_height = std::max<std::uint32_t>(renderer->target.height, 1);
    }
    const bool resized =
        game.width() != float(ui.target_width) || game.height() != float(ui.target_height);
    game.set_window_size(float(ui.target_width), float(ui.target_height));
    const bool image_arrived = poll_ui_images(ui);
    if (active != nullptr) prepare_cursor(ui, renderer, *active);
    if (renderer != nullptr && renderer->state) {
        RendererState& state = *renderer->state;
        apply_backdrop_filter(state, backdrop_blur_report(game));
        // The copy the renderer blurred last frame; registering an unchanged view is free.
        if (const TextureWithView& blurred = state.ui_backdrop_filtered; blurred.view) {
            const auto& size = gpu::texture_descriptor(blurred.texture).size;
            register_ui_texture(ui, "backdrop_filtered", blurred.view, size.width, size.height);
        }
    }
    if (data != nullptr) {
        data->ready = false;
        data->fresh = false;
        UiRebuildInputs inputs = rebuild_inputs(ui, game, resized, clicks, *data, now);
        inputs.image_arrived = image_arrived;
        // The cursor's flag is taken once the test reaches it.
        if (active != nullptr && !inputs.image_arrived && !inputs.dirty) {
            inputs.cursor_changed = active->changed;
            active->changed = false;
        }
        if (!ui_needs_rebuild(inputs)) {
            if (data->output_a) {
                data->ready = true;
                data->reused = saturating_increment(data->reused);
            }
            keep_last_pointer_move(ui);
            // A target re-made at another size is re-pointed while the UI idles.
            if (ui.paint) hand_textures_to_overlay(*ui.paint);
            return {};
        }
    }
    if (renderer != nullptr && renderer->state) {
        if (!ui.paint) ui.paint = std::make_shared<UiPaintState>();
        render_ui_backgrounds(ui, *renderer->state, float(now),
                              cursor != nullptr ? cursor->mouse : std::array<float, 2>{0, 0});
    }
    feed_input(ui, game);
    forward_commands(ui.commands, game.lua_ui());
    game.ui_dirty = false;  // what was fed is what this frame builds with
    if (clicks != nullptr) {
        for (UiClickRequest& click : std::exchange(clicks->requests, {})) {
            std::optional<ui::PayloadValue> value;
            if (click.value) {
                const nlohmann::json& v = click.value->get();
                if (v.is_boolean()) value = ui::PayloadValue(v.get<bool>());
                if (v.is_number()) value = ui::PayloadValue(v.get<double>());
                if (v.is_string()) value = ui::PayloadValue(v.get<std::string>());
            }
            game.queue_click(click.callback_id, std::move(value));
        }
    }

    ui::UiFrameOutput output = game.run_ui_frame(now);
    if (active != nullptr && active->visible) paint_cursor(game, *cursor);
    if (!ui.paint) ui.paint = std::make_shared<UiPaintState>();
    const ui::UiPassReport report = game.end_frame(ui.paint->primitives);
    gui::AtlasDelta delta = game.context().fonts()->take_atlas_delta();
    ui.paint->overlay.update_atlas(delta);
    hand_images_to_overlay(*ui.paint, game.lua_ui().media);
    size_game_viewport(ui, game, renderer);
    hand_textures_to_overlay(*ui.paint);
    ui.paint->pixels_per_point = game.pixels_per_point();
    ui.paint->points_width = game.width() / std::max(game.pixels_per_point(), 0.001f);
    ui.pixels_per_point = game.pixels_per_point();
    ui.scale = game.pixels_per_point();
    ui.resize_cursor = report.cursor_icon == gui::CursorIcon::ResizeNwSe;
    if (renderer != nullptr) install_overlay(*renderer, ui.paint, ui.game_ui);
    if (data != nullptr) {
        log_ui_frame(report.passes, report.unconverged, report.shapes, data->previous_shapes);
        publish_frame(*data, report, game.pixels_per_point(), now);
    }

    std::vector<scripting::ui::ScreenSummary> summaries;
    for (const auto& [name, record] : game.lua_ui().screens())
        summaries.push_back({name, record.layer, record.visible, record.root != nullptr});
    scripting::ui::publish_screen_summaries(std::move(summaries));
    scripting::ui::publish_ui_snapshots(ui_snapshots_of(game));

    std::vector<scripting::PendingUiCallback> callbacks;
    callbacks.reserve(output.callbacks.size());
    for (ui::UiCallback& c : output.callbacks)
        callbacks.push_back(pending_of(std::move(c)));
    return callbacks;
}

}  // namespace vorn::engine
