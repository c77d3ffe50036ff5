// Feeds arbitrary process output to a terminal screen: every escape sequence, split anywhere,
// with resizes and scrollback reads in between, must leave a readable grid.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "vorn_pty/terminal_screen.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    vorn::pty::TerminalScreen screen(6, 12, 8);
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    std::size_t at = 0;
    while (at < bytes.size()) {
        const std::size_t step = 1 + static_cast<unsigned char>(bytes[at]) % 17;
        screen.feed(bytes.substr(at, step));
        at += step;
        if (at < bytes.size() && bytes[at - 1] == '\x7f')
            screen.resize(1 + static_cast<unsigned char>(bytes[at]) % 9,
                          1 + static_cast<unsigned char>(bytes[at]) % 23);
    }
    for (int row = 0; row < screen.rows(); ++row)
        (void)screen.row_text(row);
    for (std::size_t line = 0; line < screen.scrollback_size(); ++line)
        (void)screen.scrollback_line(line);
    (void)screen.cursor();
    (void)screen.take_replies();
    return 0;
}
