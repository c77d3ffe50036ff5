#pragma once
// The `ui` script namespace's screen functions and the script-side screen records they keep.

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "vorn_scripting/api_binding/api_function.hpp"

namespace vorn::ui_protocol {
struct WidgetTree;
}

namespace vorn::scripting::ui {

std::vector<ApiFunctionBuilder> ui_functions();

// What `ui.listScreens` answers: the UI render preparation publishes it every frame.
struct ScreenSummary {
    std::string name;
    std::int32_t layer = 0;
    bool visible = false;
    bool has_root = false;
};
void publish_screen_summaries(std::vector<ScreenSummary> summaries);

// The screens as files under the runtime tree: every registered screen's name, and a screen's
// "meta.json" or "tree.json" (nothing for any other name or an unregistered screen). Safe from
// any thread: they copy out of the registries under their lock.
std::vector<std::string> ui_screen_names();
std::optional<std::string> ui_screen_file(std::string_view name, std::string_view file);

// The rest of the UI state the UI render preparation publishes every built frame for the
// script API: rectangles as min x, min y, max x, max y in points.
struct WidgetLayoutSnapshot {
    std::array<float, 4> rect{}, content{};
};
struct WidgetResponseSnapshot {
    std::variant<std::monostate, double, std::string> value;  // a boolean is 1 or 0
    bool boolean = false;  // the value is a boolean's number: scripts read it back as one
    bool clicked = false, hovered = false, focused = false, changed = false;
};
struct UiSnapshots {
    std::unordered_map<std::string, WidgetLayoutSnapshot> layout;
    std::unordered_map<std::string, std::array<float, 2>> area_positions, area_sizes;
    std::array<float, 2> surface_size{0, 0};
    std::unordered_map<std::string, std::string> dock_layouts;
    std::unordered_map<std::string, WidgetResponseSnapshot> responses;
    std::optional<std::string> focused_widget;
};
// Replaces each store in turn (layout, areas, surface size, docks, responses, focus).
void publish_ui_snapshots(UiSnapshots snapshots);
// A copy of what the stores hold now.
UiSnapshots ui_snapshots();
// Whether any frame has published them yet.
bool ui_snapshots_published();

// A window widget to be drawn alone into a texture and written as a PNG under the runtime
// tree's render surfaces ("<handle>.png").
struct CaptureWindowRequest {
    std::string screen, window;  // the screen's name, the window widget's id
    std::string handle;          // the render-target handle the capture is stored under
    std::uint32_t width = 600, height = 400;  // pixels
};
// The largest width or height a capture may ask for.
inline constexpr std::uint32_t max_capture_extent = 8192;
// Filled by `ui.captureWindow` on the script thread, drained by the render stage once a frame.
class CaptureWindowQueue {
  public:
    void push(CaptureWindowRequest request);
    std::vector<CaptureWindowRequest> take();

  private:
    std::mutex lock_;
    std::vector<CaptureWindowRequest> pending_;
};
// Every request queued since the last call, oldest first.
std::vector<CaptureWindowRequest> take_capture_window_requests();

// The width and height `setResolution` last recorded for a screen (kept after the screen goes).
std::optional<std::array<std::uint32_t, 2>> screen_resolution(const std::string& screen);

// The decoded copy of a screen's last accepted tree, or null.
std::shared_ptr<const ui_protocol::WidgetTree> decoded_screen_tree(const std::string& name);
// A new world's scripts start without references into the VM they replace.
void forget_screen_tree_refs();

}  // namespace vorn::scripting::ui
