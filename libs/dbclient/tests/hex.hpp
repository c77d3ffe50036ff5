#pragma once
// Byte strings in tests are written as hex with spaces wherever they help the eye.
#include <cctype>
#include <string>
#include <string_view>

#include "dbclient/bsatn.hpp"

namespace dbclient::test {

inline Bytes hex(std::string_view text) {
    Bytes out;
    int high = -1;
    for (char c : text) {
        if (std::isspace(static_cast<unsigned char>(c))) continue;
        int v = std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::tolower(c) - 'a' + 10;
        if (high < 0) {
            high = v;
        } else {
            out.push_back(static_cast<std::uint8_t>(high * 16 + v));
            high = -1;
        }
    }
    return out;
}

inline std::string to_hex(ByteView bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (std::uint8_t b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

// A wide integer whose little-endian bytes count up from `first`: every byte differs, so a
// swapped or shifted byte shows.
template <std::size_t N, bool S>
WideInt<N, S> counting_bytes(std::uint8_t first) {
    WideInt<N, S> v;
    for (std::size_t i = 0; i < N; ++i)
        v.le[i] = static_cast<std::uint8_t>(first + i);
    return v;
}

}  // namespace dbclient::test
