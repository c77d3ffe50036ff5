/*
 * Checks a widget tree for mistakes and appends an issue for each one found, leaving the tree
 * unchanged and going on after the first. validate_widget walks the tree from parent to children
 * and hands each widget to validate_one, whose tests run in a fixed order. They share a Context
 * that knows the widget, its path and the issue list. Suggestions come from the edit distance
 * between the text found and lists of known names. parse_shortcut can be used alone; it returns a
 * shortcut or an error text, which the validator turns into an issue.
 */
#include "vorn_ui_protocol/validation.hpp"

#include "vorn_ui_protocol/colors.hpp"
#include "vorn_ui_protocol/props.hpp"
#include "vorn_ui_protocol/shapes.hpp"
#include "vorn_ui_protocol/transform.hpp"

#include "text_util.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <unordered_set>

namespace vorn::ui_protocol {

namespace {

using K = WidgetKindTag;

// A widget of one of these kinds is an error as soon as it has a parent.
constexpr std::array<K, 10> root_only_kinds{
    K::Modal,      K::Window,       K::TopPanel, K::BottomPanel, K::LeftPanel,
    K::RightPanel, K::CentralPanel, K::Anchor,   K::Area,        K::DockArea};

// The kinds accepted directly under an Anchor; any other child there is an error.
constexpr std::array<K, 7> anchor_children{K::Horizontal, K::Vertical,   K::Grid, K::Split,
                                           K::Panel,      K::ScrollArea, K::Area};

// A prop with one of these names is reported as misplaced, unless the widget's schema documents it
// as a prop. The size must match the list: with too few names, the array would be filled up with
// empty ones.
constexpr std::array<std::string_view, 57> style_keys{"background",
                                                      "backgroundHover",
                                                      "backgroundActive",
                                                      "color",
                                                      "colorHover",
                                                      "borderColor",
                                                      "borderWidth",
                                                      "borderRadius",
                                                      "borderStyle",
                                                      "borderLight",
                                                      "borderDark",
                                                      "focusOutlineColor",
                                                      "focusOutlineWidth",
                                                      "focusOutlineCornerRadius",
                                                      "padding",
                                                      "margin",
                                                      "marginTop",
                                                      "marginRight",
                                                      "marginBottom",
                                                      "marginLeft",
                                                      "width",
                                                      "height",
                                                      "minWidth",
                                                      "minHeight",
                                                      "maxWidth",
                                                      "maxHeight",
                                                      "overflow",
                                                      "fontSize",
                                                      "fontFamily",
                                                      "fontWeight",
                                                      "textDecoration",
                                                      "textAlign",
                                                      "gap",
                                                      "align",
                                                      "justify",
                                                      "flex",
                                                      "flexGrow",
                                                      "flexShrink",
                                                      "flexBasis",
                                                      "position",
                                                      "left",
                                                      "top",
                                                      "right",
                                                      "bottom",
                                                      "shadow",
                                                      "elevation",
                                                      "backgroundImage",
                                                      "backgroundFit",
                                                      "backgroundSlice",
                                                      "gradient",
                                                      "backgroundShader",
                                                      "iconColor",
                                                      "suffixColor",
                                                      "suffixSize",
                                                      "backgroundColor",
                                                      "alignItems",
                                                      "justifyContent"};

// Keys that are accepted among the props of any widget type, whether or not its schema lists them.
constexpr std::array<std::string_view, 15> allowed_keys{
    "type",    "id",         "props", "children", "style", "classes", "class",  "visible",
    "enabled", "rawTypeStr", "paint", "role",     "tag",   "onKey",   "onClick"};

// The order here is the order in which the names appear in the message about area roots.
constexpr std::array<std::string_view, 5> position_keys{"position", "left", "top", "right",
                                                        "bottom"};

// Used only to find a suggestion. Whether an anchor is valid is decided by parse_anchor_position,
// so a change here does not alter what is accepted.
constexpr std::array<std::string_view, 9> anchor_names{"TopLeft",    "TopCenter",    "TopRight",
                                                       "LeftCenter", "Center",       "RightCenter",
                                                       "BottomLeft", "BottomCenter", "BottomRight"};

// Style keys whose value, when present, must convert to a colour. A key missing from this list is
// not checked as a colour.
constexpr std::array<std::string_view, 13> color_keys{
    "background", "backgroundColor", "backgroundHover", "backgroundActive", "color",
    "colorHover", "borderColor",     "border_color",    "trackColor",       "fillColor",
    "capColor",   "knobColor",       "shadowColor"};

// Candidates for suggestions only. A shortcut such as "Ctrl+K" is valid without being listed,
// because parse_shortcut decides.
constexpr std::array<std::string_view, 37> common_shortcuts{
    "Ctrl+S", "Ctrl+Z", "Ctrl+Y",       "Ctrl+A",       "Ctrl+C",       "Ctrl+V",    "Ctrl+X",
    "Ctrl+F", "Ctrl+N", "Ctrl+O",       "Ctrl+W",       "Ctrl+P",       "Cmd+S",     "Cmd+Z",
    "Cmd+A",  "Cmd+P",  "Ctrl+Shift+S", "Ctrl+Shift+Z", "Ctrl+Shift+P", "Alt+Enter", "Alt+F4",
    "F1",     "F2",     "F3",           "F4",           "F5",           "F6",        "F7",
    "F8",     "F9",     "F10",          "F11",          "F12",          "Escape",    "Enter",
    "Tab",    "Space"};

// A linear search by exact, case-sensitive equality. It also compares a std::string key with
// string_view entries without copying.
template <typename Range, typename T>
bool contains(const Range& range, const T& value) {
    return std::find(std::begin(range), std::end(range), value) != std::end(range);
}

// Names the prop that a kind cannot do without. The caller tests only that the key exists, so a
// value of the wrong type or an empty text passes this check.
std::optional<std::string_view> required_prop(K kind) {
    switch (kind) {
        case K::Image:
            return "src";
        case K::Viewport:
            return "renderTarget";
        case K::Terminal:
            return "terminalId";
        case K::Slider:
            return "value";
        case K::Checkbox:
            return "checked";
        case K::TextInput:
            return "text";
        case K::Collapsible:
            return "open";
        default:
            return std::nullopt;
    }
}

// Suggests the candidate with the fewest edits. The limit itself is excluded, so 4 allows at most
// three edits: "Ctl+S" is one edit from "Ctrl+S" and gets that suggestion. An empty candidate list
// gives no suggestion.
template <typename Candidates>
std::optional<std::string> nearest(std::string_view text, const Candidates& candidates,
                                   std::size_t limit) {
    std::optional<std::string_view> best;
    std::size_t best_distance = std::numeric_limits<std::size_t>::max();
    for (const auto& candidate : candidates) {
        auto d = levenshtein_distance(text, candidate);
        // The strict comparison keeps the earlier candidate on a tie, so the order of the lists
        // matters.
        if (d < best_distance) {
            best_distance = d;
            best = candidate;
        }
    }
    if (!best || best_distance >= limit) return std::nullopt;
    return "did you mean '" + std::string(*best) + "'?";
}

// Shortest decimal that reads back as the same float, never with an exponent.
std::string format_number(float value) {
    char buffer[64];
    // Fixed notation can grow long; the largest float takes 39 digits, which the buffer holds.
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    return ec == std::errc() ? std::string(buffer, end) : std::string("0");
}

// Describes a value that is no colour, for use inside a message. The caller handles strings
// itself, since it quotes their text. A pair of 1 and 2 reads "a 2-element array [1, 2]", followed
// by the hint about four components.
std::string describe_value(const StyleValue& value) {
    if (const auto* n = std::get_if<float>(&value)) return "the number " + format_number(*n);
    if (const auto* v = std::get_if<StyleVec2>(&value))
        return "a 2-element array [" + format_number((*v)[0]) + ", " + format_number((*v)[1]) +
               "] (a color needs 4: {r, g, b, a})";
    if (const auto* b = std::get_if<bool>(&value))
        return std::string("the boolean ") + (*b ? "true" : "false");
    return "a shadow";
}

// Plain comparisons do not depend on the locale, and a UTF-8 byte that is negative as a char
// simply fails them.
bool is_hex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool equals_ff(std::string_view two) {
    return two.size() == 2 && (two[0] == 'f' || two[0] == 'F') && (two[1] == 'f' || two[1] == 'F');
}

// Bundles what an issue needs, so that a test supplies only its code, severity and text. The
// widget, the views and the issue list belong to the caller and must outlive the Context; the type
// is an owned copy.
struct Context {
    const Widget& widget;
    std::string_view path;
    std::string_view screen;
    std::string type;
    std::vector<ValidationIssue>& issues;

    // at_path replaces the widget's path when the fault lies deeper, as with a single canvas
    // command.
    void add(std::string code, ValidationSeverity severity, std::string message,
             std::optional<std::string> suggestion = std::nullopt,
             std::optional<std::string> at_path = std::nullopt) {
        // The fields are filled by position, and several are strings, so two swapped arguments
        // would still compile. The views are copied into owned strings because issues outlive the
        // walk.
        issues.push_back(ValidationIssue{
            std::string(screen), widget.id, at_path ? *at_path : std::string(path), type,
            std::move(message), std::move(suggestion), std::move(code), severity});
    }
};

void check_canvas_color(Context& ctx, const std::string& command_path, const std::string& label,
                        std::string_view color) {
    // Only the test uses the trimmed text; the messages quote the colour as written. Empty text
    // and "transparent" in any letter case return before the parser is asked.
    auto trimmed = trim_style_text(color);
    if (trimmed.empty()) return;
    if (strings::ascii_lower(trimmed) == "transparent") return;
    if (!parse_css_color(trimmed)) {
        ctx.add("canvas-color-parse-fail", ValidationSeverity::Error,
                "canvas command " + label + "='" + std::string(color) +
                    "' is not a recognised color (expected #RGB / #RRGGBB / #RRGGBBAA / rgb(...) "
                    "/ rgba(...)). The renderer paints this as fully transparent.",
                std::nullopt, command_path);
        return;
    }
    // From here on only '#' plus eight hex digits matters, nine characters in all. Other forms
    // have parsed and need no second look.
    if (trimmed.size() != 9 || trimmed[0] != '#' ||
        !std::all_of(trimmed.begin() + 1, trimmed.end(), is_hex))
        return;
    auto digits = trimmed.substr(1);
    // A last byte of FF with a first byte other than FF suggests that alpha was put first.
    // "#801122FF" is reported with the suggestion "#1122FF80", while "#FF0000FF" passes. It is a
    // guess about a colour that does parse, hence a warning and not an error.
    if (!equals_ff(digits.substr(6, 2)) || equals_ff(digits.substr(0, 2))) return;
    std::string first(digits.substr(0, 2));
    ctx.add(
        "canvas-color-likely-misordered-alpha", ValidationSeverity::Warning,
        "canvas command " + label + "='" + std::string(color) +
            "' looks like #AARRGGBB (alpha-first) but the parser reads 8-digit hex as "
            "#RRGGBBAA. The trailing 'FF' is being used as alpha \u2192 fully opaque; the "
            "leading '" +
            first +
            "' byte is being used as red. Reorder to #RRGGBBAA (alpha last) or use rgba(r, "
            "g, b, a) for unambiguous alpha.",
        "did you mean '#" + std::string(digits.substr(2)) + first + "'? (alpha moved to the end)",
        command_path);
}

void check_canvas(Context& ctx, std::string_view prop) {
    // A null result means there is no canvas to check under this prop, so the function can be
    // called for both prop names on any widget.
    const auto* spec = widget_prop_table(ctx.widget.props, prop);
    if (!spec) return;
    for (std::size_t i = 0; i < spec->commands.size(); ++i) {
        // The index counts from zero, so the third command under paint gets the widget's path plus
        // ".props.paint[2]".
        std::string path =
            std::string(ctx.path) + ".props." + std::string(prop) + "[" + std::to_string(i) + "]";
        std::visit(
            [&](const auto& cmd) {
                using T = std::decay_t<decltype(cmd)>;
                // These four types have one colour that is not optional. The last branch serves
                // the closed shapes, whose fill and stroke are tested only when present.
                if constexpr (std::is_same_v<T, canvas::Line> ||
                              std::is_same_v<T, canvas::Bezier> ||
                              std::is_same_v<T, canvas::Polyline> ||
                              std::is_same_v<T, canvas::Text>) {
                    check_canvas_color(ctx, path, "color", cmd.color);
                } else if constexpr (std::is_same_v<T, canvas::GradientPolyline>) {
                    // The index goes into the label, as in "colors[1]", since the path names only
                    // the command.
                    for (std::size_t j = 0; j < cmd.colors.size(); ++j)
                        check_canvas_color(ctx, path, "colors[" + std::to_string(j) + "]",
                                           cmd.colors[j]);
                } else {
                    if (cmd.fill) check_canvas_color(ctx, path, "fill", *cmd.fill);
                    if (cmd.stroke) check_canvas_color(ctx, path, "stroke", *cmd.stroke);
                }
            },
            spec->commands[i]);
    }
}

// A null parent marks the root of the walk. The tests do not exclude each other, so one widget can
// collect several issues, in the order of the code below.
void validate_one(const Widget& w, const WidgetKind* parent, std::string_view path,
                  std::string_view screen, std::vector<ValidationIssue>& issues) {
    using S = ValidationSeverity;
    // Messages name the type as the source spelled it if that text was kept, otherwise by the
    // built-in name.
    Context ctx{w, path, screen,
                w.raw_type_str ? *w.raw_type_str : std::string(w.widget_type.name()), issues};
    const auto& T = ctx.type;
    const K kind = w.widget_type.tag;
    const auto& style = w.inline_style.properties;

    if (w.raw_type_str) {
        // Turns the indexes from 0 up to the count into kinds, which relies on the built-in tags
        // being numbered from zero without gaps.
        std::array<std::string_view, builtin_widget_kind_count> kinds{};
        for (std::size_t i = 0; i < kinds.size(); ++i)
            kinds[i] = widget_kind_wire_name(static_cast<K>(i));
        ctx.add("unknown-widget-type", S::Error,
                "widget type '" + *w.raw_type_str +
                    "' is not a built-in widget kind; the renderer paints it as `[Unrendered: " +
                    *w.raw_type_str + "]`",
                nearest(*w.raw_type_str, kinds, 4));
    }
    // The root has no parent and is exempt, which is what permits these kinds there.
    if (parent && contains(root_only_kinds, kind)) {
        ctx.add("root-only-widget-nested", S::Error,
                "'" + T +
                    "' is a root-only widget; the renderer dispatches it via the screen-root path, "
                    "not render_basic_widget. Nesting it in a layout container produces "
                    "`[Unknown: " +
                    T + "]` (#2132).");
    }
    // Only the direct parent counts. A Modal placed straight into an Anchor fails both this test
    // and the one above, and gives two issues.
    if (parent && parent->tag == K::Anchor && !contains(anchor_children, kind)) {
        ctx.add("required-wrapper-violation", S::Error,
                "'" + std::string(parent->name()) +
                    "' needs a layout-container child (vbox/hbox/panel/area/scrollArea); '" + T +
                    "' as a direct child wraps one-character-per-line (R-LAYOUT-4 / #869).");
    }
    if (auto required = required_prop(kind);
        required && !w.props.values.count(std::string(*required))) {
        ctx.add("required-prop-missing", S::Error,
                "widget type '" + T + "' requires prop '" + std::string(*required) + "'");
    }
    // A widget with a raw type string has already been reported as unknown, so its props are not
    // held against any schema.
    if (!w.raw_type_str) {
        auto schema = widget_prop_schema(w.widget_type.name());
        // The set answers whether a key is documented, while the vector holds the same names in
        // schema order for nearest. Both hold views, so they are used only while schema is in
        // scope.
        std::unordered_set<std::string_view> documented;
        std::vector<std::string_view> names;
        if (schema)
            for (const auto& row : *schema) {
                documented.insert(row.name);
                names.push_back(row.name);
            }
        for (const auto& [key, value] : w.props.values) {
            (void)value;
            bool is_style = contains(style_keys, key);
            // A style key is left out here because the next test gives it a more specific message,
            // so one key does not get both. The rfind call with position 0 is a prefix test that
            // lets through keys beginning with "aria". Without a schema nothing can be called
            // unknown.
            if (schema && !contains(allowed_keys, key) && key.rfind("aria", 0) != 0 &&
                !documented.count(key) && !is_style) {
                ctx.add("unknown-prop", S::Warning,
                        "'" + key + "' is not a known prop on widget type '" + T +
                            "'; the renderer ignores it",
                        nearest(key, names, 4));
            }
            // The schema has priority: a style name that it documents is a real prop of this
            // widget and is not reported. Without a schema the set is empty, so this test still
            // runs for style keys.
            if (is_style && !documented.count(key)) {
                ctx.add("style-key-in-props", S::Warning,
                        "'" + key +
                            "' is a style property \u2014 the renderer reads it from the widget's "
                            "`style` table, not `props`, so it has no styling effect here.",
                        "move '" + key + "' into the widget's `style` table");
            }
        }
    }
    // The keys found are joined into one issue, for example "'left', 'top'", rather than one for
    // each key. A nested area is not examined here.
    if (!parent && kind == K::Area) {
        std::string listed;
        for (auto key : position_keys)
            if (style.count(std::string(key))) {
                if (!listed.empty()) listed += ", ";
                listed += "'" + std::string(key) + "'";
            }
        if (!listed.empty())
            ctx.add("area-root-position-style-ignored", S::Warning,
                    "position style " + listed +
                        " on an area root have no effect \u2014 the screen positions an area "
                        "root by its `pos` prop, not CSS insets.",
                    "set the position via `props.pos = { x, y }` instead");
    }
    // These keys were gathered before validation; each gets its own warning.
    for (const auto& key : w.mismatched_top_level_keys) {
        ctx.add("prop-shape-misplaced", S::Warning,
                "'" + key + "' should sit at the top level of the '" + T +
                    "' widget table, not inside `props`. The decoder accepts both today, but the "
                    "recommended shape keeps top-level keys uniform across demos.");
    }
    // A kept raw anchor text takes precedence over the prop, which is read only when there is
    // none.
    std::optional<std::string_view> anchor;
    if (w.raw_anchor_str)
        anchor = *w.raw_anchor_str;
    else
        anchor = widget_prop_str(w.props, "anchor");
    // A string in the parser's result stands for an unknown name, and any other alternative for a
    // valid position. The limit of 5 permits up to four edits in the suggestion.
    if (anchor && std::holds_alternative<std::string>(parse_anchor_position(*anchor))) {
        ctx.add("enum-string-mismatch", S::Error,
                "anchor='" + std::string(*anchor) +
                    "' is not a known anchor position; renderer falls back to TopLeft silently",
                nearest(*anchor, anchor_names, 5));
    }
    for (auto key : color_keys) {
        const auto* value = style_value(style, key);
        // An absent key is fine, and so is any value that converts, whether it is text or numbers.
        if (!value || style_value_to_color(*value)) continue;
        const auto* text = std::get_if<std::string>(value);
        // A gradient is no single colour, yet it is accepted, but only for "background". The
        // search finds "gradient(" anywhere in the text, so "linear-gradient(...)" matches.
        if (key == "background" && text && text->find("gradient(") != std::string::npos) continue;
        // Text is quoted in the message, while other types are described, because a pair of
        // numbers or a boolean calls for a different hint.
        if (text)
            ctx.add("color-parse-fail", S::Error,
                    "style." + std::string(key) + "='" + *text +
                        "' is not a recognised color (expected #RGB / #RRGGBB / #RRGGBBAA / "
                        "rgb(...) / rgba(...) / named, or an {r, g, b, a} array)");
        else
            ctx.add("color-parse-fail", S::Error,
                    "style." + std::string(key) + " is " + describe_value(*value) +
                        " \u2014 expected a color: a hex string like '#RRGGBB', an rgb()/rgba() "
                        "string, or an {r, g, b, a} array");
    }
    // Both props may hold drawing commands, and either may be absent.
    check_canvas(ctx, "commands");
    check_canvas(ctx, "paint");
    if (kind == K::Panel) {
        auto min = style_value_as_number_opt(style_value(style, "minHeight"));
        auto max = style_value_as_number_opt(style_value(style, "maxHeight"));
        // Both limits must be readable as numbers, so a panel with only one is not reported. The
        // tolerance matters only for tiny values: from 2 upwards neighbouring floats lie further
        // apart than epsilon, so any difference counts, such as 100 against 120.
        if (min && max && std::fabs(*min - *max) > std::numeric_limits<float>::epsilon())
            ctx.add("conflicting-style-constraints", S::Warning,
                    "panel has minHeight=" + format_number(*min) +
                        " and maxHeight=" + format_number(*max) +
                        " \u2014 both set with different values is usually a typo. Set them "
                        "equal for a fixed height, or pick one.");
    }
    // A missing shortcut is skipped. When parsing fails, the parser's own reason goes into the
    // message.
    if (auto spec = widget_prop_str(w.props, "shortcut")) {
        auto parsed = parse_shortcut(*spec);
        if (!parsed)
            ctx.add("shortcut-parse-fail", S::Error,
                    "shortcut '" + std::string(*spec) + "' is not a valid spec \u2014 " +
                        parsed.error() + ". The renderer ignores malformed shortcuts silently.",
                    nearest(*spec, common_shortcuts, 4));
    }
}

// Decodes UTF-8 into code points, so that the edit distance counts an accented letter as one edit
// and not two. It does not reject malformed text: a stray continuation byte becomes an element of
// its own.
std::vector<char32_t> scalars(std::string_view text) {
    std::vector<char32_t> out;
    for (std::size_t i = 0; i < text.size();) {
        auto b0 = static_cast<unsigned char>(text[i]);
        std::size_t len = b0 < 0x80 ? 1 : b0 >= 0xf0 ? 4 : b0 >= 0xe0 ? 3 : b0 >= 0xc0 ? 2 : 1;
        // A sequence cut off by the end of the text is taken as a single byte, so the loop below
        // does not read past the end.
        if (i + len > text.size()) len = 1;
        // The mask removes the length bits of the first byte: 0x1f for two bytes, 0x0f for three
        // and 0x07 for four. For the bytes C3 A9 this leaves 3, and adding the low six bits of A9
        // gives 0xE9.
        char32_t c = len == 1 ? b0 : (b0 & (0x7f >> len));
        for (std::size_t k = 1; k < len; ++k)
            c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3f);
        out.push_back(c);
        i += len;
    }
    return out;
}

// Computes letters, digits and function keys from their position in ShortcutKey: letters from 0,
// digits from 26 and F1 from 36. So 'C' is 2, '7' is 33 and F12 is 47, and reordering that enum
// would break the mapping. Single letters match in either case, longer names only as spelled.
std::optional<ShortcutKey> shortcut_key(std::string_view name) {
    if (name.size() == 1) {
        char c = name[0];
        if (c >= 'A' && c <= 'Z') return static_cast<ShortcutKey>(c - 'A');
        if (c >= 'a' && c <= 'z') return static_cast<ShortcutKey>(c - 'a');
        if (c >= '0' && c <= '9') return static_cast<ShortcutKey>(26 + (c - '0'));
    }
    // A lone "F" was taken as a letter above. Refusing a leading zero rules out "F0" and "F05".
    if (name.size() >= 2 && name.size() <= 3 && name[0] == 'F' && name[1] != '0') {
        unsigned n = 0;
        auto [end, ec] = std::from_chars(name.data() + 1, name.data() + name.size(), n);
        // The end pointer must reach the end of the name, which refuses "F1x". "F25" is out of
        // range and falls through to the named keys, where it is not found.
        if (ec == std::errc() && end == name.data() + name.size() && n >= 1 && n <= 24)
            return static_cast<ShortcutKey>(36 + n - 1);
    }
    struct Named {
        std::string_view name;
        ShortcutKey key;
    };
    using SK = ShortcutKey;
    // Several spellings may lead to one key, such as "Esc" and "Escape". The array size must be
    // raised along with the list.
    static constexpr std::array<Named, 22> named{{
        {"Enter", SK::Enter},
        {"Return", SK::Enter},
        {"Escape", SK::Escape},
        {"Esc", SK::Escape},
        {"Tab", SK::Tab},
        {"Space", SK::Space},
        {"Backspace", SK::Backspace},
        {"Delete", SK::Delete},
        {"Del", SK::Delete},
        {"Home", SK::Home},
        {"End", SK::End},
        {"PageUp", SK::PageUp},
        {"PgUp", SK::PageUp},
        {"PageDown", SK::PageDown},
        {"PgDn", SK::PageDown},
        {"PgDown", SK::PageDown},
        {"ArrowLeft", SK::ArrowLeft},
        {"Left", SK::ArrowLeft},
        {"ArrowRight", SK::ArrowRight},
        {"Right", SK::ArrowRight},
        {"ArrowUp", SK::ArrowUp},
        {"Up", SK::ArrowUp},
    }};
    for (const auto& n : named)
        if (n.name == name) return n.key;
    if (name == "ArrowDown" || name == "Down") return SK::ArrowDown;
    return std::nullopt;
}

}  // namespace

std::string_view severity_name(ValidationSeverity severity) {
    return severity == ValidationSeverity::Error ? "error" : "warning";
}

// Counts the insertions, deletions and replacements needed to turn one text into the other,
// keeping just two rows of the table. Letter case counts as a difference. If one text is empty,
// the result is the length of the other.
std::size_t levenshtein_distance(std::string_view a_text, std::string_view b_text) {
    auto a = scalars(a_text);
    auto b = scalars(b_text);
    std::vector<std::size_t> prev(b.size() + 1), cur(b.size() + 1);
    // Reaching the first j characters from an empty text takes j insertions.
    for (std::size_t j = 0; j <= b.size(); ++j)
        prev[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        cur[0] = i;
        // The three candidates are a deletion, an insertion and a replacement. The comparison adds
        // 0 for equal characters and 1 otherwise.
        for (std::size_t j = 1; j <= b.size(); ++j)
            cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + (a[i - 1] != b[j - 1])});
        // The finished row becomes prev for the next pass, which is why the result is read from
        // prev and not from cur.
        std::swap(prev, cur);
    }
    return prev[b.size()];
}

// Reads modifiers joined by '+' with the key last, as in "Ctrl+Shift+S". The first problem found
// ends the parse, and the messages quote the text as it was given, before trimming.
Result<Shortcut> parse_shortcut(std::string_view spec) {
    auto trimmed = trim_style_text(spec);
    if (trimmed.empty()) return make_error("empty shortcut spec");
    auto segments = strings::split_at(trimmed, '+');
    std::string s(spec);
    // split_at returns at least one piece, so back() exists. "Ctrl+" ends in an empty piece and is
    // refused here, which also means that '+' itself cannot be the key.
    if (segments.back().empty()) return make_error("trailing '+' in shortcut '" + s + "'");
    // Spaces around the key name are dropped, so "Ctrl+ S" is accepted.
    auto key_name = trim_style_text(segments.back());
    if (key_name.empty()) return make_error("shortcut '" + s + "': empty key name");
    auto key = shortcut_key(key_name);
    if (!key)
        return make_error("shortcut '" + s + "': unknown key name '" + std::string(key_name) + "'");
    Shortcut out;
    out.key = *key;
    // The bound leaves out the last segment, which is the key. A bare "F5" skips the loop and has
    // no modifiers set here. Repeating a modifier just sets the same flag again.
    for (std::size_t i = 0; i + 1 < segments.size(); ++i) {
        // Catches a leading or doubled '+', as in "+S" or "Ctrl++S".
        if (segments[i].empty())
            return make_error("empty modifier segment in shortcut '" + s + "'");
        auto lower = strings::ascii_lower(segments[i]);
        // The Ctrl and Cmd spellings share one flag, so "Ctrl+S" and "Cmd+S" give the same
        // shortcut.
        if (lower == "ctrl" || lower == "control" || lower == "cmd" || lower == "command" ||
            lower == "meta")
            out.command = true;
        else if (lower == "alt" || lower == "option")
            out.alt = true;
        else if (lower == "shift")
            out.shift = true;
        else
            return make_error("shortcut '" + s + "': unknown modifier '" + lower +
                              "' (expected Ctrl/Cmd/Alt/Shift)");
    }
    return out;
}

// Issues are appended to the list, so results from earlier calls remain. The given path is the
// prefix for those of the descendants, and a null parent makes this widget count as a root.
void validate_widget(const Widget& widget, const WidgetKind* parent, std::string_view path,
                     std::string_view screen, std::vector<ValidationIssue>& issues) {
    // An explicit stack keeps a deep tree from exhausting the thread's stack.
    struct Pending {
        const Widget* widget;
        const WidgetKind* parent;
        std::string path;
    };
    std::vector<Pending> stack{{&widget, parent, std::string(path)}};
    while (!stack.empty()) {
        // Taken out of the stack by value, because the pushes below may relocate its elements
        // while item is still in use.
        auto item = std::move(stack.back());
        stack.pop_back();
        validate_one(*item.widget, item.parent, item.path, screen, issues);
        const auto& children = item.widget->children;
        // Children are pushed from last to first so that the first is popped next, and issues
        // follow the order of the tree, a whole subtree before the next sibling. The condition
        // tests i before lowering it, so the unsigned index does not wrap, even without children.
        // The parent pointer refers to the tree and not to item, so it stays valid after this
        // pass.
        for (std::size_t i = children.size(); i-- > 0;)
            stack.push_back({&children[i], &item.widget->widget_type,
                             item.path + ".children[" + std::to_string(i) + "]"});
    }
}

}  // namespace vorn::ui_protocol
