#pragma once
// The terminal widget: a pseudo-terminal session's screen drawn cell by cell, sized to the room
// the widget gets, with the keyboard forwarded to the session while the widget has focus. All
// of its state lives in the session, so two widgets showing one session agree.

#include <gui/context.hpp>
#include <gui/input.hpp>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vorn::pty {
struct ScreenColour;
}

namespace vorn::ui {

// Drawn where the emulator leaves a cell's colour to the widget.
inline constexpr gui::Color32 kTerminalForeground{204, 204, 204, 255};
inline constexpr gui::Color32 kTerminalBackground{18, 18, 22, 255};

// `terminalId` as a session id: decimal, an optional leading "+"; anything else is 0 (no
// session has id 0).
std::uint64_t parse_terminal_id(std::string_view text);

gui::Color32 terminal_colour(const pty::ScreenColour& colour, bool foreground);
// `letter` is A (up), B (down), C (right) or D (left).
std::string cursor_key_sequence(char letter, bool ctrl);

struct TerminalGrid {
    std::uint16_t rows = 0, cols = 0;
};
// As many cells as fit, within the grid sizes a terminal program copes with.
TerminalGrid terminal_grid(gui::Size available, gui::Size cell);

// What one frame's input events send to the session, and how they move the scrollback.
struct TerminalInput {
    std::string bytes;
    std::uint64_t scroll_offset = 0;
};
TerminalInput terminal_input(const std::vector<gui::Event>& events, std::uint16_t rows,
                             std::uint64_t scroll_offset);

// Whether `terminalId` names a live session; a widget without one takes no room.
bool terminal_session_exists(std::string_view terminal_id);

// Draws the session into the room at `available`'s top-left and forwards this pass's input
// while the widget has focus; the rect the grid took, or none without a session.
std::optional<gui::Rect> paint_terminal(gui::Context& ctx, gui::LayerId layer,
                                        const gui::Rect& clip, const gui::Rect& available,
                                        gui::Id id, std::string_view terminal_id);

}  // namespace vorn::ui
