// Loading serialized bytecode into prototypes and a closure.
#include <vector>

#include "bytecode.hpp"
#include "core.hpp"

// Turns a serialized byte buffer into linked prototypes and leaves one value on the stack: a
// closure over the main prototype with result 0, or an error message with LUA_ERRSYNTAX. Data is
// read strictly front to back through a cursor: version byte, string table, prototypes, then the
// main prototype's index. Strings and prototypes refer to each other by number, and are held in an
// anchor table on the stack until the closure exists. Verification runs last, once each prototype
// is filled in and linked.
const char* luaU_verify(Proto* p);

namespace {

// Failure is sticky: once ok turns false nothing here sets it back, so callers may do several
// reads and test once, but must test before using a count or index.
struct Reader {
    const uint8_t* p;
    const uint8_t* end;
    bool ok = true;

    uint8_t byte() {
        if (p >= end) {
            ok = false;
            return 0;
        }
        return *p++;
    }
    // Seven bits per byte, lowest group first, high bit meaning more follow: 0xAC 0x02 gives 44 +
    // (2 << 7) = 300. Stops after five bytes; a truncated read yields 0, which also ends the loop.
    uint32_t varint() {
        uint32_t result = 0;
        int shift = 0;
        uint8_t b;
        do {
            b = byte();
            result |= uint32_t(b & 127) << shift;
            shift += 7;
        } while ((b & 128) && shift < 35 && ok);
        return result;
    }
    // Compares against the bytes remaining instead of computing p + n, which could pass the end. A
    // short read zeroes out and leaves p where it was, so the caller never sees uninitialized
    // memory.
    void bytes(void* out, size_t n) {
        if (n == 0) return;
        if (size_t(end - p) < n) {
            ok = false;
            memset(out, 0, n);
            return;
        }
        memcpy(out, p, n);
        p += n;
    }
};

}  // namespace

int luau_load_impl(lua_State* L, const char* chunkname, const char* data, size_t size, int env) {
    if (size == 0) {
        lua_pushstring(L, "empty bytecode");
        return LUA_ERRSYNTAX;
    }
    // The chunk id and message are joined with no separator, so the message must bring its own
    // punctuation.
    if (data[0] == 0) {
        // compile error: the message follows
        char buff[LUA_IDSIZE];
        luaO_chunkid(buff, chunkname, sizeof(buff));
        lua_pushstring(L, buff);
        lua_pushlstring(L, data + 1, size - 1);
        lua_concat(L, 2);
        return LUA_ERRSYNTAX;
    }
    if (uint8_t(data[0]) != LBC_VERSION) {
        char buff[LUA_IDSIZE];
        luaO_chunkid(buff, chunkname, sizeof(buff));
        lua_pushfstring(L, "%s: bytecode version mismatch (expected %d, got %d)", buff, LBC_VERSION,
                        int(uint8_t(data[0])));
        return LUA_ERRSYNTAX;
    }
    // The default when env is 0 or does not refer to a table.
    Table* envt = L->gt;
    if (env != 0) {
        int t = lua_type(L, env);
        if (t == LUA_TTABLE) {
            // Copying to the top gives a direct pointer to the value whatever kind of index env
            // is; the copy is dropped at once.
            lua_pushvalue(L, env);
            envt = hvalue(L->top - 1);
            L->top--;
        }
    }
    luaC_checkGC(L);
    const char* badReason = nullptr;
    Reader r{(const uint8_t*)data + 1, (const uint8_t*)data + size};
    // keep everything reachable from the stack while loading
    lua_createtable(L, 0, 0);
    Table* anchor = hvalue(L->top - 1);
    int anchorIndex = 0;
    // Stores under keys 1, 2, 3 and so on; the source name takes the first.
    auto anchorValue = [&](const TValue* v) {
        TValue* slot = luaH_setnum(L, anchor, ++anchorIndex);
        *slot = *v;
    };
    TString* source = luaS_new(L, chunkname);
    TValue sv;
    setsvalue(L, &sv, source);
    anchorValue(&sv);

    uint32_t nstrings = r.varint();
    // Each string needs at least its length byte, so a count above the buffer size cannot be valid
    // and is refused before allocating.
    if (!r.ok || nstrings > size) goto bad;
    {
        TString** strings = nstrings ? new TString*[nstrings] : nullptr;
        // Frees the array on every way out of the block, including the jumps to bad.
        struct Guard {
            TString** s;
            ~Guard() { delete[] s; }
        } guard{strings};
        for (uint32_t i = 0; i < nstrings; i++) {
            uint32_t len = r.varint();
            if (!r.ok || size_t(r.end - r.p) < len) goto bad;
            strings[i] = luaS_newlstr(L, (const char*)r.p, len);
            r.p += len;
            TValue v;
            setsvalue(L, &v, strings[i]);
            anchorValue(&v);
        }
        // Ids are 1-based: 1 is strings[0]. Zero or an id past the table clears r.ok, so callers
        // that don't check for NULL are still caught by the next r.ok test.
        auto str = [&](uint32_t id) -> TString* {
            if (id == 0 || id > nstrings) {
                r.ok = false;
                return NULL;
            }
            return strings[id - 1];
        };
        uint32_t nprotos = r.varint();
        if (!r.ok || nprotos == 0 || nprotos > size) goto bad;
        Proto** protos = new Proto*[nprotos];
        struct Guard2 {
            Proto** p;
            ~Guard2() { delete[] p; }
        } guard2{protos};
        // every function is nested in at most one other, which comes before it: the nesting is a
        // tree, so walks over nested functions end
        std::vector<uint8_t> hasParent(nprotos, 0);
        // All prototypes are created before any is read, because a function's nested list names
        // ones that come later in the data.
        for (uint32_t i = 0; i < nprotos; i++) {
            protos[i] = luaF_newproto(L);
            protos[i]->source = source;
            TValue pv;
            setgcvalue(&pv, protos[i], TAG_PROTO);
            anchorValue(&pv);
        }
        for (uint32_t i = 0; i < nprotos; i++) {
            Proto* p = protos[i];
            p->maxstacksize = r.byte();
            p->numparams = r.byte();
            p->nups = r.byte();
            p->is_vararg = r.byte();
            uint32_t sizecode = r.varint();
            // Tested before allocating: a count of 1000 with 100 bytes left fails here.
            if (!r.ok || size_t(r.end - r.p) < size_t(sizecode) * 4) goto bad;
            p->code = luaM_newarray<Instruction>(L, sizecode, p->memcat);
            p->sizecode = int(sizecode);
            r.bytes(p->code, sizecode * 4);
            uint32_t sizek = r.varint();
            if (!r.ok || sizek > size) goto bad;
            p->k = luaM_newarray<TValue>(L, sizek, p->memcat);
            p->sizek = int(sizek);
            // Gives each slot a valid value first, since the loop below can bail out with the
            // array half filled.
            for (uint32_t j = 0; j < sizek; j++)
                setnilvalue(&p->k[j]);
            for (uint32_t j = 0; j < sizek; j++) {
                uint8_t kind = r.byte();
                switch (kind) {
                    case 0:
                        setnilvalue(&p->k[j]);
                        break;
                    case 1:
                        setbvalue(&p->k[j], r.byte());
                        break;
                    case 2: {
                        double d;
                        r.bytes(&d, 8);
                        setnvalue(&p->k[j], d);
                        break;
                    }
                    case 3: {
                        TString* s = str(r.varint());
                        if (!s) goto bad;
                        setsvalue(L, &p->k[j], s);
                        break;
                    }
                    case 4: {
                        int64_t v;
                        r.bytes(&v, 8);
                        setivalue(&p->k[j], v);
                        break;
                    }
                    default:
                        goto bad;
                }
            }
            uint32_t sizep = r.varint();
            if (!r.ok || sizep > nprotos) goto bad;
            p->p = luaM_newarray<Proto*>(L, sizep, p->memcat);
            p->sizep = int(sizep);
            for (uint32_t j = 0; j < sizep; j++) {
                uint32_t id = r.varint();
                // Prototype 2 may list 3, but not itself or 1, and no other function may then list
                // 3 again.
                if (!r.ok || id >= nprotos || id <= i || hasParent[id]) goto bad;
                hasParent[id] = 1;
                p->p[j] = protos[id];
            }
            p->linedefined = int(r.varint());
            uint32_t dn = r.varint();
            // Here 0 means no name; local and upvalue names have no such exception, so a 0 there
            // fails the load.
            p->debugname = dn ? str(dn) : NULL;
            uint8_t hasdebug = r.byte();
            if (hasdebug) {
                p->lineinfo = luaM_newarray<int>(L, sizecode, p->memcat);
                p->sizelineinfo = int(sizecode);
                int line = 0;
                for (uint32_t j = 0; j < sizecode; j++) {
                    uint32_t z = r.varint();
                    // Zigzag decoding puts the sign in the low bit: 4 becomes 2, 3 becomes -2.
                    int delta = int(z >> 1) ^ -int(z & 1);
                    line = int(uint32_t(line) + uint32_t(delta));  // wraps; the verifier bounds it
                    p->lineinfo[j] = line;
                }
                uint32_t nloc = r.varint();
                if (!r.ok || nloc > size) goto bad;
                p->locvars = luaM_newarray<LocVar>(L, nloc, p->memcat);
                p->sizelocvars = int(nloc);
                for (uint32_t j = 0; j < nloc; j++) {
                    p->locvars[j].name = str(r.varint());
                    p->locvars[j].startpc = int(r.varint());
                    p->locvars[j].endpc = int(r.varint());
                    p->locvars[j].reg = r.byte();
                }
                uint32_t nup = r.varint();
                if (!r.ok || nup > 255) goto bad;
                p->upvalues = luaM_newarray<TString*>(L, nup, p->memcat);
                p->sizeupvalues = int(nup);
                for (uint32_t j = 0; j < nup; j++)
                    p->upvalues[j] = str(r.varint());
            }
            // Catches short reads and bad name ids left unchecked above.
            if (!r.ok) goto bad;
        }
        uint32_t mainid = r.varint();
        // The main function must be a root of the nesting tree.
        if (!r.ok || mainid >= nprotos || hasParent[mainid]) goto bad;
        Proto* mainp = protos[mainid];
        // The closure below is created with zero upvalues, so the prototype must expect none.
        if (mainp->nups != 0) goto bad;
        // Leftover bytes are an error too.
        if (r.p != r.end) goto bad;
        for (uint32_t i = 0; i < nprotos; i++) {
            if (const char* why = luaU_verify(protos[i])) {
                badReason = why;
                goto bad;
            }
        }
        // Created while the anchor is still on the stack, so mainp stays reachable during the
        // allocation.
        Closure* cl = luaF_newLclosure(L, 0, envt, mainp);
        L->top--;  // anchor
        setclvalue(L, L->top, cl);
        incr_top(L);
        return 0;
    }
bad:
    // Drops the anchor so that the message is the only value left; buff is built from chunkname,
    // not from the anchored copy.
    L->top--;
    char buff[LUA_IDSIZE];
    luaO_chunkid(buff, chunkname, sizeof(buff));
    if (badReason)
        lua_pushfstring(L, "%s: malformed bytecode: %s", buff, badReason);
    else
        lua_pushfstring(L, "%s: malformed bytecode", buff);
    return LUA_ERRSYNTAX;
}
