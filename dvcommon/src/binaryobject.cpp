/*
 * Holds an owned, malloc-backed byte block and converts it to and from two forms: a 4-byte size
 * followed by the raw bytes, and a text of decimal size, colon and hex digits. A size of zero goes
 * with a null pointer, so the copying and comparing code tests the size before touching the data.
 * The writers return the length they need even without a buffer; the readers return the characters
 * or bytes consumed, with 0 meaning failure.
 */
#include "binaryobject.h"

#include "davrel_bytes.h"
#include "davrel_text.h"

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <new>

namespace davrel {

namespace {

const char kHexDigits[] = "0123456789ABCDEF";

// Independent of the locale, and false for the terminating NUL, so the skipping loops in
// readFromString stop at the end of the text.
bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}


uint8_t* allocateBytes(uint32_t size)
{
    if (size == 0)
        return nullptr;
    void* p = std::malloc(size);
    if (!p)
        throw std::bad_alloc();
    return static_cast<uint8_t*>(p);
}

// Length of the decimal size prefix "N:" as the text writers print it.
size_t sizePrefix(uint32_t size, char* out)
{
    // A 32-bit size has at most 10 digits, so with the colon the prefix takes at most 11
    // characters. No NUL is written: 300 gives "300:" and returns 4.
    char digits[16];
    auto res = std::to_chars(digits, digits + sizeof(digits), size);
    size_t n = static_cast<size_t>(res.ptr - digits);
    if (out) {
        std::memcpy(out, digits, n);
        out[n] = ':';
    }
    return n + 1;
}

} // namespace

BinaryObject::BinaryObject(unsigned int sz, const void* source)
{
    setData(sz, source);
}

BinaryObject::BinaryObject(const BinaryObject& other)
{
    setData(other.size, other.data);
}

BinaryObject::~BinaryObject()
{
    clear();
}

BinaryObject& BinaryObject::operator=(const BinaryObject& other)
{
    if (this != &other) {
        // Build the copy first, so a failed allocation keeps the old content.
        uint8_t* copy = allocateBytes(other.size);
        if (other.size)
            std::memcpy(copy, other.data, other.size);
        std::free(data);
        data = copy;
        size = other.size;
    }
    return *this;
}

void BinaryObject::setData(unsigned int sz, const void* source)
{
    // The old block is released before the new one is allocated, so a failed allocation leaves the
    // object empty. With a null source the new bytes are not initialised.
    clear();
    data = allocateBytes(sz);
    size = sz;
    if (sz && source)
        std::memcpy(data, source, sz);
}

void BinaryObject::clear()
{
    std::free(data);
    data = nullptr;
    size = 0;
}

unsigned int BinaryObject::serialize(char* out) const
{
    if (out) {
        bytes::storeU32(out, size);
        if (size)
            std::memcpy(out + 4, data, size);
    }
    return 4u + size;
}

unsigned int BinaryObject::deserialize(const char* in, size_t available)
{
    if (!in || available < 4)
        return 0;
    const uint32_t sz = bytes::loadU32(in);
    // The consumed count must be representable, and the bytes must be there.
    if (sz > 0xFFFFFFFFu - 4u || uint64_t(sz) > uint64_t(available) - 4u)
        return 0;
    uint8_t* copy = allocateBytes(sz);
    if (sz)
        std::memcpy(copy, in + 4, sz);
    std::free(data);
    data = copy;
    size = sz;
    return 4u + sz;
}

// Sets no real bound on the input, so the caller must guarantee that the buffer holds all the
// bytes its size field announces.
unsigned int BinaryObject::deserialize(const char* in)
{
    return deserialize(in, SIZE_MAX);
}

int BinaryObject::writeToString(char* buffer) const
{
    // The returned length leaves out the NUL, so the buffer needs one character more: bytes 0A FF
    // give "2:0AFF", return 6 and occupy 7.
    size_t n = sizePrefix(size, buffer);
    if (buffer) {
        char* p = buffer + n;
        for (uint32_t i = 0; i < size; ++i) {
            *p++ = kHexDigits[data[i] >> 4];
            *p++ = kHexDigits[data[i] & 0x0F];
        }
        *p = '\0';
    }
    return static_cast<int>(n + 2 * size_t(size));
}

unsigned int BinaryObject::writeToString(std::string& out) const
{
    char prefix[16];
    size_t n = sizePrefix(size, prefix);
    out.reserve(out.size() + n + 2 * size_t(size));
    out.append(prefix, n);
    for (uint32_t i = 0; i < size; ++i) {
        out.push_back(kHexDigits[data[i] >> 4]);
        out.push_back(kHexDigits[data[i] & 0x0F]);
    }
    return static_cast<unsigned int>(n + 2 * size_t(size));
}

int BinaryObject::readFromString(const char* text)
{
    if (!text)
        return 0;
    // The size: leading white space, an optional sign, decimal digits, ':'.
    const char* p = text;
    while (isSpace(*p))
        ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = (*p == '-');
        ++p;
    }
    if (*p < '0' || *p > '9')
        return 0;
    uint64_t value = 0;
    while (*p >= '0' && *p <= '9') {
        // Accumulation stops once the value passes 32 bits, so a long digit run cannot wrap around
        // to a small size; the range check below then refuses it.
        if (value <= 0xFFFFFFFFull)
            value = value * 10 + uint64_t(*p - '0');
        ++p;
    }
    if (*p != ':')
        return 0;
    ++p;
    if (negative && value != 0)
        return 0;
    // Every byte needs at least one digit, and all but the last a character
    // that ends the pair before the next: a text of R characters holds at
    // most (R + 1) / 2 bytes. Refuse larger sizes before allocating.
    uint64_t remaining = std::strlen(p);
    if (value > 0xFFFFFFFFull || (value > 0 && 2 * value - 1 > remaining))
        return 0;

    uint32_t sz = static_cast<uint32_t>(value);
    uint8_t* bytes = allocateBytes(sz);
    std::free(data);
    data = bytes;
    size = sz;
    // A bad digit further down returns 0 after the old content is gone; the bytes not reached then
    // read as zero.
    if (sz)
        std::memset(data, 0, sz);

    for (uint32_t i = 0; i < sz; ++i) {
        while (isSpace(*p))
            ++p;
        int hi = hexDigitValue(*p);
        if (hi < 0)
            return 0;
        ++p;
        int lo = hexDigitValue(*p);
        // A lone digit is a whole byte: "3:A B C" passes the size check with exactly 5 characters,
        // yields 0A 0B 0C and returns 7.
        if (lo >= 0) {
            ++p;
            data[i] = static_cast<uint8_t>(hi * 16 + lo);
        } else {
            data[i] = static_cast<uint8_t>(hi);
        }
    }
    return static_cast<int>(p - text);
}

bool BinaryObject::operator==(const BinaryObject& other) const
{
    if (size != other.size)
        return false;
    return size == 0 || std::memcmp(data, other.data, size) == 0;
}

} // namespace davrel
