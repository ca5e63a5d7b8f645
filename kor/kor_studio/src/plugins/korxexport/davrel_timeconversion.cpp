#include <davrel_timeconversion.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>

namespace {

int decimalDigits(int value)
{
    int digits = 1;
    while (value >= 10) {
        value /= 10;
        ++digits;
    }
    return digits;
}

void skipSpace(const char*& p, const char* end)
{
    while (p < end && std::isspace(static_cast<unsigned char>(*p)))
        ++p;
}

// Reads an int the way "%d" does (white space, sign, digits); false when
// there is no number or it does not fit in an int.
bool readInt(const char*& p, const char* end, long long& out)
{
    skipSpace(p, end);
    bool negative = false;
    if (p < end && (*p == '+' || *p == '-')) {
        negative = *p == '-';
        ++p;
    }
    unsigned long long magnitude = 0;
    const auto result = std::from_chars(p, end, magnitude, 10);
    if (result.ec != std::errc() || result.ptr == p)
        return false;
    if (magnitude > (negative ? 2147483648ULL : 2147483647ULL))
        return false;
    p = result.ptr;
    out = negative ? -static_cast<long long>(magnitude) : static_cast<long long>(magnitude);
    return true;
}

// Reads a real number the way "%f" does, independently of the locale;
// false when there is none or it is not finite.
bool readReal(const char*& p, const char* end, double& out)
{
    skipSpace(p, end);
    bool negative = false;
    if (p < end && (*p == '+' || *p == '-')) {
        negative = *p == '-';
        ++p;
    }
    if (p < end && (*p == '+' || *p == '-'))
        return false;
    double value = 0.0;
    const auto result = std::from_chars(p, end, value, std::chars_format::general);
    if (result.ec != std::errc() || result.ptr == p || !std::isfinite(value))
        return false;
    p = result.ptr;
    out = negative ? -value : value;
    return true;
}

// Writes a non-negative value with at least `width` digits (leading zeros).
char* putPadded(char* out, int value, int width)
{
    char digits[16];
    int n = 0;
    do {
        digits[n++] = char('0' + value % 10);
        value /= 10;
    } while (value > 0);
    for (int i = n; i < width; ++i)
        *out++ = '0';
    while (n > 0)
        *out++ = digits[--n];
    return out;
}

bool readColon(const char*& p, const char* end)
{
    if (p < end && *p == ':') {
        ++p;
        return true;
    }
    return false;
}

} // namespace

namespace davrel {

std::string timeStampToTimeString(const DvTimeStamp& time, int frameRate)
{
    const int64_t t = time;
    const int hours = static_cast<int>((t / 3600000) % 24);
    const int minutes = static_cast<int>((t / 60000) % 60);
    const int seconds = static_cast<int>((t / 1000) % 60);
    const int milliseconds = static_cast<int>(t - (t / 1000) * 1000);
    char buffer[32];
    const int frame = frameRate <= 0
                          ? 0
                          : static_cast<int>(std::floor(double(milliseconds) * double(frameRate) / 1000.0));
    if (t >= 0) {
        // The common case without signs, formatted as printf would.
        char* p = putPadded(buffer, hours, 2);
        *p++ = ':';
        p = putPadded(p, minutes, 2);
        *p++ = ':';
        p = putPadded(p, seconds, 2);
        if (frameRate <= 0) {
            *p++ = '.';
            p = putPadded(p, milliseconds, 3);
        } else {
            *p++ = ':';
            p = putPadded(p, frame, decimalDigits(frameRate));
        }
        return std::string(buffer, p);
    }
    if (frameRate <= 0) {
        std::snprintf(buffer, sizeof buffer, "%02d:%02d:%02d.%03d", hours, minutes, seconds, milliseconds);
    } else {
        std::snprintf(buffer, sizeof buffer, "%02d:%02d:%02d:%0*d", hours, minutes, seconds,
                      decimalDigits(frameRate), frame);
    }
    return std::string(buffer);
}

DvTimeStamp timeStampFromTimeString(const std::string& text, int frameRate)
{
    const auto colons = std::count(text.begin(), text.end(), ':');
    if (colons > 3)
        return 0;
    const char* p = text.data();
    const char* const end = p + text.size();
    long long hours = 0;
    long long minutes = 0;
    long long frames = 0;
    double seconds = 0.0;
    bool ok = false;
    switch (colons) {
    case 0:
        ok = readReal(p, end, seconds);
        break;
    case 1:
        ok = readInt(p, end, minutes) && readColon(p, end) && readReal(p, end, seconds);
        break;
    case 2:
        ok = readInt(p, end, hours) && readColon(p, end) && readInt(p, end, minutes) && readColon(p, end) &&
             readReal(p, end, seconds);
        break;
    default:
        ok = readInt(p, end, hours) && readColon(p, end) && readInt(p, end, minutes) && readColon(p, end) &&
             readReal(p, end, seconds) && readColon(p, end) && readInt(p, end, frames);
        break;
    }
    // Bound the seconds so that their milliseconds fit in 64 bits.
    if (!ok || std::fabs(seconds) > 1e15)
        return 0;
    int64_t frameMilliseconds = 0;
    if (colons == 3 && frameRate >= 1)
        frameMilliseconds = std::llround(double(int64_t(frames) * 1000) / double(frameRate));
    // The seconds' milliseconds are rounded to the nearest one: "00.251" is
    // 251 ms, not the binary fraction just below it.
    return (int64_t(hours) * 60 + int64_t(minutes)) * 60000 + std::llround(seconds * 1000.0) + frameMilliseconds;
}

} // namespace davrel
