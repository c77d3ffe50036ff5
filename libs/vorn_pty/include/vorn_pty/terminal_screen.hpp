#pragma once
// The character grid of one terminal: a terminal emulator fed with a process's output, with a
// primary and an alternate screen and the lines scrolled off the primary one.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vorn::pty {

// A cell colour as the process set it: the widget's own default, a palette index or a direct
// colour. r, g, b always hold the emulator's own reading of it.
struct ScreenColour {
    enum class Kind : std::uint8_t { Default, Indexed, Rgb };
    Kind kind = Kind::Default;
    std::uint8_t index = 0;  // Indexed: 0..255
    std::uint8_t r = 0, g = 0, b = 0;
    bool is_default() const { return kind == Kind::Default; }
};

struct ScreenCell {
    std::string text;  // UTF-8; empty for a blank cell and for the right half of a wide one
    std::uint8_t width = 1;
    ScreenColour fg, bg;
    bool bold = false, italic = false, underline = false, reverse = false, strike = false;
};

struct ScreenCursor {
    int row = 0, col = 0;
    bool visible = true;
};

// The emulator cannot place a wide character in a one-column grid, so a grid has at least two.
inline constexpr std::uint16_t kMinimumScreenCols = 2;

class TerminalScreen {
  public:
    TerminalScreen(std::uint16_t rows, std::uint16_t cols, std::size_t scrollback_lines);
    ~TerminalScreen();
    TerminalScreen(const TerminalScreen&) = delete;
    TerminalScreen& operator=(const TerminalScreen&) = delete;

    // Output of the process, in any chunking: an escape sequence may span two calls.
    void feed(std::string_view bytes);
    void resize(std::uint16_t rows, std::uint16_t cols);
    std::uint16_t rows() const;
    std::uint16_t cols() const;

    // Row 0 is the top line of the live screen; out-of-range positions answer a blank cell.
    ScreenCell cell(int row, int col) const;
    // The row's characters with trailing blanks removed.
    std::string row_text(int row) const;
    ScreenCursor cursor() const;
    bool alternate_screen() const;
    // What the process set with its title sequence; empty until then.
    const std::string& title() const;

    // Lines scrolled off the top, oldest first, at most the scrollback size.
    std::size_t scrollback_size() const;
    std::vector<ScreenCell> scrollback_line(std::size_t index) const;

    // Bytes the emulator answers to the process (cursor-position and device reports); the
    // session queues them as input.
    std::string take_replies();

    struct State;

  private:
    std::unique_ptr<State> state_;
};

}  // namespace vorn::pty
