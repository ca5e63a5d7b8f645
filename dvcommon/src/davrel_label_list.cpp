#include "davrel_label_list.h"

#include "davrel_bytes.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace davrel {

namespace {

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

int lowerAscii(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c;
}

// strcasecmp with the C locale's folding, whatever the process locale.
int compareNoCase(const char* a, const char* b)
{
    const unsigned char* p = reinterpret_cast<const unsigned char*>(a);
    const unsigned char* q = reinterpret_cast<const unsigned char*>(b);
    for (;; ++p, ++q) {
        int ca = lowerAscii(*p);
        int cb = lowerAscii(*q);
        if (ca != cb || ca == 0)
            return ca - cb;
    }
}

// Word copy: up to the first white-space character or the end of the
// source, at most `limit` characters (and at most 255). Returns the number
// of characters copied.
size_t copyWord(char* dest, const char* source, size_t limit)
{
    size_t n = 0;
    if (limit > 255)
        limit = 255;
    if (source) {
        while (n < limit && source[n] != '\0' && !isSpace(source[n])) {
            dest[n] = source[n];
            ++n;
        }
    }
    dest[n] = '\0';
    return n;
}

// Converts wide text in the current locale into at most 256 bytes; the
// result is always terminated. False (and an empty text) when s is null or
// cannot be converted.
bool convertWide(const wchar_t* s, char (&buffer)[257])
{
    buffer[0] = '\0';
    if (!s)
        return false;
    size_t n = std::wcstombs(buffer, s, 256);
    if (n == static_cast<size_t>(-1)) {
        buffer[0] = '\0';
        return false;
    }
    // wcstombs leaves the text unterminated when it fills the limit.
    buffer[n < 256 ? n : 256] = '\0';
    return true;
}

size_t labelLength(const Label& label)
{
    return strnlen(label.text, 255);
}

size_t formatCount(uint64_t n, char* out)
{
    auto res = std::to_chars(out, out + 24, n);
    return static_cast<size_t>(res.ptr - out);
}

} // namespace

// ---- Label -------------------------------------------------------------

Label& Label::operator=(const char* s)
{
    copyWord(text, s, 255);
    return *this;
}

Label& Label::operator=(const wchar_t* s)
{
    char converted[257];
    convertWide(s, converted);
    copyWord(text, converted, 255);
    return *this;
}

bool Label::operator==(const wchar_t* s) const
{
    char converted[257];
    convertWide(s, converted);
    return compareNoCase(text, converted) == 0;
}

bool Label::operator!=(const wchar_t* s) const
{
    return !(*this == s);
}

bool Label::operator<(const wchar_t* s) const
{
    char converted[257];
    convertWide(s, converted);
    return compareNoCase(text, converted) < 0;
}

int Label::find(const wchar_t* s) const
{
    char converted[257];
    convertWide(s, converted);
    size_t i = 0;
    size_t j = 0;
    while (i < 256 && text[i] != '\0') {
        if (lowerAscii(static_cast<unsigned char>(text[i])) == lowerAscii(static_cast<unsigned char>(converted[j])))
            ++j;
        else
            j = 0;
        ++i;
        if (converted[j] == '\0')
            return static_cast<int>(i - j);
    }
    return -1;
}

// ---- List<Label> -------------------------------------------------------

template <>
void List<Label>::isShallowCopyOf(const List<Label>& other)
{
    if (this == &other)
        return;
    count = 0;
    if (capacity < other.count)
        reallocate(other.count);
    copyElements(other);
}

template <>
void List<Label>::sortAscending()
{
    if (count < 2)
        return;
    // Sort an index table (stable), then copy the labels back in its order;
    // an allocation failure throws before the list is touched.
    std::vector<uint64_t> order(count);
    for (uint64_t i = 0; i < count; ++i)
        order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [this](uint64_t a, uint64_t b) { return compareNoCase(data[a].text, data[b].text) < 0; });
    Label* sorted = static_cast<Label*>(std::malloc(count * sizeof(Label)));
    if (!sorted)
        throw std::bad_alloc();
    for (uint64_t i = 0; i < count; ++i)
        std::memcpy(static_cast<void*>(&sorted[i]), static_cast<const void*>(&data[order[i]]), sizeof(Label));
    std::memcpy(static_cast<void*>(data), static_cast<const void*>(sorted), count * sizeof(Label));
    std::free(sorted);
}

// ---- LabelList -----------------------------------------------------------

LabelList::LabelList(const DvString& text) : List<Label>()
{
    appendFromString(text);
}

LabelList::LabelList(const DvStringArray& texts) : List<Label>(texts.count < 1 ? 1 : texts.count)
{
    for (DvSize i = 0; i < texts.count; ++i)
        appendFromString(texts[i]);
}

LabelList& LabelList::operator=(const LabelList& other)
{
    if (this != &other)
        isShallowCopyOf(other);
    return *this;
}

void LabelList::appendFromString(const DvString& text)
{
    if (DvString_empty(&text))
        return;
    DvStringArray parts;
    if (DvStringArray_fromSplicedString(&parts, text.c_str(), " \t\n") != 0)
        throw std::bad_alloc();
    for (DvSize i = 0; i < parts.count; ++i) {
        Label label;
        label = parts[i].c_str();
        append(label);
    }
}

DvStringArray LabelList::toStringArray() const
{
    DvStringArray result;
    if (count == 0)
        return result;
    result.reserve(count);
    for (uint64_t i = 0; i < count; ++i) {
        DvString s(std::string(data[i].text, labelLength(data[i])));
        result.insert(&s, DV_SIZE_ALL_ONES, 1);
    }
    return result;
}

DvStringArray LabelList::toDvStringArray() const
{
    return toStringArray();
}

int LabelList::serialize(char* buffer) const
{
    size_t size = 4;
    for (uint64_t i = 0; i < count; ++i)
        size += labelLength(data[i]) + 1;
    if (buffer) {
        uint32_t n = static_cast<uint32_t>(count);
        buffer[0] = static_cast<char>(n & 0xFF);
        buffer[1] = static_cast<char>((n >> 8) & 0xFF);
        buffer[2] = static_cast<char>((n >> 16) & 0xFF);
        buffer[3] = static_cast<char>((n >> 24) & 0xFF);
        char* p = buffer + 4;
        for (uint64_t i = 0; i < count; ++i) {
            size_t len = labelLength(data[i]);
            std::memcpy(p, data[i].text, len);
            p += len;
            *p++ = (i + 1 < count) ? ' ' : '\0';
        }
    }
    return static_cast<int>(size);
}

int LabelList::deserialize(const char* buffer, size_t available)
{
    if (!buffer || available < 4)
        return 0;
    if (bytes::loadU32(buffer) == 0)
        return deserializeImpl(buffer, 0);
    // The labels are a NUL-terminated text that must end within the bytes.
    const void* nul = std::memchr(buffer + 4, '\0', available - 4);
    if (!nul)
        return 0;
    return deserializeImpl(buffer, static_cast<size_t>(static_cast<const char*>(nul) - (buffer + 4)));
}

int LabelList::deserialize(const char* buffer)
{
    if (!buffer)
        return 0;
    if (bytes::loadU32(buffer) == 0)
        return deserializeImpl(buffer, 0);
    return deserializeImpl(buffer, std::strlen(buffer + 4));
}

// The labels follow the count as a text of textLength characters (its NUL
// after them). The writer puts exactly one separator between two labels, so
// an empty label shows as an empty word between two separators; the reader
// takes one separator before every label after the first and keeps empty
// words, so every form the writer makes reads back as the list it came from.
int LabelList::deserializeImpl(const char* buffer, size_t textLength)
{
    uint64_t n = bytes::loadU32(buffer);
    if (n == 0) {
        count = 0;
        return 4;
    }
    // The consumed count must be representable in the result.
    if (textLength > size_t(INT32_MAX) - 5)
        return 0;
    // count labels need at least count - 1 separators.
    if (uint64_t(textLength) + 1 < n) {
        resize(16);
        count = 0;
        return static_cast<int>(4 + textLength);
    }
    const char* text = buffer + 4;
    if (n != capacity)
        resize(n);
    count = n;
    size_t pos = 0;
    for (uint64_t i = 0; i < n; ++i) {
        if (i > 0 && pos < textLength && text[pos] == ' ')
            ++pos;
        // a label ends exactly where the writer ends it, at its blank (or the
        // end of the text), whatever other white space it holds; a word over
        // 255 characters continues as the next label
        const void* blank = std::memchr(text + pos, ' ', textLength - pos);
        const size_t end = blank ? static_cast<size_t>(static_cast<const char*>(blank) - text) : textLength;
        const size_t length = std::min<size_t>(end - pos, 255);
        std::memcpy(data[i].text, text + pos, length);
        data[i].text[length] = '\0';
        pos += length;
    }
    return static_cast<int>(4 + pos + 1);
}

int LabelList::writeToString(char* buffer) const
{
    char digits[24];
    size_t n = formatCount(count, digits);
    size_t total = n + 1;
    for (uint64_t i = 0; i < count; ++i)
        total += labelLength(data[i]) + 1;
    if (buffer) {
        char* p = buffer;
        std::memcpy(p, digits, n);
        p += n;
        *p++ = ':';
        for (uint64_t i = 0; i < count; ++i) {
            size_t len = labelLength(data[i]);
            std::memcpy(p, data[i].text, len);
            p += len;
            *p++ = ' ';
        }
        *p = '\0';
    }
    return static_cast<int>(total + 1);
}

int LabelList::writeToString(std::string& out) const
{
    char digits[24];
    size_t n = formatCount(count, digits);
    size_t before = out.size();
    out.append(digits, n);
    out.push_back(':');
    if (count == 0) {
        out.push_back(' ');
        return static_cast<int>(n + 1);
    }
    for (uint64_t i = 0; i < count; ++i) {
        if (i > 0)
            out.push_back(' ');
        out.append(data[i].text, labelLength(data[i]));
    }
    return static_cast<int>(out.size() - before);
}

int LabelList::readFromString(const char* text)
{
    if (!text)
        return 0;
    unsigned int announced = 0;
    int n = 0;
    if (std::sscanf(text, "%u:%n", &announced, &n) != 1)
        return 0;
    size_t pos = static_cast<size_t>(n);
    // Every label but the last needs its separator (a label may be empty, as
    // the writer writes it): refuse a count the rest of the text cannot hold
    // before allocating.
    uint64_t rest = std::strlen(text + pos);
    if (uint64_t(announced) > rest + 1)
        return 0;
    if (announced != capacity)
        resize(announced);
    count = announced;
    for (uint64_t i = 0; i < count; ++i)
        data[i].text[0] = '\0';
    if (announced == 0)
        return static_cast<int>(pos);
    // First the form the writers make: exactly one separator after each
    // label, so that two in a row enclose an empty label, as in the binary
    // form. It fits when every label is read and only white space follows.
    const size_t start = pos;
    bool fits = true;
    for (uint64_t i = 0; i < count && fits; ++i) {
        const size_t run = std::strcspn(text + pos, " \t\r\n");
        copyWord(data[i].text, text + pos, run);
        pos += run;
        if (text[pos] == '\0' && i + 1 < count)
            fits = false;
        else
            ++pos; // the separator, or the terminating NUL
    }
    if (fits) {
        const size_t end = pos - 1; // the last separator or the NUL
        for (size_t k = end; text[k] != '\0'; ++k)
            if (!isSpace(text[k])) {
                fits = false;
                break;
            }
        if (fits)
            return static_cast<int>(pos);
    }
    // Otherwise words separated by any run of white space.
    pos = start;
    for (uint64_t i = 0; i < count; ++i) {
        while (isSpace(text[pos]))
            ++pos;
        size_t run = std::strcspn(text + pos, " \t\r\n");
        if (run == 0)
            return 0;
        copyWord(data[i].text, text + pos, run);
        pos += run;
        if (text[pos] == '\0' && i + 1 < count)
            return 0;
        ++pos; // the separator, or the terminating NUL
    }
    return static_cast<int>(pos);
}

} // namespace davrel
