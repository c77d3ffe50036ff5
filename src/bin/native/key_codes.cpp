#include "key_codes.hpp"

#include <SDL.h>

#include <string>

namespace vorn::native {
namespace {
std::string function_key(int number) {
    std::string name = "F";
    name += std::to_string(number);
    return name;
}
}  // namespace

std::optional<std::string> physical_key_name(int scancode) {
    auto code = static_cast<SDL_Scancode>(scancode);
    if (code >= SDL_SCANCODE_A && code <= SDL_SCANCODE_Z)
        return std::string("Key") + static_cast<char>('A' + (code - SDL_SCANCODE_A));
    if (code >= SDL_SCANCODE_1 && code <= SDL_SCANCODE_9)
        return std::string("Digit") + static_cast<char>('1' + (code - SDL_SCANCODE_1));
    if (code == SDL_SCANCODE_0) return "Digit0";
    if (code >= SDL_SCANCODE_F1 && code <= SDL_SCANCODE_F12)
        return function_key(1 + (code - SDL_SCANCODE_F1));
    if (code >= SDL_SCANCODE_F13 && code <= SDL_SCANCODE_F24)
        return function_key(13 + (code - SDL_SCANCODE_F13));
    if (code >= SDL_SCANCODE_KP_1 && code <= SDL_SCANCODE_KP_9)
        return std::string("Numpad") + static_cast<char>('1' + (code - SDL_SCANCODE_KP_1));
    switch (code) {
        case SDL_SCANCODE_KP_0:
            return "Numpad0";
        case SDL_SCANCODE_RETURN:
            return "Enter";
        case SDL_SCANCODE_ESCAPE:
            return "Escape";
        case SDL_SCANCODE_BACKSPACE:
            return "Backspace";
        case SDL_SCANCODE_TAB:
            return "Tab";
        case SDL_SCANCODE_SPACE:
            return "Space";
        case SDL_SCANCODE_MINUS:
            return "Minus";
        case SDL_SCANCODE_EQUALS:
            return "Equal";
        case SDL_SCANCODE_LEFTBRACKET:
            return "BracketLeft";
        case SDL_SCANCODE_RIGHTBRACKET:
            return "BracketRight";
        case SDL_SCANCODE_BACKSLASH:
            return "Backslash";
        case SDL_SCANCODE_SEMICOLON:
            return "Semicolon";
        case SDL_SCANCODE_APOSTROPHE:
            return "Quote";
        case SDL_SCANCODE_GRAVE:
            return "Backquote";
        case SDL_SCANCODE_COMMA:
            return "Comma";
        case SDL_SCANCODE_PERIOD:
            return "Period";
        case SDL_SCANCODE_SLASH:
            return "Slash";
        case SDL_SCANCODE_CAPSLOCK:
            return "CapsLock";
        case SDL_SCANCODE_PRINTSCREEN:
            return "PrintScreen";
        case SDL_SCANCODE_SCROLLLOCK:
            return "ScrollLock";
        case SDL_SCANCODE_PAUSE:
            return "Pause";
        case SDL_SCANCODE_INSERT:
            return "Insert";
        case SDL_SCANCODE_HOME:
            return "Home";
        case SDL_SCANCODE_PAGEUP:
            return "PageUp";
        case SDL_SCANCODE_DELETE:
            return "Delete";
        case SDL_SCANCODE_END:
            return "End";
        case SDL_SCANCODE_PAGEDOWN:
            return "PageDown";
        case SDL_SCANCODE_RIGHT:
            return "ArrowRight";
        case SDL_SCANCODE_LEFT:
            return "ArrowLeft";
        case SDL_SCANCODE_DOWN:
            return "ArrowDown";
        case SDL_SCANCODE_UP:
            return "ArrowUp";
        case SDL_SCANCODE_NUMLOCKCLEAR:
            return "NumLock";
        case SDL_SCANCODE_KP_DIVIDE:
            return "NumpadDivide";
        case SDL_SCANCODE_KP_MULTIPLY:
            return "NumpadMultiply";
        case SDL_SCANCODE_KP_MINUS:
            return "NumpadSubtract";
        case SDL_SCANCODE_KP_PLUS:
            return "NumpadAdd";
        case SDL_SCANCODE_KP_ENTER:
            return "NumpadEnter";
        case SDL_SCANCODE_KP_PERIOD:
            return "NumpadDecimal";
        case SDL_SCANCODE_KP_EQUALS:
            return "NumpadEqual";
        case SDL_SCANCODE_NONUSBACKSLASH:
            return "IntlBackslash";
        case SDL_SCANCODE_APPLICATION:
            return "ContextMenu";
        case SDL_SCANCODE_LCTRL:
            return "ControlLeft";
        case SDL_SCANCODE_LSHIFT:
            return "ShiftLeft";
        case SDL_SCANCODE_LALT:
            return "AltLeft";
        case SDL_SCANCODE_LGUI:
            return "SuperLeft";
        case SDL_SCANCODE_RCTRL:
            return "ControlRight";
        case SDL_SCANCODE_RSHIFT:
            return "ShiftRight";
        case SDL_SCANCODE_RALT:
            return "AltRight";
        case SDL_SCANCODE_RGUI:
            return "SuperRight";
        default:
            return std::nullopt;
    }
}

}  // namespace vorn::native
