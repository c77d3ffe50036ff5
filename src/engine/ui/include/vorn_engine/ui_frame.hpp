#pragma once
// The UI render preparation: once per engine frame the script UI takes the input gathered for
// it, runs its frame at the size of the output it is drawn over, and leaves what it painted for
// the renderer's overlay, which draws it over the finished frame.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <gui/geometry.hpp>
#include <vorn_scripting/ui/ui_bindings.hpp>
#include <vorn_scripting/ui_callbacks.hpp>

#include "vorn_engine/script_ui.hpp"
#include "vorn_engine/ui_commands.hpp"

namespace vorn::engine {

struct ActiveCursor;
struct Renderer;
struct RendererState;
struct TextureCacheResource;
struct UiRenderData;

// The custom cursor and the pointer it follows (window pixels, buttons left, right, middle).
struct UiCursorInput {
    ActiveCursor* cursor = nullptr;
    std::array<float, 2> mouse{0, 0};
    std::array<bool, 3> buttons{};
};
// The colour of the crosshair drawn in place of a cursor that has no picture yet.
gui::Color32 crosshair_color(bool left, bool right, bool middle);

// What a built UI frame painted; the overlay draws its tessellated form.
struct UiPaintedFrame {
    std::size_t shapes = 0;
    int passes = 0;
    float pixels_per_point = 1;
};

// What decides whether the UI is rebuilt this frame; tested in this order.
struct UiRebuildInputs {
    bool image_arrived = false;
    bool dirty = false;  // the UI changed, or the output size did
    bool cursor_changed = false;
    bool built_before = false;
    double now = 0, next_repaint = 0;
    bool input_besides_pointer_moves = false;
    bool pointer_moved = false;
    bool interacting = false;  // a widget is held or dragged
    bool hovered = false;      // a widget is hovered, or the pointer moved onto one
    double repaint_after = 0;  // what the last frame's passes asked for
};
bool ui_needs_rebuild(const UiRebuildInputs& inputs);

// The relayout and painted-shape logs of a built frame; `previous_shapes` becomes its count.
void log_ui_frame(int passes, bool unconverged, std::uint64_t shapes,
                  std::uint64_t& previous_shapes);

// Runs the UI frame for `renderer`'s output (or the resource's target size without one) and
// installs the overlay that draws it. Clicks queued by scripts are delivered by this frame.
// Returns the callbacks for the scripts, in the order the widgets reported them.
// With `data` the frame is rebuilt only when something changed (otherwise the overlay draws
// the last output again and nothing is returned), and what was built is published there;
// without it every call builds.
// A visible custom cursor is painted on a layer above every screen.
std::vector<scripting::PendingUiCallback> prepare_ui_frame(UIResource& ui, Renderer* renderer,
                                                           UiInteractionQueue* clicks, double now,
                                                           UiRenderData* data = nullptr,
                                                           const UiCursorInput* cursor = nullptr);
// The radius N of a backdrop filter written "blur(Npx)"; 0 for anything else.
float backdrop_blur_radius(std::string_view filter);
// The largest backdrop blur any widget of any screen asks for (0: none).
float backdrop_blur_report(const ui::GameUI& game);
// The renderer's backdrop filter follows the UI: enabled while some widget blurs, with the
// "backdrop_filter" effect's radius the largest blur (the effect made when missing).
void apply_backdrop_filter(RendererState& state, float radius);

// What the script API reads of the last built frame: widget rectangles, areas, the surface
// size in points, the documents of the dock areas drawn, widget responses and the focused
// widget.
scripting::ui::UiSnapshots ui_snapshots_of(const ui::GameUI& game);
// Whether the UI keeps this frame's input from the game, after a built frame: a widget has
// keyboard focus, or (unless the pointer is over a viewport widget, where it is the game's) a
// widget is held or the pointer rests on an interactive widget with no button down.
bool ui_captures_input(UIResource& ui, bool pointer_button_down);
// The render data of a world without a UI: nothing to draw.
void clear_ui_render_data(UiRenderData& data);

// Where a finished window capture goes: its handle and the PNG bytes.
using StoreCapturedWindow =
    std::function<void(const std::string& handle, std::vector<std::uint8_t> png)>;
// Draws each requested window alone, shown or not, on a transparent texture of the request's
// size and hands its PNG to `store`; a request whose texture, drawing or read-back fails is
// logged and stores nothing; without a renderer every request is dropped with a warning, so
// none waits for ever. Run after the UI frame of the same frame.
void capture_ui_windows(UIResource& ui, RendererState* state,
                        std::vector<scripting::ui::CaptureWindowRequest> requests,
                        const StoreCapturedWindow& store);
// The render stage's step: every capture the scripts asked for since its last run.
void process_ui_window_captures(UIResource& ui, RendererState* state,
                                const StoreCapturedWindow& store);

// Draws each request into the render target it names, in order: a missing target is warned
// about and skipped, a missing screen skipped silently. A whole screen lays out on a canvas of
// the target's size in points at the pixels per point its width gives and always starts from a
// transparent target; a window is drawn alone at the request's scale, origin and clear. Without
// a renderer the requests are dropped. Run after the UI frame of the same frame.
void render_ui_targets(UIResource& ui, RendererState* state, TextureCacheResource* textures,
                       std::vector<UiTargetRequest> requests);

}  // namespace vorn::engine
