/*
 * Checks and builds the identifier types Guid, Ulid and Sha256Hex, and holds the hashing that some
 * of them come from. A parser returns either an IdError or one canonical spelling: lowercase with
 * hyphens for a Guid, uppercase for a Ulid, lowercase hex for a digest. Parsed and hashed guids
 * both end in guid_from_bytes, so equal bytes give equal text. Guids derived from asset paths go
 * through uuid_v5 under one fixed namespace, which makes them repeatable.
 */
#include "vorn_persistence_core/ids.hpp"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <cstdio>

#include "result/quoted.hpp"

namespace vorn::persistence {
namespace {

// A character's position is its 5-bit value. I, L, O and U are absent, so parse_ulid refuses them.
constexpr std::string_view kCrockford = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
constexpr char kHexLower[] = "0123456789abcdef";

// Gives -1 for a character that is not hex. parse_uuid tests for it, while Guid::bytes does not
// and depends on text that was already checked.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Decodes one UTF-8 scalar value starting at `at`; malformed sequences yield the single
// byte so that error messages still show something.
std::string_view utf8_char_at(std::string_view text, std::size_t at) {
    auto lead = static_cast<unsigned char>(text[at]);
    std::size_t len = 1;
    // The lead byte announces the length: 0xC3 in "é" (C3 A9) is at least 0xC0 but below 0xE0, so
    // two bytes are taken.
    if (lead >= 0xF0)
        len = 4;
    else if (lead >= 0xE0)
        len = 3;
    else if (lead >= 0xC0)
        len = 2;
    // A sequence cut off by the end of the text shrinks to one byte, which also keeps the loop
    // below inside the text.
    if (at + len > text.size()) len = 1;
    for (std::size_t k = 1; k < len; ++k) {
        if ((static_cast<unsigned char>(text[at + k]) & 0xC0) != 0x80) return text.substr(at, 1);
    }
    return text.substr(at, len);
}

// The character in single quotes, escaped as a character literal would be.
std::string quoted_char(std::string_view ch) {
    // A byte that starts no UTF-8 character is shown by number rather than passed on.
    if (ch.size() == 1 && static_cast<unsigned char>(ch[0]) >= 0x80) {
        char buffer[16];
        std::snprintf(buffer, sizeof buffer, "'\\u{%x}'", static_cast<unsigned char>(ch[0]));
        return buffer;
    }
    return debug_quoted(ch, '\'');
}

IdError uuid_error(std::string detail) {
    return {IdError::Kind::InvalidUuid, std::move(detail)};
}

}  // namespace

std::string IdError::message() const {
    switch (kind) {
        case Kind::InvalidUuid:
            return "invalid UUID: " + detail;
        case Kind::InvalidSha256:
            return "invalid SHA-256 hex: " + detail;
        case Kind::InvalidUlid:
            return "invalid ULID: " + detail;
        case Kind::InvalidFnvTagged:
            return "invalid FNV-1a tagged string: " + detail;
    }
    return detail;
}

std::array<std::uint8_t, 16> Guid::bytes() const {
    std::array<std::uint8_t, 16> out{};
    std::size_t n = 0;
    // Reads two digits at a time and steps over hyphens. The output starts zeroed, so empty text
    // would give sixteen zero bytes.
    for (std::size_t i = 0; i + 1 < text_.size() && n < 16;) {
        if (text_[i] == '-') {
            ++i;
            continue;
        }
        out[n++] = static_cast<std::uint8_t>(hex_value(text_[i]) * 16 + hex_value(text_[i + 1]));
        i += 2;
    }
    return out;
}

Guid guid_from_bytes(const std::array<std::uint8_t, 16>& bytes) {
    std::string text;
    text.reserve(36);
    for (std::size_t i = 0; i < 16; ++i) {
        // Hyphens before bytes 4, 6, 8 and 10 give the 8-4-4-4-12 grouping, 36 characters in all.
        if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
        text += kHexLower[bytes[i] >> 4];
        text += kHexLower[bytes[i] & 0xF];
    }
    return Guid(std::move(text));
}

// Takes 32 plain digits, the 36-character hyphenated form, or that form in braces, each with an
// optional "urn:uuid:" prefix in any letter case. Positions in error texts count from 1 after the
// prefix and braces are removed.
Result<Guid, IdError> parse_uuid(std::string_view text) {
    std::string_view body = text;
    if (body.size() >= 9) {
        std::string prefix(body.substr(0, 9));
        for (char& c : prefix)
            c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        if (prefix == "urn:uuid:") body.remove_prefix(9);
    }
    if (body.size() == 38) {
        if (body.front() != '{' || body.back() != '}') {
            return err(uuid_error("a 38-character UUID must be enclosed in braces"));
        }
        body = body.substr(1, 36);
    }
    std::array<std::uint8_t, 16> bytes{};
    if (body.size() == 36) {
        // Hyphens are verified before any digit is decoded, so the loop below can skip these four
        // places without looking at them.
        for (std::size_t pos : {8u, 13u, 18u, 23u}) {
            if (body[pos] != '-') {
                return err(uuid_error("expected '-' at position " + std::to_string(pos + 1) +
                                      ", found " + quoted_char(utf8_char_at(body, pos))));
            }
        }
    } else if (body.size() != 32) {
        return err(uuid_error("expected 32 hex digits or 36 characters in hyphenated form, got " +
                              std::to_string(body.size()) + " characters"));
    }
    std::size_t n = 0;
    for (std::size_t i = 0; i < body.size();) {
        if (body.size() == 36 && (i == 8 || i == 13 || i == 18 || i == 23)) {
            ++i;
            continue;
        }
        int hi = hex_value(body[i]);
        // Reading i + 1 stays in range and never lands on a hyphen, because both accepted lengths
        // have only groups with an even number of digits.
        int lo = hex_value(body[i + 1]);
        if (hi < 0 || lo < 0) {
            std::size_t bad = hi < 0 ? i : i + 1;
            return err(uuid_error("invalid character " + quoted_char(utf8_char_at(body, bad)) +
                                  " at position " + std::to_string(bad + 1) +
                                  ", expected a hex digit"));
        }
        bytes[n++] = static_cast<std::uint8_t>(hi * 16 + lo);
        i += 2;
    }
    return guid_from_bytes(bytes);
}

Result<Ulid, IdError> parse_ulid(std::string_view text) {
    auto fail = [](std::string detail) {
        return err(IdError{IdError::Kind::InvalidUlid, std::move(detail)});
    };
    if (text.size() != 26) return fail("expected 26 chars, got " + std::to_string(text.size()));
    std::size_t first_value = 0;
    for (std::size_t i = 0; i < text.size();) {
        std::string_view ch = utf8_char_at(text, i);
        char upper = ch.size() == 1 && ch[0] >= 'a' && ch[0] <= 'z'
                         ? static_cast<char>(ch[0] - 'a' + 'A')
                         : ch[0];
        std::size_t value = ch.size() == 1 ? kCrockford.find(upper) : std::string_view::npos;
        if (value == std::string_view::npos)
            return fail("non-Crockford-base32 character: " + quoted_char(ch));
        if (i == 0) first_value = value;
        i += ch.size();
    }
    // 26 characters carry 130 bits but a ULID has 128, so the first may only be 0 to 7; "8" would
    // need a fourth bit. Bad characters anywhere in the text are reported before this.
    if (first_value >= 8) return fail("ULID overflow \u2014 first char must encode \u2264 3 bits");
    std::string stored(text);
    for (char& c : stored) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return Ulid(std::move(stored));
}

Ulid ulid_from_parts(std::uint64_t timestamp_ms, const std::array<std::uint8_t, 10>& random) {
    // 128 bits: 48 of time then 80 random, written 5 bits per character from the top,
    // the first character carrying the 3 leftover high bits.
    std::array<std::uint8_t, 16> value{};
    // Stores the time with its highest byte first. Bits of timestamp_ms above the lowest 48 are
    // dropped.
    for (int i = 0; i < 6; ++i)
        value[i] = static_cast<std::uint8_t>(timestamp_ms >> (8 * (5 - i)));
    for (int i = 0; i < 10; ++i)
        value[6 + i] = random[i];
    std::string text(26, '0');
    // Fills the text from its last character, taking 5 bits each time. At c = 0, bit is 125, so
    // only bits 125 to 127 are read and the first character stays below 8.
    for (int c = 25, bit = 0; c >= 0; --c, bit += 5) {
        unsigned v = 0;
        for (int b = 0; b < 5 && bit + b < 128; ++b) {
            int pos = bit + b;  // counted from the least significant bit
            unsigned byte = value[15 - pos / 8];
            v |= ((byte >> (pos % 8)) & 1u) << b;
        }
        text[c] = kCrockford[v];
    }
    return Ulid(std::move(text));
}

bool is_sha256_hex(std::string_view text) {
    if (text.size() != 64) return false;
    for (char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

// Uppercase digits are refused, not folded as in parse_uuid. The rule is the same as in
// is_sha256_hex, but the first fault is described.
Result<Sha256Hex, IdError> parse_sha256_hex(std::string_view text) {
    auto fail = [](std::string detail) {
        return err(IdError{IdError::Kind::InvalidSha256, std::move(detail)});
    };
    if (text.size() != 64) return fail("expected 64 hex chars, got " + std::to_string(text.size()));
    for (std::size_t i = 0; i < text.size();) {
        char c = text[i];
        if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) {
            ++i;
            continue;
        }
        return fail("non-lowercase-hex character: " + quoted_char(utf8_char_at(text, i)));
    }
    return Sha256Hex(std::string(text));
}

std::array<std::uint8_t, 32> sha256_digest(std::span<const std::uint8_t> bytes) {
    std::array<std::uint8_t, 32> digest{};
    SHA256(bytes.data(), bytes.size(), digest.data());
    return digest;
}

Sha256Hex sha256_hex(std::span<const std::uint8_t> bytes) {
    auto digest = sha256_digest(bytes);
    std::string text;
    text.reserve(64);
    for (std::uint8_t b : digest) {
        text += kHexLower[b >> 4];
        text += kHexLower[b & 0xF];
    }
    return Sha256Hex(std::move(text));
}

// Hashes the 16 raw namespace bytes, not their text, followed by the name. Only the first 16 of
// the 20 SHA-1 bytes are kept.
Guid uuid_v5(const Guid& name_space, std::string_view name) {
    auto ns = name_space.bytes();
    unsigned char digest[SHA_DIGEST_LENGTH];
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestInit_ex(ctx, EVP_sha1(), nullptr);
    EVP_DigestUpdate(ctx, ns.data(), ns.size());
    EVP_DigestUpdate(ctx, name.data(), name.size());
    unsigned int len = 0;
    EVP_DigestFinal_ex(ctx, digest, &len);
    EVP_MD_CTX_free(ctx);
    std::array<std::uint8_t, 16> out{};
    for (std::size_t i = 0; i < 16; ++i)
        out[i] = digest[i];
    // The high half of byte 6 becomes version 5, and the top two bits of byte 8 become the variant
    // 10. For example, 0xC3 turns into 0x53 in byte 6 and into 0x83 in byte 8.
    out[6] = static_cast<std::uint8_t>((out[6] & 0x0F) | 0x50);
    out[8] = static_cast<std::uint8_t>((out[8] & 0x3F) | 0x80);
    return guid_from_bytes(out);
}

// Parsed once, on first use. Changing the literal would change each guid that asset_guid_from_path
// derives.
const Guid& asset_guid_namespace() {
    static const Guid ns = parse_uuid("7a5e1f90-d34b-4c28-a107-b69c4f5523e8").value();
    return ns;
}

// The text is hashed exactly as given, so a different letter case or a trailing slash gives a
// different guid.
Guid asset_guid_from_path(std::string_view text) {
    return uuid_v5(asset_guid_namespace(), text);
}

}  // namespace vorn::persistence
