#pragma once
// The HTML-like document that mirrors the screens on show, one element tree per screen: tag,
// ARIA-style role, attributes, text and whether the user can act on an element. Elements are
// values, rebuilt from the widget trees every drawn frame.

#include "vorn_ui_protocol/widget.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorn::dom {

struct DomElement {
    std::string id;
    std::vector<DomElement> children;
    std::optional<std::string> role;
    std::optional<std::string> text;
    std::string_view tag;  // one of the static tag names; empty for a spacer's unknown tag
    std::map<std::string, std::string> attrs;
    bool interactive = false;
    bool operator==(const DomElement&) const = default;
};

struct DomScreen {
    std::string screen;
    DomElement root;
    std::int32_t layer = 0;
    bool operator==(const DomScreen&) const = default;
};

using DomDocument = std::vector<DomScreen>;

// None for a hidden widget (its subtree is not visited) and for a spacer without a tag.
std::optional<DomElement> build_dom_element(const ui_protocol::Widget& widget);

struct ScreenEntry {
    std::string screen;
    const ui_protocol::Widget* root = nullptr;
    std::int32_t layer = 0;
};
// One screen per entry in order; an entry whose root yields no element is left out.
DomDocument build_dom_document(const std::vector<ScreenEntry>& screens);

// The shortest digits that read back as the same f32, never with an exponent; "NaN", "inf"
// and "-inf" for the others.
std::string f32_text(float value);

}  // namespace vorn::dom
