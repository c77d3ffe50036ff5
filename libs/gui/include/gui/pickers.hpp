#pragma once
// Widgets with a popup or a view of their own: the colour edit button (hue, saturation, value
// and alpha, with a hue cache so greys keep their hue), the date picker button (a calendar
// popup; dates read and written with strftime-style formats) and the pannable, zoomable scene.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "gui/ui.hpp"

namespace gui {

// --- colours ---------------------------------------------------------------------------------
struct Hsva {
    float h = 0, s = 0, v = 0, a = 1;  // each 0 to 1
    bool operator==(const Hsva&) const = default;
};
Hsva hsva_from_color(Color32 premultiplied);
Color32 color_from_hsva(const Hsva& hsva);
// "#rrggbb", or "#rrggbbaa" when not opaque, of the unmultiplied colour.
std::string color_to_hex(Color32 premultiplied);

// A swatch that opens the editor in a popup; `color` is premultiplied. Changed when edited.
Response color_edit_button(Ui& ui, Id id, Color32& color);

// --- dates -----------------------------------------------------------------------------------
struct Date {
    int year = 2000;
    int month = 1;  // 1 to 12
    int day = 1;
    bool operator==(const Date&) const = default;
};
bool is_valid_date(const Date& d);  // years -9999 to 9999, Gregorian month lengths
int days_in_month(int year, int month);
int weekday(const Date& d);  // 0 Sunday to 6 Saturday
Date today();
// A whole-text parse with a strftime-style format; a weekday, when the format reads one, must
// match the date.
std::optional<Date> parse_date(std::string_view text, std::string_view format);
// None when the format cannot write the date (an empty result or one that would be cut).
std::optional<std::string> format_date(const Date& d, std::string_view format);

// A button labelled with the date that opens a calendar; changed when a day was picked.
Response date_picker_button(Ui& ui, Id id, Date& date, std::string_view format = "%Y-%m-%d");

// --- scene -----------------------------------------------------------------------------------
struct SceneOptions {
    float min_zoom = 0.25f;
    float max_zoom = 4.0f;
    std::optional<float> initial_zoom;
    std::optional<Vec2> initial_pan;  // top-left of the view in scene units
};

struct SceneOutput {
    Response response;
    Rect scene_rect;  // the visible part of the plane, in scene units
    float zoom = 1;
    bool transform_changed = false;
};

// `body(Ui&)` draws in scene units; dragging pans, the zoom gesture zooms about the pointer and
// the wheel pans. A scene without a stored view fits its content after the first pass.
SceneOutput scene(Ui& ui, Id id, const SceneOptions& options, const std::function<void(Ui&)>& body);

}  // namespace gui
