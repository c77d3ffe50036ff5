// Text fields and code editors: the GUI's text edit restyled from the widget's style, with
// line numbers, highlight segments and the folding of Luau source for code editors.

#include "screen_pass.hpp"

#include "code_fold.hpp"

#include <gui/text_edit.hpp>
#include <gui/ui.hpp>
#include <vorn_ui_protocol/colors.hpp>
#include <vorn_ui_protocol/props.hpp>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>
#include <set>

namespace vorn::ui {

namespace {

// A code editor folds Luau source when asked to.
bool folding_on(const up::Widget& w) {
    if (!up::widget_prop_bool(w.props, "codeEditor", false) ||
        !up::widget_prop_bool(w.props, "folding", false))
        return false;
    std::string language(up::widget_prop_str_or(w.props, "foldLanguage", ""));
    // std::tolower is undefined for negative values, hence the cast to unsigned char.
    for (char& c : language)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    // Case does not matter, and a widget that gives no foldLanguage does not fold.
    return language == "lua";
}

// The script's highlight segments, then whatever of the buffer they do not cover in the
// plain code format.
gui::LayoutJob code_layout(const std::vector<up::RichTextSegment>* segments,
                           const gui::TextFormat& plain, const std::string& text,
                           float wrap_width) {
    gui::LayoutJob job;
    // Counts the bytes of the segments, which are taken to spell the buffer from its start; their
    // text is not compared with it.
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
    // The rest may start only at the first byte of a UTF-8 character; bytes of the form 10xxxxxx
    // continue one. Segments that cover 3 bytes of 10 leave bytes 3 to 9 for the plain format.
    // When they cover the whole buffer or more, nothing is added.
    const bool boundary =
        covered < text.size() && (static_cast<unsigned char>(text[covered]) & 0xC0) != 0x80;
    if (covered == 0 && !segments)
        job.append(text, 0, plain);
    else if (boundary)
        job.append(std::string_view(text).substr(covered), 0, plain);
    job.wrap_width = wrap_width;
    return job;
}

}  // namespace

// The field's font: the body text at the style's size.
gui::TextFormat ScreenPass::input_format(const up::StyleProps& s) const {
    gui::TextFormat format = ctx.style().text.body;
    // std::clamp lets NaN through, so a size that is not finite is refused first and the body
    // text's size stays.
    if (auto size = up::style_font_size(s); size && std::isfinite(*size))
        format.size = std::clamp(*size, 1.0f, max_font_size);
    return format;
}

// Visible rows: desiredRows; a multi-line field that takes a height from its style or grows
// gets as many rows as `height` holds; else the GUI's 1 or 4.
std::uint32_t ScreenPass::input_rows(const up::Widget& w, const up::StyleProps& s,
                                     std::optional<float> height) const {
    const bool multiline = up::widget_prop_bool(w.props, "multiline", false);
    if (auto rows = up::widget_prop_u32(w.props, "desiredRows"))
        return std::clamp<std::uint32_t>(*rows, 1, 1000);
    // A number that did not read as a u32 is clamped while still a float, because converting a
    // negative or huge float to an unsigned integer is undefined. The conversion then cuts: 2.7
    // gives 2.
    if (auto rows = up::widget_prop_number(w.props, "desiredRows"); rows && std::isfinite(*rows))
        return std::uint32_t(std::clamp(*rows, 1.0f, 1000.0f));
    if (!multiline) return 1;
    // flexGrow wins over flex even when it is 0; flex is read when flexGrow is not given at all.
    float grow = finite_or(up::style_flex_grow(s), 0);
    if (!up::style_flex_grow(s)) grow = finite_or(up::style_flex(s), 0);
    if (height && (up::style_length(s, "height") || grow > 0)) {
        const auto size = up::style_font_size(s);
        // A row is estimated at 1.4 times the font size, which is 18.2 for the default 13. A
        // height of 100 then holds floor(100 / 18.2) = 5 rows. The lower bound of 1 keeps the
        // division sound for tiny sizes.
        const float row = size && std::isfinite(*size) ? std::max(*size * 1.4f, 1.0f) : 18.2f;
        return std::uint32_t(std::clamp(std::floor(*height / row), 1.0f, 1000.0f));
    }
    return 4;
}

// The size the field asks for before its rect is known. No height is passed on, so a multi-line
// field without desiredRows counts 4 rows: with rows 18 high and a padding of 4 that is 4 * 18 + 2
// * 4 = 80. The toolbar is added whenever folding is on, with or without regions, because
// paint_input moves the editor down in both cases.
gui::Size ScreenPass::input_size(const up::Widget& w, const up::StyleProps& s) const {
    const gui::Vec2 pad = ctx.style().spacing.button_padding;
    const bool code = up::widget_prop_bool(w.props, "codeEditor", false);
    const float row = ctx.fonts()->row_height(code ? code_format(s) : input_format(s));
    return {ctx.style().spacing.text_edit_width,
            row * float(input_rows(w, s, std::nullopt)) + 2 * pad.y +
                (code && folding_on(w) ? fold_toolbar_height() : 0)};
}

// input_size reserves this height and paint_input takes it off the editor, so both must use this
// one value.
float ScreenPass::fold_toolbar_height() const {
    return ctx.style().spacing.interact_size.y + ctx.style().spacing.item_spacing.y;
}

// A code editor's text: monospace at the style's size (13) in its colour.
gui::TextFormat ScreenPass::code_format(const up::StyleProps& s) const {
    gui::TextFormat format;
    format.family = "monospace";
    format.size = std::clamp(finite_or(up::style_font_size(s), 13.0f), 1.0f, max_font_size);
    format.color = to_color32(style_color(s, "color").value_or(up::StyleColor{220, 220, 220, 255}));
    return format;
}

// The fold buttons above a folding editor; gives the fold state as they leave it.
void ScreenPass::paint_fold_toolbar(const gui::Rect& bar, const gui::Id& id,
                                    std::vector<std::uint32_t>& state,
                                    const std::vector<FoldRegion>& regions, bool was_folded) {
    // Changes `state` in place. The caller has built this frame's view already, so a click on
    // either button shows in the text from the next frame.
    gui::Ui ui(ctx, layer, id.with("fold_toolbar"), bar);
    ui.set_clip_rect(clip);
    ui.horizontal([&](gui::Ui& row) {
        if (row.button("Fold all").clicked) {
            // Cleared first, so that lines folded before do not come in twice.
            state.clear();
            for (const FoldRegion& r : regions)
                state.push_back(r.start);
        }
        if (row.button("Unfold all").clicked) state.clear();
        // was_folded speaks of the view drawn this frame, while the count is read after the
        // buttons, so the number already includes a click made now.
        if (was_folded) {
            gui::TextFormat format = ctx.style().text.body;
            format.color = gui::Color32::from_unmultiplied(173, 216, 230, 255);
            auto galley = ctx.fonts()->layout_text(fmt::format("{} folded region(s)", state.size()),
                                                   format, std::numeric_limits<float>::infinity(),
                                                   ctx.pixels_per_point());
            const gui::Rect at = row.allocate_space(galley->size());
            gui::Painter(ctx, layer, clip).galley(at.min(), galley);
        }
    });
}

// Line numbers beside the editor's rows, with a marker to fold each region that starts
// there; gives the gutter's width.
void ScreenPass::paint_gutter(const gui::Rect& rect, const gui::Id& id, const gui::TextFormat& code,
                              float top, const std::vector<std::uint32_t>& rows,
                              std::vector<std::uint32_t>& state,
                              const std::vector<FoldRegion>& regions, bool folding, float width) {
    gui::Painter painter(ctx, layer, clip);
    gui::TextFormat number = code;
    number.color = gui::Color32::from_unmultiplied(160, 160, 160, 255);
    const float row_height = ctx.fonts()->row_height(code);
    const auto map = fold_region_map(regions);
    const float ppp = ctx.pixels_per_point();
    const float unbounded = std::numeric_limits<float>::infinity();
    // At least one row, so that an empty list of rows still gets a number.
    const std::size_t count = std::max<std::size_t>(rows.size(), 1);
    for (std::size_t k = 0; k < count; ++k) {
        const float y = top + float(k) * row_height;
        // y grows with k, so the first row below the rect ends the loop; rows further down get
        // neither a number nor a marker.
        if (y > rect.y + rect.height) break;
        // rows[k] is the source line shown in row k, so the numbers jump over folded lines. Past
        // the end of the list the row index itself serves as the line.
        const std::uint32_t line = k < rows.size() ? rows[k] : std::uint32_t(k);
        painter.galley({rect.x + 2, y},
                       ctx.fonts()->layout_text(gutter_number(line), number, unbounded, ppp));
        if (!folding) continue;
        auto region = map.find(line);
        if (region == map.end()) continue;
        // The marker takes 12 of the last 14 units of the gutter, the 14 that paint_input adds to
        // the width when folding is on.
        const gui::Rect cell{rect.x + width - 14, y, 12, row_height};
        // The id comes from the source line and not from the row, so a marker keeps its identity
        // when a fold above moves it.
        const gui::Id cell_id = id.with("fold").with(std::uint64_t(line));
        const gui::Response r = ctx.interact(layer, clip, cell, cell_id, gui::Sense::Click);
        const bool folded = std::find(state.begin(), state.end(), line) != state.end();
        gui::TextFormat marker = code;
        marker.size = 12;
        marker.color = r.hovered ? gui::Color32::from_unmultiplied(180, 220, 255, 255)
                                 : gui::Color32::from_unmultiplied(173, 216, 230, 255);
        auto galley = ctx.fonts()->layout_text(folded ? ">" : "v", marker, unbounded, ppp);
        painter.galley(
            cell.center() - gui::Vec2{galley->size().width / 2, galley->size().height / 2}, galley);
        if (r.hovered) {
            const bool type = region->second.kind == FoldRegion::Kind::Type;
            gui::tooltip(ctx, cell_id.with("tip"), [&](gui::Ui& tip) {
                tip.label(type ? "Toggle type fold" : "Toggle function fold");
            });
        }
        if (r.clicked) {
            // A folded line is taken out of the state. An open one is added, and the list is left
            // sorted and without duplicates. The marker above was drawn from the state before the
            // click, so it turns in the next frame.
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
gui::Response ScreenPass::paint_input(const Built& b, const up::StyleProps& s,
                                      const gui::Rect& rect, const gui::Id& id) {
    const up::Widget& w = *b.widget;
    const std::string prop(up::widget_prop_str_or(w.props, "text", ""));
    const bool code = up::widget_prop_bool(w.props, "codeEditor", false);
    const bool multiline = up::widget_prop_bool(w.props, "multiline", false);
    const gui::Id buffer_id = id.with("__vui_text_buf"), last_id = id.with("__vui_last_prop");
    std::string text = prop;
    if (!code) {
        const std::string* buffer = ctx.memory().get_temp<std::string>(buffer_id);
        const std::string* last = ctx.memory().get_temp<std::string>(last_id);
        // An unchanged prop means the script sent nothing new. With the prop at "a" and "ab"
        // typed, the next frame still shows "ab"; when the script then sends "c", the prop differs
        // from the last one and "c" is shown.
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
        // The kept folds pass through live_fold_state with this frame's regions, because the text
        // may have changed since they were stored.
        if (const auto* kept = ctx.memory().get_temp<std::vector<std::uint32_t>>(fold_id))
            fold_state = live_fold_state(*kept, regions);
    }
    const FoldedView view = code ? build_folded_view(text, regions, fold_state) : FoldedView{};
    // A copy of the folds the view was built from. The toolbar and the gutter may change
    // fold_state below, but an edit has to be merged back by the folds that the shown text had.
    const std::set<std::uint32_t> folded_set(fold_state.begin(), fold_state.end());
    gui::Rect editor = rect;
    if (folding) {
        const float bar = fold_toolbar_height();
        if (!regions.empty())
            paint_fold_toolbar({rect.x, rect.y, rect.width, bar}, id, fold_state, regions,
                               view.folded);
        // The bar's room is taken even when there are no regions and no buttons are drawn, so the
        // editor does not jump when the first region appears.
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
        // Room for three digits and 6 units, plus 14 for the fold marker: digits 8 wide give 30,
        // or 44 with folding.
        const float width = 3 * digit + 6 + (folding ? 14 : 0);
        // The numbers start one button padding below the editor's top, the same padding input_size
        // counts above the text.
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
    // The edit works on this copy; `text` keeps the full source, which a folded edit is merged
    // into.
    std::string shown = view.folded ? view.text : text;
    gui::Ui ui = control_ui(b, id, editor);
    gui::Style& style = ui.style_mut();
    const gui::Color32 fill = background_of(s, {30, 30, 30, 255});
    const gui::Color32 ink = to_color32(style_color(s, "color")
                                            .value_or(code ? up::StyleColor{220, 220, 220, 255}
                                                           : up::StyleColor{204, 204, 204, 255}));
    const gui::Color32 border =
        to_color32(style_color(s, "borderColor").value_or(up::StyleColor{60, 60, 60, 255}));
    const gui::CornerRadius radius = style_corner_radius(s, 3);
    auto& states = style.visuals.widgets;
    // The active state is left out here and takes just the text colour below, so its frame stays
    // that of the GUI's style.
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
    // The painted height is known now, so a multi-line field that grows or has a styled height
    // gets the rows that fit, where input_size could not count them.
    options.rows = input_rows(w, s, rect.height);
    if (code) {
        const auto* segments = up::rich_text_segments(w.props);
        // Holds a pointer to the segments of the widget's props, so it must not be used once the
        // widget is gone. The format is copied.
        options.layouter = [segments, code_text](const std::string& buffer, float wrap) {
            return code_layout(segments, code_text, buffer, wrap);
        };
        style.text.body = code_text;
    }
    const gui::TextEditOutput edit = gui::text_edit(ui, id, shown, options);
    // Without folds the edited copy is the whole source. With folds a changed copy is merged into
    // the source by the lines its rows came from; when the merge gives no source the text stays as
    // it was, but its fold state is still taken over.
    if (!view.folded) {
        text = std::move(shown);
    } else if (edit.response.changed) {
        FoldedEdit merged = merge_folded_edit(text, shown, view.rows, regions, folded_set);
        if (merged.source) text = std::move(*merged.source);
        fold_state = std::move(merged.fold_state);
    }
    // Stored last, since the toolbar, the gutter and the merge can each have changed the folds
    // during this frame.
    if (folding) ctx.memory().insert_temp<std::vector<std::uint32_t>>(fold_id, fold_state);
    ctx.memory().insert_temp<bool>(id.with("__vui_text_edit"), true);
    if (auto tip = up::widget_prop_str(w.props, "tooltip"); tip && edit.response.hovered) {
        const std::string tip_text(*tip);
        gui::tooltip(ctx, id.with("tooltip"), [&](gui::Ui& t) { t.label(tip_text); });
    }
    const bool submit_mode = !multiline && up::widget_prop_bool(w.props, "submitOnEnter", false);
    // Enter counts as a submit when the edit says so, or when the field lost focus in a frame
    // where Enter was pressed.
    const bool submitted =
        submit_mode &&
        (edit.submitted || (edit.response.lost_focus && ctx.input().key_pressed(gui::Key::Enter)));
    // In submit mode typing is not reported, just the submit; otherwise each frame with a change
    // is. The report goes both into the widget's response and into the queue of interactions.
    if (submit_mode ? submitted : edit.response.changed) {
        WidgetResponse& resp = response(w.id);
        resp.changed = true;
        resp.value = PayloadValue(text);
        out.push_back({up::change_callback_id(w), std::string(screen), PayloadValue(text),
                       std::nullopt, InteractionKind::TextChanged});
    }
    // A code editor keeps no buffer, so an edit lasts only if the script sends the new text back.
    // After a submit both values are stored empty, and the next frame starts from whatever text
    // the script sends then.
    if (!code) {
        ctx.memory().insert_temp<std::string>(buffer_id, submitted ? std::string() : text);
        ctx.memory().insert_temp<std::string>(last_id, submitted ? std::string() : prop);
    }
    return edit.response;
}

}  // namespace vorn::ui
