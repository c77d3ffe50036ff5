#pragma once
// A text quoted for an error message the way a debug print shows it: the quote and the
// backslash escaped, the usual control characters by their short escapes, every other
// control character (C0, DEL and the C1 range) as \u{hex}. Several messages are compared
// byte for byte by their readers, so one rule serves them all.

#include <cstdio>
#include <string>
#include <string_view>

namespace vorn {

inline std::string debug_quoted(std::string_view text, char quote = '"') {
    std::string out(1, quote);
    auto hex_escape = [&out](unsigned code) {
        char buffer[16];
        std::snprintf(buffer, sizeof buffer, "\\u{%x}", code);
        out += buffer;
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        if (c == static_cast<unsigned char>(quote) || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\0') {
            out += "\\0";
        } else if (c < 0x20 || c == 0x7f) {
            hex_escape(c);
        } else if (c == 0xc2 && i + 1 < text.size() &&
                   static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
            // U+0080..U+009F: invisible in a terminal, so shown by number.
            hex_escape(static_cast<unsigned char>(text[++i]));
        } else {
            out += static_cast<char>(c);
        }
    }
    out += quote;
    return out;
}

}  // namespace vorn
