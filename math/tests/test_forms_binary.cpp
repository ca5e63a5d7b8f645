// Binary forms of Matrix, Vector, Quaternion and Tensor: golden bytes, round
// trips, views, empty shapes, truncated input and counts that the input
// cannot hold.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "davrel_matrix.h"
#include "davrel_quaternion.h"
#include "davrel_tensor.h"
#include "davrel_vector.h"

extern "C" void dvtypes_testFailAllocations(int n);

namespace {

using davrel::Matrix;
using davrel::Quaternion;
using davrel::Tensor;
using davrel::Vector;

Tensor shaped(std::initializer_list<DvSize> extents)
{
    Tensor t;
    t.setSize(extents);
    return t;
}

// Little-endian builders for the expected bytes.
struct Bytes {
    std::string b;
    Bytes& u32(std::uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            b += static_cast<char>((v >> (8 * i)) & 0xFF);
        return *this;
    }
    Bytes& i64(std::int64_t v)
    {
        const std::uint64_t u = static_cast<std::uint64_t>(v);
        for (int i = 0; i < 8; ++i)
            b += static_cast<char>((u >> (8 * i)) & 0xFF);
        return *this;
    }
    Bytes& f64(double d)
    {
        std::uint64_t u;
        std::memcpy(&u, &d, 8);
        return i64(static_cast<std::int64_t>(u));
    }
};

// Bit patterns of the doubles used below, written out independently.
TEST(FormsBinary, DoubleBitPatternsAreIeeeLittleEndian)
{
    const std::string one = Bytes().f64(1.0).b;
    EXPECT_EQ(one, std::string("\x00\x00\x00\x00\x00\x00\xF0\x3F", 8));
    const std::string mhalf = Bytes().f64(-0.5).b;
    EXPECT_EQ(mhalf, std::string("\x00\x00\x00\x00\x00\x00\xE0\xBF", 8));
}

std::string serialized(const Matrix& m)
{
    const int n = m.serialize(nullptr);
    std::string out(static_cast<std::size_t>(n), '\x55');
    EXPECT_EQ(m.serialize(&out[0]), n);
    return out;
}

template <class T>
std::string serializedOf(const T& v)
{
    const int n = v.serialize(nullptr);
    std::string out(static_cast<std::size_t>(n), '\x55');
    EXPECT_EQ(v.serialize(&out[0]), n);
    return out;
}

// A heap copy of exactly the first n bytes, so that ASan reports any read
// beyond them.
std::unique_ptr<char[]> exactCopy(const std::string& s, std::size_t n)
{
    std::unique_ptr<char[]> p(new char[n ? n : 1]);
    std::memcpy(p.get(), s.data(), n);
    return p;
}

TEST(FormsBinary, MatrixGoldenBytes)
{
    const double v[] = {1, 2, 3, 4, 5, 6};
    const Matrix m(2, 3, v);
    const std::string expected =
        Bytes().u32(2).u32(3).f64(1).f64(2).f64(3).f64(4).f64(5).f64(6).b;
    EXPECT_EQ(serialized(m), expected);
    EXPECT_EQ(m.serialize(nullptr), 8 + 8 * 6);
}

TEST(FormsBinary, MatrixViewIsWrittenRowByRowThroughItsStride)
{
    // 3 x 4 parent; the 2 x 2 view at (1, 1) is {6, 7; 10, 11}.
    double p[12];
    for (int i = 0; i < 12; ++i)
        p[i] = i;
    Matrix parent(3, 4, p);
    const Matrix view(2, 2, parent, 1, 1);
    EXPECT_EQ(serialized(view), Bytes().u32(2).u32(2).f64(5).f64(6).f64(9).f64(10).b);
}

TEST(FormsBinary, EmptyMatrixShapes)
{
    const Matrix empty;
    EXPECT_EQ(serialized(empty), Bytes().u32(0).u32(0).b);
    Matrix threeByZero;
    DvMatrix_assign(&threeByZero, 3, 0, 0, nullptr, 0);
    EXPECT_EQ(serialized(threeByZero), Bytes().u32(3).u32(0).b);

    Matrix back(2, 2);
    EXPECT_EQ(back.deserialize(Bytes().u32(0).u32(0).b.data(), 8), 8);
    EXPECT_EQ(back.rows, 0u);
    EXPECT_EQ(back.cols, 0u);
    EXPECT_EQ(back.deserialize(Bytes().u32(3).u32(0).b.data(), 8), 8);
    EXPECT_EQ(back.rows, 3u);
    EXPECT_EQ(back.cols, 0u);
}

TEST(FormsBinary, MatrixRoundTripKeepsEveryBit)
{
    const double v[] = {0.1 + 0.2, -0.0, 5e-324, 1.7976931348623157e308, -1e-300, 3.0};
    const Matrix m(3, 2, v);
    const std::string bytes = serialized(m);
    Matrix back;
    ASSERT_EQ(back.deserialize(bytes.data(), bytes.size()), static_cast<int>(bytes.size()));
    ASSERT_EQ(back.rows, 3u);
    ASSERT_EQ(back.cols, 2u);
    EXPECT_EQ(std::memcmp(back.data, v, sizeof v), 0);
    // The trusting reader gives the same.
    Matrix trusted;
    EXPECT_EQ(trusted.deserialize(bytes.data()), static_cast<int>(bytes.size()));
    EXPECT_EQ(std::memcmp(trusted.data, v, sizeof v), 0);
    // Extra bytes after the form are not consumed.
    const std::string longer = bytes + "tail";
    EXPECT_EQ(back.deserialize(longer.data(), longer.size()), static_cast<int>(bytes.size()));
}

TEST(FormsBinary, MatrixIntoAViewGetsOwnedStorage)
{
    double p[4] = {9, 9, 9, 9};
    Matrix wrapped(2, 2, 2, p, 0);
    const std::string bytes = Bytes().u32(1).u32(2).f64(7).f64(8).b;
    ASSERT_EQ(wrapped.deserialize(bytes.data(), bytes.size()), 24);
    EXPECT_EQ(wrapped.rows, 1u);
    EXPECT_EQ(wrapped(0, 1), 8.0);
    EXPECT_EQ(p[0], 9.0); // the wrapped memory is left alone
}

TEST(FormsBinary, VectorGoldenBytesAndRoundTrip)
{
    const double v[] = {1, 2.5, -3};
    const Vector x(3, v);
    EXPECT_EQ(serializedOf(x), Bytes().u32(3).f64(1).f64(2.5).f64(-3).b);
    EXPECT_EQ(serializedOf(Vector()), Bytes().u32(0).b);

    Vector back;
    const std::string bytes = serializedOf(x);
    ASSERT_EQ(back.deserialize(bytes.data(), bytes.size()), 28);
    ASSERT_EQ(back.size, 3u);
    EXPECT_EQ(std::memcmp(back.data, v, sizeof v), 0);
    EXPECT_EQ(back.deserialize(Bytes().u32(0).b.data(), 4), 4);
    EXPECT_EQ(back.size, 0u);
}

TEST(FormsBinary, QuaternionGoldenBytesAndRoundTrip)
{
    const Quaternion q(0.5, -0.25, 2, 0.1 + 0.2);
    const std::string bytes = serializedOf(q);
    EXPECT_EQ(bytes, Bytes().f64(0.5).f64(-0.25).f64(2).f64(0.1 + 0.2).b);
    Quaternion back;
    ASSERT_EQ(back.deserialize(bytes.data(), 32), 32);
    // The binary form keeps a non-unit quaternion as it is.
    EXPECT_EQ(std::memcmp(static_cast<const DvQuaternion*>(&back), static_cast<const DvQuaternion*>(&q), 32), 0);
    EXPECT_EQ(back.deserialize(bytes.data()), 32);
}

TEST(FormsBinary, TensorGoldenBytes)
{
    Tensor t = shaped({2, 3});
    for (int i = 0; i < 6; ++i)
        t.data()[i] = i + 1;
    EXPECT_EQ(serializedOf(t), Bytes().i64(2).i64(2).i64(3).f64(1).f64(2).f64(3).f64(4).f64(5).f64(6).b);

    Tensor scalar(0, nullptr);
    scalar.data()[0] = 5;
    EXPECT_EQ(serializedOf(scalar), Bytes().i64(0).f64(5).b);

    // The empty tensor has no element: its form is the zero dimension count
    // and a marking NaN, so that it is read from its own bytes.
    EXPECT_EQ(serializedOf(Tensor()), Bytes().i64(0).u32(0x454D5054).u32(0x7FF80000).b);
}

TEST(FormsBinary, EmptyTensorIsReadFromItsOwnBytes)
{
    // Followed by other data (the next record of an archive), the empty
    // tensor takes its own bytes only, in both reading forms.
    const std::string empty = serializedOf(Tensor());
    const std::string stream = empty + Bytes().f64(42).i64(7).b;
    Tensor a = shaped({2});
    EXPECT_EQ(a.deserialize(stream.data(), stream.size()), static_cast<int>(empty.size()));
    EXPECT_EQ(a.dims(), 0u);
    EXPECT_EQ(a.data(), nullptr);
    Tensor b = shaped({2});
    EXPECT_EQ(b.deserialize(stream.data()), static_cast<int>(empty.size()));
    EXPECT_EQ(b.data(), nullptr);
    // A scalar tensor still reads as one.
    Tensor scalar(0, nullptr);
    scalar.data()[0] = 5;
    const std::string s = serializedOf(scalar) + Bytes().i64(0).b;
    Tensor c;
    EXPECT_EQ(c.deserialize(s.data(), s.size()), 16);
    ASSERT_NE(c.data(), nullptr);
    EXPECT_EQ(c.data()[0], 5.0);
    // The older eight-byte form at the end of the data is the empty tensor.
    const std::string old = Bytes().i64(0).b;
    Tensor d = shaped({3});
    EXPECT_EQ(d.deserialize(old.data(), old.size()), 8);
    EXPECT_EQ(d.data(), nullptr);
}

TEST(FormsBinary, TensorRoundTrips)
{
    Tensor t = shaped({2, 1, 3});
    for (int i = 0; i < 6; ++i)
        t.data()[i] = 0.1 * i;
    const std::string bytes = serializedOf(t);
    Tensor back;
    ASSERT_EQ(back.deserialize(bytes.data(), bytes.size()), static_cast<int>(bytes.size()));
    ASSERT_EQ(back.dims(), 3u);
    EXPECT_EQ(back.extents()[0], 2u);
    EXPECT_EQ(back.extents()[1], 1u);
    EXPECT_EQ(back.extents()[2], 3u);
    EXPECT_EQ(back.strides()[0], 3u);
    EXPECT_EQ(back.strides()[2], 1u);
    ASSERT_EQ(back.elementCount(), 6u);
    EXPECT_EQ(std::memcmp(back.data(), t.data(), 48), 0);

    // A zero extent: shape only.
    Tensor zero = shaped({4, 0});
    const std::string zb = serializedOf(zero);
    EXPECT_EQ(zb, Bytes().i64(2).i64(4).i64(0).b);
    ASSERT_EQ(back.deserialize(zb.data(), zb.size()), 24);
    EXPECT_EQ(back.dims(), 2u);
    EXPECT_EQ(back.elementCount(), 0u);
}

TEST(FormsBinary, TensorWithoutDimensions)
{
    // With its value: a scalar.
    const std::string scalar = Bytes().i64(0).f64(5).b;
    Tensor t = shaped({2, 2});
    ASSERT_EQ(t.deserialize(scalar.data(), scalar.size()), 16);
    EXPECT_EQ(t.dims(), 0u);
    ASSERT_EQ(t.elementCount(), 1u);
    EXPECT_EQ(t.data()[0], 5.0);

    // The empty tensor's eight bytes alone read as the empty tensor, and
    // nothing beyond them is read (the copy is exactly eight bytes long).
    const std::string empty = Bytes().i64(0).b;
    auto exact = exactCopy(empty, 8);
    ASSERT_EQ(t.deserialize(exact.get(), 8), 8);
    EXPECT_EQ(t.dims(), 0u);
    EXPECT_EQ(t.elementCount(), 0u);
    EXPECT_EQ(t.data(), nullptr);
    // Followed by a partial value: still only the eight bytes.
    const std::string partial = empty + "abc";
    EXPECT_EQ(t.deserialize(partial.data(), partial.size()), 8);
    EXPECT_EQ(t.elementCount(), 0u);
}

// Each value's forms whose every proper prefix must be refused.
struct Form {
    const char* what;
    std::string bytes;
};

std::vector<Form> validForms()
{
    std::vector<Form> forms;
    const double v[] = {1, 2, 3, 4, 5, 6};
    forms.push_back({"matrix 2x3", serialized(Matrix(2, 3, v))});
    Matrix threeByZero;
    DvMatrix_assign(&threeByZero, 3, 0, 0, nullptr, 0);
    forms.push_back({"matrix 3x0", serialized(threeByZero)});
    forms.push_back({"matrix 0x0", serialized(Matrix())});
    forms.push_back({"vector 3", serializedOf(Vector(3, v))});
    forms.push_back({"vector 0", serializedOf(Vector())});
    forms.push_back({"quaternion", serializedOf(Quaternion(1, 2, 3, 4))});
    Tensor t = shaped({2, 3});
    t.setArray(v);
    forms.push_back({"tensor 2x3", serializedOf(t)});
    Tensor s(0, nullptr);
    s.data()[0] = 7;
    forms.push_back({"tensor scalar", serializedOf(s)});
    return forms;
}

int readBinary(const std::string& what, const char* p, DvSize n)
{
    if (what.compare(0, 6, "matrix") == 0) {
        Matrix m(1, 1);
        m(0, 0) = 42;
        const int r = m.deserialize(p, n);
        if (r == 0) {
            EXPECT_EQ(m.rows, 1u) << what;
            EXPECT_EQ(m(0, 0), 42.0) << what;
        }
        return r;
    }
    if (what.compare(0, 6, "vector") == 0) {
        Vector x(1);
        x[0] = 42;
        const int r = x.deserialize(p, n);
        if (r == 0) {
            EXPECT_EQ(x.size, 1u) << what;
            EXPECT_EQ(x[0], 42.0) << what;
        }
        return r;
    }
    if (what == "quaternion") {
        Quaternion q(9, 9, 9, 9);
        const int r = q.deserialize(p, n);
        if (r == 0) {
            EXPECT_EQ(q.w, 9.0);
        }
        return r;
    }
    Tensor t = shaped({1});
    t.data()[0] = 42;
    const int r = t.deserialize(p, n);
    if (r == 0) {
        EXPECT_EQ(t.dims(), 1u) << what;
        EXPECT_EQ(t.data()[0], 42.0) << what;
    }
    return r;
}

TEST(FormsBinary, EveryTruncatedPrefixFailsCleanly)
{
    for (const Form& f : validForms()) {
        const DvSize full = f.bytes.size();
        {
            auto exact = exactCopy(f.bytes, full);
            EXPECT_EQ(readBinary(f.what, exact.get(), full), static_cast<int>(full)) << f.what;
        }
        for (DvSize n = 0; n < full; ++n) {
            auto exact = exactCopy(f.bytes, n);
            const int r = readBinary(f.what, exact.get(), n);
            // The one accepted prefix: a scalar tensor's first eight bytes are
            // the empty tensor's form.
            if (std::string(f.what) == "tensor scalar" && n >= 8) {
                EXPECT_EQ(r, 8) << f.what << " prefix " << n;
            } else {
                EXPECT_EQ(r, 0) << f.what << " prefix " << n;
            }
        }
    }
    // A null input reads nothing.
    EXPECT_EQ(Matrix().deserialize(nullptr, 100), 0);
    EXPECT_EQ(Vector().deserialize(nullptr, 100), 0);
    EXPECT_EQ(Quaternion().deserialize(nullptr, 100), 0);
    EXPECT_EQ(Tensor().deserialize(nullptr, 100), 0);
}

// Counts from a few bytes that promise far more than is there fail before
// anything is allocated: the types library is told to fail the next
// allocation (an attempt would throw std::bad_alloc), and the tensor's
// element counts are far beyond what operator new can give (an attempt
// would throw, or abort under AddressSanitizer).
TEST(FormsBinary, HugeCountsFailWithoutAllocating)
{
    const std::vector<std::string> matrices = {
        Bytes().u32(0xFFFFFFFF).u32(0xFFFFFFFF).b,
        Bytes().u32(0x20000000).u32(2).b, // 8 * n overflows 32 bits
        Bytes().u32(100000).u32(100000).f64(1).b,
    };
    for (const std::string& b : matrices) {
        Matrix m;
        dvtypes_testFailAllocations(1);
        EXPECT_EQ(m.deserialize(b.data(), b.size()), 0);
        // Forms beyond 2 GiB are refused whatever the bound says.
        EXPECT_EQ(m.deserialize(b.data(), DvSize(1) << 40), 0);
        dvtypes_testFailAllocations(0);
        EXPECT_EQ(m.rows, 0u);
    }
    {
        const std::string b = Bytes().u32(1).u32(2).f64(1).b;
        Matrix m;
        dvtypes_testFailAllocations(1);
        EXPECT_EQ(m.deserialize(b.data(), b.size()), 0);
        dvtypes_testFailAllocations(0);
    }
    const std::vector<std::string> vectors = {
        Bytes().u32(0xFFFFFFFF).b,
        Bytes().u32(0x10000000).f64(1).b,
    };
    for (const std::string& b : vectors) {
        Vector x;
        dvtypes_testFailAllocations(1);
        EXPECT_EQ(x.deserialize(b.data(), b.size()), 0);
        dvtypes_testFailAllocations(0);
        EXPECT_EQ(x.size, 0u);
    }
    const std::vector<std::string> tensors = {
        Bytes().i64(-1).b,
        Bytes().i64(INT64_MAX).i64(1).b,
        Bytes().i64(0x2000000000000000).b, // 8 * d overflows 64 bits
        Bytes().i64(2).i64(-1).i64(-1).b,  // the product overflows
        Bytes().i64(2).i64(std::int64_t(1) << 40).i64(std::int64_t(1) << 40).f64(1).b,
        Bytes().i64(3).i64(1).i64(2).b,
    };
    for (const std::string& b : tensors) {
        Tensor t;
        EXPECT_EQ(t.deserialize(b.data(), b.size()), 0);
        EXPECT_EQ(t.dims(), 0u);
    }
}

TEST(FormsBinary, SerializeRefusesShapesTheFormCannotHold)
{
    // A 2^32 x 0 matrix has no storage but its row count does not fit u32.
    Matrix tall(DvSize(1) << 32, 0, 0, nullptr, 0);
    EXPECT_THROW(tall.serialize(nullptr), std::length_error);
}

} // namespace
