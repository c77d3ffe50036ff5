/*
 * Finds assignments of the form name = marker(...) in raw text and maps each name to label<kind>.
 * From each marker it looks forward for the parenthesis and, unless the kind is fixed, a quoted
 * kind, then backward for the equals sign and the name. A mismatch at any step moves on to the
 * next marker.
 */
#include "vorn_scripting/ffi_callbacks/asset_field_markers.hpp"

#include <cstdint>

namespace vorn::scripting {

namespace {

// Length of the Unicode white-space character at i, or 0.
std::size_t unicode_space_at(std::string_view text, std::size_t i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == ' ' || (c >= 0x09 && c <= 0x0d)) return 1;
    auto rest = text.substr(i);
    for (std::string_view space :
         {"\xc2\x85", "\xc2\xa0", "\xe1\x9a\x80", "\xe2\x80\xa8", "\xe2\x80\xa9", "\xe2\x80\xaf",
          "\xe2\x81\x9f", "\xe3\x80\x80"}) {
        if (rest.substr(0, space.size()) == space) return space.size();
    }
    // U+2000 to U+200A share the prefix e2 80, so a range test on the third byte covers them.
    if (rest.size() >= 3 && c == 0xe2 && static_cast<unsigned char>(rest[1]) == 0x80) {
        unsigned char third = static_cast<unsigned char>(rest[2]);
        if (third >= 0x80 && third <= 0x8a) return 3;  // en quad .. hair space
    }
    return 0;
}

std::size_t skip_unicode_space(std::string_view text, std::size_t i) {
    while (i < text.size()) {
        auto n = unicode_space_at(text, i);
        if (n == 0) break;
        i += n;
    }
    return i;
}

bool is_ascii_space(char c) {
    return c == '\t' || c == '\n' || c == '\r' || c == ' ';
}
bool is_word(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

}  // namespace

void scan_asset_field_markers(std::string_view text, std::string_view marker,
                              std::optional<std::string_view> fixed_kind, std::string_view label,
                              std::map<std::string, std::string>& fields) {
    // An empty marker would match without ever moving the search forward, and the loop would not
    // end.
    if (marker.empty()) return;
    std::size_t from = 0;
    while (true) {
        auto at = text.find(marker, from);
        if (at == std::string_view::npos) return;
        from = at + marker.size();

        std::size_t i = skip_unicode_space(text, at + marker.size());
        if (i >= text.size() || text[i] != '(') continue;
        std::string kind;
        if (fixed_kind) {
            kind = std::string(*fixed_kind);
        } else {
            i = skip_unicode_space(text, i + 1);
            if (i >= text.size() || (text[i] != '"' && text[i] != '\'')) continue;
            auto close = text.find(text[i], i + 1);
            if (close == std::string_view::npos) continue;
            kind = std::string(text.substr(i + 1, close - i - 1));
        }

        // Walks back from the marker. With marker Ref and label L, the text hat = Ref("mesh") has
        // at = 6; '=' is found at 4 and the word at 0 to 2, giving fields["hat"] = "L<mesh>".
        std::size_t j = at;
        while (j > 0 && is_ascii_space(text[j - 1]))
            --j;
        if (j == 0 || text[j - 1] != '=') continue;
        --j;
        while (j > 0 && is_ascii_space(text[j - 1]))
            --j;
        std::size_t end = j;
        while (j > 0 && is_word(text[j - 1]))
            --j;
        // Rejects comparisons such as x == Ref("mesh"), where a second '=' stands where the name
        // should end.
        if (j == end) continue;
        // A later assignment to the same name replaces the earlier entry.
        fields[std::string(text.substr(j, end - j))] = std::string(label) + "<" + kind + ">";
    }
}

}  // namespace vorn::scripting
