#pragma once
// The pass that draws one screen's widget tree, shared by the files under lua_ui/widgets/ that
// draw it: the pass itself and its state styles in screen_pass.cpp, what a widget's style makes
// of it in widget_prep.cpp, the layout in screen_layout.cpp, and one file for each family of
// widgets (the sections below name them). Private to the library: render_screen in lua_ui.hpp
// is the way in.

#include "text_effects.hpp"
#include "widget_support.hpp"

#include <gui/text.hpp>

#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace gui {
class Ui;
struct Galley;
struct DockStyle;
struct Date;
}  // namespace gui

namespace vorn::ui {

namespace up = ui_protocol;
using up::WidgetKindTag;

struct FoldRegion;

// What a widget is drawn as: its kind, or a placeholder for kinds not drawn where they are.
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

// A widget built into this pass's layout, with what its painting needs.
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
    const up::CanvasSpec* overlay = nullptr;  // the drawing list of its `paint` prop
    std::optional<TextStroke> stroke;
    float rotation = 0;
    float bold = 0;              // the width of synthetic bold
    std::int32_t scroller = -1;  // the scroll area the widget is drawn in (index), if any
    std::int32_t table = -1;     // a table's header and rows (index)
    bool transformed = false, clipped = false;
    std::optional<float> slant;
};

inline float finite_or(std::optional<float> v, float fallback) {
    return v && std::isfinite(*v) ? *v : fallback;
}

inline gui::Dimension dimension_of(std::optional<up::StyleLength> length) {
    if (!length) return gui::Dimension::automatic();
    if (length->kind == up::StyleLength::Kind::Fraction)
        return gui::Dimension::fraction(length->value);
    return gui::Dimension::px(length->value);
}

inline std::optional<std::string_view> style_string(const up::StyleProps& style,
                                                    std::string_view key) {
    return up::style_value_as_str(up::style_value(style, key));
}

// Last pass's responses become the previous ones. The entries of widgets drawn in neither of
// the two passes go once they are most of the map, so a screen whose ids change keeps no more
// than about twice what it draws.
void begin_responses(ScreenRenderState& state);

// What a layout was made from besides the tree's widgets and their styles: while all of it is
// the same, so is the layout.
struct LayoutInputs {
    const up::Widget* root = nullptr;
    bool content_sized = false;
    std::optional<float> max_width;
    gui::Size screen;
    std::optional<gui::Size> root_size;
    bool root_placed = false, root_childless = false;
    float pixels_per_point = 0;
    const gui::Fonts* fonts = nullptr;
    std::uint64_t atlas_generation = 0;
    const gui::Style* style = nullptr;
    gui::Spacing spacing;  // all floats: compared as bytes
    gui::TextFormat body, button;

    bool operator==(const LayoutInputs& o) const;
};

// One pass over a screen's tree, or over a popup's, a scene's or a dock panel's part of it: what
// it draws into, the widgets it built this frame with their layout, and the widgets' painters.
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
    // A grid whose width comes from the layout: its columns are sized once that is known.
    struct GridFill {
        gui::NodeId node;
        float padding, gap;
        std::uint32_t columns;
    };
    std::vector<GridFill> grid_fills;
    // The size the tree is laid out in (an area's content is as wide as the screen at most).
    gui::Size layout_size;
    // Something built this pass changes from pass to pass (state styles, transitions,
    // terminals, virtual scroll areas, tables): its layout cannot be kept for the next one.
    bool layout_varies = false;
    bool keep_layout = false;  // the layout may be kept once the pass is painted

    // The properties, rect and clip a built widget is painted with.
    const up::StyleProps& props_of(const Built& b) const {
        return b.uses_own ? b.own : b.cascaded->properties;
    }
    gui::Rect rect_of(const Built& b) const {
        const gui::Rect r = state.layout.nodes[b.node].rect.translate(origin);
        return b.scroller >= 0 ? r.translate({0, -scrollers[b.scroller].dy}) : r;
    }
    gui::Rect clip_of(const Built& b) const {
        return b.scroller >= 0 ? scrollers[b.scroller].clip : screen_rect;
    }

    // --- the pass, responses, state styles, painting by kind (screen_pass.cpp) ------------------
    WidgetRecord& record_of(const std::string& id);
    WidgetRecord& record_of(const Built& b);
    WidgetRecord& claim_record(WidgetRecord& record);
    WidgetRecord* drawn_record(const std::string& id);
    const WidgetResponse* previous(const std::string& id) const;
    const WidgetResponse* previous(const Built& b) const;
    const WidgetResponse* previous_of(const ScreenRenderState::ResponseEntry& e) const;
    const up::Style* cascade(const up::Widget& w);
    void effective_style(const up::Widget& w, bool enabled, Built& b);
    WidgetResponse& response(const std::string& id);
    WidgetResponse& response(const Built& b);
    WidgetResponse& claim(ScreenRenderState::ResponseEntry& e);
    gui::Ui control_ui(const Built& b, const gui::Id& id, const gui::Rect& rect);
    static gui::Color32 background_of(const up::StyleProps& s, up::StyleColor fallback);
    void report_change(const up::Widget& w, PayloadValue value);
    void paint(const Built& b);
    std::optional<gui::Color32> background_for_state(const Built& b, const up::StyleProps& s);
    void track_hover_and_focus(const Built& b, const up::StyleProps& s, const gui::Response& r,
                               gui::Painter& painter);
    void paint_all(bool skip_root = false);
    void run(const std::shared_ptr<const up::WidgetTree>& held);

    // --- what a widget's style and props make of it (widget_prep.cpp) --------------------------
    void warn_unrendered_once(const up::Widget& w, bool root_only);
    Body body_of(const up::Widget& w, bool is_root);
    void prepare(const up::Widget& w, const up::StyleProps& s, Body body, bool parent_is_row,
                 PreparedWidget& p);

    // --- layout: the tree built, grids, wrapped text, measured leaves (screen_layout.cpp) -------
    std::optional<std::optional<float>> grid_plan(const up::Widget& w, const up::StyleProps& s,
                                                  gui::FlexStyle& flex, GridFill& fill);
    void size_grid_columns();
    void build(const up::Widget& w, gui::NodeId parent, std::uint32_t depth, float opacity,
               bool parent_is_row, bool parent_stretches = true,
               std::optional<float> grid_column = std::nullopt);
    void settle_wrapped_text();
    float synthetic_bold(const up::StyleProps& s, const gui::TextFormat& format,
                         const gui::Galley& galley) const;
    std::optional<float> synthetic_slant(std::optional<float> slant,
                                         const gui::Galley& galley) const;
    gui::Size control_size(const Built& b) const;
    void lay_out(const up::Widget& root_widget, bool content_sized,
                 std::optional<float> max_width = std::nullopt);
    LayoutInputs layout_inputs(const up::Widget& root_widget, bool content_sized,
                               std::optional<float> max_width) const;
    void keep_layout_for_next_pass();

    // --- scroll areas and tables (scroll_area.cpp) ----------------------------------------------
    static void scroll_area_style(const up::Widget& w, const up::StyleProps& s, gui::FlexStyle& f);
    void build_scroll_content(const up::Widget& w, gui::NodeId node, std::uint32_t depth,
                              float opacity);
    void build_scrolled(const up::Widget& w, gui::NodeId node, std::size_t count,
                        const std::function<void(std::size_t)>& build_row);
    void build_table(const up::Widget& w, gui::NodeId node, std::uint32_t depth, float opacity);
    void paint_table(gui::Painter& painter, const TableParts& t);
    void settle_scrollers();
    void paint_scroll_bars();

    // --- text fields and code editors (text_input.cpp) ------------------------------------------
    gui::TextFormat input_format(const up::StyleProps& s) const;
    std::uint32_t input_rows(const up::Widget& w, const up::StyleProps& s,
                             std::optional<float> height) const;
    gui::Size input_size(const up::Widget& w, const up::StyleProps& s) const;
    float fold_toolbar_height() const;
    gui::TextFormat code_format(const up::StyleProps& s) const;
    void paint_fold_toolbar(const gui::Rect& bar, const gui::Id& id,
                            std::vector<std::uint32_t>& state,
                            const std::vector<FoldRegion>& regions, bool was_folded);
    void paint_gutter(const gui::Rect& rect, const gui::Id& id, const gui::TextFormat& code,
                      float top, const std::vector<std::uint32_t>& rows,
                      std::vector<std::uint32_t>& state, const std::vector<FoldRegion>& regions,
                      bool folding, float width);
    gui::Response paint_input(const Built& b, const up::StyleProps& s, const gui::Rect& rect,
                              const gui::Id& id);

    // --- sliders, checkboxes, collapsibles, colour and date pickers (value_widgets.cpp) ---------
    gui::Response paint_color_picker(const Built& b, const gui::Rect& rect, const gui::Id& id);
    std::pair<gui::Date, std::string> date_shown(const up::Widget& w) const;
    gui::Response paint_date_picker(const Built& b, const gui::Rect& rect, const gui::Id& id);
    gui::Response paint_slider(const Built& b, const up::StyleProps& s, const gui::Rect& rect,
                               const gui::Id& id);
    gui::Response paint_checkbox(const Built& b, const up::StyleProps& s, const gui::Rect& rect,
                                 const gui::Id& id, gui::Painter& painter);
    gui::Response paint_collapsible_header(const Built& b, const gui::Rect& rect, const gui::Id& id,
                                           gui::Painter& painter);

    // --- label text, button extras and shortcuts, key events (label_button.cpp) ----------------
    float paint_button_extras(gui::Painter& painter, const Built& b, const up::StyleProps& s,
                              const gui::Rect& rect);
    bool shortcut_pressed(const up::Widget& w);
    void paint_label_text(gui::Painter& painter, const Built& b, gui::Vec2 pos,
                          std::optional<gui::Color32> colour, const gui::Rect& rect);
    void forward_key_events(const up::Widget& w);

    // --- images, svgs, viewports, backdrops, canvases (media_widgets.cpp) -----------------------
    void paint_image(gui::Painter& painter, const up::Widget& w, const up::StyleProps& s,
                     const gui::Rect& rect);
    void paint_background_shader(gui::Painter& painter, const up::StyleProps& s,
                                 const gui::Rect& rect);
    void paint_viewport(gui::Painter& painter, const up::Widget& w, const gui::Rect& rect,
                        bool hovered);
    void centred_text(gui::Painter& painter, const gui::Rect& rect, std::string text,
                      gui::Color32 colour);
    void paint_svg(gui::Painter& painter, const up::Widget& w, const up::StyleProps& s,
                   const gui::Rect& rect);
    gui::Response paint_canvas(const Built& b, const up::StyleProps& s, const gui::Rect& rect,
                               const gui::Id& id, gui::Painter& painter);
    void paint_backdrop(gui::Painter& painter, const up::StyleProps& s, const gui::Rect& rect);

    // --- popups and scenes, drawn in passes of their own (popup_scene.cpp) ---------------------
    ScreenPass nested_pass(const up::Widget& w);
    gui::Response paint_scene(const Built& b, const gui::Rect& rect, const gui::Id& id);
    void paint_popup(const Built& b);

    // --- area and anchor roots (area_roots.cpp) -------------------------------------------------
    void paint_in_area(gui::Ui& ui);
    void run_area(const up::Widget& w);
    void run_anchor(const up::Widget& w);

    // --- dock area roots (dock_area.cpp) --------------------------------------------------------
    gui::DockStyle dock_style_of(const up::StyleProps& s) const;
    void paint_dock_panel(gui::Ui& ui, const up::Widget& panel);
    void run_dock_area(const up::Widget& w);
};

// The last layout of a screen's pass over its tree (ScreenRenderState::kept_layout).
struct KeptLayout {
    LayoutInputs inputs;
    std::vector<Built> built;
    std::vector<ScreenPass::Scroller> scrollers;
    gui::Size layout_size;
    bool valid = false;
};

}  // namespace vorn::ui
