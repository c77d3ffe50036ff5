#pragma once
// The window's accessibility tree: built in full from the script UI's document (the per-thread
// DOM slot the UI frame fills while a client listens), kept in memory, with client actions
// routed back to the UI as requests through the DOM library's per-thread slots.

#include <vorn_dom/access.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace vorn::native {

// Per-thread state of the adapter beside the DOM library's slots (main thread only).
struct AccessibilityState {
    // The widget that has keyboard focus, when something sets it; its node gets the focus.
    std::optional<std::string> focused_element_id;
};
AccessibilityState& accessibility_state();

struct TreeUpdate {
    std::vector<std::pair<std::uint64_t, dom::AccessNode>> nodes;  // descendants first
    std::uint64_t root = 0;
    std::uint64_t focus = 0;
};

// The tree of the document in the thread's slot; the node targets it numbered replace the
// thread's earlier ones.
TreeUpdate build_accessibility_tree();

// What a client asks for.
enum class ClientAction {
    Click,
    Focus,
    Blur,
    SetValue,
    Increment,
    Decrement,
    ScrollIntoView,
    Other
};
using ActionData = std::variant<std::monostate, std::string, double>;

// The adapter attached to the window; the last update it sent is kept for inspection.
class AccessibilityAdapter {
  public:
    void initial_tree_requested();
    void action_requested(ClientAction action, std::uint64_t target, const ActionData& data);
    void deactivated();
    // Called after every windowed tick.
    void update_if_active();

    const std::optional<TreeUpdate>& last_update() const { return last_update_; }
    std::size_t updates_sent() const { return updates_sent_; }

  private:
    std::optional<TreeUpdate> last_update_;
    std::size_t updates_sent_ = 0;
};

}  // namespace vorn::native
