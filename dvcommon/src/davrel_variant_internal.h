// davrel_variant_internal.h - internal helpers shared by the Variant sources.
#ifndef DAVREL_VARIANT_INTERNAL_H
#define DAVREL_VARIANT_INTERNAL_H

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <locale.h>
#include <string>
#include <type_traits>

#include "davrel_variant.h"

namespace davrel {
namespace variant_internal {

// The kinds' letters; `using namespace variant_internal::kinds` brings in
// just these.
namespace kinds {
constexpr Variant::Type kindB = 'B';
constexpr Variant::Type kindI = 'I';
constexpr Variant::Type kindJ = 'J';
constexpr Variant::Type kindF = 'F';
constexpr Variant::Type kindS = 'S';
constexpr Variant::Type kindT = 'T';
constexpr Variant::Type kindM = 'M';
constexpr Variant::Type kindV = 'V';
constexpr Variant::Type kindQ = 'Q';
constexpr Variant::Type kindY = 'Y';
constexpr Variant::Type kindL = 'L';
constexpr Variant::Type kindU = 'U';
constexpr Variant::Type kindN = 'N';
constexpr Variant::Type kindA = 'A';
} // namespace kinds
using namespace kinds;

inline bool isKnownKind(Variant::Type t)
{
    switch (t) {
    case kindB: case kindI: case kindJ: case kindF: case kindS: case kindT: case kindM:
    case kindV: case kindQ: case kindY: case kindL: case kindU: case kindN: case kindA:
        return true;
    default:
        return false;
    }
}

inline bool isText(Variant::Type t) { return t == kindS || t == kindT; }

// The most a text kind's buffer can hold, its NUL included.
inline size_t textCapacity(Variant::Type t)
{
    return t == kindS ? Variant::kShortTextCapacity : Variant::kLongTextCapacity;
}

// Text buffers. An S buffer always has its full capacity (from the pool); a
// T buffer is sized by the text it holds, up to the kind's limit, and keeps
// its capacity in the eight bytes before the text, so that many short long
// texts (from an archive, say) do not take 16 KiB each.
char* newTextBuffer(Variant::Type t, size_t length);
void freeTextBuffer(void* text, Variant::Type t);
// The capacity of an existing buffer, its NUL included.
size_t bufferCapacity(const void* text, Variant::Type t);
// Makes the buffer at text hold at least length characters (clamped to the
// kind's limit) and a NUL, replacing it when it is too small (its content is
// not kept); returns the buffer.
char* reserveText(void*& text, Variant::Type t, size_t length);

// The reader's error for a value that runs past the data.
[[noreturn]] inline void throwTruncated()
{
    throw DvException(278, DvString("Variant value exceeds the data"));
}

inline bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Held values by kind. A bool is read as its byte, so that any non-zero
// byte is true.
inline bool boolAt(const void* p) { return *static_cast<const unsigned char*>(p) != 0; }
inline int32_t int32At(const void* p)
{
    int32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
inline int64_t int64At(const void* p)
{
    int64_t v;
    std::memcpy(&v, p, 8);
    return v;
}
// The matrix, vector and quaternion classes add no data to their records.
static_assert(sizeof(Matrix) == sizeof(DvMatrix), "Matrix adds no fields");
static_assert(sizeof(Vector) == sizeof(DvVector), "Vector adds no fields");
static_assert(sizeof(Quaternion) == sizeof(DvQuaternion), "Quaternion adds no fields");
inline const Matrix& matrixAt(const void* p) { return static_cast<const Matrix&>(*static_cast<const DvMatrix*>(p)); }
inline const Vector& vectorAt(const void* p) { return static_cast<const Vector&>(*static_cast<const DvVector*>(p)); }
inline const Quaternion& quaternionAt(const void* p)
{
    return static_cast<const Quaternion&>(*static_cast<const DvQuaternion*>(p));
}

inline locale_t cLocale()
{
    static locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return loc;
}

template <class I>
inline void appendInt(std::string& out, I v)
{
    char buf[32];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, static_cast<size_t>(r.ptr - buf));
}

// "0x" and upper-case hexadecimal digits ("0x%X", "0x%lX").
template <class U>
inline void appendHex(std::string& out, U v)
{
    char buf[32];
    auto r = std::to_chars(buf, buf + sizeof buf, v, 16);
    out += "0x";
    for (char* p = buf; p < r.ptr; ++p)
        out += (*p >= 'a' && *p <= 'f') ? static_cast<char>(*p - 32) : *p;
}

// The shortest text that reads back as the same double ("0.1", "1e+20").
inline void appendShortest(std::string& out, double d)
{
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, d);
    out.append(buf, static_cast<size_t>(r.ptr - buf));
}

// "%f": six digits after the point, C locale.
inline std::string fixed6(double d)
{
    char buf[400];
    auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed, 6);
    if (r.ec != std::errc())
        return std::string();
    return std::string(buf, static_cast<size_t>(r.ptr - buf));
}

// The one conversion of a double to an integer type used everywhere: the
// nearest representable value, 0 for NaN (C++ leaves NaN and out-of-range
// conversions undefined).
template <class I>
inline I saturate(double x)
{
    static_assert(std::is_integral<I>::value, "integer target");
    if (std::isnan(x))
        return 0;
    // Bounds as doubles: min is exact (0 or -2^k), max + 1 is 2^k (exact).
    const double lo = static_cast<double>(std::numeric_limits<I>::min());
    const double hiPlusOne = static_cast<double>(std::numeric_limits<I>::max() / 2 + 1) * 2.0;
    if (x <= lo)
        return std::numeric_limits<I>::min();
    if (x >= hiPlusOne)
        return std::numeric_limits<I>::max();
    return static_cast<I>(x);
}

// Half away from zero: floor(x + 0.5) for x >= 0, else ceil(x - 0.5).
inline double roundHalfAway(double x) { return x >= 0 ? std::floor(x + 0.5) : std::ceil(x - 0.5); }

template <class I>
inline I roundTo(double x)
{
    return saturate<I>(roundHalfAway(x));
}

template <class I>
inline I truncTo(double x)
{
    return saturate<I>(std::trunc(x));
}

// A double narrowed to float; values beyond the float range become the
// infinity of their sign.
inline float narrow(double x)
{
    const double fmax = static_cast<double>(std::numeric_limits<float>::max());
    if (std::isfinite(x) && std::fabs(x) > fmax) {
        // beyond half a unit past the largest float, rounding gives infinity
        float big = std::fabs(x) >= fmax + std::ldexp(1.0, 103) ? std::numeric_limits<float>::infinity()
                                                                 : std::numeric_limits<float>::max();
        return x > 0 ? big : -big;
    }
    return static_cast<float>(x);
}

// Appends text as a quoted JSON string: '"', '\\' and control characters
// escaped, bytes that are not valid UTF-8 written as \u00XX. Used by the
// values' and the settings tree's JSON forms alike.
void appendJsonText(std::string& out, const char* text, size_t size);

} // namespace variant_internal
} // namespace davrel

#endif
