// Small-block pool: sizes and alignment, no overlap between live blocks,
// reuse, blocks freed on other threads, the hand-over of a thread's blocks
// when it ends, and the allocator adaptor in standard containers. Also built
// and run under ThreadSanitizer.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "davrel_pool.h"

namespace pool = davrel::pool;
using davrel::PoolAllocator;

namespace {

struct Block {
    unsigned char* p;
    std::size_t size;
    unsigned char tag;
};

void fill(const Block& b)
{
    std::memset(b.p, b.tag, b.size);
}

bool intact(const Block& b)
{
    for (std::size_t i = 0; i < b.size; ++i)
        if (b.p[i] != b.tag)
            return false;
    return true;
}

Block take(std::size_t size, unsigned char tag)
{
    Block b{static_cast<unsigned char*>(pool::allocate(size)), size, tag};
    fill(b);
    return b;
}

} // namespace

TEST(Pool, EverySizeIsAlignedAndWritable)
{
    for (std::size_t size : {1, 15, 16, 17, 31, 32, 100, 255, 256, 257, 496, 511, 512, 513, 1000, 4096, 70000}) {
        SCOPED_TRACE(size);
        Block b = take(size, 0xA5);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(b.p) % pool::kBlockAlign, 0u);
        EXPECT_TRUE(intact(b));
        pool::deallocate(b.p, b.size);
    }
    pool::deallocate(nullptr, 16); // nothing happens
}

TEST(Pool, LiveBlocksNeverOverlap)
{
    // Blocks of mixed sizes, many chunks' worth, freed and taken again in
    // random order: every block keeps its own pattern throughout.
    std::mt19937 rng(7);
    std::uniform_int_distribution<std::size_t> sizeOf(1, 600);
    std::vector<Block> live;
    for (int round = 0; round < 6; ++round) {
        for (int i = 0; i < 4000; ++i)
            live.push_back(take(sizeOf(rng), static_cast<unsigned char>(rng())));
        for (const Block& b : live)
            ASSERT_TRUE(intact(b));
        std::shuffle(live.begin(), live.end(), rng);
        for (std::size_t i = 0; i < live.size() / 2; ++i)
            pool::deallocate(live[i].p, live[i].size);
        live.erase(live.begin(), live.begin() + static_cast<std::ptrdiff_t>(live.size() / 2));
    }
    for (const Block& b : live) {
        ASSERT_TRUE(intact(b));
        pool::deallocate(b.p, b.size);
    }
}

TEST(Pool, AFreedBlockIsReusedForItsSizeClass)
{
    if (!pool::active())
        GTEST_SKIP() << "requests go straight to operator new in this build";
    void* a = pool::allocate(40);
    pool::deallocate(a, 40);
    void* b = pool::allocate(48); // same 16-byte class as 40
    EXPECT_EQ(a, b);
    void* c = pool::allocate(40); // b is live: another block
    EXPECT_NE(b, c);
    pool::deallocate(b, 48);
    pool::deallocate(c, 40);
    // requests over the largest class are not cached
    const std::size_t cached = pool::stats().cachedHere;
    void* big = pool::allocate(pool::kMaxBlock + 1);
    pool::deallocate(big, pool::kMaxBlock + 1);
    EXPECT_EQ(pool::stats().cachedHere, cached);
}

TEST(Pool, AnEndingThreadHandsItsBlocksToOthers)
{
    if (!pool::active())
        GTEST_SKIP() << "requests go straight to operator new in this build";
    constexpr int kBlocks = 500;
    const std::size_t before = pool::stats().depot;
    std::thread worker([] {
        std::vector<void*> blocks;
        for (int i = 0; i < kBlocks; ++i)
            blocks.push_back(pool::allocate(208));
        for (void* p : blocks)
            pool::deallocate(p, 208);
    });
    worker.join();
    EXPECT_GE(pool::stats().depot, before + kBlocks);
    // once this thread's own free blocks of that class are used up, it
    // takes the ended thread's from the depot
    std::vector<Block> mine;
    const std::size_t limit = pool::stats().cachedHere + kBlocks;
    while (pool::stats().depot >= before + kBlocks && mine.size() < limit)
        mine.push_back(take(208, static_cast<unsigned char>(mine.size())));
    EXPECT_LT(pool::stats().depot, before + kBlocks);
    for (const Block& b : mine) {
        EXPECT_TRUE(intact(b));
        pool::deallocate(b.p, b.size);
    }
}

TEST(Pool, BlocksFreedOnOtherThreads)
{
    // Producers allocate and fill, consumers check and free; the blocks
    // travel through a queue between threads. Run under ThreadSanitizer this
    // also checks the pool's own synchronisation.
    std::mutex lock;
    std::condition_variable ready;
    std::deque<Block> queue;
    int producersLeft = 3;
    bool corrupt = false;
    auto producer = [&](unsigned seed) {
        std::mt19937 rng(seed);
        for (int i = 0; i < 3000; ++i) {
            Block b = take(1 + rng() % 512, static_cast<unsigned char>(rng()));
            std::lock_guard<std::mutex> g(lock);
            queue.push_back(b);
            ready.notify_one();
        }
        std::lock_guard<std::mutex> g(lock);
        --producersLeft;
        ready.notify_all();
    };
    auto consumer = [&] {
        std::vector<Block> held; // some are kept a while, so threads mix
        for (;;) {
            Block b;
            {
                std::unique_lock<std::mutex> g(lock);
                ready.wait(g, [&] { return !queue.empty() || producersLeft == 0; });
                if (queue.empty())
                    break;
                b = queue.front();
                queue.pop_front();
            }
            held.push_back(b);
            if (held.size() > 64) {
                for (const Block& h : held) {
                    if (!intact(h)) {
                        std::lock_guard<std::mutex> g(lock);
                        corrupt = true;
                    }
                    pool::deallocate(h.p, h.size);
                }
                held.clear();
                // and some allocations of this thread's own in between
                Block own = take(96, 0x5A);
                if (!intact(own)) {
                    std::lock_guard<std::mutex> g(lock);
                    corrupt = true;
                }
                pool::deallocate(own.p, own.size);
            }
        }
        for (const Block& h : held) {
            if (!intact(h)) {
                std::lock_guard<std::mutex> g(lock);
                corrupt = true;
            }
            pool::deallocate(h.p, h.size);
        }
    };
    std::vector<std::thread> threads;
    for (unsigned s = 1; s <= 3; ++s)
        threads.emplace_back(producer, s);
    for (int c = 0; c < 2; ++c)
        threads.emplace_back(consumer);
    for (auto& t : threads)
        t.join();
    EXPECT_FALSE(corrupt);
}

TEST(Pool, MemoryStaysAtThePeakOfWhatIsAliveAcrossThreads)
{
    // One thread allocates short blocks, another frees them, with at most
    // about a hundred alive at once. Blocks freed on the consumer must find
    // their way back to the producer instead of piling up in the consumer's
    // cache while the producer carves new chunks for ever.
    if (!pool::active())
        GTEST_SKIP() << "requests go straight to operator new in this build";
    constexpr int kBlocks = 400000;
    constexpr std::size_t kAlive = 100;
    std::mutex lock;
    std::condition_variable changed;
    std::deque<void*> queue;
    bool finished = false;
    const std::size_t chunksBefore = pool::stats().chunks;
    std::thread consumer([&] {
        for (;;) {
            void* p;
            {
                std::unique_lock<std::mutex> g(lock);
                changed.wait(g, [&] { return !queue.empty() || finished; });
                if (queue.empty())
                    return;
                p = queue.front();
                queue.pop_front();
            }
            changed.notify_all();
            pool::deallocate(p, 40);
        }
    });
    std::thread producer([&] {
        for (int i = 0; i < kBlocks; ++i) {
            void* p = pool::allocate(40);
            std::memset(p, 0x33, 40);
            std::unique_lock<std::mutex> g(lock);
            changed.wait(g, [&] { return queue.size() < kAlive; });
            queue.push_back(p);
            changed.notify_all();
        }
        std::lock_guard<std::mutex> g(lock);
        finished = true;
        changed.notify_all();
    });
    producer.join();
    consumer.join();
    // 400,000 blocks of 48 bytes are 293 chunks of 64 KiB; what stays alive
    // and the per-thread caches need a handful.
    EXPECT_LE(pool::stats().chunks - chunksBefore, 16u);
}

namespace {

// Frees and allocates in its destructor, which runs after the thread's pool
// cache has been handed over (it was constructed before the first request).
struct LateUser {
    void* block = nullptr;
    bool* done = nullptr;
    ~LateUser()
    {
        pool::deallocate(block, 64);
        void* again = pool::allocate(64);
        std::memset(again, 1, 64);
        pool::deallocate(again, 64);
        *done = true;
    }
};

} // namespace

TEST(Pool, RequestsAfterTheThreadCacheIsGone)
{
    bool done = false;
    std::thread t([&done] {
        static thread_local LateUser late;
        late.done = &done;
        late.block = pool::allocate(64); // first request of this thread
    });
    t.join();
    EXPECT_TRUE(done);
}

TEST(Pool, CreateReleasesTheBlockWhenTheConstructorThrows)
{
    struct Throws {
        explicit Throws(int) { throw std::runtime_error("no"); }
        char bytes[80];
    };
    const std::size_t cached = pool::stats().cachedHere;
    EXPECT_THROW(pool::create<Throws>(1), std::runtime_error);
    if (pool::active()) {
        EXPECT_GE(pool::stats().cachedHere, cached);
    }
    pool::Ptr<std::string> s(pool::create<std::string>(100, 'x'));
    EXPECT_EQ(*s, std::string(100, 'x'));
}

TEST(Pool, AllocatorInStandardContainers)
{
    typedef std::unordered_map<int, std::string, std::hash<int>, std::equal_to<int>,
                               PoolAllocator<std::pair<const int, std::string>>>
        Map;
    Map a, b;
    for (int i = 0; i < 2000; ++i)
        a.emplace(i, std::string(static_cast<std::size_t>(i % 40), 'a'));
    // nodes move between containers: every instance of the allocator is equal
    for (int i = 0; i < 2000; i += 2)
        b.insert(a.extract(i));
    EXPECT_EQ(a.size(), 1000u);
    EXPECT_EQ(b.size(), 1000u);
    for (int i = 0; i < 2000; ++i)
        EXPECT_EQ((i % 2 ? a : b).at(i), std::string(static_cast<std::size_t>(i % 40), 'a'));
    a.clear();
    Map c(b);
    b = Map();
    EXPECT_EQ(c.size(), 1000u);

    // arrays: small ones from the pool, larger ones from std::allocator
    std::vector<uint64_t, PoolAllocator<uint64_t>> v;
    for (uint64_t i = 0; i < 5000; ++i)
        v.push_back(i * 3);
    for (uint64_t i = 0; i < 5000; ++i)
        ASSERT_EQ(v[i], i * 3);
    std::map<int, int, std::less<int>, PoolAllocator<std::pair<const int, int>>> ordered;
    for (int i = 0; i < 1000; ++i)
        ordered[i % 97] += i;
    EXPECT_EQ(ordered.size(), 97u);
}
