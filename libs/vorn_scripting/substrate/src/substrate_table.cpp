/*
 * Gives scripts handles to typed CPU and GPU buffers that are held behind the engine's callback
 * table. A handle is a plain Luau table with an `id`, a `__kind` and its methods; `createBuffer`
 * checks the options, has the engine allocate and wraps the id it gets back. The methods read id
 * and kind off their first argument, pick the matching CPU or GPU slot, and answer false or nil
 * when the id is 0 or the slot is null. Destroying a handle sets its id to 0, which turns its
 * later calls into refusals. The state kept here is a registry table that holds the byte views
 * from `bytes()` until their buffer is gone.
 */
#include "vorn_scripting/ffi_callbacks/substrate_table.hpp"

#include "vorn_scripting/binding_support.hpp"

#include "vorn_profiling/profiling.hpp"
#include "vorn_scripting/engine_callbacks/substrate_callbacks.hpp"
#include "vorn_scripting/ffi_callbacks/raise_error.hpp"

#include <luau/api.hpp>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <limits>

namespace vorn::scripting {

using namespace tables;

namespace {

// The Luau byte buffers handed out by `bytes()`, by buffer id, kept reachable from the
// registry while the engine may still write into them.
constexpr const char* kPinnedViews = "__vorn_substrate_pins";

const SubstrateCallbackTable* substrate_table_table(lua_State* L) {
    return substrate_callbacks(L);
}

// A number converted to 0..4294967295 (NaN and negatives give 0).
std::uint32_t clamp_u32(double value) {
    if (!(value > 0)) return 0;
    // Must come before the cast, because converting a double too large for the target type is
    // undefined. Infinity ends here as well.
    if (value >= 4294967295.0) return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(value);
}

// Only a real number counts: a numeric string gives 0, although `lua_tonumber` would convert it.
std::uint32_t u32_arg(lua_State* L, int idx) {
    return lua_type(L, idx) == LUA_TNUMBER ? clamp_u32(lua_tonumber(L, idx)) : 0;
}

float float_arg(lua_State* L, int idx, float fallback) {
    return lua_type(L, idx) == LUA_TNUMBER ? static_cast<float>(lua_tonumber(L, idx)) : fallback;
}

// Words per element of a substrate element type; a name the substrate does not know has none.
std::uint64_t element_width(std::string_view type) {
    // The match is exact, case included, against the names that the `buffer_type` slot answers. An
    // unmatched name has width 0, which makes the default count in `method_read` 0 and makes
    // `bytes()` answer nil.
    if (type == "F32") return 1;
    if (type == "Vec3") return 3;
    if (type == "Vec4" || type == "Quat") return 4;
    if (type == "Mat4") return 16;
    return 0;
}

// Fraction dropped and clamped to 0..2^64-1: a script can store any number in an id field.
std::uint64_t clamp_id(double id) {
    if (!(id > 0)) return 0;
    // The literal rounds to 2^64 as a double, so this catches exactly the values that do not fit.
    // The largest double below it is 2^64 - 2048 and converts normally.
    if (id >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(id);
}

// The defaults describe no buffer at all: id 0 is what the methods test for to refuse a call.
struct Self {
    std::uint64_t id = 0;
    bool gpu = false;
};

// Reads the handle at argument 1 and leaves the stack as it was. A method called with a dot
// instead of a colon usually has no table there, so it gets id 0 and is refused. A table without a
// `__kind` counts as a CPU handle.
Self self(lua_State* L) {
    Self s;
    if (lua_type(L, 1) != LUA_TTABLE) return s;
    lua_getfield(L, 1, "id");
    if (lua_type(L, -1) == LUA_TNUMBER) s.id = clamp_id(lua_tonumber(L, -1));
    lua_pop(L, 1);
    lua_getfield(L, 1, "__kind");
    // The comparison has to finish before the pop, since the view points into a Luau string that
    // the stack keeps alive.
    s.gpu = lua_type(L, -1) == LUA_TSTRING && std::string_view(lua_tostring(L, -1)) == "gpu";
    lua_pop(L, 1);
    return s;
}

// An id argument: a handle table's `id`, or a plain number.
std::uint64_t id_arg(lua_State* L, int idx) {
    if (lua_type(L, idx) == LUA_TTABLE) {
        // A GPU handle's id numbers another store: taken as a CPU id it would name a stranger.
        lua_getfield(L, idx, "__kind");
        const bool gpu =
            lua_type(L, -1) == LUA_TSTRING && std::string_view(lua_tostring(L, -1)) == "gpu";
        lua_pop(L, 1);
        // 0 is refused by the callers just like a destroyed handle.
        if (gpu) return 0;
        lua_getfield(L, idx, "id");
        const std::uint64_t id = lua_type(L, -1) == LUA_TNUMBER ? clamp_id(lua_tonumber(L, -1)) : 0;
        lua_pop(L, 1);
        return id;
    }
    return lua_type(L, idx) == LUA_TNUMBER ? clamp_id(lua_tonumber(L, idx)) : 0;
}

int substrate_table_push_bool(lua_State* L, bool value) {
    lua_pushboolean(L, value ? 1 : 0);
    return 1;
}

int push_nil(lua_State* L) {
    lua_pushnil(L);
    return 1;
}

// Recording is optional, so a null slot is skipped. Only the label and the start time are passed,
// no end time, so the call belongs right after the work it measures.
void span(const SubstrateCallbackTable* t, const char* label, double start) {
    if (t->record_span) t->record_span(t->context, label, start);
}

// The values of `write`: numbers, or arrays of numbers flattened in order; other entries skipped.
std::vector<float> flatten(lua_State* L, int idx) {
    std::vector<float> out;
    if (lua_type(L, idx) != LUA_TTABLE) return out;
    // Counts the array part, and the raw reads below bypass metamethods. `{1, {2, 3}, "x", {4,
    // {5}}}` gives 1, 2, 3, 4: the string is skipped, and so is the table nested two levels deep.
    const int n = lua_objlen(L, idx);
    out.reserve(static_cast<std::size_t>(n));
    for (int i = 1; i <= n; ++i) {
        lua_rawgeti(L, idx, i);
        if (lua_type(L, -1) == LUA_TNUMBER) {
            out.push_back(static_cast<float>(lua_tonumber(L, -1)));
        } else if (lua_type(L, -1) == LUA_TTABLE) {
            const int m = lua_objlen(L, -1);
            for (int j = 1; j <= m; ++j) {
                lua_rawgeti(L, -1, j);
                if (lua_type(L, -1) == LUA_TNUMBER)
                    out.push_back(static_cast<float>(lua_tonumber(L, -1)));
                // Puts the row back on top of the stack, which the `-1` in the next `lua_rawgeti`
                // depends on.
                lua_pop(L, 1);
            }
        }
        lua_pop(L, 1);
    }
    return out;
}

// The bytes of a Luau buffer or string; none for anything else.
std::optional<std::vector<std::uint8_t>> raw_bytes(lua_State* L, int idx) {
    if (lua_type(L, idx) == LUA_TBUFFER) {
        size_t size = 0;
        const auto* data = static_cast<const std::uint8_t*>(lua_tobuffer(L, idx, &size));
        // Copied, so the result stays valid however long Luau keeps the source.
        return std::vector<std::uint8_t>(data, data + size);
    }
    // The tag is tested first because `lua_tolstring` would turn a number into a string in place.
    // Taking the size from the call keeps zero bytes inside the string.
    if (lua_type(L, idx) == LUA_TSTRING) {
        size_t size = 0;
        const auto* data = reinterpret_cast<const std::uint8_t*>(lua_tolstring(L, idx, &size));
        return std::vector<std::uint8_t>(data, data + size);
    }
    return std::nullopt;
}

std::uint64_t byte_offset_arg(lua_State* L, int idx) {
    if (lua_type(L, idx) != LUA_TNUMBER) return 0;
    const double offset = lua_tonumber(L, idx);
    if (!(offset > 0)) return 0;
    // The limit lies a little below 2^64, so offsets from 1.8e19 up saturate and the cast stays in
    // range.
    return offset >= 1.8e19 ? std::numeric_limits<std::uint64_t>::max()
                            : static_cast<std::uint64_t>(offset);
}

// Shared end of `writeU32` and `writeBytes`. It finds the handle at argument 1 itself, so it must
// run while the method's arguments are still in place. An empty list still reaches the slot, with
// size 0.
int write_bytes_to(lua_State* L, const std::vector<std::uint8_t>& bytes, std::uint64_t offset) {
    const Self s = self(L);
    const auto* t = substrate_table_table(L);
    if (!t || s.id == 0) return substrate_table_push_bool(L, false);
    auto slot = s.gpu ? t->gpu_buffer_write_bytes : t->buffer_write_bytes;
    return substrate_table_push_bool(
        L, slot && slot(t->context, s.id, offset, bytes.data(), bytes.size()));
}

// ---- Methods ------------------------------------------------------------------------------------

int method_write(lua_State* L) {
    const auto* t = substrate_table_table(L);
    const Self s = self(L);
    if (!t || s.id == 0) return substrate_table_push_bool(L, false);
    const double start = engine::engine_clock_ms();
    // Entries that are not numbers leave no gap: `{1, "x", 3}` writes 1 and 3 next to each other.
    const std::vector<float> values = flatten(L, 2);
    // Closes the flattening part of the timing; the total below uses the same start and so
    // includes it. Spans are recorded for CPU writes only.
    if (!s.gpu) span(t, "substrate.buffer.method_write.pump_loop", start);
    const std::uint32_t offset = u32_arg(L, 3);
    auto slot = s.gpu ? t->gpu_buffer_write : t->buffer_write;
    const bool ok = slot && slot(t->context, s.id, offset, values.data(), values.size());
    if (!s.gpu) span(t, "substrate.buffer.method_write.total", start);
    return substrate_table_push_bool(L, ok);
}

// Accepts a list of whole numbers, or a buffer or string whose bytes are taken as they are. The
// offset goes through the same path as in `writeBytes` and is not multiplied by four.
int method_write_u32(lua_State* L) {
    std::vector<std::uint8_t> bytes;
    if (lua_type(L, 2) == LUA_TTABLE) {
        const int n = lua_objlen(L, 2);
        for (int i = 1; i <= n; ++i) {
            lua_rawgeti(L, 2, i);
            // An entry that is not a number becomes the word 0 and keeps its place, where
            // `flatten` would drop it. Negative numbers clamp to 0 and do not wrap around.
            const std::uint32_t word =
                lua_type(L, -1) == LUA_TNUMBER ? clamp_u32(lua_tonumber(L, -1)) : 0;
            lua_pop(L, 1);
            // Lowest byte first whatever the host's byte order: 258 becomes 2, 1, 0, 0.
            for (int b = 0; b < 4; ++b)
                bytes.push_back(static_cast<std::uint8_t>(word >> (8 * b)));
        }
    } else if (auto raw = raw_bytes(L, 2)) {
        bytes = std::move(*raw);
    } else {
        return substrate_table_push_bool(L, false);
    }
    return write_bytes_to(L, bytes, byte_offset_arg(L, 3));
}

int method_write_bytes(lua_State* L) {
    auto raw = raw_bytes(L, 2);
    if (!raw) return substrate_table_push_bool(L, false);
    return write_bytes_to(L, *raw, byte_offset_arg(L, 3));
}

// Expects the handle table on top of the stack; once the closure is pushed the table is at -2, and
// `lua_setfield` pops the closure again. Luau keeps the name pointer as the debug name, so pass a
// literal.
void set_method(lua_State* L, const char* name, lua_CFunction fn) {
    lua_pushcclosurek(L, fn, name, 0, nullptr);
    lua_setfield(L, -2, name);
}

// Answers differ by kind: a GPU handle gives the text key of a pending readback, a CPU handle an
// array with the words themselves. Failure is nil for both.
int method_read(lua_State* L) {
    const auto* t = substrate_table_table(L);
    const Self s = self(L);
    if (!t || s.id == 0) return push_nil(L);
    const std::uint32_t offset = u32_arg(L, 2);
    if (s.gpu) {
        // The GPU read answers its readback key; the compute layer drains it.
        auto key = t->gpu_buffer_read ? t->gpu_buffer_read(t->context, s.id, offset, u32_arg(L, 3))
                                      : std::nullopt;
        if (!key) return push_nil(L);
        push_text(L, *key);
        return 1;
    }
    const double start = engine::engine_clock_ms();
    std::uint32_t count = 0;
    if (lua_type(L, 3) == LUA_TNUMBER) {
        // A count the script gives is passed on as it stands, without comparing it to the buffer's
        // length.
        count = u32_arg(L, 3);
    } else if (t->buffer_length) {
        // Omitted: the words after the offset, or none past the end.
        auto elements = t->buffer_length(t->context, s.id);
        std::uint64_t words = 0;
        if (elements && t->buffer_type) {
            auto type = t->buffer_type(t->context, s.id);
            // The length is in elements while offset and count are in words, hence the factor.
            // Widening to 64 bits comes first, since a large element count times 16 would not fit
            // in 32.
            words = static_cast<std::uint64_t>(*elements) * (type ? element_width(*type) : 0);
        }
        // Ten `Vec3` elements are 30 words, so offset 6 gives 24. The comparison also guards the
        // unsigned subtraction, which would wrap to a huge count for an offset past the end.
        count =
            words > offset
                ? static_cast<std::uint32_t>(std::min<std::uint64_t>(words - offset, 0xFFFFFFFFu))
                : 0;
    }
    auto words = t->buffer_read ? t->buffer_read(t->context, s.id, offset, count) : std::nullopt;
    if (!words) {
        // A failed read records its total too; calls refused for a missing table or id record
        // nothing.
        span(t, "substrate.buffer.method_read.total", start);
        return push_nil(L);
    }
    // The plain words; the script library's substrate module turns them into a resolved
    // readback so that reading code is the same for both kinds.
    const double push_start = engine::engine_clock_ms();
    // The size is only a hint, limited because `lua_createtable` takes an int.
    lua_createtable(L, static_cast<int>(std::min<std::size_t>(words->size(), INT_MAX)), 0);
    for (std::size_t i = 0; i < words->size(); ++i) {
        lua_pushnumber(L, static_cast<double>((*words)[i]));
        // Luau arrays start at 1, so word 0 goes to index 1.
        lua_rawseti(L, -2, static_cast<int>(i + 1));
    }
    span(t, "substrate.buffer.method_read.push_loop", push_start);
    span(t, "substrate.buffer.method_read.total", start);
    return 1;
}

// For a CPU buffer this is the number of elements, not words: `method_read` multiplies the same
// slot's answer by the element width.
int method_length(lua_State* L) {
    const auto* t = substrate_table_table(L);
    const Self s = self(L);
    if (!t || s.id == 0) return push_nil(L);
    auto slot = s.gpu ? t->gpu_buffer_length : t->buffer_length;
    auto n = slot ? slot(t->context, s.id) : std::nullopt;
    if (!n) return push_nil(L);
    lua_pushnumber(L, static_cast<double>(*n));
    return 1;
}

int method_type(lua_State* L) {
    const auto* t = substrate_table_table(L);
    const Self s = self(L);
    if (!t || s.id == 0) return push_nil(L);
    auto slot = s.gpu ? t->gpu_buffer_type : t->buffer_type;
    auto name = slot ? slot(t->context, s.id) : std::nullopt;
    if (!name) return push_nil(L);
    push_text(L, *name);
    return 1;
}

// Answered from the handle alone without asking the engine, so it does not show that the buffer
// still exists; `alive` does that. After `destroy` it is nil, because the id is 0.
int method_kind(lua_State* L) {
    const Self s = self(L);
    if (s.id == 0) return push_nil(L);
    lua_pushstring(L, s.gpu ? "gpu" : "cpu");
    return 1;
}

// Existence is probed by whether a query answers at all, not by what it answers, so a CPU buffer
// of length 0 is alive. GPU buffers are probed through their name slot instead of their length.
int method_alive(lua_State* L) {
    const auto* t = substrate_table_table(L);
    const Self s = self(L);
    if (!t || s.id == 0) return substrate_table_push_bool(L, false);
    if (s.gpu)
        return substrate_table_push_bool(
            L, t->gpu_buffer_name && t->gpu_buffer_name(t->context, s.id).has_value());
    return substrate_table_push_bool(
        L, t->buffer_length && t->buffer_length(t->context, s.id).has_value());
}

// Assigning nil removes the entry and makes the view collectable once the script drops it too. The
// key must be the same double that `method_bytes` stores. Without a registry table there is
// nothing to remove.
void forget_pinned_view(lua_State* L, std::uint64_t id) {
    lua_getfield(L, LUA_REGISTRYINDEX, kPinnedViews);
    if (lua_type(L, -1) == LUA_TTABLE) {
        lua_pushnumber(L, static_cast<double>(id));
        lua_pushnil(L);
        lua_rawset(L, -3);
    }
    lua_pop(L, 1);
}

int method_destroy(lua_State* L) {
    const auto* t = substrate_table_table(L);
    const Self s = self(L);
    if (!t || s.id == 0) return substrate_table_push_bool(L, false);
    auto slot = s.gpu ? t->gpu_buffer_destroy : t->buffer_destroy;
    const bool destroyed = slot && slot(t->context, s.id);
    if (destroyed && !s.gpu) {
        // The last reference may be gone: keep no pinned view reachable for a record that may not
        // exist.
        if (!(t->buffer_length && t->buffer_length(t->context, s.id))) forget_pinned_view(L, s.id);
    }
    // The id is cleared even when the engine refused, so this handle is finished either way and a
    // second `destroy` answers false. Argument 1 is sure to be a table here, since a non-table
    // would have given id 0 above. Other handle tables with the same id are not touched.
    lua_pushnumber(L, 0);
    lua_setfield(L, 1, "id");
    return substrate_table_push_bool(L, destroyed);
}

// Methods only a CPU handle offers; a GPU handle answers false.
template <class F>
int cpu_only(lua_State* L, F&& f) {
    const auto* t = substrate_table_table(L);
    const Self s = self(L);
    // Runs before `f`, so the callbacks can count on a table, a CPU handle and an id other than 0.
    if (!t || s.id == 0 || s.gpu) return substrate_table_push_bool(L, false);
    return substrate_table_push_bool(L, f(*t, s.id));
}

// The value is optional: `fill()` passes 0, whereas `add` and `scale` refuse to run without their
// number.
int method_fill(lua_State* L) {
    return cpu_only(L, [&](const SubstrateCallbackTable& t, std::uint64_t id) {
        return t.buffer_fill && t.buffer_fill(t.context, id, float_arg(L, 2, 0.0f));
    });
}
// Lets a method refuse a missing or mistyped operand. Where a position has passed this check, the
// fallback given to `float_arg` for it does not come into play.
bool numbers_at(lua_State* L, std::initializer_list<int> positions) {
    for (int idx : positions)
        if (lua_type(L, idx) != LUA_TNUMBER) return false;
    return true;
}

int method_add(lua_State* L) {
    if (!numbers_at(L, {2})) return substrate_table_push_bool(L, false);
    return cpu_only(L, [&](const SubstrateCallbackTable& t, std::uint64_t id) {
        return t.buffer_add && t.buffer_add(t.context, id, float_arg(L, 2, 0.0f));
    });
}
int method_scale(lua_State* L) {
    if (!numbers_at(L, {2})) return substrate_table_push_bool(L, false);
    return cpu_only(L, [&](const SubstrateCallbackTable& t, std::uint64_t id) {
        return t.buffer_scale && t.buffer_scale(t.context, id, float_arg(L, 2, 1.0f));
    });
}
int method_add_strided(lua_State* L) {
    // Arguments 2 and 3 are required; argument 4 may be left out and becomes 0.
    if (!numbers_at(L, {2, 3})) return substrate_table_push_bool(L, false);
    return cpu_only(L, [&](const SubstrateCallbackTable& t, std::uint64_t id) {
        return t.buffer_add_strided && t.buffer_add_strided(t.context, id, float_arg(L, 2, 0.0f),
                                                            u32_arg(L, 3), u32_arg(L, 4));
    });
}
int method_axpby(lua_State* L) {
    if (!numbers_at(L, {2, 4}) || lua_type(L, 3) != LUA_TTABLE)
        return substrate_table_push_bool(L, false);
    return cpu_only(L, [&](const SubstrateCallbackTable& t, std::uint64_t id) {
        const std::uint64_t src = id_arg(L, 3);
        // A source of 0 means a GPU handle, a destroyed one, or a table without a usable `id`; it
        // is refused before the slot is called.
        return src != 0 && t.buffer_axpby &&
               t.buffer_axpby(t.context, id, float_arg(L, 2, 1.0f), src, float_arg(L, 4, 1.0f));
    });
}
int method_lerp(lua_State* L) {
    if (!numbers_at(L, {3}) || lua_type(L, 2) != LUA_TTABLE)
        return substrate_table_push_bool(L, false);
    return cpu_only(L, [&](const SubstrateCallbackTable& t, std::uint64_t id) {
        const std::uint64_t src = id_arg(L, 2);
        return src != 0 && t.buffer_lerp &&
               t.buffer_lerp(t.context, id, src, float_arg(L, 3, 0.0f));
    });
}

// A vector argument: a table with x, y, z (and w), or the numbers themselves from `idx` on.
float component(lua_State* L, int idx, const char* key, int offset, float fallback) {
    // Only the named fields are read, so `{x = 1}` gives 1 and the fallbacks, and a plain array
    // such as `{1, 2, 3}` gives nothing but fallbacks. In the other form `offset` picks the
    // argument: "z" with `idx` 3 and `offset` 2 is argument 5.
    if (lua_type(L, idx) == LUA_TTABLE) {
        lua_getfield(L, idx, key);
        const float v = float_arg(L, -1, fallback);
        lua_pop(L, 1);
        return v;
    }
    return float_arg(L, idx + offset, fallback);
}

// Success gives three separate numbers rather than a table; failure gives a single nil, so testing
// the first result is enough.
int method_get_vec3(lua_State* L) {
    const auto* t = substrate_table_table(L);
    const Self s = self(L);
    if (!t || s.id == 0 || s.gpu || !t->buffer_get_vec3) return push_nil(L);
    auto v = t->buffer_get_vec3(t->context, s.id, u32_arg(L, 2));
    if (!v) return push_nil(L);
    lua_pushnumber(L, v->x);
    lua_pushnumber(L, v->y);
    lua_pushnumber(L, v->z);
    return 3;
}

int method_set_vec3(lua_State* L) {
    // Argument 3 decides the form: a table may lack fields, while loose numbers must all be
    // present. The slot gets a pointer to a local, valid only during the call.
    if (!numbers_at(L, {2}) || (lua_type(L, 3) != LUA_TTABLE && !numbers_at(L, {3, 4, 5})))
        return substrate_table_push_bool(L, false);
    return cpu_only(L, [&](const SubstrateCallbackTable& t, std::uint64_t id) {
        const CallbackVec3 v{component(L, 3, "x", 0, 0), component(L, 3, "y", 1, 0),
                             component(L, 3, "z", 2, 0)};
        return t.buffer_set_vec3 && t.buffer_set_vec3(t.context, id, u32_arg(L, 2), &v);
    });
}

int method_get_quat(lua_State* L) {
    const auto* t = substrate_table_table(L);
    const Self s = self(L);
    if (!t || s.id == 0 || s.gpu || !t->buffer_get_quat) return push_nil(L);
    auto q = t->buffer_get_quat(t->context, s.id, u32_arg(L, 2));
    if (!q) return push_nil(L);
    lua_pushnumber(L, q->x);
    lua_pushnumber(L, q->y);
    lua_pushnumber(L, q->z);
    lua_pushnumber(L, q->w);
    return 4;
}

int method_set_quat(lua_State* L) {
    if (!numbers_at(L, {2}) || (lua_type(L, 3) != LUA_TTABLE && !numbers_at(L, {3, 4, 5, 6})))
        return substrate_table_push_bool(L, false);
    return cpu_only(L, [&](const SubstrateCallbackTable& t, std::uint64_t id) {
        // `w` falls back to 1 where the others fall back to 0, so an empty table sets the identity
        // rotation (0, 0, 0, 1). Only the table form can use this, as loose numbers need all four.
        const CallbackQuat q{component(L, 3, "x", 0, 0), component(L, 3, "y", 1, 0),
                             component(L, 3, "z", 2, 0), component(L, 3, "w", 3, 1)};
        return t.buffer_set_quat && t.buffer_set_quat(t.context, id, u32_arg(L, 2), &q);
    });
}

int method_bytes(lua_State* L) {
    const auto* t = substrate_table_table(L);
    const Self s = self(L);
    if (!t || s.id == 0 || s.gpu) return push_nil(L);
    lua_getfield(L, 1, "__bytes");
    // A repeated call on the same handle returns the buffer made the first time, which
    // `lua_getfield` has already left on top of the stack.
    if (lua_type(L, -1) == LUA_TBUFFER) return 1;
    lua_pop(L, 1);
    auto elements = t->buffer_length ? t->buffer_length(t->context, s.id) : std::nullopt;
    auto type = t->buffer_type ? t->buffer_type(t->context, s.id) : std::nullopt;
    if (!elements || !type || !t->buffer_pin_bytes) return push_nil(L);
    // Ten `Vec3` elements need 10 * 3 * 4 = 120 bytes. An empty buffer or an unknown element type
    // comes to 0 and is answered with nil.
    const std::size_t size =
        static_cast<std::size_t>(*elements) * element_width(*type) * sizeof(float);
    if (size == 0) return push_nil(L);
    // Luau owns this memory. The engine is given its address and exact size, so the buffer has to
    // stay reachable while the pin lasts.
    auto* data = static_cast<std::byte*>(lua_newbuffer(L, size));
    // On refusal the new buffer is referenced by nothing once the call returns and is left to the
    // collector.
    if (!t->buffer_pin_bytes(t->context, s.id, data, size)) return push_nil(L);
    // Reachable from the registry as long as the engine may write into it, whatever the script
    // does with its handle.
    lua_getfield(L, LUA_REGISTRYINDEX, kPinnedViews);
    // Created at the first pin. The extra copy is needed because `lua_setfield` pops the value it
    // stores, and the table is used again just below.
    if (lua_type(L, -1) != LUA_TTABLE) {
        lua_pop(L, 1);
        lua_newtable(L);
        lua_pushvalue(L, -1);
        lua_setfield(L, LUA_REGISTRYINDEX, kPinnedViews);
    }
    lua_pushnumber(L, static_cast<double>(s.id));
    // The stack holds buffer, pin table and id here, so -3 is the buffer. With the copy pushed, -3
    // is the pin table for `lua_rawset`.
    lua_pushvalue(L, -3);
    lua_rawset(L, -3);
    lua_pop(L, 1);
    // Stores a copy on the handle for later calls while the original stays on top as the return
    // value.
    lua_pushvalue(L, -1);
    lua_setfield(L, 1, "__bytes");
    return 1;
}

void push_handle(lua_State* L, std::uint64_t id, bool gpu, const std::optional<std::string>& name) {
    // A size hint for the fields and methods below, not a limit.
    lua_createtable(L, 0, 24);
    // Stored as a Luau number, a double, which is exact for ids up to 2^53.
    set_number(L, "id", static_cast<double>(id));
    set_text(L, "__kind", gpu ? "gpu" : "cpu");
    if (name) set_text(L, "name", *name);
    set_method(L, "write", method_write);
    set_method(L, "writeU32", method_write_u32);
    set_method(L, "writeBytes", method_write_bytes);
    set_method(L, "read", method_read);
    set_method(L, "length", method_length);
    set_method(L, "type", method_type);
    set_method(L, "kind", method_kind);
    set_method(L, "alive", method_alive);
    set_method(L, "destroy", method_destroy);
    set_method(L, "fill", method_fill);
    set_method(L, "add", method_add);
    set_method(L, "scale", method_scale);
    set_method(L, "addStrided", method_add_strided);
    set_method(L, "axpby", method_axpby);
    set_method(L, "lerp", method_lerp);
    set_method(L, "getVec3", method_get_vec3);
    set_method(L, "setVec3", method_set_vec3);
    set_method(L, "getQuat", method_get_quat);
    set_method(L, "setQuat", method_set_quat);
    // GPU handles also carry the methods that work on CPU buffers only, and these answer false or
    // nil for them. `bytes` is left off entirely, so calling it on a GPU handle raises an error.
    if (!gpu) set_method(L, "bytes", method_bytes);
}

// Malformed options raise an error, while an unknown kind or an engine that cannot allocate gives
// nil. The code relies on `raise_lua_message` not returning, since `type` and `len` are
// dereferenced right after their checks.
int create_buffer(lua_State* L) {
    if (lua_type(L, 1) != LUA_TTABLE)
        raise_lua_message(L, "substrate.createBuffer: opts must be a table");
    std::string kind = text_field(L, 1, "kind").value_or("cpu");
    // Makes "GPU" and "gpu" the same. The lambda takes an unsigned char because `std::tolower` is
    // undefined for negative values.
    std::transform(kind.begin(), kind.end(), kind.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    const auto type = text_field(L, 1, "type");
    if (!type) raise_lua_message(L, "substrate.createBuffer: type must be a string");
    const auto len = number_field(L, 1, "len");
    // The negated form refuses NaN along with negative lengths. 0 is accepted and passed on, and
    // 2.9 becomes 2 in `clamp_u32`.
    if (!len || !(*len >= 0))
        raise_lua_message(L, "substrate.createBuffer: len must be a number of at least 0");
    const std::uint32_t count = clamp_u32(*len);
    const auto* t = substrate_table_table(L);
    if (!t) return push_nil(L);
    if (kind == "cpu") {
        const std::uint64_t id = t->buffer_create ? t->buffer_create(t->context, *type, count) : 0;
        if (id == 0) return push_nil(L);
        push_handle(L, id, false, std::nullopt);
        return 1;
    }
    if (kind != "gpu" || !t->gpu_buffer_create) return push_nil(L);
    // `usage` matters only for GPU buffers. `{"Vertex", "copy_src"}` sets vertex and readback;
    // unknown words and entries that are not strings are ignored, and without a list all three
    // stay false.
    bool vertex = false, index = false, readback = false;
    lua_getfield(L, 1, "usage");
    if (lua_type(L, -1) == LUA_TTABLE) {
        const int n = lua_objlen(L, -1);
        for (int i = 1; i <= n; ++i) {
            lua_rawgeti(L, -1, i);
            if (lua_type(L, -1) == LUA_TSTRING) {
                std::string usage = lua_tostring(L, -1);
                std::transform(usage.begin(), usage.end(), usage.begin(),
                               [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
                vertex |= usage == "vertex";
                index |= usage == "index";
                readback |= usage == "readback" || usage == "copy_src";
            }
            lua_pop(L, 1);
        }
    }
    lua_pop(L, 1);
    auto name = text_field(L, 1, "name");
    // An empty name counts as none, so the engine gets no name instead of "".
    if (name && name->empty()) name.reset();
    std::optional<std::string_view> name_view;
    if (name) name_view = *name;
    const std::uint64_t id =
        t->gpu_buffer_create(t->context, name_view, *type, count, vertex, index, readback);
    if (id == 0) return push_nil(L);
    // The name comes from the engine when it can be asked, so the handle shows what the engine
    // holds rather than what was requested.
    push_handle(L, id, true, t->gpu_buffer_name ? t->gpu_buffer_name(t->context, id) : name);
    return 1;
}

}  // namespace

// Pushes a handle for a buffer that already exists, without checking that it does. Any kind other
// than exactly "gpu" makes a CPU handle.
void push_buffer_handle(lua_State* L, std::uint64_t id, std::string_view kind) {
    const bool gpu = kind == "gpu";
    std::optional<std::string> name;
    if (const auto* t = substrate_table_table(L); gpu && t && t->gpu_buffer_name)
        name = t->gpu_buffer_name(t->context, id);
    push_handle(L, id, gpu, name);
}

// Stricter than `self`: `__kind` must be present and equal to `kind`. A table of the right kind
// whose id is 0, such as a destroyed handle, still gives 0 and not an empty result, so callers
// have to test for it.
std::optional<std::uint64_t> typed_buffer_id(lua_State* L, int idx, std::string_view kind) {
    if (lua_type(L, idx) != LUA_TTABLE) return std::nullopt;
    lua_getfield(L, idx, "__kind");
    const bool matches =
        lua_type(L, -1) == LUA_TSTRING && std::string_view(lua_tostring(L, -1)) == kind;
    lua_pop(L, 1);
    if (!matches) return std::nullopt;
    lua_getfield(L, idx, "id");
    std::optional<std::uint64_t> id;
    // A negative or NaN id fails the comparison and gives no result.
    if (lua_type(L, -1) == LUA_TNUMBER && lua_tonumber(L, -1) >= 0)
        id = clamp_id(lua_tonumber(L, -1));
    lua_pop(L, 1);
    return id;
}

// Lists the namespace function only. The handle methods are attached by `push_handle`, so adding a
// method means changing that function, not these rows.
std::vector<ApiFunctionBuilder> substrate_functions() {
    tables::BindingRows rows("substrate");
    rows.fn("createBuffer", create_buffer, "({ kind?, type, len, usage? }) -> handle | nil",
            "Allocates a typed substrate buffer (TypedBuffer) and returns a handle, or nil.")
        .example("local pose = substrate.createBuffer({ type = \"mat4\", len = boneCount })")
        .example(
            "local field = substrate.createBuffer({ type = \"vec3\", len = 4096, kind = "
            "\"gpu\" })")
        .example("local values = pose:read(0, 16):result()")
        .param("opts", "table",
               "{ kind?: \"cpu\"|\"gpu\", type: string, len: number, usage?: {string} }")
        .returns("table | nil", "the buffer handle");
    return rows.take();
}

}  // namespace vorn::scripting
