// Variant: the conversion tables, their exact refusal texts and the
// read-only accessors.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "davrel_variant.h"
#include "dvcommon_test_support.h"

using namespace davrel;

namespace {

using dvtest::mat;
using dvtest::vec;

// Copies the values into the tensor in storage order, so extents {2, 3} take six values, row by
// row. The caller must not pass more values than the extents have room for.
Tensor tensor(std::vector<DvSize> extents, std::vector<double> values)
{
    Tensor t(extents.size(), extents.data());
    for (size_t i = 0; i < values.size(); ++i)
        t.data()[i] = values[i];
    return t;
}

using dvtest::ints;
using dvtest::labels;
using dvtest::arrayOf;

BinaryObject bytesOf(std::vector<unsigned char> b) { return BinaryObject(static_cast<unsigned>(b.size()), b.data()); }

// A Variant whose kind is none of those the tables convert. It drives each conversion into its
// final refusal, just as the empty Variant does.
Variant unknownKind()
{
    Variant z;
    z.set('Z', nullptr, false);
    return z;
}

// The refusal text of f, or "" when it does not throw.
template <class F>
std::string errorOf(F f)
{
    // Each refusal must be a DvException with code 256, which is checked here for all tables at
    // once. Other exception types pass through and fail the test. As "" stands for no exception, a
    // refusal without a text would look like success.
    try {
        f();
    } catch (const DvException& e) {
        EXPECT_EQ(e.code(), 256);
        return e.what();
    }
    return "";
}

// E is for kinds that have no scalar form at all, Z for kinds that have one but hold the wrong
// number of elements or bytes.
const char* E = "Type does not allow conversion to scalar";
const char* Z = "Size does not allow conversion to scalar";

// One expected result: a value, or the text of the refusal.
template <class T>
struct Expect {
    T value;
    // Null means that a value is expected, and check() decides by this pointer alone.
    const char* error;
    // Both constructors are implicit so that a table row can mix numbers with E and Z. Zeros need
    // the suffix of their column: a bare 0 for Expect<long> would convert equally well to long and
    // to a null pointer, and the row would not compile.
    Expect(T v) : value(v), error(nullptr) {}
    Expect(const char* e) : value(), error(e) {}
};

// The fields after make stand in the order of the columns in the table. There is none for
// toDvReal() or the operators, which are held to the column of the matching conversion.
struct Row {
    std::string name;
    std::function<Variant()> make;
    Expect<int> i32;
    Expect<unsigned> u32;
    Expect<long> i64;
    Expect<unsigned long> u64;
    Expect<float> f32;
    Expect<double> f64;
};

// Compares either the refusal text or the value. In the value case f runs inside errorOf, so an
// unexpected refusal appears as a readable text under the row's name and ends this check before
// the unset result is compared.
template <class T, class F>
void check(const std::string& name, const char* target, const Expect<T>& e, F f)
{
    SCOPED_TRACE(name + " -> " + target);
    if (e.error) {
        EXPECT_EQ(errorOf(f), e.error);
        return;
    }
    T got{};
    std::string err = errorOf([&] { got = f(); });
    ASSERT_EQ(err, "");
    if constexpr (std::is_floating_point<T>::value) {
        // NaN is not equal to itself, so EXPECT_EQ would fail on a correct result.
        if (std::isnan(e.value)) {
            EXPECT_TRUE(std::isnan(got));
            return;
        }
    }
    EXPECT_EQ(got, e.value);
}

// These constants sit at namespace scope so that the table's lambdas can use them without a
// capture.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const float kNaNf = std::numeric_limits<float>::quiet_NaN();
const float inff = std::numeric_limits<float>::infinity();

} // namespace

// Doubles round half away from zero (2.5 to 3, -2.5 to -3) and saturate at the signed limits, also
// for unsigned targets: 3e9 gives 2147483647 as uint32. NaN becomes 0. A 64-bit integer keeps its
// low 32 bits, so 2^32+5 gives 5. Strings are read up to the first character that does not fit, so
// "1e3" is 1 as an integer but 1000 as a floating point number. An overlong number stops at
// LONG_MAX, whose low 32 bits read as -1 for int32.
TEST(VariantConvert, ScalarTable)
{
    // Binary objects are reinterpreted, not converted: four bytes serve the 32-bit targets and
    // float, eight the 64-bit targets and double. The four bytes of 1.5f therefore give 1069547520
    // as an integer, not 1 or 2. Other lengths are refused with Z.
    const unsigned char f15[4] = {0x00, 0x00, 0xC0, 0x3F};    // 1.5f
    const unsigned char d15[8] = {0, 0, 0, 0, 0, 0, 0xF8, 0x3F}; // 1.5
    // Containers convert only with exactly one element, and their rounding differs by kind. A 1x1
    // matrix of 2.7 truncates to 2 for int32 but rounds to 3 for the other integers; with -2.7 the
    // signed results are -2 and -3 and both unsigned ones 0. A tensor truncates throughout: -2.7
    // gives -2 for both signed targets, 4294967294 for uint32 and 0 for uint64. An integer list
    // holds unsigned elements, so 4294967295 reads as -1 for int32 only. Keep these differences
    // when merging code paths, as each has its own row.
    std::vector<Row> rows = {
        {"B true", [] { return Variant(true); }, 1, 1u, 1L, 1ul, 1.0f, 1.0},
        {"B false", [] { return Variant(false); }, 0, 0u, 0L, 0ul, 0.0f, 0.0},
        {"I -1", [] { return Variant(-1); }, -1, 4294967295u, -1L, 18446744073709551615ul, -1.0f, -1.0},
        {"I 7", [] { return Variant(7u); }, 7, 7u, 7L, 7ul, 7.0f, 7.0},
        {"J 2^32+5", [] { return Variant(4294967301L); }, 5, 5u, 4294967301L, 4294967301ul, 4294967296.0f,
         4294967301.0},
        {"J -1", [] { return Variant(-1L); }, -1, 4294967295u, -1L, 18446744073709551615ul, -1.0f, -1.0},
        {"F 2.5", [] { return Variant(2.5); }, 3, 3u, 3L, 3ul, 2.5f, 2.5},
        {"F -2.5", [] { return Variant(-2.5); }, -3, 4294967293u, -3L, 18446744073709551613ul, -2.5f, -2.5},
        {"F 2.4", [] { return Variant(2.4); }, 2, 2u, 2L, 2ul, 2.4f, 2.4},
        {"F NaN", [] { return Variant(kNaN); }, 0, 0u, 0L, 0ul, kNaNf, kNaN},
        {"F 1e300", [] { return Variant(1e300); }, INT_MAX, 2147483647u, LONG_MAX, 9223372036854775807ul, inff,
         1e300},
        {"F -1e300", [] { return Variant(-1e300); }, INT_MIN, 2147483648u, LONG_MIN, 9223372036854775808ul, -inff,
         -1e300},
        {"F 3e9", [] { return Variant(3e9); }, INT_MAX, 2147483647u, 3000000000L, 3000000000ul, 3e9f, 3e9},
        {"S 12abc", [] { return Variant("12abc"); }, 12, 12u, 12L, 12ul, 12.0f, 12.0},
        {"S 4294967297", [] { return Variant("4294967297"); }, 1, 1u, 4294967297L, 4294967297ul, 4294967296.0f,
         4294967297.0},
        {"S   -7", [] { return Variant("  -7"); }, -7, 4294967289u, -7L, 18446744073709551609ul, -7.0f, -7.0},
        {"S x", [] { return Variant("x"); }, 0, 0u, 0L, 0ul, 0.0f, 0.0},
        {"S empty", [] { return Variant(""); }, 0, 0u, 0L, 0ul, 0.0f, 0.0},
        {"S 1e3", [] { return Variant("1e3"); }, 1, 1u, 1L, 1ul, 1000.0f, 1000.0},
        {"S 99999999999999999999", [] { return Variant("99999999999999999999"); }, -1, 4294967295u, LONG_MAX,
         9223372036854775807ul, 1e20f, 1e20},
        {"T 300 digits", [] { return Variant(std::string(300, '0') + "42"); }, 42, 42u, 42L, 42ul, 42.0f, 42.0},
        {"M 2.7", [] { return Variant(mat(1, 1, {2.7})); }, 2, 3u, 3L, 3ul, 2.7f, 2.7},
        {"M -2.7", [] { return Variant(mat(1, 1, {-2.7})); }, -2, 0u, -3L, 0ul, -2.7f, -2.7},
        {"M 2x3", [] { return Variant(mat(2, 3, {1, 2, 3, 4, 5, 6})); }, Z, Z, Z, Z, Z, Z},
        {"M empty", [] { return Variant(Matrix()); }, Z, Z, Z, Z, Z, Z},
        {"V 2.5", [] { return Variant(vec({2.5})); }, 2, 3u, 3L, 3ul, 2.5f, 2.5},
        {"V 2 elements", [] { return Variant(vec({1, 2})); }, Z, Z, Z, Z, Z, Z},
        {"Y 2.7", [] { return Variant(tensor({1}, {2.7})); }, 2, 2u, 2L, 2ul, 2.7f, 2.7},
        {"Y -2.7", [] { return Variant(tensor({1}, {-2.7})); }, -2, 4294967294u, -2L, 0ul, -2.7f, -2.7},
        {"Y empty", [] { return Variant(Tensor()); }, Z, Z, Z, Z, Z, Z},
        {"A 2.5", [] { return Variant(arrayOf({mat(1, 1, {2.5})})); }, 2, 3u, 3L, 3ul, 2.5f, 2.5},
        {"A 1x2", [] { return Variant(arrayOf({mat(1, 2, {2.5, 1})})); }, Z, Z, Z, Z, Z, Z},
        {"A two", [] { return Variant(arrayOf({mat(1, 1, {1}), mat(1, 1, {2})})); }, Z, Z, Z, Z, Z, Z},
        {"L 4294967295", [] { return Variant(ints({4294967295u})); }, -1, 4294967295u, 4294967295L, 4294967295ul,
         4294967296.0f, 4294967295.0},
        {"L two", [] { return Variant(ints({1, 2})); }, Z, Z, Z, Z, Z, Z},
        {"L none", [] { return Variant(ints({})); }, Z, Z, Z, Z, Z, Z},
        {"U 12", [] { return Variant(labels({"12"})); }, 12, 12u, 12L, 12ul, 12.0f, 12.0},
        {"U -2.5", [] { return Variant(labels({"-2.5"})); }, -2, 4294967294u, -2L, 18446744073709551614ul, -2.5f,
         -2.5},
        {"U two", [] { return Variant(labels({"1", "2"})); }, Z, Z, Z, Z, Z, Z},
        {"N 4 bytes", [f15] { return Variant(bytesOf({f15[0], f15[1], f15[2], f15[3]})); }, 1069547520,
         1069547520u, Z, Z, 1.5f, Z},
        {"N 8 bytes",
         [d15] { return Variant(bytesOf({d15[0], d15[1], d15[2], d15[3], d15[4], d15[5], d15[6], d15[7]})); }, Z, Z,
         4609434218613702656L, 4609434218613702656ul, Z, 1.5},
        {"N 3 bytes", [] { return Variant(bytesOf({1, 2, 3})); }, Z, Z, Z, Z, Z, Z},
        {"Q", [] { return Variant(Quaternion()); }, E, E, E, E, E, E},
        {"empty", [] { return Variant(); }, E, E, E, E, E, E},
        {"unknown", [] { return unknownKind(); }, E, E, E, E, E, E},
    };
    for (const Row& r : rows) {
        Variant v = r.make();
        // The same v goes through all ten conversions in turn, so one that altered it would also
        // upset the checks after it. The copy is what the final comparison is made against.
        Variant before(v);
        check(r.name, "int32", r.i32, [&] { return v.toInt32(); });
        check(r.name, "uint32", r.u32, [&] { return v.toUint32(); });
        check(r.name, "int64", r.i64, [&] { return v.toInt64(); });
        check(r.name, "uint64", r.u64, [&] { return v.toUint64(); });
        check(r.name, "float", r.f32, [&] { return v.toFloat(); });
        check(r.name, "double", r.f64, [&] { return v.toDouble(); });
        check(r.name, "dvreal", r.f64, [&] { return v.toDvReal(); });
        // the operator twins give the same
        check(r.name, "operator int", r.i32, [&] { return static_cast<int>(v); });
        check(r.name, "operator unsigned long", r.u64, [&] { return static_cast<unsigned long>(v); });
        check(r.name, "operator double", r.f64, [&] { return static_cast<double>(v); });
        if (!v.empty() && v.type != 'F' && v.type != 'Z') {
            EXPECT_TRUE(v == before) << r.name; // conversions leave the Variant unchanged
        }
    }
}

// Leading blanks and one sign are accepted, reading stops at the first other character, and text
// without digits gives 0. The base is fixed at ten: "0x10" stops at the x and gives 0, while "010"
// is 10 and not octal 8. Numbers out of range stop at the limit of their sign.
TEST(VariantConvert, ConvertStringLong)
{
    EXPECT_EQ(convertString<long>("  -7"), -7);
    EXPECT_EQ(convertString<long>("+5x"), 5);
    EXPECT_EQ(convertString<long>("abc"), 0);
    EXPECT_EQ(convertString<long>(""), 0);
    EXPECT_EQ(convertString<long>("99999999999999999999"), LONG_MAX);
    EXPECT_EQ(convertString<long>("-99999999999999999999"), LONG_MIN);
    EXPECT_EQ(convertString<long>("0x10"), 0);
    EXPECT_EQ(convertString<long>("010"), 10);
}

// Numbers and the elements of containers count as true when some value is not zero, and NaN counts
// as not zero. Strings and binary objects go by length instead: "0" and a single zero byte are
// both true.
TEST(VariantConvert, BoolTable)
{
    const char* T = "Type does not allow conversion to bool";
    struct Case {
        const char* name;
        std::function<Variant()> make;
        int expected; // 0, 1, or -1 for the refusal
    };
    // Empty containers do not agree: an empty integer list, label list or binary object is false,
    // an empty vector is true. A label list whose one label is empty is false as well.
    std::vector<Case> cases = {
        {"B true", [] { return Variant(true); }, 1},
        {"I 0", [] { return Variant(0); }, 0},
        {"I 3", [] { return Variant(3); }, 1},
        {"J 2^32", [] { return Variant(1L << 32); }, 1},
        {"F 0", [] { return Variant(0.0); }, 0},
        {"F -0", [] { return Variant(-0.0); }, 0},
        {"F NaN", [] { return Variant(kNaN); }, 1},
        {"S 0", [] { return Variant("0"); }, 1},
        {"S empty", [] { return Variant(""); }, 0},
        {"U empty", [] { return Variant(labels({})); }, 0},
        {"U empty label", [] { LabelList l; l.append(Label()); return Variant(l); }, 0},
        {"U a", [] { return Variant(labels({"a"})); }, 1},
        {"L empty", [] { return Variant(ints({})); }, 0},
        {"L zeros", [] { return Variant(ints({0, 0})); }, 0},
        {"L 0 1", [] { return Variant(ints({0, 1})); }, 1},
        {"M zeros", [] { return Variant(mat(1, 2, {0, 0})); }, 0},
        {"M NaN first", [] { return Variant(mat(1, 2, {kNaN, 0})); }, 1},
        {"M 1", [] { return Variant(mat(1, 1, {1})); }, 1},
        {"V empty", [] { return Variant(Vector()); }, 1},
        {"V zeros", [] { return Variant(vec({0, 0})); }, 0},
        {"Y zeros", [] { return Variant(tensor({2}, {0, 0})); }, 0},
        {"Y 1", [] { return Variant(tensor({2}, {0, 1})); }, 1},
        {"A zeros", [] { return Variant(arrayOf({mat(1, 1, {0}), mat(1, 1, {0})})); }, 0},
        {"A 1", [] { return Variant(arrayOf({mat(1, 1, {0}), mat(1, 1, {1})})); }, 1},
        {"N empty", [] { return Variant(BinaryObject()); }, 0},
        {"N 1 byte", [] { return Variant(bytesOf({0})); }, 1},
        {"Q 0", [] { return Variant(Quaternion(0, 0, 0, 0)); }, 0},
        {"Q 1", [] { return Variant(Quaternion(1, 0, 0, 0)); }, 1},
        {"empty", [] { return Variant(); }, -1},
        {"unknown", [] { return unknownKind(); }, -1},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        Variant v = c.make();
        // Refusals are tried through toBool() alone, while values are also checked through the
        // operator, which must give the same answer.
        if (c.expected < 0) {
            EXPECT_EQ(errorOf([&] { v.toBool(); }), T);
        } else {
            EXPECT_EQ(v.toBool(), c.expected == 1);
            EXPECT_EQ(static_cast<bool>(v), c.expected == 1);
        }
    }
}

// Only a string or a list of exactly one label has a text form. Numbers are refused rather than
// formatted, and a list of two labels gets the same type message, not one about size.
TEST(VariantConvert, Texts)
{
    const char* T = "Type does not allow conversion to String";
    EXPECT_EQ(Variant("abc").toStdString(), "abc");
    EXPECT_EQ(Variant(labels({"one"})).toStdString(), "one");
    EXPECT_EQ(errorOf([] { Variant(labels({"a", "b"})).toStdString(); }), T);
    EXPECT_EQ(errorOf([] { Variant(5).toStdString(); }), T);
    EXPECT_EQ(errorOf([] { Variant(2.5).toStdString(); }), T);
    EXPECT_EQ(errorOf([] { Variant().toStdString(); }), T);
    EXPECT_EQ(errorOf([] { unknownKind().toDvString(); }), T);
    // The temporary Variant is gone after this statement, so the text compared on the next line
    // has to belong to d.
    DvString d = Variant("xyz").toDvString();
    EXPECT_STREQ(d.c_str(), "xyz");
    DvString e = Variant("").toDvString();
    EXPECT_EQ(e.count, 0u); // the empty text as the empty DvString
}

namespace {
// The expected values are given row by row: element (1, 0) of a 2x3 matrix is v[3]. A wrong shape
// ends the helper before the element loop, which would otherwise read outside the matrix or v. It
// ends the helper only, and the calling test goes on.
void expectMatrix(const Matrix& m, DvSize r, DvSize c, std::vector<double> v)
{
    ASSERT_EQ(m.rows, r);
    ASSERT_EQ(m.cols, c);
    for (DvSize i = 0; i < r; ++i)
        for (DvSize j = 0; j < c; ++j)
            EXPECT_EQ(m(i, j), v[i * c + j]) << i << "," << j;
}
void expectVector(const Vector& x, std::vector<double> v)
{
    // A wrong length ends the helper here, so the loop does not index past the end of x.
    ASSERT_EQ(x.size, v.size());
    for (size_t i = 0; i < v.size(); ++i)
        EXPECT_EQ(x[i], v[i]) << i;
}
} // namespace

// Scalars become 1x1, vectors, integer lists and tensors of order one become a single row, and
// tensors of order two keep their shape.
TEST(VariantConvert, ToMatrix)
{
    const char* T = "Type does not allow conversion to Matrix";
    expectMatrix(Variant(true).toMatrix(), 1, 1, {1});
    expectMatrix(Variant(-3).toMatrix(), 1, 1, {-3});
    expectMatrix(Variant(9L).toMatrix(), 1, 1, {9});
    expectMatrix(Variant(2.5).toMatrix(), 1, 1, {2.5});
    // List elements are stored unsigned but read as signed here, so 4294967295 arrives as -1.
    // toTensor() keeps the unsigned value.
    expectMatrix(Variant(ints({1, 4294967295u})).toMatrix(), 1, 2, {1, -1});
    expectMatrix(Variant(mat(2, 1, {1, 2})).toMatrix(), 2, 1, {1, 2});
    // A quaternion turns into its 3x3 rotation matrix, not into its four components. (1, 0, 0, 0)
    // is no rotation and gives the identity.
    expectMatrix(Variant(Quaternion(1, 0, 0, 0)).toMatrix(), 3, 3, {1, 0, 0, 0, 1, 0, 0, 0, 1});
    expectMatrix(Variant(vec({1, 2})).toMatrix(), 1, 2, {1, 2});
    expectMatrix(Variant(tensor({3}, {1, 2, 3})).toMatrix(), 1, 3, {1, 2, 3});
    expectMatrix(Variant(tensor({2, 3}, {1, 2, 3, 4, 5, 6})).toMatrix(), 2, 3, {1, 2, 3, 4, 5, 6});
    // The matrices of an array are stacked by rows: two of 1x2 make one of 2x2.
    expectMatrix(Variant(arrayOf({mat(1, 2, {1, 2}), mat(1, 2, {3, 4})})).toMatrix(), 2, 2, {1, 2, 3, 4});
    // The order decides here, not the number of elements: a 1x1x1 tensor is refused although it
    // holds just one value.
    EXPECT_EQ(errorOf([] { Variant(tensor({1, 1, 1}, {1})).toMatrix(); }), "Order does not allow conversion to Matrix");
    EXPECT_EQ(errorOf([] { Variant("1").toMatrix(); }), T);
    EXPECT_EQ(errorOf([] { Variant(labels({"1"})).toMatrix(); }), T);
    EXPECT_EQ(errorOf([] { Variant(bytesOf({1})).toMatrix(); }), T);
    EXPECT_EQ(errorOf([] { Variant().toMatrix(); }), T);
    // the DvMatrix operator takes over the converted storage
    DvMatrix dm = Variant(mat(1, 2, {5, 6}));
    EXPECT_EQ(dm.cols, 2u);
    EXPECT_EQ(dm.data[1], 6.0);
    // Goes through the implicit conversion to Matrix, where the lines above call toMatrix() by
    // name.
    Matrix m = Variant(mat(1, 1, {7}));
    EXPECT_EQ(m(0, 0), 7.0);
}

// A matrix is accepted as a single row or a single column, and both give the same vector. Anything
// wider in both directions is refused for its size.
TEST(VariantConvert, ToVector)
{
    const char* T = "Type does not allow conversion to Vector";
    const char* S = "Size does not allow conversion to Vector";
    expectVector(Variant(true).toVector(), {1});
    expectVector(Variant(2.5).toVector(), {2.5});
    // As in toMatrix(), the list elements are read as signed: 4294967294 becomes -2.
    expectVector(Variant(ints({2, 4294967294u})).toVector(), {2, -2});
    expectVector(Variant(mat(3, 1, {1, 2, 3})).toVector(), {1, 2, 3});
    expectVector(Variant(mat(1, 3, {1, 2, 3})).toVector(), {1, 2, 3});
    EXPECT_EQ(errorOf([] { Variant(mat(2, 3, {1, 2, 3, 4, 5, 6})).toVector(); }), S);
    // The four components come out in the order w, x, y, z, unlike toMatrix(), which makes a
    // rotation matrix of them.
    expectVector(Variant(Quaternion(1, 2, 3, 4)).toVector(), {1, 2, 3, 4});
    expectVector(Variant(vec({5})).toVector(), {5});
    expectVector(Variant(tensor({2}, {1, 2})).toVector(), {1, 2});
    // A tensor must have order one. The shape {1, 2} is refused although a 1x2 matrix with the
    // same values is accepted.
    EXPECT_EQ(errorOf([] { Variant(tensor({1, 2}, {1, 2})).toVector(); }), "Order does not allow conversion to Vector");
    expectVector(Variant(arrayOf({mat(1, 1, {1}), mat(1, 1, {2})})).toVector(), {1, 2});
    // Stacking decides for arrays: two 1x1 matrices form a column of two and pass, while two 1x2
    // matrices form a 2x2 block and are refused.
    EXPECT_EQ(errorOf([] { Variant(arrayOf({mat(1, 2, {1, 1}), mat(1, 2, {2, 2})})).toVector(); }), S);
    EXPECT_EQ(errorOf([] { Variant("1").toVector(); }), T);
    EXPECT_EQ(errorOf([] { Variant().toVector(); }), T);
    DvVector dv = Variant(vec({3, 4}));
    EXPECT_EQ(dv.size, 2u);
    EXPECT_EQ(dv.data[1], 4.0);
}

TEST(VariantConvert, ToQuaternion)
{
    const char* T = "Type does not allow conversion to Quaternion";
    const char* S = "Size does not allow conversion to Quaternion";
    // Flattens the result to w, x, y, z so that one comparison covers all four components.
    auto q = [](const Variant& v) {
        Quaternion x = v.toQuaternion();
        return std::vector<double>{x.w, x.x, x.y, x.z};
    };
    // An integer list is normalised, so (2, 0, 0, 0) comes out as (1, 0, 0, 0). Vectors and
    // tensors with the same numbers keep the 2, as the next two checks show.
    EXPECT_EQ(q(Variant(ints({2, 0, 0, 0}))), (std::vector<double>{1, 0, 0, 0}));
    EXPECT_EQ(q(Variant(vec({2, 0, 0, 0}))), (std::vector<double>{2, 0, 0, 0}));
    // For a tensor the number of elements counts, not its shape: 2x2 holds four and is accepted.
    EXPECT_EQ(q(Variant(tensor({2, 2}, {2, 0, 0, 0}))), (std::vector<double>{2, 0, 0, 0}));
    EXPECT_EQ(q(Variant(mat(1, 4, {1, 2, 3, 4}))), (std::vector<double>{1, 2, 3, 4}));
    EXPECT_EQ(q(Variant(mat(4, 1, {1, 2, 3, 4}))), (std::vector<double>{1, 2, 3, 4}));
    // A 3x3 matrix is read as a rotation, and the identity gives (1, 0, 0, 0). With four elements
    // only a row or a column will do: the 2x2 matrix below is refused although its element count
    // fits.
    EXPECT_EQ(q(Variant(mat(3, 3, {1, 0, 0, 0, 1, 0, 0, 0, 1}))), (std::vector<double>{1, 0, 0, 0}));
    EXPECT_EQ(q(Variant(Quaternion(0.5, 0.5, 0.5, 0.5))), (std::vector<double>{0.5, 0.5, 0.5, 0.5}));
    EXPECT_EQ(q(Variant(arrayOf({mat(1, 4, {0, 1, 0, 0})}))), (std::vector<double>{0, 1, 0, 0}));
    EXPECT_EQ(errorOf([] { Variant(mat(2, 2, {1, 0, 0, 1})).toQuaternion(); }), S);
    EXPECT_EQ(errorOf([] { Variant(vec({1, 0, 0})).toQuaternion(); }), S);
    EXPECT_EQ(errorOf([] { Variant(ints({1, 0, 0})).toQuaternion(); }), S);
    EXPECT_EQ(errorOf([] { Variant(tensor({3}, {1, 0, 0})).toQuaternion(); }), S);
    // A scalar is refused by type, whereas a list, vector or tensor of three elements is refused
    // by size.
    EXPECT_EQ(errorOf([] { Variant(1).toQuaternion(); }), T);
    EXPECT_EQ(errorOf([] { Variant("q").toQuaternion(); }), T);
    EXPECT_EQ(errorOf([] { Variant(labels({"1"})).toQuaternion(); }), T);
    EXPECT_EQ(errorOf([] { Variant(bytesOf({1})).toQuaternion(); }), T);
    EXPECT_EQ(errorOf([] { Variant().toQuaternion(); }), T);
    DvQuaternion d = Variant(vec({0, 0, 1, 0}));
    // The components arrive as w, x, y, z, so the 1 in third place is y.
    EXPECT_EQ(d.y, 1.0);
}

TEST(VariantConvert, ToTensor)
{
    const char* T = "Type does not allow conversion to Matrix"; // the tensor's refusal text
    // Packs a tensor into one flat list: the extents, then -1 as a separator, then the elements in
    // storage order. A 2x2 tensor of 1 to 4 gives {2, 2, -1, 1, 2, 3, 4}, so a single comparison
    // covers order, shape and contents.
    auto shape = [](const Tensor& t) {
        std::vector<double> s;
        for (DvSize i = 0; i < t.dims(); ++i)
            s.push_back(static_cast<double>(t.extents()[i]));
        s.push_back(-1);
        for (DvSize i = 0; i < t.elementCount(); ++i)
            s.push_back(t.data()[i]);
        return s;
    };
    // Scalars become tensors of order one with a single element, not of order zero.
    EXPECT_EQ(shape(Variant(true).toTensor()), (std::vector<double>{1, -1, 1}));
    EXPECT_EQ(shape(Variant(2.5).toTensor()), (std::vector<double>{1, -1, 2.5}));
    // The list elements keep their unsigned value here: 4294967295 stays as it is, where
    // toMatrix() and toVector() would make it -1.
    EXPECT_EQ(shape(Variant(ints({1, 4294967295u})).toTensor()), (std::vector<double>{2, -1, 1, 4294967295.0}));
    EXPECT_EQ(shape(Variant(mat(2, 2, {1, 2, 3, 4})).toTensor()), (std::vector<double>{2, 2, -1, 1, 2, 3, 4}));
    // A quaternion gives its four components as a tensor of order one, not the 3x3 rotation
    // matrix.
    EXPECT_EQ(shape(Variant(Quaternion(1, 2, 3, 4)).toTensor()), (std::vector<double>{4, -1, 1, 2, 3, 4}));
    EXPECT_EQ(shape(Variant(vec({7, 8})).toTensor()), (std::vector<double>{2, -1, 7, 8}));
    EXPECT_EQ(shape(Variant(tensor({1, 2}, {7, 8})).toTensor()), (std::vector<double>{1, 2, -1, 7, 8}));
    // An array gains a leading extent that counts its matrices: two of 1x2 give extents {2, 1, 2}.
    // toMatrix() stacks the same array to 2x2.
    EXPECT_EQ(shape(Variant(arrayOf({mat(1, 2, {1, 2}), mat(1, 2, {3, 4})})).toTensor()),
              (std::vector<double>{2, 1, 2, -1, 1, 2, 3, 4}));
    EXPECT_EQ(errorOf([] { Variant("abc").toTensor(); }), T);
    EXPECT_EQ(errorOf([] { Variant(labels({"a"})).toTensor(); }), T);
    EXPECT_EQ(errorOf([] { Variant().toTensor(); }), T);
}

// The list stores unsigned 32-bit elements, so negative values are expected as their two's
// complement: -5 is 4294967291.
TEST(VariantConvert, ToIntList)
{
    const char* T = "Type does not allow conversion to IntList";
    const char* S = "Size does not allow conversion to IntList";
    auto l = [](const Variant& v) {
        IntList x = v.toIntList();
        return std::vector<unsigned>(x.data, x.data + x.count);
    };
    EXPECT_EQ(l(Variant(false)), (std::vector<unsigned>{0}));
    EXPECT_EQ(l(Variant(true)), (std::vector<unsigned>{1}));
    // A single double is truncated, 2.7 to 2 and -2.7 to -2. The elements of vectors, quaternions
    // and matrices are rounded half away from zero instead, so 2.5 gives 3 and -0.5 gives -1,
    // stored as 4294967295.
    EXPECT_EQ(l(Variant(2.7)), (std::vector<unsigned>{2}));
    EXPECT_EQ(l(Variant(-2.7)), (std::vector<unsigned>{4294967294u}));
    EXPECT_EQ(l(Variant(-5)), (std::vector<unsigned>{4294967291u}));
    // Only the low 32 bits of a 64-bit integer are kept: 2^32 + 5 leaves 5, without a refusal.
    EXPECT_EQ(l(Variant(4294967301L)), (std::vector<unsigned>{5}));
    EXPECT_EQ(l(Variant(vec({2.5, -2.5}))), (std::vector<unsigned>{3, 4294967293u}));
    EXPECT_EQ(l(Variant(Quaternion(0.5, 1.5, -0.5, 2))), (std::vector<unsigned>{1, 2, 4294967295u, 2}));
    EXPECT_EQ(l(Variant(mat(2, 1, {1.4, 1.6}))), (std::vector<unsigned>{1, 2}));
    EXPECT_EQ(l(Variant(mat(1, 2, {1.4, 1.6}))), (std::vector<unsigned>{1, 2}));
    EXPECT_EQ(l(Variant(arrayOf({mat(1, 1, {3}), mat(1, 1, {4})}))), (std::vector<unsigned>{3, 4}));
    EXPECT_EQ(l(Variant(ints({8, 9}))), (std::vector<unsigned>{8, 9}));
    // Elements that do not fit are not refused: NaN becomes 0 and 1e300 stops at the largest
    // signed 32-bit value.
    EXPECT_EQ(l(Variant(vec({kNaN, 1e300}))), (std::vector<unsigned>{0, 2147483647u}));
    EXPECT_EQ(errorOf([] { Variant(mat(2, 2, {1, 2, 3, 4})).toIntList(); }), S);
    // Tensors have no conversion to an integer list at all, so even one with a single element is
    // refused by type and not by size.
    EXPECT_EQ(errorOf([] { Variant(tensor({1}, {1})).toIntList(); }), T);
    EXPECT_EQ(errorOf([] { Variant("1").toIntList(); }), T);
    EXPECT_EQ(errorOf([] { Variant(labels({"1"})).toIntList(); }), T);
    EXPECT_EQ(errorOf([] { Variant(bytesOf({1})).toIntList(); }), T);
    EXPECT_EQ(errorOf([] { Variant().toIntList(); }), T);
    DvIntArray a = Variant(ints({4294967295u, 3}));
    ASSERT_EQ(a.count, 2u);
    // DvIntArray shows the same bits as signed numbers, so 4294967295 reads as -1.
    EXPECT_EQ(a[0], -1);
    EXPECT_EQ(Variant(ints({6})).toDvIntArray()[0], 6);
}

TEST(VariantConvert, ToLabelList)
{
    // Copies the label texts into strings, so that the expected lists compare by content and a
    // wrong count shows up as well.
    auto u = [](const Variant& v) {
        LabelList x = v.toLabelList();
        std::vector<std::string> out;
        for (uint64_t i = 0; i < x.count; ++i)
            out.push_back(x.data[i].text);
        return out;
    };
    using S = std::vector<std::string>;
    // Space, tab and newline separate words, and runs of them count as one break. A carriage
    // return is no separator and stays at the end of its word, as in "c\r".
    EXPECT_EQ(u(Variant("a b\tc\r\nd")), (S{"a", "b", "c\r", "d"}));
    // Text made of separators alone gives an empty list, not a list with an empty label.
    EXPECT_EQ(u(Variant("  ")), (S{}));
    EXPECT_EQ(u(Variant(true)), (S{"true"}));
    EXPECT_EQ(u(Variant(false)), (S{"false"}));
    // Floating point values are written with six decimals, whether they are scalars or elements of
    // a container. Integers have no decimals.
    EXPECT_EQ(u(Variant(1.5)), (S{"1.500000"}));
    EXPECT_EQ(u(Variant(-3)), (S{"-3"}));
    EXPECT_EQ(u(Variant(-4294967296L)), (S{"-4294967296"}));
    // The unsigned list elements are printed as signed numbers, hence "-1".
    EXPECT_EQ(u(Variant(ints({4294967295u, 2}))), (S{"-1", "2"}));
    EXPECT_EQ(u(Variant(mat(2, 1, {1, 0.25}))), (S{"1.000000", "0.250000"}));
    EXPECT_EQ(u(Variant(Quaternion(1, 0, 0, 0))), (S{"1.000000", "0.000000", "0.000000", "0.000000"}));
    EXPECT_EQ(u(Variant(vec({2}))), (S{"2.000000"}));
    EXPECT_EQ(u(Variant(tensor({2}, {3, 4}))), (S{"3.000000", "4.000000"}));
    EXPECT_EQ(u(Variant(arrayOf({mat(1, 1, {1}), mat(1, 1, {2})}))), (S{"1.000000", "2.000000"}));
    EXPECT_EQ(u(Variant(labels({"x", "y"}))), (S{"x", "y"}));
    // a word longer than a label holds is cut to 255 characters
    EXPECT_EQ(u(Variant(std::string(300, 'w') + " z")), (S{std::string(255, 'w'), "z"}));
    // With six decimals 1e300 has 301 digits before the point and 308 characters in all, so its
    // label is cut to 255 just like a long word.
    S big = u(Variant(1e300));
    ASSERT_EQ(big.size(), 1u);
    EXPECT_EQ(big[0].size(), 255u);
    EXPECT_EQ(errorOf([] { Variant(bytesOf({1})).toLabelList(); }), "Type does not allow conversion to LabelList");
    EXPECT_EQ(errorOf([] { Variant().toLabelList(); }), "Type does not allow conversion to LabelList");
    DvStringArray sa = Variant(labels({"p", "q"}));
    EXPECT_EQ(sa.count, 2u);
}

TEST(VariantConvert, ToMatrixArrayAndBinaryObject)
{
    // A tensor of order three is split along its first extent: {2, 1, 2} gives two matrices of
    // 1x2, with the values taken in storage order.
    MatrixArray a = Variant(tensor({2, 1, 2}, {1, 2, 3, 4})).toMatrixArray();
    ASSERT_EQ(a.size(), 2u);
    expectMatrix(a[0], 1, 2, {1, 2});
    expectMatrix(a[1], 1, 2, {3, 4});
    // A lone matrix becomes an array of one, in its own shape.
    MatrixArray b = Variant(mat(1, 2, {5, 6})).toMatrixArray();
    ASSERT_EQ(b.size(), 1u);
    expectMatrix(b[0], 1, 2, {5, 6});
    // An array goes through without stacking, so matrices of different shapes may stand side by
    // side.
    MatrixArray c = Variant(arrayOf({mat(1, 1, {1}), mat(2, 2, {1, 2, 3, 4})})).toMatrixArray();
    EXPECT_EQ(c.size(), 2u);
    // The refusal names Matrix as the target, not MatrixArray; the test holds the text to that.
    EXPECT_EQ(errorOf([] { Variant("s").toMatrixArray(); }), "Type does not allow conversion to Matrix");
    BinaryObject o = Variant(bytesOf({1, 2})).toBinaryObject();
    EXPECT_EQ(o.size, 2u);
    EXPECT_EQ(o.data[1], 2);
    // There is no way from a number to its bytes: toBinaryObject() refuses an integer by type.
    EXPECT_EQ(errorOf([] { Variant(1).toBinaryObject(); }), "Type does not allow conversion to BinaryObject");
    EXPECT_EQ(errorOf([] { Variant().toBinaryObject(); }), "Type does not allow conversion to BinaryObject");
}

// The read-only accessors convert nothing. Each demands its own kind and refuses all others with
// its own text, even where the matching conversion would succeed.
TEST(VariantConvert, ConstAccessors)
{
    struct Case {
        const char* name;
        // The one kind that the accessor accepts. Signed and unsigned accessors of the same width
        // share a kind and a text, so the table lists them in pairs.
        char kind;
        std::function<void(const Variant&)> access;
        const char* text;
    };
    std::vector<Case> cases = {
        {"bool", 'B', [](const Variant& v) { v.toConstBool(); }, "Contained data is not a bool"},
        {"int32", 'I', [](const Variant& v) { v.toConstInt32(); }, "Contained data is not an integer"},
        {"uint32", 'I', [](const Variant& v) { v.toConstUint32(); }, "Contained data is not an integer"},
        {"int64", 'J', [](const Variant& v) { v.toConstInt64(); }, "Contained data is not a 64-bit integer"},
        {"uint64", 'J', [](const Variant& v) { v.toConstUint64(); }, "Contained data is not a 64-bit integer"},
        {"double", 'F', [](const Variant& v) { v.toConstDouble(); }, "Contained data is not a floating point number"},
        {"dvreal", 'F', [](const Variant& v) { v.toConstDvReal(); }, "Contained data is not a floating point number"},
        {"vector", 'V', [](const Variant& v) { v.toConstVector(); }, "Contained data is not a Vector"},
        {"matrix", 'M', [](const Variant& v) { v.toConstMatrix(); }, "Contained data is not a Matrix"},
        {"tensor", 'Y', [](const Variant& v) { v.toConstTensor(); }, "Contained data is not a Tensor"},
        {"matrixarray", 'A', [](const Variant& v) { v.toConstMatrixArray(); }, "Contained data is not a MatrixArray"},
        {"quaternion", 'Q', [](const Variant& v) { v.toConstQuaternion(); }, "Contained data is not a Quaternion"},
        {"intlist", 'L', [](const Variant& v) { v.toConstIntList(); }, "Contained data is not an IntList"},
        {"labellist", 'U', [](const Variant& v) { v.toConstLabelList(); }, "Contained data is not a String List"},
        {"binary", 'N', [](const Variant& v) { v.toConstBinaryObject(); }, "Contained data is not a Binary Object"},
        {"cstring", 'S', [](const Variant& v) { v.toConstCString(); }, "Contained data is not a String"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        Variant right;
        // Gives the Variant just the kind under test and no value, since this part is about the
        // kind check and reads nothing back.
        right.set(Variant::Type(c.kind), nullptr, false);
        EXPECT_EQ(errorOf([&] { c.access(right); }), "");
        EXPECT_EQ(errorOf([&] { c.access(Variant()); }), c.text);
        // An integer serves as the wrong kind for all accessors but the two that accept it, which
        // get a 64-bit one. This shows that the two integer widths do not stand in for each other.
        Variant wrong = c.kind == 'I' ? Variant(1L) : Variant(1);
        EXPECT_EQ(errorOf([&] { c.access(wrong); }), c.text);
    }
    Variant t(std::string(300, 't'));
    EXPECT_EQ(std::strlen(t.toConstCString()), 300u);
    // The accessor hands out the stored text itself, not a copy, so the pointer is good only as
    // long as t keeps that text.
    EXPECT_EQ(t.toConstCString(), static_cast<const char*>(t.data));
    // The stored 32 bits are read as unsigned, so -1 shows as 4294967295 without any refusal.
    EXPECT_EQ(Variant(-1).toConstUint32(), 4294967295u);
    int x = 41;
    Variant r = Variant::fromReference(x);
    EXPECT_EQ(r.toConstInt32(), 41);
    // Equal addresses show that fromReference() refers to x instead of copying it. The variable
    // must therefore outlive the Variant, and later changes to x are seen through r.
    EXPECT_EQ(&r.toConstInt32(), &x);
}
