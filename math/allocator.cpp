#include "allocator.h"

#include <cstdlib>
#include <new>

Allocator defaultAllocator;

bool Allocator::canFree() const
{
    return true;
}

void* Allocator::malloc(std::size_t size)
{
    // glibc may answer a request of 0 bytes with null, which would read as a
    // failure; one byte is always a block that realloc and free accept.
    void* p = std::malloc(size == 0 ? 1 : size);
    if (p == nullptr)
        throw std::bad_alloc();
    return p;
}

void Allocator::free(void* block)
{
    std::free(block);
}

void* Allocator::realloc(void* block, std::size_t size)
{
    // realloc(p, 0) releases p on glibc and returns null; a caller that took
    // the null for a failure would release p a second time.
    void* p = std::realloc(block, size == 0 ? 1 : size);
    if (p == nullptr)
        throw std::bad_alloc();
    return p;
}

Allocator::~Allocator() = default;
