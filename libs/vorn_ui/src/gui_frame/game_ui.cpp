#include "vorn_ui/game_ui.hpp"

#include <gui/style.hpp>
#include <vorn_dom/access.hpp>
#include <vorn_log/log.hpp>

#include <algorithm>
#include <cmath>

namespace vorn::ui {

std::shared_ptr<gui::Fonts> default_ui_fonts() {
    auto fonts = std::make_shared<gui::Fonts>();
    std::vector<std::string> regular;
    for (auto [name, weight] : {std::pair{"sans", 400}, std::pair{"sans-bold", 700}}) {
        auto found = gui::find_system_font("DejaVu Sans", std::uint16_t(weight));
        if (!found) found = gui::find_system_font("Liberation Sans", std::uint16_t(weight));
        if (found && fonts->add_face_file(name, found->path, found->face_index))
            regular.push_back(name);
    }
    if (regular.empty()) VORN_ERROR("[LuaUI] no installed sans-serif font: text will not show");
    std::vector<std::string> mono;
    if (auto found = gui::find_system_font("DejaVu Sans Mono"))
        if (fonts->add_face_file("mono", found->path, found->face_index)) mono.push_back("mono");
    for (const auto& face : regular)
        mono.push_back(face);
    fonts->set_family("default", regular);
    fonts->set_family("sans-serif", regular);
    fonts->set_family("monospace", mono);
    return fonts;
}

GameUI::GameUI(std::shared_ptr<gui::Fonts> fonts) {
    ctx_.set_fonts(std::move(fonts));
    ctx_.set_max_passes(1);
    VORN_INFO("[LuaUI] UI system initialized, themes will be loaded from library manifest");
}

// ---- screen commands ----------------------------------------------------------------------

void GameUI::register_screen(const std::string& name,
                             std::shared_ptr<const ui_protocol::WidgetTree> tree,
                             std::optional<std::int32_t> layer) {
    ScreenRecord record;
    record.name = name;
    record.visible = true;
    auto& screens = lua_ui_.screens();
    auto existing = screens.find(name);
    if (existing != screens.end() && existing->second.visible && existing->second.shown_at)
        record.shown_at = existing->second.shown_at;
    else
        record.shown_at = static_cast<float>(ui_clock_seconds());
    record.layer = layer.value_or(0);
    record.render_layers = existing != screens.end() ? existing->second.render_layers : 2u;
    record.root = std::move(tree);
    lua_ui_.register_screen(std::move(record));
    ui_dirty = true;
}

void GameUI::update_screen(const std::string& name,
                           std::shared_ptr<const ui_protocol::WidgetTree> tree) {
    auto& screens = lua_ui_.screens_mut();
    auto it = screens.find(name);
    if (it == screens.end()) {
        register_screen(name, std::move(tree), std::nullopt);
        return;
    }
    if (it->second.root && tree && *it->second.root == *tree) return;
    it->second.root = std::move(tree);
    ui_dirty = true;
}

void GameUI::show_screen(const std::string& name) {
    lua_ui_.show_screen(name);
    ui_dirty = true;
}

void GameUI::hide_screen(const std::string& name) {
    lua_ui_.hide_screen(name);
    ui_dirty = true;
}

void GameUI::set_screen_render_layer(const std::string& name, std::uint32_t mask) {
    auto& screens = lua_ui_.screens_mut();
    if (auto it = screens.find(name); it != screens.end()) it->second.render_layers = mask;
    ui_dirty = true;
}

void GameUI::unregister_screen(const std::string& name) {
    if (lua_ui_.remove_screen(name)) {
        screens_removed = true;
        ui_dirty = true;
    }
}

// ---- input --------------------------------------------------------------------------------

void GameUI::set_window_size(float width, float height) {
    if (std::isfinite(width) && width >= 1) width_ = width;
    if (std::isfinite(height) && height >= 1) height_ = height;
}

namespace {

float finite_or_zero(float v) {
    return std::isfinite(v) ? v : 0.0f;
}

}  // namespace

void GameUI::pointer_move(float x, float y) {
    const gui::Vec2 pos{finite_or_zero(x) / pixels_per_point_,
                        finite_or_zero(y) / pixels_per_point_};
    pending_.push_back(gui::event::PointerMoved{pos});
    pointer_pos_ = pos;
    ui_dirty = true;
}

void GameUI::pointer_button(std::uint32_t button, bool pressed, float x, float y) {
    if (button > 2) return;
    const gui::Vec2 pos{finite_or_zero(x) / pixels_per_point_,
                        finite_or_zero(y) / pixels_per_point_};
    const gui::PointerButton which = button == 0   ? gui::PointerButton::Primary
                                     : button == 1 ? gui::PointerButton::Middle
                                                   : gui::PointerButton::Secondary;
    pending_.push_back(gui::event::PointerButtonEvent{pos, which, pressed, modifiers_});
    pointer_pos_ = pos;
    ui_dirty = true;
}

void GameUI::wheel(float dx, float dy) {
    pending_.push_back(gui::event::MouseWheel{
        gui::WheelUnit::Point, {finite_or_zero(dx), finite_or_zero(dy)}, modifiers_});
    ui_dirty = true;
}

void GameUI::key(gui::Key key, bool pressed, bool repeat) {
    pending_.push_back(gui::event::KeyEvent{key, key, pressed, repeat, modifiers_});
    ui_dirty = true;
}

void GameUI::text(std::string text) {
    pending_.push_back(gui::event::Text{std::move(text)});
    ui_dirty = true;
}

void GameUI::queue_click(std::string callback_id, std::optional<PayloadValue> value) {
    queued_clicks_.push_back({std::move(callback_id), std::nullopt, std::move(value), std::nullopt,
                              InteractionKind::Clicked});
    ui_dirty = true;
}

// ---- the frame ----------------------------------------------------------------------------

// While assistive tools listen, the screens on show as the document they read.
void GameUI::publish_dom_snapshot() {
    const bool* active = dom::a11y_active();
    dom::DomDocument* document = dom::dom_thread_local();
    if (!active || !*active || !document) return;
    std::vector<dom::ScreenEntry> entries;
    for (const ScreenRecord* screen : lua_ui_.screens_in_draw_order())
        if (screen->root) entries.push_back({screen->name, &screen->root->root, screen->layer});
    *document = dom::build_dom_document(entries);
}

// What assistive tools asked for since the last frame, as the widgets' own interactions.
void GameUI::take_accessibility_actions(std::vector<UiInteraction>& interactions) {
    std::vector<dom::A11yActionRequest>* pending = dom::pending_a11y_actions();
    if (!pending) return;
    for (dom::A11yActionRequest& request : std::exchange(*pending, {})) {
        UiInteraction interaction;
        interaction.callback_id = std::move(request.element_id);
        interaction.screen = std::move(request.screen);
        switch (request.kind) {
            case dom::A11yActionRequest::Kind::Click:
                interaction.kind = InteractionKind::Clicked;
                break;
            case dom::A11yActionRequest::Kind::Focus:
                interaction.kind = InteractionKind::FocusGained;
                break;
            case dom::A11yActionRequest::Kind::SetValue:
                if (const auto* number = std::get_if<double>(&request.value)) {
                    interaction.kind = InteractionKind::ValueChanged;
                    interaction.value = PayloadValue(*number);
                } else if (auto* text = std::get_if<std::string>(&request.value)) {
                    interaction.kind = InteractionKind::TextChanged;
                    interaction.value = PayloadValue(std::move(*text));
                } else {
                    continue;
                }
                break;
        }
        interactions.push_back(std::move(interaction));
    }
}

UiFrameOutput GameUI::run_ui_frame(double now) {
    UiFrameOutput output;
    const float dt = last_frame_time_ > 0 ? static_cast<float>(now - last_frame_time_) : 1.0f / 60;
    last_frame_time_ = now;

    pixels_per_point_ = std::clamp(width_ / 1280.0f, 1.0f, 8.0f);
    const float points_w = width_ / pixels_per_point_;
    const float points_h = height_ / pixels_per_point_;

    // Only the last pointer move of the frame reaches the GUI.
    std::vector<gui::Event> events = std::exchange(pending_, {});
    const auto last_move = std::find_if(events.rbegin(), events.rend(), [](const gui::Event& e) {
        return std::holds_alternative<gui::event::PointerMoved>(e);
    });
    if (last_move != events.rend()) {
        const auto keep = std::prev(last_move.base());
        std::vector<gui::Event> kept;
        kept.reserve(events.size());
        for (auto it = events.begin(); it != events.end(); ++it)
            if (it == keep || !std::holds_alternative<gui::event::PointerMoved>(*it))
                kept.push_back(std::move(*it));
        events = std::move(kept);
    }

    gui::RawInput input;
    input.screen_rect = gui::Rect{0, 0, points_w, points_h};
    input.time = now;
    input.predicted_dt = dt > 0 && std::isfinite(dt) ? dt : 1.0f / 60;
    input.modifiers = modifiers_;
    input.events = std::move(events);
    ctx_.set_pixels_per_point(pixels_per_point_);
    ctx_.begin_pass(std::move(input));
    lua_ui_.render(ctx_, points_w, points_h);
    lua_ui_.end_widget_pass();

    publish_dom_snapshot();
    std::vector<UiInteraction> interactions = lua_ui_.take_interactions();
    take_accessibility_actions(interactions);
    for (auto& click : queued_clicks_)
        interactions.push_back(std::move(click));
    queued_clicks_.clear();
    for (UiInteraction& interaction : interactions) {
        VORN_DEBUG("[LuaUI] Processing interaction: widget='{}', type={}", interaction.callback_id,
                   interaction_kind_name(interaction.kind));
        if (interaction.callback_id.size() > max_callback_id_bytes) {
            VORN_ERROR("[LuaUI] Dropping interaction with oversized widget_id ({} bytes) type={}",
                       interaction.callback_id.size(), interaction_kind_name(interaction.kind));
            continue;
        }
        std::uint8_t kind = 0;
        switch (interaction.kind) {
            case InteractionKind::Clicked: {
                const std::string& id = interaction.callback_id;
                if (id == "btn_play") {
                    VORN_INFO("[LuaUI] Play button - starting game with third_person_test");
                    continue;
                }
                if (id == "btn_settings" || id == "btn_help") {
                    lua_ui_.show_screen(id == "btn_settings" ? "settings" : "help");
                    ui_dirty = true;
                    continue;
                }
                if (id == "close_settings" || id == "cancel_settings" || id == "close_help" ||
                    id == "close_debug") {
                    lua_ui_.hide_screen(id == "close_help"    ? "help"
                                        : id == "close_debug" ? "debug"
                                                              : "settings");
                    ui_dirty = true;
                    continue;
                }
                VORN_DEBUG("[LuaUI] Button click: {} - queuing callback", id);
                kind = 0;
                break;
            }
            case InteractionKind::ValueChanged:
                VORN_DEBUG("[LuaUI] Value changed: {} = {}", interaction.callback_id,
                           payload_debug(interaction.value));
                kind = 1;
                break;
            case InteractionKind::TextChanged:
                VORN_DEBUG("[LuaUI] Text changed: {} = {}", interaction.callback_id,
                           payload_debug(interaction.value));
                kind = 2;
                break;
            default:
                continue;
        }
        UiCallback callback;
        callback.target = interaction.callback_id;
        callback.callback_id = std::move(interaction.callback_id);
        callback.screen = std::move(interaction.screen);
        if (pointer_pos_) {
            callback.pointer_x = pointer_pos_->x;
            callback.pointer_y = pointer_pos_->y;
        }
        callback.value = std::move(interaction.value);
        callback.pointer_button = interaction.pointer_button;
        callback.kind = kind;
        output.callbacks.push_back(std::move(callback));
    }
    return output;
}

UiPassReport GameUI::end_frame(std::vector<gui::ClippedPrimitive>& out) {
    UiPassReport report;
    if (!ctx_.in_pass()) {
        out.clear();
        return report;
    }
    gui::PassOutput pass = ctx_.end_pass();
    report.passes = 1;
    const float points_w = width_ / pixels_per_point_;
    const float points_h = height_ / pixels_per_point_;
    // A pass that measured instead of drawing (a window seen for the first time) is run again
    // at once, so the frame shows the settled layout.
    while (pass.discard_requested && report.passes < max_ui_passes) {
        gui::RawInput input;
        input.screen_rect = gui::Rect{0, 0, points_w, points_h};
        input.time = last_frame_time_;
        ctx_.set_pixels_per_point(pixels_per_point_);
        ctx_.begin_pass(std::move(input));
        lua_ui_.render(ctx_, points_w, points_h);
        lua_ui_.end_widget_pass();
        (void)lua_ui_.take_interactions();  // no input reached these passes
        pass = ctx_.end_pass();
        ++report.passes;
    }
    report.unconverged = pass.discard_requested;
    report.repaint_after = pass.repaint_after;
    repaint_after_ = pass.repaint_after;
    report.cursor_icon = cursor_icon_ = pass.cursor_icon;
    last_shapes_ = std::move(pass.shapes);
    report.shapes = last_shapes_.size();
    gui::tessellate_shapes(last_shapes_, ctx_.tessellation_options(), out);
    return report;
}

}  // namespace vorn::ui
