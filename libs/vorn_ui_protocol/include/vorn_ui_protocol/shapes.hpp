#pragma once
// Box-level style grammars: shadows, transform lists and their transition readers, clip
// polygons with their triangulation, anchor names, easing names, time texts and text case.

#include "vorn_ui_protocol/style.hpp"
#include "vorn_ui_protocol/transform.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vorn::ui_protocol {

std::vector<ShadowDef> parse_box_shadows(std::string_view text);
std::optional<ShadowDef> style_shadow(const StyleProps& props);
std::vector<ShadowDef> style_box_shadows(const StyleProps& props);

std::vector<TransformOp> parse_transform_list(std::string_view text);
std::vector<TransformOp> style_transform(const StyleProps& props);

std::optional<float> parse_angle_word(std::string_view text);
std::optional<std::array<float, 2>> parse_number_pair(std::string_view text);
std::optional<float> resolve_length_in(std::string_view text, float size);

struct UnitLength {
    enum class Unit : std::uint8_t { Px, Percent };
    float value = 0;
    Unit unit = Unit::Px;
    friend bool operator==(const UnitLength&, const UnitLength&) = default;
};

float style_rotation_degrees(const StyleValue& value);
std::array<float, 2> style_scale_pair(const StyleValue& value);
std::optional<UnitLength> parse_unit_length(std::string_view word);
std::array<UnitLength, 2> style_translate_pair(const StyleValue& value);
// Lengths of different units snap at the midpoint; the text is like "15px" or "25%".
std::string format_interpolated_length(float t, UnitLength from, UnitLength to);

std::optional<ClipCoord> parse_clip_coord(std::string_view word);
std::optional<std::vector<ClipPoint>> style_clip_path(const StyleProps& props);
// Index triples into `points`; ear clipping with a fan for what no ear can be cut from.
std::vector<std::array<std::size_t, 3>> triangulate_polygon(
    const std::vector<std::array<float, 2>>& points);

// The anchor, or the message "unknown anchor position: '<text>'".
std::variant<AnchorPosition, std::string> parse_anchor_position(std::string_view text);
std::optional<AnchorPosition> widget_anchor_prop(const WidgetProps& props);

std::optional<Easing> parse_easing(std::string_view text);
std::optional<float> parse_duration_seconds(std::string_view text);
// "uppercase", "lowercase" or "capitalize" with full Unicode case mapping; other names leave
// the text as it is.
std::string apply_text_transform(std::string_view text, std::string_view transform);

}  // namespace vorn::ui_protocol
