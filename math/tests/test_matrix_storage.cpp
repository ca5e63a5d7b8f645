// Matrix storage states, resizing, element access, row/column and block
// setters, comparisons and statistics. Views are laid into NaN-filled parents
// so that any read of the padding between rows shows in the results, and any
// write outside a block shows as a lost NaN.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "davrel_matrix.h"
#include "dvexception.h"

using davrel::Matrix;

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
// Common tail of the resize errors. The tests put the signature of the throwing method in front,
// so the whole text is compared.
const std::string kResize = " resizing of this object is not allowed";

// Reads r * c values in row-major order without checking the length of v, so the list must hold at
// least that many.
Matrix dense(DvSize r, DvSize c, const std::vector<double>& v) { return Matrix(r, c, v.data()); }

// Collects the elements row by row, stepping between rows by stride instead of cols. The padding
// of a view is skipped, so matrices with different strides can be compared as plain lists.
std::vector<double> elements(const DvMatrix& m)
{
    std::vector<double> out;
    for (DvSize i = 0; i < m.rows; ++i)
        for (DvSize j = 0; j < m.cols; ++j)
            out.push_back(m.data[i * m.stride + j]);
    return out;
}

// A parent matrix full of NaN with a rows x cols view at (1, 2).
struct Padded {
    // The parent must be declared before the view: members are initialized in declaration order,
    // and the view points into the parent's storage.
    Matrix parent;
    Matrix view;
    // The parent leaves one row above and below the view, two columns to its left and one to its
    // right. A 2 x 3 view thus sits in a 4 x 6 parent, with stride 6. An empty v leaves the view
    // itself filled with NaN.
    Padded(DvSize r, DvSize c, const std::vector<double>& v)
        : parent(r + 2, c + 3), view(r, c, parent, 1, 2)
    {
        // The fill also covers the view's elements, so it has to come before setArray.
        for (DvSize i = 0; i < parent.rows; ++i)
            for (DvSize j = 0; j < parent.cols; ++j)
                parent(i, j) = kNaN;
        if (!v.empty())
            view.setArray(v.data());
    }
    // Every element of the parent outside the view is still NaN.
    bool paddingIntact() const
    {
        for (DvSize i = 0; i < parent.rows; ++i)
            for (DvSize j = 0; j < parent.cols; ++j) {
                // For a 2 x 3 view this holds for rows 1 to 2 and columns 2 to 4 of the parent.
                // The view's own elements are exempt because tests may write numbers or NaN there.
                const bool inside = i >= 1 && i < 1 + view.rows && j >= 2 && j < 2 + view.cols;
                if (!inside && !std::isnan(parent(i, j)))
                    return false;
            }
        return true;
    }
};

// Compares representations, so 0.0 and -0.0 differ here although == calls them equal.
bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// --- Storage states and resizing ------------------------------------------------------

enum class State { Owned, Wrapped, View, Empty, NoStorage3x0 };

// One resize from a given starting state. The exp fields describe the matrix afterwards, and for a
// case that throws they repeat the starting shape, because a refused resize must change nothing.
struct ResizeCase {
    const char* name;
    State state;
    DvSize newRows, newCols;
    bool throws;
    DvSize expRows, expCols;
    bool expStorage;
    std::vector<double> expect; // expected elements where known (empty: not checked)
};

TEST(MatrixResize, ChangeSizeTableOverStorageStates)
{
    // Kept elements stay at their row and column, not at their flat position, and new ones are
    // zero. Going from 2 x 3 to 3 x 2 therefore drops the 3 and the 6 and gives 1, 2, 4, 5, 0, 0.
    // Memory that is not owned accepts its present shape and refuses the other sizes tried.
    const std::vector<ResizeCase> cases = {
        {"owned same shape", State::Owned, 2, 3, false, 2, 3, true, {1, 2, 3, 4, 5, 6}},
        {"owned 2x3 to 3x2", State::Owned, 3, 2, false, 3, 2, true, {1, 2, 4, 5, 0, 0}},
        {"owned 2x3 to 1x2", State::Owned, 1, 2, false, 1, 2, true, {1, 2}},
        {"owned 2x3 to 4x4", State::Owned, 4, 4, false, 4, 4, true, {1, 2, 3, 0, 4, 5, 6, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"owned 2x3 to 2x1", State::Owned, 2, 1, false, 2, 1, true, {1, 4}},
        // A zero dimension keeps the shape without storage, whatever the start.
        {"owned 2x3 to 0x5", State::Owned, 0, 5, false, 0, 5, false, {}},
        {"owned 2x3 to 3x0", State::Owned, 3, 0, false, 3, 0, false, {}},
        {"owned 2x3 to 0x0", State::Owned, 0, 0, false, 0, 0, false, {}},
        {"wrapped same shape", State::Wrapped, 2, 3, false, 2, 3, true, {1, 2, 3, 4, 5, 6}},
        {"wrapped grow", State::Wrapped, 3, 3, true, 2, 3, true, {1, 2, 3, 4, 5, 6}},
        {"wrapped shrink", State::Wrapped, 1, 1, true, 2, 3, true, {1, 2, 3, 4, 5, 6}},
        {"wrapped to 0x3", State::Wrapped, 0, 3, true, 2, 3, true, {1, 2, 3, 4, 5, 6}},
        {"view grow", State::View, 2, 4, true, 2, 3, true, {1, 2, 3, 4, 5, 6}},
        {"view same shape", State::View, 2, 3, false, 2, 3, true, {1, 2, 3, 4, 5, 6}},
        {"empty to 2x3", State::Empty, 2, 3, false, 2, 3, true, {}},
        {"empty to 0x5", State::Empty, 0, 5, false, 0, 5, false, {}},
        {"empty to 3x0", State::Empty, 3, 0, false, 3, 0, false, {}},
        {"empty to 0x0", State::Empty, 0, 0, false, 0, 0, false, {}},
        {"3x0 to 3x2", State::NoStorage3x0, 3, 2, false, 3, 2, true, {}},
        {"3x0 to 0x3", State::NoStorage3x0, 0, 3, false, 0, 3, false, {}},
        {"3x0 to 3x0", State::NoStorage3x0, 3, 0, false, 3, 0, false, {}},
    };
    const std::vector<double> six = {1, 2, 3, 4, 5, 6};
    for (const ResizeCase& tc : cases) {
        SCOPED_TRACE(tc.name);
        // Both the buffer and the padded parent are built anew for each case, so no case sees what
        // an earlier one wrote.
        std::vector<double> buffer = six;
        Padded padded(2, 3, six);
        Matrix m;
        Matrix* target = &m;
        switch (tc.state) {
        case State::Owned:
            m = dense(2, 3, six);
            break;
        case State::Wrapped:
            // relocate replaces the pointer and the flags but not the shape, so the rows, columns
            // and stride are set by hand. Flags of 0 mark the buffer as not owned.
            m.relocate(buffer.data(), 0);
            m.rows = 2;
            m.cols = 3;
            m.stride = 3;
            break;
        case State::View:
            target = &padded.view;
            break;
        case State::Empty:
            break;
        case State::NoStorage3x0:
            // Reached through changeSize because constructing with a zero dimension gives 0 x 0
            // instead of keeping the 3.
            m.changeSize(3, 0);
            ASSERT_EQ(m.rows, 3u);
            ASSERT_EQ(m.cols, 0u);
            break;
        }
        // Pointer and flags are noted before the call, to show later that a refused or same-shape
        // resize left the storage alone.
        double* before = target->data;
        const DvDataFlags flagsBefore = target->flags;
        if (tc.throws) {
            try {
                target->changeSize(tc.newRows, tc.newCols);
                // Without this, a call that fails to throw would pass unnoticed, since the checks
                // on the exception sit in the catch block.
                ADD_FAILURE() << "no exception";
            } catch (const DvException& e) {
                EXPECT_EQ(e.code(), 256);
                EXPECT_EQ(std::string(e.what()), "void davrel::Matrix::changeSize(DvSize, DvSize)" + kResize);
            }
            EXPECT_EQ(target->data, before);
            EXPECT_EQ(target->flags, flagsBefore);
        } else {
            target->changeSize(tc.newRows, tc.newCols);
        }
        EXPECT_EQ(target->rows, tc.expRows);
        EXPECT_EQ(target->cols, tc.expCols);
        EXPECT_EQ(target->data != nullptr, tc.expStorage);
        // Wrapped memory and views are left out because they keep their own stride (6 for the
        // padded view) and do not carry the owned flag.
        if (tc.expStorage && !tc.throws && tc.state != State::Wrapped && tc.state != State::View) {
            EXPECT_EQ(target->stride, tc.expCols);
            EXPECT_NE(target->flags & DV_DATA_OWNED, 0u);
        }
        // An empty list skips the comparison. That covers shapes without elements as well as
        // storage newly made from an empty matrix, whose contents are not checked.
        if (!tc.expect.empty()) {
            EXPECT_EQ(elements(*target), tc.expect);
        }
        if (tc.state == State::View) {
            EXPECT_TRUE(padded.paddingIntact());
        }
        // An empty matrix is excluded because reaching 2 x 3 gives it new storage. The remaining
        // cases with this target start from that very shape.
        if (tc.newRows == 2 && tc.newCols == 3 && tc.state != State::Empty) {
            EXPECT_EQ(target->data, before); // same shape: untouched
        }
    }
}

// One insertion into the 2 x 2 matrix 1, 2, 3, 4. The new rows or columns go ahead of index
// before, and an index equal to the current size appends.
struct InsertCase {
    const char* name;
    bool rowsNotCols;
    DvSize before, count;
    double value;
    DvSize expRows, expCols;
    std::vector<double> expect;
};

TEST(MatrixResize, InsertRowsAndColsTable)
{
    // Elements behind the insertion point move up by count. One column of 8 ahead of column 1
    // turns the rows 1, 2 and 3, 4 into 1, 8, 2 and 3, 8, 4.
    const std::vector<InsertCase> cases = {
        {"rows in the middle", true, 1, 2, 7.0, 4, 2, {1, 2, 7, 7, 7, 7, 3, 4}},
        {"rows in front", true, 0, 1, 9.0, 3, 2, {9, 9, 1, 2, 3, 4}},
        {"rows appended", true, 2, 1, 5.0, 3, 2, {1, 2, 3, 4, 5, 5}},
        {"no rows", true, 1, 0, 5.0, 2, 2, {1, 2, 3, 4}},
        {"cols appended", false, 2, 1, 0.5, 2, 3, {1, 2, 0.5, 3, 4, 0.5}},
        {"cols in front", false, 0, 2, -1.0, 2, 4, {-1, -1, 1, 2, -1, -1, 3, 4}},
        {"cols in the middle", false, 1, 1, 8.0, 2, 3, {1, 8, 2, 3, 8, 4}},
        {"no cols", false, 0, 0, 8.0, 2, 2, {1, 2, 3, 4}},
    };
    for (const InsertCase& tc : cases) {
        SCOPED_TRACE(tc.name);
        Matrix m = dense(2, 2, {1, 2, 3, 4});
        if (tc.rowsNotCols)
            m.insertRows(tc.before, tc.count, tc.value);
        else
            m.insertCols(tc.before, tc.count, tc.value);
        EXPECT_EQ(m.rows, tc.expRows);
        EXPECT_EQ(m.cols, tc.expCols);
        EXPECT_EQ(elements(m), tc.expect);
    }
}

TEST(MatrixResize, InsertIntoWrappedThrowsExactTexts)
{
    std::vector<double> buffer = {1, 2, 3, 4};
    Matrix w(2, 2, 2, buffer.data(), 0);
    Padded p(2, 2, {1, 2, 3, 4});
    // The same checks run on a matrix wrapped around a plain buffer and on a view into another
    // matrix, neither of which owns its memory.
    for (Matrix* m : {&w, &p.view}) {
        for (bool rowsNotCols : {true, false}) {
            // A count of 0 would leave the shape as it is, yet it must throw too. This is stricter
            // than changeSize, which accepts the present shape on such memory.
            for (DvSize count : {DvSize(0), DvSize(2)}) {
                try {
                    if (rowsNotCols)
                        m->insertRows(1, count, 7.0);
                    else
                        m->insertCols(1, count, 7.0);
                    ADD_FAILURE() << "no exception";
                } catch (const DvException& e) {
                    EXPECT_EQ(e.code(), 256);
                    // The message must carry the insert method's own signature, so the refusal may
                    // not surface as an error from changeSize.
                    EXPECT_EQ(std::string(e.what()),
                              std::string(rowsNotCols ? "void davrel::Matrix::insertRows(DvSize, DvSize, DvReal)"
                                                      : "void davrel::Matrix::insertCols(DvSize, DvSize, DvReal)") +
                                  kResize);
                }
                EXPECT_EQ(m->rows, 2u);
                EXPECT_EQ(m->cols, 2u);
                EXPECT_EQ(elements(*m), (std::vector<double>{1, 2, 3, 4}));
            }
        }
    }
    EXPECT_TRUE(p.paddingIntact());
}

TEST(MatrixResize, InsertIntoShapesWithoutStorage)
{
    Matrix m;
    // Two rows without columns give a 2 x 0 shape with a null pointer. The row count has to be
    // remembered, because the columns inserted next turn it into 2 x 3 with all six elements set.
    m.insertRows(0, 2, 7.0);
    EXPECT_EQ(m.rows, 2u);
    EXPECT_EQ(m.cols, 0u);
    EXPECT_EQ(m.data, nullptr);
    m.insertCols(0, 3, 1.5);
    EXPECT_EQ(m.rows, 2u);
    EXPECT_EQ(m.cols, 3u);
    EXPECT_EQ(elements(m), (std::vector<double>(6, 1.5)));

    // The mirrored order: the columns come first, and the fill value of the later row insertion is
    // the one that shows.
    Matrix n;
    n.insertCols(0, 2, 4.0); // 0 x 2
    EXPECT_EQ(n.rows, 0u);
    EXPECT_EQ(n.cols, 2u);
    n.insertRows(0, 3, -2.0);
    EXPECT_EQ(elements(n), (std::vector<double>(6, -2.0)));
}

TEST(MatrixResize, ZeroDimensionShapesSurviveCopies)
{
    Matrix c30;
    c30.changeSize(3, 0);
    // Copying keeps the 3 x 0 shape, although there is no element to copy.
    Matrix copy(c30);
    EXPECT_EQ(copy.rows, 3u);
    EXPECT_EQ(copy.cols, 0u);
    EXPECT_EQ(copy.data, nullptr);
    // The target starts with storage and a different shape, so assignment has to replace both
    // dimensions, not just skip an empty source.
    Matrix assigned = dense(2, 2, {1, 2, 3, 4});
    assigned = c30;
    EXPECT_EQ(assigned.rows, 3u);
    EXPECT_EQ(assigned.cols, 0u);
    EXPECT_TRUE(assigned == c30);
}

TEST(MatrixResize, AllocationFailureIsBadAlloc)
{
    Matrix m = dense(2, 2, {1, 2, 3, 4});
    // Passing 1 makes the next matrix allocation fail. It is set again ahead of each expected
    // failure, and passing 0 restores normal allocation, which must also happen before the test
    // ends.
    dvtypes_testFailAllocations(1);
    EXPECT_THROW(m.changeSize(3, 3), std::bad_alloc);
    dvtypes_testFailAllocations(0);
    // The new storage must be obtained before the old is released or the shape is changed,
    // otherwise a failed resize would lose the contents.
    EXPECT_EQ(m.rows, 2u); // the old storage survives the failure
    EXPECT_EQ(elements(m), (std::vector<double>{1, 2, 3, 4}));

    Matrix e;
    dvtypes_testFailAllocations(1);
    EXPECT_THROW(e.changeSize(2, 2), std::bad_alloc);
    dvtypes_testFailAllocations(1);
    EXPECT_THROW(Matrix(2, 2), std::bad_alloc);
    dvtypes_testFailAllocations(1);
    // The braces turn the declaration into a block, so that a named copy can be constructed inside
    // the macro.
    EXPECT_THROW({ Matrix copy(m); }, std::bad_alloc);
    dvtypes_testFailAllocations(0);
}

// --- Construction and addressing -------------------------------------------------------

TEST(MatrixStorage, Constructors)
{
    Matrix e;
    EXPECT_EQ(e.data, nullptr);
    EXPECT_EQ(e.rows + e.cols + e.stride, 0u);

    // The constructor drops the 5 and yields 0 x 0, unlike changeSize(0, 5), which keeps the
    // column count.
    Matrix z(0, 5);
    EXPECT_EQ(z.data, nullptr);
    EXPECT_EQ(z.rows, 0u);
    EXPECT_EQ(z.cols, 0u);

    Matrix o(2, 3);
    EXPECT_NE(o.data, nullptr);
    EXPECT_EQ(o.stride, 3u);
    EXPECT_NE(o.flags & DV_DATA_OWNED, 0u);

    const double src[] = {1, 2, 3, 4, 5, 6};
    Matrix c(3, 2, src);
    EXPECT_NE(c.data, src);
    EXPECT_EQ(c(2, 1), 6.0);
    EXPECT_EQ(c(1, 0), 3.0);

    double buf[8] = {0};
    // With a stride of 4, element (1, 2) lies at 1 * 4 + 2 = 6 in the buffer, and writes go
    // straight through to it.
    Matrix w(2, 3, 4, buf, 0);
    EXPECT_EQ(w.data, buf);
    EXPECT_EQ(w.stride, 4u);
    EXPECT_EQ(w.flags, 0u);
    w(1, 2) = 9.0;
    EXPECT_EQ(buf[6], 9.0);

    Padded p(2, 3, {1, 2, 3, 4, 5, 6});
    // Copying a view packs it: the parent's stride is 6, while the copy owns its storage and has a
    // stride of 3.
    Matrix copy(p.view);
    EXPECT_EQ(copy.stride, 3u);
    EXPECT_NE(copy.flags & DV_DATA_OWNED, 0u);
    EXPECT_EQ(elements(copy), (std::vector<double>{1, 2, 3, 4, 5, 6}));
    Matrix copy2(copy);
    EXPECT_NE(copy2.data, copy.data);
    EXPECT_EQ(elements(copy2), elements(copy));

    // Passing a DvMatrix reference makes the copy start from the plain record instead of from a
    // Matrix.
    const DvMatrix& rec = p.view;
    Matrix fromRecord(rec);
    EXPECT_EQ(elements(fromRecord), elements(copy));

    // The temporary list lives until the end of this statement, which is enough because this
    // constructor copies the values.
    Matrix three(3, 3, (std::vector<double>{0, 1, 2, 3, 4, 5, 6, 7, 8}).data());
    Matrix v(2, 2, three, 1, 1);
    // The view starts at (1, 1), which is 1 * 3 + 1 = 4 elements in, and it takes over the
    // parent's stride.
    EXPECT_EQ(v.data, three.data + 4);
    EXPECT_EQ(v.stride, 3u);
    EXPECT_EQ(v.flags, 0u);
    v(0, 0) = -1.0;
    EXPECT_EQ(three(1, 1), -1.0);
    EXPECT_EQ(v(1, 1), 8.0);

    // Assigning into a view gives it storage of its own; the memory it
    // wrapped stays as it was.
    Matrix parent = dense(2, 2, {1, 2, 3, 4});
    // Wraps the second row of parent. If assignment wrote through the view, the 3 and the 4 would
    // become 9.
    Matrix into(1, 2, parent, 1, 0);
    into = dense(2, 3, {9, 9, 9, 9, 9, 9});
    EXPECT_EQ(into.rows, 2u);
    EXPECT_EQ(into.cols, 3u);
    EXPECT_NE(into.flags & DV_DATA_OWNED, 0u);
    EXPECT_EQ(elements(parent), (std::vector<double>{1, 2, 3, 4}));

    Matrix assigned;
    assigned = p.view;
    EXPECT_EQ(elements(assigned), elements(copy));
    const Matrix& alias = assigned;
    // Self-assignment must not release the storage it is about to read from.
    assigned = alias;
    EXPECT_EQ(elements(assigned), elements(copy));
}

TEST(MatrixStorage, Relocate)
{
    Matrix m = dense(2, 2, {1, 2, 3, 4});
    double* old = m.data;
    // Relocating to the pointer already held must not free it, or the matrix would go on using
    // released memory.
    m.relocate(old, m.flags);
    EXPECT_EQ(m.data, old);

    double buf[4] = {5, 6, 7, 8};
    // The shape and stride stay as they were, so the new memory must hold at least rows * stride
    // elements. The earlier storage was owned, the array is not.
    m.relocate(buf, 0);
    EXPECT_EQ(m.data, buf);
    EXPECT_EQ(m.rows, 2u);
    EXPECT_EQ(m.cols, 2u);
    EXPECT_EQ(m.stride, 2u);
    EXPECT_EQ(m.flags, 0u);
    EXPECT_EQ(m(1, 0), 7.0);
    double buf2[4] = {9, 9, 9, 9};
    m.relocate(buf2, 0); // wrapped memory is not released
    EXPECT_EQ(buf[0], 5.0);
    // Lets go of the array on the stack before m is destroyed.
    m.relocate(nullptr, 0);
}

TEST(MatrixStorage, FlatIndexingRowsAndColumnsOnAView)
{
    Padded p(2, 3, {1, 2, 3, 4, 5, 6});
    Matrix& v = p.view;
    const Matrix& cv = v;
    const std::vector<double> rowMajor = {1, 2, 3, 4, 5, 6};
    // Column-major order on a 2 x 3 matrix: flat index i means row i % 2 and column i / 2, so
    // index 3 is (1, 1), which holds 5. Row-major uses i / 3 and i % 3 instead.
    const std::vector<double> colMajor = {1, 4, 2, 5, 3, 6};
    for (DvSize i = 0; i < 6; ++i) {
        EXPECT_EQ(v.flatRow(i), rowMajor[i]);
        EXPECT_EQ(cv.flatRow(i), rowMajor[i]);
        EXPECT_EQ(v.flatCol(i), colMajor[i]);
        EXPECT_EQ(cv.flatCol(i), colMajor[i]);
    }
    // The non-const forms return references, so a flat index can be assigned to. The padding must
    // not shift the target.
    v.flatCol(3) = 50.0;
    EXPECT_EQ(v(1, 1), 50.0);
    v.flatRow(2) = 30.0;
    EXPECT_EQ(v(0, 2), 30.0);

    davrel::Vector r = v.row(1);
    ASSERT_EQ(r.size, 3u);
    EXPECT_EQ(r[0], 4.0);
    EXPECT_EQ(r[1], 50.0);
    EXPECT_EQ(r[2], 6.0);
    davrel::Vector c = v.col(2);
    ASSERT_EQ(c.size, 2u);
    EXPECT_EQ(c[0], 30.0);
    EXPECT_EQ(c[1], 6.0);

    // One element longer than the column, with a marker value, so that a write past the two rows
    // would show.
    double out[3] = {-7, -7, -7};
    DvVector rec;
    rec.data = out;
    rec.size = 3;
    v.getCol(rec, 0);
    EXPECT_EQ(out[0], 1.0);
    EXPECT_EQ(out[1], 4.0);
    EXPECT_EQ(out[2], -7.0); // not resized, third element untouched
    // Cleared so that rec no longer points to the array on the stack when it goes out of scope.
    rec.data = nullptr;
    rec.size = 0;

    double flat[6];
    // The array is packed in row-major order, whatever stride the view has. setArray below reads
    // the same layout.
    v.toArray(flat);
    EXPECT_EQ(std::vector<double>(flat, flat + 6), (std::vector<double>{1, 2, 30, 4, 50, 6}));
    const double in[6] = {6, 5, 4, 3, 2, 1};
    v.setArray(in);
    EXPECT_EQ(elements(v), (std::vector<double>{6, 5, 4, 3, 2, 1}));
    EXPECT_TRUE(p.paddingIntact());

    // Asking for a row that exists but has no columns gives a vector of size 0, not an error. The
    // same holds for a column without rows.
    Matrix noCols;
    noCols.changeSize(3, 0);
    EXPECT_EQ(noCols.row(1).size, 0u);
    Matrix noRows;
    noRows.changeSize(0, 3);
    EXPECT_EQ(noRows.col(1).size, 0u);
}

TEST(MatrixStorage, RowAndColumnSetters)
{
    Padded p(4, 4, std::vector<double>(16, 0.0));
    Matrix& m = p.view;
    m.setRow(2.5, 1);
    m.setCol(-1.0, 3);
    // Where the row and the column cross, the later call wins: (1, 3) holds -1, not 2.5.
    EXPECT_EQ(elements(m), (std::vector<double>{0, 0, 0, -1, 2.5, 2.5, 2.5, -1, 0, 0, 0, -1, 0, 0, 0, -1}));

    const double rowVals[4] = {1, 2, 3, 4};
    m.setRow(rowVals, 0);
    double cv[4] = {5, 6, 7, 8};
    DvVector colVec;
    colVec.data = cv;
    colVec.size = 4;
    m.setCol(colVec, 1);
    m.setCol(rowVals, 2);
    DvVector rowVec;
    rowVec.data = cv;
    rowVec.size = 4;
    m.setRow(rowVec, 3);
    // The calls overlap, so their order matters. Row 0 was 1, 2, 3, 4 until the two column calls
    // replaced its middle elements by 5 and 1, and the last call overwrote row 3 entirely.
    EXPECT_EQ(elements(m), (std::vector<double>{1, 5, 1, 4, 2.5, 6, 2, -1, 0, 7, 3, -1, 5, 6, 7, 8}));
    colVec.data = rowVec.data = nullptr;
    colVec.size = rowVec.size = 0;

    const DvQuaternion q = {0.5, -1.5, 2.5, -3.5};
    m.setRow(q, 2);
    EXPECT_EQ(m.row(2)[0], 0.5);
    EXPECT_EQ(m.row(2)[3], -3.5);
    // This replaces the 0.5 that the row call had put at (2, 0) by 2.5, the third component.
    m.setCol(q, 0);
    EXPECT_EQ(m(0, 0), 0.5);
    EXPECT_EQ(m(1, 0), -1.5);
    EXPECT_EQ(m(2, 0), 2.5);
    EXPECT_EQ(m(3, 0), -3.5);
    EXPECT_TRUE(p.paddingIntact());

    Padded r(2, 3, {1, 2, 3, 1e16, -2, 0.1});
    // Adds 3 times row 0 to row 1. The expected values use the same expressions, because 1e16 +
    // 3.0 is itself rounded: doubles of that size are 2 apart.
    r.view.setRow_rowAddScaMulRow(1, 3.0, 0);
    EXPECT_EQ(elements(r.view), (std::vector<double>{1, 2, 3, 1e16 + 3.0, -2.0 + 6.0, 0.1 + 3.0 * 3.0}));
    // With target and source the same row, each element must be computed from its own old value,
    // which gives x - x = 0.
    r.view.setRow_rowAddScaMulRow(0, -1.0, 0); // a row with itself
    EXPECT_EQ(elements(r.view), (std::vector<double>{0, 0, 0, 1e16 + 3.0, 4.0, 0.1 + 9.0}));
    EXPECT_TRUE(r.paddingIntact());
}

TEST(MatrixStorage, SwapRowsAndColumns)
{
    const std::vector<double> base = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    struct SwapCase {
        const char* name;
        bool rowsNotCols;
        DvSize a, b, count, first;
        std::vector<double> expect;
    };
    // Pairs a + i and b + i are swapped one after the other, from index first to the end.
    // Overlapping pairs therefore chain: in column 3 the values 4, 8, 12 become 8, 4, 12 and then
    // 8, 12, 4. A first equal to the length of the rows or columns leaves nothing to swap.
    const std::vector<SwapCase> cases = {
        {"rows 0,2 whole", true, 0, 2, 1, 0, {9, 10, 11, 12, 5, 6, 7, 8, 1, 2, 3, 4}},
        {"rows 0,1 from col 2", true, 0, 1, 1, 2, {1, 2, 7, 8, 5, 6, 3, 4, 9, 10, 11, 12}},
        {"rows two pairs", true, 0, 1, 2, 3, {1, 2, 3, 8, 5, 6, 7, 12, 9, 10, 11, 4}},
        {"rows same", true, 1, 1, 1, 0, base},
        {"rows count 0", true, 0, 2, 0, 0, base},
        {"rows first beyond", true, 0, 2, 1, 4, base},
        {"cols 0,3 whole", false, 0, 3, 1, 0, {4, 2, 3, 1, 8, 6, 7, 5, 12, 10, 11, 9}},
        {"cols 1,2 from row 1", false, 1, 2, 1, 1, {1, 2, 3, 4, 5, 7, 6, 8, 9, 11, 10, 12}},
        {"cols two pairs", false, 0, 2, 2, 2, {1, 2, 3, 4, 5, 6, 7, 8, 11, 12, 9, 10}},
        {"cols same", false, 2, 2, 1, 0, base},
        {"cols count 0", false, 0, 1, 0, 0, base},
        {"cols first beyond", false, 0, 1, 1, 3, base},
    };
    for (const SwapCase& tc : cases) {
        SCOPED_TRACE(tc.name);
        Padded p(3, 4, base);
        if (tc.rowsNotCols)
            p.view.swapRows(tc.a, tc.b, tc.count, tc.first);
        else
            p.view.swapCols(tc.a, tc.b, tc.count, tc.first);
        EXPECT_EQ(elements(p.view), tc.expect);
        EXPECT_TRUE(p.paddingIntact());
    }
}

TEST(MatrixStorage, BlockSetters)
{
    const std::vector<double> src = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    Padded a(3, 4, src);
    Padded b(3, 4, {0.5, 0.25, 1e16, 3, 3, 3, 3, 3, 3, 3, 3, 3});
    struct BlockCase {
        const char* name;
        // A plain function pointer is enough, since the lambdas in the table capture nothing.
        void (*run)(Matrix&, const Matrix&, const Matrix&);
        std::vector<double> expect; // 4 x 5 target, starting all 100
    };
    const double h = 100;
    // The target's corner comes first, then the block size, then the corner in the source. The mat
    // case copies 2 x 2 elements from (1, 2) to (1, 3), that is 7, 8 and 11, 12. The sum reads
    // both sources from the same corner (0, 1), which gives 2 + 0.25, 3 + 1e16 and 4 + 3.
    const std::vector<BlockCase> cases = {
        {"zero", [](Matrix& t, const Matrix&, const Matrix&) { t.setSub_zero(1, 2, 2, 3); },
         {h, h, h, h, h, h, h, 0, 0, 0, h, h, 0, 0, 0, h, h, h, h, h}},
        {"scalar", [](Matrix& t, const Matrix&, const Matrix&) { t.setSub_scalar(-4, 0, 0, 1, 2); },
         {-4, -4, h, h, h, h, h, h, h, h, h, h, h, h, h, h, h, h, h, h}},
        {"identity 2x3", [](Matrix& t, const Matrix&, const Matrix&) { t.setSub_identity(7, 2, 1, 2, 3); },
         {h, h, h, h, h, h, h, h, h, h, h, 7, 0, 0, h, h, 0, 7, 0, h}},
        {"mat", [](Matrix& t, const Matrix& x, const Matrix&) { t.setSub_mat(x, 1, 3, 2, 2, 1, 2); },
         {h, h, h, h, h, h, h, h, 7, 8, h, h, h, 11, 12, h, h, h, h, h}},
        {"scaMulMat", [](Matrix& t, const Matrix& x, const Matrix&) { t.setSub_scaMulMat(0.5, x, 3, 0, 1, 4, 0, 0); },
         {h, h, h, h, h, h, h, h, h, h, h, h, h, h, h, 0.5, 1, 1.5, 2, h}},
        {"matAddMat", [](Matrix& t, const Matrix& x, const Matrix& y) { t.setSub_matAddMat(x, y, 0, 2, 1, 3, 0, 1); },
         {h, h, 2.25, 3 + 1e16, 7, h, h, h, h, h, h, h, h, h, h, h, h, h, h, h}},
        {"empty block", [](Matrix& t, const Matrix& x, const Matrix&) { t.setSub_mat(x, 0, 0, 0, 3, 0, 0); },
         std::vector<double>(20, h)},
    };
    for (const BlockCase& tc : cases) {
        SCOPED_TRACE(tc.name);
        // Starting from 100 makes untouched elements distinct from written zeros, and the padding
        // check catches writes that run past the view.
        Padded t(4, 5, std::vector<double>(20, h));
        tc.run(t.view, a.view, b.view);
        EXPECT_EQ(elements(t.view), tc.expect);
        EXPECT_TRUE(t.paddingIntact());
    }
    EXPECT_TRUE(a.paddingIntact());
    EXPECT_EQ(elements(a.view), src);

    Padded d(4, 4, std::vector<double>(16, h));
    double dv[2] = {3, -3};
    DvVector v;
    v.data = dv;
    v.size = 2;
    // The vector's size sets the block size, so two values fill a 2 x 2 block at (1, 2), including
    // zeros beside the diagonal.
    d.view.setSub_diag(v, 1, 2);
    EXPECT_EQ(elements(d.view), (std::vector<double>{h, h, h, h, h, h, 3, 0, h, h, 0, -3, h, h, h, h}));
    // A vector of size 0 writes nothing, so the 100 at (0, 0) has to stay.
    v.size = 0;
    d.view.setSub_diag(v, 0, 0);
    EXPECT_EQ(d.view(0, 0), h);
    v.data = nullptr;
    EXPECT_TRUE(d.paddingIntact());

    // A block moved within the same matrix, overlapping its source.
    Matrix s = dense(3, 3, {1, 2, 3, 4, 5, 6, 7, 8, 9});
    // Moving down and right: copying in ascending order would overwrite the 5 at (1, 1) with 1
    // before it is read for (2, 2). The expected 5 there needs the block copied from the end or
    // through a buffer.
    s.setSub_mat(s, 1, 1, 2, 2, 0, 0);
    EXPECT_EQ(elements(s), (std::vector<double>{1, 2, 3, 4, 1, 2, 7, 4, 5}));
    Matrix s2 = dense(3, 3, {1, 2, 3, 4, 5, 6, 7, 8, 9});
    // The opposite direction: copying from the end would put 9 at (1, 1) before that element is
    // read for (0, 0). No single copy order suits both moves.
    s2.setSub_mat(s2, 0, 0, 2, 2, 1, 1);
    EXPECT_EQ(elements(s2), (std::vector<double>{5, 6, 3, 8, 9, 6, 7, 8, 9}));
}

// --- Comparisons ------------------------------------------------------------------------

TEST(MatrixCompare, ShapesAndZeroDimensions)
{
    // 0 x 3 and 3 x 0 both have no elements, so comparing elements alone would call them equal.
    // The shape has to be compared first, and no tolerance makes up for a difference there.
    Matrix a03, b03, c30;
    a03.changeSize(0, 3);
    b03.changeSize(0, 3);
    c30.changeSize(3, 0);
    EXPECT_TRUE(a03 == b03);
    EXPECT_FALSE(a03 != b03);
    EXPECT_FALSE(a03 == c30);
    EXPECT_TRUE(a03 != c30);
    // The DvSize casts select the overload that counts ulps. A double argument selects the
    // absolute tolerance.
    EXPECT_TRUE(a03.isEqual(b03, DvSize(0), DvSize(0)));
    EXPECT_FALSE(a03.isEqual(c30, DvSize(4), DvSize(4)));
    EXPECT_TRUE(a03.isEqual(b03, 0.0));
    EXPECT_FALSE(a03.isEqual(c30, 1.0));

    Matrix m23 = dense(2, 3, {1, 2, 3, 4, 5, 6});
    Matrix m32 = dense(3, 2, {1, 2, 3, 4, 5, 6});
    EXPECT_FALSE(m23 == m32);
    EXPECT_FALSE(m23.isEqual(m32, 1e300));
    EXPECT_FALSE(m23.isEqual(m32, DvSize(100), DvSize(100)));
}

TEST(MatrixCompare, ElementRules)
{
    const double one = 1.0;
    const double up1 = std::nextafter(one, 2.0);
    // Three representable steps above 1, about 6.7e-16. That is within a tolerance of 1e-15 but
    // beyond two ulps.
    const double up3 = std::nextafter(std::nextafter(up1, 2.0), 2.0);
    // One pair compared in three ways: fuzzy is the result of == and of isEqual without limits,
    // ulps that of the two step limits, and tolResult that of the absolute tolerance. With limits
    // 3 and 0 a one-ulp difference off the diagonal passes, while 3 and 2 reject a three-ulp one
    // there, so an off-diagonal limit of 0 leaves the diagonal's limit in force.
    struct CompareCase {
        const char* name;
        std::vector<double> a, b;
        bool fuzzy;
        DvSize diagUlps, offUlps;
        bool ulps;
        double tol;
        bool tolResult;
    };
    // 2 x 2 matrices; the diagonal is elements 0 and 3.
    const std::vector<CompareCase> cases = {
        {"identical", {1, 2, 3, 4}, {1, 2, 3, 4}, true, 0, 0, true, 0.0, true},
        {"signed zeros", {0.0, -0.0, 1, 1}, {-0.0, 0.0, 1, 1}, true, 0, 0, true, 0.0, true},
        {"one ulp off diagonal", {1, one, 1, 1}, {1, up1, 1, 1}, false, 0, 0, false, 1e-15, true},
        {"one ulp off diagonal allowed", {1, one, 1, 1}, {1, up1, 1, 1}, false, 0, 1, true, 0.0, false},
        {"diag ulps cover everything", {one, one, 1, up3}, {up3, up1, 1, one}, false, 3, 0, true, 1e-15, true},
        {"diag ulps 2 too few", {one, 1, 1, up3}, {up3, 1, 1, one}, false, 2, 5, false, 1e-16, false},
        {"off ulps separate", {one, up3, 1, 1}, {up1, one, 1, 1}, false, 1, 3, true, 1e-15, true},
        {"off ulps too few", {one, up3, 1, 1}, {up1, one, 1, 1}, false, 3, 2, false, 1e-15, true},
        {"nan pair", {1, kNaN, 1, 1}, {1, kNaN, 1, 1}, false, 0, 0, true, 1.0, false},
        {"nan last", {1, 1, 1, kNaN}, {1, 1, 1, 0}, false, 0, 0, false, 1e300, false},
        {"tolerance edge", {1, 2, 3, 4}, {1.5, 2, 3, 3.5}, false, 0, 0, false, 0.5, true},
        {"tolerance short", {1, 2, 3, 4}, {1.5, 2, 3, 3.5}, false, 0, 0, false, 0.4999, false},
        {"infinities", {HUGE_VAL, 1, 1, 1}, {HUGE_VAL, 1, 1, 1}, false, 0, 0, true, 1.0, false},
    };
    for (const CompareCase& tc : cases) {
        SCOPED_TRACE(tc.name);
        Padded a(2, 2, tc.a);
        Matrix b = dense(2, 2, tc.b);
        // Identical NaNs or infinities are equal when steps are counted but not here or under a
        // tolerance: both NaN - NaN and infinity - infinity give NaN, which no limit accepts.
        EXPECT_EQ(a.view == b, tc.fuzzy);
        EXPECT_EQ(a.view != b, !tc.fuzzy);
        EXPECT_EQ(a.view.isEqual(b), tc.fuzzy);
        EXPECT_EQ(a.view.isEqual(b, tc.diagUlps, tc.offUlps), tc.ulps);
        EXPECT_EQ(a.view.isEqual(b, tc.tol), tc.tolResult);
    }
}

TEST(MatrixCompare, IsZero)
{
    EXPECT_TRUE(Matrix().isZero(0.0));
    EXPECT_TRUE(dense(2, 2, {0, -0.0, 0, 0}).isZero(0.0));
    // The tolerance is inclusive and applies to the magnitude, so -0.1 passes as well.
    EXPECT_TRUE(dense(2, 2, {0.1, -0.1, 0, 0}).isZero(0.1));
    EXPECT_FALSE(dense(2, 2, {0.1, -0.2, 0, 0}).isZero(0.1));
    // NaN must be rejected although NaN > tol is false, so the test cannot rest on that comparison
    // alone.
    EXPECT_FALSE(dense(1, 2, {0, kNaN}).isZero(1.0));
    Padded p(2, 2, {0, 0, 0, 0});
    EXPECT_TRUE(p.view.isZero(0.0)); // the NaN padding is not read
}

// --- Statistics --------------------------------------------------------------------------

TEST(MatrixStatistics, ExtremesTiesAndEmpty)
{
    // Start values that are no valid index here, so a position that was never written would show.
    DvSize r = 7, c = 7;
    Padded p(2, 2, {-3, 3, 1, 2});
    EXPECT_EQ(p.view.maxAbsVal(&r, &c), 3.0);
    EXPECT_EQ(r, 0u);
    EXPECT_EQ(c, 0u);
    EXPECT_EQ(p.view.maxAbsVal(), 3.0);
    EXPECT_EQ(p.view.minVal(), -3.0);
    EXPECT_EQ(p.view.maxVal(), 3.0);

    Padded q(2, 3, {1, -5, 2, 5, 0, -5});
    // The magnitude 5 occurs at (0, 1), (1, 0) and (1, 2). The first in row-major order wins,
    // whereas a scan by columns would report (1, 0).
    EXPECT_EQ(q.view.maxAbsVal(&r, &c), 5.0);
    EXPECT_EQ(r, 0u);
    EXPECT_EQ(c, 1u);
    // Either position pointer may be null on its own.
    EXPECT_EQ(q.view.maxAbsVal(&r, nullptr), 5.0);
    EXPECT_EQ(q.view.maxAbsVal(nullptr, &c), 5.0);
    EXPECT_EQ(q.view.minVal(), -5.0);
    EXPECT_EQ(q.view.maxVal(), 5.0);

    // -0.0 first, 0.0 later: the first one stays.
    Matrix z = dense(1, 2, {-0.0, 0.0});
    // Ties keep the earlier element, because 0.0 and -0.0 compare equal and neither is smaller or
    // larger.
    EXPECT_TRUE(std::signbit(z.minVal()));
    EXPECT_TRUE(std::signbit(z.maxVal()));

    Matrix none;
    Matrix noCols;
    noCols.changeSize(3, 0);
    // Without elements, extremes are NaN and positions have all bits set, while sums, the trace
    // and counts are 0. The shape 3 x 0 must give the same as 0 x 0.
    for (const Matrix* m : {&none, &noCols}) {
        r = c = 7;
        const double v = m->maxAbsVal(&r, &c);
        EXPECT_TRUE(std::isnan(v));
        EXPECT_EQ(r, DV_SIZE_ALL_ONES);
        EXPECT_EQ(c, DV_SIZE_ALL_ONES);
        EXPECT_TRUE(std::isnan(m->minVal()));
        EXPECT_TRUE(std::isnan(m->maxVal()));
        EXPECT_TRUE(std::isnan(m->minVal(0, 0, 0, 0)));
        EXPECT_TRUE(std::isnan(m->maxVal(0, 0, 0, 0)));
        EXPECT_EQ(m->trace(), 0.0);
        EXPECT_EQ(m->countNonZeros(), 0u);
        EXPECT_EQ(m->sumVal(0, 0, 0, 0), 0.0);
    }
}

TEST(MatrixStatistics, BlockForms)
{
    // 3 x 4 with magnitudes that make the summation order visible.
    const std::vector<double> v = {1e16, 1, -1e16, 1, 2, 3, 4, 5, -6, 7, 0.5, -8};
    Padded p(3, 4, v);
    const Matrix& m = p.view;
    struct BlockStat {
        DvSize r0, c0, nr, nc;
        double mn, mx, sum, sumSq, avg;
    };
    // Adding 1 to 1e16 is lost to rounding, so the sum runs 1e16, 1e16, 0, 2, 5, 9. Exact
    // arithmetic would give 10, so another summation order could be told apart.
    const double s1 = ((((1e16 + 1.0) + -1e16) + 2.0) + 3.0) + 4.0; // row-major order
    // The last case has a block of size 0 at (2, 3): minimum and maximum still return the element
    // there, -8, while the sum is 0. Its corner must therefore lie inside a matrix that has
    // elements.
    const std::vector<BlockStat> cases = {
        {0, 0, 2, 3, -1e16, 1e16, s1, 0, 0},
        {1, 1, 2, 3, -8, 7, ((((3.0 + 4.0) + 5.0) + 7.0) + 0.5) + -8.0, 9 + 16 + 25 + 49 + 0.25 + 64, 0},
        {1, 0, 1, 1, 2, 2, 2, 4, 2},
        {2, 3, 0, 0, -8, -8, 0, 0, 0},
    };
    for (const BlockStat& tc : cases) {
        SCOPED_TRACE(tc.r0 * 10 + tc.c0);
        EXPECT_EQ(m.minVal(tc.r0, tc.c0, tc.nr, tc.nc), tc.mn);
        EXPECT_EQ(m.maxVal(tc.r0, tc.c0, tc.nr, tc.nc), tc.mx);
        EXPECT_EQ(m.sumVal(tc.r0, tc.c0, tc.nr, tc.nc), tc.sum);
        // The block starting at row 0 holds no reference value for the squares, so it is left out.
        // A block with large values is checked after the loop.
        if (tc.r0 != 0) {
            EXPECT_EQ(m.sumSquaredVal(tc.r0, tc.c0, tc.nr, tc.nc), tc.sumSq);
        }
        const double avg = m.avgVal(tc.r0, tc.c0, tc.nr, tc.nc);
        // An average over no elements is 0 / 0, hence NaN instead of the 0 that the sum gives.
        if (tc.nr * tc.nc == 0) {
            EXPECT_TRUE(std::isnan(avg));
        } else {
            EXPECT_EQ(avg, tc.sum / double(tc.nr * tc.nc));
        }
    }
    EXPECT_EQ(m.sumVal(0, 0, 2, 3), 9.0); // 1e16 + 1 rounds to 1e16 first
    EXPECT_EQ(m.sumSquaredVal(0, 0, 1, 2), 1e32 + 1.0);
    // The diagonal of a 3 x 4 matrix ends at (2, 2), so the last column takes no part.
    EXPECT_EQ(m.trace(), ((1e16 + 3.0) + 0.5));
    EXPECT_EQ(m.countNonZeros(), 12u);
}

TEST(MatrixStatistics, CountNonZerosAndTrace)
{
    Padded p(2, 3, {0.0, -0.0, kNaN, 1e-310, 0.0, -2});
    // The NaN, the subnormal 1e-310 and -2 count. Both zeros do not, whatever their sign.
    EXPECT_EQ(p.view.countNonZeros(), 3u);
    EXPECT_TRUE(std::isnan(p.view.trace()) == false);
    // The NaN at (0, 2) is off the diagonal and must not reach the trace.
    EXPECT_EQ(p.view.trace(), 0.0 + 0.0);
    Padded q(3, 2, {1, 9, 9, 2, 9, 9});
    // With more rows than columns the diagonal ends at (1, 1): 1 + 2 = 3.
    EXPECT_EQ(q.view.trace(), 3.0);
    EXPECT_TRUE(sameBits(dense(1, 1, {-0.0}).trace(), 0.0)); // the sum starts from +0
}

} // namespace
