#pragma once
// The screen system of the script UI: the named widget trees scripts register, the order they
// are drawn in, and one render pass over the visible ones. Every widget of a pass reports what
// the user did to it as an interaction record; the frame turns those into script callbacks.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

#include <gui/area.hpp>
#include <gui/dock.hpp>
#include <gui/layout.hpp>
#include <gui/memory.hpp>
#include <gui/svg.hpp>
#include <vorn_ui_protocol/style.hpp>
#include <vorn_ui_protocol/widget.hpp>

namespace gui {
class Context;
}

namespace vorn::ui {

// Seconds since a process-wide instant fixed at first use.
double ui_clock_seconds();

// The value handed to a script callback: boolean, number, string or a table of named values.
struct PayloadValue {
    using Table = std::map<std::string, PayloadValue>;
    std::variant<bool, double, std::string, std::shared_ptr<Table>> data;

    PayloadValue() : data(false) {}
    PayloadValue(bool v) : data(v) {}
    PayloadValue(double v) : data(v) {}
    PayloadValue(std::string v) : data(std::move(v)) {}
    PayloadValue(Table t) : data(std::make_shared<Table>(std::move(t))) {}
    // Tables are copied whole, so a copy never shares a table with its source.
    PayloadValue clone() const;
};
// "None", or "Some(Bool(true))", "Some(Number(2))", "Some(String(x))", "Some(Table(n))".
std::string payload_debug(const std::optional<PayloadValue>& value);

enum class InteractionKind : std::uint8_t {
    Clicked,
    ValueChanged,
    TextChanged,
    Hovered,
    FocusGained,
    FocusLost
};
std::string_view interaction_kind_name(InteractionKind kind);

struct UiInteraction {
    std::string callback_id;
    std::optional<std::string> screen;
    std::optional<PayloadValue> value;
    std::optional<std::uint8_t> pointer_button;  // primary 0, secondary 1, middle 2
    InteractionKind kind = InteractionKind::Clicked;
};

struct WidgetResponse {
    std::optional<PayloadValue> value;
    bool clicked = false, hovered = false, pressed = false, focused = false, changed = false;
};

struct ScreenRecord {
    std::string name;
    std::shared_ptr<const ui_protocol::WidgetTree> root;
    std::optional<float> shown_at;
    std::int32_t layer = 0;
    std::uint32_t render_layers = 2;
    bool visible = false;
};

// Where a widget was drawn in the last pass, for readers after the frame.
struct WidgetRecord {
    std::string text;
    gui::Rect rect;
    bool interactive = false;
    // The renderer's count of the pass that drew the widget: a map of records is written over
    // in place, and an entry no pass has claimed yet is one to reset.
    std::uint64_t pass = 0;
};

// The pass a map of records is being written for, and how many of its entries it has claimed:
// when that is all of them, no entry is left over from an older pass.
struct RecordPass {
    std::uint64_t pass = 0;
    std::size_t claimed = 0;
    // Which of the UI's two maps of records the pass writes (they take turns), and a count
    // bumped whenever entries may have been freed: the entry a widget was given in an earlier
    // pass over the same map is still its entry while the count is the same.
    std::uint8_t side = 0;
    std::uint64_t epoch = 1;
};

struct PreparedWidget;
struct KeptLayout;

// A texture the image and svg widgets can draw, with its size in pixels.
struct UiTexture {
    gui::TextureId id;
    gui::Size size;
};

// An SVG document rasterised by the UI: the pixels stay here for the painters to upload.
struct SvgRaster {
    gui::TextureId id;
    std::string name;  // "svg-" and the key in hex
    std::shared_ptr<const gui::RgbaImage> image;
};

// Where a viewport widget showed its render target in the last pass.
struct ViewportRecord {
    std::string widget_id, render_target;
    gui::Rect rect;
    bool hovered = false;
};

// What the image, svg and viewport widgets draw from: the textures others registered by name (the
// UI's named textures, the image cache's and the render targets) and the sources whose loading
// failed; the SVG rasters live as long as the UI, emptied only when a miss finds the cache full.
struct UiMedia {
    static constexpr std::size_t svg_cache_limit = 257;
    std::unordered_map<std::string, UiTexture> named, images, targets;
    std::unordered_set<std::string> failed_sources;
    std::unordered_map<std::string, ViewportRecord> viewports;  // by widget id, this pass's
    std::unordered_map<std::uint64_t, SvgRaster> svg_cache;
    // Bumped whenever the rasters change, so the overlay copies their list only then.
    std::uint64_t svg_generation = 0;
    std::uint64_t next_svg_texture = std::uint64_t(1) << 40;  // clear of the painters' own ids
    std::uint64_t rasterised = 0;                             // documents rasterised so far

    // The texture of an image source: by name as given, as "asset:" and "runtime:" names, then
    // the image cache's, then the render targets'.
    const UiTexture* find(std::string_view source) const;
    // The rasters by texture id, for the painters.
    std::unordered_map<std::uint64_t, std::shared_ptr<const gui::RgbaImage>> svg_images() const;
};

enum class SvgFitMode : std::uint8_t { Stretch = 0, Meet = 1, Slice = 2 };
// The fit words scripts give: anything holding "slice" slices; "none", "stretch" or "fill"
// stretch; the rest meets. Case does not matter.
SvgFitMode svg_fit_of(std::string_view text);
// The cache key of a raster: SipHash-1-3 (key 0, 0) over the markup, the raster size, the colour
// text and the fit.
std::uint64_t svg_cache_key(std::string_view markup, std::uint32_t width, std::uint32_t height,
                            std::string_view colour, SvgFitMode fit);
// The raster of `markup` at that size, rasterised on a miss; none when the document cannot be
// drawn (tried again on the next call).
const SvgRaster* svg_raster(UiMedia& media, std::string_view markup, std::uint32_t width,
                            std::uint32_t height, std::string_view colour, SvgFitMode fit);

// What the renderer keeps of area roots, by area id, from frame to frame.
struct AreaMaps {
    gui::AreaSizes sizes;  // the user's (grip drags, scripts) and the declared ones last seen
    std::unordered_map<std::string, gui::Vec2> pending_positions;  // each placed once
    std::unordered_map<std::string, gui::Vec2> applied_pos;        // the `pos` last placed
    std::unordered_set<std::string> raise_requests;  // areas to put above their band's others
    // Written every frame the area is drawn: its size and the position of its pivot.
    std::unordered_map<std::string, gui::Size> area_sizes;
    std::unordered_map<std::string, gui::Vec2> area_positions;
    // Dock area roots: each one's live arrangement, kept while it is not drawn; the restore
    // epoch last applied to it; and the document of every dock area drawn this pass.
    std::unordered_map<std::string, gui::DockLayout> dock_states;
    std::unordered_map<std::string, std::uint64_t> dock_restore_epochs;
    std::unordered_map<std::string, std::string> dock_layouts;
};

// The per-screen render state the widget renderers share: the layout tree of the pass, the
// responses of this and the previous frame, the rects the widgets occupied.
struct ScreenRenderState {
    gui::LayoutTree layout;
    // A widget's response in the pass it was last drawn in, and in the one before that. Entries
    // stay from pass to pass, so a screen whose widgets stay inserts and frees none.
    struct ResponseEntry {
        WidgetResponse current, last;
        std::uint64_t current_pass = 0, last_pass = 0;
    };
    std::unordered_map<std::string, ResponseEntry> responses;
    std::uint64_t response_pass = 0;      // the pass being drawn or last drawn
    std::size_t responses_this_pass = 0;  // entries that pass has given a response
    // This pass's response of the widget (the last pass drawn, between passes), if it has one.
    const WidgetResponse* current_response(const ResponseEntry& e) const {
        return e.current_pass == response_pass && response_pass != 0 ? &e.current : nullptr;
    }
    // How many widgets the last pass built, to size the next one's list at once.
    std::size_t built_last = 0;
    // The cascaded styles of the tree's widgets, kept while the same tree is drawn with the
    // same style sheet (the tree is immutable, so its widgets keep their addresses). The entries
    // are keyed by those addresses, so the tree is held here: freed, a newer tree could be
    // placed where it was and be handed the old one's styles.
    std::shared_ptr<const ui_protocol::WidgetTree> styled_tree;
    std::uint64_t styled_sheet_generation = 0;
    std::unordered_map<const ui_protocol::Widget*, ui_protocol::Style> cascaded;
    std::unordered_map<const ui_protocol::Widget*, std::shared_ptr<PreparedWidget>> prepared;
    // What the last pass looked up for the widgets it built, in the order it built them: a pass
    // over the same tree meets its widgets in the same order and finds their entries here
    // rather than in the maps. Cleared with the maps, whose entries it points into.
    struct BuildStep {
        const ui_protocol::Widget* widget = nullptr;
        const ui_protocol::Style* cascaded = nullptr;
        std::shared_ptr<PreparedWidget>* prepared = nullptr;
        // The widget's entry in `responses`, once a pass has asked for it; entries keep their
        // addresses until `responses` drops some, which clears these.
        ResponseEntry* response = nullptr;
        // Its record in each of the UI's two maps of records, and the RecordPass epoch each
        // was found in.
        WidgetRecord* records[2] = {nullptr, nullptr};
        std::uint64_t record_epochs[2] = {0, 0};
        bool visible = true, enabled = true;
    };
    std::vector<BuildStep> build_steps;
    // The open popups' own passes, by popup id.
    std::unordered_map<std::string, std::shared_ptr<ScreenRenderState>> popups;
    // The widgets the last pass built with their layout, kept while the tree and everything
    // else the layout was made from stay the same: a pass over an unchanged screen then builds
    // and lays out nothing again. Its entries point into the maps above.
    std::shared_ptr<KeptLayout> kept_layout;
};

class LuaUI {
  public:
    LuaUI();

    // --- registry -----------------------------------------------------------------------------
    void register_screen(ScreenRecord record);
    bool show_screen(const std::string& name);
    bool hide_screen(const std::string& name);
    const std::unordered_map<std::string, ScreenRecord>& screens() const { return screens_; }
    std::unordered_map<std::string, ScreenRecord>& screens_mut() { return screens_; }
    std::vector<const ScreenRecord*> screens_in_draw_order() const;
    // Removes a screen with its render state; whether it existed.
    bool remove_screen(const std::string& name);

    // --- the pass -----------------------------------------------------------------------------
    // One pass over the visible screens at `width` x `height` points.
    void render(gui::Context& ctx, float width, float height);
    std::vector<UiInteraction> take_interactions() { return std::exchange(interactions_, {}); }
    std::unordered_map<std::string, WidgetRecord> take_widgets() {
        ++records_.epoch;
        return std::exchange(widgets_, {});
    }
    // Hands this pass's records over for an older map, whose entries the next pass writes over.
    void swap_widgets(std::unordered_map<std::string, WidgetRecord>& older) {
        ++records_.epoch;
        widgets_.swap(older);
    }
    // The same with the UI's own map of the last pass's records: the two take turns, and a
    // widget drawn again finds its record without looking its id up.
    void end_widget_pass() {
        widgets_.swap(last_widgets_);
        records_.side ^= 1;
    }
    // The records of the pass before the one end_widget_pass ended last.
    const std::unordered_map<std::string, WidgetRecord>& last_widgets() const {
        return last_widgets_;
    }
    const std::vector<UiInteraction>& interactions() const { return interactions_; }
    const std::unordered_map<std::string, WidgetRecord>& widgets() const { return widgets_; }
    std::optional<std::string> focused_widget() const { return focused_widget_; }
    // Whether any screen's widget was hovered, or pressed (held or dragged), in the last pass.
    bool any_widget_hovered() const;
    bool any_widget_pressed() const;
    // Every screen's widget responses of the last pass, by widget id.
    std::unordered_map<std::string, const WidgetResponse*> widget_responses() const;
    void request_blur() { blur_requested_ = true; }
    void request_focus(std::string widget_id) { pending_focus_.push_back(std::move(widget_id)); }

    // Theme and class styles handed to every screen render; whoever changes them bumps the
    // generation, so styles cascaded from the old sheet are not reused.
    ui_protocol::ThemeStyles style_sheet;
    AreaMaps areas;
    UiMedia media;
    // Vertical offsets scripts asked scroll areas to take, by widget id; each is applied once,
    // the next time its area is drawn.
    std::unordered_map<std::string, float> pending_scroll_offsets;
    std::uint64_t style_sheet_generation = 1;
    bool initialized = true;

  private:
    friend struct ScreenPass;
    std::unordered_map<std::string, ScreenRecord> screens_;
    std::unordered_map<std::string, ScreenRenderState> render_states_;
    std::vector<UiInteraction> interactions_;
    std::unordered_map<std::string, WidgetRecord> widgets_, last_widgets_;
    RecordPass records_;
    std::unordered_map<std::uint64_t, std::string> gui_ids_;  // GUI id -> widget id
    std::optional<std::string> focused_widget_;
    std::vector<std::string> pending_focus_;
    bool blur_requested_ = false;
};

// Renders one screen's tree into the current pass; its interactions are appended to `out`.
// `state` carries the screen's layout and responses from frame to frame, and holds the tree
// until a pass draws another. A null tree draws nothing.
void render_screen(gui::Context& ctx, std::string_view screen,
                   const std::shared_ptr<const ui_protocol::WidgetTree>& tree,
                   const ui_protocol::ThemeStyles& sheet, std::uint64_t sheet_generation,
                   std::int32_t layer, std::optional<float> shown_at, gui::Rect screen_rect,
                   ScreenRenderState& state, std::vector<UiInteraction>& out,
                   std::unordered_map<std::string, WidgetRecord>& widgets,
                   std::unordered_map<std::uint64_t, std::string>& gui_ids,
                   std::vector<std::string>& pending_focus, AreaMaps& areas,
                   UiMedia* media = nullptr,
                   std::unordered_map<std::string, float>* pending_scrolls = nullptr,
                   RecordPass* records = nullptr);

}  // namespace vorn::ui
