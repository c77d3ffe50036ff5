// The default allocator's small-block pool, shared by its entry in pool.cpp and the collector's
// allocation calls, which reach the free lists without the allocator's indirect call.
#pragma once

#include <stddef.h>
#include <stdlib.h>

void* luaI_poolalloc(void* ud, void* ptr, size_t osize, size_t nsize);
void* luaI_poolcreate();
void luaI_pooldestroy(void* ud);

namespace luai_pool {

const size_t kGranule = 16;
const size_t kMaxSmall = 512;
const size_t kClasses = kMaxSmall / kGranule + 1;
const size_t kPageSize = 64 * 1024;

struct Pool {
    void* freelist[kClasses];
    char* cursor;
    size_t remaining;
    void* pages;  // singly linked through the first word of each page
};

inline size_t sizeClass(size_t size) {
    return (size + kGranule - 1) / kGranule;
}

// Carves a new page, out of line: a free block is there for all but a few calls.
void* carveSmall(Pool* pool, size_t cls);

inline void* allocSmall(Pool* pool, size_t cls) {
    void* p = pool->freelist[cls];
    if (p) {
        pool->freelist[cls] = *(void**)p;
        return p;
    }
    return carveSmall(pool, cls);
}

inline void freeSmall(Pool* pool, void* p, size_t cls) {
    *(void**)p = pool->freelist[cls];
    pool->freelist[cls] = p;
}

}  // namespace luai_pool
