// The binary, text, display, stream, python and MAT-file forms of Vector.

#include "davrel_vector.h"

#include "davrel_matfile.h"

#include <climits>
#include <new>
#include <ostream>
#include <stdexcept>

namespace davrel {

using namespace forms;

namespace {

// Resizes to n owned elements through the types library.
void resize(DvVector& v, DvSize n)
{
    // As with the matrix, a null data pointer after asking for elements is taken as a failed
    // allocation.
    DvVector_assign(&v, n, nullptr);
    if (n != 0 && v.data == nullptr)
        throw std::bad_alloc();
}

} // namespace

// --- Binary form ----------------------------------------------------------------

int Vector::serialize(char* out) const
{
    // Dividing first avoids wrapping in 4 + 8 * size. The limit is 268435455 elements, or
    // 2147483644 bytes.
    if (size > (std::uint64_t(INT_MAX) - 4) / 8)
        throw std::length_error("vector too large for its binary form");
    const int bytes = formSize(4 + 8 * std::uint64_t(size));
    if (out) {
        // The local int named bytes does not get in the way here: a name before :: is looked up
        // only among namespaces, types and templates.
        bytes::storeU32(out, static_cast<std::uint32_t>(size));
        if (size != 0)
            std::memcpy(out + 4, data, size * sizeof(double));
    }
    return bytes;
}

int Vector::deserialize(const char* in, DvSize available)
{
    if (!in || available < 4)
        return 0;
    const std::uint32_t n = bytes::loadU32(in);
    // Checked before the resize, so a short input leaves the vector as it was. A count of 0 needs
    // 4 bytes and succeeds, which keeps it distinct from the 0 that means failure.
    const std::uint64_t need = fitForm(4, n, available);
    if (need == 0)
        return 0;
    resize(*this, n);
    if (n != 0)
        std::memcpy(data, in + 4, n * sizeof(double));
    return static_cast<int>(need);
}

int Vector::deserialize(const char* in)
{
    // The count in the data alone decides how far to read, so the caller must hold the complete
    // form.
    return deserialize(in, kUnbounded);
}

// --- Text form --------------------------------------------------------------------

int Vector::writeToString(char* buffer) const
{
    std::string text;
    writeToString(text);
    return copyTextForm(text, buffer);
}

int Vector::writeToString(std::string& s) const
{
    const std::size_t before = s.size();
    // A size above INT32_MAX is printed as a negative number, which readFromString turns back
    // through uint32_t. Three elements 1, 2, 3 give "3: 1 2 3 ".
    appendInteger(s, static_cast<std::int32_t>(static_cast<std::uint32_t>(size)));
    s += ": ";
    for (DvSize i = 0; i < size; ++i) {
        appendNumber(s, data[i]);
        s += ' ';
    }
    return static_cast<int>(s.size() - before);
}

int Vector::readFromString(const char* text, DvSize available)
{
    TextScanner in(text, available);
    std::int32_t count = 0;
    if (!in.scanInt(count) || !in.literal(':'))
        return 0;
    // A count of -1 becomes 4294967295 here and is then refused unless that many characters
    // remain.
    const DvSize n = static_cast<std::uint32_t>(count);
    // Every element takes at least one character.
    if (n > in.remaining())
        return 0;
    resize(*this, n);
    // A failure in this loop returns 0, but the vector already has its new size and the elements
    // read so far.
    for (DvSize i = 0; i < n; ++i)
        if (!in.scanDouble(data[i]))
            return 0;
    return consumedCount(in.consumed());
}

int Vector::readFromString(const char* text)
{
    return readFromString(text, textLength(text));
}

int Vector::readFromString(const std::string& s)
{
    return readFromString(s.data(), s.size());
}

// --- Display, python and stream forms ------------------------------------------------

void Vector::display(char* buffer) const
{
    std::string s = "Vector ";
    appendInteger(s, static_cast<std::int32_t>(static_cast<std::uint32_t>(size)));
    s += ": [ ";
    for (DvSize i = 0; i < size; ++i) {
        appendNumberG(s, data[i], 7, 0);
        s += ' ';
    }
    s += "]\n";
    // The buffer must be large enough for the text and its NUL, as no length is given.
    std::memcpy(buffer, s.c_str(), s.size() + 1);
}

int Vector::writeToPyString(std::string& s) const
{
    // Counts only the appended part. The list has no brackets and ends in a separator: "1, 2, 3,
    // ".
    const std::size_t before = s.size();
    for (DvSize i = 0; i < size; ++i) {
        appendNumber(s, data[i]);
        s += ", ";
    }
    return static_cast<int>(s.size() - before);
}

bool Vector::saveAsMatlab(const char* path, const char* name) const
{
    // Saved as a matrix of one row. With a single row the stride is only ever multiplied by 0.
    return saveMatFile(path, name, 1, size, data, size);
}

std::ostream& operator<<(std::ostream& os, const DvVector& v)
{
    os << "[" << v.size << "](";
    // Uses the stream's precision, so this text need not read back to the same values.
    for (DvSize i = 0; i < v.size; ++i)
        os << " " << v.data[i];
    os << " )";
    return os;
}

} // namespace davrel
