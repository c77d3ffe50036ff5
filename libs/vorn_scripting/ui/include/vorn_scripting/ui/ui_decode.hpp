#pragma once
// Script-described screens into widget trees: Luau tables decoded into the UI protocol's
// records within a depth limit and a node budget, the problems met on the way kept as
// validation issues, and the gate that validates a decoded tree before the UI system sees it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <vorn_ui_protocol/validation.hpp>
#include <vorn_ui_protocol/widget.hpp>

#include "result/result.hpp"

struct lua_State;

namespace vorn::vfs {
class SceneVfs;
}

namespace vorn::scripting::ui {

inline constexpr std::uint32_t max_widget_depth = 64;
inline constexpr std::uint32_t max_widget_nodes = 100000;
inline constexpr std::uint32_t max_style_depth = 64;
inline constexpr std::size_t max_ui_string_bytes = 65536;
// Text copied out of the Luau tables of one widget tree, keys included. A table shared by every
// node hands its strings over once per node, so without it a few kilobytes of script text could
// become gigabytes of tree.
inline constexpr std::size_t max_ui_text_bytes_per_decode = std::size_t(64) << 20;

// Decodes the table at stack index `index` (2 for the tree argument of a binding).
Result<ui_protocol::WidgetTree> decode_widget_tree(lua_State* L, int index,
                                                   std::string_view screen);
// The same, decoded into the storage of `reuse`, a tree no one needs any more: a screen decoded
// again and again into the tree of an earlier decode allocates and frees next to nothing.
Result<ui_protocol::WidgetTree> decode_widget_tree(lua_State* L, int index,
                                                   std::string_view screen,
                                                   ui_protocol::WidgetTree&& reuse);
// The non-fatal issues of the decodes since the last take.
std::vector<ui_protocol::ValidationIssue> take_decode_issues();

// One budget of style tables and of text for everything decoded while it lives (a whole
// widget tree).
class StyleBudgetScope {
  public:
    StyleBudgetScope();
    ~StyleBudgetScope();
    StyleBudgetScope(const StyleBudgetScope&) = delete;
    StyleBudgetScope& operator=(const StyleBudgetScope&) = delete;

  private:
    bool outer_;
};

// Adds what the style table at `index` holds to `style`.
void decode_style(lua_State* L, int index, ui_protocol::Style& style, std::uint32_t depth);
// The widget properties of the table at `index`, for a widget of `kind` at `depth`.
void read_widget_props(lua_State* L, int index, ui_protocol::WidgetProps& props,
                       const ui_protocol::WidgetKind& kind, std::uint32_t depth);
// The keys a widget table holds beside its properties, in the order of their stack slots.
enum class WidgetFieldSlot : std::uint8_t { Id, Classes, Class, Style, Props, Anchor, Children };
inline constexpr int widget_field_slot_count = 7;
// The same, and the values of the keys above copied into the stack slots from `slots` on (the
// walk that reads the properties sees them anyway); slots of absent keys are left as they are.
void read_widget_props(lua_State* L, int index, ui_protocol::WidgetProps& props,
                       const ui_protocol::WidgetKind& kind, std::uint32_t depth, int slots);

// ---- canvas drawing lists ------------------------------------------------------------------

// The drawing list on top of the stack (left there): none above the depth limit or for a value
// that is no table, else the commands that could be built. Each problem is logged once.
std::optional<std::vector<ui_protocol::CanvasCommand>> decode_canvas_commands(lua_State* L,
                                                                              std::uint32_t depth);
// The field `name` of the table at `table` as a point: a table of at least two components.
std::optional<ui_protocol::CanvasPoint> read_canvas_point_field(lua_State* L, int table,
                                                                const char* name);
// The points of the field "points" of the table at `table` that read as points; none if none do.
std::optional<std::vector<ui_protocol::CanvasPoint>> read_canvas_points(lua_State* L, int table);
// Logs "[ui.canvas] " + `message` at WARN the first time this thread sees the text.
void warn_canvas_once(const std::string& message);

// The ids of the tree's widgets in pre-order, empty ids left out.
std::vector<std::string> collect_widget_ids(const ui_protocol::WidgetTree& tree);
// Maps every onClick, onChange and onClose callback id of the tree to `owner`.
void record_callback_owners(const ui_protocol::WidgetTree& tree, const std::string& owner,
                            std::unordered_map<std::string, std::string>& owners);
// "root", then ".children[i]" for each position.
std::string format_widget_path(const std::vector<std::uint32_t>& path);

// ---- the validation gate --------------------------------------------------------------------
enum class ValidationMode : std::uint8_t { Off, Warn, Strict };
// From the world setting "ui.validation": exactly "off" or "strict", anything else warn.
ValidationMode validation_mode_of(std::string_view setting);
// The mode the world's settings give (warn without a world VFS).
ValidationMode ui_validation_mode(vfs::SceneVfs* scene);

struct ScreenValidationReport {
    std::vector<ui_protocol::ValidationIssue> issues;
    bool accepted = true;
};
// Validates the tree; logs the findings when they differ from the ones last logged for the
// screen.
ScreenValidationReport validate_screen_tree(const ui_protocol::WidgetTree& tree,
                                            std::string_view screen, ValidationMode mode);
// Keeps a non-empty list as the screen's last findings; an empty one removes them.
void store_last_validation(const std::string& screen,
                           std::vector<ui_protocol::ValidationIssue> issues);
std::unordered_map<std::string, std::vector<ui_protocol::ValidationIssue>> last_validations();
// Forgets the screen's findings and the fingerprint of what was logged for it.
void forget_validation(const std::string& screen);

}  // namespace vorn::scripting::ui
