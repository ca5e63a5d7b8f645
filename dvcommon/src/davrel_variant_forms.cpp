// Variant: the binary form (a kind byte, then the value) and the text forms
// (the contents alone, or the kind letter with them; hexadecimal or plain).
#include "davrel_variant.h"

#include "davrel_matfile.h"

#include <climits>
#include <cstring>
#include <memory>
#include <string>

#include "davrel_bytes.h"
#include "davrel_text.h"
#include "davrel_variant_internal.h"
#include "davrel_variant_math.h"

namespace davrel {

namespace vi = variant_internal;
using namespace vi::kinds;

namespace {

// One "%x" item: white space, an optional sign, an optional 0x prefix and
// at least one hexadecimal digit. Returns false when no item starts at p.
bool scanHex(const char*& p, unsigned int& value)
{
    // Work goes on in the copy q, and p moves only on success, so a failed call leaves the
    // caller's position where it was.
    const char* q = p;
    while (vi::isSpace(*q))
        ++q;
    bool negative = false;
    if (*q == '+' || *q == '-') {
        negative = *q == '-';
        ++q;
    }
    // The prefix is skipped only when a digit follows it. In "0xg" the 0 is read as the item and p
    // stops at the x. The tests run left to right, so none looks beyond the terminating NUL.
    if (q[0] == '0' && (q[1] == 'x' || q[1] == 'X') && hexDigitValue(q[2]) >= 0)
        q += 2;
    if (hexDigitValue(*q) < 0)
        return false;
    unsigned int v = 0;
    // There is no limit on digits: the value wraps modulo 2^32, and digits without white space
    // between them form one item. "4142" is the single value 0x4142, not two bytes.
    while (hexDigitValue(*q) >= 0)
        v = v * 16u + static_cast<unsigned int>(hexDigitValue(*q++));
    // A minus sign negates in unsigned arithmetic, so "-1" gives 0xFFFFFFFF, which decodeHex
    // stores as the byte 0xFF.
    value = negative ? 0u - v : v;
    p = q;
    return true;
}

// Decodes hexadecimal items into out (at most max bytes); returns the count.
size_t decodeHex(const char* text, char* out, size_t max)
{
    size_t n = 0;
    const char* p = text;
    unsigned int v = 0;
    // The count is tested first, so no item is consumed once out is full. Decoding ends without an
    // error at the first text that is no item: "41 42 zz" gives two bytes. Of each value only the
    // low 8 bits are kept, and no NUL is added.
    while (n < max && scanHex(p, v))
        out[n++] = static_cast<char>(v & 0xFFu);
    return n;
}

} // namespace

// ---- binary form ---------------------------------------------------------------------

int Variant::serialize(char* buffer) const
{
    // A null buffer means measure only: each branch returns the same size but stores nothing. The
    // sizes returned here include this kind byte.
    if (buffer)
        buffer[0] = static_cast<char>(type & 0xFFu);
    char* payload = buffer ? buffer + 1 : nullptr;
    // Without data the form is the kind byte alone.
    if (!data)
        return 1;
    switch (type) {
    case kindB:
        if (payload)
            payload[0] = vi::boolAt(data) ? 1 : 0;
        return 2;
    case kindI:
        if (payload)
            bytes::storeLE(payload, static_cast<uint32_t>(vi::int32At(data)), 4);
        return 5;
    case kindJ:
    case kindF: {
        // Both 8-byte kinds travel as a raw bit pattern, so a double comes back bit for bit.
        // memcpy avoids reading a double through an integer pointer.
        uint64_t bits;
        std::memcpy(&bits, data, 8);
        if (payload)
            bytes::storeLE(payload, bits, 8);
        return 9;
    }
    case kindS:
    case kindT: {
        const char* text = static_cast<const char*>(data);
        size_t n = std::strlen(text);
        if (payload)
            std::memcpy(payload, text, n + 1);
        // Kind byte, text and NUL: "abc" takes 5 bytes.
        return static_cast<int>(n + 2);
    }
    case kindM: {
        // The stored record is wrapped in a Matrix built from its sizes, stride and element
        // pointer, since that is the type handed to the matrix writer.
        Matrix view(vi::matrixAt(data).rows, vi::matrixAt(data).cols, vi::matrixAt(data).stride,
                    vi::matrixAt(data).data, 0);
        return 1 + variant_math::serialize(view, payload);
    }
    case kindV:
        return 1 + variant_math::serialize(vi::vectorAt(data), payload);
    case kindQ:
        return 1 + variant_math::serialize(vi::quaternionAt(data), payload);
    case kindY:
        return 1 + variant_math::serialize(*static_cast<const Tensor*>(data), payload);
    case kindL:
        return 1 + static_cast<const IntList*>(data)->serialize(payload);
    case kindU:
        return 1 + static_cast<const LabelList*>(data)->serialize(payload);
    case kindN:
        return 1 + static_cast<int>(static_cast<const BinaryObject*>(data)->serialize(payload));
    case kindA:
        return 1 + static_cast<const MatrixArray*>(data)->serialize(payload);
    default:
        return 1;
    }
}

void Variant::serialize(DvByteArray& bytes) const
{
    // The old count is the offset where the new form starts, so it must be taken before resize.
    // The first serialize call only measures; the element pointer is fetched after resize because
    // growing may move the storage.
    DvSize old = bytes.count;
    bytes.reserve(old + 10);
    int size = serialize(nullptr);
    bytes.resize(old + DvSize(size));
    serialize(reinterpret_cast<char*>(bytes.elements()) + old);
}

// Reads the payload of this Variant's (owned, freshly made) kind from at most
// available bytes; returns the payload size, or -1 when it does not fit.
int Variant::readPayload(const char* p, size_t available)
{
    // The fixed-size kinds are stored in value, not through data, so the caller must have made
    // data refer to this Variant's own storage. Sizes returned here leave out the kind byte, which
    // deserialize adds.
    switch (type) {
    case kindB:
        if (available < 1)
            return -1;
        value.b = p[0] != 0;
        return 1;
    case kindI:
        if (available < 4)
            return -1;
        value.i = static_cast<int32_t>(static_cast<uint32_t>(bytes::loadLE(p, 4)));
        return 4;
    case kindJ:
    case kindF: {
        if (available < 8)
            return -1;
        uint64_t bits = bytes::loadLE(p, 8);
        std::memcpy(&value.j, &bits, 8);
        return 8;
    }
    case kindS:
    case kindT: {
        size_t n;
        // The unbounded deserialize passes SIZE_MAX, which arrives here less one and is still
        // above PTRDIFF_MAX. Real buffer sizes stay below that limit and take the memchr branch,
        // which demands a NUL within the given bytes.
        if (available > size_t(PTRDIFF_MAX)) {
            // the trusting forms: no bound beyond the text's own NUL
            n = std::strlen(p);
        } else {
            const void* end = std::memchr(p, 0, available);
            if (!end)
                return -1;
            n = static_cast<size_t>(static_cast<const char*>(end) - p);
        }
        // The total becomes n + 2 once the NUL and the kind byte are counted, and that must still
        // fit an int.
        if (n > size_t(INT_MAX) - 2)
            return -1;
        // Text too long for its kind is cut to the capacity less one for the NUL. The return value
        // still counts the whole source text, so the caller steps over all of it: with a capacity
        // of 8, a 10-character text keeps 7 characters and returns 11.
        size_t keep = n < vi::textCapacity(type) ? n : vi::textCapacity(type) - 1;
        vi::reserveText(data, type, keep);
        std::memcpy(data, p, keep);
        static_cast<char*>(data)[keep] = '\0';
        return static_cast<int>(n + 1);
    }
    default:
        break;
    }
    // An unknown kind has no payload, which matches serialize writing only its kind byte.
    if (!vi::isKnownKind(type))
        return 0;
    int n = 0;
    switch (type) {
    case kindM:
        n = variant_math::deserialize(*static_cast<Matrix*>(data), p, available);
        break;
    case kindV:
        n = variant_math::deserialize(*static_cast<Vector*>(data), p, available);
        break;
    case kindQ:
        n = variant_math::deserialize(*static_cast<Quaternion*>(data), p, available);
        break;
    case kindY:
        n = variant_math::deserialize(*static_cast<Tensor*>(data), p, available);
        break;
    case kindL:
        n = static_cast<IntList*>(data)->deserialize(p, available);
        break;
    case kindU:
        n = static_cast<LabelList*>(data)->deserialize(p, available);
        break;
    case kindN:
        n = static_cast<int>(static_cast<BinaryObject*>(data)->deserialize(p, available));
        break;
    case kindA:
        n = static_cast<MatrixArray*>(data)->deserialize(p, available);
        break;
    default:
        break;
    }
    // For these kinds a reader result of zero or less is a failure, and so is a claim to have used
    // more than was available. The last test leaves room for the caller to add 1 for the kind
    // byte.
    if (n <= 0 || size_t(n) > available || n > INT_MAX - 1)
        return -1;
    return n;
}

int Variant::deserialize(const char* buffer, size_t available)
{
    if (!buffer || available < 1)
        vi::throwTruncated();
    Type letter = static_cast<unsigned char>(buffer[0]);
    if (type == 0 && !reference && deleter == &Variant::clear) {
        // an empty owning Variant reads straight into its own storage and
        // is emptied again when the form does not fit; the inline kinds
        // need no storage at all
        const size_t payload = letter == kindB ? 1 : letter == kindI ? 4 : (letter == kindJ || letter == kindF) ? 8 : 0;
        if (payload != 0) {
            // available is at least 1 here, so the subtraction cannot wrap. The check comes before
            // any member is changed, so a throw leaves the Variant empty.
            if (available - 1 < payload)
                vi::throwTruncated();
            if (letter == kindB)
                value.b = buffer[1] != 0;
            else if (letter == kindI)
                value.i = static_cast<int32_t>(static_cast<uint32_t>(bytes::loadLE(buffer + 1, 4)));
            else {
                const uint64_t bits = bytes::loadLE(buffer + 1, 8);
                std::memcpy(&value.j, &bits, 8);
            }
            // The inline kinds point data at the member value, so code that reads through data
            // needs no special case for them.
            data = &value;
            type = letter;
            return static_cast<int>(1 + payload);
        }
        createEmpty(letter);
        int n;
        try {
            n = readPayload(buffer + 1, available - 1);
        } catch (...) {
            // The storage is released while type and data still describe it; only then are they
            // cleared and the exception passed on.
            releaseOwned();
            type = 0;
            data = nullptr;
            throw;
        }
        // readPayload reports a form that does not fit by returning -1 rather than by throwing, so
        // the same cleanup is needed outside the try block.
        if (n < 0) {
            releaseOwned();
            type = 0;
            data = nullptr;
            vi::throwTruncated();
        }
        return 1 + n;
    }
    // A Variant that holds something, or refers to outside storage, is read by way of a temporary,
    // so input that does not fit throws before the present value is touched.
    Variant temporary;
    temporary.createEmpty(letter);
    int n = temporary.readPayload(buffer + 1, available - 1);
    if (n < 0)
        vi::throwTruncated();
    // An owner takes over the temporary's contents; a reference must keep its target, so the value
    // is passed through set instead.
    if (!reference)
        takeOver(temporary);
    else
        set(temporary.type, temporary.data, false);
    return 1 + n;
}

int Variant::deserialize(const char* buffer)
{
    // SIZE_MAX stands for no known bound, so the caller must guarantee a complete, well-formed
    // form at buffer.
    return deserialize(buffer, SIZE_MAX);
}

int Variant::deserialize(const DvByteArray& bytes, int offset)
{
    // Unlike the pointer form, which throws on a null buffer or no bytes, this one returns 0 when
    // fewer than two bytes remain at offset. The difference is taken in long long so that an
    // offset beyond the count gives a negative number instead of wrapping.
    if (offset < 0 || static_cast<long long>(bytes.count) - offset < 2 || !bytes.data)
        return 0;
    return deserialize(reinterpret_cast<const char*>(bytes.elements()) + offset,
                       static_cast<size_t>(bytes.count - DvSize(offset)));
}

// ---- text form -------------------------------------------------------------------------

int Variant::writeContentsToString(std::string& out, bool hex) const
{
    if (!data)
        return 0;
    // Text is appended to whatever out holds, so the length before is kept and the difference
    // returned.
    size_t before = out.size();
    switch (type) {
    case kindB:
        out += vi::boolAt(data) ? 'Y' : 'N';
        return 1;
    case kindI:
        // Hexadecimal goes through the unsigned type, so a negative number shows its two's
        // complement bits: -1 is written from 0xFFFFFFFF, without a sign.
        if (hex)
            vi::appendHex(out, static_cast<uint32_t>(vi::int32At(data)));
        else
            vi::appendInt(out, vi::int32At(data));
        break;
    case kindJ:
        if (hex)
            vi::appendHex(out, static_cast<uint64_t>(vi::int64At(data)));
        else
            vi::appendInt(out, vi::int64At(data));
        break;
    case kindF:
        // "%.16g" where that text reads back, else the shortest text that does
        forms::appendNumber(out, *static_cast<const double*>(data));
        break;
    case kindS:
    case kindT:
        out += static_cast<const char*>(data);
        break;
    case kindM: {
        const DvMatrix& m = vi::matrixAt(data);
        Matrix view(m.rows, m.cols, m.stride, m.data, 0);
        return variant_math::writeToString(view, out);
    }
    case kindV:
        return variant_math::writeToString(vi::vectorAt(data), out);
    case kindQ:
        return variant_math::writeToString(vi::quaternionAt(data), out);
    case kindY:
        return variant_math::writeToString(*static_cast<const Tensor*>(data), out);
    case kindL:
        return static_cast<const IntList*>(data)->writeToString(out, false);
    case kindU:
        return static_cast<const LabelList*>(data)->writeToString(out);
    case kindN:
        return static_cast<int>(static_cast<const BinaryObject*>(data)->writeToString(out));
    case kindA:
        return static_cast<const MatrixArray*>(data)->writeToString(out);
    default:
        return 0;
    }
    return static_cast<int>(out.size() - before);
}

int Variant::writeContentsToString(char* buffer, bool hex) const
{
    if (!data) {
        if (buffer)
            buffer[0] = '\0';
        return 0;
    }
    switch (type) {
    case kindS:
    case kindT: {
        const char* text = static_cast<const char*>(data);
        size_t n = std::strlen(text);
        if (!hex) {
            if (buffer)
                std::memcpy(buffer, text, n + 1);
            // For text the count includes the NUL; for the number kinds formatted at the end of
            // this method it does not.
            return static_cast<int>(n + 1);
        }
        // Empty text needs its own branch, because the closing store at 3 * n - 1 would fall
        // before the buffer.
        if (n == 0) {
            if (buffer)
                buffer[0] = '\0';
            return 1;
        }
        // Each character becomes two digits and a space, and the last space is replaced by the
        // NUL. "AB" becomes "41 42" with its NUL, 6 bytes, which is the 3 * n returned.
        if (buffer) {
            static const char digits[] = "0123456789ABCDEF";
            for (size_t i = 0; i < n; ++i) {
                unsigned char c = static_cast<unsigned char>(text[i]);
                buffer[3 * i] = digits[c >> 4];
                buffer[3 * i + 1] = digits[c & 15];
                buffer[3 * i + 2] = ' ';
            }
            buffer[3 * n - 1] = '\0';
        }
        return static_cast<int>(3 * n);
    }
    case kindM: {
        const DvMatrix& m = vi::matrixAt(data);
        Matrix view(m.rows, m.cols, m.stride, m.data, 0);
        return variant_math::writeToString(view, buffer);
    }
    case kindV:
        return variant_math::writeToString(vi::vectorAt(data), buffer);
    case kindQ:
        return variant_math::writeToString(vi::quaternionAt(data), buffer);
    case kindY:
        return variant_math::writeToString(*static_cast<const Tensor*>(data), buffer);
    case kindL:
        return static_cast<const IntList*>(data)->writeToString(buffer, false);
    case kindU:
        return static_cast<const LabelList*>(data)->writeToString(buffer);
    case kindN:
        return static_cast<const BinaryObject*>(data)->writeToString(buffer);
    case kindA:
        return static_cast<const MatrixArray*>(data)->writeToString(buffer);
    default:
        break;
    }
    // B, I, J, F and unknown codes: format, then copy with the NUL.
    std::string text;
    // Unknown codes produce no text here, so the buffer receives just the NUL and the result is 0.
    int n = writeContentsToString(text, hex);
    if (buffer)
        std::memcpy(buffer, text.c_str(), text.size() + 1);
    return n;
}

int Variant::writeToString(char* buffer) const
{
    if (buffer) {
        buffer[0] = static_cast<char>(type & 0xFFu);
        buffer[1] = ':';
    }
    // A null buffer is passed on as null, so the contents are only measured, and 2 is added for
    // the letter and the colon.
    return 2 + writeContentsToString(buffer ? buffer + 2 : nullptr, false);
}

int Variant::writeToString(std::string& out) const
{
    // An empty Variant appends nothing, which keeps a NUL character out of the string, but still
    // reports the two prefix characters.
    if (type == 0)
        return 2;
    out += static_cast<char>(type & 0xFFu);
    out += ':';
    return 2 + writeContentsToString(out, false);
}

// Reads the contents for this Variant's current kind; returns the number
// the text reader adds to the prefix.
int Variant::readContents(const char* c, bool hex)
{
    switch (type) {
    case kindB:
        *static_cast<bool*>(data) = c[0] == 'Y' || c[0] == 'y' || c[0] == '1';
        // Only the first character counts, and whatever is not one of the three accepted ones,
        // including an empty text, reads as false.
        return 1;
    case kindF: {
        char* end = nullptr;
        // The fixed locale keeps the decimal point independent of the process settings. If no
        // number is found, the stored value stays as it was.
        double d = strtod_l(c, &end, vi::cLocale());
        if (end == c)
            return 0;
        *static_cast<double*>(data) = d;
        return static_cast<int>(end - c);
    }
    case kindI: {
        int v = 0, used = 0;
        if (IntList::readValueFromString(c, &v, &used) != 1)
            return 0;
        std::memcpy(data, &v, 4);
        return used;
    }
    case kindJ: {
        // The 8-byte copy below relies on long being 64 bits wide.
        long v = 0;
        int used = 0;
        if (IntList::readValueFromString(c, &v, &used) != 1)
            return 0;
        std::memcpy(data, &v, 8);
        return used;
    }
    case kindS:
    case kindT: {
        size_t cap = vi::textCapacity(type) - 1;
        size_t n;
        char* buffer;
        if (!hex) {
            n = std::strlen(c);
            if (n > cap)
                n = cap;
            // (c may lie in the old buffer only for a text that fits it)
            if (vi::bufferCapacity(data, type) < n + 1) {
                // The characters are copied out before reserveText may replace the buffer.
                const std::string copy(c, n);
                buffer = vi::reserveText(data, type, n);
                std::memcpy(buffer, copy.data(), n);
            } else {
                buffer = static_cast<char*>(data);
                // c may point into this same buffer, so the ranges can overlap and memcpy would
                // not do.
                std::memmove(buffer, c, n);
            }
        } else {
            // The decoded length is not known in advance, so decoding goes to scratch space of the
            // largest size allowed, and the text buffer is then reserved for what was really
            // found.
            std::unique_ptr<char[]> decoded(new char[cap]);
            n = decodeHex(c, decoded.get(), cap);
            buffer = vi::reserveText(data, type, n);
            std::memcpy(buffer, decoded.get(), n);
        }
        // Trailing line ends are dropped, also those that came from hexadecimal items: "41 0D 0A"
        // leaves "A". The result counts the text kept and its NUL, not the characters read, so
        // "abc\r\n" returns 4.
        while (n > 0 && (buffer[n - 1] == '\r' || buffer[n - 1] == '\n'))
            --n;
        buffer[n] = '\0';
        return static_cast<int>(n + 1);
    }
    default:
        break;
    }
    if (!data || !vi::isKnownKind(type))
        return 0;
    size_t left = std::strlen(c);
    switch (type) {
    case kindM:
        return variant_math::readFromString(*static_cast<Matrix*>(data), c, left);
    case kindV:
        return variant_math::readFromString(*static_cast<Vector*>(data), c, left);
    case kindQ:
        return variant_math::readFromString(*static_cast<Quaternion*>(data), c, left);
    case kindY:
        return variant_math::readFromString(*static_cast<Tensor*>(data), c, left);
    case kindL:
        return static_cast<IntList*>(data)->readFromString(c);
    case kindU:
        return static_cast<LabelList*>(data)->readFromString(c);
    case kindN:
        return static_cast<BinaryObject*>(data)->readFromString(c);
    case kindA:
        return static_cast<MatrixArray*>(data)->readFromString(c);
    default:
        return 0;
    }
}

int Variant::readFromString(const char* text, bool hex)
{
    if (!text)
        return 0;
    Type letter = static_cast<unsigned char>(text[0]);
    // The contents follow the letter and one separator; a shorter text has
    // empty contents (never read past its end).
    int prefix = text[0] == '\0' ? 0 : (text[1] == '\0' ? 1 : 2);
    // The separator is skipped without checking which character it is.
    const char* contents = text + prefix;
    if (reference && letter != type) {
        // Read as the letter's kind, then convert into the referent.
        Variant temporary;
        // The inner call parses the whole text again, letter included, so its result already
        // counts the prefix.
        int n = temporary.readFromString(text, hex);
        set(temporary.type, temporary.data, false);
        return n;
    }
    // The kind must change before the contents are read, because readContents chooses its parser
    // by type.
    if (letter != type)
        set(letter, nullptr, false);
    if (reference && (type == kindM || type == kindV || type == kindQ)) {
        // the referent is a plain record: read into an owned value first
        Variant temporary;
        temporary.createEmpty(type);
        int n = temporary.readContents(contents, hex);
        // The referent is written only after a successful read, so text that cannot be parsed
        // leaves it unchanged.
        if (n > 0)
            set(type, temporary.data, false);
        return prefix + n;
    }
    // A known kind without storage stops here, since readContents writes through data for several
    // kinds before it tests the pointer.
    if (!data && type != 0 && vi::isKnownKind(type))
        return prefix;
    return prefix + readContents(contents, hex);
}

int Variant::hexToText(char* buffer, int size, const char* text)
{
    if (!buffer || size <= 0)
        return 0;
    // One byte is held back for the NUL: with size 4, "41 42 43 44" stores "ABC" and returns 3. A
    // null text gives an empty string.
    size_t n = text ? decodeHex(text, buffer, static_cast<size_t>(size - 1)) : 0;
    buffer[n] = '\0';
    // Items such as "00" decode to zero bytes, so the returned count, not strlen, tells the true
    // length.
    return static_cast<int>(n);
}

} // namespace davrel
