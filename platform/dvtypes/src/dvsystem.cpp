// Time, threads, versions, device ids, run-time loading and wide text of the
// types library.
#include <atomic>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include <dlfcn.h>
#include <pthread.h>

#include "dvtypes.h"
#include "dvtypes_internal.h"

namespace {

// Puts POSIX time, sleep, thread and dynamic loading calls behind a C interface and converts
// versions, device ids and wide strings to and from text. Time requests go through
// DvTimeStamp_now, which asks the clock stored here if one is set and the system clock otherwise,
// and splitStamp then separates seconds from milliseconds. Text for versions, ids and wide strings
// is first built in a std::string and handed over by assignText; those builders turn exceptions
// into -1. This pointer is the only mutable state that calls share, and it is atomic because
// threads may read it while a test changes it.
std::atomic<DvTimeStamp (*)(void)> g_clock{nullptr};

DvTimeStamp realNow()
{
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    // Nanoseconds are cut, not rounded, to milliseconds: 1999999 ns counts as 1 ms.
    return static_cast<DvTimeStamp>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// floor division of a millisecond stamp into seconds and milliseconds
void splitStamp(DvTimeStamp stamp, int64_t* seconds, int* millis)
{
    int64_t s = stamp / 1000;
    int64_t ms = stamp % 1000;
    // C++ division rounds toward zero, so stamps before 1970 need this correction. For -1 the
    // division gives 0 s and -1 ms, which becomes -1 s and 999 ms; millis thus stays in 0 to 999.
    if (ms < 0) {
        ms += 1000;
        s -= 1;
    }
    *seconds = s;
    *millis = static_cast<int>(ms);
}

void appendNumber(std::string& out, long long v)
{
    char buf[32];
    // The result code needs no check, since a 64-bit number takes at most 20 characters. No
    // terminator is written, so the append relies on r.ptr.
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

void appendHex(std::string& out, uint32_t v, int digits)
{
    static const char hex[] = "0123456789ABCDEF";
    // Runs from the highest digit down and keeps leading zeros: 0x1A with 8 digits gives 0000001A.
    // Bits above the requested digits are dropped.
    for (int i = digits - 1; i >= 0; --i)
        out += hex[(v >> (4 * i)) & 0xF];
}

// The count given to DvString_assign includes the closing NUL, so "abc" is passed as 4. Empty text
// is passed as 0, not 1.
int assignText(DvString* s, const std::string& t) { return DvString_assign(s, t.empty() ? 0 : t.size() + 1, t.c_str()); }

// ---- UTF-8 ---------------------------------------------------------------

void appendUtf8(std::string& out, uint32_t c)
{
    // Surrogates and values above the Unicode range have no valid UTF-8 form, so U+FFFD is written
    // instead.
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
        c = 0xFFFD;
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        // U+20AC, for example, is split into 4, 6 and 6 bits and written as E2 82 AC.
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// decodes one code point at p (n bytes left); returns bytes used (>= 1)
size_t decodeUtf8(const unsigned char* p, size_t n, uint32_t* out)
{
    const unsigned char b = p[0];
    size_t len;
    uint32_t c, min;
    if (b < 0x80) {
        *out = b;
        return 1;
    } else if ((b & 0xE0) == 0xC0) {
        // min is the smallest code point that really needs this length; the check after the loop
        // uses it to refuse overlong forms such as C0 80, which would decode to 0.
        len = 2, c = b & 0x1F, min = 0x80;
    } else if ((b & 0xF0) == 0xE0) {
        len = 3, c = b & 0x0F, min = 0x800;
    } else if ((b & 0xF8) == 0xF0) {
        len = 4, c = b & 0x07, min = 0x10000;
    } else {
        *out = 0xFFFD;
        return 1;
    }
    // A sequence cut off by the end of the text must not be read past n. Only its first byte is
    // consumed, and the bytes after it are then decoded on their own.
    if (len > n) {
        *out = 0xFFFD;
        return 1;
    }
    for (size_t i = 1; i < len; ++i) {
        // Consuming a single byte here keeps the character that follows a broken sequence: C3 41
        // gives U+FFFD and then 'A'.
        if ((p[i] & 0xC0) != 0x80) {
            *out = 0xFFFD;
            return 1;
        }
        c = (c << 6) | (p[i] & 0x3F);
    }
    if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
        *out = 0xFFFD;
        return 1;
    }
    *out = c;
    return len;
}

// ---- device ids -----------------------------------------------------------

size_t productFamilyLength(const char* code)
{
    // The family ends at the first dash, so "AB-12" gives 2, while a code without a dash is all
    // family. The code must be NUL-terminated.
    const char* dash = std::strchr(code, '-');
    return dash != nullptr ? static_cast<size_t>(dash - code) : std::strlen(code);
}

// Never reads past max, so a fixed-size field that is filled to its end without a NUL can be
// measured too.
size_t boundedLength(const char* s, size_t max)
{
    size_t n = 0;
    while (n < max && s[n] != '\0')
        ++n;
    return n;
}

bool isZeroId(const DvDeviceId* id) { return id->legacyId == 0 && id->serial == 0 && id->productCode[0] == '\0'; }

bool parseHex(const char* b, const char* e, uint32_t* out)
{
    // Eight hex digits are the most that fit in 32 bits, and an empty range is refused.
    if (b == e || e - b > 8)
        return false;
    uint32_t v = 0;
    auto r = std::from_chars(b, e, v, 16);
    // from_chars stops at the first character that is no hex digit, so the end pointer must be
    // compared as well, or "12G4" would pass as 0x12.
    if (r.ec != std::errc() || r.ptr != e)
        return false;
    *out = v;
    return true;
}

// Carries the function and its argument to a new thread. It lives on the heap because
// dvStartThread may return before the thread reads it; once pthread_create succeeds, the new
// thread owns it.
struct ThreadStart {
    void* (*function)(void*);
    void* parameter;
};

void* threadTrampoline(void* p)
{
    // Copied and freed before the call, so nothing leaks if the function leaves through
    // pthread_exit or never returns.
    ThreadStart s = *static_cast<ThreadStart*>(p);
    delete static_cast<ThreadStart*>(p);
    return s.function(s.parameter);
}

} // namespace

extern "C" {

// ---- clock and time -------------------------------------------------------

DVTYPES_API void dvtypes_testSetClock(DvTimeStamp (*now)(void)) { g_clock.store(now); }

DVTYPES_API DvTimeStamp DvTimeStamp_now(void)
{
    // Loaded once into a local, so the pointer that is tested is also the one that is called, even
    // if another thread resets the clock in between.
    DvTimeStamp (*clock)(void) = g_clock.load();
    return clock != nullptr ? clock() : realNow();
}

// Adds the zone offset in force at that instant, daylight saving included: an offset of 3600 s
// adds 3600000 ms. The stamp comes back unchanged if the conversion fails or the sum would
// overflow.
DVTYPES_API DvTimeStamp DvTimeStamp_utcToLocalTime(DvTimeStamp utc)
{
    int64_t s;
    int ms;
    splitStamp(utc, &s, &ms);
    time_t t = static_cast<time_t>(s);
    struct tm local;
    if (localtime_r(&t, &local) == nullptr)
        return utc;
    DvTimeStamp shifted;
    if (__builtin_add_overflow(utc, static_cast<DvTimeStamp>(local.tm_gmtoff) * 1000, &shifted))
        return utc;
    return shifted;
}

// Formats the stamp in the local time zone, so it expects a UTC stamp and not one already shifted
// by DvTimeStamp_utcToLocalTime, which would apply the offset twice.
DVTYPES_API int DvTimeStamp_toString(DvTimeStamp stamp, DvString* text)
{
    int64_t s;
    int ms;
    splitStamp(stamp, &s, &ms);
    time_t t = static_cast<time_t>(s);
    struct tm local;
    if (localtime_r(&t, &local) == nullptr) {
        DvString_assign(text, 0, nullptr);
        return -1;
    }
    char buf[64];
    const int n = std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03d", local.tm_year + 1900,
                                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, ms);
    // snprintf returns the length it would have needed, so a value of sizeof buf or more means the
    // text was cut.
    if (n <= 0 || static_cast<size_t>(n) >= sizeof buf) {
        DvString_assign(text, 0, nullptr);
        return -1;
    }
    return DvString_assign(text, static_cast<DvSize>(n) + 1, buf);
}

// With the system clock the result is whole seconds since 1970, not since midnight. A clock set
// for tests applies here too.
DVTYPES_API int64_t DvTime_getTimeOfDay(void)
{
    int64_t s;
    int ms;
    splitStamp(DvTimeStamp_now(), &s, &ms);
    return s;
}

DVTYPES_API int32_t DvTime_secPerDay(void) { return 86400; }

DVTYPES_API void DvTime_msleep(uint32_t milliseconds)
{
    struct timespec ts;
    ts.tv_sec = milliseconds / 1000;
    // Taking the remainder first keeps tv_nsec below one second, as nanosleep requires: 1500 ms
    // becomes 1 s and 500000000 ns.
    ts.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
    // When a signal interrupts the sleep, nanosleep stores the time left in ts, so the next round
    // sleeps only for the rest.
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

// ---- threads ----------------------------------------------------------------

DVTYPES_API int dvNameThisThread(const char* name)
{
    if (name == nullptr)
        return EINVAL;
    // Linux allows thread names of 16 bytes including the NUL and refuses longer ones, hence the
    // cut to 15.
    char cut[16];
    size_t n = std::strlen(name);
    if (n > 15) {
        // name[n] is the first byte dropped. With 14 ASCII letters and then a two-byte character,
        // name[15] is a continuation byte, so n steps back to 14 and the whole character goes.
        n = 15;
        // never cut inside a UTF-8 sequence
        while (n > 0 && (static_cast<unsigned char>(name[n]) & 0xC0) == 0x80)
            --n;
    }
    std::memcpy(cut, name, n);
    cut[n] = '\0';
    return pthread_setname_np(pthread_self(), cut);
}

// Returns 0 or an errno value. If threadId is given it must point to a pthread_t, and the caller
// then has to join or detach the thread.
DVTYPES_API int dvStartThread(void* (*function)(void*), void* parameter, void* threadId)
{
    if (function == nullptr)
        return EINVAL;
    ThreadStart* start = new (std::nothrow) ThreadStart{function, parameter};
    if (start == nullptr)
        return ENOMEM;
    pthread_t t;
    const int rc = pthread_create(&t, nullptr, threadTrampoline, start);
    if (rc != 0) {
        // No thread was started, so the trampoline will not free the record.
        delete start;
        return rc;
    }
    if (threadId != nullptr)
        *static_cast<pthread_t*>(threadId) = t;
    else
        pthread_detach(t);
    return 0;
}

// ---- wide text -------------------------------------------------------------

DVTYPES_API int DvString_assignWCharArray(DvString* s, const wchar_t* text)
{
    try {
        std::string out;
        // Each wchar_t is taken as one whole code point, so the two halves of a surrogate pair
        // would become two U+FFFD. Null text gives an empty string.
        if (text != nullptr)
            for (const wchar_t* p = text; *p != 0; ++p)
                appendUtf8(out, static_cast<uint32_t>(*p));
        return assignText(s, out);
    } catch (...) {
        // The order matters: DvArray_destruct leaves the flags at 0, so the owned flag is set
        // after it.
        DvArray_destruct(s);
        s->flags = DV_DATA_OWNED;
        return -1;
    }
}

// Returns the number of characters the whole text needs without the terminator, whatever was
// written. A first call with a null destination gives the size, and a result of destinationCount
// or more means the text was cut.
DVTYPES_API DvSize DvString_copyToWCharArray(const DvString* s, wchar_t* destination, DvSize destinationCount)
{
    const unsigned char* p = static_cast<const unsigned char*>(s->data);
    size_t n = (p != nullptr && s->count > 0) ? std::strlen(reinterpret_cast<const char*>(p)) : 0;
    DvSize produced = 0;
    size_t i = 0;
    while (i < n) {
        uint32_t c;
        i += decodeUtf8(p + i, n - i, &c);
        // Keeps one place free for the terminator. "hello" with room for 4 stores "hel", puts the
        // 0 at index 3 and returns 5.
        if (destination != nullptr && produced + 1 < destinationCount)
            destination[produced] = static_cast<wchar_t>(c);
        ++produced;
    }
    if (destination != nullptr && destinationCount > 0)
        destination[produced < destinationCount ? produced : destinationCount - 1] = 0;
    return produced;
}

// ---- versions --------------------------------------------------------------

DVTYPES_API int DvVersion_toString(const DvVersion* v, DvString* text)
{
    try {
        std::string out;
        appendNumber(out, v->major);
        out += '.';
        appendNumber(out, v->minor);
        out += '.';
        appendNumber(out, v->revision);
        // Build and repository version are left out when 0. The order build, rev, extra is the one
        // DvVersion_fromString reads back, as in "2.1.0 build 7 rev 9 beta".
        if (v->build != 0) {
            out += " build ";
            appendNumber(out, v->build);
        }
        if (v->repositoryVersion != 0) {
            out += " rev ";
            appendNumber(out, v->repositoryVersion);
        }
        const size_t extra = boundedLength(v->extra, sizeof v->extra);
        if (extra > 0) {
            out += ' ';
            out.append(v->extra, extra);
        }
        return assignText(text, out);
    } catch (...) {
        DvString_assign(text, 0, nullptr);
        return -1;
    }
}

// Needs at least the major number; fields that are missing stay 0, so "2.1" reads as 2.1.0. On
// failure the whole record is zeroed, including fields already read.
DVTYPES_API int DvVersion_fromString(DvVersion* v, const char* text)
{
    std::memset(v, 0, sizeof *v);
    if (text == nullptr)
        return -1;
    const char* p = text;
    const char* end = text + std::strlen(text);
    int32_t* fields[3] = {&v->major, &v->minor, &v->revision};
    for (int i = 0; i < 3; ++i) {
        if (i > 0) {
            if (p == end || *p != '.')
                break;
            ++p;
        }
        int32_t value = 0;
        auto r = std::from_chars(p, end, value);
        // from_chars accepts a minus sign for signed types, so negative values are refused
        // separately. Overflow and an empty field, as in "1..2", arrive as an error code.
        if (r.ec != std::errc() || value < 0) {
            std::memset(v, 0, sizeof *v);
            return -1;
        }
        *fields[i] = value;
        p = r.ptr;
    }
    // Moves p only when the key is followed by a number that ends at a space or at the end of the
    // text. Otherwise the words stay for extra: " build 12a" leaves build at 0 and gives the extra
    // text "build 12a".
    auto takeNumber = [&](const char* key, int32_t* field) {
        const size_t k = std::strlen(key);
        if (static_cast<size_t>(end - p) > k && std::strncmp(p, key, k) == 0) {
            int32_t value = 0;
            auto r = std::from_chars(p + k, end, value);
            if (r.ec == std::errc() && (r.ptr == end || *r.ptr == ' ')) {
                *field = value;
                p = r.ptr;
            }
        }
    };
    // The order is fixed. In "1.2.3 rev 9 build 7" the rev number is taken, but " build 7" ends up
    // in extra.
    takeNumber(" build ", &v->build);
    takeNumber(" rev ", &v->repositoryVersion);
    if (p != end) {
        // Extra text must be set off by a space, so "1.2.3beta" is refused.
        if (*p != ' ') {
            std::memset(v, 0, sizeof *v);
            return -1;
        }
        ++p;
        // Longer extra text is cut without an error, leaving one byte for the NUL.
        const size_t n = std::min(static_cast<size_t>(end - p), sizeof v->extra - 1);
        std::memcpy(v->extra, p, n);
        v->extra[n] = '\0';
    }
    return 0;
}

// ---- device ids ------------------------------------------------------------

DVTYPES_API int DvDeviceId_isLegacyDeviceId(const DvDeviceId* id) { return id->legacyId != 0 ? 1 : 0; }

DVTYPES_API int DvDeviceId_isBodyHub(const DvDeviceId* id)
{
    return (id->legacyId == 0 && std::strncmp(id->productCode, "BH", 2) == 0) ? 1 : 0;
}

// Reduces an id to its type, with the serial left at 0. Legacy id 0x12345678 becomes 0x12000000,
// or 0x12300000 with revision; a product code loses everything from its first dash unless the
// revision is wanted.
DVTYPES_API DvDeviceId DvDeviceId_deviceType(const DvDeviceId* id, int withRevision)
{
    DvDeviceId t;
    std::memset(&t, 0, sizeof t);
    if (id->legacyId != 0) {
        t.legacyId = id->legacyId & (withRevision != 0 ? 0xFFF00000u : 0xFF000000u);
        return t;
    }
    // Limiting the length to one less than the field guarantees room for the terminator written
    // below.
    const size_t code = boundedLength(id->productCode, sizeof id->productCode - 1);
    std::string c(id->productCode, code);
    const size_t n = withRevision != 0 ? c.size() : productFamilyLength(c.c_str());
    std::memcpy(t.productCode, c.data(), n);
    t.productCode[n] = '\0';
    return t;
}

// For a legacy id this gives the bits DvDeviceId_deviceType keeps, so both functions must use the
// same constants. Other ids have no bit mask and get their type itself.
DVTYPES_API DvDeviceId DvDeviceId_deviceTypeMask(const DvDeviceId* id, int withRevision)
{
    if (id->legacyId != 0) {
        DvDeviceId t;
        std::memset(&t, 0, sizeof t);
        t.legacyId = withRevision != 0 ? 0xFFF00000u : 0xFF000000u;
        return t;
    }
    return DvDeviceId_deviceType(id, withRevision);
}

// Code "AB-1" with serial 0x2A gives "AB-1-0000002A". An all-zero id gives empty text, which
// DvDeviceId_fromString reads back as the zero id.
DVTYPES_API int DvDeviceId_toString(const DvDeviceId* id, DvString* text)
{
    try {
        std::string out;
        if (id->legacyId != 0) {
            appendHex(out, id->legacyId, 8);
        } else if (!isZeroId(id)) {
            out.append(id->productCode, boundedLength(id->productCode, sizeof id->productCode - 1));
            out += '-';
            appendHex(out, id->serial, 8);
        }
        return assignText(text, out);
    } catch (...) {
        DvString_assign(text, 0, nullptr);
        return -1;
    }
}

DVTYPES_API int DvDeviceId_toDeviceTypeString(const DvDeviceId* id, DvString* text, int withRevision)
{
    try {
        std::string out;
        if (id->legacyId != 0) {
            // The shifts match the masks in DvDeviceId_deviceType: 0x12345678 gives "123" with
            // revision and "12" without.
            if (withRevision != 0)
                appendHex(out, id->legacyId >> 20, 3);
            else
                appendHex(out, id->legacyId >> 24, 2);
        } else {
            DvDeviceId t = DvDeviceId_deviceType(id, withRevision);
            out = t.productCode;
        }
        return assignText(text, out);
    } catch (...) {
        DvString_assign(text, 0, nullptr);
        return -1;
    }
}

DVTYPES_API int DvDeviceId_fromString(DvDeviceId* id, const char* text)
{
    std::memset(id, 0, sizeof *id);
    if (text == nullptr || text[0] == '\0')
        return text == nullptr ? -1 : 0;
    const char* end = text + std::strlen(text);
    // The last dash separates the serial, because the product code may contain dashes itself:
    // "AB-1-0000002A" splits into "AB-1" and 0x2A.
    const char* dash = std::strrchr(text, '-');
    if (dash == nullptr) {
        uint32_t v = 0;
        // Zero is refused because a legacyId of 0 marks an id that is not legacy.
        if (end - text != 8 || !parseHex(text, end, &v) || v == 0)
            return -1;
        id->legacyId = v;
        return 0;
    }
    uint32_t serial = 0;
    const size_t codeLength = static_cast<size_t>(dash - text);
    // All checks come before the first write, so a refused text leaves the id zeroed. The code
    // must be shorter than its field to leave room for the NUL.
    if (codeLength == 0 || codeLength >= sizeof id->productCode || end - dash - 1 != 8 ||
        !parseHex(dash + 1, end, &serial))
        return -1;
    std::memcpy(id->productCode, text, codeLength);
    id->productCode[codeLength] = '\0';
    id->serial = serial;
    return 0;
}

// ---- run-time loading ------------------------------------------------------

DVTYPES_API int DvLibraryLoader_load(DvLibraryLoader* loader, const char* name)
{
    // Releases the previous library first, so the handle must already be null or valid, and a
    // failed load leaves the loader empty.
    DvLibraryLoader_unload(loader);
    if (name == nullptr || name[0] == '\0')
        return -1;
    // RTLD_NOW makes unresolved symbols fail here and not at a later call; RTLD_LOCAL keeps the
    // library's symbols from serving libraries loaded afterwards.
    loader->handle = dlopen(name, RTLD_NOW | RTLD_LOCAL);
    return loader->handle != nullptr ? 0 : -1;
}

DVTYPES_API int DvLibraryLoader_isLoaded(const DvLibraryLoader* loader) { return loader->handle != nullptr ? 1 : 0; }

DVTYPES_API void* DvLibraryLoader_resolve(DvLibraryLoader* loader, const char* symbol)
{
    if (loader->handle == nullptr || symbol == nullptr)
        return nullptr;
    // The pointer must not be used after the library has been unloaded.
    return dlsym(loader->handle, symbol);
}

DVTYPES_API void DvLibraryLoader_unload(DvLibraryLoader* loader)
{
    if (loader->handle != nullptr) {
        dlclose(loader->handle);
        // Clearing the handle makes a second unload do nothing and lets DvLibraryLoader_isLoaded
        // report the change.
        loader->handle = nullptr;
    }
}

} // extern "C"
