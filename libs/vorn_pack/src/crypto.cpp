#include "vorn_pack/crypto.hpp"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <sodium.h>

#include <cstdlib>
#include <cstring>

namespace vorn::pack {
namespace {

void ensure_sodium() {
    // sodium_init is idempotent and thread-safe; a failure means no random source.
    static const bool ready = sodium_init() >= 0;
    if (!ready) std::abort();
}

constexpr std::string_view kWrapInfo = "vorn-pack-v1-content-key";

// A working copy of a key that is wiped whenever it goes out of scope.
struct KeyCopy {
    Key32 bytes;
    explicit KeyCopy(const Key32& k) : bytes(k) {}
    ~KeyCopy() { wipe(bytes); }
};

}  // namespace

void wipe(std::span<std::uint8_t> bytes) {
    sodium_memzero(bytes.data(), bytes.size());
}

std::string lower_ascii(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

Key32 random_key() {
    ensure_sodium();
    Key32 key;
    randombytes_buf(key.data(), key.size());
    return key;
}

Result<Bytes, PackError> seal_payload(const Key32& key, std::span<const std::uint8_t> plaintext) {
    ensure_sodium();
    if (plaintext.size() > crypto_aead_xchacha20poly1305_ietf_MESSAGEBYTES_MAX - kSealOverhead) {
        return err(PackError::auth_failed());
    }
    KeyCopy k(key);
    Bytes out(kNonceLen + plaintext.size() + kTagLen);
    randombytes_buf(out.data(), kNonceLen);
    unsigned long long written = 0;
    crypto_aead_xchacha20poly1305_ietf_encrypt(out.data() + kNonceLen, &written, plaintext.data(),
                                               plaintext.size(), nullptr, 0, nullptr, out.data(),
                                               k.bytes.data());
    out.resize(kNonceLen + written);
    return out;
}

Result<Bytes, PackError> open_payload(const Key32& key, std::span<const std::uint8_t> sealed) {
    if (sealed.size() < kNonceLen + kTagLen) return err(PackError::auth_failed());
    ensure_sodium();
    KeyCopy k(key);
    Bytes plain(sealed.size() - kNonceLen - kTagLen);
    unsigned long long written = 0;
    if (crypto_aead_xchacha20poly1305_ietf_decrypt(
            plain.data(), &written, nullptr, sealed.data() + kNonceLen, sealed.size() - kNonceLen,
            nullptr, 0, sealed.data(), k.bytes.data()) != 0) {
        return err(PackError::auth_failed());
    }
    plain.resize(written);
    return plain;
}

Key32 derive_wrap_key(const Key32& shared_secret) {
    Key32 out{};
    std::array<std::uint8_t, 32> salt{};  // "no salt" is a hash-length run of zeros
    EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
    EVP_KDF_CTX* ctx = EVP_KDF_CTX_new(kdf);
    EVP_KDF_free(kdf);
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, const_cast<char*>("SHA256"), 0),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY,
                                          const_cast<std::uint8_t*>(shared_secret.data()),
                                          shared_secret.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, salt.data(), salt.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<char*>(kWrapInfo.data()),
                                          kWrapInfo.size()),
        OSSL_PARAM_construct_end(),
    };
    if (ctx == nullptr || EVP_KDF_derive(ctx, out.data(), out.size(), params) != 1) {
        // Only a broken crypto library gets here; a zero key then fails every tag check.
        out.fill(0);
    }
    EVP_KDF_CTX_free(ctx);
    return out;
}

std::string key_id_of(const Key32& public_key) {
    auto digest = persistence::sha256_digest(public_key);
    static constexpr char hex[] = "0123456789abcdef";
    std::string id;
    for (int i = 0; i < 8; ++i) {
        id += hex[digest[i] >> 4];
        id += hex[digest[i] & 0xF];
    }
    return id;
}

Key32 x25519_public_key(const Key32& secret) {
    ensure_sodium();
    Key32 pub{};
    crypto_scalarmult_base(pub.data(), secret.data());
    return pub;
}

Result<Key32, PackError> x25519_shared_secret(const Key32& secret, const Key32& peer_public) {
    ensure_sodium();
    Key32 shared{};
    if (crypto_scalarmult(shared.data(), secret.data(), peer_public.data()) != 0) {
        return err(PackError::auth_failed());
    }
    return shared;
}

Result<SealedContentKey, PackError> seal_content_key(const Key32& content_key,
                                                     const Key32& recipient_public) {
    ensure_sodium();
    KeyCopy ephemeral(random_key());
    SealedContentKey out;
    out.ephemeral_pubkey = x25519_public_key(ephemeral.bytes);
    // A low-order recipient key gives an all-zero shared secret: nobody could open it.
    auto shared = x25519_shared_secret(ephemeral.bytes, recipient_public);
    if (!shared)
        return err(PackError::malformed("the recipient public key is not a usable X25519 key"));
    KeyCopy wrap(derive_wrap_key(*shared));
    wipe(*shared);
    std::array<std::uint8_t, kNonceLen> nonce{};
    out.sealed_content_key.resize(kSealedContentKeyLen);
    unsigned long long written = 0;
    crypto_aead_xchacha20poly1305_ietf_encrypt(out.sealed_content_key.data(), &written,
                                               content_key.data(), content_key.size(), nullptr, 0,
                                               nullptr, nonce.data(), wrap.bytes.data());
    return out;
}

Result<Key32, PackError> open_content_key(const Key32& recipient_secret,
                                          const Key32& ephemeral_pubkey,
                                          std::span<const std::uint8_t> sealed_content_key) {
    auto shared = x25519_shared_secret(recipient_secret, ephemeral_pubkey);
    if (!shared) return err(shared.error());
    KeyCopy wrap(derive_wrap_key(*shared));
    wipe(*shared);
    if (sealed_content_key.size() != kSealedContentKeyLen) return err(PackError::auth_failed());
    std::array<std::uint8_t, kNonceLen> nonce{};
    Key32 content{};
    unsigned long long written = 0;
    if (crypto_aead_xchacha20poly1305_ietf_decrypt(
            content.data(), &written, nullptr, sealed_content_key.data(), sealed_content_key.size(),
            nullptr, 0, nonce.data(), wrap.bytes.data()) != 0 ||
        written != content.size()) {
        wipe(content);
        return err(PackError::auth_failed());
    }
    return content;
}

}  // namespace vorn::pack
