#pragma once
// World packs: one file that carries a frozen world (the manifest rows of every asset
// and the bytes of every blob they name), sealed so that only the holder of the
// recipient key can read it.
//
// Layout, integers unsigned little-endian:
//   "VPK1" | u32 H | header JSON (H) | u32 I | sealed index (I) | u32 R | reserved (R) | blobs
// The blob area starts at the data base 16 + H + I + R.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "result/result.hpp"
#include "vorn_pack/crypto.hpp"
#include "vorn_pack/error.hpp"
#include "vorn_persistence_core/manifest.hpp"

namespace vorn::pack {

inline constexpr std::array<std::uint8_t, 4> kPackMagic = {'V', 'P', 'K', '1'};
inline constexpr std::uint16_t kPackFormatVersion = 1;

// --- Records ------------------------------------------------------------------------

// Which version of the world was sealed: a published commit, or a branch's live copy.
struct PondrakeSource {
    std::string commit;
    bool operator==(const PondrakeSource&) const = default;
};
struct SpacetimeSource {
    std::string branch;
    bool operator==(const SpacetimeSource&) const = default;
};
using PackSource = std::variant<PondrakeSource, SpacetimeSource>;

// "pondrake" or "spacetime", the kind name on every surface.
std::string pack_source_kind(const PackSource& source);
// The variant's field: the commit, or the branch of a "spacetime" pack.
const std::string& pack_source_field(const PackSource& source);

struct PackHeader {
    std::uint16_t format_version = kPackFormatVersion;
    std::string key_id;
    Key32 ephemeral_pubkey{};
    Bytes sealed_content_key;
    std::string world_guid;
    PackSource source;
    std::string engine_min_version;  // carried and reported, never compared

    bool operator==(const PackHeader&) const = default;
};

struct PackBlobRef {
    std::uint64_t offset = 0;  // relative to the data base
    std::uint32_t sealed_len = 0;
    std::uint32_t plain_len = 0;
    bool operator==(const PackBlobRef&) const = default;
};

// Keyed by the lower-case SHA-256 hex of the blob's plain bytes.
using PackBlobMap = std::map<std::string, PackBlobRef, std::less<>>;

struct PackIndex {
    std::vector<persistence::ManifestEntry> entries;
    PackBlobMap blobs;
};

// --- Byte sources -------------------------------------------------------------------

// Random-access reads of a pack; implementations are positional, so concurrent reads
// on one source never interfere.
class PackByteSource {
  public:
    virtual ~PackByteSource() = default;
    virtual std::uint64_t len() const = 0;  // recorded at open
    // Exactly `len` bytes at `offset`, or Io. A range past the recorded length is
    // refused before anything is allocated.
    virtual Result<Bytes, PackError> read_at(std::uint64_t offset, std::uint64_t len) const = 0;
    bool is_empty() const { return len() == 0; }
};

class PackFile final : public PackByteSource {
  public:
    static Result<std::unique_ptr<PackFile>, PackError> open(const std::string& path);
    ~PackFile() override;
    PackFile(const PackFile&) = delete;
    PackFile& operator=(const PackFile&) = delete;

    std::uint64_t len() const override { return len_; }
    Result<Bytes, PackError> read_at(std::uint64_t offset, std::uint64_t len) const override;

  private:
    PackFile(int fd, std::uint64_t len) : fd_(fd), len_(len) {}
    int fd_;
    std::uint64_t len_;
};

Result<std::uint32_t, PackError> read_u32_le_at(const PackByteSource& source, std::uint64_t offset);

// --- Reading ------------------------------------------------------------------------

// An opened pack: immutable, shared by reference count, readable from several threads.
// The file stays open until the last holder lets go.
class MountedPack {
  public:
    MountedPack(PackHeader header, PackBlobMap blobs, std::unique_ptr<PackByteSource> source,
                const Key32& content_key, std::uint64_t data_base);
    ~MountedPack();
    MountedPack(const MountedPack&) = delete;
    MountedPack& operator=(const MountedPack&) = delete;

    const PackHeader& header() const { return header_; }
    const PackBlobMap& blobs() const { return blobs_; }
    std::uint64_t data_base() const { return data_base_; }

    // The blob's plain bytes, decrypted, decompressed and verified against its digest.
    // The digest may be given in either case; messages name it lower-cased.
    Result<Bytes, PackError> read_blob(std::string_view sha) const;

  private:
    PackHeader header_;
    PackBlobMap blobs_;
    std::unique_ptr<PackByteSource> source_;
    Key32 content_key_;
    std::uint64_t data_base_;
};

using SharedMountedPack = std::shared_ptr<const MountedPack>;

struct OpenedPack {
    SharedMountedPack pack;
    std::vector<persistence::ManifestEntry> entries;  // the rows the pack boot replays
};

// Upper bounds on the header and the decompressed index; a pack beyond them is refused.
inline constexpr std::uint32_t kMaxHeaderBytes = 1u << 20;
inline constexpr std::uint64_t kMaxIndexBytes = 512ull << 20;

// Magic, header JSON and format version; no decryption.
Result<PackHeader, PackError> pack_read_header(const PackByteSource& source);

// Checks the key id before any decryption, unseals the content key and the index.
// Every entry's path must lie under "/vorn/source/".
Result<OpenedPack, PackError> open_pack(std::unique_ptr<PackByteSource> source,
                                        const Key32& recipient_secret);

// --- JSON forms (header and index) --------------------------------------------------

Result<PackHeader, PackError> parse_pack_header(std::string_view json);
Result<PackIndex, PackError> parse_pack_index(std::string_view json);
std::string pack_header_to_json(const PackHeader& header);
std::string pack_index_to_json(const PackIndex& index);

}  // namespace vorn::pack
