/*
 * Splits a VNCL blob into its vertex, index and record pools. The header is checked field by
 * field, then the sizes implied by its counts are held against the buffer, and copying starts
 * after that, so a refused blob gives an error and no partial pools. The pools stay raw bytes.
 */
#include "vorn_scripting/codec/cluster_blob.hpp"

#include <fmt/format.h>

namespace vorn::scripting::codec {
namespace {

constexpr std::size_t kHeaderBytes = 24;

// Assembled byte by byte, so alignment and host byte order do not matter. The caller must make
// sure that four bytes exist at the offset; the header length check does so here.
std::uint32_t word(std::span<const std::uint8_t> bytes, std::size_t at) {
    return static_cast<std::uint32_t>(bytes[at]) | static_cast<std::uint32_t>(bytes[at + 1]) << 8 |
           static_cast<std::uint32_t>(bytes[at + 2]) << 16 |
           static_cast<std::uint32_t>(bytes[at + 3]) << 24;
}

}  // namespace

Result<ClusterPools> parse_cluster_blob(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < kHeaderBytes)
        return make_error(std::string("buffer shorter than the cluster header"));
    if (bytes[0] != 'V' || bytes[1] != 'N' || bytes[2] != 'C' || bytes[3] != 'L')
        return make_error(std::string("not a VNCL cluster blob"));
    if (const auto version = word(bytes, 4); version != 1)
        return make_error(fmt::format("unsupported cluster format version {}", version));
    if (const auto meshopt = word(bytes, 8); meshopt != 1)
        return make_error(fmt::format("cluster meshopt version {} != expected {}", meshopt, 1));
    ClusterPools out;
    out.vertex_count = word(bytes, 12);
    out.index_count = word(bytes, 16);
    out.cluster_count = word(bytes, 20);
    // 64-bit sums of 32-bit counts times small sizes cannot overflow.
    const std::uint64_t vertex_bytes = std::uint64_t{out.vertex_count} * kClusterVertexBytes;
    const std::uint64_t index_bytes = std::uint64_t{out.index_count} * 4;
    const std::uint64_t record_bytes = std::uint64_t{out.cluster_count} * kClusterRecordBytes;
    // Only a short buffer is refused; bytes after the records are ignored. With all counts at
    // zero, the 24 header bytes suffice.
    if (kHeaderBytes + vertex_bytes + index_bytes + record_bytes > bytes.size())
        return make_error(std::string("cluster body truncated"));
    auto at = bytes.begin() + kHeaderBytes;
    out.vertices.assign(at, at + static_cast<std::ptrdiff_t>(vertex_bytes));
    at += static_cast<std::ptrdiff_t>(vertex_bytes);
    out.indices.assign(at, at + static_cast<std::ptrdiff_t>(index_bytes));
    at += static_cast<std::ptrdiff_t>(index_bytes);
    out.records.assign(at, at + static_cast<std::ptrdiff_t>(record_bytes));
    return out;
}

}  // namespace vorn::scripting::codec
