// Vector3 (VectorF<3>): inline storage kept through copies and assignments,
// the refused size changes, the conversion from a DvVector with its exact
// texts, the unit vectors and toVector3.
#include "test_vector_util.h"


#include <thread>
#include <utility>
#include <vector>

using davrel::Vector;
using davrel::Vector3;
using davrel::VectorF;
using vt::sameElements;
using vt::thrownText;
using vt::vec;

namespace {

// Compared whole with the thrown text, so the signature and the "E = 3" part have to match as well
// as the message itself.
const char* const kTooSmall =
    "davrel::VectorF<E>::VectorF(const DvVector&) [with long unsigned int E = 3] Source vector too small";
const char* const kTooLarge =
    "davrel::VectorF<E>::VectorF(const DvVector&) [with long unsigned int E = 3] Source vector too large";

// Works from the address of the object, not from its data pointer: the doubles are expected right
// behind the 24-byte DvVector header.
double* inlineStorage(Vector3& v) { return reinterpret_cast<double*>(reinterpret_cast<char*>(&v) + sizeof(DvVector)); }

::testing::AssertionResult pointsInside(Vector3& v)
{
    // A copy that took over the source's data pointer would still show the right values; only this
    // address comparison exposes it.
    if (v.data != inlineStorage(v))
        return ::testing::AssertionFailure() << "data points outside the object";
    // Flag value 2 is DV_DATA_EMBEDDED with the owned bit clear, the state in which the library
    // must not free the storage.
    if (v.size != 3 || v.flags != 2u)
        return ::testing::AssertionFailure() << "size " << v.size << " flags " << v.flags;
    return ::testing::AssertionSuccess();
}

// Fills the vector by assignment from a plain array of three doubles.
Vector3 make(double x, double y, double z)
{
    const double e[3] = {x, y, z};
    Vector3 v;
    v = e;
    return v;
}

} // namespace

TEST(Vector3, LayoutOfDvVector3)
{
    // Both take 48 bytes, a 24-byte header and three doubles, so Vector3 can add no data member of
    // its own.
    EXPECT_EQ(sizeof(Vector3), sizeof(DvVector3));
    Vector3 v;
    EXPECT_TRUE(pointsInside(v));
    EXPECT_TRUE(sameElements(v, {0, 0, 0}));
}

TEST(Vector3, CopiesAndMovesKeepDataInside)
{
    Vector3 a = make(1, 2, 3);
    EXPECT_TRUE(pointsInside(a));
    Vector3 b(a);
    EXPECT_TRUE(pointsInside(b));
    EXPECT_TRUE(sameElements(b, {1, 2, 3}));
    // Changing b must leave a alone; the 9 also marks b's values for the move further down.
    b.data[0] = 9;
    EXPECT_EQ(a.data[0], 1);

    Vector3 c;
    c = a;
    EXPECT_TRUE(pointsInside(c));
    EXPECT_TRUE(sameElements(c, {1, 2, 3}));
    // Self-assignment must neither lose the values nor redirect data.
    c = c;
    EXPECT_TRUE(pointsInside(c));

    // Inline storage cannot be handed over, so a move has to bring the values across and keep data
    // on d's own doubles.
    Vector3 d(std::move(a));
    EXPECT_TRUE(pointsInside(d));
    EXPECT_TRUE(sameElements(d, {1, 2, 3}));
    Vector3 e;
    e = std::move(b);
    EXPECT_TRUE(pointsInside(e));
    EXPECT_TRUE(sameElements(e, {9, 2, 3}));

    // Containers copy and move their elements around.
    std::vector<Vector3> list;
    // Nothing is reserved, so the growing list relocates its elements several times; a data
    // pointer not set anew would still refer to the old buffer.
    for (int i = 0; i < 50; ++i)
        list.push_back(make(i, i + 1, i + 2));
    for (int i = 0; i < 50; ++i) {
        EXPECT_TRUE(pointsInside(list[i]));
        EXPECT_EQ(list[i].data[2], i + 2);
    }
    std::vector<Vector3> other = list;
    // Ends the life of the source elements, so the checks below show that the copies do not lean
    // on them.
    list.clear();
    EXPECT_TRUE(pointsInside(other[49]));
    EXPECT_EQ(other[49].data[0], 49);
}

TEST(Vector3, ConversionFromDvVector)
{
    const Vector three = vec({4, 5, 6});
    Vector3 v(three);
    EXPECT_TRUE(pointsInside(v));
    EXPECT_TRUE(sameElements(v, {4, 5, 6}));
    EXPECT_NE(v.data, three.data);

    const DvVector3 host(7, 8, 9);
    // Copy-initialisation compiles only while the conversion is not explicit.
    Vector3 fromHost = host;
    EXPECT_TRUE(pointsInside(fromHost));
    EXPECT_TRUE(sameElements(fromHost, {7, 8, 9}));

    struct Case
    {
        std::vector<double> src;
        const char* text;
    };
    // The sizes run from 0 to 7 around the one accepted size, 3; an empty text means that no
    // exception is expected.
    const Case cases[] = {{{}, kTooSmall}, {{1}, kTooSmall}, {{1, 2}, kTooSmall},
                          {{1, 2, 3}, ""}, {{1, 2, 3, 4}, kTooLarge}, {{1, 2, 3, 4, 5, 6, 7}, kTooLarge}};
    for (const Case& c : cases) {
        Vector src(c.src.size(), c.src.data());
        int code = 0;
        EXPECT_EQ(thrownText([&] { Vector3 x(src); }, &code), c.text) << c.src.size();
        if (*c.text) {
            // 256 is the code a DvException carries when none is given.
            EXPECT_EQ(code, 256);
        }
    }
    // Assignment from a record goes through the same conversion.
    Vector3 target = make(1, 1, 1);
    // Both refusals have to come before target is written, since its 1, 1, 1 is checked
    // afterwards.
    EXPECT_EQ(thrownText([&] { target = vec({1, 2}); }), kTooSmall);
    EXPECT_EQ(thrownText([&] { target = vec({1, 2, 3, 4}); }), kTooLarge);
    EXPECT_TRUE(sameElements(target, {1, 1, 1}));
    EXPECT_TRUE(pointsInside(target));
    target = vec({3, 2, 1});
    EXPECT_TRUE(pointsInside(target));
    EXPECT_TRUE(sameElements(target, {3, 2, 1}));
    target = host;
    EXPECT_TRUE(pointsInside(target));
    EXPECT_TRUE(sameElements(target, {7, 8, 9}));
    VectorF<3> generic;
    generic = three;
    target = generic;
    EXPECT_TRUE(pointsInside(target));
    EXPECT_TRUE(sameElements(target, {4, 5, 6}));

    // Other element counts name their own E.
    EXPECT_EQ(thrownText([] { VectorF<4> f(vec({1})); }),
              "davrel::VectorF<E>::VectorF(const DvVector&) [with long unsigned int E = 4] Source vector too small");
}

TEST(Vector3, SizeChangesAreRefused)
{
    const std::string text = "void davrel::Vector::changeSize(DvSize) Resizing of this object is not allowed";
    Vector3 v = make(1, 2, 3);
    // Asking for the current size is no change and is accepted.
    v.changeSize(3);
    EXPECT_TRUE(pointsInside(v));
    EXPECT_EQ(thrownText([&] { v.changeSize(4); }), text);
    // push_back and pop_back report the signature of changeSize, while insertItems names its own.
    EXPECT_EQ(thrownText([&] { v.push_back(4); }), text);
    EXPECT_EQ(thrownText([&] { v.pop_back(); }), text);
    EXPECT_EQ(thrownText([&] { v.insertItems(0, 1, 0.0); }),
              "void davrel::Vector::insertItems(DvSize, DvSize, DvReal) Resizing of this object is not allowed");
    EXPECT_TRUE(pointsInside(v));
    EXPECT_TRUE(sameElements(v, {1, 2, 3}));
}

TEST(Vector3, WorksWithVectorMembers)
{
    Vector3 a = make(1, 0, 0);
    Vector3 r;
    const double h = std::sqrt(0.5);
    // w = z = sqrt(0.5) is a quarter turn about z, which takes (1, 0, 0) to (0, 1, 0); the
    // tolerance allows for the rounded root.
    r.setRotateVecByQuat(a, DvQuaternion{h, 0, 0, h});
    EXPECT_NEAR(r.data[1], 1, 1e-15);
    Vector3 d;
    d.setVecSubVec(make(5, 5, 5), make(1, 2, 3));
    EXPECT_TRUE(sameElements(d, {4, 3, 2}));
    EXPECT_TRUE(pointsInside(d));
}

TEST(Vector3, UnitVectors)
{
    EXPECT_TRUE(sameElements(Vector3::unitX(), {1, 0, 0}));
    EXPECT_TRUE(sameElements(Vector3::unitY(), {0, 1, 0}));
    // Each call has to return the same shared object, not a fresh one.
    EXPECT_EQ(&Vector3::unitX(), &Vector3::unitX());
    EXPECT_EQ(Vector3::unitX().data,
              reinterpret_cast<const double*>(reinterpret_cast<const char*>(&Vector3::unitX()) + sizeof(DvVector)));
    // First use from several threads at once.
    std::vector<std::thread> threads;
    // Sized beforehand so that each thread writes only its own slot; the slots are read after all
    // joins.
    std::vector<const Vector3*> seen(8);
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&, i] { seen[i] = &Vector3::unitY(); });
    for (auto& t : threads)
        t.join();
    for (const Vector3* p : seen)
        EXPECT_EQ(p, &Vector3::unitY());
}

TEST(Vector3, ToVector3)
{
    const int values[3] = {1024, -512, 3};
    // The second argument is a binary scale: the values are divided by 2^10, so 3 becomes 3 / 1024
    // = 0.0029296875. A negative one multiplies, so -2 turns 1024 into 4096.
    EXPECT_TRUE(sameElements(davrel::toVector3(values, 10), {1, -0.5, 0.0029296875}));
    EXPECT_TRUE(sameElements(davrel::toVector3(values, -2), {4096, -2048, 12}));
    EXPECT_TRUE(sameElements(davrel::toVector3(values, 0), {1024, -512, 3}));
    // The smallest int is written as a difference because 2147483648 does not fit an int. Scaling
    // by 31 needs 2^31, which is also beyond int, and must still give exactly -1.
    const int big[3] = {2147483647, -2147483647 - 1, 1};
    EXPECT_TRUE(sameElements(davrel::toVector3(big, 31), {2147483647 / 2147483648.0, -1, 1 / 2147483648.0}));
    Vector3 v = davrel::toVector3(values, 1);
    EXPECT_TRUE(pointsInside(v));
}
