#pragma once
// What the start-up needs of world packs: open a pack file, read its header ("VPK1", a
// 32-bit little-endian header length, the JSON header) and the engine's own key identifier.

#include <vorn_log/result.hpp>

#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

namespace vorn::engine {

struct PackFile {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> handle{nullptr, &std::fclose};
  std::uint64_t length = 0;
};

struct PackHeader {
  std::string key_id;
  std::string json;  // the whole header text
};

inline constexpr std::uint32_t kMaxPackHeaderLength = 16u << 20;

Result<PackFile> open_pack_file(const std::string& path);
Result<PackHeader> pack_read_header(PackFile& file);

using PackKey = std::array<std::uint8_t, 32>;
PackKey engine_pack_key();
// First 8 bytes of the key's SHA-256 digest as 16 lower-case hex digits.
std::string pack_key_id(const PackKey& key);

}  // namespace vorn::engine
