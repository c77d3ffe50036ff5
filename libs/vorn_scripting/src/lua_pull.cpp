#include "vorn_scripting/lua_pull.hpp"
#include "vorn_luau/luau_vm.hpp"

#include <cmath>
#include <cstring>
#include <limits>
#include <string_view>
#include <utility>
#include <vector>

#include "fmt/format.h"
#include "luau/api.hpp"
#include "vorn_log/log.hpp"
#include "vorn_luau/utf8_text.hpp"

namespace vorn::scripting {
namespace {

constexpr double kEpsilon = 2.220446049250313e-16;

struct ProxyShape {
    const char* type_name;
    int components;  // 3: x, y, z; 4: x, y, z, w
};
constexpr ProxyShape kProxyShapes[] = {
    {"PositionProxy", 3},   {"LocalPositionProxy", 3}, {"LocalScaleProxy", 3},
    {"LossyScaleProxy", 3}, {"RotationProxy", 4},      {"LocalRotationProxy", 4},
};
constexpr const char* kComponentNames[] = {"x", "y", "z", "w"};

// Reads a transform proxy's components inside a protected call, because `__type` and the
// components are read through metamethods that script code may have made to raise.
// Argument: the table. Results: the component count (0 when not a proxy), then the numbers.
int read_proxy_components(lua_State* state) {
    if (!lua_getmetatable(state, 1)) {
        lua_pushinteger(state, 0);
        return 1;
    }
    int components = 0;
    if (lua_getfield(state, -1, "__type") == LUA_TSTRING) {
        const char* type_name = lua_tostring(state, -1);
        for (const ProxyShape& shape : kProxyShapes)
            if (std::strcmp(type_name, shape.type_name) == 0) components = shape.components;
    }
    lua_settop(state, 1);
    lua_pushinteger(state, components);
    for (int i = 0; i < components; ++i) {
        lua_getfield(state, 1, kComponentNames[i]);
        int is_number = 0;
        const double number = lua_tonumberx(state, -1, &is_number);
        lua_settop(state, -2);
        if (!is_number || !std::isfinite(number)) {
            lua_settop(state, 1);
            lua_pushinteger(state, 0);
            return 1;
        }
        lua_pushnumber(state, number);
    }
    return components + 1;
}

std::optional<ScriptValue> pull_transform_proxy(lua_State* state, int index) {
    if (!lua_getmetatable(state, index)) return std::nullopt;
    lua_settop(state, -2);
    const int top = lua_gettop(state);
    lua_pushcclosurek(state, read_proxy_components, "read_proxy_components", 0, nullptr);
    lua_pushvalue(state, index);
    std::optional<ScriptValue> result;
    if (vorn::luau::guarded_pcall(state, 1, LUA_MULTRET, 0) == LUA_OK) {
        const int components = static_cast<int>(lua_tonumber(state, top + 1));
        if (components > 0) {
            ScriptObject object;
            for (int i = 0; i < components; ++i)
                object[kComponentNames[i]] = lua_tonumber(state, top + 2 + i);
            result = ScriptValue(std::move(object));
        }
    }
    lua_settop(state, top);
    return result;
}

std::int64_t saturating_trunc(double key) {
    if (std::isnan(key)) return 0;
    if (key >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
    if (key <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(key);
}

// The shortest text that reads back to `number`, spelled without an exponent.
std::string plain_decimal(double number) {
    std::string shortest = fmt::format("{}", number);
    const auto e = shortest.find_first_of("eE");
    if (e == std::string::npos) return shortest;
    const int exponent = std::stoi(shortest.substr(e + 1));
    std::string mantissa = shortest.substr(0, e);
    std::string sign;
    if (!mantissa.empty() && mantissa[0] == '-') {
        sign = "-";
        mantissa.erase(0, 1);
    }
    std::string digits;
    int point = static_cast<int>(mantissa.size());
    for (std::size_t i = 0; i < mantissa.size(); ++i) {
        if (mantissa[i] == '.')
            point = static_cast<int>(i);
        else
            digits.push_back(mantissa[i]);
    }
    point += exponent;
    std::string out;
    if (point <= 0) {
        out = "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
    } else if (point >= static_cast<int>(digits.size())) {
        out = digits + std::string(static_cast<std::size_t>(point) - digits.size(), '0');
    } else {
        out = digits.substr(0, static_cast<std::size_t>(point)) + "." +
              digits.substr(static_cast<std::size_t>(point));
    }
    return sign + out;
}

ScriptValue pull_value(lua_State* state, int index, int depth, std::size_t cap);

ScriptValue pull_table(lua_State* state, int index, int depth, std::size_t cap) {
    if (!lua_checkstack(state, PULL_STACK_RESERVE)) return ScriptValue("<lua_stack_overflow>");
    if (auto proxy = pull_transform_proxy(state, index)) return std::move(*proxy);

    bool array_like = true;
    std::vector<std::pair<std::int64_t, ScriptValue>> positive;
    ScriptObject map;
    std::vector<std::pair<std::string, ScriptValue>> other_numeric;
    std::uint64_t positive_count = 0;
    std::int64_t largest = 0;

    lua_pushnil(state);
    while (lua_next(state, index)) {
        const int key_type = lua_type(state, -2);
        if (key_type == LUA_TNUMBER) {
            const double key = lua_tonumber(state, -2);
            const std::int64_t truncated = saturating_trunc(key);
            const double fraction = std::fabs(key - static_cast<double>(truncated));
            const bool integral = fraction < kEpsilon;
            if (truncated > 0 && integral) {
                ++positive_count;
                if (truncated > largest) largest = truncated;
                if (positive.size() < PULL_ARRAY_CAP)
                    positive.emplace_back(truncated, pull_value(state, -1, depth + 1, cap));
            } else {
                array_like = false;
                if (map.size() + other_numeric.size() < PULL_OBJECT_CAP) {
                    std::string key_text =
                        integral ? std::to_string(truncated) : plain_decimal(key);
                    other_numeric.emplace_back(std::move(key_text),
                                               pull_value(state, -1, depth + 1, cap));
                }
            }
        } else if (key_type == LUA_TSTRING) {
            array_like = false;
            const int value_type = lua_type(state, -1);
            const bool skipped_type = value_type == LUA_TLIGHTUSERDATA ||
                                      value_type == LUA_TFUNCTION || value_type == LUA_TUSERDATA ||
                                      value_type == LUA_TTHREAD;
            if (!skipped_type && map.size() < PULL_OBJECT_CAP) {
                if (auto key = pull_string_with_cap(state, -2, cap))
                    map[std::move(*key)] = pull_value(state, -1, depth + 1, cap);
            }
        } else {
            array_like = false;
        }
        lua_settop(state, -2);
    }

    if (array_like && static_cast<std::uint64_t>(largest) > PULL_ARRAY_CAP) {
        VORN_WARN(
            "[Scripting] Lua array of {} items exceeds the pull cap of {} \u2014 tail dropped and "
            "the value degrades to a "
            "keyed object, which typed consumers reject",
            largest, PULL_ARRAY_CAP);
    } else if (array_like && positive_count == static_cast<std::uint64_t>(largest)) {
        ScriptArray array(static_cast<std::size_t>(largest));
        for (auto& [key, value] : positive)
            array[static_cast<std::size_t>(key - 1)] = std::move(value);
        return ScriptValue(std::move(array));
    }

    for (auto& [key, value] : positive) {
        if (map.size() >= PULL_OBJECT_CAP) break;
        map.try_emplace(std::to_string(key), std::move(value));
    }
    for (auto& [key, value] : other_numeric) {
        if (map.size() >= PULL_OBJECT_CAP) break;
        map.try_emplace(std::move(key), std::move(value));
    }
    if (auto ref = asset_ref_from_map(map)) return ScriptValue(std::move(*ref));
    return ScriptValue(std::move(map));
}

ScriptValue pull_value(lua_State* state, int index, int depth, std::size_t cap) {
    if (depth > MAX_PULL_DEPTH) return ScriptValue("<max_depth>");
    index = lua_absindex(state, index);
    switch (lua_type(state, index)) {
        case LUA_TBOOLEAN:
            return ScriptValue(lua_toboolean(state, index) != 0);
        case LUA_TNUMBER: {
            const double number = lua_tonumber(state, index);
            return std::isfinite(number) ? ScriptValue(number) : ScriptValue();
        }
        case LUA_TSTRING: {
            auto text = pull_string_with_cap(state, index, cap);
            return text ? ScriptValue(std::move(*text)) : ScriptValue();
        }
        case LUA_TTABLE:
            return pull_table(state, index, depth, cap);
        default:
            return ScriptValue();
    }
}

}  // namespace

std::optional<std::string> pull_string_with_cap(lua_State* state, int index,
                                                std::size_t string_cap) {
    if (lua_type(state, index) != LUA_TSTRING) return std::nullopt;
    size_t length = 0;
    const char* text = lua_tolstring(state, index, &length);
    if (!text) return std::nullopt;
    std::string_view view(text, length);
    view = view.substr(0, view.find('\0'));
    std::string decoded = luau::is_valid_utf8(view) ? std::string(view) : luau::utf8_lossy(view);
    const std::size_t cut = truncate_at_char_boundary(decoded, string_cap).size();
    decoded.resize(cut);
    return decoded;
}

ScriptValue pull_script_value_with_cap(lua_State* state, int index, std::size_t string_cap) {
    return pull_value(state, index, 0, string_cap);
}

}  // namespace vorn::scripting
