// What a widget's style and props make of it before layout: its kind of body, its flex box, its
// text and text format. Kept across frames while the widget's properties stay the same.

#include "screen_pass.hpp"

#include "box_transform.hpp"

#include <gui/pickers.hpp>
#include <vorn_log/log.hpp>
#include <vorn_ui_protocol/colors.hpp>
#include <vorn_ui_protocol/props.hpp>
#include <vorn_ui_protocol/shapes.hpp>
#include <vorn_ui_protocol/transform.hpp>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace vorn::ui {

namespace {

const gui::Color32 kPlaceholderRed = gui::Color32::from_unmultiplied(255, 80, 80, 255);

// body_of uses this to accept these kinds as a screen's root, and prepare to pick the message for
// a misplaced one. A kind missing here is reported as not implemented instead.
bool is_root_only(WidgetKindTag tag) {
    switch (tag) {
        case WidgetKindTag::Window:
        case WidgetKindTag::TopPanel:
        case WidgetKindTag::BottomPanel:
        case WidgetKindTag::LeftPanel:
        case WidgetKindTag::RightPanel:
        case WidgetKindTag::CentralPanel:
        case WidgetKindTag::Anchor:
        case WidgetKindTag::Area:
        case WidgetKindTag::DockArea:
            return true;
        default:
            return false;
    }
}

// A size from the style, else from the prop of the same name (numbers from 0 to 1 are shares).
gui::Dimension size_of(const up::StyleProps& style, const up::WidgetProps& props,
                       std::string_view key) {
    if (auto length = up::style_length(style, key)) return dimension_of(length);
    if (auto number = up::widget_prop_number(props, key)) {
        // The bounds are excluded: 0.5 is half of the space, but 1 is one pixel and 0 is zero
        // pixels. media_size and canvas_size include both bounds, so there 1 means all of it.
        if (*number > 0 && *number < 1) return gui::Dimension::fraction(*number);
        return gui::Dimension::px(*number);
    }
    return gui::Dimension::automatic();
}

// The order is top, right, bottom, left, as in CSS shorthand; the button padding in flex_style_of
// is written in the same order.
gui::Sides sides_of(const up::SideQuad& q) {
    return {q.top, q.right, q.bottom, q.left};
}

// "left" and "top" both mean the start and "right" and "bottom" both the end, whichever way the
// cross axis runs. An unknown word keeps the fallback.
gui::AlignItems align_items_of(std::string_view text, gui::AlignItems fallback) {
    if (text == "center") return gui::AlignItems::Center;
    if (text == "flex-start" || text == "start" || text == "left" || text == "top")
        return gui::AlignItems::FlexStart;
    if (text == "flex-end" || text == "end" || text == "right" || text == "bottom")
        return gui::AlignItems::FlexEnd;
    if (text == "stretch") return gui::AlignItems::Stretch;
    return fallback;
}

// There is no fallback here: an unknown word packs the children at the start.
gui::JustifyContent justify_of(std::string_view text) {
    if (text == "center") return gui::JustifyContent::Center;
    if (text == "flex-end" || text == "end") return gui::JustifyContent::FlexEnd;
    if (text == "space-between") return gui::JustifyContent::SpaceBetween;
    if (text == "space-around") return gui::JustifyContent::SpaceAround;
    if (text == "space-evenly") return gui::JustifyContent::SpaceEvenly;
    return gui::JustifyContent::FlexStart;
}

gui::FlexDirection direction_of(std::string_view text, gui::FlexDirection fallback) {
    if (text == "row") return gui::FlexDirection::Row;
    if (text == "column") return gui::FlexDirection::Column;
    if (text == "row-reverse") return gui::FlexDirection::RowReverse;
    if (text == "column-reverse") return gui::FlexDirection::ColumnReverse;
    return fallback;
}

// Starts from the defaults of the widget's kind and lets the style override them, so the order of
// the steps decides which value wins. `parent_is_row` matters to spacers alone. prepare changes
// some of the result afterwards for certain bodies.
gui::FlexStyle flex_style_of(const up::Widget& w, const up::StyleProps& s, Body body,
                             bool parent_is_row) {
    gui::FlexStyle f;
    const bool row =
        w.widget_type.tag == WidgetKindTag::Horizontal || w.widget_type.tag == WidgetKindTag::Split;
    f.direction = row ? gui::FlexDirection::Row : gui::FlexDirection::Column;
    if (auto d = up::style_flex_direction(s)) f.direction = direction_of(*d, f.direction);
    if (auto wrap = style_string(s, "flexWrap"))
        f.wrap = *wrap == "wrap"           ? gui::FlexWrap::Wrap
                 : *wrap == "wrap-reverse" ? gui::FlexWrap::WrapReverse
                                           : gui::FlexWrap::NoWrap;
    f.size = {size_of(s, w.props, "width"), size_of(s, w.props, "height")};
    f.min_size = {size_of(s, w.props, "minWidth"), size_of(s, w.props, "minHeight")};
    f.max_size = {size_of(s, w.props, "maxWidth"), size_of(s, w.props, "maxHeight")};
    f.margin = sides_of(up::style_margin(s));
    if (body == Body::Button) {
        // 4 above and below, 12 at the sides. A padding in the style replaces all four sides at
        // once.
        f.padding = {4, 12, 4, 12};
        if (auto given = up::style_padding_opt(s)) f.padding = sides_of(*given);
    } else {
        f.padding = sides_of(up::style_padding_sides(s));
    }
    const float default_gap = body == Body::Container ? 4.0f : 0.0f;
    const float gap = up::style_gap(s).value_or(default_gap);
    f.column_gap = f.row_gap = gap;
    if (auto a = up::style_align_items(s)) f.align_items = align_items_of(*a, f.align_items);
    if (auto j = up::style_justify_content(s)) f.justify_content = justify_of(*j);
    // flex sets both the growth and a basis of 0, and the more specific properties come after it
    // so that they win: flex 2 with flexGrow 3 gives a growth of 3 from a basis of 0.
    if (auto flex = up::style_flex(s)) {
        f.grow = *flex;
        f.basis = gui::Dimension::px(0);
    }
    if (auto grow = up::style_flex_grow(s)) f.grow = *grow;
    if (auto shrink = up::style_flex_shrink(s)) f.shrink = *shrink;
    if (auto basis = up::style_flex_basis(s)) f.basis = gui::Dimension::px(*basis);
    if (body == Body::Spacer) {
        // `space` is a length along the parent's direction, so it sets the width in a row and the
        // height in a column. Without it the spacer takes a share of the free room, unless the
        // style gives a growth, even one of 0.
        if (auto space = up::widget_prop_number(w.props, "space")) {
            (parent_is_row ? f.size.width : f.size.height) = gui::Dimension::px(*space);
        } else if (!up::style_flex_grow(s) && !up::style_flex(s)) {
            f.grow = 1;
        }
    }
    if (auto position = up::style_position(s); position && *position == "absolute")
        f.position = gui::Position::Absolute;
    if (auto left = up::style_left(s)) f.inset.left = gui::Dimension::px(*left);
    if (auto top = up::style_top(s)) f.inset.top = gui::Dimension::px(*top);
    return f;
}

// The order matters: the size comes first because letter spacing and line height are worked out
// from it, and the weight and slant come before the family because the font is looked up with
// both.
gui::TextFormat text_format_of(gui::Fonts& fonts, const up::StyleProps& s,
                               gui::Color32 default_color) {
    gui::TextFormat format;
    format.size = std::clamp(up::style_font_size(s).value_or(13.0f), 1.0f, max_font_size);
    // NaN passes through the clamp, so it is caught here; an infinite size has already been
    // clamped to the limit.
    if (!std::isfinite(format.size)) format.size = 13;
    format.color = default_color;
    // A colour that does not parse leaves the default in place.
    if (const auto* value = up::style_value(s, "color"))
        if (auto c = up::style_value_to_color(*value)) format.color = to_color32(*c);
    if (auto weight = up::style_font_weight(s); weight && std::isfinite(*weight))
        format.weight = static_cast<std::uint16_t>(std::clamp(*weight, 100.0f, 900.0f));
    // Being given is enough to make the text italic; the value itself is not used here. prepare
    // keeps it as the slant of a label.
    if (auto slant = up::style_font_style(s)) format.italic = true, (void)slant;
    if (auto family = up::style_font_family(s))
        format.family = resolve_font_family(fonts, *family, format.weight, format.italic);
    if (auto spacing = up::style_letter_spacing(s, format.size); spacing && std::isfinite(*spacing))
        format.letter_spacing = std::clamp(*spacing, -format.size, format.size * 4);
    // Zero and negative heights are ignored, which leaves the format's own line height.
    if (auto line = up::style_line_height(s, format.size);
        line && std::isfinite(*line) && *line > 0)
        format.line_height = std::min(*line, max_font_size * 4);
    if (auto decoration = style_string(s, "textDecoration")) {
        // The value must be exactly one of these words; a list of several sets neither line.
        format.underline = *decoration == "underline";
        format.strikethrough = *decoration == "line-through" || *decoration == "strikethrough";
    }
    return format;
}

// The image's, svg's and viewport's size on one axis: the style's, else the prop's (0 to 1 a
// share of the space there is), else 64 for images, 24 for svgs, all of it for viewports.
gui::Dimension media_size(const up::StyleProps& s, const up::WidgetProps& props,
                          std::string_view key, Body body) {
    if (auto length = up::style_length(s, key)) return dimension_of(length);
    // A number that is not finite counts as not given. Both bounds belong to the shares here, so 1
    // fills the space, 1.5 is one and a half pixels, and a negative number becomes 0 pixels.
    if (auto number = up::widget_prop_number(props, key); number && std::isfinite(*number)) {
        if (*number >= 0 && *number <= 1) return gui::Dimension::fraction(*number);
        return gui::Dimension::px(std::max(*number, 0.0f));
    }
    if (body == Body::Viewport) return gui::Dimension::fraction(1);
    return gui::Dimension::px(body == Body::Image ? 64 : 24);
}

// The canvas's size on one axis: all there is with `fill`, else the style's, else the prop's
// (0 to 1 a share of the containing rect), else 200.
gui::Dimension canvas_size(const up::StyleProps& s, const up::WidgetProps& props,
                           std::string_view key, std::string_view fill) {
    // The fill flag comes before the style, so a canvas with fillWidth ignores any width it is
    // given.
    if (up::widget_prop_bool(props, fill, false)) return gui::Dimension::fraction(1);
    // A style length that is not finite is passed over, and the prop gets its turn.
    if (auto length = up::style_length(s, key); length && std::isfinite(length->value))
        return dimension_of(length);
    if (auto number = up::widget_prop_number(props, key); number && std::isfinite(*number)) {
        if (*number >= 0 && *number <= 1) return gui::Dimension::fraction(*number);
        return gui::Dimension::px(*number);
    }
    return gui::Dimension::px(200);
}

// The segments in order, each in its own colour (the style colour, else rgb(220, 220, 220),
// when it has none that parses), proportional or monospace, upright or italic, at the
// style's size; empty segments add nothing.
gui::LayoutJob rich_text_job(const up::Widget& w, const up::StyleProps& s) {
    gui::LayoutJob job;
    const auto it = w.props.values.find("segments");
    if (it == w.props.values.end()) return job;
    // Segments stored as any other type give an empty job, the same as no segments at all.
    const auto* segments = std::get_if<up::Boxed<std::vector<up::RichTextSegment>>>(&it->second);
    if (!segments) return job;
    const float size = std::clamp(finite_or(up::style_font_size(s), 13.0f), 1.0f, max_font_size);
    const gui::Color32 fallback =
        to_color32(style_color(s, "color").value_or(up::StyleColor{220, 220, 220, 255}));
    for (const up::RichTextSegment& segment : **segments) {
        if (segment.text.empty()) continue;
        gui::TextFormat format;
        format.size = size;
        format.family = segment.monospace ? "monospace" : "default";
        format.italic = segment.italic;
        format.color = fallback;
        if (auto c = up::parse_css_color(segment.color)) format.color = to_color32(*c);
        job.append(segment.text, 0, format);
    }
    return job;
}

// Fills in the shadows, the stroke and the rotation from the style and props; prepare calls it for
// labels. Whatever is missing or does not parse leaves no effect.
void prepare_text_effects(const up::Widget& w, const up::StyleProps& s, PreparedWidget& p) {
    if (auto text = up::style_value_as_str(up::style_value(s, "textShadow")))
        p.shadows = parse_text_shadows(*text);
    auto stroke = up::style_value_as_str(up::style_value(s, "textStroke"));
    // textStroke wins. The webkit name is read when the first one holds no string, not when its
    // string fails to parse.
    if (!stroke) stroke = up::style_value_as_str(up::style_value(s, "webkitTextStroke"));
    if (stroke) p.stroke = parse_text_stroke(*stroke);
    // The prop comes before the style property of the same name.
    auto degrees = up::widget_prop_number(w.props, "rotate");
    if (!degrees) degrees = up::style_value_as_number_opt(up::style_value(s, "rotate"));
    // Angles of up to a hundredth of a degree count as none. fmod keeps the sign: -450 becomes -90
    // degrees, about -1.571 radians, and 360 becomes 0.
    if (degrees && std::isfinite(*degrees) && std::fabs(*degrees) > 0.01f)
        p.rotation = std::fmod(*degrees, 360.0f) * std::numbers::pi_v<float> / 180;
}

}  // namespace

void ScreenPass::warn_unrendered_once(const up::Widget& w, bool root_only) {
    // The key joins the screen, the widget's id and its kind, so each such combination is logged
    // once for as long as the GUI's memory keeps the flag.
    gui::Id key =
        gui::Id::from("__lua_ui_unknown_warned").with(screen).with(w.id).with(w.widget_type.name());
    bool* warned = ctx.memory().get_temp<bool>(key);
    if (warned && *warned) return;
    if (root_only)
        VORN_WARN(
            "[LuaUI] {} widget '{}' on screen '{}' is nested under a layout container — "
            "root-only widgets must be the screen tree root. See docs/guides/topics/ui "
            "(\"Root-only widgets\").",
            w.widget_type.name(), w.id, screen);
    else
        VORN_WARN(
            "[LuaUI] {} widget '{}' on screen '{}' fell through render_basic_widget — widget "
            "kind not implemented in this dispatch path.",
            w.widget_type.name(), w.id, screen);
    ctx.memory().insert_temp<bool>(key, true);
}

// Chooses the body that prepare branches on. `is_root` matters to scenes, popups and the root-only
// kinds, which are containers as roots and something else when nested. A kind without a case here
// ends as a placeholder, which prepare shows as red text and logs.
Body ScreenPass::body_of(const up::Widget& w, bool is_root) {
    switch (w.widget_type.tag) {
        case WidgetKindTag::Label:
            return Body::Label;
        case WidgetKindTag::Button:
            return Body::Button;
        case WidgetKindTag::Spacer:
            return Body::Spacer;
        case WidgetKindTag::Slider:
            return Body::Slider;
        case WidgetKindTag::Checkbox:
            return Body::Checkbox;
        case WidgetKindTag::Collapsible:
            return Body::Collapsible;
        case WidgetKindTag::Image:
            return Body::Image;
        case WidgetKindTag::Svg:
            return Body::Svg;
        case WidgetKindTag::Viewport:
            return Body::Viewport;
        case WidgetKindTag::Terminal:
            return Body::Terminal;
        case WidgetKindTag::ScrollArea:
            return Body::Scroll;
        case WidgetKindTag::TextInput:
            return Body::Input;
        case WidgetKindTag::Table:
            return Body::Table;
        case WidgetKindTag::ColorPicker:
            return Body::ColorPicker;
        case WidgetKindTag::DatePicker:
            return Body::DatePicker;
        case WidgetKindTag::RichText:
            return Body::RichText;
        case WidgetKindTag::Canvas:
            return Body::Canvas;
        case WidgetKindTag::Scene:
            // Its own pass lays its children out in scene units.
            return popup_root && is_root ? Body::Container : Body::Scene;
        case WidgetKindTag::Popup:
            // A popup's own pass lays it out as its root; elsewhere it takes no room.
            return popup_root && is_root ? Body::Container : Body::Popup;
        case WidgetKindTag::Horizontal:
        case WidgetKindTag::Vertical:
        case WidgetKindTag::Split:
        case WidgetKindTag::Panel:
        case WidgetKindTag::Grid:
            return Body::Container;
        default:
            // Root-only kinds are placed as the screen's root container; nested they are
            // misplaced.
            if (is_root && is_root_only(w.widget_type.tag)) return Body::Container;
            return Body::Placeholder;
    }
}

// Fills `p` in steps that build on each other: the general flex box, then the sizes that certain
// bodies replace, then the text and its format. Fields that a body does not use are not reset, so
// `p` should come in fresh. `body` is expected to be what body_of gave for the widget.
void ScreenPass::prepare(const up::Widget& w, const up::StyleProps& s, Body body,
                         bool parent_is_row, PreparedWidget& p) {
    // A hidden widget stops here, with the rest of `p` as it came in.
    if (auto display = style_string(s, "display"); display && *display == "none") {
        p.hidden = true;
        return;
    }
    p.opacity = std::clamp(up::style_opacity(s).value_or(1.0f), 0.0f, 1.0f);
    p.transformed = style_has_transform(s, body == Body::Label);
    p.clipped = up::style_value(s, "clipPath") || up::style_overflow(s);
    if (body == Body::Label) p.slant = up::style_font_style(s);
    p.flex = flex_style_of(w, s, body, parent_is_row);
    if (body == Body::Image || body == Body::Svg || body == Body::Viewport) {
        // Replaces the size from flex_style_of, since media has its own rule for shares and its
        // own defaults. The margins, limits and growth worked out there stay.
        p.flex.size = {media_size(s, w.props, "width", body),
                       media_size(s, w.props, "height", body)};
        // Images and svgs take clicks when the script gave a handler; a viewport is not made
        // clickable here.
        p.clickable = body != Body::Viewport && up::widget_prop_str(w.props, "onClick").has_value();
    }
    if (body == Body::Scroll) scroll_area_style(w, s, p.flex);
    if (body == Body::Canvas) {
        p.flex.size = {canvas_size(s, w.props, "width", "fillWidth"),
                       canvas_size(s, w.props, "height", "fillHeight")};
        // Keeps the canvas at its size when its siblings leave too little room.
        p.flex.shrink = 0;
    }
    if (body == Body::Terminal)
        p.flex.size = {gui::Dimension::fraction(1), gui::Dimension::fraction(1)};
    if (body == Body::Scene) {
        // A scene without a size takes the full width and, for want of a height, a share of the
        // free room along the parent's direction. This replaces a growth from the style.
        if (p.flex.size.width == gui::Dimension::automatic())
            p.flex.size.width = gui::Dimension::fraction(1);
        if (p.flex.size.height == gui::Dimension::automatic()) p.flex.grow = 1;
    }
    if (body == Body::Popup) {
        // Out of the flow and without size, so a popup moves none of its siblings.
        p.flex.position = gui::Position::Absolute;
        p.flex.size = {gui::Dimension::px(0), gui::Dimension::px(0)};
    }
    // Comes after flex_style_of, because a width from the style or from the `width` prop wins over
    // desiredWidth. With neither the field fills the space, and a negative desiredWidth becomes 0.
    if (body == Body::Input && p.flex.size.width == gui::Dimension::automatic()) {
        const auto desired = up::widget_prop_number(w.props, "desiredWidth");
        p.flex.size.width = desired && std::isfinite(*desired)
                                ? gui::Dimension::px(std::max(*desired, 0.0f))
                                : gui::Dimension::fraction(1);
    }
    const gui::Color32 text_colour = gui::Color32::from_unmultiplied(204, 204, 204, 255);
    switch (body) {
        case Body::Label:
            p.text = up::apply_text_transform(up::widget_prop_str_or(w.props, "text", ""),
                                              up::style_text_transform(s).value_or(""));
            p.format = text_format_of(*ctx.fonts(), s, text_colour);
            p.wrap = up::widget_prop_bool(w.props, "wrap", false);
            // Lets a wrapping label get narrower than its text. It replaces a minWidth from the
            // style.
            if (p.wrap) p.flex.min_size.width = gui::Dimension::px(0);
            p.clickable = up::widget_prop_str(w.props, "onClick").has_value();
            p.has_text = true;
            prepare_text_effects(w, s, p);
            break;
        case Body::Button:
            p.text = up::apply_text_transform(up::widget_prop_str_or(w.props, "text", "Button"),
                                              up::style_text_transform(s).value_or(""));
            p.format = text_format_of(*ctx.fonts(), s, text_colour);
            // A button takes clicks with or without an onClick, unlike a label.
            p.clickable = true;
            p.has_text = true;
            break;
        case Body::Checkbox:
            // Of the text style a checkbox takes the size and the colour: there is no text
            // transform, weight or family here.
            p.text = up::widget_prop_str_or(w.props, "text", "");
            p.format.size =
                std::clamp(finite_or(up::style_font_size(s), 13.0f), 1.0f, max_font_size);
            p.format.color = gui::Color32::from_unmultiplied(204, 204, 204, 255);
            // Only a colour value colours the label; the mark reads `color` more loosely.
            if (const auto* value = up::style_value(s, "color"))
                if (const auto* c = std::get_if<up::StyleColor>(value))
                    p.format.color = to_color32(*c);
            // An empty label counts as no text, which leaves the box on its own.
            p.has_text = !p.text.empty();
            break;
        case Body::Collapsible: {
            // The header row sits in the padding above the indented children.
            const bool open = up::widget_prop_bool(w.props, "open", false);
            // The triangle points down when open and right when closed, and is part of the text
            // that is measured and drawn.
            p.text = std::string(open ? "\u25be " : "\u25b8 ") +
                     up::widget_prop_str_or(w.props, "header", "Section");
            p.format.size =
                std::clamp(finite_or(up::style_font_size(s), 13.0f), 1.0f, max_font_size);
            p.format.color =
                to_color32(style_color(s, "color").value_or(up::StyleColor{187, 187, 187, 255}));
            p.has_text = true;
            // The children are stacked below the header whatever flexDirection says.
            p.flex.direction = gui::FlexDirection::Column;
            // The same 6 units that paint_collapsible_header adds to its row, so the two must
            // change together. They are added to the style's padding: a row 15 high and a top
            // padding of 4 put the children 25 below the top. The format has to be complete before
            // this, since it gives the row height.
            const float height = ctx.fonts()->row_height(p.format) + 6;
            p.flex.padding.top += height;
            p.flex.padding.left += ctx.style().spacing.indent;
            break;
        }
        case Body::RichText:
            // The job carries a format for each segment, so `p.format` is left alone; the joined
            // text is copied beside it.
            p.job = rich_text_job(w, s);
            p.text = p.job->text;
            p.has_text = true;
            break;
        case Body::DatePicker:
            // The label as the button shows it, for the layout.
            p.text = date_shown(w).second;
            p.format = ctx.style().text.button;
            p.has_text = true;
            break;
        case Body::Placeholder: {
            const bool root_only = is_root_only(w.widget_type.tag);
            warn_unrendered_once(w, root_only);
            // The text names the kind and the id, so that the widget can be found in the script
            // from the screen alone.
            p.text = root_only ? fmt::format("[{} '{}' must be screen root, not nested]",
                                             w.widget_type.name(), w.id)
                               : fmt::format("[Unrendered: {} '{}']", w.widget_type.name(), w.id);
            p.format.size = 13;
            p.format.color = kPlaceholderRed;
            p.has_text = true;
            break;
        }
        // The other bodies have no text prepared here; `p.flex` is what this method gives them.
        default:
            break;
    }
}

}  // namespace vorn::ui
