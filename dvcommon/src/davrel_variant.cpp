// Variant: storage, construction, assignment, references, equality and the
// binary and text forms.
#include "davrel_variant.h"

#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <locale.h>
#include <memory>
#include <new>
#include <strings.h>

#include "davrel_pool.h"
#include "davrel_variant_internal.h"
#include "davrel_variant_math.h"

namespace davrel {

namespace vi = variant_internal;
using namespace vi::kinds;

namespace {

size_t textCapacity(Variant::Type t)
{
    return t == kindS ? Variant::kShortTextCapacity : Variant::kLongTextCapacity;
}

// Text buffers of the kind's full capacity (short ones from the pool).
char* newText(Variant::Type t)
{
    return static_cast<char*>(pool::allocate(textCapacity(t)));
}

void freeText(void* buffer, Variant::Type t)
{
    pool::deallocate(buffer, textCapacity(t));
}

// ---- little-endian numbers -----------------------------------------------

void putLE(char* p, uint64_t v, int bytes)
{
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    if (bytes == 8) {
        std::memcpy(p, &v, 8);
        return;
    }
    if (bytes == 4) {
        const uint32_t w = static_cast<uint32_t>(v);
        std::memcpy(p, &w, 4);
        return;
    }
#endif
    for (int i = 0; i < bytes; ++i)
        p[i] = static_cast<char>((v >> (8 * i)) & 0xFFu);
}

uint64_t getLE(const char* p, int bytes)
{
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    if (bytes == 8) {
        uint64_t v;
        std::memcpy(&v, p, 8);
        return v;
    }
    if (bytes == 4) {
        uint32_t v;
        std::memcpy(&v, p, 4);
        return v;
    }
#endif
    const unsigned char* u = reinterpret_cast<const unsigned char*>(p);
    uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i)
        v = (v << 8) | u[i];
    return v;
}

[[noreturn]] void throwTruncated()
{
    throw DvException(278, DvString("Variant value exceeds the data"));
}

bool isHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return c - 'A' + 10;
}

// One "%x" item: white space, an optional sign, an optional 0x prefix and
// at least one hexadecimal digit. Returns false when no item starts at p.
bool scanHex(const char*& p, unsigned int& value)
{
    const char* q = p;
    while (vi::isSpace(*q))
        ++q;
    bool negative = false;
    if (*q == '+' || *q == '-') {
        negative = *q == '-';
        ++q;
    }
    if (q[0] == '0' && (q[1] == 'x' || q[1] == 'X') && isHexDigit(q[2]))
        q += 2;
    if (!isHexDigit(*q))
        return false;
    unsigned int v = 0;
    while (isHexDigit(*q))
        v = v * 16u + static_cast<unsigned int>(hexValue(*q++));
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
    while (n < max && scanHex(p, v))
        out[n++] = static_cast<char>(v & 0xFFu);
    return n;
}

// Matrix equality, with shapes that hold no element settled here: equal
// when the shapes are equal (without walking a dimension of billions).
bool sameMatrix(const DvMatrix& a, const DvMatrix& b)
{
    if (a.rows != b.rows || a.cols != b.cols)
        return false;
    if (a.rows == 0 || a.cols == 0)
        return true;
    return static_cast<const Matrix&>(a) == b;
}

bool sameMatrix(const DvMatrix& a, const DvMatrix& b, double tolerance)
{
    if (a.rows != b.rows || a.cols != b.cols)
        return false;
    if (a.rows == 0 || a.cols == 0)
        return true;
    return static_cast<const Matrix&>(a).isEqual(b, tolerance);
}

template <class T>
T* newObject()
{
    return pool::create<T>();
}

} // namespace

// ---- construction ------------------------------------------------------------


Variant::Variant(bool v) : Variant() { set(kindB, &v, false); }
Variant::Variant(float v) : Variant()
{
    double d = v;
    set(kindF, &d, false);
}
Variant::Variant(double v) : Variant() { set(kindF, &v, false); }
Variant::Variant(int v) : Variant() { set(kindI, &v, false); }
Variant::Variant(unsigned int v) : Variant() { set(kindI, &v, false); }
Variant::Variant(long v) : Variant() { set(kindJ, &v, false); }
Variant::Variant(unsigned long v) : Variant() { set(kindJ, &v, false); }
Variant::Variant(const DvMatrix& m) : Variant() { set(kindM, &m, false); }
Variant::Variant(const Tensor& t) : Variant() { set(kindY, &t, false); }
Variant::Variant(const DvQuaternion& q) : Variant() { set(kindQ, &q, false); }
Variant::Variant(const DvVector& v) : Variant() { set(kindV, &v, false); }
Variant::Variant(const double* values, unsigned long count) : Variant()
{
    Vector v(count, count ? values : nullptr);
    set(kindV, &v, false);
}
Variant::Variant(const DvIntArray& values) : Variant()
{
    IntList l(values);
    set(kindL, &l, false);
}
Variant::Variant(const DvStringArray& texts) : Variant()
{
    LabelList l(texts);
    set(kindU, &l, false);
}
Variant::Variant(const BinaryObject& object) : Variant() { set(kindN, &object, false); }
Variant::Variant(const MatrixArray& matrices) : Variant() { set(kindA, &matrices, false); }
Variant::Variant(const IntList& list) : Variant() { set(kindL, &list, false); }
Variant::Variant(const LabelList& list) : Variant() { set(kindU, &list, false); }
Variant::Variant(const char* text) : Variant() { set(kindT, text ? text : "", false); }
Variant::Variant(const std::string& text) : Variant() { set(kindT, text.c_str(), false); }
Variant::Variant(const DvString& text) : Variant() { set(kindT, text.c_str(), false); }

Variant::Variant(const Variant& other) : Variant()
{
    if (other.reference) {
        reference = 1;
        type = other.type;
        data = other.data;
    } else {
        set(other.type, other.data, false);
    }
}

Variant::~Variant()
{
    if (reference)
        return;
    if (deleter != &Variant::clear)
        (this->*deleter)();
    else
        releaseOwned();
}

// ---- storage -------------------------------------------------------------------

void Variant::releaseOwned()
{
    if (reference || !data)
        return;
    switch (type) {
    case kindS:
    case kindT:
        freeText(data, type);
        break;
    case kindM:
        pool::destroy(static_cast<Matrix*>(data));
        break;
    case kindV:
        pool::destroy(static_cast<Vector*>(data));
        break;
    case kindQ:
        pool::destroy(static_cast<Quaternion*>(data));
        break;
    case kindY:
        pool::destroy(static_cast<Tensor*>(data));
        break;
    case kindL:
        pool::destroy(static_cast<IntList*>(data));
        break;
    case kindU:
        pool::destroy(static_cast<LabelList*>(data));
        break;
    case kindN:
        pool::destroy(static_cast<BinaryObject*>(data));
        break;
    case kindA:
        pool::destroy(static_cast<MatrixArray*>(data));
        break;
    default:
        break; // inline kinds and unknown codes own nothing
    }
}

void Variant::clear()
{
    if (reference) {
        type = 0;
        reference = 0;
        data = nullptr;
        return;
    }
    if (deleter != &Variant::clear) {
        void (Variant::*d)() = deleter;
        deleter = &Variant::clear;
        (this->*d)();
        return;
    }
    releaseOwned();
    type = 0;
    data = nullptr;
}

void Variant::createEmpty(Type t)
{
    void* p = nullptr;
    switch (t) {
    case kindB:
    case kindI:
    case kindJ:
    case kindF:
        p = &value;
        break;
    case kindS:
    case kindT: {
        char* buffer = newText(t);
        buffer[0] = '\0';
        p = buffer;
        break;
    }
    case kindM:
        p = newObject<Matrix>();
        break;
    case kindV:
        p = newObject<Vector>();
        break;
    case kindQ:
        p = pool::create<Quaternion>(0.0, 0.0, 0.0, 0.0);
        break;
    case kindY:
        p = newObject<Tensor>();
        break;
    case kindL:
        p = newObject<IntList>();
        break;
    case kindU:
        p = newObject<LabelList>();
        break;
    case kindN:
        p = newObject<BinaryObject>();
        break;
    case kindA:
        p = newObject<MatrixArray>();
        break;
    default:
        break;
    }
    data = p;
    type = t;
}

void Variant::createFrom(Type t, const void* source, bool serialized)
{
    switch (t) {
    case kindB:
        value.b = *static_cast<const unsigned char*>(source) != 0;
        data = &value;
        type = t;
        return;
    case kindI:
        std::memcpy(&value.i, source, 4);
        data = &value;
        type = t;
        return;
    case kindJ:
    case kindF:
        std::memcpy(&value.j, source, 8);
        data = &value;
        type = t;
        return;
    case kindS:
    case kindT: {
        const char* text = static_cast<const char*>(source);
        size_t n = std::strlen(text);
        Type kind = n < kShortTextCapacity ? kindS : kindT;
        size_t keep = n < textCapacity(kind) ? n : textCapacity(kind) - 1;
        char* buffer = newText(kind);
        std::memcpy(buffer, text, keep);
        buffer[keep] = '\0';
        data = buffer;
        type = kind;
        return;
    }
    default:
        break;
    }
    if (!vi::isKnownKind(t)) {
        data = nullptr;
        type = t;
        return;
    }
    if (serialized) {
        Variant temporary;
        temporary.createEmpty(t);
        if (temporary.readPayload(static_cast<const char*>(source), SIZE_MAX) < 0)
            throwTruncated();
        takeOver(temporary);
        return;
    }
    void* p = nullptr;
    switch (t) {
    case kindM:
        p = pool::create<Matrix>(*static_cast<const DvMatrix*>(source));
        break;
    case kindV: {
        pool::Ptr<Vector> v(pool::create<Vector>());
        const DvVector* s = static_cast<const DvVector*>(source);
        DvVector_copy(v.get(), s);
        if (s->size && !v->data)
            throw std::bad_alloc();
        p = v.release();
        break;
    }
    case kindQ:
        p = pool::create<Quaternion>(*static_cast<const DvQuaternion*>(source));
        break;
    case kindY:
        p = pool::create<Tensor>(*static_cast<const Tensor*>(source));
        break;
    case kindL:
        p = pool::create<IntList>(*static_cast<const IntList*>(source));
        break;
    case kindU:
        p = pool::create<LabelList>(*static_cast<const LabelList*>(source));
        break;
    case kindN: {
        const BinaryObject* s = static_cast<const BinaryObject*>(source);
        p = pool::create<BinaryObject>(s->size, s->data);
        break;
    }
    case kindA:
        p = pool::create<MatrixArray>(*static_cast<const MatrixArray*>(source));
        break;
    default:
        break;
    }
    data = p;
    type = t;
}

void Variant::storeText(const char* text)
{
    // The source may lie inside the buffer that is about to be replaced.
    std::string copy;
    const char* base = static_cast<const char*>(data);
    if (base && text >= base && text < base + textCapacity(type)) {
        copy.assign(text);
        text = copy.c_str();
    }
    size_t n = std::strlen(text);
    Type kind = n < kShortTextCapacity ? kindS : kindT;
    if (kind != type) {
        char* buffer = newText(kind);
        freeText(data, type);
        data = buffer;
        type = kind;
    }
    size_t keep = n < textCapacity(kind) ? n : textCapacity(kind) - 1;
    std::memmove(data, text, keep);
    static_cast<char*>(data)[keep] = '\0';
}

void Variant::assignInPlace(const void* source, bool serialized)
{
    switch (type) {
    case kindB:
        *static_cast<bool*>(data) = *static_cast<const unsigned char*>(source) != 0;
        return;
    case kindI:
        std::memmove(data, source, 4);
        return;
    case kindJ:
    case kindF:
        std::memmove(data, source, 8);
        return;
    case kindS:
    case kindT:
        storeText(static_cast<const char*>(source));
        return;
    default:
        break;
    }
    if (!vi::isKnownKind(type) || !data) {
        data = nullptr;
        return;
    }
    if (serialized) {
        Variant temporary;
        temporary.createEmpty(type);
        if (temporary.readPayload(static_cast<const char*>(source), SIZE_MAX) < 0)
            throwTruncated();
        assignInPlace(temporary.data, false);
        return;
    }
    if (source == data)
        return;
    switch (type) {
    case kindM: {
        DvMatrix* d = static_cast<DvMatrix*>(data);
        const DvMatrix* s = static_cast<const DvMatrix*>(source);
        DvMatrix_assign(d, s->rows, s->cols, 0, nullptr, 0);
        DvMatrix_copy(d, s);
        if (s->rows && s->cols && !d->data)
            throw std::bad_alloc();
        break;
    }
    case kindV: {
        DvVector* d = static_cast<DvVector*>(data);
        const DvVector* s = static_cast<const DvVector*>(source);
        DvVector_assign(d, s->size, nullptr);
        DvVector_copy(d, s);
        if (s->size && !d->data)
            throw std::bad_alloc();
        break;
    }
    case kindY: {
        Tensor* d = static_cast<Tensor*>(data);
        const Tensor* s = static_cast<const Tensor*>(source);
        d->setSize(s->dims(), s->extents());
        *d = *s;
        break;
    }
    case kindQ:
        *static_cast<DvQuaternion*>(data) = *static_cast<const DvQuaternion*>(source);
        break;
    case kindN:
        *static_cast<BinaryObject*>(data) = *static_cast<const BinaryObject*>(source);
        break;
    case kindL:
        static_cast<IntList*>(data)->IntList::operator=(*static_cast<const IntList*>(source));
        break;
    case kindU:
        static_cast<LabelList*>(data)->isShallowCopyOf(*static_cast<const LabelList*>(source));
        break;
    case kindA:
        static_cast<MatrixArray*>(data)->matrices = static_cast<const MatrixArray*>(source)->matrices;
        break;
    default:
        break;
    }
}

void Variant::takeOver(Variant& other)
{
    // this becomes other's owned value; other becomes empty.
    clear();
    value = other.value;
    type = other.type;
    if (other.data == &other.value)
        data = &value;
    else
        data = other.data;
    other.data = nullptr;
    other.type = 0;
}

void Variant::set(Type t, const void* source, bool serialized)
{
    Type current = type;
    if (current == 0) {
        if (t == 0)
            return;
        if (source)
            createFrom(t, source, serialized);
        else
            createEmpty(t);
        return;
    }
    if (t == 0) {
        if (source) {
            assignInPlace(source, serialized);
            return;
        }
        if (!reference) {
            clear();
            return;
        }
        // a reference cannot become empty: the conversion below fails
    } else if (t == current) {
        if (source)
            assignInPlace(source, serialized);
        return;
    }
    if (!reference) {
        clear();
        if (source)
            createFrom(t, source, serialized);
        else
            createEmpty(t);
        return;
    }
    Variant temporary;
    try {
        temporary.set(t, source, serialized);
        setValueKeepType(temporary);
    } catch (const std::bad_alloc&) {
        throw;
    } catch (...) {
        temporary.clear();
        DvString text(std::string("Reference type mismatch, expected ") + nameOfType(current) + " got " +
                      nameOfType(t));
        throw DvException(256, text);
    }
}

Variant& Variant::operator=(const Variant& other)
{
    if (this != &other)
        set(other.type, other.data, false);
    return *this;
}

void Variant::setValueKeepType(const Variant& other)
{
    if (other.type == type || (other.type == kindS && type == kindT) || type == 0) {
        if (&other != this)
            set(other.type, other.data, false);
        return;
    }
    switch (type) {
    case kindB: {
        bool v = other.toBool();
        set(type, &v, false);
        break;
    }
    case kindF: {
        double v = other.toDouble();
        set(type, &v, false);
        break;
    }
    case kindI: {
        int v = other.toInt32();
        set(type, &v, false);
        break;
    }
    case kindJ: {
        long v = other.toInt64();
        set(type, &v, false);
        break;
    }
    case kindL: {
        IntList v = other.toIntList();
        set(type, &v, false);
        break;
    }
    case kindM: {
        Matrix v = other.toMatrix();
        set(type, &v, false);
        break;
    }
    case kindN: {
        BinaryObject v = other.toBinaryObject();
        set(type, &v, false);
        break;
    }
    case kindQ: {
        Quaternion v = other.toQuaternion();
        set(type, &v, false);
        break;
    }
    case kindU: {
        LabelList v = other.toLabelList();
        set(type, &v, false);
        break;
    }
    case kindV: {
        Vector v = other.toVector();
        set(type, &v, false);
        break;
    }
    case kindY: {
        Tensor v = other.toTensor();
        set(type, &v, false);
        break;
    }
    case kindA: {
        // A source that is no matrix (an order-3 tensor, say) or whose matrix
        // the array cannot take is converted to a matrix array as a whole.
        try {
            Matrix m = other.toMatrix();
            static_cast<MatrixArray*>(data)->fromMatrix(m);
        } catch (const DvException&) {
            *this = Variant(other.toMatrixArray());
        }
        break;
    }
    case kindS:
    case kindT: {
        // A text destination takes the source's text.
        std::string text = other.toStdString();
        set(kindT, text.c_str(), false);
        break;
    }
    default:
        break; // an unknown destination stays as it is
    }
}

size_t Variant::get(void* out, bool serialized, size_t outSize) const
{
    if (!out || type == 0 || !data)
        return 0;
    switch (type) {
    case kindB:
        *static_cast<bool*>(out) = vi::boolAt(data);
        return 1;
    case kindI:
        std::memcpy(out, data, 4);
        return 4;
    case kindJ:
    case kindF:
        std::memcpy(out, data, 8);
        return 8;
    case kindS:
    case kindT: {
        const char* text = static_cast<const char*>(data);
        size_t n = std::strlen(text);
        if (outSize > 0) {
            size_t keep = n < outSize ? n : outSize - 1;
            std::memmove(out, text, keep);
            static_cast<char*>(out)[keep] = '\0';
        }
        return n + 1;
    }
    default:
        break;
    }
    if (!vi::isKnownKind(type))
        return 0;
    if (serialized) {
        int size = serialize(nullptr) - 1;
        if (size_t(size) <= outSize) {
            std::unique_ptr<char[]> buffer(new char[size_t(size) + 1]);
            serialize(buffer.get());
            std::memcpy(out, buffer.get() + 1, size_t(size));
        }
        return size_t(size);
    }
    if (out == data)
        return 0;
    switch (type) {
    case kindM: {
        DvMatrix* d = static_cast<DvMatrix*>(out);
        const DvMatrix* s = static_cast<const DvMatrix*>(data);
        DvMatrix_copy(d, s);
        if (s->rows && s->cols && !d->data)
            throw std::bad_alloc();
        break;
    }
    case kindV: {
        DvVector* d = static_cast<DvVector*>(out);
        const DvVector* s = static_cast<const DvVector*>(data);
        DvVector_copy(d, s);
        if (s->size && !d->data)
            throw std::bad_alloc();
        break;
    }
    case kindQ:
        *static_cast<DvQuaternion*>(out) = *static_cast<const DvQuaternion*>(data);
        break;
    case kindN: {
        const BinaryObject* s = static_cast<const BinaryObject*>(data);
        static_cast<BinaryObject*>(out)->setData(s->size, s->data);
        break;
    }
    case kindY:
        *static_cast<Tensor*>(out) = *static_cast<const Tensor*>(data);
        break;
    case kindL:
        static_cast<IntList*>(out)->IntList::operator=(*static_cast<const IntList*>(data));
        break;
    case kindU:
        static_cast<LabelList*>(out)->isShallowCopyOf(*static_cast<const LabelList*>(data));
        break;
    case kindA:
        static_cast<MatrixArray*>(out)->matrices = static_cast<const MatrixArray*>(data)->matrices;
        break;
    default:
        break;
    }
    return 0;
}

bool Variant::typeMatches(const Variant& other) const
{
    return type == other.type || (type == kindT && other.type == kindS);
}

// ---- references ----------------------------------------------------------------

namespace {
Variant makeReference(Variant::Type t, void* p)
{
    Variant v;
    v.reference = 1;
    v.type = t;
    v.data = p;
    return v;
}
} // namespace

Variant Variant::fromReference(bool& variable) { return makeReference(kindB, &variable); }
Variant Variant::fromReference(double& variable) { return makeReference(kindF, &variable); }
Variant Variant::fromReference(int& variable) { return makeReference(kindI, &variable); }
Variant Variant::fromReference(unsigned int& variable) { return makeReference(kindI, &variable); }
Variant Variant::fromReference(long& variable) { return makeReference(kindJ, &variable); }
Variant Variant::fromReference(unsigned long& variable) { return makeReference(kindJ, &variable); }
Variant Variant::fromReference(DvMatrix& variable) { return makeReference(kindM, &variable); }
Variant Variant::fromReference(Tensor& variable) { return makeReference(kindY, &variable); }
Variant Variant::fromReference(DvQuaternion& variable) { return makeReference(kindQ, &variable); }
Variant Variant::fromReference(DvVector& variable) { return makeReference(kindV, &variable); }
Variant Variant::fromReference(IntList& variable) { return makeReference(kindL, &variable); }
Variant Variant::fromReference(LabelList& variable) { return makeReference(kindU, &variable); }
Variant Variant::fromReference(BinaryObject& variable) { return makeReference(kindN, &variable); }
Variant Variant::fromReference(MatrixArray& variable) { return makeReference(kindA, &variable); }

bool Variant::isReference(const void* p) const { return reference != 0 && (p == nullptr || data == p); }

// ---- equality ------------------------------------------------------------------------

bool Variant::operator==(const Variant& other) const
{
    if (type == 0)
        return false;
    bool texts = vi::isText(type) && vi::isText(other.type);
    if (type != other.type && !texts)
        return false;
    if (!data || !other.data)
        return false;
    switch (type) {
    case kindB:
        return vi::boolAt(data) == vi::boolAt(other.data);
    case kindF:
        return *static_cast<const double*>(data) == *static_cast<const double*>(other.data);
    case kindI:
        return vi::int32At(data) == vi::int32At(other.data);
    case kindJ:
        return vi::int64At(data) == vi::int64At(other.data);
    case kindS:
    case kindT:
        return std::strcmp(static_cast<const char*>(data), static_cast<const char*>(other.data)) == 0;
    case kindL: {
        const IntList& a = *static_cast<const IntList*>(data);
        const IntList& b = *static_cast<const IntList*>(other.data);
        if (a.count != b.count)
            return false;
        for (uint64_t i = 0; i < a.count; ++i)
            if (a.data[i] != b.data[i])
                return false;
        return true;
    }
    case kindU: {
        const LabelList& a = *static_cast<const LabelList*>(data);
        const LabelList& b = *static_cast<const LabelList*>(other.data);
        if (a.count != b.count)
            return false;
        for (uint64_t i = 0; i < a.count; ++i)
            if (strcasecmp(a.data[i].text, b.data[i].text) != 0)
                return false;
        return true;
    }
    case kindM:
        return sameMatrix(vi::matrixAt(data), *static_cast<const DvMatrix*>(other.data));
    case kindV:
        return vi::vectorAt(data) == *static_cast<const DvVector*>(other.data);
    case kindQ:
        return vi::quaternionAt(data) == *static_cast<const DvQuaternion*>(other.data);
    case kindN:
        return *static_cast<const BinaryObject*>(data) == *static_cast<const BinaryObject*>(other.data);
    case kindY:
        return *static_cast<const Tensor*>(data) == *static_cast<const Tensor*>(other.data);
    case kindA: {
        const MatrixArray& a = *static_cast<const MatrixArray*>(data);
        const MatrixArray& b = *static_cast<const MatrixArray*>(other.data);
        if (a.size() != b.size())
            return false;
        for (size_t i = 0; i < a.size(); ++i)
            if (!sameMatrix(a[i], b[i]))
                return false;
        return true;
    }
    default:
        return false;
    }
}

bool Variant::fuzzyIsEqual(const Variant& other, double tolerance) const
{
    if (type == 0 || type != other.type || !data || !other.data)
        return *this == other;
    switch (type) {
    case kindF: {
        double a = *static_cast<const double*>(data), b = *static_cast<const double*>(other.data);
        return std::fabs(a - b) <= tolerance;
    }
    case kindM:
        return sameMatrix(vi::matrixAt(data), *static_cast<const DvMatrix*>(other.data), tolerance);
    case kindV:
        return vi::vectorAt(data).isEqual(*static_cast<const DvVector*>(other.data), tolerance);
    case kindY:
        return static_cast<const Tensor*>(data)->isEqual(*static_cast<const Tensor*>(other.data), tolerance);
    case kindA: {
        const MatrixArray& a = *static_cast<const MatrixArray*>(data);
        const MatrixArray& b = *static_cast<const MatrixArray*>(other.data);
        if (a.size() != b.size())
            return false;
        for (size_t i = 0; i < a.size(); ++i)
            if (!sameMatrix(a[i], b[i], tolerance))
                return false;
        return true;
    }
    case kindQ:
        return DvQuaternion_compare(static_cast<const DvQuaternion*>(data),
                                    static_cast<const DvQuaternion*>(other.data), tolerance) == 0;
    default:
        return *this == other;
    }
}

void Variant::zeroValue()
{
    if (!data)
        return;
    switch (type) {
    case kindB:
        *static_cast<bool*>(data) = false;
        break;
    case kindI:
        std::memset(data, 0, 4);
        break;
    case kindJ:
        std::memset(data, 0, 8);
        break;
    case kindF:
        *static_cast<double*>(data) = 0.0;
        break;
    case kindS:
    case kindT:
        static_cast<char*>(data)[0] = '\0';
        break;
    case kindL:
        static_cast<IntList*>(data)->count = 0;
        break;
    case kindU:
        static_cast<LabelList*>(data)->count = 0;
        break;
    case kindM:
        DvMatrix_setZero(static_cast<DvMatrix*>(data));
        break;
    case kindV:
        DvVector_setZero(static_cast<DvVector*>(data));
        break;
    case kindY:
        static_cast<Tensor*>(data)->setZero();
        break;
    case kindA:
        static_cast<MatrixArray*>(data)->zeroAll();
        break;
    case kindN:
        static_cast<BinaryObject*>(data)->clear();
        break;
    case kindQ: {
        DvQuaternion* q = static_cast<DvQuaternion*>(data);
        q->w = 1.0;
        q->x = q->y = q->z = 0.0;
        break;
    }
    default:
        break;
    }
}

std::string Variant::nameOfType(Type t)
{
    switch (t) {
    case kindB:
        return "bool";
    case kindI:
        return "int32_t";
    case kindJ:
        return "int64_t";
    case kindF:
        return "double";
    case kindS:
    case kindT:
        return "String";
    case kindM:
        return "Matrix";
    case kindV:
        return "Vector";
    case kindQ:
        return "Quaternion";
    case kindY:
        return "Tensor";
    case kindL:
        return "Integer list";
    case kindU:
        return "String list";
    case kindN:
        return "Binary object";
    case kindA:
        return "MatrixArray";
    default:
        return std::string();
    }
}

// ---- binary form ---------------------------------------------------------------------

int Variant::serialize(char* buffer) const
{
    if (buffer)
        buffer[0] = static_cast<char>(type & 0xFFu);
    char* payload = buffer ? buffer + 1 : nullptr;
    if (!data)
        return 1;
    switch (type) {
    case kindB:
        if (payload)
            payload[0] = vi::boolAt(data) ? 1 : 0;
        return 2;
    case kindI:
        if (payload)
            putLE(payload, static_cast<uint32_t>(vi::int32At(data)), 4);
        return 5;
    case kindJ:
    case kindF: {
        uint64_t bits;
        std::memcpy(&bits, data, 8);
        if (payload)
            putLE(payload, bits, 8);
        return 9;
    }
    case kindS:
    case kindT: {
        const char* text = static_cast<const char*>(data);
        size_t n = std::strlen(text);
        if (payload)
            std::memcpy(payload, text, n + 1);
        return static_cast<int>(n + 2);
    }
    case kindM: {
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
    switch (type) {
    case kindB:
        if (available < 1)
            return -1;
        value.b = p[0] != 0;
        return 1;
    case kindI:
        if (available < 4)
            return -1;
        value.i = static_cast<int32_t>(static_cast<uint32_t>(getLE(p, 4)));
        return 4;
    case kindJ:
    case kindF: {
        if (available < 8)
            return -1;
        uint64_t bits = getLE(p, 8);
        std::memcpy(&value.j, &bits, 8);
        return 8;
    }
    case kindS:
    case kindT: {
        size_t n;
        if (available > size_t(PTRDIFF_MAX)) {
            // the trusting forms: no bound beyond the text's own NUL
            n = std::strlen(p);
        } else {
            const void* end = std::memchr(p, 0, available);
            if (!end)
                return -1;
            n = static_cast<size_t>(static_cast<const char*>(end) - p);
        }
        if (n > size_t(INT_MAX) - 2)
            return -1;
        size_t keep = n < textCapacity(type) ? n : textCapacity(type) - 1;
        std::memcpy(data, p, keep);
        static_cast<char*>(data)[keep] = '\0';
        return static_cast<int>(n + 1);
    }
    default:
        break;
    }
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
    if (n <= 0 || size_t(n) > available || n > INT_MAX - 1)
        return -1;
    return n;
}

int Variant::deserialize(const char* buffer, size_t available)
{
    if (!buffer || available < 1)
        throwTruncated();
    Type letter = static_cast<unsigned char>(buffer[0]);
    if (type == 0 && !reference && deleter == &Variant::clear) {
        // an empty owning Variant reads straight into its own storage and
        // is emptied again when the form does not fit; the inline kinds
        // need no storage at all
        const size_t payload = letter == kindB ? 1 : letter == kindI ? 4 : (letter == kindJ || letter == kindF) ? 8 : 0;
        if (payload != 0) {
            if (available - 1 < payload)
                throwTruncated();
            if (letter == kindB)
                value.b = buffer[1] != 0;
            else if (letter == kindI)
                value.i = static_cast<int32_t>(static_cast<uint32_t>(getLE(buffer + 1, 4)));
            else {
                const uint64_t bits = getLE(buffer + 1, 8);
                std::memcpy(&value.j, &bits, 8);
            }
            data = &value;
            type = letter;
            return static_cast<int>(1 + payload);
        }
        createEmpty(letter);
        int n;
        try {
            n = readPayload(buffer + 1, available - 1);
        } catch (...) {
            releaseOwned();
            type = 0;
            data = nullptr;
            throw;
        }
        if (n < 0) {
            releaseOwned();
            type = 0;
            data = nullptr;
            throwTruncated();
        }
        return 1 + n;
    }
    Variant temporary;
    temporary.createEmpty(letter);
    int n = temporary.readPayload(buffer + 1, available - 1);
    if (n < 0)
        throwTruncated();
    if (!reference)
        takeOver(temporary);
    else
        set(temporary.type, temporary.data, false);
    return 1 + n;
}

int Variant::deserialize(const char* buffer)
{
    return deserialize(buffer, SIZE_MAX);
}

int Variant::deserialize(const DvByteArray& bytes, int offset)
{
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
    size_t before = out.size();
    switch (type) {
    case kindB:
        out += vi::boolAt(data) ? 'Y' : 'N';
        return 1;
    case kindI:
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
        vi::appendShortest(out, *static_cast<const double*>(data));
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
            return static_cast<int>(n + 1);
        }
        if (n == 0) {
            if (buffer)
                buffer[0] = '\0';
            return 1;
        }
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
    return 2 + writeContentsToString(buffer ? buffer + 2 : nullptr, false);
}

int Variant::writeToString(std::string& out) const
{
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
        return 1;
    case kindF: {
        char* end = nullptr;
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
        long v = 0;
        int used = 0;
        if (IntList::readValueFromString(c, &v, &used) != 1)
            return 0;
        std::memcpy(data, &v, 8);
        return used;
    }
    case kindS:
    case kindT: {
        size_t cap = textCapacity(type) - 1;
        char* buffer = static_cast<char*>(data);
        size_t n;
        if (!hex) {
            n = std::strlen(c);
            if (n > cap)
                n = cap;
            std::memmove(buffer, c, n);
        } else {
            std::unique_ptr<char[]> decoded(new char[cap]);
            n = decodeHex(c, decoded.get(), cap);
            std::memcpy(buffer, decoded.get(), n);
        }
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
    const char* contents = text + prefix;
    if (reference && letter != type) {
        // Read as the letter's kind, then convert into the referent.
        Variant temporary;
        int n = temporary.readFromString(text, hex);
        set(temporary.type, temporary.data, false);
        return n;
    }
    if (letter != type)
        set(letter, nullptr, false);
    if (reference && (type == kindM || type == kindV || type == kindQ)) {
        // the referent is a plain record: read into an owned value first
        Variant temporary;
        temporary.createEmpty(type);
        int n = temporary.readContents(contents, hex);
        if (n > 0)
            set(type, temporary.data, false);
        return prefix + n;
    }
    if (!data && type != 0 && vi::isKnownKind(type))
        return prefix;
    return prefix + readContents(contents, hex);
}

int Variant::hexToText(char* buffer, int size, const char* text)
{
    if (!buffer || size <= 0)
        return 0;
    size_t n = text ? decodeHex(text, buffer, static_cast<size_t>(size - 1)) : 0;
    buffer[n] = '\0';
    return static_cast<int>(n);
}

} // namespace davrel
