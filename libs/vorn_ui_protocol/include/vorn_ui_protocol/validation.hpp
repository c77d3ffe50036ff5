#pragma once
// Findings about a decoded widget tree: what the lenient decoder and renderer silently do with
// unusable data, as codes scripts can branch on. Validation never changes the tree.

#include "vorn_ui_protocol/widget.hpp"

#include <result/result.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorn::ui_protocol {

enum class ValidationSeverity : std::uint8_t { Error, Warning };

// "error" or "warning".
std::string_view severity_name(ValidationSeverity severity);

struct ValidationIssue {
    std::string screen;
    std::string widget_id;
    // "root", then "<parent>.children[<i>]"; for paint commands "<widget>.props.<prop>[<i>]".
    std::string widget_path;
    std::string widget_type;
    std::string message;
    std::optional<std::string> suggestion;
    // Stable kebab-case identifier.
    std::string code;
    ValidationSeverity severity = ValidationSeverity::Error;
    friend bool operator==(const ValidationIssue&, const ValidationIssue&) = default;
};

// Letters A-Z (0-25), digits 0-9 (26-35), F1-F24 (36-59), then the named keys.
enum class ShortcutKey : std::uint8_t {
    A = 0,
    Num0 = 26,
    F1 = 36,
    Enter = 60,
    Escape,
    Tab,
    Space,
    Backspace,
    Delete,
    Home,
    End,
    PageUp,
    PageDown,
    ArrowLeft,
    ArrowRight,
    ArrowUp,
    ArrowDown,
};

struct Shortcut {
    // The platform's command modifier: Ctrl, or Cmd on macOS.
    bool command = false;
    bool alt = false;
    bool shift = false;
    ShortcutKey key = ShortcutKey::A;
    friend bool operator==(const Shortcut&, const Shortcut&) = default;
};

Result<Shortcut> parse_shortcut(std::string_view spec);

// Over Unicode scalar values, case-sensitive.
std::size_t levenshtein_distance(std::string_view a, std::string_view b);

// Appends the findings of the widget and its subtree in depth-first pre-order. `parent` is
// absent for the root.
void validate_widget(const Widget& widget, const WidgetKind* parent, std::string_view path,
                     std::string_view screen, std::vector<ValidationIssue>& issues);

}  // namespace vorn::ui_protocol
