// `__nx`: the numeric and spectrum kernels over typed CPU buffers. Plain C functions, not
// behind the checking trampoline: each reads its own arguments and answers false (nil for
// `reduce` and `dot`) for a buffer argument that is not a CPU buffer handle, without crossing
// into the engine.

#include "vorn_scripting/ffi_callbacks/substrate_table.hpp"

#include "vorn_scripting/engine_callbacks/substrate_callbacks.hpp"

#include <luau/api.hpp>

#include <cmath>
#include <limits>

namespace vorn::scripting {
namespace {

// Stands in for a code argument that cannot be used. 0 could not do this job, since it is a real
// code in each family of constants below (`OP_UNARY_SIN`, `WIN_HANN`). Nothing here turns it into
// a false answer: the slot receives it like any other code.
constexpr std::uint32_t kInvalidCode = 0xFFFFFFFFu;

// A destroyed handle keeps its table and its `__kind` but has its `id` set to 0, so
// `typed_buffer_id` can answer 0 for it. Folding 0 into the empty result lets callers test one
// condition instead of two.
std::optional<std::uint64_t> handle(lua_State* L, int idx) {
    auto id = typed_buffer_id(L, idx, "cpu");
    if (!id || *id == 0) return std::nullopt;
    return id;
}

// The type tag is checked first because `lua_tonumber` would also convert numeric strings: "2"
// gives the fallback here, not 2.
float number(lua_State* L, int idx, float fallback) {
    return lua_type(L, idx) == LUA_TNUMBER ? static_cast<float>(lua_tonumber(L, idx)) : fallback;
}

// Operation and window codes: a whole number in range, else invalid.
std::uint32_t code(lua_State* L, int idx) {
    if (lua_type(L, idx) != LUA_TNUMBER) return kInvalidCode;
    const double value = lua_tonumber(L, idx);
    // Written as a negated comparison so that NaN, which fails every ordering test, ends up
    // invalid too. The upper bound must come before the cast, since converting a double outside
    // the target range is undefined.
    if (!(value >= 0) || value > 4294967295.0) return kInvalidCode;
    // The cast drops a fraction, so 2.7 selects code 2.
    return static_cast<std::uint32_t>(value);
}

// Strides, offsets, widths and heights: absent or negative give 0.
std::uint32_t count(lua_State* L, int idx) {
    if (lua_type(L, idx) != LUA_TNUMBER) return 0;
    const double value = lua_tonumber(L, idx);
    // NaN fails the comparison and gives 0 as well.
    if (!(value > 0)) return 0;
    // Too large a number saturates where `code` would reject it: 5e9 becomes 4294967295.
    return value >= 4294967295.0 ? std::numeric_limits<std::uint32_t>::max()
                                 : static_cast<std::uint32_t>(value);
}

// Works as `count` does but over 64 bits: a missing, negative or NaN seed is 0, so leaving the
// seed out is the same as passing 0.
std::uint64_t seed(lua_State* L, int idx) {
    if (lua_type(L, idx) != LUA_TNUMBER) return 0;
    const double value = lua_tonumber(L, idx);
    if (!(value > 0)) return 0;
    // The bound is 2^64, the first double that no longer fits. Anything at or above it, infinity
    // included, saturates before the cast could become undefined.
    return value >= 1.8446744073709552e19 ? std::numeric_limits<std::uint64_t>::max()
                                          : static_cast<std::uint64_t>(value);
}

// Only a real `true` counts. Luau treats 0 and "" as true, so `lua_toboolean` without the tag
// check would switch the flag on for them.
bool is_true(lua_State* L, int idx) {
    return lua_type(L, idx) == LUA_TBOOLEAN && lua_toboolean(L, idx);
}

int answer(lua_State* L, bool value) {
    lua_pushboolean(L, value ? 1 : 0);
    return 1;
}

// The table and the handles at the given positions, or false answered.
template <std::size_t N, class F>
int with_handles(lua_State* L, const int (&positions)[N], F&& f) {
    // N is deduced from the braced list at the call, so `{1, 3}` makes room for two ids, stored in
    // the order of the list rather than by argument number: `ids[1]` is then argument 3.
    std::uint64_t ids[N];
    for (std::size_t i = 0; i < N; ++i) {
        // The handles are resolved before the callback table is fetched, and one bad handle ends
        // the call, so no kernel runs on part of its buffers.
        auto id = handle(L, positions[i]);
        if (!id) return answer(L, false);
        ids[i] = *id;
    }
    const auto* t = substrate_callbacks(L);
    if (!t) return answer(L, false);
    // The array decays to a pointer for the lambda's `auto ids`. That is valid only because `f`
    // finishes before this function returns, so `f` must not keep it.
    return answer(L, f(*t, ids));
}

// The slot is chosen at compile time as a pointer to member. A slot the engine left null answers
// false instead of being called, and `context` goes in front of the kernel's own arguments.
template <auto Slot, class... Args>
bool call(const SubstrateCallbackTable& t, Args... args) {
    auto slot = t.*Slot;
    return slot && slot(t.context, args...);
}

// Status 1 is the one status that carries a value. With any other the script gets nil, so it
// cannot take a failed reduction for a number.
int push_scalar(lua_State* L, SubstrateScalar result) {
    if (result.status == 1)
        lua_pushnumber(L, result.value);
    else
        lua_pushnil(L);
    return 1;
}

int nx_unary(lua_State* L) {
    return with_handles(L, {1}, [&](auto& t, auto ids) {
        return call<&SubstrateCallbackTable::unary>(t, ids[0], code(L, 2));
    });
}
// An omitted scalar becomes 0 whatever the operation, so a multiply without one gets 0 as its
// factor.
int nx_binary_scalar(lua_State* L) {
    return with_handles(L, {1}, [&](auto& t, auto ids) {
        return call<&SubstrateCallbackTable::binary_scalar>(t, ids[0], code(L, 2), number(L, 3, 0));
    });
}
int nx_binary_buffer(lua_State* L) {
    return with_handles(L, {1, 2}, [&](auto& t, auto ids) {
        return call<&SubstrateCallbackTable::binary_buffer>(t, ids[0], ids[1], code(L, 3));
    });
}
int nx_reduce(lua_State* L) {
    auto id = handle(L, 1);
    const auto* t = substrate_callbacks(L);
    // `with_handles` does not fit here because it answers a boolean, while this returns a number
    // or nil. The handle, the table and the slot are therefore tested together before `*id` is
    // read.
    if (!id || !t || !t->reduce) {
        lua_pushnil(L);
        return 1;
    }
    return push_scalar(L, t->reduce(t->context, *id, code(L, 2)));
}
int nx_dot(lua_State* L) {
    auto a = handle(L, 1);
    auto b = handle(L, 2);
    const auto* t = substrate_callbacks(L);
    if (!a || !b || !t || !t->dot) {
        lua_pushnil(L);
        return 1;
    }
    return push_scalar(L, t->dot(t->context, *a, *b));
}
int nx_clamp_scalar(lua_State* L) {
    // An omitted bound becomes an infinity, which excludes no finite value. `clampScalar(h, nil,
    // 1)` passes -infinity and 1, a clamp from above only.
    constexpr float kInf = std::numeric_limits<float>::infinity();
    return with_handles(L, {1}, [&](auto& t, auto ids) {
        return call<&SubstrateCallbackTable::clamp_scalar>(t, ids[0], number(L, 2, -kInf),
                                                           number(L, 3, kInf));
    });
}
int nx_strided(lua_State* L) {
    return with_handles(L, {1}, [&](auto& t, auto ids) {
        return call<&SubstrateCallbackTable::strided>(t, ids[0], code(L, 2), number(L, 3, 0),
                                                      count(L, 4), count(L, 5));
    });
}
// The value in argument 4 defaults to 1 here, where `strided` defaults its own to 0. The four
// counts after it become 0 when omitted.
int nx_strided_from(lua_State* L) {
    return with_handles(L, {1, 2}, [&](auto& t, auto ids) {
        return call<&SubstrateCallbackTable::strided_from>(t, ids[0], ids[1], code(L, 3),
                                                           number(L, 4, 1.0f), count(L, 5),
                                                           count(L, 6), count(L, 7), count(L, 8));
    });
}
int nx_fill_random_uniform(lua_State* L) {
    return with_handles(L, {1}, [&](auto& t, auto ids) {
        return call<&SubstrateCallbackTable::fill_random_uniform>(t, ids[0], number(L, 2, 0),
                                                                  number(L, 3, 1.0f), seed(L, 4));
    });
}
int nx_fill_random_normal(lua_State* L) {
    return with_handles(L, {1}, [&](auto& t, auto ids) {
        return call<&SubstrateCallbackTable::fill_random_normal>(t, ids[0], number(L, 2, 0),
                                                                 number(L, 3, 1.0f), seed(L, 4));
    });
}
// Handles and factors alternate in the script's argument list, hence positions 1 and 3. An omitted
// factor is 1, so `axpby(a, nil, b)` passes 1 for both.
int nx_axpby(lua_State* L) {
    return with_handles(L, {1, 3}, [&](auto& t, auto ids) {
        return call<&SubstrateCallbackTable::axpby>(t, ids[0], number(L, 2, 1.0f), ids[1],
                                                    number(L, 4, 1.0f));
    });
}
int nx_lerp_to(lua_State* L) {
    return with_handles(L, {1, 2}, [&](auto& t, auto ids) {
        return call<&SubstrateCallbackTable::lerp_to>(t, ids[0], ids[1], number(L, 3, 0));
    });
}
int nx_sin_cos_to(lua_State* L) {
    return with_handles(L, {1, 2, 3}, [&](auto& t, auto ids) {
        return call<&SubstrateCallbackTable::sin_cos_to>(t, ids[0], ids[1], ids[2]);
    });
}
int nx_wander_yaw2d(lua_State* L) {
    return with_handles(L, {1, 2}, [&](auto& t, auto ids) {
        // Rotations only when the third argument is a handle table.
        const std::uint64_t rotations = lua_type(L, 3) == LUA_TTABLE ? handle(L, 3).value_or(0) : 0;
        // A third argument that is not a table passes 0 and the call goes ahead. A table that
        // yields no usable CPU id, such as a GPU or destroyed handle, is refused, so a wrong
        // handle is not mistaken for an omitted one.
        if (lua_type(L, 3) == LUA_TTABLE && rotations == 0) return false;
        return call<&SubstrateCallbackTable::wander_yaw2d>(
            t, ids[0], ids[1], rotations, number(L, 4, 0), number(L, 5, 0), seed(L, 6));
    });
}
int nx_quat_from_yaw(lua_State* L) {
    return with_handles(L, {1, 2}, [&](auto& t, auto ids) {
        return call<&SubstrateCallbackTable::quat_from_yaw>(t, ids[0], ids[1]);
    });
}
int nx_integrate_position(lua_State* L) {
    return with_handles(L, {1, 2}, [&](auto& t, auto ids) {
        return call<&SubstrateCallbackTable::integrate_position>(t, ids[0], ids[1],
                                                                 number(L, 3, 0));
    });
}
int nx_normalize_vec3(lua_State* L) {
    return with_handles(L, {1}, [&](auto& t, auto ids) {
        return call<&SubstrateCallbackTable::normalize_vec3>(t, ids[0]);
    });
}
int nx_fft1d(lua_State* L) {
    return with_handles(L, {1, 2}, [&](auto& t, auto ids) {
        return call<&SubstrateCallbackTable::fft1d>(t, ids[0], ids[1], is_true(L, 3));
    });
}
int nx_rfft1d(lua_State* L) {
    return with_handles(L, {1, 2, 3}, [&](auto& t, auto ids) {
        return call<&SubstrateCallbackTable::rfft1d>(t, ids[0], ids[1], ids[2]);
    });
}
int nx_irfft1d(lua_State* L) {
    return with_handles(L, {1, 2, 3}, [&](auto& t, auto ids) {
        return call<&SubstrateCallbackTable::irfft1d>(t, ids[0], ids[1], ids[2]);
    });
}
int nx_fft2d(lua_State* L) {
    return with_handles(L, {1, 2}, [&](auto& t, auto ids) {
        const std::uint32_t width = count(L, 3), height = count(L, 4);
        // Both sizes are required: a missing, negative or fractional size below 1 has become 0 in
        // `count` and is refused before the slot is reached.
        if (width == 0 || height == 0) return false;
        return call<&SubstrateCallbackTable::fft2d>(t, ids[0], ids[1], width, height,
                                                    is_true(L, 5));
    });
}
// Takes three handles, so the sizes move to arguments 4 and 5. A missing size reaches the slot as
// 0.
int nx_rfft2d(lua_State* L) {
    return with_handles(L, {1, 2, 3}, [&](auto& t, auto ids) {
        return call<&SubstrateCallbackTable::rfft2d>(t, ids[0], ids[1], ids[2], count(L, 4),
                                                     count(L, 5));
    });
}
int nx_irfft2d(lua_State* L) {
    return with_handles(L, {1, 2, 3}, [&](auto& t, auto ids) {
        return call<&SubstrateCallbackTable::irfft2d>(t, ids[0], ids[1], ids[2], count(L, 4),
                                                      count(L, 5));
    });
}
int nx_fill_window(lua_State* L) {
    return with_handles(L, {1}, [&](auto& t, auto ids) {
        return call<&SubstrateCallbackTable::fill_window>(t, ids[0], code(L, 2));
    });
}
int nx_apply_window(lua_State* L) {
    return with_handles(L, {1, 2}, [&](auto& t, auto ids) {
        return call<&SubstrateCallbackTable::apply_window>(t, ids[0], ids[1]);
    });
}

struct Constant {
    const char* name;
    int value;
};

// Numbering restarts with each prefix, so a constant only makes sense with its own family: 0 is
// `OP_UNARY_SIN`, `OP_BS_FILL` and `OP_BB_ADD` alike, and `OP_BS_ADD` is 1 while `OP_BB_ADD` is 0.
// The numbers reach the engine untranslated through `code`, so changing one here means changing
// its reader behind the slot.
constexpr Constant kConstants[] = {
    {"OP_UNARY_SIN", 0},     {"OP_UNARY_COS", 1},    {"OP_UNARY_TAN", 2},
    {"OP_UNARY_SQRT", 3},    {"OP_UNARY_ABS", 4},    {"OP_UNARY_NEG", 5},
    {"OP_UNARY_EXP", 6},     {"OP_UNARY_LOG", 7},    {"OP_UNARY_LOG2", 8},
    {"OP_UNARY_FLOOR", 9},   {"OP_UNARY_CEIL", 10},  {"OP_UNARY_ROUND", 11},
    {"OP_UNARY_TRUNC", 12},  {"OP_UNARY_FRACT", 13}, {"OP_UNARY_SIGN", 14},
    {"OP_UNARY_SQUARE", 15}, {"OP_UNARY_RECIP", 16}, {"OP_UNARY_RECIP_SQRT", 17},
    {"OP_BS_FILL", 0},       {"OP_BS_ADD", 1},       {"OP_BS_MUL", 2},
    {"OP_BS_SCALE", 3},      {"OP_BS_SUB", 4},       {"OP_BS_DIV", 5},
    {"OP_BS_MIN", 6},        {"OP_BS_MAX", 7},       {"OP_BS_POW", 8},
    {"OP_BB_ADD", 0},        {"OP_BB_SUB", 1},       {"OP_BB_MUL", 2},
    {"OP_BB_DIV", 3},        {"OP_BB_MIN", 4},       {"OP_BB_MAX", 5},
    {"OP_BB_COPY", 6},       {"OP_RD_SUM", 0},       {"OP_RD_MIN", 1},
    {"OP_RD_MAX", 2},        {"OP_RD_MEAN", 3},      {"OP_RD_NORM_L1", 4},
    {"OP_RD_NORM_L2", 5},    {"OP_ST_ADD", 0},       {"OP_ST_MUL", 1},
    {"OP_ST_FILL", 2},       {"OP_SF_ADD", 0},       {"OP_SF_COPY", 1},
    {"WIN_HANN", 0},         {"WIN_HAMMING", 1},     {"WIN_BLACKMAN", 2},
};

struct Function {
    const char* name;
    lua_CFunction fn;
};

// The names are what scripts call. Functions and constants end up in one table, so a name used in
// both lists would be overwritten by the later loop.
constexpr Function kFunctions[] = {
    {"unary", nx_unary},
    {"binaryScalar", nx_binary_scalar},
    {"binaryBuffer", nx_binary_buffer},
    {"reduce", nx_reduce},
    {"dot", nx_dot},
    {"clampScalar", nx_clamp_scalar},
    {"strided", nx_strided},
    {"stridedFrom", nx_strided_from},
    {"fillRandomUniform", nx_fill_random_uniform},
    {"fillRandomNormal", nx_fill_random_normal},
    {"axpby", nx_axpby},
    {"lerpTo", nx_lerp_to},
    {"sinCosTo", nx_sin_cos_to},
    {"wanderYaw2d", nx_wander_yaw2d},
    {"quatFromYaw", nx_quat_from_yaw},
    {"integratePosition", nx_integrate_position},
    {"normalizeVec3", nx_normalize_vec3},
    {"fft1d", nx_fft1d},
    {"rfft1d", nx_rfft1d},
    {"irfft1d", nx_irfft1d},
    {"fft2d", nx_fft2d},
    {"rfft2d", nx_rfft2d},
    {"irfft2d", nx_irfft2d},
    {"fillWindow", nx_fill_window},
    {"applyWindow", nx_apply_window},
};

}  // namespace

Result<void> install_nx_module(lua_State* L) {
    // Sized for both lists at once, so that filling the table need not grow it.
    lua_createtable(L, 0, static_cast<int>(std::size(kFunctions) + std::size(kConstants)));
    for (const auto& f : kFunctions) {
        // Luau keeps the debug name as a pointer without copying it, so it must outlive the
        // closure. The string literals in `kFunctions` do.
        lua_pushcclosurek(L, f.fn, f.name, 0, nullptr);
        lua_setfield(L, -2, f.name);
    }
    for (const auto& c : kConstants) {
        lua_pushnumber(L, c.value);
        lua_setfield(L, -2, c.name);
    }
    // The finished table is on top of the stack at this point, and the result of publishing it is
    // handed to the caller unchanged.
    return publish_namespace(L, "nx", true);
}

}  // namespace vorn::scripting
