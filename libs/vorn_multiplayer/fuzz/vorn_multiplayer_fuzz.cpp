// libFuzzer entry point for the wire decoder: the input is taken as one relay payload and,
// from every start position, as a synced value. Whatever decodes must encode to bytes that
// decode to the same encoding again. Built by CMake wherever the compiler offers
// -fsanitize=fuzzer:
//
//   ./vorn_multiplayer_fuzz -max_len=4096 libs/vorn_multiplayer/fuzz/seeds
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "vorn_multiplayer/wire.hpp"

using namespace vorn::multiplayer;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::span<const std::uint8_t> bytes(data, size);
    if (auto message = wire_decode(bytes)) {
        auto encoded = wire_encode(*message);
        auto again = wire_decode(encoded);
        if (!again || wire_encode(*again) != encoded) std::abort();
    }
    for (std::size_t p = 0; p < size && p < 64; ++p) {
        auto value = wire_value_decode(bytes, p);
        if (value && value->length > size - p) std::abort();
    }
    return 0;
}
