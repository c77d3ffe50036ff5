// Allocation with per-category accounting, and the incremental mark-and-sweep collector.
//
// A cycle starts when the bytes in use pass the goal (percent of the live size after the previous
// cycle) and then advances one step for each step size of allocation, doing step multiplier
// percent of that size in work. Every slot of a thread's stack up to the highest frame top is
// marked and, at the end of marking, the slots above are cleared, so registers never hold a
// pointer to a freed object.
#include <stdlib.h>

#include <vector>

#include "bytecode.hpp"
#include "core.hpp"
#include "pool.hpp"

void luaM_toobig(lua_State* L) {
    luaG_runerror(L, "memory allocation error: block too big");
}

// The cap binds what runs inside a protected call or resume, where a memory error reaches the
// host as a status: all script code. A host call made outside every one of them could only end
// the process with the error, so what the host allocates there at the cap (the name of a global
// it looks up, the arguments it pushes) comes out of the headroom above the cap instead.
LUAU_FORCEINLINE bool pastLimit(global_State* g, size_t growth) {
    return g->memorylimit && g->protectdepth > 0 && g->totalbytes + growth > g->memorylimit;
}

void* luaM_realloc(lua_State* L, void* block, size_t osize, size_t nsize, uint8_t memcat) {
    global_State* g = G(L);
    // objects under construction are not anchored yet, so no collection can run here
    if (nsize > osize && pastLimit(g, nsize - osize)) luaD_throw(L, LUA_ERRMEM);
    void* result = g->frealloc(g->ud, block, osize, nsize);
    if (result == NULL && nsize > 0) luaD_throw(L, LUA_ERRMEM);
    g->totalbytes = g->totalbytes - osize + nsize;
    g->memcatbytes[memcat] = g->memcatbytes[memcat] - osize + nsize;
    if (g->cb.onallocate) g->cb.onallocate(L, osize, nsize);
    return result;
}

// Whether the default allocator's free lists may be used in place: never in sanitizer builds,
// where that allocator hands every block to malloc, nor with an allocation callback to tell.
LUAU_FORCEINLINE bool poolInPlace(global_State* g, size_t size) {
#if defined(VORN_SANITIZED)
    (void)g;
    (void)size;
    return false;
#else
    return g->frealloc == luaI_poolalloc && size <= luai_pool::kMaxSmall && !g->cb.onallocate;
#endif
}

void* luaM_alloc(lua_State* L, size_t size, uint8_t memcat) {
    if (size == 0) return NULL;
    global_State* g = G(L);
    // Most objects are small and come off a free list: the same block and accounting as the
    // allocator's own entry, without its indirect call and its general case.
    if (poolInPlace(g, size) && !pastLimit(g, size)) {
        luai_pool::Pool* pool = (luai_pool::Pool*)g->ud;
        if (void* p = luai_pool::allocSmall(pool, luai_pool::sizeClass(size))) {
            g->totalbytes += size;
            g->memcatbytes[memcat] += size;
            return p;
        }
    }
    return luaM_realloc(L, NULL, 0, size, memcat);
}

// luaM_free's body, inline for the sweep, which frees most of what it meets
LUAU_FORCEINLINE void freeBlock(lua_State* L, void* block, size_t size, uint8_t memcat) {
    global_State* g = G(L);
    if (poolInPlace(g, size)) {
        luai_pool::freeSmall((luai_pool::Pool*)g->ud, block, luai_pool::sizeClass(size));
        g->totalbytes -= size;
        g->memcatbytes[memcat] -= size;
        return;
    }
    g->frealloc(g->ud, block, size, 0);
    g->totalbytes -= size;
    g->memcatbytes[memcat] -= size;
}

void luaM_free(lua_State* L, void* block, size_t size, uint8_t memcat) {
    if (block == NULL) return;
    freeBlock(L, block, size, memcat);
}

void luaC_link(lua_State* L, GCObject* o, uint8_t tt) {
    global_State* g = G(L);
    o->next = g->rootgc;
    g->rootgc = o;
    o->tt = tt;
    o->marked = luaC_white(g);
}

// ---------------------------------------------------------------------------------------------
// Incremental mark and sweep
//
// Colors: white (one of two whites; the current white marks objects created or found alive in
// this cycle, the other white dead ones once marking ends), gray (marked, children not yet
// looked at) and black (marked with its children). Marking runs in steps; between steps the
// program may store a white object into a black one, which the write barriers catch. Threads
// (their stacks change without barriers), upvalues and weak tables are never trusted as black:
// the atomic step looks at them again.

struct GCWork {
    std::vector<GCObject*> gray;
    std::vector<GCObject*> grayagain;  // threads, weak tables and tables hit by a barrier
    std::vector<UpVal*> upvals;        // marked upvalues: their values are marked again
    std::vector<Table*> weak;
    std::vector<Proto*> lastclosures;  // protos whose last shared closure is held weakly
};

bool luaC_initgc(global_State* g) {
    g->gcwork = new (std::nothrow) GCWork();
    g->currentwhite = bitmask(WHITE0BIT);
    g->gcstate = GCSpause;
    return g->gcwork != nullptr;
}

void luaC_freegc(global_State* g) {
    delete g->gcwork;
    g->gcwork = nullptr;
}

namespace {

inline void white2gray(GCObject* o) {
    o->marked &= uint8_t(~WHITEBITS);
}
inline void gray2black(GCObject* o) {
    o->marked |= bitmask(BLACKBIT);
}
inline void black2gray(GCObject* o) {
    o->marked &= uint8_t(~bitmask(BLACKBIT));
}
inline void makewhite(global_State* g, GCObject* o) {
    o->marked = uint8_t((o->marked & ~(WHITEBITS | bitmask(BLACKBIT))) | luaC_white(g));
}

const uint8_t kWeakKey = 0x10;
const uint8_t kWeakValue = 0x20;

struct Marker {
    global_State* g;
    GCWork* w;
    bool atomic;
    size_t work = 0;

    void markObject(GCObject* o) {
        if (!o || !iswhite(o)) return;
        white2gray(o);
        switch (o->tt) {
            case TAG_STRING:
            case TAG_BUFFER:
                gray2black(o);
                return;
            case TAG_USERDATA: {
                Udata* u = (Udata*)o;
                gray2black(o);
                if (u->metatable) markObject((GCObject*)u->metatable);
                return;
            }
            case TAG_UPVAL: {
                UpVal* uv = (UpVal*)o;
                gray2black(o);
                markValue(uv->v);
                if (!atomic) w->upvals.push_back(uv);
                return;
            }
            default:
                w->gray.push_back(o);
        }
    }

    void markValue(const TValue* v) {
        if (!iscollectable(v) || v->tt == TAG_DEADKEY) return;
        GCObject* o = gcvalue(v);
        if (!iswhite(o)) return;
        // a string has nothing to traverse: blacken it here, as markObject would, without the
        // call (tables of ids and names hold thousands)
        if (v->tt == TAG_STRING) {
            o->marked = uint8_t((o->marked & ~WHITEBITS) | bitmask(BLACKBIT));
            return;
        }
        markObject(o);
    }

    // Returns whether the table is weak (then it must not become black).
    bool traverseTable(Table* h) {
        if (h->metatable) markObject((GCObject*)h->metatable);
        bool weakkey = false, weakvalue = false;
        if (h->metatable) {
            const TValue* mode = luaT_gettm(h->metatable, TM_MODE, g->tmname[TM_MODE]);
            if (mode && ttisstring(mode)) {
                weakkey = strchr(svalue(mode), 'k') != NULL;
                weakvalue = strchr(svalue(mode), 'v') != NULL;
            }
        }
        h->marked = uint8_t((h->marked & ~(kWeakKey | kWeakValue)) | (weakkey ? kWeakKey : 0) |
                            (weakvalue ? kWeakValue : 0));
        if (!weakvalue) {
            for (int i = 0; i < h->sizearray; i++)
                markValue(&h->array[i]);
        } else {
            // strings are values, never weak: a weak-value array keeps them like the hash part
            // does, rather than holding pointers to freed strings
            for (int i = 0; i < h->sizearray; i++)
                if (ttisstring(&h->array[i])) markValue(&h->array[i]);
        }
        work += sizeof(Table) + sizeof(TValue) * size_t(h->sizearray);
        if (h->node != &luaH_dummynode) {
            int n = sizenode(h);
            work += sizeof(LuaNode) * size_t(n);
            for (int i = 0; i < n; i++) {
                LuaNode* node = &h->node[i];
                if (ttisnil(&node->key)) continue;
                if (ttisnil(&node->val)) {
                    // a removed entry: keep the key for next() but let it die
                    if (iscollectable(&node->key)) node->key.tt = TAG_DEADKEY;
                    continue;
                }
                if (!weakkey || ttisstring(&node->key)) markValue(&node->key);
                if (!weakvalue || ttisstring(&node->val)) markValue(&node->val);
            }
        }
        return weakkey || weakvalue;
    }

    void traverseClosure(Closure* cl) {
        if (cl->env) markObject((GCObject*)cl->env);
        if (cl->isC) {
            for (int i = 0; i < cl->nupvalues; i++)
                markValue(&cl->c.upvals[i]);
        } else {
            markObject((GCObject*)cl->l.p);
            for (int i = 0; i < cl->nupvalues; i++)
                markValue(&cl->l.uprefs[i]);
        }
        work += sizeof(Closure) + sizeof(TValue) * cl->nupvalues;
    }

    void traverseProto(Proto* p) {
        if (p->source) markObject((GCObject*)p->source);
        if (p->debugname) markObject((GCObject*)p->debugname);
        // the closure DUPCLOSURE may hand out again must not keep what it captured alive
        if (p->lastclosure) w->lastclosures.push_back(p);
        for (int i = 0; i < p->sizek; i++)
            markValue(&p->k[i]);
        for (int i = 0; i < p->sizep; i++)
            markObject((GCObject*)p->p[i]);
        for (int i = 0; i < p->sizelocvars; i++)
            if (p->locvars[i].name) markObject((GCObject*)p->locvars[i].name);
        for (int i = 0; i < p->sizeupvalues; i++)
            if (p->upvalues[i]) markObject((GCObject*)p->upvalues[i]);
        work += sizeof(Proto) + sizeof(Instruction) * size_t(p->sizecode) +
                sizeof(TValue) * size_t(p->sizek);
    }

    void traverseThread(lua_State* th) {
        if (th->gt) markObject((GCObject*)th->gt);
        if (th->namecall) markObject((GCObject*)th->namecall);
        // live values sit below the top; a Luau frame also owns its registers up to its frame top
        // (callers' live registers are all below the callee, which starts above them)
        StkId lim = th->top;
        if ((th->ci->flags & CALLINFO_LUA) && lim < th->ci->top) lim = th->ci->top;
        if (lim > th->stack_last + EXTRA_STACK) lim = th->stack_last + EXTRA_STACK;
        StkId o = th->stack;
        for (; o < lim; o++)
            markValue(o);
        for (UpVal* uv = th->openupval; uv; uv = uv->u.open.next)
            markObject((GCObject*)uv);
        work += sizeof(lua_State) + sizeof(TValue) * size_t(lim - th->stack);
        if (!atomic) return;
        // once per cycle, when the stack is final: registers above the top are dead, and stack
        // space left over from deep recursion goes back
        for (; o < th->stack + th->stacksize; o++)
            setnilvalue(o);
        int used = int(lim - th->stack);
        if (th->stacksize > 4 * BASIC_STACK_SIZE && used < th->stacksize / 4)
            luaD_reallocstack(th, th->stacksize / 2 - 1 - EXTRA_STACK);
        int ciused = int(th->ci - th->base_ci) + 1;
        if (th->size_ci > 4 * BASIC_CI_SIZE && ciused < th->size_ci / 4)
            luaD_reallocCI(th, th->size_ci / 2);
    }

    void propagateOne() {
        GCObject* o = w->gray.back();
        w->gray.pop_back();
        switch (o->tt) {
            case TAG_TABLE: {
                Table* h = (Table*)o;
                if (traverseTable(h)) {
                    if (atomic)
                        w->weak.push_back(h);
                    else
                        w->grayagain.push_back(o);
                } else {
                    gray2black(o);
                }
                break;
            }
            case TAG_FUNCTION:
                traverseClosure((Closure*)o);
                gray2black(o);
                break;
            case TAG_PROTO:
                traverseProto((Proto*)o);
                gray2black(o);
                break;
            case TAG_THREAD:
                traverseThread((lua_State*)o);
                if (atomic)
                    gray2black(o);
                else
                    w->grayagain.push_back(o);
                break;
            default:
                gray2black(o);
                break;
        }
    }

    void propagateAll() {
        while (!w->gray.empty())
            propagateOne();
    }
};

bool isCleared(const TValue* v) {
    if (!iscollectable(v) || v->tt == TAG_DEADKEY) return false;
    if (ttisstring(v)) return false;  // strings are values, never weak
    return iswhite(gcvalue(v));
}

void clearWeak(GCWork* w) {
    for (Table* h : w->weak) {
        bool weakkey = h->marked & kWeakKey, weakvalue = h->marked & kWeakValue;
        if (weakvalue) {
            for (int i = 0; i < h->sizearray; i++)
                if (isCleared(&h->array[i])) setnilvalue(&h->array[i]);
        }
        if (h->node == &luaH_dummynode) continue;
        int n = sizenode(h);
        for (int i = 0; i < n; i++) {
            LuaNode* node = &h->node[i];
            if (ttisnil(&node->key) || ttisnil(&node->val)) continue;
            if ((weakkey && isCleared(&node->key)) || (weakvalue && isCleared(&node->val))) {
                setnilvalue(&node->val);
                if (iscollectable(&node->key)) node->key.tt = TAG_DEADKEY;
            }
        }
        gray2black((GCObject*)h);
    }
    w->weak.clear();
}

// The main thread is not in the object list (it is fixed); it is marked like any thread.
void markThreadRoot(Marker& m, lua_State* th) {
    if (!th) return;
    th->marked &= uint8_t(~bitmask(BLACKBIT));
    if (th->marked & WHITEBITS) {
        m.markObject((GCObject*)th);
    } else {
        m.w->gray.push_back((GCObject*)th);
    }
}

void markRoots(Marker& m, lua_State* L) {
    global_State* g = m.g;
    markThreadRoot(m, g->mainthread);
    if (L != g->mainthread) m.markObject((GCObject*)L);
    m.markValue(&g->registry);
    for (int i = 0; i <= LUA_TBUFFER; i++)
        if (g->mt[i]) m.markObject((GCObject*)g->mt[i]);
}

void startCycle(lua_State* L) {
    global_State* g = G(L);
    GCWork* w = g->gcwork;
    w->gray.clear();
    w->grayagain.clear();
    w->upvals.clear();
    w->weak.clear();
    w->lastclosures.clear();
    Marker m{g, w, false};
    markRoots(m, L);
    g->gcstate = GCSpropagate;
}

// Once the sweep is over: a string table much larger than its strings shrinks, but never below
// what the cycle held before its sweep. A program that makes and drops as many strings every
// cycle would otherwise see the table halve at each cycle's end and double again during the
// next, rehashing every string twice a cycle.
void shrinkStrings(lua_State* L) {
    stringtable* tb = &G(L)->strt;
    const uint32_t held = tb->nuse > tb->peakuse ? tb->nuse : tb->peakuse;
    int newsize = tb->size;
    while (held < uint32_t(newsize / 4) && newsize > 64)
        newsize /= 2;
    if (newsize != tb->size) luaS_resize(L, newsize);
}

size_t atomicStep(lua_State* L) {
    global_State* g = G(L);
    GCWork* w = g->gcwork;
    g->gcstate = GCSatomic;
    // The sweep that follows may free what lua_getenvfields remembers.
    g->envepoch++;
    Marker m{g, w, true};
    markRoots(m, L);
    for (UpVal* uv : w->upvals)
        m.markValue(uv->v);
    w->upvals.clear();
    for (GCObject* o : w->grayagain) {
        black2gray(o);
        w->gray.push_back(o);
    }
    w->grayagain.clear();
    m.propagateAll();
    clearWeak(w);
    for (Proto* p : w->lastclosures)
        if (p->lastclosure && iswhite((GCObject*)p->lastclosure)) p->lastclosure = NULL;
    w->lastclosures.clear();
    // from here on the other white means dead
    g->currentwhite = otherwhite(g);
    // the main thread is not in the object list, so the sweep never whitens it
    makewhite(g, (GCObject*)g->mainthread);
    // live bytes, less what the sweep will free; what the program allocates while the sweep runs
    // is not counted, so that the next goal follows the live size rather than the garbage made
    // during this cycle
    g->gcestimate = g->totalbytes;
    g->strt.peakuse = g->strt.nuse;
    g->sweepgc = &g->rootgc;
    g->gcstate = GCSsweep;
    return m.work;
}

// Frees a dead object for the sweep and returns its bytes. Strings and tables that are one block
// (most of the garbage a script makes) go back here without the calls through luaC_freeobj and
// their own free functions.
size_t freeDead(lua_State* L, GCObject* o) {
    if (o->tt == TAG_STRING) {
        // strings sit in the object list like everything else, so that the sweep meets them in
        // the order they were made (neighbours in memory) rather than in hash order
        TString* ts = (TString*)o;
        luaS_remove(G(L), ts);
        size_t size = offsetof(TString, data) + ts->len + 1;
        freeBlock(L, ts, size, ts->memcat);
        return size;
    }
    if (o->tt == TAG_TABLE) {
        Table* t = (Table*)o;
        TValue* inl = reinterpret_cast<TValue*>(t + 1);
        bool onenode = t->node == &luaH_dummynode || (t->inlinearray && (TValue*)t->node == inl);
        bool onearray = t->array == NULL || (t->inlinearray && t->array == inl);
        if (onenode && onearray) {
            size_t size = sizeof(Table) + sizeof(TValue) * size_t(t->inlinearray);
            freeBlock(L, t, size, t->memcat);
            return size;
        }
    }
    size_t before = G(L)->totalbytes;
    luaC_freeobj(L, o);
    return before - G(L)->totalbytes;
}

// Sweeps up to `count` objects; returns whether the sweep reached the end of the list.
bool sweepSome(lua_State* L, int count, size_t& work) {
    global_State* g = G(L);
    GCObject** p = g->sweepgc;
    while (*p && count-- > 0) {
        GCObject* o = *p;
        if (isdead(g, o)) {
            *p = o->next;
            size_t freed = freeDead(L, o);
            g->gcestimate = g->gcestimate > freed ? g->gcestimate - freed : 0;
        } else {
            makewhite(g, o);
            p = &o->next;
        }
        work += 64;
    }
    g->sweepgc = p;
    return *p == NULL;
}

void finishCycle(global_State* g) {
    g->gcstate = GCSpause;
}

void setPauseThreshold(global_State* g) {
    size_t live = g->gcestimate;
    int goal = g->gcgoal > 100 ? g->gcgoal : 200;
    size_t threshold = live / 100 * size_t(goal);
    size_t stepsize = size_t(g->gcstepsize > 0 ? g->gcstepsize : 1) * 1024;
    if (threshold < live + stepsize) threshold = live + stepsize;
    g->GCthreshold = g->gcrunning ? threshold : SIZE_MAX;
}

}  // namespace

// A proto that takes a new last closure after it was traversed is traversed again in the atomic
// step, which lists it for clearing: marking the closure instead would make every closure made
// while marking runs gray, work the collector then never catches up with.
void luaC_barrierproto(lua_State* L, Proto* p) {
    global_State* g = G(L);
    if (g->gcstate == GCSpropagate && isblack((GCObject*)p)) {
        black2gray((GCObject*)p);
        g->gcwork->grayagain.push_back((GCObject*)p);
    }
}

void luaC_barrierback(lua_State* L, Table* t) {
    global_State* g = G(L);
    if (g->gcstate == GCSpropagate) {
        black2gray((GCObject*)t);
        g->gcwork->grayagain.push_back((GCObject*)t);
    } else {
        // sweeping: the table survives this cycle anyway; whitening it keeps it out of barriers
        makewhite(g, (GCObject*)t);
    }
}

void luaC_barrierf(lua_State* L, GCObject* o, GCObject* v) {
    global_State* g = G(L);
    if (g->gcstate == GCSpropagate) {
        Marker m{g, g->gcwork, false};
        m.markObject(v);
    } else {
        makewhite(g, o);
    }
}

// Does about `budget` bytes of collector work; returns the work done. A cycle that ends stops
// the step early (the state is then GCSpause).
size_t luaC_stepwork(lua_State* L, size_t budget) {
    global_State* g = G(L);
    size_t done = 0;
    if (g->gcstate == GCSpause) startCycle(L);
    while (done < budget) {
        if (g->gcstate == GCSpropagate) {
            Marker m{g, g->gcwork, false};
            while (!g->gcwork->gray.empty() && m.work < budget - done)
                m.propagateOne();
            done += m.work + 1;
            if (g->gcwork->gray.empty()) done += atomicStep(L);
        } else if (g->gcstate == GCSsweep) {
            if (sweepSome(L, 256, done)) {
                finishCycle(g);
                shrinkStrings(L);
                break;
            }
        } else {
            break;
        }
    }
    return done;
}

int luaC_stepapi(lua_State* L, int kilobytes) {
    global_State* g = G(L);
    if (g->cb.interrupt) g->cb.interrupt(L, g->gcstate);
    size_t budget = kilobytes > 0 ? size_t(kilobytes) * 1024 : 1;
    size_t done = 0;
    int cycled = 0;
    do {
        done += luaC_stepwork(L, budget - done);
        if (g->gcstate == GCSpause) {
            cycled = 1;
            break;
        }
    } while (done < budget);
    if (cycled)
        setPauseThreshold(g);
    else if (g->gcrunning)
        g->GCthreshold = g->totalbytes + size_t(g->gcstepsize > 0 ? g->gcstepsize : 1) * 1024;
    return cycled;
}

void luaC_fullgc(lua_State* L) {
    global_State* g = G(L);
    // finish a cycle in progress (it may keep garbage made during it), then run a whole one
    if (g->gcstate != GCSpause) {
        while (g->gcstate != GCSpause)
            luaC_stepwork(L, SIZE_MAX / 2);
    }
    luaC_stepwork(L, SIZE_MAX / 2);
    while (g->gcstate != GCSpause)
        luaC_stepwork(L, SIZE_MAX / 2);
    // a whole collection asked for gives back all the table the live strings leave over
    g->strt.peakuse = 0;
    shrinkStrings(L);
    setPauseThreshold(g);
}

int luaC_step(lua_State* L, bool assist) {
    global_State* g = G(L);
    if (!g->gcrunning && assist) {
        g->GCthreshold = SIZE_MAX;
        return 0;
    }
    if (g->cb.interrupt) g->cb.interrupt(L, g->gcstate);
    size_t stepsize = size_t(g->gcstepsize > 0 ? g->gcstepsize : 1) * 1024;
    size_t budget = stepsize / 100 * size_t(g->gcstepmul > 0 ? g->gcstepmul : 1);
    if (budget < 1024) budget = 1024;
    luaC_stepwork(L, budget);
    if (g->gcstate == GCSpause) {
        setPauseThreshold(g);
        return 1;
    }
    // the next step comes after another step size of allocation
    g->GCthreshold = g->totalbytes + stepsize;
    return 0;
}

void luaC_freeobj(lua_State* L, GCObject* o) {
    switch (o->tt) {
        case TAG_TABLE:
            luaH_free(L, (Table*)o);
            break;
        case TAG_FUNCTION:
            luaF_freeclosure(L, (Closure*)o);
            break;
        case TAG_PROTO:
            luaF_freeproto(L, (Proto*)o);
            break;
        case TAG_UPVAL:
            luaF_freeupval(L, (UpVal*)o);
            break;
        case TAG_USERDATA:
            luaU_freeudata(L, (Udata*)o);
            break;
        case TAG_THREAD:
            luaE_freethread(L, (lua_State*)o);
            break;
        case TAG_BUFFER: {
            Buffer* b = (Buffer*)o;
            luaM_free(L, b, offsetof(Buffer, data) + b->len, b->memcat);
            break;
        }
        case TAG_STRING:
            luaS_free(L, (TString*)o);
            break;
        default:
            break;
    }
}

void luaC_freeall(lua_State* L) {
    global_State* g = G(L);
    // userdata first: their destructors may look at other objects
    GCObject** p = &g->rootgc;
    while (*p) {
        GCObject* o = *p;
        if (o->tt == TAG_USERDATA) {
            *p = o->next;
            luaC_freeobj(L, o);
        } else {
            p = &o->next;
        }
    }
    while (g->rootgc) {
        GCObject* o = g->rootgc;
        g->rootgc = o->next;
        if (o != (GCObject*)g->mainthread) luaC_freeobj(L, o);
    }
    // the strings went with the object list
    stringtable* tb = &g->strt;
    for (int i = 0; i < tb->size; i++)
        tb->slots[i].str = NULL;
    tb->nuse = 0;
}
