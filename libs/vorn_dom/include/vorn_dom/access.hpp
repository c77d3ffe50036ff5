#pragma once
// Accessibility nodes from the DOM document, the maps that route the platform's action
// requests back to elements, and the per-thread slots the UI renderer and the accessibility
// adapter share on the window's thread.

#include "vorn_dom/dom.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

namespace vorn::dom {

enum class AccessRole : std::uint8_t {
    Window,
    GenericContainer,
    Label,
    Paragraph,
    Image,
    Canvas,
    Link,
    Button,
    CheckBox,
    RadioButton,
    Switch,
    RadioGroup,
    TextInput,
    MultilineTextInput,
    SearchInput,
    EmailInput,
    NumberInput,
    PasswordInput,
    ColorWell,
    ComboBox,
    ListBox,
    ListBoxOption,
    List,
    ListItem,
    Table,
    RowGroup,
    Row,
    Cell,
    ColumnHeader,
    Grid,
    GridCell,
    Tab,
    TabList,
    TabPanel,
    Dialog,
    AlertDialog,
    Application,
    Group,
    Banner,
    Navigation,
    Main,
    Complementary,
    ContentInfo,
    Region,
    Section,
    Article,
    Log,
    Status,
    Alert,
    Menu,
    MenuBar,
    MenuItem,
    Tree,
    TreeItem,
    Toolbar,
    Tooltip,
    Heading,
    Slider,
    SpinButton,
    ProgressIndicator,
    Meter,
    Splitter,
};

enum class AccessAction : std::uint8_t { Click, Focus, SetValue };

struct AccessNode {
    AccessRole role = AccessRole::GenericContainer;
    std::optional<std::string> label;
    std::optional<std::string> value;
    std::optional<std::string> placeholder;
    std::optional<bool> toggled;
    std::optional<double> numeric_value, min_value, max_value;
    std::set<AccessAction> actions;
    std::vector<std::uint64_t> children;
    bool operator==(const AccessNode&) const = default;
};

struct NodeTarget {
    std::string element_id;
    std::string screen;
    bool operator==(const NodeTarget&) const = default;
};

struct AccessTree {
    std::vector<std::pair<std::uint64_t, AccessNode>> nodes;  // descendants before parents
    std::unordered_map<std::uint64_t, NodeTarget> targets;
    std::unordered_map<std::string, std::uint64_t> element_nodes;  // the last numbered wins
};

// Numbers the element and its descendants in pre-order from `counter`; returns its node id.
std::uint64_t build_access_node(const DomElement& element, const std::string& screen,
                                AccessTree& tree, std::uint64_t& counter);
// Node 0 is the window; its children are the screens' roots ordered by layer (document order
// among equal layers), numbered from 1.
AccessTree build_access_tree(const DomDocument& document);

struct A11yActionRequest {
    std::string element_id;
    std::string screen;
    enum class Kind : std::uint8_t { Click, Focus, SetValue } kind = Kind::Click;
    std::variant<std::monostate, std::string, double> value;
};

// The thread's slots; none while the thread's slots are being destroyed.
DomDocument* dom_thread_local();
// Set while the platform has asked for a tree and has not deactivated accessibility since.
bool* a11y_active();
std::vector<A11yActionRequest>* pending_a11y_actions();
std::unordered_map<std::uint64_t, NodeTarget>* a11y_node_targets();

}  // namespace vorn::dom
