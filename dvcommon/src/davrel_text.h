#ifndef DAVREL_TEXT_H
#define DAVREL_TEXT_H

// The common library's check of UTF-8 text, shared by every writer of JSON
// (Variant, the settings tree, korinfo); each keeps its own escaping rule
// for what does not pass.

#include <cstddef>

namespace davrel {

// Length (1 to 4) of the well-formed UTF-8 sequence at p within [p, end), or
// 0 when the bytes there do not form one: overlong forms, surrogates and
// code points above U+10FFFF are not well-formed.
std::size_t utf8SequenceLength(const unsigned char* p, const unsigned char* end);

// The value of a hexadecimal digit (either case), or -1 for any other byte.
inline int hexDigitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace davrel

#endif // DAVREL_TEXT_H
