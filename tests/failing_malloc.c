/* A malloc that fails on request, for tests of memory running out (preloaded with
 * LD_PRELOAD into a child interpreter). Every allocation goes to the next malloc in line
 * until the test calls nodeweave_fail_after(n, keep_failing): the allocation n + 1 from then
 * on fails (returns NULL), and so does every later one when keep_failing is set, until
 * nodeweave_fail_stop(), which returns how many allocations failed. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stddef.h>
#include <string.h>

static void* (*next_malloc)(size_t);
static void* (*next_calloc)(size_t, size_t);
static void* (*next_realloc)(void*, size_t);
static void (*next_free)(void*);
static int (*next_posix_memalign)(void**, size_t, size_t);
static void* (*next_aligned_alloc)(size_t, size_t);
static void* (*next_memalign)(size_t, size_t);

static long countdown = -1; /* allocations left before one fails; -1: none fails */
static int keep_failing = 0;
static long failures = 0;

/* dlsym may allocate before the next malloc is known: serve it from a static buffer. */
static char early[8192];
static size_t early_used = 0;
static int resolving = 0;

static void* early_alloc(size_t size) {
    size = (size + 15) & ~(size_t)15;
    if (early_used + size > sizeof early) return NULL;
    void* p = early + early_used;
    early_used += size;
    return p;
}

static int is_early(void* p) { return (char*)p >= early && (char*)p < early + sizeof early; }

static void resolve(void) {
    if (next_free || resolving) return;
    resolving = 1;
    next_malloc = dlsym(RTLD_NEXT, "malloc");
    next_calloc = dlsym(RTLD_NEXT, "calloc");
    next_realloc = dlsym(RTLD_NEXT, "realloc");
    next_posix_memalign = dlsym(RTLD_NEXT, "posix_memalign");
    next_aligned_alloc = dlsym(RTLD_NEXT, "aligned_alloc");
    next_memalign = dlsym(RTLD_NEXT, "memalign");
    next_free = dlsym(RTLD_NEXT, "free");
    resolving = 0;
}

static int fail_now(void) {
    long left = __atomic_load_n(&countdown, __ATOMIC_SEQ_CST);
    for (;;) {
        if (left < 0) return 0;
        if (left == 0) {
            if (!keep_failing) __atomic_store_n(&countdown, -1, __ATOMIC_SEQ_CST);
            __atomic_add_fetch(&failures, 1, __ATOMIC_SEQ_CST);
            return 1;
        }
        if (__atomic_compare_exchange_n(&countdown, &left, left - 1, 0, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST))
            return 0;
    }
}

void nodeweave_fail_after(long n, int keep) {
    keep_failing = keep;
    __atomic_store_n(&failures, 0, __ATOMIC_SEQ_CST);
    __atomic_store_n(&countdown, n, __ATOMIC_SEQ_CST);
}

long nodeweave_fail_stop(void) {
    __atomic_store_n(&countdown, -1, __ATOMIC_SEQ_CST);
    return __atomic_load_n(&failures, __ATOMIC_SEQ_CST);
}

void* malloc(size_t size) {
    resolve();
    if (!next_malloc) return early_alloc(size);
    if (fail_now()) {
        errno = ENOMEM;
        return NULL;
    }
    return next_malloc(size);
}

void* calloc(size_t count, size_t size) {
    resolve();
    if (!next_calloc) {
        void* p = early_alloc(count * size);
        if (p) memset(p, 0, count * size);
        return p;
    }
    if (fail_now()) {
        errno = ENOMEM;
        return NULL;
    }
    return next_calloc(count, size);
}

void* realloc(void* p, size_t size) {
    resolve();
    if (fail_now()) {
        errno = ENOMEM;
        return NULL;
    }
    return next_realloc(p, size);
}

void free(void* p) {
    if (!p || is_early(p)) return;
    resolve();
    next_free(p);
}

int posix_memalign(void** out, size_t alignment, size_t size) {
    resolve();
    if (fail_now()) return ENOMEM;
    return next_posix_memalign(out, alignment, size);
}

void* aligned_alloc(size_t alignment, size_t size) {
    resolve();
    if (fail_now()) {
        errno = ENOMEM;
        return NULL;
    }
    return next_aligned_alloc(alignment, size);
}

void* memalign(size_t alignment, size_t size) {
    resolve();
    if (fail_now()) {
        errno = ENOMEM;
        return NULL;
    }
    return next_memalign(alignment, size);
}
