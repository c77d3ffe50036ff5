#include "vorn_pack/error.hpp"

namespace vorn::pack {
namespace {

std::string bytes_list(const std::array<std::uint8_t, 4>& b) {
    std::string out = "[";
    for (std::size_t i = 0; i < b.size(); ++i) {
        if (i > 0) out += ", ";
        out += std::to_string(b[i]);
    }
    out += ']';
    return out;
}

PackError of(PackError::Kind kind) {
    PackError e;
    e.kind = kind;
    return e;
}

}  // namespace

PackError PackError::bad_magic(std::array<std::uint8_t, 4> expected,
                               std::array<std::uint8_t, 4> found) {
    auto e = of(Kind::BadMagic);
    e.expected_magic = expected;
    e.found_magic = found;
    return e;
}
PackError PackError::unsupported_version(std::uint16_t found, std::uint16_t supported) {
    auto e = of(Kind::UnsupportedVersion);
    e.found_version = found;
    e.supported_version = supported;
    return e;
}
PackError PackError::unknown_key(std::string key_id) {
    auto e = of(Kind::UnknownKey);
    e.key_id = std::move(key_id);
    return e;
}
PackError PackError::truncated(std::uint64_t offset, std::uint64_t wanted, std::uint64_t got) {
    auto e = of(Kind::Truncated);
    e.offset = offset;
    e.wanted = wanted;
    e.got = got;
    return e;
}
PackError PackError::auth_failed() {
    return of(Kind::AuthFailed);
}
PackError PackError::blob_not_in_pack(std::string sha) {
    auto e = of(Kind::BlobNotInPack);
    e.sha = std::move(sha);
    return e;
}
PackError PackError::length_mismatch(std::string sha, std::uint64_t decoded,
                                     std::uint32_t index_len) {
    auto e = of(Kind::LengthMismatch);
    e.sha = std::move(sha);
    e.decoded_len = decoded;
    e.index_len = index_len;
    return e;
}
PackError PackError::hash_mismatch(std::string expected, std::string actual) {
    auto e = of(Kind::HashMismatch);
    e.sha = std::move(expected);
    e.actual_sha = std::move(actual);
    return e;
}
PackError PackError::io(std::string message) {
    auto e = of(Kind::Io);
    e.detail = std::move(message);
    return e;
}
PackError PackError::malformed(std::string message) {
    auto e = of(Kind::Malformed);
    e.detail = std::move(message);
    return e;
}

std::string PackError::message() const {
    switch (kind) {
        case Kind::BadMagic:
            return "not a pack: expected magic " + bytes_list(expected_magic) + ", found " +
                   bytes_list(found_magic);
        case Kind::UnsupportedVersion:
            return "pack format version " + std::to_string(found_version) +
                   " is not readable by this engine (supports " +
                   std::to_string(supported_version) + ")";
        case Kind::UnknownKey:
            return "pack is sealed to key " + key_id + ", which this engine does not carry";
        case Kind::Truncated:
            return "pack is truncated: wanted " + std::to_string(wanted) + " bytes at offset " +
                   std::to_string(offset) + ", got " + std::to_string(got);
        case Kind::AuthFailed:
            return "pack failed authentication \u2014 it is corrupt or was not sealed by us";
        case Kind::BlobNotInPack:
            return "blob " + sha + " is not in this pack";
        case Kind::LengthMismatch:
            return "blob " + sha + " decompressed to " + std::to_string(decoded_len) +
                   " bytes, index said " + std::to_string(index_len);
        case Kind::HashMismatch:
            return "blob " + sha + " hashed to " + actual_sha + " after decode";
        case Kind::Io:
            return "pack io: " + detail;
        case Kind::Malformed:
            return "pack index is malformed: " + detail;
    }
    return detail;
}

}  // namespace vorn::pack
