// Feeds arbitrary bytes to the reader of a packed world's runtime_data.json, a file anyone with
// access to the data root can edit; what it accepts must save and read back the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "vorn_engine/pack_boot.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto parsed = vorn::engine::parse_packed_runtime_data(text);
    if (!parsed) return 0;
    const auto again =
        vorn::engine::parse_packed_runtime_data(vorn::engine::packed_runtime_data_text(*parsed));
    if (!again || again->world != parsed->world || again->user != parsed->user) std::abort();
    return 0;
}
