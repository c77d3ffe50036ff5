// The dock layout document. The only file of the library that sees the JSON library.
#include <charconv>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "gui/dock.hpp"

namespace gui {
namespace {

using json = nlohmann::ordered_json;

// Floats written in their shortest form that reads back to the same float.
json number(float v) {
    // JSON has no NaN or infinity, and the library would write either as null, which read_number
    // refuses. Writing 0 instead keeps the document readable.
    if (!std::isfinite(v)) v = 0;
    // The shortest form of a float, such as -1.1754944e-38, is far below 32 characters. That
    // leaves room for the terminator, which to_chars does not write and strtod needs.
    char buf[32];
    auto res = std::to_chars(buf, buf + sizeof buf, v);
    *res.ptr = '\0';
    // The JSON value holds a double, so the short text is parsed again as one. 0.1f is therefore
    // stored as the double 0.1 and written as 0.1, where a direct conversion would give
    // 0.10000000149011612.
    return json(std::strtod(buf, nullptr));
}

json point(Vec2 p) {
    return json{{"x", number(p.x)}, {"y", number(p.y)}};
}
json rect(const Rect& r) {
    return json{{"min", point(r.min())}, {"max", point(r.max())}};
}
// The ordered JSON type keeps keys in the order given here. That order matches the positions
// read_node uses for the array form, from 0 for rect to 5 for collapsed, so a new member belongs
// at the end of both.
json leaf_json(const DockLeaf& l) {
    return json{{"rect", rect(l.rect)}, {"viewport", rect(l.viewport)}, {"tabs", l.tabs},
                {"active", l.active},   {"scroll", number(l.scroll)},   {"collapsed", l.collapsed}};
}
json split_json(const DockSplit& s) {
    return json{{"rect", rect(s.rect)},
                {"fraction", number(s.fraction)},
                {"fully_collapsed", s.fully_collapsed},
                {"collapsed_leaf_count", s.collapsed_leaf_count}};
}
// A node with data becomes an object whose single key names its kind, the shape read_variant takes
// apart again. An empty node is the bare string "Empty".
json node_json(const DockNode& n) {
    switch (n.kind) {
        case DockNodeKind::Leaf:
            return json{{"Leaf", leaf_json(n.leaf)}};
        case DockNodeKind::Vertical:
            return json{{"Vertical", split_json(n.split)}};
        case DockNodeKind::Horizontal:
            return json{{"Horizontal", split_json(n.split)}};
        case DockNodeKind::Empty:
            break;
    }
    return "Empty";
}
// An absent value is written as an explicit null rather than left out, so the key set of a record
// does not vary. read_optional turns the null back into no value.
template <class T, class F>
json optional_json(const std::optional<T>& v, F&& f) {
    return v ? f(*v) : json(nullptr);
}
// Empty nodes are written too. A node's place in the array is its place in the tree, so leaving
// one out would give the nodes after it other parents.
json tree_json(const DockTree& t) {
    json nodes = json::array();
    for (const DockNode& n : t.nodes)
        nodes.push_back(node_json(n));
    return json{{"nodes", std::move(nodes)},
                {"focused_node", optional_json(t.focused_node, [](uint32_t v) { return json(v); })},
                {"collapsed", t.collapsed},
                {"collapsed_leaf_count", t.collapsed_leaf_count}};
}
json window_json(const DockWindowState& w) {
    return json{{"screen_rect", optional_json(w.screen_rect, rect)},
                {"dragged", w.dragged},
                {"next_position", optional_json(w.next_position, point)},
                {"next_size", optional_json(w.next_size,
                                            [](Size s) {
                                                // A size borrows the point form, with width under
                                                // "x" and height under "y". read_window undoes the
                                                // same mapping.
                                                return point({s.width, s.height});
                                            })},
                {"expanded_height", optional_json(w.expanded_height, number)},
                {"new", w.is_new},
                {"minimized", w.minimized}};
}
// In a nested braced list where each element is a pair starting with a string, the library builds
// an object. The "leaf" keys stand in the order of the two tables in read_translations, where the
// position doubles as the index for the array form.
json translations_json(const DockTranslations& t) {
    return json{
        {"tab_context_menu", {{"close_button", t.close_button}, {"eject_button", t.eject_button}}},
        {"leaf",
         {{"close_button_disabled_tooltip", t.close_button_disabled_tooltip},
          {"close_all_button", t.close_all_button},
          {"close_all_button_menu_hint", t.close_all_button_menu_hint},
          {"close_all_button_modifier_hint", t.close_all_button_modifier_hint},
          {"close_all_button_modifier_menu_hint", t.close_all_button_modifier_menu_hint},
          {"close_all_button_disabled_tooltip", t.close_all_button_disabled_tooltip},
          {"minimize_button", t.minimize_button},
          {"minimize_button_menu_hint", t.minimize_button_menu_hint},
          {"minimize_button_modifier_hint", t.minimize_button_modifier_hint},
          {"minimize_button_modifier_menu_hint", t.minimize_button_modifier_menu_hint}}}};
}

// --- reading: any fault throws Bad, caught at the top ---------------------------------------
struct Bad {
    // The message without a prefix; read_dock_layout puts "dock layout: " in front of it.
    std::string what;
};

// A record's member by key (object form) or by position (array form).
const json& member(const json& rec, const char* key, size_t index, bool required = true) {
    // A missing optional member is returned by reference, so the null must outlive the call.
    static const json null_value;
    // In object form the index is ignored, and so are unknown keys. A member that is present but
    // null is returned as it is, and the typed reader that receives it decides whether null is
    // acceptable.
    if (rec.is_object()) {
        auto it = rec.find(key);
        if (it != rec.end()) return *it;
        if (required) throw Bad{std::string("missing `") + key + "`"};
        return null_value;
    }
    // In array form the required flag has no effect: each position asked for must exist, and an
    // optional member is given as null. A point [3, 4] yields 3 for index 0 and 4 for index 1,
    // while [3] fails on "y".
    if (rec.is_array()) {
        if (index < rec.size()) return rec[index];
        throw Bad{std::string("missing `") + key + "`"};
    }
    throw Bad{std::string("expected a record holding `") + key + "`"};
}

// Integers pass as well as fractions, so both 5 and 5.0 read as 5.
float read_number(const json& v, const char* what) {
    if (!v.is_number()) throw Bad{std::string("`") + what + "` is not a number"};
    return static_cast<float>(v.get<double>());
}
bool read_bool(const json& v, const char* what) {
    if (!v.is_boolean()) throw Bad{std::string("`") + what + "` is not a boolean"};
    return v.get<bool>();
}
// The parser marks a number as unsigned when it is written as a non-negative integer, so both -1
// and 1.0 are refused here.
uint32_t read_index(const json& v, const char* what) {
    if (!v.is_number_unsigned())
        throw Bad{std::string("`") + what + "` is not a non-negative integer"};
    uint64_t n = v.get<uint64_t>();
    // Saturating avoids a wrap that would turn a huge number into a small, plausible index:
    // 4294967296 becomes 4294967295 and not 0.
    return n > UINT32_MAX ? UINT32_MAX : uint32_t(n);  // clamped by validation afterwards
}
std::string read_string(const json& v, const char* what) {
    if (!v.is_string()) throw Bad{std::string("`") + what + "` is not a string"};
    return v.get<std::string>();
}
// T is named by the caller, since it cannot be deduced from the arguments. A missing key and an
// explicit null both arrive here as null and give an empty optional; anything else must satisfy f,
// which throws Bad otherwise.
template <class T, class F>
std::optional<T> read_optional(const json& v, F&& f) {
    if (v.is_null()) return std::nullopt;
    return f(v);
}

Vec2 read_point(const json& v) {
    return {read_number(member(v, "x", 0), "x"), read_number(member(v, "y", 1), "y")};
}
Rect read_rect(const json& v) {
    return Rect::from_min_max(read_point(member(v, "min", 0)), read_point(member(v, "max", 1)));
}

// An enumeration: "Name" for variants without data, {"Name": content} for the others.
std::pair<std::string, const json*> read_variant(const json& v) {
    // The returned content pointer refers into v, so the parsed document has to stay alive while
    // the caller uses it. A bare string has no content and gives a null pointer.
    if (v.is_string()) return {v.get<std::string>(), nullptr};
    // Exactly one key is demanded: {} names no variant and two keys would be ambiguous.
    if (v.is_object() && v.size() == 1) return {v.begin().key(), &v.begin().value()};
    throw Bad{"expected an enumeration value"};
}

DockNode read_node(const json& v) {
    auto [name, content] = read_variant(v);
    DockNode n;
    // "Empty" is settled before the content check, so content given with it is ignored.
    if (name == "Empty") return n;
    // From here on the content pointer may be dereferenced. A bare string such as "Leaf" stops
    // here, and so does an unknown bare name, which gets this message and not the one about an
    // unknown kind.
    if (!content) throw Bad{"node `" + name + "` without content"};
    if (name == "Leaf") {
        n.kind = DockNodeKind::Leaf;
        const json& c = *content;
        n.leaf.rect = read_rect(member(c, "rect", 0));
        n.leaf.viewport = read_rect(member(c, "viewport", 1));
        const json& tabs = member(c, "tabs", 2);
        if (!tabs.is_array()) throw Bad{"`tabs` is not an array"};
        // The count is checked before the loop copies any strings, so an oversized list costs no
        // further memory.
        if (tabs.size() > max_dock_tabs) throw Bad{"too many tabs"};
        for (const json& t : tabs)
            n.leaf.tabs.push_back(read_string(t, "tabs"));
        // The index is not compared with the number of tabs here; read_dock_layout validates the
        // whole layout once everything is read.
        n.leaf.active = read_index(member(c, "active", 3), "active");
        n.leaf.scroll = read_number(member(c, "scroll", 4), "scroll");
        n.leaf.collapsed = read_bool(member(c, "collapsed", 5), "collapsed");
        return n;
    }
    if (name == "Vertical" || name == "Horizontal") {
        // Both split kinds share one record layout and differ just in the tag, as split_json
        // writes them.
        n.kind = name == "Vertical" ? DockNodeKind::Vertical : DockNodeKind::Horizontal;
        const json& c = *content;
        n.split.rect = read_rect(member(c, "rect", 0));
        n.split.fraction = read_number(member(c, "fraction", 1), "fraction");
        n.split.fully_collapsed = read_bool(member(c, "fully_collapsed", 2), "fully_collapsed");
        n.split.collapsed_leaf_count =
            read_index(member(c, "collapsed_leaf_count", 3), "collapsed_leaf_count");
        return n;
    }
    throw Bad{"unknown node kind `" + name + "`"};
}

DockTree read_tree(const json& v) {
    DockTree t;
    const json& nodes = member(v, "nodes", 0);
    if (!nodes.is_array()) throw Bad{"`nodes` is not an array"};
    // More nodes than a tree may hold are refused rather than read (the document is outside input).
    if (nodes.size() > max_dock_nodes) throw Bad{"too many dock nodes"};
    // Nodes are appended in document order, empty ones included, because the index of a node fixes
    // its parent and children.
    for (const json& n : nodes)
        t.nodes.push_back(read_node(n));
    // The false lets the object form leave the key out, which reads the same as null: no focused
    // node.
    t.focused_node =
        read_optional<uint32_t>(member(v, "focused_node", 1, false),
                                [](const json& x) { return read_index(x, "focused_node"); });
    t.collapsed = read_bool(member(v, "collapsed", 2), "collapsed");
    t.collapsed_leaf_count =
        read_index(member(v, "collapsed_leaf_count", 3), "collapsed_leaf_count");
    return t;
}

// The optional members may be missing in object form, while dragged, new and minimized are
// required. Positions 0 to 6 follow the key order of window_json.
DockWindowState read_window(const json& v) {
    DockWindowState w;
    w.screen_rect = read_optional<Rect>(member(v, "screen_rect", 0, false), read_rect);
    w.dragged = read_bool(member(v, "dragged", 1), "dragged");
    w.next_position = read_optional<Vec2>(member(v, "next_position", 2, false), read_point);
    // The stored point is turned back into a size, x being the width and y the height.
    w.next_size = read_optional<Size>(member(v, "next_size", 3, false), [](const json& x) {
        Vec2 p = read_point(x);
        return Size{p.x, p.y};
    });
    w.expanded_height =
        read_optional<float>(member(v, "expanded_height", 4, false),
                             [](const json& x) { return read_number(x, "expanded_height"); });
    w.is_new = read_bool(member(v, "new", 5), "new");
    w.minimized = read_bool(member(v, "minimized", 6), "minimized");
    return w;
}

DockSurface read_surface(const json& v) {
    auto [name, content] = read_variant(v);
    DockSurface s;
    if (name == "Empty") return s;
    if (!content) throw Bad{"surface `" + name + "` without content"};
    if (name == "Main") {
        s.kind = DockSurfaceKind::Main;
        s.tree = read_tree(*content);
        return s;
    }
    if (name == "Window") {
        // The content of a window is a plain pair and not a record, so member() is not used and
        // the exact length is checked before the two elements are indexed.
        if (!content->is_array() || content->size() != 2)
            throw Bad{"`Window` is not [tree, state]"};
        s.kind = DockSurfaceKind::Window;
        s.tree = read_tree((*content)[0]);
        s.window = read_window((*content)[1]);
        return s;
    }
    throw Bad{"unknown surface kind `" + name + "`"};
}

DockTranslations read_translations(const json& v) {
    DockTranslations t;
    const json& menu = member(v, "tab_context_menu", 0);
    t.close_button = read_string(member(menu, "close_button", 0), "close_button");
    t.eject_button = read_string(member(menu, "eject_button", 1), "eject_button");
    const json& leaf = member(v, "leaf", 1);
    // The two tables run in parallel: entry i of one is the destination for the key at entry i of
    // the other. Changing the order of just one would put texts under the wrong labels.
    std::string* fields[] = {&t.close_button_disabled_tooltip,
                             &t.close_all_button,
                             &t.close_all_button_menu_hint,
                             &t.close_all_button_modifier_hint,
                             &t.close_all_button_modifier_menu_hint,
                             &t.close_all_button_disabled_tooltip,
                             &t.minimize_button,
                             &t.minimize_button_menu_hint,
                             &t.minimize_button_modifier_hint,
                             &t.minimize_button_modifier_menu_hint};
    const char* names[] = {"close_button_disabled_tooltip",
                           "close_all_button",
                           "close_all_button_menu_hint",
                           "close_all_button_modifier_hint",
                           "close_all_button_modifier_menu_hint",
                           "close_all_button_disabled_tooltip",
                           "minimize_button",
                           "minimize_button_menu_hint",
                           "minimize_button_modifier_hint",
                           "minimize_button_modifier_menu_hint"};
    // The index also serves as the position in array form, so [a, b, ...] fills the fields in
    // table order. All ten texts are required, and the first missing one ends the reading.
    for (size_t i = 0; i < std::size(fields); ++i)
        *fields[i] = read_string(member(leaf, names[i], i), names[i]);
    return t;
}

}  // namespace

vorn::Result<std::string> write_dock_layout(const DockLayout& layout) {
    json surfaces = json::array();
    for (const DockSurface& s : layout.surfaces) {
        switch (s.kind) {
            case DockSurfaceKind::Empty:
                // An empty surface keeps its place in the list, because focused_surface refers to
                // surfaces by index.
                surfaces.push_back("Empty");
                break;
            case DockSurfaceKind::Main:
                surfaces.push_back(json{{"Main", tree_json(s.tree)}});
                break;
            case DockSurfaceKind::Window:
                // The pair is built as an explicit array, the [tree, state] form read_surface
                // insists on.
                surfaces.push_back(
                    json{{"Window", json::array({tree_json(s.tree), window_json(s.window)})}});
                break;
        }
    }
    // The key order matches positions 0, 1 and 2 that read_dock_layout passes for a document in
    // array form.
    json doc{{"surfaces", std::move(surfaces)},
             {"focused_surface",
              optional_json(layout.focused_surface, [](uint32_t v) { return json(v); })},
             {"translations", translations_json(layout.translations)}};
    // Tab ids that are not UTF-8 are written with replacement characters rather than failing.
    return doc.dump(-1, ' ', false, json::error_handler_t::replace);
}

vorn::Result<DockLayout> read_dock_layout(std::string_view text) {
    // With exceptions turned off, a syntax error yields a discarded value, which the next line
    // turns into an error result.
    json doc = json::parse(text.begin(), text.end(), nullptr, false);
    if (doc.is_discarded()) return vorn::make_error("dock layout: not JSON");
    try {
        // The layout is local to the try block, so a fault halfway through returns an error and
        // not a partly filled layout.
        DockLayout layout;
        const json& surfaces = member(doc, "surfaces", 0);
        if (!surfaces.is_array()) throw Bad{"`surfaces` is not an array"};
        // Checked before the loop, like the limits on tabs and nodes, so no surface of an
        // oversized list is read.
        if (surfaces.size() > max_dock_surfaces) throw Bad{"too many dock surfaces"};
        for (const json& s : surfaces)
            layout.surfaces.push_back(read_surface(s));
        layout.focused_surface =
            read_optional<uint32_t>(member(doc, "focused_surface", 1, false),
                                    [](const json& x) { return read_index(x, "focused_surface"); });
        layout.translations = read_translations(member(doc, "translations", 2));
        // Validation comes last because it needs the complete layout: the readers check types and
        // sizes, but do not compare an index with the list it points into.
        layout.validate();
        return layout;
    } catch (const Bad& bad) {
        return vorn::make_error("dock layout: " + bad.what);
    }
}

}  // namespace gui
