// davrel_pool.cpp - the small-block allocator.
#include "davrel_pool.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#define DAVREL_POOL_PASSTHROUGH 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define DAVREL_POOL_PASSTHROUGH 1
#endif
#endif

namespace davrel {
namespace pool {

namespace {

constexpr std::size_t kClasses = kMaxBlock / kBlockAlign;
constexpr std::size_t kChunkSize = 64 * 1024;
// A thread keeps at most this many bytes of free blocks per size class; past
// it, half of that list goes to the depot, so that blocks freed on one thread
// and allocated on another keep circulating instead of piling up.
constexpr std::size_t kCacheBytes = 128 * 1024;

struct FreeBlock {
    FreeBlock* next;
};

struct FreeList {
    FreeBlock* head = nullptr;
    std::size_t count = 0;
};

std::size_t classOf(std::size_t size)
{
    return size == 0 ? 0 : (size - 1) / kBlockAlign;
}

std::size_t blockSize(std::size_t cls)
{
    return (cls + 1) * kBlockAlign;
}

// Blocks freed by threads that have ended, and every chunk ever carved (so
// that the memory stays reachable).
struct Depot {
    std::mutex lock;
    FreeList lists[kClasses];
    std::vector<void*> chunks;
};

Depot& depot()
{
    static Depot* d = new Depot(); // never destroyed: blocks outlive statics
    return *d;
}

enum class ThreadState : uint8_t { Fresh, Registered, Ended };

// Trivially constructed, so that the fast paths read them without a guard.
thread_local FreeList t_lists[kClasses];
thread_local char* t_carve = nullptr; // the rest of this thread's chunk
thread_local std::size_t t_carveLeft = 0;
thread_local ThreadState t_state = ThreadState::Fresh;

// Puts the rest of this thread's chunk into the free lists, as blocks of
// the largest classes that fit.
void releaseCarve(FreeList* lists)
{
    while (t_carveLeft >= kBlockAlign) {
        std::size_t c = classOf(t_carveLeft < kMaxBlock ? t_carveLeft : kMaxBlock);
        if (blockSize(c) > t_carveLeft)
            --c;
        FreeBlock* b = reinterpret_cast<FreeBlock*>(t_carve);
        b->next = lists[c].head;
        lists[c].head = b;
        ++lists[c].count;
        t_carve += blockSize(c);
        t_carveLeft -= blockSize(c);
    }
    t_carve = nullptr;
    t_carveLeft = 0;
}

// Free blocks in the depot, over all classes (read without the lock as a
// hint only).
std::atomic<std::size_t> g_depotBlocks{0};

// Hands this thread's free blocks (and the rest of its chunk, as blocks of
// the largest class that fits) to the depot when the thread ends.
struct ThreadFlusher {
    ~ThreadFlusher()
    {
        Depot& d = depot();
        std::lock_guard<std::mutex> guard(d.lock);
        releaseCarve(t_lists); // (into this thread's lists, moved below)
        std::size_t moved = 0;
        for (std::size_t c = 0; c < kClasses; ++c) {
            FreeList& mine = t_lists[c];
            if (mine.head == nullptr)
                continue;
            FreeBlock* tail = mine.head;
            while (tail->next != nullptr)
                tail = tail->next;
            tail->next = d.lists[c].head;
            d.lists[c].head = mine.head;
            d.lists[c].count += mine.count;
            moved += mine.count;
            mine = FreeList();
        }
        g_depotBlocks.fetch_add(moved, std::memory_order_relaxed);
        t_state = ThreadState::Ended;
    }
};

void registerThread()
{
    static thread_local ThreadFlusher flusher;
    (void)flusher;
    t_state = ThreadState::Registered;
}

// The slow path: blocks from the depot, else a new chunk.
[[maybe_unused]] __attribute__((noinline)) void* refill(std::size_t cls)
{
    if (t_state == ThreadState::Fresh)
        registerThread();
    Depot& d = depot();
    const std::size_t size = blockSize(cls);
    if (g_depotBlocks.load(std::memory_order_relaxed) != 0 || t_state == ThreadState::Ended) {
        std::lock_guard<std::mutex> guard(d.lock);
        FreeList& shared = d.lists[cls];
        if (shared.head != nullptr) {
            FreeBlock* b = shared.head;
            if (t_state == ThreadState::Ended) {
                // a thread past its end takes one block at a time
                shared.head = b->next;
                --shared.count;
                g_depotBlocks.fetch_sub(1, std::memory_order_relaxed);
                return b;
            }
            t_lists[cls].head = b->next;
            t_lists[cls].count = shared.count - 1;
            g_depotBlocks.fetch_sub(shared.count, std::memory_order_relaxed);
            shared = FreeList();
            return b;
        }
        if (t_state == ThreadState::Ended)
            return ::operator new(size); // the thread's cache is gone
    }
    if (t_carveLeft < size) {
        char* chunk = static_cast<char*>(::operator new(kChunkSize));
        try {
            std::lock_guard<std::mutex> guard(d.lock);
            d.chunks.push_back(chunk);
        } catch (...) {
            ::operator delete(chunk);
            throw;
        }
        releaseCarve(t_lists);
        t_carve = chunk;
        t_carveLeft = kChunkSize;
    }
    void* block = t_carve;
    t_carve += size;
    t_carveLeft -= size;
    return block;
}

// Moves the older half of this thread's list of class cls to the depot.
[[maybe_unused]] __attribute__((noinline)) void spill(std::size_t cls)
{
    FreeList& mine = t_lists[cls];
    const std::size_t keep = mine.count / 2;
    FreeBlock* last = mine.head;
    for (std::size_t i = 1; i < keep; ++i)
        last = last->next;
    FreeBlock* first = last->next;
    FreeBlock* tail = first;
    const std::size_t moved = mine.count - keep;
    for (std::size_t i = 1; i < moved; ++i)
        tail = tail->next;
    last->next = nullptr;
    mine.count = keep;
    Depot& d = depot();
    std::lock_guard<std::mutex> guard(d.lock);
    tail->next = d.lists[cls].head;
    d.lists[cls].head = first;
    d.lists[cls].count += moved;
    g_depotBlocks.fetch_add(moved, std::memory_order_relaxed);
}

} // namespace

#if defined(DAVREL_POOL_PASSTHROUGH)

void* allocate(std::size_t size)
{
    return ::operator new(size);
}

void deallocate(void* block, std::size_t) noexcept
{
    ::operator delete(block);
}

bool active()
{
    return false;
}

#else

void* allocate(std::size_t size)
{
    if (size > kMaxBlock)
        return ::operator new(size);
    const std::size_t cls = classOf(size);
    FreeList& list = t_lists[cls];
    FreeBlock* b = list.head;
    if (b != nullptr) {
        list.head = b->next;
        --list.count;
        // the next request of this class reads that block's link: fetch it
        // now rather than stall on it then
        __builtin_prefetch(list.head, 1);
        return b;
    }
    return refill(cls);
}

void deallocate(void* block, std::size_t size) noexcept
{
    if (block == nullptr)
        return;
    if (size > kMaxBlock) {
        ::operator delete(block);
        return;
    }
    const std::size_t cls = classOf(size);
    FreeBlock* b = static_cast<FreeBlock*>(block);
    if (t_state != ThreadState::Registered) {
        if (t_state == ThreadState::Fresh)
            registerThread(); // so that the blocks reach the depot at the end
    }
    if (t_state == ThreadState::Ended) {
        Depot& d = depot();
        std::lock_guard<std::mutex> guard(d.lock);
        b->next = d.lists[cls].head;
        d.lists[cls].head = b;
        ++d.lists[cls].count;
        g_depotBlocks.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    FreeList& list = t_lists[cls];
    b->next = list.head;
    list.head = b;
    if (++list.count * blockSize(cls) > kCacheBytes)
        spill(cls);
}

bool active()
{
    return true;
}

#endif

Stats stats()
{
    Stats s{0, 0, 0};
    for (const FreeList& l : t_lists)
        s.cachedHere += l.count;
    Depot& d = depot();
    std::lock_guard<std::mutex> guard(d.lock);
    s.chunks = d.chunks.size();
    for (const FreeList& l : d.lists)
        s.depot += l.count;
    return s;
}

} // namespace pool
} // namespace davrel
