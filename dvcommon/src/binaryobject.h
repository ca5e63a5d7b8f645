#ifndef DAVREL_BINARYOBJECT_H
#define DAVREL_BINARYOBJECT_H

// BinaryObject: the bytes of a value of the binary-object kind (Variant N),
// with their binary and text forms.

#include <cstddef>
#include <cstdint>
#include <string>

namespace davrel {

// An owned, length-prefixed block of bytes.
//
// Binary form: the size as unsigned 32-bit little-endian, then the bytes.
// Text form:   the size in decimal, ':', then every byte as two upper-case
//              hexadecimal digits without separators ("3:01ABFF").
//
// `data` is null exactly when `size` is 0 (bytes allocated without a source
// exist but hold no defined content).
class BinaryObject
{
public:
    uint8_t* data = nullptr;
    uint32_t size = 0;

    BinaryObject() = default;
    // Allocates size bytes (none for 0) and copies them from source when given.
    BinaryObject(unsigned int size, const void* source);
    BinaryObject(const BinaryObject& other);
    ~BinaryObject();
    BinaryObject& operator=(const BinaryObject& other);

    // Releases the old bytes, then allocates size bytes (none for 0) and
    // copies them from source when it is given. Throws std::bad_alloc.
    void setData(unsigned int size, const void* source);
    void clear();

    // Writes the binary form when out is not null; returns 4 + size either way.
    unsigned int serialize(char* out) const;

    // Reads one binary form from at most `available` bytes. Returns the bytes
    // consumed (4 + size), or 0 when the form does not fit in `available`
    // bytes; the object is then unchanged. Use this form for untrusted data.
    unsigned int deserialize(const char* in, size_t available);
    // Trusting form for callers that know the input holds a complete form.
    unsigned int deserialize(const char* in);

    // Writes the text form with its terminating NUL when buffer is not null;
    // returns the number of characters without the NUL.
    int writeToString(char* buffer) const;
    // Appends the text form; returns the number of characters appended.
    unsigned int writeToString(std::string& out) const;
    // Parses the text form from a NUL-terminated text; returns the number of
    // characters consumed, 0 on failure.
    int readFromString(const char* text);

    bool operator==(const BinaryObject& other) const;
    bool operator!=(const BinaryObject& other) const { return !(*this == other); }
};

} // namespace davrel

#endif
