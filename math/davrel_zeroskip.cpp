/*
 * Multiplies dense matrices while skipping zero elements, by walking ascending index lists that
 * each end in a terminator. A product can replay a stored pattern of offset pairs, merge position
 * lists kept per matrix, or scan both operands afresh and merge the copies. Patterns and lists are
 * built first, and the products then trust them without looking at the element values again. The
 * result matrix must already have the product's shape, since no product here resizes it.
 */
#include "davrel_zeroskip.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>

#include "davrel_matrix.h"
#include "dvexception.h"

namespace davrel {

// All bits set, a value no index can take because an index lies below a count that itself fits
// DvSize. The extern declaration in the header gives this const external linkage.
const DvSize terminator = ~static_cast<DvSize>(0);

namespace {

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};

// count * size bytes from malloc (at least one byte); std::bad_alloc when the
// product overflows or the heap refuses.
void* allocArray(DvSize count, DvSize size)
{
    // Dividing instead of multiplying keeps the test itself from wrapping.
    if (size != 0 && count > SIZE_MAX / size)
        throw std::bad_alloc();
    const DvSize bytes = count * size;
    // malloc(0) may return null, which would look like a failed allocation.
    void* p = std::malloc(bytes == 0 ? 1 : bytes);
    if (p == nullptr)
        throw std::bad_alloc();
    return p;
}

// Sum of x[i * xStep] * y[i * yStep] over the indexes in both increasing,
// terminated lists.
inline double mergeSum(const double* x, const DvSize* xi, DvSize xStep, const double* y, const DvSize* yi,
                       DvSize yStep)
{
    double s = 0.0;
    DvSize a = *xi;
    DvSize b = *yi;
    // Each turn advances the list with the smaller index, or both on a match, so neither pointer
    // passes its terminator. Lists 0 2 3 and 2 3 5: 0 is dropped, 2 and 3 are added, then the
    // first list ends and 5 is never used. A list out of ascending order would lose matches.
    while (a != terminator && b != terminator) {
        if (a == b) {
            s += x[a * xStep] * y[b * yStep];
            a = *++xi;
            b = *++yi;
        } else if (a < b) {
            a = *++xi;
        } else {
            b = *++yi;
        }
    }
    return s;
}

// Returns lists unchanged when it is not null; null means that kind of list was never built, and
// throwMathError does not return.
const DvSize* requireLists(const DvSize* lists, const char* signature, const char* message)
{
    if (lists == nullptr)
        throwMathError(signature, message);
    return lists;
}

} // namespace

// --- MatMulMatTemplate -------------------------------------------------------------------

MatMulMatTemplate::MatMulMatTemplate(const DvMatrix& A, MatrixShape shapeA, const DvMatrix& B, MatrixShape shapeB,
                                     double expectedFill)
    : m_rows(A.rows), m_cols(B.cols), m_inner(A.cols), m_index(nullptr), m_fill(0.0)
{
    // Computed in double so that large shapes cannot wrap DvSize.
    const double reference = static_cast<double>(A.rows) * (2.0 * static_cast<double>(A.cols) *
                                                                static_cast<double>(B.cols) +
                                                            1.0);
    // No pattern needs more than every pair of every element and its
    // terminator; a capacity beyond that (or a negative or NaN estimate) is
    // cut to what can be used.
    const double most = static_cast<double>(m_rows) * static_cast<double>(m_cols) *
                        (2.0 * static_cast<double>(m_inner) + 1.0);
    // With A 2 x 3 and B 3 x 4, reference is 2 * (2 * 3 * 4 + 1) = 50, so an expectedFill of 0.5
    // asks for 25 entries; most is 2 * 4 * 7 = 56.
    double wanted = std::floor(expectedFill * reference);
    // Written as a negation so that NaN, for which every comparison is false, also becomes 0
    // before the conversion to an integer.
    if (!(wanted > 0.0))
        wanted = 0.0;
    if (wanted > most)
        wanted = most;
    DvSize capacity = static_cast<DvSize>(wanted);
    m_index = static_cast<DvSize*>(allocArray(capacity, sizeof(DvSize)));

    // Grows by half the capacity, and always at least to room for the entries
    // about to be written (a capacity below two would not grow otherwise).
    auto grow = [&](DvSize needed) {
        // From capacity 0 and needed 3 this gives 3; from 3 and needed 5, half as much again is
        // only 4, so 5 is taken.
        DvSize next = capacity + capacity / 2;
        if (next < needed)
            next = needed;
        if (next > SIZE_MAX / sizeof(DvSize))
            throw std::bad_alloc();
        // A failed realloc leaves the old block in place, so m_index is overwritten only after the
        // check and the handler below can still free it.
        void* p = std::realloc(m_index, next * sizeof(DvSize));
        if (p == nullptr)
            throw std::bad_alloc();
        m_index = static_cast<DvSize*>(p);
        capacity = next;
    };

    DvSize e = 0;
    try {
        // The nesting order is the format: setMatMulMat reads the pattern front to back in this
        // same order of i, j and l.
        for (DvSize i = 0; i < A.rows; ++i) {
            for (DvSize j = 0; j < B.cols; ++j) {
                for (DvSize l = 0; l < A.cols; ++l) {
                    if (isZeroElement(A, shapeA, i, l) || isZeroElement(B, shapeB, l, j))
                        continue;
                    // A pair is written only when a terminator would still fit after it.
                    if (e + 2 >= capacity)
                        grow(e + 3);
                    // Row and stride are folded into the offset: row 1, column 2 at stride 4 is
                    // stored as 6.
                    m_index[e++] = i * A.stride + l;
                    m_index[e++] = l * B.stride + j;
                }
                if (e + 1 >= capacity)
                    grow(e + 2);
                // Written even for an element without pairs, so the pattern holds exactly rows *
                // cols terminators.
                m_index[e++] = terminator;
            }
        }
    } catch (...) {
        // The destructor does not run for an object whose constructor throws.
        std::free(m_index);
        throw;
    }
    // With no rows, reference is 0 and the division would give NaN.
    m_fill = reference > 0.0 ? static_cast<double>(e) / reference : 0.0;
}

MatMulMatTemplate::~MatMulMatTemplate()
{
    std::free(m_index);
}

// For a triangular shape the data is not read: values stored in the zero half are ignored, and
// zeros in the other half or on the diagonal still count as non-zero.
bool MatMulMatTemplate::isZeroElement(const DvMatrix& M, MatrixShape shape, DvSize row, DvSize col) const
{
    switch (shape) {
    case MatrixShapeLowerTriangular:
        return row < col;
    case MatrixShapeUpperTriangular:
        return col < row;
    default:
        return M.data[row * M.stride + col] == 0.0;
    }
}

// --- SparseInfo ------------------------------------------------------------------------------

SparseInfo::SparseInfo(const DvMatrix& M, bool rowLists, bool colLists)
    : m_rows(M.rows), m_cols(M.cols), m_rowIndex(nullptr), m_colIndex(nullptr)
{
    // Both pointers start null, so update allocates what is asked for, and the handler can free
    // both even if only the first allocation succeeded.
    try {
        update(M, rowLists, colLists);
    } catch (...) {
        std::free(m_rowIndex);
        std::free(m_colIndex);
        throw;
    }
}

SparseInfo::~SparseInfo()
{
    std::free(m_rowIndex);
    std::free(m_colIndex);
}

// Only M's data and stride are used, so M must cover the recorded shape. A kind of list that is
// not requested keeps its old contents.
void SparseInfo::update(const DvMatrix& M, bool rowLists, bool colLists)
{
    if (rowLists) {
        if (m_rowIndex == nullptr) {
            // allocArray checks only the multiplication by the element size, so the element count
            // is checked here.
            if (m_rows != 0 && m_cols + 1 > SIZE_MAX / m_rows)
                throw std::bad_alloc();
            m_rowIndex = static_cast<DvSize*>(allocArray(m_rows * (m_cols + 1), sizeof(DvSize)));
        }
        // Each row has a fixed slot of m_cols + 1 entries, enough when nothing is zero, so later
        // updates reuse the block. With 3 columns, row 2 starts at 8, and a row 5 0 7 is stored as
        // 0, 2, terminator, with one entry left over.
        for (DvSize i = 0; i < m_rows; ++i)
            getSparseIndexes(M.data + i * M.stride, 1, m_cols, m_rowIndex + i * (m_cols + 1));
    }
    if (colLists) {
        if (m_colIndex == nullptr) {
            if (m_cols != 0 && m_rows + 1 > SIZE_MAX / m_cols)
                throw std::bad_alloc();
            m_colIndex = static_cast<DvSize*>(allocArray(m_cols * (m_rows + 1), sizeof(DvSize)));
        }
        for (DvSize j = 0; j < m_cols; ++j)
            getSparseIndexes(M.data + j, M.stride, m_rows, m_colIndex + j * (m_rows + 1));
    }
}

// out needs room for count + 1 entries.
void SparseInfo::getSparseIndexes(const double* values, DvSize step, DvSize count, DvSize* out) const
{
    for (DvSize j = 0; j < count; ++j)
        if (values[j * step] != 0.0)
            *out++ = j;
    *out = terminator;
}

double SparseInfo::sparseMulAcc(const double* x, const DvSize* xIndexes, DvSize xStep, const double* y,
                                const DvSize* yIndexes, DvSize yStep) const
{
    return mergeSum(x, xIndexes, xStep, y, yIndexes, yStep);
}

// --- Matrix members ------------------------------------------------------------------------------

void Matrix::setMatMulMatSparse(const DvMatrix& A, const DvMatrix& B)
{
    // Keeping the value beside its index lets the merge run without touching the operands.
    struct Record {
        DvSize index;
        double value;
    };
    const DvSize m = A.rows;
    const DvSize inner = A.cols;
    const DvSize n = B.cols;
    if (m != 0 && inner + 1 > SIZE_MAX / m)
        throw std::bad_alloc();
    if (n != 0 && B.rows + 1 > SIZE_MAX / n)
        throw std::bad_alloc();
    // The owning pointer frees this block if the second allocation throws.
    std::unique_ptr<void, FreeDeleter> rowBuffer(allocArray(m * (inner + 1), sizeof(Record)));
    std::unique_ptr<void, FreeDeleter> colBuffer(allocArray(n * (B.rows + 1), sizeof(Record)));
    Record* rowLists = static_cast<Record*>(rowBuffer.get());
    Record* colLists = static_cast<Record*>(colBuffer.get());

    // Both operands are copied into the lists before anything is written, so
    // this matrix may be one of them.
    for (DvSize i = 0; i < m; ++i) {
        Record* r = rowLists + i * (inner + 1);
        const double* a = A.data + i * A.stride;
        for (DvSize l = 0; l < inner; ++l)
            if (a[l] != 0.0)
                *r++ = Record{l, a[l]};
        // The value of the closing record stays unset; the merge stops on the index before reading
        // it.
        r->index = terminator;
    }
    for (DvSize j = 0; j < n; ++j) {
        Record* c = colLists + j * (B.rows + 1);
        for (DvSize l = 0; l < B.rows; ++l) {
            const double b = B.data[l * B.stride + j];
            if (b != 0.0)
                *c++ = Record{l, b};
        }
        c->index = terminator;
    }
    for (DvSize i = 0; i < m; ++i) {
        const Record* ri = rowLists + i * (inner + 1);
        double* out = data + i * stride;
        for (DvSize j = 0; j < n; ++j) {
            const Record* x = ri;
            const Record* y = colLists + j * (B.rows + 1);
            double s = 0.0;
            while (x->index != terminator && y->index != terminator) {
                if (x->index == y->index) {
                    s += x->value * y->value;
                    ++x;
                    ++y;
                } else if (x->index < y->index) {
                    ++x;
                } else {
                    ++y;
                }
            }
            out[j] = s;
        }
    }
}

void Matrix::setMatMulMat(const MatMulMatTemplate& t, const DvMatrix& A, const DvMatrix& B)
{
    // p is never reset: it runs once through the whole pattern, so this matrix must have the rows
    // and cols the pattern was built for. Results are written while the operands are still being
    // read, so they must not share storage with this matrix.
    const DvSize* p = t.indexes();
    const double* a = A.data;
    const double* b = B.data;
    for (DvSize i = 0; i < rows; ++i) {
        double* out = data + i * stride;
        for (DvSize j = 0; j < cols; ++j) {
            double s = 0.0;
            for (; *p != terminator; p += 2)
                s += a[p[0]] * b[p[1]];
            // Steps over the terminator to the next element's pairs; an element that had none gets
            // 0.
            ++p;
            out[j] = s;
        }
    }
}

void Matrix::setMatMulMat(const DvMatrix& A, const SparseInfo& a, const DvMatrix& B, const SparseInfo& b)
{
    static const char kSignature[] = "void davrel::Matrix::setMatMulMat(const DvMatrix&, const davrel::SparseInfo&, "
                                     "const DvMatrix&, const davrel::SparseInfo&)";
    const DvSize* rowLists = requireLists(a.rowIndexes(), kSignature, "the left operand has no row lists");
    const DvSize* colLists = requireLists(b.colIndexes(), kSignature, "the right operand has no column lists");
    // The slot widths come from the SparseInfo objects, so each must have been built for the shape
    // of its operand.
    const DvSize rowStep = a.cols() + 1;
    const DvSize colStep = b.rows() + 1;
    for (DvSize i = 0; i < A.rows; ++i) {
        const double* x = A.data + i * A.stride;
        const DvSize* xi = rowLists + i * rowStep;
        double* out = data + i * stride;
        // Column j of B starts at offset j and moves down one row per B.stride.
        for (DvSize j = 0; j < B.cols; ++j)
            out[j] = mergeSum(x, xi, 1, B.data + j, colLists + j * colStep, B.stride);
    }
}

void Matrix::setMatMulTransMat(const DvMatrix& A, const SparseInfo& a, const DvMatrix& B, const SparseInfo& b)
{
    static const char kSignature[] = "void davrel::Matrix::setMatMulTransMat(const DvMatrix&, const "
                                     "davrel::SparseInfo&, const DvMatrix&, const davrel::SparseInfo&)";
    const DvSize* aLists = requireLists(a.rowIndexes(), kSignature, "the left operand has no row lists");
    const DvSize* bLists = requireLists(b.rowIndexes(), kSignature, "the right operand has no row lists");
    const DvSize aStep = a.cols() + 1;
    const DvSize bStep = b.cols() + 1;
    for (DvSize i = 0; i < A.rows; ++i) {
        const double* x = A.data + i * A.stride;
        const DvSize* xi = aLists + i * aStep;
        double* out = data + i * stride;
        // Row j of B is column j of its transpose, so both factors are read along rows with step
        // 1.
        for (DvSize j = 0; j < B.rows; ++j)
            out[j] = mergeSum(x, xi, 1, B.data + j * B.stride, bLists + j * bStep, 1);
    }
}

void Matrix::setABAt(const DvMatrix& A, const SparseInfo& a, const DvMatrix& B, const SparseInfo& b)
{
    static const char kSignature[] = "void davrel::Matrix::setABAt(const DvMatrix&, const davrel::SparseInfo&, "
                                     "const DvMatrix&, const davrel::SparseInfo&)";
    // Checked here as well, so that the error names this method and comes before P is allocated.
    requireLists(a.rowIndexes(), kSignature, "the left operand has no row lists");
    requireLists(b.colIndexes(), kSignature, "the right operand has no column lists");
    Matrix P(A.rows, A.cols);
    P.setMatMulMat(A, a, B, b);
    // P is fresh, so its rows are scanned once; column lists are not needed because the next
    // product walks rows on both sides.
    const SparseInfo p(P, true, false);
    // A's row lists serve a second time, now as the columns of its transpose. This matrix is first
    // written here, after the last use of B but while A is still being read.
    setMatMulTransMat(P, p, A, a);
}

} // namespace davrel
