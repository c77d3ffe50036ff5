// Script widget tables into widget trees, and the `ui` screen functions that queue them: a
// realistic screen with its default ids, the limits that hold for hostile tables, style forms,
// and the commands the UI system receives, once each and in call order.

#include "vorn_scripting/ui/ui_decode.hpp"
#include "vorn_scripting/ui/ui_bindings.hpp"

#include "vorn_log/record_hook.hpp"
#include "vorn_luau/luau_vm.hpp"
#include "vorn_scripting/ffi_callbacks/global_registration.hpp"
#include "vorn_scripting/mutation_queue.hpp"
#include <vorn_scripting/commands/ui.hpp>
#include "vorn_scripting/router_exchange.hpp"
#include "vorn_scripting/runtime_resources.hpp"

#include <luau/api.hpp>
#include <vorn_ui_protocol/props.hpp>
#include <vorn_ui_protocol/style.hpp>

#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <set>
#include <thread>

#include <nlohmann/json.hpp>

namespace vorn::scripting::ui {
namespace {

namespace up = ui_protocol;

// Gives each test its own VM and a helper that decodes the result of a Lua chunk. The command
// queue and the list of decode issues live outside the VM, so they are drained at the start;
// otherwise one test would count what another left behind.
class UiDecode : public ::testing::Test {
  protected:
    void SetUp() override {
        auto vm = luau::LuauVm::create(0);
        ASSERT_TRUE(vm.ok());
        vm_ = std::make_unique<luau::LuauVm>(std::move(*vm));
        L = vm_->main_state();
        (void)take_ui_commands();
        (void)take_decode_issues();
    }
    void TearDown() override { (void)take_ui_commands(); }

    // Runs a chunk and leaves its one result on the stack.
    void eval(const std::string& source) {
        size_t size = 0;
        char* bytecode = luau_compile(source.data(), source.size(), nullptr, &size);
        // The ASSERTs return from this helper only, not from the test that called it. A broken
        // chunk is still reported here, with Lua's message in the case of a runtime error.
        ASSERT_EQ(luau_load(L, "=test", bytecode, size, 0), 0);
        std::free(bytecode);
        ASSERT_EQ(lua_pcall(L, 0, 1, 0), 0) << lua_tostring(L, -1);
    }
    // Decodes what `source` returns as the tree of screen "s".
    Result<up::WidgetTree> decode(const std::string& source) {
        // Index 1 holds the screen name and index 2 the widget table, which is the index the
        // decoder is given. Clearing the stack first keeps these positions valid when a test
        // decodes several times.
        lua_settop(L, 0);
        lua_pushstring(L, "s");
        eval(source);
        return decode_widget_tree(L, 2, "s");
    }

    std::unique_ptr<luau::LuauVm> vm_;
    // Borrowed from `vm_`, so it is valid only as long as that VM exists.
    lua_State* L = nullptr;
};

TEST_F(UiDecode, ARealisticScreenWithDefaultIdsClassesPropsAndStyles) {
    auto tree = decode(R"lua(
        return { type = "panel", class = "card  wide", style = { padding = { all = 4, left = 8 },
                 background = "#112233", hover = { background = "rgb(1, 2, 3)" },
                 transition = "background 0.2s ease-in" },
          children = {
            { type = "label", text = "Title", props = { text = "ignored", wrap = true } },
            { type = "button", id = "ok", props = { onClick = "ok_clicked" }, enabled = "yes" },
            { type = "textInput", placeholder = "name", columns = 3.9, selected = 1e30 },
            "not a widget",
            { type = "myWidget" },
            { type = "scrollArea", children = { { type = "label", text = "one" },
                                                { type = "label", text = "two" } } },
            { type = "canvas", props = { commands = {
                { kind = "rect", min = { 0, 0 }, max = { 10, 10 }, fill = "#f00" } } } },
          },
          { type = "spacer" } }
    )lua");
    ASSERT_TRUE(tree) << tree.error();
    const up::Widget& root = tree->root;
    // A default id is the screen, the widget type and the position, with "root" standing for the
    // top widget's position.
    EXPECT_EQ(root.id, "s/panel@root");
    EXPECT_EQ(root.classes, (std::vector<std::string>{"card", "wide"}));
    // The children field has seven entries. The string is dropped, which leaves six, and the
    // spacer in the table's own array part is appended as the seventh.
    ASSERT_EQ(root.children.size(), 7u);
    EXPECT_EQ(root.children[0].id, "s/label@0");
    // A field written directly on the widget wins over the same name under `props`, while `wrap`,
    // given only there, is still taken.
    EXPECT_EQ(up::widget_prop_str(root.children[0].props, "text"), "Title");
    EXPECT_TRUE(up::widget_prop_bool(root.children[0].props, "wrap", false));
    EXPECT_EQ(root.children[1].id, "ok");
    EXPECT_EQ(up::click_callback_id(root.children[1]), "ok_clicked");
    EXPECT_FALSE(root.children[1].props.values.count("enabled"));  // a string is not a boolean
    EXPECT_EQ(root.children[2].id, "s/textInput@2");
    EXPECT_EQ(root.children[2].widget_type.tag, up::WidgetKindTag::TextInput);
    // Fractions are cut off, so 3.9 columns become 3, and a number too large for the field, such
    // as 1e30, saturates at the type's maximum instead of overflowing.
    EXPECT_EQ(std::get<std::uint32_t>(root.children[2].props.values.at("columns")), 3u);
    EXPECT_EQ(std::get<std::uint64_t>(root.children[2].props.values.at("selected")),
              std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(root.children[3].id, "s/myWidget@4");  // the string kept its position
    EXPECT_EQ(root.children[3].raw_type_str, "myWidget");
    const up::Widget& list = root.children[4];
    EXPECT_EQ(list.id, "s/scrollArea@5");
    ASSERT_EQ(list.children.size(), 2u);
    EXPECT_EQ(list.children[1].id, "s/label@5.1");  // the index path, joined by "."
    EXPECT_EQ(up::widget_prop_str(list.children[1].props, "text"), "two");
    const up::Widget& canvas = root.children[5];
    // The canvas is the seventh entry of the children field, so its zero-based position is 6,
    // counting the dropped string.
    EXPECT_EQ(canvas.id, "s/canvas@6");
    ASSERT_TRUE(up::widget_prop_table(canvas.props, "commands"));
    EXPECT_EQ(up::widget_prop_table(canvas.props, "commands")->commands.size(), 1u);
    // Six children had been decoded when the array part was reached, so numbering resumes at 6.
    // The canvas has that index as well; the type in the id is what keeps the two apart.
    EXPECT_EQ(root.children[6].id, "s/spacer@6");  // positions go on from the children decoded

    const up::StyleProps& style = root.inline_style.properties;
    // The sides run top, right, bottom, left. `all = 4` fills the four of them and the more
    // specific `left = 8` then replaces the last.
    EXPECT_EQ(std::get<up::StyleVec4>(style.at("padding")), (up::StyleVec4{4, 4, 4, 8}));
    EXPECT_EQ(std::get<up::StyleColor>(style.at("background")),
              (up::StyleColor{0x11, 0x22, 0x33, 255}));
    ASSERT_TRUE(root.inline_style.states.count("hover"));
    ASSERT_TRUE(root.inline_style.transition);
    const auto& entry = root.inline_style.transition->entries.at(0);
    EXPECT_EQ(entry.property, "background");
    EXPECT_FLOAT_EQ(entry.duration_s, 0.2f);
    EXPECT_EQ(entry.easing.kind, up::Easing::Kind::EaseIn);
    EXPECT_TRUE(take_decode_issues().empty());
}

// A plain table hands its fields over in the walk over its properties; one with a metatable is
// asked for each field. Both must decode alike.
TEST_F(UiDecode, AWidgetReadsTheSameFromItsOwnFieldsAndThroughItsIndexMetamethod) {
    // The second child is an empty table whose fields all come from `__index`, so a walk over its
    // own keys finds nothing. The root names no type, which does not make the decode fail.
    auto tree = decode(R"lua(
        local function widget()
          return { type = "button", id = "b", class = "x y", style = { gap = 4 },
                   props = { onClick = "go", text = "from props", anchor = "nowhere" },
                   children = { { type = "label", id = "in", text = "in" } } }
        end
        return { children = { widget(), setmetatable({}, { __index = widget() }) } }
    )lua");
    ASSERT_TRUE(tree) << tree.error();
    ASSERT_EQ(tree->root.children.size(), 2u);
    const up::Widget& own = tree->root.children[0];
    EXPECT_EQ(own.id, "b");
    EXPECT_EQ(own.classes, (std::vector<std::string>{"x", "y"}));
    EXPECT_EQ(up::click_callback_id(own), "go");
    EXPECT_EQ(up::widget_prop_str(own.props, "text"), "from props");
    // An anchor name that is not recognised is kept as raw text, so it is still there to be
    // reported.
    EXPECT_EQ(own.raw_anchor_str, "nowhere");
    ASSERT_EQ(own.children.size(), 1u);
    EXPECT_EQ(up::widget_prop_str(own.children[0].props, "text"), "in");
    EXPECT_TRUE(own.inline_style.properties.count("gap"));
    // Whole-widget equality also covers what is not picked out above. The explicit ids matter
    // here: default ids would differ by position.
    EXPECT_TRUE(own == tree->root.children[1]);
}

// A tree decoded into the storage of an older one holds nothing of it: every pair of screens,
// bigger into smaller and back, reads as the newer one decoded afresh.
TEST_F(UiDecode, ATreeDecodedIntoAnOlderOnesStorageEqualsAFreshDecode) {
    // The four screens differ in root type, child count, nesting and in which of style, classes,
    // anchor and raw type are set, so anything not cleared on reuse shows up as a difference in
    // some pairing.
    const char* screens[] = {
        R"lua(return { type = "window", class = "card wide", anchor = "nowhere",
            style = { gap = 4, background = "#112233", hover = { background = "#445566" },
                      transition = "background 0.2s ease-in" },
            props = { pos = { 1, 2 }, title = "T" },
            children = {
              { type = "label", id = "a", text = "one", style = { color = "#fff" } },
              { type = "myWidget", answer = 42 },
              { type = "vertical", children = { { type = "label", text = "deep" },
                                                { type = "button", text = "go", onClick = "go" } } },
              { type = "label", text = "four" },
            } })lua",
        R"lua(return { type = "vertical", children = { { type = "label", text = "x" } } })lua",
        R"lua(return { type = "label", text = "plain" })lua",
        R"lua(return { type = "horizontal", { type = "label", text = "listed" }, "no widget",
            { type = "button", text = "b" },
            children = { { type = "label", classes = { "k" }, text = "field" } } })lua",
    };
    // Sixteen pairs, including each screen decoded over itself.
    for (const char* older : screens)
        for (const char* newer : screens) {
            auto fresh = decode(newer);
            ASSERT_TRUE(fresh) << fresh.error();
            auto old = decode(older);
            ASSERT_TRUE(old) << old.error();
            // The helper decodes only into new storage, so the stack is laid out by hand here with
            // the same positions: name at 1, table at 2.
            lua_settop(L, 0);
            lua_pushstring(L, "s");
            eval(newer);
            // Moving the old tree in hands over its storage; `old` must not be read afterwards.
            auto reused = decode_widget_tree(L, 2, "s", std::move(*old));
            ASSERT_TRUE(reused) << reused.error();
            EXPECT_TRUE(*reused == *fresh) << older << "\n  then\n" << newer;
        }
}

// A decode into the tree of the one before it leaves the widgets whose source did not change as
// they are: after each change to the script's tables, the tree reads as a fresh decode would.
TEST_F(UiDecode, ADecodeAfterAChangeToTheSourceEqualsAFreshDecode) {
    lua_settop(L, 0);
    // The table is a Lua global so that it survives between chunks. The edits below change it in
    // place, and table identity alone therefore says nothing about whether the content is still
    // the same.
    eval(R"lua(
        screen = { type = "vertical", style = { gap = 4 }, children = {
            { type = "label", text = "one", style = { color = "#fff", hover = { color = "#000" } } },
            { type = "button", id = "go", text = "Go", onClick = "go", props = { tooltip = "t" } },
            { type = "horizontal", children = { { type = "label", text = "deep" },
                                                { type = "label", text = "er" } } },
            { type = "label", text = "four", classes = { "a", "b" } },
        } }
        return true)lua");
    // The edits build on each other. After the insert at 1 and the removal at 2 the children are
    // "first", the button, the horizontal box and "four", so later lines mean the button by
    // `children[2]` and the box by `children[3]`. Reordering or removing an entry changes what the
    // following ones touch.
    const char* changes[] = {
        "",
        "screen.children[1].text = 'uno'",
        "screen.children[1].style.color = '#00ff00'",
        "screen.children[1].style.hover.color = '#111111'",
        "table.insert(screen.children, 1, { type = 'label', text = 'first' })",
        "table.remove(screen.children, 2)",
        "screen.children[3].children[1].style = { padding = 2 }",
        "screen.children[3].children[2] = nil",
        "setmetatable(screen.children[1], { __index = { text = 'from meta' } })",
        "screen.children[1] = { type = 'label', text = 'first' }",
        "screen.children[2].props.tooltip = 'other'",
        "screen.children[4].classes[2] = 'c'",
        "screen.children[5] = 'not a widget'",
        "screen.type = 'horizontal'",
        "screen.children[2].id = nil",
        // Texts made afresh after a collection may take the place of the ones they replace.
        "for i = 1, 3 do screen.children[1].text = 'x' .. i; collectgarbage('collect') end",
        "screen.children[1].text = 'x' .. 4; collectgarbage('collect')",
        "screen.children = { screen.children[3], screen.children[1] }",
        // The same widgets one place further on: their default ids change.
        "table.insert(screen.children, 1, 'not a widget either')",
    };
    // Starts as an empty tree, so the first round covers a decode into storage that holds nothing
    // from the decoder.
    up::WidgetTree previous;
    for (const char* change : changes) {
        lua_settop(L, 0);
        // The added return satisfies `eval`, which expects one result from its chunk; for the
        // empty edit it is the whole chunk.
        eval(std::string(change) + "\nreturn true");
        lua_settop(L, 0);
        lua_pushstring(L, "s");
        lua_getglobal(L, "screen");
        // The reference result is decoded without an older tree, from the same table and stack
        // slot, so the two decodes can differ only in what was reused.
        auto fresh = decode_widget_tree(L, 2, "s");
        ASSERT_TRUE(fresh) << fresh.error();
        auto again = decode_widget_tree(L, 2, "s", std::move(previous));
        ASSERT_TRUE(again) << again.error();
        EXPECT_TRUE(*again == *fresh) << "after: " << change;
        // The chain goes on with the reused tree rather than the fresh one, so a stale value would
        // be carried along and show up in later rounds.
        previous = std::move(*again);
    }
    // Trees of another screen, and copies, do not carry what the decoder kept.
    lua_settop(L, 0);
    lua_pushstring(L, "t");
    lua_getglobal(L, "screen");
    auto fresh = decode_widget_tree(L, 2, "t");
    ASSERT_TRUE(fresh);
    // `previous` was built for screen "s". Default ids contain the screen name, so keeping its
    // widgets as they are would leave ids beginning with "s/" in a tree for "t".
    auto other = decode_widget_tree(L, 2, "t", std::move(previous));
    ASSERT_TRUE(other);
    EXPECT_TRUE(*other == *fresh);
    // The new tree carries a memo for the next decode of its own screen.
    EXPECT_NE(other->decoder_memo.data, nullptr);
    const up::WidgetTree copy = *other;
    // A copy compares as a tree but starts without the memo, so two trees never share what the
    // decoder remembers about one of them.
    EXPECT_EQ(copy.decoder_memo.data, nullptr);
}

// The keys of each decode are made by its own chunk and collected after it, so a key's text can
// come back where another key's was: every key must still be read as itself.
TEST_F(UiDecode, KeysMadeAfreshAfterACollectionAreReadAsThemselves) {
    // Several names have equal length, such as "title" and "onClick" or "header", and
    // "placeholder2" extends "placeholder" by one character, so a key read as another would show
    // up in the checks below.
    const std::vector<std::string> names = {"text",   "title",       "tooltip", "placeholder",
                                            "header", "icon",        "onClick", "onChange",
                                            "src",    "placeholder2"};
    // There are ten names and twelve rounds, so the rotation comes round and the last two rounds
    // repeat the first two orders after many collections.
    for (std::size_t round = 0; round < 12; ++round) {
        std::string source = "local c = {}\n";
        for (std::size_t i = 0; i < names.size(); ++i) {
            // Each round shifts the names by one: child 0 has "text" in round 0 and "title" in
            // round 1. The child at a given position thus always gets a different key from the
            // round before.
            const std::string& name = names[(i + round) % names.size()];
            source += "c[" + std::to_string(i + 1) + "] = { type = \"label\", [\"" + name +
                      "\"] = \"" + name + "\" }\n";
        }
        source += "return { children = c }";
        auto tree = decode(source);
        ASSERT_TRUE(tree) << tree.error();
        ASSERT_EQ(tree->root.children.size(), names.size());
        for (std::size_t i = 0; i < names.size(); ++i) {
            const std::string& name = names[(i + round) % names.size()];
            const up::WidgetProps& props = tree->root.children[i].props;
            EXPECT_EQ(up::widget_prop_str(props, name), name) << "round " << round;
            // Exactly one property: `type` is not stored among the props, and the key has not been
            // entered under a second name as well.
            EXPECT_EQ(props.values.size(), 1u) << name << ", round " << round;
        }
        // The decoded table is still on the stack. Unless it is dropped first, the full collection
        // could not free its keys and their memory would not become available again.
        lua_settop(L, 0);
        lua_gc(L, LUA_GCCOLLECT, 0);
    }
}

TEST_F(UiDecode, StyleValueForms) {
    auto tree = decode(R"lua(
        return { style = { a = "transparent", b = "Transparent", c = {1, 2, 3}, d = { vertical = 2,
          horizontal = 6 }, e = { offset = {2, 3}, blur = 4, color = {0, 0, 0, 128} }, f = {},
          g = { inset = false }, hover = "red", transition = 0, animation = { duration = 1,
          keyframes = { from = { opacity = 0 }, ["50%"] = { opacity = 0.5 }, to = { opacity = 1 } } } } }
    )lua");
    ASSERT_TRUE(tree);
    const up::Style& s = tree->root.inline_style;
    // Colour keywords are case-sensitive in this form: the lower-case word becomes a colour with
    // zero alpha, the capitalised one stays plain text.
    EXPECT_EQ(std::get<up::StyleColor>(s.properties.at("a")), (up::StyleColor{0, 0, 0, 0}));
    EXPECT_EQ(std::get<std::string>(s.properties.at("b")), "Transparent");
    // A list of three numbers is widened to four components, the missing last one being 1.
    EXPECT_EQ(std::get<up::StyleVec4>(s.properties.at("c")), (up::StyleVec4{1, 2, 3, 1}));
    // The two-axis form expands to top 2, right 6, bottom 2, left 6.
    EXPECT_EQ(std::get<up::StyleVec4>(s.properties.at("d")), (up::StyleVec4{2, 6, 2, 6}));
    // Channels given as a list run from 0 to 255, so the alpha of 128 is stored unscaled.
    EXPECT_EQ(std::get<up::ShadowDef>(s.properties.at("e")).color.a, 128);
    // An empty table carries no value and leaves no property, whereas `g` counts as set although
    // its one field is false.
    EXPECT_FALSE(s.properties.count("f"));
    EXPECT_TRUE(s.properties.count("g"));
    EXPECT_TRUE(s.properties.count("hover"));  // a colour, not a state
    // A number does not describe a transition, so the field stays unset and the rest of the style
    // is still decoded.
    EXPECT_FALSE(s.transition);
    ASSERT_TRUE(s.animation);
    ASSERT_EQ((*s.animation)->keyframes.size(), 3u);
    // Lua does not promise an order for the keyframe table's string keys, so the middle entry
    // being "50%" means the frames were sorted by offset: 0, 0.5, 1.
    EXPECT_FLOAT_EQ((*s.animation)->keyframes[1].offset, 0.5f);
}

TEST_F(UiDecode, DepthAndNodeLimitsHoldForCyclicAndHugeTables) {
    // A table that is its own child stops at the depth limit instead of recursing forever.
    auto cyclic = decode("local t = { type = 'vertical' } t.children = { t } return t");
    ASSERT_TRUE(cyclic);
    int depth = 0;
    // Follows the first child down and counts the steps, so the root is depth 0 and the deepest
    // widget sits exactly at the limit.
    for (const up::Widget* w = &cyclic->root; !w->children.empty(); w = &w->children[0])
        ++depth;
    EXPECT_EQ(depth, static_cast<int>(max_widget_depth));
    // Taking the issues also empties the list, so the checks further down count only later
    // findings. The single issue shows that the cut is reported once for the tree.
    auto issues = take_decode_issues();
    ASSERT_EQ(issues.size(), 1u);
    EXPECT_EQ(issues[0].code, "decode-recursion-depth-exceeded");

    // A style that holds itself as its hover state, and keyframes that lead back to the style.
    auto styles = decode(
        "local s = {} s.hover = s s.animation = { duration = 1, keyframes = { s } } "
        "return { style = s }");
    // Reaching this line is the point: both cycles have to end by a limit, and a style cut short
    // still leaves a usable tree.
    ASSERT_TRUE(styles);

    auto huge = decode(
        "local c = {} for i = 1, 100001 do c[i] = { type = 'label' } end "
        "return { type = 'vertical', children = c }");
    ASSERT_TRUE(huge);
    // The root uses up one node of the budget, so one child fewer than the limit fits. With the
    // root there are 100002 visits.
    EXPECT_EQ(huge->root.children.size(), max_widget_nodes - 1);
    issues = take_decode_issues();
    ASSERT_EQ(issues.size(), 1u);  // the last two visits are over the budget: one issue
    EXPECT_EQ(issues[0].code, "decode-node-budget-exceeded");

    // One table shared by every position of a doubling cycle: the visits over either limit
    // come by the hundred thousand, their issues once each.
    auto shared = decode("local t = { type = 'panel', id = 'p' } t.children = { t, t } return t");
    ASSERT_TRUE(shared);
    issues = take_decode_issues();
    // Depth comes first because the walk goes down the first child before it turns to siblings,
    // and so meets the depth limit long before the nodes run out.
    ASSERT_EQ(issues.size(), 2u);
    EXPECT_EQ(issues[0].code, "decode-recursion-depth-exceeded");
    EXPECT_EQ(issues[1].code, "decode-node-budget-exceeded");

    auto not_a_table = decode("return 5");
    EXPECT_FALSE(not_a_table);
    // A value that is no table is a real failure with a message, unlike the limits above, which
    // shorten the tree but still return one.
    EXPECT_EQ(not_a_table.error(), "widget must be a table");
}

// A big string shared by every widget is handed over once per widget: the tree takes text up
// to its budget, drops the widgets past it with one issue, and the next decode starts afresh.
TEST_F(UiDecode, TextSharedByManyWidgetsStopsAtTheTreesTextBudget) {
    // Four ways for text to enter a tree: a property value, a style value, a class name and a
    // property key. Each has to be charged to the budget, or it would be a way around it.
    const char* where[] = {"text = big", "style = { fontFamily = big }", "class = big",
                           "props = { [big] = 1 }"};
    for (const char* field : where) {
        SCOPED_TRACE(field);
        // 2000 widgets with 60000 bytes each ask for 120 million bytes in the tree, although the
        // script holds the string only once.
        auto tree = decode(std::string("local big = string.rep('x', 60000) local c = {} "
                                       "for i = 1, 2000 do c[i] = { type = 'label', ") +
                           field + " } end return { type = 'vertical', children = c }");
        ASSERT_TRUE(tree);
        const std::size_t kept = tree->root.children.size();
        // The number kept should be about the budget divided by 60000. The bounds leave some room
        // because other text in the tree may be charged too, and because of how the widget at the
        // edge is counted.
        EXPECT_GT(kept, max_ui_text_bytes_per_decode / 60000 - 10);
        EXPECT_LE(kept, max_ui_text_bytes_per_decode / 60000 + 1);
        const auto issues = take_decode_issues();
        ASSERT_EQ(issues.size(), 1u);
        EXPECT_EQ(issues[0].code, "decode-text-budget-exceeded");

        // 60000 bytes lie below the limit for a single string, so this text must arrive whole
        // unless the spent budget of the decode before were carried over.
        auto small = decode("return { type = 'label', text = string.rep('x', 60000) }");
        ASSERT_TRUE(small);
        EXPECT_EQ(up::widget_prop_str(small->root.props, "text")->size(), 60000u);
        EXPECT_TRUE(take_decode_issues().empty());
    }
}

// Field reads run the table's `__index` metamethods; one that raises ends the decode as a
// failure with a warning instead of an error in the registering script, and the findings of
// the unfinished decode do not reach the next screen's report.
TEST_F(UiDecode, ATableWhoseFieldReadsRaiseFailsItsDecodeWithoutAScriptError) {
    // The `__ui` table used by the scripts below exists only after this registration.
    ASSERT_TRUE(register_all_globals(*vm_));
    std::vector<std::string> warnings;
    // The hook captures a local vector by reference and is installed for the whole process, so it
    // has to be removed before this test returns.
    log::set_log_record_hook([&](const log::LogEntry& e) {
        if (e.level == "WARN" && e.message.starts_with("[LuaUI]")) warnings.push_back(e.message);
    });
    // `looped` is its own `__index`, so looking up a missing field goes round until Luau gives up
    // and raises. The chunk itself must run through to its return: `eval` asserts success, so an
    // error leaking out of a registration would fail here.
    eval(R"lua(
        local looped = setmetatable({}, {})
        getmetatable(looped).__index = looped
        __ui.registerScreen("looped", looped)
        -- The cycle's depth issue is pushed before the raising sibling ends the decode.
        local cycle = { type = "vertical" }
        cycle.children = { cycle }
        local raising = setmetatable({}, { __index = function() error("boom") end })
        __ui.registerScreen("raising", { type = "panel", children = { cycle, { raising } } })
        __ui.updateScreen("raising", { type = "panel", children = { cycle, raising } })
        __ui.registerScreen("fine", { type = "panel", id = "ok" })
        return true
    )lua");
    log::set_log_record_hook({});
    // One for "looped" and two for "raising", from its registration and its update.
    ASSERT_EQ(warnings.size(), 3u);
    EXPECT_TRUE(
        warnings[0].starts_with("[LuaUI] screen 'looped': the widget table could not be read: "))
        << warnings[0];
    EXPECT_NE(warnings[1].find("boom"), std::string::npos) << warnings[1];
    const auto commands = take_ui_commands();
    // A failed decode queues no command, so the UI system hears only of the screen that could be
    // read.
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0].target, "fine");
    // The cyclic sibling in "raising" had already produced a depth issue when the error struck. If
    // it were still pending, it would be filed under "fine", the next screen to decode.
    EXPECT_EQ(last_validations().count("fine"), 0u);
    EXPECT_TRUE(take_decode_issues().empty());
    lua_settop(L, 0);
}

TEST_F(UiDecode, LongStringsAreCutOnACharacterBoundary) {
    auto tree = decode("return { type = 'label', text = string.rep('é', 40000) }");
    ASSERT_TRUE(tree);
    const std::string text(*up::widget_prop_str(tree->root.props, "text"));
    EXPECT_LE(text.size(), max_ui_string_bytes);
    // The accented letter takes two bytes in UTF-8, so the source has 80000 bytes and an odd
    // length would mean that a character was split.
    EXPECT_EQ(text.size() % 2, 0u);

    // Bytes that become three-byte replacements just before the cap, and far more text after
    // it: only what reaches the cut counts, and the cut still falls between characters.
    auto broken = decode(
        "return { type = 'label', text = string.rep('a', 65530) .. '\\xff\\xff\\xff' .. "
        "string.rep('b', 200000) }");
    ASSERT_TRUE(broken);
    const std::string cut(*up::widget_prop_str(broken->root.props, "text"));
    // 65530 letters and two three-byte replacement characters make 65536 bytes. The third
    // replacement would end at 65539, past the cap, so it is left out entirely rather than cut in
    // the middle.
    EXPECT_EQ(cut, std::string(65530, 'a') + "\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST_F(UiDecode, ScreenFunctionsQueueEachCommandOnceInCallOrder) {
    ASSERT_TRUE(register_all_globals(*vm_));
    eval(R"lua(
        __ui.registerScreen("hud", { type = "label", text = "hi" }, -3.7)
        __ui.updateScreen("hud", { type = "label", text = "ho" })
        __ui.hideScreen("hud")
        __ui.showScreen("hud")
        __ui.registerScreen("big", { type = "label" }, 1e12)
        __ui.unregisterScreen("never")
        return __ui.getScreenTree("hud").text
    )lua");
    // The script gets back the table it passed last, so the text is the one from the update, not
    // from the registration.
    EXPECT_STREQ(lua_tostring(L, -1), "ho");
    auto commands = take_ui_commands();
    // The six screen calls give six commands; reading the tree back queues nothing.
    ASSERT_EQ(commands.size(), 6u);
    EXPECT_EQ(commands[0].kind, UiCommandKind::RegisterScreen);
    // The layer is cut towards zero: -3.7 gives -3, where rounding down would give -4.
    EXPECT_EQ(commands[0].layer, -3);
    ASSERT_TRUE(commands[0].tree);
    EXPECT_EQ(commands[1].kind, UiCommandKind::UpdateScreen);
    EXPECT_EQ(up::widget_prop_str(commands[1].tree->root.props, "text"), "ho");
    EXPECT_EQ(commands[2].kind, UiCommandKind::HideScreen);
    EXPECT_EQ(commands[3].kind, UiCommandKind::ShowScreen);
    // 1e12 does not fit a 32-bit signed layer and is clamped to its maximum.
    EXPECT_EQ(commands[4].layer, 2147483647);
    EXPECT_EQ(commands[5].kind, UiCommandKind::UnregisterScreen);
    // Unregistering a name that was never registered is still passed on; this side does not filter
    // it.
    EXPECT_EQ(commands[5].target, "never");
    EXPECT_TRUE(take_ui_commands().empty());

    // Registered screens are runtime resources of kind "ui" until they are unregistered.
    auto ui_resources = [] {
        // Other kinds of resource may be registered as well, so only entries of kind "ui" are
        // collected and the checks look for single ids instead of comparing the whole set.
        std::set<std::string> ids;
        for (const auto& entry : runtime_resource_entries())
            if (entry.kind == "ui") ids.insert(entry.id);
        return ids;
    };
    EXPECT_TRUE(ui_resources().count("hud") && ui_resources().count("big"));
    eval("__ui.unregisterScreen('big') return true");
    EXPECT_TRUE(ui_resources().count("hud") && !ui_resources().count("big"));
    eval("__ui.unregisterScreen('hud') return true");
    EXPECT_FALSE(ui_resources().count("hud"));
    (void)take_ui_commands();

    // A new world context starts without the old VM's table references.
    forget_screen_tree_refs();
    // Once the references are forgotten the lookup gives nil, even though "hud" was known to this
    // VM earlier in the test.
    eval("return __ui.getScreenTree('hud') == nil");
    EXPECT_TRUE(lua_toboolean(L, -1));
}

// Screens handed over again and again are decoded into trees of earlier calls, but never into
// one that is still held (by a command not yet applied, or by a reader of the screen).
TEST_F(UiDecode, AnUpdatedScreenIsNeverDecodedIntoATreeStillHeld) {
    ASSERT_TRUE(register_all_globals(*vm_));
    eval(R"lua(__ui.registerScreen("hud", { type = "label", text = "first" }) return true)lua");
    auto commands = take_ui_commands();
    ASSERT_EQ(commands.size(), 1u);
    // A second owner of the first tree, standing for a reader that keeps it while the screen goes
    // on changing.
    const std::shared_ptr<const up::WidgetTree> held = commands[0].tree;
    // Drops the command's own reference, so on this side only `held` keeps the tree.
    commands.clear();
    // Several rounds, each releasing its tree at the end of the iteration, give the bindings
    // storage they may reuse. The held tree must never be picked for that.
    for (int i = 0; i < 6; ++i) {
        eval("__ui.updateScreen('hud', { type = 'vertical', children = { { type = 'label', "
             "text = 'n" + std::to_string(i) + "' } } }) return true");
        auto updates = take_ui_commands();  // applied and dropped, as an unchanged screen is
        ASSERT_EQ(updates.size(), 1u);
        ASSERT_TRUE(updates[0].tree);
        ASSERT_EQ(updates[0].tree->root.children.size(), 1u);
        // Each update carries its own text, so a tree reused without being fully overwritten would
        // show an earlier number.
        EXPECT_EQ(up::widget_prop_str(updates[0].tree->root.children[0].props, "text"),
                  "n" + std::to_string(i));
    }
    // The first screen was a single label without children while the updates are boxes with one
    // child, so writing into the held tree would change both of the values checked here.
    EXPECT_EQ(up::widget_prop_str(held->root.props, "text"), "first");
    EXPECT_TRUE(held->root.children.empty());
    eval("__ui.unregisterScreen('hud') return true");
    (void)take_ui_commands();
}

TEST_F(UiDecode, BackgroundShadersAndTheirUniformsAreQueued) {
    ASSERT_TRUE(register_all_globals(*vm_));
    eval(R"lua(
        __ui.registerBackgroundShader("a", "src a")
        __ui.registerBackgroundShader("b", "src b", 640)
        __ui.registerBackgroundShader("c", "src c", nil, 400.9)
        __ui.registerBackgroundShader("d", "src d", -5, 1e20)
        __ui.registerBackgroundShader("lonely")
        __ui.registerBackgroundShader({ __asset_ref = true, identity = "shaders/waves.wgsl" })
        __ui.setShaderUniforms("a", { scroll = "0.5", speed = true, [3] = 9, velocity = 2 })
        __ui.setShaderUniforms("a", 7)
        __ui.setShaderUniforms("a")
        return true
    )lua");
    auto commands = take_ui_commands();
    // Nine calls give six commands. The shader without a source and the one given as an asset
    // reference queue nothing, and of the last two uniform calls only one does.
    ASSERT_EQ(commands.size(), 6u);
    struct Size {
        const char* name;
        std::uint32_t width, height;
    };
    // Leaving a size out gives the default, 1280 by 720, but an explicit nil before a given height
    // gives width 0. Fractions are cut (400.9 to 400), negative sizes become 0, and 1e20 is
    // clamped to the largest 32-bit value.
    const Size sizes[] = {{"a", 1280, 720}, {"b", 640, 720}, {"c", 0, 400}, {"d", 0, 4294967295u}};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(commands[i].kind, UiCommandKind::RegisterBackgroundShader);
        EXPECT_EQ(commands[i].target, sizes[i].name);
        const nlohmann::json& v = commands[i].value->get();
        EXPECT_EQ(v.at("source"), std::string("src ") + sizes[i].name);
        EXPECT_EQ(v.at("width"), sizes[i].width) << sizes[i].name;
        EXPECT_EQ(v.at("height"), sizes[i].height) << sizes[i].name;
    }
    EXPECT_EQ(commands[4].kind, UiCommandKind::SetShaderUniforms);
    // A numeric string is converted, a boolean becomes 0 instead of being dropped, and the entry
    // with the numeric key 3 is left out because uniforms are addressed by name.
    EXPECT_EQ(commands[4].value->get(),
              (nlohmann::json{{"scroll", 0.5f}, {"speed", 0.0f}, {"velocity", 2.0f}}));
    EXPECT_EQ(commands[5].value->get(), nlohmann::json::object());
}

TEST_F(UiDecode, WindowCapturesAreQueuedWithTheirSizesAndNumberedHandles) {
    ASSERT_TRUE(register_all_globals(*vm_));
    (void)take_capture_window_requests();
    std::vector<std::string> warnings;
    // Collects only this function's warnings. It refers to a local vector, so it is taken off
    // again right after the chunk.
    log::set_log_record_hook([&](const log::LogEntry& e) {
        if (e.level == "WARN" && e.message.starts_with("[ui.captureWindow]"))
            warnings.push_back(e.message);
    });
    // The first capture uses defaults, the next three vary the options, and the fifth passes a
    // number as the screen and a string in place of the options. The last three have unusable
    // arguments and must return nil.
    eval(R"lua(
        local first = __ui.captureWindow("hud", "inventory")
        local out = { first.rtHandle, first.texturePath }
        __ui.captureWindow("hud", "w", { width = 0.5, height = 20000 })
        __ui.captureWindow("hud", "w", { width = 1000.9 })
        __ui.captureWindow("hud", "w", { width = 0 / 0, height = math.huge })
        __ui.captureWindow(7, "w", "not options")
        out[3] = __ui.captureWindow("hud") == nil
        out[4] = __ui.captureWindow({}, "w") == nil
        out[5] = __ui.captureWindow("hud", true) == nil
        return out
    )lua");
    log::set_log_record_hook({});
    const int out = lua_gettop(L);
    lua_rawgeti(L, out, 1);
    const std::string handle = lua_tostring(L, -1);
    lua_rawgeti(L, out, 2);
    // The texture path is derived from the handle, so a script can refer to the image before the
    // capture has been carried out.
    EXPECT_EQ(std::string(lua_tostring(L, -1)), "/runtime/render_surfaces/" + handle + ".png");
    for (int i = 3; i <= 5; ++i) {
        lua_rawgeti(L, out, i);
        EXPECT_TRUE(lua_toboolean(L, -1)) << i;
    }
    ASSERT_TRUE(handle.starts_with("__capture_uiwin_"));
    // The prefix is 16 characters long, so the number starts at offset 16. It is read back instead
    // of assumed, because captures made earlier in the same process may have moved the counter on.
    const std::uint64_t first = std::stoull(handle.substr(16));
    EXPECT_GE(first, 1u);
    // Only the call with too few arguments is worth a warning; a name of the wrong type gives nil
    // silently.
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0], "[ui.captureWindow] requires (screen, window[, opts]); got 1 args");

    const auto requests = take_capture_window_requests();
    ASSERT_EQ(requests.size(), 5u);
    struct Expected {
        const char* screen;
        const char* window;
        std::uint32_t width, height;
    };
    // Defaults are 600 by 400. A width of 0.5, NaN and infinity each fall back to the default,
    // 20000 is capped at 8192 and 1000.9 is cut to 1000. Options that are not a table are ignored,
    // and the number 7 becomes the screen name "7".
    const Expected expected[] = {{"hud", "inventory", 600, 400},
                                 {"hud", "w", 600, 8192},
                                 {"hud", "w", 1000, 400},
                                 {"hud", "w", 600, 400},
                                 {"7", "w", 600, 400}};
    for (std::size_t i = 0; i < requests.size(); ++i) {
        EXPECT_EQ(requests[i].screen, expected[i].screen) << i;
        EXPECT_EQ(requests[i].window, expected[i].window) << i;
        EXPECT_EQ(requests[i].width, expected[i].width) << i;
        EXPECT_EQ(requests[i].height, expected[i].height) << i;
        // Handles count up by one in call order, which ties each request to the handle its script
        // received.
        EXPECT_EQ(requests[i].handle, "__capture_uiwin_" + std::to_string(first + i)) << i;
    }
    EXPECT_TRUE(take_capture_window_requests().empty());
}

TEST_F(UiDecode, AScreenProxyRecordsResolutionsAndQueuesRasterizeRequests) {
    ASSERT_TRUE(register_all_globals(*vm_));
    (void)take_pending_mutations(script_host(L));
    std::vector<std::string> warnings;
    log::set_log_record_hook([&](const log::LogEntry& e) {
        if (e.level == "WARN" && e.message.starts_with("screen.")) warnings.push_back(e.message);
    });
    // `p._name` is overwritten on purpose before the proxy is used: its methods must go on working
    // for "hud". They are also called with both ":" and ".", so a leading self argument has to be
    // accepted and also not required.
    eval(R"lua(
        local never = __ui.screen("never_registered")
        local p = __ui.screen("hud")
        p._name = "renamed"
        p:setResolution(800, 600)
        __ui.screen("dot").setResolution(800, 600)
        __ui.screen("big").setResolution(-5, 1e12)
        __ui.screen("nan").setResolution(0 / 0, 7.9)
        __ui.screen("one").setResolution(800)
        p:rasterize("rt_a")
        p:rasterize({ guid = "rt_b" }, "win", 1.5)
        p.rasterize("rt_c", -1, 2, "rt_c", "first", "second")
        p:rasterize("rt_d", -0.0, { origin = { 10, 20 }, clear = false }, { origin = { 1 / 0, 5 } })
        p:rasterize(nil)
        p:rasterize({ guid = 4 })
        return { never ~= nil and never._name, __ui.screen({}) == nil, __ui.screen(7)._name }
    )lua");
    log::set_log_record_hook({});
    const int out = lua_gettop(L);
    lua_rawgeti(L, out, 1);
    EXPECT_STREQ(lua_tostring(L, -1), "never_registered");
    lua_rawgeti(L, out, 2);
    EXPECT_TRUE(lua_toboolean(L, -1));
    lua_rawgeti(L, out, 3);
    EXPECT_STREQ(lua_tostring(L, -1), "7");

    using Size = std::optional<std::array<std::uint32_t, 2>>;
    // Recorded under the name the proxy was made for; the check for "renamed" below confirms that
    // the changed field had no effect.
    EXPECT_EQ(screen_resolution("hud"), (Size{{800, 600}}));
    EXPECT_EQ(screen_resolution("dot"), (Size{{800, 600}}));
    // Sizes are clamped to the 32-bit unsigned range: -5 gives 0 and 1e12 the maximum. NaN
    // likewise becomes 0, and 7.9 is cut to 7.
    EXPECT_EQ(screen_resolution("big"), (Size{{0, 4294967295u}}));
    EXPECT_EQ(screen_resolution("nan"), (Size{{0, 7}}));
    // With the height missing nothing is stored, not even the width, and the call is answered by
    // the first warning below.
    EXPECT_EQ(screen_resolution("one"), Size{});
    EXPECT_EQ(screen_resolution("renamed"), Size{});
    EXPECT_EQ(warnings, (std::vector<std::string>{
                            "screen.setResolution('one') expects (width, height) numbers",
                            "screen.rasterize('hud') expects a render-target handle (from "
                            "renderer.texture.create) or its guid",
                            "screen.rasterize('hud') expects a render-target handle (from "
                            "renderer.texture.create) or its guid"}));

    struct Expected {
        const char* target;
        const char* element;
        float scale, x, y;
        bool clear;
    };
    // Arguments after the target are told apart by type, and later ones win: for "rt_c" the scale
    // ends at 2 and the element at "second". For "rt_d" the two option tables merge: the infinite
    // x is ignored and 10 stays, y becomes 5, and `clear = false` holds because the second table
    // does not mention it.
    const Expected expected[] = {{"rt_a", "", 0, 0, 0, true},
                                 {"rt_b", "win", 1.5f, 0, 0, true},
                                 {"rt_c", "second", 2, 0, 0, true},
                                 {"rt_d", "", 0, 10, 5, false}};
    auto queued = take_pending_mutations(script_host(L));
    // The nil target and the handle whose guid is a number queue nothing; they account for the
    // last two warnings.
    ASSERT_EQ(queued.size(), std::size(expected));
    for (std::size_t i = 0; i < queued.size(); ++i) {
        const auto* request = queued[i].command.as<UiScreenRenderRequest>();
        ASSERT_NE(request, nullptr) << i;
        EXPECT_EQ(queued[i].command.kind(), 135u);
        EXPECT_EQ(request->screen, "hud") << i;
        EXPECT_EQ(request->target, expected[i].target) << i;
        EXPECT_EQ(request->element, expected[i].element) << i;
        EXPECT_EQ(request->scale, expected[i].scale) << i;
        EXPECT_EQ(request->origin_x, expected[i].x) << i;
        EXPECT_EQ(request->origin_y, expected[i].y) << i;
        EXPECT_EQ(request->clear, expected[i].clear) << i;
    }
}

TEST_F(UiDecode, StrictModeRejectsATreeWithAnErrorButKeepsItsFindings) {
    EXPECT_EQ(validation_mode_of("off"), ValidationMode::Off);
    // Mode names are matched by exact case, and an unknown one falls back to warning, so "Strict"
    // with a capital does not reject anything.
    EXPECT_EQ(validation_mode_of("Strict"), ValidationMode::Warn);
    // A misspelt type is no decode failure; it becomes a widget of unknown type, and judging it is
    // left to validation.
    auto tree = decode("return { type = 'lable' }");
    ASSERT_TRUE(tree);
    auto warned = validate_screen_tree(*tree, "bad", ValidationMode::Warn);
    EXPECT_TRUE(warned.accepted);
    ASSERT_FALSE(warned.issues.empty());
    auto strict = validate_screen_tree(*tree, "bad", ValidationMode::Strict);
    // Same tree and same finding as above: the mode alone decides whether the finding blocks the
    // screen.
    EXPECT_FALSE(strict.accepted);
    EXPECT_TRUE(validate_screen_tree(*tree, "bad", ValidationMode::Off).issues.empty());
    // Findings are filed by screen name, so this entry is removed before other tests look at them.
    forget_validation("bad");
}

TEST_F(UiDecode, SnapshotReadersAnswerFromTheLastPublishedFrame) {
    ASSERT_TRUE(register_all_globals(*vm_));
    // Snapshots are shared by the whole process, so a test that ran earlier may already have
    // published some. The state before the first frame can be checked only if none did.
    const bool before = ui_snapshots_published();
    if (!before) {
        // Before any frame: nothing laid out, a zero screen.
        eval(
            "local s = __ui.screenSize() return __ui.getLayoutInfo() == nil and s.width == 0 "
            "and s.height == 0");
        EXPECT_TRUE(lua_toboolean(L, -1));
    }
    UiSnapshots published;
    // Each layout holds the outer and then the content rectangle as min x, min y, max x, max y.
    // The outer one here is 20 by 20 with its centre at (20, 14); the content runs from (11, 5) to
    // (28, 22), centred at (19.5, 13.5).
    published.layout["panel"] = {{10, 4, 30, 24}, {11, 5, 28, 22}};
    published.layout["other"] = {{0, 0, 1, 1}, {0, 0, 1, 1}};
    published.area_positions["win"] = {5, 6};
    published.area_sizes["win"] = {300, 200};
    published.surface_size = {640, 360};
    published.dock_layouts["dock"] = R"({"root":1})";
    published.responses[""] = {};
    WidgetResponseSnapshot slider;
    slider.value = 0.25;
    slider.hovered = true;
    published.responses["slider"] = slider;
    WidgetResponseSnapshot check;
    check.value = 0.0;
    // When the boolean flag is set, the numeric value reaches the script as a boolean: 0.0 is read
    // as false, not as 0.
    check.boolean = true;
    check.clicked = true;
    published.responses["check"] = check;
    WidgetResponseSnapshot name;
    name.value = std::string("Ada");
    published.responses["name"] = name;
    published.responses["plain"] = {};
    published.focused_widget = "name";
    publish_ui_snapshots(published);

    // Calling getLayoutInfo with a number instead of a widget id returns the table of all layouts,
    // which is why `count` comes out as 2. The results are joined into one string so that a single
    // comparison covers the readers together.
    eval(R"lua(
        local r = __ui.getLayoutInfo("panel")
        local all = __ui.getLayoutInfo(42)
        local count = 0
        for _ in pairs(all) do count += 1 end
        local pos, size = __ui.getAreaPos("win"), __ui.getAreaSize("win")
        local s = __ui.screenSize()
        local slider, check, name = __ui.response("slider"), __ui.response("check"),
            __ui.response("name")
        return table.concat({
            r.x, r.y, r.w, r.h, r.centerX, r.centerY, r.contentMinX, r.contentMaxY,
            r.contentCenterX, r.contentCenterY, count, tostring(__ui.getLayoutInfo("none")),
            pos.x, pos.y, size.w, size.h, tostring(__ui.getAreaPos("none")), s.width, s.height,
            __ui.getDockLayout("dock"), tostring(__ui.getDockLayout("none")),
            tostring(__ui.response("")), tostring(__ui.response("missing")),
            tostring(slider.value), tostring(slider.hovered), tostring(slider.clicked),
            tostring(check.value), tostring(check.clicked), name.value,
            tostring(__ui.response("plain").value), __ui.focusedWidget(),
        }, " ")
    )lua");
    EXPECT_STREQ(lua_tostring(L, -1),
                 "10 4 20 20 20 14 11 22 19.5 13.5 2 nil 5 6 300 200 nil 640 360 "
                 "{\"root\":1} nil nil nil 0.25 true false false true Ada nil name");

    // An empty id means that nothing has the focus, and the script sees nil instead of an empty
    // string.
    published.focused_widget = std::string();
    publish_ui_snapshots(published);
    eval("return __ui.focusedWidget() == nil");
    EXPECT_TRUE(lua_toboolean(L, -1));
    // Replaces the data with an empty frame, so that later tests in this process do not find these
    // widgets.
    publish_ui_snapshots({});
}

// ---- canvas drawing lists: what is built, what is dropped, and the one line each problem logs
class CanvasDecode : public UiDecode {
  protected:
    // Adds a collector for canvas warnings to the decode fixture. The base set-up runs first
    // because it creates the VM. The hook is locked because the last test decodes on another
    // thread, so records can arrive from there.
    void SetUp() override {
        UiDecode::SetUp();
        log::set_log_record_hook([this](const log::LogEntry& e) {
            std::lock_guard<std::mutex> g(lock_);
            if (e.level == "WARN" && e.message.starts_with("[ui.canvas] "))
                warnings_.push_back(e.message);
        });
    }
    void TearDown() override {
        // The hook captures `this`, so it is removed before anything in the fixture is torn down.
        log::set_log_record_hook({});
        UiDecode::TearDown();
    }

    // Decodes the list `source` returns; the stack is as it was afterwards.
    std::optional<std::vector<up::CanvasCommand>> decode(const std::string& source,
                                                         std::uint32_t depth = 1) {
        // Hides the base class's `decode`: here the list itself is the only value on the stack,
        // without a screen name below it.
        lua_settop(L, 0);
        eval(source);
        auto out = decode_canvas_commands(L, depth);
        EXPECT_EQ(lua_gettop(L), 1);
        return out;
    }
    std::vector<std::string> warnings() {
        std::lock_guard<std::mutex> g(lock_);
        // Returns the collected lines and leaves the list empty, so each check sees only what was
        // logged since the last.
        return std::exchange(warnings_, {});
    }

    std::mutex lock_;
    std::vector<std::string> warnings_;
};

TEST_F(CanvasDecode, EveryKindWithItsFieldsAndPointForms) {
    auto list = decode(R"lua(return {
        { kind = "line", a = { 0, "50%" }, b = { "100%", 10 }, color = "#fff", width = 2 },
        { kind = "bezier", p0 = {0, 0}, p1 = {1, 1}, p2 = {2, 2}, p3 = {3, 3}, color = "red" },
        { kind = "polyline", points = { {0, 0}, "skip", {5, 5} }, color = "#000" },
        { kind = "rect", min = {0, 0}, max = {10, 10}, fill = "#111", rounding = 2.5 },
        { kind = "circle", center = {" 25 %", "+5%"}, radius = 20, stroke = "#222" },
        { kind = "text", pos = {1, 2}, text = "hi\0there", color = "#333", align = "center" },
        { kind = "polygon", points = { {0, 0}, {1, 0}, {0, 1} }, fill = "#444" },
        { kind = "gradientPolyline", points = { {0, 0}, {9, 9} }, colors = { "#000", 7, "#fff" } },
    })lua");
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 8u);
    const auto& line = std::get<up::canvas::Line>((*list)[0]);
    // A string ending in "%" gives a relative coordinate and a number gives pixels; the two can be
    // mixed within one point.
    EXPECT_EQ(line.a.y, up::CanvasCoord::percent(50));
    EXPECT_EQ(line.b.x, up::CanvasCoord::percent(100));
    EXPECT_EQ(line.b.y, up::CanvasCoord::px(10));
    EXPECT_EQ(line.width, 2.0f);
    EXPECT_FALSE(std::get<up::canvas::Bezier>((*list)[1]).width);  // absent stays absent
    // The string between the points is skipped, and the two valid points still make a line.
    EXPECT_EQ(std::get<up::canvas::Polyline>((*list)[2]).points.size(), 2u);
    const auto& rect = std::get<up::canvas::Rect>((*list)[3]);
    EXPECT_EQ(rect.rounding, 2.5f);
    EXPECT_FALSE(rect.stroke);
    const auto& circle = std::get<up::canvas::Circle>((*list)[4]);
    // Spaces around the number and a leading plus sign are accepted, so " 25 %" reads as 25 and
    // "+5%" as 5.
    EXPECT_EQ(circle.center.x, up::CanvasCoord::percent(25));
    EXPECT_EQ(circle.center.y, up::CanvasCoord::percent(5));
    const auto& text = std::get<up::canvas::Text>((*list)[5]);
    EXPECT_EQ(text.text, "hi");  // up to the first NUL
    EXPECT_EQ(text.align, "center");
    EXPECT_FALSE(text.font_size);
    // The 7 is not a colour and is dropped, which leaves two colours for two points.
    EXPECT_EQ(std::get<up::canvas::GradientPolyline>((*list)[7]).colors,
              (std::vector<std::string>{"#000", "#fff"}));
    EXPECT_TRUE(warnings().empty());
}

TEST_F(CanvasDecode, PointsThatAreNoPercentageArePixelZeroAndShortOnesNoPoint) {
    auto list = decode(R"lua(return {
        { kind = "line", a = { "50", 20 }, b = { "", "x%" }, color = "#fff" },
        { kind = "line", a = { 1 }, b = { 1, 2 }, color = "#fff" },
        { kind = "line", a = { "nan%", "\255%" }, b = { 1, 2 }, color = "#fff" },
    })lua");
    ASSERT_TRUE(list);
    // Only the middle line is lost, because its `a` has a single component and so is no point at
    // all.
    ASSERT_EQ(list->size(), 2u);
    const auto& first = std::get<up::canvas::Line>((*list)[0]);
    // "50" lacks the percent sign and is not read as a number of pixels either; it becomes pixel
    // 0. The valid y of the same point is kept.
    EXPECT_EQ(first.a.x, up::CanvasCoord::px(0));
    EXPECT_EQ(first.a.y, up::CanvasCoord::px(20));
    EXPECT_EQ(first.b.x, up::CanvasCoord::px(0));
    EXPECT_EQ(first.b.y, up::CanvasCoord::px(0));
    const auto& third = std::get<up::canvas::Line>((*list)[1]);
    // "nan%" ends in a percent sign but holds no usable number, and the other string is not valid
    // UTF-8. Both count as pixel 0 and the line is still drawn.
    EXPECT_EQ(third.a.x, up::CanvasCoord::px(0));
    EXPECT_EQ(third.a.y, up::CanvasCoord::px(0));
    // The one-component point is present, so only the skip line names element 2.
    EXPECT_EQ(warnings(), (std::vector<std::string>{
                              "[ui.canvas] commands[2]: skipped \u2014 a field is present but "
                              "does not hold the shape its kind expects"}));
}

TEST_F(CanvasDecode, BadElementsAreDroppedEachWithItsMessageOnce) {
    const std::string script = R"lua(return {
        5,
        { kind = "line", a = {0, 0}, b = {1, 1} },
        { kind = "line", a = {0, 0}, b = {1, 1}, color = "#fff", colour = "#000" },
        { kind = "circle", center = {0, 0}, fill = "#fff", radius = "big" },
        { kind = "blob" },
        { color = "#fff" },
        { kind = "polygon", points = { "a", "b", "c" }, fill = "#fff" },
        { kind = "gradientPolyline", points = { {0,0}, {1,1}, {2,2} }, colors = { "#000", "#fff" } },
    })lua";
    auto list = decode(script);
    ASSERT_TRUE(list);
    // An unknown extra field only causes a warning, whereas a missing or misshapen required one
    // costs the whole command.
    ASSERT_EQ(list->size(), 1u);  // the line with the extra field
    const std::string kinds =
        "line, bezier, polyline, rect, circle, text, polygon, gradientPolyline";
    const std::string skipped =
        ": skipped \u2014 a field is present but does not hold the shape its kind expects";
    // Messages number the elements from 1, as Lua does. Element 7 has three entries but no usable
    // point, and element 8 has three points for two colours; both are reported with the general
    // shape message.
    EXPECT_EQ(
        warnings(),
        (std::vector<std::string>{
            "[ui.canvas] commands[1]: expected a table with a `kind` field",
            "[ui.canvas] commands[2]: 'line' command is missing required field 'color' (CSS "
            "color \u2014 `#rgb` / `#rrggbb` / `#rrggbbaa` (alpha LAST) / `rgba(r, g, b, a)` / a "
            "named color.)",
            "[ui.canvas] commands[3]: 'line' command has no field 'colour' \u2014 it accepts a, b, "
            "color, width?",
            "[ui.canvas] commands[4]" + skipped,
            "[ui.canvas] commands[5]: unknown command kind 'blob' \u2014 expected one of " + kinds,
            "[ui.canvas] commands[6]: a command has no `kind` \u2014 expected one of " + kinds,
            "[ui.canvas] commands[7]" + skipped,
            "[ui.canvas] commands[8]" + skipped,
        }));
    // The same broken list again, as a second registration would send it: nothing new.
    ASSERT_TRUE(decode(script));
    EXPECT_TRUE(warnings().empty());
}

TEST_F(CanvasDecode, EmptyListsNonTablesAndDepthAndThePropReader) {
    // An empty list is a valid result and must be kept apart from "no list", which a string or too
    // great a depth gives below.
    auto empty = decode("return {}");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
    EXPECT_FALSE(decode("return 'lines'"));
    // One level past the widget depth limit the list is refused without being read, and without a
    // warning.
    EXPECT_FALSE(decode("return {}", max_widget_depth + 1));
    EXPECT_TRUE(warnings().empty());

    // "commands" belongs to canvases; "paint" to any widget.
    lua_settop(L, 0);
    const std::string source = R"lua(return {
        commands = { { kind = "circle", center = {1, 1}, radius = 3, fill = "#fff" } },
        paint = { { kind = "line", a = {0, 0}, b = {1, 1}, color = "#fff" } } })lua";
    eval(source);
    // The same table is read twice, once for each widget type, so any difference comes from the
    // type alone.
    up::WidgetProps canvas, label;
    read_widget_props(L, 1, canvas, up::WidgetKind::from_type_string("canvas"), 1);
    read_widget_props(L, 1, label, up::WidgetKind::from_type_string("label"), 1);
    ASSERT_TRUE(up::widget_prop_table(canvas, "commands"));
    EXPECT_EQ(up::widget_prop_table(canvas, "commands")->commands.size(), 1u);
    ASSERT_TRUE(up::widget_prop_table(canvas, "paint"));
    EXPECT_FALSE(up::widget_prop_table(label, "commands"));
    EXPECT_TRUE(up::widget_prop_table(label, "paint"));
}

TEST_F(CanvasDecode, LongListsStopAtTheNodeLimitAndTheirProblemsAtALoggedCap) {
    // A fresh thread starts with no problems reported, and leaves this thread's set as it was.
    std::optional<std::vector<up::CanvasCommand>> good, bad;
    // The lambda uses the fixture's VM from the new thread. That works because this thread does
    // nothing but wait in join(), so the VM is never used by two threads at once. On the main
    // thread a message already reported by an earlier test would be left out and the count below
    // would change.
    std::thread([&] {
        good = decode("local c = {} for i = 1, " + std::to_string(max_widget_nodes + 5) +
                      " do c[i] = { kind = 'circle', center = {1, 1}, radius = 1, fill = '#fff' } "
                      "end return c");
        bad = decode("local c = {} for i = 1, 5000 do c[i] = i end return c");
    }).join();
    ASSERT_TRUE(good && bad);
    // Five elements more than the limit are offered; the surplus is dropped and the list is still
    // returned.
    EXPECT_EQ(good->size(), max_widget_nodes);
    EXPECT_TRUE(bad->empty());
    const auto logged = warnings();
    // The long list uses up one of the 1024 reports with its length notice, so 1023 of the 5000
    // bad elements are logged. The closing notice brings the total to 1025.
    ASSERT_EQ(logged.size(), 1025u);  // the cap's worth of problems, then one closing notice
    EXPECT_EQ(logged[0],
              "[ui.canvas] commands: 100005 elements; only the first 100000 are painted");
    EXPECT_EQ(logged[1], "[ui.canvas] commands[1]: expected a table with a `kind` field");
    EXPECT_EQ(logged.back(),
              "[ui.canvas] 1024 canvas problems reported; further ones are not logged");
}

}  // namespace
}  // namespace vorn::scripting::ui
