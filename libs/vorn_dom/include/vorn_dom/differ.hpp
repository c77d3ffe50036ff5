#pragma once
// The change between two successive documents as patch operations, applied in list order to
// the previous document, and their JSON form. Children are matched by id (and tag).

#include "vorn_dom/dom.hpp"

#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace vorn::dom {

using AttrPairs = std::vector<std::pair<std::string, std::string>>;

struct CreateScreen {
    std::string screen;
    std::int32_t layer = 0;
    bool operator==(const CreateScreen&) const = default;
};
struct RemoveScreen {
    std::string screen;
    bool operator==(const RemoveScreen&) const = default;
};
struct SetScreenLayer {
    std::string screen;
    std::int32_t layer = 0;
    bool operator==(const SetScreenLayer&) const = default;
};
// `parent` is the parent element's id, or the screen name for a screen's root.
struct CreateElement {
    std::string id;
    std::string parent;
    std::string tag;
    std::uint32_t index = 0;
    AttrPairs attrs;
    std::optional<std::string> text;
    bool interactive = false;
    bool operator==(const CreateElement&) const = default;
};
struct RemoveElement {
    std::string id;
    bool operator==(const RemoveElement&) const = default;
};
struct SetAttrs {
    std::string id;
    AttrPairs attrs;
    bool operator==(const SetAttrs&) const = default;
};
struct RemoveAttrs {
    std::string id;
    std::vector<std::string> keys;
    bool operator==(const RemoveAttrs&) const = default;
};
struct SetText {
    std::string id;
    std::string text;
    bool operator==(const SetText&) const = default;
};
struct MoveChild {
    std::string id;
    std::string parent;
    std::uint32_t index = 0;
    bool operator==(const MoveChild&) const = default;
};

using DomDiffOp = std::variant<CreateScreen, RemoveScreen, SetScreenLayer, CreateElement,
                               RemoveElement, SetAttrs, RemoveAttrs, SetText, MoveChild>;

// The screen pass: screens gone, then per current screen its layer and content.
void diff_dom_documents(const DomDocument& previous, const DomDocument& current,
                        std::vector<DomDiffOp>& out);
void diff_dom_element(const DomElement& old_element, const DomElement& new_element,
                      const std::string& parent, std::uint32_t index, std::vector<DomDiffOp>& out);
void emit_create_subtree(const DomElement& element, const std::string& parent, std::uint32_t index,
                         std::vector<DomDiffOp>& out);

// Compact JSON: one object per operation, "op" first, then the fields in order.
std::string dom_patch_json(const std::vector<DomDiffOp>& ops);

// The latest non-empty patch of this thread, as JSON text.
const std::string& dom_patch_slot();
// Diffs the two documents and, when anything changed, replaces this thread's slot; answers
// whether it did.
bool publish_dom_patch(const DomDocument& previous, const DomDocument& current);

}  // namespace vorn::dom
