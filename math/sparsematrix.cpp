#include "sparsematrix.h"

#include <immintrin.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <exception>
#include <new>
#include <utility>
#include <vector>

#include "davrel_cpu.h"
#include "davrel_matrix.h"
#include "davrel_vector.h"
#include "dvexception.h"

namespace davrel {

namespace {

const char kNoCommonIndex[] = "the operands keep no common index";

const std::size_t kAll = static_cast<std::size_t>(-1);

// The dense x sparse product's panel: kPanel rows of the dense operand,
// transposed, so that element k of them is kPanel values in a row.
constexpr std::size_t kPanel = 64;

// Eight rows (from[q][k] for k below inner) into the panel at to (element k at
// to + k * kPanel): four elements of each row at a time, turned by 4 x 4
// transposes.
__attribute__((target("avx"))) void transposeEightAvx(const double* const* from, std::size_t inner, double* to)
{
    std::size_t k = 0;
    for (; k + 4 <= inner; k += 4) {
        double* t = to + k * kPanel;
        for (std::size_t h = 0; h < 8; h += 4) {
            const __m256d r0 = _mm256_loadu_pd(from[h] + k);
            const __m256d r1 = _mm256_loadu_pd(from[h + 1] + k);
            const __m256d r2 = _mm256_loadu_pd(from[h + 2] + k);
            const __m256d r3 = _mm256_loadu_pd(from[h + 3] + k);
            const __m256d t0 = _mm256_unpacklo_pd(r0, r1); // elements 0 and 2 of rows 0, 1
            const __m256d t1 = _mm256_unpackhi_pd(r0, r1); // elements 1 and 3
            const __m256d t2 = _mm256_unpacklo_pd(r2, r3);
            const __m256d t3 = _mm256_unpackhi_pd(r2, r3);
            _mm256_storeu_pd(t + h, _mm256_permute2f128_pd(t0, t2, 0x20));
            _mm256_storeu_pd(t + kPanel + h, _mm256_permute2f128_pd(t1, t3, 0x20));
            _mm256_storeu_pd(t + 2 * kPanel + h, _mm256_permute2f128_pd(t0, t2, 0x31));
            _mm256_storeu_pd(t + 3 * kPanel + h, _mm256_permute2f128_pd(t1, t3, 0x31));
        }
    }
    for (double* t = to + k * kPanel; k < inner; ++k, t += kPanel)
        for (std::size_t q = 0; q < 8; ++q)
            t[q] = from[q][k];
}

// acc[r] for r below kPanel = the sum over the count entries (key, value), in
// their order and from 0, of panel[key * kPanel + r] * value: each product
// rounded, then added, as the plain loop does. Half a panel at a time, its
// 32 sums held in eight registers.
__attribute__((target("avx"))) void panelColumnSumsAvx(const double* panel, const std::size_t* key,
                                                        const double* value, std::size_t count, double* acc)
{
    for (std::size_t h = 0; h < kPanel; h += 32) {
        __m256d s0 = _mm256_setzero_pd(), s1 = s0, s2 = s0, s3 = s0, s4 = s0, s5 = s0, s6 = s0, s7 = s0;
        for (std::size_t at = 0; at < count; ++at) {
            const double* p = panel + key[at] * kPanel + h;
            const __m256d v = _mm256_broadcast_sd(value + at);
            s0 = _mm256_add_pd(s0, _mm256_mul_pd(_mm256_loadu_pd(p), v));
            s1 = _mm256_add_pd(s1, _mm256_mul_pd(_mm256_loadu_pd(p + 4), v));
            s2 = _mm256_add_pd(s2, _mm256_mul_pd(_mm256_loadu_pd(p + 8), v));
            s3 = _mm256_add_pd(s3, _mm256_mul_pd(_mm256_loadu_pd(p + 12), v));
            s4 = _mm256_add_pd(s4, _mm256_mul_pd(_mm256_loadu_pd(p + 16), v));
            s5 = _mm256_add_pd(s5, _mm256_mul_pd(_mm256_loadu_pd(p + 20), v));
            s6 = _mm256_add_pd(s6, _mm256_mul_pd(_mm256_loadu_pd(p + 24), v));
            s7 = _mm256_add_pd(s7, _mm256_mul_pd(_mm256_loadu_pd(p + 28), v));
        }
        double* o = acc + h;
        _mm256_storeu_pd(o, s0);
        _mm256_storeu_pd(o + 4, s1);
        _mm256_storeu_pd(o + 8, s2);
        _mm256_storeu_pd(o + 12, s3);
        _mm256_storeu_pd(o + 16, s4);
        _mm256_storeu_pd(o + 20, s5);
        _mm256_storeu_pd(o + 24, s6);
        _mm256_storeu_pd(o + 28, s7);
    }
}

// The dense x sparse product eight rows at a time, for a sparse operand of
// about one entry per row or fewer: the sparse operand by rows (row k's
// entries at start[k] .. start[k + 1] - 1 of slot and value, slot the place
// of the entry's column among the filled ones), and acc[8 * f + q] for q
// below 8 = the sum over the entries (k, f, v) in ascending k and from 0 of
// from[q][k] * v: each product rounded, then added, as the plain loop does.
// Four elements of each row are read at once and turned by 4 x 4 transposes.
__attribute__((target("avx"))) inline void transposeFour(__m256d r0, __m256d r1, __m256d r2, __m256d r3,
                                                          __m256d* x)
{
    const __m256d t0 = _mm256_unpacklo_pd(r0, r1);
    const __m256d t1 = _mm256_unpackhi_pd(r0, r1);
    const __m256d t2 = _mm256_unpacklo_pd(r2, r3);
    const __m256d t3 = _mm256_unpackhi_pd(r2, r3);
    x[0] = _mm256_permute2f128_pd(t0, t2, 0x20);
    x[1] = _mm256_permute2f128_pd(t1, t3, 0x20);
    x[2] = _mm256_permute2f128_pd(t0, t2, 0x31);
    x[3] = _mm256_permute2f128_pd(t1, t3, 0x31);
}

// a[0 .. 7] += (lo, hi) * value[0], each product rounded, then added.
__attribute__((target("avx"))) inline void addEightAvx(double* a, const double* value, __m256d lo, __m256d hi)
{
    const __m256d v = _mm256_broadcast_sd(value);
    _mm256_storeu_pd(a, _mm256_add_pd(_mm256_loadu_pd(a), _mm256_mul_pd(lo, v)));
    _mm256_storeu_pd(a + 4, _mm256_add_pd(_mm256_loadu_pd(a + 4), _mm256_mul_pd(hi, v)));
}

__attribute__((target("avx"))) void eightRowSumsAvx(const double* const* from, std::size_t inner,
                                                     const std::size_t* start, const std::size_t* slot,
                                                     const double* value, std::size_t slots, double* acc)
{
    const __m256d zero = _mm256_setzero_pd();
    for (std::size_t f = 0; f < 2 * slots; ++f)
        _mm256_storeu_pd(acc + 4 * f, zero);
    std::size_t k = 0;
    for (; k + 4 <= inner; k += 4) {
        if (start[k] == start[k + 4])
            continue;
        __m256d lo[4], hi[4];
        transposeFour(_mm256_loadu_pd(from[0] + k), _mm256_loadu_pd(from[1] + k), _mm256_loadu_pd(from[2] + k),
                      _mm256_loadu_pd(from[3] + k), lo);
        transposeFour(_mm256_loadu_pd(from[4] + k), _mm256_loadu_pd(from[5] + k), _mm256_loadu_pd(from[6] + k),
                      _mm256_loadu_pd(from[7] + k), hi);
        for (std::size_t t = 0; t < 4; ++t)
            for (std::size_t e = start[k + t]; e < start[k + t + 1]; ++e)
                addEightAvx(acc + 8 * slot[e], value + e, lo[t], hi[t]);
    }
    for (; k < inner; ++k) {
        if (start[k] == start[k + 1])
            continue;
        const __m256d lo = _mm256_setr_pd(from[0][k], from[1][k], from[2][k], from[3][k]);
        const __m256d hi = _mm256_setr_pd(from[4][k], from[5][k], from[6][k], from[7][k]);
        for (std::size_t e = start[k]; e < start[k + 1]; ++e)
            addEightAvx(acc + 8 * slot[e], value + e, lo, hi);
    }
}

// to[q][f] = acc[8 * f + q] for q below 8 and f below slots; bit q of the
// result is set when row q has a value of exactly 0.
__attribute__((target("avx"))) unsigned eightRowsOutAvx(const double* acc, std::size_t slots, double* const* to)
{
    const __m256d zero = _mm256_setzero_pd();
    __m256d zlo = zero, zhi = zero;
    std::size_t f = 0;
    for (; f + 4 <= slots; f += 4) {
        const double* a = acc + 8 * f;
        const __m256d l0 = _mm256_loadu_pd(a), h0 = _mm256_loadu_pd(a + 4);
        const __m256d l1 = _mm256_loadu_pd(a + 8), h1 = _mm256_loadu_pd(a + 12);
        const __m256d l2 = _mm256_loadu_pd(a + 16), h2 = _mm256_loadu_pd(a + 20);
        const __m256d l3 = _mm256_loadu_pd(a + 24), h3 = _mm256_loadu_pd(a + 28);
        zlo = _mm256_or_pd(zlo, _mm256_or_pd(_mm256_or_pd(_mm256_cmp_pd(l0, zero, _CMP_EQ_OQ),
                                                          _mm256_cmp_pd(l1, zero, _CMP_EQ_OQ)),
                                             _mm256_or_pd(_mm256_cmp_pd(l2, zero, _CMP_EQ_OQ),
                                                          _mm256_cmp_pd(l3, zero, _CMP_EQ_OQ))));
        zhi = _mm256_or_pd(zhi, _mm256_or_pd(_mm256_or_pd(_mm256_cmp_pd(h0, zero, _CMP_EQ_OQ),
                                                          _mm256_cmp_pd(h1, zero, _CMP_EQ_OQ)),
                                             _mm256_or_pd(_mm256_cmp_pd(h2, zero, _CMP_EQ_OQ),
                                                          _mm256_cmp_pd(h3, zero, _CMP_EQ_OQ))));
        __m256d x[4];
        transposeFour(l0, l1, l2, l3, x);
        for (std::size_t q = 0; q < 4; ++q)
            _mm256_storeu_pd(to[q] + f, x[q]);
        transposeFour(h0, h1, h2, h3, x);
        for (std::size_t q = 0; q < 4; ++q)
            _mm256_storeu_pd(to[4 + q] + f, x[q]);
    }
    unsigned zeros = static_cast<unsigned>(_mm256_movemask_pd(zlo)) |
                     static_cast<unsigned>(_mm256_movemask_pd(zhi)) << 4;
    for (; f < slots; ++f)
        for (std::size_t q = 0; q < 8; ++q) {
            const double x = acc[8 * f + q];
            to[q][f] = x;
            zeros |= static_cast<unsigned>(x == 0.0) << q;
        }
    return zeros;
}

void eightRowSums(const double* const* from, std::size_t inner, const std::size_t* start, const std::size_t* slot,
                  const double* value, std::size_t slots, double* acc)
{
    for (std::size_t f = 0; f < 8 * slots; ++f)
        acc[f] = 0.0;
    for (std::size_t k = 0; k < inner; ++k)
        for (std::size_t e = start[k]; e < start[k + 1]; ++e) {
            double* a = acc + 8 * slot[e];
            const double v = value[e];
            for (std::size_t q = 0; q < 8; ++q)
                a[q] += from[q][k] * v;
        }
}

unsigned eightRowsOut(const double* acc, std::size_t slots, double* const* to)
{
    unsigned zeros = 0;
    for (std::size_t f = 0; f < slots; ++f)
        for (std::size_t q = 0; q < 8; ++q) {
            const double x = acc[8 * f + q];
            to[q][f] = x;
            zeros |= static_cast<unsigned>(x == 0.0) << q;
        }
    return zeros;
}

} // namespace

// --- Index arrays -------------------------------------------------------------------

namespace {

// The blocks of a matrix's indexes (the vector objects, the arrays of
// pointers to them and the packed entries of a product's result) that came
// from the process heap are kept, a few per thread and up to 8 MiB in all,
// when the matrix lets them go, and serve the next matrix's blocks of about
// the same size. A program that makes a new matrix for each product would
// otherwise give the heap's top back to the system on every free (the
// indexes of n = 1000 with both indexes are about 144 KiB, beyond glibc's
// trim threshold), or have blocks beyond its mapping threshold mapped and
// unmapped, and fault their pages in again on the next product.
class IndexBlockCache
{
public:
    IndexBlockCache() = default;
    IndexBlockCache(const IndexBlockCache&) = delete;
    IndexBlockCache& operator=(const IndexBlockCache&) = delete;
    ~IndexBlockCache()
    {
        for (Block& b : m_blocks)
            if (b.p != nullptr)
                defaultAllocator.free(b.p);
        tGone = true;
    }

    // Set when the thread's cache has been destroyed (at its exit): matrices
    // destroyed after it give their blocks straight back.
    static thread_local bool tGone;

    // A kept block of at least bytes (and at most about twice as many), or
    // null.
    void* take(std::size_t bytes)
    {
        for (Block& b : m_blocks)
            if (b.p != nullptr && b.bytes >= bytes && b.bytes / 2 <= bytes + 4096) {
                void* p = b.p;
                m_kept -= b.bytes;
                b.p = nullptr;
                b.bytes = 0;
                return p;
            }
        return nullptr;
    }

    // Keeps p (bytes long) in place of the smallest kept block, or frees it.
    void give(void* p, std::size_t bytes)
    {
        Block* smallest = &m_blocks[0];
        for (Block& b : m_blocks)
            if (b.p == nullptr || (smallest->p != nullptr && b.bytes < smallest->bytes))
                smallest = &b;
        if ((smallest->p != nullptr && smallest->bytes >= bytes) ||
            m_kept - smallest->bytes + bytes > kMostKept) {
            defaultAllocator.free(p);
            return;
        }
        if (smallest->p != nullptr)
            defaultAllocator.free(smallest->p);
        m_kept = m_kept - smallest->bytes + bytes;
        smallest->p = p;
        smallest->bytes = bytes;
    }

private:
    static constexpr std::size_t kMostKept = std::size_t(8) << 20;
    struct Block {
        void* p = nullptr;
        std::size_t bytes = 0;
    };
    // Two indexes' vector objects, pointer arrays and packed entries, and
    // room for a second matrix's.
    Block m_blocks[8];
    std::size_t m_kept = 0;
};

thread_local bool IndexBlockCache::tGone = false;

IndexBlockCache* indexBlocks()
{
    if (IndexBlockCache::tGone)
        return nullptr;
    thread_local IndexBlockCache cache;
    return &cache;
}

} // namespace

void SparseMatrix::release(void* p)
{
    if (m_canFree)
        m_allocator->free(p);
}

// A block for an index (bytes long): a kept one when the matrix draws on the
// process heap.
void* SparseMatrix::takeIndexBlock(std::size_t bytes)
{
    if (m_allocator == &defaultAllocator)
        if (IndexBlockCache* cache = indexBlocks())
            if (void* p = cache->take(bytes))
                return p;
    return m_allocator->malloc(bytes);
}

// Gives back an index's block of (at least) bytes.
void SparseMatrix::releaseIndexBlock(void* p, std::size_t bytes)
{
    IndexBlockCache* cache = m_allocator == &defaultAllocator ? indexBlocks() : nullptr;
    if (cache != nullptr)
        cache->give(p, bytes);
    else
        release(p);
}

struct SparseMatrix::Slab {
    Slab* next;
    std::size_t first; // the index position of its first vector
    std::size_t bytes; // the size of its block
};

void SparseMatrix::makeVectors(SparseVector** index, std::size_t from, std::size_t to, std::size_t vectorSize,
                               Slab*& slabs)
{
    if (from >= to)
        return;
    const std::size_t count = to - from;
    // The vectors start on a cache line, so that each one lies on a line of
    // its own: the passes of a product over all rows or columns read or
    // write one line per vector.
    constexpr std::size_t kLine = 64;
    static_assert(sizeof(SparseVector) == kLine, "a vector fills one cache line");
    if (count > (SIZE_MAX - sizeof(Slab) - kLine) / sizeof(SparseVector))
        throw std::bad_alloc();
    const std::size_t bytes = sizeof(Slab) + kLine - 1 + count * sizeof(SparseVector);
    char* p = static_cast<char*>(takeIndexBlock(bytes));
    const std::uintptr_t after = reinterpret_cast<std::uintptr_t>(p + sizeof(Slab));
    SparseVector* vectors = reinterpret_cast<SparseVector*>(p + sizeof(Slab) + (kLine - after % kLine) % kLine);
    std::size_t made = 0;
    const std::uint16_t levels = SparseVector::levelsForSize(vectorSize);
    try {
        for (; made < count; ++made)
            index[from + made] = new (vectors + made) SparseVector(vectorSize, m_allocator, levels, m_canFree);
    } catch (...) {
        for (std::size_t i = 0; i < made; ++i)
            vectors[i].~SparseVector();
        releaseIndexBlock(p, bytes);
        throw;
    }
    Slab* slab = reinterpret_cast<Slab*>(p);
    slab->next = slabs;
    slab->first = from;
    slab->bytes = bytes;
    slabs = slab;
}

SparseVector** SparseMatrix::makeIndex(std::size_t count, std::size_t vectorSize, Slab*& slabs)
{
    if (count > SIZE_MAX / sizeof(SparseVector*))
        throw std::bad_alloc();
    SparseVector** index = static_cast<SparseVector**>(takeIndexBlock(count * sizeof(SparseVector*)));
    try {
        makeVectors(index, 0, count, vectorSize, slabs);
    } catch (...) {
        releaseIndexBlock(index, count * sizeof(SparseVector*));
        throw;
    }
    return index;
}

void SparseMatrix::releaseIndex(SparseVector** index, std::size_t count, Slab*& slabs)
{
    if (index == nullptr)
        return;
    destroyVectors(index, 0, count, slabs);
    // The array holds at least count pointers (a failed shrink keeps a
    // larger block).
    releaseIndexBlock(index, count * sizeof(SparseVector*));
}

void SparseMatrix::destroyVectors(SparseVector** index, std::size_t from, std::size_t to, Slab*& slabs)
{
    for (std::size_t i = from; i < to; ++i)
        index[i]->~SparseVector();
    while (slabs != nullptr && slabs->first >= from) {
        Slab* next = slabs->next;
        releaseIndexBlock(slabs, slabs->bytes);
        slabs = next;
    }
}

void SparseMatrix::growIndex(SparseVector**& index, std::size_t oldCount, std::size_t newCount,
                             std::size_t vectorSize, Slab*& slabs)
{
    if (newCount <= oldCount)
        return;
    if (newCount > SIZE_MAX / sizeof(SparseVector*))
        throw std::bad_alloc();
    // On failure the old block stays; a larger block that is kept is harmless.
    index = static_cast<SparseVector**>(m_allocator->realloc(index, newCount * sizeof(SparseVector*)));
    makeVectors(index, oldCount, newCount, vectorSize, slabs);
}

void SparseMatrix::shrinkIndex(SparseVector**& index, std::size_t oldCount, std::size_t newCount,
                               std::size_t vectorSize, Slab*& slabs)
{
    if (newCount < oldCount) {
        destroyVectors(index, newCount, oldCount, slabs);
        try {
            index = static_cast<SparseVector**>(m_allocator->realloc(index, newCount * sizeof(SparseVector*)));
        } catch (const std::bad_alloc&) {
            // The larger block still holds every kept vector.
        }
    }
    const std::size_t kept = newCount < oldCount ? newCount : oldCount;
    for (std::size_t i = 0; i < kept; ++i)
        index[i]->resize(vectorSize); // erases only, allocates nothing
}

// --- Construction, indexes and shape ------------------------------------------------------

SparseMatrix::SparseMatrix(std::size_t rows, std::size_t cols, bool rowIndex, bool colIndex, Allocator* allocator)
    : m_allocator(allocator != nullptr ? allocator : &defaultAllocator), m_canFree(m_allocator->canFree()),
      m_hasRows(false), m_hasCols(false), m_rows(rows), m_cols(cols), m_rowVectors(nullptr), m_colVectors(nullptr), m_rowSlabs(nullptr),
      m_colSlabs(nullptr)
{
    if (rowIndex) {
        m_rowVectors = makeIndex(rows, cols, m_rowSlabs);
        m_hasRows = true;
    }
    if (colIndex) {
        try {
            m_colVectors = makeIndex(cols, rows, m_colSlabs);
        } catch (...) {
            releaseIndex(m_rowVectors, m_rows, m_rowSlabs);
            throw;
        }
        m_hasCols = true;
    }
}

SparseMatrix::SparseMatrix(const SparseMatrix& other)
    : m_allocator(other.m_allocator), m_canFree(other.m_canFree), m_hasRows(false), m_hasCols(false),
      m_rows(other.m_rows), m_cols(other.m_cols), m_rowVectors(nullptr), m_colVectors(nullptr), m_rowSlabs(nullptr),
      m_colSlabs(nullptr)
{
    try {
        if (other.m_hasRows) {
            m_rowVectors = makeIndex(m_rows, m_cols, m_rowSlabs);
            m_hasRows = true;
            for (std::size_t r = 0; r < m_rows; ++r)
                *m_rowVectors[r] = *other.m_rowVectors[r];
        }
        if (other.m_hasCols) {
            m_colVectors = makeIndex(m_cols, m_rows, m_colSlabs);
            m_hasCols = true;
            for (std::size_t c = 0; c < m_cols; ++c)
                *m_colVectors[c] = *other.m_colVectors[c];
        }
    } catch (...) {
        releaseIndex(m_rowVectors, m_rows, m_rowSlabs);
        releaseIndex(m_colVectors, m_cols, m_colSlabs);
        throw;
    }
}

SparseMatrix::~SparseMatrix()
{
    if (!m_canFree)
        return; // everything stays with the allocator
    releaseIndex(m_rowVectors, m_rows, m_rowSlabs);
    releaseIndex(m_colVectors, m_cols, m_colSlabs);
    releaseStore(m_rowStore);
    releaseStore(m_colStore);
}

void SparseMatrix::allocRowData()
{
    Slab* slabs = nullptr;
    SparseVector** index = makeIndex(m_rows, m_cols, slabs);
    releaseIndex(m_rowVectors, m_rows, m_rowSlabs);
    releaseStore(m_rowStore);
    m_rowVectors = index;
    m_rowSlabs = slabs;
}

void SparseMatrix::allocColData()
{
    Slab* slabs = nullptr;
    SparseVector** index = makeIndex(m_cols, m_rows, slabs);
    releaseIndex(m_colVectors, m_cols, m_colSlabs);
    releaseStore(m_colStore);
    m_colVectors = index;
    m_colSlabs = slabs;
}

void SparseMatrix::freeRowData()
{
    releaseIndex(m_rowVectors, m_rows, m_rowSlabs);
    releaseStore(m_rowStore);
    m_rowVectors = nullptr;
    m_hasRows = false;
}

void SparseMatrix::freeColData()
{
    releaseIndex(m_colVectors, m_cols, m_colSlabs);
    releaseStore(m_colStore);
    m_colVectors = nullptr;
    m_hasCols = false;
}

// --- Packed entries -----------------------------------------------------------------

void SparseMatrix::releaseStore(PackedStore& s)
{
    if (s.keys != nullptr)
        releaseIndexBlock(s.keys, s.capacity * (sizeof(std::size_t) + sizeof(double)));
    s = PackedStore();
}

void SparseMatrix::reserveStore(PackedStore& s, std::size_t count)
{
    // Kept when it has room and is not far larger than asked for.
    if (s.capacity >= count && s.capacity / 8 <= count + 1024)
        return;
    const std::size_t entry = sizeof(std::size_t) + sizeof(double);
    if (count == 0 || count > SIZE_MAX / entry)
        throw std::bad_alloc();
    char* p = static_cast<char*>(takeIndexBlock(count * entry));
    releaseStore(s);
    s.keys = reinterpret_cast<std::size_t*>(p);
    s.values = reinterpret_cast<double*>(p + count * sizeof(std::size_t));
    s.capacity = count;
}

void SparseMatrix::growStore(PackedStore& s, std::size_t used, std::size_t count)
{
    std::size_t room = s.capacity <= SIZE_MAX / 2 ? 2 * s.capacity : SIZE_MAX;
    if (room < count)
        room = count;
    const std::size_t entry = sizeof(std::size_t) + sizeof(double);
    if (room > SIZE_MAX / entry)
        room = SIZE_MAX / entry;
    if (room < count)
        throw std::bad_alloc();
    char* p = static_cast<char*>(takeIndexBlock(room * entry));
    std::size_t* keys = reinterpret_cast<std::size_t*>(p);
    double* values = reinterpret_cast<double*>(p + room * sizeof(std::size_t));
    if (used != 0) {
        std::memcpy(keys, s.keys, used * sizeof(std::size_t));
        std::memcpy(values, s.values, used * sizeof(double));
    }
    releaseStore(s);
    s.keys = keys;
    s.values = values;
    s.capacity = room;
}

void SparseMatrix::packColumns(const std::size_t* const* rowKeys, const double* const* rowValues,
                               const std::size_t* rowCount)
{
    // Counted per column, then placed row by row, so that each column takes
    // its rows in ascending order.
    std::vector<std::size_t> fill(m_cols + 1, 0);
    for (std::size_t r = 0; r < m_rows; ++r)
        for (std::size_t e = 0; e < rowCount[r]; ++e)
            ++fill[rowKeys[r][e] + 1];
    for (std::size_t c = 0; c < m_cols; ++c)
        fill[c + 1] += fill[c];
    const std::size_t total = fill[m_cols];
    if (total == 0) {
        for (std::size_t c = 0; c < m_cols; ++c)
            m_colVectors[c]->clearEntries();
        return;
    }
    reserveStore(m_colStore, total);
    std::size_t* ck = m_colStore.keys;
    double* cv = m_colStore.values;
    for (std::size_t r = 0; r < m_rows; ++r)
        for (std::size_t e = 0; e < rowCount[r]; ++e) {
            const std::size_t at = fill[rowKeys[r][e]]++;
            ck[at] = r;
            cv[at] = rowValues[r][e];
        }
    // fill[c] is now where column c + 1 begins.
    for (std::size_t c = 0, begin = 0; c < m_cols; begin = fill[c], ++c) {
        m_colVectors[c]->clearEntries();
        if (fill[c] > begin)
            m_colVectors[c]->setPacked(ck + begin, cv + begin, fill[c] - begin);
    }
}

void SparseMatrix::addRowData()
{
    if (m_hasRows)
        return;
    allocRowData();
    m_hasRows = true;
    if (m_hasCols)
        rebuildRowData();
}

void SparseMatrix::addColData()
{
    if (m_hasCols)
        return;
    allocColData();
    m_hasCols = true;
    if (m_hasRows)
        rebuildColData();
}

void SparseMatrix::rebuildRowData()
{
    if (!m_hasRows || !m_hasCols)
        throwMathError("void davrel::SparseMatrix::rebuildRowData()", "both indexes are needed");
    zeroRows();
    for (std::size_t c = 0; c < m_cols; ++c)
        m_colVectors[c]->visit([this, c](std::size_t r, double v) { m_rowVectors[r]->appendEntry(c, v); });
}

void SparseMatrix::rebuildColData()
{
    if (!m_hasRows || !m_hasCols)
        throwMathError("void davrel::SparseMatrix::rebuildColData()", "both indexes are needed");
    zeroCols();
    for (std::size_t r = 0; r < m_rows; ++r)
        m_rowVectors[r]->visit([this, r](std::size_t c, double v) { m_colVectors[c]->appendEntry(r, v); });
}

void SparseMatrix::resize(std::size_t rows, std::size_t cols)
{
    // Everything that can fail comes first, so that a failure leaves the
    // matrix as it was.
    if (m_hasRows)
        growIndex(m_rowVectors, m_rows, rows, cols, m_rowSlabs);
    if (m_hasCols) {
        try {
            growIndex(m_colVectors, m_cols, cols, rows, m_colSlabs);
        } catch (...) {
            if (m_hasRows && rows > m_rows)
                destroyVectors(m_rowVectors, m_rows, rows, m_rowSlabs);
            throw;
        }
    }
    if (m_hasRows)
        shrinkIndex(m_rowVectors, m_rows, rows, cols, m_rowSlabs);
    if (m_hasCols)
        shrinkIndex(m_colVectors, m_cols, cols, rows, m_colSlabs);
    m_rows = rows;
    m_cols = cols;
}

void SparseMatrix::setTransposeSelf()
{
    std::swap(m_rows, m_cols);
    std::swap(m_hasRows, m_hasCols);
    std::swap(m_rowVectors, m_colVectors);
    std::swap(m_rowSlabs, m_colSlabs);
    std::swap(m_rowStore, m_colStore);
}

void SparseMatrix::zeroRows()
{
    if (m_hasRows)
        for (std::size_t r = 0; r < m_rows; ++r)
            m_rowVectors[r]->setZero();
    releaseStore(m_rowStore);
}

void SparseMatrix::zeroCols()
{
    if (m_hasCols)
        for (std::size_t c = 0; c < m_cols; ++c)
            m_colVectors[c]->setZero();
    releaseStore(m_colStore);
}

void SparseMatrix::setZero()
{
    zeroRows();
    zeroCols();
}

// --- Element access -----------------------------------------------------------------------

void SparseMatrix::unpackAt(std::size_t r, std::size_t c)
{
    // Both before either is written, so that a failure changes nothing.
    if (m_hasRows)
        m_rowVectors[r]->unpack();
    if (m_hasCols)
        m_colVectors[c]->unpack();
}

void SparseMatrix::appendValue(std::size_t r, std::size_t c, double v)
{
    // A vector holding a product's entries becomes a list before either is
    // written.
    if (m_hasRows && m_rowVectors[r]->appendUnpacks())
        m_rowVectors[r]->unpack();
    if (m_hasCols && m_colVectors[c]->appendUnpacks())
        m_colVectors[c]->unpack();
    if (m_hasRows)
        m_rowVectors[r]->appendEntry(c, v);
    if (m_hasCols)
        m_colVectors[c]->appendEntry(r, v);
}

// A product's result replaces every entry: each vector is emptied as it
// takes its new entries (nothing reads the old ones in between), and the
// whole matrix is cleared when the product fails part-way, so that its
// indexes never disagree.
class SparseMatrix::ProductScope
{
public:
    explicit ProductScope(SparseMatrix& m) : m_matrix(m), m_exceptions(std::uncaught_exceptions()) {}
    // For a result without entries.
    void clearAll()
    {
        if (m_matrix.m_hasRows)
            for (std::size_t r = 0; r < m_matrix.m_rows; ++r)
                m_matrix.m_rowVectors[r]->clearEntries();
        if (m_matrix.m_hasCols)
            for (std::size_t c = 0; c < m_matrix.m_cols; ++c)
                m_matrix.m_colVectors[c]->clearEntries();
    }
    ~ProductScope()
    {
        if (std::uncaught_exceptions() > m_exceptions)
            m_matrix.setZero();
    }
    ProductScope(const ProductScope&) = delete;
    ProductScope& operator=(const ProductScope&) = delete;

private:
    SparseMatrix& m_matrix;
    int m_exceptions;
};

// The packed rows of a product whose result keeps no row index: borrowed
// from the allocator while its column index is built from them.
struct SparseMatrix::ScratchStore {
    SparseMatrix& matrix;
    PackedStore store;
    explicit ScratchStore(SparseMatrix& m) : matrix(m) {}
    ~ScratchStore() { matrix.releaseStore(store); }
    ScratchStore(const ScratchStore&) = delete;
    ScratchStore& operator=(const ScratchStore&) = delete;
};

void SparseMatrix::storeAll(std::size_t r, std::size_t c, double v)
{
    unpackAt(r, c);
    if (m_hasRows)
        m_rowVectors[r]->m_list.insertOrAssign(c, v);
    if (m_hasCols)
        m_colVectors[c]->m_list.insertOrAssign(r, v);
}

void SparseMatrix::setValue(std::size_t r, std::size_t c, double v)
{
    storeAll(r, c, v);
}

double SparseMatrix::getValue(std::size_t r, std::size_t c) const
{
    if (m_hasRows)
        return (*static_cast<const SparseVector*>(m_rowVectors[r]))[c];
    if (m_hasCols)
        return (*static_cast<const SparseVector*>(m_colVectors[c]))[r];
    throwMathError("DvReal davrel::SparseMatrix::getValue(DvSize, DvSize) const", "no data!");
}

void SparseMatrix::setIdentity(double s)
{
    setZero();
    const std::size_t n = m_rows < m_cols ? m_rows : m_cols;
    for (std::size_t i = 0; i < n; ++i)
        appendValue(i, i, s);
}

void SparseMatrix::setCol(const DvVector& v, std::size_t c)
{
    for (std::size_t i = 0; i < v.size; ++i)
        storeAll(i, c, v.data[i]);
}

void SparseMatrix::setRow(const DvVector& v, std::size_t r)
{
    for (std::size_t i = 0; i < v.size; ++i)
        storeAll(r, i, v.data[i]);
}

void SparseMatrix::forEach(void* context, void (*fn)(void*, std::size_t, std::size_t, double)) const
{
    if (m_hasRows) {
        for (std::size_t r = 0; r < m_rows; ++r)
            m_rowVectors[r]->visit([context, fn, r](std::size_t c, double v) { fn(context, r, c, v); });
    } else if (m_hasCols) {
        for (std::size_t c = 0; c < m_cols; ++c)
            m_colVectors[c]->visit([context, fn, c](std::size_t r, double v) { fn(context, r, c, v); });
    }
}

// --- Arithmetic ---------------------------------------------------------------------------------

void SparseMatrix::requireCommonIndex(const SparseMatrix& b, const char* signature) const
{
    if (!m_hasRows && !m_hasCols)
        return;
    if ((m_hasRows && b.m_hasRows) || (m_hasCols && b.m_hasCols))
        return;
    throwMathError(signature, kNoCommonIndex);
}

template <class Op>
void SparseMatrix::pairwise(const SparseMatrix& b, Op op)
{
    if (m_hasRows && b.m_hasRows)
        for (std::size_t r = 0; r < m_rows; ++r)
            op(*m_rowVectors[r], *b.m_rowVectors[r]);
    if (m_hasCols && b.m_hasCols)
        for (std::size_t c = 0; c < m_cols; ++c)
            op(*m_colVectors[c], *b.m_colVectors[c]);
    if (m_hasRows && !b.m_hasRows && m_hasCols)
        rebuildRowData();
    if (m_hasCols && !b.m_hasCols && m_hasRows)
        rebuildColData();
}

SparseMatrix& SparseMatrix::operator=(const SparseMatrix& b)
{
    if (this == &b)
        return *this;
    requireCommonIndex(b, "davrel::SparseMatrix& davrel::SparseMatrix::operator=(const davrel::SparseMatrix&)");
    pairwise(b, [](SparseVector& x, const SparseVector& y) { x = y; });
    return *this;
}

SparseMatrix& SparseMatrix::operator=(const DvMatrix& d)
{
    setZero();
    for (std::size_t i = 0; i < m_rows; ++i) {
        const double* row = d.data + i * d.stride;
        for (std::size_t j = 0; j < m_cols; ++j)
            if (row[j] != 0.0)
                appendValue(i, j, row[j]);
    }
    return *this;
}

void SparseMatrix::isSelfAddMat(const SparseMatrix& b)
{
    requireCommonIndex(b, "void davrel::SparseMatrix::isSelfAddMat(const davrel::SparseMatrix&)");
    pairwise(b, [](SparseVector& x, const SparseVector& y) { x.isSelfAddVec(y); });
}

void SparseMatrix::isSelfSubMat(const SparseMatrix& b)
{
    requireCommonIndex(b, "void davrel::SparseMatrix::isSelfSubMat(const davrel::SparseMatrix&)");
    pairwise(b, [](SparseVector& x, const SparseVector& y) { x.isSelfSubVec(y); });
}

void SparseMatrix::setSelfAddScaMulMat(double s, const SparseMatrix& b)
{
    requireCommonIndex(b, "void davrel::SparseMatrix::setSelfAddScaMulMat(double, const davrel::SparseMatrix&)");
    pairwise(b, [s](SparseVector& x, const SparseVector& y) { x.isSelfAddScaMulVec(s, y); });
}

void SparseMatrix::setScaMulMatAddScaMulMat(double sa, const SparseMatrix& a, double sb, const SparseMatrix& b)
{
    static const char kSignature[] = "void davrel::SparseMatrix::setScaMulMatAddScaMulMat(double, const "
                                     "davrel::SparseMatrix&, double, const davrel::SparseMatrix&)";
    if (!m_hasRows && !m_hasCols)
        return;
    const bool alongRows = m_hasRows && a.m_hasRows && b.m_hasRows;
    if (!alongRows && !(m_hasCols && a.m_hasCols && b.m_hasCols))
        throwMathError(kSignature, kNoCommonIndex);
    if (&a == this || &b == this) {
        // This matrix is cleared before the sum is built: use copies.
        const SparseMatrix ca(a);
        const SparseMatrix cb(&b == &a ? ca : b);
        setScaMulMatAddScaMulMat(sa, ca, sb, cb);
        return;
    }
    setZero();
    if (alongRows) {
        for (std::size_t r = 0; r < m_rows; ++r)
            m_rowVectors[r]->setScaMulVecAddScaMulVec(sa, *a.m_rowVectors[r], sb, *b.m_rowVectors[r]);
        if (m_hasCols)
            rebuildColData();
    } else {
        for (std::size_t c = 0; c < m_cols; ++c)
            m_colVectors[c]->setScaMulVecAddScaMulVec(sa, *a.m_colVectors[c], sb, *b.m_colVectors[c]);
        if (m_hasRows)
            rebuildRowData();
    }
}

void SparseMatrix::isSelfMulSca(double s)
{
    if (m_hasRows)
        for (std::size_t r = 0; r < m_rows; ++r)
            m_rowVectors[r]->isSelfMulSca(s);
    if (m_hasCols)
        for (std::size_t c = 0; c < m_cols; ++c)
            m_colVectors[c]->isSelfMulSca(s);
}

void SparseMatrix::isSelfAddVecMulMat(const DvVector& v, const SparseMatrix& m)
{
    if (!m.m_hasRows)
        throwMathError("void davrel::SparseMatrix::isSelfAddVecMulMat(const DvVector&, const davrel::SparseMatrix&)",
                       "the matrix keeps no row index");
    std::vector<double> t(m_cols, 0.0);
    for (std::size_t k = 0; k < m.m_rows; ++k) {
        const double vk = v.data[k];
        m.m_rowVectors[k]->visit([&t, vk](std::size_t j, double x) {
            if (j < t.size())
                t[j] += vk * x;
        });
    }
    if (!m_hasRows && !m_hasCols)
        return;
    for (std::size_t j = 0; j < m_cols; ++j)
        if (t[j] != 0.0)
            storeAll(0, j, getValue(0, j) + t[j]);
}

void SparseMatrix::setMatMulMat(const DvMatrix& a, const SparseMatrix& b)
{
    if (!b.m_hasCols)
        throwMathError("void davrel::SparseMatrix::setMatMulMat(const DvMatrix&, const davrel::SparseMatrix&)",
                       "the right operand keeps no column index");
    if (&b == this) {
        const SparseMatrix cb(b);
        setMatMulMat(a, cb);
        return;
    }
    if (!m_hasRows && !m_hasCols)
        return;
    // Element (i, j) is the sum over column j's entries (k, v), in ascending
    // k and from 0, of a(i, k) * v, stored when not exactly 0. b's columns are
    // read once into flat arrays, and the rows of a are taken in panels,
    // transposed, so that one pass over column j's entries adds each product
    // into the accumulators of a whole panel of rows: every element is still
    // the same sum in the same order. Row i takes the values of every column
    // that b fills at i * filledCount of the rows' value array; a row with no
    // sum of exactly 0 reads its indices from one array of those columns that
    // all such rows share, and any other row keeps only its other sums, with
    // indices of its own. The column index is built from the rows.
    std::vector<std::size_t> start(m_cols + 1, 0);
    std::size_t filledCount = 0;
    for (std::size_t j = 0; j < m_cols; ++j) {
        const std::size_t count = b.m_colVectors[j]->entryCount();
        start[j + 1] = start[j] + count;
        filledCount += count != 0;
    }
    std::vector<std::size_t> key(start[m_cols]);
    std::vector<double> value(start[m_cols]);
    for (std::size_t j = 0, at = 0; j < m_cols; ++j)
        b.m_colVectors[j]->visit([&](std::size_t k, double v) {
            key[at] = k;
            value[at] = v;
            ++at;
        });
    // The panels hold a's columns up to the largest key that b holds (the
    // elements the sums read).
    std::size_t inner = 0;
    for (std::size_t k : key)
        inner = k + 1 > inner ? k + 1 : inner;
    const bool avx = detail::avxKernels();
    std::vector<const std::size_t*> rowKeys(m_rows);
    std::vector<const double*> rowValues(m_rows);
    std::vector<std::size_t> rowCount(m_rows, 0);
    ProductScope scope(*this);
    if (filledCount == 0 || m_rows == 0) {
        scope.clearAll();
        return;
    }
    if (filledCount > SIZE_MAX / m_rows - 1)
        throw std::bad_alloc();
    ScratchStore scratch(*this);
    PackedStore& rs = m_hasRows ? m_rowStore : scratch.store;
    reserveStore(rs, (m_rows + 1) * filledCount);
    // The shared indices behind the rows' places.
    std::size_t* const allKeys = rs.keys + m_rows * filledCount;
    for (std::size_t j = 0, f = 0; j < m_cols; ++j)
        if (start[j] != start[j + 1])
            allKeys[f++] = j;
    // Row i's values are complete: a row with a sum of exactly 0 keeps only
    // the others, with indices of its own.
    const auto finishRow = [&](std::size_t i, bool hasZero) {
        double* values = rs.values + i * filledCount;
        std::size_t count = filledCount;
        const std::size_t* keys = allKeys;
        if (hasZero) {
            std::size_t* own = rs.keys + i * filledCount;
            count = 0;
            for (std::size_t f = 0; f < filledCount; ++f)
                if (values[f] != 0.0) {
                    own[count] = allKeys[f];
                    values[count] = values[f];
                    ++count;
                }
            keys = own;
        }
        rowKeys[i] = keys;
        rowValues[i] = values;
        rowCount[i] = count;
        if (m_hasRows) {
            m_rowVectors[i]->clearEntries();
            if (count != 0)
                m_rowVectors[i]->setPacked(keys, values, count);
        }
    };
    if (start[m_cols] <= 2 * inner) {
        // About one entry of b per row of it or fewer: the transposed panels
        // would cost more than the sums. Eight rows of a at a time walk b by
        // rows instead, every sum in the same order (ascending k).
        std::vector<std::size_t> byRow(inner + 1, 0), slot(start[m_cols]);
        std::vector<double> byRowValue(start[m_cols]);
        for (std::size_t k : key)
            ++byRow[k + 1];
        for (std::size_t k = 0; k < inner; ++k)
            byRow[k + 1] += byRow[k];
        {
            std::vector<std::size_t> fill(byRow.begin(), byRow.end() - 1);
            for (std::size_t j = 0, f = 0; j < m_cols; ++j) {
                if (start[j] == start[j + 1])
                    continue;
                for (std::size_t e = start[j]; e < start[j + 1]; ++e) {
                    const std::size_t to = fill[key[e]]++;
                    slot[to] = f;
                    byRowValue[to] = value[e];
                }
                ++f;
            }
        }
        std::vector<double> acc(8 * filledCount);
        // A last group of fewer rows reads its first row again in the places
        // of the missing ones, and writes those sums aside.
        std::vector<double> aside(m_rows % 8 != 0 ? filledCount : 0);
        for (std::size_t i0 = 0; i0 < m_rows; i0 += 8) {
            const std::size_t rows = m_rows - i0 < 8 ? m_rows - i0 : 8;
            const double* from[8];
            double* to[8];
            for (std::size_t q = 0; q < 8; ++q) {
                from[q] = a.data + (i0 + (q < rows ? q : 0)) * a.stride;
                to[q] = q < rows ? rs.values + (i0 + q) * filledCount : aside.data();
            }
            (avx ? eightRowSumsAvx : eightRowSums)(from, inner, byRow.data(), slot.data(), byRowValue.data(),
                                                   filledCount, acc.data());
            const unsigned zeros = (avx ? eightRowsOutAvx : eightRowsOut)(acc.data(), filledCount, to);
            for (std::size_t q = 0; q < rows; ++q)
                finishRow(i0 + q, (zeros >> q) & 1u);
        }
    } else {
        std::vector<double> panel(inner * kPanel);
        // A panel's sums over a run of columns, column after column (kPanel
        // values each), then written into the panel's rows.
        constexpr std::size_t kRun = 1024;
        std::vector<double> sums((m_cols < kRun ? m_cols : kRun) * kPanel);
        std::vector<std::size_t> filled;
        filled.reserve(m_cols < kRun ? m_cols : kRun);
        for (std::size_t i0 = 0; i0 < m_rows; i0 += kPanel) {
            const std::size_t rows = m_rows - i0 < kPanel ? m_rows - i0 : kPanel;
            // Transposed eight rows at a time: each step fills one cache line of
            // the panel from eight rows read in step (one row at a time wrote
            // every line of the panel eight times over).
            for (std::size_t r0 = 0; r0 < rows; r0 += 8) {
                const std::size_t group = rows - r0 < 8 ? rows - r0 : 8;
                const double* from[8];
                for (std::size_t q = 0; q < group; ++q)
                    from[q] = a.data + (i0 + r0 + q) * a.stride;
                double* to = panel.data() + r0;
                if (group == 8 && avx) {
                    transposeEightAvx(from, inner, to);
                } else if (group == 8) {
                    for (std::size_t k = 0; k < inner; ++k, to += kPanel)
                        for (std::size_t q = 0; q < 8; ++q)
                            to[q] = from[q][k];
                } else {
                    for (std::size_t k = 0; k < inner; ++k, to += kPanel)
                        for (std::size_t q = 0; q < group; ++q)
                            to[q] = from[q][k];
                }
            }
            bool zero[kPanel];
            for (std::size_t r = 0; r < rows; ++r)
                zero[r] = false;
            double* const panelValues = rs.values + i0 * filledCount;
            for (std::size_t j0 = 0, f0 = 0; j0 < m_cols; j0 += kRun) {
                const std::size_t j1 = m_cols - j0 < kRun ? m_cols : j0 + kRun;
                for (std::size_t j = j0; j < j1; ++j) {
                    if (start[j] == start[j + 1])
                        continue;
                    double* acc = sums.data() + (j - j0) * kPanel;
                    if (avx) {
                        panelColumnSumsAvx(panel.data(), key.data() + start[j], value.data() + start[j],
                                           start[j + 1] - start[j], acc);
                        continue;
                    }
                    for (std::size_t r = 0; r < kPanel; ++r)
                        acc[r] = 0.0;
                    for (std::size_t at = start[j]; at < start[j + 1]; ++at) {
                        const double* p = panel.data() + key[at] * kPanel;
                        const double v = value[at];
                        for (std::size_t r = 0; r < kPanel; ++r)
                            acc[r] += p[r] * v;
                    }
                }
                // The run's columns that have sums.
                filled.clear();
                for (std::size_t j = j0; j < j1; ++j)
                    if (start[j] != start[j + 1])
                        filled.push_back(j);
                // Into the rows' places, eight rows at a time, so that the writes
                // follow a few rows rather than a whole panel of them at once.
                for (std::size_t r0 = 0; r0 < rows; r0 += 8) {
                    const std::size_t group = rows - r0 < 8 ? rows - r0 : 8;
                    double* to[8];
                    for (std::size_t q = 0; q < group; ++q)
                        to[q] = panelValues + (r0 + q) * filledCount + f0;
                    bool z[8] = {false, false, false, false, false, false, false, false};
                    for (std::size_t f = 0; f < filled.size(); ++f) {
                        const double* acc = sums.data() + (filled[f] - j0) * kPanel + r0;
                        for (std::size_t q = 0; q < group; ++q) {
                            to[q][f] = acc[q];
                            z[q] |= acc[q] == 0.0;
                        }
                    }
                    for (std::size_t q = 0; q < group; ++q)
                        zero[r0 + q] |= z[q];
                }
                f0 += filled.size();
            }
            for (std::size_t r = 0; r < rows; ++r)
                finishRow(i0 + r, zero[r]);
        }
    }
    if (m_hasCols)
        packColumns(rowKeys.data(), rowValues.data(), rowCount.data());
}

// Element (i, j) of both sparse products is the sum, over the inner indexes k
// stored in both left[i] and column j of the right operand, in ascending k and
// starting from 0, of left[i](k) * right(k, j); it is stored when it is not
// exactly 0. Instead of merging every (i, j) pair, the right operand's rows are
// gathered once from its columns, and each row i adds left[i](k) * right(k, j)
// into an accumulator per column j while k ascends: the same products added in
// the same order, with work only where both entries exist.
void SparseMatrix::productFromColumns(SparseVector* const* left, SparseVector* const* rightCols,
                                      SparseVector* const* rightRows, std::size_t innerCount)
{
    // The right operand by rows: row k holds its (j, value) pairs at
    // column[start[k]] and value[start[k]] .. start[k + 1] - 1, in ascending
    // j. When the right operand keeps its row index, its rows are copied as
    // they are (the same entries and values as its columns hold); else they
    // are gathered from its columns.
    std::vector<std::size_t> start(innerCount + 1, 0);
    std::vector<std::size_t> copiedColumn;
    std::vector<double> copiedValue;
    std::unique_ptr<std::size_t[]> gatheredColumn;
    std::unique_ptr<double[]> gatheredValue;
    const std::size_t* column;
    const double* value;
    if (rightRows != nullptr) {
        copiedColumn.reserve(2 * innerCount);
        copiedValue.reserve(2 * innerCount);
        for (std::size_t k = 0; k < innerCount; ++k) {
            start[k] = copiedColumn.size();
            rightRows[k]->visit([&](std::size_t j, double v) {
                copiedColumn.push_back(j);
                copiedValue.push_back(v);
            });
        }
        start[innerCount] = copiedColumn.size();
        column = copiedColumn.data();
        value = copiedValue.data();
    } else {
        // Lists are walked a few at a time, one node of each in turn, so that the
        // memory reads of one do not wait for those of another.
        constexpr std::size_t kLanes = 8;
        // Its columns are walked once, into flat triples, then sorted by row
        // with a counting sort.
        struct Triple {
            std::size_t key, column;
            double value;
        };
        std::vector<Triple> triples;
        triples.reserve(2 * m_cols);
        for (std::size_t j0 = 0; j0 < m_cols; j0 += kLanes) {
            const std::size_t lanes = m_cols - j0 < kLanes ? m_cols - j0 : kLanes;
            const SparseVector::Node* at[kLanes];
            std::size_t live = 0;
            for (std::size_t l = 0; l < lanes; ++l) {
                const SparseVector& col = *rightCols[j0 + l];
                at[l] = nullptr;
                if (col.packed()) {
                    col.visit([&](std::size_t k, double v) { triples.push_back(Triple{k, j0 + l, v}); });
                } else if ((at[l] = col.m_list.first()) != nullptr) {
                    ++live;
                }
            }
            while (live > 0)
                for (std::size_t l = 0; l < lanes; ++l)
                    if (const SparseVector::Node* n = at[l]) {
                        triples.push_back(Triple{n->key, j0 + l, n->value});
                        if ((at[l] = SparseVector::List::next(n)) == nullptr)
                            --live;
                    }
        }
        for (const Triple& t : triples)
            ++start[t.key + 1];
        for (std::size_t k = 0; k < innerCount; ++k)
            start[k + 1] += start[k];
        // Scratch arrays that are written before they are read are left
        // uninitialised.
        gatheredColumn.reset(new std::size_t[triples.size()]);
        gatheredValue.reset(new double[triples.size()]);
        std::size_t* const column = gatheredColumn.get();
        double* const value = gatheredValue.get();
        {
            std::vector<std::size_t> fill(start.begin(), start.end() - 1);
            for (const Triple& t : triples) {
                const std::size_t to = fill[t.key]++;
                column[to] = t.column;
                value[to] = t.value;
            }
        }
        // Each row in ascending columns (the lanes above take them out of
        // order), so that a row of the result made from one entry of the left
        // operand is that row scaled, in order.
        for (std::size_t k = 0; k < innerCount; ++k)
            for (std::size_t e = start[k] + 1; e < start[k + 1]; ++e)
                for (std::size_t at = e; at > start[k] && column[at - 1] > column[at]; --at) {
                    std::swap(column[at - 1], column[at]);
                    std::swap(value[at - 1], value[at]);
                }
    }
    if (rightRows == nullptr) {
        column = gatheredColumn.get();
        value = gatheredValue.get();
    }
    const std::size_t rightCount = start[innerCount];
    const std::size_t elements = m_cols != 0 && m_rows > SIZE_MAX / m_cols ? SIZE_MAX : m_rows * m_cols;
    const std::unique_ptr<double[]> acc(new double[m_cols]);
    // The columns a row reaches: one bit each, and one summary bit per word
    // of them.
    std::vector<std::uint64_t> seen((m_cols + 63) / 64, 0);
    std::vector<std::uint64_t> summary((seen.size() + 63) / 64, 0);
    const std::unique_ptr<std::size_t[]> order(new std::size_t[m_cols]);
    const std::unique_ptr<std::size_t[]> rowStart(new std::size_t[m_rows]), rowCount(new std::size_t[m_rows]);
    ProductScope scope(*this);
    if (rightCount == 0 || elements == 0) {
        scope.clearAll();
        return;
    }
    // The rows are packed one after the other, into arrays that grow when a
    // row would not fit (a first guess: as many entries as both operands).
    ScratchStore scratch(*this);
    PackedStore& rs = m_hasRows ? m_rowStore : scratch.store;
    const std::size_t guess = rightCount + m_rows;
    if (rs.capacity < guess)
        reserveStore(rs, guess < elements ? guess : elements);
    std::size_t* outKey = rs.keys;
    double* outValue = rs.values;
    std::size_t out = 0;
    for (std::size_t i = 0; i < m_rows; ++i) {
        rowStart[i] = out;
        {
            // No entry, or one: its row of the right operand times it. Each
            // element's sum is then 0 + that one product, which is the
            // product itself (or a zero, not stored either way).
            SparseVector::Reader x(*left[i]);
            if (x.done() || x.key() >= innerCount) {
                rowCount[i] = 0;
                continue;
            }
            const std::size_t k = x.key();
            const double v = x.value();
            x.advance();
            if (x.done() || x.key() >= innerCount) {
                if (out + (start[k + 1] - start[k]) > rs.capacity) {
                    growStore(rs, out, out + (start[k + 1] - start[k]));
                    outKey = rs.keys;
                    outValue = rs.values;
                }
                for (std::size_t at = start[k]; at < start[k + 1]; ++at) {
                    const double p = v * value[at];
                    outKey[out] = column[at];
                    outValue[out] = p;
                    out += p != 0.0;
                }
                rowCount[i] = out - rowStart[i];
                continue;
            }
        }
        std::size_t reached = 0;
        left[i]->visit([&](std::size_t k, double x) {
            if (k >= innerCount)
                return; // the right operand has nothing there
            for (std::size_t at = start[k]; at < start[k + 1]; ++at) {
                const std::size_t j = column[at];
                const std::size_t w = j >> 6;
                const std::uint64_t bit = std::uint64_t(1) << (j & 63);
                if ((seen[w] & bit) == 0) {
                    seen[w] |= bit;
                    summary[w >> 6] |= std::uint64_t(1) << (w & 63);
                    acc[j] = 0.0;
                    order[reached++] = j;
                }
                acc[j] += x * value[at];
            }
        });
        if (out + reached > rs.capacity) {
            growStore(rs, out, out + reached);
            outKey = rs.keys;
            outValue = rs.values;
        }
        // The reached columns in ascending order: read off the bit map
        // through its summary when that has no more words than there are
        // columns to find (a comparison sort of a handful of random
        // columns mispredicts about every other branch), else sorted.
        const auto emit = [&](std::size_t j) {
            const double x = acc[j];
            outKey[out] = j;
            outValue[out] = x;
            out += x != 0.0;
        };
        if (reached == 0) {
        } else if (summary.size() <= reached) {
            for (std::size_t sw = 0; sw < summary.size(); ++sw) {
                std::uint64_t words = summary[sw];
                summary[sw] = 0;
                while (words != 0) {
                    const std::size_t w = sw * 64 + static_cast<std::size_t>(__builtin_ctzll(words));
                    words &= words - 1;
                    std::uint64_t bits = seen[w];
                    seen[w] = 0;
                    while (bits != 0) {
                        emit(w * 64 + static_cast<std::size_t>(__builtin_ctzll(bits)));
                        bits &= bits - 1;
                    }
                }
            }
        } else {
            std::sort(order.get(), order.get() + reached);
            for (std::size_t at = 0; at < reached; ++at) {
                const std::size_t j = order[at];
                seen[j >> 6] = 0;
                summary[j >> 12] = 0;
                emit(j);
            }
        }
        rowCount[i] = out - rowStart[i];
    }
    // The arrays no longer move.
    const std::unique_ptr<const std::size_t*[]> rowKeys(new const std::size_t*[m_hasCols ? m_rows : 0]);
    const std::unique_ptr<const double*[]> rowValues(new const double*[m_hasCols ? m_rows : 0]);
    for (std::size_t i = 0; i < m_rows; ++i) {
        if (m_hasRows) {
            m_rowVectors[i]->clearEntries();
            if (rowCount[i] != 0)
                m_rowVectors[i]->setPacked(rs.keys + rowStart[i], rs.values + rowStart[i], rowCount[i]);
        }
        if (m_hasCols) {
            rowKeys[i] = rs.keys + rowStart[i];
            rowValues[i] = rs.values + rowStart[i];
        }
    }
    if (m_hasCols)
        packColumns(rowKeys.get(), rowValues.get(), rowCount.get());
}

void SparseMatrix::setMatMulMat(const SparseMatrix& a, const SparseMatrix& b)
{
    if (!a.m_hasRows || !b.m_hasCols)
        throwMathError("void davrel::SparseMatrix::setMatMulMat(const davrel::SparseMatrix&, const "
                       "davrel::SparseMatrix&)",
                       "needs the left operand's row index and the right operand's column index");
    if (&a == this || &b == this) {
        const SparseMatrix ca(a);
        const SparseMatrix cb(&b == &a ? ca : b);
        setMatMulMat(ca, cb);
        return;
    }
    if (!m_hasRows && !m_hasCols)
        return;
    productFromColumns(a.m_rowVectors, b.m_colVectors, b.m_hasRows ? b.m_rowVectors : nullptr, b.m_rows);
}

void SparseMatrix::setTransMatMulMat(const SparseMatrix& a, const SparseMatrix& b)
{
    if (!a.m_hasCols || !b.m_hasCols)
        throwMathError("void davrel::SparseMatrix::setTransMatMulMat(const davrel::SparseMatrix&, const "
                       "davrel::SparseMatrix&)",
                       "needs the column indexes of both operands");
    if (&a == this || &b == this) {
        const SparseMatrix ca(a);
        const SparseMatrix cb(&b == &a ? ca : b);
        setTransMatMulMat(ca, cb);
        return;
    }
    if (!m_hasRows && !m_hasCols)
        return;
    productFromColumns(a.m_colVectors, b.m_colVectors, b.m_hasRows ? b.m_rowVectors : nullptr, b.m_rows);
}

// --- Blocks -------------------------------------------------------------------------------------------

void SparseMatrix::setSub_zero(std::size_t r0, std::size_t c0, std::size_t nr, std::size_t nc)
{
    if (nr == 0 || nc == 0)
        return;
    if (m_hasRows)
        for (std::size_t r = r0; r < r0 + nr; ++r)
            m_rowVectors[r]->setSub_zero(c0, nc);
    if (m_hasCols)
        for (std::size_t c = c0; c < c0 + nc; ++c)
            m_colVectors[c]->setSub_zero(r0, nr);
}

void SparseMatrix::setSub_mat(const Matrix& m, std::size_t dr, std::size_t dc, std::size_t nr, std::size_t nc,
                              std::size_t sr, std::size_t sc)
{
    if (nr == kAll)
        nr = m.rows;
    if (nc == kAll)
        nc = m.cols;
    setSub_zero(dr, dc, nr, nc);
    for (std::size_t i = 0; i < nr; ++i) {
        const double* row = m.data + (sr + i) * m.stride + sc;
        for (std::size_t j = 0; j < nc; ++j)
            if (row[j] != 0.0)
                storeAll(dr + i, dc + j, row[j]);
    }
}

void SparseMatrix::setSub_mat(const SparseMatrix& s, std::size_t dr, std::size_t dc, std::size_t nr, std::size_t nc,
                              std::size_t sr, std::size_t sc)
{
    // Checked before this matrix's block is erased.
    if (!s.m_hasRows && !s.m_hasCols)
        throwMathError("void davrel::SparseMatrix::setSub_mat(const davrel::SparseMatrix&, DvSize, DvSize, DvSize, "
                       "DvSize, DvSize, DvSize)",
                       "source has no data");
    if (&s == this) {
        // The target block is erased before the source is read.
        const SparseMatrix copy(s);
        setSub_mat(copy, dr, dc, nr, nc, sr, sc);
        return;
    }
    if (nr == kAll)
        nr = s.m_rows;
    if (nc == kAll)
        nc = s.m_cols;
    // Whole rows are copied vector by vector only when the widths agree: a
    // wider source row would bring columns this matrix does not have.
    if (dc == 0 && sc == 0 && nc == m_cols && s.m_cols == m_cols && m_hasRows && s.m_hasRows) {
        for (std::size_t i = 0; i < nr; ++i)
            *m_rowVectors[dr + i] = *s.m_rowVectors[sr + i];
        if (m_hasCols)
            rebuildColData();
        return;
    }
    setSub_zero(dr, dc, nr, nc);
    if (nr == 0 || nc == 0)
        return;
    if (s.m_hasRows) {
        for (std::size_t r = sr; r < sr + nr; ++r)
            s.m_rowVectors[r]->visitRange(
                sc, nc, [this, r, sr, sc, dr, dc](std::size_t c, double v) {
                    storeAll(dr + (r - sr), dc + (c - sc), v);
                });
    } else {
        for (std::size_t c = sc; c < sc + nc; ++c)
            s.m_colVectors[c]->visitRange(
                sr, nr, [this, c, sr, sc, dr, dc](std::size_t r, double v) {
                    storeAll(dr + (r - sr), dc + (c - sc), v);
                });
    }
}

void SparseMatrix::getDenseColVector(Vector& v, std::size_t firstRow, std::size_t c, std::size_t count,
                                     std::size_t dstStart) const
{
    if (m_hasCols) {
        m_colVectors[c]->getSubVector(v, dstStart, count, firstRow);
    } else if (m_hasRows) {
        for (std::size_t i = 0; i < count; ++i)
            v[dstStart + i] = (*static_cast<const SparseVector*>(m_rowVectors[firstRow + i]))[c];
    } else {
        throwMathError("void davrel::SparseMatrix::getDenseColVector(davrel::Vector&, DvSize, DvSize, DvSize, "
                       "DvSize) const",
                       "index out of range");
    }
}

void SparseMatrix::getDenseRowVector(Vector& v, std::size_t r, std::size_t firstCol, std::size_t count,
                                     std::size_t dstStart) const
{
    if (m_hasRows) {
        m_rowVectors[r]->getSubVector(v, dstStart, count, firstCol);
    } else if (m_hasCols) {
        for (std::size_t i = 0; i < count; ++i)
            v[dstStart + i] = (*static_cast<const SparseVector*>(m_colVectors[firstCol + i]))[r];
    } else {
        throwMathError("void davrel::SparseMatrix::getDenseRowVector(davrel::Vector&, DvSize, DvSize, DvSize, "
                       "DvSize) const",
                       "index out of range");
    }
}

void SparseMatrix::getDenseSubMatrix(Matrix& d, std::size_t firstRow, std::size_t firstCol, std::size_t nr,
                                     std::size_t nc, std::size_t dr, std::size_t dc) const
{
    d.setSub_zero(dr, dc, nr, nc);
    if (!m_hasRows && !m_hasCols)
        throwMathError("void davrel::SparseMatrix::getDenseSubMatrix(davrel::Matrix&, DvSize, DvSize, DvSize, "
                       "DvSize, DvSize, DvSize) const",
                       "index out of range");
    if (nr == 0 || nc == 0)
        return;
    if (m_hasRows) {
        for (std::size_t r = firstRow; r < firstRow + nr; ++r)
            m_rowVectors[r]->visitRange(firstCol, nc, [&](std::size_t c, double v) {
                d(dr + (r - firstRow), dc + (c - firstCol)) = v;
            });
    } else {
        for (std::size_t c = firstCol; c < firstCol + nc; ++c)
            m_colVectors[c]->visitRange(firstRow, nr, [&](std::size_t r, double v) {
                d(dr + (r - firstRow), dc + (c - firstCol)) = v;
            });
    }
}

// --- The dense matrix's block copy out of a sparse matrix -----------------------------------------------

void Matrix::setSub_mat(const SparseMatrix& s, DvSize row, DvSize col, DvSize rows, DvSize cols, DvSize srcRow,
                        DvSize srcCol)
{
    s.getDenseSubMatrix(*this, srcRow, srcCol, rows, cols, row, col);
}

} // namespace davrel
