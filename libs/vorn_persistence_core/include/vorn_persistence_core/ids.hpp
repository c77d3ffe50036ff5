#pragma once
// Identifier forms shared by every persistence path: GUIDs, ULIDs and SHA-256 digests.
// A value of these types only exists after its parser accepted the text, so a record
// field of one of them never holds unchecked text. Default-constructed values hold the
// all-zero identifier, which is itself valid.

#include <array>
#include <compare>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "result/result.hpp"

namespace vorn::persistence {

using Bytes = std::vector<std::uint8_t>;

// Failure of an identifier parser; message() is the prefix of the kind and the detail.
struct IdError {
    enum class Kind { InvalidUuid, InvalidSha256, InvalidUlid, InvalidFnvTagged };
    Kind kind;
    std::string detail;

    std::string message() const;
    bool operator==(const IdError&) const = default;
};

// A UUID in its canonical form: 36 characters, lower case, hyphenated.
class Guid {
  public:
    Guid() : text_("00000000-0000-0000-0000-000000000000") {}
    const std::string& str() const { return text_; }
    // The 16 bytes of the UUID, most significant first.
    std::array<std::uint8_t, 16> bytes() const;

    auto operator<=>(const Guid&) const = default;

  private:
    explicit Guid(std::string text) : text_(std::move(text)) {}
    friend Result<Guid, IdError> parse_uuid(std::string_view text);
    friend Guid guid_from_bytes(const std::array<std::uint8_t, 16>& bytes);
    std::string text_;
};

// A ULID as 26 Crockford base-32 characters with its letters upper-cased.
class Ulid {
  public:
    Ulid() : text_(26, '0') {}
    const std::string& str() const { return text_; }

    auto operator<=>(const Ulid&) const = default;

  private:
    explicit Ulid(std::string text) : text_(std::move(text)) {}
    friend Result<Ulid, IdError> parse_ulid(std::string_view text);
    friend Ulid ulid_from_parts(std::uint64_t, const std::array<std::uint8_t, 10>&);
    std::string text_;
};

// A SHA-256 digest as 64 lower-case hex characters.
class Sha256Hex {
  public:
    Sha256Hex() : text_(64, '0') {}
    const std::string& str() const { return text_; }

    auto operator<=>(const Sha256Hex&) const = default;

  private:
    explicit Sha256Hex(std::string text) : text_(std::move(text)) {}
    friend Result<Sha256Hex, IdError> parse_sha256_hex(std::string_view text);
    friend Sha256Hex sha256_hex(std::span<const std::uint8_t> bytes);
    std::string text_;
};

// --- Parsers -----------------------------------------------------------------------

// Accepts 8-4-4-4-12 with hyphens, 32 bare hex digits, the hyphenated form in braces,
// or after "urn:uuid:"; hex digits of either case.
Result<Guid, IdError> parse_uuid(std::string_view text);
// Exactly 26 Crockford base-32 characters (either case), first one of "01234567".
Result<Ulid, IdError> parse_ulid(std::string_view text);
// Exactly 64 characters of "0123456789abcdef".
Result<Sha256Hex, IdError> parse_sha256_hex(std::string_view text);
// The digest check without building a value: 64 lower-case hex characters.
bool is_sha256_hex(std::string_view text);

// --- Digests -----------------------------------------------------------------------

// The one digest function of blobs, checksums and manifest rows.
Sha256Hex sha256_hex(std::span<const std::uint8_t> bytes);
inline Sha256Hex sha256_hex(std::string_view bytes) {
    return sha256_hex(std::span<const std::uint8_t>(
        reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}
// The raw 32 bytes of the SHA-256 digest.
std::array<std::uint8_t, 32> sha256_digest(std::span<const std::uint8_t> bytes);

// --- Name-based and composed identifiers -------------------------------------------

Guid guid_from_bytes(const std::array<std::uint8_t, 16>& bytes);
// UUID version 5 (SHA-1, name-based) of the name's bytes under a namespace UUID.
Guid uuid_v5(const Guid& name_space, std::string_view name);
// The namespace of path-derived asset GUIDs: 7a5e1f90-d34b-4c28-a107-b69c4f5523e8.
const Guid& asset_guid_namespace();
// The name-based GUID of a text (usually a path) in the asset namespace.
Guid asset_guid_from_path(std::string_view text);

// A ULID from its 48-bit millisecond timestamp and 80 random bits.
Ulid ulid_from_parts(std::uint64_t timestamp_ms, const std::array<std::uint8_t, 10>& random);

}  // namespace vorn::persistence
