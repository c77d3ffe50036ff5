// Text objects over the GUI's font database and text layout.

#include "vorn_text/text_object.hpp"

#include <gui/galley.hpp>

#include <algorithm>
#include <cmath>
#include <limits>

namespace vorn::text {

TextSystem::TextSystem(std::shared_ptr<gui::Fonts> fonts) : fonts_(std::move(fonts)) {
    if (!fonts_) fonts_ = std::make_shared<gui::Fonts>();
}

Result<std::pair<std::string, std::vector<FontFaceEntry>>> register_font_data(
    TextSystem& system, std::vector<std::uint8_t> bytes) {
    auto shared = std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes));
    gui::Fonts& fonts = system.fonts();
    // A collection holds its faces at indices 0, 1, ...: the first index that does not load
    // ends it.
    constexpr std::uint32_t max_faces = 256;
    std::vector<std::pair<std::string, gui::FaceInfo>> added;
    for (std::uint32_t index = 0; index < max_faces; ++index) {
        std::string name = "__text_face_" + std::to_string(system.next_face_++);
        auto id = fonts.add_face(name, shared, index);
        if (!id.ok()) break;
        auto info = fonts.face_info(*id);
        added.emplace_back(std::move(name), info.value_or(gui::FaceInfo{}));
    }
    if (added.empty()) return Error{std::string("No valid font faces found in the provided data")};
    std::string family =
        added.front().second.family.empty() ? std::string("Unknown") : added.front().second.family;
    std::vector<FontFaceEntry> faces;
    std::vector<std::string> names = fonts.family(family);
    for (std::size_t k = 0; k < added.size(); ++k) {
        faces.push_back({std::uint32_t(k), added[k].second.weight, added[k].second.italic});
        names.push_back(added[k].first);
    }
    fonts.set_family(family, std::move(names));
    system.registered_.push_back({family, added.size()});
    return std::pair{std::move(family), std::move(faces)};
}

TextObject* text_object_for_edit(std::map<std::uint64_t, TextObject>& objects, std::uint64_t id) {
    auto it = objects.find(id);
    if (it == objects.end()) return nullptr;
    it->second.changed = true;
    return &it->second;
}

namespace {

float finite_or(float v, float fallback) {
    return std::isfinite(v) ? v : fallback;
}

gui::Color32 packed_color(const TextColor& c) {
    const std::uint32_t rgba = color_to_rgba8(c);
    return gui::Color32::from_unmultiplied(std::uint8_t(rgba), std::uint8_t(rgba >> 8),
                                           std::uint8_t(rgba >> 16), std::uint8_t(rgba >> 24));
}

}  // namespace

void set_text_object_content(TextSystem& system, TextObject& object, std::string_view text) {
    object.text = std::string(text);
    if (object.rich)
        object.spans = parse_rich_text(object.text);
    else
        object.spans = {TextSpan{object.text, {}, {}, {}, {}, {}, {}}};
    const float factor = finite_or(object.line_height, 1.2f);
    const float base_size =
        std::clamp(finite_or(object.font_size, 16), gui::min_font_size, gui::max_font_size);
    gui::LayoutJob job;
    for (const TextSpan& span : object.spans) {
        gui::TextFormat format;
        format.family = span.font_family     ? *span.font_family
                        : object.font_family ? *object.font_family
                                             : std::string("sans-serif");
        format.weight = span.weight.value_or(object.weight);
        format.italic = span.italic.value_or(false) || object.style != FontStyle::Normal;
        // A run with its own size has its own line height; the others share the object's.
        const float size = span.size ? std::clamp(finite_or(*span.size, base_size),
                                                  gui::min_font_size, gui::max_font_size)
                                     : base_size;
        format.size = size;
        format.line_height = size * factor;
        TextColor colour = span.color.value_or(object.color);
        if (span.alpha) colour[3] = *span.alpha;
        format.color = packed_color(colour);
        job.append(span.text, 0, format);
    }
    switch (object.alignment) {
        case TextAlign::Center:
            job.halign = gui::LayoutJob::Align::Center;
            break;
        case TextAlign::Right:
            job.halign = gui::LayoutJob::Align::Right;
            break;
        default:  // the layout has no justified rows: they are set flush left
            job.halign = gui::LayoutJob::Align::Left;
            break;
    }
    object.layout = system.fonts().layout(job, 1.0f);
}

std::pair<float, float> measure_text_object(const TextObject& object) {
    if (!object.layout || object.layout->rows.empty() || object.layout->text.empty()) return {0, 0};
    float widest = 0;
    for (const gui::GalleyRow& row : object.layout->rows)
        widest = std::max(widest, row.rect.width);
    const auto& p = object.padding;
    const float lines = float(object.layout->rows.size());
    return {widest + p[1] + p[3], p[0] + p[2] + lines * object.font_size * object.line_height};
}

namespace {

std::uint8_t unit_to_byte(float v) {
    return std::uint8_t(std::clamp(std::floor(v * 255 + 0.5f), 0.0f, 255.0f));
}

std::int64_t saturating_int(float v) {
    if (std::isnan(v)) return 0;
    constexpr float lo = float(std::numeric_limits<std::int32_t>::min());
    constexpr float hi = float(std::numeric_limits<std::int32_t>::max());
    if (v <= lo) return std::numeric_limits<std::int32_t>::min();
    if (v >= hi) return std::numeric_limits<std::int32_t>::max();
    return std::int64_t(std::trunc(v));
}

}  // namespace

void composite_glyph_pixel(std::span<std::uint8_t> image, std::uint32_t width, std::uint32_t height,
                           std::int32_t dx, std::int32_t dy, float dy_fraction, std::int32_t x,
                           std::int32_t y, std::uint32_t argb) {
    const std::int64_t tx = std::int64_t(x) + dx;
    const std::int64_t ty = std::int64_t(y) + dy + saturating_int(dy_fraction);
    if (tx < 0 || ty < 0 || tx >= std::int64_t(width) || ty >= std::int64_t(height)) return;
    const std::uint64_t at = (std::uint64_t(ty) * width + std::uint64_t(tx)) * 4;
    if (at + 3 >= image.size()) return;
    const float sa = float(argb >> 24) / 255;
    if (!(sa > 0)) return;
    std::uint8_t* px = image.data() + at;
    const float da = float(px[3]) / 255;
    const float oa = sa + da * (1 - sa);
    if (!(oa > 0)) return;
    const std::uint8_t src[3] = {std::uint8_t(argb >> 16), std::uint8_t(argb >> 8),
                                 std::uint8_t(argb)};
    for (int c = 0; c < 3; ++c)
        px[c] = unit_to_byte((float(src[c]) / 255 * sa + float(px[c]) / 255 * da * (1 - sa)) / oa);
    px[3] = unit_to_byte(oa);
}

}  // namespace vorn::text
