// The blob reader against arbitrary bytes: every header length is checked before a copy, so
// any input ends in a blob or an error.
#include "vorn_texture/texture.hpp"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto blob = vorn::texture::read_texture_blob({data, size});
    if (blob) {
        std::size_t total = 0;
        for (const auto& mip : blob->mips)
            total += mip.size();
        (void)total;
    }
    return 0;
}
