// Internal helpers of the types library.
#ifndef DVTYPES_INTERNAL_H
#define DVTYPES_INTERNAL_H

#include <cstddef>
#include <cstdlib>
#include <new>

#include "dvtypes.h"

namespace dvtypes_detail {

// Storage allocation through the failure hook; null on failure. A request
// of 0 bytes is never made by the library.
void* allocate(std::size_t bytes) noexcept;
inline void release(void* p) noexcept { std::free(p); }

// a * b without overflow; false when it would overflow
inline bool mulSize(DvSize a, DvSize b, DvSize* out) noexcept
{
    return !__builtin_mul_overflow(a, b, out);
}

// A record object made without running any destructor: used for
// temporaries inside the library, whose ownership moves into a caller's record.
template <typename T>
struct RawRecord {
    alignas(T) unsigned char bytes[sizeof(T)];
    T* p;
    RawRecord() noexcept : p(new (bytes) T()) {}
    T* operator->() noexcept { return p; }
    T* get() noexcept { return p; }
};

} // namespace dvtypes_detail

#endif
