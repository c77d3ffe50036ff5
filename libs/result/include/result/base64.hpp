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

// The decoded bytes, or what is wrong with the text (its reason names the offset).
inline Result<std::string> decode_base64(std::string_view text) {
    const auto value = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+') return 62;
        if (c == '/') return 63;
        return -1;
    };
    if (text.size() % 4 != 0)
        return make_error("invalid length " + std::to_string(text.size()) +
                          " (not a multiple of 4)");
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        int v[4];
        int pads = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            const char c = text[i + k];
            if (c == '=' && last && k >= 2) {
                v[k] = 0;
                ++pads;
                continue;
            }
            v[k] = pads > 0 ? -1 : value(c);
            if (v[k] < 0) return make_error("invalid symbol at offset " + std::to_string(i + k));
        }
        if ((pads == 1 && (v[2] & 0x3)) || (pads == 2 && (v[1] & 0xf)))
            return make_error("invalid padding at offset " + std::to_string(i));
        const std::uint32_t triple =
            static_cast<std::uint32_t>(v[0]) << 18 | static_cast<std::uint32_t>(v[1]) << 12 |
            static_cast<std::uint32_t>(v[2]) << 6 | static_cast<std::uint32_t>(v[3]);
        out.push_back(static_cast<char>(triple >> 16));
        if (pads < 2) out.push_back(static_cast<char>(triple >> 8));
        if (pads < 1) out.push_back(static_cast<char>(triple));
    }
    return out;
}

}  // namespace vorn
