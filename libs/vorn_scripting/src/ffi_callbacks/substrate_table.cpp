#include "vorn_scripting/ffi_callbacks/substrate_table.hpp"

#include "namespace_table_support.hpp"

#include "vorn_scripting/ffi_callbacks/raise_error.hpp"

#include <luau/api.h>

#include <algorithm>
#include <cctype>
#include <cstring>

namespace vorn::scripting {

using namespace tables;

namespace {

// Handle fields; the storage buffer is nil once destroyed.
constexpr const char* kStorage = "__storage";
constexpr const char* kType = "__type_name";
constexpr const char* kLength = "__length";
constexpr std::size_t kMaxFloats = std::size_t(1) << 26;  // 256 MiB of f32

struct Handle {
    float* data = nullptr;
    std::size_t floats = 0;
    int width = 1;
    std::size_t length = 0;  // elements
};

Handle self(lua_State* L, const char* method) {
    if (lua_type(L, 1) != LUA_TTABLE) raise_lua_message(L, std::string("substrate buffer:") + method + ": call it with ':'");
    Handle h;
    lua_getfield(L, 1, kType);
    h.width = substrate_type_width(lua_tostring(L, -1) ? lua_tostring(L, -1) : "");
    lua_pop(L, 1);
    lua_getfield(L, 1, kLength);
    h.length = static_cast<std::size_t>(lua_tonumber(L, -1));
    lua_pop(L, 1);
    lua_getfield(L, 1, kStorage);
    size_t bytes = 0;
    void* data = lua_type(L, -1) == LUA_TBUFFER ? lua_tobuffer(L, -1, &bytes) : nullptr;
    lua_pop(L, 1);
    if (!data) raise_lua_message(L, std::string("substrate buffer:") + method + ": the buffer was destroyed");
    h.data = static_cast<float*>(data);
    h.floats = bytes / sizeof(float);
    return h;
}

// Element offset (0-based) from an optional argument.
std::size_t element_offset(lua_State* L, int idx, const Handle& h, const char* method) {
    if (lua_type(L, idx) != LUA_TNUMBER) return 0;
    const double offset = lua_tonumber(L, idx);
    if (!(offset >= 0) || offset != static_cast<double>(static_cast<std::size_t>(offset)) ||
        static_cast<std::size_t>(offset) > h.length)
        raise_lua_message(L, std::string("substrate buffer:") + method + ": offset out of range");
    return static_cast<std::size_t>(offset);
}

int buffer_write(lua_State* L) {
    Handle h = self(L, "write");
    const std::size_t first = element_offset(L, 3, h, "write") * static_cast<std::size_t>(h.width);
    if (lua_type(L, 2) == LUA_TBUFFER) {
        size_t bytes = 0;
        const void* source = lua_tobuffer(L, 2, &bytes);
        const std::size_t count = bytes / sizeof(float);
        if (first + count > h.floats) raise_lua_message(L, "substrate buffer:write: the slice runs past the end");
        std::memcpy(h.data + first, source, count * sizeof(float));
        return 0;
    }
    if (lua_type(L, 2) != LUA_TTABLE) raise_lua_message(L, "substrate buffer:write: the slice must be an array of numbers or a buffer");
    const std::size_t count = static_cast<std::size_t>(lua_objlen(L, 2));
    if (first + count > h.floats) raise_lua_message(L, "substrate buffer:write: the slice runs past the end");
    for (std::size_t i = 0; i < count; ++i) {
        lua_rawgeti(L, 2, static_cast<int>(i + 1));
        if (lua_type(L, -1) != LUA_TNUMBER) raise_lua_message(L, "substrate buffer:write: element " + std::to_string(i + 1) + " is not a number");
        h.data[first + i] = static_cast<float>(lua_tonumber(L, -1));
        lua_pop(L, 1);
    }
    return 0;
}

// ---- Read-backs: a CPU read arrives resolved ---------------------------------------------------

int readback_ready(lua_State* L) {
    lua_pushboolean(L, 1);
    return 1;
}
int readback_state(lua_State* L) {
    lua_pushstring(L, "ready");
    return 1;
}

std::pair<const std::uint8_t*, std::size_t> readback_bytes(lua_State* L) {
    lua_getfield(L, 1, "__bytes");
    size_t size = 0;
    const void* data = lua_type(L, -1) == LUA_TBUFFER ? lua_tobuffer(L, -1, &size) : nullptr;
    lua_pop(L, 1);
    return {static_cast<const std::uint8_t*>(data), data ? size : 0};
}

template <typename T>
int readback_words(lua_State* L) {
    auto [data, size] = readback_bytes(L);
    const std::size_t n = size / sizeof(T);
    lua_createtable(L, static_cast<int>(n), 0);
    for (std::size_t i = 0; i < n; ++i) {
        T word;
        std::memcpy(&word, data + i * sizeof(T), sizeof(T));
        lua_pushnumber(L, static_cast<double>(word));
        lua_rawseti(L, -2, static_cast<int>(i + 1));
    }
    return 1;
}

int readback_result_bytes(lua_State* L) {
    auto [data, size] = readback_bytes(L);
    void* out = lua_newbuffer(L, size);
    if (size) std::memcpy(out, data, size);
    return 1;
}

void set_method(lua_State* L, const char* name, lua_CFunction fn) {
    lua_pushcclosurek(L, fn, name, 0, nullptr);
    lua_setfield(L, -2, name);
}

int buffer_read(lua_State* L) {
    Handle h = self(L, "read");
    const std::size_t offset = element_offset(L, 2, h, "read");
    std::size_t count = h.length - offset;
    if (lua_type(L, 3) == LUA_TNUMBER) {
        const double asked = lua_tonumber(L, 3);
        if (!(asked >= 0) || offset + static_cast<std::size_t>(asked) > h.length)
            raise_lua_message(L, "substrate buffer:read: the range runs past the end");
        count = static_cast<std::size_t>(asked);
    }
    const std::size_t floats = count * static_cast<std::size_t>(h.width);
    lua_createtable(L, 0, 6);
    void* copy = lua_newbuffer(L, floats * sizeof(float));
    if (floats) std::memcpy(copy, h.data + offset * static_cast<std::size_t>(h.width), floats * sizeof(float));
    lua_setfield(L, -2, "__bytes");
    set_method(L, "ready", readback_ready);
    set_method(L, "state", readback_state);
    set_method(L, "result", readback_words<float>);
    set_method(L, "resultU32", readback_words<std::uint32_t>);
    set_method(L, "resultBytes", readback_result_bytes);
    return 1;
}

int buffer_length(lua_State* L) {
    Handle h = self(L, "length");
    lua_pushnumber(L, static_cast<double>(h.length));
    return 1;
}

int buffer_type(lua_State* L) {
    (void)self(L, "type");
    lua_getfield(L, 1, kType);
    return 1;
}

int buffer_kind(lua_State* L) {
    (void)self(L, "kind");
    lua_pushstring(L, "cpu");
    return 1;
}

int buffer_bytes(lua_State* L) {
    (void)self(L, "bytes");
    lua_getfield(L, 1, kStorage);
    return 1;
}

int buffer_destroy(lua_State* L) {
    if (lua_type(L, 1) != LUA_TTABLE) raise_lua_message(L, "substrate buffer:destroy: call it with ':'");
    lua_pushnil(L);
    lua_setfield(L, 1, kStorage);
    return 0;
}

int create_buffer(lua_State* L) {
    const std::string kind = text_field(L, 1, "kind").value_or("cpu");
    std::string type = text_field(L, 1, "type").value_or("");
    std::transform(type.begin(), type.end(), type.begin(), [](unsigned char c) { return std::tolower(c); });
    const int width = substrate_type_width(type);
    const double len = number_field(L, 1, "len").value_or(-1);
    if (width == 0) raise_lua_message(L, "substrate.createBuffer: type must be f32, vec3, vec4, quat or mat4");
    if (!(len >= 0) || len != static_cast<double>(static_cast<std::size_t>(len)) ||
        static_cast<double>(width) * len > static_cast<double>(kMaxFloats))
        raise_lua_message(L, "substrate.createBuffer: len must be a whole number of elements within the size limit");
    if (kind == "gpu") {
        // GPU storage lives with the renderer's substrate service, which is not part of this engine.
        lua_pushnil(L);
        return 1;
    }
    if (kind != "cpu") raise_lua_message(L, "substrate.createBuffer: kind must be 'cpu' or 'gpu'");
    lua_createtable(L, 0, 10);
    const std::size_t bytes = static_cast<std::size_t>(len) * static_cast<std::size_t>(width) * sizeof(float);
    void* storage = lua_newbuffer(L, bytes);
    std::memset(storage, 0, bytes);
    lua_setfield(L, -2, kStorage);
    set_text(L, kType, type);
    set_number(L, kLength, len);
    set_method(L, "write", buffer_write);
    set_method(L, "read", buffer_read);
    set_method(L, "length", buffer_length);
    set_method(L, "type", buffer_type);
    set_method(L, "kind", buffer_kind);
    set_method(L, "destroy", buffer_destroy);
    set_method(L, "bytes", buffer_bytes);
    return 1;
}

}  // namespace

int substrate_type_width(std::string_view type) {
    std::string lower(type);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    if (lower == "f32") return 1;
    if (lower == "vec3") return 3;
    if (lower == "vec4" || lower == "quat") return 4;
    if (lower == "mat4") return 16;
    return 0;
}

std::vector<ApiFunctionBuilder> substrate_functions() {
    std::vector<ApiFunctionBuilder> out;
    out.push_back(std::move(row("substrate", "createBuffer", create_buffer,
                                "substrate.createBuffer({ kind?, type, len, usage? }) -> handle | nil",
                                "Allocates a typed substrate buffer and returns a handle, or nil.")
                                .example("local pose = substrate.createBuffer({ type = \"mat4\", len = boneCount })")
                                .example("local field = substrate.createBuffer({ type = \"vec3\", len = 4096, kind = \"gpu\" })")
                                .example("local values = pose:read(0, 16):result()")
                                .param("opts", "table", "{ kind?: \"cpu\"|\"gpu\", type: string, len: number, usage?: {string} }")
                                .returns("table | nil", "the buffer handle")));
    return out;
}

}  // namespace vorn::scripting
