// The embedding API of our Luau implementation.
//
// A host drives the VM through a stack of values, as in Lua: functions push values, read
// values at stack indices (1 is the bottom, -1 the top) and call functions. The VM's own
// structures are never visible here. Errors raised inside the VM unwind to the nearest
// protected call (lua_pcall, lua_resume); lua_error and luaL_error never return.
//
// Everything is C-compatible; the implementation is C++ and unwinds with C++ exceptions, so
// host C functions written in C++ get their destructors run when an error passes through.
#pragma once

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// ---------------------------------------------------------------------------------------------
// Constants

#define LUA_MULTRET (-1)

// Pseudo-indices.
#define LUA_REGISTRYINDEX (-10000)
#define LUA_ENVIRONINDEX (-10001)
#define LUA_GLOBALSINDEX (-10002)
#define lua_upvalueindex(i) (LUA_GLOBALSINDEX - (i))
#define lua_ispseudo(i) ((i) <= LUA_REGISTRYINDEX)

// Status codes of calls, loads and resumes.
enum lua_Status {
    LUA_OK = 0,
    LUA_YIELD = 1,
    LUA_ERRRUN = 2,
    LUA_ERRSYNTAX = 3,
    LUA_ERRMEM = 4,
    LUA_ERRERR = 5,  // error while running the error handler
    LUA_BREAK = 6,   // lua_break stopped a host-resumed coroutine
};

// Coroutine status as seen by lua_costatus.
enum lua_CoStatus {
    LUA_CORUN = 0,  // running
    LUA_COSUS = 1,  // suspended
    LUA_CONOR = 2,  // normal: it resumed another coroutine
    LUA_COFIN = 3,  // finished
    LUA_COERR = 4,  // finished with an error
};

// Value types; the order is fixed.
enum lua_Type {
    LUA_TNONE = -1,
    LUA_TNIL = 0,
    LUA_TBOOLEAN = 1,
    LUA_TLIGHTUSERDATA = 2,
    LUA_TNUMBER = 3,
    LUA_TINTEGER = 4,  // 64-bit integer value type
    LUA_TVECTOR = 5,
    LUA_TSTRING = 6,
    LUA_TTABLE = 7,
    LUA_TFUNCTION = 8,
    LUA_TUSERDATA = 9,
    LUA_TTHREAD = 10,
    LUA_TBUFFER = 11,
};

#define LUA_MINSTACK 20
#define LUA_UTAG_LIMIT 128   // userdata tags 0..127
#define LUA_LUTAG_LIMIT 128  // light userdata tags 0..127
#define LUA_MEMORY_CATEGORIES 256
#define LUA_IDSIZE 256
#define LUA_NOREF (-1)
#define LUA_REFNIL 0

typedef struct lua_State lua_State;

typedef int (*lua_CFunction)(lua_State* L);
typedef int (*lua_Continuation)(lua_State* L, int status);
// realloc-style allocator: nsize 0 frees and returns NULL; a NULL result for nsize > 0 raises a
// memory error inside the VM.
typedef void* (*lua_Alloc)(void* ud, void* ptr, size_t osize, size_t nsize);
typedef void (*lua_Destructor)(lua_State* L, void* userdata);

// ---------------------------------------------------------------------------------------------
// State

lua_State* lua_newstate(lua_Alloc f, void* ud);
void lua_close(lua_State* L);
lua_State* lua_newthread(lua_State* L);  // pushes the new thread
lua_State* lua_mainthread(lua_State* L);
void lua_resetthread(lua_State* L);  // back to a fresh, empty, resumable state
int lua_isthreadreset(lua_State* L);

// Optional cap on the bytes a state may hold; 0 means no cap. Allocation past it is a memory error.
void lua_setmemorylimit(lua_State* L, size_t bytes);

// ---------------------------------------------------------------------------------------------
// Stack

int lua_absindex(lua_State* L, int idx);
int lua_gettop(lua_State* L);
void lua_settop(lua_State* L, int idx);
void lua_pushvalue(lua_State* L, int idx);
void lua_remove(lua_State* L, int idx);
void lua_insert(lua_State* L, int idx);
void lua_replace(lua_State* L, int idx);
int lua_checkstack(lua_State* L, int sz);
void lua_rawcheckstack(lua_State* L, int sz);
void lua_xmove(lua_State* from, lua_State* to, int n);
void lua_xpush(lua_State* from, lua_State* to, int idx);

// ---------------------------------------------------------------------------------------------
// Reading values

int lua_isnumber(lua_State* L, int idx);  // numbers and numeric strings
int lua_isstring(lua_State* L, int idx);  // strings and numbers
int lua_iscfunction(lua_State* L, int idx);
int lua_isLfunction(lua_State* L, int idx);
int lua_isuserdata(lua_State* L, int idx);
int lua_type(lua_State* L, int idx);
const char* lua_typename(lua_State* L, int tp);

int lua_equal(lua_State* L, int idx1, int idx2);
int lua_rawequal(lua_State* L, int idx1, int idx2);
int lua_lessthan(lua_State* L, int idx1, int idx2);

double lua_tonumberx(lua_State* L, int idx, int* isnum);
int lua_tointegerx(lua_State* L, int idx, int* isnum);
unsigned lua_tounsignedx(lua_State* L, int idx, int* isnum);
int64_t lua_toint64x(lua_State* L, int idx, int* isint);  // the integer value type
const float* lua_tovector(lua_State* L, int idx);         // x, y, z or NULL
int lua_toboolean(lua_State* L, int idx);
const char* lua_tolstring(lua_State* L, int idx, size_t* len);  // converts a number in place
const char* lua_tostringatom(lua_State* L, int idx, int* atom);
const char* lua_namecallatom(lua_State* L, int* atom);  // method name inside __namecall
int lua_objlen(lua_State* L, int idx);
lua_CFunction lua_tocfunction(lua_State* L, int idx);
void* lua_tolightuserdata(lua_State* L, int idx);
void* lua_tolightuserdatatagged(lua_State* L, int idx, int tag);
void* lua_touserdata(lua_State* L, int idx);
void* lua_touserdatatagged(lua_State* L, int idx, int tag);
int lua_userdatatag(lua_State* L, int idx);
int lua_lightuserdatatag(lua_State* L, int idx);
lua_State* lua_tothread(lua_State* L, int idx);
void* lua_tobuffer(lua_State* L, int idx, size_t* len);
const void* lua_topointer(lua_State* L, int idx);

// ---------------------------------------------------------------------------------------------
// Pushing values

void lua_pushnil(lua_State* L);
void lua_pushnumber(lua_State* L, double n);
void lua_pushinteger(lua_State* L, int n);  // pushes a number (type LUA_TNUMBER)
void lua_pushunsigned(lua_State* L, unsigned n);
void lua_pushint64(lua_State* L, int64_t n);  // pushes the integer value type
void lua_pushvector(lua_State* L, float x, float y, float z);
void lua_pushlstring(lua_State* L, const char* s, size_t l);
void lua_pushstring(lua_State* L, const char* s);  // NULL pushes nil
const char* lua_pushvfstring(lua_State* L, const char* fmt, va_list argp);
const char* lua_pushfstringL(lua_State* L, const char* fmt, ...);
void lua_pushcclosurek(lua_State* L, lua_CFunction fn, const char* debugname, int nup,
                       lua_Continuation cont);
void lua_pushboolean(lua_State* L, int b);
int lua_pushthread(lua_State* L);  // returns 1 when L is the main thread
void lua_pushlightuserdatatagged(lua_State* L, void* p, int tag);
void* lua_newuserdatatagged(lua_State* L, size_t sz, int tag);
void* lua_newuserdatadtor(lua_State* L, size_t sz, void (*dtor)(void*));
void* lua_newbuffer(lua_State* L, size_t sz);
// Destructor run when a userdata with this tag (0..LUA_UTAG_LIMIT-1) is collected or the state
// closes; NULL removes it.
void lua_setuserdatadtor(lua_State* L, int tag, lua_Destructor dtor);
lua_Destructor lua_getuserdatadtor(lua_State* L, int tag);

#define lua_pushfstring lua_pushfstringL
#define lua_pushcfunction(L, fn, debugname) lua_pushcclosurek(L, fn, debugname, 0, NULL)
#define lua_pushcclosure(L, fn, debugname, nup) lua_pushcclosurek(L, fn, debugname, nup, NULL)
#define lua_pushlightuserdata(L, p) lua_pushlightuserdatatagged(L, p, 0)
#define lua_newuserdata(L, s) lua_newuserdatatagged(L, s, 0)
#define lua_pushliteral(L, s) lua_pushlstring(L, "" s, (sizeof(s) / sizeof(char)) - 1)

// ---------------------------------------------------------------------------------------------
// Tables and fields

int lua_gettable(lua_State* L, int idx);  // the get* functions return the type pushed
int lua_getfield(lua_State* L, int idx, const char* k);
int lua_rawgetfield(lua_State* L, int idx, const char* k);
int lua_rawget(lua_State* L, int idx);
int lua_rawgeti(lua_State* L, int idx, int n);
void lua_createtable(lua_State* L, int narr, int nrec);
void lua_setreadonly(lua_State* L, int idx, int enabled);
int lua_getreadonly(lua_State* L, int idx);
// A watched table reports each write to the watchedwrite callback (see lua_Callbacks).
void lua_setwatched(lua_State* L, int idx, int enabled);
int lua_getwatched(lua_State* L, int idx);
void lua_setsafeenv(lua_State* L, int idx, int enabled);
int lua_getmetatable(lua_State* L, int objindex);
void lua_getfenv(lua_State* L, int idx);

void lua_settable(lua_State* L, int idx);
void lua_setfield(lua_State* L, int idx, const char* k);
void lua_rawsetfield(lua_State* L, int idx, const char* k);
void lua_rawset(lua_State* L, int idx);
void lua_rawseti(lua_State* L, int idx, int n);
int lua_setmetatable(lua_State* L, int objindex);
int lua_setfenv(lua_State* L, int idx);

int lua_next(lua_State* L, int idx);
int lua_rawiter(lua_State* L, int idx, int iter);  // iter from 0; returns the next iter or -1
void lua_concat(lua_State* L, int n);
void lua_cleartable(lua_State* L, int idx);
void lua_clonetable(lua_State* L, int idx);
// Pushes a new closure of the Luau function at idx: the same prototype (no copy of its code),
// upvalues and environment. Raises an error for anything but a Luau function.
void lua_clonefunction(lua_State* L, int idx);

#define lua_newtable(L) lua_createtable(L, 0, 0)
#define lua_setglobal(L, s) lua_setfield(L, LUA_GLOBALSINDEX, (s))
#define lua_getglobal(L, s) lua_getfield(L, LUA_GLOBALSINDEX, (s))

// ---------------------------------------------------------------------------------------------
// Compile and load. luau_compile returns a malloc'd buffer (free it with free()); a first byte of
// 0 marks a compile error, followed by the message ":<line>: <text>".

typedef struct lua_CompileOptions {
    int optimizationLevel;  // 0, 1 (default) or 2
    int debugLevel;         // 0 none, 1 (default) lines and local names, 2 full
    int typeInfoLevel;      // accepted, unused
    int coverageLevel;      // 0 none, 1 statements, 2 statements and expressions
    const char* vectorLib;
    const char* vectorCtor;
    const char* vectorType;
    const char* const* mutableGlobals;  // NULL-terminated; accepted
    const char* const* userdataTypes;
    const char* const* librariesWithKnownMembers;
    void* libraryMemberTypeCb;
    void* libraryMemberConstantCb;
    const char* const* disabledBuiltins;  // NULL-terminated; accepted
} lua_CompileOptions;

char* luau_compile(const char* source, size_t size, lua_CompileOptions* options, size_t* outsize);
// Leaves the loaded function (status 0) or the error message (non-zero) on the stack. env: 0 for
// the globals, otherwise the stack index of a table to use as the function's environment.
int luau_load(lua_State* L, const char* chunkname, const char* data, size_t size, int env);

// ---------------------------------------------------------------------------------------------
// Calls, errors, coroutines

void lua_call(lua_State* L, int nargs, int nresults);
int lua_pcall(lua_State* L, int nargs, int nresults, int errfunc);
int lua_cpcall(lua_State* L, lua_CFunction func, void* ud);

int lua_yield(lua_State* L, int nresults);  // use as `return lua_yield(L, n);`
int lua_break(lua_State* L);                // use from an interrupt or debug callback
int lua_resume(lua_State* L, lua_State* from, int narg);
int lua_resumeerror(lua_State* L, lua_State* from);  // resume raising the value on top
int lua_status(lua_State* L);
int lua_isyieldable(lua_State* L);
void* lua_getthreaddata(lua_State* L);
void lua_setthreaddata(lua_State* L, void* data);
int lua_costatus(lua_State* L, lua_State* co);

[[noreturn]] void lua_error(lua_State* L);  // raises the value on top unchanged

// ---------------------------------------------------------------------------------------------
// Garbage collector and memory

enum lua_GCOp {
    LUA_GCSTOP = 0,
    LUA_GCRESTART = 1,
    LUA_GCCOLLECT = 2,
    LUA_GCCOUNT = 3,   // kilobytes in use
    LUA_GCCOUNTB = 4,  // remainder bytes of the kilobyte count
    LUA_GCISRUNNING = 5,
    LUA_GCSTEP = 6,  // data: kilobytes of work; returns 1 when a cycle ended
    LUA_GCSETGOAL = 7,
    LUA_GCSETSTEPMUL = 8,
    LUA_GCSETSTEPSIZE = 9,
};

int lua_gc(lua_State* L, int what, int data);
double lua_clock(void);                          // seconds on a monotonic clock
void lua_setmemcat(lua_State* L, int category);  // category for allocations made by L from now on
size_t lua_totalbytes(lua_State* L, int category);  // category < 0: all categories

// ---------------------------------------------------------------------------------------------
// Registry references. lua_ref leaves the value on the stack; nil gives LUA_REFNIL (0).

int lua_ref(lua_State* L, int idx);
void lua_unref(lua_State* L, int ref);
#define lua_getref(L, ref) lua_rawgeti(L, LUA_REGISTRYINDEX, (ref))

// ---------------------------------------------------------------------------------------------
// Debug interface

typedef struct lua_Debug {
    const char* name;       // n
    const char* what;       // s: "Lua", "C", "main", "tail"
    const char* source;     // s
    const char* short_src;  // s
    int linedefined;        // s
    int currentline;        // l
    unsigned char nupvals;  // a
    unsigned char nparams;  // a
    char isvararg;          // a
    void* userdata;         // only valid in lua_Callbacks::debugstep / debugbreak
    char ssbuf[LUA_IDSIZE];
} lua_Debug;

typedef void (*lua_Hook)(lua_State* L, lua_Debug* ar);
typedef void (*lua_Coverage)(void* context, const char* function, int linedefined, int depth,
                             const int* hits, size_t size);

int lua_stackdepth(lua_State* L);
// level >= 0 is a call level (0 the running function); level < 0 is the function at that stack
// index. what: "s" source, "l" line, "n" name, "a" arity, "f" pushes the function. Returns 0 when
// the level does not exist.
int lua_getinfo(lua_State* L, int level, const char* what, lua_Debug* ar);
int lua_getargument(lua_State* L, int level, int n);
const char* lua_getlocal(lua_State* L, int level, int n);
const char* lua_setlocal(lua_State* L, int level, int n);
const char* lua_getupvalue(lua_State* L, int funcindex, int n);
const char* lua_setupvalue(lua_State* L, int funcindex, int n);
void lua_singlestep(lua_State* L, int enabled);
// Returns the line the breakpoint was put on (the nearest following line with code, nested
// functions included) or -1.
int lua_breakpoint(lua_State* L, int funcindex, int line, int enabled);
void lua_getcoverage(lua_State* L, int funcindex, void* context, lua_Coverage callback);
const char* lua_debugtrace(lua_State* L);  // static buffer, valid until the next call

// ---------------------------------------------------------------------------------------------
// Callbacks

typedef struct lua_Callbacks {
    void* userdata;
    // At calls, loop back-edges and (gc >= 0) collector steps; may call lua_break or raise.
    void (*interrupt)(lua_State* L, int gc);
    void (*panic)(lua_State* L, int errcode);  // unprotected error; the process aborts afterwards
    void (*userthread)(lua_State* LP,
                       lua_State* L);  // thread created (LP parent) or freed (LP NULL)
    int16_t (*useratom)(const char* s, size_t l);
    void (*debugbreak)(lua_State* L, lua_Debug* ar);
    void (*debugstep)(lua_State* L, lua_Debug* ar);
    void (*debuginterrupt)(lua_State* L, lua_Debug* ar);
    void (*debugprotectederror)(lua_State* L);
    void (*onallocate)(lua_State* L, size_t osize, size_t nsize);
    // While this answers nonzero, an error passes every script pcall and xpcall (their handlers
    // do not run) and coroutine.resume: only a host protected call (lua_pcall, lua_resume from
    // the host) stops it. A host that must end a script run sets it when it raises the stop.
    int (*uncatchable)(lua_State* L);
    // Before each write to a table marked with lua_setwatched: the table's address and the
    // string key written, or NULL for a key that is not a string, for many keys at once
    // (table.insert, table.clear, ...) and for a new metatable. It must not raise an error
    // or run script code.
    void (*watchedwrite)(lua_State* L, const void* table, const char* key);
} lua_Callbacks;

lua_Callbacks* lua_callbacks(lua_State* L);

// ---------------------------------------------------------------------------------------------
// Convenience

#define lua_tonumber(L, i) lua_tonumberx(L, i, NULL)
#define lua_tointeger(L, i) lua_tointegerx(L, i, NULL)
#define lua_tounsigned(L, i) lua_tounsignedx(L, i, NULL)
#define lua_pop(L, n) lua_settop(L, -(n)-1)
#define lua_isfunction(L, n) (lua_type(L, (n)) == LUA_TFUNCTION)
#define lua_istable(L, n) (lua_type(L, (n)) == LUA_TTABLE)
#define lua_islightuserdata(L, n) (lua_type(L, (n)) == LUA_TLIGHTUSERDATA)
#define lua_isnil(L, n) (lua_type(L, (n)) == LUA_TNIL)
#define lua_isboolean(L, n) (lua_type(L, (n)) == LUA_TBOOLEAN)
#define lua_isvector(L, n) (lua_type(L, (n)) == LUA_TVECTOR)
#define lua_isthread(L, n) (lua_type(L, (n)) == LUA_TTHREAD)
#define lua_isbuffer(L, n) (lua_type(L, (n)) == LUA_TBUFFER)
#define lua_isnone(L, n) (lua_type(L, (n)) == LUA_TNONE)
#define lua_isnoneornil(L, n) (lua_type(L, (n)) <= LUA_TNIL)
#define lua_tostring(L, i) lua_tolstring(L, (i), NULL)

// ---------------------------------------------------------------------------------------------
// Auxiliary library (luaL_)

typedef struct luaL_Reg {
    const char* name;
    lua_CFunction func;
} luaL_Reg;

void luaL_register(lua_State* L, const char* libname, const luaL_Reg* l);
int luaL_getmetafield(lua_State* L, int obj, const char* e);
int luaL_callmeta(lua_State* L, int obj, const char* e);
[[noreturn]] void luaL_typeerrorL(lua_State* L, int narg, const char* tname);
[[noreturn]] void luaL_argerrorL(lua_State* L, int narg, const char* extramsg);
const char* luaL_checklstring(lua_State* L, int numArg, size_t* l);
const char* luaL_optlstring(lua_State* L, int numArg, const char* def, size_t* l);
double luaL_checknumber(lua_State* L, int numArg);
double luaL_optnumber(lua_State* L, int nArg, double def);
int luaL_checkboolean(lua_State* L, int narg);
int luaL_optboolean(lua_State* L, int narg, int def);
int luaL_checkinteger(lua_State* L, int numArg);
int luaL_optinteger(lua_State* L, int nArg, int def);
unsigned luaL_checkunsigned(lua_State* L, int numArg);
unsigned luaL_optunsigned(lua_State* L, int numArg, unsigned def);
const float* luaL_checkvector(lua_State* L, int narg);
const float* luaL_optvector(lua_State* L, int narg, const float* def);
void* luaL_checkbuffer(lua_State* L, int narg, size_t* len);
void luaL_checkstack(lua_State* L, int sz, const char* msg);
void luaL_checktype(lua_State* L, int narg, int t);
void luaL_checkany(lua_State* L, int narg);
int luaL_newmetatable(lua_State* L, const char* tname);
void* luaL_checkudata(lua_State* L, int ud, const char* tname);
void luaL_where(lua_State* L, int lvl);
[[noreturn]] void luaL_errorL(lua_State* L, const char* fmt, ...);
int luaL_checkoption(lua_State* L, int narg, const char* def, const char* const lst[]);
const char* luaL_tolstring(lua_State* L, int idx, size_t* len);  // pushes the result
lua_State* luaL_newstate(void);
const char* luaL_typename(lua_State* L, int idx);
int luaL_findtable(lua_State* L, int idx, const char* fname, int szhint);      // 0 ok
void luaL_traceback(lua_State* L, lua_State* L1, const char* msg, int level);  // pushes

#define luaL_error luaL_errorL
#define luaL_typeerror luaL_typeerrorL
#define luaL_argerror luaL_argerrorL
#define luaL_argcheck(L, cond, arg, extramsg) \
    ((void)((cond) ? (void)0 : luaL_argerror(L, arg, extramsg)))
#define luaL_argexpected(L, cond, arg, tname) \
    ((void)((cond) ? (void)0 : luaL_typeerror(L, arg, tname)))
#define luaL_checkstring(L, n) (luaL_checklstring(L, (n), NULL))
#define luaL_optstring(L, n, d) (luaL_optlstring(L, (n), (d), NULL))
#define luaL_getmetatable(L, n) (lua_getfield(L, LUA_REGISTRYINDEX, (n)))
#define luaL_opt(L, f, n, d) (lua_isnoneornil(L, (n)) ? (d) : f(L, (n)))

// String buffer for building results in C functions.
#define LUA_BUFFERSIZE 512
typedef struct luaL_Strbuf {
    char* p;  // current position
    char* end;
    lua_State* L;
    struct TString* storage;  // internal
    char buffer[LUA_BUFFERSIZE];
} luaL_Strbuf;
#define luaL_Buffer luaL_Strbuf

void luaL_buffinit(lua_State* L, luaL_Strbuf* B);
char* luaL_buffinitsize(lua_State* L, luaL_Strbuf* B, size_t size);
char* luaL_prepbuffsize(luaL_Strbuf* B, size_t size);
void luaL_addlstring(luaL_Strbuf* B, const char* s, size_t l);
void luaL_addvalue(luaL_Strbuf* B);  // adds the string on top and pops it
void luaL_pushresult(luaL_Strbuf* B);
void luaL_pushresultsize(luaL_Strbuf* B, size_t size);
#define luaL_addchar(B, c) \
    ((void)((B)->p < (B)->end || luaL_prepbuffsize(B, 1)), (*(B)->p++ = (char)(c)))
#define luaL_addstring(B, s) luaL_addlstring(B, s, strlen(s))

// Standard libraries.
#define LUA_COLIBNAME "coroutine"
#define LUA_TABLIBNAME "table"
#define LUA_OSLIBNAME "os"
#define LUA_STRLIBNAME "string"
#define LUA_BITLIBNAME "bit32"
#define LUA_INTEGERLIBNAME "integer"
#define LUA_BUFFERLIBNAME "buffer"
#define LUA_UTF8LIBNAME "utf8"
#define LUA_MATHLIBNAME "math"
#define LUA_DBLIBNAME "debug"
#define LUA_VECLIBNAME "vector"

int luaopen_base(lua_State* L);
int luaopen_coroutine(lua_State* L);
int luaopen_table(lua_State* L);
int luaopen_os(lua_State* L);
int luaopen_string(lua_State* L);
int luaopen_bit32(lua_State* L);
int luaopen_integer(lua_State* L);
int luaopen_buffer(lua_State* L);
int luaopen_utf8(lua_State* L);
int luaopen_math(lua_State* L);
int luaopen_debug(lua_State* L);
int luaopen_vector(lua_State* L);
void luaL_openlibs(lua_State* L);

// Sandboxing: luaL_sandbox makes the globals and every library table read-only (call it after
// luaL_openlibs); luaL_sandboxthread gives a thread a fresh global table whose reads fall through
// to the read-only globals, so that the thread's writes stay its own.
void luaL_sandbox(lua_State* L);
void luaL_sandboxthread(lua_State* L);

#ifdef __cplusplus
}
#endif
