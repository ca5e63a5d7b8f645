// Matrix, vector and quaternion records.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "dvtypes.h"

namespace {

// Checks the matrix, vector and quaternion records, chiefly who owns the element storage and when
// it may be replaced. Three kinds of storage recur: owned memory, wrapped memory with flags 0 that
// belongs to the caller, and embedded memory inside the object itself. Assign, copy and swap are
// run against these kinds, and the data pointer is compared before and after to tell writing in
// place from detaching. Strided matrices carry this marker in their padding, so a write beyond a
// row's columns is noticed. Allocation failures are injected through dvtypes_testFailAllocations,
// which is set back to 0 afterwards.
const double kPad = -777.25; // marks padding that must stay untouched

// a wrapped view of rows x cols at the given stride over buffer, padding set to kPad
DvMatrix* makeView(DvMatrix* m, std::vector<double>& buffer, DvSize rows, DvSize cols, DvSize stride)
{
    // The last row is padded too, so the buffer holds rows * stride values. For 3 x 2 at stride 5
    // that is 15, of which 6 are elements.
    buffer.assign(rows * stride, kPad);
    for (DvSize r = 0; r < rows; ++r)
        for (DvSize c = 0; c < cols; ++c)
            buffer[r * stride + c] = static_cast<double>(10 * r + c);
    // Releases what m held before its fields are overwritten; owned storage would otherwise be
    // lost.
    DvMatrix_destruct(m);
    m->data = buffer.data();
    m->rows = rows;
    m->cols = cols;
    m->stride = stride;
    // Without DV_DATA_OWNED the record only borrows the buffer, which must outlive its use through
    // m.
    m->flags = 0;
    return m;
}

// The constructor collapses a shape with one zero dimension to 0 x 0, unlike DvMatrix_assign,
// which keeps it. A stride of 0 asks for dense rows, so 2 x 3 gets stride 3.
TEST(Matrix, ConstructorsAndZeroDimensions)
{
    struct Case {
        DvSize rows, cols, stride;
        DvSize expRows, expCols, expStride;
        bool storage;
    } cases[] = {
        {0, 5, 0, 0, 0, 0, false}, {5, 0, 0, 0, 0, 0, false}, {2, 3, 0, 2, 3, 3, true}, {2, 3, 4, 2, 3, 4, true},
    };
    for (const Case& c : cases) {
        DvMatrix m(c.rows, c.cols, c.stride, nullptr);
        EXPECT_EQ(m.rows, c.expRows);
        EXPECT_EQ(m.cols, c.expCols);
        EXPECT_EQ(m.stride, c.expStride);
        EXPECT_EQ(m.data != nullptr, c.storage);
        if (c.storage) {
            EXPECT_EQ(m.flags & DV_DATA_OWNED, DV_DATA_OWNED);
            for (DvSize r = 0; r < m.rows; ++r)
                for (DvSize k = 0; k < m.cols; ++k)
                    EXPECT_EQ(m.data[DvMatrix_offset(&m, r, k)], 0.0);
        }
    }
    const double src[] = {1, 2, 3, 4, 5, 6};
    DvMatrix s(2, 3, 0, src);
    EXPECT_EQ(s.data[DvMatrix_offset(&s, 1, 2)], 6.0);
    // Row 1, column 2 at stride 3: 1 * 3 + 2 = 5.
    EXPECT_EQ(DvMatrix_offset(&s, 1, 2), 5u);
}

TEST(Matrix, AssignKeepsZeroDimensionShapes)
{
    DvMatrix m;
    // No elements means no storage, yet the shape 3 x 0 is kept, and a copy has to carry such a
    // shape over as well.
    ASSERT_EQ(DvMatrix_assign(&m, 3, 0, 0, nullptr, 0), 0);
    EXPECT_EQ(m.rows, 3u);
    EXPECT_EQ(m.cols, 0u);
    EXPECT_EQ(m.data, nullptr);
    EXPECT_NE(DvMatrix_empty(&m), 0);
    ASSERT_EQ(DvMatrix_assign(&m, 0, 4, 0, nullptr, 0), 0);
    EXPECT_EQ(m.rows, 0u);
    EXPECT_EQ(m.cols, 4u);
    DvMatrix c;
    ASSERT_EQ(DvMatrix_copy(&c, &m), 0);
    EXPECT_EQ(c.rows, 0u);
    EXPECT_EQ(c.cols, 4u);
    ASSERT_EQ(DvMatrix_assign(&m, 2, 2, 0, nullptr, 0), 0);
    EXPECT_EQ(DvMatrix_empty(&m), 0);
    EXPECT_EQ(m.stride, 2u);
}

TEST(Matrix, AssignFromAStridedViewLeavesItsPaddingAlone)
{
    std::vector<double> buffer;
    DvMatrix view;
    makeView(&view, buffer, 3, 2, 5);
    const std::vector<double> original = buffer;

    DvMatrix dense;
    // Source and destination strides are independent: rows are read 5 apart and stored 2 apart, so
    // row 1 moves from index 5 to index 2.
    ASSERT_EQ(DvMatrix_assign(&dense, 3, 2, 0, view.data, view.stride), 0);
    EXPECT_EQ(dense.stride, 2u);
    for (DvSize r = 0; r < 3; ++r)
        for (DvSize c = 0; c < 2; ++c)
            EXPECT_EQ(dense.data[r * 2 + c], static_cast<double>(10 * r + c));

    DvMatrix copy;
    ASSERT_EQ(DvMatrix_copy(&copy, &view), 0);
    EXPECT_EQ(copy.rows, 3u);
    EXPECT_EQ(copy.cols, 2u);
    // A copy takes the shape but not the stride of its source, and it owns its memory even though
    // the source was only wrapped.
    EXPECT_EQ(copy.stride, 2u);
    EXPECT_EQ(copy.flags & DV_DATA_OWNED, DV_DATA_OWNED);
    for (DvSize r = 0; r < 3; ++r)
        for (DvSize c = 0; c < 2; ++c)
            EXPECT_EQ(copy.data[r * 2 + c], static_cast<double>(10 * r + c));
    // Comparing the whole buffer covers the padding as well as the elements.
    EXPECT_EQ(buffer, original);

    // setZero on the view zeroes the elements only
    DvMatrix_setZero(&view);
    for (DvSize r = 0; r < 3; ++r)
        for (DvSize c = 0; c < 5; ++c)
            EXPECT_EQ(buffer[r * 5 + c], c < 2 ? 0.0 : kPad) << r << "," << c;

    // assigning into a wrapped view detaches it: the caller's memory is untouched
    const std::vector<double> zeroed = buffer;
    // The view does not own its memory, so a new shape needs new storage. From here on the
    // destruct frees only that storage.
    ASSERT_EQ(DvMatrix_assign(&view, 2, 2, 0, nullptr, 0), 0);
    EXPECT_NE(view.data, buffer.data());
    EXPECT_EQ(buffer, zeroed);
    DvMatrix_destruct(&view);
    EXPECT_EQ(buffer, zeroed);
}

TEST(Matrix, OwnedStridedStorageAndAliasedSource)
{
    DvMatrix m;
    const double src[] = {1, 2, 3, 4, 5, 6};
    // The source is dense at stride 3 and the destination uses stride 4, so indices 3 and 7 are
    // padding and index 6 is row 1, column 2.
    ASSERT_EQ(DvMatrix_assign(&m, 2, 3, 4, src, 3), 0);
    EXPECT_EQ(m.stride, 4u);
    m.data[3] = kPad;
    m.data[7] = kPad;
    DvMatrix_setZero(&m);
    EXPECT_EQ(m.data[3], kPad);
    EXPECT_EQ(m.data[7], kPad);
    EXPECT_EQ(m.data[6], 0.0);

    // a source inside the storage itself: row 1 becomes the whole 1 x 3 matrix
    ASSERT_EQ(DvMatrix_assign(&m, 2, 3, 0, src, 0), 0);
    // m.data + 3 points at the values 4, 5, 6 in the storage being replaced. They must be read
    // before that storage is released or overwritten.
    ASSERT_EQ(DvMatrix_assign(&m, 1, 3, 0, m.data + 3, 0), 0);
    EXPECT_EQ(m.rows, 1u);
    EXPECT_EQ(m.data[0], 4.0);
    EXPECT_EQ(m.data[2], 6.0);
}

TEST(Matrix, SwapCopyDestructAndFailure)
{
    DvMatrix a(2, 2), b(3, 1);
    double* pa = a.data;
    DvMatrix_swap(&a, &b);
    // Swapping two owned matrices exchanges pointers, so b now holds a's old block.
    EXPECT_EQ(b.data, pa);
    EXPECT_EQ(a.rows, 3u);
    EXPECT_EQ(b.rows, 2u);
    DvMatrix c(a);
    EXPECT_NE(c.data, a.data);
    DvMatrix_destruct(&c);
    // The first destruct leaves a zeroed record, which makes a second one harmless.
    DvMatrix_destruct(&c);
    EXPECT_EQ(c.data, nullptr);
    EXPECT_EQ(c.rows, 0u);
    EXPECT_EQ(c.flags, 0u);

    dvtypes_testFailAllocations(1);
    EXPECT_THROW(DvMatrix(4, 4), std::bad_alloc);
    dvtypes_testFailAllocations(1);
    // A failed assign does not keep the old contents: a ends up empty, with no storage and zero
    // rows.
    EXPECT_NE(DvMatrix_assign(&a, 5, 5, 0, nullptr, 0), 0);
    EXPECT_EQ(a.data, nullptr);
    EXPECT_EQ(a.rows, 0u);
    dvtypes_testFailAllocations(1);
    // A zero dimension requests no memory, so the armed failure is not met; it is disarmed on the
    // next line.
    EXPECT_NO_THROW(DvMatrix(0, 4));
    dvtypes_testFailAllocations(0);
    const DvSize huge = std::numeric_limits<DvSize>::max() / 4;
    // The product of the two dimensions does not fit in DvSize. The call must fail on the size
    // alone, as allocation failures are switched off by now.
    EXPECT_NE(DvMatrix_assign(&a, huge, huge, 0, nullptr, 0), 0);
    EXPECT_EQ(a.data, nullptr);
}

TEST(Matrix, EmbeddedStorageStaysInPlaceForTheSameShape)
{
    struct Fixed {
        DvMatrix header;
        double values[4];
    };
    Fixed f;
    f.header.data = f.values;
    // Shape and stride describe the four values that follow the header, 2 rows of 2.
    f.header.rows = f.header.cols = f.header.stride = 2;
    f.header.flags = DV_DATA_EMBEDDED;
    const double src[] = {1, 2, 3, 4};
    ASSERT_EQ(DvMatrix_assign(&f.header, 2, 2, 0, src, 0), 0);
    EXPECT_EQ(f.header.data, f.values);
    EXPECT_EQ(f.values[3], 4.0);

    DvMatrix other(2, 2, 0, src);
    other.data[0] = 9;
    ASSERT_EQ(DvMatrix_copy(&f.header, &other), 0);
    EXPECT_EQ(f.header.data, f.values);
    EXPECT_EQ(f.values[0], 9.0);

    // swap with the same shape exchanges elements, not storage
    DvMatrix z(2, 2);
    double* pz = z.data;
    // The embedded values cannot be handed to another record, so the elements are exchanged: the 9
    // goes to z and its zeros come back, while both data pointers stay.
    DvMatrix_swap(&f.header, &z);
    EXPECT_EQ(f.header.data, f.values);
    EXPECT_EQ(z.data, pz);
    EXPECT_EQ(f.values[0], 0.0);
    EXPECT_EQ(z.data[0], 9.0);

    // a new shape detaches into owned storage; the embedded values stay
    ASSERT_EQ(DvMatrix_assign(&f.header, 3, 1, 0, nullptr, 0), 0);
    EXPECT_NE(f.header.data, f.values);
    EXPECT_EQ(f.header.flags & DV_DATA_OWNED, DV_DATA_OWNED);
    DvMatrix_destruct(&f.header);
}

TEST(Vector, LifeCycleAndArithmetic)
{
    const double src[] = {3, 4, 12};
    DvVector v(3, src);
    // 9 + 16 + 144 = 169, whose root is 13, so the exact comparisons hold without rounding.
    EXPECT_EQ(DvVector_dotProduct(&v, &v), 169.0);
    EXPECT_EQ(DvVector_cartesianLength(&v), 13.0);
    DvVector w(v);
    EXPECT_NE(w.data, v.data);
    EXPECT_EQ(DvVector_normalize(&w), 13.0);
    // The comparison is exact, so it fixes the arithmetic as well: multiplying by the reciprocal
    // can differ in the last bit from dividing by 13.
    EXPECT_EQ(w.data[0], 3.0 * (1.0 / 13.0));
    DvVector z(3);
    EXPECT_EQ(z.data[2], 0.0);
    // A zero vector has no direction; normalising returns length 0 and leaves the elements at 0
    // instead of dividing by it.
    EXPECT_EQ(DvVector_normalize(&z), 0.0);
    EXPECT_EQ(z.data[0], 0.0);
    DvVector_setZero(&v);
    EXPECT_EQ(v.data[1], 0.0);
    EXPECT_EQ(DvVector_empty(&v), 0);
    DvVector e;
    EXPECT_NE(DvVector_empty(&e), 0);
    DvVector_swap(&e, &v);
    EXPECT_EQ(e.size, 3u);
    EXPECT_EQ(v.size, 0u);
    // The source lies inside e's own storage, so it must be read before that is replaced.
    ASSERT_EQ(DvVector_assign(&e, 2, e.data + 1), 0);
    EXPECT_EQ(e.size, 2u);
    DvVector_destruct(&e);
    DvVector_destruct(&e);
    EXPECT_EQ(e.data, nullptr);

    // unequal sizes: the dot product runs over the shorter one
    const double a3[] = {1, 2, 3}, b2[] = {4, 5};
    DvVector x(3, a3), y(2, b2);
    // 1 * 4 + 2 * 5 = 14; the third element of x has no partner.
    EXPECT_EQ(DvVector_dotProduct(&x, &y), 14.0);

    dvtypes_testFailAllocations(1);
    EXPECT_THROW(DvVector(5), std::bad_alloc);
    dvtypes_testFailAllocations(1);
    EXPECT_NO_THROW(DvVector(0));
    dvtypes_testFailAllocations(0);
}

TEST(Vector3, EmbeddedStorage)
{
    DvVector3 a(1, 2, 3);
    EXPECT_EQ(a.data, a.values);
    EXPECT_EQ(a.size, 3u);
    EXPECT_EQ(a.flags, DV_DATA_EMBEDDED);
    DvVector3 b(a);
    // A copy must point at its own values. Taking over the pointer from a would tie b to the
    // lifetime of a.
    EXPECT_EQ(b.data, b.values);
    EXPECT_EQ(b[2], 3.0);
    const DvVector3& zero = DvVector3::zero3();
    // Repeated calls return the same object, not a new one each time.
    EXPECT_EQ(&zero, &DvVector3::zero3());
    EXPECT_EQ(zero[0], 0.0);
    EXPECT_EQ(zero.data, zero.values);

    // copying into an embedded vector of the same size writes in place
    const double src[] = {7, 8, 9};
    DvVector v(3, src);
    ASSERT_EQ(DvVector_copy(&b, &v), 0);
    EXPECT_EQ(b.data, b.values);
    EXPECT_EQ(b[1], 8.0);
    // swapping with an embedded vector exchanges the elements
    DvVector_swap(&a, &v);
    EXPECT_EQ(a.data, a.values);
    EXPECT_EQ(a[0], 7.0);
    EXPECT_EQ(v.data[0], 1.0);
    EXPECT_EQ(DvVector_cartesianLength(&a), std::sqrt(49.0 + 64.0 + 81.0));
}

TEST(Quaternion, NormalizeInverseCompare)
{
    DvQuaternion q = {1, 2, 3, 4};
    // Input and output are the same record, so the length must be taken before any component is
    // overwritten. Here it is sqrt(1 + 4 + 9 + 16).
    DvQuaternion_normalized(&q, &q);
    const double n = std::sqrt(30.0);
    EXPECT_EQ(q.w, 1.0 / n);
    EXPECT_EQ(q.z, 4.0 / n);

    DvQuaternion a = {2, 0, 0, 0}, inv;
    DvQuaternion_inverse(&a, &inv);
    // The inverse is the conjugate divided by the squared length: 2 / 4 = 0.5, and for the next
    // one -2 / 4 = -0.5.
    EXPECT_EQ(inv.w, 0.5);
    DvQuaternion b = {0, 0, 2, 0};
    DvQuaternion_inverse(&b, &b);
    EXPECT_EQ(b.y, -0.5);
    EXPECT_EQ(b.w, 0.0);

    DvQuaternion zero = {0, 0, 0, 0}, out;
    // Zero input gives zero output in both functions, where a plain division would produce NaN.
    DvQuaternion_normalized(&zero, &out);
    EXPECT_EQ(out.w, 0.0);
    DvQuaternion_inverse(&zero, &out);
    EXPECT_EQ(out.x, 0.0);

    DvQuaternion p = {1, 0, 0, 0}, r = {1 + 1e-9, -1e-9, 0, 0}, m = {-1, 0, 0, 0};
    EXPECT_EQ(DvQuaternion_compare(&p, &p, 0.0), 0);
    // The components differ by about 1e-9, which lies within 1e-8 but not within 1e-10.
    EXPECT_EQ(DvQuaternion_compare(&p, &r, 1e-8), 0);
    EXPECT_NE(DvQuaternion_compare(&p, &r, 1e-10), 0);
    // q and -q describe the same rotation, but the comparison goes by components and reports them
    // as different.
    EXPECT_NE(DvQuaternion_compare(&p, &m, 1e-3), 0);
    DvQuaternion nan = {std::nan(""), 0, 0, 0};
    // Every ordered comparison with NaN is false, so the test for equality must be "within
    // tolerance" and not "not outside it".
    EXPECT_NE(DvQuaternion_compare(&nan, &nan, 1.0), 0);
}

} // namespace
