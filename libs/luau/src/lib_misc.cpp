// os, utf8, buffer, vector and debug libraries, and luaL_openlibs.
#include <math.h>
#include <stdio.h>
#include <time.h>

#include <chrono>
#include <type_traits>

#include "core.hpp"

// ---------------------------------------------------------------------------------------------
// os

static int os_clock(lua_State* L) {
    static const auto start = std::chrono::steady_clock::now();
    auto now = std::chrono::steady_clock::now();
    lua_pushnumber(L, std::chrono::duration<double>(now - start).count());
    return 1;
}

static void setfield(lua_State* L, const char* key, int value) {
    lua_pushinteger(L, value);
    lua_setfield(L, -2, key);
}

static void setboolfield(lua_State* L, const char* key, int value) {
    if (value < 0) return;
    lua_pushboolean(L, value);
    lua_setfield(L, -2, key);
}

static int getboolfield(lua_State* L, const char* key) {
    lua_getfield(L, -1, key);
    int res = lua_isnil(L, -1) ? -1 : lua_toboolean(L, -1);
    lua_pop(L, 1);
    return res;
}

static int getfield(lua_State* L, const char* key, int d) {
    lua_getfield(L, -1, key);
    int res;
    if (lua_isnumber(L, -1)) {
        res = lua_tointeger(L, -1);
    } else {
        if (d < 0) luaL_error(L, "field '%s' missing in date table", key);
        res = d;
    }
    lua_pop(L, 1);
    return res;
}

static int os_date(lua_State* L) {
    const char* s = luaL_optstring(L, 1, "%c");
    double tn = lua_isnoneornil(L, 2) ? double(time(NULL)) : luaL_checknumber(L, 2);
    luaL_argcheck(L, tn >= -9.2e18 && tn <= 9.2e18, 2, "time out of range");
    time_t t = time_t(tn);
    struct tm tmbuf;
    struct tm* stm;
    if (*s == '!') {
        stm = gmtime_r(&t, &tmbuf);
        s++;
    } else {
        stm = localtime_r(&t, &tmbuf);
    }
    // times before the epoch have no date on every platform alike
    if (stm == NULL || t < 0) {
        lua_pushnil(L);
    } else if (strcmp(s, "*t") == 0) {
        lua_createtable(L, 0, 9);
        setfield(L, "sec", stm->tm_sec);
        setfield(L, "min", stm->tm_min);
        setfield(L, "hour", stm->tm_hour);
        setfield(L, "day", stm->tm_mday);
        setfield(L, "month", stm->tm_mon + 1);
        setfield(L, "year", stm->tm_year + 1900);
        setfield(L, "wday", stm->tm_wday + 1);
        setfield(L, "yday", stm->tm_yday + 1);
        setboolfield(L, "isdst", stm->tm_isdst);
    } else {
        char cc[3] = {'%', 0, 0};
        luaL_Strbuf b;
        luaL_buffinit(L, &b);
        for (; *s; s++) {
            if (*s != '%' || *(s + 1) == '\0') {
                luaL_addchar(&b, *s);
            } else {
                static const char* const options = "aAbBcdHIjmMpSUwWxXyYZ%";
                cc[1] = *(++s);
                if (!strchr(options, cc[1])) luaL_argerror(L, 1, "invalid conversion specifier");
                char buff[200];
                size_t reslen = strftime(buff, sizeof(buff), cc, stm);
                luaL_addlstring(&b, buff, reslen);
            }
        }
        luaL_pushresult(&b);
    }
    return 1;
}

static int os_time(lua_State* L) {
    time_t t;
    if (lua_isnoneornil(L, 1)) {
        t = time(NULL);
    } else {
        luaL_checktype(L, 1, LUA_TTABLE);
        lua_settop(L, 1);
        struct tm ts;
        memset(&ts, 0, sizeof(ts));
        ts.tm_sec = getfield(L, "sec", 0);
        ts.tm_min = getfield(L, "min", 0);
        ts.tm_hour = getfield(L, "hour", 12);
        ts.tm_mday = getfield(L, "day", -1);
        long long month = getfield(L, "month", -1) - 1LL;
        long long year = getfield(L, "year", -1) - 1900LL;
        ts.tm_isdst = getboolfield(L, "isdst");
        // the table is read as UTC; a month or year the calendar type cannot hold has no time
        if (month < INT_MIN || year < INT_MIN) {
            t = time_t(-1);
        } else {
            ts.tm_mon = int(month);
            ts.tm_year = int(year);
            t = timegm(&ts);
        }
    }
    if (t == time_t(-1))
        lua_pushnil(L);
    else
        lua_pushnumber(L, double(t));
    return 1;
}

static int os_difftime(lua_State* L) {
    double t1 = luaL_checknumber(L, 1), t2 = luaL_optnumber(L, 2, 0);
    lua_pushnumber(L, t1 - t2);
    return 1;
}

static const luaL_Reg syslib[] = {{"clock", os_clock},
                                  {"date", os_date},
                                  {"difftime", os_difftime},
                                  {"time", os_time},
                                  {NULL, NULL}};

int luaopen_os(lua_State* L) {
    luaL_register(L, LUA_OSLIBNAME, syslib);
    return 1;
}

// ---------------------------------------------------------------------------------------------
// utf8

#define MAXUNICODE 0x10FFFF
#define iscont(p) ((*(p)&0xC0) == 0x80)

static int u_posrelat(int pos, size_t len) {
    if (pos >= 0) return pos;
    if (0u - size_t(pos) > len) return 0;
    return int(len) + pos + 1;
}

static const char* utf8_decode(const char* o, int* val) {
    static const unsigned int limits[] = {~0u, 0x80, 0x800, 0x10000u, 0x200000u, 0x4000000u};
    const unsigned char* s = (const unsigned char*)o;
    unsigned int c = s[0];
    unsigned int res = 0;
    if (c < 0x80) {
        res = c;
    } else {
        int count = 0;
        for (; c & 0x40; c <<= 1) {
            unsigned int cc = s[++count];
            if ((cc & 0xC0) != 0x80) return NULL;
            res = (res << 6) | (cc & 0x3F);
        }
        res |= ((c & 0x7F) << (count * 5));
        // overlong forms, values past U+10FFFF and the UTF-16 surrogates are not UTF-8
        if (count > 3 || res > MAXUNICODE || res < limits[count] ||
            (res >= 0xD800 && res <= 0xDFFF))
            return NULL;
        s += count;
    }
    if (val) *val = int(res);
    return (const char*)s + 1;
}

static int utflen(lua_State* L) {
    int n = 0;
    size_t len;
    const char* s = luaL_checklstring(L, 1, &len);
    int posi = u_posrelat(luaL_optinteger(L, 2, 1), len);
    int posj = u_posrelat(luaL_optinteger(L, 3, -1), len);
    luaL_argcheck(L, 1 <= posi && --posi <= int(len), 2, "initial position out of string");
    luaL_argcheck(L, --posj < int(len), 3, "final position out of string");
    while (posi <= posj) {
        const char* s1 = utf8_decode(s + posi, NULL);
        if (s1 == NULL) {
            lua_pushnil(L);
            lua_pushinteger(L, posi + 1);
            return 2;
        }
        posi = int(s1 - s);
        n++;
    }
    lua_pushinteger(L, n);
    return 1;
}

static int codepoint(lua_State* L) {
    size_t len;
    const char* s = luaL_checklstring(L, 1, &len);
    int posi = u_posrelat(luaL_optinteger(L, 2, 1), len);
    int pose = u_posrelat(luaL_optinteger(L, 3, posi), len);
    luaL_argcheck(L, posi >= 1, 2, "out of range");
    luaL_argcheck(L, pose <= int(len), 3, "out of range");
    if (posi > pose) return 0;
    if (pose - posi >= INT32_MAX) luaL_error(L, "string slice too long");
    int n = pose - posi + 1;
    luaL_checkstack(L, n, "string slice too long");
    n = 0;
    const char* se = s + pose;
    for (s += posi - 1; s < se;) {
        int code;
        s = utf8_decode(s, &code);
        if (s == NULL) luaL_error(L, "invalid UTF-8 code");
        lua_pushinteger(L, code);
        n++;
    }
    return n;
}

static int buffutfchar(char* buff, unsigned int x) {
    int n = 1;
    if (x < 0x80) {
        buff[7] = char(x);
    } else {
        unsigned int mfb = 0x3f;
        do {
            buff[8 - (n++)] = char(0x80 | (x & 0x3f));
            x >>= 6;
            mfb >>= 1;
        } while (x > mfb);
        buff[8 - n] = char((~mfb << 1) | x);
    }
    return n;
}

static int utfchar(lua_State* L) {
    char buff[8];
    luaL_Strbuf b;
    int n = lua_gettop(L);
    luaL_buffinit(L, &b);
    for (int i = 1; i <= n; i++) {
        unsigned code = luaL_checkunsigned(L, i);
        luaL_argcheck(L, code <= MAXUNICODE, i, "value out of range");
        int l = buffutfchar(buff, code);
        luaL_addlstring(&b, buff + 8 - l, size_t(l));
    }
    luaL_pushresult(&b);
    return 1;
}

static int byteoffset(lua_State* L) {
    size_t len;
    const char* s = luaL_checklstring(L, 1, &len);
    int n = luaL_checkinteger(L, 2);
    int posi = (n >= 0) ? 1 : int(len) + 1;
    posi = u_posrelat(luaL_optinteger(L, 3, posi), len);
    luaL_argcheck(L, 1 <= posi && --posi <= int(len), 3, "position out of range");
    if (n == 0) {
        while (posi > 0 && iscont(s + posi))
            posi--;
    } else {
        if (iscont(s + posi)) luaL_error(L, "initial position is a continuation byte");
        if (n < 0) {
            while (n < 0 && posi > 0) {
                do {
                    posi--;
                } while (posi > 0 && iscont(s + posi));
                n++;
            }
        } else {
            n--;
            while (n > 0 && posi < int(len)) {
                do {
                    posi++;
                } while (iscont(s + posi));
                n--;
            }
        }
    }
    if (n == 0)
        lua_pushinteger(L, posi + 1);
    else
        lua_pushnil(L);
    return 1;
}

static int iter_aux(lua_State* L) {
    size_t len;
    const char* s = luaL_checklstring(L, 1, &len);
    int n = lua_tointeger(L, 2) - 1;
    if (n < 0)
        n = 0;
    else if (n < int(len)) {
        n++;
        while (iscont(s + n))
            n++;
    }
    if (n >= int(len)) return 0;
    int code;
    const char* next = utf8_decode(s + n, &code);
    if (next == NULL || iscont(next)) luaL_error(L, "invalid UTF-8 code");
    lua_pushinteger(L, n + 1);
    lua_pushinteger(L, code);
    return 2;
}

static int iter_codes(lua_State* L) {
    luaL_checkstring(L, 1);
    lua_pushcfunction(L, iter_aux, NULL);
    lua_pushvalue(L, 1);
    lua_pushinteger(L, 0);
    return 3;
}

static const luaL_Reg utf8funcs[] = {{"offset", byteoffset}, {"codepoint", codepoint},
                                     {"char", utfchar},      {"len", utflen},
                                     {"codes", iter_codes},  {NULL, NULL}};

int luaopen_utf8(lua_State* L) {
    luaL_register(L, LUA_UTF8LIBNAME, utf8funcs);
    lua_pushlstring(L, "[\0-\x7F\xC2-\xF4][\x80-\xBF]*", 14);
    lua_setfield(L, -2, "charpattern");
    return 1;
}

// ---------------------------------------------------------------------------------------------
// buffer

static size_t buffer_checkrange(lua_State* L, int arg, size_t len, size_t size) {
    double d = luaL_checknumber(L, arg);
    if (!(d >= 0 && d == floor(d) && d + double(size) <= double(len)))
        luaL_error(L, "buffer access out of bounds");
    return size_t(d);
}

static int buffer_create(lua_State* L) {
    int size = luaL_checkinteger(L, 1);
    luaL_argcheck(L, size >= 0, 1, "size");
    lua_newbuffer(L, size_t(size));
    return 1;
}

static int buffer_fromstring(lua_State* L) {
    size_t len;
    const char* val = luaL_checklstring(L, 1, &len);
    void* data = lua_newbuffer(L, len);
    memcpy(data, val, len);
    return 1;
}

static int buffer_tostring(lua_State* L) {
    size_t len;
    void* data = luaL_checkbuffer(L, 1, &len);
    lua_pushlstring(L, (char*)data, len);
    return 1;
}

static int buffer_len(lua_State* L) {
    size_t len;
    luaL_checkbuffer(L, 1, &len);
    lua_pushnumber(L, double(len));
    return 1;
}

template <typename T>
static int buffer_read(lua_State* L) {
    size_t len;
    char* buf = (char*)luaL_checkbuffer(L, 1, &len);
    size_t offset = buffer_checkrange(L, 2, len, sizeof(T));
    T val;
    memcpy(&val, buf + offset, sizeof(T));
    if constexpr (std::is_same_v<T, int64_t>)
        lua_pushint64(L, val);  // the integer type
    else
        lua_pushnumber(L, double(val));
    return 1;
}

template <typename T>
static int buffer_write(lua_State* L) {
    size_t len;
    char* buf = (char*)luaL_checkbuffer(L, 1, &len);
    size_t offset = buffer_checkrange(L, 2, len, sizeof(T));
    T val;
    if constexpr (std::is_same_v<T, int64_t>) {
        // the integer type, and only it
        int isint;
        val = lua_toint64x(L, 3, &isint);
        if (!isint) luaL_typeerror(L, 3, "integer");
        memcpy(buf + offset, &val, sizeof(T));
        return 0;
    }
    double v = luaL_checknumber(L, 3);
    if constexpr (sizeof(T) == 4 && T(0.5) != T(0))
        val = T(v);  // float
    else if constexpr (T(0.5) != T(0))
        val = T(v);  // double
    else
        val = T((v >= -9.2e18 && v <= 9.2e18) ? int64_t(v) : 0);  // integers wrap
    memcpy(buf + offset, &val, sizeof(T));
    return 0;
}

static int buffer_readstring(lua_State* L) {
    size_t len;
    char* buf = (char*)luaL_checkbuffer(L, 1, &len);
    int size = luaL_checkinteger(L, 3);
    luaL_argcheck(L, size >= 0, 3, "size");
    size_t offset = buffer_checkrange(L, 2, len, size_t(size));
    lua_pushlstring(L, buf + offset, size_t(size));
    return 1;
}

static int buffer_writestring(lua_State* L) {
    size_t len;
    char* buf = (char*)luaL_checkbuffer(L, 1, &len);
    size_t slen;
    const char* val = luaL_checklstring(L, 3, &slen);
    int count = luaL_optinteger(L, 4, int(slen));
    luaL_argcheck(L, count >= 0, 4, "count");
    if (size_t(count) > slen) luaL_error(L, "string length overflow");
    size_t offset = buffer_checkrange(L, 2, len, size_t(count));
    memcpy(buf + offset, val, size_t(count));
    return 0;
}

static int buffer_copy(lua_State* L) {
    size_t tlen;
    char* tbuf = (char*)luaL_checkbuffer(L, 1, &tlen);
    size_t slen;
    char* sbuf = (char*)luaL_checkbuffer(L, 3, &slen);
    double soffset = luaL_optnumber(L, 4, 0);
    if (!(soffset >= 0 && soffset <= double(slen))) luaL_error(L, "buffer access out of bounds");
    double size = luaL_optnumber(L, 5, double(slen) - soffset);
    if (!(size >= 0 && soffset + size <= double(slen)))
        luaL_error(L, "buffer access out of bounds");
    size_t toffset = buffer_checkrange(L, 2, tlen, size_t(size));
    memmove(tbuf + toffset, sbuf + size_t(soffset), size_t(size));
    return 0;
}

static int buffer_fill(lua_State* L) {
    size_t len;
    char* buf = (char*)luaL_checkbuffer(L, 1, &len);
    double offset = luaL_checknumber(L, 2);
    unsigned value = luaL_checkunsigned(L, 3);
    if (!(offset >= 0 && offset <= double(len))) luaL_error(L, "buffer access out of bounds");
    double size = luaL_optnumber(L, 4, double(len) - offset);
    if (!(size >= 0 && offset + size <= double(len))) luaL_error(L, "buffer access out of bounds");
    memset(buf + size_t(offset), int(value & 0xff), size_t(size));
    return 0;
}

static int buffer_readbits(lua_State* L) {
    size_t len;
    const uint8_t* buf = (const uint8_t*)luaL_checkbuffer(L, 1, &len);
    double bitoffset = luaL_checknumber(L, 2);
    int bitcount = luaL_checkinteger(L, 3);
    if (bitcount < 0 || bitcount > 32) luaL_error(L, "bit count is out of range of [0; 32]");
    if (!(bitoffset >= 0 && bitoffset + bitcount <= double(len) * 8))
        luaL_error(L, "buffer access out of bounds");
    uint64_t start = uint64_t(bitoffset);
    uint64_t data = 0;
    uint64_t endbyte = (start + uint64_t(bitcount) + 7) / 8;
    for (uint64_t i = start / 8, shift = 0; i < endbyte; i++, shift += 8)
        data |= uint64_t(buf[i]) << shift;
    uint64_t subbyte = start % 8;
    uint64_t mask = bitcount == 64 ? ~0ull : ((1ull << bitcount) - 1);
    lua_pushnumber(L, double((data >> subbyte) & mask));
    return 1;
}

static int buffer_writebits(lua_State* L) {
    size_t len;
    uint8_t* buf = (uint8_t*)luaL_checkbuffer(L, 1, &len);
    double bitoffset = luaL_checknumber(L, 2);
    int bitcount = luaL_checkinteger(L, 3);
    unsigned value = luaL_checkunsigned(L, 4);
    if (bitcount < 0 || bitcount > 32) luaL_error(L, "bit count is out of range of [0; 32]");
    if (!(bitoffset >= 0 && bitoffset + bitcount <= double(len) * 8))
        luaL_error(L, "buffer access out of bounds");
    uint64_t start = uint64_t(bitoffset);
    for (int i = 0; i < bitcount; i++) {
        uint64_t bit = start + uint64_t(i);
        uint8_t m = uint8_t(1u << (bit % 8));
        if ((value >> i) & 1)
            buf[bit / 8] |= m;
        else
            buf[bit / 8] &= uint8_t(~m);
    }
    return 0;
}

static const luaL_Reg bufferlib[] = {{"create", buffer_create},
                                     {"fromstring", buffer_fromstring},
                                     {"tostring", buffer_tostring},
                                     {"len", buffer_len},
                                     {"readi8", buffer_read<int8_t>},
                                     {"readu8", buffer_read<uint8_t>},
                                     {"readi16", buffer_read<int16_t>},
                                     {"readu16", buffer_read<uint16_t>},
                                     {"readi32", buffer_read<int32_t>},
                                     {"readu32", buffer_read<uint32_t>},
                                     {"readf32", buffer_read<float>},
                                     {"readf64", buffer_read<double>},
                                     {"writei8", buffer_write<int8_t>},
                                     {"writeu8", buffer_write<uint8_t>},
                                     {"writei16", buffer_write<int16_t>},
                                     {"writeu16", buffer_write<uint16_t>},
                                     {"writei32", buffer_write<int32_t>},
                                     {"writeu32", buffer_write<uint32_t>},
                                     {"writef32", buffer_write<float>},
                                     {"writef64", buffer_write<double>},
                                     {"readinteger", buffer_read<int64_t>},
                                     {"writeinteger", buffer_write<int64_t>},
                                     {"readstring", buffer_readstring},
                                     {"writestring", buffer_writestring},
                                     {"copy", buffer_copy},
                                     {"fill", buffer_fill},
                                     {"readbits", buffer_readbits},
                                     {"writebits", buffer_writebits},
                                     {NULL, NULL}};

int luaopen_buffer(lua_State* L) {
    luaL_register(L, LUA_BUFFERLIBNAME, bufferlib);
    return 1;
}

// ---------------------------------------------------------------------------------------------
// vector

static void vget(lua_State* L, int arg, float v[3]) {
    const float* p = luaL_checkvector(L, arg);
    v[0] = p[0];
    v[1] = p[1];
    memcpy(&v[2], p + 2, 4);
}

static int vector_create(lua_State* L) {
    double x = luaL_checknumber(L, 1);
    double y = luaL_checknumber(L, 2);
    double z = luaL_optnumber(L, 3, 0.0);
    lua_pushvector(L, float(x), float(y), float(z));
    return 1;
}

static int vector_magnitude(lua_State* L) {
    float v[3];
    vget(L, 1, v);
    lua_pushnumber(L, sqrtf(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]));
    return 1;
}

static int vector_normalize(lua_State* L) {
    float v[3];
    vget(L, 1, v);
    float invSqrt = 1.0f / sqrtf(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    lua_pushvector(L, v[0] * invSqrt, v[1] * invSqrt, v[2] * invSqrt);
    return 1;
}

static int vector_cross(lua_State* L) {
    float a[3], b[3];
    vget(L, 1, a);
    vget(L, 2, b);
    lua_pushvector(L, a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2],
                   a[0] * b[1] - a[1] * b[0]);
    return 1;
}

static int vector_dot(lua_State* L) {
    float a[3], b[3];
    vget(L, 1, a);
    vget(L, 2, b);
    lua_pushnumber(L, a[0] * b[0] + a[1] * b[1] + a[2] * b[2]);
    return 1;
}

static int vector_angle(lua_State* L) {
    float a[3], b[3];
    vget(L, 1, a);
    vget(L, 2, b);
    float axis[3] = {0, 0, 0};
    bool hasAxis = !lua_isnoneornil(L, 3);
    if (hasAxis) vget(L, 3, axis);
    float c[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
    double sinA = sqrt(double(c[0]) * c[0] + double(c[1]) * c[1] + double(c[2]) * c[2]);
    double cosA = double(a[0]) * b[0] + double(a[1]) * b[1] + double(a[2]) * b[2];
    double angle = atan2(sinA, cosA);
    if (hasAxis && (c[0] * axis[0] + c[1] * axis[1] + c[2] * axis[2]) < 0) angle = -angle;
    lua_pushnumber(L, angle);
    return 1;
}

#define VECTOR_UNARY(name, expr)             \
    static int vector_##name(lua_State* L) { \
        float v[3];                          \
        vget(L, 1, v);                       \
        float r[3];                          \
        for (int i = 0; i < 3; i++) {        \
            float x = v[i];                  \
            r[i] = (expr);                   \
        }                                    \
        lua_pushvector(L, r[0], r[1], r[2]); \
        return 1;                            \
    }

VECTOR_UNARY(floor, floorf(x))
VECTOR_UNARY(ceil, ceilf(x))
VECTOR_UNARY(abs, fabsf(x))
VECTOR_UNARY(sign, x > 0.0f ? 1.0f : x < 0.0f ? -1.0f : 0.0f)

static int vector_clamp(lua_State* L) {
    float v[3], lo[3], hi[3];
    vget(L, 1, v);
    vget(L, 2, lo);
    vget(L, 3, hi);
    for (int i = 0; i < 3; i++)
        luaL_argcheck(L, lo[i] <= hi[i], 3, "max.x must be greater than or equal to min.x");
    float r[3];
    for (int i = 0; i < 3; i++)
        r[i] = v[i] < lo[i] ? lo[i] : v[i] > hi[i] ? hi[i] : v[i];
    lua_pushvector(L, r[0], r[1], r[2]);
    return 1;
}

static int vector_minmax(lua_State* L, bool isMin) {
    int n = lua_gettop(L);
    float r[3];
    vget(L, 1, r);
    for (int i = 2; i <= n; i++) {
        float b[3];
        vget(L, i, b);
        for (int j = 0; j < 3; j++)
            r[j] = isMin ? (b[j] < r[j] ? b[j] : r[j]) : (b[j] > r[j] ? b[j] : r[j]);
    }
    lua_pushvector(L, r[0], r[1], r[2]);
    return 1;
}

static int vector_min(lua_State* L) {
    return vector_minmax(L, true);
}
static int vector_max(lua_State* L) {
    return vector_minmax(L, false);
}

static int vector_lerp(lua_State* L) {
    float a[3], b[3];
    vget(L, 1, a);
    vget(L, 2, b);
    float t = float(luaL_checknumber(L, 3));
    float r[3];
    // t = 1 lands exactly on b, which a + (b - a) * t may miss by rounding
    for (int i = 0; i < 3; i++)
        r[i] = t == 1.0f ? b[i] : a[i] + (b[i] - a[i]) * t;
    lua_pushvector(L, r[0], r[1], r[2]);
    return 1;
}

static int vector_index(lua_State* L) {
    float v[3];
    vget(L, 1, v);
    size_t namelen;
    const char* name = luaL_checklstring(L, 2, &namelen);
    if (namelen == 1) {
        int c = name[0] | ' ';
        if (c == 'x' || c == 'y' || c == 'z') {
            lua_pushnumber(L, v[c - 'x']);
            return 1;
        }
    }
    luaL_error(L, "attempt to index vector with '%s'", name);
}

static const luaL_Reg vectorlib[] = {{"create", vector_create},
                                     {"magnitude", vector_magnitude},
                                     {"normalize", vector_normalize},
                                     {"cross", vector_cross},
                                     {"dot", vector_dot},
                                     {"angle", vector_angle},
                                     {"floor", vector_floor},
                                     {"ceil", vector_ceil},
                                     {"abs", vector_abs},
                                     {"sign", vector_sign},
                                     {"clamp", vector_clamp},
                                     {"min", vector_min},
                                     {"max", vector_max},
                                     {"lerp", vector_lerp},
                                     {NULL, NULL}};

int luaopen_vector(lua_State* L) {
    luaL_register(L, LUA_VECLIBNAME, vectorlib);
    lua_pushvector(L, 0, 0, 0);
    lua_setfield(L, -2, "zero");
    lua_pushvector(L, 1, 1, 1);
    lua_setfield(L, -2, "one");
    // metatable of the vector type: components and library methods
    lua_pushvector(L, 0, 0, 0);
    lua_createtable(L, 0, 2);
    lua_pushcfunction(L, vector_index, "__index");
    lua_setfield(L, -2, "__index");
    lua_setmetatable(L, -2);
    lua_pop(L, 1);
    return 1;
}

// ---------------------------------------------------------------------------------------------
// debug

static int db_info(lua_State* L) {
    int arg = 0;
    lua_State* L1 = L;
    if (lua_isthread(L, 1)) {
        L1 = lua_tothread(L, 1);
        arg = 1;
    }
    int level = -1;
    bool isfunc = false;
    if (lua_isnumber(L, arg + 1)) {
        level = lua_tointeger(L, arg + 1);
        luaL_argcheck(L, level >= 0, arg + 1, "level can't be negative");
    } else if (arg == 0 && lua_isfunction(L, arg + 1)) {
        isfunc = true;
    } else {
        luaL_argerror(L, arg + 1, "function or level expected");
    }
    const char* options = luaL_checkstring(L, arg + 2);
    lua_Debug ar;
    memset(&ar, 0, sizeof(ar));
    if (isfunc) {
        lua_pushvalue(L, arg + 1);
        lua_getinfo(L, -1, "slna", &ar);
        lua_pop(L, 1);
    } else if (!lua_getinfo(L1, level, "slna", &ar)) {
        return 0;
    }
    int results = 0;
    bool occurs[26] = {};
    for (const char* it = options; *it; ++it) {
        if (unsigned(*it - 'a') < 26) {
            if (occurs[*it - 'a']) luaL_argerror(L, arg + 2, "duplicate option");
            occurs[*it - 'a'] = true;
        }
        switch (*it) {
            case 's':
                lua_pushstring(L, ar.short_src);
                results++;
                break;
            case 'l':
                lua_pushinteger(L, ar.currentline);
                results++;
                break;
            case 'n':
                lua_pushstring(L, ar.name ? ar.name : "");
                results++;
                break;
            case 'a':
                lua_pushinteger(L, ar.nparams);
                lua_pushboolean(L, ar.isvararg);
                results += 2;
                break;
            case 'f':
                if (isfunc) {
                    lua_pushvalue(L, arg + 1);
                } else {
                    lua_Debug a2;
                    lua_getinfo(L1, level, "f", &a2);
                    if (L1 != L) lua_xmove(L1, L, 1);
                }
                results++;
                break;
            default:
                luaL_argerror(L, arg + 2, "invalid option");
        }
    }
    return results;
}

static int db_traceback(lua_State* L) {
    int arg = 0;
    lua_State* L1 = L;
    if (lua_isthread(L, 1)) {
        L1 = lua_tothread(L, 1);
        arg = 1;
    }
    const char* msg = luaL_optstring(L, arg + 1, NULL);
    int level = luaL_optinteger(L, arg + 2, (L == L1) ? 1 : 0);
    luaL_argcheck(L, level >= 0, arg + 2, "level can't be negative");
    if (lua_gettop(L) >= arg + 1 && !lua_isstring(L, arg + 1) && !lua_isnil(L, arg + 1)) {
        lua_pushvalue(L, arg + 1);  // non-string message: returned as is
        return 1;
    }
    // one line per script frame: "source:line", then " function name" when it has one
    luaL_Strbuf b;
    luaL_buffinit(L, &b);
    if (msg) {
        luaL_addstring(&b, msg);
        luaL_addstring(&b, "\n");
    }
    lua_Debug ar;
    for (int i = level, n = 0; n < 200 && lua_getinfo(L1, i, "sln", &ar); ++i, ++n) {
        if (strcmp(ar.what, "C") == 0) continue;
        luaL_addstring(&b, ar.short_src);
        if (ar.currentline > 0) {
            char line[32];
            snprintf(line, sizeof line, ":%d", ar.currentline);
            luaL_addstring(&b, line);
        }
        if (ar.name && *ar.name) {
            luaL_addstring(&b, " function ");
            luaL_addstring(&b, ar.name);
        }
        luaL_addstring(&b, "\n");
    }
    luaL_pushresult(&b);
    return 1;
}

static const luaL_Reg dblib[] = {{"info", db_info}, {"traceback", db_traceback}, {NULL, NULL}};

int luaopen_debug(lua_State* L) {
    luaL_register(L, LUA_DBLIBNAME, dblib);
    return 1;
}

// ---------------------------------------------------------------------------------------------

void luaL_openlibs(lua_State* L) {
    static const luaL_Reg libs[] = {{"", luaopen_base},
                                    {LUA_COLIBNAME, luaopen_coroutine},
                                    {LUA_TABLIBNAME, luaopen_table},
                                    {LUA_OSLIBNAME, luaopen_os},
                                    {LUA_STRLIBNAME, luaopen_string},
                                    {LUA_BITLIBNAME, luaopen_bit32},
                                    {LUA_INTEGERLIBNAME, luaopen_integer},
                                    {LUA_BUFFERLIBNAME, luaopen_buffer},
                                    {LUA_UTF8LIBNAME, luaopen_utf8},
                                    {LUA_MATHLIBNAME, luaopen_math},
                                    {LUA_DBLIBNAME, luaopen_debug},
                                    {LUA_VECLIBNAME, luaopen_vector},
                                    {NULL, NULL}};
    for (const luaL_Reg* lib = libs; lib->func; lib++) {
        lua_pushcfunction(L, lib->func, NULL);
        lua_pushstring(L, lib->name);
        lua_call(L, 1, 0);
    }
    // vector(x, y, z) as a global constructor too
    lua_getglobal(L, "vector");
    lua_getfield(L, -1, "create");
    lua_setfield(L, -2, "new");
    lua_pop(L, 1);
}
