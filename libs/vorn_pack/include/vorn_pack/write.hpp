#pragma once
// Sealing a world pack in memory, for the pack exporter (which writes the file) and for
// tests. Blobs are stored once per digest, in ascending digest order.

#include <string>
#include <vector>

#include "vorn_pack/pack.hpp"

namespace vorn::pack {

struct PackContents {
    std::string world_guid;
    PackSource source;
    std::string engine_min_version;
    std::vector<persistence::ManifestEntry> entries;
    std::vector<Bytes> blobs;  // plain bytes; duplicates are stored once
};

inline constexpr int kPackZstdLevel = 19;

// The whole pack file, sealed to `recipient_public`.
Result<Bytes, PackError> seal_pack(const PackContents& contents, const Key32& recipient_public,
                                   int zstd_level = kPackZstdLevel);

}  // namespace vorn::pack
