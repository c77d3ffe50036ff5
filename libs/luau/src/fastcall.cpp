// Fast paths of library functions called from Luau without a call frame (FASTCALL). Each one
// handles the plain cases exactly as its library function does and returns -1 for anything else
// (wrong types, strings to convert, errors), so that the ordinary call gives the same results and
// messages.
#include <math.h>

#include "bytecode.hpp"
#include "core.hpp"

int luaB_type(lua_State* L);
int luaB_typeof(lua_State* L);
int math_abs(lua_State* L);
int math_floor(lua_State* L);
int math_ceil(lua_State* L);
int math_sqrt(lua_State* L);
int math_sin(lua_State* L);
int math_cos(lua_State* L);
int math_tan(lua_State* L);
int math_exp(lua_State* L);
int math_log(lua_State* L);
int math_pow(lua_State* L);
int math_fmod(lua_State* L);
int math_atan2(lua_State* L);
int math_min(lua_State* L);
int math_max(lua_State* L);
int math_clamp(lua_State* L);
int math_sign(lua_State* L);
int math_round(lua_State* L);
int b_and(lua_State* L);
int b_or(lua_State* L);
int b_xor(lua_State* L);
int b_lshift(lua_State* L);
int b_rshift(lua_State* L);
int str_byte(lua_State* L);
int str_len(lua_State* L);
int luaB_setmetatable(lua_State* L);

namespace {

int fastType(lua_State* L, StkId res, StkId args, int nargs) {
    if (nargs < 1) return -1;
    setsvalue(L, res, G(L)->typenames[ttype(args)]);
    return 1;
}

int fastTypeof(lua_State* L, StkId res, StkId args, int nargs) {
    // userdata may name their type through the metatable
    if (nargs < 1 || ttisuserdata(args)) return -1;
    setsvalue(L, res, G(L)->typenames[ttype(args)]);
    return 1;
}

template <double (*F)(double)>
int fastUnary(lua_State*, StkId res, StkId args, int nargs) {
    if (nargs < 1 || !ttisnumber(args)) return -1;
    setnvalue(res, F(nvalue(args)));
    return 1;
}

template <double (*F)(double, double)>
int fastBinary(lua_State*, StkId res, StkId args, int nargs) {
    if (nargs < 2 || !ttisnumber(args) || !ttisnumber(args + 1)) return -1;
    setnvalue(res, F(nvalue(args), nvalue(args + 1)));
    return 1;
}

double numFabs(double x) {
    return fabs(x);
}
double numFloor(double x) {
    return floor(x);
}
double numCeil(double x) {
    return ceil(x);
}
double numSqrt(double x) {
    return sqrt(x);
}
double numSin(double x) {
    return sin(x);
}
double numCos(double x) {
    return cos(x);
}
double numTan(double x) {
    return tan(x);
}
double numExp(double x) {
    return exp(x);
}
double numRound(double x) {
    return round(x);
}
double numSign(double x) {
    return x > 0.0 ? 1.0 : x < 0.0 ? -1.0 : 0.0;
}
double numPow(double x, double y) {
    return pow(x, y);
}
double numFmod(double x, double y) {
    return fmod(x, y);
}
double numAtan2(double x, double y) {
    return atan2(x, y);
}

int fastLog(lua_State*, StkId res, StkId args, int nargs) {
    // with a base the library call keeps its own rules for bases 2 and 10
    if (nargs != 1 || !ttisnumber(args)) return -1;
    setnvalue(res, log(nvalue(args)));
    return 1;
}

template <bool Max>
int fastMinMax(lua_State*, StkId res, StkId args, int nargs) {
    if (nargs < 1) return -1;
    for (int i = 0; i < nargs; i++)
        if (!ttisnumber(args + i)) return -1;
    double r = nvalue(args);
    for (int i = 1; i < nargs; i++) {
        double d = nvalue(args + i);
        if (Max ? d > r : d < r) r = d;
    }
    setnvalue(res, r);
    return 1;
}

int fastClamp(lua_State*, StkId res, StkId args, int nargs) {
    if (nargs < 3 || !ttisnumber(args) || !ttisnumber(args + 1) || !ttisnumber(args + 2)) return -1;
    double v = nvalue(args), min = nvalue(args + 1), max = nvalue(args + 2);
    if (!(min <= max)) return -1;  // the library call raises the error
    double r = v < min ? min : v;
    setnvalue(res, r > max ? max : r);
    return 1;
}

// bit32 operands: numbers wrapped to 32 bits as the library does
inline bool bits(const TValue* o, uint32_t* out) {
    if (!ttisnumber(o)) return false;
    double d = nvalue(o);
    *out = (d >= -9.2e18 && d <= 9.2e18) ? uint32_t(int64_t(d)) : 0;
    return true;
}

template <int Op>
int fastBitwise(lua_State*, StkId res, StkId args, int nargs) {
    uint32_t r = Op == 0 ? ~0u : 0;
    for (int i = 0; i < nargs; i++) {
        uint32_t b;
        if (!bits(args + i, &b)) return -1;
        r = Op == 0 ? r & b : Op == 1 ? r | b : r ^ b;
    }
    setnvalue(res, double(r));
    return 1;
}

// a whole number within int range, as the library's integer arguments read it
inline bool smallInt(const TValue* o, int* out) {
    if (!ttisnumber(o)) return false;
    double d = nvalue(o);
    if (!(d >= -2147483647.0 && d <= 2147483647.0) || double(int(d)) != d) return false;
    *out = int(d);
    return true;
}

template <bool Left>
int fastShift(lua_State*, StkId res, StkId args, int nargs) {
    uint32_t r;
    int i;
    if (nargs < 2 || !bits(args, &r) || !smallInt(args + 1, &i)) return -1;
    if (!Left) i = -i;
    if (i < 0)
        r = (-i >= 32) ? 0 : r >> -i;
    else
        r = (i >= 32) ? 0 : r << i;
    setnvalue(res, double(r));
    return 1;
}

inline int posrelat(int pos, size_t len) {
    if (pos < 0) pos += int(len) + 1;
    return pos >= 0 ? pos : 0;
}

int fastByte(lua_State*, StkId res, StkId args, int nargs) {
    // one byte at most: more results take the library call
    if (nargs < 1 || nargs > 2 || !ttisstring(args)) return -1;
    TString* ts = tsvalue(args);
    size_t l = ts->len;
    int i = 1;
    if (nargs == 2 && !smallInt(args + 1, &i)) return -1;
    int posi = posrelat(i, l);
    int pose = posi;
    if (posi <= 0) posi = 1;
    if (size_t(pose) > l) pose = int(l);
    if (posi > pose) return 0;
    if (pose != posi) return -1;
    setnvalue(res, double((unsigned char)getstr(ts)[posi - 1]));
    return 1;
}

int fastLen(lua_State*, StkId res, StkId args, int nargs) {
    if (nargs < 1 || !ttisstring(args)) return -1;
    setnvalue(res, double(tsvalue(args)->len));
    return 1;
}

// Class constructors end in setmetatable({...}, Class): a table given a table or nil. A readonly
// table, a protected metatable and wrong types go to the library function for its errors.
int fastSetmetatable(lua_State* L, StkId res, StkId args, int nargs) {
    if (nargs < 2 || !ttistable(args) || !(ttisnil(args + 1) || ttistable(args + 1))) return -1;
    Table* t = hvalue(args);
    if (t->readonly) return -1;
    Table* old = t->metatable;
    if (old && !ttisnil(luaH_getstr(old, G(L)->tmname[TM_METATABLE]))) return -1;
    luaC_barriert(L, t, args + 1);
    t->metatable = ttisnil(args + 1) ? NULL : hvalue(args + 1);
    sethvalue(L, res, t);
    return 1;
}

}  // namespace

const FastBuiltin luai_fastbuiltins[LBF__COUNT] = {
    {luaB_type, fastType},
    {luaB_typeof, fastTypeof},
    {math_abs, fastUnary<numFabs>},
    {math_floor, fastUnary<numFloor>},
    {math_ceil, fastUnary<numCeil>},
    {math_sqrt, fastUnary<numSqrt>},
    {math_sin, fastUnary<numSin>},
    {math_cos, fastUnary<numCos>},
    {math_tan, fastUnary<numTan>},
    {math_exp, fastUnary<numExp>},
    {math_log, fastLog},
    {math_pow, fastBinary<numPow>},
    {math_fmod, fastBinary<numFmod>},
    {math_atan2, fastBinary<numAtan2>},
    {math_min, fastMinMax<false>},
    {math_max, fastMinMax<true>},
    {math_clamp, fastClamp},
    {math_sign, fastUnary<numSign>},
    {math_round, fastUnary<numRound>},
    {b_and, fastBitwise<0>},
    {b_or, fastBitwise<1>},
    {b_xor, fastBitwise<2>},
    {b_lshift, fastShift<true>},
    {b_rshift, fastShift<false>},
    {str_byte, fastByte},
    {str_len, fastLen},
    {luaB_setmetatable, fastSetmetatable},
};
