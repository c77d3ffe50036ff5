// libFuzzer target for the pack reader. The first input byte picks what the rest is:
//   0  a whole pack file, opened with the fuzz key
//   1  the index JSON of an otherwise valid pack sealed to the fuzz key (the blob area
//      is the same bytes), so the fuzzer reaches past the authentication tags
//   2  a header JSON
//   3  a zstd stream, decoded with small bounds
// A hostile input may fail in any way but must never crash, hang or over-allocate.

#include <cstdint>
#include <cstring>

#include "vorn_pack/pack.hpp"
#include "zstd_util.hpp"

namespace {

using namespace vorn;
using namespace vorn::pack;

class MemorySource final : public PackByteSource {
  public:
    explicit MemorySource(Bytes bytes) : bytes_(std::move(bytes)) {}
    std::uint64_t len() const override { return bytes_.size(); }
    Result<Bytes, PackError> read_at(std::uint64_t offset, std::uint64_t len) const override {
        if (offset > bytes_.size() || len > bytes_.size() - offset)
            return err(PackError::io("short read"));
        return Bytes(bytes_.begin() + static_cast<std::ptrdiff_t>(offset),
                     bytes_.begin() + static_cast<std::ptrdiff_t>(offset + len));
    }

  private:
    Bytes bytes_;
};

// Derived, not written down: a fixed key only the fuzzer uses.
const Key32& fuzz_secret() {
    static const Key32 key = persistence::sha256_digest(
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>("vorn pack fuzz"), 14));
    return key;
}

void open_and_read(Bytes bytes) {
    auto opened = open_pack(std::make_unique<MemorySource>(std::move(bytes)), fuzz_secret());
    if (!opened) return;
    for (const auto& [sha, ref] : opened->pack->blobs())
        (void)opened->pack->read_blob(sha);
}

Bytes pack_around_index(std::span<const std::uint8_t> index_json) {
    static const Key32 content_key = random_key();
    static const Key32 recipient = x25519_public_key(fuzz_secret());
    PackHeader header;
    header.key_id = key_id_of(recipient);
    auto sealed_key = seal_content_key(content_key, recipient).value();
    header.ephemeral_pubkey = sealed_key.ephemeral_pubkey;
    header.sealed_content_key = sealed_key.sealed_content_key;
    header.source = PondrakeSource{"fuzz"};
    std::string h = pack_header_to_json(header);
    Bytes sealed_index = seal_payload(content_key, zstd_encode(index_json, 1).value()).value();

    Bytes out(kPackMagic.begin(), kPackMagic.end());
    auto put_u32 = [&](std::size_t v) {
        for (int i = 0; i < 4; ++i)
            out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    };
    put_u32(h.size());
    out.insert(out.end(), h.begin(), h.end());
    put_u32(sealed_index.size());
    out.insert(out.end(), sealed_index.begin(), sealed_index.end());
    put_u32(0);
    out.insert(out.end(), index_json.begin(), index_json.end());
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    std::span<const std::uint8_t> rest(data + 1, size - 1);
    switch (data[0] % 4) {
        case 0:
            open_and_read(Bytes(rest.begin(), rest.end()));
            break;
        case 1:
            open_and_read(pack_around_index(rest));
            break;
        case 2:
            (void)parse_pack_header(
                std::string_view(reinterpret_cast<const char*>(rest.data()), rest.size()));
            break;
        case 3:
            (void)zstd_decode(rest, 1 << 16, 1 << 20);
            break;
    }
    return 0;
}
