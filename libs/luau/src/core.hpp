// Internal object model of the VM: tagged values, collectable objects, threads and the global
// state, plus the declarations shared between the runtime's translation units.
#pragma once

#include <limits.h>
#include <stdint.h>
#include <string.h>

#include <new>

#include "luau/api.hpp"
#include "pool.hpp"

#define LUAU_LIKELY(x) __builtin_expect(!!(x), 1)
#define LUAU_UNLIKELY(x) __builtin_expect(!!(x), 0)
#define LUAU_NOINLINE __attribute__((noinline))
#define LUAU_FORCEINLINE inline __attribute__((always_inline))

typedef uint32_t Instruction;

// Internal type tags beyond the public ones.
enum : uint8_t {
    TAG_NIL = LUA_TNIL,
    TAG_BOOLEAN = LUA_TBOOLEAN,
    TAG_LIGHTUD = LUA_TLIGHTUSERDATA,
    TAG_NUMBER = LUA_TNUMBER,
    TAG_INTEGER = LUA_TINTEGER,
    TAG_VECTOR = LUA_TVECTOR,
    TAG_STRING = LUA_TSTRING,
    TAG_TABLE = LUA_TTABLE,
    TAG_FUNCTION = LUA_TFUNCTION,
    TAG_USERDATA = LUA_TUSERDATA,
    TAG_THREAD = LUA_TTHREAD,
    TAG_BUFFER = LUA_TBUFFER,
    TAG_PROTO = 12,
    TAG_UPVAL = 13,
    TAG_DEADKEY = 14,  // a removed key kept so that next() can continue past it
};

struct GCObject;
struct TString;
struct Table;
struct Closure;
struct Udata;
struct Buffer;
struct Proto;
struct UpVal;
struct global_State;

// Common header of collectable objects.
#define GC_HEADER   \
    GCObject* next; \
    uint8_t tt;     \
    uint8_t marked; \
    uint8_t memcat

struct GCObject {
    GC_HEADER;
};

// A tagged value: 16 bytes. Vectors keep x, y in the payload and z in `extra`; light userdata
// keep their tag in `extra`.
struct TValue {
    union {
        GCObject* gc;
        void* p;
        double n;
        int64_t i;
        int b;
        float v[2];
    } value;
    int extra;
    int tt;
};

typedef TValue* StkId;

struct TString {
    GC_HEADER;
    int16_t atom;  // reserved-word index for the lexer, or a host atom
    uint32_t hash;
    uint32_t len;
    char data[1];
};

struct Udata {
    GC_HEADER;
    uint8_t tag;  // host tag; UTAG_DTOR marks an inline destructor
    int len;
    Table* metatable;
    union {
        char data[1];
        double align_;
    };
};
#define UTAG_IDTOR 128  // userdata whose last pointer-sized field is a destructor

struct Buffer {
    GC_HEADER;
    unsigned len;
    union {
        char data[1];
        double align_;
    };
};

struct LocVar {
    TString* name;
    int startpc;  // first pc where the variable is live
    int endpc;    // first pc where it is dead
    uint8_t reg;
};

struct Proto {
    GC_HEADER;
    uint8_t nups;
    uint8_t numparams;
    uint8_t is_vararg;
    uint8_t maxstacksize;
    Instruction* code;
    TValue* k;
    Proto** p;
    int* lineinfo;  // one line per instruction, or NULL without debug info
    LocVar* locvars;
    TString** upvalues;  // names
    TString* source;
    TString* debugname;
    int sizecode, sizek, sizep, sizelineinfo, sizelocvars, sizeupvalues;
    int linedefined;
    int bytecodeid;
    Instruction* debuginsn;  // original instructions where breakpoints are set
    Closure* lastclosure;    // the last closure DUPCLOSURE made of this function (held weakly)
    GCObject* gclist;
};

struct UpVal {
    GC_HEADER;
    uint8_t closed;
    TValue* v;  // points to the stack while open, to `value` once closed
    union {
        TValue value;
        struct {
            UpVal* prev;
            UpVal* next;
            lua_State* thread;
        } open;
    } u;
};

struct Closure {
    GC_HEADER;
    uint8_t isC;
    uint8_t nupvalues;
    uint8_t stacksize;
    uint8_t preload;
    Table* env;
    union {
        struct {
            lua_CFunction f;
            lua_Continuation cont;
            const char* debugname;
            TValue upvals[1];
        } c;
        struct {
            Proto* p;
            TValue uprefs[1];  // a value (captured by value) or TAG_UPVAL (by reference)
        } l;
    };
};

struct LuaNode {
    TValue val;
    TValue key;
};

// Bits of Table::tmcache: set when the metatable is known to lack that metamethod.
enum TMS {
    TM_INDEX,
    TM_NEWINDEX,
    TM_MODE,
    TM_NAMECALL,
    TM_CALL,
    TM_ITER,
    TM_LEN,
    TM_EQ,  // last with fast absence cache
    TM_ADD,
    TM_SUB,
    TM_MUL,
    TM_DIV,
    TM_IDIV,
    TM_MOD,
    TM_POW,
    TM_UNM,
    TM_LT,
    TM_LE,
    TM_CONCAT,
    TM_TYPE,
    TM_METATABLE,
    TM_TOSTRING,
    TM_N
};

struct Table {
    GC_HEADER;
    uint8_t tmcache;
    uint8_t readonly;  // kTableFrozen and kTableWatched bits: any bit sends writes the slow way
    uint8_t safeenv;
    uint8_t lsizenode;    // log2 of node count; 0 with the shared dummy node
    uint8_t inlinearray;  // array slots allocated right after the header (small list constructors)
    int sizearray;
    int nodeused;  // occupied node slots, dead keys included
    Table* metatable;
    TValue* array;
    LuaNode* node;
};

// Call information of one active function.
struct CallInfo {
    StkId base;  // first register
    StkId func;
    StkId top;  // top for this function
    const Instruction* savedpc;
    int nresults;
    uint16_t flags;
    uint16_t npcalls;  // a pcall frame entered by the interpreter: the thread's npcalls before it
};

constexpr unsigned CALLINFO_LUA = 1;
constexpr unsigned CALLINFO_FRESH = 2;  // the interpreter loop returns when this frame returns
constexpr unsigned CALLINFO_YPCALL =
    4;  // C frame of a yieldable pcall: errors below it are caught here
constexpr unsigned CALLINFO_HANDLE = 8;      // xpcall: the error handler sits below the function
constexpr unsigned CALLINFO_PROTECTED = 32;  // a protected call is active in this frame
constexpr unsigned CALLINFO_INHANDLER = 64;  // the error handler of this frame is running
constexpr unsigned CALLINFO_FORGEN =
    128;  // a generic for's generator: its return finishes the FORGLOOP
// pcall or xpcall called by the interpreter without a native call: the interpreter loop catches
// errors for it and finishes it when its function returns
constexpr unsigned CALLINFO_VMPCALL = 256;

struct lua_State {
    GC_HEADER;
    uint8_t status;
    uint8_t activememcat;
    uint8_t isactive;
    uint8_t singlestep;
    uint8_t resetflag;
    uint8_t inresume;  // inside lua_resume: yields and breaks can reach the host
    // parked by a debug callback: the top frame waits before the instruction at its savedpc
    // (to run it on resume) rather than after it, as a call's yield leaves it
    uint8_t debugsuspended;
    StkId top;
    StkId base;
    global_State* global;
    CallInfo* ci;
    StkId stack_last;
    StkId stack;
    CallInfo* end_ci;
    CallInfo* base_ci;
    int stacksize;
    int size_ci;
    unsigned short nCcalls;     // nested C calls (native stack depth)
    unsigned short baseCcalls;  // nCcalls at the last resume
    unsigned short npcalls;     // pcall frames of this thread entered by the interpreter
    int nny;                    // non-yieldable boundaries currently active
    Table* gt;                  // global table of the thread
    UpVal* openupval;
    GCObject* gclist;
    TString* namecall;
    void* userdata;
    int cachedslot;
};

// Interned strings, open-addressed with linear probing. Each slot keeps the string's hash and
// length beside the pointer, so a probe that meets other strings decides on the slot alone and
// touches only the string it returns.
struct StringSlot {
    TString* str;  // NULL: empty
    uint32_t hash;
    uint32_t len;
};

struct stringtable {
    StringSlot* slots;
    uint32_t nuse;
    int size;          // a power of two
    uint32_t peakuse;  // nuse when the last marking ended: the sweep alone removes strings
};

struct GCWork;  // the collector's gray lists (mem_gc.cpp)

// Collector phases: marking runs in steps between pieces of the program (write barriers keep it
// correct), the atomic step finishes marking, clears weak tables and frees dead strings, and the
// sweep frees the other dead objects in steps.
enum GCState : uint8_t { GCSpause = 0, GCSpropagate = 1, GCSatomic = 2, GCSsweep = 3 };

struct global_State {
    stringtable strt;
    lua_Alloc frealloc;
    void* ud;
    uint8_t currentwhite;
    uint8_t gcrunning;
    uint8_t gcstate;
    GCObject** sweepgc;  // sweep position in rootgc
    GCWork* gcwork;
    size_t gcestimate;  // live bytes found by the last cycle
    int protectdepth;   // active protected calls and resumes: an error outside them panics
    GCObject* rootgc;   // every collectable object but strings
    GCObject* gray;
    size_t totalbytes;
    size_t GCthreshold;
    size_t memorylimit;
    int gcgoal;      // percent
    int gcstepmul;   // percent
    int gcstepsize;  // KB
    lua_State* mainthread;
    TValue registry;
    int registryfree;  // head of the free list of references
    Table* mt[LUA_TBUFFER + 1];
    TString* tmname[TM_N];
    TString* typenames[LUA_TBUFFER + 1];
    TString* memerrmsg;
    lua_Callbacks cb;
    size_t memcatbytes[LUA_MEMORY_CATEGORIES];
    Closure* builtin_next;  // identity checks for fast generic-for
    Closure* builtin_inext;
    lua_Destructor udatagc[LUA_UTAG_LIMIT];
    TString* lightuserdataname[LUA_LUTAG_LIMIT];
    uint64_t rngstate;
    uint64_t rnginc;
    // lua_getenvfields' memory of an environment along whose chain none of `keys` is held, one
    // for the nearest call level and one for those further out: trusted while `epoch` equals
    // envepoch. Every table of that chain carries kTableAbsent, so a write to any of them moves
    // envepoch, and so does each collector cycle, which may free those tables or keys and reuse
    // their addresses.
    struct {
        Table* env;
        Table* names;  // the table the keys were read from, marked as the chain is
        TString* keys[8];
        int n;
        unsigned want;
        uint64_t epoch;
    } envabsent[2];
    uint64_t envepoch;
    char tracebuf[4096];
    TValue pseudotemp;
};

// ---------------------------------------------------------------------------------------------
// Value access

#define ttype(o) ((o)->tt)
#define ttisnil(o) ((o)->tt == TAG_NIL)
#define ttisnumber(o) ((o)->tt == TAG_NUMBER)
#define ttisstring(o) ((o)->tt == TAG_STRING)
#define ttistable(o) ((o)->tt == TAG_TABLE)
#define ttisfunction(o) ((o)->tt == TAG_FUNCTION)
#define ttisboolean(o) ((o)->tt == TAG_BOOLEAN)
#define ttisuserdata(o) ((o)->tt == TAG_USERDATA)
#define ttisthread(o) ((o)->tt == TAG_THREAD)
#define ttislightuserdata(o) ((o)->tt == TAG_LIGHTUD)
#define ttisvector(o) ((o)->tt == TAG_VECTOR)
#define ttisbuffer(o) ((o)->tt == TAG_BUFFER)
#define ttisinteger(o) ((o)->tt == TAG_INTEGER)
#define ttisupval(o) ((o)->tt == TAG_UPVAL)
#define iscollectable(o) ((o)->tt >= TAG_STRING)

#define gcvalue(o) ((o)->value.gc)
#define pvalue(o) ((o)->value.p)
#define nvalue(o) ((o)->value.n)
#define ivalue(o) ((o)->value.i)
#define bvalue(o) ((o)->value.b)
#define vvalue(o) ((o)->value.v)
#define tsvalue(o) ((TString*)(o)->value.gc)
#define hvalue(o) ((Table*)(o)->value.gc)
#define clvalue(o) ((Closure*)(o)->value.gc)
#define uvalue(o) ((Udata*)(o)->value.gc)
#define thvalue(o) ((lua_State*)(o)->value.gc)
#define bufvalue(o) ((Buffer*)(o)->value.gc)
#define upvalue(o) ((UpVal*)(o)->value.gc)
#define lightudtag(o) ((o)->extra)

#define l_isfalse(o) (ttisnil(o) || (ttisboolean(o) && bvalue(o) == 0))

// Writers store the tag word (extra and tag) as one 8-byte store and copies move two 8-byte
// halves, so that a value read right after it was written forwards from the store buffer.
LUAU_FORCEINLINE void settagword(TValue* o, int extra, int tt) {
    uint64_t w = uint64_t(uint32_t(extra)) | (uint64_t(uint32_t(tt)) << 32);
    memcpy(&o->extra, &w, 8);
}
LUAU_FORCEINLINE void setnilvalue(TValue* o) {
    settagword(o, 0, TAG_NIL);
}
#define setnvalue(obj, x)               \
    {                                   \
        TValue* i_o = (obj);            \
        i_o->value.n = (x);             \
        settagword(i_o, 0, TAG_NUMBER); \
    }
#define setivalue(obj, x)                \
    {                                    \
        TValue* i_o = (obj);             \
        i_o->value.i = (x);              \
        settagword(i_o, 0, TAG_INTEGER); \
    }
// x may read obj itself (`a = not a` writes NOT into its own operand): read before clearing
#define setbvalue(obj, x)                \
    {                                    \
        TValue* i_o = (obj);             \
        int i_b = (x);                   \
        i_o->value.i = 0;                \
        i_o->value.b = i_b;              \
        settagword(i_o, 0, TAG_BOOLEAN); \
    }
#define setpvalue(obj, x, tag)               \
    {                                        \
        TValue* i_o = (obj);                 \
        i_o->value.p = (x);                  \
        settagword(i_o, (tag), TAG_LIGHTUD); \
    }
#define setvvalue(obj, x, y, z)           \
    {                                     \
        TValue* i_o = (obj);              \
        float i_x = (x), i_y = (y);       \
        int i_z;                          \
        memcpy(&i_z, &(z), 4);            \
        i_o->value.v[0] = i_x;            \
        i_o->value.v[1] = i_y;            \
        settagword(i_o, i_z, TAG_VECTOR); \
    }
#define setgcvalue(obj, x, tag)         \
    {                                   \
        TValue* i_o = (obj);            \
        i_o->value.gc = (GCObject*)(x); \
        settagword(i_o, 0, (tag));      \
    }
#define setsvalue(L, obj, x) setgcvalue(obj, x, TAG_STRING)
#define sethvalue(L, obj, x) setgcvalue(obj, x, TAG_TABLE)
#define setclvalue(L, obj, x) setgcvalue(obj, x, TAG_FUNCTION)
#define setuvalue(L, obj, x) setgcvalue(obj, x, TAG_USERDATA)
#define setthvalue(L, obj, x) setgcvalue(obj, x, TAG_THREAD)
#define setbufvalue(L, obj, x) setgcvalue(obj, x, TAG_BUFFER)
#define setupvalue(L, obj, x) setgcvalue(obj, x, TAG_UPVAL)
LUAU_FORCEINLINE void setobjHalves(TValue* o1, const TValue* o2) {
    uint64_t a, b;
    memcpy(&a, o2, 8);
    memcpy(&b, &o2->extra, 8);
    // the compiler would merge the halves into one 16-byte load, which cannot take its data from
    // the two 8-byte stores that wrote the value just before (a stall on every register move
    // after arithmetic): keep them in general registers
    __asm__("" : "+r"(a), "+r"(b));
    memcpy(o1, &a, 8);
    memcpy(&o1->extra, &b, 8);
}
#define setobj(L, obj1, obj2) setobjHalves((obj1), (obj2))
#define setobj2s setobj
#define setobjs2s setobj

inline float vz(const TValue* o) {
    float z;
    memcpy(&z, &o->extra, 4);
    return z;
}

#define getstr(ts) ((ts)->data)
#define svalue(o) getstr(tsvalue(o))

// ---------------------------------------------------------------------------------------------
// Errors: the VM unwinds with this exception; the error value is on the top of the stack.
struct LuaException {
    int status;
};

// ---------------------------------------------------------------------------------------------
// Memory (mem_gc.cpp)

void* luaM_alloc(lua_State* L, size_t size, uint8_t memcat);
void luaM_free(lua_State* L, void* block, size_t size, uint8_t memcat);
void* luaM_realloc(lua_State* L, void* block, size_t osize, size_t nsize, uint8_t memcat);
[[noreturn]] void luaM_toobig(lua_State* L);
template <typename T>
T* luaM_newarray(lua_State* L, size_t n, uint8_t memcat) {
    if (n > (size_t)INT32_MAX / sizeof(T)) luaM_toobig(L);
    return (T*)luaM_alloc(L, n * sizeof(T), memcat);
}
template <typename T>
void luaM_freearray(lua_State* L, T* p, size_t n, uint8_t memcat) {
    luaM_free(L, p, n * sizeof(T), memcat);
}
template <typename T>
T* luaM_reallocarray(lua_State* L, T* p, size_t on, size_t nn, uint8_t memcat) {
    if (nn > (size_t)INT32_MAX / sizeof(T)) luaM_toobig(L);
    return (T*)luaM_realloc(L, p, on * sizeof(T), nn * sizeof(T), memcat);
}

// GC
void luaC_link(lua_State* L, GCObject* o, uint8_t tt);
void luaC_fullgc(lua_State* L);
int luaC_step(lua_State* L, bool assist);
size_t luaC_stepwork(lua_State* L, size_t budget);  // one paced step; returns the work done
int luaC_stepapi(lua_State* L, int kilobytes);      // lua_gc(LUA_GCSTEP): 1 when a cycle ended
bool luaC_initgc(global_State* g);
void luaC_freegc(global_State* g);
void luaC_freeall(lua_State* L);
void luaC_freeobj(lua_State* L, GCObject* o);
inline void luaC_checkGC(lua_State* L);
// Write barriers (slow paths): a black table written to becomes gray again; a reference from a
// black object to a white one marks the white one.
void luaC_barrierback(lua_State* L, Table* t);
void luaC_barrierproto(lua_State* L, Proto* p);
void luaC_barrierf(lua_State* L, GCObject* o, GCObject* v);

// ---------------------------------------------------------------------------------------------
// Strings (string.cpp)

TString* luaS_newlstr(lua_State* L, const char* str, size_t l);
inline TString* luaS_new(lua_State* L, const char* s) {
    return luaS_newlstr(L, s, strlen(s));
}
void luaS_resize(lua_State* L, int newsize);
void luaS_remove(global_State* g, TString* ts);  // takes a string the sweep frees out of the table
void luaS_free(lua_State* L, TString* ts);
// Building a string in place: luaS_bufstart gives an unlinked string of `l` bytes to fill (the
// caller frees it with luaS_free if it gives up), luaS_buffinish interns it and returns the string
// to use, which is an existing equal one when there is one (the new one is then freed).
TString* luaS_bufstart(lua_State* L, size_t l);
TString* luaS_buffinish(lua_State* L, TString* ts);
// Numbers to text with the fewest digits that read back exactly; returns the length.
// The int a double holds exactly, if any: defined for every double (NaN, infinities and values
// outside the int range give false)
LUAU_FORCEINLINE bool luai_num2intexact(double d, int* out) {
    if (!(d >= -2147483648.0 && d < 2147483648.0)) return false;
    int i = int(d);
    *out = i;
    return double(i) == d;
}
// A double truncated to a 64-bit integer, saturated at both ends; NaN gives 0
inline long long luai_num2ll(double d) {
    if (d != d) return 0;
    if (d >= 0x1p63) return LLONG_MAX;
    if (d < -0x1p63) return LLONG_MIN;
    return (long long)d;
}
int luai_num2str(char* buf, double n);
int luai_float2str(char* buf, float f);  // shortest text that reads back as the same float
bool luaO_str2d(const char* s, size_t len, double* result);
const char* luaO_pushfstring(lua_State* L, const char* fmt, ...);
const char* luaO_pushvfstring(lua_State* L, const char* fmt, va_list argp);
void luaO_chunkid(char* out, const char* source, size_t bufflen);
int luaO_rawequalObj(const TValue* t1, const TValue* t2);

// ---------------------------------------------------------------------------------------------
// Tables (table.cpp)

Table* luaH_new(lua_State* L, int narray, int nhash);
void luaH_free(lua_State* L, Table* t);
const TValue* luaH_get(Table* t, const TValue* key);
const TValue* luaH_getstr(Table* t, TString* key);
const TValue* luaH_getnum(Table* t, int key);
// luaH_getnum with the array part read in place, for the small records hosts read by index on
// every call.
inline const TValue* luaH_getnumfast(Table* t, int key) {
    if (unsigned(key) - 1u < unsigned(t->sizearray)) return &t->array[key - 1];
    return luaH_getnum(t, key);
}
TValue* luaH_set(lua_State* L, Table* t, const TValue* key);  // slot for key, created if needed
TValue* luaH_setstr(lua_State* L, Table* t, TString* key);
TValue* luaH_setnum(lua_State* L, Table* t, int key);
int luaH_getn(Table* t);
int luaH_next(lua_State* L, Table* t, StkId key);  // key replaced by next key, value after it
int luaH_nextindex(Table* t, int index, TValue* key, TValue* val);  // iteration by position
void luaH_resizearray(lua_State* L, Table* t, int nasize);
void luaH_resize(lua_State* L, Table* t, int nasize, int nhsize);
Table* luaH_clone(lua_State* L, Table* t);
// A copy of t with every value raw-equal to `from` (not nil) replaced by `to`.
Table* luaH_clonewith(lua_State* L, Table* t, const TValue* from, const TValue* to);
void luaH_clear(Table* t);
extern const TValue luaO_nilobject_;
#define luaO_nilobject (&luaO_nilobject_)
extern LuaNode luaH_dummynode;
#define sizenode(t) (1 << (t)->lsizenode)

// luaH_getstr without the call, for lookups that usually miss (methods looked up in the object
// before its class, keys looked for along environments). The shared empty node has a nil key,
// so an empty hash part ends at once.
LUAU_FORCEINLINE const TValue* luaH_getstrinline(const Table* h, const TString* key) {
    uint32_t mask = uint32_t(sizenode(h)) - 1;
    for (uint32_t i = key->hash & mask;; i = (i + 1) & mask) {
        const LuaNode* n = &h->node[i];
        if (n->key.tt == TAG_STRING && tsvalue(&n->key) == key) return &n->val;
        if (ttisnil(&n->key)) return luaO_nilobject;
    }
}

#define gnode(t, i) (&(t)->node[i])

// ---------------------------------------------------------------------------------------------
// Metamethods (vm.cpp)

const TValue* luaT_gettm(Table* events, TMS event, TString* ename);
const TValue* luaT_gettmbyobj(lua_State* L, const TValue* o, TMS event);
#define fasttm(L, et, e)                    \
    ((et) == NULL                    ? NULL \
     : ((et)->tmcache & (1u << (e))) ? NULL \
                                     : luaT_gettm(et, e, (L)->global->tmname[e]))
const char* luaT_objtypename(lua_State* L, const TValue* o);
extern const char* const luaT_typenames[];
extern const char* const luaT_eventnames[];

// ---------------------------------------------------------------------------------------------
// Calls, stack, errors, coroutines (call.cpp)

[[noreturn]] void luaD_throw(lua_State* L, int errcode);
void luaD_reallocstack(lua_State* L, int newsize);
void luaD_growstack(lua_State* L, int n);
void luaD_reallocCI(lua_State* L, int newsize);
CallInfo* luaD_growCI(lua_State* L);
void luaD_call(lua_State* L, StkId func, int nresults);
void luaD_callny(lua_State* L, StkId func, int nresults);  // not yieldable
int luaD_pcall(lua_State* L, void (*func)(lua_State* L, void* ud), void* u, ptrdiff_t oldtop,
               ptrdiff_t ef);
int luaD_rawrunprotected(lua_State* L, void (*f)(lua_State* L, void* ud), void* ud);
void luaD_seterrorobj(lua_State* L, int errcode, StkId oldtop);
void luaD_checkCstack(lua_State* L);
int luaD_precall(lua_State* L, StkId func, int nresults);  // 0 Lua function set up, 1 C done
// pcall/xpcall called from Luau code: as luaD_precall, with 2 when the called C function yielded
bool luaD_isvmpcall(const Closure* cl);
int luaD_vmpcall(lua_State* L, StkId func, int nresults);
// the function of an interpreter-entered pcall frame (L->ci) returned its results to the top
void luaD_finishvmpcall(lua_State* L);
// An error reached the interpreter loop that started at `entry`: true when a pcall frame that the
// loop entered above `entry` caught it (L->ci is then its caller, with the results in place)
bool luaD_recovervmpcall(lua_State* L, ptrdiff_t entry, int status, unsigned short nCcalls,
                         int nny);
// the host has asked that errors pass every script pcall and coroutine.resume for now
bool luaD_uncatchable(lua_State* L);
void luaD_poscall(lua_State* L, StkId firstResult);
inline void luaD_checkstack(lua_State* L, int n) {
    if (LUAU_UNLIKELY((char*)L->stack_last - (char*)L->top <= (ptrdiff_t)(n * sizeof(TValue))))
        luaD_growstack(L, n);
}
#define incr_top(L)            \
    {                          \
        luaD_checkstack(L, 1); \
        L->top++;              \
    }
#define savestack(L, p) ((char*)(p) - (char*)L->stack)
#define restorestack(L, n) ((TValue*)((char*)L->stack + (n)))
#define saveci(L, p) ((char*)(p) - (char*)L->base_ci)
#define restoreci(L, n) ((CallInfo*)((char*)L->base_ci + (n)))
#define EXTRA_STACK 5
#define BASIC_CI_SIZE 8
#define BASIC_STACK_SIZE (2 * LUA_MINSTACK)
// nested native calls (script pcall, metamethods, resumes); the native stack guard in call.cpp
// stops a thread with a smaller stack earlier
#define LUAI_MAXCCALLS 12000
#define LUAI_MAXCALLS 40000
#define LUAI_MAXSTACK 1000000

lua_State* luaE_newthread(lua_State* L);
void luaE_freethread(lua_State* L, lua_State* L1);
void luaE_resetthread(lua_State* L);
[[noreturn]] void luaG_runerrorL(lua_State* L, const char* fmt, ...);
#define luaG_runerror luaG_runerrorL
[[noreturn]] void luaG_typeerror(lua_State* L, const TValue* o, const char* op);
[[noreturn]] void luaG_forerror(lua_State* L, const TValue* o, const char* what);
[[noreturn]] void luaG_concaterror(lua_State* L, StkId p1, StkId p2);
[[noreturn]] void luaG_aritherror(lua_State* L, const TValue* p1, const TValue* p2, TMS op);
[[noreturn]] void luaG_ordererror(lua_State* L, const TValue* p1, const TValue* p2, TMS op);
[[noreturn]] void luaG_indexerror(lua_State* L, const TValue* p1, const TValue* p2);
[[noreturn]] void luaG_callerror(lua_State* L, const TValue* o);
[[noreturn]] void luaG_readonlyerror(lua_State* L);
// Bits of Table::readonly. A frozen table refuses writes; a watched one reports each write to
// the host's watchedwrite callback before it is made.
constexpr uint8_t kTableFrozen = 1;
constexpr uint8_t kTableWatched = 2;
// A table on a chain lua_getenvfields remembers as holding none of some keys: its writes take
// the slow way, which forgets (luaV_forgetabsent) before anything can make a key present.
constexpr uint8_t kTableAbsent = 4;
inline void luaV_forgetabsent(global_State* g, Table* h) {
    h->readonly = uint8_t(h->readonly & ~kTableAbsent);
    g->envepoch++;
}
// For a table with any readonly bit set, before a write under `key` (NULL: many keys at once,
// or a change that is not a key's, such as a new metatable).
void luaV_guardwrite(lua_State* L, Table* h, const TValue* key);
void luaG_pusherror(lua_State* L, const char* msg);  // prefixes with the current position
int luaG_getline(Proto* p, int pc);
int currentpc(lua_State* L, CallInfo* ci);
int currentline(lua_State* L, CallInfo* ci);
void luaG_breakpoint(lua_State* L, Proto* p, int line, bool enable);
bool luaG_onbreak(lua_State* L);

// Upvalues and closures
UpVal* luaF_findupval(lua_State* L, StkId level);
void luaF_close(lua_State* L, StkId level);
void luaF_freeupval(lua_State* L, UpVal* uv);
Closure* luaF_newLclosure(lua_State* L, int nelems, Table* e, Proto* p);
Closure* luaF_newCclosure(lua_State* L, int nelems, Table* e);
Proto* luaF_newproto(lua_State* L);
void luaF_freeproto(lua_State* L, Proto* f);
void luaF_freeclosure(lua_State* L, Closure* c);
const LocVar* luaF_getlocal(const Proto* func, int local_number, int pc);

Udata* luaU_newudata(lua_State* L, size_t s, int tag);
void luaU_freeudata(lua_State* L, Udata* u);
Buffer* luaB_newbuffer(lua_State* L, size_t s, bool zero = true);

// ---------------------------------------------------------------------------------------------
// Interpreter and generic operations (vm.cpp)

void luau_execute(lua_State* L);
void luaV_gettable(lua_State* L, const TValue* t, const TValue* key, StkId val);
// Reads t[key] for the n keys at keys.., writing each value over its key, when t and every
// __index it leads to are tables; false, with nothing written, when a read would call a
// metamethod or index a non-table (or the chain is too long): the caller then reads one by one.
bool luaV_gettablechain(lua_State* L, const TValue* t, StkId keys, int n);
// The same read for one string key of the table h, into *out: for a binding that reads one
// name thousands of times a frame, without the key on the stack or the bookkeeping of many.
bool luaV_gettablestr(lua_State* L, Table* h, TString* key, TValue* out);
void luaV_settable(lua_State* L, const TValue* t, const TValue* key, StkId val);
int luaV_lessthan(lua_State* L, const TValue* l, const TValue* r);
int luaV_lessequal(lua_State* L, const TValue* l, const TValue* r);
int luaV_equalobj(lua_State* L, const TValue* t1, const TValue* t2);
void luaV_concat(lua_State* L, int total, int last);
void luaV_arith(lua_State* L, StkId ra, const TValue* rb, const TValue* rc, TMS op);
void luaV_dolen(lua_State* L, StkId ra, const TValue* rb);
const TValue* luaV_tonumber(const TValue* obj, TValue* n);
int luaV_tostring(lua_State* L, StkId obj);
bool luaV_callTM(lua_State* L, const TValue* f, const TValue* p1, const TValue* p2, StkId res);
#define tonumber(o, n) (ttisnumber(o) || (((o) = luaV_tonumber(o, n)) != NULL))
#define tostring(L, o) ((ttype(o) == TAG_STRING) || (luaV_tostring(L, o)))
#define equalobj(L, o1, o2) (ttype(o1) == ttype(o2) && luaV_equalobj(L, o1, o2))

// Library fast paths (fastcall.cpp): results go to res (the called function's slot), the
// arguments follow it; -1 leaves the call to the library function.
typedef int (*luau_FastFunction)(lua_State* L, StkId res, StkId args, int nargs);
struct FastBuiltin {
    lua_CFunction cfn;  // the library function the fast path stands for
    luau_FastFunction fast;
};
void luaI_libinterrupt(lua_State* L);          // for long library loops
extern const FastBuiltin luai_fastbuiltins[];  // by builtin id (bytecode.h)

// Bytecode loading (load.cpp)
int luau_load_impl(lua_State* L, const char* chunkname, const char* data, size_t size, int env);

// Debug helpers (debug.cpp)
void luaD_callhookstep(lua_State* L, bool isbreak);

#define api_incr_top(L) (L->top++)
inline global_State* G(lua_State* L) {
    return L->global;
}
#define registry(L) (&G(L)->registry)

// luaM_alloc's common case inline, for the objects a script makes most (strings, small tables):
// a block off the default allocator's free list. Sanitizer builds, allocation callbacks, a
// memory limit near and an empty list take the general path.
LUAU_FORCEINLINE void* luaM_allocobj(lua_State* L, size_t size, uint8_t memcat) {
#if !defined(VORN_SANITIZED)
    global_State* g = G(L);
    if (g->frealloc == luaI_poolalloc && size <= luai_pool::kMaxSmall && !g->cb.onallocate &&
        (!g->memorylimit || g->totalbytes + size <= g->memorylimit)) {
        luai_pool::Pool* pool = (luai_pool::Pool*)g->ud;
        const size_t cls = luai_pool::sizeClass(size);
        if (void* p = pool->freelist[cls]) {
            pool->freelist[cls] = *(void**)p;
            g->totalbytes += size;
            g->memcatbytes[memcat] += size;
            return p;
        }
    }
#endif
    return luaM_alloc(L, size, memcat);
}
#define gt(L) (L->gt)

inline void luaC_checkGC(lua_State* L) {
    if (LUAU_UNLIKELY(G(L)->totalbytes >= G(L)->GCthreshold)) luaC_step(L, true);
}

// Marks: a two-color scheme flips `currentwhite` each cycle.
#define WHITE0BIT 0
#define WHITE1BIT 1
#define BLACKBIT 2
#define FIXEDBIT 3
#define bitmask(b) (1 << (b))
#define WHITEBITS (bitmask(WHITE0BIT) | bitmask(WHITE1BIT))
#define luaC_white(g) ((uint8_t)((g)->currentwhite & WHITEBITS))
#define otherwhite(g) ((uint8_t)((g)->currentwhite ^ WHITEBITS))
#define iswhite(o) ((o)->marked & WHITEBITS)
#define isblack(o) ((o)->marked & bitmask(BLACKBIT))
#define isdead(g, o) \
    (((o)->marked & otherwhite(g) & WHITEBITS) && !((o)->marked & bitmask(FIXEDBIT)))

// Every store of a collectable value into a table (array, hash part, metatable) goes through
// luaC_barriert; stores into closures and userdata through luaC_objbarrier. Stack slots and
// upvalues need none: threads and upvalues are marked again when marking finishes.
LUAU_FORCEINLINE void luaC_barriert(lua_State* L, Table* t, const TValue* v) {
    (void)v;
    if (LUAU_UNLIKELY(isblack(t))) luaC_barrierback(L, t);
}
LUAU_FORCEINLINE void luaC_objbarrier(lua_State* L, void* p, GCObject* o) {
    if (LUAU_UNLIKELY(isblack((GCObject*)p)) && o && iswhite(o)) luaC_barrierf(L, (GCObject*)p, o);
}
LUAU_FORCEINLINE void luaC_barrier(lua_State* L, void* p, const TValue* v) {
    if (iscollectable(v) && v->tt != TAG_DEADKEY) luaC_objbarrier(L, p, gcvalue(v));
}
