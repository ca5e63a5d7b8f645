#ifndef DAVREL_SPARSEMATRIX_H
#define DAVREL_SPARSEMATRIX_H

// davrel::SparseMatrix: a rows x cols matrix of doubles that stores only some
// entries, in one or two indexes chosen at construction: a row index (one
// SparseVector per row, keyed by column, each of size cols) and a column
// index (one per column, keyed by row, each of size rows). With both indexes
// every entry is stored twice and every operation keeps the two in step.
// All memory, the vector objects and the index arrays included, comes from
// the allocator; a new matrix takes two allocations per index (its array and
// its vector objects), and each vector allocates only once it holds entries.
// A product's result holds its entries packed, in one pair of arrays per
// index (indices and values), which the next product into the same matrix
// takes over while they have room; clearing an index gives them back.
//
// Writes go to the indexes the matrix keeps; a matrix without an index
// stores nothing. Operations that read an index the operands do not keep
// throw DvException 256. Indices and shapes are the caller's duty. A matrix
// is used by one thread at a time.

#include <dvtypes.h>

#include <cstddef>

#include "allocator.h"
#include "sparsevector.h"

namespace davrel {

class Matrix;
class Vector;

class SparseMatrix
{
public:
    // --- Construction, indexes and shape -----------------------------------------
    // An empty matrix with the requested indexes; a null allocator means
    // defaultAllocator.
    SparseMatrix(std::size_t rows, std::size_t cols, bool rowIndex, bool colIndex, Allocator* allocator);
    SparseMatrix(const SparseMatrix& other);
    // With an allocator that cannot free, everything stays with it.
    ~SparseMatrix();

    std::size_t rows() const { return m_rows; }
    std::size_t cols() const { return m_cols; }
    bool hasRows() const { return m_hasRows; }
    bool hasCols() const { return m_hasCols; }
    Allocator* allocator() const { return m_allocator; }
    // Row r / column c of the index (which must be kept).
    const SparseVector& rowVector(std::size_t r) const { return *m_rowVectors[r]; }
    const SparseVector& colVector(std::size_t c) const { return *m_colVectors[c]; }

    // Build an empty index; the caller sets the flag.
    void allocRowData();
    void allocColData();
    // Release an index that is kept and clear its flag.
    void freeRowData();
    void freeColData();
    // Build a missing index from the other one; nothing when it is kept.
    void addRowData();
    void addColData();
    // Rebuild one index from the other; both must be kept.
    void rebuildRowData();
    void rebuildColData();
    void resize(std::size_t rows, std::size_t cols);
    // Constant time: swaps the shape, the flags and the two indexes.
    void setTransposeSelf();
    void zeroRows();
    void zeroCols();
    void setZero();

    // --- Element access -------------------------------------------------------------
    // Append path: no search and no order check; each row's entries in
    // ascending column order and each column's in ascending row order.
    void appendValue(std::size_t r, std::size_t c, double v);
    // Insert-or-assign; a value of 0 is stored as an entry.
    void setValue(std::size_t r, std::size_t c, double v);
    // 0 when absent; reading creates nothing. Throws without an index.
    double getValue(std::size_t r, std::size_t c) const;
    // Clears, then s at (i, i) for i below min(rows, cols), also when s is 0.
    void setIdentity(double s);
    // Every element of v, zeros included, into column c / row r.
    void setCol(const DvVector& v, std::size_t c);
    void setRow(const DvVector& v, std::size_t r);
    // fn(context, row, column, value) row by row when the row index is kept,
    // else column by column.
    void forEach(void* context, void (*fn)(void*, std::size_t, std::size_t, double)) const;

    // --- Arithmetic ---------------------------------------------------------------------
    // b must have this matrix's shape; the allocator, shape and indexes stay.
    SparseMatrix& operator=(const SparseMatrix& b);
    // Every element of d that is not exactly 0, over this matrix's shape.
    SparseMatrix& operator=(const DvMatrix& d);
    void isSelfAddMat(const SparseMatrix& b);
    void isSelfSubMat(const SparseMatrix& b);
    void setSelfAddScaMulMat(double s, const SparseMatrix& b);
    void setScaMulMatAddScaMulMat(double sa, const SparseMatrix& a, double sb, const SparseMatrix& b);
    void isSelfMulSca(double s);
    // Row 0 of this += v^T m; needs m's row index.
    void isSelfAddVecMulMat(const DvVector& v, const SparseMatrix& m);
    // a b with a dense; needs b's column index.
    void setMatMulMat(const DvMatrix& a, const SparseMatrix& b);
    // a b; needs a's row index and b's column index.
    void setMatMulMat(const SparseMatrix& a, const SparseMatrix& b);
    // a^T b; needs the column indexes of a and b.
    void setTransMatMulMat(const SparseMatrix& a, const SparseMatrix& b);

    // --- Blocks -----------------------------------------------------------------------------
    void setSub_zero(std::size_t r0, std::size_t c0, std::size_t nr, std::size_t nc);
    // The nr x nc block of m at (sr, sc) into this at (dr, dc); nr or nc of
    // (DvSize)-1 means m's rows or cols. Exact zeros leave holes.
    void setSub_mat(const Matrix& m, std::size_t dr, std::size_t dc, std::size_t nr, std::size_t nc,
                    std::size_t sr, std::size_t sc);
    void setSub_mat(const SparseMatrix& s, std::size_t dr, std::size_t dc, std::size_t nr, std::size_t nc,
                    std::size_t sr, std::size_t sc);
    // v[dstStart + i] = entry (firstRow + i, c) for i below count.
    void getDenseColVector(Vector& v, std::size_t firstRow, std::size_t c, std::size_t count,
                           std::size_t dstStart) const;
    // v[dstStart + i] = entry (r, firstCol + i) for i below count.
    void getDenseRowVector(Vector& v, std::size_t r, std::size_t firstCol, std::size_t count,
                           std::size_t dstStart) const;
    // d's nr x nc block at (dr, dc) = this block at (firstRow, firstCol).
    void getDenseSubMatrix(Matrix& d, std::size_t firstRow, std::size_t firstCol, std::size_t nr, std::size_t nc,
                           std::size_t dr, std::size_t dc) const;

private:
    friend class SparseVector;

    // The vector objects of an index are made in slabs, one allocation for
    // all the vectors an index adds at once; an index keeps its slabs in a
    // list, the newest (holding the highest positions) first.
    struct Slab;
    SparseVector** makeIndex(std::size_t count, std::size_t vectorSize, Slab*& slabs);
    void releaseIndex(SparseVector** index, std::size_t count, Slab*& slabs);
    // Adds vectors oldCount .. newCount - 1 (all or none, std::bad_alloc).
    void growIndex(SparseVector**& index, std::size_t oldCount, std::size_t newCount, std::size_t vectorSize,
                   Slab*& slabs);
    // Drops the vectors from newCount on and resizes the kept ones; never fails.
    void shrinkIndex(SparseVector**& index, std::size_t oldCount, std::size_t newCount, std::size_t vectorSize,
                     Slab*& slabs);
    // Vectors from .. to - 1 made in one slab into index (std::bad_alloc:
    // none made).
    void makeVectors(SparseVector** index, std::size_t from, std::size_t to, std::size_t vectorSize,
                     Slab*& slabs);
    // Destroys vectors from .. to - 1 and releases the slabs that then hold
    // no vector (from must be the index's count of kept vectors).
    void destroyVectors(SparseVector** index, std::size_t from, std::size_t to, Slab*& slabs);
    void release(void* p);
    void* takeIndexBlock(std::size_t bytes);
    void releaseIndexBlock(void* p, std::size_t bytes);
    // Throws unless the two matrices keep a common index (or this keeps none).
    void requireCommonIndex(const SparseMatrix& b, const char* signature) const;
    template <class Op>
    void pairwise(const SparseMatrix& b, Op op);
    void storeAll(std::size_t r, std::size_t c, double v);
    // Both indexes' vectors at (r, c) in their linked form (all or nothing).
    void unpackAt(std::size_t r, std::size_t c);
    // The packed entries of an index's vectors (see SparseVector): a
    // product's result keeps its rows, and its columns, in one such pair of
    // arrays per index, kept for the next product while it has room.
    struct PackedStore {
        std::size_t* keys = nullptr;
        double* values = nullptr;
        std::size_t capacity = 0;
    };
    // Room for count entries; what s held is dropped (no vector may still
    // use it). On failure (std::bad_alloc) s is unchanged.
    void reserveStore(PackedStore& s, std::size_t count);
    void releaseStore(PackedStore& s);
    // Room for count entries, the first used of them kept (std::bad_alloc:
    // s unchanged).
    void growStore(PackedStore& s, std::size_t used, std::size_t count);
    // The column index packed from rows of rowCount[r] entries at rowKeys[r]
    // and rowValues[r], in place of whatever the columns held.
    void packColumns(const std::size_t* const* rowKeys, const double* const* rowValues,
                     const std::size_t* rowCount);
    class ProductScope;
    struct ScratchStore;
    // This = L R, row i of the product from left[i] (entries (k, x)) and the
    // columns of R, or its rows when rightRows is not null; see the products
    // in the source.
    void productFromColumns(SparseVector* const* left, SparseVector* const* rightCols,
                            SparseVector* const* rightRows, std::size_t innerCount);

    Allocator* m_allocator;
    bool m_canFree;
    bool m_hasRows;
    bool m_hasCols;
    std::size_t m_rows;
    std::size_t m_cols;
    SparseVector** m_rowVectors;
    SparseVector** m_colVectors;
    Slab* m_rowSlabs;
    Slab* m_colSlabs;
    PackedStore m_rowStore;
    PackedStore m_colStore;
};

} // namespace davrel

#endif // DAVREL_SPARSEMATRIX_H
