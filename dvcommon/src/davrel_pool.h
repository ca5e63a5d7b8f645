// davrel_pool.h - a small-block allocator for the many little objects of
// settings trees and Variants (map nodes, short text buffers, value objects).
//
// Blocks up to kMaxBlock bytes come from per-thread free lists, one per
// 16-byte size class, carved from 64 KiB chunks; a block may be released on
// any thread. A thread's free blocks go to a shared depot when the thread
// ends, and other threads take them from there. Chunks are kept for the
// process's life: the pool keeps the peak of its use, as most allocators do.
// Larger requests go to operator new.
//
// In builds with AddressSanitizer every request goes to operator new, so
// that use-after-free and overflows of these objects stay detectable.
#ifndef DAVREL_POOL_H
#define DAVREL_POOL_H

#include <cstddef>
#include <memory>
#include <new>
#include <utility>

namespace davrel {
namespace pool {

constexpr std::size_t kMaxBlock = 512;
constexpr std::size_t kBlockAlign = 16;

// A block of at least size bytes, aligned to kBlockAlign; std::bad_alloc.
void* allocate(std::size_t size);
// Releases a block from allocate(size) with the same size.
void deallocate(void* block, std::size_t size) noexcept;

// Pool-backed new and delete for one object.
template <typename T, typename... Args>
T* create(Args&&... args)
{
    static_assert(alignof(T) <= kBlockAlign, "over-aligned type");
    void* block = allocate(sizeof(T));
    try {
        return ::new (block) T(std::forward<Args>(args)...);
    } catch (...) {
        deallocate(block, sizeof(T));
        throw;
    }
}

template <typename T>
void destroy(T* object) noexcept
{
    if (object == nullptr)
        return;
    object->~T();
    deallocate(object, sizeof(T));
}

// unique_ptr deleter for objects from create.
struct Destroy {
    template <typename T>
    void operator()(T* object) const noexcept
    {
        destroy(object);
    }
};
template <typename T>
using Ptr = std::unique_ptr<T, Destroy>;

// Statistics of the calling thread's cache and the depot (for tests).
struct Stats {
    std::size_t chunks;      // chunks carved so far, process-wide
    std::size_t cachedHere;  // free blocks in this thread's lists
    std::size_t depot;       // free blocks in the shared depot
};
Stats stats();
// True when requests are served by the pool (false in sanitizer builds).
bool active();

} // namespace pool

// A stateless allocator over the pool: requests of up to pool::kMaxBlock
// bytes come from the pool, larger ones from std::allocator. All instances
// compare equal, so nodes move freely between containers.
template <typename T>
struct PoolAllocator {
    typedef T value_type;

    PoolAllocator() noexcept = default;
    template <typename U>
    PoolAllocator(const PoolAllocator<U>&) noexcept
    {
    }

    T* allocate(std::size_t n)
    {
        if (pooled(n))
            return static_cast<T*>(pool::allocate(n * sizeof(T)));
        return std::allocator<T>().allocate(n);
    }
    void deallocate(T* p, std::size_t n) noexcept
    {
        if (pooled(n))
            pool::deallocate(p, n * sizeof(T));
        else
            std::allocator<T>().deallocate(p, n);
    }

private:
    static bool pooled(std::size_t n)
    {
        return alignof(T) <= pool::kBlockAlign && n <= pool::kMaxBlock / sizeof(T);
    }
};

template <typename T, typename U>
bool operator==(const PoolAllocator<T>&, const PoolAllocator<U>&) noexcept
{
    return true;
}
template <typename T, typename U>
bool operator!=(const PoolAllocator<T>&, const PoolAllocator<U>&) noexcept
{
    return false;
}

} // namespace davrel

#endif
