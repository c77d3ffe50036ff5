// Feeds arbitrary text to the address parser and the path escaping.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "vorn_http/http.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto url = vorn::http::parse_url(text)) (void)vorn::http::origin(*url);
    (void)vorn::http::escape_path_segment(text);
    return 0;
}
