// Table library.
#include <math.h>

#include <utility>

#include "core.hpp"

static Table* checktable(lua_State* L, int arg) {
    luaL_checktype(L, arg, LUA_TTABLE);
    return hvalue(L->base + arg - 1);
}

static void checkwritable(lua_State* L, Table* t) {
    if (t->readonly) luaV_guardwrite(L, t, NULL);
}

static int tinsert(lua_State* L) {
    Table* t = checktable(L, 1);
    checkwritable(L, t);
    int e = lua_objlen(L, 1) + 1;
    int pos;
    switch (lua_gettop(L)) {
        case 2:
            pos = e;
            break;
        case 3: {
            pos = luaL_checkinteger(L, 2);
            // a position outside 1..#t+1 is an ordinary store: nothing moves
            if (pos < 1 || pos > e) break;
            for (int i = e; i > pos; i--) {
                lua_rawgeti(L, 1, i - 1);
                lua_rawseti(L, 1, i);
            }
            break;
        }
        default:
            luaL_error(L, "wrong number of arguments to 'insert'");
    }
    lua_rawseti(L, 1, pos);
    return 0;
}

static int tremove(lua_State* L) {
    Table* t = checktable(L, 1);
    checkwritable(L, t);
    int size = lua_objlen(L, 1);
    int pos = luaL_optinteger(L, 2, size);
    if (lua_gettop(L) >= 2 && size + 1 != pos)
        luaL_argcheck(L, 1 <= pos && pos <= size + 1, 2, "position out of bounds");
    if (size == 0 && lua_gettop(L) < 2) return 0;
    lua_rawgeti(L, 1, pos);
    for (; pos < size; pos++) {
        lua_rawgeti(L, 1, pos + 1);
        lua_rawseti(L, 1, pos);
    }
    if (pos <= size || size == 0) {
        lua_pushnil(L);
        lua_rawseti(L, 1, pos);
    }
    return 1;
}

static void addfield(lua_State* L, luaL_Strbuf* b, int i) {
    lua_rawgeti(L, 1, i);
    if (!lua_isstring(L, -1)) luaL_error(L, "invalid value (at index %d) in table for 'concat'", i);
    luaL_addvalue(b);
}

static int tconcat(lua_State* L) {
    size_t lsep;
    const char* sep = luaL_optlstring(L, 2, "", &lsep);
    checktable(L, 1);
    int i = luaL_optinteger(L, 3, 1);
    int last = luaL_opt(L, luaL_checkinteger, 4, lua_objlen(L, 1));
    luaL_Strbuf b;
    luaL_buffinit(L, &b);
    for (; i < last; i++) {
        addfield(L, &b, i);
        if (lsep) luaL_addlstring(&b, sep, lsep);
    }
    if (i == last) addfield(L, &b, i);
    luaL_pushresult(&b);
    return 1;
}

static int tpack(lua_State* L) {
    int n = lua_gettop(L);
    lua_createtable(L, n, 1);
    for (int i = n; i >= 1; i--) {
        lua_pushvalue(L, i);
        lua_rawseti(L, -2, i);
    }
    lua_pushinteger(L, n);
    lua_setfield(L, -2, "n");
    return 1;
}

static int tunpack(lua_State* L) {
    checktable(L, 1);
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

// Moves a range far larger than the tables hold by their entries alone: every value of the
// source range is read first (a temporary table keeps them), destination entries without a
// source value are cleared, then the values are stored. The result is the same as the element
// by element copy, in time that follows the tables' sizes instead of the range.
static void movesparse(lua_State* L, int tt, int f, int e, int t) {
    lua_createtable(L, 0, 0);  // offset -> value
    int moved = lua_gettop(L);
    lua_pushnil(L);
    while (lua_next(L, 1)) {
        double k = lua_type(L, -2) == LUA_TNUMBER ? lua_tonumber(L, -2) : 0;
        if (k >= f && k <= e && k == floor(k)) {
            lua_pushnumber(L, k - f);
            lua_pushvalue(L, -2);
            lua_rawset(L, moved);
        }
        lua_pop(L, 1);
    }
    lua_createtable(L, 0, 0);  // list of destination keys to clear
    int clear = lua_gettop(L);
    int nclear = 0;
    double last = double(t) + (double(e) - double(f));
    lua_pushnil(L);
    while (lua_next(L, tt)) {
        double k = lua_type(L, -2) == LUA_TNUMBER ? lua_tonumber(L, -2) : 0;
        if (k >= t && k <= last && k == floor(k)) {
            lua_pushnumber(L, k - t);
            lua_rawget(L, moved);
            if (lua_isnil(L, -1)) {
                lua_pushnumber(L, k);
                lua_rawseti(L, clear, ++nclear);
            }
            lua_pop(L, 1);
        }
        lua_pop(L, 1);
    }
    for (int i = 1; i <= nclear; i++) {
        lua_rawgeti(L, clear, i);
        lua_pushnil(L);
        lua_rawset(L, tt);
    }
    lua_pushnil(L);
    while (lua_next(L, moved)) {
        lua_pushnumber(L, double(t) + lua_tonumber(L, -2));
        lua_insert(L, -2);
        lua_rawset(L, tt);
    }
    lua_settop(L, moved - 1);
}

static int tmove(lua_State* L) {
    checktable(L, 1);
    int f = luaL_checkinteger(L, 2);
    int e = luaL_checkinteger(L, 3);
    int t = luaL_checkinteger(L, 4);
    int tt = !lua_isnoneornil(L, 5) ? 5 : 1;
    luaL_checktype(L, tt, LUA_TTABLE);
    checkwritable(L, hvalue(L->base + tt - 1));
    if (e >= f) {
        luaL_argcheck(L, f > 0 || e < INT32_MAX + f, 3, "too many elements to move");
        int n = e - f;
        luaL_argcheck(L, t <= INT32_MAX - n, 4, "destination wrap around");
        Table* src = hvalue(L->base);
        Table* dst = hvalue(L->base + tt - 1);
        double entries = double(src->sizearray) + sizenode(src) + dst->sizearray + sizenode(dst);
        if (double(n) > 4 * entries + 1024) {
            movesparse(L, tt, f, e, t);
        } else if (t > e || t <= f || (tt != 1 && !lua_rawequal(L, 1, tt))) {
            for (int i = 0; i <= n; i++) {
                lua_rawgeti(L, 1, f + i);
                lua_rawseti(L, tt, t + i);
                if ((i & 0x3fff) == 0x3fff) luaI_libinterrupt(L);
            }
        } else {
            for (int i = n; i >= 0; i--) {
                lua_rawgeti(L, 1, f + i);
                lua_rawseti(L, tt, t + i);
                if ((i & 0x3fff) == 0) luaI_libinterrupt(L);
            }
        }
    }
    lua_pushvalue(L, tt);
    return 1;
}

static int tcreate(lua_State* L) {
    int size = luaL_checkinteger(L, 1);
    luaL_argcheck(L, size >= 0, 1, "size out of range");
    if (!lua_isnoneornil(L, 2)) {
        lua_createtable(L, size, 0);
        Table* t = hvalue(L->top - 1);
        for (int i = 0; i < size; i++)
            setobj(L, &t->array[i], L->base + 1);
    } else {
        lua_createtable(L, size, 0);
    }
    return 1;
}

static int tfind(lua_State* L) {
    checktable(L, 1);
    luaL_checkany(L, 2);
    int init = luaL_optinteger(L, 3, 1);
    luaL_argcheck(L, init > 0, 3, "index out of range");
    for (int i = init;; i++) {
        lua_rawgeti(L, 1, i);
        if (lua_isnil(L, -1)) {
            lua_pop(L, 1);
            break;
        }
        // __eq counts: a search for an equal but distinct object finds it
        if (lua_equal(L, -1, 2)) {
            lua_pushinteger(L, i);
            return 1;
        }
        lua_pop(L, 1);
    }
    lua_pushnil(L);
    return 1;
}

static int tclear(lua_State* L) {
    Table* t = checktable(L, 1);
    checkwritable(L, t);
    luaH_clear(t);
    return 0;
}

static int tfreeze(lua_State* L) {
    Table* t = checktable(L, 1);
    luaL_argcheck(L, !(t->readonly & kTableFrozen), 1, "table is already frozen");
    luaL_argcheck(L, !luaL_getmetafield(L, 1, "__metatable"), 1, "table has a protected metatable");
    t->readonly |= kTableFrozen;
    lua_pushvalue(L, 1);
    return 1;
}

static int tisfrozen(lua_State* L) {
    Table* t = checktable(L, 1);
    lua_pushboolean(L, t->readonly & kTableFrozen);
    return 1;
}

static int tclone(lua_State* L) {
    checktable(L, 1);
    luaL_argcheck(L, !luaL_getmetafield(L, 1, "__metatable"), 1, "table has a protected metatable");
    lua_clonetable(L, 1);
    hvalue(L->top - 1)->readonly = 0;
    return 1;
}

static int tmaxn(lua_State* L) {
    Table* t = checktable(L, 1);
    double max = 0;
    TValue key, val;
    for (int i = luaH_nextindex(t, 0, &key, &val); i >= 0; i = luaH_nextindex(t, i, &key, &val)) {
        if (ttisnumber(&key) && nvalue(&key) > max) max = nvalue(&key);
    }
    lua_pushnumber(L, max);
    return 1;
}

static int tforeach(lua_State* L) {
    checktable(L, 1);
    luaL_checktype(L, 2, LUA_TFUNCTION);
    lua_pushnil(L);
    while (lua_next(L, 1)) {
        lua_pushvalue(L, 2);
        lua_pushvalue(L, -3);
        lua_pushvalue(L, -3);
        lua_call(L, 2, 1);
        if (!lua_isnil(L, -1)) return 1;
        lua_pop(L, 2);
    }
    return 0;
}

static int tforeachi(lua_State* L) {
    checktable(L, 1);
    luaL_checktype(L, 2, LUA_TFUNCTION);
    int n = lua_objlen(L, 1);
    for (int i = 1; i <= n; i++) {
        lua_pushvalue(L, 2);
        lua_pushinteger(L, i);
        lua_rawgeti(L, 1, i);
        lua_call(L, 2, 1);
        if (!lua_isnil(L, -1)) return 1;
        lua_pop(L, 1);
    }
    return 0;
}

static int tgetn(lua_State* L) {
    checktable(L, 1);
    lua_pushinteger(L, lua_objlen(L, 1));
    return 1;
}

// ---------------------------------------------------------------------------------------------
// sort: introsort-like quicksort with median of three, on the array part when possible

struct SortContext {
    lua_State* L;
    Table* t;
    bool hasComparator;
    int n;
};

static bool sortLess(SortContext& c, const TValue* a, const TValue* b) {
    lua_State* L = c.L;
    if (!c.hasComparator) {
        if (ttisnumber(a) && ttisnumber(b)) return nvalue(a) < nvalue(b);
        if (ttisstring(a) && ttisstring(b)) {
            TString* sa = tsvalue(a);
            TString* sb = tsvalue(b);
            size_t la = sa->len, lb = sb->len;
            int r = memcmp(getstr(sa), getstr(sb), la < lb ? la : lb);
            return r < 0 || (r == 0 && la < lb);
        }
        return luaV_lessthan(L, a, b);
    }
    TValue av = *a, bv = *b;
    // where the operands sit in the array (the pivot is a copy outside it)
    ptrdiff_t ia = a >= c.t->array && a < c.t->array + c.n ? a - c.t->array : -1;
    ptrdiff_t ib = b >= c.t->array && b < c.t->array + c.n ? b - c.t->array : -1;
    lua_pushvalue(L, 2);
    setobj(L, L->top, &av);
    setobj(L, L->top + 1, &bv);
    L->top += 2;
    lua_call(L, 2, 1);
    bool r = lua_toboolean(L, -1);
    lua_pop(L, 1);
    // a comparator that changes the table (its size or the values compared) is no order
    if (c.t->sizearray < c.n || (ia >= 0 && !luaO_rawequalObj(&c.t->array[ia], &av)) ||
        (ib >= 0 && !luaO_rawequalObj(&c.t->array[ib], &bv)))
        luaL_error(L, "invalid order function for sorting");
    return r;
}

static void sortRange(SortContext& c, int lo, int hi, int depth) {
    lua_State* L = c.L;
    Table* t = c.t;
    while (hi - lo > 0) {
        if (t->sizearray < hi + 1) luaL_error(L, "invalid order function for sorting");
        TValue* a = t->array;
        if (hi - lo < 8 || depth <= 0) {
            // insertion sort (also the fallback when partitions are bad)
            for (int i = lo + 1; i <= hi; i++) {
                for (int j = i; j > lo; j--) {
                    a = t->array;
                    if (t->sizearray < hi + 1) luaL_error(L, "invalid order function for sorting");
                    if (!sortLess(c, &a[j], &a[j - 1])) break;
                    a = t->array;
                    TValue tmp = a[j];
                    a[j] = a[j - 1];
                    a[j - 1] = tmp;
                }
            }
            if (depth <= 0 && hi - lo >= 8) {
                // heap-free fallback keeps correctness; worst case quadratic is bounded by depth
            }
            return;
        }
        int mid = lo + (hi - lo) / 2;
        if (sortLess(c, &t->array[mid], &t->array[lo])) std::swap(t->array[mid], t->array[lo]);
        if (sortLess(c, &t->array[hi], &t->array[mid])) {
            std::swap(t->array[hi], t->array[mid]);
            if (sortLess(c, &t->array[mid], &t->array[lo])) std::swap(t->array[mid], t->array[lo]);
        }
        TValue pivot = t->array[mid];
        std::swap(t->array[mid], t->array[hi - 1]);
        int i = lo, j = hi - 1;
        for (;;) {
            for (;;) {
                if (++i > hi - 1) luaL_error(L, "invalid order function for sorting");
                if (!sortLess(c, &t->array[i], &pivot)) break;
            }
            for (;;) {
                if (--j < lo) luaL_error(L, "invalid order function for sorting");
                if (!sortLess(c, &pivot, &t->array[j])) break;
            }
            if (j < i) break;
            std::swap(t->array[i], t->array[j]);
        }
        std::swap(t->array[hi - 1], t->array[i]);
        // recurse into the smaller part
        if (i - lo < hi - i) {
            sortRange(c, lo, i - 1, depth - 1);
            lo = i + 1;
        } else {
            sortRange(c, i + 1, hi, depth - 1);
            hi = i - 1;
        }
        depth--;
    }
}

static int tsort(lua_State* L) {
    Table* t = checktable(L, 1);
    checkwritable(L, t);
    // a bad comparator is an error even when there is nothing to sort
    if (!lua_isnoneornil(L, 2)) luaL_checktype(L, 2, LUA_TFUNCTION);
    int n = lua_objlen(L, 1);
    if (n > 1) {
        luaL_argcheck(L, n < INT32_MAX, 1, "array too big");
        lua_settop(L, 2);
        // move everything into the array part
        if (t->sizearray < n) luaH_resizearray(L, t, n);
        SortContext c{L, t, !lua_isnil(L, 2), n};
        int depth = 0;
        for (int m = n; m > 0; m >>= 1)
            depth += 2;
        sortRange(c, 0, n - 1, depth * 2);
    }
    return 0;
}

static const luaL_Reg tab_funcs[] = {
    {"concat", tconcat}, {"foreach", tforeach}, {"foreachi", tforeachi}, {"getn", tgetn},
    {"maxn", tmaxn},     {"insert", tinsert},   {"remove", tremove},     {"sort", tsort},
    {"pack", tpack},     {"unpack", tunpack},   {"move", tmove},         {"create", tcreate},
    {"find", tfind},     {"clear", tclear},     {"freeze", tfreeze},     {"isfrozen", tisfrozen},
    {"clone", tclone},   {NULL, NULL}};

int luaopen_table(lua_State* L) {
    luaL_register(L, LUA_TABLIBNAME, tab_funcs);
    return 1;
}
