// Case mapping needs the full Unicode tables (one letter may map to several), which only ICU
// offers here; it stays in this one file.
#include "vorn_ui_protocol/shapes.hpp"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace vorn::ui_protocol {

namespace {

std::string to_utf8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

}  // namespace

std::string apply_text_transform(std::string_view text, std::string_view transform) {
    transform = trim_style_text(transform);
    const auto& root = icu::Locale::getRoot();
    // Deferred so that values needing no whole-string mapping skip the UTF-16 copy. The root
    // locale keeps results independent of the user's language, so "i" becomes "I" even under
    // Turkish settings.
    auto unicode = [&] {
        return icu::UnicodeString::fromUTF8(
            icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
    };
    if (transform == "uppercase") return to_utf8(unicode().toUpper(root));
    if (transform == "lowercase") return to_utf8(unicode().toLower(root));
    // An empty or unknown transform returns the text unchanged.
    if (transform != "capitalize") return std::string(text);

    std::string out;
    out.reserve(text.size());
    bool word_start = true;
    std::int32_t i = 0;
    const auto length = static_cast<std::int32_t>(text.size());
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    while (i < length) {
        std::int32_t start = i;
        UChar32 c = 0;
        // Moves i past the sequence it reads and sets c negative on malformed input, so start to i
        // spans exactly the bytes consumed.
        U8_NEXT(bytes, i, length, c);
        if (c < 0) {
            // Not valid UTF-8: keep the bytes as they are.
            out.append(
                text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
            // Malformed bytes count as part of a word, so a letter right after them is not
            // capitalized.
            word_start = false;
            continue;
        }
        if (u_isUWhiteSpace(c)) {
            out.append(
                text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
            word_start = true;
            continue;
        }
        // Maps just the first code point after whitespace and copies the rest as written: "hELLO
        // foo-bar" becomes "HELLO Foo-bar". A leading digit or bracket uses up the word start, so
        // "1st" stays "1st".
        if (word_start)
            out += to_utf8(icu::UnicodeString(c).toUpper(root));
        else
            out.append(
                text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
        word_start = false;
    }
    return out;
}

}  // namespace vorn::ui_protocol
