#pragma once
// Layers placed on the screen: side, top/bottom and central panels (which share the screen
// between them, in the order they are added), areas (positioned, movable, constrained,
// raised on press), windows (an area with a frame, a title bar and a close button), modals
// (dismissed by a click on the backdrop or Escape), tooltips and anchored popups.

#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "gui/containers.hpp"
#include "gui/ui.hpp"

namespace gui {

enum class PanelSide : uint8_t { Left, Right, Top, Bottom };

// A panel along one side of what is left of the screen; `size` is its width (or height).
Response side_panel(Context& ctx, Id id, PanelSide side, float size,
                    const std::function<void(Ui&)>& body);
// The rest of the screen.
Response central_panel(Context& ctx, const std::function<void(Ui&)>& body);
// What the panels of this pass have left of the screen.
Rect remaining_screen(const Context& ctx);

// Pins an area to a point of the screen every pass: `align` picks the screen's point and the
// area's own point put on it ((0, 0) top-left, (0.5, 0.5) centre, (1, 1) bottom-right), then the
// area moves by `offset`. Anchored areas are not movable.
struct Anchor {
    Vec2 align;
    Vec2 offset;
    // The offset from margins (top, right, bottom, left): an edge the area is aligned to keeps
    // its margin; a centred axis gets none.
    static Anchor with_margins(Vec2 align, const Sides& margin);
};

struct AreaOptions {
    Order order = Order::Middle;
    Vec2 default_pos{32, 32};
    std::optional<Vec2> fixed_pos;  // placed here every pass (not movable)
    Vec2 pivot{0, 0};  // which point of the area sits at the position: (0.5, 0.5) centre
    bool movable = true;
    bool interactable = true;
    std::optional<Rect> constrain;  // kept inside (the screen when none)
    bool constrain_to_screen = true;
    std::optional<Anchor> anchor;  // overrides the position and the pivot every pass
    // The content's maximum width (its wrap width); anything not finite and positive is none.
    float max_width = std::numeric_limits<float>::infinity();
    // Laid out at this size (a size the user gave it) instead of its content's; negative, NaN
    // and huge sizes are clamped.
    std::optional<Size> size;
    // A 16 x 16 grip at the bottom-right corner (when interactable): while it is dragged,
    // `*resized_to` (when given) receives the area's size plus the drag, at least
    // `min_user_area_size`; the caller keeps it and hands it back as `size`.
    bool resizable = false;
    std::optional<Size>* resized_to = nullptr;
};

inline constexpr Size min_user_area_size{80, 40};

struct AreaState {
    Vec2 pos;  // of the pivot
    Size size;
    bool positioned = false;
};

// The sizes of resizable areas a caller keeps by area name across frames: the user's (from the
// grip or a script) and the declared size last seen. The user's size holds until the declared
// size changes. Empty names keep nothing.
struct AreaSizes {
    std::map<std::string, Size, std::less<>> user;
    std::map<std::string, Size, std::less<>> declared;

    // This frame's size for a resizable area whose declaration (width and height, both or
    // neither) is `declared_size`: the user's size, or none for the content's. A declaration
    // that differs from the one last seen drops the user's size.
    std::optional<Size> size_for(std::string_view name, std::optional<Size> declared_size);
    // Keeps a size the grip gave.
    void set_user(std::string_view name, Size size);
    void reset_user(std::string_view name);
};

// `body` builds the area's content; its size is remembered for the pivot, and the first pass
// of a new area is a sizing pass (measured, not shown).
Response area(Context& ctx, Id id, const AreaOptions& options,
              const std::function<void(Ui&)>& body);

// What a window keeps between passes, under its id.
struct WindowState {
    Size size;
};

struct WindowOptions {
    AreaOptions area;
    bool* open = nullptr;  // shows a close button that clears it
    std::optional<Size> default_size;
    std::optional<Size> fixed_size;
    // Sized to its content every pass, between the minimum and maximum size; a fixed width or
    // height still holds on its own axis.
    bool auto_sized = false;
    std::optional<float> fixed_width, fixed_height;
    Size min_size{64, 32};
    Size max_size{1.0e6f, 1.0e6f};
    bool title_bar = true;
    // A grip at the bottom-right corner resizes the window (between the minimum and maximum
    // size) on the axes that are not fixed or sized to the content.
    bool resizable = false;
    std::optional<Frame> frame;  // the style's window frame when none
};

// Where the areas and windows of `from` are, their sizes and raise order, copied into `to` (a
// context that shows the same UI elsewhere, such as a render target): entries under the same ids
// are replaced, others kept; areas `from` has measured need no sizing pass in `to`.
void copy_areas(Context& to, const Context& from);

// Nothing is drawn when `*open` is false.
std::optional<Response> window(Context& ctx, std::string_view title, const WindowOptions& options,
                               const std::function<void(Ui&)>& body);

struct ModalResponse {
    Response response;
    bool dismissed = false;  // backdrop clicked or Escape pressed in this pass
};
ModalResponse modal(Context& ctx, Id id, const std::function<void(Ui&)>& body);

// A tooltip beside the pointer, above everything.
void tooltip(Context& ctx, Id id, const std::function<void(Ui&)>& body);
// A popup below `anchor` (flipped above when it would leave the screen), with a frame and shadow.
Response popup_below(Context& ctx, Id id, const Rect& anchor, const std::function<void(Ui&)>& body);

}  // namespace gui
