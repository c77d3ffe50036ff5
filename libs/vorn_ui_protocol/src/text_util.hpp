/*
 * Byte-wise string helpers; apart from the lowercased copy, the text they return is a view into
 * the caller's string and must not outlive it.
 */
#pragma once
// Small text helpers shared by the style grammars and the validator.

#include <string>
#include <string_view>
#include <vector>

namespace vorn::ui_protocol::strings {

// Bytes outside A to Z, UTF-8 sequences included, stay as they are whatever the locale.
inline std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (auto& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

inline bool starts_with(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

inline bool ends_with(std::string_view text, std::string_view suffix) {
    // The size test comes first because the subtraction would wrap for a longer suffix.
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

inline std::string_view drop_suffix(std::string_view text, std::string_view suffix) {
    return ends_with(text, suffix) ? text.substr(0, text.size() - suffix.size()) : text;
}

// Every piece between separators, empty ones included.
inline std::vector<std::string_view> split_at(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    while (true) {
        auto at = text.find(separator);
        // On the last piece at is npos, so substr takes the rest: "a+" gives "a" and "".
        parts.push_back(text.substr(0, at));
        if (at == std::string_view::npos) break;
        text.remove_prefix(at + 1);
    }
    return parts;
}

}  // namespace vorn::ui_protocol::strings
