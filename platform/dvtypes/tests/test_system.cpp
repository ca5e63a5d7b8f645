// Time stamps, the clock override, threads, versions, device ids and the
// run-time loader.
#include <gtest/gtest.h>

#include <chrono>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include <pthread.h>

#include "dvtypes.h"

namespace {

// Tests the parts that depend on the process or the system: time stamps and zones, the replaceable
// clock, threads, versions, device ids and the library loader. This guard changes the process-wide
// TZ for one scope and puts the old state back on leaving it, so zone tests do not affect later
// ones. The clock test feeds times through g_fixed and fixedClock and must reset the hook before
// it reads real time. Version and device id tests convert to text and back and compare the result
// with the start value.
class ZoneGuard {
public:
    explicit ZoneGuard(const char* zone)
    {
        // The text is copied because the pointer from getenv may no longer be valid after setenv.
        // A variable that was absent is remembered separately, since unset and empty differ.
        const char* old = std::getenv("TZ");
        hadOld = old != nullptr;
        if (hadOld)
            saved = old;
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    ~ZoneGuard()
    {
        if (hadOld)
            ::setenv("TZ", saved.c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }

private:
    bool hadOld = false;
    std::string saved;
};

// The clock hook is a plain function without arguments, so the time to report has to come from a
// global.
DvTimeStamp g_fixed = 0;
DvTimeStamp fixedClock() { return g_fixed; }

std::string stampText(DvTimeStamp t)
{
    DvString s;
    EXPECT_EQ(DvTimeStamp_toString(t, &s), 0);
    return s.toStdString();
}

TEST(TimeStamp, TextFormInUtc)
{
    ZoneGuard zone("UTC");
    // expected texts computed independently (python datetime)
    struct Case {
        // Milliseconds since 1970 in UTC, negative before that. For -1 the split into seconds and
        // milliseconds must round down, giving second -1 and 999 ms.
        DvTimeStamp t;
        const char* text;
    } cases[] = {
        {1777549956123LL, "2026-04-30 11:52:36.123"}, {0, "1970-01-01 00:00:00.000"},
        {-1, "1969-12-31 23:59:59.999"},             {951782400000LL, "2000-02-29 00:00:00.000"},
        {4102444799999LL, "2099-12-31 23:59:59.999"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(stampText(c.t), c.text) << c.t;
    EXPECT_EQ(DvTimeStamp_utcToLocalTime(1777549956123LL), 1777549956123LL);
}

TEST(TimeStamp, TextFormIsLocalTime)
{
    // POSIX zone strings count hours west of Greenwich as positive, so -2 lies east.
    ZoneGuard zone("XST-2"); // two hours east of UTC, no daylight saving
    EXPECT_EQ(stampText(1777549956123LL), "2026-04-30 13:52:36.123");
    // The offset is added in milliseconds: 1000 + 7200000 = 7201000.
    EXPECT_EQ(DvTimeStamp_utcToLocalTime(1000), 1000 + 7200 * 1000);
}

TEST(TimeStamp, ClockOverride)
{
    ZoneGuard zone("UTC");
    g_fixed = 1777549956123LL;
    dvtypes_testSetClock(fixedClock);
    EXPECT_EQ(DvTimeStamp_now(), 1777549956123LL);
    EXPECT_EQ(DvTime_getTimeOfDay(), 1777549956LL);
    EXPECT_EQ(stampText(DvTimeStamp_now()), "2026-04-30 11:52:36.123");
    g_fixed = -1500;
    // -1500 ms is -1.5 s. Rounding down gives -2, while plain integer division would give -1.
    EXPECT_EQ(DvTime_getTimeOfDay(), -2); // floor
    // A null hook brings back the system clock; left in place, the fixed one would also reach
    // later tests.
    dvtypes_testSetClock(nullptr);
    const DvTimeStamp real = DvTimeStamp_now();
    EXPECT_GT(real, 1700000000000LL); // the real clock again
    const int64_t wall = static_cast<int64_t>(std::time(nullptr));
    // The second may change between the two readings, hence the allowance of 1.
    EXPECT_LE(DvTime_getTimeOfDay(), wall + 1);
    EXPECT_EQ(DvTime_secPerDay(), 86400);
}

TEST(Threads, StartJoinAndName)
{
    struct Shared {
        std::atomic<int> ran{0};
        char name[32] = {};
    } shared;
    auto body = [](void* p) -> void* {
        Shared* s = static_cast<Shared*>(p);
        // 20 bytes: cut to 15
        dvNameThisThread("FileTransmissionHandler");
        pthread_getname_np(pthread_self(), s->name, sizeof s->name);
        s->ran = 1;
        return p;
    };
    pthread_t id;
    ASSERT_EQ(dvStartThread(body, &shared, &id), 0);
    void* result = nullptr;
    // Joining first guarantees that the thread has finished with shared, which lives on this
    // stack, before its fields are read. It also delivers the return value of body.
    ASSERT_EQ(pthread_join(id, &result), 0);
    EXPECT_EQ(result, &shared);
    EXPECT_EQ(shared.ran.load(), 1);
    EXPECT_STREQ(shared.name, "FileTransmissio");
    // A missing thread function is reported as an error instead of starting a thread.
    EXPECT_NE(dvStartThread(nullptr, nullptr, &id), 0);
}

TEST(Threads, NameIsNotCutInsideAUtf8Sequence)
{
    // 14 ASCII bytes, then a two-byte character across the 15-byte limit
    EXPECT_EQ(dvNameThisThread("abcdefghijklmn\xC3\xA4zz"), 0);
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    EXPECT_STREQ(name, "abcdefghijklmn");
    EXPECT_EQ(dvNameThisThread("short"), 0);
    pthread_getname_np(pthread_self(), name, sizeof name);
    EXPECT_STREQ(name, "short");
}

TEST(Version, TextForm)
{
    struct Case {
        // Order of the fields: major, minor, revision, build, repositoryVersion, extra. A build or
        // repository version of 0 and an empty extra are left out of the text, and parsing has to
        // restore them as such.
        DvVersion v;
        const char* text;
    } cases[] = {
        {{2026, 4, 0, 260430012, 1777549956, "built on 2026-04-30"},
         "2026.4.0 build 260430012 rev 1777549956 built on 2026-04-30"},
        {{58, 54, 100, 0, 0, ""}, "58.54.100"},
        {{0, 0, 0, 0, 0, ""}, "0.0.0"},
        {{1, 6, 2, 7, 0, ""}, "1.6.2 build 7"},
        {{3, 0, 1, 0, 0, "beta"}, "3.0.1 beta"},
    };
    for (const Case& c : cases) {
        DvString s;
        ASSERT_EQ(DvVersion_toString(&c.v, &s), 0);
        EXPECT_EQ(s.toStdString(), c.text);
        DvVersion back;
        ASSERT_EQ(DvVersion_fromString(&back, c.text), 0) << c.text;
        EXPECT_EQ(back.major, c.v.major);
        EXPECT_EQ(back.minor, c.v.minor);
        EXPECT_EQ(back.revision, c.v.revision);
        EXPECT_EQ(back.build, c.v.build);
        EXPECT_EQ(back.repositoryVersion, c.v.repositoryVersion);
        EXPECT_STREQ(back.extra, c.v.extra);
    }
    DvVersion v;
    // A missing third number is accepted and read as 0.
    EXPECT_EQ(DvVersion_fromString(&v, "2026.4"), 0);
    EXPECT_EQ(v.minor, 4);
    EXPECT_EQ(v.revision, 0);
    EXPECT_NE(DvVersion_fromString(&v, "v1_2_3"), 0);
    // v held 2026 from the parse before, so a failed parse clears the record and does not leave
    // old numbers behind.
    EXPECT_EQ(v.major, 0);
    // The first number is too large and must be refused, not wrapped to another value.
    EXPECT_NE(DvVersion_fromString(&v, "99999999999.1.1"), 0);
    // Extra text needs a space in front: "3.0.1 beta" parses, "1.2.3x" does not.
    EXPECT_NE(DvVersion_fromString(&v, "1.2.3x"), 0);
}

DvDeviceId legacy(uint32_t id)
{
    DvDeviceId d;
    // Clears every byte, padding included, because the round trip test compares whole records with
    // memcmp.
    std::memset(&d, 0, sizeof d);
    d.legacyId = id;
    return d;
}

DvDeviceId current(const char* code, uint32_t serial)
{
    DvDeviceId d;
    std::memset(&d, 0, sizeof d);
    // The code and its terminator have to fit into productCode. A non-empty code with legacyId 0
    // marks the current form.
    std::strcpy(d.productCode, code);
    d.serial = serial;
    return d;
}

std::string text(const DvDeviceId& id)
{
    DvString s;
    EXPECT_EQ(DvDeviceId_toString(&id, &s), 0);
    return s.toStdString();
}

std::string typeText(const DvDeviceId& id, int withRevision)
{
    DvString s;
    EXPECT_EQ(DvDeviceId_toDeviceTypeString(&id, &s, withRevision), 0);
    return s.toStdString();
}

TEST(DeviceId, TextFormsAndTypes)
{
    const DvDeviceId old = legacy(0x0031A2B4u);
    EXPECT_NE(DvDeviceId_isLegacyDeviceId(&old), 0);
    EXPECT_EQ(DvDeviceId_isBodyHub(&old), 0);
    EXPECT_EQ(text(old), "0031A2B4");
    // With revision the type is the top 12 bits, three hex digits; without it the top 8 bits, two
    // digits.
    EXPECT_EQ(typeText(old, 1), "003");
    EXPECT_EQ(typeText(old, 0), "00");
    EXPECT_EQ(text(DvDeviceId_deviceType(&old, 1)), "00300000");
    // The top byte of the first id is 0, so its type without revision would be the empty id. This
    // one has 12 there and gives a visible result.
    const DvDeviceId family = legacy(0x1231A2B4u);
    EXPECT_EQ(text(DvDeviceId_deviceType(&family, 0)), "12000000");
    EXPECT_EQ(typeText(family, 0), "12");
    EXPECT_EQ(typeText(family, 1), "123");
    EXPECT_EQ(text(DvDeviceId_deviceTypeMask(&old, 1)), "FFF00000");
    EXPECT_EQ(text(DvDeviceId_deviceTypeMask(&old, 0)), "FF000000");

    const DvDeviceId hub = current("BH10-2", 0x1234u);
    EXPECT_EQ(DvDeviceId_isLegacyDeviceId(&hub), 0);
    EXPECT_NE(DvDeviceId_isBodyHub(&hub), 0);
    EXPECT_EQ(text(hub), "BH10-2-00001234");
    // The revision is the part of the product code after the dash; "MP3" has none and stays the
    // same either way.
    EXPECT_EQ(typeText(hub, 1), "BH10-2");
    EXPECT_EQ(typeText(hub, 0), "BH10");
    // For the current form the mask keeps the product code and clears the serial number.
    const DvDeviceId mask = DvDeviceId_deviceTypeMask(&hub, 1);
    EXPECT_EQ(typeText(mask, 1), "BH10-2");
    EXPECT_EQ(mask.serial, 0u);

    const DvDeviceId pack = current("MP3", 0xABCDEF01u);
    EXPECT_EQ(DvDeviceId_isBodyHub(&pack), 0);
    EXPECT_EQ(text(pack), "MP3-ABCDEF01");
    EXPECT_EQ(typeText(pack, 0), "MP3");

    // Neither a legacy number nor a product code: the id is empty, gives empty text and does not
    // count as legacy.
    const DvDeviceId none = legacy(0);
    EXPECT_EQ(text(none), "");
    EXPECT_EQ(typeText(none, 1), "");
    EXPECT_EQ(DvDeviceId_isLegacyDeviceId(&none), 0);
}

TEST(DeviceId, FromStringInvertsToString)
{
    const DvDeviceId ids[] = {legacy(0x0031A2B4u), current("BH10-2", 0x1234u), current("MP3", 0xABCDEF01u)};
    for (const DvDeviceId& id : ids) {
        DvDeviceId back;
        ASSERT_EQ(DvDeviceId_fromString(&back, text(id).c_str()), 0);
        // Equal bytes throughout mean that fromString also clears what the text does not mention.
        // "BH10-2-00001234" has to be split at the last dash, as the code contains one itself.
        EXPECT_EQ(std::memcmp(&back, &id, sizeof id), 0) << text(id);
    }
    DvDeviceId bad;
    EXPECT_NE(DvDeviceId_fromString(&bad, "XYZ"), 0);
    // The serial number has three digits here, while toString writes eight; the next text lacks
    // the product code.
    EXPECT_NE(DvDeviceId_fromString(&bad, "BH-123"), 0);
    EXPECT_NE(DvDeviceId_fromString(&bad, "-00001234"), 0);
    // Empty text is valid and gives the empty id, matching what toString returns for it.
    EXPECT_EQ(DvDeviceId_fromString(&bad, ""), 0);
    EXPECT_EQ(text(bad), "");
}

TEST(LibraryLoader, LoadResolveUnload)
{
    DvLibraryLoader loader;
    EXPECT_EQ(DvLibraryLoader_isLoaded(&loader), 0);
    // Resolving without a loaded library gives null, the same answer as for an unknown symbol.
    EXPECT_EQ(DvLibraryLoader_resolve(&loader, "DvString_empty"), nullptr);
    EXPECT_NE(DvLibraryLoader_load(&loader, "libdoes-not-exist-here.so"), 0);
    EXPECT_EQ(DvLibraryLoader_isLoaded(&loader), 0);
    ASSERT_EQ(DvLibraryLoader_load(&loader, "libdvtypes.so"), 0);
    EXPECT_NE(DvLibraryLoader_isLoaded(&loader), 0);
    void* f = DvLibraryLoader_resolve(&loader, "DvString_empty");
    // The addresses agree only if the loader gets the same copy of the library that this test is
    // linked with; a statically linked copy would have its own.
    EXPECT_EQ(f, reinterpret_cast<void*>(&DvString_empty));
    EXPECT_EQ(DvLibraryLoader_resolve(&loader, "no_such_symbol_here"), nullptr);
    DvLibraryLoader_unload(&loader);
    EXPECT_EQ(DvLibraryLoader_isLoaded(&loader), 0);
    // Unloading again with nothing loaded must do no harm.
    DvLibraryLoader_unload(&loader);
}

TEST(Sleep, ReturnsAfterSleeping)
{
    // At least the requested time passes on a monotonic clock; no upper
    // bound, a loaded machine may sleep longer.
    for (int ms : {0, 2, 15}) {
        // Taken before the call, so the measured span contains the whole sleep. For 0 ms the bound
        // is trivially met and the case only shows that the call returns.
        const auto start = std::chrono::steady_clock::now();
        DvTime_msleep(ms);
        const auto slept = std::chrono::steady_clock::now() - start;
        EXPECT_GE(slept, std::chrono::milliseconds(ms)) << ms << " ms";
    }
}

} // namespace
