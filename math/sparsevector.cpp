#include "sparsevector.h"

#include <cmath>
#include <limits>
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
    : m_list(levelsForSize(size), allocator != nullptr ? allocator : &defaultAllocator), m_size(size)
{
}

SparseVector::SparseVector(const SparseVector& other)
    : m_list(levelsForSize(other.m_size), other.m_list.allocator()), m_size(other.m_size)
{
    other.visit([this](std::size_t k, double v) { m_list.append(k, v); });
}

SparseVector& SparseVector::operator=(const SparseVector& other)
{
    if (this == &other)
        return *this;
    clearEntries();
    other.visit([this](std::size_t k, double v) { m_list.append(k, v); });
    m_size = other.m_size;
    return *this;
}

SparseVector& SparseVector::operator=(const DvVector& v)
{
    clearEntries();
    m_size = v.size;
    for (DvSize i = 0; i < v.size; ++i) {
        const double x = v.data[i];
        if (x != 0.0)
            m_list.append(i, x);
    }
    return *this;
}

void SparseVector::releaseOwnArrays()
{
    if (m_list.canFree())
        m_list.allocator()->free(const_cast<std::size_t*>(m_packedKeys));
    m_ownCapacity = 0;
}

void SparseVector::growOwnArrays()
{
    // Doubled from four entries.
    const std::size_t entry = sizeof(std::size_t) + sizeof(double);
    const std::size_t capacity = m_ownCapacity == 0 ? 4 : 2 * m_ownCapacity;
    if (capacity > SIZE_MAX / entry)
        throw std::bad_alloc();
    char* p = static_cast<char*>(m_list.allocator()->malloc(capacity * entry));
    std::size_t* keys = reinterpret_cast<std::size_t*>(p);
    double* values = reinterpret_cast<double*>(p + capacity * sizeof(std::size_t));
    for (std::size_t i = 0; i < m_packedCount; ++i) {
        keys[i] = m_packedKeys[i];
        values[i] = m_packedValues[i];
    }
    const std::size_t count = m_packedCount;
    dropPacked();
    m_packedKeys = keys;
    m_packedValues = values;
    m_packedCount = count;
    m_ownCapacity = capacity;
}

void SparseVector::unpackEntries()
{
    // The list is empty while the vector is packed.
    m_list.reserve(m_packedCount);
    std::size_t i = 0;
    try {
        m_list.appendAll([this, &i](std::size_t& k, double& v) {
            if (i == m_packedCount)
                return false;
            k = m_packedKeys[i];
            v = m_packedValues[i];
            ++i;
            return true;
        });
    } catch (...) {
        m_list.clear();
        throw;
    }
    dropPacked();
}

std::size_t SparseVector::entryCount() const
{
    if (packed())
        return m_packedCount;
    std::size_t count = 0;
    for (const Node* n = m_list.first(); n != nullptr; n = List::next(n))
        ++count;
    return count;
}

// --- Element access and structure ------------------------------------------------

double SparseVector::operator[](std::size_t i) const
{
    if (packed()) {
        const std::size_t at = packedLowerBound(i);
        return at < m_packedCount && m_packedKeys[at] == i ? m_packedValues[at] : 0.0;
    }
    const Node* n = m_list.find(i);
    return n != nullptr ? n->value : 0.0;
}

double& SparseVector::operator[](std::size_t i)
{
    unpack();
    return m_list.insertOrFind(i)->value;
}

void SparseVector::resize(std::size_t n)
{
    if (packed()) {
        // The entries kept are a prefix of the arrays.
        if (n < m_size && (m_packedCount = packedLowerBound(n)) == 0)
            dropPacked();
    } else if (n < m_size) {
        m_list.eraseRange(n, m_size - 1);
    }
    m_size = n;
}

void SparseVector::setZero()
{
    clearEntries();
}

void SparseVector::setSub_zero(std::size_t start, std::size_t count)
{
    if (count == 0)
        return;
    if (start == 0 && count == m_size) {
        clearEntries();
        return;
    }
    unpack();
    m_list.eraseRange(start, start + count - 1);
}

void SparseVector::getSubVector(Vector& v, std::size_t dstStart, std::size_t count, std::size_t srcStart) const
{
    if (count == 0)
        return;
    v.setSub_zero(dstStart, count);
    visitRange(srcStart, count,
               [&v, dstStart, srcStart](std::size_t k, double x) { v[dstStart + (k - srcStart)] = x; });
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
    unpack();
    m_list.eraseRange(dstStart, dstStart + count - 1);
    src.visitRange(srcStart, count, [this, dstStart, srcStart](std::size_t k, double x) {
        m_list.insertOrAssign(k - srcStart + dstStart, x);
    });
}

void SparseVector::setSubVector(const DvVector& v, std::size_t dstStart, std::size_t count, std::size_t srcStart)
{
    if (count == 0)
        return;
    unpack();
    m_list.eraseRange(dstStart, dstStart + count - 1);
    for (std::size_t k = 0; k < count; ++k) {
        const double x = v.data[srcStart + k];
        if (x != 0.0)
            m_list.insertOrAssign(dstStart + k, x);
    }
}

void SparseVector::forEach(void* context, void (*fn)(void*, std::size_t, double)) const
{
    visit([context, fn](std::size_t k, double v) { fn(context, k, v); });
}

// --- Reductions and products ------------------------------------------------------

double SparseVector::sumVal() const
{
    double s = 0.0;
    visit([&s](std::size_t, double v) { s += v; });
    return s;
}

double SparseVector::cartesianLength() const
{
    double s = 0.0;
    visit([&s](std::size_t, double v) { s += v * v; });
    // Where the sum of squares overflows or falls below 2^-960 the length is
    // taken from the entries scaled by a power of two (as hypot does);
    // elsewhere the plain square root.
    if ((s >= 0x1p-960 && s <= 0x1p1020) || std::isnan(s))
        return std::sqrt(s);
    double largest = 0.0;
    visit([&largest](std::size_t, double v) { largest = std::fmax(largest, std::fabs(v)); });
    if (!(largest > 0.0) || !(largest <= std::numeric_limits<double>::max()))
        return std::sqrt(s);
    const int e = std::ilogb(largest);
    double t = 0.0;
    visit([&t, e](std::size_t, double v) {
        const double y = std::scalbn(v, -e);
        t += y * y;
    });
    return std::scalbn(std::sqrt(t), e);
}

double SparseVector::setNormalizeSelf()
{
    const double length = cartesianLength();
    if (length < 1e-16) {
        clearEntries();
        return 0.0;
    }
    // A length whose reciprocal is not a normal number (beyond about 4e307)
    // divides in two exact steps: by its power of two, then by the rest.
    if (length > 0x1p1020 && length <= std::numeric_limits<double>::max()) {
        const int e = std::ilogb(length);
        const double inv = 1.0 / std::scalbn(length, -e);
        for (std::size_t i = 0; i < m_packedCount; ++i)
            m_packedValues[i] = std::scalbn(m_packedValues[i], -e) * inv;
        for (Node* n = m_list.first(); n != nullptr; n = List::next(n))
            n->value = std::scalbn(n->value, -e) * inv;
        return length;
    }
    const double inv = 1.0 / length;
    for (std::size_t i = 0; i < m_packedCount; ++i)
        m_packedValues[i] *= inv;
    for (Node* n = m_list.first(); n != nullptr; n = List::next(n))
        n->value *= inv;
    return length;
}

double SparseVector::dotProduct(const SparseVector& other) const
{
    double s = 0.0;
    if (packed() || other.packed()) {
        // The same products in the same order as the merge below.
        Reader a(*this);
        Reader b(other);
        while (!a.done() && !b.done()) {
            if (a.key() == b.key()) {
                s += a.value() * b.value();
                a.advance();
                b.advance();
            } else if (a.key() < b.key()) {
                a.advance();
            } else {
                b.advance();
            }
        }
        return s;
    }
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
    visit([&s, values, stride](std::size_t k, double v) { s += values[stride * k] * v; });
    return s;
}

double SparseVector::dotProduct(const DvVector& v) const
{
    double s = 0.0;
    const double* d = v.data;
    visit([&s, d](std::size_t k, double x) { s += d[k] * x; });
    return s;
}

// --- Arithmetic --------------------------------------------------------------------

template <class F>
void SparseVector::mergeInPlace(const SparseVector& b, F contribution)
{
    unpack(); // b too when it is this vector
    Node* x = m_list.first();
    Reader y(b);
    while (!y.done()) {
        if (x == nullptr) {
            // b == this never gets here: its chain ends with this one.
            for (; !y.done(); y.advance())
                m_list.append(y.key(), contribution(y.value()));
            return;
        }
        if (x->key == y.key()) {
            x->value = x->value + contribution(y.value());
            x = List::next(x);
            y.advance();
        } else if (x->key < y.key()) {
            x = List::next(x);
        } else {
            // Linked in front of x; x stays the next node of this chain.
            m_list.insertOrAssign(y.key(), contribution(y.value()));
            y.advance();
        }
    }
}

template <class FA, class FB, class FAB>
void SparseVector::mergeAppend(const SparseVector& a, const SparseVector& b, FA onlyA, FB onlyB, FAB both)
{
    clearEntries();
    Reader x(a);
    Reader y(b);
    while (!x.done() || !y.done()) {
        if (y.done() || (!x.done() && x.key() < y.key())) {
            m_list.append(x.key(), onlyA(x.value()));
            x.advance();
        } else if (x.done() || y.key() < x.key()) {
            m_list.append(y.key(), onlyB(y.value()));
            y.advance();
        } else {
            m_list.append(x.key(), both(x.value(), y.value()));
            x.advance();
            y.advance();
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
    for (std::size_t i = 0; i < m_packedCount; ++i)
        m_packedValues[i] *= s;
    for (Node* n = m_list.first(); n != nullptr; n = List::next(n))
        n->value *= s;
}

void SparseVector::isSelfNegVec()
{
    for (std::size_t i = 0; i < m_packedCount; ++i)
        m_packedValues[i] = -m_packedValues[i];
    for (Node* n = m_list.first(); n != nullptr; n = List::next(n))
        n->value = -n->value;
}

void SparseVector::setNegVec(const SparseVector& a)
{
    if (&a == this) {
        isSelfNegVec();
        return;
    }
    clearEntries();
    a.visit([this](std::size_t k, double v) { m_list.append(k, -v); });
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
    clearEntries();
    // The span of v's keys. When it is small beside the work of one search per
    // row, v is spread over a dense table once and every row looks its keys
    // up there; the products and their order are those of the merge.
    std::size_t span = 0;
    v.visit([&span](std::size_t k, double) { span = k + 1; });
    if (span != 0 && (span <= 65536 || span / 8 <= m.m_rows)) {
        struct Slot {
            double value;
            bool present;
        };
        std::vector<Slot> table(span, Slot{0.0, false});
        v.visit([&table](std::size_t k, double x) { table[k] = Slot{x, true}; });
        for (std::size_t i = 0; i < m.m_rows; ++i) {
            Reader x(*m.m_rowVectors[i]);
            if (x.done())
                continue;
            double s = 0.0;
            for (; !x.done() && x.key() < span; x.advance()) {
                const Slot& y = table[x.key()];
                if (y.present)
                    s += x.value() * y.value;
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
