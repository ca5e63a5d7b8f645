/*
 * Computes with dense vectors of doubles held in a DvVector record: resizing, element-wise
 * kernels, norms, statistics, line fits, matrix products and triangular solves. A vector either
 * owns its storage or is a view of memory that belongs elsewhere; a size change builds a fresh
 * record, swaps it in and destroys the old one, and a view refuses it. The arithmetic setters
 * write into storage that already exists and check no operand sizes, so the destination must be
 * sized beforehand. Row-wise matrix products share one routine with AVX, SSE2 and scalar paths
 * that add terms in the same order. Lengths use the plain sum of squares while it lies in a
 * comfortable range and otherwise work on elements scaled by a power of two.
 */
#include "davrel_vector.h"

#include "davrel_math_base.h"
#include "dvexception.h"

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace davrel {

namespace {

// All bits set, the largest DvSize. The searches report it as the index for an empty vector, and
// isValid2 reports it when no element fails.
constexpr DvSize kNoIndex = ~DvSize(0);
// Bit 0 of a record's flags. It is tested with a mask, so other flag bits have no influence on
// ownership.
constexpr DvDataFlags kOwned = 1;

// push_back and pop_back throw with this signature too, so an error that names changeSize may come
// from any of the three.
const char* const kChangeSizeSig = "void davrel::Vector::changeSize(DvSize)";
const char* const kInsertItemsSig = "void davrel::Vector::insertItems(DvSize, DvSize, DvReal)";
const char* const kNoResize = "Resizing of this object is not allowed";

inline double quietNaN() { return std::numeric_limits<double>::quiet_NaN(); }

// Overwrites the fields without releasing anything. The constructors run it first because their
// record's fields have no defined values yet.
inline void clearRecord(DvVector* v)
{
    v->data = nullptr;
    v->size = 0;
    v->flags = 0;
}

// A new owned record of n zeros (no storage for n = 0); throws
// std::bad_alloc when the types library provides no storage.
inline void makeOwned(DvVector* v, DvSize n)
{
    clearRecord(v);
    if (n == 0)
        return;
    DvVector_construct(v, n, nullptr);
    // The null pointer is how a failed allocation shows. The record is emptied before the throw so
    // that no size is left without storage behind it.
    if (v->data == nullptr) {
        clearRecord(v);
        throw std::bad_alloc();
    }
}

// A copy of an empty vector has no storage: flags 0 as well.
inline void normaliseEmpty(DvVector* v)
{
    if (v->data == nullptr && v->size == 0)
        v->flags = 0;
}

// A null pointer does not count as wrapped even though an empty vector carries flags 0; that is
// what lets changeSize and push_back grow an empty vector.
inline bool isWrapped(const DvVector& v) { return v.data != nullptr && (v.flags & kOwned) == 0; }

// The stride counts doubles, not bytes, and may exceed the column count, so rows must be reached
// through it and not through cols.
inline const double* rowPtr(const DvMatrix& M, DvSize r) { return M.data + r * M.stride; }

// Half away from zero, as floor(x + 0.5) / ceil(x - 0.5).
inline double roundHalfAway(double x) { return x >= 0 ? std::floor(x + 0.5) : std::ceil(x - 0.5); }

// Index from a rounded double (the caller keeps it inside the vector).
inline DvSize toIndex(double x)
{
    // A stored index such as 2.9999 becomes floor(3.4999) = 3. The detour through a signed integer
    // matters because converting a double of -1 or less straight to an unsigned type is undefined.
    return static_cast<DvSize>(static_cast<std::int64_t>(roundHalfAway(x)));
}

// The elements of a Hamilton product p * q, each sum evaluated left to right.
struct Quat
{
    double w, x, y, z;
};

inline Quat hamilton(const Quat& p, const Quat& q)
{
    // The result is collected in a separate r, so a caller can assign the product back to one of
    // its operands, as the rotation methods do with p.
    Quat r;
    r.w = p.w * q.w - p.x * q.x - p.y * q.y - p.z * q.z;
    r.x = p.w * q.x + p.x * q.w + p.y * q.z - p.z * q.y;
    r.y = p.w * q.y - p.x * q.z + p.y * q.w + p.z * q.x;
    r.z = p.w * q.z + p.x * q.y - p.y * q.x + p.z * q.w;
    return r;
}

inline Quat toQuat(const DvQuaternion& q) { return Quat{q.w, q.x, q.y, q.z}; }
// This equals the inverse only for a unit quaternion, which the rotation methods take for granted.
inline Quat conjugate(const DvQuaternion& q) { return Quat{q.w, -q.x, -q.y, -q.z}; }

// Finds the largest magnitude s, sums the squares of x[i] / s and returns s * sqrt(sum), so large
// squares cannot overflow. For (3e200, 4e200) s is 4e200, the sum 0.5625 + 1 = 1.5625 and the
// result 4e200 * 1.25 = 5e200. An empty vector gives NaN.
double l2NormOf(const double* x, DvSize n)
{
    if (n == 0)
        return quietNaN();
    double s = std::fabs(x[0]);
    for (DvSize i = 1; i < n; ++i) {
        const double a = std::fabs(x[i]);
        if (a > s)
            s = a;
    }
    // A vector whose largest magnitude is at most 1e-307 counts as zero; setNormalizeVecL2 relies
    // on getting exactly 0.0 here.
    if (s <= 1e-307)
        return 0.0;
    // The extra factor cancels, since the same s divides the elements and multiplies the root. A
    // lone 1e-200 gives s = 3.16e-47, c = 3.16e46, t = 3.16e-154, a sum near 1e-307 and again
    // 1e-200 as the result.
    if (s < 3.1622776601683795e-154)
        s = s * 3.1622776601683792e153;
    const double c = 1.0 / s;
    double sum = 0.0;
    for (DvSize i = 0; i < n; ++i) {
        const double t = c * x[i];
        sum = sum + t * t;
    }
    return s * std::sqrt(sum);
}

// Dot product of row i of M (cols elements) with v, from the first term; an
// empty row gives 0.
inline double rowDotFromFirst(const DvMatrix& M, DvSize i, const double* v)
{
    const DvSize cols = M.cols;
    if (cols == 0)
        return 0.0;
    const double* m = rowPtr(M, i);
    // Starting from the first product instead of 0.0 lets a sum of negative zeros stay -0.0, and
    // it is the start the vector kernels use, so rows left over from a block get the same bits.
    double acc = v[0] * m[0];
    for (DvSize k = 1; k < cols; ++k)
        acc = acc + v[k] * m[k];
    return acc;
}

#if defined(__SSE2__)
// Elements k and k + 1 of rows a and b, transposed: lo = (a[k], b[k]),
// hi = (a[k + 1], b[k + 1]).
#define DAVREL_PAIR_STEP(acc, a, b)                                              \
    do {                                                                         \
        const __m128d ra = _mm_loadu_pd((a) + k);                                \
        const __m128d rb = _mm_loadu_pd((b) + k);                                \
        acc = _mm_add_pd(acc, _mm_mul_pd(vk, _mm_unpacklo_pd(ra, rb)));          \
        acc = _mm_add_pd(acc, _mm_mul_pd(vk1, _mm_unpackhi_pd(ra, rb)));         \
    } while (0)
// _mm_set_pd takes the high lane first, so b is named before a to land in the lane order of
// DAVREL_PAIR_STEP. It handles the single column left when the columns after the first are odd in
// number.
#define DAVREL_PAIR_LAST(acc, a, b) acc = _mm_add_pd(acc, _mm_mul_pd(vk, _mm_set_pd((b)[k], (a)[k])))
#define DAVREL_PAIR_FIRST(a, b) _mm_mul_pd(v0, _mm_set_pd((b)[0], (a)[0]))
#endif

#if defined(__x86_64__) && defined(__GNUC__)
// The AVX code is built through a per-function target attribute, so the rest can be compiled for
// plain x86-64 and the choice is made at run time.
#define DAVREL_VECTOR_AVX 1
#include <immintrin.h>

bool gAvxDisabled = false; // set by tests to exercise the SSE2 kernels

bool cpuHasAvx()
{
    // The processor is asked once, on first use; the test switch is read at every call and so can
    // be changed at any point between kernels.
    static const bool has = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx") != 0;
    }();
    return has && !gAvxDisabled;
}

// Four consecutive rows g, g + s, g + 2s, g + 3s (s the stride) in the lanes
// of one AVX register. Two columns at a time: (a[k], a[k+1], c[k], c[k+1])
// and (b[k], b[k+1], d[k], d[k+1]) are loaded and unpacked into
// (a[k], b[k], c[k], d[k]) and the same for k + 1; each lane adds its terms
// one at a time in ascending column order. No fused multiply-add is used
// (the function is compiled for AVX only). g points at the current column.
#define DAVREL_QUAD_STEP(acc, g)                                                                   \
    do {                                                                                           \
        const __m256d x =                                                                          \
            _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_loadu_pd(g)), _mm_loadu_pd((g) + s2), 1); \
        const __m256d y = _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_loadu_pd((g) + s)),      \
                                               _mm_loadu_pd((g) + s3), 1);                         \
        acc = _mm256_add_pd(acc, _mm256_mul_pd(vk, _mm256_unpacklo_pd(x, y)));                     \
        acc = _mm256_add_pd(acc, _mm256_mul_pd(vk1, _mm256_unpackhi_pd(x, y)));                    \
    } while (0)
// As with the pair macros, the set intrinsic lists the highest lane first, hence row 3 down to row
// 0.
#define DAVREL_QUAD_LAST(acc, g) \
    acc = _mm256_add_pd(acc, _mm256_mul_pd(vk, _mm256_set_pd((g)[s3], (g)[s2], (g)[s], (g)[0])))
#define DAVREL_QUAD_FIRST(g) _mm256_mul_pd(v0, _mm256_set_pd((g)[s3], (g)[s2], (g)[s], (g)[0]))

// Rows in blocks of sixteen, then four; returns the number of rows done.
__attribute__((target("avx"))) DvSize matMulVecRowsAvx(const DvMatrix& M, const double* v, double* out,
                                                        DvSize n)
{
    const DvSize cols = M.cols;
    const DvSize s = M.stride, s2 = 2 * s, s3 = 3 * s, s4 = 4 * s;
    // Needs at least one column, because v[0] and column 0 are read unconditionally; matMulVecRows
    // deals with zero columns before it calls this.
    const __m256d v0 = _mm256_set1_pd(v[0]);
    DvSize i = 0;
    // Sixteen rows keep four registers of four independent sums busy at once. The rows share the
    // loads of v, and no sum depends on another.
    for (; i + 16 <= n; i += 16) {
        const double* g0 = M.data + i * s;
        const double* g1 = g0 + s4;
        const double* g2 = g1 + s4;
        const double* g3 = g2 + s4;
        __m256d a0 = DAVREL_QUAD_FIRST(g0);
        __m256d a1 = DAVREL_QUAD_FIRST(g1);
        __m256d a2 = DAVREL_QUAD_FIRST(g2);
        __m256d a3 = DAVREL_QUAD_FIRST(g3);
        // Column 0 is already in the sums. From here the row pointers and vp stand at column k and
        // move along with it.
        ++g0, ++g1, ++g2, ++g3;
        const double* vp = v + 1;
        DvSize k = 1;
        for (; k + 2 <= cols; k += 2, g0 += 2, g1 += 2, g2 += 2, g3 += 2, vp += 2) {
            const __m256d vk = _mm256_broadcast_sd(vp);
            const __m256d vk1 = _mm256_broadcast_sd(vp + 1);
            DAVREL_QUAD_STEP(a0, g0);
            DAVREL_QUAD_STEP(a1, g1);
            DAVREL_QUAD_STEP(a2, g2);
            DAVREL_QUAD_STEP(a3, g3);
        }
        // One column remains when cols is even: with 6 columns the loop takes 1-2 and 3-4, and
        // column 5 is added here.
        if (k < cols) {
            const __m256d vk = _mm256_broadcast_sd(vp);
            DAVREL_QUAD_LAST(a0, g0);
            DAVREL_QUAD_LAST(a1, g1);
            DAVREL_QUAD_LAST(a2, g2);
            DAVREL_QUAD_LAST(a3, g3);
        }
        _mm256_storeu_pd(out + i, a0);
        _mm256_storeu_pd(out + i + 4, a1);
        _mm256_storeu_pd(out + i + 8, a2);
        _mm256_storeu_pd(out + i + 12, a3);
    }
    for (; i + 4 <= n; i += 4) {
        const double* g = M.data + i * s;
        __m256d acc = DAVREL_QUAD_FIRST(g);
        ++g;
        const double* vp = v + 1;
        DvSize k = 1;
        for (; k + 2 <= cols; k += 2, g += 2, vp += 2) {
            const __m256d vk = _mm256_broadcast_sd(vp);
            const __m256d vk1 = _mm256_broadcast_sd(vp + 1);
            DAVREL_QUAD_STEP(acc, g);
        }
        if (k < cols) {
            const __m256d vk = _mm256_broadcast_sd(vp);
            DAVREL_QUAD_LAST(acc, g);
        }
        _mm256_storeu_pd(out + i, acc);
    }
    // For n = 23 one block of sixteen and one of four are done and 20 is returned. The caller then
    // takes rows 20 and 21 as an SSE2 pair and row 22 alone.
    return i;
}

#undef DAVREL_QUAD_STEP
#undef DAVREL_QUAD_LAST
#undef DAVREL_QUAD_FIRST
#endif

// out[i] = dot(row i, v) from the first term, for i below n. Several rows run
// side by side as independent sums, two per SSE2 register (one per lane):
// columns are loaded two at a time per row and transposed, and each lane
// adds its terms one by one in ascending column order, so every lane is
// exactly the scalar sum.
void matMulVecRows(const DvMatrix& M, const double* v, double* out, DvSize n)
{
    // out must not overlap v or M: results are stored block by block while later rows still read
    // both.
    const DvSize cols = M.cols;
    if (cols == 0) {
        // An empty sum is 0. This has to come before the kernels, which read v[0] and the first
        // column without a test.
        for (DvSize i = 0; i < n; ++i)
            out[i] = 0.0;
        return;
    }
    const DvSize stride = M.stride;
    DvSize i = 0;
#if defined(DAVREL_VECTOR_AVX)
    // The AVX kernel takes the leading rows and the loops below continue from i, so each row is
    // computed exactly once whichever paths run.
    if (cpuHasAvx())
        i = matMulVecRowsAvx(M, v, out, n);
#endif
#if defined(__SSE2__)
    const __m128d v0 = _mm_set1_pd(v[0]);
    // Four registers carry eight rows. When the AVX kernel has run, fewer than four rows remain
    // and this loop is skipped.
    for (; i + 8 <= n; i += 8) {
        const double* m0 = M.data + i * stride;
        const double* m1 = m0 + stride;
        const double* m2 = m1 + stride;
        const double* m3 = m2 + stride;
        const double* m4 = m3 + stride;
        const double* m5 = m4 + stride;
        const double* m6 = m5 + stride;
        const double* m7 = m6 + stride;
        __m128d a01 = DAVREL_PAIR_FIRST(m0, m1);
        __m128d a23 = DAVREL_PAIR_FIRST(m2, m3);
        __m128d a45 = DAVREL_PAIR_FIRST(m4, m5);
        __m128d a67 = DAVREL_PAIR_FIRST(m6, m7);
        DvSize k = 1;
        for (; k + 2 <= cols; k += 2) {
            const __m128d vk = _mm_set1_pd(v[k]);
            const __m128d vk1 = _mm_set1_pd(v[k + 1]);
            DAVREL_PAIR_STEP(a01, m0, m1);
            DAVREL_PAIR_STEP(a23, m2, m3);
            DAVREL_PAIR_STEP(a45, m4, m5);
            DAVREL_PAIR_STEP(a67, m6, m7);
        }
        if (k < cols) {
            const __m128d vk = _mm_set1_pd(v[k]);
            DAVREL_PAIR_LAST(a01, m0, m1);
            DAVREL_PAIR_LAST(a23, m2, m3);
            DAVREL_PAIR_LAST(a45, m4, m5);
            DAVREL_PAIR_LAST(a67, m6, m7);
        }
        _mm_storeu_pd(out + i, a01);
        _mm_storeu_pd(out + i + 2, a23);
        _mm_storeu_pd(out + i + 4, a45);
        _mm_storeu_pd(out + i + 6, a67);
    }
    for (; i + 2 <= n; i += 2) {
        const double* m0 = M.data + i * stride;
        const double* m1 = m0 + stride;
        __m128d a01 = DAVREL_PAIR_FIRST(m0, m1);
        DvSize k = 1;
        for (; k + 2 <= cols; k += 2) {
            const __m128d vk = _mm_set1_pd(v[k]);
            const __m128d vk1 = _mm_set1_pd(v[k + 1]);
            DAVREL_PAIR_STEP(a01, m0, m1);
        }
        if (k < cols) {
            const __m128d vk = _mm_set1_pd(v[k]);
            DAVREL_PAIR_LAST(a01, m0, m1);
        }
        _mm_storeu_pd(out + i, a01);
    }
#else
    // Without SSE2 the same idea is kept in plain C++: four separate running sums, each adding its
    // row's terms in ascending column order.
    for (; i + 4 <= n; i += 4) {
        const double* m0 = M.data + i * stride;
        const double* m1 = m0 + stride;
        const double* m2 = m1 + stride;
        const double* m3 = m2 + stride;
        const double v0 = v[0];
        double a0 = v0 * m0[0];
        double a1 = v0 * m1[0];
        double a2 = v0 * m2[0];
        double a3 = v0 * m3[0];
        for (DvSize k = 1; k < cols; ++k) {
            const double vk = v[k];
            a0 = a0 + vk * m0[k];
            a1 = a1 + vk * m1[k];
            a2 = a2 + vk * m2[k];
            a3 = a3 + vk * m3[k];
        }
        out[i] = a0;
        out[i + 1] = a1;
        out[i + 2] = a2;
        out[i + 3] = a3;
    }
#endif
    for (; i < n; ++i)
        out[i] = rowDotFromFirst(M, i, v);
}

#if defined(__SSE2__)
#undef DAVREL_PAIR_STEP
#undef DAVREL_PAIR_LAST
#undef DAVREL_PAIR_FIRST
#endif

// Lower median by quickselect with median-of-three pivots on x[0..n).
// Every index stays inside the range whatever the comparisons give (NaN).
double quickselect(double* x, DvSize n, DvSize k)
{
    // Needs n >= 1, since n - 1 would wrap, and k < n. The elements are rearranged in place, which
    // is why median hands in a copy.
    DvSize lo = 0, hi = n - 1;
    while (hi > lo) {
        // The three exchanges sort x[lo], x[mid] and x[hi], so the pivot is their median: (9, 1,
        // 5) becomes (1, 9, 5), then (1, 5, 9), with pivot 5.
        const DvSize mid = lo + (hi - lo) / 2;
        if (x[mid] < x[lo])
            std::swap(x[mid], x[lo]);
        if (x[hi] < x[lo])
            std::swap(x[hi], x[lo]);
        if (x[hi] < x[mid])
            std::swap(x[hi], x[mid]);
        const double pivot = x[mid];
        // Move the pivot to hi and partition [lo, hi) (Lomuto).
        std::swap(x[mid], x[hi]);
        // During the scan the elements in [lo, store) are less than the pivot and store never
        // passes i. Elements equal to the pivot stay on the upper side.
        DvSize store = lo;
        for (DvSize i = lo; i < hi; ++i) {
            if (x[i] < pivot) {
                std::swap(x[i], x[store]);
                ++store;
            }
        }
        // The pivot now sits at its final sorted position, so the search ends if that is k and
        // otherwise goes on in one side without the pivot. The range therefore shrinks each round,
        // even when all elements are equal.
        std::swap(x[store], x[hi]);
        if (store == k)
            return x[store];
        // k stays within [lo, hi], so k < store implies store >= 1 and store - 1 cannot wrap.
        if (k < store)
            hi = store - 1;
        else
            lo = store + 1;
    }
    return x[lo];
}

// Sums of squares within these bounds lose nothing to underflow and leave
// room for the products formed with their square roots.
const double kSquaresLow = 0x1p-960;
// As lengths, the two bounds are 2^-480 (about 3.2e-145) and 2^510 (about 3.4e153); between them
// the plain square root is used.
const double kSquaresHigh = 0x1p1020;

// The largest magnitude's power of two (0 for a zero or non-finite vector).
int magnitudeExponent(const DvVector& v)
{
    double largest = 0.0;
    for (DvSize i = 0; i < v.size; ++i)
        largest = std::fmax(largest, std::fabs(v.data[i]));
    if (!(largest > 0.0) || !(largest <= std::numeric_limits<double>::max()))
        return 0;
    // For a largest magnitude of 12 this is 3. Magnitudes from 1 up to 2 give 0 as well, so
    // callers read 0 as meaning that there is nothing to scale.
    return std::ilogb(largest);
}

// sqrt(v . v) (DvVector_cartesianLength, with its bits), worked on v scaled
// by a power of two where the sum of squares overflows or underflows, as
// hypot does.
double lengthOf(const DvVector& v)
{
    const double ss = DvVector_dotProduct(&v, &v);
    // A NaN sum leaves here too, so the NaN reaches the caller without a scaling attempt.
    if ((ss >= kSquaresLow && ss <= kSquaresHigh) || std::isnan(ss))
        return std::sqrt(ss);
    const int e = magnitudeExponent(v);
    if (e == 0)
        return std::sqrt(ss);
    // For (3e200, 4e200) the plain sum is infinite. With e = 666 the elements become about 0.98
    // and 1.31, the root of their squares about 1.63, and scaling back gives 5e200.
    double s = 0.0;
    for (DvSize i = 0; i < v.size; ++i) {
        const double y = std::scalbn(v.data[i], -e);
        s = s + y * y;
    }
    return std::scalbn(std::sqrt(s), e);
}

// x / len for every element: through 1 / len as before, or by division
// where 1 / len would be subnormal.
void divideBy(double* out, const double* x, DvSize n, double len)
{
    // out may be x itself, as in setNormalizeSelf, because element i depends on element i alone. A
    // NaN length fails the comparison and is passed on by the division.
    if (len <= 0x1p1000) {
        const double inv = 1.0 / len;
        for (DvSize i = 0; i < n; ++i)
            out[i] = x[i] * inv;
    } else {
        for (DvSize i = 0; i < n; ++i)
            out[i] = x[i] / len;
    }
}

} // namespace

namespace detail {
// Test hook: false restricts the vector kernels and the Householder
// reflections to SSE2 (or plain C++).
void vectorKernelsUseAvx(bool use)
{
#if defined(DAVREL_VECTOR_AVX)
    gAvxDisabled = !use;
#else
    (void)use;
#endif
}

// Reports the choice matMulVecRows makes, test switch included, so that other kernels can follow
// the same one.
bool avxKernels()
{
#if defined(DAVREL_VECTOR_AVX)
    return cpuHasAvx();
#else
    return false;
#endif
}

// Puts the signature together at run time because the size E arrives here as an ordinary argument
// and not as a template parameter.
void throwVectorFSizeError(DvSize e, bool tooSmall)
{
    char signature[160];
    std::snprintf(signature, sizeof signature,
                  "davrel::VectorF<E>::VectorF(const DvVector&) [with long unsigned int E = %lu]",
                  static_cast<unsigned long>(e));
    throwMathError(signature, tooSmall ? "Source vector too small" : "Source vector too large");
}
} // namespace detail

// ===========================================================================
// Construction
// ===========================================================================

Vector::Vector() { clearRecord(this); }

Vector::Vector(DvSize n, const double* src)
{
    // With n = 0 the record stays null, so a null pointer after the construct call can be read as
    // a failed allocation.
    clearRecord(this);
    if (n == 0)
        return;
    DvVector_construct(this, n, src); // zeros when src is null
    if (data == nullptr)
        throw std::bad_alloc();
}

Vector::Vector(const Vector& other) : DvVector()
{
    // DvVector_copy also serves operator= on a live vector, so the destination must hold
    // meaningful fields before the call.
    clearRecord(this);
    DvVector_copy(this, &other);
    if (other.size != 0 && data == nullptr)
        throw std::bad_alloc();
    normaliseEmpty(this);
}

Vector::Vector(DvSize n, const DvVector& other, DvSize offset)
{
    // Makes a view: no element is copied, and writes go through to other's storage although other
    // is const. The storage must outlive the view, and offset + n must stay inside it. Flags 0
    // mark the view as not owning.
    data = other.data + offset;
    size = n;
    flags = 0;
}

Vector::Vector(const DvQuaternion& q)
{
    // The order is w, x, y, z, the same one operator= for a quaternion writes.
    const double e[4] = {q.w, q.x, q.y, q.z};
    clearRecord(this);
    DvVector_construct(this, 4, e);
    if (data == nullptr)
        throw std::bad_alloc();
}

Vector::Vector(DvMatrix& m, DvSize index)
{
    clearRecord(this);
    if (m.cols == 0)
        return;
    // index counts elements row by row without padding. With 3 columns and a stride of 4, index 6
    // means row 2, column 0, which is offset 8. The view has the length of one row and shares m's
    // elements, so m's storage must outlive it.
    data = m.data + (index / m.cols) * m.stride + index % m.cols;
    size = m.cols;
    flags = 0;
}

Vector::~Vector() { DvVector_destruct(this); }

Vector& Vector::constructRange(double start, double step, double end)
{
    // Whatever the fields held is dropped without release, so call this on a vector that owns
    // nothing.
    clearRecord(this);
    // The conversion to an integer truncates, so the added 0.5 rounds the count to nearest. From 0
    // to 1 in steps of 0.1 this is 11.5, hence 11 elements. From 0 to 2.6 in steps of 1 it is 4.1,
    // hence 0, 1, 2, 3: the last element may pass end by up to half a step.
    const double c = ((end - start) / step + 1.0) + 0.5;
    // A count below 1, infinite or NaN (zero or NaN step, a step pointing
    // away from end) gives an empty vector; the conversion is defined only
    // for finite counts in range.
    if (!(c >= 1.0) || !(c < 18446744073709551616.0))
        return *this;
    const DvSize count = static_cast<DvSize>(c);
    makeOwned(this, count);
    // Each element comes from its index and not from its predecessor, so rounding errors do not
    // build up along the range.
    for (DvSize i = 0; i < count; ++i)
        data[i] = static_cast<double>(i) * step + start;
    return *this;
}

// ===========================================================================
// Relocation and assignment
// ===========================================================================

Vector& Vector::operator=(const Vector& other)
{
    // Self-assignment is skipped, so the copy routine never gets the same record as source and
    // destination.
    if (this != &other) {
        DvVector_copy(this, &other);
        if (other.size != 0 && data == nullptr)
            throw std::bad_alloc();
        normaliseEmpty(this);
    }
    return *this;
}

void Vector::relocate(double* p, DvDataFlags f)
{
    // When p is already the storage nothing changes, the flags included; releasing it first would
    // leave the vector pointing at freed memory.
    if (p == data)
        return;
    // Size is saved because the record goes through DvVector_destruct before it is filled again.
    // No elements are copied: p must already hold at least this many doubles.
    const DvSize n = size;
    if (data != nullptr && (flags & kOwned) != 0)
        DvVector_destruct(this);
    data = p;
    size = n;
    flags = f;
}

Vector& Vector::operator=(const double* src)
{
    if (size == 0 || src == nullptr || data == nullptr)
        return *this;
    // Copies as many doubles as the vector already has; the size does not change. memmove permits
    // src to overlap this vector's own elements.
    std::memmove(data, src, size * sizeof(double));
    return *this;
}

Vector& Vector::operator=(const DvQuaternion& q)
{
    // Needs at least four elements. All components are read before the first write, so q may lie
    // in the same memory.
    const double w = q.w, x = q.x, y = q.y, z = q.z;
    data[0] = w;
    data[1] = x;
    data[2] = y;
    data[3] = z;
    return *this;
}

void Vector::toArray(double* dst) const
{
    // The test keeps an empty vector's null pointer out of memmove, which must not be given one
    // even for zero bytes.
    if (size != 0)
        std::memmove(dst, data, size * sizeof(double));
}

// ===========================================================================
// Comparison
// ===========================================================================

bool Vector::operator==(const DvVector& other) const
{
    if (size != other.size)
        return false;
    for (DvSize i = 0; i < size; ++i)
        if (!fuzzyIsEqual(data[i], other.data[i]))
            return false;
    return true;
}

bool Vector::operator!=(const DvVector& other) const { return !operator==(other); }

bool Vector::isEqual(const DvVector& other) const { return operator==(other); }

bool Vector::isEqual(const DvVector& other, double tolerance) const
{
    if (size != other.size)
        return false;
    for (DvSize i = 0; i < size; ++i)
        if (!fuzzyIsEqual(data[i], other.data[i], tolerance))
            return false;
    return true;
}

bool Vector::isEqual(const DvVector& other, DvSize maxUlps) const
{
    // The argument's type picks the overload: 1e-9 selects the tolerance version, DvSize(4) this
    // one. A plain int literal converts equally well to both and is ambiguous.
    if (size != other.size)
        return false;
    for (DvSize i = 0; i < size; ++i)
        if (!ulpCompare(data[i], other.data[i], maxUlps))
            return false;
    return true;
}

bool Vector::isNotZero() const
{
    // The comparison is exact: -0.0 counts as zero, while NaN counts as not zero.
    for (DvSize i = 0; i < size; ++i)
        if (data[i] != 0.0)
            return true;
    return false;
}

// ===========================================================================
// Size changes and rearrangement
// ===========================================================================

void Vector::replaceStorage(DvSize n, DvSize keep, DvSize fillFrom, DvSize fillCount, double fill)
{
    // The new record is allocated before this vector is touched, so a failed allocation leaves the
    // vector as it was. Callers must keep keep within both the old and the new size. New elements
    // that are neither copied nor filled remain 0.
    DvVector fresh;
    makeOwned(&fresh, n);
    for (DvSize i = 0; i < keep; ++i)
        fresh.data[i] = data[i];
    for (DvSize i = 0; i < fillCount; ++i)
        fresh.data[fillFrom + i] = fill;
    // After the swap fresh holds the old storage with its old flags, so destroying it disposes of
    // what this vector had before.
    DvVector_swap(this, &fresh);
    DvVector_destruct(&fresh);
}

void Vector::changeSize(DvSize n)
{
    // An unchanged size returns before the ownership test, so even a view accepts a request for
    // the size it has.
    if (n == size)
        return;
    if (isWrapped(*this))
        throwMathError(kChangeSizeSig, kNoResize);
    // Shrinking keeps the first n elements. Growing from 3 to 5 keeps 3 and writes two zeros from
    // position 3 on.
    if (n < size)
        replaceStorage(n, n, 0, 0, 0.0);
    else
        replaceStorage(n, size, size, n - size, 0.0);
}

void Vector::insertItems(DvSize index, DvSize count, DvReal value)
{
    if (count == 0)
        return;
    if ((flags & kOwned) == 0)
        throwMathError(kInsertItemsSig, kNoResize);
    // index must not exceed size. With 4 elements, index 1 and count 2, element 0 stays, the value
    // goes to positions 1 and 2, and old elements 1 to 3 move to 3 to 5.
    DvVector fresh;
    makeOwned(&fresh, size + count);
    for (DvSize i = 0; i < index; ++i)
        fresh.data[i] = data[i];
    for (DvSize i = 0; i < count; ++i)
        fresh.data[index + i] = value;
    for (DvSize i = index; i < size; ++i)
        fresh.data[i + count] = data[i];
    DvVector_swap(this, &fresh);
    DvVector_destruct(&fresh);
}

void Vector::erase(DvSize index, DvSize count)
{
    DvSize newSize;
    // count < size - index is index + count < size without the wrap-around
    // of a huge count ("everything from index on").
    if (index < size && count < size - index) {
        // Removing 2 elements at index 1 from (a, b, c, d, e) moves d and e to positions 1 and 2,
        // and the new size is 3. Ascending order is needed because each write lands below the
        // elements still to be read.
        for (DvSize i = index + count; i < size; ++i)
            data[i - count] = data[i];
        newSize = size - count;
    } else {
        newSize = index;
    }
    changeSize(newSize);
}

void Vector::push_back(double value)
{
    if (data != nullptr && (flags & kOwned) == 0)
        throwMathError(kChangeSizeSig, kNoResize);
    // There is no spare capacity: every call allocates size + 1 elements and copies the old ones,
    // so appending n elements one by one copies about n * n / 2. Set the size once when it is
    // known.
    replaceStorage(size + 1, size, size, 1, value);
}

void Vector::pop_back()
{
    if (size == 0)
        return;
    if (isWrapped(*this))
        throwMathError(kChangeSizeSig, kNoResize);
    replaceStorage(size - 1, size - 1, 0, 0, 0.0);
}

void Vector::swapItems(DvSize i, DvSize j, DvSize count)
{
    // The two ranges should not overlap; pairs are exchanged in ascending k, and an overlap would
    // move some elements twice.
    for (DvSize k = 0; k < count; ++k)
        std::swap(data[i + k], data[j + k]);
}

// ===========================================================================
// Sub-range writes
// ===========================================================================

void Vector::setSubVector(const DvVector& src, DvSize dstStart, DvSize count, DvSize srcStart)
{
    // Copies in ascending order, so src may be this vector when srcStart is not below dstStart;
    // otherwise an overlap would read elements already overwritten.
    for (DvSize k = 0; k < count; ++k)
        data[dstStart + k] = src.data[srcStart + k];
}

void Vector::setSubVector(const double* src, DvSize dstStart, DvSize count, DvSize srcStride)
{
    // A stride reads one element out of each group: starting at a matrix's column c with the
    // matrix stride 4, it takes src[0], src[4], src[8], which is that column.
    for (DvSize k = 0; k < count; ++k)
        data[dstStart + k] = src[k * srcStride];
}

void Vector::setSub_zero(DvSize start, DvSize count)
{
    for (DvSize k = 0; k < count; ++k)
        data[start + k] = 0.0;
}

// ===========================================================================
// Element-wise kernels
// ===========================================================================

void Vector::setVecAddVec(const DvVector& a, const DvVector& b)
{
    // As in the other element-wise setters, the count is this vector's size, so each operand needs
    // at least that many elements. An operand may be this very vector, because element i is
    // computed from elements i alone.
    const double* pa = a.data;
    const double* pb = b.data;
    for (DvSize i = 0; i < size; ++i)
        data[i] = pa[i] + pb[i];
}

void Vector::setVecSubVec(const DvVector& a, const DvVector& b)
{
    const double* pa = a.data;
    const double* pb = b.data;
    for (DvSize i = 0; i < size; ++i)
        data[i] = pa[i] - pb[i];
}

void Vector::setVecAddVecMulSca(const DvVector& a, const DvVector& b, double s)
{
    for (DvSize i = 0; i < size; ++i)
        data[i] = (a.data[i] + b.data[i]) * s;
}

void Vector::setVecAddVecAddVec(const DvVector& a, const DvVector& b, const DvVector& c)
{
    // The grouping decides the rounding: 1e16, -1e16 and 1 give 1 this way, whereas adding the
    // last two first would round the 1 away and give 0.
    for (DvSize i = 0; i < size; ++i)
        data[i] = (a.data[i] + b.data[i]) + c.data[i];
}

void Vector::setVecAddVecSubVec(const DvVector& a, const DvVector& b, const DvVector& c)
{
    for (DvSize i = 0; i < size; ++i)
        data[i] = (a.data[i] + b.data[i]) - c.data[i];
}

void Vector::setScaMulVec(double s, const DvVector& a)
{
    for (DvSize i = 0; i < size; ++i)
        data[i] = s * a.data[i];
}

void Vector::setScaDivVec(double s, const DvVector& a)
{
    for (DvSize i = 0; i < size; ++i)
        data[i] = s / a.data[i];
}

void Vector::setVecAddScaMulVec(const DvVector& a, double s, const DvVector& b)
{
    for (DvSize i = 0; i < size; ++i)
        data[i] = s * b.data[i] + a.data[i];
}

void Vector::setVecAddScaMulVecAddScaMulVec(const DvVector& a, double s, const DvVector& b,
                                            double t, const DvVector& c)
{
    for (DvSize i = 0; i < size; ++i)
        data[i] = (s * b.data[i] + a.data[i]) + t * c.data[i];
}

void Vector::setScaMulVecAddScaMulVec(double s, const DvVector& a, double t, const DvVector& b)
{
    for (DvSize i = 0; i < size; ++i)
        data[i] = s * a.data[i] + t * b.data[i];
}

void Vector::setVecEMulVec(const DvVector& a, const DvVector& b)
{
    for (DvSize i = 0; i < size; ++i)
        data[i] = a.data[i] * b.data[i];
}

void Vector::setVecEDivVec(const DvVector& a, const DvVector& b)
{
    for (DvSize i = 0; i < size; ++i)
        data[i] = a.data[i] / b.data[i];
}

void Vector::setNegVec(const DvVector& a)
{
    // Flipping the sign bit negates 0.0 to -0.0, which 0.0 - x would not do, and it works on NaN
    // and infinity too. memcpy is the defined way to reach the bits of a double.
    for (DvSize i = 0; i < size; ++i) {
        std::uint64_t bits;
        std::memcpy(&bits, &a.data[i], sizeof bits);
        bits ^= UINT64_C(0x8000000000000000);
        std::memcpy(&data[i], &bits, sizeof bits);
    }
}

void Vector::setAbs(const DvVector& a)
{
    for (DvSize i = 0; i < size; ++i) {
        std::uint64_t bits;
        std::memcpy(&bits, &a.data[i], sizeof bits);
        // Clears the sign bit alone, so -0.0 becomes 0.0 and a NaN keeps its payload.
        bits &= UINT64_C(0x7fffffffffffffff);
        std::memcpy(&data[i], &bits, sizeof bits);
    }
}

void Vector::setSqrt(const DvVector& a)
{
    for (DvSize i = 0; i < size; ++i)
        data[i] = std::sqrt(a.data[i]);
}

void Vector::setSquareSelf()
{
    for (DvSize i = 0; i < size; ++i)
        data[i] = data[i] * data[i];
}

void Vector::setSqrtSelf()
{
    for (DvSize i = 0; i < size; ++i)
        data[i] = std::sqrt(data[i]);
}

void Vector::setInterpolated(double t, const DvVector& a, const DvVector& b)
{
    // t is the weight of a, not of b: t = 1 gives a and t = 0 gives b. With t = 0.25, a = 8 and b
    // = 4 the result is 2 + 3 = 5.
    const double u = 1.0 - t;
    for (DvSize i = 0; i < size; ++i)
        data[i] = t * a.data[i] + u * b.data[i];
}

void Vector::setMax(const DvVector& a, const DvVector& b)
{
    for (DvSize i = 0; i < size; ++i) {
        // A comparison with NaN is false, so if either element is NaN the one from b is taken:
        // (NaN, 3) gives 3 and (3, NaN) gives NaN. setMin behaves alike.
        const double x = a.data[i], y = b.data[i];
        data[i] = x > y ? x : y;
    }
}

void Vector::setMin(const DvVector& a, const DvVector& b)
{
    for (DvSize i = 0; i < size; ++i) {
        const double x = a.data[i], y = b.data[i];
        data[i] = x < y ? x : y;
    }
}

void Vector::setClamped(const DvVector& v, const DvVector& lower, const DvVector& upper)
{
    for (DvSize i = 0; i < size; ++i) {
        const double x = v.data[i], lo = lower.data[i], hi = upper.data[i];
        // The upper bound is applied first, so the lower one wins if the bounds cross: 5 with
        // lower 3 and upper 1 gives 3. A NaN fails x < hi and becomes the upper bound when the
        // bounds are in order.
        const double m = x < hi ? x : hi;
        data[i] = lo < m ? m : lo;
    }
}

void Vector::setClamped(const DvVector& v, double lower, double upper)
{
    for (DvSize i = 0; i < size; ++i) {
        const double x = v.data[i];
        const double m = x < upper ? x : upper;
        data[i] = lower < m ? m : lower;
    }
}

void Vector::setPermutation(const DvVector& v, const DvVector& perm)
{
    if (data == v.data || data == perm.data) {
        // Element i of a permutation reads another element of v: gather into
        // a copy first so that this vector may be one of the inputs.
        Vector copyV(v.size, v.data);
        // Here size entries of perm are enough, whereas v is copied whole because an entry may
        // point at any of its elements.
        Vector copyP(size, perm.data);
        for (DvSize i = 0; i < size; ++i)
            data[i] = copyV.data[toIndex(copyP.data[i])];
        return;
    }
    // Entries are indices counted from 0: v = (10, 20, 30) with perm = (2, 0, 1) gives (30, 10,
    // 20). They are not checked against v's size.
    for (DvSize i = 0; i < size; ++i)
        data[i] = v.data[toIndex(perm.data[i])];
}

void Vector::setInversePermutation(const DvVector& perm)
{
    // Writes i at the place perm[i] names, so (2, 0, 1) becomes (1, 2, 0), which undoes that
    // permutation. Positions perm does not name keep their old values, and perm must not be this
    // vector, since entries would be overwritten before they are read.
    for (DvSize i = 0; i < size; ++i)
        data[toIndex(perm.data[i])] = static_cast<double>(i);
}

// ===========================================================================
// Rotation and cross products
// ===========================================================================

void Vector::setRotateVecByQuat(const DvVector& v, const DvQuaternion& q)
{
    // Computes q * v * conj(q) with v as a quaternion of zero w. A quarter turn about z, w = z =
    // sqrt(0.5), takes (1, 0, 0) to (0, 1, 0). q is not normalised here: a quaternion of length 2
    // would also scale the result by 4. v is read before anything is written, so it may be this
    // vector.
    Quat p{0.0, v.data[0], v.data[1], v.data[2]};
    p = hamilton(p, conjugate(q));
    p = hamilton(toQuat(q), p);
    data[0] = p.x;
    data[1] = p.y;
    data[2] = p.z;
}

void Vector::setRotateVecByInvQuat(const DvVector& v, const DvQuaternion& q)
{
    Quat p{0.0, v.data[0], v.data[1], v.data[2]};
    // With the conjugate on the left and q on the right the turn is the opposite one, which for a
    // unit quaternion undoes setRotateVecByQuat.
    p = hamilton(p, toQuat(q));
    p = hamilton(conjugate(q), p);
    data[0] = p.x;
    data[1] = p.y;
    data[2] = p.z;
}

void Vector::setRotateVecByQuatAddVec(const DvVector& v, const DvQuaternion& q, const DvVector& a)
{
    Quat p{0.0, v.data[0], v.data[1], v.data[2]};
    p = hamilton(p, conjugate(q));
    p = hamilton(toQuat(q), p);
    // The offset is read before the first write, so a may be this vector too. It is added after
    // the rotation and is not rotated itself.
    const double a0 = a.data[0], a1 = a.data[1], a2 = a.data[2];
    data[0] = p.x + a0;
    data[1] = p.y + a1;
    data[2] = p.z + a2;
}

void Vector::setVecCrossVec(const DvVector& a, const DvVector& b)
{
    // Element 2, then 1, then 0, each from the inputs as they are then.
    data[2] = a.data[0] * b.data[1] - a.data[1] * b.data[0];
    data[1] = a.data[2] * b.data[0] - a.data[0] * b.data[2];
    data[0] = a.data[1] * b.data[2] - a.data[2] * b.data[1];
}

void Vector::setSelfCrossVec(const DvVector& v)
{
    // Both operands are copied to locals first, which is what lets this vector be the left
    // operand. setVecCrossVec reads its inputs between writes and needs a destination apart from
    // them.
    const double a0 = data[0], a1 = data[1], a2 = data[2];
    const double b0 = v.data[0], b1 = v.data[1], b2 = v.data[2];
    data[0] = a1 * b2 - a2 * b1;
    data[1] = a2 * b0 - a0 * b2;
    data[2] = a0 * b1 - a1 * b0;
}

void Vector::setVecCrossSelf(const DvVector& v)
{
    // Here this vector is the right operand, which reverses the sign against setSelfCrossVec. With
    // v = (1, 0, 0) and this = (0, 1, 0) the result is (0, 0, 1).
    const double a0 = v.data[0], a1 = v.data[1], a2 = v.data[2];
    const double b0 = data[0], b1 = data[1], b2 = data[2];
    data[0] = a1 * b2 - a2 * b1;
    data[1] = a2 * b0 - a0 * b2;
    data[2] = a0 * b1 - a1 * b0;
}

// ===========================================================================
// Lengths, norms and normalisation
// ===========================================================================

namespace {

// |v| > |x| (orEqual: >=) as v . v against x * x. Where a square leaves the
// range (both sides overflow to infinity or underflow to 0 and compare
// equal), the vector and x are scaled by the same power of two first; with
// both squares in the range the comparison is the unscaled one.
bool lengthAbove(const DvVector& v, double x, bool orEqual)
{
    // Comparing squares saves the square root. x enters squared, so its sign plays no part.
    const double ss = DvVector_dotProduct(&v, &v), xx = x * x;
    const bool inRange = (ss >= kSquaresLow && ss <= kSquaresHigh) && (xx >= kSquaresLow && xx <= kSquaresHigh);
    // x takes part in the search for the largest magnitude because both sides must be scaled by
    // one factor for the comparison to keep its meaning.
    double largest = std::fabs(x);
    if (!inRange)
        for (DvSize i = 0; i < v.size; ++i)
            largest = std::fmax(largest, std::fabs(v.data[i]));
    // Zeros, infinities and NaN gain nothing from scaling and are compared as they are; with NaN
    // both forms give false.
    if (inRange || std::isnan(ss) || std::isnan(x) || !(largest > 0.0) ||
        !(largest <= std::numeric_limits<double>::max()))
        return orEqual ? ss >= xx : ss > xx;
    // For a single element 3e200 against x = 2e200 both squares are infinite. With e = 665 they
    // become about 3.84 and 1.71, and the answer is true.
    const int e = std::ilogb(largest);
    double s = 0.0;
    for (DvSize i = 0; i < v.size; ++i) {
        const double y = std::scalbn(v.data[i], -e);
        s = s + y * y;
    }
    const double xs = std::scalbn(x, -e);
    return orEqual ? s >= xs * xs : s > xs * xs;
}

} // namespace

bool Vector::cartesianLengthLargerThan(double x) const { return lengthAbove(*this, x, false); }

bool Vector::cartesianLengthLargerOrEqual(double x) const { return lengthAbove(*this, x, true); }

double Vector::dotProductOfSubVector(const DvVector& v, DvSize start, DvSize count) const
{
    // start is the same position in both vectors: start 2 and count 3 use elements 2, 3 and 4 of
    // each.
    double sum = 0.0;
    for (DvSize k = 0; k < count; ++k)
        sum = sum + data[start + k] * v.data[start + k];
    return sum;
}

double Vector::angleWith(const DvVector& v) const
{
    const double sa = DvVector_dotProduct(this, this), sb = DvVector_dotProduct(&v, &v);
    const bool inRange = (sa >= kSquaresLow && sa <= kSquaresHigh) && (sb >= kSquaresLow && sb <= kSquaresHigh);
    const int ea = inRange ? 0 : magnitudeExponent(*this), eb = inRange ? 0 : magnitudeExponent(v);
    // The quotient is the cosine of the angle; rounding can carry it slightly past 1, hence
    // acosClamped. The roots are multiplied, not the sums of squares, whose product could overflow
    // even with both inside the bounds.
    if (ea == 0 && eb == 0) {
        const double d = DvVector_dotProduct(this, &v);
        return acosClamped(d / (std::sqrt(sb) * std::sqrt(sa)));
    }
    // Lengths whose squares leave the range: the angle of the two vectors
    // each scaled by its own power of two.
    double d = 0.0, ta = 0.0, tb = 0.0;
    for (DvSize i = 0; i < size; ++i) {
        const double x = std::scalbn(data[i], -ea), y = std::scalbn(v.data[i], -eb);
        d = d + x * y;
        ta = ta + x * x;
        tb = tb + y * y;
    }
    // Nothing is scaled back: the powers of two in d are the same as those in the product of the
    // two roots, so they cancel.
    return acosClamped(d / (std::sqrt(tb) * std::sqrt(ta)));
}

double Vector::l2Norm() const { return l2NormOf(data, size); }

double Vector::setNormalizeSelf()
{
    const double len = lengthOf(*this);
    // Lengths below 1e-16 count as zero: the elements are cleared and 0 is returned, so a caller
    // can tell from the result that there is no direction. A NaN length fails this test and
    // spreads to the elements.
    if (len < 1e-16) {
        DvVector_setZero(this);
        return 0.0;
    }
    divideBy(data, data, size, len);
    return len;
}

double Vector::setNormalizeVec(const DvVector& v)
{
    const double len = lengthOf(v);
    if (len < 1e-16) {
        DvVector_setZero(this);
        return 0.0;
    }
    // The length covers all of v while the elements written number this vector's size, so the two
    // sizes should agree.
    divideBy(data, v.data, size, len);
    return len;
}

double Vector::setNormalizeVecL2(const DvVector& v)
{
    const double n = l2NormOf(v.data, v.size);
    // The limit here is the one in l2NormOf, about 1e-307, not 1e-16: (1e-20, 0) becomes (1, 0),
    // where setNormalizeVec would give zeros.
    if (n == 0.0) {
        DvVector_setZero(this);
        return 0.0;
    }
    if (n >= 3.1622776601683795e-154) {
        const double inv = 1.0 / n;
        for (DvSize i = 0; i < size; ++i)
            data[i] = v.data[i] * inv;
    } else {
        for (DvSize i = 0; i < size; ++i)
            data[i] = v.data[i] / n;
    }
    return n;
}

// ===========================================================================
// Extreme values, sums and statistics
// ===========================================================================

double Vector::minVal() const
{
    if (size == 0)
        return quietNaN();
    // A NaN in element 0 stays the result because no comparison with it succeeds, while a NaN
    // further on is passed over. maxVal treats NaN the same way.
    double m = data[0];
    for (DvSize i = 1; i < size; ++i)
        if (data[i] < m)
            m = data[i];
    return m;
}

double Vector::maxVal() const
{
    if (size == 0)
        return quietNaN();
    double m = data[0];
    for (DvSize i = 1; i < size; ++i)
        if (data[i] > m)
            m = data[i];
    return m;
}

double Vector::maxVal(DvSize& index) const
{
    if (size == 0) {
        index = kNoIndex;
        return quietNaN();
    }
    double m = data[0];
    DvSize at = 0;
    // The strict comparison keeps the first of several equal maxima: (4, 7, 7) reports index 1.
    for (DvSize i = 1; i < size; ++i)
        if (data[i] > m) {
            m = data[i];
            at = i;
        }
    index = at;
    return m;
}

double Vector::maxAbsVal(DvSize* index) const
{
    if (size == 0) {
        if (index)
            *index = kNoIndex;
        return quietNaN();
    }
    // Returns the magnitude without its sign, so (-5, 3) gives 5 at index 0. index may be null
    // when the position is not wanted.
    double m = std::fabs(data[0]);
    DvSize at = 0;
    for (DvSize i = 1; i < size; ++i) {
        const double a = std::fabs(data[i]);
        if (a > m) {
            m = a;
            at = i;
        }
    }
    if (index)
        *index = at;
    return m;
}

double Vector::minAbsDiff(double value, DvSize* index) const
{
    if (size == 0) {
        if (index)
            *index = kNoIndex;
        return quietNaN();
    }
    // The result is the distance, not the element: in (1, 4, 9) the value 5 gives 1 at index 1. On
    // a tie the earlier element is kept.
    double m = std::fabs(data[0] - value);
    DvSize at = 0;
    for (DvSize i = 1; i < size; ++i) {
        const double a = std::fabs(data[i] - value);
        if (a < m) {
            m = a;
            at = i;
        }
    }
    if (index)
        *index = at;
    return m;
}

double Vector::sumVal() const
{
    if (size == 0)
        return 0.0;
    double s = data[0];
    for (DvSize i = 1; i < size; ++i)
        s = s + data[i];
    return s;
}

double Vector::sumSquaredVal() const
{
    if (size == 0)
        return 0.0;
    double s = data[0] * data[0];
    for (DvSize i = 1; i < size; ++i)
        s = s + data[i] * data[i];
    return s;
}

double Vector::sumAbsVal() const
{
    if (size == 0)
        return 0.0;
    double s = std::fabs(data[0]);
    for (DvSize i = 1; i < size; ++i)
        s = s + std::fabs(data[i]);
    return s;
}

DvSize Vector::countNonZeros() const
{
    DvSize n = 0;
    for (DvSize i = 0; i < size; ++i)
        if (data[i] != 0.0)
            ++n;
    return n;
}

double Vector::avgVal() const
{
    if (size == 0)
        return quietNaN();
    return sumVal() / static_cast<double>(size);
}

double Vector::unweightedAvgVal() const
{
    if (size == 0)
        return quietNaN();
    // The midpoint of the range: (1, 2, 9) gives 5, where avgVal gives 4.
    return (minVal() + maxVal()) * 0.5;
}

namespace {

// The sample variance of finite elements whose sum or sum of squares
// overflowed although the variance may fit (a mean of elements near the top
// of the range, or n - 1 times the variance beyond it): the same two passes
// on the elements scaled by a power of two (their largest magnitude to
// about 1), the variance scaled back. fallback for non-finite elements.
double scaledVariance(const DvVector& v, double fallback)
{
    double largest = 0.0;
    for (DvSize i = 0; i < v.size; ++i)
        largest = std::fmax(largest, std::fabs(v.data[i]));
    if (!(largest > 0.0) || !(largest <= std::numeric_limits<double>::max()))
        return fallback;
    // fmax passes over NaN, so the largest magnitude can look finite while a NaN is present; this
    // second pass finds it.
    for (DvSize i = 0; i < v.size; ++i)
        if (!std::isfinite(v.data[i]))
            return fallback;
    const int e = std::ilogb(largest);
    double sum = 0.0;
    for (DvSize i = 0; i < v.size; ++i)
        sum = sum + std::scalbn(v.data[i], -e);
    const double mean = sum / static_cast<double>(v.size);
    double s = 0.0;
    for (DvSize i = 0; i < v.size; ++i) {
        const double d = std::scalbn(v.data[i], -e) - mean;
        s = s + d * d;
    }
    // A variance grows with the square of the elements, so it is scaled back by 2 * e.
    return std::scalbn(s / static_cast<double>(v.size - 1), 2 * e);
}

} // namespace

double Vector::variance() const
{
    if (size < 2)
        return 0.0;
    // The first pass finds the mean, the second sums squared deviations, divided by n - 1: (2, 4,
    // 6) has mean 4, sum 8 and variance 4. Fewer than two elements give 0.
    const double mean = sumVal() / static_cast<double>(size);
    double s = 0.0;
    for (DvSize i = 0; i < size; ++i) {
        const double d = data[i] - mean;
        s = s + d * d;
    }
    // Infinity or NaN here may come from an overflow on the way; the scaled pass sorts that out
    // and returns the plain quotient when an element itself is not finite.
    if (std::isinf(s) || std::isnan(s))
        return scaledVariance(*this, s / static_cast<double>(size - 1));
    return s / static_cast<double>(size - 1);
}

double Vector::stdDev() const
{
    if (size < 2)
        return 0.0;
    const double v = variance();
    // A tiny or zero variance goes through the scaled pass as well: for (1e-170, -1e-170) the
    // squares underflow to 0, although the deviation is about 1.41e-170.
    if (v >= kSquaresLow && v <= std::numeric_limits<double>::max())
        return std::sqrt(v);
    // A variance beyond the range or lost to underflow while the deviation
    // itself is in the range: the same two passes on the elements scaled by
    // a power of two (their largest magnitude to about 1), the deviation
    // scaled back.
    double largest = 0.0;
    for (DvSize i = 0; i < size; ++i)
        largest = std::fmax(largest, std::fabs(data[i]));
    if (!(largest > 0.0) || !(largest <= std::numeric_limits<double>::max()))
        return std::sqrt(v);
    const int e = std::ilogb(largest);
    double sum = 0.0;
    for (DvSize i = 0; i < size; ++i)
        sum = sum + std::scalbn(data[i], -e);
    const double mean = sum / static_cast<double>(size);
    double s = 0.0;
    for (DvSize i = 0; i < size; ++i) {
        const double d = std::scalbn(data[i], -e) - mean;
        s = s + d * d;
    }
    // The deviation grows in proportion to the elements, so it is scaled back by e and not by 2 *
    // e as a variance is.
    return std::scalbn(std::sqrt(s / static_cast<double>(size - 1)), e);
}

double Vector::median() const
{
    if (size == 0)
        return 0.0;
    if (size == 1)
        return data[0];
    if (size == 2)
        return data[0] < data[1] ? data[0] : data[1];
    Vector copy(size, data);
    // With an even count the lower of the two middle values is returned and no average is formed:
    // (4, 1, 3, 2) gives k = 1 and the result 2. An empty vector gave 0 above.
    return quickselect(copy.data, size, (size - 1) / 2);
}

Vector Vector::nonZeroValues() const
{
    // Counting first lets the result be allocated once at its final size. The order is kept, and
    // NaN passes as non-zero in both loops.
    const DvSize n = countNonZeros();
    Vector result(n);
    DvSize j = 0;
    for (DvSize i = 0; i < size && j < n; ++i)
        if (data[i] != 0.0)
            result.data[j++] = data[i];
    return result;
}

// ===========================================================================
// Other
// ===========================================================================

void Vector::setRealDFT(const Vector& x, DvSize n)
{
    // Element i becomes the magnitude of the sum of x[k] * exp(-2 * pi * i * k / n), one frequency
    // per element of this vector. n is separate from x.size, so an x shorter than n acts as if
    // padded with zeros. Four ones with n = 4 give 4 at element 0 and about 0 at element 1. x must
    // not be this vector, since each element reads all of x.
    const double w = -6.283185307179586 / static_cast<double>(n);
    for (DvSize i = 0; i < size; ++i) {
        double a = 0.0, b = 0.0;
        for (DvSize k = 0; k < x.size; ++k) {
            const double angle = static_cast<double>(k * i) * w;
            a = a + x.data[k] * std::cos(angle);
            b = b + x.data[k] * std::sin(angle);
        }
        // The magnitude scaled by a power of two where the squares leave
        // the range (as hypot does); elsewhere the plain square root.
        const double ss = a * a + b * b;
        const double big = std::fmax(std::fabs(a), std::fabs(b));
        if ((ss >= kSquaresLow && ss <= kSquaresHigh) || !(big > 0.0) ||
            !(big <= std::numeric_limits<double>::max())) {
            data[i] = std::sqrt(ss);
        } else {
            const int e = std::ilogb(big);
            const double as = std::scalbn(a, -e), bs = std::scalbn(b, -e);
            data[i] = std::scalbn(std::sqrt(as * as + bs * bs), e);
        }
    }
}

std::pair<double, double> Vector::leastSquaresRegressionLine() const
{
    const DvSize n = size;
    // A single element gives a level line through it. The vector must hold at least one.
    if (n < 2)
        return {0.0, data[0]};
    // The abscissas are the indices 0, 1, 2 and so on, and the pair returned is slope, then
    // intercept. For (1, 3, 5) the sums are sx 3, sxx 5, sy 9 and sxy 13, so d = 6, the slope is
    // (39 - 27) / 6 = 2 and the intercept (45 - 39) / 6 = 1.
    double sx = 0.0, sxx = 0.0, sy = data[0], sxy = 0.0 * data[0];
    for (DvSize i = 1; i < n; ++i) {
        const double xi = static_cast<double>(i);
        sx = sx + xi;
        sxx = sxx + xi * xi;
        sy = sy + data[i];
        sxy = sxy + xi * data[i];
    }
    const double dn = static_cast<double>(n);
    const double d = dn * sxx - sx * sx;
    if (d == 0.0)
        return {0.0, 0.0};
    return {(sxy * dn - sy * sx) / d, (sy * sxx - sxy * sx) / d};
}

namespace {

// The least-squares line through (a[i], b[i]), i < n, from the deviations
// from the means: slope sum(dx dy) / sum(dx^2), corrected for the rounding
// of the means (sum dx, sum dy), and the intercept my - slope mx. The
// abscissas and the ordinates are each scaled by the power of two of their
// largest magnitude (exact), so that no sum of squares or products
// overflows or underflows.
std::pair<double, double> centredLine(const Vector& a, const Vector& b, DvSize n)
{
    double la = 0.0, lb = 0.0;
    for (DvSize i = 0; i < n; ++i) {
        la = std::fmax(la, std::fabs(a.data[i]));
        lb = std::fmax(lb, std::fabs(b.data[i]));
    }
    // Abscissas and ordinates get exponents of their own because their units may differ widely;
    // zero or non-finite data is left unscaled.
    const int ea = la > 0.0 && la <= DBL_MAX ? std::ilogb(la) : 0;
    const int eb = lb > 0.0 && lb <= DBL_MAX ? std::ilogb(lb) : 0;
    const double dn = static_cast<double>(n);
    double mx = 0.0, my = 0.0;
    for (DvSize i = 0; i < n; ++i) {
        mx = mx + std::scalbn(a.data[i], -ea);
        my = my + std::scalbn(b.data[i], -eb);
    }
    mx = mx / dn;
    my = my / dn;
    double sdx = 0.0, sdy = 0.0, sdxx = 0.0, sdxy = 0.0;
    for (DvSize i = 0; i < n; ++i) {
        const double dx = std::scalbn(a.data[i], -ea) - mx, dy = std::scalbn(b.data[i], -eb) - my;
        sdx = sdx + dx;
        sdy = sdy + dy;
        sdxx = sdxx + dx * dx;
        sdxy = sdxy + dx * dy;
    }
    const double d = dn * sdxx - sdx * sdx;
    // All abscissas equal: no slope exists, and the pair (0, 0) is returned, as in the other fits.
    if (d == 0.0)
        return {0.0, 0.0};
    const double slope = (dn * sdxy - sdx * sdy) / d;
    const double intercept = (my + sdy / dn) - slope * (mx + sdx / dn);
    // The slope is an ordinate over an abscissa, so its exponent is eb - ea: with ea = 3 and eb =
    // 5 it is multiplied by 4. The intercept is an ordinate and takes eb alone.
    return {std::scalbn(slope, eb - ea), std::scalbn(intercept, eb)};
}

} // namespace

std::pair<double, double> Vector::leastSquaresRegressionLine(const Vector& a, const Vector& b)
{
    // The number of points comes from b, so a must have at least as many elements.
    const DvSize n = b.size;
    if (n < 2)
        return {0.0, b.data[0]};
    double sx = a.data[0], sxx = a.data[0] * a.data[0], sy = b.data[0], sxy = a.data[0] * b.data[0];
    for (DvSize i = 1; i < n; ++i) {
        const double xi = a.data[i], yi = b.data[i];
        sx = sx + xi;
        sxx = sxx + xi * xi;
        sy = sy + yi;
        sxy = sxy + xi * yi;
    }
    const double dn = static_cast<double>(n);
    // Abscissas 0, 1, 2 give n * sxx = 15 and d = 6, and 64 * 6 is above 15, so the raw sums are
    // used. For 1000, 1001, 1002 n * sxx is 9018015 while d is still 6, and 384 is far below that,
    // so centredLine takes over.
    const double d = dn * sxx - sx * sx;
    // The determinant cancels by the factor n sxx / d (the squared mean over
    // the variance of the abscissas, plus one): beyond 64 (or to 0) the raw
    // sums have lost more than 64 eps (abscissas offset far from 0, such as
    // times), and the line comes from the sums of deviations from the means
    // instead; so it does where the sums of squares or products leave the
    // range (magnitudes beyond about 1e154 or below about 1e-144).
    if (64.0 * d < dn * sxx || !(dn * sxx >= 0x1p-960 && dn * sxx <= 0x1p1020 && std::fabs(sxy) <= DBL_MAX &&
                                 std::fabs(sy) <= DBL_MAX))
        return centredLine(a, b, n);
    if (d == 0.0)
        return {0.0, 0.0};
    return {(dn * sxy - sx * sy) / d, (sxx * sy - sx * sxy) / d};
}

double Vector::lineValue(const std::pair<double, double>& line, double x)
{
    // Takes the pair in the order the fits return it: (2, 1) at x = 3 gives 7.
    return x * line.first + line.second;
}

double Vector::triDot(const DvVector& a, const DvVector& b, const DvVector& c)
{
    if (a.size == 0)
        return 0.0;
    // Sums (a * b) * c over a's size; b and c need at least as many elements.
    double s = (a.data[0] * b.data[0]) * c.data[0];
    for (DvSize i = 1; i < a.size; ++i)
        s = s + (a.data[i] * b.data[i]) * c.data[i];
    return s;
}

namespace {
// round(x) as an int, saturated to the int range; NaN gives 0.
std::int64_t roundedInt(double x)
{
    const double r = std::round(x);
    if (!(r == r))
        return 0;
    // The limits are tested before the cast because converting a double outside the target's range
    // is undefined. 3e9 gives INT_MAX.
    if (r <= static_cast<double>(INT_MIN))
        return INT_MIN;
    if (r >= static_cast<double>(INT_MAX))
        return INT_MAX;
    return static_cast<std::int64_t>(r);
}
} // namespace

int Vector::greatestCommonDenominator() const
{
    if (size == 0)
        return 0;
    // 64-bit arithmetic: INT_MIN % -1 and the magnitudes of int values are
    // all defined here.
    std::int64_t r = roundedInt(data[0]);
    // Folds the elements one at a time into r by the Euclidean algorithm: for (12, 18, 8) the
    // first pair leaves 6, and 6 with 8 leaves 2. Elements are rounded to whole numbers first.
    for (DvSize i = 1; i < size; ++i) {
        const std::int64_t g = roundedInt(data[i]);
        std::int64_t hi = r > g ? r : g;
        std::int64_t lo = r > g ? g : r;
        // A smaller value of 0 would be a division by zero below; the other value is then the
        // result for the pair.
        if (lo == 0) {
            r = hi;
            continue;
        }
        while (true) {
            const std::int64_t rem = hi % lo;
            if (rem == 0)
                break;
            hi = lo;
            lo = rem;
        }
        r = lo;
    }
    return static_cast<int>(r);
}

bool Vector::isValid(double bound) const { return isValid2(bound).second; }

std::pair<DvSize, bool> Vector::isValid2(double bound) const
{
    for (DvSize i = 0; i < size; ++i) {
        const double x = data[i];
        // Written as a negated comparison so that NaN, which compares false with everything, is
        // caught together with the infinities. The index returned is that of the first offending
        // element.
        if (!(std::fabs(x) <= DBL_MAX))
            return {i, false};
        if (bound > 0 && !(x >= -bound && x <= bound))
            return {i, false};
    }
    return {kNoIndex, true};
}

// ===========================================================================
// Products and reductions with matrices
// ===========================================================================

void Vector::setMatMulVec(const DvMatrix& M, const DvVector& v)
{
    // Writes M.rows elements, whatever this vector's size is, so it must have at least that many.
    // v must not be this vector.
    matMulVecRows(M, v.data, data, M.rows);
}

void Vector::setTransMatMulVec(const DvMatrix& M, const DvVector& v)
{
    const DvSize rows = M.rows, cols = M.cols;
    for (DvSize i = 0; i < cols; ++i)
        data[i] = 0.0;
    // Row by row: every column sum still adds its terms in ascending j.
    for (DvSize j = 0; j < rows; ++j) {
        // The result has one element per column: rows (1, 2) and (3, 4) with v = (5, 6) give (5 +
        // 18, 10 + 24) = (23, 34). v must not be this vector, which has just been cleared.
        const double* m = rowPtr(M, j);
        const double vj = v.data[j];
        for (DvSize i = 0; i < cols; ++i)
            data[i] = data[i] + m[i] * vj;
    }
}

void Vector::setVecMulMat(const DvVector& v, const DvMatrix& M)
{
    const DvSize n = size;
    if (M.rows == 0) {
        for (DvSize i = 0; i < n; ++i)
            data[i] = 0.0;
        return;
    }
    const double v0 = v.data[0];
    // The first row starts the sums in place of zeros, and this vector's size sets how many
    // columns are used. A matrix without rows was handled above, before v.data[0] is read.
    const double* m0 = M.data;
    for (DvSize i = 0; i < n; ++i)
        data[i] = v0 * m0[i];
    for (DvSize j = 1; j < M.rows; ++j) {
        const double* m = rowPtr(M, j);
        const double vj = v.data[j];
        for (DvSize i = 0; i < n; ++i)
            data[i] = data[i] + m[i] * vj;
    }
}

void Vector::setTriLMulVec(const DvMatrix& M, const DvVector& v)
{
    const DvSize rows = M.rows, cols = M.cols;
    for (DvSize i = 0; i < rows; ++i) {
        const double* m = rowPtr(M, i);
        // Row i uses columns 0 to i, so whatever stands above the diagonal is ignored. The minimum
        // serves matrices with more rows than columns: row 4 of a 6 by 3 matrix uses 3 columns.
        const DvSize end = cols < i + 1 ? cols : i + 1;
        double s = 0.0;
        for (DvSize j = 0; j < end; ++j)
            s = s + m[j] * v.data[j];
        data[i] = s;
    }
}

void Vector::setMatMulVecMulSca(const DvMatrix& M, const DvVector& v, double s)
{
    // Unlike setMatMulVec the number of rows computed is this vector's size, so M must have at
    // least that many.
    matMulVecRows(M, v.data, data, size);
    for (DvSize i = 0; i < size; ++i)
        data[i] = s * data[i];
}

void Vector::setScaMulMatMulVecAddVec(double s, const DvMatrix& M, const DvVector& v, const DvVector& w)
{
    // w may be this vector, since w[i] is read before data[i] is written; v may not, because every
    // row reads all of it.
    for (DvSize i = 0; i < size; ++i)
        data[i] = s * rowDotFromFirst(M, i, v.data) + w.data[i];
}

void Vector::setMatMulVecAddVecMulSca(const DvMatrix& M, const DvVector& v, const DvVector& w, double s)
{
    for (DvSize i = 0; i < size; ++i)
        data[i] = (w.data[i] + rowDotFromFirst(M, i, v.data)) * s;
}

void Vector::setSelfAddScaMulMatMulVec(double s, const DvMatrix& M, const DvVector& v)
{
    const DvSize rows = M.rows, cols = M.cols;
    for (DvSize i = 0; i < rows; ++i) {
        const double* m = rowPtr(M, i);
        double x = data[i];
        // s is applied to each product and the terms are added straight to the old element, so the
        // rounding can differ from adding s times a finished row sum.
        for (DvSize j = 0; j < cols; ++j)
            x = x + (m[j] * v.data[j]) * s;
        data[i] = x;
    }
}

void Vector::setDiagMatMulMat(const DvMatrix& A, const DvMatrix& B)
{
    const DvSize inner = A.cols;
    for (DvSize i = 0; i < size; ++i) {
        const double* a = rowPtr(A, i);
        double s = 0.0;
        // Forms just the diagonal of A * B, without the full product: row i of A against column i
        // of B, which is walked by the stride. For A with rows (1, 2), (3, 4) and B with rows (5,
        // 6), (7, 8) the result is (19, 50).
        for (DvSize k = 0; k < inner; ++k)
            s = s + a[k] * B.data[k * B.stride + i];
        data[i] = s;
    }
}

void Vector::setDiagMatMulTransMat(const DvMatrix& A, const DvMatrix& B)
{
    const DvSize inner = A.cols;
    for (DvSize i = 0; i < size; ++i) {
        const double* a = rowPtr(A, i);
        const double* b = rowPtr(B, i);
        double s = 0.0;
        // The diagonal of A times B transposed pairs row i with row i: the matrices (1, 2), (3, 4)
        // and (5, 6), (7, 8) give (17, 53).
        for (DvSize k = 0; k < inner; ++k)
            s = s + a[k] * b[k];
        data[i] = s;
    }
}

void Vector::setNormOfRows(const DvMatrix& M)
{
    for (DvSize i = 0; i < M.rows; ++i) {
        // A view of row i holds the same elements as a copy of it.
        DvVector row;
        // The cast is needed because the record's pointer is not const; lengthOf takes the record
        // as const and does not write through it.
        row.data = M.cols != 0 ? const_cast<double*>(rowPtr(M, i)) : nullptr;
        row.size = M.cols;
        row.flags = 0;
        // Scaled by a power of two where the row's squares leave the range.
        data[i] = lengthOf(row);
    }
}

void Vector::setSum(const DvMatrix& M, DvSize dim)
{
    for (DvSize i = 0; i < size; ++i)
        data[i] = 0.0;
    const DvSize rows = M.rows, cols = M.cols;
    // A non-zero dim gives one sum per row, dim 0 one per column: rows (1, 2) and (3, 4) give (3,
    // 7) and (4, 6).
    if (dim != 0) {
        for (DvSize i = 0; i < rows; ++i) {
            const double* m = rowPtr(M, i);
            double s = data[i];
            for (DvSize j = 0; j < cols; ++j)
                s = s + m[j];
            data[i] = s;
        }
    } else {
        for (DvSize r = 0; r < rows; ++r) {
            const double* m = rowPtr(M, r);
            for (DvSize j = 0; j < cols; ++j)
                data[j] = data[j] + m[j];
        }
    }
}

void Vector::setSumSquaresMat(const DvMatrix& M, DvSize dim, DvSize start, DvSize count)
{
    const DvSize rows = M.rows, cols = M.cols;
    // The meaning of dim differs from setSum: here 1 gives one sum per column and other values one
    // per row. Rows (1, 2) and (3, 4) give (10, 20) for dim 1 and (5, 25) otherwise. start and
    // count select the columns or rows; a count of 0 stands for all of them and goes with start 0.
    if (dim == 1) {
        const DvSize n = count == 0 ? cols : count;
        for (DvSize i = 0; i < n; ++i)
            data[i] = 0.0;
        for (DvSize j = 0; j < rows; ++j) {
            const double* m = rowPtr(M, j) + start;
            for (DvSize i = 0; i < n; ++i)
                data[i] = data[i] + m[i] * m[i];
        }
    } else {
        const DvSize n = count == 0 ? rows : count;
        for (DvSize i = 0; i < n; ++i) {
            const double* m = rowPtr(M, start + i);
            double s = 0.0;
            for (DvSize j = 0; j < cols; ++j)
                s = s + m[j] * m[j];
            data[i] = s;
        }
    }
}

void Vector::setDiag(const DvMatrix& M)
{
    for (DvSize i = 0; i < size; ++i)
        data[i] = M.data[i * M.stride + i];
}

void Vector::setMatCol(const DvMatrix& M, DvSize c)
{
    for (DvSize i = 0; i < size; ++i)
        data[i] = M.data[i * M.stride + c];
}

void Vector::setMatRow(const DvMatrix& M, DvSize r)
{
    const double* m = rowPtr(M, r);
    for (DvSize i = 0; i < size; ++i)
        data[i] = m[i];
}

void Vector::setFlatRow(const DvMatrix& M)
{
    // Lays the rows end to end without the stride's padding, so this vector needs rows * cols
    // elements. In a 2 by 3 matrix entry (1, 0) lands at 3.
    for (DvSize r = 0; r < M.rows; ++r) {
        const double* m = rowPtr(M, r);
        for (DvSize c = 0; c < M.cols; ++c)
            data[r * M.cols + c] = m[c];
    }
}

void Vector::setFlatCol(const DvMatrix& M)
{
    // Reads row by row but places column by column: in a 2 by 3 matrix entry (1, 0) lands at 1 and
    // entry (0, 1) at 2.
    for (DvSize r = 0; r < M.rows; ++r) {
        const double* m = rowPtr(M, r);
        for (DvSize c = 0; c < M.cols; ++c)
            data[c * M.rows + r] = m[c];
    }
}

void Vector::setLeftDivideTriU(const DvMatrix& U, const DvVector& b)
{
    // Solves U * x = b from the last unknown backwards. With rows (2, 1) and (0, 4) and b = (4,
    // 8), x[1] = 8 / 4 = 2 and x[0] = (4 - 1 * 2) / 2 = 1. There is no test for zero on the
    // diagonal, so the divisors must be non-zero.
    const DvSize n = U.rows < U.cols ? U.rows : U.cols;
    const DvSize N = size;
    const DvSize cols = U.cols;
    if (n == 0)
        return;
    data[N - 1] = b.data[n - 1] / U.data[(n - 1) * U.stride + cols - 1];
    for (DvSize k = 1; k < n; ++k) {
        const DvSize r = n - 1 - k;
        // Columns and unknowns are counted from the right end, so when U has more columns than
        // rows its trailing n columns form the triangle and the last n elements of this vector
        // receive the solution.
        const DvSize c = cols - 1 - k;
        const double* u = rowPtr(U, r);
        double acc = b.data[r];
        // Subtracts the unknowns already solved, which lie to the right of the divisor u[c].
        // Entries to its left are not read and may hold anything.
        for (DvSize j = 1; j <= k; ++j)
            acc = acc - u[c + j] * data[N - 1 - k + j];
        data[N - 1 - k] = acc / u[c];
    }
}

void Vector::setLeftDivideTriL(const DvMatrix& L, const DvVector& b)
{
    const DvSize n = size;
    if (n == 0)
        return;
    // Solves L * x = b from the first unknown forwards: rows (2, 0) and (1, 4) with b = (4, 10)
    // give x[0] = 2 and x[1] = (10 - 2) / 4 = 2. b may be this vector, because b[i] is read before
    // data[i] is written and is not needed again.
    data[0] = b.data[0] / L.data[0];
    for (DvSize i = 1; i < n; ++i) {
        const double* l = rowPtr(L, i);
        double acc = b.data[i];
        for (DvSize j = 0; j < i; ++j)
            acc = acc - l[j] * data[j];
        data[i] = acc / l[i];
    }
}

void Vector::setLeftDivideDiag(const DvMatrix& D, const DvVector& b)
{
    // Reads the diagonal of D and nothing else; a zero there gives infinity or NaN by the usual
    // floating-point rules.
    for (DvSize i = 0; i < size; ++i)
        data[i] = b.data[i] / D.data[i * D.stride + i];
}

// ===========================================================================
// Vector3
// ===========================================================================

const Vector3& Vector3::unitX()
{
    // Built once on first use, and C++ guarantees that this happens once even with several
    // threads. The reference stays valid for the rest of the program, so callers can hold it
    // without a copy.
    static const Vector3 unit = [] {
        Vector3 v;
        v.data[0] = 1.0;
        return v;
    }();
    return unit;
}

const Vector3& Vector3::unitY()
{
    static const Vector3 unit = [] {
        Vector3 v;
        v.data[1] = 1.0;
        return v;
    }();
    return unit;
}

Vector3 toVector3(const int* values, int exponent)
{
    // ldexp rounds once, as the division by an exact power of two does:
    // the same bits wherever 2^exponent is a double, and right beyond that
    // (more than 1023 fractional bits, where 2^exponent overflowed and the
    // quotient came out 0).
    Vector3 v;
    // Reads the integers as fixed-point numbers with exponent fractional bits: 3 with exponent 2
    // gives 0.75. A negative exponent multiplies instead.
    v.data[0] = std::ldexp(static_cast<double>(values[0]), -exponent);
    v.data[1] = std::ldexp(static_cast<double>(values[1]), -exponent);
    v.data[2] = std::ldexp(static_cast<double>(values[2]), -exponent);
    return v;
}

} // namespace davrel
