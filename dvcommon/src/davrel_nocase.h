// davrel_nocase.h - ASCII case-insensitive hashing and comparison of byte
// strings, eight bytes at a time (the settings tree's keys).
#ifndef DAVREL_NOCASE_H
#define DAVREL_NOCASE_H

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace davrel {
namespace nocase {

inline char lower(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
}

// Every byte 'A'..'Z' of the word becomes 'a'..'z'; other bytes (those of
// 0x80 and above included) stay.
inline uint64_t lower8(uint64_t x)
{
    const uint64_t high = 0x8080808080808080ull;
    const uint64_t low7 = x & ~high;
    const uint64_t atLeastA = low7 + 0x3F3F3F3F3F3F3F3Full; // bit 7 set from 0x41
    const uint64_t pastZ = low7 + 0x2525252525252525ull;    // bit 7 set from 0x5B
    const uint64_t upper = atLeastA & ~pastZ & ~x & high;
    return x | (upper >> 2);
}

inline uint64_t load8(const char* p)
{
    uint64_t w;
    std::memcpy(&w, p, 8);
    return w;
}

// The n < 8 bytes at p as the low bytes of a word, the rest zero (two
// overlapping loads instead of a byte loop).
inline uint64_t loadTail(const char* p, std::size_t n)
{
    if (n >= 4) {
        uint32_t lo, hi;
        std::memcpy(&lo, p, 4);
        std::memcpy(&hi, p + n - 4, 4);
        return static_cast<uint64_t>(lo) | static_cast<uint64_t>(hi) << (8 * (n - 4));
    }
    if (n == 0)
        return 0;
    const unsigned char* u = reinterpret_cast<const unsigned char*>(p);
    return static_cast<uint64_t>(u[0]) | static_cast<uint64_t>(u[n / 2]) << (8 * (n / 2)) |
           static_cast<uint64_t>(u[n - 1]) << (8 * (n - 1));
}

// Equal for texts that differ only in the case of ASCII letters. Every byte
// is taken with bit 0x20 set, which makes 'A'..'Z' equal to 'a'..'z' (and
// merges a few other pairs, such as '@' and '`': texts that differ only in
// those merely share a hash).
inline std::size_t hash(const char* p, std::size_t n)
{
    const uint64_t k = 0xFF51AFD7ED558CCDull;
    const uint64_t fold = 0x2020202020202020ull;
    uint64_t h = 0x9E3779B97F4A7C15ull ^ n;
    for (; n >= 8; p += 8, n -= 8) {
        h = (h ^ (load8(p) | fold)) * k;
        h ^= h >> 32;
    }
    if (n != 0)
        h = (h ^ (loadTail(p, n) | fold)) * k;
    h ^= h >> 29;
    h *= 0xC4CEB9FE1A85EC53ull;
    h ^= h >> 32;
    return static_cast<std::size_t>(h);
}

inline bool equal(const char* a, const char* b, std::size_t n)
{
    for (; n >= 8; a += 8, b += 8, n -= 8) {
        const uint64_t wa = load8(a);
        const uint64_t wb = load8(b);
        if (wa != wb && lower8(wa) != lower8(wb))
            return false;
    }
    for (std::size_t i = 0; i < n; ++i)
        if (a[i] != b[i] && lower(a[i]) != lower(b[i]))
            return false;
    return true;
}

} // namespace nocase
} // namespace davrel

#endif
