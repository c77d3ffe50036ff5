/*
 * Builds a complete sealed pack in memory. A fresh random content key encrypts each blob and then
 * the index, all compressed first, and is itself sealed to the recipient's public key and stored
 * in the plain JSON header. Blobs must be sealed before the index, which records their offsets and
 * lengths. The final buffer joins magic, header, index, an empty section and the blob area.
 */
#include "vorn_pack/write.hpp"

#include <map>

#include "zstd_util.hpp"

namespace vorn::pack {
namespace {

// Lowest byte first, as read_u32_le_at expects: 0x01020304 is written as 04 03 02 01.
void put_u32(Bytes& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// Length fields are 32 bits wide, so a larger size is refused here instead of being cut by the
// cast.
Result<std::uint32_t, PackError> u32_len(std::uint64_t n, std::string_view what) {
    if (n > UINT32_MAX)
        return err(PackError::malformed(std::string(what) + " of " + std::to_string(n) +
                                        " bytes does not fit in a pack"));
    return static_cast<std::uint32_t>(n);
}

Result<Bytes, PackError> seal_compressed(const Key32& key, std::span<const std::uint8_t> plain,
                                         int level) {
    auto compressed = zstd_encode(plain, level);
    if (!compressed) return err(PackError::io(std::move(compressed).error()));
    return seal_payload(key, *compressed);
}

}  // namespace

Result<Bytes, PackError> seal_pack(const PackContents& contents, const Key32& recipient_public,
                                   int zstd_level) {
    Key32 content_key = random_key();
    struct Wipe {
        Key32& k;
        ~Wipe() { wipe(k); }
    } wipe_content_key{content_key};

    // Blobs back to back in ascending digest order, each stored once.
    std::map<std::string, const Bytes*> by_digest;
    // emplace keeps the first blob of a digest and ignores equal ones after it. The map holds
    // pointers into contents.blobs, so that list must stay unchanged until the loop below ends.
    for (const auto& blob : contents.blobs)
        by_digest.emplace(persistence::sha256_hex(blob).str(), &blob);
    PackIndex index;
    index.entries = contents.entries;
    Bytes blob_area;
    for (const auto& [sha, blob] : by_digest) {
        auto plain_len = u32_len(blob->size(), "blob");
        if (!plain_len) return err(plain_len.error());
        auto sealed = seal_compressed(content_key, *blob, zstd_level);
        if (!sealed) return err(sealed.error());
        auto sealed_len = u32_len(sealed->size(), "sealed blob");
        if (!sealed_len) return err(sealed_len.error());
        // The offset counts from the start of the blob area and is taken before the append: after
        // a first sealed blob of 100 bytes at 0, the next starts at 100.
        index.blobs[sha] = PackBlobRef{blob_area.size(), *sealed_len, *plain_len};
        blob_area.insert(blob_area.end(), sealed->begin(), sealed->end());
    }

    std::string index_json = pack_index_to_json(index);
    auto sealed_index = seal_compressed(
        content_key,
        std::span(reinterpret_cast<const std::uint8_t*>(index_json.data()), index_json.size()),
        zstd_level);
    if (!sealed_index) return err(sealed_index.error());

    PackHeader header;
    header.key_id = key_id_of(recipient_public);
    auto sealed_key = seal_content_key(content_key, recipient_public);
    if (!sealed_key) return err(sealed_key.error());
    header.ephemeral_pubkey = sealed_key->ephemeral_pubkey;
    header.sealed_content_key = std::move(sealed_key->sealed_content_key);
    header.world_guid = contents.world_guid;
    header.source = contents.source;
    header.engine_min_version = contents.engine_min_version;
    std::string header_json = pack_header_to_json(header);

    auto h = u32_len(header_json.size(), "header");
    if (!h) return err(h.error());
    auto i = u32_len(sealed_index->size(), "sealed index");
    if (!i) return err(i.error());

    Bytes out;
    // 16 is the 4-byte magic plus three 4-byte length fields.
    out.reserve(16 + header_json.size() + sealed_index->size() + blob_area.size());
    out.insert(out.end(), kPackMagic.begin(), kPackMagic.end());
    put_u32(out, *h);
    out.insert(out.end(), header_json.begin(), header_json.end());
    put_u32(out, *i);
    out.insert(out.end(), sealed_index->begin(), sealed_index->end());
    put_u32(out, 0);  // reserved section, empty
    out.insert(out.end(), blob_area.begin(), blob_area.end());
    return out;
}

}  // namespace vorn::pack
