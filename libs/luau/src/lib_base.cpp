// Base library and coroutine library.
#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>

#include "core.hpp"

int luaB_pcall(lua_State* L);
int luaB_xpcall(lua_State* L);
extern lua_Continuation luaB_pcallcont;
extern lua_Continuation luaB_xpcallcont;

static int luaB_print(lua_State* L) {
    int n = lua_gettop(L);
    for (int i = 1; i <= n; i++) {
        size_t l;
        const char* s = luaL_tolstring(L, i, &l);
        if (i > 1) fputc('\t', stdout);
        fwrite(s, 1, l, stdout);
        lua_pop(L, 1);
    }
    fputc('\n', stdout);
    return 0;
}

static int luaB_tonumber(lua_State* L) {
    int base = luaL_optinteger(L, 2, 10);
    if (base == 10 && lua_type(L, 1) == LUA_TINTEGER) {
        lua_pushnumber(L, double(lua_toint64x(L, 1, NULL)));  // the nearest number
        return 1;
    }
    if (base == 10) {
        luaL_checkany(L, 1);
        int isnum;
        double n = lua_tonumberx(L, 1, &isnum);
        if (isnum) {
            lua_pushnumber(L, n);
            return 1;
        }
    } else {
        const char* s1 = luaL_checkstring(L, 1);
        luaL_argcheck(L, 2 <= base && base <= 36, 2, "base out of range");
        while (isspace((unsigned char)*s1))
            s1++;
        bool neg = false;
        if (*s1 == '-') {
            neg = true;
            s1++;
        }
        if (base == 16 && s1[0] == '0' && (s1[1] == 'x' || s1[1] == 'X')) s1 += 2;
        double n = 0;
        const char* start = s1;
        for (; *s1; s1++) {
            int c = (unsigned char)*s1;
            int digit = isdigit(c) ? c - '0' : isalpha(c) ? tolower(c) - 'a' + 10 : 99;
            if (digit >= base) break;
            n = n * base + digit;
        }
        while (isspace((unsigned char)*s1))
            s1++;
        if (*s1 == 0 && s1 != start) {
            lua_pushnumber(L, neg ? -n : n);
            return 1;
        }
    }
    lua_pushnil(L);
    return 1;
}

static int luaB_error(lua_State* L) {
    int level = luaL_optinteger(L, 2, 1);
    lua_settop(L, 1);
    if (lua_isstring(L, 1) && level > 0 && lua_type(L, 1) == LUA_TSTRING) {
        luaL_where(L, level);
        lua_pushvalue(L, 1);
        lua_concat(L, 2);
    }
    lua_error(L);
}

static int luaB_getmetatable(lua_State* L) {
    luaL_checkany(L, 1);
    if (!lua_getmetatable(L, 1)) {
        lua_pushnil(L);
        return 1;
    }
    luaL_getmetafield(L, 1, "__metatable");
    return 1;
}

int luaB_setmetatable(lua_State* L) {
    int t = lua_type(L, 2);
    luaL_checktype(L, 1, LUA_TTABLE);
    luaL_argexpected(L, t == LUA_TNIL || t == LUA_TTABLE, 2, "nil or table");
    // a hot path of class constructors: look the protection up without interning its name
    Table* old = hvalue(L->base)->metatable;
    if (old && !ttisnil(luaH_getstr(old, G(L)->tmname[TM_METATABLE])))
        luaL_error(L, "cannot change a protected metatable");
    lua_settop(L, 2);
    lua_setmetatable(L, 1);
    return 1;
}

static int luaB_getfenv(lua_State* L) {
    if (lua_isfunction(L, 1)) {
        lua_pushvalue(L, 1);
    } else {
        int level = luaL_optinteger(L, 1, 1);
        luaL_argcheck(L, level >= 0, 1, "level must be non-negative");
        if (level == 0) {
            lua_pushvalue(L, LUA_GLOBALSINDEX);
            return 1;
        }
        lua_Debug ar;
        if (lua_getinfo(L, level, "f", &ar) == 0) luaL_argerror(L, 1, "invalid level");
    }
    if (lua_iscfunction(L, -1))
        lua_pushvalue(L, LUA_GLOBALSINDEX);
    else
        lua_getfenv(L, -1);
    lua_setsafeenv(L, -1, 0);
    return 1;
}

static int luaB_setfenv(lua_State* L) {
    luaL_checktype(L, 2, LUA_TTABLE);
    if (lua_isfunction(L, 1)) {
        lua_pushvalue(L, 1);
    } else {
        int level = luaL_checkinteger(L, 1);
        luaL_argcheck(L, level >= 0, 1, "level must be non-negative");
        if (level == 0) {
            lua_pushvalue(L, 2);
            lua_replace(L, LUA_GLOBALSINDEX);
            return 0;
        }
        lua_Debug ar;
        if (lua_getinfo(L, level, "f", &ar) == 0) luaL_argerror(L, 1, "invalid level");
    }
    lua_pushvalue(L, 2);
    if (lua_iscfunction(L, -2) || lua_setfenv(L, -2) == 0)
        luaL_error(L, "'setfenv' cannot change environment of given object");
    return 1;
}

static int luaB_rawequal(lua_State* L) {
    luaL_checkany(L, 1);
    luaL_checkany(L, 2);
    lua_pushboolean(L, lua_rawequal(L, 1, 2));
    return 1;
}

static int luaB_rawlen(lua_State* L) {
    int tt = lua_type(L, 1);
    luaL_argcheck(L, tt == LUA_TTABLE || tt == LUA_TSTRING, 1, "table or string expected");
    lua_pushinteger(L, lua_objlen(L, 1));
    return 1;
}

static int luaB_rawget(lua_State* L) {
    luaL_checktype(L, 1, LUA_TTABLE);
    luaL_checkany(L, 2);
    lua_settop(L, 2);
    lua_rawget(L, 1);
    return 1;
}

static int luaB_rawset(lua_State* L) {
    luaL_checktype(L, 1, LUA_TTABLE);
    luaL_checkany(L, 2);
    luaL_checkany(L, 3);
    lua_settop(L, 3);
    lua_rawset(L, 1);
    return 1;
}

static int luaB_gcinfo(lua_State* L) {
    lua_pushinteger(L, lua_gc(L, LUA_GCCOUNT, 0));
    return 1;
}

static int luaB_collectgarbage(lua_State* L) {
    static const char* const opts[] = {"collect", "count",     "step", "stop",
                                       "restart", "isrunning", NULL};
    int o = luaL_checkoption(L, 1, "collect", opts);
    switch (o) {
        case 0:
            lua_gc(L, LUA_GCCOLLECT, 0);
            lua_pushinteger(L, 0);
            return 1;
        case 1: {
            int k = lua_gc(L, LUA_GCCOUNT, 0);
            int b = lua_gc(L, LUA_GCCOUNTB, 0);
            lua_pushnumber(L, k + b / 1024.0);
            return 1;
        }
        case 2:
            lua_pushboolean(L, lua_gc(L, LUA_GCSTEP, luaL_optinteger(L, 2, 0)));
            return 1;
        case 3:
            lua_gc(L, LUA_GCSTOP, 0);
            return 0;
        case 4:
            lua_gc(L, LUA_GCRESTART, 0);
            return 0;
        default:
            lua_pushboolean(L, lua_gc(L, LUA_GCISRUNNING, 0));
            return 1;
    }
}

int luaB_type(lua_State* L) {
    luaL_checkany(L, 1);
    setsvalue(L, L->top, G(L)->typenames[lua_type(L, 1)]);  // names are interned once
    L->top++;
    return 1;
}

int luaB_typeof(lua_State* L) {
    luaL_checkany(L, 1);
    if (lua_type(L, 1) == LUA_TUSERDATA) {
        lua_pushstring(L, luaL_typename(L, 1));
    } else {
        setsvalue(L, L->top, G(L)->typenames[lua_type(L, 1)]);
        L->top++;
    }
    return 1;
}

int luaB_next(lua_State* L) {
    luaL_checktype(L, 1, LUA_TTABLE);
    lua_settop(L, 2);
    if (lua_next(L, 1)) return 2;
    lua_pushnil(L);
    return 1;
}

static int luaB_pairs(lua_State* L) {
    luaL_checktype(L, 1, LUA_TTABLE);
    lua_pushvalue(L, lua_upvalueindex(1));  // next
    lua_pushvalue(L, 1);
    lua_pushnil(L);
    return 3;
}

int luaB_inext(lua_State* L) {
    int i = luaL_checkinteger(L, 2);
    luaL_checktype(L, 1, LUA_TTABLE);
    i++;
    lua_pushinteger(L, i);
    lua_rawgeti(L, 1, i);
    return lua_isnil(L, -1) ? 0 : 2;
}

static int luaB_ipairs(lua_State* L) {
    luaL_checkany(L, 1);
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_pushvalue(L, 1);
    lua_pushinteger(L, 0);
    return 3;
}

static int luaB_assert(lua_State* L) {
    luaL_checkany(L, 1);
    if (!lua_toboolean(L, 1)) {
        if (lua_isnoneornil(L, 2)) luaL_error(L, "assertion failed!");
        // a text message gets the caller's position like other library errors; any other value
        // is raised as it is, so that a handler receives the very object
        if (lua_type(L, 2) == LUA_TSTRING) luaL_error(L, "%s", lua_tostring(L, 2));
        lua_settop(L, 2);
        lua_error(L);
    }
    return lua_gettop(L);
}

static int luaB_select(lua_State* L) {
    int n = lua_gettop(L);
    if (lua_type(L, 1) == LUA_TSTRING && *lua_tostring(L, 1) == '#') {
        lua_pushinteger(L, n - 1);
        return 1;
    }
    int i = luaL_checkinteger(L, 1);
    if (i < 0)
        i = n + i;
    else if (i > n)
        i = n;
    luaL_argcheck(L, 1 <= i, 1, "index out of range");
    return n - i;
}

static int luaB_tostring(lua_State* L) {
    luaL_checkany(L, 1);
    luaL_tolstring(L, 1, NULL);
    return 1;
}

static int luaB_newproxy(lua_State* L) {
    int t = lua_type(L, 1);
    luaL_argexpected(L, t == LUA_TNONE || t == LUA_TNIL || t == LUA_TBOOLEAN, 1, "nil or boolean");
    bool mt = lua_toboolean(L, 1);
    lua_newuserdata(L, 0);
    if (mt) {
        lua_createtable(L, 0, 1);
        lua_setmetatable(L, -2);
    }
    return 1;
}

static int luaB_unpack(lua_State* L) {
    luaL_checktype(L, 1, LUA_TTABLE);
    int i = luaL_optinteger(L, 2, 1);
    int e = luaL_opt(L, luaL_checkinteger, 3, lua_objlen(L, 1));
    if (i > e) return 0;
    unsigned n = unsigned(e) - unsigned(i);
    if (n >= unsigned(INT32_MAX) || !lua_checkstack(L, int(++n)))
        luaL_error(L, "too many results to unpack");
    for (int k = i; k <= e; k++) {
        lua_rawgeti(L, 1, k);
        if (k == e) break;
    }
    return int(n);
}

// ---------------------------------------------------------------------------------------------
// Coroutines

static int auxresume(lua_State* L, lua_State* co, int narg) {
    int status = lua_costatus(L, co);
    if (status != LUA_COSUS) {
        static const char* const statnames[] = {"running", "suspended", "normal", "dead", "dead"};
        lua_pushfstring(L, "cannot resume %s coroutine", statnames[status]);
        return -1;
    }
    lua_xmove(L, co, narg);
    status = lua_resume(co, L, narg);
    if (status == 0 || status == LUA_YIELD) {
        int nres = lua_gettop(co);
        if (status == LUA_YIELD) {
            // the yielded values are the top values of the coroutine
            nres = int(co->top - co->base);
        }
        if (!lua_checkstack(L, nres + 1)) luaL_error(L, "too many results to resume");
        lua_xmove(co, L, nres);
        return nres;
    }
    if (status == LUA_BREAK) {
        // a break while a nested coroutine runs stops the outer one too
        lua_pushliteral(L, "coroutine interrupted");
        return -1;
    }
    // the error object stays on the dead coroutine too: coroutine.close returns it
    lua_pushvalue(co, -1);
    lua_xmove(co, L, 1);
    // an error no script may catch goes on through the resuming script as well
    if (luaD_uncatchable(L)) lua_error(L);
    return -1;
}

static int coresume(lua_State* L) {
    lua_State* co = lua_tothread(L, 1);
    luaL_argexpected(L, co, 1, "thread");
    int r = auxresume(L, co, lua_gettop(L) - 1);
    if (r < 0) {
        lua_pushboolean(L, 0);
        lua_insert(L, -2);
        return 2;
    }
    lua_pushboolean(L, 1);
    lua_insert(L, -(r + 1));
    return r + 1;
}

static int auxwrap(lua_State* L) {
    lua_State* co = lua_tothread(L, lua_upvalueindex(1));
    int r = auxresume(L, co, lua_gettop(L));
    if (r < 0) {
        // propagate the error; add position information to string errors
        if (lua_type(L, -1) == LUA_TSTRING) {
            luaL_where(L, 1);
            lua_insert(L, -2);
            lua_concat(L, 2);
        }
        lua_error(L);
    }
    return r;
}

static int cocreate(lua_State* L) {
    luaL_checktype(L, 1, LUA_TFUNCTION);
    lua_State* NL = lua_newthread(L);
    lua_pushvalue(L, 1);
    lua_xmove(L, NL, 1);
    return 1;
}

static int cowrap(lua_State* L) {
    cocreate(L);
    lua_pushcclosure(L, auxwrap, "wrap", 1);
    return 1;
}

static int coyield(lua_State* L) {
    int nres = lua_gettop(L);
    return lua_yield(L, nres);
}

static int corunning(lua_State* L) {
    lua_pushthread(L);  // the main thread too
    return 1;
}

static int costatus(lua_State* L) {
    lua_State* co = lua_tothread(L, 1);
    luaL_argexpected(L, co, 1, "thread");
    static const char* const statnames[] = {"running", "suspended", "normal", "dead", "dead"};
    lua_pushstring(L, statnames[lua_costatus(L, co)]);
    return 1;
}

static int coisyieldable(lua_State* L) {
    lua_pushboolean(L, lua_isyieldable(L));
    return 1;
}

static int coclose(lua_State* L) {
    lua_State* co = lua_tothread(L, 1);
    luaL_argexpected(L, co, 1, "thread");
    int status = lua_costatus(L, co);
    if (status != LUA_COFIN && status != LUA_COERR && status != LUA_COSUS)
        luaL_error(L, "cannot close %s coroutine", status == LUA_CORUN ? "running" : "normal");
    if (co->status == LUA_OK || co->status == LUA_YIELD || co->status == LUA_BREAK) {
        lua_resetthread(co);
        lua_pushboolean(L, 1);
        return 1;
    }
    lua_pushboolean(L, 0);
    if (lua_gettop(co))
        lua_xmove(co, L, 1);
    else
        lua_pushnil(L);
    lua_resetthread(co);
    return 2;
}

static const luaL_Reg co_funcs[] = {
    {"create", cocreate},           {"resume", coresume}, {"running", corunning},
    {"status", costatus},           {"wrap", cowrap},     {"yield", coyield},
    {"isyieldable", coisyieldable}, {"close", coclose},   {NULL, NULL}};

int luaopen_coroutine(lua_State* L) {
    luaL_register(L, LUA_COLIBNAME, co_funcs);
    return 1;
}

static const luaL_Reg base_funcs[] = {
    {"assert", luaB_assert},     {"collectgarbage", luaB_collectgarbage},
    {"error", luaB_error},       {"gcinfo", luaB_gcinfo},
    {"getfenv", luaB_getfenv},   {"getmetatable", luaB_getmetatable},
    {"next", luaB_next},         {"newproxy", luaB_newproxy},
    {"print", luaB_print},       {"rawequal", luaB_rawequal},
    {"rawget", luaB_rawget},     {"rawset", luaB_rawset},
    {"rawlen", luaB_rawlen},     {"select", luaB_select},
    {"setfenv", luaB_setfenv},   {"setmetatable", luaB_setmetatable},
    {"tonumber", luaB_tonumber}, {"tostring", luaB_tostring},
    {"type", luaB_type},         {"typeof", luaB_typeof},
    {"unpack", luaB_unpack},     {NULL, NULL}};

int luaopen_base(lua_State* L) {
    lua_pushvalue(L, LUA_GLOBALSINDEX);
    lua_setglobal(L, "_G");
    luaL_register(L, "_G", base_funcs);
    lua_pushliteral(L, "Luau");
    lua_setglobal(L, "_VERSION");

    // next and inext are recognized by the interpreter for fast iteration
    lua_getglobal(L, "next");
    G(L)->builtin_next = clvalue(L->top - 1);
    lua_pushvalue(L, -1);
    lua_setfield(L, LUA_REGISTRYINDEX, "_builtin_next");  // keeps the identity alive
    lua_pushcclosure(L, luaB_pairs, "pairs", 1);
    lua_setglobal(L, "pairs");

    lua_pushcfunction(L, luaB_inext, "ipairs_iterator");
    G(L)->builtin_inext = clvalue(L->top - 1);
    lua_pushvalue(L, -1);
    lua_setfield(L, LUA_REGISTRYINDEX, "_builtin_inext");
    lua_pushcclosure(L, luaB_ipairs, "ipairs", 1);
    lua_setglobal(L, "ipairs");

    lua_pushcclosurek(L, luaB_pcall, "pcall", 0, luaB_pcallcont);
    lua_setglobal(L, "pcall");
    lua_pushcclosurek(L, luaB_xpcall, "xpcall", 0, luaB_xpcallcont);
    lua_setglobal(L, "xpcall");
    return 1;
}
