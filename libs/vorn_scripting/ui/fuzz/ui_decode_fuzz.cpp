// libFuzzer entry point for the decoders of script UI tables: widget trees with their props and
// styles, canvas drawing lists and style tables. The input bytes are a small program that builds
// Luau tables (keys from the names the decoders read, hostile numbers, long and broken strings,
// shared and cyclic tables, `__index` fallbacks); each decoder must return without a Luau
// error, a crash or a hang, and a tree decoded over an older one's storage must read as one
// decoded afresh. Built by CMake wherever the compiler offers -fsanitize=fuzzer:
//
//   ./vorn_script_ui_decode_fuzz -max_len=2048 libs/vorn_scripting/ui/fuzz/seeds
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <limits>
#include <string>
#include <string_view>

#include <luau/api.hpp>
#include <vorn_log/filter.hpp>
#include <vorn_ui_protocol/tree_json.hpp>

#include "vorn_scripting/ui/ui_decode.hpp"

namespace {

namespace sui = vorn::scripting::ui;

constexpr std::string_view kNames[] = {"type",
                                       "id",
                                       "style",
                                       "children",
                                       "props",
                                       "commands",
                                       "paint",
                                       "class",
                                       "classes",
                                       "text",
                                       "panel",
                                       "label",
                                       "button",
                                       "canvas",
                                       "area",
                                       "horizontal",
                                       "vertical",
                                       "image",
                                       "grid",
                                       "scroll",
                                       "textInput",
                                       "slider",
                                       "checkbox",
                                       "tabs",
                                       "codeEditor",
                                       "terminal",
                                       "svg",
                                       "window",
                                       "hover",
                                       "focus",
                                       "active",
                                       "transition",
                                       "animation",
                                       "keyframes",
                                       "from",
                                       "to",
                                       "duration",
                                       "easing",
                                       "delay",
                                       "iterations",
                                       "direction",
                                       "width",
                                       "height",
                                       "padding",
                                       "margin",
                                       "all",
                                       "left",
                                       "top",
                                       "right",
                                       "bottom",
                                       "background",
                                       "color",
                                       "border",
                                       "borderRadius",
                                       "transform",
                                       "gridTemplateColumns",
                                       "boxShadow",
                                       "fontSize",
                                       "kind",
                                       "points",
                                       "rect",
                                       "circle",
                                       "line",
                                       "polyline",
                                       "polygon",
                                       "gradientPolyline",
                                       "colors",
                                       "radius",
                                       "fill",
                                       "stroke",
                                       "pos",
                                       "center",
                                       "anchor",
                                       "anchorTo",
                                       "offset",
                                       "onClick",
                                       "onChange",
                                       "tabs",
                                       "slots",
                                       "options",
                                       "value",
                                       "min",
                                       "max",
                                       "segments",
                                       "headers",
                                       "1",
                                       "2",
                                       "#ff00ff",
                                       "rgb(1,2,3)",
                                       "50%",
                                       "calc(",
                                       "blur(4px)",
                                       "",
                                       "\xff\xfe",
                                       std::string_view("a\0b", 3)};
constexpr std::size_t kNameCount = sizeof(kNames) / sizeof(kNames[0]);

constexpr int kMaxTables = 64;

struct Builder {
    lua_State* L;
    const std::uint8_t* data;
    std::size_t size, at = 0;
    int tables = 0;  // registry slots 1..tables hold every table made so far
    // Shared and cyclic tables make the decoders walk up to their node budget, which takes a
    // while; inputs without them run many times faster and cover the rest.
    bool sharing = true;

    bool more() const { return at < size; }
    std::uint8_t byte() { return at < size ? data[at++] : 0; }

    void push_name() {
        const std::string_view name = kNames[byte() % kNameCount];
        lua_pushlstring(L, name.data(), name.size());
    }
    void push_number() {
        static const double special[] = {0.0,
                                         -0.0,
                                         1.0,
                                         -1.0,
                                         0.5,
                                         1e30,
                                         -1e30,
                                         65536.0,
                                         4294967296.0,
                                         std::numeric_limits<double>::infinity(),
                                         -std::numeric_limits<double>::infinity(),
                                         std::numeric_limits<double>::quiet_NaN(),
                                         std::numeric_limits<double>::denorm_min(),
                                         std::numeric_limits<double>::max()};
        const std::uint8_t b = byte();
        if (b < 128)
            lua_pushnumber(L, special[b % std::size(special)]);
        else
            lua_pushnumber(L, double(b) - 192.0);
    }
    void push_long_string() {
        const std::size_t length = std::size_t(byte()) * 600;  // up to past the 65,536-byte cut
        std::string text(length, 'x');
        for (std::size_t i = 0; i < text.size(); i += 97)
            text[i] = char(0xc3);  // a two-byte sequence the cut may land inside
        lua_pushlstring(L, text.data(), text.size());
    }
    void push_table_ref() {
        if (tables == 0 || !sharing) {
            lua_newtable(L);
            return;
        }
        lua_rawgeti(L, LUA_REGISTRYINDEX, 1 + byte() % tables);
    }

    // A value on the stack; tables nest up to `depth`.
    void value(int depth) {
        switch (byte() % 8) {
            case 0:
                push_name();
                break;
            case 1:
                push_number();
                break;
            case 2:
                lua_pushboolean(L, byte() & 1);
                break;
            case 3:
                if (depth > 0 && tables < kMaxTables) {
                    table(depth - 1);
                    break;
                }
                [[fallthrough]];
            case 4:
                push_table_ref();
                break;
            case 5:
                push_long_string();
                break;
            case 6:
                lua_pushnil(L);
                break;
            default:
                if (depth > 0 && tables < kMaxTables)
                    table(depth - 1);
                else
                    push_name();
                break;
        }
    }

    // A new table on the stack, kept in the registry so later values can share it.
    void table(int depth) {
        lua_newtable(L);
        const int slot = ++tables;
        lua_pushvalue(L, -1);
        lua_rawseti(L, LUA_REGISTRYINDEX, slot);
        const int entries = byte() % 12;
        for (int i = 0; i < entries && more(); ++i) {
            const std::uint8_t op = byte() % 4;
            if (op == 0) {  // an array element
                value(depth);
                lua_rawseti(L, -2, int(lua_objlen(L, -2)) + 1);
            } else if (op == 1 || op == 2) {  // a named field
                push_name();
                value(depth);
                lua_rawset(L, -3);
            } else if (depth > 0) {  // fields found only through __index
                lua_newtable(L);
                lua_pushstring(L, "__index");
                value(depth - 1);
                if (lua_type(L, -1) != LUA_TTABLE) {
                    lua_pop(L, 1);
                    push_table_ref();
                }
                lua_rawset(L, -3);
                lua_setmetatable(L, -2);
            }
        }
    }
};

// The pieces the tree decoder is made of, over the table at 1 with the kind's name at 2. They run
// under the tree decoder's protection, so a field read that raises (a looped `__index` chain)
// is allowed to here.
int decode_pieces(lua_State* L) {
    const auto kind = vorn::ui_protocol::WidgetKind::from_type_string(
        kNames[std::size_t(lua_tonumber(L, 2)) % kNameCount]);
    {
        sui::StyleBudgetScope budget;
        vorn::ui_protocol::Style style;
        sui::decode_style(L, 1, style, 0);
        vorn::ui_protocol::WidgetProps props;
        sui::read_widget_props(L, 1, props, kind, 0);
    }
    lua_pushvalue(L, 1);
    (void)sui::decode_canvas_commands(L, 0);
    lua_pop(L, 1);
    (void)sui::read_canvas_points(L, 1);
    (void)sui::read_canvas_point_field(L, 1, "from");
    return 0;
}

}  // namespace

// The decoders warn about much of what they are fed; the console keeps to errors.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    vorn::log::set_console_level_floor("ERROR");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    lua_State* L = luaL_newstate();
    if (L == nullptr) return 0;
    Builder builder{L, data, size};
    const std::uint8_t kind = builder.byte();
    builder.sharing = (kind & 0x80) != 0;
    lua_pushstring(L, "fuzz");  // the screen name first, the tree second, as the bindings have them
    builder.table(6);
    // Unprotected: the tree decoder promises never to raise, whatever its table does.
    auto tree = sui::decode_widget_tree(L, 2, "fuzz");
    (void)sui::take_decode_issues();
    if (tree) {
        (void)sui::collect_widget_ids(*tree);
        // Decoded again over the storage of the last input's tree, the table reads the same
        // (by value, or where a NaN makes values unequal to themselves, as the same JSON).
        static vorn::ui_protocol::WidgetTree spare;
        auto again = sui::decode_widget_tree(L, 2, "fuzz", std::move(spare));
        (void)sui::take_decode_issues();
        if (!again) std::abort();
        if (!(*again == *tree) && vorn::ui_protocol::widget_tree_to_json(*again) !=
                                      vorn::ui_protocol::widget_tree_to_json(*tree))
            std::abort();
        spare = std::move(*again);
    }
    if (lua_gettop(L) != 2) std::abort();
    lua_pushcfunction(L, decode_pieces, "decode_pieces");
    lua_pushvalue(L, 2);
    lua_pushnumber(L, kind);
    (void)lua_pcall(L, 2, 0, 0);
    lua_close(L);
    return 0;
}
