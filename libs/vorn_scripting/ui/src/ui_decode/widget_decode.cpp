// Luau widget tables into widget trees. Script data is outside input: the recursion is bounded
// by the depth limit (a table that contains itself stops there), the whole decode by the node
// budget, every string is cut to a fixed size, and nothing here raises a Luau error.

#include "vorn_scripting/ui/ui_decode.hpp"

#include "lua_fields.hpp"
#include "vorn_scripting/cstr.hpp"

#include <luau/api.hpp>
#include <vorn_log/log.hpp>
#include <vorn_ui_protocol/shapes.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <iterator>
#include <limits>
#include <span>

namespace vorn::scripting::ui {

namespace up = ui_protocol;

namespace {

thread_local std::vector<up::ValidationIssue> t_decode_issues;

std::optional<std::string> string_at(lua_State* L, int index) {
    if (lua_type(L, index) != LUA_TSTRING) return std::nullopt;
    size_t len = 0;
    const char* s = lua_tolstring(L, index, &len);
    return capped_ui_text(std::string_view(s, len));
}

void push_issue(std::string_view screen, const std::vector<std::uint32_t>& path, std::string code,
                std::string message, std::string widget_id = {}, std::string widget_type = {}) {
    up::ValidationIssue issue;
    issue.screen = std::string(screen);
    issue.widget_id = std::move(widget_id);
    issue.widget_path = format_widget_path(path);
    issue.widget_type = std::move(widget_type);
    issue.message = std::move(message);
    issue.code = std::move(code);
    issue.severity = up::ValidationSeverity::Error;
    t_decode_issues.push_back(std::move(issue));
}

// The keys every widget table is asked for. They are pushed once per decode and looked up
// from the stack: naming a field by its C text makes Luau hash and find the string again on
// every widget.
enum class Key : std::uint8_t {
    Type,
    Id,
    Classes,
    Class,
    Style,
    Props,
    Anchor,
    Children,
    Pos,
    Movable,
    Resizable,
    Margin,
    Count,
};
constexpr const char* kKeyNames[] = {"type",  "id",      "classes",   "class",
                                     "style", "props",   "anchor",    "children",
                                     "pos",   "movable", "resizable", "margin"};
static_assert(std::size(kKeyNames) == std::size_t(Key::Count));

struct DecodeContext {
    lua_State* L;
    std::string_view screen;
    std::vector<std::uint32_t> path;
    std::uint32_t nodes = 0;
    bool depth_reported = false, text_reported = false;
    int keys = 0;  // stack index of the first pushed key, in the order of `Key`

    // table[key] onto the stack, through the table's metamethods as lua_getfield would.
    void get(int table, Key key) const {
        lua_pushvalue(L, keys + int(key));
        lua_gettable(L, table);
    }
    std::optional<std::string> string_field(int table, Key key) const {
        get(table, key);
        auto text = string_at(L, -1);
        lua_pop(L, 1);
        return text;
    }
};

std::span<const Key> placement_keys(up::WidgetKindTag tag) {
    static constexpr Key window[] = {Key::Pos, Key::Movable, Key::Resizable};
    static constexpr Key panel[] = {Key::Pos};
    static constexpr Key anchor[] = {Key::Anchor, Key::Margin};
    switch (tag) {
        case up::WidgetKindTag::Window:
        case up::WidgetKindTag::Area:
            return window;
        case up::WidgetKindTag::TopPanel:
        case up::WidgetKindTag::BottomPanel:
        case up::WidgetKindTag::LeftPanel:
        case up::WidgetKindTag::RightPanel:
        case up::WidgetKindTag::CentralPanel:
            return panel;
        case up::WidgetKindTag::Anchor:
            return anchor;
        default:
            return {};
    }
}

// From the values of "classes" and then "class" at `slots`: the first that is a list or a text.
void read_classes(lua_State* L, int slots, std::vector<std::string>& classes) {
    for (WidgetFieldSlot key : {WidgetFieldSlot::Classes, WidgetFieldSlot::Class}) {
        lua_pushvalue(L, slots + int(key));
        const int type = lua_type(L, -1);
        if (type == LUA_TTABLE) {
            const int list = lua_gettop(L);
            const int n = lua_objlen(L, list);
            for (int i = 1; i <= n; ++i) {
                lua_rawgeti(L, list, i);
                if (lua_type(L, -1) == LUA_TSTRING) {
                    size_t len = 0;
                    const char* s = lua_tolstring(L, -1, &len);
                    if (charge_ui_text(len))
                        classes.push_back(engine_string_from_luau_bytes({s, len}));
                }
                lua_pop(L, 1);
            }
            lua_pop(L, 1);
            return;
        }
        if (type == LUA_TSTRING) {
            size_t len = 0;
            const char* s = lua_tolstring(L, -1, &len);
            const std::string text =
                charge_ui_text(len) ? engine_string_from_luau_bytes({s, len}) : std::string();
            for (std::string_view word : up::split_style_words(text))
                classes.emplace_back(word);
            lua_pop(L, 1);
            return;
        }
        lua_pop(L, 1);
    }
}

void note_anchor(const std::string& text, up::Widget& w) {
    auto parsed = up::parse_anchor_position(text);
    if (std::holds_alternative<std::string>(parsed)) w.raw_anchor_str = text;
}

// Decodes into `w` where it will stay (a widget is too big to move about cheaply): a fresh
// widget, or one an earlier decode left, whose storage is written over. Nothing on success,
// else why the widget has to go.
const char* decode_widget(DecodeContext& c, int index, std::uint32_t depth, up::Widget& w);

// Children from a list table at `list`, positions from `first`, into `out` from entry `used`
// on: over the widgets an earlier decode left there, then appended. The count of entries used.
std::size_t decode_children(DecodeContext& c, int list, std::uint32_t depth, std::uint32_t first,
                            std::size_t used, std::vector<up::Widget>& out) {
    lua_State* L = c.L;
    const int n = lua_objlen(L, list);
    // Room for the children at once (no more than the node budget has left), rather than moving
    // the ones decoded so far each time the list grows.
    if (n > 0 && c.nodes < max_widget_nodes)
        out.reserve(used + std::min<std::size_t>(std::size_t(n), max_widget_nodes - c.nodes));
    for (int i = 1; i <= n; ++i) {
        lua_rawgeti(L, list, i);
        if (lua_type(L, -1) == LUA_TTABLE) {
            c.path.push_back(first + static_cast<std::uint32_t>(i - 1));
            up::Widget& child = used < out.size() ? out[used] : out.emplace_back();
            const char* failed = decode_widget(c, lua_gettop(L), depth + 1, child);
            c.path.pop_back();
            // A widget that has to go leaves its entry to the next child.
            if (!failed) ++used;
        }
        lua_pop(L, 1);
    }
    return used;
}

const char* decode_widget(DecodeContext& c, int index, std::uint32_t depth, up::Widget& w) {
    lua_State* L = c.L;
    if (depth > max_widget_depth) {
        // Once per decode, like the node budget's issue below.
        if (!std::exchange(c.depth_reported, true))
            push_issue(c.screen, c.path, "decode-recursion-depth-exceeded",
                       fmt::format("widget tree decode exceeded MAX_WIDGET_DEPTH ({}); cyclic "
                                   "ui.defineWidget builder?",
                                   max_widget_depth));
        return "widget tree max depth exceeded";
    }
    if (++c.nodes > max_widget_nodes) {
        // Reported once: a table shared many times over keeps failing visits coming, and an
        // issue for each would make the decode's work and the log unbounded.
        if (c.nodes == max_widget_nodes + 1)
            push_issue(c.screen, c.path, "decode-node-budget-exceeded",
                       fmt::format("widget tree decode exceeded MAX_WIDGET_NODES ({}); tree has "
                                   "too many nodes to render",
                                   max_widget_nodes));
        c.nodes = max_widget_nodes + 2;  // stays over the budget without wrapping
        return "widget tree max nodes exceeded";
    }
    if (ui_text_budget_spent()) {
        // The node whose text ran out is kept with what it got; the nodes after it are dropped,
        // as past the node budget.
        if (!std::exchange(c.text_reported, true))
            push_issue(c.screen, c.path, "decode-text-budget-exceeded",
                       fmt::format("widget tree decode exceeded MAX_UI_TEXT_BYTES ({}); the "
                                   "tree hands over too much text (a big string shared by "
                                   "many widgets?)",
                                   max_ui_text_bytes_per_decode));
        return "widget tree text budget exceeded";
    }
    if (!lua_checkstack(L, widget_field_slot_count + 8))
        return "lua stack overflow while decoding widget tree";
    index = lua_absindex(L, index);
    if (lua_type(L, index) != LUA_TTABLE) return "widget must be a table";

    // Whatever an earlier decode left in `w` goes; the room it took stays for this one.
    w.id.clear();
    w.classes.clear();
    w.inline_style.properties.clear();
    w.inline_style.states.clear();
    w.inline_style.transition.reset();
    w.inline_style.animation.reset();
    w.props.values.clear();
    w.raw_type_str.reset();
    w.mismatched_top_level_keys.clear();
    w.raw_anchor_str.reset();
    const std::string type = c.string_field(index, Key::Type).value_or("vertical");
    w.widget_type = up::WidgetKind::from_type_string(type);
    if (w.widget_type.is_custom()) w.raw_type_str = type;

    // The fields beside the properties go to stack slots. A plain table hands them over in the
    // walk that reads its properties; one with a metatable is asked for each, so that its
    // `__index` answers as it would for any field. The properties of the table itself win over
    // those of its "props" table.
    const int slots = lua_gettop(L) + 1;
    for (int i = 0; i < widget_field_slot_count; ++i)
        lua_pushnil(L);
    const auto slot = [&](WidgetFieldSlot key) { return slots + int(key); };
    if (lua_getmetatable(L, index)) {
        lua_pop(L, 1);
        constexpr std::pair<WidgetFieldSlot, Key> asked[] = {
            {WidgetFieldSlot::Id, Key::Id},
            {WidgetFieldSlot::Classes, Key::Classes},
            {WidgetFieldSlot::Class, Key::Class},
            {WidgetFieldSlot::Style, Key::Style},
            {WidgetFieldSlot::Props, Key::Props},
            {WidgetFieldSlot::Anchor, Key::Anchor},
            {WidgetFieldSlot::Children, Key::Children}};
        for (auto [to, key] : asked) {
            c.get(index, key);
            lua_replace(L, slot(to));
        }
        read_widget_props(L, index, w.props, w.widget_type, depth + 1);
    } else {
        read_widget_props(L, index, w.props, w.widget_type, depth + 1, slots);
    }

    const std::optional<std::string> own_id = string_at(L, slot(WidgetFieldSlot::Id));
    if (own_id) {
        w.id = *own_id;
    } else {
        // "screen/type@0.2.1" (or "@root"), built in place: every unnamed widget of every
        // decode gets one.
        std::string& id = w.id;
        id.reserve(c.screen.size() + type.size() + 2 + 4 * std::max<std::size_t>(c.path.size(), 1));
        id.append(c.screen).append(1, '/').append(type).append(1, '@');
        if (c.path.empty()) id += "root";
        for (std::size_t i = 0; i < c.path.size(); ++i) {
            if (i) id += '.';
            char digits[16];
            const auto end = std::to_chars(digits, digits + sizeof digits, c.path[i]).ptr;
            id.append(digits, end);
        }
    }
    read_classes(L, slots, w.classes);

    if (lua_type(L, slot(WidgetFieldSlot::Style)) == LUA_TTABLE)
        decode_style(L, slot(WidgetFieldSlot::Style), w.inline_style, 0);

    if (const int props = slot(WidgetFieldSlot::Props); lua_type(L, props) == LUA_TTABLE) {
        if (!own_id)
            if (auto id = c.string_field(props, Key::Id)) w.id = *id;
        for (Key key : placement_keys(w.widget_type.tag)) {
            c.get(props, key);
            if (!lua_isnil(L, -1)) w.mismatched_top_level_keys.emplace_back(kKeyNames[int(key)]);
            lua_pop(L, 1);
        }
        if (auto anchor = c.string_field(props, Key::Anchor)) note_anchor(*anchor, w);
        up::WidgetProps nested;
        read_widget_props(L, props, nested, w.widget_type, depth + 1);
        for (auto& [key, value] : nested.values)
            w.props.values.try_emplace(key, std::move(value));
    }
    if (auto anchor = string_at(L, slot(WidgetFieldSlot::Anchor))) note_anchor(*anchor, w);

    std::size_t children = 0;
    if (lua_type(L, slot(WidgetFieldSlot::Children)) == LUA_TTABLE)
        children = decode_children(c, slot(WidgetFieldSlot::Children), depth, 0, 0, w.children);
    if (lua_objlen(L, index) > 0)
        children = decode_children(c, index, depth, static_cast<std::uint32_t>(children), children,
                                   w.children);
    w.children.erase(w.children.begin() + std::ptrdiff_t(children), w.children.end());
    lua_settop(L, slots - 1);
    return nullptr;
}

void collect_ids(const up::Widget& w, std::vector<std::string>& out) {
    if (!w.id.empty()) out.push_back(w.id);
    for (const auto& child : w.children)
        collect_ids(child, out);
}

void record_owners(const up::Widget& w, const std::string& owner,
                   std::unordered_map<std::string, std::string>& owners) {
    for (const char* key : {"onClick", "onChange", "onClose"}) {
        auto it = w.props.values.find(key);
        if (it == w.props.values.end()) continue;
        if (const auto* id = std::get_if<std::string>(&it->second); id && !id->empty())
            owners[*id] = owner;
    }
    for (const auto& child : w.children)
        record_owners(child, owner, owners);
}

}  // namespace

std::string format_widget_path(const std::vector<std::uint32_t>& path) {
    std::string out = "root";
    for (std::uint32_t i : path)
        out += fmt::format(".children[{}]", i);
    return out;
}

namespace {

struct ProtectedDecode {
    std::string_view screen;
    up::WidgetTree& into;
    std::optional<Result<up::WidgetTree>> result;
};

// Runs inside a protected call: the job at 1, the tree's table at 2.
int decode_in_protected_call(lua_State* L) {
    auto* job = static_cast<ProtectedDecode*>(lua_touserdata(L, 1));
    StyleBudgetScope budget;
    DecodeContext c{L, job->screen, {}, 0};
    if (!lua_checkstack(L, int(Key::Count) + 8))
        luaL_error(L, "lua stack overflow while decoding widget tree");
    c.keys = lua_gettop(L) + 1;
    for (const char* name : kKeyNames)
        lua_pushstring(L, name);
    if (const char* failed = decode_widget(c, 2, 0, job->into.root))
        job->result.emplace(make_error(failed));
    else
        job->result.emplace(std::move(job->into));
    return 0;
}

}  // namespace

// Reading a field runs the script's `__index` metamethods, which can raise (a looped chain, a
// function that errors): that ends the decode as a failure, never as an error in the script
// that registered the screen, and the findings of the unfinished decode are dropped.
Result<up::WidgetTree> decode_widget_tree(lua_State* L, int index, std::string_view screen) {
    return decode_widget_tree(L, index, screen, up::WidgetTree{});
}

Result<up::WidgetTree> decode_widget_tree(lua_State* L, int index, std::string_view screen,
                                          up::WidgetTree&& reuse) {
    if (!lua_checkstack(L, 32)) return make_error("lua stack overflow while decoding widget tree");
    const int top = lua_gettop(L);
    const std::size_t issues_before = t_decode_issues.size();
    index = lua_absindex(L, index);
    ProtectedDecode job{screen, reuse, std::nullopt};
    lua_pushcfunction(L, decode_in_protected_call, "decode_widget_tree");
    lua_pushlightuserdata(L, &job);
    lua_pushvalue(L, index);
    const int status = lua_pcall(L, 2, 0, 0);
    if (status != 0 || !job.result) {
        std::string message = lua_type(L, -1) == LUA_TSTRING ? lua_tostring(L, -1) : "error";
        lua_settop(L, top);
        t_decode_issues.resize(std::min(issues_before, t_decode_issues.size()));
        VORN_WARN("[LuaUI] screen '{}': the widget table could not be read: {}", screen, message);
        return make_error("the widget table could not be read: " + message);
    }
    lua_settop(L, top);
    return std::move(*job.result);
}

std::vector<up::ValidationIssue> take_decode_issues() {
    return std::exchange(t_decode_issues, {});
}

std::vector<std::string> collect_widget_ids(const up::WidgetTree& tree) {
    std::vector<std::string> out;
    collect_ids(tree.root, out);
    return out;
}

void record_callback_owners(const up::WidgetTree& tree, const std::string& owner,
                            std::unordered_map<std::string, std::string>& owners) {
    record_owners(tree.root, owner, owners);
}

}  // namespace vorn::scripting::ui
