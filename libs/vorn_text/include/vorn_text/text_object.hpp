#pragma once
// Script text objects and the fonts they draw with: font data registered with the text
// system's font database, an object's plain or marked-up text turned into styled runs and laid
// out, its measured size, and glyph pixels composited into the object's image.

#include "vorn_text/text_style.hpp"

#include <gui/text.hpp>
#include <result/result.hpp>

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vorn::text {

enum class FontStyle : std::uint8_t { Normal, Italic, Oblique };
enum class TextAlign : std::uint8_t { Left, Center, Right, Justify };

struct TextObject {
    std::string text;
    bool rich = false;
    std::vector<TextSpan> spans;
    std::optional<std::string> font_family;
    std::uint16_t weight = 400;
    FontStyle style = FontStyle::Normal;
    TextColor color{1, 1, 1, 1};
    float font_size = 16;
    float line_height = 1.2f;  // a factor of the font size
    TextAlign alignment = TextAlign::Left;
    // Top, horizontal, bottom, horizontal: added around the laid-out text when measuring.
    std::array<float, 4> padding{};
    bool changed = false;
    std::shared_ptr<const gui::Galley> layout;
};

struct FontFaceEntry {
    std::uint32_t index = 0;  // among the faces of one registration
    std::uint16_t weight = 400;
    bool italic = false;
    bool operator==(const FontFaceEntry&) const = default;
};

struct RegisteredFont {
    std::string family;
    std::size_t faces = 0;
    bool operator==(const RegisteredFont&) const = default;
};

// The font database objects lay out with (its "sans-serif" family is the default), the fonts
// scripts registered, and the objects by id.
class TextSystem {
  public:
    explicit TextSystem(std::shared_ptr<gui::Fonts> fonts);
    gui::Fonts& fonts() { return *fonts_; }
    const std::vector<RegisteredFont>& registered_fonts() const { return registered_; }
    std::map<std::uint64_t, TextObject> objects;

  private:
    friend Result<std::pair<std::string, std::vector<FontFaceEntry>>> register_font_data(
        TextSystem& system, std::vector<std::uint8_t> bytes);
    std::shared_ptr<gui::Fonts> fonts_;
    std::vector<RegisteredFont> registered_;
    std::uint64_t next_face_ = 0;
};

// Adds every face the font file or collection holds; the family is the first face's ("Unknown"
// when it names none). Fails with "No valid font faces found in the provided data".
Result<std::pair<std::string, std::vector<FontFaceEntry>>> register_font_data(
    TextSystem& system, std::vector<std::uint8_t> bytes);

// The object for editing, marked changed; none for an id not in the table.
TextObject* text_object_for_edit(std::map<std::uint64_t, TextObject>& objects, std::uint64_t id);

// Stores the text and rebuilds the object's runs and layout.
void set_text_object_content(TextSystem& system, TextObject& object, std::string_view text);

// Width and height in pixels, padding included; (0, 0) without any line.
std::pair<float, float> measure_text_object(const TextObject& object);

// Blends one glyph pixel (alpha in the top byte, then red, green, blue) source-over into an
// RGBA8 image at (x + dx, y + dy + dy_fraction); pixels outside the image are dropped.
void composite_glyph_pixel(std::span<std::uint8_t> image, std::uint32_t width, std::uint32_t height,
                           std::int32_t dx, std::int32_t dy, float dy_fraction, std::int32_t x,
                           std::int32_t y, std::uint32_t argb);

}  // namespace vorn::text
