// The heap allocator of the sparse types: sizes of 0, failures that keep the
// old block, and the null allocator standing for defaultAllocator.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <new>

#include "allocator.h"
#include "sparsevector.h"
#include "test_sparse_util.h"

// A request too large for any heap must come back as null (and so as
// std::bad_alloc), not abort the sanitizer build.
extern "C" __attribute__((visibility("default"), used)) const char* __asan_default_options()
{
    return "allocator_may_return_null=1";
}

using davrel::SparseVector;

TEST(Allocator, CanFreeByDefault)
{
    EXPECT_TRUE(defaultAllocator.canFree());
}

TEST(Allocator, SizeZeroBlocksGoThroughReallocAndFree)
{
    void* p = defaultAllocator.malloc(0);
    ASSERT_NE(p, nullptr);
    // realloc to 0 must neither release p behind the caller's back nor report
    // a failure; the block it gives back is freed once, here.
    void* q = defaultAllocator.realloc(p, 0);
    ASSERT_NE(q, nullptr);
    q = defaultAllocator.realloc(q, 24);
    std::memset(q, 0x5a, 24);
    q = defaultAllocator.realloc(q, 0);
    ASSERT_NE(q, nullptr);
    defaultAllocator.free(q);
    void* r = defaultAllocator.realloc(nullptr, 0);
    ASSERT_NE(r, nullptr);
    defaultAllocator.free(r);
}

TEST(Allocator, FailedReallocKeepsTheOldBlock)
{
    unsigned char* p = static_cast<unsigned char*>(defaultAllocator.malloc(16));
    for (int i = 0; i < 16; ++i)
        p[i] = static_cast<unsigned char>(i);
    EXPECT_THROW(defaultAllocator.realloc(p, SIZE_MAX / 2), std::bad_alloc);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(p[i], i);
    defaultAllocator.free(p);
    EXPECT_THROW(defaultAllocator.malloc(SIZE_MAX / 2), std::bad_alloc);
}

TEST(Allocator, NullAllocatorMeansTheDefaultOne)
{
    for (int round = 0; round < 2; ++round) {
        SparseVector a(100, nullptr);
        SparseVector b(100, &defaultAllocator);
        EXPECT_EQ(a.allocator(), &defaultAllocator);
        EXPECT_EQ(b.allocator(), &defaultAllocator);
        for (std::size_t i = 0; i < 100; i += 7) {
            a[i] = static_cast<double>(i);
            b[i] = static_cast<double>(i);
        }
        EXPECT_EQ(a.dotProduct(b), b.dotProduct(a));
        EXPECT_EQ(a.sumVal(), b.sumVal());
    }
    // Still usable after the vectors above are gone.
    void* p = defaultAllocator.malloc(8);
    defaultAllocator.free(p);
}

TEST(Allocator, CanFreeIsAskedOnceAtConstruction)
{
    sparse_test::CountingAllocator alloc(true);
    {
        SparseVector v(50, &alloc);
        const int asked = alloc.canFreeCalls;
        EXPECT_GE(asked, 1);
        for (std::size_t i = 0; i < 50; ++i)
            v[i] = 1.0;
        v.setSub_zero(3, 20);
        v.setZero();
        EXPECT_EQ(alloc.canFreeCalls, asked);
    }
    EXPECT_EQ(alloc.live(), 0u);
    EXPECT_EQ(alloc.foreignFrees, 0);
}
