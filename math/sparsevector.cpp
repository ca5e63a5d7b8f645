#include "sparsevector.h"

#include <cmath>
#include <vector>

#include "davrel_vector.h"
#include "dvexception.h"
#include "sparsematrix.h"

namespace davrel {

// --- Level generator ------------------------------------------------------------
// A 64-bit linear congruential generator whose top 31 bits stand in for one
// rand() result; each result shifted right by 12 supplies nine draws of two
// bits, so a level rises with probability 1/4 as with the C library's rand().
// Every thread has a generator of its own, started from the same state: the
// levels only shape the lists' links, never their keys or values, and a
// thread's sparse objects never wait on another's.

int SkipListLevels::nextRandom()
{
    s_state.state = s_state.state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<int>(s_state.state >> 33);
}

int SkipListLevels::rand4()
{
    int bits;
    if (s_state.bitCount > 1) {
        bits = s_state.randomBits & 3;
        s_state.randomBits >>= 2;
        s_state.bitCount -= 2;
    } else {
        const int r = nextRandom() >> 12;
        bits = r & 3;
        s_state.randomBits = r >> 2;
        s_state.bitCount = 16;
    }
    return bits;
}

int SkipListLevels::levelFromNewDraws(int cap)
{
    // All nine draws of a new step when none is held; then as level(), or
    // draw by draw when the draws at hand are all 0.
    if (s_state.bitCount < 2) {
        s_state.randomBits = nextRandom() >> 12;
        s_state.bitCount = 18;
        const unsigned held = static_cast<unsigned>(s_state.randomBits) & ((1u << 18) - 1u);
        if (held != 0)
            return level(cap);
    }
    int drawn = 0;
    while (drawn < cap && rand4() == 0)
        ++drawn;
    if (drawn == cap)
        rand4(); // the draw at the cap, whatever it is
    return drawn;
}

void SkipListLevels::seed(std::uint32_t seed)
{
    s_state.state = 0x853c49e6748fea9bULL ^ (static_cast<std::uint64_t>(seed) * 0x9e3779b97f4a7c15ULL);
    s_state.bitCount = 0;
    s_state.randomBits = 0;
}

// --- Construction and assignment ------------------------------------------------

std::uint16_t SparseVector::levelsForSize(std::size_t n)
{
    if (n <= 1)
        return 1;
    std::uint16_t k = 1;
    // 4^k >= n  <=>  k >= log4(n); compare against (n - 1) >> 2k to stay exact.
    while (k < 32 && ((n - 1) >> (2 * k)) != 0)
        ++k;
    return static_cast<std::uint16_t>(1 + k);
}

SparseVector::SparseVector(std::size_t size, Allocator* allocator)
    : m_size(size), m_allocator(allocator != nullptr ? allocator : &defaultAllocator),
      m_list(levelsForSize(size), m_allocator)
{
}

SparseVector::SparseVector(const SparseVector& other)
    : m_size(other.m_size), m_allocator(other.m_allocator), m_list(levelsForSize(other.m_size), m_allocator)
{
    for (const Node* n = other.m_list.first(); n != nullptr; n = List::next(n))
        m_list.append(n->key, n->value);
}

SparseVector& SparseVector::operator=(const SparseVector& other)
{
    if (this == &other)
        return *this;
    m_list.clear();
    for (const Node* n = other.m_list.first(); n != nullptr; n = List::next(n))
        m_list.append(n->key, n->value);
    m_size = other.m_size;
    return *this;
}

SparseVector& SparseVector::operator=(const DvVector& v)
{
    m_list.clear();
    m_size = v.size;
    for (DvSize i = 0; i < v.size; ++i) {
        const double x = v.data[i];
        if (x != 0.0)
            m_list.append(i, x);
    }
    return *this;
}

SparseVector::~SparseVector() = default;

// --- Element access and structure ------------------------------------------------

double SparseVector::operator[](std::size_t i) const
{
    const Node* n = m_list.find(i);
    return n != nullptr ? n->value : 0.0;
}

double& SparseVector::operator[](std::size_t i)
{
    return m_list.insertOrFind(i)->value;
}

void SparseVector::resize(std::size_t n)
{
    if (n < m_size)
        m_list.eraseRange(n, m_size - 1);
    m_size = n;
}

void SparseVector::setZero()
{
    m_list.clear();
}

void SparseVector::setSub_zero(std::size_t start, std::size_t count)
{
    if (count == 0)
        return;
    if (start == 0 && count == m_size)
        m_list.clear();
    else
        m_list.eraseRange(start, start + count - 1);
}

void SparseVector::getSubVector(Vector& v, std::size_t dstStart, std::size_t count, std::size_t srcStart) const
{
    if (count == 0)
        return;
    v.setSub_zero(dstStart, count);
    for (const Node* n = m_list.lowerBound(srcStart); n != nullptr && n->key - srcStart < count; n = List::next(n))
        v[dstStart + (n->key - srcStart)] = n->value;
}

void SparseVector::setSubVector(const SparseVector& src, std::size_t dstStart, std::size_t count,
                                std::size_t srcStart)
{
    if (count == 0)
        return;
    if (&src == this) {
        // The target range is erased first; read the source from a copy.
        const SparseVector copy(*this);
        setSubVector(copy, dstStart, count, srcStart);
        return;
    }
    m_list.eraseRange(dstStart, dstStart + count - 1);
    for (const Node* n = src.m_list.lowerBound(srcStart); n != nullptr && n->key - srcStart < count;
         n = List::next(n))
        m_list.insertOrAssign(n->key - srcStart + dstStart, n->value);
}

void SparseVector::setSubVector(const DvVector& v, std::size_t dstStart, std::size_t count, std::size_t srcStart)
{
    if (count == 0)
        return;
    m_list.eraseRange(dstStart, dstStart + count - 1);
    for (std::size_t k = 0; k < count; ++k) {
        const double x = v.data[srcStart + k];
        if (x != 0.0)
            m_list.insertOrAssign(dstStart + k, x);
    }
}

void SparseVector::forEach(void* context, void (*fn)(void*, std::size_t, double)) const
{
    for (const Node* n = m_list.first(); n != nullptr; n = List::next(n))
        fn(context, n->key, n->value);
}

// --- Reductions and products ------------------------------------------------------

double SparseVector::sumVal() const
{
    double s = 0.0;
    for (const Node* n = m_list.first(); n != nullptr; n = List::next(n))
        s += n->value;
    return s;
}

double SparseVector::cartesianLength() const
{
    double s = 0.0;
    for (const Node* n = m_list.first(); n != nullptr; n = List::next(n))
        s += n->value * n->value;
    return std::sqrt(s);
}

double SparseVector::setNormalizeSelf()
{
    const double length = cartesianLength();
    if (length < 1e-16) {
        m_list.clear();
        return 0.0;
    }
    const double inv = 1.0 / length;
    for (Node* n = m_list.first(); n != nullptr; n = List::next(n))
        n->value *= inv;
    return length;
}

double SparseVector::dotProduct(const SparseVector& other) const
{
    double s = 0.0;
    if (m_list.empty() || other.m_list.empty())
        return s;
    List::Cursor a(m_list);
    List::Cursor b(other.m_list);
    const Node* x = a.node();
    const Node* y = b.node();
    while (x != nullptr && y != nullptr) {
        if (x->key == y->key) {
            s += x->value * y->value;
            a.advance();
            b.advance();
            x = a.node();
            y = b.node();
        } else if (x->key < y->key) {
            a.seek(y->key);
            x = a.node();
        } else {
            b.seek(x->key);
            y = b.node();
        }
    }
    return s;
}

double SparseVector::dotProduct(const double* values, std::size_t stride) const
{
    double s = 0.0;
    for (const Node* n = m_list.first(); n != nullptr; n = List::next(n))
        s += values[stride * n->key] * n->value;
    return s;
}

double SparseVector::dotProduct(const DvVector& v) const
{
    double s = 0.0;
    const double* d = v.data;
    for (const Node* n = m_list.first(); n != nullptr; n = List::next(n))
        s += d[n->key] * n->value;
    return s;
}

// --- Arithmetic --------------------------------------------------------------------

template <class F>
void SparseVector::mergeInPlace(const SparseVector& b, F contribution)
{
    Node* x = m_list.first();
    const Node* y = b.m_list.first();
    while (y != nullptr) {
        if (x == nullptr) {
            // b == this never gets here: its chain ends with this one.
            for (; y != nullptr; y = List::next(y))
                m_list.append(y->key, contribution(y->value));
            return;
        }
        if (x->key == y->key) {
            x->value = x->value + contribution(y->value);
            x = List::next(x);
            y = List::next(y);
        } else if (x->key < y->key) {
            x = List::next(x);
        } else {
            // Linked in front of x; x stays the next node of this chain.
            m_list.insertOrAssign(y->key, contribution(y->value));
            y = List::next(y);
        }
    }
}

template <class FA, class FB, class FAB>
void SparseVector::mergeAppend(const SparseVector& a, const SparseVector& b, FA onlyA, FB onlyB, FAB both)
{
    m_list.clear();
    const Node* x = a.m_list.first();
    const Node* y = b.m_list.first();
    while (x != nullptr || y != nullptr) {
        if (y == nullptr || (x != nullptr && x->key < y->key)) {
            m_list.append(x->key, onlyA(x->value));
            x = List::next(x);
        } else if (x == nullptr || y->key < x->key) {
            m_list.append(y->key, onlyB(y->value));
            y = List::next(y);
        } else {
            m_list.append(x->key, both(x->value, y->value));
            x = List::next(x);
            y = List::next(y);
        }
    }
}

void SparseVector::isSelfAddVec(const SparseVector& b)
{
    mergeInPlace(b, [](double v) { return v; });
}

void SparseVector::isSelfSubVec(const SparseVector& b)
{
    mergeInPlace(b, [](double v) { return -v; });
}

void SparseVector::isSelfAddScaMulVec(double s, const SparseVector& b)
{
    mergeInPlace(b, [s](double v) { return s * v; });
}

void SparseVector::isSelfMulSca(double s)
{
    for (Node* n = m_list.first(); n != nullptr; n = List::next(n))
        n->value *= s;
}

void SparseVector::isSelfNegVec()
{
    for (Node* n = m_list.first(); n != nullptr; n = List::next(n))
        n->value = -n->value;
}

void SparseVector::setNegVec(const SparseVector& a)
{
    if (&a == this) {
        isSelfNegVec();
        return;
    }
    m_list.clear();
    for (const Node* n = a.m_list.first(); n != nullptr; n = List::next(n))
        m_list.append(n->key, -n->value);
}

void SparseVector::setVecAddVec(const SparseVector& a, const SparseVector& b)
{
    if (&a == this) {
        isSelfAddVec(b);
    } else if (&b == this) {
        isSelfAddVec(a);
    } else {
        mergeAppend(
            a, b, [](double x) { return x; }, [](double y) { return y; }, [](double x, double y) { return x + y; });
    }
}

void SparseVector::setVecSubVec(const SparseVector& a, const SparseVector& b)
{
    if (&a == this) {
        isSelfSubVec(b);
    } else if (&b == this) {
        isSelfSubVec(a);
        isSelfNegVec();
    } else {
        mergeAppend(
            a, b, [](double x) { return x; }, [](double y) { return -y; },
            [](double x, double y) { return x + -y; });
    }
}

void SparseVector::setScaMulVecAddScaMulVec(double sa, const SparseVector& a, double sb, const SparseVector& b)
{
    if (&a == this || &b == this) {
        // The result is rebuilt from scratch: compute it from copies.
        const SparseVector ca(a);
        const SparseVector cb(&b == &a ? ca : b);
        setScaMulVecAddScaMulVec(sa, ca, sb, cb);
        return;
    }
    mergeAppend(
        a, b, [sa](double x) { return sa * x; }, [sb](double y) { return sb * y; },
        [sa, sb](double x, double y) { return sa * x + sb * y; });
}

void SparseVector::setMatMulVec(const SparseMatrix& m, const SparseVector& v)
{
    if (!m.m_hasRows)
        throwMathError("void davrel::SparseVector::setMatMulVec(const davrel::SparseMatrix&, const "
                       "davrel::SparseVector&)",
                       "the matrix keeps no row index");
    if (&v == this) {
        const SparseVector copy(v);
        setMatMulVec(m, copy);
        return;
    }
    m_list.clear();
    // The span of v's keys. When it is small beside the work of one search per
    // row, v is spread over a dense table once and every row looks its keys
    // up there; the products and their order are those of the merge.
    std::size_t span = 0;
    for (const Node* n = v.m_list.first(); n != nullptr; n = List::next(n))
        span = n->key + 1;
    if (span != 0 && (span <= 65536 || span / 8 <= m.m_rows)) {
        struct Slot {
            double value;
            bool present;
        };
        std::vector<Slot> table(span, Slot{0.0, false});
        for (const Node* n = v.m_list.first(); n != nullptr; n = List::next(n))
            table[n->key] = Slot{n->value, true};
        for (std::size_t i = 0; i < m.m_rows; ++i) {
            const Node* x = m.m_rowVectors[i]->m_list.first();
            if (x == nullptr)
                continue;
            double s = 0.0;
            for (; x != nullptr && x->key < span; x = List::next(x)) {
                const Slot& y = table[x->key];
                if (y.present)
                    s += x->value * y.value;
            }
            if (s != 0.0)
                m_list.append(i, s);
        }
        return;
    }
    for (std::size_t i = 0; i < m.m_rows; ++i) {
        const double s = m.m_rowVectors[i]->dotProduct(v);
        if (s != 0.0)
            m_list.append(i, s);
    }
}

} // namespace davrel
