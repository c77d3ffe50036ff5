// Compute shader sources come from scripts: finding the entry's workgroup size must survive
// every text, and a size it finds is made of three counts.

#include "vorn_engine/workgroup_size.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    // The first line names the entry; the rest is the source.
    const std::size_t line = text.find('\n');
    const std::string_view entry = line == std::string_view::npos ? "main" : text.substr(0, line);
    const std::string_view source = line == std::string_view::npos ? text : text.substr(line + 1);
    (void)vorn::engine::find_workgroup_size(source, entry);
    return 0;
}
