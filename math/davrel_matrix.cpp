/*
 * Implements a dense matrix of doubles stored row by row, where element (r, c) lies at r * stride
 * + c, on top of the C-style DvMatrix record and its library functions. An object either owns its
 * storage or is a view of storage held elsewhere; the DV_DATA_OWNED flag tells them apart, and a
 * view cannot change its shape. The set kernels compute into the shape the object already has, so
 * the caller sizes the target first and keeps the operands' dimensions consistent with it, because
 * indices are not checked. Whether a target may also be an operand depends on each kernel's order
 * of reads and writes. Larger kernels are built from row operations through runRow, and the last
 * Kronecker kernel from small views handed to the one before it.
 */
#include "davrel_matrix.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

#include "davrel_math_base.h"
#include "dvexception.h"

namespace davrel {

namespace {

using namespace matrix_detail;

// Offsets go through stride, not cols, so that views work: with stride 5, element (2, 3) is
// data[13]. Neither index is checked.
inline double at(const DvMatrix& m, DvSize r, DvSize c) { return m.data[r * m.stride + c]; }
inline double& at(DvMatrix& m, DvSize r, DvSize c) { return m.data[r * m.stride + c]; }

inline DvSize minOf(DvSize a, DvSize b) { return a < b ? a : b; }

// Tells whether two records address the same elements: the same object, or the same start and
// stride. Two empty matrices with null data do not match unless they are one object. Overlapping
// views that start at different elements are reported as different.
inline bool sameStorage(const DvMatrix& a, const DvMatrix& b)
{
    return &a == &b || (a.data != nullptr && a.data == b.data && a.stride == b.stride);
}

// Skips the library call for a shape with a zero dimension, which has no storage behind it.
inline void zeroAll(DvMatrix& m)
{
    if (m.rows != 0 && m.cols != 0)
        DvMatrix_setZero(&m);
}

// Shared by the methods that change the shape, which refuse when the storage is not owned.
const char* const kResizeNotAllowed = "resizing of this object is not allowed";

double quietNaN() { return std::numeric_limits<double>::quiet_NaN(); }

} // namespace

// --- Construction ----------------------------------------------------------------

Matrix::Matrix() : DvMatrix() {}

Matrix::Matrix(DvSize r, DvSize c) : DvMatrix(r, c, 0, nullptr) {}

// The source is packed, so its stride is c. The library reports a failed allocation only through
// null data; since an empty shape legitimately has null data too, both dimensions are tested
// before throwing.
Matrix::Matrix(DvSize r, DvSize c, const double* src) : DvMatrix()
{
    DvMatrix_assign(this, r, c, c, src, c);
    if (r != 0 && c != 0 && data == nullptr)
        throw std::bad_alloc();
}

// Adopts the given storage without copying. With flags 0 the object is a plain view: the memory
// must outlive it, and changing its shape is refused.
Matrix::Matrix(DvSize r, DvSize c, DvSize s, double* p, DvDataFlags f) : DvMatrix()
{
    data = p;
    rows = r;
    cols = c;
    stride = s;
    flags = f;
}

// Makes a copy of the elements in storage of its own, with the same null test for a failed
// allocation as the constructor from an array.
Matrix::Matrix(const DvMatrix& other) : DvMatrix()
{
    DvMatrix_copy(this, &other);
    if (other.rows != 0 && other.cols != 0 && data == nullptr)
        throw std::bad_alloc();
}

Matrix::Matrix(const Matrix& other) : Matrix(static_cast<const DvMatrix&>(other)) {}

// Builds a view of an r x c block of other: writes reach other's elements, and other's storage
// must outlive the view. The stride is inherited, so with stride 6 a block at row 2, column 1
// starts at data[13].
Matrix::Matrix(DvSize r, DvSize c, DvMatrix& other, DvSize row, DvSize col) : DvMatrix()
{
    data = other.data + row * other.stride + col;
    rows = r;
    cols = c;
    stride = other.stride;
    flags = 0;
}

Matrix::~Matrix() { DvMatrix_destruct(this); }

Matrix& Matrix::operator=(const Matrix& other) { return *this = static_cast<const DvMatrix&>(other); }

Matrix& Matrix::operator=(const DvMatrix& other)
{
    // Self-assignment is skipped, so the source is never replaced while it is being copied.
    if (&other != this) {
        DvMatrix_copy(this, &other);
        if (other.rows != 0 && other.cols != 0 && data == nullptr)
            throw std::bad_alloc();
    }
    return *this;
}

// --- Storage and addressing -----------------------------------------------------

void Matrix::changeSize(DvSize r, DvSize c)
{
    // Asking for the present shape succeeds even on a view, since nothing has to move.
    if (r == rows && c == cols)
        return;
    // Null data counts as resizable whatever the flags say, which lets a default-constructed
    // matrix take its first shape.
    if (data != nullptr) {
        if ((flags & DV_DATA_OWNED) == 0)
            throwMathError("void davrel::Matrix::changeSize(DvSize, DvSize)", kResizeNotAllowed);
        // From one non-empty shape to another, the common top left block survives: going from 3 x
        // 4 to 5 x 2 keeps 3 rows of 2 elements and zeroes the other two rows.
        if (rows != 0 && cols != 0 && r != 0 && c != 0) {
            Matrix n(r, c);
            const DvSize keepRows = minOf(r, rows);
            const DvSize keepCols = minOf(c, cols);
            // The types library hands out zeroed storage; zero explicitly anyway
            // so that the grown parts never depend on it.
            if (r > keepRows || c > keepCols)
                DvMatrix_setZero(&n);
            for (DvSize i = 0; i < keepRows; ++i)
                std::memcpy(n.data + i * n.stride, data + i * stride, keepCols * sizeof(double));
            // After the swap n holds the old storage and releases it when it goes out of scope.
            DvMatrix_swap(this, &n);
            return;
        }
    }
    // No storage, an old dimension of 0 or a new one: the types library gives
    // rows x cols storage (none, with the shape kept, for a zero dimension).
    DvMatrix_assign(this, r, c, c, nullptr, 0);
    if (r != 0 && c != 0 && data == nullptr)
        throw std::bad_alloc();
}

// Points the matrix at other storage while keeping its shape and stride. No elements are copied,
// so p must already hold, or later receive, data laid out with this stride.
void Matrix::relocate(double* p, DvDataFlags f)
{
    // Without this test, owned storage would be released and then used again. The flags stay as
    // they are in this case, and f is ignored.
    if (p == data)
        return;
    if (data != nullptr && (flags & DV_DATA_OWNED) != 0) {
        // The shape is saved around the destruct call, which is not relied on to preserve it.
        const DvSize r = rows, c = cols, s = stride;
        DvMatrix_destruct(this);
        rows = r;
        cols = c;
        stride = s;
    }
    data = p;
    flags = f;
}

// Returns an independent copy; later changes to the matrix do not show in it.
Vector Matrix::row(DvSize r) const
{
    Vector v(cols);
    for (DvSize j = 0; j < cols; ++j)
        v.data[j] = at(*this, r, j);
    return v;
}

Vector Matrix::col(DvSize c) const
{
    Vector v(rows);
    for (DvSize i = 0; i < rows; ++i)
        v.data[i] = at(*this, i, c);
    return v;
}

// Does not size v, which must already have room for at least rows elements.
void Matrix::getCol(DvVector& v, DvSize c) const
{
    for (DvSize i = 0; i < rows; ++i)
        v.data[i] = at(*this, i, c);
}

// Writes rows * cols values without the padding between rows: a 2 x 3 matrix with stride 4 fills
// six consecutive values.
void Matrix::toArray(double* out) const
{
    // Besides there being nothing to copy, rows may be huge when cols is 0, and the loop would run
    // through all of them.
    if (cols == 0)
        return;
    for (DvSize i = 0; i < rows; ++i)
        std::memcpy(out + i * cols, data + i * stride, cols * sizeof(double));
}

// Reads rows * cols packed values, the layout that toArray writes; padding beyond cols in each row
// is left alone.
void Matrix::setArray(const double* in)
{
    if (cols == 0)
        return;
    for (DvSize i = 0; i < rows; ++i)
        std::memmove(data + i * stride, in + i * cols, cols * sizeof(double));
}

// --- Row and column setters ----------------------------------------------------------

void Matrix::setRow(double x, DvSize r)
{
    double* d = data + r * stride;
    for (DvSize j = 0; j < cols; ++j)
        d[j] = x;
}

void Matrix::setCol(double x, DvSize c)
{
    for (DvSize i = 0; i < rows; ++i)
        at(*this, i, c) = x;
}

void Matrix::setRow(const DvVector& v, DvSize r) { setRow(v.data, r); }

void Matrix::setRow(const double* p, DvSize r)
{
    // The test keeps null pointers of an empty matrix away from memmove; memmove, unlike memcpy,
    // also allows p to overlap the row.
    if (cols != 0)
        std::memmove(data + r * stride, p, cols * sizeof(double));
}

void Matrix::setCol(const DvVector& v, DvSize c) { setCol(v.data, c); }

// The values are read consecutively from p, whereas the targets are stride elements apart.
void Matrix::setCol(const double* p, DvSize c)
{
    for (DvSize i = 0; i < rows; ++i)
        at(*this, i, c) = p[i];
}

// Stores the components in the order w, x, y, z, the order the quaternion kernels below use as
// well. The row needs at least four columns; further ones keep their values.
void Matrix::setRow(const DvQuaternion& q, DvSize r)
{
    double* d = data + r * stride;
    d[0] = q.w;
    d[1] = q.x;
    d[2] = q.y;
    d[3] = q.z;
}

void Matrix::setCol(const DvQuaternion& q, DvSize c)
{
    at(*this, 0, c) = q.w;
    at(*this, 1, c) = q.x;
    at(*this, 2, c) = q.y;
    at(*this, 3, c) = q.z;
}

// Each element depends only on its own column, so the row can be updated in place. With dst equal
// to src the row is scaled by 1 + s.
void Matrix::setRow_rowAddScaMulRow(DvSize dst, double s, DvSize src)
{
    runRow(data + dst * stride, cols, [s](auto d, auto a) { return d + s * a; },
           static_cast<const double*>(data + dst * stride), static_cast<const double*>(data + src * stride));
}

// Exchanges row r1 + k with row r2 + k for k below count, from firstCol to the last column. The
// two ranges should be disjoint: with r1 = 0, r2 = 1 and count = 2, rows a, b, c end as b, c, a
// because the swaps follow one another.
void Matrix::swapRows(DvSize r1, DvSize r2, DvSize count, DvSize firstCol)
{
    if (r1 == r2 || count == 0 || firstCol >= cols)
        return;
    for (DvSize k = 0; k < count; ++k) {
        double* a = data + (r1 + k) * stride;
        double* b = data + (r2 + k) * stride;
        for (DvSize j = firstCol; j < cols; ++j) {
            const double t = a[j];
            a[j] = b[j];
            b[j] = t;
        }
    }
}

// The column counterpart of swapRows: columns c1 + k and c2 + k are exchanged from firstRow down,
// one pair after the other, so these ranges should be disjoint too.
void Matrix::swapCols(DvSize c1, DvSize c2, DvSize count, DvSize firstRow)
{
    if (c1 == c2 || count == 0 || firstRow >= rows)
        return;
    for (DvSize k = 0; k < count; ++k) {
        for (DvSize i = firstRow; i < rows; ++i) {
            double* d = data + i * stride;
            const double t = d[c1 + k];
            d[c1 + k] = d[c2 + k];
            d[c2 + k] = t;
        }
    }
}

void Matrix::insertRows(DvSize before, DvSize count, DvReal value)
{
    // Tested here as well as in changeSize, because changeSize returns quietly when count is 0 and
    // the shape stays the same.
    if (data != nullptr && (flags & DV_DATA_OWNED) == 0)
        throwMathError("void davrel::Matrix::insertRows(DvSize, DvSize, DvReal)", kResizeNotAllowed);
    const DvSize oldRows = rows;
    // Growing keeps the old rows at the top and may replace both data and stride, so no address
    // taken before this call may be used after it.
    changeSize(oldRows + count, cols);
    if (count == 0 || cols == 0)
        return;
    // Rows move from the last one up so that none is overwritten before it has moved. With 4 rows,
    // before = 1 and count = 2, rows 3, 2, 1 go to 5, 4, 3, and rows 1 and 2 are then filled. The
    // position must not exceed the old row count.
    for (DvSize i = oldRows; i > before; --i)
        std::memcpy(data + (i - 1 + count) * stride, data + (i - 1) * stride, cols * sizeof(double));
    for (DvSize i = before; i < before + count; ++i)
        setRow(value, i);
}

void Matrix::insertCols(DvSize before, DvSize count, DvReal value)
{
    if (data != nullptr && (flags & DV_DATA_OWNED) == 0)
        throwMathError("void davrel::Matrix::insertCols(DvSize, DvSize, DvReal)", kResizeNotAllowed);
    const DvSize oldCols = cols;
    changeSize(rows, oldCols + count);
    if (count == 0 || rows == 0)
        return;
    // After the resize each row holds its old elements at the front. They shift from the right
    // end: a, b, c with before = 1 and count = 2 becomes a, value, value, b, c.
    for (DvSize i = 0; i < rows; ++i) {
        double* d = data + i * stride;
        for (DvSize j = oldCols; j > before; --j)
            d[j - 1 + count] = d[j - 1];
        for (DvSize j = before; j < before + count; ++j)
            d[j] = value;
    }
}

// --- Block setters ----------------------------------------------------------------

void Matrix::setSub_zero(DvSize row, DvSize col, DvSize r, DvSize c) { setSub_scalar(0.0, row, col, r, c); }

// The block is not clipped to the matrix: row + r and col + c must stay within rows and cols. The
// same holds for the other block setters.
void Matrix::setSub_scalar(double x, DvSize row, DvSize col, DvSize r, DvSize c)
{
    for (DvSize i = 0; i < r; ++i) {
        double* d = data + (row + i) * stride + col;
        for (DvSize j = 0; j < c; ++j)
            d[j] = x;
    }
}

// The diagonal is that of the block, not of the matrix: x goes to (row + i, col + i). A block that
// is not square is allowed.
void Matrix::setSub_identity(double x, DvSize row, DvSize col, DvSize r, DvSize c)
{
    for (DvSize i = 0; i < r; ++i) {
        double* d = data + (row + i) * stride + col;
        for (DvSize j = 0; j < c; ++j)
            d[j] = i == j ? x : 0.0;
    }
}

// Overwrites the whole square of v.size rows and columns, so off-diagonal elements there become
// zero.
void Matrix::setSub_diag(const DvVector& v, DvSize row, DvSize col)
{
    const DvSize n = v.size;
    for (DvSize i = 0; i < n; ++i) {
        double* d = data + (row + i) * stride + col;
        for (DvSize j = 0; j < n; ++j)
            d[j] = i == j ? v.data[i] : 0.0;
    }
}

void Matrix::setSub_mat(const DvMatrix& m, DvSize row, DvSize col, DvSize r, DvSize c, DvSize srcRow,
                        DvSize srcCol)
{
    // Returns before any address is formed, so an empty block may come from a matrix without
    // storage.
    if (r == 0 || c == 0)
        return;
    const double* s = m.data + srcRow * m.stride + srcCol;
    double* d = data + row * stride + col;
    // A block copied within the same storage towards higher addresses goes
    // from the last row up, so that no source row is overwritten before it
    // is read.
    if (d > s && sameStorage(*this, m)) {
        // The decrement inside the condition lets the unsigned index run from r - 1 down to 0
        // without wrapping. Copying rows 0 and 1 to rows 1 and 2 moves row 1 first, then row 0.
        for (DvSize i = r; i-- > 0;)
            std::memmove(d + i * stride, s + i * m.stride, c * sizeof(double));
    } else {
        for (DvSize i = 0; i < r; ++i)
            std::memmove(d + i * stride, s + i * m.stride, c * sizeof(double));
    }
}

void Matrix::setSub_scaMulMat(double s, const DvMatrix& m, DvSize row, DvSize col, DvSize r, DvSize c,
                              DvSize srcRow, DvSize srcCol)
{
    for (DvSize i = 0; i < r; ++i)
        runRow(data + (row + i) * stride + col, c, [s](auto a) { return s * a; },
               static_cast<const double*>(m.data + (srcRow + i) * m.stride + srcCol));
}

// One source offset, srcRow and srcCol, serves both operands, while each keeps its own stride.
void Matrix::setSub_matAddMat(const DvMatrix& a, const DvMatrix& b, DvSize row, DvSize col, DvSize r,
                              DvSize c, DvSize srcRow, DvSize srcCol)
{
    for (DvSize i = 0; i < r; ++i)
        runRow(data + (row + i) * stride + col, c, [](auto x, auto y) { return x + y; },
               static_cast<const double*>(a.data + (srcRow + i) * a.stride + srcCol),
               static_cast<const double*>(b.data + (srcRow + i) * b.stride + srcCol));
}

// --- Comparisons --------------------------------------------------------------------

bool Matrix::operator==(const DvMatrix& o) const { return isEqual(o); }

bool Matrix::operator!=(const DvMatrix& o) const { return !isEqual(o); }

// An element pair with a NaN, or with the same infinity on both sides, compares unequal here, so a
// matrix holding such a value is not even equal to itself.
bool Matrix::isEqual(const DvMatrix& o) const
{
    if (rows != o.rows || cols != o.cols)
        return false;
    if (rows == 0 || cols == 0)
        return true; // no elements to compare (rows may still be huge)
    for (DvSize i = 0; i < rows; ++i)
        for (DvSize j = 0; j < cols; ++j)
            if (!fuzzyIsEqual(at(*this, i, j), at(o, i, j)))
                return false;
    return true;
}

bool Matrix::isEqual(const DvMatrix& o, DvSize diagUlps, DvSize offDiagUlps) const
{
    if (rows != o.rows || cols != o.cols)
        return false;
    if (rows == 0 || cols == 0)
        return true; // no elements to compare (rows may still be huge)
    // Zero stands for "same as the diagonal", so an exact off-diagonal comparison is possible only
    // with diagUlps = 0 too.
    if (offDiagUlps == 0)
        offDiagUlps = diagUlps;
    for (DvSize i = 0; i < rows; ++i)
        for (DvSize j = 0; j < cols; ++j)
            if (!ulpCompare(at(*this, i, j), at(o, i, j), i == j ? diagUlps : offDiagUlps))
                return false;
    return true;
}

// The negated <= also rejects a NaN difference, which arises from a NaN element or from two equal
// infinities; a plain > test would let these pass as equal.
bool Matrix::isEqual(const DvMatrix& o, double tolerance) const
{
    if (rows != o.rows || cols != o.cols)
        return false;
    if (rows == 0 || cols == 0)
        return true; // no elements to compare (rows may still be huge)
    // The differences are formed one at a time; no temporary is needed.
    for (DvSize i = 0; i < rows; ++i)
        for (DvSize j = 0; j < cols; ++j)
            if (!(std::fabs(at(*this, i, j) - at(o, i, j)) <= tolerance))
                return false;
    return true;
}

// An empty matrix counts as zero, and a NaN element makes the result false whatever the tolerance.
bool Matrix::isZero(double tolerance) const
{
    if (rows == 0 || cols == 0)
        return true;
    for (DvSize i = 0; i < rows; ++i)
        for (DvSize j = 0; j < cols; ++j)
            if (!(std::fabs(at(*this, i, j)) <= tolerance))
                return false;
    return true;
}

// --- Statistics -------------------------------------------------------------------------

double Matrix::minVal() const
{
    if (rows == 0 || cols == 0)
        return quietNaN();
    return minVal(0, 0, rows, cols);
}

double Matrix::maxVal() const
{
    if (rows == 0 || cols == 0)
        return quietNaN();
    return maxVal(0, 0, rows, cols);
}

// Finds the largest magnitude and, where asked for, its position; among equal magnitudes the first
// in row order wins. For an empty matrix both indices become DV_SIZE_ALL_ONES. A NaN never exceeds
// best and is passed over, except at (0, 0), where it stays the result because no comparison with
// it succeeds.
double Matrix::maxAbsVal(DvSize* row, DvSize* col) const
{
    if (rows == 0 || cols == 0) {
        if (row != nullptr)
            *row = DV_SIZE_ALL_ONES;
        if (col != nullptr)
            *col = DV_SIZE_ALL_ONES;
        return quietNaN();
    }
    double best = std::fabs(data[0]);
    DvSize br = 0, bc = 0;
    for (DvSize i = 0; i < rows; ++i) {
        const double* d = data + i * stride;
        for (DvSize j = 0; j < cols; ++j) {
            const double a = std::fabs(d[j]);
            if (a > best) {
                best = a;
                br = i;
                bc = j;
            }
        }
    }
    if (row != nullptr)
        *row = br;
    if (col != nullptr)
        *col = bc;
    return best;
}

double Matrix::minVal(DvSize firstRow, DvSize firstCol, DvSize r, DvSize c) const
{
    // Without elements there is no first element to start from.
    if (rows == 0 || cols == 0)
        return quietNaN();
    // This element is read before the range is looked at, so firstRow and firstCol must name an
    // existing element even if r or c is 0; it is then the result.
    double best = at(*this, firstRow, firstCol);
    if (c == 0)
        return best; // an empty column range: no row has anything to visit
    for (DvSize i = 0; i < r; ++i) {
        const double* d = data + (firstRow + i) * stride + firstCol;
        for (DvSize j = 0; j < c; ++j)
            if (d[j] < best)
                best = d[j];
    }
    return best;
}

// Mirrors the block form of minVal, including the result for empty ranges. A NaN in the first
// element remains the result, and one found later is ignored.
double Matrix::maxVal(DvSize firstRow, DvSize firstCol, DvSize r, DvSize c) const
{
    if (rows == 0 || cols == 0)
        return quietNaN();
    double best = at(*this, firstRow, firstCol);
    if (c == 0)
        return best; // an empty column range: no row has anything to visit
    for (DvSize i = 0; i < r; ++i) {
        const double* d = data + (firstRow + i) * stride + firstCol;
        for (DvSize j = 0; j < c; ++j)
            if (d[j] > best)
                best = d[j];
    }
    return best;
}

// Adds in row order without compensation; an empty block gives 0.
double Matrix::sumVal(DvSize firstRow, DvSize firstCol, DvSize r, DvSize c) const
{
    double s = 0.0;
    for (DvSize i = 0; i < r; ++i) {
        const double* d = data + (firstRow + i) * stride + firstCol;
        for (DvSize j = 0; j < c; ++j)
            s += d[j];
    }
    return s;
}

double Matrix::sumSquaredVal(DvSize firstRow, DvSize firstCol, DvSize r, DvSize c) const
{
    double s = 0.0;
    for (DvSize i = 0; i < r; ++i) {
        const double* d = data + (firstRow + i) * stride + firstCol;
        for (DvSize j = 0; j < c; ++j)
            s += d[j] * d[j];
    }
    return s;
}

double Matrix::avgVal(DvSize firstRow, DvSize firstCol, DvSize r, DvSize c) const
{
    // The counts are converted before they are multiplied, so the product cannot wrap around in
    // DvSize. An empty block gives 0 / 0, which is NaN.
    return sumVal(firstRow, firstCol, r, c) / (static_cast<double>(r) * static_cast<double>(c));
}

// For a shape that is not square the sum stops at the shorter dimension.
double Matrix::trace() const
{
    const DvSize n = minOf(rows, cols);
    double s = 0.0;
    for (DvSize i = 0; i < n; ++i)
        s += at(*this, i, i);
    return s;
}

// A NaN counts as non-zero, since it differs from 0.0, while -0.0 does not count.
DvSize Matrix::countNonZeros() const
{
    if (cols == 0)
        return 0;
    DvSize n = 0;
    for (DvSize i = 0; i < rows; ++i) {
        const double* d = data + i * stride;
        for (DvSize j = 0; j < cols; ++j)
            if (d[j] != 0.0)
                ++n;
    }
    return n;
}

// --- Element-wise and additive kernels -----------------------------------------------------

void matrix_detail::addTransMulScaTiled(DvMatrix& t, const DvMatrix& A, const DvMatrix& B, double s)
{
    // Computes t = (A + transpose of B) * s in the shape of t. B must not share t's storage, since
    // B(j, i) may be read after t(j, i) has been written; A may, as a[j] is read just before d[j]
    // is set.
    const DvSize rows = t.rows, cols = t.cols, stride = t.stride;
    double* const data = t.data;
    // Tiles keep both the rows of A and the columns of B in cache.
    const DvSize T = 32;
    // The last tile in each direction is cut short: 70 rows are handled as 0 to 31, 32 to 63 and
    // 64 to 69.
    for (DvSize i0 = 0; i0 < rows; i0 += T) {
        const DvSize i1 = minOf(rows, i0 + T);
        for (DvSize j0 = 0; j0 < cols; j0 += T) {
            const DvSize j1 = minOf(cols, j0 + T);
            for (DvSize i = i0; i < i1; ++i) {
                double* d = data + i * stride;
                const double* a = A.data + i * A.stride;
                // Points at column i of B, so b[j * B.stride] is B(j, i), the transposed element.
                const double* b = B.data + i;
                for (DvSize j = j0; j < j1; ++j)
                    d[j] = (a[j] + b[j * B.stride]) * s;
            }
        }
    }
}

void Matrix::setMatAddIdentity(const DvMatrix& A, double x)
{
    if (rows == 0 || cols == 0)
        return;
    for (DvSize i = 0; i < rows; ++i) {
        double* d = data + i * stride;
        const double* a = A.data + i * A.stride;
        for (DvSize j = 0; j < cols; ++j)
            d[j] = i == j ? a[j] + x : a[j];
    }
}

// Forms the outer product of v with itself, element (i, j) being v[i] * v[j]; v needs as many
// elements as the larger of rows and cols.
void Matrix::setCrossTerms(const DvVector& v)
{
    if (rows == 0 || cols == 0)
        return;
    for (DvSize i = 0; i < rows; ++i) {
        const double vi = v.data[i];
        runRow(data + i * stride, cols, [vi](auto vj) { return vi * vj; }, static_cast<const double*>(v.data));
    }
}

void Matrix::setMatAddVec(const DvMatrix& A, const DvVector& v)
{
    // A must be a single column or a single row, and v supplies one value for each of its
    // elements. A 1 x 1 matrix takes the first branch; for any other shape nothing is written.
    if (A.cols == 1) {
        for (DvSize i = 0; i < rows; ++i)
            data[i] = A.data[i * A.stride] + v.data[i];
    } else if (A.rows == 1) {
        runRow(data, cols, [](auto a, auto b) { return a + b; }, static_cast<const double*>(A.data),
               static_cast<const double*>(v.data));
    }
}

// --- Diagonal kernels --------------------------------------------------------------------------

void Matrix::setIdentity(double x)
{
    zeroAll(*this);
    const DvSize n = minOf(rows, cols);
    for (DvSize i = 0; i < n; ++i)
        at(*this, i, i) = x;
}

// Bit i of mask decides whether diagonal element i becomes x or stays zero: mask 5 sets elements 0
// and 2.
void Matrix::setIdentity(double x, std::uint64_t mask)
{
    zeroAll(*this);
    // Shifting a 64-bit value by 64 or more is undefined, so diagonal elements from index 64 on
    // stay zero.
    const DvSize n = minOf(minOf(rows, cols), 64);
    for (DvSize i = 0; i < n; ++i)
        if ((mask >> i) & 1u)
            at(*this, i, i) = x;
}

// A vector shorter than the diagonal leaves the rest of it zero. The values are read after the
// clearing, so they must not lie inside this matrix.
void Matrix::setDiag(const DvVector& v)
{
    zeroAll(*this);
    const DvSize n = minOf(v.size, minOf(rows, cols));
    for (DvSize i = 0; i < n; ++i)
        at(*this, i, i) = v.data[i];
}

// No length comes with p, which must therefore hold as many values as the shorter dimension.
void Matrix::setDiag(const double* p)
{
    zeroAll(*this);
    const DvSize n = minOf(rows, cols);
    for (DvSize i = 0; i < n; ++i)
        at(*this, i, i) = p[i];
}

void Matrix::setDiag(const DvMatrix& M)
{
    if (rows == 0 || cols == 0)
        return;
    // Clearing first would destroy the diagonal when M is this matrix, so only the elements off
    // the diagonal are zeroed.
    if (sameStorage(*this, M)) {
        for (DvSize i = 0; i < rows; ++i) {
            double* d = data + i * stride;
            for (DvSize j = 0; j < cols; ++j)
                if (i != j)
                    d[j] = 0.0;
        }
        return;
    }
    zeroAll(*this);
    const DvSize n = minOf(rows, cols);
    for (DvSize i = 0; i < n; ++i)
        at(*this, i, i) = at(M, i, i);
}

// The length of v is not consulted: it must reach the shorter dimension of this matrix.
void Matrix::setDiagSquared(const DvVector& v)
{
    zeroAll(*this);
    const DvSize n = minOf(rows, cols);
    for (DvSize i = 0; i < n; ++i)
        at(*this, i, i) = v.data[i] * v.data[i];
}

void Matrix::setDiagSquared(const double* p)
{
    zeroAll(*this);
    const DvSize n = minOf(rows, cols);
    for (DvSize i = 0; i < n; ++i)
        at(*this, i, i) = p[i] * p[i];
}

void Matrix::setSelfAddDiag(const DvMatrix& M)
{
    const DvSize n = minOf(rows, cols);
    for (DvSize i = 0; i < n; ++i)
        at(*this, i, i) = at(*this, i, i) + at(M, i, i);
}

// Writes the diagonal only. What lies off it keeps its old value, unlike in setSqrtDiagonal or
// setMatEMulMatDiagonal, which zero it.
void Matrix::setDiagMatAddMatDiagonal(const DvMatrix& A, const DvMatrix& B)
{
    const DvSize n = minOf(rows, cols);
    for (DvSize i = 0; i < n; ++i)
        at(*this, i, i) = at(A, i, i) + at(B, i, i);
}

void Matrix::setDiagMatAddDiagVec(const DvMatrix& A, const DvVector& v)
{
    const DvSize n = minOf(rows, cols);
    for (DvSize i = 0; i < n; ++i)
        at(*this, i, i) = at(A, i, i) + v.data[i];
}

// Works in place too, because A(i, i) is read only when that very position is written. A negative
// diagonal element gives NaN.
void Matrix::setSqrtDiagonal(const DvMatrix& A)
{
    if (rows == 0 || cols == 0)
        return;
    for (DvSize i = 0; i < rows; ++i) {
        double* d = data + i * stride;
        for (DvSize j = 0; j < cols; ++j)
            d[j] = i == j ? std::sqrt(at(A, i, i)) : 0.0;
    }
}

void Matrix::setMatEMulMatDiagonal(const DvMatrix& A, const DvMatrix& B)
{
    if (rows == 0 || cols == 0)
        return;
    // Each diagonal product is formed before anything is written, so this
    // matrix may also be A or B.
    const DvSize n = minOf(rows, cols);
    for (DvSize i = 0; i < rows; ++i) {
        double* d = data + i * stride;
        for (DvSize j = 0; j < cols; ++j)
            d[j] = (i == j && i < n) ? at(A, i, i) * at(B, i, i) : 0.0;
    }
}

void Matrix::setDiagMulDiag(const DvMatrix& A, const DvMatrix& B)
{
    if (rows == 0 || cols == 0)
        return;
    // With an operand in this storage, clearing first would erase its diagonal, so each product is
    // formed at the moment its own position is written.
    if (sameStorage(*this, A) || sameStorage(*this, B)) {
        const DvSize n = minOf(A.cols, B.rows);
        for (DvSize i = 0; i < rows; ++i) {
            double* d = data + i * stride;
            for (DvSize j = 0; j < cols; ++j)
                d[j] = (i == j && i < n) ? at(A, i, i) * at(B, i, i) : 0.0;
        }
        return;
    }
    zeroAll(*this);
    // Only A limits the range here, so B needs at least as long a diagonal as the part that is
    // used.
    const DvSize n = minOf(minOf(rows, cols), minOf(A.rows, A.cols));
    for (DvSize i = 0; i < n; ++i)
        at(*this, i, i) = at(A, i, i) * at(B, i, i);
}

void Matrix::setSelfAddDiagMulDiag(const DvMatrix& A, const DvMatrix& B)
{
    const DvSize n = minOf(minOf(rows, cols), minOf(A.rows, A.cols));
    for (DvSize i = 0; i < n; ++i)
        at(*this, i, i) = at(*this, i, i) + at(A, i, i) * at(B, i, i);
}

// Scales column j by v[j], so v needs cols elements.
void Matrix::setMatMulDiag(const DvMatrix& M, const DvVector& v)
{
    if (rows == 0 || cols == 0)
        return;
    for (DvSize i = 0; i < rows; ++i)
        runRow(data + i * stride, cols, [](auto vj, auto m) { return vj * m; }, static_cast<const double*>(v.data),
               static_cast<const double*>(M.data + i * M.stride));
}

void Matrix::setMatMulDiag(const DvMatrix& M, const DvMatrix& D)
{
    if (rows == 0 || cols == 0)
        return;
    const DvSize d = minOf(minOf(D.rows, D.cols), cols);
    // When D is wider than high, the result has columns that D's diagonal does not reach, and they
    // must be zero. For M 2 x 3 and D 3 x 5, columns 0 to 2 are scaled and columns 3 and 4 are
    // cleared. M must not share this storage in that case, as it is read after the clearing.
    if (D.rows < D.cols)
        zeroAll(*this);
    for (DvSize i = 0; i < rows; ++i) {
        double* t = data + i * stride;
        const double* m = M.data + i * M.stride;
        for (DvSize j = 0; j < d; ++j)
            t[j] = m[j] * at(D, j, j);
    }
}

// Takes a factor from D for each column, so D's diagonal must be at least cols long; what lies off
// that diagonal is ignored.
void Matrix::setMatMulMatDiagonal(const DvMatrix& A, const DvMatrix& D)
{
    if (rows == 0 || cols == 0)
        return;
    for (DvSize i = 0; i < rows; ++i) {
        double* t = data + i * stride;
        const double* a = A.data + i * A.stride;
        for (DvSize j = 0; j < cols; ++j)
            t[j] = a[j] * at(D, j, j);
    }
}

void Matrix::setSelfMulMatDiagonal(const DvMatrix& D)
{
    if (rows == 0 || cols == 0)
        return;
    for (DvSize i = 0; i < rows; ++i) {
        double* t = data + i * stride;
        for (DvSize j = 0; j < cols; ++j)
            t[j] = t[j] * at(D, j, j);
    }
}

// Columns beyond D's diagonal would only receive zero, so they are left as they are and no
// clearing is needed.
void Matrix::setSelfAddMatMulDiag(const DvMatrix& M, const DvMatrix& D)
{
    if (rows == 0 || cols == 0)
        return;
    const DvSize d = minOf(minOf(D.rows, D.cols), cols);
    for (DvSize i = 0; i < rows; ++i) {
        double* t = data + i * stride;
        const double* m = M.data + i * M.stride;
        for (DvSize j = 0; j < d; ++j)
            t[j] = t[j] + m[j] * at(D, j, j);
    }
}

void Matrix::setDiagMulMat(const DvMatrix& D, const DvMatrix& M)
{
    if (rows == 0 || cols == 0)
        return;
    const DvSize d = minOf(minOf(D.rows, D.cols), rows);
    // The row counterpart of the clearing in setMatMulDiag: for D 4 x 2 and M 2 x 3, rows 0 and 1
    // are scaled and rows 2 and 3 become zero. M must then be separate storage.
    if (D.cols < D.rows)
        zeroAll(*this);
    for (DvSize i = 0; i < d; ++i) {
        const double di = at(D, i, i);
        runRow(data + i * stride, cols, [di](auto m) { return di * m; },
               static_cast<const double*>(M.data + i * M.stride));
    }
}

void Matrix::setDiagMulMat(const DvVector& v, const DvMatrix& M)
{
    if (rows == 0 || cols == 0)
        return;
    for (DvSize i = 0; i < rows; ++i) {
        const double vi = v.data[i];
        runRow(data + i * stride, cols, [vi](auto m) { return vi * m; },
               static_cast<const double*>(M.data + i * M.stride));
    }
}

void Matrix::setSelfAddDiagMulMat(const DvMatrix& D, const DvMatrix& M)
{
    if (rows == 0 || cols == 0)
        return;
    const DvSize d = minOf(minOf(D.rows, D.cols), rows);
    for (DvSize i = 0; i < d; ++i) {
        const double di = at(D, i, i);
        // The target row is both destination and first source; each element uses only its own old
        // value, so no temporary is needed.
        double* t = data + i * stride;
        runRow(t, cols, [di](auto x, auto m) { return x + di * m; }, static_cast<const double*>(t),
               static_cast<const double*>(M.data + i * M.stride));
    }
}

// --- Structural kernels -----------------------------------------------------------------------------

void Matrix::setRotateX(double angle)
{
    // Rotation for column vectors: a quarter turn takes the y axis to the z axis. Like the other 3
    // x 3 setters it writes the top left block and needs at least three rows and columns.
    const double s = std::sin(angle), c = std::cos(angle);
    double* r0 = data;
    double* r1 = data + stride;
    double* r2 = data + 2 * stride;
    r0[0] = 1.0, r0[1] = 0.0, r0[2] = 0.0;
    r1[0] = 0.0, r1[1] = c, r1[2] = -s;
    r2[0] = 0.0, r2[1] = s, r2[2] = c;
}

void Matrix::setRotateY(double angle)
{
    // The negative sine sits below the diagonal here, unlike in the X and Z rotations: a quarter
    // turn takes z to x, and x to -z.
    const double s = std::sin(angle), c = std::cos(angle);
    double* r0 = data;
    double* r1 = data + stride;
    double* r2 = data + 2 * stride;
    r0[0] = c, r0[1] = 0.0, r0[2] = s;
    r1[0] = 0.0, r1[1] = 1.0, r1[2] = 0.0;
    r2[0] = -s, r2[1] = 0.0, r2[2] = c;
}

void Matrix::setRotateZ(double angle)
{
    // A quarter turn takes the x axis to the y axis.
    const double s = std::sin(angle), c = std::cos(angle);
    double* r0 = data;
    double* r1 = data + stride;
    double* r2 = data + 2 * stride;
    r0[0] = c, r0[1] = -s, r0[2] = 0.0;
    r1[0] = s, r1[1] = c, r1[2] = 0.0;
    r2[0] = 0.0, r2[1] = 0.0, r2[2] = 1.0;
}

void Matrix::setMcrossVec(const DvVector& v)
{
    // Multiplying the result by a vector u gives the cross product v x u. For v = (1, 2, 3) the
    // rows are (0, -3, 2), (3, 0, -1) and (-2, 1, 0).
    const double x = v.data[0], y = v.data[1], z = v.data[2];
    double* r0 = data;
    double* r1 = data + stride;
    double* r2 = data + 2 * stride;
    r0[0] = 0.0, r0[1] = -z, r0[2] = y;
    r1[0] = z, r1[1] = 0.0, r1[2] = -x;
    r2[0] = -y, r2[1] = x, r2[2] = 0.0;
}

void Matrix::setMcrossNegVec(const DvVector& v)
{
    // The same matrix with all signs changed, which is also its transpose: multiplied by u it
    // gives u x v.
    const double x = v.data[0], y = v.data[1], z = v.data[2];
    double* r0 = data;
    double* r1 = data + stride;
    double* r2 = data + 2 * stride;
    r0[0] = 0.0, r0[1] = z, r0[2] = -y;
    r1[0] = -z, r1[1] = 0.0, r1[2] = x;
    r2[0] = y, r2[1] = -x, r2[2] = 0.0;
}

void Matrix::setQuat(const DvQuaternion& q)
{
    // The quaternion is not normalized, so the result is the rotation times |q|^2. For w = z = 1
    // and x = y = 0 the first two rows are (0, -2, 0) and (2, 0, 0) and the last element is 2:
    // twice a quarter turn about z.
    const double w = q.w, x = q.x, y = q.y, z = q.z;
    const double ww = w * w, xx = x * x, yy = y * y, zz = z * z;
    double* r0 = data;
    double* r1 = data + stride;
    double* r2 = data + 2 * stride;
    r0[0] = ww + xx - yy - zz;
    r0[1] = 2.0 * (x * y - w * z);
    r0[2] = 2.0 * (w * y + x * z);
    r1[0] = 2.0 * (w * z + x * y);
    r1[1] = ww - xx + yy - zz;
    r1[2] = 2.0 * (y * z - w * x);
    r2[0] = 2.0 * (x * z - w * y);
    r2[1] = 2.0 * (w * x + y * z);
    r2[2] = ww - xx - yy + zz;
}

void Matrix::setInvQuat(const DvQuaternion& q)
{
    // The inverse is the conjugate over |q|^2. Where |q|^2 would leave the
    // range (components beyond 2^+-480) it is formed from q scaled by a power
    // of two, and the matrix, quadratic in the inverse, is scaled back.
    const double big = std::fmax(std::fmax(std::fabs(q.w), std::fabs(q.x)), std::fmax(std::fabs(q.y), std::fabs(q.z)));
    // A zero quaternion or an infinite largest component skips the scaling and goes through the
    // plain path, since no power of two would bring it into range.
    if (big > 0 && std::isfinite(big) && (big < 0x1p-480 || big > 0x1p480)) {
        // Brings the largest component into [1, 2). For a largest component of 2^500, k is -500;
        // the inverse of the scaled quaternion is then 2^500 times too large and its matrix 2^1000
        // times, which the factor 2^(2k) undoes.
        const int k = -std::ilogb(big);
        DvQuaternion scaled = q;
        scaled.w = std::ldexp(q.w, k);
        scaled.x = std::ldexp(q.x, k);
        scaled.y = std::ldexp(q.y, k);
        scaled.z = std::ldexp(q.z, k);
        DvQuaternion inv;
        DvQuaternion_inverse(&scaled, &inv);
        setQuat(inv);
        for (DvSize r = 0; r < 3; ++r)
            for (DvSize c = 0; c < 3; ++c)
                data[r * stride + c] = std::ldexp(data[r * stride + c], 2 * k);
        return;
    }
    DvQuaternion inv;
    DvQuaternion_inverse(&q, &inv);
    setQuat(inv);
}

// Builds the 4 x 4 matrix that, applied to a quaternion p written as the column (w, x, y, z),
// gives the product q * p.
void Matrix::setLeftQuat(const DvQuaternion& q)
{
    const double w = q.w, x = q.x, y = q.y, z = q.z;
    double* r0 = data;
    double* r1 = data + stride;
    double* r2 = data + 2 * stride;
    double* r3 = data + 3 * stride;
    r0[0] = w, r0[1] = -x, r0[2] = -y, r0[3] = -z;
    r1[0] = x, r1[1] = w, r1[2] = -z, r1[3] = y;
    r2[0] = y, r2[1] = z, r2[2] = w, r2[3] = -x;
    r3[0] = z, r3[1] = -y, r3[2] = x, r3[3] = w;
}

// Gives p * q for the same column p. Only the off-diagonal signs of the lower right 3 x 3 block
// differ from setLeftQuat, which is where the order of the factors matters.
void Matrix::setRightQuat(const DvQuaternion& q)
{
    const double w = q.w, x = q.x, y = q.y, z = q.z;
    double* r0 = data;
    double* r1 = data + stride;
    double* r2 = data + 2 * stride;
    double* r3 = data + 3 * stride;
    r0[0] = w, r0[1] = -x, r0[2] = -y, r0[3] = -z;
    r1[0] = x, r1[1] = w, r1[2] = z, r1[3] = -y;
    r2[0] = y, r2[1] = -z, r2[2] = w, r2[3] = x;
    r3[0] = z, r3[1] = y, r3[2] = -x, r3[3] = w;
}

// Computes the derivative of q / |q|, which is I / n - q q^T / n^3 for length n. For q = (2, 0, 0,
// 0), g is 0.5 and f is -0.125: element (0, 0) is 4 * -0.125 + 0.5 = 0 and the other diagonal
// elements are 0.5, as a change along q does not alter its direction.
void Matrix::setQuatNormalizeJacobian(const DvQuaternion& q)
{
    if (rows == 0 || cols == 0)
        return;
    double e[4] = {q.w, q.x, q.y, q.z};
    DvVector v;
    // The vector refers to e instead of copying it, so the second length call below sees the
    // rescaled components.
    v.data = e;
    v.size = 4;
    v.flags = 0;
    double n = DvVector_cartesianLength(&v);
    // Where the length leaves [2^-330, 2^330], g^3 would overflow or
    // underflow (and the length itself does beyond about 1e154): the
    // Jacobian, homogeneous of degree -1 in q, is formed for q scaled by a
    // power of two and scaled back. Inside that band nothing is scaled.
    int shift = 0;
    // Written as a negation so that a NaN length enters the branch as well; the test on largest
    // then decides whether scaling is possible, leaving zero and infinite quaternions unscaled.
    if (!(n >= 0x1p-330 && n <= 0x1p330)) {
        double largest = 0.0;
        for (double x : e)
            largest = std::fmax(largest, std::fabs(x));
        if (largest > 0.0 && largest <= std::numeric_limits<double>::max()) {
            // The shift makes the largest magnitude lie in [1, 2): for 3 * 2^400 it is 401,
            // leaving 1.5. Scaling by a power of two adds no rounding error to that component.
            shift = std::ilogb(largest);
            for (double& x : e)
                x = std::scalbn(x, -shift);
            n = DvVector_cartesianLength(&v);
        }
    }
    v.data = nullptr; // wraps a local array: nothing for the destructor to do
    v.size = 0;
    const double g = 1.0 / n;
    const double f = -(g * g * g);
    // The Jacobian is 4 x 4; a larger target keeps the rest.
    const DvSize r = minOf(rows, 4), c = minOf(cols, 4);
    for (DvSize i = 0; i < r; ++i) {
        double* d = data + i * stride;
        for (DvSize j = 0; j < c; ++j)
            d[j] = (e[i] * e[j]) * f;
    }
    const DvSize m = minOf(r, c);
    // The identity part is added after the outer product has been stored, so the diagonal must
    // already hold its first term.
    for (DvSize i = 0; i < m; ++i)
        at(*this, i, i) = at(*this, i, i) + g;
    if (shift != 0)
        for (DvSize i = 0; i < r; ++i)
            for (DvSize j = 0; j < c; ++j)
                at(*this, i, j) = std::scalbn(at(*this, i, j), -shift);
}

// --- Kronecker kernels ---------------------------------------------------------------------------------

void Matrix::setKronMatMulMat(const DvMatrix& A, const DvMatrix& B)
{
    // An empty B must be caught here: B.rows = 0 would divide by zero below, and with B.cols = 0
    // the loop over ja would never end.
    if (rows == 0 || cols == 0 || B.rows == 0 || B.cols == 0)
        return;
    const DvSize bc = B.cols;
    for (DvSize i = 0; i < rows; ++i) {
        // Row i combines row i / B.rows of A with row i % B.rows of B. For B 2 x 3, element (3, 4)
        // is A(1, 1) * B(1, 1).
        const double* a = A.data + (i / B.rows) * A.stride;
        const double* b = B.data + (i % B.rows) * B.stride;
        double* d = data + i * stride;
        for (DvSize ja = 0; ja * bc < cols; ++ja) {
            const double x = a[ja];
            // The length is cut at the right edge, so a target whose width is not a multiple of bc
            // gets a partial last block.
            runRow(d + ja * bc, minOf(bc, cols - ja * bc), [x](auto y) { return x * y; }, b);
        }
    }
}

void Matrix::setKronTransMatMulMat(const DvMatrix& A, const DvMatrix& B)
{
    if (rows == 0 || cols == 0 || B.rows == 0 || B.cols == 0)
        return;
    const DvSize bc = B.cols;
    for (DvSize i = 0; i < rows; ++i) {
        // Starts at column i / B.rows of A and steps by A.stride, which reads the transpose of A
        // without forming it. The rest follows setKronMatMulMat.
        const double* a = A.data + i / B.rows;
        const double* b = B.data + (i % B.rows) * B.stride;
        double* d = data + i * stride;
        for (DvSize ja = 0; ja * bc < cols; ++ja) {
            const double x = a[ja * A.stride];
            runRow(d + ja * bc, minOf(bc, cols - ja * bc), [x](auto y) { return x * y; }, b);
        }
    }
}

void Matrix::setKronHorVecMulIdMulMat(const DvVector& v, const DvMatrix& M)
{
    // Treats M as v.size blocks stacked on top of each other and adds them up, block k weighted by
    // v[k]. For v = (2, 3) and M with 4 rows, b is 2 and row 0 becomes 2 * row 0 + 3 * row 2 of M.
    const DvSize m = v.size;
    if (rows == 0 || cols == 0)
        return;
    if (m == 0) {
        // An empty sum: zero, without touching the first term that is not there.
        DvMatrix_setZero(this);
        return;
    }
    // The row count of M should be a multiple of m, and this matrix should have b rows; the
    // division drops any remainder.
    const DvSize b = M.rows / m;
    const double* vd = v.data;
    // Row i of block k of M.
    auto blk = [&](DvSize k, DvSize i) { return static_cast<const double*>(M.data + (k * b + i) * M.stride); };
    for (DvSize i = 0; i < rows; ++i) {
        double* d = data + i * stride;
        // Reads the running sum back from the target row, so no separate accumulator is needed.
        const double* t = d;
        if (m == 1) {
            const double v0 = vd[0];
            runRow(d, cols, [v0](auto x) { return v0 * x; }, blk(0, i));
            continue;
        }
        const double v0 = vd[0], v1 = vd[1];
        // The first two terms assign instead of adding, so the old contents of the row do not
        // matter.
        runRow(d, cols, [v0, v1](auto x, auto y) { return v0 * x + v1 * y; }, blk(0, i), blk(1, i));
        DvSize k = 2;
        // Takes two blocks per pass over the row, and the grouping adds the terms in order of k.
        // With m = 5 the pairs are 0 and 1, then 2 and 3, and block 4 is left for the step after
        // the loop.
        for (; k + 1 < m; k += 2) {
            const double vk = vd[k], vk1 = vd[k + 1];
            runRow(d, cols, [vk, vk1](auto x, auto s, auto y) { return (vk * x + s) + vk1 * y; }, blk(k, i), t,
                   blk(k + 1, i));
        }
        // True only for an odd number of blocks, when k equals m - 1.
        if (k < m) {
            const double vl = vd[m - 1];
            runRow(d, cols, [vl](auto x, auto s) { return vl * x + s; }, blk(m - 1, i), t);
        }
    }
}

void Matrix::setKronMatMulIdMulMat(const Matrix& A, const Matrix& M)
{
    // Without columns in A there is no block height to speak of: nothing is
    // written (and nothing is divided by zero).
    if (A.cols == 0)
        return;
    // Block row i of the result is the sum over k of A(i, k) times block k of M. For A 2 x 3 and M
    // 6 x 4, b is 2, and i = 1 fills rows 2 and 3 of this matrix. M must be separate storage,
    // because its first block is read again for each row of A.
    const DvSize b = M.rows / A.cols;
    std::vector<double> rowCopy(A.cols);
    for (DvSize i = 0; i < A.rows; ++i) {
        // Each row of A is copied out before its block is computed, so the weights stay fixed
        // while the target is written.
        std::memcpy(rowCopy.data(), A.data + i * A.stride, A.cols * sizeof(double));
        DvVector r;
        r.data = rowCopy.data();
        r.size = A.cols;
        r.flags = 0;
        // A view with flags 0 onto b rows of this matrix: the kernel sees an ordinary target, and
        // its results land directly in place.
        Matrix view(b, cols, stride, data + i * b * stride, 0);
        view.setKronHorVecMulIdMulMat(r, M);
        // Detaches the vector from rowCopy, which owns the memory, before the vector's destructor
        // runs.
        r.data = nullptr;
        r.size = 0;
    }
}

} // namespace davrel
