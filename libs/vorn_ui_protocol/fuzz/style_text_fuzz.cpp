// libFuzzer entry point for the style-text grammars: the input is one style text handed to
// every reader that takes a script's text (colours, lengths, gradients, shadows, transforms,
// clip paths, easing, durations, text case, shortcuts), each read stored under every key a
// reader consults. Nothing may crash, hang or read out of bounds. Built by CMake wherever the
// compiler offers -fsanitize=fuzzer:
//
//   ./vorn_ui_protocol_fuzz -max_len=4096 libs/vorn_ui_protocol/fuzz/seeds
#include <cstddef>
#include <cstdint>
#include <string>

#include "vorn_ui_protocol/colors.hpp"
#include "vorn_ui_protocol/shapes.hpp"
#include "vorn_ui_protocol/validation.hpp"

using namespace vorn::ui_protocol;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    StyleProps props;
    for (const char* key :
         {"width", "lineHeight", "letterSpacing", "fontWeight", "fontStyle", "padding",
          "backgroundPosition", "border", "borderTop", "borderColor", "gradient",
          "repeatingGradient", "dotPattern", "dotTile", "boxShadow", "transform", "clipPath"})
        props.insert_or_assign(key, text);
    (void)style_length(props, "width");
    (void)style_line_height(props, 16);
    (void)style_letter_spacing(props, 16);
    (void)style_font_weight(props);
    (void)style_font_style(props);
    (void)style_background_position(props);
    (void)style_border_color(props);
    (void)style_border_side_widths(props);
    (void)parse_background(props);
    (void)style_repeating_gradient(props);
    (void)style_dot_pattern(props);
    (void)style_box_shadows(props);
    auto ops = style_transform(props);
    (void)compose_transform(ops, {0, 0});
    if (auto clip = style_clip_path(props)) {
        auto points = resolve_polygon_points(*clip, 0, 0, 100, 100);
        (void)triangulate_polygon(points);
    }
    (void)split_top_level_commas(text);
    (void)parse_color_or_transparent(text);
    (void)parse_gradient_direction(text);
    (void)parse_easing(text);
    (void)parse_duration_seconds(text);
    (void)parse_anchor_position(text);
    (void)apply_text_transform(text, "capitalize");
    (void)apply_text_transform(text, "uppercase");
    (void)parse_shortcut(text);
    (void)levenshtein_distance(text, "Ctrl+Shift+S");
    return 0;
}
