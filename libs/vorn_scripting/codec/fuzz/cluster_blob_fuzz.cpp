// The cluster blob reader against arbitrary bytes: the header's counts are checked against
// the bytes before anything is copied, so any input ends in pools or an error.
#include "vorn_scripting/codec/cluster_blob.hpp"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto pools = vorn::scripting::codec::parse_cluster_blob({data, size});
    if (pools && pools->vertices.size() != pools->vertex_count * 92u) __builtin_trap();
    return 0;
}
