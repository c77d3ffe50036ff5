/*
 * Supplies the 32-byte secret key in force and what derives from it: the public key and its id. A
 * setup call takes hex text from the environment or a key file, checks it and installs it as an
 * override shared under a mutex; with neither source, the hex built into the program applies.
 * Later calls read whichever text is in force, decode it afresh and abort the process if it does
 * not decode, so setup belongs before the first key is asked for.
 */
#include "vorn_pack/keys.hpp"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>

namespace vorn::pack {
namespace detail {
extern const char kBuildDevKeyHex[];
}
namespace {

std::mutex override_mutex;
std::optional<std::string> override_hex;  // checked when installed

std::string key_hex_in_force() {
    std::lock_guard lock(override_mutex);
    return override_hex ? *override_hex : std::string(detail::kBuildDevKeyHex);
}

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

}  // namespace

HexDigit hex_digit_value(char c) {
    if (c >= '0' && c <= '9') return {true, static_cast<std::uint8_t>(c - '0')};
    if (c >= 'A' && c <= 'F') return {true, static_cast<std::uint8_t>(c - 'A' + 10)};
    if (c >= 'a' && c <= 'f') return {true, static_cast<std::uint8_t>(c - 'a' + 10)};
    return {false, 0};
}

Result<Key32> decode_key_hex(std::string_view text) {
    while (!text.empty() && is_space(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && is_space(text.back()))
        text.remove_suffix(1);
    if (text.size() != 64)
        return err("expected 64 hex digits, got " + std::to_string(text.size()) + " characters");
    Key32 key{};
    for (std::size_t i = 0; i < 32; ++i) {
        HexDigit hi = hex_digit_value(text[2 * i]);
        HexDigit lo = hex_digit_value(text[2 * i + 1]);
        if (!hi.valid || !lo.valid) {
            wipe(key);
            // Positions count from 1 in the trimmed text: at i = 3 a bad first digit is character
            // 7, a bad second one character 8.
            return err("character " + std::to_string(hi.valid ? 2 * i + 2 : 2 * i + 1) +
                       " is not a hex digit");
        }
        key[i] = static_cast<std::uint8_t>(hi.value << 4 | lo.value);
    }
    return key;
}

Result<void> configure_dev_key(const std::optional<std::string>& data_root) {
    std::optional<std::string> text;
    std::string origin;
    // The variable wins whenever it is set, even to an empty text, which then fails as 0
    // characters instead of falling through to the file.
    if (const char* env = std::getenv(std::string(kPackKeyEnvVar).c_str()); env != nullptr) {
        text = env;
        origin = "the environment variable " + std::string(kPackKeyEnvVar);
    } else if (data_root) {
        std::string path = *data_root + "/" + std::string(kPackKeyFileName);
        std::ifstream file(path, std::ios::binary);
        if (file) {
            // A key file is 64 digits and a line end; anything much longer is not one.
            std::string content(256, '\0');
            file.read(content.data(), static_cast<std::streamsize>(content.size()));
            // A shorter file fills only part of the buffer; without the cut the leftover NUL bytes
            // would count as characters and fail the length check.
            content.resize(static_cast<std::size_t>(file.gcount()));
            text = std::move(content);
            origin = "the key file " + path;
        }
    }
    if (!text) {
        std::lock_guard lock(override_mutex);
        override_hex.reset();
        return {};
    }
    // The check comes before the lock and the assignment, so a refused text leaves the earlier
    // override in place.
    auto key = decode_key_hex(*text);
    if (!key) return err("pack key from " + origin + " is not usable: " + key.error());
    wipe(*key);
    std::lock_guard lock(override_mutex);
    override_hex = std::move(text);
    return {};
}

Key32 dev_secret_key() {
    std::string hex = key_hex_in_force();
    auto key = decode_key_hex(hex);
    if (!key) {
        // Both sources are checked before they can be in force, so this is a broken build.
        std::fputs("dev key is valid hex\n", stderr);
        std::abort();
    }
    return *key;
}

Key32 dev_public_key() {
    Key32 secret = dev_secret_key();
    Key32 pub = x25519_public_key(secret);
    wipe(secret);
    return pub;
}

std::vector<std::string> engine_key_ids() {
    return {key_id_of(dev_public_key())};
}

}  // namespace vorn::pack
