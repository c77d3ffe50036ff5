// The markup, colour and weight readers against arbitrary script text.
#include "vorn_text/text_style.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto spans = vorn::text::parse_rich_text(text);
    if (spans.empty()) __builtin_trap();
    (void)vorn::text::parse_font_weight(text);
    if (auto color = vorn::text::parse_text_color(text)) (void)vorn::text::color_to_rgba8(*color);
    return 0;
}
