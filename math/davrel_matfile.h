#ifndef DAVREL_MATFILE_H
#define DAVREL_MATFILE_H

// Machinery shared by the external forms of the math values (Matrix, Vector,
// Quaternion, Tensor): the level 5 MAT-file writer, the text of numbers, a
// bounded scanner for the text forms and the sizes of the binary forms
// (their integers go through davrel_bytes.h). Internal to the math library.

#include "davrel_bytes.h"

#include <dvtypes.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <string>

namespace davrel {
namespace forms {

// --- MAT-file -----------------------------------------------------------------

// Size in bytes of the level 5 MAT-file of a rows x cols double matrix named
// by nameLength bytes; 0 when the sizes do not fit the file's 32-bit fields.
std::uint64_t matFileSize(DvSize rows, DvSize cols, DvSize nameLength);

// Writes a level 5 MAT-file (little-endian) holding one real double matrix:
// the 128-byte header with the text "dvMath/Davrel", then the miMATRIX
// element with array flags, dimensions, the name (null: empty) padded to 8
// bytes and the elements column by column. Element (r, c) is read at
// data[r * rowStride + c]. The file is written under a temporary name in the
// same folder and renamed over path only when every write, the flush and the
// close succeeded; false otherwise (path then is as it was).
bool saveMatFile(const char* path, const char* name, DvSize rows, DvSize cols, const double* data,
                 DvSize rowStride);

// --- Numbers as text ----------------------------------------------------------

// Appends x as printf's "%.16g" writes it in the C locale when that text reads
// back to the same double; otherwise the shortest "%g"-style text that does.
void appendNumber(std::string& s, double x);
// Appends v as a decimal (locale-independent).
void appendInteger(std::string& s, long long v);
// Appends x in printf's "%<width>.<precision>g" form (C locale), right-aligned
// to width with blanks.
void appendNumberG(std::string& s, double x, int precision, int width);

// --- Bounded scanning of the text forms ----------------------------------------

// Reads numbers the way sscanf's "%d" and "%lf" do (white space before a
// number is skipped; a literal character must match exactly) from at most
// `available` characters; a NUL ends the text as well. Nothing is read beyond
// that bound.
class TextScanner
{
public:
    TextScanner(const char* text, DvSize available) : m_text(text), m_left(text ? available : 0) {}

    // "%d": an optional sign and decimal digits that fit a 32-bit int.
    bool scanInt(std::int32_t& value);
    // "%lf": decimal or hexadecimal floating text, inf, infinity, nan and
    // nan(chars), any letter case, converted as strtod does in the C locale.
    bool scanDouble(double& value);
    // The next character is c: skips it and gives true.
    bool literal(char c);

    DvSize consumed() const { return m_pos; }
    // Characters left before the bound (a NUL may end the text earlier).
    DvSize remaining() const { return m_left; }

private:
    int peek(DvSize k) const { return k < m_left ? static_cast<unsigned char>(m_text[m_pos + k]) : 0; }
    void skipSpace();
    void advance(DvSize n)
    {
        m_pos += n;
        m_left -= n;
    }

    const char* m_text;
    DvSize m_left;
    DvSize m_pos = 0;
};

// A reader's count of characters consumed as its int result.
inline int consumedCount(DvSize n) { return n > DvSize(INT_MAX) ? INT_MAX : static_cast<int>(n); }

// The bound the one-argument text readers use: the characters before the NUL.
inline DvSize textLength(const char* text) { return text ? std::strlen(text) : 0; }

// The bound of the trusting binary readers: as many bytes as the form says.
constexpr DvSize kUnbounded = ~DvSize(0);

// The binary forms hold the doubles as memory images.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the binary forms are memory images of a little-endian machine");

// Copies a text form into buffer (when not null) with its terminator and
// returns its length; throws std::length_error when that does not fit an int.
int copyTextForm(const std::string& text, char* buffer);

// The size of a binary form as the writers return it; throws
// std::length_error when it does not fit their 32-bit result.
int formSize(std::uint64_t bytes);

// 8 * count + fixed when it fits within available (overflow-checked); 0 when
// it does not or exceeds the largest count a reader returns.
std::uint64_t fitForm(std::uint64_t fixed, std::uint64_t count, DvSize available);

} // namespace forms
} // namespace davrel

#endif // DAVREL_MATFILE_H
