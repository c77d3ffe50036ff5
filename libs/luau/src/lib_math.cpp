// math and bit32 libraries.
#include <ctype.h>
#include <float.h>
#include <math.h>
#include <stdio.h>
#include <time.h>

#include <algorithm>

#include "core.hpp"

#define PI 3.14159265358979323846

int math_abs(lua_State* L) {
    lua_pushnumber(L, fabs(luaL_checknumber(L, 1)));
    return 1;
}
int math_sin(lua_State* L) {
    lua_pushnumber(L, sin(luaL_checknumber(L, 1)));
    return 1;
}
static int math_sinh(lua_State* L) {
    lua_pushnumber(L, sinh(luaL_checknumber(L, 1)));
    return 1;
}
int math_cos(lua_State* L) {
    lua_pushnumber(L, cos(luaL_checknumber(L, 1)));
    return 1;
}
static int math_cosh(lua_State* L) {
    lua_pushnumber(L, cosh(luaL_checknumber(L, 1)));
    return 1;
}
int math_tan(lua_State* L) {
    lua_pushnumber(L, tan(luaL_checknumber(L, 1)));
    return 1;
}
static int math_tanh(lua_State* L) {
    lua_pushnumber(L, tanh(luaL_checknumber(L, 1)));
    return 1;
}
static int math_asin(lua_State* L) {
    lua_pushnumber(L, asin(luaL_checknumber(L, 1)));
    return 1;
}
static int math_acos(lua_State* L) {
    lua_pushnumber(L, acos(luaL_checknumber(L, 1)));
    return 1;
}
static int math_atan(lua_State* L) {
    lua_pushnumber(L, atan(luaL_checknumber(L, 1)));
    return 1;
}
int math_atan2(lua_State* L) {
    lua_pushnumber(L, atan2(luaL_checknumber(L, 1), luaL_checknumber(L, 2)));
    return 1;
}
int math_ceil(lua_State* L) {
    lua_pushnumber(L, ceil(luaL_checknumber(L, 1)));
    return 1;
}
int math_floor(lua_State* L) {
    lua_pushnumber(L, floor(luaL_checknumber(L, 1)));
    return 1;
}
int math_fmod(lua_State* L) {
    lua_pushnumber(L, fmod(luaL_checknumber(L, 1), luaL_checknumber(L, 2)));
    return 1;
}
static int math_modf(lua_State* L) {
    double ip;
    double fp = modf(luaL_checknumber(L, 1), &ip);
    lua_pushnumber(L, ip);
    lua_pushnumber(L, isinf(ip) ? 0.0 : fp);
    return 2;
}
int math_sqrt(lua_State* L) {
    lua_pushnumber(L, sqrt(luaL_checknumber(L, 1)));
    return 1;
}
int math_pow(lua_State* L) {
    lua_pushnumber(L, pow(luaL_checknumber(L, 1), luaL_checknumber(L, 2)));
    return 1;
}
int math_log(lua_State* L) {
    double x = luaL_checknumber(L, 1);
    double res;
    if (lua_isnoneornil(L, 2)) {
        res = log(x);
    } else {
        double base = luaL_checknumber(L, 2);
        if (base == 2.0)
            res = log2(x);
        else if (base == 10.0)
            res = log10(x);
        else
            res = log(x) / log(base);
    }
    lua_pushnumber(L, res);
    return 1;
}
static int math_log10(lua_State* L) {
    lua_pushnumber(L, log10(luaL_checknumber(L, 1)));
    return 1;
}
int math_exp(lua_State* L) {
    lua_pushnumber(L, exp(luaL_checknumber(L, 1)));
    return 1;
}
static int math_deg(lua_State* L) {
    lua_pushnumber(L, luaL_checknumber(L, 1) * (180.0 / PI));
    return 1;
}
static int math_rad(lua_State* L) {
    lua_pushnumber(L, luaL_checknumber(L, 1) * (PI / 180.0));
    return 1;
}
static int math_frexp(lua_State* L) {
    int e;
    lua_pushnumber(L, frexp(luaL_checknumber(L, 1), &e));
    lua_pushinteger(L, e);
    return 2;
}
static int math_ldexp(lua_State* L) {
    lua_pushnumber(L, ldexp(luaL_checknumber(L, 1), luaL_checkinteger(L, 2)));
    return 1;
}

int math_min(lua_State* L) {
    int n = lua_gettop(L);
    double dmin = luaL_checknumber(L, 1);
    for (int i = 2; i <= n; i++) {
        double d = luaL_checknumber(L, i);
        if (d < dmin) dmin = d;
    }
    lua_pushnumber(L, dmin);
    return 1;
}

int math_max(lua_State* L) {
    int n = lua_gettop(L);
    double dmax = luaL_checknumber(L, 1);
    for (int i = 2; i <= n; i++) {
        double d = luaL_checknumber(L, i);
        if (d > dmax) dmax = d;
    }
    lua_pushnumber(L, dmax);
    return 1;
}

// PCG32
static uint32_t pcg32_random(uint64_t* state, uint64_t inc) {
    uint64_t oldstate = *state;
    *state = oldstate * 6364136223846793005ULL + (inc | 1);
    uint32_t xorshifted = uint32_t(((oldstate >> 18u) ^ oldstate) >> 27u);
    uint32_t rot = uint32_t(oldstate >> 59u);
    return (xorshifted >> rot) | (xorshifted << ((-int32_t(rot)) & 31));
}

static void pcg32_seed(uint64_t* state, uint64_t inc, uint64_t seed) {
    *state = 0;
    pcg32_random(state, inc);
    *state += seed;
    pcg32_random(state, inc);
}

static int math_random(lua_State* L) {
    global_State* g = G(L);
    switch (lua_gettop(L)) {
        case 0: {
            uint32_t rl = pcg32_random(&g->rngstate, g->rnginc);
            uint32_t rh = pcg32_random(&g->rngstate, g->rnginc);
            double rd = ldexp(double(rl | (uint64_t(rh) << 32)), -64);
            lua_pushnumber(L, rd);
            return 1;
        }
        case 1:
        case 2: {
            int l, u;
            if (lua_gettop(L) == 1) {
                l = 1;
                u = luaL_checkinteger(L, 1);
            } else {
                l = luaL_checkinteger(L, 1);
                u = luaL_checkinteger(L, 2);
            }
            luaL_argcheck(L, l <= u, lua_gettop(L), "interval is empty");
            uint32_t ul = uint32_t(u) - uint32_t(l);
            luaL_argcheck(L, ul < UINT32_MAX, lua_gettop(L), "interval is too large");
            uint64_t x = uint64_t(ul + 1) * pcg32_random(&g->rngstate, g->rnginc);
            lua_pushinteger(L, int(int64_t(l) + int64_t(x >> 32)));  // within l..u
            return 1;
        }
        default:
            luaL_error(L, "wrong number of arguments");
    }
}

static int math_randomseed(lua_State* L) {
    int seed = luaL_checkinteger(L, 1);
    pcg32_seed(&G(L)->rngstate, G(L)->rnginc, uint64_t(seed));
    return 0;
}

static const unsigned char kPerm[512] = {
    151, 160, 137, 91,  90,  15,  131, 13,  201, 95,  96,  53,  194, 233, 7,   225, 140, 36,  103,
    30,  69,  142, 8,   99,  37,  240, 21,  10,  23,  190, 6,   148, 247, 120, 234, 75,  0,   26,
    197, 62,  94,  252, 219, 203, 117, 35,  11,  32,  57,  177, 33,  88,  237, 149, 56,  87,  174,
    20,  125, 136, 171, 168, 68,  175, 74,  165, 71,  134, 139, 48,  27,  166, 77,  146, 158, 231,
    83,  111, 229, 122, 60,  211, 133, 230, 220, 105, 92,  41,  55,  46,  245, 40,  244, 102, 143,
    54,  65,  25,  63,  161, 1,   216, 80,  73,  209, 76,  132, 187, 208, 89,  18,  169, 200, 196,
    135, 130, 116, 188, 159, 86,  164, 100, 109, 198, 173, 186, 3,   64,  52,  217, 226, 250, 124,
    123, 5,   202, 38,  147, 118, 126, 255, 82,  85,  212, 207, 206, 59,  227, 47,  16,  58,  17,
    182, 189, 28,  42,  223, 183, 170, 213, 119, 248, 152, 2,   44,  154, 163, 70,  221, 153, 101,
    155, 167, 43,  172, 9,   129, 22,  39,  253, 19,  98,  108, 110, 79,  113, 224, 232, 178, 185,
    112, 104, 218, 246, 97,  228, 251, 34,  242, 193, 238, 210, 144, 12,  191, 179, 162, 241, 81,
    51,  145, 235, 249, 14,  239, 107, 49,  192, 214, 31,  181, 199, 106, 157, 184, 84,  204, 176,
    115, 121, 50,  45,  127, 4,   150, 254, 138, 236, 205, 93,  222, 114, 67,  29,  24,  72,  243,
    141, 128, 195, 78,  66,  215, 61,  156, 180, 151, 160, 137, 91,  90,  15,  131, 13,  201, 95,
    96,  53,  194, 233, 7,   225, 140, 36,  103, 30,  69,  142, 8,   99,  37,  240, 21,  10,  23,
    190, 6,   148, 247, 120, 234, 75,  0,   26,  197, 62,  94,  252, 219, 203, 117, 35,  11,  32,
    57,  177, 33,  88,  237, 149, 56,  87,  174, 20,  125, 136, 171, 168, 68,  175, 74,  165, 71,
    134, 139, 48,  27,  166, 77,  146, 158, 231, 83,  111, 229, 122, 60,  211, 133, 230, 220, 105,
    92,  41,  55,  46,  245, 40,  244, 102, 143, 54,  65,  25,  63,  161, 1,   216, 80,  73,  209,
    76,  132, 187, 208, 89,  18,  169, 200, 196, 135, 130, 116, 188, 159, 86,  164, 100, 109, 198,
    173, 186, 3,   64,  52,  217, 226, 250, 124, 123, 5,   202, 38,  147, 118, 126, 255, 82,  85,
    212, 207, 206, 59,  227, 47,  16,  58,  17,  182, 189, 28,  42,  223, 183, 170, 213, 119, 248,
    152, 2,   44,  154, 163, 70,  221, 153, 101, 155, 167, 43,  172, 9,   129, 22,  39,  253, 19,
    98,  108, 110, 79,  113, 224, 232, 178, 185, 112, 104, 218, 246, 97,  228, 251, 34,  242, 193,
    238, 210, 144, 12,  191, 179, 162, 241, 81,  51,  145, 235, 249, 14,  239, 107, 49,  192, 214,
    31,  181, 199, 106, 157, 184, 84,  204, 176, 115, 121, 50,  45,  127, 4,   150, 254, 138, 236,
    205, 93,  222, 114, 67,  29,  24,  72,  243, 141, 128, 195, 78,  66,  215, 61,  156, 180};

static float fade(float t) {
    return t * t * t * (t * (t * 6 - 15) + 10);
}
static float lerpf(float t, float a, float b) {
    return a + t * (b - a);
}
static float grad(unsigned char hash, float x, float y, float z) {
    unsigned char h = hash & 15;
    float u = (h < 8) ? x : y;
    float v = (h < 4) ? y : (h == 12 || h == 14) ? x : z;
    return (h & 1 ? -u : u) + (h & 2 ? -v : v);
}

// the lattice cell modulo 256; infinities and NaN (no cell) take cell 0
static int cell(float flr) {
    float m = fmodf(flr, 256.0f);
    return m == m ? int(m) & 255 : 0;
}

static float perlin(float x, float y, float z) {
    float xflr = floorf(x), yflr = floorf(y), zflr = floorf(z);
    int xi = cell(xflr), yi = cell(yflr), zi = cell(zflr);
    float xf = x - xflr, yf = y - yflr, zf = z - zflr;
    float u = fade(xf), v = fade(yf), w = fade(zf);
    const unsigned char* p = kPerm;
    int a = p[xi] + yi, aa = p[a] + zi, ab = p[a + 1] + zi;
    int b = p[xi + 1] + yi, ba = p[b] + zi, bb = p[b + 1] + zi;
    float la = lerpf(u, grad(p[aa], xf, yf, zf), grad(p[ba], xf - 1, yf, zf));
    float lb = lerpf(u, grad(p[ab], xf, yf - 1, zf), grad(p[bb], xf - 1, yf - 1, zf));
    float la1 = lerpf(u, grad(p[aa + 1], xf, yf, zf - 1), grad(p[ba + 1], xf - 1, yf, zf - 1));
    float lb1 =
        lerpf(u, grad(p[ab + 1], xf, yf - 1, zf - 1), grad(p[bb + 1], xf - 1, yf - 1, zf - 1));
    return lerpf(w, lerpf(v, la, lb), lerpf(v, la1, lb1));
}

static int math_noise(lua_State* L) {
    double x = luaL_checknumber(L, 1);
    double y = luaL_optnumber(L, 2, 0.0);
    double z = luaL_optnumber(L, 3, 0.0);
    auto narrow = [](double d) {
        return d > FLT_MAX ? INFINITY : d < -FLT_MAX ? -INFINITY : float(d);
    };
    float r = perlin(narrow(x), narrow(y), narrow(z));
    lua_pushnumber(L, r == r ? r : 0.0);
    return 1;
}

int math_clamp(lua_State* L) {
    double v = luaL_checknumber(L, 1);
    double min = luaL_checknumber(L, 2);
    double max = luaL_checknumber(L, 3);
    luaL_argcheck(L, min <= max, 3, "max must be greater than or equal to min");
    double r = v < min ? min : v;
    r = r > max ? max : r;
    lua_pushnumber(L, r);
    return 1;
}

int math_sign(lua_State* L) {
    double v = luaL_checknumber(L, 1);
    lua_pushnumber(L, v > 0.0 ? 1.0 : v < 0.0 ? -1.0 : 0.0);
    return 1;
}

int math_round(lua_State* L) {
    lua_pushnumber(L, round(luaL_checknumber(L, 1)));
    return 1;
}

static int math_lerp(lua_State* L) {
    double a = luaL_checknumber(L, 1);
    double b = luaL_checknumber(L, 2);
    double t = luaL_checknumber(L, 3);
    lua_pushnumber(L, t == 1.0 ? b : a + (b - a) * t);
    return 1;
}

static int math_map(lua_State* L) {
    double x = luaL_checknumber(L, 1);
    double inmin = luaL_checknumber(L, 2);
    double inmax = luaL_checknumber(L, 3);
    double outmin = luaL_checknumber(L, 4);
    double outmax = luaL_checknumber(L, 5);
    lua_pushnumber(L, outmin + (x - inmin) * (outmax - outmin) / (inmax - inmin));
    return 1;
}

static int math_isnan(lua_State* L) {
    double x = luaL_checknumber(L, 1);
    lua_pushboolean(L, x != x);
    return 1;
}
static int math_isinf(lua_State* L) {
    lua_pushboolean(L, isinf(luaL_checknumber(L, 1)));
    return 1;
}
static int math_isfinite(lua_State* L) {
    lua_pushboolean(L, isfinite(luaL_checknumber(L, 1)));
    return 1;
}

static const luaL_Reg mathlib[] = {{"abs", math_abs},
                                   {"acos", math_acos},
                                   {"asin", math_asin},
                                   {"atan2", math_atan2},
                                   {"atan", math_atan},
                                   {"ceil", math_ceil},
                                   {"cosh", math_cosh},
                                   {"cos", math_cos},
                                   {"deg", math_deg},
                                   {"exp", math_exp},
                                   {"floor", math_floor},
                                   {"fmod", math_fmod},
                                   {"frexp", math_frexp},
                                   {"ldexp", math_ldexp},
                                   {"log10", math_log10},
                                   {"log", math_log},
                                   {"max", math_max},
                                   {"min", math_min},
                                   {"modf", math_modf},
                                   {"pow", math_pow},
                                   {"rad", math_rad},
                                   {"random", math_random},
                                   {"randomseed", math_randomseed},
                                   {"sinh", math_sinh},
                                   {"sin", math_sin},
                                   {"sqrt", math_sqrt},
                                   {"tanh", math_tanh},
                                   {"tan", math_tan},
                                   {"noise", math_noise},
                                   {"clamp", math_clamp},
                                   {"sign", math_sign},
                                   {"round", math_round},
                                   {"lerp", math_lerp},
                                   {"map", math_map},
                                   {"isnan", math_isnan},
                                   {"isinf", math_isinf},
                                   {"isfinite", math_isfinite},
                                   {NULL, NULL}};

int luaopen_math(lua_State* L) {
    uint64_t seed = uintptr_t(L);
    seed ^= uint64_t(time(NULL));
    seed ^= uint64_t(clock());
    pcg32_seed(&G(L)->rngstate, G(L)->rnginc, seed);
    luaL_register(L, LUA_MATHLIBNAME, mathlib);
    lua_pushnumber(L, PI);
    lua_setfield(L, -2, "pi");
    lua_pushnumber(L, HUGE_VAL);
    lua_setfield(L, -2, "huge");
    return 1;
}

// ---------------------------------------------------------------------------------------------
// bit32

#define ALLONES (~0u)
#define NBITS 32

static uint32_t checkbits(lua_State* L, int arg) {
    double d = luaL_checknumber(L, arg);
    if (!(d >= -9.2e18 && d <= 9.2e18)) return 0;
    return uint32_t(int64_t(d));
}

int b_and(lua_State* L) {
    int n = lua_gettop(L);
    uint32_t r = ALLONES;
    for (int i = 1; i <= n; i++)
        r &= checkbits(L, i);
    lua_pushunsigned(L, r);
    return 1;
}

int b_or(lua_State* L) {
    int n = lua_gettop(L);
    uint32_t r = 0;
    for (int i = 1; i <= n; i++)
        r |= checkbits(L, i);
    lua_pushunsigned(L, r);
    return 1;
}

int b_xor(lua_State* L) {
    int n = lua_gettop(L);
    uint32_t r = 0;
    for (int i = 1; i <= n; i++)
        r ^= checkbits(L, i);
    lua_pushunsigned(L, r);
    return 1;
}

static int b_test(lua_State* L) {
    int n = lua_gettop(L);
    uint32_t r = ALLONES;
    for (int i = 1; i <= n; i++)
        r &= checkbits(L, i);
    lua_pushboolean(L, r != 0);
    return 1;
}

static int b_not(lua_State* L) {
    lua_pushunsigned(L, ~checkbits(L, 1));
    return 1;
}

// shift counts are wide enough to negate any int
static int b_shift(lua_State* L, uint32_t r, int64_t i) {
    if (i < 0) {
        i = -i;
        r = (i >= NBITS) ? 0 : r >> i;
    } else {
        r = (i >= NBITS) ? 0 : r << i;
    }
    lua_pushunsigned(L, r);
    return 1;
}

int b_lshift(lua_State* L) {
    return b_shift(L, checkbits(L, 1), luaL_checkinteger(L, 2));
}
int b_rshift(lua_State* L) {
    return b_shift(L, checkbits(L, 1), -int64_t(luaL_checkinteger(L, 2)));
}

static int b_arshift(lua_State* L) {
    uint32_t r = checkbits(L, 1);
    int i = luaL_checkinteger(L, 2);
    if (i < 0 || !(r & (1u << (NBITS - 1)))) return b_shift(L, r, -int64_t(i));
    if (i >= NBITS)
        r = ALLONES;
    else
        r = (r >> i) | ~(ALLONES >> i);
    lua_pushunsigned(L, r);
    return 1;
}

static int b_rot(lua_State* L, unsigned i) {
    uint32_t r = checkbits(L, 1);
    i &= (NBITS - 1);
    if (i != 0) r = (r << i) | (r >> (NBITS - i));
    lua_pushunsigned(L, r);
    return 1;
}

static int b_lrot(lua_State* L) {
    return b_rot(L, unsigned(luaL_checkinteger(L, 2)));
}
static int b_rrot(lua_State* L) {
    return b_rot(L, 0u - unsigned(luaL_checkinteger(L, 2)));
}

static int fieldargs(lua_State* L, int farg, int* width) {
    int f = luaL_checkinteger(L, farg);
    int w = luaL_optinteger(L, farg + 1, 1);
    luaL_argcheck(L, 0 <= f, farg, "field cannot be negative");
    luaL_argcheck(L, 0 < w, farg + 1, "width must be positive");
    if (w > NBITS || f > NBITS - w) luaL_error(L, "trying to access non-existent bits");
    *width = w;
    return f;
}

static int b_extract(lua_State* L) {
    int w;
    uint32_t r = checkbits(L, 1);
    int f = fieldargs(L, 2, &w);
    uint32_t mask = w == 32 ? ALLONES : ((1u << w) - 1);
    lua_pushunsigned(L, (r >> f) & mask);
    return 1;
}

static int b_replace(lua_State* L) {
    int w;
    uint32_t r = checkbits(L, 1);
    uint32_t v = checkbits(L, 2);
    int f = fieldargs(L, 3, &w);
    uint32_t m = w == 32 ? ALLONES : ((1u << w) - 1);
    v &= m;
    r = (r & ~(m << f)) | (v << f);
    lua_pushunsigned(L, r);
    return 1;
}

static int b_countlz(lua_State* L) {
    uint32_t v = checkbits(L, 1);
    lua_pushunsigned(L, v == 0 ? 32 : __builtin_clz(v));
    return 1;
}

static int b_countrz(lua_State* L) {
    uint32_t v = checkbits(L, 1);
    lua_pushunsigned(L, v == 0 ? 32 : __builtin_ctz(v));
    return 1;
}

static int b_byteswap(lua_State* L) {
    lua_pushunsigned(L, __builtin_bswap32(checkbits(L, 1)));
    return 1;
}

static const luaL_Reg bitlib[] = {
    {"arshift", b_arshift}, {"band", b_and},        {"bnot", b_not},          {"bor", b_or},
    {"bxor", b_xor},        {"btest", b_test},      {"extract", b_extract},   {"lrotate", b_lrot},
    {"lshift", b_lshift},   {"replace", b_replace}, {"rrotate", b_rrot},      {"rshift", b_rshift},
    {"countlz", b_countlz}, {"countrz", b_countrz}, {"byteswap", b_byteswap}, {NULL, NULL}};

int luaopen_bit32(lua_State* L) {
    luaL_register(L, LUA_BITLIBNAME, bitlib);
    return 1;
}

// ---------------------------------------------------------------------------------------------
// integer: the 64-bit integer value type. Arithmetic wraps in two's complement; the unsigned
// functions read the same bits as unsigned.

static int64_t checkint64(lua_State* L, int arg) {
    int isint;
    int64_t v = lua_toint64x(L, arg, &isint);
    if (!isint) luaL_typeerror(L, arg, "integer");
    return v;
}

// bit positions and shift counts: an integer or a whole number
static int64_t checkcount(lua_State* L, int arg) {
    if (lua_type(L, arg) == LUA_TINTEGER) return checkint64(L, arg);
    double d = luaL_checknumber(L, arg);
    luaL_argcheck(L, d == floor(d), arg, "number has no integer representation");
    return luai_num2ll(d);
}

static int i_create(lua_State* L) {
    if (lua_type(L, 1) == LUA_TINTEGER) {
        lua_pushvalue(L, 1);
        return 1;
    }
    // only a number that is exactly an integer converts: nil says it was not
    double d = luaL_checknumber(L, 1);
    if (d >= -0x1p63 && d < 0x1p63 && d == floor(d))
        lua_pushint64(L, int64_t(d));
    else
        lua_pushnil(L);
    return 1;
}

// decimal text stays within the signed range; 0x/0b text and other bases may give any 64-bit
// pattern, as the literals do
static int i_fromstring(lua_State* L) {
    size_t len;
    const char* s = luaL_checklstring(L, 1, &len);
    int base = luaL_optinteger(L, 2, 10);
    luaL_argcheck(L, 2 <= base && base <= 36, 2, "base out of range");
    const char* e = s + len;
    while (s < e && isspace((unsigned char)*s))
        s++;
    while (e > s && isspace((unsigned char)e[-1]))
        e--;
    bool neg = false;
    if (s < e && (*s == '-' || *s == '+')) neg = *s++ == '-';
    if (base == 10 && e - s > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        base = 16;
        s += 2;
    } else if (base == 10 && e - s > 2 && s[0] == '0' && (s[1] == 'b' || s[1] == 'B')) {
        base = 2;
        s += 2;
    }
    if (s == e) {
        lua_pushnil(L);
        return 1;
    }
    uint64_t v = 0;
    for (; s < e; s++) {
        int c = (unsigned char)*s;
        int digit = isdigit(c) ? c - '0' : isalpha(c) ? tolower(c) - 'a' + 10 : 99;
        if (digit >= base || v > (UINT64_MAX - uint64_t(digit)) / uint64_t(base)) {
            lua_pushnil(L);
            return 1;
        }
        v = v * uint64_t(base) + uint64_t(digit);
    }
    if (base == 10 && v > (neg ? uint64_t(INT64_MAX) + 1 : uint64_t(INT64_MAX))) {
        lua_pushnil(L);
        return 1;
    }
    lua_pushint64(L, int64_t(neg ? 0 - v : v));
    return 1;
}

static int i_tonumber(lua_State* L) {
    lua_pushnumber(L, double(checkint64(L, 1)));
    return 1;
}
static int i_tonumberunsigned(lua_State* L) {
    lua_pushnumber(L, double(uint64_t(checkint64(L, 1))));
    return 1;
}
static int i_tostringunsigned(lua_State* L) {
    char buf[32];
    snprintf(buf, sizeof buf, "%llu", (unsigned long long)uint64_t(checkint64(L, 1)));
    lua_pushstring(L, buf);
    return 1;
}

static int i_arith(lua_State* L, TMS op) {
    TValue a, b;
    setivalue(&a, checkint64(L, 1));
    if (op == TM_UNM)
        b = a;
    else
        setivalue(&b, checkint64(L, 2));
    luaV_arith(L, L->top, &a, &b, op);  // the slot above the arguments takes the result
    L->top++;
    return 1;
}
static int i_neg(lua_State* L) {
    luaL_checkstack(L, 1, NULL);
    return i_arith(L, TM_UNM);
}
static int i_add(lua_State* L) {
    luaL_checkstack(L, 1, NULL);
    return i_arith(L, TM_ADD);
}
static int i_sub(lua_State* L) {
    luaL_checkstack(L, 1, NULL);
    return i_arith(L, TM_SUB);
}
static int i_mul(lua_State* L) {
    luaL_checkstack(L, 1, NULL);
    return i_arith(L, TM_MUL);
}
static int i_div(lua_State* L) {
    luaL_checkstack(L, 1, NULL);
    return i_arith(L, TM_DIV);
}
static int i_idiv(lua_State* L) {
    luaL_checkstack(L, 1, NULL);
    return i_arith(L, TM_IDIV);
}
static int i_mod(lua_State* L) {
    luaL_checkstack(L, 1, NULL);
    return i_arith(L, TM_MOD);
}

static int i_rem(lua_State* L) {
    int64_t a = checkint64(L, 1), b = checkint64(L, 2);
    if (b == 0) luaL_error(L, "attempt to perform integer division by zero");
    lua_pushint64(L, b == -1 ? 0 : a % b);
    return 1;
}
static int i_udiv(lua_State* L) {
    uint64_t a = uint64_t(checkint64(L, 1)), b = uint64_t(checkint64(L, 2));
    if (b == 0) luaL_error(L, "attempt to perform integer division by zero");
    lua_pushint64(L, int64_t(a / b));
    return 1;
}
static int i_urem(lua_State* L) {
    uint64_t a = uint64_t(checkint64(L, 1)), b = uint64_t(checkint64(L, 2));
    if (b == 0) luaL_error(L, "attempt to perform integer division by zero");
    lua_pushint64(L, int64_t(a % b));
    return 1;
}
static int i_min(lua_State* L) {
    int64_t r = checkint64(L, 1);
    for (int i = 2, n = lua_gettop(L); i <= n; i++)
        r = std::min(r, checkint64(L, i));
    lua_pushint64(L, r);
    return 1;
}
static int i_max(lua_State* L) {
    int64_t r = checkint64(L, 1);
    for (int i = 2, n = lua_gettop(L); i <= n; i++)
        r = std::max(r, checkint64(L, i));
    lua_pushint64(L, r);
    return 1;
}
static int i_lt(lua_State* L) {
    lua_pushboolean(L, checkint64(L, 1) < checkint64(L, 2));
    return 1;
}
static int i_le(lua_State* L) {
    lua_pushboolean(L, checkint64(L, 1) <= checkint64(L, 2));
    return 1;
}
static int i_gt(lua_State* L) {
    lua_pushboolean(L, checkint64(L, 1) > checkint64(L, 2));
    return 1;
}
static int i_ge(lua_State* L) {
    lua_pushboolean(L, checkint64(L, 1) >= checkint64(L, 2));
    return 1;
}
static int i_ugt(lua_State* L) {
    lua_pushboolean(L, uint64_t(checkint64(L, 1)) > uint64_t(checkint64(L, 2)));
    return 1;
}
static int i_uge(lua_State* L) {
    lua_pushboolean(L, uint64_t(checkint64(L, 1)) >= uint64_t(checkint64(L, 2)));
    return 1;
}
static int i_clamp(lua_State* L) {
    int64_t v = checkint64(L, 1), lo = checkint64(L, 2), hi = checkint64(L, 3);
    luaL_argcheck(L, lo <= hi, 3, "max must be greater than or equal to min");
    lua_pushint64(L, v < lo ? lo : v > hi ? hi : v);
    return 1;
}
static int i_ult(lua_State* L) {
    lua_pushboolean(L, uint64_t(checkint64(L, 1)) < uint64_t(checkint64(L, 2)));
    return 1;
}
static int i_ule(lua_State* L) {
    lua_pushboolean(L, uint64_t(checkint64(L, 1)) <= uint64_t(checkint64(L, 2)));
    return 1;
}

static uint64_t i_fold(lua_State* L, int kind) {
    uint64_t r = uint64_t(checkint64(L, 1));
    for (int i = 2, n = lua_gettop(L); i <= n; i++) {
        uint64_t v = uint64_t(checkint64(L, i));
        r = kind == 0 ? r & v : kind == 1 ? r | v : r ^ v;
    }
    return r;
}
static int i_band(lua_State* L) {
    lua_pushint64(L, int64_t(i_fold(L, 0)));
    return 1;
}
static int i_bor(lua_State* L) {
    lua_pushint64(L, int64_t(i_fold(L, 1)));
    return 1;
}
static int i_bxor(lua_State* L) {
    lua_pushint64(L, int64_t(i_fold(L, 2)));
    return 1;
}
static int i_btest(lua_State* L) {
    lua_pushboolean(L, i_fold(L, 0) != 0);
    return 1;
}
static int i_bnot(lua_State* L) {
    lua_pushint64(L, int64_t(~uint64_t(checkint64(L, 1))));
    return 1;
}

static uint64_t i_shift(uint64_t v, int64_t by) {
    if (by <= -64 || by >= 64) return 0;
    return by >= 0 ? v << by : v >> -by;
}
static int i_lshift(lua_State* L) {
    lua_pushint64(L, int64_t(i_shift(uint64_t(checkint64(L, 1)), checkcount(L, 2))));
    return 1;
}
static int i_rshift(lua_State* L) {
    int64_t by = checkcount(L, 2);
    lua_pushint64(L, int64_t(i_shift(uint64_t(checkint64(L, 1)), by == INT64_MIN ? 64 : -by)));
    return 1;
}
static int i_arshift(lua_State* L) {
    int64_t v = checkint64(L, 1), by = checkcount(L, 2);
    if (by < 0)
        lua_pushint64(L, int64_t(i_shift(uint64_t(v), by == INT64_MIN ? 64 : -by)));
    else
        lua_pushint64(L, by >= 64 ? (v < 0 ? -1 : 0) : v >> by);
    return 1;
}
static int i_rot(lua_State* L, uint64_t by) {
    uint64_t v = uint64_t(checkint64(L, 1));
    by &= 63;
    lua_pushint64(L, int64_t(by ? (v << by) | (v >> (64 - by)) : v));
    return 1;
}
static int i_lrotate(lua_State* L) {
    return i_rot(L, uint64_t(checkcount(L, 2)));
}
static int i_rrotate(lua_State* L) {
    return i_rot(L, 0 - uint64_t(checkcount(L, 2)));
}

static int i_field(lua_State* L, int farg, int* width) {
    int64_t f = checkcount(L, farg);
    int64_t w = lua_isnoneornil(L, farg + 1) ? 1 : checkcount(L, farg + 1);
    luaL_argcheck(L, 0 <= f, farg, "field cannot be negative");
    luaL_argcheck(L, 0 < w, farg + 1, "width must be positive");
    if (w > 64 || f > 64 - w) luaL_error(L, "trying to access non-existent bits");
    *width = int(w);
    return int(f);
}
static int i_extract(lua_State* L) {
    uint64_t v = uint64_t(checkint64(L, 1));
    int w;
    int f = i_field(L, 2, &w);
    uint64_t mask = w == 64 ? ~0ull : (1ull << w) - 1;
    lua_pushint64(L, int64_t((v >> f) & mask));
    return 1;
}
static int i_replace(lua_State* L) {
    uint64_t v = uint64_t(checkint64(L, 1)), r = uint64_t(checkint64(L, 2));
    int w;
    int f = i_field(L, 3, &w);
    uint64_t mask = w == 64 ? ~0ull : (1ull << w) - 1;
    lua_pushint64(L, int64_t((v & ~(mask << f)) | ((r & mask) << f)));
    return 1;
}
static int i_countlz(lua_State* L) {
    uint64_t v = uint64_t(checkint64(L, 1));
    lua_pushint64(L, v ? __builtin_clzll(v) : 64);
    return 1;
}
static int i_countrz(lua_State* L) {
    uint64_t v = uint64_t(checkint64(L, 1));
    lua_pushint64(L, v ? __builtin_ctzll(v) : 64);
    return 1;
}
static int i_bswap(lua_State* L) {
    lua_pushint64(L, int64_t(__builtin_bswap64(uint64_t(checkint64(L, 1)))));
    return 1;
}

static const luaL_Reg integerlib[] = {{"create", i_create},
                                      {"fromstring", i_fromstring},
                                      {"gt", i_gt},
                                      {"ge", i_ge},
                                      {"ugt", i_ugt},
                                      {"uge", i_uge},
                                      {"clamp", i_clamp},
                                      {"tonumber", i_tonumber},
                                      {"tonumberunsigned", i_tonumberunsigned},
                                      {"tostringunsigned", i_tostringunsigned},
                                      {"neg", i_neg},
                                      {"add", i_add},
                                      {"sub", i_sub},
                                      {"mul", i_mul},
                                      {"div", i_div},
                                      {"idiv", i_idiv},
                                      {"mod", i_mod},
                                      {"rem", i_rem},
                                      {"udiv", i_udiv},
                                      {"urem", i_urem},
                                      {"min", i_min},
                                      {"max", i_max},
                                      {"lt", i_lt},
                                      {"le", i_le},
                                      {"ult", i_ult},
                                      {"ule", i_ule},
                                      {"band", i_band},
                                      {"bor", i_bor},
                                      {"bxor", i_bxor},
                                      {"bnot", i_bnot},
                                      {"btest", i_btest},
                                      {"lshift", i_lshift},
                                      {"rshift", i_rshift},
                                      {"arshift", i_arshift},
                                      {"lrotate", i_lrotate},
                                      {"rrotate", i_rrotate},
                                      {"extract", i_extract},
                                      {"replace", i_replace},
                                      {"countlz", i_countlz},
                                      {"countrz", i_countrz},
                                      {"bswap", i_bswap},
                                      {NULL, NULL}};

int luaopen_integer(lua_State* L) {
    luaL_register(L, LUA_INTEGERLIBNAME, integerlib);
    lua_pushint64(L, INT64_MAX);
    lua_setfield(L, -2, "maxsigned");
    lua_pushint64(L, INT64_MIN);
    lua_setfield(L, -2, "minsigned");
    // the names the library had here first, kept for scripts that use them
    lua_pushint64(L, INT64_MAX);
    lua_setfield(L, -2, "maxinteger");
    lua_pushint64(L, INT64_MIN);
    lua_setfield(L, -2, "mininteger");
    return 1;
}
