#ifndef DAVREL_LIST_INT_H
#define DAVREL_LIST_INT_H

// IntList: the list of unsigned 32-bit integers (Variant L), with its
// binary and text forms and the conversion from and to the types library's
// integer array.

#include <cstddef>
#include <string>

#include "davrel_list.h"
#include "dvtypes.h"

namespace davrel {

// A list of unsigned 32-bit integers (arithmetic modulo 2^32) with a binary
// form (u32 count, then the u32 values, little-endian) and a text form
// ("3: 1 10 255", or in hexadecimal "3: 1 a ff").
class IntList : public List<unsigned int>
{
public:
    IntList() : List<unsigned int>() {}
    explicit IntList(uint64_t n) : List<unsigned int>(n) {}
    IntList(const IntList& other) : List<unsigned int>(other) {}
    explicit IntList(const DvIntArray& values);
    IntList& operator=(const IntList& other);

    // start, start + step, ... while strictly before end in the step's
    // direction (unsigned comparisons, never wrapping); step 0 changes nothing.
    void setIncremental(unsigned int start, unsigned int end, int step);
    void addValue(int delta);
    void addValue(unsigned int delta);
    DvIntArray toDvIntArray() const;

    // Writes the binary form when buffer is not null; returns 4 + 4 x count.
    int serialize(char* buffer) const;
    // Reads one binary form from at most `available` bytes; returns the bytes
    // consumed, or 0 when the form does not fit (the list is then
    // unchanged). Use this form for untrusted data.
    int deserialize(const char* buffer, size_t available);
    // Trusting form for callers that hand in a complete form.
    int deserialize(const char* buffer);

    // Text form; the results count the characters without the NUL.
    int writeToString(char* buffer, bool hex = false) const;
    int writeToString(std::string& out, bool hex = false) const;
    int writeToStringHex(char* buffer) const { return writeToString(buffer, true); }
    int writeToStringHex(std::string& out) const { return writeToString(out, true); }
    // Reads the text form (every number by the value rule below); returns
    // the characters consumed, 0 on failure.
    int readFromString(const char* text);

    // Reads one number: hexadecimal when the text, after leading blanks,
    // starts with '0' or 'x', else signed decimal, with the scanf format
    // "%" + modifier + "x" or "d" applied to the text itself. Returns 1 when
    // a number was read (value and consumed set), 0 when the text does not
    // start with one, -1 at its end. A null text throws std::logic_error.
    template <typename T>
    static int readValueFromString(const char* text, const std::string& modifier, T* value, int* consumed);

    static int readValueFromString(const char* text, int* value, int* consumed);
    static int readValueFromString(const char* text, unsigned int* value, int* consumed);
    static int readValueFromString(const char* text, long* value, int* consumed);
    static int readValueFromString(const char* text, unsigned long* value, int* consumed);
};

extern template int IntList::readValueFromString<int>(const char*, const std::string&, int*, int*);
extern template int IntList::readValueFromString<unsigned int>(const char*, const std::string&, unsigned int*, int*);
extern template int IntList::readValueFromString<long>(const char*, const std::string&, long*, int*);
extern template int IntList::readValueFromString<unsigned long>(const char*, const std::string&, unsigned long*,
                                                                 int*);

} // namespace davrel

#endif
