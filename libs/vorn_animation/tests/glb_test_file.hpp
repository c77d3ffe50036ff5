/*
 * Writes the header, then each chunk as length, type and data, with every integer in little-endian
 * order whatever the host.
 */
#pragma once
// Builds GLB files in memory: a JSON chunk and an optional binary chunk.

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace vorn::animation::testing {

inline void put_u32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

inline std::vector<std::uint8_t> glb_file(std::string json, std::vector<std::uint8_t> bin = {}) {
    // Padding comes first because the lengths written below must include it. JSON is padded with
    // spaces, which a parser skips, and binary data with zeros.
    while (json.size() % 4)
        json.push_back(' ');
    while (bin.size() % 4)
        bin.push_back(0);
    std::vector<std::uint8_t> out;
    put_u32(out, 0x46546C67);
    put_u32(out, 2);
    // The total counts the 12-byte header and 8 bytes ahead of each chunk; without binary data
    // that chunk is left out altogether.
    put_u32(out,
            static_cast<std::uint32_t>(12 + 8 + json.size() + (bin.empty() ? 0 : 8 + bin.size())));
    put_u32(out, static_cast<std::uint32_t>(json.size()));
    put_u32(out, 0x4E4F534A);
    out.insert(out.end(), json.begin(), json.end());
    if (!bin.empty()) {
        put_u32(out, static_cast<std::uint32_t>(bin.size()));
        put_u32(out, 0x004E4942);
        out.insert(out.end(), bin.begin(), bin.end());
    }
    return out;
}

inline std::vector<std::uint8_t> float_bytes(const std::vector<float>& values) {
    std::vector<std::uint8_t> out(values.size() * 4);
    std::memcpy(out.data(), values.data(), out.size());
    return out;
}

}  // namespace vorn::animation::testing
