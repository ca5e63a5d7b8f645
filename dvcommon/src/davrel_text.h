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

} // namespace davrel

#endif // DAVREL_TEXT_H
