// Feeds arbitrary bytes, cut into pieces at the positions the first bytes name, to the line
// splitter of streamed bodies and reads each line's event data.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "vorn_http/http.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const std::size_t piece = 1 + data[0] % 64;
    std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    vorn::http::LineSplitter lines(256);
    while (!text.empty()) {
        auto fed = lines.feed(text.substr(0, piece));
        if (fed)
            for (const auto& line : *fed)
                (void)vorn::http::sse_data(line);
        text.remove_prefix(std::min(piece, text.size()));
    }
    (void)vorn::http::to_valid_utf8(lines.rest());
    return 0;
}
