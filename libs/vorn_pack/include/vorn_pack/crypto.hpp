#pragma once
// The cryptographic envelope of world packs: XChaCha20-Poly1305 payloads under a
// per-pack content key, the content key sealed to a recipient's X25519 key through an
// HKDF-SHA256 wrap key, and key ids.

#include <array>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>

#include "result/result.hpp"
#include "vorn_pack/error.hpp"
#include "vorn_persistence_core/ids.hpp"

namespace vorn::pack {

using persistence::Bytes;
using Key32 = std::array<std::uint8_t, 32>;

inline constexpr std::size_t kNonceLen = 24;
inline constexpr std::size_t kTagLen = 16;
inline constexpr std::size_t kSealOverhead = kNonceLen + kTagLen;
// The content key sealed under the wrap key: 32 cipher bytes and the tag, no nonce.
inline constexpr std::size_t kSealedContentKeyLen = 32 + kTagLen;

// Nonce (from the system's random source), then ciphertext and tag; no associated data.
Result<Bytes, PackError> seal_payload(const Key32& key, std::span<const std::uint8_t> plaintext);
// The plaintext, or AuthFailed for anything shorter than a nonce and tag or a wrong tag.
Result<Bytes, PackError> open_payload(const Key32& key, std::span<const std::uint8_t> sealed);

// HKDF-SHA256, zero salt, info "vorn-pack-v1-content-key", 32 bytes out.
Key32 derive_wrap_key(const Key32& shared_secret);

// Lower-case hex of the first 8 bytes of SHA-256 of the public key: 16 characters.
std::string key_id_of(const Key32& public_key);

// X25519 of the secret and the base point.
Key32 x25519_public_key(const Key32& secret);
// X25519 of the secret and a peer's public key; AuthFailed for a low-order peer key.
Result<Key32, PackError> x25519_shared_secret(const Key32& secret, const Key32& peer_public);

// 32 bytes from the system's random source.
Key32 random_key();

// Seals a content key to a recipient: a fresh ephemeral pair, the wrap key of the shared
// secret, the content key encrypted under it with an all-zero nonce.
struct SealedContentKey {
    Key32 ephemeral_pubkey;
    Bytes sealed_content_key;  // 48 bytes
};
Result<SealedContentKey, PackError> seal_content_key(const Key32& content_key,
                                                     const Key32& recipient_public);
// The inverse, for the holder of the recipient secret; AuthFailed unless it yields 32 bytes.
Result<Key32, PackError> open_content_key(const Key32& recipient_secret,
                                          const Key32& ephemeral_pubkey,
                                          std::span<const std::uint8_t> sealed_content_key);

// ASCII letters A-Z lowered, every other byte unchanged.
std::string lower_ascii(std::string_view text);

// Whether a map keyed by lower-case SHA-256 hex holds `sha` after lower-casing it.
template <class V>
bool index_contains(const std::map<std::string, V, std::less<>>& map, std::string_view sha) {
    return map.find(lower_ascii(sha)) != map.end();
}

// Overwrites secret bytes in a way the optimiser keeps.
void wipe(std::span<std::uint8_t> bytes);

}  // namespace vorn::pack
