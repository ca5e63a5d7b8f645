#include "sparsematrix.h"

#include <immintrin.h>

#include <algorithm>
#include <cstdint>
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

} // namespace

// --- Index arrays -------------------------------------------------------------------

void SparseMatrix::release(void* p)
{
    if (m_canFree)
        m_allocator->free(p);
}

struct SparseMatrix::Slab {
    Slab* next;
    std::size_t first; // the index position of its first vector
};

void SparseMatrix::makeVectors(SparseVector** index, std::size_t from, std::size_t to, std::size_t vectorSize,
                               Slab*& slabs)
{
    if (from >= to)
        return;
    const std::size_t count = to - from;
    constexpr std::size_t kHeader = (sizeof(Slab) + alignof(SparseVector) - 1) / alignof(SparseVector) *
                                    alignof(SparseVector);
    if (count > (SIZE_MAX - kHeader) / sizeof(SparseVector))
        throw std::bad_alloc();
    char* p = static_cast<char*>(m_allocator->malloc(kHeader + count * sizeof(SparseVector)));
    SparseVector* vectors = reinterpret_cast<SparseVector*>(p + kHeader);
    std::size_t made = 0;
    try {
        for (; made < count; ++made)
            index[from + made] = new (vectors + made) SparseVector(vectorSize, m_allocator);
    } catch (...) {
        for (std::size_t i = 0; i < made; ++i)
            vectors[i].~SparseVector();
        release(p);
        throw;
    }
    Slab* slab = reinterpret_cast<Slab*>(p);
    slab->next = slabs;
    slab->first = from;
    slabs = slab;
}

SparseVector** SparseMatrix::makeIndex(std::size_t count, std::size_t vectorSize, Slab*& slabs)
{
    if (count > SIZE_MAX / sizeof(SparseVector*))
        throw std::bad_alloc();
    SparseVector** index = static_cast<SparseVector**>(m_allocator->malloc(count * sizeof(SparseVector*)));
    try {
        makeVectors(index, 0, count, vectorSize, slabs);
    } catch (...) {
        release(index);
        throw;
    }
    return index;
}

void SparseMatrix::releaseIndex(SparseVector** index, std::size_t count, Slab*& slabs)
{
    if (index == nullptr)
        return;
    destroyVectors(index, 0, count, slabs);
    release(index);
}

void SparseMatrix::destroyVectors(SparseVector** index, std::size_t from, std::size_t to, Slab*& slabs)
{
    for (std::size_t i = from; i < to; ++i)
        index[i]->~SparseVector();
    while (slabs != nullptr && slabs->first >= from) {
        Slab* next = slabs->next;
        release(slabs);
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
}

void SparseMatrix::allocRowData()
{
    Slab* slabs = nullptr;
    SparseVector** index = makeIndex(m_rows, m_cols, slabs);
    releaseIndex(m_rowVectors, m_rows, m_rowSlabs);
    m_rowVectors = index;
    m_rowSlabs = slabs;
}

void SparseMatrix::allocColData()
{
    Slab* slabs = nullptr;
    SparseVector** index = makeIndex(m_cols, m_rows, slabs);
    releaseIndex(m_colVectors, m_cols, m_colSlabs);
    m_colVectors = index;
    m_colSlabs = slabs;
}

void SparseMatrix::freeRowData()
{
    releaseIndex(m_rowVectors, m_rows, m_rowSlabs);
    m_rowVectors = nullptr;
    m_hasRows = false;
}

void SparseMatrix::freeColData()
{
    releaseIndex(m_colVectors, m_cols, m_colSlabs);
    m_colVectors = nullptr;
    m_hasCols = false;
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
    for (std::size_t r = 0; r < m_rows; ++r)
        m_rowVectors[r]->setZero();
    for (std::size_t c = 0; c < m_cols; ++c)
        for (const SparseVector::Node* n = m_colVectors[c]->m_list.first(); n != nullptr;
             n = SparseVector::List::next(n))
            m_rowVectors[n->key]->appendEntry(c, n->value);
}

void SparseMatrix::rebuildColData()
{
    if (!m_hasRows || !m_hasCols)
        throwMathError("void davrel::SparseMatrix::rebuildColData()", "both indexes are needed");
    for (std::size_t c = 0; c < m_cols; ++c)
        m_colVectors[c]->setZero();
    for (std::size_t r = 0; r < m_rows; ++r)
        for (const SparseVector::Node* n = m_rowVectors[r]->m_list.first(); n != nullptr;
             n = SparseVector::List::next(n))
            m_colVectors[n->key]->appendEntry(r, n->value);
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
}

void SparseMatrix::zeroRows()
{
    if (m_hasRows)
        for (std::size_t r = 0; r < m_rows; ++r)
            m_rowVectors[r]->setZero();
}

void SparseMatrix::zeroCols()
{
    if (m_hasCols)
        for (std::size_t c = 0; c < m_cols; ++c)
            m_colVectors[c]->setZero();
}

void SparseMatrix::setZero()
{
    zeroRows();
    zeroCols();
}

// --- Element access -----------------------------------------------------------------------

void SparseMatrix::appendValue(std::size_t r, std::size_t c, double v)
{
    if (m_hasRows)
        m_rowVectors[r]->appendEntry(c, v);
    if (m_hasCols)
        m_colVectors[c]->appendEntry(r, v);
}

inline void SparseMatrix::rewriteValue(std::size_t r, std::size_t c, double v)
{
    if (m_hasRows)
        m_rowVectors[r]->rewriteEntry(c, v);
    if (m_hasCols)
        m_colVectors[c]->rewriteEntry(r, v);
}

class SparseMatrix::RewriteScope
{
public:
    explicit RewriteScope(SparseMatrix& m) : m_matrix(m), m_exceptions(std::uncaught_exceptions())
    {
        if (m.m_hasCols)
            for (std::size_t c = 0; c < m.m_cols; ++c)
                m.m_colVectors[c]->beginRewrite();
    }
    ~RewriteScope()
    {
        if (std::uncaught_exceptions() > m_exceptions) {
            m_matrix.setZero();
            return;
        }
        if (m_matrix.m_hasCols)
            for (std::size_t c = 0; c < m_matrix.m_cols; ++c)
                m_matrix.m_colVectors[c]->finishRewrite();
    }
    RewriteScope(const RewriteScope&) = delete;
    RewriteScope& operator=(const RewriteScope&) = delete;

    // Rows [from, to) take their new entries next, and then are complete.
    void beginRows(std::size_t from, std::size_t to)
    {
        if (m_matrix.m_hasRows)
            for (std::size_t r = from; r < to; ++r)
                m_matrix.m_rowVectors[r]->beginRewrite();
    }
    void finishRows(std::size_t from, std::size_t to)
    {
        if (m_matrix.m_hasRows)
            for (std::size_t r = from; r < to; ++r)
                m_matrix.m_rowVectors[r]->finishRewrite();
    }

private:
    SparseMatrix& m_matrix;
    int m_exceptions;
};

void SparseMatrix::storeAll(std::size_t r, std::size_t c, double v)
{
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
            for (const SparseVector::Node* n = m_rowVectors[r]->m_list.first(); n != nullptr;
                 n = SparseVector::List::next(n))
                fn(context, r, n->key, n->value);
    } else if (m_hasCols) {
        for (std::size_t c = 0; c < m_cols; ++c)
            for (const SparseVector::Node* n = m_colVectors[c]->m_list.first(); n != nullptr;
                 n = SparseVector::List::next(n))
                fn(context, n->key, c, n->value);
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
        for (const SparseVector::Node* n = m.m_rowVectors[k]->m_list.first(); n != nullptr;
             n = SparseVector::List::next(n))
            if (n->key < t.size())
                t[n->key] += vk * n->value;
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
    // the same sum in the same order. The appends go row by row in ascending
    // column order, and column by column in ascending row order.
    std::vector<std::size_t> start(m_cols + 1, 0);
    for (std::size_t j = 0; j < m_cols; ++j) {
        std::size_t count = 0;
        for (const SparseVector::Node* n = b.m_colVectors[j]->m_list.first(); n != nullptr;
             n = SparseVector::List::next(n))
            ++count;
        start[j + 1] = start[j] + count;
    }
    std::vector<std::size_t> key(start[m_cols]);
    std::vector<double> value(start[m_cols]);
    for (std::size_t j = 0, at = 0; j < m_cols; ++j)
        for (const SparseVector::Node* n = b.m_colVectors[j]->m_list.first(); n != nullptr;
             n = SparseVector::List::next(n), ++at) {
            key[at] = n->key;
            value[at] = n->value;
        }
    // The panels hold a's columns up to the largest key that b holds (the
    // elements the sums read).
    std::size_t inner = 0;
    for (std::size_t k : key)
        inner = k + 1 > inner ? k + 1 : inner;
    std::vector<double> panel(inner * kPanel);
    const bool avx = detail::avxKernels();
    // A panel's sums over a run of columns, column after column (kPanel
    // values each); they go into the lists eight rows at a time, so that the
    // writes follow a few lists through their nodes rather than a whole panel
    // of them at once.
    constexpr std::size_t kRun = 1024;
    std::vector<double> sums((m_cols < kRun ? m_cols : kRun) * kPanel);
    std::vector<std::size_t> filled;
    filled.reserve(m_cols < kRun ? m_cols : kRun);
    RewriteScope rewrite(*this);
    for (std::size_t i0 = 0; i0 < m_rows; i0 += kPanel) {
        const std::size_t rows = m_rows - i0 < kPanel ? m_rows - i0 : kPanel;
        rewrite.beginRows(i0, i0 + rows);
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
        for (std::size_t j0 = 0; j0 < m_cols; j0 += kRun) {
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
            // Each row takes its columns in ascending order, each column its
            // rows.
            for (std::size_t r0 = 0; r0 < rows; r0 += 8) {
                const std::size_t group = rows - r0 < 8 ? rows - r0 : 8;
                // Without a column index, a row that has no nodes left to
                // rewrite takes the run's new entries behind its last node in
                // one go, into one block; the others are rewritten eight rows
                // at a time.
                bool appended[8] = {false, false, false, false, false, false, false, false};
                bool rewritten = true;
                if (!m_hasCols) {
                    rewritten = false;
                    for (std::size_t q = 0; q < group; ++q) {
                        SparseVector& row = *m_rowVectors[i0 + r0 + q];
                        if (row.rewritesExisting()) {
                            rewritten = true;
                            continue;
                        }
                        const double* acc = sums.data() + r0 + q;
                        std::size_t count = 0;
                        for (std::size_t j : filled)
                            count += acc[(j - j0) * kPanel] != 0.0;
                        row.reserveEntries(count);
                        std::size_t f = 0;
                        row.appendEntries([&](std::size_t& k, double& v) {
                            for (; f < filled.size(); ++f) {
                                const double x = acc[(filled[f] - j0) * kPanel];
                                if (x != 0.0) {
                                    k = filled[f++];
                                    v = x;
                                    return true;
                                }
                            }
                            return false;
                        });
                        appended[q] = true;
                    }
                }
                if (!rewritten)
                    continue;
                for (std::size_t j : filled) {
                    const double* acc = sums.data() + (j - j0) * kPanel + r0;
                    for (std::size_t q = 0; q < group; ++q)
                        if (!appended[q] && acc[q] != 0.0)
                            rewriteValue(i0 + r0 + q, j, acc[q]);
                }
            }
        }
        rewrite.finishRows(i0, i0 + rows);
    }
}

// Element (i, j) of both sparse products is the sum, over the inner indexes k
// stored in both left[i] and column j of the right operand, in ascending k and
// starting from 0, of left[i](k) * right(k, j); it is stored when it is not
// exactly 0. Instead of merging every (i, j) pair, the right operand's rows are
// gathered once from its columns, and each row i adds left[i](k) * right(k, j)
// into an accumulator per column j while k ascends: the same products added in
// the same order, with work only where both entries exist.
void SparseMatrix::productFromColumns(SparseVector* const* left, SparseVector* const* rightCols,
                                      std::size_t innerCount)
{
    // Lists are walked a few at a time, one node of each in turn, so that the
    // memory reads of one do not wait for those of another.
    constexpr std::size_t kLanes = 8;
    // The right operand by rows: row k holds its (j, value) pairs (in any
    // order of j: each sum takes one product per k). Its columns are walked
    // once, into flat triples, then sorted by row with a counting sort.
    std::vector<std::size_t> keyOf, columnOf;
    std::vector<double> valueOf;
    for (std::size_t j0 = 0; j0 < m_cols; j0 += kLanes) {
        const std::size_t lanes = m_cols - j0 < kLanes ? m_cols - j0 : kLanes;
        const SparseVector::Node* at[kLanes];
        std::size_t live = 0;
        for (std::size_t l = 0; l < lanes; ++l)
            if ((at[l] = rightCols[j0 + l]->m_list.first()) != nullptr)
                ++live;
        while (live > 0)
            for (std::size_t l = 0; l < lanes; ++l)
                if (const SparseVector::Node* n = at[l]) {
                    keyOf.push_back(n->key);
                    columnOf.push_back(j0 + l);
                    valueOf.push_back(n->value);
                    if ((at[l] = SparseVector::List::next(n)) == nullptr)
                        --live;
                }
    }
    std::vector<std::size_t> start(innerCount + 1, 0);
    for (std::size_t k : keyOf)
        ++start[k + 1];
    for (std::size_t k = 0; k < innerCount; ++k)
        start[k + 1] += start[k];
    std::vector<std::size_t> column(keyOf.size());
    std::vector<double> value(keyOf.size());
    {
        std::vector<std::size_t> fill(start.begin(), start.end() - 1);
        for (std::size_t e = 0; e < keyOf.size(); ++e) {
            const std::size_t to = fill[keyOf[e]]++;
            column[to] = columnOf[e];
            value[to] = valueOf[e];
        }
    }
    std::vector<double> acc(m_cols, 0.0);
    // The columns a row reaches: one bit each, and one summary bit per word
    // of them.
    std::vector<std::uint64_t> seen((m_cols + 63) / 64, 0);
    std::vector<std::uint64_t> summary((seen.size() + 63) / 64, 0);
    std::vector<std::size_t> order(m_cols);
    // The results of a batch of rows, in ascending columns, row after row.
    std::vector<std::size_t> outColumn;
    std::vector<double> outValue;
    std::size_t outStart[kLanes + 1];
    RewriteScope rewrite(*this);
    for (std::size_t i0 = 0; i0 < m_rows; i0 += kLanes) {
        const std::size_t rows = m_rows - i0 < kLanes ? m_rows - i0 : kLanes;
        outColumn.clear();
        outValue.clear();
        for (std::size_t r = 0; r < rows; ++r) {
            outStart[r] = outColumn.size();
            std::size_t reached = 0;
            for (const SparseVector::Node* x = left[i0 + r]->m_list.first(); x != nullptr;
                 x = SparseVector::List::next(x)) {
                const std::size_t k = x->key;
                if (k >= innerCount)
                    break; // the right operand has nothing there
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
                    acc[j] += x->value * value[at];
                }
            }
            // The reached columns in ascending order: read off the bit map
            // through its summary when that has no more words than there are
            // columns to find (a comparison sort of a handful of random
            // columns mispredicts about every other branch), else sorted.
            const auto emit = [&](std::size_t j) {
                if (acc[j] != 0.0) {
                    outColumn.push_back(j);
                    outValue.push_back(acc[j]);
                }
            };
            if (summary.size() <= reached) {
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
                std::sort(order.begin(), order.begin() + std::ptrdiff_t(reached));
                for (std::size_t at = 0; at < reached; ++at) {
                    const std::size_t j = order[at];
                    seen[j >> 6] = 0;
                    summary[j >> 12] = 0;
                    emit(j);
                }
            }
        }
        outStart[rows] = outColumn.size();
        // Into the rows' lists, one entry of each row in turn; the column
        // lists take the rows in ascending order.
        rewrite.beginRows(i0, i0 + rows);
        if (m_hasRows) {
            // A row whose list has no nodes left to rewrite takes one block
            // for all its new ones.
            // Such a row's entries all go behind its last node, in one run;
            // the others are rewritten one entry of each row in turn.
            std::size_t at[kLanes];
            std::size_t live = 0;
            for (std::size_t r = 0; r < rows; ++r) {
                SparseVector& row = *m_rowVectors[i0 + r];
                const std::size_t end = outStart[r + 1];
                if (!row.rewritesExisting()) {
                    row.reserveEntries(end - outStart[r]);
                    std::size_t e = outStart[r];
                    row.appendEntries([&](std::size_t& k, double& v) {
                        if (e == end)
                            return false;
                        k = outColumn[e];
                        v = outValue[e];
                        ++e;
                        return true;
                    });
                    at[r] = end;
                } else if ((at[r] = outStart[r]) < end) {
                    ++live;
                }
            }
            while (live > 0)
                for (std::size_t r = 0; r < rows; ++r)
                    if (at[r] < outStart[r + 1]) {
                        m_rowVectors[i0 + r]->rewriteEntry(outColumn[at[r]], outValue[at[r]]);
                        if (++at[r] == outStart[r + 1])
                            --live;
                    }
        }
        rewrite.finishRows(i0, i0 + rows);
        if (m_hasCols)
            for (std::size_t r = 0; r < rows; ++r)
                for (std::size_t at = outStart[r]; at < outStart[r + 1]; ++at)
                    m_colVectors[outColumn[at]]->rewriteEntry(i0 + r, outValue[at]);
    }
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
    productFromColumns(a.m_rowVectors, b.m_colVectors, b.m_rows);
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
    productFromColumns(a.m_colVectors, b.m_colVectors, b.m_rows);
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
            for (const SparseVector::Node* n = s.m_rowVectors[r]->m_list.lowerBound(sc);
                 n != nullptr && n->key - sc < nc; n = SparseVector::List::next(n))
                storeAll(dr + (r - sr), dc + (n->key - sc), n->value);
    } else {
        for (std::size_t c = sc; c < sc + nc; ++c)
            for (const SparseVector::Node* n = s.m_colVectors[c]->m_list.lowerBound(sr);
                 n != nullptr && n->key - sr < nr; n = SparseVector::List::next(n))
                storeAll(dr + (n->key - sr), dc + (c - sc), n->value);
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
            for (const SparseVector::Node* n = m_rowVectors[r]->m_list.lowerBound(firstCol);
                 n != nullptr && n->key - firstCol < nc; n = SparseVector::List::next(n))
                d(dr + (r - firstRow), dc + (n->key - firstCol)) = n->value;
    } else {
        for (std::size_t c = firstCol; c < firstCol + nc; ++c)
            for (const SparseVector::Node* n = m_colVectors[c]->m_list.lowerBound(firstRow);
                 n != nullptr && n->key - firstRow < nr; n = SparseVector::List::next(n))
                d(dr + (n->key - firstRow), dc + (c - firstCol)) = n->value;
    }
}

// --- The dense matrix's block copy out of a sparse matrix -----------------------------------------------

void Matrix::setSub_mat(const SparseMatrix& s, DvSize row, DvSize col, DvSize rows, DvSize cols, DvSize srcRow,
                        DvSize srcCol)
{
    s.getDenseSubMatrix(*this, srcRow, srcCol, rows, cols, row, col);
}

} // namespace davrel
