// Interned strings, number formatting and parsing, formatted messages.
#include <ctype.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <strings.h>

#include <charconv>

#include "core.hpp"

// Interns strings and converts between numbers and text. New content is hashed, probed for in one
// open-addressing table and inserted only on a miss, so equal contents share one object and can be
// compared by address. A string may also be built in place: luaS_bufstart gives an unlinked
// buffer, the caller fills it, and luaS_buffinish interns it or swaps it for the existing equal
// one. The number routines share a formatter that lays out shortest round-trip digits, and the
// message builder uses it for %f before interning its result and pushing it on the stack.
static uint32_t hashString(const char* str, size_t len) {
    // FNV-1a over at most 32 sampled bytes plus the length
    uint32_t h = 2166136261u ^ uint32_t(len);
    const unsigned char* s = (const unsigned char*)str;
    // The step is 1 up to 31 bytes, so those strings are hashed whole. At 32 bytes it becomes 2
    // (16 samples), and at 100 bytes it is 4 (25 samples).
    size_t step = (len >> 5) + 1;
    size_t i = 0;
    if (step == 1) {
        // every byte, four to a round: the same hash with a quarter of the loop's own steps (most
        // strings are names and ids shorter than 32 bytes)
        for (; i + 4 <= len; i += 4) {
            h = (h ^ s[i]) * 16777619u;
            h = (h ^ s[i + 1]) * 16777619u;
            h = (h ^ s[i + 2]) * 16777619u;
            h = (h ^ s[i + 3]) * 16777619u;
        }
    }
    for (; i < len; i += step) {
        h ^= s[i];
        h *= 16777619u;
    }
    // Sampling can step over the last byte: with 32 bytes and a step of 2 the loop ends at index
    // 30. Mixing the last byte in here makes it count at any length.
    if (len > 0) {
        h ^= s[len - 1];
        h *= 16777619u;
    }
    // final avalanche: tables index by the low bits
    h ^= h >> 16;
    h *= 0x85ebca6bu;
    h ^= h >> 13;
    h *= 0xc2b2ae35u;
    h ^= h >> 16;
    return h;
}

// Grows when half full: a lookup that misses and the removal of a dead string (which shifts the
// rest of its run back) both walk to the end of a run, and runs at half load are a third as long
// as at three quarters. A slot is 16 bytes, so a probe mostly stays within one cache line.
static bool needsGrow(const stringtable* tb) {
    // With 32 slots the sixteenth string still fits (16 > 16 is false) and the seventeenth asks
    // for growth. The empty slots this leaves are also what ends the probe loops.
    return tb->nuse + 1 > uint32_t(tb->size) / 2;
}

// The new size must be a power of two, because the mask is newsize - 1, and larger than the number
// of stored strings. The new array is allocated before the table is touched, so a failure there
// leaves the old one in use.
void luaS_resize(lua_State* L, int newsize) {
    stringtable* tb = &G(L)->strt;
    StringSlot* slots = luaM_newarray<StringSlot>(L, size_t(newsize), 0);
    uint32_t mask = uint32_t(newsize - 1);
    for (int i = 0; i < newsize; i++)
        slots[i].str = NULL;
    // the stored hashes place every string without reading it
    for (int i = 0; i < tb->size; i++) {
        const StringSlot& e = tb->slots[i];
        if (!e.str) continue;
        uint32_t j = e.hash & mask;
        // Entries are known to be distinct, so the first empty slot will do and nothing is
        // compared.
        while (slots[j].str)
            j = (j + 1) & mask;
        slots[j] = e;
    }
    if (tb->slots) luaM_freearray(L, tb->slots, size_t(tb->size), 0);
    tb->size = newsize;
    tb->slots = slots;
}

// The string must be in the table: the search compares addresses and does not stop at an empty
// slot. Call this while the object is still allocated, since its hash is read here.
void luaS_remove(global_State* g, TString* ts) {
    stringtable* tb = &g->strt;
    uint32_t mask = uint32_t(tb->size - 1);
    uint32_t i = ts->hash & mask;
    while (tb->slots[i].str != ts)
        i = (i + 1) & mask;
    // close the gap: a later entry of the same run moves back unless its home slot lies after the
    // gap, so every entry stays reachable from its home slot without tombstones
    for (uint32_t j = i;;) {
        j = (j + 1) & mask;
        StringSlot& e = tb->slots[j];
        if (!e.str) break;
        uint32_t home = e.hash & mask;
        // The second form handles a run that wraps past the end. With the gap at 5 and the entry
        // at 7, homes 6 and 7 stay while home 5 moves. With 8 slots, the gap at 6 and the entry at
        // 1, homes 7, 0 and 1 stay while home 6 moves.
        bool stays = i <= j ? (i < home && home <= j) : (i < home || home <= j);
        if (stays) continue;
        tb->slots[i] = e;
        i = j;
    }
    // After the moves, i is the last hole of the run, and only that slot becomes empty.
    tb->slots[i].str = NULL;
    tb->nuse--;
}

// Finds an equal string, or returns NULL and the empty slot where it would go.
static TString* findString(global_State* g, const char* str, size_t l, uint32_t h, uint32_t* free) {
    stringtable* tb = &g->strt;
    uint32_t mask = uint32_t(tb->size - 1);
    for (uint32_t i = h & mask;; i = (i + 1) & mask) {
        const StringSlot& e = tb->slots[i];
        if (!e.str) {
            *free = i;
            return NULL;
        }
        // Hash and length are kept in the slot, so the string's own memory is read only when both
        // agree.
        if (e.hash == h && e.len == l && memcmp(str, getstr(e.str), l) == 0) {
            TString* o = e.str;
            // resurrect a string that the sweep has not reached yet
            if (isdead(g, (GCObject*)o))
                o->marked = uint8_t((o->marked & ~WHITEBITS) | luaC_white(g));
            return o;
        }
    }
}

// Makes room for one more string before anything is allocated for it, so a failed resize loses
// nothing; returns the slot for a string with hash `h` that is known to be absent.
static uint32_t reserveSlot(lua_State* L, uint32_t h, uint32_t slot) {
    stringtable* tb = &G(L)->strt;
    if (!needsGrow(tb)) return slot;
    // Doubling a size above this limit would overflow int.
    if (tb->size > INT32_MAX / 2) luaM_toobig(L);
    luaS_resize(L, tb->size * 2);
    // The slot passed in was an index into the old array, so the probe is repeated under the new
    // mask.
    uint32_t mask = uint32_t(tb->size - 1);
    uint32_t i = h & mask;
    while (tb->slots[i].str)
        i = (i + 1) & mask;
    return i;
}

// The slot must be empty and lie on the probe path of the string's hash, as findString or
// reserveSlot returned it. Otherwise later lookups would miss the string.
static void insertString(global_State* g, TString* ts, uint32_t slot) {
    stringtable* tb = &g->strt;
    tb->slots[slot] = StringSlot{ts, ts->hash, ts->len};
    tb->nuse++;
}

TString* luaS_newlstr(lua_State* L, const char* str, size_t l) {
    // Keeps the length, with header and terminator added, within the range of a 32-bit int.
    if (l > (size_t)INT32_MAX - sizeof(TString)) luaM_toobig(L);
    global_State* g = G(L);
    uint32_t h = hashString(str, l);
    uint32_t slot;
    if (TString* o = findString(g, str, l, h, &slot)) return o;
    // The slot stays right only if no string is added to or removed from the table between here
    // and insertString.
    slot = reserveSlot(L, h, slot);
    size_t size = offsetof(TString, data) + l + 1;
    TString* ts = (TString*)luaM_allocobj(L, size, L->activememcat);
    ts->tt = TAG_STRING;
    ts->marked = luaC_white(g);
    ts->memcat = L->activememcat;
    ts->next = g->rootgc;
    g->rootgc = (GCObject*)ts;
    ts->atom = -1;
    ts->hash = h;
    ts->len = uint32_t(l);
    memcpy(ts->data, str, l);
    ts->data[l] = 0;
    insertString(g, ts, slot);
    // The callback runs once, when the string is created. Later lookups return the same object
    // with the stored atom, which stays -1 when no callback is set.
    if (g->cb.useratom) ts->atom = g->cb.useratom(ts->data, l);
    return ts;
}

// The result is neither in the string table nor on the rootgc list, so the caller owns it. It must
// write l bytes into data and then pass it to luaS_buffinish, or release it with luaS_free.
TString* luaS_bufstart(lua_State* L, size_t l) {
    if (l > (size_t)INT32_MAX - sizeof(TString)) luaM_toobig(L);
    TString* ts = (TString*)luaM_alloc(L, offsetof(TString, data) + l + 1, L->activememcat);
    ts->tt = TAG_STRING;
    ts->marked = 0;
    ts->memcat = L->activememcat;
    ts->next = NULL;
    ts->atom = -1;
    ts->hash = 0;
    ts->len = uint32_t(l);
    ts->data[l] = 0;
    return ts;
}

// Takes ownership of the buffer. When an equal string exists the buffer is freed and the other
// object returned, so callers must go on with the result and drop their old pointer.
TString* luaS_buffinish(lua_State* L, TString* ts) {
    global_State* g = G(L);
    size_t l = ts->len;
    uint32_t h = hashString(ts->data, l);
    uint32_t slot;
    if (TString* o = findString(g, ts->data, l, h, &slot)) {
        luaS_free(L, ts);
        return o;
    }
    try {
        // Until it is linked below, nothing but this function refers to the buffer, so it has to
        // be freed before the exception travels on.
        slot = reserveSlot(L, h, slot);
    } catch (...) {
        luaS_free(L, ts);
        throw;
    }
    ts->marked = luaC_white(g);
    ts->next = g->rootgc;
    g->rootgc = (GCObject*)ts;
    ts->hash = h;
    insertString(g, ts, slot);
    if (g->cb.useratom) ts->atom = g->cb.useratom(ts->data, l);
    return ts;
}

// The block size is rebuilt from len, which must therefore still be the length used at allocation.
// This does not unlink the string from the table or from rootgc.
void luaS_free(lua_State* L, TString* ts) {
    luaM_free(L, ts, offsetof(TString, data) + ts->len + 1, ts->memcat);
}

// ---------------------------------------------------------------------------------------------

// Writes digits d1.d2d3...e[exp10] in plain decimal for decimal exponents -6..20, else in exponent
// form.
static int formatDigits(char* buf, bool neg, const char* sci) {
    char digits[40];
    int nd = 0;
    const char* p = sci;
    // Collects the digits without the point: 1.25e+02 gives 125, and p stops at the e.
    while (*p && *p != 'e') {
        if (*p != '.') digits[nd++] = *p;
        ++p;
    }
    int exp10 = atoi(p + 1);
    // Drops trailing zeros but keeps at least one digit.
    while (nd > 1 && digits[nd - 1] == '0')
        --nd;
    char* out = buf;
    if (neg) *out++ = '-';
    if (exp10 >= -6 && exp10 <= 20) {
        if (exp10 >= 0) {
            // Positions beyond the stored digits are filled with zeros: digits 15 with exponent 3
            // give 1500. With exponent 0 they give 1, and the rest follows the point as 1.5.
            for (int i = 0; i <= exp10; ++i)
                *out++ = i < nd ? digits[i] : '0';
            if (nd > exp10 + 1) {
                *out++ = '.';
                for (int i = exp10 + 1; i < nd; ++i)
                    *out++ = digits[i];
            }
        } else {
            *out++ = '0';
            *out++ = '.';
            // Digits 15 with exponent -5 get four zeros after the point: 0.000015.
            for (int i = 0; i < -exp10 - 1; ++i)
                *out++ = '0';
            for (int i = 0; i < nd; ++i)
                *out++ = digits[i];
        }
    } else {
        *out++ = digits[0];
        if (nd > 1) {
            *out++ = '.';
            for (int i = 1; i < nd; ++i)
                *out++ = digits[i];
        }
        *out++ = 'e';
        *out++ = exp10 < 0 ? '-' : '+';
        int e = exp10 < 0 ? -exp10 : exp10;
        // The exponent has at least two digits, as in 1e+21 or 5e-07.
        if (e < 10) *out++ = '0';
        auto er = std::to_chars(out, out + 8, e);
        out = er.ptr;
    }
    *out = 0;
    return int(out - buf);
}

// Writes NaN, the infinities and both zeros with their terminator and returns the length, or
// returns -1 with the buffer untouched. Later steps can then count on a finite, nonzero number.
static int specialNumber(char* buf, double n) {
    if (n != n) {
        memcpy(buf, "nan", 4);
        return 3;
    }
    if (isinf(n)) {
        if (n > 0) {
            memcpy(buf, "inf", 4);
            return 3;
        }
        memcpy(buf, "-inf", 5);
        return 4;
    }
    if (n == 0) {
        // Both zeros compare equal to 0, so only the sign bit tells them apart.
        if (signbit(n)) {
            memcpy(buf, "-0", 3);
            return 2;
        }
        memcpy(buf, "0", 2);
        return 1;
    }
    return -1;
}

int luai_num2str(char* buf, double n) {
    int special = specialNumber(buf, n);
    if (special >= 0) return special;
    // integers that fit are the common case
    if (fabs(n) < 1e15 && n == (double)(long long)n) {
        // The magnitude test comes before the cast, which would be undefined for values outside
        // the range of long long. The buffer must offer the 32 bytes promised here.
        auto r = std::to_chars(buf, buf + 32, (long long)n);
        *r.ptr = 0;
        return int(r.ptr - buf);
    }
    // shortest round-trip digits
    char sci[40];
    // The sign is passed separately, so the digits are those of the absolute value: 0.1 becomes
    // 1e-01 and then 0.1.
    auto r = std::to_chars(sci, sci + sizeof(sci), fabs(n), std::chars_format::scientific);
    *r.ptr = 0;
    return formatDigits(buf, n < 0, sci);
}

int luai_float2str(char* buf, float f) {
    int special = specialNumber(buf, f);
    if (special >= 0) return special;
    char sci[40];
    // Digits are the shortest for a float, so 0.1f prints as 0.1. Widened to double first, it
    // would print as 0.10000000149011612.
    auto r = std::to_chars(sci, sci + sizeof(sci), fabsf(f), std::chars_format::scientific);
    *r.ptr = 0;
    return formatDigits(buf, f < 0, sci);
}

// Accepts a number with white space around it and writes the result only on success. The input
// needs no terminator, since the trimmed text is copied into a local buffer.
bool luaO_str2d(const char* s, size_t len, double* result) {
    const char* end = s + len;
    while (s < end && isspace((unsigned char)*s))
        ++s;
    while (end > s && isspace((unsigned char)end[-1]))
        --end;
    if (s == end) return false;
    char buf[128];
    size_t n = size_t(end - s);
    // Trimmed text of 128 bytes or more is refused, even if it spells a number.
    if (n >= sizeof(buf)) return false;
    memcpy(buf, s, n);
    buf[n] = 0;
    const char* p = buf;
    bool neg = false;
    if (*p == '-' || *p == '+') {
        neg = *p == '-';
        ++p;
    }
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X' || p[1] == 'b' || p[1] == 'B')) {
        int base = (p[1] == 'x' || p[1] == 'X') ? 16 : 2;
        p += 2;
        if (!*p) return false;
        double v = 0;
        for (; *p; ++p) {
            int d;
            if (*p >= '0' && *p <= '9')
                d = *p - '0';
            else if (*p >= 'a' && *p <= 'f')
                d = *p - 'a' + 10;
            else if (*p >= 'A' && *p <= 'F')
                d = *p - 'A' + 10;
            else
                return false;
            // The digit test above accepts hex letters for both bases; this refuses 0b12, where 2
            // is not below the base.
            if (d >= base) return false;
            // Accumulating in a double avoids integer wraparound, but values above 2^53 may be
            // rounded. 0x1F gives 1 * 16 + 15 = 31.
            v = v * base + d;
        }
        *result = neg ? -v : v;
        return true;
    }
    // "inf", "infinity" and "nan" in any case; other words that strtod accepts are refused
    if (strcasecmp(p, "inf") == 0 || strcasecmp(p, "infinity") == 0) {
        *result = neg ? -HUGE_VAL : HUGE_VAL;
        return true;
    }
    if (strcasecmp(p, "nan") == 0) {
        *result = neg ? -NAN : NAN;
        return true;
    }
    for (const char* q = p; *q; ++q) {
        char c = *q;
        if (!(isdigit((unsigned char)c) || c == '.' || c == 'e' || c == 'E' || c == '+' ||
              c == '-'))
            return false;
    }
    char* endp;
    // Parsing starts at buf, so strtod reads the sign itself. Text such as --1 passes the
    // character filter but is refused here because nothing is consumed.
    double v = strtod(buf, &endp);
    if (endp == buf || *endp != 0) return false;
    *result = v;
    return true;
}

// Tags are compared first, so a number and an integer of the same value differ. NaN differs from
// itself, and collectable values, strings included, are equal only as the same object.
int luaO_rawequalObj(const TValue* t1, const TValue* t2) {
    if (ttype(t1) != ttype(t2)) return 0;
    switch (ttype(t1)) {
        case TAG_NIL:
            return 1;
        case TAG_NUMBER:
            return nvalue(t1) == nvalue(t2);
        case TAG_INTEGER:
            return ivalue(t1) == ivalue(t2);
        case TAG_BOOLEAN:
            return bvalue(t1) == bvalue(t2);
        case TAG_LIGHTUD:
            return pvalue(t1) == pvalue(t2) && t1->extra == t2->extra;
        case TAG_VECTOR:
            return vvalue(t1)[0] == vvalue(t2)[0] && vvalue(t1)[1] == vvalue(t2)[1] &&
                   vz(t1) == vz(t2);
        default:
            return gcvalue(t1) == gcvalue(t2);
    }
}

// Formats with %d %s %f %p %c %% and pushes the result.
const char* luaO_pushvfstring(lua_State* L, const char* fmt, va_list argp) {
    char stackbuf[512];
    char* out = stackbuf;
    size_t cap = sizeof(stackbuf), len = 0;
    char* heap = nullptr;
    // Text gathers in stackbuf and moves to a heap block when it outgrows it. Growth takes twice
    // the needed size, so long messages are not copied at every append.
    auto append = [&](const char* s, size_t n) {
        if (len + n > cap) {
            size_t ncap = (len + n) * 2;
            char* nb = (char*)malloc(ncap);
            if (!nb) {
                free(heap);
                luaD_throw(L, LUA_ERRMEM);
            }
            memcpy(nb, out, len);
            free(heap);
            heap = nb;
            out = nb;
            cap = ncap;
        }
        memcpy(out + len, s, n);
        len += n;
    };
    for (const char* p = fmt; *p; ++p) {
        if (*p != '%') {
            append(p, 1);
            continue;
        }
        ++p;
        switch (*p) {
            case 's': {
                const char* s = va_arg(argp, const char*);
                if (!s) s = "(null)";
                append(s, strlen(s));
                break;
            }
            case 'c': {
                char c = (char)va_arg(argp, int);
                append(&c, 1);
                break;
            }
            case 'd': {
                char b[32];
                int n = snprintf(b, sizeof b, "%d", va_arg(argp, int));
                append(b, n);
                break;
            }
            case 'f': {
                char b[64];
                int n = luai_num2str(b, va_arg(argp, double));
                append(b, n);
                break;
            }
            case 'p': {
                char b[32];
                int n = snprintf(b, sizeof b, "%p", va_arg(argp, void*));
                append(b, n);
                break;
            }
            case '%':
                append("%", 1);
                break;
            // A lone % at the end is dropped; stepping back lets the loop's increment land on the
            // terminator instead of past it.
            case 0:
                --p;
                break;
            default: {
                char b[2] = {'%', *p};
                append(b, 2);
                break;
            }
        }
    }
    TString* ts;
    // Creating the string can throw, and the heap block has no other owner.
    try {
        ts = luaS_newlstr(L, out, len);
    } catch (...) {
        free(heap);
        throw;
    }
    free(heap);
    setsvalue(L, L->top, ts);
    incr_top(L);
    return getstr(ts);
}

const char* luaO_pushfstring(lua_State* L, const char* fmt, ...) {
    va_list argp;
    va_start(argp, fmt);
    const char* msg = luaO_pushvfstring(L, fmt, argp);
    va_end(argp);
    return msg;
}

void luaO_chunkid(char* out, const char* source, size_t bufflen) {
    if (*source == '=') {
        source++;
        size_t l = strlen(source);
        if (l >= bufflen) l = bufflen - 1;
        memcpy(out, source, l);
        out[l] = 0;
        return;
    }
    if (*source == '@') {
        // a file name keeps its end, where the file's own name is
        source++;
        size_t l = strlen(source);
        if (l >= bufflen) {
            // Three dots and the terminator take four bytes: with a 16-byte buffer, the last 12
            // characters of a longer name are kept.
            size_t keep = bufflen - 4;
            memcpy(out, "...", 3);
            memcpy(out + 3, source + l - keep, keep);
            out[3 + keep] = 0;
        } else {
            memcpy(out, source, l + 1);
        }
        return;
    }
    // [string "..."]
    const char* nl = strchr(source, '\n');
    // The sizeof counts the frame, the dots and the terminator, 15 bytes in all. The subtraction
    // is unsigned, so bufflen must be at least 15.
    size_t avail = bufflen - sizeof("[string \"...\"]");
    size_t len = nl ? size_t(nl - source) : strlen(source);
    // Text cut at a newline gets the dots even when it is short. This is decided before len is
    // clamped, which would hide the overflow.
    bool trunc = nl != NULL || len > avail;
    if (len > avail) len = avail;
    strcpy(out, "[string \"");
    strncat(out, source, len);
    if (trunc) strcat(out, "...");
    strcat(out, "\"]");
}
