/*
 * Replaces global new and delete to keep a live byte total and its peak in atomics, both measured
 * with malloc_usable_size so that additions and subtractions match. The array and sized forms
 * forward to the plain ones, which counts each block once.
 */
#include "heap_count.h"

#include <atomic>
#include <cstdlib>
#include <malloc.h>
#include <new>

// GCC sees the inlined free() behind operator delete and would warn about a
// mismatch with new.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {
std::atomic<long long> gLive{0};
std::atomic<long long> gPeak{0};

void account(void* p)
{
    if (!p)
        return;
    const long long now = gLive += (long long)malloc_usable_size(p);
    long long peak = gPeak.load();
    // A failed exchange reloads peak, so the loop ends once another thread has stored a value at
    // least as high.
    while (now > peak && !gPeak.compare_exchange_weak(peak, now)) {
    }
}
} // namespace

namespace heapcount {
long long live()
{
    return gLive.load();
}
long long resetPeak()
{
    const long long now = gLive.load();
    gPeak.store(now);
    return now;
}
long long peak()
{
    return gPeak.load();
}
} // namespace heapcount

void* operator new(size_t n)
{
    void* p = std::malloc(n ? n : 1);
    if (!p)
        throw std::bad_alloc();
    account(p);
    return p;
}
void* operator new[](size_t n)
{
    return operator new(n);
}
void operator delete(void* p) noexcept
{
    if (p) {
        // The size must be read before free, while the block is still valid.
        gLive -= (long long)malloc_usable_size(p);
        std::free(p);
    }
}
void operator delete[](void* p) noexcept
{
    operator delete(p);
}
void operator delete(void* p, size_t) noexcept
{
    operator delete(p);
}
void operator delete[](void* p, size_t) noexcept
{
    operator delete(p);
}
