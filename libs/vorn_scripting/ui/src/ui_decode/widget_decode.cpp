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
#include <cstring>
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
    note_decode_remark();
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

// What the decode of one widget read: the raw contents of its table and of every table it
// reaches except its children's, where the widget stood, and what its own fields took of the
// budgets. Kept beside the tree, entry for entry, so that a decode into the same tree again
// leaves a widget whose source reads the same as it is; its children are looked at in turn.
struct WidgetMemo {
    std::vector<unsigned char> source;
    std::vector<std::uint32_t> path;
    std::uint32_t depth = 0;
    std::size_t text_bytes = 0;
    std::uint32_t style_tables = 0;
    bool valid = false;  // the widget is what `source` decodes to, and said nothing doing so
    std::vector<WidgetMemo> children;
};

struct TreeMemo {
    std::string screen;
    WidgetMemo root;
};

// A widget whose source reaches more entries than this, or tables nested deeper, is decoded
// afresh every time: comparing would cost about what decoding does.
constexpr std::size_t kMemoEntryLimit = 4096;
constexpr std::size_t kMemoTableDepth = 32;

// Writes the raw contents of a widget's table, and of the tables it reaches, as bytes: two
// sources that write the same bytes decode to the same widget. Strings are written out (an
// address could come back holding another text); the widget's children are written as a mark,
// their own memos standing for them. Tables with metatables, and values no decode reads as
// data (functions, userdata, vectors, buffers), make a source that cannot be written.
struct SourceWriter {
    // A widget's table: its array part and its "children" list hold children. A list of
    // children: every table in it is one.
    enum class Reach : std::uint8_t { Widget, Children, Data };

    lua_State* L;
    std::vector<unsigned char>& out;
    std::vector<const void*>& open;  // the tables being written, outermost first
    int children_key;                // stack index of the string "children"
    // The source last written, while what is written matches it so far (`out` then holds
    // nothing; `at` is how far it matched); else none, and `out` holds what was written.
    const unsigned char* expect = nullptr;
    const unsigned char* at = nullptr;
    const unsigned char* expect_end = nullptr;
    std::size_t entries = 0;

    void compare_with(const std::vector<unsigned char>& source) {
        expect = at = source.data();
        expect_end = source.data() + source.size();
    }
    // Whether the whole source read as the one compared with.
    bool same() const { return expect && at == expect_end; }
    // Once the source is written: `out` holds all of it unless it read as the one compared with.
    void finish() {
        if (expect && !same()) diverge();
    }

    // Most runs are a few bytes long, where a call to memcmp costs more than the comparison.
    static bool same_bytes(const unsigned char* a, const unsigned char* b, std::size_t n) {
        for (; n >= 8; a += 8, b += 8, n -= 8) {
            std::uint64_t x, y;
            std::memcpy(&x, a, 8);
            std::memcpy(&y, b, 8);
            if (x != y) return false;
        }
        for (; n > 0; --n)
            if (*a++ != *b++) return false;
        return true;
    }

    // Where what is written first differs from `expect`: from here on it is written out.
    [[gnu::noinline]] void diverge() {
        out.assign(expect, at);
        expect = nullptr;
    }
    [[gnu::always_inline]] void put(const void* bytes, std::size_t n) {
        const auto* b = static_cast<const unsigned char*>(bytes);
        if (expect) {
            if (n <= std::size_t(expect_end - at) && same_bytes(at, b, n)) {
                at += n;
                return;
            }
            diverge();
        }
        out.insert(out.end(), b, b + n);
    }
    [[gnu::always_inline]] void put(unsigned char byte) {
        if (expect) {
            if (at != expect_end && *at == byte) {
                ++at;
                return;
            }
            diverge();
        }
        out.push_back(byte);
    }

    // The value at `index`, of Luau type `type`; a table as a child's mark when `child`.
    bool value(int index, int type, bool child) {
        switch (type) {
            case LUA_TNIL:
                put('0');
                return true;
            case LUA_TBOOLEAN:
                put(lua_toboolean(L, index) ? 'T' : 'F');
                return true;
            case LUA_TNUMBER: {
                unsigned char cell[1 + sizeof(double)] = {'N'};
                const double n = lua_tonumber(L, index);
                std::memcpy(cell + 1, &n, sizeof n);
                put(cell, sizeof cell);
                return true;
            }
            case LUA_TSTRING: {
                size_t len = 0;
                const char* s = lua_tolstring(L, index, &len);
                unsigned char cell[1 + sizeof(std::uint64_t)] = {'S'};
                const std::uint64_t size = len;
                std::memcpy(cell + 1, &size, sizeof size);
                put(cell, sizeof cell);
                put(s, len);
                return true;
            }
            case LUA_TTABLE:
                if (child) {
                    put('C');
                    return true;
                }
                return table(index, Reach::Data);
            default:
                return false;
        }
    }

    bool table(int index, Reach reach) {
        if (lua_getmetatable(L, index)) {
            lua_pop(L, 1);
            return false;
        }
        const void* self = lua_topointer(L, index);
        if (auto again = std::find(open.begin(), open.end(), self); again != open.end()) {
            // A table inside itself: which of the open ones it is says all.
            put('R');
            put(static_cast<unsigned char>(again - open.begin()));
            return true;
        }
        if (open.size() >= kMemoTableDepth) return false;
        open.push_back(self);
        put('{');
        // By position, as `next` goes, without finding each key again to go on from it.
        for (int iter = 0; (iter = lua_rawiter(L, index, iter)) >= 0;) {
            const int key = lua_gettop(L) - 1, val = key + 1;
            const int key_type = lua_type(L, key), val_type = lua_type(L, val);
            bool written = ++entries <= kMemoEntryLimit && key_type != LUA_TTABLE &&
                           value(key, key_type, false);
            if (written) {
                if (reach == Reach::Widget && key_type == LUA_TSTRING && val_type == LUA_TTABLE &&
                    lua_rawequal(L, key, children_key))
                    written = table(val, Reach::Children);
                else
                    written = value(val, val_type,
                                    reach == Reach::Children ||
                                        (reach == Reach::Widget && key_type == LUA_TNUMBER));
            }
            lua_pop(L, 2);
            if (!written) return false;
        }
        put('}');
        open.pop_back();
        return true;
    }
};

struct DecodeContext {
    lua_State* L;
    std::string_view screen;
    std::vector<std::uint32_t> path;
    std::uint32_t nodes = 0;
    bool depth_reported = false, text_reported = false;
    int keys = 0;  // stack index of the first pushed key, in the order of `Key`
    // The widget being decoded as a SourceWriter wrote it, and the writer's open tables.
    std::vector<unsigned char> source;
    std::vector<const void*> open;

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
const char* decode_widget(DecodeContext& c, int index, std::uint32_t depth, up::Widget& w,
                          WidgetMemo& memo);

// Children from a list table at `list`, positions from `first`, into `out` from entry `used`
// on: over the widgets an earlier decode left there, then appended. The count of entries used.
// `memos` holds an entry's memo at the entry's place.
std::size_t decode_children(DecodeContext& c, int list, std::uint32_t depth, std::uint32_t first,
                            std::size_t used, std::vector<up::Widget>& out,
                            std::vector<WidgetMemo>& memos) {
    lua_State* L = c.L;
    const int n = lua_objlen(L, list);
    // Room for the children at once (no more than the node budget has left), rather than moving
    // the ones decoded so far each time the list grows.
    if (n > 0 && c.nodes < max_widget_nodes)
        out.reserve(used + std::min<std::size_t>(std::size_t(n), max_widget_nodes - c.nodes));
    if (memos.size() != out.size()) memos.assign(out.size(), WidgetMemo{});
    for (int i = 1; i <= n; ++i) {
        lua_rawgeti(L, list, i);
        if (lua_type(L, -1) == LUA_TTABLE) {
            c.path.push_back(first + static_cast<std::uint32_t>(i - 1));
            if (used == out.size()) {
                out.emplace_back();
                memos.emplace_back();
            }
            const char* failed = decode_widget(c, lua_gettop(L), depth + 1, out[used], memos[used]);
            c.path.pop_back();
            // A widget that has to go leaves its entry to the next child.
            if (!failed) ++used;
        }
        lua_pop(L, 1);
    }
    return used;
}

// The children of a widget table at `index` into `w`, past the entries they fill.
void decode_widget_children(DecodeContext& c, int index, int list, std::uint32_t depth,
                            up::Widget& w, WidgetMemo& memo) {
    lua_State* L = c.L;
    std::size_t children = 0;
    if (lua_type(L, list) == LUA_TTABLE)
        children = decode_children(c, list, depth, 0, 0, w.children, memo.children);
    if (lua_objlen(L, index) > 0)
        children = decode_children(c, index, depth, static_cast<std::uint32_t>(children), children,
                                   w.children, memo.children);
    w.children.erase(w.children.begin() + std::ptrdiff_t(children), w.children.end());
    memo.children.resize(children);
}

const char* decode_widget(DecodeContext& c, int index, std::uint32_t depth, up::Widget& w,
                          WidgetMemo& memo) {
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

    // A widget whose source reads as it did when `w` was decoded from it keeps what it has.
    c.source.clear();
    c.open.clear();

    SourceWriter writer{L, c.source, c.open, c.keys + int(Key::Children)};
    // Paths are a few numbers long, where a call to memcmp costs more than the comparison.
    const bool comparable = memo.valid && memo.depth == depth &&
                            memo.path.size() == c.path.size() &&
                            std::equal(memo.path.begin(), memo.path.end(), c.path.begin(),
                                       [](std::uint32_t a, std::uint32_t b) { return a == b; });
    if (comparable) writer.compare_with(memo.source);
    // Each table open takes a key and a value.
    const bool writable = lua_checkstack(L, 2 * int(kMemoTableDepth) + 8) &&
                          writer.table(index, SourceWriter::Reach::Widget);
    writer.finish();
    if (writable && writer.same() && charge_unchanged_widget(memo.text_bytes, memo.style_tables)) {
        const int top = lua_gettop(L);
        lua_pushvalue(L, c.keys + int(Key::Children));
        lua_rawget(L, index);  // no metatable, or the source could not have been written
        decode_widget_children(c, index, top + 1, depth, w, memo);
        lua_settop(L, top);
        return nullptr;
    }
    memo.valid = false;
    const std::uint64_t remarks = decode_remarks();
    const std::size_t text_bytes = ui_text_bytes_charged();
    const std::uint32_t style_tables = style_tables_read();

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

    if (writable && decode_remarks() == remarks && !decode_budgets_spent()) {
        // Read as before, but the budgets would not give it as much as before.
        if (writer.same()) c.source = memo.source;
        memo.source.swap(c.source);
        memo.path = c.path;
        memo.depth = depth;
        memo.text_bytes = ui_text_bytes_charged() - text_bytes;
        memo.style_tables = style_tables_read() - style_tables;
        memo.valid = true;
    }
    decode_widget_children(c, index, slot(WidgetFieldSlot::Children), depth, w, memo);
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
    TreeMemo& memo;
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
    if (const char* failed = decode_widget(c, 2, 0, job->into.root, job->memo.root))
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
    // The memo of the tree decoded into, when it was made for this screen's tree.
    auto memo = std::static_pointer_cast<TreeMemo>(std::move(reuse.decoder_memo.data));
    if (!memo || memo.use_count() != 1 || memo->screen != screen) {
        memo = std::make_shared<TreeMemo>();
        memo->screen = std::string(screen);
    }
    ProtectedDecode job{screen, reuse, *memo, std::nullopt};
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
    if (job.result->ok()) (*job.result)->decoder_memo.data = std::move(memo);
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
