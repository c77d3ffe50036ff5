// Material files come from the VFS, written by anyone: the reader must survive every text.

#include "vorn_engine/material_file.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto definition =
        vorn::engine::parse_material_file({reinterpret_cast<const char*>(data), size});
    if (definition && definition->shader.empty()) __builtin_trap();
    return 0;
}
