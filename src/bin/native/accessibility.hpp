#pragma once
// The window's accessibility tree: built in full from the script UI's accessible elements
// while a client is connected, kept in memory, with client actions routed back as requests.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace vorn::native {

// One laid-out widget as the script UI records it.
struct AccessibleElement {
    std::string element_id;
    std::string role;  // explicit role or the widget kind
    std::string label;
    std::optional<double> value;
    std::optional<std::string> callback_id;
    std::int64_t order = 0;
    std::vector<AccessibleElement> children;
};

struct AccessibilityActionRequest {
    struct Click {};
    struct Focus {};
    struct SetText {
        std::string text;
    };
    struct SetNumber {
        double number;
    };
    std::variant<Click, Focus, SetText, SetNumber> action;
    std::string element_id;
    std::optional<std::string> callback_id;
};

// Per-thread state the script UI fills and drains (main thread only).
struct AccessibilityState {
    bool active = false;
    std::vector<AccessibleElement> elements;
    std::optional<std::string> focused_element_id;
    struct NodeTarget {
        std::string element_id;
        std::optional<std::string> callback_id;
    };
    std::map<std::uint64_t, NodeTarget> node_map;
    std::vector<AccessibilityActionRequest> action_queue;
};
AccessibilityState& accessibility_state();

struct AccessibilityNode {
    std::string role;
    std::string name;
    std::optional<double> value;
    std::vector<std::uint64_t> children;
};

struct TreeUpdate {
    std::vector<std::pair<std::uint64_t, AccessibilityNode>> nodes;
    std::uint64_t root = 0;
    std::uint64_t focus = 0;
};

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
