// Tables: an array part for keys 1..n and an open-addressing hash part with linear probing.
// A removed entry keeps its key (value nil) so that next() can continue past it; such slots are
// reused by new keys and dropped at the next rehash.
#include <math.h>

#include "core.hpp"

// Stores, finds, resizes, walks and copies tables. A lookup tries the array part for whole-number
// keys and otherwise probes the hash part; an absent key yields the address of this shared nil
// object, which the setters compare against to decide whether a key must be added. Adding reuses a
// removed slot, fills a free one, or recounts the keys and redistributes both parts through
// luaH_resize. Pointers to slots and traversal positions therefore hold only until the next
// resize. Probing relies on at least one nil key remaining in a real hash part.
const TValue luaO_nilobject_ = {{NULL}, 0, TAG_NIL};
// Stands in for the hash part of tables that have none. Its nil key ends a probe at once, and
// luaH_free and luaH_resize check for its address so that it is not handed to the allocator.
LuaNode luaH_dummynode = {{{NULL}, 0, TAG_NIL}, {{NULL}, 0, TAG_NIL}};

// Slots are picked by the low bits, and doubles holding small whole numbers differ only in their
// high bits: 1.0 is 0x3FF0000000000000. Without the mixing they would all share slot 0.
static inline uint32_t mix32(uint64_t x) {
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdULL;
    x ^= x >> 33;
    return uint32_t(x);
}

// Keys that keyEquals treats as equal must hash alike, which is why negative zero is folded into
// zero for numbers and vector components.
static inline uint32_t hashValue(const TValue* key) {
    switch (key->tt) {
        case TAG_STRING:
            return tsvalue(key)->hash;
        case TAG_NUMBER: {
            double n = nvalue(key) + 0.0;  // -0 to 0
            uint64_t bits;
            memcpy(&bits, &n, 8);
            return mix32(bits);
        }
        case TAG_BOOLEAN:
            return uint32_t(bvalue(key));
        case TAG_INTEGER:
            return mix32(uint64_t(ivalue(key)) ^ 0x5bd1e995);
        case TAG_VECTOR: {
            // components compare as numbers: -0 hashes like 0
            float c[3] = {vvalue(key)[0] + 0.0f, vvalue(key)[1] + 0.0f, vz(key) + 0.0f};
            uint32_t w[3];
            memcpy(w, c, sizeof(w));
            return mix32((uint64_t(w[0]) | (uint64_t(w[1]) << 32)) ^ (uint64_t(w[2]) << 17));
        }
        default:
            // Light userdata also ends up here. getLightUserdata computes its home slot by itself
            // with mix32 of the pointer, so the two must be changed together.
            return mix32(uint64_t(uintptr_t(gcvalue(key))));
    }
}

// The tags must agree, so a number and an integer of equal value are separate keys, and a live key
// does not match a dead one. findindex has its own test for dead keys. Strings fall to the address
// comparison, which is enough because they are interned.
static inline bool keyEquals(const TValue* nodekey, const TValue* key) {
    if (nodekey->tt != key->tt) {
        // a dead key still matches its collectable object for next()
        return false;
    }
    switch (key->tt) {
        case TAG_NUMBER:
            return nvalue(nodekey) == nvalue(key);
        case TAG_BOOLEAN:
            return bvalue(nodekey) == bvalue(key);
        case TAG_INTEGER:
            return ivalue(nodekey) == ivalue(key);
        case TAG_LIGHTUD:
            return pvalue(nodekey) == pvalue(key) && nodekey->extra == key->extra;
        case TAG_VECTOR:
            return luaO_rawequalObj(nodekey, key);
        default:
            return gcvalue(nodekey) == gcvalue(key);
    }
}

// Small lists ({left, right}, {x, y, z}) get their array part in the same block as the header:
// one allocation instead of two, and the values next to the header in memory.
static const int kMaxInlineArray = 4;

static inline TValue* inlineSlots(Table* t) {
    return reinterpret_cast<TValue*>(t + 1);
}
// The count alone does not tell: after the array has outgrown the slots and moved to its own
// block, inlinearray is still set while the slots lie unused.
static inline bool arrayIsInline(Table* t) {
    return t->inlinearray && t->array == inlineSlots(t);
}
// A copy of a small record ({ id = id, __id = id }, four nodes) keeps its hash part in those
// slots instead, two slots a node. The slots hold one part or the other, never both.
static inline bool nodeIsInline(Table* t) {
    return t->inlinearray && reinterpret_cast<TValue*>(t->node) == inlineSlots(t);
}
static const int kMaxInlineNodes = 4;
static_assert(sizeof(LuaNode) % sizeof(TValue) == 0, "inline nodes fill whole value slots");
// inlinearray is the slot count fixed when the table is created, not the current array size.
// luaH_free needs it unchanged to give back the right block size.
static inline size_t tableBlockSize(int inlinearray) {
    return sizeof(Table) + sizeof(TValue) * size_t(inlinearray);
}

static_assert(sizeof(Table) % alignof(TValue) == 0, "inline slots follow the header");

Table* luaH_new(lua_State* L, int narray, int nhash) {
    // Only a small list without a hash part goes inline: (3, 0) gets three slots behind the
    // header, while (5, 0) and (2, 1) get separate blocks.
    int inl = nhash == 0 && narray > 0 && narray <= kMaxInlineArray ? narray : 0;
    Table* t = (Table*)luaM_allocobj(L, tableBlockSize(inl), L->activememcat);
    luaC_link(L, (GCObject*)t, TAG_TABLE);
    t->memcat = L->activememcat;
    t->metatable = NULL;
    t->tmcache = 0;
    t->readonly = 0;
    t->safeenv = 0;
    t->inlinearray = uint8_t(inl);
    // The table is already linked to the collector, so it is made a valid empty table before the
    // allocations below, which may fail.
    t->array = NULL;
    t->sizearray = 0;
    t->lsizenode = 0;
    t->nodeused = 0;
    t->node = &luaH_dummynode;
    if (inl > 0) {
        TValue* array = inlineSlots(t);
        for (int i = 0; i < inl; i++)
            setnilvalue(&array[i]);
        t->array = array;
        t->sizearray = inl;
    } else if (nhash > 0) {
        luaH_resize(L, t, narray, nhash);
    } else if (narray > 0) {
        // constructors of lists: the array part alone, without the general resize
        TValue* array = luaM_newarray<TValue>(L, size_t(narray), t->memcat);
        for (int i = 0; i < narray; i++)
            setnilvalue(&array[i]);
        t->array = array;
        t->sizearray = narray;
    }
    return t;
}

// Parts held in the slots after the header are released with the table's own block, so freeing
// them separately would pass the allocator a pointer it never gave out.
void luaH_free(lua_State* L, Table* t) {
    if (t->node != &luaH_dummynode && !nodeIsInline(t))
        luaM_freearray(L, t->node, sizenode(t), t->memcat);
    if (!arrayIsInline(t)) luaM_freearray(L, t->array, t->sizearray, t->memcat);
    luaM_free(L, t, tableBlockSize(t->inlinearray), t->memcat);
}

// ---------------------------------------------------------------------------------------------
// Lookup

static const TValue* getGeneric(Table* t, const TValue* key) {
    if (t->node == &luaH_dummynode) return luaO_nilobject;
    uint32_t mask = sizenode(t) - 1;
    uint32_t i = hashValue(key) & mask;
    // The loop ends at a nil key. Removed entries keep their key, so the probe passes over them to
    // entries placed further along the run.
    for (;;) {
        LuaNode* n = &t->node[i];
        if (ttisnil(&n->key)) return luaO_nilobject;
        // For a removed entry this is the address of its nil value and not luaO_nilobject, which
        // lets the setters fill the same slot again.
        if (keyEquals(&n->key, key)) return &n->val;
        i = (i + 1) & mask;
    }
}

const TValue* luaH_getstr(Table* t, TString* key) {
    return luaH_getstrinline(t, key);
}

const TValue* luaH_getnum(Table* t, int key) {
    // One unsigned comparison checks both bounds: key 0 wraps to the largest unsigned value and
    // negative keys also become large, so both fail. With sizearray 4, keys 1 to 4 pass.
    if (unsigned(key) - 1u < unsigned(t->sizearray)) return &t->array[key - 1];
    if (t->node == &luaH_dummynode) return luaO_nilobject;
    TValue k;
    setnvalue(&k, double(key));
    return getGeneric(t, &k);
}

// Hosts keep their per-VM records in the registry under the address of a static tag: such a
// key is hashed and compared directly instead of through the switches of the general lookup.
static const TValue* getLightUserdata(Table* t, const TValue* key) {
    if (t->node == &luaH_dummynode) return luaO_nilobject;
    const uint32_t mask = sizenode(t) - 1;
    void* p = pvalue(key);
    // The hash leaves out extra, so the same pointer with different extra values starts at the
    // same slot, and the comparison below separates them.
    uint32_t i = mix32(uint64_t(uintptr_t(p))) & mask;
    for (;;) {
        LuaNode* n = &t->node[i];
        if (n->key.tt == TAG_LIGHTUD && pvalue(&n->key) == p && n->key.extra == key->extra)
            return &n->val;
        if (ttisnil(&n->key)) return luaO_nilobject;
        i = (i + 1) & mask;
    }
}

const TValue* luaH_get(Table* t, const TValue* key) {
    switch (key->tt) {
        case TAG_LIGHTUD:
            return getLightUserdata(t, key);
        case TAG_NIL:
            return luaO_nilobject;
        case TAG_STRING:
            return luaH_getstr(t, tsvalue(key));
        case TAG_NUMBER: {
            int k;
            // A number with an exact int value, such as 2.0, may live in the array part; 2.5 can
            // only be in the hash part.
            if (luai_num2intexact(nvalue(key), &k)) return luaH_getnum(t, k);
            return getGeneric(t, key);
        }
        default:
            return getGeneric(t, key);
    }
}

// ---------------------------------------------------------------------------------------------
// Resizing

static int ceillog2(unsigned x) {
    int l = 0;
    // Subtracting first rounds the logarithm up: 8 becomes 7 and gives 3, 9 becomes 8 and gives 4.
    // The argument must be at least 1, since 0 would wrap.
    x--;
    while (x >= 256) {
        l += 8;
        x >>= 8;
    }
    static const uint8_t log2tab[256] = {
        0, 1, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 4, 4, 4, 4, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5,
        5, 5, 5, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6,
        6, 6, 6, 6, 6, 6, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7,
        7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7,
        7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8,
        8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8,
        8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8,
        8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8,
        8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8};
    return l + log2tab[x];
}

static TValue* rawInsert(lua_State* L, Table* t, const TValue* key);

// Moves the table to the given part sizes. The table's fields change only after the last
// allocation has succeeded; then the old entries are put back through rawInsert, which does not
// grow anything. nhsize must therefore cover the entries that end up in the hash part.
void luaH_resize(lua_State* L, Table* t, int nasize, int nhsize) {
    int oldasize = t->sizearray;
    int oldhsize = t->node == &luaH_dummynode ? 0 : sizenode(t);
    LuaNode* oldnode = t->node;
    TValue* oldarray = t->array;
    // the old hash part may sit in the slots after the header: the array part takes them only
    // once those nodes are reinserted, that is on a later resize
    const bool oldnodeinline = nodeIsInline(t);
    // new hash part: capacity keeps the load factor under 3/4
    LuaNode* newnode = &luaH_dummynode;
    int lsize = 0;
    if (nhsize > 0) {
        // Adds a third, rounded up, before rounding to a power of two: 6 entries give 8 and fit 8
        // slots, 7 give 10 and take 16. This agrees with the load test in newkey.
        lsize = ceillog2(unsigned(nhsize + (nhsize + 2) / 3));
        if (lsize < 1) lsize = 1;
        if (lsize > 26) luaG_runerror(L, "table overflow");
        newnode = luaM_newarray<LuaNode>(L, size_t(1) << lsize, t->memcat);
        for (int i = 0; i < (1 << lsize); i++) {
            setnilvalue(&newnode[i].key);
            setnilvalue(&newnode[i].val);
        }
    }
    // entries of a shrinking array part move to the hash part below
    TValue* vanishing = NULL;
    if (nasize < oldasize) {
        // The tail is copied out first because shrinking the array gives up that memory before the
        // hash part is ready to take the entries.
        vanishing = luaM_newarray<TValue>(L, oldasize - nasize, t->memcat);
        memcpy(vanishing, oldarray + nasize, sizeof(TValue) * (oldasize - nasize));
    }
    TValue* newarray = oldarray;
    if (nasize != oldasize) {
        try {
            if (t->inlinearray > 0 && nasize <= t->inlinearray && !oldnodeinline) {
                // back into (or still within) the slots after the header
                newarray = inlineSlots(t);
                if (oldarray != newarray) {
                    memcpy(newarray, oldarray,
                           sizeof(TValue) * size_t(nasize < oldasize ? nasize : oldasize));
                    luaM_freearray(L, oldarray, oldasize, t->memcat);
                }
            } else if (arrayIsInline(t)) {
                // Inline slots are part of the table's block and cannot be reallocated, so an
                // array that leaves them is copied into a new block.
                newarray = luaM_newarray<TValue>(L, size_t(nasize), t->memcat);
                memcpy(newarray, oldarray,
                       sizeof(TValue) * size_t(nasize < oldasize ? nasize : oldasize));
            } else {
                newarray = luaM_reallocarray<TValue>(L, oldarray, oldasize, nasize, t->memcat);
            }
        } catch (...) {
            // The new nodes are not yet attached to the table, so nothing else would free them.
            if (newnode != &luaH_dummynode)
                luaM_freearray(L, newnode, size_t(1) << lsize, t->memcat);
            luaM_freearray(L, vanishing, oldasize > nasize ? oldasize - nasize : 0, t->memcat);
            throw;
        }
        for (int i = oldasize; i < nasize; i++)
            setnilvalue(&newarray[i]);
    }
    // The new parts are attached before the reinsertion because rawInsert works through the table.
    // It also counts nodeused up again from zero.
    t->array = newarray;
    t->sizearray = nasize;
    t->node = newnode;
    t->lsizenode = uint8_t(lsize);
    t->nodeused = 0;
    // reinsert the vanishing array slice
    if (vanishing) {
        for (int i = nasize; i < oldasize; i++) {
            if (!ttisnil(&vanishing[i - nasize])) {
                TValue k;
                // Array slot i holds key i + 1.
                setnvalue(&k, double(i + 1));
                *rawInsert(L, t, &k) = vanishing[i - nasize];
            }
        }
        luaM_freearray(L, vanishing, oldasize - nasize, t->memcat);
    }
    // reinsert old hash
    for (int i = 0; i < oldhsize; i++) {
        LuaNode* old = &oldnode[i];
        // Entries with a nil value are left behind, which is how removed keys finally give up
        // their slots.
        if (!ttisnil(&old->val)) {
            // Whole-number keys that the grown array now covers go straight to it: with nasize 4,
            // key 3 lands in slot 2.
            if (old->key.tt == TAG_NUMBER) {
                int k;
                if (luai_num2intexact(nvalue(&old->key), &k) &&
                    unsigned(k) - 1u < unsigned(nasize)) {
                    t->array[k - 1] = old->val;
                    continue;
                }
            }
            *rawInsert(L, t, &old->key) = old->val;
        }
    }
    // Inline nodes have no block of their own. Their slots stay with the header and can take a
    // small array on a later resize.
    if (oldnode != &luaH_dummynode && !oldnodeinline)
        luaM_freearray(L, oldnode, oldhsize, t->memcat);
}

// Only live entries are counted, so the hash part may shrink when many of its slots hold removed
// keys.
void luaH_resizearray(lua_State* L, Table* t, int nasize) {
    int hcount = 0;
    if (t->node != &luaH_dummynode)
        for (int i = 0; i < sizenode(t); i++)
            if (!ttisnil(&t->node[i].val)) hcount++;
    luaH_resize(L, t, nasize, hcount);
}

// Returns -1 for a key that cannot be an array index: one that is not a number, has a fraction or
// is below 1.
static int arrayindex(const TValue* key) {
    if (ttisnumber(key)) {
        int k;
        if (luai_num2intexact(nvalue(key), &k) && k > 0) return k;
    }
    return -1;
}

// Counts integer keys in slices (2^(i-1), 2^i]
static int countInt(const TValue* key, int* nums) {
    // Key 5 is counted in nums[3], the slice from 5 to 8. Keys above 2^26 are left to the hash
    // part, which also keeps the index within nums.
    int k = arrayindex(key);
    if (k > 0 && k <= (1 << 26)) {
        nums[ceillog2(unsigned(k))]++;
        return 1;
    }
    return 0;
}

// Chooses new part sizes from the keys in use plus the one about to be added, which is not in the
// table yet. Counting it too ensures room for it when newkey tries again.
static void rehash(lua_State* L, Table* t, const TValue* extra) {
    int nums[28] = {0};
    int nasize = 0;
    // array part
    {
        int i = 1, lg = 0;
        for (; lg <= 26; lg++) {
            int ttlg = 1 << lg;
            // The last slice is cut at the array's end: with six slots the slices are 1, 2, 3 to 4
            // and 5 to 6.
            int lim = ttlg > t->sizearray ? t->sizearray : ttlg;
            int lc = 0;
            for (; i <= lim; i++)
                if (!ttisnil(&t->array[i - 1])) lc++;
            nums[lg] += lc;
            nasize += lc;
            if (lim == t->sizearray) break;
        }
    }
    int totaluse = nasize;
    if (t->node != &luaH_dummynode) {
        for (int i = 0; i < sizenode(t); i++) {
            LuaNode* n = &t->node[i];
            if (!ttisnil(&n->val)) {
                nasize += countInt(&n->key, nums);
                totaluse++;
            }
        }
    }
    nasize += countInt(extra, nums);
    totaluse++;
    // optimal array size: largest n with more than n/2 slots in use
    int a = 0, na = 0, optimal = 0;
    // For keys 1, 2, 3 and 5 the size reaches 4 with three slots used; size 8 is not tried because
    // four keys cannot fill more than half of it. Key 5 then goes to the hash part, as totaluse -
    // na = 1.
    for (int i = 0, twotoi = 1; i <= 26 && twotoi / 2 < nasize; i++, twotoi *= 2) {
        if (nums[i] > 0) {
            a += nums[i];
            if (a > twotoi / 2) {
                optimal = twotoi;
                na = a;
            }
        }
    }
    luaH_resize(L, t, optimal, totaluse - na);
}

// Inserts a key known to be absent, without resizing; the table must have room.
static TValue* rawInsert(lua_State* L, Table* t, const TValue* key) {
    (void)L;
    uint32_t mask = sizenode(t) - 1;
    uint32_t i = hashValue(key) & mask;
    // Looks only for a nil key and passes over removed entries; reusing those is left to newkey.
    while (!ttisnil(&t->node[i].key))
        i = (i + 1) & mask;
    LuaNode* n = &t->node[i];
    n->key = *key;
    if (ttisnumber(key) && nvalue(key) == 0) setnvalue(&n->key, 0.0);  // normalize -0
    // Counts slots that hold a key, whether or not its value has since become nil, because both
    // lengthen a probe.
    t->nodeused++;
    return &n->val;
}

// Adds a key that the caller has found to be absent and returns its value slot. Nil and NaN are
// refused first: NaN differs from itself, so an entry under it could not be found again.
static TValue* newkey(lua_State* L, Table* t, const TValue* key) {
    if (ttisnil(key)) luaG_runerror(L, "table index is nil");
    if (ttisnumber(key) && nvalue(key) != nvalue(key)) luaG_runerror(L, "table index is NaN");
    if (ttisvector(key) && !(vvalue(key)[0] == vvalue(key)[0] && vvalue(key)[1] == vvalue(key)[1] &&
                             vz(key) == vz(key)))
        luaG_runerror(L, "table index is NaN");
    if (t->node != &luaH_dummynode) {
        uint32_t mask = sizenode(t) - 1;
        uint32_t i = hashValue(key) & mask;
        LuaNode* reuse = NULL;
        for (;;) {
            LuaNode* n = &t->node[i];
            if (ttisnil(&n->key)) break;
            if (ttisnil(&n->val) && !reuse) reuse = n;
            i = (i + 1) & mask;
        }
        if (reuse) {
            // The slot was counted in nodeused when its old key went in, so the count stays as it
            // is.
            reuse->key = *key;
            // Stores plain zero, so traversal hands back 0 for an entry created with -0.
            if (ttisnumber(key) && nvalue(key) == 0) setnvalue(&reuse->key, 0.0);
            return &reuse->val;
        }
        // With 8 slots the sixth key still fits (24 <= 24) and the seventh leads to a rehash (28 >
        // 24), so a quarter of the slots stay free to end probes.
        if ((t->nodeused + 1) * 4 <= sizenode(t) * 3) return rawInsert(L, t, key);
    }
    rehash(L, t, key);
    // the key may now belong to the array part
    int k = arrayindex(key);
    if (k > 0 && k <= t->sizearray) return &t->array[k - 1];
    // The rehash made room for this key, so the second pass finds a slot and does not rehash
    // again.
    return newkey(L, t, key);
}

TValue* luaH_set(lua_State* L, Table* t, const TValue* key) {
    luaC_barriert(L, t, NULL);  // every caller stores into the slot
    const TValue* p = luaH_get(t, key);
    // This also catches a removed key whose slot still stands, so assigning to it again needs no
    // insertion.
    if (p != luaO_nilobject) return (TValue*)p;
    TValue* slot = newkey(L, t, key);
    setnilvalue(slot);
    return slot;
}

TValue* luaH_setnum(lua_State* L, Table* t, int key) {
    // The array path below returns without reaching luaH_set, so the barrier has to run here as
    // well.
    luaC_barriert(L, t, NULL);
    if (unsigned(key) - 1u < unsigned(t->sizearray)) return &t->array[key - 1];
    TValue k;
    setnvalue(&k, double(key));
    return luaH_set(L, t, &k);
}

// Goes directly to the string lookup and skips the switch on the key's tag. The returned slot
// should be written before another key is added, since a resize would move it.
TValue* luaH_setstr(lua_State* L, Table* t, TString* key) {
    luaC_barriert(L, t, NULL);
    const TValue* p = luaH_getstr(t, key);
    if (p != luaO_nilobject) return (TValue*)p;
    TValue k;
    setsvalue(L, &k, key);
    TValue* slot = newkey(L, t, &k);
    setnilvalue(slot);
    return slot;
}

// ---------------------------------------------------------------------------------------------
// Length and traversal

static int unbound_search(Table* t, unsigned j) {
    // i is a key known to be present, or 0, and j doubles until it meets an absent key. With keys
    // 1 to 5 in the hash part, j goes 1, 2, 4, 8; halving between 4 and 8 then tries 6 and 5 and
    // returns 5.
    unsigned i = j;
    j++;
    while (!ttisnil(luaH_getnum(t, int(j)))) {
        i = j;
        // Another doubling would leave the int range, so the search falls back to counting up from
        // 1.
        if (j > unsigned(INT32_MAX) / 2) {
            i = 1;
            while (!ttisnil(luaH_getnum(t, int(i))))
                i++;
            return int(i - 1);
        }
        j *= 2;
    }
    while (j - i > 1) {
        unsigned m = (i + j) / 2;
        if (ttisnil(luaH_getnum(t, int(m))))
            j = m;
        else
            i = m;
    }
    return int(i);
}

// Finds a border: a present key, or 0, whose successor is absent. In a list with holes this may be
// any such place. With eight slots and the first three filled, the search tries 4, 2 and 3 and
// returns 3.
int luaH_getn(Table* t) {
    unsigned j = unsigned(t->sizearray);
    if (j > 0 && ttisnil(&t->array[j - 1])) {
        unsigned i = 0;
        while (j - i > 1) {
            unsigned m = (i + j) / 2;
            if (ttisnil(&t->array[m - 1]))
                j = m;
            else
                i = m;
        }
        return int(i);
    }
    // A full array without a hash part ends the list; with one, the list may go on there.
    if (t->node == &luaH_dummynode) return int(j);
    return unbound_search(t, j);
}

// Position-based iteration: index 0 starts; returns the next index or -1 at the end.
int luaH_nextindex(Table* t, int index, TValue* key, TValue* val) {
    // Positions cover the array slots first and then the nodes. The value returned is the position
    // after the entry: with sizearray 4, node 2 gives 7, from which the next call resumes at node
    // 3.
    for (; index < t->sizearray; index++) {
        if (!ttisnil(&t->array[index])) {
            setnvalue(key, double(index + 1));
            *val = t->array[index];
            return index + 1;
        }
    }
    if (t->node == &luaH_dummynode) return -1;
    int n = sizenode(t);
    for (int i = index - t->sizearray; i < n; i++) {
        LuaNode* node = &t->node[i];
        if (!ttisnil(&node->val)) {
            *key = node->key;
            *val = node->val;
            return t->sizearray + i + 1;
        }
    }
    return -1;
}

// Turns a key back into the position that follows it, the counterpart of luaH_nextindex, with nil
// meaning the start. The entry's value is not looked at, so a key removed during traversal is
// still found.
static int findindex(lua_State* L, Table* t, StkId key) {
    if (ttisnil(key)) return 0;
    int k = arrayindex(key);
    if (k > 0 && k <= t->sizearray) return k;
    if (t->node != &luaH_dummynode) {
        uint32_t mask = sizenode(t) - 1;
        uint32_t i = hashValue(key) & mask;
        for (;;) {
            LuaNode* n = &t->node[i];
            if (ttisnil(&n->key)) break;
            // A key marked dead by the collector no longer passes keyEquals because its tag has
            // changed, so it is recognised by its object address instead.
            if (keyEquals(&n->key, key) || (n->key.tt == TAG_DEADKEY && iscollectable(key) &&
                                            gcvalue(&n->key) == gcvalue(key)))
                return t->sizearray + int(i) + 1;
            i = (i + 1) & mask;
        }
    }
    luaG_runerror(L, "invalid key to 'next'");
}

// Needs two stack slots: the key is replaced by the next key and the slot above receives its
// value. At the end neither is written and the result is 0.
int luaH_next(lua_State* L, Table* t, StkId key) {
    int i = findindex(L, t, key);
    int r = luaH_nextindex(t, i, key, key + 1);
    return r >= 0;
}

// The value a copy holds for `o`: `to` where `o` is raw-equal to `from` (when given). Strings
// are interned: for the usual string to replace, raw equality is the same object, compared in
// place instead of through the general comparison.
static LUAU_FORCEINLINE const TValue* clonevalue(const TValue* o, const TValue* from,
                                                 const TValue* to) {
    if (from == NULL) return o;
    const bool same = ttisstring(from) ? ttisstring(o) && tsvalue(o) == tsvalue(from)
                                       : luaO_rawequalObj(o, from);
    return same ? to : o;
}

// The hash part copied in one pass, values replaced on the way.
static LUAU_FORCEINLINE void clonenodes(LuaNode* c, const LuaNode* t, int n, const TValue* from,
                                        const TValue* to) {
    // Both hash parts have the same size, so entries keep their positions and nothing is hashed
    // again. Removed keys are copied along, which keeps probe runs unbroken.
    if (from == NULL) {
        memcpy(c, t, sizeof(LuaNode) * size_t(n));
        return;
    }
    for (int i = 0; i < n; i++) {
        c[i].key = t[i].key;
        c[i].val = *clonevalue(&t[i].val, from, to);
    }
}

static LUAU_FORCEINLINE Table* clonetable(lua_State* L, Table* t, const TValue* from,
                                          const TValue* to) {
    const int nodes = t->node == &luaH_dummynode ? 0 : sizenode(t);
    // The copy goes into a single block only when the source has no array part, because the slots
    // behind the header can serve just one of the two parts.
    if (t->sizearray == 0 && nodes > 0 && nodes <= kMaxInlineNodes) {
        // header and hash part in one block: one allocation, and the copy's fields next to it
        const int slots = nodes * int(sizeof(LuaNode) / sizeof(TValue));
        Table* c = (Table*)luaM_allocobj(L, tableBlockSize(slots), L->activememcat);
        luaC_link(L, (GCObject*)c, TAG_TABLE);
        c->memcat = L->activememcat;
        // The metatable is shared with the source, while the readonly and safeenv flags are not
        // taken over.
        c->metatable = t->metatable;
        c->tmcache = t->tmcache;
        c->readonly = 0;
        c->safeenv = 0;
        // Records the slots, two a node and so at most eight, which nodeIsInline and the block
        // size in luaH_free depend on.
        c->inlinearray = uint8_t(slots);
        c->array = NULL;
        c->sizearray = 0;
        c->node = reinterpret_cast<LuaNode*>(inlineSlots(c));
        clonenodes(c->node, t->node, nodes, from, to);
        c->lsizenode = t->lsizenode;
        // Taken over as it stands because the copied nodes include removed keys, which still
        // occupy slots.
        c->nodeused = t->nodeused;
        return c;
    }
    Table* c = luaH_new(L, 0, 0);
    c->metatable = t->metatable;
    c->tmcache = t->tmcache;
    if (t->sizearray > 0) {
        // The copy's array gets its own block, even where the source keeps its array inline.
        c->array = luaM_newarray<TValue>(L, t->sizearray, c->memcat);
        c->sizearray = t->sizearray;
        if (from == NULL) {
            memcpy(c->array, t->array, sizeof(TValue) * t->sizearray);
        } else {
            for (int i = 0; i < t->sizearray; i++)
                c->array[i] = *clonevalue(&t->array[i], from, to);
        }
    }
    if (t->node != &luaH_dummynode) {
        int n = sizenode(t);
        c->node = luaM_newarray<LuaNode>(L, n, c->memcat);
        clonenodes(c->node, t->node, n, from, to);
        c->lsizenode = t->lsizenode;
        c->nodeused = t->nodeused;
    }
    return c;
}

// The copy is shallow: tables and other objects held as values are shared with the source.
Table* luaH_clone(lua_State* L, Table* t) {
    return clonetable(L, t, NULL, NULL);
}

// Replaces each value raw-equal to from, in both parts; keys are copied unchanged even when they
// equal it.
Table* luaH_clonewith(lua_State* L, Table* t, const TValue* from, const TValue* to) {
    return clonetable(L, t, from, to);
}

// Empties the table but keeps the capacity of both parts for refilling. Keys are wiped too, unlike
// on removal, so nodeused can restart at zero, and a traversal cannot continue from a hash key it
// held before.
void luaH_clear(Table* t) {
    for (int i = 0; i < t->sizearray; i++)
        setnilvalue(&t->array[i]);
    if (t->node != &luaH_dummynode) {
        for (int i = 0; i < sizenode(t); i++) {
            setnilvalue(&t->node[i].key);
            setnilvalue(&t->node[i].val);
        }
        t->nodeused = 0;
    }
}
