// The two encodings of an FBX 7.4 document.
//
// Binary: the 27-byte header ("Kaydara FBX Binary  \0\x1a\0" and the version
// 7400), then node records (uint32 end offset from the start of the file,
// uint32 property count, uint32 property bytes, uint8 name length, name,
// properties, nested records closed by a 13-byte null record), the null
// record that closes the top level, and the footer. Arrays are stored
// uncompressed (encoding 0).
//
// ASCII: "Name: props {" blocks indented by tabs, arrays as "*N { a: ... }",
// numbers written with std::to_chars (independent of the locale).
#include "document.h"

#include <davrel_safewrite.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace fbxkit::detail {

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the binary encoder writes host-order words");

Output::Output(std::FILE* file, bool writeBackEarly)
    : m_file(file), m_writeBack(writeBackEarly), m_buffer(new char[kCapacity])
{
    // Only a file at its start: the stretches are counted from there.
    if (m_writeBack && ::lseek(::fileno(m_file), 0, SEEK_CUR) != 0)
        m_writeBack = false;
}

void Output::emit(const void* data, size_t n)
{
    if (m_error == 0)
        m_error = davrel::writeAll(::fileno(m_file), data, n);
    m_total += n;
    if (!m_writeBack || m_error != 0)
        return;
    const uint64_t complete = m_total - m_total % kWriteBackStretch;
    if (complete <= m_writtenBack)
        return;
    // A request only: the sync at the end finds and reports any failure.
    if (::sync_file_range(::fileno(m_file), off64_t(m_writtenBack), off64_t(complete - m_writtenBack),
                          SYNC_FILE_RANGE_WRITE) != 0) {
        m_writeBack = false;
        return;
    }
    m_writtenBack = complete;
}

void Output::drain()
{
    if (m_used == 0)
        return;
    const size_t n = m_used;
    m_used = 0;
    emit(m_buffer.get(), n);
}

void Output::write(const void* data, size_t n)
{
    // Blocks of a quarter of the buffer and more (a curve's keys) go
    // straight to the stream: the copy costs more than the extra write
    // calls. Smaller ones are gathered.
    if (n >= kDirect) {
        drain();
        emit(data, n);
        return;
    }
    if (n > kCapacity - m_used)
        drain();
    std::memcpy(m_buffer.get() + m_used, data, n);
    m_used += n;
}

bool Output::finish()
{
    drain();
    if (m_error == 0 && std::fflush(m_file) != 0)
        m_error = errno ? errno : EIO;
    if (m_error == 0 && std::ferror(m_file))
        m_error = EIO;
    return m_error == 0;
}

namespace {

// ---------------------------------------------------------------------------
// Binary

constexpr char kMagic[23] = {'K', 'a', 'y', 'd', 'a', 'r', 'a', ' ', 'F', 'B', 'X', ' ',
                             'B', 'i', 'n', 'a', 'r', 'y', ' ', ' ', '\0', '\x1a', '\0'};
constexpr uint32_t kVersion = 7400;
constexpr size_t kNullRecord = 13;

std::string binaryName(const Prop& p) { return p.s + std::string("\0\1", 2) + p.s2; }

uint64_t propSize(const Prop& p)
{
    switch (p.type) {
    case 'C': return 2;
    case 'Y': return 3;
    case 'I':
    case 'F': return 5;
    case 'L':
    case 'D': return 9;
    case 'S':
    case 'R': return 5 + p.s.size();
    case 'N': return 5 + p.s.size() + 2 + p.s2.size();
    default: return 13 + uint64_t(p.array->count) * p.array->elementSize();
    }
}

uint64_t propsSize(const Element& e)
{
    uint64_t n = 0;
    for (const Prop& p : e.props)
        n += propSize(p);
    return n;
}

uint64_t measure(Element& e)
{
    uint64_t n = 13 + e.name.size() + propsSize(e);
    if (e.nested()) {
        for (Element& c : e.children)
            n += measure(c);
        n += kNullRecord;
    }
    e.size = n;
    return n;
}

template <class T> void put(Output& out, T v) { out.write(&v, sizeof v); }

// The key times of the curves that share one array (an exporter's curves
// all do) are converted, or formatted, once: the last array met is kept
// in its encoded form and written again for the next curve with the same
// times.
struct SharedTimes {
    const void* data = nullptr;
    size_t count = 0;
    std::vector<FbxLongLong> fileTimes;  // binary
    std::string text;                    // ASCII: the elements and their separators
    bool matches(const Array& a) const { return a.data == data && a.count == count; }
};

void writeArray(Output& out, const Array& a, SharedTimes& shared)
{
    put<uint32_t>(out, uint32_t(a.count));
    put<uint32_t>(out, 0);  // encoding: plain
    put<uint32_t>(out, uint32_t(a.count * a.elementSize()));
    if (!a.fileTime) {
        out.write(a.data, a.count * a.elementSize());
        return;
    }
    if (!shared.matches(a)) {
        const auto* counts = static_cast<const FbxLongLong*>(a.data);
        shared.data = nullptr;
        shared.fileTimes.resize(a.count);
        for (size_t k = 0; k < a.count; ++k)
            shared.fileTimes[k] = FbxTime::ToFileTime(counts[k]);
        shared.data = a.data;
        shared.count = a.count;
        shared.text.clear();
    }
    out.write(shared.fileTimes.data(), a.count * 8);
}

void writeProp(Output& out, const Prop& p, SharedTimes& shared)
{
    out.put(p.type == 'N' ? 'S' : p.type);
    switch (p.type) {
    case 'C': out.put(p.i ? '\1' : '\0'); break;
    case 'Y': put<int16_t>(out, int16_t(p.i)); break;
    case 'I': put<int32_t>(out, int32_t(p.i)); break;
    case 'F': put<float>(out, float(p.d)); break;
    case 'L': put<int64_t>(out, int64_t(p.i)); break;
    case 'D': put<double>(out, p.d); break;
    case 'S':
    case 'R':
        put<uint32_t>(out, uint32_t(p.s.size()));
        out.write(p.s.data(), p.s.size());
        break;
    case 'N': {
        const std::string s = binaryName(p);
        put<uint32_t>(out, uint32_t(s.size()));
        out.write(s.data(), s.size());
        break;
    }
    default: writeArray(out, *p.array, shared); break;
    }
}

void writeRecord(Output& out, const Element& e, uint64_t start, SharedTimes& shared)
{
    put<uint32_t>(out, uint32_t(start + e.size));
    put<uint32_t>(out, uint32_t(e.props.size()));
    put<uint32_t>(out, uint32_t(propsSize(e)));
    out.put(char(e.name.size()));
    out.write(e.name.data(), e.name.size());
    for (const Prop& p : e.props)
        writeProp(out, p, shared);
    if (e.nested()) {
        uint64_t at = start + 13 + e.name.size() + propsSize(e);
        for (const Element& c : e.children) {
            writeRecord(out, c, at, shared);
            at += c.size;
        }
        static const char zeros[kNullRecord] = {};
        out.write(zeros, kNullRecord);
    }
}

// ---------------------------------------------------------------------------
// ASCII

void tabs(Output& out, int depth)
{
    for (int i = 0; i < depth; ++i)
        out.put('\t');
}

template <class T> void number(Output& out, T v)
{
    char* p = out.reserve(32);
    const auto r = std::to_chars(p, p + 32, v);
    out.commit(size_t(r.ptr - p));
}

void quoted(Output& out, const std::string& s)
{
    out.put('"');
    size_t from = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '"') {
            out.write(s.data() + from, i - from);
            out.write("&quot;", 6);
            from = i + 1;
        }
    }
    out.write(s.data() + from, s.size() - from);
    out.put('"');
}

constexpr size_t kPerLine = 64;

// The elements of an array of key times as text, with their separators.
void formatTimes(std::string& text, const Array& a)
{
    const auto* counts = static_cast<const FbxLongLong*>(a.data);
    text.clear();
    char digits[32];
    for (size_t i = 0; i < a.count; ++i) {
        if (i) {
            text += ',';
            if (i % kPerLine == 0)
                text += '\n';
        }
        const auto r = std::to_chars(digits, digits + sizeof digits, FbxTime::ToFileTime(counts[i]));
        text.append(digits, size_t(r.ptr - digits));
    }
}

void asciiArray(Output& out, const Array& a, int depth, SharedTimes& shared)
{
    out.put('*');
    number(out, (unsigned long long)a.count);
    out.write(" {\n", 3);
    tabs(out, depth + 1);
    out.write("a: ", 3);
    if (a.type == 'l' && a.fileTime) {
        if (!shared.matches(a)) {
            shared.data = nullptr;
            formatTimes(shared.text, a);
            shared.data = a.data;
            shared.count = a.count;
            shared.fileTimes.clear();
        }
        out.write(shared.text.data(), shared.text.size());
        out.put('\n');
        tabs(out, depth);
        out.put('}');
        return;
    }
    for (size_t i = 0; i < a.count; ++i) {
        if (i) {
            out.put(',');
            if (i % kPerLine == 0)
                out.put('\n');
        }
        switch (a.type) {
        case 'i': number(out, static_cast<const int32_t*>(a.data)[i]); break;
        case 'l': {
            const FbxLongLong v = static_cast<const FbxLongLong*>(a.data)[i];
            number(out, a.fileTime ? FbxTime::ToFileTime(v) : v);
            break;
        }
        case 'f': number(out, static_cast<const float*>(a.data)[i]); break;
        default: number(out, static_cast<const double*>(a.data)[i]); break;
        }
    }
    out.put('\n');
    tabs(out, depth);
    out.put('}');
}

void asciiElement(Output& out, const Element& e, int depth, SharedTimes& shared)
{
    tabs(out, depth);
    out.write(e.name.data(), e.name.size());
    out.write(": ", 2);
    bool array = false;
    for (size_t i = 0; i < e.props.size(); ++i) {
        const Prop& p = e.props[i];
        if (i)
            out.write(", ", 2);
        switch (p.type) {
        case 'C': out.put(p.i ? 'T' : 'F'); break;
        case 'Y':
        case 'I':
        case 'L': number(out, p.i); break;
        case 'F': number(out, float(p.d)); break;
        case 'D': number(out, p.d); break;
        case 'S':
        case 'R': quoted(out, p.s); break;
        case 'N': quoted(out, p.s2 + "::" + p.s); break;
        default:
            asciiArray(out, *p.array, depth, shared);
            array = true;
            break;
        }
    }
    if (e.nested() && !array) {
        out.write(" {\n", 3);
        for (const Element& c : e.children)
            asciiElement(out, c, depth + 1, shared);
        tabs(out, depth);
        out.put('}');
    }
    out.put('\n');
}

}  // namespace

bool writeBinary(std::vector<Element>& document, Output& out, bool& tooLarge)
{
    tooLarge = false;
    uint64_t total = sizeof kMagic + 4;
    for (Element& e : document)
        total += measure(e);
    total += kNullRecord;
    if (total > 0xFFFFFFFFull) {
        tooLarge = true;
        return false;
    }
    out.write(kMagic, sizeof kMagic);
    put<uint32_t>(out, kVersion);
    uint64_t at = sizeof kMagic + 4;
    SharedTimes shared;
    for (const Element& e : document) {
        writeRecord(out, e, at, shared);
        at += e.size;
    }
    static const char zeros[kNullRecord] = {};
    out.write(zeros, kNullRecord);

    // Footer: an id, four zero bytes, zeros up to the next multiple of 16
    // (at least one), the version, 120 zero bytes and the closing magic.
    static const unsigned char footId[16] = {0xfa, 0xbc, 0xab, 0x09, 0xd0, 0xc8, 0xd4, 0x66,
                                             0xb1, 0x76, 0xfb, 0x83, 0x1c, 0xf7, 0x26, 0x7e};
    static const unsigned char footEnd[16] = {0xf8, 0x5a, 0x8c, 0x6a, 0xde, 0xf5, 0xd9, 0x7e,
                                              0xec, 0xe9, 0x0c, 0xe3, 0x75, 0x8f, 0x29, 0x0b};
    static const char pad[120] = {};
    out.write(footId, 16);
    out.write(pad, 4);
    const uint64_t offset = out.written();
    size_t padding = size_t(((offset + 15) & ~uint64_t(15)) - offset);
    if (padding == 0)
        padding = 16;
    out.write(pad, padding);
    put<uint32_t>(out, kVersion);
    out.write(pad, 120);
    out.write(footEnd, 16);
    return out.ok();
}

bool writeAscii(const std::vector<Element>& document, Output& out)
{
    static const char head[] = "; FBX 7.4.0 project file\n"
                               "; Written by Davrel FBX kit 1.0.0\n"
                               "; ----------------------------------------------------\n\n";
    out.write(head, sizeof head - 1);
    SharedTimes shared;
    for (const Element& e : document) {
        asciiElement(out, e, 0, shared);
        out.put('\n');
    }
    return out.ok();
}

}  // namespace fbxkit::detail
