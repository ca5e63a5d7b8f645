// The kit's objects without files: time and time modes, curve keys, the
// unroll filter, the node tree, property curves, the writer registry and the
// set-up functions with their printed lines.
#include "fbxkit/fbxkit.h"
#include "fbxkit/fbxsdk_common.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <climits>
#include <cmath>
#include <stdexcept>

using namespace fbxkit;

// ---------------------------------------------------------------------------
// Time

TEST(FbxKitTime, MillisecondsConvertExactlyToFileTime)
{
    // Both signs, zero and spans up to five years. The last pair reaches about 7.28e18 file units,
    // still inside the 64-bit range near 9.22e18, so the expected products below cannot overflow.
    const long long table[] = {0, 1, -1, 999, 1000, -1000, 60000, 3600000, 86400000, -86400000,
                               86400000LL * 365 * 5, -86400000LL * 365 * 5};
    for (long long ms : table) {
        FbxTime t;
        t.SetMilliSeconds(ms);
        EXPECT_EQ(t.Get(), ms * 141120) << ms;
        EXPECT_EQ(t.GetFileTime(), ms * 46186158) << ms;
        // the exporter sets raw counts of 141120 per millisecond directly
        EXPECT_EQ(FbxTime(ms * 141120).GetFileTime(), ms * 46186158) << ms;
    }
}

// One count is 7697693/23520 file units, which is 46186158/141120 with the common factor 6 taken
// out. Only multiples of 23520 counts are therefore sure to convert exactly, and the rows cover
// the rounding and the two ends of the range.
TEST(FbxKitTime, FileTimeRoundsHalfAwayFromZeroAndSaturates)
{
    // The row for 11760 gives 7697693/2 = 3848846.5, which goes up to 3848847, and its negative
    // goes down to -3848847. LLONG_MAX / 328 stays in range because a count is worth a little less
    // than 328 units, while LLONG_MAX / 327 passes the limit because it is worth a little more
    // than 327.
    const struct {
        long long count, file;
    } table[] = {
        {1, 327},                   // 327.28...
        {-1, -327},
        {11760, 3848847},           // half a file unit above 3848846: away from zero
        {-11760, -3848847},
        {23520, 7697693},           // 1/6000 s: exact
        {4708704, 1541078139},      // one NTSC frame, 1541078138.6 file units
        {LLONG_MAX, LLONG_MAX},
        {LLONG_MIN, LLONG_MIN},
        {LLONG_MAX / 328, (long long)(((__int128)(LLONG_MAX / 328) * 7697693 + 11760) / 23520)},
        {LLONG_MAX / 327, LLONG_MAX},  // beyond the file range: saturated
    };
    for (const auto& row : table)
        EXPECT_EQ(FbxTime::ToFileTime(row.count), row.file) << row.count;
}

// Compares the conversion with a plain 128-bit calculation, at the counts where 64-bit arithmetic
// is most likely to go wrong and at a wide spread of sizes.
TEST(FbxKitTime, FileTimeAgreesWithAWideReferenceEverywhere)
{
    auto reference = [](long long count) {
        // A 63-bit count times a 23-bit factor needs about 86 bits, so the product cannot overflow
        // here.
        const __int128 num = (__int128)count * 7697693;
        __int128 q = num / 23520;
        const __int128 r = num % 23520;
        // Division truncates toward zero and the remainder takes the sign of num, so its size is
        // compared with half the divisor. A tie also moves the quotient one step away from zero:
        // count 11760 leaves 3848846 and remainder 11760, giving 3848847.
        if (2 * (r < 0 ? -r : r) >= 23520)
            q += num < 0 ? -1 : 1;
        if (q > LLONG_MAX)
            return LLONG_MAX;
        if (q < LLONG_MIN)
            return LLONG_MIN;
        return (long long)q;
    };
    std::vector<long long> counts;
    // 1198199517291 is about where count * 7697693 reaches the 64-bit limit, and the two quotients
    // of LLONG_MAX lie on either side of the point where the result itself saturates. Three counts
    // each way, in both signs, catch a bound that is off by one.
    for (long long edge : {1198000000000LL, 1198199517291LL, LLONG_MAX / 327, LLONG_MAX / 328})
        for (long long d = -3; d <= 3; ++d) {
            counts.push_back(edge + d);
            counts.push_back(-edge - d);
        }
    // The seed is fixed, so each run tests the same counts and a failure can be repeated.
    unsigned long long x = 88172645463325252ULL;  // xorshift
    for (int i = 0; i < 100000; ++i) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        // The shift of 0 to 39 bits varies the size of the counts. Negated values come from odd i,
        // whose shift is at least 1, so the value before the sign is never negative and negating
        // it cannot overflow.
        counts.push_back((long long)(x >> (i % 40)) * ((i & 1) ? -1 : 1));
    }
    // ASSERT ends the test at the first mismatch, so a broken conversion does not print a hundred
    // thousand lines.
    for (long long c : counts)
        ASSERT_EQ(FbxTime::ToFileTime(c), reference(c)) << c;
}

// A rate of 240 has no mode of its own, so it goes through eCustom with the rate held globally. An
// hour given as hours and as 864000 frames must land on the same count, with no drift from adding
// up rounded frames.
TEST(FbxKitTime, OneHourAt240HzInTheCustomMode)
{
    FbxTime::SetGlobalTimeMode(FbxTime::eCustom, 240.0);
    EXPECT_DOUBLE_EQ(FbxTime::GetFrameRate(FbxTime::eCustom), 240.0);
    FbxTime hour, frames, next;
    hour.SetTime(1, 0, 0, 0, 0, FbxTime::eCustom);
    frames.SetTime(0, 0, 0, 240 * 3600, 0, FbxTime::eCustom);
    next.SetTime(0, 0, 0, 240 * 3600 + 1, 0, FbxTime::eCustom);
    EXPECT_EQ(hour, frames);
    EXPECT_EQ(hour.Get(), 3600LL * 141120000);
    EXPECT_EQ(hour.GetFileTime(), 3600LL * 46186158000LL);
    // One frame is 141120000 / 240 = 588000 counts and 46186158000 / 240 = 192442325 file units,
    // both whole numbers, so the difference is exact.
    EXPECT_EQ(next.GetFileTime() - hour.GetFileTime(), 46186158000LL / 240);
    EXPECT_DOUBLE_EQ(hour.GetSecondDouble(), 3600.0);
    // The global mode outlives the test, so it is put back for tests that rely on the default
    // mode.
    FbxTime::SetGlobalTimeMode(FbxTime::eFrames30);
}

// Negative fields must mirror the positive ones. One frame of 60 fps is 141120000 / 60 = 2352000
// counts, or 769769300 file units, and minus one frame is the same with the sign turned.
TEST(FbxKitTime, NegativeTimes)
{
    FbxTime t;
    t.SetTime(0, 0, -1, 0, 0, FbxTime::eFrames60);
    EXPECT_EQ(t.Get(), -141120000);
    EXPECT_EQ(t.GetFileTime(), -46186158000LL);
    t.SetTime(0, 0, 0, -1, 0, FbxTime::eFrames60);
    EXPECT_EQ(t.Get(), -2352000);
    EXPECT_EQ(t.GetFileTime(), -769769300);
    t.SetMilliSeconds(-86400000);
    EXPECT_EQ(t.GetMilliSeconds(), -86400000);
    t.SetSecondDouble(-0.5);
    EXPECT_EQ(t.Get(), -70560000);
}

// Ties each mode to its number, its rate and its frame length, which is 141120000 / rate. For the
// NTSC rate that is 141120000 * 1001 / 30000 = 4708704, a whole number, so even the fractional
// rates have exact frames.
TEST(FbxKitTime, StandardModesNumbersRatesAndFrameLengths)
{
    const struct {
        FbxTime::EMode mode;
        int number;
        double rate;
        long long frameUnits;
        // Two modes can share a rate, so the way back is not always the mode started from: both
        // drop-frame modes come back as the mode without drop.
        FbxTime::EMode fromRate;  // what ConvertFrameRateToTimeMode gives for the rate
    } table[] = {
        {FbxTime::eFrames120, 1, 120, 1176000, FbxTime::eFrames120},
        {FbxTime::eFrames100, 2, 100, 1411200, FbxTime::eFrames100},
        {FbxTime::eFrames60, 3, 60, 2352000, FbxTime::eFrames60},
        {FbxTime::eFrames50, 4, 50, 2822400, FbxTime::eFrames50},
        {FbxTime::eFrames48, 5, 48, 2940000, FbxTime::eFrames48},
        {FbxTime::eFrames30, 6, 30, 4704000, FbxTime::eFrames30},
        {FbxTime::eFrames30Drop, 7, 30, 4704000, FbxTime::eFrames30},
        {FbxTime::eNTSCDropFrame, 8, 30000.0 / 1001, 4708704, FbxTime::eNTSCFullFrame},
        {FbxTime::eNTSCFullFrame, 9, 30000.0 / 1001, 4708704, FbxTime::eNTSCFullFrame},
        {FbxTime::ePAL, 10, 25, 5644800, FbxTime::ePAL},
        {FbxTime::eFrames24, 11, 24, 5880000, FbxTime::eFrames24},
        {FbxTime::eFrames1000, 12, 1000, 141120, FbxTime::eFrames1000},
        {FbxTime::eFilmFullFrame, 13, 24000.0 / 1001, 5885880, FbxTime::eFilmFullFrame},
        {FbxTime::eFrames96, 15, 96, 1470000, FbxTime::eFrames96},
        {FbxTime::eFrames72, 16, 72, 1960000, FbxTime::eFrames72},
        {FbxTime::eFrames59dot94, 17, 60000.0 / 1001, 2354352, FbxTime::eFrames59dot94},
        {FbxTime::eFrames119dot88, 18, 120000.0 / 1001, 1177176, FbxTime::eFrames119dot88},
    };
    for (const auto& row : table) {
        EXPECT_EQ(int(row.mode), row.number);
        EXPECT_DOUBLE_EQ(FbxTime::GetFrameRate(row.mode), row.rate) << row.number;
        FbxTime one;
        one.SetTime(0, 0, 0, 1, 0, row.mode);
        EXPECT_EQ(one.Get(), row.frameUnits) << row.number;
        EXPECT_EQ(FbxTime::ConvertFrameRateToTimeMode(row.rate, 1e-8), row.fromRate) << row.number;
    }
    // 14 is the gap in the table: the custom mode has no fixed rate to list there.
    EXPECT_EQ(int(FbxTime::eCustom), 14);
    // A rate that matches no listed mode gives eDefaultMode rather than the nearest mode or
    // eCustom, so a caller has to handle that answer itself.
    EXPECT_EQ(FbxTime::ConvertFrameRateToTimeMode(12.5, 1e-8), FbxTime::eDefaultMode);
    EXPECT_EQ(FbxTime::ConvertFrameRateToTimeMode(240.0, 1e-8), FbxTime::eDefaultMode);
    EXPECT_EQ(FbxTime::ConvertFrameRateToTimeMode(59.94, 1e-8), FbxTime::eDefaultMode);  // 59.94006 is the mode
    // The second argument is the tolerance: 1e-6 away from 60 is too far for 1e-8, while 1e-9 away
    // still counts as 60.
    EXPECT_EQ(FbxTime::ConvertFrameRateToTimeMode(60.0 + 1e-6, 1e-8), FbxTime::eDefaultMode);
    EXPECT_EQ(FbxTime::ConvertFrameRateToTimeMode(60.0 + 1e-9, 1e-8), FbxTime::eFrames60);
}

// SetTime without a mode reads the global mode at the time of the call, so the same frame number
// means a different time after the mode changes.
TEST(FbxKitTime, DefaultModeFollowsTheGlobalMode)
{
    FbxTime::SetGlobalTimeMode(FbxTime::ePAL);
    EXPECT_EQ(FbxTime::GetGlobalTimeMode(), FbxTime::ePAL);
    FbxTime t;
    t.SetTime(0, 0, 1, 5);  // one second and five frames of 25 fps
    EXPECT_EQ(t.Get(), 141120000 + 5 * 5644800);
    // A frame at 12.5 fps is 141120000 / 12.5 = 11289600 counts, so three frames are 33868800.
    FbxTime::SetGlobalTimeMode(FbxTime::eCustom, 12.5);
    t.SetTime(0, 0, 0, 3);
    EXPECT_EQ(t.Get(), 3 * 11289600);
    // The fifth argument counts fields, two to a frame, so one field here is 5644800 counts.
    t.SetTime(0, 0, 0, 0, 1);  // one field: half a frame
    EXPECT_EQ(t.Get(), 11289600 / 2);
    // Puts the shared global mode back to 30 fps, as the tests that change it do at their end.
    FbxTime::SetGlobalTimeMode(FbxTime::eFrames30);
}

// ---------------------------------------------------------------------------
// Curves

namespace {
// A manager with one scene, one layer and one node for a single test. Members are initialised in
// the order they are declared, so the manager must stay first and the scene before the layer. The
// node is made from the manager and is not added to the scene's tree.
struct Fixture {
    FbxManager* manager = FbxManager::Create();
    FbxScene* scene = FbxScene::Create(manager, "s");
    FbxAnimLayer* layer = FbxAnimLayer::Create(scene, "layer");
    FbxNode* node = FbxNode::Create(manager, "n");
    ~Fixture() { manager->Destroy(); }
    // Makes the curve on the first call for a channel and gives the same one back on later calls,
    // because creation is asked for each time. A test can therefore call it again instead of
    // keeping the pointer.
    FbxAnimCurve* curve(const char* channel = "X")
    {
        return node->LclRotation.GetCurve(layer, "Lcl Rotation", channel, true);
    }
};

// Keys the X curve with one value per frame of 60 fps, starting at time 0. The value goes to the
// index KeyAdd returns, since a new key's place depends on the keys already there.
FbxAnimCurve* keyed(Fixture& f, std::initializer_list<float> values)
{
    FbxAnimCurve* c = f.curve();
    int k = 0;
    for (float v : values) {
        const int i = c->KeyAdd(FbxTime(k++ * 2352000LL));
        c->KeySetValue(i, v);
    }
    return c;
}

// Copies the key values in index order, which is time order, so that a whole curve can be compared
// in one expectation.
std::vector<float> values(const FbxAnimCurve* c)
{
    std::vector<float> out;
    for (int i = 0; i < c->KeyGetCount(); ++i)
        out.push_back(c->KeyGetValue(i));
    return out;
}
}  // namespace

// Keys stay sorted by time with one key per time, so indices shift as keys go in. Adding 100, 300,
// 100 again, 200 and -50 leaves four keys at -50, 100, 200 and 300.
TEST(FbxKitCurve, KeyAddAtAnExistingTimeReplacesThatKey)
{
    Fixture f;
    FbxAnimCurve* c = f.curve();
    c->KeyModifyBegin();
    EXPECT_EQ(c->KeyAdd(FbxTime(100)), 0);
    c->KeySetValue(0, 1.0f);
    c->KeySetInterpolation(0, FbxAnimCurveDef::eInterpolationLinear);
    EXPECT_EQ(c->KeyAdd(FbxTime(300)), 1);
    c->KeySetValue(1, 3.0f);
    // Starts at -1 so that the check for 0 proves KeyAdd wrote the index.
    int last = -1;
    EXPECT_EQ(c->KeyAdd(FbxTime(100), &last), 0);  // same time: same key
    EXPECT_EQ(last, 0);
    c->KeySetValue(0, 5.0f);
    EXPECT_EQ(c->KeyAdd(FbxTime(200)), 1);  // between: inserted in order
    c->KeySetValue(1, 2.0f);
    // This key goes in front and moves the others up by one. It is given no value, which is why
    // the expected list starts with 0.
    EXPECT_EQ(c->KeyAdd(FbxTime(-50)), 0);
    c->KeyModifyEnd();
    ASSERT_EQ(c->KeyGetCount(), 4);
    EXPECT_EQ(values(c), (std::vector<float>{0.0f, 5.0f, 2.0f, 3.0f}));
    const long long times[] = {-50, 100, 200, 300};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(c->KeyGetTime(i).Get(), times[i]);
    EXPECT_EQ(c->KeyGetInterpolation(1), FbxAnimCurveDef::eInterpolationLinear);  // kept
    EXPECT_EQ(c->KeyGetInterpolation(2), FbxAnimCurveDef::eInterpolationCubic);   // a new key's default
    // The largest valid index is 3 by now. Neither call may add a key.
    c->KeySetValue(9, 1.0f);  // out of range: ignored
    c->KeySetValue(-1, 1.0f);
    EXPECT_EQ(c->KeyGetCount(), 4);
}

// KeyAppend keys as KeyAdd, KeySetValue and KeySetInterpolation do: two
// curves of one take keyed the same steps, one each way (KeyAppend left to
// the three calls where it declines), hold the same keys, and each key has
// the interpolation it was given (an unknown kind leaves the new key cubic).
TEST(FbxKitCurve, KeyAppendHeldTakesARunOfTheSharedTimesOrNothing)
{
    using I = FbxAnimCurveDef::EInterpolationType;
    // The value 7 stands for a kind outside the three named ones.
    const I C = FbxAnimCurveDef::eInterpolationConstant, L = FbxAnimCurveDef::eInterpolationLinear,
            unknown = static_cast<I>(0x7);
    struct Row {
        const char* name;
        std::vector<long long> times;  // after the follower's first key at 0
        I kind;
        bool appends;
    };
    // The lead holds the times 0, 10, ..., 90.
    const std::vector<Row> rows = {
        {"the next held times", {10, 20, 30, 40}, L, true},
        {"all of them", {10, 20, 30, 40, 50, 60, 70, 80, 90}, C, true},
        {"one time not held", {10, 25, 30}, L, false},
        {"beyond the held times", {10, 20, 30, 40, 50, 60, 70, 80, 90, 100}, L, false},
        {"not the next one", {20, 30}, L, false},
        {"an unknown interpolation", {10, 20}, unknown, false},
    };
    // Each row gets a fresh fixture, so the lead and the follower start without keys or shared
    // times from the row before.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Fixture f;
        FbxAnimCurve* lead = f.curve("X");
        FbxAnimCurve* follower = f.curve("Y");
        ASSERT_GE(lead->KeyAdd(FbxTime(0)), 0);
        for (long long t = 10; t < 100; t += 10)
            ASSERT_TRUE(lead->KeyAppend(FbxTime(t), 1.0f, L));
        // The follower needs its own first key before a run can follow it. Its value -1 differs
        // from every value in the runs, so an overwrite of that key would show.
        const int first = follower->KeyAdd(FbxTime(0));
        follower->KeySetValue(first, -1.0f);
        follower->KeySetInterpolation(first, L);
        std::vector<FbxTime> times;
        std::vector<float> v;
        for (long long t : row.times) {
            times.push_back(FbxTime(t));
            // Quarters of these small whole numbers are exact in float, so the values can be
            // compared with == later.
            v.push_back(float(t) / 4.0f);
        }
        // The run is taken whole or declined whole. In the row 10, 25, 30 the first time is held,
        // yet nothing may be added, and in the row ending at 100 the nine held times do not get in
        // either.
        EXPECT_EQ(follower->KeyAppendHeld(times.data(), v.data(), times.size(), row.kind), row.appends);
        if (!row.appends) {
            EXPECT_EQ(follower->KeyGetCount(), 1);
            continue;
        }
        ASSERT_EQ(follower->KeyGetCount(), int(1 + times.size()));
        // Equal addresses prove that both curves read one array of times and that the follower did
        // not make a copy. The longest run shares all ten times; the shorter one uses only the
        // first five.
        EXPECT_EQ(follower->keyTimes().data(), lead->keyTimes().data());
        EXPECT_EQ(follower->KeyGetValue(0), -1.0f);
        EXPECT_EQ(follower->KeyGetInterpolation(0), L);
        for (size_t k = 0; k < times.size(); ++k) {
            EXPECT_EQ(follower->KeyGetTime(int(k + 1)).Get(), row.times[k]) << k;
            EXPECT_EQ(follower->KeyGetValue(int(k + 1)), float(row.times[k]) / 4.0f) << k;
            EXPECT_EQ(follower->KeyGetInterpolation(int(k + 1)), row.kind) << k;
        }
        // One run of the first key's kind, and one more where the kind changes.
        EXPECT_EQ(follower->keyInterpolationRuns().size(), row.kind == L ? 1u : 2u);
    }
}

// Runs one list of steps through two curves and a plain model: "three" takes KeyAdd with the two
// setters each time, and "one" tries KeyAppend first. Values, times, kinds and interpolation runs
// must then agree.
TEST(FbxKitCurve, KeyAppendKeysAsTheThreeCallsDo)
{
    using I = FbxAnimCurveDef::EInterpolationType;
    const I C = FbxAnimCurveDef::eInterpolationConstant, L = FbxAnimCurveDef::eInterpolationLinear,
            K = FbxAnimCurveDef::eInterpolationCubic, unknown = static_cast<I>(0x7);
    struct Step {
        long long time;
        I kind;
        bool appends;  // a key after the last one
    };
    // KeyAppend must decline four steps: the first, because the curve has no key yet, the unknown
    // kind at 80, the second 100, which equals the last time, and 95, which lies before it. The
    // steps after 95 check that appending still works once a key has been inserted in the middle.
    const Step steps[] = {
        {0, L, false},  {10, L, true},  {20, C, true},  {30, C, true},  {40, L, true},  {50, K, true},
        {60, K, true},  {70, L, true},  {80, unknown, false}, {90, K, true}, {100, C, true}, {100, L, false},
        {95, L, false}, {110, L, true}, {120, C, true}, {130, L, true},
    };
    Fixture f;
    FbxAnimCurve* three = f.curve("X");
    FbxAnimCurve* one = f.curve("Y");
    std::vector<std::pair<long long, I>> expected;
    float value = 1.0f;
    for (const Step& st : steps) {
        SCOPED_TRACE(st.time);
        const int i = three->KeyAdd(FbxTime(st.time));
        three->KeySetValue(i, value);
        three->KeySetInterpolation(i, st.kind);
        const bool appended = one->KeyAppend(FbxTime(st.time), value, st.kind);
        EXPECT_EQ(appended, st.appends);
        // A declined append must leave the curve as it was, since the fallback now keys the same
        // step from the start.
        if (!appended) {
            const int j = one->KeyAdd(FbxTime(st.time));
            one->KeySetValue(j, value);
            one->KeySetInterpolation(j, st.kind);
        }
        // A new value for each step shows which write won: the key at 100 first gets 11 and then
        // 12.
        value += 1.0f;
        // The model records an unknown kind as cubic, the default of a new key that the setter
        // leaves alone.
        const I kind = st.kind == unknown ? K : st.kind;
        // The model stays sorted by time and the comparison looks at times alone, so the kind in
        // the searched pair has no effect. An equal time replaces the kind, as in the step that
        // turns 100 from constant to linear.
        auto at = std::lower_bound(expected.begin(), expected.end(), std::make_pair(st.time, I(0)),
                                   [](const auto& a, const auto& b) { return a.first < b.first; });
        if (at != expected.end() && at->first == st.time)
            at->second = kind;
        else
            expected.insert(at, {st.time, kind});
    }
    ASSERT_EQ(one->KeyGetCount(), int(expected.size()));
    ASSERT_EQ(three->KeyGetCount(), int(expected.size()));
    EXPECT_EQ(values(one), values(three));
    for (int i = 0; i < one->KeyGetCount(); ++i) {
        EXPECT_EQ(one->KeyGetTime(i).Get(), expected[size_t(i)].first) << i;
        EXPECT_EQ(three->KeyGetTime(i).Get(), expected[size_t(i)].first) << i;
        EXPECT_EQ(one->KeyGetInterpolation(i), expected[size_t(i)].second) << i;
        EXPECT_EQ(three->KeyGetInterpolation(i), expected[size_t(i)].second) << i;
    }
    // Kinds read key by key could agree while the runs behind them were split differently, so the
    // start and the kind of each run are compared as well.
    const auto& a = one->keyInterpolationRuns();
    const auto& b = three->keyInterpolationRuns();
    ASSERT_EQ(a.size(), b.size());
    for (size_t r = 0; r < a.size(); ++r) {
        EXPECT_EQ(a[r].first, b[r].first) << r;
        EXPECT_EQ(a[r].kind, b[r].kind) << r;
    }
    // A curve without keys takes its first through KeyAdd.
    EXPECT_FALSE(f.curve("Z")->KeyAppend(FbxTime(0), 1.0f, L));
    EXPECT_EQ(f.curve("Z")->KeyGetCount(), 0);
}

// The size given is a hint about capacity and not a key count: a size below the five keys, zero or
// a negative one must not drop or change any key.
TEST(FbxKitCurve, ResizeKeyBufferOnlyReserves)
{
    Fixture f;
    FbxAnimCurve* c = keyed(f, {1, 2, 3, 4, 5});
    for (int size : {100, 2, 0, -3, 5}) {
        c->ResizeKeyBuffer(size);
        EXPECT_EQ(values(c), (std::vector<float>{1, 2, 3, 4, 5})) << size;
    }
    c->ResizeKeyBuffer(1000);
    // The buffer's address is kept while 995 more keys go in, each after the last one. A
    // reallocation would normally move the buffer and show up here.
    const float* before = c->keyValues().data();
    for (int k = 5; k < 1000; ++k)
        c->KeySetValue(c->KeyAdd(FbxTime(k * 2352000LL)), float(k));
    EXPECT_EQ(c->keyValues().data(), before);  // the reservation held
    EXPECT_EQ(c->KeyGetCount(), 1000);
}

// A key more than half a turn from the one before is moved by whole turns to the nearest equal
// angle. The comparison is with the key as already unrolled: in 0, 350, 700 the second becomes
// -10, and 700 is then 710 away from it and moves two turns to -20.
TEST(FbxKitCurve, UnrollRemovesFullTurnJumps)
{
    const struct {
        std::vector<float> in, out;
    } table[] = {
        {{170, -170}, {170, 190}},
        {{-170, 170}, {-170, -190}},
        {{170, -170, 170, -170}, {170, 190, 170, 190}},
        {{0, 350, 700}, {0, -10, -20}},
        {{0, 720}, {0, 0}},
        {{10, 20, 30}, {10, 20, 30}},
        {{0, 180}, {0, 180}},         // half a turn: either way, not moved
        {{0, 180.2f}, {0, 180.2f}},   // within the quality tolerance
        {{0, 180.5f}, {0, -179.5f}},
        {{90, -90, 90}, {90, -90, 90}},
        {{}, {}},
        {{45}, {45}},
    };
    for (const auto& row : table) {
        Fixture f;
        FbxAnimCurve* c = f.curve();
        // The index serves as the time, so the keys are one count apart and in the order of the
        // row.
        for (size_t i = 0; i < row.in.size(); ++i)
            c->KeySetValue(c->KeyAdd(FbxTime((long long)i)), row.in[i]);
        FbxAnimCurveFilterUnroll filter;
        filter.Reset();
        filter.SetTestForPath(false);
        filter.SetQualityTolerance(0.25);
        // The array holds three channels, and null entries are skipped without making Apply fail.
        // An empty curve and a curve with one key also succeed and stay as they are.
        FbxAnimCurve* curves[3] = {c, nullptr, nullptr};
        EXPECT_TRUE(filter.Apply(curves, 3));
        EXPECT_EQ(values(c), row.out) << ::testing::PrintToString(row.in);
    }
}

// Uses the filter as constructed and a null channel between two curves, so Z must still be
// filtered after the gap. The steps of 13 degrees are far below half a turn, which is what makes
// the turn recoverable from the wrapped keys.
TEST(FbxKitCurve, UnrollRestoresAContinuousTurn)
{
    Fixture f;
    FbxAnimCurve* x = f.curve("X");
    FbxAnimCurve* z = f.curve("Z");
    for (int k = 0; k <= 100; ++k) {
        const double angle = -20.0 + 13.0 * k;  // turns almost four times
        // remainder brings the angle into [-180, 180]. The first angle, -20, is already in that
        // range, so the unrolled curve starts on the right turn and can be compared with the
        // unwrapped angle.
        const double wrapped = std::remainder(angle, 360.0);
        x->KeySetValue(x->KeyAdd(FbxTime(k)), float(wrapped));
        z->KeySetValue(z->KeyAdd(FbxTime(k)), float(-wrapped));
    }
    FbxAnimCurve* curves[3] = {x, nullptr, z};
    FbxAnimCurveFilterUnroll filter;
    EXPECT_TRUE(filter.Apply(curves, 3));
    for (int k = 0; k <= 100; ++k) {
        EXPECT_NEAR(x->KeyGetValue(k), -20.0 + 13.0 * k, 1e-3) << k;
        EXPECT_NEAR(z->KeyGetValue(k), 20.0 - 13.0 * k, 1e-3) << k;
    }
    // A missing array is refused, unlike a null entry within one.
    EXPECT_FALSE(filter.Apply(nullptr, 3));
}

TEST(FbxKitCurve, UnrollRestoresALongTakeOfTurnsAndPauses)
{
    // A joint that rests, turns one way several times, rests turned, turns
    // back past where it started and rests again, keyed wrapped into
    // [-180, 180]: the unroll gives back the angle it turned through. Every
    // angle is a whole number of degrees, so the wrapped and the restored
    // keys are exact.
    const struct {
        int keys;
        // No step may pass half a turn, or the direction would be lost. The single 170 is the
        // tightest case: it goes from -2800 to -2630, which wrap to 80 and -110, a jump of -190
        // that the filter has to turn back into +170.
        int step;  // degrees per key
    } phases[] = {{100, 0}, {300, 7}, {37, 0}, {500, -11}, {23, 0}, {250, 3}, {90, 0}, {1, 170}, {64, 0}};
    // The start lies within [-180, 180], so wrapping leaves the first key alone and it fixes the
    // turn for all later keys.
    std::vector<double> angles{-150.0};
    for (const auto& phase : phases)
        for (int k = 0; k < phase.keys; ++k)
            angles.push_back(angles.back() + phase.step);
    Fixture f;
    FbxAnimCurve* c = f.curve();
    for (size_t k = 0; k < angles.size(); ++k)
        c->KeySetValue(c->KeyAdd(FbxTime((long long)k)), float(std::remainder(angles[k], 360.0)));
    FbxAnimCurveFilterUnroll filter;
    filter.SetTestForPath(false);
    filter.SetQualityTolerance(0.25);
    EXPECT_TRUE(filter.Apply(*c));
    ASSERT_EQ(c->KeyGetCount(), int(angles.size()));
    for (size_t k = 0; k < angles.size(); ++k)
        ASSERT_EQ(c->KeyGetValue(int(k)), float(angles[k])) << k;
}

// ---------------------------------------------------------------------------
// Nodes and properties

TEST(FbxKitNode, TreeFindAndAttributes)
{
    Fixture f;
    FbxNode* root = f.scene->GetRootNode();
    FbxNode* a = FbxNode::Create(f.manager, "A");
    FbxNode* b = FbxNode::Create(f.manager, "B");
    FbxNode* c = FbxNode::Create(f.manager, "C");
    FbxNode* loose = FbxNode::Create(f.manager, "Loose");
    // Builds root, A, B, C as one chain while "Loose" stays outside it. The refused calls that
    // follow must leave this chain unchanged, because the later lookups and counts depend on it.
    EXPECT_TRUE(root->AddChild(a));
    EXPECT_TRUE(a->AddChild(b));
    EXPECT_TRUE(b->AddChild(c));
    EXPECT_FALSE(c->AddChild(a));  // would make a cycle
    EXPECT_FALSE(c->AddChild(c));
    EXPECT_FALSE(c->AddChild(nullptr));
    EXPECT_EQ(f.scene->FindNodeByName("C"), c);
    EXPECT_EQ(f.scene->FindNodeByName("Loose"), nullptr);  // not in the scene
    EXPECT_EQ(f.scene->FindNodeByName("RootNode"), nullptr);
    EXPECT_EQ(f.scene->FindNodeByName(nullptr), nullptr);
    // the first of two nodes of one name, depth first; renaming is seen
    FbxNode* twinDeep = FbxNode::Create(f.manager, "Twin");
    FbxNode* twinTop = FbxNode::Create(f.manager, "Twin");
    // This twin sits under A and B and the other directly under the root, after A. Depth first,
    // the deeper one is met first, so it wins although it is further down.
    b->AddChild(twinDeep);
    root->AddChild(twinTop);
    EXPECT_EQ(f.scene->FindNodeByName("Twin"), twinDeep);
    twinDeep->SetName("Renamed");
    EXPECT_EQ(f.scene->FindNodeByName("Twin"), twinTop);
    EXPECT_EQ(f.scene->FindNodeByName("Renamed"), twinDeep);
    // A node has one parent, so AddChild takes it away from the old one. The root then holds A,
    // the second twin and C.
    EXPECT_TRUE(root->AddChild(c));  // moved from B
    EXPECT_EQ(b->GetChildCount(), 1);  // only the twin is left
    EXPECT_EQ(c->GetParent(), root);
    EXPECT_EQ(root->GetChildCount(), 3);
    EXPECT_EQ(f.scene->FindNodeByName("C"), c);
    // Adding a child works outside the scene too, but the search starts from the scene's root and
    // does not reach this branch.
    EXPECT_TRUE(loose->AddChild(FbxNode::Create(f.manager, "UnderLoose")));
    EXPECT_EQ(f.scene->FindNodeByName("UnderLoose"), nullptr);

    EXPECT_EQ(a->GetTransformationInheritType(), FbxTransform::eInheritRSrs);
    a->SetTransformationInheritType(FbxTransform::eInheritRrs);
    EXPECT_EQ(int(a->GetTransformationInheritType()), 2);

    FbxNull* null = FbxNull::Create(f.manager, "null");
    EXPECT_TRUE(a->SetNodeAttribute(null));
    // Setting the attribute on B takes it away from A, and the attribute's own link to its node
    // follows.
    EXPECT_TRUE(b->SetNodeAttribute(null));  // an attribute serves one node
    EXPECT_EQ(a->GetNodeAttribute(), nullptr);
    EXPECT_EQ(b->GetNodeAttribute(), null);
    EXPECT_EQ(null->GetNode(), b);
    EXPECT_FALSE(c->SetNodeAttribute(nullptr));

    FbxSkeleton* bone = FbxSkeleton::Create(f.manager, "bone");
    bone->SetSkeletonType(FbxSkeleton::eLimbNode);
    EXPECT_EQ(int(bone->GetSkeletonType()), 2);
    FbxMarker* marker = FbxMarker::Create(f.manager, "m");
    marker->SetType(FbxMarker::eStandard);
    // The look is stored as a plain number, so the exporter's integers must match the enum values.
    marker->Look.Set(2);
    EXPECT_EQ(marker->Look.Get(), int(FbxMarker::eLightCross));
    EXPECT_NE(a->GetUniqueID(), b->GetUniqueID());
    EXPECT_NE(a->GetUniqueID(), 0);
}

TEST(FbxKitNode, PropertyCurvesAreMadeOnlyWhenAsked)
{
    Fixture f;
    FbxNode* n = f.node;
    n->LclTranslation.Set(FbxDouble3(1, 2, 3));
    EXPECT_EQ(n->LclTranslation.Get(), FbxDouble3(1, 2, 3));
    EXPECT_EQ(n->LclScaling.Get(), FbxDouble3(1, 1, 1));
    EXPECT_STREQ(n->LclTranslation.GetName().Buffer(), "Lcl Translation");
    EXPECT_STREQ(n->LclRotation.GetName().Buffer(), "Lcl Rotation");
    // With false as the last argument both calls only look and must not create anything. The next
    // expectations rely on that, since a curve node made here by accident would hide a fault in
    // the creating call.
    EXPECT_EQ(n->LclTranslation.GetCurve(f.layer, "Lcl Translation", "X", false), nullptr);
    EXPECT_EQ(n->LclTranslation.GetCurveNode(f.layer, false), nullptr);
    // A curve node belongs to a layer, so without one nothing is made even when creation is asked
    // for.
    EXPECT_EQ(n->LclTranslation.GetCurveNode(nullptr, true), nullptr);
    FbxAnimCurveNode* cn = n->LclTranslation.GetCurveNode(f.layer, true);
    ASSERT_NE(cn, nullptr);
    EXPECT_STREQ(cn->GetName(), "T");
    // Channels 0, 1 and 2 are X, Y and Z, so channel 2 takes the 3 that was set on the property
    // before the curve node was made.
    EXPECT_EQ(cn->GetChannelValue(2), 3.0);  // defaults from the property
    EXPECT_EQ(n->LclTranslation.GetCurveNode(f.layer, true), cn);
    // The curve node now exists but its channels still have no curves: each curve is made on its
    // own when asked for.
    EXPECT_EQ(n->LclTranslation.GetCurve(f.layer, "Lcl Translation", "Y", false), nullptr);
    FbxAnimCurve* y = n->LclTranslation.GetCurve(f.layer, "Lcl Translation", "Y", true);
    ASSERT_NE(y, nullptr);
    EXPECT_EQ(cn->GetCurve(1), y);
    EXPECT_EQ(n->LclTranslation.GetCurve(f.layer, "Lcl Translation", "Y", false), y);
    // A channel or property name that is not known gives null even with creation on, so callers
    // must check the result.
    EXPECT_EQ(n->LclTranslation.GetCurve(f.layer, "Lcl Translation", "W", true), nullptr);
    EXPECT_EQ(n->LclTranslation.GetCurve(f.layer, "Colour", "X", true), nullptr);
    // the name picks the property, as the exporter passes it
    FbxAnimCurve* rx = n->LclTranslation.GetCurve(f.layer, "Lcl Rotation", "X", true);
    // The curve asked for through the translation property belongs to the rotation, and the
    // rotation finds it without creating one.
    EXPECT_EQ(n->LclRotation.GetCurve(f.layer, "X", false), rx);
    EXPECT_STREQ(n->LclRotation.GetCurveNode(f.layer)->GetName(), "R");
    // another layer has curve nodes of its own
    FbxAnimLayer* other = FbxAnimLayer::Create(f.scene, "other");
    // The first call shows that the new layer starts without a curve node, and the second that it
    // does not hand out the one from the first layer.
    EXPECT_EQ(n->LclTranslation.GetCurveNode(other, false), nullptr);
    EXPECT_NE(n->LclTranslation.GetCurveNode(other, true), cn);
}

TEST(FbxKitNode, StackMembers)
{
    Fixture f;
    FbxAnimStack* stack = FbxAnimStack::Create(f.scene, "take");
    // A layer can be a member once. The repeated and the null call return false and leave the
    // count at 1.
    EXPECT_TRUE(stack->AddMember(f.layer));
    EXPECT_FALSE(stack->AddMember(f.layer));
    EXPECT_FALSE(stack->AddMember(nullptr));
    EXPECT_EQ(stack->GetMemberCount(), 1);
    EXPECT_EQ(stack->GetMember(0), f.layer);
    // Creating the stack with the scene as its parent is enough to list it there; no separate call
    // adds it.
    EXPECT_EQ(f.scene->GetAnimStack(0), stack);
    FbxTime a, b;
    a.SetMilliSeconds(5);
    b.SetMilliSeconds(10);
    stack->SetLocalTimeSpan(FbxTimeSpan(a, b));
    EXPECT_EQ(stack->GetLocalTimeSpan().GetStop(), b);
}

// ---------------------------------------------------------------------------
// Registry and set-up

TEST(FbxKitSetup, WriterRegistry)
{
    FbxManager* m = FbxManager::Create();
    FbxIOPluginRegistry* r = m->GetIOPluginRegistry();
    EXPECT_EQ(r->GetWriterFormatCount(), 2);
    // Writer 0 is the binary one and the native default, writer 1 the ascii one. Indices outside 0
    // and 1 are answered with false or an empty string and not with an error.
    EXPECT_EQ(r->GetNativeWriterFormat(), 0);
    EXPECT_TRUE(r->WriterIsFBX(0));
    EXPECT_TRUE(r->WriterIsFBX(1));
    EXPECT_FALSE(r->WriterIsFBX(2));
    EXPECT_FALSE(r->WriterIsFBX(-1));
    // Find returns a position or -1, so any result from 0 up means the word is there. SaveScene is
    // given such a word to choose its format, so each description must hold one of the two and not
    // the other.
    EXPECT_GE(FbxString(r->GetWriterFormatDescription(0)).Find("binary"), 0);
    EXPECT_EQ(FbxString(r->GetWriterFormatDescription(0)).Find("ascii"), -1);
    EXPECT_GE(FbxString(r->GetWriterFormatDescription(1)).Find("ascii"), 0);
    EXPECT_EQ(FbxString(r->GetWriterFormatDescription(1)).Find("binary"), -1);
    EXPECT_STREQ(r->GetWriterFormatDescription(5), "");
    // The revision starts at -1 because its expected value is 0, which would otherwise pass
    // without being written.
    int major = 0, minor = 0, revision = -1;
    m->GetFileFormatVersion(major, minor, revision);
    EXPECT_EQ(major * 100 + minor * 10 + revision, 740);
    EXPECT_TRUE(m->LoadPluginsDirectory(FbxGetApplicationDirectory().Buffer(), nullptr));
    // The directory ends in a slash, so a file name can be appended to it directly.
    EXPECT_EQ(FbxGetApplicationDirectory().str().back(), '/');
    m->Destroy();
}

TEST(FbxKitSetup, StringFind)
{
    // Positions count from 0: "ascii" starts at 4, and the lower-case "fbx" at 13. A start
    // position given as second argument does not change the numbering, and the search tells upper
    // from lower case.
    const FbxString s("FBX ascii (*.fbx)");
    EXPECT_EQ(s.Find("ascii"), 4);
    EXPECT_EQ(s.Find("ASCII"), -1);
    EXPECT_EQ(s.Find(nullptr), -1);
    EXPECT_EQ(s.Find(""), 0);
    EXPECT_EQ(s.Find("fbx", 6), 13);
}

TEST(FbxKitSetup, InitializePrintsTheKitVersionAndMakesTheObjects)
{
    FbxManager* m = nullptr;
    FbxScene* s = nullptr;
    // The kit's messages go to standard error: standard output belongs to
    // the program that uses the kit.
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    // Both pointers are passed by reference and filled in. Standard output stays captured from
    // here until after the objects are destroyed, so the last check covers both calls.
    InitializeSdkObjects(m, s);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Davrel FBX kit version 1.0.0 (FBX 7.4 binary and ascii writer)\n");
    ASSERT_NE(m, nullptr);
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(s->GetName(), "My Scene");
    ASSERT_NE(m->GetIOSettings(), nullptr);
    EXPECT_STREQ(m->GetIOSettings()->GetName(), "IOSRoot");
    ::testing::internal::CaptureStderr();
    // The second argument says whether the program succeeded and decides if the closing line is
    // printed.
    DestroySdkObjects(m, true);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Program Success!\n");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

TEST(FbxKitSetup, CreationFailuresPrintAndThrow)
{
    FbxManager* m = nullptr;
    FbxScene* s = nullptr;
    // Makes just the next creation of a manager fail, so the second half of the test can create
    // one normally.
    testhooks::failNextManagerCreates(1);
    ::testing::internal::CaptureStderr();
    try {
        InitializeSdkObjects(m, s);
        // Reached only if no exception came, which would otherwise let the test pass without
        // checking anything.
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Error: Unable to create FBX Manager");
    }
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Error: Unable to create FBX Manager!\n");
    // A failed set-up leaves no manager behind, so the caller has nothing to destroy.
    EXPECT_EQ(m, nullptr);

    // Now the manager is made and the scene fails. This path differs for the caller: an exception
    // comes although m already owns something.
    testhooks::failNextSceneCreates(1);
    ::testing::internal::CaptureStderr();
    try {
        InitializeSdkObjects(m, s);
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Error: Unable to create FBX Scene");
    }
    const std::string out = ::testing::internal::GetCapturedStderr();
    // Looks for the message within the output instead of comparing it all, so other lines printed
    // during set-up do not matter.
    EXPECT_NE(out.find("Error: Unable to create FBX Scene!\n"), std::string::npos) << out;
    ASSERT_NE(m, nullptr);  // the manager stays for the caller to destroy
    ::testing::internal::CaptureStderr();
    // With false the objects are destroyed without a word, which the empty output confirms.
    DestroySdkObjects(m, false);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST(FbxKitSetup, DestroyWithoutManager)
{
    ::testing::internal::CaptureStderr();
    // A null manager is accepted, and the closing line depends on the flag alone: of the two calls
    // only the first prints it.
    DestroySdkObjects(nullptr, true);
    DestroySdkObjects(nullptr, false);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Program Success!\n");
}

TEST(FbxKitSetup, SaveSceneSetsTheExportOptions)
{
    FbxManager* m = nullptr;
    FbxScene* s = nullptr;
    ::testing::internal::CaptureStderr();
    InitializeSdkObjects(m, s);
    // A failing save still sets the options first.
    EXPECT_FALSE(SaveScene(m, s, "", "binary", false));
    const std::string out = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(out.find("Call to FbxExporter::Initialize() failed.\nError returned: "), std::string::npos) << out;
    FbxIOSettings* io = m->GetIOSettings();
    for (const char* key : {"Export|AdvOptGrp|Fbx|Material", "Export|AdvOptGrp|Fbx|Texture", "Export|AdvOptGrp|Fbx|Shape",
                            "Export|AdvOptGrp|Fbx|Gobo", "Export|AdvOptGrp|Fbx|Animation",
                            "Export|AdvOptGrp|Fbx|Global_Settings"})
        EXPECT_TRUE(io->GetBoolProp(key, false)) << key;
    EXPECT_FALSE(io->GetBoolProp("Export|AdvOptGrp|Fbx|EMBEDDED", true));
    // Without a manager there are no settings or exporter to work with, and the call reports
    // failure instead of throwing.
    EXPECT_FALSE(SaveScene(nullptr, s, "x.fbx", "binary", false));
    DestroySdkObjects(m, false);
}

// Large frame numbers must not lose counts to rounding on the way.
TEST(FbxKitTime, SetTimeIsExactFarFromZero)
{
    // 2,000 hours of 60 fps frames, and as many frames of the NTSC mode.
    FbxTime t;
    // 432000000 frames / 60 are 7200000 seconds, the 2,000 hours.
    t.SetTime(0, 0, 0, 432000000, 0, FbxTime::eFrames60);
    EXPECT_EQ(t.Get(), 432000000LL * 2352000);
    // Hours are real hours of 3600 seconds in the NTSC mode as well, and not 108000 frames of
    // 1001/30000 s, which would make each hour 3.6 seconds longer.
    t.SetTime(2000, 0, 0, 1, 0, FbxTime::eNTSCFullFrame);
    EXPECT_EQ(t.Get(), 2000LL * 3600 * 141120000 + 4708704);
    // The result is about 9.42e15, beyond 2^53 (about 9.01e15), where a double can no longer hold
    // every whole number. The frame number itself still fits a 32-bit int.
    t.SetTime(0, 0, 0, 2000000000, 0, FbxTime::eNTSCFullFrame);
    EXPECT_EQ(t.Get(), 2000000000LL * 4708704);
}
