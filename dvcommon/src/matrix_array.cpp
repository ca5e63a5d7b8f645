/*
 * Converts an array of dense matrices to and from one stacked matrix, an order-3 tensor, a binary
 * form and a text form. Both readers check the announced count against the input that is left
 * before they let resizeAll() set the number of matrices, and then fill the matrices in order. The
 * writers walk the same order, so the forms mirror each other. Shape errors in the matrix and
 * tensor conversions are thrown through fail(), while unreadable input makes the readers return 0.
 */
#include "matrix_array.h"

#include "davrel_matfile.h"

#include "davrel_bytes.h"

#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <locale.h>
#include <new>

#include "dvexception.h"

namespace davrel {

namespace {

[[noreturn]] void fail(const char* message)
{
    throw DvException(256, DvString(message));
}

void assignShape(DvMatrix& m, DvSize rows, DvSize cols)
{
    // A shape that has elements but no data pointer afterwards is taken as a failed allocation;
    // with a zero side a null pointer is accepted.
    DvMatrix_assign(&m, rows, cols, 0, nullptr, 0);
    if (rows != 0 && cols != 0 && m.data == nullptr)
        throw std::bad_alloc();
}

// ---- a matrix's binary form: u32 rows, u32 cols, doubles row by row -----
// (written and read by Matrix itself)

// Size of the matrix form at p, or 0 when it does not fit in `available`.
uint64_t checkMatrixForm(const char* p, uint64_t available)
{
    if (available < 8)
        return 0;
    // Dividing the space that is left, instead of multiplying the element count, keeps the test
    // itself from overflowing. A 2 x 3 matrix has 6 elements: with 56 bytes available (56 - 8) / 8
    // is 6, so it just fits and the result is 8 + 48 = 56.
    uint64_t elements = uint64_t(bytes::loadU32(p)) * uint64_t(bytes::loadU32(p + 4)); // < 2^64
    if (elements > (available - 8) / 8)
        return 0;
    return 8 + 8 * elements;
}

// ---- text numbers ---------------------------------------------------------

locale_t cLocale()
{
    // Created on the first call and kept for the rest of the process, so parsing expects a decimal
    // point whatever locale the process has set.
    static locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return loc;
}

void appendInt(std::string& out, long long v)
{
    // The longest 64-bit value takes 20 characters with its sign, so to_chars cannot run out of
    // room and its error code needs no check.
    char buf[24];
    auto res = std::to_chars(buf, buf + sizeof(buf), v);
    out.append(buf, static_cast<size_t>(res.ptr - buf));
}

void appendMatrixText(std::string& out, const DvMatrix& m)
{
    // A 1 x 2 matrix holding 1 and 2.5 becomes "1,2: 1 2.5 ". With a zero side the text ends after
    // the header, as in "0,3: ".
    appendInt(out, static_cast<int32_t>(m.rows));
    out.push_back(',');
    appendInt(out, static_cast<int32_t>(m.cols));
    out.append(": ");
    if (m.rows == 0 || m.cols == 0)
        return;
    for (DvSize r = 0; r < m.rows; ++r)
        for (DvSize c = 0; c < m.cols; ++c) {
            // Stepping by stride and not by cols skips any padding at the row ends.
            forms::appendNumber(out, m.data[r * m.stride + c]);
            out.push_back(' ');
        }
}

// "%d" as scanf reads it (strtol, then the int conversion). Returns false
// when no number starts at p (after white space).
bool scanInt(const char*& p, int& value)
{
    char* end = nullptr;
    errno = 0;
    long v = std::strtol(p, &end, 10);
    if (end == p)
        return false;
    // Going through unsigned long keeps the low 32 bits, so "4294967295" is read as -1.
    value = static_cast<int>(static_cast<unsigned long>(v));
    p = end;
    return true;
}

// "%lf" in the C locale.
bool scanDouble(const char*& p, double& value)
{
    char* end = nullptr;
    double v = strtod_l(p, &end, cLocale());
    if (end == p)
        return false;
    value = v;
    p = end;
    return true;
}

// Reads one matrix text form at p: "%d,%d:" then rows x cols numbers. The
// element count is checked against the characters left (each number takes
// at least one) before the matrix is resized. Returns the characters
// consumed, 0 on failure (the matrix is unchanged when the shape cannot be
// read or is impossible, else it keeps its new shape).
size_t readMatrixText(DvMatrix& m, const char* text, size_t left)
{
    const char* p = text;
    int r = 0;
    int c = 0;
    if (!scanInt(p, r) || *p != ',')
        return 0;
    ++p;
    if (!scanInt(p, c) || *p != ':')
        return 0;
    ++p;
    DvSize rows = static_cast<uint32_t>(r);
    DvSize cols = static_cast<uint32_t>(c);
    // A negative side such as -1 has become 4294967295 here, so it fails the next test unless the
    // other side is 0. For "2,2: 1" two characters remain after the colon, fewer than the 4
    // elements, and nothing is resized.
    uint64_t elements = uint64_t(rows) * uint64_t(cols);
    if (elements > left - static_cast<size_t>(p - text))
        return 0;
    assignShape(m, rows, cols);
    // The blank after the colon is not counted as consumed; the scan of the next matrix skips it
    // as leading white space. The blank after a last number is treated the same way.
    if (elements == 0)
        return static_cast<size_t>(p - text);
    for (DvSize i = 0; i < rows; ++i)
        for (DvSize j = 0; j < cols; ++j)
            if (!scanDouble(p, m.data[i * m.stride + j]))
                return 0;
    return static_cast<size_t>(p - text);
}

} // namespace

MatrixArray::MatrixArray(int rows, int cols, int count)
{
    // A negative count becomes a huge size: std::length_error("vector::reserve").
    matrices.reserve(static_cast<size_t>(static_cast<long>(count)));
    for (int i = 0; i < count; ++i)
        matrices.emplace_back(static_cast<DvSize>(static_cast<long>(rows)), static_cast<DvSize>(static_cast<long>(cols)));
}

MatrixArray::MatrixArray(size_t rows, size_t cols, size_t count)
{
    matrices.reserve(count);
    for (size_t i = 0; i < count; ++i)
        matrices.emplace_back(rows, cols);
}

void MatrixArray::resizeAll(int rows, int cols, int count)
{
    long n = count;
    if (count == -1) {
        if (matrices.empty())
            return;
        n = static_cast<long>(matrices.size());
    } else if (count < -1) {
        n = 0;
    }
    DvSize r = static_cast<DvSize>(static_cast<long>(rows));
    DvSize c = static_cast<DvSize>(static_cast<long>(cols));
    // Surplus matrices are dropped before the kept ones are reshaped, and new ones are built in
    // their final shape. Elements are not cleared here; zeroAll() does that.
    while (static_cast<long>(matrices.size()) > n)
        matrices.pop_back();
    for (Matrix& m : matrices)
        assignShape(m, r, c);
    while (static_cast<long>(matrices.size()) < n)
        matrices.emplace_back(r, c);
}

void MatrixArray::zeroAll()
{
    for (Matrix& m : matrices)
        DvMatrix_setZero(&m);
}

bool MatrixArray::isEqual(const MatrixArray& other, double tolerance) const
{
    if (matrices.size() != other.matrices.size())
        return false;
    for (size_t i = 0; i < matrices.size(); ++i)
        if (!matrices[i].isEqual(other.matrices[i], tolerance))
            return false;
    return true;
}

Matrix MatrixArray::toMatrix() const
{
    if (matrices.empty())
        return Matrix();
    DvSize r = matrices[0].rows;
    DvSize c = matrices[0].cols;
    for (const Matrix& m : matrices)
        if (m.rows != r || m.cols != c)
            fail("Size mismatch in MatrixArray::toMatrix");
    // Matrix i starts at row i * r: three 2 x 4 matrices give a 6 x 4 result, the last one from
    // row 4 on.
    Matrix result(matrices.size() * r, c);
    if (r != 0 && c != 0)
        for (size_t i = 0; i < matrices.size(); ++i)
            result.setSub_mat(matrices[i], i * r, 0, r, c, 0, 0);
    return result;
}

Tensor MatrixArray::toTensor() const
{
    if (matrices.empty())
        return Tensor();
    DvSize r = matrices[0].rows;
    DvSize c = matrices[0].cols;
    for (const Matrix& m : matrices)
        if (m.rows != r || m.cols != c)
            fail("Size mismatch in MatrixArray::toTensor");
    // The count is the slowest index, so matrix i starts at offset i * r * c; with 2 x 3 matrices
    // the second one starts at 6.
    const DvSize extents[3] = {matrices.size(), r, c};
    Tensor t(3, extents);
    if (r != 0 && c != 0)
        for (size_t i = 0; i < matrices.size(); ++i)
            matrices[i].toArray(t.data() + i * r * c);
    return t;
}

void MatrixArray::fromMatrix(const Matrix& m)
{
    // An empty source is no error and leaves the array as it was, even when the array has no
    // matrices.
    if (DvMatrix_empty(&m))
        return;
    if (matrices.empty())
        fail("Smart MatrixArray conversion requires pre-sized array");
    DvSize r = matrices[0].rows;
    DvSize c = matrices[0].cols;
    // The first matrix stands for the shape of all of them here. The loop checks the others one at
    // a time, so when it throws, the matrices before the mismatch already hold their new values.
    if (m.rows != matrices.size() * r || m.cols != c)
        fail("Size mismatch in MatrixArray::fromMatrix");
    for (size_t i = 0; i < matrices.size(); ++i) {
        if (matrices[i].cols != c)
            fail("Presize failure in MatrixArray::fromMatrix");
        matrices[i].setSub_mat(m, 0, 0, r, c, i * r, 0);
        if (i + 1 < matrices.size() && matrices[i + 1].rows != r)
            fail("Presize failure in MatrixArray::fromMatrix");
    }
}

int MatrixArray::serialize(char* buffer) const
{
    // The size is summed in a first pass without writing, so a caller can ask with a null buffer,
    // provide that many bytes and call again.
    uint64_t size = 4;
    for (const Matrix& m : matrices)
        size += static_cast<uint64_t>(m.serialize(nullptr));
    if (buffer) {
        bytes::storeU32(buffer, static_cast<uint32_t>(static_cast<int32_t>(matrices.size())));
        char* p = buffer + 4;
        for (const Matrix& m : matrices)
            p += m.serialize(p);
    }
    return static_cast<int>(size);
}

int MatrixArray::deserialize(const char* buffer, size_t available)
{
    if (!buffer || available < 4)
        return 0;
    int32_t count = static_cast<int32_t>(bytes::loadU32(buffer));
    // A count of -1 reads as many matrices as the array already holds and a lower one reads none,
    // which matches what resizeAll() does with the same count.
    uint64_t n = count >= 0 ? uint64_t(count) : (count == -1 ? matrices.size() : 0);
    // Walk the whole form first: every matrix must fit in what remains, so a
    // count or a shape from the bytes never allocates more than they hold.
    uint64_t total = 4;
    for (uint64_t i = 0; i < n; ++i) {
        uint64_t s = checkMatrixForm(buffer + total, uint64_t(available) - total);
        if (s == 0)
            return 0;
        total += s;
    }
    // The consumed size is returned as an int, so a larger form is refused while the array is
    // still untouched.
    if (total > uint64_t(INT_MAX))
        return 0;
    // This call settles the number of matrices; 1 x 1 is just a provisional shape.
    resizeAll(1, 1, count);
    uint64_t at = 4;
    for (Matrix& m : matrices)
        at += static_cast<uint64_t>(m.deserialize(buffer + at, static_cast<DvSize>(total - at)));
    return static_cast<int>(total);
}

int MatrixArray::deserialize(const char* buffer)
{
    // With SIZE_MAX as the length the checks no longer stop at the end of the buffer, so it must
    // hold a complete form.
    return deserialize(buffer, SIZE_MAX);
}

int MatrixArray::writeToString(char* buffer) const
{
    std::string text;
    writeToString(text);
    if (buffer)
        std::memcpy(buffer, text.c_str(), text.size() + 1);
    return static_cast<int>(text.size());
}

int MatrixArray::writeToString(std::string& out) const
{
    size_t before = out.size();
    appendInt(out, static_cast<int32_t>(matrices.size()));
    out.append(": ");
    for (const Matrix& m : matrices)
        appendMatrixText(out, m);
    return static_cast<int>(out.size() - before);
}

int MatrixArray::readFromString(const char* text)
{
    if (!text)
        return 0;
    const char* p = text;
    int count = 0;
    if (!scanInt(p, count) || *p != ':')
        return 0;
    ++p;
    size_t left = std::strlen(p);
    // Each matrix text takes at least four characters ("0,0:").
    uint64_t n = count >= 0 ? uint64_t(count) : (count == -1 ? matrices.size() : 0);
    // For "3: 0,0:0,0:" nine characters follow the count's colon; 9 / 4 is 2, so a count of 3 is
    // refused before anything is resized.
    if (n > left / 4)
        return 0;
    // From here on the array is changed even if a later matrix fails: it has its new length, and
    // matrices not reached stay 1 x 1.
    resizeAll(1, 1, count);
    for (Matrix& m : matrices) {
        size_t used = readMatrixText(m, p, left);
        if (used == 0)
            return 0;
        p += used;
        left -= used;
    }
    return static_cast<int>(p - text);
}

int MatrixArray::readFromString(const std::string& text)
{
    return readFromString(text.c_str());
}

} // namespace davrel
