/*
 * Writes matrices as MAT-files and provides the number formatting, bounded scanning and size
 * checks that the binary and text forms of the math types share. saveMatFile takes its total from
 * matFileSize, builds the bytes before the elements in memory, then streams the elements through
 * an AtomicFile, whose commit must come last for the destination to appear. Writers use
 * appendNumber so that finite values read back bit for bit; readers use TextScanner, which moves
 * its position past what it accepted. The size helpers keep results within int, the return type of
 * the form methods.
 */
#include "davrel_matfile.h"

#include <atomic>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <locale.h>
#include <stdexcept>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace davrel {
namespace forms {

namespace {

// --- MAT-file pieces ------------------------------------------------------------

const std::uint32_t miINT8 = 1;
const std::uint32_t miINT32 = 5;
const std::uint32_t miUINT32 = 6;
const std::uint32_t miDOUBLE = 9;
const std::uint32_t miMATRIX = 14;
// An array class, numbered separately from the mi element types above; that both this and miUINT32
// are 6 is no conflict.
const std::uint32_t mxDOUBLE_CLASS = 6;

// Copied without its NUL into the 116-byte text field of the header, so it must not grow beyond
// that.
const char kDescriptiveText[] = "dvMath/Davrel";

void appendU32(std::vector<char>& b, std::uint32_t v)
{
    char p[4];
    bytes::storeU32(p, v);
    b.insert(b.end(), p, p + 4);
}

// A file written under a temporary name beside its destination. Every write,
// the flush and the close are checked; the destination is replaced by rename
// only when all of them succeeded, and the temporary file never survives.
class AtomicFile
{
public:
    explicit AtomicFile(const char* path) : m_path(path)
    {
        // Shared by all threads of the process, while the pid tells processes apart. The temporary
        // name extends the destination path, which keeps both in one directory, as rename cannot
        // move a file between file systems.
        static std::atomic<unsigned> counter{0};
        for (int attempt = 0; attempt < 64 && !m_file; ++attempt) {
            m_temp = m_path + ".tmp." + std::to_string(static_cast<long>(getpid())) + "." +
                     std::to_string(counter.fetch_add(1));
            // O_EXCL refuses a name that already exists, so another writer's file is never opened
            // or truncated.
            const int fd = ::open(m_temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd < 0) {
                // A taken name is retried with the next counter value, up to 64 attempts. Other
                // errors end the search and leave m_file null, which makes write and commit return
                // false.
                if (errno == EEXIST)
                    continue;
                return;
            }
            m_file = fdopen(fd, "wb");
            if (!m_file) {
                ::close(fd);
                ::unlink(m_temp.c_str());
                return;
            }
        }
    }

    ~AtomicFile()
    {
        // Reached with an open file only when commit was not called, as on an early return of
        // saveMatFile; commit sets m_file to null.
        if (m_file) {
            std::fclose(m_file);
            ::unlink(m_temp.c_str());
        }
    }

    // A copy would close the same FILE a second time.
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    bool write(const void* p, std::size_t n)
    {
        if (!m_file)
            return false;
        // One failed write clears m_ok for good, so later writes report false as well and commit
        // will not rename.
        if (n != 0 && std::fwrite(p, 1, n, m_file) != n)
            m_ok = false;
        return m_ok;
    }

    // Flushes, closes and renames; false (nothing renamed) on any failure.
    bool commit()
    {
        if (!m_file)
            return false;
        bool ok = m_ok && std::fflush(m_file) == 0 && !std::ferror(m_file);
        // fclose stands on the left so that it runs even when ok is already false; it can also
        // report a write error that appears only at closing.
        ok = std::fclose(m_file) == 0 && ok;
        m_file = nullptr;
        // rename replaces an existing destination in one step, so a reader sees either the old
        // file or the complete new one.
        if (ok && std::rename(m_temp.c_str(), m_path.c_str()) == 0)
            return true;
        ::unlink(m_temp.c_str());
        return false;
    }

private:
    std::string m_path;
    std::string m_temp;
    std::FILE* m_file = nullptr;
    bool m_ok = true;
};

// --- Number text pieces ---------------------------------------------------------

bool sameBits(double a, double b)
{
    // Compares representations, not values: 0.0 and -0.0 differ here although == calls them equal.
    return std::memcmp(&a, &b, sizeof a) == 0;
}

locale_t cLocale()
{
    // Created once, on first use, and kept for the life of the process. With it strtod_l takes '.'
    // as the decimal point whatever locale the program has set.
    static const locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return loc;
}

bool isDigit(int c) { return c >= '0' && c <= '9'; }
// Setting bit 0x20 maps an upper-case letter to lower case ('F' 0x46 to 'f' 0x66), so one range
// test covers both.
bool isHexDigit(int c) { return isDigit(c) || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f'); }
bool isAlnum(int c) { return isDigit(c) || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z'); }

} // namespace

// --- MAT-file ---------------------------------------------------------------------

std::uint64_t matFileSize(DvSize rows, DvSize cols, DvSize nameLength)
{
    if (rows > UINT32_MAX || cols > UINT32_MAX || nameLength > UINT32_MAX)
        return 0;
    // Bytes that bring the name up to a multiple of 8; the outer remainder turns 8 into 0 when the
    // name already fits.
    const std::uint64_t padding = (8 - nameLength % 8) % 8;
    std::uint64_t elementBytes = 0;
    if (__builtin_mul_overflow(std::uint64_t(rows), std::uint64_t(cols), &elementBytes) ||
        __builtin_mul_overflow(elementBytes, std::uint64_t(8), &elementBytes))
        return 0;
    // The 48 bytes are 16 for the array flags, 16 for the dimensions and 8 each for the tags of
    // the name and the elements. A 2 x 3 matrix with a two-letter name gives 48 + 2 + 6 + 48 =
    // 104, and a file of 240 bytes.
    const std::uint64_t n = 48 + nameLength + padding + elementBytes;
    // The tags store sizes in 32 bits. elementBytes is tested by itself because the sum n could
    // wrap when it is near 2^64.
    if (elementBytes > UINT32_MAX || n > UINT32_MAX)
        return 0;
    return 128 + 8 + n;
}

bool saveMatFile(const char* path, const char* name, DvSize rows, DvSize cols, const double* data,
                 DvSize rowStride)
{
    // data is row-major with rowStride doubles from one row to the next. A null name is written as
    // an empty one.
    if (!path || !*path)
        return false;
    const DvSize nameLength = name ? std::strlen(name) : 0;
    const std::uint64_t fileSize = matFileSize(rows, cols, nameLength);
    if (fileSize == 0)
        return false;
    const std::uint32_t padding = static_cast<std::uint32_t>((8 - nameLength % 8) % 8);
    // Cannot be truncated: matFileSize has returned nonzero, so the product fits 32 bits.
    const std::uint32_t elementBytes = static_cast<std::uint32_t>(rows * cols * 8);

    // Header, element tags and the name: everything before the elements.
    std::vector<char> head(116, ' ');
    std::memcpy(head.data(), kDescriptiveText, sizeof kDescriptiveText - 1);
    // The header is 116 bytes of text, these 8, then 2 for the version and 2 for the byte order
    // mark, 128 in total.
    head.insert(head.end(), 8, '\0');
    head.push_back('\x00'); // version 0x0100, little-endian
    head.push_back('\x01');
    head.push_back('I');
    head.push_back('M');
    appendU32(head, miMATRIX);
    // The length of the matrix element excludes the 128-byte header and its own 8-byte tag,
    // together 136.
    appendU32(head, static_cast<std::uint32_t>(fileSize - 136));
    appendU32(head, miUINT32);
    appendU32(head, 8);
    appendU32(head, mxDOUBLE_CLASS);
    appendU32(head, 0);
    appendU32(head, miINT32);
    appendU32(head, 8);
    appendU32(head, static_cast<std::uint32_t>(rows));
    appendU32(head, static_cast<std::uint32_t>(cols));
    appendU32(head, miINT8);
    // The tag gives the name's true length; the padding that follows is not counted in it.
    appendU32(head, static_cast<std::uint32_t>(nameLength));
    head.insert(head.end(), name, name + nameLength);
    head.insert(head.end(), padding, '\0');
    appendU32(head, miDOUBLE);
    appendU32(head, elementBytes);

    AtomicFile file(path);
    if (!file.write(head.data(), head.size()))
        return false;
    // The elements column by column, in pieces of at most 8192 values.
    std::vector<double> chunk;
    // Bounds the extra memory to 64 KiB however large the matrix is, and push_back never has to
    // reallocate.
    chunk.reserve(8192);
    // MAT-files store arrays column by column, so the column loop is the outer one and each step
    // moves by rowStride.
    for (DvSize c = 0; c < cols; ++c) {
        for (DvSize r = 0; r < rows; ++r) {
            chunk.push_back(data[r * rowStride + c]);
            if (chunk.size() == 8192) {
                if (!file.write(chunk.data(), chunk.size() * sizeof(double)))
                    return false;
                chunk.clear();
            }
        }
    }
    // Writes what is left. When the element count is a multiple of 8192 nothing is, and the call
    // just returns the state so far.
    if (!file.write(chunk.data(), chunk.size() * sizeof(double)))
        return false;
    return file.commit();
}

// --- Numbers as text ------------------------------------------------------------------

void appendNumber(std::string& s, double x)
{
    char buf[64];
    // Sixteen significant digits are tried first and kept if they read back to the same bits. 0.1
    // stays "0.1", but 0.1 + 0.2 comes out as "0.3", which is another double, so the shortest
    // exact form 0.30000000000000004 replaces it. to_chars and from_chars do not depend on the
    // locale.
    std::to_chars_result r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::general, 16);
    if (std::isfinite(x)) {
        double back = 0;
        const std::from_chars_result b = std::from_chars(buf, r.ptr, back);
        if (b.ec != std::errc() || b.ptr != r.ptr || !sameBits(back, x))
            r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::general);
    }
    s.append(buf, r.ptr);
}

void appendInteger(std::string& s, long long v)
{
    char buf[24];
    const std::to_chars_result r = std::to_chars(buf, buf + sizeof buf, v);
    s.append(buf, r.ptr);
}

void appendNumberG(std::string& s, double x, int precision, int width)
{
    char buf[64];
    const std::to_chars_result r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::general, precision);
    const long n = r.ptr - buf;
    // Pads on the left up to width; a width of 0 adds nothing.
    if (n < width)
        s.append(static_cast<std::size_t>(width - n), ' ');
    s.append(buf, r.ptr);
}

// --- Bounded scanning --------------------------------------------------------------

void TextScanner::skipSpace()
{
    DvSize k = 0;
    for (;;) {
        const int c = peek(k);
        if (c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r')
            ++k;
        else
            break;
    }
    advance(k);
}

bool TextScanner::literal(char c)
{
    // The bound is tested before the character is read. Leading space is not skipped, and a NUL
    // never matches.
    if (m_left == 0 || m_text[m_pos] != c || c == '\0')
        return false;
    advance(1);
    return true;
}

bool TextScanner::scanInt(std::int32_t& value)
{
    skipSpace();
    DvSize k = 0;
    bool negative = false;
    if (peek(0) == '+' || peek(0) == '-') {
        negative = peek(0) == '-';
        k = 1;
    }
    if (!isDigit(peek(k)))
        return false;
    std::int64_t v = 0;
    bool overflow = false;
    for (; isDigit(peek(k)); ++k) {
        // Stops accumulating once v exceeds 2^32, so the 64-bit value cannot overflow however many
        // digits follow. "99999999999" passes that mark after ten digits and sets overflow at the
        // eleventh, while "4294967297" is refused by the range test below.
        if (v <= std::int64_t(1) << 32)
            v = v * 10 + (peek(k) - '0');
        else
            overflow = true;
    }
    if (negative)
        v = -v;
    // On failure value keeps its old content, and only the leading space has been consumed.
    if (overflow || v < INT32_MIN || v > INT32_MAX)
        return false;
    value = static_cast<std::int32_t>(v);
    advance(k);
    return true;
}

bool TextScanner::scanDouble(double& value)
{
    skipSpace();
    // Find the extent of the longest text strtod would take, without looking
    // past the bound.
    DvSize k = 0;
    if (peek(0) == '+' || peek(0) == '-')
        k = 1;
    // word must be in lower case; the text may be in either.
    auto matches = [this](DvSize at, const char* word) {
        for (DvSize i = 0; word[i]; ++i)
            if ((peek(at + i) | 0x20) != word[i])
                return false;
        return true;
    };
    DvSize end = 0;
    if (matches(k, "inf")) {
        // "infinity" is taken whole, but "infinite" yields only "inf" and leaves "inite" unread.
        end = matches(k + 3, "inity") ? k + 8 : k + 3;
    } else if (matches(k, "nan")) {
        end = k + 3;
        if (peek(end) == '(') {
            // The bracketed part belongs to the number only if its closing bracket is found;
            // otherwise the number ends right after "nan".
            DvSize j = end + 1;
            while (isAlnum(peek(j)) || peek(j) == '_')
                ++j;
            if (peek(j) == ')')
                end = j + 1;
        }
    } else {
        if (peek(k) == '0' && (peek(k + 1) | 0x20) == 'x') {
            // Hexadecimal form: "0x1.8p3" is 1.5 * 8 = 12. The exponent is included only if it has
            // at least one digit.
            DvSize j = k + 2;
            DvSize digits = 0;
            for (; isHexDigit(peek(j)); ++j)
                ++digits;
            if (peek(j) == '.')
                for (++j; isHexDigit(peek(j)); ++j)
                    ++digits;
            if (digits != 0) {
                end = j;
                if ((peek(j) | 0x20) == 'p') {
                    DvSize e = j + 1;
                    if (peek(e) == '+' || peek(e) == '-')
                        ++e;
                    if (isDigit(peek(e))) {
                        while (isDigit(peek(e)))
                            ++e;
                        end = e;
                    }
                }
            }
        }
        // Also reached by "0x" without hexadecimal digits after it; then just the "0" is read and
        // the "x" stays in the text.
        if (end == 0) {
            DvSize j = k;
            DvSize digits = 0;
            for (; isDigit(peek(j)); ++j)
                ++digits;
            if (peek(j) == '.')
                for (++j; isDigit(peek(j)); ++j)
                    ++digits;
            // A sign or a point without digits is not a number.
            if (digits == 0)
                return false;
            end = j;
            if ((peek(j) | 0x20) == 'e') {
                // An 'e' without digits after it is left alone: "1e+" reads as 1 and "e+" remains.
                DvSize e = j + 1;
                if (peek(e) == '+' || peek(e) == '-')
                    ++e;
                if (isDigit(peek(e))) {
                    while (isDigit(peek(e)))
                        ++e;
                    end = e;
                }
            }
        }
    }
    // Convert a NUL-terminated copy of exactly that text.
    char small[128];
    std::string large;
    char* text = small;
    // The input need not end in a NUL, which strtod_l requires, so it works on a copy. Up to 127
    // characters fit on the stack with their terminator; longer text goes to the string.
    if (end < sizeof small) {
        std::memcpy(small, m_text + m_pos, end);
        small[end] = '\0';
    } else {
        large.assign(m_text + m_pos, end);
        text = &large[0];
    }
    char* stop = nullptr;
    // errno is not consulted, so a number beyond the range, such as 1e999, is accepted as
    // infinity.
    const double v = strtod_l(text, &stop, cLocale());
    const DvSize used = static_cast<DvSize>(stop - text);
    if (used == 0)
        return false;
    value = v;
    // Moves on by what strtod_l actually converted, not by the extent found above.
    advance(used);
    return true;
}

// --- Binary form sizes ---------------------------------------------------------------

int copyTextForm(const std::string& text, char* buffer)
{
    if (text.size() > static_cast<std::size_t>(INT_MAX))
        throw std::length_error("text form too long");
    // A null buffer asks for the length only. Otherwise the buffer must hold one byte more than
    // the returned length, for the NUL.
    if (buffer)
        std::memcpy(buffer, text.c_str(), text.size() + 1);
    return static_cast<int>(text.size());
}

int formSize(std::uint64_t bytes)
{
    // The form methods return int, so a larger size is refused here instead of being cut by the
    // cast.
    if (bytes > static_cast<std::uint64_t>(INT_MAX))
        throw std::length_error("binary form too large");
    return static_cast<int>(bytes);
}

std::uint64_t fitForm(std::uint64_t fixed, std::uint64_t count, DvSize available)
{
    std::uint64_t need = 0;
    // A count read from input can be any 64-bit value: 2^61 times 8 would wrap to 0 and look like
    // a tiny form.
    if (__builtin_mul_overflow(count, std::uint64_t(8), &need) || __builtin_add_overflow(need, fixed, &need))
        return 0;
    // Returning 0 means the form does not fit. The callers pass a fixed part of at least 4 bytes,
    // so a valid size is never 0.
    if (need > available || need > static_cast<std::uint64_t>(INT_MAX))
        return 0;
    return need;
}

} // namespace forms
} // namespace davrel
