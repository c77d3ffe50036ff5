#include "vorn_engine/ui_frame.hpp"

#include <vorn_engine/engine_services.hpp>
#include <vorn_engine/renderer.hpp>
#include <vorn_log/log.hpp>
#include <vorn_scripting/ui/ui_bindings.hpp>
#include <vorn_ui/game_ui.hpp>
#include <vorn_ui/ui_overlay.hpp>

#include <gui/text.hpp>
#include <nlohmann/json.hpp>

#include <array>
#include <cmath>
#include <limits>
#include <string_view>

namespace vorn::engine {

// What the last UI frame painted, waiting for the renderer's overlay.
struct UiPaintState {
    ui::UiOverlay overlay;
    std::vector<gui::ClippedPrimitive> primitives;
    float pixels_per_point = 1;
};

namespace {

std::optional<gui::Key> key_of(std::string_view name) {
    if (name.size() == 1) {
        const char c = name[0];
        if (c >= 'A' && c <= 'Z') return gui::Key(int(gui::Key::A) + (c - 'A'));
        if (c >= '0' && c <= '9') return gui::Key(int(gui::Key::Num0) + (c - '0'));
        return std::nullopt;
    }
    static constexpr std::array<std::pair<std::string_view, gui::Key>, 15> named = {{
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

void install_overlay(Renderer& renderer, const std::shared_ptr<UiPaintState>& paint) {
    std::weak_ptr<UiPaintState> weak = paint;
    renderer.frame_overlay = [weak](const gpu::Device& device, const gpu::CommandEncoder& encoder,
                                    const gpu::TextureView& view, gpu::TextureFormat format,
                                    std::uint32_t width, std::uint32_t height) -> Result<void> {
        auto paint = weak.lock();
        if (!paint) return {};
        return paint->overlay.paint(device, encoder, view, format, width, height,
                                    paint->pixels_per_point, paint->primitives);
    };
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

}  // namespace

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
                                                           UiRenderData* data) {
    ui::GameUI& game = game_ui_of(ui);
    if (renderer != nullptr) {
        ui.target_width = std::max<std::uint32_t>(renderer->target.width, 1);
        ui.target_height = std::max<std::uint32_t>(renderer->target.height, 1);
    }
    const bool resized =
        game.width() != float(ui.target_width) || game.height() != float(ui.target_height);
    game.set_window_size(float(ui.target_width), float(ui.target_height));
    if (data != nullptr) {
        data->ready = false;
        data->fresh = false;
        if (!ui_needs_rebuild(rebuild_inputs(ui, game, resized, clicks, *data, now))) {
            if (data->output_a) {
                data->ready = true;
                data->reused = saturating_increment(data->reused);
            }
            keep_last_pointer_move(ui);
            return {};
        }
    }
    feed_input(ui, game);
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
    if (!ui.paint) ui.paint = std::make_shared<UiPaintState>();
    const ui::UiPassReport report = game.end_frame(ui.paint->primitives);
    gui::AtlasDelta delta = game.context().fonts()->take_atlas_delta();
    ui.paint->overlay.update_atlas(delta);
    ui.paint->pixels_per_point = game.pixels_per_point();
    ui.pixels_per_point = game.pixels_per_point();
    ui.scale = game.pixels_per_point();
    ui.resize_cursor = report.cursor_icon == gui::CursorIcon::ResizeNwSe;
    if (renderer != nullptr) install_overlay(*renderer, ui.paint);
    if (data != nullptr) {
        log_ui_frame(report.passes, report.unconverged, report.shapes, data->previous_shapes);
        publish_frame(*data, report, game.pixels_per_point(), now);
    }

    std::vector<scripting::ui::ScreenSummary> summaries;
    for (const auto& [name, record] : game.lua_ui().screens())
        summaries.push_back({name, record.layer, record.visible, record.root != nullptr});
    scripting::ui::publish_screen_summaries(std::move(summaries));

    std::vector<scripting::PendingUiCallback> callbacks;
    callbacks.reserve(output.callbacks.size());
    for (ui::UiCallback& c : output.callbacks)
        callbacks.push_back(pending_of(std::move(c)));
    return callbacks;
}

}  // namespace vorn::engine
