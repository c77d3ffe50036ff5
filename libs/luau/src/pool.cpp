// The default allocator of luaL_newstate: small blocks come from per-size free lists carved out
// of 64 KiB pages, so that the many small objects of a script (tables, closures, strings) avoid
// the general-purpose allocator. Sanitizer builds use malloc directly so that use-after-free
// stays detectable.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "core.hpp"

#include "pool.hpp"

using namespace luai_pool;

namespace luai_pool {

// A block of whole cache lines, or one granule short of them, starts on a line: it then spans
// no more lines than it must (a 176-byte table placed anywhere spans 3.5 on average, placed on a
// line 3), and the header the collector reads on every visit never straddles two. The granules
// skipped to reach the line are blocks of their own size class, so nothing is lost.
static size_t lineAlignedStride(size_t size) {
    const size_t line = 64;
    size_t whole = (size + line - 1) / line * line;
    bool aligned = size % line == 0 || (size >= 2 * line - kGranule && whole - size == kGranule);
    return aligned ? whole : 0;
}

void* carveSmall(Pool* pool, size_t cls) {
    size_t size = cls * kGranule;
    size_t stride = lineAlignedStride(size);
    size_t pad = stride ? size_t(-(uintptr_t)pool->cursor) & 63 : 0;
    if (pool->remaining < pad + (stride ? stride : size)) {
        char* page = (char*)malloc(kPageSize);
        if (!page) return NULL;
        *(void**)page = pool->pages;
        pool->pages = page;
        pool->cursor = page + kGranule;
        pool->remaining = kPageSize - kGranule;
        pad = stride ? size_t(-(uintptr_t)pool->cursor) & 63 : 0;
    }
    if (pad) {
        freeSmall(pool, pool->cursor, pad / kGranule);
        pool->cursor += pad;
        pool->remaining -= pad;
    }
    if (stride) size = stride;
    void* p = pool->cursor;
    pool->cursor += size;
    pool->remaining -= size;
    return p;
}

}  // namespace luai_pool

void* luaI_poolalloc(void* ud, void* ptr, size_t osize, size_t nsize) {
#if defined(VORN_SANITIZED)
    (void)ud;
    (void)osize;
    if (nsize == 0) {
        free(ptr);
        return NULL;
    }
    return realloc(ptr, nsize);
#else
    Pool* pool = (Pool*)ud;
    size_t ocls = ptr && osize <= kMaxSmall ? sizeClass(osize) : 0;
    if (nsize == 0) {
        if (!ptr) return NULL;
        if (osize <= kMaxSmall)
            freeSmall(pool, ptr, ocls);
        else
            free(ptr);
        return NULL;
    }
    if (nsize <= kMaxSmall) {
        size_t ncls = sizeClass(nsize);
        if (ptr && osize <= kMaxSmall && ocls == ncls) return ptr;
        void* p = allocSmall(pool, ncls);
        if (!p) return NULL;
        if (ptr) {
            memcpy(p, ptr, osize < nsize ? osize : nsize);
            if (osize <= kMaxSmall)
                freeSmall(pool, ptr, ocls);
            else
                free(ptr);
        }
        return p;
    }
    if (ptr && osize > kMaxSmall) return realloc(ptr, nsize);
    void* p = malloc(nsize);
    if (!p) return NULL;
    if (ptr) {
        memcpy(p, ptr, osize);
        freeSmall(pool, ptr, ocls);
    }
    return p;
#endif
}

void* luaI_poolcreate() {
    Pool* pool = (Pool*)calloc(1, sizeof(Pool));
    return pool;
}

void luaI_pooldestroy(void* ud) {
    Pool* pool = (Pool*)ud;
    if (!pool) return;
    // oldest page first: freeing the newest first gives glibc a free block at the top of the
    // heap after every page, and it returns each one to the system with its own brk call, which
    // cost more than the whole run of an allocation-heavy script
    void* page = NULL;
    for (void* p = pool->pages; p;) {
        void* next = *(void**)p;
        *(void**)p = page;
        page = p;
        p = next;
    }
    while (page) {
        void* next = *(void**)page;
        free(page);
        page = next;
    }
    free(pool);
}
