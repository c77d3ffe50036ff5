#include "vorn_dom/differ.hpp"

#include <gtest/gtest.h>

namespace vorn::dom {
namespace {

DomElement node(std::string id, std::vector<DomElement> children = {},
                std::string_view tag = "div") {
    DomElement e;
    e.id = std::move(id);
    e.tag = tag;
    e.children = std::move(children);
    return e;
}

std::string patch(const DomElement& before, const DomElement& after) {
    std::vector<DomDiffOp> ops;
    diff_dom_element(before, after, "s", 0, ops);
    return dom_patch_json(ops);
}

TEST(DomDiffer, ChildrenAreReconciledByIdAndTag) {
    struct Case {
        const char* name;
        DomElement before, after;
        const char* json;
    };
    DomElement text_gone = node("r");
    text_gone.text = "old";
    DomElement with_attrs = node("r");
    with_attrs.attrs = {{"a", "1"}, {"b", "2"}};
    DomElement changed_attrs = node("r");
    changed_attrs.attrs = {{"a", "9"}};
    DomElement new_text = node("r");
    new_text.text = "";
    const Case cases[] = {
        {"equal", node("r", {node("a")}), node("r", {node("a")}), "[]"},
        {"swap", node("r", {node("a"), node("b")}), node("r", {node("b"), node("a")}),
         R"([{"op":"MoveChild","id":"b","parent":"r","index":0},)"
         R"({"op":"MoveChild","id":"a","parent":"r","index":1}])"},
        {"middle removed", node("r", {node("a"), node("b"), node("c")}),
         node("r", {node("a"), node("c")}), R"([{"op":"RemoveElement","id":"b"}])"},
        {"middle added", node("r", {node("a"), node("c")}),
         node("r", {node("a"), node("b"), node("c")}),
         R"([{"op":"CreateElement","id":"b","parent":"r","tag":"div","index":1,"attrs":[],)"
         R"("interactive":false}])"},
        {"remove, move and create", node("r", {node("a"), node("b"), node("c")}),
         node("r", {node("c"), node("a"), node("d")}),
         R"([{"op":"RemoveElement","id":"b"},{"op":"MoveChild","id":"c","parent":"r","index":0},)"
         R"({"op":"MoveChild","id":"a","parent":"r","index":1},)"
         R"({"op":"CreateElement","id":"d","parent":"r","tag":"div","index":2,"attrs":[],)"
         R"("interactive":false}])"},
        {"same id, other tag", node("r", {node("a", {}, "input")}),
         node("r", {node("a", {}, "textarea")}),
         R"([{"op":"RemoveElement","id":"a"},{"op":"CreateElement","id":"a","parent":"r",)"
         R"("tag":"textarea","index":0,"attrs":[],"interactive":false}])"},
        {"root tag changes", node("r", {node("x")}, "input"), node("r", {node("x")}, "textarea"),
         R"([{"op":"RemoveElement","id":"r"},{"op":"CreateElement","id":"r","parent":"s",)"
         R"("tag":"textarea","index":0,"attrs":[],"interactive":false},)"
         R"({"op":"CreateElement","id":"x","parent":"r","tag":"div","index":0,"attrs":[],)"
         R"("interactive":false}])"},
        {"text lost", text_gone, node("r"), R"([{"op":"SetText","id":"r","text":""}])"},
        {"attributes", with_attrs, changed_attrs,
         R"([{"op":"SetAttrs","id":"r","attrs":[["a","9"]]},{"op":"RemoveAttrs","id":"r",)"
         R"("keys":["b"]}])"},
        {"twins", node("r", {node("t"), node("t", {node("x")})}), node("r", {node("t"), node("t")}),
         R"([{"op":"RemoveElement","id":"x"}])"},
        {"created with empty text", node("r"), node("r", {new_text}),
         R"([{"op":"CreateElement","id":"r","parent":"r","tag":"div","index":0,"attrs":[],)"
         R"("text":"","interactive":false}])"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(patch(c.before, c.after), c.json) << c.name;
}

TEST(DomDiffer, ScreensComeAndGoAndTheSlotKeepsTheLastChange) {
    const DomDocument before = {{"hud", node("h"), 1}, {"menu", node("m"), 2}};
    const DomDocument after = {{"menu", node("m"), 5}, {"pause", node("p", {node("q")}), -1}};
    std::vector<DomDiffOp> ops;
    diff_dom_documents(before, after, ops);
    EXPECT_EQ(dom_patch_json(ops),
              R"([{"op":"RemoveScreen","screen":"hud"},)"
              R"({"op":"SetScreenLayer","screen":"menu","layer":5},)"
              R"({"op":"CreateScreen","screen":"pause","layer":-1},)"
              R"({"op":"CreateElement","id":"p","parent":"pause","tag":"div","index":0,)"
              R"("attrs":[],"interactive":false},)"
              R"({"op":"CreateElement","id":"q","parent":"p","tag":"div","index":0,)"
              R"("attrs":[],"interactive":false}])");
    EXPECT_TRUE(publish_dom_patch(before, after));
    const std::string published = dom_patch_slot();
    EXPECT_FALSE(publish_dom_patch(after, after)) << "no change, no patch";
    EXPECT_EQ(dom_patch_slot(), published);
}

}  // namespace
}  // namespace vorn::dom
