/*
 * Answers two questions about widget props: which props a kind documents, and what a given widget
 * holds under a key. The first is a table of constant row lists looked up by kind name; it is not
 * consulted when values are read. The second goes through one typed lookup, find_as, on which the
 * readers build. A missing key and a value of another type look the same there, and give none, a
 * fallback or the widget's id. Pointers and views handed out point into the props.
 */
#include "vorn_ui_protocol/props.hpp"

#include <initializer_list>

namespace vorn::ui_protocol {

namespace {

using Rows = std::initializer_list<WidgetPropDoc>;

// One wording for the modal, scene and datePicker rows, so an edit here changes all three; the
// popup row carries a shorter text of its own.
constexpr std::string_view focusable_text =
    "Focus indicator (#2416) \u2014 informational today; honoured once focus indicators land";

// A row is name, value type and description, and rows are returned in the order written here. An
// initializer_list variable keeps its backing array alive as long as itself, so at namespace scope
// the rows last for the whole program and the schema may point at them.
const Rows label_rows{
    {"text", "string", "Display text"},
    {"wrap", "boolean",
     "Wrap the text to the container's width instead of extending on one line (default false); "
     "the container needs a definite width"},
    {"rotate", "number",
     "Rotate the text clockwise by this many degrees (for example -90 for a bottom-to-top "
     "banner); the label allocates the rotated bounding box"},
};

const Rows button_rows{
    {"text", "string", "Button label"},
    {"enabled", "boolean", "Whether button is clickable"},
    {"tooltip", "string", "Hover tooltip"},
    {"icon", "string", "Optional icon prefix string (drawn before the label in `iconColor`)"},
    {"suffix", "string", "Optional right-edge suffix text (drawn in `suffixColor` / `suffixSize`)"},
    {"shortcut", "string",
     "Keyboard shortcut that fires onClick, such as \"Ctrl+S\", \"Cmd+Shift+P\" or \"F5\"; "
     "\"Ctrl+S\" also answers to Cmd-S on macOS through the platform's command modifier"},
    {"onClick", "string", "Callback id fired when clicked (passed to onCallback)"},
};

const Rows image_rows{
    {"src", "string",
     "Texture-asset reference (name, path or guid, with no at-sign prefix) or a URL, resolved "
     "and materialised by the engine; not inline markup and not a data: URI. PNG, JPEG, WebP and "
     "SVG files are decoded when imported (by extension, then by content; an SVG is rasterised "
     "at its viewBox size clamped to 1 to 4096 pixels); the scheme card://<id> generates a card "
     "texture"},
};

// fit and preserveAspectRatio have separate rows. The readers below look up the exact key they are
// given, so code that honours both has to ask for both names.
const Rows svg_rows{
    {"svg", "string",
     "Inline SVG document, rasterised at the element's display resolution: the full path "
     "grammar, the basic shapes, fill and stroke paint with linear and radial gradients by "
     "url(#id), viewBox, <g> grouping with inherited paint and transforms, and currentColor "
     "(the element's CSS color)"},
    {"src", "string",
     "Alternative to `svg`: a .svg texture-asset reference (name, path or guid) resolved like "
     "the src of an image; `svg` is for inline markup, `src` for an imported file"},
    {"fit", "string",
     "How the viewBox maps into the box: \"meet\" (default, uniform scale, letterboxed), "
     "\"none\" or \"stretch\" (fill both axes, distorting), \"slice\" (uniform scale, cropped to "
     "cover); `preserveAspectRatio` is accepted as an alias"},
    {"preserveAspectRatio", "string",
     "Alias for `fit` that accepts the CSS keyword forms \"none\", \"xMidYMid meet\" and "
     "\"xMidYMid slice\""},
};

const Rows viewport_rows{{"renderTarget", "string", "Render target handle"}};
const Rows terminal_rows{{"terminalId", "string", "Terminal registry id (from terminal.create)"}};

const Rows slider_rows{
    {"value", "number", "Current value"},
    {"min", "number", "Minimum value"},
    {"max", "number", "Maximum value"},
    {"tooltip", "string", "Hover tooltip"},
    {"onChange", "string", "Callback id fired when value changes (data.value = new number)"},
};

const Rows checkbox_rows{
    {"checked", "boolean", "Whether checked"},
    {"text", "string", "Label text"},
    {"tooltip", "string", "Hover tooltip"},
    {"onChange", "string", "Callback id fired when toggled (data.value = new boolean)"},
};

// Shared by the schema names input and textInput, so both spellings document the same props. The
// segments row takes the span shape that rich_text_rows also describes, and rich_text_segments
// reads the key for either kind; keep the two texts in step.
const Rows input_rows{
    {"text", "string", "Current text value"},
    {"placeholder", "string", "Placeholder text"},
    {"multiline", "boolean", "Enable multiline editing"},
    {"password", "boolean", "Mask input as password"},
    {"codeEditor", "boolean", "Enable code editor mode"},
    {"segments", "table",
     "Precomputed highlight spans for the editor, a list of { text, color, italic?, monospace? } "
     "tables; when set the editor lays its text out from the segments instead of the plain text "
     "(the UI module's code-editor builder fills it from its syntax highlighters)"},
    {"foldLanguage", "string",
     "Opt-in marker for the fold-region detector and its gutter; \"lua\" is the only supported "
     "value (the code-editor builder sets it when given both folding = true and "
     "language = \"lua\")"},
    {"lineNumbers", "boolean", "Show line numbers"},
    {"folding", "boolean", "Enable code folding"},
    {"submitOnEnter", "boolean", "Submit on Enter key"},
    {"desiredWidth", "number", "Desired width in pixels"},
    {"desiredRows", "number", "Number of visible rows"},
    {"tooltip", "string", "Hover tooltip"},
    {"onChange", "string", "Callback id fired when text changes (data.value = new string)"},
};

const Rows horizontal_rows{{"wrap", "boolean", "Wrap children to next row"}};
// Stands for a known kind with no props of its own to document, such as vertical or topPanel; the
// lookup then returns an empty vector.
const Rows no_rows{};
// Documented as a number, but grid_columns reads the unsigned 32-bit alternative: a 3 stored as a
// float is not found and counts as 0.
const Rows grid_rows{{"columns", "number", "Number of columns"}};
const Rows spacer_rows{{"space", "number", "Space size in pixels"}};
const Rows split_rows{
    {"direction", "string", "horizontal or vertical"},
    {"firstSize", "number", "Size of first pane (abs or 0-1 proportional)"},
};

// open is documented as true by default here and false for a popup. Nothing in the table applies a
// default, so the code that reads open has to pass the fallback of its kind to widget_prop_bool.
const Rows modal_rows{
    {"title", "string", "Modal title (optional \u2014 Modal works with no chrome too)"},
    {"open", "boolean", "Whether the modal is visible (default true)"},
    {"dismissible", "boolean", "Whether backdrop-click and Escape close the modal (default true)"},
    {"focusable", "boolean", focusable_text},
    {"tooltip", "string", "Hover tooltip"},
    {"onClose", "string", "Callback id fired when the modal is dismissed (data.value = nil)"},
};

const Rows popup_rows{
    {"anchorTo", "string",
     "REQUIRED \u2014 id of the widget the popup pins itself to. Anchor must render before the "
     "popup in tree order."},
    {"open", "boolean", "Whether the popup is visible (default false)"},
    {"pivot", "string",
     "Where on the anchor to attach: \"belowLeft\", \"belowRight\", \"aboveLeft\" or "
     "\"aboveRight\" (default \"belowLeft\")"},
    {"focusable", "boolean", "Focus indicator (#2416) \u2014 informational today"},
    {"onDismiss", "string",
     "Callback id fired when the popup auto-closes (click-outside or Escape)"},
};

const Rows scene_rows{
    {"zoomRange", "number[2]",
     "[min_zoom, max_zoom], default [0.25, 4.0]; the widget sets this range itself so that a "
     "script that omits the prop can still zoom in past 1:1"},
    {"initialPan", "number[2]",
     "Starting pan offset [x, y] in scene-local units (default [0, 0]). Only honoured on the "
     "first frame; afterward the user owns the transform."},
    {"initialZoom", "number",
     "Starting zoom scale (default 1.0). Only honoured on the first frame."},
    {"focusable", "boolean", focusable_text},
    {"onTransformChange", "string",
     "Callback id fired on the frame where the user pans or zooms (data.value = {pan = {x,y}, "
     "zoom = number})"},
};

const Rows dock_area_rows{
    {"layout", "string",
     "Optional serialised dock state (JSON) that seeds the arrangement on first render; the "
     "live layout is read back with ui.getDockLayout(id), so the script owns persistence"},
    {"overlayType", "string",
     "Drag-and-drop overlay style: \"widgets\" (icon drop buttons, default) or "
     "\"highlightedAreas\" (quadrant highlights: edges split, the middle ring appends as a tab, "
     "the dead centre floats the tab into its own window)"},
    {"leafCollapseButtons", "boolean",
     "Show the collapse arrow on each leaf's tab bar (default true)."},
    {"leafCloseAllButtons", "boolean",
     "Show the close-all button on each leaf's tab bar (default true)."},
    {"allowedSplits", "string",
     "How a dragged tab resolves over a drop area: \"all\" (default), \"none\", \"leftRight\", "
     "\"topBottom\"; \"none\" gives a tabs-and-windows model in which a tab torn out onto the "
     "empty backdrop becomes a new floating window"},
    {"restoreLayout", "string",
     "Serialised dock state re-applied live, once each time `restoreEpoch` changes (`layout` "
     "only seeds the first render)"},
    {"restoreEpoch", "number",
     "Monotonic counter; bumping it with `restoreLayout` set triggers one live re-apply; "
     "re-applying the same epoch does nothing, so the restored arrangement stays freely "
     "draggable"},
};

const Rows dock_panel_rows{
    {"title", "string", "Tab title shown in the dock tab bar (defaults to the panel id)."},
    {"closable", "boolean",
     "Whether the tab shows a close button (default true). On close the dockArea emits a "
     "`<id>-close` interaction."},
    {"float", "boolean",
     "When a new panel is first shown with float = true, the dock area opens it as a floating, "
     "movable, resizable dock window over the content (default size about 480 x 360, cascaded "
     "position) instead of adding it to the focused leaf; dragging it onto the main surface "
     "docks it"},
};

// margin is written top, right, bottom, left, and window_margin returns the four numbers in that
// stored order, so element 3 is the left inset.
const Rows window_rows{
    {"title", "string", "Window title"},
    {"closable", "boolean", "Can be closed"},
    {"movable", "boolean", "Can be dragged"},
    {"resizable", "boolean", "Can be resized"},
    {"pos", "number[2]", "Default screen position [x, y] (only honored on first frame)"},
    {"anchor", "string",
     "Pin the window to a viewport corner every frame: TopLeft, TopCenter, TopRight, "
     "LeftCenter, Center, RightCenter, BottomLeft, BottomCenter, BottomRight. Unlike `pos`, "
     "which the GUI forgets once the window is dragged, the anchor re-pins it each frame; "
     "combine with `margin`; forces movable = false while set"},
    {"margin", "number[4]",
     "[top, right, bottom, left] inset (px) from the anchored corner. Ignored unless `anchor` "
     "is set."},
    {"onClose", "string", "Callback id fired when the close button is clicked"},
};

const Rows scroll_area_rows{
    {"maxHeight", "number", "Maximum height"},
    {"height", "number", "Fixed height"},
    {"stickToBottom", "boolean", "Auto-scroll to bottom"},
    {"virtual", "boolean",
     "Opt-in row virtualization \u2014 render only the rows in view (uniform-height children)"},
    {"rowHeight", "number", "Uniform row height in px used when virtual is set (default 20)"},
};

const Rows collapsible_rows{
    {"header", "string", "Header text"},
    {"open", "boolean",
     "Whether the section is expanded; the script owns this state: the UI module's collapsible "
     "builder keeps it through ui.widgetState, other scripts pass `open` themselves and handle "
     "onChange"},
    {"onChange", "string",
     "Callback id fired when the header is clicked (data.value = new boolean)"},
};

const Rows table_rows{
    {"headers", "string[]", "Column header labels"},
    {"columns", "number", "Number of columns"},
    {"virtual", "boolean",
     "Opt-in row virtualization \u2014 render only the rows in view (uniform-height rows)"},
    {"rowHeight", "number", "Uniform row height in px used when virtual is set (default 20)"},
};

// A prop value can hold a position as an AnchorPosition, and an anchor stored that way is not a
// string: widget_prop_str on it gives none.
const Rows anchor_rows{
    {"anchor", "string",
     "Position: TopLeft, TopCenter, TopRight, LeftCenter, Center, RightCenter, BottomLeft, "
     "BottomCenter, BottomRight"},
    {"margin", "number[4]", "Margins [top, right, bottom, left]"},
};

const Rows area_rows{
    {"pos", "number[2]", "Screen position [x, y]"},
    {"pivot", "string", "Pivot point"},
    {"movable", "boolean", "Can be dragged"},
    {"resizable", "boolean",
     "Show a bottom-right drag grip so the user can resize the area. The dragged size is "
     "remembered per area id; read it back with ui.getAreaSize(id)."},
    {"interactable", "boolean", "Responds to input"},
};

const Rows color_picker_rows{
    {"color", "string", "Hex color (#rrggbb)"},
    {"onChange", "string",
     "Callback id fired when the user picks a new color via the popup editor (data.value = new "
     "hex string)"},
};

const Rows date_picker_rows{
    {"value", "string", "The current date as an ISO-style string (default format \"%Y-%m-%d\")"},
    {"format", "string", "Optional strftime-style format (default \"%Y-%m-%d\")"},
    {"enabled", "boolean", "Whether the picker is interactive"},
    {"focusable", "boolean", focusable_text},
    {"tooltip", "string", "Hover tooltip"},
    {"onChange", "string",
     "Callback id fired when the user picks a new date (data.value = new ISO string)"},
};

// commands is the row that widget_prop_table serves, from a boxed CanvasSpec. Of the callback
// rows, onClick falls back to the widget's id through click_callback_id; the others have no such
// fallback here.
const Rows canvas_rows{
    {"commands", "table",
     "Paint list, painted in order; each command is a table with a `kind` and that kind's "
     "fields. A point is { x, y }, each component a number (pixels) or an \"N%\" string "
     "(percent of the canvas's resolved extent on that axis). Colours are CSS strings; "
     "eight-digit hex is #rrggbbaa with alpha last. `fill` and `stroke` are each optional, but a "
     "shape with neither paints nothing; a command that names a field its kind does not accept, "
     "or omits a required one, is reported and skipped"},
    {"width", "number",
     "Canvas width in pixels (default 200), the allocated rectangle's width; ignored when "
     "fillWidth is true"},
    {"height", "number", "Canvas height in pixels (default 200); ignored when fillHeight is true"},
    {"fillWidth", "boolean",
     "Use the width available in the parent instead of `width`, which lets \"N%\" coordinates "
     "span the parent without knowing its pixel width"},
    {"fillHeight", "boolean", "Use the height available in the parent instead of `height`"},
    {"onClick", "string",
     "Callback id fired when the canvas is clicked. data.value carries the widget-local cursor "
     "position as { x, y }."},
    {"onPointerMove", "string",
     "Callback id fired every frame the cursor is over the canvas. data.value = { x, y } in "
     "widget-local coords."},
    {"onPointerDown", "string", "Callback id fired on mouse-button press inside the canvas."},
    {"onPointerUp", "string", "Callback id fired on mouse-button release inside the canvas."},
    {"onDrag", "string",
     "Fired every frame while the canvas is dragged with a button held; data.value = { x, y, "
     "dx, dy, shift, ctrl, alt, dragStarted, dragStopped }: dragStarted is true on the first "
     "frame, dragStopped on the frame the button is released, dx and dy are the per-frame delta "
     "in widget-local pixels"},
    {"onDoubleClick", "string",
     "Fired on a double-click inside the canvas; data.value = { x, y, shift, ctrl, alt } in "
     "widget-local coordinates"},
    {"onKey", "string",
     "Fired on every key press and release while the canvas has keyboard focus; data.value = { "
     "key, pressed, repeat, shift, ctrl, alt }, key a stable name such as \"ArrowUp\", "
     "\"Enter\" or \"a\""},
    {"onScroll", "string",
     "Fired while the canvas is hovered and the scroll wheel reports a smooth delta other than "
     "0; data.value = { dx, dy, shift, ctrl, alt }, dx and dy the smooth-scroll pixel deltas of "
     "the frame"},
};

const Rows rich_text_rows{
    {"segments", "table",
     "An array of { text, color, italic?, monospace? } tables; color is a hex string "
     "(\"#rrggbb\" or \"#rrggbbaa\"), empty or missing meaning the renderer's default; "
     "monospace = true switches the segment to the monospace font family; the highlighter "
     "modules under vui.highlight.* produce this shape"},
};

// Pairs a name that scripts write with its rows. The rows are held by pointer so that several
// names can share one list; the pointer must be non-null and outlive the table, since
// widget_prop_schema dereferences it unchecked.
struct SchemaEntry {
    // Compared exactly, letter case included: "textInput" matches and "TextInput" does not.
    std::string_view name;
    const Rows* rows;
};

// The 36 entries are the 35 built-in kinds plus textInput, the second spelling of input. The size
// must change with the list: an extra entry does not compile, while a missing one does and leaves
// an entry with an empty name and null rows, which a lookup of an empty name would dereference. A
// new kind without an entry is reported as unknown.
const std::array<SchemaEntry, 36> schema{{
    {"label", &label_rows},
    {"button", &button_rows},
    {"image", &image_rows},
    {"svg", &svg_rows},
    {"viewport", &viewport_rows},
    {"terminal", &terminal_rows},
    {"slider", &slider_rows},
    {"checkbox", &checkbox_rows},
    {"input", &input_rows},
    {"textInput", &input_rows},
    {"horizontal", &horizontal_rows},
    {"vertical", &no_rows},
    {"panel", &no_rows},
    {"topPanel", &no_rows},
    {"bottomPanel", &no_rows},
    {"leftPanel", &no_rows},
    {"rightPanel", &no_rows},
    {"centralPanel", &no_rows},
    {"grid", &grid_rows},
    {"spacer", &spacer_rows},
    {"split", &split_rows},
    {"modal", &modal_rows},
    {"popup", &popup_rows},
    {"scene", &scene_rows},
    {"dockArea", &dock_area_rows},
    {"dockPanel", &dock_panel_rows},
    {"window", &window_rows},
    {"scrollArea", &scroll_area_rows},
    {"collapsible", &collapsible_rows},
    {"table", &table_rows},
    {"anchor", &anchor_rows},
    {"area", &area_rows},
    {"colorPicker", &color_picker_rows},
    {"datePicker", &date_picker_rows},
    {"canvas", &canvas_rows},
    {"richText", &rich_text_rows},
}};

// Returns a pointer to the stored value, or null both for an absent key and for a value of another
// type. T must be the exact variant alternative: a count stored as std::uint32_t is not found as
// float, and nothing is converted. The pointer belongs to the props, so do not hold it across a
// change to them.
template <typename T>
const T* find_as(const WidgetProps& props, std::string_view key) {
    // Most widgets carry a handful of props: a scan spares hashing (and a string) per question.
    if (props.values.size() <= 8) {
        // Ends at the first matching name, whether or not the type fits; get_if turns a mismatch
        // into null.
        for (const auto& [name, value] : props.values)
            if (name == key) return std::get_if<T>(&value);
        return nullptr;
    }
    // The string built here is a temporary for the lookup; the result points at the map's own
    // entry, not at it.
    auto it = props.values.find(std::string(key));
    return it == props.values.end() ? nullptr : std::get_if<T>(&it->second);
}

// Chooses the callback id for an interaction. A stored string wins, even an empty one; otherwise
// the widget's id is used. A button with id "save" answers "save" until onClick is set to, say,
// "doSave".
std::string callback_or_id(const Widget& widget, std::string_view key) {
    if (const auto* id = find_as<std::string>(widget.props, key)) return *id;
    return widget.id;
}

}  // namespace

// Copies the rows of the first matching name. None means an unknown kind, while an empty vector
// means a known kind without rows: "vertical" gives the empty vector, "Vertical" gives none.
std::optional<std::vector<WidgetPropDoc>> widget_prop_schema(std::string_view kind_name) {
    for (const auto& entry : schema)
        if (entry.name == kind_name) return std::vector<WidgetPropDoc>(*entry.rows);
    return std::nullopt;
}

// The view points into the stored string and copies nothing, so it must not be kept past a change
// to the props; widget_prop_str_or is the reader that returns an owned copy.
std::optional<std::string_view> widget_prop_str(const WidgetProps& props, std::string_view key) {
    if (const auto* s = find_as<std::string>(props, key)) return std::string_view(*s);
    return std::nullopt;
}

// The fallback is for a missing or non-string value. A stored empty string is returned as it is
// and does not trigger the fallback.
std::string widget_prop_str_or(const WidgetProps& props, std::string_view key,
                               std::string_view fallback) {
    return std::string(widget_prop_str(props, key).value_or(fallback));
}

// Reads the float alternative alone. A value stored as std::uint32_t, such as a column count,
// gives none here and needs widget_prop_u32.
std::optional<float> widget_prop_number(const WidgetProps& props, std::string_view key) {
    if (const auto* v = find_as<float>(props, key)) return *v;
    return std::nullopt;
}

std::optional<std::uint32_t> widget_prop_u32(const WidgetProps& props, std::string_view key) {
    if (const auto* v = find_as<std::uint32_t>(props, key)) return *v;
    return std::nullopt;
}

// 0 means that no usable count is stored, but an explicit 0 returns the same, so callers must
// handle 0 before dividing by the result.
std::uint32_t grid_columns(const WidgetProps& props) {
    return widget_prop_u32(props, "columns").value_or(0);
}

std::optional<bool> widget_prop_bool_opt(const WidgetProps& props, std::string_view key) {
    if (const auto* v = find_as<bool>(props, key)) return *v;
    return std::nullopt;
}

// An explicit false is returned as false, whatever the fallback: value_or tests whether a value is
// present, not whether it is true.
bool widget_prop_bool(const WidgetProps& props, std::string_view key, bool fallback) {
    return widget_prop_bool_opt(props, key).value_or(fallback);
}

// A widget is hidden by a stored boolean false alone. A missing prop, or one of another type such
// as the text "false", leaves it visible.
bool widget_visible(const WidgetProps& props) {
    return widget_prop_bool(props, "visible", true);
}

// Matches the fixed two-float array. A float vector that happens to hold two numbers is a
// different alternative and gives none.
std::optional<std::array<float, 2>> widget_prop_vec2(const WidgetProps& props,
                                                     std::string_view key) {
    if (const auto* v = find_as<std::array<float, 2>>(props, key)) return *v;
    return std::nullopt;
}

// Looks at the key and the type without checking the kind, so the margin of an anchor widget,
// written in the same form, can be read with it too.
std::optional<std::array<float, 4>> window_margin(const WidgetProps& props) {
    if (const auto* v = find_as<std::array<float, 4>>(props, "margin")) return *v;
    return std::nullopt;
}

// Null means no rich-text value under the key; a stored empty list gives a non-null pointer to an
// empty vector. The props keep ownership.
const std::vector<RichTextSegment>* rich_text_segments(const WidgetProps& props) {
    const auto* boxed = find_as<Boxed<std::vector<RichTextSegment>>>(props, "segments");
    // The first star yields the box, the second its content; the null test must come before both,
    // as find_as may find nothing.
    return boxed ? &**boxed : nullptr;
}

// Serves paint lists alone: commands fits, while segments stored as rich text gives null here and
// is read by rich_text_segments.
const CanvasSpec* widget_prop_table(const WidgetProps& props, std::string_view key) {
    const auto* boxed = find_as<Boxed<CanvasSpec>>(props, key);
    return boxed ? &**boxed : nullptr;
}

std::string click_callback_id(const Widget& widget) {
    return callback_or_id(widget, "onClick");
}

// Depends on the key and not the kind, so slider, checkbox, input and the pickers can share it;
// for a widget without an onChange string the result is its id.
std::string change_callback_id(const Widget& widget) {
    return callback_or_id(widget, "onChange");
}

}  // namespace vorn::ui_protocol
