// One screen's widget tree drawn into a GUI pass. The tree is laid out as a whole first (every
// container is a flex container, leaves report what their content measures), then painted in
// tree order, parents under their children, each widget hit-tested over the rect it got.

#include "widget_support.hpp"

#include "box_transform.hpp"
#include "canvas_paint.hpp"
#include "code_fold.hpp"
#include "terminal/terminal_widget.hpp"
#include "text_effects.hpp"
#include "vorn_ui/grid_tracks.hpp"

#include <functional>

#include <gui/area.hpp>
#include <gui/context.hpp>
#include <gui/galley.hpp>
#include <gui/painter.hpp>
#include <gui/pickers.hpp>
#include <gui/text.hpp>
#include <gui/text_edit.hpp>
#include <gui/ui.hpp>
#include <vorn_log/log.hpp>
#include <vorn_ui_protocol/colors.hpp>
#include <vorn_ui_protocol/props.hpp>
#include <vorn_ui_protocol/shapes.hpp>
#include <vorn_ui_protocol/transform.hpp>
#include <vorn_ui_protocol/validation.hpp>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace vorn::ui {

namespace up = ui_protocol;

namespace {

using up::WidgetKindTag;

constexpr std::uint32_t kMaxRenderDepth = 200;
const gui::Color32 kPlaceholderRed = gui::Color32::from_unmultiplied(255, 80, 80, 255);

enum class Body : std::uint8_t {
    Container,
    Label,
    Button,
    Spacer,
    Slider,
    Checkbox,
    Collapsible,
    Image,
    Svg,
    Viewport,
    Scroll,
    Input,
    Table,
    Popup,
    ColorPicker,
    DatePicker,
    RichText,
    Scene,
    Canvas,
    Terminal,
    Placeholder
};

}  // namespace

// What a widget's style and props make of it for layout and text, kept across frames.
struct PreparedWidget {
    bool hidden = false;
    float opacity = 1;
    gui::FlexStyle flex;
    gui::TextFormat format;
    std::string text;
    bool wrap = false, clickable = false, has_text = false;
    std::shared_ptr<const gui::Galley> galley;
    // The label's effects: shadows, outline, rotation in radians (0: none).
    std::vector<TextShadow> shadows;
    std::optional<TextStroke> stroke;
    float rotation = 0;
    float galley_ppp = 0;
    std::uint64_t galley_generation = 0;
    std::optional<gui::LayoutJob> job;  // text in sections (rich text) instead of `text`
    // The style moves the box (and what is inside it), or clips it to a polygon; the slant a
    // label's italic asks for (degrees), when its face is upright.
    bool transformed = false, clipped = false;
    std::optional<float> slant;
    // The properties a widget whose state styles or transitions apply was prepared from: while
    // they come out the same, so does what is prepared.
    std::optional<up::StyleProps> made_from;
};

namespace {

struct Built {
    const up::Widget* widget = nullptr;
    // The cascaded style, or `own` when states or transitions changed its properties this frame.
    const up::Style* cascaded = nullptr;
    bool uses_own = false;
    up::StyleProps own;
    gui::NodeId node = gui::no_node;
    Body body = Body::Container;
    std::uint32_t depth = 0;
    std::uint32_t step = 0;  // the widget's entry in the screen's build steps
    float opacity = 1;
    // Into what was prepared for the widget, which its entry in the state's prepared map holds
    // while the pass's list of built widgets lives: a list builds each widget once and goes
    // before the next build, so no entry is replaced under it.
    const gui::TextFormat* format = nullptr;
    std::string_view text;
    bool wrap = false;
    gui::Sides padding;
    std::shared_ptr<const gui::Galley> galley;
    bool clickable = false;
    bool enabled = true;
    bool stretched = false;  // laid out across a column that stretches its items
    const std::vector<TextShadow>* shadows = nullptr;
    std::optional<TextStroke> stroke;
    float rotation = 0;
    float bold = 0;              // the width of synthetic bold
    std::int32_t scroller = -1;  // the scroll area the widget is drawn in (index), if any
    std::int32_t table = -1;     // a table's header and rows (index)
    bool transformed = false, clipped = false;
    std::optional<float> slant;
};

// What a scroll area keeps between frames, under its GUI id.
struct ScrollMemory {
    float offset = 0;
    float visible = 0;  // the height of the region shown last frame
    bool at_end = true;
};

float finite_or(std::optional<float> v, float fallback) {
    return v && std::isfinite(*v) ? *v : fallback;
}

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

gui::Dimension dimension_of(std::optional<up::StyleLength> length) {
    if (!length) return gui::Dimension::automatic();
    if (length->kind == up::StyleLength::Kind::Fraction)
        return gui::Dimension::fraction(length->value);
    return gui::Dimension::px(length->value);
}

// A size from the style, else from the prop of the same name (numbers from 0 to 1 are shares).
gui::Dimension size_of(const up::StyleProps& style, const up::WidgetProps& props,
                       std::string_view key) {
    if (auto length = up::style_length(style, key)) return dimension_of(length);
    if (auto number = up::widget_prop_number(props, key)) {
        if (*number > 0 && *number < 1) return gui::Dimension::fraction(*number);
        return gui::Dimension::px(*number);
    }
    return gui::Dimension::automatic();
}

gui::Sides sides_of(const up::SideQuad& q) {
    return {q.top, q.right, q.bottom, q.left};
}

gui::AlignItems align_items_of(std::string_view text, gui::AlignItems fallback) {
    if (text == "center") return gui::AlignItems::Center;
    if (text == "flex-start" || text == "start" || text == "left" || text == "top")
        return gui::AlignItems::FlexStart;
    if (text == "flex-end" || text == "end" || text == "right" || text == "bottom")
        return gui::AlignItems::FlexEnd;
    if (text == "stretch") return gui::AlignItems::Stretch;
    return fallback;
}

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

std::optional<std::string_view> style_string(const up::StyleProps& style, std::string_view key) {
    return up::style_value_as_str(up::style_value(style, key));
}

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
    if (auto flex = up::style_flex(s)) {
        f.grow = *flex;
        f.basis = gui::Dimension::px(0);
    }
    if (auto grow = up::style_flex_grow(s)) f.grow = *grow;
    if (auto shrink = up::style_flex_shrink(s)) f.shrink = *shrink;
    if (auto basis = up::style_flex_basis(s)) f.basis = gui::Dimension::px(*basis);
    if (body == Body::Spacer) {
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

gui::TextFormat text_format_of(gui::Fonts& fonts, const up::StyleProps& s,
                               gui::Color32 default_color) {
    gui::TextFormat format;
    format.size = std::clamp(up::style_font_size(s).value_or(13.0f), 1.0f, max_font_size);
    if (!std::isfinite(format.size)) format.size = 13;
    format.color = default_color;
    if (const auto* value = up::style_value(s, "color"))
        if (auto c = up::style_value_to_color(*value)) format.color = to_color32(*c);
    if (auto weight = up::style_font_weight(s); weight && std::isfinite(*weight))
        format.weight = static_cast<std::uint16_t>(std::clamp(*weight, 100.0f, 900.0f));
    if (auto slant = up::style_font_style(s)) format.italic = true, (void)slant;
    if (auto family = up::style_font_family(s))
        format.family = resolve_font_family(fonts, *family, format.weight, format.italic);
    if (auto spacing = up::style_letter_spacing(s, format.size); spacing && std::isfinite(*spacing))
        format.letter_spacing = std::clamp(*spacing, -format.size, format.size * 4);
    if (auto line = up::style_line_height(s, format.size);
        line && std::isfinite(*line) && *line > 0)
        format.line_height = std::min(*line, max_font_size * 4);
    if (auto decoration = style_string(s, "textDecoration")) {
        format.underline = *decoration == "underline";
        format.strikethrough = *decoration == "line-through" || *decoration == "strikethrough";
    }
    return format;
}

// Last pass's responses become the previous ones. The entries of widgets drawn in neither of
// the two passes go once they are most of the map, so a screen whose ids change keeps no more
// than about twice what it draws.
void begin_responses(ScreenRenderState& state) {
    const std::uint64_t pass = ++state.response_pass;
    if (state.responses.size() > 2 * state.responses_this_pass + 64) {
        std::erase_if(state.responses,
                      [&](const auto& entry) { return entry.second.current_pass + 1 < pass; });
        for (ScreenRenderState::BuildStep& step : state.build_steps)
            step.response = nullptr;
    }
    state.responses_this_pass = 0;
}

struct ScreenPass {
    gui::Context& ctx;
    std::string_view screen;
    const up::ThemeStyles& sheet;
    ScreenRenderState& state;
    std::vector<UiInteraction>& out;
    std::unordered_map<std::string, WidgetRecord>& widgets;
    std::unordered_map<std::uint64_t, std::string>& gui_ids;
    std::vector<std::string>& pending_focus;
    AreaMaps& areas;
    gui::LayerId layer;
    gui::Rect screen_rect;
    double now = 0;
    // Where the screen's floating roots (areas, anchors) stack, from its layer number.
    gui::Order band = gui::Order::Middle;
    std::uint64_t sheet_generation = 0;
    std::vector<Built> built;
    std::size_t build_step = 0;  // the next entry of `state.build_steps`
    // Where laid-out rects start: the screen's corner, or the content corner of an area root.
    gui::Vec2 origin = screen_rect.min();
    // An area root laid out at a size the user gave it; one drawn empty (faded out).
    std::optional<gui::Size> root_size;
    bool root_childless = false;
    bool root_placed = false;  // the root's box sits where the root's position says
    UiMedia* media = nullptr;
    std::unordered_map<std::string, float>* pending_scrolls = nullptr;
    RecordPass* records = nullptr;

    // Where the widget was drawn this pass: the entry an older pass left under the id, written
    // over the first time this pass claims it.
    WidgetRecord& record_of(const std::string& id) {
        if (!records) return widgets[id];
        WidgetRecord& record = widgets.try_emplace(id).first->second;
        if (record.pass != records->pass) {
            record = WidgetRecord{};
            record.pass = records->pass;
            ++records->claimed;
        }
        return record;
    }
    // The record of a widget drawn so far this pass, if there is one.
    WidgetRecord* drawn_record(const std::string& id) {
        auto it = widgets.find(id);
        if (it == widgets.end() || (records && it->second.pass != records->pass)) return nullptr;
        return &it->second;
    }

    // The scroll areas of the pass in tree order (an enclosing one before those inside it).
    struct Scroller {
        gui::NodeId node = gui::no_node;
        std::int32_t parent = -1;
        gui::Id id;
        std::string widget_id;
        bool stick = false;
        float dy = 0;  // how far its content is moved up, with the enclosing areas' moves
        float max_offset = 0, offset = 0;
        gui::Rect rect, clip;  // where it is shown; what its content may cover
    };
    std::vector<Scroller> scrollers;

    // A table's parts that are no widgets: the header row with its labels, the rows to stripe.
    struct TableParts {
        gui::Id id;
        std::vector<std::string> headers;
        gui::NodeId header = gui::no_node;
        std::vector<gui::NodeId> header_cells;
        std::int32_t body_scroller = -1;
        std::vector<std::pair<gui::NodeId, std::size_t>> rows;  // node, row index
        std::vector<float> widths;
    };
    std::vector<TableParts> tables;
    bool popup_root = false;  // this pass draws a popup's content
    std::int32_t building_scroller = -1;
    gui::Rect clip;  // of the widget being painted

    // The widget's response in the last pass, if it was drawn there.
    const WidgetResponse* previous(const std::string& id) const {
        auto it = state.responses.find(id);
        if (it == state.responses.end()) return nullptr;
        const ScreenRenderState::ResponseEntry& e = it->second;
        const std::uint64_t pass = state.response_pass;
        auto drawn_last_pass = [&](std::uint64_t p) { return p != 0 && p + 1 == pass; };
        if (e.current_pass == pass) return drawn_last_pass(e.last_pass) ? &e.last : nullptr;
        return drawn_last_pass(e.current_pass) ? &e.current : nullptr;
    }

    // The cascade, then the state styles this widget was in last frame, then transitions.
    // Map nodes keep their addresses while the map grows, so the pointer stays valid.
    const up::Style* cascade(const up::Widget& w) {
        auto [it, inserted] = state.cascaded.try_emplace(&w);
        if (inserted)
            it->second =
                up::resolve_widget_style(sheet, w.widget_type.name(), w.classes, w.inline_style);
        return &it->second;
    }

    const up::StyleProps& props_of(const Built& b) const {
        return b.uses_own ? b.own : b.cascaded->properties;
    }

    void effective_style(const up::Widget& w, bool enabled, Built& b) {
        if (!b.cascaded) b.cascaded = cascade(w);
        const up::Style& base = *b.cascaded;
        if (base.states.empty() && !base.transition) return;
        // Only the properties change; the state styles and transitions are read from the base.
        b.own = base.properties;
        b.uses_own = true;
        const up::Style& style = base;
        if (!style.states.empty()) {
            const WidgetResponse* was = previous(w.id);
            auto apply = [&](const char* name, bool on) {
                if (!on) return;
                auto it = style.states.find(name);
                if (it == style.states.end()) return;
                up::Style state_style = *it->second;
                // A button paints its hovered and pressed fills from their own keys; a state
                // style that names a plain background means that fill.
                if (w.widget_type.tag == WidgetKindTag::Button) {
                    const char* own = std::string_view(name) == "hover"    ? "backgroundHover"
                                      : std::string_view(name) == "active" ? "backgroundActive"
                                                                           : nullptr;
                    const up::StyleValue* fill =
                        up::style_value(state_style.properties, "background");
                    if (!fill) fill = up::style_value(state_style.properties, "backgroundColor");
                    if (own && fill && !up::style_value(state_style.properties, own))
                        state_style.set(own, *fill);
                }
                for (auto& [key, value] : state_style.properties)
                    b.own.insert_or_assign(key, value);
            };
            apply("hover", was && was->hovered);
            apply("focus", was && was->focused);
            apply("active", was && was->pressed);
            apply("disabled", !enabled);
        }
        if (style.transition)
            apply_transitions(ctx, w.id, *style.transition, b.own, now);
    }

    void warn_unrendered_once(const up::Widget& w, bool root_only) {
        gui::Id key = gui::Id::from("__lua_ui_unknown_warned")
                          .with(screen)
                          .with(w.id)
                          .with(w.widget_type.name());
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

    Body body_of(const up::Widget& w, bool is_root) {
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

    void prepare(const up::Widget& w, const up::StyleProps& s, Body body, bool parent_is_row,
                 PreparedWidget& p) {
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
            p.flex.size = {media_size(s, w.props, "width", body),
                           media_size(s, w.props, "height", body)};
            p.clickable =
                body != Body::Viewport && up::widget_prop_str(w.props, "onClick").has_value();
        }
        if (body == Body::Scroll) scroll_area_style(w, s, p.flex);
        if (body == Body::Canvas) {
            p.flex.size = {canvas_size(s, w.props, "width", "fillWidth"),
                           canvas_size(s, w.props, "height", "fillHeight")};
            p.flex.shrink = 0;
        }
        if (body == Body::Terminal)
            p.flex.size = {gui::Dimension::fraction(1), gui::Dimension::fraction(1)};
        if (body == Body::Scene) {
            if (p.flex.size.width == gui::Dimension::automatic())
                p.flex.size.width = gui::Dimension::fraction(1);
            if (p.flex.size.height == gui::Dimension::automatic()) p.flex.grow = 1;
        }
        if (body == Body::Popup) {
            p.flex.position = gui::Position::Absolute;
            p.flex.size = {gui::Dimension::px(0), gui::Dimension::px(0)};
        }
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
                if (p.wrap) p.flex.min_size.width = gui::Dimension::px(0);
                p.clickable = up::widget_prop_str(w.props, "onClick").has_value();
                p.has_text = true;
                prepare_text_effects(w, s, p);
                break;
            case Body::Button:
                p.text = up::apply_text_transform(up::widget_prop_str_or(w.props, "text", "Button"),
                                                  up::style_text_transform(s).value_or(""));
                p.format = text_format_of(*ctx.fonts(), s, text_colour);
                p.clickable = true;
                p.has_text = true;
                break;
            case Body::Checkbox:
                p.text = up::widget_prop_str_or(w.props, "text", "");
                p.format.size =
                    std::clamp(finite_or(up::style_font_size(s), 13.0f), 1.0f, max_font_size);
                p.format.color = gui::Color32::from_unmultiplied(204, 204, 204, 255);
                // Only a colour value colours the label; the mark reads `color` more loosely.
                if (const auto* value = up::style_value(s, "color"))
                    if (const auto* c = std::get_if<up::StyleColor>(value))
                        p.format.color = to_color32(*c);
                p.has_text = !p.text.empty();
                break;
            case Body::Collapsible: {
                // The header row sits in the padding above the indented children.
                const bool open = up::widget_prop_bool(w.props, "open", false);
                p.text = std::string(open ? "\u25be " : "\u25b8 ") +
                         up::widget_prop_str_or(w.props, "header", "Section");
                p.format.size =
                    std::clamp(finite_or(up::style_font_size(s), 13.0f), 1.0f, max_font_size);
                p.format.color = to_color32(
                    style_color(s, "color").value_or(up::StyleColor{187, 187, 187, 255}));
                p.has_text = true;
                p.flex.direction = gui::FlexDirection::Column;
                const float height = ctx.fonts()->row_height(p.format) + 6;
                p.flex.padding.top += height;
                p.flex.padding.left += ctx.style().spacing.indent;
                break;
            }
            case Body::RichText:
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
                p.text = root_only
                             ? fmt::format("[{} '{}' must be screen root, not nested]",
                                           w.widget_type.name(), w.id)
                             : fmt::format("[Unrendered: {} '{}']", w.widget_type.name(), w.id);
                p.format.size = 13;
                p.format.color = kPlaceholderRed;
                p.has_text = true;
                break;
            }
            default:
                break;
        }
    }

    // The image's, svg's and viewport's size on one axis: the style's, else the prop's (0 to 1 a
    // share of the space there is), else 64 for images, 24 for svgs, all of it for viewports.
    static gui::Dimension media_size(const up::StyleProps& s, const up::WidgetProps& props,
                                     std::string_view key, Body body) {
        if (auto length = up::style_length(s, key)) return dimension_of(length);
        if (auto number = up::widget_prop_number(props, key); number && std::isfinite(*number)) {
            if (*number >= 0 && *number <= 1) return gui::Dimension::fraction(*number);
            return gui::Dimension::px(std::max(*number, 0.0f));
        }
        if (body == Body::Viewport) return gui::Dimension::fraction(1);
        return gui::Dimension::px(body == Body::Image ? 64 : 24);
    }

    // The canvas's size on one axis: all there is with `fill`, else the style's, else the prop's
    // (0 to 1 a share of the containing rect), else 200.
    static gui::Dimension canvas_size(const up::StyleProps& s, const up::WidgetProps& props,
                                      std::string_view key, std::string_view fill) {
        if (up::widget_prop_bool(props, fill, false)) return gui::Dimension::fraction(1);
        if (auto length = up::style_length(s, key); length && std::isfinite(length->value))
            return dimension_of(length);
        if (auto number = up::widget_prop_number(props, key); number && std::isfinite(*number)) {
            if (*number >= 0 && *number <= 1) return gui::Dimension::fraction(*number);
            return gui::Dimension::px(*number);
        }
        return gui::Dimension::px(200);
    }

    // A height of a scroll area: the style's, else the prop's, 0 to 1 a share of the height there
    // is.
    static std::optional<gui::Dimension> scroll_height(const up::StyleProps& s,
                                                       const up::WidgetProps& props,
                                                       std::string_view key) {
        if (auto length = up::style_length(s, key)) return dimension_of(length);
        if (auto number = up::widget_prop_number(props, key); number && std::isfinite(*number)) {
            if (*number >= 0 && *number <= 1) return gui::Dimension::fraction(*number);
            return gui::Dimension::px(std::max(*number, 0.0f));
        }
        return std::nullopt;
    }

    // A column that scrolls vertically: with a height limit a region of that height (or between
    // minHeight and it), else as tall as its content lets it be.
    static void scroll_area_style(const up::Widget& w, const up::StyleProps& s, gui::FlexStyle& f) {
        f.direction = gui::FlexDirection::Column;
        f.overflow_y = gui::Overflow::Scroll;
        auto limit = scroll_height(s, w.props, "maxHeight");
        if (!limit) limit = scroll_height(s, w.props, "height");
        const auto smallest = scroll_height(s, w.props, "minHeight");
        f.size.height = gui::Dimension::automatic();
        if (limit) {
            f.max_size.height = *limit;
            f.min_size.height = smallest.value_or(*limit);
        } else {
            f.max_size.height = gui::Dimension::automatic();
            if (smallest) f.min_size.height = *smallest;
        }
    }

    // The segments in order, each in its own colour (the style colour, else rgb(220, 220, 220),
    // when it has none that parses), proportional or monospace, upright or italic, at the
    // style's size; empty segments add nothing.
    static gui::LayoutJob rich_text_job(const up::Widget& w, const up::StyleProps& s) {
        gui::LayoutJob job;
        const auto it = w.props.values.find("segments");
        if (it == w.props.values.end()) return job;
        const auto* segments =
            std::get_if<up::Boxed<std::vector<up::RichTextSegment>>>(&it->second);
        if (!segments) return job;
        const float size =
            std::clamp(finite_or(up::style_font_size(s), 13.0f), 1.0f, max_font_size);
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

    // A grid whose width comes from the layout: its columns are sized once that is known.
    struct GridFill {
        gui::NodeId node;
        float padding, gap;
        std::uint32_t columns;
    };
    std::vector<GridFill> grid_fills;

    static float column_width(float width, float padding, float gap, std::uint32_t columns) {
        return std::max((std::max(width - padding, 1.0f) - gap * float(columns - 1)) / columns,
                        1.0f);
    }

    // A grid is a wrapping row whose children all get the column width. Without a usable
    // column count nothing of it is drawn. Gives the column width (none while the layout has
    // still to give the grid its width).
    std::optional<std::optional<float>> grid_plan(const up::Widget& w, const up::StyleProps& s,
                                                  gui::FlexStyle& flex, GridFill& fill) {
        std::uint32_t columns = 0;
        if (const auto* value = up::style_value(s, "gridTemplateColumns")) {
            if (auto text = up::style_value_as_str(value))
                if (auto tracks = parse_grid_track_list(*text))
                    columns = static_cast<std::uint32_t>(tracks->size());
        } else {
            columns = up::grid_columns(w.props);
        }
        if (columns == 0) {
            VORN_ERROR(
                "[LuaUI] grid (id {}): set gridTemplateColumns (e.g. \"1fr 1fr 1fr\") or a "
                "columns prop — nothing rendered.",
                w.id);
            return std::nullopt;
        }
        const float gap = std::max(finite_or(up::style_gap(s), 8.0f), 0.0f);
        flex.direction = gui::FlexDirection::Row;
        flex.wrap = gui::FlexWrap::Wrap;
        flex.row_gap = flex.column_gap = gap;
        flex.align_content = gui::AlignContent::FlexStart;
        const float padding = flex.padding.left + flex.padding.right;
        const auto width = up::style_length(s, "width");
        if (width && width->kind != up::StyleLength::Kind::Fraction) {
            flex.size.width = gui::Dimension::px(std::max(width->value, 1.0f));
            return column_width(width->value, padding, gap, columns);
        }
        if (width || up::widget_prop_number(w.props, "width")) {
            flex.size.width = gui::Dimension::fraction(1);
            fill = {gui::no_node, padding, gap, columns};
            return std::optional<float>{};
        }
        float column = 0;
        for (const up::Widget& child : w.children) {
            const up::StyleProps& cs = cascade(child)->properties;
            auto own = up::style_length(cs, "width");
            float declared = own && own->kind != up::StyleLength::Kind::Fraction
                                 ? own->value
                                 : finite_or(up::widget_prop_number(child.props, "width"), 0);
            if (std::isfinite(declared)) column = std::max(column, declared);
        }
        if (!(column > 0)) column = ctx.style().spacing.interact_size.y;
        flex.size.width = gui::Dimension::px(
            std::max(padding + column * columns + gap * float(columns - 1), 1.0f));
        return column;
    }

    // Columns of the grids sized by the layout, then the layout again.
    void size_grid_columns() {
        if (grid_fills.empty()) return;
        for (const GridFill& g : grid_fills) {
            const float column =
                column_width(state.layout.nodes[g.node].rect.width, g.padding, g.gap, g.columns);
            for (gui::NodeId c = state.layout.nodes[g.node].first_child; c != gui::no_node;
                 c = state.layout.nodes[c].next_sibling) {
                gui::FlexStyle& child = state.layout.nodes[c].style;
                child.size.width = child.basis = gui::Dimension::px(column);
            }
        }
        gui::compute_layout(state.layout, layout_size);
    }

    static void prepare_text_effects(const up::Widget& w, const up::StyleProps& s,
                                     PreparedWidget& p) {
        if (auto text = up::style_value_as_str(up::style_value(s, "textShadow")))
            p.shadows = parse_text_shadows(*text);
        auto stroke = up::style_value_as_str(up::style_value(s, "textStroke"));
        if (!stroke) stroke = up::style_value_as_str(up::style_value(s, "webkitTextStroke"));
        if (stroke) p.stroke = parse_text_stroke(*stroke);
        auto degrees = up::widget_prop_number(w.props, "rotate");
        if (!degrees) degrees = up::style_value_as_number_opt(up::style_value(s, "rotate"));
        if (degrees && std::isfinite(*degrees) && std::fabs(*degrees) > 0.01f)
            p.rotation = std::fmod(*degrees, 360.0f) * std::numbers::pi_v<float> / 180;
    }

    void build(const up::Widget& w, gui::NodeId parent, std::uint32_t depth, float opacity,
               bool parent_is_row, bool parent_stretches = true,
               std::optional<float> grid_column = std::nullopt) {
        // The tree is immutable: what its props and the cascade give a widget is looked up once.
        const std::size_t step_index = build_step++;
        if (step_index >= state.build_steps.size()) state.build_steps.resize(step_index + 1);
        ScreenRenderState::BuildStep& step = state.build_steps[step_index];
        if (step.widget != &w) {
            step.widget = &w;
            step.visible = up::widget_visible(w.props);
            step.enabled = up::widget_prop_bool(w.props, "enabled", true);
            step.cascaded = nullptr;
            step.prepared = nullptr;
            step.response = nullptr;
        }
        if (!step.visible) return;
        if (depth > kMaxRenderDepth) return;
        const bool enabled = step.enabled;
        if (!step.cascaded) step.cascaded = cascade(w);
        if (!step.prepared) step.prepared = &state.prepared[&w];
        Built b;
        b.widget = &w;
        b.step = std::uint32_t(step_index);
        b.depth = depth;
        b.enabled = enabled;
        b.body = body_of(w, depth == 0);
        b.cascaded = step.cascaded;
        effective_style(w, enabled, b);
        // What the style and props make of the widget stays while its properties do: the
        // cascaded ones, or those its state styles and transitions gave it this frame.
        auto& slot = *step.prepared;
        const bool fresh =
            slot == nullptr || (b.uses_own ? slot->made_from != b.own : slot->made_from.has_value());
        if (fresh) {
            slot = std::make_shared<PreparedWidget>();
            if (b.uses_own) slot->made_from = b.own;
        }
        PreparedWidget* prep = slot.get();
        if (fresh) prepare(w, props_of(b), b.body, parent_is_row, *prep);
        if (prep->hidden) return;
        b.opacity = opacity * prep->opacity;
        gui::FlexStyle flex = prep->flex;
        // Sessions come and go between frames; without one the terminal takes no room.
        if (b.body == Body::Terminal &&
            !terminal_session_exists(up::widget_prop_str_or(w.props, "terminalId", "")))
            flex.size = {gui::Dimension::px(0), gui::Dimension::px(0)};
        if (depth == 0 && root_size)
            flex.size = {gui::Dimension::px(root_size->width),
                         gui::Dimension::px(root_size->height)};
        // An anchored child's own position placed its box already.
        if (depth == 0 && root_placed) {
            flex.position = gui::Position::Relative;
            flex.inset = {};
        }
        if (grid_column) {
            flex.size.width = flex.basis = gui::Dimension::px(*grid_column);
            flex.min_size.width = gui::Dimension::px(0);
        }
        std::optional<float> child_column;
        GridFill fill{gui::no_node, 0, 0, 0};
        if (w.widget_type.tag == WidgetKindTag::Grid) {
            auto plan = grid_plan(w, props_of(b), flex, fill);
            if (!plan) return;
            child_column = plan->value_or(1.0f);
        }
        b.padding = flex.padding;
        b.text = prep->text;
        b.format = &prep->format;
        b.wrap = prep->wrap;
        b.clickable = prep->clickable;
        b.stretched = parent_stretches && !parent_is_row;
        b.shadows = prep->shadows.empty() ? nullptr : &prep->shadows;
        b.stroke = prep->stroke;
        b.rotation = prep->rotation;
        b.transformed = prep->transformed;
        b.clipped = prep->clipped;
        if (prep->has_text) {
            const float ppp = ctx.pixels_per_point();
            const std::uint64_t generation = ctx.fonts()->atlas_generation();
            if (!prep->galley || prep->galley_ppp != ppp || prep->galley_generation != generation) {
                prep->galley = prep->job ? ctx.fonts()->layout(*prep->job, ppp)
                                         : ctx.fonts()->layout_text(
                                               prep->text, prep->format,
                                               std::numeric_limits<float>::infinity(), ppp);
                prep->galley_ppp = ppp;
                prep->galley_generation = generation;
            }
            b.galley = prep->galley;
            if (b.body == Body::Label) {
                b.bold = synthetic_bold(props_of(b), prep->format, *b.galley);
                b.slant = synthetic_slant(prep->slant, *b.galley);
            }
        }
        auto node = gui::add_layout_node(state.layout, parent, flex);
        if (!node) return;  // the tree is full: the rest of the screen is not drawn
        b.node = *node;
        b.scroller = building_scroller;
        if (fill.columns > 0) grid_fills.push_back({*node, fill.padding, fill.gap, fill.columns});
        if (b.body == Body::Slider || b.body == Body::Checkbox || b.body == Body::ColorPicker ||
            b.body == Body::DatePicker)
            gui::report_leaf_size(state.layout, b.node, control_size(b));
        else if (b.body == Body::Input)
            gui::report_leaf_size(state.layout, b.node, input_size(w, props_of(b)));
        else if (b.body == Body::Collapsible)
            state.layout.nodes[b.node].style.min_size.width =
                gui::Dimension::px(b.galley->size().width + 16);
        else if (b.galley)
            gui::report_leaf_size(state.layout, b.node, text_box(b));
        const bool container =
            b.body == Body::Container || b.body == Body::Scroll || b.body == Body::Table ||
            (b.body == Body::Collapsible && up::widget_prop_bool(w.props, "open", false));
        const bool row = flex.direction == gui::FlexDirection::Row ||
                         flex.direction == gui::FlexDirection::RowReverse;
        const float child_opacity = b.opacity;
        const bool stretches = flex.align_items == gui::AlignItems::Stretch;
        built.push_back(std::move(b));
        if (!container || (depth == 0 && root_childless)) return;
        if (built.back().body == Body::Scroll)
            return build_scroll_content(w, *node, depth, child_opacity);
        if (built.back().body == Body::Table) {
            built.back().table = std::int32_t(tables.size());
            return build_table(w, *node, depth, child_opacity);
        }
        for (const up::Widget& child : w.children)
            build(child, *node, depth + 1, child_opacity, row, stretches, child_column);
    }

    // The children of a scroll area; a virtual one builds only the rows in view (and one more),
    // with spacers standing for the rows above and below so the content keeps its height.
    void build_scroll_content(const up::Widget& w, gui::NodeId node, std::uint32_t depth,
                              float opacity) {
        build_scrolled(w, node, w.children.size(), [&](std::size_t i) {
            build(w.children[i], node, depth + 1, opacity, false, true);
        });
    }

    // Registers `node` as the scroll area of widget `w` and builds its `count` rows through
    // `build_row`: all of them, or with `virtual` only those in view.
    void build_scrolled(const up::Widget& w, gui::NodeId node, std::size_t count,
                        const std::function<void(std::size_t)>& build_row) {
        Scroller sc;
        sc.node = node;
        sc.parent = building_scroller;
        sc.id = gui::Id::from(screen).with(w.id).with("scroll");
        sc.widget_id = w.id;
        sc.stick = up::widget_prop_bool(w.props, "stickToBottom", false);
        scrollers.push_back(sc);
        const std::int32_t saved = building_scroller;
        building_scroller = std::int32_t(scrollers.size() - 1);
        std::size_t first = 0, end = count;
        if (up::widget_prop_bool(w.props, "virtual", false)) {
            const float spacing = ctx.style().spacing.item_spacing.y;
            float row = finite_or(up::widget_prop_number(w.props, "rowHeight"), 20);
            const float stride = std::max(row + spacing, 1.0f);
            state.layout.nodes[node].style.row_gap = spacing;
            const ScrollMemory* kept = ctx.memory().get_temp<ScrollMemory>(sc.id);
            float top = kept ? kept->offset : 0;
            if (pending_scrolls)
                if (auto it = pending_scrolls->find(w.id); it != pending_scrolls->end())
                    top = it->second;
            if (!std::isfinite(top)) top = 0;
            const float bottom = top + (kept ? kept->visible : 0);
            const std::size_t n = count;
            first = std::size_t(std::clamp(std::floor(top / stride), 0.0f, float(n)));
            end = std::size_t(std::clamp(std::ceil(bottom / stride) + 1, 0.0f, float(n) + 1));
            if (end > n) {
                const std::size_t count = end - std::min(first, end);
                end = n;
                first = n > count ? n - count : 0;
            }
            first = std::min(first, end);
            auto spacer = [&](std::size_t rows) {
                if (rows == 0) return;
                gui::FlexStyle f;
                f.size.height = gui::Dimension::px(std::max(float(rows) * stride - spacing, 0.0f));
                f.shrink = 0;
                (void)gui::add_layout_node(state.layout, node, f);
            };
            spacer(first);
            for (std::size_t i = first; i < end; ++i)
                build_row(i);
            spacer(n - end);
        } else {
            for (std::size_t i = 0; i < count; ++i)
                build_row(i);
        }
        building_scroller = saved;
        // A scroll area stacks its children at their own heights: none shrinks to fit.
        for (gui::NodeId c = state.layout.nodes[node].first_child; c != gui::no_node;
             c = state.layout.nodes[c].next_sibling)
            state.layout.nodes[c].style.shrink = 0;
    }

    // The column count: `columns`, else one per header, else the first row's cells.
    static std::size_t table_columns(const up::Widget& w, const std::vector<std::string>& headers) {
        if (auto n = up::widget_prop_u32(w.props, "columns"); n && *n > 0)
            return std::min<std::size_t>(*n, 1024);
        if (auto n = up::widget_prop_number(w.props, "columns");
            n && *n >= 1 && *n == std::floor(*n))
            return std::size_t(std::min(*n, 1024.0f));
        if (!headers.empty()) return std::min<std::size_t>(headers.size(), 1024);
        if (w.children.empty()) return 1;
        return std::clamp<std::size_t>(w.children.front().children.size(), 1, 1024);
    }

    // A header row of 22 points, then a body that scrolls: each row a line of cells in columns
    // 100 points wide to start (the user drags their borders), a row without children being
    // its own first cell.
    void build_table(const up::Widget& w, gui::NodeId node, std::uint32_t depth, float opacity) {
        TableParts t;
        t.id = gui::Id::from(screen).with(w.id).with("table");
        if (auto it = w.props.values.find("headers"); it != w.props.values.end())
            if (const auto* list = std::get_if<std::vector<std::string>>(&it->second))
                t.headers = *list;
        const std::size_t columns = table_columns(w, t.headers);
        t.widths.assign(columns, 100.0f);
        if (const auto* kept = ctx.memory().get_temp<std::vector<float>>(t.id.with("widths"));
            kept && kept->size() == columns)
            t.widths = *kept;
        state.layout.nodes[node].style.row_gap = state.layout.nodes[node].style.column_gap = 0;
        const std::vector<float> widths = t.widths;
        auto cell_style = [&](std::size_t column) {
            gui::FlexStyle f;
            f.direction = gui::FlexDirection::Column;
            f.size.width = f.basis = gui::Dimension::px(widths[column]);
            f.min_size.width = gui::Dimension::px(0);
            f.shrink = 0;
            f.padding = {2, 4, 2, 4};
            return f;
        };
        gui::FlexStyle line;
        line.direction = gui::FlexDirection::Row;
        line.shrink = 0;
        if (!t.headers.empty()) {
            gui::FlexStyle header = line;
            header.size.height = gui::Dimension::px(22);
            if (auto h = gui::add_layout_node(state.layout, node, header)) {
                t.header = *h;
                for (std::size_t c = 0; c < columns; ++c)
                    if (auto cell = gui::add_layout_node(state.layout, *h, cell_style(c)))
                        t.header_cells.push_back(*cell);
            }
        }
        gui::FlexStyle body;
        scroll_area_style(w, cascade(w)->properties, body);
        auto body_node = gui::add_layout_node(state.layout, node, body);
        if (!body_node) return;
        const std::size_t index = tables.size();
        tables.push_back(std::move(t));
        tables[index].body_scroller = std::int32_t(scrollers.size());
        build_scrolled(w, *body_node, w.children.size(), [&](std::size_t i) {
            const up::Widget& row = w.children[i];
            auto row_node = gui::add_layout_node(state.layout, *body_node, line);
            if (!row_node) return;
            tables[index].rows.push_back({*row_node, i});
            for (std::size_t c = 0; c < columns; ++c) {
                auto cell = gui::add_layout_node(state.layout, *row_node, cell_style(c));
                if (!cell) return;
                const up::Widget* content =
                    row.children.empty() ? (c == 0 ? &row : nullptr)
                                         : (c < row.children.size() ? &row.children[c] : nullptr);
                if (content) build(*content, *cell, depth + 1, opacity, false, true);
            }
        });
    }

    // Where a popup attaches: the anchor's corner and the popup's point placed on it.
    static std::optional<std::pair<gui::Vec2, gui::Vec2>> popup_placement(std::string_view pivot,
                                                                          const gui::Rect& a) {
        auto any = [&](std::initializer_list<std::string_view> forms) {
            return std::find(forms.begin(), forms.end(), pivot) != forms.end();
        };
        const float right = a.x + a.width, bottom = a.y + a.height;
        if (any({"belowLeft", "below_left", "BelowLeft"}))
            return std::pair{gui::Vec2{a.x, bottom}, gui::Vec2{0, 0}};
        if (any({"belowRight", "below_right", "BelowRight"}))
            return std::pair{gui::Vec2{right, bottom}, gui::Vec2{1, 0}};
        if (any({"aboveLeft", "above_left", "AboveLeft"}))
            return std::pair{gui::Vec2{a.x, a.y}, gui::Vec2{0, 1}};
        if (any({"aboveRight", "above_right", "AboveRight"}))
            return std::pair{gui::Vec2{right, a.y}, gui::Vec2{1, 1}};
        return std::nullopt;
    }

    // A pass of its own for a widget whose children are drawn elsewhere (a popup's box, a
    // scene's plane), with the widget as its root; its render state is kept under the id.
    ScreenPass nested_pass(const up::Widget& w) {
        auto& slot = state.popups[w.id];
        if (!slot) slot = std::make_shared<ScreenRenderState>();
        ScreenRenderState& ps = *slot;
        // The widgets live in the screen's tree: a new tree means new widgets.
        if (ps.styled_tree != state.styled_tree || ps.styled_sheet_generation != sheet_generation) {
            ps.cascaded.clear();
            ps.prepared.clear();
            ps.build_steps.clear();
            ps.styled_tree = state.styled_tree;
            ps.styled_sheet_generation = sheet_generation;
        }
        begin_responses(ps);
        ScreenPass sub{ctx,     screen,        sheet, ps,    out,         widgets,
                       gui_ids, pending_focus, areas, layer, screen_rect, now};
        sub.sheet_generation = sheet_generation;
        sub.band = band;
        sub.media = media;
        sub.pending_scrolls = pending_scrolls;
        sub.records = records;
        sub.popup_root = true;
        return sub;
    }

    // Children on a plane the user pans and zooms; the script seeds the view and hears of each
    // change as "x,y,zoom".
    gui::Response paint_scene(const Built& b, const gui::Rect& rect, const gui::Id& id) {
        const up::Widget& w = *b.widget;
        gui::SceneOptions options;
        auto pair = [&](const char* key) -> std::optional<std::array<float, 2>> {
            auto it = w.props.values.find(key);
            if (it == w.props.values.end()) return std::nullopt;
            if (const auto* v = std::get_if<std::array<float, 2>>(&it->second)) return *v;
            if (const auto* v = std::get_if<std::vector<float>>(&it->second); v && v->size() == 2)
                return std::array<float, 2>{(*v)[0], (*v)[1]};
            return std::nullopt;
        };
        if (auto range = pair("zoomRange"))
            options.min_zoom = (*range)[0], options.max_zoom = (*range)[1];
        if (auto zoom = up::widget_prop_number(w.props, "initialZoom"))
            options.initial_zoom = *zoom;
        if (auto pan = pair("initialPan")) options.initial_pan = gui::Vec2{(*pan)[0], (*pan)[1]};
        ScreenPass sub = nested_pass(w);
        sub.lay_out(w, true);
        gui::Ui ui = control_ui(b, id, rect);
        const gui::SceneOutput scene =
            gui::scene(ui, gui::Id::from(screen).with(w.id), options, [&](gui::Ui& content) {
                sub.layer = content.layer();
                sub.origin = {0, 0};
                sub.screen_rect = {-1.0e6f, -1.0e6f, 2.0e6f, 2.0e6f};
                if (sub.built.empty()) return;
                content.allocate_rect(sub.rect_of(sub.built.front()), gui::Sense::Hover);
                sub.settle_scrollers();
                sub.paint_all(true);
                sub.paint_scroll_bars();
            });
        if (scene.transform_changed) {
            const std::string text =
                fmt::format("{},{},{}", scene.scene_rect.x, scene.scene_rect.y, scene.zoom);
            auto callback = up::widget_prop_str(w.props, "onTransformChange");
            out.push_back({callback ? std::string(*callback) : w.id + "-transform",
                           std::string(screen), PayloadValue(text), std::nullopt,
                           InteractionKind::ValueChanged});
            response(w.id).value = PayloadValue(text);
        }
        return scene.response;
    }

    // An open popup: its children in a box pinned to a corner of the anchor widget, drawn
    // above the rest in a pass of their own; a click outside it or Escape dismisses it.
    void paint_popup(const Built& b) {
        const up::Widget& w = *b.widget;
        if (!up::widget_prop_bool(w.props, "open", false)) {
            state.popups.erase(w.id);
            return;
        }
        const std::string anchor(up::widget_prop_str_or(w.props, "anchorTo", ""));
        if (anchor.empty()) {
            VORN_WARN("[vorn_ui] popup '{}' has no anchorTo", w.id);
            return;
        }
        const WidgetRecord* found = drawn_record(anchor);
        if (!found) {
            VORN_WARN(
                "[vorn_ui] popup '{}' anchor widget \"{}\" hasn't rendered yet (or isn't an "
                "interactive widget that records its rect). Anchor must appear before the popup "
                "in tree order.",
                w.id, anchor);
            return;
        }
        const std::string pivot(up::widget_prop_str_or(w.props, "pivot", "belowLeft"));
        auto placement = popup_placement(pivot, found->rect);
        if (!placement) {
            VORN_WARN("[vorn_ui] popup '{}' unknown pivot \"{}\" — falling back to belowLeft", w.id,
                      pivot);
            placement = popup_placement("belowLeft", found->rect);
        }
        ScreenPass sub = nested_pass(w);
        sub.lay_out(w, true);
        const up::StyleProps& s = props_of(b);
        const gui::Visuals& visuals = ctx.style().visuals;
        gui::AreaOptions options;
        // Above the screen's own floating roots, even on the topmost band.
        options.order = band == gui::Order::Tooltip ? band : gui::Order::Foreground;
        options.fixed_pos = placement->first;
        options.pivot = placement->second;
        options.movable = false;
        gui::Rect shown;
        gui::area(ctx, gui::Id::from(screen).with(w.id).with("popup"), options, [&](gui::Ui& ui) {
            sub.layer = ui.layer();
            sub.origin = ui.max_rect().min();
            if (sub.built.empty()) return;
            shown = sub.rect_of(sub.built.front());
            ui.allocate_rect(shown, gui::Sense::Hover);
            if (ui.is_sizing_pass()) return;
            gui::Painter frame(ctx, ui.layer(), screen_rect);
            gui::Color32 fill = visuals.window_fill;
            if (auto c = style_color(s, "background"))
                fill = to_color32(*c);
            else if (auto c = style_color(s, "backgroundColor"))
                fill = to_color32(*c);
            const gui::CornerRadius radius = up::style_border_radius(s)
                                                 ? style_corner_radius(s, 0)
                                                 : visuals.window_corner_radius;
            gui::Stroke stroke = visuals.window_stroke;
            if (auto width = up::style_value_as_number_opt(up::style_value(s, "borderWidth"))) {
                stroke.width =
                    std::isfinite(*width) && *width > 0 ? std::min(*width, max_border_width) : 0;
                if (auto c = style_color(s, "borderColor")) stroke.color = to_color32(*c);
            }
            frame.rect_filled(shown, radius, fill);
            if (stroke.width > 0) frame.rect_stroke(shown, radius, stroke);
            sub.settle_scrollers();
            sub.paint_all();
            sub.paint_scroll_bars();
        });
        bool dismissed = ctx.input().key_pressed(gui::Key::Escape);
        for (const gui::Event& e : ctx.input().raw.events)
            if (const auto* press = std::get_if<gui::event::PointerButtonEvent>(&e))
                if (press->pressed && !shown.contains(press->pos)) dismissed = true;
        if (!dismissed) return;
        auto callback = up::widget_prop_str(w.props, "onDismiss");
        out.push_back({callback ? std::string(*callback) : w.id + "-dismiss", std::string(screen),
                       std::nullopt, std::nullopt, InteractionKind::Clicked});
        response(w.id).clicked = true;
    }

    // The table's stripes under its rows, its header labels, and the borders the user drags to
    // size the columns.
    void paint_table(gui::Painter& painter, const TableParts& t) {
        const gui::Visuals& visuals = ctx.style().visuals;
        const float dy = t.body_scroller >= 0 ? scrollers[t.body_scroller].dy : 0;
        {
            gui::Painter body(ctx, layer,
                              t.body_scroller >= 0 ? scrollers[t.body_scroller].clip : clip);
            for (const auto& [node, index] : t.rows)
                if (index % 2 == 0)
                    body.rect_filled(
                        state.layout.nodes[node].rect.translate(origin).translate({0, -dy}),
                        gui::CornerRadius{}, visuals.faint_bg_color);
        }
        if (t.header == gui::no_node) return;
        const gui::Rect header = state.layout.nodes[t.header].rect.translate(origin);
        painter.rect_filled(header, gui::CornerRadius{}, visuals.extreme_bg_color);
        std::vector<float> widths = t.widths;
        bool resized = false;
        for (std::size_t c = 0; c < t.header_cells.size(); ++c) {
            const gui::Rect cell = state.layout.nodes[t.header_cells[c]].rect.translate(origin);
            if (c < t.headers.size()) {
                gui::TextFormat format = ctx.style().text.body;
                format.color = visuals.widgets.active.fg_stroke.color;
                auto galley = ctx.fonts()->layout_text(t.headers[c], format,
                                                       std::numeric_limits<float>::infinity(),
                                                       ctx.pixels_per_point());
                const float y = cell.y + (cell.height - galley->size().height) / 2;
                painter.with_clip_rect(cell.intersect(clip)).galley({cell.x + 4, y}, galley);
            }
            const gui::Rect border{cell.x + cell.width - 3, cell.y, 6, cell.height};
            const gui::Response r = ctx.interact(
                layer, clip, border, t.id.with(std::uint64_t(c)).with("border"), gui::Sense::Drag);
            if (r.dragged && r.drag_delta.x != 0) {
                widths[c] = std::max(widths[c] + r.drag_delta.x, 0.0f);
                resized = true;
            }
            painter.line_segment({cell.x + cell.width, cell.y},
                                 {cell.x + cell.width, cell.y + cell.height},
                                 r.hovered || r.dragged ? visuals.widgets.hovered.bg_stroke
                                                        : visuals.widgets.noninteractive.bg_stroke);
        }
        if (resized) ctx.memory().insert_temp<std::vector<float>>(t.id.with("widths"), widths);
    }

    // After layout: each scroll area's offset from the script's request, the wheel over it, or
    // the end it sticks to, kept within its content; and what it shows.
    void settle_scrollers() {
        const gui::Vec2 wheel = ctx.input().scroll_delta;
        const auto pointer = ctx.input().pointer_pos;
        // The wheel moves the innermost area under the pointer that can still move that way.
        std::int32_t wheeled = -1;
        for (std::size_t i = 0; i < scrollers.size(); ++i) {
            Scroller& sc = scrollers[i];
            const gui::LayoutNode& n = state.layout.nodes[sc.node];
            const Scroller* parent = sc.parent >= 0 ? &scrollers[sc.parent] : nullptr;
            sc.rect = n.rect.translate(origin).translate({0, parent ? -parent->dy : 0});
            sc.clip = sc.rect.intersect(parent ? parent->clip : screen_rect);
            const float inner = sc.rect.height - n.style.padding.top - n.style.padding.bottom;
            sc.max_offset = std::max(0.0f, n.content_size.height - inner);
            ScrollMemory kept;
            if (auto* m = ctx.memory().get_temp<ScrollMemory>(sc.id)) kept = *m;
            float offset = kept.offset;
            if (pending_scrolls)
                if (auto it = pending_scrolls->find(sc.widget_id); it != pending_scrolls->end()) {
                    offset = it->second;
                    pending_scrolls->erase(it);
                }
            if (sc.stick && kept.at_end) offset = sc.max_offset;
            sc.offset = std::isfinite(offset) ? std::clamp(offset, 0.0f, sc.max_offset) : 0;
            if (pointer && sc.clip.contains(*pointer) && wheel.y != 0) wheeled = std::int32_t(i);
            sc.dy = (parent ? parent->dy : 0) + sc.offset;
        }
        if (wheeled >= 0) {
            // Inner areas first moved with the old offset; move them with the new one too.
            Scroller& sc = scrollers[wheeled];
            const float moved = std::clamp(sc.offset - wheel.y, 0.0f, sc.max_offset) - sc.offset;
            sc.offset += moved;
            for (std::size_t i = std::size_t(wheeled); i < scrollers.size(); ++i) {
                Scroller& inner = scrollers[i];
                std::int32_t up = std::int32_t(i);
                while (up >= 0 && up != wheeled)
                    up = scrollers[up].parent;
                if (up != wheeled) continue;
                if (std::int32_t(i) != wheeled) {
                    inner.rect = inner.rect.translate({0, -moved});
                    inner.clip = inner.rect.intersect(scrollers[inner.parent].clip);
                }
                inner.dy += moved;
            }
        }
        for (const Scroller& sc : scrollers)
            ctx.memory().insert_temp<ScrollMemory>(
                sc.id, {sc.offset, sc.rect.height, sc.offset >= sc.max_offset - 0.5f});
    }

    // The bars of the scroll areas whose content is taller than they are.
    void paint_scroll_bars() {
        for (const Scroller& sc : scrollers) {
            if (sc.max_offset <= 0 || sc.rect.height <= 0) continue;
            gui::Painter painter(ctx, layer, sc.clip);
            const float width = 6;
            const gui::Rect track{sc.rect.x + sc.rect.width - width - 1, sc.rect.y, width,
                                  sc.rect.height};
            const float shown = sc.rect.height / (sc.rect.height + sc.max_offset);
            const float thumb = std::max(track.height * shown, 12.0f);
            const float y = track.y + (track.height - thumb) * (sc.offset / sc.max_offset);
            painter.rect_filled(track, gui::CornerRadius::same(3),
                                gui::Color32::from_unmultiplied(255, 255, 255, 16));
            painter.rect_filled({track.x, y, width, thumb}, gui::CornerRadius::same(3),
                                gui::Color32::from_unmultiplied(255, 255, 255, 80));
        }
    }

    gui::Rect rect_of(const Built& b) const {
        const gui::Rect r = state.layout.nodes[b.node].rect.translate(origin);
        return b.scroller >= 0 ? r.translate({0, -scrollers[b.scroller].dy}) : r;
    }
    gui::Rect clip_of(const Built& b) const {
        return b.scroller >= 0 ? scrollers[b.scroller].clip : screen_rect;
    }

    // Wrapped labels learn their height from the width the layout gave them.
    void settle_wrapped_text() {
        for (int round = 0; round < 2; ++round) {
            bool changed = false;
            for (Built& b : built) {
                if (!b.wrap || !b.galley) continue;
                const gui::Rect r = state.layout.nodes[b.node].rect;
                const float inner = std::max(1.0f, r.width - b.padding.left - b.padding.right);
                b.galley =
                    ctx.fonts()->layout_text(b.text, *b.format, inner, ctx.pixels_per_point());
                gui::Size used = b.galley->size();
                used.width = std::min(used.width, inner);
                changed |= gui::report_leaf_size(state.layout, b.node, used);
            }
            if (!changed) return;
            gui::compute_layout(state.layout, layout_size);
        }
    }

    WidgetResponse& response(const std::string& id) {
        return claim(state.responses.try_emplace(id).first->second);
    }
    // The same for a built widget, whose entry a pass over the same tree finds without hashing
    // the id again.
    WidgetResponse& response(const Built& b) {
        ScreenRenderState::ResponseEntry*& entry = state.build_steps[b.step].response;
        if (!entry) entry = &state.responses.try_emplace(b.widget->id).first->second;
        return claim(*entry);
    }
    // The entry's response for this pass, the last one's kept as the previous.
    WidgetResponse& claim(ScreenRenderState::ResponseEntry& e) {
        if (e.current_pass != state.response_pass) {
            e.last = std::move(e.current);
            e.last_pass = e.current_pass;
            e.current = {};
            e.current_pass = state.response_pass;
            ++state.responses_this_pass;
        }
        return e.current;
    }

    // A left-aligned button's icon before its label and suffix at its right edge; gives
    // where the label starts.
    float paint_button_extras(gui::Painter& painter, const Built& b, const up::StyleProps& s,
                              const gui::Rect& rect) {
        const up::Widget& w = *b.widget;
        float x = rect.x + b.padding.left;
        const float cy = rect.center().y;
        gui::Fonts& fonts = *ctx.fonts();
        const float ppp = ctx.pixels_per_point();
        const float unbounded = std::numeric_limits<float>::infinity();
        if (auto icon = up::widget_prop_str(w.props, "icon")) {
            gui::TextFormat format = *b.format;
            if (auto c = style_color(s, "iconColor")) format.color = to_color32(*c);
            auto galley = fonts.layout_text(*icon, format, unbounded, ppp);
            painter.galley({x, cy - galley->size().height / 2}, galley);
            x += galley->size().width + 2;
        }
        if (auto suffix = up::widget_prop_str(w.props, "suffix")) {
            gui::TextFormat format;
            format.size = std::clamp(
                finite_or(up::style_value_as_number_opt(up::style_value(s, "suffixSize")),
                          b.format->size),
                1.0f, max_font_size);
            format.color =
                to_color32(style_color(s, "suffixColor").value_or(up::StyleColor{96, 96, 96, 255}));
            auto galley = fonts.layout_text(*suffix, format, unbounded, ppp);
            painter.galley({rect.x + rect.width - b.padding.right - galley->size().width,
                            cy - galley->size().height / 2},
                           galley);
        }
        return x;
    }

    static std::optional<gui::Key> gui_key_of(up::ShortcutKey key) {
        const auto k = static_cast<int>(key);
        using K = up::ShortcutKey;
        if (k < 26) return gui::Key(int(gui::Key::A) + k);
        if (k < 36) return gui::Key(int(gui::Key::Num0) + k - 26);
        if (k < 48) return gui::Key(int(gui::Key::F1) + k - 36);
        if (k < 60) return std::nullopt;  // F13 and above
        switch (key) {
            case K::Enter:
                return gui::Key::Enter;
            case K::Escape:
                return gui::Key::Escape;
            case K::Tab:
                return gui::Key::Tab;
            case K::Space:
                return gui::Key::Space;
            case K::Backspace:
                return gui::Key::Backspace;
            case K::Delete:
                return gui::Key::Delete;
            case K::Home:
                return gui::Key::Home;
            case K::End:
                return gui::Key::End;
            case K::PageUp:
                return gui::Key::PageUp;
            case K::PageDown:
                return gui::Key::PageDown;
            case K::ArrowLeft:
                return gui::Key::ArrowLeft;
            case K::ArrowRight:
                return gui::Key::ArrowRight;
            case K::ArrowUp:
                return gui::Key::ArrowUp;
            case K::ArrowDown:
                return gui::Key::ArrowDown;
            default:
                return std::nullopt;
        }
    }

    // Whether the button's shortcut was pressed in this pass and not yet taken by another
    // widget: a press fires one button.
    bool shortcut_pressed(const up::Widget& w) {
        auto text = up::widget_prop_str(w.props, "shortcut");
        if (!text) return false;
        auto shortcut = up::parse_shortcut(*text);
        if (!shortcut) return false;
        const auto key = gui_key_of(shortcut->key);
        if (!key) return false;
        // Keys typed into a text field are the field's.
        if (auto focused = ctx.focused();
            focused && ctx.memory().get_temp<bool>(focused->with("__vui_text_edit")))
            return false;
        int presses = 0;
        for (const gui::Event& e : ctx.input().raw.events)
            if (const auto* k = std::get_if<gui::event::KeyEvent>(&e))
                if (k->pressed && k->key == *key && k->modifiers.command == shortcut->command &&
                    k->modifiers.alt == shortcut->alt && k->modifiers.shift == shortcut->shift)
                    ++presses;
        if (presses == 0) return false;
        const gui::Id taken =
            gui::Id::from("__vui_shortcut")
                .with(std::uint64_t(*key))
                .with(std::uint64_t(shortcut->command | shortcut->alt << 1 | shortcut->shift << 2));
        std::uint64_t* pass = ctx.memory().get_temp<std::uint64_t>(taken);
        if (pass && *pass == ctx.cumulative_pass_nr()) return false;
        ctx.memory().insert_temp<std::uint64_t>(taken, ctx.cumulative_pass_nr());
        return true;
    }

    // A heavier weight than the chosen face has thickens the text, for the UI's own families
    // (a named family is drawn as its faces are).
    float synthetic_bold(const up::StyleProps& s, const gui::TextFormat& format,
                         const gui::Galley& galley) const {
        const auto weight = up::style_font_weight(s);
        if (!weight || !(*weight > 400)) return 0;
        if (format.family != "default" && format.family != "sans-serif" &&
            format.family != "monospace")
            return 0;
        if (!galley.glyphs.empty())
            if (auto face = ctx.fonts()->face_info(galley.glyphs.front().face);
                face && face->weight >= 600)
                return 0;
        return format.size * std::clamp((*weight - 400) / 500, 0.0f, 1.0f) * 0.06f;
    }

    // An upright face drawn for italic text is leaned instead.
    std::optional<float> synthetic_slant(std::optional<float> slant,
                                         const gui::Galley& galley) const {
        if (!slant) return std::nullopt;
        if (!galley.glyphs.empty())
            if (auto face = ctx.fonts()->face_info(galley.glyphs.front().face);
                face && face->italic)
                return std::nullopt;
        return slant;
    }

    // The box the text takes: a rotated text takes the bounding box of its turned rect.
    static gui::Size text_box(const Built& b) {
        const gui::Size size = b.galley->size();
        if (b.rotation == 0) return size;
        const float c = std::fabs(std::cos(b.rotation)), s = std::fabs(std::sin(b.rotation));
        return {c * size.width + s * size.height, s * size.width + c * size.height};
    }

    // The label's text with its shadows (last first) and outline beneath it.
    void paint_label_text(gui::Painter& painter, const Built& b, gui::Vec2 pos,
                          std::optional<gui::Color32> colour, const gui::Rect& rect) {
        float angle = 0;
        if (b.rotation != 0) {
            // Turned about the rect's centre: the text's centre lands there.
            angle = b.rotation;
            const gui::Size size = b.galley->size();
            const float c = std::cos(angle), s = std::sin(angle);
            const gui::Vec2 half{size.width / 2, size.height / 2};
            pos = rect.center() - gui::Vec2{half.x * c - half.y * s, half.x * s + half.y * c};
        }
        // A rotated label with nothing else to thicken it shows no shadows.
        if (b.shadows && (b.rotation == 0 || b.stroke)) {
            for (auto it = b.shadows->rbegin(); it != b.shadows->rend(); ++it) {
                const TextShadow& shadow = *it;
                for (const ShadowSample& sample : shadow_samples(shadow.blur, shadow.color.a))
                    painter.galley(pos + gui::Vec2{shadow.dx, shadow.dy} + sample.offset, b.galley,
                                   gui::Color32::from_unmultiplied(shadow.color.r, shadow.color.g,
                                                                   shadow.color.b, sample.alpha),
                                   angle);
            }
        }
        if (b.stroke)
            for (gui::Vec2 offset : ring_stamps(b.stroke->width + std::max(b.bold, 0.0f)))
                painter.galley(pos + offset, b.galley, to_color32(b.stroke->color), angle);
        for (gui::Vec2 offset : ring_stamps(b.bold))
            painter.galley(pos + offset, b.galley, colour, angle);
        painter.galley(pos, b.galley, colour, angle);
    }

    // What the slider's rail and the checkbox's box with its label measure.
    gui::Size control_size(const Built& b) const {
        const gui::Spacing& sp = ctx.style().spacing;
        if (b.body == Body::Slider) return {sp.slider_width, sp.interact_size.y};
        if (b.body == Body::ColorPicker) return {sp.interact_size.x, sp.interact_size.y};
        if (b.body == Body::DatePicker) {
            // The button's label and calendar icon within its padding.
            const gui::Size text = b.galley ? b.galley->size() : gui::Size{};
            return {text.width + 2 * sp.button_padding.x + sp.icon_spacing + sp.icon_width,
                    std::max(text.height + 2 * sp.button_padding.y, sp.interact_size.y)};
        }
        const gui::Size text = b.galley ? b.galley->size() : gui::Size{};
        return {sp.icon_width + (b.galley ? sp.icon_spacing + text.width : 0),
                std::max({sp.icon_width, text.height, sp.interact_size.y})};
    }

    // A region for a GUI control over the widget's rect, clipped, faded and enabled like it.
    gui::Ui control_ui(const Built& b, const gui::Id& id, const gui::Rect& rect) {
        gui::Ui ui(ctx, layer, id, rect);
        ui.set_clip_rect(clip);
        ui.multiply_opacity(b.opacity);
        ui.set_enabled(b.enabled);
        return ui;
    }

    // `background`, else `backgroundColor`, else `fallback`.
    static gui::Color32 background_of(const up::StyleProps& s, up::StyleColor fallback) {
        return to_color32(style_color(s, "background")
                              .value_or(style_color(s, "backgroundColor").value_or(fallback)));
    }

    // The swatch that opens the GUI's colour editor on the script's "#rrggbb[aa]" colour (white
    // when it does not parse); an edit is reported as the new hex text.
    gui::Response paint_color_picker(const Built& b, const gui::Rect& rect, const gui::Id& id) {
        const up::Widget& w = *b.widget;
        const std::string text(up::widget_prop_str_or(w.props, "color", "#ffffff"));
        gui::Color32 colour = gui::Color32::from_unmultiplied(255, 255, 255, 255);
        if (!text.empty() && text.front() == '#')
            if (auto parsed = up::parse_css_color(text)) colour = to_color32(*parsed);
        gui::Ui ui = control_ui(b, id, rect);
        gui::Style& style = ui.style_mut();
        style.spacing.slider_width = 275;
        const gui::Response r = gui::color_edit_button(ui, id, colour);
        if (r.changed) report_change(w, PayloadValue(gui::color_to_hex(colour)));
        return r;
    }

    // The date `value` names in `format`, else today's, and the button's label for it.
    std::pair<gui::Date, std::string> date_shown(const up::Widget& w) const {
        const std::string format(up::widget_prop_str_or(w.props, "format", "%Y-%m-%d"));
        const auto value = up::widget_prop_str(w.props, "value");
        std::optional<gui::Date> date;
        if (value) date = gui::parse_date(*value, format);
        if (!date) date = gui::today();
        return {*date, gui::format_date(*date, format).value_or("")};
    }

    // The GUI's date button and calendar on the script's date; a pick is reported in `format`.
    gui::Response paint_date_picker(const Built& b, const gui::Rect& rect, const gui::Id& id) {
        const up::Widget& w = *b.widget;
        const std::string format(up::widget_prop_str_or(w.props, "format", "%Y-%m-%d"));
        const auto value = up::widget_prop_str(w.props, "value");
        if (value && !value->empty() && !gui::parse_date(*value, format))
            VORN_WARN(
                "[vorn_ui] datePicker '{}' value \"{}\" doesn't match format \"{}\" — falling "
                "back to today",
                w.id, *value, format);
        gui::Date date = date_shown(w).first;
        const gui::Date shown = date;
        gui::Ui ui = control_ui(b, id, rect);
        const gui::Response r = gui::date_picker_button(ui, id, date, format);
        // A date the format cannot write is not reported: the script would get a cut text.
        if (date != shown)
            if (auto text = gui::format_date(date, format)) report_change(w, PayloadValue(*text));
        return r;
    }

    // The field's font: the body text at the style's size.
    gui::TextFormat input_format(const up::StyleProps& s) const {
        gui::TextFormat format = ctx.style().text.body;
        if (auto size = up::style_font_size(s); size && std::isfinite(*size))
            format.size = std::clamp(*size, 1.0f, max_font_size);
        return format;
    }

    // Visible rows: desiredRows; a multi-line field that takes a height from its style or grows
    // gets as many rows as `height` holds; else the GUI's 1 or 4.
    std::uint32_t input_rows(const up::Widget& w, const up::StyleProps& s,
                             std::optional<float> height) const {
        const bool multiline = up::widget_prop_bool(w.props, "multiline", false);
        if (auto rows = up::widget_prop_u32(w.props, "desiredRows"))
            return std::clamp<std::uint32_t>(*rows, 1, 1000);
        if (auto rows = up::widget_prop_number(w.props, "desiredRows");
            rows && std::isfinite(*rows))
            return std::uint32_t(std::clamp(*rows, 1.0f, 1000.0f));
        if (!multiline) return 1;
        float grow = finite_or(up::style_flex_grow(s), 0);
        if (!up::style_flex_grow(s)) grow = finite_or(up::style_flex(s), 0);
        if (height && (up::style_length(s, "height") || grow > 0)) {
            const auto size = up::style_font_size(s);
            const float row = size && std::isfinite(*size) ? std::max(*size * 1.4f, 1.0f) : 18.2f;
            return std::uint32_t(std::clamp(std::floor(*height / row), 1.0f, 1000.0f));
        }
        return 4;
    }

    gui::Size input_size(const up::Widget& w, const up::StyleProps& s) const {
        const gui::Vec2 pad = ctx.style().spacing.button_padding;
        const bool code = up::widget_prop_bool(w.props, "codeEditor", false);
        const float row = ctx.fonts()->row_height(code ? code_format(s) : input_format(s));
        return {ctx.style().spacing.text_edit_width,
                row * float(input_rows(w, s, std::nullopt)) + 2 * pad.y +
                    (code && folding_on(w) ? fold_toolbar_height() : 0)};
    }

    // A code editor folds Luau source when asked to.
    static bool folding_on(const up::Widget& w) {
        if (!up::widget_prop_bool(w.props, "codeEditor", false) ||
            !up::widget_prop_bool(w.props, "folding", false))
            return false;
        std::string language(up::widget_prop_str_or(w.props, "foldLanguage", ""));
        for (char& c : language)
            c = char(std::tolower(static_cast<unsigned char>(c)));
        return language == "lua";
    }
    float fold_toolbar_height() const {
        return ctx.style().spacing.interact_size.y + ctx.style().spacing.item_spacing.y;
    }

    // A code editor's text: monospace at the style's size (13) in its colour.
    gui::TextFormat code_format(const up::StyleProps& s) const {
        gui::TextFormat format;
        format.family = "monospace";
        format.size = std::clamp(finite_or(up::style_font_size(s), 13.0f), 1.0f, max_font_size);
        format.color =
            to_color32(style_color(s, "color").value_or(up::StyleColor{220, 220, 220, 255}));
        return format;
    }

    // The script's highlight segments, then whatever of the buffer they do not cover in the
    // plain code format.
    static gui::LayoutJob code_layout(const std::vector<up::RichTextSegment>* segments,
                                      const gui::TextFormat& plain, const std::string& text,
                                      float wrap_width) {
        gui::LayoutJob job;
        std::size_t covered = 0;
        if (segments)
            for (const up::RichTextSegment& segment : *segments) {
                covered += segment.text.size();
                if (segment.text.empty()) continue;
                gui::TextFormat format = plain;
                format.family = segment.monospace ? "monospace" : "default";
                format.italic = segment.italic;
                if (auto c = up::parse_css_color(segment.color)) format.color = to_color32(*c);
                job.append(segment.text, 0, format);
            }
        const bool boundary =
            covered < text.size() && (static_cast<unsigned char>(text[covered]) & 0xC0) != 0x80;
        if (covered == 0 && !segments)
            job.append(text, 0, plain);
        else if (boundary)
            job.append(std::string_view(text).substr(covered), 0, plain);
        job.wrap_width = wrap_width;
        return job;
    }

    // The fold buttons above a folding editor; gives the fold state as they leave it.
    void paint_fold_toolbar(const gui::Rect& bar, const gui::Id& id,
                            std::vector<std::uint32_t>& state,
                            const std::vector<FoldRegion>& regions, bool was_folded) {
        gui::Ui ui(ctx, layer, id.with("fold_toolbar"), bar);
        ui.set_clip_rect(clip);
        ui.horizontal([&](gui::Ui& row) {
            if (row.button("Fold all").clicked) {
                state.clear();
                for (const FoldRegion& r : regions)
                    state.push_back(r.start);
            }
            if (row.button("Unfold all").clicked) state.clear();
            if (was_folded) {
                gui::TextFormat format = ctx.style().text.body;
                format.color = gui::Color32::from_unmultiplied(173, 216, 230, 255);
                auto galley = ctx.fonts()->layout_text(
                    fmt::format("{} folded region(s)", state.size()), format,
                    std::numeric_limits<float>::infinity(), ctx.pixels_per_point());
                const gui::Rect at = row.allocate_space(galley->size());
                gui::Painter(ctx, layer, clip).galley(at.min(), galley);
            }
        });
    }

    // Line numbers beside the editor's rows, with a marker to fold each region that starts
    // there; gives the gutter's width.
    void paint_gutter(const gui::Rect& rect, const gui::Id& id, const gui::TextFormat& code,
                      float top, const std::vector<std::uint32_t>& rows,
                      std::vector<std::uint32_t>& state, const std::vector<FoldRegion>& regions,
                      bool folding, float width) {
        gui::Painter painter(ctx, layer, clip);
        gui::TextFormat number = code;
        number.color = gui::Color32::from_unmultiplied(160, 160, 160, 255);
        const float row_height = ctx.fonts()->row_height(code);
        const auto map = fold_region_map(regions);
        const float ppp = ctx.pixels_per_point();
        const float unbounded = std::numeric_limits<float>::infinity();
        const std::size_t count = std::max<std::size_t>(rows.size(), 1);
        for (std::size_t k = 0; k < count; ++k) {
            const float y = top + float(k) * row_height;
            if (y > rect.y + rect.height) break;
            const std::uint32_t line = k < rows.size() ? rows[k] : std::uint32_t(k);
            painter.galley({rect.x + 2, y},
                           ctx.fonts()->layout_text(gutter_number(line), number, unbounded, ppp));
            if (!folding) continue;
            auto region = map.find(line);
            if (region == map.end()) continue;
            const gui::Rect cell{rect.x + width - 14, y, 12, row_height};
            const gui::Id cell_id = id.with("fold").with(std::uint64_t(line));
            const gui::Response r = ctx.interact(layer, clip, cell, cell_id, gui::Sense::Click);
            const bool folded = std::find(state.begin(), state.end(), line) != state.end();
            gui::TextFormat marker = code;
            marker.size = 12;
            marker.color = r.hovered ? gui::Color32::from_unmultiplied(180, 220, 255, 255)
                                     : gui::Color32::from_unmultiplied(173, 216, 230, 255);
            auto galley = ctx.fonts()->layout_text(folded ? ">" : "v", marker, unbounded, ppp);
            painter.galley(
                cell.center() - gui::Vec2{galley->size().width / 2, galley->size().height / 2},
                galley);
            if (r.hovered) {
                const bool type = region->second.kind == FoldRegion::Kind::Type;
                gui::tooltip(ctx, cell_id.with("tip"), [&](gui::Ui& tip) {
                    tip.label(type ? "Toggle type fold" : "Toggle function fold");
                });
            }
            if (r.clicked) {
                if (auto it = std::find(state.begin(), state.end(), line); it != state.end()) {
                    state.erase(it);
                } else {
                    state.push_back(line);
                    std::sort(state.begin(), state.end());
                    state.erase(std::unique(state.begin(), state.end()), state.end());
                }
            }
        }
    }

    // The GUI's text edit over the widget's rect. A plain field keeps what the user typed while
    // the script sends the value it sent last frame; a code editor edits exactly the prop.
    gui::Response paint_input(const Built& b, const up::StyleProps& s, const gui::Rect& rect,
                              const gui::Id& id) {
        const up::Widget& w = *b.widget;
        const std::string prop(up::widget_prop_str_or(w.props, "text", ""));
        const bool code = up::widget_prop_bool(w.props, "codeEditor", false);
        const bool multiline = up::widget_prop_bool(w.props, "multiline", false);
        const gui::Id buffer_id = id.with("__vui_text_buf"), last_id = id.with("__vui_last_prop");
        std::string text = prop;
        if (!code) {
            const std::string* buffer = ctx.memory().get_temp<std::string>(buffer_id);
            const std::string* last = ctx.memory().get_temp<std::string>(last_id);
            if (buffer && last && *last == prop) text = *buffer;
        }
        // A code editor may fold regions away and show line numbers beside its rows.
        const bool folding = folding_on(w);
        const bool numbers = code && up::widget_prop_bool(w.props, "lineNumbers", code);
        std::vector<FoldRegion> regions;
        std::vector<std::uint32_t> fold_state;
        const gui::Id fold_id = id.with("fold_state");
        if (folding) {
            regions = detect_fold_regions(text);
            if (const auto* kept = ctx.memory().get_temp<std::vector<std::uint32_t>>(fold_id))
                fold_state = live_fold_state(*kept, regions);
        }
        const FoldedView view = code ? build_folded_view(text, regions, fold_state) : FoldedView{};
        const std::set<std::uint32_t> folded_set(fold_state.begin(), fold_state.end());
        gui::Rect editor = rect;
        if (folding) {
            const float bar = fold_toolbar_height();
            if (!regions.empty())
                paint_fold_toolbar({rect.x, rect.y, rect.width, bar}, id, fold_state, regions,
                                   view.folded);
            editor.y += bar;
            editor.height = std::max(editor.height - bar, 0.0f);
        }
        const gui::TextFormat code_text = code ? code_format(s) : gui::TextFormat{};
        if (numbers) {
            const float digit =
                ctx.fonts()
                    ->layout_text("0", code_text, std::numeric_limits<float>::infinity(),
                                  ctx.pixels_per_point())
                    ->size()
                    .width;
            const float width = 3 * digit + 6 + (folding ? 14 : 0);
            paint_gutter({editor.x, editor.y, width, editor.height}, id, code_text,
                         editor.y + ctx.style().spacing.button_padding.y, view.rows, fold_state,
                         regions, folding, width);
            gui::Painter(ctx, layer, clip)
                .line_segment({editor.x + width, editor.y},
                              {editor.x + width, editor.y + editor.height},
                              ctx.style().visuals.widgets.noninteractive.bg_stroke);
            editor.x += width + 2;
            editor.width = std::max(editor.width - width - 2, 1.0f);
        }
        std::string shown = view.folded ? view.text : text;
        gui::Ui ui = control_ui(b, id, editor);
        gui::Style& style = ui.style_mut();
        const gui::Color32 fill = background_of(s, {30, 30, 30, 255});
        const gui::Color32 ink =
            to_color32(style_color(s, "color")
                           .value_or(code ? up::StyleColor{220, 220, 220, 255}
                                          : up::StyleColor{204, 204, 204, 255}));
        const gui::Color32 border =
            to_color32(style_color(s, "borderColor").value_or(up::StyleColor{60, 60, 60, 255}));
        const gui::CornerRadius radius = style_corner_radius(s, 3);
        auto& states = style.visuals.widgets;
        for (gui::WidgetVisuals* v : {&states.inactive, &states.hovered}) {
            v->bg_fill = fill;
            v->bg_stroke = {1, border};
            v->corner_radius = radius;
        }
        for (gui::WidgetVisuals* v : {&states.inactive, &states.hovered, &states.active})
            v->fg_stroke = {1, ink};
        style.visuals.extreme_bg_color = fill;
        style.text.body = input_format(s);
        gui::TextEditOptions options;
        options.multiline = multiline;
        options.password = up::widget_prop_bool(w.props, "password", false);
        options.hint = std::string(up::widget_prop_str_or(w.props, "placeholder", ""));
        options.tab_inserts = code;
        options.desired_width = editor.width;
        options.rows = input_rows(w, s, rect.height);
        if (code) {
            const auto* segments = up::rich_text_segments(w.props);
            options.layouter = [segments, code_text](const std::string& buffer, float wrap) {
                return code_layout(segments, code_text, buffer, wrap);
            };
            style.text.body = code_text;
        }
        const gui::TextEditOutput edit = gui::text_edit(ui, id, shown, options);
        if (!view.folded) {
            text = std::move(shown);
        } else if (edit.response.changed) {
            FoldedEdit merged = merge_folded_edit(text, shown, view.rows, regions, folded_set);
            if (merged.source) text = std::move(*merged.source);
            fold_state = std::move(merged.fold_state);
        }
        if (folding) ctx.memory().insert_temp<std::vector<std::uint32_t>>(fold_id, fold_state);
        ctx.memory().insert_temp<bool>(id.with("__vui_text_edit"), true);
        if (auto tip = up::widget_prop_str(w.props, "tooltip"); tip && edit.response.hovered) {
            const std::string tip_text(*tip);
            gui::tooltip(ctx, id.with("tooltip"), [&](gui::Ui& t) { t.label(tip_text); });
        }
        const bool submit_mode =
            !multiline && up::widget_prop_bool(w.props, "submitOnEnter", false);
        const bool submitted =
            submit_mode && (edit.submitted ||
                            (edit.response.lost_focus && ctx.input().key_pressed(gui::Key::Enter)));
        if (submit_mode ? submitted : edit.response.changed) {
            WidgetResponse& resp = response(w.id);
            resp.changed = true;
            resp.value = PayloadValue(text);
            out.push_back({up::change_callback_id(w), std::string(screen), PayloadValue(text),
                           std::nullopt, InteractionKind::TextChanged});
        }
        if (!code) {
            ctx.memory().insert_temp<std::string>(buffer_id, submitted ? std::string() : text);
            ctx.memory().insert_temp<std::string>(last_id, submitted ? std::string() : prop);
        }
        return edit.response;
    }

    // The GUI's slider restyled from the widget's style, over the widget's rect. Reports a
    // changed value as the widget's change.
    gui::Response paint_slider(const Built& b, const up::StyleProps& s, const gui::Rect& rect,
                               const gui::Id& id) {
        const up::Widget& w = *b.widget;
        gui::Ui ui = control_ui(b, id, rect);
        gui::Style& style = ui.style_mut();
        const gui::Color32 rail = background_of(s, {60, 60, 60, 255});
        const gui::Color32 accent =
            to_color32(style_color(s, "color").value_or(up::StyleColor{14, 99, 156, 255}));
        auto& states = style.visuals.widgets;
        for (gui::WidgetVisuals* v : {&states.inactive, &states.hovered}) {
            v->bg_fill = rail;
            v->bg_stroke = {};
            v->expansion = 0;
            if (up::style_border_radius(s)) v->corner_radius = style_corner_radius(s, 0);
        }
        for (gui::WidgetVisuals* v : {&states.inactive, &states.hovered, &states.active})
            v->fg_stroke = {1, accent};
        style.visuals.selection_bg = accent;
        if (b.stretched && rect.width > 0)
            style.spacing.slider_width = std::max(
                rect.width - (style.spacing.item_spacing.x + style.spacing.interact_size.x), 1.0f);
        float value = finite_or(up::widget_prop_number(w.props, "value"), 0);
        const gui::Response r =
            ui.slider(value, finite_or(up::widget_prop_number(w.props, "min"), 0),
                      finite_or(up::widget_prop_number(w.props, "max"), 1));
        if (r.changed) report_change(w, PayloadValue(double(value)));
        return r;
    }

    // A box beside the label: a click toggles the script's value for this frame.
    gui::Response paint_checkbox(const Built& b, const up::StyleProps& s, const gui::Rect& rect,
                                 const gui::Id& id, gui::Painter& painter) {
        const up::Widget& w = *b.widget;
        const gui::Spacing& sp = ctx.style().spacing;
        const gui::Sense sense =
            b.enabled ? (gui::Sense::Click | gui::Sense::Focus) : gui::Sense::Hover;
        gui::Response r = ctx.interact(layer, clip, rect, id.with("checkbox"), sense);
        bool checked = up::widget_prop_bool(w.props, "checked", false);
        int toggles = r.click_count;
        if (r.has_focus) toggles += ctx.input().key_presses(gui::Key::Space);
        if (toggles % 2 == 1) checked = !checked;
        const gui::Color32 accent =
            to_color32(style_color(s, "color").value_or(up::StyleColor{14, 99, 156, 255}));
        const gui::Color32 fill = to_color32(
            style_color(s, "background")
                .value_or(style_color(s, "backgroundColor").value_or(up::StyleColor{0, 0, 0, 0})));
        std::optional<up::StyleColor> border = style_color(s, "borderColor");
        if (!border) border = style_color(s, "border_color");
        if (!border) border = up::style_border_color(s);
        const gui::Stroke outline{1, to_color32(border.value_or(up::StyleColor{60, 60, 60, 255}))};
        const gui::CornerRadius radius = style_corner_radius(s, 3);
        const float icon = sp.icon_width;
        const gui::Rect box{rect.x, rect.y + (rect.height - icon) * 0.5f, icon, icon};
        if (!fill.is_transparent()) painter.rect_filled(box, radius, fill);
        painter.rect_stroke(box, radius, outline);
        if (checked) {
            const gui::Rect in = box.expand(-2);
            gui::shape::Path tick;
            tick.points = {{in.x, in.y + in.height * 0.5f},
                           {in.x + in.width * 0.4f, in.y + in.height},
                           {in.x + in.width, in.y}};
            tick.stroke = {1, accent};
            painter.add(std::move(tick));
        }
        if (b.galley)
            painter.galley({box.x + icon + sp.icon_spacing,
                            rect.y + (rect.height - b.galley->size().height) * 0.5f},
                           b.galley);
        if (toggles > 0) report_change(w, PayloadValue(checked));
        return r;
    }

    // The clickable header line: a click asks the script to flip `open`.
    gui::Response paint_collapsible_header(const Built& b, const gui::Rect& rect, const gui::Id& id,
                                           gui::Painter& painter) {
        const float height = b.galley->size().height + 6;
        const gui::Rect row{rect.x, rect.y, std::max(b.galley->size().width + 16, rect.width),
                            height};
        const gui::Response r =
            ctx.interact(layer, clip, row, id.with("header"), gui::Sense::Click);
        if (r.hovered)
            painter.rect_filled(row, gui::CornerRadius::same(2),
                                gui::Color32::from_unmultiplied(255, 255, 255, 8));
        painter.galley({row.x + 4, row.y + (height - b.galley->size().height) / 2}, b.galley);
        if (r.clicked)
            report_change(*b.widget,
                          PayloadValue(!up::widget_prop_bool(b.widget->props, "open", false)));
        return r;
    }

    // The image's texture by the fit of its style; while the source loads, or after it failed,
    // a placeholder naming it.
    void paint_image(gui::Painter& painter, const up::Widget& w, const up::StyleProps& s,
                     const gui::Rect& rect) {
        const auto src = up::widget_prop_str(w.props, "src");
        const auto grey = [](int v) { return gui::Color32::from_unmultiplied(v, v, v, 255); };
        if (!src) {
            painter.rect_filled(rect, gui::CornerRadius::same(4), grey(60));
            return;
        }
        if (const UiTexture* found = media ? media->find(*src) : nullptr) {
            paint_texture_fit(painter, found->id, rect, found->size,
                              up::style_background_fit(s).value_or("stretch"),
                              up::style_background_slice(s));
            return;
        }
        const bool failed = media && media->failed_sources.contains(std::string(*src));
        painter.rect_filled(rect, gui::CornerRadius::same(4),
                            failed ? gui::Color32::from_unmultiplied(70, 40, 40, 255) : grey(60));
        centred_text(painter, rect,
                     failed ? fmt::format("[failed {}]", *src) : fmt::format("[loading {}]", *src),
                     failed ? gui::Color32::from_unmultiplied(230, 150, 150, 255) : grey(160));
    }

    // A screen shader's live target as the fill, once the engine handed it over as "bg:" and
    // the shader's name.
    void paint_background_shader(gui::Painter& painter, const up::StyleProps& s,
                                 const gui::Rect& rect) {
        const auto shader = up::style_background_shader(s);
        if (!shader || shader->empty() || !media) return;
        auto found = media->named.find("bg:" + std::string(*shader));
        if (found == media->named.end()) return;
        painter.image(found->second.id, rect, {0, 0, 1, 1},
                      gui::Color32::from_unmultiplied(255, 255, 255, 255));
    }

    // The render target registered under `renderTarget`, or a box saying it is missing; where it
    // was drawn is kept for the frame's readers.
    void paint_viewport(gui::Painter& painter, const up::Widget& w, const gui::Rect& rect,
                        bool hovered) {
        const std::string target(up::widget_prop_str_or(w.props, "renderTarget", "main"));
        const UiTexture* found = nullptr;
        if (media)
            if (auto it = media->named.find(target); it != media->named.end()) found = &it->second;
        if (found) {
            painter.image(found->id, rect, {0, 0, 1, 1},
                          gui::Color32::from_unmultiplied(255, 255, 255, 255));
        } else {
            painter.rect_filled(rect, gui::CornerRadius::same(4),
                                gui::Color32::from_unmultiplied(20, 20, 20, 255));
            centred_text(painter, rect, "render target missing",
                         gui::Color32::from_unmultiplied(160, 160, 160, 255));
        }
        if (media) media->viewports[w.id] = {w.id, target, rect, hovered};
    }

    // Text at size 14 in the middle of `rect`.
    void centred_text(gui::Painter& painter, const gui::Rect& rect, std::string text,
                      gui::Color32 colour) {
        gui::TextFormat format;
        format.size = 14;
        format.color = colour;
        auto galley = ctx.fonts()->layout_text(std::move(text), format,
                                               std::numeric_limits<float>::infinity(),
                                               ctx.pixels_per_point());
        const gui::Size size = galley->size();
        painter.galley(
            {rect.x + (rect.width - size.width) / 2, rect.y + (rect.height - size.height) / 2},
            std::move(galley));
    }

    // Inline markup rasterised at the widget's size in pixels with `currentColor` bound to the
    // style colour; a texture asset named by `src` drawn like an image, or nothing.
    void paint_svg(gui::Painter& painter, const up::Widget& w, const up::StyleProps& s,
                   const gui::Rect& rect) {
        if (!media) return;
        const auto markup = up::widget_prop_str(w.props, "svg");
        if (!markup) {
            if (auto src = up::widget_prop_str(w.props, "src"))
                if (const UiTexture* found = media->find(*src))
                    paint_texture_fit(painter, found->id, rect, found->size,
                                      up::style_background_fit(s).value_or("contain"),
                                      std::nullopt);
            return;
        }
        const up::StyleColor c = style_color(s, "color").value_or(up::StyleColor{20, 20, 20, 255});
        const std::string colour = fmt::format("#{:02x}{:02x}{:02x}", c.r, c.g, c.b);
        auto fit = up::widget_prop_str(w.props, "fit");
        if (!fit) fit = up::widget_prop_str(w.props, "preserveAspectRatio");
        if (!fit) fit = style_string(s, "objectFit");
        const float ppp = std::max(ctx.pixels_per_point(), 0.1f);
        const auto side = [&](float points) {
            const float px = std::round(ppp * points);
            return std::uint32_t(std::isfinite(px) ? std::clamp(px, 1.0f, 4096.0f) : 1.0f);
        };
        const SvgRaster* raster = svg_raster(*media, *markup, side(rect.width), side(rect.height),
                                             colour, svg_fit_of(fit.value_or("meet")));
        if (raster)
            painter.image(raster->id, rect, {0, 0, 1, 1},
                          gui::Color32::from_unmultiplied(255, 255, 255, 255));
    }

    // A script-painted rect: its background and drawing list, then what the pointer, the wheel
    // and the buttons did on it, each under its own callback prop.
    gui::Response paint_canvas(const Built& b, const up::StyleProps& s, const gui::Rect& rect,
                               const gui::Id& id, gui::Painter& painter) {
        const up::Widget& w = *b.widget;
        const gui::Sense sense = gui::Sense::Click | gui::Sense::Drag | gui::Sense::Focus;
        const gui::Response r = ctx.interact(layer, clip, rect, id, sense);
        const gui::Rect shown = rect.intersect(clip);
        if (shown.width > 0 && shown.height > 0) {
            if (auto c = style_color(s, "background") ? style_color(s, "background")
                                                      : style_color(s, "backgroundColor");
                c && (c->r | c->g | c->b | c->a) != 0)
                painter.rect_filled(rect, style_corner_radius(s, 0), to_color32(*c));
            if (const up::CanvasSpec* spec = up::widget_prop_table(w.props, "commands")) {
                gui::Painter inside = painter.with_clip_rect(shown);
                paint_canvas_commands(inside, rect, spec->commands);
            }
        }
        const gui::InputState& input = ctx.input();
        std::optional<gui::Vec2> local;
        if (input.pointer_pos &&
            (r.hovered || r.pressed || r.dragged || r.drag_stopped || r.buttons_held != 0))
            local = *input.pointer_pos - rect.min();
        std::optional<PayloadValue> text;
        if (local) text = PayloadValue(fmt::format("{},{}", local->x, local->y));
        const std::string screen_name(screen);
        auto queue = [&](std::string callback, std::optional<PayloadValue> value,
                         std::optional<std::uint8_t> button, InteractionKind kind) {
            out.push_back({std::move(callback), screen_name, std::move(value), button, kind});
        };
        auto prop = [&](const char* key) -> std::optional<std::string> {
            auto v = up::widget_prop_str(w.props, key);
            if (!v || v->empty()) return std::nullopt;
            return std::string(*v);
        };
        const gui::Modifiers& mods = input.modifiers;
        auto with_modifiers = [&](PayloadValue::Table t) {
            t["shift"] = PayloadValue(mods.shift);
            t["ctrl"] = PayloadValue(mods.command);
            t["alt"] = PayloadValue(mods.alt);
            return PayloadValue(std::move(t));
        };
        const double x = local ? local->x : 0, y = local ? local->y : 0;
        WidgetResponse& resp = response(w.id);
        if (r.clicked) {
            auto callback = up::widget_prop_str(w.props, "onClick");
            const std::string name = callback ? std::string(*callback) : w.id;
            for (int i = 0; i < std::max(1, r.click_count) && !name.empty(); ++i)
                queue(name, text, std::uint8_t(0), InteractionKind::Clicked);
            resp.clicked = true;
            resp.value = text;
        }
        // The button a press or release reports: secondary before middle before primary.
        auto button_of = [](std::uint8_t bits) -> std::optional<std::uint8_t> {
            if (bits & 2) return std::uint8_t(1);
            if (bits & 4) return std::uint8_t(2);
            if (bits & 1) return std::uint8_t(0);
            return std::nullopt;
        };
        if (auto cb = prop("onPointerDown"); cb && r.buttons_held != 0)
            queue(*cb, text, button_of(r.buttons_held), InteractionKind::Clicked);
        if (auto cb = prop("onPointerUp"); cb && r.buttons_released != 0)
            queue(*cb, text, button_of(r.buttons_released), InteractionKind::Clicked);
        if (auto cb = prop("onPointerMove"); cb && r.hovered)
            queue(*cb, text, std::nullopt, InteractionKind::Hovered);
        if (auto cb = prop("onDrag"); cb && (r.dragged || r.drag_stopped))
            queue(*cb,
                  with_modifiers({{"x", PayloadValue(x)},
                                  {"y", PayloadValue(y)},
                                  {"dx", PayloadValue(double(r.drag_delta.x))},
                                  {"dy", PayloadValue(double(r.drag_delta.y))},
                                  {"dragStarted", PayloadValue(r.drag_started)},
                                  {"dragStopped", PayloadValue(r.drag_stopped)}}),
                  std::nullopt, InteractionKind::ValueChanged);
        if (auto cb = prop("onDoubleClick"); cb && r.double_clicked)
            queue(*cb, with_modifiers({{"x", PayloadValue(x)}, {"y", PayloadValue(y)}}),
                  std::nullopt, InteractionKind::Clicked);
        if (auto cb = prop("onScroll");
            cb && r.hovered && (input.scroll_delta.x != 0 || input.scroll_delta.y != 0))
            queue(*cb,
                  with_modifiers({{"dx", PayloadValue(double(input.scroll_delta.x))},
                                  {"dy", PayloadValue(double(input.scroll_delta.y))}}),
                  std::nullopt, InteractionKind::ValueChanged);
        resp.hovered = resp.hovered || r.hovered;
        if (text) resp.value = text;
        return r;
    }

    void report_change(const up::Widget& w, PayloadValue value) {
        WidgetResponse& resp = response(w.id);
        resp.changed = true;
        resp.value = value;
        out.push_back({up::change_callback_id(w), std::string(screen), std::move(value),
                       std::nullopt, InteractionKind::ValueChanged});
    }

    void paint(const Built& b) {
        const up::Widget& w = *b.widget;
        const up::StyleProps& s = props_of(b);
        if (b.body == Body::Popup) return paint_popup(b);
        const gui::Rect rect = rect_of(b);
        clip = clip_of(b);
        // Scrolled out of view (above or below what its scroll area shows).
        if (b.scroller >= 0 && (rect.y >= clip.y + clip.height || rect.y + rect.height <= clip.y))
            return;
        gui::Painter painter(ctx, layer, clip);
        painter.set_opacity(b.opacity);

        gui::Response r;
        bool hovered = false, pressed = false;
        const bool control = b.body == Body::Slider || b.body == Body::Checkbox ||
                             b.body == Body::Collapsible || b.body == Body::Input ||
                             b.body == Body::ColorPicker || b.body == Body::DatePicker ||
                             b.body == Body::Scene || b.body == Body::Canvas;
        if (b.body == Body::Collapsible) {
            const gui::Id id = gui::Id::from(screen).with(w.id);
            gui_ids[id.value] = w.id;
            r = paint_collapsible_header(b, rect, id, painter);
            hovered = r.hovered;
            pressed = r.pressed;
        } else if (control) {
            const gui::Id id = gui::Id::from(screen).with(w.id);
            gui_ids[id.value] = w.id;
            r = b.body == Body::Slider        ? paint_slider(b, s, rect, id)
                : b.body == Body::Input       ? paint_input(b, s, rect, id)
                : b.body == Body::ColorPicker ? paint_color_picker(b, rect, id)
                : b.body == Body::DatePicker  ? paint_date_picker(b, rect, id)
                : b.body == Body::Scene       ? paint_scene(b, rect, id)
                : b.body == Body::Canvas      ? paint_canvas(b, s, rect, id, painter)
                                              : paint_checkbox(b, s, rect, id, painter);
            hovered = r.hovered;
            pressed = r.pressed || r.dragged;
        } else if (b.body == Body::Terminal) {
            const gui::Id id = gui::Id::from(screen).with(w.id);
            gui_ids[id.value] = w.id;
            const auto grid = paint_terminal(ctx, layer, clip, rect, id,
                                             up::widget_prop_str_or(w.props, "terminalId", ""));
            WidgetRecord& record = record_of(w.id);
            record.rect = grid.value_or(gui::Rect{rect.x, rect.y, 0, 0});
            record.interactive = grid.has_value();
            return;
        } else if (b.clickable) {
            const gui::Id id = gui::Id::from(screen).with(w.id);
            gui_ids[id.value] = w.id;
            for (auto it = pending_focus.begin(); it != pending_focus.end(); ++it) {
                if (*it != w.id) continue;
                ctx.request_focus(id);
                pending_focus.erase(it);
                break;
            }
            const gui::Sense sense =
                b.enabled ? (gui::Sense::Click | gui::Sense::Focus) : gui::Sense::Hover;
            r = ctx.interact(layer, clip, rect, id, sense);
            hovered = r.hovered;
            pressed = r.pressed;
        } else if (auto pointer = ctx.input().pointer_pos) {
            hovered = rect.contains(*pointer) && rect.intersect(clip).contains(*pointer);
        }
        WidgetResponse& resp = response(b);
        resp.hovered = resp.hovered || hovered;
        resp.pressed = resp.pressed || pressed;
        resp.focused = resp.focused || r.has_focus;
        if (control || b.clickable) {
            track_hover_and_focus(b, s, r, painter);
            if (r.has_focus) forward_key_events(w);
        }

        WidgetRecord& record = record_of(w.id);
        record.rect = rect;
        record.text = b.text;
        record.interactive = b.clickable || control;
        if (control) return paint_overlay(w, rect, painter);

        if (b.body != Body::Placeholder) paint_backdrop(painter, s, rect);
        if (b.body == Body::Button)
            paint_button(painter, s, rect, hovered, pressed);
        else if (b.body != Body::Placeholder)
            paint_box(painter, s, rect, background_for_state(w, s));
        if (b.body != Body::Placeholder) paint_background_shader(painter, s, rect);
        if (b.body == Body::Image)
            paint_image(painter, w, s, rect);
        else if (b.body == Body::Svg)
            paint_svg(painter, w, s, rect);
        else if (b.body == Body::Viewport)
            paint_viewport(painter, w, rect, hovered);
        else if (b.body == Body::Table && b.table >= 0)
            paint_table(painter, tables[b.table]);

        if (b.galley && b.body != Body::Placeholder) {
            gui::Vec2 pos = {rect.x + b.padding.left, rect.y + b.padding.top};
            const float inner_w = rect.width - b.padding.left - b.padding.right;
            const float inner_h = rect.height - b.padding.top - b.padding.bottom;
            const gui::Size text = b.galley->size();
            if (b.body == Body::Button) {
                auto align = up::style_align_items(s);
                if (!align || (*align != "left" && *align != "right"))
                    pos.x = rect.x + (rect.width - text.width) * 0.5f;
                else if (*align == "right")
                    pos.x = rect.x + rect.width - b.padding.right - text.width;
                else
                    pos.x = paint_button_extras(painter, b, s, rect);
                pos.y = rect.y + (rect.height - text.height) * 0.5f;
            } else {
                auto align = up::style_text_align(s);
                if (align && *align == "center") pos.x += (inner_w - text.width) * 0.5f;
                if (align && *align == "right") pos.x += inner_w - text.width;
                (void)inner_h;
            }
            std::optional<gui::Color32> colour;
            if (b.body == Body::Label)
                if (const auto* hover = up::style_value(s, "colorHover"))
                    if (auto c = up::style_value_to_color(*hover)) {
                        // Fades between the two over the GUI's animation time, from the
                        // hover the widget had last frame.
                        const WidgetResponse* was = previous(w.id);
                        const float t = ctx.animate_bool(gui::Id::from(w.id).with("hover"),
                                                         was && was->hovered);
                        const up::StyleColor base =
                            style_color(s, "color").value_or(up::StyleColor{204, 204, 204, 255});
                        colour = to_color32(
                            std::get<up::StyleColor>(interpolate_style_value(base, *c, t)));
                    }
            if (b.body == Body::Label)
                paint_label_text(painter, b, pos, colour, rect);
            else
                painter.galley(pos, b.galley, colour);
        } else if (b.galley) {
            painter.galley(rect.min(), b.galley);
        }

        if (b.body == Body::Button) {
            if (auto tip = up::widget_prop_str(w.props, "tooltip"); tip && hovered) {
                const std::string text(*tip);
                gui::tooltip(ctx, gui::Id::from(screen).with(w.id),
                             [&](gui::Ui& ui) { ui.label(text); });
            }
            if (shortcut_pressed(w)) {
                out.push_back({up::click_callback_id(w), std::string(screen), std::nullopt,
                               std::nullopt, InteractionKind::Clicked});
                resp.clicked = true;
            }
        }

        if (b.clickable && r.clicked) {
            const std::string callback = up::click_callback_id(w);
            for (int i = 0; i < std::max(1, r.click_count); ++i)
                out.push_back({callback, std::string(screen), std::nullopt, std::nullopt,
                               InteractionKind::Clicked});
            resp.clicked = true;
        }
        paint_overlay(w, rect, painter);
    }

    // A box's fill for the state it was in last frame: the pressed colour at once, else the
    // hover colour faded in and out over the GUI's animation time; none keeps the style's.
    std::optional<gui::Color32> background_for_state(const up::Widget& w, const up::StyleProps& s) {
        const auto active = style_color(s, "backgroundActive");
        const auto hover = style_color(s, "backgroundHover");
        if (!active && !hover) return std::nullopt;  // most boxes: no state to look up
        const WidgetResponse* was = previous(w.id);
        if (active && was && was->pressed) return to_color32(*active);
        if (!hover) return std::nullopt;
        const float t = std::clamp(
            ctx.animate_bool(gui::Id::from(w.id).with("hover"), was && was->hovered), 0.0f, 1.0f);
        const gui::Color32 from = background_of(s, {0, 0, 0, 0}), to = to_color32(*hover);
        auto mix = [t](std::uint8_t a, std::uint8_t b) {
            return std::uint8_t(std::clamp(std::lround(a + (float(b) - float(a)) * t), 0L, 255L));
        };
        return gui::Color32{mix(from.r, to.r), mix(from.g, to.g), mix(from.b, to.b),
                            mix(from.a, to.a)};
    }

    // Frosted glass under the box: the frame's blurred copy for a "blur(" filter, else the texture
    // the filter names, showing the part of the screen the box covers.
    void paint_backdrop(gui::Painter& painter, const up::StyleProps& s, const gui::Rect& rect) {
        if (!media) return;
        const auto filter = style_string(s, "backdropFilter");
        if (!filter) return;
        const std::string name = filter->find("blur(") != std::string_view::npos
                                     ? std::string("backdrop_filtered")
                                     : std::string(*filter);
        const auto found = media->named.find(name);
        if (found == media->named.end()) return;
        const gui::Rect& sr = screen_rect;
        const float w = std::max(sr.width, 1.0f), h = std::max(sr.height, 1.0f);
        const gui::Rect uv{(rect.x - sr.x) / w, (rect.y - sr.y) / h, rect.width / w,
                           rect.height / h};
        gui::shape::Rect shape;
        shape.rect = rect;
        shape.corner_radius = style_corner_radius(s, 0);
        shape.fill = gui::Color32::white();
        shape.texture = found->second.id;
        shape.uv = uv;
        painter.add(std::move(shape));
    }

    // The name scripts know a key by; none for keys they are not told of.
    static std::optional<std::string> script_key_name(gui::Key key) {
        const int k = static_cast<int>(key);
        if (k >= int(gui::Key::A) && k <= int(gui::Key::Z))
            return std::string(1, char('a' + (k - int(gui::Key::A))));
        if (k >= int(gui::Key::Num0) && k <= int(gui::Key::Num9))
            return "Num" + std::to_string(k - int(gui::Key::Num0));
        if (k >= int(gui::Key::F1) && k <= int(gui::Key::F12))
            return "F" + std::to_string(k - int(gui::Key::F1) + 1);
        switch (key) {
            case gui::Key::ArrowDown:
                return "ArrowDown";
            case gui::Key::ArrowLeft:
                return "ArrowLeft";
            case gui::Key::ArrowRight:
                return "ArrowRight";
            case gui::Key::ArrowUp:
                return "ArrowUp";
            case gui::Key::Escape:
                return "Escape";
            case gui::Key::Tab:
                return "Tab";
            case gui::Key::Backspace:
                return "Backspace";
            case gui::Key::Enter:
                return "Enter";
            case gui::Key::Space:
                return "Space";
            case gui::Key::Delete:
                return "Delete";
            case gui::Key::Home:
                return "Home";
            case gui::Key::End:
                return "End";
            case gui::Key::PageUp:
                return "PageUp";
            case gui::Key::PageDown:
                return "PageDown";
            default:
                return std::nullopt;
        }
    }

    // Every key press and release of the frame, for a focused widget that listens for keys.
    void forward_key_events(const up::Widget& w) {
        auto callback = up::widget_prop_str(w.props, "onKey");
        if (!callback || callback->empty()) return;
        for (const gui::Event& e : ctx.input().raw.events) {
            const auto* k = std::get_if<gui::event::KeyEvent>(&e);
            if (!k) continue;
            auto name = script_key_name(k->key);
            if (!name) continue;
            PayloadValue::Table t;
            t["key"] = PayloadValue(std::move(*name));
            t["pressed"] = PayloadValue(k->pressed);
            t["repeat"] = PayloadValue(k->repeat);
            t["shift"] = PayloadValue(k->modifiers.shift);
            t["ctrl"] = PayloadValue(k->modifiers.command);
            t["alt"] = PayloadValue(k->modifiers.alt);
            out.push_back({std::string(*callback), std::string(screen), PayloadValue(std::move(t)),
                           std::nullopt, InteractionKind::ValueChanged});
        }
    }

    // The drawing list any widget may carry, over what the widget painted.
    static void paint_overlay(const up::Widget& w, const gui::Rect& rect, gui::Painter& painter) {
        if (const up::CanvasSpec* spec = up::widget_prop_table(w.props, "paint"))
            paint_canvas_commands(painter, rect, spec->commands);
    }

    // Hover and focus changes of an interactive widget as interactions (once, in the frame they
    // happen), the outline of a focused one, and where it was drawn for anchoring.
    void track_hover_and_focus(const Built& b, const up::StyleProps& s, const gui::Response& r,
                               gui::Painter& painter) {
        const up::Widget& w = *b.widget;
        const gui::Id id = gui::Id::from(screen).with(w.id);
        auto changed = [&](const char* salt, bool now) {
            bool* was = ctx.memory().get_temp<bool>(id.with(salt));
            const bool before = was && *was;
            if (before != now) ctx.memory().insert_temp<bool>(id.with(salt), now);
            return before != now;
        };
        if (changed("hovered_state", r.hovered))
            out.push_back({w.id, std::string(screen), PayloadValue(r.hovered), std::nullopt,
                           InteractionKind::Hovered});
        if (changed("focus_state", r.has_focus))
            out.push_back(
                {w.id, std::string(screen), std::nullopt, std::nullopt,
                 r.has_focus ? InteractionKind::FocusGained : InteractionKind::FocusLost});
        ctx.memory().insert_temp<gui::Rect>(id.with("anchor_rect"), r.rect);
        if (!r.has_focus) return;
        std::optional<up::StyleColor> colour = style_color(s, "focusOutlineColor");
        if (!colour) colour = style_color(s, "focus_outline_color");
        const gui::Color32 ink =
            colour ? to_color32(*colour) : ctx.style().visuals.selection_stroke.color;
        float width =
            finite_or(up::style_value_as_number_opt(up::style_value(s, "focusOutlineWidth")), 2);
        width = std::clamp(width, 0.0f, max_border_width);
        auto radius = up::style_value_as_number_opt(up::style_value(s, "focusOutlineCornerRadius"));
        if (!radius || !std::isfinite(*radius)) radius = up::style_border_radius(s);
        const std::uint8_t corner =
            radius && std::isfinite(*radius)
                ? std::uint8_t(std::clamp(std::round(*radius), 0.0f, 255.0f))
                : std::uint8_t(2);
        if (width <= 0 || ink.a == 0) return;
        painter.rect_stroke(r.rect.expand(width / 2), gui::CornerRadius::same(corner), {width, ink},
                            gui::StrokeKind::Outside);
    }

    // Paints the built widgets in order; a widget whose style moves or clips its box has what
    // it and its subtree painted moved or clipped once the subtree is done (inner ones first).
    void paint_all(bool skip_root = false) {
        struct Open {
            std::uint32_t depth;
            std::size_t first, clip_first;
            std::optional<up::Affine2> transform;
            std::optional<std::vector<gui::Vec2>> polygon, rounded;
        };
        std::vector<Open> open;
        auto close = [&](const Open& o) {
            if (o.transform) ctx.pop_hit_transform();
            if (o.polygon)
                reshape_layer_shapes(ctx, layer, o.first, o.transform, o.first, o.polygon);
            else
                reshape_layer_shapes(ctx, layer, o.first, o.transform, o.clip_first, o.rounded);
        };
        for (const Built& b : built) {
            if (skip_root && b.depth == 0) continue;
            while (!open.empty() && open.back().depth >= b.depth) {
                close(open.back());
                open.pop_back();
            }
            if (!b.transformed && !b.clipped && !b.slant) {
                paint(b);
                continue;
            }
            const up::StyleProps& s = props_of(b);
            const gui::Rect box = rect_of(b);
            Open o{b.depth,     ctx.layer_shape_count(layer), 0, std::nullopt, std::nullopt,
                   std::nullopt};
            if (b.transformed || b.slant)
                o.transform = box_local_transform(s, box, b.body == Body::Label, b.slant);
            if (b.clipped) {
                o.polygon = box_clip_path(s, box);
                if (!o.polygon) o.rounded = box_rounded_clip(s, box);
            }
            // What the widget senses while it paints must be hit where it will be drawn.
            if (o.transform)
                ctx.push_hit_transform(layer, {o.transform->m00, o.transform->m10, o.transform->m01,
                                               o.transform->m11, o.transform->tx, o.transform->ty});
            paint(b);
            o.clip_first = ctx.layer_shape_count(layer);  // a rounded clip spares the box
            if (o.transform || o.polygon || o.rounded) open.push_back(std::move(o));
        }
        while (!open.empty()) {
            close(open.back());
            open.pop_back();
        }
    }

    // The size the tree is laid out in (an area's content is as wide as the screen at most).
    gui::Size layout_size;

    // Lays the tree out: stretched over the screen, or at its content's size in an area.
    void lay_out(const up::Widget& root_widget, bool content_sized,
                 std::optional<float> max_width = std::nullopt) {
        gui::clear_layout_tree(state.layout);
        built.clear();
        built.reserve(state.built_last);
        grid_fills.clear();
        scrollers.clear();
        tables.clear();
        building_scroller = -1;
        gui::FlexStyle root;
        root.direction = gui::FlexDirection::Column;
        root.align_items = content_sized ? gui::AlignItems::FlexStart : gui::AlignItems::Stretch;
        layout_size = screen_rect.size();
        if (max_width) layout_size.width = std::min(layout_size.width, *max_width);
        auto node = gui::add_layout_node(state.layout, gui::no_node, root);
        if (!node) return;
        build(root_widget, *node, 0, 1.0f, false);
        state.built_last = built.size();
        gui::compute_layout(state.layout, layout_size);
        size_grid_columns();
        settle_wrapped_text();
    }

    static gui::Vec2 pivot_of(std::string_view name) {
        if (name == "TopCenter" || name == "Top") return {0.5f, 0};
        if (name == "TopRight") return {1, 0};
        if (name == "LeftCenter" || name == "CenterLeft" || name == "Left") return {0, 0.5f};
        if (name == "Center") return {0.5f, 0.5f};
        if (name == "RightCenter" || name == "CenterRight" || name == "Right") return {1, 0.5f};
        if (name == "BottomLeft") return {0, 1};
        if (name == "BottomCenter" || name == "Bottom") return {0.5f, 1};
        if (name == "BottomRight") return {1, 1};
        return {0, 0};
    }

    // The laid-out tree inside an area's region (nothing on its sizing pass but the room).
    void paint_in_area(gui::Ui& ui) {
        layer = ui.layer();
        origin = ui.max_rect().min();
        if (!built.empty()) ui.allocate_rect(rect_of(built.front()), gui::Sense::Hover);
        if (ui.is_sizing_pass()) return;
        settle_scrollers();
        paint_all();
        paint_scroll_bars();
    }

    // A free-floating area root: placed at its position (or where the user dragged it), sized
    // to its content or to the size the user gave it with the grip.
    void run_area(const up::Widget& w) {
        const up::StyleProps& s = cascade(w)->properties;
        const auto pos = up::widget_prop_vec2(w.props, "pos");
        const bool movable_prop = up::widget_prop_bool(w.props, "movable", false);
        if (!pos && !movable_prop)
            VORN_WARN(
                "[LuaUI] area '{}' has no `pos` and is not movable — rendering at (40, 40) so it "
                "stays visible. Set a top-level `pos = {{x, y}}`, or `movable = true` to use the "
                "remembered/dragged position.",
                w.id);
        gui::Vec2 base{40, 40};
        if (pos) base = {finite_or((*pos)[0], 40), finite_or((*pos)[1], 40)};
        const float opacity = std::clamp(finite_or(up::style_opacity(s), 1), 0.0f, 1.0f);
        const gui::Vec2 translate{
            finite_or(up::style_value_as_number_opt(up::style_value(s, "translateX")), 0),
            finite_or(up::style_value_as_number_opt(up::style_value(s, "translateY")), 0)};
        const bool interactable =
            up::widget_prop_bool(w.props, "interactable", true) && opacity > 0.02f;
        const bool movable = interactable && movable_prop;
        const gui::Id id = gui::Id::from(w.id);

        gui::AreaOptions options;
        options.order = band;
        options.pivot = pivot_of(up::widget_prop_str(w.props, "pivot").value_or("TopLeft"));
        options.interactable = interactable;
        options.movable = movable;
        if (movable) {
            options.default_pos = base;
            if (auto pending = areas.pending_positions.find(w.id);
                pending != areas.pending_positions.end()) {
                options.fixed_pos = pending->second;
                areas.pending_positions.erase(pending);
            } else if (pos && !w.id.empty()) {
                auto [applied, fresh] = areas.applied_pos.try_emplace(w.id, base);
                if (fresh || applied->second != base) {
                    applied->second = base;
                    options.fixed_pos = base;
                }
            }
        } else {
            options.fixed_pos = base + translate;
        }
        const bool resizable = up::widget_prop_bool(w.props, "resizable", false);
        if (resizable && !w.id.empty()) {
            auto declared_axis = [&](std::string_view key) {
                auto v = key == "width" ? up::style_width(s) : up::style_height(s);
                return v ? v : up::widget_prop_number(w.props, key);
            };
            std::optional<gui::Size> declared;
            if (auto dw = declared_axis("width"), dh = declared_axis("height"); dw && dh)
                declared = gui::Size{*dw, *dh};
            options.size = areas.sizes.size_for(w.id, declared);
        }
        std::optional<gui::Size> resized;
        options.resizable = resizable;
        options.resized_to = &resized;
        root_size = options.size;
        root_childless = opacity <= 0.02f;

        lay_out(w, true);
        gui::area(ctx, id, options, [&](gui::Ui& ui) { paint_in_area(ui); });
        if (resized && !w.id.empty()) areas.sizes.set_user(w.id, *resized);
        if (areas.raise_requests.erase(w.id) > 0) ctx.move_to_top(layer);
        // An area the user can drag or resize takes the pointer like a widget: moving onto it
        // builds a frame (its grip asks for the resize cursor), and the game does not get it.
        if (WidgetRecord* record = drawn_record(w.id))
            record->interactive = interactable && (movable_prop || resizable);
        if (w.id.empty()) return;
        if (!built.empty()) areas.area_sizes[w.id] = rect_of(built.front()).size();
        if (const auto* placed = ctx.memory().get_temp<gui::AreaState>(id.with("area")))
            areas.area_positions[w.id] = placed->pos;
    }

    // Where an anchor puts a child: the point on the screen (inside the margins) and which point
    // of the child sits there.
    static std::pair<gui::Vec2, gui::Vec2> anchored(up::AnchorPosition anchor, const gui::Rect& r,
                                                    const std::array<float, 4>& margin) {
        const float top = margin[0], right = margin[1], bottom = margin[2], left = margin[3];
        const gui::Vec2 c = r.center();
        const float x0 = r.x + left, x1 = r.x + r.width - right;
        const float y0 = r.y + top, y1 = r.y + r.height - bottom;
        using A = up::AnchorPosition;
        switch (anchor) {
            case A::TopCenter:
                return {{c.x, y0}, {0.5f, 0}};
            case A::TopRight:
                return {{x1, y0}, {1, 0}};
            case A::LeftCenter:
                return {{x0, c.y}, {0, 0.5f}};
            case A::Center:
                return {{c.x, c.y}, {0.5f, 0.5f}};
            case A::RightCenter:
                return {{x1, c.y}, {1, 0.5f}};
            case A::BottomLeft:
                return {{x0, y1}, {0, 1}};
            case A::BottomCenter:
                return {{c.x, y1}, {0.5f, 1}};
            case A::BottomRight:
                return {{x1, y1}, {1, 1}};
            default:
                return {{x0, y0}, {0, 0}};
        }
    }

    // A length of the style against `extent` (shares of it, or points).
    static std::optional<float> style_points(const up::StyleProps& s, std::string_view key,
                                             float extent) {
        auto length = up::style_length(s, key);
        if (!length || !std::isfinite(length->value)) return std::nullopt;
        return length->kind == up::StyleLength::Kind::Fraction ? length->value * extent
                                                               : length->value;
    }

    // An anchor root: each child in a box of its own pinned to one of nine points of the
    // screen, inside the margins (or where its absolute position puts it).
    void run_anchor(const up::Widget& w) {
        up::AnchorPosition anchor = up::AnchorPosition::TopLeft;
        if (auto it = w.props.values.find("anchor"); it != w.props.values.end())
            if (const auto* a = std::get_if<up::AnchorPosition>(&it->second)) anchor = *a;
        std::array<float, 4> margin = up::window_margin(w.props).value_or(std::array<float, 4>{});
        for (float& m : margin)
            if (!std::isfinite(m)) m = 0;
        const gui::Rect screen_box = screen_rect;
        for (const up::Widget& child : w.children) {
            if (!up::widget_visible(child.props)) continue;
            const up::StyleProps& cs = cascade(child)->properties;
            auto [pos, pivot] = anchored(anchor, screen_box, margin);
            const bool panel = child.widget_type.tag == WidgetKindTag::Panel;
            if (!panel)
                if (auto position = style_string(cs, "position");
                    position && *position == "absolute")
                    if (up::style_value(cs, "left") || up::style_value(cs, "top")) {
                        pos = {
                            screen_box.x + style_points(cs, "left", screen_box.width).value_or(0),
                            screen_box.y + style_points(cs, "top", screen_box.height).value_or(0)};
                        pivot = {0, 0};
                    }
            float limit = std::max(screen_box.width - margin[3] - margin[1], 1.0f);
            std::optional<float> own = style_points(cs, "width", screen_box.width);
            if (!own) own = style_points(cs, "minWidth", screen_box.width);
            if (own) limit = std::min(limit, std::max(*own, 0.0f));
            root_size.reset();
            if (panel) {
                // A panel given a height is a box of fixed size, 200 wide unless it says.
                std::optional<float> height = style_points(cs, "height", screen_box.height);
                if (!height) height = style_points(cs, "minHeight", screen_box.height);
                if (height) {
                    float width = own.value_or(200);
                    if (auto most = style_points(cs, "maxWidth", screen_box.width))
                        width = std::min(width, *most);
                    width = std::clamp(width, 0.0f, std::max(screen_box.width, 1.0f));
                    root_size = gui::Size{width, std::max(*height, 0.0f)};
                }
            }
            root_childless = false;
            root_placed = true;
            gui::AreaOptions options;
            options.order = band;
            options.fixed_pos = pos;
            options.pivot = pivot;
            options.movable = false;
            options.interactable = true;
            options.max_width = limit;
            lay_out(child, true, root_size ? std::nullopt : std::optional<float>(limit));
            gui::area(ctx, gui::Id::from(child.id), options,
                      [&](gui::Ui& ui) { paint_in_area(ui); });
        }
        root_size.reset();
        root_placed = false;
    }

    // A restore epoch as scripts give it: the fraction dropped, negative and NaN as 0,
    // saturating.
    static std::uint64_t dock_epoch(std::optional<float> value) {
        if (!value || !(*value > 0)) return 0;
        if (*value >= 18446744073709551615.0f) return std::numeric_limits<std::uint64_t>::max();
        return static_cast<std::uint64_t>(*value);
    }

    // The docking style of a dock area: the theme's, with what the area's style sets.
    gui::DockStyle dock_style_of(const up::StyleProps& s) const {
        gui::DockStyle d = gui::DockStyle::from_style(ctx.style());
        auto number = [&](const char* key) -> std::optional<float> {
            auto v = up::style_value_as_number_opt(up::style_value(s, key));
            return v && std::isfinite(*v) ? v : std::nullopt;
        };
        auto colour = [&](const char* key) -> std::optional<gui::Color32> {
            const up::StyleValue* v = up::style_value(s, key);
            if (v == nullptr) return std::nullopt;
            auto c = up::style_value_to_color(*v);
            return c ? std::optional(to_color32(*c)) : std::nullopt;
        };
        if (auto width = number("borderWidth")) {
            d.border = *width > 0
                           ? gui::Stroke{*width, colour("borderColor").value_or(d.border.color)}
                           : gui::Stroke{};
        } else if (auto c = colour("borderColor")) {
            d.border.color = *c;
        }
        if (auto radius = number("borderRadius"))
            d.corner_radius = gui::CornerRadius::same(
                std::uint8_t(std::clamp(std::round(*radius), 0.0f, 255.0f)));
        auto inset = [](float v) { return std::clamp(std::trunc(v), -128.0f, 127.0f); };
        if (auto all = number("padding")) {
            const float v = inset(*all);
            d.body_margin = {v, v, v, v};
        }
        for (auto [key, side] : {std::pair{"paddingTop", &d.body_margin.top},
                                 {"paddingRight", &d.body_margin.right},
                                 {"paddingBottom", &d.body_margin.bottom},
                                 {"paddingLeft", &d.body_margin.left}})
            if (auto v = number(key)) *side = inset(*v);
        for (auto [key, field] : {std::pair{"tabBarBackground", &d.tab_bar_background},
                                  {"tabBarHairline", &d.tab_bar_hairline},
                                  {"tabBackground", &d.tab_background},
                                  {"tabBackgroundActive", &d.tab_background_active},
                                  {"tabBackgroundHovered", &d.tab_background_hovered},
                                  {"tabTextColor", &d.tab_text},
                                  {"tabTextColorActive", &d.tab_text_active},
                                  {"tabOutline", &d.tab_outline},
                                  {"separatorColor", &d.separator_idle}})
            if (auto c = colour(key)) *field = *c;
        if (const up::StyleValue* v = up::style_value(s, "tabUnderline"))
            if (const bool* on = std::get_if<bool>(v)) d.tab_underline = *on;
        return d;
    }

    // One dock panel's children laid out over a tab body and painted there. The body is the
    // panel's own ground, filled first under whatever opacity the docking layout gave it, so a
    // tab never shows what lies behind the dock.
    void paint_dock_panel(gui::Ui& ui, const up::Widget& panel) {
        if (!ui.is_sizing_pass())
            ui.painter().rect_filled(ui.available_rect(), {}, ui.style().visuals.panel_fill);
        const gui::Rect saved_screen = screen_rect;
        const gui::Vec2 saved_origin = origin;
        const gui::LayerId saved_layer = layer;
        screen_rect = ui.max_rect();
        gui::clear_layout_tree(state.layout);
        built.clear();
        grid_fills.clear();
        scrollers.clear();
        tables.clear();
        building_scroller = -1;
        gui::FlexStyle column;
        column.direction = gui::FlexDirection::Column;
        column.align_items = gui::AlignItems::Stretch;
        layout_size = screen_rect.size();
        if (auto node = gui::add_layout_node(state.layout, gui::no_node, column)) {
            for (const up::Widget& child : panel.children)
                build(child, *node, 0, 1.0f, false);
            gui::compute_layout(state.layout, layout_size);
            size_grid_columns();
            settle_wrapped_text();
            layer = ui.layer();
            origin = screen_rect.min();
            if (!ui.is_sizing_pass()) {
                settle_scrollers();
                paint_all();
                paint_scroll_bars();
            }
        }
        screen_rect = saved_screen;
        origin = saved_origin;
        layer = saved_layer;
    }

    // A dock area root: its dock panels are tabs of a docking layout the user rearranges. The
    // layout lives in `areas.dock_states` from frame to frame; scripts read it back as a
    // document and may seed or restore it.
    void run_dock_area(const up::Widget& w) {
        std::vector<std::string> panels;
        std::unordered_map<std::string, const up::Widget*> by_id;
        for (const up::Widget& child : w.children)
            if (child.widget_type.tag == WidgetKindTag::DockPanel && !child.id.empty() &&
                by_id.emplace(child.id, &child).second)
                panels.push_back(child.id);
        auto [entry, fresh] = areas.dock_states.try_emplace(w.id);
        gui::DockLayout& layout = entry->second;
        if (fresh) {
            std::optional<gui::DockLayout> seeded;
            if (auto text = up::widget_prop_str(w.props, "layout"))
                if (auto read = gui::read_dock_layout(*text); read.ok()) seeded = std::move(*read);
            layout = seeded ? std::move(*seeded) : gui::DockLayout::with_tabs(panels);
        }
        if (const std::uint64_t epoch = dock_epoch(up::widget_prop_number(w.props, "restoreEpoch"));
            epoch != 0) {
            auto [applied, first] = areas.dock_restore_epochs.try_emplace(w.id, epoch);
            if (first || applied->second != epoch) {
                applied->second = epoch;
                if (auto text = up::widget_prop_str(w.props, "restoreLayout"))
                    if (auto read = gui::read_dock_layout(*text); read.ok())
                        layout = std::move(*read);
            }
        }
        const std::vector<std::string> present = layout.all_tabs();
        for (const std::string& id : panels) {
            if (std::find(present.begin(), present.end(), id) != present.end()) continue;
            if (up::widget_prop_bool(by_id.at(id)->props, "float", false)) {
                const float step = 64.0f + 32.0f * static_cast<float>(layout.window_count());
                layout.add_window(id, {step, step}, {480, 360});
            } else {
                layout.append_to_focused(id);
            }
        }
        for (const std::string& tab : layout.all_tabs())
            if (!by_id.contains(tab))
                if (auto at = layout.find_tab(tab)) layout.remove_tab(*at);

        gui::DockTabViewer viewer;
        viewer.title = [&](const std::string& tab) {
            auto found = by_id.find(tab);
            if (found == by_id.end()) return tab;
            return std::string(up::widget_prop_str(found->second->props, "title").value_or(tab));
        };
        viewer.closable = [&](const std::string& tab) {
            auto found = by_id.find(tab);
            return found == by_id.end() ||
                   up::widget_prop_bool(found->second->props, "closable", true);
        };
        viewer.body = [&](gui::Ui& ui, const std::string& tab) {
            if (auto found = by_id.find(tab); found != by_id.end())
                paint_dock_panel(ui, *found->second);
        };
        gui::DockAreaOptions options;
        const std::string overlay = up::widget_prop_str_or(w.props, "overlayType", "widgets");
        if (overlay == "highlightedAreas" || overlay == "highlighted_areas")
            options.overlay = gui::DockOverlayStyle::HighlightedAreas;
        const std::string splits = up::widget_prop_str_or(w.props, "allowedSplits", "all");
        if (splits == "none")
            options.allowed_splits = gui::DockAllowedSplits::None;
        else if (splits == "leftRight" || splits == "left_right")
            options.allowed_splits = gui::DockAllowedSplits::LeftRight;
        else if (splits == "topBottom" || splits == "top_bottom")
            options.allowed_splits = gui::DockAllowedSplits::TopBottom;
        options.leaf_collapse_buttons = up::widget_prop_bool(w.props, "leafCollapseButtons", true);
        options.leaf_close_all_buttons = up::widget_prop_bool(w.props, "leafCloseAllButtons", true);
        options.style = dock_style_of(cascade(w)->properties);

        gui::DockAreaOutput drawn;
        if (!layout.all_tabs().empty()) {
            gui::AreaOptions region;
            region.order = layer.order;
            region.fixed_pos = screen_rect.min();
            region.size = screen_rect.size();
            region.movable = false;
            gui::area(ctx, gui::Id::from("__vui_dock").with(w.id), region, [&](gui::Ui& ui) {
                drawn =
                    gui::dock_area(ui, gui::Id::from("dock").with(w.id), layout, viewer, options);
            });
        }
        for (std::string& tab : drawn.closed)
            out.push_back(UiInteraction{tab + "-close", std::string(screen), std::nullopt});
        if (auto written = gui::write_dock_layout(layout); written.ok())
            areas.dock_layouts[w.id] = std::move(*written);
    }

    void run(const std::shared_ptr<const up::WidgetTree>& held) {
        const up::WidgetTree& tree = *held;
        if (state.styled_tree != held || state.styled_sheet_generation != sheet_generation) {
            state.cascaded.clear();
            state.prepared.clear();
            state.build_steps.clear();
            state.styled_tree = held;
        }
        state.styled_sheet_generation = sheet_generation;
        if (tree.root.widget_type.tag == WidgetKindTag::Area) return run_area(tree.root);
        if (tree.root.widget_type.tag == WidgetKindTag::Anchor) return run_anchor(tree.root);
        if (tree.root.widget_type.tag == WidgetKindTag::DockArea) return run_dock_area(tree.root);
        lay_out(tree.root, false);
        settle_scrollers();
        paint_all();
        paint_scroll_bars();
    }
};

}  // namespace

gui::Color32 to_color32(const up::StyleColor& c) {
    return gui::Color32::from_unmultiplied(c.r, c.g, c.b, c.a);
}

void render_screen(gui::Context& ctx, std::string_view screen,
                   const std::shared_ptr<const up::WidgetTree>& tree,
                   const up::ThemeStyles& sheet, std::uint64_t sheet_generation, std::int32_t layer,
                   std::optional<float> shown_at, gui::Rect screen_rect, ScreenRenderState& state,
                   std::vector<UiInteraction>& out,
                   std::unordered_map<std::string, WidgetRecord>& widgets,
                   std::unordered_map<std::uint64_t, std::string>& gui_ids,
                   std::vector<std::string>& pending_focus, AreaMaps& areas, UiMedia* media,
                   std::unordered_map<std::string, float>* pending_scrolls, RecordPass* records) {
    (void)shown_at;
    if (!tree) return;
    begin_responses(state);
    gui::LayerId layer_id{
        gui::Order::Middle,
        gui::Id::from("__vui_screen").with(std::uint64_t(std::int64_t(layer))).with(screen)};
    ScreenPass pass{ctx,     screen,        sheet, state,    out,         widgets,
                    gui_ids, pending_focus, areas, layer_id, screen_rect, ui_clock_seconds()};
    pass.band = layer < 0      ? gui::Order::Background
                : layer < 100  ? gui::Order::Middle
                : layer < 1000 ? gui::Order::Foreground
                               : gui::Order::Tooltip;
    pass.sheet_generation = sheet_generation;
    pass.media = media;
    pass.pending_scrolls = pending_scrolls;
    pass.records = records;
    pass.run(tree);
}

}  // namespace vorn::ui
