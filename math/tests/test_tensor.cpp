// Tests of davrel::Tensor: storage life cycle, shapes, element addressing,
// identity, arithmetic, tensor dot products and contractions against naive
// index loops, symmetrisation, comparisons and statistics.

#include "davrel_tensor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <new>
#include <random>
#include <utility>
#include <vector>

using davrel::Tensor;

namespace {

// The vector gives the constructor a pointer to the extents. It may die on return because the
// tensor copies them. The elements are not given values here.
Tensor makeTensor(std::initializer_list<DvSize> extents)
{
    std::vector<DvSize> e(extents);
    return Tensor(e.size(), e.data());
}

// Takes a snapshot in linear order, so whole tensors compare in one check and the copy survives
// later in-place changes. Shape is lost: a 2x3 and a 3x2 tensor can give equal vectors.
std::vector<double> values(const Tensor& t)
{
    return std::vector<double>(t.data(), t.data() + t.elementCount());
}

// Element i gets start + i, so a value found later reveals the linear index it came from.
void fillSequence(Tensor& t, double start = 1.0)
{
    for (DvSize i = 0; i < t.elementCount(); ++i) {
        t.data()[i] = start + static_cast<double>(i);
    }
}

// Small integers, so that sums of products are exact in any order.
void fillRandomIntegers(Tensor& t, std::mt19937& rng)
{
    std::uniform_int_distribution<int> dist(-9, 9);
    for (DvSize i = 0; i < t.elementCount(); ++i) {
        t.data()[i] = dist(rng);
    }
}

// Row-major linear offset of an index vector for a shape.
DvSize linear(const std::vector<DvSize>& shape, const std::vector<DvSize>& index)
{
    DvSize off = 0;
    for (std::size_t k = 0; k < shape.size(); ++k) {
        // Horner's scheme: for shape {2, 3, 4} and index {1, 2, 3} the offset goes 1, then 1 * 3 +
        // 2 = 5, then 5 * 4 + 3 = 23. An empty shape gives 0.
        off = off * shape[k] + index[k];
    }
    return off;
}

// Advances an index vector row-major (last index fastest); false after the last.
bool nextIndex(const std::vector<DvSize>& shape, std::vector<DvSize>& index)
{
    // The decrement sits in the condition because k is unsigned and could not go below zero. An
    // empty shape skips the loop and returns false, so a do-while over a scalar runs its body
    // exactly once.
    for (std::size_t k = shape.size(); k-- > 0;) {
        if (++index[k] < shape[k]) {
            return true;
        }
        index[k] = 0;
    }
    return false;
}

std::vector<DvSize> shapeOf(const Tensor& t)
{
    return std::vector<DvSize>(t.extents(), t.extents() + t.dims());
}

DvSize product(const std::vector<DvSize>& v)
{
    // The empty product is 1, which gives a scalar its single element.
    DvSize n = 1;
    for (DvSize e : v) {
        n *= e;
    }
    return n;
}

// Reference tensordot by explicit index vectors: output index = free axes of
// a (ascending) then free axes of b (ascending), row-major.
std::vector<double> naiveTensorDot(const Tensor& a, const Tensor& b, const std::vector<DvSize>& axesA,
                                   const std::vector<DvSize>& axesB)
{
    const std::vector<DvSize> sa = shapeOf(a), sb = shapeOf(b);
    std::vector<DvSize> freeA, freeB, outShape, contractShape;
    for (DvSize k = 0; k < sa.size(); ++k) {
        bool used = false;
        // An axis not listed for contraction is free and passes its extent on to the output, in
        // ascending order.
        for (DvSize ax : axesA) used = used || ax == k;
        if (!used) {
            freeA.push_back(k);
            outShape.push_back(sa[k]);
        }
    }
    for (DvSize k = 0; k < sb.size(); ++k) {
        bool used = false;
        for (DvSize ax : axesB) used = used || ax == k;
        if (!used) {
            freeB.push_back(k);
            outShape.push_back(sb[k]);
        }
    }
    // The summation ranges come from a alone, so the paired axes of b must have the same extents.
    for (DvSize ax : axesA) contractShape.push_back(sa[ax]);
    std::vector<double> out(product(outShape), 0.0);
    // A zero free extent leaves nothing to compute. The loop below tests its condition at the end
    // and would otherwise run once and write into an empty vector.
    if (out.empty()) return out;
    std::vector<DvSize> oi(outShape.size(), 0);
    do {
        double sum = 0.0;
        // For the same reason a zero contracted extent must skip the inner loop; the sum then
        // stays 0.
        if (product(contractShape) != 0) {
            std::vector<DvSize> ci(contractShape.size(), 0);
            do {
                // Free and contracted axes together cover the whole index vector of both tensors,
                // so the next three loops leave no entry at its default.
                std::vector<DvSize> ia(sa.size()), ib(sb.size());
                for (std::size_t f = 0; f < freeA.size(); ++f) ia[freeA[f]] = oi[f];
                for (std::size_t f = 0; f < freeB.size(); ++f) ib[freeB[f]] = oi[freeA.size() + f];
                for (std::size_t m = 0; m < axesA.size(); ++m) {
                    ia[axesA[m]] = ci[m];
                    ib[axesB[m]] = ci[m];
                }
                sum += a.data()[linear(sa, ia)] * b.data()[linear(sb, ib)];
            } while (nextIndex(contractShape, ci));
        }
        out[linear(outShape, oi)] = sum;
    } while (nextIndex(outShape, oi));
    return out;
}

// Reference contraction within one tensor: axes1[m] and axes2[m] run together and the remaining
// axes form the output. Unlike naiveTensorDot it has no branch for zero extents, so callers must
// pass shapes without them.
std::vector<double> naiveContraction(const Tensor& a, const std::vector<DvSize>& axes1,
                                     const std::vector<DvSize>& axes2)
{
    const std::vector<DvSize> sa = shapeOf(a);
    std::vector<DvSize> freeAxes, outShape, pairShape;
    for (DvSize k = 0; k < sa.size(); ++k) {
        bool used = false;
        for (DvSize ax : axes1) used = used || ax == k;
        for (DvSize ax : axes2) used = used || ax == k;
        if (!used) {
            freeAxes.push_back(k);
            outShape.push_back(sa[k]);
        }
    }
    for (DvSize ax : axes1) pairShape.push_back(sa[ax]);
    std::vector<double> out(product(outShape), 0.0);
    std::vector<DvSize> oi(outShape.size(), 0);
    do {
        double sum = 0.0;
        std::vector<DvSize> pi(pairShape.size(), 0);
        do {
            std::vector<DvSize> ia(sa.size());
            for (std::size_t f = 0; f < freeAxes.size(); ++f) ia[freeAxes[f]] = oi[f];
            for (std::size_t m = 0; m < axes1.size(); ++m) {
                // Both axes of a pair get the same index, which selects the diagonal. For a 3x3
                // matrix with axes 0 and 1 this visits offsets 0, 4 and 8.
                ia[axes1[m]] = pi[m];
                ia[axes2[m]] = pi[m];
            }
            sum += a.data()[linear(sa, ia)];
        } while (nextIndex(pairShape, pi));
        out[linear(outShape, oi)] = sum;
    } while (nextIndex(outShape, oi));
    return out;
}

} // namespace

// --- Construction and storage ---------------------------------------------------------------

TEST(TensorStorage, DefaultIsEmptyAndOwned)
{
    // The default tensor has no dimensions and no elements, while the dimensionless constructor
    // tested next has no dimensions but one element. Bit 1 of the flags marks owned storage and is
    // set even though nothing is allocated yet.
    Tensor t;
    EXPECT_EQ(t.dims(), 0u);
    EXPECT_EQ(t.elementCount(), 0u);
    EXPECT_EQ(t.extents(), nullptr);
    EXPECT_EQ(t.strides(), nullptr);
    EXPECT_EQ(t.data(), nullptr);
    EXPECT_EQ(t.flags(), 1u);
}

TEST(TensorStorage, DimensionlessConstructorHoldsOneElement)
{
    Tensor t(0, nullptr);
    EXPECT_EQ(t.dims(), 0u);
    EXPECT_EQ(t.elementCount(), 1u);
    ASSERT_NE(t.data(), nullptr);
    t.data()[0] = 5.0;
    // With no dimensions there is no index entry to read, so a null index pointer is valid and
    // leads to element 0.
    EXPECT_EQ(t.offset(static_cast<const DvSize*>(nullptr)), 0u);
    EXPECT_EQ(t[static_cast<const DvSize*>(nullptr)], 5.0);
}

TEST(TensorStorage, ExtentsStridesAndCount)
{
    const DvSize ext[] = {2, 3, 4};
    Tensor t(3, ext);
    EXPECT_EQ(t.dims(), 3u);
    EXPECT_EQ(t.elementCount(), 24u);
    // Row-major strides: each is the product of the extents to its right, so {2, 3, 4} gives 3 * 4
    // = 12, then 4, then 1.
    EXPECT_EQ(t.strides()[0], 12u);
    EXPECT_EQ(t.strides()[1], 4u);
    EXPECT_EQ(t.strides()[2], 1u);
    EXPECT_NE(t.extents(), ext); // the extents are copied
    EXPECT_EQ(t.flags() & 1u, 1u);
}

// Storage the constructor allocates is released by the tensor even when the
// flags passed say "not owned" (the leak checker of the sanitizer build
// catches the leak otherwise).
TEST(TensorStorage, AllocatedStorageIsOwnedWhateverTheFlags)
{
    for (DvDataFlags flags : {0u, 1u, 2u, 4u}) {
        const DvSize ext[] = {3, 5};
        Tensor t(2, ext, nullptr, flags);
        EXPECT_EQ(t.flags() & 1u, 1u) << flags;
        EXPECT_EQ(t.flags() & ~1u, flags & ~1u) << flags; // other bits kept
        ASSERT_NE(t.data(), nullptr);
        for (DvSize i = 0; i < 15; ++i) t.data()[i] = 1.0; // all of it writable
    }
}

TEST(TensorStorage, WrapsCallerMemory)
{
    double buffer[6] = {1, 2, 3, 4, 5, 6};
    const DvSize ext[] = {2, 3};
    {
        // Flags 0 leave the ownership bit clear, so the tensor reads and writes the caller's
        // memory but must not free it. The inner scope ends its life before the buffer is checked.
        Tensor t(2, ext, buffer, 0);
        EXPECT_EQ(t.data(), buffer);
        EXPECT_EQ(t.flags(), 0u);
        EXPECT_EQ(t.at({1, 2}), 6.0);
        t.at({0, 1}) = 20.0;
    } // the destructor must not free the buffer (ASan would report it)
    EXPECT_EQ(buffer[1], 20.0);
}

TEST(TensorStorage, CopyIsDeepAndOwned)
{
    double buffer[4] = {1, 2, 3, 4};
    const DvSize ext[] = {2, 2};
    Tensor wrapped(2, ext, buffer, 0);
    // Copying a wrapped tensor allocates new storage for the elements, extents and strides. The
    // copy therefore owns its data although the source does not, and can outlive the buffer.
    Tensor copy(wrapped);
    EXPECT_NE(copy.data(), buffer);
    EXPECT_NE(copy.extents(), wrapped.extents());
    EXPECT_NE(copy.strides(), wrapped.strides());
    EXPECT_EQ(copy.flags(), 1u);
    EXPECT_TRUE(copy.isShapeMatch(wrapped));
    EXPECT_EQ(values(copy), (std::vector<double>{1, 2, 3, 4}));
    copy.data()[0] = 9;
    EXPECT_EQ(buffer[0], 1.0);

    Tensor emptyCopy{Tensor()};
    EXPECT_EQ(emptyCopy.elementCount(), 0u);
    EXPECT_EQ(emptyCopy.data(), nullptr);
}

TEST(TensorStorage, MoveLeavesSourceEmpty)
{
    Tensor a = makeTensor({2, 3});
    fillSequence(a);
    // The pointer is recorded before the move to prove that the storage itself changes hands,
    // without copying elements.
    double* data = a.data();
    Tensor b(std::move(a));
    EXPECT_EQ(b.data(), data);
    EXPECT_EQ(b.elementCount(), 6u);
    EXPECT_EQ(a.dims(), 0u); // NOLINT(bugprone-use-after-move)
    EXPECT_EQ(a.elementCount(), 0u);
    EXPECT_EQ(a.data(), nullptr);
    EXPECT_EQ(a.extents(), nullptr);
    // A moved-from tensor has flags 0, unlike a default one, which has flags 1.
    EXPECT_EQ(a.flags(), 0u);
}

TEST(TensorStorage, MoveAssignmentReleasesOwnData)
{
    Tensor target = makeTensor({4, 4}); // its storage must be released (leak check)
    Tensor source = makeTensor({2});
    fillSequence(source);
    double* data = source.data();
    target = std::move(source);
    EXPECT_EQ(target.data(), data);
    EXPECT_EQ(target.elementCount(), 2u);
    EXPECT_EQ(target.dims(), 1u);
    EXPECT_EQ(source.data(), nullptr); // NOLINT(bugprone-use-after-move)
    EXPECT_EQ(source.flags(), 0u);

    // Moving a tensor onto itself must keep its data. Releasing the old storage first without
    // checking for this would destroy the values about to be taken over.
    Tensor& self = target;
    target = std::move(self);
    EXPECT_EQ(target.data(), data);
    EXPECT_EQ(values(target), (std::vector<double>{1, 2}));
}

TEST(TensorStorage, CopyAssignment)
{
    Tensor a = makeTensor({3});
    fillSequence(a, 10);
    Tensor b = makeTensor({2, 2});
    // The target goes from four elements in two dimensions to three in one, so the assignment has
    // to replace the shape as well as the values.
    b = a;
    EXPECT_TRUE(b.isShapeMatch(a));
    EXPECT_NE(b.data(), a.data());
    EXPECT_EQ(values(b), (std::vector<double>{10, 11, 12}));
    EXPECT_EQ(b.flags(), 1u);

    // Copying onto itself must not free the source before it has been read.
    const Tensor& self = b;
    b = self;
    EXPECT_EQ(values(b), (std::vector<double>{10, 11, 12}));

    // Assigning into a wrapped tensor gives it owned storage; the wrapped
    // memory is left as it was.
    double buffer[3] = {7, 7, 7};
    const DvSize ext[] = {3};
    Tensor w(1, ext, buffer, 0);
    w = a;
    EXPECT_NE(w.data(), buffer);
    EXPECT_EQ(w.flags(), 1u);
    EXPECT_EQ(buffer[0], 7.0);
}

TEST(TensorStorage, DeepReleaseAndSetDeepCopy)
{
    Tensor a = makeTensor({2, 2});
    fillSequence(a);
    Tensor b = makeTensor({5});
    // Only the arrays go; dimension and element counts keep their old values. Until new storage is
    // set, the count of 5 goes with a null data pointer, so code that loops over the count must
    // not touch the elements.
    b.deepRelease();
    EXPECT_EQ(b.data(), nullptr);
    EXPECT_EQ(b.extents(), nullptr);
    EXPECT_EQ(b.strides(), nullptr);
    EXPECT_EQ(b.dims(), 1u);          // kept
    EXPECT_EQ(b.elementCount(), 5u);  // kept
    b.setDeepCopy(a);
    EXPECT_TRUE(b.isShapeMatch(a));
    EXPECT_EQ(values(b), values(a));
    EXPECT_EQ(b.flags(), 1u);
}

TEST(TensorStorage, SetEmptyReleasesNothing)
{
    double buffer[2] = {1, 2};
    const DvSize ext[] = {2};
    Tensor t(1, ext, buffer, 0);
    // The pointers are fetched first because setEmpty makes the tensor forget its arrays. The
    // extents and strides are the tensor's own allocations even when the elements are wrapped, so
    // the test has to delete them.
    const DvSize* extents = t.extents();
    const DvSize* strides = t.strides();
    t.setEmpty();
    EXPECT_EQ(t.dims(), 0u);
    EXPECT_EQ(t.flags(), 0u);
    EXPECT_EQ(t.data(), nullptr);
    // setEmpty left the arrays to the caller.
    delete[] extents;
    delete[] strides;
}

TEST(TensorShape, ReshapeKeepsElementsSetSizeReallocates)
{
    Tensor t = makeTensor({2, 3});
    fillSequence(t);
    double* data = t.data();
    // Six elements stay six, so only the extents and strides change and the data pointer stays.
    // Index {2, 1} is now 2 * 2 + 1 = 5, the element holding 6.
    t.reshape({3, 2});
    EXPECT_EQ(t.data(), data);
    EXPECT_EQ(t.extents()[0], 3u);
    EXPECT_EQ(t.extents()[1], 2u);
    EXPECT_EQ(t.strides()[0], 2u);
    EXPECT_EQ(values(t), (std::vector<double>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(t.at({2, 1}), 6.0);

    t.reshape({6});
    EXPECT_EQ(t.data(), data);
    EXPECT_EQ(t.dims(), 1u);

    // setSize changes the element count here, so the old values are not expected to survive; the
    // test only writes to the new storage.
    t.setSize({4});
    EXPECT_EQ(t.elementCount(), 4u);
    EXPECT_EQ(t.dims(), 1u);
    for (DvSize i = 0; i < 4; ++i) t.data()[i] = 0.5; // the new storage is usable

    const DvSize ext[] = {2, 2, 2};
    t.setSize(3, ext);
    EXPECT_EQ(t.elementCount(), 8u);
    EXPECT_EQ(t.strides()[0], 4u);
    // Zero dimensions turn the tensor into a scalar: one element and no extents array.
    t.setSize(0, nullptr);
    EXPECT_EQ(t.elementCount(), 1u);
    EXPECT_EQ(t.dims(), 0u);
    EXPECT_EQ(t.extents(), nullptr);
}

TEST(TensorShape, ResizingAWrappedTensorDetaches)
{
    double buffer[4] = {1, 2, 3, 4};
    const DvSize ext[] = {4};
    Tensor t(1, ext, buffer, 0);
    // Reshaping needs no new memory, so the tensor goes on using the caller's buffer. Only setSize
    // below makes it leave the buffer, which keeps its contents.
    t.reshape({2, 2});
    EXPECT_EQ(t.data(), buffer); // same count: still wrapped
    EXPECT_EQ(t.flags(), 0u);
    t.setSize({3});
    EXPECT_NE(t.data(), buffer);
    EXPECT_EQ(t.flags() & 1u, 1u);
    EXPECT_EQ(buffer[3], 4.0);
}

TEST(TensorShape, SetSizeFromOwnExtents)
{
    Tensor t = makeTensor({2, 5});
    // The argument points into the array that setSize is about to replace, so the extents must be
    // read or copied before the old array is released.
    t.setSize(t.dims(), t.extents());
    EXPECT_EQ(t.elementCount(), 10u);
    EXPECT_EQ(t.extents()[1], 5u);
}

TEST(TensorShape, OverflowingShapeIsRefusedBeforeAllocation)
{
    // The product is 2^64, which wraps to 0 in 64-bit arithmetic. An unchecked multiplication
    // would thus allocate almost nothing for a gigantic shape.
    const DvSize huge[] = {DvSize(1) << 32, DvSize(1) << 32};
    EXPECT_THROW(Tensor(2, huge), std::bad_array_new_length);

    Tensor t = makeTensor({2, 3});
    fillSequence(t);
    // The refusal must come before anything is released or overwritten, so that the tensor keeps
    // its shape and values after the exception.
    EXPECT_THROW(t.setSize(2, huge), std::bad_array_new_length);
    EXPECT_EQ(t.elementCount(), 6u); // unchanged
    EXPECT_EQ(t.extents()[1], 3u);
    EXPECT_EQ(values(t), (std::vector<double>{1, 2, 3, 4, 5, 6}));

    // Here the element count still fits in 64 bits, but at 8 bytes per double the size would be
    // 2^65 bytes, so the byte count has to be checked too.
    const DvSize tooLong[] = {DvSize(1) << 62};
    EXPECT_THROW(t.setSize(1, tooLong), std::bad_array_new_length);
    EXPECT_EQ(t.elementCount(), 6u);
}

TEST(TensorShape, ShapeToSizeAndShapeMatch)
{
    const DvSize e1[] = {2, 3, 4};
    EXPECT_EQ(Tensor::shapeToSize(3, e1), 24u);
    EXPECT_EQ(Tensor::shapeToSize(0, nullptr), 1u);
    // One zero extent makes the whole count zero, unlike an empty shape, whose count is 1.
    const DvSize e0[] = {3, 0};
    EXPECT_EQ(Tensor::shapeToSize(2, e0), 0u);

    Tensor a = makeTensor({2, 3});
    Tensor b = makeTensor({3, 2});
    Tensor c = makeTensor({2, 3});
    EXPECT_FALSE(a.isShapeMatch(b));
    EXPECT_TRUE(a.isShapeMatch(c));
    const DvSize e23[] = {2, 3};
    EXPECT_TRUE(a.isShapeMatch(2, e23));
    EXPECT_FALSE(a.isShapeMatch(1, e23));
    // A shape match compares dimensions and extents, not element counts: a scalar with one element
    // matches an empty tensor with none.
    EXPECT_TRUE(Tensor(0, nullptr).isShapeMatch(Tensor()));
}

// --- Element access ---------------------------------------------------------------------------

TEST(TensorAccess, OffsetsFollowTheStrides)
{
    Tensor t = makeTensor({2, 3, 4});
    fillSequence(t, 0);
    const DvSize idx[] = {1, 2, 3};
    // The strides are 12, 4 and 1, so {1, 2, 3} lands at 12 + 8 + 3 = 23. As the fill starts at 0,
    // the value equals the offset.
    EXPECT_EQ(t.offset(idx), 23u);
    EXPECT_EQ(t[idx], 23.0);
    EXPECT_EQ(t.offset({1, 0, 2}), 14u);
    EXPECT_EQ(t.offset({1}), 12u); // a shorter list sums its own entries only
    // Entries beyond the dimension count have no stride and are ignored.
    EXPECT_EQ(t.offset({1, 2, 3, 7, 9}), 23u);
    const Tensor& ct = t;
    EXPECT_EQ(ct.at({0, 1, 1}), 5.0);
    EXPECT_EQ(ct[idx], 23.0);

    const double src[] = {9, 8, 7, 6};
    Tensor s = makeTensor({2, 2});
    s.setArray(src);
    EXPECT_EQ(values(s), (std::vector<double>{9, 8, 7, 6}));
}

// --- Identity and arithmetic --------------------------------------------------------------------

struct IdentityCase {
    std::vector<DvSize> shape;
    std::vector<DvSize> positions; // where the value lands
};

TEST(TensorArithmetic, SetIdentityStaysInside)
{
    // The listed offsets advance by c + 1, where c is the product of the first half of the
    // extents, rounded down: {2, 3, 2, 3} has c = 6 and step 7, {3, 2, 5} has c = 3 and step 4.
    // For {8, 2} the step is 9, and 18 would already lie outside. For {2, 8} the entries stop at
    // 9, although 12 and 15 would still fit.
    const std::vector<IdentityCase> cases = {
        {{2, 2}, {0, 3}},
        {{3, 3}, {0, 4, 8}},
        {{2, 3, 2, 3}, {0, 7, 14, 21, 28, 35}},
        {{4}, {0, 2}},            // c = 1 for fewer than two dimensions
        {{}, {0}},                // a scalar
        {{8, 2}, {0, 9}},         // not square: nothing beyond element 15
        {{2, 8}, {0, 3, 6, 9}},   // not square
        {{3, 2, 5}, {0, 4, 8, 12, 16, 20}},
        {{0, 4}, {}},
    };
    for (const IdentityCase& c : cases) {
        const DvSize count = Tensor::shapeToSize(c.shape.size(), c.shape.data());
        // Wrap a slice of a larger buffer with guard values on both sides.
        std::vector<double> buffer(count + 16, -1.0);
        // The tensor sees only the middle of the buffer, with eight guard values on either side,
        // so a write past either end shows up as a changed -1.
        Tensor t(c.shape.size(), c.shape.data(), buffer.data() + 8, 0);
        t.setIdentity(2.5);
        std::vector<double> expected(count, 0.0);
        for (DvSize p : c.positions) expected[p] = 2.5;
        EXPECT_EQ(values(t), expected) << "shape of " << c.shape.size() << " dims, count " << count;
        for (DvSize i = 0; i < 8; ++i) {
            EXPECT_EQ(buffer[i], -1.0);
            EXPECT_EQ(buffer[8 + count + i], -1.0);
        }
    }
}

TEST(TensorArithmetic, ElementWiseKernels)
{
    Tensor a = makeTensor({2, 2});
    Tensor b = makeTensor({4}); // shapes are not compared: linear index
    const double av[] = {1, -2, 3.5, 4};
    const double bv[] = {0.5, 2, -1, 8};
    a.setArray(av);
    b.setArray(bv);
    Tensor r = makeTensor({2, 2});

    r.setScaMulTensor(3, a);
    EXPECT_EQ(values(r), (std::vector<double>{3, -6, 10.5, 12}));
    // Traced for element 2: 2 * 3.5 + (-4) * (-1) = 11.
    r.setScaMulTensorAddScaMulTensor(2, a, -4, b);
    EXPECT_EQ(values(r), (std::vector<double>{0, -12, 11, -24}));
    r.setTensorAddTensor(a, b);
    EXPECT_EQ(values(r), (std::vector<double>{1.5, 0, 2.5, 12}));
    r.setTensorEMulTensor(a, b);
    EXPECT_EQ(values(r), (std::vector<double>{0.5, -4, -3.5, 32}));
    r.setZero();
    EXPECT_EQ(values(r), (std::vector<double>{0, 0, 0, 0}));

    // Each product is rounded before the sum: 0.1 * 3 + (-0.3) * 1 is not 0.
    Tensor x = makeTensor({1});
    Tensor y = makeTensor({1});
    x.data()[0] = 0.1;
    y.data()[0] = -0.3;
    Tensor z = makeTensor({1});
    // A fused multiply-add would skip the rounding of 0.1 * 3 and give about 2.8e-17, half of the
    // value expected here.
    z.setScaMulTensorAddScaMulTensor(3, x, 1, y);
    EXPECT_EQ(z.data()[0], 0.1 * 3 + -0.3);
    EXPECT_EQ(z.data()[0], 5.551115123125783e-17);
}

// --- Tensor dot products and contractions ----------------------------------------------------------

TEST(TensorDot, MatrixProductAllForms)
{
    Tensor a = makeTensor({2, 2});
    Tensor b = makeTensor({2, 2});
    const double av[] = {1, 2, 3, 4};
    const double bv[] = {5, 6, 7, 8};
    a.setArray(av);
    b.setArray(bv);
    // The first entry is 1 * 5 + 2 * 7 = 19. The result is cleared between the calls so that a
    // call that wrote nothing could not pass on the previous result.
    const std::vector<double> expected = {19, 22, 43, 50};

    Tensor r = makeTensor({2, 2});
    const DvSize axA[] = {1};
    const DvSize axB[] = {0};
    r.setTensorDotTensor(a, b, 1, axA, axB);
    EXPECT_EQ(values(r), expected);

    r.setZero();
    r.setTensorDotTensor(a, b, {1}, {0});
    EXPECT_EQ(values(r), expected);

    r.setZero();
    // Null axis lists mean that the last axes of a are paired with the first axes of b, here axis
    // 1 with axis 0.
    r.setTensorDotTensor(a, b, 1, nullptr, nullptr); // the simple form
    EXPECT_EQ(values(r), expected);

    r.setZero();
    r.makeTensorDotTensorSimple(a, b, 1);
    EXPECT_EQ(values(r), expected);

    // Contracting a's rows with b's rows gives a^T b.
    r.setTensorDotTensor(a, b, {0}, {0});
    EXPECT_EQ(values(r), (std::vector<double>{26, 30, 38, 44}));
}

TEST(TensorDot, OuterProductAndFullContraction)
{
    Tensor a = makeTensor({2});
    Tensor b = makeTensor({3});
    fillSequence(a, 1);
    fillSequence(b, 10);
    Tensor outer = makeTensor({2, 3});
    // With no axes to contract, the sum has a single term and the result is the product of every
    // element of a with every element of b.
    outer.setTensorDotTensor(a, b, {}, {});
    EXPECT_EQ(values(outer), (std::vector<double>{10, 11, 12, 20, 22, 24}));
    outer.setZero();
    outer.makeTensorDotTensorSimple(a, b, 0);
    EXPECT_EQ(values(outer), (std::vector<double>{10, 11, 12, 20, 22, 24}));

    Tensor m = makeTensor({2, 3});
    fillSequence(m);
    Tensor scalar(0, nullptr);
    // Contracting both axes leaves no free axis, so the output is a scalar: the sum of the
    // squares.
    scalar.setTensorDotTensor(m, m, {0, 1}, {0, 1});
    EXPECT_EQ(scalar.data()[0], 91.0); // 1 + 4 + ... + 36
}

// axesA[m] is paired with axesB[m], so the position in the lists matters, not just which axes they
// name.
struct DotCase {
    std::vector<DvSize> shapeA, shapeB, axesA, axesB;
};

TEST(TensorDot, AgainstNaiveLoops)
{
    const std::vector<DotCase> cases = {
        {{2, 3}, {3, 4}, {1}, {0}},
        {{3, 4, 5}, {5, 4, 2}, {1, 2}, {1, 0}},   // pairs listed out of order
        {{2, 3, 4}, {4, 3}, {1}, {1}},            // a middle axis of a
        {{3, 2, 3}, {3, 4, 3}, {0, 2}, {2, 0}},   // axes that are not adjacent
        {{4, 2, 3}, {3, 5, 4}, {0, 2}, {2, 0}},   // non-adjacent pairs on both sides
        {{2, 3, 2}, {2, 2}, {0, 2}, {0, 1}},      // every free axis of b contracted away
        {{2, 2, 3, 2}, {3, 2, 2}, {1, 2}, {2, 0}},
        {{5}, {5}, {0}, {0}},
        {{2, 3}, {4}, {}, {}},
    };
    // A fixed seed repeats the same data on each run, so a failing case can be reproduced.
    std::mt19937 rng(12345);
    for (const DotCase& c : cases) {
        for (std::size_t m = 0; m < c.axesA.size(); ++m) {
            // Checks the table itself: the reference loop takes the summation ranges from a alone
            // and would index b wrongly if a pair disagreed.
            ASSERT_EQ(c.shapeA[c.axesA[m]], c.shapeB[c.axesB[m]]);
        }
        Tensor a(c.shapeA.size(), c.shapeA.data());
        Tensor b(c.shapeB.size(), c.shapeB.data());
        fillRandomIntegers(a, rng);
        fillRandomIntegers(b, rng);
        const std::vector<double> expected = naiveTensorDot(a, b, c.axesA, c.axesB);
        const DvSize n = expected.size();
        // The output is one-dimensional with the right element count. The product fills it in
        // linear order, so its shape need not match the free axes.
        Tensor r(1, &n);
        r.setZero();
        // An empty vector may return a null pointer, and null lists select the simple form.
        // Passing &n keeps the pointer non-null; with a count of zero, n is not meant as an axis.
        r.setTensorDotTensor(a, b, c.axesA.size(), c.axesA.empty() ? &n : c.axesA.data(),
                             c.axesB.empty() ? &n : c.axesB.data());
        EXPECT_EQ(values(r), expected) << "case with " << c.shapeA.size() << "+" << c.shapeB.size()
                                       << " dims";
    }
}

TEST(TensorDot, SimpleFormAgainstNaiveLoops)
{
    std::mt19937 rng(777);
    const std::vector<std::pair<std::vector<DvSize>, std::vector<DvSize>>> shapes = {
        {{3, 4, 5}, {4, 5, 2}}, {{2, 6}, {6, 3, 2}}, {{7}, {7}}, {{2, 2, 2}, {2, 2, 2}}};
    // Number of contracted axes for the shape pair at the same position. The last pair contracts
    // all three axes and leaves one element.
    const std::vector<DvSize> ns = {2, 1, 1, 3};
    for (std::size_t i = 0; i < shapes.size(); ++i) {
        const auto& sa = shapes[i].first;
        const auto& sb = shapes[i].second;
        Tensor a(sa.size(), sa.data());
        Tensor b(sb.size(), sb.data());
        fillRandomIntegers(a, rng);
        fillRandomIntegers(b, rng);
        std::vector<DvSize> axA, axB;
        for (DvSize k = 0; k < ns[i]; ++k) {
            // Spells out the pairing of the simple form: for {3, 4, 5} and two axes, a gives axes
            // 1 and 2 and b gives axes 0 and 1. The explicit call below must then agree with the
            // simple one.
            axA.push_back(sa.size() - ns[i] + k);
            axB.push_back(k);
        }
        const std::vector<double> expected = naiveTensorDot(a, b, axA, axB);
        const DvSize n = expected.size();
        Tensor r(1, &n);
        r.makeTensorDotTensorSimple(a, b, ns[i]);
        EXPECT_EQ(values(r), expected) << i;
        r.setZero();
        r.setTensorDotTensor(a, b, ns[i], axA.data(), axB.data());
        EXPECT_EQ(values(r), expected) << i;
    }
}

// The sum runs with the first listed pair fastest, into one accumulator
// started at 0: with values whose rounding depends on the order, the result
// matches that order exactly.
TEST(TensorDot, SummationOrder)
{
    Tensor a = makeTensor({2, 2});
    Tensor b = makeTensor({2, 2});
    // Doubles near 1e16 are 2 apart, so 1e16 + 1 rounds back to 1e16 and a 1 added there is lost.
    const double av[] = {1e16, 1, -1e16, 1};
    const double bv[] = {1, 1, 1, 1};
    a.setArray(av);
    b.setArray(bv);
    Tensor r(0, nullptr);
    // Pairs (axis 1 of a with axis 1 of b) fastest, then axis 0: terms in the
    // order a00, a01, a10, a11.
    r.setTensorDotTensor(a, b, {1, 0}, {1, 0});
    // In this order the first 1 vanishes and the total is 1. In the order further down the large
    // terms cancel first, both ones survive and the total is 2.
    double expected = 0.0;
    expected += 1e16;
    expected += 1;
    expected += -1e16;
    expected += 1;
    EXPECT_EQ(r.data()[0], expected);
    // Axis 0 fastest: a00, a10, a01, a11.
    r.setTensorDotTensor(a, b, {0, 1}, {0, 1});
    double expected2 = 0.0;
    expected2 += 1e16;
    expected2 += -1e16;
    expected2 += 1;
    expected2 += 1;
    EXPECT_EQ(r.data()[0], expected2);
    EXPECT_NE(expected, expected2);
}

TEST(TensorDot, ShorterSecondListReadsNothingBeyondIt)
{
    Tensor a = makeTensor({2, 2});
    Tensor b = makeTensor({2, 2});
    fillSequence(a);
    fillSequence(b);
    Tensor r = makeTensor({2, 2});
    r.setZero();
    r.data()[0] = 42;
    // Two axes of a are paired with only one of b. The call has to do nothing rather than read
    // past the shorter list, so the 42 planted beforehand stays.
    r.setTensorDotTensor(a, b, {1, 0}, {0});
    EXPECT_EQ(values(r), (std::vector<double>{42, 0, 0, 0}));
}

TEST(TensorDot, ZeroExtents)
{
    Tensor a = makeTensor({2, 0});
    Tensor b = makeTensor({0, 3});
    Tensor r = makeTensor({2, 3});
    // The output starts with nonzero values, so the zeros expected below must really have been
    // written. A sum over an empty range is 0, not a reason to leave the output alone.
    fillSequence(r);
    r.setTensorDotTensor(a, b, {1}, {0});
    EXPECT_EQ(values(r), (std::vector<double>{0, 0, 0, 0, 0, 0})); // empty sums
    fillSequence(r);
    r.makeTensorDotTensorSimple(a, b, 1);
    EXPECT_EQ(values(r), (std::vector<double>{0, 0, 0, 0, 0, 0}));
}

TEST(TensorContraction, TraceIntoScalar)
{
    Tensor m = makeTensor({3, 3});
    fillSequence(m);
    Tensor s(0, nullptr);
    const DvSize ax1[] = {0};
    const DvSize ax2[] = {1};
    s.setTensorContraction(m, 1, ax1, ax2);
    EXPECT_EQ(s.data()[0], 15.0); // 1 + 5 + 9
}

// axes1[m] is summed together with axes2[m]; both index axes of the same tensor and must have
// equal extents.
struct ContractionCase {
    std::vector<DvSize> shape, axes1, axes2;
};

TEST(TensorContraction, AgainstNaiveLoops)
{
    // The cases cover pairs that are adjacent, separated, nested such as 0 with 3 and 1 with 2,
    // and listed with the higher axis first.
    const std::vector<ContractionCase> cases = {
        {{3, 4, 3}, {0}, {2}},
        {{2, 3, 2, 3}, {0, 1}, {2, 3}},
        {{2, 3, 3, 2}, {0, 1}, {3, 2}},
        {{4, 2, 5, 4}, {3}, {0}},
        {{3, 3, 3}, {1}, {2}},
        {{2, 2, 2, 2, 3}, {0, 3}, {2, 1}},
    };
    std::mt19937 rng(99);
    for (const ContractionCase& c : cases) {
        Tensor a(c.shape.size(), c.shape.data());
        fillRandomIntegers(a, rng);
        const std::vector<double> expected = naiveContraction(a, c.axes1, c.axes2);
        const DvSize n = expected.size();
        Tensor r(1, &n);
        r.setZero();
        r.setTensorContraction(a, c.axes1.size(), c.axes1.data(), c.axes2.data());
        EXPECT_EQ(values(r), expected) << c.shape.size() << " dims";
    }
}

// --- Symmetrisation ----------------------------------------------------------------------------

TEST(TensorSymmetric, TwoByTwo)
{
    Tensor t = makeTensor({2, 2});
    const double v[] = {1, 2, 5, 7};
    t.setArray(v);
    // The off-diagonal elements both become their mean, (2 + 5) / 2 = 3.5, while the diagonal is
    // its own mirror and stays.
    t.setSymmetric(1);
    EXPECT_EQ(values(t), (std::vector<double>{1, 3.5, 3.5, 7}));
}

TEST(TensorSymmetric, AgainstNaiveSwap)
{
    struct Case {
        std::vector<DvSize> shape;
        // Number of axes in each half that is swapped: the last 2n axes take part and any axes
        // before them stay fixed.
        DvSize n;
    };
    const std::vector<Case> cases = {{{2, 3, 3}, 1}, {{2, 3, 2, 3}, 2}, {{3, 2, 2, 2, 2}, 2}, {{4, 4}, 1}};
    std::mt19937 rng(5);
    for (const Case& c : cases) {
        Tensor t(c.shape.size(), c.shape.data());
        fillRandomIntegers(t, rng);
        // setSymmetric works in place, so the expected means must be computed from a copy of the
        // original values.
        const std::vector<double> before = values(t);
        const DvSize d = c.shape.size();
        std::vector<double> expected(before.size());
        std::vector<DvSize> idx(d, 0);
        do {
            std::vector<DvSize> j(d);
            for (DvSize k = 0; k < d; ++k) {
                DvSize src = k;
                // Swaps the last two groups of n axes. With d = 5 and n = 2, axes 1 and 2 trade
                // places with 3 and 4, and axis 0 keeps its index.
                if (k >= d - 2 * c.n && k < d - c.n) src = k + c.n;
                else if (k >= d - c.n) src = k - c.n;
                j[k] = idx[src];
            }
            expected[linear(c.shape, idx)] = (before[linear(c.shape, idx)] + before[linear(c.shape, j)]) / 2;
        } while (nextIndex(c.shape, idx));
        t.setSymmetric(c.n);
        EXPECT_EQ(values(t), expected) << d << " dims, n = " << c.n;
    }
}

TEST(TensorSymmetric, LargeDiagonalValuesDoNotOverflow)
{
    Tensor t = makeTensor({2, 2});
    // The largest double is about 1.8e308, so adding -1.7e308 and -1.6e308 before halving would
    // give infinity, although the mean of -1.65e308 is representable. The diagonal is just as
    // exposed: 1.5e308 plus itself overflows.
    const double v[] = {1.5e308, -1.7e308, -1.6e308, 1e308};
    t.setArray(v);
    t.setSymmetric(1);
    EXPECT_EQ(values(t), (std::vector<double>{1.5e308, -1.6499999999999999e308, -1.6499999999999999e308, 1e308}));
    const double w[] = {1.7e308, 1.7e308, 1.7e308, -1.7e308};
    t.setArray(w);
    t.setSymmetric(1);
    EXPECT_EQ(values(t), (std::vector<double>{1.7e308, 1.7e308, 1.7e308, -1.7e308}));
}

// --- Comparison and statistics ---------------------------------------------------------------------

TEST(TensorCompare, EqualityTable)
{
    Tensor a = makeTensor({2, 3});
    Tensor b = makeTensor({3, 2});
    fillSequence(a);
    fillSequence(b);
    EXPECT_TRUE(a == b); // the extents are not compared
    EXPECT_FALSE(a != b);

    // Near 5 the spacing of doubles is about 8.9e-16, so the sum really changes the element. The
    // difference lies between the two tolerances tried below.
    b.data()[4] += 1e-15;
    EXPECT_FALSE(a == b);
    EXPECT_TRUE(a.isEqual(b, 1e-14));
    EXPECT_FALSE(a.isEqual(b, 1e-16));

    Tensor c = makeTensor({2, 2});
    fillSequence(c);
    EXPECT_FALSE(a == c); // element counts differ

    // Absolute 1e-16: neighbouring doubles near 1 (2.2e-16 apart) differ.
    Tensor x = makeTensor({1});
    Tensor y = makeTensor({1});
    x.data()[0] = 1.0;
    y.data()[0] = std::nextafter(1.0, 2.0);
    EXPECT_FALSE(x == y);
    y.data()[0] = 1.0 + 0.0;
    EXPECT_TRUE(x == y);
    x.data()[0] = 0.0;
    // The difference equals the tolerance and still counts as equal, so the comparison includes
    // its limit.
    y.data()[0] = 1e-16;
    EXPECT_TRUE(x == y);

    x.data()[0] = std::numeric_limits<double>::quiet_NaN();
    // A NaN differs from itself, so equality must not take a shortcut when both operands are the
    // same object.
    EXPECT_FALSE(x == x);

    EXPECT_TRUE(Tensor() == Tensor());
    // Both have zero elements, which is enough for equality although their dimension counts
    // differ.
    EXPECT_TRUE(Tensor() == makeTensor({0, 3}));
}

TEST(TensorCompare, MinMax)
{
    Tensor t = makeTensor({5});
    const double v[] = {3, -1, 7, -1, 7};
    t.setArray(v);
    EXPECT_EQ(t.minVal(), -1.0);
    EXPECT_EQ(t.maxVal(), 7.0);
    // An empty tensor has no extreme value, so the answer is NaN rather than a number that could
    // be mistaken for an element.
    EXPECT_TRUE(std::isnan(Tensor().minVal()));
    EXPECT_TRUE(std::isnan(Tensor().maxVal()));
    // Strict comparisons from element 0: a NaN there stays.
    Tensor n = makeTensor({2});
    n.data()[0] = std::numeric_limits<double>::quiet_NaN();
    n.data()[1] = 1;
    EXPECT_TRUE(std::isnan(n.maxVal()));
}

TEST(TensorCompare, IsValid)
{
    struct Case {
        std::vector<double> v;
        double tolerance;
        bool valid;
    };
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // A positive tolerance limits the magnitude and includes the limit itself: -0.5 passes at 0.5,
    // -0.6 does not. Zero or a negative tolerance sets no limit, so 2 passes at -3, but NaN and
    // infinity still fail. No elements means valid.
    const std::vector<Case> cases = {
        {{0.4, -0.6}, 0.5, false},
        {{0.4, -0.5}, 0.5, true},
        {{nan}, 0, false},
        {{inf}, 0, false},
        {{-inf}, -1, false},
        {{1.7976931348623157e308, -1e300}, 0, true},
        {{nan}, 1, false},
        {{}, 0, true},
        {{2}, -3, true},
    };
    for (const Case& c : cases) {
        const DvSize n = c.v.size();
        // The case without elements uses the default tensor, whose data pointer is null; for the
        // same reason the values are only copied when there are some.
        Tensor t = n ? Tensor(1, &n) : Tensor();
        if (n) t.setArray(c.v.data());
        EXPECT_EQ(t.isValid(c.tolerance), c.valid) << n << " elements, tolerance " << c.tolerance;
    }
}

// The products never write beyond the output's own elements, even when the
// caller gives an output that is too small, and an axis that does not exist
// leaves the output untouched.
TEST(TensorDot, NoWriteBeyondTheOutput)
{
    Tensor a = makeTensor({3, 2});
    Tensor b = makeTensor({2, 3});
    fillSequence(a);
    fillSequence(b);
    // Four elements for the tensor, then eight guard values that must still be -1 after the three
    // calls.
    std::vector<double> buffer(4 + 8, -1.0);
    const DvSize ext[] = {4};
    Tensor r(1, ext, buffer.data(), 0); // 4 elements where 9 are due
    r.setTensorDotTensor(a, b, {1}, {0});
    EXPECT_EQ(buffer[0], 1 * 1 + 2 * 4.0); // the elements inside are still computed
    r.makeTensorDotTensorSimple(a, b, 1);
    // In the full 3x3 result, offset 3 is row 1, column 0: 3 * 1 + 4 * 4 = 19. It is the last
    // element that fits, so cutting off the output must not shift the ones before it.
    EXPECT_EQ(buffer[3], 3 * 1 + 4 * 4.0);
    const DvSize one[] = {0};
    const DvSize two[] = {1};
    Tensor sq = makeTensor({3, 3, 3});
    fillSequence(sq);
    // Sums the offsets 0, 12 and 24 for the first output element. Only three elements are due
    // here, so the fourth is beyond the result.
    r.setTensorContraction(sq, 1, one, two);
    EXPECT_EQ(buffer[0], 1 + 13 + 25.0);
    for (DvSize i = 4; i < buffer.size(); ++i) EXPECT_EQ(buffer[i], -1.0) << i;

    // Fresh values make a stray write visible; the results of the earlier calls could hide one.
    std::fill(buffer.begin(), buffer.begin() + 4, 5.0);
    // Neither a nor sq has an axis 7, so both calls have to stop before they look up its extent or
    // stride.
    const DvSize bad[] = {7};
    r.setTensorDotTensor(a, b, 1, bad, one);
    r.setTensorContraction(sq, 1, bad, two);
    for (DvSize i = 0; i < 4; ++i) EXPECT_EQ(buffer[i], 5.0);
    r.makeTensorDotTensorSimple(a, b, 3); // more axes than a has
    for (DvSize i = 0; i < 4; ++i) EXPECT_EQ(buffer[i], 5.0);
}
