// The interpreter loop and the generic operations behind its slow paths: metamethods,
// arithmetic, comparison, concatenation, indexing and runtime error messages.
#include <math.h>
#include <stddef.h>
#include <stdio.h>

#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "bytecode.hpp"
#include "core.hpp"

// ---------------------------------------------------------------------------------------------
// Metamethods

const TValue* luaT_gettm(Table* events, TMS event, TString* ename) {
    // every metamethod looked up and not cached as absent comes here: one call, not two
    const TValue* tm = luaH_getstrinline(events, ename);
    if (ttisnil(tm)) {
        if (event <= TM_EQ) events->tmcache |= uint8_t(1u << event);
        return NULL;
    }
    return tm;
}

static inline Table* getmetatable(lua_State* L, const TValue* o) {
    switch (ttype(o)) {
        case TAG_TABLE:
            return hvalue(o)->metatable;
        case TAG_USERDATA:
            return uvalue(o)->metatable;
        default:
            return G(L)->mt[ttype(o)];
    }
}

const TValue* luaT_gettmbyobj(lua_State* L, const TValue* o, TMS event) {
    Table* mt = getmetatable(L, o);
    if (!mt) return luaO_nilobject;
    return luaH_getstr(mt, G(L)->tmname[event]);
}

const char* luaT_objtypename(lua_State* L, const TValue* o) {
    if (ttisuserdata(o) && uvalue(o)->metatable) {
        const TValue* type = luaH_getstr(uvalue(o)->metatable, G(L)->tmname[TM_TYPE]);
        if (ttisstring(type)) return svalue(type);
    }
    return luaT_typenames[ttype(o)];
}

// ---------------------------------------------------------------------------------------------
// Runtime errors

void luaG_typeerror(lua_State* L, const TValue* o, const char* op) {
    luaG_runerror(L, "attempt to %s a %s value", op, luaT_objtypename(L, o));
}

// A nil method fetched by NAMECALL is reported by name. The call's register is found by
// walking the function's code up to the failing CALL, so aux words are never read as opcodes.
void luaG_callerror(lua_State* L, const TValue* o) {
    CallInfo* ci = L->ci;
    if (ttisnil(o) && (ci->flags & CALLINFO_LUA) && ci->savedpc && o >= ci->base && o < ci->top) {
        Proto* p = clvalue(ci->func)->l.p;
        const Instruction* call = ci->savedpc - 1;
        int reg = int(o - ci->base);
        if (call >= p->code && call < p->code + p->sizecode && INSN_OP(*call) == LOP_CALL &&
            int(INSN_A(*call)) == reg) {
            const Instruction* found = NULL;
            for (const Instruction* i = p->code; i < call; i += opHasAux(INSN_OP(*i)) ? 2 : 1)
                if (INSN_OP(*i) == LOP_NAMECALL && int(INSN_A(*i)) == reg && i + 1 < call)
                    found = i;
            int k = found ? int(found[1] & 0xffffff) : -1;
            if (found && k < p->sizek && ttisstring(&p->k[k]))
                luaG_runerror(L, "attempt to call missing method '%s' of %s", svalue(&p->k[k]),
                              luaT_objtypename(L, o + 1));
        }
    }
    luaG_typeerror(L, o, "call");
}

void luaG_forerror(lua_State* L, const TValue* o, const char* what) {
    luaG_runerror(L, "invalid 'for' %s (number expected, got %s)", what, luaT_objtypename(L, o));
}

void luaG_concaterror(lua_State* L, StkId p1, StkId p2) {
    luaG_runerror(L, "attempt to concatenate %s with %s", luaT_objtypename(L, p1),
                  luaT_objtypename(L, p2));
}

void luaG_aritherror(lua_State* L, const TValue* p1, const TValue* p2, TMS op) {
    const char* t1 = luaT_objtypename(L, p1);
    const char* t2 = luaT_objtypename(L, p2);
    const char* name = luaT_eventnames[op] + 2;
    if (op == TM_UNM || t1 == t2 || strcmp(t1, t2) == 0)
        luaG_runerror(L, "attempt to perform arithmetic (%s) on %s", name, t1);
    luaG_runerror(L, "attempt to perform arithmetic (%s) on %s and %s", name, t1, t2);
}

void luaG_ordererror(lua_State* L, const TValue* p1, const TValue* p2, TMS op) {
    const char* t1 = luaT_objtypename(L, p1);
    const char* t2 = luaT_objtypename(L, p2);
    luaG_runerror(L, "attempt to compare %s %s %s", t1, op == TM_LT ? "<" : "<=", t2);
}

void luaG_indexerror(lua_State* L, const TValue* p1, const TValue* p2) {
    const char* t1 = luaT_objtypename(L, p1);
    if (ttisstring(p2)) luaG_runerror(L, "attempt to index %s with '%s'", t1, svalue(p2));
    luaG_runerror(L, "attempt to index %s with %s", t1, luaT_objtypename(L, p2));
}

void luaG_readonlyerror(lua_State* L) {
    luaG_runerror(L, "attempt to modify a readonly table");
}

void luaV_guardwrite(lua_State* L, Table* h, const TValue* key) {
    if (h->readonly & kTableAbsent) luaV_forgetabsent(G(L), h);
    if (h->readonly & kTableFrozen) luaG_readonlyerror(L);
    if (!(h->readonly & kTableWatched)) return;
    if (void (*watched)(lua_State*, const void*, const char*) = G(L)->cb.watchedwrite)
        watched(L, h, key && ttisstring(key) ? getstr(tsvalue(key)) : NULL);
}

// ---------------------------------------------------------------------------------------------
// Conversions

const TValue* luaV_tonumber(const TValue* obj, TValue* n) {
    if (ttisnumber(obj)) return obj;
    double num;
    if (ttisstring(obj) && luaO_str2d(svalue(obj), tsvalue(obj)->len, &num)) {
        setnvalue(n, num);
        return n;
    }
    return NULL;
}

int luaV_tostring(lua_State* L, StkId obj) {
    if (!ttisnumber(obj)) return 0;
    char s[64];
    int len = luai_num2str(s, nvalue(obj));
    setsvalue(L, obj, luaS_newlstr(L, s, len));
    return 1;
}

// ---------------------------------------------------------------------------------------------
// Metamethod calls

// Calls f(p1, p2) and stores one result in res (which may be on the stack).
bool luaV_callTM(lua_State* L, const TValue* f, const TValue* p1, const TValue* p2, StkId res) {
    ptrdiff_t result = savestack(L, res);
    bool onstack = res >= L->stack && res < L->stack + L->stacksize;
    TValue fv = *f, v1 = *p1, v2 = *p2;
    luaD_checkstack(L, 4);
    StkId top = L->top;
    setobj(L, top, &fv);
    setobj(L, top + 1, &v1);
    setobj(L, top + 2, &v2);
    L->top = top + 3;
    luaD_callny(L, top, 1);
    L->top--;
    if (onstack) res = restorestack(L, result);
    setobj(L, res, L->top);
    return true;
}

static void callTMvoid(lua_State* L, const TValue* f, const TValue* p1, const TValue* p2,
                       const TValue* p3) {
    TValue fv = *f, v1 = *p1, v2 = *p2, v3 = *p3;
    luaD_checkstack(L, 4);
    StkId top = L->top;
    setobj(L, top, &fv);
    setobj(L, top + 1, &v1);
    setobj(L, top + 2, &v2);
    setobj(L, top + 3, &v3);
    L->top = top + 4;
    luaD_callny(L, top, 0);
}

#define MAXTAGLOOP 100

void luaV_gettable(lua_State* L, const TValue* t, const TValue* key, StkId val) {
    // values may live on the stack: copy t and key locally
    TValue tv = *t, kv = *key;
    ptrdiff_t valoff = savestack(L, val);
    bool valonstack = val >= L->stack && val < L->stack + L->stacksize;
    for (int loop = 0; loop < MAXTAGLOOP; loop++) {
        const TValue* tm;
        if (ttistable(&tv)) {
            Table* h = hvalue(&tv);
            const TValue* res = luaH_get(h, &kv);
            if (!ttisnil(res) || (tm = fasttm(L, h->metatable, TM_INDEX)) == NULL) {
                if (valonstack) val = restorestack(L, valoff);
                setobj(L, val, res);
                return;
            }
        } else {
            tm = luaT_gettmbyobj(L, &tv, TM_INDEX);
            if (ttisnil(tm)) luaG_indexerror(L, &tv, &kv);
        }
        if (ttisfunction(tm)) {
            TValue f = *tm;
            luaV_callTM(L, &f, &tv, &kv, valonstack ? restorestack(L, valoff) : val);
            return;
        }
        tv = *tm;
    }
    luaG_runerror(L, "'__index' chain too long; possible loop");
}

bool luaV_gettablechain(lua_State* L, const TValue* t, StkId keys, int n) {
    constexpr int kMaxKeys = 8;
    if (!ttistable(t) || n <= 0 || n > kMaxKeys) return false;
    TValue found[kMaxKeys];
    unsigned pending = (1u << n) - 1;
    Table* h = hvalue(t);
    // The same steps luaV_gettable takes for each key, one table of the chain at a time: raw
    // reads only, so the order in which the keys meet the tables changes nothing.
    for (int loop = 0; loop < MAXTAGLOOP && pending != 0; loop++) {
        for (int i = 0; i < n; i++) {
            if (!(pending & (1u << i))) continue;
            const TValue* res =
                ttisstring(keys + i) ? luaH_getstr(h, tsvalue(keys + i)) : luaH_get(h, keys + i);
            if (ttisnil(res)) continue;
            found[i] = *res;
            pending &= ~(1u << i);
        }
        if (pending == 0) break;
        const TValue* tm = fasttm(L, h->metatable, TM_INDEX);
        if (tm == NULL) {
            for (int i = 0; i < n; i++)
                if (pending & (1u << i)) setnilvalue(&found[i]);
            pending = 0;
            break;
        }
        if (!ttistable(tm)) return false;
        h = hvalue(tm);
    }
    if (pending != 0) return false;
    for (int i = 0; i < n; i++)
        setobj(L, keys + i, &found[i]);
    return true;
}

bool luaV_gettablestr(lua_State* L, Table* h, TString* key, TValue* out) {
    for (int loop = 0; loop < MAXTAGLOOP; loop++) {
        const TValue* res = luaH_getstr(h, key);
        if (!ttisnil(res)) {
            *out = *res;
            return true;
        }
        const TValue* tm = fasttm(L, h->metatable, TM_INDEX);
        if (tm == NULL) {
            setnilvalue(out);
            return true;
        }
        if (!ttistable(tm)) return false;
        h = hvalue(tm);
    }
    return false;
}

void luaV_settable(lua_State* L, const TValue* t, const TValue* key, StkId val) {
    TValue tv = *t, kv = *key, vv = *val;
    for (int loop = 0; loop < MAXTAGLOOP; loop++) {
        const TValue* tm;
        if (ttistable(&tv)) {
            Table* h = hvalue(&tv);
            const TValue* existing = luaH_get(h, &kv);
            if (!ttisnil(existing) || (tm = fasttm(L, h->metatable, TM_NEWINDEX)) == NULL) {
                if (h->readonly) luaV_guardwrite(L, h, &kv);
                TValue* slot = luaH_set(L, h, &kv);
                setobj(L, slot, &vv);
                h->tmcache = 0;
                luaC_barriert(L, h, &vv);
                return;
            }
        } else {
            tm = luaT_gettmbyobj(L, &tv, TM_NEWINDEX);
            if (ttisnil(tm)) luaG_indexerror(L, &tv, &kv);
        }
        if (ttisfunction(tm)) {
            TValue f = *tm;
            callTMvoid(L, &f, &tv, &kv, &vv);
            return;
        }
        tv = *tm;
    }
    luaG_runerror(L, "'__newindex' chain too long; possible loop");
}

static bool callBinTM(lua_State* L, const TValue* p1, const TValue* p2, StkId res, TMS event) {
    const TValue* tm = luaT_gettmbyobj(L, p1, event);
    if (ttisnil(tm)) tm = luaT_gettmbyobj(L, p2, event);
    if (ttisnil(tm)) return false;
    TValue f = *tm;
    luaV_callTM(L, &f, p1, p2, res);
    return true;
}

// floor without a library call or a data-dependent branch on baseline x86-64 (no SSE4.1
// rounding instruction): `a % b` in a loop hits exact quotients often enough that a branch on
// "was it already whole" mispredicts a lot
static inline double luai_floor(double x) {
    // from 2^52 on (and for infinities and NaN) every double is its own floor
    if (LUAU_UNLIKELY(!(fabs(x) < 4503599627370496.0))) return x;
#if defined(__SSE2__)
    __m128d vx = _mm_set_sd(x);
    __m128d t = _mm_cvtsi64_sd(vx, _mm_cvttsd_si64(vx));
    // truncation gives +0 for (-1, 0]: take x's sign so that floor(-0) stays -0
    const __m128d sign = _mm_set_sd(-0.0);
    t = _mm_or_pd(_mm_andnot_pd(sign, t), _mm_and_pd(sign, vx));
    t = _mm_sub_sd(t, _mm_and_pd(_mm_cmpgt_sd(t, vx), _mm_set_sd(1.0)));
    return _mm_cvtsd_f64(t);
#else
    return floor(x);
#endif
}

// Captured values that are the same value: identical bits, or both nil (whose payload is
// whatever it was)
LUAU_FORCEINLINE static bool vmsamevalue(const TValue* a, const TValue* b) {
    uint64_t ta, tb;
    memcpy(&ta, &a->extra, 8);
    memcpy(&tb, &b->extra, 8);
    return ta == tb && (a->tt == TAG_NIL || a->value.i == b->value.i);
}

// Whether number key d is a slot 1..size of an array part, in one conversion and one branch:
// the hardware conversion gives INT64_MIN for NaN and for what is out of range
LUAU_FORCEINLINE static bool vmarrayindex(double d, int sizearray, int* out) {
#if defined(__SSE2__)
    int64_t i = _mm_cvttsd_si64(_mm_set_sd(d));
    *out = int(i);
    return (double(i) == d) & (uint64_t(i) - 1 < uint64_t(unsigned(sizearray)));
#else
    return luai_num2intexact(d, out) && unsigned(*out) - 1u < unsigned(sizearray);
#endif
}

LUAU_FORCEINLINE static int64_t vmbits(double d) {
    int64_t b;
    memcpy(&b, &d, sizeof(b));
    return b;
}

static inline double luai_nummod(double a, double b) {
    // whole numbers within 32 bits (loop counters, indices) take the integer remainder: a
    // shorter chain than divide, floor, multiply and subtract, and the same value, since in this
    // range the quotient never rounds across a whole number. A positive divisor keeps
    // INT_MIN % -1 out.
#if defined(__SSE2__)
    // the hardware conversion gives INT32_MIN for what it cannot convert, which then fails the
    // exactness test (or is -2^31 itself, which converts)
    int ia = _mm_cvttsd_si32(_mm_set_sd(a)), ib = _mm_cvttsd_si32(_mm_set_sd(b));
    if ((double(ia) == a) & (double(ib) == b) & (ib > 0)) {
        int r = ia % ib;
        return double(r < 0 ? r + ib : r);
    }
#endif
    return a - luai_floor(a / b) * b;
}

// x % K with K a whole number in 1..2^31-1 (the verifier checked): only x needs testing
static inline double vmmodki(double a, double b) {
#if defined(__SSE2__)
    int ia = _mm_cvttsd_si32(_mm_set_sd(a));
    if (double(ia) == a) {
        int ib = int(b);
        int r = ia % ib;
        return double(r < 0 ? r + ib : r);
    }
#endif
    return luai_nummod(a, b);
}

static double arithNum(TMS op, double a, double b) {
    switch (op) {
        case TM_ADD:
            return a + b;
        case TM_SUB:
            return a - b;
        case TM_MUL:
            return a * b;
        case TM_DIV:
            return a / b;
        case TM_IDIV:
            return luai_floor(a / b);
        case TM_MOD:
            return luai_nummod(a, b);
        case TM_POW:
            return pow(a, b);
        case TM_UNM:
            return -a;
        default:
            return 0;
    }
}

// Integer arithmetic: +, - and * wrap in two's complement; / truncates and // and % floor;
// no mixing with numbers
static bool arithInteger(lua_State* L, StkId ra, const TValue* rb, const TValue* rc, TMS op) {
    if (!ttisinteger(rb) || (op != TM_UNM && !ttisinteger(rc))) return false;
    int64_t a = ivalue(rb), b = op == TM_UNM ? 0 : ivalue(rc);
    int64_t r;
    switch (op) {
        case TM_ADD:
            r = int64_t(uint64_t(a) + uint64_t(b));
            break;
        case TM_SUB:
            r = int64_t(uint64_t(a) - uint64_t(b));
            break;
        case TM_MUL:
            r = int64_t(uint64_t(a) * uint64_t(b));
            break;
        case TM_UNM:
            r = int64_t(0 - uint64_t(a));
            break;
        case TM_DIV:
        case TM_IDIV:
        case TM_MOD:
            if (b == 0) luaG_runerror(L, "attempt to perform integer division by zero");
            if (b == -1) {
                if (op == TM_MOD) {
                    r = 0;
                    break;
                }
                if (a == INT64_MIN) luaG_runerror(L, "integer overflow in division");
            }
            r = op == TM_MOD ? a % b : a / b;
            if (op == TM_IDIV && (a % b != 0) && ((a < 0) != (b < 0))) r -= 1;
            if (op == TM_MOD && r != 0 && ((r < 0) != (b < 0))) r += b;
            break;
        default:
            return false;
    }
    setivalue(ra, r);
    return true;
}

void luaV_arith(lua_State* L, StkId ra, const TValue* rb, const TValue* rc, TMS op) {
    TValue tempb, tempc;
    const TValue *b, *c;
    if (ttisinteger(rb) && arithInteger(L, ra, rb, rc, op)) return;
    // vectors
    if (ttisvector(rb) || ttisvector(rc)) {
        float r[3];
        if (ttisvector(rb) && ttisvector(rc) && op != TM_POW && op != TM_UNM) {
            const float* x = vvalue(rb);
            const float* y = vvalue(rc);
            float xs[3] = {x[0], x[1], vz(rb)}, ys[3] = {y[0], y[1], vz(rc)};
            for (int i = 0; i < 3; i++)
                r[i] = float(arithNum(op, xs[i], ys[i]));
            setvvalue(ra, r[0], r[1], r[2]);
            return;
        }
        if (op == TM_UNM && ttisvector(rb)) {
            r[0] = -vvalue(rb)[0];
            r[1] = -vvalue(rb)[1];
            r[2] = -vz(rb);
            setvvalue(ra, r[0], r[1], r[2]);
            return;
        }
        if ((op == TM_MUL || op == TM_DIV || op == TM_IDIV) && ttisvector(rb) &&
            (c = luaV_tonumber(rc, &tempc)) != NULL) {
            float xs[3] = {vvalue(rb)[0], vvalue(rb)[1], vz(rb)};
            double n = nvalue(c);
            for (int i = 0; i < 3; i++)
                r[i] = float(arithNum(op, xs[i], n));
            setvvalue(ra, r[0], r[1], r[2]);
            return;
        }
        if ((op == TM_MUL || op == TM_DIV || op == TM_IDIV) && ttisvector(rc) &&
            (b = luaV_tonumber(rb, &tempb)) != NULL) {
            float ys[3] = {vvalue(rc)[0], vvalue(rc)[1], vz(rc)};
            double n = nvalue(b);
            for (int i = 0; i < 3; i++)
                r[i] = float(arithNum(op, n, ys[i]));
            setvvalue(ra, r[0], r[1], r[2]);
            return;
        }
    }
    if ((b = luaV_tonumber(rb, &tempb)) != NULL && (c = luaV_tonumber(rc, &tempc)) != NULL) {
        setnvalue(ra, arithNum(op, nvalue(b), nvalue(c)));
        return;
    }
    if (!callBinTM(L, rb, rc, ra, op)) luaG_aritherror(L, rb, rc, op);
}

static int l_strcmp(const TString* ls, const TString* rs) {
    const char* l = getstr(ls);
    size_t ll = ls->len;
    const char* r = getstr(rs);
    size_t lr = rs->len;
    for (;;) {
        int temp = strcoll(l, r);
        if (temp != 0) return temp;
        size_t len = strlen(l);
        if (len == lr)
            return (len == ll) ? 0 : 1;
        else if (len == ll)
            return -1;
        len++;
        l += len;
        ll -= len;
        r += len;
        lr -= len;
    }
}

// Both operands must carry the same handler; one handler alone, or two different ones, is
// no order at all
static int callOrderTM(lua_State* L, const TValue* p1, const TValue* p2, TMS event) {
    const TValue* tm1 = luaT_gettmbyobj(L, p1, event);
    if (ttisnil(tm1)) return -1;
    const TValue* tm2 = luaT_gettmbyobj(L, p2, event);
    if (!luaO_rawequalObj(tm1, tm2)) return -1;
    TValue f = *tm1;
    luaV_callTM(L, &f, p1, p2, L->top);
    return !l_isfalse(L->top);
}

int luaV_lessthan(lua_State* L, const TValue* l, const TValue* r) {
    if (ttisnumber(l) && ttisnumber(r)) return nvalue(l) < nvalue(r);
    if (ttisinteger(l) && ttisinteger(r)) return ivalue(l) < ivalue(r);
    if (ttype(l) == ttype(r)) {
        if (ttisstring(l)) return l_strcmp(tsvalue(l), tsvalue(r)) < 0;
        int res = callOrderTM(L, l, r, TM_LT);
        if (res != -1) return res;
    }
    luaG_ordererror(L, l, r, TM_LT);
}

int luaV_lessequal(lua_State* L, const TValue* l, const TValue* r) {
    if (ttisnumber(l) && ttisnumber(r)) return nvalue(l) <= nvalue(r);
    if (ttisinteger(l) && ttisinteger(r)) return ivalue(l) <= ivalue(r);
    if (ttype(l) == ttype(r)) {
        if (ttisstring(l)) return l_strcmp(tsvalue(l), tsvalue(r)) <= 0;
        int res = callOrderTM(L, l, r, TM_LE);
        if (res != -1) return res;
        res = callOrderTM(L, r, l, TM_LT);
        if (res != -1) return !res;
    }
    luaG_ordererror(L, l, r, TM_LE);
}

int luaV_equalobj(lua_State* L, const TValue* t1, const TValue* t2) {
    const TValue* tm = NULL;
    switch (ttype(t1)) {
        case TAG_NIL:
            return 1;
        case TAG_NUMBER:
            return nvalue(t1) == nvalue(t2);
        case TAG_INTEGER:
            return ivalue(t1) == ivalue(t2);
        case TAG_BOOLEAN:
            return bvalue(t1) == bvalue(t2);
        case TAG_LIGHTUD:
            return pvalue(t1) == pvalue(t2) && t1->extra == t2->extra;
        case TAG_VECTOR:
            return luaO_rawequalObj(t1, t2);
        // `__eq` runs even for an object compared with itself (a NaN-like value is not equal to
        // itself)
        case TAG_USERDATA: {
            const TValue* tm1 = luaT_gettmbyobj(L, t1, TM_EQ);
            if (ttisnil(tm1)) return uvalue(t1) == uvalue(t2);
            const TValue* tm2 = luaT_gettmbyobj(L, t2, TM_EQ);
            if (!luaO_rawequalObj(tm1, tm2)) return 0;
            tm = tm1;
            break;
        }
        case TAG_TABLE: {
            Table* m1 = hvalue(t1)->metatable;
            Table* m2 = hvalue(t2)->metatable;
            const TValue* tm1 = fasttm(L, m1, TM_EQ);
            if (!tm1) return hvalue(t1) == hvalue(t2);
            if (m1 == m2) {
                tm = tm1;
                break;
            }
            const TValue* tm2 = fasttm(L, m2, TM_EQ);
            if (!tm2 || !luaO_rawequalObj(tm1, tm2)) return 0;
            tm = tm1;
            break;
        }
        default:
            return gcvalue(t1) == gcvalue(t2);
    }
    TValue f = *tm;
    luaV_callTM(L, &f, t1, t2, L->top);
    return !l_isfalse(L->top);
}

void luaV_concat(lua_State* L, int total, int last) {
    do {
        StkId top = L->base + last + 1;
        int n = 2;
        if (!(ttisstring(top - 2) || ttisnumber(top - 2)) ||
            !(ttisstring(top - 1) || ttisnumber(top - 1))) {
            if (!callBinTM(L, top - 2, top - 1, top - 2, TM_CONCAT))
                luaG_concaterror(L, top - 2, top - 1);
        } else if (ttisstring(top - 1) && tsvalue(top - 1)->len == 0) {
            (void)tostring(L, top - 2);
        } else {
            // the run of strings and numbers ending at the top; numbers are written straight into
            // the result instead of becoming strings of their own first
            const int kMaxRun = 64, kMaxNumbers = 8;
            char numtext[kMaxNumbers][64];
            const char* text[kMaxRun];
            size_t len[kMaxRun];
            int nnum = 0;
            size_t tl = 0;
            for (n = 0; n < total && n < kMaxRun; n++) {
                StkId o = top - n - 1;
                if (ttisstring(o)) {
                    text[n] = svalue(o);
                    len[n] = tsvalue(o)->len;
                } else if (ttisnumber(o) && nnum < kMaxNumbers) {
                    len[n] = size_t(luai_num2str(numtext[nnum], nvalue(o)));
                    text[n] = numtext[nnum++];
                } else {
                    break;  // the next round takes the rest
                }
                if (len[n] >= (size_t(INT32_MAX) - tl)) luaG_runerror(L, "string length overflow");
                tl += len[n];
            }
            // short results are often already interned: build them aside; long ones are built
            // in their final place
            char stackbuf[256];
            TString* fresh = tl <= sizeof(stackbuf) ? NULL : luaS_bufstart(L, tl);
            char* buffer = fresh ? fresh->data : stackbuf;
            size_t pos = 0;
            for (int i = n - 1; i >= 0; i--) {
                memcpy(buffer + pos, text[i], len[i]);
                pos += len[i];
            }
            TString* ts = fresh ? luaS_buffinish(L, fresh) : luaS_newlstr(L, buffer, tl);
            setsvalue(L, top - n, ts);
        }
        total -= n - 1;
        last -= n - 1;
    } while (total > 1);
}

void luaV_dolen(lua_State* L, StkId ra, const TValue* rb) {
    switch (ttype(rb)) {
        case TAG_STRING:
            setnvalue(ra, double(tsvalue(rb)->len));
            return;
        case TAG_TABLE: {
            Table* h = hvalue(rb);
            const TValue* tm = fasttm(L, h->metatable, TM_LEN);
            if (!tm) {
                setnvalue(ra, double(luaH_getn(h)));
                return;
            }
            TValue f = *tm;
            luaV_callTM(L, &f, rb, luaO_nilobject, ra);
            break;
        }
        default: {
            const TValue* tm = luaT_gettmbyobj(L, rb, TM_LEN);
            if (ttisnil(tm)) luaG_typeerror(L, rb, "get length of");
            TValue f = *tm;
            luaV_callTM(L, &f, rb, luaO_nilobject, ra);
        }
    }
    // the handler's result is still just above the top
    if (!ttisnumber(L->top)) luaG_runerror(L, "'__len' must return a number");
}

// ---------------------------------------------------------------------------------------------
// The interpreter

// Inline caches: instructions that look up a constant string key keep the hash slot where they
// last found it in spare operand bits. A hint is only a guess, checked against the slot's key on
// every use, so a stale one (after a resize or in another table) just costs the full lookup.
LUAU_FORCEINLINE static bool slothit(const LuaNode* n, const TString* key) {
    return n->key.tt == TAG_STRING && tsvalue(&n->key) == key && !ttisnil(&n->val);
}

static_assert(offsetof(LuaNode, val) == 0, "a node's value is its first field");

LUAU_FORCEINLINE static int nodeindex(const Table* h, const TValue* v) {
    return int(reinterpret_cast<const LuaNode*>(v) - h->node);  // the value is a node's first field
}

// Keeps the slot of v (a value in h's hash part) in the instruction at ip: its low 8 bits in the C
// operand, the next 8 in the top byte of the AUX word (constant indices stay below 2^23), unless a
// breakpoint replaced that instruction. Slots past 65535 are not kept.
LUAU_FORCEINLINE static void sethint(const Instruction* at, int op, const Table* h,
                                     const TValue* v) {
    Instruction* ip = const_cast<Instruction*>(at);
    if (int(INSN_OP(*ip)) != op) return;
    if (v < &h->node[0].val || v >= &h->node[sizenode(h)].val) return;  // the array part
    uint32_t slot = uint32_t(nodeindex(h, v));
    if (slot > 0xffff) return;
    ip[0] = (ip[0] & 0x00ffffff) | ((slot & 0xff) << 24);
    ip[1] = (ip[1] & 0x00ffffff) | ((slot >> 8) << 24);
}

// The slot hint of an instruction with its AUX word.
LUAU_FORCEINLINE static uint32_t hintof(Instruction insn, uint32_t aux) {
    return INSN_C(insn) | ((aux >> 16) & 0xff00);
}
#define AUX_K(aux) ((aux)&0xffffff)


LUAU_NOINLINE static void vmInterrupt(lua_State* L) {
    G(L)->cb.interrupt(L, -1);
}

LUAU_NOINLINE static void vmDebugStep(lua_State* L, const Instruction* pc) {
    (void)pc;
    luaD_callhookstep(L, false);
}

template <bool SingleStep>
static void execute(lua_State* L) {
    static const void* const kDispatch[] = {
#define X(name) &&CASE_##name,
        OPCODES(X)
#undef X
    };

    Closure* cl;
    StkId base;
    TValue* k;
    const Instruction* pc;
    Instruction insn;

reentry:
    cl = clvalue(L->ci->func);
    base = L->base;
    k = cl->l.p->k;
    pc = L->ci->savedpc;

#define VM_REG(i) (base + (i))
#define VM_KV(i) (k + (i))
#define SAVEPC() (L->ci->savedpc = pc)
#define VM_PROTECT(x)   \
    {                   \
        SAVEPC();       \
        x;              \
        base = L->base; \
    }
#define VM_NEXT()                           \
    {                                       \
        if (SingleStep) goto dispatch_step; \
        insn = *pc++;                       \
        goto* kDispatch[INSN_OP(insn)];     \
    }
// Reads number operand r into v; anything that is not a number goes to the generic path at
// `slow`. (Forwarding the last arithmetic result in locals, past the store and load, cost more
// than it saved: the locals took registers the dispatch needs.)
#define VM_NUMBER(r, v, slow)                         \
    {                                                 \
        if (LUAU_UNLIKELY(!ttisnumber(r))) goto slow; \
        v = nvalue(r);                                \
    }
#define VM_SETNUMBER(r, x) \
    {                      \
        double r_ = (x);   \
        setnvalue(r, r_);  \
    }

#define VM_INTERRUPT()                               \
    if (LUAU_UNLIKELY(G(L)->cb.interrupt != NULL)) { \
        SAVEPC();                                    \
        vmInterrupt(L);                              \
        if (L->status != 0) goto exit_suspend;       \
        base = L->base;                              \
    }

// A taken conditional jump; one that goes back closes a loop (a rotated while or repeat loop
// tests its condition at the bottom) and is an interrupt point like JUMPBACK.
#define VM_CONDJUMP()          \
    {                          \
        int d_ = INSN_D(insn); \
        pc += d_;              \
        if (d_ < 0) {          \
            VM_INTERRUPT();    \
        }                      \
    }

    VM_NEXT();

dispatch_step:
    if (SingleStep) {
        if (L->singlestep && G(L)->cb.debugstep) {
            SAVEPC();
            vmDebugStep(L, pc);
            if (L->status != 0) {
                L->debugsuspended = 1;
                goto exit_suspend;
            }
            base = L->base;
        }
        insn = *pc++;
        goto* kDispatch[INSN_OP(insn)];
    }

CASE_NOP:
CASE_PREPVARARGS:
CASE_GETIMPORT:
CASE_CAPTURE:
    VM_NEXT();

CASE_FASTCALL : {
    // the call that follows; a breakpoint there keeps the ordinary call
    Instruction call = *pc;
    if (LUAU_LIKELY(INSN_OP(call) == LOP_CALL)) {
        StkId ra = VM_REG(INSN_A(call));
        const FastBuiltin& fb = luai_fastbuiltins[INSN_A(insn)];
        // the value called is what the script looked up: a replaced or removed library
        // function, or another environment, fails this test and takes the ordinary call
        if (ttisfunction(ra) && clvalue(ra)->isC && clvalue(ra)->c.f == fb.cfn) {
            int nparams = INSN_B(call) - 1;
            int nresults = INSN_C(call) - 1;
            int nargs = nparams == LUA_MULTRET ? int(L->top - ra - 1) : nparams;
            int n = fb.fast(L, ra, ra + 1, nargs);
            if (n >= 0) {
                if (nresults == LUA_MULTRET) {
                    L->top = ra + n;
                } else {
                    for (int i = n; i < nresults; i++)
                        setnilvalue(ra + i);
                    L->top = L->ci->top;
                }
                pc++;
                VM_NEXT();
            }
        }
    }
    VM_NEXT();
}

CASE_BREAK : {
    // breakpoint: run the debugger callback, then the original instruction. A thread parked by
    // the callback resumes at this same instruction and calls the callback again: the host skips
    // that one hit if it wants to.
    SAVEPC();
    Proto* p = cl->l.p;
    int at = int(pc - 1 - p->code);
    if (G(L)->cb.debugbreak) {
        luaD_callhookstep(L, true);
        if (L->status != 0) {
            L->ci->savedpc = pc - 1;
            L->debugsuspended = 1;
            goto exit_suspend;
        }
        base = L->base;
    }
    insn = p->debuginsn ? p->debuginsn[at] : (Instruction)LOP_NOP;
    goto* kDispatch[INSN_OP(insn)];
}

CASE_LOADNIL:
    setnilvalue(VM_REG(INSN_A(insn)));
    VM_NEXT();

CASE_LOADB:
    setbvalue(VM_REG(INSN_A(insn)), INSN_B(insn));
    pc += INSN_C(insn);
    VM_NEXT();

CASE_LOADN:
    setnvalue(VM_REG(INSN_A(insn)), double(INSN_D(insn)));
    VM_NEXT();

CASE_LOADK:
    setobj(L, VM_REG(INSN_A(insn)), VM_KV(INSN_D(insn)));
    VM_NEXT();

CASE_LOADKX:
    setobj(L, VM_REG(INSN_A(insn)), VM_KV(*pc));
    pc++;
    VM_NEXT();

CASE_MOVE:
    setobj(L, VM_REG(INSN_A(insn)), VM_REG(INSN_B(insn)));
    VM_NEXT();

CASE_GETGLOBAL : {
    TValue* kv = VM_KV(*pc++);
    Table* env = cl->env;
    // D holds the hash slot where this instruction last found its name
    LuaNode* n = &env->node[(insn >> 16) & (sizenode(env) - 1)];
    if (LUAU_LIKELY(slothit(n, tsvalue(kv)))) {
        setobj(L, VM_REG(INSN_A(insn)), &n->val);
        VM_NEXT();
    }
    const TValue* v = luaH_getstr(env, tsvalue(kv));
    if (LUAU_LIKELY(!ttisnil(v))) {
        Instruction* ip = const_cast<Instruction*>(pc - 2);
        if (INSN_OP(*ip) == LOP_GETGLOBAL)
            *ip = (*ip & 0xffff) | (uint32_t(nodeindex(env, v)) << 16);
        setobj(L, VM_REG(INSN_A(insn)), v);
        VM_NEXT();
    }
    // A sandboxed environment finds the libraries one __index table further: read there in
    // place, as GETTABLEKS does, instead of looking the name up in the environment again.
    if (const TValue* tm = fasttm(L, env->metatable, TM_INDEX); tm && ttistable(tm)) {
        Table* h2 = hvalue(tm);
        const TValue* v2 = luaH_getstr(h2, tsvalue(kv));
        if (!ttisnil(v2) || fasttm(L, h2->metatable, TM_INDEX) == NULL) {
            setobj(L, VM_REG(INSN_A(insn)), v2);
            VM_NEXT();
        }
    }
    TValue g;
    sethvalue(L, &g, env);
    VM_PROTECT(luaV_gettable(L, &g, kv, VM_REG(INSN_A(insn))));
    VM_NEXT();
}

CASE_SETGLOBAL : {
    TValue* kv = VM_KV(*pc++);
    Table* env = cl->env;
    TValue* v = (TValue*)luaH_getstr(env, tsvalue(kv));
    if (LUAU_LIKELY(!ttisnil(v) && !env->readonly)) {
        setobj(L, v, VM_REG(INSN_A(insn)));
        luaC_barriert(L, env, v);
        VM_NEXT();
    }
    TValue g;
    sethvalue(L, &g, env);
    VM_PROTECT(luaV_settable(L, &g, kv, VM_REG(INSN_A(insn))));
    VM_NEXT();
}

CASE_GETUPVAL : {
    TValue* uv = &cl->l.uprefs[INSN_B(insn)];
    if (ttisupval(uv)) uv = upvalue(uv)->v;
    setobj(L, VM_REG(INSN_A(insn)), uv);
    VM_NEXT();
}

CASE_SETUPVAL : {
    TValue* uv = &cl->l.uprefs[INSN_B(insn)];
    if (ttisupval(uv)) uv = upvalue(uv)->v;
    setobj(L, uv, VM_REG(INSN_A(insn)));
    VM_NEXT();
}

CASE_CLOSEUPVALS : {
    StkId level = VM_REG(INSN_A(insn));
    if (L->openupval && L->openupval->v >= level) luaF_close(L, level);
    VM_NEXT();
}

CASE_GETTABLE : {
    StkId rb = VM_REG(INSN_B(insn));
    StkId rc = VM_REG(INSN_C(insn));
    if (LUAU_LIKELY(ttistable(rb))) {
        Table* h = hvalue(rb);
        double d;
        VM_NUMBER(rc, d, gettable_generic);
        {
            int i;
            if (vmarrayindex(d, h->sizearray, &i)) {
                TValue* v = &h->array[i - 1];
                if (LUAU_LIKELY(!ttisnil(v) || !h->metatable)) {
                    setobj(L, VM_REG(INSN_A(insn)), v);
                    VM_NEXT();
                }
            }
        }
    gettable_generic:
        const TValue* v = luaH_get(h, rc);
        if (!ttisnil(v) || fasttm(L, h->metatable, TM_INDEX) == NULL) {
            setobj(L, VM_REG(INSN_A(insn)), v);
            VM_NEXT();
        }
    } else if (ttisstring(rb) && ttisnumber(rc)) {
        // s[i] is indexing the string library; keep the generic path
    }
    VM_PROTECT(luaV_gettable(L, rb, rc, VM_REG(INSN_A(insn))));
    VM_NEXT();
}

CASE_SETTABLE : {
    StkId rb = VM_REG(INSN_B(insn));
    StkId rc = VM_REG(INSN_C(insn));
    if (LUAU_LIKELY(ttistable(rb))) {
        Table* h = hvalue(rb);
        double d;
        VM_NUMBER(rc, d, settable_generic);
        if (!h->readonly) {
            int i;
            if (vmarrayindex(d, h->sizearray, &i)) {
                TValue* v = &h->array[i - 1];
                if (LUAU_LIKELY(!ttisnil(v) || !h->metatable)) {
                    setobj(L, v, VM_REG(INSN_A(insn)));
                    luaC_barriert(L, h, v);
                    VM_NEXT();
                }
            } else if (d == double(h->sizearray + 1) && h->node == &luaH_dummynode &&
                       !h->metatable && h->sizearray < (1 << 26)) {
                // appending to a list without a hash part: the rehash would only count the
                // items to find the doubled size
                VM_PROTECT(luaH_resizearray(L, h, h->sizearray > 0 ? h->sizearray * 2 : 1));
                TValue* v = &h->array[int(d) - 1];
                setobj(L, v, VM_REG(INSN_A(insn)));
                luaC_barriert(L, h, v);
                VM_NEXT();
            }
        }
    }
settable_generic:
    VM_PROTECT(luaV_settable(L, rb, rc, VM_REG(INSN_A(insn))));
    VM_NEXT();
}

CASE_GETTABLEKS : {
    StkId rb = VM_REG(INSN_B(insn));
    uint32_t aux = *pc++;
    TValue* kv = VM_KV(AUX_K(aux));
    if (LUAU_LIKELY(ttistable(rb))) {
        Table* h = hvalue(rb);
        // the hash slot where this instruction last found its key
        LuaNode* n = &h->node[hintof(insn, aux) & (sizenode(h) - 1)];
        if (LUAU_LIKELY(slothit(n, tsvalue(kv)))) {
            setobj(L, VM_REG(INSN_A(insn)), &n->val);
            VM_NEXT();
        }
        const TValue* v = luaH_getstr(h, tsvalue(kv));
        if (LUAU_LIKELY(!ttisnil(v))) {
            sethint(pc - 2, LOP_GETTABLEKS, h, v);
            setobj(L, VM_REG(INSN_A(insn)), v);
            VM_NEXT();
        }
        const TValue* tm = fasttm(L, h->metatable, TM_INDEX);
        if (!tm) {
            setnilvalue(VM_REG(INSN_A(insn)));
            VM_NEXT();
        }
        if (ttistable(tm)) {
            // one level of __index table, as used by classes
            Table* h2 = hvalue(tm);
            const TValue* v2 = luaH_getstr(h2, tsvalue(kv));
            if (!ttisnil(v2) || fasttm(L, h2->metatable, TM_INDEX) == NULL) {
                setobj(L, VM_REG(INSN_A(insn)), v2);
                VM_NEXT();
            }
        }
    }
    VM_PROTECT(luaV_gettable(L, rb, kv, VM_REG(INSN_A(insn))));
    VM_NEXT();
}

CASE_SETTABLEKS : {
    StkId rb = VM_REG(INSN_B(insn));
    uint32_t aux = *pc++;
    TValue* kv = VM_KV(AUX_K(aux));
    if (LUAU_LIKELY(ttistable(rb))) {
        Table* h = hvalue(rb);
        LuaNode* n = &h->node[hintof(insn, aux) & (sizenode(h) - 1)];
        if (LUAU_LIKELY(slothit(n, tsvalue(kv)) && !h->readonly)) {
            setobj(L, &n->val, VM_REG(INSN_A(insn)));
            luaC_barriert(L, h, &n->val);
            VM_NEXT();
        }
        TValue* v = (TValue*)luaH_getstr(h, tsvalue(kv));
        if (LUAU_LIKELY(!ttisnil(v) && !h->readonly)) {
            sethint(pc - 2, LOP_SETTABLEKS, h, v);
            setobj(L, v, VM_REG(INSN_A(insn)));
            luaC_barriert(L, h, v);
            VM_NEXT();
        }
        if (!h->readonly && fasttm(L, h->metatable, TM_NEWINDEX) == NULL && ttisnil(v)) {
            SAVEPC();
            TValue* slot = luaH_setstr(L, h, tsvalue(kv));
            setobj(L, slot, VM_REG(INSN_A(insn)));
            h->tmcache = 0;
            VM_NEXT();
        }
    }
    VM_PROTECT(luaV_settable(L, rb, kv, VM_REG(INSN_A(insn))));
    VM_NEXT();
}

CASE_GETTABLEN : {
    StkId rb = VM_REG(INSN_B(insn));
    int n = INSN_C(insn) + 1;
    if (LUAU_LIKELY(ttistable(rb))) {
        Table* h = hvalue(rb);
        if (unsigned(n) - 1u < unsigned(h->sizearray)) {
            TValue* v = &h->array[n - 1];
            if (LUAU_LIKELY(!ttisnil(v) || !h->metatable)) {
                setobj(L, VM_REG(INSN_A(insn)), v);
                VM_NEXT();
            }
        } else if (!h->metatable) {
            setobj(L, VM_REG(INSN_A(insn)), luaH_getnum(h, n));
            VM_NEXT();
        }
    }
    TValue key;
    setnvalue(&key, double(n));
    VM_PROTECT(luaV_gettable(L, rb, &key, VM_REG(INSN_A(insn))));
    VM_NEXT();
}

CASE_SETTABLEN : {
    StkId rb = VM_REG(INSN_B(insn));
    int n = INSN_C(insn) + 1;
    if (LUAU_LIKELY(ttistable(rb))) {
        Table* h = hvalue(rb);
        if (unsigned(n) - 1u < unsigned(h->sizearray) && !h->readonly) {
            TValue* v = &h->array[n - 1];
            if (LUAU_LIKELY(!ttisnil(v) || !h->metatable)) {
                setobj(L, v, VM_REG(INSN_A(insn)));
                luaC_barriert(L, h, v);
                VM_NEXT();
            }
        }
    }
    TValue key;
    setnvalue(&key, double(n));
    VM_PROTECT(luaV_settable(L, rb, &key, VM_REG(INSN_A(insn))));
    VM_NEXT();
}

CASE_DUPCLOSURE : {
    Proto* p = cl->l.p->p[INSN_D(insn)];
    Closure* last = p->lastclosure;
    if (last && last->env == cl->env) {
        int i = 0;
        for (; i < p->nups; i++) {
            Instruction cap = pc[i];
            const TValue* had = &last->l.uprefs[i];
            if (INSN_A(cap) == 1) {
                // the same variable: its open upvalue points at this very register
                if (!ttisupval(had) || upvalue(had)->v != VM_REG(INSN_B(cap))) break;
            } else if (!vmsamevalue(had, INSN_A(cap) == 0 ? VM_REG(INSN_B(cap))
                                                          : &cl->l.uprefs[INSN_B(cap)])) {
                break;
            }
        }
        if (i == p->nups) {
            setclvalue(L, VM_REG(INSN_A(insn)), last);
            pc += p->nups;
            VM_NEXT();
        }
    }
    goto newclosure;
}

CASE_NEWCLOSURE : {
newclosure:
    Proto* p = cl->l.p->p[INSN_D(insn)];
    // the target's old value is dead: the collector step must not see it as a root
    setnilvalue(VM_REG(INSN_A(insn)));
    VM_PROTECT(luaC_checkGC(L));
    Closure* ncl = luaF_newLclosure(L, p->nups, cl->env, p);
    setclvalue(L, VM_REG(INSN_A(insn)), ncl);
    for (int i = 0; i < p->nups; i++) {
        Instruction cap = *pc++;
        switch (INSN_A(cap)) {
            case 0:
                setobj(L, &ncl->l.uprefs[i], VM_REG(INSN_B(cap)));
                break;
            case 1: {
                UpVal* uv = luaF_findupval(L, VM_REG(INSN_B(cap)));
                setupvalue(L, &ncl->l.uprefs[i], uv);
                break;
            }
            default:
                setobj(L, &ncl->l.uprefs[i], &cl->l.uprefs[INSN_B(cap)]);
                break;
        }
    }
    if (INSN_OP(insn) == LOP_DUPCLOSURE) {
        p->lastclosure = ncl;
        if (LUAU_UNLIKELY(isblack((GCObject*)p))) luaC_barrierproto(L, p);
    }
    VM_NEXT();
}

CASE_NAMECALL : {
    StkId ra = VM_REG(INSN_A(insn));
    StkId rb = VM_REG(INSN_B(insn));
    uint32_t aux = *pc++;
    TValue* kv = VM_KV(AUX_K(aux));
    if (LUAU_LIKELY(ttistable(rb))) {
        // the object, then its chain of __index tables (classes and their bases). The hint is
        // the slot where the method was last found, in whichever table of the chain held it
        TString* key = tsvalue(kv);
        Table* h = hvalue(rb);
        const TValue* v = luaH_getstrinline(h, key);
        for (int depth = 0; ttisnil(v); depth++) {
            const TValue* tm = fasttm(L, h->metatable, TM_INDEX);
            if (!tm) break;  // nil method: the call reports it
            if (!ttistable(tm) || depth == 8) {
                v = NULL;  // functions and long chains take the generic lookup
                break;
            }
            h = hvalue(tm);
            LuaNode* n = &h->node[hintof(insn, aux) & (sizenode(h) - 1)];
            if (LUAU_LIKELY(slothit(n, key))) {
                v = &n->val;
                break;
            }
            v = luaH_getstrinline(h, key);
            if (!ttisnil(v)) sethint(pc - 2, LOP_NAMECALL, h, v);
        }
        if (v) {
            TValue obj = *rb;
            setobj(L, ra, v);
            setobj(L, ra + 1, &obj);
            VM_NEXT();
        }
    } else {
        Table* mt = ttisuserdata(rb) ? uvalue(rb)->metatable : G(L)->mt[ttype(rb)];
        const TValue* tm = mt ? fasttm(L, mt, TM_NAMECALL) : NULL;
        if (tm) {
            TValue obj = *rb;
            setobj(L, ra, tm);
            setobj(L, ra + 1, &obj);
            L->namecall = tsvalue(kv);
            VM_NEXT();
        }
        const TValue* index = mt && ttisstring(rb) ? fasttm(L, mt, TM_INDEX) : NULL;
        if (index && ttistable(index)) {
            // s:upper(): straight from the table behind the string metatable's __index, with the
            // same slot hint as class methods
            Table* h = hvalue(index);
            LuaNode* n = &h->node[hintof(insn, aux) & (sizenode(h) - 1)];
            const TValue* v = &n->val;
            if (!slothit(n, tsvalue(kv))) {
                v = luaH_getstrinline(h, tsvalue(kv));
                if (!ttisnil(v)) sethint(pc - 2, LOP_NAMECALL, h, v);
            }
            if (!ttisnil(v)) {
                TValue obj = *rb;
                setobj(L, ra, v);
                setobj(L, ra + 1, &obj);
                VM_NEXT();
            }
        }
    }
    TValue obj = *rb;
    VM_PROTECT(luaV_gettable(L, &obj, kv, ra));
    ra = VM_REG(INSN_A(insn));
    setobj(L, ra + 1, &obj);
    VM_NEXT();
}

CASE_CALL : {
    StkId ra = VM_REG(INSN_A(insn));
    int nparams = INSN_B(insn) - 1;
    int nresults = INSN_C(insn) - 1;
    if (nparams != LUA_MULTRET) L->top = ra + 1 + nparams;
    SAVEPC();
    int r;
    if (LUAU_LIKELY(ttisfunction(ra) && !clvalue(ra)->isC)) {
        // inline setup of a Luau frame
        Closure* ncl = clvalue(ra);
        Proto* p = ncl->l.p;
        if (LUAU_UNLIKELY(p->is_vararg ||
                          (char*)L->stack_last - (char*)L->top <=
                              (ptrdiff_t)((p->maxstacksize + 1) * sizeof(TValue)) ||
                          L->ci == L->end_ci)) {
            r = luaD_precall(L, ra, nresults);
        } else {
            CallInfo* ci = ++L->ci;
            ci->func = ra;
            StkId nbase = ra + 1;
            StkId argtop = L->top;
            ci->base = nbase;
            ci->top = nbase + p->maxstacksize;
            ci->savedpc = p->code;
            ci->nresults = nresults;
            ci->flags = CALLINFO_LUA;
            // only missing parameters need clearing: the compiler writes every other register
            // before reading it, and stack slots never hold freed objects
            for (StkId st = argtop; st < nbase + p->numparams; st++)
                setnilvalue(st);
            L->base = nbase;
            L->top = ci->top;
            // continue from the values at hand: reading them back from the new frame would put
            // the frame's stores between the call and the callee's first instruction
            cl = ncl;
            base = nbase;
            k = p->k;
            pc = p->code;
            VM_INTERRUPT();
            VM_NEXT();
        }
    } else if (ttisfunction(ra) && luaD_isvmpcall(clvalue(ra))) {
        r = luaD_vmpcall(L, ra, nresults);
    } else {
        r = luaD_precall(L, ra, nresults);
    }
    if (r == 0) {
        cl = clvalue(L->ci->func);
        base = L->base;
        k = cl->l.p->k;
        pc = L->ci->savedpc;
        VM_INTERRUPT();
        VM_NEXT();
    }
    if (r == 2) {
        // the C function yielded; L->ci is its frame
        goto exit_yield;
    }
    if (nresults != LUA_MULTRET) L->top = L->ci->top;
    base = L->base;
    VM_NEXT();
}

CASE_RETURN : {
    StkId ra = VM_REG(INSN_A(insn));
    int b = INSN_B(insn) - 1;
    int nres = b == LUA_MULTRET ? int(L->top - ra) : b;
    if (L->openupval && L->openupval->v >= base) luaF_close(L, base);
    CallInfo* ci = L->ci;
    StkId res = ci->func;
    int wanted = ci->nresults;
    unsigned flags = ci->flags;
    L->ci = ci - 1;
// continues in the Luau frame pci that made the call
#define VM_RETURN_TO(pci)          \
    {                              \
        L->base = (pci)->base;     \
        cl = clvalue((pci)->func); \
        base = (pci)->base;        \
        k = cl->l.p->k;            \
        pc = (pci)->savedpc;       \
        VM_NEXT();                 \
    }
    if (LUAU_LIKELY(wanted == 1 && nres >= 1 && !(flags & (CALLINFO_FRESH | CALLINFO_FORGEN)))) {
        setobj(L, res, ra);
        CallInfo* pci = L->ci;
        L->top = pci->top;
        VM_RETURN_TO(pci);
    }
    if (wanted == LUA_MULTRET) {
        for (int i = 0; i < nres; i++)
            setobj(L, res + i, ra + i);
        L->top = res + nres;
        // `return f(x)` into a Luau caller that takes all the results: straight back to it
        CallInfo* pci = L->ci;
        if (LUAU_LIKELY(!(flags & (CALLINFO_FRESH | CALLINFO_FORGEN)) &&
                        !(pci->flags & CALLINFO_VMPCALL)))
            VM_RETURN_TO(pci);
    } else {
        int i = 0;
        for (; i < wanted && i < nres; i++)
            setobj(L, res + i, ra + i);
        for (; i < wanted; i++)
            setnilvalue(res + i);
        L->top = res + wanted;
    }
    L->base = L->ci->base;
    if (flags & CALLINFO_FRESH) return;
    if (LUAU_UNLIKELY(L->ci->flags & CALLINFO_VMPCALL)) {
        // the function of a pcall this loop entered: finish the pcall, go on in its caller (the
        // pcall's C frame keeps its error handler where a Luau frame keeps its pc)
        luaD_finishvmpcall(L);
        cl = clvalue(L->ci->func);
        base = L->base;
        k = cl->l.p->k;
        pc = L->ci->savedpc;
        VM_NEXT();
    }
    if (wanted != LUA_MULTRET) L->top = L->ci->top;
    cl = clvalue(L->ci->func);
    base = L->base;
    k = cl->l.p->k;
    pc = L->ci->savedpc;
    if (flags & CALLINFO_FORGEN) {
        // the rest of the FORGLOOP that called the generator; pc is at its AUX word
        Instruction loop = pc[-1];
        StkId lra = VM_REG(INSN_A(loop));
        if (ttisnil(lra + 3)) {
            pc++;
            VM_NEXT();
        }
        setobj(L, lra + 2, lra + 3);
        pc += INSN_D(loop);
        VM_INTERRUPT();
    }
    VM_NEXT();
}

CASE_JUMP:
    pc += INSN_D(insn);
    VM_NEXT();

CASE_JUMPBACK:
    pc += INSN_D(insn);
    VM_INTERRUPT();
    VM_NEXT();

CASE_JUMPIF:
    if (!l_isfalse(VM_REG(INSN_A(insn)))) VM_CONDJUMP();
    VM_NEXT();

CASE_JUMPIFNOT:
    if (l_isfalse(VM_REG(INSN_A(insn)))) VM_CONDJUMP();
    VM_NEXT();

#define JUMP_COMPARE(numop, fn, negate)                               \
    {                                                                 \
        StkId ra = VM_REG(INSN_A(insn));                              \
        StkId rb = VM_REG(*pc);                                       \
        bool cond;                                                    \
        double na, nb;                                                \
        VM_NUMBER(ra, na, cmp_slow_##fn##negate);                     \
        VM_NUMBER(rb, nb, cmp_slow_##fn##negate);                     \
        cond = na numop nb;                                           \
        if (0) {                                                      \
            cmp_slow_##fn##negate : VM_PROTECT(cond = fn(L, ra, rb)); \
        }                                                             \
        if (cond != negate)                                           \
            VM_CONDJUMP()                                             \
        else                                                          \
            pc++;                                                     \
        VM_NEXT();                                                    \
    }

CASE_JUMPIFEQ : {
    StkId ra = VM_REG(INSN_A(insn));
    StkId rb = VM_REG(*pc);
    bool cond;
    if (ttype(ra) != ttype(rb))
        cond = false;
    else if (ttisnumber(ra))
        cond = nvalue(ra) == nvalue(rb);
    else if (ttisstring(ra))
        cond = tsvalue(ra) == tsvalue(rb);
    else {
        VM_PROTECT(cond = luaV_equalobj(L, ra, VM_REG(*pc)));
    }
    if (cond)
        VM_CONDJUMP()
    else
        pc++;
    VM_NEXT();
}

CASE_JUMPIFNOTEQ : {
    StkId ra = VM_REG(INSN_A(insn));
    StkId rb = VM_REG(*pc);
    bool cond;
    if (ttype(ra) != ttype(rb))
        cond = false;
    else if (ttisnumber(ra))
        cond = nvalue(ra) == nvalue(rb);
    else if (ttisstring(ra))
        cond = tsvalue(ra) == tsvalue(rb);
    else {
        VM_PROTECT(cond = luaV_equalobj(L, ra, VM_REG(*pc)));
    }
    if (!cond)
        VM_CONDJUMP()
    else
        pc++;
    VM_NEXT();
}

CASE_JUMPIFLE:
    JUMP_COMPARE(<=, luaV_lessequal, false)
CASE_JUMPIFLT:
    JUMP_COMPARE(<, luaV_lessthan, false)
CASE_JUMPIFNOTLE:
    JUMP_COMPARE(<=, luaV_lessequal, true)
CASE_JUMPIFNOTLT:
    JUMP_COMPARE(<, luaV_lessthan, true)

CASE_JUMPXEQKNIL : {
    uint32_t aux = *pc;
    bool cond = ttisnil(VM_REG(INSN_A(insn)));
    if (cond != bool(aux >> 31))
        VM_CONDJUMP()
    else
        pc++;
    VM_NEXT();
}

CASE_JUMPXEQKB : {
    uint32_t aux = *pc;
    StkId ra = VM_REG(INSN_A(insn));
    bool cond = ttisboolean(ra) && bvalue(ra) == int(aux & 1);
    if (cond != bool(aux >> 31))
        VM_CONDJUMP()
    else
        pc++;
    VM_NEXT();
}

CASE_JUMPXEQKN : {
    uint32_t aux = *pc;
    StkId ra = VM_REG(INSN_A(insn));
    bool cond = ttisnumber(ra) && nvalue(ra) == nvalue(VM_KV(aux & 0xffffff));
    if (cond != bool(aux >> 31))
        VM_CONDJUMP()
    else
        pc++;
    VM_NEXT();
}

CASE_JUMPXEQKS : {
    uint32_t aux = *pc;
    StkId ra = VM_REG(INSN_A(insn));
    bool cond = ttisstring(ra) && tsvalue(ra) == tsvalue(VM_KV(aux & 0xffffff));
    if (cond != bool(aux >> 31))
        VM_CONDJUMP()
    else
        pc++;
    VM_NEXT();
}

CASE_JUMPXCMPKN : {
    uint32_t aux = *pc;
    StkId ra = VM_REG(INSN_A(insn));
    TValue* kv = VM_KV(aux & 0xffffff);
    int kind = (aux >> 24) & 3;
    bool cond;
    double a;
    VM_NUMBER(ra, a, cmpk_slow);
    {
        double b = nvalue(kv);
        cond = kind == 0 ? a < b : kind == 1 ? a <= b : kind == 2 ? a > b : a >= b;
    }
    if (0) {
    cmpk_slow:
        SAVEPC();
        switch (kind) {
            case 0:
                cond = luaV_lessthan(L, ra, kv);
                break;
            case 1:
                cond = luaV_lessequal(L, ra, kv);
                break;
            case 2:
                cond = luaV_lessthan(L, kv, ra);
                break;
            default:
                cond = luaV_lessequal(L, kv, ra);
                break;
        }
        base = L->base;
    }
    if (cond != bool(aux >> 31))
        VM_CONDJUMP()
    else
        pc++;
    VM_NEXT();
}

#define ARITH_RR(tm, expr)                                           \
    {                                                                \
        StkId ra = VM_REG(INSN_A(insn));                             \
        StkId rb = VM_REG(INSN_B(insn));                             \
        StkId rc = VM_REG(INSN_C(insn));                             \
        double nb, nc;                                               \
        VM_NUMBER(rb, nb, arith_slow_##tm);                          \
        VM_NUMBER(rc, nc, arith_slow_##tm);                          \
        VM_SETNUMBER(ra, expr);                                      \
        VM_NEXT();                                                   \
        arith_slow_##tm : VM_PROTECT(luaV_arith(L, ra, rb, rc, tm)); \
        VM_NEXT();                                                   \
    }
#define ARITH_RK(tm, expr)                                            \
    {                                                                 \
        StkId ra = VM_REG(INSN_A(insn));                              \
        StkId rb = VM_REG(INSN_B(insn));                              \
        TValue* rc = VM_KV(INSN_C(insn));                             \
        double nb, nc = nvalue(rc);                                   \
        VM_NUMBER(rb, nb, arithk_slow_##tm);                          \
        VM_SETNUMBER(ra, expr);                                       \
        VM_NEXT();                                                    \
        arithk_slow_##tm : VM_PROTECT(luaV_arith(L, ra, rb, rc, tm)); \
        VM_NEXT();                                                    \
    }

CASE_ADD:
    ARITH_RR(TM_ADD, nb + nc)
CASE_SUB:
    ARITH_RR(TM_SUB, nb - nc)
CASE_MUL:
    ARITH_RR(TM_MUL, nb * nc)
CASE_DIV:
    ARITH_RR(TM_DIV, nb / nc)
CASE_MOD:
    ARITH_RR(TM_MOD, luai_nummod(nb, nc))
CASE_POW:
    ARITH_RR(TM_POW, nc == 2 ? nb * nb : pow(nb, nc))
CASE_IDIV:
    ARITH_RR(TM_IDIV, luai_floor(nb / nc))
CASE_ADDK:
    ARITH_RK(TM_ADD, nb + nc)
CASE_SUBK:
    ARITH_RK(TM_SUB, nb - nc)
CASE_MULK:
    ARITH_RK(TM_MUL, nb * nc)
CASE_DIVK:
    ARITH_RK(TM_DIV, nb / nc)
CASE_MODK:
    ARITH_RK(TM_MOD, luai_nummod(nb, nc))
CASE_MODKI : {
    StkId ra = VM_REG(INSN_A(insn));
    StkId rb = VM_REG(INSN_B(insn));
    TValue* rc = VM_KV(INSN_C(insn));
    double nb;
    VM_NUMBER(rb, nb, modki_slow);
    VM_SETNUMBER(ra, vmmodki(nb, nvalue(rc)));
    VM_NEXT();
modki_slow:
    VM_PROTECT(luaV_arith(L, ra, rb, rc, TM_MOD));
    VM_NEXT();
}
CASE_POWK:
    ARITH_RK(TM_POW, nc == 2 ? nb * nb : nc == 0.5 ? sqrt(nb) : pow(nb, nc))
CASE_IDIVK:
    ARITH_RK(TM_IDIV, luai_floor(nb / nc))

CASE_SUBRK : {
    StkId ra = VM_REG(INSN_A(insn));
    TValue* kb = VM_KV(INSN_B(insn));
    StkId rc = VM_REG(INSN_C(insn));
    double nc;
    VM_NUMBER(rc, nc, subrk_slow);
    VM_SETNUMBER(ra, nvalue(kb) - nc);
    VM_NEXT();
subrk_slow:
    VM_PROTECT(luaV_arith(L, ra, kb, rc, TM_SUB));
    VM_NEXT();
}

CASE_DIVRK : {
    StkId ra = VM_REG(INSN_A(insn));
    TValue* kb = VM_KV(INSN_B(insn));
    StkId rc = VM_REG(INSN_C(insn));
    double nc;
    VM_NUMBER(rc, nc, divrk_slow);
    VM_SETNUMBER(ra, nvalue(kb) / nc);
    VM_NEXT();
divrk_slow:
    VM_PROTECT(luaV_arith(L, ra, kb, rc, TM_DIV));
    VM_NEXT();
}

CASE_AND : {
    StkId rb = VM_REG(INSN_B(insn));
    setobj(L, VM_REG(INSN_A(insn)), l_isfalse(rb) ? rb : VM_REG(INSN_C(insn)));
    VM_NEXT();
}

CASE_OR : {
    StkId rb = VM_REG(INSN_B(insn));
    setobj(L, VM_REG(INSN_A(insn)), l_isfalse(rb) ? VM_REG(INSN_C(insn)) : rb);
    VM_NEXT();
}

CASE_ANDK : {
    StkId rb = VM_REG(INSN_B(insn));
    setobj(L, VM_REG(INSN_A(insn)), l_isfalse(rb) ? rb : VM_KV(INSN_C(insn)));
    VM_NEXT();
}

CASE_ORK : {
    StkId rb = VM_REG(INSN_B(insn));
    setobj(L, VM_REG(INSN_A(insn)), l_isfalse(rb) ? VM_KV(INSN_C(insn)) : rb);
    VM_NEXT();
}

CASE_CONCAT : {
    int b = INSN_B(insn), c = INSN_C(insn);
    if (int(INSN_A(insn)) < b || int(INSN_A(insn)) > c) setnilvalue(VM_REG(INSN_A(insn)));
    VM_PROTECT(luaC_checkGC(L));
    VM_PROTECT(luaV_concat(L, c - b + 1, c));
    setobj(L, VM_REG(INSN_A(insn)), VM_REG(b));
    VM_NEXT();
}

CASE_NOT : {
    StkId rb = VM_REG(INSN_B(insn));
    setbvalue(VM_REG(INSN_A(insn)), l_isfalse(rb));
    VM_NEXT();
}

CASE_MINUS : {
    StkId rb = VM_REG(INSN_B(insn));
    if (LUAU_LIKELY(ttisnumber(rb))) {
        setnvalue(VM_REG(INSN_A(insn)), -nvalue(rb));
        VM_NEXT();
    }
    VM_PROTECT(luaV_arith(L, VM_REG(INSN_A(insn)), rb, rb, TM_UNM));
    VM_NEXT();
}

CASE_LENGTH : {
    StkId rb = VM_REG(INSN_B(insn));
    if (ttistable(rb) && !hvalue(rb)->metatable) {
        setnvalue(VM_REG(INSN_A(insn)), double(luaH_getn(hvalue(rb))));
        VM_NEXT();
    }
    if (ttisstring(rb)) {
        setnvalue(VM_REG(INSN_A(insn)), double(tsvalue(rb)->len));
        VM_NEXT();
    }
    VM_PROTECT(luaV_dolen(L, VM_REG(INSN_A(insn)), rb));
    VM_NEXT();
}

CASE_NEWTABLE : {
    int b = INSN_B(insn);
    uint32_t aux = *pc++;
    setnilvalue(VM_REG(INSN_A(insn)));
    VM_PROTECT(luaC_checkGC(L));
    Table* t = luaH_new(L, int(aux), b == 0 ? 0 : (1 << (b - 1)));
    sethvalue(L, VM_REG(INSN_A(insn)), t);
    VM_NEXT();
}

CASE_SETLIST : {
    StkId ra = VM_REG(INSN_A(insn));
    StkId rb = VM_REG(INSN_B(insn));
    int c = INSN_C(insn) - 1;
    uint32_t index = *pc++;
    int n = c == LUA_MULTRET ? int(L->top - rb) : c;
    // the verifier cannot prove which register holds the constructor's table
    if (LUAU_UNLIKELY(!ttistable(ra) || (hvalue(ra)->readonly & ~kTableAbsent))) {
        VM_PROTECT(luaG_runerror(L, "malformed bytecode: list target is not a writable table"));
    }
    Table* h = hvalue(ra);
    if (LUAU_UNLIKELY(h->readonly)) luaV_forgetabsent(G(L), h);
    int last = int(index) + n - 1;
    if (last > h->sizearray) {
        SAVEPC();
        luaH_resizearray(L, h, last);
    }
    luaC_barriert(L, h, rb);
    for (int i = 0; i < n; i++)
        setobj(L, &h->array[index - 1 + i], rb + i);
    if (c == LUA_MULTRET) L->top = L->ci->top;
    VM_NEXT();
}

CASE_FORNPREP : {
    StkId ra = VM_REG(INSN_A(insn));
    if (!ttisnumber(ra + 2)) {
        TValue tmp;
        const TValue* v = luaV_tonumber(ra + 2, &tmp);
        if (!v) {
            VM_PROTECT(luaG_forerror(L, ra + 2, "initial value"));
        }
        setnvalue(ra + 2, nvalue(v));
    }
    if (!ttisnumber(ra)) {
        TValue tmp;
        const TValue* v = luaV_tonumber(ra, &tmp);
        if (!v) {
            VM_PROTECT(luaG_forerror(L, ra, "limit"));
        }
        setnvalue(ra, nvalue(v));
    }
    if (!ttisnumber(ra + 1)) {
        TValue tmp;
        const TValue* v = luaV_tonumber(ra + 1, &tmp);
        if (!v) {
            VM_PROTECT(luaG_forerror(L, ra + 1, "step"));
        }
        setnvalue(ra + 1, nvalue(v));
    }
    double limit = nvalue(ra), step = nvalue(ra + 1), idx = nvalue(ra + 2);
    if (!(step > 0 ? idx <= limit : limit <= idx)) pc += INSN_D(insn);
    VM_NEXT();
}

CASE_FORNLOOP : {
    StkId ra = VM_REG(INSN_A(insn));
    double limit = nvalue(ra), step = nvalue(ra + 1);
    // the index register holds a number: FORNPREP made it one and the body works on a copy
    double idx = nvalue(ra + 2) + step;
    setnvalue(ra + 2, idx);
    if (step > 0 ? idx <= limit : limit <= idx) {
        // interrupt after the back-edge, so that a break resumes at the loop body
        pc += INSN_D(insn);
        VM_INTERRUPT();
    }
    VM_NEXT();
}

CASE_FORGPREP : {
    StkId ra = VM_REG(INSN_A(insn));
    if (ttisfunction(ra)) {
        Closure* f = clvalue(ra);
        if (ttistable(ra + 1) && ttisnil(ra + 2) && f == G(L)->builtin_next) {
            setnilvalue(ra);
            setpvalue(ra + 2, (void*)0, 0);
        } else if (ttistable(ra + 1) && ttisnumber(ra + 2) && nvalue(ra + 2) == 0 &&
                   f == G(L)->builtin_inext) {
            setnilvalue(ra);
            setpvalue(ra + 2, (void*)0, 1);
        }
    } else if (ttistable(ra) && fasttm(L, hvalue(ra)->metatable, TM_ITER) == NULL &&
               fasttm(L, hvalue(ra)->metatable, TM_CALL) == NULL) {
        // a plain table iterates its entries; one with __call is the iterator function itself
        setobj(L, ra + 1, ra);
        setnilvalue(ra);
        setpvalue(ra + 2, (void*)0, 0);
    } else {
        const TValue* tm = luaT_gettmbyobj(L, ra, TM_ITER);
        if (!ttisnil(tm)) {
            // __iter returns the generator triple
            TValue f = *tm, obj = *ra;
            SAVEPC();
            L->top = L->ci->top;
            luaD_checkstack(L, 3);
            StkId top = L->top;
            setobj(L, top, &f);
            setobj(L, top + 1, &obj);
            L->top = top + 2;
            luaD_callny(L, top, 3);
            base = L->base;
            ra = VM_REG(INSN_A(insn));
            top = L->top - 3;
            setobj(L, ra, top);
            setobj(L, ra + 1, top + 1);
            setobj(L, ra + 2, top + 2);
            L->top = L->ci->top;
        } else if (ttisnil(luaT_gettmbyobj(L, ra, TM_CALL))) {
            VM_PROTECT(luaG_typeerror(L, ra, "iterate over"));
        }
    }
    pc += INSN_D(insn);
    VM_NEXT();
}

CASE_FORGLOOP : {
    StkId ra = VM_REG(INSN_A(insn));
    uint32_t nvars = *pc;
    if (ttisnil(ra) && ttislightuserdata(ra + 2) && ttistable(ra + 1)) {
        Table* h = hvalue(ra + 1);
        int index = int(uintptr_t(pvalue(ra + 2)));
        if ((ra + 2)->extra == 1) {
            // ipairs: stop at the first nil
            int i = index + 1;
            const TValue* v =
                unsigned(i - 1) < unsigned(h->sizearray) ? &h->array[i - 1] : luaH_getnum(h, i);
            if (ttisnil(v)) {
                pc++;
                VM_NEXT();
            }
            setpvalue(ra + 2, (void*)uintptr_t(i), 1);
            setnvalue(ra + 3, double(i));
            setobj(L, ra + 4, v);
        } else {
            int sizearray = h->sizearray;
            for (; index < sizearray; index++) {
                if (!ttisnil(&h->array[index])) break;
            }
            if (index < sizearray) {
                setpvalue(ra + 2, (void*)uintptr_t(index + 1), 0);
                setnvalue(ra + 3, double(index + 1));
                setobj(L, ra + 4, &h->array[index]);
            } else {
                int nodeindex = index - sizearray;
                int sizenode = h->node == &luaH_dummynode ? 0 : sizenode(h);
                for (; nodeindex < sizenode; nodeindex++) {
                    if (!ttisnil(&h->node[nodeindex].val)) break;
                }
                if (nodeindex >= sizenode) {
                    pc++;
                    VM_NEXT();
                }
                LuaNode* n = &h->node[nodeindex];
                setpvalue(ra + 2, (void*)uintptr_t(sizearray + nodeindex + 1), 0);
                setobj(L, ra + 3, &n->key);
                setobj(L, ra + 4, &n->val);
            }
        }
        for (uint32_t i = 2; i < nvars; i++)
            setnilvalue(ra + 3 + i);
        pc += INSN_D(insn);
        VM_INTERRUPT();
        VM_NEXT();
    }
    // call the generator
    setobj(L, ra + 3, ra);
    setobj(L, ra + 4, ra + 1);
    setobj(L, ra + 5, ra + 2);
    L->top = ra + 6;
    if (ttisfunction(ra + 3) && !clvalue(ra + 3)->isC) {
        // a Luau generator runs as a frame of this loop, so it may yield; its RETURN does the
        // rest of this instruction (forgloopResume)
        SAVEPC();
        luaD_precall(L, ra + 3, int(nvars));
        L->ci->flags |= CALLINFO_FORGEN;
        cl = clvalue(L->ci->func);
        base = L->base;
        k = cl->l.p->k;
        pc = L->ci->savedpc;
        VM_INTERRUPT();
        VM_NEXT();
    }
    VM_PROTECT(luaD_callny(L, ra + 3, int(nvars)));
    L->top = L->ci->top;
    ra = VM_REG(INSN_A(insn));
    if (ttisnil(ra + 3)) {
        pc++;
        VM_NEXT();
    }
    setobj(L, ra + 2, ra + 3);
    pc += INSN_D(insn);
    VM_INTERRUPT();
    VM_NEXT();
}

CASE_GETVARARGS : {
    int b = INSN_B(insn) - 1;
    Proto* p = cl->l.p;
    int n = int(base - L->ci->func) - 1 - p->numparams;
    if (n < 0) n = 0;
    if (b == LUA_MULTRET) {
        VM_PROTECT(luaD_checkstack(L, n));
        StkId ra = VM_REG(INSN_A(insn));
        for (int j = 0; j < n; j++)
            setobj(L, ra + j, base - n + j);
        L->top = ra + n;
    } else {
        StkId ra = VM_REG(INSN_A(insn));
        for (int j = 0; j < b; j++) {
            if (j < n)
                setobj(L, ra + j, base - n + j);
            else
                setnilvalue(ra + j);
        }
    }
    VM_NEXT();
}

CASE_COVERAGE : {
    // a breakpoint on a counter runs the kept original: count there, and keep the breakpoint
    Instruction* ip = const_cast<Instruction*>(pc - 1);
    if (INSN_OP(*ip) == LOP_BREAK) ip = &cl->l.p->debuginsn[ip - cl->l.p->code];
    int hits = INSN_E(*ip);
    if (hits < 0x7fffff) *ip = insnE(LOP_COVERAGE, hits + 1);
    VM_NEXT();
}

exit_yield:
    // a C function yielded inside the outermost interpreter loop of a resumed thread, or a
    // nested loop: the caller (lua_resume or luaD_call) decides
    return;

exit_suspend:
    // break or debugger yield: the frame stays with savedpc pointing where to continue
    return;

    goto reentry;  // keeps the label used
}

void luau_execute(lua_State* L) {
    // what a pcall entered by this loop restores when it catches an error
    const ptrdiff_t entry = saveci(L, L->ci);
    const unsigned short nCcalls = L->nCcalls;
    const int nny = L->nny;
    for (;;) {
        try {
            if (L->singlestep)
                execute<true>(L);
            else
                execute<false>(L);
            return;
        } catch (LuaException& e) {
            if (e.status == LUA_YIELD || e.status == LUA_BREAK ||
                !luaD_recovervmpcall(L, entry, e.status, nCcalls, nny))
                throw;
        } catch (std::bad_alloc&) {
            if (!luaD_recovervmpcall(L, entry, LUA_ERRMEM, nCcalls, nny)) throw;
        }
    }
}
