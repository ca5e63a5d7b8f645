/*
 * Fills lists of unsigned 32-bit integers and converts them to and from a signed array, a binary
 * form and a text form. The char buffer writers only measure when given null, so a caller can ask
 * for the size, allocate and call again. Both readers take the count first and check it before
 * they make room. Text parsing goes through the readValueFromString template, which picks the base
 * for each number and reports how far it got, so that readFromString can step along the text.
 */
#include "davrel_list_int.h"

#include "davrel_bytes.h"

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace davrel {

namespace {

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Characters a "%d" or "%x" conversion can take.
bool isNumberChar(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == 'x' || c == 'X'
        || c == '+' || c == '-';
}

// Appends n in decimal or lower-case hexadecimal; returns the length.
size_t formatNumber(uint64_t n, bool hex, char* out)
{
    auto res = std::to_chars(out, out + 24, n, hex ? 16 : 10);
    return static_cast<size_t>(res.ptr - out);
}

// Largest count whose binary form size (4 + 4 x count) fits in an int.
const uint64_t kMaxBinaryCount = (uint64_t(INT32_MAX) - 4) / 4;

} // namespace

IntList::IntList(const DvIntArray& values) : List<unsigned int>()
{
    if (values.count != 16)
        resize(values.count);
    for (DvSize i = 0; i < values.count; ++i)
        append(static_cast<unsigned int>(values[i]));
}

IntList& IntList::operator=(const IntList& other)
{
    if (this != &other) {
        if (capacity < other.count)
            reallocate(other.count);
        copyElements(other);
    }
    return *this;
}

void IntList::setIncremental(unsigned int start, unsigned int end, int step)
{
    if (step == 0)
        return;
    // Widening before the negation keeps the most negative int from overflowing. A start at or
    // past end leaves distance 0 and so gives an empty list, whereas step 0 leaves the list as it
    // was.
    uint64_t stride = step > 0 ? uint64_t(step) : uint64_t(-(int64_t)step);
    uint64_t distance = 0;
    if (step > 0 && start < end)
        distance = uint64_t(end) - start;
    else if (step < 0 && start > end)
        distance = uint64_t(start) - end;
    // Rounds up so that a partial last stride still counts: start 10, end 0, step -3 gives
    // distance 10, stride 3 and n = 12 / 3 = 4, hence 10, 7, 4, 1.
    uint64_t n = (distance + stride - 1) / stride;
    count = 0;
    if (n > capacity)
        resize(n);
    for (uint64_t k = 0; k < n; ++k) {
        uint64_t offset = k * stride; // below distance, so within 32 bits
        data[k] = static_cast<unsigned int>(step > 0 ? start + offset : start - offset);
    }
    count = n;
}

void IntList::addValue(int delta)
{
    // The cast wraps modulo 2^32: a delta of -1 becomes 0xFFFFFFFF, and adding that takes 1 off
    // each element.
    addValue(static_cast<unsigned int>(delta));
}

void IntList::addValue(unsigned int delta)
{
    for (uint64_t i = 0; i < count; ++i)
        data[i] += delta;
}

DvIntArray IntList::toDvIntArray() const
{
    DvIntArray result;
    if (count == 0)
        return result;
    result.reserve(count);
    for (uint64_t i = 0; i < count; ++i) {
        int32_t v = static_cast<int32_t>(data[i]);
        result.insert(&v, DV_SIZE_ALL_ONES, 1);
    }
    return result;
}

int IntList::serialize(char* buffer) const
{
    if (buffer) {
        bytes::storeU32(buffer, static_cast<uint32_t>(count));
        for (uint64_t i = 0; i < count; ++i)
            bytes::storeU32(buffer + 4 + 4 * i, data[i]);
    }
    return static_cast<int>(4 + 4 * count);
}

int IntList::deserialize(const char* buffer, size_t available)
{
    if (!buffer || available < 4)
        return 0;
    // Held in 64 bits so that 4 * n cannot overflow. With 12 bytes available, n = 2 passes (8 <=
    // 8) and n = 3 is refused (12 > 8).
    uint64_t n = bytes::loadU32(buffer);
    // Check the values are there before anything is allocated.
    if (n > kMaxBinaryCount || 4 * n > uint64_t(available) - 4)
        return 0;
    if (n != capacity)
        resize(n);
    for (uint64_t i = 0; i < n; ++i)
        data[i] = bytes::loadU32(buffer + 4 + 4 * i);
    count = n;
    return static_cast<int>(4 + 4 * n);
}

int IntList::deserialize(const char* buffer)
{
    return deserialize(buffer, SIZE_MAX);
}

int IntList::writeToString(char* buffer, bool hex) const
{
    char digits[24];
    // Counts the number and its colon; each element adds its digits and one blank. For 1, 10, 255
    // in decimal that is 2 + 2 + 3 + 4 = 11, and the buffer needs one byte more for the NUL.
    size_t total = formatNumber(count, hex, digits) + 1;
    char* p = buffer;
    if (p) {
        std::memcpy(p, digits, total - 1);
        p += total - 1;
        *p++ = ':';
    }
    for (uint64_t i = 0; i < count; ++i) {
        size_t n = formatNumber(data[i], hex, digits);
        if (p) {
            *p++ = ' ';
            std::memcpy(p, digits, n);
            p += n;
        }
        total += n + 1;
    }
    if (p)
        *p = '\0';
    return static_cast<int>(total);
}

int IntList::writeToString(std::string& out, bool hex) const
{
    char digits[24];
    size_t before = out.size();
    out.append(digits, formatNumber(count, hex, digits));
    out.push_back(':');
    for (uint64_t i = 0; i < count; ++i) {
        out.push_back(' ');
        out.append(digits, formatNumber(data[i], hex, digits));
    }
    return static_cast<int>(out.size() - before);
}

int IntList::readFromString(const char* text)
{
    if (!text)
        return 0;
    unsigned int announced = 0;
    int used = 0;
    // For "3: 1 10 255" used is 1, pos becomes 2 past the colon, and the elements move it to 4, 7
    // and 11, the result.
    if (readValueFromString(text, &announced, &used) != 1)
        return 0;
    size_t pos = static_cast<size_t>(used);
    // Skip the colon (never the terminating NUL).
    if (text[pos] != '\0')
        ++pos;
    // Every value takes at least one character: refuse a count the rest of
    // the text cannot hold before allocating.
    if (uint64_t(announced) > std::strlen(text + pos))
        return 0;
    if (announced != capacity)
        resize(announced);
    count = announced;
    // Zeroed first because a failure in the loop below returns with the new count in place;
    // elements not yet read are then 0 rather than leftovers.
    for (uint64_t i = 0; i < count; ++i)
        data[i] = 0;
    for (uint64_t i = 0; i < count; ++i) {
        int c = 0;
        if (readValueFromString(text + pos, &data[i], &c) != 1)
            return 0;
        pos += static_cast<size_t>(c);
    }
    return static_cast<int>(pos);
}

template <typename T>
int IntList::readValueFromString(const char* text, const std::string& modifier, T* value, int* consumed)
{
    if (!text)
        throw std::logic_error("IntList::readValueFromString: null text");
    if (!value)
        throw std::logic_error("IntList::readValueFromString: null value");
    const char* first = text;
    while (*first == ' ')
        ++first;
    // A leading zero alone selects hexadecimal, so "010" reads as 16 and "10" as 10.
    bool hex = (*first == '0' || *first == 'x');
    // The modifier must match the width of T, since sscanf stores by the format alone. The
    // trailing %n is not counted in the result, so 1 means the number was read.
    std::string format = "%" + modifier + (hex ? "x" : "d") + "%n";

    // The conversion skips white space, then takes a run of number
    // characters. Scanning only that run (rather than the whole remaining
    // text) keeps reading a long list linear in its length.
    const char* start = text;
    while (isSpace(*start))
        ++start;
    if (*start == '\0')
        return -1;
    const char* stop = start;
    while (isNumberChar(*stop))
        ++stop;
    if (stop == start)
        return 0;
    std::string run(start, stop);
    int n = 0;
    int r = std::sscanf(run.c_str(), format.c_str(), value, &n);
    // n may stop short of the run: for " 12-5" the run is "12-5" but the conversion takes only 12,
    // so consumed is 1 + 2 = 3.
    if (r == 1 && consumed)
        *consumed = static_cast<int>(start - text) + n;
    return r == EOF ? -1 : r;
}

// The template's body is visible only here, so another T needs its own instantiation beside these.
template int IntList::readValueFromString<int>(const char*, const std::string&, int*, int*);
template int IntList::readValueFromString<unsigned int>(const char*, const std::string&, unsigned int*, int*);
template int IntList::readValueFromString<long>(const char*, const std::string&, long*, int*);
template int IntList::readValueFromString<unsigned long>(const char*, const std::string&, unsigned long*, int*);

int IntList::readValueFromString(const char* text, int* value, int* consumed)
{
    return readValueFromString<int>(text, std::string(), value, consumed);
}

int IntList::readValueFromString(const char* text, unsigned int* value, int* consumed)
{
    return readValueFromString<unsigned int>(text, std::string(), value, consumed);
}

int IntList::readValueFromString(const char* text, long* value, int* consumed)
{
    return readValueFromString<long>(text, "l", value, consumed);
}

int IntList::readValueFromString(const char* text, unsigned long* value, int* consumed)
{
    return readValueFromString<unsigned long>(text, "l", value, consumed);
}

} // namespace davrel
