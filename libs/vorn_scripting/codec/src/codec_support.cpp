/*
 * Carries values between the Luau stack and the codec's C++ types. Readers answer a missing or
 * mistyped value with a default or an empty optional, and table readers leave the stack as deep as
 * they found it. Numbers are clamped before they are cast, because casting a double outside the
 * target's range is undefined. The push helpers leave their results on top of the stack.
 */
#include "codec_support.hpp"

#include "vorn_scripting/cstr.hpp"

#include <vorn_log/log.hpp>

#include <fmt/format.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace vorn::scripting::codec {

std::string read_text_arg(lua_State* L, int idx) {
    return luau_read_string(L, idx).value_or(std::string());
}

std::optional<std::string> read_string_arg(lua_State* L, int idx) {
    if (lua_type(L, idx) != LUA_TSTRING) return std::nullopt;
    return luau_read_string(L, idx);
}

std::uint64_t read_u64_arg(lua_State* L, int idx) {
    if (lua_type(L, idx) != LUA_TNUMBER) return 0;
    const double value = lua_tonumber(L, idx);
    // Written as a negation so that NaN, which fails every comparison, also gives 0.
    if (!(value > 0)) return 0;
    // As a double this constant is 2^64, the first value that no longer fits.
    if (value >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(value);
}

// Strings and buffers are copied by length, so zero bytes survive and the result does not depend
// on the Lua value staying alive.
std::optional<std::vector<std::uint8_t>> lua_arg_bytes(lua_State* L, int idx) {
    size_t length = 0;
    if (lua_type(L, idx) == LUA_TSTRING) {
        const char* data = lua_tolstring(L, idx, &length);
        return std::vector<std::uint8_t>(data, data + length);
    }
    if (lua_type(L, idx) == LUA_TBUFFER) {
        auto* data = static_cast<const std::uint8_t*>(lua_tobuffer(L, idx, &length));
        return std::vector<std::uint8_t>(data, data + length);
    }
    return std::nullopt;
}

// Pushes the nil-plus-message pair and returns 2, the result count a C function hands back to Lua.
// A message containing a zero byte is replaced by an empty one, not cut at that byte.
int push_nil_message(lua_State* L, const std::string& message) {
    lua_pushnil(L);
    if (message.find('\0') != std::string::npos) {
        VORN_WARN(
            "[FFI] CString conversion failed (null byte at position {}) — truncating to empty",
            message.find('\0'));
        lua_pushstring(L, "");
    } else {
        lua_pushlstring(L, message.data(), message.size());
    }
    return 2;
}

void push_bytes(lua_State* L, const std::vector<std::uint8_t>& bytes) {
    lua_pushlstring(L, reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

namespace {

// Reads an array field into a vector; a field that is no table gives an empty one. The two stack
// slots asked for hold the field and one element at a time.
template <class T, class Convert>
std::vector<T> read_flat(lua_State* L, int table, const char* key, const char* zero,
                         Convert convert) {
    std::vector<T> out;
    if (!lua_checkstack(L, 2)) return out;
    lua_getfield(L, table, key);
    if (lua_type(L, -1) == LUA_TTABLE) {
        const int n = lua_objlen(L, -1);
        out.reserve(static_cast<std::size_t>(n));
        for (int i = 1; i <= n; ++i) {
            lua_rawgeti(L, -1, i);
            if (lua_type(L, -1) == LUA_TNUMBER) {
                out.push_back(convert(lua_tonumber(L, -1)));
            } else {
                // A bad entry still takes its place as zero; skipping it would shift all later
                // numbers into the wrong vertex or component.
                out.push_back(T{});
                VORN_WARN("[mesh] Expected number at array index {}, got non-number — using {}", i,
                          zero);
            }
            lua_pop(L, 1);
        }
    }
    lua_pop(L, 1);
    return out;
}

}  // namespace

std::vector<float> read_flat_floats(lua_State* L, int table, const char* key) {
    return read_flat<float>(L, table, key, "0.0", [](double v) { return static_cast<float>(v); });
}

std::vector<std::uint32_t> read_flat_indices(lua_State* L, int table) {
    return read_flat<std::uint32_t>(L, table, "indices", "0", saturate_u32);
}

std::optional<std::uint32_t> read_u32_field(lua_State* L, int table, const char* key) {
    lua_getfield(L, table, key);
    std::optional<std::uint32_t> out;
    if (lua_type(L, -1) == LUA_TNUMBER) {
        const double v = lua_tonumber(L, -1);
        // Negative and non-finite numbers count as absent here, where saturate_u32 alone would
        // turn them into 0 or the maximum. 2.7 gives 2, and 5e9 gives 4294967295.
        if (std::isfinite(v) && v >= 0) out = saturate_u32(v);
    }
    lua_pop(L, 1);
    return out;
}

// Each component is looked up by name first and by position second, and stays 0 when neither is a
// number: {x = 1, [2] = 5} reads as 1, 5, 0.
std::optional<std::array<float, 3>> read_vec3_field(lua_State* L, int table, const char* key) {
    lua_getfield(L, table, key);
    if (lua_type(L, -1) != LUA_TTABLE) {
        lua_pop(L, 1);
        return std::nullopt;
    }
    std::array<float, 3> out{};
    const char* names[3] = {"x", "y", "z"};
    for (int c = 0; c < 3; ++c) {
        lua_getfield(L, -1, names[c]);
        if (lua_type(L, -1) == LUA_TNUMBER) {
            out[c] = static_cast<float>(lua_tonumber(L, -1));
        } else {
            // The failed named lookup still lies on top of the stack, so the table is at -2.
            lua_rawgeti(L, -2, c + 1);
            if (lua_type(L, -1) == LUA_TNUMBER) out[c] = static_cast<float>(lua_tonumber(L, -1));
            lua_pop(L, 1);
        }
        lua_pop(L, 1);
    }
    lua_pop(L, 1);
    return out;
}

std::uint32_t saturate_u32(double value) {
    if (!(value > 0)) return 0;
    if (value >= 4294967295.0) return 4294967295u;
    return static_cast<std::uint32_t>(value);
}

std::uint8_t round_channel(double value) {
    // NaN would pass both range checks below and reach the cast. Halves round away from zero, so
    // 127.5 becomes 128.
    if (std::isnan(value)) return 0;
    const double rounded = std::round(value);
    if (rounded <= 0) return 0;
    if (rounded >= 255) return 255;
    return static_cast<std::uint8_t>(rounded);
}

namespace {

void push_pair(lua_State* L, const char* a, float x, const char* b, float y) {
    lua_createtable(L, 0, 2);
    // The pushed value sits above the table, hence -2; lua_setfield pops it and leaves the table
    // on top for the next field or the caller.
    lua_pushnumber(L, x);
    lua_setfield(L, -2, a);
    lua_pushnumber(L, y);
    lua_setfield(L, -2, b);
}

void push_xyz(lua_State* L, const std::array<float, 3>& v) {
    lua_createtable(L, 0, 3);
    lua_pushnumber(L, v[0]);
    lua_setfield(L, -2, "x");
    lua_pushnumber(L, v[1]);
    lua_setfield(L, -2, "y");
    lua_pushnumber(L, v[2]);
    lua_setfield(L, -2, "z");
}

}  // namespace

// Builds one vertex as a table; i counts from 0, and a stream that is absent or too short reads as
// zeros.
void push_vertex_table(lua_State* L, const asset_loader::MeshBlob& mesh, std::size_t i) {
    lua_createtable(L, 0, 4);
    push_xyz(L, i < mesh.positions.size() ? mesh.positions[i] : std::array<float, 3>{});
    lua_setfield(L, -2, "pos");
    std::array<float, 2> uv{};
    if (mesh.uvs && i < mesh.uvs->size()) uv = (*mesh.uvs)[i];
    push_pair(L, "u", uv[0], "v", uv[1]);
    lua_setfield(L, -2, "uv");
    // Without a second UV set, uv1 repeats the first one.
    std::array<float, 2> uv1 = uv;
    if (mesh.uvs1 && i < mesh.uvs1->size()) uv1 = (*mesh.uvs1)[i];
    push_pair(L, "u", uv1[0], "v", uv1[1]);
    lua_setfield(L, -2, "uv1");
    push_xyz(
        L, mesh.normals && i < mesh.normals->size() ? (*mesh.normals)[i] : std::array<float, 3>{});
    lua_setfield(L, -2, "normal");
}

void push_number_array(lua_State* L, const std::vector<float>& values) {
    lua_createtable(L, static_cast<int>(values.size()), 0);
    for (std::size_t i = 0; i < values.size(); ++i) {
        lua_pushnumber(L, values[i]);
        lua_rawseti(L, -2, static_cast<int>(i + 1));
    }
}

std::int64_t read_coordinate(lua_State* L, int idx) {
    if (lua_type(L, idx) != LUA_TNUMBER) return 0;
    // Floor instead of the cast's truncation: -0.5 becomes -1 and does not fall into coordinate 0.
    const double v = std::floor(lua_tonumber(L, idx));
    if (std::isnan(v)) return 0;
    // 2^63 is the first double above the int64 range; infinities are caught by these two limits as
    // well.
    if (v >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
    if (v <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(v);
}

std::optional<std::string> new_readback_key(lua_State* L, const char* function, const char* prefix,
                                            std::atomic<std::uint64_t>& counter) {
    const std::string guid = read_text_arg(L, 1);
    if (guid.empty()) {
        VORN_WARN("[{}] guid (arg 1) must be a non-empty string", function);
        return std::nullopt;
    }
    // The counter keeps repeated requests for one guid apart: prefix p, guid g and counter 3 give
    // p_g_3, then p_g_4. An empty guid uses up no number.
    return fmt::format("{}_{}_{}", prefix, guid, counter.fetch_add(1));
}

// Returns how many results were pushed. Ready pushes nothing and gives 0, leaving the caller to
// push the data itself.
int push_unready_status(lua_State* L, ReadbackStatus status, const std::string& reason) {
    switch (status) {
        case ReadbackStatus::NotResident:
            lua_pushstring(L, "notResident");
            return 1;
        case ReadbackStatus::Failed:
            lua_pushstring(L, "failed");
            lua_pushlstring(L, reason.data(), reason.size());
            return 2;
        case ReadbackStatus::Ready:
            break;
    }
    return 0;
}

}  // namespace vorn::scripting::codec
