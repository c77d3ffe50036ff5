/*
 * Checks values that scripts assign to declared component fields and rewrites some accepted shapes
 * into one form, working on the Luau stack. The class table's __field_kinds entry describes a
 * field; check_field_value reads it and passes the kind on to check_value_against_kind, which
 * returns nothing for an accepted value or the message to show. The normalizers look up the kind
 * again and replace the value in its own stack slot, leaving it alone when it does not fit.
 * Further lookups tell whether a field is read-only and find the table behind a proxy.
 */
#include "vorn_scripting/ffi_callbacks/field_kinds.hpp"

#include "vorn_scripting/cstr.hpp"
#include "vorn_scripting/ffi_callbacks/schema_tables.hpp"

#include "vorn_color/color_text.hpp"

#include <luau/api.hpp>

#include <fmt/format.h>

#include <array>

namespace vorn::scripting {

namespace {

// Names that field_readonly_reason refuses before it looks at the backing table. The match is
// exact and case-sensitive.
constexpr std::array<std::string_view, 9> kFrameworkFields = {
    "entityId", "entity",      "instanceId", "type",  "__type",
    "data",     "reportError", "clearError", "errors"};

// lua_getfield follows __index, so a proxy that supplies the key through its metatable also
// passes. A number does not count as a string.
bool table_has_string_field(lua_State* L, int idx, const char* key) {
    bool is_string = lua_getfield(L, idx, key) == LUA_TSTRING;
    lua_pop(L, 1);
    return is_string;
}

// Reads slots 1 to n raw, so elements supplied by __index are not seen. Further elements are
// ignored: {1, 2, 3, 4} passes for n = 3.
bool table_has_numeric_array(lua_State* L, int idx, int n) {
    for (int i = 1; i <= n; ++i) {
        bool number = lua_rawgeti(L, idx, i) == LUA_TNUMBER;
        lua_pop(L, 1);
        if (!number) return false;
    }
    return true;
}

// Shorter vectors use the front of the list, so vec2 reads x and y.
const std::array<const char*, 4>& component_keys(std::string_view kind) {
    static const std::array<const char*, 4> xyzw = {"x", "y", "z", "w"};
    static const std::array<const char*, 4> rgba = {"r", "g", "b", "a"};
    return kind == "color" ? rgba : xyzw;
}

// Zero means the kind is not a vector, and callers branch on that.
int vector_count(std::string_view kind) {
    if (kind == "vec2") return 2;
    if (kind == "vec3") return 3;
    if (kind == "quat" || kind == "color") return 4;
    return 0;
}

// Accepts the array form first, then the keyed form. Passing "vec3" merely selects the x, y, z, w
// names, which also serve quat with n = 4.
bool check_vector_value(lua_State* L, int idx, int n) {
    if (table_has_numeric_array(L, idx, n)) return true;
    for (int i = 0; i < n; ++i) {
        bool number = lua_getfield(L, idx, component_keys("vec3")[static_cast<std::size_t>(i)]) ==
                      LUA_TNUMBER;
        lua_pop(L, 1);
        if (!number) return false;
    }
    return true;
}

}  // namespace

// Tags without a case, such as userdata, threads and native vectors, are all shown as "value".
std::string_view lua_type_display_name(int tag) {
    switch (tag) {
        case LUA_TNIL:
            return "nil";
        case LUA_TBOOLEAN:
            return "boolean";
        case LUA_TNUMBER:
            return "number";
        case LUA_TSTRING:
            return "string";
        case LUA_TTABLE:
            return "table";
        case LUA_TFUNCTION:
            return "function";
        default:
            return "value";
    }
}

std::string component_label(lua_State* L, int class_idx) {
    // Made absolute before anything is pushed; a relative -1 would afterwards point at the pushed
    // label instead of the class.
    class_idx = lua_absindex(L, class_idx);
    std::string label = "Component";
    if (lua_type(L, class_idx) == LUA_TTABLE) {
        lua_rawgetfield(L, class_idx, "__label");
        if (auto text = luau_read_string(L, -1)) label = *text;
        lua_pop(L, 1);
    }
    return label;
}

// Unlike component_label there is no fallback text: a non-table class or a missing or non-string
// name gives nullopt.
std::optional<std::string> component_type_name(lua_State* L, int class_idx) {
    class_idx = lua_absindex(L, class_idx);
    if (lua_type(L, class_idx) != LUA_TTABLE) return std::nullopt;
    std::optional<std::string> name;
    if (lua_rawgetfield(L, class_idx, "__type_name") == LUA_TSTRING) name = luau_read_string(L, -1);
    lua_pop(L, 1);
    return name;
}

// Returns nullopt both for an accepted value and for a field without a description, so undeclared
// fields go unchecked and the caller cannot tell the two cases apart.
std::optional<std::string> check_field_value(lua_State* L, int class_idx, std::string_view field,
                                             int value_idx, std::string_view label) {
    class_idx = lua_absindex(L, class_idx);
    value_idx = lua_absindex(L, value_idx);
    if (lua_type(L, class_idx) != LUA_TTABLE) return std::nullopt;
    int top = lua_gettop(L);
    std::string kind;
    std::optional<std::string> category, component_type;
    bool described = false;
    if (lua_rawgetfield(L, class_idx, "__field_kinds") == LUA_TTABLE) {
        lua_pushlstring(L, field.data(), field.size());
        if (lua_rawget(L, -2) == LUA_TTABLE) {
            described = true;
            // Expects the field's description on top of the stack and pops what it pushed, so the
            // next read finds the description there again.
            auto read = [&](const char* key) {
                std::optional<std::string> value;
                if (lua_getfield(L, -1, key) == LUA_TSTRING) value = luau_read_string(L, -1);
                lua_pop(L, 1);
                return value;
            };
            kind = read("kind").value_or("");
            category = read("category");
            component_type = read("componentType");
        }
    }
    // One or two entries are left at this point, depending on how far the lookup got, so the saved
    // top is restored instead of popping a fixed number.
    lua_settop(L, top);
    if (!described) return std::nullopt;
    return check_value_against_kind(L, value_idx, kind, category, component_type, field, label);
}

// Maps a kind name to the accepted Lua shapes. A returned string is the full message; nullopt
// means accepted.
std::optional<std::string> check_value_against_kind(
    lua_State* L, int value_idx, std::string_view kind, const std::optional<std::string>& category,
    const std::optional<std::string>& component_type, std::string_view field,
    std::string_view label) {
    value_idx = lua_absindex(L, value_idx);
    int type = lua_type(L, value_idx);
    // Nil is accepted for every kind, so a field can be cleared whatever its declaration.
    if (type == LUA_TNIL) return std::nullopt;
    auto display = lua_type_display_name(type);
    // Compares type tags without Lua's coercion, so the string "5" is refused for a number field.
    auto simple = [&](int want, std::string_view declared) -> std::optional<std::string> {
        if (type == want) return std::nullopt;
        return fmt::format("{}.{}: cannot assign {} — declared as `{}`.", label, field, display,
                           declared);
    };
    if (kind == "number") return simple(LUA_TNUMBER, "number");
    if (kind == "string") return simple(LUA_TSTRING, "string");
    if (kind == "bool") return simple(LUA_TBOOLEAN, "bool");
    if (kind == "table") return simple(LUA_TTABLE, "table");
    // Color has four components too, but is handled separately because it also takes text and may
    // omit alpha.
    if (int n = vector_count(kind); n && kind != "color") {
        if (type == LUA_TTABLE) {
            if (check_vector_value(L, value_idx, n)) return std::nullopt;
            return fmt::format(
                "{}.{}: table is not a valid `{}` — expected {} numeric components ({{x, y, z, "
                "...}} "
                "array or {{x=, y=, z=, ...}} map).",
                label, field, kind, n);
        }
        return fmt::format("{}.{}: cannot assign {} — declared as `{}`.", label, field, display,
                           kind);
    }
    if (kind == "color") {
        if (type == LUA_TSTRING) {
            auto text = luau_read_string(L, value_idx).value_or("");
            // Only tests that the text parses; normalize_color_string_value does the conversion
            // into a table.
            if (color::parse_color_text(text)) return std::nullopt;
            return fmt::format(
                "{}.{}: '{}' names no colour — declared as `color` (a name like `white`, a hex "
                "string "
                "like `#222222`, or a table with r,g,b, optionally a).",
                label, field, text);
        }
        if (type == LUA_TTABLE) {
            // Three leading numbers are enough, so {1, 0, 0} passes without alpha.
            if (table_has_numeric_array(L, value_idx, 3) ||
                table_has_numeric_array(L, value_idx, 4))
                return std::nullopt;
            bool rgb = true;
            for (const char* key : {"r", "g", "b"}) {
                rgb = rgb && lua_getfield(L, value_idx, key) == LUA_TNUMBER;
                lua_pop(L, 1);
            }
            if (rgb) return std::nullopt;
            return fmt::format(
                "{}.{}: table is not a valid `color` — expected {{r, g, b}} or {{r, g, b, a}} "
                "array or "
                "{{r=, g=, b=, a=?}} map.",
                label, field);
        }
        return fmt::format(
            "{}.{}: cannot assign {} — declared as `color` (a name like `white`, a hex string like "
            "`#222222`, or a table with r,g,b, optionally a).",
            label, field, display);
    }
    if (kind == "entityRef") {
        // Any string passes; whether it names an existing entity is not checked here.
        if (type == LUA_TSTRING) return std::nullopt;
        if (type == LUA_TTABLE && (table_has_string_field(L, value_idx, "__ref") ||
                                   table_has_string_field(L, value_idx, "id")))
            return std::nullopt;
        return fmt::format(
            "{}.{}: cannot assign {} — declared as `entityRef` (string id or entity proxy).", label,
            field, display);
    }
    if (kind == "assetRef") {
        if (type == LUA_TSTRING ||
            (type == LUA_TTABLE && table_has_string_field(L, value_idx, "__ref")))
            return std::nullopt;
        return fmt::format(
            "{}.{}: cannot assign {} — declared as `AssetRef<\"{}\">`. Pass an identity string "
            "(e.g. "
            "\"@library::path.to.asset\" or a bare leaf name resolved category-locally) or an "
            "AssetRef "
            "envelope from `asset.resolve(...)`.",
            label, field, display, category.value_or("?"));
    }
    if (kind == "componentRef") {
        std::string declared = component_type.value_or("?");
        // A plain string is refused here, unlike for entityRef and assetRef.
        if (type != LUA_TTABLE)
            return fmt::format(
                "{}.{}: cannot assign {} — declared as `ComponentRef<\"{}\">`. Pass a component "
                "proxy "
                "or {{ __ref, entity, componentType }} envelope.",
                label, field, display, declared);
        if (!table_has_string_field(L, value_idx, "__ref"))
            return fmt::format(
                "{}.{}: table is not a valid `ComponentRef<\"{}\">` — missing `__ref` field.",
                label, field, declared);
        // The types are compared only when both sides state one. An envelope without a string
        // componentType passes, while one saying "A" for a field declared "B" is refused.
        if (component_type) {
            std::optional<std::string> own;
            if (lua_getfield(L, value_idx, "componentType") == LUA_TSTRING)
                own = luau_read_string(L, -1);
            lua_pop(L, 1);
            if (own && *own != *component_type)
                return fmt::format(
                    "{}.{}: ComponentRef has wrong componentType — declared as "
                    "`ComponentRef<\"{}\">`.",
                    label, field, declared);
        }
        return std::nullopt;
    }
    if (kind == "struct") {
        // Only the outer table is checked; subfields are not looked at, and neither are the
        // elements of a list below.
        if (type == LUA_TTABLE) return std::nullopt;
        return fmt::format(
            "{}.{}: cannot assign {} — declared as a `struct` (a table of named subfields).", label,
            field, display);
    }
    if (kind == "list") {
        if (type == LUA_TTABLE) return std::nullopt;
        return fmt::format("{}.{}: cannot assign {} — declared as a `list` (an array of elements).",
                           label, field, display);
    }
    // Unknown kinds are accepted, including the empty kind that check_field_value passes when a
    // description has no string "kind".
    return std::nullopt;
}

bool is_framework_field(std::string_view field) {
    for (auto name : kFrameworkFields)
        if (name == field) return true;
    return false;
}

// Gives the reason a field cannot be written, or nullopt if it can. A computed field is recognised
// by its raw backing value being a string that starts with kComputedMarkerPrefix.
std::optional<std::string_view> field_readonly_reason(lua_State* L, int backing_idx, int key_idx,
                                                      std::string_view field) {
    if (is_framework_field(field)) return "read-only (framework field)";
    backing_idx = lua_absindex(L, backing_idx);
    // The key is copied before anything else is pushed, so a relative key_idx still points at it.
    // lua_rawget then replaces that copy with the value.
    lua_pushvalue(L, key_idx);
    lua_rawget(L, backing_idx);
    bool computed = false;
    // The tag is tested first because lua_tolstring would also turn a number into a string.
    if (lua_type(L, -1) == LUA_TSTRING) {
        size_t len = 0;
        const char* s = lua_tolstring(L, -1, &len);
        computed = std::string_view(s, len).substr(0, kComputedMarkerPrefix.size()) ==
                   kComputedMarkerPrefix;
    }
    lua_pop(L, 1);
    if (computed) return "computed (read-only)";
    return std::nullopt;
}

// Replaces an entity table with its id string. The first string found in the order below wins, so
// {id = "a", __ref = "b"} becomes "a"; a table with none of the keys stays as it is.
void normalize_entity_ref_value(lua_State* L, int class_idx, std::string_view field,
                                int value_idx) {
    value_idx = lua_absindex(L, value_idx);
    if (field_kind_from_schema(L, class_idx, field) != "entityRef" ||
        lua_type(L, value_idx) != LUA_TTABLE)
        return;
    for (const char* key : {"id", "__id", "__ref"}) {
        if (lua_getfield(L, value_idx, key) == LUA_TSTRING) {
            // lua_replace also pops the string, so this path needs no pop of its own.
            lua_replace(L, value_idx);
            return;
        }
        lua_pop(L, 1);
    }
}

// Turns colour text into a table with r, g, b and a. Text that does not parse stays a string,
// which check_value_against_kind would report.
void normalize_color_string_value(lua_State* L, int class_idx, std::string_view field,
                                  int value_idx) {
    value_idx = lua_absindex(L, value_idx);
    if (field_kind_from_schema(L, class_idx, field) != "color" ||
        lua_type(L, value_idx) != LUA_TSTRING)
        return;
    auto parsed = color::parse_color_text(luau_read_string(L, value_idx).value_or(""));
    if (!parsed) return;
    lua_createtable(L, 0, 4);
    const char* keys[] = {"r", "g", "b", "a"};
    for (int i = 0; i < 4; ++i) {
        lua_pushnumber(L, (*parsed)[static_cast<std::size_t>(i)]);
        lua_setfield(L, -2, keys[i]);
    }
    lua_replace(L, value_idx);
}

// Turns the array form into the keyed form, so {1, 2, 3} in a vec3 field becomes {x = 1, y = 2, z
// = 3}. Kinds that vector_count does not know are left alone.
void normalize_vector_array_value(lua_State* L, int class_idx, std::string_view field,
                                  int value_idx) {
    value_idx = lua_absindex(L, value_idx);
    auto kind = field_kind_from_schema(L, class_idx, field);
    if (!kind || lua_type(L, value_idx) != LUA_TTABLE) return;
    int n = vector_count(*kind);
    if (n == 0) return;
    const auto& keys = component_keys(*kind);
    // A numeric first component marks the table as already keyed, and it is kept untouched even if
    // other keys are missing.
    bool has_first = lua_getfield(L, value_idx, keys[0]) == LUA_TNUMBER;
    lua_pop(L, 1);
    if (has_first) return;
    std::array<double, 4> values{};
    int count = 0;
    // Stops at the first slot that is not a number, so count is the length of the leading run of
    // numbers, at most n.
    while (count < n) {
        bool number = lua_rawgeti(L, value_idx, count + 1) == LUA_TNUMBER;
        if (number) values[static_cast<std::size_t>(count)] = lua_tonumber(L, -1);
        lua_pop(L, 1);
        if (!number) break;
        ++count;
    }
    // Alpha is optional: color {1, 0, 0} gives count 3 and yields r, g and b without a. For vec3,
    // {1, 2} gives count 2, below 3, and stays unchanged.
    int needed = *kind == "color" ? 3 : n;
    if (count < needed) return;
    // Builds a new table instead of adding keys to the script's own, so other references to the
    // original array see no change. Other fields of the original are not carried over.
    lua_createtable(L, 0, count);
    for (int i = 0; i < count; ++i) {
        lua_pushnumber(L, values[static_cast<std::size_t>(i)]);
        lua_setfield(L, -2, keys[static_cast<std::size_t>(i)]);
    }
    lua_replace(L, value_idx);
}

// Looks up a name in the environment table and references the table behind its proxy: the
// metatable's __backing, or else its __index. The result is a new registry reference that the
// caller must release. A missing name, a value without a metatable or a function __index gives
// nullopt.
std::optional<int> find_proxy_backing_ref(lua_State* L, int env_ref, std::string_view name) {
    if (!lua_checkstack(L, 6)) return std::nullopt;
    int top = lua_gettop(L);
    std::optional<int> ref;
    lua_getref(L, env_ref);
    if (lua_type(L, -1) == LUA_TTABLE) {
        lua_pushlstring(L, name.data(), name.size());
        lua_gettable(L, -2);
        if (lua_type(L, -1) == LUA_TTABLE && lua_getmetatable(L, -1)) {
            if (lua_getfield(L, -1, "__backing") != LUA_TTABLE) {
                // Removes the unusable __backing value so that the metatable is on top again for
                // the __index lookup.
                lua_pop(L, 1);
                lua_getfield(L, -1, "__index");
            }
            if (lua_type(L, -1) == LUA_TTABLE) ref = lua_ref(L, -1);
        }
    }
    // lua_ref leaves the value on the stack, so restoring the saved top clears it along with the
    // entries of lookups that ended early.
    lua_settop(L, top);
    return ref;
}

}  // namespace vorn::scripting
