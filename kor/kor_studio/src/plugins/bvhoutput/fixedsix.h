// A double as fixed-point text with six decimals, the same characters as
// std::to_chars(..., std::chars_format::fixed, 6) (and printf's "%.6f"):
// the exact binary value rounded to the nearest millionth, a tie to the
// even one. Values below 2^64 millionths are worked out in integers, which
// is several times as fast as the general conversion; larger ones, and
// infinities and NaN, go through std::to_chars.
#pragma once

#include <charconv>
#include <cstdint>
#include <cstring>

namespace bvhtext {

// The longest text writeFixedSix can produce: "-" and 309 integer digits,
// the point and six decimals.
constexpr int kMaxFixedSixLength = 317;

namespace detail {

inline char* writeDigits(char* out, std::uint64_t value)
{
    static constexpr char kPairs[] = "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
                                     "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
                                     "8081828384858687888990919293949596979899";
    char buffer[20];
    char* end = buffer + sizeof buffer;
    char* p = end;
    while (value >= 100) {
        const unsigned pair = unsigned(value % 100) * 2;
        value /= 100;
        p -= 2;
        std::memcpy(p, kPairs + pair, 2);
    }
    if (value >= 10) {
        p -= 2;
        std::memcpy(p, kPairs + unsigned(value) * 2, 2);
    } else {
        *--p = char('0' + value);
    }
    const std::size_t n = std::size_t(end - p);
    std::memcpy(out, p, n);
    return out + n;
}

inline char* writeSixDecimals(char* out, std::uint32_t value)
{
    static constexpr char kPairs[] = "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
                                     "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
                                     "8081828384858687888990919293949596979899";
    const std::uint32_t high = value / 10000;
    const std::uint32_t low = value % 10000;
    std::memcpy(out, kPairs + high * 2, 2);
    std::memcpy(out + 2, kPairs + (low / 100) * 2, 2);
    std::memcpy(out + 4, kPairs + (low % 100) * 2, 2);
    return out + 6;
}

} // namespace detail

// Writes value at out (room for kMaxFixedSixLength characters); returns the
// end of the text. No terminating zero.
inline char* writeFixedSix(char* out, double value)
{
    std::uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    const int biased = int((bits >> 52) & 0x7ff);
    std::uint64_t mantissa = bits & ((std::uint64_t(1) << 52) - 1);
    int exponent = -1074;
    if (biased != 0) {
        mantissa |= std::uint64_t(1) << 52;
        exponent = biased - 1075;
    }
    // value = +-mantissa * 2^exponent; in millionths, mantissa * 10^6 * 2^exponent.
    if (biased == 0x7ff || exponent > 10)
        return std::to_chars(out, out + kMaxFixedSixLength, value, std::chars_format::fixed, 6).ptr;
    using u128 = unsigned __int128;
    const u128 scaled = u128(mantissa) * 1000000u; // below 2^73
    u128 millionths;
    if (exponent >= 0) {
        millionths = scaled << exponent;
    } else {
        const int shift = -exponent;
        if (shift >= 127) {
            millionths = 0; // less than half a millionth
        } else {
            millionths = scaled >> shift;
            const u128 rest = scaled - (millionths << shift);
            const u128 half = u128(1) << (shift - 1);
            if (rest > half || (rest == half && (millionths & 1) != 0))
                ++millionths;
        }
    }
    if ((millionths >> 64) != 0)
        return std::to_chars(out, out + kMaxFixedSixLength, value, std::chars_format::fixed, 6).ptr;
    const std::uint64_t m = std::uint64_t(millionths);
    if ((bits >> 63) != 0)
        *out++ = '-';
    out = detail::writeDigits(out, m / 1000000);
    *out++ = '.';
    return detail::writeSixDecimals(out, std::uint32_t(m % 1000000));
}

} // namespace bvhtext
