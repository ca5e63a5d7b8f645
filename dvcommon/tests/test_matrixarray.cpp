/*
 * Checks MatrixArray, a sequence of matrices that may differ in shape: resizing, joining into one
 * matrix or tensor and splitting again, and the binary and text forms. Helpers build small arrays
 * and compare them bit for bit, so a round trip must keep every number exactly. The binary reader
 * has to leave the array alone when it fails, while the text reader may leave it partly filled.
 * The last test runs the text form under a decimal-comma locale built in a temporary folder.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <stdlib.h>

#include "dvexception.h"
#include "matrix_array.h"

using davrel::Matrix;
using davrel::MatrixArray;

namespace {

// values must hold rows x cols numbers, row by row; the count is not checked here.
Matrix mat(DvSize rows, DvSize cols, std::vector<double> values)
{
    return Matrix(rows, cols, values.data());
}

// Setting matrices directly allows shapes that differ, which the constructors, with one shape for
// all, do not.
MatrixArray arrayOf(const std::vector<Matrix>& ms)
{
    MatrixArray a;
    a.matrices = ms;
    return a;
}

// Comparing bytes makes a NaN equal to the same NaN and keeps -0.0 apart from 0.0, which == would
// get wrong for a round trip. Rows are located through stride, as it need not equal cols.
bool sameBits(const MatrixArray& a, const MatrixArray& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i].rows != b[i].rows || a[i].cols != b[i].cols)
            return false;
        for (DvSize r = 0; r < a[i].rows; ++r)
            for (DvSize c = 0; c < a[i].cols; ++c)
                if (std::memcmp(&a[i].data[r * a[i].stride + c], &b[i].data[r * b[i].stride + c], sizeof(double)) != 0)
                    return false;
    }
    return true;
}

std::string bytesOf(const MatrixArray& a)
{
    std::string s(static_cast<size_t>(a.serialize(nullptr)), '\0');
    a.serialize(&s[0]);
    return s;
}

std::unique_ptr<char[]> heapCopy(const char* bytes, size_t n)
{
    std::unique_ptr<char[]> p(new char[n ? n : 1]);
    if (n)
        std::memcpy(p.get(), bytes, n);
    return p;
}

std::unique_ptr<char[]> heapText(const std::string& s, size_t n)
{
    std::unique_ptr<char[]> p(new char[n + 1]);
    std::memcpy(p.get(), s.data(), n);
    p[n] = '\0';
    return p;
}

// Both the code and the full text are compared. An exception of another type is not caught here
// and fails the calling test.
void expectThrowText(const std::function<void()>& f, const char* text)
{
    try {
        f();
        ADD_FAILURE() << "no exception, expected " << text;
    } catch (const DvException& e) {
        EXPECT_EQ(256, e.code());
        EXPECT_STREQ(text, e.what());
    }
}

} // namespace

TEST(MatrixArray, Construction)
{
    MatrixArray a(2, 3, 4);
    ASSERT_EQ(4u, a.size());
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(2u, a[i].rows);
        EXPECT_EQ(3u, a[i].cols);
    }
    EXPECT_EQ(0u, MatrixArray(2, 3, 0).size());
    MatrixArray b(size_t(1), size_t(2), size_t(3));
    EXPECT_EQ(3u, b.size());
    EXPECT_EQ(2u, b[2].cols);
    try {
        // A negative count ends in the standard library's own length_error with its text, not in a
        // DvException.
        MatrixArray bad(1, 1, -1);
        FAIL() << "no exception";
    } catch (const std::length_error& e) {
        EXPECT_STREQ("vector::reserve", e.what());
    }
}

TEST(MatrixArray, ResizeAll)
{
    MatrixArray a(1, 1, 3);
    // A count of -1 keeps the present number of matrices and changes just their shapes; lower
    // counts, as in the last call below, empty the array.
    a.resizeAll(2, 2, -1);
    ASSERT_EQ(3u, a.size());
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(2u, a[i].rows);
        EXPECT_EQ(2u, a[i].cols);
    }
    MatrixArray e;
    e.resizeAll(2, 2, -1);
    EXPECT_EQ(0u, e.size());

    MatrixArray t = arrayOf({mat(2, 2, {1, 2, 3, 4}), mat(1, 1, {5}), mat(1, 1, {6})});
    t.resizeAll(1, 1, 1);
    ASSERT_EQ(1u, t.size());
    EXPECT_EQ(1u, t[0].rows);
    EXPECT_EQ(1u, t[0].cols);

    t.resizeAll(3, 1, 4);
    ASSERT_EQ(4u, t.size());
    EXPECT_EQ(3u, t[3].rows);
    t.resizeAll(1, 1, -2);
    EXPECT_EQ(0u, t.size());
}

TEST(MatrixArray, ZeroAllAndIsEqual)
{
    MatrixArray a = arrayOf({mat(1, 2, {1, 2}), mat(2, 1, {3, 4})});
    MatrixArray b = arrayOf({mat(1, 2, {1, 2.05}), mat(2, 1, {3, 4})});
    EXPECT_TRUE(a.isEqual(b, 0.1));
    EXPECT_FALSE(a.isEqual(b, 0.01));
    EXPECT_FALSE(a.isEqual(arrayOf({mat(1, 2, {1, 2})}), 1.0));
    EXPECT_TRUE(MatrixArray().isEqual(MatrixArray(), 0.0));
    a.zeroAll();
    EXPECT_EQ(0.0, a[0](0, 1));
    EXPECT_EQ(0.0, a[1](1, 0));
    EXPECT_EQ(2u, a[1].rows);
}

TEST(MatrixArray, ToMatrixFromMatrixAndToTensor)
{
    MatrixArray a = arrayOf({mat(2, 2, {1, 2, 3, 4}), mat(2, 2, {5, 6, 7, 8}), mat(2, 2, {9, 10, 11, 12})});
    Matrix m = a.toMatrix();
    ASSERT_EQ(6u, m.rows);
    ASSERT_EQ(2u, m.cols);
    // The matrices are stacked top to bottom, two rows apiece, so row 4 is the first row of the
    // third matrix.
    EXPECT_EQ(9.0, m(4, 0));
    EXPECT_EQ(12.0, m(5, 1));
    EXPECT_EQ(3.0, m(1, 0));

    MatrixArray back(2, 2, 3);
    // The shapes come from the target, which must be sized beforehand: three matrices of two rows
    // take up the six rows of m.
    back.fromMatrix(m);
    EXPECT_TRUE(sameBits(a, back));

    davrel::Tensor t = a.toTensor();
    ASSERT_EQ(3u, t.dims());
    EXPECT_EQ(3u, t.extents()[0]);
    EXPECT_EQ(2u, t.extents()[1]);
    EXPECT_EQ(2u, t.extents()[2]);
    for (DvSize i = 0; i < 3; ++i)
        for (DvSize j = 0; j < 2; ++j)
            for (DvSize k = 0; k < 2; ++k)
                EXPECT_EQ(a[i](j, k), t.at({i, j, k}));

    Matrix empty = MatrixArray().toMatrix();
    EXPECT_EQ(0u, empty.rows);
    EXPECT_EQ(0u, MatrixArray().toTensor().dims());

    MatrixArray mixed = arrayOf({mat(2, 2, {1, 2, 3, 4}), mat(3, 2, {1, 2, 3, 4, 5, 6})});
    // Equal column counts are not enough for stacking; 2 x 2 and 3 x 2 are refused too.
    expectThrowText([&] { mixed.toMatrix(); }, "Size mismatch in MatrixArray::toMatrix");
    expectThrowText([&] { mixed.toTensor(); }, "Size mismatch in MatrixArray::toTensor");

    MatrixArray none;
    expectThrowText([&] { none.fromMatrix(m); }, "Smart MatrixArray conversion requires pre-sized array");
    none.fromMatrix(Matrix()); // an empty matrix changes nothing, even here
    EXPECT_EQ(0u, none.size());
    MatrixArray two(2, 2, 2);
    expectThrowText([&] { two.fromMatrix(m); }, "Size mismatch in MatrixArray::fromMatrix");
    MatrixArray odd = arrayOf({mat(2, 2, {0, 0, 0, 0}), mat(2, 3, {0, 0, 0, 0, 0, 0}), mat(2, 2, {0, 0, 0, 0})});
    // The six rows in all match m, so the first check passes. The failure comes at the second
    // matrix, whose 3 columns do not fit the 2 of m.
    expectThrowText([&] { odd.fromMatrix(m); }, "Presize failure in MatrixArray::fromMatrix");
    EXPECT_EQ(4.0, odd[0](1, 1)); // filled before the failure
    MatrixArray tall = arrayOf({mat(2, 2, {0, 0, 0, 0}), mat(3, 2, {0, 0, 0, 0, 0, 0}), mat(1, 2, {0, 0})});
    // Here the rows add up to 2 + 3 + 1 = 6 and the columns fit, yet unequal heights are still
    // refused.
    expectThrowText([&] { tall.fromMatrix(m); }, "Presize failure in MatrixArray::fromMatrix");
}

TEST(MatrixArray, BinaryKnownForm)
{
    MatrixArray a = arrayOf({mat(1, 1, {1.0}), mat(1, 1, {2.0})});
    std::string b = bytesOf(a);
    // The count takes 4 bytes, and each 1 x 1 matrix takes 4 for its rows, 4 for its columns and 8
    // for its number: 4 + 2 x 16 = 36.
    ASSERT_EQ(36u, b.size());
    const char head[] = {2, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, char(0xF0), 0x3F};
    EXPECT_EQ(0, std::memcmp(b.data(), head, sizeof(head)));
    const char two[] = {0, 0, 0, 0, 0, 0, 0, 0x40};
    // The second matrix starts at byte 20, and its number follows 8 bytes of shape.
    EXPECT_EQ(0, std::memcmp(b.data() + 28, two, 8));
    EXPECT_EQ(4, MatrixArray().serialize(nullptr));
}

TEST(MatrixArray, BinaryRoundTripsAndEveryTruncatedPrefix)
{
    // The arrays include values that ordinary comparison treats specially, an empty matrix between
    // filled ones, and a 3 x 0 matrix whose row count must survive although it has no numbers.
    std::vector<MatrixArray> arrays = {
        MatrixArray(),
        arrayOf({mat(1, 1, {1.0}), mat(1, 1, {2.0})}),
        arrayOf({mat(2, 3, {1, -2, 3.5, 1e300, -0.0, 0.1}), Matrix(), mat(1, 2, {NAN, INFINITY})}),
        arrayOf({Matrix(3, 0), mat(1, 1, {42})}),
    };
    for (const MatrixArray& a : arrays) {
        std::string bytes = bytesOf(a);
        SCOPED_TRACE(bytes.size());
        for (size_t k = 0; k <= bytes.size(); ++k) {
            auto p = heapCopy(bytes.data(), k);
            MatrixArray r = arrayOf({mat(1, 1, {7})});
            int got = r.deserialize(p.get(), k);
            if (k < bytes.size()) {
                EXPECT_EQ(0, got) << k;
                ASSERT_EQ(1u, r.size());
                EXPECT_EQ(7.0, r[0](0, 0));
            } else {
                EXPECT_EQ(int(bytes.size()), got);
                EXPECT_TRUE(sameBits(a, r));
            }
        }
        MatrixArray t;
        EXPECT_EQ(int(bytes.size()), t.deserialize(bytes.data()));
        EXPECT_TRUE(sameBits(a, t));
    }
}

TEST(MatrixArray, HugeCountsAndShapesInFewBytes)
{
    const char bigCount[] = {char(0xFF), char(0xFF), char(0xFF), 0x7F, 1, 0, 0, 0, 1, 0, 0, 0};
    MatrixArray a(1, 1, 1);
    EXPECT_EQ(0, a.deserialize(bigCount, sizeof(bigCount)));
    EXPECT_EQ(1u, a.size());
    const char bigShape[] = {1, 0, 0, 0, char(0xFF), char(0xFF), char(0xFF), char(0xFF),
                             char(0xFF), char(0xFF), char(0xFF), char(0xFF), 0, 0, 0, 0};
    // With both dimensions at 4294967295, the number of bytes needed does not fit 64 bits, so a
    // plain product would wrap. The array must keep its one matrix.
    EXPECT_EQ(0, a.deserialize(bigShape, sizeof(bigShape)));
    EXPECT_EQ(1u, a.size());
    // Counts below -1 empty the array; -1 keeps its number of matrices.
    const char minusTwo[] = {char(0xFE), char(0xFF), char(0xFF), char(0xFF)};
    MatrixArray c(1, 1, 2);
    EXPECT_EQ(4, c.deserialize(minusTwo, sizeof(minusTwo)));
    EXPECT_EQ(0u, c.size());
    const char minusOne[] = {char(0xFF), char(0xFF), char(0xFF), char(0xFF), 1, 0, 0, 0, 1, 0, 0, 0,
                             0, 0, 0, 0, 0, 0, char(0xF0), 0x3F};
    MatrixArray d(2, 2, 1);
    // The 2 x 2 matrix is replaced by the 1 x 1 read from the form: 4 + 8 + 8 = 20 bytes.
    EXPECT_EQ(20, d.deserialize(minusOne, sizeof(minusOne)));
    ASSERT_EQ(1u, d.size());
    EXPECT_EQ(1.0, d[0](0, 0));

    // A shape with no elements but a huge dimension reads and writes in no
    // time: nothing walks its rows.
    const char flat[] = {1, 0, 0, 0, char(0xFF), char(0xFF), char(0xFF), char(0xFF), 0, 0, 0, 0};
    MatrixArray f;
    EXPECT_EQ(12, f.deserialize(flat, sizeof(flat)));
    ASSERT_EQ(1u, f.size());
    EXPECT_EQ(0u, f[0].cols);
    EXPECT_EQ(12, f.serialize(nullptr));
    std::string ft;
    f.writeToString(ft);
    MatrixArray fr;
    EXPECT_EQ(int(ft.size()) - 1, fr.readFromString(ft));
    EXPECT_EQ("1: -1,0: ", ft); // counts print as 32-bit signed numbers
    // The text says -1, which reads back as the same 32 bits and so as the original row count.
    EXPECT_EQ(4294967295u, fr[0].rows);
    MatrixArray g;
    EXPECT_EQ(16, g.readFromString("1: 4294967295,0: "));
    EXPECT_EQ(4294967295u, g[0].rows);

    MatrixArray t(1, 1, 1);
    EXPECT_EQ(0, t.readFromString("2147483647:"));
    EXPECT_EQ(1u, t.size());
    EXPECT_EQ(0, t.readFromString("1: 4294967295,4294967295: 1"));
    // This shape asks for 10^10 numbers while the text holds three, so it has to be refused
    // without reserving room for them.
    EXPECT_EQ(0, t.readFromString("1: 100000,100000: 1 2 3"));
}

TEST(MatrixArray, TextKnownFormsAndRoundTrips)
{
    MatrixArray a = arrayOf({mat(1, 2, {1, 2}), mat(1, 2, {3, 4})});
    std::string s;
    // The 21 characters include the blank after the last number. Unlike LabelList's buffer writer,
    // the one here does not count the NUL, so its buffer needs one byte more than the result.
    EXPECT_EQ(21, a.writeToString(s));
    EXPECT_EQ("2: 1,2: 1 2 1,2: 3 4 ", s);
    char buf[64];
    EXPECT_EQ(21, a.writeToString(nullptr));
    EXPECT_EQ(21, a.writeToString(buf));
    EXPECT_STREQ("2: 1,2: 1 2 1,2: 3 4 ", buf);
    MatrixArray r;
    // The reader stops after the last number: the trailing blank is left.
    EXPECT_EQ(20, r.readFromString(s));
    EXPECT_TRUE(sameBits(a, r));

    MatrixArray v = arrayOf({mat(2, 3, {0.1, -0.0, 1e20, 1.5e-300, 123456789.125, -2.5})});
    std::string vs;
    v.writeToString(vs);
    EXPECT_EQ("1: 2,3: 0.1 -0 1e+20 1.5e-300 123456789.125 -2.5 ", vs);
    MatrixArray vr;
    EXPECT_EQ(int(vs.size()) - 1, vr.readFromString(vs.c_str()));
    EXPECT_TRUE(sameBits(v, vr));

    // "%.16g" where that text reads back, else the shortest text that does:
    // 0.1 + 0.2 survives the round trip, as it does in the other kinds.
    MatrixArray p = arrayOf({mat(1, 3, {0.1 + 0.2, 100000, 0.0001})});
    std::string ps;
    p.writeToString(ps);
    // With 16 digits the first number would print as 0.3, which reads back as a different value,
    // so it gets 17 digits; the others stay short.
    EXPECT_EQ("1: 1,3: 0.30000000000000004 100000 0.0001 ", ps);
    MatrixArray pr;
    EXPECT_EQ(int(ps.size()) - 1, pr.readFromString(ps.c_str()));
    EXPECT_TRUE(sameBits(p, pr));

    MatrixArray e(1, 1, 2);
    EXPECT_EQ(2, e.readFromString("0:"));
    EXPECT_EQ(0u, e.size());
    std::string es;
    EXPECT_EQ(3, MatrixArray().writeToString(es));
    EXPECT_EQ("0: ", es);
}

TEST(MatrixArray, TextReadingStopsAtTheFirstFailure)
{
    MatrixArray a(1, 1, 1);
    EXPECT_EQ(0, a.readFromString("3: x 1,1: 5 1,1: 6"));
    // The array is resized to the count before the numbers are read, so after this failure it has
    // two matrices although the call returned 0.
    EXPECT_EQ(0, a.readFromString("2: 1,1: 5 1,1: y"));
    ASSERT_EQ(2u, a.size());
    EXPECT_EQ(5.0, a[0](0, 0)); // read before the failure
    for (const char* bad : {"", "x", ":", "1", "1 1,1: 2", "1: 1;1: 2", "1: 1,1 2"}) {
        MatrixArray b(1, 1, 1);
        b[0](0, 0) = 3.0;
        EXPECT_EQ(0, b.readFromString(bad)) << bad;
    }
    EXPECT_EQ(0, MatrixArray().readFromString(static_cast<const char*>(nullptr)));
}

TEST(MatrixArray, TruncatedTextPrefixes)
{
    MatrixArray a = arrayOf({mat(2, 2, {1.25, -3, 4e10, 7}), mat(1, 3, {8, 9, 10})});
    std::string s;
    a.writeToString(s);
    MatrixArray full;
    ASSERT_EQ(int(s.size()) - 1, full.readFromString(s));
    for (size_t k = 0; k < s.size(); ++k) {
        auto p = heapText(s, k);
        MatrixArray r;
        int got = r.readFromString(p.get());
        EXPECT_LE(got, int(k));
        // Only a prefix cut inside the very last number can still read.
        if (got != 0) {
            // The search starts before the trailing blank and so finds the blank in front of the
            // last number, 10. A cut after its first digit still reads, as 1.
            EXPECT_GT(k, s.rfind(' ', s.size() - 2));
        }
    }
}

namespace {

// A folder of the test's own, removed with it.
struct OwnTempDir {
    std::string path;
    OwnTempDir()
    {
        const char* tmp = std::getenv("DAVREL_TEST_TMP");
        std::string base = (tmp && *tmp) ? std::string(tmp) : testing::TempDir();
        if (!base.empty() && base.back() == '/')
            base.pop_back();
        std::filesystem::create_directories(base);
        // mkdtemp replaces the X characters in place. If it fails, path stays empty, which later
        // leads to the test being skipped.
        std::string templ = base + "/values_locales-XXXXXX";
        if (mkdtemp(&templ[0]) != nullptr)
            path = templ;
    }
    // The error code form of remove_all reports failure without throwing, which matters in a
    // destructor.
    ~OwnTempDir()
    {
        std::error_code ignored;
        if (!path.empty())
            std::filesystem::remove_all(path, ignored);
    }
};

// Builds a decimal-comma locale into a folder of the test's own and selects
// it; false when the tools for that are missing.
bool selectDecimalCommaLocale(const OwnTempDir& tmp)
{
    if (tmp.path.empty())
        return false;
    const std::string& dir = tmp.path;
    std::string cmd = "localedef -i de_DE -f UTF-8 '" + dir + "/de_DE.UTF-8' >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0)
        return false;
    // The C library looks for locales in this folder, so the variable must be set before setlocale
    // is called.
    setenv("LOCPATH", dir.c_str(), 1);
    if (!std::setlocale(LC_ALL, "de_DE.UTF-8"))
        return false;
    // Printing 0.5 proves that the locale really uses a decimal comma; without that the test would
    // pass and show nothing.
    char probe[16];
    std::snprintf(probe, sizeof(probe), "%.1f", 0.5);
    return std::string(probe) == "0,5";
}

} // namespace

TEST(MatrixArray, TextFormIgnoresTheProcessLocale)
{
    const OwnTempDir tmp;
    if (!selectDecimalCommaLocale(tmp)) {
        // The selection can fail after the locale has already changed, so it is reset here too.
        std::setlocale(LC_ALL, "C");
        GTEST_SKIP() << "no decimal-comma locale can be made here";
    }
    MatrixArray a = arrayOf({mat(1, 3, {0.5, -1.25, 3e-5})});
    std::string s;
    a.writeToString(s);
    MatrixArray r;
    int got = r.readFromString("1: 1,2: 2.75 0.125 ");
    // Writing and reading are both done under the comma locale, and "C" is restored before the
    // checks, so a failed ASSERT cannot leave the process in the other locale.
    std::setlocale(LC_ALL, "C");
    EXPECT_EQ("1: 1,3: 0.5 -1.25 3e-05 ", s);
    // The text has 19 characters, and the trailing blank is left unread.
    EXPECT_EQ(18, got);
    ASSERT_EQ(1u, r.size());
    EXPECT_EQ(2.75, r[0](0, 0));
    EXPECT_EQ(0.125, r[0](0, 1));
}
