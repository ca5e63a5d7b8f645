// The KORX reader's packed per-frame stores: every double comes back to the
// bit, the writer's six-decimal numbers take one word, and the list behaves
// as a list of records.

#include "korxstore.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <system_error>
#include <vector>

namespace {

// Compares the bytes, since == would call 0.0 and -0.0 equal and would call a NaN different from
// itself.
bool sameBits(double a, double b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// Packs v into a fresh word list and reads it back from the start. When words is given, it
// receives the number of 32-bit words the packing took.
double roundTrip(double v, size_t* words = nullptr)
{
    korx::Words w;
    korx::packNumber(w, v);
    if (words)
        *words = w.size();
    const quint32* p = w.data();
    const double back = korx::unpackNumber(p);
    // unpackNumber moves p past what it read, so p must stop exactly at the end. If it stopped
    // short or went beyond, the next number in a longer record would be read from the wrong word.
    EXPECT_EQ(p, w.data() + w.size());
    return back;
}

TEST(KorxStore, EveryDoubleComesBackToTheBit)
{
    // 2147.483647 and -2147.483648 are the ends of a 32-bit count of millionths; the values one
    // millionth further out no longer fit. 4.9e-324 is the smallest positive double.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double specials[] = {0.0, -0.0, 1.0, -1.0, 0.5, 1e-7, -1e-7, 2147.483647, -2147.483648, 2147.483648,
                               -2147.483649, 2147.0, -2147.0, 1e300, -1e-300, 4.9e-324,
                               std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                               nan, -nan, 0.1, 1.0 / 3.0};
    for (double v : specials)
        EXPECT_TRUE(sameBits(roundTrip(v), v)) << v;
    std::mt19937_64 random(7);
    for (int i = 0; i < 1000000; ++i) {
        // Any 64 bits form some double, so this also reaches subnormals and NaNs with odd
        // payloads, which ordinary arithmetic would seldom give.
        quint64 bits = random();
        double v;
        std::memcpy(&v, &bits, sizeof v);
        EXPECT_TRUE(sameBits(roundTrip(v), v)) << bits;
        // The shift leaves 53 random bits, scaled to [0, 1) and then to [-2000, 2000). These lie
        // within the one-word range but are mostly not whole millionths, so the packing must not
        // round them.
        const double small = std::ldexp(double(random() >> 11), -53) * 4000.0 - 2000.0;
        ASSERT_TRUE(sameBits(roundTrip(small), small)) << small;
    }
}

// n / 10^6 is what the number reader gives for a six-decimal text, so each
// such number takes one word.
TEST(KorxStore, SixDecimalNumbersTakeOneWord)
{
    std::mt19937 random(11);
    std::uniform_int_distribution<qint32> any(-2147000000, 2147000000);
    for (int i = 0; i < 2000000; ++i) {
        // The first 2001 rounds walk n from -1000 to 1000, zero included; the rest are random. The
        // bounds of 2147000000 keep n inside 32 bits and clear of the values near INT32_MIN that
        // serve as markers.
        const qint32 n = i < 2001 ? qint32(i - 1000) : any(random);
        const double v = double(n) / 1e6;
        size_t words = 0;
        ASSERT_TRUE(sameBits(roundTrip(v, &words), v)) << n;
        if (n != 0) {
            ASSERT_EQ(words, 1u) << n;
        }
    }
    // Counted in millionths, -0.0 would be the integer 0 and lose its sign, and 0.1234567 has a
    // seventh decimal. Both need the full 64 bits, and so three words.
    size_t words = 0;
    roundTrip(-0.0, &words);
    EXPECT_EQ(words, 3u);
    roundTrip(0.1234567, &words);
    EXPECT_EQ(words, 3u);
}

// The number a reader gives for a six-decimal text, as std::from_chars reads
// it.
double fromText(qint64 n)
{
    // Subtracting as unsigned gives the magnitude without the overflow that -n has for the lowest
    // qint64.
    const quint64 magnitude = n < 0 ? quint64(0) - quint64(n) : quint64(n);
    char text[40];
    // The sign is written apart because the whole part may be 0: n = -5 gives "-0.000005". The %06
    // keeps the leading zeros, without which that would read as -0.5.
    const int length = std::snprintf(text, sizeof text, "%s%llu.%06llu", n < 0 ? "-" : "",
                                     static_cast<unsigned long long>(magnitude / 1000000),
                                     static_cast<unsigned long long>(magnitude % 1000000));
    double v = 0.0;
    // from_chars takes the end of the text from the length, not from a terminator; a default errc
    // means that it parsed.
    EXPECT_EQ(std::from_chars(text, text + length, v).ec, std::errc()) << text;
    return v;
}

// Positions of a long take lie far from the origin (a walk of an hour at
// 1.2 m/s ends past 17 km): their six-decimal numbers take two words, up to
// |n| < 2^47, as do the few 32-bit ones whose word is a marker.
TEST(KorxStore, SixDecimalNumbersFarFromTheOriginTakeTwoWords)
{
    std::mt19937_64 random(13);
    const qint64 limit = (qint64(1) << 47) - 1;
    std::uniform_int_distribution<qint64> wide(-limit, limit);
    // The first two lie one step outside 32 bits, and limit is 2^47 - 1, the last count that takes
    // two words. INT32_MIN and INT32_MIN + 0x1FFFF fit in 32 bits, but their words are markers.
    std::vector<qint64> cases = {2147483648, -2147483649, 17280179614, -17280179614, limit, -limit,
                                 qint64(1) << 40, -(qint64(1) << 32), INT32_MIN, INT32_MIN + 0x1FFFF};
    for (int i = 0; i < 1000000; ++i)
        cases.push_back(wide(random));
    for (const qint64 n : cases) {
        const double v = fromText(n);
        size_t words = 0;
        ASSERT_TRUE(sameBits(roundTrip(v, &words), v)) << n;
        // The unsigned subtraction wraps for words less than kEscape, so one comparison tests both
        // ends of the marker range. The 32-bit check comes first because the narrowing cast keeps
        // n only within that range.
        const bool oneWord = n >= INT32_MIN && n <= INT32_MAX && (quint32(qint32(n)) - korx::kEscape) >= korx::kMarkers;
        ASSERT_EQ(words, oneWord ? 1u : 2u) << n;
    }
    size_t words = 0;
    // A word below the markers is a number again.
    roundTrip(fromText(INT32_MIN + 0x20000), &words);
    EXPECT_EQ(words, 1u);
    // limit + 1 is 2^47, the first count too large for two words, so the double is kept whole in
    // three.
    roundTrip(fromText(limit + 1), &words);
    EXPECT_EQ(words, 3u);
}

// Builds a pose from the seed alone, so a test can make the expected pose again instead of keeping
// a copy. Even seeds give 3 segments and odd seeds 4, so neighbouring records differ in size.
TavPose somePose(int seed)
{
    TavPose pose;
    pose.frameIndex = seed;
    pose.time = -5 - seed;
    // Needs more than 32 bits, so a time cut to one word would show.
    pose.absoluteTime = (qint64(1) << 40) + seed;
    pose.segments.resize(DvSize(3 + seed % 2));
    for (DvSize i = 0; i < pose.segments.size(); ++i) {
        pose.segments[i].orientation = DvQuaternion{0.5, -0.25, double(seed), 0.1};
        pose.segments[i].position.values[1] = 1.000001 * double(i);
        // Equal to zero but not +0: a packing that leaves out zero vectors by a plain == 0 test
        // would drop the sign.
        pose.segments[i].angularAcceleration.values[2] = -0.0;
    }
    TavLocation l;
    l.segment = 21;
    l.point = seed;
    pose.contacts.push_back(l);
    pose.fingersRight.resize(2);
    pose.fingersRight[1].position.values[0] = 1e-9;
    return pose;
}

// Compares by bits, and checks sizes with ASSERT before indexing so that a short array ends the
// comparison. That ASSERT returns from this function alone; the calling test goes on.
void expectSame(const TavPose& a, const TavPose& b)
{
    EXPECT_EQ(a.frameIndex, b.frameIndex);
    EXPECT_EQ(a.time, b.time);
    EXPECT_EQ(a.absoluteTime, b.absoluteTime);
    ASSERT_EQ(a.segments.size(), b.segments.size());
    for (DvSize i = 0; i < a.segments.size(); ++i) {
        const TavKinematicState& x = a.segments[i];
        const TavKinematicState& y = b.segments[i];
        EXPECT_TRUE(sameBits(x.orientation.w, y.orientation.w) && sameBits(x.orientation.x, y.orientation.x) &&
                    sameBits(x.orientation.y, y.orientation.y) && sameBits(x.orientation.z, y.orientation.z));
        for (int k = 0; k < 3; ++k) {
            EXPECT_TRUE(sameBits(x.position.values[k], y.position.values[k]));
            EXPECT_TRUE(sameBits(x.velocity.values[k], y.velocity.values[k]));
            EXPECT_TRUE(sameBits(x.acceleration.values[k], y.acceleration.values[k]));
            EXPECT_TRUE(sameBits(x.angularVelocity.values[k], y.angularVelocity.values[k]));
            EXPECT_TRUE(sameBits(x.angularAcceleration.values[k], y.angularAcceleration.values[k]));
        }
    }
    ASSERT_EQ(a.contacts.size(), b.contacts.size());
    for (DvSize i = 0; i < a.contacts.size(); ++i) {
        EXPECT_EQ(a.contacts[i].segment, b.contacts[i].segment);
        EXPECT_EQ(a.contacts[i].point, b.contacts[i].point);
    }
    EXPECT_EQ(a.fingersLeft.size(), b.fingersLeft.size());
    ASSERT_EQ(a.fingersRight.size(), b.fingersRight.size());
    for (DvSize i = 0; i < a.fingersRight.size(); ++i)
        for (int k = 0; k < 3; ++k)
            EXPECT_TRUE(sameBits(a.fingersRight[i].position.values[k], b.fingersRight[i].position.values[k]));
}

TEST(KorxStore, ListOfPoses)
{
    korx::FrameStore<TavPose> store;
    for (int i = 0; i < 5; ++i) {
        // Appends an empty record and fills it through the reference from last(), then appends the
        // next; the filled values must survive that.
        store.append(TavPose());
        TavPose& last = store.last();
        last = somePose(i);
    }
    EXPECT_EQ(store.size(), 5);
    store.removeLast();
    store.removeLast();
    // The last record is packed now; filling it rebuilds it.
    store.last().time = 99;
    store.append(somePose(7));
    // Follows the last append and comes before the first get. Five records less two plus one leave
    // 4.
    store.finish();
    ASSERT_EQ(store.size(), 4);
    TavPose out;
    for (int i = 0; i < 2; ++i) {
        store.get(i, out);
        expectSame(out, somePose(i));
    }
    // Record 2 was stored with time -7 and then changed to 99 through last(); its other fields
    // must have survived the rebuilding.
    TavPose expected = somePose(2);
    expected.time = 99;
    store.get(2, out);
    expectSame(out, expected);
    store.get(3, out);
    expectSame(out, somePose(7));

    // A take exchanges the record with what the caller held.
    TavPose held = somePose(5);
    // The swap works on the reference that take returns, so held receives record 1 and the store
    // keeps what held had: reading record 1 afterwards gives somePose(5).
    TavPose_swap(&held, &store.take(1));
    expectSame(held, somePose(1));
    store.get(1, out);
    expectSame(out, somePose(5));
    store.resize(1);
    EXPECT_EQ(store.size(), 1);
    store.clear();
    EXPECT_TRUE(store.isEmpty());
}

// Poses of any number of segments, each with any of its vectors holding
// something other than +0 (-0 included), come back to the bit.
TEST(KorxStore, PosesOfManySegmentsComeBackToTheBit)
{
    std::mt19937 random(17);
    // The choices mix packed lengths: 1.0 takes one word, -2147.5 two (-2147500000 is just past
    // INT32_MIN), and 3e9 three, as its 3 * 10^15 millionths exceed 2^47.
    const double choices[] = {0.0, -0.0, 1.0, -2147.5, 17280.179614, 0.1234567, 3e9};
    std::vector<TavPose> poses;
    korx::FrameStore<TavPose> store;
    for (int f = 0; f < 200; ++f) {
        TavPose pose;
        pose.frameIndex = f;
        pose.time = qint64(f) * 4 - 100;
        pose.absoluteTime = (qint64(1) << 42) + f;
        pose.segments.resize(DvSize(random() % 41));
        for (DvSize i = 0; i < pose.segments.size(); ++i) {
            TavKinematicState& state = pose.segments[i];
            DvVector3* const vectors[5] = {&state.position, &state.velocity, &state.acceleration,
                                           &state.angularVelocity, &state.angularAcceleration};
            state.orientation.y = choices[random() % 7];
            // Each vector is touched about one time in three, so segments differ in which of their
            // five vectors hold a value.
            for (DvVector3* v : vectors)
                if (random() % 3 == 0)
                    v->values[random() % 3] = choices[random() % 7];
        }
        pose.fingersLeft.resize(DvSize(random() % 2 == 0 ? 20 : 0));
        for (DvSize i = 0; i < pose.fingersLeft.size(); ++i)
            pose.fingersLeft[i].position.values[1] = choices[random() % 7];
        poses.push_back(pose);
        store.append(pose);
    }
    // The longest pose of its sizes: every number of it takes three words.
    TavPose longest;
    // 13 segments of 19 numbers make 741 words at three each, and the 40 finger poses of 7 numbers
    // another 840. A buffer sized for shorter numbers would be overrun here.
    longest.segments.resize(13);
    for (DvSize i = 0; i < longest.segments.size(); ++i) {
        TavKinematicState& state = longest.segments[i];
        DvVector3* const vectors[5] = {&state.position, &state.velocity, &state.acceleration,
                                       &state.angularVelocity, &state.angularAcceleration};
        state.orientation = DvQuaternion{0.1234567, -0.0, 3e9, 1.0 / 3.0};
        for (DvVector3* v : vectors)
            *v = DvVector3(0.1234567, -0.0, -1e300);
    }
    longest.fingersLeft.resize(20);
    longest.fingersRight.resize(20);
    for (TavSegmentPoseArray* hand : {&longest.fingersLeft, &longest.fingersRight})
        for (DvSize i = 0; i < hand->size(); ++i) {
            (*hand)[i].orientation = DvQuaternion{-0.0, 0.1234567, 3e9, 1e-300};
            (*hand)[i].position = DvVector3(-0.0, 0.1234567, 3e9);
        }
    longest.contacts.resize(4);
    poses.push_back(longest);
    store.append(longest);
    store.finish();
    TavPose out;
    for (int f = 0; f < 201; ++f) {
        store.get(f, out);
        expectSame(out, poses[size_t(f)]);
        // The size is asserted again because a failure inside expectSame does not stop this loop,
        // which indexes both arrays.
        ASSERT_EQ(out.fingersLeft.size(), poses[size_t(f)].fingersLeft.size());
        for (DvSize i = 0; i < out.fingersLeft.size(); ++i)
            EXPECT_TRUE(sameBits(out.fingersLeft[i].position.values[1], poses[size_t(f)].fingersLeft[i].position.values[1]));
    }
}

// The host reads every frame into one variable in turn: each record comes
// back as stored whatever the variable held before (other values of the
// same sizes, other sizes, arrays over memory that is not its own, which is
// left as it was), and a new record of the parse is empty whatever the one
// before it held.
TEST(KorxStore, RecordsComeBackIntoOneVariableInTurn)
{
    korx::FrameStore<TavPose> store;
    for (int i = 0; i < 6; ++i) {
        store.appendNew();
        TavPose& last = store.last();
        EXPECT_EQ(last.segments.size(), 0u);
        EXPECT_EQ(last.fingersRight.size(), 0u);
        EXPECT_EQ(last.contacts.size(), 0u);
        EXPECT_EQ(last.time, 0);
        // Record 4 stays as appendNew made it, and the odd records all hold somePose(1).
        if (i != 4)
            last = somePose(i % 2 == 0 ? i : 1);
    }
    store.finish();
    TavPose out;
    // From 0 to 2 the sizes stay and the values change; from 2 to 1 the segments grow from 3 to 4;
    // 1 and 3 are equal; 4 empties the variable, 5 fills it again, and 0 shrinks it to 3.
    for (int i : {0, 2, 1, 3, 4, 5, 0}) {
        store.get(i, out);
        expectSame(out, i == 4 ? TavPose() : somePose(i % 2 == 0 ? i : 1));
    }

    std::vector<TavKinematicState> foreign(3);
    for (TavKinematicState& f : foreign)
        f.orientation.x = 0.25;
    // Releases the array's own storage first, since the next lines overwrite the pointer to it.
    DvArray_destruct(&out.segments);
    out.segments.data = foreign.data();
    // Three elements are just what somePose(0) needs, so by size alone the store could write in
    // place. The flags of 0 must keep it from doing so.
    out.segments.count = foreign.size();
    out.segments.reserved = foreign.size();
    out.segments.flags = 0;
    store.get(0, out);
    expectSame(out, somePose(0));
    EXPECT_NE(out.segments.data, static_cast<void*>(foreign.data()));
    // somePose(0) has no orientation component of 0.25, so a write into this memory would show.
    for (const TavKinematicState& f : foreign)
        EXPECT_EQ(f.orientation.x, 0.25);

    korx::FrameStore<TavSensorKinematicsArray> sensors;
    for (int i = 0; i < 3; ++i) {
        sensors.appendNew();
        EXPECT_EQ(sensors.last().size(), 0u);
        sensors.last().resize(2);
        sensors.last()[1].position.values[2] = double(i) + 0.5;
    }
    sensors.finish();
    TavSensorKinematicsArray b(2);
    // The stored velocity is +0, so get must overwrite the 7.0 left here, even if zero vectors
    // take no room in the record.
    b[0].velocity.values[0] = 7.0;
    for (int i : {2, 0, 1}) {
        sensors.get(i, b);
        ASSERT_EQ(b.size(), 2u);
        EXPECT_TRUE(sameBits(b[1].position.values[2], double(i) + 0.5));
        EXPECT_TRUE(sameBits(b[0].velocity.values[0], 0.0));
    }
}

TEST(KorxStore, MatricesVectorsAndStates)
{
    korx::FrameStore<DvMatrix> matrices;
    matrices.append(DvMatrix(0, 3));
    matrices.append(DvMatrix());
    const double values[] = {1.5, -0.000001, 2.0, 3.0, 1e-30, -0.0};
    matrices.append(DvMatrix(2, 3, 0, values));
    matrices.finish();
    DvMatrix m;
    matrices.get(0, m);
    EXPECT_EQ(m.rows, 0u);
    EXPECT_EQ(m.data, nullptr);
    matrices.get(2, m);
    ASSERT_EQ(m.rows, 2u);
    ASSERT_EQ(m.cols, 3u);
    // Goes through the stride, as rows need not be adjacent in memory: i = 4 is row 1, column 1,
    // at data[stride + 1].
    for (int i = 0; i < 6; ++i)
        EXPECT_TRUE(sameBits(m.data[(i / 3) * m.stride + i % 3], values[i]));

    korx::FrameStore<DvVector> vectors;
    vectors.append(DvVector(3, values));
    vectors.append(DvVector());
    vectors.finish();
    DvVector v;
    vectors.get(0, v);
    ASSERT_EQ(v.size, 3u);
    EXPECT_TRUE(sameBits(v.data[1], values[1]));
    // v still holds three numbers from the read before, and an empty record must bring its size
    // back to 0.
    vectors.get(1, v);
    EXPECT_EQ(v.size, 0u);

    korx::FrameStore<TavKinematicState> states;
    TavKinematicState s;
    s.velocity.values[2] = 0.123456;
    states.append(s);
    states.append(TavKinematicState());
    states.finish();
    TavKinematicState out;
    states.get(0, out);
    EXPECT_TRUE(sameBits(out.velocity.values[2], 0.123456));
    // The orientation was not set, so the default w of 1 must come back, not 0.
    EXPECT_EQ(out.orientation.w, 1.0);
    // The vector's data pointer must refer to the values inside out itself; one copied from
    // another state would point into that object.
    EXPECT_EQ(out.velocity.data, out.velocity.values);

    korx::FrameStore<TavSensorKinematicsArray> sensors;
    TavSensorKinematicsArray a(2);
    a[1].magneticField.values[0] = -3.25;
    a[0].orientation.z = 0.7;
    sensors.append(a);
    sensors.finish();
    TavSensorKinematicsArray b;
    sensors.get(0, b);
    ASSERT_EQ(b.size(), 2u);
    EXPECT_TRUE(sameBits(b[1].magneticField.values[0], -3.25));
    EXPECT_TRUE(sameBits(b[0].orientation.z, 0.7));
    EXPECT_EQ(b[0].orientation.w, 1.0);
}

} // namespace
