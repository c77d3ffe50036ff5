// Debug information: call levels, lines, locals, upvalues, tracebacks, breakpoints, single
// stepping and coverage.
#include <stdio.h>

#include "bytecode.hpp"
#include "core.hpp"
#include "luau/api_many.hpp"

int currentpc(lua_State* L, CallInfo* ci) {
    if (!(ci->flags & CALLINFO_LUA)) return -1;
    Proto* p = clvalue(ci->func)->l.p;
    int pc = int(ci->savedpc - p->code) - (L->debugsuspended && ci == L->ci ? 0 : 1);
    if (pc < 0) pc = 0;
    return pc;
}

int luaG_getline(Proto* p, int pc) {
    if (!p->lineinfo || pc < 0 || pc >= p->sizelineinfo) return -1;
    return p->lineinfo[pc];
}

int currentline(lua_State* L, CallInfo* ci) {
    int pc = currentpc(L, ci);
    if (pc < 0) return -1;
    return luaG_getline(clvalue(ci->func)->l.p, pc);
}

static CallInfo* getcallinfo(lua_State* L, int level) {
    // compare counts, not pointers: a huge level would step the pointer out of the array, and
    // below a low heap address it wraps around
    if (level < 0 || level >= L->ci - L->base_ci) return NULL;
    return L->ci - level;
}

// The raw reads of luaV_gettablechain for the keys in `want`, without a trip through the stack:
// false where the chain reaches an __index that is not a table (or runs too long), and the
// caller reads the ordinary way.
static bool envchain(lua_State* L, Table* h, TString* const* names, unsigned want,
                     TValue* found) {
    constexpr int kMaxLoop = 100;
    for (int loop = 0; loop < kMaxLoop; loop++) {
        for (unsigned rest = want; rest != 0; rest &= rest - 1) {
            const int i = __builtin_ctz(rest);
            const TValue* res = luaH_getstrinline(h, names[i]);
            if (ttisnil(res)) continue;
            found[i] = *res;
            want &= ~(1u << i);
        }
        if (want == 0) return true;
        const TValue* tm = fasttm(L, h->metatable, TM_INDEX);
        if (tm == NULL) {
            for (; want != 0; want &= want - 1)
                setnilvalue(&found[__builtin_ctz(want)]);
            return true;
        }
        if (!ttistable(tm)) return false;
        h = hvalue(tm);
    }
    return false;
}

// Whether the environment's chain is remembered to hold none of the keys in `want`.
static bool envremembered(global_State* g, int level, Table* env, TString* const* names,
                          int n, unsigned want) {
    const auto& r = g->envabsent[level > 1];
    if (r.epoch != g->envepoch || r.env != env || r.n != n || (want & ~r.want) != 0) return false;
    for (int i = 0; i < n; i++)
        if (r.keys[i] != names[i]) return false;
    return true;
}

// Remembers that envchain found none of `want` along the chain from `env`, and marks each table
// of the chain (and their metatables, whose __index make the chain) so that a write to any of
// them forgets it.
static void envremember(lua_State* L, int level, Table* env, Table* namest,
                        TString* const* names, int n, unsigned want) {
    global_State* g = G(L);
    namest->readonly |= kTableAbsent;
    Table* h = env;
    for (;;) {
        h->readonly |= kTableAbsent;
        Table* mt = h->metatable;
        if (mt == NULL) break;
        mt->readonly |= kTableAbsent;
        const TValue* tm = fasttm(L, mt, TM_INDEX);
        if (tm == NULL) break;
        h = hvalue(tm);  // a table: envchain ran this chain to its end
    }
    auto& r = g->envabsent[level > 1];
    r.env = env;
    r.names = namest;
    for (int i = 0; i < n; i++)
        r.keys[i] = names[i];
    r.n = n;
    r.want = want;
    r.epoch = g->envepoch;
}

void lua_getenvfields(lua_State* L, int levels, int keys, int n, const int* types) {
    constexpr int kMaxKeys = 8;
    n = n < 0 ? 0 : n > kMaxKeys ? kMaxKeys : n;
    keys = lua_absindex(L, keys);
    luaD_checkstack(L, 2 * n);
    // The usual call: no caller beyond the nearest, whose environment is remembered for this
    // very key table with every key absent, and no key asked for as nil.
    if (levels >= 1 && n > 0) {
        global_State* g = G(L);
        const auto& r = g->envabsent[0];
        CallInfo* ci = getcallinfo(L, 1);
        bool usual = r.epoch == g->envepoch && r.names == hvalue(L->base + keys - 1) &&
                     r.n == n && r.want == (1u << n) - 1 && ci && ttisfunction(ci->func) &&
                     clvalue(ci->func)->env == r.env && (levels == 1 || !getcallinfo(L, 2));
        for (int i = 0; usual && i < n; i++)
            usual = types[i] != LUA_TNIL;
        if (usual) {
            for (int i = 0; i < n; i++) {
                setnilvalue(L->top);
                L->top++;
            }
            return;
        }
    }
    const int results = int(L->top - L->base);  // results[i] at L->base + results + i
    // Keys that are all strings are read along tables in place; any other key takes the
    // ordinary reads at every level.
    TString* strings[kMaxKeys];
    bool raw = true;
    auto readnames = [&] {
        Table* names = hvalue(L->base + keys - 1);
        raw = true;
        for (int i = 0; i < n; i++) {
            const TValue* key = luaH_getnumfast(names, i + 1);
            raw = raw && ttisstring(key);
            strings[i] = raw ? tsvalue(key) : NULL;
        }
    };
    readnames();
    for (int i = 0; i < n; i++) {
        setnilvalue(L->top);
        L->top++;
    }
    unsigned pending = (1u << n) - 1;
    Table* lastpure = NULL;
    for (int level = 1; level <= levels && pending != 0; level++) {
        CallInfo* ci = getcallinfo(L, level);
        if (!ci || !ttisfunction(ci->func)) break;
        Table* env = clvalue(ci->func)->env;
        if (!env) continue;
        // Nested functions mostly share one environment. Where the last level's reads were raw
        // reads along tables only, no code ran, so reading that environment again for the keys
        // still missing finds what it found.
        if (env == lastpure) continue;
        if (raw && envremembered(G(L), level, env, strings, n, pending)) {
            lastpure = env;
            // A nil found counts where nil is the type asked for.
            for (unsigned rest = pending; rest != 0; rest &= rest - 1)
                if (types[__builtin_ctz(rest)] == LUA_TNIL) pending &= ~(rest & -rest);
            continue;
        }
        TValue found[kMaxKeys];
        if (raw && envchain(L, env, strings, pending, found)) {
            lastpure = env;
            unsigned absent = 0;
            for (unsigned rest = pending; rest != 0; rest &= rest - 1) {
                const int i = __builtin_ctz(rest);
                if (ttisnil(&found[i])) absent |= 1u << i;
                if (ttype(&found[i]) != types[i]) continue;
                setobj(L, L->base + results + i, &found[i]);
                pending &= ~(1u << i);
            }
            if (absent != 0 && absent == pending)
                envremember(L, level, env, hvalue(L->base + keys - 1), strings, n, absent);
            continue;
        }
        Table* names = hvalue(L->base + keys - 1);
        lastpure = NULL;
        // The closure on the stack keeps its environment alive through the reads.
        TValue envv;
        sethvalue(L, &envv, env);
        int which[kMaxKeys];
        int m = 0;
        for (int i = 0; i < n; i++) {
            if (!(pending & (1u << i))) continue;
            setobj(L, L->top, luaH_getnum(names, i + 1));
            L->top++;
            which[m++] = i;
        }
        const ptrdiff_t at = savestack(L, L->top - m);
        for (int j = 0; j < m; j++) {
            StkId k = restorestack(L, at) + j;
            luaV_gettable(L, &envv, k, k);
        }
        StkId first = L->top - m;
        for (int j = 0; j < m; j++) {
            if (ttype(first + j) != types[which[j]]) continue;
            setobj(L, L->base + results + which[j], first + j);
            pending &= ~(1u << which[j]);
        }
        L->top -= m;
        // The code those reads ran may have changed the key table.
        readnames();
    }
}

int lua_stackdepth(lua_State* L) {
    return int(L->ci - L->base_ci);
}

static void funcinfo(lua_Debug* ar, Closure* cl) {
    if (cl->isC) {
        ar->source = "=[C]";
        ar->what = "C";
        ar->linedefined = -1;
        ar->short_src = "[C]";
    } else {
        Proto* p = cl->l.p;
        ar->source = getstr(p->source);
        ar->what = p->linedefined == 0 ? "main" : "Lua";
        ar->linedefined = p->linedefined;
        luaO_chunkid(ar->ssbuf, ar->source, LUA_IDSIZE);
        ar->short_src = ar->ssbuf;
    }
}

static const char* funcname(Closure* cl) {
    if (cl->isC) return cl->c.debugname;
    if (cl->l.p->debugname) return getstr(cl->l.p->debugname);
    return NULL;
}

int lua_getinfo(lua_State* L, int level, const char* what, lua_Debug* ar) {
    Closure* cl = NULL;
    CallInfo* ci = NULL;
    if (level < 0) {
        StkId func = (level > LUA_REGISTRYINDEX) ? L->top + level : NULL;
        if (!func || !ttisfunction(func)) return 0;
        cl = clvalue(func);
    } else {
        ci = getcallinfo(L, level);
        if (!ci || !ttisfunction(ci->func)) return 0;
        cl = clvalue(ci->func);
    }
    for (const char* w = what; *w; w++) {
        switch (*w) {
            case 's':
                funcinfo(ar, cl);
                break;
            case 'l':
                ar->currentline = ci ? currentline(L, ci) : (cl->isC ? -1 : cl->l.p->linedefined);
                break;
            case 'n':
                ar->name = funcname(cl);
                break;
            case 'a':
                if (cl->isC) {
                    ar->nparams = 0;
                    ar->isvararg = 1;
                } else {
                    ar->nparams = cl->l.p->numparams;
                    ar->isvararg = cl->l.p->is_vararg;
                }
                ar->nupvals = cl->nupvalues;
                break;
            case 'f':
                setclvalue(L, L->top, cl);
                L->top++;
                break;
            default:
                return 0;
        }
    }
    return 1;
}

int lua_getargument(lua_State* L, int level, int n) {
    CallInfo* ci = getcallinfo(L, level);
    if (!ci || !(ci->flags & CALLINFO_LUA)) return 0;
    Proto* p = clvalue(ci->func)->l.p;
    if (n < 1) return 0;
    if (n <= p->numparams) {
        luaD_checkstack(L, 1);
        setobj(L, L->top, ci->base + (n - 1));
        L->top++;
        return 1;
    }
    if (p->is_vararg) {
        int nvar = int(ci->base - ci->func) - 1 - p->numparams;
        int i = n - p->numparams;
        if (i <= nvar) {
            luaD_checkstack(L, 1);
            setobj(L, L->top, ci->base - nvar + (i - 1));
            L->top++;
            return 1;
        }
    }
    return 0;
}

const char* lua_getlocal(lua_State* L, int level, int n) {
    CallInfo* ci = getcallinfo(L, level);
    if (!ci || !(ci->flags & CALLINFO_LUA)) return NULL;
    Proto* p = clvalue(ci->func)->l.p;
    const LocVar* var = luaF_getlocal(p, n, currentpc(L, ci));
    if (!var || !var->name) return NULL;
    luaD_checkstack(L, 1);
    setobj(L, L->top, ci->base + var->reg);
    L->top++;
    return getstr(var->name);
}

const char* lua_setlocal(lua_State* L, int level, int n) {
    CallInfo* ci = getcallinfo(L, level);
    if (!ci || !(ci->flags & CALLINFO_LUA)) return NULL;
    Proto* p = clvalue(ci->func)->l.p;
    const LocVar* var = luaF_getlocal(p, n, currentpc(L, ci));
    if (!var || !var->name) return NULL;
    setobj(L, ci->base + var->reg, L->top - 1);
    L->top--;
    return getstr(var->name);
}

static TValue* upvalueAt(Closure* cl, int n, const char** name) {
    if (n < 1 || n > cl->nupvalues) return NULL;
    if (cl->isC) {
        *name = "";
        return &cl->c.upvals[n - 1];
    }
    Proto* p = cl->l.p;
    *name = (n <= p->sizeupvalues && p->upvalues[n - 1]) ? getstr(p->upvalues[n - 1]) : "";
    TValue* v = &cl->l.uprefs[n - 1];
    if (ttisupval(v)) v = upvalue(v)->v;
    return v;
}

const char* lua_getupvalue(lua_State* L, int funcindex, int n) {
    lua_pushvalue(L, funcindex);
    TValue* f = L->top - 1;
    L->top--;
    if (!ttisfunction(f)) return NULL;
    const char* name = NULL;
    TValue* v = upvalueAt(clvalue(f), n, &name);
    if (!v) return NULL;
    setobj(L, L->top, v);
    L->top++;
    return name;
}

const char* lua_setupvalue(lua_State* L, int funcindex, int n) {
    lua_pushvalue(L, funcindex);
    TValue* f = L->top - 1;
    L->top--;
    if (!ttisfunction(f)) return NULL;
    const char* name = NULL;
    TValue* v = upvalueAt(clvalue(f), n, &name);
    if (!v) return NULL;
    setobj(L, v, L->top - 1);
    // a value captured by the closure itself (not through an upvalue object, which is marked
    // again when marking ends)
    luaC_barrier(L, clvalue(f), L->top - 1);
    L->top--;
    return name;
}

// ---------------------------------------------------------------------------------------------
// Tracebacks

static void appendFrame(char* buf, size_t size, size_t& len, lua_State* L, CallInfo* ci) {
    Closure* cl = clvalue(ci->func);
    char line[3 * LUA_IDSIZE];
    if (cl->isC) {
        const char* name = cl->c.debugname;
        if (name)
            snprintf(line, sizeof line, "[C] function %s\n", name);
        else
            snprintf(line, sizeof line, "[C] function\n");
    } else {
        Proto* p = cl->l.p;
        char src[LUA_IDSIZE];
        luaO_chunkid(src, getstr(p->source), LUA_IDSIZE);
        int cl_line = currentline(L, ci);
        if (p->debugname)
            snprintf(line, sizeof line, "%s:%d function %s\n", src, cl_line, getstr(p->debugname));
        else if (p->linedefined == 0)
            snprintf(line, sizeof line, "%s:%d\n", src, cl_line);
        else
            snprintf(line, sizeof line, "%s:%d function <%s:%d>\n", src, cl_line, src,
                     p->linedefined);
    }
    size_t l = strlen(line);
    if (len + l < size) {
        memcpy(buf + len, line, l + 1);
        len += l;
    }
}

const char* lua_debugtrace(lua_State* L) {
    char* buf = G(L)->tracebuf;
    size_t size = sizeof(G(L)->tracebuf);
    size_t len = 0;
    buf[0] = 0;
    int depth = 0;
    for (CallInfo* ci = L->ci; ci > L->base_ci; ci--) {
        if (!ttisfunction(ci->func)) continue;
        if (++depth > 20 && ci - L->base_ci > 11) {
            // keep the last 10 frames
            if (depth == 21) {
                const char* skip = "...\n";
                if (len + 4 < size) {
                    memcpy(buf + len, skip, 5);
                    len += 4;
                }
            }
            if (ci - L->base_ci > 10) continue;
        }
        appendFrame(buf, size, len, L, ci);
    }
    if (len > 0 && buf[len - 1] == '\n') buf[--len] = 0;
    return buf;
}

void luaL_traceback(lua_State* L, lua_State* L1, const char* msg, int level) {
    luaL_Strbuf b;
    luaL_buffinit(L, &b);
    if (msg) {
        luaL_addstring(&b, msg);
        luaL_addstring(&b, "\n");
    }
    luaL_addstring(&b, "stack traceback:\n");
    char line[3 * LUA_IDSIZE + 16];
    int n = 0;
    for (CallInfo* ci = L1->ci - level; ci > L1->base_ci; ci--) {
        if (!ttisfunction(ci->func)) continue;
        size_t len = 0;
        line[0] = 0;
        appendFrame(line, sizeof line, len, L1, ci);
        luaL_addlstring(&b, line, len);
        if (++n > 200) break;
    }
    luaL_pushresult(&b);
    // drop the final newline
    size_t l;
    const char* s = lua_tolstring(L, -1, &l);
    if (l > 0 && s[l - 1] == '\n') {
        lua_pushlstring(L, s, l - 1);
        lua_remove(L, -2);
    }
}

// ---------------------------------------------------------------------------------------------
// Breakpoints, stepping, hooks

void luaD_callhookstep(lua_State* L, bool isbreak) {
    global_State* g = G(L);
    CallInfo* ci = L->ci;
    Proto* p = clvalue(ci->func)->l.p;
    int line;
    if (isbreak) {
        line = currentline(L, ci);
    } else {
        // savedpc points at the instruction about to run; the callback sees it as the current
        // one. The vararg prologue is not a step of the function's code.
        int at = int(ci->savedpc - p->code);
        if (at < p->sizecode && INSN_OP(p->code[at]) == LOP_PREPVARARGS) return;
        line = luaG_getline(p, at);
        ci->savedpc++;
    }
    lua_Debug ar;
    memset(&ar, 0, sizeof(ar));
    ar.currentline = line;
    ar.userdata = g->cb.userdata;
    funcinfo(&ar, clvalue(ci->func));
    ar.name = funcname(clvalue(ci->func));
    StkId savedtop = L->top;
    L->top = ci->top;
    lua_rawcheckstack(L, LUA_MINSTACK);
    if (isbreak)
        g->cb.debugbreak(L, &ar);
    else
        g->cb.debugstep(L, &ar);
    if (!isbreak) L->ci->savedpc--;
    if (L->status == 0) L->top = savedtop;
}

static bool setBreak(lua_State* L, Proto* p, int line, bool enable) {
    if (!p->lineinfo) return false;
    bool found = false;
    for (int i = 0; i < p->sizecode; i++) {
        if (p->lineinfo[i] != line) continue;
        Instruction insn = p->code[i];
        int op = INSN_OP(insn);
        // only instruction starts: skip AUX words and capture pseudo-instructions
        bool start = true;
        for (int j = 0; j < i;) {
            int o = INSN_OP(p->debuginsn && INSN_OP(p->code[j]) == LOP_BREAK ? p->debuginsn[j]
                                                                             : p->code[j]);
            int len = 1 + (opHasAux(o) ? 1 : 0);
            if (o == LOP_NEWCLOSURE || o == LOP_DUPCLOSURE) len += p->p[INSN_D(p->code[j])]->nups;
            if (j + len > i && j != i) {
                start = false;
                break;
            }
            j += len;
            if (j > i) break;
        }
        if (!start) continue;
        if (op == LOP_COVERAGE || op == LOP_PREPVARARGS) continue;
        if (enable) {
            if (!p->debuginsn) {
                p->debuginsn = luaM_newarray<Instruction>(L, p->sizecode, p->memcat);
                memcpy(p->debuginsn, p->code, sizeof(Instruction) * p->sizecode);
            }
            if (op != LOP_BREAK) p->code[i] = (p->code[i] & ~0xffu) | LOP_BREAK;
        } else if (p->debuginsn && op == LOP_BREAK) {
            p->code[i] = p->debuginsn[i];
        }
        found = true;
        break;
    }
    return found;
}

static void lineRange(Proto* p, int& lo, int& hi) {
    lo = INT32_MAX;
    hi = -1;
    if (!p->lineinfo) return;
    for (int i = 0; i < p->sizelineinfo; i++) {
        if (p->lineinfo[i] < lo) lo = p->lineinfo[i];
        if (p->lineinfo[i] > hi) hi = p->lineinfo[i];
    }
}

// The smallest line >= line that has code in p or a nested function.
static int nearestLine(Proto* p, int line, Proto** owner) {
    int best = -1;
    if (p->lineinfo) {
        for (int i = 0; i < p->sizecode; i++) {
            int l = p->lineinfo[i];
            int op = INSN_OP(p->code[i]);
            if (op == LOP_PREPVARARGS) continue;
            if (l >= line && (best < 0 || l < best)) {
                best = l;
                *owner = p;
            }
        }
    }
    for (int i = 0; i < p->sizep; i++) {
        Proto* o = NULL;
        int l = nearestLine(p->p[i], line, &o);
        if (l >= 0 && (best < 0 || l < best || (l == best && o))) {
            if (l < best || best < 0) {
                best = l;
                *owner = o;
            }
        }
    }
    return best;
}

static void setBreakAll(lua_State* L, Proto* p, int line, bool enable) {
    setBreak(L, p, line, enable);
    for (int i = 0; i < p->sizep; i++)
        setBreakAll(L, p->p[i], line, enable);
}

int lua_breakpoint(lua_State* L, int funcindex, int line, int enabled) {
    lua_pushvalue(L, funcindex);
    TValue* f = L->top - 1;
    L->top--;
    if (!ttisfunction(f) || clvalue(f)->isC) return -1;
    Proto* p = clvalue(f)->l.p;
    Proto* owner = NULL;
    int target = nearestLine(p, line, &owner);
    if (target < 0) return -1;
    setBreakAll(L, p, target, enabled != 0);
    return target;
}

void luaG_breakpoint(lua_State* L, Proto* p, int line, bool enable) {
    setBreakAll(L, p, line, enable);
}

void lua_singlestep(lua_State* L, int enabled) {
    L->singlestep = uint8_t(enabled != 0);
}

// ---------------------------------------------------------------------------------------------
// Coverage

static void coverageWalk(lua_State* L, Proto* p, int depth, void* context, lua_Coverage callback) {
    (void)L;
    int lo, hi;
    lineRange(p, lo, hi);
    if (hi >= 0) {
        int size = hi + 1;
        int* hits = new int[size];
        for (int i = 0; i < size; i++)
            hits[i] = -1;
        for (int i = 0; i < p->sizecode; i++) {
            Instruction insn = p->code[i];
            if (INSN_OP(insn) == LOP_BREAK && p->debuginsn) insn = p->debuginsn[i];
            if (INSN_OP(insn) != LOP_COVERAGE) continue;
            // a BREAK replaced COVERAGE keeps the count in the original copy
            int line = p->lineinfo[i];
            int h = INSN_E(insn);
            if (hits[line] < h) hits[line] = h;
        }
        const char* name = p->debugname ? getstr(p->debugname) : NULL;
        callback(context, name, p->linedefined, depth, hits, size_t(size));
        delete[] hits;
    }
    for (int i = 0; i < p->sizep; i++)
        coverageWalk(L, p->p[i], depth + 1, context, callback);
}

void lua_getcoverage(lua_State* L, int funcindex, void* context, lua_Coverage callback) {
    lua_pushvalue(L, funcindex);
    TValue* f = L->top - 1;
    L->top--;
    if (!ttisfunction(f) || clvalue(f)->isC) return;
    coverageWalk(L, clvalue(f)->l.p, 0, context, callback);
}
