// String library: Lua patterns, format, pack/unpack, split.
#include <ctype.h>
#include <float.h>
#include <limits.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>

#include "core.hpp"

#define MAX_STRING_SIZE (1 << 30)
#define MAXCCALLS 200
#define L_ESC '%'
#define SPECIALS "^$*+?.([%-"
#define MAXCAPTURES 32
#define CAP_UNFINISHED (-1)
#define CAP_POSITION (-2)

static int lib_string_posrelat(int pos, size_t len) {
    if (pos < 0) pos += int(len) + 1;
    return pos >= 0 ? pos : 0;
}

int str_len(lua_State* L) {
    size_t l;
    luaL_checklstring(L, 1, &l);
    lua_pushinteger(L, int(l));
    return 1;
}

static int str_sub(lua_State* L) {
    size_t l;
    const char* s = luaL_checklstring(L, 1, &l);
    int start = lib_string_posrelat(luaL_checkinteger(L, 2), l);
    int end = lib_string_posrelat(luaL_optinteger(L, 3, -1), l);
    if (start < 1) start = 1;
    if (end > int(l)) end = int(l);
    if (start <= end)
        lua_pushlstring(L, s + start - 1, size_t(end - start + 1));
    else
        lua_pushliteral(L, "");
    return 1;
}

static int str_reverse(lua_State* L) {
    size_t l;
    const char* s = luaL_checklstring(L, 1, &l);
    luaL_Strbuf b;
    char* p = luaL_buffinitsize(L, &b, l);
    for (size_t i = 0; i < l; i++)
        p[i] = s[l - i - 1];
    luaL_pushresultsize(&b, l);
    return 1;
}

static int str_lower(lua_State* L) {
    size_t l;
    const char* s = luaL_checklstring(L, 1, &l);
    luaL_Strbuf b;
    char* p = luaL_buffinitsize(L, &b, l);
    for (size_t i = 0; i < l; i++)
        p[i] = char(tolower((unsigned char)s[i]));
    luaL_pushresultsize(&b, l);
    return 1;
}

static int str_upper(lua_State* L) {
    size_t l;
    const char* s = luaL_checklstring(L, 1, &l);
    luaL_Strbuf b;
    char* p = luaL_buffinitsize(L, &b, l);
    for (size_t i = 0; i < l; i++)
        p[i] = char(toupper((unsigned char)s[i]));
    luaL_pushresultsize(&b, l);
    return 1;
}

static int str_rep(lua_State* L) {
    size_t l, lsep;
    const char* s = luaL_checklstring(L, 1, &l);
    double count = luaL_checknumber(L, 2);
    const char* sep = luaL_optlstring(L, 3, "", &lsep);
    if (!(count >= 1)) {
        lua_pushliteral(L, "");
        return 1;
    }
    if ((double(l) + double(lsep)) * count > MAX_STRING_SIZE)
        luaL_error(L, "resulting string too large");
    int n = int(count);
    size_t total = l * size_t(n) + lsep * size_t(n - 1);
    luaL_Strbuf b;
    char* p = luaL_buffinitsize(L, &b, total);
    for (int i = 0; i < n; i++) {
        memcpy(p, s, l);
        p += l;
        if (lsep > 0 && i + 1 < n) {
            memcpy(p, sep, lsep);
            p += lsep;
        }
    }
    luaL_pushresultsize(&b, total);
    return 1;
}

int str_byte(lua_State* L) {
    size_t l;
    const char* s = luaL_checklstring(L, 1, &l);
    int posi = lib_string_posrelat(luaL_optinteger(L, 2, 1), l);
    int pose = lib_string_posrelat(luaL_optinteger(L, 3, posi), l);
    if (posi <= 0) posi = 1;
    if (size_t(pose) > l) pose = int(l);
    if (posi > pose) return 0;
    int n = pose - posi + 1;
    if (posi + n <= pose) luaL_error(L, "string slice too long");
    luaL_checkstack(L, n, "string slice too long");
    for (int i = 0; i < n; i++)
        lua_pushinteger(L, (unsigned char)s[posi + i - 1]);
    return n;
}

static int str_char(lua_State* L) {
    int n = lua_gettop(L);
    luaL_Strbuf b;
    char* p = luaL_buffinitsize(L, &b, size_t(n));
    for (int i = 1; i <= n; i++) {
        int c = luaL_checkinteger(L, i);
        luaL_argcheck(L, (unsigned char)c == c, i, "value out of range");
        p[i - 1] = char(c);
    }
    luaL_pushresultsize(&b, size_t(n));
    return 1;
}

// ---------------------------------------------------------------------------------------------
// Pattern matching

// Work budget of one library call: backtracking patterns can take exponential time.
#define MAXMATCHSTEPS 20000000
// Steps between two interrupts: even within the budget a hostile pattern runs for a long time,
// and the host's watchdog must be able to stop it.
#define MATCHINTERRUPTSTEPS 4096

struct MatchState {
    int matchdepth;
    int steps;
    int checkat;  // steps at which matchcheck runs next: an interrupt or the end of the budget
    const char* src_init;
    const char* src_end;
    const char* p_end;
    lua_State* L;
    int level;
    struct {
        const char* init;
        ptrdiff_t len;
    } capture[MAXCAPTURES];
};

static const char* match(MatchState* ms, const char* s, const char* p);

// Runs when the step count reaches checkat: past the budget the match fails, otherwise the host's
// interrupt runs. The thread cannot be suspended in the middle of a match, so the interrupt runs
// as below a C-call boundary: a break there is the catchable "attempt to break across a C-call
// boundary" error, and an error raised by the interrupt unwinds out of the library call.
LUAU_NOINLINE static void matchcheck(MatchState* ms) {
    if (ms->steps > MAXMATCHSTEPS) luaL_error(ms->L, "pattern too complex");
    luaI_libinterrupt(ms->L);
    int next = ms->steps + MATCHINTERRUPTSTEPS;
    ms->checkat = next < MAXMATCHSTEPS ? next : MAXMATCHSTEPS;
}

static int check_capture(MatchState* ms, int l) {
    l -= '1';
    if (l < 0 || l >= ms->level || ms->capture[l].len == CAP_UNFINISHED)
        luaL_error(ms->L, "invalid capture index %%%d", l + 1);
    return l;
}

static int capture_to_close(MatchState* ms) {
    int level = ms->level;
    for (level--; level >= 0; level--)
        if (ms->capture[level].len == CAP_UNFINISHED) return level;
    luaL_error(ms->L, "invalid pattern capture");
}

// classEnd and singlematch run at every step of every match: a call each cost more than their
// work where the compiler would not inline them on its own, which a hostile pattern's
// millions of steps multiply.
LUAU_FORCEINLINE static const char* classEnd(MatchState* ms, const char* p) {
    switch (*p++) {
        case L_ESC:
            if (p == ms->p_end) luaL_error(ms->L, "malformed pattern (ends with '%%')");
            return p + 1;
        case '[':
            if (*p == '^') p++;
            do {
                if (p == ms->p_end) luaL_error(ms->L, "malformed pattern (missing ']')");
                if (*(p++) == L_ESC && p < ms->p_end) p++;
            } while (*p != ']');
            return p + 1;
        default:
            return p;
    }
}

static int match_class(int c, int cl) {
    int res;
    switch (tolower(cl)) {
        case 'a':
            res = isalpha(c);
            break;
        case 'c':
            res = iscntrl(c);
            break;
        case 'd':
            res = isdigit(c);
            break;
        case 'g':
            res = isgraph(c);
            break;
        case 'l':
            res = islower(c);
            break;
        case 'p':
            res = ispunct(c);
            break;
        case 's':
            res = isspace(c);
            break;
        case 'u':
            res = isupper(c);
            break;
        case 'w':
            res = isalnum(c);
            break;
        case 'x':
            res = isxdigit(c);
            break;
        case 'z':
            res = (c == 0);
            break;
        default:
            return cl == c;
    }
    if (isupper(cl)) res = !res;
    return res;
}

static int matchbracketclass(int c, const char* p, const char* ec) {
    int sig = 1;
    if (*(p + 1) == '^') {
        sig = 0;
        p++;
    }
    while (++p < ec) {
        if (*p == L_ESC) {
            p++;
            if (match_class(c, (unsigned char)*p)) return sig;
        } else if (*(p + 1) == '-' && (p + 2 < ec)) {
            p += 2;
            if ((unsigned char)*(p - 2) <= c && c <= (unsigned char)*p) return sig;
        } else if ((unsigned char)*p == c) {
            return sig;
        }
    }
    return !sig;
}

LUAU_FORCEINLINE static int singlematch(MatchState* ms, const char* s, const char* p,
                                        const char* ep) {
    if (s >= ms->src_end) return 0;
    int c = (unsigned char)*s;
    switch (*p) {
        case '.':
            return 1;
        case L_ESC:
            return match_class(c, (unsigned char)*(p + 1));
        case '[':
            return matchbracketclass(c, p, ep - 1);
        default:
            return (unsigned char)*p == c;
    }
}

static const char* matchbalance(MatchState* ms, const char* s, const char* p) {
    if (p >= ms->p_end - 1) luaL_error(ms->L, "malformed pattern (missing arguments to '%%b')");
    if (*s != *p) return NULL;
    int b = *p;
    int e = *(p + 1);
    int cont = 1;
    while (++s < ms->src_end) {
        if (*s == e) {
            if (--cont == 0) return s + 1;
        } else if (*s == b) {
            cont++;
        }
    }
    return NULL;
}

static const char* max_expand(MatchState* ms, const char* s, const char* p, const char* ep) {
    ptrdiff_t i = 0;
    while (singlematch(ms, s + i, p, ep))
        i++;
    // the scan counts toward the budget too: nested repetitions rescan the subject each time
    ms->steps += int(i > MAXMATCHSTEPS ? MAXMATCHSTEPS : i);
    if (ms->steps > ms->checkat) matchcheck(ms);
    while (i >= 0) {
        const char* res = match(ms, (s + i), ep + 1);
        if (res) return res;
        i--;
    }
    return NULL;
}

static const char* min_expand(MatchState* ms, const char* s, const char* p, const char* ep) {
    for (;;) {
        const char* res = match(ms, s, ep + 1);
        if (res != NULL) return res;
        if (singlematch(ms, s, p, ep))
            s++;
        else
            return NULL;
    }
}

static const char* start_capture(MatchState* ms, const char* s, const char* p, int what) {
    int level = ms->level;
    if (level >= MAXCAPTURES) luaL_error(ms->L, "too many captures");
    ms->capture[level].init = s;
    ms->capture[level].len = what;
    ms->level = level + 1;
    const char* res = match(ms, s, p);
    if (res == NULL) ms->level--;
    return res;
}

static const char* end_capture(MatchState* ms, const char* s, const char* p) {
    int l = capture_to_close(ms);
    ms->capture[l].len = s - ms->capture[l].init;
    const char* res = match(ms, s, p);
    if (res == NULL) ms->capture[l].len = CAP_UNFINISHED;
    return res;
}

static const char* match_capture(MatchState* ms, const char* s, int l) {
    l = check_capture(ms, l);
    size_t len = size_t(ms->capture[l].len);
    if (size_t(ms->src_end - s) >= len && memcmp(ms->capture[l].init, s, len) == 0) return s + len;
    return NULL;
}

static const char* match(MatchState* ms, const char* s, const char* p) {
    if (ms->matchdepth-- == 0) luaL_error(ms->L, "pattern too complex");
    if (LUAU_UNLIKELY(++ms->steps > ms->checkat)) matchcheck(ms);
    // iterative for single-character repetition tails
    while (p != ms->p_end) {
        switch (*p) {
            case '(':
                if (*(p + 1) == ')')
                    s = start_capture(ms, s, p + 2, CAP_POSITION);
                else
                    s = start_capture(ms, s, p + 1, CAP_UNFINISHED);
                goto done;
            case ')':
                s = end_capture(ms, s, p + 1);
                goto done;
            case '$':
                if (p + 1 != ms->p_end) goto dflt;
                s = (s == ms->src_end) ? s : NULL;
                goto done;
            case L_ESC:
                switch (*(p + 1)) {
                    case 'b':
                        s = matchbalance(ms, s, p + 2);
                        if (s != NULL) {
                            p += 4;
                            continue;
                        }
                        goto done;
                    case 'f': {
                        p += 2;
                        if (*p != '[') luaL_error(ms->L, "missing '[' after '%%f' in pattern");
                        const char* ep = classEnd(ms, p);
                        int previous = (s == ms->src_init) ? '\0' : (unsigned char)*(s - 1);
                        int current = (s < ms->src_end) ? (unsigned char)*s : '\0';
                        if (!matchbracketclass(previous, p, ep - 1) &&
                            matchbracketclass(current, p, ep - 1)) {
                            p = ep;
                            continue;
                        }
                        s = NULL;
                        goto done;
                    }
                    case '0':
                    case '1':
                    case '2':
                    case '3':
                    case '4':
                    case '5':
                    case '6':
                    case '7':
                    case '8':
                    case '9':
                        s = match_capture(ms, s, (unsigned char)*(p + 1));
                        if (s != NULL) {
                            p += 2;
                            continue;
                        }
                        goto done;
                    default:
                        goto dflt;
                }
            default:
            dflt : {
                const char* ep = classEnd(ms, p);
                if (!singlematch(ms, s, p, ep)) {
                    if (*ep == '*' || *ep == '?' || *ep == '-') {
                        p = ep + 1;
                        continue;
                    }
                    s = NULL;
                } else {
                    switch (*ep) {
                        case '?': {
                            const char* res = match(ms, s + 1, ep + 1);
                            if (res != NULL)
                                s = res;
                            else {
                                p = ep + 1;
                                continue;
                            }
                            break;
                        }
                        case '+':
                            s = max_expand(ms, s + 1, p, ep);
                            break;
                        case '*':
                            s = max_expand(ms, s, p, ep);
                            break;
                        case '-':
                            s = min_expand(ms, s, p, ep);
                            break;
                        default:
                            s++;
                            p = ep;
                            continue;
                    }
                }
                goto done;
            }
        }
    }
done:
    ms->matchdepth++;
    return s;
}

static const char* lmemfind(const char* s1, size_t l1, const char* s2, size_t l2) {
    if (l2 == 0) return s1;
    if (l2 > l1) return NULL;
    const void* init;
    l2--;
    l1 = l1 - l2;
    while (l1 > 0 && (init = memchr(s1, *s2, l1)) != NULL) {
        init = (const char*)init + 1;
        if (memcmp(init, s2 + 1, l2) == 0) return (const char*)init - 1;
        l1 -= size_t((const char*)init - s1);
        s1 = (const char*)init;
    }
    return NULL;
}

static void push_onecapture(MatchState* ms, int i, const char* s, const char* e) {
    if (i >= ms->level) {
        if (i == 0)
            lua_pushlstring(ms->L, s, size_t(e - s));
        else
            luaL_error(ms->L, "invalid capture index %%%d", i + 1);
    } else {
        ptrdiff_t l = ms->capture[i].len;
        if (l == CAP_UNFINISHED) luaL_error(ms->L, "unfinished capture");
        if (l == CAP_POSITION)
            lua_pushinteger(ms->L, int(ms->capture[i].init - ms->src_init) + 1);
        else
            lua_pushlstring(ms->L, ms->capture[i].init, size_t(l));
    }
}

static int push_captures(MatchState* ms, const char* s, const char* e) {
    int nlevels = (ms->level == 0 && s) ? 1 : ms->level;
    luaL_checkstack(ms->L, nlevels, "too many captures");
    for (int i = 0; i < nlevels; i++)
        push_onecapture(ms, i, s, e);
    return nlevels;
}

static int nospecials(const char* p, size_t l) {
    size_t upto = 0;
    do {
        const char* q = strpbrk(p + upto, SPECIALS);
        if (q != NULL) return 0;
        upto += strlen(p + upto) + 1;
    } while (upto <= l);
    return 1;
}

static void prepstate(MatchState* ms, lua_State* L, const char* s, size_t ls, const char* p,
                      size_t lp) {
    ms->L = L;
    ms->matchdepth = MAXCCALLS;
    ms->steps = 0;
    ms->checkat = MATCHINTERRUPTSTEPS;
    ms->src_init = s;
    ms->src_end = s + ls;
    ms->p_end = p + lp;
}

static void reprepstate(MatchState* ms) {
    ms->level = 0;
    ms->matchdepth = MAXCCALLS;
}

static int str_find_aux(lua_State* L, int find) {
    size_t ls, lp;
    const char* s = luaL_checklstring(L, 1, &ls);
    const char* p = luaL_checklstring(L, 2, &lp);
    int init = lib_string_posrelat(luaL_optinteger(L, 3, 1), ls);
    if (init < 1)
        init = 1;
    else if (init > int(ls) + 1) {
        lua_pushnil(L);
        return 1;
    }
    if (find && (lua_toboolean(L, 4) || nospecials(p, lp))) {
        const char* s2 = lmemfind(s + init - 1, ls - size_t(init) + 1, p, lp);
        if (s2) {
            lua_pushinteger(L, int(s2 - s) + 1);
            lua_pushinteger(L, int(s2 - s + lp));
            return 2;
        }
    } else {
        MatchState ms;
        const char* s1 = s + init - 1;
        int anchor = (*p == '^');
        if (anchor) {
            p++;
            lp--;
        }
        prepstate(&ms, L, s, ls, p, lp);
        do {
            reprepstate(&ms);
            const char* res = match(&ms, s1, p);
            if (res != NULL) {
                if (find) {
                    lua_pushinteger(L, int(s1 - s) + 1);
                    lua_pushinteger(L, int(res - s));
                    return push_captures(&ms, NULL, 0) + 2;
                }
                return push_captures(&ms, s1, res);
            }
        } while (s1++ < ms.src_end && !anchor);
    }
    lua_pushnil(L);
    return 1;
}

static int str_find(lua_State* L) {
    return str_find_aux(L, 1);
}
static int str_match(lua_State* L) {
    return str_find_aux(L, 0);
}

static int gmatch_aux(lua_State* L) {
    MatchState ms;
    size_t ls, lp;
    const char* s = lua_tolstring(L, lua_upvalueindex(1), &ls);
    const char* p = lua_tolstring(L, lua_upvalueindex(2), &lp);
    prepstate(&ms, L, s, ls, p, lp);
    for (const char* src = s + int(lua_tointeger(L, lua_upvalueindex(3))); src <= ms.src_end;
         src++) {
        reprepstate(&ms);
        const char* e = match(&ms, src, p);
        if (e != NULL) {
            int newstart = int(e - s);
            if (e == src) newstart++;  // empty match: go at least one position
            lua_pushinteger(L, newstart);
            lua_replace(L, lua_upvalueindex(3));
            return push_captures(&ms, src, e);
        }
    }
    return 0;
}

static int gmatch(lua_State* L) {
    luaL_checkstring(L, 1);
    luaL_checkstring(L, 2);
    lua_settop(L, 2);
    lua_pushinteger(L, 0);
    lua_pushcclosure(L, gmatch_aux, NULL, 3);
    return 1;
}

static void add_s(MatchState* ms, luaL_Strbuf* b, const char* s, const char* e) {
    size_t l;
    const char* news = lua_tolstring(ms->L, 3, &l);
    for (size_t i = 0; i < l; i++) {
        if (news[i] != L_ESC) {
            luaL_addchar(b, news[i]);
        } else {
            i++;
            if (i >= l) luaL_error(ms->L, "invalid use of '%%' in replacement string");
            if (!isdigit((unsigned char)news[i])) {
                if (news[i] != L_ESC)
                    luaL_error(ms->L, "invalid use of '%%' in replacement string");
                luaL_addchar(b, news[i]);
            } else if (news[i] == '0') {
                luaL_addlstring(b, s, size_t(e - s));
            } else {
                push_onecapture(ms, news[i] - '1', s, e);
                luaL_addvalue(b);
            }
        }
    }
}

static void add_value(MatchState* ms, luaL_Strbuf* b, const char* s, const char* e, int tr) {
    lua_State* L = ms->L;
    switch (tr) {
        case LUA_TFUNCTION: {
            lua_pushvalue(L, 3);
            int n = push_captures(ms, s, e);
            lua_call(L, n, 1);
            break;
        }
        case LUA_TTABLE:
            push_onecapture(ms, 0, s, e);
            lua_gettable(L, 3);
            break;
        default:
            add_s(ms, b, s, e);
            return;
    }
    if (!lua_toboolean(L, -1)) {
        lua_pop(L, 1);
        lua_pushlstring(L, s, size_t(e - s));
    } else if (!lua_isstring(L, -1)) {
        luaL_error(L, "invalid replacement value (a %s)", luaL_typename(L, -1));
    }
    luaL_addvalue(b);
}

static int str_gsub(lua_State* L) {
    size_t srcl, lp;
    const char* src = luaL_checklstring(L, 1, &srcl);
    const char* p = luaL_checklstring(L, 2, &lp);
    int tr = lua_type(L, 3);
    int max_s = luaL_optinteger(L, 4, int(srcl) + 1);
    int anchor = (*p == '^');
    luaL_argexpected(
        L, tr == LUA_TNUMBER || tr == LUA_TSTRING || tr == LUA_TFUNCTION || tr == LUA_TTABLE, 3,
        "string/function/table");
    if (anchor) {
        p++;
        lp--;
    }
    luaL_Strbuf b;
    luaL_buffinit(L, &b);
    MatchState ms;
    prepstate(&ms, L, src, srcl, p, lp);
    int n = 0;
    while (n < max_s) {
        reprepstate(&ms);
        const char* e = match(&ms, src, p);
        if (e != NULL) {
            n++;
            add_value(&ms, &b, src, e, tr);
        }
        if (e != NULL && e > src)
            src = e;
        else if (src < ms.src_end)
            luaL_addchar(&b, *src++);
        else
            break;
        if (anchor) break;
    }
    luaL_addlstring(&b, src, size_t(ms.src_end - src));
    luaL_pushresult(&b);
    lua_pushinteger(L, n);
    return 2;
}

// ---------------------------------------------------------------------------------------------
// format

#define FMT_FLAGS "-+ #0"
#define MAX_ITEM 512
#define MAX_FORMAT 32

static void addquoted(lua_State* L, luaL_Strbuf* b, int arg) {
    size_t l;
    const char* s = luaL_checklstring(L, arg, &l);
    luaL_addchar(b, '"');
    while (l--) {
        switch (*s) {
            case '"':
            case '\\':
            case '\n':
                luaL_addchar(b, '\\');
                luaL_addchar(b, *s);
                break;
            case '\r':
                luaL_addlstring(b, "\\r", 2);
                break;
            case '\0':
                luaL_addlstring(b, "\\000", 4);
                break;
            default:
                luaL_addchar(b, *s);
                break;
        }
        s++;
    }
    luaL_addchar(b, '"');
}

static const char* scanformat(lua_State* L, const char* strfrmt, char* form, size_t* size) {
    const char* p = strfrmt;
    while (*p != '\0' && strchr(FMT_FLAGS, *p) != NULL)
        p++;
    if (size_t(p - strfrmt) >= sizeof(FMT_FLAGS)) luaL_error(L, "invalid format (repeated flags)");
    if (isdigit((unsigned char)*p)) p++;
    if (isdigit((unsigned char)*p)) p++;
    if (*p == '.') {
        p++;
        if (isdigit((unsigned char)*p)) p++;
        if (isdigit((unsigned char)*p)) p++;
    }
    if (isdigit((unsigned char)*p)) luaL_error(L, "invalid format (width or precision too long)");
    *(form++) = '%';
    *size = size_t(p - strfrmt + 1);
    memcpy(form, strfrmt, *size);
    form[*size] = 0;
    return p;
}

static void addInt64Format(char form[MAX_FORMAT], char formatIndicator, size_t formatItemSize) {
    // replace the conversion with "ll" + conversion
    form[formatItemSize] = 'l';
    form[formatItemSize + 1] = 'l';
    form[formatItemSize + 2] = formatIndicator;
    form[formatItemSize + 3] = 0;
}

static int str_format(lua_State* L) {
    int top = lua_gettop(L);
    int arg = 1;
    size_t sfl;
    const char* strfrmt = luaL_checklstring(L, arg, &sfl);
    const char* strfrmt_end = strfrmt + sfl;
    luaL_Strbuf b;
    luaL_buffinit(L, &b);
    while (strfrmt < strfrmt_end) {
        if (*strfrmt != L_ESC) {
            luaL_addchar(&b, *strfrmt++);
        } else if (*++strfrmt == L_ESC) {
            luaL_addchar(&b, *strfrmt++);
        } else if (*strfrmt == '*') {
            strfrmt++;
            if (++arg > top) luaL_argerror(L, arg, "missing argument");
            size_t l;
            luaL_tolstring(L, arg, &l);
            luaL_addvalue(&b);
        } else {
            char form[MAX_FORMAT];
            char buff[MAX_ITEM];
            if (++arg > top) luaL_argerror(L, arg, "missing argument");
            size_t formatItemSize = 0;
            strfrmt = scanformat(L, strfrmt, form, &formatItemSize);
            char formatIndicator = *strfrmt++;
            int n = 0;
            switch (formatIndicator) {
                case 'c':
                    n = snprintf(buff, sizeof(buff), form, luaL_checkinteger(L, arg));
                    break;
                case 'd':
                case 'i': {
                    if (lua_type(L, arg) == LUA_TINTEGER) {
                        addInt64Format(form, formatIndicator, formatItemSize);
                        n = snprintf(buff, sizeof(buff), form, (long long)lua_toint64x(L, arg, NULL));
                        break;
                    }
                    double d = luaL_checknumber(L, arg);
                    // the range of a 64-bit integer, exactly: anything else has no defined
                    // conversion
                    if (d != floor(d) || !(d >= -0x1p63 && d < 0x1p63))
                        luaL_argerror(L, arg, "number has no integer representation");
                    addInt64Format(form, formatIndicator, formatItemSize);
                    n = snprintf(buff, sizeof(buff), form, (long long)d);
                    break;
                }
                case 'o':
                case 'u':
                case 'x':
                case 'X': {
                    if (lua_type(L, arg) == LUA_TINTEGER) {
                        // the same bits read as unsigned, as the integer library's u functions do
                        addInt64Format(form, formatIndicator, formatItemSize);
                        n = snprintf(buff, sizeof(buff), form,
                                     (unsigned long long)lua_toint64x(L, arg, NULL));
                        break;
                    }
                    double d = luaL_checknumber(L, arg);
                    if (d != floor(d) || !(d >= -0x1p63 && d < 0x1p64))
                        luaL_argerror(L, arg, "number has no integer representation");
                    unsigned long long v =
                        d < 0 ? (unsigned long long)(long long)d : (unsigned long long)d;
                    addInt64Format(form, formatIndicator, formatItemSize);
                    n = snprintf(buff, sizeof(buff), form, v);
                    break;
                }
                case 'e':
                case 'E':
                case 'f':
                case 'g':
                case 'G':
                    n = snprintf(buff, sizeof(buff), form, luaL_checknumber(L, arg));
                    break;
                case 'a':
                case 'A':
                    n = snprintf(buff, sizeof(buff), form, luaL_checknumber(L, arg));
                    break;
                case 'q':
                    addquoted(L, &b, arg);
                    continue;
                case 's': {
                    // strings of any length: width and precision are applied here, not by snprintf
                    size_t l;
                    const char* s;
                    char itext[24];
                    if (lua_type(L, arg) == LUA_TINTEGER) {
                        // an integer reads as its decimal text, as tostring gives it; made here,
                        // since a value pushed now would sit where the buffer keeps its storage
                        l = size_t(snprintf(itext, sizeof itext, "%lld",
                                            (long long)lua_toint64x(L, arg, NULL)));
                        s = itext;
                    } else {
                        s = luaL_checklstring(L, arg, &l);
                    }
                    const char* f = form + 1;
                    bool left = false;
                    for (; *f && strchr("-+ #0", *f); ++f)
                        if (*f == '-') left = true;
                    size_t width = 0, precision = l;
                    for (; isdigit((unsigned char)*f); ++f)
                        width = width * 10 + size_t(*f - '0');
                    if (*f == '.') {
                        precision = 0;
                        for (++f; isdigit((unsigned char)*f); ++f)
                            precision = precision * 10 + size_t(*f - '0');
                    }
                    if (precision < l) l = precision;
                    size_t pad = width > l ? width - l : 0;
                    if (!left)
                        for (size_t i = 0; i < pad; ++i)
                            luaL_addchar(&b, ' ');
                    luaL_addlstring(&b, s, l);
                    if (left)
                        for (size_t i = 0; i < pad; ++i)
                            luaL_addchar(&b, ' ');
                    continue;
                }
                default:
                    luaL_error(L, "invalid option '%%%c' to 'format'", formatIndicator);
            }
            if (n < 0) n = 0;
            if (n >= int(sizeof(buff))) n = int(sizeof(buff)) - 1;
            luaL_addlstring(&b, buff, size_t(n));
        }
    }
    luaL_pushresult(&b);
    return 1;
}

// ---------------------------------------------------------------------------------------------
// split, pack, unpack

static int str_split(lua_State* L) {
    size_t haystackLen;
    const char* haystack = luaL_checklstring(L, 1, &haystackLen);
    size_t needleLen;
    const char* needle = luaL_optlstring(L, 2, ",", &needleLen);
    const char* begin = haystack;
    const char* end = haystack + haystackLen;
    lua_createtable(L, 0, 0);
    int results = 0;
    if (needleLen == 0) {
        for (const char* c = begin; c < end; c++) {
            lua_pushlstring(L, c, 1);
            lua_rawseti(L, -2, ++results);
        }
        return 1;
    }
    for (const char* iter = begin; iter <= end - needleLen; iter++) {
        if (memcmp(iter, needle, needleLen) == 0) {
            lua_pushlstring(L, begin, size_t(iter - begin));
            lua_rawseti(L, -2, ++results);
            begin = iter + needleLen;
            iter = begin - 1;
        }
    }
    lua_pushlstring(L, begin, size_t(end - begin));
    lua_rawseti(L, -2, ++results);
    return 1;
}

enum KOption {
    Kint,
    Kuint,
    Kfloat,
    Knumber,
    Kdouble,
    Kchar,
    Kstring,
    Kzstr,
    Kpadding,
    Kpaddalign,
    Knop
};

struct Header {
    lua_State* L;
    int islittle;
    int maxalign;
};

static int digit(int c) {
    return '0' <= c && c <= '9';
}

// A size numeral of the format; one beyond the largest string is refused rather than read as
// its leading digits followed by more options.
static int getnum(Header* h, const char** fmt, int df) {
    if (!digit(**fmt)) return df;
    int a = 0;
    do {
        a = a * 10 + (*((*fmt)++) - '0');
    } while (digit(**fmt) && a <= (INT32_MAX - 9) / 10);
    if (a > MAX_STRING_SIZE || digit(**fmt)) luaL_error(h->L, "size specifier is too large");
    return a;
}

static int getnumlimit(Header* h, const char** fmt, int df) {
    int sz = getnum(h, fmt, df);
    if (sz > 16 || sz <= 0) luaL_error(h->L, "integral size (%d) out of limits [1,16]", sz);
    return sz;
}

static KOption getoption(Header* h, const char** fmt, int* size) {
    int opt = *((*fmt)++);
    *size = 0;
    switch (opt) {
        case 'b':
            *size = 1;
            return Kint;
        case 'B':
            *size = 1;
            return Kuint;
        case 'h':
            *size = 2;
            return Kint;
        case 'H':
            *size = 2;
            return Kuint;
        case 'l':
            *size = 8;
            return Kint;
        case 'L':
            *size = 8;
            return Kuint;
        // the sizes of Luau's own integer and length types, not of this machine's
        case 'j':
            *size = 4;
            return Kint;
        case 'J':
            *size = 4;
            return Kuint;
        case 'T':
            *size = 4;
            return Kuint;
        case 'f':
            *size = 4;
            return Kfloat;
        case 'd':
            *size = 8;
            return Kdouble;
        case 'n':
            *size = 8;
            return Knumber;
        case 'i':
            *size = getnumlimit(h, fmt, 4);
            return Kint;
        case 'I':
            *size = getnumlimit(h, fmt, 4);
            return Kuint;
        case 's':
            *size = getnumlimit(h, fmt, 4);
            return Kstring;
        case 'c':
            *size = getnum(h, fmt, -1);
            if (*size == -1) luaL_error(h->L, "missing size for format option 'c'");
            return Kchar;
        case 'z':
            return Kzstr;
        case 'x':
            *size = 1;
            return Kpadding;
        case 'X':
            return Kpaddalign;
        case ' ':
            break;
        case '<':
            h->islittle = 1;
            break;
        case '>':
            h->islittle = 0;
            break;
        case '=':
            h->islittle = 1;
            break;
        case '!':
            h->maxalign = getnumlimit(h, fmt, 8);
            break;
        default:
            luaL_error(h->L, "invalid format option '%c'", opt);
    }
    return Knop;
}

static KOption getdetails(Header* h, size_t totalsize, const char** fmt, int* psize,
                          int* ntoalign) {
    KOption opt = getoption(h, fmt, psize);
    int align = *psize;
    if (opt == Kpaddalign) {
        if (**fmt == '\0' || getoption(h, fmt, &align) == Kchar || align == 0)
            luaL_argerror(h->L, 1, "invalid next option for option 'X'");
    }
    if (align <= 1 || opt == Kchar) {
        *ntoalign = 0;
    } else {
        if (align > h->maxalign) align = h->maxalign;
        if ((align & (align - 1)) != 0)
            luaL_argerror(h->L, 1, "format asks for alignment not power of 2");
        *ntoalign = (align - int(totalsize & (align - 1))) & (align - 1);
    }
    return opt;
}

static void packint(luaL_Strbuf* b, unsigned long long n, int islittle, int size, int neg) {
    char* buff = luaL_prepbuffsize(b, size_t(size));
    buff[islittle ? 0 : size - 1] = char(n & 0xff);
    for (int i = 1; i < size; i++) {
        n >>= 8;
        buff[islittle ? i : size - 1 - i] = char(n & 0xff);
    }
    if (neg && size > 8) {
        for (int i = 8; i < size; i++)
            buff[islittle ? i : size - 1 - i] = char(0xff);
    }
    b->p += size;
}

static void copywithendian(char* dest, const char* src, int size, int islittle) {
    if (islittle)
        memcpy(dest, src, size_t(size));
    else {
        dest += size - 1;
        while (size-- != 0)
            *(dest--) = *(src++);
    }
}

static int str_pack(lua_State* L) {
    luaL_Strbuf b;
    Header h{L, 1, 1};
    const char* fmt = luaL_checkstring(L, 1);
    int arg = 1;
    size_t totalsize = 0;
    lua_pushnil(L);
    luaL_buffinit(L, &b);
    while (*fmt != '\0') {
        int size, ntoalign;
        KOption opt = getdetails(&h, totalsize, &fmt, &size, &ntoalign);
        totalsize += size_t(ntoalign + size);
        while (ntoalign-- > 0)
            luaL_addchar(&b, 0);
        arg++;
        switch (opt) {
            case Kint: {
                // out-of-range values saturate, and then fail the range check of narrow sizes
                long long n = luai_num2ll(luaL_checknumber(L, arg));
                if (size < 8) {
                    long long lim = 1LL << ((size * 8) - 1);
                    luaL_argcheck(L, -lim <= n && n < lim, arg, "integer overflow");
                }
                packint(&b, (unsigned long long)n, h.islittle, size, (n < 0));
                break;
            }
            case Kuint: {
                double d = luaL_checknumber(L, arg);
                long long n = luai_num2ll(d);
                if (size < 8)
                    luaL_argcheck(L, (unsigned long long)n < (1ULL << (size * 8)), arg,
                                  "unsigned overflow");
                packint(&b, (unsigned long long)n, h.islittle, size, 0);
                break;
            }
            case Kfloat: {
                float f = float(luaL_checknumber(L, arg));
                char* buff = luaL_prepbuffsize(&b, sizeof(f));
                copywithendian(buff, (const char*)&f, sizeof(f), h.islittle);
                b.p += sizeof(f);
                break;
            }
            case Knumber:
            case Kdouble: {
                double f = luaL_checknumber(L, arg);
                char* buff = luaL_prepbuffsize(&b, sizeof(f));
                copywithendian(buff, (const char*)&f, sizeof(f), h.islittle);
                b.p += sizeof(f);
                break;
            }
            case Kchar: {
                size_t len;
                const char* s = luaL_checklstring(L, arg, &len);
                luaL_argcheck(L, len <= size_t(size), arg, "string longer than given size");
                luaL_addlstring(&b, s, len);
                while (len++ < size_t(size))
                    luaL_addchar(&b, 0);
                break;
            }
            case Kstring: {
                size_t len;
                const char* s = luaL_checklstring(L, arg, &len);
                luaL_argcheck(L, size >= 8 || len < (size_t(1) << (size * 8)), arg,
                              "string length does not fit in given size");
                packint(&b, len, h.islittle, size, 0);
                luaL_addlstring(&b, s, len);
                totalsize += len;
                break;
            }
            case Kzstr: {
                size_t len;
                const char* s = luaL_checklstring(L, arg, &len);
                luaL_argcheck(L, strlen(s) == len, arg, "string contains zeros");
                luaL_addlstring(&b, s, len);
                luaL_addchar(&b, 0);
                totalsize += len + 1;
                break;
            }
            case Kpadding:
                luaL_addchar(&b, 0);
                arg--;
                break;
            case Kpaddalign:
            case Knop:
                arg--;
                break;
        }
    }
    luaL_pushresult(&b);
    return 1;
}

static int str_packsize(lua_State* L) {
    Header h{L, 1, 1};
    const char* fmt = luaL_checkstring(L, 1);
    size_t totalsize = 0;
    while (*fmt != '\0') {
        int size, ntoalign;
        KOption opt = getdetails(&h, totalsize, &fmt, &size, &ntoalign);
        luaL_argcheck(L, opt != Kstring && opt != Kzstr, 1, "variable-length format");
        size += ntoalign;
        luaL_argcheck(L, totalsize <= size_t(MAX_STRING_SIZE) - size_t(size), 1,
                      "format result too large");
        totalsize += size_t(size);
    }
    lua_pushinteger(L, int(totalsize));
    return 1;
}

static long long unpackint(lua_State* L, const char* str, int islittle, int size, int issigned) {
    unsigned long long res = 0;
    int limit = (size <= 8) ? size : 8;
    for (int i = limit - 1; i >= 0; i--) {
        res <<= 8;
        res |= (unsigned long long)(unsigned char)str[islittle ? i : size - 1 - i];
    }
    if (size < 8) {
        if (issigned) {
            unsigned long long mask = 1ULL << (size * 8 - 1);
            res = ((res ^ mask) - mask);
        }
    } else if (size > 8) {
        for (int i = limit; i < size; i++) {
            if ((unsigned char)str[islittle ? i : size - 1 - i] !=
                (issigned && (long long)res < 0 ? 0xff : 0))
                luaL_error(L, "%d-byte integer does not fit into Lua Integer", size);
        }
    }
    return (long long)res;
}

static int str_unpack(lua_State* L) {
    Header h{L, 1, 1};
    const char* fmt = luaL_checkstring(L, 1);
    size_t ld;
    const char* data = luaL_checklstring(L, 2, &ld);
    int pos = lib_string_posrelat(luaL_optinteger(L, 3, 1), ld) - 1;
    if (pos < 0) pos = 0;
    int n = 0;
    luaL_argcheck(L, size_t(pos) <= ld, 3, "initial position out of string");
    while (*fmt != '\0') {
        int size, ntoalign;
        KOption opt = getdetails(&h, size_t(pos), &fmt, &size, &ntoalign);
        luaL_argcheck(L, size_t(ntoalign + size) <= ld - size_t(pos), 2, "data string too short");
        pos += ntoalign;
        luaL_checkstack(L, 2, "too many results");
        n++;
        switch (opt) {
            case Kint:
            case Kuint: {
                long long res = unpackint(L, data + pos, h.islittle, size, (opt == Kint));
                if (opt == Kuint && size >= 8)
                    lua_pushnumber(L, double((unsigned long long)res));
                else
                    lua_pushnumber(L, double(res));
                break;
            }
            case Kfloat: {
                float f;
                copywithendian((char*)&f, data + pos, sizeof(f), h.islittle);
                lua_pushnumber(L, double(f));
                break;
            }
            case Knumber:
            case Kdouble: {
                double f;
                copywithendian((char*)&f, data + pos, sizeof(f), h.islittle);
                lua_pushnumber(L, f);
                break;
            }
            case Kchar:
                lua_pushlstring(L, data + pos, size_t(size));
                break;
            case Kstring: {
                size_t len = size_t(unpackint(L, data + pos, h.islittle, size, 0));
                luaL_argcheck(L, len <= ld - size_t(pos) - size_t(size), 2,
                              "data string too short");
                lua_pushlstring(L, data + pos + size, len);
                pos += int(len);
                break;
            }
            case Kzstr: {
                size_t len = strlen(data + pos);
                luaL_argcheck(L, size_t(pos) + len < ld, 2, "unfinished string for format 'z'");
                lua_pushlstring(L, data + pos, len);
                pos += int(len) + 1;
                break;
            }
            case Kpaddalign:
            case Kpadding:
            case Knop:
                n--;
                break;
        }
        pos += size;
    }
    lua_pushinteger(L, pos + 1);
    return n + 1;
}

static const luaL_Reg strlib[] = {
    {"byte", str_byte},         {"char", str_char},       {"find", str_find},
    {"format", str_format},     {"gmatch", gmatch},       {"gsub", str_gsub},
    {"len", str_len},           {"lower", str_lower},     {"match", str_match},
    {"rep", str_rep},           {"reverse", str_reverse}, {"sub", str_sub},
    {"upper", str_upper},       {"split", str_split},     {"pack", str_pack},
    {"packsize", str_packsize}, {"unpack", str_unpack},   {NULL, NULL}};

int luaopen_string(lua_State* L) {
    luaL_register(L, LUA_STRLIBNAME, strlib);
    lua_createtable(L, 0, 1);
    lua_pushliteral(L, "");
    lua_pushvalue(L, -2);
    lua_setmetatable(L, -2);
    lua_pop(L, 1);
    lua_pushvalue(L, -2);
    lua_setfield(L, -2, "__index");
    lua_pop(L, 1);
    return 1;
}
