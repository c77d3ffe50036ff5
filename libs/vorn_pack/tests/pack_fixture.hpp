/*
 * Takes tests from plain blobs to an opened pack without going through seal_pack. sealed_parts
 * makes a content key and a header sealed to a recipient, add_blob grows the blob area and the
 * index together, and PackParts::bytes lays the result out as magic, header, index, reserved
 * section and blobs. open_bytes passes that to open_pack over memory; TempFile serves tests that
 * need a real path.
 */
#pragma once
// Builds packs for tests, including hostile ones: the pieces are assembled here so a
// test can bend any field before the bytes are laid out.

#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "vorn_pack/pack.hpp"
#include "vorn_pack/write.hpp"
#include "vorn_persistence_core/kind.hpp"
#include "zstd_util.hpp"

namespace vorn::pack::testing {

using persistence::ManifestEntry;

// Members are initialised in declaration order, so secret must stay above public_key, which is
// computed from it. Each KeyPair{} is a new random pair.
struct KeyPair {
    Key32 secret = random_key();
    Key32 public_key = x25519_public_key(secret);
};

// A byte source over memory, for tests that need no file.
class MemorySource final : public PackByteSource {
  public:
    explicit MemorySource(Bytes bytes) : bytes_(std::move(bytes)) {}
    std::uint64_t len() const override { return bytes_.size(); }
    Result<Bytes, PackError> read_at(std::uint64_t offset, std::uint64_t len) const override {
        // Testing offset first keeps the subtraction from wrapping, and the sum offset + len,
        // which could overflow, is not needed. With 10 bytes, offset 8 and len 3 fail because 3 >
        // 2.
        if (offset > bytes_.size() || len > bytes_.size() - offset)
            return err(PackError::io("short read"));
        return Bytes(bytes_.begin() + static_cast<std::ptrdiff_t>(offset),
                     bytes_.begin() + static_cast<std::ptrdiff_t>(offset + len));
    }

  private:
    Bytes bytes_;
};

inline Bytes to_bytes(std::string_view s) {
    return Bytes(s.begin(), s.end());
}

// Works on its own copy, so the caller's bytes stay intact. A position past the end throws.
inline Bytes flip_copy(Bytes b, std::size_t at) {
    b.at(at) ^= 0x01;
    return b;
}

inline ManifestEntry file_entry(const std::string& path, const Bytes& content) {
    ManifestEntry e;
    e.path = path;
    e.asset_guid = persistence::asset_guid_from_path(path);
    e.checksum = persistence::sha256_hex(content);
    e.kind = persistence::kind_from_path(path);
    // The entry finds its blob by the digest of the plain content, the same value as its checksum.
    e.blob_sha256 = e.checksum;
    e.size_bytes = content.size();
    e.is_text = true;
    return e;
}

// The parts of a pack before they are laid out.
struct PackParts {
    // sealed_parts seals this very key into the header, so replacing it afterwards would make the
    // pack impossible to open.
    Key32 content_key = random_key();
    PackHeader header;
    PackIndex index;
    Bytes blob_area;
    Bytes reserved;
    // When set, these bytes stand in for the sealed index, and later changes to index have no
    // effect on the layout.
    std::optional<Bytes> sealed_index_override;

    // Seals `plain` under the content key and appends it to the blob area.
    void add_blob(const Bytes& plain, std::optional<std::string> sha = std::nullopt) {
        // The order is compress, then seal; reading undoes it the other way round.
        auto compressed = zstd_encode(plain, 3).value();
        auto sealed = seal_payload(content_key, compressed).value();
        // A given sha files the blob under a digest that need not be its own.
        std::string key = sha ? *sha : persistence::sha256_hex(plain).str();
        // The offset counts from the start of the blob area and is taken before the bytes are
        // appended. sealed_len includes nonce and tag, while plain_len is the length before
        // compression.
        index.blobs[key] = PackBlobRef{blob_area.size(), static_cast<std::uint32_t>(sealed.size()),
                                       static_cast<std::uint32_t>(plain.size())};
        blob_area.insert(blob_area.end(), sealed.begin(), sealed.end());
        index.entries.push_back(
            file_entry("/vorn/source/blob_" + key.substr(0, 8) + ".txt", plain));
    }

    // Without an override, each call seals again under a fresh nonce: two results have the same
    // length but different bytes.
    Bytes sealed_index() const {
        if (sealed_index_override) return *sealed_index_override;
        std::string json = pack_index_to_json(index);
        auto compressed = zstd_encode(to_bytes(json), 3).value();
        return seal_payload(content_key, compressed).value();
    }

    // Lays the pack out with `header_json` in place of the header's own JSON when given.
    Bytes bytes(std::optional<std::string> header_json = std::nullopt) const {
        std::string h = header_json ? *header_json : pack_header_to_json(header);
        Bytes sealed = sealed_index();
        Bytes out(kPackMagic.begin(), kPackMagic.end());
        // Lengths are four bytes, lowest first: 300 is written as 2C 01 00 00.
        auto put_u32 = [&](std::size_t v) {
            for (int i = 0; i < 4; ++i)
                out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
        };
        put_u32(h.size());
        out.insert(out.end(), h.begin(), h.end());
        put_u32(sealed.size());
        out.insert(out.end(), sealed.begin(), sealed.end());
        // The length is written even when the section is empty, so a reader can count on it.
        put_u32(reserved.size());
        out.insert(out.end(), reserved.begin(), reserved.end());
        // The blob area has no length in front; it runs to the end of the pack.
        out.insert(out.end(), blob_area.begin(), blob_area.end());
        return out;
    }
};

// Parts sealed to `recipient`, with a valid header.
inline PackParts sealed_parts(const KeyPair& recipient) {
    PackParts p;
    // The ephemeral public key and the sealed key come from one call and belong together: the
    // recipient needs both to recover the content key.
    auto sealed_key = seal_content_key(p.content_key, recipient.public_key).value();
    p.header.key_id = key_id_of(recipient.public_key);
    p.header.ephemeral_pubkey = sealed_key.ephemeral_pubkey;
    p.header.sealed_content_key = sealed_key.sealed_content_key;
    p.header.world_guid = "7a5e1f90-d34b-4c28-a107-b69c4f5523e8";
    p.header.source = PondrakeSource{"01ARZ3NDEKTSV4RRFFQ69G5FAV"};
    p.header.engine_min_version = "0.1.0";
    return p;
}

inline Result<OpenedPack, PackError> open_bytes(Bytes bytes, const Key32& secret) {
    return open_pack(std::make_unique<MemorySource>(std::move(bytes)), secret);
}

// A file in the test's temporary folder, removed at the end of the test.
class TempFile {
  public:
    explicit TempFile(const Bytes& bytes) {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // Process id and counter keep names apart between processes and within one test. Names of
        // parameterised tests contain slashes, which would otherwise be read as folders.
        std::string name = std::string("vorn_pack_") + info->test_suite_name() + "_" +
                           info->name() + "_" + std::to_string(::getpid()) + "_" +
                           std::to_string(counter()++) + ".vpack";
        for (char& c : name) {
            if (c == '/') c = '_';
        }
        path_ = std::filesystem::temp_directory_path() / name;
        std::ofstream(path_, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
    }
    ~TempFile() { std::filesystem::remove(path_); }
    std::string path_str() const { return path_.string(); }

  private:
    static int& counter() {
        static int n = 0;
        return n;
    }
    std::filesystem::path path_;
};

}  // namespace vorn::pack::testing
