// Luau drawing lists into canvas commands. Lenient by design: an element that cannot be built
// is dropped and the rest still paints, and every problem is logged once, naming the element
// and what its kind accepts, so that a script author can find the wrong line.

#include "vorn_scripting/ui/ui_decode.hpp"

#include "lua_fields.hpp"

#include "vorn_scripting/cstr.hpp"

#include <luau/api.hpp>
#include <vorn_log/log.hpp>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <span>
#include <unordered_set>

namespace vorn::scripting::ui {

namespace up = ui_protocol;

namespace {

// Sorts the accepted fields by the shape a script gives them. A list such as `points` or `colors`
// is Table, while a single `{ x, y }` is Point.
enum class FieldType : std::uint8_t { Point, Number, String, Table };

// One field that a kind accepts, as the diagnostics see it. check_element works from these rows,
// while build_command reads the fields by its own hard-coded names, so adding or renaming a field
// means changing both.
struct Field {
    const char* name;
    FieldType type;
    const char* description;
    // Must agree with build_command: a field it cannot do without belongs here as true. Otherwise
    // leaving the field out gives the author the general "skipped" text instead of one naming the
    // field.
    bool required;
};

constexpr const char* kPointText =
    "Point as `{ x, y }`, each component a number (pixels) or an `\"N%\"` string (percent of "
    "the canvas's resolved axis extent).";
constexpr const char* kColourText =
    "CSS color \u2014 `#rgb` / `#rrggbb` / `#rrggbbaa` (alpha LAST) / `rgba(r, g, b, a)` / a "
    "named color.";
constexpr const char* kWidthText = "Stroke width in pixels (default 1).";
constexpr const char* kPointsText = "Array of points, each `{ x, y }` in pixels or `\"N%\"`.";
constexpr const char* kFillText =
    "Fill color. A shape with neither `fill` nor `stroke` paints nothing.";
constexpr const char* kStrokeText =
    "Outline color. A shape with neither `fill` nor `stroke` paints nothing.";

// Row order is the order in which the accepted fields are listed to the author; this table reads
// as "a, b, color, width?".
constexpr Field kLine[] = {{"a", FieldType::Point, kPointText, true},
                           {"b", FieldType::Point, kPointText, true},
                           {"color", FieldType::String, kColourText, true},
                           {"width", FieldType::Number, kWidthText, false}};
constexpr Field kBezier[] = {{"p0", FieldType::Point, kPointText, true},
                             {"p1", FieldType::Point, "First control point.", true},
                             {"p2", FieldType::Point, "Second control point.", true},
                             {"p3", FieldType::Point, kPointText, true},
                             {"color", FieldType::String, kColourText, true},
                             {"width", FieldType::Number, kWidthText, false}};
constexpr Field kPolyline[] = {{"points", FieldType::Table, kPointsText, true},
                               {"color", FieldType::String, kColourText, true},
                               {"width", FieldType::Number, kWidthText, false}};
constexpr Field kRect[] = {
    {"min", FieldType::Point, "Top-left corner.", true},
    {"max", FieldType::Point, "Bottom-right corner.", true},
    {"fill", FieldType::String, kFillText, false},
    {"stroke", FieldType::String, kStrokeText, false},
    {"width", FieldType::Number, kWidthText, false},
    {"rounding", FieldType::Number, "Corner radius in pixels (default 0).", false}};
constexpr Field kCircle[] = {{"center", FieldType::Point, kPointText, true},
                             {"radius", FieldType::Number, "Radius in pixels.", true},
                             {"fill", FieldType::String, kFillText, false},
                             {"stroke", FieldType::String, kStrokeText, false},
                             {"width", FieldType::Number, kWidthText, false}};
constexpr Field kText[] = {
    {"pos", FieldType::Point, "Anchor point, interpreted per `align`.", true},
    {"text", FieldType::String, "String to draw.", true},
    {"color", FieldType::String, kColourText, true},
    {"fontSize", FieldType::Number, "Font size in points (default 12).", false},
    {"font", FieldType::String, "Named font family.", false},
    {"align", FieldType::String,
     "Which anchor of the text box `pos` names: `left_top` / `center_center` / `right_bottom` "
     "and the rest of the cross-product, snake_case or camelCase. Defaults to `left_top`.",
     false}};
constexpr Field kPolygon[] = {{"points", FieldType::Table, kPointsText, true},
                              {"fill", FieldType::String, kFillText, false},
                              {"stroke", FieldType::String, kStrokeText, false},
                              {"width", FieldType::Number, kWidthText, false}};
constexpr Field kGradientPolyline[] = {
    {"points", FieldType::Table, kPointsText, true},
    {"colors", FieldType::Table, "One color per point \u2014 the same length as `points`.", true},
    {"width", FieldType::Number, kWidthText, false}};

// A kind's script name and its fields. Both members are views, so they must refer to storage that
// outlives kKinds, as the literals and constexpr arrays here do.
struct Kind {
    std::string_view name;
    std::span<const Field> fields;
};

// In the order messages list them.
const std::array<Kind, 8> kKinds{{{"line", kLine},
                                  {"bezier", kBezier},
                                  {"polyline", kPolyline},
                                  {"rect", kRect},
                                  {"circle", kCircle},
                                  {"text", kText},
                                  {"polygon", kPolygon},
                                  {"gradientPolyline", kGradientPolyline}}};

// The match is exact and case-sensitive. The result points into kKinds, so it stays valid and must
// not be freed; null means the kind is unknown.
const Kind* kind_named(std::string_view name) {
    for (const Kind& k : kKinds)
        if (k.name == name) return &k;
    return nullptr;
}

std::string kind_names() {
    std::string out;
    for (const Kind& k : kKinds) {
        if (!out.empty()) out += ", ";
        out += k.name;
    }
    return out;
}

// Reads the value on top of the stack and leaves it there for the caller to pop. The type is
// tested first because lua_tolstring also accepts numbers and rewrites the stack slot as a string;
// with the test, `color = 5` counts as no string.
std::optional<std::string> top_text(lua_State* L) {
    if (lua_type(L, -1) != LUA_TSTRING) return std::nullopt;
    size_t len = 0;
    const char* s = lua_tolstring(L, -1, &len);
    return capped_ui_text(std::string_view(s, len));
}

// An absent field and one of another type both come back empty. Callers that need to tell them
// apart rely on check_element, which looks for nil.
std::optional<std::string> string_field(lua_State* L, int table, const char* key) {
    lua_getfield(L, table, key);
    auto out = top_text(L);
    lua_pop(L, 1);
    return out;
}

// One component: a number is pixels, "N%" a percentage; anything else is pixel 0.
up::CanvasCoord coord_at(lua_State* L, int table, int i) {
    lua_rawgeti(L, table, i);
    up::CanvasCoord out = up::CanvasCoord::px(0);
    if (lua_type(L, -1) == LUA_TNUMBER) {
        out = up::CanvasCoord::px(static_cast<float>(lua_tonumber(L, -1)));
    } else if (lua_type(L, -1) == LUA_TSTRING) {
        size_t len = 0;
        const char* s = lua_tolstring(L, -1, &len);
        std::string_view text(s, len);
        // The percent sign must be the very last byte: "50" and "50% " both stay pixel 0.
        if (is_valid_utf8(text) && !text.empty() && text.back() == '%') {
            text.remove_suffix(1);
            const auto space = [](char c) {
                return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
            };
            // from_chars neither skips leading blanks nor ignores trailing ones in the full-length
            // test below, so both ends are trimmed first. " +12.5 %" loses its sign to become "
            // +12.5 ", then "+12.5", then "12.5", and ends as percent(12.5).
            while (!text.empty() && space(text.front()))
                text.remove_prefix(1);
            while (!text.empty() && space(text.back()))
                text.remove_suffix(1);
            // from_chars accepts a leading minus but not a plus.
            if (!text.empty() && text.front() == '+') text.remove_prefix(1);
            float value = 0;
            // The parse has to consume the whole text: "12abc%" stops after two characters and
            // remains pixel 0. A lone "%" leaves nothing to parse and an out-of-range number sets
            // an error, with the same result.
            const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
            // Infinite or NaN percentages would place nothing anywhere: they are pixel 0.
            if (ec == std::errc() && end == text.data() + text.size() && !text.empty() &&
                std::isfinite(value))
                out = up::CanvasCoord::percent(value);
        }
    }
    lua_pop(L, 1);
    return out;
}

// Only the outer shape can fail. `{ 10 }` has one entry and `{ x = 1, y = 2 }` has length 0, so
// neither is a point, but `{ 10, true }` becomes (10, 0) because coord_at turns a bad component
// into pixel 0. Entries past the second are ignored.
std::optional<up::CanvasPoint> point_at(lua_State* L, int index) {
    index = lua_absindex(L, index);
    if (lua_type(L, index) != LUA_TTABLE || lua_objlen(L, index) < 2) return std::nullopt;
    return up::CanvasPoint{coord_at(L, index, 1), coord_at(L, index, 2)};
}

}  // namespace

// Leaves the stack as it found it. A missing field is pushed as nil, which point_at rejects, so
// missing and malformed points both return empty.
std::optional<up::CanvasPoint> read_canvas_point_field(lua_State* L, int table, const char* name) {
    table = lua_absindex(L, table);
    lua_getfield(L, table, name);
    auto out = point_at(L, -1);
    lua_pop(L, 1);
    return out;
}

// Entries that are not points are dropped and the rest keep their order: `{ {0,0}, 5, {10,10} }`
// yields two points. The result is never an empty vector; a missing field, a non-table or a list
// with no usable point gives nullopt.
std::optional<std::vector<up::CanvasPoint>> read_canvas_points(lua_State* L, int table) {
    table = lua_absindex(L, table);
    lua_getfield(L, table, "points");
    std::vector<up::CanvasPoint> points;
    if (lua_type(L, -1) == LUA_TTABLE) {
        const int list = lua_gettop(L);
        const int n = lua_objlen(L, list);
        for (int i = 1; i <= n; ++i) {
            lua_rawgeti(L, list, i);
            if (auto p = point_at(L, -1)) points.push_back(*p);
            lua_pop(L, 1);
        }
    }
    lua_pop(L, 1);
    if (points.empty()) return std::nullopt;
    return points;
}

// The texts name the element's position, so one long list of bad elements would otherwise be
// kept, and logged, element by element for the life of the thread.
constexpr std::size_t max_canvas_warnings = 1024;

void warn_canvas_once(const std::string& message) {
    // Runs on every call, ahead of the early return, so repeated and suppressed problems are noted
    // as well.
    note_decode_remark();
    thread_local std::unordered_set<std::string> warned;
    // The size test comes before the insert, so the set stops growing at the limit. Being
    // thread_local it needs no lock, but the same text can be logged once on each thread.
    if (warned.size() >= max_canvas_warnings || !warned.insert(message).second) return;
    VORN_WARN("[ui.canvas] {}", message);
    // True just once per thread, straight after the message that fills the set; later calls return
    // above.
    if (warned.size() == max_canvas_warnings)
        VORN_WARN("[ui.canvas] {} canvas problems reported; further ones are not logged",
                  max_canvas_warnings);
}

namespace {

// Follows the same rule as read_canvas_points: entries that are not strings are dropped, and a
// list with none left counts as absent. The strings are not checked to be colors here.
std::optional<std::vector<std::string>> colour_list(lua_State* L, int table) {
    lua_getfield(L, table, "colors");
    std::optional<std::vector<std::string>> out;
    if (lua_type(L, -1) == LUA_TTABLE) {
        const int list = lua_gettop(L);
        std::vector<std::string> colours;
        const int n = lua_objlen(L, list);
        for (int i = 1; i <= n; ++i) {
            lua_rawgeti(L, list, i);
            if (auto text = top_text(L)) colours.push_back(std::move(*text));
            lua_pop(L, 1);
        }
        if (!colours.empty()) out = std::move(colours);
    }
    lua_pop(L, 1);
    return out;
}

// The command the element at `t` describes, or none when a required field fails.
std::optional<up::CanvasCommand> build_command(lua_State* L, int t, std::string_view kind) {
    namespace cv = up::canvas;
    auto point = [&](const char* name) { return read_canvas_point_field(L, t, name); };
    // Each branch reads its required fields in turn and gives up at the first that fails. Optional
    // fields are handed on as optionals, so a missing `width` stays empty and the default named in
    // its description is not filled in here.
    if (kind == "line") {
        auto a = point("a");
        if (!a) return std::nullopt;
        auto b = point("b");
        if (!b) return std::nullopt;
        auto color = string_field(L, t, "color");
        if (!color) return std::nullopt;
        return cv::Line{*a, *b, std::move(*color), number_field(L, t, "width")};
    }
    if (kind == "bezier") {
        std::array<up::CanvasPoint, 4> p;
        const char* names[] = {"p0", "p1", "p2", "p3"};
        for (int i = 0; i < 4; ++i) {
            auto read = point(names[i]);
            if (!read) return std::nullopt;
            p[i] = *read;
        }
        auto color = string_field(L, t, "color");
        if (!color) return std::nullopt;
        return cv::Bezier{p[0], p[1], p[2], p[3], std::move(*color), number_field(L, t, "width")};
    }
    if (kind == "polyline") {
        auto points = read_canvas_points(L, t);
        if (!points) return std::nullopt;
        auto color = string_field(L, t, "color");
        if (!color) return std::nullopt;
        return cv::Polyline{std::move(*points), std::move(*color), number_field(L, t, "width")};
    }
    // Both `fill` and `stroke` may be empty; the command is still built, and no problem is
    // reported for it.
    if (kind == "rect") {
        auto min = point("min");
        if (!min) return std::nullopt;
        auto max = point("max");
        if (!max) return std::nullopt;
        return cv::Rect{*min,
                        *max,
                        string_field(L, t, "fill"),
                        string_field(L, t, "stroke"),
                        number_field(L, t, "width"),
                        number_field(L, t, "rounding")};
    }
    if (kind == "circle") {
        auto center = point("center");
        if (!center) return std::nullopt;
        auto radius = number_field(L, t, "radius");
        // Tests whether a number was read, not its value.
        if (!radius) return std::nullopt;
        return cv::Circle{*center, *radius, string_field(L, t, "fill"),
                          string_field(L, t, "stroke"), number_field(L, t, "width")};
    }
    // `align` and `font` travel on as plain text; an unknown anchor name is not noticed at this
    // stage.
    if (kind == "text") {
        auto pos = point("pos");
        if (!pos) return std::nullopt;
        auto text = string_field(L, t, "text");
        if (!text) return std::nullopt;
        auto color = string_field(L, t, "color");
        if (!color) return std::nullopt;
        return cv::Text{*pos,
                        std::move(*text),
                        std::move(*color),
                        number_field(L, t, "fontSize"),
                        string_field(L, t, "font"),
                        string_field(L, t, "align")};
    }
    if (kind == "polygon") {
        auto points = read_canvas_points(L, t);
        if (!points) return std::nullopt;
        return cv::Polygon{std::move(*points), string_field(L, t, "fill"),
                           string_field(L, t, "stroke"), number_field(L, t, "width")};
    }
    if (kind == "gradientPolyline") {
        auto points = read_canvas_points(L, t);
        if (!points) return std::nullopt;
        auto colours = colour_list(L, t);
        // The sizes compared are those left after both readers have dropped unusable entries.
        // Three colors for two points drop the element; as both fields are present,
        // decode_canvas_commands reports it with its general "skipped" text.
        if (!colours || colours->size() != points->size()) return std::nullopt;
        return cv::GradientPolyline{std::move(*points), std::move(*colours),
                                    number_field(L, t, "width")};
    }
    // Reached for a kind that matches no branch. check_element supplies the message in that case.
    return std::nullopt;
}

// What is wrong with the element at `t`, as texts for the author.
std::vector<std::string> check_element(lua_State* L, int t,
                                       const std::optional<std::string>& name) {
    std::vector<std::string> problems;
    // Also covers a `kind` that is not a string. This case and an unknown kind return at once,
    // since without a table of fields nothing further can be checked.
    if (!name) {
        problems.push_back("a command has no `kind` \u2014 expected one of " + kind_names());
        return problems;
    }
    const Kind* kind = kind_named(*name);
    if (!kind) {
        problems.push_back(fmt::format("unknown command kind '{}' \u2014 expected one of {}", *name,
                                       kind_names()));
        return problems;
    }
    // Optional fields carry a question mark, so a rect reads "min, max, fill?, stroke?, width?,
    // rounding?".
    std::string accepted;
    for (const Field& f : kind->fields) {
        if (!accepted.empty()) accepted += ", ";
        accepted += f.name;
        if (!f.required) accepted += "?";
    }
    // The nil key starts the traversal. Each step leaves the key at -2 and the value at -1;
    // popping just the value keeps the key for the next lua_next, which removes it itself at the
    // end. `t` must be an absolute index, because these pushes would shift a relative one.
    lua_pushnil(L);
    while (lua_next(L, t) != 0) {
        // Calling lua_tolstring on a numeric key would convert it in place and confuse lua_next.
        // Numeric keys are therefore passed over without a message.
        if (lua_type(L, -2) == LUA_TSTRING) {
            size_t len = 0;
            const char* s = lua_tolstring(L, -2, &len);
            const std::string key = capped_ui_text(std::string_view(s, len));
            // `kind` is valid on every element but appears in none of the field tables.
            bool known = key == "kind";
            for (const Field& f : kind->fields)
                known = known || key == f.name;
            if (!known)
                problems.push_back(
                    fmt::format("'{}' command has no field '{}' \u2014 it accepts {}", kind->name,
                                key, accepted));
        }
        lua_pop(L, 1);
    }
    for (const Field& f : kind->fields) {
        if (!f.required) continue;
        lua_getfield(L, t, f.name);
        // Only nil counts as missing. With `a = 5` on a line nothing is added here, yet
        // build_command fails, and that combination is what the "skipped" message covers.
        if (lua_isnil(L, -1))
            problems.push_back(fmt::format("'{}' command is missing required field '{}' ({})",
                                           kind->name, f.name, f.description));
        lua_pop(L, 1);
    }
    return problems;
}

}  // namespace

// Expects the list on top of the stack and leaves it there. Nullopt means the list could not be
// read at all: too deep, not a table, or no stack room. An empty vector means it was read but gave
// no commands.
std::optional<std::vector<up::CanvasCommand>> decode_canvas_commands(lua_State* L,
                                                                     std::uint32_t depth) {
    if (depth > max_widget_depth) return std::nullopt;
    if (lua_type(L, -1) != LUA_TTABLE) return std::nullopt;
    // The deepest reads hold four values above the list: an element, its `points` table, one point
    // and one component. Code that nests further must keep within this reserve or raise it.
    if (!lua_checkstack(L, 8)) return std::nullopt;
    const int list = lua_gettop(L);
    std::vector<up::CanvasCommand> out;
    // A paint list counts against the same node limit as a widget tree.
    const int length = lua_objlen(L, list);
    const int n = std::min(length, static_cast<int>(max_widget_nodes));
    if (length > n)
        warn_canvas_once(
            fmt::format("commands: {} elements; only the first {} are painted", length, n));
    for (int i = 1; i <= n; ++i) {
        lua_rawgeti(L, list, i);
        // An absolute index, which check_element needs while it iterates with keys and values on
        // the stack.
        const int element = lua_gettop(L);
        if (lua_type(L, element) != LUA_TTABLE) {
            warn_canvas_once(fmt::format("commands[{}]: expected a table with a `kind` field", i));
            lua_pop(L, 1);
            continue;
        }
        const std::optional<std::string> kind = string_field(L, element, "kind");
        std::optional<up::CanvasCommand> command;
        if (kind) command = build_command(L, element, *kind);
        // Runs whether or not the build succeeded, so a line with an extra unknown field is both
        // painted and reported.
        const std::vector<std::string> problems = check_element(L, element, kind);
        for (const std::string& problem : problems)
            warn_canvas_once(fmt::format("commands[{}]: {}", i, problem));
        // Dropped elements leave no gap in `out`, so positions there can differ from the script's.
        // Messages use `i`, the script's own index counted from 1.
        if (command)
            out.push_back(std::move(*command));
        else if (problems.empty())
            warn_canvas_once(fmt::format(
                "commands[{}]: skipped \u2014 a field is present but does not hold the shape its "
                "kind expects",
                i));
        lua_pop(L, 1);
    }
    return out;
}

}  // namespace vorn::scripting::ui
