#ifndef DAVREL_ZEROSKIP_H
#define DAVREL_ZEROSKIP_H

// Zero-skipping products of davrel::Matrix: an index pattern reused over
// many products of operands with the same shapes, strides and zero pattern
// (MatMulMatTemplate), and per-matrix lists of non-zero positions that one
// scan builds and many products use (SparseInfo). The Matrix members that
// use them are declared with Matrix:
//   setMatMulMatSparse(A, B)          A B, zeros found by a scan of both;
//   setMatMulMat(t, A, B)             A B over the pattern t;
//   setMatMulMat(A, a, B, b)          A B with a's row lists, b's column lists;
//   setMatMulTransMat(A, a, B, b)     A B^T with a's and b's row lists;
//   setABAt(A, a, B, b)               A B A^T with a's row lists, b's column lists.
// Non-zero means unequal to 0.0: a NaN element is non-zero and reaches the
// result. Each result element is the sum, in ascending inner index and
// starting from 0, of the products whose factors are both non-zero. A
// pattern or a list is valid only for the values it was built from; that,
// and the shapes, are the caller's duty.

#include <dvtypes.h>

namespace davrel {

// Ends every index list of this file.
extern const DvSize terminator;

// Which elements of an operand a MatMulMatTemplate takes as zero by
// structure; any other value: the elements equal to 0.0.
enum MatrixShape {
    MatrixShapeGeneral = 0,
    MatrixShapeLowerTriangular = 1, // zero above the diagonal (row < col)
    MatrixShapeUpperTriangular = 2  // zero below the diagonal (col < row)
};

class MatMulMatTemplate
{
public:
    // Lists, for every element of A B in row-major order, the pairs of
    // element offsets (into A's and B's data, through the strides they have
    // now) whose factors are not zero by shapeA and shapeB, then terminator.
    // expectedFill, the expected fraction of rows * (2 * inner * cols + 1)
    // entries, sets the initial capacity. Throws std::bad_alloc.
    MatMulMatTemplate(const DvMatrix& A, MatrixShape shapeA, const DvMatrix& B, MatrixShape shapeB,
                      double expectedFill);
    ~MatMulMatTemplate();
    MatMulMatTemplate(const MatMulMatTemplate&) = delete;
    MatMulMatTemplate& operator=(const MatMulMatTemplate&) = delete;

    bool isZeroElement(const DvMatrix& M, MatrixShape shape, DvSize row, DvSize col) const;

    DvSize rows() const { return m_rows; }
    DvSize cols() const { return m_cols; }
    DvSize inner() const { return m_inner; }
    // Entries used / rows * (2 * inner * cols + 1).
    double fill() const { return m_fill; }
    const DvSize* indexes() const { return m_index; }

private:
    DvSize m_rows;
    DvSize m_cols;
    DvSize m_inner;
    DvSize* m_index;
    double m_fill;
};

class SparseInfo
{
public:
    // Records M's shape and builds the requested lists.
    SparseInfo(const DvMatrix& M, bool rowLists, bool colLists);
    ~SparseInfo();
    SparseInfo(const SparseInfo&) = delete;
    SparseInfo& operator=(const SparseInfo&) = delete;

    // Rebuilds the requested lists from M's current values, over the shape
    // recorded at construction. Throws std::bad_alloc.
    void update(const DvMatrix& M, bool rowLists, bool colLists);
    // The j < count, ascending, with values[j * step] non-zero, then terminator.
    void getSparseIndexes(const double* values, DvSize step, DvSize count, DvSize* out) const;
    // Sum of x[i * xStep] * y[i * yStep] over the i in both lists.
    double sparseMulAcc(const double* x, const DvSize* xIndexes, DvSize xStep, const double* y,
                        const DvSize* yIndexes, DvSize yStep) const;

    DvSize rows() const { return m_rows; }
    DvSize cols() const { return m_cols; }
    // Row i's list at rowIndexes() + i * (cols + 1), column j's at
    // colIndexes() + j * (rows + 1); null until built.
    const DvSize* rowIndexes() const { return m_rowIndex; }
    const DvSize* colIndexes() const { return m_colIndex; }

private:
    DvSize m_rows;
    DvSize m_cols;
    DvSize* m_rowIndex;
    DvSize* m_colIndex;
};

} // namespace davrel

#endif // DAVREL_ZEROSKIP_H
