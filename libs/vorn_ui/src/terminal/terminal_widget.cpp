#include "terminal_widget.hpp"

#include <gui/galley.hpp>
#include <gui/painter.hpp>
#include <gui/text.hpp>
#include <vorn_pty/pty_session.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>

namespace vorn::ui {

namespace {

constexpr float kTerminalFontSize = 14;

gui::TextFormat mono_format(gui::Color32 colour) {
    gui::TextFormat format;
    format.family = "monospace";
    format.size = kTerminalFontSize;
    format.color = colour;
    return format;
}

std::shared_ptr<const gui::Galley> mono_text(gui::Context& ctx, std::string_view text,
                                             gui::Color32 colour) {
    return ctx.fonts()->layout_text(text, mono_format(colour),
                                    std::numeric_limits<float>::infinity(), ctx.pixels_per_point());
}

// A count of cells in `room`: NaN and negative rooms count as 0, huge ones saturate.
std::uint32_t cells_in(float room, float cell) {
    const float n = std::floor(room / cell);
    if (!(n > 0)) return 0;
    if (n >= 65535.0f) return 65535;
    return static_cast<std::uint32_t>(n);
}

std::uint8_t cube_level(int level) {
    return static_cast<std::uint8_t>(level == 0 ? 0 : 40 * level + 55);
}

// Ctrl with a letter or one of the bytes the control keys stand for; none for other keys.
std::optional<char> control_byte(gui::Key key) {
    const auto k = static_cast<int>(key);
    if (k >= static_cast<int>(gui::Key::A) && k <= static_cast<int>(gui::Key::Z))
        return static_cast<char>(1 + k - static_cast<int>(gui::Key::A));
    if (key == gui::Key::Space) return '\0';
    // ESC, FS and GS: Ctrl+[ is the Escape a keyboard without one still has.
    if (key == gui::Key::BracketLeft) return '\x1b';
    if (key == gui::Key::Backslash) return '\x1c';
    if (key == gui::Key::BracketRight) return '\x1d';
    return std::nullopt;
}

std::string_view key_sequence(gui::Key key) {
    switch (key) {
        case gui::Key::Escape:
            return "\x1b";
        case gui::Key::Tab:
            return "\t";
        case gui::Key::Backspace:
            return "\x7f";
        case gui::Key::Enter:
            return "\r";
        case gui::Key::Insert:
            return "\x1b[2~";
        case gui::Key::Delete:
            return "\x1b[3~";
        case gui::Key::Home:
            return "\x1b[H";
        case gui::Key::End:
            return "\x1b[F";
        case gui::Key::PageUp:
            return "\x1b[5~";
        case gui::Key::PageDown:
            return "\x1b[6~";
        default:
            return {};
    }
}

std::optional<char> arrow_letter(gui::Key key) {
    switch (key) {
        case gui::Key::ArrowUp:
            return 'A';
        case gui::Key::ArrowDown:
            return 'B';
        case gui::Key::ArrowRight:
            return 'C';
        case gui::Key::ArrowLeft:
            return 'D';
        default:
            return std::nullopt;
    }
}

}  // namespace

std::uint64_t parse_terminal_id(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return 0;
    std::uint64_t id = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return 0;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (id > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return 0;
        id = id * 10 + digit;
    }
    return id;
}

gui::Color32 terminal_colour(const pty::ScreenColour& colour, bool foreground) {
    using Kind = pty::ScreenColour::Kind;
    if (colour.kind == Kind::Default) return foreground ? kTerminalForeground : kTerminalBackground;
    if (colour.kind == Kind::Rgb) return {colour.r, colour.g, colour.b, 255};
    static constexpr std::uint8_t kBase[16][3] = {
        {0, 0, 0},     {205, 0, 0},     {0, 205, 0},     {205, 205, 0},  {0, 0, 238}, {205, 0, 205},
        {0, 205, 205}, {229, 229, 229}, {127, 127, 127}, {255, 0, 0},    {0, 255, 0}, {255, 255, 0},
        {92, 92, 255}, {255, 0, 255},   {0, 255, 255},   {255, 255, 255}};
    const int index = colour.index;
    if (index < 16) return {kBase[index][0], kBase[index][1], kBase[index][2], 255};
    if (index < 232) {
        const int n = index - 16;
        return {cube_level(n / 36), cube_level((n / 6) % 6), cube_level(n % 6), 255};
    }
    const auto grey = static_cast<std::uint8_t>(8 + 10 * (index - 232));
    return {grey, grey, grey, 255};
}

std::string cursor_key_sequence(char letter, bool ctrl) {
    return ctrl ? fmt::format("\x1b[1;5{}", letter) : fmt::format("\x1b[{}", letter);
}

TerminalGrid terminal_grid(gui::Size available, gui::Size cell) {
    return {static_cast<std::uint16_t>(
                std::clamp<std::uint32_t>(cells_in(available.height, cell.height), 4, 150)),
            static_cast<std::uint16_t>(
                std::clamp<std::uint32_t>(cells_in(available.width, cell.width), 10, 400))};
}

TerminalInput terminal_input(const std::vector<gui::Event>& events, std::uint16_t rows,
                             std::uint64_t scroll_offset) {
    TerminalInput in{{}, scroll_offset};
    const std::uint64_t page = rows > 1 ? rows - 1u : 0u;
    for (const gui::Event& event : events) {
        if (const auto* paste = std::get_if<gui::event::Paste>(&event)) {
            // Always bracketed: a shell then takes pasted newlines as text, not as Enter.
            in.bytes += "\x1b[200~";
            in.bytes += paste->text;
            in.bytes += "\x1b[201~";
        } else if (const auto* text = std::get_if<gui::event::Text>(&event)) {
            in.bytes += text->text;
        } else if (const auto* key = std::get_if<gui::event::KeyEvent>(&event)) {
            if (!key->pressed) continue;
            const bool ctrl = key->modifiers.ctrl || key->modifiers.command;
            if (key->modifiers.shift &&
                (key->key == gui::Key::PageUp || key->key == gui::Key::PageDown)) {
                in.scroll_offset = key->key == gui::Key::PageUp
                                       ? in.scroll_offset + page
                                       : in.scroll_offset - std::min(in.scroll_offset, page);
            } else if (auto letter = arrow_letter(key->key)) {
                in.bytes += cursor_key_sequence(*letter, ctrl);
            } else if (auto seq = key_sequence(key->key); !seq.empty()) {
                in.bytes += seq;
            } else if (ctrl) {
                if (auto byte = control_byte(key->key)) in.bytes += *byte;
            }
        }
    }
    if (!in.bytes.empty()) in.scroll_offset = 0;
    return in;
}

bool terminal_session_exists(std::string_view terminal_id) {
    pty::TerminalRegistry* registry = pty::terminal_registry();
    return registry && pty::pty_get_session(*registry, parse_terminal_id(terminal_id)) != nullptr;
}

std::optional<gui::Rect> paint_terminal(gui::Context& ctx, gui::LayerId layer,
                                        const gui::Rect& clip, const gui::Rect& available,
                                        gui::Id id, std::string_view terminal_id) {
    pty::TerminalRegistry* registry = pty::terminal_registry();
    if (!registry) return std::nullopt;
    const std::shared_ptr<pty::PtySession> session =
        pty::pty_get_session(*registry, parse_terminal_id(terminal_id));
    if (!session) return std::nullopt;
    // Held for the whole frame: the reader thread must not change the screen half-way through
    // drawing it. It feeds the screen a bounded slice at a time, so the wait is short.
    std::scoped_lock lock(session->mutex, session->screen_mutex);
    pty::TerminalScreen& screen = session->screen;

    const gui::Size m = mono_text(ctx, "M", kTerminalForeground)->size();
    const gui::Size cell{std::max(m.width, 1.0f), std::max(m.height, 1.0f)};
    const TerminalGrid grid = terminal_grid(available.size(), cell);
    if (grid.rows != screen.rows() || grid.cols != screen.cols()) {
        screen.resize(grid.rows, grid.cols);
        session->size = {grid.rows, grid.cols};
        session->resize_request = {true, grid.rows, grid.cols};
    }
    // The alternate screen keeps no history.
    const std::uint64_t history = screen.alternate_screen() ? 0 : screen.scrollback_size();
    session->scroll_offset = std::min(session->scroll_offset, history);

    const gui::Rect rect{available.x, available.y, grid.cols * cell.width, grid.rows * cell.height};
    const gui::Response r =
        ctx.interact(layer, clip, rect, id, gui::Sense::Click | gui::Sense::Focus);

    if (session->focus_request) {
        ctx.request_focus(id);
        session->focus_request = false;
    }
    if (r.clicked || r.pressed) session->focused = true;
    for (const gui::Event& event : ctx.input().raw.events)
        if (const auto* button = std::get_if<gui::event::PointerButtonEvent>(&event))
            if (!rect.contains(button->pos)) session->focused = false;
    if (session->focused) ctx.request_focus(id);
    const bool has_focus = ctx.focused() == id;

    if (r.hovered) {
        const auto lines =
            static_cast<std::int64_t>(std::lround(ctx.input().scroll_delta.y / cell.height));
        if (lines != 0) {
            const auto moved = static_cast<std::int64_t>(session->scroll_offset) + lines;
            session->scroll_offset = static_cast<std::uint64_t>(std::max<std::int64_t>(moved, 0));
        }
    }

    gui::Painter painter(ctx, layer, clip.intersect(rect));
    painter.rect_filled(rect, gui::CornerRadius::same(0), kTerminalBackground);
    const auto offset = static_cast<std::int64_t>(session->scroll_offset);
    const auto scrollback = static_cast<std::int64_t>(screen.scrollback_size());
    std::vector<pty::ScreenCell> line;
    for (int row = 0; row < grid.rows; ++row) {
        // Rows above the live screen come from the history, newest last.
        const std::int64_t source = row - offset;
        const bool from_history = source < 0;
        if (from_history) {
            const std::int64_t index = scrollback + source;
            if (index < 0) continue;
            line = screen.scrollback_line(static_cast<std::size_t>(index));
        }
        const int cols =
            from_history ? std::min<int>(grid.cols, static_cast<int>(line.size())) : grid.cols;
        for (int col = 0; col < cols; ++col) {
            const pty::ScreenCell c =
                from_history ? line[col] : screen.cell(static_cast<int>(source), col);
            gui::Color32 bg = terminal_colour(c.bg, false);
            gui::Color32 fg = terminal_colour(c.fg, true);
            if (c.reverse) std::swap(bg, fg);
            const gui::Rect box{rect.x + col * cell.width, rect.y + row * cell.height, cell.width,
                                cell.height};
            if (bg != kTerminalBackground) painter.rect_filled(box, gui::CornerRadius::same(0), bg);
            if (!c.text.empty() && c.text != " ")
                painter.galley(box.min(), mono_text(ctx, c.text, fg));
        }
    }

    const pty::ScreenCursor cursor = screen.cursor();
    if (offset == 0 && cursor.visible && cursor.row >= 0 && cursor.row < grid.rows &&
        cursor.col >= 0 && cursor.col < grid.cols)
        painter.rect_filled({rect.x + cursor.col * cell.width, rect.y + cursor.row * cell.height,
                             cell.width, cell.height},
                            gui::CornerRadius::same(0),
                            gui::Color32::from_unmultiplied(204, 204, 204, has_focus ? 130 : 60));
    if (offset != 0) {
        auto marker = mono_text(ctx, fmt::format("\u25b2 {} ", offset),
                                gui::Color32::from_unmultiplied(255, 204, 102, 255));
        painter.galley({rect.x + rect.width - 4 - marker->size().width, rect.y + 2}, marker);
    }

    if (!session->exited && has_focus) {
        TerminalInput typed =
            terminal_input(ctx.input().raw.events, grid.rows, session->scroll_offset);
        session->scroll_offset = typed.scroll_offset;
        session->pending_input += typed.bytes;
    }

    if (session->exited && !session->exit_note.empty()) {
        const float bar_height = cell.height + 8;
        const gui::Rect bar{rect.x, rect.y + rect.height - bar_height, rect.width, bar_height};
        painter.rect_filled(bar, gui::CornerRadius::same(0),
                            gui::Color32::from_unmultiplied(42, 26, 18, 255));
        auto note = mono_text(ctx, fmt::format("\u25cf {}", session->exit_note),
                              gui::Color32::from_unmultiplied(255, 153, 85, 255));
        painter.galley({bar.x + 6, bar.y + (bar.height - note->size().height) / 2}, note);
    }
    return rect;
}

}  // namespace vorn::ui
