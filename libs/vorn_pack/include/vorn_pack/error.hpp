#pragma once
// The failures of the world-pack library. message() gives the text every surface shows.

#include <array>
#include <cstdint>
#include <string>

namespace vorn::pack {

struct PackError {
    enum class Kind {
        BadMagic,
        UnsupportedVersion,
        UnknownKey,
        Truncated,
        AuthFailed,
        BlobNotInPack,
        LengthMismatch,
        HashMismatch,
        Io,
        Malformed,
    };
    Kind kind = Kind::Io;
    std::array<std::uint8_t, 4> expected_magic{};  // BadMagic
    std::array<std::uint8_t, 4> found_magic{};     // BadMagic
    std::uint16_t found_version = 0;               // UnsupportedVersion
    std::uint16_t supported_version = 0;           // UnsupportedVersion
    std::uint64_t offset = 0;                      // Truncated
    std::uint64_t wanted = 0;                      // Truncated
    std::uint64_t got = 0;                         // Truncated
    std::string key_id;                            // UnknownKey
    std::string sha;                // BlobNotInPack, LengthMismatch, HashMismatch (expected)
    std::string actual_sha;         // HashMismatch
    std::uint64_t decoded_len = 0;  // LengthMismatch
    std::uint32_t index_len = 0;    // LengthMismatch
    std::string detail;             // Io, Malformed

    static PackError bad_magic(std::array<std::uint8_t, 4> expected,
                               std::array<std::uint8_t, 4> found);
    static PackError unsupported_version(std::uint16_t found, std::uint16_t supported);
    static PackError unknown_key(std::string key_id);
    static PackError truncated(std::uint64_t offset, std::uint64_t wanted, std::uint64_t got);
    static PackError auth_failed();
    static PackError blob_not_in_pack(std::string sha);
    static PackError length_mismatch(std::string sha, std::uint64_t decoded,
                                     std::uint32_t index_len);
    static PackError hash_mismatch(std::string expected, std::string actual);
    static PackError io(std::string message);
    static PackError malformed(std::string message);

    std::string message() const;
};

}  // namespace vorn::pack
