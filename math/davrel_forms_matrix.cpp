// The binary, text, display, stream, python and MAT-file forms of Matrix.

#include "davrel_matrix.h"

#include "davrel_matfile.h"

#include <climits>
#include <cstdio>
#include <new>
#include <ostream>
#include <stdexcept>

namespace davrel {

using namespace forms;

namespace {

// The number of elements of a shape that a 32-bit count can describe.
std::uint64_t elementCount(const DvMatrix& m)
{
    // With both extents within 32 bits the 64-bit product below cannot wrap, since (2^32 - 1)^2 is
    // less than 2^64.
    if (m.rows > UINT32_MAX || m.cols > UINT32_MAX)
        throw std::length_error("matrix too large for its binary form");
    return std::uint64_t(m.rows) * m.cols;
}

// Counts and extents are written as 32-bit signed decimals.
void appendCount(std::string& s, DvSize n)
{
    // The low 32 bits are printed as a signed number, so an extent of 4294967295 appears as -1.
    // readFromString undoes this by casting back to uint32_t.
    appendInteger(s, static_cast<std::int32_t>(static_cast<std::uint32_t>(n)));
}

// Resizes to rows x cols owned storage through the types library.
void resize(DvMatrix& m, DvSize rows, DvSize cols)
{
    // No status is looked at here: a null data pointer for a shape that has elements is what
    // signals a failed allocation. A shape with a zero extent may leave data null.
    DvMatrix_assign(&m, rows, cols, 0, nullptr, 0);
    if (rows != 0 && cols != 0 && m.data == nullptr)
        throw std::bad_alloc();
}

} // namespace

// --- Binary form ----------------------------------------------------------------

int Matrix::serialize(char* out) const
{
    const std::uint64_t n = elementCount(*this);
    // The division keeps 8 + 8 * n from wrapping and the size within int: the largest n accepted
    // is 268435454, which gives 2147483640 bytes.
    if (n > (std::uint64_t(INT_MAX) - 8) / 8)
        throw std::length_error("matrix too large for its binary form");
    const int size = formSize(8 + 8 * n);
    // With a null out only the size is returned, so a caller can ask for it first and then pass a
    // buffer that large.
    if (out) {
        bytes::storeU32(out, static_cast<std::uint32_t>(rows));
        bytes::storeU32(out + 4, static_cast<std::uint32_t>(cols));
        char* p = out + 8;
        if (n != 0) {
            // Rows are copied one at a time because stride may differ from cols; the form holds
            // them packed, without the gaps.
            for (DvSize r = 0; r < rows; ++r) {
                std::memcpy(p, data + r * stride, cols * sizeof(double));
                p += cols * sizeof(double);
            }
        }
    }
    return size;
}

int Matrix::deserialize(const char* in, DvSize available)
{
    // The two 32-bit extents take 8 bytes and must be there before they are read.
    if (!in || available < 8)
        return 0;
    const std::uint32_t r = bytes::loadU32(in);
    const std::uint32_t c = bytes::loadU32(in + 4);
    // The size is checked before the matrix is touched, so a form cut short leaves the old value
    // in place. A 2 x 3 matrix needs 8 + 8 * 6 = 56 bytes.
    const std::uint64_t need = fitForm(8, std::uint64_t(r) * c, available);
    if (need == 0)
        return 0;
    resize(*this, r, c);
    // A shape such as 3 x 0 has no elements but is still a valid form of 8 bytes, and the matrix
    // takes on that shape.
    if (r != 0 && c != 0) {
        const char* p = in + 8;
        for (DvSize i = 0; i < r; ++i) {
            std::memcpy(data + i * stride, p, c * sizeof(double));
            p += c * sizeof(double);
        }
    }
    return static_cast<int>(need);
}

int Matrix::deserialize(const char* in)
{
    // No real length reaches the bounded overload from here, so the caller must have the complete
    // form in memory.
    return deserialize(in, kUnbounded);
}

// --- Text form --------------------------------------------------------------------

int Matrix::writeToString(char* buffer) const
{
    std::string text;
    writeToString(text);
    return copyTextForm(text, buffer);
}

int Matrix::writeToString(std::string& s) const
{
    // The string may already hold text, so the result counts only what is appended. A 2 x 2 matrix
    // of 1 to 4 gives "2,2: 1 2 3 4 ", with a space after the last element too.
    const std::size_t before = s.size();
    appendCount(s, rows);
    s += ',';
    appendCount(s, cols);
    s += ": ";
    if (rows != 0 && cols != 0) {
        for (DvSize r = 0; r < rows; ++r) {
            const double* row = data + r * stride;
            for (DvSize c = 0; c < cols; ++c) {
                appendNumber(s, row[c]);
                s += ' ';
            }
        }
    }
    return static_cast<int>(s.size() - before);
}

int Matrix::readFromString(const char* text, DvSize available)
{
    TextScanner in(text, available);
    std::int32_t r = 0;
    std::int32_t c = 0;
    // Spaces are skipped before a number but not before ',' or ':', so "2, 2:" is accepted and "2
    // ,2:" is not.
    if (!in.scanInt(r) || !in.literal(',') || !in.scanInt(c) || !in.literal(':'))
        return 0;
    const DvSize newRows = static_cast<std::uint32_t>(r);
    const DvSize newCols = static_cast<std::uint32_t>(c);
    // Every element takes at least one character: a count the text cannot
    // hold fails before anything is allocated.
    if (std::uint64_t(newRows) * newCols > in.remaining())
        return 0;
    resize(*this, newRows, newCols);
    if (newRows != 0 && newCols != 0) {
        // The resize has already happened, so an element that cannot be read returns 0 with the
        // new shape in place and the earlier elements stored.
        for (DvSize i = 0; i < newRows; ++i) {
            double* row = data + i * stride;
            for (DvSize j = 0; j < newCols; ++j)
                if (!in.scanDouble(row[j]))
                    return 0;
        }
    }
    return consumedCount(in.consumed());
}

int Matrix::readFromString(const char* text)
{
    return readFromString(text, textLength(text));
}

int Matrix::readFromString(const std::string& s)
{
    return readFromString(s.data(), s.size());
}

// --- Display, python and stream forms ------------------------------------------------

void Matrix::display(char* buffer) const
{
    std::string s = "Matrix ";
    appendCount(s, rows);
    s += ',';
    appendCount(s, cols);
    s += ":\n";
    // Enough digits for the last index: 10 rows end at 9 and 100 rows at 99. The precision is a
    // minimum that pads with zeros, so index 1000 still prints in full.
    const int digits = rows <= 10 ? 1 : rows <= 100 ? 2 : 3;
    for (DvSize i = 0; i < rows; ++i) {
        char index[32];
        std::snprintf(index, sizeof index, "%.*d ", digits, static_cast<int>(i));
        s += index;
        // Row borders are single bytes that draw a box in code page 437; they are not UTF-8. The
        // middle rows use these defaults, the first and last rows get corners, and a single row
        // gets plain brackets.
        const char* open = "\xB3 ";
        const char* close = "\xB3\n";
        if (rows == 1) {
            open = "[ ";
            close = "]\n";
        } else if (i == 0) {
            open = "\xDA ";
            close = "\xBF\n";
        } else if (i + 1 == rows) {
            open = "\xC0 ";
            close = "\xD9\n";
        }
        s += open;
        if (cols != 0) {
            const double* row = data + i * stride;
            for (DvSize j = 0; j < cols; ++j) {
                // Seven significant digits, padded on the left to eight characters so that columns
                // line up; longer numbers are not cut.
                appendNumberG(s, row[j], 7, 8);
                s += ' ';
            }
        }
        s += close;
    }
    // No length is passed in, so the caller's buffer must have room for the whole text and its
    // NUL.
    std::memcpy(buffer, s.c_str(), s.size() + 1);
}

int Matrix::writeToPyString(std::string& s) const
{
    // Rows are written one after another with a comma after each element and each row, as in
    // "[1,2,],[3,4,],". No outer brackets are added; the caller supplies them.
    const std::size_t before = s.size();
    for (DvSize i = 0; i < rows; ++i) {
        s += '[';
        if (cols != 0) {
            const double* row = data + i * stride;
            for (DvSize j = 0; j < cols; ++j) {
                appendNumber(s, row[j]);
                s += ',';
            }
        }
        s += "],";
    }
    return static_cast<int>(s.size() - before);
}

bool Matrix::saveAsMatlab(const char* path, const char* name) const
{
    // Hands over the row-major storage with its stride; saveMatFile reorders it into columns.
    return saveMatFile(path, name, rows, cols, data, stride);
}

std::ostream& operator<<(std::ostream& os, const DvMatrix& m)
{
    os << "[" << m.rows << "," << m.cols << "]{";
    for (DvSize i = 0; i < m.rows; ++i) {
        os << "\n(";
        // Numbers go through the stream's own formatting, so its precision applies here and not
        // the round-trip text of appendNumber.
        for (DvSize j = 0; j < m.cols; ++j)
            os << " " << m.data[i * m.stride + j];
        os << " )";
    }
    os << "}";
    return os;
}

} // namespace davrel
