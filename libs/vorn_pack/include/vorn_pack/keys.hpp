#pragma once
// The recipient keys this engine carries: exactly one, the development key.
//
// The key in force is, in this order: the environment variable VORN_PACK_KEY, the file
// "pack.key" in the data root (both read by configure_dev_key at start-up), or the key
// this build was configured with. Each is 64 hex digits of an X25519 secret.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "result/result.hpp"
#include "vorn_pack/crypto.hpp"

namespace vorn::pack {

inline constexpr std::string_view kPackKeyEnvVar = "VORN_PACK_KEY";
inline constexpr std::string_view kPackKeyFileName = "pack.key";

struct HexDigit {
    bool valid;
    std::uint8_t value;
};
// '0'-'9' give 0-9, 'A'-'F' and 'a'-'f' give 10-15; anything else is not valid.
HexDigit hex_digit_value(char c);

// Surrounding whitespace trimmed, then exactly 64 hex digits of either case, first
// pair first.
Result<Key32> decode_key_hex(std::string_view text);

// Reads VORN_PACK_KEY, else "<data_root>/pack.key" when the root is given and the file
// exists, and makes it the key in force; with neither, the build's key is in force.
// A key that does not decode is an error and leaves the key in force unchanged.
Result<void> configure_dev_key(const std::optional<std::string>& data_root);

Key32 dev_secret_key();
Key32 dev_public_key();
// The ids of the keys this engine carries: one, key_id_of(dev_public_key()).
std::vector<std::string> engine_key_ids();

}  // namespace vorn::pack
