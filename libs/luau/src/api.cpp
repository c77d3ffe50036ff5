// The stack-based embedding API.
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include "bytecode.hpp"
#include "core.hpp"
#include "luau/api_many.hpp"

#define api_check(L, cond) ((void)0)

static Closure* curr_func(lua_State* L) {
    CallInfo* ci = L->ci;
    if (ci == L->base_ci || !ttisfunction(ci->func)) return NULL;
    return clvalue(ci->func);
}

static TValue* index2addr(lua_State* L, int idx) {
    if (idx > 0) {
        TValue* o = L->base + (idx - 1);
        if (o >= L->top) return (TValue*)luaO_nilobject;
        return o;
    }
    if (idx > LUA_REGISTRYINDEX) return L->top + idx;
    switch (idx) {
        case LUA_REGISTRYINDEX:
            return registry(L);
        case LUA_ENVIRONINDEX: {
            Closure* func = curr_func(L);
            sethvalue(L, &G(L)->pseudotemp, func && func->env ? func->env : L->gt);
            return &G(L)->pseudotemp;
        }
        case LUA_GLOBALSINDEX:
            sethvalue(L, &G(L)->pseudotemp, L->gt);
            return &G(L)->pseudotemp;
        default: {
            Closure* func = curr_func(L);
            if (!func) return (TValue*)luaO_nilobject;
            idx = LUA_GLOBALSINDEX - idx;
            return (idx <= func->nupvalues) ? &func->c.upvals[idx - 1] : (TValue*)luaO_nilobject;
        }
    }
}

static inline bool isvalid(const TValue* o) {
    return o != luaO_nilobject;
}

// Marks a region whose errors this file catches itself.
struct LocalProtect {
    global_State* g;
    explicit LocalProtect(lua_State* L) : g(G(L)) { g->protectdepth++; }
    ~LocalProtect() { g->protectdepth--; }
};

static void pushobj(lua_State* L, const TValue* o) {
    setobj(L, L->top, o);
    api_incr_top(L);
}

// ---------------------------------------------------------------------------------------------
// Stack

int lua_checkstack(lua_State* L, int size) {
    if (size > LUAI_MAXSTACK || (L->top - L->base + size) > LUAI_MAXSTACK) return 0;
    if (size > 0) {
        LocalProtect protect(L);
        try {
            luaD_checkstack(L, size);
        } catch (LuaException&) {
            return 0;
        }
        if (L->ci->top < L->top + size) L->ci->top = L->top + size;
    }
    return 1;
}

void lua_rawcheckstack(lua_State* L, int size) {
    luaD_checkstack(L, size);
    if (L->ci->top < L->top + size) L->ci->top = L->top + size;
}

void lua_xmove(lua_State* from, lua_State* to, int n) {
    if (from == to) return;
    luaD_checkstack(to, n);
    StkId ttop = to->top;
    StkId ftop = from->top - n;
    for (int i = 0; i < n; i++)
        setobj(to, ttop + i, ftop + i);
    from->top = ftop;
    to->top = ttop + n;
}

void lua_xpush(lua_State* from, lua_State* to, int idx) {
    luaD_checkstack(to, 1);
    setobj(to, to->top, index2addr(from, idx));
    api_incr_top(to);
}

lua_State* lua_newthread(lua_State* L) {
    luaC_checkGC(L);
    lua_State* L1 = luaE_newthread(L);
    setthvalue(L, L->top, L1);
    api_incr_top(L);
    if (G(L)->cb.userthread) G(L)->cb.userthread(L, L1);
    return L1;
}

lua_State* lua_mainthread(lua_State* L) {
    return G(L)->mainthread;
}

void lua_resetthread(lua_State* L) {
    luaE_resetthread(L);
}

int lua_isthreadreset(lua_State* L) {
    return L->ci == L->base_ci && L->base == L->top && L->status == LUA_OK;
}

int lua_absindex(lua_State* L, int idx) {
    return (idx > 0 || lua_ispseudo(idx)) ? idx : int(L->top - L->base) + idx + 1;
}

int lua_gettop(lua_State* L) {
    return int(L->top - L->base);
}

void lua_settop(lua_State* L, int idx) {
    if (idx >= 0) {
        while (L->top < L->base + idx)
            setnilvalue(L->top++);
        L->top = L->base + idx;
    } else {
        L->top += idx + 1;
    }
}

void lua_remove(lua_State* L, int idx) {
    StkId p = index2addr(L, idx);
    while (++p < L->top)
        setobj(L, p - 1, p);
    L->top--;
}

void lua_insert(lua_State* L, int idx) {
    StkId p = index2addr(L, idx);
    for (StkId q = L->top; q > p; q--)
        setobj(L, q, q - 1);
    setobj(L, p, L->top);
}

void lua_replace(lua_State* L, int idx) {
    if (idx == LUA_ENVIRONINDEX) {
        Closure* func = curr_func(L);
        if (!ttistable(L->top - 1)) luaG_runerror(L, "table expected");
        if (func) {
            func->env = hvalue(L->top - 1);
            luaC_objbarrier(L, func, (GCObject*)func->env);
        }
    } else if (idx == LUA_GLOBALSINDEX) {
        if (!ttistable(L->top - 1)) luaG_runerror(L, "table expected");
        L->gt = hvalue(L->top - 1);
    } else {
        StkId o = index2addr(L, idx);
        if (isvalid(o)) {
            setobj(L, o, L->top - 1);
            // an upvalue of the running C function lives in its closure
            if (idx < LUA_GLOBALSINDEX) luaC_barrier(L, curr_func(L), L->top - 1);
        }
    }
    L->top--;
}

void lua_pushvalue(lua_State* L, int idx) {
    pushobj(L, index2addr(L, idx));
}

// ---------------------------------------------------------------------------------------------
// Access

int lua_type(lua_State* L, int idx) {
    StkId o = index2addr(L, idx);
    return isvalid(o) ? ttype(o) : LUA_TNONE;
}

const char* lua_typename(lua_State*, int t) {
    return t == LUA_TNONE ? "no value" : luaT_typenames[t];
}

int lua_iscfunction(lua_State* L, int idx) {
    StkId o = index2addr(L, idx);
    return ttisfunction(o) && clvalue(o)->isC;
}

int lua_isLfunction(lua_State* L, int idx) {
    StkId o = index2addr(L, idx);
    return ttisfunction(o) && !clvalue(o)->isC;
}

int lua_isnumber(lua_State* L, int idx) {
    TValue n;
    const TValue* o = index2addr(L, idx);
    return tonumber(o, &n);
}

int lua_isstring(lua_State* L, int idx) {
    int t = lua_type(L, idx);
    return t == LUA_TSTRING || t == LUA_TNUMBER;
}

int lua_isuserdata(lua_State* L, int idx) {
    const TValue* o = index2addr(L, idx);
    return ttisuserdata(o) || ttislightuserdata(o);
}

int lua_rawequal(lua_State* L, int index1, int index2) {
    StkId o1 = index2addr(L, index1);
    StkId o2 = index2addr(L, index2);
    return (!isvalid(o1) || !isvalid(o2)) ? 0 : luaO_rawequalObj(o1, o2);
}

int lua_equal(lua_State* L, int index1, int index2) {
    StkId o1 = index2addr(L, index1);
    StkId o2 = index2addr(L, index2);
    return (!isvalid(o1) || !isvalid(o2)) ? 0 : equalobj(L, o1, o2);
}

int lua_lessthan(lua_State* L, int index1, int index2) {
    StkId o1 = index2addr(L, index1);
    StkId o2 = index2addr(L, index2);
    return (!isvalid(o1) || !isvalid(o2)) ? 0 : luaV_lessthan(L, o1, o2);
}

double lua_tonumberx(lua_State* L, int idx, int* isnum) {
    TValue n;
    const TValue* o = index2addr(L, idx);
    if (tonumber(o, &n)) {
        if (isnum) *isnum = 1;
        return nvalue(o);
    }
    if (isnum) *isnum = 0;
    return 0;
}

int lua_tointegerx(lua_State* L, int idx, int* isnum) {
    TValue n;
    const TValue* o = index2addr(L, idx);
    if (tonumber(o, &n)) {
        if (isnum) *isnum = 1;
        double d = nvalue(o);
        if (d >= -2147483648.0 && d < 2147483648.0) return int(d);
        // out of range: wrap like a 64-bit conversion would; NaN and huge values give 0
        if (d >= -9.2e18 && d <= 9.2e18) return int(int64_t(d));
        return 0;
    }
    if (isnum) *isnum = 0;
    return 0;
}

unsigned lua_tounsignedx(lua_State* L, int idx, int* isnum) {
    TValue n;
    const TValue* o = index2addr(L, idx);
    if (tonumber(o, &n)) {
        if (isnum) *isnum = 1;
        double d = nvalue(o);
        if (!(d >= -9.2e18 && d <= 9.2e18)) return 0;
        return unsigned(int64_t(d));
    }
    if (isnum) *isnum = 0;
    return 0;
}

int64_t lua_toint64x(lua_State* L, int idx, int* isint) {
    const TValue* o = index2addr(L, idx);
    if (ttisinteger(o)) {
        if (isint) *isint = 1;
        return ivalue(o);
    }
    if (isint) *isint = 0;
    return 0;
}

int lua_toboolean(lua_State* L, int idx) {
    const TValue* o = index2addr(L, idx);
    return !l_isfalse(o);
}

const char* lua_tolstring(lua_State* L, int idx, size_t* len) {
    StkId o = index2addr(L, idx);
    if (!ttisstring(o)) {
        if (!ttisnumber(o)) {
            if (len) *len = 0;
            return NULL;
        }
        luaC_checkGC(L);
        o = index2addr(L, idx);
        luaV_tostring(L, o);
    }
    if (len) *len = tsvalue(o)->len;
    return svalue(o);
}

const char* lua_tostringatom(lua_State* L, int idx, int* atom) {
    StkId o = index2addr(L, idx);
    if (!ttisstring(o)) return NULL;
    if (atom) *atom = tsvalue(o)->atom;
    return svalue(o);
}

const char* lua_namecallatom(lua_State* L, int* atom) {
    TString* s = L->namecall;
    if (!s) return NULL;
    if (atom) *atom = s->atom;
    return getstr(s);
}

const float* lua_tovector(lua_State* L, int idx) {
    StkId o = index2addr(L, idx);
    if (!ttisvector(o)) return NULL;
    // x and y sit in the payload and z right after it in `extra`
    return o->value.v;
}

int lua_objlen(lua_State* L, int idx) {
    StkId o = index2addr(L, idx);
    switch (ttype(o)) {
        case TAG_STRING:
            return int(tsvalue(o)->len);
        case TAG_USERDATA:
            return uvalue(o)->len;
        case TAG_BUFFER:
            return int(bufvalue(o)->len);
        case TAG_TABLE:
            return luaH_getn(hvalue(o));
        case TAG_NUMBER: {
            char s[64];
            return luai_num2str(s, nvalue(o));
        }
        default:
            return 0;
    }
}

lua_CFunction lua_tocfunction(lua_State* L, int idx) {
    StkId o = index2addr(L, idx);
    return (!ttisfunction(o) || !clvalue(o)->isC) ? NULL : clvalue(o)->c.f;
}

void* lua_tolightuserdata(lua_State* L, int idx) {
    StkId o = index2addr(L, idx);
    return ttislightuserdata(o) ? pvalue(o) : NULL;
}

void* lua_tolightuserdatatagged(lua_State* L, int idx, int tag) {
    StkId o = index2addr(L, idx);
    return (ttislightuserdata(o) && lightudtag(o) == tag) ? pvalue(o) : NULL;
}

void* lua_touserdata(lua_State* L, int idx) {
    StkId o = index2addr(L, idx);
    if (ttisuserdata(o)) return uvalue(o)->data;
    if (ttislightuserdata(o)) return pvalue(o);
    return NULL;
}

void* lua_touserdatatagged(lua_State* L, int idx, int tag) {
    StkId o = index2addr(L, idx);
    return (ttisuserdata(o) && uvalue(o)->tag == tag) ? uvalue(o)->data : NULL;
}

int lua_userdatatag(lua_State* L, int idx) {
    StkId o = index2addr(L, idx);
    return ttisuserdata(o) ? uvalue(o)->tag : -1;
}

int lua_lightuserdatatag(lua_State* L, int idx) {
    StkId o = index2addr(L, idx);
    return ttislightuserdata(o) ? lightudtag(o) : -1;
}

lua_State* lua_tothread(lua_State* L, int idx) {
    StkId o = index2addr(L, idx);
    return ttisthread(o) ? thvalue(o) : NULL;
}

void* lua_tobuffer(lua_State* L, int idx, size_t* len) {
    StkId o = index2addr(L, idx);
    if (!ttisbuffer(o)) return NULL;
    if (len) *len = bufvalue(o)->len;
    return bufvalue(o)->data;
}

const void* lua_topointer(lua_State* L, int idx) {
    StkId o = index2addr(L, idx);
    switch (ttype(o)) {
        case TAG_USERDATA:
            return uvalue(o)->data;
        case TAG_LIGHTUD:
            return pvalue(o);
        case TAG_TABLE:
        case TAG_FUNCTION:
        case TAG_THREAD:
        case TAG_BUFFER:
        case TAG_STRING:
            return gcvalue(o);
        default:
            return NULL;
    }
}

// ---------------------------------------------------------------------------------------------
// Push

void lua_pushnil(lua_State* L) {
    setnilvalue(L->top);
    api_incr_top(L);
}

void lua_pushnumber(lua_State* L, double n) {
    setnvalue(L->top, n);
    api_incr_top(L);
}

void lua_pushinteger(lua_State* L, int n) {
    setnvalue(L->top, double(n));
    api_incr_top(L);
}

void lua_pushunsigned(lua_State* L, unsigned u) {
    setnvalue(L->top, double(u));
    api_incr_top(L);
}

void lua_pushint64(lua_State* L, int64_t n) {
    setivalue(L->top, n);
    api_incr_top(L);
}

void lua_pushvector(lua_State* L, float x, float y, float z) {
    setvvalue(L->top, x, y, z);
    api_incr_top(L);
}

void lua_pushlstring(lua_State* L, const char* s, size_t len) {
    luaC_checkGC(L);
    TString* ts = luaS_newlstr(L, s, len);
    setsvalue(L, L->top, ts);
    api_incr_top(L);
}

void lua_pushstring(lua_State* L, const char* s) {
    if (s == NULL)
        lua_pushnil(L);
    else
        lua_pushlstring(L, s, strlen(s));
}

const char* lua_pushvfstring(lua_State* L, const char* fmt, va_list argp) {
    luaC_checkGC(L);
    return luaO_pushvfstring(L, fmt, argp);
}

const char* lua_pushfstringL(lua_State* L, const char* fmt, ...) {
    luaC_checkGC(L);
    va_list argp;
    va_start(argp, fmt);
    const char* ret = luaO_pushvfstring(L, fmt, argp);
    va_end(argp);
    return ret;
}

void lua_pushcclosurek(lua_State* L, lua_CFunction fn, const char* debugname, int nup,
                       lua_Continuation cont) {
    luaC_checkGC(L);
    Closure* cl = luaF_newCclosure(L, nup, L->gt);
    cl->c.f = fn;
    cl->c.cont = cont;
    cl->c.debugname = debugname;
    L->top -= nup;
    while (nup--)
        setobj(L, &cl->c.upvals[nup], L->top + nup);
    setclvalue(L, L->top, cl);
    api_incr_top(L);
}

void lua_pushboolean(lua_State* L, int b) {
    setbvalue(L->top, b != 0);
    api_incr_top(L);
}

void lua_pushlightuserdatatagged(lua_State* L, void* p, int tag) {
    setpvalue(L->top, p, tag);
    api_incr_top(L);
}

int lua_pushthread(lua_State* L) {
    setthvalue(L, L->top, L);
    api_incr_top(L);
    return G(L)->mainthread == L;
}

void* lua_newuserdatatagged(lua_State* L, size_t sz, int tag) {
    luaC_checkGC(L);
    Udata* u = luaU_newudata(L, sz, tag);
    setuvalue(L, L->top, u);
    api_incr_top(L);
    return u->data;
}

void* lua_newuserdatadtor(lua_State* L, size_t sz, void (*dtor)(void*)) {
    luaC_checkGC(L);
    size_t as = sz < SIZE_MAX - sizeof(dtor) ? sz + sizeof(dtor) : SIZE_MAX;
    Udata* u = luaU_newudata(L, as, UTAG_IDTOR);
    memcpy(u->data + sz, &dtor, sizeof(dtor));
    setuvalue(L, L->top, u);
    api_incr_top(L);
    return u->data;
}

void* lua_newbuffer(lua_State* L, size_t sz) {
    luaC_checkGC(L);
    Buffer* b = luaB_newbuffer(L, sz);
    setbufvalue(L, L->top, b);
    api_incr_top(L);
    return b->data;
}

// ---------------------------------------------------------------------------------------------
// Get

int lua_gettable(lua_State* L, int idx) {
    StkId t = index2addr(L, idx);
    luaV_gettable(L, t, L->top - 1, L->top - 1);
    return ttype(L->top - 1);
}

int lua_getfield(lua_State* L, int idx, const char* k) {
    luaC_checkGC(L);
    StkId t = index2addr(L, idx);
    TValue key;
    TValue tv = *t;
    setsvalue(L, &key, luaS_new(L, k));
    luaD_checkstack(L, 1);
    setnilvalue(L->top);
    api_incr_top(L);
    luaV_gettable(L, &tv, &key, L->top - 1);
    return ttype(L->top - 1);
}

int lua_rawgetfield(lua_State* L, int idx, const char* k) {
    luaC_checkGC(L);
    StkId t = index2addr(L, idx);
    if (!ttistable(t)) luaG_runerror(L, "table expected");
    TString* key = luaS_new(L, k);
    t = index2addr(L, idx);
    setobj(L, L->top, luaH_getstr(hvalue(t), key));
    api_incr_top(L);
    return ttype(L->top - 1);
}

int lua_rawget(lua_State* L, int idx) {
    StkId t = index2addr(L, idx);
    setobj(L, L->top - 1, luaH_get(hvalue(t), L->top - 1));
    return ttype(L->top - 1);
}

int lua_rawgeti(lua_State* L, int idx, int n) {
    StkId o = index2addr(L, idx);
    setobj(L, L->top, luaH_getnum(hvalue(o), n));
    api_incr_top(L);
    return ttype(L->top - 1);
}

void lua_createtable(lua_State* L, int narray, int nrec) {
    luaC_checkGC(L);
    sethvalue(L, L->top, luaH_new(L, narray, nrec));
    api_incr_top(L);
}

void lua_setreadonly(lua_State* L, int objindex, int enabled) {
    const TValue* o = index2addr(L, objindex);
    if (!ttistable(o)) return;
    Table* h = hvalue(o);
    h->readonly = uint8_t((h->readonly & ~kTableFrozen) | (enabled ? kTableFrozen : 0));
}

int lua_getreadonly(lua_State* L, int objindex) {
    const TValue* o = index2addr(L, objindex);
    return ttistable(o) ? hvalue(o)->readonly & kTableFrozen : 0;
}

void lua_setwatched(lua_State* L, int objindex, int enabled) {
    const TValue* o = index2addr(L, objindex);
    if (!ttistable(o)) return;
    Table* h = hvalue(o);
    h->readonly = uint8_t((h->readonly & ~kTableWatched) | (enabled ? kTableWatched : 0));
}

int lua_getwatched(lua_State* L, int objindex) {
    const TValue* o = index2addr(L, objindex);
    return ttistable(o) && (hvalue(o)->readonly & kTableWatched) ? 1 : 0;
}

void lua_setsafeenv(lua_State* L, int objindex, int enabled) {
    const TValue* o = index2addr(L, objindex);
    if (ttistable(o)) hvalue(o)->safeenv = uint8_t(enabled != 0);
}

int lua_getmetatable(lua_State* L, int objindex) {
    const TValue* obj = index2addr(L, objindex);
    Table* mt = NULL;
    switch (ttype(obj)) {
        case TAG_TABLE:
            mt = hvalue(obj)->metatable;
            break;
        case TAG_USERDATA:
            mt = uvalue(obj)->metatable;
            break;
        default:
            mt = G(L)->mt[ttype(obj)];
            break;
    }
    if (mt) {
        sethvalue(L, L->top, mt);
        api_incr_top(L);
    }
    return mt != NULL;
}

void lua_getfenv(lua_State* L, int idx) {
    StkId o = index2addr(L, idx);
    switch (ttype(o)) {
        case TAG_FUNCTION:
            if (clvalue(o)->env) sethvalue(L, L->top, clvalue(o)->env) else setnilvalue(L->top);
            break;
        case TAG_THREAD:
            sethvalue(L, L->top, thvalue(o)->gt);
            break;
        default:
            setnilvalue(L->top);
            break;
    }
    api_incr_top(L);
}

// ---------------------------------------------------------------------------------------------
// Set

void lua_settable(lua_State* L, int idx) {
    StkId t = index2addr(L, idx);
    TValue tv = *t;
    luaV_settable(L, &tv, L->top - 2, L->top - 1);
    L->top -= 2;
}

void lua_setfield(lua_State* L, int idx, const char* k) {
    StkId t = index2addr(L, idx);
    TValue tv = *t;
    TValue key;
    setsvalue(L, &key, luaS_new(L, k));
    luaV_settable(L, &tv, &key, L->top - 1);
    L->top--;
}

void lua_rawsetfield(lua_State* L, int idx, const char* k) {
    StkId t = index2addr(L, idx);
    if (!ttistable(t)) luaG_runerror(L, "table expected");
    Table* h = hvalue(t);
    TString* key = luaS_new(L, k);
    if (h->readonly) {
        TValue kv;
        setsvalue(L, &kv, key);
        luaV_guardwrite(L, h, &kv);
    }
    TValue* slot = luaH_setstr(L, h, key);
    setobj(L, slot, L->top - 1);
    h->tmcache = 0;
    L->top--;
}

void lua_rawset(lua_State* L, int idx) {
    StkId t = index2addr(L, idx);
    if (!ttistable(t)) luaG_runerror(L, "table expected");
    Table* h = hvalue(t);
    if (h->readonly) luaV_guardwrite(L, h, L->top - 2);
    TValue* slot = luaH_set(L, h, L->top - 2);
    setobj(L, slot, L->top - 1);
    h->tmcache = 0;
    L->top -= 2;
}

void lua_rawseti(lua_State* L, int idx, int n) {
    StkId o = index2addr(L, idx);
    if (!ttistable(o)) luaG_runerror(L, "table expected");
    Table* h = hvalue(o);
    if (h->readonly) luaV_guardwrite(L, h, NULL);
    TValue* slot = luaH_setnum(L, h, n);
    setobj(L, slot, L->top - 1);
    L->top--;
}

int lua_setmetatable(lua_State* L, int objindex) {
    TValue* obj = index2addr(L, objindex);
    Table* mt = ttisnil(L->top - 1) ? NULL : hvalue(L->top - 1);
    switch (ttype(obj)) {
        case TAG_TABLE:
            if (hvalue(obj)->readonly) luaV_guardwrite(L, hvalue(obj), NULL);
            luaC_barriert(L, hvalue(obj), L->top - 1);
            hvalue(obj)->metatable = mt;
            break;
        case TAG_USERDATA:
            uvalue(obj)->metatable = mt;
            luaC_objbarrier(L, uvalue(obj), (GCObject*)mt);
            break;
        default:
            G(L)->mt[ttype(obj)] = mt;
            break;
    }
    L->top--;
    return 1;
}

void lua_clonefunction(lua_State* L, int idx) {
    luaC_checkGC(L);
    luaD_checkstack(L, 1);
    StkId o = index2addr(L, idx);
    if (!ttisfunction(o) || clvalue(o)->isC) luaG_runerror(L, "Luau function expected");
    Closure* from = clvalue(o);
    Closure* cl = luaF_newLclosure(L, from->nupvalues, from->env, from->l.p);
    for (int i = 0; i < from->nupvalues; i++)
        setobj(L, &cl->l.uprefs[i], &from->l.uprefs[i]);
    setclvalue(L, L->top, cl);
    api_incr_top(L);
}

int lua_setfenv(lua_State* L, int idx) {
    StkId o = index2addr(L, idx);
    int res = 1;
    if (!ttistable(L->top - 1)) {
        L->top--;
        return 0;
    }
    switch (ttype(o)) {
        case TAG_FUNCTION:
            clvalue(o)->env = hvalue(L->top - 1);
            luaC_objbarrier(L, clvalue(o), (GCObject*)clvalue(o)->env);
            break;
        case TAG_THREAD:
            thvalue(o)->gt = hvalue(L->top - 1);
            break;
        default:
            res = 0;
            break;
    }
    L->top--;
    return res;
}

// ---------------------------------------------------------------------------------------------
// Calls

struct CallS {
    StkId func;
    int nresults;
};

void lua_call(lua_State* L, int nargs, int nresults) {
    StkId func = L->top - (nargs + 1);
    luaD_call(L, func, nresults);
    if (nresults == LUA_MULTRET && L->top > L->ci->top) L->ci->top = L->top;
}

int lua_pcall(lua_State* L, int nargs, int nresults, int errfunc) {
    ptrdiff_t func = 0;
    if (errfunc != 0) func = savestack(L, index2addr(L, errfunc));
    CallS c;
    c.func = L->top - (nargs + 1);
    c.nresults = nresults;
    int status = luaD_pcall(
        L,
        [](lua_State* L1, void* ud) {
            CallS* cs = (CallS*)ud;
            luaD_callny(L1, cs->func, cs->nresults);
        },
        &c, savestack(L, c.func), func);
    if (nresults == LUA_MULTRET && L->top > L->ci->top) L->ci->top = L->top;
    return status;
}

int lua_cpcall(lua_State* L, lua_CFunction func, void* ud) {
    lua_pushcfunction(L, func, NULL);
    lua_pushlightuserdata(L, ud);
    return lua_pcall(L, 1, 0, 0);
}

int lua_status(lua_State* L) {
    return L->status;
}

int lua_costatus(lua_State* L, lua_State* co) {
    if (co == L) return LUA_CORUN;
    if (co->status == LUA_YIELD || co->status == LUA_BREAK) return LUA_COSUS;
    if (co->status != 0) return LUA_COERR;
    if (co->ci != co->base_ci) return LUA_CONOR;  // it resumed another coroutine
    if (co->top == co->base) return LUA_COFIN;
    return LUA_COSUS;  // initial state
}

void* lua_getthreaddata(lua_State* L) {
    return L->userdata;
}
void lua_setthreaddata(lua_State* L, void* data) {
    L->userdata = data;
}

// ---------------------------------------------------------------------------------------------
// GC and memory

int lua_gc(lua_State* L, int what, int data) {
    global_State* g = G(L);
    switch (what) {
        case LUA_GCSTOP:
            g->gcrunning = 0;
            g->GCthreshold = SIZE_MAX;
            return 0;
        case LUA_GCRESTART:
            g->gcrunning = 1;
            g->GCthreshold = g->totalbytes;
            return 0;
        case LUA_GCCOLLECT:
            luaC_fullgc(L);
            return 0;
        case LUA_GCSTEP:
            return luaC_stepapi(L, data);
        case LUA_GCCOUNT:
            return int(g->totalbytes >> 10);
        case LUA_GCCOUNTB:
            return int(g->totalbytes & 1023);
        case LUA_GCISRUNNING:
            return g->gcrunning;
        case LUA_GCSETGOAL: {
            int old = g->gcgoal;
            g->gcgoal = data;
            return old;
        }
        case LUA_GCSETSTEPMUL: {
            int old = g->gcstepmul;
            g->gcstepmul = data;
            return old;
        }
        case LUA_GCSETSTEPSIZE: {
            int old = g->gcstepsize;
            g->gcstepsize = data;
            return old;
        }
        default:
            return -1;
    }
}

void lua_setuserdatadtor(lua_State* L, int tag, lua_Destructor dtor) {
    if (tag >= 0 && tag < LUA_UTAG_LIMIT) G(L)->udatagc[tag] = dtor;
}

lua_Destructor lua_getuserdatadtor(lua_State* L, int tag) {
    return (tag >= 0 && tag < LUA_UTAG_LIMIT) ? G(L)->udatagc[tag] : NULL;
}

double lua_clock(void) {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

void lua_setmemcat(lua_State* L, int category) {
    L->activememcat = uint8_t(category);
}

size_t lua_totalbytes(lua_State* L, int category) {
    if (category < 0) return G(L)->totalbytes;
    return G(L)->memcatbytes[category & 0xff];
}

void lua_setmemorylimit(lua_State* L, size_t bytes) {
    G(L)->memorylimit = bytes;
}

lua_Callbacks* lua_callbacks(lua_State* L) {
    return &G(L)->cb;
}

// ---------------------------------------------------------------------------------------------
// Misc

int lua_next(lua_State* L, int idx) {
    StkId t = index2addr(L, idx);
    int more = luaH_next(L, hvalue(t), L->top - 1);
    if (more) {
        api_incr_top(L);
    } else {
        L->top -= 1;
    }
    return more;
}

int lua_rawiter(lua_State* L, int idx, int iter) {
    StkId t = index2addr(L, idx);
    luaD_checkstack(L, 2);
    int next = luaH_nextindex(hvalue(t), iter, L->top, L->top + 1);
    if (next >= 0) L->top += 2;
    return next;
}

void lua_concat(lua_State* L, int n) {
    if (n >= 2) {
        luaC_checkGC(L);
        StkId savedbase = L->base;
        (void)savedbase;
        // luaV_concat indexes from the frame base
        int last = int(L->top - L->base) - 1;
        luaV_concat(L, n, last);
        L->top -= (n - 1);
    } else if (n == 0) {
        setsvalue(L, L->top, luaS_newlstr(L, "", 0));
        api_incr_top(L);
    }
}

void lua_cleartable(lua_State* L, int idx) {
    StkId t = index2addr(L, idx);
    Table* tt = hvalue(t);
    if (tt->readonly) luaV_guardwrite(L, tt, NULL);
    luaH_clear(tt);
}

void lua_clonetable(lua_State* L, int idx) {
    StkId t = index2addr(L, idx);
    Table* tt = hvalue(t);
    luaC_checkGC(L);
    Table* c = luaH_clone(L, tt);
    sethvalue(L, L->top, c);
    api_incr_top(L);
}

void lua_gettables(lua_State* L, int idx, int n) {
    idx = lua_absindex(L, idx);
    if (luaV_gettablechain(L, index2addr(L, idx), L->top - n, n)) return;
    // A metamethod may grow the stack: both places are found again for every key.
    for (int i = n; i > 0; i--)
        luaV_gettable(L, index2addr(L, idx), L->top - i, L->top - i);
}

static void pushclonewith(lua_State* L, Table* tt, const TValue* from, const TValue* to) {
    const TValue f = *from;
    const TValue v = *to;
    // Absent entries hold nil: none of them is a value to replace.
    Table* c;
    if (ttisnil(&f)) {
        c = luaH_clone(L, tt);
    } else {
        c = luaH_clonewith(L, tt, &f, &v);
        luaC_barriert(L, c, &v);
    }
    sethvalue(L, L->top, c);
    api_incr_top(L);
}

void lua_clonetablewith(lua_State* L, int idx, int from, int to) {
    luaC_checkGC(L);
    pushclonewith(L, hvalue(index2addr(L, idx)), index2addr(L, from), index2addr(L, to));
}

// The body of lua_clonetablewhen, for a record already found.
static int clonewhen(lua_State* L, Table* r, const TValue* to) {
    const TValue* name = luaH_getnumfast(r, 4);
    if (!ttisstring(name)) return 0;
    // The ordinary read of the global, where it runs no code (the globals and the __index
    // tables behind them); one that would call a metamethod is left to the caller.
    TValue current;
    if (!luaV_gettablestr(L, L->gt, tsvalue(name), &current) || ttisnil(&current) ||
        !luaO_rawequalObj(&current, luaH_getnumfast(r, 1)))
        return 0;
    const TValue* source = luaH_getnumfast(r, 2);
    if (!ttistable(source)) return 0;
    pushclonewith(L, hvalue(source), luaH_getnumfast(r, 3), to);
    return 1;
}

int lua_clonetablewhen(lua_State* L, int record, int to) {
    luaC_checkGC(L);
    return clonewhen(L, hvalue(index2addr(L, record)), index2addr(L, to));
}

int lua_clonetablewhenkeyed(lua_State* L, void* key, int to) {
    // Without a free slot the caller's own path grows the stack.
    if (L->top >= L->ci->top) return 0;
    const TValue* id = index2addr(L, to);
    if (!ttisstring(id)) return 0;
    const TString* text = tsvalue(id);
    if (text->len == 0 || memchr(getstr(text), 0, text->len) != NULL) return 0;
    luaC_checkGC(L);
    TValue k;
    setpvalue(&k, key, 0);
    const TValue* record = luaH_get(hvalue(registry(L)), &k);
    if (!ttistable(record)) return 0;
    // a collector step may have shrunk the stack: `to` is found again
    return clonewhen(L, hvalue(record), index2addr(L, to));
}

// ---------------------------------------------------------------------------------------------
// References

int lua_ref(lua_State* L, int idx) {
    StkId p = index2addr(L, idx);
    if (ttisnil(p)) return LUA_REFNIL;
    global_State* g = G(L);
    Table* reg = hvalue(registry(L));
    int ref;
    if (g->registryfree != 0) {
        ref = g->registryfree;
        const TValue* next = luaH_getnum(reg, ref);
        g->registryfree = int(nvalue(next));
    } else {
        ref = luaH_getn(reg) + 1;
        if (ref < 2) ref = 2;  // 1 holds the globals
    }
    TValue v = *p;
    if (reg->readonly & kTableAbsent) luaV_forgetabsent(g, reg);
    TValue* slot = luaH_setnum(L, reg, ref);
    setobj(L, slot, &v);
    return ref;
}

void lua_unref(lua_State* L, int ref) {
    if (ref <= LUA_REFNIL) return;
    global_State* g = G(L);
    Table* reg = hvalue(registry(L));
    if (reg->readonly & kTableAbsent) luaV_forgetabsent(g, reg);
    TValue* slot = luaH_setnum(L, reg, ref);
    setnvalue(slot, double(g->registryfree));
    g->registryfree = ref;
}

int luau_load(lua_State* L, const char* chunkname, const char* data, size_t size, int env) {
    int status;
    LocalProtect protect(L);
    ptrdiff_t oldtop = savestack(L, L->top);
    try {
        status = luau_load_impl(L, chunkname, data, size, env);
    } catch (LuaException& e) {
        // whatever the loader had pushed goes; only the message stays
        status = e.status;
        StkId top = restorestack(L, oldtop);
        if (status == LUA_ERRMEM) {
            setsvalue(L, top, G(L)->memerrmsg);
        } else {
            setobj(L, top, L->top - 1);
        }
        L->top = top + 1;
    }
    return status;
}
