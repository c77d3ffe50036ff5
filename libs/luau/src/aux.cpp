// The auxiliary library: argument checks, errors, metatables by name, string buffers,
// sandboxing.
#include <stdio.h>
#include <stdlib.h>

#include "core.hpp"

// Yields NULL at the base call level, when the call slot holds no function, or when a Lua function
// was compiled without a name. Callers must have a message that works without one.
static const char* currfuncname(lua_State* L) {
    CallInfo* ci = L->ci;
    if (ci == L->base_ci || !ttisfunction(ci->func)) return NULL;
    Closure* cl = clvalue(ci->func);
    if (cl->isC) return cl->c.debugname;
    return cl->l.p->debugname ? getstr(cl->l.p->debugname) : NULL;
}

// Does not return: luaL_error raises, so the second call is reached only when no function name is
// known.
void luaL_argerrorL(lua_State* L, int narg, const char* extramsg) {
    const char* fname = currfuncname(L);
    if (fname) luaL_error(L, "invalid argument #%d to '%s' (%s)", narg, fname, extramsg);
    luaL_error(L, "invalid argument #%d (%s)", narg, extramsg);
}

void luaL_typeerrorL(lua_State* L, int narg, const char* tname) {
    const char* fname = currfuncname(L);
    // Only positive positions inside the current frame count as present. With two arguments and
    // narg 3, base + 2 equals top, so obj is NULL and the error says "missing" instead of naming
    // an actual type.
    const TValue* obj = (narg > 0 && L->base + narg - 1 < L->top) ? L->base + narg - 1 : NULL;
    if (obj) {
        const char* actual = luaT_objtypename(L, obj);
        if (fname)
            luaL_error(L, "invalid argument #%d to '%s' (%s expected, got %s)", narg, fname, tname,
                       actual);
        luaL_error(L, "invalid argument #%d (%s expected, got %s)", narg, tname, actual);
    }
    if (fname) luaL_error(L, "missing argument #%d to '%s' (%s expected)", narg, fname, tname);
    luaL_error(L, "missing argument #%d (%s expected)", narg, tname);
}

static void tag_error(lua_State* L, int narg, int tag) {
    luaL_typeerror(L, narg, lua_typename(L, tag));
}

// Pushes exactly one string on both paths, empty when there is no line information, so luaL_errorL
// can concatenate two values without checking.
void luaL_where(lua_State* L, int level) {
    lua_Debug ar;
    if (lua_getinfo(L, level, "sl", &ar) && ar.currentline > 0) {
        lua_pushfstring(L, "%s:%d: ", ar.short_src, ar.currentline);
        return;
    }
    lua_pushliteral(L, "");
}

// Builds the message on the stack as position plus formatted text, joins the two and raises the
// result. It never returns, which is why va_end has to come before lua_error.
void luaL_errorL(lua_State* L, const char* fmt, ...) {
    va_list argp;
    va_start(argp, fmt);
    luaL_where(L, 1);
    lua_pushvfstring(L, fmt, argp);
    va_end(argp);
    lua_concat(L, 2);
    lua_error(L);
}

// Returns the position of the argument in lst, which must end with NULL: for {"a", "b", NULL} the
// string "b" gives 1. A NULL def makes the argument mandatory, and an unmatched name, def
// included, raises an error.
int luaL_checkoption(lua_State* L, int narg, const char* def, const char* const lst[]) {
    const char* name = def ? luaL_optstring(L, narg, def) : luaL_checkstring(L, narg);
    for (int i = 0; lst[i]; i++)
        if (strcmp(lst[i], name) == 0) return i;
    // The formatted text stays on the stack, which keeps msg valid while the error message is
    // being built from it.
    const char* msg = lua_pushfstring(L, "invalid option '%s'", name);
    luaL_argerrorL(L, narg, msg);
}

// Leaves one value on the stack either way: the one already registered under tname (returns 0) or
// a fresh table (returns 1). Callers fill in the fields only on 1.
int luaL_newmetatable(lua_State* L, const char* tname) {
    lua_getfield(L, LUA_REGISTRYINDEX, tname);
    if (!lua_isnil(L, -1)) return 0;
    lua_pop(L, 1);
    lua_newtable(L);
    // lua_setfield pops the value it stores, so a copy is pushed to leave the table for the
    // caller.
    lua_pushvalue(L, -1);
    lua_setfield(L, LUA_REGISTRYINDEX, tname);
    return 1;
}

// Accepts only full userdata whose metatable is the very table registered under tname; light
// userdata is turned away by the type check. Both values pushed for the comparison are popped
// again, so success leaves the stack as it was.
void* luaL_checkudata(lua_State* L, int ud, const char* tname) {
    void* p = lua_touserdata(L, ud);
    if (p != NULL && lua_type(L, ud) == LUA_TUSERDATA) {
        if (lua_getmetatable(L, ud)) {
            // An unregistered tname pushes nil here, which never equals a metatable, so the check
            // ends in the type error.
            lua_getfield(L, LUA_REGISTRYINDEX, tname);
            if (lua_rawequal(L, -1, -2)) {
                lua_pop(L, 2);
                return p;
            }
            lua_pop(L, 2);
        }
    }
    luaL_typeerrorL(L, ud, tname);
}

void luaL_checkstack(lua_State* L, int space, const char* mes) {
    if (!lua_checkstack(L, space)) {
        if (mes)
            luaL_error(L, "stack overflow (%s)", mes);
        else
            luaL_error(L, "stack overflow");
    }
}

void luaL_checktype(lua_State* L, int narg, int t) {
    if (lua_type(L, narg) != t) tag_error(L, narg, t);
}

// Only an absent argument fails; an explicit nil passes, since its type is LUA_TNIL and not
// LUA_TNONE.
void luaL_checkany(lua_State* L, int narg) {
    if (lua_type(L, narg) == LUA_TNONE) luaL_error(L, "missing argument #%d", narg);
}

// Numbers pass as well, because lua_tolstring converts them to strings in the stack slot itself.
// The argument may therefore have changed type afterwards.
const char* luaL_checklstring(lua_State* L, int narg, size_t* len) {
    const char* s = lua_tolstring(L, narg, len);
    if (!s) tag_error(L, narg, LUA_TSTRING);
    return s;
}

// For a missing or nil argument the result is def itself, with its strlen as the length, or 0 when
// def is NULL. A default with embedded zeros would be measured only up to the first one.
const char* luaL_optlstring(lua_State* L, int narg, const char* def, size_t* len) {
    if (lua_isnoneornil(L, narg)) {
        if (len) *len = def ? strlen(def) : 0;
        return def;
    }
    return luaL_checklstring(L, narg, len);
}

double luaL_checknumber(lua_State* L, int narg) {
    int isnum;
    // The flag is needed because the returned number alone cannot tell a failed conversion from a
    // genuine 0.
    double d = lua_tonumberx(L, narg, &isnum);
    if (!isnum) tag_error(L, narg, LUA_TNUMBER);
    return d;
}

double luaL_optnumber(lua_State* L, int narg, double def) {
    return luaL_opt(L, luaL_checknumber, narg, def);
}

// Strict: nil, numbers and strings raise an error and are not judged by truthiness.
int luaL_checkboolean(lua_State* L, int narg) {
    if (!lua_isboolean(L, narg)) tag_error(L, narg, LUA_TBOOLEAN);
    return lua_toboolean(L, narg);
}

int luaL_optboolean(lua_State* L, int narg, int def) {
    return luaL_opt(L, luaL_checkboolean, narg, def);
}

int luaL_checkinteger(lua_State* L, int narg) {
    int isnum;
    int d = lua_tointegerx(L, narg, &isnum);
    if (!isnum) tag_error(L, narg, LUA_TNUMBER);
    return d;
}

int luaL_optinteger(lua_State* L, int narg, int def) {
    return luaL_opt(L, luaL_checkinteger, narg, def);
}

unsigned luaL_checkunsigned(lua_State* L, int narg) {
    int isnum;
    unsigned d = lua_tounsignedx(L, narg, &isnum);
    if (!isnum) tag_error(L, narg, LUA_TNUMBER);
    return d;
}

unsigned luaL_optunsigned(lua_State* L, int narg, unsigned def) {
    return luaL_opt(L, luaL_checkunsigned, narg, def);
}

const float* luaL_checkvector(lua_State* L, int narg) {
    const float* v = lua_tovector(L, narg);
    if (!v) tag_error(L, narg, LUA_TVECTOR);
    return v;
}

const float* luaL_optvector(lua_State* L, int narg, const float* def) {
    return luaL_opt(L, luaL_checkvector, narg, def);
}

void* luaL_checkbuffer(lua_State* L, int narg, size_t* len) {
    void* b = lua_tobuffer(L, narg, len);
    if (!b) tag_error(L, narg, LUA_TBUFFER);
    return b;
}

// Returns the type of the metatable field. On LUA_TNIL nothing is left on the stack; otherwise
// just the field's value is, so callers must pop only in that case.
int luaL_getmetafield(lua_State* L, int obj, const char* event) {
    if (!lua_getmetatable(L, obj)) return LUA_TNIL;
    lua_pushstring(L, event);
    int tt = lua_rawget(L, -2);
    if (tt == LUA_TNIL) {
        lua_pop(L, 2);
    } else {
        lua_remove(L, -2);
    }
    return tt;
}

int luaL_callmeta(lua_State* L, int obj, const char* event) {
    // The lookup below pushes a value, which would make a relative index such as -1 point at the
    // wrong slot.
    obj = lua_absindex(L, obj);
    if (luaL_getmetafield(L, obj, event) == LUA_TNIL) return 0;
    lua_pushvalue(L, obj);
    lua_call(L, 1, 1);
    return 1;
}

// With a libname, fills the global table of that name, creating it if the global is not a table,
// and leaves it on the stack. With NULL, the functions go into the table the caller has on top.
// The list ends at the entry whose name is NULL.
void luaL_register(lua_State* L, const char* libname, const luaL_Reg* l) {
    if (libname) {
        lua_getfield(L, LUA_GLOBALSINDEX, libname);
        if (!lua_istable(L, -1)) {
            lua_pop(L, 1);
            int size = 0;
            for (const luaL_Reg* r = l; r->name; r++)
                size++;
            lua_createtable(L, 0, size);
            lua_pushvalue(L, -1);
            lua_setfield(L, LUA_GLOBALSINDEX, libname);
        }
    }
    for (; l->name; l++) {
        lua_pushcfunction(L, l->func, l->name);
        lua_setfield(L, -2, l->name);
    }
}

// Walks a dotted path from the table at idx, creating missing tables. Returns 0 with the last
// table pushed, or 1 with nothing pushed when a non-table value blocks the path. For "a.b", the
// first round finds or creates "a", the second "b" inside it.
int luaL_findtable(lua_State* L, int idx, const char* fname, int szhint) {
    lua_pushvalue(L, idx);
    const char* e;
    do {
        e = strchr(fname, '.');
        if (!e) e = fname + strlen(fname);
        lua_pushlstring(L, fname, size_t(e - fname));
        lua_rawget(L, -2);
        if (lua_isnil(L, -1)) {
            lua_pop(L, 1);
            // An intermediate table is sized for the one child about to be added; szhint applies
            // to the last table only.
            lua_createtable(L, 0, (*e == '.' ? 1 : szhint));
            lua_pushlstring(L, fname, size_t(e - fname));
            lua_pushvalue(L, -2);
            lua_settable(L, -4);
        } else if (!lua_istable(L, -1)) {
            lua_pop(L, 2);
            return 1;
        }
        // Drops the parent, so each round starts with just the current table on top.
        lua_remove(L, -2);
        // On the last round this steps past the terminator, but the loop condition tests e, so
        // fname is not read again.
        fname = e + 1;
    } while (*e == '.');
    return 0;
}

// Index 0, positions outside the frame, and the registry index or anything below it give "no
// value".
const char* luaL_typename(lua_State* L, int idx) {
    const TValue* obj = (idx > 0 && L->base + idx - 1 < L->top) ? L->base + idx - 1
                        : (idx < 0 && idx > LUA_REGISTRYINDEX && L->top + idx >= L->base)
                            ? L->top + idx
                            : NULL;
    return obj ? luaT_objtypename(L, obj) : "no value";
}

// Pushes the text and returns a pointer into that string, so the caller must keep it on the stack
// while using the pointer. A `__tostring` metamethod takes precedence over the built-in formats.
// Without one, luaL_callmeta pushes nothing, so a relative idx still names the same value in the
// switch.
const char* luaL_tolstring(lua_State* L, int idx, size_t* len) {
    if (luaL_callmeta(L, idx, "__tostring")) {
        if (!lua_isstring(L, -1)) luaL_error(L, "'__tostring' must return a string");
        return lua_tolstring(L, -1, len);
    }
    switch (lua_type(L, idx)) {
        case LUA_TNIL:
            lua_pushliteral(L, "nil");
            break;
        case LUA_TBOOLEAN:
            lua_pushstring(L, lua_toboolean(L, idx) ? "true" : "false");
            break;
        case LUA_TNUMBER: {
            char s[64];
            int n = luai_num2str(s, lua_tonumber(L, idx));
            lua_pushlstring(L, s, size_t(n));
            break;
        }
        case LUA_TSTRING:
            lua_pushvalue(L, idx);
            break;
        case LUA_TINTEGER: {
            char s[32];
            snprintf(s, sizeof s, "%lld", (long long)lua_toint64x(L, idx, NULL));
            lua_pushstring(L, s);
            break;
        }
        case LUA_TVECTOR: {
            const float* v = lua_tovector(L, idx);
            char a[64], b[64], c[64];
            float z;
            memcpy(&z, v + 2, 4);
            luai_float2str(a, v[0]);
            luai_float2str(b, v[1]);
            luai_float2str(c, z);
            lua_pushfstring(L, "%s, %s, %s", a, b, c);
            break;
        }
        default: {
            const void* ptr = lua_topointer(L, idx);
            int t = lua_type(L, idx);
            const char* tname = luaL_typename(L, idx);
            // Userdata print the name luaL_typename finds for the object, while other types print
            // the plain name of their type tag.
            if (t == LUA_TUSERDATA || t == LUA_TLIGHTUSERDATA) {
                lua_pushfstring(L, "%s: %p", tname, ptr);
            } else {
                lua_pushfstring(L, "%s: %p", lua_typename(L, t), ptr);
            }
            break;
        }
    }
    return lua_tolstring(L, -1, len);
}

lua_State* luaL_newstate(void) {
    return lua_newstate(NULL, NULL);
}

// ---------------------------------------------------------------------------------------------
// String buffer: starts in the inline storage and moves to a userdata-free heap string held on
// the stack as a buffer object.

static size_t bufsize(luaL_Strbuf* B) {
    // storage is declared as a TString pointer but holds a Buffer, hence the casts here and in
    // bufdata. NULL means the text is still in the inline array.
    return B->storage ? ((Buffer*)B->storage)->len : LUA_BUFFERSIZE;
}

static char* bufdata(luaL_Strbuf* B) {
    return B->storage ? ((Buffer*)B->storage)->data : B->buffer;
}

// The free space is always the range from p to end. Both point into B itself at first, so B must
// not be copied or moved while in use.
void luaL_buffinit(lua_State* L, luaL_Strbuf* B) {
    B->p = B->buffer;
    B->end = B->buffer + LUA_BUFFERSIZE;
    B->L = L;
    B->storage = NULL;
}

// Write through the returned pointer, then finish with luaL_pushresultsize and the number of bytes
// actually written.
char* luaL_buffinitsize(lua_State* L, luaL_Strbuf* B, size_t size) {
    luaL_buffinit(L, B);
    return luaL_prepbuffsize(B, size);
}

// Guarantees size free bytes at p without advancing p. Growth replaces the storage, so pointers
// obtained earlier become stale. Once storage exists it must be on top of the stack when this is
// called.
char* luaL_prepbuffsize(luaL_Strbuf* B, size_t size) {
    if (size_t(B->end - B->p) >= size) return B->p;
    lua_State* L = B->L;
    size_t used = size_t(B->p - bufdata(B));
    size_t cap = bufsize(B);
    size_t need = used + size;
    if (need > (size_t(1) << 30)) luaL_error(L, "buffer too large");
    // Doubling keeps repeated small additions cheap, and a large request overrides it. With
    // capacity 512 and 500 bytes used, 20 more gives 1024, while 600 more needs 1100 and gets
    // exactly that.
    size_t ncap = cap * 2;
    if (ncap < need) ncap = need;
    // the new storage is a buffer object on the stack
    luaC_checkGC(L);
    Buffer* nb = luaB_newbuffer(L, ncap, false);
    // The old storage is still in its stack slot here, so its bytes can be read. The new buffer is
    // not on the stack yet, so nothing that could run the collector belongs between its creation
    // and the slot assignment.
    memcpy(nb->data, bufdata(B), used);
    if (B->storage) {
        // replace the old storage slot (stays at the same stack position)
        setbufvalue(L, L->top - 1, nb);
    } else {
        // The first growth adds one stack value that remains until luaL_pushresult, so callers
        // using relative indexes must allow for it.
        setbufvalue(L, L->top, nb);
        L->top++;
    }
    B->storage = (TString*)nb;
    B->p = nb->data + used;
    B->end = nb->data + ncap;
    return B->p;
}

void luaL_addlstring(luaL_Strbuf* B, const char* s, size_t l) {
    if (size_t(B->end - B->p) < l) {
        // s may live inside the storage being replaced
        if (s >= bufdata(B) && s < B->end) {
            // The offset has to be taken before growing, as bufdata changes. It stays valid
            // because the used bytes are copied to the same positions in the new storage.
            size_t off = size_t(s - bufdata(B));
            luaL_prepbuffsize(B, l);
            s = bufdata(B) + off;
        } else {
            luaL_prepbuffsize(B, l);
        }
    }
    memcpy(B->p, s, l);
    B->p += l;
}

// Appends the value on top of the stack and pops it. Any storage must lie directly beneath that
// value.
void luaL_addvalue(luaL_Strbuf* B) {
    lua_State* L = B->L;
    size_t vl;
    const char* s = lua_tolstring(L, -1, &vl);
    if (!s) luaL_error(L, "cannot add a non-string value to a buffer");
    if (size_t(B->end - B->p) < vl) {
        // the value is on top; the storage (if any) below it
        lua_pushvalue(L, -1);  // keep a copy
        TValue v = *(L->top - 1);
        L->top -= 2;
        luaL_prepbuffsize(B, vl);
        setobj(L, L->top, &v);
        L->top++;
        s = lua_tolstring(L, -1, &vl);
    }
    memcpy(B->p, s, vl);
    B->p += vl;
    lua_pop(L, 1);
}

// Leaves the finished string as the single value the buffer contributes to the stack: it
// overwrites the storage slot if there is one and is pushed otherwise. Storage must be on top at
// this point.
void luaL_pushresult(luaL_Strbuf* B) {
    lua_State* L = B->L;
    size_t len = size_t(B->p - bufdata(B));
    if (B->storage) {
        TString* ts = luaS_newlstr(L, bufdata(B), len);
        setsvalue(L, L->top - 1, ts);  // replace the storage
    } else {
        lua_pushlstring(L, B->buffer, len);
    }
}

// Counts bytes the caller wrote directly at p, so size must not exceed what was reserved.
void luaL_pushresultsize(luaL_Strbuf* B, size_t size) {
    B->p += size;
    luaL_pushresult(B);
}

// ---------------------------------------------------------------------------------------------
// Sandboxing

void luaL_sandbox(lua_State* L) {
    // every library table reachable from the globals becomes read-only
    lua_pushnil(L);
    // Goes one level deep: tables held directly by globals are marked, tables nested inside them
    // are not. Popping just the value leaves the key that lua_next needs to continue, and setting
    // the flag adds no keys, so the traversal stays valid.
    while (lua_next(L, LUA_GLOBALSINDEX) != 0) {
        if (lua_istable(L, -1)) lua_setreadonly(L, -1, 1);
        lua_pop(L, 1);
    }
    // the string metatable too
    lua_pushliteral(L, "");
    // All strings share one metatable, so any string will do to reach it. lua_getmetatable pushes
    // only on success, hence the different pop counts.
    if (lua_getmetatable(L, -1)) {
        lua_setreadonly(L, -1, 1);
        lua_pop(L, 2);
    } else {
        lua_pop(L, 1);
    }
    // Libraries must be registered before this point, since luaL_register stores new tables in the
    // globals and a read-only table rejects writes.
    lua_setreadonly(L, LUA_GLOBALSINDEX, 1);
    lua_setsafeenv(L, LUA_GLOBALSINDEX, 1);
}

// Meant to run on a thread whose globals luaL_sandbox has already locked. Writes then land in the
// thread's own table, and the stack ends up balanced.
void luaL_sandboxthread(lua_State* L) {
    // new globals whose reads fall through to the shared, read-only ones
    lua_createtable(L, 0, 0);
    lua_createtable(L, 0, 1);
    // Must happen before lua_replace, while the pseudo-index still names the shared table;
    // afterwards `__index` would point the new globals at themselves.
    lua_pushvalue(L, LUA_GLOBALSINDEX);
    lua_setfield(L, -2, "__index");
    // Locks the metatable so that scripts reaching it cannot redirect `__index`.
    lua_setreadonly(L, -1, 1);
    lua_setmetatable(L, -2);
    lua_replace(L, LUA_GLOBALSINDEX);
    lua_setsafeenv(L, LUA_GLOBALSINDEX, 1);
}

// A library loop that may run long calls the host's interrupt now and then. The thread cannot be
// suspended inside the library call, so the interrupt runs as below a C-call boundary: a break
// there is the catchable "attempt to break across a C-call boundary" error, and an error raised
// by the interrupt unwinds out of the library call.
void luaI_libinterrupt(lua_State* L) {
    lua_Callbacks* cb = lua_callbacks(L);
    if (!cb->interrupt) return;
    // Using a destructor restores nny even when the interrupt raises an error that unwinds through
    // here; a plain decrement after the call would be skipped and leave the thread unable to
    // yield.
    struct NonYieldable {
        lua_State* L;
        explicit NonYieldable(lua_State* s) : L(s) { L->nny++; }
        ~NonYieldable() { L->nny--; }
    } scope(L);
    cb->interrupt(L, -1);
}
