#include "vorn_engine/script_ui.hpp"

#include <vorn_log/log.hpp>

#include <algorithm>
#include <array>

namespace vorn::engine {

ScriptUiState ScriptUiState::create() {
    return ScriptUiState{};
}

std::optional<std::string> gui_key_name(std::string_view code) {
    if (code.size() == 1) {
        char c = code[0];
        if (c >= 'a' && c <= 'z') return std::string(1, static_cast<char>(c - 'a' + 'A'));
        if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return std::string(1, c);
        if (c == ' ') return std::string("Space");  // what a key event's text gives for it
        return std::nullopt;
    }
    if (code.size() == 4 && code.substr(0, 3) == "Key" && code[3] >= 'A' && code[3] <= 'Z')
        return std::string(1, code[3]);
    if (code.size() == 6 && code.substr(0, 5) == "Digit" && code[5] >= '0' && code[5] <= '9')
        return std::string(1, code[5]);
    static constexpr std::array<std::string_view, 30> named = {
        "Enter",   "Escape",    "Tab",    "Space",       "Backspace", "Delete",
        "Home",    "End",       "PageUp", "PageDown",    "ArrowLeft", "ArrowRight",
        "ArrowUp", "ArrowDown", "Insert", "F1",          "F2",        "F3",
        "F4",      "F5",        "F6",     "F7",          "F8",        "F9",
        "F10",     "F11",       "F12",    "BracketLeft", "Backslash", "BracketRight"};
    if (std::find(named.begin(), named.end(), code) != named.end()) return std::string(code);
    return std::nullopt;
}

namespace {

float points(const UIResource& ui, float pixels) {
    return pixels / std::max(ui.pixels_per_point, 0.001f);
}

}  // namespace

void ui_key_input(UIResource& ui, const std::string& code, bool pressed, bool shift, bool ctrl,
                  bool alt, bool repeat) {
    ui.modifiers = {alt, ctrl, shift, ctrl};
    if (auto key = gui_key_name(code)) {
        GuiInputEvent event;
        event.kind = GuiInputEvent::Kind::Key;
        event.key = *key;
        event.pressed = pressed;
        event.repeat = repeat;
        event.modifiers = ui.modifiers;
        ui.input_queue.push_back(std::move(event));
    }
    ui.has_new_input = true;
}

void ui_pointer_button(UIResource& ui, std::uint32_t button, bool pressed, float x, float y) {
    if (button > 2) return;
    ui.pointer_x = points(ui, x);
    ui.pointer_y = points(ui, y);
    GuiInputEvent event;
    event.kind = GuiInputEvent::Kind::PointerButton;
    event.button = button;
    event.pressed = pressed;
    event.x = ui.pointer_x;
    event.y = ui.pointer_y;
    event.modifiers = ui.modifiers;
    ui.input_queue.push_back(std::move(event));
    ui.has_new_input = true;
}

void ui_pointer_move(UIResource& ui, float x, float y) {
    ui.pointer_x = points(ui, x);
    ui.pointer_y = points(ui, y);
    GuiInputEvent event;
    event.kind = GuiInputEvent::Kind::PointerMoved;
    event.x = ui.pointer_x;
    event.y = ui.pointer_y;
    ui.input_queue.push_back(std::move(event));
    ui.has_new_input = true;
}

void ui_wheel(UIResource& ui, float dx, float dy) {
    GuiInputEvent event;
    event.kind = GuiInputEvent::Kind::Wheel;
    event.x = dx;
    event.y = dy;
    event.modifiers = ui.modifiers;
    ui.input_queue.push_back(std::move(event));
    ui.has_new_input = true;
}

void ui_text(UIResource& ui, const std::string& text) {
    GuiInputEvent event;
    event.kind = GuiInputEvent::Kind::Text;
    event.text = text;
    ui.input_queue.push_back(std::move(event));
    ui.has_new_input = true;
}

}  // namespace vorn::engine
