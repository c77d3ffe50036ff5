#pragma once
// Base64 (RFC 4648). The standard form ("=" padding) decodes strictly: whole groups of four,
// padding only at the end, and the bits a padded group leaves unused must be zero, so each
// byte string has exactly one accepted text. Tokens' unpadded URL-safe form and a forgiving
// reader of pasted text share its unpacking.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "result/result.hpp"

namespace vorn {

inline std::string encode_base64(std::string_view bytes) {
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const auto at = [&](std::size_t k) -> std::uint32_t {
            return k < bytes.size() ? static_cast<unsigned char>(bytes[k]) : 0u;
        };
        const std::uint32_t triple = at(i) << 16 | at(i + 1) << 8 | at(i + 2);
        out.push_back(kAlphabet[(triple >> 18) & 63]);
        out.push_back(kAlphabet[(triple >> 12) & 63]);
        out.push_back(i + 1 < bytes.size() ? kAlphabet[(triple >> 6) & 63] : '=');
        out.push_back(i + 2 < bytes.size() ? kAlphabet[triple & 63] : '=');
    }
    return out;
}

namespace base64_detail {

enum Alphabet : unsigned { kStandard = 1, kUrlSafe = 2 };

inline int symbol_value(char c, unsigned alphabets) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (((alphabets & kStandard) && c == '+') || ((alphabets & kUrlSafe) && c == '-')) return 62;
    if (((alphabets & kStandard) && c == '/') || ((alphabets & kUrlSafe) && c == '_')) return 63;
    return -1;
}

struct Unpacked {
    std::string bytes;
    std::uint32_t rest = 0;                    // the bits after the last whole byte
    std::size_t bad = std::string_view::npos;  // offset of the first character refused
};

// Packs the symbols' six-bit values into bytes. With `skip_blanks`, "=", spaces and line breaks
// anywhere are passed over; any other character outside `alphabets` stops the unpacking.
inline Unpacked unpack(std::string_view text, unsigned alphabets, bool skip_blanks) {
    Unpacked out;
    out.bytes.reserve(text.size() / 4 * 3 + 2);
    int held = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (skip_blanks && (c == '=' || c == '\n' || c == '\r' || c == ' ')) continue;
        const int value = symbol_value(c, alphabets);
        if (value < 0) {
            out.bad = i;
            return out;
        }
        out.rest = out.rest << 6 | static_cast<std::uint32_t>(value);
        held += 6;
        if (held >= 8) {
            held -= 8;
            out.bytes.push_back(static_cast<char>(out.rest >> held));
            out.rest &= (1u << held) - 1;
        }
    }
    return out;
}

}  // namespace base64_detail

// The decoded bytes, or what is wrong with the text: "Invalid symbol B, offset K.", "Invalid
// input length: N" (N symbols leave a lone six-bit remainder), "Invalid padding" (missing,
// extra or misplaced "="), "Invalid last symbol B, offset K." (bits past the data not zero).
inline Result<std::string> decode_base64(std::string_view text) {
    const auto symbol_error = [](const char* what, char c, std::size_t offset) {
        return make_error(std::string(what) + " " + std::to_string(static_cast<unsigned char>(c)) +
                          ", offset " + std::to_string(offset) + ".");
    };
    std::size_t symbols = text.find('=');
    if (symbols == std::string_view::npos) symbols = text.size();
    auto unpacked = base64_detail::unpack(text.substr(0, symbols), base64_detail::kStandard, false);
    if (unpacked.bad != std::string_view::npos)
        return symbol_error("Invalid symbol", text[unpacked.bad], unpacked.bad);
    for (std::size_t i = symbols; i < text.size(); ++i)
        if (text[i] != '=') return symbol_error("Invalid symbol", '=', symbols);  // data after "="
    if (symbols % 4 == 1) return make_error("Invalid input length: " + std::to_string(symbols));
    const std::size_t pads = text.size() - symbols;
    if (pads != (4 - symbols % 4) % 4) return make_error("Invalid padding");
    if (unpacked.rest != 0)
        return symbol_error("Invalid last symbol", text[symbols - 1], symbols - 1);
    return std::move(unpacked.bytes);
}

// Unpadded URL-safe base64 (RFC 4648 section 5), as tokens carry it. Nothing for a character
// outside that alphabet ("=" included) or a length no encoding has; with `canonical`, nothing
// either when the bits past the data are not zero.
inline std::optional<std::string> decode_base64url(std::string_view text, bool canonical) {
    if (text.size() % 4 == 1) return std::nullopt;
    auto unpacked = base64_detail::unpack(text, base64_detail::kUrlSafe, false);
    if (unpacked.bad != std::string_view::npos) return std::nullopt;
    if (canonical && unpacked.rest != 0) return std::nullopt;
    return std::move(unpacked.bytes);
}

// Forgiving decoding for text pasted by people and agents: either alphabet, "=", spaces and line
// breaks skipped wherever they stand, a lone trailing symbol and nonzero spare bits ignored.
// Nothing only for another character.
inline std::optional<std::string> decode_base64_forgiving(std::string_view text) {
    auto unpacked =
        base64_detail::unpack(text, base64_detail::kStandard | base64_detail::kUrlSafe, true);
    if (unpacked.bad != std::string_view::npos) return std::nullopt;
    return std::move(unpacked.bytes);
}

}  // namespace vorn
