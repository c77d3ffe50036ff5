#include "vorn_engine/ui_commands.hpp"

#include <cmath>

#include <nlohmann/json.hpp>
#include <vorn_ui/game_ui.hpp>

namespace vorn::engine {

namespace {

using scripting::UiCommand;
using scripting::UiCommandKind;

// The n-th number of a command's value: an array element, or the value itself for n = 0.
std::optional<float> number_at(const UiCommand& c, std::size_t n) {
    if (!c.value) return std::nullopt;
    const nlohmann::json& v = c.value->get();
    const nlohmann::json* item = &v;
    if (v.is_array()) {
        if (n >= v.size()) return std::nullopt;
        item = &v[n];
    } else if (n != 0) {
        return std::nullopt;
    }
    if (!item->is_number()) return std::nullopt;
    return item->get<float>();
}

// Sizes below one, and values that are not numbers at all, become one.
float at_least_one(std::optional<float> v) {
    return v && *v >= 1.0f ? *v : 1.0f;
}

}  // namespace

ui::GameUI& game_ui_of(UIResource& ui) {
    if (!ui.game_ui) ui.game_ui = std::make_shared<ui::GameUI>();
    return *ui.game_ui;
}

namespace {

vorn::reflect::JsonValue value_or_null(const UiCommand& c) {
    return c.value ? *c.value : vorn::reflect::JsonValue(nlohmann::json());
}

void apply_one(UIResource& ui, UiCommandState& s, const UiCommand& c) {
    switch (c.kind) {
        case UiCommandKind::RegisterScreen:
            game_ui_of(ui).register_screen(c.target, c.tree, c.layer);
            s.ui_dirty = true;
            return;
        case UiCommandKind::UpdateScreen: {
            ui::GameUI& game = game_ui_of(ui);
            game.ui_dirty = false;
            game.update_screen(c.target, c.tree);
            s.ui_dirty = s.ui_dirty || game.ui_dirty;  // an equal tree redraws nothing
            return;
        }
        case UiCommandKind::ShowScreen:
            game_ui_of(ui).show_screen(c.target);
            s.ui_dirty = true;
            return;
        case UiCommandKind::HideScreen:
            game_ui_of(ui).hide_screen(c.target);
            s.ui_dirty = true;
            return;
        case UiCommandKind::SetScreenRenderLayer:
            if (auto mask = number_at(c, 0); mask && *mask >= 0 && *mask <= 4294967295.0f)
                game_ui_of(ui).set_screen_render_layer(c.target, static_cast<std::uint32_t>(*mask));
            s.ui_dirty = true;
            return;
        case UiCommandKind::UnregisterScreen: {
            ui::GameUI& game = game_ui_of(ui);
            game.ui_dirty = false;
            game.unregister_screen(c.target);
            s.ui_dirty = s.ui_dirty || game.ui_dirty;
            return;
        }
        case UiCommandKind::DefineStyle:
            s.styles[c.target] = value_or_null(c);
            s.ui_dirty = true;
            return;
        case UiCommandKind::DefineStyles:
            if (c.value && c.value->get().is_object()) {
                for (const auto& [name, style] : c.value->get().items())
                    s.styles[name] = vorn::reflect::JsonValue(style);
            }
            s.ui_dirty = true;
            return;
        case UiCommandKind::UseStyles: {
            auto theme = s.themes.find(c.target);
            if (theme == s.themes.end()) return;
            const nlohmann::json& data = theme->second.get();
            if (data.is_object() && data.contains("styles") && data["styles"].is_object()) {
                for (const auto& [name, style] : data["styles"].items())
                    s.styles[name] = vorn::reflect::JsonValue(style);
            }
            s.ui_dirty = true;
            return;
        }
        case UiCommandKind::SetTheme:
            if (!s.themes.count(c.target)) return;
            s.active_theme = c.target;
            s.ui_dirty = true;
            return;
        case UiCommandKind::RegisterTheme:
            s.themes[c.target] = value_or_null(c);
            s.ui_dirty = true;
            return;
        case UiCommandKind::Click:
            return;
        case UiCommandKind::Scroll:
            ui_wheel(ui, number_at(c, 0).value_or(0.0f), number_at(c, 1).value_or(0.0f));
            s.ui_dirty = true;
            return;
        case UiCommandKind::RegisterBackgroundShader: {
            // The request keeps the name it was registered under.
            nlohmann::json request =
                c.value && c.value->get().is_object() ? c.value->get() : nlohmann::json::object();
            request["name"] = c.target;
            s.pending_background_shaders.emplace_back(std::move(request));
            s.background_shaders.try_emplace(c.target);
            s.ui_dirty = true;
            return;
        }
        case UiCommandKind::SetShaderUniforms: {
            auto shader = s.background_shaders.find(c.target);
            if (shader == s.background_shaders.end() || !c.value || !c.value->get().is_object())
                return;
            for (const auto& [key, v] : c.value->get().items()) {
                if (!v.is_number()) continue;
                if (key == "scroll") shader->second.scroll = v.get<float>();
                if (key == "velocity") shader->second.velocity = v.get<float>();
            }
            return;
        }
        case UiCommandKind::SetScrollPosition:
            s.pending_scroll_offsets[c.target] = number_at(c, 0).value_or(0.0f);
            s.ui_dirty = true;
            return;
        case UiCommandKind::SetAreaPos:
            s.pending_area_positions[c.target] = {number_at(c, 0).value_or(0.0f),
                                                  number_at(c, 1).value_or(0.0f)};
            s.ui_dirty = true;
            return;
        case UiCommandKind::SetAreaSize:
            s.area_size_overrides[c.target] = {at_least_one(number_at(c, 0)),
                                               at_least_one(number_at(c, 1))};
            s.ui_dirty = true;
            return;
        case UiCommandKind::ResetAreaSize:
            s.area_size_overrides.erase(c.target);
            s.area_size_resets.push_back(c.target);
            s.ui_dirty = true;
            return;
        case UiCommandKind::BringAreaToFront:
            s.areas_to_front.push_back(c.target);
            s.ui_dirty = true;
            return;
        case UiCommandKind::Focus:
            if (!c.target.empty()) s.pending_focus.push_back(c.target);
            s.ui_dirty = true;
            return;
        case UiCommandKind::Blur:
            s.blur_requested = true;
            s.ui_dirty = true;
            return;
    }
}

}  // namespace

void apply_ui_commands(UIResource& ui, const std::vector<scripting::UiCommand>& commands) {
    for (const auto& command : commands)
        apply_one(ui, ui.commands, command);
}

scripting::PublishedUiState published_ui_state_of(const UiCommandState& state) {
    scripting::PublishedUiState out;
    out.active_theme = state.active_theme;
    for (const auto& [name, theme] : state.themes)
        out.theme_names.push_back(name);
    auto active = state.themes.find(state.active_theme);
    if (active != state.themes.end()) {
        const nlohmann::json& data = active->second.get();
        if (data.is_object() && data.contains("tokens") && data["tokens"].is_object()) {
            for (const auto& [key, value] : data["tokens"].items())
                out.theme_tokens[key] = vorn::reflect::JsonValue(value);
        }
    }
    return out;
}

}  // namespace vorn::engine
