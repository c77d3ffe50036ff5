// States and threads, the value stack, calls, protected calls, errors and coroutines.
//
// Errors unwind with a C++ exception (LuaException) to the nearest protected boundary. Luau
// functions call each other inside one interpreter loop; a C function that calls back into the
// VM nests a new loop on the native stack. A yield from the outermost loop of a resumed thread
// simply returns; a yield below a C function is allowed only when every C function in between
// has a continuation, and then unwinds the native stack with LuaException{LUA_YIELD}, leaving the
// call frames in place for lua_resume to finish.
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include "bytecode.hpp"
#include "core.hpp"

static ptrdiff_t& ciErrfunc(lua_State* L, CallInfo* ci);

// ---------------------------------------------------------------------------------------------
// Stack

static void correctstack(lua_State* L, TValue* oldstack) {
    L->top = (L->top - oldstack) + L->stack;
    for (UpVal* up = L->openupval; up != NULL; up = up->u.open.next)
        up->v = (up->v - oldstack) + L->stack;
    for (CallInfo* ci = L->base_ci; ci <= L->ci; ci++) {
        ci->top = (ci->top - oldstack) + L->stack;
        ci->base = (ci->base - oldstack) + L->stack;
        ci->func = (ci->func - oldstack) + L->stack;
    }
    L->base = (L->base - oldstack) + L->stack;
}

void luaD_reallocstack(lua_State* L, int newsize) {
    TValue* oldstack = L->stack;
    int realsize = newsize + 1 + EXTRA_STACK;
    TValue* newstack = luaM_newarray<TValue>(L, realsize, L->memcat);
    int oldsize = L->stacksize;
    memcpy(newstack, oldstack, sizeof(TValue) * (oldsize < realsize ? oldsize : realsize));
    for (int i = oldsize; i < realsize; i++)
        setnilvalue(newstack + i);
    luaM_freearray(L, oldstack, oldsize, L->memcat);
    L->stack = newstack;
    L->stacksize = realsize;
    L->stack_last = L->stack + newsize;
    correctstack(L, oldstack);
}

void luaD_growstack(lua_State* L, int n) {
    int size = L->stacksize;
    if (size > LUAI_MAXSTACK) {
        // already using the extra space for error handling
        luaD_throw(L, LUA_ERRERR);
    }
    int needed = int(L->top - L->stack) + n + EXTRA_STACK;
    int newsize = 2 * size;
    if (newsize < needed) newsize = needed;
    if (newsize > LUAI_MAXSTACK) {
        if (needed > LUAI_MAXSTACK) {
            luaD_reallocstack(L, LUAI_MAXSTACK + 200);
            luaG_runerror(L, "stack overflow");
        }
        newsize = LUAI_MAXSTACK;
    }
    luaD_reallocstack(L, newsize);
}

void luaD_reallocCI(lua_State* L, int newsize) {
    CallInfo* oldci = L->base_ci;
    L->base_ci = luaM_reallocarray<CallInfo>(L, L->base_ci, L->size_ci, newsize, L->memcat);
    L->size_ci = newsize;
    L->ci = (L->ci - oldci) + L->base_ci;
    L->end_ci = L->base_ci + L->size_ci - 1;
}

CallInfo* luaD_growCI(lua_State* L) {
    if (L->size_ci > LUAI_MAXCALLS) luaD_throw(L, LUA_ERRERR);  // overflow while handling overflow
    luaD_reallocCI(L, 2 * L->size_ci);
    if (L->size_ci > LUAI_MAXCALLS) luaG_runerror(L, "stack overflow");
    return ++L->ci;
}

static inline CallInfo* incCI(lua_State* L) {
    if (LUAU_UNLIKELY(L->ci == L->end_ci)) return luaD_growCI(L);
    return ++L->ci;
}

// ---------------------------------------------------------------------------------------------
// Errors

void luaD_seterrorobj(lua_State* L, int errcode, StkId oldtop) {
    switch (errcode) {
        case LUA_ERRMEM:
            setsvalue(L, oldtop, G(L)->memerrmsg);
            break;
        case LUA_ERRERR:
            setsvalue(L, oldtop, luaS_new(L, "error in error handling"));
            break;
        case LUA_ERRSYNTAX:
        case LUA_ERRRUN:
        case LUA_BREAK:
            setobj(L, oldtop, L->top - 1);
            break;
        default:
            setnilvalue(oldtop);
            break;
    }
    L->top = oldtop + 1;
}

void luaD_throw(lua_State* L, int errcode) {
    if (G(L)->protectdepth == 0) {
        // nobody can catch it: let the host know, then stop as Lua does
        if (G(L)->cb.panic) G(L)->cb.panic(L, errcode);
        abort();
    }
    throw LuaException{errcode};
}

namespace {
struct ProtectScope {
    global_State* g;
    explicit ProtectScope(lua_State* L) : g(G(L)) { g->protectdepth++; }
    ~ProtectScope() { g->protectdepth--; }
};
}  // namespace

bool luaD_uncatchable(lua_State* L) {
    int (*refuse)(lua_State*) = G(L)->cb.uncatchable;
    return refuse != NULL && refuse(L) != 0;
}

int luaD_rawrunprotected(lua_State* L, void (*f)(lua_State* L, void* ud), void* ud) {
    ProtectScope scope(L);
    unsigned short oldnCcalls = L->nCcalls;
    int oldnny = L->nny;
    try {
        f(L, ud);
    } catch (LuaException& e) {
        L->nCcalls = oldnCcalls;
        L->nny = oldnny;
        return e.status;
    } catch (std::bad_alloc&) {
        L->nCcalls = oldnCcalls;
        L->nny = oldnny;
        return LUA_ERRMEM;
    }
    return 0;
}

// Runs the error handler of the innermost protected frame, if any, before unwinding.
static void callErrorHandler(lua_State* L) {
    bool scriptsPassed = false, passChecked = false;
    for (CallInfo* ci = L->ci; ci >= L->base_ci; ci--) {
        if (!(ci->flags & CALLINFO_PROTECTED)) continue;
        if (ci->flags & CALLINFO_YPCALL) {
            // a script's protected call that may not catch this error runs no handler either
            if (!passChecked) {
                passChecked = true;
                scriptsPassed = luaD_uncatchable(L);
            }
            if (scriptsPassed) continue;
        }
        if (ci->flags & CALLINFO_INHANDLER) {
            luaD_throw(L, LUA_ERRERR);
        }
        if (G(L)->cb.debugprotectederror) G(L)->cb.debugprotectederror(L);
        ptrdiff_t ef = ciErrfunc(L, ci);
        if (ef == 0) return;
        StkId errfunc = restorestack(L, ef);
        if (!ttisfunction(errfunc)) luaD_throw(L, LUA_ERRERR);
        ci->flags |= CALLINFO_INHANDLER;
        ptrdiff_t cioff = saveci(L, ci);
        luaD_checkstack(L, 2);
        setobj(L, L->top, L->top - 1);  // move the error argument up
        setobj(L, L->top - 1, errfunc);
        L->top++;
        try {
            luaD_callny(L, L->top - 2, 1);
        } catch (LuaException& e) {
            restoreci(L, cioff)->flags &= ~CALLINFO_INHANDLER;
            if (e.status == LUA_ERRMEM) throw;
            luaD_throw(L, LUA_ERRERR);
        }
        restoreci(L, cioff)->flags &= ~CALLINFO_INHANDLER;
        return;
    }
}

[[noreturn]] static void errorWithHandler(lua_State* L) {
    callErrorHandler(L);
    luaD_throw(L, LUA_ERRRUN);
}

void luaG_pusherror(lua_State* L, const char* msg) {
    CallInfo* ci = L->ci;
    if (ci->flags & CALLINFO_LUA) {
        char buff[LUA_IDSIZE];
        Proto* p = clvalue(ci->func)->l.p;
        luaO_chunkid(buff, getstr(p->source), LUA_IDSIZE);
        int line = currentline(L, ci);
        luaO_pushfstring(L, "%s:%d: %s", buff, line, msg);
    } else {
        lua_pushstring(L, msg);
    }
}

void luaG_runerrorL(lua_State* L, const char* fmt, ...) {
    char result[512];
    va_list argp;
    va_start(argp, fmt);
    vsnprintf(result, sizeof(result), fmt, argp);
    va_end(argp);
    luaD_checkstack(L, 2);
    luaG_pusherror(L, result);
    errorWithHandler(L);
}

void lua_error(lua_State* L) {
    errorWithHandler(L);
}

// ---------------------------------------------------------------------------------------------
// Calls

// The lowest address this OS thread's native stack may reach, with room kept for raising and
// handling the error (message handlers run on top of the failing call). Hosts run scripts on
// threads with stacks of any size, and a sanitizer build grows every frame, so the call count
// alone cannot tell when the native stack is about to run out.
static thread_local uintptr_t tlsStackFloor = 0;
static thread_local uintptr_t tlsStackHard = 0;
static thread_local bool tlsStackKnown = false;

static void findStackFloor() {
    tlsStackKnown = true;
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) != 0) return;
    void* lo = NULL;
    size_t size = 0;
    if (pthread_attr_getstack(&attr, &lo, &size) == 0 && lo != NULL && size > 0) {
        // an eighth of the stack, at least 128 KiB but never more than half, is kept free for
        // the error path; the last half of that only for errors raised while handling one
        size_t reserve = size / 8 > 128 * 1024 ? size / 8 : 128 * 1024;
        if (reserve > size / 2) reserve = size / 2;
        tlsStackFloor = uintptr_t(lo) + reserve;
        tlsStackHard = uintptr_t(lo) + reserve / 2;
    }
    pthread_attr_destroy(&attr);
}

// the real frame, not a local's address: a sanitizer may keep locals on a heap-allocated stack
static inline bool nativeStackLow(uintptr_t floor) {
    return uintptr_t(__builtin_frame_address(0)) < floor;
}

// Set once a call found the stack low or too many calls nested, and raised the overflow: the
// calls that handle that error (message handlers on every protected level it passes) may then go
// on down to the hard limits. Cleared by the first call made with room again.
static thread_local bool tlsOverflowing = false;

// Whether the native stack has room for one more nested call; finds this thread's stack the
// first time
static inline bool nativeStackRoom() {
    if (LUAU_UNLIKELY(!tlsStackKnown)) findStackFloor();
    if (nativeStackLow(tlsStackFloor)) return false;
    if (LUAU_UNLIKELY(tlsOverflowing)) tlsOverflowing = false;
    return true;
}

void luaD_checkCstack(lua_State* L) {
    if (L->nCcalls >= LUAI_MAXCCALLS + (LUAI_MAXCCALLS >> 3) || nativeStackLow(tlsStackHard))
        luaD_throw(L, LUA_ERRERR);
    if (!tlsOverflowing) {
        tlsOverflowing = true;
        luaG_runerror(L, "C stack overflow");
    }
}

static StkId tryfuncTM(lua_State* L, StkId func) {
    const TValue* tm = luaT_gettmbyobj(L, func, TM_CALL);
    if (!ttisfunction(tm)) luaG_callerror(L, func);
    ptrdiff_t funcr = savestack(L, func);
    luaD_checkstack(L, 1);
    func = restorestack(L, funcr);
    for (StkId p = L->top; p > func; p--)
        setobj(L, p, p - 1);
    L->top++;
    setobj(L, func, tm);
    return func;
}

// The frame of a C function about to run, its arguments above func.
static CallInfo* pushCframe(lua_State* L, StkId func, int nresults) {
    ptrdiff_t funcr = savestack(L, func);
    luaD_checkstack(L, LUA_MINSTACK);
    CallInfo* ci = incCI(L);
    ci->func = restorestack(L, funcr);
    ci->base = ci->func + 1;
    ci->top = L->top + LUA_MINSTACK;
    ci->nresults = nresults;
    ci->flags = 0;
    ci->savedpc = NULL;
    L->base = ci->base;
    return ci;
}

// Returns 0 when a Luau frame was pushed (the interpreter runs it), 1 when a C function ran to
// completion, 2 when a C function yielded.
int luaD_precall(lua_State* L, StkId func, int nresults) {
    if (!ttisfunction(func)) func = tryfuncTM(L, func);
    Closure* cl = clvalue(func);
    if (!cl->isC) {
        Proto* p = cl->l.p;
        ptrdiff_t funcr = savestack(L, func);
        luaD_checkstack(L, p->maxstacksize + p->numparams);
        func = restorestack(L, funcr);
        CallInfo* ci = incCI(L);
        ci->func = func;
        StkId base;
        int nargs = int(L->top - func) - 1;
        if (!p->is_vararg) {
            base = func + 1;
            for (; nargs < p->numparams; nargs++)
                setnilvalue(L->top++);
            if (L->top > base + p->numparams) L->top = base + p->numparams;
        } else {
            for (; nargs < p->numparams; nargs++)
                setnilvalue(L->top++);
            base = L->top;
            StkId fixed = func + 1;
            for (int i = 0; i < p->numparams; i++) {
                setobj(L, L->top++, fixed + i);
                setnilvalue(fixed + i);
            }
        }
        ci->base = base;
        ci->top = base + p->maxstacksize;
        L->base = base;
        ci->savedpc = p->code;
        ci->nresults = nresults;
        ci->flags = CALLINFO_LUA;
        for (StkId st = L->top; st < ci->top; st++)
            setnilvalue(st);
        L->top = ci->top;
        return 0;
    }
    pushCframe(L, func, nresults);
    int n = cl->c.f(L);
    if (n < 0) return 2;  // yielded
    luaD_poscall(L, L->top - n);
    return 1;
}

void luaD_poscall(lua_State* L, StkId firstResult) {
    CallInfo* ci = L->ci--;
    StkId res = ci->func;
    int wanted = ci->nresults;
    L->base = L->ci->base;
    int i = wanted;
    while (i != 0 && firstResult < L->top) {
        setobj(L, res++, firstResult++);
        i--;
    }
    while (i-- > 0)
        setnilvalue(res++);
    L->top = res;
}

static void callImpl(lua_State* L, StkId func, int nresults) {
    if (++L->nCcalls >= LUAI_MAXCCALLS || !nativeStackRoom()) luaD_checkCstack(L);
    ptrdiff_t old_func = savestack(L, func);
    int r = luaD_precall(L, func, nresults);
    if (r == 0) {
        L->ci->flags |= CALLINFO_FRESH;
        uint8_t oldactive = L->isactive;
        L->isactive = 1;
        luau_execute(L);
        L->isactive = oldactive;
    }
    if (LUAU_UNLIKELY(L->status != 0)) {
        // yield or break below a C function: unwind the native stack to lua_resume
        if (L->status == LUA_YIELD || L->status == LUA_BREAK) throw LuaException{L->status};
    }
    (void)old_func;
    L->nCcalls--;
}

// An error passing through a non-yieldable call is not caught and thrown again on its way out:
// each throw makes the sanitizer clear the shadow of the whole native stack below it, so a
// rethrow at every level of a deep metamethod chain cost more than the error itself.
struct NonYieldableCall {
    lua_State* L;
    explicit NonYieldableCall(lua_State* s) : L(s) { L->nny++; }
    ~NonYieldableCall() { L->nny--; }
    NonYieldableCall(const NonYieldableCall&) = delete;
    NonYieldableCall& operator=(const NonYieldableCall&) = delete;
};

void luaD_call(lua_State* L, StkId func, int nresults) {
    // yieldable only when the calling C function can be continued
    CallInfo* ci = L->ci;
    bool yieldable = !(ci->flags & CALLINFO_LUA) && ci->func >= L->stack &&
                     ttisfunction(ci->func) && clvalue(ci->func)->isC &&
                     clvalue(ci->func)->c.cont != NULL && ci != L->base_ci;
    if (yieldable) {
        callImpl(L, func, nresults);
    } else {
        NonYieldableCall scope(L);
        callImpl(L, func, nresults);
    }
}

void luaD_callny(lua_State* L, StkId func, int nresults) {
    NonYieldableCall scope(L);
    callImpl(L, func, nresults);
}

// The error handler offset of a protected frame; kept in a side table keyed by frame index.
static ptrdiff_t& ciErrfunc(lua_State*, CallInfo* ci) {
    // the CallInfo array is owned by the thread; store offsets in the frame's savedpc when it is a
    // C frame (C frames have no pc of their own)
    return reinterpret_cast<ptrdiff_t&>(ci->savedpc);
}

// Host protected call: non-yieldable; the error handler (offset ef, 0 none) runs at the error.
int luaD_pcall(lua_State* L, void (*func)(lua_State* L, void* ud), void* u, ptrdiff_t old_top,
               ptrdiff_t ef) {
    CallInfo* ci = L->ci;
    ptrdiff_t cioff = saveci(L, ci);
    unsigned oldflags = ci->flags;
    ptrdiff_t oldef = ciErrfunc(L, ci);
    bool isC = !(ci->flags & CALLINFO_LUA);
    const Instruction* oldpc = ci->savedpc;
    if (isC) {
        ci->flags |= CALLINFO_PROTECTED;
        ciErrfunc(L, ci) = ef;
    }
    uint8_t oldactive = L->isactive;
    StkId oldbase = L->base;
    ptrdiff_t oldbaseoff = savestack(L, oldbase);
    int status = luaD_rawrunprotected(L, func, u);
    ci = restoreci(L, cioff);
    if (isC) {
        ci->flags = oldflags;
        ciErrfunc(L, ci) = oldef;
    } else {
        ci->savedpc = oldpc;
    }
    if (status != 0) {
        if (status == LUA_YIELD) {
            // cannot happen: host calls are not yieldable
            status = LUA_ERRRUN;
            L->status = 0;
        }
        if (status == LUA_BREAK) L->status = 0;
        StkId oldtop = restorestack(L, old_top);
        luaF_close(L, oldtop);
        luaD_seterrorobj(L, status, oldtop);
        L->ci = ci;
        L->base = restorestack(L, oldbaseoff);
        L->isactive = oldactive;
        if (L->size_ci > LUAI_MAXCALLS && L->ci - L->base_ci < LUAI_MAXCALLS / 2)
            luaD_reallocCI(L, LUAI_MAXCALLS);
    }
    return status;
}

// ---------------------------------------------------------------------------------------------
// pcall and xpcall for scripts: yieldable, continued after a resume.

// The protected call of frame ci is over.
static void leaveProtected(lua_State* L, CallInfo* ci) {
    if (ci->flags & CALLINFO_VMPCALL) L->npcalls = ci->npcalls;
    ci->flags &= ~(CALLINFO_PROTECTED | CALLINFO_YPCALL | CALLINFO_HANDLE | CALLINFO_VMPCALL);
}

static int pcallFinish(lua_State* L, int status) {
    if (status == 0) {
        lua_rawcheckstack(L, 1);
        lua_pushboolean(L, 1);
        lua_insert(L, 1);
        return lua_gettop(L);
    }
    // error value on top
    lua_pushboolean(L, 0);
    lua_insert(L, -2);
    return 2;
}

static int pcallCont(lua_State* L, int status) {
    leaveProtected(L, L->ci);
    if (status == 0) {
        // results of the function start at the function's slot (index 1)
        return pcallFinish(L, 0);
    }
    return pcallFinish(L, status);
}

struct PCallS {
    StkId func;
};

static void f_pcallbody(lua_State* L, void* ud) {
    PCallS* c = (PCallS*)ud;
    luaD_call(L, c->func, LUA_MULTRET);
}

static int protectedCall(lua_State* L, StkId func, ptrdiff_t ef) {
    CallInfo* ci = L->ci;
    ci->flags |= CALLINFO_PROTECTED | CALLINFO_YPCALL;
    ciErrfunc(L, ci) = ef;
    ptrdiff_t cioff = saveci(L, ci);
    ptrdiff_t funcoff = savestack(L, func);
    PCallS c{func};
    ProtectScope scope(L);
    unsigned short oldn = L->nCcalls;
    int oldnny = L->nny;
    int status;
    try {
        f_pcallbody(L, &c);
        status = 0;
    } catch (LuaException& e) {
        if (e.status == LUA_YIELD || e.status == LUA_BREAK) throw;  // the frame stays for resume
        if (luaD_uncatchable(L)) throw;
        status = e.status;
    } catch (std::bad_alloc&) {
        if (luaD_uncatchable(L)) throw;
        status = LUA_ERRMEM;
    }
    L->nCcalls = oldn;
    L->nny = oldnny;
    ci = restoreci(L, cioff);
    ci->flags &= ~(CALLINFO_PROTECTED | CALLINFO_YPCALL);
    if (status != 0) {
        StkId oldtop = restorestack(L, funcoff);
        luaF_close(L, oldtop);
        luaD_seterrorobj(L, status, oldtop);
        L->ci = ci;
        L->base = ci->base;
        if (L->size_ci > LUAI_MAXCALLS && L->ci - L->base_ci < LUAI_MAXCALLS / 2)
            luaD_reallocCI(L, LUAI_MAXCALLS);
    }
    return status;
}

int luaB_pcall(lua_State* L) {
    luaL_checkany(L, 1);
    int status = protectedCall(L, L->base, 0);
    return pcallFinish(L, status);
}

static int xpcallCont(lua_State* L, int status) {
    leaveProtected(L, L->ci);
    if (status == 0) {
        // stack: handler, results...
        lua_pushboolean(L, 1);
        lua_replace(L, 1);
        return lua_gettop(L);
    }
    lua_pushboolean(L, 0);
    lua_insert(L, -2);
    return 2;
}

int luaB_xpcall(lua_State* L) {
    luaL_checktype(L, 2, LUA_TFUNCTION);
    // stack: f, handler, args -> handler, f, args
    lua_pushvalue(L, 1);
    lua_pushvalue(L, 2);
    lua_replace(L, 1);
    lua_replace(L, 2);
    L->ci->flags |= CALLINFO_HANDLE;
    int status = protectedCall(L, L->base + 1, savestack(L, L->base));
    L->ci->flags &= ~CALLINFO_HANDLE;
    if (status == 0) {
        lua_pushboolean(L, 1);
        lua_replace(L, 1);
        return lua_gettop(L);
    }
    lua_pushboolean(L, 0);
    lua_insert(L, -2);
    return 2;
}

lua_Continuation luaB_pcallcont = pcallCont;
lua_Continuation luaB_xpcallcont = xpcallCont;

// pcall and xpcall called from Luau enter their function as a frame of the same interpreter loop:
// nesting them costs call frames, not native stack, and the loop (luau_execute) catches the errors
// they protect against. The C frame they get is the one a native call would make, with the
// continuation finishing it, so yields, tracebacks and resumes see no difference.

bool luaD_isvmpcall(const Closure* cl) {
    return cl->isC && (cl->c.f == luaB_pcall || cl->c.f == luaB_xpcall);
}

int luaD_vmpcall(lua_State* L, StkId func, int nresults) {
    bool isx = clvalue(func)->c.f == luaB_xpcall;
    CallInfo* ci = pushCframe(L, func, nresults);
    if (isx) {
        luaL_checktype(L, 2, LUA_TFUNCTION);
        // f, handler, args -> handler, f, args
        TValue f = *L->base;
        setobj(L, L->base, L->base + 1);
        setobj(L, L->base + 1, &f);
    } else {
        luaL_checkany(L, 1);
    }
    ci->flags =
        CALLINFO_PROTECTED | CALLINFO_YPCALL | CALLINFO_VMPCALL | (isx ? CALLINFO_HANDLE : 0);
    ciErrfunc(L, ci) = isx ? savestack(L, L->base) : 0;
    ci->npcalls = L->npcalls;
    // the nesting limit of native protected calls holds for these too; this frame catches it
    if (L->nCcalls + L->npcalls >= LUAI_MAXCCALLS) luaG_runerror(L, "C stack overflow");
    L->npcalls++;
    int r = luaD_precall(L, L->base + (isx ? 1 : 0), LUA_MULTRET);
    if (r == 1) luaD_finishvmpcall(L);
    return r;
}

void luaD_finishvmpcall(lua_State* L) {
    CallInfo* ci = L->ci;
    int n = clvalue(ci->func)->c.cont(L, 0);
    int wanted = ci->nresults;
    luaD_poscall(L, L->top - n);
    if (wanted != LUA_MULTRET) L->top = L->ci->top;
}

bool luaD_recovervmpcall(lua_State* L, ptrdiff_t entry, int status, unsigned short nCcalls,
                         int nny) {
    CallInfo* first = restoreci(L, entry);
    CallInfo* ci = L->ci;
    while (ci > first && !(ci->flags & CALLINFO_VMPCALL))
        ci--;
    if (ci <= first || luaD_uncatchable(L)) return false;
    StkId oldtop = ci->base + ((ci->flags & CALLINFO_HANDLE) ? 1 : 0);
    luaF_close(L, oldtop);
    luaD_seterrorobj(L, status, oldtop);
    L->ci = ci;
    L->base = ci->base;
    L->nCcalls = nCcalls;
    L->nny = nny;
    if (L->size_ci > LUAI_MAXCALLS && L->ci - L->base_ci < LUAI_MAXCALLS / 2)
        luaD_reallocCI(L, LUAI_MAXCALLS);
    ci = L->ci;
    int n = clvalue(ci->func)->c.cont(L, status);
    int wanted = ci->nresults;
    luaD_poscall(L, L->top - n);
    if (wanted != LUA_MULTRET) L->top = L->ci->top;
    return true;
}

// ---------------------------------------------------------------------------------------------
// Coroutines

static void finishCcall(lua_State* L, int status, int nresults) {
    CallInfo* ci = L->ci;
    Closure* cl = clvalue(ci->func);
    int n;
    if (cl->c.cont) {
        // the continuation sees what lua_yield left: the base stays where the yielded values
        // began, so the resume arguments are its whole stack
        n = cl->c.cont(L, status);
        if (n < 0) return;  // yielded again
    } else {
        n = nresults;
    }
    int wanted = ci->nresults;
    luaD_poscall(L, L->top - n);
    if (wanted != LUA_MULTRET && (L->ci->flags & CALLINFO_LUA)) L->top = L->ci->top;
}

// Runs the pending frames of a resumed thread until it finishes or suspends again.
static void unroll(lua_State* L, int nargs) {
    bool first = true;
    while (L->ci > L->base_ci) {
        if (L->ci->flags & CALLINFO_LUA) {
            L->base = L->ci->base;
            luau_execute(L);
            if (L->status != 0) return;
        } else {
            finishCcall(L, 0, first ? nargs : 0);
            if (L->status != 0) return;
        }
        first = false;
    }
}

struct ResumeS {
    int nargs;
    StkId firstArg;
};

static void resumeStart(lua_State* L, void* ud) {
    ResumeS* r = (ResumeS*)ud;
    StkId func = r->firstArg - 1;
    int res = luaD_precall(L, func, LUA_MULTRET);
    if (res == 0) {
        L->ci->flags |= CALLINFO_FRESH;
        luau_execute(L);
        if (L->status != 0) return;
        unroll(L, 0);
    } else if (res == 1) {
        unroll(L, 0);
    }
}

static void resumeContinue(lua_State* L, void* ud) {
    ResumeS* r = (ResumeS*)ud;
    L->status = 0;
    if (L->ci->flags & CALLINFO_LUA) {
        // suspended by a break or a debugger: discard resume arguments and continue
        L->top = r->firstArg;
        L->top = L->ci->top;
        unroll(L, 0);
    } else {
        unroll(L, r->nargs);
    }
}

// After an error inside a resumed thread: the innermost yieldable pcall frame catches it.
static bool recoverPcall(lua_State* L, int status) {
    if (luaD_uncatchable(L)) return false;
    for (CallInfo* ci = L->ci; ci > L->base_ci; ci--) {
        if ((ci->flags & CALLINFO_YPCALL) && !(ci->flags & CALLINFO_LUA)) {
            StkId oldtop = ci->base + ((ci->flags & CALLINFO_HANDLE) ? 1 : 0);
            luaF_close(L, oldtop);
            luaD_seterrorobj(L, status, oldtop);
            L->ci = ci;
            L->base = ci->base;
            leaveProtected(L, ci);
            L->nny = 0;
            L->nCcalls = L->baseCcalls;
            return true;
        }
    }
    return false;
}

static void resumeRecover(lua_State* L, void* ud) {
    int status = *(int*)ud;
    // let the pcall frame produce its results, then continue
    CallInfo* ci = L->ci;
    Closure* cl = clvalue(ci->func);
    int n = cl->c.cont(L, status);
    if (n < 0) return;
    int wanted = ci->nresults;
    luaD_poscall(L, L->top - n);
    if (wanted != LUA_MULTRET && (L->ci->flags & CALLINFO_LUA)) L->top = L->ci->top;
    unroll(L, 0);
}

static int resumeError(lua_State* L, const char* msg, int narg) {
    L->top -= narg;
    setsvalue(L, L->top, luaS_new(L, msg));
    incr_top(L);
    return LUA_ERRRUN;
}

int lua_resume(lua_State* L, lua_State* from, int nargs) {
    if (L->status == 0 && L->ci != L->base_ci)
        return resumeError(L, "cannot resume non-suspended coroutine", nargs);
    if (L->status != 0 && L->status != LUA_YIELD && L->status != LUA_BREAK)
        return resumeError(L, "cannot resume dead coroutine", nargs);
    if (L->status == 0 && L->top - (nargs + 1) < L->base)
        return resumeError(L, "cannot resume dead coroutine", nargs);
    L->nCcalls = from ? from->nCcalls : 0;
    if (L->nCcalls >= LUAI_MAXCCALLS || !nativeStackRoom())
        return resumeError(L, "C stack overflow", nargs);
    L->nCcalls++;
    L->baseCcalls = L->nCcalls;
    L->isactive = 1;
    L->inresume = 1;
    L->nny = 0;
    L->debugsuspended = 0;
    ResumeS r{nargs, L->top - nargs};
    int status = luaD_rawrunprotected(L, L->status == 0 ? resumeStart : resumeContinue, &r);
    while (status != 0 && status != LUA_YIELD && status != LUA_BREAK) {
        if (!recoverPcall(L, status)) break;
        status = luaD_rawrunprotected(L, resumeRecover, &status);
    }
    if (status == LUA_YIELD || status == LUA_BREAK) {
        L->status = uint8_t(status);
    } else if (status == 0) {
        if (L->status == LUA_YIELD || L->status == LUA_BREAK) status = L->status;
    } else {
        // dead with an error: the error value stays on top
        L->status = uint8_t(status);
        if (status == LUA_ERRMEM || status == LUA_ERRERR) luaD_seterrorobj(L, status, L->top);
    }
    L->isactive = 0;
    L->inresume = 0;
    L->nCcalls = from ? from->nCcalls : 0;
    return status;
}

int lua_resumeerror(lua_State* L, lua_State* from) {
    if (L->status != LUA_YIELD) return resumeError(L, "cannot resume non-suspended coroutine", 1);
    L->nCcalls = from ? from->nCcalls : 0;
    L->nCcalls++;
    L->baseCcalls = L->nCcalls;
    L->isactive = 1;
    L->inresume = 1;
    L->debugsuspended = 0;
    L->status = 0;
    int status = LUA_ERRRUN;
    // the error is raised in the yielded frame
    while (status != 0 && status != LUA_YIELD && status != LUA_BREAK) {
        if (!recoverPcall(L, status)) break;
        status = luaD_rawrunprotected(L, resumeRecover, &status);
    }
    if (status != 0 && status != LUA_YIELD && status != LUA_BREAK) {
        L->status = uint8_t(status);
        if (status == LUA_ERRMEM || status == LUA_ERRERR) luaD_seterrorobj(L, status, L->top);
    } else if (status != 0) {
        L->status = uint8_t(status);
    }
    L->isactive = 0;
    L->inresume = 0;
    L->nCcalls = from ? from->nCcalls : 0;
    return status;
}

int lua_yield(lua_State* L, int nresults) {
    if (!L->inresume) luaG_runerror(L, "attempt to yield from outside a coroutine");
    if (L->nny > 0) luaG_runerror(L, "attempt to yield across metamethod/C-call boundary");
    L->base = L->top - nresults;  // yielded values
    L->status = LUA_YIELD;
    return -1;
}

static bool insideScriptPcall(lua_State* L) {
    for (CallInfo* ci = L->ci; ci > L->base_ci; ci--)
        if (ci->flags & CALLINFO_YPCALL) return true;
    return false;
}

int lua_break(lua_State* L) {
    // A break stops a thread that the host resumed. Below a C-call boundary (a host call or a
    // script's pcall) it is a runtime error instead, which the script may catch: a host that keeps
    // breaking at every interrupt regains control once the script is back outside its pcalls.
    if (L->nny > 0 || !L->inresume || insideScriptPcall(L))
        luaG_runerror(L, "attempt to break across a C-call boundary");
    L->status = LUA_BREAK;
    return -1;
}

int lua_isyieldable(lua_State* L) {
    return L->nny == 0 && L->inresume;
}

// ---------------------------------------------------------------------------------------------
// States and threads

static void stack_init(lua_State* L1, lua_State* L) {
    L1->base_ci = luaM_newarray<CallInfo>(L, BASIC_CI_SIZE, L1->memcat);
    L1->ci = L1->base_ci;
    L1->size_ci = BASIC_CI_SIZE;
    L1->end_ci = L1->base_ci + L1->size_ci - 1;
    L1->stack = luaM_newarray<TValue>(L, BASIC_STACK_SIZE + EXTRA_STACK, L1->memcat);
    L1->stacksize = BASIC_STACK_SIZE + EXTRA_STACK;
    for (int i = 0; i < L1->stacksize; i++)
        setnilvalue(L1->stack + i);
    L1->top = L1->stack;
    L1->stack_last = L1->stack + (L1->stacksize - EXTRA_STACK) - 1;
    L1->ci->func = L1->top;
    setnilvalue(L1->top++);  // the function slot of the base frame
    L1->base = L1->ci->base = L1->top;
    L1->ci->top = L1->top + LUA_MINSTACK;
    L1->ci->flags = 0;
    L1->ci->savedpc = NULL;
    L1->ci->nresults = 0;
}

static void freestack(lua_State* L, lua_State* L1) {
    luaM_freearray(L, L1->base_ci, L1->size_ci, L1->memcat);
    luaM_freearray(L, L1->stack, L1->stacksize, L1->memcat);
}

static void preinit_state(lua_State* L, global_State* g) {
    L->global = g;
    L->stack = NULL;
    L->stacksize = 0;
    L->gt = NULL;
    L->openupval = NULL;
    L->size_ci = 0;
    L->nCcalls = L->baseCcalls = 0;
    L->npcalls = 0;
    L->nny = 0;
    L->status = 0;
    L->base_ci = L->ci = NULL;
    L->namecall = NULL;
    L->userdata = NULL;
    L->isactive = 0;
    L->singlestep = 0;
    L->resetflag = 0;
    L->activememcat = 0;
    L->gclist = NULL;
    L->cachedslot = 0;
    L->inresume = 0;
    L->debugsuspended = 0;
}

lua_State* luaE_newthread(lua_State* L) {
    lua_State* L1 = (lua_State*)luaM_alloc(L, sizeof(lua_State), L->activememcat);
    luaC_link(L, (GCObject*)L1, TAG_THREAD);
    L1->memcat = L->activememcat;
    preinit_state(L1, G(L));
    L1->activememcat = L->activememcat;
    stack_init(L1, L);
    L1->gt = L->gt;
    L1->singlestep = L->singlestep;
    return L1;
}

void luaE_freethread(lua_State* L, lua_State* L1) {
    if (G(L)->cb.userthread) G(L)->cb.userthread(NULL, L1);
    luaF_close(L1, L1->stack);
    freestack(L, L1);
    luaM_free(L, L1, sizeof(lua_State), L1->memcat);
}

void luaE_resetthread(lua_State* L) {
    luaF_close(L, L->stack);
    L->ci = L->base_ci;
    L->ci->func = L->stack;
    L->base = L->ci->base = L->stack + 1;
    L->top = L->base;
    L->ci->top = L->top + LUA_MINSTACK;
    L->ci->flags = 0;
    L->ci->savedpc = NULL;
    L->status = 0;
    L->nCcalls = L->baseCcalls = 0;
    L->npcalls = 0;
    L->nny = 0;
    L->isactive = 0;
    L->inresume = 0;
    L->debugsuspended = 0;
    for (int i = 0; i < L->stacksize; i++)
        setnilvalue(L->stack + i);
}

void* luaI_poolalloc(void* ud, void* ptr, size_t osize, size_t nsize);
void* luaI_poolcreate();
void luaI_pooldestroy(void* ud);

static const char* const kEventNames[] = {
    "__index", "__newindex", "__mode",   "__namecall", "__call",      "__iter",    "__len", "__eq",
    "__add",   "__sub",      "__mul",    "__div",      "__idiv",      "__mod",     "__pow", "__unm",
    "__lt",    "__le",       "__concat", "__type",     "__metatable", "__tostring"};
const char* const luaT_eventnames[] = {
    "__index", "__newindex", "__mode",   "__namecall", "__call",      "__iter",    "__len", "__eq",
    "__add",   "__sub",      "__mul",    "__div",      "__idiv",      "__mod",     "__pow", "__unm",
    "__lt",    "__le",       "__concat", "__type",     "__metatable", "__tostring"};

const char* const luaT_typenames[] = {"nil",    "boolean", "userdata", "number",   "integer",
                                      "vector", "string",  "table",    "function", "userdata",
                                      "thread", "buffer",  "proto",    "upvalue",  "deadkey"};

static void f_luaopen(lua_State* L, void*) {
    global_State* g = G(L);
    stack_init(L, L);
    L->gt = luaH_new(L, 0, 2);
    sethvalue(L, &g->registry, luaH_new(L, 0, 2));
    luaS_resize(L, 64);
    for (int i = 0; i < TM_N; i++) {
        g->tmname[i] = luaS_new(L, kEventNames[i]);
        g->tmname[i]->marked |= bitmask(FIXEDBIT);
    }
    for (int i = 0; i <= LUA_TBUFFER; i++) {
        g->typenames[i] = luaS_new(L, luaT_typenames[i]);
        g->typenames[i]->marked |= bitmask(FIXEDBIT);
    }
    g->memerrmsg = luaS_new(L, "not enough memory");
    g->memerrmsg->marked |= bitmask(FIXEDBIT);
    // keep the globals alive through the registry as well
    TValue* slot = luaH_setnum(L, hvalue(&g->registry), 1);
    sethvalue(L, slot, L->gt);
    g->registryfree = 0;
    g->GCthreshold = 4 * g->totalbytes + 256 * 1024;
}

lua_State* lua_newstate(lua_Alloc f, void* ud) {
    if (!f) {
        f = luaI_poolalloc;
        ud = luaI_poolcreate();
        if (!ud) return NULL;
    }
    global_State* g = (global_State*)f(ud, NULL, 0, sizeof(global_State));
    if (!g) {
        if (f == luaI_poolalloc) luaI_pooldestroy(ud);
        return NULL;
    }
    memset((void*)g, 0, sizeof(global_State));
    lua_State* L = (lua_State*)f(ud, NULL, 0, sizeof(lua_State));
    if (!L) {
        f(ud, g, sizeof(global_State), 0);
        if (f == luaI_poolalloc) luaI_pooldestroy(ud);
        return NULL;
    }
    memset((void*)L, 0, sizeof(lua_State));
    L->tt = TAG_THREAD;
    L->marked = bitmask(FIXEDBIT);
    L->memcat = 0;
    preinit_state(L, g);
    g->frealloc = f;
    g->ud = ud;
    g->mainthread = L;
    g->gcrunning = 1;
    g->gcgoal = 200;
    // a cycle that keeps well ahead of allocation ends before the heap has grown much past its
    // goal: with 200% the heap of an allocation-heavy script grew a third larger and the extra
    // memory traffic cost more than the marking saved. Smaller steps cost more in per-step
    // overhead than they save in pauses.
    g->gcstepmul = 400;
    g->gcstepsize = 64;  // KB
    setnilvalue(&g->registry);
    g->strt.size = 0;
    g->strt.nuse = 0;
    g->strt.peakuse = 0;
    g->strt.slots = NULL;
    g->totalbytes = sizeof(lua_State) + sizeof(global_State);
    g->memcatbytes[0] = g->totalbytes;
    if (!luaC_initgc(g)) {
        f(ud, L, sizeof(lua_State), 0);
        f(ud, g, sizeof(global_State), 0);
        if (f == luaI_poolalloc) luaI_pooldestroy(ud);
        return NULL;
    }
    g->rngstate = 0x853c49e6748fea9bULL;
    g->rnginc = 0xda3e39cb94b95bdbULL;
    if (luaD_rawrunprotected(L, f_luaopen, NULL) != 0) {
        lua_close(L);
        return NULL;
    }
    return L;
}

void lua_close(lua_State* L) {
    L = G(L)->mainthread;
    global_State* g = G(L);
    luaF_close(L, L->stack);
    luaC_freeall(L);
    if (g->strt.slots) luaM_freearray(L, g->strt.slots, g->strt.size, 0);
    if (L->stack) freestack(L, L);
    luaC_freegc(g);
    lua_Alloc f = g->frealloc;
    void* ud = g->ud;
    f(ud, L, sizeof(lua_State), 0);
    f(ud, g, sizeof(global_State), 0);
    if (f == luaI_poolalloc) luaI_pooldestroy(ud);
}
