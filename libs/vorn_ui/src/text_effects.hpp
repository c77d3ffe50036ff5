#pragma once
// Thick and shadowed text: the style texts of text shadows and strokes, and the offsets at
// which the text is stamped to draw an outline or a soft shadow.

#include <gui/geometry.hpp>
#include <vorn_ui_protocol/widget.hpp>

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace vorn::ui {

struct TextShadow {
    float dx = 0, dy = 0, blur = 0;
    ui_protocol::StyleColor color{0, 0, 0, 255};
};

struct TextStroke {
    float width = 0;
    ui_protocol::StyleColor color;
};

// Outlines wider than this are drawn at it: every ring is another set of text copies.
inline constexpr float max_text_stroke_width = 32.0f;
// Blurs wider than this are drawn at it.
inline constexpr float max_text_shadow_blur = 256.0f;
// Shadows beyond this many in one list are ignored.
inline constexpr std::size_t max_text_shadows = 16;

// "dx dy blur colour, ..." (numbers may end in "px"; colour pieces are joined).
std::vector<TextShadow> parse_text_shadows(std::string_view text);
// "width colour"; none unless both are there.
std::optional<TextStroke> parse_text_stroke(std::string_view text);

// Where the text is stamped, around its origin, to thicken it by `width` (rings of copies).
std::vector<gui::Vec2> ring_stamps(float width);

struct ShadowSample {
    gui::Vec2 offset;
    std::uint8_t alpha = 0;
};
// The stamps of a soft shadow of `blur` whose colour has `alpha`; overlapping, they build up
// to about that alpha.
std::vector<ShadowSample> shadow_samples(float blur, std::uint8_t alpha);

}  // namespace vorn::ui
