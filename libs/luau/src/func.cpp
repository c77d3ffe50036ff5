// Functions, prototypes, upvalues, userdata and buffers.
#include "core.hpp"

// Allocates, links into the collector and frees the heap objects behind functions, userdata and
// buffers, and manages the upvalues that closures share. Each constructor charges its memory to
// the thread's activememcat and stores that category in the object, because the matching free
// function must give back the same size and category. Open upvalues point into a thread's stack
// and sit on its openupval list; luaF_findupval adds to that list, and luaF_close takes entries
// off by moving their values into the upvalues themselves.
Proto* luaF_newproto(lua_State* L) {
    Proto* f = (Proto*)luaM_alloc(L, sizeof(Proto), L->activememcat);
    // Clears everything past the collector header, so array pointers and sizes start at zero and a
    // half-built prototype can still be freed.
    memset((char*)f + sizeof(GCObject), 0, sizeof(Proto) - sizeof(GCObject));
    luaC_link(L, (GCObject*)f, TAG_PROTO);
    f->memcat = L->activememcat;
    return f;
}

void luaF_freeproto(lua_State* L, Proto* f) {
    uint8_t mc = f->memcat;
    luaM_freearray(L, f->code, f->sizecode, mc);
    luaM_freearray(L, f->k, f->sizek, mc);
    luaM_freearray(L, f->p, f->sizep, mc);
    luaM_freearray(L, f->lineinfo, f->sizelineinfo, mc);
    luaM_freearray(L, f->locvars, f->sizelocvars, mc);
    luaM_freearray(L, f->upvalues, f->sizeupvalues, mc);
    // debuginsn has no size of its own: it runs parallel to code, one entry per instruction.
    if (f->debuginsn) luaM_freearray(L, f->debuginsn, f->sizecode, mc);
    luaM_free(L, f, sizeof(Proto), mc);
}

// Reserves at least one slot, so 0 and 1 upvalues take the same size. luaF_freeclosure recomputes
// it from nupvalues, so that count must not change after creation.
static size_t sizeCclosure(int n) {
    return offsetof(Closure, c.upvals) + sizeof(TValue) * (n > 0 ? n : 1);
}
static size_t sizeLclosure(int n) {
    return offsetof(Closure, l.uprefs) + sizeof(TValue) * (n > 0 ? n : 1);
}

Closure* luaF_newCclosure(lua_State* L, int nelems, Table* e) {
    Closure* c = (Closure*)luaM_alloc(L, sizeCclosure(nelems), L->activememcat);
    luaC_link(L, (GCObject*)c, TAG_FUNCTION);
    c->memcat = L->activememcat;
    c->isC = 1;
    c->env = e;
    c->nupvalues = uint8_t(nelems);
    c->stacksize = LUA_MINSTACK;
    c->preload = 0;
    c->c.f = NULL;
    c->c.cont = NULL;
    c->c.debugname = NULL;
    for (int i = 0; i < nelems; i++)
        setnilvalue(&c->c.upvals[i]);
    return c;
}

Closure* luaF_newLclosure(lua_State* L, int nelems, Table* e, Proto* p) {
    Closure* c = (Closure*)luaM_alloc(L, sizeLclosure(nelems), L->activememcat);
    luaC_link(L, (GCObject*)c, TAG_FUNCTION);
    c->memcat = L->activememcat;
    c->isC = 0;
    c->env = e;
    c->nupvalues = uint8_t(nelems);
    c->stacksize = p->maxstacksize;
    c->preload = 0;
    c->l.p = p;
    for (int i = 0; i < nelems; i++)
        setnilvalue(&c->l.uprefs[i]);
    return c;
}

void luaF_freeclosure(lua_State* L, Closure* c) {
    size_t size = c->isC ? sizeCclosure(c->nupvalues) : sizeLclosure(c->nupvalues);
    luaM_free(L, c, size, c->memcat);
}

// Returns the existing open upvalue for a slot, so closures capturing the same variable share it.
// With upvalues open at slots 9 and 5, a request for 7 passes 9, stops at 5 and links between
// them.
UpVal* luaF_findupval(lua_State* L, StkId level) {
    UpVal** pp = &L->openupval;
    UpVal* prev = NULL;
    UpVal* p;
    // the list is sorted by stack level, highest first
    while ((p = *pp) != NULL && p->v >= level) {
        if (p->v == level) return p;
        prev = p;
        pp = &p->u.open.next;
    }
    UpVal* uv = (UpVal*)luaM_alloc(L, sizeof(UpVal), L->activememcat);
    luaC_link(L, (GCObject*)uv, TAG_UPVAL);
    uv->memcat = L->activememcat;
    uv->closed = 0;
    uv->v = level;
    uv->u.open.thread = L;
    uv->u.open.prev = prev;
    uv->u.open.next = p;
    if (p) p->u.open.prev = uv;
    *pp = uv;
    return uv;
}

static void unlinkupval(UpVal* uv) {
    // The list belongs to the thread that opened the upvalue, which need not be the one doing the
    // freeing.
    lua_State* th = uv->u.open.thread;
    if (uv->u.open.prev)
        uv->u.open.prev->u.open.next = uv->u.open.next;
    else
        th->openupval = uv->u.open.next;
    if (uv->u.open.next) uv->u.open.next->u.open.prev = uv->u.open.prev;
}

void luaF_freeupval(lua_State* L, UpVal* uv) {
    if (!uv->closed) unlinkupval(uv);
    luaM_free(L, uv, sizeof(UpVal), uv->memcat);
}

void luaF_close(lua_State* L, StkId level) {
    UpVal* uv;
    while ((uv = L->openupval) != NULL && uv->v >= level) {
        // The next link is read before u.value is written below, since the upvalue is leaving the
        // list.
        L->openupval = uv->u.open.next;
        if (L->openupval) L->openupval->u.open.prev = NULL;
        TValue value = *uv->v;
        uv->u.value = value;
        // Readers going through v now reach the upvalue's own copy, so the stack slot can be
        // reused.
        uv->v = &uv->u.value;
        uv->closed = 1;
    }
}

// Counts from 1 among locals live at pc, endpc excluded. With ranges 0-10, 2-4 and 3-10, number 2
// at pc 5 is the third entry.
const LocVar* luaF_getlocal(const Proto* f, int local_number, int pc) {
    for (int i = 0; i < f->sizelocvars; i++) {
        if (pc >= f->locvars[i].startpc && pc < f->locvars[i].endpc) {
            local_number--;
            if (local_number == 0) return &f->locvars[i];
        }
    }
    return NULL;
}

Udata* luaU_newudata(lua_State* L, size_t s, int tag) {
    if (s > INT32_MAX - sizeof(Udata)) luaM_toobig(L);
    Udata* u = (Udata*)luaM_alloc(L, offsetof(Udata, data) + s, L->activememcat);
    luaC_link(L, (GCObject*)u, TAG_USERDATA);
    u->memcat = L->activememcat;
    u->len = int(s);
    u->metatable = NULL;
    u->tag = uint8_t(tag);
    return u;
}

void luaU_freeudata(lua_State* L, Udata* u) {
    if (u->tag < LUA_UTAG_LIMIT) {
        lua_Destructor dtor = G(L)->udatagc[u->tag];
        if (dtor) dtor(L, u->data);
    } else if (u->tag == UTAG_IDTOR) {
        void (*dtor)(void*) = NULL;
        // With this tag the destructor pointer fills the last bytes of the data and is counted in
        // len; memcpy copes with any alignment.
        memcpy(&dtor, u->data + u->len - sizeof(dtor), sizeof(dtor));
        if (dtor) dtor(u->data);
    }
    luaM_free(L, u, offsetof(Udata, data) + u->len, u->memcat);
}

// Accepts up to 1 GiB inclusive. Without zero the contents are left unset, so the caller must fill
// them.
Buffer* luaB_newbuffer(lua_State* L, size_t s, bool zero) {
    if (s > 1024 * 1024 * 1024) luaG_runerror(L, "memory allocation error: block too big");
    Buffer* b = (Buffer*)luaM_alloc(L, offsetof(Buffer, data) + s, L->activememcat);
    luaC_link(L, (GCObject*)b, TAG_BUFFER);
    b->memcat = L->activememcat;
    b->len = unsigned(s);
    if (zero) memset(b->data, 0, s);
    return b;
}
