#ifndef DAVREL_BYTES_H
#define DAVREL_BYTES_H

// Little-endian loads and stores of unsigned integers at any address, the
// byte layer of every binary form of this tree (the math values, the common
// library's values and settings archives, the recording headers korinfo
// reads). Header-only; part of the math library, which every other library
// of ours links.

#include <cstdint>
#include <cstring>

namespace davrel {
namespace bytes {

// The size low bytes of an integer (size 1..8), least significant first.
inline std::uint64_t loadLE(const void* p, int size)
{
    const unsigned char* u = static_cast<const unsigned char*>(p);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    if (size == 8) {
        std::uint64_t v;
        std::memcpy(&v, u, 8);
        return v;
    }
    if (size == 4) {
        std::uint32_t v;
        std::memcpy(&v, u, 4);
        return v;
    }
#endif
    std::uint64_t v = 0;
    for (int i = size - 1; i >= 0; --i)
        v = (v << 8) | u[i];
    return v;
}

inline void storeLE(void* p, std::uint64_t v, int size)
{
    unsigned char* u = static_cast<unsigned char*>(p);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    if (size == 8) {
        std::memcpy(u, &v, 8);
        return;
    }
    if (size == 4) {
        const std::uint32_t w = static_cast<std::uint32_t>(v);
        std::memcpy(u, &w, 4);
        return;
    }
#endif
    for (int i = 0; i < size; ++i)
        u[i] = static_cast<unsigned char>((v >> (8 * i)) & 0xFFu);
}

inline std::uint32_t loadU32(const void* p)
{
    return static_cast<std::uint32_t>(loadLE(p, 4));
}

inline std::uint64_t loadU64(const void* p)
{
    return loadLE(p, 8);
}

inline void storeU32(void* p, std::uint32_t v)
{
    storeLE(p, v, 4);
}

inline void storeU64(void* p, std::uint64_t v)
{
    storeLE(p, v, 8);
}

} // namespace bytes
} // namespace davrel

#endif // DAVREL_BYTES_H
