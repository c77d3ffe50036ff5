// Allocation with per-category accounting, and the mark-and-sweep collector.
//
// The collector runs a whole cycle at a time when the allocation debt passes the threshold
// (goal percent of the live size after the previous cycle). Every slot of a thread's stack up to
// the highest frame top is marked and the slots above are cleared, so registers never hold a
// pointer to a freed object.
#include <stdlib.h>

#include <vector>

#include "bytecode.h"
#include "core.h"

void luaM_toobig(lua_State* L) { luaG_runerror(L, "memory allocation error: block too big"); }

void* luaM_realloc(lua_State* L, void* block, size_t osize, size_t nsize, uint8_t memcat) {
    global_State* g = G(L);
    // objects under construction are not anchored yet, so no collection can run here
    if (nsize > osize && g->memorylimit && g->totalbytes + (nsize - osize) > g->memorylimit)
        luaD_throw(L, LUA_ERRMEM);
    void* result = g->frealloc(g->ud, block, osize, nsize);
    if (result == NULL && nsize > 0) luaD_throw(L, LUA_ERRMEM);
    g->totalbytes = g->totalbytes - osize + nsize;
    g->memcatbytes[memcat] = g->memcatbytes[memcat] - osize + nsize;
    if (g->cb.onallocate) g->cb.onallocate(L, osize, nsize);
    return result;
}

void* luaM_alloc(lua_State* L, size_t size, uint8_t memcat) {
    if (size == 0) return NULL;
    return luaM_realloc(L, NULL, 0, size, memcat);
}

void luaM_free(lua_State* L, void* block, size_t size, uint8_t memcat) {
    if (block == NULL) return;
    global_State* g = G(L);
    g->frealloc(g->ud, block, size, 0);
    g->totalbytes -= size;
    g->memcatbytes[memcat] -= size;
}

void luaC_link(lua_State* L, GCObject* o, uint8_t tt) {
    global_State* g = G(L);
    o->next = g->rootgc;
    g->rootgc = o;
    o->tt = tt;
    o->marked = 0;
}

// ---------------------------------------------------------------------------------------------
// Marking

namespace {

const uint8_t kMark = 1;
inline bool isMarked(GCObject* o) { return o->marked & kMark; }

struct Marker {
    lua_State* L;
    global_State* g;
    std::vector<GCObject*> gray;
    std::vector<Table*> weak;

    void markObject(GCObject* o) {
        if (!o || isMarked(o)) return;
        o->marked |= kMark;
        switch (o->tt) {
            case TAG_STRING:
            case TAG_BUFFER:
                return;
            case TAG_USERDATA: {
                Udata* u = (Udata*)o;
                if (u->metatable) markObject((GCObject*)u->metatable);
                return;
            }
            case TAG_UPVAL: {
                UpVal* uv = (UpVal*)o;
                markValue(uv->v);
                return;
            }
            default:
                gray.push_back(o);
        }
    }

    void markValue(const TValue* v) {
        if (iscollectable(v) && v->tt != TAG_DEADKEY) markObject(gcvalue(v));
    }

    void traverseTable(Table* h) {
        if (h->metatable) markObject((GCObject*)h->metatable);
        bool weakkey = false, weakvalue = false;
        if (h->metatable) {
            const TValue* mode = luaT_gettm(h->metatable, TM_MODE, g->tmname[TM_MODE]);
            if (mode && ttisstring(mode)) {
                weakkey = strchr(svalue(mode), 'k') != NULL;
                weakvalue = strchr(svalue(mode), 'v') != NULL;
            }
        }
        if (weakkey || weakvalue) {
            weak.push_back(h);
            h->marked = (h->marked & ~0x30) | (weakkey ? 0x10 : 0) | (weakvalue ? 0x20 : 0);
        } else {
            h->marked &= ~0x30;
        }
        if (!weakvalue) {
            for (int i = 0; i < h->sizearray; i++) markValue(&h->array[i]);
        }
        if (h->node != &luaH_dummynode) {
            int n = sizenode(h);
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
    }

    void traverseClosure(Closure* cl) {
        if (cl->env) markObject((GCObject*)cl->env);
        if (cl->isC) {
            for (int i = 0; i < cl->nupvalues; i++) markValue(&cl->c.upvals[i]);
        } else {
            markObject((GCObject*)cl->l.p);
            for (int i = 0; i < cl->nupvalues; i++) markValue(&cl->l.uprefs[i]);
        }
    }

    void traverseProto(Proto* p) {
        if (p->source) markObject((GCObject*)p->source);
        if (p->debugname) markObject((GCObject*)p->debugname);
        for (int i = 0; i < p->sizek; i++) markValue(&p->k[i]);
        for (int i = 0; i < p->sizep; i++) markObject((GCObject*)p->p[i]);
        for (int i = 0; i < p->sizelocvars; i++)
            if (p->locvars[i].name) markObject((GCObject*)p->locvars[i].name);
        for (int i = 0; i < p->sizeupvalues; i++)
            if (p->upvalues[i]) markObject((GCObject*)p->upvalues[i]);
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
        for (; o < lim; o++) markValue(o);
        for (; o < th->stack + th->stacksize; o++) setnilvalue(o);
        for (UpVal* uv = th->openupval; uv; uv = uv->u.open.next) markObject((GCObject*)uv);
        // give back stack space left over from deep recursion
        int used = int(lim - th->stack);
        if (th->stacksize > 4 * BASIC_STACK_SIZE && used < th->stacksize / 4)
            luaD_reallocstack(th, th->stacksize / 2 - 1 - EXTRA_STACK);
        int ciused = int(th->ci - th->base_ci) + 1;
        if (th->size_ci > 4 * BASIC_CI_SIZE && ciused < th->size_ci / 4) luaD_reallocCI(th, th->size_ci / 2);
    }

    void propagate() {
        while (!gray.empty()) {
            GCObject* o = gray.back();
            gray.pop_back();
            switch (o->tt) {
                case TAG_TABLE: traverseTable((Table*)o); break;
                case TAG_FUNCTION: traverseClosure((Closure*)o); break;
                case TAG_PROTO: traverseProto((Proto*)o); break;
                case TAG_THREAD: traverseThread((lua_State*)o); break;
                default: break;
            }
        }
    }

    static bool isCleared(const TValue* v) {
        if (!iscollectable(v) || v->tt == TAG_DEADKEY) return false;
        if (ttisstring(v)) return false;  // strings are values, never weak
        return !isMarked(gcvalue(v));
    }

    void clearWeak() {
        for (Table* h : weak) {
            bool weakkey = h->marked & 0x10, weakvalue = h->marked & 0x20;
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
        }
    }
};

}  // namespace

void luaC_fullgc(lua_State* L) {
    global_State* g = G(L);
    Marker m{L, g, {}, {}};
    m.gray.reserve(256);
    g->mainthread->marked &= ~kMark;  // not in the object list, so the sweep never clears it
    m.markObject((GCObject*)g->mainthread);
    m.markObject((GCObject*)L);
    m.markValue(&g->registry);
    for (int i = 0; i <= LUA_TBUFFER; i++)
        if (g->mt[i]) m.markObject((GCObject*)g->mt[i]);
    m.propagate();
    m.clearWeak();

    // sweep objects
    GCObject** p = &g->rootgc;
    while (*p) {
        GCObject* o = *p;
        if (o->marked & (kMark | bitmask(FIXEDBIT))) {
            o->marked &= ~kMark;
            p = &o->next;
        } else {
            *p = o->next;
            luaC_freeobj(L, o);
        }
    }
    // sweep strings
    stringtable* tb = &g->strt;
    for (int i = 0; i < tb->size; i++) {
        TString** q = &tb->hash[i];
        while (*q) {
            TString* s = *q;
            if (s->marked & (kMark | bitmask(FIXEDBIT))) {
                s->marked &= ~kMark;
                q = &s->hnext;
            } else {
                *q = s->hnext;
                tb->nuse--;
                luaS_free(L, s);
            }
        }
    }
    int newsize = tb->size;
    while (tb->nuse < uint32_t(newsize / 4) && newsize > 64) newsize /= 2;
    if (newsize != tb->size) luaS_resize(L, newsize);

    size_t live = g->totalbytes;
    size_t goal = live / 100 * size_t(g->gcgoal > 100 ? g->gcgoal : 200);
    if (goal < live + 64 * 1024) goal = live + 64 * 1024;
    g->GCthreshold = goal;
}

int luaC_step(lua_State* L, bool assist) {
    global_State* g = G(L);
    if (!g->gcrunning && assist) {
        g->GCthreshold = g->totalbytes + 64 * 1024;
        return 0;
    }
    if (g->cb.interrupt) g->cb.interrupt(L, 0);
    luaC_fullgc(L);
    return 1;
}

void luaC_freeobj(lua_State* L, GCObject* o) {
    switch (o->tt) {
        case TAG_TABLE: luaH_free(L, (Table*)o); break;
        case TAG_FUNCTION: luaF_freeclosure(L, (Closure*)o); break;
        case TAG_PROTO: luaF_freeproto(L, (Proto*)o); break;
        case TAG_UPVAL: luaF_freeupval(L, (UpVal*)o); break;
        case TAG_USERDATA: luaU_freeudata(L, (Udata*)o); break;
        case TAG_THREAD: luaE_freethread(L, (lua_State*)o); break;
        case TAG_BUFFER: {
            Buffer* b = (Buffer*)o;
            luaM_free(L, b, offsetof(Buffer, data) + b->len, b->memcat);
            break;
        }
        case TAG_STRING: luaS_free(L, (TString*)o); break;
        default: break;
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
    stringtable* tb = &g->strt;
    for (int i = 0; i < tb->size; i++) {
        TString* s = tb->hash[i];
        while (s) {
            TString* next = s->hnext;
            luaS_free(L, s);
            s = next;
        }
        tb->hash[i] = NULL;
    }
    tb->nuse = 0;
}
