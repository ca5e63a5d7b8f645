// Text forms of Matrix, Vector, Quaternion and Tensor: exact texts, numbers
// that read back to the same double, the readers' acceptance rules, the state
// they leave after a failure, bounded input and counts the text cannot hold.

#include <gtest/gtest.h>

#include <random>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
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

template <class T>
std::string textOf(const T& v)
{
    std::string s;
    const int n = v.writeToString(s);
    EXPECT_EQ(n, static_cast<int>(s.size()));
    return s;
}

// A heap copy of exactly n characters without a terminator, so that
// AddressSanitizer reports any read beyond them.
std::unique_ptr<char[]> exactCopy(const std::string& s, std::size_t n)
{
    std::unique_ptr<char[]> p(new char[n ? n : 1]);
    std::memcpy(p.get(), s.data(), n);
    return p;
}

bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// --- Writers ----------------------------------------------------------------------

TEST(FormsText, MatrixTexts)
{
    const double v[] = {1, 2, 3, 4};
    EXPECT_EQ(textOf(Matrix(2, 2, v)), "2,2: 1 2 3 4 ");
    EXPECT_EQ(textOf(Matrix()), "0,0: ");
    Matrix threeByZero;
    DvMatrix_assign(&threeByZero, 3, 0, 0, nullptr, 0);
    EXPECT_EQ(textOf(threeByZero), "3,0: ");
    Matrix zeroByTwo;
    DvMatrix_assign(&zeroByTwo, 0, 2, 0, nullptr, 0);
    EXPECT_EQ(textOf(zeroByTwo), "0,2: ");

    // A view is written through its stride.
    double p[6] = {1, 2, 3, 4, 5, 6};
    Matrix parent(2, 3, p);
    const Matrix view(2, 2, parent, 0, 1);
    EXPECT_EQ(textOf(view), "2,2: 2 3 5 6 ");
}

TEST(FormsText, VectorQuaternionTensorTexts)
{
    const double v[] = {1, 2.5};
    EXPECT_EQ(textOf(Vector(2, v)), "2: 1 2.5 ");
    EXPECT_EQ(textOf(Vector()), "0: ");
    EXPECT_EQ(textOf(Quaternion(1, 0, -0.5, 0.25)), "1 0 -0.5 0.25 ");

    Tensor t = shaped({2, 3});
    for (int i = 0; i < 6; ++i)
        t.data()[i] = i + 1;
    EXPECT_EQ(textOf(t), "2:2,3:1 2 3 4 5 6 ");
    Tensor scalar(0, nullptr);
    scalar.data()[0] = 5;
    EXPECT_EQ(textOf(scalar), "0::5 ");
    EXPECT_EQ(textOf(Tensor()), "0::");
    EXPECT_EQ(textOf(shaped({4, 0})), "2:4,0:");
}

TEST(FormsText, TensorAppendReturnsTheLengthAfterAppending)
{
    Tensor scalar(0, nullptr);
    scalar.data()[0] = 5;
    std::string s = "abc";
    EXPECT_EQ(scalar.writeToString(s), 8);
    EXPECT_EQ(s, "abc0::5 ");
    // The other classes return the number appended.
    std::string q = "abc";
    EXPECT_EQ(Quaternion().writeToString(q), 8);
    EXPECT_EQ(q, "abc1 0 0 0 ");
}

TEST(FormsText, NullBufferMeasuresTheSameLength)
{
    const double v[] = {0.1 + 0.2, -1e-300, 7};
    const Matrix m(1, 3, v);
    char buf[256];
    std::memset(buf, 'x', sizeof buf);
    const int n = m.writeToString(buf);
    EXPECT_EQ(m.writeToString(static_cast<char*>(nullptr)), n);
    EXPECT_EQ(std::string(buf), "1,3: 0.30000000000000004 -1e-300 7 ");
    EXPECT_EQ(static_cast<int>(std::strlen(buf)), n);

    const Vector x(3, v);
    EXPECT_EQ(x.writeToString(static_cast<char*>(nullptr)), x.writeToString(buf));
    EXPECT_EQ(std::string(buf), "3: 0.30000000000000004 -1e-300 7 ");
    const Quaternion q(0.5, 0.5, 0.5, 0.5);
    EXPECT_EQ(q.writeToString(static_cast<char*>(nullptr)), q.writeToString(buf));
    EXPECT_EQ(std::string(buf), "0.5 0.5 0.5 0.5 ");
    Tensor t = shaped({3});
    t.setArray(v);
    EXPECT_EQ(t.writeToString(static_cast<char*>(nullptr)), t.writeToString(buf));
    EXPECT_EQ(std::string(buf), "1:3:0.30000000000000004 -1e-300 7 ");
}

// Texts of single numbers: "%.16g" where it reads back to the same double,
// the shortest text that does otherwise (expected texts from python3's
// '%.16g' and repr).
TEST(FormsText, NumbersReadBackToTheSameDouble)
{
    struct Case {
        double value;
        const char* text;
    };
    const Case cases[] = {
        {0.1, "0.1"},
        {0.1 + 0.2, "0.30000000000000004"},
        {1.0 / 3.0, "0.3333333333333333"},
        {0.7, "0.7"},
        {1e23, "9.999999999999999e+22"},
        {1e22, "1e+22"},
        {5e-324, "4.940656458412465e-324"},
        {2.2250738585072014e-308, "2.2250738585072014e-308"},
        {1.7976931348623157e308, "1.7976931348623157e+308"},
        {-0.0, "-0"},
        {123456789012345678.0, "1.2345678901234568e+17"},
        {1.2345678901234567e-5, "1.2345678901234568e-05"},
        {12345678901234567.0, "1.2345678901234568e+16"},
        {9007199254740994.0, "9007199254740994"},
        {3.141592653589793, "3.141592653589793"},
        {1e-7, "1e-07"},
        {-1.5e300, "-1.5e+300"},
        {100, "100"},
        {std::numeric_limits<double>::infinity(), "inf"},
        {-std::numeric_limits<double>::infinity(), "-inf"},
    };
    for (const Case& c : cases) {
        const Vector x(1, &c.value);
        EXPECT_EQ(textOf(x), std::string("1: ") + c.text + " ") << c.text;
        Vector back;
        ASSERT_GT(back.readFromString(textOf(x)), 0) << c.text;
        EXPECT_TRUE(sameBits(back[0], c.value)) << c.text;
    }
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(textOf(Vector(1, &nan)), "1: nan ");
}

TEST(FormsText, RandomDoublesRoundTripBitExactly)
{
    // Bit patterns from a fixed linear congruential sequence, all finite.
    std::uint64_t state = 0x9E3779B97F4A7C15ull;
    Vector x(4000);
    for (DvSize i = 0; i < x.size; ++i) {
        double d;
        do {
            state = state * 6364136223846793005ull + 1442695040888963407ull;
            std::memcpy(&d, &state, 8);
        } while (!std::isfinite(d));
        // Half of them in [0, 1), where "%.16g" fails most often.
        x[i] = (i % 2) ? d : static_cast<double>(state >> 11) * 0x1p-53;
    }
    Vector back;
    const std::string text = textOf(x);
    ASSERT_EQ(back.readFromString(text), static_cast<int>(text.size()) - 1);
    ASSERT_EQ(back.size, x.size);
    for (DvSize i = 0; i < x.size; ++i)
        ASSERT_TRUE(sameBits(back[i], x[i])) << i;
}

// --- Readers ------------------------------------------------------------------------

TEST(FormsText, MatrixReaderAcceptsAndRefuses)
{
    struct Case {
        const char* text;
        int result;
        DvSize rows, cols;
        std::vector<double> elements; // read so far, row by row
    };
    const double inf = std::numeric_limits<double>::infinity();
    const Case cases[] = {
        {"2,2: 1 2 3 4 ", 12, 2, 2, {1, 2, 3, 4}},
        {"  2,2:1 2 3 4", 13, 2, 2, {1, 2, 3, 4}},
        {"2, 2:\n1\t2 3 4", 13, 2, 2, {1, 2, 3, 4}},
        {"+1,1: +5", 8, 1, 1, {5}},
        {"1,2: 0x1p-2 -1e999", 18, 1, 2, {0.25, -inf}},
        {"1,1: INFINITY", 13, 1, 1, {inf}},
        {"1,2: 1-2", 8, 1, 2, {1, -2}},
        {"0,0: ", 4, 0, 0, {}},
        {"3,0: ", 4, 3, 0, {}},
        // Refused before the shape: the matrix stays 1 x 1 holding 42.
        {"2 ,2: 1 2 3 4", 0, 1, 1, {42}},
        {"2,2 : 1 2 3 4", 0, 1, 1, {42}},
        {"2,2", 0, 1, 1, {42}},
        {"2:", 0, 1, 1, {42}},
        {"", 0, 1, 1, {42}},
        {"x", 0, 1, 1, {42}},
        {"99999999999,1: 1", 0, 1, 1, {42}},
        {"-1,2: 1 2", 0, 1, 1, {42}},
        {"20000,20000: 1", 0, 1, 1, {42}},
        // Refused after the shape: new shape, elements read so far kept.
        {"2,2: 1 2 3", 0, 2, 2, {1, 2, 3}},
        {"2,2: 1 2 x 4", 0, 2, 2, {1, 2}},
    };
    for (const Case& c : cases) {
        Matrix m(1, 1);
        m(0, 0) = 42;
        dvtypes_testFailAllocations(c.result == 0 && c.rows == 1 ? 1 : 0);
        EXPECT_EQ(m.readFromString(c.text), c.result) << c.text;
        dvtypes_testFailAllocations(0);
        ASSERT_EQ(m.rows, c.rows) << c.text;
        ASSERT_EQ(m.cols, c.cols) << c.text;
        for (std::size_t i = 0; i < c.elements.size(); ++i)
            EXPECT_EQ(m.flatRow(i), c.elements[i]) << c.text << " element " << i;
    }
    Matrix m;
    EXPECT_EQ(m.readFromString(std::string("1,1: 2.5 tail")), 8);
    EXPECT_EQ(m(0, 0), 2.5);
    EXPECT_EQ(m.readFromString(static_cast<const char*>(nullptr)), 0);
}

TEST(FormsText, VectorReaderAcceptsAndRefuses)
{
    struct Case {
        const char* text;
        int result;
        DvSize size;
        std::vector<double> elements;
    };
    const Case cases[] = {
        {"2: 1 2.5 ", 8, 2, {1, 2.5}},
        {"0: ", 2, 0, {}},
        {" 1:-3e-2", 8, 1, {-0.03}},
        {"2 : 1 2", 0, 1, {42}},
        {"2", 0, 1, {42}},
        {"-1: 1", 0, 1, {42}},
        {"400000000: 1 2", 0, 1, {42}},
        {"3: 1 2", 0, 3, {1, 2}},
    };
    for (const Case& c : cases) {
        Vector x(1);
        x[0] = 42;
        EXPECT_EQ(x.readFromString(c.text), c.result) << c.text;
        ASSERT_EQ(x.size, c.size) << c.text;
        for (std::size_t i = 0; i < c.elements.size(); ++i)
            EXPECT_EQ(x[i], c.elements[i]) << c.text;
    }
}

TEST(FormsText, QuaternionReaderNormalises)
{
    struct Case {
        const char* text;
        int result;
        double w, x, y, z;
    };
    const Case cases[] = {
        {"0 0 0 2", 7, 0, 0, 0, 1},
        {"1 0 0 0 ", 7, 1, 0, 0, 0},
        {"-4 0 0 0", 8, -1, 0, 0, 0},
        // No NaN from finite input: zeros stay zero, tiny and huge values
        // are scaled before their length is taken.
        {"0 0 0 0", 7, 0, 0, 0, 0},
        {"-0 0 0 0", 8, -0.0, 0, 0, 0},
        {"1e-200 0 0 0", 12, 1, 0, 0, 0},
        {"0 5e-324 0 0", 12, 0, 1, 0, 0},
        {"1e-170 -1e-170 1e-170 1e-170", 28, 0.5, -0.5, 0.5, 0.5},
        {"1e200 1e200 1e200 1e200", 23, 0.5, 0.5, 0.5, 0.5},
        {"1.7976931348623157e308 0 0 0", 28, 1, 0, 0, 0},
        // Three numbers only: unchanged.
        {"1 2 3", 0, 0.25, 0.5, 0.75, 1},
        {"1 2 3 x", 0, 0.25, 0.5, 0.75, 1},
        {"", 0, 0.25, 0.5, 0.75, 1},
    };
    for (const Case& c : cases) {
        Quaternion q(0.25, 0.5, 0.75, 1);
        EXPECT_EQ(q.readFromString(c.text), c.result) << c.text;
        EXPECT_TRUE(sameBits(q.w, c.w) && sameBits(q.x, c.x) && sameBits(q.y, c.y) && sameBits(q.z, c.z))
            << c.text << ": " << q.w << " " << q.x << " " << q.y << " " << q.z;
    }
    // Ordinary values: each component times 1 / sqrt(w^2 + x^2 + y^2 + z^2).
    Quaternion q;
    ASSERT_EQ(q.readFromString("0.1 0.2 0.3 0.4"), 15);
    const double s = 1.0 / std::sqrt(0.1 * 0.1 + 0.2 * 0.2 + 0.3 * 0.3 + 0.4 * 0.4);
    EXPECT_TRUE(sameBits(q.w, 0.1 * s));
    EXPECT_TRUE(sameBits(q.x, 0.2 * s));
    EXPECT_TRUE(sameBits(q.y, 0.3 * s));
    EXPECT_TRUE(sameBits(q.z, 0.4 * s));
}

TEST(FormsText, QuaternionTextRoundTripIsStable)
{
    // A unit quaternion written and read back keeps its bits, so a settings
    // file holding one does not change on every save.
    std::mt19937_64 rng(11);
    std::normal_distribution<double> n(0, 1);
    int changed = 0;
    for (int i = 0; i < 100000; ++i) {
        Quaternion q(n(rng), n(rng), n(rng), n(rng));
        q.setNormalizeSelf();
        Quaternion back;
        ASSERT_GT(back.readFromString(textOf(q)), 0);
        if (!(sameBits(back.w, q.w) && sameBits(back.x, q.x) && sameBits(back.y, q.y) && sameBits(back.z, q.z)))
            ++changed;
    }
    EXPECT_EQ(changed, 0);
    // A component that is not finite reads back as written, the others kept.
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* text;
        double w, x, y, z;
    };
    const Case cases[] = {
        {"nan 0.5 0.25 0", std::numeric_limits<double>::quiet_NaN(), 0.5, 0.25, 0},
        {"1 inf 0 0", 1, inf, 0, 0},
        {"0.5 0.5 -inf 2", 0.5, 0.5, -inf, 2},
    };
    for (const Case& c : cases) {
        Quaternion q;
        ASSERT_GT(q.readFromString(c.text), 0) << c.text;
        EXPECT_TRUE(std::isnan(c.w) ? std::isnan(q.w) : sameBits(q.w, c.w)) << c.text;
        EXPECT_TRUE(sameBits(q.x, c.x) && sameBits(q.y, c.y) && sameBits(q.z, c.z)) << c.text;
    }
}

TEST(FormsText, TensorReaderAcceptsAndRefuses)
{
    struct Case {
        const char* text;
        int result;
        std::vector<DvSize> extents; // the shape afterwards; {} with dims 0
        DvSize dims;
        std::vector<double> elements;
    };
    const Case cases[] = {
        {"2:2,3:1 2 3 4 5 6 ", 17, {2, 3}, 2, {1, 2, 3, 4, 5, 6}},
        {"2: 2, 3:1 2 3 4 5 6", 19, {2, 3}, 2, {1, 2, 3, 4, 5, 6}},
        {"0::5 ", 4, {}, 0, {5}},
        {"2:2,0:", 6, {2, 0}, 2, {}},
        {"2:2,0: 7", 6, {2, 0}, 2, {}},
        // Refused before the shape: the tensor keeps its shape {1} and 42.
        {"2:2,3 1 2 3 4 5 6", 0, {1}, 1, {42}},
        {"2:2 ,3:1 2 3 4 5 6", 0, {1}, 1, {42}},
        {"2:2;3:1", 0, {1}, 1, {42}},
        {"3:1,2:1 2", 0, {1}, 1, {42}},
        {"2 :2,3:", 0, {1}, 1, {42}},
        {"1000000:1", 0, {1}, 1, {42}},
        {"2:65536,65536:1", 0, {1}, 1, {42}},
        {"2:-1,-1:1", 0, {1}, 1, {42}},
        {"3:-1,-1,-1:1", 0, {1}, 1, {42}},
        {"1:", 0, {1}, 1, {42}},
        // Refused after the shape: the shape stays.
        {"1:3:1 2", 0, {3}, 1, {1, 2}},
    };
    for (const Case& c : cases) {
        Tensor t = shaped({1});
        t.data()[0] = 42;
        EXPECT_EQ(t.readFromString(c.text), c.result) << c.text;
        ASSERT_EQ(t.dims(), c.dims) << c.text;
        for (DvSize k = 0; k < c.dims; ++k)
            EXPECT_EQ(t.extents()[k], c.extents[k]) << c.text;
        for (std::size_t i = 0; i < c.elements.size(); ++i)
            EXPECT_EQ(t.data()[i], c.elements[i]) << c.text;
    }
}

TEST(FormsText, TensorWithoutDimensionsAndTheEmptyTensor)
{
    Tensor t = shaped({2});
    // "0::" without a number: the empty tensor, as the writer gives it.
    EXPECT_EQ(t.readFromString("0::"), 3);
    EXPECT_EQ(t.dims(), 0u);
    EXPECT_EQ(t.elementCount(), 0u);
    EXPECT_EQ(t.data(), nullptr);
    EXPECT_EQ(textOf(t), "0::");
    EXPECT_EQ(t.readFromString("0:: ;"), 3);
    EXPECT_EQ(t.elementCount(), 0u);
    // With one: a scalar.
    EXPECT_EQ(t.readFromString("0::-2.5"), 7);
    EXPECT_EQ(t.dims(), 0u);
    ASSERT_EQ(t.elementCount(), 1u);
    EXPECT_EQ(t.data()[0], -2.5);
}

TEST(FormsText, NegativeTensorDimensionCountThrows)
{
    Tensor t;
    EXPECT_THROW(t.readFromString("-1:"), std::bad_array_new_length);
    EXPECT_EQ(t.dims(), 0u);
}

// Every prefix of every valid text, handed over without a terminator: nothing
// is read beyond it; a prefix without the last element's first character
// fails (a prefix that ends inside that number may read a shorter one).
TEST(FormsText, EveryTruncatedPrefixIsReadWithinItsBound)
{
    const double v[] = {1.5, -2, 3e-5, 4, 0.1 + 0.2, 6};
    Matrix m(2, 3, v);
    Matrix threeByZero;
    DvMatrix_assign(&threeByZero, 3, 0, 0, nullptr, 0);
    Tensor t = shaped({3, 2});
    t.setArray(v);
    Tensor scalar(0, nullptr);
    scalar.data()[0] = 9;
    struct Form {
        char kind;
        std::string text;
    };
    const Form forms[] = {
        {'M', textOf(m)},      {'M', textOf(threeByZero)}, {'V', textOf(Vector(6, v))},
        {'V', textOf(Vector())}, {'Q', textOf(Quaternion(0.5, 0.5, -0.5, 0.5))},
        {'T', textOf(t)},      {'T', textOf(scalar)},      {'T', textOf(shaped({2, 0}))},
    };
    for (const Form& f : forms) {
        // Where the last number starts (the whole text for shapes without
        // elements).
        std::size_t last = f.text.size() - 1;
        while (last > 0 && f.text[last] == ' ')
            --last;
        while (last > 0 && f.text[last - 1] != ' ' && f.text[last - 1] != ':')
            --last;
        for (std::size_t n = 0; n <= f.text.size(); ++n) {
            auto p = exactCopy(f.text, n);
            int r = 0;
            switch (f.kind) {
            case 'M': {
                Matrix x;
                r = x.readFromString(p.get(), n);
                break;
            }
            case 'V': {
                Vector x;
                r = x.readFromString(p.get(), n);
                break;
            }
            case 'Q': {
                Quaternion x;
                r = x.readFromString(p.get(), n);
                break;
            }
            default: {
                Tensor x;
                r = x.readFromString(p.get(), n);
                break;
            }
            }
            EXPECT_LE(r, static_cast<int>(n)) << f.text << " prefix " << n;
            if (n <= last && !(f.text == "0::9 " && n == 3)) {
                EXPECT_EQ(r, 0) << f.text << " prefix " << n;
            }
            if (n == f.text.size()) {
                EXPECT_GT(r, 0) << f.text;
            }
        }
    }
}

TEST(FormsText, BoundStopsTheReaderBeforeTheNul)
{
    const std::string text = "3: 1 2 3 ";
    Vector x;
    EXPECT_EQ(x.readFromString(text.data(), 6), 0); // "3: 1 2" ends early
    EXPECT_EQ(x.size, 3u);
    EXPECT_EQ(x.readFromString(text.data(), 7), 0);
    EXPECT_EQ(x.readFromString(text.data(), 2), 0);
    EXPECT_EQ(x.readFromString(text.data(), 8), 8);
    // A NUL within the bound ends the text as well.
    const char withNul[] = "2: 1\0 2";
    EXPECT_EQ(x.readFromString(withNul, sizeof withNul - 1), 0);
}

TEST(FormsText, RoundTripsOfAllFour)
{
    const double v[] = {0.1 + 0.2, -1e-310, 1e300, 2.0 / 3.0, -0.0, 42};
    const Matrix m(3, 2, v);
    Matrix mb;
    ASSERT_GT(mb.readFromString(textOf(m)), 0);
    ASSERT_EQ(mb.rows, 3u);
    for (int i = 0; i < 6; ++i)
        EXPECT_TRUE(sameBits(mb.flatRow(i), v[i]));

    Tensor t = shaped({1, 2, 3});
    t.setArray(v);
    Tensor tb;
    ASSERT_GT(tb.readFromString(textOf(t)), 0);
    ASSERT_EQ(tb.dims(), 3u);
    for (int i = 0; i < 6; ++i)
        EXPECT_TRUE(sameBits(tb.data()[i], v[i]));

    // A unit quaternion survives the normalisation of the reader unchanged
    // in its text.
    const Quaternion q(0.5, -0.5, 0.5, 0.5);
    Quaternion qb;
    ASSERT_GT(qb.readFromString(textOf(q)), 0);
    EXPECT_EQ(textOf(qb), "0.5 -0.5 0.5 0.5 ");
}

} // namespace
