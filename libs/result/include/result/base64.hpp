#pragma once
// Standard base64 (RFC 4648 alphabet, "=" padding). Decoding is strict: whole groups of four,
// padding only at the end, and the bits a padded group leaves unused must be zero, so each
// byte string has exactly one accepted text.

#include <cstdint>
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

// The decoded bytes, or what is wrong with the text: "Invalid symbol B, offset K.", "Invalid
// input length: N" (N symbols leave a lone six-bit remainder), "Invalid padding" (missing,
// extra or misplaced "="), "Invalid last symbol B, offset K." (bits past the data not zero).
inline Result<std::string> decode_base64(std::string_view text) {
    const auto value = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+') return 62;
        if (c == '/') return 63;
        return -1;
    };
    const auto symbol_error = [](const char* what, char c, std::size_t offset) {
        return make_error(std::string(what) + " " + std::to_string(static_cast<unsigned char>(c)) +
                          ", offset " + std::to_string(offset) + ".");
    };
    std::size_t symbols = text.find('=');
    if (symbols == std::string_view::npos) symbols = text.size();
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (i >= symbols && text[i] != '=')
            return symbol_error("Invalid symbol", '=', symbols);  // data after the padding
        if (i < symbols && value(text[i]) < 0) return symbol_error("Invalid symbol", text[i], i);
    }
    if (symbols % 4 == 1) return make_error("Invalid input length: " + std::to_string(symbols));
    const std::size_t pads = text.size() - symbols;
    if (pads != (4 - symbols % 4) % 4) return make_error("Invalid padding");
    std::string out;
    out.reserve(symbols / 4 * 3 + 2);
    std::uint32_t bits = 0;
    int held = 0;
    for (std::size_t i = 0; i < symbols; ++i) {
        bits = bits << 6 | static_cast<std::uint32_t>(value(text[i]));
        held += 6;
        if (held >= 8) {
            held -= 8;
            out.push_back(static_cast<char>(bits >> held));
            bits &= (1u << held) - 1;
        }
    }
    if (bits != 0) return symbol_error("Invalid last symbol", text[symbols - 1], symbols - 1);
    return out;
}

}  // namespace vorn
