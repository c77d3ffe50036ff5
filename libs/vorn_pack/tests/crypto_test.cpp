/*
 * Pins the key and payload primitives that packs are built on. X25519, the wrap key derivation and
 * the key id are compared with values obtained independently of the pack code, while sealing is
 * checked by round trips under random keys and by altering sealed bytes. A last test covers the
 * case folding of index lookups.
 */
#include <gtest/gtest.h>
#include <openssl/hmac.h>

#include "pack_fixture.hpp"

namespace vorn::pack::testing {
namespace {

// Expects 64 hex digits and does not check for them. Digits 2i and 2i+1 give byte i, so a text
// starting with 7707 yields 0x77, 0x07.
Key32 from_hex(std::string_view hex) {
    Key32 k{};
    for (std::size_t i = 0; i < 32; ++i)
        k[i] = static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(2 * i, 2)), nullptr, 16));
    return k;
}

TEST(X25519, MatchesTheStandardTestVector) {
    // RFC 7748, section 6.1.
    Key32 alice = from_hex("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a");
    Key32 bob_public = from_hex("de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f");
    EXPECT_EQ(x25519_public_key(alice),
              from_hex("8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a"));
    EXPECT_EQ(x25519_shared_secret(alice, bob_public).value(),
              from_hex("4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742"));
    // This point would give the same shared secret for every private key, so the result has to be
    // an error and not a value.
    EXPECT_FALSE(x25519_shared_secret(alice, Key32{}).ok());  // low-order point
}

TEST(WrapKey, IsHkdfSha256WithZeroSaltAndThePackInfo) {
    // One expansion block by hand: PRK = HMAC(0^32, ikm); OKM = HMAC(PRK, info || 0x01).
    Key32 shared = random_key();
    std::array<std::uint8_t, 32> salt{}, prk{}, okm{};
    unsigned len = 0;
    HMAC(EVP_sha256(), salt.data(), salt.size(), shared.data(), shared.size(), prk.data(), &len);
    std::string info = "vorn-pack-v1-content-key";
    // The wanted key is 32 bytes, exactly one SHA-256 output, so the block counter stops at 1.
    info += '\x01';
    HMAC(EVP_sha256(), prk.data(), prk.size(), reinterpret_cast<const unsigned char*>(info.data()),
         info.size(), okm.data(), &len);
    EXPECT_EQ(derive_wrap_key(shared), okm);
}

TEST(KeyId, FirstEightDigestBytesInHex) {
    Key32 pub = from_hex("8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
    std::string digest = persistence::sha256_hex(std::span<const std::uint8_t>(pub)).str();
    // The digest is taken over the 32 raw key bytes, not over their hex text.
    EXPECT_EQ(key_id_of(pub), digest.substr(0, 16));
}

TEST(Payload, SealsWithANonceAndOpens) {
    Key32 key = random_key();
    // The empty payload matters: it still gets a nonce and a tag, so its sealed size is the bare
    // overhead.
    for (std::size_t n : {0u, 1u, 1000u}) {
        Bytes plain(n, 0x5A);
        Bytes sealed = seal_payload(key, plain).value();
        EXPECT_EQ(sealed.size(), n + kSealOverhead);
        EXPECT_EQ(open_payload(key, sealed).value(), plain);
    }
    // Fresh nonces: the same plaintext never seals to the same bytes.
    EXPECT_NE(seal_payload(key, to_bytes("x")).value(), seal_payload(key, to_bytes("x")).value());
}

TEST(Payload, RejectsShortWrongOrForeignInput) {
    Key32 key = random_key();
    Bytes sealed = seal_payload(key, to_bytes("hello")).value();
    // Sealed bytes are nonce, ciphertext, tag, so byte 0 belongs to the nonce and the last byte to
    // the tag. The short inputs are one byte less than a 24-byte nonce, and one byte less than the
    // nonce plus a 16-byte tag.
    const std::pair<const char*, Bytes> cases[] = {
        {"shorter than a nonce", Bytes(23, 0)},
        {"nonce but no tag", Bytes(kNonceLen + 15, 0)},
        {"flipped tag", flip_copy(sealed, sealed.size() - 1)},
        {"flipped nonce", flip_copy(sealed, 0)},
    };
    for (const auto& [name, bytes] : cases) {
        auto r = open_payload(key, bytes);
        ASSERT_FALSE(r.ok()) << name;
        // Input that is too short reports the same kind as a failed tag.
        EXPECT_EQ(r.error().kind, PackError::Kind::AuthFailed) << name;
    }
    EXPECT_FALSE(open_payload(random_key(), sealed).ok());
}

TEST(ContentKey, OpensOnlyWithTheRecipientSecret) {
    KeyPair recipient, stranger;
    Key32 content = random_key();
    auto sealed = seal_content_key(content, recipient.public_key).value();
    EXPECT_EQ(sealed.sealed_content_key.size(), kSealedContentKeyLen);
    EXPECT_EQ(open_content_key(recipient.secret, sealed.ephemeral_pubkey, sealed.sealed_content_key)
                  .value(),
              content);
    EXPECT_FALSE(
        open_content_key(stranger.secret, sealed.ephemeral_pubkey, sealed.sealed_content_key).ok());
    // Sealing to the low-order point has to fail too, since no usable shared secret comes out of
    // it.
    EXPECT_FALSE(seal_content_key(content, Key32{}).ok());
}

TEST(IndexContains, LowerCasesTheQuery) {
    std::map<std::string, int, std::less<>> map{{"abc1", 1}};
    EXPECT_TRUE(index_contains(map, "ABC1"));
    EXPECT_TRUE(index_contains(map, "abc1"));
    EXPECT_FALSE(index_contains(map, "abc2"));
}

}  // namespace
}  // namespace vorn::pack::testing
