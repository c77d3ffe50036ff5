#pragma once
// What every binding reads and raises with: arguments and option fields, pushing text and
// lists, the row table every namespace is built with, and (through raise_error.hpp) the
// one way to raise a script error, which logs it before raising.

#include "vorn_scripting/api_binding/api_function.hpp"
#include "vorn_scripting/cstr.hpp"
#include "vorn_scripting/ffi_callbacks/raise_error.hpp"
#include "vorn_scripting/lua_pull.hpp"
#include "vorn_scripting/script_value.hpp"

#include <luau/api.hpp>

#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace vorn::scripting::tables {

// A string argument as the VM's conversion reads it; empty when missing or of another type.
inline std::string text_arg(lua_State* L, int idx) {
    return luau_read_string(L, idx).value_or(std::string());
}

// The same with the text cut to `cap` bytes, for arguments that end up stored.
inline std::string capped_text_arg(lua_State* L, int idx, std::size_t cap = DEFAULT_STRING_CAP) {
    return pull_string_with_cap(L, idx, cap).value_or(std::string());
}

// A string or number argument as text; none for a missing argument or any other type.
inline std::optional<std::string> optional_text_arg(lua_State* L, int idx) {
    if (lua_type(L, idx) != LUA_TSTRING && lua_type(L, idx) != LUA_TNUMBER) return std::nullopt;
    return luau_read_string(L, idx);
}

inline void push_text(lua_State* L, const std::string& text) {
    lua_pushlstring(L, text.data(), text.size());
}

inline void push_text_list(lua_State* L, const std::vector<std::string>& items) {
    lua_createtable(L, static_cast<int>(items.size()), 0);
    int i = 0;
    for (const auto& item : items) {
        push_text(L, item);
        lua_rawseti(L, -2, ++i);
    }
}

inline int push_true(lua_State* L) {
    lua_pushboolean(L, 1);
    return 1;
}

// Fields of an options table at `idx`; none when the table or the field is absent or of
// another type.
inline std::optional<double> number_field(lua_State* L, int idx, const char* key) {
    if (lua_type(L, idx) != LUA_TTABLE) return std::nullopt;
    lua_getfield(L, idx, key);
    std::optional<double> out;
    if (lua_type(L, -1) == LUA_TNUMBER) out = lua_tonumber(L, -1);
    lua_pop(L, 1);
    return out;
}

inline std::optional<bool> bool_field(lua_State* L, int idx, const char* key) {
    if (lua_type(L, idx) != LUA_TTABLE) return std::nullopt;
    lua_getfield(L, idx, key);
    std::optional<bool> out;
    if (lua_type(L, -1) == LUA_TBOOLEAN) out = lua_toboolean(L, -1) != 0;
    lua_pop(L, 1);
    return out;
}

inline std::optional<std::string> text_field(lua_State* L, int idx, const char* key) {
    if (lua_type(L, idx) != LUA_TTABLE) return std::nullopt;
    lua_getfield(L, idx, key);
    std::optional<std::string> out;
    if (lua_type(L, -1) == LUA_TSTRING) out = luau_read_string(L, -1);
    lua_pop(L, 1);
    return out;
}

// The numbers of an array table at `idx` (non-numbers stop the walk); none when not a table.
inline std::optional<std::vector<double>> number_array(lua_State* L, int idx) {
    if (lua_type(L, idx) != LUA_TTABLE) return std::nullopt;
    std::vector<double> out;
    const int n = lua_objlen(L, idx);
    out.reserve(static_cast<std::size_t>(n));
    for (int i = 1; i <= n; ++i) {
        lua_rawgeti(L, idx, i);
        if (lua_type(L, -1) != LUA_TNUMBER) {
            lua_pop(L, 1);
            break;
        }
        out.push_back(lua_tonumber(L, -1));
        lua_pop(L, 1);
    }
    return out;
}

inline void set_number(lua_State* L, const char* key, double value) {
    lua_pushnumber(L, value);
    lua_setfield(L, -2, key);
}
inline void set_bool(lua_State* L, const char* key, bool value) {
    lua_pushboolean(L, value ? 1 : 0);
    lua_setfield(L, -2, key);
}
inline void set_text(lua_State* L, const char* key, const std::string& value) {
    push_text(L, value);
    lua_setfield(L, -2, key);
}

// The rows of one namespace table: the namespace is named once, here, and every row starts
// from it with its callback, signature and description. What a row adds to its documentation
// and its gates (`param`, `returns`, `internal`, `trusted_only`, ...) is set on the row `fn`
// returns; `Defaults` sets a flag that every row of the table shares. A signature that starts
// with "(" is the parameter list and what follows it, and the row writes "<namespace>.<name>"
// (or "__<namespace>.<name>") before it; any other signature is the whole text (method forms,
// other spellings). A row
// stays where it is while later rows are added, so holding one across `fn` calls is safe.
class BindingRows {
  public:
    struct Defaults {
        bool internal = false;
        bool trusted_only = false;
        bool own_argument_checks = false;
        // The signatures are written as the table is published, "__<namespace>.<name>(...)".
        bool internal_signatures = false;
    };
    // `where` names the binding file that owns the namespace: the one that makes the table.
    // Its rows are documented as that file's, also where a helper of the area adds some.
    explicit BindingRows(std::string namespace_name,
                         std::source_location where = std::source_location::current());
    BindingRows(std::string namespace_name, Defaults defaults,
                std::source_location where = std::source_location::current());
    BindingRows(BindingRows&&) noexcept;
    BindingRows& operator=(BindingRows&&) noexcept;
    ~BindingRows();

    ApiFunctionBuilder& fn(const char* name, ApiCallback callback, std::string signature,
                           std::string description);

    // Rows another file of the area built for this namespace, after the ones added so far.
    void append(std::vector<ApiFunctionBuilder> rows);

    const std::string& namespace_name() const { return namespace_name_; }
    // The rows in the order they were added; the table is empty afterwards.
    std::vector<ApiFunctionBuilder> take();

  private:
    std::string namespace_name_;
    Defaults defaults_;
    std::source_location where_;
    std::deque<ApiFunctionBuilder> rows_;
};

// A namespace table made from `rows`, filled in their order and published under the rows'
// namespace ("__<namespace>" in internal form). The first row that fails to register ends it
// with that row's message; the table is then dropped unpublished.
Result<void> publish_rows(lua_State* L, BindingRows rows, bool internal_form);
Result<void> publish_rows(lua_State* L, const std::string& namespace_name, bool internal_form,
                          std::vector<ApiFunctionBuilder> rows);

}  // namespace vorn::scripting::tables
