/*
 * Provides a colour button with a popup of HSVA sliders, a date button with a month calendar, and
 * a pannable, zoomable scene, along with the colour and date conversions they need. Each widget
 * runs once per pass and keeps its state in the context's temporary memory under an id, so a
 * popup's open flag or a scene's view carries over to the next pass. Both buttons draw themselves
 * first, toggle on a click, run the popup body while open, and then test whether to close. The
 * colour button caches HSVA values because the conversion from a colour loses hue, and the
 * calendar relies on the date helpers for its layout and limits.
 */
#include "gui/pickers.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <list>
#include <unordered_map>

#include "gui/area.hpp"

namespace gui {

// --- colours ---------------------------------------------------------------------------------

Hsva hsva_from_color(Color32 c) {
    float a = c.a / 255.0f;
    // The channels are premultiplied by alpha, so they are divided by it here. Zero alpha yields
    // black instead of a division by zero, and the cap at 1 absorbs channels larger than alpha.
    auto un = [&](uint8_t v) { return c.a == 0 ? 0.0f : std::min(1.0f, v / 255.0f / a); };
    float r = un(c.r), g = un(c.g), b = un(c.b);
    float mx = std::max({r, g, b}), mn = std::min({r, g, b}), d = mx - mn;
    Hsva out;
    out.v = mx;
    out.s = mx > 0 ? d / mx : 0;
    out.a = a;
    // Hue is computed in sixths of the circle and then scaled to 0..1. Pure green gives 2 + 0 = 2,
    // so 1/3. With red largest and blue above green the result is negative and wraps by adding 1.
    // A grey has d == 0 and keeps the default hue.
    if (d > 0) {
        float h = mx == r ? (g - b) / d : mx == g ? 2 + (b - r) / d : 4 + (r - g) / d;
        h /= 6;
        out.h = h < 0 ? h + 1 : h;
    }
    return out;
}

Color32 color_from_hsva(const Hsva& in) {
    float h = clamp_finite(in.h, 0, 1, 0), s = clamp_finite(in.s, 0, 1, 0),
          v = clamp_finite(in.v, 0, 1, 0);
    float a = clamp_finite(in.a, 0, 1, 1);
    // The fmod turns h == 1 into 0, so i stays within 0..5 and both ends of the range are the same
    // red. For h = 0.5 with s = v = 1, hh is 3 and f is 0, so case 3 gives r = 0, g = 1, b = 1,
    // which is cyan. Sector 0 uses the initial r, g, b.
    float hh = std::fmod(h * 6, 6.0f);
    int i = int(hh);
    float f = hh - float(i), p = v * (1 - s), q = v * (1 - s * f), t = v * (1 - s * (1 - f));
    float r = v, g = t, b = p;
    switch (i) {
        case 1:
            r = q, g = v, b = p;
            break;
        case 2:
            r = p, g = v, b = t;
            break;
        case 3:
            r = p, g = q, b = v;
            break;
        case 4:
            r = t, g = p, b = v;
            break;
        case 5:
            r = v, g = p, b = q;
            break;
        default:
            break;
    }
    auto ch = [](float x) { return uint8_t(std::lround(std::clamp(x, 0.0f, 1.0f) * 255)); };
    return Color32::from_unmultiplied(ch(r), ch(g), ch(b), ch(a));
}

std::string color_to_hex(Color32 c) {
    auto un = [&](uint8_t v) -> unsigned {
        // Undoes the premultiplication with rounding: a channel of 64 at alpha 128 becomes 127.5 +
        // 0.5 = 128, printed as 80. Alpha 0 has nothing to divide by, and alpha 255 needs no
        // change.
        if (c.a == 0 || c.a == 255) return v;
        return std::min(255u, unsigned(v * (255.0f / c.a) + 0.5f));
    };
    char buf[16];
    if (c.a == 255) {
        std::snprintf(buf, sizeof buf, "#%02x%02x%02x", un(c.r), un(c.g), un(c.b));
    } else {
        std::snprintf(buf, sizeof buf, "#%02x%02x%02x%02x", un(c.r), un(c.g), un(c.b),
                      unsigned(c.a));
    }
    return buf;
}

namespace {

// The colour -> HSVA cache: a grey or black has no hue of its own, so the one the user chose is
// kept for it. Bounded: the oldest entries go first.
struct HueCache {
    static constexpr size_t max_entries = 1024;
    std::list<std::pair<uint32_t, Hsva>> order;
    // Holds iterators into this object's own order list, so the two must change together; a
    // member-wise copy would still point at the source's nodes.
    std::unordered_map<uint32_t, std::list<std::pair<uint32_t, Hsva>>::iterator> index;
    static uint32_t key(Color32 c) {
        // Each byte is widened before the shift, which keeps the alpha shift out of signed int
        // overflow.
        return uint32_t(c.r) | uint32_t(c.g) << 8 | uint32_t(c.b) << 16 | uint32_t(c.a) << 24;
    }
    // A lookup does not renew the entry's age; only put moves a colour to the front.
    Hsva get(Color32 c) {
        auto it = index.find(key(c));
        return it == index.end() ? hsva_from_color(c) : it->second->second;
    }
    void put(Color32 c, const Hsva& h) {
        uint32_t k = key(c);
        // The old node goes first, so a colour has one node in the list; its stale index entry is
        // overwritten just below.
        if (auto it = index.find(k); it != index.end()) order.erase(it->second);
        order.emplace_front(k, h);
        index[k] = order.begin();
        while (order.size() > max_entries) {
            // The index entry has to be erased while the back node still exists, since its key is
            // read from there.
            index.erase(order.back().first);
            order.pop_back();
        }
    }
};

// A slider strip for one component, painted with `paint(rect)`.
bool strip(Ui& ui, Id id, float& value, Size size,
           const std::function<void(Painter&, const Rect&)>& paint) {
    Rect r = ui.allocate_space(size);
    Response resp = ui.interact(r, id, Sense::Click | Sense::Drag);
    paint(ui.painter(), r);
    bool changed = false;
    const auto& p = ui.ctx().input().pointer_pos;
    // A press already moves the value, without waiting for a drag. On a strip at x = 100 with
    // width 275, a pointer at 237.5 gives 137.5 / 275 = 0.5, and positions beyond the ends clamp
    // to 0 or 1. The width test avoids dividing by zero.
    if ((resp.pressed || resp.dragged || resp.clicked || resp.drag_stopped) && p && r.width > 0) {
        float v = std::clamp((p->x - r.x) / r.width, 0.0f, 1.0f);
        changed = v != value;
        value = v;
    }
    // Drawn after the value is updated and after paint, so the marker lies on top and shows this
    // pass's value.
    float x = r.x + r.width * value;
    ui.painter().line_segment({x, r.y}, {x, r.y + r.height}, {2, Color32::white()});
    return changed;
}

}  // namespace

Response color_edit_button(Ui& ui, Id id, Color32& color) {
    Context& ctx = ui.ctx();
    // Both references point into the context's memory and are used again after the popup body has
    // run, so they must stay valid throughout it.
    HueCache& cache = ctx.memory().get_temp_or_default<HueCache>(Id::from("__gui_hue_cache"));
    bool& open = ctx.memory().get_temp_or_default<bool>(id.with("popup"));
    Size swatch = {ui.style().spacing.interact_size.y * 2, ui.style().spacing.interact_size.y};
    Rect r = ui.allocate_space(swatch);
    Response resp = ui.interact(r, id, Sense::Click);
    // A checkerboard under translucent colours shows the alpha.
    if (color.a < 255) {
        ui.painter().rect_filled(r, {}, Color32{200, 200, 200, 255});
        // Four dark cells alternate between the upper and lower half over the light base: i = 0 is
        // at the top, i = 1 at the bottom.
        for (int i = 0; i < 4; ++i)
            ui.painter().rect_filled(
                {r.x + r.width / 4 * i, r.y + (i % 2) * r.height / 2, r.width / 4, r.height / 2},
                {}, Color32{120, 120, 120, 255});
    }
    ui.painter().rect_filled(r, ui.style().visuals.widgets.inactive.corner_radius, color);
    ui.painter().rect_stroke(r, ui.style().visuals.widgets.inactive.corner_radius,
                             ui.style().interact(resp.hovered, resp.pressed).bg_stroke);
    if (resp.clicked) open = !open;
    if (!open) return resp;
    // Starts from the cached HSVA rather than a fresh conversion. If the user drags saturation to
    // 0, the colour turns grey, yet the chosen hue is found again here on the next pass.
    Hsva hsva = cache.get(color);
    bool changed = false;
    Response popup = popup_below(ctx, id.with("popup"), r, [&](Ui& p) {
        const float w = 275, h = 16;
        changed |= strip(p, id.with("h"), hsva.h, {w, h}, [](Painter& pt, const Rect& rr) {
            for (int i = 0; i < 6; ++i) {
                Hsva a{i / 6.0f, 1, 1, 1};
                // The extra half unit makes neighbouring segments overlap so that no gap shows
                // between them.
                pt.rect_filled({rr.x + rr.width * i / 6, rr.y, rr.width / 6 + 0.5f, rr.height}, {},
                               color_from_hsva(a));
            }
        });
        // Taken after the hue strip has run, so the strips below are painted with the hue just
        // chosen; changes they make themselves appear in their fills on the next pass.
        const Hsva now = hsva;
        changed |= strip(p, id.with("s"), hsva.s, {w, h}, [&](Painter& pt, const Rect& rr) {
            pt.rect_filled(rr, {}, color_from_hsva({now.h, 0.5f, now.v, 1}));
        });
        changed |= strip(p, id.with("v"), hsva.v, {w, h}, [&](Painter& pt, const Rect& rr) {
            pt.rect_filled(rr, {}, color_from_hsva({now.h, now.s, 0.5f, 1}));
        });
        changed |= strip(p, id.with("a"), hsva.a, {w, h}, [&](Painter& pt, const Rect& rr) {
            pt.rect_filled(rr, {}, color_from_hsva({now.h, now.s, now.v, 0.5f}));
        });
        p.label(color_to_hex(color_from_hsva(hsva)));
    });
    if (changed) {
        color = color_from_hsva(hsva);
        resp.changed = true;
    }
    // Must follow the assignment to color, because the entry is keyed by the colour the next pass
    // will look up.
    cache.put(color, hsva);
    // A press outside the popup and the button, or Escape, closes it.
    const InputState& in = ctx.input();
    // Presses on the button are left out: closing on the press would let the click that follows
    // toggle the popup open again.
    bool outside = in.pointer_pressed(PointerButton::Primary) && in.pointer_pos &&
                   !popup.rect.contains(*in.pointer_pos) && !r.contains(*in.pointer_pos);
    if (outside || in.key_pressed(Key::Escape)) open = false;
    return resp;
}

// --- dates -----------------------------------------------------------------------------------

int days_in_month(int year, int month) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // A month outside 1..12 yields 0 days, which also keeps the table index in range.
    if (month < 1 || month > 12) return 0;
    // Century years are leap only when divisible by 400: 2000 has 29 days in February, 1900 has
    // 28.
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : days[month - 1];
}

bool is_valid_date(const Date& d) {
    return d.year >= -9999 && d.year <= 9999 && d.month >= 1 && d.month <= 12 && d.day >= 1 &&
           d.day <= days_in_month(d.year, d.month);
}

int weekday(const Date& d) {
    // Days from civil (proleptic Gregorian), 1970-01-01 a Thursday.
    int y = d.year - (d.month <= 2);
    // Subtracting 399 makes the division round down for negative years: y = -1 gives era -1 and a
    // yoe of 399.
    int era = (y >= 0 ? y : y - 399) / 400;
    int yoe = y - era * 400;
    int doy = (153 * (d.month + (d.month > 2 ? -3 : 9)) + 2) / 5 + d.day - 1;
    int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    long days = long(era) * 146097 + doe - 719468;
    // days % 7 can be as low as -6, so adding 11 keeps the sum positive; 11 is 4 (Thursday) plus
    // 7. For 2000-03-01, days is 11017, 11017 % 7 is 6, and (6 + 11) % 7 = 3, a Wednesday.
    return int(((days % 7) + 11) % 7);  // 0 Sunday
}

Date today() {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday};
}

std::optional<Date> parse_date(std::string_view text, std::string_view format) {
    if (text.size() > 256 || format.size() > 256) return std::nullopt;
    // strptime needs null-terminated strings, which a string_view does not promise.
    std::string t(text), f(format);
    std::tm tm{};
    // These starting values cannot come from a valid date, so a year, month or day that the format
    // did not supply is detected after the call and the text is rejected.
    tm.tm_year = INT32_MIN;
    tm.tm_mon = -1;
    tm.tm_mday = 0;
    tm.tm_wday = -1;
    const char* end = strptime(t.c_str(), f.c_str(), &tm);
    // The whole text has to be consumed; anything left after the format is a failure.
    if (!end || *end != '\0' || tm.tm_year == INT32_MIN || tm.tm_mon < 0 || tm.tm_mday == 0)
        return std::nullopt;
    Date d{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday};
    if (!is_valid_date(d)) return std::nullopt;
    // A weekday in the text must agree with the date: 1970-01-01 labelled as a Friday is refused.
    if (tm.tm_wday >= 0 && tm.tm_wday != weekday(d)) return std::nullopt;
    return d;
}

std::optional<std::string> format_date(const Date& d, std::string_view format) {
    if (!is_valid_date(d) || format.empty() || format.size() > 256) return std::nullopt;
    std::tm tm{};
    tm.tm_year = d.year - 1900;
    tm.tm_mon = d.month - 1;
    tm.tm_mday = d.day;
    tm.tm_wday = weekday(d);
    std::string f(format);
    char buf[1024];
    size_t n = std::strftime(buf, sizeof buf, f.c_str(), &tm);
    // strftime returns 0 when the result does not fit as well as when it is empty, so both end up
    // as no value.
    if (n == 0) return std::nullopt;
    return std::string(buf, n);
}

namespace {
struct CalendarState {
    bool open = false;
    int year = 2000, month = 1;
};
}  // namespace

Response date_picker_button(Ui& ui, Id id, Date& date, std::string_view format) {
    Context& ctx = ui.ctx();
    // Writes back to the caller's variable, so the code below can count on a valid date.
    if (!is_valid_date(date)) date = today();
    auto label = format_date(date, format);
    Response b = ui.button(label ? *label : "?");
    CalendarState& st = ctx.memory().get_temp_or_default<CalendarState>(id.with("calendar"));
    if (b.clicked) {
        st.open = !st.open;
        // Resets the shown month on each toggle, so the calendar opens at the current date and not
        // where it was last left.
        st.year = date.year;
        st.month = date.month;
    }
    if (!st.open) return b;
    bool picked = false;
    Response popup = popup_below(ctx, id.with("calendar_popup"), b.rect, [&](Ui& p) {
        p.horizontal([&](Ui& row) {
            // The && short-circuits, so the month moves only on a click. The year is held to the
            // limits of is_valid_date, which keeps each day offered below a valid date.
            if (row.button("<").clicked && --st.month < 1) {
                st.month = 12;
                st.year = std::max(-9999, st.year - 1);
            }
            row.label(std::to_string(st.year) + "-" + (st.month < 10 ? "0" : "") +
                      std::to_string(st.month));
            if (row.button(">").clicked && ++st.month > 12) {
                st.month = 1;
                st.year = std::min(9999, st.year + 1);
            }
        });
        const float cell = 24;
        // Eight columns hold the week number and seven days; seven rows hold the headings and up
        // to six weeks. A 31-day month starting on a Sunday ends at slot 36, which is row 6.
        Rect grid = p.allocate_space({cell * 8, cell * 7});
        const char* names[] = {"Wk", "Mo", "Tu", "We", "Th", "Fr", "Sa", "Su"};
        for (int c = 0; c < 8; ++c) {
            Ui hc = p.child_ui({grid.x + c * cell, grid.y, cell, cell}, UiLayout::horizontal());
            hc.label(names[c]);
        }
        // Shifts weekday's Sunday-based 0..6 so that Monday is 0 and Sunday is 6.
        int first = (weekday({st.year, st.month, 1}) + 6) % 7;  // Monday first
        int n = days_in_month(st.year, st.month);
        for (int day = 1; day <= n; ++day) {
            // Row 0 and column 0 are taken by the headings and week numbers, hence the + 1. If the
            // month starts on a Wednesday, first is 2 and day 6 has slot 7, so row 2, column 1.
            int slot = first + day - 1, row = slot / 7 + 1, col = slot % 7 + 1;
            Rect rc{grid.x + col * cell, grid.y + row * cell, cell - 2, cell - 2};
            if (col == 1) {
                // ISO week number of this row's Monday.
                Ui wk = p.child_ui({grid.x, rc.y, cell, cell}, UiLayout::horizontal());
                std::tm tm{};
                tm.tm_year = st.year - 1900;
                tm.tm_mon = st.month - 1;
                tm.tm_mday = day;
                tm.tm_wday = weekday({st.year, st.month, day});
                // %V works from the year, weekday and zero-based day of the year, so the last is
                // summed up here. 2 March of a leap year gives 31 + 29 + 1 = 61.
                tm.tm_yday = 0;
                for (int m = 1; m < st.month; ++m)
                    tm.tm_yday += days_in_month(st.year, m);
                tm.tm_yday += day - 1;
                char buf[8];
                std::strftime(buf, sizeof buf, "%V", &tm);
                wk.label(buf);
            }
            Id did = id.with("day").with(uint64_t(day));
            Response dr = p.interact(rc, did, Sense::Click);
            bool selected = Date{st.year, st.month, day} == date;
            const WidgetVisuals& v = p.style().interact(dr.hovered, dr.pressed);
            // Selection wins over the weekend tint, and hover or press affects the fill only of
            // the remaining weekdays.
            Color32 fill = selected   ? p.style().visuals.selection_bg
                           : col >= 6 ? p.style().visuals.faint_bg_color
                                      : v.weak_bg_fill;
            p.painter().rect_filled(rc, v.corner_radius, fill);
            Ui dl = p.child_ui(rc.expand(-3), UiLayout::horizontal());
            dl.label(std::to_string(day));
            if (dr.clicked) {
                date = {st.year, st.month, day};
                picked = true;
            }
        }
    });
    const InputState& in = ctx.input();
    bool outside = in.pointer_pressed(PointerButton::Primary) && in.pointer_pos &&
                   !popup.rect.contains(*in.pointer_pos) && !b.rect.contains(*in.pointer_pos);
    if (picked || outside || in.key_pressed(Key::Escape)) st.open = false;
    // Reports only a day picked in the calendar, including a pick of the date already set.
    b.changed = picked;
    return b;
}

// --- scene -----------------------------------------------------------------------------------

SceneOutput scene(Ui& ui, Id id, const SceneOptions& opt, const std::function<void(Ui&)>& body) {
    SceneOutput out;
    Context& ctx = ui.ctx();
    float zmin = clamp_finite(opt.min_zoom, 1.0e-3f, 1.0e3f, 0.25f),
          zmax = clamp_finite(opt.max_zoom, 1.0e-3f, 1.0e3f, 4);
    // std::clamp requires its lower bound not to exceed the upper one.
    if (zmin > zmax) std::swap(zmin, zmax);
    Rect area = ui.available_rect();
    // The visible part of the scene, in scene coordinates. It is a reference into memory, so
    // assigning to it stores the view for the next pass; an all-default Rect means no view exists
    // yet.
    Rect& sr = ctx.memory().get_temp_or_default<Rect>(id.with("scene_rect"));
    bool unset = sr == Rect{};
    // The initial options apply only while no view is stored. Without them, the view stays unset
    // and is fitted to the content further down.
    if (unset && (opt.initial_zoom || opt.initial_pan)) {
        float z = opt.initial_zoom && *opt.initial_zoom > 0
                      ? std::clamp(*opt.initial_zoom, zmin, zmax)
                      : 1.0f;
        Vec2 pan = opt.initial_pan ? *opt.initial_pan : Vec2{};
        sr = {clamp_finite(pan.x, -1.0e7f, 1.0e7f, 0), clamp_finite(pan.y, -1.0e7f, 1.0e7f, 0),
              area.width / z, area.height / z};
        unset = false;
    }
    bool valid = !unset && sr.width > 0 && std::isfinite(sr.width) && std::isfinite(sr.x) &&
                 std::isfinite(sr.y);
    // Zoom follows from the widths alone: an 800 wide area showing 400 scene units has zoom 2.
    // When the area is resized, the same scene width stays visible as long as the limits allow it.
    float zoom = valid ? std::clamp(area.width / sr.width, zmin, zmax) : 1.0f;
    Vec2 origin = valid ? sr.min() : Vec2{};

    Response resp = ui.interact(area, id.with("scene_area"), Sense::Click | Sense::Drag);
    bool changed = false;
    if (valid) {
        if (resp.dragged && (resp.drag_delta.x != 0 || resp.drag_delta.y != 0)) {
            // Screen distances are divided by zoom to get scene units: dragging 20 to the right at
            // zoom 2 moves origin 10 to the left, so the content follows the pointer.
            origin = origin - resp.drag_delta * (1 / zoom);
            changed = true;
        }
        const InputState& in = ctx.input();
        if (in.pointer_pos && area.contains(*in.pointer_pos) &&
            ctx.layer_at(*in.pointer_pos) != std::nullopt) {
            if (in.zoom_factor != 1) {
                float nz = std::clamp(zoom * in.zoom_factor, zmin, zmax);
                // Keep the scene point under the pointer where it is.
                Vec2 local = (*in.pointer_pos - area.min()) * (1 / zoom) + origin;
                // With the pointer 100 from the area's corner, origin 0 and zoom going from 1 to
                // 2, local is 100 and origin becomes 100 - 50 = 50; the point is then at (100 -
                // 50) * 2 = 100 again.
                origin = local - (*in.pointer_pos - area.min()) * (1 / nz);
                changed |= nz != zoom;
                zoom = nz;
            }
            // Runs after the zoom step, so scrolling in the same pass uses the new zoom.
            if (in.scroll_delta.x != 0 || in.scroll_delta.y != 0) {
                origin = origin - in.scroll_delta * (1 / zoom);
                changed = true;
            }
        }
    }
    LayerId layer{ui.layer().order, id.with("scene_layer")};
    // Maps the scene point origin onto the area's top left corner. With corner 10, origin 50 and
    // zoom 2 the offset is -90, and 50 * 2 - 90 = 10.
    ctx.set_layer_transform(layer, zoom, area.min() - origin * zoom);
    Ui content(ctx, layer, id.with("scene_content"), {origin.x, origin.y, 1.0e6f, 1.0e6f});
    content.set_clip_rect(ui.clip_rect().intersect(area));
    body(content);
    if (!valid) {
        // Fit the view to what was drawn, within the zoom range.
        Rect b = content.min_rect();
        // The smaller ratio makes both dimensions fit: 400 x 100 content in an 800 x 600 area
        // gives min(2, 6) = 2, if the limits allow it. Empty content falls back to 1.
        float z =
            b.width > 0 && b.height > 0
                ? std::clamp(std::min(area.width / b.width, area.height / b.height), zmin, zmax)
                : 1;
        sr = {b.x, b.y, area.width / z, area.height / z};
        zoom = z;
        // This pass was drawn before the fit was known, so another one is needed to show it.
        ctx.request_repaint();
    } else {
        sr = {origin.x, origin.y, area.width / zoom, area.height / zoom};
    }
    ui.allocate_rect(area, Sense::Hover);
    out.response = resp;
    out.scene_rect = sr;
    out.zoom = sr.width > 0 ? area.width / sr.width : 1;
    out.transform_changed = changed;
    return out;
}

}  // namespace gui
